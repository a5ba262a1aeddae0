// The terminal's drawing state: cursor, scrolling region, tab stops, saved
// cursor, and the operations on them.
#pragma once

#include <array>
#include <cstdint>

namespace palven {

struct Emulator;

inline constexpr int tab_columns = 132;

struct SavedCursor {
    uint16_t column = 1;
    int16_t row = 1;
    uint8_t active_set = 0;  // 0 G0, 1 G1
    int16_t g0 = 0;
    int16_t g1 = 0;
    int16_t origin_mode = 0;
};

struct TerminalState {
    uint16_t cursor_column = 0;
    int16_t cursor_row = 0;
    uint8_t top_margin = 0;
    uint8_t bottom_margin = 0;
    std::array<uint8_t, tab_columns + 1> tab_stops{};  // index = column, 1 to 132
    SavedCursor saved;
};

// The width that bounds cursor moves, tab stops and the wrap: 132 when
// logical_width says so, 80 for every other value.
constexpr int effective_width(int16_t stored_width) { return stored_width == 132 ? 132 : 80; }
int logical_width(const Emulator& p);

void set_scroll_region(Emulator& p, uint16_t top, uint16_t bottom);
void index_cursor(Emulator& p);
void reverse_index_cursor(Emulator& p);
void scroll_region_up(Emulator& p);
void scroll_region_down(Emulator& p);
void move_cursor_to(Emulator& p, uint16_t column, uint16_t row);
void move_cursor_by(Emulator& p, int16_t columns, int16_t rows);
void place_cursor(Emulator& p);
void erase_display(Emulator& p);
void erase_to_end_of_display(Emulator& p);
void erase_from_start_of_display(Emulator& p);
void erase_to_end_of_line(Emulator& p);
void erase_from_start_of_line(Emulator& p);
void save_cursor(Emulator& p);
void restore_cursor(Emulator& p);
void set_cursor_visible(Emulator& p, int flag);
void set_default_tabs(Emulator& p);
void tab_forward(Emulator& p);
void set_tab_here(Emulator& p);
void clear_tab_here(Emulator& p);
void clear_all_tabs(Emulator& p);
void set_column_mode(Emulator& p, uint16_t width);
// The screen saved and restored around a screen of the function menu, the
// shell and a transfer: the characters the terminal still holds belong to
// the picture saved, and the terminal's cursor comes back with it.
void save_screen(Emulator& p);
void restore_screen(Emulator& p);

}  // namespace palven
