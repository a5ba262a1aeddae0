// The Telnet client with the COM-PORT option: what it says to a terminal
// server, how it answers, and that the data passes untouched.
#include "platform/linux/endpoints/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace palven::linux_serial {
namespace {

using namespace telnet;

// Takes ints so that option codes, characters and values above 127 mix freely, and keeps zero
// bytes that a C string literal would end at.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

class TelnetTest : public ::testing::Test {
protected:
    TelnetTest() { client.start(opening); }

    // Feeds what the server says; returns the data, leaves answers in `said`.
    std::string server(const std::string& input) {
        std::vector<uint8_t> buffer(input.begin(), input.end());
        const size_t n = client.receive(buffer.data(), buffer.size(), said);
        return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    std::string take_said() {
        std::string s;
        s.swap(said);
        return s;
    }
    // A server that agrees to everything the client asked for. Its answer:
    // the notifications it is asked for (no settings were given yet).
    void agree() {
        server(bytes({IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, SUPPRESS_GO_AHEAD, IAC, WILL,
                      SUPPRESS_GO_AHEAD, IAC, DO, COM_PORT}));
        EXPECT_EQ(take_said(), masks);
    }
    // Every change of the other end's lines, and the receive errors.
    const std::string masks = bytes({IAC, SB, COM_PORT, SET_MODEMSTATE_MASK, 0xFF, 0xFF, IAC, SE,
                                     IAC, SB, COM_PORT, SET_LINESTATE_MASK, LINE_ERRORS, IAC, SE});

    TelnetClient client;
    std::string opening;
    std::string said;
};

TEST_F(TelnetTest, opens_by_offering_binary_sga_and_com_port_and_asking_binary_and_sga) {
    EXPECT_EQ(opening, bytes({IAC, WILL, BINARY, IAC, WILL, SUPPRESS_GO_AHEAD, IAC, WILL, COM_PORT, IAC, DO,
                              BINARY, IAC, DO, SUPPRESS_GO_AHEAD}));
    // Offering the option is not enough; it counts as on only after the server's DO.
    EXPECT_FALSE(client.com_port_on());
    agree();
    EXPECT_EQ(take_said(), "") << "agreement to what was asked needs no answer";
    EXPECT_TRUE(client.com_port_on());
    EXPECT_TRUE(client.binary_in());
    EXPECT_TRUE(client.binary_out());
}

// Each row starts from a client that has just opened.
TEST_F(TelnetTest, answers_only_where_an_option_changes_and_refuses_the_rest) {
    struct Case {
        const char* name;
        std::string from_server;
        std::string answer;
    };
    const Case cases[] = {
        {"DO ECHO is refused", bytes({IAC, DO, 1}), bytes({IAC, WONT, 1})},
        {"WILL ECHO is refused", bytes({IAC, WILL, 1}), bytes({IAC, DONT, 1})},
        {"DO TERMINAL-TYPE is refused", bytes({IAC, DO, 24}), bytes({IAC, WONT, 24})},
        {"WILL COM-PORT from the server is refused", bytes({IAC, WILL, COM_PORT}), bytes({IAC, DONT, COM_PORT})},
        {"a refusal of what was asked is taken quietly", bytes({IAC, DONT, COM_PORT, IAC, WONT, BINARY}), ""},
        {"the same DO twice is answered never", bytes({IAC, DO, BINARY, IAC, DO, BINARY}), ""},
        {"refused once, however often asked", bytes({IAC, DO, 1, IAC, DONT, 1, IAC, DO, 1, IAC, DO, 1}),
         bytes({IAC, WONT, 1})},
        {"a refusal each way", bytes({IAC, WILL, 99, IAC, DO, 99, IAC, WILL, 99, IAC, DO, 99}),
         bytes({IAC, DONT, 99, IAC, WONT, 99})},
        {"agreed then withdrawn", bytes({IAC, DO, BINARY, IAC, DONT, BINARY}), bytes({IAC, WONT, BINARY})},
        {"withdrawn then asked again", bytes({IAC, WILL, BINARY, IAC, WONT, BINARY, IAC, WILL, BINARY}),
         bytes({IAC, DONT, BINARY, IAC, DO, BINARY})},
        {"DONT for an option never on is no news", bytes({IAC, DONT, 1, IAC, WONT, 200}), ""},
        {"two-byte commands are ignored", bytes({IAC, 241, IAC, 249, IAC, 246, 'x'}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client = TelnetClient{};
        std::string ignored;
        client.start(ignored);
        said.clear();
        server(c.from_server);
        EXPECT_EQ(take_said(), c.answer);
    }
}

TEST_F(TelnetTest, every_byte_value_passes_both_ways) {
    agree();
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    std::string wire;
    client.send_data(reinterpret_cast<const uint8_t*>(all.data()), all.size(), wire);
    // Only IAC is doubled.
    EXPECT_EQ(wire.size(), 257u);
    // Bytes 0 to 254 go out unchanged, including CR, because binary is on; 255 becomes two bytes,
    // which makes 257.
    EXPECT_EQ(wire.substr(0, 255), all.substr(0, 255));
    EXPECT_EQ(wire.substr(255), bytes({IAC, IAC}));
    // The server doubles it too; the client gives back the 256 bytes.
    EXPECT_EQ(server(wire), all);
    EXPECT_EQ(take_said(), "");
}

// Outside binary a CR travels as CR NUL; the NUL is padding, not data.
TEST_F(TelnetTest, a_server_that_refuses_binary_still_carries_cr_and_nul) {
    // The two refusals cover the two directions separately: DONT ends binary sending, WONT ends
    // binary receiving.
    server(bytes({IAC, DONT, BINARY, IAC, WONT, BINARY}));
    EXPECT_FALSE(client.binary_in());
    const std::string typed = bytes({'a', 0x0D, 'b', 0x0D, 0x0A, 0x00});
    std::string wire;
    client.send_data(reinterpret_cast<const uint8_t*>(typed.data()), typed.size(), wire);
    // Every typed CR gets a NUL after it, even the one before LF. The LF and the typed NUL go out
    // as they are.
    EXPECT_EQ(wire, bytes({'a', 0x0D, 0x00, 'b', 0x0D, 0x00, 0x0A, 0x00}));
    // Only a NUL directly after a CR is dropped. The two after the LF are data and stay.
    EXPECT_EQ(server(bytes({'>', 0x0D, 0x00, 'x', 0x0D, 0x0A, 0x00, 0x00})), bytes({'>', 0x0D, 'x', 0x0D, 0x0A, 0x00, 0x00}));
    // The CR NUL pair split between reads.
    EXPECT_EQ(server(bytes({'y', 0x0D})), bytes({'y', 0x0D}));
    // The client has to remember across calls that the last byte was a CR; otherwise this leading
    // NUL would reach the data.
    EXPECT_EQ(server(bytes({0x00, 'z'})), "z");
}

TEST_F(TelnetTest, notifications_and_answers_from_the_server_leave_only_data) {
    agree();
    const std::string stream =
        "A" + bytes({IAC, SB, COM_PORT, 106, 0x60, IAC, SE}) +                   // NOTIFY-LINESTATE
        "B" + bytes({IAC, SB, COM_PORT, 107, 0xFF, 0xFF, IAC, SE}) +             // NOTIFY-MODEMSTATE, 255 doubled
        "C" + bytes({IAC, SB, COM_PORT, 101, 0x00, 0x01, 0xC2, 0x00, IAC, SE}) + // SET-BAUDRATE answer
        "D" + bytes({IAC, SB, 24, 1, IAC, SE}) +                                 // an option never agreed
        "E" + bytes({IAC, SB, IAC, SE}) + "F";                                   // an empty one
    EXPECT_EQ(server(stream), "ABCDEF");
    EXPECT_EQ(take_said(), "");
    // A long one is skipped to its end.
    EXPECT_EQ(server(bytes({IAC, SB, COM_PORT, 106}) + std::string(5000, 'x') + bytes({IAC, SE}) + "G"), "G");
}

// What the server tells of its port is kept: the other end's modem lines as
// last notified, each receive error counted, and whether it tells errors at
// all (it answers the line-state mask, or notifies one).
TEST_F(TelnetTest, the_servers_line_and_modem_state_are_kept) {
    EXPECT_EQ(client.state().modem_state, -1) << "nothing is known before the server says";
    EXPECT_FALSE(client.state().errors_told);
    // Before COM-PORT is on a notification is nothing the client asked for.
    server(bytes({IAC, SB, COM_PORT, 107, 0x30, IAC, SE}));
    EXPECT_EQ(client.state().modem_state, -1);

    agree();
    server(bytes({IAC, SB, COM_PORT, 107, 0x30, IAC, SE}));
    EXPECT_EQ(client.state().modem_state, MODEM_CTS | MODEM_DSR);
    // Split anywhere, with a doubled 255, among data.
    EXPECT_EQ(server(bytes({'a', IAC, SB, COM_PORT})), "a");
    EXPECT_EQ(server(bytes({107, IAC})), "");
    EXPECT_EQ(server(bytes({IAC, IAC, SE, 'b'})), "b");
    EXPECT_EQ(client.state().modem_state, 0xFF);

    const uint64_t before = client.state().changes;
    server(bytes({IAC, SB, COM_PORT, 106, LINE_FRAMING | 0x60, IAC, SE}));
    server(bytes({IAC, SB, COM_PORT, 106, LINE_FRAMING | LINE_PARITY, IAC, SE}));
    server(bytes({IAC, SB, COM_PORT, 106, LINE_OVERRUN | LINE_BREAK, IAC, SE}));
    EXPECT_TRUE(client.state().errors_told);
    EXPECT_EQ(client.state().framing, 2);
    EXPECT_EQ(client.state().parity, 1);
    EXPECT_EQ(client.state().overruns, 1);
    EXPECT_EQ(client.state().breaks, 1);
    EXPECT_EQ(client.state().changes, before + 3);
    // Longer than a notification, or of another option: not one.
    server(bytes({IAC, SB, COM_PORT, 106, LINE_FRAMING, 0, IAC, SE, IAC, SB, 24, 106, LINE_FRAMING, IAC, SE}));
    EXPECT_EQ(client.state().framing, 2);

    TelnetClient quiet;
    std::string wire;
    quiet.start(wire);
    std::vector<uint8_t> agreed = {IAC, DO, COM_PORT, IAC, SB, COM_PORT, 110, 0x00, IAC, SE};
    quiet.receive(agreed.data(), agreed.size(), wire);
    EXPECT_FALSE(quiet.state().errors_told) << "a server that masks every error off tells none";
    std::vector<uint8_t> masked = {IAC, SB, COM_PORT, 110, LINE_ERRORS, IAC, SE};
    quiet.receive(masked.data(), masked.size(), wire);
    EXPECT_TRUE(quiet.state().errors_told);
    EXPECT_EQ(quiet.state().framing, 0);
}

// A server that lost its SE: the next command ends the subnegotiation, and
// the data after it is not swallowed.
TEST_F(TelnetTest, a_command_inside_a_subnegotiation_ends_it) {
    agree();
    // The DO both ends the block and is carried out as a command, which is why its refusal is
    // expected next.
    EXPECT_EQ(server(bytes({IAC, SB, COM_PORT, 106, 1, IAC, DO, 1}) + "after"), "after");
    EXPECT_EQ(take_said(), bytes({IAC, WONT, 1}));
    EXPECT_EQ(server(bytes({IAC, SB, COM_PORT, IAC, IAC, 'x'})), "") << "a doubled 255 is still inside";
    // Relies on the block left open by the line before; only this IAC SE closes it, and "y" is
    // data again.
    EXPECT_EQ(server(bytes({IAC, SE}) + "y"), "y");
}

// The same stream read whole and cut at every place gives the same data and
// the same answers.
TEST_F(TelnetTest, commands_split_across_reads_anywhere) {
    const std::string stream = "ab" + bytes({IAC, IAC, IAC, DO, BINARY, IAC, WILL, 1, 'c', IAC, SB, COM_PORT, 107,
                                             IAC, IAC, 0x10, IAC, SE, 'd', IAC, DO, COM_PORT, IAC, 241, 0xFF - 1,
                                             IAC, IAC});
    TelnetClient whole;
    std::string whole_said;
    whole.start(whole_said);
    whole_said.clear();
    std::vector<uint8_t> buffer(stream.begin(), stream.end());
    const size_t n = whole.receive(buffer.data(), buffer.size(), whole_said);
    const std::string whole_data(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(whole_data, "ab" + bytes({IAC, 'c', 'd', 0xFE, IAC}));
    EXPECT_EQ(whole_said, bytes({IAC, DONT, 1}) + masks);
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        client = TelnetClient{};
        std::string ignored;
        client.start(ignored);
        said.clear();
        std::string data = server(stream.substr(0, cut));
        data += server(stream.substr(cut));
        EXPECT_EQ(data, whole_data);
        EXPECT_EQ(take_said(), whole_said);
    }
}

// A server that asks and asks and never reads: refusals go out once, and
// the answers to requests that flip an option stop at the limit, where the
// link stops reading.
TEST(TelnetLink, a_server_that_never_reads_grows_the_queue_to_the_limit_at_most) {
    struct Case {
        std::string storm;
        bool fills;  // false: answered once, then read and dropped for ever
    };
    const Case cases[] = {
        {bytes({IAC, DO, 99}), false},
        {bytes({IAC, WILL, 99, IAC, DO, 1}), false},
        {bytes({IAC, DO, BINARY, IAC, DONT, BINARY}), true},
        {bytes({IAC, DO, COM_PORT, IAC, DONT, COM_PORT, IAC, WILL, SUPPRESS_GO_AHEAD, IAC, WONT, SUPPRESS_GO_AHEAD}),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storm.size());
        TelnetLink link;
        link.start();
        link.set_line(com_port_line(1, 0x03));
        link.set_modem_lines(true, true);
        const size_t opening = link.queued().size();
        std::string read;
        while (read.size() < 16384) read += c.storm;
        size_t reads = 0;
        for (; reads < 100 && link.may_read(); ++reads) {
            std::vector<uint8_t> buffer(read.begin(), read.end());
            const size_t before = link.queued().size();
            EXPECT_EQ(link.receive(buffer.data(), buffer.size()), 0u);
            EXPECT_LE(link.queued().size() - before, TelnetLink::most_answered(buffer.size()));
        }
        if (c.fills) {
            EXPECT_LT(reads, 100u);
            EXPECT_LE(link.queued().size(), TelnetLink::answer_limit + TelnetLink::most_answered(read.size()));
        } else {
            EXPECT_EQ(reads, 100u);
            EXPECT_LE(link.queued().size(), opening + 6);
        }
        // Once the server takes what waits, it is read again.
        link.sent(link.queued().size());
        EXPECT_TRUE(link.may_read());
    }
}

TEST_F(TelnetTest, line_settings_wait_for_the_com_port_option_and_go_out_on_every_change) {
    ComPortLine line;
    line.baud = 115200;
    line.data_size = 7;
    line.parity = PARITY_EVEN;
    line.stop_size = STOP_TWO;
    std::string wire;
    client.set_line(line, wire);
    client.set_modem_lines(true, true, wire);
    client.set_break(true, wire);
    EXPECT_EQ(wire, "") << "nothing before the server accepts the option";

    const std::string settings = bytes({IAC, SB, COM_PORT, SET_BAUDRATE, 0x00, 0x01, 0xC2, 0x00, IAC, SE,
                                        IAC, SB, COM_PORT, SET_DATASIZE, 7, IAC, SE,
                                        IAC, SB, COM_PORT, SET_PARITY, PARITY_EVEN, IAC, SE,
                                        IAC, SB, COM_PORT, SET_STOPSIZE, STOP_TWO, IAC, SE,
                                        IAC, SB, COM_PORT, SET_CONTROL, DTR_ON, IAC, SE,
                                        IAC, SB, COM_PORT, SET_CONTROL, RTS_ON, IAC, SE}) + masks;
    server(bytes({IAC, DO, COM_PORT}));
    EXPECT_EQ(take_said(), settings);

    // A rate with a 255 in it has it doubled; DTR and RTS are left alone.
    line.baud = 0x1FF;
    client.set_line(line, wire);
    EXPECT_EQ(wire.substr(0, 11), bytes({IAC, SB, COM_PORT, SET_BAUDRATE, 0x00, 0x00, 0x01, IAC, IAC, IAC, SE}));
    EXPECT_EQ(wire.find(bytes({SET_CONTROL})), std::string::npos);
    wire.clear();
    client.set_modem_lines(false, true, wire);
    EXPECT_EQ(wire, bytes({IAC, SB, COM_PORT, SET_CONTROL, DTR_OFF, IAC, SE, IAC, SB, COM_PORT, SET_CONTROL,
                           RTS_ON, IAC, SE}));
    wire.clear();
    client.set_break(true, wire);
    client.set_break(false, wire);
    EXPECT_EQ(wire, bytes({IAC, SB, COM_PORT, SET_CONTROL, BREAK_ON, IAC, SE, IAC, SB, COM_PORT, SET_CONTROL,
                           BREAK_OFF, IAC, SE}));
}

TEST_F(TelnetTest, a_server_that_refuses_com_port_gets_no_settings) {
    server(bytes({IAC, DONT, COM_PORT}));
    std::string wire;
    // After the refusal the calls stay silent, and the refusal itself needs no answer.
    client.set_line(ComPortLine{9600, 8, PARITY_NONE, STOP_ONE}, wire);
    client.set_modem_lines(true, true, wire);
    client.set_break(true, wire);
    EXPECT_EQ(wire, "");
    EXPECT_EQ(take_said(), "");
}

TEST(ComPortLine, the_uart_settings_in_com_port_terms) {
    struct Case {
        const char* name;
        uint16_t divisor;
        uint8_t line_control;
        ComPortLine expected;
    };
    // The rate is 115200 divided by the divisor, rounded down: 115200 / 58 gives 1986. In the
    // control byte, bits 0 and 1 are the data size minus 5, bit 2 asks for the longer stop, bit 3
    // turns parity on, bit 4 selects even and bit 5 makes it fixed. So 0x1A is 7 bits with even
    // parity, and 0x3B is 8 bits with space parity. Divisor 0 gives rate 0 instead of a division.
    const Case cases[] = {
        {"115200 8N1", 1, 0x03, {115200, 8, PARITY_NONE, STOP_ONE}},
        {"57600 7E1", 2, 0x1A, {57600, 7, PARITY_EVEN, STOP_ONE}},
        {"9600 8O2", 12, 0x0F, {9600, 8, PARITY_ODD, STOP_TWO}},
        {"2000 is the UART's 1986", 58, 0x03, {1986, 8, PARITY_NONE, STOP_ONE}},
        {"50 baud, 5 bits, 1.5 stop bits", 2304, 0x04, {50, 5, PARITY_NONE, STOP_ONE_AND_A_HALF}},
        {"6 bits, mark parity", 3, 0x29, {38400, 6, PARITY_MARK, STOP_ONE}},
        {"space parity", 3, 0x3B, {38400, 8, PARITY_SPACE, STOP_ONE}},
        {"no divisor keeps the rate", 0, 0x03, {0, 8, PARITY_NONE, STOP_ONE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ComPortLine got = com_port_line(c.divisor, c.line_control);
        EXPECT_EQ(got.baud, c.expected.baud);
        EXPECT_EQ(got.data_size, c.expected.data_size);
        EXPECT_EQ(got.parity, c.expected.parity);
        EXPECT_EQ(got.stop_size, c.expected.stop_size);
    }
}

}  // namespace
}  // namespace palven::linux_serial
