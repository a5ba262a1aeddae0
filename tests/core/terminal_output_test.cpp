// Printable characters: character sets, the wrap rule, insert mode, columns
// right of the screen, and runs written in one block.

#include <vector>

#include "terminal_support.h"

namespace palven::testing {
namespace {

using Pos = std::pair<int, int>;

// Each test gets a freshly started program. In the checks, cursor() is column then row, both from
// 1, while cell(), attr() and hardware_cursor() count columns from 0 and use the same row numbers.
class CharOutput : public TerminalTest {
protected:
    void SetUp() override { start(); }
};

// Character i is the digit i % 10, so a cell tells which column it came from: line_of(80) ends in
// 9, and line_of(85) goes on with 01234 in the next row.
std::string line_of(int length) {
    std::string s;
    for (int i = 0; i < length; ++i) s.push_back(static_cast<char>('0' + i % 10));
    return s;
}

// --- character sets -----------------------------------------------------------

struct CharsetCase {
    const char* name;
    const char* input;
    std::vector<uint8_t> cells;  // row 1 from column 1
};

// In the graphics set the codes from _ to ~ are translated; the edge case adds ^, one below, to
// show it passes unchanged. Some glyphs have control codes, such as 09h for b, and must land in
// the cell instead of acting as a tab.
const CharsetCase charset_cases[] = {
    {"dec_graphics_corners_and_line", "\x1b(0lqkx", {0xDA, 0xC4, 0xBF, 0xB3}},
    {"dec_graphics_whole_range_edges", "\x1b(0_`~^", {0x20, 0x04, 0x07, '^'}},
    {"dec_graphics_low_codes_go_in_as_they_are", "\x1b(0bcdehi", {0x09, 0x0C, 0x0D, 0x0A, 0x12, 0x0B}},
    {"del_shows_its_own_glyph_in_every_set", "\x7f\x1b(0\x7f\x1b(A\x7f", {0x7F, 0x7F, 0x7F}},
    {"shift_out_uses_g1_and_shift_in_g0", "\x1b)0\x0eq\x0fq", {0xC4, 'q'}},
    {"uk_pound_only_for_hash", "\x1b(A#$\x1b(B#", {0x9C, '$', '#'}},
    {"letters_pass_through_dec_graphics", "\x1b(0AZ", {'A', 'Z'}},
    {"unknown_designation_keeps_the_set", "\x1b(0\x1b(Xq", {0xC4}},
    {"designation_consumes_a_control", "\x1b(\rq", {'q'}},
    {"translation_uses_the_set_at_output", "\x1b(0q\x1b(Bq\x1b(0q", {0xC4, 'q', 0xC4}},
};

TEST_F(CharOutput, bytes_are_translated_by_the_active_set) {
    for (const CharsetCase& c : charset_cases) {
        SCOPED_TRACE(c.name);
        host("\x1b" "c");
        host(c.input);
        for (size_t i = 0; i < c.cells.size(); ++i) EXPECT_EQ(cell(1, static_cast<int>(i)), c.cells[i]) << i;
        EXPECT_EQ(cursor(), Pos(static_cast<int>(c.cells.size()) + 1, 1));
    }
}

// --- the wrap rule ----------------------------------------------------------------

TEST_F(CharOutput, character_81_wraps_to_the_next_row_with_auto_wrap) {
    host("\x1b[?7h\x1b[3;1H" + line_of(80));
    // The wrap is held back: after 80 characters the logical column is 81 while the hardware
    // cursor stays on the last physical column, 79 from 0. The next character is what moves to row
    // 4.
    EXPECT_EQ(cursor(), Pos(81, 3));
    EXPECT_EQ(hardware_cursor(), Pos(79, 3));
    host("X");
    EXPECT_EQ(cell(3, 79), '9');
    EXPECT_EQ(cell(4, 0), 'X');
    EXPECT_EQ(cursor(), Pos(2, 4));
}

// With the wrap still pending, CR returns to column 1 of row 1 and LF moves to row 2. An early
// wrap would have left row 2 empty and put X on row 3.
TEST_F(CharOutput, a_full_line_then_cr_lf_leaves_no_empty_line) {
    host("\x1b[?7h" + line_of(80) + "\r\nX");
    EXPECT_EQ(cell(2, 0), 'X');
    EXPECT_EQ(row(3), "");
}

// The region is rows 2 to 10. The wrap from row 10 first scrolls it, so the digits move up to row
// 9 and X starts a blank row 10; row 1 lies outside and keeps its text.
TEST_F(CharOutput, wrap_on_the_bottom_margin_scrolls_the_region_first) {
    host("\x1b[?7h\x1b[1;1Htop\x1b[2;10r\x1b[10;1H" + line_of(80) + "X");
    EXPECT_EQ(row(1), "top");
    EXPECT_EQ(row(9), line_of(80));
    EXPECT_EQ(row(10), "X");
    EXPECT_EQ(cursor(), Pos(2, 10));
}

// Row 24 lies below the region 5 to 20, so the wrap neither scrolls nor goes further down. X goes
// to column 1 of the same row and the other 79 digits remain.
TEST_F(CharOutput, wrap_below_the_region_on_row_24_overwrites_that_row) {
    host("\x1b[?7h\x1b[5;20r\x1b[24;1H" + line_of(80) + "X");
    EXPECT_EQ(cursor(), Pos(2, 24));
    EXPECT_EQ(row(24), "X" + line_of(80).substr(1));
}

TEST_F(CharOutput, without_auto_wrap_characters_overwrite_the_last_column) {
    host("\x1b[?7l\x1b[3;1H" + line_of(80) + "ABCDE");
    EXPECT_EQ(cell(3, 79), 'E');
    EXPECT_EQ(cell(3, 78), '8');
    EXPECT_EQ(row(4), "");
    EXPECT_EQ(cursor(), Pos(81, 3));
    EXPECT_EQ(hardware_cursor(), Pos(79, 3));
}

// Columns 81 to 132 have no cells: their characters only advance the logical cursor, to 133, while
// the hardware cursor stays at 79. Character 133 then wraps as character 81 does at width 80.
TEST_F(CharOutput, width_132_counts_columns_81_to_132_and_wraps_the_133rd) {
    host("\x1b[?3h\x1b[?7h" + line_of(132));
    EXPECT_EQ(row(1), line_of(80));
    EXPECT_EQ(cursor(), Pos(133, 1));
    EXPECT_EQ(hardware_cursor(), Pos(79, 1));
    EXPECT_EQ(row(2), "");
    host("X");
    EXPECT_EQ(cell(2, 0), 'X');
    EXPECT_EQ(cursor(), Pos(2, 2));
}

TEST_F(CharOutput, width_132_without_auto_wrap_stays_on_column_132) {
    host("\x1b[?3h\x1b[?7l" + line_of(140));
    EXPECT_EQ(row(1), line_of(80));
    EXPECT_EQ(cursor(), Pos(133, 1));
    EXPECT_EQ(row(2), "");
}

// Bold adds 08h to the foreground: 07h becomes 0Fh. Reverse swaps the colours to 70h but the bold
// bit stays with the new foreground, which gives 78h and not F0h.
TEST_F(CharOutput, characters_take_the_rendition_in_force) {
    host("a\x1b[1mb\x1b[1;7mc\x1b[0md");
    EXPECT_EQ(attr(1, 0), 0x07);
    EXPECT_EQ(attr(1, 1), 0x0F);
    EXPECT_EQ(attr(1, 2), 0x78);
    EXPECT_EQ(attr(1, 3), 0x07);
}

// --- insert mode ------------------------------------------------------------------

TEST_F(CharOutput, insert_mode_shifts_the_rest_of_the_row_right) {
    host("ABCDEFGH\x1b[1;80HZ\x1b[1;3H\x1b[4hx");
    EXPECT_EQ(row(1), "ABxCDEFGH");
    EXPECT_EQ(cursor(), Pos(4, 1));
    EXPECT_EQ(cell(1, 79), ' ');  // the last column's Z fell off
}

// The old cells move as pairs of character and attribute: A and B keep 0Fh at their new columns,
// and x takes the normal 07h in force when it arrives.
TEST_F(CharOutput, insert_mode_moves_attributes_with_the_characters) {
    host("\x1b[1mAB\x1b[0m\x1b[1;1H\x1b[4hx");
    EXPECT_EQ(row(1), "xAB");
    EXPECT_EQ(attr(1, 0), 0x07);
    EXPECT_EQ(attr(1, 1), 0x0F);
    EXPECT_EQ(attr(1, 2), 0x0F);
}

TEST_F(CharOutput, insert_mode_in_the_last_column_overwrites_it) {
    host("\x1b[1;79HYZ\x1b[1;80H\x1b[4hx");
    EXPECT_EQ(cell(1, 78), 'Y');
    EXPECT_EQ(cell(1, 79), 'x');
}

TEST_F(CharOutput, insert_mode_with_a_stream_inserts_every_character) {
    host("world\x1b[1;1H\x1b[4hhello \x1b[4l");
    EXPECT_EQ(row(1), "hello world");
}

// --- runs ---------------------------------------------------------------------------

// A fresh program on the counting machine.
class Runs : public ::testing::Test {
protected:
    // The members are built in declared order, so machine exists before program takes it. The
    // counts are cleared last, so that start-up and opening the line are not counted.
    Runs() : program(machine) {
        machine.set_current_directory(dir.path());
        initialise(program);
        open_line(program);
        machine.reset_counts();
    }
    // Feeds bytes one at a time and stops once nothing is left after a fresh deliver(). While more
    // bytes wait, feed_emulator() may keep characters in program.run; the last call writes what is
    // still held.
    void host(std::string_view bytes) {
        machine.host_send(bytes);
        for (;;) {
            machine.deliver();
            if (received_count(program) == 0) break;
            feed_emulator(program, static_cast<uint8_t>(receive_byte(program)));
        }
        // The bytes have run out: the main loop draws what they drew.
        flush_pending_run(program);
    }
    TempDir dir;
    CountingMachine machine;
    Program program;
};

// While later bytes wait, the digits gather in program.run and reach the screen in one write at
// the end. A write for each character would count 10.
TEST_F(Runs, ten_bytes_that_arrive_together_are_one_write_and_one_placement) {
    host("0123456789");
    EXPECT_EQ(machine.row_text(1).substr(0, 10), "0123456789");
    EXPECT_EQ(machine.video_writes, 1);
    EXPECT_EQ(machine.placements, 1);
    EXPECT_EQ(machine.cursor_col(), 10);
    EXPECT_EQ(program.run.length, 0);
}

TEST_F(Runs, a_lone_byte_is_written_at_once) {
    host("A");
    EXPECT_EQ(machine.char_at(1, 0), 'A');
    EXPECT_EQ(machine.video_writes, 1);
    EXPECT_EQ(machine.placements, 1);
}

TEST_F(Runs, a_run_ends_at_the_last_physical_column) {
    host("\x1b[?7h" + line_of(85));
    // The first 85 characters already wrap once; clearing the counts leaves only the writes of the
    // second batch. Its characters 81 to 85 land on row 4 as 01234.
    machine.reset_counts();
    host("\x1b[3;1H" + line_of(85));
    EXPECT_EQ(machine.row_text(3), line_of(80));
    EXPECT_EQ(machine.text_at(4, 0, 5), "01234");
    EXPECT_EQ(machine.video_writes, 2);  // columns 1-80, then 1-5 of the next row
}

TEST_F(Runs, a_run_keeps_each_characters_rendition) {
    host("ab\x1b[1mcd");
    EXPECT_EQ(machine.attr_at(1, 1), 0x07);
    EXPECT_EQ(machine.attr_at(1, 2), 0x0F);
    EXPECT_EQ(machine.attr_at(1, 3), 0x0F);
}

// A run goes on over whatever leaves the screen and the cursor alone
// between its characters: SGR sequences (ignored ones too), UTF-8
// characters with cells or without, malformed ones, the bytes a code
// page 437 host drops. The bytes running out, or anything that moves the
// cursor or changes cells, ends it.
TEST_F(Runs, a_run_goes_on_over_what_leaves_the_screen_and_the_cursor_alone) {
    // Where a case moves the cursor, the run is split: CR makes c overwrite a, and ESC [ C skips a
    // cell, so b is in the third. Eleven SGR parameters are too many; that sequence is ignored and
    // b stays 07h.
    const struct {
        const char* name;
        HostCharset charset;
        std::vector<std::string> parts;
        // Video writes summed over all parts. host() flushes after each part, so the cases in two
        // parts need two writes even though nothing in their stream ends the run.
        int writes;
        // 31;42 gives 24h, red 4 on green 2, and bold makes it 2Ch. In the first UTF-8 case the
        // combining accent and the C1 code fill no cell and the wide character fills two, so the
        // count is 1 + 1 + 2 + 1 = 5 entries.
        std::vector<uint8_t> attributes;  // row 1 from column 1
    } cases[] = {
        {"sgr_between_characters", HostCharset::cp437, {"a\x1b[31;42mb\x1b[1mc\x1b[md"}, 1, {0x07, 0x24, 0x2C, 0x07}},
        {"utf8_with_and_without_cells", HostCharset::utf8, {"a\xc3\xa9\xcc\x81\xc2\x85\xe4\xb8\xad" "b"}, 1,
         {0x07, 0x07, 0x07, 0x07, 0x07}},
        {"dropped_bytes_of_a_437_host", HostCharset::cp437, {"a\xc3\xa9\x80" "b"}, 1, {0x07, 0x07}},
        {"sgr_still_arriving", HostCharset::cp437, {"ab\x1b[3", "1mc"}, 2, {0x07, 0x07, 0x04}},
        {"utf8_still_arriving", HostCharset::utf8, {"ab\xe2\x94", "\x80" "c"}, 2, {0x07, 0x07, 0x07, 0x07}},
        {"sgr_then_a_control", HostCharset::cp437, {"ab\x1b[1m\rc"}, 2, {0x0F, 0x07}},
        {"sgr_of_eleven_parameters", HostCharset::cp437, {"a\x1b[1;1;1;1;1;1;1;1;1;1;1mb"}, 1, {0x07, 0x07}},
        {"another_sequence", HostCharset::cp437, {"a\x1b[Cb"}, 2, {0x07, 0x07, 0x07}},
        {"utf8_malformed", HostCharset::utf8, {"a\xe2(b"}, 1, {0x07, 0x07, 0x07, 0x07}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine.set_host_charset(0, c.charset);
        close_line(program);
        open_line(program);
        host("\x1b" "c");
        machine.reset_counts();
        for (const std::string& part : c.parts) {
            host(part);
            EXPECT_EQ(program.run.length, 0);
        }
        EXPECT_EQ(machine.video_writes, c.writes);
        for (size_t i = 0; i < c.attributes.size(); ++i) EXPECT_EQ(machine.attr_at(1, static_cast<int>(i)), c.attributes[i]) << i;
    }
}

// Held characters have to reach the screen before the erase: if def were written after ESC [ 1 K,
// it would reappear on the line that had just been cleared.
TEST_F(Runs, a_control_byte_ends_the_run_before_it_acts) {
    host("abc\r\x1b[Kxyz\x1b[2;1Hdef\x1b[1K");
    EXPECT_EQ(machine.text_at(1, 0, 4), "xyz ");
    EXPECT_EQ(machine.text_at(2, 0, 4), "    ");
}

// The byte that made a character wait is taken by someone else (a transfer):
// the run is still drawn where it belongs, before the screen is saved.
TEST_F(Runs, a_pending_run_is_written_before_the_screen_is_saved) {
    machine.host_send("abc");
    machine.deliver();
    // Two of three delivered bytes are fed. Since c still waits, a and b stay in the run
    // unwritten, which the assertion confirms before c is taken away.
    for (int i = 0; i < 2; ++i) feed_emulator(program, static_cast<uint8_t>(receive_byte(program)));
    ASSERT_EQ(program.run.length, 2);
    receive_byte(program);  // "c" goes elsewhere
    // save_screen() has to write the run before it takes its copy; otherwise the restore would
    // bring back a row without ab.
    save_screen(program);
    EXPECT_EQ(program.run.length, 0);
    EXPECT_EQ(machine.text_at(1, 0, 3), "ab ");
    restore_screen(program);
    EXPECT_EQ(machine.text_at(1, 0, 3), "ab ");
    EXPECT_EQ(machine.cursor_col(), 2);
}

TEST_F(Runs, a_pending_run_is_written_before_the_cursor_moves_or_the_screen_changes) {
    struct Case {
        const char* name;
        std::string next;  // fed straight to the emulator after the run began
        // What the first two cells of row 1 hold after next. The erasing sequences give blanks
        // only if ab was written first and then erased; the other cases leave ab in place.
        std::string row1;
    };
    const Case cases[] = {
        {"erase_display", "\x1b[2J", "  "},
        {"erase_line", "\x1b[1K", "  "},
        {"cursor_position", "\x1b[1;1H", "ab"},
        {"carriage_return", "\r", "ab"},
        {"backspace", "\b", "ab"},
        {"reverse_screen", "\x1b[?5h", "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host("\x1b" "c\x1b[?5l");
        machine.host_send("abc");
        machine.deliver();
        for (int i = 0; i < 2; ++i) feed_emulator(program, static_cast<uint8_t>(receive_byte(program)));
        ASSERT_EQ(program.run.length, 2);
        receive_byte(program);
        // These bytes go in without host(), whose flush at the end would write the run anyway and
        // hide a sequence that failed to do so.
        for (char b : c.next) feed_emulator(program, static_cast<uint8_t>(b));
        EXPECT_EQ(machine.text_at(1, 0, 2), c.row1);
        EXPECT_EQ(program.run.length, 0);
        if (std::string(c.name) == "reverse_screen") {
            // 70h is the normal 07h with its nibbles swapped: ab was already on the screen when
            // the reversal went over it.
            EXPECT_EQ(machine.attr_at(1, 0), 0x70);
        }
    }
}

// The main loop hands the emulator slices of the waiting bytes; the
// screen, the cursor, the BIOS calls and the log are those of feeding every
// byte by itself.
class MainLoopPasses : public ::testing::Test {
protected:
    // One complete terminal with its own directory, machine and program, so two sides fed the same
    // stream do not share even the log file.
    struct Side {
        TempDir dir;
        CountingMachine machine;
        Program program{machine};
        explicit Side(const SetupFile& setup, HostCharset charset = HostCharset::cp437) {
            machine.set_current_directory(dir.path());
            machine.set_host_charset(0, charset);
            // The settings file has to be in the current directory before initialise() runs, and
            // the charset is set before the line is opened.
            dir.write("PALVEN.SET", setup.bytes);
            initialise(program);
            open_line(program);
            machine.reset_counts();
        }
        // Each part arrives once the ones before it are taken.
        void feed(const std::vector<std::string>& parts, bool as_main_loop) {
            for (const std::string& part : parts) {
                machine.host_send(part);
                for (;;) {
                    machine.deliver();
                    if (received_count(program) == 0) {
                        // The bytes have run out: what they drew is drawn.
                        flush_pending_run(program);
                        break;
                    }
                    // Both ways go through the same loop and differ in one call only:
                    // feed_waiting() takes a slice of what has arrived, the other branch exactly
                    // one byte.
                    if (as_main_loop) {
                        feed_waiting(program);
                    } else {
                        feed_emulator(program, static_cast<uint8_t>(receive_byte(program)));
                    }
                }
            }
            flush_pending_run(program);
            // Closing the log writes its buffer, so expect_same() can compare the files on disk.
            close_log(program);
        }
        void feed(const std::string& bytes, bool as_main_loop) { feed(std::vector<std::string>{bytes}, as_main_loop); }
    };
    static void expect_same(Side& bytewise, Side& passes) {
        EXPECT_EQ(std::memcmp(bytewise.machine.screen(), passes.machine.screen(), 80 * 25 * 2), 0);
        EXPECT_EQ(bytewise.program.terminal.cursor_column, passes.program.terminal.cursor_column);
        EXPECT_EQ(bytewise.program.terminal.cursor_row, passes.program.terminal.cursor_row);
        EXPECT_EQ(bytewise.machine.cursor_col(), passes.machine.cursor_col());
        EXPECT_EQ(bytewise.machine.cursor_row(), passes.machine.cursor_row());
        // The counts must match as well, so a slice has to end its runs at the same points as
        // single bytes do and may neither save nor add a write.
        EXPECT_EQ(bytewise.machine.video_writes, passes.machine.video_writes);
        EXPECT_EQ(bytewise.machine.placements, passes.machine.placements);
        EXPECT_EQ(bytewise.program.parser.previous_byte, passes.program.parser.previous_byte);
        EXPECT_EQ(bytewise.program.screen.current_attr, passes.program.screen.current_attr);
        EXPECT_EQ(bytewise.machine.sent(), passes.machine.sent());
        EXPECT_EQ(bytewise.dir.read("PALVEN.LOG"), passes.dir.read("PALVEN.LOG"));
    }
};

TEST_F(MainLoopPasses, give_what_a_byte_at_a_time_gives) {
    const std::string long_line = line_of(85);
    const struct {
        const char* name;
        SetupFile setup;
        std::string stream;
    } cases[] = {
        {"text_wrapping_and_scrolling", SetupFile().auto_wrap(1),
         "\x1b[23;1H" + long_line + "\r\n" + long_line + "\r\nend"},
        {"without_auto_wrap", SetupFile(), long_line + "\r\n" + long_line},
        {"width_132_beyond_the_screen", SetupFile().logical_width(132).auto_wrap(1), line_of(140) + "ab"},
        {"renditions_and_moves_inside_text", SetupFile(),
         "ab\x1b[1mcd\x1b[0;4mef\x1b[5;70Hghijklmnopqrstu\x1b[Kvw\bx\ty"},
        {"character_sets_and_shifts", SetupFile(), "ab\x1b(0lqqk\x0e#q\x0f\x1b)A\x0e##\x0f\x1b(Bqq"},
        {"insert_mode", SetupFile(), "ABCDEFGH\r\x1b[4hxyz\x1b[4lQ"},
        {"del_and_controls_between_text", SetupFile(), std::string("ab\x7f\x7f" "cd\x07" "ef") + '\0' + "gh\x1b[1?25lij"},
        {"origin_mode_region", SetupFile().auto_wrap(1), "\x1b[5;20r\x1b[?6h\x1b[16;75Habcdefghijklmnop\r\nqr"},
        {"logging", SetupFile().logging(1).auto_wrap(1), "logged " + long_line + "\x1b[2;1Hmore text\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Side bytewise(c.setup), passes(c.setup);
        bytewise.feed(c.stream, false);
        passes.feed(c.stream, true);
        expect_same(bytewise, passes);
    }
    // expect_same() only shows that two logs are equal, which two empty ones would be as well;
    // this checks that the main-loop way logs the actual text.
    Side logged(SetupFile().logging(1));
    logged.feed("one run of text", true);
    EXPECT_EQ(logged.dir.read("PALVEN.LOG"), "one run of text");
}

// Lines of characters of one and two cells (bytes a code page 437 host
// drops), each after a colour change, ending in CR LF.
std::string coloured_utf8_lines(int lines) {
    // In order these fill 1, 1, 1, 2, 0 and 1 cells, so the 45 characters of a line take 44 to 46
    // cells and stay well short of column 80.
    const char* const characters[] = {"a", "\xc3\xa9", "\xe2\x94\x80", "\xe4\xb8\xad", "\xcc\x81", "b"};
    std::string out;
    for (int line = 0; line < lines; ++line) {
        for (int i = 0; i < 45; ++i) {
            out += "\x1b[3" + std::to_string((line + i) % 8) + ";4" + std::to_string(i % 8) + "m";
            out += characters[(line * 7 + i) % 6];
        }
        out += "\r\n";
    }
    return out;
}

// SGR sequences and UTF-8 characters are taken in blocks where they wait
// whole; sequences cut by the end of what arrived, by another byte or by
// too many parameters are taken a byte at a time.
TEST_F(MainLoopPasses, sgr_and_utf8_blocks_give_what_a_byte_at_a_time_gives) {
    const struct {
        const char* name;
        // Each string arrives after the ones before it are used up, so a cut between two strings
        // splits a sequence or character by arrival. In the case beyond 65535, 65567 is 65536 + 31
        // and 131103 is 2 x 65536 + 31, so both act as 31, and 65583 acts as 47.
        std::vector<std::string> parts;
    } cases[] = {
        {"sgr_before_every_character", {"\x1b[31;42ma\x1b[37;40mb\x1b[1mc\x1b[md\x1b[;me\x1b[0;;1mf"}},
        {"sgr_with_ten_and_eleven_parameters", {"\x1b[1;2;3;4;5;7;30;31;32;33mx\x1b[1;2;3;4;5;7;30;31;32;33;34my"}},
        {"sgr_values_beyond_65535_wrap", {"\x1b[65567mx\x1b[000000000031my\x1b[131103;65583mz"}},
        {"sgr_split_across_arrivals", {"ab\x1b", "[3", "1;", "4", "2m", "cd\x1b[0", "m", "e"}},
        {"sgr_cut_by_escape_control_or_high_byte", {"\x1b[31\x1b[32ma\x1b[3\r1mb\x1b[\xb1mc\x1b[3\xb2m"}},
        {"other_sequences_among_sgr", {"\x1b[5;10H\x1b[1mab\x1b[K\x1b[?25l\x1b[0mc\x1b[2Jd\x1b[6n\x1b[c"}},
        {"utf8_runs_and_text", {"caf\xc3\xa9 \xe2\x94\x80\xe2\x94\x80\xe2\x94\xbc \xce\xb1\xce\xb2 \xf0\x9f\x98\x80x"}},
        {"utf8_wide_and_zero_width_and_c1", {"\xe4\xb8\xad\xe6\x96\x87" "e\xcc\x81\xc2\x85\xc2\xa0\xef\xbf\xbd"}},
        {"utf8_malformed_and_cut", {"\xc0\xaf\xe0\x80\xaf\xed\xa0\x80\xf4\x90\x80\x80\xf5\x80\xe2\x94x\xe2\xc3\xa9"}},
        {"utf8_overlong_and_surrogate_forms_inside_runs",
         {"ab\xc3\xa9\xe0\x82\xa9" "c\xe0\x82\xa9\xc3\xa9\xed\xa0\x80" "d\xed\xb0\x80\xce\xb1\xe0\xa0\x80\xed\x9f\xbf"
          "e\xc1\xa9\xc3\xa9\xc0\xa9\xef\xbf\xbd" "f\xe2\x94\x80\xe2\x94\x80" "g\xe2\x94" "h\xc3\xa9\xe2\x94\xc3\xa9\xc3" "i"}},
        {"utf8_split_across_arrivals", {"\xe2", "\x94", "\x80\xe2\x94", "\x80\xc3", "\xa9\xf0\x9f\x98", "\x80", "z"}},
        {"utf8_at_the_end_of_what_arrived", {"\xe2\x94\x80\xe2\x94\x80", "\xe2\x94\x80", "\xe2\x94\x80"}},
        {"utf8_wrapping_at_the_last_column", {"\x1b[1;78H\xe2\x94\x80\xe2\x94\x80\xe4\xb8\xad\xe2\x94\x80\xe6\x96\x87"}},
        {"utf8_in_insert_mode_and_dec_graphics", {"abcdef\r\x1b[4h\xc3\xa9\xc3\xa9\x1b[4l\x1b(0q\xe2\x94\x80q\x1b(B"}},
        {"sgr_inside_runs_wrapping_at_the_last_column", {"\x1b[1;77Hab\x1b[31mc\x1b[32md\x1b[33;44me\x1b[0mf\x1b[1mg"}},
        {"sgr_utf8_and_dropped_bytes_in_one_run",
         {"x\x1b[1m\xc3\xa9\x1b[0m\xe4\xb8\xad\xcc\x81y\x1b[7m\xe2\x94\x80\xc2\x85\x1b[m\xf0\x9f\x98\x80z\r\n"}},
        {"wide_characters_with_sgr_at_the_last_columns", {"\x1b[1;79Ha\x1b[1m\xe4\xb8\xad\x1b[mb\x1b[2;80H\xe4\xb8\xad\x1b[4m\xe6\x96\x87"}},
        {"sgr_in_insert_mode_and_dec_graphics", {"abcdef\r\x1b[4hx\x1b[1my\x1b[mz\x1b[4l\x1b(0q\x1b[1mq\x1b[mx\x1b(B\x1b[5mq"}},
        {"sgr_and_characters_cut_by_arrivals", {"ab\x1b[1", "mc\xe2", "\x94\x80\x1b[", "0m", "d\xe4\xb8\xad", "\xcc", "\x81" "e"}},
        {"long_coloured_utf8_lines_across_batches_and_the_ring_end", {coloured_utf8_lines(40)}},
        {"runs_up_to_132_columns", {"\x1b[?3h\x1b[?7h\x1b[1m" + std::string(70, 'a') + "\x1b[m\xc3\xa9\x1b[1m" + std::string(70, 'b')}},
        {"text_right_of_the_screen_at_132_columns",
         {"\x1b[?3h" + line_of(131) + "\r\n" + line_of(132) + "x\r\n" + line_of(100), line_of(20),
          line_of(12) + "y" + line_of(140) + "\x1b[1;120H" + line_of(5) + "\x1b[1m" + line_of(9) + "\xc3\xa9z"}},
        {"utf8_right_of_the_screen_and_at_column_132",
         {"\x1b[?3h\x1b[1;78H\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xe4\xb8\xad\xcc\x81" + line_of(40) + "\xe2\x94\x80\xe4\xb8\xad",
          "\x1b[2;130H\xe4\xb8\xad\xe4\xb8\xad\xcc\x81\xc3\xa9" "a\x1b[3;131H" "ab\xe4\xb8\xad" "c"}},
        {"lines_in_a_region_with_origin_mode",
         {"\x1b[5;12r\x1b[?6h\x1b[8;70H" + line_of(30) + "\r\n" + line_of(79) + "\r\n\xc3\xa9" + line_of(20),
          "\x1b[1;1H\x1bM" + line_of(10) + "\x1bM\x1b[2L" + line_of(85) + "\x1b[3M\x1b[8;1H\x1b" "D\x1b" "D\x1b" "D" + line_of(12),
          "\x1b[8;75H\x1b[L\xe2\x94\x80" + line_of(9) + "\x1b[M\x1b[?6l\x1b[24;1H" + line_of(81) + "\x1b[r" + line_of(5)}},
        {"text_right_of_the_screen_at_132_columns_in_insert_mode",
         {"\x1b[?3h\x1b[1;100H\x1b[4h" + line_of(40) + "\x1b[4l" + line_of(40)}},
        {"text_right_of_the_screen_at_132_columns_without_auto_wrap",
         {"\x1b[?3h\x1b[?7l" + line_of(140) + "\r\n" + line_of(90), line_of(60) + "\b\bab"}},
    };
    // Every stream runs with both charsets: UTF-8 bytes that draw characters for one host are
    // dropped for the other, so the same input exercises both paths.
    for (const HostCharset charset : {HostCharset::utf8, HostCharset::cp437}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (charset == HostCharset::utf8 ? " utf8" : " cp437"));
            Side bytewise(SetupFile().logging(1).auto_wrap(1), charset);
            Side passes(SetupFile().logging(1).auto_wrap(1), charset);
            bytewise.feed(c.parts, false);
            passes.feed(c.parts, true);
            expect_same(bytewise, passes);
        }
    }
}

// Random streams of the same pieces, split at random points.
TEST_F(MainLoopPasses, random_streams_give_what_a_byte_at_a_time_gives) {
    // A fixed seed gives the same 40 streams on every run, so a failing round can be repeated.
    uint32_t state = 2026;
    const auto below = [&](uint32_t n) {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the lowest 8 are
        // dropped. The result is 0 to n - 1, and n must not be 0.
        return (state >> 8) % n;
    };
    const char* const characters[] = {"\xc3\xa9", "\xce\xb1", "\xe2\x94\x80", "\xe2\x96\x88", "\xe4\xb8\xad",
                                      "\xf0\x9f\x98\x80", "\xcc\x81", "\xc2\x85", "\xef\xbf\xbd", "\xe2\x80\x9c"};
    const char* const others[] = {"\r\n", "\b", "\t", "\x1b[K", "\x1b[3;70H", "\x1b[?25h", "\x1b(0", "\x1b(B",
                                  "\x1b[4h", "\x1b[4l", "\x1b[6n", "\x1b", "\x0e", "\x0f", "\x7f",
                                  "\x1b[?3h", "\x1b[?3l", "\x1b[1;125H", "\x1b[5;12r", "\x1b[r", "\x1b[?6h",
                                  "\x1b[?6l", "\x1b[2L", "\x1b[M", "\x1bM", "\x1b\x44"};
    for (int round = 0; round < 40; ++round) {
        std::string stream;
        while (stream.size() < 3000) {
            switch (below(6)) {
            case 0: {
                stream += "\x1b[";
                const uint32_t parameters = below(13);
                for (uint32_t i = 0; i < parameters; ++i) {
                    if (i != 0) stream += ';';
                    // One parameter in four or so has 0 to 7 digits, the rest 0 to 2. No digits
                    // gives an empty parameter, and five or more can pass 65535.
                    const uint32_t digits = below(4) == 0 ? below(8) : below(3);
                    for (uint32_t d = 0; d < digits; ++d) stream += static_cast<char>('0' + below(10));
                }
                stream += below(10) == 0 ? 'H' : 'm';
                break;
            }
            case 1: stream += characters[below(sizeof characters / sizeof characters[0])]; break;
            case 2: stream += static_cast<char>(0x80 + below(0x80)); break;
            case 3: stream += others[below(sizeof others / sizeof others[0])]; break;
            default:
                for (uint32_t i = below(12); i > 0; --i) stream += static_cast<char>(0x20 + below(95));
                break;
            }
        }
        std::vector<std::string> parts;
        for (size_t at = 0; at < stream.size();) {
            // Picks between short parts of 1 to 8 bytes, which cut sequences often, and parts of
            // up to 400. substr() shortens the last one to what is left.
            const size_t length = 1 + below(below(2) ? 8 : 400);
            parts.push_back(stream.substr(at, length));
            at += length;
        }
        const HostCharset charset = round % 2 ? HostCharset::utf8 : HostCharset::cp437;
        SCOPED_TRACE(round);
        // With the charset changing every round and auto wrap every two, four rounds go through
        // all four combinations: round 0 is code page 437 with wrap, round 3 is UTF-8 without.
        Side bytewise(SetupFile().logging(1).auto_wrap(round % 4 < 2), charset);
        Side passes(SetupFile().logging(1).auto_wrap(round % 4 < 2), charset);
        bytewise.feed(parts, false);
        passes.feed(parts, true);
        expect_same(bytewise, passes);
    }
}

}  // namespace
}  // namespace palven::testing
