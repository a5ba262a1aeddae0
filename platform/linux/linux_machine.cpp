#include "platform/linux/linux_machine.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace palven {

namespace {

// What the machine holds of an endpoint's bytes before the program's receive
// ring takes them (a power of two), and the most one read takes.
constexpr size_t held_size = 65536;
constexpr size_t read_chunk = 16384;
// What a peer that stops reading may leave queued before bytes are dropped.
constexpr size_t output_limit = 4u << 20;
// Empty passes of a polling loop before the machine sleeps.
constexpr uint64_t spin_before_sleep_ns = 300000;
constexpr uint64_t idle_sleep_ms = 100;

thread_local bool holding_interrupt_lock = false;

uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

void fatal_signal(int sig) {
    linux_console::ConsoleFrontend::emergency_restore();
    _exit(128 + sig);
}

// The main flow's wake-up, for the resize handler.
volatile sig_atomic_t resize_wake_fd = -1;

void resize_signal(int) {
    linux_console::ConsoleFrontend::notify_resize();
    if (resize_wake_fd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(resize_wake_fd, &one, sizeof one);
    }
}

}  // namespace

struct LinuxMachine::Port {
    std::string wiring;  // the PALVEN_COMn value
    std::unique_ptr<linux_serial::Endpoint> endpoint;
    bool tried = false;
    std::string failure;  // why the endpoint could not be opened or went away
    std::mutex failure_mutex;

    std::thread reader;
    std::atomic<bool> running{false};
    int wake_fd = -1;

    std::mutex out_mutex;
    std::string out;
    std::atomic<bool> out_pending{false};

    // Read but not yet taken by the receive handler: the reader appends at
    // held_to, the handler's interrupts (run on either thread, under the
    // interrupt lock) take from held_from. Both only ever grow.
    alignas(64) uint8_t buffer[held_size];
    alignas(64) std::atomic<size_t> held_to{0};
    alignas(64) std::atomic<size_t> held_from{0};
    std::mutex room_mutex;
    std::condition_variable room;
    // The reader waits for room in the buffer, or for reception to resume.
    std::atomic<bool> waiting_for_room{false};

    bool holds_bytes() const {
        return held_from.load(std::memory_order_acquire) != held_to.load(std::memory_order_acquire);
    }

    // Line settings given before the endpoint was opened.
    uint16_t divisor = 0;
    uint8_t line_bits = 0x03;
    bool dtr = false, rts = false;

    void fail(const std::string& why) {
        std::lock_guard lock(failure_mutex);
        if (failure.empty()) failure = why;
    }
};

bool wiring_from_environment(LinuxWiring& wiring, std::string& error) {
    if (const char* c1 = std::getenv("PALVEN_COM1"); c1 && *c1) wiring.com[0] = c1;
    if (const char* c2 = std::getenv("PALVEN_COM2"); c2 && *c2) wiring.com[1] = c2;
    if (const char* a = std::getenv("PALVEN_ADAPTER"); a && *a) {
        const std::string name = a;
        if (name == "vga") {
            wiring.adapter = Adapter::vga;
        } else if (name == "ega") {
            wiring.adapter = Adapter::ega;
        } else if (name == "cga") {
            wiring.adapter = Adapter::cga;
        } else if (name == "mono") {
            wiring.adapter = Adapter::mono;
        } else {
            error = "PALVEN_ADAPTER must be vga, ega, cga or mono, not \"" + name + "\"";
            return false;
        }
    }
    return true;
}

// The machine looks at frames, output and ticks on every 64th poll.
LinuxMachine::LinuxMachine(const LinuxWiring& wiring) : PcModel(wiring.adapter, 63), wiring_(wiring) {
    for (int unit = 0; unit < 2; ++unit) {
        ports_[unit] = std::make_unique<Port>();
        ports_[unit]->wiring = wiring.com[unit];
    }
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    start_ns_ = monotonic_ns();
}

LinuxMachine::~LinuxMachine() {
    stop_ports();
    if (console_open_) frontend_.close();
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

bool LinuxMachine::start(std::string& error) {
    auto sink = [this](const linux_console::KeyEvent& e) {
        if (e.kind == linux_console::KeyEvent::Kind::key) {
            // Pasted text is characters only: without a scan code no screen
            // or function-menu key can match it (a pasted ESC does not leave
            // a setup screen), while the host still gets every character.
            const uint16_t code = e.pasted && (e.code & 0xFF) != 0 ? static_cast<uint16_t>(e.code & 0xFF) : e.code;
            push_key({code, e.grey_enter && !e.pasted});
        } else if (e.kind == linux_console::KeyEvent::Kind::shift_flags) {
            set_shift_flags(e.flags);
        } else {
            return;
        }
        if (main_sleeping_.load(std::memory_order_seq_cst)) wake_main();
    };
    if (!frontend_.open(sink, error)) return false;
    console_open_ = true;
    struct sigaction sa {};
    sa.sa_handler = fatal_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    resize_wake_fd = wake_fd_;
    struct sigaction resize {};
    resize.sa_handler = resize_signal;
    sigemptyset(&resize.sa_mask);
    resize.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &resize, nullptr);
    return true;
}

LinuxMachine::Port& LinuxMachine::port(int unit) { return *ports_[unit]; }

// --- the interrupt lock -------------------------------------------------------

void LinuxMachine::disable_interrupts() {
    if (main_interrupt_depth_++ == 0 && !holding_interrupt_lock) {
        interrupt_lock_.lock();
        holding_interrupt_lock = true;
    }
}

void LinuxMachine::enable_interrupts() {
    if (main_interrupt_depth_ > 0 && --main_interrupt_depth_ == 0 && holding_interrupt_lock) {
        holding_interrupt_lock = false;
        interrupt_lock_.unlock();
    }
}

// Register access shares the model with the readers' interrupts.
uint8_t LinuxMachine::port_in(uint16_t p) {
    if (holding_interrupt_lock) return PcModel::port_in(p);
    std::lock_guard lock(interrupt_lock_);
    holding_interrupt_lock = true;
    const uint8_t v = PcModel::port_in(p);
    holding_interrupt_lock = false;
    return v;
}

void LinuxMachine::port_out(uint16_t p, uint8_t value) {
    if (holding_interrupt_lock) return PcModel::port_out(p, value);
    std::lock_guard lock(interrupt_lock_);
    holding_interrupt_lock = true;
    PcModel::port_out(p, value);
    holding_interrupt_lock = false;
}

size_t LinuxMachine::port_in_string(uint16_t p, uint8_t* buffer, size_t length) {
    if (holding_interrupt_lock) return PcModel::port_in_string(p, buffer, length);
    std::lock_guard lock(interrupt_lock_);
    holding_interrupt_lock = true;
    const size_t n = PcModel::port_in_string(p, buffer, length);
    holding_interrupt_lock = false;
    return n;
}

InterruptVector LinuxMachine::get_vector(uint8_t number) {
    if (holding_interrupt_lock) return PcModel::get_vector(number);
    std::lock_guard lock(interrupt_lock_);
    return PcModel::get_vector(number);
}

void LinuxMachine::set_vector(uint8_t number, InterruptVector vector) {
    if (holding_interrupt_lock) return PcModel::set_vector(number, vector);
    std::lock_guard lock(interrupt_lock_);
    holding_interrupt_lock = true;
    PcModel::set_vector(number, vector);
    holding_interrupt_lock = false;
}

// --- serial endpoints -----------------------------------------------------------

bool LinuxMachine::ensure_endpoint(int unit) {
    Port& pt = port(unit);
    if (pt.tried) return pt.endpoint != nullptr;
    pt.tried = true;
    std::string error;
    pt.endpoint = linux_serial::open_endpoint(pt.wiring, error);
    if (!pt.endpoint) {
        pt.fail(error.empty() ? "cannot be opened" : error);
        return false;
    }
    pt.endpoint->apply_line(pt.divisor, pt.line_bits);
    pt.endpoint->set_modem_lines(pt.dtr, pt.rts);
    pt.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    pt.running = true;
    pt.reader = std::thread([this, unit] { reader_loop(unit); });
    return true;
}

void LinuxMachine::uart_line_changed(int unit, uint16_t divisor, uint8_t line_bits) {
    Port& pt = port(unit);
    pt.divisor = divisor;
    pt.line_bits = line_bits;
    if (ensure_endpoint(unit)) pt.endpoint->apply_line(divisor, line_bits);
}

void LinuxMachine::uart_modem_changed(int unit, bool dtr, bool rts) {
    Port& pt = port(unit);
    pt.dtr = dtr;
    pt.rts = rts;
    if (ensure_endpoint(unit)) pt.endpoint->set_modem_lines(dtr, rts);
}

void LinuxMachine::uart_break_changed(int unit, bool on) {
    if (ensure_endpoint(unit)) port(unit).endpoint->set_break(on);
}

void LinuxMachine::uart_transmit(int unit, uint8_t byte) {
    Port& pt = port(unit);
    if (!pt.tried) ensure_endpoint(unit);
    if (!pt.endpoint) return;
    std::lock_guard lock(pt.out_mutex);
    if (pt.out.size() < output_limit) pt.out.push_back(static_cast<char>(byte));
    pt.out_pending.store(true, std::memory_order_release);
    output_pending_.store(true, std::memory_order_release);
}

void LinuxMachine::uart_enables_changed(int unit) {
    // Reception may be on again: the reader hands over what it holds.
    Port& pt = port(unit);
    if (pt.holds_bytes()) wake_reader(pt);
}

void LinuxMachine::wake_reader(Port& pt) {
    {
        std::lock_guard lock(pt.room_mutex);
        pt.waiting_for_room.store(false, std::memory_order_seq_cst);
    }
    pt.room.notify_one();
    if (pt.wake_fd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(pt.wake_fd, &one, sizeof one);
    }
}

void LinuxMachine::receive_room_made(int) { deliver_from_main(); }

bool LinuxMachine::deliver_from_main() {
    // Not while the program has interrupts off; then the next poll does it.
    if (main_interrupt_depth_ != 0 || holding_interrupt_lock) return false;
    bool delivered = false;
    for (int unit = 0; unit < 2; ++unit) {
        Port& pt = port(unit);
        if (!pt.holds_bytes()) continue;
        if (deliver_held(pt, unit) == 0) continue;
        delivered = true;
        main_deliveries_.store(main_deliveries_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        const size_t held = pt.held_to.load(std::memory_order_acquire) - pt.held_from.load(std::memory_order_relaxed);
        if (held_size - held >= read_chunk && pt.waiting_for_room.load(std::memory_order_seq_cst)) wake_reader(pt);
    }
    return delivered;
}

void LinuxMachine::flush_output(Port& pt) {
    if (!pt.out_pending.load(std::memory_order_acquire) || !pt.endpoint) return;
    std::lock_guard lock(pt.out_mutex);
    size_t done = 0;
    while (done < pt.out.size()) {
        const ssize_t n = pt.endpoint->write_some(reinterpret_cast<const uint8_t*>(pt.out.data()) + done,
                                                  pt.out.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            pt.fail(std::strerror(errno));
            pt.out.clear();
            done = 0;
        }
        break;
    }
    pt.out.erase(0, done);
    pt.out_pending.store(!pt.out.empty(), std::memory_order_release);
    // Still something to write: the reader waits for the endpoint to take it.
    if (!pt.out.empty() && pt.wake_fd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(pt.wake_fd, &one, sizeof one);
    }
}

// The receive interrupt for the held bytes, as many as the handler takes
// (it leaves the rest when the ring is full or reception is off).
size_t LinuxMachine::deliver_held(Port& pt, int unit) {
    std::lock_guard lock(interrupt_lock_);
    holding_interrupt_lock = true;
    const size_t start = pt.held_from.load(std::memory_order_relaxed);
    const size_t to = pt.held_to.load(std::memory_order_acquire);
    size_t from = start;
    while (from != to) {
        const size_t at = from & (held_size - 1);
        const size_t length = std::min(to - from, held_size - at);
        const size_t taken = deliver_burst(unit, pt.buffer + at, length);
        from += taken;
        if (taken < length) break;
    }
    holding_interrupt_lock = false;
    if (from == start) return 0;
    // Sequentially consistent against the reader's wait for room and the
    // main flow's decision to sleep.
    pt.held_from.store(from, std::memory_order_seq_cst);
    deliveries_.fetch_add(1, std::memory_order_seq_cst);
    return from - start;
}

void LinuxMachine::reader_loop(int unit) {
    Port& pt = port(unit);
    uint64_t main_count_seen = 0;
    // Held bytes left to the main flow are looked at again soon.
    bool leave_to_main = false;
    while (pt.running.load()) {
        const size_t to = pt.held_to.load(std::memory_order_relaxed);
        const size_t room = held_size - (to - pt.held_from.load(std::memory_order_seq_cst));
        if (room == 0) {
            // The program does not take the bytes (its ring is full, or
            // reception is off): stop reading until it does.
            pt.waiting_for_room.store(true, std::memory_order_seq_cst);
            const bool still_full =
                deliver_held(pt, unit) == 0 && pt.held_from.load(std::memory_order_seq_cst) + held_size == to;
            if (still_full) {
                std::unique_lock lock(pt.room_mutex);
                pt.room.wait_for(lock, std::chrono::milliseconds(50), [&] {
                    return !pt.waiting_for_room.load(std::memory_order_seq_cst) || !pt.running.load();
                });
            }
            pt.waiting_for_room.store(false, std::memory_order_seq_cst);
        } else {
            pollfd fds[2] = {};
            fds[0].fd = pt.endpoint->fd();
            fds[0].events = static_cast<short>(POLLIN | (pt.out_pending.load() ? POLLOUT : 0));
            fds[1].fd = pt.wake_fd;
            fds[1].events = POLLIN;
            if (::poll(fds, 2, leave_to_main ? 1 : 1000) < 0) {
                if (errno == EINTR) continue;
                pt.fail(std::strerror(errno));
                break;
            }
            if (fds[1].revents & POLLIN) {
                uint64_t count = 0;
                [[maybe_unused]] ssize_t r = ::read(pt.wake_fd, &count, sizeof count);
            }
            if (fds[0].revents & POLLOUT) flush_output(pt);
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                const size_t at = to & (held_size - 1);
                const size_t length = std::min({room, held_size - at, read_chunk});
                const ssize_t n = pt.endpoint->read_some(pt.buffer + at, length);
                if (n > 0) {
                    // Sequentially consistent against the main flow's decision to sleep.
                    pt.held_to.store(to + static_cast<size_t>(n), std::memory_order_seq_cst);
                } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    const std::string why = pt.endpoint->gone_reason();
                    pt.fail(why.empty() ? (n == 0 ? std::string("the other end closed the connection")
                                                  : std::string(std::strerror(errno)))
                                        : why);
                    break;
                }
            }
        }
        // A main flow busy with a flood hands the held bytes over itself as
        // it makes room, so that the ring's bytes stay on its core. One that
        // waits for them, or has handed none over since the last look here
        // (it runs a shell, say), gets them from the reader.
        leave_to_main = false;
        if (pt.holds_bytes()) {
            const uint64_t main_count = main_deliveries_.load(std::memory_order_relaxed);
            leave_to_main = main_count != main_count_seen && !main_sleeping_.load(std::memory_order_seq_cst);
            main_count_seen = main_count;
            if (!leave_to_main && deliver_held(pt, unit) != 0 && main_sleeping_.load(std::memory_order_seq_cst)) {
                wake_main();
            }
        }
        flush_output(pt);
    }
}

void LinuxMachine::stop_ports() {
    for (auto& pt : ports_) {
        if (!pt || !pt->reader.joinable()) continue;
        pt->running = false;
        if (pt->wake_fd >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t r = ::write(pt->wake_fd, &one, sizeof one);
        }
        wake_reader(*pt);
        pt->reader.join();
        flush_output(*pt);
        pt->endpoint.reset();
        if (pt->wake_fd >= 0) ::close(pt->wake_fd);
        pt->wake_fd = -1;
    }
}

void LinuxMachine::report_endpoints() {
    for (int unit = 0; unit < 2; ++unit) {
        Port& pt = port(unit);
        std::lock_guard lock(pt.failure_mutex);
        if (!pt.failure.empty()) {
            std::fprintf(stderr, "palven: COM%d (%s): %s\n", unit + 1, pt.wiring.c_str(), pt.failure.c_str());
        }
    }
}

// --- time, polls and sleeping ---------------------------------------------------

uint64_t LinuxMachine::now_ms() { return (monotonic_ns() - start_ns_) / 1000000ULL; }

void LinuxMachine::wake_main() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(wake_fd_, &one, sizeof one);
}

void LinuxMachine::render(bool force) {
    if (!console_open_) return;
    linux_console::Picture picture;
    picture.cells = screen();
    picture.cursor_row = cursor_row();
    picture.cursor_col = cursor_col();
    picture.cursor_shape = cursor_shape();
    picture.mono = adapter() == Adapter::mono;
    // A forced frame counts as drawn at the time the next one was due, so
    // the frames after it keep their pace.
    uint64_t now = now_ms();
    if (force) now = std::max(now, frontend_.next_frame_at());
    frame_pending_ = frontend_.render(picture, now);
}

void LinuxMachine::housekeeping(bool) {
    deliver_from_main();
    if (output_pending_.load(std::memory_order_acquire)) {
        output_pending_.store(false, std::memory_order_relaxed);
        for (auto& pt : ports_) flush_output(*pt);
    }
    const uint64_t elapsed = monotonic_ns() - start_ns_;
    const uint64_t due = elapsed / 1000ULL * 1193182ULL / 65536ULL / 1000000ULL;
    if (due > ticks_done_) {
        std::lock_guard lock(interrupt_lock_);
        holding_interrupt_lock = true;
        // After a long stall, catch up at most one second of ticks.
        if (due - ticks_done_ > 19) ticks_done_ = due - 19;
        while (ticks_done_ < due) {
            ++ticks_done_;
            deliver_tick();
        }
        holding_interrupt_lock = false;
    }
    // Comparing the screen with the last frame is not free: look once a
    // millisecond, and when a held-back frame falls due.
    const uint64_t now = elapsed / 1000000ULL;
    if (now >= next_render_ms_) {
        render(false);
        next_render_ms_ = frame_pending_ ? frontend_.next_frame_at() : now + 1;
    }
}

void LinuxMachine::sleep_until(uint64_t deadline_ms) {
    const uint64_t now = now_ms();
    if (deadline_ms <= now) return;
    uint64_t wait = deadline_ms - now;
    if (wait > 1000) wait = 1000;
    pollfd fd{wake_fd_, POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(wait));
    uint64_t count = 0;
    [[maybe_unused]] ssize_t r = ::read(wake_fd_, &count, sizeof count);
}

void LinuxMachine::idle() {
    housekeeping(true);
    // Every pass of a polling loop polls the keyboard; more polls than idle
    // calls since the last one means that a pass had work.
    const uint64_t now_ns = monotonic_ns();
    if (poll_calls_ - passes_at_idle_ > 1) idle_since_ns_ = now_ns;
    passes_at_idle_ = poll_calls_;
    // Bytes of a flood come in bursts microseconds apart: stay awake a moment.
    if (now_ns - idle_since_ns_ < spin_before_sleep_ns) return;
    // Bytes were handed to the program since it last went idle: it looks at
    // them before sleeping.
    uint64_t deliveries = deliveries_.load(std::memory_order_seq_cst);
    if (deliveries != deliveries_at_idle_) {
        deliveries_at_idle_ = deliveries;
        return;
    }
    uint64_t deadline = now_ms() + idle_sleep_ms;
    if (frame_pending_) deadline = std::min<uint64_t>(deadline, frontend_.next_frame_at());
    if (get_vector(pc::vector_user_tick).handler) deadline = std::min<uint64_t>(deadline, now_ms() + 55);
    main_sleeping_.store(true, std::memory_order_seq_cst);
    // Anything that came in while we decided to sleep is handled first: a
    // reader hands its bytes over itself, and wakes the main flow, only once
    // it sees it sleeping.
    const bool delivered = deliver_from_main();
    deliveries = deliveries_.load(std::memory_order_seq_cst);
    if (!delivered && keys_waiting() == 0 && deliveries == deliveries_at_idle_) sleep_until(deadline);
    deliveries_at_idle_ = deliveries;
    main_sleeping_.store(false, std::memory_order_seq_cst);
}

void LinuxMachine::wait_ms(unsigned ms) {
    const uint64_t deadline = now_ms() + ms;
    for (;;) {
        housekeeping(true);
        const uint64_t now = now_ms();
        if (now >= deadline) return;
        uint64_t until = deadline;
        if (frame_pending_) until = std::min<uint64_t>(until, frontend_.next_frame_at());
        sleep_until(until);
    }
}

void LinuxMachine::pause_seconds(unsigned seconds) { wait_ms(seconds * 1000); }

void LinuxMachine::tone(unsigned hertz, unsigned ms) {
    static_cast<void>(hertz);
    // A terminal has one sound: the bell. Short tones (the key click) stay silent.
    if (ms >= 100 && console_open_) {
        [[maybe_unused]] ssize_t r = ::write(STDOUT_FILENO, "\a", 1);
    }
    wait_ms(ms);
}

// --- keyboard -----------------------------------------------------------------


uint16_t LinuxMachine::bios_read_key() {
    uint16_t key = 0;
    for (;;) {
        housekeeping(true);
        if (take_key(key)) return key;
        main_sleeping_.store(true, std::memory_order_seq_cst);
        if (keys_waiting() == 0) {
            uint64_t deadline = now_ms() + idle_sleep_ms;
            if (frame_pending_) deadline = std::min<uint64_t>(deadline, frontend_.next_frame_at());
            if (get_vector(pc::vector_user_tick).handler) deadline = std::min<uint64_t>(deadline, now_ms() + 55);
            sleep_until(deadline);
        }
        main_sleeping_.store(false, std::memory_order_seq_cst);
    }
}

int LinuxMachine::console_read() {
    // DOS gives a key without a character as 0 and then its scan code.
    if (pending_scan_ >= 0) {
        const int scan = pending_scan_;
        pending_scan_ = -1;
        return scan;
    }
    const uint16_t key = bios_read_key();
    if ((key & 0xFF) == 0) {
        pending_scan_ = key >> 8;
        return 0;
    }
    return key & 0xFF;
}

bool LinuxMachine::console_ready() {
    housekeeping(true);
    return pending_scan_ >= 0 || keys_waiting() > 0;
}

// --- DOS --------------------------------------------------------------------------

void LinuxMachine::display_string(const char* text) {
    const char* end = std::strchr(text, '$');
    const size_t length = end ? static_cast<size_t>(end - text) : std::strlen(text);
    if (console_open_) {
        render(true);
        frontend_.close();
        console_open_ = false;
    }
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(STDOUT_FILENO, text + done, length - done);
        if (n <= 0 && errno != EINTR) break;
        if (n > 0) done += static_cast<size_t>(n);
    }
}

std::string LinuxMachine::program_directory() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "./";
    std::string s(path, static_cast<size_t>(n));
    const size_t slash = s.rfind('/');
    return slash == std::string::npos ? "./" : s.substr(0, slash + 1);
}

const char* LinuxMachine::get_environment(const char* name) {
    if (std::strcmp(name, "COMSPEC") == 0) {
        // DOS always holds a command interpreter here; Linux names it SHELL.
        const char* c = std::getenv("COMSPEC");
        if (!c || !*c) c = std::getenv("SHELL");
        if (!c || !*c) c = "/bin/sh";
        comspec_ = c;
        return comspec_.c_str();
    }
    return std::getenv(name);
}

int LinuxMachine::exec_program(const char* path) {
    if (path == nullptr || path[0] == 0) return pc::dos_file_not_found;
    if (console_open_) {
        render(true);
        frontend_.suspend();
    }
    struct sigaction ignore {}, old_int {}, old_quit {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    int result = 0;
    const pid_t child = ::fork();
    if (child == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        char* const argv[] = {const_cast<char*>(path), nullptr};
        ::execvp(path, argv);
        _exit(127);
    }
    if (child < 0) {
        result = pc::dos_file_not_found;
    } else {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    if (console_open_) frontend_.resume();
    housekeeping(true);
    return result;
}

void LinuxMachine::terminate(int exit_code) {
    if (console_open_) {
        render(true);
        frontend_.close();
        console_open_ = false;
    }
    stop_ports();
    report_endpoints();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(exit_code);
}

}  // namespace palven
