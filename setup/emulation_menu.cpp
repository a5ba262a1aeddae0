// The Emulation screen (Alt-F8): the terminal modes the host can also set.
// Origin, insert, wrap, new-line mode and the emulation act at once; the
// cursor, the screen reversal and the width are applied when it is left.
#include <array>
#include <cstring>

#include "control/program.h"
#include "setup/frame.h"
#include "setup/screens.h"

namespace palven {
namespace {

inline constexpr std::size_t emulation_name_length = 5;

constexpr std::array<const char*, 2> emulation_list = {
    "VT220",  // the marker's start entry
    "VT100",  //
};

// Change marks and the reversal's working copy, for one visit.
struct EmulationVisit {
    int16_t reversed = 0;
    bool cursor_changed = false;
    bool reverse_changed = false;
    bool width_changed = false;
};

const char* shown(int16_t flag, const char* on, const char* off) { return flag == 1 ? on : off; }

void draw_line(Program& p, const EmulationVisit& visit, uint16_t key) {
    const TerminalModes& m = p.modes;
    switch (key) {
    case key_f1:
        put_label(p, 5, " F1)  Origin Mode is");
        put_text_at(p, 5, 23, 0, " %s ", shown(m.origin_mode, "RELATIVE", "ABSOLUTE"));
        break;
    case key_f2:
        put_label(p, 7, " F2)  Insert/Replace mode is set to");
        put_text_at(p, 7, 38, 0, " %s ", shown(m.insert_mode, "INSERT ", "REPLACE"));
        break;
    case key_f3:
        put_label(p, 9, " F3)  Auto Wrap mode is");
        put_text_at(p, 9, 26, 0, " %s ", shown(m.auto_wrap, "ON ", "OFF"));
        break;
    case key_f4:
        put_label(p, 11, " F4)  New Line mode is");
        put_text_at(p, 11, 25, 0, " %s ", shown(m.new_line_mode, "ON ", "OFF"));
        break;
    case key_f5:
        put_label(p, 13, " F5)  Cursor is");
        put_text_at(p, 13, 18, 0, " %s ", shown(m.cursor_visible, "VISIBLE", "HIDDEN "));
        break;
    case key_f6:
        put_label(p, 15, " F6)  Background is");
        put_text_at(p, 15, 22, 0, " %s ", shown(visit.reversed, "REVERSED", "NORMAL  "));
        break;
    case key_f7:
        // The width lands in the blank gap of its label.
        put_label(p, 17, " F7)  Logical Screen width is       columns ");
        put_text_at(p, 17, 32, 0, " %3d ", m.logical_width);
        break;
    case key_f8:
        // The name may come from a file as any five bytes.
        put_label(p, 19, " F8)  Emulation");
        put_text_at(p, 19, 18, 0, " %.*s ", static_cast<int>(emulation_name_length), m.emulation);
        break;
    default:
        break;
    }
}

// The marker moves from its own entry, not from the name shown. The status
// line shows the new name the next time its idle text is written.
void step_emulation(Program& p) {
    const char* entry = next_entry(p.markers.emulation, emulation_list);
    std::memcpy(p.modes.emulation, entry, emulation_name_length);
    p.modes.emulation[emulation_name_length] = '\0';
    std::memcpy(p.idle_status + status_emulation_column, entry, emulation_name_length);
}

// Makes the key's change; false for a key the screen does not know.
bool change_setting(Program& p, EmulationVisit& visit, uint16_t key) {
    TerminalModes& m = p.modes;
    switch (key) {
    case key_f1: m.origin_mode = inverted(m.origin_mode); return true;
    case key_f2: m.insert_mode = inverted(m.insert_mode); return true;
    case key_f3: m.auto_wrap = inverted(m.auto_wrap); return true;
    case key_f4: m.new_line_mode = inverted(m.new_line_mode); return true;
    case key_f5:
        m.cursor_visible = inverted(m.cursor_visible);
        visit.cursor_changed = true;
        return true;
    case key_f6:
        // set_screen_reversed acts only on a value that differs from
        // screen_reversed, so the field waits for the screen to be left.
        visit.reversed = inverted(visit.reversed);
        visit.reverse_changed = true;
        return true;
    case key_f7:
        m.logical_width = m.logical_width == 80 ? 132 : 80;
        visit.width_changed = true;
        return true;
    case key_f8: step_emulation(p); return true;
    default: return false;
    }
}

}  // namespace

void emulation_menu(Program& p) {
    EmulationVisit visit;
    visit.reversed = p.modes.screen_reversed;
    open_setup_screen(p, " Emulation");
    fill_setup_window(p, 20, 48);
    for (uint16_t key : {key_f1, key_f2, key_f3, key_f4, key_f5, key_f6, key_f7, key_f8}) draw_line(p, visit, key);

    for (;;) {
        const uint16_t key = read_key(p);
        if (leaves_setup(key)) break;
        if (change_setting(p, visit, key)) draw_line(p, visit, key);
    }
    restore_screen(p);

    // In this order: the width change clears the screen last, and turns
    // origin mode off whatever F1 set.
    if (visit.cursor_changed) set_cursor_visible(p, p.modes.cursor_visible);
    if (visit.reverse_changed) set_screen_reversed(p, visit.reversed);
    if (visit.width_changed) set_column_mode(p, static_cast<uint16_t>(p.modes.logical_width));
}

}  // namespace palven
