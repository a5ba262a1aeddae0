// The serial endpoints behind the two UARTs: one reader thread per open
// endpoint, the bytes it has read and the program has not yet taken (held
// bytes), and the queue of bytes waiting to be written.
//
// The real machine's threads
// --------------------------
// - The main flow runs the program: all of its logic, video memory, the
//   frames drawn from it, the timer tick, child programs. It writes what
//   waits to be written at its polls. While it takes received bytes (it is
//   in its main loop or waits for a byte: "attentive") it alone hands held
//   bytes to the UART, a little ahead of what it takes, and when none are
//   held it reads the endpoint itself.
// - The console input thread (ConsoleFrontend) reads the user's terminal and
//   puts keys in the BIOS key buffer and the shift flags in the BIOS data
//   area (both PcModel's, under its key lock).
// - One reader thread per open endpoint reads into the held bytes, writes
//   the output queue when the endpoint did not take it all at once, and
//   hands held bytes to the UART itself when the main flow is away (a child
//   program, a setup screen, a pause: anything that does not take bytes).
// - Signal handlers, on whichever thread the kernel picks: a fatal signal
//   gives the terminal back and ends the process; SIGWINCH marks a resize.
//
// Every handshake between them
// ----------------------------
// 1. Interrupts: every hand-over of held bytes is a receive interrupt and runs
//    under the interrupt lock, on either thread; so does the tick. held_from
//    moves only under that lock, so two threads never hand over a byte twice.
// 2. Held bytes: whoever reads the endpoint appends (held_to), under the
//    port's read lock: the reader, or the main flow when it holds none. Both
//    only try the lock; the one that fails leaves the bytes to the holder,
//    and a reader that failed polls again (the bytes, still there, wake it
//    at once). The main flow leaves an end of the stream or an error for the
//    reader to read again. The interrupts alone take (held_from). Each index
//    is one atomic that only grows. The reader replaces an endpoint under the
//    read lock too, waiting for it.
// 3. The main flow's sleep and the reader's bytes: the main flow stores
//    main_sleeping_ and then reads held_to and deliveries_; the reader stores
//    held_to (or bumps deliveries_) and then reads main_sleeping_. All four
//    accesses are sequentially consistent (the main flow's look is
//    holds_bytes() and deliveries(), after set_main_sleeping(true) in
//    LinuxMachine::idle), so at least one side sees the
//    other: the main flow takes the bytes before it sleeps, or the reader
//    wakes it through its eventfd. The main flow also sleeps on the
//    endpoints of which it holds no bytes, so that bytes wake it as soon as
//    the reader; only while the reader reads them: a line that ended reads
//    as ended for ever, and is its reader's to close.
// 4. Keys, the Alt flag, a resize, a line that changes state (the window
//    title): their thread stores first, then signals the main flow's eventfd,
//    every time. The eventfd keeps the signal until the main flow reads it
//    after its sleep, and it looks at the keys after that read, so nothing
//    waits for a timeout.
// 5. Room for the reader: when the held bytes are full the reader sets
//    waiting_for_room and waits on its condition variable; whoever takes a
//    read chunk's worth clears the flag under room_mutex and notifies. A
//    notification missed in between costs at most the wait's 50 ms bound.
// 6. Away: the main flow counts its attentive looks at the held bytes
//    (main_looks_). A reader holding bytes that sees the count stand still
//    for away_after_ms while the main flow is not asleep in idle() takes the
//    main flow for away and hands the bytes over itself; the program's own
//    receive interrupt then fills its buffer and sends XOFF as it should.
// 6a. The main flow's own reads: each read of the main flow that brings bytes
//    counts (main_reads); one that meets an end of the stream or an error
//    sets main_left_end and signals the reader's eventfd. A reader that saw
//    the count move within away_after_ms leaves the endpoint's bytes to the
//    main flow (it polls without POLLIN until that time is out), so during a
//    flood one thread reads and is woken, not two; an end the main flow met
//    sends the reader back to reading at once.
// 7. The program's estimate of its receive buffer (ring_estimate_) is read
//    and written under the interrupt lock only.
// 8. Output: the queue is under out_mutex. The main flow writes at its polls;
//    what the endpoint does not take wakes the reader, which polls for room.
// 9. Stop: running is cleared and the reader woken through its eventfd and
//    its condition variable, then joined.
// 10. A TCP connection is made by a thread of its own (endpoint.cpp); the
//    socket takes over the descriptor the reader already polls, which that
//    poll does not see, so the connecting thread stores the connection's
//    state and then signals the reader's eventfd, under the connection's
//    lock (the endpoint's end takes the same lock before the eventfd closes).
//
// A device endpoint that goes away keeps its reader thread: the thread
// closes it, watches for its path and opens it again. It alone replaces a
// port's endpoint, under the port's output lock; the main flow uses the
// endpoint (settings, break, the output queue) only under that lock. The
// state the window title shows changes on either thread and is told to the
// main flow by state_version() and a wake-up.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <poll.h>

#include "platform/linux/endpoints/endpoint.h"
#include "platform/linux/interrupt_lock.h"

namespace palven {

class EndpointHub {
public:
    // Hands bytes to a UART's receive interrupt (called under the interrupt
    // lock, on either thread); gives how many it took.
    using Deliver = std::function<size_t(int unit, const uint8_t* bytes, size_t length)>;

    // What the main flow keeps waiting in the program's receive buffer while
    // it takes bytes: a pty or a socket brings thousands at once where a
    // UART brings one at a time, and a buffer filled to its XOFF threshold
    // by such a burst would stop a host for nothing.
    static constexpr int attentive_fill = 512;
    // How long the main flow may leave held bytes unlooked at before the
    // reader takes it for away (busy elsewhere) and hands them over itself.
    static constexpr unsigned away_after_ms = 50;

    EndpointHub(const std::string (&wiring)[2], InterruptLock& interrupt_lock, Deliver deliver,
                std::function<void()> wake_main);
    ~EndpointHub();
    EndpointHub(const EndpointHub&) = delete;
    EndpointHub& operator=(const EndpointHub&) = delete;

    // What the host behind a port speaks (exec: gives its program a matching
    // locale); set before the endpoint is first used.
    void set_charset(int unit, HostCharset charset);

    // The UARTs' outputs; the endpoint is opened on first use.
    void line_changed(int unit, uint16_t divisor, uint8_t line_bits);
    void modem_changed(int unit, bool dtr, bool rts);
    void break_changed(int unit, bool on);
    void transmit(int unit, const uint8_t* bytes, size_t length);
    // The peer has not taken what was sent for a while (any thread).
    bool backlogged(int unit) const;
    void enables_changed(int unit);

    // The main flow, taking bytes, with interrupts on: hands over held bytes
    // up to attentive_fill waiting in the program's buffer. waiting is what
    // the program says waits there now, or -1 when it did not say. With
    // read_endpoints (before it sleeps, not in a spin: a read of a pty with
    // nothing to read is not cheap) it reads an endpoint of which it holds
    // no bytes itself. True when the program took some.
    bool deliver_from_main(int waiting = -1, bool read_endpoints = false);
    // The main flow writes what waits to be written.
    void flush_pending_output();
    // The descriptors the main flow may wait on itself before it sleeps in
    // idle(): the open endpoints of which it holds no bytes (at most two).
    int wait_descriptors(pollfd* fds);

    // The main flow is about to sleep in idle(), or is awake again.
    void set_main_sleeping(bool sleeping) { main_sleeping_.store(sleeping, std::memory_order_seq_cst); }
    // Counts the readers' hand-overs (made while the main flow was away).
    uint64_t deliveries() const { return deliveries_.load(std::memory_order_seq_cst); }
    // How often a reader's wait ended by its timer, not by what it waited
    // for (room, bytes, a wake-up): the away check, a device's slow look for
    // its path, the end of the time it leaves the bytes to the main flow,
    // and the bounds that hide a lost wake-up.
    uint64_t timer_wakeups() const { return timer_wakeups_.load(std::memory_order_relaxed); }
    // How often a reader waiting for room was ended by its timer although
    // the main flow had made room for a chunk: a wake-up it did not give.
    uint64_t room_wakeups_missed() const { return room_wakeups_missed_.load(std::memory_order_relaxed); }
    // How often a reader's wait ended with the endpoint's bytes to read: few
    // while the main flow reads a flood itself (handshake 6a).
    uint64_t read_wakeups() const { return read_wakeups_.load(std::memory_order_relaxed); }
    // Whether a reader holds bytes the program has not taken (sequentially
    // consistent: the main flow's last look before it sleeps).
    bool holds_bytes() const;

    // The window title: the port in use (the one the program last set up),
    // its endpoint and its state. Main flow only.
    std::string title();
    // What the title says of the port in use after its name, and its state.
    std::string line_text(linux_serial::LineState& state);
    // The same for a recording's notes: open, the wiring with the line's
    // rate and format ("exec:/bin/sh 9600 8N1"); else why it is not.
    std::string line_note(linux_serial::LineState& state);
    int active_unit() const { return active_unit_; }
    // The exec: program behind the port in use has ended and the program has
    // been handed every byte it sent (main flow).
    bool program_ended() const;
    // Changes whenever what title() says may have changed.
    uint64_t state_version() const { return state_version_.load(std::memory_order_acquire); }

    // How the line of a port stands while its endpoint is not there (main flow).
    Platform::LineAway line_away(int unit);
    // Moves on whenever line_away may tell something new.
    uint64_t away_changes() const { return away_changes_.load(std::memory_order_acquire); }
    // What the line of a port is doing now (main flow).
    Platform::LineStatus line_status(int unit);
    // Moves on at every change of what line_status tells: bytes sent or
    // received, the modem lines, a server's notification, the line opened or
    // lost (sequentially consistent, with watch_status).
    uint64_t status_changes() const { return status_changes_.load(std::memory_order_seq_cst); }
    // While on, every change of the line status wakes the main flow.
    void watch_status(bool on) { status_watched_.store(on, std::memory_order_seq_cst); }

    // What an exec: program started from now on is told of its terminal;
    // asked on the main flow as the endpoint opens.
    void describe_terminal(std::function<linux_serial::ProgramTerminal()> describe) {
        describe_terminal_ = std::move(describe);
    }

    // Stops the readers and writes what waits.
    void stop();
    // Why an endpoint could not be opened or went away, on standard error.
    void report();

private:
    struct Port;

    bool ensure_endpoint(int unit);
    void reader_loop(int unit);
    void read_until_gone(int unit);
    void device_gone(Port& port);
    void wait_for_device(Port& port);
    void reconnect(Port& port);
    void state_changed();
    void line_status_changed();
    // An endpoint (re)opened takes its place: its counts start, its status
    // changes are watched. Under both of the port's locks, or before its
    // reader runs.
    void install_endpoint(Port& port, std::unique_ptr<linux_serial::Endpoint> endpoint);
    void count_received(Port& port, ssize_t n);
    // The receive interrupt for held bytes while no more than fill wait in
    // the program's buffer.
    size_t deliver_held(Port& port, int unit, size_t fill);
    bool read_from_main(Port& port);
    // from_reader: the reader itself, which then polls for room, and leaves
    // a pending line change and the bytes behind it to the main flow.
    void flush_output(Port& port, bool from_reader = false);
    void wake_reader(Port& port);

    InterruptLock& interrupt_lock_;
    Deliver deliver_;
    std::function<void()> wake_main_;
    std::function<linux_serial::ProgramTerminal()> describe_terminal_;
    std::unique_ptr<Port> ports_[2];
    int active_unit_ = 0;  // main flow only
    std::atomic<uint64_t> state_version_{0};

    // Under the interrupt lock: bytes waiting in the program's receive
    // buffer as last told, plus what was handed over since.
    int ring_estimate_ = 0;

    alignas(64) std::atomic<bool> main_sleeping_{false};
    alignas(64) std::atomic<uint64_t> deliveries_{0};
    std::atomic<uint64_t> timer_wakeups_{0};
    std::atomic<uint64_t> room_wakeups_missed_{0};
    std::atomic<uint64_t> read_wakeups_{0};
    alignas(64) std::atomic<uint64_t> status_changes_{0};
    std::atomic<uint64_t> away_changes_{0};
    std::atomic<bool> status_watched_{false};
    // Counts the main flow's attentive looks at the held bytes (it alone writes).
    alignas(64) std::atomic<uint64_t> main_looks_{0};
    // Something waits to be written to an endpoint (on a line of its own:
    // the main flow reads it on every poll).
    alignas(64) std::atomic<bool> output_pending_{false};
};

}  // namespace palven
