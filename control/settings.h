// The 640-byte setup file PALVEN.SET: its blocks keep the settings records
// of the layers (line, video, keyboard, terminal modes) and the transfer
// settings; the line settings given on the command line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "keyboard/keys.h"
#include "screen/video.h"
#include "serial/uart.h"
#include "terminal/modes.h"
#include "transfer/protocol.h"

namespace palven {

struct Program;

// Line settings given for one run (the command line): each one given
// replaces what PALVEN.SET or the defaults say, and a save keeps it.
struct LineOverrides {
    std::optional<uint32_t> baud_rate;
    std::optional<int16_t> data_bits;
    const char* parity = nullptr;  // "NONE", "EVEN" or "ODD"
    std::optional<int16_t> stop_bits;
    std::optional<uint8_t> dtr, rts;  // 1 on, 0 off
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

}  // namespace palven
