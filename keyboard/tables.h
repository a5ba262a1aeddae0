// What a VT220 or VT100 keyboard sends for the PC keys that stand in for its
// function, editing and keypad keys.
#pragma once

#include <cstdint>

namespace palven::key_tables {

// A function or editing key: ESC, the introducer, then the tail. An
// introducer of 0 means the cursor-key introducer ("[" or "O" as the host set
// cursor-key mode); PF1 to PF4 always use "O".
struct FunctionKey {
    uint16_t code;
    uint8_t introducer;
    const char* tail;
};

inline constexpr uint8_t cursor_keys_choose = 0;

inline constexpr FunctionKey vt220_keys[] = {
    {0x3B00, 'O', "P"},                    // F1: PF1
    {0x3C00, 'O', "Q"},                    // F2: PF2
    {0x3D00, 'O', "R"},                    // F3: PF3
    {0x3E00, 'O', "S"},                    // F4: PF4
    {0x4000, cursor_keys_choose, "17~"},   // F6: F6
    {0x4100, cursor_keys_choose, "18~"},   // F7: F7
    {0x4200, cursor_keys_choose, "19~"},   // F8: F8
    {0x4300, cursor_keys_choose, "20~"},   // F9: F9
    {0x4400, cursor_keys_choose, "21~"},   // F10: F10
    {0x5400, cursor_keys_choose, "23~"},   // Shift-F1: F11
    {0x5500, cursor_keys_choose, "24~"},   // Shift-F2: F12
    {0x5600, cursor_keys_choose, "25~"},   // Shift-F3: F13
    {0x5700, cursor_keys_choose, "26~"},   // Shift-F4: F14
    {0x5800, cursor_keys_choose, "28~"},   // Shift-F5: F15 (Help)
    {0x5900, cursor_keys_choose, "29~"},   // Shift-F6: F16 (Do)
    {0x5A00, cursor_keys_choose, "31~"},   // Shift-F7: F17
    {0x5B00, cursor_keys_choose, "32~"},   // Shift-F8: F18
    {0x5C00, cursor_keys_choose, "33~"},   // Shift-F9: F19
    {0x5D00, cursor_keys_choose, "34~"},   // Shift-F10: F20
    {0x4700, cursor_keys_choose, "1~"},    // Home: Find
    {0x5200, cursor_keys_choose, "2~"},    // Insert: Insert Here
    {0x5300, cursor_keys_choose, "3~"},    // Delete: Remove
    {0x4F00, cursor_keys_choose, "4~"},    // End: Select
    {0x4900, cursor_keys_choose, "5~"},    // PgUp: Prev Screen
    {0x5100, cursor_keys_choose, "6~"},    // PgDn: Next Screen
};

// The VT100 has only the four PF keys: ESC and one letter.
struct PfKey {
    uint16_t code;
    uint8_t final;
};

inline constexpr PfKey vt100_pf_keys[] = {
    {0x3B00, 'P'},  // F1: PF1
    {0x3C00, 'Q'},  // F2: PF2
    {0x3D00, 'R'},  // F3: PF3
    {0x3E00, 'S'},  // F4: PF4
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
    {0x372A, '-', '*'},    // "*" (PrtSc/"*"): minus on the 83-key keyboard
    {0x4A2D, ',', '-'},    // "-": comma on the 83-key, minus on the enhanced keyboard
    {0x4E2B, 0x0D, ','},   // "+": Enter on the 83-key, comma on the enhanced keyboard
    {0x4737, '7', '7'},    // 7
    {0x4838, '8', '8'},    // 8
    {0x4939, '9', '9'},    // 9
    {0x4B34, '4', '4'},    // 4
    {0x4C35, '5', '5'},    // 5
    {0x4D36, '6', '6'},    // 6
    {0x4F31, '1', '1'},    // 1
    {0x5032, '2', '2'},    // 2
    {0x5133, '3', '3'},    // 3
    {0x5230, '0', '0'},    // 0
    {0x532E, '.', '.'},    // "."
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
    {0x372A, 'm', 0},      // "*": minus on the 83-key; an ordinary "*" on the enhanced keyboard
    {0x4A2D, 'l', 'm'},    // "-": comma on the 83-key, minus on the enhanced keyboard
    {0x4E2B, 'M', 'l'},    // "+": Enter on the 83-key, comma on the enhanced keyboard
    {0x5230, 'p', 'p'},    // 0
    {0x4F31, 'q', 'q'},    // 1
    {0x5032, 'r', 'r'},    // 2
    {0x5133, 's', 's'},    // 3
    {0x4B34, 't', 't'},    // 4
    {0x4C35, 'u', 'u'},    // 5
    {0x4D36, 'v', 'v'},    // 6
    {0x4737, 'w', 'w'},    // 7
    {0x4838, 'x', 'x'},    // 8
    {0x4939, 'y', 'y'},    // 9
    {0x532E, 'n', 'n'},    // "."
};

// The four cursor keys: ESC, the cursor-key introducer, the letter.
struct CursorKey {
    uint16_t code;
    uint8_t final;
};

inline constexpr CursorKey cursor_keys[] = {
    {0x4800, 'A'},  // Up
    {0x5000, 'B'},  // Down
    {0x4D00, 'C'},  // Right
    {0x4B00, 'D'},  // Left
};

inline constexpr uint16_t key_backspace = 0x0E08;
inline constexpr uint16_t key_ctrl_end = 0x7500;
inline constexpr uint16_t key_enter = 0x1C0D;
// The BIOS stores the enhanced keyboard's keypad Enter with this scan byte.
inline constexpr uint8_t grey_scan_byte = 0xE0;

}  // namespace palven::key_tables
