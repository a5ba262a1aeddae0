#include "platform/linux/window/window_keys.h"

#include <cstring>
#include <iterator>

namespace palven::linux_window {
namespace {

// Every key that is not text, by its place on the keyboard. Keypad keys
// report the NumLock-off code of their second function with NumLock off, as
// a kitty terminal does; the decoder picks the PC code from both.
constexpr WindowKey key_table[] = {
    {SDL_SCANCODE_ESCAPE, 27, 'u'},           // Esc
    {SDL_SCANCODE_RETURN, 13, 'u'},           // Enter
    {SDL_SCANCODE_TAB, 9, 'u'},               // Tab
    {SDL_SCANCODE_BACKSPACE, 127, 'u'},       // Backspace
    {SDL_SCANCODE_INSERT, 2, '~'},            // Insert
    {SDL_SCANCODE_DELETE, 3, '~'},            // Delete
    {SDL_SCANCODE_PAGEUP, 5, '~'},            // Page Up
    {SDL_SCANCODE_PAGEDOWN, 6, '~'},          // Page Down
    {SDL_SCANCODE_HOME, 1, 'H'},              // Home
    {SDL_SCANCODE_END, 1, 'F'},               // End
    {SDL_SCANCODE_UP, 1, 'A'},                // Up
    {SDL_SCANCODE_DOWN, 1, 'B'},              // Down
    {SDL_SCANCODE_RIGHT, 1, 'C'},             // Right
    {SDL_SCANCODE_LEFT, 1, 'D'},              // Left
    {SDL_SCANCODE_F1, 1, 'P'},                // F1
    {SDL_SCANCODE_F2, 1, 'Q'},                // F2
    {SDL_SCANCODE_F3, 13, '~'},               // F3
    {SDL_SCANCODE_F4, 1, 'S'},                // F4
    {SDL_SCANCODE_F5, 15, '~'},               // F5
    {SDL_SCANCODE_F6, 17, '~'},               // F6
    {SDL_SCANCODE_F7, 18, '~'},               // F7
    {SDL_SCANCODE_F8, 19, '~'},               // F8
    {SDL_SCANCODE_F9, 20, '~'},               // F9
    {SDL_SCANCODE_F10, 21, '~'},              // F10
    {SDL_SCANCODE_F11, 23, '~'},              // F11
    {SDL_SCANCODE_F12, 24, '~'},              // F12
    {SDL_SCANCODE_KP_0, 57399, 'u', 57425},   // keypad 0 / Ins
    {SDL_SCANCODE_KP_1, 57400, 'u', 57424},   // keypad 1 / End
    {SDL_SCANCODE_KP_2, 57401, 'u', 57420},   // keypad 2 / Down
    {SDL_SCANCODE_KP_3, 57402, 'u', 57422},   // keypad 3 / PgDn
    {SDL_SCANCODE_KP_4, 57403, 'u', 57417},   // keypad 4 / Left
    {SDL_SCANCODE_KP_5, 57404, 'u', 57427},   // keypad 5 / Begin
    {SDL_SCANCODE_KP_6, 57405, 'u', 57418},   // keypad 6 / Right
    {SDL_SCANCODE_KP_7, 57406, 'u', 57423},   // keypad 7 / Home
    {SDL_SCANCODE_KP_8, 57407, 'u', 57419},   // keypad 8 / Up
    {SDL_SCANCODE_KP_9, 57408, 'u', 57421},   // keypad 9 / PgUp
    {SDL_SCANCODE_KP_PERIOD, 57409, 'u', 57426},  // keypad . / Del
    {SDL_SCANCODE_KP_DIVIDE, 57410, 'u'},     // keypad /
    {SDL_SCANCODE_KP_MULTIPLY, 57411, 'u'},   // keypad *
    {SDL_SCANCODE_KP_MINUS, 57412, 'u'},      // keypad -
    {SDL_SCANCODE_KP_PLUS, 57413, 'u'},       // keypad +
    {SDL_SCANCODE_KP_ENTER, 57414, 'u'},      // keypad Enter
    {SDL_SCANCODE_KP_EQUALS, 57415, 'u'},     // keypad =
    {SDL_SCANCODE_KP_COMMA, 57416, 'u'},      // keypad separator
    {SDL_SCANCODE_LSHIFT, 57441, 'u'},        // left Shift
    {SDL_SCANCODE_LCTRL, 57442, 'u'},         // left Ctrl
    {SDL_SCANCODE_LALT, 57443, 'u'},          // left Alt
    {SDL_SCANCODE_LGUI, 57444, 'u'},          // left Super
    {SDL_SCANCODE_RSHIFT, 57447, 'u'},        // right Shift
    {SDL_SCANCODE_RCTRL, 57448, 'u'},         // right Ctrl
    {SDL_SCANCODE_RALT, 57449, 'u'},          // right Alt
    {SDL_SCANCODE_RGUI, 57450, 'u'},          // right Super
    {SDL_SCANCODE_CAPSLOCK, 57358, 'u'},      // Caps Lock
    {SDL_SCANCODE_SCROLLLOCK, 57359, 'u'},    // Scroll Lock
    {SDL_SCANCODE_NUMLOCKCLEAR, 57360, 'u'},  // Num Lock
    {SDL_SCANCODE_PAUSE, 57362, 'u'},         // Pause
};

const WindowKey* find(SDL_Scancode scancode) {
    for (const WindowKey& k : key_table)
        if (k.scancode == scancode) return &k;
    return nullptr;
}

// A key that types a character of the user's layout: its keycode is that
// character.
bool is_text_key(SDL_Keycode keycode) {
    return keycode >= 0x20 && keycode != 0x7F && (keycode & SDLK_SCANCODE_MASK) == 0 && keycode <= 0x10FFFF;
}

bool ctrl_or_alt(uint16_t mod) { return (mod & (KMOD_CTRL | KMOD_ALT)) != 0; }

}  // namespace

unsigned report_modifiers(uint16_t mod) {
    unsigned bits = 0;
    if (mod & KMOD_SHIFT) bits |= 1;
    if (mod & KMOD_ALT) bits |= 2;
    if (mod & KMOD_CTRL) bits |= 4;
    if (mod & KMOD_GUI) bits |= 8;
    if (mod & KMOD_CAPS) bits |= 64;
    if (mod & KMOD_NUM) bits |= 128;
    return 1 + bits;
}

bool reports_key(const SDL_Keysym& key) {
    if (find(key.scancode)) return true;
    return is_text_key(key.sym) && ctrl_or_alt(key.mod);
}

std::string encode_key(const SDL_Keysym& key, bool pressed, bool repeat) {
    uint32_t number = 0;
    char final_byte = 'u';
    if (const WindowKey* k = find(key.scancode)) {
        number = (k->numlock_off != 0 && !(key.mod & KMOD_NUM)) ? k->numlock_off : k->number;
        final_byte = k->final_byte;
    } else if (is_text_key(key.sym) && ctrl_or_alt(key.mod)) {
        number = static_cast<uint32_t>(key.sym);
    } else {
        return {};
    }
    // CSI number ; modifiers : event final (1 press, 2 repeat, 3 release)
    const unsigned event = !pressed ? 3 : repeat ? 2 : 1;
    std::string out = "\x1b[" + std::to_string(number) + ";" + std::to_string(report_modifiers(key.mod));
    if (event != 1) out += ":" + std::to_string(event);
    out += final_byte;
    return out;
}

std::string encode_paste(const char* text) {
    static constexpr char start[] = "\x1b[200~";
    static constexpr char end[] = "\x1b[201~";
    std::string out = start;
    const size_t end_length = std::size(end) - 1;
    for (const char* p = text; *p;) {
        if (std::strncmp(p, end, end_length) == 0) {
            p += end_length;
            continue;
        }
        out += *p++;
    }
    out += end;
    return out;
}

}  // namespace palven::linux_window
