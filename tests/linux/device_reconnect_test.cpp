// The endpoint hub with a device that goes away and comes back: a pty pair
// behind a symlink stands for a USB adapter, as udev's names do.
#include "platform/linux/endpoints/endpoint_hub.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace palven {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Tests the condition before the clock, so one that already holds returns without sleeping.
// Otherwise it is tried again every 5 ms until ten seconds have gone by. The hub reacts in its own
// time, so the tests wait for a state instead of sleeping a fixed while.
template <class F>
bool eventually(F&& condition) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The far end of an adapter: the master of a pty whose slave the link names.
class Adapter {
public:
    explicit Adapter(const fs::path& link) : link_(link) { plug(); }
    ~Adapter() { pull(); }

    void plug() {
        int slave = -1;
        ASSERT_EQ(::openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
        // The name has to be read while the slave is open. Its descriptor is then closed, which
        // leaves the slave side to whoever opens the link.
        slave_name_ = ::ttyname(slave);
        ::close(slave);
        // Without O_NONBLOCK, received() would hang in read() when nothing has come, and
        // eventually() could not reach its deadline.
        const int flags = ::fcntl(master_, F_GETFL);
        ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
        // Replaced in one step, as udev does.
        const fs::path fresh = link_.string() + ".new";
        // A leftover ".new" link would make create_symlink throw; removing one that is not there
        // is no error.
        fs::remove(fresh);
        fs::create_symlink(slave_name_, fresh);
        fs::rename(fresh, link_);
    }
    void pull() {
        // The destructor pulls again after a test's own pull(); master_ at -1 makes the second
        // call do nothing.
        if (master_ < 0) return;
        // The name goes before the hang-up, so whoever notices the closed master no longer finds
        // the old link to open.
        fs::remove(link_);
        ::close(master_);
        master_ = -1;
    }
    void send(const std::string& text) { ASSERT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size())); }
    // Gathers over calls and over replugging, since got_ is never cleared. A failed or empty read
    // adds nothing and returns what came so far.
    std::string received() {
        char buffer[256];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) got_.append(buffer, static_cast<size_t>(n));
        return got_;
    }
    // On Linux the master reports the termios it shares with the slave, so this sees the speed set
    // at the other end. A failure gives 0, which matches neither speed the tests expect.
    speed_t speed() const {
        termios settings{};
        if (::tcgetattr(master_, &settings) != 0) return 0;
        return ::cfgetospeed(&settings);
    }

private:
    fs::path link_;
    int master_ = -1;
    std::string slave_name_;
    std::string got_;
};

class DeviceReconnectTest : public ::testing::Test {
protected:
    DeviceReconnectTest() {
        // mkdtemp writes the chosen name over the X's, so the pattern must be a modifiable string.
        std::string pattern = (fs::temp_directory_path() / "palven-hub-XXXXXX").string();
        directory_ = ::mkdtemp(pattern.data());
        link_ = directory_ / "ttyUSB0";
    }
    ~DeviceReconnectTest() override { fs::remove_all(directory_); }

    std::string taken() {
        std::lock_guard hold(mutex_);
        return taken_;
    }
    std::unique_ptr<EndpointHub> make_hub(const std::string& com1) {
        const std::string wiring[2] = {com1, "/nonexistent/com2"};
        // The callback holds this fixture and reports every byte as taken. The tests stop the hub
        // before their locals and the fixture go.
        return std::make_unique<EndpointHub>(
            wiring, interrupts_,
            [this](int, const uint8_t* bytes, size_t length) {
                std::lock_guard hold(mutex_);
                taken_.append(reinterpret_cast<const char*>(bytes), length);
                return length;
            },
            [] {});
    }
    // The hub's own flow: what waits to be written goes out.
    void type(EndpointHub& hub, const std::string& text) {
        hub.transmit(0, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        hub.flush_pending_output();
    }

    fs::path directory_;
    fs::path link_;
    InterruptLock interrupts_;
    std::mutex mutex_;
    std::string taken_;
};

TEST_F(DeviceReconnectTest, a_device_pulled_and_plugged_back_is_reopened_with_its_settings) {
    Adapter adapter(link_);
    auto hub = make_hub(link_.string());
    // Divisor 1 gives 115200 / 1; 0x03 is 8 data bits, no parity, 1 stop bit.
    hub->line_changed(0, 1, 0x03);  // 115200 8N1
    hub->modem_changed(0, true, true);
    EXPECT_EQ(hub->title(), "palven - COM1 " + link_.string() + " 115200 8N1");
    EXPECT_EQ(adapter.speed(), B115200);
    adapter.send("before");
    ASSERT_TRUE(eventually([&] { return taken() == "before"; })) << taken();

    adapter.pull();
    ASSERT_TRUE(eventually([&] { return hub->title() == "palven - COM1 waiting for " + link_.string(); }))
        << hub->title();
    // These bytes must not turn up later: the adapter is expected to receive exactly "k" at the
    // end.
    type(*hub, "typed while away");

    adapter.plug();
    ASSERT_TRUE(eventually([&] { return hub->title() == "palven - COM1 " + link_.string() + " 115200 8N1"; }))
        << hub->title();
    EXPECT_EQ(adapter.speed(), B115200) << "the settings of the moment, with no change from the program";
    adapter.send(" after");
    ASSERT_TRUE(eventually([&] { return taken() == "before after"; })) << taken();
    type(*hub, "k");
    ASSERT_TRUE(eventually([&] { return adapter.received() == "k"; })) << adapter.received();
    hub->stop();
}

TEST_F(DeviceReconnectTest, a_device_not_there_at_the_start_is_opened_when_it_comes) {
    auto hub = make_hub(link_.string());
    // 115200 / 12 = 9600. 0x1A is binary 11010: low bits 10 for 7 data bits, bit 2 clear for 1
    // stop bit, bits 3 and 4 for even parity.
    hub->line_changed(0, 12, 0x1A);  // 9600 7E1
    hub->flush_pending_output();     // the main flow's next look: the line is set
    EXPECT_EQ(hub->title(), "palven - COM1 waiting for " + link_.string());
    // Read before the adapter exists, as the reopening may change the version at once.
    const uint64_t waiting = hub->state_version();
    Adapter adapter(link_);
    ASSERT_TRUE(eventually([&] { return hub->title() == "palven - COM1 " + link_.string() + " 9600 7E1"; }))
        << hub->title();
    EXPECT_NE(hub->state_version(), waiting);
    EXPECT_EQ(adapter.speed(), B9600);
    adapter.send("hello");
    ASSERT_TRUE(eventually([&] { return taken() == "hello"; })) << taken();
    hub->stop();
}

}  // namespace
}  // namespace palven
