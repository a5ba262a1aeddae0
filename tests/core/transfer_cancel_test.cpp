// Ending a transfer on the line: the cancel every protocol sends, the line
// read undrawn behind it, and Esc heard in every wait of a transfer.

#include "platform/pc_keys.h"
#include "transfer_fixture.h"

namespace palven::testing {
namespace {

TEST_F(TransferTest, the_cancel_sends_eight_cans_and_backspaces_then_reads_the_line_until_quiet) {
    struct Case {
        const char* what;
        uint64_t chatter_ms;  // the host keeps sending this long after the cancel
        uint64_t least_ms, most_ms;
    };
    const Case cases[] = {
        {"a quiet line", 0, 1000, 1001},
        {"the rest of a block for 2 s", 2000, 3000, 3100},
        {"a line that never goes quiet", 1000000, 5000, 5001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        machine.clear_sent();
        const std::string before_screen = machine.row_text(3);
        const uint64_t started = machine.now_ms();
        machine.on_idle = [&] {
            if (machine.now_ms() - started < c.chatter_ms) machine.host_send("\x1b[2J garbage of a block");
        };
        cancel_on_line(program);
        machine.on_idle = nullptr;
        EXPECT_EQ(sent(), line_cancel);
        const uint64_t took = machine.now_ms() - started;
        EXPECT_GE(took, c.least_ms);
        EXPECT_LE(took, c.most_ms);
        // Nothing of it was drawn or left for the terminal.
        EXPECT_EQ(machine.row_text(3), before_screen);
        if (c.chatter_ms < c.most_ms) {
            EXPECT_EQ(received_count(program), 0);
        }
    }
}

// Esc pressed while a side waits ends the wait at once: the cancel goes out
// within 0.2 s, and the end is "Transfer Aborted".
TEST_F(TransferTest, esc_is_heard_in_every_wait_of_a_transfer) {
    struct Case {
        const char* what;
        bool sending;
        // What the host does: for a receive it sends the head of the file's
        // first block and stops; for a send it answers the handshake only.
        std::string host_start;
        uint64_t esc_at_ms;  // after the transfer started
    };
    const std::string head = xmodem_frame(1, block_of(pattern(100), 1), CheckMode::crc).substr(0, 40);
    const Case cases[] = {
        {"receive: the handshake of a silent host", false, "", 3500},
        {"receive: inside a block the host stopped sending", false, head, 2700},
        {"send: the handshake of a silent host", true, "", 4200},
        {"send: the answer to the first block", true, "C", 6300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        machine.clear_sent();
        const uint64_t started = machine.now_ms();
        uint64_t cancel_at = 0;
        bool pressed = false;
        machine.on_transmit = [&](int, uint8_t byte) {
            if (byte == CAN && cancel_at == 0) cancel_at = machine.now_ms();
            if (!c.sending && byte == CRC_REQUEST && !c.host_start.empty() && machine.now_ms() - started < 10)
                machine.host_send(c.host_start);
        };
        machine.on_idle = [&] {
            if (!pressed && machine.now_ms() - started >= c.esc_at_ms) {
                pressed = true;
                machine.key(key_escape);
            }
        };
        if (c.sending) {
            machine.host_send(c.host_start);
            send(pattern(300));
        } else {
            receive();
        }
        machine.on_idle = nullptr;
        machine.on_transmit = nullptr;
        ASSERT_TRUE(pressed);
        ASSERT_NE(cancel_at, 0u);
        EXPECT_LE(cancel_at - started, c.esc_at_ms + 200);
        EXPECT_TRUE(ends_with_cancel());
        EXPECT_EQ(status(20, 3, 29), "Transfer Aborted");
        EXPECT_FALSE(program.serial.tick_hook_installed);
    }
}

// Keys typed during a transfer go nowhere (on the line they would be block
// data), and the status window says so; the transfer goes on. Alt-] comes
// as 0 and 1Bh, which is no Esc.
TEST_F(TransferTest, keys_typed_during_a_transfer_are_refused_in_the_status_window) {
    const std::string file = pattern(3 * block_data_size);
    for (const bool sending : {false, true}) {
        SCOPED_TRACE(sending ? "send" : "receive");
        machine.clear_sent();
        if (sending) {
            host_receives(CheckMode::crc);
        } else {
            host_sends_file(file);
        }
        // Typed as the transfer's first byte goes out.
        bool typed = false;
        machine.on_transmit = [&, peer = machine.on_transmit](int unit, uint8_t byte) {
            if (!typed) machine.keys({0x2D78, 0x1B00, key_f1});
            typed = true;
            peer(unit, byte);
        };
        if (sending) {
            machine.host_send("C");
            send(file);
            EXPECT_EQ(host_data(), file);
        } else {
            EXPECT_EQ(receive(), file);
            EXPECT_EQ(sent().find('x'), std::string::npos);
        }
        ASSERT_TRUE(typed);
        EXPECT_EQ(machine.keys_waiting(), 0u);
        EXPECT_EQ(status(19, 3, 18), "Typed key not sent");
        EXPECT_TRUE(status(20, 3, 29).starts_with("Transfer Complete"));
    }
}

TEST_F(TransferTest, no_xoff_of_palvens_own_goes_out_inside_a_transfer) {
    // 1 KiB blocks overfill the receive ring's XOFF threshold: outside a
    // transfer that would send XOFF, inside one the host is held back by
    // the full ring alone. An XOFF sent before the transfer is made good.
    program.serial.ring.xoff_sent.store(1);
    const std::string file = pattern(40 * 1024);
    std::string blocks;
    for (size_t n = 1; n <= 40; ++n) {
        std::string data = file.substr((n - 1) * 1024, 1024);
        std::string f;
        f.push_back(static_cast<char>(STX));
        f.push_back(static_cast<char>(n));
        f.push_back(static_cast<char>(0xFF - n));
        f += data;
        const uint16_t crc = block_crc(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        f.push_back(static_cast<char>(crc >> 8));
        f.push_back(static_cast<char>(crc));
        blocks += f;
    }
    // A sender that streams everything at once, as a fast line would.
    size_t acks = 0;
    machine.on_transmit = [&](int, uint8_t byte) {
        if (byte == CRC_REQUEST && acks == 0) machine.host_send(blocks);
        if (byte == ACK && ++acks == 40) machine.host_send(std::string(1, static_cast<char>(EOT)));
    };
    const std::string got = receive();
    machine.on_transmit = nullptr;
    EXPECT_EQ(got, file);
    const std::string bytes = sent();
    EXPECT_EQ(bytes.front(), '\x11');  // the XON owed
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\x13'), 0);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\x11'), 1);
    EXPECT_FALSE(program.serial.ring.xoff_held.load());
}

}  // namespace
}  // namespace palven::testing
