// XMODEM and its kin: what every protocol's receiving and sending side
// share (the control bytes, the block buffer, the two checks, the try
// counter, the status window, the waits that hear Esc, the cancel), and the
// XMODEM sides themselves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace palven {

struct Transfer;

inline constexpr uint8_t SOH = 0x01;  // first byte of a 128-byte block
inline constexpr uint8_t STX = 0x02;  // first byte of a 1024-byte block
inline constexpr uint8_t EOT = 0x04;  // end of the file
inline constexpr uint8_t ACK = 0x06;  // block accepted; the answer to EOT
inline constexpr uint8_t NAK = 0x15;  // block rejected; in the handshake: checksum mode
inline constexpr uint8_t CAN = 0x18;  // cancel the transfer
inline constexpr uint8_t CRC_REQUEST = 'C';  // handshake only: CRC mode
inline constexpr uint8_t SUB = 0x1A;  // fills the rest of the last block
inline constexpr uint8_t BS = 0x08;   // follows the CANs of a cancel, to clear a host's line

inline constexpr size_t block_data_size = 128;
inline constexpr size_t long_block_data_size = 1024;
// A 128-byte block and two zero bytes: crc16_xmodem over it (the augmented
// message) gives the block's CRC.
inline constexpr size_t block_buffer_size = block_data_size + 2;
// A side gives up when retry_count has reached this where it is tested.
inline constexpr int16_t retry_limit = 10;

enum class CheckMode : uint8_t { crc, checksum };

struct Xmodem {
    std::array<uint8_t, long_block_data_size> block_buffer{};
    int16_t retry_count = 0;
    // Esc was pressed during this transfer: every wait ends at once, and the
    // transfer ends aborted.
    bool cancel_requested = false;
    // Another key was typed during this transfer: it was not sent, and the
    // status window's error line says so while it shows no error.
    bool key_refused = false;
};

// Indices of transfer_error_texts.
enum TransferError : int {
    error_none = 0,
    error_timed_out,
    error_invalid_soh,
    error_invalid_block,
    error_invalid_check,
    error_bad_file_name,
    error_write,
    error_bad_header,
    error_cancelled_by_host,
    error_too_many,
    error_key_not_sent,
    error_skipped_by_host,
};
// Each exactly 18 characters, so that each wholly covers the one before it.
inline constexpr const char* transfer_error_texts[12] = {
    "                  ",
    "Timed Out         ",
    "Invalid SOH       ",
    "Invalid block #   ",
    "Invalid chksum/crc",
    "Bad file name     ",
    "PC file write err ",
    "Bad file header   ",
    "Cancelled by host ",
    "Too many errors   ",
    "Typed key not sent",
    "Skipped by host   ",
};

// The status window, inside the transfer screen's menu box.
inline constexpr uint8_t status_top_row = 15;
inline constexpr uint8_t status_bottom_row = 20;
inline constexpr uint8_t status_first_column = 1;
inline constexpr uint8_t status_last_column = 32;
inline constexpr int status_mode_row = 15;
inline constexpr int status_file_row = 16;
inline constexpr int status_block_row = 17;
inline constexpr int status_block_column = 3;
inline constexpr int status_tries_column = 16;
inline constexpr int status_error_row = 19;
inline constexpr int status_message_row = 20;
inline constexpr int status_text_column = 3;

// The standard CRC-16/XMODEM: polynomial 1021h, start 0, no reflection, no
// final XOR; over block_buffer (length 130) it gives the CRC of the data.
uint16_t crc16_xmodem(const uint8_t* bytes, size_t length);
// The CRC-16/XMODEM of length data bytes (128 or 1024).
uint16_t block_crc(const uint8_t* data, size_t length);
// The 8-bit sum of the data bytes, carries dropped.
uint8_t block_checksum(const uint8_t* data, size_t length = block_data_size);
const char* mode_label(CheckMode mode);

// The first steps of every protocol's side: the status window opened with
// its title, the try counter and the cancel cleared, the tick hook
// installed, and XON/XOFF of palven's own held back (they would be read as
// block bytes) until end_transfer.
void begin_transfer(Transfer& p, int title_column, const char* title);
// Clears the window in the normal colours and writes the title.
void open_status_window(Transfer& p, int title_column, const char* title);
// Merges the window back into the transfer screen's menu box.
void close_status_window(Transfer& p);
// Counts a failed try, shows it and its error, and sends the reply; nothing
// once Esc has cancelled the transfer.
void report_retry(Transfer& p, int text_index, uint8_t reply);
// Shows an error on the status window's error line; error_none shows the
// refused key's text once a key has been refused.
void show_transfer_error(Transfer& p, int text_index);
// The end message, the bell and a pause of one second.
void show_transfer_end(Transfer& p, const char* message);
// The last steps of every side: an abort first cancels on the line
// (cancel_on_line); the end message (an abort rings once more before it),
// the tick hook removed, flow control given back, the window closed.
void end_transfer(Transfer& p, bool complete, const char* complete_message);
// True once Esc has been pressed in this transfer; a key at the console is
// taken, any other key goes nowhere, and the status window says so.
bool cancel_key_pressed(Transfer& p);
// One turn of a wait of a transfer: the machine's idle pass and a look at
// the keyboard. True once Esc has cancelled the transfer.
bool transfer_idle(Transfer& p);
// The cancel every protocol ends an abort with: eight CANs (a host's
// program gives up on two in a row) and eight backspaces (they clear what
// the CANs left on a host's command line), then the line is read, never
// drawn, until it has been quiet for a second, for five seconds at most, so
// that the rest of a block in flight never reaches the terminal screen.
void cancel_on_line(Transfer& p);
// Reads the line without drawing it until it has been quiet for quiet_ms,
// for most_ms at most.
void drain_line(Transfer& p, unsigned quiet_ms, unsigned most_ms);
// BEL written to the console.
void console_bell(Transfer& p);

// One bounded read from the line: false when it timed out, or when Esc
// cancelled the transfer while it waited (the read then counts as timed
// out, and the try counter as run out).
bool read_with_timeout(Transfer& p, int16_t seconds, uint8_t& byte);
// True when the last bounded read timed out.
bool read_timed_out(const Transfer& p);

// The two sides, on a PC file the transfer screen has opened. Receiving
// takes 128- and 1024-byte blocks alike; XMODEM-1K sends 1024-byte ones.
void xmodem_receive(Transfer& p, int file);
void xmodem_send(Transfer& p, int file);
void xmodem_1k_send(Transfer& p, int file);

}  // namespace palven
