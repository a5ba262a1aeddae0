// The modes of the terminal that the host sets and PALVEN.SET keeps.
#pragma once

#include <cstdint>
#include <cstring>

namespace palven {

struct TerminalModes {
    int16_t origin_mode = 0;
    int16_t insert_mode = 0;
    int16_t auto_wrap = 0;
    int16_t new_line_mode = 0;
    int16_t cursor_visible = 1;
    int16_t screen_reversed = 0;
    int16_t logical_width = 80;
    uint8_t logging = 0;
    char emulation[6] = "VT220";  // five characters and a NUL that stays
};

// True when the emulation name is exactly this five-character name.
inline bool emulation_is(const TerminalModes& modes, const char* name) {
    return std::strncmp(modes.emulation, name, 5) == 0 && modes.emulation[5] == 0;
}

}  // namespace palven
