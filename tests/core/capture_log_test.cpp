// The capture log PALVEN.LOG: exactly the received bytes, written in blocks
// of 1024, and its fatal errors.

#include <filesystem>
#include <functional>
#include <vector>

#include <sys/stat.h>

#include "terminal_support.h"

namespace palven::testing {
namespace {

// Feeds host bytes to the emulator and compares the file on disk with what was sent. Two states
// work together here: the logging mode decides whether a byte is logged, and the log's own open
// flag and handle belong to the file, so a test can change one without the other. Logged bytes
// wait in a buffer until the block is full, the line has been quiet for a second, the log is
// closed or a fatal error ends the program. The quiet cases drive the main loop on virtual time;
// the others call the log functions directly and read the file afterwards.
class CaptureLogTest : public TerminalTest {
protected:
    void SetUp() override { start(); }
    // The File menu's F2.
    void switch_logging(int on) {
        // The mode is what feed_received asks for each byte, while open_log and close_log deal
        // only with the file, so both have to change here.
        program.modes.logging = static_cast<uint8_t>(on);
        if (on) {
            open_log(program);
        } else {
            close_log(program);
        }
    }
    // Shows only what has reached the disk; bytes still in the buffer are missing from it, which
    // is how the tests tell buffered from written.
    std::string log() const { return dir.read("PALVEN.LOG"); }
};

// The main loop runs on virtual time, the host's bytes sent at the given
// milliseconds since the loop started; at each of the probe times the file
// is read. Ends with Alt-F10 after the last probe.
struct Timed {
    uint64_t at_ms;
    std::string bytes;
};

class QuietLogTest : public CaptureLogTest {
protected:
    // The idle callback does all the work while main_loop runs. Both lists must be in ascending
    // time, because only the next entry of each is looked at. There must be at least one probe:
    // the key that ends the loop is pressed when the last one is read.
    std::vector<std::string> run(std::vector<Timed> sends, std::vector<uint64_t> probes) {
        std::vector<std::string> seen;
        const uint64_t start = machine.now_ms();
        size_t next_send = 0, next_probe = 0;
        machine.on_idle = [&] {
            // Times are relative to the call, so a test that has already advanced the clock can
            // still count from 0.
            const uint64_t now = machine.now_ms() - start;
            while (next_send < sends.size() && sends[next_send].at_ms <= now) machine.host_send(sends[next_send++].bytes);
            while (next_probe < probes.size() && probes[next_probe] <= now) {
                seen.push_back(log());
                if (++next_probe == probes.size()) machine.key(0x7100);
            }
        };
        main_loop(program);
        // The callback holds references to the locals of this call and must not outlive it.
        machine.on_idle = nullptr;
        return seen;
    }
    // Equals InterruptVector{} while nothing is hooked to the user tick.
    InterruptVector tick_vector() { return machine.get_vector(pc::vector_user_tick); }
};

TEST_F(QuietLogTest, the_buffer_is_written_after_a_second_without_a_byte) {
    switch_logging(1);
    // The bytes come at 0, so the probe at 900 still finds an empty file and the one at 1100 finds
    // them written. The probe at 3000 shows that they are not written a second time.
    const auto seen = run({{0, "abc"}}, {900, 1100, 3000});
    EXPECT_EQ(seen, (std::vector<std::string>{"", "abc", "abc"}));
    // Nothing waits any more: the tick is given back, the machine may sleep.
    EXPECT_EQ(tick_vector(), InterruptVector{});
}

TEST_F(QuietLogTest, each_byte_starts_the_second_again) {
    switch_logging(1);
    // At 1500 only 700 ms have passed since "def", and at 2500 only 900 ms since "g", so nothing
    // is written yet. At 2700 the quiet has lasted 1100 ms and all seven bytes arrive together.
    const auto seen = run({{0, "abc"}, {800, "def"}, {1600, "g"}}, {1500, 2500, 2700});
    EXPECT_EQ(seen, (std::vector<std::string>{"", "", "abcdefg"}));
}

TEST_F(QuietLogTest, a_transfers_tick_hook_on_top_of_the_logs_is_kept) {
    switch_logging(1);
    host("abc");
    // The buffered bytes have made the log hook the tick; without that hook the transfer's would
    // have nothing beneath it to preserve.
    ASSERT_NE(tick_vector(), InterruptVector{});
    install_tick_hook(program);
    const InterruptVector transfer = tick_vector();
    flush_log_when_quiet(program);
    machine.advance_ms(1500);
    flush_log_when_quiet(program);
    // Putting the log's old vector back here would cut off the transfer's hook, which was
    // installed later and sits on top.
    EXPECT_EQ(tick_vector(), transfer);
    // The transfer's countdown still runs, the log's tick under it.
    program.serial.receive_timeout_ticks = 5;
    // The PC timer ticks about every 55 ms, so 110 ms is enough for the countdown to fall below 5.
    machine.advance_ms(110);
    EXPECT_LT(program.serial.receive_timeout_ticks.load(), 5);
    remove_tick_hook(program);
    // With the transfer's hook gone, the main loop can finish the log's business: the bytes are in
    // the file and the vector is free again.
    const auto seen = run({}, {1200});
    EXPECT_EQ(seen, (std::vector<std::string>{"abc"}));
    EXPECT_EQ(tick_vector(), InterruptVector{});
}

TEST_F(QuietLogTest, switching_logging_off_gives_the_tick_back) {
    switch_logging(1);
    host("abc");
    // Closing writes the three bytes at once, without waiting for the quiet second, so there is no
    // more need for the tick.
    switch_logging(0);
    EXPECT_EQ(log(), "abc");
    EXPECT_EQ(tick_vector(), InterruptVector{});
}

TEST_F(CaptureLogTest, a_new_log_holds_exactly_the_bytes_received) {
    ASSERT_FALSE(dir.exists("PALVEN.LOG"));
    switch_logging(1);
    // The file is created on opening, before any byte has come.
    EXPECT_TRUE(dir.exists("PALVEN.LOG"));
    host("A\r\n");
    close_log(program);
    EXPECT_EQ(log(), "A\r\n");
}

// Appending stores the bytes unchanged too: the same stream gives the same
// file content whether the log was new or not.
TEST_F(CaptureLogTest, an_existing_log_is_appended_to_unchanged) {
    dir.write("PALVEN.LOG", "old\n");
    switch_logging(1);
    // CR LF, a lone LF and 1Ah, the DOS end-of-file mark, are all bytes that a text-mode write or
    // append might alter.
    host("A\r\n\n\x1a");
    close_log(program);
    EXPECT_EQ(log(), "old\nA\r\n\n\x1a");
}

TEST_F(CaptureLogTest, the_1024th_byte_writes_exactly_1024_bytes) {
    switch_logging(1);
    std::string bytes;
    // i % 256 runs through every byte value, NUL and the control characters included, so the
    // comparison also covers bytes that a string function would stop at.
    for (int i = 0; i < 1023; ++i) bytes.push_back(static_cast<char>(i % 256));
    for (char b : bytes) feed_emulator(program, static_cast<uint8_t>(b));
    EXPECT_EQ(std::filesystem::file_size(dir.file("PALVEN.LOG")), 0u);
    feed_emulator(program, 'x');
    EXPECT_EQ(log(), bytes + "x");
    feed_emulator(program, 'y');
    EXPECT_EQ(std::filesystem::file_size(dir.file("PALVEN.LOG")), 1024u);
    // Only "y" is left in the buffer after the block went out; close_log then writes this
    // incomplete block.
    EXPECT_EQ(program.log.count, 1);
    close_log(program);
    EXPECT_EQ(log(), bytes + "xy");
}

TEST_F(CaptureLogTest, switching_off_writes_and_closes_and_on_again_appends) {
    switch_logging(1);
    host("one");
    switch_logging(0);
    EXPECT_EQ(program.log.open, 0);
    EXPECT_EQ(log(), "one");
    // Arrives with the mode off, so it is never buffered and cannot turn up when the log is opened
    // again.
    host("lost");
    switch_logging(1);
    host("two");
    close_log(program);
    EXPECT_EQ(log(), "onetwo");
}

TEST_F(CaptureLogTest, a_reset_without_setup_stops_logging_but_keeps_the_file_open) {
    switch_logging(1);
    // ESC is logged while the mode is still on. The "c" goes to the parser first, which resets the
    // terminal and turns the mode off before the log is considered, so the file has the ESC but
    // not the "c".
    host("kept\x1b" "c");
    EXPECT_EQ(program.modes.logging, 0);
    EXPECT_EQ(program.log.open, 1);
    host("dropped");
    switch_logging(1);  // finds it open
    host("more");
    close_log(program);
    EXPECT_EQ(log(), "kept\x1bmore");
}

TEST_F(CaptureLogTest, open_and_close_do_nothing_twice) {
    open_log(program);
    const int handle = program.log.handle;
    open_log(program);
    // A second open must leave the handle alone, or the first one would be lost without being
    // closed.
    EXPECT_EQ(program.log.handle, handle);
    close_log(program);
    close_log(program);
    EXPECT_EQ(program.log.open, 0);
}

TEST_F(CaptureLogTest, a_log_that_cannot_be_opened_or_created_ends_the_program) {
    std::filesystem::create_directory(dir.file("PALVEN.LOG"));
    EXPECT_EQ(exit_code_of([&] { switch_logging(1); }), 1);
    EXPECT_NE(machine.console_output().find("IO error opening log file for output"), std::string::npos);
    EXPECT_EQ(machine.leaving_message(), "palven: PALVEN.LOG: not a regular file");
}

TEST_F(CaptureLogTest, a_short_write_ends_the_program_without_trying_the_log_again) {
    switch_logging(1);
    machine.fill_disk(1000);
    EXPECT_EQ(exit_code_of([&] {
                  // The first 1023 bytes only fill the buffer; the write that fails comes with the
                  // 1024th.
                  for (int i = 0; i < 1024; ++i) feed_emulator(program, 'x');
              }),
              1);
    const std::string& out = machine.console_output();
    EXPECT_NE(out.find("IO error writing to log file"), std::string::npos);
    // The first and last match being the same means one message. A fatal error normally writes the
    // buffer, so here a second attempt would fail and report again.
    EXPECT_EQ(out.find("IO error writing to log file"), out.rfind("IO error writing to log file"));
    EXPECT_EQ(machine.leaving_message(), "palven: PALVEN.LOG: No space left on device");
}

// Only a regular file of that name is the log: a FIFO whose reader stalls
// would stop the program, a link could point anywhere. Neither is opened.
TEST_F(CaptureLogTest, a_log_that_is_a_fifo_or_a_link_is_refused) {
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(dir.file("PALVEN.LOG").c_str(), 0600), 0); }},
        {"link to a file", [&] {
             dir.write("elsewhere", "kept");
             std::filesystem::create_symlink(dir.file("elsewhere"), dir.file("PALVEN.LOG"));
         }},
        {"link to nothing", [&] { std::filesystem::create_symlink(dir.file("nowhere"), dir.file("PALVEN.LOG")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case planted, and does nothing in the first round. For a link
        // it removes the link itself, so "elsewhere" stays for the check at the end.
        std::filesystem::remove(dir.file("PALVEN.LOG"));
        c.plant();
        EXPECT_EQ(exit_code_of([&] { switch_logging(1); }), 1);
        EXPECT_NE(machine.console_output().rfind("IO error opening log file for output"), std::string::npos);
        EXPECT_EQ(program.log.open, 0);
    }
    // Nothing was appended through the first link, and the dangling one did not cause its target
    // to be created.
    EXPECT_EQ(dir.read("elsewhere"), "kept");
    EXPECT_FALSE(dir.exists("nowhere"));
}

TEST_F(CaptureLogTest, another_fatal_error_writes_the_buffered_bytes_first) {
    switch_logging(1);
    host("received before the end");
    EXPECT_EQ(exit_code_of([&] { fatal_error(program, "No memory available for video screen save buffer"); }), 1);
    // The 23 bytes are far short of a block, so only the fatal error path can have written them.
    EXPECT_EQ(log(), "received before the end");
    EXPECT_EQ(machine.leaving_message(), "palven: No memory available for video screen save buffer");
}

// Not derived from CaptureLogTest, whose SetUp calls start(): the setup file has to be in place
// before the program is initialised.
class CaptureLogAtStart : public TerminalTest {};

TEST_F(CaptureLogAtStart, a_stored_logging_on_opens_the_log_before_the_line) {
    dir.write("PALVEN.SET", SetupFile().logging(1).bytes);
    initialise(program);
    EXPECT_EQ(program.log.open, 1);
    // The line is still closed when the log is already open, so the first byte received can be
    // logged.
    EXPECT_EQ(program.serial.port.line_open, 0);
    EXPECT_TRUE(dir.exists("PALVEN.LOG"));
}

}  // namespace
}  // namespace palven::testing
