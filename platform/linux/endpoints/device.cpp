// A serial device or a pty slave, through termios.
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <linux/serial.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include "platform/linux/endpoints/kinds.h"
#include "platform/linux/endpoints/telnet.h"
#include "platform/linux/endpoints/termios2.h"
#include "platform/linux/signals.h"

namespace palven::linux_serial {
namespace {

struct DivisorSpeed {
    uint16_t divisor;
    speed_t speed;
};

// Divisor latch values whose rate has a Bnnn constant; every other divisor
// is set as 115200 / divisor through BOTHER.
constexpr std::array<DivisorSpeed, 17> divisor_speeds{{
    {2304, B50},   // 50 baud
    {1536, B75},   // 75 baud
    {1047, B110},  // 110.03 baud
    {857, B134},   // 134.42 baud
    {768, B150},   // 150 baud
    {576, B200},   // 200 baud
    {384, B300},   // 300 baud
    {192, B600},   // 600 baud
    {96, B1200},   // 1200 baud
    {64, B1800},   // 1800 baud
    {48, B2400},   // 2400 baud
    {24, B4800},   // 4800 baud
    {12, B9600},   // 9600 baud
    {6, B19200},   // 19200 baud
    {3, B38400},   // 38400 baud
    {2, B57600},   // 57600 baud
    {1, B115200},  // 115200 baud
}};

// LCR bits 0-5 into c_cflag, leaving the speed bits alone.
void apply_line_control(termios& settings, uint8_t line_control) {
    static constexpr std::array<tcflag_t, 4> word_lengths{CS5, CS6, CS7, CS8};
    settings.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
    settings.c_cflag |= word_lengths[line_control & 0x03];
    if (line_control & 0x04) settings.c_cflag |= CSTOPB;
    if (line_control & 0x08) settings.c_cflag |= PARENB;
    if (!(line_control & 0x10)) settings.c_cflag |= PARODD;  // EPS clear: odd
    if (line_control & 0x20) settings.c_cflag |= CMSPAR;     // stick parity
}

// Raw bytes both ways, no flow control, modem lines ignored for reading.
bool make_raw(int fd, std::string& error) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        error = errno == ENOTTY ? "not a serial device" : error_text(errno);
        return false;
    }
    ::cfmakeraw(&settings);
    settings.c_cflag |= CREAD | CLOCAL;
    settings.c_cflag &= ~CRTSCTS;
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    // EINVAL is glibc disagreeing with what a pty forced; anything else is real.
    if (::tcsetattr(fd, TCSANOW, &settings) != 0 && errno != EINVAL) {
        error = error_text(errno);
        return false;
    }
    return true;
}

// The driver's receive error counts (a pty has none: false).
bool read_error_counts(int fd, serial_icounter_struct& counts) {
    counts = {};
    return ::ioctl(fd, TIOCGICOUNT, &counts) == 0;
}

// The rate and format the driver holds, as the UART's are written.
std::string termios_format(int fd) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) return "";
    ComPortLine line;
    const long speed = read_line_speed(fd);
    line.baud = speed > 0 ? static_cast<uint32_t>(speed) : 0;
    static constexpr std::array<tcflag_t, 4> word_lengths{CS5, CS6, CS7, CS8};
    for (size_t i = 0; i < word_lengths.size(); ++i) {
        if ((settings.c_cflag & CSIZE) == word_lengths[i]) line.data_size = static_cast<uint8_t>(5 + i);
    }
    if (settings.c_cflag & PARENB) {
        const bool odd = settings.c_cflag & PARODD;
        if (settings.c_cflag & CMSPAR) {
            line.parity = odd ? telnet::PARITY_MARK : telnet::PARITY_SPACE;
        } else {
            line.parity = odd ? telnet::PARITY_ODD : telnet::PARITY_EVEN;
        }
    }
    if (settings.c_cflag & CSTOPB) line.stop_size = line.data_size == 5 ? telnet::STOP_ONE_AND_A_HALF : telnet::STOP_TWO;
    return line_format_text(line);
}

class DeviceEndpoint final : public DescriptorEndpoint {
public:
    DeviceEndpoint(int fd, std::string name) : DescriptorEndpoint(fd, std::move(name)) { restart_counts(); }

    // The watch waits in the driver: it is interrupted until it has ended,
    // before the descriptor closes.
    ~DeviceEndpoint() override {
        if (!watch_.joinable()) return;
        stopping_.store(true);
        while (!watch_done_.load()) {
            ::pthread_kill(watch_.native_handle(), linux_signals::interrupt_signal());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        watch_.join();
    }

    void read_status(Platform::LineStatus& status) const override {
        status.format = termios_format(fd_);
        int lines = 0;
        if (::ioctl(fd_, TIOCMGET, &lines) == 0) {
            status.dtr = (lines & TIOCM_DTR) != 0;
            status.rts = (lines & TIOCM_RTS) != 0;
            status.cts = (lines & TIOCM_CTS) != 0;
            status.dsr = (lines & TIOCM_DSR) != 0;
            status.dcd = (lines & TIOCM_CD) != 0;
            status.ri = (lines & TIOCM_RI) != 0;
        }
        serial_icounter_struct now{};
        if (counts_known_ && read_error_counts(fd_, now)) {
            status.overruns = (now.overrun - base_.overrun) + (now.buf_overrun - base_.buf_overrun);
            status.framing = now.frame - base_.frame;
            status.parity = now.parity - base_.parity;
            status.breaks = now.brk - base_.brk;
        }
    }

    void restart_counts() override { counts_known_ = read_error_counts(fd_, base_); }

    // TIOCMIWAIT wakes the watch at each change of CTS, DSR, DCD or RI; a
    // driver without it (a pty) ends the watch at once.
    void watch_status(std::function<void()> changed) override {
        // Interrupting the watch must not end palven: the handler is there first.
        linux_signals::interrupt_signal();
        watch_ = std::thread([this, changed = std::move(changed)] {
            while (!stopping_.load()) {
                if (::ioctl(fd_, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RNG) == 0) {
                    changed();
                } else if (errno != EINTR) {
                    break;
                }
            }
            watch_done_.store(true);
        });
    }

    void apply_line(uint16_t divisor, uint8_t line_control) override {
        apply_line_settings(fd_, divisor, line_control);
    }

    // A pty has no modem lines (ENOTTY); that is no error.
    void set_modem_lines(bool dtr, bool rts) override {
        int raise = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
        int drop = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
        if (raise != 0) (void)::ioctl(fd_, TIOCMBIS, &raise);
        if (drop != 0) (void)::ioctl(fd_, TIOCMBIC, &drop);
    }

    void set_break(bool on) override { (void)::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK); }

private:
    bool counts_known_ = false;
    serial_icounter_struct base_{};  // the counts when they started again
    std::thread watch_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> watch_done_{false};
};

}  // namespace

// Results are not checked: a pty forces 8 bits without parity and glibc may
// then answer EINVAL although the rest was applied. The driver's termios is
// the truth, and whoever cares reads it back.
void apply_line_settings(int fd, uint16_t divisor, uint8_t line_control) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) return;
    apply_line_control(settings, line_control);
    bool custom_speed = false;
    if (divisor != 0) {
        custom_speed = true;
        for (const DivisorSpeed& row : divisor_speeds) {
            if (row.divisor != divisor) continue;
            ::cfsetispeed(&settings, row.speed);
            ::cfsetospeed(&settings, row.speed);
            custom_speed = false;
        }
    }
    (void)::tcsetattr(fd, TCSANOW, &settings);
    if (custom_speed) {
        const unsigned baud = (115200u + divisor / 2u) / divisor;
        (void)set_custom_speed(fd, baud);
    }
}

std::unique_ptr<Endpoint> open_device(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Serial devices belong to the dialout group on most systems.
        error = errno == EACCES ? "permission denied: is the user in the dialout group?" : error_text(errno);
        return nullptr;
    }
    // Advisory, as other serial programs lock; a file system without flock
    // leaves the device unlocked rather than unusable.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        error = "in use by another program";
        return nullptr;
    }
    if (!make_raw(fd, error)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<DeviceEndpoint>(fd, path);
}

}  // namespace palven::linux_serial
