// Start-up, the main loop, the function menu, the shell escape and the ends
// of the program.
#pragma once

#include <cstdint>
#include <string>

namespace palven {

struct Program;

inline constexpr char idle_status_text[] =
    "  Press ALT key for Function Menu                              v3.1     VT220   ";
inline constexpr char function_menu_text[] =
    " F1-DOS  F4-Xfer  F5-Comm  F6-Video  F7-Keyboard  F8-Emulate  F9-File  F10-Exit ";
inline constexpr int status_emulation_column = 72;

// The program from entry to its end: Ctrl-Break off, start-up, main loop,
// shutdown, exit code 0 through the platform.
[[noreturn]] void run_program(Program& p);
// Asks the machine to write what the capture log holds when it must end
// the program on its own.
void install_end_hook(Program& p);
void initialise(Program& p);
void main_loop(Program& p);
int poll_function_keys(Program& p);
int process_key(Program& p);
void dos_shell(Program& p);
// Shows the message with a bell on row 24 and ends the program with exit code
// 1. Standard error gets one line too, once the terminal is given back:
// "palven: " and the file with the host's reason when a file failed (the
// message where the host gave none, as for a short count), else the message.
// reason: taken from the platform's last file call when empty.
[[noreturn]] void fatal_error(Program& p, const char* message, const char* file = nullptr,
                              std::string reason = {});
// The screen saved and restored around a screen of the function menu, the
// shell and a transfer: the characters the terminal still holds belong to
// the picture saved, and the terminal's cursor comes back with it.
void save_screen(Program& p);
void restore_screen(Program& p);

}  // namespace palven
