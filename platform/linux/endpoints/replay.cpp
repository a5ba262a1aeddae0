// replay:LOG: a capture log played back as a host, at the times of the
// timing file beside it.
#include <sys/stat.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <fcntl.h>

#include "platform/linux/clock.h"
#include "platform/linux/endpoints/kinds.h"
#include "platform/timing_reader.h"

namespace palven::linux_serial {

namespace {

// Plays a log held in memory through a timer descriptor, so that waiting for its next bytes is
// waiting for a descriptor to become readable. open_replay loads the log and its timing and hands
// both to a ReplayEndpoint, whose constructor arms the timer. From then on read_some copies out
// what is due and arms the timer again, until the log is played out. The position is kept in
// atomics: read_some moves it on and status() turns it into a time.
std::atomic<double> replay_speed{1.0};

// A regular file, read whole; false with the reason.
bool read_regular_file(const std::string& path, std::string& bytes, std::string& error) {
    // O_NONBLOCK keeps the open of a FIFO without a writer from blocking before fstat can refuse
    // it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = error_text(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        ::close(fd);
        return false;
    }
    // A read error further on leaves the part read so far in `bytes`, so it counts only when the
    // result is true.
    bytes.clear();
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = error_text(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

std::string seconds_text(uint64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(us) / 1e6);
    return text;
}

// The descriptor is a timer: readable when the next stretch of the log is
// due. What is typed goes nowhere.
class ReplayEndpoint : public DescriptorEndpoint {
public:
    ReplayEndpoint(int timer_fd, std::string name, std::string log, ReplayTiming timing, double speed)
        : DescriptorEndpoint(timer_fd, std::move(name)), log_(std::move(log)), timing_(std::move(timing)),
          speed_(speed), start_ns_(monotonic_ns()) {
        arm(1);  // the first look comes at once
    }

    ssize_t read_some(uint8_t* buffer, size_t length) override {
        uint64_t expirations = 0;
        // Reading the count makes the timer unreadable again until it next fires. A call before
        // that fails without blocking, which does no harm: the clock decides what is due.
        [[maybe_unused]] const ssize_t r = ::read(fd_, &expirations, sizeof expirations);
        const uint64_t now_us = elapsed_us();
        size_t next = next_.load(std::memory_order_relaxed);
        uint64_t played = played_.load(std::memory_order_relaxed);
        // Passes stretches with no bytes left to give. An end below `played` would make the
        // unsigned `end - played` wrap in the copy loop.
        while (next < timing_.stretches.size() && due_us(timing_.stretches[next]) <= now_us &&
               played >= timing_.stretches[next].end) {
            ++next;
        }
        size_t given = 0;
        while (given < length && next < timing_.stretches.size() && due_us(timing_.stretches[next]) <= now_us) {
            const uint64_t end = timing_.stretches[next].end;
            // A stretch larger than the buffer is split: with end 100, played 40 and room for 50,
            // this copies 50, and `next` stays until a later call takes the last 10.
            const size_t n = static_cast<size_t>(std::min<uint64_t>(end - played, length - given));
            std::memcpy(buffer + given, log_.data() + played, n);
            given += n;
            played += n;
            if (played == end) ++next;
        }
        next_.store(next, std::memory_order_relaxed);
        played_.store(played, std::memory_order_relaxed);
        if (given > 0) {
            // More may be due at once: the reader comes back for it.
            arm(1);
            return static_cast<ssize_t>(given);
        }
        if (next < timing_.stretches.size()) {
            // The cap also keeps the product in range: a stretch that is never due has UINT64_MAX
            // here, which would overflow when multiplied into nanoseconds.
            const uint64_t due = due_us(timing_.stretches[next]);
            // A far time is looked at again within the hour.
            arm(due > now_us ? std::min<uint64_t>(due - now_us, 3600000000ULL) * 1000 : 1);
        }
        // Played out: the line stays open and quiet.
        errno = EAGAIN;
        // DescriptorEndpoint takes a read of 0 for a hang-up, so silence is reported as a
        // transient error instead.
        return -1;
    }

    // Claims the whole length, so that no caller is left with a remainder to send again.
    ssize_t write_some(const uint8_t*, size_t length) override { return static_cast<ssize_t>(length); }

    std::string status() const override {
        const uint64_t duration = timing_.duration_us;
        const size_t next = next_.load(std::memory_order_relaxed);
        uint64_t at = duration;
        if (next < timing_.stretches.size()) {
            // Log time, not wall time: 3 s after the start at speed 2 gives 6 s, held at 5 s if
            // the next stretch is due there. The limit of 1e18 keeps the cast to an integer
            // defined.
            const double played_us = std::min(static_cast<double>(elapsed_us()) * speed_, 1e18);
            at = std::min(static_cast<uint64_t>(played_us), timing_.stretches[next].at_us);
        }
        std::string text = seconds_text(std::min(at, duration)) + " of " + seconds_text(duration);
        if (!timing_.problem.empty()) text += "; " + timing_.problem;
        return text;
    }

private:
    uint64_t elapsed_us() const { return (monotonic_ns() - start_ns_) / 1000; }
    uint64_t due_us(const TimedStretch& s) const {
        // Speed 0 or less makes every stretch due at once; otherwise a stretch at 6 s is due after
        // 3 s at speed 2.
        if (speed_ <= 0) return 0;
        const double due = static_cast<double>(s.at_us) / speed_;
        return due < 1e18 ? static_cast<uint64_t>(due) : UINT64_MAX;  // a speed near 0: never
    }
    // One shot, replacing any earlier setting. Zero would disarm the timer, so callers pass at
    // least 1.
    void arm(uint64_t in_ns) {
        itimerspec spec{};
        spec.it_value.tv_sec = static_cast<time_t>(in_ns / 1000000000ULL);
        spec.it_value.tv_nsec = static_cast<long>(in_ns % 1000000000ULL);
        ::timerfd_settime(fd_, 0, &spec, nullptr);
    }

    const std::string log_;
    const ReplayTiming timing_;
    const double speed_;
    const uint64_t start_ns_;
    std::atomic<size_t> next_{0};      // the first stretch not wholly played
    std::atomic<uint64_t> played_{0};  // bytes of the log handed out
};

}  // namespace

// Read once by open_replay: a replay already open keeps its speed.
void set_replay_speed(double speed) { replay_speed.store(speed); }

std::string timing_path_for(const std::string& log_path) {
    const size_t slash = log_path.rfind('/');
    const size_t dot = log_path.rfind('.');
    // A dot in a folder's name is no extension: "a.d/b" gives "a.d/b.TIM", while "a/b.log" gives
    // "a/b.tim".
    const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    std::string base = has_extension ? log_path.substr(0, dot) : log_path;
    const bool lower = has_extension && log_path.substr(dot) == ".log";
    return base + (lower ? ".tim" : ".TIM");
}

std::optional<HostCharset> recorded_charset_of(const std::string& wiring) {
    if (!wiring.starts_with("replay:")) return std::nullopt;
    // The record follows the first open, near the file's start.
    const int fd = ::open(timing_path_for(wiring.substr(7)).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // One read of at most 4096 bytes; a record beyond that is not found.
    std::string head(4096, '\0');
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        do {
            n = ::read(fd, head.data(), head.size());
        } while (n < 0 && errno == EINTR);
    }
    ::close(fd);
    if (n <= 0) return std::nullopt;
    head.resize(static_cast<size_t>(n));
    const std::string name = recorded_charset(head);
    if (name == "utf-8") return HostCharset::utf8;
    if (name == "cp437") return HostCharset::cp437;
    return std::nullopt;
}

std::unique_ptr<Endpoint> open_replay(const std::string& wiring, const std::string& path, std::string& error) {
    std::string log;
    if (!read_regular_file(path, log, error)) return nullptr;
    std::string timing_text;
    std::string timing_error;
    ReplayTiming timing;
    // A timing file that cannot be read does not fail the open; its error text is dropped.
    if (read_regular_file(timing_path_for(path), timing_text, timing_error)) {
        timing = read_timing(timing_text, log.size());
    } else {
        // No timing: the log as fast as the emulator takes it.
        timing.stretches.push_back({0, log.size()});
        timing.timed = log.size();
        timing.problem = "no timing file: played at once";
    }
    // With no stretches an empty log counts as played out from the start.
    if (log.empty()) timing.stretches.clear();
    const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) {
        error = error_text(errno);
        return nullptr;
    }
    return std::make_unique<ReplayEndpoint>(fd, wiring, std::move(log), std::move(timing), replay_speed.load());
}

}  // namespace palven::linux_serial
