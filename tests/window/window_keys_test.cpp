#include "platform/linux/window/window_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/key_decoder.h"
#include "platform/pc_keys.h"

namespace palven::linux_window {
namespace {

using frontend::KeyDecoder;
using frontend::KeyEvent;

std::vector<KeyEvent> decode(const std::string& bytes) {
    KeyDecoder decoder;
    std::vector<KeyEvent> out;
    decoder.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 1000, out);
    decoder.flush_due(5000, out);
    return out;
}

// The one PC key code a sequence decodes to; 0 when none, 0xFFFF when more.
uint16_t code_of(const std::string& bytes, bool* grey_enter = nullptr) {
    uint16_t code = 0;
    int keys = 0;
    for (const KeyEvent& e : decode(bytes))
        if (e.kind == KeyEvent::Kind::key) {
            code = e.code;
            if (grey_enter) *grey_enter = e.grey_enter;
            ++keys;
        }
    return keys > 1 ? 0xFFFF : code;
}

SDL_Keysym key(SDL_Scancode scancode, SDL_Keycode sym, uint16_t mod) {
    SDL_Keysym k{};
    k.scancode = scancode;
    k.sym = sym;
    k.mod = mod;
    return k;
}

struct Case {
    const char* name;
    SDL_Keysym key;
    uint16_t bios;        // the PC key code
    const char* console;  // what a terminal sends the console frontend for the key; nullptr: none to compare
};

// Keys of every kind with the modifiers the BIOS tells apart, and what an
// xterm sends the console frontend for the same key.
const Case cases[] = {
    {"Esc", key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0), key_escape, nullptr},
    {"Enter", key(SDL_SCANCODE_RETURN, SDLK_RETURN, 0), key_enter, "\r"},
    {"Ctrl-Enter", key(SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LCTRL), key_ctrl_enter, "\x1b[27;5;13~"},
    {"Alt-Enter", key(SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT), key_alt_enter, "\x1b\r"},
    {"Tab", key(SDL_SCANCODE_TAB, SDLK_TAB, 0), key_tab, "\t"},
    {"Shift-Tab", key(SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LSHIFT), key_shift_tab, "\x1b[Z"},
    {"Backspace", key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0), key_backspace, "\x7f"},
    {"Alt-Backspace", key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, KMOD_LALT), key_alt_backspace, "\x1b\x7f"},
    {"F1", key(SDL_SCANCODE_F1, SDLK_F1, 0), key_f1, "\x1bOP"},
    {"Shift-F1", key(SDL_SCANCODE_F1, SDLK_F1, KMOD_LSHIFT), key_shift_f1, "\x1b[1;2P"},
    {"Ctrl-F2", key(SDL_SCANCODE_F2, SDLK_F2, KMOD_RCTRL), key_ctrl_f2, "\x1b[1;5Q"},
    {"Alt-F3", key(SDL_SCANCODE_F3, SDLK_F3, KMOD_LALT), key_alt_f3, "\x1b[13;3~"},
    {"Alt-F4", key(SDL_SCANCODE_F4, SDLK_F4, KMOD_LALT), key_alt_f4, "\x1b[1;3S"},
    {"F5", key(SDL_SCANCODE_F5, SDLK_F5, 0), key_f5, "\x1b[15~"},
    {"Alt-F5", key(SDL_SCANCODE_F5, SDLK_F5, KMOD_LALT), key_alt_f5, "\x1b[15;3~"},
    {"Shift-F8", key(SDL_SCANCODE_F8, SDLK_F8, KMOD_RSHIFT), key_shift_f8, "\x1b[19;2~"},
    {"Alt-F9", key(SDL_SCANCODE_F9, SDLK_F9, KMOD_RALT), key_alt_f9, "\x1b[20;3~"},
    {"Alt-F10", key(SDL_SCANCODE_F10, SDLK_F10, KMOD_LALT), key_alt_f10, "\x1b[21;3~"},
    {"Ctrl-F10", key(SDL_SCANCODE_F10, SDLK_F10, KMOD_LCTRL), key_ctrl_f10, "\x1b[21;5~"},
    {"F11", key(SDL_SCANCODE_F11, SDLK_F11, 0), key_f11, "\x1b[23~"},
    {"Alt-F12", key(SDL_SCANCODE_F12, SDLK_F12, KMOD_LALT), key_alt_f12, "\x1b[24;3~"},
    {"Up", key(SDL_SCANCODE_UP, SDLK_UP, 0), key_up, "\x1b[A"},
    {"Ctrl-Left", key(SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_LCTRL), key_ctrl_left, "\x1b[1;5D"},
    {"Alt-Right", key(SDL_SCANCODE_RIGHT, SDLK_RIGHT, KMOD_LALT), key_alt_right, "\x1b[1;3C"},
    {"Shift-Down", key(SDL_SCANCODE_DOWN, SDLK_DOWN, KMOD_LSHIFT), key_down, "\x1b[1;2B"},
    {"Home", key(SDL_SCANCODE_HOME, SDLK_HOME, 0), key_home, "\x1b[H"},
    {"Ctrl-End (break)", key(SDL_SCANCODE_END, SDLK_END, KMOD_LCTRL), key_ctrl_end, "\x1b[1;5F"},
    {"Insert", key(SDL_SCANCODE_INSERT, SDLK_INSERT, 0), key_insert, "\x1b[2~"},
    {"Ctrl-Delete", key(SDL_SCANCODE_DELETE, SDLK_DELETE, KMOD_LCTRL), key_ctrl_delete, "\x1b[3;5~"},
    {"PgUp", key(SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, 0), key_page_up, "\x1b[5~"},
    {"Alt-PgDn", key(SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, KMOD_LALT), key_alt_page_down, "\x1b[6;3~"},
    {"Ctrl-A", key(SDL_SCANCODE_A, SDLK_a, KMOD_LCTRL), 0x1E01, "\x01"},
    {"Ctrl-Shift-A", key(SDL_SCANCODE_A, SDLK_a, KMOD_LCTRL | KMOD_LSHIFT), 0x1E01, "\x1b[27;6;65~"},
    {"Alt-X", key(SDL_SCANCODE_X, SDLK_x, KMOD_LALT), 0x2D00, "\x1b[27;3;120~"},
    {"Ctrl-[", key(SDL_SCANCODE_LEFTBRACKET, SDLK_LEFTBRACKET, KMOD_LCTRL), 0x1A1B, "\x1b[27;5;91~"},
    {"Ctrl-2", key(SDL_SCANCODE_2, SDLK_2, KMOD_LCTRL), 0x0300, "\x1b[27;5;50~"},
    {"Alt-1", key(SDL_SCANCODE_1, SDLK_1, KMOD_LALT), 0x7800, "\x1b[27;3;49~"},
    {"Ctrl-Space", key(SDL_SCANCODE_SPACE, SDLK_SPACE, KMOD_LCTRL), 0x3920, "\x1b[27;5;32~"},
    // The keypad: NumLock on gives the digits, off (or with Shift) the
    // cursor keys, as the BIOS has it.
    {"keypad 7, NumLock", key(SDL_SCANCODE_KP_7, SDLK_KP_7, KMOD_NUM), key_keypad_7, "\x1b[57406;129u"},
    {"keypad 7", key(SDL_SCANCODE_KP_7, SDLK_KP_7, 0), key_home, "\x1b[57423u"},
    {"Shift-keypad 7, NumLock", key(SDL_SCANCODE_KP_7, SDLK_KP_7, KMOD_NUM | KMOD_LSHIFT), key_home, nullptr},
    {"keypad 5", key(SDL_SCANCODE_KP_5, SDLK_KP_5, 0), key_keypad_centre, "\x1b[E"},
    {"keypad 0, NumLock", key(SDL_SCANCODE_KP_0, SDLK_KP_0, KMOD_NUM), key_keypad_0, "\x1b[57399;129u"},
    {"keypad .", key(SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, 0), key_delete, "\x1b[57426u"},
    {"Ctrl-keypad 9", key(SDL_SCANCODE_KP_9, SDLK_KP_9, KMOD_LCTRL), key_ctrl_page_up, nullptr},
    {"keypad /", key(SDL_SCANCODE_KP_DIVIDE, SDLK_KP_DIVIDE, KMOD_NUM), key_keypad_divide, "\x1bOo"},
    {"keypad *", key(SDL_SCANCODE_KP_MULTIPLY, SDLK_KP_MULTIPLY, 0), key_keypad_multiply, "\x1bOj"},
    {"Alt-keypad -", key(SDL_SCANCODE_KP_MINUS, SDLK_KP_MINUS, KMOD_LALT), key_alt_keypad_subtract, nullptr},
    {"keypad +", key(SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, 0), key_keypad_add, "\x1bOk"},
    {"Ctrl-keypad +", key(SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, KMOD_LCTRL), key_ctrl_keypad_add, nullptr},
};

TEST(WindowKeys, EachKeyGivesThePcCodeTheConsoleFrontendGives) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string report = encode_key(c.key, true, false);
        ASSERT_FALSE(report.empty());
        EXPECT_TRUE(reports_key(c.key));
        EXPECT_EQ(code_of(report), c.bios) << report.substr(1);
        if (c.console) {
            EXPECT_EQ(code_of(c.console), c.bios) << "console";
        }
        // A repeat is the key again; a release types nothing.
        EXPECT_EQ(code_of(encode_key(c.key, true, true)), c.bios);
        EXPECT_EQ(code_of(encode_key(c.key, false, false)), 0);
    }
}

TEST(WindowKeys, KeypadEnterIsTheGreyEnter) {
    bool grey = false;
    EXPECT_EQ(code_of(encode_key(key(SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 0), true, false), &grey), key_enter);
    EXPECT_TRUE(grey);
    EXPECT_EQ(code_of(encode_key(key(SDL_SCANCODE_RETURN, SDLK_RETURN, 0), true, false), &grey), key_enter);
    EXPECT_FALSE(grey);
}

TEST(WindowKeys, TextKeysWithoutCtrlOrAltComeAsText) {
    // SDL brings their characters as text input, in the user's layout and
    // through an input method; the key itself is not reported.
    for (const SDL_Keysym& k : {key(SDL_SCANCODE_A, SDLK_a, 0), key(SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT),
                                key(SDL_SCANCODE_SPACE, SDLK_SPACE, 0), key(SDL_SCANCODE_1, SDLK_1, KMOD_CAPS),
                                key(SDL_SCANCODE_SEMICOLON, 0xF6, 0)}) {
        SCOPED_TRACE(k.sym);
        EXPECT_FALSE(reports_key(k));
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
    auto feed = [&](const SDL_Keysym& k, bool down) {
        std::vector<KeyEvent> out;
        const std::string bytes = encode_key(k, down, false);
        decoder.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 1000, out);
        for (const KeyEvent& e : out) {
            if (e.kind == KeyEvent::Kind::shift_flags) flags.push_back(e.flags);
            EXPECT_NE(e.kind, KeyEvent::Kind::key);
        }
    };
    // SDL's modifier state includes the Alt key on its press, not on its release.
    feed(key(SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT), true);
    feed(key(SDL_SCANCODE_LALT, SDLK_LALT, 0), false);
    feed(key(SDL_SCANCODE_RALT, SDLK_RALT, KMOD_RALT), true);
    feed(key(SDL_SCANCODE_LALT, SDLK_LALT, KMOD_RALT | KMOD_LALT), true);
    feed(key(SDL_SCANCODE_RALT, SDLK_RALT, KMOD_LALT), false);  // the left one is still held
    feed(key(SDL_SCANCODE_LALT, SDLK_LALT, 0), false);
    EXPECT_EQ(flags, (std::vector<uint8_t>{0x08, 0x00, 0x08, 0x00}));
    // Shift and Ctrl alone are no keys of the PC.
    EXPECT_EQ(code_of(encode_key(key(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT), true, false)), 0);
    EXPECT_EQ(code_of(encode_key(key(SDL_SCANCODE_RCTRL, SDLK_RCTRL, KMOD_RCTRL), true, false)), 0);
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
}  // namespace palven::linux_window
