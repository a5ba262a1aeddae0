#include "platform/linux/key_decoder.h"

#include <algorithm>
#include <optional>

#include "platform/cp437.h"
#include "platform/pc_keys.h"

namespace palven::linux_console {
namespace {

using Events = std::vector<KeyEvent>;

// A key of the US PC keyboard that types a character. ctrl/alt are 0 where the
// BIOS has no code for the combination.
struct CharKey {
    uint8_t scan;
    char normal;
    char shifted;
    uint16_t ctrl;
    uint16_t alt;
};

constexpr CharKey char_keys[] = {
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
constexpr uint16_t control_codes[32] = {
    0x0300,  // 00 Ctrl-@ / Ctrl-2 / Ctrl-Space
    0x1E01,  // 01 Ctrl-A
    0x3002,  // 02 Ctrl-B
    0x2E03,  // 03 Ctrl-C
    0x2004,  // 04 Ctrl-D
    0x1205,  // 05 Ctrl-E
    0x2106,  // 06 Ctrl-F
    0x2207,  // 07 Ctrl-G
    0x0E08,  // 08 Backspace (Ctrl-H)
    0x0F09,  // 09 Tab (Ctrl-I)
    0x1C0D,  // 0A LF: the keypad Enter of tmux and Alacritty
    0x250B,  // 0B Ctrl-K
    0x260C,  // 0C Ctrl-L
    0x1C0D,  // 0D Enter (Ctrl-M)
    0x310E,  // 0E Ctrl-N
    0x180F,  // 0F Ctrl-O
    0x1910,  // 10 Ctrl-P
    0x1011,  // 11 Ctrl-Q
    0x1312,  // 12 Ctrl-R
    0x1F13,  // 13 Ctrl-S
    0x1414,  // 14 Ctrl-T
    0x1615,  // 15 Ctrl-U
    0x2F16,  // 16 Ctrl-V
    0x1117,  // 17 Ctrl-W
    0x2D18,  // 18 Ctrl-X
    0x1519,  // 19 Ctrl-Y
    0x2C1A,  // 1A Ctrl-Z
    0x011B,  // 1B Esc
    0x2B1C,  // 1C Ctrl-Backslash
    0x1B1D,  // 1D Ctrl-]
    0x071E,  // 1E Ctrl-6
    0x0C1F,  // 1F Ctrl-- (Ctrl-_, Ctrl-/)
};

// The same bytes behind an ESC prefix (Alt): Alt wins over Ctrl.
constexpr uint16_t alt_control_codes[32] = {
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

constexpr KeyColumns f1 = {key_f1, key_shift_f1, key_ctrl_f1, key_alt_f1};
constexpr KeyColumns f2 = {key_f2, key_shift_f2, key_ctrl_f2, key_alt_f2};
constexpr KeyColumns f3 = {key_f3, key_shift_f3, key_ctrl_f3, key_alt_f3};
constexpr KeyColumns f4 = {key_f4, key_shift_f4, key_ctrl_f4, key_alt_f4};
constexpr KeyColumns f5 = {key_f5, key_shift_f5, key_ctrl_f5, key_alt_f5};
constexpr KeyColumns f6 = {key_f6, key_shift_f6, key_ctrl_f6, key_alt_f6};
constexpr KeyColumns f7 = {key_f7, key_shift_f7, key_ctrl_f7, key_alt_f7};
constexpr KeyColumns f8 = {key_f8, key_shift_f8, key_ctrl_f8, key_alt_f8};
constexpr KeyColumns f9 = {key_f9, key_shift_f9, key_ctrl_f9, key_alt_f9};
constexpr KeyColumns f10 = {key_f10, key_shift_f10, key_ctrl_f10, key_alt_f10};
constexpr KeyColumns f11 = {key_f11, key_shift_f11, key_ctrl_f11, key_alt_f11};
constexpr KeyColumns f12 = {key_f12, key_shift_f12, key_ctrl_f12, key_alt_f12};
constexpr KeyColumns up = {key_up, key_up, key_ctrl_up, key_alt_up};
constexpr KeyColumns down = {key_down, key_down, key_ctrl_down, key_alt_down};
constexpr KeyColumns right = {key_right, key_right, key_ctrl_right, key_alt_right};
constexpr KeyColumns left = {key_left, key_left, key_ctrl_left, key_alt_left};
constexpr KeyColumns home = {key_home, key_home, key_ctrl_home, key_alt_home};
constexpr KeyColumns end = {key_end, key_end, key_ctrl_end, key_alt_end};
constexpr KeyColumns insert = {key_insert, key_insert, key_ctrl_insert, key_alt_insert};
constexpr KeyColumns del = {key_delete, key_delete, key_ctrl_delete, key_alt_delete};
constexpr KeyColumns page_up = {key_page_up, key_page_up, key_ctrl_page_up, key_alt_page_up};
constexpr KeyColumns page_down = {key_page_down, key_page_down, key_ctrl_page_down, key_alt_page_down};
// Keypad 5 with NumLock off
constexpr KeyColumns begin = {key_keypad_centre, key_keypad_centre, key_ctrl_keypad_centre, 0};
// CSI Z: Shift-Tab whatever else is held
constexpr KeyColumns back_tab = {key_shift_tab, key_shift_tab, key_shift_tab, key_shift_tab};
constexpr KeyColumns escape = {key_escape, key_escape, key_escape, key_alt_escape};
constexpr KeyColumns enter = {key_enter, key_enter, key_ctrl_enter, key_alt_enter};
constexpr KeyColumns tab = {key_tab, key_shift_tab, key_ctrl_tab, key_alt_tab};
constexpr KeyColumns backspace = {key_backspace, key_backspace, key_ctrl_backspace, key_alt_backspace};
// The Linux console's Shift-F1..F8 arrive as keys of their own.
constexpr KeyColumns shift_f1 = {key_shift_f1, key_shift_f1, key_ctrl_f1, key_alt_f1};
constexpr KeyColumns shift_f2 = {key_shift_f2, key_shift_f2, key_ctrl_f2, key_alt_f2};
constexpr KeyColumns shift_f3 = {key_shift_f3, key_shift_f3, key_ctrl_f3, key_alt_f3};
constexpr KeyColumns shift_f4 = {key_shift_f4, key_shift_f4, key_ctrl_f4, key_alt_f4};
constexpr KeyColumns shift_f5 = {key_shift_f5, key_shift_f5, key_ctrl_f5, key_alt_f5};
constexpr KeyColumns shift_f6 = {key_shift_f6, key_shift_f6, key_ctrl_f6, key_alt_f6};
constexpr KeyColumns shift_f7 = {key_shift_f7, key_shift_f7, key_ctrl_f7, key_alt_f7};
constexpr KeyColumns shift_f8 = {key_shift_f8, key_shift_f8, key_ctrl_f8, key_alt_f8};

// CSI n ~ keys (xterm VT220 style, tmux/screen/Linux console Home and End,
// rxvt Home and End, old xterm F1-F4).
struct TildeKey {
    uint16_t number;
    KeyColumns columns;
};
constexpr TildeKey tilde_keys[] = {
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
constexpr LetterKey letter_keys[] = {
    {'A', up},        // CUU form: Up
    {'B', down},      // Down
    {'C', right},     // Right
    {'D', left},      // Left
    {'H', home},      // Home
    {'F', end},       // End
    {'E', begin},     // keypad 5 with NumLock off
    {'P', f1},        // F1
    {'Q', f2},        // F2
    {'R', f3},        // F3 (CSI form only with modifiers, see dispatch_csi)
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
constexpr KeypadKey keypad_keys[] = {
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
constexpr Ss3KeypadKey ss3_keypad_keys[] = {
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
constexpr KittyKeypadKey kitty_keypad_keys[] = {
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
constexpr KittyKey kitty_keys[] = {
    {8, backspace},    // BS as sent by modifyOtherKeys
    {9, tab},          // TAB
    {13, enter},       // ENTER
    {27, escape},      // ESCAPE
    {127, backspace},  // BACKSPACE
};

constexpr uint32_t kitty_left_alt = 57443;
constexpr uint32_t kitty_right_alt = 57449;
constexpr int event_press = 1;
constexpr int event_repeat = 2;
constexpr int event_release = 3;

// xterm modifier parameter: 1 + bits (kitty adds super 8, hyper 16, meta 32,
// caps lock 64, num lock 128). Meta counts as Alt; Super and Hyper are ignored.
struct Modifiers {
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
    bool caps_lock = false;
};

Modifiers modifiers_from(int32_t value) {
    const unsigned bits = value > 1 ? static_cast<unsigned>(value - 1) : 0;
    Modifiers m;
    m.shift = (bits & 1) != 0;
    m.alt = (bits & (2 | 32)) != 0;
    m.ctrl = (bits & 4) != 0;
    m.caps_lock = (bits & 64) != 0;
    return m;
}

// The BIOS has no code for a combination of modifiers: Alt wins, then Ctrl, then Shift.
uint16_t pick(const KeyColumns& k, Modifiers m) {
    if (m.alt) return k.alt;
    if (m.ctrl) return k.ctrl;
    if (m.shift) return k.shift;
    return k.plain;
}

struct Key {
    uint16_t code = 0;
    bool grey_enter = false;
};

Key pick_keypad(Keypad which, Modifiers m, bool numlock_off) {
    const KeypadKey& k = keypad_keys[which];
    uint16_t code;
    if (m.alt) {
        code = k.alt;
    } else if (m.ctrl) {
        code = k.ctrl;
    } else {
        code = (numlock_off != m.shift) ? k.numlock_off : k.numlock_on;
    }
    return {code, k.grey_enter};
}

const CharKey* find_char_key(uint32_t c, bool& is_shifted) {
    for (const CharKey& k : char_keys) {
        if (static_cast<uint32_t>(static_cast<unsigned char>(k.normal)) == c) {
            is_shifted = false;
            return &k;
        }
        if (static_cast<uint32_t>(static_cast<unsigned char>(k.shifted)) == c) {
            is_shifted = true;
            return &k;
        }
    }
    return nullptr;
}

// The key code of a typed character: ASCII with the US scan code, anything
// else as its CP437 character with scan byte 0 (as Alt+keypad entry gives).
// 0 when the PC cannot type it.
uint16_t character_code(uint32_t cp) {
    if (cp >= 0x20 && cp < 0x7F) {
        bool is_shifted = false;
        const CharKey* k = find_char_key(cp, is_shifted);
        return k ? static_cast<uint16_t>(k->scan << 8 | cp) : 0;
    }
    // Below 80h the PC's glyphs are control characters on the line.
    if (cp >= 0x80) {
        const std::optional<uint8_t> code = cp437_shown_as(cp);
        if (code && *code >= 0x80) return *code;
    }
    return 0;
}

void emit_key(Events& out, uint16_t code, bool grey_enter = false, bool pasted = false) {
    if (code == 0) return;
    KeyEvent e;
    e.code = code;
    e.grey_enter = grey_enter;
    e.pasted = pasted;
    out.push_back(e);
}

void emit_reply(Events& out, KeyEvent::Kind kind, int32_t value) {
    KeyEvent e;
    e.kind = kind;
    e.flags = value > 0 ? static_cast<uint8_t>(std::min<int32_t>(value, 255)) : 0;
    out.push_back(e);
}

uint16_t alt_code_for_byte(uint8_t b) {
    if (b < 0x20) return alt_control_codes[b];
    if (b == 0x7F) return key_alt_backspace;
    bool is_shifted = false;
    const CharKey* k = find_char_key(b, is_shifted);
    return k ? k->alt : 0;
}

// Parameters of a control sequence: prefix, fields separated by ';', sub-fields by ':'.
struct Params {
    static constexpr int max_fields = 8;
    static constexpr int max_subs = 8;
    static constexpr int32_t max_value = 9999999;
    uint8_t prefix = 0;        // < = > ? before the first parameter
    uint8_t intermediate = 0;  // the last byte 20h-2Fh
    bool malformed = false;
    int fields = 0;
    int subs[max_fields] = {};
    int32_t value[max_fields][max_subs];

    Params() {
        for (auto& field : value)
            for (auto& v : field) v = -1;
    }
    // -1 when absent
    int32_t get(int field, int sub) const {
        return field < fields && sub < subs[field] ? value[field][sub] : -1;
    }
};

Params parse_params(const uint8_t* bytes, size_t length) {
    Params p;
    size_t i = 0;
    if (length > 0 && bytes[0] >= 0x3C && bytes[0] <= 0x3F) p.prefix = bytes[i++];
    int field = 0;
    int sub = 0;
    for (; i < length; ++i) {
        const uint8_t b = bytes[i];
        if (b >= 0x20 && b <= 0x2F) {
            p.intermediate = b;
            continue;
        }
        if (p.intermediate != 0 || b >= 0x3C) {  // parameter after intermediate, or misplaced prefix
            p.malformed = true;
            return p;
        }
        if (p.fields == 0) {
            p.fields = 1;
            p.subs[0] = 1;
        }
        if (b == ';') {
            if (++field >= Params::max_fields) {
                p.malformed = true;
                return p;
            }
            sub = 0;
            p.fields = field + 1;
            p.subs[field] = 1;
        } else if (b == ':') {
            ++sub;
            if (sub < Params::max_subs) p.subs[field] = sub + 1;
        } else if (sub < Params::max_subs) {
            int32_t& v = p.value[field][sub];
            v = std::min<int32_t>((v < 0 ? 0 : v) * 10 + (b - '0'), Params::max_value);
        }
    }
    return p;
}

bool valid_event(int32_t event) {
    return event == -1 || event == event_press || event == event_repeat || event == event_release;
}

}  // namespace

void KeyDecoder::feed(const uint8_t* data, size_t length, uint64_t now_ms, Events& out) {
    // A caller that was late with flush_due still sees the ESC alone.
    if (waiting() && now_ms >= next_deadline()) flush_due(now_ms, out);
    for (size_t i = 0; i < length; ++i) {
        last_byte_ms_ = now_ms;
        (this->*state_)(data[i], out);
    }
}

void KeyDecoder::flush_due(uint64_t now_ms, Events& out) {
    if (!waiting() || now_ms < next_deadline()) return;
    const bool bare = sequence_length_ == 0 && !sequence_overflow_;
    // ESC and ESC [ / ESC O / ESC P ... with nothing behind are Esc and Alt keys;
    // anything longer is a sequence cut short and is dropped.
    if (state_ == &KeyDecoder::escape_state) {
        emit_key(out, key_escape);
    } else if (state_ == &KeyDecoder::csi_state && bare) {
        emit_key(out, alt_code_for_byte('['));
    } else if (state_ == &KeyDecoder::ss3_state && bare) {
        emit_key(out, alt_code_for_byte('O'));
    } else if (state_ == &KeyDecoder::string_state && !string_has_content_) {
        emit_key(out, alt_code_for_byte(string_introducer_));
    }
    enter(&KeyDecoder::ground_state);
}

uint64_t KeyDecoder::next_deadline() const {
    return waiting() ? last_byte_ms_ + esc_wait_ms : 0;
}

bool KeyDecoder::waiting() const {
    return state_ == &KeyDecoder::escape_state || state_ == &KeyDecoder::csi_state ||
           state_ == &KeyDecoder::ss3_state || state_ == &KeyDecoder::console_function_key_state ||
           state_ == &KeyDecoder::string_state || state_ == &KeyDecoder::string_escape_state;
}

void KeyDecoder::enter(State state) {
    state_ = state;
    sequence_length_ = 0;
    sequence_overflow_ = false;
}

void KeyDecoder::collect(uint8_t byte) {
    if (sequence_length_ < max_sequence_bytes)
        sequence_[sequence_length_++] = byte;
    else
        sequence_overflow_ = true;
}

// A byte that cannot be part of the sequence ends it unfinished: the sequence
// is dropped, ESC starts the next one, CAN and SUB only cancel, and anything
// else is a key of its own.
void KeyDecoder::abandon_sequence(uint8_t byte, Events& out) {
    enter(&KeyDecoder::ground_state);
    if (byte == 0x1B)
        enter(&KeyDecoder::escape_state);
    else if (byte != 0x18 && byte != 0x1A)
        ground_state(byte, out);
}

KeyDecoder::Utf8Step KeyDecoder::take_utf8(uint8_t byte, uint32_t& code_point) {
    if (utf8_remaining_ == 0) {
        if (byte >= 0xC2 && byte <= 0xDF) {
            utf8_code_point_ = byte & 0x1F;
            utf8_remaining_ = 1;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            utf8_code_point_ = byte & 0x0F;
            utf8_remaining_ = 2;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            utf8_code_point_ = byte & 0x07;
            utf8_remaining_ = 3;
        } else {
            return Utf8Step::dropped;
        }
        utf8_length_ = static_cast<uint8_t>(utf8_remaining_ + 1);
        return Utf8Step::more;
    }
    if ((byte & 0xC0) != 0x80) {
        utf8_remaining_ = 0;
        return Utf8Step::not_continuation;
    }
    utf8_code_point_ = utf8_code_point_ << 6 | (byte & 0x3F);
    if (--utf8_remaining_ > 0) return Utf8Step::more;
    const uint32_t cp = utf8_code_point_;
    if ((utf8_length_ == 3 && cp < 0x800) || (cp >= 0xD800 && cp <= 0xDFFF) ||
        (utf8_length_ == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return Utf8Step::dropped;  // overlong, surrogate or out of range
    code_point = cp;
    return Utf8Step::done;
}

// Typed bytes: C0 controls are Ctrl keys, printable ASCII the keys of the US
// layout, UTF-8 characters their CP437 codes, ESC the start of a sequence.
void KeyDecoder::ground_state(uint8_t byte, Events& out) {
    if (byte == 0x1B) {
        enter(&KeyDecoder::escape_state);
    } else if (byte < 0x20) {
        emit_key(out, control_codes[byte], byte == 0x0A);
    } else if (byte < 0x7F) {
        emit_key(out, character_code(byte));
    } else if (byte == 0x7F) {
        emit_key(out, key_backspace);  // DEL
    } else {
        uint32_t cp = 0;
        if (take_utf8(byte, cp) == Utf8Step::more) state_ = &KeyDecoder::utf8_state;
    }
}

void KeyDecoder::utf8_state(uint8_t byte, Events& out) {
    uint32_t cp = 0;
    switch (take_utf8(byte, cp)) {
    case Utf8Step::more:
        return;
    case Utf8Step::done:
        emit_key(out, character_code(cp));
        break;
    case Utf8Step::dropped:
        break;
    case Utf8Step::not_continuation:
        state_ = &KeyDecoder::ground_state;
        ground_state(byte, out);
        return;
    }
    state_ = &KeyDecoder::ground_state;
}

// After ESC: CSI, SS3 and the string introducers start sequences; ESC ESC is
// two Esc keys; any other byte is that key with Alt (the ESC prefix).
void KeyDecoder::escape_state(uint8_t byte, Events& out) {
    switch (byte) {
    case '[':
        enter(&KeyDecoder::csi_state);
        return;
    case 'O':
        enter(&KeyDecoder::ss3_state);
        return;
    case 'P':  // DCS
    case ']':  // OSC
    case '_':  // APC
        string_introducer_ = byte;
        string_has_content_ = false;
        enter(&KeyDecoder::string_state);
        return;
    case 0x1B:
        emit_key(out, key_escape);
        return;
    default:
        break;
    }
    enter(&KeyDecoder::ground_state);
    if (byte < 0x80)
        emit_key(out, alt_code_for_byte(byte), byte == 0x0A);
    else
        ground_state(byte, out);  // Alt with a non-ASCII character: the character
}

void KeyDecoder::csi_state(uint8_t byte, Events& out) {
    if (byte >= 0x20 && byte <= 0x3F) {
        collect(byte);
    } else if (byte >= 0x40 && byte <= 0x7E) {
        if (byte == '[' && sequence_length_ == 0 && !sequence_overflow_) {
            enter(&KeyDecoder::console_function_key_state);
            return;
        }
        if (!sequence_overflow_) dispatch_csi(byte, out);
        if (state_ == &KeyDecoder::csi_state) enter(&KeyDecoder::ground_state);
        else sequence_length_ = 0;
    } else {
        abandon_sequence(byte, out);
    }
}

void KeyDecoder::ss3_state(uint8_t byte, Events& out) {
    if (byte >= 0x20 && byte <= 0x3F) {
        collect(byte);
    } else if (byte >= 0x40 && byte <= 0x7E) {
        if (!sequence_overflow_) dispatch_ss3(byte, out);
        enter(&KeyDecoder::ground_state);
    } else {
        abandon_sequence(byte, out);
    }
}

// Linux console: ESC [ [ A ... ESC [ [ E are F1-F5.
void KeyDecoder::console_function_key_state(uint8_t byte, Events& out) {
    static constexpr KeyColumns keys[] = {f1, f2, f3, f4, f5};
    if (byte >= 'A' && byte <= 'E') {
        emit_key(out, keys[byte - 'A'].plain);
        enter(&KeyDecoder::ground_state);
    } else if (byte >= 0x20 && byte <= 0x7E) {
        enter(&KeyDecoder::ground_state);
    } else {
        abandon_sequence(byte, out);
    }
}

// DCS, OSC and APC replies are skipped, not stored, so they may be of any
// length. They end with ST (ESC \) or BEL; CAN and SUB cancel them.
void KeyDecoder::string_state(uint8_t byte, Events&) {
    if (byte == 0x1B)
        state_ = &KeyDecoder::string_escape_state;
    else if (byte == 0x07 || byte == 0x18 || byte == 0x1A)
        enter(&KeyDecoder::ground_state);
    else
        string_has_content_ = true;
}

void KeyDecoder::string_escape_state(uint8_t byte, Events& out) {
    if (byte == '\\') {
        enter(&KeyDecoder::ground_state);
        return;
    }
    // An ESC inside the string ends it and starts a sequence of its own.
    enter(&KeyDecoder::escape_state);
    escape_state(byte, out);
}

// Bracketed paste: everything up to ESC [ 2 0 1 ~ is text, taken byte by byte so
// a paste may be of any length and split anywhere.
void KeyDecoder::paste_state(uint8_t byte, Events& out) {
    static constexpr uint8_t paste_end[] = {0x1B, '[', '2', '0', '1', '~'};
    if (byte == paste_end[paste_end_matched_]) {
        if (++paste_end_matched_ == sizeof paste_end) {
            paste_end_matched_ = 0;
            paste_after_cr_ = false;
            utf8_remaining_ = 0;
            state_ = &KeyDecoder::ground_state;
        }
        return;
    }
    if (paste_end_matched_ > 0) {
        // Not the end after all: what looked like it was pasted text.
        const uint8_t matched = paste_end_matched_;
        paste_end_matched_ = 0;
        for (uint8_t i = 0; i < matched; ++i) paste_byte(paste_end[i], out);
        paste_state(byte, out);
        return;
    }
    paste_byte(byte, out);
}

void KeyDecoder::paste_byte(uint8_t byte, Events& out) {
    const bool after_cr = paste_after_cr_;
    paste_after_cr_ = false;
    if (byte >= 0x80 || utf8_remaining_ > 0) {
        uint32_t cp = 0;
        switch (take_utf8(byte, cp)) {
        case Utf8Step::done:
            emit_key(out, character_code(cp), false, true);
            return;
        case Utf8Step::more:
        case Utf8Step::dropped:
            return;
        case Utf8Step::not_continuation:
            paste_byte(byte, out);
            return;
        }
    }
    if (byte == '\r' || byte == '\n') {
        if (byte == '\n' && after_cr) return;  // CR LF is one line end
        paste_after_cr_ = byte == '\r';
        emit_key(out, key_enter, false, true);
    } else if (byte < 0x20) {
        emit_key(out, control_codes[byte], false, true);
    } else if (byte == 0x7F) {
        emit_key(out, key_backspace, false, true);
    } else {
        emit_key(out, character_code(byte), false, true);
    }
}

// The Alt bit of the shift flags follows the kitty protocol's press and release
// reports of the Alt keys. Any report whose modifiers lack Alt clears it, so a
// lost release cannot leave it stuck; legacy sequences never set it.
void KeyDecoder::track_alt(uint32_t key, unsigned modifiers, int event, Events& out) {
    const bool was_down = left_alt_down_ || right_alt_down_;
    const bool alt_bit = ((modifiers > 1 ? modifiers - 1 : 0) & 2) != 0;
    const bool is_alt_key = key == kitty_left_alt || key == kitty_right_alt;
    if (key == kitty_left_alt) left_alt_down_ = event != event_release;
    if (key == kitty_right_alt) right_alt_down_ = event != event_release;
    if (!alt_bit) {
        left_alt_down_ = right_alt_down_ = false;
    } else if (is_alt_key && event == event_release && !left_alt_down_ && !right_alt_down_) {
        // Released one Alt key, and the report says Alt is still held: the other one.
        (key == kitty_left_alt ? right_alt_down_ : left_alt_down_) = true;
    }
    const bool down = left_alt_down_ || right_alt_down_;
    if (down != was_down) {
        KeyEvent e;
        e.kind = KeyEvent::Kind::shift_flags;
        e.flags = down ? 0x08 : 0x00;
        out.push_back(e);
    }
}

void KeyDecoder::dispatch_csi(uint8_t final_byte, Events& out) {
    const Params p = parse_params(sequence_, sequence_length_);
    if (p.malformed) return;

    if (p.prefix == '?') {
        if (p.intermediate == 0 && final_byte == 'u') {
            emit_reply(out, KeyEvent::Kind::kitty_flags, p.get(0, 0));
        } else if (p.intermediate == 0 && final_byte == 'c') {
            emit_reply(out, KeyEvent::Kind::primary_da, 0);
        } else if (p.intermediate == '$' && final_byte == 'y' && p.get(0, 0) == 2026) {
            emit_reply(out, KeyEvent::Kind::sync_supported, p.get(1, 0));  // DECRPM
        }
        return;
    }
    // Other replies (DA2, SGR mouse, DECRPM of ANSI modes, ...) carry a prefix
    // or an intermediate and are no keys.
    if (p.prefix != 0 || p.intermediate != 0) return;

    int32_t mods = p.get(1, 0);
    int32_t event = p.get(1, 1);
    if (!valid_event(event)) return;
    if (event == -1) event = event_press;
    const unsigned mod_bits = mods > 0 ? static_cast<unsigned>(mods) : 1;
    const Modifiers m = modifiers_from(mods);

    if (final_byte == '~') {
        const int32_t number = p.get(0, 0);
        if (number == 200) {  // start of a bracketed paste
            paste_end_matched_ = 0;
            paste_after_cr_ = false;
            utf8_remaining_ = 0;
            state_ = &KeyDecoder::paste_state;
            return;
        }
        if (number == 27) {  // xterm modifyOtherKeys: CSI 27 ; m ; key ~
            const int32_t key = p.get(2, 0);
            if (key < 0) return;
            track_alt(static_cast<uint32_t>(key), mod_bits, event_press, out);
            if (key >= 0x20 && key < 0x7F && !m.alt && !m.ctrl) {
                emit_key(out, character_code(static_cast<uint32_t>(key)));
                return;
            }
            for (const KittyKey& k : kitty_keys)
                if (k.code == key) {
                    emit_key(out, pick(k.columns, m));
                    return;
                }
            bool is_shifted = false;
            const CharKey* c = find_char_key(static_cast<uint32_t>(key), is_shifted);
            if (c) emit_key(out, m.alt ? c->alt : c->ctrl);
            return;
        }
        for (const TildeKey& k : tilde_keys)
            if (k.number == number) {
                track_alt(0, mod_bits, event, out);
                if (event != event_release) emit_key(out, pick(k.columns, m));
                return;
            }
        return;
    }

    if (final_byte == 'u') {
        const int32_t key = p.get(0, 0);
        if (key < 0) return;
        const uint32_t code = static_cast<uint32_t>(key);
        track_alt(code, mod_bits, event, out);
        if (event == event_release) return;
        for (const KittyKey& k : kitty_keys)
            if (k.code == code) {
                emit_key(out, pick(k.columns, m));
                return;
            }
        for (const KittyKeypadKey& k : kitty_keypad_keys)
            if (k.code == code) {
                const Key kp = pick_keypad(k.key, m, k.numlock_off);
                emit_key(out, kp.code, kp.grey_enter);
                return;
            }
        // Private-use codes are functional keys without a PC key (F13 and up,
        // media keys, lock and modifier keys); C0 and DEL are handled above.
        if (code < 0x20 || code == 0x7F || (code >= 0xE000 && code <= 0xF8FF) || code > 0x10FFFF)
            return;
        bool is_shifted = false;
        const CharKey* c = code < 0x80 ? find_char_key(code, is_shifted) : nullptr;
        if (m.alt || m.ctrl) {
            if (c) emit_key(out, m.alt ? c->alt : c->ctrl);
            return;
        }
        if (p.get(2, 0) >= 0) {
            // Associated text: the characters the key typed, in the user's layout.
            for (int i = 0; i < p.subs[2] && i < Params::max_subs; ++i) {
                const int32_t t = p.get(2, i);
                if (t >= 0) emit_key(out, character_code(static_cast<uint32_t>(t)));
            }
            return;
        }
        uint32_t ch = code;
        const int32_t shifted_key = p.get(0, 1);
        if (m.shift && shifted_key > 0) {
            ch = static_cast<uint32_t>(shifted_key);
        } else if (c && !is_shifted) {
            const bool letter = c->normal >= 'a' && c->normal <= 'z';
            const bool upper = m.shift != (letter && m.caps_lock);
            ch = static_cast<unsigned char>(upper ? c->shifted : c->normal);
        }
        emit_key(out, character_code(ch));
        return;
    }

    for (const LetterKey& k : letter_keys) {
        if (k.final_byte != final_byte) continue;
        const int32_t first = p.get(0, 0);
        if (p.fields > 2 || (first != -1 && first != 1)) return;
        // CSI 1;m R is xterm's modified F3 but also a cursor position report
        // for row 1; only the modifier values 2-16 are taken as F3.
        if (final_byte == 'R' && (p.fields != 2 || mods < 2 || mods > 16)) return;
        track_alt(0, mod_bits, event, out);
        if (event != event_release) emit_key(out, pick(k.columns, m));
        return;
    }
}

void KeyDecoder::dispatch_ss3(uint8_t final_byte, Events& out) {
    const Params p = parse_params(sequence_, sequence_length_);
    if (p.malformed || p.prefix != 0 || p.intermediate != 0) return;
    // A modifier digit before the final byte (Konsole, foot, Ghostty); the
    // last parameter when there are several.
    const int32_t mods = p.fields > 0 ? p.get(p.fields - 1, 0) : -1;
    const Modifiers m = modifiers_from(mods);
    track_alt(0, mods > 0 ? static_cast<unsigned>(mods) : 1, event_press, out);
    for (const LetterKey& k : letter_keys)
        if (k.final_byte == final_byte && final_byte != 'Z') {
            emit_key(out, pick(k.columns, m));
            return;
        }
    for (const Ss3KeypadKey& k : ss3_keypad_keys)
        if (k.final_byte == final_byte) {
            const Key kp = pick_keypad(k.key, m, false);
            emit_key(out, kp.code, kp.grey_enter);
            return;
        }
}

}  // namespace palven::linux_console
