// The 8250 UART driver: the interrupt-fed receive ring and XON/XOFF towards
// the host.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace palven {

struct Program;

inline constexpr uint8_t XOFF = 0x13;
inline constexpr uint8_t XON = 0x11;
inline constexpr int ring_size = 1024;
inline constexpr int xoff_threshold = 768;
inline constexpr int xon_threshold = 256;
inline constexpr unsigned break_length_ms = 200;
// How many taken bytes the main flow may hold back from the count while no
// threshold is near.
inline constexpr int publish_batch = 256;

// Sees every byte the program sends but flow control's (a recording's tx
// records); called on the main flow before the bytes go out.
struct TransmitTap {
    void (*handler)(void* context, const uint8_t* bytes, size_t length) = nullptr;
    void* context = nullptr;
};

struct SerialPort {
    uint16_t data_port = 0;
    uint16_t line_status_port = 0;
    uint16_t line_control_port = 0;
    uint8_t unmask = 0;
    uint8_t mask_bit = 0;
    uint8_t vector = 0;
    uint8_t unit = 0;  // 0 for COM1, 1 for COM2
    uint16_t line_open = 0;
    // What the host on this port speaks, taken from the wiring when the line
    // opens: how the parser reads bytes above 7Fh and how typed characters
    // go out.
    HostCharset host_charset = HostCharset::cp437;
    TransmitTap tap;
};

// Shared with receive_interrupt. The handler owns the write position, the
// main flow the read position; the count and the XOFF flag are single
// atomic accesses on both sides.
// Each side's fields on a cache line of their own, so that a flood costs
// no line transfer per byte.
struct ReceiveRing {
    std::array<uint8_t, ring_size> buffer{};
    alignas(64) std::atomic<int> write_position{0};
    alignas(64) std::atomic<int> read_position{0};
    // Bytes the main flow took and has not yet taken off the count: it tells
    // the count in batches while no threshold is near (main flow only).
    int taken_unpublished = 0;
    alignas(64) std::atomic<int> count{0};
    alignas(64) std::atomic<int> xoff_sent{0};
    // No XOFF goes out while set (a transfer runs: XON and XOFF on the line
    // would be read as its data); a full ring then leaves bytes in the UART.
    std::atomic<bool> xoff_held{false};
    // How many XOFF and XON bytes flow control sent so far, for the timing
    // file (each side counts its own; they alternate).
    std::atomic<uint32_t> xoffs_sent{0};
    std::atomic<uint32_t> xons_sent{0};
};

struct Serial {
    SerialPort port;
    ReceiveRing ring;
    InterruptVector saved_vector;
    // Receive timeouts of the transfers, counted down on the timer tick.
    int16_t receive_timeout_seconds = 0;
    std::atomic<uint16_t> receive_timeout_ticks{0};
    InterruptVector saved_tick_vector;
    bool tick_hook_installed = false;
};

int open_line(Program& p);
int close_line(Program& p);
int set_baud_rate(Program& p, uint32_t rate);
void send_byte(Program& p, uint8_t byte);
void send_byte(const SerialPort& port, Platform& pc, uint8_t byte);
// A frame of bytes one after another, as that many send_byte.
void send_bytes(Program& p, const uint8_t* bytes, size_t length);
// The per-byte path, below: a few memory reads while bytes wait, no call.
// The program's callers reach it through control/program.h.
inline int received_count(const Serial& s);
inline int peek_received(const Serial& s);
inline int receive_byte(Serial& s, Platform& pc);
// The bytes waiting from the read position that receive_byte would hand
// out one at a time on its short path (no wait, XON or count update on the
// way), at most limit, in one stretch of the ring at bytes: all but the
// last of the count returned may be taken, the last is the byte behind them.
inline int waiting_stretch(Program& p, int limit, const uint8_t*& bytes);
// Of those, the text (20h-7Eh) each byte of which is followed by more text.
// take_received takes n of them.
inline int waiting_text(Program& p, int limit, const uint8_t*& bytes);
inline void take_received(Program& p, int n);
// receive_byte's waits, XON and the count's updates.
int receive_byte_slow(Serial& s, Platform& pc);
void publish_taken(Serial& s, Platform& pc, int waiting);
void flush_receive(Program& p);
// Holds palven's own XON/XOFF back (on) or gives them back (off). Holding
// first sends the XON an XOFF already sent is owed, so the peer never stays
// stopped.
void hold_software_flow(Program& p, bool hold);
void send_break(Program& p);
void send_break(const SerialPort& port, Platform& pc);
void receive_interrupt(void* program);
// The line control register value for the settings, and the divisor for a rate (0 if none).
uint8_t line_control_value(const char* parity, int16_t data_bits, int16_t stop_bits);
uint16_t divisor_for(uint32_t rate);
// The rates the divisor table has, lowest first.
std::vector<uint32_t> table_rates();

// Receive timeouts on the timer tick.
void install_tick_hook(Program& p);
void remove_tick_hook(Program& p);
void tick_interrupt(void* program);
uint16_t timeout_ticks_for(int16_t seconds);

// The bytes waiting as the main flow sees them.
inline int waiting_bytes(const ReceiveRing& ring) {
    return ring.count.load(std::memory_order_acquire) - ring.taken_unpublished;
}

inline int received_count(const Serial& s) { return waiting_bytes(s.ring); }

inline int peek_received(const Serial& s) {
    const ReceiveRing& ring = s.ring;
    if (waiting_bytes(ring) == 0) return 0;
    return static_cast<int8_t>(ring.buffer[static_cast<size_t>(ring.read_position.load(std::memory_order_relaxed))]);
}

inline int receive_byte(Serial& s, Platform& pc) {
    ReceiveRing& ring = s.ring;
    const int waiting = waiting_bytes(ring);
    // Bytes wait, neither XON nor XOFF is near and no timeout runs: take one.
    const bool xoff_sent = ring.xoff_sent.load(std::memory_order_relaxed) != 0;
    const bool far_from_thresholds = xoff_sent ? waiting >= xon_threshold : waiting + publish_batch <= xoff_threshold;
    if (waiting > 1 && far_from_thresholds && ring.taken_unpublished < publish_batch - 1 &&
        s.receive_timeout_seconds == 0) [[likely]] {
        int at = ring.read_position.load(std::memory_order_relaxed);
        const uint8_t byte = ring.buffer[static_cast<size_t>(at)];
        if (++at >= ring_size) at = 0;
        ring.read_position.store(at, std::memory_order_relaxed);
        ++ring.taken_unpublished;
        return static_cast<int8_t>(byte);
    }
    return receive_byte_slow(s, pc);
}

}  // namespace palven
