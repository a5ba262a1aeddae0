// The text field editor: overwrite or insert, the field always as wide as it
// was, a working copy that reaches the field only when the editing is done.
#include "transfer/field_editor.h"

#include <cstring>
#include <string>

#include "transfer/transfer.h"
#include "platform/pc_keys.h"
#include "transfer/xmodem.h"

namespace palven {
namespace {

void place_hardware_cursor(Transfer& p, int row, int column) {
    bios_video(p, 0x0200, 0, 0, static_cast<uint16_t>(row << 8 | column));
}

// The characters after the cursor move one to the left; a blank comes in at the end.
void delete_at(std::string& copy, size_t cursor) {
    copy.erase(cursor, 1);
    copy.push_back(' ');
}

}  // namespace

uint16_t edit_field(Transfer& p, int row, int column, char* field) {
    const size_t width = std::strlen(field);
    std::string copy(field, width);
    size_t cursor = 0;
    bool insert = false;
    uint16_t key = 0;
    auto redraw = [&] {
        put_text_at(p, row, column, 0, "%s", copy.c_str());
        place_hardware_cursor(p, row, column + static_cast<int>(cursor));
    };

    for (;;) {
        place_hardware_cursor(p, row, column + static_cast<int>(cursor));
        key = read_key(p);
        bool ends = false;
        switch (key) {
        case key_escape:
            copy.assign(field, width);
            redraw();
            ends = true;
            break;
        case key_enter:
            std::memcpy(field, copy.data(), width);
            ends = true;
            break;
        case key_home: cursor = 0; break;
        case key_end:
            cursor = width == 0 ? 0 : width - 1;
            while (cursor > 0 && copy[cursor] == ' ') --cursor;
            break;
        case key_left:
            if (cursor > 0) --cursor;
            break;
        case key_right: ++cursor; break;
        case key_backspace:
            if (cursor > 0) {
                --cursor;
                delete_at(copy, cursor);
                redraw();
            }
            break;
        case key_delete:
            if (cursor < width) delete_at(copy, cursor);
            redraw();
            break;
        case key_insert:
            insert = !insert;
            set_cursor_shape(p, insert ? cursor_shape_insert : cursor_shape_replace);
            break;
        case key_ctrl_end:
            for (size_t i = cursor; i < width; ++i) copy[i] = ' ';
            redraw();
            break;
        default: {
            const uint8_t character = static_cast<uint8_t>(key);
            if (character < 0x01 || character > 0x7E) {
                console_bell(p);
                break;
            }
            if (cursor < width) {
                if (insert) {
                    copy.insert(cursor, 1, static_cast<char>(character));
                    copy.pop_back();
                } else {
                    copy[cursor] = static_cast<char>(character);
                }
            }
            ++cursor;
            redraw();
            break;
        }
        }
        if (ends) break;
        if (cursor >= width) {
            // Run past the last character: the field holds what the screen shows.
            std::memcpy(field, copy.data(), width);
            break;
        }
    }
    set_cursor_shape(p, cursor_shape_replace);
    set_cursor_shape(p, 0);
    return key;
}

}  // namespace palven
