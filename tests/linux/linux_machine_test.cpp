// The real machine's threads on real ptys: the program's serial layer on a
// LinuxMachine whose COM1 is a pty, with the test as the host on its master.
#include "platform/linux/linux_machine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "control/program.h"
#include "support/fixture.h"

namespace palven {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto patience = std::chrono::seconds(20);

// The host: the master side of a pty whose slave is COM1.
struct HostPty {
    int master = -1;
    std::string slave;
    HostPty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        slave = ::ptsname(master);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~HostPty() {
        if (master >= 0) ::close(master);
    }
    // What palven sent so far.
    std::string take_sent() {
        std::string got;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    // Writes everything, waiting for room (the machine holds back by not reading).
    void send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else {
                pollfd p{master, POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
    }
};

std::string pattern(size_t length) {
    std::string s(length, 0);
    // Every byte value but XON and XOFF themselves, in a long period.
    for (size_t i = 0; i < length; ++i) {
        uint8_t b = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
        if (b == 0x11 || b == 0x13) b = 'x';
        s[i] = static_cast<char>(b);
    }
    return s;
}

class LinuxMachineTest : public ::testing::Test {
protected:
    LinuxMachineTest() {
        LinuxWiring wiring;
        wiring.com[0] = host.slave;
        wiring.com[1] = "/nonexistent/palven-test-com2";
        machine = std::make_unique<LinuxMachine>(wiring);
        machine->set_current_directory(dir.path());
        program = std::make_unique<Program>(*machine);
        initialise(*program);
        open_line(*program);
    }
    ~LinuxMachineTest() override {
        close_line(*program);
        program.reset();
        machine.reset();
    }

    // Takes bytes as the main loop does until `count` have come.
    std::string receive(size_t count) {
        std::string got;
        const auto deadline = Clock::now() + patience;
        while (got.size() < count && Clock::now() < deadline) {
            if (received_count(*program) != 0) {
                got.push_back(static_cast<char>(receive_byte(*program)));
            } else {
                machine->idle();
            }
        }
        return got;
    }

    testing::TempDir dir;
    HostPty host;
    std::unique_ptr<LinuxMachine> machine;
    std::unique_ptr<Program> program;
};

TEST_F(LinuxMachineTest, FloodTakenAtOnceArrivesWholeWithoutXoff) {
    const std::string data = pattern(2u << 20);
    std::thread writer([&] { host.send(data); });
    const std::string got = receive(data.size());
    writer.join();
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "the bytes differ from what was sent";
    const std::string sent = host.take_sent();
    EXPECT_EQ(sent.find('\x13'), std::string::npos) << "XOFF while the main flow took every byte";
}

TEST_F(LinuxMachineTest, XoffWhileTheMainFlowIsBusyElsewhereThenXonAndEveryByte) {
    const std::string data = pattern(3000);
    host.send(data);
    // Busy elsewhere: a wait of the machine that takes no bytes (a setup
    // screen, a pause).
    std::string sent;
    const auto deadline = Clock::now() + patience;
    while (sent.find('\x13') == std::string::npos && Clock::now() < deadline) {
        machine->wait_ms(10);
        sent += host.take_sent();
    }
    ASSERT_EQ(sent, "\x13") << "one XOFF while the bytes wait unread";
    const std::string got = receive(data.size());
    EXPECT_TRUE(got == data) << "got " << got.size() << " of " << data.size() << " bytes";
    // XON once the buffer drained.
    const auto xon_deadline = Clock::now() + patience;
    while (sent.find('\x11') == std::string::npos && Clock::now() < xon_deadline) {
        machine->wait_ms(5);
        sent += host.take_sent();
    }
    EXPECT_EQ(sent, "\x13\x11");
}

// Handshake 5: a flood that fills the reader's held bytes again and again
// while the main flow takes them; each time the main flow makes room it
// wakes the reader, which never waits for its timer.
TEST_F(LinuxMachineTest, ReaderWaitingForRoomIsWokenByTheMainFlowNotItsTimer) {
    const std::string data = pattern(8u << 20);
    std::thread writer([&] { host.send(data); });
    const uint64_t before = machine->reader_room_wakeups_missed();
    const std::string got = receive(data.size());
    const uint64_t missed = machine->reader_room_wakeups_missed() - before;
    writer.join();
    ASSERT_EQ(got.size(), data.size());
    // The timer may also end a wait on a loaded machine whose main flow is
    // off its core; only one that finds room made counts. A main flow that
    // never wakes the reader leaves every fill of the 8 MiB to the timer (6
    // to 9 of them on an idle machine); one here may meet the wake-up on its
    // way.
    EXPECT_LE(missed, 1u) << "the reader waited for its timer with room made";
}

// A watchdog for a main flow that may sleep for ever: after a while it wakes
// the machine by another way, and says that it had to.
class Watchdog {
public:
    template <typename Wake>
    explicit Watchdog(Wake wake, std::chrono::milliseconds after = std::chrono::seconds(2))
        : thread_([this, wake, after] {
              const auto deadline = Clock::now() + after;
              while (!done_.load() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
              if (!done_.load()) {
                  fired_ = true;
                  wake();
              }
          }) {}
    ~Watchdog() {
        done_ = true;
        thread_.join();
    }
    bool stop() {
        done_ = true;
        return fired_.load();
    }

private:
    std::atomic<bool> done_{false};
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

frontend::KeyEvent key(uint16_t code) {
    frontend::KeyEvent e;
    e.kind = frontend::KeyEvent::Kind::key;
    e.code = code;
    return e;
}

TEST_F(LinuxMachineTest, KeyWakesTheSleepingMainFlowAtOnce) {
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The watchdog wakes the main flow with a received byte.
        Watchdog watchdog([&] { host.send("w"); });
        std::thread typist([&] {
            // The key comes at another moment of the main flow's way into its
            // sleep each round (before it, while it goes in, in it): the
            // moment is what is under test, not a wait for a state.
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 7)));
            machine->key_event(key(0x1E61));
        });
        while (machine->keys_waiting() == 0 && received_count(*program) == 0) machine->idle();
        typist.join();
        ASSERT_FALSE(watchdog.stop()) << "the key did not end the sleep";
        EXPECT_EQ(machine->bios_read_key(), 0x1E61);
    }
}

TEST_F(LinuxMachineTest, ReceivedByteWakesTheSleepingMainFlowAtOnce) {
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The watchdog wakes the main flow with a key.
        Watchdog watchdog([&] { machine->key_event(key(0x1E61)); });
        std::thread sender([&] {
            // The byte comes at another moment of the way into the sleep each
            // round, as the key above.
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 7)));
            host.send(std::string(1, static_cast<char>('a' + round % 26)));
        });
        while (machine->keys_waiting() == 0 && received_count(*program) == 0) machine->idle();
        sender.join();
        ASSERT_FALSE(watchdog.stop()) << "the byte did not end the sleep";
        EXPECT_EQ(receive(1), std::string(1, static_cast<char>('a' + round % 26)));
    }
}

TEST_F(LinuxMachineTest, IdleMainFlowSleepsWithoutWakingUp) {
    // Settle: what start-up queued is written, the first sleeps are over.
    for (int i = 0; i < 5; ++i) machine->wait_ms(2);
    Watchdog watchdog([&] { machine->key_event(key(0x1E61)); }, std::chrono::seconds(2));
    const uint64_t before = machine->sleeps();
    while (machine->keys_waiting() == 0) machine->idle();
    ASSERT_TRUE(watchdog.stop()) << "something ended the sleep";
    // The watchdog's key ends the one sleep; a periodic wake-up would add more.
    EXPECT_LE(machine->sleeps() - before, 2u);
}

// A peer that answers what it is sent, as an XMODEM end does: chunks of
// every length, each sent once palven's answer to the one before has come.
// Palven's main flow and its reader both read the line; every byte arrives
// once and in order.
TEST_F(LinuxMachineTest, ChunksAnsweredOneByOneArriveInOrder) {
    std::string expected, got;
    const auto deadline = Clock::now() + patience;
    uint32_t seed = 12345;
    for (int round = 0; round < 2000 && Clock::now() < deadline; ++round) {
        seed = seed * 1103515245u + 12345u;
        const std::string chunk = pattern(1 + (seed >> 16) % 300).substr(0, 1 + (seed >> 16) % 300);
        std::string rotated = chunk;
        std::rotate(rotated.begin(), rotated.begin() + round % rotated.size(), rotated.end());
        expected += rotated;
        host.send(rotated);
        const std::string part = receive(rotated.size());
        got += part;
        ASSERT_EQ(part.size(), rotated.size()) << "round " << round;
        send_byte(*program, 0x06);
        std::string answer;
        while (answer.empty() && Clock::now() < deadline) {
            machine->wait_ms(0);  // writes what waits
            answer = host.take_sent();
        }
        ASSERT_EQ(answer, "\x06") << "round " << round;
    }
    EXPECT_TRUE(got == expected) << "bytes lost, doubled or out of order";
}

// A line whose other end has closed is readable for ever (it reads as ended):
// the idle main flow must not keep waking for it.
TEST_F(LinuxMachineTest, ClosedLineLetsTheIdleMainFlowSleep) {
    host.send("x");
    EXPECT_EQ(receive(1), "x");
    ::close(host.master);
    host.master = -1;
    // The reader sees the end; then nothing is left to wake for.
    for (int i = 0; i < 20; ++i) machine->wait_ms(5);
    Watchdog watchdog([&] { machine->key_event(key(0x1E61)); }, std::chrono::seconds(1));
    const uint64_t before = machine->sleeps();
    while (machine->keys_waiting() == 0) machine->idle();
    watchdog.stop();
    EXPECT_LE(machine->sleeps() - before, 3u);
}

// A host program that floods and ends: what it sent before it went away is
// all taken.
TEST(LinuxMachineEndpointGone, BytesReadBeforeTheProgramEndedAreAllTaken) {
    testing::TempDir dir;
    const std::string data = pattern(400000);
    std::string text;  // without line ends, which the program's pty would change
    for (char c : data) text.push_back(static_cast<char>('A' + (static_cast<uint8_t>(c) % 26)));
    dir.write("flood", text);
    LinuxWiring wiring;
    wiring.com[0] = "exec:cat " + dir.file("flood");
    wiring.com[1] = "/nonexistent/palven-test-com2";
    LinuxMachine machine(wiring);
    machine.set_current_directory(dir.path());
    Program program(machine);
    initialise(program);
    open_line(program);
    std::string got;
    const auto deadline = Clock::now() + patience;
    while (got.size() < text.size() && Clock::now() < deadline) {
        if (received_count(program) != 0) {
            got.push_back(static_cast<char>(receive_byte(program)));
        } else {
            machine.idle();
        }
    }
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text.substr(0, got.size())) << "the bytes differ from what was sent";
    close_line(program);
}

// The user's terminal on a pty: a change made to the screen just before the
// main flow goes idle reaches it without waiting for any wake-up.
TEST(LinuxMachineFrames, ChangeJustBeforeIdleIsDrawnBeforeTheSleepEnds) {
    testing::TempDir dir;
    HostPty host;
    int console_master = -1, console_slave = -1;
    winsize size{};
    size.ws_row = 30;
    size.ws_col = 100;
    ASSERT_EQ(::openpty(&console_master, &console_slave, nullptr, nullptr, &size), 0);
    // What the terminal was sent, read as it comes (a full pty would hold
    // the frames up).
    std::mutex drawn_mutex;
    std::string drawn_so_far;
    std::atomic<bool> reading{true};
    std::thread terminal([&] {
        char buffer[65536];
        while (reading.load()) {
            pollfd p{console_master, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(console_master, buffer, sizeof buffer);
            if (n <= 0) break;
            std::lock_guard lock(drawn_mutex);
            drawn_so_far.append(buffer, static_cast<size_t>(n));
        }
    });
    auto drain = [&] {
        std::lock_guard lock(drawn_mutex);
        std::string got;
        got.swap(drawn_so_far);
        return got;
    };
    {
        LinuxWiring wiring;
        wiring.com[0] = host.slave;
        wiring.com[1] = "/nonexistent/palven-test-com2";
        wiring.console_input = console_slave;
        wiring.console_output = console_slave;
        LinuxMachine machine(wiring);
        machine.set_current_directory(dir.path());
        std::string error;
        ASSERT_TRUE(machine.start(error)) << error;
        Program program(machine);
        initialise(program);
        open_line(program);
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            // The last frame goes out and the machine has just looked.
            machine.wait_ms(20);
            drain();
            const char mark = static_cast<char>('A' + round);
            machine.video_memory(pc::segment_colour)[(10 * 80 + 40) * 2] = static_cast<uint8_t>(mark);
            // The terminal side looks for the change while the main flow
            // sleeps, and then wakes it with a key.
            std::atomic<bool> seen{false};
            std::thread watcher([&] {
                const auto deadline = Clock::now() + std::chrono::seconds(3);
                std::string drawn;
                while (Clock::now() < deadline && drawn.find(mark) == std::string::npos) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    drawn += drain();
                }
                seen = drawn.find(mark) != std::string::npos;
                machine.key_event(key(0x1E61));
            });
            while (machine.keys_waiting() == 0) machine.idle();
            watcher.join();
            machine.bios_read_key();
            ASSERT_TRUE(seen.load()) << "the change waited for a wake-up";
        }
        close_line(program);
    }
    reading = false;
    terminal.join();
    ::close(console_master);
    ::close(console_slave);
}

}  // namespace
}  // namespace palven
