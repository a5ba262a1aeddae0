// The Emulation screen: modes that act at once, the three applied on
// leaving, and the emulation's own marker.

#include <cstring>

#include "setup_fixture.h"

namespace palven::testing {
namespace {

// Runs the Emulation screen on scripted keys and compares three views of each mode: the text in
// the open window, the value in program.modes, and the terminal after leaving. The snapshot from
// visit shows the window as it stood before leaving, so it can rightly disagree with the modes
// read afterwards. Tests that must look at the modes or the screen during a visit queue the key,
// check from the idle hook and send Esc from there.
class EmulationMenuTest : public SetupTest {
protected:
    // The name is held twice, in the modes and inside the idle status text, and both must agree.
    // Exactly five bytes are copied, so the terminator and the rest of the status text stay
    // untouched; the argument must have at least five.
    void set_emulation(const char* five) {
        std::memcpy(program.modes.emulation, five, 5);
        std::memcpy(program.idle_status + status_emulation_column, five, 5);
    }
};

TEST_F(EmulationMenuTest, draws_the_defaults) {
    const Snapshot shown = visit(&emulation_menu, {});
    // Rows 4 to 20, 50 cells wide, each as characters followed by attribute letters. The width in
    // row 17 is the one value with label text on both sides, so its five cells must be filled
    // exactly.
    EXPECT_EQ(picture(shown, 4, 20, 50), R"(
 4 |                                                  |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwb|
 5 |   F1)  Origin Mode is  ABSOLUTE                  |
   |wwhhhhhhhhhhhhhhhhhhhhwbbbbbbbbbbwwwwwwwwwwwwwwwwb|
 6 |                                                  |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwb|
 7 |   F2)  Insert/Replace mode is set to  REPLACE    |
   |wwhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhwbbbbbbbbbwwb|
 8 |                                                  |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwb|
 9 |   F3)  Auto Wrap mode is  OFF                    |
   |wwhhhhhhhhhhhhhhhhhhhhhhhwbbbbbwwwwwwwwwwwwwwwwwwb|
10 |                                                  |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwb|
11 |   F4)  New Line mode is  OFF                     |
   |wwhhhhhhhhhhhhhhhhhhhhhhwbbbbbwwwwwwwwwwwwwwwwwwwb|
12 |                                                  |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwb|
13 |   F5)  Cursor is  VISIBLE                        |
   |wwhhhhhhhhhhhhhhhwbbbbbbbbbwwwwwwwwwwwwwwwwwwwwwwb|
14 |                                                  |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwb|
15 |   F6)  Background is  NORMAL                     |
   |wwhhhhhhhhhhhhhhhhhhhwbbbbbbbbbbwwwwwwwwwwwwwwwwwb|
16 |                                                  |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwb|
17 |   F7)  Logical Screen width is   80  columns     |
   |wwhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhbbbbbhhhhhhhhhwwwb|
18 |                                                  |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwb|
19 |   F8)  Emulation  VT220                          |
   |wwhhhhhhhhhhhhhhhwbbbbbbbwwwwwwwwwwwwwwwwwwwwwwwwb|
20 |                                                  |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwb|
)");
}

TEST_F(EmulationMenuTest, the_first_four_modes_change_at_once) {
    struct Case {
        const char* name;
        uint16_t key;
        int row, column;
        const char* shown;
        // A pointer to member lets one loop check a different mode in each case.
        int16_t TerminalModes::*field;
    };
    const Case cases[] = {
        {"F1 origin", F1, 5, 23, " RELATIVE ", &TerminalModes::origin_mode},
        {"F2 insert", F2, 7, 38, " INSERT  ", &TerminalModes::insert_mode},
        {"F3 auto wrap", F3, 9, 26, " ON  ", &TerminalModes::auto_wrap},
        {"F4 new line", F4, 11, 25, " ON  ", &TerminalModes::new_line_mode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine.key(c.key);
        // Runs while the window is still open, which is what proves that the mode changed before
        // leaving.
        machine.on_idle = [&] {
            machine.on_idle = nullptr;
            EXPECT_EQ(program.modes.*c.field, 1);
            EXPECT_EQ(machine.text_at(c.row, c.column, static_cast<int>(std::strlen(c.shown))), c.shown);
            machine.key(Esc);
        };
        emulation_menu(program);
        EXPECT_EQ(program.modes.*c.field, 1);
        // The same key in a new visit switches the mode off again, which also returns the shared
        // fixture to its defaults for the next case.
        visit(&emulation_menu, {c.key});
        EXPECT_EQ(program.modes.*c.field, 0);
    }
}

TEST_F(EmulationMenuTest, hiding_the_cursor_waits_for_leaving) {
    // Escape sequence positions count from 1, so column 10 here is column 9 in the check below.
    // The row stays 5 because the status line takes screen row 0.
    host("\x1b[5;10H");
    machine.key(F5);
    machine.on_idle = [&] {
        machine.on_idle = nullptr;
        EXPECT_EQ(machine.text_at(13, 18, 9), " HIDDEN  ");
        machine.key(Esc);
    };
    emulation_menu(program);
    EXPECT_EQ(program.modes.cursor_visible, 0);
    // The screen has rows 0 to 24, so a cursor at row 25 is out of sight.
    EXPECT_EQ(machine.cursor_row(), 25);
    visit(&emulation_menu, {F5});
    EXPECT_EQ(program.modes.cursor_visible, 1);
    // Showing the cursor again puts it back where the host had left it, so hiding must not lose
    // the position.
    EXPECT_EQ(machine.cursor_row(), 5);
    EXPECT_EQ(machine.cursor_col(), 9);
}

TEST_F(EmulationMenuTest, reversal_is_applied_on_leaving_and_twice_is_nothing) {
    host("text");
    const Snapshot before = snapshot();
    // Two presses cancel out before leaving, so the terminal must match the earlier snapshot cell
    // for cell.
    Snapshot shown = visit(&emulation_menu, {F6, F6});
    EXPECT_EQ(text(shown, 15, 22, 10), " NORMAL   ");
    EXPECT_TRUE(snapshot().same_screen(before));
    EXPECT_EQ(program.modes.screen_reversed, 0);

    shown = visit(&emulation_menu, {F6});
    EXPECT_EQ(text(shown, 15, 22, 10), " REVERSED ");
    EXPECT_EQ(program.modes.screen_reversed, 1);
    EXPECT_EQ(row(1), "text");
    // Reversal swaps the two three-bit colours and leaves the intensity bit alone: 1Fh is
    // background 1, foreground 7 and bright, which becomes background 7, foreground 1 and bright,
    // 79h.
    EXPECT_EQ(attr(1, 0), 0x71 | 0x08);  // 1Fh reversed
    // The next visit starts from the reversed state.
    shown = visit(&emulation_menu, {});
    EXPECT_EQ(text(shown, 15, 22, 10), " REVERSED ");
}

TEST_F(EmulationMenuTest, width_key_twice_still_clears_and_turns_origin_off) {
    // Sets a scrolling region of rows 5 to 20 and origin mode, then prints. This gives the width
    // change something to undo: text to clear, and a home position that is not the top of the
    // screen.
    host("\x1b[5;20r\x1b[?6hkept?");
    ASSERT_EQ(program.modes.origin_mode, 1);
    // The width goes from 80 to 132 and back. Using the key is enough to have the change carried
    // out on leaving, even though the width ends as it began.
    const Snapshot shown = visit(&emulation_menu, {F7, F7});
    EXPECT_EQ(text(shown, 17, 32, 5), "  80 ");
    EXPECT_EQ(text(shown, 5, 23, 10), " RELATIVE ");
    EXPECT_EQ(program.modes.logical_width, 80);
    EXPECT_EQ(program.modes.origin_mode, 0);
    for (int r = 1; r <= 24; ++r) EXPECT_EQ(row(r), "") << "row " << r;
    EXPECT_EQ(cursor(), std::make_pair(1, 1));
}

TEST_F(EmulationMenuTest, origin_set_here_is_turned_off_by_the_width_change) {
    // F1 acts at once and the width change follows on leaving, so origin mode is on in the window
    // and off afterwards.
    const Snapshot shown = visit(&emulation_menu, {F1, F7});
    EXPECT_EQ(text(shown, 5, 23, 10), " RELATIVE ");
    EXPECT_EQ(text(shown, 17, 32, 5), " 132 ");
    EXPECT_EQ(program.modes.logical_width, 132);
    EXPECT_EQ(program.modes.origin_mode, 0);
}

TEST_F(EmulationMenuTest, emulation_steps_from_its_marker_and_renames_the_status_line) {
    // Sets the name without moving the marker, which still stands at VT220. The first F8 therefore
    // steps to VT100 and seems to do nothing; the second gives VT220.
    set_emulation("VT100");
    Snapshot shown = visit(&emulation_menu, {});
    EXPECT_EQ(text(shown, 19, 18, 7), " VT100 ");
    shown = visit(&emulation_menu, {F8});
    EXPECT_EQ(text(shown, 19, 18, 7), " VT100 ");
    shown = visit(&emulation_menu, {F8});
    EXPECT_EQ(text(shown, 19, 18, 7), " VT220 ");
    EXPECT_STREQ(program.modes.emulation, "VT220");
    shown = visit(&emulation_menu, {F8});
    EXPECT_STREQ(program.modes.emulation, "VT100");
    EXPECT_EQ(std::string(program.idle_status).substr(72, 5), "VT100");
    // The name is replaced in place, so the status text must keep its full 80 characters.
    EXPECT_EQ(std::strlen(program.idle_status), 80u);

    // Alt pressed and released: the idle text comes back with the new name.
    machine.hold_alt(true);
    // Polled once with Alt down and once with it up, so that the program sees the release as a
    // change.
    poll_function_keys(program);
    machine.hold_alt(false);
    poll_function_keys(program);
    EXPECT_EQ(row_text(0).substr(72, 8), "VT100   ");
}

TEST_F(EmulationMenuTest, an_unknown_emulation_is_shown_and_stepped_past) {
    // Five bytes, two of them not printable. Each hex escape ends at the letter after it only
    // because Z and X are not hex digits; an A there would be taken into the number.
    set_emulation("Q\x01Z\xffX");
    Snapshot shown = visit(&emulation_menu, {});
    EXPECT_EQ(text(shown, 19, 18, 8), " Q\x01Z\xffX  ");
    shown = visit(&emulation_menu, {F8});
    EXPECT_EQ(text(shown, 19, 18, 7), " VT100 ");
    EXPECT_STREQ(program.modes.emulation, "VT100");
}

TEST_F(EmulationMenuTest, an_odd_width_steps_to_80) {
    program.modes.logical_width = 100;
    // The width steps from its value and not from a marker: 80 goes to 132, while 100 goes to 80.
    const Snapshot shown = visit(&emulation_menu, {F7});
    EXPECT_EQ(text(shown, 17, 32, 5), "  80 ");
    EXPECT_EQ(program.modes.logical_width, 80);
}

}  // namespace
}  // namespace palven::testing
