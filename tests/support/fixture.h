// A fresh program on a fresh test machine, with helpers to drive it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "control/program.h"
#include "platform/sim/sim_machine.h"

namespace palven::testing {

// A temporary directory that is removed again.
class TempDir {
public:
    TempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "palven-test-XXXXXX").string();
        path_ = ::mkdtemp(templ.data()) ? templ : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(file(name), std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

private:
    std::string path_;
};

// Runs f, a piece of the program that may end it; the exit code it ended
// with, or -1 when it did not end.
template <class F>
int exit_code_of(F&& f) {
    try {
        f();
    } catch (const SimExit& e) {
        return e.code;
    }
    return -1;
}

class ProgramTest : public ::testing::Test {
protected:
    explicit ProgramTest(Adapter adapter = Adapter::vga) : machine(adapter), program(machine) {
        machine.set_current_directory(dir.path());
        machine.set_environment("COMSPEC", "/bin/sh");
    }

    // Start-up as the program does it, up to and including opening the line.
    void start() {
        initialise(program);
        open_line(program);
    }

    // The host sends bytes; the main loop's receive step takes every one.
    void host(std::string_view bytes) {
        machine.host_send(bytes);
        drain();
    }
    void drain() {
        for (;;) {
            machine.deliver();
            if (received_count(program) == 0) break;
            feed_emulator(program, static_cast<uint8_t>(receive_byte(program)));
        }
        // The bytes have run out: what they drew is drawn, as the main loop
        // does.
        flush_pending_run(program);
    }

    // Keys typed by hand: each comes when the program waits and has read
    // the one before it.
    void type_by_hand(std::vector<uint16_t> keys) {
        machine.on_idle = [this, keys = std::move(keys), next = size_t{0}]() mutable {
            if (next < keys.size() && machine.keys_waiting() == 0) machine.key(keys[next++]);
        };
    }

    // Runs the main loop over the queued keys and host bytes; once it has
    // nothing left to do, Alt-F10 ends it.
    void run_main_loop() {
        bool ended = false;
        auto previous = machine.on_idle;
        machine.on_idle = [&] {
            if (previous) previous();
            if (!ended && machine.keys_waiting() == 0 && received_count(program) == 0 &&
                machine.host_pending() == 0) {
                machine.key(0x7100);
                ended = true;
            }
        };
        main_loop(program);
        machine.on_idle = previous;
    }

    std::string sent() const { return machine.sent(); }
    void clear_sent() { machine.clear_sent(); }
    std::string row_text(int row) const { return machine.row_text(row); }
    // A row with trailing blanks removed.
    std::string row(int row) const {
        std::string s = machine.row_text(row);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    uint8_t cell(int row, int col) const { return machine.char_at(row, col); }
    uint8_t attr(int row, int col) const { return machine.attr_at(row, col); }
    // The terminal cursor as (column, row), terminal coordinates.
    std::pair<int, int> cursor() const { return {program.terminal.cursor_column, program.terminal.cursor_row}; }

    TempDir dir;
    SimMachine machine;
    Program program;
};

}  // namespace palven::testing
