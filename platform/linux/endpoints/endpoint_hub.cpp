#include "platform/linux/endpoints/endpoint_hub.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <thread>

#include "platform/linux/clock.h"
#include "platform/linux/endpoints/device_watch.h"
#include "platform/pc_model.h"

namespace palven {

namespace {

// What the machine holds of an endpoint's bytes before the program's receive
// ring takes them (a power of two), and the most one read takes.
constexpr size_t held_size = 65536;
constexpr size_t read_chunk = 16384;
// Bytes sent that a peer reading slowly has not taken yet: at this many the
// line is backlogged and typed keys wait in the keyboard buffer (nothing
// sent is ever dropped).
constexpr size_t output_limit = 64u << 10;

using linux_serial::signal_eventfd;

}  // namespace

struct EndpointHub::Port {
    std::string wiring;  // the PALVEN_COMn value
    HostCharset charset = HostCharset::cp437;
    bool reopens = false;  // a device opened again when its path comes back
    bool reconnects = false;  // a connection made again after a wait (reader only:)
    int retry_seconds = 0;    // the last wait before a connection was tried again
    int retry_in = 0;         // the seconds left of the wait (under failure_mutex)
    bool program = false;  // an exec: program, which palven ends with
    // Set by the reader once the program has ended and all it sent is read.
    std::atomic<bool> program_gone{false};
    // Replaced by the reader (a device gone or back) under read_mutex and
    // out_mutex; the main flow uses it under one of them, the reader without.
    std::unique_ptr<linux_serial::Endpoint> endpoint;
    bool tried = false;
    std::string failure;  // why the endpoint could not be opened or went away
    linux_serial::LineState state = linux_serial::LineState::unopened;
    std::mutex failure_mutex;  // guards failure and state
    // The endpoint reached its peer at some moment of the run.
    std::atomic<bool> ever_reached{false};
    // Bytes sent since the endpoint last went away (they went nowhere).
    std::atomic<uint64_t> dropped{0};

    std::thread reader;
    std::atomic<bool> running{false};
    // The reader reads the endpoint (it has not seen it end or go away).
    std::atomic<bool> reading{false};
    int wake_fd = -1;

    std::mutex out_mutex;
    std::string out;
    std::atomic<bool> out_pending{false};
    std::atomic<bool> out_backlogged{false};  // out reached output_limit

    // Read but not yet taken by the receive handler: whoever reads appends
    // at held_to (under read_mutex), the handler's interrupts (run on either thread, under the
    // interrupt lock) take from held_from. Both only ever grow.
    alignas(64) uint8_t buffer[held_size];
    alignas(64) std::atomic<size_t> held_to{0};
    alignas(64) std::atomic<size_t> held_from{0};
    // Held by whoever reads the endpoint and appends what it read at
    // held_to: the reader, or the main flow taking bytes itself.
    std::mutex read_mutex;
    std::mutex room_mutex;
    std::condition_variable room;
    // The reader waits for room in the buffer, or for reception to resume.
    std::atomic<bool> waiting_for_room{false};
    // The main flow's reads that brought bytes, and an end of the stream or
    // an error it met and left to the reader (handshake 6a).
    alignas(64) std::atomic<uint64_t> main_reads{0};
    std::atomic<bool> main_left_end{false};

    bool holds_bytes() const {
        return held_from.load(std::memory_order_acquire) != held_to.load(std::memory_order_acquire);
    }

    // Reads what fits behind the held bytes, under read_mutex; as read_some.
    ssize_t read_into_held() {
        const size_t to = held_to.load(std::memory_order_relaxed);
        const size_t room = held_size - (to - held_from.load(std::memory_order_seq_cst));
        if (room == 0) {
            errno = EAGAIN;
            return -1;
        }
        const size_t at = to & (held_size - 1);
        const ssize_t n = endpoint->read_some(buffer + at, std::min({room, held_size - at, read_chunk}));
        // Sequentially consistent: the other half of the main flow's look at
        // held_to before it sleeps (handshake 3).
        if (n > 0) held_to.store(to + static_cast<size_t>(n), std::memory_order_seq_cst);
        return n;
    }

    // The line settings (under out_mutex). A UART's line control changes in
    // steps (the divisor first, under the old format): a change is pending
    // until the main flow is done with it, at its next output, modem or
    // break change or its next look at the output, and only the main flow
    // gives it; so a server is told each setting once, and never a format
    // the program passed through. Every endpoint opened gets the last line
    // given (given_divisor, given_bits) and the modem lines.
    uint16_t divisor = 0;
    uint8_t line_bits = 0x03;
    uint16_t given_divisor = 0;
    uint8_t given_bits = 0x03;
    bool dtr = false, rts = false;
    bool line_given = false, modem_given = false;
    // Set under out_mutex; read without it by the reader, which then writes
    // nothing: bytes sent after a change go out under it.
    std::atomic<bool> line_pending{false};
    // Bytes the endpoint took and gave since the line was (re)opened.
    std::atomic<uint64_t> sent{0}, received{0};

    void restart_counts() {
        sent.store(0, std::memory_order_relaxed);
        received.store(0, std::memory_order_relaxed);
        if (endpoint) endpoint->restart_counts();
    }

    void fail(const std::string& why) {
        std::lock_guard lock(failure_mutex);
        if (failure.empty()) failure = why;
    }
    // The state the title shows, and for a device the reason it holds now;
    // false when nothing changed.
    bool set_state(linux_serial::LineState now, const std::string& why) {
        std::lock_guard lock(failure_mutex);
        const bool changed = state != now || (reopens && failure != why);
        state = now;
        if (reopens || failure.empty()) failure = why;
        return changed;
    }
    void give_settings() {
        if (line_given) endpoint->apply_line(given_divisor, given_bits);
        if (modem_given) endpoint->set_modem_lines(dtr, rts);
    }
    // The main flow's alone. The program opened the line again: its counts
    // start again too.
    void apply_pending_line() {
        if (!line_pending.load(std::memory_order_relaxed)) return;
        line_pending.store(false, std::memory_order_release);
        given_divisor = divisor;
        given_bits = line_bits;
        line_given = true;
        if (endpoint) {
            endpoint->apply_line(divisor, line_bits);
            restart_counts();
        }
    }
};

EndpointHub::EndpointHub(const std::string (&wiring)[2], InterruptLock& interrupt_lock, Deliver deliver,
                         std::function<void()> wake_main)
    : interrupt_lock_(interrupt_lock), deliver_(std::move(deliver)), wake_main_(std::move(wake_main)) {
    for (int unit = 0; unit < 2; ++unit) {
        ports_[unit] = std::make_unique<Port>();
        ports_[unit]->wiring = wiring[unit];
        ports_[unit]->reopens = linux_serial::reopens_when_back(wiring[unit]);
        ports_[unit]->reconnects = linux_serial::reconnects(wiring[unit]);
        ports_[unit]->program = wiring[unit].starts_with("exec:");
    }
}

EndpointHub::~EndpointHub() { stop(); }

void EndpointHub::set_charset(int unit, HostCharset charset) { ports_[unit]->charset = charset; }

bool EndpointHub::ensure_endpoint(int unit) {
    Port& pt = *ports_[unit];
    if (pt.tried) return true;
    pt.tried = true;
    std::string error;
    const linux_serial::ProgramTerminal terminal =
        describe_terminal_ ? describe_terminal_() : linux_serial::ProgramTerminal{};
    std::unique_ptr<linux_serial::Endpoint> opened =
        linux_serial::open_endpoint(pt.wiring, error, pt.charset, terminal);
    if (!opened) {
        if (error.empty()) error = "cannot be opened";
        const bool missing = pt.reopens && !linux_serial::path_exists(pt.wiring);
        pt.set_state(missing ? linux_serial::LineState::waiting : linux_serial::LineState::failed, error);
        state_changed();
        // A device not there yet is watched until it is.
        if (!pt.reopens) return false;
    } else {
        std::lock_guard lock(pt.out_mutex);
        install_endpoint(pt, std::move(opened));
        pt.give_settings();
        pt.set_state(linux_serial::LineState::open, "");
        state_changed();
    }
    pt.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (pt.endpoint) pt.endpoint->wake_when_ready(pt.wake_fd);
    pt.running = true;
    pt.reader = std::thread([this, unit] { reader_loop(unit); });
    return true;
}

void EndpointHub::line_changed(int unit, uint16_t divisor, uint8_t line_bits) {
    Port& pt = *ports_[unit];
    active_unit_ = unit;
    ensure_endpoint(unit);
    // What was sent before a change goes out under the settings it was sent
    // with; what was sent after a change still pending follows that one.
    if (!pt.line_pending.load(std::memory_order_relaxed)) flush_output(pt);
    std::lock_guard lock(pt.out_mutex);
    pt.divisor = divisor;
    pt.line_bits = line_bits;
    pt.line_pending.store(true, std::memory_order_release);
    output_pending_.store(true, std::memory_order_release);
    state_changed();
}

void EndpointHub::modem_changed(int unit, bool dtr, bool rts) {
    Port& pt = *ports_[unit];
    active_unit_ = unit;
    ensure_endpoint(unit);
    std::lock_guard lock(pt.out_mutex);
    pt.apply_pending_line();
    pt.dtr = dtr;
    pt.rts = rts;
    pt.modem_given = true;
    if (pt.endpoint) pt.endpoint->set_modem_lines(dtr, rts);
    line_status_changed();
}

void EndpointHub::break_changed(int unit, bool on) {
    Port& pt = *ports_[unit];
    ensure_endpoint(unit);
    std::lock_guard lock(pt.out_mutex);
    pt.apply_pending_line();
    if (pt.endpoint) pt.endpoint->set_break(on);
}

// While no endpoint is there (a device away) typed bytes go nowhere, as on
// a PC with the cable out.
void EndpointHub::transmit(int unit, const uint8_t* bytes, size_t length) {
    Port& pt = *ports_[unit];
    if (!pt.tried) ensure_endpoint(unit);
    std::lock_guard lock(pt.out_mutex);
    if (!pt.endpoint) {
        pt.dropped.fetch_add(length, std::memory_order_relaxed);
        away_changes_.fetch_add(1, std::memory_order_release);
        return;
    }
    pt.out.append(reinterpret_cast<const char*>(bytes), length);
    if (pt.out.size() >= output_limit) pt.out_backlogged.store(true, std::memory_order_relaxed);
    pt.out_pending.store(true, std::memory_order_release);
    output_pending_.store(true, std::memory_order_release);
}

void EndpointHub::enables_changed(int unit) {
    // Reception may be on again: the reader hands over what it holds.
    Port& pt = *ports_[unit];
    if (pt.holds_bytes()) wake_reader(pt);
}

void EndpointHub::wake_reader(Port& pt) {
    {
        std::lock_guard lock(pt.room_mutex);
        pt.waiting_for_room.store(false, std::memory_order_seq_cst);
    }
    pt.room.notify_one();
    if (pt.wake_fd >= 0) signal_eventfd(pt.wake_fd);
}

bool EndpointHub::holds_bytes() const {
    for (const auto& pt : ports_) {
        if (pt->held_from.load(std::memory_order_seq_cst) != pt->held_to.load(std::memory_order_seq_cst)) return true;
    }
    return false;
}

bool EndpointHub::deliver_from_main(int waiting, bool read_endpoints) {
    main_looks_.store(main_looks_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (waiting >= 0) {
        interrupt_lock_.lock();
        ring_estimate_ = waiting;
        interrupt_lock_.unlock();
    }
    bool delivered = false;
    for (int unit = 0; unit < 2; ++unit) {
        Port& pt = *ports_[unit];
        if (!pt.holds_bytes() && !(read_endpoints && read_from_main(pt))) continue;
        if (deliver_held(pt, unit, attentive_fill) == 0) continue;
        delivered = true;
        const size_t held = pt.held_to.load(std::memory_order_acquire) - pt.held_from.load(std::memory_order_relaxed);
        if (held_size - held >= read_chunk && pt.waiting_for_room.load(std::memory_order_seq_cst)) wake_reader(pt);
    }
    return delivered;
}

// Bytes the endpoint has ready are the main flow's to read while it holds
// none: the reader thread would be woken for them too, and a thread's
// wake-up is the one delay of a peer that answers what it is sent. An end of
// the stream or an error is left to the reader, which reads it again.
bool EndpointHub::read_from_main(Port& pt) {
    if (!pt.running.load(std::memory_order_relaxed)) return false;
    std::unique_lock lock(pt.read_mutex, std::try_to_lock);
    if (!lock.owns_lock() || !pt.endpoint) return false;
    const ssize_t n = pt.read_into_held();
    if (n > 0) {
        pt.main_reads.fetch_add(1, std::memory_order_relaxed);
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        pt.main_left_end.store(true, std::memory_order_relaxed);
        if (pt.wake_fd >= 0) signal_eventfd(pt.wake_fd);
    }
    count_received(pt, n);
    return n > 0;
}

int EndpointHub::wait_descriptors(pollfd* fds) {
    int count = 0;
    for (auto& port : ports_) {
        Port& pt = *port;
        if (!pt.reading.load(std::memory_order_acquire) || pt.holds_bytes()) continue;
        std::unique_lock lock(pt.read_mutex, std::try_to_lock);
        if (!lock.owns_lock() || !pt.endpoint || !pt.endpoint->wants_read()) continue;
        fds[count++] = pollfd{pt.endpoint->fd(), POLLIN, 0};
    }
    return count;
}

bool EndpointHub::backlogged(int unit) const {
    return ports_[unit]->out_backlogged.load(std::memory_order_relaxed);
}

void EndpointHub::flush_pending_output() {
    if (!output_pending_.load(std::memory_order_acquire)) return;
    output_pending_.store(false, std::memory_order_relaxed);
    for (auto& pt : ports_) flush_output(*pt);
}

void EndpointHub::flush_output(Port& pt, bool from_reader) {
    // The reader leaves the bytes behind a pending line change to the main
    // flow, which gives the change first.
    const bool line_pending = pt.line_pending.load(std::memory_order_acquire);
    if (from_reader && line_pending) return;
    if (!pt.out_pending.load(std::memory_order_acquire) && !line_pending) return;
    std::lock_guard lock(pt.out_mutex);
    if (!from_reader) {
        pt.apply_pending_line();
    } else if (pt.line_pending.load(std::memory_order_relaxed)) {
        return;
    }
    if (!pt.endpoint) return;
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
    if (done != 0) {
        pt.sent.fetch_add(done, std::memory_order_relaxed);
        line_status_changed();
    }
    // Room again: the keys that waited for it may go.
    if (pt.out.size() < output_limit && pt.out_backlogged.exchange(false)) wake_main_();
    // Still something to write: the reader waits for the endpoint to take it
    // (it polls for room itself; woken by itself it would spin while the
    // endpoint takes nothing, as a connection that is not made yet).
    if (!from_reader && !pt.out.empty() && pt.wake_fd >= 0) signal_eventfd(pt.wake_fd);
}

// The receive interrupt for the held bytes, as many as the handler takes
// (it leaves the rest when its buffer is full or reception is off) while no
// more than fill wait in its buffer.
size_t EndpointHub::deliver_held(Port& pt, int unit, size_t fill) {
    interrupt_lock_.lock();
    const size_t start = pt.held_from.load(std::memory_order_relaxed);
    const size_t to = pt.held_to.load(std::memory_order_seq_cst);
    const size_t room = fill > static_cast<size_t>(std::max(ring_estimate_, 0))
                            ? fill - static_cast<size_t>(std::max(ring_estimate_, 0))
                            : 0;
    const size_t end = start + std::min(to - start, room);
    size_t from = start;
    while (from != end) {
        const size_t at = from & (held_size - 1);
        const size_t length = std::min(end - from, held_size - at);
        const size_t taken = deliver_(unit, pt.buffer + at, length);
        from += taken;
        if (taken < length) break;
    }
    if (from != start) {
        ring_estimate_ += static_cast<int>(from - start);
        // Under the lock: the other thread's interrupt must not take these
        // bytes again.
        pt.held_from.store(from, std::memory_order_seq_cst);
    }
    interrupt_lock_.unlock();
    return from - start;
}

void EndpointHub::reader_loop(int unit) {
    Port& pt = *ports_[unit];
    while (pt.running.load()) {
        if (pt.endpoint) {
            read_until_gone(unit);
            // A program that ended stays closed.
            if ((!pt.reopens && !pt.reconnects) || !pt.running.load()) break;
            device_gone(pt);
        } else if (pt.reconnects) {
            reconnect(pt);
        } else {
            wait_for_device(pt);
        }
    }
}

// A device that went away is closed; what waited to be written to it is
// dropped, and so is what is typed until it is back: both are counted, from
// the moment a line that stood went away (a connection tried again that was
// never made adds to the count).
void EndpointHub::device_gone(Port& pt) {
    std::unique_ptr<linux_serial::Endpoint> gone;
    {
        std::scoped_lock lock(pt.read_mutex, pt.out_mutex);
        gone = std::move(pt.endpoint);
        const uint64_t before = gone->reached() ? 0 : pt.dropped.load(std::memory_order_relaxed);
        pt.dropped.store(before + pt.out.size(), std::memory_order_relaxed);
        pt.out.clear();
        pt.out_pending.store(false, std::memory_order_release);
        pt.out_backlogged.store(false, std::memory_order_relaxed);
    }
    const std::string why = gone->gone_reason();
    const bool reached = gone->reached();
    if (reached) pt.ever_reached.store(true);
    gone.reset();
    if (pt.reconnects) {
        // A connection that stood is tried again soon; one refused again
        // waits longer each time. read_until_gone said why it went.
        pt.retry_seconds = reached ? 1 : linux_serial::next_retry_seconds(pt.retry_seconds);
        return;
    }
    const bool missing = !linux_serial::path_exists(pt.wiring);
    pt.set_state(missing ? linux_serial::LineState::waiting : linux_serial::LineState::failed,
                 why.empty() ? "the device went away" : why);
    state_changed();
}

// Waits out the connection's back-off, the title counting the seconds, then
// connects again; the settings of the moment go to the new connection.
void EndpointHub::reconnect(Port& pt) {
    if (pt.retry_seconds <= 0) pt.retry_seconds = 1;
    for (int left = pt.retry_seconds; left > 0 && pt.running.load(); --left) {
        {
            std::lock_guard lock(pt.failure_mutex);
            pt.state = linux_serial::LineState::reconnecting;
            pt.retry_in = left;
        }
        state_changed();
        const uint64_t until = monotonic_ns() + 1000000000ULL;
        while (pt.running.load()) {
            const uint64_t now = monotonic_ns();
            if (now >= until) break;
            pollfd wake{pt.wake_fd, POLLIN, 0};
            if (::poll(&wake, 1, static_cast<int>((until - now) / 1000000u) + 1) > 0) {
                uint64_t count = 0;
                [[maybe_unused]] ssize_t r = ::read(pt.wake_fd, &count, sizeof count);
            }
        }
    }
    if (!pt.running.load()) return;
    std::string error;
    std::unique_ptr<linux_serial::Endpoint> opened = linux_serial::open_endpoint(pt.wiring, error, pt.charset);
    if (!opened) {
        // Not an address at all: nothing to try again.
        pt.reconnects = false;
        {
            std::lock_guard lock(pt.failure_mutex);
            pt.state = linux_serial::LineState::failed;
            pt.failure = error;
        }
        state_changed();
        return;
    }
    {
        std::scoped_lock lock(pt.read_mutex, pt.out_mutex);
        install_endpoint(pt, std::move(opened));
        pt.give_settings();
    }
    pt.endpoint->wake_when_ready(pt.wake_fd);
    {
        std::lock_guard lock(pt.failure_mutex);
        pt.state = linux_serial::LineState::open;
        pt.failure.clear();
    }
    state_changed();
}

// Waits for the device's path, then opens it, locks it and gives it the
// line settings of the moment.
void EndpointHub::wait_for_device(Port& pt) {
    linux_serial::DeviceWatch watch(pt.wiring);
    while (pt.running.load()) {
        std::string error;
        std::unique_ptr<linux_serial::Endpoint> opened;
        const bool there = linux_serial::path_exists(pt.wiring);
        if (there) opened = linux_serial::open_endpoint(pt.wiring, error, pt.charset);
        if (opened) {
            {
                std::scoped_lock lock(pt.read_mutex, pt.out_mutex);
                install_endpoint(pt, std::move(opened));
                pt.give_settings();
            }
            pt.set_state(linux_serial::LineState::open, "");
            state_changed();
            return;
        }
        const bool changed =
            there ? pt.set_state(linux_serial::LineState::failed, error)
                  : pt.set_state(linux_serial::LineState::waiting, error.empty() ? "No such file or directory" : error);
        if (changed) state_changed();
        watch.wait(pt.wake_fd);
    }
}

void EndpointHub::read_until_gone(int unit) {
    Port& pt = *ports_[unit];
    pt.reading.store(true, std::memory_order_release);
    struct Done {
        Port& pt;
        ~Done() { pt.reading.store(false, std::memory_order_release); }
    } done{pt};
    // The main flow's looks as last seen, and since when the held bytes have
    // waited with that count standing still.
    uint64_t looks_seen = main_looks_.load(std::memory_order_relaxed);
    uint64_t unlooked_since_ns = monotonic_ns();
    bool held_before = false;
    // Held bytes that neither the main flow nor an interrupt of ours could
    // hand over: nothing changes until new bytes come or someone wakes us.
    bool stalled = false;
    // A connection made in the background is there once it is made (its
    // thread wakes us then): the line is back.
    bool reached = pt.endpoint->reached();
    if (reached) pt.ever_reached.store(true);
    // The main flow's reads as last seen, and when they last moved (0: not
    // within away_after_ms).
    uint64_t main_reads_seen = pt.main_reads.load(std::memory_order_relaxed);
    uint64_t main_read_ns = 0;
    while (pt.running.load()) {
        if (!reached && pt.endpoint->reached()) {
            reached = true;
            pt.ever_reached.store(true);
            state_changed();
        }
        bool appended = false;
        const size_t to = pt.held_to.load(std::memory_order_relaxed);
        const size_t room = held_size - (to - pt.held_from.load(std::memory_order_seq_cst));
        // What is left of the main flow's grace for the held bytes.
        int away_in_ms = -1;
        if (held_before && !stalled) {
            const uint64_t waited_ms = (monotonic_ns() - unlooked_since_ns) / 1000000u;
            away_in_ms = waited_ms >= away_after_ms ? 0 : static_cast<int>(away_after_ms - waited_ms);
        }
        if (room == 0) {
            // The program does not take the bytes (its buffer is full, or
            // reception is off, or the main flow has not come for them yet):
            // stop reading until it does.
            pt.waiting_for_room.store(true, std::memory_order_seq_cst);
            if (pt.held_from.load(std::memory_order_seq_cst) + held_size == to) {
                std::unique_lock lock(pt.room_mutex);
                const int wait_ms = away_in_ms < 0 ? 50 : std::min(std::max(away_in_ms, 1), 50);
                const bool woken = pt.room.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] {
                    return !pt.waiting_for_room.load(std::memory_order_seq_cst) || !pt.running.load();
                });
                if (!woken) {
                    timer_wakeups_.fetch_add(1, std::memory_order_relaxed);
                    // Room for a chunk made and the reader still asleep: the
                    // main flow owed it a wake-up.
                    if (held_size - (to - pt.held_from.load(std::memory_order_seq_cst)) >= read_chunk) {
                        room_wakeups_missed_.fetch_add(1, std::memory_order_relaxed);
                    }
                }
            }
            pt.waiting_for_room.store(false, std::memory_order_seq_cst);
        } else {
            pollfd fds[2] = {};
            fds[0].fd = pt.endpoint->fd();
            // Output behind a pending line change waits for the main flow.
            const bool wants_write =
                (pt.out_pending.load() && !pt.line_pending.load()) || pt.endpoint->wants_write();
            // While the main flow reads the endpoint itself, its bytes are
            // its own (handshake 6a).
            const uint64_t now_ns = monotonic_ns();
            if (const uint64_t reads = pt.main_reads.load(std::memory_order_relaxed); reads != main_reads_seen) {
                main_reads_seen = reads;
                main_read_ns = now_ns;
            }
            if (pt.main_left_end.exchange(false, std::memory_order_relaxed)) main_read_ns = 0;
            int main_reads_ms = -1;
            if (main_read_ns != 0) {
                const uint64_t since_ms = (now_ns - main_read_ns) / 1000000u;
                if (since_ms < away_after_ms) {
                    main_reads_ms = static_cast<int>(away_after_ms - since_ms);
                } else {
                    main_read_ns = 0;
                }
            }
            const bool wants_read = pt.endpoint->wants_read() && main_reads_ms < 0;
            fds[0].events = static_cast<short>((wants_read ? POLLIN : 0) | (wants_write ? POLLOUT : 0));
            fds[1].fd = pt.wake_fd;
            fds[1].events = POLLIN;
            // Devices are looked at slowly for a path that went away. (A
            // connection made in the background wakes us through wake_fd.)
            int timeout = away_in_ms;
            if (main_reads_ms >= 0 && (timeout < 0 || timeout > main_reads_ms)) timeout = main_reads_ms;
            if (pt.reopens && (timeout < 0 || timeout > linux_serial::DeviceWatch::slow_poll_ms)) {
                timeout = linux_serial::DeviceWatch::slow_poll_ms;
            }
            const int ready = ::poll(fds, 2, timeout);
            if (ready == 0) timer_wakeups_.fetch_add(1, std::memory_order_relaxed);
            if (fds[0].revents & POLLIN) read_wakeups_.fetch_add(1, std::memory_order_relaxed);
            if (ready < 0) {
                if (errno == EINTR) continue;
                pt.fail(std::strerror(errno));
                break;
            }
            // A device whose path was removed is gone, even if its
            // descriptor still answers.
            if (ready == 0 && pt.reopens && !linux_serial::path_exists(pt.wiring)) break;
            if (fds[1].revents & POLLIN) {
                uint64_t count = 0;
                [[maybe_unused]] ssize_t r = ::read(pt.wake_fd, &count, sizeof count);
                stalled = false;
            }
            if (fds[0].revents & POLLOUT) {
                flush_output(pt, true);
                // The endpoint's own bytes (a protocol's answers).
                if (pt.endpoint->wants_write()) (void)pt.endpoint->write_some(nullptr, 0);
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                // The main flow holding the lock is reading these bytes
                // itself: waiting for it would only make its unlock wake us.
                std::unique_lock lock(pt.read_mutex, std::try_to_lock);
                ssize_t n = -1;
                int read_error = EAGAIN;
                if (lock.owns_lock()) {
                    n = pt.read_into_held();
                    read_error = errno;
                    lock.unlock();
                }
                errno = read_error;
                if (n > 0) {
                    count_received(pt, n);
                    appended = true;
                    stalled = false;
                } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    if (pt.reconnects) {
                        // The endpoint's own reason first: a reset the main
                        // flow's read met leaves this read an end of stream.
                        const int error_number = errno;
                        const std::string why = pt.endpoint->gone_reason();
                        std::lock_guard failure_lock(pt.failure_mutex);
                        pt.failure = !why.empty() ? why : n == 0 ? "connection closed" : std::strerror(error_number);
                    }
                    if (pt.reopens || pt.reconnects) break;  // device_gone says why
                    const int error_number = errno;
                    const std::string why = pt.endpoint->gone_reason();
                    pt.fail(why.empty() ? (n == 0 ? std::string("the other end closed the connection")
                                                  : std::string(std::strerror(error_number)))
                                        : why);
                    {
                        // An end of the stream is a close; an error (a refused
                        // connection, a reset) is told as it is.
                        std::lock_guard failure_lock(pt.failure_mutex);
                        pt.state = n == 0 ? linux_serial::LineState::closed : linux_serial::LineState::failed;
                    }
                    if (pt.program) pt.program_gone.store(true, std::memory_order_release);
                    state_changed();
                    break;
                }
            }
        }
        const bool held = pt.holds_bytes();
        const uint64_t looks = main_looks_.load(std::memory_order_relaxed);
        if (!held_before || looks != looks_seen) unlooked_since_ns = monotonic_ns();
        looks_seen = looks;
        held_before = held;
        if (held) {
            if (main_sleeping_.load(std::memory_order_seq_cst)) {
                // Asleep in idle(): it takes bytes once woken (handshake 3);
                // what it left it cannot take now.
                if (appended) {
                    wake_main_();
                } else {
                    stalled = true;
                }
            } else if ((monotonic_ns() - unlooked_since_ns) / 1000000u >= away_after_ms) {
                // Away: the program's interrupt takes what its buffer holds.
                if (deliver_held(pt, unit, SIZE_MAX) != 0) {
                    deliveries_.fetch_add(1, std::memory_order_seq_cst);
                    if (main_sleeping_.load(std::memory_order_seq_cst)) wake_main_();
                } else {
                    stalled = true;
                }
                unlooked_since_ns = monotonic_ns();
                held_before = pt.holds_bytes();
            }
        }
        flush_output(pt, true);
    }
}

void EndpointHub::stop() {
    for (auto& pt : ports_) {
        if (!pt || !pt->reader.joinable()) continue;
        pt->running = false;
        if (pt->wake_fd >= 0) signal_eventfd(pt->wake_fd);
        wake_reader(*pt);
        pt->reader.join();
        flush_output(*pt);
        pt->endpoint.reset();
        if (pt->wake_fd >= 0) ::close(pt->wake_fd);
        pt->wake_fd = -1;
    }
}

void EndpointHub::state_changed() {
    state_version_.fetch_add(1, std::memory_order_release);
    away_changes_.fetch_add(1, std::memory_order_release);
    status_changes_.fetch_add(1, std::memory_order_seq_cst);
    // Stored first, then signalled, always (handshake 4).
    wake_main_();
}

// Stored first, then the watch looked at; the main flow stores the watch and
// then looks at the changes (both sequentially consistent): one of them sees
// the other, so no change is missed by a sleeping watcher.
void EndpointHub::line_status_changed() {
    status_changes_.fetch_add(1, std::memory_order_seq_cst);
    if (status_watched_.load(std::memory_order_seq_cst)) wake_main_();
}

void EndpointHub::install_endpoint(Port& pt, std::unique_ptr<linux_serial::Endpoint> endpoint) {
    pt.endpoint = std::move(endpoint);
    pt.restart_counts();
    pt.endpoint->watch_status([this] { line_status_changed(); });
}

void EndpointHub::count_received(Port& pt, ssize_t n) {
    if (n <= 0) return;
    pt.received.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    line_status_changed();
}

// A connection tried again is away until it is made; the first one, still
// being made as palven starts, is not.
Platform::LineAway EndpointHub::line_away(int unit) {
    Platform::LineAway away;
    if (unit != 0 && unit != 1) return away;
    Port& pt = *ports_[unit];
    bool reached = false;
    {
        std::lock_guard lock(pt.out_mutex);
        reached = pt.endpoint && pt.endpoint->reached();
    }
    if (reached) pt.ever_reached.store(true);
    away.was_open = pt.ever_reached.load();
    away.dropped = pt.dropped.load(std::memory_order_relaxed);
    std::lock_guard lock(pt.failure_mutex);
    switch (pt.state) {
    case linux_serial::LineState::open:
        if (reached || !away.was_open) return away;
        away.why = "connecting again";
        break;
    case linux_serial::LineState::unopened:
        return away;
    case linux_serial::LineState::reconnecting:
        away.why = pt.failure + ", reconnecting in " + std::to_string(pt.retry_in) + " s";
        break;
    case linux_serial::LineState::waiting:
        away.why = "waiting for the device";
        break;
    case linux_serial::LineState::closed:
        away.why = "connection closed";
        break;
    case linux_serial::LineState::failed:
        away.why = pt.failure;
        break;
    }
    away.away = true;
    return away;
}

Platform::LineStatus EndpointHub::line_status(int unit) {
    Platform::LineStatus status;
    if (unit != 0 && unit != 1) return status;
    Port& pt = *ports_[unit];
    status.name = pt.wiring;
    {
        std::lock_guard lock(pt.failure_mutex);
        if (pt.state != linux_serial::LineState::open) return status;
    }
    std::lock_guard lock(pt.out_mutex);
    if (!pt.endpoint) return status;
    status.open = true;
    pt.endpoint->read_status(status);
    status.sent = pt.sent.load(std::memory_order_relaxed);
    status.received = pt.received.load(std::memory_order_relaxed);
    return status;
}

std::string EndpointHub::title() {
    linux_serial::LineState state;
    return "palven - COM" + std::to_string(active_unit_ + 1) + " " + line_text(state);
}

std::string EndpointHub::line_text(linux_serial::LineState& state) {
    Port& pt = *ports_[active_unit_];
    std::string reason;
    {
        std::lock_guard lock(pt.failure_mutex);
        state = pt.state;
        reason = pt.failure;
    }
    uint16_t divisor;
    uint8_t line_bits;
    std::string status;
    {
        std::lock_guard lock(pt.out_mutex);
        divisor = pt.divisor;
        line_bits = pt.line_bits;
        if (pt.endpoint && state == linux_serial::LineState::open) status = pt.endpoint->status();
    }
    int retry_in = 0;
    {
        std::lock_guard lock(pt.failure_mutex);
        retry_in = pt.retry_in;
    }
    std::string text = linux_serial::line_state_text(pt.wiring, state, reason, divisor, line_bits, retry_in);
    if (!status.empty()) text += " " + status;
    return text;
}

std::string EndpointHub::line_note(linux_serial::LineState& state) {
    Port& pt = *ports_[active_unit_];
    std::string reason;
    {
        std::lock_guard lock(pt.failure_mutex);
        state = pt.state;
        reason = pt.failure;
    }
    if (state != linux_serial::LineState::open) {
        if (!reason.empty()) return reason;
        return state == linux_serial::LineState::waiting ? "waiting" : "connection closed";
    }
    std::lock_guard lock(pt.out_mutex);
    return pt.wiring + " " + uart_line_text(pt.divisor, pt.line_bits);
}

bool EndpointHub::program_ended() const {
    const Port& pt = *ports_[active_unit_];
    if (!pt.program_gone.load(std::memory_order_acquire)) return false;
    return !pt.holds_bytes();
}

void EndpointHub::report() {
    for (int unit = 0; unit < 2; ++unit) {
        Port& pt = *ports_[unit];
        std::lock_guard lock(pt.failure_mutex);
        if (!pt.failure.empty()) {
            const std::string line = linux_serial::endpoint_failure_line("COM" + std::to_string(unit + 1), pt.wiring, pt.failure);
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }
}

}  // namespace palven
