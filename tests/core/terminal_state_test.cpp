// The terminal's cursor, scrolling region, erases, tab stops, saved cursor
// and column mode, driven by what the host sends.

#include <functional>
#include <vector>

#include "terminal_support.h"

namespace palven::testing {
namespace {

using Pos = std::pair<int, int>;  // (column, row)

class TerminalState : public TerminalTest {
protected:
    void SetUp() override { start(); }
};

// --- scrolling region -------------------------------------------------------

struct RegionCase {
    const char* name;
    const char* sequence;
    // Despite the type, this pair is (top row, bottom row), as margins() returns it.
    Pos margins;
    Pos cursor;  // after the sequence, starting from column 10, row 10
};

// The expected cursor tells a refused region from an accepted one: an accepted region homes the
// cursor to (1,1), while a refused one leaves it at (10,10) with the margins still 1 and 24. The
// zeros case first sets 5;20, so that margins of 1 and 24 can only come from the final 0;0r, and
// it moves the cursor away again because that first region has homed it.
const RegionCase region_cases[] = {
    {"one_row_region_is_accepted", "\x1b[5;5r", {5, 5}, {1, 1}},
    {"bottom_above_top_changes_nothing", "\x1b[6;5r", {1, 24}, {10, 10}},
    {"bottom_below_row_24_changes_nothing", "\x1b[1;25r", {1, 24}, {10, 10}},
    {"top_below_row_24_changes_nothing", "\x1b[25;25r", {1, 24}, {10, 10}},
    {"zeros_mean_the_whole_terminal", "\x1b[5;20r\x1b[10;10H\x1b[0;0r", {1, 24}, {1, 1}},
    {"empty_top_is_row_1", "\x1b[;20r", {1, 20}, {1, 1}},
    {"empty_bottom_is_row_24", "\x1b[5r", {5, 24}, {1, 1}},
    {"huge_values_change_nothing", "\x1b[65535;65535r", {1, 24}, {10, 10}},
};

TEST_F(TerminalState, scroll_region_is_set_or_refused_as_a_whole) {
    for (const RegionCase& c : region_cases) {
        SCOPED_TRACE(c.name);
        // The order matters: ESC[r drops the margins of the preceding case but also homes the
        // cursor, so the cursor has to be placed after it.
        host("\x1b[r\x1b[10;10H");
        host(c.sequence);
        EXPECT_EQ(margins(), c.margins);
        EXPECT_EQ(cursor(), c.cursor);
    }
}

// --- cursor moves -------------------------------------------------------------

struct MoveCase {
    const char* name;
    const char* sequence;
    Pos cursor;
};

// The host names the row first and Pos holds the column first, so ESC[5;10H is expected as {10,
// 5}. Cases with a large count start well away from the edge, so that a count wrapped to a
// negative step would end somewhere else.
const MoveCase move_cases[] = {
    {"cup_goes_to_row_and_column", "\x1b[5;10H", {10, 5}},
    {"cup_zeros_mean_one", "\x1b[5;10H\x1b[0;0H", {1, 1}},
    {"up_past_row_1_stops_at_row_1", "\x1b[3;7H\x1b[5A", {7, 1}},
    {"left_past_column_1_stops_at_column_1", "\x1b[3;10H\x1b[42D", {1, 3}},
    {"backspace_in_column_1_does_nothing", "\x1b[3;1H\b", {1, 3}},
    {"row_25_is_row_24", "\x1b[3;7H\x1b[25;1H", {1, 24}},
    {"column_81_is_column_80_at_width_80", "\x1b[3;7H\x1b[1;81H", {80, 1}},
    {"down_to_row_24_is_accepted", "\x1b[20;7H\x1b[4B", {7, 24}},
    {"down_past_row_24_stops_at_row_24", "\x1b[20;7H\x1b[5B", {7, 24}},
    {"right_to_column_80_is_accepted", "\x1b[1;70H\x1b[10C", {80, 1}},
    {"right_past_column_80_stops_at_column_80", "\x1b[1;70H\x1b[11C", {80, 1}},
    {"count_0_moves_one", "\x1b[5;5H\x1b[0A\x1b[0C", {6, 4}},
    // Counts that do not fit a signed delta are moves far off the screen,
    // never a step the other way.
    {"huge_down_count_stops_at_row_24", "\x1b[5;5H\x1b[65535B", {5, 24}},
    {"huge_up_count_stops_at_row_1", "\x1b[5;5H\x1b[40000A", {5, 1}},
    {"huge_right_count_stops_at_column_80", "\x1b[5;5H\x1b[65535C", {80, 5}},
    {"huge_cup_is_the_last_cell", "\x1b[5;5H\x1b[65535;65535H", {80, 24}},
    {"carriage_return_keeps_the_row", "\x1b[5;5H\r", {1, 5}},
    // The region bounds vertical moves that start inside it, and only those.
    {"up_inside_the_region_stops_at_its_top", "\x1b[5;20r\x1b[10;3H\x1b[9A", {3, 5}},
    {"down_inside_the_region_stops_at_its_bottom", "\x1b[5;20r\x1b[10;3H\x1b[30B", {3, 20}},
    {"up_from_above_the_region_stops_at_row_1", "\x1b[5;20r\x1b[4;3H\x1b[9A", {3, 1}},
    {"down_from_below_the_region_stops_at_row_24", "\x1b[5;20r\x1b[21;3H\x1b[9B", {3, 24}},
    // From the pending-wrap column a move starts in the last column.
    {"up_after_the_last_column", "\x1b[5;80Hx\x1b[A", {80, 4}},
    {"left_after_the_last_column", "\x1b[5;80Hx\x1b[2D", {78, 5}},
    {"backspace_after_the_last_column", "\x1b[5;80Hx\b", {79, 5}},
};

// A VT100 stops a move at the edge it reaches: hosts find the screen size with
// CUP 999;999 and a position report, and go to the line start with CUB 1000.
TEST_F(TerminalState, moves_beyond_an_edge_stop_at_it) {
    for (const MoveCase& c : move_cases) {
        SCOPED_TRACE(c.name);
        // Some cases leave a region of rows 5 to 20 behind, which would bound the vertical moves
        // of the cases after them.
        host("\x1b[r\x1b[H");
        host(c.sequence);
        EXPECT_EQ(cursor(), c.cursor);
        // The hardware column counts from 0 and the terminal column from 1, but the rows agree,
        // because screen row 0 lies above the terminal. Terminal (7,1) is therefore hardware
        // (6,1).
        EXPECT_EQ(hardware_cursor(), Pos(c.cursor.first - 1, c.cursor.second));
    }
}

// With the region at rows 5 to 20, row n in a sequence is screen row 5 + n - 1: row 3 is 7, row 16
// is 20, and row 17 would be 21 and is held at 20. The expected positions are absolute rows.
const MoveCase origin_cases[] = {
    {"home_is_the_region_top", "\x1b[1;1H", {1, 5}},
    {"rows_count_from_the_top_margin", "\x1b[3;4H", {4, 7}},
    {"row_below_the_region_is_its_bottom", "\x1b[3;4H\x1b[17;1H", {1, 20}},
    {"last_region_row_is_accepted", "\x1b[16;1H", {1, 20}},
    {"carriage_return_keeps_the_absolute_row", "\x1b[3;4H\r", {1, 7}},
    {"up_past_the_top_margin_stops_at_it", "\x1b[2;1H\x1b[2A", {1, 5}},
    {"down_past_the_bottom_margin_stops_at_it", "\x1b[15;1H\x1b[2B", {1, 20}},
    {"tab_stays_on_its_row", "\x1b[3;1H\t", {9, 7}},
};

TEST_F(TerminalState, origin_mode_counts_rows_within_the_region) {
    for (const MoveCase& c : origin_cases) {
        SCOPED_TRACE(c.name);
        // Each case begins with the cursor at the top margin, (1,5), whatever the preceding one
        // left; the final ESC[H runs with origin mode on and so goes there instead of to row 1.
        host("\x1b[?6l\x1b[5;20r\x1b[?6h\x1b[H");
        host(c.sequence);
        EXPECT_EQ(cursor(), c.cursor);
    }
}

TEST_F(TerminalState, width_132_moves_beyond_the_screen_with_the_cursor_on_its_last_column) {
    host("\x1b[?3h\x1b[1;100H");
    EXPECT_EQ(cursor(), Pos(100, 1));
    // The screen has 80 physical columns, so the hardware cursor waits at index 79 while the
    // terminal goes on counting up to column 132.
    EXPECT_EQ(hardware_cursor(), Pos(79, 1));
    host("\x1b[1;132H");
    EXPECT_EQ(cursor(), Pos(132, 1));
    host("\x1b[1;133H");
    EXPECT_EQ(cursor(), Pos(132, 1));
}

// --- index and reverse index ---------------------------------------------------

TEST_F(TerminalState, index_at_the_bottom_margin_scrolls_only_the_region) {
    fill_screen();
    // Reverse video is on when the line feed scrolls, so the blank() checks on row 20 also show
    // that the new row takes the normal attribute and not the current rendition.
    host("\x1b[5;20r\x1b[7m\x1b[20;3H\n");
    EXPECT_EQ(cursor(), Pos(3, 20));
    for (int r = 1; r <= 24; ++r) {
        SCOPED_TRACE(r);
        if (r < 5 || r > 20) {
            EXPECT_EQ(cell(r, 0), 'A' + r - 1);
        } else if (r < 20) {
            // Row r now holds the letter that row r + 1 had: row 5 shows F, and its own E has
            // scrolled out of the region.
            EXPECT_EQ(cell(r, 0), 'A' + r);  // moved up one row
        } else {
            for (int c = 0; c < 80; ++c) EXPECT_TRUE(blank(r, c)) << c;
        }
    }
    // The menu line on row 0 is outside the terminal's 24 rows and must survive a scroll.
    EXPECT_EQ(row_text(0).substr(2, 31), "Press ALT key for Function Menu");
}

TEST_F(TerminalState, reverse_index_at_the_top_margin_scrolls_the_region_down) {
    fill_screen();
    host("\x1b[5;20r\x1b[5;3H\x1bM");
    EXPECT_EQ(cursor(), Pos(3, 5));
    for (int c = 0; c < 80; ++c) EXPECT_TRUE(blank(5, c)) << c;
    // The rows from 5 to 19 each moved down one: E from row 5 is on row 6 and S from row 19 is on
    // row 20, where it replaced T. Rows 4 and 21 border the region and keep D and U.
    EXPECT_EQ(cell(6, 0), 'E');
    EXPECT_EQ(cell(20, 0), 'S');
    EXPECT_EQ(cell(21, 0), 'U');
    EXPECT_EQ(cell(4, 0), 'D');
}

TEST_F(TerminalState, index_below_the_region_on_the_last_row_stays_and_scrolls_nothing) {
    fill_screen();
    // Sends LF, IND and NEL in turn; only NEL returns to column 1, hence the expected (1,24). The
    // literal is split because D and E are hex digits and would otherwise be read as part of the
    // \x escape.
    host("\x1b[5;20r\x1b[24;3H\n\x1b" "D\x1b" "E");
    EXPECT_EQ(cursor(), Pos(1, 24));
    // One cell per row is enough here: each row has its own letter, so a scroll in either
    // direction would put a wrong letter in this column.
    for (int r = 1; r <= 24; ++r) EXPECT_TRUE(untouched(r, 5)) << r;
}

TEST_F(TerminalState, reverse_index_above_the_region_on_row_1_stays_and_scrolls_nothing) {
    fill_screen();
    host("\x1b[5;20r\x1b[1;3H\x1bM");
    EXPECT_EQ(cursor(), Pos(3, 1));
    for (int r = 1; r <= 24; ++r) EXPECT_TRUE(untouched(r, 5)) << r;
}

TEST_F(TerminalState, index_outside_the_region_steps_without_scrolling) {
    fill_screen();
    // Row 22 is below the region and row 2 above it, each with one free row to step into, so the
    // cursor moves to 23 and to 1 while the text stays.
    host("\x1b[5;20r\x1b[22;3H\n");
    EXPECT_EQ(cursor(), Pos(3, 23));
    host("\x1b[2;3H\x1bM");
    EXPECT_EQ(cursor(), Pos(3, 1));
    for (int r = 1; r <= 24; ++r) EXPECT_TRUE(untouched(r, 5)) << r;
}

// --- erasing --------------------------------------------------------------------

struct EraseCase {
    const char* name;
    const char* sequence;
    std::function<bool(int row, int col)> cleared;  // col 1-based
    // An erase never moves the cursor in these cases, so this is simply where the sequence put it
    // before erasing.
    Pos cursor = {10, 10};
};

const std::vector<EraseCase> erase_cases = {
    {"el0_from_the_cursor_to_the_end", "\x1b[10;10H\x1b[K", [](int r, int c) { return r == 10 && c >= 10; }},
    {"el1_from_column_1_to_the_cursor_inclusive", "\x1b[10;10H\x1b[1K",
     [](int r, int c) { return r == 10 && c <= 10; }},
    {"el2_the_whole_line", "\x1b[10;10H\x1b[2K", [](int r, int) { return r == 10; }},
    {"el3_nothing", "\x1b[10;10H\x1b[3K", [](int, int) { return false; }},
    {"ed0_from_the_cursor_to_the_end_of_row_24", "\x1b[10;10H\x1b[J",
     [](int r, int c) { return (r == 10 && c >= 10) || r > 10; }},
    {"ed0_on_row_24_only_the_rest_of_it", "\x1b[24;5H\x1b[0J", [](int r, int c) { return r == 24 && c >= 5; },
     {5, 24}},
    {"ed1_from_row_1_to_the_cursor", "\x1b[10;10H\x1b[1J",
     [](int r, int c) { return r < 10 || (r == 10 && c <= 10); }},
    {"ed1_on_row_1_only_the_start_of_it", "\x1b[1;5H\x1b[1J", [](int r, int c) { return r == 1 && c <= 5; },
     {5, 1}},
    {"ed2_rows_1_to_24", "\x1b[10;10H\x1b[2J", [](int, int) { return true; }},
    {"ed3_nothing", "\x1b[10;10H\x1b[3J", [](int, int) { return false; }},
};

// All 1920 cells are checked both ways, blank where the case says cleared and untouched elsewhere,
// so an erase that is one cell too long or too short fails. ASSERT ends the test at the first
// wrong cell instead of reporting hundreds.
TEST_F(TerminalState, erases_clear_exactly_their_cells_in_normal_attr) {
    for (const EraseCase& c : erase_cases) {
        SCOPED_TRACE(c.name);
        host("\x1b[0m");
        fill_screen();
        host("\x1b[7m");  // a rendition in force does not colour the blanks
        host(c.sequence);
        for (int r = 1; r <= 24; ++r) {
            for (int col = 1; col <= 80; ++col) {
                if (c.cleared(r, col)) {
                    ASSERT_TRUE(blank(r, col - 1)) << "row " << r << " col " << col;
                } else {
                    ASSERT_TRUE(untouched(r, col - 1)) << "row " << r << " col " << col;
                }
            }
        }
        EXPECT_EQ(cursor(), c.cursor);
        // Erases that reach row 1 must not run on into the menu line above it.
        EXPECT_EQ(row_text(0).substr(2, 5), "Press");
    }
}

struct BeyondCase {
    const char* name;
    const char* position;  // puts the cursor right of the last physical column on row 5
    Pos cursor;
};

// The digits fill the line exactly: 132 of them from column 1 leave the cursor in pending-wrap
// column 133, and 80 of them leave it in column 81.
const BeyondCase beyond_cases[] = {
    {"width_132_column_100", "\x1b[?3h\x1b[5;100H", {100, 5}},
    {"width_132_pending_wrap_column_133",
     "\x1b[?3h\x1b[5;1H"
     "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"
     "01234567890123456789012345678901",
     {133, 5}},
    {"width_80_pending_wrap_column_81",
     "\x1b[5;1H01234567890123456789012345678901234567890123456789012345678901234567890123456789", {81, 5}},
};

TEST_F(TerminalState, line_erases_right_of_the_screen_stay_on_the_screen) {
    for (const BeyondCase& c : beyond_cases) {
        SCOPED_TRACE(c.name);
        // Returns to width 80 after a case that chose 132; the cases that need the wide mode
        // select it again themselves.
        host("\x1b[?3l");
        host(c.position);
        ASSERT_EQ(cursor(), c.cursor);
        // Filling comes after positioning, because the position strings type digits on row 5 or
        // clear the screen. It writes straight to video memory, so the cursor stays beyond the
        // last physical column.
        fill_screen();
        // From column 100 to the end of the line there is no cell on the screen, so nothing may
        // change; the erase from the start to the cursor then covers all 80.
        host("\x1b[K");
        for (int col = 0; col < 80; ++col) ASSERT_TRUE(untouched(5, col)) << col;
        host("\x1b[1K");
        for (int col = 0; col < 80; ++col) ASSERT_TRUE(blank(5, col)) << col;
        // In video memory the cell after column 80 of row 5 is column 1 of row 6, so an erase that
        // ran past the line would show there first.
        EXPECT_TRUE(untouched(4, 0));
        EXPECT_TRUE(untouched(6, 0));
        EXPECT_EQ(cursor(), c.cursor);
    }
}

// --- tab stops --------------------------------------------------------------------

struct TabCase {
    const char* name;
    const char* sequence;
    int column;
};

// A tab goes to the next stop strictly right of the cursor, or to the last column if there is none
// within the width. From 73 the next stop is 81, which exists at width 132 but not at 80, so there
// the tab ends in column 80.
const TabCase tab_cases[] = {
    {"from_1_to_9", "\x1b[1;1H\t", 9},
    {"from_9_to_17", "\x1b[1;9H\t", 17},
    {"from_73_to_the_last_column_at_width_80", "\x1b[1;73H\t", 80},
    {"from_73_to_81_at_width_132", "\x1b[?3h\x1b[1;73H\t", 81},
    {"from_129_to_the_last_column_at_width_132", "\x1b[?3h\x1b[1;129H\t", 132},
    {"set_here_is_found", "\x1b[1;5H\x1bH\x1b[1;1H\t", 5},
    {"clear_here_skips_it", "\x1b[1;9H\x1b[g\x1b[1;1H\t", 17},
    {"clear_all_leaves_only_the_last_column", "\x1b[3g\x1b[1;1H\t", 80},
    {"tbc_other_values_do_nothing", "\x1b[1;9H\x1b[2g\x1b[1;1H\t", 9},
    {"from_the_last_column_nowhere", "\x1b[1;80H\t", 80},
    {"from_the_pending_wrap_column_nowhere",
     "\x1b[1;1H01234567890123456789012345678901234567890123456789012345678901234567890123456789\t", 81},
};

TEST_F(TerminalState, tab_moves_to_the_next_stop_within_the_width) {
    for (const TabCase& c : tab_cases) {
        SCOPED_TRACE(c.name);
        // A full reset restores the default stops and the width; without it, the case that clears
        // all stops would spoil those after it.
        host("\x1b" "c");
        host(c.sequence);
        EXPECT_EQ(cursor().first, c.column);
    }
}

TEST_F(TerminalState, reset_sets_stops_every_8_columns_from_9_to_129) {
    for (int column = 1; column <= 132; ++column) {
        // The array is indexed by the column number itself. Column 1 also satisfies the
        // multiple-of-8 test, so it has to be excluded by the lower bound.
        const bool stop = column >= 9 && column <= 129 && (column - 1) % 8 == 0;
        EXPECT_EQ(program.terminal.tab_stops[static_cast<size_t>(column)], stop ? 1 : 0) << column;
    }
}

TEST_F(TerminalState, tab_stops_cannot_be_set_or_cleared_in_column_133) {
    const auto before = program.terminal.tab_stops;
    // The X printed in column 132 leaves the cursor in column 133, a pending-wrap position that
    // has no tab stop of its own.
    host("\x1b[?3h\x1b[1;132HX");
    ASSERT_EQ(cursor().first, 133);
    host("\x1bH");
    EXPECT_EQ(program.terminal.tab_stops, before);
    host("\x1b[g");
    EXPECT_EQ(program.terminal.tab_stops, before);
}

// --- saved cursor, visibility, column mode ----------------------------------------

TEST_F(TerminalState, restore_brings_back_position_charsets_and_origin_mode_but_not_the_rendition) {
    // Saves with line graphics selected and origin mode on; row 3 of the region is absolute row 7.
    host("\x1b[5;20r\x1b(0\x1b[?6h\x1b[3;4H\x1b" "7");
    // Undoes everything that was saved, and turns bold on, before restoring.
    host("\x1b(B\x1b[?6l\x1b[r\x1b[1;1H\x1b[1m\x1b" "8");
    // The region is back to rows 1 to 24 by now, so row 7 shows that the absolute row was saved; a
    // row relative to the margin would have come back as 3.
    EXPECT_EQ(cursor(), Pos(4, 7));
    EXPECT_EQ(program.modes.origin_mode, 1);
    host("q");
    // The q shows as a horizontal line only if the graphics set came back, and in 0Fh only if the
    // bold set after the save is still in force.
    EXPECT_EQ(cell(7, 3), 0xC4);
    EXPECT_EQ(attr(7, 3), 0x0F);
}

TEST_F(TerminalState, restore_without_a_save_goes_home) {
    host("\x1b[10;10H\x1b" "8");
    EXPECT_EQ(cursor(), Pos(1, 1));
}

TEST_F(TerminalState, restore_of_a_wide_column_under_width_80_stays_on_the_line) {
    // The saved column is the pending-wrap one, 133, and then 100 in the second round. Both must
    // come back as 80, not as the pending-wrap column 81, and the save must outlive the width
    // change.
    host("\x1b[?3h\x1b[1;132HX\x1b" "7\x1b[?3l\x1b" "8");
    EXPECT_EQ(cursor(), Pos(80, 1));
    host("\x1b[?3h\x1b[1;100H\x1b" "7\x1b[?3l\x1b" "8");
    EXPECT_EQ(cursor(), Pos(80, 1));
}

TEST_F(TerminalState, hidden_cursor_leaves_the_screen_and_comes_back_at_the_terminal_cursor) {
    host("\x1b[5;10H\x1b[?25l");
    // Screen rows end at 24, so row 25 hides the cursor. Moves made meanwhile change only the
    // terminal's own position, which the hardware cursor takes up when shown again.
    EXPECT_EQ(hardware_cursor(), Pos(0, 25));
    host("\x1b[7;12H");
    EXPECT_EQ(hardware_cursor(), Pos(0, 25));
    host("\x1b[?25h");
    EXPECT_EQ(hardware_cursor(), Pos(11, 7));
}

TEST_F(TerminalState, column_mode_clears_turns_origin_off_resets_the_region_and_homes) {
    // The second ?3l asks for the width already in force, and it must clear and reset all the
    // same.
    for (const char* sequence : {"\x1b[?3h", "\x1b[?3l", "\x1b[?3l"}) {
        SCOPED_TRACE(sequence);
        fill_screen();
        host("\x1b[5;20r\x1b[?6h\x1b[3;3H");
        host(sequence);
        // Index 4 is the final letter, after ESC, [, ? and 3.
        EXPECT_EQ(program.modes.logical_width, sequence[4] == 'h' ? 132 : 80);
        EXPECT_EQ(program.modes.origin_mode, 0);
        EXPECT_EQ(margins(), Pos(1, 24));
        EXPECT_EQ(cursor(), Pos(1, 1));
        for (int r = 1; r <= 24; ++r) EXPECT_TRUE(blank(r, 40)) << r;
    }
}

// --- values from a damaged setup file ---------------------------------------------

class DamagedSetup : public TerminalTest {};

TEST_F(DamagedSetup, a_stored_width_that_is_neither_80_nor_132_acts_as_80) {
    for (int width : {1000, -1, 0, 133, 81}) {
        SCOPED_TRACE(width);
        // Each pass writes another setup file and starts the program again, so the mark of a
        // loaded setup is taken off first.
        program.setup.setup_loaded = 0;
        start_with(SetupFile().logical_width(width).auto_wrap(1));
        EXPECT_EQ(program.modes.logical_width, 80);
        host("\x1b[1;100H");
        EXPECT_EQ(cursor(), Pos(80, 1));
        // 80 characters fill row 1 and the 81st wraps to row 2, leaving the cursor in column 2.
        // This needs the auto wrap set in the file.
        host("\x1b[H" + std::string(81, 'x'));
        EXPECT_EQ(cursor(), Pos(2, 2));
        host("\x1b[3;73H\t");
        EXPECT_EQ(cursor(), Pos(80, 3));
    }
}

TEST_F(DamagedSetup, flags_other_than_0_and_1_act_as_on) {
    // Each value is nonzero but not 1, and is stored as two bytes: -1 as FF FF, 300 as 2C 01.
    start_with(SetupFile().auto_wrap(7).insert_mode(-1).new_line_mode(2).cursor_visible(300));
    host("ABC\x1b[1;1Hx");
    EXPECT_EQ(row(1), "xABC");
    // The y fills column 80 and z wraps to row 2. The line feed then also returns to column 1, so
    // the 1 lands in the first cell of row 3; without new line mode it would be in the second.
    host("\x1b[1;80Hyz\n1");
    EXPECT_EQ(cell(2, 0), 'z');
    EXPECT_EQ(cell(3, 0), '1');
    EXPECT_EQ(hardware_cursor(), Pos(1, 3));
}

}  // namespace
}  // namespace palven::testing
