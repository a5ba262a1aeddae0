// Start-up order, the main loop with the status line and the
// function keys, the shell escape, the normal end and fatal errors.

#include <functional>

#include "terminal_support.h"

namespace palven::testing {
namespace {

constexpr uint16_t AltF1 = 0x6800, AltF2 = 0x6900, AltF3 = 0x6A00, AltF10 = 0x7100;

std::vector<uint8_t> screen_of(const SimMachine& m) { return {m.screen(), m.screen() + 4000}; }

class MainLoopTest : public ProgramTest {
protected:
    // Runs the program from its entry; the exit code.
    int run() { return exit_code_of([&] { run_program(program); }); }
    std::string function_menu() const { return function_menu_text; }
    std::string idle_status() const { return idle_status_text; }
};

// A machine that notes when the capture log is opened and when the line is.
class OrderMachine : public SimMachine {
public:
    int file_open(const char* name, DosOpenMode mode, bool append, int& handle) override {
        note(name);
        return SimMachine::file_open(name, mode, append, handle);
    }
    int file_create(const char* name, int& handle) override {
        note(name);
        return SimMachine::file_create(name, handle);
    }
    void port_out(uint16_t port, uint8_t value) override {
        if (port == pc::com1_base + 4 && value == 0x0B) events.push_back("line opened");
        SimMachine::port_out(port, value);
    }
    // An open that fails and the create after it count as one.
    void note(const std::string& name) {
        const char* what = name.ends_with("PALVEN.LOG")   ? "log opened"
                           : name.ends_with("PALVEN.SET") ? "setup read"
                                                          : nullptr;
        if (what && (events.empty() || events.back() != what)) events.push_back(what);
    }
    std::vector<std::string> events;
};

TEST(StartUp, a_saved_setup_with_logging_opens_the_log_before_the_line) {
    TempDir dir;
    SetupFile file;
    file.logging(1);
    dir.write("PALVEN.SET", file.bytes);
    OrderMachine machine;
    machine.set_current_directory(dir.path());
    Program program(machine);
    machine.key(AltF10);
    EXPECT_EQ(exit_code_of([&] { run_program(program); }), 0);
    EXPECT_EQ(machine.events, (std::vector<std::string>{"setup read", "log opened", "line opened"}));
    EXPECT_TRUE(dir.exists("PALVEN.LOG"));
}

// Alt held shows the function menu until it is released; passes in between
// do not write row 0 again (a mark put there survives them).
TEST_F(MainLoopTest, the_status_line_follows_the_alt_key_and_is_written_once_per_change) {
    start();
    int pass = 0;
    std::vector<std::string> failures;
    auto expect_row0 = [&](const std::string& text, uint8_t first_char) {
        if (row_text(0).substr(1) != text.substr(1) || cell(0, 0) != first_char) {
            failures.push_back("pass " + std::to_string(pass) + ": " + row_text(0));
        }
        if (attr(0, 40) != program.screen.highlight_attr) failures.push_back("attribute");
    };
    machine.on_idle = [&] {
        ++pass;
        switch (pass) {
        case 1: machine.hold_alt(true); break;
        case 3:
            expect_row0(function_menu(), ' ');
            if (program.function_menu_flag != 8) failures.push_back("flag not 8");
            machine.video_memory(machine.video_segment())[0] = '#';
            break;
        case 10:
            expect_row0(function_menu(), '#');
            machine.hold_alt(false);
            break;
        case 12:
            expect_row0(idle_status(), ' ');
            if (program.function_menu_flag != 0) failures.push_back("flag not 0");
            machine.video_memory(machine.video_segment())[0] = '#';
            break;
        case 20:
            expect_row0(idle_status(), '#');
            machine.key(AltF10);
            break;
        default: break;
        }
    };
    main_loop(program);
    EXPECT_EQ(pass, 20);
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

// The status line says when the line in use goes away and comes back, and
// how many bytes sent meanwhile went nowhere; the notice of its return stays
// until a key is typed, and the function menu comes and goes over it. A line
// that never stood leaves the status line alone.
TEST_F(MainLoopTest, the_status_line_tells_of_a_line_that_goes_and_comes_back) {
    start();
    const std::string right = idle_status().substr(61);
    const auto notice = [&](const std::string& text) {
        std::string row = " " + text;
        row.resize(61, ' ');
        return row + right;
    };
    Platform::LineAway away;
    away.away = true;
    away.was_open = true;
    away.why = "connection closed, reconnecting in 2 s";
    struct Step {
        std::function<void()> act;
        std::string row0;  // the status line after the act
    };
    const std::vector<Step> steps = {
        {[] {}, idle_status()},
        {[&] { machine.set_line_away(0, away); }, notice("Line lost: connection closed, reconnecting in 2 s")},
        {[&] {
             away.dropped = 3;
             machine.set_line_away(0, away);
         },
         notice("Line lost, 3 bytes sent went nowhere: connection closed, reconnecting in 2 s")},
        {[&] { machine.hold_alt(true); }, function_menu()},
        {[&] { machine.hold_alt(false); },
         notice("Line lost, 3 bytes sent went nowhere: connection closed, reconnecting in 2 s")},
        {[&] {
             away.away = false;
             away.why.clear();
             machine.set_line_away(0, away);
         },
         notice("Line back; 3 bytes sent went nowhere")},
        {[] {}, notice("Line back; 3 bytes sent went nowhere")},
        {[&] { machine.key('a'); }, idle_status()},
        // A line that never stood is left to the window title.
        {[&] {
             away = {};
             away.away = true;
             away.why = "waiting for /dev/ttyUSB0";
             machine.set_line_away(0, away);
         },
         idle_status()},
        {[&] {
             away.away = false;
             machine.set_line_away(0, away);
         },
         idle_status()},
    };
    size_t done = 0;
    std::vector<std::string> failures;
    machine.on_idle = [&] {
        if (done > 0 && row_text(0) != steps[done - 1].row0) {
            failures.push_back("step " + std::to_string(done - 1) + ": [" + row_text(0) + "]");
        }
        if (done == steps.size()) {
            machine.key(AltF10);
            return;
        }
        steps[done++].act();
    };
    main_loop(program);
    EXPECT_EQ(done, steps.size());
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
    EXPECT_EQ(machine.sent(), "a") << "a key typed while the notice shows still goes out";
}

// An emulation name with NULs from a damaged file shortens the idle text;
// its last columns stay blank and show nothing of the function menu.
TEST_F(MainLoopTest, a_short_idle_text_leaves_the_rest_of_the_status_line_blank) {
    SetupFile file;
    std::memcpy(&file.bytes[399], "\0\0\0\0\0", 5);
    dir.write("PALVEN.SET", file.bytes);
    start();
    const std::string expected = idle_status().substr(0, 72) + std::string(8, ' ');
    EXPECT_EQ(row_text(0), expected);
    machine.hold_alt(true);
    poll_function_keys(program);
    ASSERT_EQ(row_text(0), function_menu());
    machine.hold_alt(false);
    poll_function_keys(program);
    EXPECT_EQ(row_text(0), expected);
    EXPECT_EQ(attr(0, 79), program.screen.highlight_attr);
}

TEST_F(MainLoopTest, only_table_keys_are_taken_by_the_function_key_poll) {
    start();
    struct Case {
        uint16_t key;
        int result;
        bool left_waiting;
    };
    const Case cases[] = {
        {AltF2, 1, true}, {AltF3, 1, true}, {AltF10, 1, true}, {'a', 1, true}, {0x3B00, 1, true}, {AltF1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        machine.key(c.key);
        EXPECT_EQ(poll_function_keys(program), c.result);
        EXPECT_EQ(machine.keys_waiting(), c.left_waiting ? 1u : 0u);
        if (c.left_waiting) {
            EXPECT_EQ(process_key(program), c.key == AltF10 ? -1 : 0);
        }
        EXPECT_EQ(machine.keys_waiting(), 0u);
    }
    EXPECT_EQ(machine.executed, std::vector<std::string>{"/bin/sh"});
}

TEST_F(MainLoopTest, alt_f2_and_alt_f3_go_to_translate_key_and_the_loop_goes_on) {
    start();
    machine.keys({AltF2, 'x', AltF3, 'y'});
    run_main_loop();
    EXPECT_EQ(sent(), "xy");
    EXPECT_TRUE(machine.executed.empty());
    EXPECT_EQ(row_text(0), idle_status());
}

// A function key's screen starts after the key was taken, with its click.
TEST_F(MainLoopTest, a_function_key_is_taken_with_its_click_before_its_screen_runs) {
    start();
    program.keyboard_settings.key_click = 1;
    size_t keys_in_shell = 99, tones_in_shell = 99;
    machine.on_exec = [&] {
        keys_in_shell = machine.keys_waiting();
        tones_in_shell = machine.tones().size();
    };
    machine.key(AltF1);
    run_main_loop();
    EXPECT_EQ(keys_in_shell, 0u);
    EXPECT_EQ(tones_in_shell, 1u);
}

// The main loop with a look at the keyboard before every byte it takes:
// what the main loop's blocks of text must give.
void main_loop_a_byte_at_a_time(Program& p) {
    bool end = false;
    while (!end) {
        bool busy = false;
        if (poll_function_keys(p) != 0) {
            busy = true;
            if (process_key(p) == -1) end = true;
        }
        if (received_count(p) != 0) {
            busy = true;
            feed_emulator(p, static_cast<uint8_t>(receive_byte(p)));
        }
        if (!busy) p.platform.idle();
    }
    flush_pending_run(p);
}

// A program on the test machine given a stream of host bytes and a key
// pressed at the first look at the keyboard after `press_after` of the
// bytes were taken.
struct KeyInFlow {
    TempDir dir;
    SimMachine machine;
    Program program{machine};
    int taken_at_press = -1;
    int taken_at_send = -1;
    std::string sent_keys;  // what went to the host, without XON and XOFF
    // Every byte sent to the host, XON and XOFF too, with the count of bytes
    // taken at that moment.
    std::vector<std::pair<uint8_t, int>> transmitted;

    explicit KeyInFlow(HostCharset charset = HostCharset::cp437) {
        machine.set_current_directory(dir.path());
        machine.set_host_charset(0, charset);
        initialise(program);
        open_line(program);
    }
    void run(const std::string& stream, int press_after, void (*loop)(Program&)) {
        const int total = static_cast<int>(stream.size());
        const auto taken = [&] {
            return total - static_cast<int>(machine.host_pending()) - received_count(program);
        };
        machine.host_send(stream);
        machine.on_poll = [&] {
            if (taken_at_press < 0 && taken() >= press_after) {
                taken_at_press = taken();
                machine.key('x');
            }
        };
        machine.on_transmit = [&](int, uint8_t byte) {
            if (byte == 'x') taken_at_send = taken();
            if (byte != 0x11 && byte != 0x13) sent_keys += static_cast<char>(byte);
            transmitted.emplace_back(byte, taken());
        };
        bool ended = false;
        machine.on_idle = [&] {
            if (!ended && taken() == total && machine.keys_waiting() == 0) {
                machine.key(AltF10);
                ended = true;
            }
        };
        loop(program);
        machine.on_poll = nullptr;
        machine.on_transmit = nullptr;
        machine.on_idle = nullptr;
    }
};

// Text that joins a pending run is taken in blocks, with one look at the
// keyboard per block. A key pressed while the text flows goes out at the
// next look, before another byte is taken, and the picture and what the
// host gets are those of a look before every byte with the key pressed
// between the same two bytes.
TEST(MainLoopBlocks, a_key_pressed_while_text_flows_gives_what_a_byte_at_a_time_gives) {
    std::string stream = "\x1b[?7h\x1b[2;1Hthe first words\r\n";
    for (int line = 0; line < 20; ++line) {
        std::string text;
        for (int i = 0; i < 79; ++i) text += static_cast<char>('!' + (line * 7 + i) % 90);
        stream += text + (line % 3 == 0 ? "\x1b[1m" : "\x1b[0m") + "and a few more\r\n";
    }
    stream += "the end";
    for (const int press_after : {0, 1, 2, 20, 40, 94, 95, 500, 1000, 1500}) {
        SCOPED_TRACE(press_after);
        KeyInFlow blocks, bytes;
        blocks.run(stream, press_after, &main_loop);
        ASSERT_GE(blocks.taken_at_press, press_after);
        bytes.run(stream, blocks.taken_at_press, &main_loop_a_byte_at_a_time);
        EXPECT_EQ(blocks.taken_at_send, blocks.taken_at_press);
        EXPECT_EQ(bytes.taken_at_press, blocks.taken_at_press);
        EXPECT_EQ(bytes.taken_at_send, blocks.taken_at_send);
        EXPECT_EQ(blocks.sent_keys, "x");
        EXPECT_EQ(bytes.sent_keys, "x");
        EXPECT_EQ(blocks.transmitted, bytes.transmitted);
        EXPECT_EQ(screen_of(blocks.machine), screen_of(bytes.machine));
        EXPECT_EQ(blocks.machine.cursor_row(), bytes.machine.cursor_row());
        EXPECT_EQ(blocks.machine.cursor_col(), bytes.machine.cursor_col());
    }
}

// Lines of characters the PC has glyphs for, each byte of the many-byte
// ones dropped by a code page 437 host.
std::string pc_letter_lines(int lines) {
    const char* const letters[] = {"a", "\xc3\xa9", "\xce\xb1", "\xe2\x96\x91", "\xe2\x94\xbc", " ", "\xc2\xb1", "Z"};
    std::string out;
    for (int line = 0; line < lines; ++line) {
        for (int i = 0; i < 79; ++i) out += letters[(line * 5 + i * 3) % 8];
        out += "\r\n";
    }
    return out;
}

// The same with runs that go on over SGR sequences and UTF-8 characters
// (bytes a code page 437 host drops), lines scrolling in a region, and
// 132-column lines cut by the screen.
TEST(MainLoopBlocks, a_key_pressed_while_coloured_utf8_wide_or_region_text_flows_gives_what_a_byte_at_a_time_gives) {
    std::string coloured = "\x1b[?7h";
    for (int line = 0; line < 12; ++line) {
        for (int i = 0; i < 70; ++i) {
            coloured += "\x1b[3" + std::to_string(i % 8) + ";4" + std::to_string((i + line) % 8) + "m";
            coloured += i % 3 == 0 ? "\xe2\x94\x80" : i % 5 == 0 ? "\xe4\xb8\xad" : std::string(1, static_cast<char>('!' + i));
        }
        coloured += "\r\n";
    }
    std::string wide = "\x1b[?7h\x1b[?3h", region = "\x1b[?7h\x1b[1;1Habove\x1b[24;1Hbelow\x1b[3;22r\x1b[22;1H";
    for (int line = 0; line < 30; ++line) {
        for (int i = 0; i < 131; ++i) wide += static_cast<char>('!' + (line * 7 + i) % 90);
        wide += "\r\n";
        for (int i = 0; i < 60; ++i) region += static_cast<char>('!' + (line * 3 + i) % 90);
        region += "\r\n";
    }
    const struct {
        const char* name;
        std::string stream;
        std::vector<int> presses;
    } streams[] = {
        {"coloured_utf8", coloured + "the end", {0, 3, 40, 95, 700, 2000, 4000}},
        {"pc_letters", "\x1b[?7h" + pc_letter_lines(15) + "the end", {0, 2, 81, 82, 300, 1500, 2100}},
        {"132_columns", wide + "the end", {0, 10, 90, 100, 132, 135, 1000, 3000}},
        {"region", region + "the end", {0, 5, 70, 130, 600, 1200, 1800}},
    };
    for (const HostCharset charset : {HostCharset::utf8, HostCharset::cp437}) {
        for (const auto& s : streams) {
            for (const int press_after : s.presses) {
                SCOPED_TRACE(std::string(s.name) + " " + std::to_string(press_after) +
                             (charset == HostCharset::utf8 ? " utf8" : " cp437"));
                KeyInFlow blocks(charset), bytes(charset);
                blocks.run(s.stream, press_after, &main_loop);
                ASSERT_GE(blocks.taken_at_press, press_after);
                bytes.run(s.stream, blocks.taken_at_press, &main_loop_a_byte_at_a_time);
                EXPECT_EQ(blocks.taken_at_send, blocks.taken_at_press);
                EXPECT_EQ(bytes.taken_at_send, blocks.taken_at_send);
                EXPECT_EQ(blocks.sent_keys, "x");
                EXPECT_EQ(blocks.transmitted, bytes.transmitted);
                EXPECT_EQ(screen_of(blocks.machine), screen_of(bytes.machine));
                EXPECT_EQ(blocks.machine.cursor_row(), bytes.machine.cursor_row());
                EXPECT_EQ(blocks.machine.cursor_col(), bytes.machine.cursor_col());
            }
        }
    }
}

// Alt-F10 is read in the same pass that takes one more byte; that byte
// reaches the screen, the rest stays behind.
TEST_F(MainLoopTest, alt_f10_with_bytes_waiting_feeds_one_more_byte) {
    start();
    machine.host_send("abc");
    machine.key(AltF10);
    main_loop(program);
    EXPECT_EQ(received_count(program), 2);
    EXPECT_EQ(row(1), "a");
}

TEST_F(MainLoopTest, a_normal_end_leaves_the_picture_and_restores_ctrl_break) {
    for (const uint8_t checking : {1, 0}) {
        SCOPED_TRACE(static_cast<int>(checking));
        TempDir here;
        SimMachine m;
        m.set_current_directory(here.path());
        m.set_break_check(checking);
        Program p(m);
        int checking_while_running = -1;
        bool bytes_sent = false;
        m.on_idle = [&] {
            checking_while_running = m.get_break_check();
            if (!bytes_sent) {
                bytes_sent = true;
                m.host_send("\x1b[5;10Hpicture");
            } else if (m.keys_waiting() == 0 && m.host_pending() == 0) {
                m.key(AltF10);
            }
        };
        EXPECT_EQ(exit_code_of([&] { run_program(p); }), 0);
        EXPECT_EQ(checking_while_running, 0);
        EXPECT_EQ(m.get_break_check(), checking);
        EXPECT_EQ(m.cursor_row(), 24);
        EXPECT_EQ(m.cursor_col(), 0);
        EXPECT_EQ(m.text_at(5, 9, 7), "picture");
        EXPECT_EQ(m.row_text(0), std::string(idle_status_text));
        // The line is closed: its IRQ masked, its vector given back.
        EXPECT_EQ(m.port_in(pc::pic_mask) & 0x10, 0x10);
        EXPECT_EQ(m.get_vector(pc::vector_com1), InterruptVector{});
        EXPECT_TRUE(m.console_output().empty());
    }
}

// The machine asks for the end (the local program behind the line ended)
// while more than a ring of its last bytes still waits: every byte is drawn
// and logged before the normal end, with exit code 0.
TEST_F(MainLoopTest, an_end_the_machine_asks_for_comes_after_the_last_byte) {
    SetupFile file;
    file.logging(1);
    dir.write("PALVEN.SET", file.bytes);
    std::string last_words;
    for (int i = 0; i < 40; ++i) last_words += "line " + std::to_string(i) + " of the program's last output\r\n";
    last_words += "logout";
    machine.on_idle = [&] {
        machine.on_idle = nullptr;
        machine.host_send(last_words);
        machine.request_end();
    };
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(machine.host_pending(), 0u);
    EXPECT_EQ(machine.text_at(24, 0, 7), "logout ");
    EXPECT_EQ(dir.read("PALVEN.LOG"), last_words);
    EXPECT_EQ(machine.cursor_row(), 24);
    EXPECT_EQ(machine.cursor_col(), 0);
}

TEST_F(MainLoopTest, the_shell_runs_comspec_and_comes_back_to_the_same_picture) {
    start();
    host("\x1b[1;44m\x1b[3;5Hsome text\x1b[10;20H");
    const std::vector<uint8_t> before = screen_of(machine);
    const int cursor_row = machine.cursor_row(), cursor_col = machine.cursor_col();
    bool cleared = false;
    machine.on_exec = [&] {
        cleared = machine.row_text(0) == std::string(80, ' ') && machine.row_text(3) == std::string(80, ' ') &&
                  machine.attr_at(0, 0) == 0x07 && machine.cursor_row() == 0 && machine.cursor_col() == 0;
    };
    machine.key(AltF1);
    run_main_loop();
    EXPECT_EQ(machine.executed, std::vector<std::string>{"/bin/sh"});
    EXPECT_TRUE(cleared);
    EXPECT_TRUE(screen_of(machine) == before);
    EXPECT_EQ(machine.cursor_row(), cursor_row);
    EXPECT_EQ(machine.cursor_col(), cursor_col);
}

TEST_F(MainLoopTest, without_comspec_the_screen_comes_back_and_the_program_goes_on) {
    start();
    machine.unset_environment("COMSPEC");
    host("before");
    const std::vector<uint8_t> picture = screen_of(machine);
    machine.keys({AltF1, 'k'});
    run_main_loop();
    EXPECT_TRUE(machine.executed.empty());
    EXPECT_TRUE(screen_of(machine) == picture);
    EXPECT_EQ(sent(), "k");
}

// Bytes that arrive while the shell runs wait, with XOFF at the threshold,
// and are drawn afterwards; XON once they have drained.
TEST_F(MainLoopTest, bytes_arriving_during_the_shell_are_held_and_drawn_afterwards) {
    start();
    std::string lines;
    for (int i = 1; i <= 150; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "line %04d\r\n", i);
        lines += line;
    }
    ASSERT_EQ(lines.size(), 1650u);
    int ring_in_shell = -1;
    size_t held_in_shell = 0;
    std::string sent_in_shell;
    machine.on_exec = [&] {
        machine.host_send(lines);
        ring_in_shell = received_count(program);
        held_in_shell = machine.host_pending();
        sent_in_shell = machine.sent();
    };
    int waiting_at_xon = -1;
    size_t held_at_xon = 99;
    machine.on_transmit = [&](int, uint8_t byte) {
        if (byte == XON) {
            waiting_at_xon = received_count(program);
            held_at_xon = machine.host_pending();
        }
    };
    machine.key(AltF1);
    run_main_loop();
    EXPECT_EQ(ring_in_shell, 1024);
    EXPECT_EQ(held_in_shell, 1650u - 1024u);
    EXPECT_EQ(sent_in_shell, "\x13");
    EXPECT_EQ(sent(), "\x13\x11");
    EXPECT_EQ(waiting_at_xon, 255);
    EXPECT_EQ(held_at_xon, 0u);
    EXPECT_EQ(row_text(0), idle_status());
    EXPECT_EQ(row(23), "line 0150");
    EXPECT_EQ(row(1), "line 0128");
    EXPECT_EQ(row(24), "");
}

TEST_F(MainLoopTest, fatal_error_writes_the_buffered_log_and_ends_on_a_cleared_row_24) {
    start();
    program.modes.logging = 1;
    open_log(program);
    host("received before the error\x1b[24;1Hthe last row of the picture");
    ASSERT_TRUE(dir.exists("PALVEN.LOG"));
    ASSERT_EQ(dir.read("PALVEN.LOG"), "");
    EXPECT_EQ(exit_code_of([&] { fatal_error(program, "Something failed"); }), 1);
    EXPECT_EQ(machine.console_output(), "Something failed\a");
    EXPECT_EQ(dir.read("PALVEN.LOG"), "received before the error\x1b[24;1Hthe last row of the picture");
    // The message is written on a cleared row.
    EXPECT_EQ(row(24), "");
    EXPECT_EQ(row(23), "");
    EXPECT_EQ(machine.cursor_row(), 24);
    EXPECT_EQ(machine.cursor_col(), 0);
    EXPECT_EQ(program.serial.port.line_open, 0);
    EXPECT_EQ(machine.port_in(pc::pic_mask) & 0x10, 0x10);
}

// A host that takes nothing for a while holds typed keys back in the
// keyboard buffer; none is dropped, and they go out in order once it reads.
TEST_F(MainLoopTest, keys_wait_for_a_host_that_reads_slowly) {
    start();
    machine.set_backlogged(0, true);
    machine.keys({'a', 'b', 'c'});
    size_t idles = 0;
    machine.on_idle = [&] {
        if (++idles == 5) {
            EXPECT_EQ(sent(), "");
            EXPECT_EQ(machine.keys_waiting(), 3u);
            machine.set_backlogged(0, false);
        }
    };
    run_main_loop();
    EXPECT_GE(idles, 5u);
    EXPECT_EQ(sent(), "abc");
}

TEST_F(MainLoopTest, alt_f10_behind_keys_that_wait_for_the_line_still_ends) {
    start();
    machine.set_backlogged(0, true);
    machine.keys({'a', 'b', AltF10});
    machine.on_idle = [&] {
        ADD_FAILURE() << "the main loop waited";
        machine.request_end();
    };
    main_loop(program);
    EXPECT_EQ(sent(), "");
}

// Keys typed while the program starts are in the buffer before the keyboard
// layer names its keys: an Alt-F10 among them is known all the same.
TEST_F(MainLoopTest, alt_f10_typed_before_the_start_acts_at_once) {
    for (const bool backlogged : {false, true}) {
        SCOPED_TRACE(backlogged ? "the host takes nothing" : "the host takes bytes");
        machine.keys({'a', 'b', AltF10});
        start();
        machine.set_backlogged(0, backlogged);
        machine.on_idle = [&] {
            ADD_FAILURE() << "the main loop waited";
            machine.request_end();
        };
        main_loop(program);
        EXPECT_EQ(sent(), "");
        while (machine.keys_waiting() != 0) read_key(program);
        close_line(program);
    }
}

// Alt-F10 ends the program as soon as it is in the buffer when the keys
// ahead of it only type (they are dropped); a screen's key ahead of it is
// reached first, with what types before it.
TEST_F(MainLoopTest, alt_f10_ends_at_once_unless_a_screen_key_waits_before_it) {
    start();
    struct Case {
        std::vector<uint16_t> keys;
        std::vector<std::string> executed;
        std::string sent;
    };
    const Case cases[] = {
        {{'a', 'b', AltF10}, {}, ""},
        {{'a', AltF1, 'b', AltF10}, {"/bin/sh"}, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys.size());
        machine.executed.clear();
        clear_sent();
        for (const uint16_t key : c.keys) machine.key(key);
        main_loop(program);
        EXPECT_EQ(machine.executed, c.executed);
        EXPECT_EQ(sent(), c.sent);
        while (machine.keys_waiting() != 0) read_key(program);
    }
}

// A signal or a terminal gone ends the program from the machine's side:
// what the capture log holds is written before it goes.
TEST_F(MainLoopTest, an_end_by_the_machine_writes_the_buffered_log_first) {
    install_end_hook(program);
    start();
    program.modes.logging = 1;
    open_log(program);
    host("received before the signal");
    ASSERT_EQ(dir.read("PALVEN.LOG"), "");
    EXPECT_EQ(exit_code_of([&] { machine.end_now(143); }), 143);
    EXPECT_EQ(dir.read("PALVEN.LOG"), "received before the signal");
}

}  // namespace
}  // namespace palven::testing
