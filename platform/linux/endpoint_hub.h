// The serial endpoints behind the two UARTs: one reader thread per open
// endpoint, the bytes it has read and the program has not yet taken (held
// bytes), and the queue of bytes waiting to be written.
//
// A device endpoint that goes away keeps its reader thread: the thread
// closes it, watches for its path and opens it again. It alone replaces a
// port's endpoint, under the port's output lock; the main flow uses the
// endpoint (settings, break, the output queue) only under that lock. The
// state the window title shows changes on either thread and is told to the
// main flow by state_version() and a wake-up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/linux/endpoint.h"
#include "platform/linux/interrupt_lock.h"

namespace palven {

class EndpointHub {
public:
    // Hands bytes to a UART's receive interrupt (called under the interrupt
    // lock, on either thread); gives how many it took.
    using Deliver = std::function<size_t(int unit, const uint8_t* bytes, size_t length)>;

    EndpointHub(const std::string (&wiring)[2], InterruptLock& interrupt_lock, Deliver deliver,
                std::function<void()> wake_main);
    ~EndpointHub();

    // What the host behind a port speaks (exec: gives its program a matching
    // locale); set before the endpoint is first used.
    void set_charset(int unit, HostCharset charset);

    // The UARTs' outputs; the endpoint is opened on first use.
    void line_changed(int unit, uint16_t divisor, uint8_t line_bits);
    void modem_changed(int unit, bool dtr, bool rts);
    void break_changed(int unit, bool on);
    void transmit(int unit, uint8_t byte);
    // The peer has not taken what was sent for a while (any thread).
    bool backlogged(int unit) const;
    void enables_changed(int unit);

    // The main flow hands held bytes over itself (interrupts on); true when
    // the program took some.
    bool deliver_from_main();
    // The main flow writes what waits to be written.
    void flush_pending_output();

    // The main flow is about to sleep, or is awake again.
    void set_main_sleeping(bool sleeping) { main_sleeping_.store(sleeping, std::memory_order_seq_cst); }
    bool main_sleeping() const { return main_sleeping_.load(std::memory_order_seq_cst); }
    // Counts the receive interrupts that handed bytes over.
    uint64_t deliveries() const { return deliveries_.load(std::memory_order_seq_cst); }

    // The window title: the port in use (the one the program last set up),
    // its endpoint and its state. Main flow only.
    std::string title();
    // The exec: program behind the port in use has ended and the program has
    // been handed every byte it sent (main flow).
    bool program_ended() const;
    // Changes whenever what title() says may have changed.
    uint64_t state_version() const { return state_version_.load(std::memory_order_acquire); }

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
    void state_changed();
    size_t deliver_held(Port& port, int unit);
    void flush_output(Port& port);
    void wake_reader(Port& port);

    InterruptLock& interrupt_lock_;
    Deliver deliver_;
    std::function<void()> wake_main_;
    std::function<linux_serial::ProgramTerminal()> describe_terminal_;
    std::unique_ptr<Port> ports_[2];
    int active_unit_ = 0;  // main flow only
    std::atomic<uint64_t> state_version_{0};

    alignas(64) std::atomic<bool> main_sleeping_{false};
    alignas(64) std::atomic<uint64_t> deliveries_{0};
    // Counts the main flow's looks at the held bytes (written by it alone).
    alignas(64) std::atomic<uint64_t> main_deliveries_{0};
    // Something waits to be written to an endpoint (on a line of its own:
    // the main flow reads it on every poll).
    alignas(64) std::atomic<bool> output_pending_{false};
};

}  // namespace palven
