/*
 * Splits a control sequence's parameter bytes into fields and sub-fields in one pass, stopping at
 * the first byte that makes it malformed and returning what was read until then.
 */
#include "frontend/sequence_params.h"

#include <algorithm>

namespace palven::frontend {

SequenceParams parse_sequence_params(const uint8_t* bytes, size_t length) {
    SequenceParams p;
    size_t i = 0;
    if (length > 0 && bytes[0] >= 0x3C && bytes[0] <= 0x3F) p.prefix = bytes[i++];
    int field = 0;
    int sub = 0;
    for (; i < length; ++i) {
        const uint8_t b = bytes[i];
        if (b >= 0x20 && b <= 0x2F) {
            p.intermediate = b;
            continue;
        }
        if (p.intermediate != 0 || b >= 0x3C) {  // parameter after intermediate, or misplaced prefix
            p.malformed = true;
            return p;
        }
        // The first parameter byte opens field 0, so a sequence without parameters has 0 fields,
        // while a lone ';' gives two, both absent.
        if (p.fields == 0) {
            p.fields = 1;
            p.subs[0] = 1;
        }
        if (b == ';') {
            if (++field >= SequenceParams::max_fields) {
                p.malformed = true;
                return p;
            }
            sub = 0;
            p.fields = field + 1;
            p.subs[field] = 1;
        } else if (b == ':') {
            ++sub;
            if (sub < SequenceParams::max_subs) p.subs[field] = sub + 1;
        } else if (sub < SequenceParams::max_subs) {
            int32_t& v = p.value[field][sub];
            // Capping after each digit keeps the product within 32 bits: it reaches 99999999 at
            // most before the cap.
            v = std::min<int32_t>((v < 0 ? 0 : v) * 10 + (b - '0'), SequenceParams::max_value);
        }
    }
    return p;
}

}  // namespace palven::frontend
