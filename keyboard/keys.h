// Reading keys and translating them into what a VT220 or VT100 keyboard sends.
#pragma once

#include <cstdint>

namespace palven {

struct Program;

struct KeyboardState {
    uint8_t cursor_key_introducer = '[';
    uint8_t enhanced_keyboard = 0;
};

void start_keyboard(Program& p);
uint16_t read_key(Program& p);
void translate_key(Program& p, uint16_t key);
void send_backspace(Program& p);
void set_keypad_mode(Program& p, int on);
void set_cursor_key_mode(Program& p, int on);
bool last_key_was_grey(Program& p);

}  // namespace palven
