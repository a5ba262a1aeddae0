// What the emulator works on: its own records (the cursor and region, the
// modes, the parser, the pending run, the character sets), the screen it
// draws on, the character set of the host on the line, and the program
// around it for what leaves the terminal. The program holds one and hands it
// to every operation of the emulator.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "screen/display.h"
#include "screen/output.h"
#include "terminal/char_output.h"
#include "terminal/modes.h"
#include "terminal/parser.h"
#include "terminal/terminal_state.h"

namespace palven {

// What the emulator asks of the program around it.
class TerminalHost {
public:
    // An answer to the host (DA, DSR), NUL-terminated.
    virtual void send_reply(const char* reply) = 0;
    // DECKPAM / DECKPNM and DECCKM: what the keypad and the cursor keys send.
    virtual void set_keypad_mode(bool application) = 0;
    virtual void set_cursor_key_mode(bool application) = 0;
    // RIS: the modes the setup file keeps into the terminal's modes; false
    // when there are none, and the defaults hold.
    virtual bool restore_stored_modes() = 0;
    // The bytes the parser has taken, in order, while the logging mode is on.
    virtual void log_received(const uint8_t* bytes, int n) = 0;

protected:
    ~TerminalHost() = default;
};

struct Emulator : Display {
    TerminalState& terminal;
    TerminalModes& modes;
    Parser& parser;
    PendingRun& run;
    CharsetState& charsets;
    const HostCharset& host_charset;
    TerminalHost& host;
};

}  // namespace palven
