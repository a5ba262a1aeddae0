// Start-up, the main loop, the function menu, the shell escape and the ends
// of the program.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace palven {

struct Program;

// The idle status line: the prompt, the program's version ("v" and
// PALVEN_VERSION) and the emulation's name, each at its column.
inline constexpr int status_version_column = 63;
inline constexpr int status_emulation_column = 72;
inline constexpr std::array<char, 81> idle_status_line = [] {
    constexpr std::string_view prompt = "  Press ALT key for Function Menu";
    constexpr std::string_view version = "v" PALVEN_VERSION;
    constexpr std::string_view emulation = "VT220";
    static_assert(status_version_column + static_cast<int>(version.size()) < status_emulation_column,
                  "the version must fit before the emulation's name");
    std::array<char, 81> line{};
    std::fill(line.begin(), line.end() - 1, ' ');
    std::copy(prompt.begin(), prompt.end(), line.begin());
    std::copy(version.begin(), version.end(), line.begin() + status_version_column);
    std::copy(emulation.begin(), emulation.end(), line.begin() + status_emulation_column);
    return line;
}();
inline constexpr const char* idle_status_text = idle_status_line.data();
inline constexpr char function_menu_text[] =
    " F1-DOS  F4-Xfer  F5-Comm  F6-Video  F7-Keyboard  F8-Emulate  F9-File  F10-Exit ";

// The program from entry to its end: Ctrl-Break off, start-up, main loop,
// shutdown, exit code 0 through the platform.
[[noreturn]] void run_program(Program& p);
// Asks the machine to write what the capture log holds when it must end
// the program on its own.
void install_end_hook(Program& p);
void initialise(Program& p);
void main_loop(Program& p);
// The main loop's receive step: the emulator takes a slice of the bytes
// waiting (at most limit), which are then taken from the ring; how many (0:
// none waits).
inline constexpr int bytes_per_look = 256;
int feed_waiting(Program& p, int limit = bytes_per_look);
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

}  // namespace palven
