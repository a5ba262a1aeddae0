// Everything the program keeps for its whole run, in one record: a test
// builds a fresh Program on a fresh test machine.
#pragma once

#include <cstring>

#include "control/capture_log.h"
#include "control/settings.h"
#include "control/spine.h"
#include "keyboard/keys.h"
#include "platform/platform.h"
#include "screen/output.h"
#include "screen/video.h"
#include "serial/uart.h"
#include "setup/screens.h"
#include "terminal/char_output.h"
#include "terminal/parser.h"
#include "terminal/terminal_state.h"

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

    // Serial line, screen, terminal, keyboard, setup
    Serial serial;
    Screen screen;
    TerminalState terminal;
    CharsetState charsets;
    PendingRun run;
    Parser parser;
    KeyboardState keyboard;
    SetupMarkers markers;
};

}  // namespace palven
