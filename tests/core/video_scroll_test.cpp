// The BIOS scroll moves the page within the adapter's memory where that
// copies less: the screen must read exactly as when every row is copied,
// after the BIOS call and for the program that scrolls with it.

#include <array>
#include <cstring>
#include <functional>
#include <random>

#include "platform/pc_keys.h"
#include "terminal_support.h"

namespace palven::testing {
namespace {

constexpr size_t page_bytes = PcModel::rows * PcModel::columns * 2;
using Page = std::array<uint8_t, page_bytes>;

Page page_of(const SimMachine& m) {
    Page page;
    std::memcpy(page.data(), m.screen(), page_bytes);
    return page;
}

// INT 10h 06h (up) and 07h (down) as the plainest BIOS does it: every cell
// of the window takes the cell `lines` rows below (above) it, or a blank
// where that lies outside the window.
void reference_scroll(uint8_t* page, Registers in) {
    const bool up = in.ah() == 0x06;
    const uint8_t attr = static_cast<uint8_t>(in.bx >> 8);
    const int top = in.cx >> 8, left = in.cx & 0xFF;
    const int bottom = std::min(in.dx >> 8, PcModel::rows - 1), right = std::min(in.dx & 0xFF, PcModel::columns - 1);
    if (top > bottom || left > right) return;
    int lines = in.al();
    if (lines == 0 || lines > bottom - top) lines = bottom - top + 1;
    Page before;
    std::memcpy(before.data(), page, page_bytes);
    for (int r = top; r <= bottom; ++r) {
        const int from = up ? r + lines : r - lines;
        for (int c = left; c <= right; ++c) {
            uint8_t* cell = page + (r * PcModel::columns + c) * 2;
            if (from >= top && from <= bottom) {
                std::memcpy(cell, &before[static_cast<size_t>((from * PcModel::columns + c) * 2)], 2);
            } else {
                cell[0] = ' ';
                cell[1] = attr;
            }
        }
    }
}

// The test machine with the reference scroll in its BIOS.
class CopyingMachine : public SimMachine {
public:
    using SimMachine::SimMachine;
    Registers bios_video(Registers in) override {
        if (in.ah() != 0x06 && in.ah() != 0x07) return SimMachine::bios_video(in);
        reference_scroll(video_memory(video_segment()), in);
        return in;
    }
};

// Random BIOS calls and writes to video memory, in phases that scroll
// mostly up or mostly down so that the page reaches both ends of the
// memory many times: after every call the screen is the reference's.
TEST(VideoScroll, moving_the_page_reads_as_copying_the_rows_over_random_calls) {
    for (const Adapter adapter : {Adapter::vga, Adapter::mono}) {
        SimMachine machine(adapter);
        Page expected = page_of(machine);
        std::mt19937 random(7);
        auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        for (int step = 0; step < 40000; ++step) {
            const bool mostly_up = (step / 700) % 2 == 0;
            const int what = below(10);
            if (what < 6) {
                // Mostly what the terminal asks: one line over the full width,
                // the region from row 0 or 1 to row 24 or above it.
                const bool up = below(10) < 8 ? mostly_up : !mostly_up;
                const int top = below(3) != 0 ? below(2) : below(25);
                const int bottom = below(3) != 0 ? 24 - below(2) : top + below(25 - top);
                const bool full = below(5) != 0;
                const int left = full ? 0 : below(80), right = full ? 79 + below(2) * 40 : left + below(80 - left);
                const int lines = below(4) != 0 ? 1 : below(26);
                const Registers in{.ax = static_cast<uint16_t>((up ? 0x0600 : 0x0700) | lines),
                                   .bx = static_cast<uint16_t>(below(256) << 8),
                                   .cx = static_cast<uint16_t>(top << 8 | left),
                                   .dx = static_cast<uint16_t>(bottom << 8 | right)};
                machine.bios_video(in);
                reference_scroll(expected.data(), in);
            } else if (what < 9) {
                // A run of cells written straight into video memory.
                uint8_t* video = machine.video_memory(machine.video_segment());
                const size_t at = static_cast<size_t>(below(2000)) * 2;
                const size_t length = std::min<size_t>(static_cast<size_t>(below(200)) * 2, page_bytes - at);
                for (size_t i = 0; i < length; ++i) {
                    video[at + i] = expected[at + i] = static_cast<uint8_t>(random());
                }
            } else {
                const int row = below(25), column = below(80);
                machine.bios_video(Registers{.ax = 0x0200, .dx = static_cast<uint16_t>(row << 8 | column)});
                const Registers read = machine.bios_video(Registers{.ax = 0x0800});
                const size_t at = static_cast<size_t>((row * 80 + column) * 2);
                ASSERT_EQ(read.ax, expected[at + 1] << 8 | expected[at]) << "step " << step;
            }
            ASSERT_TRUE(page_of(machine) == expected) << "step " << step;
        }
    }
}

// One step of a session: host bytes, or a key, or the Alt key held or let go.
struct Step {
    std::string bytes;
    uint16_t key = 0;
    int alt = -1;  // 1 held, 0 released
};

Step key(uint16_t code) {
    Step s;
    s.key = code;
    return s;
}
Step alt(bool held) {
    Step s;
    s.alt = held ? 1 : 0;
    return s;
}

// A program on a test machine, run through its main loop over the steps,
// one step whenever it waits. What it shows is kept at every wait and at
// every 61st look at the keyboard, where frames are drawn.
template <class Machine>
struct Session {
    TempDir dir;
    Machine machine;
    Program program{machine};
    std::vector<Page> pictures;
    std::vector<std::pair<int, int>> cursors;

    Session(const SetupFile& setup, const std::vector<Step>& steps) {
        machine.set_current_directory(dir.path());
        machine.set_environment("COMSPEC", "/bin/sh");
        dir.write("PALVEN.SET", setup.bytes);
        // The shell's own output scrolls the whole screen, row 0 too.
        machine.on_exec = [this] {
            for (int i = 0; i < 30; ++i) {
                uint8_t* video = machine.video_memory(machine.video_segment());
                video[(24 * 80 + i) * 2] = static_cast<uint8_t>('0' + i % 10);
                machine.bios_video(Registers{.ax = 0x0601, .bx = 0x0700, .cx = 0, .dx = 24 << 8 | 79});
            }
        };
        auto keep_picture = [this] {
            pictures.push_back(page_of(machine));
            cursors.emplace_back(machine.cursor_row(), machine.cursor_col());
        };
        size_t polls = 0;
        machine.on_poll = [&] {
            if (++polls % 61 == 0) keep_picture();
        };
        initialise(program);
        open_line(program);
        size_t next = 0;
        machine.on_idle = [&] {
            keep_picture();
            if (machine.keys_waiting() != 0 || machine.host_pending() != 0) return;
            if (next == steps.size()) {
                machine.key(key_alt_f10);
                ++next;
            } else if (next < steps.size()) {
                const Step& s = steps[next++];
                if (!s.bytes.empty()) machine.host_send(s.bytes);
                if (s.key != 0) machine.key(s.key);
                if (s.alt >= 0) machine.hold_alt(s.alt == 1);
            }
        };
        main_loop(program);
        machine.on_idle = nullptr;
        machine.on_poll = nullptr;
        close_log(program);
    }
};

void expect_same_sessions(const SetupFile& setup, const std::vector<Step>& steps) {
    const Session<SimMachine> moving(setup, steps);
    const Session<CopyingMachine> copying(setup, steps);
    ASSERT_EQ(moving.pictures.size(), copying.pictures.size());
    for (size_t i = 0; i < moving.pictures.size(); ++i) {
        ASSERT_TRUE(moving.pictures[i] == copying.pictures[i]) << "at look " << i;
        ASSERT_EQ(moving.cursors[i], copying.cursors[i]) << "at look " << i;
    }
    EXPECT_TRUE(page_of(moving.machine) == page_of(copying.machine));
    EXPECT_EQ(moving.program.terminal.cursor_row, copying.program.terminal.cursor_row);
    EXPECT_EQ(moving.program.terminal.cursor_column, copying.program.terminal.cursor_column);
    EXPECT_EQ(moving.machine.sent(), copying.machine.sent());
    EXPECT_EQ(moving.dir.read("PALVEN.LOG"), copying.dir.read("PALVEN.LOG"));
}

std::string text_lines(int count, int length, const std::string& ending = "\r\n") {
    std::string out;
    for (int i = 0; i < count; ++i) {
        for (int c = 0; c < length; ++c) out.push_back(static_cast<char>('!' + (i * 7 + c) % 94));
        out += ending;
    }
    return out;
}

// Lines that scroll a region up from its last row, then lines that scroll
// it down from its first row with RI.
std::vector<Step> scrolling_region(int top, int bottom, int up, int down) {
    const std::string t = std::to_string(top), b = std::to_string(bottom);
    return {{"\x1b[" + t + ";" + b + "r\x1b[" + b + ";1H" + text_lines(up, 79)},
            {"\x1b[" + t + ";1H" + text_lines(down, 9, "\x1bM")}};
}

TEST(VideoScroll, streams_that_scroll_show_what_copying_the_rows_shows) {
    const std::string many = text_lines(400, 79);
    const std::string line_ends = "\n\x1b" "D\x1b" "E";  // LF, IND, NEL
    const struct {
        const char* name;
        SetupFile setup;
        std::vector<Step> steps;
    } cases[] = {
        {"plain_lines", SetupFile(), {{many.substr(0, 9000)}, {many.substr(9000)}}},
        {"long_lines_wrapping", SetupFile().auto_wrap(1),
         {{text_lines(150, 200)}, {"\x1b[24;70H" + text_lines(10, 30, "")}}},
        {"line_feed_index_next_line_reverse_index", SetupFile(),
         {{"\x1b[24;1H" + text_lines(200, 20, line_ends)}, {"\x1b[1;1H" + text_lines(400, 10, "\x1bM")}}},
        {"new_line_mode", SetupFile().new_line_mode(1), {{text_lines(300, 60, "\n\x0b\x0c")}}},
        {"region_from_row_1", SetupFile(), scrolling_region(1, 20, 300, 300)},
        {"region_in_the_middle", SetupFile(), scrolling_region(5, 20, 300, 300)},
        {"region_to_the_last_row", SetupFile(), scrolling_region(3, 24, 300, 300)},
        {"small_region", SetupFile(), scrolling_region(10, 14, 300, 50)},
        {"width_132", SetupFile().logical_width(132).auto_wrap(1),
         {{text_lines(200, 150)}, {"\x1b[?3l" + text_lines(200, 90)}}},
        {"renditions_and_reversed_screen", SetupFile().auto_wrap(1),
         {{"\x1b[1;33;44m" + text_lines(200, 79)},
          {"\x1b[?5h\x1b[0;7m" + text_lines(200, 79)},
          {"\x1b[?5l" + text_lines(10, 5)}}},
        {"status_line_with_alt_held", SetupFile(),
         {{text_lines(100, 79)}, alt(true), {text_lines(200, 79)}, alt(false), {text_lines(100, 79)}}},
        {"setup_screens_and_shell_between", SetupFile().logging(1),
         {{text_lines(250, 79)}, key(key_alt_f6), key(0x011B), {text_lines(250, 79)}, key(key_alt_f8),
          key(0x011B), {text_lines(100, 50, "\x1bM")}, key(key_alt_f1), {text_lines(250, 79)}}},
        {"logged", SetupFile().logging(1).auto_wrap(1), {{text_lines(300, 100)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same_sessions(c.setup, c.steps);
    }
}

// Random streams of text, line ends, index controls, regions, cursor moves,
// erases and renditions, with the Alt menus and the shell between them.
TEST(VideoScroll, random_streams_show_what_copying_the_rows_shows) {
    static const char* const pieces[] = {
        "\r\n", "\n", "\x1b" "D", "\x1b" "E", "\x1bM", "\x1bM\x1bM\x1bM", "\r", "\t", "\b",
        "\x1b[r", "\x1b[1;24r", "\x1b[2;23r", "\x1b[1;12r", "\x1b[8;24r", "\x1b[12;13r",
        "\x1b[24;1H", "\x1b[1;1H", "\x1b[H", "\x1b[12;40H", "\x1b[A", "\x1b[5B",
        "\x1b[K", "\x1b[1K", "\x1b[J", "\x1b[2J", "\x1b[1;31m", "\x1b[0m", "\x1b[7m",
        "\x1b[?6h", "\x1b[?6l", "\x1b[?7h", "\x1b[?7l", "\x1b[4h", "\x1b[4l", "\x1b" "7", "\x1b" "8",
        "\x1b[6n", "\x1b[c",
    };
    // Typed keys go out between the replies; the menus are left with Esc.
    static const uint16_t keys[] = {key_alt_f6, key_alt_f7, key_alt_f8, key_alt_f1, 0x2D78, 0x1C0D};
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
        std::vector<Step> steps;
        for (int s = 0; s < 30; ++s) {
            if (below(6) == 0) {
                steps.push_back(key(keys[below(std::size(keys))]));
                if ((steps.back().key & 0xFF) == 0 && steps.back().key != key_alt_f1) steps.push_back(key(0x011B));
                continue;
            }
            if (below(8) == 0) {
                steps.push_back(alt(below(2) == 0));
                continue;
            }
            std::string bytes;
            while (bytes.size() < 3000) {
                if (below(3) == 0) {
                    bytes += pieces[below(std::size(pieces))];
                } else {
                    const size_t length = below(4) == 0 ? below(200) : below(80);
                    for (size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>(' ' + below(95)));
                    bytes += "\r\n";
                }
            }
            steps.push_back({bytes});
        }
        expect_same_sessions(SetupFile().auto_wrap(below(2) == 0 ? 1 : 0).logging(seed % 3 == 0 ? 1 : 0), steps);
    }
}

}  // namespace
}  // namespace palven::testing
