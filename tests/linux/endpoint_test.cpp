// The serial endpoints on real ptys, sockets and child processes.
#include "platform/linux/endpoints/endpoint.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/endpoints/termios2.h"
#include "support/environment.h"
#include "support/fixture.h"

namespace palven::linux_serial {
namespace {

using Clock = std::chrono::steady_clock;
// The bound on a helper's whole loop, not on one call: each helper fixes its deadline before
// looping. When it runs out the helper simply stops, and the caller's check of what arrived turns
// the delay into a failure instead of a hung test run.
constexpr std::chrono::seconds patience{10};

// Takes a point in time rather than a duration, so that a caller that waits many times in a loop
// shares one budget between the waits. True also means a hang-up or an error on the descriptor,
// since poll() counts those as ready; only the read that follows tells them from data.
bool wait_readable(int fd, Clock::time_point deadline) {
    for (;;) {
        // The cast cuts off fractions: with 0.4 ms left this is 0, and the time counts as used up.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Keeps a negative number away from poll(), which would take it as a wait without end.
        if (left <= 0) return false;
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left));
        if (ready > 0) return true;
        // After an interrupting signal the loop goes round and works out the remaining time anew,
        // so signals cannot stretch the wait. A poll() that timed out also goes round and leaves
        // through the check above.
        if (ready < 0 && errno != EINTR) return false;
    }
}

// A TCP endpoint connects behind open_endpoint: its descriptor polls
// writable once the connection stands.
void wait_connected(Endpoint& endpoint) {
    // The number is taken once and stays valid, because the connected socket later appears under
    // the same number as the descriptor that stood in for it.
    pollfd waiting{endpoint.fd(), POLLOUT, 0};
    const auto deadline = Clock::now() + patience;
    while (!(waiting.revents & POLLOUT) && Clock::now() < deadline) {
        waiting.revents = 0;
        // Polls in slices of 100 ms rather than once for the whole time: each new call looks the
        // descriptor up again and so sees a socket that was put under this number in the meantime.
        ASSERT_GE(::poll(&waiting, 1, 100), 0);
    }
    // An ASSERT in a helper like this returns from the helper only. The test is marked as failed,
    // but its next lines still run.
    ASSERT_TRUE(waiting.revents & POLLOUT) << "not connected";
}

// Reads from the endpoint until `done` says so, it goes away, or the deadline
// passes. What was read, and how read_some said the peer is gone.
struct Received {
    // Holds whatever came before the end as well, so a test can check the last bytes and the way
    // the peer went together.
    std::string text;
    // False after a loop that ended because `done` was satisfied or because time ran out; the two
    // are told apart by the text.
    bool gone = false;  // 0 or a lasting error
    // Stays 0 when read_some returned 0, the orderly end. So gone with error 0 is a closed peer,
    // and gone with ECONNREFUSED is a connection that never stood.
    int error = 0;      // the lasting error
};

// Asks `done` before each wait, so a condition that already holds for the empty text reads
// nothing. Whole chunks are appended, and the text can therefore be longer than the condition
// asked for; tests that compare it for equality also notice surplus bytes.
Received read_endpoint_until(Endpoint& endpoint, const std::function<bool(const std::string&)>& done) {
    Received received;
    const auto deadline = Clock::now() + patience;
    while (!done(received.text)) {
        if (!wait_readable(endpoint.fd(), deadline)) break;
        std::array<uint8_t, 512> buffer{};
        const ssize_t got = endpoint.read_some(buffer.data(), buffer.size());
        if (got == 0) {
            received.gone = true;
            break;
        }
        if (got < 0) {
            // Readable without data is an ordinary case: the RFC 2217 endpoint can take in bytes
            // that are only protocol answers and have nothing to hand on. The loop waits again
            // under the same deadline.
            if (errno == EAGAIN || errno == EINTR) continue;
            received.gone = true;
            received.error = errno;
            break;
        }
        received.text.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(got));
    }
    return received;
}

// The condition is never met, so this returns when the endpoint is gone or after the full
// patience. Callers check `gone` or the exact text to know which it was.
Received read_endpoint_to_end(Endpoint& endpoint) {
    return read_endpoint_until(endpoint, [](const std::string&) { return false; });
}

// The far side's counterpart of read_endpoint_until, on a bare descriptor. It returns early with
// less than `count` on a timeout, an end or an error, and possibly with more, since a read takes
// up to 512 bytes. The descriptors it gets may be blocking, which is why a wait comes before each
// read.
std::string read_fd_until(int fd, size_t count) {
    std::string text;
    const auto deadline = Clock::now() + patience;
    while (text.size() < count && wait_readable(fd, deadline)) {
        std::array<char, 512> buffer{};
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got <= 0) break;
        text.append(buffer.data(), static_cast<size_t>(got));
    }
    return text;
}

// Sends all of the text through as many partial writes as it takes. EAGAIN is retried at once
// without a poll, which also carries it over the time a TCP endpoint is still connecting and
// refuses bytes. The callers read the far side only afterwards, so the text has to fit into the
// buffers in between; the longest here is 256 bytes.
void write_all(Endpoint& endpoint, const std::string& text) {
    size_t done = 0;
    const auto deadline = Clock::now() + patience;
    while (done < text.size() && Clock::now() < deadline) {
        const ssize_t put = endpoint.write_some(reinterpret_cast<const uint8_t*>(text.data()) + done,
                                                text.size() - done);
        if (put > 0) done += static_cast<size_t>(put);
        else ASSERT_TRUE(errno == EAGAIN || errno == EINTR) << std::strerror(errno);
    }
    ASSERT_EQ(done, text.size());
}

// What an endpoint says of its own (a protocol's opening) goes out once it
// is connected and its descriptor is writable, as the reader thread does it.
void flush_own_bytes(Endpoint& endpoint) {
    // The empty write_some hands over no program data and only gives the endpoint the chance to
    // send what it has pending. Its result is ignored because wants_write() decides when the loop
    // is finished. Running out of time is not reported here; the reads or writes that follow would
    // show it.
    const auto deadline = Clock::now() + patience;
    while (endpoint.wants_write() && Clock::now() < deadline) {
        pollfd writable{endpoint.fd(), POLLOUT, 0};
        (void)::poll(&writable, 1, 10);
        (void)endpoint.write_some(nullptr, 0);
    }
}

// Writes to a peer that does not read: every call comes back at once, and
// before long the endpoint says EAGAIN instead of taking more.
void expect_writes_stop_without_blocking(Endpoint& endpoint) {
    // Large chunks fill the buffers on the way in few calls. The content does not matter, as
    // nobody reads it.
    const std::vector<uint8_t> chunk(4096, 'x');
    const auto deadline = Clock::now() + patience;
    size_t taken = 0;
    bool refused = false;
    while (!refused && Clock::now() < deadline) {
        const ssize_t put = endpoint.write_some(chunk.data(), chunk.size());
        // A partial write counts as progress. The first EAGAIN ends the loop, and a result that is
        // neither of these fails the test with the call's value and errno.
        if (put > 0) taken += static_cast<size_t>(put);
        else if (put < 0 && errno == EAGAIN) refused = true;
        else FAIL() << "write_some: " << put << " " << std::strerror(errno);
    }
    EXPECT_TRUE(refused) << "still taking bytes after " << taken;
    // An endpoint that is still connecting refuses its very first byte, which would look like a
    // full buffer. This check rules that out, and it is why the TCP tests wait for the connection,
    // or flush the opening, before they call this.
    EXPECT_GT(taken, 0u);
}

// A pty whose slave the endpoint opens by path; the test holds the master,
// which is the far end of the line.
class PtyLine : public ::testing::Test {
protected:
    void SetUp() override {
        // O_NOCTTY keeps the terminal from becoming the test program's controlling one. O_CLOEXEC
        // keeps the master out of programs started by exec: endpoints, where a copy would hold the
        // line open after the test closed its own.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        // The slave cannot be opened until its master has been granted and unlocked, so both calls
        // come before the path is handed to any endpoint.
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        std::array<char, 128> name{};
        ASSERT_EQ(::ptsname_r(master_, name.data(), name.size()), 0);
        slave_path_ = name.data();
    }
    void TearDown() override {
        // A test that closes the master itself sets it to -1, so the number is not closed a second
        // time when it may already belong to something else.
        if (master_ >= 0) ::close(master_);
    }

    // Goes through open_endpoint by path, as a user's wiring would. On failure it records the
    // reason and returns null, and as EXPECT does not stop a test, callers assert on the result
    // before using it.
    std::unique_ptr<Endpoint> open_slave() {
        std::string error;
        auto endpoint = open_endpoint(slave_path_, error);
        EXPECT_NE(endpoint, nullptr) << error;
        return endpoint;
    }

    // On Linux tcgetattr on the master gives the settings of the slave, so a test sees what the
    // endpoint set without opening the slave a second time, which the endpoint's lock would
    // refuse.
    termios far_settings() const {
        termios settings{};
        EXPECT_EQ(::tcgetattr(master_, &settings), 0);
        return settings;
    }

    int master_ = -1;
    std::string slave_path_;
};

TEST(OpenEndpoint, what_cannot_be_opened_gives_a_reason) {
    struct Case {
        const char* wiring;
        const char* reason;
    };
    // The malformed TCP rows each break the form in one place: no port at all, an empty port, an
    // empty host, no colon after the closing bracket, and no closing bracket.
    const Case cases[] = {
        {"/dev/no-such-serial-device", "No such file or directory"},
        {"/dev/null", "not a serial device"},
        {"", "No such file or directory"},
        {"tcp:localhost", "not a TCP address (tcp:HOST:PORT)"},
        {"tcp:localhost:", "not a TCP address (tcp:HOST:PORT)"},
        {"tcp::2323", "not a TCP address (tcp:HOST:PORT)"},
        {"tcp:[::1]2323", "not a TCP address (tcp:HOST:PORT)"},
        {"tcp:[::1", "not a TCP address (tcp:HOST:PORT)"},
        {"exec:", "no command after exec:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wiring);
        // Starts out filled, so that a failure which leaves the string untouched is noticed.
        std::string error = "stale";
        EXPECT_EQ(open_endpoint(c.wiring, error), nullptr);
        EXPECT_EQ(error, c.reason);
    }
}

TEST(OpenEndpoint, the_title_names_the_endpoint_and_its_state) {
    struct Case {
        const char* wiring;
        LineState state;
        const char* reason;
        // The rate is 115200 divided by this: 12 gives 9600 and 48 gives 2400. With 0 there is no
        // rate to show, and the title says "rate ?".
        uint16_t divisor;
        // The low two bits are the data bits less five, 0x04 asks for longer stop bits, 0x08 turns
        // parity on and 0x10 makes it even. So 0x1A is 7E1, 0x0F is 8O2, and 0x04 alone is 5N1.5,
        // as with five data bits the longer stop is one and a half.
        uint8_t line_control;
        const char* shown;
        // Only the reconnecting rows set this; the default of 0 lets the others leave it out.
        int retry_seconds = 0;
    };
    // Beyond the formats, the rows fix what is left out: open tcp: and exec: endpoints show no
    // rate even with a divisor of 1, and a waiting device is shown without its reason.
    const Case cases[] = {
        {"/dev/ttyUSB0", LineState::open, "", 1, 0x03, "/dev/ttyUSB0 115200 8N1"},
        {"tcp:ts:7001", LineState::reconnecting, "connection closed", 0, 0,
         "tcp:ts:7001: connection closed, reconnecting in 8 s", 8},
        {"rfc2217:ts:2001", LineState::reconnecting, "Connection refused", 1, 0x03,
         "rfc2217:ts:2001: Connection refused, reconnecting in 30 s", 30},
        {"/dev/ttyS0", LineState::open, "", 12, 0x1A, "/dev/ttyS0 9600 7E1"},
        {"/dev/ttyS0", LineState::open, "", 48, 0x0F, "/dev/ttyS0 2400 8O2"},
        {"/dev/ttyS0", LineState::open, "", 0, 0x03, "/dev/ttyS0 rate ? 8N1"},
        {"rfc2217:ts:2001", LineState::open, "", 0, 0x1A, "rfc2217:ts:2001 rate ? 7E1"},
        {"rfc2217:ts:2001", LineState::open, "", 2, 0x04, "rfc2217:ts:2001 57600 5N1.5"},
        {"tcp:ts:7001", LineState::open, "", 1, 0x03, "tcp:ts:7001"},
        {"exec:vttest", LineState::open, "", 1, 0x03, "exec:vttest"},
        {"/dev/ttyUSB0", LineState::waiting, "No such file or directory", 1, 0x03, "waiting for /dev/ttyUSB0"},
        {"/dev/ttyUSB0", LineState::failed, "permission denied: is the user in the dialout group?", 1, 0x03,
         "/dev/ttyUSB0: permission denied: is the user in the dialout group?"},
        {"tcp:ts:7001", LineState::closed, "connection closed", 0, 0, "tcp:ts:7001: connection closed"},
        {"rfc2217:ts:2001", LineState::failed, "Connection refused", 0, 0, "rfc2217:ts:2001: Connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(line_state_text(c.wiring, c.state, c.reason, c.divisor, c.line_control, c.retry_seconds), c.shown);
    }
}

// Connections are tried again after 1 s, then twice the last wait, never
// more than 30 s; devices and programs are not connections.
TEST(OpenEndpoint, connections_come_back_after_waits_that_double_to_30_s) {
    std::vector<int> waits;
    int last = 0;
    // The last wait is fed back in, starting from 0 for "none yet". After 16 the doubled value
    // would be 32, so the limit of 30 takes over and then holds.
    for (int i = 0; i < 8; ++i) waits.push_back(last = next_retry_seconds(last));
    EXPECT_EQ(waits, (std::vector<int>{1, 2, 4, 8, 16, 30, 30, 30}));
    // The two loops mark the border of the rule: "tcpish" begins with the same letters as a TCP
    // wiring but lacks the colon, and so is not taken for a connection.
    for (const char* wiring : {"tcp:ts:7001", "rfc2217:[::1]:2001"}) EXPECT_TRUE(reconnects(wiring)) << wiring;
    for (const char* wiring : {"/dev/ttyUSB0", "exec:sh", "tcpish"}) EXPECT_FALSE(reconnects(wiring)) << wiring;
}

// A pty named by its number is another terminal when the number comes back.
TEST(OpenEndpoint, devices_are_reopened_when_back_but_not_numbered_ptys) {
    // A bare name such as ttyS1 and a path outside /dev count as devices too. Connections are
    // refused by this rule because next_retry_seconds and reconnects() deal with them, while exec:
    // programs come back by neither way.
    for (const char* wiring : {"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI-if00-port0", "/tmp/ttyV0", "ttyS1"})
        EXPECT_TRUE(reopens_when_back(wiring)) << wiring;
    for (const char* wiring : {"/dev/pts/3", "tcp:ts:7001", "rfc2217:ts:2001", "exec:sh"})
        EXPECT_FALSE(reopens_when_back(wiring)) << wiring;
}

TEST(OpenEndpoint, failure_line_names_port_endpoint_and_reason) {
    EXPECT_EQ(endpoint_failure_line("COM1", "/dev/ttyUSB0", "No such file or directory"),
              "palven: COM1 (/dev/ttyUSB0): No such file or directory");
}

TEST_F(PtyLine, device_is_locked_while_open_and_free_again_after) {
    auto first = open_slave();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name(), slave_path_);
    std::string error;
    // Both opens are made by the same process, so the lock has to hold against the process that
    // took it and not just against others.
    EXPECT_EQ(open_endpoint(slave_path_, error), nullptr);
    EXPECT_EQ(error, "in use by another program");
    // The lock goes with the endpoint object; nothing else has to be called before the device can
    // be opened again.
    first.reset();
    EXPECT_NE(open_endpoint(slave_path_, error), nullptr) << error;
}

TEST_F(PtyLine, device_is_raw_and_carries_every_byte_both_ways) {
    auto endpoint = open_slave();
    ASSERT_NE(endpoint, nullptr);
    const termios settings = far_settings();
    // Each of these would spoil a byte stream: ICANON holds input back until a line is complete,
    // ECHO sends it back to the far side, ISIG turns bytes such as 0x03 into signals, and IEXTEN
    // gives further bytes a special meaning.
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // IXON would swallow 0x11 and 0x13, ICRNL turn 0x0D into 0x0A, and ISTRIP clear the top bit of
    // bytes from 0x80 up.
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(settings.c_oflag & OPOST, 0u);
    // CLOCAL makes the terminal ignore the carrier line, so a cable without one still works, and
    // CREAD lets it receive at all.
    EXPECT_EQ(settings.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(settings.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(::fcntl(endpoint->fd(), F_GETFL) & O_NONBLOCK, 0);

    std::string all_bytes;
    // All 256 values go through, because the flags above act on particular bytes; plain text would
    // pass even on a terminal that is not raw.
    for (int byte = 0; byte < 256; ++byte) all_bytes.push_back(static_cast<char>(byte));
    write_all(*endpoint, all_bytes);
    EXPECT_EQ(read_fd_until(master_, all_bytes.size()), all_bytes);

    ASSERT_EQ(::write(master_, all_bytes.data(), all_bytes.size()),
              static_cast<ssize_t>(all_bytes.size()));
    const Received received = read_endpoint_until(
        *endpoint, [&](const std::string& text) { return text.size() >= all_bytes.size(); });
    EXPECT_EQ(received.text, all_bytes);
    // Empty for as long as the endpoint is alive, which makes this the check that nothing along
    // the way was taken for a failure.
    EXPECT_EQ(endpoint->gone_reason(), "");
}

TEST_F(PtyLine, line_settings_reach_the_far_side) {
    auto endpoint = open_slave();
    ASSERT_NE(endpoint, nullptr);
    struct Case {
        uint16_t divisor;
        uint8_t line_control;
        // The quotient of 115200 and the divisor without its fraction: 115200 / 58 is 1986.2 and
        // gives 1986, 115200 / 1047 is 110.03 and gives 110.
        long baud;           // as the driver holds it
        // Rates such as 1986, 3600 and 7200 have no constant of their own, so for them only the
        // number read from the driver is compared.
        speed_t code;        // what cfgetospeed says; 0 for a rate without Bnnn
        // PARODD follows bit 0x10 being clear, even where parity is off: 0x03 and 0x00 carry it,
        // 0x1A and 0x1B do not. In 0x3B the bit 0x20 adds CMSPAR. The CSIZE part records what was
        // asked for and is replaced by CS8 in the comparison.
        tcflag_t framing;    // CSIZE | CSTOPB | PARODD | CMSPAR
    };
    // Steps build on each other: divisor 0 keeps the speed before it. The pty
    // stores stop bits and PARODD, forces CS8 and clears PARENB.
    const Case cases[] = {
        {12, 0x03, 9600, B9600, CS8 | PARODD},
        {58, 0x03, 1986, 0, CS8 | PARODD},
        {0, 0x07, 1986, 0, CS8 | CSTOPB | PARODD},
        {32, 0x03, 3600, 0, CS8 | PARODD},
        {16, 0x03, 7200, 0, CS8 | PARODD},
        {1, 0x0F, 115200, B115200, CS8 | CSTOPB | PARODD},
        {0, 0x1A, 115200, B115200, CS7},
        {2304, 0x1B, 50, B50, CS8},
        {1047, 0x3B, 110, B110, CS8 | CMSPAR},
        {48, 0x00, 2400, B2400, CS5 | PARODD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "divisor " << c.divisor << " LCR " << int(c.line_control));
        endpoint->apply_line(c.divisor, c.line_control);
        const termios settings = far_settings();
        EXPECT_EQ(read_line_speed(master_), c.baud);
        if (c.code != 0) {
            EXPECT_EQ(::cfgetospeed(&settings), c.code);
        }
        EXPECT_EQ(settings.c_cflag & PARENB, 0u);
        const tcflag_t shown = settings.c_cflag & (CSIZE | CSTOPB | PARODD | CMSPAR);
        // Whatever was asked, the pty holds 8 data bits.
        EXPECT_EQ(shown, (c.framing & ~CSIZE) | CS8);
        // Checked after each change, since a new character format rewrites the same flag word and
        // could drop these two on the way.
        EXPECT_EQ(settings.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    }
    EXPECT_EQ(endpoint->gone_reason(), "");
}

TEST_F(PtyLine, modem_lines_and_break_on_a_pty_are_no_failure) {
    auto endpoint = open_slave();
    ASSERT_NE(endpoint, nullptr);
    // A pty has no modem lines, so the driver has nothing to set for these requests. The endpoint
    // has to pass over that, as a lasting error here would end a working line; the bytes written
    // afterwards and the empty reason show that it does.
    endpoint->set_modem_lines(true, true);
    endpoint->set_modem_lines(true, false);
    endpoint->set_modem_lines(false, false);
    endpoint->set_break(true);
    endpoint->set_break(false);
    write_all(*endpoint, "after");
    EXPECT_EQ(read_fd_until(master_, 5), "after");
    EXPECT_EQ(endpoint->gone_reason(), "");
}

// What a pty can tell of its line: the rate and format its driver holds
// (8 data bits, no parity, whatever was asked), and neither modem lines nor
// error counts. Its watch for modem changes ends at once, and the endpoint
// closes without waiting for it.
TEST_F(PtyLine, a_pty_tells_its_format_as_held_and_nothing_it_cannot) {
    auto endpoint = open_slave();
    ASSERT_NE(endpoint, nullptr);
    // A plain int is enough, because the test looks at it only after the endpoint is gone.
    int changes = 0;
    endpoint->watch_status([&changes] { ++changes; });
    const struct {
        uint16_t divisor;
        uint8_t line_control;
        const char* format;
    } cases[] = {
        {12, 0x07, "9600 8N2"},
        {1, 0x1A, "115200 8N1"},  // 7E1 asked
        {58, 0x03, "1986 8N1"},
    };
    for (const auto& c : cases) {
        endpoint->apply_line(c.divisor, c.line_control);
        // A new object for each row, so no value can remain from the round before.
        Platform::LineStatus status;
        endpoint->read_status(status);
        // The status tells what the driver holds and not what was asked: 0x07 comes back as 8N2
        // because a pty stores stop bits, while 0x1A comes back as 8N1 because it forces eight
        // data bits and drops parity.
        EXPECT_EQ(status.format, c.format);
        // Unknown is a value of its own, distinct from 0: a line reported as low would be a claim
        // the pty cannot back.
        for (const int level : {status.dtr, status.rts, status.cts, status.dsr, status.dcd, status.ri}) {
            EXPECT_EQ(level, Platform::LineStatus::unknown);
        }
        for (const long long count : {status.overruns, status.framing, status.parity, status.breaks}) {
            EXPECT_EQ(count, Platform::LineStatus::unknown);
        }
    }
    endpoint->set_modem_lines(false, true);
    // Comes before the count is checked, so a late call of the watch while the endpoint closes
    // would be seen too.
    endpoint.reset();
    EXPECT_EQ(changes, 0);
}

TEST_F(PtyLine, hang_up_of_the_far_side_ends_the_endpoint) {
    auto endpoint = open_slave();
    ASSERT_NE(endpoint, nullptr);
    ::close(master_);
    // Tells TearDown that the descriptor is already closed.
    master_ = -1;
    const Received received = read_endpoint_to_end(*endpoint);
    // `gone` covers both an end and an error from the read, and the test does not ask which it
    // was; what is fixed is the reason the user gets to see.
    EXPECT_TRUE(received.gone);
    EXPECT_EQ(endpoint->gone_reason(), "the device hung up");
}

TEST_F(PtyLine, writes_to_a_far_side_that_does_not_read_never_block) {
    auto endpoint = open_slave();
    ASSERT_NE(endpoint, nullptr);
    expect_writes_stop_without_blocking(*endpoint);
}

// A listening socket on a loopback address and the address that reaches it.
class TcpPeer : public ::testing::Test {
protected:
    // The members are tested for -1 so that tests can close either socket early. FullTcpPeer has
    // its own TearDown and calls this one from it.
    void TearDown() override {
        if (peer_ >= 0) ::close(peer_);
        if (listener_ >= 0) ::close(listener_);
    }

    // False when the address family is not available here.
    bool listen_on(int family) {
        listener_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) return false;
        // Large enough for either family, so that one bind and one getsockname serve both
        // branches.
        sockaddr_storage address{};
        socklen_t size = 0;
        if (family == AF_INET) {
            auto& v4 = reinterpret_cast<sockaddr_in&>(address);
            v4.sin_family = AF_INET;
            // The port stays 0 from the zeroed structure, which makes the kernel pick a free one.
            // Test runs side by side therefore do not collide, and getsockname below finds out
            // which port it was.
            v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            size = sizeof v4;
        } else {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
            v6.sin6_family = AF_INET6;
            v6.sin6_addr = in6addr_loopback;
            size = sizeof v6;
        }
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0) return false;
        // The kernel finishes handshakes for a listening socket by itself, so an endpoint can be
        // connected before accept_peer is called.
        if (::listen(listener_, 1) != 0) return false;
        if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) return false;
        port_ = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port)
                                  : ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port);
        return true;
    }

    void accept_peer() {
        // Waits before accepting, because the listener is a blocking socket: a connection that
        // never comes then fails the test instead of holding it up forever.
        ASSERT_TRUE(wait_readable(listener_, Clock::now() + patience));
        peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(peer_, 0);
    }

    void expect_bytes_both_ways(Endpoint& endpoint) {
        write_all(endpoint, "ATZ\r");
        EXPECT_EQ(read_fd_until(peer_, 4), "ATZ\r");
        // The length is given because the text ends in a zero byte, at which a plain C string
        // would stop. The 0xFF before it shows that a raw tcp: connection passes on a byte that
        // has to be doubled under rfc2217:.
        const std::string reply("OK\r\n\xff\x00", 6);
        ASSERT_EQ(::send(peer_, reply.data(), reply.size(), 0), 6);
        const Received received =
            read_endpoint_until(endpoint, [](const std::string& text) { return text.size() >= 6; });
        EXPECT_EQ(received.text, reply);
    }

    int listener_ = -1;
    int peer_ = -1;
    // In host byte order, ready to be printed into a wiring; it is converted back where a socket
    // address is built.
    int port_ = 0;
};

TEST_F(TcpPeer, connects_and_carries_bytes_both_ways) {
    ASSERT_TRUE(listen_on(AF_INET));
    const std::string wiring = "tcp:127.0.0.1:" + std::to_string(port_);
    std::string error;
    auto endpoint = open_endpoint(wiring, error);
    ASSERT_NE(endpoint, nullptr) << error;
    EXPECT_EQ(endpoint->name(), wiring);
    accept_peer();
    // Needed before the socket option is read: until the connection stands, the descriptor may be
    // the placeholder, which has no TCP options.
    wait_connected(*endpoint);
    int delay_off = 0;
    socklen_t size = sizeof delay_off;
    ASSERT_EQ(::getsockopt(endpoint->fd(), IPPROTO_TCP, TCP_NODELAY, &delay_off, &size), 0);
    // With the delay off, single keystrokes go out at once instead of being held back to be
    // gathered into larger packets.
    EXPECT_NE(delay_off, 0);
    EXPECT_NE(::fcntl(endpoint->fd(), F_GETFL) & O_NONBLOCK, 0);
    // Line settings have no meaning on a socket and change nothing.
    endpoint->apply_line(12, 0x1B);
    endpoint->set_modem_lines(true, true);
    endpoint->set_break(true);
    expect_bytes_both_ways(*endpoint);
}

TEST_F(TcpPeer, ipv6_literal_in_brackets) {
    if (!listen_on(AF_INET6)) GTEST_SKIP() << "no IPv6 loopback here";
    std::string error;
    // The brackets set the address's own colons apart from the one before the port. No wait for
    // the connection is needed here, as write_all retries while the endpoint still refuses bytes.
    auto endpoint = open_endpoint("tcp:[::1]:" + std::to_string(port_), error);
    ASSERT_NE(endpoint, nullptr) << error;
    accept_peer();
    expect_bytes_both_ways(*endpoint);
}

TEST_F(TcpPeer, refused_port_fails_with_the_reason) {
    // A port just bound and released has nobody listening on it.
    ASSERT_TRUE(listen_on(AF_INET));
    const int port = port_;
    ::close(listener_);
    listener_ = -1;
    std::string error;
    auto endpoint = open_endpoint("tcp:127.0.0.1:" + std::to_string(port), error);
    // Opening succeeds although nobody listens: the connection is made behind the call, so a
    // refusal shows up at the first read and not in `error`.
    ASSERT_NE(endpoint, nullptr) << error;
    const Received received = read_endpoint_to_end(*endpoint);
    EXPECT_TRUE(received.gone);
    EXPECT_EQ(received.error, ECONNREFUSED);
    EXPECT_EQ(endpoint->gone_reason(), "Connection refused");
    const uint8_t byte = 'x';
    // The failure lasts: a write after the read that reported it gets the same errno, so whichever
    // side comes later learns the cause as well.
    EXPECT_EQ(endpoint->write_some(&byte, 1), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
}

// A listener whose queue is full: the next handshake is dropped, and a
// connect waits for the peer's next try.
class FullTcpPeer : public TcpPeer {
protected:
    void SetUp() override {
        ASSERT_TRUE(listen_on(AF_INET));
        // Listening again on the same socket only changes the queue length. With a length of 0
        // Linux still keeps one finished connection, so of the two attempts below one fills the
        // queue and the other is left trying.
        ASSERT_EQ(::listen(listener_, 0), 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port_));
        for (int i = 0; i < 2; ++i) {
            // Non-blocking, because the second connect would otherwise wait here for the room this
            // fixture is meant to withhold. The result of connect is ignored for the same reason,
            // as "in progress" is reported as an error.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            queued_.push_back(fd);
        }
    }
    void TearDown() override {
        for (const int fd : queued_) ::close(fd);
        TcpPeer::TearDown();
    }
    // Makes room in the listener's queue: the connections that filled it
    // go, and so does the one still trying behind them.
    void make_room() {
        // The clients close first, so that the accept loop below clears away connections that are
        // already dead. The list is emptied with them, which keeps TearDown from closing the same
        // numbers again.
        for (const int fd : queued_) ::close(fd);
        queued_.clear();
        // Polled without a timeout, so the loop takes what is queued now and then stops. It does
        // not wait for the endpoint's own connection, which comes with a later try and is left for
        // accept_peer.
        pollfd waiting{listener_, POLLIN, 0};
        while (::poll(&waiting, 1, 0) == 1) ::close(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
    }
    std::vector<int> queued_;
};

// Waits, ten seconds at most, until the thread sleeps in poll() (the
// kernel names the call a thread is blocked in); false when it never did.
bool sleeps_in_poll(pid_t thread) {
    // The file starts with the number of the system call the thread is blocked in. For a running
    // thread it holds a word instead, so reading a number fails and the loop looks again.
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/syscall";
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        std::ifstream in(path);
        long call = -1;
        // poll() in the C library ends up in either call depending on the architecture, and some
        // architectures have no SYS_poll at all, hence the condition around it.
        if (in >> call && (call == SYS_ppoll
#ifdef SYS_poll
                           || call == SYS_poll
#endif
                           )) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST_F(FullTcpPeer, a_connection_that_is_not_taken_does_not_block) {
    const auto before = Clock::now();
    std::string error;
    auto endpoint = open_endpoint("tcp:127.0.0.1:" + std::to_string(port_), error);
    ASSERT_NE(endpoint, nullptr) << error;
    // The handshake is stuck for as long as the queue is full, so a quick return shows that
    // opening does not wait for it.
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
    uint8_t byte = 'x';
    EXPECT_EQ(endpoint->write_some(&byte, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(endpoint->read_some(&byte, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    pollfd waiting{endpoint->fd(), POLLIN | POLLOUT, 0};
    // Nothing is reported for 100 ms, neither readable nor writable. A placeholder that polled as
    // ready would send the reader thread round in circles until the connection stood.
    EXPECT_EQ(::poll(&waiting, 1, 100), 0);
    EXPECT_EQ(endpoint->gone_reason(), "");
    // Given up while it still connects, the endpoint goes at once.
    const auto closing = Clock::now();
    endpoint.reset();
    EXPECT_LT(Clock::now() - closing, std::chrono::seconds(1));
}

TEST_F(FullTcpPeer, a_poll_waiting_while_it_connects_wakes_for_the_connection) {
    std::string error;
    auto endpoint = open_endpoint("tcp:127.0.0.1:" + std::to_string(port_), error);
    ASSERT_NE(endpoint, nullptr) << error;
    // The queue empties while this poll waits: the socket takes the
    // placeholder's place under it, and the poll sees it writable.
    std::thread room([this, poller = ::gettid()] {
        // The order is the point of the test: room is made only once the main thread sleeps in
        // poll(), otherwise the connection might stand before the wait began. `poller` is set
        // while the lambda is created, so it is the id of the main thread and not of this one.
        EXPECT_TRUE(sleeps_in_poll(poller));
        make_room();
    });
    pollfd waiting{endpoint->fd(), POLLOUT, 0};
    // Ten seconds leave time for the kernel to repeat the handshake it dropped, which it does only
    // after a pause.
    const int ready = ::poll(&waiting, 1, 10000);
    // Joined before anything is asserted, since leaving the test with the thread still joinable
    // would end the whole program.
    room.join();
    EXPECT_EQ(ready, 1);
    EXPECT_TRUE(waiting.revents & POLLOUT);
    accept_peer();
    expect_bytes_both_ways(*endpoint);
}

// A reader that began polling before the connection stood never sees the
// socket that took the placeholder's number: it is woken to poll again.
TEST_F(FullTcpPeer, a_reader_waiting_while_it_connects_is_woken_to_look_again) {
    std::string error;
    auto endpoint = open_endpoint("tcp:127.0.0.1:" + std::to_string(port_), error);
    ASSERT_NE(endpoint, nullptr) << error;
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(wake, 0);
    // Has to be set before the poll below, so that the endpoint knows whom to wake when the
    // connection stands. The eventfd remains the test's own to close.
    endpoint->wake_when_ready(wake);
    std::thread room([this, poller = ::gettid()] {
        EXPECT_TRUE(sleeps_in_poll(poller));
        make_room();
    });
    pollfd waiting[2] = {{endpoint->fd(), POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready = ::poll(waiting, 2, 10000);
    room.join();
    // Exactly one of the two is ready: the peer has sent nothing, so the endpoint's descriptor is
    // silent for POLLIN and only the eventfd can end the wait.
    EXPECT_EQ(ready, 1) << "the reader slept on although the connection stood";
    EXPECT_TRUE(waiting[1].revents & POLLIN);
    accept_peer();
    expect_bytes_both_ways(*endpoint);
    // The connecting thread signals under the connection's lock, which the
    // endpoint's end takes: only after it is the eventfd no longer its.
    endpoint.reset();
    ::close(wake);
}

TEST_F(TcpPeer, peer_closing_ends_the_endpoint_without_a_signal) {
    ASSERT_TRUE(listen_on(AF_INET));
    std::string error;
    // The listener is on IPv4 only, while localhost may also resolve to ::1; the endpoint then has
    // to get past the address that refuses it.
    auto endpoint = open_endpoint("tcp:localhost:" + std::to_string(port_), error);
    ASSERT_NE(endpoint, nullptr) << error;
    accept_peer();
    ::close(peer_);
    peer_ = -1;
    const Received received = read_endpoint_to_end(*endpoint);
    EXPECT_TRUE(received.gone);
    // An orderly close is an end and not an error, so read_some says 0 here, unlike after a
    // refused connection.
    EXPECT_EQ(received.error, 0);
    EXPECT_EQ(endpoint->gone_reason(), "connection closed");
    // Writing to the closed connection must give an error, not SIGPIPE
    // (which would end this test program).
    const uint8_t byte = 'x';
    const auto deadline = Clock::now() + patience;
    // Starts above zero to enter the loop. The first write after the close may still be accepted,
    // as the local side learns only from the peer's answer that nobody is there; the loop writes
    // until one fails.
    ssize_t put = 1;
    while (put >= 0 && Clock::now() < deadline) put = endpoint->write_some(&byte, 1);
    EXPECT_EQ(put, -1);
    EXPECT_EQ(errno, EPIPE);
}

TEST_F(TcpPeer, reader_and_writer_threads_both_see_the_end) {
    ASSERT_TRUE(listen_on(AF_INET));
    std::string error;
    auto endpoint = open_endpoint("tcp:127.0.0.1:" + std::to_string(port_), error);
    ASSERT_NE(endpoint, nullptr) << error;
    accept_peer();
    wait_connected(*endpoint);
    // Written by the reader thread alone and looked at after it has been joined, so it needs no
    // lock. The same holds for write_error and the writer.
    Received received;
    std::thread reader([&] { received = read_endpoint_to_end(*endpoint); });
    int write_error = 0;
    std::thread writer([&] {
        const uint8_t byte = 'x';
        const auto deadline = Clock::now() + patience;
        while (write_error == 0 && Clock::now() < deadline) {
            // EAGAIN only means that the buffers are full for now, and the writer goes on until it
            // meets a lasting error.
            if (endpoint->write_some(&byte, 1) < 0 && errno != EAGAIN) write_error = errno;
        }
    });
    ASSERT_EQ(::send(peer_, "bye", 3, 0), 3);
    ::shutdown(peer_, SHUT_RDWR);
    ::close(peer_);
    peer_ = -1;
    reader.join();
    writer.join();
    EXPECT_TRUE(received.gone);
    EXPECT_EQ(received.text, "bye");
    // Which of the two errors comes first depends on how the peer's close falls between the
    // writes: bytes the peer never read make its close reset the connection. The reason below is
    // checked only for being there, for the same cause.
    EXPECT_TRUE(write_error == EPIPE || write_error == ECONNRESET) << std::strerror(write_error);
    EXPECT_NE(endpoint->gone_reason(), "");
}

TEST_F(TcpPeer, writes_to_a_peer_that_does_not_read_never_block) {
    ASSERT_TRUE(listen_on(AF_INET));
    std::string error;
    auto endpoint = open_endpoint("tcp:127.0.0.1:" + std::to_string(port_), error);
    ASSERT_NE(endpoint, nullptr) << error;
    accept_peer();
    // Without this the first write could be refused because the connection is not up yet, and the
    // check that some bytes were taken would fail.
    wait_connected(*endpoint);
    expect_writes_stop_without_blocking(*endpoint);
}

// A terminal server that agrees to binary and the COM-PORT option.
TEST_F(TcpPeer, rfc2217_carries_every_byte_and_the_settings) {
    ASSERT_TRUE(listen_on(AF_INET));
    std::string error;
    auto endpoint = open_endpoint("rfc2217:127.0.0.1:" + std::to_string(port_), error);
    ASSERT_NE(endpoint, nullptr) << error;
    // Atomic, because the watch may be called from a thread other than the test's.
    std::atomic<int> told{0};
    endpoint->watch_status([&told] { ++told; });
    accept_peer();
    flush_own_bytes(*endpoint);
    // The length is given since the bytes contain zeros; five requests of three bytes make 15.
    const std::string opening("\xff\xfb\x00\xff\xfb\x03\xff\xfb\x2c\xff\xfd\x00\xff\xfd\x03", 15);
    EXPECT_EQ(read_fd_until(peer_, opening.size()), opening);
    // 115200 7E1, kept until the server accepts the option.
    endpoint->apply_line(1, 0x1A);
    const std::string agree("\xff\xfd\x00\xff\xfb\x00\xff\xfd\x2c", 9);
    ASSERT_EQ(::send(peer_, agree.data(), agree.size(), 0), 9);
    // The answers hold no data for the program.
    ASSERT_TRUE(wait_readable(endpoint->fd(), Clock::now() + patience));
    uint8_t buffer[64];
    // The descriptor was readable, yet there is nothing for the program: this read takes in the
    // server's agreement and keeps it. It has to happen before the settings are looked for below,
    // as they wait for that agreement.
    EXPECT_EQ(endpoint->read_some(buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EAGAIN);
    const std::string settings("\xff\xfa\x2c\x01\x00\x01\xc2\x00\xff\xf0"
                               "\xff\xfa\x2c\x02\x07\xff\xf0"
                               "\xff\xfa\x2c\x03\x03\xff\xf0"
                               "\xff\xfa\x2c\x04\x01\xff\xf0"
                               // Notifications of every modem line change and receive error.
                               "\xff\xfa\x2c\x0b\xff\xff\xff\xf0"
                               "\xff\xfa\x2c\x0a\x1e\xff\xf0", 46);
    // No write_some is called between the read above and this check, so the settings asked for
    // earlier must go out without any help from the writer.
    EXPECT_EQ(read_fd_until(peer_, settings.size()), settings);

    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    write_all(*endpoint, all);
    // On the wire the byte 0xFF is sent twice, to tell it from the start of a command. It is the
    // last of the 256 values, so one more at the end makes the expected 257 bytes; on the way back
    // the pair becomes one byte again.
    std::string doubled = all + "\xff";
    EXPECT_EQ(read_fd_until(peer_, doubled.size()), doubled);
    ASSERT_EQ(::send(peer_, doubled.data(), doubled.size(), 0), static_cast<ssize_t>(doubled.size()));
    const Received received =
        read_endpoint_until(*endpoint, [](const std::string& text) { return text.size() >= 256; });
    EXPECT_EQ(received.text, all);

    // The server's notifications: the status tells them, and the watch is
    // told by the read that brings them.
    Platform::LineStatus status;
    endpoint->read_status(status);
    EXPECT_EQ(status.format, "115200 7E1");
    // Unknown until the server has sent its first notification; what the endpoint asked for says
    // nothing about the lines at the far end.
    EXPECT_EQ(status.cts, Platform::LineStatus::unknown);
    EXPECT_EQ(status.framing, Platform::LineStatus::unknown);
    EXPECT_EQ(told.load(), 0);
    const std::string notified("\xff\xfa\x2c\x6b\x90\xff\xf0"     // NOTIFY-MODEMSTATE: CTS, DCD
                               "\xff\xfa\x2c\x6a\x08\xff\xf0!",  // NOTIFY-LINESTATE: framing
                               15);
    ASSERT_EQ(::send(peer_, notified.data(), notified.size(), 0), 15);
    // The exclamation mark is the only data and comes last, so once it has been read both
    // notifications before it have been taken in.
    EXPECT_EQ(read_endpoint_until(*endpoint, [](const std::string& text) { return !text.empty(); }).text, "!");
    // At least one and not exactly two, since how the two notifications are spread over calls is
    // left open.
    EXPECT_GE(told.load(), 1);
    endpoint->read_status(status);
    EXPECT_EQ(status.cts, 1);
    EXPECT_EQ(status.dcd, 1);
    // Now 0 and no longer unknown, because a modem state reports all the lines at once; parity
    // below changes in the same way with the line state.
    EXPECT_EQ(status.dsr, 0);
    EXPECT_EQ(status.framing, 1);
    EXPECT_EQ(status.parity, 0);
    endpoint->restart_counts();
    endpoint->read_status(status);
    EXPECT_EQ(status.framing, 0);
    EXPECT_EQ(status.cts, 1) << "the lines stand as they were";
}

TEST_F(TcpPeer, rfc2217_writes_to_a_server_that_does_not_read_never_block) {
    ASSERT_TRUE(listen_on(AF_INET));
    std::string error;
    auto endpoint = open_endpoint("rfc2217:127.0.0.1:" + std::to_string(port_), error);
    ASSERT_NE(endpoint, nullptr) << error;
    accept_peer();
    // Gets the opening out of the way and with it waits for the connection, so that the first
    // chunk is not refused outright.
    flush_own_bytes(*endpoint);
    expect_writes_stop_without_blocking(*endpoint);
}

std::unique_ptr<Endpoint> open_program(const std::string& command) {
    std::string error;
    auto endpoint = open_endpoint("exec:" + command, error);
    EXPECT_NE(endpoint, nullptr) << error;
    return endpoint;
}

// Reads the first line that holds a process id.
std::optional<pid_t> read_pid(Endpoint& endpoint) {
    const Received received = read_endpoint_until(
        endpoint, [](const std::string& text) { return text.find('\n') != std::string::npos; });
    const size_t end = received.text.find('\n');
    // Time ran out or the program ended before it had written a whole line. Without the line end
    // the digits might be cut short, and a wrong process id would be used.
    if (end == std::string::npos) return std::nullopt;
    // The text before the newline still ends in the CR added by the terminal; stol stops there.
    return static_cast<pid_t>(std::stol(received.text.substr(0, end)));
}

void expect_reaped(pid_t pid) {
    // A zombie still answers kill(pid, 0); a reaped child does not.
    EXPECT_EQ(::kill(pid, 0), -1);
    // ESRCH says that no such process exists. Any other error, such as a missing permission, would
    // mean that the number is still in use.
    EXPECT_EQ(errno, ESRCH);
}

TEST(ProgramEndpoint, runs_the_command_on_an_80x24_terminal_and_ends_with_it) {
    // Set on purpose, so that the program would inherit a width that contradicts its 80-column
    // terminal; the "[unset]" at the end of its output shows that the variable was removed.
    ASSERT_EQ(::setenv("COLUMNS", "200", 1), 0);
    auto endpoint = open_program("echo hello; stty size; echo $TERM; echo \"[${COLUMNS-unset}]\"");
    ::unsetenv("COLUMNS");
    ASSERT_NE(endpoint, nullptr);
    EXPECT_NE(::fcntl(endpoint->fd(), F_GETFL) & O_NONBLOCK, 0);
    const Received received = read_endpoint_to_end(*endpoint);
    // The program's terminal turns its newlines into CR LF, as a terminal does.
    EXPECT_EQ(received.text, "hello\r\n24 80\r\npalven-nam\r\n[unset]\r\n");
    EXPECT_TRUE(received.gone);
    // Reading a pty master whose last slave has closed gives EIO on Linux. The endpoint has to
    // turn that into an ordinary end, as the program has merely finished.
    EXPECT_EQ(received.error, 0) << "read_some must say 0, not EIO";
    EXPECT_EQ(endpoint->gone_reason(), "the program ended with exit status 0");
}

// The entries compiled beside the binary are the ones the program's curses
// finds; auto wrap at the start chooses between them.
TEST(ProgramEndpoint, the_program_finds_palvens_own_terminfo_entry_by_auto_wrap) {
    ASSERT_NE(terminfo_folder(), "") << "the build compiles the entries into terminfo/ beside the binaries";
    for (const bool auto_wrap : {false, true}) {
        SCOPED_TRACE(auto_wrap);
        std::string error;
        // The program looks its terminal up as any curses program would: the exit status of tput
        // am tells whether the entry has auto wrap, and od makes the escape byte of the delete
        // key's sequence visible as 033.
        auto endpoint = open_endpoint("exec:echo $TERM; tput am && echo wraps || echo cut; tput kdch1 | od -An -c",
                                      error, HostCharset::cp437, ProgramTerminal{.auto_wrap = auto_wrap});
        ASSERT_NE(endpoint, nullptr) << error;
        const Received received = read_endpoint_to_end(*endpoint);
        EXPECT_EQ(received.text, auto_wrap ? "palven\r\nwraps\r\n 033   [   3   ~\r\n"
                                           : "palven-nam\r\ncut\r\n 033   [   3   ~\r\n");
    }
}

TEST(ProgramTerminalTest, stock_entry_without_a_folder_and_the_inherited_folders_after_ours) {
    using Variables = std::vector<std::string>;
    // Without a folder of our own the stock names are used, and TERMINFO_DIRS is not set at all,
    // even though folders were inherited.
    EXPECT_EQ(terminal_variables({.auto_wrap = false}, "", "/x"), (Variables{"TERM=vt100-nam", "COLORTERM=palven"}));
    EXPECT_EQ(terminal_variables({.auto_wrap = true}, "", nullptr), (Variables{"TERM=vt100", "COLORTERM=palven"}));
    // The colon at the end leaves an empty entry, which ncurses takes as its built-in places, so
    // the system's other entries can still be found by programs started from this one.
    EXPECT_EQ(terminal_variables({.auto_wrap = true}, "/b/terminfo", nullptr),
              (Variables{"TERM=palven", "TERMINFO_DIRS=/b/terminfo:", "COLORTERM=palven"}));
    // The inherited list is appended as it is, and our folder stands first so that its entries
    // win.
    EXPECT_EQ(terminal_variables({.auto_wrap = false}, "/b/terminfo", "/usr/local/ti:"),
              (Variables{"TERM=palven-nam", "TERMINFO_DIRS=/b/terminfo:/usr/local/ti:", "COLORTERM=palven"}));
}

// Where the entries are looked for, by where the binary is: an installed
// binary takes PREFIX/share/terminfo, a binary in its build tree the folder
// beside it, and a folder without the entries (a system's share/terminfo,
// a stray empty folder) is no answer.
TEST(ProgramTerminalTest, the_entries_are_found_from_the_installed_place_or_beside_the_binary) {
    struct Case {
        const char* name;
        std::vector<std::string> entries;  // compiled entry files under the temporary root
        const char* binary_directory;
        const char* expected;  // under the root, "" for none
    };
    // The folder named 70 is the hexadecimal code of the letter p, which ncurses uses where file
    // names do not tell upper case from lower.
    const Case cases[] = {
        {"installed", {"prefix/share/terminfo/p/palven-nam"}, "prefix/bin/", "prefix/share/terminfo"},
        {"installed, folded case", {"prefix/share/terminfo/70/palven-nam"}, "prefix/bin/", "prefix/share/terminfo"},
        {"build tree", {"build/terminfo/p/palven-nam"}, "build/", "build/terminfo"},
        {"installed before beside", {"prefix/share/terminfo/p/palven-nam", "prefix/bin/terminfo/p/palven-nam"},
         "prefix/bin/", "prefix/share/terminfo"},
        {"share/terminfo without the entries", {"prefix/share/terminfo/x/xterm", "prefix/bin/terminfo/p/palven-nam"},
         "prefix/bin/", "prefix/bin/terminfo"},
        {"nothing", {"prefix/share/terminfo/x/xterm"}, "prefix/bin/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each row, so that entries from one case cannot be found in the next.
        const testing::TempDir root;
        for (const std::string& entry : c.entries) {
            const std::filesystem::path file = root.file(entry);
            std::filesystem::create_directories(file.parent_path());
            // The content is no real terminfo entry, so the search goes by where the file is and
            // not by what it holds.
            root.write(entry, "compiled");
        }
        // In rows whose entries all lie elsewhere, nothing else has created the binary's folder.
        std::filesystem::create_directories(root.file(c.binary_directory));
        // An empty expectation stays empty; put through root.file() it would become a path under
        // the root and never match "nothing found".
        const std::string expected = *c.expected ? root.file(c.expected) : "";
        EXPECT_EQ(terminfo_folder_for(root.file(c.binary_directory)), expected);
    }
    EXPECT_EQ(terminfo_folder_for("./"), "") << "an unknown place has no entries beside it";
}

TEST(ProgramEndpoint, exit_status_is_the_reason_it_went_away) {
    auto endpoint = open_program("exit 3");
    ASSERT_NE(endpoint, nullptr);
    const Received received = read_endpoint_to_end(*endpoint);
    EXPECT_TRUE(received.gone);
    // A program that fails is still an orderly end for the reader; its status appears only in the
    // reason.
    EXPECT_EQ(received.error, 0);
    EXPECT_EQ(endpoint->gone_reason(), "the program ended with exit status 3");
}

TEST(ProgramEndpoint, keystrokes_reach_the_program_and_line_speed_is_its_terminals) {
    auto endpoint = open_program("read line; echo \"got $line\"; stty speed");
    ASSERT_NE(endpoint, nullptr);
    // Set while the program waits in its read, so that stty, which runs only after a line has
    // come, is sure to see the new speed.
    endpoint->apply_line(12, 0x03);
    termios settings{};
    ASSERT_EQ(::tcgetattr(endpoint->fd(), &settings), 0);
    EXPECT_EQ(::cfgetospeed(&settings), B9600);
    // CR is what a terminal's Enter key sends; the program's terminal turns it into the newline
    // that completes the line.
    write_all(*endpoint, "abc\r");
    const Received received = read_endpoint_to_end(*endpoint);
    // The terminal echoes the line, then the program answers.
    EXPECT_EQ(received.text, "abc\r\ngot abc\r\n9600\r\n");
}

// The program's locale matches what the host is taken to speak: the user's
// own for UTF-8; for code page 437 the character type C, with the rest of
// an LC_ALL kept for the other categories.
TEST(ProgramEndpoint, gets_a_locale_that_matches_the_host_character_set) {
    const struct {
        const char* name;
        const char* lc_all;  // nullptr: unset
        HostCharset charset;
        // A dash stands for a variable that is not set at all, while an empty one would show as
        // []. In the last row LC_ALL has to go, since it would override LC_CTYPE=C, and its value
        // reappears in LC_TIME so that the other categories keep it.
        const char* seen;    // LC_ALL LC_CTYPE LC_TIME LANG, as the program sees them
    } cases[] = {
        {"utf8_keeps_the_users_locale", "C.UTF-8", HostCharset::utf8, "[C.UTF-8] [-] [-] [en_GB.UTF-8]"},
        {"cp437_without_lc_all", nullptr, HostCharset::cp437, "[-] [C] [-] [en_GB.UTF-8]"},
        {"cp437_with_lc_all", "C.UTF-8", HostCharset::cp437, "[-] [C] [C.UTF-8] [en_GB.UTF-8]"},
    };
    const testing::EnvironmentKept kept{"LANG", "LC_ALL", "LC_CTYPE", "LC_TIME"};
    ASSERT_EQ(::setenv("LANG", "en_GB.UTF-8", 1), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.lc_all) {
            // The environment is changed before the endpoint is opened, because the program's
            // variables are derived from those of this process at that time.
            ASSERT_EQ(::setenv("LC_ALL", c.lc_all, 1), 0);
        } else {
            ::unsetenv("LC_ALL");
        }
        std::string error;
        auto endpoint = open_endpoint(
            "exec:echo \"[${LC_ALL--}] [${LC_CTYPE--}] [${LC_TIME--}] [${LANG--}]\"", error, c.charset);
        ASSERT_NE(endpoint, nullptr) << error;
        EXPECT_EQ(read_endpoint_to_end(*endpoint).text, std::string(c.seen) + "\r\n");
    }
}

TEST(ProgramEndpoint, speaks_utf8_by_default_only_in_a_utf8_locale) {
    const struct {
        const char* name;
        const char* lang;
        const char* wiring;
        HostCharset charset;
    } cases[] = {
        {"program_in_utf8_locale", "C.UTF-8", "exec:true", HostCharset::utf8},
        {"program_in_c_locale", "C", "exec:true", HostCharset::cp437},
        {"device_in_utf8_locale", "C.UTF-8", "/dev/ttyUSB0", HostCharset::cp437},
        {"terminal_server_in_utf8_locale", "C.UTF-8", "tcp:localhost:7001", HostCharset::cp437},
        {"telnet_com_port_server_in_utf8_locale", "C.UTF-8", "rfc2217:localhost:7001", HostCharset::cp437},
    };
    const testing::EnvironmentKept kept{"LANG", "LC_ALL", "LC_CTYPE"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::setenv("LANG", c.lang, 1), 0);
        // Only the wiring's text is passed, so the device and the servers named here need not
        // exist. For anything but a program the user's locale says nothing about the far end, and
        // the answer is code page 437.
        EXPECT_EQ(default_charset(c.wiring), c.charset);
    }
}

TEST(ProgramEndpoint, custom_speed_reads_back_from_its_terminal) {
    // `stty` of this system shows a BOTHER speed as 0, so only the driver is asked.
    auto endpoint = open_program("exec sleep 100");
    ASSERT_NE(endpoint, nullptr);
    endpoint->apply_line(58, 0x03);
    // 115200 / 58 is 1986.2, kept as 1986, a rate without a constant. The sleeping program keeps
    // its terminal open while it is asked.
    EXPECT_EQ(read_line_speed(endpoint->fd()), 1986);
}

TEST(ProgramEndpoint, closing_ends_and_reaps_a_program_still_running) {
    struct Case {
        const char* name;
        const char* command;
    };
    // The second command prints its process id only after the trap is set, so once the id has been
    // read, the hang-up is certain to be ignored. In the first, exec keeps the shell's process id,
    // and the id printed is that of the sleep.
    const Case cases[] = {
        {"ends on hangup", "echo $$; exec sleep 100"},
        {"ignores hangup, is killed", "trap '' HUP; echo $$; while :; do sleep 1; done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto endpoint = open_program(c.command);
        ASSERT_NE(endpoint, nullptr);
        const std::optional<pid_t> pid = read_pid(*endpoint);
        ASSERT_TRUE(pid.has_value());
        const auto started = Clock::now();
        endpoint.reset();
        // Far less than the 100 seconds the program would sleep: closing may wait a little for the
        // hang-up to work but then has to use force.
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
        expect_reaped(*pid);
    }
}

TEST_F(PtyLine, program_does_not_inherit_an_open_device) {
    auto device = open_slave();
    ASSERT_NE(device, nullptr);
    auto program = open_program("echo $$; exec sleep 100");
    ASSERT_NE(program, nullptr);
    // The printed id shows that the child has reached its command. Before that it is still a copy
    // of this process and may hold the device's descriptor, which is closed only when the new
    // program is loaded.
    ASSERT_TRUE(read_pid(*program).has_value());
    // Were the device's descriptor inherited, its lock would outlive the close.
    device.reset();
    std::string error;
    EXPECT_NE(open_endpoint(slave_path_, error), nullptr) << error;
}

TEST(ProgramEndpoint, writes_to_a_program_that_does_not_read_never_block) {
    auto endpoint = open_program("echo $$; exec sleep 100");
    ASSERT_NE(endpoint, nullptr);
    // Makes sure that the program has its terminal and is about to sleep without reading, so the
    // writes below can only fill the terminal's buffer.
    ASSERT_TRUE(read_pid(*endpoint).has_value());
    expect_writes_stop_without_blocking(*endpoint);
}

}  // namespace
}  // namespace palven::linux_serial
