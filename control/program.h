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
    Display display{platform, screen, video, modes.screen_reversed};
    operator Display&() { return display; }
    operator const Display&() const { return display; }
    Keyboard keys{platform, keyboard, keyboard_settings, modes, serial};
    operator Keyboard&() { return keys; }
    Line serial_line{platform, serial, line};
    operator Line&() { return serial_line; }
};

// The receive ring's calls, for the program's line.
inline int received_count(Program& p) { return received_count(p.serial); }
inline int peek_received(Program& p) { return peek_received(p.serial); }
inline int receive_byte(Program& p) { return receive_byte(p.serial, p.platform); }
inline int take_waiting(Program& p, uint8_t* into, int count) { return take_waiting(p.serial, p.platform, into, count); }

}  // namespace palven
