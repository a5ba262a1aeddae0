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
    size_t taken_size() {
        std::lock_guard hold(mutex_);
        return taken_.size();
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

// Handshake 6a: a flood the main flow reads itself is its own. Were the
// reader woken for its bytes too, it would race the main flow for each
// read; only a stall of the main flow longer than the reader's timer (a
// loaded machine) lets it read a few times.
TEST_F(HubHandshakeTest, a_flood_the_main_flow_reads_does_not_wake_the_reader) {
    ASSERT_TRUE(hub_);
    ASSERT_EQ(::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK), 0);
    std::atomic<bool> flooding{true};
    std::thread host([&] {
        const std::string chunk(4096, 'f');
        while (flooding.load()) {
            pollfd room{master_, POLLOUT, 0};
            if (::poll(&room, 1, 10) == 1) (void)!::write(master_, chunk.data(), chunk.size());
        }
    });
    const auto main_flow_takes = [&](size_t amount) {
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (taken_size() < amount && Clock::now() < deadline) hub_->deliver_from_main(0, true);
        return taken_size() >= amount;
    };
    const bool started = main_flow_takes(64 * 1024);
    const uint64_t before = hub_->read_wakeups();
    const bool flooded = main_flow_takes(16 * 1024 * 1024);
    const uint64_t woken = hub_->read_wakeups() - before;
    flooding = false;
    host.join();
    ASSERT_TRUE(started && flooded) << taken_size();
    EXPECT_LE(woken, 64u) << "the reader was woken for the bytes the main flow reads";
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

// A listening socket on the loopback, and its port.
void listen_on_loopback(int& listener, uint16_t& port) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port = ntohs(address.sin_port);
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
    int listener = -1;
    uint16_t port = 0;
    ASSERT_NO_FATAL_FAILURE(listen_on_loopback(listener, port));
    const std::string wiring[2] = {"rfc2217:127.0.0.1:" + std::to_string(port),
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

// Handshake 6a: an end of the stream the main flow meets sends the reader,
// which leaves the bytes to the main flow, back to reading at once: the
// line is seen closed without the reader's timer. (Unlike a pty's hang-up,
// a socket's end does not end a poll that does not ask for bytes.)
TEST(HubOverTcp, an_end_the_main_flow_meets_ends_the_line_at_once) {
    int listener = -1;
    uint16_t port = 0;
    ASSERT_NO_FATAL_FAILURE(listen_on_loopback(listener, port));
    const std::string wiring[2] = {"tcp:127.0.0.1:" + std::to_string(port),
                                   "/nonexistent/palven-test-com2"};
    // One round; false when the reader's timer ended a wait before the end
    // was seen. A stall of this thread longer than the timer can do that,
    // so a round without it shows the wake-up.
    const auto round = [&] {
        InterruptLock interrupts;
        std::atomic<size_t> taken{0};
        EndpointHub hub(wiring, interrupts, [&](int, const uint8_t*, size_t length) {
            taken += length;
            return length;
        }, [] {});
        hub.line_changed(0, 1, 0x03);
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 10000) != 1) return false;
        const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (server < 0) return false;
        // The main flow waits on the endpoint as it does before it sleeps,
        // and reads it.
        const auto main_flow_takes = [&](size_t amount) {
            const auto deadline = Clock::now() + std::chrono::seconds(2);
            while (taken < amount && Clock::now() < deadline) {
                pollfd fds[2];
                const int count = hub.wait_descriptors(fds);
                if (count > 0) ::poll(fds, static_cast<nfds_t>(count), 10);
                hub.deliver_from_main(0, true);
            }
            return taken >= amount;
        };
        // A flood the main flow reads, then bytes it reads one by one until
        // the reader's timer ends its wait: the reader, which saw the main
        // flow's reads move, leaves the bytes to it for a whole timer's time
        // from now.
        const std::string flood(256 * 1024, 'f');
        bool taking = ::send(server, flood.data(), flood.size(), 0) == static_cast<ssize_t>(flood.size()) &&
                      main_flow_takes(flood.size());
        const uint64_t ticks = hub.timer_wakeups();
        for (size_t sent = flood.size(); taking && hub.timer_wakeups() == ticks;) {
            taking = ::send(server, "x", 1, 0) == 1 && main_flow_takes(++sent);
        }
        EXPECT_TRUE(taking) << taken;
        const uint64_t before = hub.timer_wakeups();
        ::close(server);
        // The main flow meets the end once, and leaves it to the reader.
        pollfd fds[2];
        if (hub.wait_descriptors(fds) == 1) ::poll(fds, 1, 2000);
        hub.deliver_from_main(0, true);
        EXPECT_TRUE(within_two_seconds([&] { return !hub.line_status(0).open; }));
        return taking && hub.timer_wakeups() == before;
    };
    bool at_once = false;
    for (int rounds = 0; rounds < 3 && !at_once; ++rounds) at_once = round();
    ::close(listener);
    EXPECT_TRUE(at_once) << "the reader saw the end the main flow met only at its timer";
}

}  // namespace
}  // namespace palven
