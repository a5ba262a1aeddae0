// The endpoint hub on a pty: its handshakes with the main flow
// (endpoint_hub.h), where the test stands for the main flow and counts the
// hub's wake-ups of it, so a lost wake-up fails within the wait for it, not
// by a hang; and what it tells of a port.
#include "platform/linux/endpoints/endpoint_hub.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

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

}  // namespace
}  // namespace palven
