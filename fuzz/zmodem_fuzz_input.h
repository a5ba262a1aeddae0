// What the ZMODEM fuzz targets make of their input: a script of steps, each
// a valid header of any form, a subpacket with any end, raw bytes, or time
// passing, so that the fuzzer reaches every state of a side as well as the
// damage between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "transfer/zmodem.h"

namespace palven::zmodem::fuzzing {

// Calls bytes() with each piece the peer sends and wait() with each pause.
inline void play(const uint8_t* data, size_t size, const std::function<void(const Bytes&)>& bytes,
                 const std::function<void(uint64_t ms)>& wait) {
    Encoder encoder;
    size_t at = 0;
    auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    while (at < size) {
        const uint8_t op = next();
        Bytes piece;
        switch (op % 8) {
        case 0:
        case 1:
        case 2: {  // a header: hex, CRC-16, CRC-32
            Header h;
            h.type = static_cast<uint8_t>(next() % (frame_type_count + 1));
            for (uint8_t& b : h.bytes) b = next();
            if (op % 8 == 0) encoder.hex_header(piece, h);
            else encoder.binary_header(piece, h, op % 8 == 2);
            break;
        }
        case 3:
        case 4: {  // a subpacket, CRC-16 or CRC-32
            static const FrameEnd ends[] = {ZCRCE, ZCRCG, ZCRCQ, ZCRCW};
            const FrameEnd end = ends[next() % 4];
            size_t length = next();
            if (length == 255) length = max_subpacket + 8;  // too long
            Bytes body;
            for (size_t i = 0; i < length; ++i) body.push_back(at < size ? data[at++] : static_cast<uint8_t>(i));
            encoder.subpacket(piece, body.data(), body.size(), end, op % 8 == 4);
            break;
        }
        case 5: {  // raw bytes
            const size_t length = next() % 64;
            for (size_t i = 0; i < length && at < size; ++i) piece.push_back(data[at++]);
            break;
        }
        case 6:
            wait(uint64_t{next()} * 100);
            continue;
        case 7:
            encoder.escape_controls(next() & 1);
            continue;
        }
        bytes(piece);
    }
}

// What a side sent holds together: headers and subpackets whose checks
// are right, and a cancel only at the end.
inline bool well_formed(const Bytes& sent) {
    Decoder d;
    size_t at = 0;
    while (at < sent.size()) {
        at += d.feed(sent.data() + at, sent.size() - at);
        if (d.event() == Decoder::Event::bad_header || d.event() == Decoder::Event::bad_data) return false;
        if (d.event() == Decoder::Event::cancelled) return true;
    }
    return true;
}

}  // namespace palven::zmodem::fuzzing
