// The test machine's own services where they follow DOS rules that the
// program relies on.

#include "support/fixture.h"

namespace palven::testing {
namespace {

// Checks the simulated machine itself, so that the other tests can rely on it. Console input must
// split a key without a character into two reads, console output must end a string at the dollar
// sign, and the BIOS scroll must stay inside its window. Each test builds its own SimMachine and
// calls the service directly, with no program running.
TEST(SimMachineConsole, a_key_without_a_character_reads_as_0_and_then_its_scan_code) {
    SimMachine machine;
    // A key code has the scan code in its high byte and the character in its low byte. 1E61h reads
    // as 'a' and 011Bh as 1Bh, but 3B00h has character 0 and takes two reads, so three keys make
    // four reads.
    machine.keys({0x1E61, 0x3B00, 0x011B});
    EXPECT_EQ(machine.console_read(), 'a');
    EXPECT_EQ(machine.console_read(), 0);
    // The second half of the F1 key is still to be read, so the console must report ready between
    // the two reads.
    EXPECT_TRUE(machine.console_ready());
    EXPECT_EQ(machine.console_read(), 0x3B);
    EXPECT_EQ(machine.console_read(), 0x1B);
    EXPECT_FALSE(machine.console_ready());
    EXPECT_THROW(machine.console_read(), SimStalled);
}

TEST(SimMachineConsole, display_string_stops_at_the_dollar) {
    SimMachine machine;
    machine.display_string("done\a$ignored");
    EXPECT_EQ(machine.console_output(), "done\a");
}

// INT 10h functions 06h and 07h on a window that leaves columns on both sides:
// only the window's cells move or clear.
TEST(SimMachineVideo, a_scroll_of_a_window_narrower_than_the_screen_keeps_the_cells_beside_it) {
    struct Case {
        const char* what;
        uint16_t function;  // AH: 06h up, 07h down
        int lines;
        int moved_from;  // a moved cell comes from this many rows below (above when negative)
    };
    // Scrolling up by one, row r takes row r + 1: rows 2 to 4 get rows 3 to 5, and row 5 is
    // blanked. Down by two, rows 4 and 5 get rows 2 and 3. The window is four rows high, so 4
    // lines leave nothing to move, and 0 lines means clear.
    const Case cases[] = {
        {"up one line", 0x0600, 1, +1},
        {"down two lines", 0x0700, 2, -2},
        {"up the whole height clears", 0x0600, 4, 0},
        {"0 lines clears", 0x0700, 0, 0},
    };
    constexpr int top = 2, bottom = 5, left = 10, right = 19;
    constexpr uint8_t blank_attr = 0x1F;
    // Rows differ by steps of 7 letters out of 26, so within a column no two of the 25 rows hold
    // the same letter and a cell copied from the wrong row shows.
    auto original = [](int row, int column) { return static_cast<uint8_t>('A' + (row * 7 + column) % 26); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimMachine machine;
        uint8_t* video = machine.video_memory(pc::segment_colour);
        for (int row = 0; row < PcModel::rows; ++row)
            for (int column = 0; column < PcModel::columns; ++column) {
                video[(row * PcModel::columns + column) * 2] = original(row, column);
                video[(row * PcModel::columns + column) * 2 + 1] = 0x07;
            }
        // AH is the function and AL the line count, BH the attribute for blanked cells, CX the
        // upper left corner and DX the lower right, each with the row in its high byte.
        machine.bios_video(Registers{.ax = static_cast<uint16_t>(c.function | c.lines),
                                     .bx = blank_attr << 8,
                                     .cx = top << 8 | left,
                                     .dx = bottom << 8 | right});
        const uint8_t* screen = machine.screen();
        for (int row = 0; row < PcModel::rows; ++row)
            for (int column = 0; column < PcModel::columns; ++column) {
                const uint8_t* cell = &screen[(row * PcModel::columns + column) * 2];
                const bool inside = row >= top && row <= bottom && column >= left && column <= right;
                const int from = row + c.moved_from;
                // A row whose source lies outside the window gets blanks, not the text beside the
                // window.
                const bool moved = inside && c.moved_from != 0 && from >= top && from <= bottom;
                SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(column));
                if (!inside) {
                    ASSERT_EQ(cell[0], original(row, column));
                    ASSERT_EQ(cell[1], 0x07);
                } else if (moved) {
                    ASSERT_EQ(cell[0], original(from, column));
                    ASSERT_EQ(cell[1], 0x07);
                } else {
                    ASSERT_EQ(cell[0], ' ');
                    ASSERT_EQ(cell[1], blank_attr);
                }
            }
    }
}

}  // namespace
}  // namespace palven::testing
