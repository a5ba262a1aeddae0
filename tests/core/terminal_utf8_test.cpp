// A host that speaks UTF-8: characters decoded onto the PC's glyphs, wide
// characters in two cells, malformed sequences as one "?" each, and the
// bytes of a code page 437 host ignored above 7Fh as before.

#include "terminal_support.h"

namespace palven::testing {
namespace {

using Pos = std::pair<int, int>;

class Utf8Host : public TerminalTest {
protected:
    void SetUp() override {
        // The host's character set is chosen before the program starts, just as the code page 437
        // test further down changes it while the line is closed.
        machine.set_host_charset(0, HostCharset::utf8);
        start();
    }
    // Row 1 from column 1, as many cells as expected.
    std::vector<uint8_t> cells(size_t count) const {
        // Reads only as many cells as the case expects, so surplus characters to the right go
        // unnoticed here; the cursor test covers those.
        std::vector<uint8_t> v;
        for (size_t i = 0; i < count; ++i) v.push_back(cell(1, static_cast<int>(i)));
        return v;
    }
};

struct DecodeCase {
    const char* name;
    const char* input;
    std::vector<uint8_t> cells;  // row 1 from column 1; the cursor stands right of them
};

const DecodeCase decode_cases[] = {
    // Well-formed characters of every length.
    {"two_bytes_accented_letter", "caf\xc3\xa9", {'c', 'a', 'f', 0x82}},
    {"two_bytes_no_break_space_and_pound", "\xc2\xa0\xc2\xa3", {0xFF, 0x9C}},
    {"two_bytes_greek", "\xce\xb1\xce\xa9", {0xE0, 0xEA}},
    {"three_bytes_box_drawing", "\xe2\x94\x8c\xe2\x94\x80\xe2\x95\x97", {0xDA, 0xC4, 0xBB}},
    {"three_bytes_blocks_and_shades", "\xe2\x96\x88\xe2\x96\x91", {0xDB, 0xB0}},
    {"three_bytes_math_signs", "\xe2\x89\xa4\xe2\x88\x9e", {0xF3, 0xEC}},
    {"glyphs_below_20h_go_in_as_they_are", "\xe2\x86\x92\xe2\x99\xa5", {0x1A, 0x03}},
    {"four_bytes_emoji_is_wide", "\xf0\x9f\x98\x80x", {'?', '?', 'x'}},
    {"three_bytes_east_asian_is_wide", "\xe4\xb8\xad\xe6\x96\x87.", {'?', '?', '?', '?', '.'}},
    // Look-alikes, and "?" where the PC has none.
    {"hyphen_as_minus", "A\xe2\x80\x90" "B", {'A', '-', 'B'}},
    {"typographic_quotes", "\xe2\x80\x98x\xe2\x80\x99\xe2\x80\x9cy\xe2\x80\x9d", {'\'', 'x', '\'', '"', 'y', '"'}},
    {"white_triangle_as_the_black_one", "\xe2\x96\xbd\xe2\x96\xb3", {0x1F, 0x1E}},
    {"heavy_and_rounded_lines_as_light_ones", "\xe2\x94\x8f\xe2\x94\x81\xe2\x95\xae", {0xDA, 0xC4, 0xBF}},
    {"letters_the_pc_lacks_as_their_base_letters", "\xc3\x80\xc5\xa1\xc5\x82\xc3\xb8", {'A', 's', 'l', 'o'}},
    {"minus_sign_and_em_dash", "\xe2\x88\x92\xe2\x80\x94", {'-', '-'}},
    {"no_glyph_and_no_look_alike", "\xe2\x82\xac\xc3\x9e" "1", {'?', '?', '1'}},
    // Characters that take no cell, and C1 controls.
    {"combining_accent_takes_no_cell", "e\xcc\x81x", {'e', 'x'}},
    {"zero_width_joiner_and_variation_selector", "a\xe2\x80\x8d\xef\xb8\x8f" "b", {'a', 'b'}},
    {"c1_controls_are_ignored", "a\xc2\x85\xc2\x9b" "b", {'a', 'b'}},
    // From 3000h: a combining half mark (no cell) and a wide character
    // whose code points end in the same nine bits, each as it is.
    {"characters_alike_in_their_low_bits", "\xef\xb8\xad\xe4\xb8\xad\xef\xb8\xad" "x", {'?', '?', 'x'}},
    // Malformed input: one "?" for each piece that cannot be a character.
    {"overlong_two_bytes", "\xc0\xaf" "x", {'?', '?', 'x'}},
    {"overlong_three_bytes", "\xe0\x80\xaf" "x", {'?', '?', '?', 'x'}},
    {"overlong_four_bytes", "\xf0\x8f\xbf\xbf" "x", {'?', '?', '?', '?', 'x'}},
    {"surrogate", "\xed\xa0\x80" "x", {'?', '?', '?', 'x'}},
    {"above_10ffff", "\xf4\x90\x80\x80", {'?', '?', '?', '?'}},
    {"bytes_that_start_nothing", "\xf5\xff\xc1", {'?', '?', '?'}},
    {"stray_continuation_bytes", "a\x80\xbf" "b", {'a', '?', '?', 'b'}},
    {"cut_by_a_letter", "\xe2\x94x", {'?', 'x'}},
    {"cut_by_a_new_character", "\xe2\xc3\xa9", {'?', 0x82}},
    {"cut_four_bytes_by_a_letter", "\xf0\x9f\x98" "z", {'?', 'z'}},
    // Controls, sequences and the character sets behave as without UTF-8.
    {"cut_by_escape_sequence_which_still_works", "ab\xe2\x94\x1b[1;1Hz", {'z', 'b', '?'}},
    {"cut_by_a_control_which_still_acts", "ab\xf0\x9f\x98\bz", {'a', 'b', 'z'}},
    {"dec_graphics_translate_ascii_only", "\x1b(0q\xe2\x94\x80q", {0xC4, 0xC4, 0xC4}},
};

TEST_F(Utf8Host, characters_show_as_their_cells) {
    for (const DecodeCase& c : decode_cases) {
        SCOPED_TRACE(c.name);
        host("\x1b" "c");
        host(c.input);
        EXPECT_EQ(cells(c.cells.size()), c.cells);
        // No case may leave the parser inside a character or a sequence, or the next input would
        // be misread.
        EXPECT_EQ(program.parser.state, ground_state);
    }
}

// The column is 1 plus the cells taken: a wide character gives 3, e with a combining accent gives
// 2, and the three question marks of the overlong form give 4.
TEST_F(Utf8Host, the_cursor_stands_right_of_the_cells) {
    const struct {
        const char* name;
        const char* input;
        int column;
    } cases[] = {
        {"accented_letter", "\xc3\xa9", 2},
        {"wide_character", "\xe4\xb8\xad", 3},
        {"emoji", "\xf0\x9f\x98\x80", 3},
        {"combining_mark", "e\xcc\x81", 2},
        {"overlong", "\xe0\x80\xaf", 4},
        {"cut_sequence", "\xe2\x94x", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host("\x1b" "c");
        host(c.input);
        EXPECT_EQ(cursor(), Pos(c.column, 1));
    }
}

TEST_F(Utf8Host, a_character_split_across_arrivals_is_one_character) {
    host("\xe2");
    host("\x94");
    // With two of three bytes in, nothing may show yet, not even a "?", since the character can
    // still be completed.
    EXPECT_EQ(cell(1, 0), ' ');
    host("\x80");
    EXPECT_EQ(cell(1, 0), 0xC4);
    EXPECT_EQ(cursor(), Pos(2, 1));
}

TEST_F(Utf8Host, characters_take_the_rendition_and_insert_mode) {
    // In insert mode the wide character takes two cells and the accented letter one, so BCD moves
    // three to the right and the cursor goes from column 2 to 5.
    host("ABCD\x1b[1;2H\x1b[4h\x1b[1m\xe4\xb8\xad\xc3\xa9");
    EXPECT_EQ(row(1), "A??\x82" "BCD");
    EXPECT_EQ(attr(1, 1), 0x0F);
    EXPECT_EQ(attr(1, 3), 0x0F);
    // This is the B that was pushed along; it keeps the attribute it was written with.
    EXPECT_EQ(attr(1, 4), 0x07);
    EXPECT_EQ(cursor(), Pos(5, 1));
}

// A wide character's two cells always land on one row.
TEST_F(Utf8Host, a_wide_character_at_the_last_column) {
    const std::string wide = "\xe4\xb8\xad";
    // A wide character needs two columns. At column 80 with auto wrap it goes whole to the next
    // row; without auto wrap it steps back to columns 79 and 80. Column 81 in the expected cursor
    // is the pending-wrap position.
    const struct {
        const char* name;
        std::string input;
        Pos first_cell;  // (column, row), terminal coordinates
        Pos cursor;
    } cases[] = {
        {"fits_in_the_last_two_columns", "\x1b[?7h\x1b[1;79H" + wide, {79, 1}, {81, 1}},
        {"wraps_first_with_auto_wrap", "\x1b[?7h\x1b[1;80H" + wide, {1, 2}, {3, 2}},
        {"wraps_after_a_full_line", "\x1b[?7h\x1b[1;80Hx" + wide, {1, 2}, {3, 2}},
        {"takes_the_last_two_columns_without_auto_wrap", "\x1b[?7l\x1b[1;80H" + wide, {79, 1}, {81, 1}},
        {"overwrites_them_after_a_full_line_without_auto_wrap", "\x1b[?7l\x1b[1;80Hx" + wide, {79, 1}, {81, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host("\x1b" "c");
        host(c.input);
        // The expected column counts from 1, while cell() counts from 0.
        const int column = c.first_cell.first - 1;
        const int r = c.first_cell.second;
        EXPECT_EQ(cell(r, column), '?');
        EXPECT_EQ(cell(r, column + 1), '?');
        EXPECT_EQ(cursor(), c.cursor);
    }
}

TEST_F(Utf8Host, a_wide_character_beyond_the_screen_is_counted_in_both_columns) {
    // At width 132 columns 80 and 81 are both on the line, so nothing wraps and the cursor goes to
    // 82, though only the first cell is on the screen. From column 132 the second cell would need
    // 133, so the character moves to row 2.
    host("\x1b[?3h\x1b[?7h\x1b[1;80H\xe4\xb8\xad");
    EXPECT_EQ(cell(1, 79), '?');
    EXPECT_EQ(cursor(), Pos(82, 1));
    host("\x1b[1;132H\xe4\xb8\xad");
    EXPECT_EQ(cell(2, 0), '?');
    EXPECT_EQ(cell(2, 1), '?');
    EXPECT_EQ(cursor(), Pos(3, 2));
}

// The line opened to another port whose host speaks code page 437 while a
// character was arriving: the character is cut short there.
TEST_F(Utf8Host, a_character_is_cut_short_by_a_line_to_a_cp437_host) {
    host("a\xe2\x94");
    close_line(program);
    machine.set_host_charset(0, HostCharset::cp437);
    open_line(program);
    // The 80h would have completed the character begun as E2 94. On the new line it is ignored
    // like the other bytes above 7Fh, and the unfinished character leaves one "?" before the z.
    host("\x80z\xc3\xa9");
    EXPECT_EQ(row(1), "a?z");
    EXPECT_EQ(program.parser.state, ground_state);
}

TEST_F(Utf8Host, a_wrapped_wide_character_leaves_the_last_column_as_it_was) {
    host("\x1b[?7h\x1b[1;80H\xe4\xb8\xad");
    // Column 80 has no room for both cells, so it must stay blank instead of taking half of the
    // character or a filler "?".
    EXPECT_EQ(cell(1, 79), ' ');
    EXPECT_EQ(cell(1, 78), ' ');
}

TEST_F(Utf8Host, the_capture_log_holds_the_bytes_received) {
    // Mixes decoded characters, one cut by an escape sequence and bytes that are never valid, so a
    // log taken after decoding would differ from the stream.
    const std::string stream = "A\xe2\x80\x90" "B\xc3\xa9\xe2\x94\x1b[H\xf0\x9f\x98\x80\xc0\xff\r\n";
    program.modes.logging = 1;
    open_log(program);
    host(stream);
    // The log is closed before its contents are compared with what was sent.
    close_log(program);
    EXPECT_EQ(dir.read("PALVEN.LOG"), stream);
}

// Sets no character set, so these tests run with the one the test machine starts with.
class Cp437Host : public TerminalTest {
protected:
    void SetUp() override { start(); }
};

TEST_F(Cp437Host, bytes_from_80h_are_ignored) {
    // The multi-byte sequences vanish whole, without a "?" for any byte, and only the seven ASCII
    // characters advance the cursor, to column 8.
    host("A\xe2\x80\x90" "B|\xc3\xa9|end\x80\xff");
    EXPECT_EQ(row(1), "AB||end");
    EXPECT_EQ(cursor(), Pos(8, 1));
}

}  // namespace
}  // namespace palven::testing
