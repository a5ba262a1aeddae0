// Keys typed in terminal mode and the bytes the host receives for them.

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "support/fixture.h"

namespace palven::testing {
namespace {

// Picks the value KeySends stores in keyboard.enhanced_keyboard: 1 for enhanced, 0 for key83. It
// decides what the keypad's operator keys send: key 4A2Dh gives "-" on the enhanced keyboard and
// "," on the 83-key one.
enum class Board { enhanced, key83 };

// One row of the key table. The defaults are the state the program starts in, so a row names just
// what departs from it. Designated initializers have to follow the order of the fields, so a new
// field's place here fixes its place in the rows.
struct KeyCase {
    const char* name;
    // Scan code in the high byte, character in the low one: 1E61h is scan code 1Eh with "a". The
    // low byte tells keypad 7 (4737h) from Home (4700h), which share scan code 47h.
    uint16_t key;
    // Both Enter keys report 1C0Dh, so this flag is all that tells them apart.
    bool grey = false;              // the keypad Enter key of an enhanced keyboard
    const char* emulation = "VT220";
    uint8_t keypad_mode = 0;        // 0 numeric, 1 application
    Board board = Board::enhanced;
    int cursor_key_mode = 0;        // DEC mode 1 as the host set it
    uint8_t backspace_mode = 0;     // 0 DELETE, 1 BACKSPACE
    // The exact bytes expected, empty for a key that sends nothing. Built from a literal, it ends
    // at the first NUL, so a row written this way cannot expect a 00h byte.
    std::string sent;
};

// Test lists and failures show the key and what it should send, not the
// bytes of the record: "key 4800h sends ESC [ A".
void PrintTo(const KeyCase& c, std::ostream* os) {
    // Room for the longer of the two formats used below: "4800h" takes five characters and the
    // NUL, " 1Bh" four and the NUL.
    char code[8];
    std::snprintf(code, sizeof code, "%04Xh", c.key);
    *os << "key " << code << " sends";
    // Says so in words, since the loop below prints nothing for an empty string.
    if (c.sent.empty()) *os << " nothing";
    for (const char ch : c.sent) {
        // Where char is signed, 82h would be negative, fail the range tests and print as FFFFFF82h
        // cut to the buffer. Going through unsigned char keeps it 82h.
        const auto byte = static_cast<unsigned char>(ch);
        // Three ways to show a byte: ESC by name, a visible ASCII character as itself, the rest in
        // hex. Space (20h) and DEL (7Fh) lie just outside the visible range and show as 20h and
        // 7Fh.
        if (byte == 0x1B) {
            *os << " ESC";
        } else if (byte > 0x20 && byte < 0x7F) {
            *os << ' ' << ch;
        } else {
            // The buffer can be used again because the key's code has already gone to the stream.
            std::snprintf(code, sizeof code, " %02Xh", byte);
            *os << code;
        }
    }
}

// Runs a started program on the simulated machine and drives its keyboard code directly, without
// the main loop. A test sets modes in program, types keys, and compares what reached the host or
// what the machine recorded: line events, tones and time.
class KeyboardTest : public ProgramTest {
protected:
    // Clearing comes after the start, so that bytes sent while starting up cannot count as the
    // answer to a key.
    void SetUp() override {
        start();
        clear_sent();
    }
    // A key typed and taken by the main loop's keyboard step.
    void type(uint16_t key, bool grey = false) {
        // The key has to be in the buffer before read_key looks for it. read_key hands on just the
        // 16-bit code, so the grey flag must reach translate_key by way of program.
        machine.key(key, grey);
        translate_key(program, read_key(program));
    }
    // Writes the name as a field of at most five bytes, not as a C string: "VT220" fills all five
    // and strncpy adds no NUL, while "VT52" leaves the fifth byte zero. Zeroing the whole field
    // first also covers whatever lies behind the fifth byte.
    void set_emulation(const char* name) {
        std::memset(program.modes.emulation, 0, sizeof program.modes.emulation);
        std::strncpy(program.modes.emulation, name, 5);
    }
};

// Each row of key_cases runs as a test of its own with a newly started program, so a mode set for
// one row cannot leak into the next.
class KeySends : public KeyboardTest, public ::testing::WithParamInterface<KeyCase> {};

// Puts the program in the row's modes by writing its state, types the one key and compares the
// complete output, so a surplus byte fails as surely as a missing one.
TEST_P(KeySends, bytes_for_key_in_modes) {
    const KeyCase& c = GetParam();
    set_emulation(c.emulation);
    // Written after SetUp has started the program; set earlier, these values would be replaced by
    // those of the start.
    program.keyboard_settings.keypad_mode = c.keypad_mode;
    program.keyboard_settings.backspace_mode = c.backspace_mode;
    // The test machine reports an enhanced keyboard; the 83-key keyboard is
    // what start-up would have found on an older PC.
    program.keyboard.enhanced_keyboard = c.board == Board::enhanced ? 1 : 0;
    // Goes through the setter because the mode is kept as the character that follows ESC: 1
    // becomes "O" and 0 becomes "[".
    set_cursor_key_mode(program, c.cursor_key_mode);
    type(c.key, c.grey);
    EXPECT_EQ(sent(), c.sent);
    // A break puts no byte in sent(), so a key that wrongly caused one would still pass as sending
    // nothing. The line events show it.
    for (const SimLineEvent& e : machine.line_events()) EXPECT_NE(e.kind, SimLineEvent::Kind::break_on);
}

// Where a character that is also a hex digit follows \x1b, the literal is split, as in "\x1b" "a":
// joined, the escape would take in the "a" as a further digit. "\x1b[A" needs no split, since "["
// ends the escape.
const KeyCase key_cases[] = {
    // Defaults: DELETE, numeric keypad, introducer "[", VT220.
    {.name = "backspace_sends_delete_by_default", .key = 0x0E08, .sent = "\x7f"},
    {.name = "up_sends_csi_a_by_default", .key = 0x4800, .sent = "\x1b[A"},
    {.name = "down", .key = 0x5000, .sent = "\x1b[B"},
    {.name = "right", .key = 0x4D00, .sent = "\x1b[C"},
    {.name = "left", .key = 0x4B00, .sent = "\x1b[D"},
    {.name = "keypad_7_sends_digit_by_default", .key = 0x4737, .sent = "7"},
    {.name = "backspace_mode_sends_08", .key = 0x0E08, .backspace_mode = 1, .sent = "\x08"},
    // Ctrl-H and the like are characters, not the Backspace key.
    {.name = "ctrl_h_sends_08_in_delete_mode", .key = 0x2308, .sent = "\x08"},
    {.name = "ctrl_h_sends_08_in_backspace_mode", .key = 0x2308, .backspace_mode = 1, .sent = "\x08"},
    {.name = "ctrl_backspace_sends_its_7f", .key = 0x0E7F, .backspace_mode = 1, .sent = "\x7f"},

    // Plain characters.
    {.name = "letter", .key = 0x1E61, .sent = "a"},
    {.name = "ctrl_a", .key = 0x1E01, .sent = "\x01"},
    {.name = "esc", .key = 0x011B, .sent = "\x1b"},
    {.name = "tab", .key = 0x0F09, .sent = "\t"},
    {.name = "shift_tab_is_back_tab", .key = 0x0F00, .sent = "\x1b[Z"},
    {.name = "shift_tab_is_back_tab_in_vt100", .key = 0x0F00, .emulation = "VT100", .sent = "\x1b[Z"},
    {.name = "main_enter", .key = 0x1C0D, .sent = "\r"},
    {.name = "high_character_unchanged", .key = 0x0082, .sent = "\x82"},
    // Alt with a character key is a Meta key: ESC and the character, what
    // the user's terminal sent for it (and what an ESC typed just before the
    // key looks like).
    {.name = "alt_letter_sends_esc_and_the_letter", .key = 0x1E00, .sent = "\x1b" "a"},
    {.name = "alt_b_and_alt_f_for_word_moves", .key = 0x3000, .sent = "\x1b" "b"},
    {.name = "alt_colon_key", .key = 0x2700, .sent = "\x1b;"},
    {.name = "alt_digit", .key = 0x7800, .sent = "\x1b" "1"},
    {.name = "alt_equals", .key = 0x8300, .sent = "\x1b="},
    {.name = "alt_backslash", .key = 0x2B00, .sent = "\x1b\\"},
    {.name = "alt_enter", .key = 0x1C00, .sent = "\x1b\r"},
    {.name = "alt_backspace_follows_the_backspace_mode", .key = 0x0E00, .sent = "\x1b\x7f"},
    {.name = "alt_backspace_in_backspace_mode", .key = 0x0E00, .backspace_mode = 1, .sent = "\x1b\x08"},
    {.name = "alt_up_sends_nothing", .key = 0x9800, .sent = ""},
    {.name = "alt_keypad_minus_sends_nothing", .key = 0x4A00, .sent = ""},
    {.name = "alt_f5_sends_nothing", .key = 0x6C00, .sent = ""},
    {.name = "ctrl_f1_sends_nothing", .key = 0x5E00, .sent = ""},
    // Ctrl-Break is read as a key like any other, and has no character.
    {.name = "ctrl_break_sends_nothing", .key = 0x0000, .sent = ""},
    {.name = "f5_sends_nothing_in_vt220", .key = 0x3F00, .sent = ""},
    {.name = "f5_sends_nothing_in_vt100", .key = 0x3F00, .emulation = "VT100", .sent = ""},

    // VT220 function and editing keys: F1-F4 always SS3, the rest always
    // CSI; only the four cursor keys follow the cursor-key mode.
    {.name = "vt220_f1", .key = 0x3B00, .sent = "\x1bOP"},
    {.name = "vt220_f4", .key = 0x3E00, .sent = "\x1bOS"},
    {.name = "vt220_f6", .key = 0x4000, .sent = "\x1b[17~"},
    {.name = "vt220_f10", .key = 0x4400, .sent = "\x1b[21~"},
    {.name = "vt220_shift_f1_is_f11", .key = 0x5400, .sent = "\x1b[23~"},
    {.name = "vt220_pc_f11_is_f11", .key = 0x8500, .sent = "\x1b[23~"},
    {.name = "vt220_pc_f12_is_f12", .key = 0x8600, .sent = "\x1b[24~"},
    {.name = "cursor_mode_pc_f12_stays_csi", .key = 0x8600, .cursor_key_mode = 1, .sent = "\x1b[24~"},
    {.name = "vt220_shift_f5_is_help", .key = 0x5800, .sent = "\x1b[28~"},
    {.name = "vt220_shift_f6_is_do", .key = 0x5900, .sent = "\x1b[29~"},
    {.name = "vt220_shift_f7_skips_30", .key = 0x5A00, .sent = "\x1b[31~"},
    {.name = "vt220_shift_f10_is_f20", .key = 0x5D00, .sent = "\x1b[34~"},
    {.name = "vt220_home_is_find", .key = 0x4700, .sent = "\x1b[1~"},
    {.name = "vt220_insert", .key = 0x5200, .sent = "\x1b[2~"},
    {.name = "vt220_delete_is_remove", .key = 0x5300, .sent = "\x1b[3~"},
    {.name = "vt220_end_is_select", .key = 0x4F00, .sent = "\x1b[4~"},
    {.name = "vt220_pgup", .key = 0x4900, .sent = "\x1b[5~"},
    {.name = "vt220_pgdn", .key = 0x5100, .sent = "\x1b[6~"},

    // Cursor-key mode set by the host.
    {.name = "cursor_mode_up", .key = 0x4800, .cursor_key_mode = 1, .sent = "\x1bOA"},
    {.name = "cursor_mode_left", .key = 0x4B00, .cursor_key_mode = 1, .sent = "\x1bOD"},
    {.name = "cursor_mode_pgdn_stays_csi", .key = 0x5100, .cursor_key_mode = 1, .sent = "\x1b[6~"},
    {.name = "cursor_mode_delete_stays_csi", .key = 0x5300, .cursor_key_mode = 1, .sent = "\x1b[3~"},
    {.name = "cursor_mode_end_stays_csi", .key = 0x4F00, .cursor_key_mode = 1, .sent = "\x1b[4~"},
    {.name = "cursor_mode_home_stays_csi", .key = 0x4700, .cursor_key_mode = 1, .sent = "\x1b[1~"},
    {.name = "cursor_mode_f6_stays_csi", .key = 0x4000, .cursor_key_mode = 1, .sent = "\x1b[17~"},
    {.name = "cursor_mode_shift_f10_stays_csi", .key = 0x5D00, .cursor_key_mode = 1, .sent = "\x1b[34~"},
    {.name = "cursor_mode_f1_unchanged", .key = 0x3B00, .cursor_key_mode = 1, .sent = "\x1bOP"},
    {.name = "cursor_mode_vt100_up", .key = 0x4800, .emulation = "VT100", .cursor_key_mode = 1, .sent = "\x1bOA"},

    // VT100: PF keys only; the VT220 keys fall through to their character (none).
    {.name = "vt100_f1", .key = 0x3B00, .emulation = "VT100", .sent = "\x1bP"},
    {.name = "vt100_f2", .key = 0x3C00, .emulation = "VT100", .sent = "\x1bQ"},
    {.name = "vt100_f3", .key = 0x3D00, .emulation = "VT100", .sent = "\x1bR"},
    {.name = "vt100_f4", .key = 0x3E00, .emulation = "VT100", .sent = "\x1bS"},
    {.name = "vt100_f6_sends_nothing", .key = 0x4000, .emulation = "VT100", .sent = ""},
    {.name = "vt100_shift_f1_sends_nothing", .key = 0x5400, .emulation = "VT100", .sent = ""},
    {.name = "vt100_pc_f11_sends_nothing", .key = 0x8500, .emulation = "VT100", .sent = ""},
    {.name = "vt100_home_sends_nothing", .key = 0x4700, .emulation = "VT100", .sent = ""},
    {.name = "vt100_pgdn_sends_nothing", .key = 0x5100, .emulation = "VT100", .sent = ""},
    {.name = "vt100_up", .key = 0x4800, .emulation = "VT100", .sent = "\x1b[A"},
    {.name = "vt100_backspace", .key = 0x0E08, .emulation = "VT100", .sent = "\x7f"},
    {.name = "vt100_keypad_minus_83", .key = 0x4A2D, .emulation = "VT100", .board = Board::key83, .sent = ","},
    {.name = "vt100_application_keypad_7", .key = 0x4737, .emulation = "VT100", .keypad_mode = 1, .sent = "\x1bOw"},

    // A name that is neither selects no function-key table.
    {.name = "other_emulation_f1_sends_nothing", .key = 0x3B00, .emulation = "VT52", .sent = ""},
    {.name = "other_emulation_pgdn_sends_nothing", .key = 0x5100, .emulation = "VT52", .sent = ""},
    {.name = "lower_case_name_is_other", .key = 0x3B00, .emulation = "vt220", .sent = ""},
    {.name = "other_emulation_up", .key = 0x4800, .emulation = "VT52", .sent = "\x1b[A"},
    {.name = "other_emulation_keypad_plus", .key = 0x4E2B, .emulation = "VT52", .sent = ","},

    // Enhanced keyboard, numeric keypad: "-" is minus, "+" comma, "*" itself.
    {.name = "enhanced_numeric_star", .key = 0x372A, .sent = "*"},
    {.name = "enhanced_numeric_minus", .key = 0x4A2D, .sent = "-"},
    {.name = "enhanced_numeric_plus_is_comma", .key = 0x4E2B, .sent = ","},
    {.name = "enhanced_numeric_dot", .key = 0x532E, .sent = "."},
    {.name = "enhanced_numeric_0", .key = 0x5230, .sent = "0"},
    {.name = "enhanced_numeric_grey_enter", .key = 0x1C0D, .grey = true, .sent = "\r"},

    // 83-key keyboard, numeric keypad: "*" is minus, "-" comma, "+" Enter.
    {.name = "key83_numeric_star_is_minus", .key = 0x372A, .board = Board::key83, .sent = "-"},
    {.name = "key83_numeric_minus_is_comma", .key = 0x4A2D, .board = Board::key83, .sent = ","},
    {.name = "key83_numeric_plus_is_enter", .key = 0x4E2B, .board = Board::key83, .sent = "\r"},
    {.name = "key83_numeric_9", .key = 0x4939, .board = Board::key83, .sent = "9"},

    // Enhanced keyboard, application keypad.
    {.name = "enhanced_app_star_is_plain", .key = 0x372A, .keypad_mode = 1, .sent = "*"},
    {.name = "enhanced_app_minus", .key = 0x4A2D, .keypad_mode = 1, .sent = "\x1bOm"},
    {.name = "enhanced_app_plus_is_comma", .key = 0x4E2B, .keypad_mode = 1, .sent = "\x1bOl"},
    {.name = "enhanced_app_grey_enter", .key = 0x1C0D, .grey = true, .keypad_mode = 1, .sent = "\x1bOM"},
    {.name = "enhanced_app_main_enter", .key = 0x1C0D, .keypad_mode = 1, .sent = "\r"},
    {.name = "enhanced_app_0", .key = 0x5230, .keypad_mode = 1, .sent = "\x1bOp"},
    {.name = "enhanced_app_1", .key = 0x4F31, .keypad_mode = 1, .sent = "\x1bOq"},
    {.name = "enhanced_app_5", .key = 0x4C35, .keypad_mode = 1, .sent = "\x1bOu"},
    {.name = "enhanced_app_9", .key = 0x4939, .keypad_mode = 1, .sent = "\x1bOy"},
    {.name = "enhanced_app_dot", .key = 0x532E, .keypad_mode = 1, .sent = "\x1bOn"},
    // The cursor keys and the main keys do not follow the keypad mode.
    {.name = "app_keypad_leaves_up_alone", .key = 0x4800, .keypad_mode = 1, .sent = "\x1b[A"},
    {.name = "app_keypad_leaves_digit_alone", .key = 0x0837, .keypad_mode = 1, .sent = "7"},

    // 83-key keyboard, application keypad.
    {.name = "key83_app_star_is_minus", .key = 0x372A, .keypad_mode = 1, .board = Board::key83, .sent = "\x1bOm"},
    {.name = "key83_app_minus_is_comma", .key = 0x4A2D, .keypad_mode = 1, .board = Board::key83, .sent = "\x1bOl"},
    {.name = "key83_app_plus_is_enter", .key = 0x4E2B, .keypad_mode = 1, .board = Board::key83, .sent = "\x1bOM"},
    {.name = "key83_app_enter", .key = 0x1C0D, .keypad_mode = 1, .board = Board::key83, .sent = "\r"},
    // The grey Enter test does not look at the keyboard flag.
    {.name = "key83_app_grey_enter", .key = 0x1C0D, .grey = true, .keypad_mode = 1, .board = Board::key83, .sent = "\x1bOM"},
};

// The row's name becomes the test's name, so it must be unique in the table and made of letters,
// digits and underscores; GoogleTest refuses others.
INSTANTIATE_TEST_SUITE_P(Keys, KeySends, ::testing::ValuesIn(key_cases),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// The grey mark must belong to a single key. If it stayed set after a keypad Enter, the main Enter
// typed next would send ESC O M instead of CR.
TEST_F(KeyboardTest, grey_enter_is_told_from_main_enter_key_by_key) {
    // In numeric mode both Enter keys send CR and the test could not tell them apart.
    program.keyboard_settings.keypad_mode = 1;
    type(0x1C0D, true);
    type(0x1C0D);
    type(0x1C0D, true);
    type(0x4737);
    type(0x1C0D);
    EXPECT_EQ(sent(), "\x1bOM\r\x1bOM\x1bOw\r");
}

// Here the modes change through sequences from the host, where KeySends sets them directly. Output
// is cleared between the parts, so each comparison covers just the keys typed since.
TEST_F(KeyboardTest, host_switches_cursor_key_and_keypad_modes) {
    host("\x1b[?1h");  // DECCKM set
    type(0x4800);
    type(0x5100);
    type(0x3B00);
    // Up alone takes the "O" of the cursor-key mode; PgDn keeps its CSI form, and F1 sends ESC O P
    // in either mode.
    EXPECT_EQ(sent(), "\x1bOA\x1b[6~\x1bOP");
    clear_sent();
    host("\x1b[?1l");
    type(0x4800);
    EXPECT_EQ(sent(), "\x1b[A");
    clear_sent();
    host("\x1b=");  // DECKPAM
    type(0x4737);
    // Checked at this point because the next host sequence switches the keypad back to numeric.
    EXPECT_EQ(program.keyboard_settings.keypad_mode, 1);
    host("\x1b>");  // DECKPNM
    type(0x4737);
    // Nothing was cleared between the two presses of keypad 7, so both forms stand here: ESC O w
    // from application mode, then the plain digit.
    EXPECT_EQ(sent(), "\x1bOw7");
}

TEST_F(KeyboardTest, terminal_reset_keeps_the_cursor_key_mode) {
    // The literal is split because "c" is a hex digit and would otherwise join the escape before
    // it.
    host("\x1b[?1h\x1b" "c");  // DECCKM set, then RIS
    // Had the reset put the introducer back to "[", Up would send ESC [ A here.
    type(0x4800);
    EXPECT_EQ(sent(), "\x1bOA");
}

// Remembers how long the machine's event record was before the key, then picks the break events
// out of what was added. The key must add one start and one end, in that order.
TEST_F(KeyboardTest, ctrl_end_holds_a_break_for_200_ms_and_sends_no_byte) {
    const uint64_t before = machine.now_ms();
    // Makes sure that starting the program caused no break of its own.
    for (const SimLineEvent& e : machine.line_events())
        ASSERT_NE(e.kind, SimLineEvent::Kind::break_on) << "a break before the key";
    const size_t events_before = machine.line_events().size();
    type(0x7500);
    EXPECT_EQ(sent(), "");
    std::vector<SimLineEvent> breaks;
    for (size_t i = events_before; i < machine.line_events().size(); ++i) {
        const SimLineEvent& e = machine.line_events()[i];
        // Other kinds of line event may be recorded too; they are passed over so that the count
        // below is of breaks alone.
        if (e.kind == SimLineEvent::Kind::break_on || e.kind == SimLineEvent::Kind::break_off) breaks.push_back(e);
    }
    // Stops the test here if the count is wrong, since the lines below index both entries.
    ASSERT_EQ(breaks.size(), 2u);
    EXPECT_EQ(breaks[0].kind, SimLineEvent::Kind::break_on);
    EXPECT_EQ(breaks[1].kind, SimLineEvent::Kind::break_off);
    EXPECT_GE(breaks[0].at_ms, before);
    // Times come from the simulated machine, so the length can be compared exactly instead of
    // within a tolerance.
    EXPECT_EQ(breaks[1].at_ms - breaks[0].at_ms, 200u);
}

// Tries the six pairs of three emulation names and two keypad modes on one running program. VT52
// stands for a name that selects no function-key table.
TEST_F(KeyboardTest, ctrl_end_is_a_break_in_every_emulation_and_keypad_mode) {
    for (const char* emulation : {"VT220", "VT100", "VT52"}) {
        for (uint8_t keypad : {0, 1}) {
            SCOPED_TRACE(std::string(emulation) + " keypad " + std::to_string(keypad));
            set_emulation(emulation);
            program.keyboard_settings.keypad_mode = keypad;
            // Taken anew in each pass: the record keeps growing, and a mark from before the loop
            // would find the first pass's break again.
            const size_t events_before = machine.line_events().size();
            type(0x7500);
            EXPECT_EQ(sent(), "");
            // Guards the index below, which would run past the end if the key had added no event.
            ASSERT_GT(machine.line_events().size(), events_before);
            // The first event after the key has to be the start of the break, with no other line
            // event ahead of it.
            EXPECT_EQ(machine.line_events()[events_before].kind, SimLineEvent::Kind::break_on);
        }
    }
}

// The click belongs to read_key, whatever the key would go on to send. The list mixes a letter,
// F1, Alt-A, Ctrl-End and Alt-F1, and none of them is passed to translate_key.
TEST_F(KeyboardTest, every_key_read_clicks_once_when_key_click_is_on) {
    program.keyboard_settings.key_click = 1;
    for (uint16_t key : {0x1E61, 0x3B00, 0x1E00, 0x7500, 0x6800}) {
        SCOPED_TRACE(key);
        const size_t before = machine.tones().size();
        machine.key(key);
        // The code comes back unchanged, Alt-F1 included: reading it does not act on it.
        EXPECT_EQ(read_key(program), key);
        // Counts from before this key, since tones add up over the loop, and stops before back()
        // could be called on an empty list.
        ASSERT_EQ(machine.tones().size(), before + 1);
        EXPECT_EQ(machine.tones().back().hertz, 250u);
        EXPECT_EQ(machine.tones().back().ms, 5u);
    }
}

// Relies on the start leaving key click at 0, as no setup file is present. One read is made for
// each of the three queued keys.
TEST_F(KeyboardTest, no_click_when_key_click_is_off) {
    machine.keys({0x1E61, 0x3B00, 0x1C0D});
    for (int i = 0; i < 3; ++i) read_key(program);
    EXPECT_TRUE(machine.tones().empty());
}

// Does the two halves of type() separately, to look at the machine between them: after read_key
// the tone is there and the host has nothing yet.
TEST_F(KeyboardTest, the_click_comes_before_the_key_is_sent) {
    program.keyboard_settings.key_click = 1;
    machine.key(0x1E61);
    const uint16_t key = read_key(program);
    ASSERT_EQ(machine.tones().size(), 1u);
    EXPECT_EQ(sent(), "");
    translate_key(program, key);
    EXPECT_EQ(sent(), "a");
}

TEST_F(KeyboardTest, main_loop_clicks_for_every_key_including_the_function_keys) {
    program.keyboard_settings.key_click = 1;
    type_by_hand({0x1E61, 0x4800});
    run_main_loop();  // ends with Alt-F10, read and clicked like any key
    machine.on_idle = nullptr;
    EXPECT_EQ(sent(), "a\x1b[A");
    // One each for "a", Up and the Alt-F10 that ends the loop.
    EXPECT_EQ(machine.tones().size(), 3u);
}

// A paste comes faster than any hand types: it clicks once, with its last
// key (each click holds the keys for its 5 ms: 2000 of them took 10 s).
TEST_F(KeyboardTest, a_paste_clicks_once_and_is_not_held_back_by_clicks) {
    program.keyboard_settings.key_click = 1;
    const std::string text(2000, 'p');
    std::vector<QueuedKey> keys;
    // Gives 1970h, a "p" with a scan code like a typed one, so the single click cannot depend on
    // pasted keys lacking scan codes.
    for (const char c : text) keys.push_back({static_cast<uint16_t>(0x1900 | c), false, 0});
    // Puts the 2000 keys in the buffer in one call, so more keys are waiting as each but the last
    // is read.
    machine.push_keys(keys.data(), keys.size());
    while (machine.keys_waiting() != 0) translate_key(program, read_key(program));
    EXPECT_EQ(sent(), text);
    EXPECT_EQ(machine.tones().size(), 1u);
}

TEST_F(KeyboardTest, start_without_setup_file_clears_the_keyboard_settings) {
    // Starts from ones, so that a setting left uncleared shows up as 1.
    program.keyboard_settings = {1, 1, 1};
    program.setup.setup_loaded = 0;
    // The argument is worked out first: apply_keyboard_block runs before start_keyboard, and its
    // result tells start_keyboard whether a setup file supplied the settings.
    start_keyboard(program, apply_keyboard_block(program) != 0);
    EXPECT_EQ(program.keyboard_settings.key_click, 0);
    EXPECT_EQ(program.keyboard_settings.backspace_mode, 0);
    EXPECT_EQ(program.keyboard_settings.keypad_mode, 0);
    EXPECT_EQ(program.keyboard.enhanced_keyboard, 1);  // the test machine's keyboard is a 101-key one
}

// Places the three settings in the loaded image, one byte each from offset 256, and marks the
// image as loaded. The backspace byte differs from its two neighbours, so reading it one place off
// would be noticed.
TEST_F(KeyboardTest, start_takes_the_keyboard_block_of_the_setup_file) {
    program.setup.image[256] = 1;  // key click
    program.setup.image[257] = 0;  // backspace mode
    program.setup.image[258] = 1;  // keypad mode
    program.setup.setup_loaded = 1;
    start_keyboard(program, apply_keyboard_block(program) != 0);
    EXPECT_EQ(program.keyboard_settings.key_click, 1);
    EXPECT_EQ(program.keyboard_settings.backspace_mode, 0);
    EXPECT_EQ(program.keyboard_settings.keypad_mode, 1);
}

// The setters reduce their argument to on or off: 7 is stored as 1 in keypad_mode, and -1 selects
// "O" as the introducer.
TEST_F(KeyboardTest, keypad_and_cursor_key_modes_take_any_non_zero_as_on) {
    set_keypad_mode(program, 7);
    EXPECT_EQ(program.keyboard_settings.keypad_mode, 1);
    set_keypad_mode(program, 0);
    EXPECT_EQ(program.keyboard_settings.keypad_mode, 0);
    set_cursor_key_mode(program, -1);
    EXPECT_EQ(program.keyboard.cursor_key_introducer, 'O');
    set_cursor_key_mode(program, 0);
    EXPECT_EQ(program.keyboard.cursor_key_introducer, '[');
}

// This is the state before any host sequence, and the reason Up sends ESC [ A by default.
TEST_F(KeyboardTest, cursor_key_introducer_starts_as_bracket) {
    EXPECT_EQ(program.keyboard.cursor_key_introducer, '[');
}

// --- typed characters and the host's character set ----------------------------

// What the console reports for a typed character: the PC's key code (scan 0
// and the code page 437 code, 0 where the PC has none) and the character.
struct TypedCharacter {
    uint16_t key;
    // The Unicode code point, or 0 when none came with the key. The code in key then decides
    // alone: 0082h without a character still reaches a UTF-8 host as C3 A9.
    char32_t character;
};

// Adds a choice of host character set and keys that carry their character along, so the same
// typing can be compared for a code page 437 and a UTF-8 host.
class TypedCharacters : public KeyboardTest {
protected:
    // Changes the character set while the line is closed and opens the line again under the new
    // one. Clearing comes last, to drop anything sent along the way.
    void host_speaks(HostCharset charset) {
        close_line(program);
        machine.set_host_charset(0, charset);
        open_line(program);
        clear_sent();
    }
    // Queues the whole list before reading the first key, so the later keys wait in the buffer as
    // they do in a paste. type() handles one key at a time.
    void type_all(std::initializer_list<TypedCharacter> typed) {
        for (const TypedCharacter& t : typed) machine.key(t.key, false, t.character);
        while (machine.keys_waiting() != 0) translate_key(program, read_key(program));
    }
};

// Types each row once per host. The Greek beta shows which part of the key counts: its PC code E1h
// goes to the code page 437 host, while the UTF-8 host gets CE B2 from the character, not the C3
// 9F of sharp s.
TEST_F(TypedCharacters, go_out_in_the_hosts_character_set) {
    const struct {
        const char* name;
        TypedCharacter typed;
        // Empty where the character has no code page 437 code: the key is then dropped, with no
        // substitute sent.
        std::string cp437;
        std::string utf8;
    } cases[] = {
        {"e_acute", {0x0082, U'\u00e9'}, "\x82", "\xc3\xa9"},
        {"sharp_s", {0x00E1, U'\u00df'}, "\xe1", "\xc3\x9f"},
        {"euro_sign_that_the_pc_has_no_code_for", {0x0000, U'\u20ac'}, "", "\xe2\x82\xac"},
        {"greek_beta_the_pc_shows_as_sharp_s", {0x00E1, U'\u03b2'}, "\xe1", "\xce\xb2"},
        {"emoji", {0x0000, U'\U0001F600'}, "", "\xf0\x9f\x98\x80"},
        {"pc_code_without_a_character", {0x0082, 0}, "\x82", "\xc3\xa9"},
        {"letter", {0x1E61, U'a'}, "a", "a"},
        {"control_key", {0x2E03, 0}, "\x03", "\x03"},
        {"key_without_a_character", {0x5E00, 0}, "", ""},  // Ctrl-F1
        // Alt keys with the character the terminal sent behind its ESC: the
        // shifted one goes out (Esc then A typed at once is ESC A).
        {"alt_shift_a", {0x1E00, U'A'}, "\x1b" "A", "\x1b" "A"},
        {"alt_colon", {0x2700, U':'}, "\x1b:", "\x1b:"},
        {"alt_a_without_its_character", {0x1E00, 0}, "\x1b" "a", "\x1b" "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Also clears what the row before or the other host received, so each comparison sees one
        // key's bytes.
        host_speaks(HostCharset::cp437);
        type_all({c.typed});
        EXPECT_EQ(sent(), c.cp437);
        host_speaks(HostCharset::utf8);
        type_all({c.typed});
        EXPECT_EQ(sent(), c.utf8);
    }
}

// A pasted line arrives as its characters (without scan codes) and Enter.
TEST_F(TypedCharacters, a_pasted_line_goes_out_in_the_hosts_character_set) {
    // A named list keeps its elements until the end of the test, so it can be typed twice.
    const std::initializer_list<TypedCharacter> line = {
        {'G', U'G'}, {0x0081, U'\u00fc'}, {0x00E1, U'\u00df'}, {'e', U'e'}, {' ', U' '},
        {0x0000, U'\u20ac'}, {'5', U'5'}, {0x1C0D, 0},
    };
    host_speaks(HostCharset::cp437);
    type_all(line);
    // The euro sign has no code here and vanishes, leaving the space directly before the 5. The
    // literal is split after \xe1 because "e" is a hex digit.
    EXPECT_EQ(sent(), "G\x81\xe1" "e 5\r");
    host_speaks(HostCharset::utf8);
    type_all(line);
    // The same keys in UTF-8: C3 BC for the u with diaeresis, C3 9F for sharp s and E2 82 AC for
    // the euro sign, which now arrives. ASCII characters and Enter stay single bytes.
    EXPECT_EQ(sent(), "G\xc3\xbc\xc3\x9f" "e \xe2\x82\xac" "5\r");
}

// Up, F1, Backspace and Esc carry no character, and what they send is plain ASCII, which both
// character sets encode alike.
TEST_F(TypedCharacters, keys_that_send_sequences_are_the_same_for_both_hosts) {
    for (const HostCharset charset : {HostCharset::cp437, HostCharset::utf8}) {
        host_speaks(charset);
        type_all({{0x4800, 0}, {0x3B00, 0}, {0x0E08, 0}, {0x011B, 0}});
        EXPECT_EQ(sent(), "\x1b[A\x1bOP\x7f\x1b");
    }
}

}  // namespace
}  // namespace palven::testing
