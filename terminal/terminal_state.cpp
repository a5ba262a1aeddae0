#include "terminal/terminal_state.h"

#include "terminal/emulator.h"

namespace palven {

namespace {

int physical_columns(const Emulator& p) { return p.screen.physical_columns; }

// Everything that moves the cursor or changes cells writes the characters
// still waiting in a pending run first, so they land where the cursor passed.
inline void settle_run(Emulator& p) {
    if (p.run.length != 0) flush_pending_run(p);
}

// A window of one terminal row, columns counted from 1, cut to the cells
// that exist on the screen.
void clear_row_part(Emulator& p, int row, int first_column, int last_column) {
    if (last_column > physical_columns(p)) last_column = physical_columns(p);
    if (first_column < 1) first_column = 1;
    if (row < 1 || row > last_terminal_row(p.screen) || first_column > last_column) return;
    fill_window(p, static_cast<uint8_t>(first_column), static_cast<uint8_t>(row), static_cast<uint8_t>(last_column),
                static_cast<uint8_t>(row), p.screen.normal_attr);
}

void clear_rows(Emulator& p, int top, int bottom) {
    if (top > bottom) return;
    fill_window(p, 1, static_cast<uint8_t>(top), static_cast<uint8_t>(physical_columns(p)),
                static_cast<uint8_t>(bottom), p.screen.normal_attr);
}

// INT 10h function 06h (up) or 07h (down), one line, over the region.
void scroll_region(Emulator& p, uint16_t function) {
    settle_run(p);
    const TerminalState& t = p.terminal;
    bios_video(p, static_cast<uint16_t>(function << 8 | 1), static_cast<uint16_t>(p.screen.normal_attr << 8),
               static_cast<uint16_t>(t.top_margin << 8),
               static_cast<uint16_t>(t.bottom_margin << 8 | ((physical_columns(p) - 1) & 0xFF)));
    place_cursor(p);
}

int clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

void set_cursor(Emulator& p, int column, int row) {
    TerminalState& t = p.terminal;
    settle_run(p);
    t.cursor_column = static_cast<uint16_t>(column);
    t.cursor_row = static_cast<int16_t>(row);
    place_cursor(p);
}

}  // namespace

int logical_width(const Emulator& p) { return effective_width(p.modes.logical_width); }

// DECSTBM
void set_scroll_region(Emulator& p, uint16_t top, uint16_t bottom) {
    TerminalState& t = p.terminal;
    if (top == 0) top = 1;
    if (bottom == 0) bottom = last_terminal_row(p.screen);
    if (top < 1 || top > last_terminal_row(p.screen) || bottom < top || bottom > last_terminal_row(p.screen)) return;
    t.top_margin = static_cast<uint8_t>(top);
    t.bottom_margin = static_cast<uint8_t>(bottom);
    move_cursor_to(p, 1, 1);
}

// IND. Below the region on the last row there is nothing to scroll and no
// row to step to: the cursor stays, as on a VT100.
void index_cursor(Emulator& p) {
    TerminalState& t = p.terminal;
    if (t.cursor_row == t.bottom_margin) {
        scroll_region_up(p);
    } else if (t.cursor_row < last_terminal_row(p.screen)) {
        settle_run(p);
        ++t.cursor_row;
        place_cursor(p);
    }
}

// RI. Above the region on the first row the cursor stays.
void reverse_index_cursor(Emulator& p) {
    TerminalState& t = p.terminal;
    if (t.cursor_row == t.top_margin) {
        scroll_region_down(p);
    } else if (t.cursor_row > first_terminal_row) {
        settle_run(p);
        --t.cursor_row;
        place_cursor(p);
    }
}

void scroll_region_up(Emulator& p) { scroll_region(p, 0x06); }

void scroll_region_down(Emulator& p) { scroll_region(p, 0x07); }

// A move beyond an edge stops at the edge, as on a VT100: hosts find the
// screen size with CUP 999;999 and a position report, and return to the line
// start with CUB 1000. A coordinate of 0 is kept as it is (also the
// pending-wrap column); a row of 0 keeps the absolute row in origin mode too,
// so a carriage return always works, and only rows given from the top margin
// are held within the region.
void move_cursor_to(Emulator& p, uint16_t column, uint16_t row) {
    const TerminalState& t = p.terminal;
    int new_row = t.cursor_row;
    if (row != 0 && p.modes.origin_mode != 0)
        new_row = clamp(row + t.top_margin - 1, t.top_margin, t.bottom_margin);
    else if (row != 0)
        new_row = clamp(row, 1, last_terminal_row(p.screen));
    const int new_column = column == 0 ? t.cursor_column : clamp(column, 1, logical_width(p));
    set_cursor(p, new_column, new_row);
}

// Rows stop at the margin of the region the cursor is in, else at the
// screen's edge; the pending-wrap column counts as the last one.
void move_cursor_by(Emulator& p, int16_t columns, int16_t rows) {
    const TerminalState& t = p.terminal;
    const int row = t.cursor_row;
    const int top = row >= t.top_margin ? t.top_margin : 1;
    const int bottom = row <= t.bottom_margin ? t.bottom_margin : last_terminal_row(p.screen);
    const int column = t.cursor_column < logical_width(p) ? t.cursor_column : logical_width(p);
    set_cursor(p, clamp(column + columns, 1, logical_width(p)), clamp(row + rows, top, bottom));
}

// The hardware cursor: columns right of the screen show on its last column.
void place_cursor(Emulator& p) {
    if (p.modes.cursor_visible == 0) return;
    const TerminalState& t = p.terminal;
    int column = t.cursor_column < physical_columns(p) ? t.cursor_column : physical_columns(p);
    int row = t.cursor_row < p.screen.screen_rows ? t.cursor_row : p.screen.screen_rows;
    if (column < 1) column = 1;
    if (row < 0) row = 0;
    bios_video(p, 0x0200, 0, 0, static_cast<uint16_t>(row << 8 | (column - 1)));
}

// ED 2
void erase_display(Emulator& p) {
    settle_run(p);
    clear_rows(p, first_terminal_row, last_terminal_row(p.screen));
}

// ED 0
void erase_to_end_of_display(Emulator& p) {
    erase_to_end_of_line(p);
    if (p.terminal.cursor_row < last_terminal_row(p.screen)) {
        clear_rows(p, p.terminal.cursor_row + 1, last_terminal_row(p.screen));
    }
}

// ED 1
void erase_from_start_of_display(Emulator& p) {
    erase_from_start_of_line(p);
    if (p.terminal.cursor_row > first_terminal_row) clear_rows(p, 1, p.terminal.cursor_row - 1);
}

// EL 0. A cursor right of the screen has no cells to its right.
void erase_to_end_of_line(Emulator& p) {
    settle_run(p);
    clear_row_part(p, p.terminal.cursor_row, p.terminal.cursor_column, physical_columns(p));
}

// EL 1, the cursor's cell included. A cursor right of the screen clears the
// whole row: every cell that exists lies left of it.
void erase_from_start_of_line(Emulator& p) {
    settle_run(p);
    clear_row_part(p, p.terminal.cursor_row, 1, p.terminal.cursor_column);
}

// DECSC: the rendition is not part of it.
void save_cursor(Emulator& p) {
    const TerminalState& t = p.terminal;
    p.terminal.saved = SavedCursor{
        .column = t.cursor_column,
        .row = t.cursor_row,
        .active_set = p.charsets.active,
        .g0 = p.charsets.g0,
        .g1 = p.charsets.g1,
        .origin_mode = p.modes.origin_mode,
    };
}

// DECRC: no check against the current margins. A column saved under a
// width of 132 and restored under 80 comes back on the last column, so the
// cursor stays within the line.
void restore_cursor(Emulator& p) {
    settle_run(p);
    TerminalState& t = p.terminal;
    const SavedCursor& s = t.saved;
    t.cursor_column = s.column;
    if (t.cursor_column > logical_width(p) + 1) t.cursor_column = static_cast<uint16_t>(logical_width(p));
    t.cursor_row = s.row;
    if (t.cursor_row < 1 || t.cursor_row > last_terminal_row(p.screen)) t.cursor_row = 1;
    p.charsets.active = s.active_set;
    p.charsets.g0 = s.g0;
    p.charsets.g1 = s.g1;
    p.modes.origin_mode = s.origin_mode;
    place_cursor(p);
}

void set_cursor_visible(Emulator& p, int flag) {
    if (flag != 0) {
        p.modes.cursor_visible = 1;
        move_cursor_to(p, 0, 0);
    } else {
        p.modes.cursor_visible = 0;
        bios_video(p, 0x0200, 0, 0, 25 << 8);
    }
}

void set_default_tabs(Emulator& p) {
    for (int column = 2; column <= tab_columns - 1; ++column) {
        p.terminal.tab_stops[static_cast<size_t>(column)] = (column - 1) % 8 == 0 ? 1 : 0;
    }
}

// HT: to the next stop, else to the last column, as on a VT100.
void tab_forward(Emulator& p) {
    const int last = logical_width(p) < tab_columns ? logical_width(p) : tab_columns;
    int column = p.terminal.cursor_column + 1;
    while (column < last && !p.terminal.tab_stops[static_cast<size_t>(column)]) ++column;
    if (column <= last) move_cursor_to(p, static_cast<uint16_t>(column), 0);
}

// HTS and TBC 0. The pending-wrap column 133 has no stop to set or clear.
void set_tab_here(Emulator& p) {
    const int column = p.terminal.cursor_column;
    if (column >= 1 && column <= tab_columns) p.terminal.tab_stops[static_cast<size_t>(column)] = 1;
}

void clear_tab_here(Emulator& p) {
    const int column = p.terminal.cursor_column;
    if (column >= 1 && column <= tab_columns) p.terminal.tab_stops[static_cast<size_t>(column)] = 0;
}

// TBC 3
void clear_all_tabs(Emulator& p) {
    for (int column = 1; column <= tab_columns; ++column) p.terminal.tab_stops[static_cast<size_t>(column)] = 0;
}

// DECCOLM. Only the logical width changes; the screen keeps its columns. A
// width other than 80 or 132 (from a damaged setup file) is taken as 80.
void set_column_mode(Emulator& p, uint16_t width) {
    if (width == 132) {
        p.modes.logical_width = 132;
    } else if (width == 80 || p.modes.logical_width != 132) {
        p.modes.logical_width = 80;
    }
    erase_display(p);
    p.modes.origin_mode = 0;
    set_scroll_region(p, 0, 0);
    move_cursor_to(p, 1, 1);
}

void save_screen(Emulator& p) {
    flush_pending_run(p);
    save_video(p);
}

void restore_screen(Emulator& p) {
    restore_video(p);
    place_cursor(p);
}

}  // namespace palven
