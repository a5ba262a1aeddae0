// XMODEM receive: a file from the host into the open PC file, block by
// block, in 128-byte (SOH) and 1024-byte (STX) blocks as the sender mixes
// them, with the CRC or the checksum the handshake settled.
#include <algorithm>

#include "transfer/transfer.h"
#include "transfer/block_receive.h"
#include "transfer/protocol.h"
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

// The wait takes the line's bytes as they come, so the first byte behind
// the EOT ends it: a wait that took none would leave them with the machine,
// out of the ring, and take a line that is not quiet for a quiet one. Esc
// ends it not quiet.
bool line_quiet_after_eot(Transfer& p) {
    const uint64_t until = p.platform.now_ms() + eot_quiet_ms;
    while (received_count(p) == 0 && p.platform.now_ms() < until) {
        if (transfer_idle(p)) return false;
    }
    return received_count(p) == 0;
}

bool starts_block(uint8_t byte) { return byte == SOH || byte == STX; }

// Writes the accepted block: a new one at the end, a repeat over the copy
// before it; no further than the size the sender gave. False when the file
// did not take all of it.
bool write_block(Transfer& p, IncomingFile& in, size_t length, bool repeat) {
    Platform& pc = p.platform;
    if (repeat) in.written -= in.last_written;
    size_t keep = length;
    if (in.size_known) keep = static_cast<size_t>(std::min<uint64_t>(length, in.size - std::min(in.size, in.written)));
    if (in.file != no_pc_file) {
        long position = 0;
        if (repeat && in.last_written > 0 &&
            pc.file_seek(in.file, -static_cast<long>(in.last_written), 1, position) != 0)
            return false;
        size_t written = 0;
        if (keep > 0 && (pc.file_write(in.file, p.xmodem.block_buffer.data(), keep, written) != 0 || written != keep))
            return false;
    }
    in.written += keep;
    in.last_written = keep;
    return true;
}

}  // namespace

void refuse_frame(Transfer& p, int text_index) {
    const uint64_t until = p.platform.now_ms() + uint64_t{header_seconds} * 1000;
    uint8_t byte = 0;
    while (p.platform.now_ms() < until && read_with_timeout(p, block_byte_seconds, byte)) {
    }
    report_retry(p, text_index, NAK);
}

StartResult receive_handshake(Transfer& p, CheckMode& mode, uint8_t& header, bool pass_over_noise) {
    Xmodem& x = p.xmodem;
    header = 0;
    while (!starts_block(header) && x.retry_count < retry_limit) {
        mode = x.retry_count < crc_tries ? CheckMode::crc : CheckMode::checksum;
        ++x.retry_count;
        send_byte(p, mode == CheckMode::crc ? CRC_REQUEST : NAK);
        const uint64_t try_ends = p.platform.now_ms() + uint64_t{handshake_seconds} * 1000;
        for (;;) {
            const uint64_t now = p.platform.now_ms();
            const int16_t left = static_cast<int16_t>(now < try_ends ? (try_ends - now + 999) / 1000 : 1);
            if (!read_with_timeout(p, pass_over_noise ? left : handshake_seconds, header)) break;
            if (header == CAN) return StartResult::failed;
            if (header == EOT && line_quiet_after_eot(p)) {
                // An empty file: the sender has no block to give.
                send_byte(p, ACK);
                return StartResult::empty_file;
            }
            if (starts_block(header)) break;
            if (!pass_over_noise) {
                // Anything else costs the rest of this try; what follows it
                // stays in the ring for the next tries.
                while (!read_timed_out(p)) {
                    if (transfer_idle(p)) return StartResult::failed;
                }
                break;
            }
            if (p.platform.now_ms() >= try_ends) break;
        }
    }
    return starts_block(header) ? StartResult::block : StartResult::failed;
}

void show_handshake_result(Transfer& p, StartResult result, CheckMode mode) {
    if (result != StartResult::failed) {
        put_text_at(p, status_mode_row, 21, 0, "%s", mode_label(mode));
    } else if (result == StartResult::failed && read_timed_out(p) && !p.xmodem.cancel_requested) {
        show_transfer_error(p, error_timed_out);
    }
}

bool read_frame_header(Transfer& p, uint8_t& header) { return read_with_timeout(p, header_seconds, header); }

bool read_frame(Transfer& p, CheckMode mode, Frame& frame) {
    Xmodem& x = p.xmodem;
    // Three bytes in a row are a frame, not a damaged EOT.
    if (!read_with_timeout(p, block_byte_seconds, frame.number)) return false;
    if (!read_with_timeout(p, block_byte_seconds, frame.complement)) return false;
    frame.numbered = true;
    frame.length = frame.header == STX ? long_block_data_size : block_data_size;
    for (size_t i = 0; i < frame.length;) {
        // What of the data has come is taken at once; the next byte not yet
        // here is waited for.
        const int taken = take_waiting(p, &x.block_buffer[i], static_cast<int>(frame.length - i));
        if (taken > 0) {
            i += static_cast<size_t>(taken);
        } else if (!read_with_timeout(p, block_byte_seconds, x.block_buffer[i++])) {
            return false;
        }
    }
    uint8_t check_high = 0, check_low = 0;
    if (!read_with_timeout(p, block_byte_seconds, check_high)) return false;
    if (mode == CheckMode::crc && !read_with_timeout(p, block_byte_seconds, check_low)) return false;
    frame.check_matches = mode == CheckMode::crc
                              ? block_crc(x.block_buffer.data(), frame.length) == (check_high << 8 | check_low)
                              : block_checksum(x.block_buffer.data(), frame.length) == check_high;
    return true;
}

bool receive_blocks(Transfer& p, IncomingFile& in, CheckMode mode, uint8_t header, bool block_zero_repeats) {
    Xmodem& x = p.xmodem;
    uint16_t accepted = 0;  // blocks accepted so far
    bool first_pass = true;
    // retry_count is tested only between passes.
    bool timed_out = false;
    // A frame has been asked for again since the last block was accepted:
    // the sender owes it, so an EOT now means the sender took some other
    // byte for the ACK it never got, and the file lacks what it sent.
    bool frame_owed = false;
    while (x.retry_count < retry_limit) {
        if (timed_out) report_retry(p, error_timed_out, NAK);
        timed_out = true;  // until the frame is whole
        put_text_at(p, status_message_row, status_text_column, 0, "%s", "ESC to cancel");
        put_text_at(p, status_block_row, status_block_column, 0, "Block %d", accepted + 1);
        if (!first_pass) {
            if (!read_frame_header(p, header)) continue;
            if (header == CAN) return false;
            if (header == EOT && line_quiet_after_eot(p)) {
                if (frame_owed) {
                    report_retry(p, error_invalid_block, CAN);
                    return false;
                }
                send_byte(p, ACK);
                return true;
            }
        }
        first_pass = false;

        Frame frame;
        frame.header = header;
        const bool whole = read_frame(p, mode, frame);
        if (frame.numbered) frame_owed = true;
        if (!whole) continue;
        timed_out = false;

        // The tests in their fixed order: header, number, complement, check.
        if (!starts_block(header)) {
            refuse_frame(p, error_invalid_soh);
            continue;
        }
        const uint8_t number = frame.number;
        const bool repeat = number == static_cast<uint8_t>(accepted);
        const bool header_copy = repeat && accepted == 0 && block_zero_repeats;
        // A block 0 before the first block has no copy to replace: out of
        // sequence like any other wrong number (in a batch, a copy of the
        // file's header block, whose answer the sender missed).
        if ((!repeat && number != static_cast<uint8_t>(accepted + 1)) || (repeat && accepted == 0 && !header_copy)) {
            report_retry(p, error_invalid_block, CAN);
            return false;
        }
        if (frame.complement != static_cast<uint8_t>(0xFF - number)) {
            refuse_frame(p, error_invalid_block);
            continue;
        }
        if (!frame.check_matches) {
            refuse_frame(p, error_invalid_check);
            continue;
        }

        header = 0;
        x.retry_count = 0;
        frame_owed = false;
        if (!header_copy) {
            // A block the file did not take is never acknowledged.
            if (!write_block(p, in, frame.length, repeat)) {
                show_transfer_error(p, error_write);
                return false;
            }
            if (!repeat) ++accepted;
        }
        show_transfer_error(p, error_none);
        put_text_at(p, status_block_row, status_tries_column, 0, "%s", "        ");
        if (cancel_key_pressed(p)) return false;
        send_byte(p, ACK);
        // The sender of a header copy waits for the data's handshake again.
        if (header_copy) send_byte(p, mode == CheckMode::crc ? CRC_REQUEST : NAK);
    }
    return false;
}

void xmodem_receive(Transfer& p, int file) {
    begin_transfer(p, 5, "XMODEM Download ");
    flush_receive(p);
    CheckMode mode = CheckMode::crc;
    uint8_t header = 0;
    const StartResult start = receive_handshake(p, mode, header, false);
    show_handshake_result(p, start, mode);
    IncomingFile in;
    in.file = file;
    bool complete = start == StartResult::empty_file;
    if (start == StartResult::block) complete = receive_blocks(p, in, mode, header, false);
    end_transfer(p, complete, "Transfer Complete");
}

}  // namespace palven
