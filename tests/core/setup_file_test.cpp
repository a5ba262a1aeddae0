// The File screen: saving the settings and switching the capture log.

#include <filesystem>

#include "setup_fixture.h"

namespace palven::testing {
namespace {

using FileMenuTest = SetupTest;

// The empty key list makes visit() take its picture as soon as the screen waits. Each attribute
// row ends in b: the window covers columns 0 to 53 and column 54 still has the base colour.
TEST_F(FileMenuTest, draws_save_and_logging_off) {
    const Snapshot shown = visit(&file_menu, {});
    EXPECT_EQ(picture(shown, 4, 8, 55), R"(
 4 |                                                       |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwb|
 5 |   F1)  Save Setup to  PALVEN.SET                      |
   |wwhhhhhhhhhhhhhhhhhhhwbbbbbbbbbbbbbbwwwwwwwwwwwwwwwwwwb|
 6 |                                                       |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwb|
 7 |   F2)  Logging of incoming characters is  OFF         |
   |wwhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhbbbbbbbbbwwwb|
 8 |                                                       |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwb|
)");
}

// The three visits run on one program, so each starts from the logging state the one before it
// left: off to on, on with no key, then back to off.
TEST_F(FileMenuTest, logging_rows_in_both_forms) {
    // Switched on here, column 38 keeps the label's blank from the off form.
    Snapshot shown = visit(&file_menu, {F2});
    EXPECT_EQ(picture(shown, 7, 7, 55), R"(
 7 |   F2)  Logging incoming characters to  PALVEN.LOG     |
   |wwhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhbbbbbbbbbbbbwwwb|
)");
    // On from the start, column 38 is the window's.
    shown = visit(&file_menu, {});
    EXPECT_EQ(picture(shown, 7, 7, 55), R"(
 7 |   F2)  Logging incoming characters to  PALVEN.LOG     |
   |wwhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhwbbbbbbbbbbbbwwwb|
)");
    // And off again covers every column up to 50.
    shown = visit(&file_menu, {F2});
    EXPECT_EQ(picture(shown, 7, 7, 55), R"(
 7 |   F2)  Logging of incoming characters is  OFF         |
   |wwhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhbbbbbbbbbwwwb|
)");
}

// F2 is a toggle: the first visit opens PALVEN.LOG, the second closes it. Host text is buffered on
// the way, so the file is read after the closing visit.
TEST_F(FileMenuTest, logging_opens_and_closes_the_capture_log) {
    visit(&file_menu, {F2});
    EXPECT_EQ(program.modes.logging, 1);
    EXPECT_EQ(program.log.open, 1);
    EXPECT_TRUE(dir.exists("PALVEN.LOG"));
    host("logged");
    visit(&file_menu, {F2});
    EXPECT_EQ(program.modes.logging, 0);
    EXPECT_EQ(program.log.open, 0);
    // Closing wrote what was buffered.
    EXPECT_EQ(dir.read("PALVEN.LOG"), "logged");
    host("not logged");
    EXPECT_EQ(dir.read("PALVEN.LOG"), "logged");
}

TEST_F(FileMenuTest, save_writes_the_live_settings_and_says_done_for_the_visit) {
    program.line.baud_rate = 9600;
    const Snapshot shown = visit(&file_menu, {F1});
    EXPECT_EQ(picture(shown, 5, 5, 55), R"(
 5 |   F1)  Save Setup to  PALVEN.SET  *DONE*              |
   |wwhhhhhhhhhhhhhhhhhhhwbbbbbbbbbbbbbbbbbbbbwwwwwwwwwwwwb|
)");
    const std::string saved = dir.read("PALVEN.SET");
    ASSERT_EQ(saved.size(), 640u);
    // The speed is stored low byte first: 9600 is 2580h, so byte 2 holds 80h and byte 3 holds 25h.
    // Without the casts a signed char of 80h would extend its sign and spoil the result.
    EXPECT_EQ(static_cast<uint8_t>(saved[2]) | static_cast<uint8_t>(saved[3]) << 8, 9600);
    EXPECT_EQ(static_cast<uint8_t>(saved[129]), 15);
    EXPECT_EQ(static_cast<uint8_t>(saved[130]), 1);
    EXPECT_EQ(program.setup.setup_loaded, 1);

    const Snapshot next = visit(&file_menu, {});
    EXPECT_EQ(text(next, 5, 22, 20), " PALVEN.SET         ");
}

// Colours a host chose for its text are not the user's: a save keeps the
// user's white on blue.
TEST_F(FileMenuTest, save_stores_the_users_colours_not_the_hosts) {
    host("\x1b[33;42mcoloured");
    visit(&file_menu, {F1});
    const std::string saved = dir.read("PALVEN.SET");
    ASSERT_EQ(saved.size(), 640u);
    EXPECT_EQ(static_cast<uint8_t>(saved[129]), 15);
    EXPECT_EQ(static_cast<uint8_t>(saved[130]), 1);
}

TEST_F(FileMenuTest, each_save_key_writes_the_file) {
    int writes = 0;
    machine.key(F1);
    machine.on_idle = [&] {
        // Remove what the last F1 wrote; the next F1 must write it again.
        if (dir.exists("PALVEN.SET")) {
            ++writes;
            std::filesystem::remove(dir.file("PALVEN.SET"));
        }
        // The first idle call counts 1 and presses F1 again; the second counts 2 and presses Esc,
        // which ends file_menu().
        machine.key(writes < 2 ? F1 : Esc);
    };
    file_menu(program);
    // The callback refers to the local writes, so it must be gone before the test returns.
    machine.on_idle = nullptr;
    EXPECT_EQ(writes, 2);
}

TEST_F(FileMenuTest, a_directory_that_cannot_be_written_ends_the_program) {
    dir.write("plain-file", "x");
    // A plain file as current directory makes creating PALVEN.SET fail. file_menu() then ends the
    // program instead of returning, so the test calls it through exit_code_of() and queues no Esc.
    machine.set_current_directory(dir.file("plain-file"));
    machine.keys({F1});
    EXPECT_EQ(exit_code_of([&] { file_menu(program); }), 1);
    EXPECT_NE(machine.console_output().find("IO error Opening setup file for output"), std::string::npos);
}

TEST_F(FileMenuTest, saved_logging_comes_back_at_the_next_terminal_reset) {
    // Logging is switched on, saved, then switched off, so the saved settings say 1 while the live
    // mode says 0; the reset must bring back the saved value.
    visit(&file_menu, {F2, F1, F2});
    ASSERT_EQ(program.log.open, 0);
    ASSERT_EQ(program.modes.logging, 0);
    // The literal is split because c is a hex digit and would otherwise be read as part of the
    // \x1b escape.
    host("\x1b" "c");
    EXPECT_EQ(program.modes.logging, 1);
    EXPECT_EQ(program.log.open, 1);
}

}  // namespace
}  // namespace palven::testing
