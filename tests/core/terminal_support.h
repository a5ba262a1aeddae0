// Helpers shared by the terminal emulation tests: a setup file image to start
// from, a machine that counts the BIOS video calls, and screen checks.
#pragma once

#include <cstring>
#include <string>

#include "support/fixture.h"

namespace palven::testing {

// A PALVEN.SET image with a working line (COM1, 9600 8N1), white on black
// and the terminal modes a test chooses.
struct SetupFile {
    std::string bytes = std::string(640, '\0');

    SetupFile() {
        put16(0, 1);
        put16(2, 9600);
        std::memcpy(&bytes[4], "NONE", 4);
        put16(9, 8);
        put16(11, 1);
        bytes[129] = 7;
        put16(392, 1);   // cursor_visible
        put16(396, 80);  // logical_width
        std::memcpy(&bytes[399], "VT220", 5);
        std::memcpy(&bytes[512], "XMODEM    ", 10);
    }
    SetupFile& put16(size_t at, int value) {
        bytes[at] = static_cast<char>(value & 0xFF);
        bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
        return *this;
    }
    SetupFile& origin_mode(int v) { return put16(384, v); }
    SetupFile& insert_mode(int v) { return put16(386, v); }
    SetupFile& auto_wrap(int v) { return put16(388, v); }
    SetupFile& new_line_mode(int v) { return put16(390, v); }
    SetupFile& cursor_visible(int v) { return put16(392, v); }
    SetupFile& screen_reversed(int v) { return put16(394, v); }
    SetupFile& logical_width(int v) { return put16(396, v); }
    SetupFile& logging(int v) {
        bytes[398] = static_cast<char>(v);
        return *this;
    }
};

// The test machine, counting what the program asks of the BIOS video
// service: cursor placements (02h) and direct-access writes (each run and
// each single cell asks for a shadow buffer, FEh, first).
class CountingMachine : public SimMachine {
public:
    using SimMachine::SimMachine;
    Registers bios_video(Registers in) override {
        if (in.ah() == 0x02) ++placements;
        if (in.ah() == 0xFE) ++video_writes;
        return SimMachine::bios_video(in);
    }
    void reset_counts() { placements = video_writes = 0; }
    int placements = 0;
    int video_writes = 0;
};

class TerminalTest : public ProgramTest {
protected:
    explicit TerminalTest(Adapter adapter = Adapter::vga) : ProgramTest(adapter) {}

    void start_with(const SetupFile& setup) {
        dir.write("PALVEN.SET", setup.bytes);
        start();
    }
    // Every cell of rows 1 to 24 holds a letter of its row ("A" on row 1),
    // written in attribute 1Eh straight into video memory.
    void fill_screen() {
        uint8_t* video = machine.video_memory(machine.video_segment());
        for (int r = 1; r <= 24; ++r) {
            for (int c = 0; c < 80; ++c) {
                video[(r * 80 + c) * 2] = static_cast<uint8_t>('A' + r - 1);
                video[(r * 80 + c) * 2 + 1] = 0x1E;
            }
        }
    }
    bool blank(int row, int col) const {
        return cell(row, col) == ' ' && attr(row, col) == program.screen.normal_attr;
    }
    bool untouched(int row, int col) const { return cell(row, col) == 'A' + row - 1 && attr(row, col) == 0x1E; }
    std::pair<int, int> hardware_cursor() const { return {machine.cursor_col(), machine.cursor_row()}; }
    std::pair<int, int> margins() const { return {program.terminal.top_margin, program.terminal.bottom_margin}; }
};

}  // namespace palven::testing
