// XMODEM receive: a file from the host into the open PC file, block by block.
#include "control/program.h"
#include "transfer/xmodem.h"

namespace palven {
namespace {

constexpr int16_t handshake_seconds = 6;
constexpr int16_t header_seconds = 10;
constexpr int16_t block_byte_seconds = 1;
// The first tries ask for CRC; later ones NAK, so that a sender that only
// knows the checksum still starts.
constexpr int16_t crc_tries = 3;
// An EOT is the end only when the line stays quiet behind it: a lost SOH
// must not make a block number 4 end the file early.
constexpr unsigned eot_quiet_ms = 100;

bool line_quiet_after_eot(Program& p) {
    p.platform.wait_ms(eot_quiet_ms);
    return received_count(p) == 0;
}

// Before a NAK for a damaged frame, what is still coming of it (a byte the
// line doubled, the rest of a frame read from the wrong byte) is passed over
// until the line has been quiet for a second, so that the copy asked for is
// read from its SOH. A line that never goes quiet is answered all the same.
void refuse_frame(Program& p, int text_index) {
    const uint64_t until = p.platform.now_ms() + uint64_t{header_seconds} * 1000;
    uint8_t byte = 0;
    while (p.platform.now_ms() < until && read_with_timeout(p, block_byte_seconds, byte)) {
    }
    report_retry(p, text_index, NAK);
}

// Writes the accepted block: a new one at the end, a repeat over the copy
// before it. False when the file did not take all of it.
bool write_block(Program& p, int file, bool repeat) {
    Platform& pc = p.platform;
    long position = 0;
    if (repeat && pc.file_seek(file, -static_cast<long>(block_data_size), 1, position) != 0) return false;
    size_t written = 0;
    return pc.file_write(file, p.xmodem.block_buffer.data(), block_data_size, written) == 0 &&
           written == block_data_size;
}

}  // namespace

void xmodem_receive(Program& p, int file) {
    Xmodem& x = p.xmodem;
    open_status_window(p, 5, "XMODEM Download ");
    x.retry_count = 0;
    install_tick_hook(p);
    p.serial.receive_timeout_seconds = handshake_seconds;
    flush_receive(p);

    uint16_t accepted = 0;  // blocks accepted so far
    uint8_t header = 0;
    CheckMode mode = CheckMode::crc;
    bool first_pass = true;
    bool complete = false;

    // Start handshake: "C" or NAK until a block begins.
    while (header != SOH && x.retry_count < retry_limit) {
        mode = x.retry_count < crc_tries ? CheckMode::crc : CheckMode::checksum;
        ++x.retry_count;
        send_byte(p, mode == CheckMode::crc ? CRC_REQUEST : NAK);
        if (!read_with_timeout(p, handshake_seconds, header)) continue;
        if (header == CAN) {
            x.retry_count = retry_limit;
        } else if (header == EOT && line_quiet_after_eot(p)) {
            // An empty file: the sender has no block to give.
            send_byte(p, ACK);
            complete = true;
            break;
        } else if (header != SOH) {
            // Anything else costs the rest of this try; what follows it
            // stays in the ring for the next tries.
            while (!read_timed_out(p)) p.platform.idle();
        }
    }
    if (read_timed_out(p)) {
        put_text_at(p, status_error_row, status_text_column, 0, "%s", transfer_error_texts[error_timed_out]);
    } else {
        put_text_at(p, status_mode_row, 21, 0, "%s", mode_label(mode));
    }

    // retry_count is tested only between passes.
    bool timed_out = read_timed_out(p);
    // A frame has been asked for again since the last block was accepted:
    // the sender owes it, so an EOT now means the sender took some other
    // byte for the ACK it never got, and the file lacks what it sent.
    bool frame_owed = false;
    while (!complete && x.retry_count < retry_limit) {
        if (timed_out) report_retry(p, error_timed_out, NAK);
        timed_out = true;  // until the frame is whole
        put_text_at(p, status_message_row, status_text_column, 0, "%s", "ESC to cancel");
        put_text_at(p, status_block_row, status_block_column, 0, "Block %d", accepted + 1);
        if (!first_pass) {
            if (!read_with_timeout(p, header_seconds, header)) continue;
            if (header == CAN) break;
            if (header == EOT && line_quiet_after_eot(p)) {
                if (frame_owed) {
                    report_retry(p, error_invalid_block, CAN);
                    break;
                }
                send_byte(p, ACK);
                complete = true;
                break;
            }
        }
        first_pass = false;

        // The rest of the block, each byte within a second. Three bytes in
        // a row are a frame, not a damaged EOT.
        uint8_t number = 0, complement = 0;
        if (!read_with_timeout(p, block_byte_seconds, number)) continue;
        if (!read_with_timeout(p, block_byte_seconds, complement)) continue;
        frame_owed = true;
        bool whole = true;
        for (size_t i = 0; i < block_data_size && whole;) {
            // What of the data has come is taken at once; the next byte
            // not yet here is waited for.
            const int taken = take_waiting(p, &x.block_buffer[i], static_cast<int>(block_data_size - i));
            if (taken > 0) {
                i += static_cast<size_t>(taken);
            } else {
                whole = read_with_timeout(p, block_byte_seconds, x.block_buffer[i++]);
            }
        }
        if (!whole) continue;
        uint8_t check_high = 0, check_low = 0;
        if (!read_with_timeout(p, block_byte_seconds, check_high)) continue;
        if (mode == CheckMode::crc && !read_with_timeout(p, block_byte_seconds, check_low)) continue;
        timed_out = false;

        // The tests in their fixed order: header, number, complement, check.
        if (header != SOH) {
            refuse_frame(p, error_invalid_soh);
            continue;
        }
        const bool repeat = number == static_cast<uint8_t>(accepted);
        // A block 0 before the first block has no copy to replace: out of
        // sequence like any other wrong number.
        if ((!repeat && number != static_cast<uint8_t>(accepted + 1)) || (repeat && accepted == 0)) {
            report_retry(p, error_invalid_block, CAN);
            break;
        }
        if (complement != static_cast<uint8_t>(0xFF - number)) {
            refuse_frame(p, error_invalid_block);
            continue;
        }
        const bool check_matches =
            mode == CheckMode::crc
                ? crc16_xmodem(x.block_buffer.data(), block_buffer_size) == (check_high << 8 | check_low)
                : block_checksum(x.block_buffer.data()) == check_high;
        if (!check_matches) {
            refuse_frame(p, error_invalid_check);
            continue;
        }

        header = 0;
        x.retry_count = 0;
        frame_owed = false;
        // A block the file did not take is never acknowledged.
        if (!write_block(p, file, repeat)) {
            send_byte(p, CAN);
            break;
        }
        if (!repeat) ++accepted;
        put_text_at(p, status_error_row, status_text_column, 0, "%s", transfer_error_texts[error_none]);
        put_text_at(p, status_block_row, status_tries_column, 0, "%s", "        ");
        if (cancel_key_pressed(p)) {
            send_byte(p, CAN);
            break;
        }
        send_byte(p, ACK);
    }

    end_transfer(p, complete, "Transfer Complete");
}

}  // namespace palven
