// A window's keyboard: key events by the key's place on the keyboard, turned
// into the reports of a terminal that speaks the kitty keyboard protocol with
// every key reported, so that the key decoder gives the same PC key codes as
// for the console frontend, Alt pressed alone included.
//
// Keys are numbered by their USB HID usage ID (page 07h), as SDL, and the
// window systems' toolkits after it, number scan codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace palven::frontend {

namespace usage {
inline constexpr uint32_t a = 4, z = 29;
inline constexpr uint32_t digit_1 = 30, digit_2 = 31, digit_0 = 39;
inline constexpr uint32_t enter = 40, escape = 41, backspace = 42, tab = 43, space = 44;
inline constexpr uint32_t left_bracket = 47, semicolon = 51;
inline constexpr uint32_t caps_lock = 57;
inline constexpr uint32_t f1 = 58, f2 = 59, f3 = 60, f4 = 61, f5 = 62, f6 = 63, f7 = 64, f8 = 65, f9 = 66, f10 = 67,
                          f11 = 68, f12 = 69;
inline constexpr uint32_t scroll_lock = 71, pause = 72;
inline constexpr uint32_t insert = 73, home = 74, page_up = 75, delete_key = 76, end = 77, page_down = 78;
inline constexpr uint32_t right = 79, left = 80, down = 81, up = 82;
inline constexpr uint32_t num_lock = 83;
inline constexpr uint32_t keypad_divide = 84, keypad_multiply = 85, keypad_minus = 86, keypad_plus = 87,
                          keypad_enter = 88;
inline constexpr uint32_t keypad_1 = 89, keypad_2 = 90, keypad_3 = 91, keypad_4 = 92, keypad_5 = 93, keypad_6 = 94,
                          keypad_7 = 95, keypad_8 = 96, keypad_9 = 97, keypad_0 = 98, keypad_period = 99;
inline constexpr uint32_t keypad_equals = 103, keypad_comma = 133;
inline constexpr uint32_t left_ctrl = 224, left_shift = 225, left_alt = 226, left_super = 227;
inline constexpr uint32_t right_ctrl = 228, right_shift = 229, right_alt = 230, right_super = 231;
}  // namespace usage

// The modifiers and locks in force with a key, as the kitty protocol's
// modifier field counts them (the field is 1 + these bits).
namespace held {
inline constexpr unsigned shift = 1, alt = 2, ctrl = 4, super = 8, caps_lock = 64, num_lock = 128;
}

struct WindowKeyEvent {
    uint32_t usage = 0;      // the key's place
    char32_t character = 0;  // what the key types in the user's layout, unshifted; 0 none
    unsigned held = 0;       // held:: bits
    bool pressed = true;     // else released
    bool repeat = false;     // the OS's key repeat
};

// The bytes for a key event; empty when the key's character comes as text
// input instead (a printable key without Ctrl or Alt), or when no report
// exists for it.
std::string encode_window_key(const WindowKeyEvent& key);

// Whether encode_window_key reports the key itself, so that the text input a
// window system sends for it too is not typed again.
bool reports_window_key(const WindowKeyEvent& key);

// Right Alt is AltGr on many layouts. A text key pressed with it (and not
// with Ctrl or the left Alt) is held back until the text it types is known:
// when that text is another character than the key's own (AltGr-Q typing @
// on a German layout), the text is typed; when it is the key's character,
// in either case, the key goes as Alt and that key.
bool awaits_altgr_text(const WindowKeyEvent& key, bool right_alt_only);
bool altgr_typed(char32_t key_character, std::string_view utf8_text);

// The bytes of a paste, as a terminal's bracketed paste brings it. An end
// marker inside the text is left out, so the paste cannot end early and
// type the rest as keys.
std::string encode_paste(std::string_view utf8_text);

}  // namespace palven::frontend
