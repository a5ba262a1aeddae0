// The screen output primitives: formatted text, windows, the cursor shape,
// saving and restoring the screen, shadow buffers and snow avoidance.

#include "support/fixture.h"

namespace palven::testing {
namespace {

// The 4000 bytes are 25 rows of 80 cells, a character and an attribute each. The result is a copy,
// so later output does not change a picture taken earlier.
std::vector<uint8_t> screen_of(const SimMachine& m) { return {m.screen(), m.screen() + 4000}; }

class ScreenOutput : public ProgramTest {
protected:
    void SetUp() override { start(); }
    // Every cell different: characters and attributes from the position.
    void pattern() {
        // Writes straight into video memory, past the program's own output routines, so that the
        // picture does not depend on what is under test.
        uint8_t* video = machine.video_memory(machine.video_segment());
        for (int i = 0; i < 2000; ++i) {
            // The characters run from '!' (33) to 'z' (122) and so leave out the blank; a cell
            // that fill_window cleared cannot pass for an untouched one.
            video[i * 2] = static_cast<uint8_t>('!' + i % 90);
            // The attribute repeats after 256 cells and the character after 90, so a pair of both
            // would come back only after 11520 cells, far beyond the 2000 here.
            video[i * 2 + 1] = static_cast<uint8_t>(i * 7);
        }
    }
};

TEST_F(ScreenOutput, put_text_at_uses_base_or_highlight_also_on_a_reversed_screen) {
    for (const int reversed : {0, 1}) {
        SCOPED_TRACE(reversed);
        set_screen_reversed(program, reversed);
        // The result is the number of cells written after formatting: 2 for "HI", 4 for "42-x".
        EXPECT_EQ(put_text_at(program, 5, 3, 1, "%s", "HI"), 2);
        EXPECT_EQ(put_text_at(program, 6, 3, 0, "%d-%s", 42, "x"), 4);
        EXPECT_EQ(machine.text_at(5, 3, 2), "HI");
        // The expected attributes are the same in both passes: highlight gives 70h and base 07h,
        // whether or not the screen is reversed.
        EXPECT_EQ(attr(5, 3), 0x70);
        EXPECT_EQ(attr(5, 4), 0x70);
        EXPECT_EQ(machine.text_at(6, 3, 4), "42-x");
        EXPECT_EQ(attr(6, 6), 0x07);
    }
}

TEST_F(ScreenOutput, put_text_at_continues_on_the_next_row_and_stops_at_the_screen_end) {
    // Taken before the first output, since the comparison at the end must cover all the calls
    // between.
    const int row = machine.cursor_row(), col = machine.cursor_col();
    // Row 3 has two cells left from column 78, so "AB" fills them and "CD" starts row 4 at column
    // 0. The count still covers all four.
    EXPECT_EQ(put_text_at(program, 3, 78, 0, "ABCD"), 4);
    EXPECT_EQ(machine.text_at(3, 78, 2), "AB");
    EXPECT_EQ(machine.text_at(4, 0, 2), "CD");
    // Nothing is written past the last cell of the screen.
    EXPECT_EQ(put_text_at(program, 24, 78, 0, "WXYZ"), 2);
    EXPECT_EQ(machine.text_at(24, 78, 2), "WX");
    // Rows run from 0 to 24, so row 25 has no cell to write and the count is 0.
    EXPECT_EQ(put_text_at(program, 25, 0, 0, "gone"), 0);
    // The formatted text is cut to 131 characters. From the top left corner, 80 fill row 0 and the
    // other 51 fill columns 0 to 50 of row 1, which is why column 51 must still be blank.
    EXPECT_EQ(put_text_at(program, 0, 0, 0, "%s", std::string(200, 'L').c_str()), 131);
    EXPECT_EQ(machine.text_at(1, 50, 1), "L");
    EXPECT_EQ(machine.text_at(1, 51, 1), " ");
    // The cursor does not move.
    EXPECT_EQ(machine.cursor_row(), row);
    EXPECT_EQ(machine.cursor_col(), col);
}

TEST_F(ScreenOutput, fill_window_takes_columns_from_1_and_rows_as_screen_rows) {
    struct Case {
        uint8_t first_column, top, last_column, bottom;
        int left, right;  // screen columns cleared
    };
    // A screen column is the argument less 1, while a row is used unchanged: 1 to 41 clears
    // columns 0 to 40, and 10,12,10,12 clears the single cell at row 12, column 9.
    const Case cases[] = {
        {1, 3, 80, 4, 0, 79},
        {1, 4, 41, 10, 0, 40},
        {10, 12, 10, 12, 9, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first_column) + "," + std::to_string(c.top) + "," +
                     std::to_string(c.last_column) + "," + std::to_string(c.bottom));
        // Painted again for each case, because the window of the case before is still blank.
        pattern();
        const std::vector<uint8_t> before = screen_of(machine);
        fill_window(program, c.first_column, c.top, c.last_column, c.bottom, 0x1E);
        for (int r = 0; r < 25; ++r) {
            for (int col = 0; col < 80; ++col) {
                // Byte offset of the cell's character, with the attribute one byte later: row 3,
                // column 0 gives 480 and 481.
                const size_t at = static_cast<size_t>((r * 80 + col) * 2);
                if (r >= c.top && r <= c.bottom && col >= c.left && col <= c.right) {
                    // An assertion that ends the test at the first wrong cell, as a misplaced
                    // window would otherwise report up to 2000 of them.
                    ASSERT_EQ(cell(r, col), ' ') << r << "," << col;
                    ASSERT_EQ(attr(r, col), 0x1E) << r << "," << col;
                } else {
                    ASSERT_EQ(cell(r, col), before[at]) << r << "," << col;
                    ASSERT_EQ(attr(r, col), before[at + 1]) << r << "," << col;
                }
            }
        }
    }
}

TEST_F(ScreenOutput, restore_gives_back_every_cell_and_the_cursor_only_if_visible) {
    for (const int visible : {1, 0}) {
        SCOPED_TRACE(visible);
        // The cursor is placed while it counts as visible, and the flag under test is set
        // afterwards, so that both passes begin from the same position.
        program.modes.cursor_visible = 1;
        // The arguments are column, then row, with the column counted from 1: 10 and 5 mean row 5,
        // column 9, as checked after the restore.
        move_cursor_to(program, 10, 5);
        program.modes.cursor_visible = static_cast<int16_t>(visible);
        pattern();
        const std::vector<uint8_t> before = screen_of(machine);
        save_screen(program);
        // Saving parks the cursor on row 25, just below the last visible row, in both passes; the
        // picture itself must not change.
        EXPECT_EQ(machine.cursor_row(), 25);
        EXPECT_EQ(machine.cursor_col(), 0);
        EXPECT_TRUE(screen_of(machine) == before);
        fill_window(program, 1, 0, 80, 24, 0x4F);
        put_text_at(program, 12, 0, 1, "scribble");
        restore_screen(program);
        EXPECT_TRUE(screen_of(machine) == before);
        if (visible) {
            EXPECT_EQ(machine.cursor_row(), 5);
            EXPECT_EQ(machine.cursor_col(), 9);
        } else {
            // With the visible flag off, restoring brings back the cells but leaves the cursor
            // where the save parked it.
            EXPECT_EQ(machine.cursor_row(), 25);
        }
    }
}

// Each save overwrites the one before; a restore gives back the last.
TEST_F(ScreenOutput, a_second_save_replaces_the_first) {
    pattern();
    save_screen(program);
    put_text_at(program, 8, 8, 0, "second");
    const std::vector<uint8_t> second = screen_of(machine);
    save_screen(program);
    fill_window(program, 1, 0, 80, 24, 0x07);
    restore_screen(program);
    EXPECT_TRUE(screen_of(machine) == second);
}

TEST_F(ScreenOutput, cursor_shapes) {
    struct Case {
        uint16_t shape;
        uint16_t expected_shape;
        int expected_row;
    };
    move_cursor_to(program, 3, 4);
    // The cases share one cursor and build on each other: 0607h, set by the third, is the shape
    // that the unknown values and the hiding value after it must leave in place.
    const Case cases[] = {
        {0x0306, 0x0306, 4}, {0x0106, 0x0106, 4}, {0x0607, 0x0607, 4},
        {0x1234, 0x0607, 4},  // not in the table: nothing
        {0x0007, 0x0607, 4},
        {0x0000, 0x0607, 25},  // hidden below the screen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        set_cursor_shape(program, c.shape);
        EXPECT_EQ(machine.cursor_shape(), c.expected_shape);
        EXPECT_EQ(machine.cursor_row(), c.expected_row);
        // Column 3, counted from 1, is screen column 2; hiding moves the cursor to column 0 of row
        // 25.
        EXPECT_EQ(machine.cursor_col(), c.expected_row == 25 ? 0 : 2);
    }
}

// A machine with a multitasker that offers a shadow video buffer.
class ShadowMachine : public SimMachine {
public:
    static constexpr uint16_t shadow_segment = 0x9000;
    struct Update {
        uint16_t es, di, cx;
    };
    Registers bios_video(Registers in) override {
        // The question for the buffer's address: answering with another ES:DI than the caller
        // passed offers 9000:0000 in place of the real screen.
        if (in.ah() == 0xFE) {
            Registers out = in;
            out.es = shadow_segment;
            out.di = 0;
            return out;
        }
        // The notice that cells changed: ES:DI is the first one and CX the number of cells. It is
        // recorded here and goes no further.
        if (in.ah() == 0xFF) {
            updates.push_back({in.es, in.di, in.cx});
            return in;
        }
        return SimMachine::bios_video(in);
    }
    // Gives the shadow segment its own storage, so that a test can tell output to the buffer from
    // output to the real screen.
    uint8_t* video_memory(uint16_t segment) override {
        return segment == shadow_segment ? shadow.data() : SimMachine::video_memory(segment);
    }
    std::array<uint8_t, 4000> shadow{};
    std::vector<Update> updates;
};

TEST(ShadowBuffer, runs_go_to_the_shadow_buffer_with_one_update_for_the_cells_written) {
    TempDir dir;
    ShadowMachine machine;
    machine.set_current_directory(dir.path());
    Program program(machine);
    // The machine has to be in place before this call, and what start-up itself writes is dropped
    // by the two clears below.
    initialise(program);
    machine.updates.clear();
    machine.shadow.fill(0);
    const std::vector<uint8_t> screen = screen_of(machine);

    EXPECT_EQ(put_text_at(program, 2, 5, 0, "abc"), 3);
    ASSERT_EQ(machine.updates.size(), 1u);
    EXPECT_EQ(machine.updates[0].es, ShadowMachine::shadow_segment);
    // DI is a byte offset but CX counts cells: row 2, column 5 is cell 165, hence byte 330, with a
    // count of 3 for "abc".
    EXPECT_EQ(machine.updates[0].di, (2 * 80 + 5) * 2);
    EXPECT_EQ(machine.updates[0].cx, 3);
    EXPECT_EQ(machine.shadow[(2 * 80 + 5) * 2], 'a');
    EXPECT_EQ(machine.shadow[(2 * 80 + 7) * 2], 'c');
    // The real video memory must be untouched, as the text went to the buffer alone.
    EXPECT_TRUE(screen_of(machine) == screen);

    machine.updates.clear();
    save_screen(program);
    // A save changes no cell and so announces nothing, while the restore announces the whole
    // screen once.
    EXPECT_TRUE(machine.updates.empty());
    restore_screen(program);
    ASSERT_EQ(machine.updates.size(), 1u);
    EXPECT_EQ(machine.updates[0].di, 0);
    EXPECT_EQ(machine.updates[0].cx, 2000);

    machine.updates.clear();
    // Here the row comes before the column: row 7, column 9 is cell 569 at byte 1138.
    write_cell(program, 'Q', 7, 9);
    ASSERT_EQ(machine.updates.size(), 1u);
    EXPECT_EQ(machine.updates[0].di, (7 * 80 + 9) * 2);
    EXPECT_EQ(machine.updates[0].cx, 1);
    EXPECT_EQ(machine.shadow[(7 * 80 + 9) * 2], 'Q');
}

// A machine that records what the program does to the CGA's ports.
class CgaPortMachine : public SimMachine {
public:
    using SimMachine::SimMachine;
    // Counts the read and passes it on, so the simulated adapter behaves as it would without the
    // recorder.
    uint8_t port_in(uint16_t port) override {
        if (port == pc::cga_status) ++status_reads;
        return SimMachine::port_in(port);
    }
    void port_out(uint16_t port, uint8_t value) override {
        if (port == pc::cga_mode_control) mode_writes.push_back(value);
        SimMachine::port_out(port, value);
    }
    int status_reads = 0;
    std::vector<uint8_t> mode_writes;
};

TEST(SnowWait, runs_switch_the_display_off_only_with_snow_wait_on) {
    for (const Adapter adapter : {Adapter::vga, Adapter::cga}) {
        const bool snow = adapter == Adapter::cga;
        SCOPED_TRACE(snow ? "cga" : "vga");
        TempDir dir;
        CgaPortMachine machine(adapter);
        machine.set_current_directory(dir.path());
        Program program(machine);
        initialise(program);
        ASSERT_EQ(program.video.snow_wait, snow ? 1 : 0);
        // Drops the port traffic of start-up; the exact list below must hold just the five calls
        // that follow.
        machine.status_reads = 0;
        machine.mode_writes.clear();

        put_text_at(program, 3, 0, 0, "text");
        write_cell(program, 'c', 4, 0);
        save_screen(program);
        restore_screen(program);
        set_screen_reversed(program, 1);
        if (snow) {
            // Four runs, each dark from 25h until the mode 3 value 29h.
            EXPECT_EQ(machine.mode_writes, (std::vector<uint8_t>{0x25, 0x29, 0x25, 0x29, 0x25, 0x29, 0x25, 0x29}));
            EXPECT_GT(machine.status_reads, 0);
        } else {
            EXPECT_TRUE(machine.mode_writes.empty());
            EXPECT_EQ(machine.status_reads, 0);
        }
        // The text must survive the save, the restore and the reversal on both adapters, however
        // the cells were written.
        EXPECT_EQ(machine.text_at(3, 0, 4), "text");
        EXPECT_EQ(machine.char_at(4, 0), 'c');
    }
}

}  // namespace
}  // namespace palven::testing
