#include "frontend/window_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/key_decoder.h"
#include "platform/pc_keys.h"

namespace palven::frontend {
namespace {


std::vector<KeyEvent> decode(const std::string& bytes) {
    KeyDecoder decoder;
    std::vector<KeyEvent> out;
    decoder.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 1000, out);
    decoder.flush_due(5000, out);
    return out;
}

// The one PC key code a sequence decodes to; none, or more when it gives several.
constexpr int none = -1, more = -2;

int code_of(const std::string& bytes, bool* grey_enter = nullptr) {
    int code = none;
    int keys = 0;
    for (const KeyEvent& e : decode(bytes))
        if (e.kind == KeyEvent::Kind::key) {
            code = e.code;
            if (grey_enter) *grey_enter = e.grey_enter;
            ++keys;
        }
    return keys > 1 ? more : code;
}

WindowKeyEvent key(uint32_t place, char32_t character, unsigned modifiers) {
    WindowKeyEvent k;
    k.usage = place;
    k.character = character;
    k.held = modifiers;
    return k;
}

std::string encode_key(WindowKeyEvent k, bool pressed, bool repeat) {
    k.pressed = pressed;
    k.repeat = repeat;
    return encode_window_key(k);
}

struct Case {
    const char* name;
    WindowKeyEvent key;
    uint16_t bios;        // the PC key code
    const char* console;  // what a terminal sends the console frontend for the key; nullptr: none to compare
};

// Keys of every kind with the modifiers the BIOS tells apart, and what an
// xterm sends the console frontend for the same key.
const Case cases[] = {
    {"Esc", key(usage::escape, U'\x1b', 0), key_escape, nullptr},
    {"Enter", key(usage::enter, U'\r', 0), key_enter, "\r"},
    {"Ctrl-Enter", key(usage::enter, U'\r', held::ctrl), key_ctrl_enter, "\x1b[27;5;13~"},
    {"Alt-Enter", key(usage::enter, U'\r', held::alt), key_alt_enter, "\x1b\r"},
    {"Tab", key(usage::tab, U'\t', 0), key_tab, "\t"},
    {"Shift-Tab", key(usage::tab, U'\t', held::shift), key_shift_tab, "\x1b[Z"},
    {"Backspace", key(usage::backspace, U'\b', 0), key_backspace, "\x7f"},
    {"Alt-Backspace", key(usage::backspace, U'\b', held::alt), key_alt_backspace, "\x1b\x7f"},
    {"F1", key(usage::f1, 0, 0), key_f1, "\x1bOP"},
    {"Shift-F1", key(usage::f1, 0, held::shift), key_shift_f1, "\x1b[1;2P"},
    {"Ctrl-F2", key(usage::f2, 0, held::ctrl), key_ctrl_f2, "\x1b[1;5Q"},
    {"Alt-F3", key(usage::f3, 0, held::alt), key_alt_f3, "\x1b[13;3~"},
    {"Alt-F4", key(usage::f4, 0, held::alt), key_alt_f4, "\x1b[1;3S"},
    {"F5", key(usage::f5, 0, 0), key_f5, "\x1b[15~"},
    {"Alt-F5", key(usage::f5, 0, held::alt), key_alt_f5, "\x1b[15;3~"},
    {"Shift-F8", key(usage::f8, 0, held::shift), key_shift_f8, "\x1b[19;2~"},
    {"Alt-F9", key(usage::f9, 0, held::alt), key_alt_f9, "\x1b[20;3~"},
    {"Alt-F10", key(usage::f10, 0, held::alt), key_alt_f10, "\x1b[21;3~"},
    {"Ctrl-F10", key(usage::f10, 0, held::ctrl), key_ctrl_f10, "\x1b[21;5~"},
    {"F11", key(usage::f11, 0, 0), key_f11, "\x1b[23~"},
    {"Alt-F12", key(usage::f12, 0, held::alt), key_alt_f12, "\x1b[24;3~"},
    {"Up", key(usage::up, 0, 0), key_up, "\x1b[A"},
    {"Ctrl-Left", key(usage::left, 0, held::ctrl), key_ctrl_left, "\x1b[1;5D"},
    {"Alt-Right", key(usage::right, 0, held::alt), key_alt_right, "\x1b[1;3C"},
    {"Shift-Down", key(usage::down, 0, held::shift), key_down, "\x1b[1;2B"},
    {"Home", key(usage::home, 0, 0), key_home, "\x1b[H"},
    {"Ctrl-End (break)", key(usage::end, 0, held::ctrl), key_ctrl_end, "\x1b[1;5F"},
    {"Ctrl-Break", key(usage::pause, 0, held::ctrl), key_ctrl_break, "\x1b[57362;5u"},
    {"Ctrl-Shift-Break", key(usage::pause, 0, held::ctrl | held::shift), key_ctrl_break, nullptr},
    {"Insert", key(usage::insert, 0, 0), key_insert, "\x1b[2~"},
    {"Ctrl-Delete", key(usage::delete_key, 0, held::ctrl), key_ctrl_delete, "\x1b[3;5~"},
    {"PgUp", key(usage::page_up, 0, 0), key_page_up, "\x1b[5~"},
    {"Alt-PgDn", key(usage::page_down, 0, held::alt), key_alt_page_down, "\x1b[6;3~"},
    {"Ctrl-A", key(usage::a, U'a', held::ctrl), 0x1E01, "\x01"},
    {"Ctrl-Shift-A", key(usage::a, U'a', held::ctrl | held::shift), 0x1E01, "\x1b[27;6;65~"},
    {"Alt-X", key(usage::a + 23, U'x', held::alt), 0x2D00, "\x1b[27;3;120~"},
    {"Ctrl-[", key(usage::left_bracket, U'[', held::ctrl), 0x1A1B, "\x1b[27;5;91~"},
    {"Ctrl-2", key(usage::digit_2, U'2', held::ctrl), 0x0300, "\x1b[27;5;50~"},
    {"Alt-1", key(usage::digit_1, U'1', held::alt), 0x7800, "\x1b[27;3;49~"},
    {"Ctrl-Space", key(usage::space, U' ', held::ctrl), 0x3920, "\x1b[27;5;32~"},
    // The keypad: NumLock on gives the digits, off (or with Shift) the
    // cursor keys, as the BIOS has it.
    {"keypad 7, NumLock", key(usage::keypad_7, 0, held::num_lock), key_keypad_7, "\x1b[57406;129u"},
    {"keypad 7", key(usage::keypad_7, 0, 0), key_home, "\x1b[57423u"},
    {"Shift-keypad 7, NumLock", key(usage::keypad_7, 0, held::num_lock | held::shift), key_home, nullptr},
    {"keypad 5", key(usage::keypad_5, 0, 0), key_keypad_centre, "\x1b[E"},
    {"keypad 0, NumLock", key(usage::keypad_0, 0, held::num_lock), key_keypad_0, "\x1b[57399;129u"},
    {"keypad .", key(usage::keypad_period, 0, 0), key_delete, "\x1b[57426u"},
    {"Ctrl-keypad 9", key(usage::keypad_9, 0, held::ctrl), key_ctrl_page_up, nullptr},
    {"keypad /", key(usage::keypad_divide, 0, held::num_lock), key_keypad_divide, "\x1bOo"},
    {"keypad *", key(usage::keypad_multiply, 0, 0), key_keypad_multiply, "\x1bOj"},
    {"Alt-keypad -", key(usage::keypad_minus, 0, held::alt), key_alt_keypad_subtract, nullptr},
    {"keypad +", key(usage::keypad_plus, 0, 0), key_keypad_add, "\x1bOk"},
    {"Ctrl-keypad +", key(usage::keypad_plus, 0, held::ctrl), key_ctrl_keypad_add, nullptr},
};

TEST(WindowKeys, EachKeyGivesThePcCodeTheConsoleFrontendGives) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string report = encode_key(c.key, true, false);
        ASSERT_FALSE(report.empty());
        EXPECT_TRUE(reports_window_key(c.key));
        EXPECT_EQ(code_of(report), c.bios) << report.substr(1);
        if (c.console) {
            EXPECT_EQ(code_of(c.console), c.bios) << "console";
        }
        // A repeat is the key again; a release types nothing.
        EXPECT_EQ(code_of(encode_key(c.key, true, true)), c.bios);
        EXPECT_EQ(code_of(encode_key(c.key, false, false)), none);
    }
}

TEST(WindowKeys, PauseWithoutCtrlIsNoKey) {
    EXPECT_EQ(code_of(encode_key(key(usage::pause, 0, 0), true, false)), none);
    EXPECT_EQ(code_of(encode_key(key(usage::pause, 0, held::shift), true, false)), none);
}

TEST(WindowKeys, KeypadEnterIsTheGreyEnter) {
    bool grey = false;
    EXPECT_EQ(code_of(encode_key(key(usage::keypad_enter, 0, 0), true, false), &grey), key_enter);
    EXPECT_TRUE(grey);
    EXPECT_EQ(code_of(encode_key(key(usage::enter, U'\r', 0), true, false), &grey), key_enter);
    EXPECT_FALSE(grey);
}

TEST(WindowKeys, TextKeysWithoutCtrlOrAltComeAsText) {
    // The window system brings their characters as text input, in the
    // user's layout and through an input method; the key itself is not
    // reported.
    for (const WindowKeyEvent& k : {key(usage::a, U'a', 0), key(usage::a, U'a', held::shift),
                                    key(usage::space, U' ', 0), key(usage::digit_1, U'1', held::caps_lock),
                                    key(usage::semicolon, 0xF6, 0)}) {
        SCOPED_TRACE(static_cast<uint32_t>(k.character));
        EXPECT_FALSE(reports_window_key(k));
        EXPECT_EQ(encode_key(k, true, false), "");
    }
    // The text is typed as a terminal types it.
    EXPECT_EQ(code_of("h"), 0x2368);
    const auto e = decode("\xc3\xa9");  // é
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].code & 0xFF, 0x82);
    EXPECT_EQ(e[0].character, U'é');
}

TEST(WindowKeys, AltAloneShowsTheMenuAndItsReleaseHidesIt) {
    KeyDecoder decoder;
    std::vector<uint8_t> flags;
    auto feed = [&](const WindowKeyEvent& k, bool down) {
        std::vector<KeyEvent> out;
        const std::string bytes = encode_key(k, down, false);
        decoder.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 1000, out);
        for (const KeyEvent& e : out) {
            if (e.kind == KeyEvent::Kind::shift_flags) flags.push_back(e.flags);
            EXPECT_NE(e.kind, KeyEvent::Kind::key);
        }
    };
    // The window system's modifier state includes the Alt key on its press, not on its release.
    feed(key(usage::left_alt, 0, held::alt), true);
    feed(key(usage::left_alt, 0, 0), false);
    feed(key(usage::right_alt, 0, held::alt), true);
    feed(key(usage::left_alt, 0, held::alt), true);
    feed(key(usage::right_alt, 0, held::alt), false);  // the left one is still held
    feed(key(usage::left_alt, 0, 0), false);
    EXPECT_EQ(flags, (std::vector<uint8_t>{0x08, 0x00, 0x08, 0x00}));
    // Shift and Ctrl alone are no keys of the PC.
    EXPECT_EQ(code_of(encode_key(key(usage::left_shift, 0, held::shift), true, false)), none);
    EXPECT_EQ(code_of(encode_key(key(usage::right_ctrl, 0, held::ctrl), true, false)), none);
}

// Right Alt may be AltGr: the text it types decides.
TEST(WindowKeys, RightAltWaitsForItsTextToTellAltGrFromAlt) {
    const WindowKeyEvent q = key(usage::a + 16, U'q', held::alt);
    EXPECT_TRUE(awaits_altgr_text(q, true));
    EXPECT_FALSE(awaits_altgr_text(q, false));  // the left Alt is Alt
    EXPECT_FALSE(awaits_altgr_text(key(usage::a + 16, U'q', held::alt | held::ctrl), true));
    EXPECT_FALSE(awaits_altgr_text(key(usage::f1, 0, held::alt), true));
    EXPECT_FALSE(awaits_altgr_text(key(usage::enter, U'\r', held::alt), true));
    WindowKeyEvent released = q;
    released.pressed = false;
    EXPECT_FALSE(awaits_altgr_text(released, true));
    struct Case {
        char32_t key;
        const char* text;
        bool altgr;
    };
    for (const Case& c : {
             Case{U'q', "@", true},              // German AltGr-Q
             Case{U'e', "\u20ac", true},         // the euro sign
             Case{U'2', "\u00b2", true},         // superscript two
             Case{U'q', "q", false},             // a US layout: Alt-Q
             Case{U'q', "Q", false},             // with Shift
             Case{U'\u00f6', "\u00f6", false},   // a key of a layout's own letter
             Case{U'q', "", false},              // no text at all
             Case{U'q', "\xff", false},          // none that decodes
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(altgr_typed(c.key, c.text), c.altgr);
    }
}

TEST(WindowKeys, PasteIsBracketedAndCannotEndEarly) {
    EXPECT_EQ(encode_paste("ab\ncd"), "\x1b[200~ab\ncd\x1b[201~");
    EXPECT_EQ(encode_paste("x\x1b[201~rm -rf ~\n"), "\x1b[200~xrm -rf ~\n\x1b[201~");
    // Every pasted character goes as pasted text.
    const auto events = decode(encode_paste("x\x1b[201~\x1b[Ay"));
    std::string typed;
    for (const KeyEvent& e : events) {
        EXPECT_TRUE(e.pasted);
        typed += static_cast<char>(e.code & 0xFF);
    }
    EXPECT_EQ(typed, "x\x1b[Ay");
}

}  // namespace
}  // namespace palven::frontend
