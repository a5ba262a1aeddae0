// Key latency of the real program: from a key's bytes arriving on the user's
// terminal to its sequence leaving on the serial line.
//
//   bench_key_latency PATH-TO-PALVEN [KEYS]
//
// The program runs on a pseudo-terminal of 80x25 that this benchmark plays
// (it answers DA1, drains the screen output); COM1 is the slave of a second
// pseudo-terminal whose master is the host. Each key is written to the
// terminal's master and timed until its bytes arrive on the host's master,
// one key at a time and 3 ms after the one before, first with an idle host and
// then while the host floods the line with text.
//
// The floor is measured the same way with a trivial forwarder in the
// program's place (this benchmark run as `bench_key_latency --forward`): it
// copies the terminal's bytes to the line unchanged and the line's to the
// terminal, so the difference is what the program adds.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace std::string_view_literals;

constexpr int default_key_count = 4000;
constexpr int key_gap_ms = 3;
constexpr int64_t key_deadline_us = 2'000'000;
constexpr int64_t start_deadline_us = 15'000'000;
constexpr size_t flood_warmup_bytes = 256 * 1024;
constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;

// What the user's terminal sends and what the program sends to the host for
// it with its start-up settings (VT220, DELETE, numeric keypad, introducer "[").
struct TypedKey {
    std::string_view typed;
    std::string_view sent;
};

constexpr TypedKey typed_keys[] = {
    {"a"sv, "a"sv},                    // letter
    {"Z"sv, "Z"sv},                    // capital
    {"5"sv, "5"sv},                    // digit
    {"\r"sv, "\r"sv},                  // Enter
    {"\x7f"sv, "\x7f"sv},              // Backspace as DEL
    {"\x01"sv, "\x01"sv},              // Ctrl-A
    {"\x1b[A"sv, "\x1b[A"sv},          // Up
    {"\x1b[D"sv, "\x1b[D"sv},          // Left
    {"\x1bOP"sv, "\x1bOP"sv},          // F1: PF1
    {"\x1b[17~"sv, "\x1b[17~"sv},      // F6
    {"\x1b[6~"sv, "\x1b[6~"sv},        // PgDn: Next Screen
    {"\x1b[1;2P"sv, "\x1b[23~"sv},     // Shift-F1: F11
};

int64_t now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd pfd{fd, POLLOUT, 0};
            poll(&pfd, 1, 100);
        } else {
            return false;
        }
    }
    return true;
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The user's terminal: reads everything the program draws and answers the
// primary device attributes query, as a terminal without the kitty protocol.
class FakeTerminal {
public:
    explicit FakeTerminal(int master) : master_(master) {
        thread_ = std::thread([this] { run(); });
    }
    ~FakeTerminal() {
        stop_ = true;
        thread_.join();
    }
    size_t bytes_drawn() const { return drawn_.load(); }

private:
    void run() {
        std::string tail;
        char buffer[65536];
        while (!stop_) {
            pollfd pfd{master_, POLLIN, 0};
            if (poll(&pfd, 1, 50) <= 0) continue;
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                return;  // the program closed its terminal
            }
            drawn_ += static_cast<size_t>(n);
            tail.append(buffer, static_cast<size_t>(n));
            // DA1 (CSI c or CSI 0 c): a VT220 with colour.
            for (std::string_view query : {"\x1b[c"sv, "\x1b[0c"sv}) {
                for (size_t at; (at = tail.find(query)) != std::string::npos;) {
                    write_all(master_, "\x1b[?62;22c"sv);
                    tail.erase(0, at + query.size());
                }
            }
            if (tail.size() > 8) tail.erase(0, tail.size() - 8);
        }
    }

    int master_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> drawn_{0};
    std::thread thread_;
};

// The host flooding the line with text, ignoring XOFF as a runaway host does:
// the program's receive side must hold it back on its own.
class Flooder {
public:
    explicit Flooder(int master) : master_(master) {
        for (int line = 0; text_.size() < 4096; ++line)
            text_ += "flood line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog\r\n";
        thread_ = std::thread([this] { run(); });
    }
    ~Flooder() {
        stop_ = true;
        thread_.join();
    }
    size_t bytes_sent() const { return sent_.load(); }

private:
    void run() {
        size_t at = 0;
        while (!stop_) {
            const ssize_t n = write(master_, text_.data() + at, text_.size() - at);
            if (n > 0) {
                sent_ += static_cast<size_t>(n);
                at = (at + static_cast<size_t>(n)) % text_.size();
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd pfd{master_, POLLOUT, 0};
                poll(&pfd, 1, 20);
            } else {
                return;
            }
        }
    }

    int master_;
    std::string text_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> sent_{0};
    std::thread thread_;
};

// The host's side of the line as the benchmark reads it: the program's bytes
// without the XON/XOFF it sends for its receive side.
class HostReader {
public:
    explicit HostReader(int master) : master_(master) {}

    // Reads until `count` key bytes have come or the deadline passes. Returns
    // the time the last of them arrived, or -1.
    int64_t collect(size_t count, int64_t deadline_us, std::string& got) {
        got.clear();
        while (got.size() < count) {
            if (!pending_.empty()) {
                const size_t take = std::min(count - got.size(), pending_.size());
                got.append(pending_, 0, take);
                pending_.erase(0, take);
                if (got.size() == count) return last_arrival_;
                continue;
            }
            const int64_t left = deadline_us - now_us();
            if (left <= 0) return -1;
            pollfd pfd{master_, POLLIN, 0};
            if (poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left / 1000 + 1, 1000))) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            last_arrival_ = now_us();
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                return -1;
            }
            for (ssize_t i = 0; i < n; ++i) {
                const auto byte = static_cast<uint8_t>(buffer[i]);
                if (byte != XON && byte != XOFF) pending_ += static_cast<char>(byte);
            }
        }
        return last_arrival_;
    }

    // Reads and drops whatever arrives until the line has been quiet for a while.
    void drain(int quiet_ms) {
        pending_.clear();
        for (;;) {
            pollfd pfd{master_, POLLIN, 0};
            if (poll(&pfd, 1, quiet_ms) <= 0) return;
            char buffer[4096];
            if (read(master_, buffer, sizeof buffer) <= 0 && errno != EAGAIN && errno != EINTR) return;
        }
    }

private:
    int master_;
    std::string pending_;
    int64_t last_arrival_ = 0;
};

struct Summary {
    int64_t median_us = 0;
    int64_t p99_us = 0;
};

Summary summarise(std::vector<int64_t> latencies) {
    std::sort(latencies.begin(), latencies.end());
    const size_t n = latencies.size();
    const size_t p99_index = (n * 99 + 99) / 100 - 1;  // nearest rank
    return {latencies[n / 2], latencies[std::min(p99_index, n - 1)]};
}

// Types `count` keys one after another; false (with a message) on a key that
// did not arrive or arrived as other bytes.
bool measure(int terminal, HostReader& host, int count, bool translated, std::vector<int64_t>& latencies) {
    latencies.clear();
    latencies.reserve(static_cast<size_t>(count));
    std::string got;
    for (int i = 0; i < count; ++i) {
        const TypedKey& key = typed_keys[static_cast<size_t>(i) % std::size(typed_keys)];
        const int64_t start = now_us();
        if (!write_all(terminal, key.typed)) {
            std::fprintf(stderr, "bench_key_latency: the terminal went away at key %d\n", i);
            return false;
        }
        const std::string_view sent = translated ? key.sent : key.typed;
        const int64_t arrived = host.collect(sent.size(), start + key_deadline_us, got);
        if (arrived < 0) {
            std::fprintf(stderr, "bench_key_latency: key %d did not arrive within %lld ms\n", i,
                         static_cast<long long>(key_deadline_us / 1000));
            return false;
        }
        if (got != sent) {
            std::fprintf(stderr, "bench_key_latency: key %d arrived as other bytes\n", i);
            return false;
        }
        latencies.push_back(arrived - start);
        // Keys come apart as a typist's do: a program that stays awake a
        // moment after each key would otherwise look faster than it is.
        pollfd none{};
        poll(&none, 0, key_gap_ms);
    }
    return true;
}

// Types a probe letter until the program passes it on: the program is up.
bool wait_until_running(int terminal, HostReader& host) {
    const int64_t deadline = now_us() + start_deadline_us;
    std::string got;
    while (now_us() < deadline) {
        write_all(terminal, "x"sv);
        if (host.collect(1, std::min(now_us() + 200'000, deadline), got) >= 0) {
            host.drain(300);
            return true;
        }
    }
    return false;
}

// The forwarder: the terminal (standard input and output) and the line
// (PALVEN_COM1) joined byte for byte, nothing looked at.
int forward() {
    const char* line_path = getenv("PALVEN_COM1");
    const int line = line_path ? open(line_path, O_RDWR | O_NOCTTY) : -1;
    if (line < 0) return 1;
    termios raw{};
    if (tcgetattr(0, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(0, TCSANOW, &raw);
    }
    char buffer[65536];
    for (;;) {
        pollfd fds[2] = {{0, POLLIN, 0}, {line, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) return 0;
            if (!write_all(i == 0 ? line : 1, std::string_view(buffer, static_cast<size_t>(n)))) return 1;
        }
    }
}

// Runs `program` on a terminal with COM1 on a line and types `count` keys at
// it, idle and while the host floods. translated: the program sends the
// keys' VT220 sequences; otherwise the bytes as typed.
bool run(const char* program, int count, bool translated, Summary& idle, Summary& flooding) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int terminal = -1, terminal_slave = -1;
    int host = -1, line_slave = -1;
    if (openpty(&terminal, &terminal_slave, nullptr, nullptr, &size) != 0 ||
        openpty(&host, &line_slave, nullptr, nullptr, nullptr) != 0) {
        std::perror("bench_key_latency: openpty");
        return false;
    }
    termios raw{};
    tcgetattr(line_slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(line_slave, TCSANOW, &raw);
    tcgetattr(host, &raw);
    cfmakeraw(&raw);
    tcsetattr(host, TCSANOW, &raw);
    const std::string line_path = ttyname(line_slave);

    char work_dir[] = "/tmp/palven-bench-XXXXXX";
    if (!mkdtemp(work_dir)) {
        std::perror("bench_key_latency: mkdtemp");
        return false;
    }

    const pid_t child = fork();
    if (child < 0) {
        std::perror("bench_key_latency: fork");
        return false;
    }
    if (child == 0) {
        setsid();
        ioctl(terminal_slave, TIOCSCTTY, 0);
        dup2(terminal_slave, 0);
        dup2(terminal_slave, 1);
        dup2(terminal_slave, 2);
        close(terminal_slave);
        close(terminal);
        close(host);
        close(line_slave);
        // A fresh directory: no PALVEN.SET, so the start-up settings apply.
        if (chdir(work_dir) != 0) _exit(127);
        setenv("PALVEN_COM1", line_path.c_str(), 1);
        setenv("PALVEN_COM2", "/nonexistent", 1);
        setenv("TERM", "xterm-256color", 1);
        unsetenv("COLORTERM");
        if (translated) {
            execl(program, program, static_cast<char*>(nullptr));
        } else {
            execl(program, program, "--forward", static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    close(terminal_slave);
    set_nonblocking(terminal);
    set_nonblocking(host);

    bool ok = false;
    {
        FakeTerminal screen(terminal);
        HostReader line(host);
        ok = wait_until_running(terminal, line);
        if (!ok) std::fprintf(stderr, "bench_key_latency: %s did not pass a key on within %lld s\n", program,
                              static_cast<long long>(start_deadline_us / 1'000'000));
        std::vector<int64_t> latencies;
        if (ok && (ok = measure(terminal, line, count, translated, latencies))) idle = summarise(latencies);
        if (ok) {
            Flooder flood(host);
            while (flood.bytes_sent() < flood_warmup_bytes) {
                pollfd none{-1, 0, 0};
                poll(&none, 0, 5);
            }
            ok = measure(terminal, line, count, translated, latencies);
            if (ok) flooding = summarise(latencies);
        }
        kill(child, SIGTERM);
        const int64_t deadline = now_us() + 3'000'000;
        while (waitpid(child, nullptr, WNOHANG) == 0) {
            if (now_us() > deadline) {
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
                break;
            }
            pollfd none{-1, 0, 0};
            poll(&none, 0, 10);
        }
    }
    close(terminal);
    close(host);
    close(line_slave);
    rmdir(work_dir);
    return ok;
}

void print(const char* what, const Summary& idle, const Summary& flooding) {
    std::printf("%-10s median %5lld us, p99 %5lld us idle; median %5lld us, p99 %5lld us while the host floods\n",
                what, static_cast<long long>(idle.median_us), static_cast<long long>(idle.p99_us),
                static_cast<long long>(flooding.median_us), static_cast<long long>(flooding.p99_us));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--forward") == 0) return forward();
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_key_latency PATH-TO-PALVEN [KEYS]\n");
        return 2;
    }
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : default_key_count;
    signal(SIGPIPE, SIG_IGN);
    // The program runs in a directory of its own; a relative path must not change meaning.
    char* program = realpath(argv[1], nullptr);
    char* self = realpath("/proc/self/exe", nullptr);
    if (!program || !self) {
        std::fprintf(stderr, "bench_key_latency: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    Summary idle{}, flooding{}, floor_idle{}, floor_flooding{};
    const bool ok = run(program, count, true, idle, flooding) && run(self, count, false, floor_idle, floor_flooding);
    free(program);
    free(self);
    if (!ok) return 1;
    print("palven", idle, flooding);
    print("floor", floor_idle, floor_flooding);
    std::printf("%-10s median %5lld us idle, %5lld us while the host floods\n", "added",
                static_cast<long long>(idle.median_us - floor_idle.median_us),
                static_cast<long long>(flooding.median_us - floor_flooding.median_us));
    return 0;
}
