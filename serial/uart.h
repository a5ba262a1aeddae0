// The 8250 UART driver: the interrupt-fed receive ring and XON/XOFF towards
// the host.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace palven {

struct LineSettings {
    int16_t port = 1;             // 1 = COM1, 2 = COM2
    uint32_t baud_rate = 2400;    // up to 115200; see the setup file's line block
    char parity[5] = "NONE";      // "NONE", "EVEN" or "ODD", NUL-terminated
    int16_t data_bits = 8;
    int16_t stop_bits = 1;
    uint8_t dtr = 1;  // the levels the line raises (1) or drops (0) at open
    uint8_t rts = 1;
};
inline constexpr uint8_t XOFF = 0x13;
inline constexpr uint8_t XON = 0x11;
inline constexpr int ring_size = 1024;
// XOFF once more than xoff_threshold wait, XON once fewer than
// xon_threshold do.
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

// What the serial layer works on: the UART and its ring, the user's line
// settings, and the PC. The program holds one and hands it over; the
// interrupt handlers get it as their context.
struct Line {
    Platform& platform;
    Serial& serial;
    LineSettings& line;
};

int open_line(Line& p);
int close_line(Line& p);
int set_baud_rate(Line& p, uint32_t rate);
void send_byte(Line& p, uint8_t byte);
void send_byte(const SerialPort& port, Platform& pc, uint8_t byte);
// A frame of bytes, in order, handed to the transmitter at once; the tap
// sees it as one.
void send_bytes(Line& p, const uint8_t* bytes, size_t length);

// Taking received bytes. Before each byte it takes, the main flow sends XON
// once fewer than xon_threshold wait (after an XOFF); after it, it tells the
// ring's count what it took, in batches of publish_batch while no threshold
// is near, else at once. The decisions fall on the same bytes whichever way
// the bytes are taken, one at a time or in slices.

// The bytes waiting as the main flow sees them.
inline int received_count(const Serial& s) {
    return s.ring.count.load(std::memory_order_acquire) - s.ring.taken_unpublished;
}
// The next byte waiting (as a signed char), or 0 when none waits.
int peek_received(const Serial& s);
// One byte; waits for it while none has come, or until a transfer's receive
// timeout runs out (then 0).
int receive_byte(Serial& s, Platform& pc);

// Bytes that wait, one after another in the ring, which may be handled and
// then taken with take_received as they come: at most limit, and none
// behind a byte whose take must first send XON or tell the count. An XON due
// before the first of them goes out now.
struct ReceivedSlice {
    const uint8_t* bytes = nullptr;
    int length = 0;
};
ReceivedSlice received_slice(Serial& s, Platform& pc, int limit);
// The first n bytes of the slice received_slice gave are taken.
void take_received(Serial& s, Platform& pc, int n);
// Copies up to count of the waiting bytes into `into` and takes them; how
// many (0 when none waits). Never waits.
int take_waiting(Serial& s, Platform& pc, uint8_t* into, int count);

// The same calls on a line.
inline int received_count(const Line& p) { return received_count(p.serial); }
inline int peek_received(const Line& p) { return peek_received(p.serial); }
inline int receive_byte(Line& p) { return receive_byte(p.serial, p.platform); }
inline int take_waiting(Line& p, uint8_t* into, int count) { return take_waiting(p.serial, p.platform, into, count); }

void flush_receive(Line& p);
// Holds palven's own XON/XOFF back (on) or gives them back (off). Holding
// first sends the XON an XOFF already sent is owed, so the peer never stays
// stopped.
void hold_software_flow(Line& p, bool hold);
void send_break(Line& p);
void send_break(const SerialPort& port, Platform& pc);
void receive_interrupt(void* line);
// The line control register value for the settings, and the divisor for a rate (0 if none).
uint8_t line_control_value(const char* parity, int16_t data_bits, int16_t stop_bits);
uint16_t divisor_for(uint32_t rate);
// The rates the divisor table has, lowest first.
std::vector<uint32_t> table_rates();

// Receive timeouts on the timer tick.
void install_tick_hook(Line& p);
void remove_tick_hook(Line& p);
void tick_interrupt(void* line);
uint16_t timeout_ticks_for(int16_t seconds);

}  // namespace palven
