// What a VT220 or VT100 keyboard sends for the PC keys that stand in for its
// function, editing and keypad keys.
#pragma once

#include <cstdint>

#include "platform/pc_keys.h"

namespace palven::key_tables {

// A function or editing key: ESC, the introducer, then the tail. PF1 to PF4
// are SS3 sequences and the rest CSI ones, whatever the cursor-key mode: a
// VT220 sends ESC [ 3 ~ for Remove also while the host has DECCKM set, and
// hosts know no other form.
struct FunctionKey {
    uint16_t code;
    uint8_t introducer;
    const char* tail;
};

inline constexpr FunctionKey vt220_keys[] = {
    {key_f1, 'O', "P"},           // F1: PF1
    {key_f2, 'O', "Q"},           // F2: PF2
    {key_f3, 'O', "R"},           // F3: PF3
    {key_f4, 'O', "S"},           // F4: PF4
    {key_f6, '[', "17~"},         // F6: F6
    {key_f7, '[', "18~"},         // F7: F7
    {key_f8, '[', "19~"},         // F8: F8
    {key_f9, '[', "20~"},         // F9: F9
    {key_f10, '[', "21~"},        // F10: F10
    {key_shift_f1, '[', "23~"},   // Shift-F1: F11
    {key_shift_f2, '[', "24~"},   // Shift-F2: F12
    {key_shift_f3, '[', "25~"},   // Shift-F3: F13
    {key_shift_f4, '[', "26~"},   // Shift-F4: F14
    {key_shift_f5, '[', "28~"},   // Shift-F5: F15 (Help)
    {key_shift_f6, '[', "29~"},   // Shift-F6: F16 (Do)
    {key_shift_f7, '[', "31~"},   // Shift-F7: F17
    {key_shift_f8, '[', "32~"},   // Shift-F8: F18
    {key_shift_f9, '[', "33~"},   // Shift-F9: F19
    {key_shift_f10, '[', "34~"},  // Shift-F10: F20
    {key_f11, '[', "23~"},        // F11: F11
    {key_f12, '[', "24~"},        // F12: F12
    {key_home, '[', "1~"},        // Home: Find
    {key_insert, '[', "2~"},      // Insert: Insert Here
    {key_delete, '[', "3~"},      // Delete: Remove
    {key_end, '[', "4~"},         // End: Select
    {key_page_up, '[', "5~"},     // PgUp: Prev Screen
    {key_page_down, '[', "6~"},   // PgDn: Next Screen
};

// The VT100 has only the four PF keys: ESC and one letter.
struct PfKey {
    uint16_t code;
    uint8_t final;
};

inline constexpr PfKey vt100_pf_keys[] = {
    {key_f1, 'P'},  // F1: PF1
    {key_f2, 'Q'},  // F2: PF2
    {key_f3, 'R'},  // F3: PF3
    {key_f4, 'S'},  // F4: PF4
};

// A keypad key (NumLock on) in numeric keypad mode: the byte it sends on an
// 83-key and on an enhanced keyboard. The PC keypad stands in for the VT
// keypad's minus, comma and Enter keys.
struct NumericKey {
    uint16_t code;
    uint8_t on_83_key;
    uint8_t on_enhanced;
};

inline constexpr NumericKey numeric_keypad[] = {
    {key_keypad_multiply, '-', '*'},  // "*" (PrtSc/"*"): minus on the 83-key keyboard
    {key_keypad_subtract, ',', '-'},  // "-": comma on the 83-key, minus on the enhanced keyboard
    {key_keypad_add, 0x0D, ','},      // "+": Enter on the 83-key, comma on the enhanced keyboard
    {key_keypad_7, '7', '7'},         // 7
    {key_keypad_8, '8', '8'},         // 8
    {key_keypad_9, '9', '9'},         // 9
    {key_keypad_4, '4', '4'},         // 4
    {key_keypad_5, '5', '5'},         // 5
    {key_keypad_6, '6', '6'},         // 6
    {key_keypad_1, '1', '1'},         // 1
    {key_keypad_2, '2', '2'},         // 2
    {key_keypad_3, '3', '3'},         // 3
    {key_keypad_0, '0', '0'},         // 0
    {key_keypad_decimal, '.', '.'},   // "."
};

// A keypad key in application keypad mode: the letter after ESC O on an
// 83-key and on an enhanced keyboard; 0 leaves the key to the plain
// character step. Enter is decided apart (the grey Enter key).
struct ApplicationKey {
    uint16_t code;
    uint8_t on_83_key;
    uint8_t on_enhanced;
};

inline constexpr ApplicationKey application_keypad[] = {
    {key_keypad_multiply, 'm', 0},    // "*": minus on the 83-key; an ordinary "*" on the enhanced keyboard
    {key_keypad_subtract, 'l', 'm'},  // "-": comma on the 83-key, minus on the enhanced keyboard
    {key_keypad_add, 'M', 'l'},       // "+": Enter on the 83-key, comma on the enhanced keyboard
    {key_keypad_0, 'p', 'p'},         // 0
    {key_keypad_1, 'q', 'q'},         // 1
    {key_keypad_2, 'r', 'r'},         // 2
    {key_keypad_3, 's', 's'},         // 3
    {key_keypad_4, 't', 't'},         // 4
    {key_keypad_5, 'u', 'u'},         // 5
    {key_keypad_6, 'v', 'v'},         // 6
    {key_keypad_7, 'w', 'w'},         // 7
    {key_keypad_8, 'x', 'x'},         // 8
    {key_keypad_9, 'y', 'y'},         // 9
    {key_keypad_decimal, 'n', 'n'},   // "."
};

// The four cursor keys: ESC, the cursor-key introducer, the letter.
struct CursorKey {
    uint16_t code;
    uint8_t final;
};

inline constexpr CursorKey cursor_keys[] = {
    {key_up, 'A'},     // Up
    {key_down, 'B'},   // Down
    {key_right, 'C'},  // Right
    {key_left, 'D'},   // Left
};

// Alt with a character key: the BIOS gives the scan code alone; the key goes
// out as ESC and the key's unshifted character, as a Meta key sends it.
struct AltKey {
    uint8_t scan;
    uint8_t character;
};

inline constexpr AltKey alt_keys[] = {
    {0x10, 'q'}, {0x11, 'w'}, {0x12, 'e'}, {0x13, 'r'}, {0x14, 't'}, {0x15, 'y'}, {0x16, 'u'},
    {0x17, 'i'}, {0x18, 'o'}, {0x19, 'p'}, {0x1A, '['}, {0x1B, ']'}, {0x1E, 'a'}, {0x1F, 's'},
    {0x20, 'd'}, {0x21, 'f'}, {0x22, 'g'}, {0x23, 'h'}, {0x24, 'j'}, {0x25, 'k'}, {0x26, 'l'},
    {0x27, ';'}, {0x28, '\''}, {0x29, '`'}, {0x2B, '\\'}, {0x2C, 'z'}, {0x2D, 'x'}, {0x2E, 'c'},
    {0x2F, 'v'}, {0x30, 'b'}, {0x31, 'n'}, {0x32, 'm'}, {0x33, ','}, {0x34, '.'}, {0x35, '/'},
    {0x78, '1'}, {0x79, '2'}, {0x7A, '3'}, {0x7B, '4'}, {0x7C, '5'}, {0x7D, '6'}, {0x7E, '7'},
    {0x7F, '8'}, {0x80, '9'}, {0x81, '0'}, {0x82, '-'}, {0x83, '='}, {0x1C, '\r'},
};

}  // namespace palven::key_tables
