// The key decoder's data: what each key of the US PC keyboard is as a BIOS
// code, and which terminal sequences stand for which PC keys. One commented
// row per entry; the decoder's logic is in key_decoder.cpp.
#pragma once

#include <cstdint>

#include "platform/pc_keys.h"

namespace palven::frontend::key_decoder_tables {

// A key of the US PC keyboard that types a character. ctrl/alt are 0 where the
// BIOS has no code for the combination.
struct CharKey {
    uint8_t scan;
    char normal;
    char shifted;
    uint16_t ctrl;
    uint16_t alt;
};

inline constexpr CharKey char_keys[] = {
    {0x02, '1', '!', 0x0000, 0x7800},   // 1 !
    {0x03, '2', '@', 0x0300, 0x7900},   // 2 @  (Ctrl-2 is NUL)
    {0x04, '3', '#', 0x0000, 0x7A00},   // 3 #
    {0x05, '4', '$', 0x0000, 0x7B00},   // 4 $
    {0x06, '5', '%', 0x0000, 0x7C00},   // 5 %
    {0x07, '6', '^', 0x071E, 0x7D00},   // 6 ^  (Ctrl-6 is RS)
    {0x08, '7', '&', 0x0000, 0x7E00},   // 7 &
    {0x09, '8', '*', 0x0000, 0x7F00},   // 8 *
    {0x0A, '9', '(', 0x0000, 0x8000},   // 9 (
    {0x0B, '0', ')', 0x0000, 0x8100},   // 0 )
    {0x0C, '-', '_', 0x0C1F, 0x8200},   // - _  (Ctrl-- is US)
    {0x0D, '=', '+', 0x0000, 0x8300},   // = +
    {0x10, 'q', 'Q', 0x1011, 0x1000},   // Q
    {0x11, 'w', 'W', 0x1117, 0x1100},   // W
    {0x12, 'e', 'E', 0x1205, 0x1200},   // E
    {0x13, 'r', 'R', 0x1312, 0x1300},   // R
    {0x14, 't', 'T', 0x1414, 0x1400},   // T
    {0x15, 'y', 'Y', 0x1519, 0x1500},   // Y
    {0x16, 'u', 'U', 0x1615, 0x1600},   // U
    {0x17, 'i', 'I', 0x1709, 0x1700},   // I
    {0x18, 'o', 'O', 0x180F, 0x1800},   // O
    {0x19, 'p', 'P', 0x1910, 0x1900},   // P
    {0x1A, '[', '{', 0x1A1B, 0x1A00},   // [ {  (Ctrl-[ is ESC)
    {0x1B, ']', '}', 0x1B1D, 0x1B00},   // ] }
    {0x1E, 'a', 'A', 0x1E01, 0x1E00},   // A
    {0x1F, 's', 'S', 0x1F13, 0x1F00},   // S
    {0x20, 'd', 'D', 0x2004, 0x2000},   // D
    {0x21, 'f', 'F', 0x2106, 0x2100},   // F
    {0x22, 'g', 'G', 0x2207, 0x2200},   // G
    {0x23, 'h', 'H', 0x2308, 0x2300},   // H
    {0x24, 'j', 'J', 0x240A, 0x2400},   // J
    {0x25, 'k', 'K', 0x250B, 0x2500},   // K
    {0x26, 'l', 'L', 0x260C, 0x2600},   // L
    {0x27, ';', ':', 0x0000, 0x2700},   // ; :
    {0x28, '\'', '"', 0x0000, 0x2800},  // ' "
    {0x29, '`', '~', 0x0000, 0x2900},   // ` ~
    {0x2B, '\\', '|', 0x2B1C, 0x2B00},  // \ |
    {0x2C, 'z', 'Z', 0x2C1A, 0x2C00},   // Z
    {0x2D, 'x', 'X', 0x2D18, 0x2D00},   // X
    {0x2E, 'c', 'C', 0x2E03, 0x2E00},   // C
    {0x2F, 'v', 'V', 0x2F16, 0x2F00},   // V
    {0x30, 'b', 'B', 0x3002, 0x3000},   // B
    {0x31, 'n', 'N', 0x310E, 0x3100},   // N
    {0x32, 'm', 'M', 0x320D, 0x3200},   // M
    {0x33, ',', '<', 0x0000, 0x3300},   // , <
    {0x34, '.', '>', 0x0000, 0x3400},   // . >
    {0x35, '/', '?', 0x0000, 0x3500},   // / ?
    {0x39, ' ', ' ', 0x3920, 0x3920},   // Space
};

// What a terminal's C0 byte is as a PC key when it arrives alone.
inline constexpr uint16_t control_codes[32] = {
    0x0300,         // 00 Ctrl-@ / Ctrl-2 / Ctrl-Space
    0x1E01,         // 01 Ctrl-A
    0x3002,         // 02 Ctrl-B
    0x2E03,         // 03 Ctrl-C
    0x2004,         // 04 Ctrl-D
    0x1205,         // 05 Ctrl-E
    0x2106,         // 06 Ctrl-F
    0x2207,         // 07 Ctrl-G
    key_backspace,  // 08 Backspace (Ctrl-H)
    key_tab,        // 09 Tab (Ctrl-I)
    key_enter,      // 0A LF: the keypad Enter of tmux and Alacritty
    0x250B,         // 0B Ctrl-K
    0x260C,         // 0C Ctrl-L
    key_enter,      // 0D Enter (Ctrl-M)
    0x310E,         // 0E Ctrl-N
    0x180F,         // 0F Ctrl-O
    0x1910,         // 10 Ctrl-P
    0x1011,         // 11 Ctrl-Q
    0x1312,         // 12 Ctrl-R
    0x1F13,         // 13 Ctrl-S
    0x1414,         // 14 Ctrl-T
    0x1615,         // 15 Ctrl-U
    0x2F16,         // 16 Ctrl-V
    0x1117,         // 17 Ctrl-W
    0x2D18,         // 18 Ctrl-X
    0x1519,         // 19 Ctrl-Y
    0x2C1A,         // 1A Ctrl-Z
    key_escape,     // 1B Esc
    0x2B1C,         // 1C Ctrl-Backslash
    0x1B1D,         // 1D Ctrl-]
    0x071E,         // 1E Ctrl-6
    0x0C1F,         // 1F Ctrl-- (Ctrl-_, Ctrl-/)
};

// The same bytes behind an ESC prefix (Alt): Alt wins over Ctrl.
inline constexpr uint16_t alt_control_codes[32] = {
    0x7900,  // 00 Alt-2
    0x1E00,  // 01 Alt-A
    0x3000,  // 02 Alt-B
    0x2E00,  // 03 Alt-C
    0x2000,  // 04 Alt-D
    0x1200,  // 05 Alt-E
    0x2100,  // 06 Alt-F
    0x2200,  // 07 Alt-G
    0x0E00,  // 08 Alt-Backspace
    0xA500,  // 09 Alt-Tab
    0xA600,  // 0A Alt-keypad Enter
    0x2500,  // 0B Alt-K
    0x2600,  // 0C Alt-L
    0x1C00,  // 0D Alt-Enter
    0x3100,  // 0E Alt-N
    0x1800,  // 0F Alt-O
    0x1900,  // 10 Alt-P
    0x1000,  // 11 Alt-Q
    0x1300,  // 12 Alt-R
    0x1F00,  // 13 Alt-S
    0x1400,  // 14 Alt-T
    0x1600,  // 15 Alt-U
    0x2F00,  // 16 Alt-V
    0x1100,  // 17 Alt-W
    0x2D00,  // 18 Alt-X
    0x1500,  // 19 Alt-Y
    0x2C00,  // 1A Alt-Z
    0x0100,  // 1B Alt-Esc (not reached: ESC ESC is two Esc keys)
    0x2B00,  // 1C Alt-Backslash
    0x1B00,  // 1D Alt-]
    0x7D00,  // 1E Alt-6
    0x8200,  // 1F Alt--
};

// BIOS codes of a key by modifier column.
struct KeyColumns {
    uint16_t plain;
    uint16_t shift;
    uint16_t ctrl;
    uint16_t alt;
};

inline constexpr KeyColumns f1 = {key_f1, key_shift_f1, key_ctrl_f1, key_alt_f1};
inline constexpr KeyColumns f2 = {key_f2, key_shift_f2, key_ctrl_f2, key_alt_f2};
inline constexpr KeyColumns f3 = {key_f3, key_shift_f3, key_ctrl_f3, key_alt_f3};
inline constexpr KeyColumns f4 = {key_f4, key_shift_f4, key_ctrl_f4, key_alt_f4};
inline constexpr KeyColumns f5 = {key_f5, key_shift_f5, key_ctrl_f5, key_alt_f5};
inline constexpr KeyColumns f6 = {key_f6, key_shift_f6, key_ctrl_f6, key_alt_f6};
inline constexpr KeyColumns f7 = {key_f7, key_shift_f7, key_ctrl_f7, key_alt_f7};
inline constexpr KeyColumns f8 = {key_f8, key_shift_f8, key_ctrl_f8, key_alt_f8};
inline constexpr KeyColumns f9 = {key_f9, key_shift_f9, key_ctrl_f9, key_alt_f9};
inline constexpr KeyColumns f10 = {key_f10, key_shift_f10, key_ctrl_f10, key_alt_f10};
inline constexpr KeyColumns f11 = {key_f11, key_shift_f11, key_ctrl_f11, key_alt_f11};
inline constexpr KeyColumns f12 = {key_f12, key_shift_f12, key_ctrl_f12, key_alt_f12};
inline constexpr KeyColumns up = {key_up, key_up, key_ctrl_up, key_alt_up};
inline constexpr KeyColumns down = {key_down, key_down, key_ctrl_down, key_alt_down};
inline constexpr KeyColumns right = {key_right, key_right, key_ctrl_right, key_alt_right};
inline constexpr KeyColumns left = {key_left, key_left, key_ctrl_left, key_alt_left};
inline constexpr KeyColumns home = {key_home, key_home, key_ctrl_home, key_alt_home};
inline constexpr KeyColumns end = {key_end, key_end, key_ctrl_end, key_alt_end};
inline constexpr KeyColumns insert = {key_insert, key_insert, key_ctrl_insert, key_alt_insert};
inline constexpr KeyColumns del = {key_delete, key_delete, key_ctrl_delete, key_alt_delete};
inline constexpr KeyColumns page_up = {key_page_up, key_page_up, key_ctrl_page_up, key_alt_page_up};
inline constexpr KeyColumns page_down = {key_page_down, key_page_down, key_ctrl_page_down, key_alt_page_down};
// Keypad 5 with NumLock off
inline constexpr KeyColumns begin = {key_keypad_centre, key_keypad_centre, key_ctrl_keypad_centre, 0};
// CSI Z: Shift-Tab whatever else is held
inline constexpr KeyColumns back_tab = {key_shift_tab, key_shift_tab, key_shift_tab, key_shift_tab};
inline constexpr KeyColumns escape = {key_escape, key_escape, key_escape, key_alt_escape};
inline constexpr KeyColumns enter = {key_enter, key_enter, key_ctrl_enter, key_alt_enter};
inline constexpr KeyColumns tab = {key_tab, key_shift_tab, key_ctrl_tab, key_alt_tab};
inline constexpr KeyColumns backspace = {key_backspace, key_backspace, key_ctrl_backspace, key_alt_backspace};
// The Linux console's Shift-F1..F8 arrive as keys of their own.
inline constexpr KeyColumns shift_f1 = {key_shift_f1, key_shift_f1, key_ctrl_f1, key_alt_f1};
inline constexpr KeyColumns shift_f2 = {key_shift_f2, key_shift_f2, key_ctrl_f2, key_alt_f2};
inline constexpr KeyColumns shift_f3 = {key_shift_f3, key_shift_f3, key_ctrl_f3, key_alt_f3};
inline constexpr KeyColumns shift_f4 = {key_shift_f4, key_shift_f4, key_ctrl_f4, key_alt_f4};
inline constexpr KeyColumns shift_f5 = {key_shift_f5, key_shift_f5, key_ctrl_f5, key_alt_f5};
inline constexpr KeyColumns shift_f6 = {key_shift_f6, key_shift_f6, key_ctrl_f6, key_alt_f6};
inline constexpr KeyColumns shift_f7 = {key_shift_f7, key_shift_f7, key_ctrl_f7, key_alt_f7};
inline constexpr KeyColumns shift_f8 = {key_shift_f8, key_shift_f8, key_ctrl_f8, key_alt_f8};

// CSI n ~ keys (xterm VT220 style, tmux/screen/Linux console Home and End,
// rxvt Home and End, old xterm F1-F4).
struct TildeKey {
    uint16_t number;
    KeyColumns columns;
};
inline constexpr TildeKey tilde_keys[] = {
    {1, home},       // Home (tmux, screen, Linux console)
    {2, insert},     // Insert
    {3, del},        // Delete
    {4, end},        // End (tmux, screen, Linux console)
    {5, page_up},    // PgUp
    {6, page_down},  // PgDn
    {7, home},       // Home (rxvt)
    {8, end},        // End (rxvt)
    {11, f1},        // F1 (old xterm)
    {12, f2},        // F2 (old xterm)
    {13, f3},        // F3 (kitty and Ghostty send modified F3 so)
    {14, f4},        // F4 (old xterm)
    {15, f5},        // F5
    {17, f6},        // F6
    {18, f7},        // F7
    {19, f8},        // F8
    {20, f9},        // F9
    {21, f10},       // F10
    {23, f11},       // F11
    {24, f12},       // F12
    {25, shift_f1},  // Linux console Shift-F1
    {26, shift_f2},  // Linux console Shift-F2
    {28, shift_f3},  // Linux console Shift-F3
    {29, shift_f4},  // Linux console Shift-F4
    {31, shift_f5},  // Linux console Shift-F5
    {32, shift_f6},  // Linux console Shift-F6
    {33, shift_f7},  // Linux console Shift-F7
    {34, shift_f8},  // Linux console Shift-F8
    {57427, begin},  // kitty KP_BEGIN
};

// CSI 1;m X and SS3 X keys, by final byte.
struct LetterKey {
    char final_byte;
    KeyColumns columns;
};
inline constexpr LetterKey letter_keys[] = {
    {'A', up},        // CUU form: Up
    {'B', down},      // Down
    {'C', right},     // Right
    {'D', left},      // Left
    {'H', home},      // Home
    {'F', end},       // End
    {'E', begin},     // keypad 5 with NumLock off
    {'P', f1},        // F1
    {'Q', f2},        // F2
    {'R', f3},        // F3 (CSI form only with modifiers, see legacy_key)
    {'S', f4},        // F4
    {'Z', back_tab},  // CBT form: Shift-Tab
};

// A keypad key. numlock_on/numlock_off are chosen by Shift XOR NumLock, as the
// BIOS does; 0 where the BIOS has no code.
struct KeypadKey {
    uint16_t numlock_on;
    uint16_t numlock_off;
    uint16_t ctrl;
    uint16_t alt;
    bool grey_enter;
};
enum Keypad : uint8_t {
    kp_0, kp_1, kp_2, kp_3, kp_4, kp_5, kp_6, kp_7, kp_8, kp_9,
    kp_decimal, kp_divide, kp_multiply, kp_subtract, kp_add, kp_enter, kp_equal, kp_separator,
};
inline constexpr KeypadKey keypad_keys[] = {
    {key_keypad_0, key_insert, key_ctrl_insert, 0, false},                // kp_0
    {key_keypad_1, key_end, key_ctrl_end, 0, false},                      // kp_1
    {key_keypad_2, key_down, key_ctrl_down, 0, false},                    // kp_2
    {key_keypad_3, key_page_down, key_ctrl_page_down, 0, false},          // kp_3
    {key_keypad_4, key_left, key_ctrl_left, 0, false},                    // kp_4
    {key_keypad_5, key_keypad_centre, key_ctrl_keypad_centre, 0, false},  // kp_5
    {key_keypad_6, key_right, key_ctrl_right, 0, false},                  // kp_6
    {key_keypad_7, key_home, key_ctrl_home, 0, false},                    // kp_7
    {key_keypad_8, key_up, key_ctrl_up, 0, false},                        // kp_8
    {key_keypad_9, key_page_up, key_ctrl_page_up, 0, false},              // kp_9
    {key_keypad_decimal, key_delete, key_ctrl_delete, 0, false},          // kp_decimal
    {key_keypad_divide, key_keypad_divide, key_ctrl_keypad_divide, key_alt_keypad_divide, false},
    {key_keypad_multiply, key_keypad_multiply, key_ctrl_keypad_multiply, key_alt_keypad_multiply, false},
    {key_keypad_subtract, key_keypad_subtract, key_ctrl_keypad_subtract, key_alt_keypad_subtract, false},
    {key_keypad_add, key_keypad_add, key_ctrl_keypad_add, key_alt_keypad_add, false},
    {key_enter, key_enter, key_ctrl_enter, key_alt_keypad_enter, true},  // kp_enter (grey Enter)
    {0x0D3D, 0x0D3D, 0, 0x8300, false},                                  // kp_equal: no PC key, the main =
    {0x332C, 0x332C, 0, 0x3300, false},                                  // kp_separator: no PC key, the main ,
};

// SS3 finals of the application keypad.
struct Ss3KeypadKey {
    char final_byte;
    Keypad key;
};
inline constexpr Ss3KeypadKey ss3_keypad_keys[] = {
    {'p', kp_0},         // KP 0
    {'q', kp_1},         // KP 1
    {'r', kp_2},         // KP 2
    {'s', kp_3},         // KP 3
    {'t', kp_4},         // KP 4
    {'u', kp_5},         // KP 5
    {'v', kp_6},         // KP 6
    {'w', kp_7},         // KP 7
    {'x', kp_8},         // KP 8
    {'y', kp_9},         // KP 9
    {'n', kp_decimal},   // KP .
    {'o', kp_divide},    // KP /
    {'j', kp_multiply},  // KP *
    {'m', kp_subtract},  // KP -
    {'k', kp_add},       // KP +
    {'l', kp_add},       // KP , of the VT220 keypad: where the PC has +
    {'M', kp_enter},     // KP Enter
    {'X', kp_equal},     // KP =
};

// kitty functional codes of the keypad.
struct KittyKeypadKey {
    uint16_t code;
    Keypad key;
    bool numlock_off;  // the NumLock-off code of the key
};
inline constexpr KittyKeypadKey kitty_keypad_keys[] = {
    {57399, kp_0, false},          // KP_0
    {57400, kp_1, false},          // KP_1
    {57401, kp_2, false},          // KP_2
    {57402, kp_3, false},          // KP_3
    {57403, kp_4, false},          // KP_4
    {57404, kp_5, false},          // KP_5
    {57405, kp_6, false},          // KP_6
    {57406, kp_7, false},          // KP_7
    {57407, kp_8, false},          // KP_8
    {57408, kp_9, false},          // KP_9
    {57409, kp_decimal, false},    // KP_DECIMAL
    {57410, kp_divide, false},     // KP_DIVIDE
    {57411, kp_multiply, false},   // KP_MULTIPLY
    {57412, kp_subtract, false},   // KP_SUBTRACT
    {57413, kp_add, false},        // KP_ADD
    {57414, kp_enter, false},      // KP_ENTER
    {57415, kp_equal, false},      // KP_EQUAL
    {57416, kp_separator, false},  // KP_SEPARATOR
    {57417, kp_4, true},           // KP_LEFT
    {57418, kp_6, true},           // KP_RIGHT
    {57419, kp_8, true},           // KP_UP
    {57420, kp_2, true},           // KP_DOWN
    {57421, kp_9, true},           // KP_PAGE_UP
    {57422, kp_3, true},           // KP_PAGE_DOWN
    {57423, kp_7, true},           // KP_HOME
    {57424, kp_1, true},           // KP_END
    {57425, kp_0, true},           // KP_INSERT
    {57426, kp_decimal, true},     // KP_DELETE
    {57427, kp_5, true},           // KP_BEGIN
};

// Other kitty key codes with a PC key.
struct KittyKey {
    uint16_t code;
    KeyColumns columns;
};
inline constexpr KittyKey kitty_keys[] = {
    {8, backspace},    // BS as sent by modifyOtherKeys
    {9, tab},          // TAB
    {13, enter},       // ENTER
    {27, escape},      // ESCAPE
    {127, backspace},  // BACKSPACE
};

inline constexpr uint32_t kitty_pause = 57362;
inline constexpr uint32_t kitty_left_alt = 57443;
inline constexpr uint32_t kitty_right_alt = 57449;

}  // namespace palven::frontend::key_decoder_tables
