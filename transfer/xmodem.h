// XMODEM: what the receiving and the sending side share (the control bytes,
// the block buffer, the two checks, the try counter and the status window),
// and the two sides themselves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace palven {

struct Program;

inline constexpr uint8_t SOH = 0x01;  // first byte of every block
inline constexpr uint8_t EOT = 0x04;  // end of the file
inline constexpr uint8_t ACK = 0x06;  // block accepted; the answer to EOT
inline constexpr uint8_t NAK = 0x15;  // block rejected; in the handshake: checksum mode
inline constexpr uint8_t CAN = 0x18;  // cancel the transfer
inline constexpr uint8_t CRC_REQUEST = 'C';  // handshake only: CRC mode
inline constexpr uint8_t SUB = 0x1A;  // fills the rest of the last block

inline constexpr size_t block_data_size = 128;
// The data of a block and two zero bytes that are never written: the CRC
// runs over all of it (the augmented message).
inline constexpr size_t block_buffer_size = block_data_size + 2;
// A side gives up when retry_count has reached this where it is tested.
inline constexpr int16_t retry_limit = 10;

enum class CheckMode : uint8_t { crc, checksum };

struct Xmodem {
    std::array<uint8_t, block_buffer_size> block_buffer{};
    int16_t retry_count = 0;
};

// Indices of transfer_error_texts.
enum TransferError : int { error_none = 0, error_timed_out, error_invalid_soh, error_invalid_block, error_invalid_check };
// Each exactly 18 characters, so that each wholly covers the one before it.
inline constexpr const char* transfer_error_texts[5] = {
    "                  ",
    "Timed Out         ",
    "Invalid SOH       ",
    "Invalid block #   ",
    "Invalid chksum/crc",
};

// The status window, inside the transfer screen's menu box.
inline constexpr uint8_t status_top_row = 15;
inline constexpr uint8_t status_bottom_row = 20;
inline constexpr uint8_t status_first_column = 1;
inline constexpr uint8_t status_last_column = 32;
inline constexpr int status_mode_row = 15;
inline constexpr int status_block_row = 17;
inline constexpr int status_block_column = 3;
inline constexpr int status_tries_column = 16;
inline constexpr int status_error_row = 19;
inline constexpr int status_message_row = 20;
inline constexpr int status_text_column = 3;

// The standard CRC-16/XMODEM: polynomial 1021h, start 0, no reflection, no
// final XOR; over block_buffer (length 130) it gives the CRC of the data.
uint16_t crc16_xmodem(const uint8_t* bytes, size_t length);
// The 8-bit sum of the 128 data bytes, carries dropped.
uint8_t block_checksum(const uint8_t* data);
const char* mode_label(CheckMode mode);

// Clears the window in the normal colours and writes the title.
void open_status_window(Program& p, int title_column, const char* title);
// Merges the window back into the transfer screen's menu box.
void close_status_window(Program& p);
// Counts a failed try, shows it and its error, and sends the reply.
void report_retry(Program& p, int text_index, uint8_t reply);
// The end message, the bell and a pause of one second.
void show_transfer_end(Program& p, const char* message);
// The last steps of both sides: the end message (an abort rings once more
// before it), the tick hook removed, the window closed.
void end_transfer(Program& p, bool complete, const char* complete_message);
// Once per block: a key at the console is taken; true when it was Esc.
bool cancel_key_pressed(Program& p);
// BEL written to the console.
void console_bell(Program& p);

// One bounded read from the line: false when it timed out.
bool read_with_timeout(Program& p, int16_t seconds, uint8_t& byte);
// True when the last bounded read timed out.
bool read_timed_out(const Program& p);

// The two sides, on a PC file the transfer screen has opened.
void xmodem_receive(Program& p, int file);
void xmodem_send(Program& p, int file);

}  // namespace palven
