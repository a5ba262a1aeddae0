// The receiving side's steps that XMODEM and YMODEM share: the start
// handshake, one frame from the line, and a file's data blocks up to its EOT.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transfer/xmodem.h"

namespace palven {

struct Transfer;

// Where a file's data go as its blocks are accepted.
struct IncomingFile {
    int file = 0;  // an open PC file, or no_pc_file: the data are dropped
    // The size the sender gave: the file is cut to it (no fill bytes).
    bool size_known = false;
    uint64_t size = 0;
    uint64_t written = 0;      // bytes written so far
    size_t last_written = 0;   // bytes the last accepted block wrote
};

enum class StartResult : uint8_t { block, empty_file, failed };

// "C" (CRC, the first tries) or NAK (checksum) until a block's first byte
// comes (SOH or STX, left in header) or an EOT that the line's silence
// confirms (an empty file, answered with ACK). Failed: no answer in ten
// tries, CAN, or Esc. Any other byte costs the rest of its try, or with
// pass_over_noise is passed over within the try's time (a sender's progress
// text on the same line, between the files of a batch).
StartResult receive_handshake(Transfer& p, CheckMode& mode, uint8_t& header, bool pass_over_noise);

// One frame behind its first byte: the number, its complement, the data
// (128 bytes behind SOH, 1024 behind STX, 128 behind any other byte) into
// the block buffer and the check. False when a byte did not come in time.
struct Frame {
    uint8_t header = 0;
    uint8_t number = 0;
    uint8_t complement = 0;
    size_t length = 0;
    bool numbered = false;  // the number and its complement came
    bool check_matches = false;
};
bool read_frame(Transfer& p, CheckMode mode, Frame& frame);

// Before a NAK for a damaged frame, what is still coming of it is passed
// over until the line has been quiet for a second; then the try is counted.
void refuse_frame(Transfer& p, int text_index);

// The blocks of one file from the one whose first byte is header (already
// read) to the EOT. block_zero_repeats: a block 0 before block 1 is a copy
// of a header block already answered (YMODEM) and is answered again. True
// when the file ended complete with its EOT answered.
bool receive_blocks(Transfer& p, IncomingFile& in, CheckMode mode, uint8_t header, bool block_zero_repeats);

// Reads the first byte of the next frame, within ten seconds; false when it
// did not come.
bool read_frame_header(Transfer& p, uint8_t& header);

// The status window's mode label after a handshake, or "Timed Out".
void show_handshake_result(Transfer& p, StartResult result, CheckMode mode);

}  // namespace palven
