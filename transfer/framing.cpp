// The framing every protocol's sides share: the checks, the try counter,
// the status window, the end message, the waits that hear Esc and the cancel.
#include <algorithm>
#include <array>

#include "transfer/transfer.h"
#include "transfer/xmodem.h"

namespace palven {

namespace {

// Each byte enters bits 0-7 of an accumulator and is shifted up through the
// 16 bits above; a bit reaching bit 24 takes the polynomial, in bits 8-23,
// with it. Over the eight shifts of one byte only the top eight of the 16
// bits decide where the polynomial goes, so what it adds is looked up by them.
constexpr std::array<uint16_t, 256> crc_table = [] {
    std::array<uint16_t, 256> table{};
    for (uint32_t top = 0; top < 256; ++top) {
        uint32_t accumulator = top << 16;
        for (int bit = 0; bit < 8; ++bit) {
            accumulator <<= 1;
            if (accumulator & 0x01000000u) accumulator ^= 0x00102100u;
        }
        table[top] = static_cast<uint16_t>(accumulator >> 8);
    }
    return table;
}();

}  // namespace

uint16_t crc16_xmodem(const uint8_t* bytes, size_t length) {
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) crc = static_cast<uint16_t>(((crc << 8) | bytes[i]) ^ crc_table[crc >> 8]);
    return crc;
}

uint16_t block_crc(const uint8_t* data, size_t length) {
    static constexpr uint8_t augment[2] = {0, 0};
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) crc = static_cast<uint16_t>(((crc << 8) | data[i]) ^ crc_table[crc >> 8]);
    for (uint8_t zero : augment) crc = static_cast<uint16_t>(((crc << 8) | zero) ^ crc_table[crc >> 8]);
    return crc;
}

uint8_t block_checksum(const uint8_t* data, size_t length) {
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + data[i]);
    return sum;
}

const char* mode_label(CheckMode mode) { return mode == CheckMode::crc ? "(CRC)   " : "(CHKSUM)"; }

void open_status_window(Transfer& p, int title_column, const char* title) {
    // fill_window counts its columns from 1.
    fill_window(p, status_first_column + 1, status_top_row, status_last_column + 1, status_bottom_row,
                p.screen.base_attr);
    put_text_at(p, status_mode_row, title_column, 0, "%s", title);
}

void begin_transfer(Transfer& p, int title_column, const char* title) {
    open_status_window(p, title_column, title);
    p.xmodem.retry_count = 0;
    p.xmodem.cancel_requested = false;
    p.xmodem.key_refused = false;
    install_tick_hook(p);
    hold_software_flow(p, true);
}

void close_status_window(Transfer& p) {
    fill_window(p, status_first_column + 1, status_top_row, status_last_column + 1, status_bottom_row,
                menu_box_attr(p));
}

void show_transfer_error(Transfer& p, int text_index) {
    if (text_index == error_none && p.xmodem.key_refused) text_index = error_key_not_sent;
    put_text_at(p, status_error_row, status_text_column, 0, "%s", transfer_error_texts[text_index]);
}

void report_retry(Transfer& p, int text_index, uint8_t reply) {
    if (p.xmodem.cancel_requested) return;
    ++p.xmodem.retry_count;
    put_text_at(p, status_block_row, status_tries_column, 0, "%2d tries ", p.xmodem.retry_count);
    put_text_at(p, status_error_row, status_text_column, 0, "%s", transfer_error_texts[text_index]);
    send_byte(p, reply);
}

void console_bell(Transfer& p) { sound_bell(p); }

void show_transfer_end(Transfer& p, const char* message) {
    put_text_at(p, status_message_row, status_text_column, 0, "%s", message);
    console_bell(p);
    p.platform.pause_seconds(1);
}

void drain_line(Transfer& p, unsigned quiet_ms, unsigned most_ms) {
    Platform& pc = p.platform;
    const uint64_t start = pc.now_ms();
    uint64_t quiet_since = start;
    while (pc.now_ms() - quiet_since < quiet_ms && pc.now_ms() - start < most_ms) {
        if (received_count(p) > 0) {
            flush_receive(p);
            quiet_since = pc.now_ms();
        } else {
            pc.idle();
        }
    }
}

void cancel_on_line(Transfer& p) {
    constexpr size_t each = 8;
    uint8_t sequence[2 * each];
    std::fill_n(sequence, each, CAN);
    std::fill_n(sequence + each, each, BS);
    send_bytes(p, sequence, sizeof sequence);
    drain_line(p, 1000, 5000);
}

void end_transfer(Transfer& p, bool complete, const char* complete_message) {
    if (!complete) cancel_on_line(p);
    p.transfer_host.note_transfer_end(complete ? "complete" : "aborted");
    if (complete) {
        show_transfer_end(p, complete_message);
    } else {
        console_bell(p);
        show_transfer_end(p, "Transfer Aborted");
    }
    remove_tick_hook(p);
    hold_software_flow(p, false);
    close_status_window(p);
}

bool cancel_key_pressed(Transfer& p) {
    Xmodem& x = p.xmodem;
    while (!x.cancel_requested && p.platform.console_ready()) {
        const int character = p.platform.console_read();
        if (character == 0x1B) {
            x.cancel_requested = true;
            continue;
        }
        // A key without a character comes as 0 and its scan code, which is
        // no character either (Alt-] is 1Bh).
        if (character == 0) p.platform.console_read();
        if (!x.key_refused) {
            x.key_refused = true;
            show_transfer_error(p, error_none);
        }
    }
    return x.cancel_requested;
}

bool transfer_idle(Transfer& p) {
    p.platform.idle();
    return cancel_key_pressed(p);
}

bool read_timed_out(const Transfer& p) { return p.serial.receive_timeout_ticks.load(std::memory_order_relaxed) == 0; }

bool read_with_timeout(Transfer& p, int16_t seconds, uint8_t& byte) {
    Serial& s = p.serial;
    s.receive_timeout_seconds = seconds;
    if (received_count(p) == 0 && !p.xmodem.cancel_requested) {
        // The wait is this side's, so that it hears Esc; receive_byte below
        // then finds the byte waiting.
        s.receive_timeout_ticks.store(timeout_ticks_for(seconds), std::memory_order_relaxed);
        while (received_count(p) == 0 && s.receive_timeout_ticks.load(std::memory_order_relaxed) != 0) {
            if (transfer_idle(p)) break;
        }
    }
    if (p.xmodem.cancel_requested) {
        s.receive_timeout_ticks.store(0, std::memory_order_relaxed);
        p.xmodem.retry_count = std::max(p.xmodem.retry_count, retry_limit);
        byte = 0;
        return false;
    }
    if (received_count(p) == 0) {
        byte = 0;
        return false;
    }
    byte = static_cast<uint8_t>(receive_byte(p));
    return !read_timed_out(p);
}

}  // namespace palven
