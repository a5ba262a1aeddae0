// The capture log PALVEN.LOG: every received byte, in 1024-byte blocks.
#pragma once

#include <array>
#include <cstdint>

namespace palven {

struct Program;

struct CaptureLog {
    uint8_t open = 0;
    int handle = -1;
    std::array<uint8_t, 1024> buffer{};
    int16_t count = 0;
};

void open_log(Program& p);
void log_byte(Program& p, uint8_t byte);
void flush_log(Program& p);
void close_log(Program& p);
// Writes what the buffer holds without ending the program on an error;
// for the way out through fatal_error.
void flush_log_best_effort(Program& p);

}  // namespace palven
