#include "serial/uart.h"

#include <algorithm>
#include <cstring>

namespace palven {

namespace {

// UART register offsets.
constexpr uint16_t interrupt_enable = 1;  // from the data register port
constexpr uint16_t modem_control = 1;     // from the line control register port
constexpr uint8_t lsr_thre = 0x20;
constexpr uint8_t lcr_dlab = 0x80;
constexpr uint8_t lcr_set_break = 0x40;
constexpr uint8_t mcr_dtr = 0x01, mcr_rts = 0x02, mcr_out2 = 0x08;

struct PortRow {
    uint16_t data_port;
    uint16_t line_status_port;
    uint16_t line_control_port;
    uint8_t unmask;
    uint8_t mask_bit;
    uint8_t vector;
};

constexpr PortRow port_table[2] = {
    {0x3F8, 0x3FD, 0x3FB, 0xEF, 0x10, 0x0C},  // COM1, IRQ 4
    {0x2F8, 0x2FD, 0x2FB, 0xF7, 0x08, 0x0B},  // COM2, IRQ 3
};

struct DivisorRow {
    uint32_t rate;
    uint16_t divisor;  // 1.8432 MHz / (16 x rate), rounded
};

constexpr DivisorRow divisor_table[] = {
    {50, 2304},   {75, 1536},  {110, 1047}, {150, 768},  {300, 384},   {600, 192},   {1200, 96},
    {1800, 64},   {2000, 58},  {2400, 48},  {4800, 24},  {9600, 12},   {19200, 6},   {38400, 3},
    {57600, 2},   {115200, 1},
};

}  // namespace

uint16_t divisor_for(uint32_t rate) {
    for (const DivisorRow& row : divisor_table) {
        if (row.rate == rate) return row.divisor;
    }
    return 0;
}

std::vector<uint32_t> table_rates() {
    std::vector<uint32_t> rates;
    for (const DivisorRow& row : divisor_table) rates.push_back(row.rate);
    return rates;
}

uint8_t line_control_value(const char* parity, int16_t data_bits, int16_t stop_bits) {
    uint8_t value = 0;
    // The parity text is compared within its five bytes only.
    if (std::strncmp(parity, "EVEN", 5) == 0) {
        value = 0x18;
    } else if (std::strncmp(parity, "ODD", 5) == 0) {
        value = 0x08;
    }
    if (stop_bits == 2) value |= 0x04;
    if (data_bits == 6) value |= 0x01;
    if (data_bits == 7) value |= 0x02;
    if (data_bits == 8) value |= 0x03;
    return value;
}

int set_baud_rate(Line& p, uint32_t rate) {
    const uint16_t divisor = divisor_for(rate);
    if (divisor == 0) return -1;
    Platform& pc = p.platform;
    const SerialPort& port = p.serial.port;
    const uint8_t lcr = pc.port_in(port.line_control_port);
    pc.port_out(port.line_control_port, lcr | lcr_dlab);
    pc.port_out(port.data_port, static_cast<uint8_t>(divisor));
    pc.port_out(static_cast<uint16_t>(port.data_port + 1), static_cast<uint8_t>(divisor >> 8));
    pc.port_out(port.line_control_port, lcr);
    return 0;
}

int open_line(Line& p) {
    Serial& s = p.serial;
    if (s.port.line_open) return 0;
    if (p.line.port != 1 && p.line.port != 2) return -1;
    const PortRow& row = port_table[p.line.port - 1];
    // Bytes the ring holds from this same port, received before the line
    // was closed (a visit to the Communications screen), are valid data and
    // stay; another port starts with an empty ring.
    const bool same_port = s.port.data_port == row.data_port;
    s.port.data_port = row.data_port;
    s.port.line_status_port = row.line_status_port;
    s.port.line_control_port = row.line_control_port;
    s.port.unmask = row.unmask;
    s.port.mask_bit = row.mask_bit;
    s.port.vector = row.vector;
    s.port.unit = static_cast<uint8_t>(p.line.port - 1);
    s.port.host_charset = p.platform.host_charset(s.port.unit);

    set_baud_rate(p, p.line.baud_rate);

    s.port.line_open = 1;
    if (!same_port) {
        s.ring.read_position.store(0, std::memory_order_relaxed);
        s.ring.write_position.store(0, std::memory_order_relaxed);
        s.ring.count.store(0, std::memory_order_seq_cst);
        s.ring.taken_unpublished = 0;
        p.platform.receive_room_made(0);
    }

    Platform& pc = p.platform;
    s.saved_vector = pc.get_vector(s.port.vector);
    pc.set_vector(s.port.vector, InterruptVector{&receive_interrupt, &p});
    pc.port_out(s.port.line_control_port,
                line_control_value(p.line.parity, p.line.data_bits, p.line.stop_bits));
    const uint8_t mcr = static_cast<uint8_t>(mcr_out2 | (p.line.dtr ? mcr_dtr : 0) | (p.line.rts ? mcr_rts : 0));
    pc.port_out(static_cast<uint16_t>(s.port.line_control_port + modem_control), mcr);
    pc.port_in(s.port.data_port);
    pc.port_out(static_cast<uint16_t>(s.port.data_port + interrupt_enable), 0x01);
    pc.port_out(pc::pic_mask, pc.port_in(pc::pic_mask) & s.port.unmask);
    return 0;
}

int close_line(Line& p) {
    Serial& s = p.serial;
    if (s.port.line_open) {
        Platform& pc = p.platform;
        s.port.line_open = 0;
        pc.disable_interrupts();
        pc.port_out(pc::pic_mask, pc.port_in(pc::pic_mask) | s.port.mask_bit);
        pc.enable_interrupts();
        pc.set_vector(s.port.vector, s.saved_vector);
    }
    return 0;
}

void send_byte(Line& p, uint8_t byte) { send_byte(p.serial.port, p.platform, byte); }

namespace {

// The byte goes out unseen by the tap: flow control's own, counted in the
// ring, which the receive interrupt may send on another thread.
void put_byte(const SerialPort& port, Platform& pc, uint8_t byte) {
    // No line was ever opened: there is no UART behind the zero ports, and
    // what is sent goes nowhere.
    if (port.data_port == 0) return;
    while ((pc.port_in(port.line_status_port) & lsr_thre) == 0) {
    }
    pc.port_out(port.data_port, byte);
}

}  // namespace

void send_byte(const SerialPort& port, Platform& pc, uint8_t byte) {
    if (port.data_port != 0 && port.tap.handler) port.tap.handler(port.tap.context, &byte, 1);
    put_byte(port, pc, byte);
}

void send_bytes(Line& p, const uint8_t* bytes, size_t length) {
    const SerialPort& port = p.serial.port;
    if (port.data_port == 0 || length == 0) return;
    if (port.tap.handler) port.tap.handler(port.tap.context, bytes, length);
    // The transmitter holds what it is given until the line takes it, so
    // once it is ready it takes the whole frame.
    while ((p.platform.port_in(port.line_status_port) & lsr_thre) == 0) {
    }
    p.platform.port_out_string(port.data_port, bytes, length);
}

void receive_interrupt(void* context) {
    Line& p = *static_cast<Line*>(context);
    Platform& pc = p.platform;
    ReceiveRing& ring = p.serial.ring;
    const uint16_t data_port = p.serial.port.data_port;
    const uint16_t status_port = p.serial.port.line_status_port;
    // Every byte the UART has waiting is taken in this interrupt; the count
    // is published once for the lot, and at once where a threshold needs it.
    int waiting = ring.count.load(std::memory_order_acquire);
    int unpublished = 0;
    int at = ring.write_position.load(std::memory_order_relaxed);
    auto publish = [&] {
        if (unpublished == 0) return;
        ring.write_position.store(at, std::memory_order_relaxed);
        waiting = ring.count.fetch_add(unpublished, std::memory_order_acq_rel) + unpublished;
        unpublished = 0;
    };
    // The count may still hold bytes the main flow has taken but not yet
    // taken off (it does so in batches); for the XOFF threshold the
    // positions tell what really waits. A read position seen late only
    // makes the value higher, never lower than the truth.
    auto really_waiting = [&] {
        const int counted = waiting + unpublished;
        const int between = (at - ring.read_position.load(std::memory_order_relaxed) + ring_size) % ring_size;
        return between == 0 ? counted : std::min(counted, between);
    };
    while (pc.port_in(status_port) & 0x01) {
        if (waiting + unpublished >= ring_size) {
            // A full ring leaves the byte in the UART: the machine holds it
            // and the rest of the stream until room is made.
            publish();
            waiting = ring.count.load(std::memory_order_acquire);
            if (waiting >= ring_size) break;
        }
        // As many bytes as fit before the buffer's end, the ring's room, or
        // the XOFF threshold, read in one string input.
        int room = std::min(ring_size - (waiting + unpublished), ring_size - at);
        // No XOFF goes out while one is out, or while a transfer holds them back.
        const bool xoff_may_go =
            ring.xoff_sent.load(std::memory_order_relaxed) != 1 && !ring.xoff_held.load(std::memory_order_relaxed);
        if (xoff_may_go && waiting + unpublished + room > xoff_threshold) {
            const int really = really_waiting();
            if (really <= xoff_threshold) room = std::min(room, xoff_threshold + 1 - really);
        }
        const int got = static_cast<int>(
            pc.port_in_string(data_port, &ring.buffer[static_cast<size_t>(at)], static_cast<size_t>(room)));
        at += got;
        if (at >= ring_size) at = 0;
        unpublished += got;
        if (xoff_may_go && waiting + unpublished > xoff_threshold) {
            publish();
            if (really_waiting() > xoff_threshold) {
                put_byte(p.serial.port, pc, XOFF);
                ring.xoff_sent.store(1, std::memory_order_relaxed);
                ring.xoffs_sent.fetch_add(1, std::memory_order_release);
            }
        }
        if (got == 0) break;
    }
    publish();
    pc.port_out(pc::pic_command, 0x20);
}

namespace {

// The rules of taking, in one place. XON is due before a take while this
// many wait, after an XOFF.
bool xon_due(const ReceiveRing& ring, int waiting) {
    return ring.xoff_sent.load(std::memory_order_relaxed) != 0 && waiting < xon_threshold;
}

// After a take that left this many waiting, near the XOFF threshold every
// byte counts: the handler must see the room made at once.
bool near_xoff(const ReceiveRing& ring, int waiting) {
    return ring.xoff_sent.load(std::memory_order_relaxed) == 0 && waiting + publish_batch > xoff_threshold;
}

// The count is told after a take when the batch is full, when the ring is
// empty (an empty ring has all its room), and near the XOFF threshold.
bool tell_due(const ReceiveRing& ring, int waiting) {
    return ring.taken_unpublished >= publish_batch || waiting == 0 || near_xoff(ring, waiting);
}

void publish_taken(Serial& s, Platform& pc, int waiting) {
    ReceiveRing& ring = s.ring;
    ring.count.fetch_sub(ring.taken_unpublished, std::memory_order_acq_rel);
    ring.taken_unpublished = 0;
    pc.receive_room_made(waiting);
}

// The XON an XOFF sent is owed, with interrupts off: the flag cleared and
// the byte counted as flow control's, unseen by the tap.
void send_owed_xon(ReceiveRing& ring, const SerialPort& port, Platform& pc) {
    ring.xoff_sent.store(0, std::memory_order_relaxed);
    put_byte(port, pc, XON);
    ring.xons_sent.fetch_add(1, std::memory_order_release);
}

// The decision is made with interrupts off, as the handler makes its XOFF
// decision: the flag and the order of XON and XOFF on the line always agree.
void send_xon_if_due(Serial& s, Platform& pc, int waiting) {
    ReceiveRing& ring = s.ring;
    if (!xon_due(ring, waiting)) return;
    pc.disable_interrupts();
    if (ring.xoff_sent.load(std::memory_order_relaxed) != 0) send_owed_xon(ring, s.port, pc);
    pc.enable_interrupts();
}

}  // namespace

int peek_received(const Serial& s) {
    if (received_count(s) == 0) return 0;
    return static_cast<int8_t>(s.ring.buffer[static_cast<size_t>(s.ring.read_position.load(std::memory_order_relaxed))]);
}

ReceivedSlice received_slice(Serial& s, Platform& pc, int limit) {
    const int waiting = received_count(s);
    if (waiting == 0 || limit <= 0) return {};
    send_xon_if_due(s, pc, waiting);
    ReceiveRing& ring = s.ring;
    const int at = ring.read_position.load(std::memory_order_relaxed);
    int most = std::min({limit, waiting, ring_size - at});
    if (near_xoff(ring, waiting - 1)) {
        // Near the XOFF threshold every take tells the count: a slice stays
        // within that stretch and is told once, at its end.
        most = std::min(most, waiting - 1 - (xoff_threshold - publish_batch));
    } else {
        most = std::min(most, publish_batch - ring.taken_unpublished);
        if (ring.xoff_sent.load(std::memory_order_relaxed) != 0) most = std::min(most, waiting - xon_threshold + 1);
    }
    // (An XOFF the handler sent since the count was read leaves none.)
    if (most <= 0) return {};
    return {&ring.buffer[static_cast<size_t>(at)], most};
}

void take_received(Serial& s, Platform& pc, int n) {
    if (n <= 0) return;
    ReceiveRing& ring = s.ring;
    const int waiting = received_count(s) - n;
    int at = ring.read_position.load(std::memory_order_relaxed) + n;
    if (at >= ring_size) at -= ring_size;
    ring.read_position.store(at, std::memory_order_relaxed);
    ring.taken_unpublished += n;
    if (tell_due(ring, waiting)) publish_taken(s, pc, waiting);
}

int take_waiting(Serial& s, Platform& pc, uint8_t* into, int count) {
    int got = 0;
    while (got < count) {
        const ReceivedSlice slice = received_slice(s, pc, count - got);
        if (slice.length == 0) break;
        std::memcpy(into + got, slice.bytes, static_cast<size_t>(slice.length));
        take_received(s, pc, slice.length);
        got += slice.length;
    }
    return got;
}

int receive_byte(Serial& s, Platform& pc) {
    int waiting = received_count(s);
    send_xon_if_due(s, pc, waiting);
    if (s.receive_timeout_seconds != 0) {
        s.receive_timeout_ticks.store(timeout_ticks_for(s.receive_timeout_seconds), std::memory_order_relaxed);
    }
    while (waiting == 0) {
        if (s.receive_timeout_seconds != 0 && s.receive_timeout_ticks.load(std::memory_order_relaxed) == 0) {
            return 0;
        }
        // Nothing waits and no line may ever deliver: the wait is the
        // machine's to spend (keys, frames, ticks go on meanwhile).
        pc.idle();
        waiting = received_count(s);
    }
    // A byte that came in with the tick that ran the countdown out is still a
    // received byte: the caller must not take it for a timeout. Ticks come
    // only inside the machine's calls, so none can land before it looks.
    if (s.receive_timeout_seconds != 0 && s.receive_timeout_ticks.load(std::memory_order_relaxed) == 0) {
        s.receive_timeout_ticks.store(1, std::memory_order_relaxed);
    }
    const uint8_t byte = s.ring.buffer[static_cast<size_t>(s.ring.read_position.load(std::memory_order_relaxed))];
    take_received(s, pc, 1);
    return static_cast<int8_t>(byte);
}

void flush_receive(Line& p) {
    ReceiveRing& ring = p.serial.ring;
    Platform& pc = p.platform;
    pc.disable_interrupts();
    if (ring.xoff_sent.load(std::memory_order_relaxed)) send_owed_xon(ring, p.serial.port, pc);
    ring.read_position.store(0, std::memory_order_relaxed);
    ring.write_position.store(0, std::memory_order_relaxed);
    ring.count.store(0, std::memory_order_seq_cst);
    ring.taken_unpublished = 0;
    pc.enable_interrupts();
    pc.receive_room_made(0);
}

void hold_software_flow(Line& p, bool hold) {
    ReceiveRing& ring = p.serial.ring;
    Platform& pc = p.platform;
    pc.disable_interrupts();
    if (hold && ring.xoff_sent.load(std::memory_order_relaxed)) send_owed_xon(ring, p.serial.port, pc);
    ring.xoff_held.store(hold, std::memory_order_relaxed);
    pc.enable_interrupts();
}

void send_break(const SerialPort& port, Platform& pc) {
    if (port.line_control_port == 0) return;
    const uint8_t lcr = pc.port_in(port.line_control_port);
    pc.port_out(port.line_control_port, lcr | lcr_set_break);
    pc.wait_ms(break_length_ms);
    pc.port_out(port.line_control_port, static_cast<uint8_t>(lcr & ~lcr_set_break));
}

void send_break(Line& p) { send_break(p.serial.port, p.platform); }

// --- Receive timeouts --------------------------------------------------------

uint16_t timeout_ticks_for(int16_t seconds) {
    const int16_t product = static_cast<int16_t>(seconds * 182);
    return static_cast<uint16_t>(product / 10 + 1);
}

void tick_interrupt(void* context) {
    Line& p = *static_cast<Line*>(context);
    Serial& s = p.serial;
    if (s.saved_tick_vector.handler) s.saved_tick_vector.handler(s.saved_tick_vector.context);
    const uint16_t ticks = s.receive_timeout_ticks.load(std::memory_order_relaxed);
    if (ticks != 0) s.receive_timeout_ticks.store(static_cast<uint16_t>(ticks - 1), std::memory_order_relaxed);
}

void install_tick_hook(Line& p) {
    Serial& s = p.serial;
    if (s.tick_hook_installed) return;
    s.saved_tick_vector = p.platform.get_vector(pc::vector_user_tick);
    p.platform.set_vector(pc::vector_user_tick, InterruptVector{&tick_interrupt, &p});
    s.tick_hook_installed = true;
}

void remove_tick_hook(Line& p) {
    Serial& s = p.serial;
    if (!s.tick_hook_installed) return;
    p.platform.set_vector(pc::vector_user_tick, s.saved_tick_vector);
    s.saved_tick_vector = InterruptVector{};
    s.tick_hook_installed = false;
    s.receive_timeout_seconds = 0;
}

}  // namespace palven
