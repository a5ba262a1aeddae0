// The five live settings records and the 640-byte setup file PALVEN.SET.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace palven {

struct Program;

struct LineSettings {
    int16_t port = 1;             // 1 = COM1, 2 = COM2
    uint32_t baud_rate = 2400;    // up to 115200; see the setup file's line block
    char parity[5] = "NONE";      // "NONE", "EVEN" or "ODD", NUL-terminated
    int16_t data_bits = 8;
    int16_t stop_bits = 1;
    uint8_t dtr = 1;  // the levels the line raises (1) or drops (0) at open
    uint8_t rts = 1;
};

// Line settings given for one run (the command line): each one given
// replaces what PALVEN.SET or the defaults say, and a save keeps it.
struct LineOverrides {
    std::optional<uint32_t> baud_rate;
    std::optional<int16_t> data_bits;
    const char* parity = nullptr;  // "NONE", "EVEN" or "ODD"
    std::optional<int16_t> stop_bits;
    std::optional<uint8_t> dtr, rts;  // 1 on, 0 off
};

struct VideoSettings {
    uint8_t snow_wait = 0;
    uint8_t foreground = 7;
    uint8_t background = 0;
};

struct KeyboardSettings {
    uint8_t key_click = 0;
    uint8_t backspace_mode = 0;  // 0 DELETE (7Fh), 1 BACKSPACE (08h)
    uint8_t keypad_mode = 0;     // 0 NUMERIC, 1 APPLICATION
};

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

struct TransferSettings {
    char protocol[11] = "XMODEM    ";
    char download_command[21] = "                    ";
    char upload_command[21] = "                    ";
    char pc_file[31] = "                              ";
    char host_file[31] = "                              ";
    // A ZMODEM request from the host starts a transfer by itself.
    uint8_t zmodem_auto_start = 1;
};

inline constexpr size_t setup_file_size = 640;

struct SetupState {
    std::array<uint8_t, setup_file_size> image{};  // SetupImage
    uint8_t setup_loaded = 0;
};

void load_setup_file(Program& p);
int save_setup_file(Program& p);
int apply_line_block(Program& p);
int apply_video_block(Program& p);
int apply_keyboard_block(Program& p);
int apply_modes_block(Program& p);
int apply_transfer_block(Program& p);
void init_line_settings(Program& p);
void init_transfer_settings(Program& p);

// True when the emulation name is exactly this five-character name.
bool emulation_is(const TerminalModes& modes, const char* name);

}  // namespace palven
