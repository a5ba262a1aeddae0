// A serial device or a pty slave, through termios.
#include <array>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include "platform/linux/endpoints/kinds.h"
#include "platform/linux/endpoints/termios2.h"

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

class DeviceEndpoint final : public DescriptorEndpoint {
public:
    using DescriptorEndpoint::DescriptorEndpoint;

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
