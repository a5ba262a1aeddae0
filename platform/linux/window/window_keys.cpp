/*
 * Turns an SDL key event into the window key event that the frontend's key code takes. The
 * compile-time checks come first because the translation has no lookup table: a scan code passes
 * through as a usage number, and a mismatch in a checked key stops the build. window_key then adds
 * the character, and held_of folds SDL's modifier mask into the held bits. Nothing is kept between
 * calls, so each result depends on the arguments alone.
 */
#include "platform/linux/window/window_keys.h"

namespace palven::linux_window {

namespace usage = frontend::usage;

// SDL numbers its scan codes by the USB usage IDs the key table is written in.
static_assert(SDL_SCANCODE_ESCAPE == usage::escape);
static_assert(SDL_SCANCODE_RETURN == usage::enter);
static_assert(SDL_SCANCODE_TAB == usage::tab);
static_assert(SDL_SCANCODE_BACKSPACE == usage::backspace);
static_assert(SDL_SCANCODE_INSERT == usage::insert);
static_assert(SDL_SCANCODE_DELETE == usage::delete_key);
static_assert(SDL_SCANCODE_PAGEUP == usage::page_up);
static_assert(SDL_SCANCODE_PAGEDOWN == usage::page_down);
static_assert(SDL_SCANCODE_HOME == usage::home);
static_assert(SDL_SCANCODE_END == usage::end);
static_assert(SDL_SCANCODE_UP == usage::up);
static_assert(SDL_SCANCODE_DOWN == usage::down);
static_assert(SDL_SCANCODE_RIGHT == usage::right);
static_assert(SDL_SCANCODE_LEFT == usage::left);
static_assert(SDL_SCANCODE_F1 == usage::f1);
static_assert(SDL_SCANCODE_F2 == usage::f2);
static_assert(SDL_SCANCODE_F3 == usage::f3);
static_assert(SDL_SCANCODE_F4 == usage::f4);
static_assert(SDL_SCANCODE_F5 == usage::f5);
static_assert(SDL_SCANCODE_F6 == usage::f6);
static_assert(SDL_SCANCODE_F7 == usage::f7);
static_assert(SDL_SCANCODE_F8 == usage::f8);
static_assert(SDL_SCANCODE_F9 == usage::f9);
static_assert(SDL_SCANCODE_F10 == usage::f10);
static_assert(SDL_SCANCODE_F11 == usage::f11);
static_assert(SDL_SCANCODE_F12 == usage::f12);
static_assert(SDL_SCANCODE_KP_0 == usage::keypad_0);
static_assert(SDL_SCANCODE_KP_1 == usage::keypad_1);
static_assert(SDL_SCANCODE_KP_2 == usage::keypad_2);
static_assert(SDL_SCANCODE_KP_3 == usage::keypad_3);
static_assert(SDL_SCANCODE_KP_4 == usage::keypad_4);
static_assert(SDL_SCANCODE_KP_5 == usage::keypad_5);
static_assert(SDL_SCANCODE_KP_6 == usage::keypad_6);
static_assert(SDL_SCANCODE_KP_7 == usage::keypad_7);
static_assert(SDL_SCANCODE_KP_8 == usage::keypad_8);
static_assert(SDL_SCANCODE_KP_9 == usage::keypad_9);
static_assert(SDL_SCANCODE_KP_PERIOD == usage::keypad_period);
static_assert(SDL_SCANCODE_KP_DIVIDE == usage::keypad_divide);
static_assert(SDL_SCANCODE_KP_MULTIPLY == usage::keypad_multiply);
static_assert(SDL_SCANCODE_KP_MINUS == usage::keypad_minus);
static_assert(SDL_SCANCODE_KP_PLUS == usage::keypad_plus);
static_assert(SDL_SCANCODE_KP_ENTER == usage::keypad_enter);
static_assert(SDL_SCANCODE_KP_EQUALS == usage::keypad_equals);
static_assert(SDL_SCANCODE_KP_COMMA == usage::keypad_comma);
static_assert(SDL_SCANCODE_LSHIFT == usage::left_shift);
static_assert(SDL_SCANCODE_LCTRL == usage::left_ctrl);
static_assert(SDL_SCANCODE_LALT == usage::left_alt);
static_assert(SDL_SCANCODE_LGUI == usage::left_super);
static_assert(SDL_SCANCODE_RSHIFT == usage::right_shift);
static_assert(SDL_SCANCODE_RCTRL == usage::right_ctrl);
static_assert(SDL_SCANCODE_RALT == usage::right_alt);
static_assert(SDL_SCANCODE_RGUI == usage::right_super);
static_assert(SDL_SCANCODE_CAPSLOCK == usage::caps_lock);
static_assert(SDL_SCANCODE_SCROLLLOCK == usage::scroll_lock);
static_assert(SDL_SCANCODE_NUMLOCKCLEAR == usage::num_lock);
static_assert(SDL_SCANCODE_PAUSE == usage::pause);
// SDL numbers the letters in one unbroken run, so the two ends stand for all 26.
static_assert(SDL_SCANCODE_A == usage::a);
static_assert(SDL_SCANCODE_Z == usage::z);
// The digit run starts at 1 and ends with 0, after 9, so these two are its ends.
static_assert(SDL_SCANCODE_1 == usage::digit_1);
static_assert(SDL_SCANCODE_0 == usage::digit_0);
static_assert(SDL_SCANCODE_SPACE == usage::space);
static_assert(SDL_SCANCODE_LEFTBRACKET == usage::left_bracket);
static_assert(SDL_SCANCODE_SEMICOLON == usage::semicolon);

// Left and right keys merge, as each KMOD_ mask for Shift, Alt, Ctrl and GUI covers both sides:
// 0x1041 (left Shift, left Ctrl, NumLock) gives shift, ctrl and num_lock. Modifier bits not tested
// here are dropped.
unsigned held_of(uint16_t mod) {
    namespace held = frontend::held;
    unsigned bits = 0;
    if (mod & KMOD_SHIFT) bits |= held::shift;
    if (mod & KMOD_ALT) bits |= held::alt;
    if (mod & KMOD_CTRL) bits |= held::ctrl;
    if (mod & KMOD_GUI) bits |= held::super;
    // For the two locks the bit means the lock is on, not that its key is down.
    if (mod & KMOD_CAPS) bits |= held::caps_lock;
    if (mod & KMOD_NUM) bits |= held::num_lock;
    return bits;
}

// SDL keeps pressed and repeat in the event around the keysym, so the caller hands them in. The
// character is the key's own, without Shift: Shift+A gives 'a' with held::shift set. F1, whose
// keycode is 0x4000003A, leaves the character at its default, while Enter still carries 13.
frontend::WindowKeyEvent window_key(const SDL_Keysym& key, bool pressed, bool repeat) {
    frontend::WindowKeyEvent e;
    // The scan code names the key's position whatever the layout, while the keycode follows the
    // layout: on a French keyboard the key at the US Q position has usage 0x14 but character 'a'.
    e.usage = static_cast<uint32_t>(key.scancode);
    // A key of another kind than text has a keycode with SDL's scan code bit,
    // beyond Unicode.
    if (key.sym > 0 && (key.sym & SDLK_SCANCODE_MASK) == 0) e.character = static_cast<char32_t>(key.sym);
    // Uses the modifiers stored with this event rather than the keyboard's present state, so an
    // event taken late from the queue keeps its own.
    e.held = held_of(key.mod);
    e.pressed = pressed;
    e.repeat = repeat;
    return e;
}

}  // namespace palven::linux_window
