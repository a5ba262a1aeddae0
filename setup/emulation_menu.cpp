// The Emulation screen (Alt-F8): the terminal modes the host can also set.
// Origin, insert, wrap, new-line mode and the emulation act at once; the
// cursor, the screen reversal and the width are applied when it is left.
#include <array>
#include <cstring>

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

void show_origin(Setup& p, const EmulationVisit&, int row, int column) {
    put_value(p, row, column, shown(p.modes.origin_mode, "RELATIVE", "ABSOLUTE"));
}
void show_insert(Setup& p, const EmulationVisit&, int row, int column) {
    put_value(p, row, column, shown(p.modes.insert_mode, "INSERT ", "REPLACE"));
}
void show_wrap(Setup& p, const EmulationVisit&, int row, int column) {
    put_value(p, row, column, shown(p.modes.auto_wrap, "ON ", "OFF"));
}
void show_new_line(Setup& p, const EmulationVisit&, int row, int column) {
    put_value(p, row, column, shown(p.modes.new_line_mode, "ON ", "OFF"));
}
void show_cursor(Setup& p, const EmulationVisit&, int row, int column) {
    put_value(p, row, column, shown(p.modes.cursor_visible, "VISIBLE", "HIDDEN "));
}
void show_background(Setup& p, const EmulationVisit& visit, int row, int column) {
    put_value(p, row, column, shown(visit.reversed, "REVERSED", "NORMAL  "));
}
void show_width(Setup& p, const EmulationVisit&, int row, int column) {
    put_text_at(p, row, column, 0, " %3d ", p.modes.logical_width);
}
// The name may come from a file as any five bytes.
void show_emulation(Setup& p, const EmulationVisit&, int row, int column) {
    put_text_at(p, row, column, 0, " %.*s ", static_cast<int>(emulation_name_length), p.modes.emulation);
}

void change_origin(Setup& p, EmulationVisit&) { p.modes.origin_mode = inverted(p.modes.origin_mode); }
void change_insert(Setup& p, EmulationVisit&) { p.modes.insert_mode = inverted(p.modes.insert_mode); }
void change_wrap(Setup& p, EmulationVisit&) { p.modes.auto_wrap = inverted(p.modes.auto_wrap); }
void change_new_line(Setup& p, EmulationVisit&) { p.modes.new_line_mode = inverted(p.modes.new_line_mode); }
void change_cursor(Setup& p, EmulationVisit& visit) {
    p.modes.cursor_visible = inverted(p.modes.cursor_visible);
    visit.cursor_changed = true;
}
// set_screen_reversed acts only on a value that differs from screen_reversed,
// so the field waits for the screen to be left.
void change_background(Setup&, EmulationVisit& visit) {
    visit.reversed = inverted(visit.reversed);
    visit.reverse_changed = true;
}
void change_width(Setup& p, EmulationVisit& visit) {
    p.modes.logical_width = p.modes.logical_width == 80 ? 132 : 80;
    visit.width_changed = true;
}
// The marker moves from its own entry, not from the name shown. The status
// line shows the new name the next time its idle text is written.
void change_emulation(Setup& p, EmulationVisit&) {
    const char* entry = next_entry(p.markers.emulation, emulation_list);
    std::memcpy(p.modes.emulation, entry, emulation_name_length);
    p.modes.emulation[emulation_name_length] = '\0';
    p.host.name_emulation(p.modes.emulation);
}

// F7's width lands in the blank gap of its label.
constexpr SetupLine<EmulationVisit> lines[] = {
    {key_f1, 5, " F1)  Origin Mode is", 23, &show_origin, &change_origin},
    {key_f2, 7, " F2)  Insert/Replace mode is set to", 38, &show_insert, &change_insert},
    {key_f3, 9, " F3)  Auto Wrap mode is", 26, &show_wrap, &change_wrap},
    {key_f4, 11, " F4)  New Line mode is", 25, &show_new_line, &change_new_line},
    {key_f5, 13, " F5)  Cursor is", 18, &show_cursor, &change_cursor},
    {key_f6, 15, " F6)  Background is", 22, &show_background, &change_background},
    {key_f7, 17, " F7)  Logical Screen width is       columns ", 32, &show_width, &change_width},
    {key_f8, 19, " F8)  Emulation", 18, &show_emulation, &change_emulation},
};

}  // namespace

void emulation_menu(Setup& p) {
    EmulationVisit visit;
    visit.reversed = p.modes.screen_reversed;
    open_setup_screen(p, " Emulation");
    fill_setup_window(p, 20, 48);
    run_setup_lines(p, visit, lines);
    restore_screen(p);

    // In this order: the width change clears the screen last, and turns
    // origin mode off whatever F1 set.
    if (visit.cursor_changed) set_cursor_visible(p, p.modes.cursor_visible);
    if (visit.reverse_changed) set_screen_reversed(p, visit.reversed);
    if (visit.width_changed) set_column_mode(p, static_cast<uint16_t>(p.modes.logical_width));
}

}  // namespace palven
