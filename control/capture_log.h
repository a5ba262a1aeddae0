// The capture log PALVEN.LOG: every received byte, in 1024-byte blocks,
// and the timing file beside it (control/timing_file.h).
#pragma once

#include <array>
#include <cstdint>

#include "platform/platform.h"

namespace palven {

struct Program;

struct CaptureLog {
    uint8_t open = 0;
    int handle = -1;
    std::array<uint8_t, 1024> buffer{};
    int16_t count = 0;
    // The quiet rule: bytes logged so far, as last seen by the main loop's
    // idle look, and the time of that look that first saw the total.
    uint32_t logged = 0;
    uint32_t logged_at_look = 0;
    uint64_t quiet_since_ms = 0;
    // The timer tick hooked while the buffer holds bytes, so that an idle
    // machine wakes to look; the vector it replaced.
    bool tick_hooked = false;
    InterruptVector saved_tick{};
};

void open_log(Program& p);
void log_byte(Program& p, uint8_t byte);
void flush_log(Program& p);
void close_log(Program& p);
// The main loop has nothing to do: a buffer that has taken no byte for a
// second is written, so that the file follows the line.
void flush_log_when_quiet(Program& p);
// The log or the timing file holds bytes to write: the quiet rule looks.
void arm_quiet_flush(Program& p);
// Writes what the buffer holds without ending the program on an error;
// for the way out through fatal_error.
void flush_log_best_effort(Program& p);

}  // namespace palven
