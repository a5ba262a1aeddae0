// The sending side's steps that XMODEM, XMODEM-1K and YMODEM share: the
// start handshake, blocks from a buffer or a file, and the EOT.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transfer/xmodem.h"

namespace palven {

struct Transfer;

// lrzsz's receivers empty their input just after each ACK and each request
// ("C"): what answers them sooner is lost, and asked for again only seconds
// later. What may follow at once (the EOT, a batch's header and its first
// block) goes this long after.
inline constexpr unsigned receiver_purge_ms = 50;

// Reads answers until the receiver asks with "C" (CRC) or NAK (checksum),
// passing over other bytes, for ten reads' time at most. False on no
// request, a CAN, or Esc; the mode is shown when it succeeds.
bool send_handshake(Transfer& p, CheckMode& mode);

// The block buffer's first length bytes (128 or 1024) as one frame: header,
// number, data, check.
void send_block_frame(Transfer& p, uint16_t number, size_t length, CheckMode mode);

// Sends the block buffer's first length bytes (128 or 1024) as block number
// until it is acknowledged. False when the receiver cancelled, it never was,
// or Esc.
bool send_buffer_block(Transfer& p, uint16_t number, size_t length, CheckMode mode);

// The file from its position in blocks numbered from 1: 128-byte blocks, or
// with long_blocks 1024-byte ones with 128-byte blocks for a tail of 896
// bytes or fewer. Then the EOT, sent again while the receiver NAKs it. True
// when the EOT was answered.
bool send_file_blocks(Transfer& p, int file, CheckMode mode, bool long_blocks);

}  // namespace palven
