#include "keyboard/keys.h"

#include <array>

#include "keyboard/tables.h"
#include "platform/cp437.h"
#include "platform/pc_keys.h"
#include "platform/utf8.h"
#include "serial/uart.h"
#include "terminal/modes.h"

namespace palven {

namespace {

using namespace key_tables;

constexpr uint8_t ESC = 0x1B;
constexpr unsigned click_hertz = 250;
constexpr unsigned click_ms = 5;
constexpr uint8_t enhanced_keyboard_bit = 0x10;

void send_byte(Keyboard& p, uint8_t byte) { send_byte(p.serial.port, p.platform, byte); }

void send_text(Keyboard& p, const char* text) {
    for (; *text; ++text) send_byte(p, static_cast<uint8_t>(*text));
}

bool send_cursor_key(Keyboard& p, uint16_t key) {
    for (const CursorKey& k : cursor_keys) {
        if (k.code != key) continue;
        send_byte(p, ESC);
        send_byte(p, p.keyboard.cursor_key_introducer);
        send_byte(p, k.final);
        return true;
    }
    return false;
}

bool send_pf_key_vt100(Keyboard& p, uint16_t key) {
    for (const PfKey& k : vt100_pf_keys) {
        if (k.code != key) continue;
        send_byte(p, ESC);
        send_byte(p, k.final);
        return true;
    }
    return false;
}

bool send_vt220_key(Keyboard& p, uint16_t key) {
    for (const FunctionKey& k : vt220_keys) {
        if (k.code != key) continue;
        send_byte(p, ESC);
        send_byte(p, k.introducer);
        send_text(p, k.tail);
        return true;
    }
    return false;
}

// The character as typed where the terminal told it (Alt-Shift-a is ESC A),
// else the key's own; Alt-Backspace goes as ESC and what Backspace sends.
bool send_alt_key(Keyboard& p, uint16_t key) {
    if ((key & 0xFF) != 0) return false;
    if (key == key_alt_backspace) {
        send_byte(p, ESC);
        send_backspace(p);
        return true;
    }
    for (const AltKey& k : alt_keys) {
        if (k.scan != key >> 8) continue;
        const char32_t typed = p.platform.key_character();
        send_byte(p, ESC);
        send_byte(p, typed > 0x20 && typed < 0x7F ? static_cast<uint8_t>(typed) : k.character);
        return true;
    }
    return false;
}

bool send_numeric_keypad(Keyboard& p, uint16_t key) {
    for (const NumericKey& k : numeric_keypad) {
        if (k.code != key) continue;
        send_byte(p, p.keyboard.enhanced_keyboard ? k.on_enhanced : k.on_83_key);
        return true;
    }
    return false;
}

bool send_application_keypad(Keyboard& p, uint16_t key) {
    // The main Enter key and the grey one both read as 1C0Dh; only the grey
    // one is the VT keypad's Enter.
    if (key == key_enter) {
        if (!last_key_was_grey(p)) return false;
        send_byte(p, ESC);
        send_byte(p, 'O');
        send_byte(p, 'M');
        return true;
    }
    for (const ApplicationKey& k : application_keypad) {
        if (k.code != key) continue;
        const uint8_t final = p.keyboard.enhanced_keyboard ? k.on_enhanced : k.on_83_key;
        if (final == 0) return false;
        send_byte(p, ESC);
        send_byte(p, 'O');
        send_byte(p, final);
        return true;
    }
    return false;
}

// A UTF-8 host gets a typed character as UTF-8: the character the keyboard
// says was typed, which the PC may have no code for (the euro sign), else
// the one that the key's code page 437 code shows.
void send_character_utf8(Keyboard& p, uint8_t character) {
    char32_t c = p.platform.key_character();
    if (c < 0x80) c = character != 0 ? cp437_code_point(character) : 0;
    if (c < 0x80) return;
    uint8_t bytes[4];
    const size_t length = encode_utf8(c, bytes);
    for (size_t i = 0; i < length; ++i) send_byte(p, bytes[i]);
}

}  // namespace

namespace {

// The function menu's keys, which act ahead of the keys typed before them;
// Alt-F10, the exit key, last.
constexpr std::array<uint16_t, 10> command_keys = {key_alt_f1, key_alt_f2, key_alt_f3, key_alt_f4, key_alt_f5,
                                                   key_alt_f6, key_alt_f7, key_alt_f8, key_alt_f9, key_alt_f10};
constexpr size_t exit_key_index = command_keys.size() - 1;

}  // namespace

void start_keyboard(Keyboard& p, bool keyboard_block_applied) {
    p.platform.set_command_keys(command_keys.data(), command_keys.size());
    p.keyboard.enhanced_keyboard =
        (p.platform.bios_data_byte(pc::bda_keyboard_status) & enhanced_keyboard_bit) ? 1 : 0;
    if (!keyboard_block_applied) {
        p.keyboard_settings.key_click = 0;
        p.keyboard_settings.backspace_mode = 0;
        p.keyboard_settings.keypad_mode = 0;
    }
}

bool exit_key_first(const Keyboard& p) { return p.platform.first_command_key() == command_keys[exit_key_index]; }

bool exit_key_waiting(const Keyboard& p) { return p.platform.command_key_waiting(exit_key_index); }

uint16_t read_key(Keyboard& p) {
    const uint16_t key = p.platform.bios_read_key();
    // Keys that wait behind this one came faster than a hand types (a
    // paste): the burst clicks once, with its last key, so that the clicks
    // never hold the keys back.
    if (p.keyboard_settings.key_click && p.platform.keys_waiting() == 0) p.platform.tone(click_hertz, click_ms);
    return key;
}

// Each step handles its own keys and stops there; what no step claims is sent
// as its character, or dropped when it has none.
void translate_key(Keyboard& p, uint16_t key) {
    if (key == key_backspace) {
        send_backspace(p);
        return;
    }
    if (send_cursor_key(p, key)) return;
    if (key == key_shift_tab) {
        // Back tab, as hosts know it from xterm (dialog, mc, forms).
        send_text(p, "\x1b[Z");
        return;
    }
    if (key == key_ctrl_end) {
        send_break(p.serial.port, p.platform);
        return;
    }
    if (emulation_is(p.modes, "VT100") && send_pf_key_vt100(p, key)) return;
    if (emulation_is(p.modes, "VT220") && send_vt220_key(p, key)) return;
    if (p.keyboard_settings.keypad_mode == 0 && send_numeric_keypad(p, key)) return;
    if (p.keyboard_settings.keypad_mode == 1 && send_application_keypad(p, key)) return;
    if (send_alt_key(p, key)) return;
    const uint8_t character = static_cast<uint8_t>(key);
    if (p.serial.port.host_charset == HostCharset::utf8 && (character == 0 || character >= 0x80)) {
        send_character_utf8(p, character);
    } else if (character != 0) {
        send_byte(p, character);
    }
}

void send_backspace(Keyboard& p) { send_byte(p, p.keyboard_settings.backspace_mode == 1 ? 0x08 : 0x7F); }

void set_keypad_mode(Keyboard& p, int on) { p.keyboard_settings.keypad_mode = on ? 1 : 0; }

void set_cursor_key_mode(Keyboard& p, int on) { p.keyboard.cursor_key_introducer = on ? 'O' : '['; }

// The BIOS tail word points just past the key it stored last; the byte below
// it is that key's scan byte, E0h for the keypad Enter key.
bool last_key_was_grey(Keyboard& p) {
    const uint16_t tail = p.platform.bios_data_word(pc::bda_keyboard_tail);
    return p.platform.bios_data_byte(static_cast<uint16_t>(tail - 1)) == grey_enter_scan_byte;
}

}  // namespace palven
