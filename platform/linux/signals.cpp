#include "platform/linux/signals.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <mutex>

#include <unistd.h>

#include "platform/linux/clock.h"
#include "platform/linux/console/console_frontend.h"

namespace palven::linux_signals {
namespace {

std::atomic<int> wake_descriptor{-1};
std::atomic<int> end_signal{0};
std::atomic<bool> stop_asked{false};
std::atomic<bool> continued{false};
std::atomic<int64_t> end_asked_at{0};
// A main flow that has not acted on a request to end for this long is stuck.
constexpr int64_t stuck_ms = 2000;

// Signals whose default action ends the process and that say nothing of the
// program's own state: the main flow ends it in order.
constexpr int ending_signals[] = {SIGTERM, SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2,   SIGALRM,
                                  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT};
// Faults of the process itself: nothing of it can be trusted any more.
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

void wake() {
    const int fd = wake_descriptor.load();
    if (fd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(fd, &one, sizeof one);
}

int64_t monotonic_ms() { return static_cast<int64_t>(monotonic_ns() / 1000000); }

// The time of the first request to end, before the request itself: whoever
// sees a request also sees when it came.
void note_first_request() {
    int64_t none = 0;
    end_asked_at.compare_exchange_strong(none, monotonic_ms());
}

void ending_signal(int signal_number) {
    note_first_request();
    int expected = 0;
    if (!end_signal.compare_exchange_strong(expected, signal_number) &&
        monotonic_ms() - end_asked_at.load() >= stuck_ms) {
        // The main flow has not acted on the first one: end now. (A hang-up
        // often comes twice at once, from the terminal and from its owner.)
        linux_console::ConsoleFrontend::emergency_restore();
        ::_exit(128 + expected);
    }
    wake();
}

// The next frame is drawn for the new size.
void resize_signal(int) {
    linux_console::ConsoleFrontend::notify_resize();
    wake();
}

void stop_signal(int) {
    stop_asked.store(true);
    wake();
}

void continue_signal(int) {
    continued.store(true);
    wake();
}

// Installed with SA_RESETHAND: raising the signal again ends the process
// by its default action.
void fault_signal(int signal_number) {
    linux_console::ConsoleFrontend::emergency_restore();
    ::raise(signal_number);
}

void handle(int signal_number, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    ::sigaction(signal_number, &action, nullptr);
}

void interrupted(int) {}

}  // namespace

int interrupt_signal() {
    static std::once_flag installed;
    // Without SA_RESTART: the call the signal interrupts returns.
    std::call_once(installed, [] { handle(SIGURG, interrupted, 0); });
    return SIGURG;
}

void install(int wake_fd) {
    wake_descriptor.store(wake_fd);
    // SA_RESTART: the main flow learns of the signal from its wake-up, and
    // no call elsewhere has to expect EINTR for it.
    for (const int signal_number : ending_signals) handle(signal_number, ending_signal, SA_RESTART);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        handle(signal_number, ending_signal, SA_RESTART);
    }
    handle(SIGTSTP, stop_signal, SA_RESTART);
    handle(SIGCONT, continue_signal, SA_RESTART);
    handle(SIGWINCH, resize_signal, SA_RESTART);
    // The sanitizers report faults themselves.
    if (!sanitized) {
        for (const int signal_number : fault_signals) handle(signal_number, fault_signal, SA_RESETHAND);
    }
    ::signal(SIGPIPE, SIG_IGN);
}

int end_requested() { return end_signal.load(std::memory_order_relaxed); }

void request_end(int signal_number) {
    note_first_request();
    int expected = 0;
    end_signal.compare_exchange_strong(expected, signal_number);
    wake();
}

bool take_stop_request() {
    return stop_asked.load(std::memory_order_relaxed) && stop_asked.exchange(false);
}

bool take_continued() { return continued.load(std::memory_order_relaxed) && continued.exchange(false); }

void stop_process() { ::raise(SIGSTOP); }

}  // namespace palven::linux_signals
