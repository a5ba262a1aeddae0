#include "platform/linux/endpoint.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/linux/telnet.h"
#include "platform/linux/termios2.h"

extern char** environ;

namespace palven::linux_serial {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds connect_timeout{5};
// How long a program gets to end after its terminal hung up before it is killed.
constexpr std::chrono::milliseconds hangup_grace{500};
// How long a program that closed its terminal gets to end before it is
// reported as still running.
constexpr std::chrono::milliseconds exit_grace{200};
constexpr unsigned short program_rows = 24;
constexpr unsigned short program_columns = 80;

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

std::string error_text(int error_number) { return std::strerror(error_number); }

void close_keeping_errno(int fd) {
    const int saved = errno;
    if (fd >= 0) ::close(fd);
    errno = saved;
}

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

bool is_transient(int error_number) {
    return error_number == EAGAIN || error_number == EWOULDBLOCK || error_number == EINTR;
}

// What every endpoint shares: one descriptor, a name and the first reason it
// was seen to go away.
class DescriptorEndpoint : public Endpoint {
public:
    DescriptorEndpoint(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    ~DescriptorEndpoint() override {
        if (fd_ >= 0) ::close(fd_);
    }
    DescriptorEndpoint(const DescriptorEndpoint&) = delete;
    DescriptorEndpoint& operator=(const DescriptorEndpoint&) = delete;

    int fd() const override { return fd_; }
    const std::string& name() const override { return name_; }
    void apply_line(uint16_t, uint8_t) override {}
    void set_modem_lines(bool, bool) override {}
    void set_break(bool) override {}

    ssize_t read_some(uint8_t* buffer, size_t length) override {
        const ssize_t got = ::read(fd_, buffer, length);
        if (got == 0) note_gone(closed_text());
        if (got < 0 && !is_transient(errno)) note_gone(error_text(errno));
        return got;
    }

    ssize_t write_some(const uint8_t* data, size_t length) override {
        const ssize_t put = ::write(fd_, data, length);
        if (put < 0 && !is_transient(errno)) note_gone(error_text(errno));
        return put;
    }

    std::string gone_reason() const override {
        std::lock_guard<std::mutex> hold(gone_lock_);
        return gone_;
    }

protected:
    virtual std::string closed_text() const { return "the device hung up"; }

    // Keeps errno: callers report through it right after.
    void note_gone(const std::string& reason) const {
        const int saved = errno;
        {
            std::lock_guard<std::mutex> hold(gone_lock_);
            if (gone_.empty()) gone_ = reason;
        }
        errno = saved;
    }

    int fd_;

private:
    std::string name_;
    mutable std::mutex gone_lock_;
    mutable std::string gone_;
};

// A serial device or a pty slave, through termios.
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

// What a TCP endpoint shares with the thread that connects it.
struct TcpConnection {
    enum State : int { connecting, connected, failed };
    std::mutex lock;  // held while the descriptor changes and when the endpoint goes
    int fd = -1;      // the endpoint's descriptor: a pipe's reading end until connected
    int wake = -1;    // the pipe's writing end; closing it wakes whoever polls fd
    int ready_wake = -1;  // an eventfd to signal once connected or failed
    bool abandoned = false;
    std::atomic<int> state{connecting};
    int failure = 0;           // errno of a failed connection
    std::string failure_text;  // and what the user is told
};

// Connects in a thread of its own, so that the program runs on meanwhile;
// until the connection stands, reads and writes are "not now" and the
// descriptor never polls ready. Once connected, the socket takes the
// descriptor's number, so a poll keeps working on it.
class TcpEndpoint : public DescriptorEndpoint {
public:
    TcpEndpoint(std::shared_ptr<TcpConnection> connection, std::string name)
        : DescriptorEndpoint(connection->fd, std::move(name)), connection_(std::move(connection)) {}

    ~TcpEndpoint() override {
        // The connecting thread may still look the host up: it finds the
        // endpoint gone and leaves the descriptor, which closes now, alone.
        std::lock_guard<std::mutex> hold(connection_->lock);
        connection_->abandoned = true;
    }

    // A poll that began on the placeholder does not see the socket that
    // took its number: it is woken through the eventfd instead.
    void wake_when_ready(int event_fd) override {
        std::lock_guard<std::mutex> hold(connection_->lock);
        if (connection_->state.load(std::memory_order_acquire) == TcpConnection::connecting) {
            connection_->ready_wake = event_fd;
        } else {
            signal_eventfd(event_fd);
        }
    }

    ssize_t read_some(uint8_t* buffer, size_t length) override {
        if (!ready()) return -1;
        const ssize_t got = ::recv(fd_, buffer, length, 0);
        if (got == 0) note_gone(closed_text());
        if (got < 0 && !is_transient(errno)) note_gone(error_text(errno));
        return got;
    }

    // MSG_NOSIGNAL: a peer that closed gives EPIPE, not a SIGPIPE that ends the program.
    ssize_t write_some(const uint8_t* data, size_t length) override {
        if (!ready()) return -1;
        const ssize_t put = ::send(fd_, data, length, MSG_NOSIGNAL);
        if (put < 0 && !is_transient(errno)) note_gone(error_text(errno));
        return put;
    }

protected:
    std::string closed_text() const override { return "connection closed by the peer"; }

private:
    // True once connected; else false with errno EAGAIN (still connecting)
    // or the reason the connection failed.
    bool ready() const {
        switch (connection_->state.load(std::memory_order_acquire)) {
        case TcpConnection::connected:
            return true;
        case TcpConnection::failed:
            note_gone(connection_->failure_text);
            errno = connection_->failure;
            return false;
        default:
            errno = EAGAIN;
            return false;
        }
    }

    std::shared_ptr<TcpConnection> connection_;
};

// A terminal server's serial port over Telnet with the COM-PORT option. Its
// own bytes (negotiation, line settings) and the escaped data share one queue
// to the socket, kept in order under one lock; the reader thread's answers
// join the queue too.
class TelnetEndpoint final : public TcpEndpoint {
public:
    TelnetEndpoint(std::shared_ptr<TcpConnection> connection, std::string name)
        : TcpEndpoint(std::move(connection), std::move(name)) {
        std::lock_guard<std::mutex> hold(lock_);
        client_.start(wire_);
        flush_wire();
    }

    ssize_t read_some(uint8_t* buffer, size_t length) override {
        const ssize_t got = TcpEndpoint::read_some(buffer, length);
        if (got <= 0) return got;
        std::lock_guard<std::mutex> hold(lock_);
        const size_t data = client_.receive(buffer, static_cast<size_t>(got), wire_);
        flush_wire();
        if (data == 0) {
            // Only commands: nothing for the program this time.
            errno = EAGAIN;
            return -1;
        }
        return static_cast<ssize_t>(data);
    }

    // Data is taken once the queue before it is empty, a chunk at a time;
    // what the socket does not take at once waits in the queue (see
    // wants_write), so that a server that stops reading holds the rest back.
    ssize_t write_some(const uint8_t* data, size_t length) override {
        std::lock_guard<std::mutex> hold(lock_);
        if (!flush_wire()) return -1;
        if (!wire_.empty()) {
            errno = EAGAIN;
            return -1;
        }
        length = std::min(length, write_chunk);
        client_.send_data(data, length, wire_);
        if (!flush_wire()) return -1;
        return static_cast<ssize_t>(length);
    }

    bool wants_write() const override {
        std::lock_guard<std::mutex> hold(lock_);
        return !wire_.empty();
    }

    void apply_line(uint16_t divisor, uint8_t line_control) override {
        std::lock_guard<std::mutex> hold(lock_);
        client_.set_line(com_port_line(divisor, line_control), wire_);
        flush_wire();
    }

    void set_modem_lines(bool dtr, bool rts) override {
        std::lock_guard<std::mutex> hold(lock_);
        client_.set_modem_lines(dtr, rts, wire_);
        flush_wire();
    }

    void set_break(bool on) override {
        std::lock_guard<std::mutex> hold(lock_);
        client_.set_break(on, wire_);
        flush_wire();
    }

private:
    // Sends what the socket takes of the queue; false with errno for a
    // connection that failed.
    bool flush_wire() {
        size_t done = 0;
        bool alive = true;
        while (done < wire_.size()) {
            const ssize_t put = TcpEndpoint::write_some(reinterpret_cast<const uint8_t*>(wire_.data()) + done,
                                                        wire_.size() - done);
            if (put > 0) {
                done += static_cast<size_t>(put);
                continue;
            }
            if (put < 0 && errno == EINTR) continue;
            if (put < 0 && !is_transient(errno)) alive = false;
            break;
        }
        wire_.erase(0, done);
        if (!alive) {
            const int saved = errno;
            wire_.clear();
            errno = saved;
        }
        return alive;
    }

    static constexpr size_t write_chunk = 16384;

    mutable std::mutex lock_;
    TelnetClient client_;
    std::string wire_;
};

// A program on the slave side of a new pty; the master is the port.
class ProgramEndpoint final : public DescriptorEndpoint {
public:
    ProgramEndpoint(int master, std::string name, pid_t child)
        : DescriptorEndpoint(master, std::move(name)), child_(child) {}

    ~ProgramEndpoint() override {
        // Closing the master hangs up the program's terminal, which sends it SIGHUP.
        ::close(fd_);
        fd_ = -1;
        std::lock_guard<std::mutex> hold(child_lock_);
        if (reap(WNOHANG)) return;
        ::kill(-child_, SIGHUP);
        ::kill(child_, SIGHUP);
        const auto give_up = Clock::now() + hangup_grace;
        while (Clock::now() < give_up) {
            if (reap(WNOHANG)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::kill(-child_, SIGKILL);
        ::kill(child_, SIGKILL);
        reap(0);
    }

    // Speed and framing are stored in the slave's termios, where the program
    // (and `stty`) can read them; a pty forces 8 bits without parity.
    void apply_line(uint16_t divisor, uint8_t line_control) override {
        apply_line_settings(fd_, divisor, line_control);
    }

    // The master reads EIO once no process has the slave open any more.
    ssize_t read_some(uint8_t* buffer, size_t length) override {
        const ssize_t got = ::read(fd_, buffer, length);
        if (got < 0 && errno == EIO) {
            note_gone(closed_text());
            return 0;
        }
        if (got < 0 && !is_transient(errno)) note_gone(error_text(errno));
        return got;
    }

    std::string gone_reason() const override {
        std::string reason = DescriptorEndpoint::gone_reason();
        if (reason.empty()) return reason;
        // The terminal closes as the program exits, a moment before it can be reaped.
        std::lock_guard<std::mutex> hold(child_lock_);
        const auto give_up = Clock::now() + exit_grace;
        while (!reap(WNOHANG) && Clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ended_ ? ended_text_ : reason;
    }

protected:
    std::string closed_text() const override { return "the program closed its terminal"; }

private:
    // True once the child is reaped (or was reaped by someone else).
    bool reap(int options) const {
        if (ended_) return true;
        int status = 0;
        pid_t got;
        do {
            got = ::waitpid(child_, &status, options);
        } while (got < 0 && errno == EINTR);
        if (got == 0) return false;
        ended_ = true;
        if (got < 0) {
            ended_text_ = "the program ended";
        } else if (WIFEXITED(status)) {
            ended_text_ = "the program ended with exit status " + std::to_string(WEXITSTATUS(status));
        } else if (WIFSIGNALED(status)) {
            ended_text_ = std::string("the program was ended by signal ") + ::strsignal(WTERMSIG(status));
        } else {
            ended_text_ = "the program ended";
        }
        return true;
    }

    pid_t child_;
    mutable std::mutex child_lock_;
    mutable bool ended_ = false;
    mutable std::string ended_text_;
};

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

// HOST:PORT, HOST may be "[v6 literal]". False when either part is missing.
bool split_host_port(std::string_view address, std::string& host, std::string& port) {
    if (!address.empty() && address.front() == '[') {
        const size_t close = address.find(']');
        if (close == std::string_view::npos || close + 1 >= address.size() || address[close + 1] != ':')
            return false;
        host = address.substr(1, close - 1);
        port = address.substr(close + 2);
    } else {
        const size_t colon = address.rfind(':');
        if (colon == std::string_view::npos) return false;
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
    }
    return !host.empty() && !port.empty();
}

// Connects one address before the deadline; the connected socket or -1 with errno.
int connect_before(const addrinfo& address, Clock::time_point deadline) {
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            address.ai_protocol);
    if (fd < 0) return -1;
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return fd;
    if (errno != EINPROGRESS && errno != EINTR) {
        close_keeping_errno(fd);
        return -1;
    }
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            ::close(fd);
            errno = ETIMEDOUT;
            return -1;
        }
        pollfd waiting{fd, POLLOUT, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            close_keeping_errno(fd);
            return -1;
        }
        if (ready == 0) continue;
        int failure = 0;
        socklen_t size = sizeof failure;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) failure = errno;
        if (failure == 0) return fd;
        ::close(fd);
        errno = failure;
        return -1;
    }
}

// The connecting thread: looks the host up, connects to its addresses in
// turn before the deadline, and hands the socket (or the failure) over.
void connect_in_background(const std::shared_ptr<TcpConnection>& connection, const std::string& host,
                           const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int socket_fd = -1;
    int failure = EHOSTUNREACH;
    std::string failure_text;
    const int lookup = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (lookup != 0) {
        if (lookup == EAI_SYSTEM) failure = errno;
        failure_text = lookup == EAI_SYSTEM ? error_text(errno) : ::gai_strerror(lookup);
    } else {
        const auto deadline = Clock::now() + connect_timeout;
        for (const addrinfo* each = found; each != nullptr && socket_fd < 0; each = each->ai_next) {
            socket_fd = connect_before(*each, deadline);
            if (socket_fd < 0) failure = errno;
        }
        ::freeaddrinfo(found);
    }
    if (socket_fd >= 0) {
        // Keystrokes go out one by one, as they would on a wire.
        const int on = 1;
        (void)::setsockopt(socket_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    std::lock_guard<std::mutex> hold(connection->lock);
    if (!connection->abandoned && socket_fd >= 0 && ::dup3(socket_fd, connection->fd, O_CLOEXEC) < 0) {
        failure = errno;
        close_keeping_errno(socket_fd);
        socket_fd = -1;
    }
    if (socket_fd >= 0) ::close(socket_fd);
    if (!connection->abandoned) {
        if (socket_fd < 0) {
            connection->failure = failure;
            connection->failure_text = failure_text.empty() ? error_text(failure) : failure_text;
        }
        connection->state.store(socket_fd >= 0 ? TcpConnection::connected : TcpConnection::failed,
                                std::memory_order_release);
        if (connection->ready_wake >= 0) signal_eventfd(connection->ready_wake);
    }
    ::close(connection->wake);
}

std::unique_ptr<Endpoint> open_tcp(const std::string& wiring, std::string_view address, bool telnet,
                                   std::string& error) {
    std::string host;
    std::string port;
    if (!split_host_port(address, host, port)) {
        error = telnet ? "not a terminal server address (rfc2217:HOST:PORT)" : "not a TCP address (tcp:HOST:PORT)";
        return nullptr;
    }
    int placeholder[2];
    if (::pipe2(placeholder, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = error_text(errno);
        return nullptr;
    }
    auto connection = std::make_shared<TcpConnection>();
    connection->fd = placeholder[0];
    connection->wake = placeholder[1];
    try {
        std::thread(connect_in_background, connection, host, port).detach();
    } catch (const std::system_error& e) {
        ::close(placeholder[0]);
        ::close(placeholder[1]);
        error = error_text(e.code().value());
        return nullptr;
    }
    if (telnet) return std::make_unique<TelnetEndpoint>(connection, wiring);
    return std::make_unique<TcpEndpoint>(connection, wiring);
}

// The locale categories other than LC_CTYPE.
constexpr const char* other_locale_categories[] = {
    "LC_COLLATE", "LC_MESSAGES", "LC_MONETARY", "LC_NUMERIC",     "LC_TIME",          "LC_PAPER",
    "LC_NAME",    "LC_ADDRESS",  "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION",
};

// The user's environment with palven's terminal (TERM, TERMINFO_DIRS) and
// without the window size of the user's terminal, which is not the
// program's. For a code page 437 host LC_CTYPE is C, so that programs send
// ASCII (and DEC graphics for lines); LC_ALL would override it, so its value
// goes to every other category instead.
std::vector<std::string> program_environment(HostCharset charset, const ProgramTerminal& terminal) {
    const bool ascii = charset == HostCharset::cp437;
    std::string all;
    for (char** each = environ; each != nullptr && *each != nullptr; ++each) {
        const std::string_view entry(*each);
        if (ascii && entry.starts_with("LC_ALL=")) all = entry.substr(7);
    }
    std::vector<std::string> variables;
    for (char** each = environ; each != nullptr && *each != nullptr; ++each) {
        const std::string_view entry(*each);
        if (entry.starts_with("TERM=") || entry.starts_with("TERMINFO_DIRS=") ||
            entry.starts_with("COLUMNS=") || entry.starts_with("LINES="))
            continue;
        // With LC_ALL set the other LC_ variables never counted.
        if (ascii && (entry.starts_with("LC_ALL=") || entry.starts_with("LC_CTYPE=") ||
                      (!all.empty() && entry.starts_with("LC_"))))
            continue;
        variables.emplace_back(entry);
    }
    for (std::string& variable : terminal_variables(terminal, terminfo_folder(), ::getenv("TERMINFO_DIRS")))
        variables.push_back(std::move(variable));
    if (ascii) {
        if (!all.empty())
            for (const char* category : other_locale_categories) variables.push_back(std::string(category) + "=" + all);
        variables.emplace_back("LC_CTYPE=C");
    }
    return variables;
}

// Between fork and exec: only async-signal-safe calls. Reports a failure
// through `report` and never returns.
[[noreturn]] void start_program(int slave, int report, char* const argv[], char* const envp[]) {
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals would stay ignored across exec.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (const int signal_number : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD, SIGTSTP,
                                    SIGTTIN, SIGTTOU, SIGWINCH, SIGALRM, SIGUSR1, SIGUSR2})
        ::sigaction(signal_number, &standard, nullptr);

    int failure = 0;
    if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) < 0) failure = errno;
    // A copy above 2 first, in case the slave itself landed on 0, 1 or 2.
    const int terminal = failure == 0 ? ::fcntl(slave, F_DUPFD, 3) : -1;
    if (failure == 0 && terminal < 0) failure = errno;
    if (failure == 0) {
        for (int standard_fd = 0; standard_fd <= 2; ++standard_fd)
            if (::dup2(terminal, standard_fd) < 0) failure = errno;
        ::close(terminal);
    }
    if (failure == 0) {
        ::execve("/bin/sh", argv, envp);
        failure = errno;
    }
    (void)!::write(report, &failure, sizeof failure);
    ::_exit(127);
}

std::unique_ptr<Endpoint> open_program(const std::string& wiring, const std::string& command,
                                       HostCharset charset, const ProgramTerminal& terminal, std::string& error) {
    if (command.empty()) {
        error = "no command after exec:";
        return nullptr;
    }
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        error = error_text(errno);
        return nullptr;
    }
    std::array<char, 128> slave_name{};
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, slave_name.data(), slave_name.size()) != 0) {
        error = error_text(errno);
        ::close(master);
        return nullptr;
    }
    const int slave = ::open(slave_name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        error = error_text(errno);
        ::close(master);
        return nullptr;
    }
    // The slave keeps the kernel's standard line settings (echo, line
    // editing, CR-LF out): the program expects a terminal, and bytes cross
    // the master untouched.
    const winsize window{program_rows, program_columns, 0, 0};
    (void)::ioctl(master, TIOCSWINSZ, &window);

    // Everything exec needs is built before fork: the child may only make
    // async-signal-safe calls, and another thread may hold the allocator's lock.
    std::vector<std::string> environment = program_environment(charset, terminal);
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string shell = "/bin/sh";
    std::string dash_c = "-c";
    std::string command_text = command;
    std::array<char*, 4> argv{shell.data(), dash_c.data(), command_text.data(), nullptr};

    // Closed on exec: reading end-of-file from it means the program started.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = error_text(errno);
        ::close(slave);
        ::close(master);
        return nullptr;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        ::close(master);
        start_program(slave, report[1], argv.data(), envp.data());
    }
    const int fork_failure = errno;
    ::close(report[1]);
    ::close(slave);
    if (child < 0) {
        ::close(report[0]);
        ::close(master);
        error = error_text(fork_failure);
        return nullptr;
    }
    int start_failure = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &start_failure, sizeof start_failure);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof start_failure)) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        ::close(master);
        error = "cannot start /bin/sh: " + error_text(start_failure);
        return nullptr;
    }
    const int flags = ::fcntl(master, F_GETFL);
    (void)::fcntl(master, F_SETFL, flags | O_NONBLOCK);
    return std::make_unique<ProgramEndpoint>(master, wiring, child);
}

}  // namespace

std::unique_ptr<Endpoint> open_endpoint(const std::string& wiring, std::string& error, HostCharset charset,
                                        const ProgramTerminal& terminal) {
    error.clear();
    const std::string_view text(wiring);
    if (text.starts_with("tcp:")) return open_tcp(wiring, text.substr(4), false, error);
    if (text.starts_with("rfc2217:")) return open_tcp(wiring, text.substr(8), true, error);
    if (text.starts_with("exec:")) return open_program(wiring, wiring.substr(5), charset, terminal, error);
    return open_device(wiring, error);
}

HostCharset default_charset(const std::string& wiring) {
    if (!wiring.starts_with("exec:")) return HostCharset::cp437;
    // The locale the program will run in, as its C library will find it.
    const locale_t user = ::newlocale(LC_CTYPE_MASK, "", locale_t{});
    if (user == locale_t{}) return HostCharset::cp437;
    const bool utf8 = std::strcmp(::nl_langinfo_l(CODESET, user), "UTF-8") == 0;
    ::freelocale(user);
    return utf8 ? HostCharset::utf8 : HostCharset::cp437;
}

bool is_device_wiring(const std::string& wiring) {
    const std::string_view text(wiring);
    return !text.starts_with("tcp:") && !text.starts_with("rfc2217:") && !text.starts_with("exec:");
}

bool reopens_when_back(const std::string& wiring) {
    return is_device_wiring(wiring) && !wiring.starts_with("/dev/pts/");
}

std::string line_state_text(const std::string& wiring, LineState state, const std::string& reason,
                            uint16_t divisor, uint8_t line_control) {
    switch (state) {
    case LineState::waiting:
        return "waiting for " + wiring;
    case LineState::failed:
        return wiring + ": " + reason;
    case LineState::closed:
        return wiring + ": connection closed";
    case LineState::unopened:
        return wiring;
    case LineState::open:
        break;
    }
    if (!is_device_wiring(wiring) && !wiring.starts_with("rfc2217:")) return wiring;
    const ComPortLine line = com_port_line(divisor, line_control);
    static constexpr char parity_letters[] = "?NOEMS";
    std::string text = wiring;
    if (line.baud != 0) text += " " + std::to_string(line.baud);
    text += " " + std::to_string(line.data_size) + parity_letters[line.parity];
    text += line.stop_size == telnet::STOP_TWO ? "2" : line.stop_size == telnet::STOP_ONE_AND_A_HALF ? "1.5" : "1";
    return text;
}

std::string endpoint_failure_line(const std::string& port, const std::string& wiring,
                                  const std::string& reason) {
    return "palven: " + port + " (" + wiring + "): " + reason;
}

void signal_eventfd(int event_fd) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t r = ::write(event_fd, &one, sizeof one);
}

}  // namespace palven::linux_serial
