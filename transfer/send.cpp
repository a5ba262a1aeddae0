// XMODEM send: the open PC file to the host in 128-byte blocks, or in
// 1024-byte blocks (XMODEM-1K) with a short tail in 128-byte ones.
#include <algorithm>

#include "transfer/transfer.h"
#include "transfer/block_send.h"
#include "transfer/xmodem.h"

namespace palven {
namespace {

constexpr int16_t answer_seconds = 10;
// After a refusal the line must be quiet this long before the copy goes.
constexpr unsigned refusal_quiet_ms = 500;
// The handshake's reads together take no longer than ten reads that time out.
constexpr uint64_t handshake_budget_ms = uint64_t{retry_limit} * answer_seconds * 1000;

// Reads one answer within what is left of the handshake's time.
bool read_handshake_answer(Transfer& p, uint64_t deadline_ms, uint8_t& answer) {
    const uint64_t now = p.platform.now_ms();
    const uint64_t left_s = now < deadline_ms ? (deadline_ms - now + 999) / 1000 : 1;
    return read_with_timeout(p, static_cast<int16_t>(std::clamp<uint64_t>(left_s, 1, answer_seconds)), answer);
}

// A tail of this many bytes or fewer goes in 128-byte blocks under
// XMODEM-1K, as lrzsz sends it: receivers that assume so are served.
constexpr size_t short_tail = 896;

// Fills the data with SUB and reads up to a block of the file over it: got
// bytes of it for a block of length bytes; end_of_file when the file ends
// in this block. False when the file cannot be read.
bool read_block(Transfer& p, int file, bool long_blocks, size_t& got, size_t& length, bool& end_of_file) {
    Xmodem& x = p.xmodem;
    const size_t want = long_blocks ? long_block_data_size : block_data_size;
    std::fill_n(x.block_buffer.begin(), want, SUB);
    got = 0;
    while (got < want) {
        size_t count = 0;
        if (p.platform.file_read(file, &x.block_buffer[got], want - got, count) != 0) return false;
        if (count == 0) break;
        got += count;
    }
    length = long_blocks && got > short_tail ? long_block_data_size : block_data_size;
    if (got > length) {
        // The short tail's later blocks are read again from the file.
        long position = 0;
        if (p.platform.file_seek(file, -static_cast<long>(got - length), 1, position) != 0) return false;
        std::fill(x.block_buffer.begin() + static_cast<long>(length), x.block_buffer.begin() + static_cast<long>(want), SUB);
        got = length;
        end_of_file = false;
    } else {
        end_of_file = got < length;
    }
    return true;
}

// Bytes waiting before a block or an EOT goes out were sent before the
// receiver could see it: an answer the line doubled, a second "C". Read as
// the answer to what goes out next, they would put the sender a block ahead
// of the receiver, and the end of the file could go unreceived. They are
// passed over; a CAN among them still ends the transfer.
bool stale_answers_cancel(Transfer& p) {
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
bool refusal_answers_cancel(Transfer& p) {
    Platform& pc = p.platform;
    const uint64_t until = pc.now_ms() + uint64_t{answer_seconds} * 1000;
    uint64_t quiet_since = pc.now_ms();
    bool cancelled = false;
    while (!cancelled && pc.now_ms() - quiet_since < refusal_quiet_ms && pc.now_ms() < until) {
        if (received_count(p) > 0) {
            cancelled = stale_answers_cancel(p);
            quiet_since = pc.now_ms();
        } else if (transfer_idle(p)) {
            cancelled = true;
        }
    }
    return cancelled;
}

}  // namespace

void send_block_frame(Transfer& p, uint16_t block, size_t data_length, CheckMode mode) {
    Xmodem& x = p.xmodem;
    const uint8_t number = static_cast<uint8_t>(block);
    uint8_t frame[3 + long_block_data_size + 2];
    frame[0] = data_length == long_block_data_size ? STX : SOH;
    frame[1] = number;
    frame[2] = static_cast<uint8_t>(0xFF - number);
    std::copy_n(x.block_buffer.begin(), data_length, frame + 3);
    size_t length = 3 + data_length;
    if (mode == CheckMode::crc) {
        const uint16_t crc = block_crc(x.block_buffer.data(), data_length);
        frame[length++] = static_cast<uint8_t>(crc >> 8);
        frame[length++] = static_cast<uint8_t>(crc);
    } else {
        frame[length++] = block_checksum(x.block_buffer.data(), data_length);
    }
    send_bytes(p, frame, length);
}

namespace {

// The EOT, sent again while the receiver asks for it with NAK. True when it
// was answered otherwise (or not at all).
bool send_eot(Transfer& p) {
    // A receiver that missed the EOT (the line spoiled it, or it came too
    // close behind the receiver's ACK) asks with NAK: it goes again, as a
    // block does. Any other answer, or none, ends the file as sent.
    uint8_t reply = NAK;
    bool cancelled = false;
    // An EOT lost to the receiver's purge is asked for only seconds later.
    p.platform.wait_ms(receiver_purge_ms);
    for (int16_t tries = 0; reply == NAK && tries < retry_limit; ++tries) {
        cancelled = tries == 0 ? stale_answers_cancel(p) : refusal_answers_cancel(p);
        if (cancelled) break;
        send_byte(p, EOT);
        if (!read_with_timeout(p, answer_seconds, reply)) break;
    }
    return reply != NAK && !cancelled && !p.xmodem.cancel_requested;
}

void show_tries(Transfer& p) {
    put_text_at(p, status_block_row, status_tries_column, 0, "%2d tries", p.xmodem.retry_count);
}

void show_accepted(Transfer& p) {
    put_text_at(p, status_block_row, status_tries_column, 0, "%s", "        ");
    show_transfer_error(p, error_none);
}

void run_send(Transfer& p, int file, bool long_blocks, int title_column, const char* title) {
    begin_transfer(p, title_column, title);
    p.serial.receive_timeout_seconds = answer_seconds;
    CheckMode mode = CheckMode::crc;
    const bool complete = send_handshake(p, mode) && send_file_blocks(p, file, mode, long_blocks);
    end_transfer(p, complete, "Transfer Completed");
}

}  // namespace

bool send_handshake(Transfer& p, CheckMode& mode) {
    Xmodem& x = p.xmodem;
    // The ring is not emptied: the host's echo of its start command is read
    // here. Only reads that time out count a try; other bytes (echo, the
    // host program's greeting) are passed over, within the handshake's time.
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
    if (answer == NAK || answer == CRC_REQUEST) {
        mode = answer == NAK ? CheckMode::checksum : CheckMode::crc;
        put_text_at(p, status_mode_row, 20, 0, "%s", mode_label(mode));
        return true;
    }
    if (!x.cancel_requested) show_transfer_error(p, error_timed_out);
    return false;
}

bool send_buffer_block(Transfer& p, uint16_t number, size_t length, CheckMode mode) {
    Xmodem& x = p.xmodem;
    while (x.retry_count < retry_limit) {
        if (cancel_key_pressed(p) || stale_answers_cancel(p)) return false;
        send_block_frame(p, number, length, mode);
        uint8_t answer = 0;
        const bool answered = read_with_timeout(p, answer_seconds, answer);
        if (x.cancel_requested || answer == CAN) return false;
        if (answer == ACK) {
            x.retry_count = 0;
            show_accepted(p);
            return true;
        }
        if (!answered) show_transfer_error(p, error_timed_out);
        if (answered && refusal_answers_cancel(p)) return false;
        ++x.retry_count;
        show_tries(p);
    }
    return false;
}

bool send_file_blocks(Transfer& p, int file, CheckMode mode, bool long_blocks) {
    Xmodem& x = p.xmodem;
    uint16_t block = 1;
    bool end_of_file = false;
    for (;;) {
        if (x.retry_count >= retry_limit) return false;
        if (end_of_file) break;
        size_t got = 0, length = 0;
        // A file that cannot be read is never sent as ended.
        if (!read_block(p, file, long_blocks, got, length, end_of_file)) return false;
        if (got == 0) break;
        put_text_at(p, status_message_row, status_text_column, 0, "%s", "ESC to cancel");
        put_text_at(p, status_block_row, status_block_column, 0, "Block %d", block);
        if (cancel_key_pressed(p) || stale_answers_cancel(p)) return false;
        send_block_frame(p, block, length, mode);

        // No answer is asked again as a NAK asks: a receiver may have let
        // the block go unread (lrzsz's rx empties its input just after its
        // ACK, and before every 128th block waits 13 seconds for it).
        uint8_t answer = 0;
        const bool answered = read_with_timeout(p, answer_seconds, answer);
        if (x.cancel_requested || answer == CAN) return false;
        if (!answered) show_transfer_error(p, error_timed_out);
        if (answer == ACK) {
            ++block;
            x.retry_count = 0;
            show_accepted(p);
            continue;
        }
        // NAK, no answer, and any other answer as if it were a NAK: the
        // same block goes again under the same number.
        if (answered && refusal_answers_cancel(p)) return false;
        end_of_file = false;
        ++x.retry_count;
        show_tries(p);
        long position = 0;
        // A block that cannot be read again: no other data may go under
        // its number.
        if (p.platform.file_seek(file, -static_cast<long>(got), 1, position) != 0) return false;
    }
    return send_eot(p);
}

void xmodem_send(Transfer& p, int file) { run_send(p, file, false, 6, "XMODEM Upload "); }
void xmodem_1k_send(Transfer& p, int file) { run_send(p, file, true, 3, "XMODEM-1K Upload "); }

}  // namespace palven
