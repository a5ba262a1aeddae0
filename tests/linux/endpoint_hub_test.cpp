// The endpoint hub on a pty: its handshakes with the main flow
// (endpoint_hub.h), where the test stands for the main flow and counts the
// hub's wake-ups of it, so a lost wake-up fails within the wait for it, not
// by a hang; and what it tells of a port. On a terminal server of the test's
// own: what the server is told of the line.
#include "platform/linux/endpoints/endpoint_hub.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace palven {
namespace {

using Clock = std::chrono::steady_clock;

// Far longer than the hub's own timers (away_after_ms), far shorter than a
// test's timeout.
template <class F>
bool within_two_seconds(F&& condition) {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class HubHandshakeTest : public ::testing::Test {
protected:
    HubHandshakeTest() {
        int slave = -1;
        if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
        const std::string wiring[2] = {::ttyname(slave), "/nonexistent/palven-test-com2"};
        ::close(slave);
        hub_ = std::make_unique<EndpointHub>(
            wiring, interrupts_,
            [this](int, const uint8_t* bytes, size_t length) {
                // The main flow goes to sleep while the reader's interrupt runs.
                if (sleep_during_delivery_.load()) hub_->set_main_sleeping(true);
                std::lock_guard hold(mutex_);
                taken_.append(reinterpret_cast<const char*>(bytes), length);
                return length;
            },
            [this] { wakes_.fetch_add(1); });
        hub_->line_changed(0, 1, 0x03);  // opens the endpoint and starts its reader
    }
    ~HubHandshakeTest() override {
        hub_.reset();
        if (master_ >= 0) ::close(master_);
    }

    void host_sends(const std::string& bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::string taken() {
        std::lock_guard hold(mutex_);
        return taken_;
    }

    int master_ = -1;
    InterruptLock interrupts_;
    std::unique_ptr<EndpointHub> hub_;
    std::atomic<bool> sleep_during_delivery_{false};
    std::atomic<int> wakes_{0};
    std::mutex mutex_;
    std::string taken_;
};

// Handshake 3: bytes the reader appends while the main flow sleeps in
// idle() wake it, and stay for it to take.
TEST_F(HubHandshakeTest, the_reader_wakes_the_sleeping_main_flow_for_its_bytes) {
    ASSERT_TRUE(hub_);
    hub_->set_main_sleeping(true);
    const int before = wakes_.load();
    host_sends("x");
    EXPECT_TRUE(within_two_seconds([&] { return wakes_.load() > before; })) << "the main flow was left asleep";
    EXPECT_TRUE(hub_->holds_bytes());
    EXPECT_EQ(taken(), "") << "handed over by the reader while the main flow sleeps";
    hub_->set_main_sleeping(false);
    EXPECT_TRUE(hub_->deliver_from_main());
    EXPECT_EQ(taken(), "x");
}

// Handshake 6: the main flow is away (it does not look at the held bytes),
// so the reader hands them over itself; a main flow that went to sleep in
// the meantime is woken to take them from its buffer.
TEST_F(HubHandshakeTest, a_hand_over_while_away_wakes_a_main_flow_gone_to_sleep) {
    ASSERT_TRUE(hub_);
    sleep_during_delivery_ = true;
    const int before = wakes_.load();
    const uint64_t deliveries = hub_->deliveries();
    host_sends("away");
    ASSERT_TRUE(within_two_seconds([&] { return taken() == "away"; })) << taken();
    EXPECT_GT(hub_->deliveries(), deliveries);
    EXPECT_TRUE(within_two_seconds([&] { return wakes_.load() > before; }))
        << "the bytes wait in the program's buffer while the main flow sleeps";
}

// A port number from a damaged PALVEN.SET names no line: nothing is known
// of it, and nothing outside the two ports is touched.
TEST_F(HubHandshakeTest, a_unit_beyond_the_two_ports_tells_nothing) {
    ASSERT_TRUE(hub_);
    for (const int unit : {-1, 2, 6, 65535}) {
        SCOPED_TRACE(unit);
        EXPECT_EQ(hub_->line_status(unit), Platform::LineStatus{});
        EXPECT_EQ(hub_->line_away(unit), Platform::LineAway{});
    }
    EXPECT_TRUE(hub_->line_status(0).open);
}

// The COM-PORT subnegotiations in what a Telnet client sent, in order, each
// as its command byte and value (IAC undoubled).
std::vector<std::string> com_port_commands(const std::string& wire) {
    std::vector<std::string> commands;
    const std::string start("\xff\xfa\x2c", 3);
    for (size_t at = wire.find(start); at != std::string::npos; at = wire.find(start, at)) {
        std::string command;
        for (at += start.size(); at + 1 < wire.size() && !(wire[at] == '\xff' && wire[at + 1] == '\xf0'); ++at) {
            if (wire[at] == '\xff') ++at;
            command.push_back(wire[at]);
        }
        commands.push_back(command);
    }
    return commands;
}

// Opening the line sets the divisor under the format the UART had (5N1
// after a reset), then the format. A server that takes the COM-PORT option
// at once, while the reader runs, is told the line once the program has set
// it, and never the format passed through.
TEST(HubOnATerminalServer, the_server_is_told_only_the_line_the_program_set) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string wiring[2] = {"rfc2217:127.0.0.1:" + std::to_string(ntohs(address.sin_port)),
                                   "/nonexistent/palven-test-com2"};
    InterruptLock interrupts;
    EndpointHub hub(wiring, interrupts, [](int, const uint8_t*, size_t length) { return length; }, [] {});

    hub.line_changed(0, 48, 0x00);  // 2400 under the reset format
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 10000), 1);
    const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    ASSERT_GE(server, 0);
    // DO COM-PORT and a byte, then a second byte once the reader has the
    // first: the reader has been round its loop between the two.
    const std::string agree("\xff\xfd\x2c" "x", 4);
    ASSERT_EQ(::send(server, agree.data(), agree.size(), 0), 4);
    ASSERT_TRUE(within_two_seconds([&] { return hub.line_status(0).received == 1; }));
    ASSERT_EQ(::send(server, "y", 1, 0), 1);
    ASSERT_TRUE(within_two_seconds([&] { return hub.line_status(0).received == 2; }));
    hub.line_changed(0, 48, 0x03);  // 8N1
    hub.modem_changed(0, true, true);

    const std::string rts_on("\xff\xfa\x2c\x05\x0b\xff\xf0", 7);
    std::string wire;
    ASSERT_TRUE(within_two_seconds([&] {
        char buffer[512];
        const ssize_t got = ::recv(server, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) wire.append(buffer, static_cast<size_t>(got));
        return wire.find(rts_on) != std::string::npos;
    })) << wire.size();
    ::close(server);
    const std::vector<std::string> expected = {
        std::string("\x0b\xff", 2), std::string("\x0a\x1e", 2),  // notifications asked for
        std::string("\x01\x00\x00\x09\x60", 5), std::string("\x02\x08", 2),  // 2400, 8 bits
        std::string("\x03\x01", 2), std::string("\x04\x01", 2),              // no parity, 1 stop bit
        std::string("\x05\x08", 2), std::string("\x05\x0b", 2)};             // DTR on, RTS on
    EXPECT_EQ(com_port_commands(wire), expected);
}

}  // namespace
}  // namespace palven
