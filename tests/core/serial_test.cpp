// The UART driver: line settings, the receive ring with XON/XOFF, and the
// receive timeouts on the timer tick.

#include <algorithm>

#include "support/fixture.h"

namespace palven::testing {
namespace {

// Each test starts with a running program and an open line. Tests feed the ring through the
// machine as the host, empty it through receive_byte, and read the outcome from the ring's
// counters, the transmitted bytes and the recorded line events.
class SerialTest : public ProgramTest {
protected:
    void SetUp() override { start(); }

    SimLineEvent last_line() const {
        // If no line setting was recorded, this modem event is returned, so its kind tells a
        // caller that nothing was found.
        SimLineEvent found{SimLineEvent::Kind::modem};
        for (const SimLineEvent& e : machine.line_events()) {
            // Each match replaces the one before, which leaves the latest setting; modem and break
            // events in between are skipped.
            if (e.kind == SimLineEvent::Kind::line) found = e;
        }
        return found;
    }
    // Host bytes only: the ring fills, nothing is taken.
    void arrive(size_t count, char first = 0) {
        std::string bytes;
        // The values count up from first and wrap after 256, so a lost or doubled byte shows in
        // what is read back.
        for (size_t i = 0; i < count; ++i) bytes.push_back(static_cast<char>(first + static_cast<char>(i)));
        machine.host_send(bytes);
    }
    void take(int count) {
        // These are ordinary reads and have their side effects: a read may send XON, and with no
        // timeout set one on an empty ring waits. Take no more than has arrived.
        for (int i = 0; i < count; ++i) receive_byte(program);
    }
    // The two iterators must belong to the same string, so this relies on sent() returning a
    // reference and not a copy.
    int xoffs() const { return static_cast<int>(std::count(machine.sent().begin(), machine.sent().end(), '\x13')); }
    int xons() const { return static_cast<int>(std::count(machine.sent().begin(), machine.sent().end(), '\x11')); }
    const ReceiveRing& ring() const { return program.serial.ring; }
};

TEST_F(SerialTest, line_control_from_parity_data_and_stop_bits) {
    struct Case {
        const char* parity;
        int16_t data_bits, stop_bits;
        uint8_t value;
    };
    // The value is a sum of bits: data bits less 5, plus 04h for two stop bits, plus 08h for odd
    // or 18h for even parity. EVEN, 8, 2 gives 03h + 04h + 18h = 1Fh.
    const Case cases[] = {
        {"EVEN", 7, 1, 0x1A},
        {"NONE", 8, 1, 0x03},
        {"ODD", 8, 2, 0x0F},
        {"NONE", 5, 1, 0x00},
        {"NONE", 6, 2, 0x05},
        {"EVEN", 8, 2, 0x1F},
        {"MARK", 9, 3, 0x00},  // unknown texts and counts add nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.parity) + " " + std::to_string(c.data_bits) + " " + std::to_string(c.stop_bits));
        // An open on a line that is still open does nothing, so each case has to close it first.
        close_line(program);
        // The copy below brings no terminating zero. Without this clearing, "ODD" after "NONE"
        // would read as "ODDE".
        std::memset(program.line.parity, 0, sizeof program.line.parity);
        std::memcpy(program.line.parity, c.parity, std::strlen(c.parity));
        program.line.data_bits = c.data_bits;
        program.line.stop_bits = c.stop_bits;
        // A different rate each time, so that the UART reports every setting.
        program.line.baud_rate = program.line.baud_rate == 9600 ? 1200 : 9600;
        ASSERT_EQ(open_line(program), 0);
        EXPECT_EQ(last_line().line_bits, c.value);
        EXPECT_EQ(line_control_value(program.line.parity, c.data_bits, c.stop_bits), c.value);
    }
}

TEST_F(SerialTest, the_sixteen_rates_and_their_divisors) {
    struct Case {
        uint32_t rate;
        uint16_t divisor;
    };
    // A divisor is 115200 divided by the rate, to the nearest whole number: 110 gives 1047.27 and
    // so 1047, 2000 gives 57.6 and so 58.
    const Case cases[] = {
        {50, 2304}, {75, 1536}, {110, 1047}, {150, 768},  {300, 384},  {600, 192},   {1200, 96},
        {1800, 64}, {2000, 58}, {2400, 48},  {4800, 24},  {9600, 12},  {19200, 6},   {38400, 3},
        {57600, 2}, {115200, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(set_baud_rate(program, c.rate), 0);
        EXPECT_EQ(last_line().divisor, c.divisor);
        // The line control register is given back as it was (8N1, no DLAB).
        EXPECT_EQ(last_line().line_bits, 0x03);
        EXPECT_EQ(machine.port_in(0x3FB), 0x03);
    }
    // A refused rate must not reach the UART, so the number of events has to stay as it is here.
    const size_t events = machine.line_events().size();
    // 49664 is what a 16-bit field keeps of 115200.
    for (uint32_t rate : {0u, 1u, 49u, 2401u, 9601u, 38399u, 49664u, 57601u, 65535u, 115201u, 230400u}) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(set_baud_rate(program, rate), -1);
    }
    EXPECT_EQ(machine.line_events().size(), events);
    // Still the divisor of 115200, the last rate that was accepted.
    EXPECT_EQ(last_line().divisor, 1);
}

TEST_F(SerialTest, reopening_with_a_rate_outside_the_table_keeps_the_divisor) {
    close_line(program);
    program.line.baud_rate = 9600;
    open_line(program);
    ASSERT_EQ(last_line().divisor, 12);
    close_line(program);
    program.line.baud_rate = 9601;
    // The open succeeds although the rate is refused: the line works on with divisor 12, left from
    // 9600.
    EXPECT_EQ(open_line(program), 0);
    EXPECT_EQ(last_line().divisor, 12);
    EXPECT_EQ(program.serial.port.line_open, 1);
}

TEST_F(SerialTest, open_raises_dtr_and_rts_and_unmasks_its_irq_and_close_masks_it) {
    struct Case {
        int16_t port;
        uint8_t irq_bit, vector;
        uint16_t base;
    };
    // COM1 uses IRQ 4, so mask bit 10h and vector 0Ch; COM2 uses IRQ 3, so mask bit 08h and vector
    // 0Bh. The vector is 8 plus the IRQ.
    for (const Case c : {Case{1, 0x10, 0x0C, 0x3F8}, Case{2, 0x08, 0x0B, 0x2F8}}) {
        SCOPED_TRACE(c.port);
        close_line(program);
        program.line.port = c.port;
        // Read after the close and before the open, so that the difference is the work of the open
        // alone.
        const uint8_t mask_before = machine.port_in(pc::pic_mask);
        EXPECT_EQ(open_line(program), 0);
        // A cleared bit in the interrupt controller's mask lets the IRQ through; the other bits
        // must stay as they were.
        EXPECT_EQ(machine.port_in(pc::pic_mask), mask_before & ~c.irq_bit);
        EXPECT_EQ(machine.port_in(static_cast<uint16_t>(c.base + 4)), 0x0B);  // DTR, RTS, OUT2
        EXPECT_EQ(machine.port_in(static_cast<uint16_t>(c.base + 1)), 0x01);  // received data only
        EXPECT_EQ(machine.get_vector(c.vector).handler, &receive_interrupt);
        // The event lists are numbered from 0 and the ports from 1.
        const SimLineEvent& modem = machine.line_events(c.port - 1).back();
        EXPECT_TRUE(modem.dtr && modem.rts);
        EXPECT_EQ(close_line(program), 0);
        EXPECT_EQ(machine.port_in(pc::pic_mask), mask_before | c.irq_bit);
        EXPECT_EQ(machine.get_vector(c.vector), InterruptVector{});
        // The UART keeps its lines raised.
        EXPECT_EQ(machine.port_in(static_cast<uint16_t>(c.base + 4)), 0x0B);
    }
}

TEST_F(SerialTest, open_on_an_open_line_and_close_on_a_closed_line_do_nothing) {
    // Waiting bytes show whether the second open empties the ring.
    arrive(5, 'a');
    const size_t events = machine.line_events().size();
    const InterruptVector vector = machine.get_vector(pc::vector_com1);
    // Another port and another rate, so that an open which did take effect would show in the
    // events of either port or in a cleared ring.
    program.line.port = 2;
    program.line.baud_rate = 300;
    EXPECT_EQ(open_line(program), 0);
    EXPECT_EQ(received_count(program), 5);
    EXPECT_EQ(machine.line_events().size(), events);
    EXPECT_TRUE(machine.line_events(1).empty());
    EXPECT_EQ(machine.get_vector(pc::vector_com1), vector);

    EXPECT_EQ(close_line(program), 0);
    const uint8_t mask = machine.port_in(pc::pic_mask);
    machine.set_vector(pc::vector_com1, InterruptVector{});
    EXPECT_EQ(close_line(program), 0);
    EXPECT_EQ(machine.port_in(pc::pic_mask), mask);
    EXPECT_EQ(machine.get_vector(pc::vector_com1), InterruptVector{});
}

TEST_F(SerialTest, the_769th_waiting_byte_sends_exactly_one_xoff) {
    // 768 is three quarters of the 1024-byte ring. Reaching it sends nothing; going beyond it
    // does.
    arrive(768);
    EXPECT_EQ(sent(), "");
    arrive(1);
    EXPECT_EQ(sent(), "\x13");
    EXPECT_EQ(ring().xoff_sent.load(), 1);
    // The flag set with the first XOFF holds back any other while the ring goes on filling to 969.
    arrive(200);
    EXPECT_EQ(sent(), "\x13");
    EXPECT_EQ(received_count(program), 969);
}

// Bytes taken shortly before a flood still count as taken: XOFF waits for
// the 769th byte actually waiting.
TEST_F(SerialTest, xoff_counts_only_the_bytes_still_waiting) {
    for (const int taken : {1, 40, 63, 64, 100}) {
        SCOPED_TRACE(taken);
        // The flush answers the XOFF of the previous pass with an XON, so the record of sent bytes
        // is cleared after it, not before.
        flush_receive(program);
        clear_sent();
        arrive(700);
        take(taken);
        // Brings the waiting bytes to exactly 768 for any share taken: with 40 taken, 700 - 40 +
        // 108 = 768.
        arrive(static_cast<size_t>(68 + taken));
        EXPECT_EQ(received_count(program), 768);
        EXPECT_EQ(sent(), "");
        arrive(1);
        EXPECT_EQ(sent(), "\x13");
    }
}

// A ring read empty has all its room again, however many bytes were taken
// since the count was last told: XOFF waits for the 769th byte after it,
// and a host that ignores XOFF fills all 1024 bytes.
TEST_F(SerialTest, a_ring_read_empty_has_all_its_room) {
    for (const int drained : {1, 100, 255, 257, 700}) {
        SCOPED_TRACE(drained);
        flush_receive(program);
        machine.deliver();
        take(received_count(program));
        clear_sent();
        arrive(static_cast<size_t>(drained));
        take(drained);
        arrive(768);
        EXPECT_EQ(sent(), "");
        arrive(1);
        EXPECT_EQ(sent(), "\x13");
        arrive(300);
        EXPECT_EQ(received_count(program), ring_size);
    }
}

// The same when the bytes come in bursts, many to one interrupt, as the
// real machine delivers them.
class BurstMachine : public SimMachine {
public:
    size_t burst(const std::string& bytes) {
        return deliver_burst(0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
};

TEST(SerialBursts, xoff_goes_out_right_after_the_769th_waiting_byte) {
    for (const int taken : {0, 30, 63}) {
        SCOPED_TRACE(taken);
        TempDir dir;
        BurstMachine machine;
        machine.set_current_directory(dir.path());
        Program program(machine);
        initialise(program);
        open_line(program);
        int waiting_at_xoff = -1;
        // The count is caught at the moment of sending. Read after the burst, it would show the
        // final number and hide an XOFF that came late.
        machine.on_transmit = [&](int, uint8_t byte) {
            if (byte == XOFF) waiting_at_xoff = received_count(program);
        };
        EXPECT_EQ(machine.burst(std::string(700, 'a')), 700u);
        for (int i = 0; i < taken; ++i) receive_byte(program);
        // The limit is crossed inside this burst: with 63 taken 637 are waiting, and the 132nd
        // byte is the 769th.
        EXPECT_EQ(machine.burst(std::string(200, 'b')), 200u);
        EXPECT_EQ(machine.sent(), "\x13");
        EXPECT_EQ(waiting_at_xoff, 769);
        EXPECT_EQ(received_count(program), 900 - taken);
    }
}

// XON goes out on the first read that finds 255 or fewer waiting, before
// that byte is taken.
TEST_F(SerialTest, xon_follows_when_at_most_255_wait) {
    int waiting_at_xon = -1;
    machine.on_transmit = [&](int, uint8_t byte) {
        if (byte == XON) waiting_at_xon = received_count(program);
    };
    arrive(800);
    // 544 reads leave 256. The next read finds 256 and sends nothing; the one after it finds 255
    // and sends XON before taking its byte.
    take(800 - 256);
    ASSERT_EQ(received_count(program), 256);
    take(1);
    EXPECT_EQ(xons(), 0);
    take(1);
    EXPECT_EQ(sent(), "\x13\x11");
    EXPECT_EQ(waiting_at_xon, 255);
    EXPECT_EQ(ring().xoff_sent.load(), 0);
    // Reading the remaining 254 sends nothing more, because the XON cleared the flag.
    take(254);
    EXPECT_EQ(sent(), "\x13\x11");
    // A second flood sends a second XOFF.
    arrive(769);
    EXPECT_EQ(sent(), "\x13\x11\x13");
}

TEST_F(SerialTest, flush_sends_xon_and_empties_the_ring) {
    arrive(900);
    flush_receive(program);
    // The XOFF is from the 900 bytes and the XON from the flush, which sends it because the flag
    // was set; the second flush below finds the flag clear and stays silent.
    EXPECT_EQ(sent(), "\x13\x11");
    EXPECT_EQ(received_count(program), 0);
    EXPECT_EQ(ring().read_position.load(), 0);
    EXPECT_EQ(ring().write_position.load(), 0);
    flush_receive(program);
    EXPECT_EQ(sent(), "\x13\x11");
    // Both positions went back to 0, so a byte arriving now must be the next one read.
    arrive(1, 'q');
    EXPECT_EQ(receive_byte(program), 'q');
}

// What the port received before it was closed is valid data: reopening it
// keeps the ring and the XOFF flag, and XON goes out once it is read down.
TEST_F(SerialTest, reopening_the_same_port_keeps_the_ring_and_the_xoff_flag) {
    arrive(800, 'k');
    close_line(program);
    open_line(program);
    EXPECT_EQ(received_count(program), 800);
    EXPECT_EQ(ring().xoff_sent.load(), 1);
    EXPECT_EQ(sent(), "\x13");
    // The 801st byte goes in after the 800 kept ones, so reading it last shows that reopening kept
    // the order too.
    arrive(1, 'z');
    take(800);
    EXPECT_EQ(sent(), "\x13\x11");
    EXPECT_EQ(receive_byte(program), 'z');
    EXPECT_EQ(received_count(program), 0);
}

TEST_F(SerialTest, opening_another_port_starts_with_an_empty_ring) {
    arrive(10, 'k');
    close_line(program);
    program.line.port = 2;
    open_line(program);
    EXPECT_EQ(received_count(program), 0);
    // Going back to the first port does not bring its ten bytes back; the ring is kept only when
    // the port that is reopened was the last one open.
    close_line(program);
    program.line.port = 1;
    open_line(program);
    EXPECT_EQ(received_count(program), 0);
}

TEST_F(SerialTest, both_positions_wrap_at_the_end_of_the_buffer) {
    // Moves both positions to 1000, so that 23 more bytes put the write position on 1023, the last
    // slot of the buffer.
    arrive(1000);
    take(1000);
    arrive(23, 'A');
    ASSERT_EQ(ring().write_position.load(), 1023);
    arrive(1, 'X');
    EXPECT_EQ(ring().write_position.load(), 0);
    arrive(2, 'Y');
    EXPECT_EQ(ring().write_position.load(), 2);
    // The read position reaches the same last slot; 'X' is read from it, and 'Y' and 'Z' come from
    // slots 0 and 1.
    take(23);
    ASSERT_EQ(ring().read_position.load(), 1023);
    EXPECT_EQ(peek_received(program), 'X');
    EXPECT_EQ(receive_byte(program), 'X');
    EXPECT_EQ(ring().read_position.load(), 0);
    EXPECT_EQ(receive_byte(program), 'Y');
    EXPECT_EQ(receive_byte(program), 'Z');
    EXPECT_EQ(received_count(program), 0);
}

// A host that ignores XOFF: the machine holds what the ring has no room for.
TEST_F(SerialTest, a_full_ring_holds_further_bytes_back_and_never_counts_past_1024) {
    arrive(1100);
    EXPECT_EQ(received_count(program), 1024);
    // 1100 sent less 1024 stored leaves 76 with the machine.
    EXPECT_EQ(machine.host_pending(), 76u);
    EXPECT_EQ(program.serial.ring.count.load(), 1024);
    int taken = 0;
    // The main flow tells the count what it took in batches; by one batch
    // past the held bytes every one of them has come in.
    for (; taken < 76 + publish_batch; ++taken) {
        // The byte sent at position n has the value n modulo 256. Both sides are masked because
        // receive_byte returns values from 80h up as negative numbers.
        EXPECT_EQ(receive_byte(program) & 0xFF, taken & 0xFF);
        machine.deliver();
        ASSERT_LE(program.serial.ring.count.load(), 1024);
        // No byte may be lost or doubled: waiting, held back and taken add up to 1100 after every
        // step. The 1 is the byte just read, which the loop has not counted yet.
        ASSERT_EQ(received_count(program) + static_cast<int>(machine.host_pending()) + taken + 1, 1100);
    }
    // The held bytes came in as room was made.
    EXPECT_EQ(machine.host_pending(), 0u);
    EXPECT_EQ(xoffs(), 1);
}

// Slices taken whole or in part leave the ring, its count and the line as
// the same bytes taken one at a time do, at every step: the XON goes out
// before the same byte, the count is told after the same ones. The host
// ignores XOFF: parts of the stream fill the ring to the top or to near the
// XOFF threshold, and each drains below both thresholds before the next.
TEST(ReceiveSlices, leave_the_ring_and_the_line_as_a_byte_at_a_time) {
    struct Side {
        TempDir dir;
        SimMachine machine;
        Program program{machine};
        Side() {
            machine.set_current_directory(dir.path());
            initialise(program);
            open_line(program);
        }
    } bytes, slices;
    std::string stream;
    for (int i = 0; i < 20000; ++i) stream.push_back(static_cast<char>(i * 13 + i / 1024));
    uint32_t state = 7;
    std::string got;
    size_t sent = 0;
    while (got.size() < stream.size()) {
        // The next part once the last has come in: some fill the ring to
        // the top, some stop below the XOFF threshold.
        state = state * 1103515245u + 12345u;
        if (sent < stream.size() && slices.machine.host_pending() == 0 && received_count(slices.program) < 64) {
            const std::string part = stream.substr(sent, (state >> 8) % 2 ? 2500 : 500 + (state >> 10) % 300);
            bytes.machine.host_send(part);
            slices.machine.host_send(part);
            sent += part.size();
        }
        slices.machine.deliver();
        bytes.machine.deliver();
        state = state * 1103515245u + 12345u;
        // Sometimes a few, sometimes as many as may be; part of a slice at times.
        const int limit = (state >> 8) % 3 == 0 ? 1 + static_cast<int>((state >> 12) % 9) : 1024;
        const ReceivedSlice slice = received_slice(slices.program.serial, slices.machine, limit);
        ASSERT_GT(slice.length, 0) << got.size();
        const int taken = (state >> 16) % 4 == 0 ? 1 + static_cast<int>((state >> 20) % slice.length) : slice.length;
        for (int i = 0; i < taken; ++i) {
            // Past the first byte, no XON is due inside a slice.
            if (i != 0) {
                EXPECT_EQ(bytes.machine.sent(), slices.machine.sent()) << got.size();
            }
            ASSERT_EQ(static_cast<uint8_t>(receive_byte(bytes.program)), slice.bytes[i]) << got.size();
            got.push_back(static_cast<char>(slice.bytes[i]));
        }
        take_received(slices.program.serial, slices.machine, taken);
        const ReceiveRing& a = bytes.program.serial.ring;
        const ReceiveRing& b = slices.program.serial.ring;
        ASSERT_EQ(a.count.load(), b.count.load()) << got.size();
        ASSERT_EQ(a.taken_unpublished, b.taken_unpublished) << got.size();
        ASSERT_EQ(a.xoff_sent.load(), b.xoff_sent.load()) << got.size();
        ASSERT_EQ(bytes.machine.sent(), slices.machine.sent()) << got.size();
    }
    EXPECT_TRUE(got == stream);
    EXPECT_GT(std::count(slices.machine.sent().begin(), slices.machine.sent().end(), XON), 2);
}

TEST_F(SerialTest, a_long_stream_arrives_complete_and_in_order) {
    std::string stream;
    // The i / 256 term shifts the sequence by one in each block of 256, so that a lost block shows
    // as well; i * 7 alone would repeat exactly.
    for (int i = 0; i < 100000; ++i) stream.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
    machine.host_send(stream);
    std::string got;
    int max_count = 0;
    int round = 0;
    while (got.size() < stream.size()) {
        machine.deliver();
        max_count = std::max(max_count, received_count(program));
        // A round with nothing to read would make no progress and leave the loop running for ever.
        ASSERT_GT(received_count(program), 0) << "at " << got.size();
        // Take a varying share: sometimes a few bytes, sometimes the lot.
        const int n = std::min(received_count(program), 1 + (round++ * 37) % 1100);
        for (int i = 0; i < n; ++i) got.push_back(static_cast<char>(receive_byte(program)));
    }
    EXPECT_EQ(got.size(), stream.size());
    EXPECT_TRUE(got == stream);
    // The host ignores XOFF, so the ring does fill completely; the order is kept through that
    // state too.
    EXPECT_EQ(max_count, 1024);
    EXPECT_EQ(machine.host_pending(), 0u);
    // Flow control alternated: never two XOFFs without an XON between.
    char last = XON;
    for (char c : machine.sent()) {
        EXPECT_NE(c, last);
        last = c;
    }
    EXPECT_GT(xoffs(), 1);
}

TEST_F(SerialTest, bytes_come_back_sign_extended_and_peek_leaves_them) {
    // An empty ring peeks as 0, the same as a waiting zero byte. Use received_count to tell them
    // apart.
    EXPECT_EQ(peek_received(program), 0);
    // The length is given because the text ends in a zero byte that belongs to the data.
    machine.host_send(std::string("\xff\x80\x7f\x00", 4));
    EXPECT_EQ(peek_received(program), -1);
    EXPECT_EQ(received_count(program), 4);
    EXPECT_EQ(receive_byte(program), -1);
    EXPECT_EQ(peek_received(program), -128);
    EXPECT_EQ(receive_byte(program), -128);
    EXPECT_EQ(receive_byte(program), 0x7F);
    EXPECT_EQ(receive_byte(program), 0);
    EXPECT_EQ(peek_received(program), 0);
}

// 11h and 13h from the host are data like any other byte.
TEST_F(SerialTest, received_xon_and_xoff_are_stored_as_data) {
    machine.host_send("\x13\x11");
    EXPECT_EQ(receive_byte(program), 0x13);
    EXPECT_EQ(receive_byte(program), 0x11);
    EXPECT_EQ(sent(), "");
}

TEST_F(SerialTest, send_byte_writes_the_data_register_in_order) {
    for (char c : std::string("AT\r\xff")) send_byte(program, static_cast<uint8_t>(c));
    EXPECT_EQ(sent(), "AT\r\xff");
}

TEST_F(SerialTest, send_break_holds_the_line_for_200_ms) {
    const uint64_t start_ms = machine.now_ms();
    send_break(program);
    const auto& events = machine.line_events();
    ASSERT_GE(events.size(), 2u);
    // The break must be the last thing recorded, switched on and then off with no other event
    // between.
    const SimLineEvent& on = events[events.size() - 2];
    const SimLineEvent& off = events.back();
    EXPECT_EQ(on.kind, SimLineEvent::Kind::break_on);
    EXPECT_EQ(off.kind, SimLineEvent::Kind::break_off);
    EXPECT_EQ(on.at_ms, start_ms);
    EXPECT_EQ(off.at_ms, start_ms + 200);
    // The break bit is gone from the line control register and 8N1 is left as before.
    EXPECT_EQ(machine.port_in(0x3FB), 0x03);
}

// --- receive timeouts ---------------------------------------------------------

TEST_F(SerialTest, timeouts_in_ticks) {
    struct Case {
        int16_t seconds;
        uint16_t ticks;
    };
    // The values fit 18.2 ticks a second, cut to a whole number, plus one: 6 seconds give 109.2,
    // so 109 + 1 = 110.
    for (const Case c : {Case{1, 19}, Case{6, 110}, Case{10, 183}, Case{180, 3277}}) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(timeout_ticks_for(c.seconds), c.ticks);
        // A byte already waiting is returned at once; the countdown is reloaded.
        program.serial.receive_timeout_seconds = c.seconds;
        machine.host_send("b");
        EXPECT_EQ(receive_byte(program), 'b');
        EXPECT_EQ(program.serial.receive_timeout_ticks.load(), c.ticks);
    }
}

TEST_F(SerialTest, a_read_times_out_after_its_ticks_of_virtual_time) {
    // The countdown is driven by this hook; without it the read would wait on.
    install_tick_hook(program);
    for (const int16_t seconds : {1, 6, 10}) {
        SCOPED_TRACE(seconds);
        program.serial.receive_timeout_seconds = seconds;
        const uint64_t before = machine.now_ms();
        EXPECT_EQ(receive_byte(program), 0);
        // A timeout and a received zero byte both return 0. The countdown tells them apart: it is
        // 0 after a timeout.
        EXPECT_EQ(program.serial.receive_timeout_ticks.load(), 0);
        // The first tick may come at once: between ticks - 1 and ticks periods.
        const double waited = static_cast<double>(machine.now_ms() - before);
        // Milliseconds per tick: the timer runs at 1193182 Hz and divides by 65536, about 54.93
        // ms.
        const double period = 65536000.0 / 1193182.0;
        const uint16_t ticks = timeout_ticks_for(seconds);
        // For 1 second and 19 ticks this allows 988.7 to 1043.6 ms, with 1 ms more on each side
        // for the whole-millisecond clock.
        EXPECT_GE(waited, (ticks - 1) * period - 1);
        EXPECT_LE(waited, ticks * period + 1);
    }
    remove_tick_hook(program);
    EXPECT_EQ(program.serial.receive_timeout_seconds, 0);
    EXPECT_EQ(program.serial.receive_timeout_ticks.load(), 0);
}

// Without a timeout a read waits, whether or not the hook is installed.
TEST_F(SerialTest, without_a_timeout_a_read_waits_for_its_byte) {
    for (const bool hooked : {false, true}) {
        SCOPED_TRACE(hooked);
        if (hooked) install_tick_hook(program);
        const uint64_t due = machine.now_ms() + 30000;
        machine.on_idle = [&] {
            // The two count checks keep a second byte from being sent while the first is on its
            // way or waiting to be read.
            if (machine.now_ms() >= due && machine.host_pending() == 0 && received_count(program) == 0) {
                machine.host_send("!");
            }
        };
        EXPECT_EQ(receive_byte(program), '!');
        EXPECT_GE(machine.now_ms(), due);
        // The callback refers to due, which ends with this pass of the loop, so it must be removed
        // here.
        machine.on_idle = nullptr;
    }
}

// A byte that comes in with the tick that ends the countdown is a byte, not
// a timeout: the caller must not drop it.
TEST_F(SerialTest, a_byte_arriving_with_the_last_tick_is_no_timeout) {
    install_tick_hook(program);
    program.serial.receive_timeout_seconds = 1;
    machine.on_idle = [&] {
        // With one tick left, the byte is sent and the countdown cleared in the same step, as if
        // both came with that tick.
        if (program.serial.receive_timeout_ticks.load() == 1 && machine.host_pending() == 0 &&
            received_count(program) == 0) {
            machine.host_send("#");
            program.serial.receive_timeout_ticks = 0;
        }
    };
    EXPECT_EQ(receive_byte(program), '#');
    // The caller recognises a timeout by a countdown of 0, so it must not be 0 when a byte is
    // returned.
    EXPECT_NE(program.serial.receive_timeout_ticks.load(), 0);
    machine.on_idle = nullptr;
    remove_tick_hook(program);
}

TEST_F(SerialTest, the_tick_hook_chains_and_is_installed_and_removed_once) {
    int earlier_ticks = 0;
    // The handler gets the counter through its context pointer, so each chained tick can be
    // counted here.
    const InterruptVector earlier{[](void* c) { ++*static_cast<int*>(c); }, &earlier_ticks};
    machine.set_vector(pc::vector_user_tick, earlier);
    // Removing a hook that was not installed must leave the other program's vector alone.
    remove_tick_hook(program);
    EXPECT_EQ(machine.get_vector(pc::vector_user_tick), earlier);

    install_tick_hook(program);
    // A second install must not take the program's own handler for the earlier one: the handler
    // would then chain to itself.
    install_tick_hook(program);
    EXPECT_EQ(machine.get_vector(pc::vector_user_tick).handler, &tick_interrupt);
    program.serial.receive_timeout_ticks = 5;
    machine.advance_ms(1000);
    // 18.2 ticks a second, each also given to the earlier handler.
    EXPECT_GE(earlier_ticks, 18);
    EXPECT_LE(earlier_ticks, 19);
    // About 18 ticks pass against a countdown of 5, so it has to stop at 0 and not wrap round.
    EXPECT_EQ(program.serial.receive_timeout_ticks.load(), 0);

    program.serial.receive_timeout_seconds = 6;
    program.serial.receive_timeout_ticks = 7;
    remove_tick_hook(program);
    EXPECT_EQ(machine.get_vector(pc::vector_user_tick), earlier);
    EXPECT_EQ(program.serial.receive_timeout_seconds, 0);
    // Removal clears the timeout in seconds but leaves the running countdown at 7; the last check
    // shows that no tick reaches it any more.
    EXPECT_EQ(program.serial.receive_timeout_ticks.load(), 7);
    remove_tick_hook(program);
    EXPECT_EQ(machine.get_vector(pc::vector_user_tick), earlier);
    machine.advance_ms(1000);
    EXPECT_EQ(program.serial.receive_timeout_ticks.load(), 7);
}

}  // namespace
}  // namespace palven::testing
