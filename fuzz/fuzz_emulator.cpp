// Feeds arbitrary received bytes to the emulator on the test machine (a
// byte at a time, or in the main loop's slices), after an arbitrary setup
// file, and checks the terminal's invariants after every step:
//   cursor row 1 to 24, cursor column 1 to the logical width + 1,
//   1 <= top margin <= bottom margin <= 24,
//   a pending run lies inside one screen row and ends at the cursor (or at
//   the screen's edge, left of a cursor counting columns beyond it),
//   bytes are read as parts of UTF-8 characters from a UTF-8 host only, and
//   only while a character is incomplete.
//
// Input: byte 0 bit 0 set: the next 640 bytes (fewer are padded with zeros)
// are PALVEN.SET, with the port forced to COM1 so that the host's bytes
// reach the receive ring; byte 0 bit 1 set: the host speaks UTF-8, else
// code page 437; bit 2 set: the main loop's slices; the rest is what the
// host sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "control/program.h"
#include "platform/sim/sim_machine.h"

namespace {

using namespace palven;

constexpr size_t image_size = 640;

const std::filesystem::path& work_directory() {
    static const std::filesystem::path dir = [] {
        std::random_device random;
        auto d = std::filesystem::temp_directory_path() / ("palven-fuzz-" + std::to_string(random()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

void check(const Program& p) {
    const TerminalState& t = p.terminal;
    const int width = logical_width(p);
    if (p.modes.logical_width != width) std::abort();
    if (t.cursor_row < 1 || t.cursor_row > 24) std::abort();
    if (t.cursor_column < 1 || t.cursor_column > width + 1) std::abort();
    if (t.top_margin < 1 || t.top_margin > t.bottom_margin || t.bottom_margin > 24) std::abort();
    // Only a UTF-8 host's bytes are ever read as parts of characters.
    if (p.parser.state == utf8_state && p.serial.port.host_charset != HostCharset::utf8) std::abort();
    if ((p.parser.state == utf8_state) != (p.parser.utf8.remaining != 0)) std::abort();
    const PendingRun& run = p.run;
    if (run.length != 0) {
        if (run.length > pending_run_cells) std::abort();
        if (run.start_row < 1 || run.start_row > 24 || run.start_column < 0) std::abort();
        if (run.start_column + run.length > p.screen.physical_columns) std::abort();
        // The run ends where the cursor stands, or left of it where the
        // cursor counts columns right of the screen.
        if (run.start_row != t.cursor_row || run.start_column + run.length + 1 > t.cursor_column) std::abort();
        if (run.start_column + run.length < p.screen.physical_columns &&
            run.start_column + run.length + 1 != t.cursor_column) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const auto& dir = work_directory();
    std::error_code ec;
    std::filesystem::remove(dir / "PALVEN.SET", ec);
    std::filesystem::remove(dir / "PALVEN.LOG", ec);

    const uint8_t* stream = data + 1;
    size_t length = size - 1;
    if (data[0] & 1) {
        std::string image(image_size, '\0');
        const size_t taken = length < image_size ? length : image_size;
        image.replace(0, taken, reinterpret_cast<const char*>(stream), taken);
        image[0] = 1;
        image[1] = 0;
        std::ofstream(dir / "PALVEN.SET", std::ios::binary) << image;
        stream += taken;
        length -= taken;
    }

    SimMachine machine;
    machine.set_current_directory(dir.string());
    // A question to the user (the file name of an upload a ZMODEM header
    // starts) is answered with Esc, a few times; after that the wait for a
    // key ends the input.
    int answers = 8;
    machine.on_idle = [&] {
        if (answers > 0 && machine.keys_waiting() == 0) {
            --answers;
            machine.key(0x011B);
        }
    };
    machine.set_host_charset(0, (data[0] & 2) ? HostCharset::utf8 : HostCharset::cp437);
    Program program(machine);
    try {
        initialise(program);
        open_line(program);
        check(program);
        machine.host_send(std::string_view(reinterpret_cast<const char*>(stream), length));
        // A byte at a time, or as the main loop takes them.
        const bool slices = (data[0] & 4) != 0;
        for (;;) {
            machine.deliver();
            if (received_count(program) == 0) break;
            if (slices) {
                feed_waiting(program);
            } else {
                feed_emulator(program, static_cast<uint8_t>(receive_byte(program)));
            }
            check(program);
        }
        // Whatever is still waiting in a run is drawn inside the screen.
        flush_pending_run(program);
        check(program);
        close_log(program);
    } catch (const SimExit&) {
        // A fatal error of the setup file or the log: a proper end.
    } catch (const SimStalled&) {
        // A key waited for, and no answers left.
    }
    return 0;
}
