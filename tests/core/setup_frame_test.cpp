// What every setup screen shares: the frame, the window colour, leaving with
// Esc or Alt-F10, and the key click.

#include <cstring>

#include "setup_fixture.h"
#include "transfer/transfer_screen.h"

namespace palven::testing {
namespace {

using SetupFrameTest = SetupTest;

struct Screen {
    const char* title;
    ScreenOperation operation;
};
// Titles start with the blank drawn in column 0, because the escape test compares them with row 0
// from that column. A setup screen added here is covered by both loops over the table.
const Screen screens[] = {
    {" Communications", &communications_menu},
    {" Video", &video_menu},
    {" KeyBoard", &keyboard_menu},
    {" Emulation", &emulation_menu},
    {" File", &file_menu},
    {" Transfer", &transfer_menu},
};

TEST_F(SetupFrameTest, title_line_and_exit_hint) {
    host("terminal text");
    const Snapshot shown = visit(&communications_menu, {});
    EXPECT_EQ(picture(shown, 0, 0, 80), R"(
 0 | Communications Setup Mode,   Use the function keys to toggle settings          |
   |hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh|
)");
    EXPECT_EQ(picture(shown, 24, 24, 80), R"(
24 |   ESC) or ALT-F10)   Exit Communications Setup                                 |
   |bbhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb|
)");
    // The terminal rows outside the window are cleared; the cursor is hidden.
    EXPECT_EQ(text(shown, 1, 0, 80), std::string(80, ' '));
    // Rows run from 0 to 24, so row 25 puts the cursor just below the visible screen.
    EXPECT_EQ(shown.cursor_row, 25);
}

TEST_F(SetupFrameTest, every_screen_left_with_escape_alone_changes_nothing) {
    // The host text leaves normal and reversed cells and a moved cursor, so a screen that restored
    // only characters would be noticed.
    host("\x1b[2J\x1b[3;5Hsome text\r\n\x1b[7mreversed\x1b[0m");
    for (const Screen& s : screens) {
        SCOPED_TRACE(s.title);
        const Snapshot before = snapshot();
        const size_t line_events = machine.line_events().size();
        const LineSettings line = program.line;
        const TerminalModes modes = program.modes;
        const uint8_t current = program.screen.current_attr;
        const Snapshot shown = visit(s.operation, {});
        EXPECT_EQ(text(shown, 0, 0, static_cast<int>(std::strlen(s.title))), s.title);
        EXPECT_TRUE(snapshot().same_screen(before));
        EXPECT_EQ(machine.line_events().size(), line_events);
        // memcmp compares the structs whole, so a field added to them later is checked too.
        EXPECT_EQ(std::memcmp(&line, &program.line, sizeof line), 0);
        EXPECT_EQ(std::memcmp(&modes, &program.modes, sizeof modes), 0);
        EXPECT_EQ(program.screen.current_attr, current);
        EXPECT_TRUE(machine.tones().empty());
    }
}

TEST_F(SetupFrameTest, alt_f10_in_a_screen_only_leaves_the_screen) {
    for (const Screen& s : screens) {
        SCOPED_TRACE(s.title);
        // The screen is called directly because visit() would add an Esc. An empty queue
        // afterwards shows that Alt-F10 itself was taken.
        machine.keys({AltF10});
        s.operation(program);
        EXPECT_EQ(machine.keys_waiting(), 0u);
    }
    // In the main loop: Alt-F5, Alt-F10, then a key the terminal still sends.
    machine.keys({0x6C00, AltF10, 0x1E61});
    // Had the screen left Alt-F10 in the queue, the main loop would meet it before the last key,
    // 1E61h, whose low byte is the a expected on the line.
    run_main_loop();
    EXPECT_EQ(sent(), "a");
}

// The user's foreground, never a colour the host chose for its text.
TEST_F(SetupFrameTest, window_colour_follows_the_users_foreground) {
    program.video.foreground = 1;
    apply_colours(program);
    host("\x1b[32;45m");
    const Snapshot shown = visit(&keyboard_menu, {});
    // A cell is two bytes, character then attribute, hence the + 1. Foreground 1 moves to the high
    // nibble over a zero low nibble and gives 10h; 0Eh gives E0h below.
    EXPECT_EQ(shown.cells[(4 * 80 + 0) * 2 + 1], 0x10);
    EXPECT_EQ(shown.cells[(10 * 80 + 45) * 2 + 1], 0x10);
    EXPECT_EQ(menu_box_attr(program), 0x10);
    program.video.foreground = 0x0E;
    EXPECT_EQ(menu_box_attr(program), 0xE0);
}

TEST_F(SetupFrameTest, keys_are_clicked_whether_or_not_the_screen_knows_them) {
    program.keyboard_settings.key_click = 1;
    type_by_hand({0x1E61, 0x4400, Esc});
    video_menu(program);
    machine.on_idle = nullptr;
    // One tone for each key: the letter, F10 and the Esc that leaves.
    EXPECT_EQ(machine.tones().size(), 3u);
}

}  // namespace
}  // namespace palven::testing
