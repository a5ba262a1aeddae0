// The window's keyboard: SDL's key events as the reports of a terminal that
// speaks the kitty keyboard protocol with every key reported, so that the
// console frontend's key decoder turns them into the same PC key codes, Alt
// pressed alone included.
#pragma once

#include <SDL2/SDL_keyboard.h>

#include <cstdint>
#include <string>

namespace palven::linux_window {

// One row of the key table: a physical key, and how it is reported.
struct WindowKey {
    SDL_Scancode scancode;
    uint32_t number;          // the kitty key code, or the legacy form's number
    char final_byte;          // 'u', '~', or the letter of CSI 1 ; m X
    uint32_t numlock_off = 0; // for keypad keys: the kitty code with NumLock off
};

// The modifier field of a report: 1 + Shift 1, Alt 2, Ctrl 4, Super 8,
// Caps Lock 64, Num Lock 128.
unsigned report_modifiers(uint16_t sdl_mod);

// The bytes for a key event; empty when the key's character comes as text
// input instead (a printable key without Ctrl or Alt), or when no report
// exists for it. repeat: the OS's key repeat.
std::string encode_key(const SDL_Keysym& key, bool pressed, bool repeat);

// Whether encode_key reports the key itself (so the text input SDL sends
// for it too is not typed again).
bool reports_key(const SDL_Keysym& key);

// The bytes of a paste, as a terminal's bracketed paste brings it. An end
// marker inside the text is left out, so the paste cannot end early and
// type the rest as keys.
std::string encode_paste(const char* utf8_text);

}  // namespace palven::linux_window
