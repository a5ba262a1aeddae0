// Reading keys and translating them into what a VT220 or VT100 keyboard sends.
#pragma once

#include <cstdint>

namespace palven {

class Platform;
struct TerminalModes;
struct Serial;

struct KeyboardSettings {
    uint8_t key_click = 0;
    uint8_t backspace_mode = 0;  // 0 DELETE (7Fh), 1 BACKSPACE (08h)
    uint8_t keypad_mode = 0;     // 0 NUMERIC, 1 APPLICATION
};

struct KeyboardState {
    uint8_t cursor_key_introducer = '[';
    uint8_t enhanced_keyboard = 0;
};

// What the keyboard layer works on: the BIOS keyboard, its own state, the
// user's keyboard settings, the emulation (VT100 or VT220) and the line the
// keys go out on. The program holds one and hands it over.
struct Keyboard {
    Platform& platform;
    KeyboardState& keyboard;
    KeyboardSettings& keyboard_settings;
    const TerminalModes& modes;
    Serial& serial;
};

// Finds the keyboard and has the key buffer keep track of the function
// menu's keys; the user's settings are those of the setup file when
// keyboard_block_applied, else the defaults.
void start_keyboard(Keyboard& p, bool keyboard_block_applied);
// Alt-F10, the exit key, waits in the BIOS key buffer with no other key of
// the function menu ahead of it: the keys before it only type. Known as soon
// as it is typed, however many keys wait before it.
bool exit_key_first(const Keyboard& p);
// Alt-F10 waits in the key buffer, first or behind other keys.
bool exit_key_waiting(const Keyboard& p);
uint16_t read_key(Keyboard& p);
void translate_key(Keyboard& p, uint16_t key);
void send_backspace(Keyboard& p);
void set_keypad_mode(Keyboard& p, int on);
void set_cursor_key_mode(Keyboard& p, int on);
bool last_key_was_grey(Keyboard& p);

}  // namespace palven
