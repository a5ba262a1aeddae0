// Opening a setup screen with keys and reading what it shows.
#pragma once

#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixture.h"

namespace palven::testing {

inline constexpr uint16_t F1 = 0x3B00, F2 = 0x3C00, F3 = 0x3D00, F4 = 0x3E00, F5 = 0x3F00, F6 = 0x4000,
                          F7 = 0x4100, F8 = 0x4200, Esc = 0x011B, AltF10 = 0x7100;

// A screen of the function menu, opened on the program.
using ScreenOperation = std::function<void(Program&)>;

// The whole screen at one moment: characters and attributes.
struct Snapshot {
    std::vector<uint8_t> cells;
    int cursor_row = 0, cursor_col = 0;
    // What the letters of a picture stand for.
    uint8_t base = 0, highlight = 0, window = 0;
    bool same_screen(const Snapshot& o) const {
        return cells == o.cells && cursor_row == o.cursor_row && cursor_col == o.cursor_col;
    }
};

class SetupTest : public ProgramTest {
protected:
    explicit SetupTest(Adapter adapter = Adapter::vga) : ProgramTest(adapter) {}

    // White on blue: the base, highlighted and window attributes all differ
    // (1Fh, 79h, F0h), so a picture can tell them apart.
    void SetUp() override {
        start();
        program.video.foreground = 15;
        program.video.background = 1;
        apply_colours(program);
        clear_sent();
    }

    Snapshot snapshot() const {
        Snapshot s;
        s.cells.assign(machine.screen(), machine.screen() + PcModel::rows * PcModel::columns * 2);
        s.cursor_row = machine.cursor_row();
        s.cursor_col = machine.cursor_col();
        s.base = program.screen.base_attr;
        s.highlight = program.screen.highlight_attr;
        return s;
    }

    // Opens the screen, types the keys and, once it waits for more, keeps a
    // picture of it and leaves with Esc. Returns that picture.
    Snapshot visit(ScreenOperation screen, std::initializer_list<uint16_t> keys) {
        for (uint16_t k : keys) machine.key(k);
        Snapshot shown;
        bool left = false;
        // The window takes its colour when the screen opens.
        const uint8_t window = menu_box_attr(program);
        auto previous = machine.on_idle;
        machine.on_idle = [&] {
            if (left) return;
            shown = snapshot();
            shown.window = window;
            left = true;
            machine.key(Esc);
        };
        screen(program);
        machine.on_idle = previous;
        return shown;
    }

    // Rows top..bottom, columns 0..width-1 of a picture: each row as its
    // text, then one letter per cell for its attribute: h highlight_attr,
    // b base_attr, w the window's attribute, ? anything else.
    std::string picture(const Snapshot& s, int top, int bottom, int width) const {
        std::ostringstream out;
        out << '\n';
        for (int r = top; r <= bottom; ++r) {
            std::string text, attrs;
            for (int c = 0; c < width; ++c) {
                const size_t at = static_cast<size_t>((r * PcModel::columns + c) * 2);
                text += static_cast<char>(s.cells[at]);
                attrs += letter(s, s.cells[at + 1]);
            }
            out << (r < 10 ? " " : "") << r << " |" << text << "|\n";
            out << "   |" << attrs << "|\n";
        }
        return out.str();
    }

    std::string text(const Snapshot& s, int row, int col, int length) const {
        std::string t;
        for (int c = col; c < col + length; ++c)
            t += static_cast<char>(s.cells[static_cast<size_t>((row * PcModel::columns + c) * 2)]);
        return t;
    }

    int tones_of(unsigned hertz) const {
        int n = 0;
        for (const SimTone& t : machine.tones()) n += t.hertz == hertz ? 1 : 0;
        return n;
    }

private:
    static char letter(const Snapshot& s, uint8_t a) {
        if (a == s.base) return 'b';
        if (a == s.highlight) return 'h';
        if (a == s.window) return 'w';
        return '?';
    }
};

}  // namespace palven::testing
