// The Communications screen: what it draws, the markers of its lists, and
// when the line is reprogrammed.

#include <cstring>
#include <string>
#include <vector>

#include "setup_fixture.h"

namespace palven::testing {
namespace {

// Runs the Communications screen on scripted keys and checks the cells it draws, the settings it
// stores and the line events the simulated UART records. A test either hands its keys to visit and
// reads the snapshot that comes back, or queues keys itself, calls communications_menu and acts
// from the idle hook while the screen still waits. List markers and line settings are separate
// state, and both outlast a visit, so a second visit in one test goes on from where the first
// stopped.
class CommunicationsTest : public SetupTest {
protected:
    // Counts events of whatever kind, so an unchanged count means nothing was done to the line at
    // all, not merely that its format stayed the same.
    size_t line_changes() const { return machine.line_events().size(); }
    // The line format and rate the UART was last programmed with.
    SimLineEvent last_line() const {
        // Returned as it is when no event of kind line was recorded, so a caller that needs a real
        // one must first assert that something happened.
        SimLineEvent last{};
        // Each match overwrites the one before, so the latest wins even if events of other kinds
        // follow it.
        for (const SimLineEvent& e : machine.line_events())
            if (e.kind == SimLineEvent::Kind::line) last = e;
        return last;
    }
};

TEST_F(CommunicationsTest, defaults_are_drawn_in_their_formats) {
    const Snapshot shown = visit(&communications_menu, {});
    // Rows 4 to 14, 28 cells wide, come as pairs of lines: the characters, then one attribute
    // letter per cell. The b runs give the width of each value field, for example columns 18 to 24
    // for the baud rate. The raw string opens with a line break, which is part of the comparison.
    EXPECT_EQ(picture(shown, 4, 14, 28), R"(
 4 |                            |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwb|
 5 |   F1)  COM port  1         |
   |wwhhhhhhhhhhhhhhwbbbwwwwwwwb|
 6 |                            |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwb|
 7 |   F2)  Baud rate   2400    |
   |wwhhhhhhhhhhhhhhhwbbbbbbbwwb|
 8 |                            |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwb|
 9 |   F3)  Parity  NONE        |
   |wwhhhhhhhhhhhhwbbbbbbwwwwwwb|
10 |                            |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwb|
11 |   F4)  Data bits  8        |
   |wwhhhhhhhhhhhhhhhwbbbwwwwwwb|
12 |                            |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwb|
13 |   F5)  Stop bits  1        |
   |wwhhhhhhhhhhhhhhhwbbbwwwwwwb|
14 |                            |
   |wwwwwwwwwwwwwwwwwwwwwwwwwwwb|
)");
}

// Each key steps from its marker's start entry, not from the value shown.
TEST_F(CommunicationsTest, keys_step_their_lists_from_the_markers) {
    // The key list is only a view of an array. That array lasts as long as cases because the
    // braces below initialise the member directly; a Case copied out of this function would be
    // left pointing at nothing.
    struct Case {
        const char* name;
        std::initializer_list<uint16_t> keys;
        int row, column;
        const char* shown;
    };
    const Case cases[] = {
        {"F1 steps port to 2", {F1}, 5, 17, " 2 "},
        {"F1 twice back to 1", {F1, F1}, 5, 17, " 1 "},
        {"F2 once gives 4800", {F2}, 7, 18, "  4800 "},
        {"F2 twice gives 9600", {F2, F2}, 7, 18, "  9600 "},
        {"F2 four times gives 38400", {F2, F2, F2, F2}, 7, 18, " 38400 "},
        {"F2 five times gives 57600", {F2, F2, F2, F2, F2}, 7, 18, " 57600 "},
        {"F2 six times gives 115200", {F2, F2, F2, F2, F2, F2}, 7, 18, " 115200"},
        {"F2 seven times wraps to 50", {F2, F2, F2, F2, F2, F2, F2}, 7, 18, "    50 "},
        {"F3 once gives EVEN", {F3}, 9, 15, " EVEN "},
        {"F3 twice gives ODD, padded", {F3, F3}, 9, 15, "  ODD "},
        {"F3 three times back to NONE", {F3, F3, F3}, 9, 15, " NONE "},
        {"first F4 gives 6, not 5", {F4}, 11, 18, " 6 "},
        {"F4 three times gives 8", {F4, F4, F4}, 11, 18, " 8 "},
        {"F5 gives 2 stop bits", {F5}, 13, 18, " 2 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // As at the start of a run: markers and settings at their start.
        program.markers = SetupMarkers{};
        // The cases share one fixture. Without both resets, "F2 twice" would go on from the step
        // left by "F2 once" and end three entries past 2400 instead of at 9600.
        program.line = LineSettings{};
        const Snapshot shown = visit(&communications_menu, c.keys);
        // The expected text sets the width compared, so its blanks count: they prove that a
        // shorter value erased the longer one before it.
        EXPECT_EQ(text(shown, c.row, c.column, static_cast<int>(std::strlen(c.shown))), c.shown);
    }
}

TEST_F(CommunicationsTest, sixteen_baud_steps_come_back_to_2400_in_one_visit_or_many) {
    visit(&communications_menu, {F2, F2, F2, F2, F2, F2, F2, F2, F2, F2, F2, F2, F2, F2, F2, F2});
    EXPECT_EQ(program.line.baud_rate, 2400);
    // One key per visit works only if the marker is kept between visits.
    for (int i = 0; i < 16; ++i) {
        const Snapshot shown = visit(&communications_menu, {F2});
        // 4800 here shows that the first sixteen steps brought the marker itself back to 2400, not
        // just the stored rate.
        if (i == 0) {
            EXPECT_EQ(text(shown, 7, 18, 7), "  4800 ");
        }
    }
    EXPECT_EQ(program.line.baud_rate, 2400);
    // The line runs at 2400 again: divisor 48.
    EXPECT_EQ(last_line().divisor, 48);
}

// Six digits fit the field: the closing blank gives way, nothing else moves,
// and a five-digit rate drawn over it covers it completely.
TEST_F(CommunicationsTest, the_baud_rate_row_for_115200_and_for_38400) {
    const Snapshot fast = visit(&communications_menu, {F2, F2, F2, F2, F2, F2});
    EXPECT_EQ(program.line.baud_rate, 115200u);
    // The divisor is 115200 divided by the rate, so the top rate gives 1 where 2400 gives 48.
    EXPECT_EQ(last_line().divisor, 1);
    EXPECT_EQ(picture(fast, 7, 7, 28), R"(
 7 |   F2)  Baud rate  115200   |
   |wwhhhhhhhhhhhhhhhwbbbbbbbwwb|
)");
    // Only the marker goes back to 2400, so that four steps reach 38400. The stored rate stays at
    // 115200, which makes the next visit draw over six digits.
    program.markers = SetupMarkers{};
    const Snapshot slower = visit(&communications_menu, {F2, F2, F2, F2});
    EXPECT_EQ(program.line.baud_rate, 38400u);
    EXPECT_EQ(picture(slower, 7, 7, 28), R"(
 7 |   F2)  Baud rate  38400    |
   |wwhhhhhhhhhhhhhhhwbbbbbbbwwb|
)");
}

TEST_F(CommunicationsTest, markers_do_not_follow_values_from_the_file) {
    program.line.baud_rate = 9600;
    program.line.data_bits = 7;
    const Snapshot before = visit(&communications_menu, {});
    EXPECT_EQ(text(before, 7, 18, 7), "  9600 ");
    // Stepping from the values shown would pass 9600 and 7; stepping from the markers gives 4800
    // and 6.
    const Snapshot shown = visit(&communications_menu, {F2, F4});
    EXPECT_EQ(text(shown, 7, 18, 7), "  4800 ");
    EXPECT_EQ(text(shown, 11, 18, 3), " 6 ");
}

TEST_F(CommunicationsTest, new_settings_reach_the_uart_on_leaving) {
    const size_t before = line_changes();
    machine.key(F4);
    // Still waiting in the screen: nothing programmed yet.
    machine.on_idle = [&] {
        EXPECT_EQ(line_changes(), before);
        machine.on_idle = nullptr;
        machine.key(Esc);
    };
    // Called directly rather than through visit, because the hook has to compare the count before
    // Esc is pressed.
    communications_menu(program);
    ASSERT_GT(line_changes(), before);
    const SimLineEvent last = last_line();
    // Bit 7 of an 8250 line control register is the divisor latch switch and not part of the
    // format, so it is masked off on both sides. The 6 is what one F4 gives.
    EXPECT_EQ(last.line_bits & 0x7F, line_control_value("NONE", 6, 1) & 0x7F);
    EXPECT_EQ(last.divisor, divisor_for(2400));
}

// F6 and F7 switch DTR and RTS between ON and OFF; the UART's modem control
// gets the levels when the screen is left, as it gets the format.
TEST_F(CommunicationsTest, dtr_and_rts_rows_switch_and_reach_the_uart_on_leaving) {
    struct Case {
        const char* name;
        std::initializer_list<uint16_t> keys;
        const char* dtr_shown;
        const char* rts_shown;
        bool dtr, rts;
    };
    const Case cases[] = {
        {"F6 drops DTR", {F6}, " OFF ", " ON  ", false, true},
        {"F7 drops RTS", {F7}, " ON  ", " OFF ", true, false},
        {"F6 twice raises it again", {F6, F6}, " ON  ", " ON  ", true, true},
        {"both", {F6, F7}, " OFF ", " OFF ", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        program.line.dtr = program.line.rts = 1;
        close_line(program);
        open_line(program);
        const Snapshot shown = visit(&communications_menu, c.keys);
        EXPECT_EQ(text(shown, 15, 2, 9), " F6)  DTR");
        EXPECT_EQ(text(shown, 15, 12, 5), c.dtr_shown);
        EXPECT_EQ(text(shown, 17, 2, 9), " F7)  RTS");
        EXPECT_EQ(text(shown, 17, 12, 5), c.rts_shown);
        SimLineEvent modem{SimLineEvent::Kind::line};
        for (const SimLineEvent& e : machine.line_events())
            if (e.kind == SimLineEvent::Kind::modem) modem = e;
        ASSERT_EQ(modem.kind, SimLineEvent::Kind::modem);
        EXPECT_EQ(modem.dtr, c.dtr);
        EXPECT_EQ(modem.rts, c.rts);
        EXPECT_EQ(program.line.dtr, c.dtr ? 1 : 0);
    }
}

TEST_F(CommunicationsTest, leaving_without_a_key_keeps_the_line_and_the_waiting_bytes) {
    const size_t before = line_changes();
    machine.host_send("waiting");
    machine.deliver();
    ASSERT_EQ(received_count(program), 7);
    visit(&communications_menu, {});
    EXPECT_EQ(line_changes(), before);
    EXPECT_EQ(received_count(program), 7);
    // The bytes reach the terminal only now; until here they sat in the receive ring.
    drain();
    EXPECT_EQ(row(1), "waiting");
}

// Leaving with a key reopens the line; what the port received before and
// during the visit is shown when the terminal is back.
TEST_F(CommunicationsTest, any_key_reopens_the_line_and_keeps_what_was_received) {
    machine.host_send("kept");
    machine.deliver();
    ASSERT_EQ(received_count(program), 4);
    // Two steps lead from port 1 to 2 and back, so the line is reopened because a key was used,
    // although no setting differs in the end.
    machine.key(F1);
    machine.key(F1);
    machine.on_idle = [&] {
        machine.on_idle = nullptr;
        machine.host_send(" and more");
        machine.key(Esc);
    };
    communications_menu(program);
    EXPECT_EQ(program.line.port, 1);
    EXPECT_EQ(program.serial.port.line_open, 1);
    drain();
    EXPECT_EQ(row(1), "kept and more");
    // Sent after the visit, to show that the reopened line still receives.
    host(", after");
    EXPECT_EQ(row(1), "kept and more, after");
}

TEST_F(CommunicationsTest, another_port_starts_with_an_empty_ring) {
    machine.host_send("from COM1");
    machine.deliver();
    visit(&communications_menu, {F1});
    EXPECT_EQ(program.line.port, 2);
    EXPECT_EQ(received_count(program), 0);
}

TEST_F(CommunicationsTest, damaged_values_are_shown_within_their_fields) {
    program.line.port = 7;
    program.line.baud_rate = 1234;
    std::memcpy(program.line.parity, "ABCDE", 5);  // no NUL
    program.line.data_bits = -3;
    program.line.stop_bits = 9;
    const Snapshot shown = visit(&communications_menu, {});
    EXPECT_EQ(text(shown, 5, 17, 3), " 7 ");
    EXPECT_EQ(text(shown, 7, 18, 7), "  1234 ");
    // Five bytes and no more, then the window.
    EXPECT_EQ(text(shown, 9, 15, 8), " ABCDE  ");
    EXPECT_EQ(text(shown, 11, 18, 4), " -3 ");
    EXPECT_EQ(text(shown, 13, 18, 3), " 9 ");
    const Snapshot stepped = visit(&communications_menu, {F3});
    EXPECT_STREQ(program.line.parity, "EVEN");
    EXPECT_EQ(text(stepped, 9, 15, 6), " EVEN ");
    // A rate wider than its field stays within it; the window's edge with it.
    program.line.baud_rate = 4294967295u;
    const Snapshot wide = visit(&communications_menu, {});
    EXPECT_EQ(text(wide, 7, 18, 10), " ??????   ");
    // The line did not open again on port 7: there is no line to ask about.
    EXPECT_EQ(text(wide, 20, 2, 27), " Line no port  not open    ");
}

// The window below the settings: what the machine tells of the line in use
// ("-" for what it cannot tell), drawn again at each change while the
// screen waits for a key, and the hint of framing or parity errors.
TEST_F(CommunicationsTest, the_line_status_window_follows_the_line) {
    Platform::LineStatus status;
    status.open = true;
    status.name = "/dev/ttyUSB0";
    status.format = "115200 8N1";
    status.dtr = 1;
    status.rts = 0;
    status.cts = 1;
    status.dsr = 0;
    status.sent = 2;
    status.received = 10;
    status.overruns = status.framing = status.parity = status.breaks = 0;
    machine.set_line_status(0, status);
    const auto window = [&] {
        std::string rows;
        for (int row = 20; row <= 23; ++row) {
            std::string text = machine.row_text(row);
            text.erase(text.find_last_not_of(' ') + 1);
            rows += text + "\n";
        }
        return rows;
    };
    std::vector<std::string> shown;
    machine.on_idle = [&] {
        shown.push_back(window());
        if (shown.size() == 1) {
            // Bytes and errors come while the screen waits.
            status.received = 123456;
            status.framing = 3;
            machine.set_line_status(0, status);
        } else if (shown.size() == 2) {
            machine.set_line_status(0, Platform::LineStatus{});
        } else {
            machine.key(Esc);
        }
    };
    communications_menu(program);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0],
              "   Line COM1 /dev/ttyUSB0  115200 8N1\n"
              "   DTR ON    RTS OFF   CTS ON    DSR OFF   DCD -     RI -\n"
              "   Sent 2              Received 10\n"
              "   Overruns 0       Framing 0       Parity 0       Breaks 0\n");
    EXPECT_EQ(shown[1],
              "   Line COM1 /dev/ttyUSB0  115200 8N1\n"
              "   DTR ON    RTS OFF   CTS ON    DSR OFF   DCD -     RI -\n"
              "   Sent 2              Received 123456\n"
              "   Overruns 0       Framing 3       Parity 0       Breaks 0    Wrong baud rate?\n");
    EXPECT_EQ(shown[2],
              "   Line COM1  not open\n"
              "   DTR -     RTS -     CTS -     DSR -     DCD -     RI -\n"
              "   Sent -              Received -\n"
              "   Overruns -       Framing -       Parity -       Breaks -\n");
    // The window is gone with the screen.
    EXPECT_EQ(machine.row_text(21).find("DTR"), std::string::npos);
}

}  // namespace
}  // namespace palven::testing
