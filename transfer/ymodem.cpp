// YMODEM batch both ways: a header block (block 0) with each file's name and
// size ahead of its data, an empty header after the last file.
#include "transfer/ymodem.h"

#include <algorithm>
#include <cstring>

#include "transfer/transfer.h"
#include "transfer/block_receive.h"
#include "transfer/block_send.h"
#include "transfer/protocol.h"
#include "transfer/transfer_screen.h"
#include "transfer/xmodem.h"

namespace palven {
namespace {

constexpr int16_t answer_seconds = 10;
constexpr int16_t batch_end_answer_seconds = 3;
constexpr size_t longest_name = 255;
constexpr int status_name_width = 28;
constexpr uint32_t regular_file_mode = 0100000;

// A number of the header: digits of the base, at most what 64 bits hold,
// ended by a blank, a NUL or the end. Nothing else is a number (a sign, a
// letter): known stays false, and at moves past the field all the same.
void parse_field(const char*& at, const char* end, unsigned base, bool& known, uint64_t& value) {
    while (at < end && *at == ' ') ++at;
    known = false;
    value = 0;
    bool digits = true, any = false;
    for (; at < end && *at != ' '; ++at) {
        const unsigned digit = static_cast<unsigned>(*at - '0');
        if (digit >= base || !digits) {
            digits = false;
            continue;
        }
        if (value > (UINT64_MAX - digit) / base) {
            digits = false;
            continue;
        }
        value = value * base + digit;
        any = true;
    }
    known = digits && any;
    if (!known) value = 0;
}

std::string base_name(std::string_view path) {
    const size_t cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

void show_file_name(Transfer& p, const std::string& name) {
    put_text_at(p, status_file_row, status_text_column, 0, "%-*.*s", status_name_width, status_name_width,
                name.c_str());
}

// The header block behind its first byte (already read), asked for again
// while it comes damaged. False when it never came whole, it was no header,
// or the transfer was cancelled.
bool receive_header_block(Transfer& p, CheckMode mode, uint8_t header, YmodemHeader& h) {
    Xmodem& x = p.xmodem;
    while (x.retry_count < retry_limit) {
        Frame frame;
        frame.header = header;
        const bool whole = read_frame(p, mode, frame);
        if (x.cancel_requested) return false;
        if (!whole) {
            report_retry(p, error_timed_out, NAK);
        } else if (header != SOH && header != STX) {
            refuse_frame(p, error_invalid_soh);
        } else if (frame.number != 0) {
            report_retry(p, error_invalid_block, CAN);
            return false;
        } else if (frame.complement != 0xFF) {
            refuse_frame(p, error_invalid_block);
        } else if (!frame.check_matches) {
            refuse_frame(p, error_invalid_check);
        } else if (!parse_ymodem_header(x.block_buffer.data(), frame.length, h)) {
            show_transfer_error(p, error_bad_header);
            return false;
        } else {
            x.retry_count = 0;
            show_transfer_error(p, error_none);
            return true;
        }
        // The next copy's first byte; a pass that waits in vain counts.
        while (x.retry_count < retry_limit) {
            if (read_frame_header(p, header)) break;
            if (x.cancel_requested) return false;
            report_retry(p, error_timed_out, NAK);
        }
        if (header == CAN) return false;
    }
    return false;
}

// Where a file of the batch goes: the PC file for the first when one is
// open, else a new file of its safe name in the current directory (asked
// before one is replaced; one not to be replaced is received and dropped).
// False when it may not be written: its name is refused, or it cannot be
// created.
bool open_batch_file(Transfer& p, const YmodemHeader& h, int pc_file, bool first, int& target, bool& opened) {
    opened = false;
    if (first && pc_file != no_pc_file) {
        target = pc_file;
        show_file_name(p, h.name);
        return true;
    }
    const std::string name = safe_file_name(h.name);
    if (name.empty()) {
        show_transfer_error(p, error_bad_file_name);
        return false;
    }
    show_file_name(p, name);
    Platform& pc = p.platform;
    if (pc.file_exists(name.c_str()) && !overwrite_confirmed(p, status_message_row, status_text_column)) {
        target = no_pc_file;
        // What the sender sent meanwhile were copies of the header.
        flush_receive(p);
        return true;
    }
    flush_receive(p);
    if (pc.file_create(name.c_str(), target) != 0) {
        show_transfer_error(p, error_write);
        return false;
    }
    opened = true;
    return true;
}

// The receiver's request for the next block 0 or the data, and the pause
// its purge needs.
bool request_taken(Transfer& p, CheckMode& mode) {
    if (!send_handshake(p, mode)) return false;
    p.platform.wait_ms(receiver_purge_ms);
    return true;
}

// The empty header that ends the batch. Every file has been acknowledged by
// now, so only a request to send it again (C or NAK) is answered with it
// again, and the answer is waited for a few seconds only; a receiver that
// ends without answering (lrzsz's rb drops its output as it exits), or
// whose shell answers instead, leaves the batch complete. A CAN or Esc does
// not.
bool send_batch_end(Transfer& p, CheckMode mode) {
    Xmodem& x = p.xmodem;
    std::fill_n(x.block_buffer.begin(), block_data_size, 0);
    uint8_t answer = CRC_REQUEST;
    for (int16_t tries = 0; tries < retry_limit && (answer == CRC_REQUEST || answer == NAK); ++tries) {
        if (cancel_key_pressed(p)) return false;
        if (tries > 0) p.platform.wait_ms(receiver_purge_ms);
        send_block_frame(p, 0, block_data_size, mode);
        if (!read_with_timeout(p, batch_end_answer_seconds, answer)) return !x.cancel_requested;
    }
    return answer != CAN && answer != CRC_REQUEST && answer != NAK;
}

}  // namespace

bool parse_ymodem_header(const uint8_t* data, size_t length, YmodemHeader& h) {
    const char* begin = reinterpret_cast<const char*>(data);
    const char* nul = static_cast<const char*>(std::memchr(begin, 0, length));
    if (nul == nullptr) return false;
    h = YmodemHeader{};
    h.name.assign(begin, nul);
    const char* at = nul + 1;
    const char* end = begin + length;
    const char* fields_end = static_cast<const char*>(std::memchr(at, 0, static_cast<size_t>(end - at)));
    if (fields_end != nullptr) end = fields_end;
    parse_field(at, end, 10, h.size_known, h.size);
    parse_field(at, end, 8, h.mtime_known, h.mtime);
    uint64_t mode = 0;
    parse_field(at, end, 8, h.mode_known, mode);
    if (mode > 0xFFFFFFFFu) h.mode_known = false;
    h.mode = h.mode_known ? static_cast<uint32_t>(mode) : 0;
    return true;
}

std::string safe_file_name(std::string_view sent) {
    std::string name = base_name(sent);
    if (name.empty() || name.size() > longest_name || name.front() == '.') return {};
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return {};
    }
    return name;
}

bool build_ymodem_header(const YmodemHeader& h, uint8_t* data, size_t& length) {
    std::string text = h.name;
    text.push_back('\0');
    if (!h.name.empty()) {
        text += std::to_string(h.size);
        if (h.mtime_known) {
            char octal[32];
            std::snprintf(octal, sizeof octal, " %llo", static_cast<unsigned long long>(h.mtime));
            text += octal;
            if (h.mode_known) {
                std::snprintf(octal, sizeof octal, " %o", h.mode);
                text += octal;
            }
        }
    }
    // At least one NUL ends the fields.
    if (text.size() >= long_block_data_size) return false;
    length = text.size() < block_data_size ? block_data_size : long_block_data_size;
    std::fill_n(data, length, 0);
    std::memcpy(data, text.data(), text.size());
    return true;
}

void ymodem_receive(Transfer& p, int file) {
    Xmodem& x = p.xmodem;
    begin_transfer(p, 5, "YMODEM Download ");
    flush_receive(p);
    bool complete = false;
    for (bool first = true;; first = false) {
        CheckMode mode = CheckMode::crc;
        uint8_t header = 0;
        // lrzsz's sb writes a CR to its terminal, the line, before each header.
        const StartResult start = receive_handshake(p, mode, header, true);
        show_handshake_result(p, start, mode);
        if (start != StartResult::block) break;
        YmodemHeader h;
        if (!receive_header_block(p, mode, header, h)) break;
        if (h.name.empty()) {
            send_byte(p, ACK);
            complete = true;
            break;
        }
        int target = no_pc_file;
        bool opened = false;
        if (!open_batch_file(p, h, file, first, target, opened)) break;
        send_byte(p, ACK);

        IncomingFile in;
        in.file = target;
        in.size_known = h.size_known;
        in.size = h.size;
        const StartResult data = receive_handshake(p, mode, header, true);
        bool received = data == StartResult::empty_file;
        if (data == StartResult::block) received = receive_blocks(p, in, mode, header, true);
        if (opened) p.platform.file_close(target);
        if (!received || x.cancel_requested) break;
        show_transfer_error(p, error_none);
    }
    end_transfer(p, complete, "Transfer Complete");
}

void ymodem_send(Transfer& p, int file) {
    Xmodem& x = p.xmodem;
    begin_transfer(p, 6, "YMODEM Upload ");
    p.serial.receive_timeout_seconds = answer_seconds;
    Platform& pc = p.platform;

    YmodemHeader h;
    std::string field = p.transfer.pc_file;
    field.erase(field.find_last_not_of(' ') + 1);
    h.name = base_name(field);
    long end = 0, start = 0;
    bool complete = pc.file_seek(file, 0, 2, end) == 0 && pc.file_seek(file, 0, 0, start) == 0 && end >= 0;
    h.size = static_cast<uint64_t>(end);
    h.size_known = true;
    uint32_t permissions = 0;
    if (pc.file_modified(file, h.mtime, permissions) == 0) {
        // The mode as a Unix sender gives it: a regular file's type bits and
        // its permissions.
        h.mtime_known = h.mode_known = true;
        h.mode = regular_file_mode | permissions;
    }
    size_t length = 0;
    CheckMode mode = CheckMode::crc;
    complete = complete && !h.name.empty() && build_ymodem_header(h, x.block_buffer.data(), length);
    if (complete) show_file_name(p, h.name);
    complete = complete && request_taken(p, mode) && send_buffer_block(p, 0, length, mode);
    complete = complete && request_taken(p, mode) && send_file_blocks(p, file, mode, true);
    complete = complete && request_taken(p, mode) && send_batch_end(p, mode);
    end_transfer(p, complete, "Transfer Completed");
}

}  // namespace palven
