// The frame every setup and transfer screen opens with.
#include "setup/frame.h"

#include "setup/screens.h"

namespace palven {

uint16_t read_setup_key(Setup& p) { return read_key(p); }

// The window's blanks take the terminal's foreground colour as their
// background part; recomputed at each opening so it follows the colours.
uint8_t menu_box_attr(const Setup& p) { return static_cast<uint8_t>(p.video.foreground << 4); }

void open_setup_screen(Setup& p, const char* title) {
    // Output still held back for the terminal belongs to the picture saved now.
    flush_pending_run(p);
    save_screen(p);
    erase_display(p);
    put_text_at(p, 0, 0, 1, "%80s", " ");
    put_text_at(p, 0, 0, 1, "%s %s", title, "Setup Mode,   Use the function keys to toggle settings");
    put_text_at(p, 24, 2, 1, " %s%s %s ", "ESC) or ALT-F10)   Exit", title, "Setup");
}

uint8_t fill_setup_window(Setup& p, uint8_t bottom_row, uint8_t right_column) {
    const uint8_t attribute = menu_box_attr(p);
    // fill_window counts its columns from 1.
    fill_window(p, 1, setup_window_top, static_cast<uint8_t>(right_column + 1), bottom_row, attribute);
    return attribute;
}

void put_label(Setup& p, int row, const char* label) { put_text_at(p, row, setup_label_column, 1, "%s", label); }

void put_value(Setup& p, int row, int column, const char* text) { put_text_at(p, row, column, 0, " %s ", text); }

}  // namespace palven
