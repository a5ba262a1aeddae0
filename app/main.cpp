// palven: a VT220/VT100 serial terminal.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/build_info.h"
#include "app/export_asciicast.h"
#include "control/command_line.h"
#include "control/program.h"
#include "platform/linux/linux_machine.h"
#include "platform/linux/endpoints/endpoint.h"
#include "platform/linux/endpoints/serial_list.h"
#include "platform/linux/window/window_frontend.h"

namespace {

// --help: the head, the options' table, then the tail.
constexpr const char* help_head =
    "Usage: palven [OPTION]... [ENDPOINT]\n"
    "A VT220/VT100 terminal on a serial line, in an 80x25 PC-style screen.\n"
    "\n"
    "ENDPOINT is what serial port 1 (COM1) is wired to; it overrides PALVEN_COM1:\n"
    "  palven /dev/ttyUSB0                 a serial device (USB adapter, /dev/ttyS0)\n"
    "  palven rfc2217:termserver.lan:2001  a terminal server by RFC 2217 (ser2net...)\n"
    "  palven tcp:termserver.lan:7001      raw TCP (IPv6 as tcp:[::1]:7001)\n"
    "  palven 'exec:vttest'                a local program on a new pseudo-terminal\n"
    "  palven replay:PALVEN.LOG            a capture log played back at the times of\n"
    "                                      PALVEN.TIM beside it\n"
    "A device that is missing or pulled is opened again when it comes back.\n"
    "\n"
    "Options:\n";

// The defaults named here are plain text, so a default changed elsewhere has to be changed here by
// hand as well.
constexpr const char* help_tail =
    "The terminfo entries go to a host with: palven --terminfo | ssh host tic -x -\n"
    "\n"
    "Settings are read from PALVEN.SET in the current directory (or beside the\n"
    "program). Without one the line runs at 2400 baud, 8 data bits, no parity and\n"
    "1 stop bit (2400 8N1); Alt-F5 changes that and Alt-F9 saves it. The line\n"
    "options override PALVEN.SET for this run (palven -b 115200 /dev/ttyUSB0);\n"
    "Alt-F9 saves what is in force.\n"
    "\n"
    "Keys (hold Alt for the function menu):\n"
    "  Alt-F1   a shell; the line stays open and its bytes wait until you return\n"
    "  Alt-F4   Transfer: XMODEM, XMODEM-1K, YMODEM or ZMODEM, both ways; with\n"
    "           ZMODEM auto-start on (F6), sz on the host starts a download and\n"
    "           rz asks for the file to send\n"
    "  Alt-F5   Communications: port, baud rate, parity, data and stop bits, DTR, RTS\n"
    "  Alt-F6   Video: snow wait, foreground and background colour\n"
    "  Alt-F7   Keyboard: what Backspace sends, key click, keypad mode\n"
    "  Alt-F8   Emulation: modes, cursor, screen width, VT220 or VT100\n"
    "  Alt-F9   File: save the settings to PALVEN.SET; capture log PALVEN.LOG\n"
    "  Alt-F10  exit (inside a setup screen: leave the screen)\n"
    "\n"
    "Environment:\n"
    "  PALVEN_COM1, PALVEN_COM2  what port 1 / 2 is wired to, as ENDPOINT\n"
    "                            (defaults /dev/ttyS0, /dev/ttyS1)\n"
    "  PALVEN_ADAPTER            video adapter: vga (default), ega, cga or mono\n"
    "  PALVEN_CHARSET            what the hosts speak: cp437 or utf-8 (default\n"
    "                            utf-8 for exec: in a UTF-8 locale, else cp437)\n"
    "  PALVEN_TIMING=off         no timing file PALVEN.TIM beside the log\n"
    "  PALVEN_FRONTEND           console (default) or window, as --window\n"
    "  PALVEN_FONT               the window's font: a PSF1 or PSF2 file, 8x16\n"
    "                            (default: the console font Uni2-VGA16)\n"
    "  PALVEN_PHOSPHOR           the window's mono display: green (default), amber\n"
    "  COMSPEC                   the shell of Alt-F1 (default $SHELL)\n"
    "  COLORTERM                 truecolor or 24bit: the VGA colours in 24 bits\n";

// It has no newline, because the messages in main put it after their own text and end the line
// themselves.
constexpr const char* usage_line = "usage: palven [OPTION]... [ENDPOINT] | --list | --terminfo | --help | --version";

// Prints one device to a line on standard output. Finding none is still status 0, and the message
// goes to standard error, so a script that reads the list just sees it empty.
int list_devices() {
    const auto devices = palven::linux_serial::list_serial_devices();
    for (const auto& device : devices) {
        if (device.target.empty()) {
            std::printf("%s\n", device.path.c_str());
        } else {
            std::printf("%s -> %s\n", device.path.c_str(), device.target.c_str());
        }
    }
    if (devices.empty()) std::fprintf(stderr, "palven: no serial devices found\n");
    return 0;
}

}  // namespace

// Requests that only print something return first, then comes the export, and last the live
// session. Status 2 means a command line, environment or build that can't serve the request; 1
// means the machine did not start. An export returns a status of its own.
int main(int argc, char** argv) {
    palven::CommandLine command;
    std::string error;
    if (!palven::parse_command_line(std::vector<std::string>(argv + 1, argv + argc), command, error)) {
        std::fprintf(stderr, "palven: %s; %s\n", error.c_str(), usage_line);
        return 2;
    }
    // The printing cases return before the environment is read, so a bad PALVEN_ variable can't
    // stop --help or --list.
    switch (command.action) {
    case palven::CommandLine::Action::help:
        std::fputs(help_head, stdout);
        std::fputs(palven::options_help().c_str(), stdout);
        std::fputs("\n", stdout);
        std::fputs(help_tail, stdout);
        return 0;
    case palven::CommandLine::Action::version:
        // commit is an array, whose address is never null; its first character tells whether it is
        // empty.
        if (*palven::build_info::commit) {
            std::printf("palven %s (commit %s)\n", PALVEN_VERSION, palven::build_info::commit);
        } else {
            std::printf("palven %s\n", PALVEN_VERSION);
        }
        return 0;
    case palven::CommandLine::Action::terminfo:
        // fputs matters here: terminfo capabilities are full of % sequences, which printf would
        // take for conversions.
        std::fputs(palven::build_info::terminfo_source, stdout);
        return 0;
    case palven::CommandLine::Action::list: return list_devices();
    case palven::CommandLine::Action::run: break;
    }
    palven::LinuxWiring wiring;
    // The environment is read first and the command line is laid over it further down, which is
    // what gives an ENDPOINT argument precedence over PALVEN_COM1. Without the argument the
    // earlier value stays.
    if (!palven::wiring_from_environment(wiring, error)) {
        std::fprintf(stderr, "palven: %s\n", error.c_str());
        return 2;
    }
    if (command.export_format == "asciicast") {
        if (command.endpoint.empty()) {
            std::fprintf(stderr, "palven: --export asciicast needs the log to export; %s\n", usage_line);
            return 2;
        }
        // The log's bytes are read as its replay would read them.
        wiring.com[0] = "replay:" + command.endpoint;
        // For the log PALVEN.LOG, com[0] is now replay:PALVEN.LOG, so charset_of(0) judges a
        // replay and not whatever PALVEN_COM1 names, while the export itself gets the bare path.
        return palven::export_asciicast(command.endpoint, wiring.charset_of(0), stdout, stderr);
    }
    palven::linux_serial::set_replay_speed(command.replay_speed);
    if (!command.endpoint.empty()) wiring.com[0] = command.endpoint;
    // The option can only turn the window on; without it the choice made by PALVEN_FRONTEND
    // stands.
    if (command.window) wiring.window = true;
    // Tested once both sources are merged, so a window asked for either way gets the message in a
    // build without one.
    if (wiring.window && !palven::window_frontend_built()) {
        std::fprintf(stderr, "%s\n", palven::no_window_message);
        return 2;
    }
    // Declared before program, which is built on this machine, so that the machine is destroyed
    // after it.
    auto machine = std::make_unique<palven::LinuxMachine>(wiring);
    if (!machine->start(error)) {
        // The console's messages name the program already.
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    auto program = std::make_unique<palven::Program>(*machine);
    // Handed over before run_program starts, since these are meant to win over the line settings
    // in PALVEN.SET.
    program->line_overrides = command.line;
    // An exec: program is told the terminal wraps long lines, or not, as the
    // auto wrap setting stands when it starts.
    machine->describe_terminal([&p = *program] {
        return palven::linux_serial::ProgramTerminal{.auto_wrap = p.modes.auto_wrap != 0};
    });
    // Should this return, main ends with status 0, as C++ defines for a main that reaches its end.
    palven::run_program(*program);
}
