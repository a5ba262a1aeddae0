// The received byte stream: control characters, sequences, renditions,
// modes, the device-attributes reply, the bell and the terminal reset.

#include "terminal_support.h"

namespace palven::testing {
namespace {

using Pos = std::pair<int, int>;

// ESC [ ? 1 ; 2 c. The table expects this same answer to ESC [ c with any of the parameters tried
// there, and to ESC Z.
const std::string DA = "\x1b[?1;2c";

// Starts the program without a setup file, so its tests begin from the defaults. Tests that need a
// stored setup use a fixture without SetUp(), as the file must be there before start().
class Parser : public TerminalTest {
protected:
    void SetUp() override {
        start();
        // From here sent() holds only what a test's own input provokes.
        clear_sent();
    }
};

// --- what reaches the screen, the cursor and the host ----------------------------

struct StreamCase {
    const char* name;
    // Literals are split after some hex escapes ("\x1b" "c") because \x takes every hex digit that
    // follows: "\x1bc" would be one escape, not ESC and a c. The string is built from a plain
    // literal, so it would stop at a NUL byte.
    std::string input;
    std::string row1;  // row 1, trailing blanks removed
    // Column first, then row, both from 1: the reverse of the order in ESC [ row ; column H. ESC [
    // 4 ; 6 f therefore gives {6, 4}.
    Pos cursor;
    // A case that leaves this out still checks something: that the host gets no answer.
    std::string sent = "";
};

// The character after a sequence shows where the sequence ended. Parameters of 65538 and 65541
// wrap to 2 and 5, so X lands on row 2, column 5 and leaves the cursor at {6, 2}. Bytes B3h and
// B5h lose bit 7 after ESC [ and read as the digits 3 and 5; after ESC [ ? the byte B2h stays no
// digit, ends the sequence, and "5l" is printed. An ESC within a sequence is used up in abandoning
// it, so "[2J" prints as text, whereas an ESC within a string begins a new sequence.
const StreamCase stream_cases[] = {
    {"da_reply", "\x1b[cA", "A", {2, 1}, DA},
    {"da_reply_with_parameter_0", "\x1b[0cA", "A", {2, 1}, DA},
    {"da_reply_whatever_the_parameters", "\x1b[5;7cA", "A", {2, 1}, DA},
    {"decid_reply", "\x1bZA", "A", {2, 1}, DA},
    {"status_report_answers_well", "\x1b[5nA", "A", {2, 1}, "\x1b[0n"},
    {"cursor_position_report", "\x1b[3;7H\x1b[6nA", "", {8, 3}, "\x1b[3;7R"},
    {"cursor_position_report_at_home", "\x1b[6n", "", {1, 1}, "\x1b[1;1R"},
    {"other_status_requests_get_no_answer", "\x1b[15n\x1b[nA", "A", {2, 1}},
    {"question_mark_only_right_after_the_bracket", "\x1b[1?25lX", "X", {2, 1}},
    {"esc_inside_a_sequence_abandons_it", "\x1b[1\x1b[2J", "[2J", {4, 1}},
    {"cr_inside_a_sequence_is_not_carried_out", "AB\x1b[5\rX", "ABX", {4, 1}},
    {"lf_inside_a_sequence_is_not_carried_out", "AB\x1b[5\nX", "ABX", {4, 1}},
    {"intermediate_makes_the_sequence_ignored", "\x1b[1 qX", "X", {2, 1}},
    {"unsupported_finals_are_dropped", "\x1b[2LA\x1b[2MB\x1b[PC\x1b[1XD\x1b[5iE\x1b[sF\x1b[uG\x1b[@H", "ABCDEFGH",
     {9, 1}},
    {"ten_parameters_are_carried_out", "\x1b[3;10;0;0;0;0;0;0;0;0HX", "", {11, 3}},
    {"an_eleventh_parameter_makes_the_sequence_ignored", "\x1b[3;10;0;0;0;0;0;0;0;0;0HX", "X", {2, 1}},
    {"parameters_wrap_modulo_65536", "\x1b[65538;65541HX", "", {6, 2}},
    {"csi_clears_bit_7", "\x1b[\xb3;\xb5HX", "", {6, 3}},
    {"private_keeps_bit_7", "\x1b[?\xb2\x35l", "5l", {3, 1}},
    {"hash_and_its_byte_do_nothing", "\x1b#8A", "A", {2, 1}},
    // What hosts send to find out or set up their terminal, none of it
    // provided here: none of it shows.
    {"secondary_attributes_query", "A\x1b[>cB\x1b[>0qC", "ABC", {4, 1}},
    {"modify_other_keys", "A\x1b[>4;2mB", "AB", {3, 1}},
    {"cursor_style", "A\x1b[2 qB\x1b[0 qC", "ABC", {4, 1}},
    {"soft_reset", "A\x1b[!pB", "AB", {3, 1}},
    {"mode_query", "A\x1b[?2026$pB\x1b[4$pC", "ABC", {4, 1}},
    {"kitty_keyboard_query", "A\x1b[?uB\x1b[>1uC\x1b[<uD", "ABCD", {5, 1}},
    {"colon_parameters", "A\x1b[4:3mB\x1b[38:2:1:2:3mC\x1b[m", "ABC", {4, 1}},
    {"title_ended_by_bel", "A\x1b]0;user@host: ~\aB", "AB", {3, 1}},
    {"colour_query_ended_by_st", "A\x1b]11;?\x1b\\B", "AB", {3, 1}},
    {"hyperlink", "\x1b]8;;http://x/\x1b\\link\x1b]8;;\x1b\\", "link", {5, 1}},
    {"palette_reset", "A\x1b]104\aB", "AB", {3, 1}},
    {"terminal_query_string", "A\x1bP+q544e\x1b\\B\x1b_Gi=1\x1b\\C\x1b^pm\x1b\\D\x1bXsos\x1b\\E", "ABCDE", {6, 1}},
    // A string that never ends (a stray ESC ] on a noisy line) ends at the
    // next control, which is carried out.
    {"an_unended_string_ends_at_a_control", "A\x1b]garbage\r\nB", "A", {2, 2}},
    {"can_ends_a_string", "A\x1b]0;t\x18" "B", "AB", {3, 1}},
    {"esc_in_a_string_starts_a_sequence", "A\x1b]0;t\x1b[2;3HB", "A", {4, 2}},
    {"unknown_escape_is_dropped", "\x1bQA\x1b\x1b" "B", "AB", {3, 1}},
    {"c0_and_high_bytes_are_ignored", "A\x01\x06\x10\x1a\x1c\x1f\x80\x9b\xff" "B", "AB", {3, 1}},
    {"next_line", "AB\x1b" "EC", "AB", {2, 2}},
    {"index_keeps_the_column", "AB\x1b" "DC", "AB", {4, 2}},
    {"reverse_index", "\x1b[3;1HAB\x1bMC", "", {4, 2}},
    {"backspace", "ABC\b\bX", "AXC", {3, 1}},
    {"lf_keeps_the_column_without_new_line_mode", "AB\nC", "AB", {4, 2}},
    {"lf_goes_to_column_1_with_new_line_mode", "\x1b[20hAB\nC", "AB", {2, 2}},
    {"vt_and_ff_never_go_to_column_1", "\x1b[20hAB\x0b\x0c", "AB", {3, 3}},
    {"cursor_moves", "\x1b[10;10H\x1b[2A\x1b[3C\x1b[B\x1b[4D", "", {9, 9}},
    {"hvp_like_cup", "\x1b[4;6f", "", {6, 4}},
    {"scroll_region_homes", "\x1b[5;5H\x1b[2;10r", "", {1, 1}},
};

TEST_F(Parser, streams_give_their_screen_cursor_and_reply) {
    for (const StreamCase& c : stream_cases) {
        SCOPED_TRACE(c.name);
        // The cases share one program, so each starts from a reset: otherwise the margins, modes
        // and text of one would reach into the next.
        host("\x1b" "c\x1b[20l");
        // Cleared after the reset and before the input, so that only the case's own answer is
        // compared.
        clear_sent();
        host(c.input);
        // Only row 1 is compared. A case that prints elsewhere expects an empty row here and is
        // judged by its cursor.
        EXPECT_EQ(row(1), c.row1);
        EXPECT_EQ(cursor(), c.cursor);
        EXPECT_EQ(sent(), c.sent);
        // Each input must leave the parser in its ground state. A sequence or string still open
        // would take in the first bytes of the next case's reset.
        EXPECT_EQ(program.parser.state, &ground_state);
    }
}

// The state and the parameters gathered so far are kept between calls of host(), so a sequence may
// be cut at any point by the way bytes arrive. Here the 5 comes in one call and ;7H in the next,
// and together they mean row 5, column 7.
TEST_F(Parser, an_unfinished_sequence_waits_for_its_next_byte) {
    host("\x1b[5");
    EXPECT_EQ(program.parser.state, &csi_state);
    host(";7H");
    EXPECT_EQ(cursor(), Pos(7, 5));
}

// --- select graphic rendition -------------------------------------------------------

struct SgrCase {
    const char* name;
    const char* sequence;
    // Background in the high four bits, foreground in the low four. Bold adds 08h and blink 80h;
    // reverse gives 70h, and so does underline on a colour adapter.
    uint8_t attribute;  // of the character printed after it
};

// Colour adapter, normal_attr 07h.
const SgrCase sgr_cases[] = {
    {"bold", "\x1b[1m", 0x0F},
    {"later_0_adds_plain_and_keeps_bold", "\x1b[1;0m", 0x0F},
    {"first_0_then_bold", "\x1b[0;1m", 0x0F},
    {"empty_then_bold", "\x1b[m\x1b[1m", 0x0F},
    {"a_first_parameter_starts_anew", "\x1b[1m\x1b[4m", 0x70},
    {"bold_and_underline_in_one", "\x1b[1;4m", 0x78},
    {"22_is_like_0", "\x1b[1m\x1b[22m", 0x07},
    {"2_removes_bold", "\x1b[1;2m", 0x07},
    {"blink", "\x1b[5m", 0x87},
    {"reverse", "\x1b[7m", 0x70},
    {"27_removes_reverse", "\x1b[7;27m", 0x07},
    {"24_removes_underline", "\x1b[4;24m", 0x07},
    {"25_removes_blink", "\x1b[1;5;25m", 0x0F},
    {"second_reverse_changes_nothing", "\x1b[7;7m", 0x70},
    {"unsupported_values_are_ignored", "\x1b[1m\x1b[3m\x1b[8;21;38;39;48;99m", 0x0F},
    {"foreground_yellow", "\x1b[33m", 0x0E},
    {"background_blue_foreground_white", "\x1b[44;37m", 0x1F},
    {"colours_then_bold", "\x1b[32;1m", 0x0A},
};

// The first parameter of a rendition starts from plain and the later ones add to it. ESC [ 1 ; 0 m
// sets bold, and the 0 in second place does not take it away: 0Fh. ESC [ 1 m followed by ESC [ 4 m
// drops the bold, because the 4 is the first of its own sequence: 70h, where ESC [ 1 ; 4 m gives
// 78h. Colours are the exception: as a first parameter they leave the rendition alone.
TEST_F(Parser, renditions_start_with_the_first_parameter_and_add_the_others) {
    for (const SgrCase& c : sgr_cases) {
        SCOPED_TRACE(c.name);
        program.video.foreground = 7;
        program.video.background = 0;
        // Makes the two fields count: background 0 and foreground 7 become the normal attribute
        // 07h, from which the expected values are worked out.
        apply_colours(program);
        // Ends the rendition of the case before and goes home, so that X is written to the cell
        // read below.
        host("\x1b[0m\x1b[H");
        host(c.sequence);
        host("X");
        // attr() takes the row from 1 but the column from 0; row 0 is the status line.
        EXPECT_EQ(attr(1, 0), c.attribute);
    }
}

// A background never takes bit 3, the adapter's blink bit: yellow and white
// behind text are brown and light grey, as a dialog box must not blink.
TEST_F(Parser, colour_parameters_map_onto_pc_colours) {
    struct Case {
        const char* digit;
        int foreground;
        int background;
    };
    // Red and blue change places between the two numberings: 1 (red) becomes 4 and 4 (blue)
    // becomes 1, likewise 3 and 6. As foregrounds, 3 and 7 also take the intensity bit: 6 + 8 = 14
    // and 7 + 8 = 15.
    const Case colours[] = {{"0", 0, 0}, {"1", 4, 4}, {"2", 2, 2}, {"3", 14, 6},
                            {"4", 1, 1}, {"5", 5, 5}, {"6", 3, 3}, {"7", 15, 7}};
    for (const Case& c : colours) {
        SCOPED_TRACE(c.digit);
        host(std::string("\x1b[3") + c.digit + "m");
        EXPECT_EQ(program.screen.normal_attr & 0x0F, c.foreground);
        host(std::string("\x1b[4") + c.digit + "m");
        // The shift keeps bit 7, so a background that had taken the blink bit would show here as 8
        // or more.
        EXPECT_EQ(program.screen.normal_attr >> 4, c.background);
        // The same colour behind a 0 in one sequence: the 0 brings back the user's colours first,
        // and the background that follows must still hold in the attribute used for printing.
        host(std::string("\x1b[0;4") + c.digit + "mX");
        EXPECT_EQ(program.screen.current_attr >> 4, c.background);
    }
}

TEST_F(Parser, host_backgrounds_never_blink_and_sgr_5_still_does) {
    struct Case {
        const char* name;
        const char* sequence;
        uint8_t attribute;
    };
    // Blink comes only from SGR 5: black on white is 70h, and with blink 80h added F0h. Bold adds
    // its 08h to the foreground alone, so 1 and then 47 turn 07h into 7Fh.
    const Case cases[] = {
        {"white_text_on_white", "\x1b[37;47m", 0x7F},
        {"black_on_yellow", "\x1b[30;43m", 0x60},
        {"dialog_box_with_bold", "\x1b[0;1;37;47m", 0x7F},
        {"white_background_one_by_one", "\x1b[1m\x1b[47m", 0x7F},
        {"blink_on_white", "\x1b[5;30;47m", 0xF0},
        {"blink_alone", "\x1b[5m", 0x87},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        program.video.foreground = 7;
        program.video.background = 0;
        apply_colours(program);
        host("\x1b[0m\x1b[H");
        host(c.sequence);
        host("B");
        EXPECT_EQ(attr(1, 0), c.attribute);
    }
}

// The user's colours (light grey on blue here) against the host's: a colour
// the host chooses paints its text and the blanks of later erases, and SGR 0
// (wherever it stands), 39, 49 and RIS bring the user's colours back. A
// colour keeps the rendition in force.
struct ColourCase {
    const char* name;
    const char* sequence;
    // Colours and rendition together: bold red on the user's blue is 14h + 08h = 1Ch.
    uint8_t text;   // the attribute of a character printed after it
    // The colours without the rendition, so bold, blink and reverse do not reach erased cells:
    // after 1 ; 31 a blank is 14h.
    uint8_t blank;  // the attribute of a blank erased after it
};

// In sgr_0_between_colours the 0 drops red and green but, not being first, keeps bold; 32 then
// gives 12h for blanks and 1Ah for text. In the last case 41 and 39 leave the user's foreground 7
// on red, 47h, which reverse turns to 74h for text. The intensity of yellow belongs to that colour
// and goes with it: 33 then 34 gives 11h, while a real bold stays and gives 19h.
const ColourCase colour_cases[] = {
    {"foreground_paints_text_and_blanks", "\x1b[31m", 0x14, 0x14},
    {"background_paints_text_and_blanks", "\x1b[42m", 0x27, 0x27},
    {"sgr_0_gives_the_users_colours_back", "\x1b[31;42m\x1b[0m", 0x17, 0x17},
    {"empty_sgr_gives_them_back", "\x1b[31;42m\x1b[m", 0x17, 0x17},
    {"sgr_0_in_a_later_place_too", "\x1b[31;42m\x1b[1;0m", 0x1F, 0x17},
    {"sgr_0_between_colours", "\x1b[1;31;42;0;32m", 0x1A, 0x12},
    {"39_gives_the_foreground_back", "\x1b[31;42m\x1b[39m", 0x27, 0x27},
    {"49_gives_the_background_back", "\x1b[31;42m\x1b[49m", 0x14, 0x14},
    {"22_keeps_the_colours", "\x1b[31m\x1b[1m\x1b[22m", 0x14, 0x14},
    {"reset_gives_the_users_colours_back", "\x1b[31;42m\x1b" "c", 0x17, 0x17},
    {"bold_then_colour_keeps_bold", "\x1b[0;1;31m", 0x1C, 0x14},
    {"ls_directory_bold_blue", "\x1b[01;34m", 0x19, 0x11},
    {"colour_then_bold", "\x1b[32;1m", 0x1A, 0x12},
    {"blink_then_colour_keeps_blink", "\x1b[5;36m", 0x93, 0x13},
    {"reverse_then_colour_keeps_reverse", "\x1b[7;31m", 0x41, 0x14},
    {"yellow_brings_its_intensity", "\x1b[33m", 0x1E, 0x1E},
    {"the_next_colour_does_not_keep_it", "\x1b[33m\x1b[34m", 0x11, 0x11},
    {"bold_after_colours_then_colour", "\x1b[33;1m\x1b[34m", 0x19, 0x11},
    {"bold_removed_after_a_colour", "\x1b[1;31m\x1b[2m", 0x14, 0x14},
    {"of_many_colours_the_last_of_each_counts", "\x1b[31;32;43;44m", 0x12, 0x12},
    {"colours_given_back_in_the_same_sequence", "\x1b[31;42;39;49m", 0x17, 0x17},
    {"colours_under_bold_in_force", "\x1b[1m\x1b[33;44;32m", 0x1A, 0x12},
    {"colours_under_reverse_in_force", "\x1b[7m\x1b[32;41;39m", 0x74, 0x47},
};

TEST_F(Parser, host_colours_hold_until_the_host_gives_the_users_back) {
    for (const ColourCase& c : colour_cases) {
        SCOPED_TRACE(c.name);
        program.video.foreground = 7;
        program.video.background = 1;
        // Background 1 and foreground 7 make 17h, the value expected wherever the host has given
        // both colours back.
        apply_colours(program);
        host("\x1b[0m\x1b[H");
        host(c.sequence);
        // X takes column 0, and the erase runs from the cursor after it, so the cell at column 1
        // is a blank made under the same colours.
        host("X\x1b[K");
        EXPECT_EQ(attr(1, 0), c.text);
        EXPECT_EQ(attr(1, 1), c.blank);
        // The user's own settings must come through untouched, whatever colours the host picks.
        EXPECT_EQ(program.video.foreground, 7);
        EXPECT_EQ(program.video.background, 1);
    }
}

TEST_F(Parser, a_status_line_in_colour_leaves_the_next_lines_in_the_users_colours) {
    program.video.foreground = 7;
    program.video.background = 0;
    apply_colours(program);
    // A service manager's line, then what `ls --color` writes.
    host("[\x1b[0;32m  OK  \x1b[0m] Started\r\n");
    host("\x1b[0m\x1b[01;34mdir\x1b[0m  \x1b[01;32mexe\x1b[0m\r\n");
    // The erase covers the whole of row 3, so its last column shows whether a host colour is still
    // in force.
    host("$ \x1b[2K");
    EXPECT_EQ(attr(1, 0), 0x07);
    // Column 3 is the O of OK, after the bracket and two blanks. Green without bold is 02h.
    EXPECT_EQ(attr(1, 3), 0x02);
    EXPECT_EQ(attr(1, 8), 0x07);
    // The 01 before the colour is bold: blue 1 + 8 = 09h, and green 2 + 8 = 0Ah for exe at column
    // 5.
    EXPECT_EQ(attr(2, 0), 0x09);
    EXPECT_EQ(attr(2, 5), 0x0A);
    EXPECT_EQ(attr(2, 3), 0x07);
    EXPECT_EQ(attr(3, 0), 0x07);
    EXPECT_EQ(attr(3, 79), 0x07);
    EXPECT_EQ(program.screen.highlight_attr, 0x70);
}

// Reversing exchanges the two halves of the attribute: red on black, 04h, becomes 40h, and the
// normal 07h becomes 70h.
TEST_F(Parser, host_colours_on_a_reversed_screen_are_reversed_too) {
    // The erase paints from column 1 on in the host's colour. Y then overwrites column 1 in the
    // user's colours, and column 2 keeps the coloured blank.
    host("\x1b[?5h\x1b[31mX\x1b[K\x1b[0mY");
    EXPECT_EQ(attr(1, 0), 0x40);
    EXPECT_EQ(attr(1, 1), 0x70);
    EXPECT_EQ(attr(1, 2), 0x40);
    // Turning the screen back changes the cells already written, each from its own attribute, so
    // the red ones return to 04h and not to the normal 07h.
    host("\x1b[?5l");
    EXPECT_EQ(attr(1, 0), 0x04);
    EXPECT_EQ(attr(1, 1), 0x07);
    EXPECT_EQ(attr(1, 2), 0x04);
    EXPECT_EQ(program.screen.normal_attr, 0x07);
}

TEST_F(Parser, cursor_position_report_counts_from_the_margin_in_origin_mode) {
    struct Case {
        const char* name;
        const char* input;
        const char* sent;
    };
    const Case cases[] = {
        {"origin_mode", "\x1b[5;20r\x1b[?6h\x1b[3;4H\x1b[6n", "\x1b[3;4R"},
        {"absolute_without_it", "\x1b[5;20r\x1b[?6l\x1b[7;4H\x1b[6n", "\x1b[7;4R"},
        {"pending_wrap_is_the_last_column", "\x1b[r\x1b[2;80HX\x1b[6n", "\x1b[2;80R"},
        // How hosts on a serial line learn the screen size.
        {"size_query_finds_the_last_cell", "\x1b[5;5H\x1b[999;999H\x1b[6n", "\x1b[24;80R"},
        {"size_query_in_origin_mode_finds_the_region", "\x1b[5;20r\x1b[?6h\x1b[999;999H\x1b[6n\x1b[?6l\x1b[r",
         "\x1b[16;80R"},
        {"wide_screen_beyond_the_physical_columns", "\x1b[?3h\x1b[24;120H\x1b[6n", "\x1b[24;120R"},
        {"size_query_on_the_wide_screen", "\x1b[999;999H\x1b[6n", "\x1b[24;132R"},
    };
    // There is no reset between these cases, so their order matters. The last one needs the wide
    // screen that the case before it switched on, and others first undo the margins or the origin
    // mode they were left with.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_sent();
        host(c.input);
        EXPECT_EQ(sent(), c.sent);
    }
}

// Has no SetUp(), so the test calls start() itself.
class MonoParser : public TerminalTest {
protected:
    MonoParser() : TerminalTest(Adapter::mono) {}
};

TEST_F(MonoParser, underline_is_underline_on_the_monochrome_adapter) {
    start();
    // Here underline is foreground 1 and does not borrow the reverse attribute: bold adds 08h for
    // 09h, and reverse 70h on top of both gives 79h.
    const SgrCase cases[] = {
        {"underline", "\x1b[4m", 0x01},
        {"bold_then_underline", "\x1b[1;4m", 0x09},
        {"reverse_bold_underline", "\x1b[7;1;4m", 0x79},
    };
    for (const SgrCase& c : cases) {
        SCOPED_TRACE(c.name);
        host("\x1b[0m\x1b[H");
        host(c.sequence);
        host("X");
        EXPECT_EQ(attr(1, 0), c.attribute);
    }
}

// --- modes ------------------------------------------------------------------------------

TEST_F(Parser, modes_are_set_and_reset_by_their_whole_number) {
    host("\x1b[4h");
    EXPECT_EQ(program.modes.insert_mode, 1);
    host("\x1b[4l\x1b[20h");
    EXPECT_EQ(program.modes.insert_mode, 0);
    EXPECT_EQ(program.modes.new_line_mode, 1);
    // The question mark holds for all the parameters of the sequence, so both modes change at
    // once. The reset below names them the other way round.
    host("\x1b[?6;7h");
    EXPECT_EQ(program.modes.origin_mode, 1);
    EXPECT_EQ(program.modes.auto_wrap, 1);
    host("\x1b[?7;6l");
    EXPECT_EQ(program.modes.origin_mode, 0);
    EXPECT_EQ(program.modes.auto_wrap, 0);
    host("\x1b[?1h");
    // The byte sent after ESC for a cursor key: O in application mode, [ otherwise.
    EXPECT_EQ(program.keyboard.cursor_key_introducer, 'O');
    host("\x1b[?1l");
    EXPECT_EQ(program.keyboard.cursor_key_introducer, '[');
    host("\x1b=");
    EXPECT_EQ(program.keyboard_settings.keypad_mode, 1);
    host("\x1b>");
    EXPECT_EQ(program.keyboard_settings.keypad_mode, 0);
    host("\x1b[?5h");
    EXPECT_EQ(program.modes.screen_reversed, 1);
    host("\x1b[?5l");
    EXPECT_EQ(program.modes.screen_reversed, 0);
}

// A modern host's private modes share their low eight bits with the modes
// listed: 1049 with 25, 259 with 3, 262 with 6, 263 with 7, 1284 with 4.
TEST_F(Parser, modes_outside_the_tables_do_nothing) {
    // Taken modulo 256 this would be mode 25, and the cursor would vanish.
    host("\x1b[?1049l");
    EXPECT_EQ(program.modes.cursor_visible, 1);
    // Also 257 with 1, 261 with 5 and, without the question mark, 276 with 20. The text is put
    // there first because a change of width taken from 259 would clear it.
    host("\x1b[5;5HAB\x1b[?259h\x1b[?259l\x1b[?262h\x1b[?263h\x1b[?257h\x1b[?261h\x1b[1284h\x1b[276h");
    EXPECT_EQ(row(5), "    AB");
    EXPECT_EQ(cursor(), Pos(7, 5));
    EXPECT_EQ(program.modes.logical_width, 80);
    EXPECT_EQ(program.modes.origin_mode, 0);
    EXPECT_EQ(program.modes.auto_wrap, 0);
    EXPECT_EQ(program.modes.insert_mode, 0);
    EXPECT_EQ(program.modes.new_line_mode, 0);
    EXPECT_EQ(program.modes.screen_reversed, 0);
    EXPECT_EQ(program.keyboard.cursor_key_introducer, '[');
    // The other direction: with the cursor already hidden, 1049 must not bring it back.
    host("\x1b[?25l\x1b[?1049h");
    EXPECT_EQ(program.modes.cursor_visible, 0);
}

TEST_F(Parser, cursor_visibility) {
    host("\x1b[3;4H\x1b[?25l");
    EXPECT_EQ(program.modes.cursor_visible, 0);
    // Physical rows run from 0 to 24, so row 25 is just below the screen and hides the cursor.
    EXPECT_EQ(hardware_cursor(), Pos(0, 25));
    host("\x1b[?25h");
    // The hardware column counts from 0, so column 4 is 3. The row stays 3 because the status line
    // occupies physical row 0.
    EXPECT_EQ(hardware_cursor(), Pos(3, 3));
}

// The host's bells sound one a second at most: a flood of them holds the
// main flow up for 125 ms a second, not 125 ms a bell.
TEST_F(Parser, the_hosts_bells_sound_once_a_second_at_most) {
    host("\a");
    // Must stop the test on failure, as the next lines read the first tone.
    ASSERT_EQ(machine.tones().size(), 1u);
    EXPECT_EQ(machine.tones()[0].hertz, 880u);
    EXPECT_EQ(machine.tones()[0].ms, 125u);
    host(std::string(200, '\a'));
    EXPECT_EQ(machine.tones().size(), 1u);
    // Once the quiet time has passed, one of the two bells that follow sounds and the other is
    // held back again.
    machine.advance_ms(host_bell_quiet_ms);
    host("\a\a");
    EXPECT_EQ(machine.tones().size(), 2u);
    // A bell of palven's own (a transfer's end) is not held back.
    sound_bell(program);
    EXPECT_EQ(machine.tones().size(), 3u);
}

// --- the reset ----------------------------------------------------------------------------

TEST_F(Parser, reset_without_a_setup_brings_the_defaults_and_the_start_state) {
    // Moves everything the reset is answerable for away from its default: modes, width, margins,
    // both character sets with the shift to the second, rendition and tab stops. The last two
    // sequences change the keyboard, which has to keep them.
    host("\x1b[4h\x1b[20h\x1b[?7h\x1b[?3h\x1b[5;20r\x1b[?6h\x1b(0\x1b)0\x0e\x1b[1m\x1b[3g\x1b[?1h\x1b=");
    // ESC 7 saves this position, so that the restore further down can tell whether the reset
    // replaced the saved cursor too.
    host("\x1b[10;10HXYZ\x1b" "7");
    host("\x1b" "c");
    EXPECT_EQ(program.modes.insert_mode, 0);
    EXPECT_EQ(program.modes.new_line_mode, 0);
    EXPECT_EQ(program.modes.auto_wrap, 0);
    EXPECT_EQ(program.modes.logical_width, 80);
    EXPECT_EQ(program.modes.origin_mode, 0);
    EXPECT_EQ(margins(), Pos(1, 24));
    EXPECT_EQ(cursor(), Pos(1, 1));
    EXPECT_EQ(row(10), "");
    // All tab stops were cleared above. Reaching column 9 shows that the stops at every eighth
    // column are back.
    host("\t");
    EXPECT_EQ(cursor(), Pos(9, 1));
    // In the line-drawing set q is a horizontal line, so a plain q on the screen proves that the
    // character sets and the shift were reset.
    host("\x1b[Hq");
    EXPECT_EQ(cell(1, 0), 'q');
    EXPECT_EQ(attr(1, 0), 0x07);
    // Moves away first, so that only a restored home position can satisfy the check.
    host("\x1b[5;5H\x1b" "8");
    EXPECT_EQ(cursor(), Pos(1, 1));
    // The cursor-key introducer and the keypad mode are not the reset's.
    EXPECT_EQ(program.keyboard.cursor_key_introducer, 'O');
    EXPECT_EQ(program.keyboard_settings.keypad_mode, 1);
}

TEST_F(Parser, reset_with_a_reversed_screen_and_a_stored_normal_one_gives_a_normal_screen) {
    host("A\x1b[?5h");
    ASSERT_EQ(attr(0, 0), 0x07);  // the status line turned from 70h
    // The reset has to turn the cells back as well as the flag, including the status line, which
    // the clearing of rows 1 to 24 would not repair. The B shows that new text is normal too.
    host("\x1b" "cB");
    EXPECT_EQ(program.modes.screen_reversed, 0);
    EXPECT_EQ(attr(0, 0), 0x70);
    EXPECT_EQ(attr(1, 0), 0x07);
    // Reversing once more shows that flag and cells still agree: a disagreement would leave one of
    // the rows the wrong way round.
    host("\x1b[?5h");
    EXPECT_EQ(program.modes.screen_reversed, 1);
    EXPECT_EQ(attr(0, 0), 0x07);
    EXPECT_EQ(attr(1, 0), 0x70);
}

// Leaves the start to each test, which first has to write its PALVEN.SET.
class ParserWithSetup : public TerminalTest {};

TEST_F(ParserWithSetup, reset_takes_the_stored_modes_again_and_ends_with_origin_mode_off) {
    start_with(SetupFile().auto_wrap(1).origin_mode(1).insert_mode(1).screen_reversed(1));
    EXPECT_EQ(program.modes.auto_wrap, 1);
    // Stored as 1, yet off once the program has started, and the same is expected after the reset.
    EXPECT_EQ(program.modes.origin_mode, 0);
    EXPECT_EQ(program.modes.screen_reversed, 1);
    // Moves three of the stored modes to the opposite value, so the reset must fetch them again
    // and cannot pass by leaving things alone.
    host("\x1b[?7l\x1b[4l\x1b[?5l\x1b[5;5H");
    host("\x1b" "c");
    EXPECT_EQ(program.modes.auto_wrap, 1);
    EXPECT_EQ(program.modes.insert_mode, 1);
    EXPECT_EQ(program.modes.origin_mode, 0);
    EXPECT_EQ(program.modes.screen_reversed, 1);
    // A cell no test byte was written to: the cleared screen itself must be in the reversed
    // attribute.
    EXPECT_EQ(attr(1, 5), 0x70);
    EXPECT_EQ(cursor(), Pos(1, 1));
}

TEST_F(ParserWithSetup, reset_reopens_the_log_when_the_stored_modes_say_so) {
    start_with(SetupFile().logging(1));
    ASSERT_EQ(program.log.open, 1);
    program.modes.logging = 0;  // the File menu switches logging off
    // Both steps are needed to imitate the menu: the flag alone would leave the file open.
    close_log(program);
    host("not logged");
    host("\x1b" "c");
    EXPECT_EQ(program.log.open, 1);
    EXPECT_EQ(program.modes.logging, 1);
    host("logged");
    // Closed before the file is read back.
    close_log(program);
    // The log takes each byte after the parser: the "c" that reopened it is
    // the first byte in it.
    EXPECT_EQ(dir.read("PALVEN.LOG"), "clogged");
}

TEST_F(ParserWithSetup, every_byte_is_logged_unchanged_after_the_parser_took_it) {
    start_with(SetupFile().logging(1));
    using namespace std::string_literals;
    // The s suffix keeps the length, so the NUL byte and all that follows it belong to the stream.
    // A plain literal would end at the NUL. The stream mixes text, line ends, sequences, high
    // bytes and a reset, none of which may be changed or left out in the log.
    const std::string stream = "A\r\n\x1b[1;31mB\x1b[c\x80\xff\x00\x1b" "c\x1b[?25l"s;
    host(stream);
    close_log(program);
    // ESC c reopened nothing (the log was open) and logged its bytes too.
    EXPECT_EQ(dir.read("PALVEN.LOG"), stream);
    // The ESC [ c in the stream is still answered, once, while logging is on.
    EXPECT_EQ(sent(), DA);
}

}  // namespace
}  // namespace palven::testing
