// XMODEM send: the open PC file to the host in 128-byte blocks.
#include <algorithm>

#include "control/program.h"
#include "transfer/xmodem.h"

namespace palven {
namespace {

constexpr int16_t answer_seconds = 10;
// After a refusal the line must be quiet this long before the copy goes.
constexpr unsigned refusal_quiet_ms = 500;
// The handshake's reads together take no longer than ten reads that time out.
constexpr uint64_t handshake_budget_ms = uint64_t{retry_limit} * answer_seconds * 1000;

// Reads one answer within what is left of the handshake's time.
bool read_handshake_answer(Program& p, uint64_t deadline_ms, uint8_t& answer) {
    const uint64_t now = p.platform.now_ms();
    const uint64_t left_s = now < deadline_ms ? (deadline_ms - now + 999) / 1000 : 1;
    return read_with_timeout(p, static_cast<int16_t>(std::clamp<uint64_t>(left_s, 1, answer_seconds)), answer);
}

// Fills the data with SUB and reads up to a block of the file over it.
// False when the file cannot be read.
bool read_block(Program& p, int file, size_t& got) {
    Xmodem& x = p.xmodem;
    std::fill_n(x.block_buffer.begin(), block_data_size, SUB);
    got = 0;
    while (got < block_data_size) {
        size_t count = 0;
        if (p.platform.file_read(file, &x.block_buffer[got], block_data_size - got, count) != 0) return false;
        if (count == 0) break;
        got += count;
    }
    return true;
}

// Bytes waiting before a block or an EOT goes out were sent before the
// receiver could see it: an answer the line doubled, a second "C". Read as
// the answer to what goes out next, they would put the sender a block ahead
// of the receiver, and the end of the file could go unreceived. They are
// passed over; a CAN among them still ends the transfer.
bool stale_answers_cancel(Program& p) {
    bool cancelled = false;
    for (int waiting = received_count(p); waiting > 0; --waiting) {
        if (static_cast<uint8_t>(receive_byte(p)) == CAN) cancelled = true;
    }
    return cancelled;
}

// A refusal may not be the receiver's last word on what it has seen: a
// frame the line cut in two is refused once for each piece, and a copy sent
// on the first refusal is then taken twice, its second ACK waiting to be
// read as the answer to the next block. What comes behind a refusal is
// passed over until the line has been quiet for half a second, so that the
// copy that goes next is the only frame with an answer owed. A CAN among it
// still ends the transfer; a line that never goes quiet is answered after
// ten seconds all the same.
bool refusal_answers_cancel(Program& p) {
    Platform& pc = p.platform;
    const uint64_t until = pc.now_ms() + uint64_t{answer_seconds} * 1000;
    uint64_t quiet_since = pc.now_ms();
    bool cancelled = false;
    while (!cancelled && pc.now_ms() - quiet_since < refusal_quiet_ms && pc.now_ms() < until) {
        if (received_count(p) > 0) {
            cancelled = stale_answers_cancel(p);
            quiet_since = pc.now_ms();
        } else {
            pc.idle();
        }
    }
    return cancelled;
}

// The block goes to the UART as one frame: header, data, check.
void send_block(Program& p, uint16_t block, CheckMode mode) {
    Xmodem& x = p.xmodem;
    const uint8_t number = static_cast<uint8_t>(block);
    uint8_t frame[3 + block_data_size + 2];
    frame[0] = SOH;
    frame[1] = number;
    frame[2] = static_cast<uint8_t>(0xFF - number);
    uint8_t sum = 0;
    for (size_t i = 0; i < block_data_size; ++i) {
        frame[3 + i] = x.block_buffer[i];
        sum = static_cast<uint8_t>(sum + x.block_buffer[i]);
    }
    size_t length = 3 + block_data_size;
    if (mode == CheckMode::crc) {
        const uint16_t crc = crc16_xmodem(x.block_buffer.data(), block_buffer_size);
        frame[length++] = static_cast<uint8_t>(crc >> 8);
        frame[length++] = static_cast<uint8_t>(crc);
    } else {
        frame[length++] = sum;
    }
    send_bytes(p, frame, length);
}

}  // namespace

void xmodem_send(Program& p, int file) {
    Xmodem& x = p.xmodem;
    open_status_window(p, 6, "XMODEM Upload ");
    x.retry_count = 0;
    install_tick_hook(p);
    p.serial.receive_timeout_seconds = answer_seconds;

    // Start handshake. The ring is not emptied: the host's echo of its start
    // command is read here. Only reads that time out count a try; other
    // bytes (echo, the host program's greeting) are passed over, within the
    // handshake's time.
    uint8_t answer = 0;
    const uint64_t deadline = p.platform.now_ms() + handshake_budget_ms;
    for (;;) {
        const int16_t taken = x.retry_count++;
        if (taken >= retry_limit || answer == NAK || answer == CRC_REQUEST) break;
        for (;;) {
            if (!read_handshake_answer(p, deadline, answer) || answer == NAK || answer == CRC_REQUEST) break;
            if (answer == CAN || p.platform.now_ms() >= deadline) {
                x.retry_count = retry_limit;
                break;
            }
        }
    }
    CheckMode mode = CheckMode::crc;
    if (answer == NAK || answer == CRC_REQUEST) {
        mode = answer == NAK ? CheckMode::checksum : CheckMode::crc;
        put_text_at(p, status_mode_row, 20, 0, "%s", mode_label(mode));
    } else {
        put_text_at(p, status_error_row, status_text_column, 0, "%s", transfer_error_texts[error_timed_out]);
    }

    uint16_t block = 1;
    bool end_of_file = false;
    bool complete = false;
    while (answer == NAK || answer == CRC_REQUEST || answer == ACK) {
        if (x.retry_count >= retry_limit || end_of_file) break;
        size_t got = 0;
        if (!read_block(p, file, got)) {
            // A file that cannot be read is never sent as ended.
            send_byte(p, CAN);
            break;
        }
        if (got < block_data_size) end_of_file = true;
        if (got == 0) {
            complete = true;
            break;
        }
        put_text_at(p, status_message_row, status_text_column, 0, "%s", "ESC to cancel");
        put_text_at(p, status_block_row, status_block_column, 0, "Block %d", block);
        if (cancel_key_pressed(p)) {
            send_byte(p, CAN);
            break;
        }
        if (stale_answers_cancel(p)) {
            answer = CAN;
            break;
        }
        send_block(p, block, mode);

        // No answer is asked again as a NAK asks: a receiver may have let
        // the block go unread (lrzsz's rx empties its input just after its
        // ACK, and before every 128th block waits 13 seconds for it).
        const bool answered = read_with_timeout(p, answer_seconds, answer);
        if (!answered) {
            put_text_at(p, status_error_row, status_text_column, 0, "%s", transfer_error_texts[error_timed_out]);
        }
        if (answer == ACK) {
            ++block;
            x.retry_count = 0;
            put_text_at(p, status_block_row, status_tries_column, 0, "%s", "        ");
            put_text_at(p, status_error_row, status_text_column, 0, "%s", transfer_error_texts[error_none]);
            if (end_of_file) complete = true;
        } else if (answer != CAN) {
            // NAK, no answer, and any other answer as if it were a NAK: the
            // same block goes again under the same number.
            if (answered && refusal_answers_cancel(p)) {
                answer = CAN;
                break;
            }
            answer = NAK;
            end_of_file = false;
            ++x.retry_count;
            put_text_at(p, status_block_row, status_tries_column, 0, "%2d tries", x.retry_count);
            long position = 0;
            if (p.platform.file_seek(file, -static_cast<long>(got), 1, position) != 0) {
                // The block cannot be read again: no other data may go
                // under its number.
                send_byte(p, CAN);
                break;
            }
        }
    }

    if (complete) {
        // A receiver that missed the EOT (the line spoiled it, or it came too
        // close behind the receiver's ACK) asks with NAK: it goes again, as a
        // block does. Any other answer, or none, ends the file as sent.
        uint8_t reply = NAK;
        bool cancelled = false;
        for (int16_t tries = 0; reply == NAK && tries < retry_limit; ++tries) {
            cancelled = tries == 0 ? stale_answers_cancel(p) : refusal_answers_cancel(p);
            if (cancelled) break;
            send_byte(p, EOT);
            if (!read_with_timeout(p, answer_seconds, reply)) break;
        }
        complete = reply != NAK && !cancelled;
    }
    end_transfer(p, complete, "Transfer Completed");
}

}  // namespace palven
