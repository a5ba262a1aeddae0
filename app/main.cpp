// palven: a VT220/VT100 serial terminal.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "control/program.h"
#include "platform/linux/linux_machine.h"

namespace {

constexpr const char* help_text =
    "Usage: palven\n"
    "A VT220/VT100 terminal on a serial line, in an 80x25 PC-style screen.\n"
    "\n"
    "Hold Alt for the function menu: Alt-F1 shell, Alt-F5 line, Alt-F6 video,\n"
    "Alt-F7 keyboard, Alt-F8 emulation, Alt-F9 save settings and log, Alt-F10 exit.\n"
    "Settings are read from PALVEN.SET in the current directory (or beside the\n"
    "program) and saved there from Alt-F9; received bytes can be logged to PALVEN.LOG.\n"
    "\n"
    "Environment:\n"
    "  PALVEN_COM1, PALVEN_COM2  what serial port 1 / 2 is wired to (defaults\n"
    "                            /dev/ttyS0, /dev/ttyS1): a device path,\n"
    "                            tcp:HOST:PORT, or exec:COMMAND (a program on a\n"
    "                            new pseudo-terminal with TERM=vt100)\n"
    "  PALVEN_ADAPTER            video adapter: vga (default), ega, cga or mono\n"
    "  COMSPEC                   the shell of Alt-F1 (default $SHELL)\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
            std::fputs(help_text, stdout);
            return 0;
        }
        if (std::strcmp(argv[1], "--version") == 0) {
            std::printf("palven %s\n", PALVEN_VERSION);
            return 0;
        }
        std::fprintf(stderr, "palven: unknown argument \"%s\"; palven takes no arguments (see --help)\n", argv[1]);
        return 2;
    }
    palven::LinuxWiring wiring;
    std::string error;
    if (!palven::wiring_from_environment(wiring, error)) {
        std::fprintf(stderr, "palven: %s\n", error.c_str());
        return 2;
    }
    auto machine = std::make_unique<palven::LinuxMachine>(wiring);
    if (!machine->start(error)) {
        // The console's messages name the program already.
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    auto program = std::make_unique<palven::Program>(*machine);
    palven::run_program(*program);
}
