// Everything the program keeps for its whole run, in one record: a test
// builds a fresh Program on a fresh test machine.
#pragma once

#include <algorithm>
#include <cstring>

#include "control/capture_log.h"
#include "control/line_notice.h"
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
#include "terminal/emulator.h"
#include "transfer/transfer.h"

namespace palven {

struct Program;

// The program's side of the emulator: answers go out on the line, the
// keyboard takes the key modes, PALVEN.SET gives the stored modes and the
// capture log the bytes.
class ProgramTerminalHost final : public TerminalHost {
public:
    explicit ProgramTerminalHost(Program& program) : p_(program) {}
    void send_reply(const char* reply) override;
    void set_keypad_mode(bool application) override;
    void set_cursor_key_mode(bool application) override;
    bool restore_stored_modes() override;
    void log_received(const uint8_t* bytes, int n) override;

private:
    Program& p_;
};

// The program's side of the setup screens: PALVEN.SET, the capture log and
// the status line are the program's.
class ProgramSetupHost final : public SetupHost {
public:
    explicit ProgramSetupHost(Program& program) : p_(program) {}
    void save_settings() override;
    void follow_logging() override;
    void name_emulation(const char* name) override;

private:
    Program& p_;
};

// The program's side of a transfer: the timing file is the program's.
class ProgramTransferHost final : public TransferHost {
public:
    explicit ProgramTransferHost(Program& program) : p_(program) {}
    void note_transfer_start(const char* protocol, const char* file) override;
    void note_transfer_end(const char* result) override;

private:
    Program& p_;
};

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
    LineNotice line_notice;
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
    ProgramTerminalHost terminal_host{*this};
    Emulator emulator{display, terminal, modes, parser, run, charsets, serial.port.host_charset, terminal_host};
    operator Emulator&() { return emulator; }
    operator const Emulator&() const { return emulator; }
    ProgramSetupHost setup_host{*this};
    Setup setup_screens{emulator, keys, serial_line, markers, setup_host};
    operator Setup&() { return setup_screens; }
    operator const Setup&() const { return setup_screens; }
    ProgramTransferHost transfer_host{*this};
    Transfer transfers{setup_screens, transfer, xmodem, transfer_host};
    operator Transfer&() { return transfers; }
    operator const Transfer&() const { return transfers; }
};

inline void ProgramTransferHost::note_transfer_start(const char* protocol, const char* file) {
    palven::note_transfer_start(p_, protocol, file);
}
inline void ProgramTransferHost::note_transfer_end(const char* result) { palven::note_transfer_end(p_, result); }

inline void ProgramTerminalHost::send_reply(const char* reply) {
    for (const char* c = reply; *c; ++c) send_byte(p_, static_cast<uint8_t>(*c));
}
inline void ProgramTerminalHost::set_keypad_mode(bool application) { palven::set_keypad_mode(p_, application); }
inline void ProgramTerminalHost::set_cursor_key_mode(bool application) {
    palven::set_cursor_key_mode(p_, application);
}
inline bool ProgramTerminalHost::restore_stored_modes() { return apply_modes_block(p_) != 0; }
inline void ProgramSetupHost::save_settings() { save_setup_file(p_); }
inline void ProgramSetupHost::follow_logging() {
    if (p_.modes.logging == 1) {
        open_log(p_);
    } else {
        close_log(p_);
    }
}
inline void ProgramSetupHost::name_emulation(const char* name) {
    std::memcpy(&p_.idle_status[status_emulation_column], name, 5);
}
inline void ProgramTerminalHost::log_received(const uint8_t* bytes, int n) {
    for (int i = 0; i < n; ++i) log_byte(p_, bytes[i]);
}


}  // namespace palven
