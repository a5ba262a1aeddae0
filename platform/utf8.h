// UTF-8 both ways: a decoder that takes one byte at a time, and the encoder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace palven {

// Takes the bytes of well-formed UTF-8 only: no overlong forms, no
// surrogates, nothing above 10FFFFh. The range each continuation byte must
// lie in is known from the bytes before it, so a character is found
// malformed at the first byte that cannot belong to it.
struct Utf8Decoder {
    enum class Step : uint8_t {
        more,       // the byte belongs to a character still incomplete
        done,       // code_point holds a whole character
        malformed,  // the byte starts no character (a stray continuation byte, C0h, C1h, F5h-FFh)
        broken,     // the byte cannot continue the character begun: that much is malformed,
                    // and the byte itself is to be read afresh
    };

    char32_t code_point = 0;
    uint8_t remaining = 0;  // continuation bytes still due
    uint8_t lower = 0x80;   // the range of the next one
    uint8_t upper = 0xBF;

    constexpr Step take(uint8_t byte) {
        if (remaining != 0) {
            if (byte < lower || byte > upper) {
                remaining = 0;
                return Step::broken;
            }
            code_point = code_point << 6 | (byte & 0x3F);
            lower = 0x80;
            upper = 0xBF;
            return --remaining != 0 ? Step::more : Step::done;
        }
        lower = 0x80;
        upper = 0xBF;
        if (byte < 0x80) {
            code_point = byte;
            return Step::done;
        }
        if (byte >= 0xC2 && byte <= 0xDF) {
            code_point = byte & 0x1F;
            remaining = 1;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            code_point = byte & 0x0F;
            remaining = 2;
            if (byte == 0xE0) lower = 0xA0;  // below: overlong
            if (byte == 0xED) upper = 0x9F;  // above: surrogates
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            code_point = byte & 0x07;
            remaining = 3;
            if (byte == 0xF0) lower = 0x90;  // below: overlong
            if (byte == 0xF4) upper = 0x8F;  // above: beyond 10FFFFh
        } else {
            return Step::malformed;
        }
        return Step::more;
    }
};

// The length of the whole, well-formed character from 80h that starts at
// bytes and lies among the n, with u holding it decoded; 0 if there is none
// there.
inline int whole_utf8_length(const uint8_t* bytes, int n, Utf8Decoder& u) {
    if (n < 1 || bytes[0] < 0x80) return 0;
    u = Utf8Decoder{};
    Utf8Decoder::Step step = Utf8Decoder::Step::more;
    int length = 0;
    while (step == Utf8Decoder::Step::more && length < n) step = u.take(bytes[length++]);
    return step == Utf8Decoder::Step::done ? length : 0;
}

// A character UTF-8 can carry: at most 10FFFFh and no surrogate.
constexpr bool is_unicode_scalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Writes the UTF-8 form of a code point (at most 10FFFFh, no surrogate) and
// returns its length, 1 to 4.
constexpr size_t encode_utf8(char32_t c, uint8_t out[4]) {
    if (c < 0x80) {
        out[0] = static_cast<uint8_t>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | c >> 6);
        out[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<uint8_t>(0xE0 | c >> 12);
        out[1] = static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<uint8_t>(0xF0 | c >> 18);
    out[1] = static_cast<uint8_t>(0x80 | (c >> 12 & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F));
    out[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 4;
}

}  // namespace palven
