// Everything the program keeps for its whole run, in one record: a test
// builds a fresh Program on a fresh test machine.
#pragma once

#include <algorithm>
#include <cstring>

#include "control/capture_log.h"
#include "control/settings.h"
#include "control/timing_file.h"
#include "control/main_loop.h"
#include "keyboard/keys.h"
#include "platform/platform.h"
#include "screen/display.h"
#include "screen/output.h"
#include "screen/video.h"
#include "serial/uart.h"
#include "setup/screens.h"
#include "terminal/char_output.h"
#include "terminal/parser.h"
#include "terminal/terminal_state.h"
#include "transfer/xmodem.h"

namespace palven {

struct Program {
    explicit Program(Platform& machine) : platform(machine) {
        std::memcpy(idle_status, idle_status_text, sizeof idle_status);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    Platform& platform;

    // Settings
    LineSettings line;
    LineOverrides line_overrides;  // set before run_program
    VideoSettings video;
    KeyboardSettings keyboard_settings;
    TerminalModes modes;
    TransferSettings transfer;
    SetupState setup;

    // Program control
    uint8_t saved_break_check = 0;
    uint8_t function_menu_flag = 0;
    char idle_status[81];
    CaptureLog log;
    TimingFile timing;

    // Serial line, screen, terminal, keyboard, setup
    Serial serial;
    Screen screen;
    TerminalState terminal;
    CharsetState charsets;
    PendingRun run;
    Parser parser;
    KeyboardState keyboard;
    SetupMarkers markers;
    Xmodem xmodem;

    // The layers' views of the records above.
    Display display{platform, screen, video, modes};
    operator Display&() { return display; }
    operator const Display&() const { return display; }
    Keyboard keys{platform, keyboard, keyboard_settings, modes, serial};
    operator Keyboard&() { return keys; }
};

// The receive ring's per-byte path is serial/'s (uart.h); these name the program.
inline int received_count(Program& p) { return received_count(p.serial); }
inline int peek_received(Program& p) { return peek_received(p.serial); }
inline int receive_byte(Program& p) { return receive_byte(p.serial, p.platform); }

// waiting_stretch without its look at the receive timeout.
inline int short_path_stretch(Program& p, int limit, const uint8_t*& bytes) {
    ReceiveRing& ring = p.serial.ring;
    const int waiting = waiting_bytes(ring);
    // The short path's conditions, as they stand before each byte taken:
    // more than one byte waits, no threshold is near, the batch not full.
    int most = std::min(limit, waiting - 1);
    if (ring.xoff_sent.load(std::memory_order_relaxed) != 0) {
        most = std::min(most, waiting - xon_threshold + 1);
    } else if (waiting + publish_batch > xoff_threshold) {
        return 0;
    }
    most = std::min(most, publish_batch - 1 - ring.taken_unpublished);
    if (most <= 0) return 0;
    const int at = ring.read_position.load(std::memory_order_relaxed);
    bytes = &ring.buffer[static_cast<size_t>(at)];
    // One byte further than may be taken: the byte behind the last one taken.
    return std::min(most + 1, ring_size - at);
}

inline int waiting_stretch(Program& p, int limit, const uint8_t*& bytes) {
    if (p.serial.receive_timeout_seconds != 0) return 0;
    return short_path_stretch(p, limit, bytes);
}

// Every byte waiting from the read position to the ring's end, for a look
// ahead at what receive_byte will hand out next; none of them taken.
inline int waiting_ahead(Program& p, const uint8_t*& bytes) {
    const ReceiveRing& ring = p.serial.ring;
    const int at = ring.read_position.load(std::memory_order_relaxed);
    bytes = &ring.buffer[static_cast<size_t>(at)];
    return std::min(waiting_bytes(ring), ring_size - at);
}

inline int waiting_text(Program& p, int limit, const uint8_t*& bytes) {
    const int end = waiting_stretch(p, limit, bytes);
    // The last one taken is followed by text.
    int text = 0;
    while (text < end && static_cast<unsigned>(bytes[text]) - 0x20u < 0x5Fu) ++text;
    return text > 0 ? text - 1 : 0;
}

inline void take_received(Program& p, int n) {
    ReceiveRing& ring = p.serial.ring;
    int at = ring.read_position.load(std::memory_order_relaxed) + n;
    if (at >= ring_size) at -= ring_size;
    ring.read_position.store(at, std::memory_order_relaxed);
    ring.taken_unpublished += n;
}

// Copies and takes up to count of the waiting bytes that reads with a
// timeout would each have had at once; how many. A byte that waits needs no
// countdown, and the next read that has to wait starts its own.
inline int take_waiting(Program& p, uint8_t* into, int count) {
    const uint8_t* bytes = nullptr;
    const int n = short_path_stretch(p, count, bytes) - 1;
    if (n <= 0) return 0;
    std::memcpy(into, bytes, static_cast<size_t>(n));
    take_received(p, n);
    return n;
}

// A look at the keyboard: true when poll_function_keys would find nothing to
// do, the Alt key as the status line shows it and no key waiting.
inline bool keyboard_quiet(Program& p) {
    Platform& pc = p.platform;
    const bool alt_held = (pc.bios_shift_flags() & pc::shift_alt) != 0;
    uint16_t key = 0;
    return alt_held == (p.function_menu_flag != 0) && !pc.bios_key_waiting(key);
}

}  // namespace palven
