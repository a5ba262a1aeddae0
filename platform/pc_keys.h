// PC BIOS key codes, as INT 16h reads them: the scan code in the high byte,
// the character in the low byte (0 for keys that type none). Where a key has
// no code for a modifier, the BIOS gives none.
#pragma once

#include <cstdint>

namespace palven {

// Keys that type a control character.
inline constexpr uint16_t key_escape = 0x011B, key_alt_escape = 0x0100;
inline constexpr uint16_t key_backspace = 0x0E08, key_ctrl_backspace = 0x0E7F, key_alt_backspace = 0x0E00;
inline constexpr uint16_t key_tab = 0x0F09, key_shift_tab = 0x0F00, key_ctrl_tab = 0x9400, key_alt_tab = 0xA500;
inline constexpr uint16_t key_enter = 0x1C0D, key_ctrl_enter = 0x1C0A, key_alt_enter = 0x1C00;

// Function keys: plain, Shift, Ctrl, Alt.
inline constexpr uint16_t key_f1 = 0x3B00, key_shift_f1 = 0x5400, key_ctrl_f1 = 0x5E00, key_alt_f1 = 0x6800;
inline constexpr uint16_t key_f2 = 0x3C00, key_shift_f2 = 0x5500, key_ctrl_f2 = 0x5F00, key_alt_f2 = 0x6900;
inline constexpr uint16_t key_f3 = 0x3D00, key_shift_f3 = 0x5600, key_ctrl_f3 = 0x6000, key_alt_f3 = 0x6A00;
inline constexpr uint16_t key_f4 = 0x3E00, key_shift_f4 = 0x5700, key_ctrl_f4 = 0x6100, key_alt_f4 = 0x6B00;
inline constexpr uint16_t key_f5 = 0x3F00, key_shift_f5 = 0x5800, key_ctrl_f5 = 0x6200, key_alt_f5 = 0x6C00;
inline constexpr uint16_t key_f6 = 0x4000, key_shift_f6 = 0x5900, key_ctrl_f6 = 0x6300, key_alt_f6 = 0x6D00;
inline constexpr uint16_t key_f7 = 0x4100, key_shift_f7 = 0x5A00, key_ctrl_f7 = 0x6400, key_alt_f7 = 0x6E00;
inline constexpr uint16_t key_f8 = 0x4200, key_shift_f8 = 0x5B00, key_ctrl_f8 = 0x6500, key_alt_f8 = 0x6F00;
inline constexpr uint16_t key_f9 = 0x4300, key_shift_f9 = 0x5C00, key_ctrl_f9 = 0x6600, key_alt_f9 = 0x7000;
inline constexpr uint16_t key_f10 = 0x4400, key_shift_f10 = 0x5D00, key_ctrl_f10 = 0x6700, key_alt_f10 = 0x7100;
// F11 and F12 exist on the enhanced keyboard only.
inline constexpr uint16_t key_f11 = 0x8500, key_shift_f11 = 0x8700, key_ctrl_f11 = 0x8900, key_alt_f11 = 0x8B00;
inline constexpr uint16_t key_f12 = 0x8600, key_shift_f12 = 0x8800, key_ctrl_f12 = 0x8A00, key_alt_f12 = 0x8C00;

// The cursor and editing keys (grey keys, and the keypad with NumLock off):
// plain, Ctrl, Alt. Shift gives the plain code; Alt exists for the grey keys
// only.
inline constexpr uint16_t key_up = 0x4800, key_ctrl_up = 0x8D00, key_alt_up = 0x9800;
inline constexpr uint16_t key_down = 0x5000, key_ctrl_down = 0x9100, key_alt_down = 0xA000;
inline constexpr uint16_t key_right = 0x4D00, key_ctrl_right = 0x7400, key_alt_right = 0x9D00;
inline constexpr uint16_t key_left = 0x4B00, key_ctrl_left = 0x7300, key_alt_left = 0x9B00;
inline constexpr uint16_t key_home = 0x4700, key_ctrl_home = 0x7700, key_alt_home = 0x9700;
inline constexpr uint16_t key_end = 0x4F00, key_ctrl_end = 0x7500, key_alt_end = 0x9F00;
// The one key whose code is 0000h: the BIOS stores it for Ctrl-Break.
inline constexpr uint16_t key_ctrl_break = 0x0000;
inline constexpr uint16_t key_insert = 0x5200, key_ctrl_insert = 0x9200, key_alt_insert = 0xA200;
inline constexpr uint16_t key_delete = 0x5300, key_ctrl_delete = 0x9300, key_alt_delete = 0xA300;
inline constexpr uint16_t key_page_up = 0x4900, key_ctrl_page_up = 0x8400, key_alt_page_up = 0x9900;
inline constexpr uint16_t key_page_down = 0x5100, key_ctrl_page_down = 0x7600, key_alt_page_down = 0xA100;
// Keypad 5 with NumLock off: no grey key of its own.
inline constexpr uint16_t key_keypad_centre = 0x4C00, key_ctrl_keypad_centre = 0x8F00;

// The keypad with NumLock on. The grey Enter key reads as key_enter; the
// BIOS tells it apart by storing it with scan byte E0h.
inline constexpr uint16_t key_keypad_0 = 0x5230, key_keypad_1 = 0x4F31, key_keypad_2 = 0x5032;
inline constexpr uint16_t key_keypad_3 = 0x5133, key_keypad_4 = 0x4B34, key_keypad_5 = 0x4C35;
inline constexpr uint16_t key_keypad_6 = 0x4D36, key_keypad_7 = 0x4737, key_keypad_8 = 0x4838;
inline constexpr uint16_t key_keypad_9 = 0x4939, key_keypad_decimal = 0x532E;
inline constexpr uint16_t key_keypad_divide = 0x352F, key_ctrl_keypad_divide = 0x9500, key_alt_keypad_divide = 0xA400;
inline constexpr uint16_t key_keypad_multiply = 0x372A, key_ctrl_keypad_multiply = 0x9600, key_alt_keypad_multiply = 0x3700;
inline constexpr uint16_t key_keypad_subtract = 0x4A2D, key_ctrl_keypad_subtract = 0x8E00, key_alt_keypad_subtract = 0x4A00;
inline constexpr uint16_t key_keypad_add = 0x4E2B, key_ctrl_keypad_add = 0x9000, key_alt_keypad_add = 0x4E00;
inline constexpr uint16_t key_alt_keypad_enter = 0xA600;
inline constexpr uint8_t grey_enter_scan_byte = 0xE0;

}  // namespace palven
