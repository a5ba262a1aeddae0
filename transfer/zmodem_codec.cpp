// ZMODEM's headers, escaping, subpackets and checks.
#include "transfer/zmodem_codec.h"

namespace palven::zmodem {
namespace {

// Builds and recognises ZMODEM frames in memory. Encoder appends headers and subpackets to the
// caller's buffer, escaping by a per-byte table and remembering the last byte so that a CR behind
// '@' is caught across calls. Decoder runs a state machine over incoming slices: it hunts for a
// header, collects and checks it, then collects subpackets for as long as the frame type and each
// subpacket's end say that more follow. Both compute their checks over the unescaped bytes with
// the same CRC functions. Decoder::feed returns at each event, and its caller must use the result
// before the next call, which clears it.
constexpr uint8_t XON = 0x11, XOFF = 0x13;
constexpr uint8_t CR = 0x0D, LF = 0x0A, BS = 0x08;

// Entry i is the register after byte i has gone through a zero register. For i = 1, 0100h reaches
// 8000h after seven shifts and the eighth folds in the polynomial, giving 1021h. Bits shifted past
// the sixteenth stay in the wider variable but are not tested, and the final cast drops them.
constexpr std::array<uint16_t, 256> crc16_table = [] {
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000u) ? (crc << 1) ^ 0x1021u : crc << 1;
        table[i] = static_cast<uint16_t>(crc);
    }
    return table;
}();

// Eight tables: the second to the eighth give a byte's effect seven to one
// places further on, so eight bytes take eight lookups and one shift.
constexpr std::array<std::array<uint32_t, 256>, 8> crc32_tables = [] {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        t[0][i] = crc;
    }
    // Each table is the one before it pushed through one more zero byte. The outer loop must run
    // upwards, because t[k] is built from the finished t[k - 1] and t[0].
    for (size_t k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}();

constexpr char hex_digits[] = "0123456789abcdef";

// Takes both cases although the encoder writes lower case. A digit with bit 7 set gives -1, which
// the decoder treats as a damaged header.
int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// XON and XOFF, also with the parity bit, belong to the line's flow control
// and never to a frame: a frame's own are escaped.
bool flow_control(uint8_t b) { return (b & 0x7F) == XON || (b & 0x7F) == XOFF; }

size_t check_size(bool crc32) { return crc32 ? 4 : 2; }

}  // namespace

// The byte meets the top of the register directly, so no zero bytes need to be appended to a
// message. From 0, byte 01h gives 1021h.
uint16_t crc16_update(uint16_t crc, uint8_t byte) {
    return static_cast<uint16_t>((crc << 8) ^ crc16_table[static_cast<uint8_t>((crc >> 8) ^ byte)]);
}

uint16_t crc16_of(const uint8_t* bytes, size_t length, uint16_t crc) {
    for (size_t i = 0; i < length; ++i) crc = crc16_update(crc, bytes[i]);
    return crc;
}

// Takes and returns the register before the final inversion, so calls can be chained: a
// subpacket's data first, then its end byte. Only the last result goes through crc32_finish. A
// length of 0 returns crc unchanged.
uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, size_t length) {
    const auto& t = crc32_tables;
    while (length >= 8) {
        // Assembling the word by shifts gives the same value on any byte order and needs no
        // alignment. The old register affects only these first four bytes. The first byte has
        // seven more behind it, hence its lookup in t[7], while the eighth uses t[0].
        const uint32_t low = crc ^ (static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                    static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
              t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
        bytes += 8;
        length -= 8;
    }
    while (length-- > 0) crc = (crc >> 8) ^ t[0][(crc ^ *bytes++) & 0xFF];
    return crc;
}

// --- Encoder -------------------------------------------------------------------

Encoder::Encoder() { escape_controls(false); }

// Rebuilds the whole table, so it can be switched either way between frames. The mask makes the
// parity variants count too: 98h is escaped like 18h.
void Encoder::escape_controls(bool all) {
    escape_all_ = all;
    for (int b = 0; b < 256; ++b) {
        const uint8_t low = static_cast<uint8_t>(b & 0x7F);
        uint8_t how = 0;
        if (low == ZDLE || low == 0x10 || low == XON || low == XOFF) how = 1;
        else if (low == CR) how = 2;
        // Bits 5 and 6 both clear means 00h-1Fh or 80h-9Fh. This comes last so that it overrides
        // the conditional 2 of CR: with all set, 0Dh and 8Dh are escaped whatever precedes them.
        if (all && (b & 0x60) == 0) how = 1;
        escape_[static_cast<size_t>(b)] = how;
    }
}

// Writes up to two bytes for each one read and checks no bound, so the caller must have made room
// for 2 * length. Returns the place behind the last byte written. For example, '@' CR becomes 40h
// 18h 4Dh, and 18h becomes 18h 58h.
uint8_t* Encoder::put_escaped(uint8_t* at, const uint8_t* data, size_t length) {
    uint8_t last = last_;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = data[i];
        const uint8_t how = escape_[b];
        if (how == 0 || (how == 2 && (last & 0x7F) != '@')) {
            *at++ = b;
        } else {
            *at++ = ZDLE;
            *at++ = static_cast<uint8_t>(b ^ 0x40);
        }
        // The byte before escaping is kept, and it outlives the call: an '@' that ends one piece
        // still affects a CR that begins the next.
        last = b;
    }
    last_ = last;
    return at;
}

// The digits need no escaping, so this form bypasses put_escaped. The check covers the type and
// four bytes and goes high byte first. A ZRQINIT with four zero bytes has check 0, so it carries
// fourteen '0' digits.
void Encoder::hex_header(Bytes& out, const Header& h) {
    uint8_t raw[7] = {h.type, h.bytes[0], h.bytes[1], h.bytes[2], h.bytes[3], 0, 0};
    const uint16_t crc = crc16_of(raw, 5);
    raw[5] = static_cast<uint8_t>(crc >> 8);
    raw[6] = static_cast<uint8_t>(crc);
    out.insert(out.end(), {ZPAD, ZPAD, ZDLE, ZHEX});
    for (uint8_t b : raw) {
        out.push_back(static_cast<uint8_t>(hex_digits[b >> 4]));
        out.push_back(static_cast<uint8_t>(hex_digits[b & 15]));
    }
    out.push_back(CR);
    out.push_back(LF | 0x80);
    if (h.type != ZACK && h.type != ZFIN) out.push_back(XON);
    // Also set when no XON went out: all that matters to the next escape is that the last byte was
    // not '@'.
    last_ = XON;
}

void Encoder::binary_header(Bytes& out, const Header& h, bool crc32) {
    out.insert(out.end(), {ZPAD, ZDLE, crc32 ? ZBIN32 : ZBIN});
    last_ = crc32 ? ZBIN32 : ZBIN;
    const uint8_t raw[5] = {h.type, h.bytes[0], h.bytes[1], h.bytes[2], h.bytes[3]};
    uint8_t check[4];
    size_t check_length = 2;
    if (crc32) {
        const uint32_t crc = crc32_finish(crc32_update(crc32_start, raw, 5));
        // CRC-32 goes low byte first, unlike CRC-16 below; finish_header reads them back in the
        // same orders.
        for (size_t i = 0; i < 4; ++i) check[i] = static_cast<uint8_t>(crc >> (8 * i));
        check_length = 4;
    } else {
        const uint16_t crc = crc16_of(raw, 5);
        check[0] = static_cast<uint8_t>(crc >> 8);
        check[1] = static_cast<uint8_t>(crc);
    }
    const size_t at = out.size();
    // Room for the worst case, every byte escaped: 14 bytes with CRC-16, 18 with CRC-32. The
    // pointer is taken after this resize, which may move the buffer, and the surplus is cut off at
    // the end.
    out.resize(at + 2 * (5 + check_length));
    uint8_t* end = put_escaped(out.data() + at, raw, 5);
    end = put_escaped(end, check, check_length);
    out.resize(static_cast<size_t>(end - out.data()));
}

// The data must not lie inside out, since growing out may move it. No length is refused here, but
// a decoder takes at most max_subpacket bytes.
void Encoder::subpacket(Bytes& out, const uint8_t* data, size_t length, FrameEnd end, bool crc32) {
    const size_t at = out.size();
    // Twice the data, two for ZDLE and the end byte, eight for four escaped check bytes, and one
    // for a closing XON. A 1024-byte ZCRCW subpacket reserves 2059 bytes before the trim.
    out.resize(at + 2 * length + 2 + 8 + (end == ZCRCW ? 1 : 0));
    uint8_t* p = put_escaped(out.data() + at, data, length);
    *p++ = ZDLE;
    *p++ = end;
    last_ = end;
    const uint8_t end_byte = end;
    uint8_t check[4];
    size_t check_length = 2;
    if (crc32) {
        // The end byte is part of the check, but the ZDLE before it is not. A damaged end byte is
        // therefore noticed, and finish_data has to add it in the same place.
        const uint32_t crc = crc32_finish(crc32_update(crc32_update(crc32_start, data, length), &end_byte, 1));
        for (size_t i = 0; i < 4; ++i) check[i] = static_cast<uint8_t>(crc >> (8 * i));
        check_length = 4;
    } else {
        const uint16_t crc = crc16_update(crc16_of(data, length), end_byte);
        check[0] = static_cast<uint8_t>(crc >> 8);
        check[1] = static_cast<uint8_t>(crc);
    }
    p = put_escaped(p, check, check_length);
    // A frame that waits for its answer ends in XON, so that a receiver that
    // had sent XOFF (and lost the XON) still answers.
    if (end == ZCRCW) *p++ = XON;
    out.resize(static_cast<size_t>(p - out.data()));
}

void Encoder::cancel_sequence(Bytes& out) {
    // These go out raw, not as escapes. Eight exceed the five in a row at which Decoder::feed
    // reports a cancel, and the three left over are too few for a second one.
    out.insert(out.end(), 8, ZDLE);
    out.insert(out.end(), 8, BS);
}

// --- Decoder -------------------------------------------------------------------

bool Decoder::data_follows(uint8_t type) {
    return type == ZFILE || type == ZDATA || type == ZSINIT || type == ZCOMMAND;
}

void Decoder::hunt() {
    // The CAN count is left alone, so a cancel sequence that breaks into a frame is still counted
    // through. The data already collected stays readable too.
    state_ = State::hunt;
    escaped_ = false;
}

// Flipping bit 6 turns 40h-5Fh into 00h-1Fh and C0h-DFh into 80h-9Fh, so 58h gives 18h. The two
// rubout codes lie outside those ranges and need their own tests. The frame ends 'h' to 'k' give
// -1, so the data state must look for them before calling this.
int Decoder::unescape(uint8_t byte) {
    if (byte == ZRUB0) return 0x7F;
    if (byte == ZRUB1) return 0xFF;
    if ((byte & 0x60) == 0x40) return byte ^ 0x40;
    return -1;
}

void Decoder::finish_header() {
    bool good = false;
    if (form_ == HeaderForm::bin32) {
        const uint32_t crc = crc32_finish(crc32_update(crc32_start, raw_.data(), 5));
        const uint32_t got = static_cast<uint32_t>(raw_[5]) | static_cast<uint32_t>(raw_[6]) << 8 |
                             static_cast<uint32_t>(raw_[7]) << 16 | static_cast<uint32_t>(raw_[8]) << 24;
        good = crc == got;
    } else {
        good = crc16_of(raw_.data(), 5) == (raw_[5] << 8 | raw_[6]);
    }
    // Set before the verdict: a damaged header, or one without subpackets, leaves the decoder
    // looking for the next header. On damage header_ keeps its former value.
    state_ = State::hunt;
    if (!good) {
        event_ = Event::bad_header;
        return;
    }
    header_.type = raw_[0];
    for (size_t i = 0; i < 4; ++i) header_.bytes[i] = raw_[i + 1];
    header_.form = form_;
    event_ = Event::header;
    if (data_follows(header_.type)) {
        // A hex header ends in CR and LF (either with bit 7) before its
        // subpacket: they are not the subpacket's bytes.
        state_ = form_ == HeaderForm::hex ? State::hex_tail : State::data;
        hex_tail_cr_ = false;
        data_crc32_ = form_ == HeaderForm::bin32;
        // Drops what an earlier frame may have left when it was broken off in the middle of a
        // subpacket.
        data_length_ = 0;
    }
}

void Decoder::finish_data() {
    bool good = false;
    const uint8_t end_byte = end_;
    if (data_crc32_) {
        const uint32_t crc =
            crc32_finish(crc32_update(crc32_update(crc32_start, data_.data(), data_length_), &end_byte, 1));
        const uint32_t got = static_cast<uint32_t>(check_[0]) | static_cast<uint32_t>(check_[1]) << 8 |
                             static_cast<uint32_t>(check_[2]) << 16 | static_cast<uint32_t>(check_[3]) << 24;
        good = crc == got;
    } else {
        good = crc16_update(crc16_of(data_.data(), data_length_), end_byte) == (check_[0] << 8 | check_[1]);
    }
    // After a bad check the rest of the frame is passed over, including later subpackets that may
    // be whole, because the stream now has a gap.
    if (!good) {
        event_ = Event::bad_data;
        hunt();
        return;
    }
    event_ = Event::data;
    // Clearing the length is put off until the next feed, so that data() and length() stay valid
    // for the caller.
    data_taken_ = true;
    // ZCRCG and ZCRCQ are followed by the next subpacket, the others by a header.
    state_ = (end_ == ZCRCG || end_ == ZCRCQ) ? State::data : State::hunt;
}

// All progress is kept in members, so a frame may be split between slices at any byte. At most one
// event comes from a call; the caller passes the remaining bytes again until the slice is used up.
size_t Decoder::feed(const uint8_t* bytes, size_t length) {
    event_ = Event::none;
    if (data_taken_) {
        data_taken_ = false;
        data_length_ = 0;
    }
    size_t i = 0;
    while (i < length) {
        const uint8_t b = bytes[i++];
        // Counted ahead of the state machine, so a cancel is seen in any state. Any other byte
        // breaks the run, even XON or XOFF.
        if (b == ZDLE) {
            if (++cans_ >= 5) {
                cans_ = 0;
                hunt();
                event_ = Event::cancelled;
                return i;
            }
        } else {
            cans_ = 0;
        }
        switch (state_) {
        case State::hunt:
            if ((b & 0x7F) == ZPAD) state_ = State::pad;
            break;
        case State::pad:
            // Further ZPADs stay in this state, so the two of a hex header and the one of a binary
            // header both lead on.
            if (b == ZDLE) state_ = State::dle;
            else if ((b & 0x7F) != ZPAD) state_ = State::hunt;
            break;
        case State::dle:
            raw_length_ = 0;
            escaped_ = false;
            if (b == ZHEX) {
                form_ = HeaderForm::hex;
                raw_wanted_ = 7;
                hex_half_ = false;
                state_ = State::hex_header;
            } else if (b == ZBIN || b == ZBIN32) {
                form_ = b == ZBIN ? HeaderForm::bin16 : HeaderForm::bin32;
                // The type, four bytes and the check: 5 + 2 or 5 + 4. raw_ holds nine, and
                // collection stops at this count.
                raw_wanted_ = b == ZBIN ? 7 : 9;
                state_ = State::bin_header;
            } else if ((b & 0x7F) == ZPAD) {
                state_ = State::pad;
            } else if (b != ZDLE) {
                state_ = State::hunt;
            }
            break;
        case State::hex_header: {
            if (flow_control(b)) break;
            const int v = hex_value(b);
            // A ZDLE lands here as well. The header is lost, but the ZDLE has been counted, so a
            // cancel that interrupts the header is still recognised.
            if (v < 0) {
                state_ = State::hunt;
                event_ = Event::bad_header;
                return i;
            }
            if (!hex_half_) {
                hex_high_ = static_cast<uint8_t>(v);
                hex_half_ = true;
                break;
            }
            hex_half_ = false;
            raw_[raw_length_++] = static_cast<uint8_t>(hex_high_ << 4 | v);
            if (raw_length_ == raw_wanted_) {
                finish_header();
                return i;
            }
            break;
        }
        case State::hex_tail:
            // One CR at most belongs to the tail; a second one is taken as data. The XON that
            // hex_header sends behind the LF is passed over by the data state.
            if ((b & 0x7F) == '\r' && !hex_tail_cr_) {
                hex_tail_cr_ = true;
                break;
            }
            if ((b & 0x7F) == '\n' || flow_control(b)) {
                if ((b & 0x7F) == '\n') state_ = State::data;
                break;
            }
            // No tail: the byte is the subpacket's first, read again there.
            state_ = State::data;
            // The byte is about to be read a second time, and without this one ZDLE would count as
            // two towards a cancel.
            if (b == ZDLE) --cans_;
            --i;
            break;
        case State::bin_header: {
            if (!escaped_) {
                if (b == ZDLE) {
                    escaped_ = true;
                    break;
                }
                if (flow_control(b)) break;
                raw_[raw_length_++] = b;
            } else {
                // A CAN counts towards a cancel and flow control is the
                // line's: the escape goes on behind both.
                if (b == ZDLE || flow_control(b)) break;
                escaped_ = false;
                const int v = unescape(b);
                if (v < 0) {
                    state_ = State::hunt;
                    event_ = Event::bad_header;
                    return i;
                }
                raw_[raw_length_++] = static_cast<uint8_t>(v);
            }
            if (raw_length_ == raw_wanted_) {
                finish_header();
                return i;
            }
            break;
        }
        case State::data: {
            if (!escaped_) {
                // The run of plain bytes up to the next ZDLE or flow control
                // byte, in one loop.
                size_t run_end = i - 1;
                // With 8192 bytes held there is no room, yet a ZDLE is still accepted below, so a
                // subpacket of exactly the maximum length can end. One more plain byte is an
                // error.
                size_t room = max_subpacket - data_length_;
                while (run_end < length && room > 0) {
                    const uint8_t c = bytes[run_end];
                    if (c == ZDLE || flow_control(c)) break;
                    data_[data_length_++] = c;
                    ++run_end;
                    --room;
                }
                if (run_end > i - 1) {
                    cans_ = 0;
                    // The byte that stopped the run has not been consumed; the outer loop reads it
                    // next, so a ZDLE there is counted as usual.
                    i = run_end;
                    break;
                }
                if (b == ZDLE) {
                    escaped_ = true;
                    break;
                }
                if (flow_control(b)) break;
                // No room left: longer than any subpacket may be.
                event_ = Event::bad_data;
                hunt();
                return i;
            }
            if (b == ZDLE || flow_control(b)) break;
            escaped_ = false;
            if (b == ZCRCE || b == ZCRCG || b == ZCRCQ || b == ZCRCW) {
                end_ = static_cast<FrameEnd>(b);
                check_length_ = 0;
                state_ = State::data_check;
                break;
            }
            const int v = unescape(b);
            // The escaped path needs its own length test, because room above limits only plain
            // bytes.
            if (v < 0 || data_length_ >= max_subpacket) {
                event_ = Event::bad_data;
                hunt();
                return i;
            }
            data_[data_length_++] = static_cast<uint8_t>(v);
            break;
        }
        // Check bytes are escaped like data, so a check byte of 18h arrives as 18h 58h and counts
        // as one.
        case State::data_check: {
            if (!escaped_) {
                if (b == ZDLE) {
                    escaped_ = true;
                    break;
                }
                if (flow_control(b)) break;
                check_[check_length_++] = b;
            } else {
                if (b == ZDLE || flow_control(b)) break;
                escaped_ = false;
                const int v = unescape(b);
                if (v < 0) {
                    event_ = Event::bad_data;
                    hunt();
                    return i;
                }
                check_[check_length_++] = static_cast<uint8_t>(v);
            }
            if (check_length_ == check_size(data_crc32_)) {
                finish_data();
                return i;
            }
            break;
        }
        }
    }
    // The slice ran out before an event; the state stands and the next slice goes on from here.
    return i;
}

}  // namespace palven::zmodem
