// Parameters of the control sequences a user's terminal sends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace palven::frontend {

// The parameter bytes of a control sequence a terminal sent (CSI or SS3):
// a prefix, fields separated by ';', sub-fields by ':'.
struct SequenceParams {
    static constexpr int max_fields = 8;
    static constexpr int max_subs = 8;
    static constexpr int32_t max_value = 9999999;
    uint8_t prefix = 0;        // < = > ? before the first parameter
    uint8_t intermediate = 0;  // the last byte 20h-2Fh
    bool malformed = false;
    int fields = 0;
    int subs[max_fields] = {};
    int32_t value[max_fields][max_subs];

    SequenceParams() {
        for (auto& field : value)
            for (auto& v : field) v = -1;
    }
    // -1 when absent
    int32_t get(int field, int sub) const {
        return field < fields && sub < subs[field] ? value[field][sub] : -1;
    }
};

// Values beyond max_value are held at it; sub-fields beyond max_subs are
// dropped; more than max_fields fields, or a parameter byte after an
// intermediate, make the sequence malformed.
SequenceParams parse_sequence_params(const uint8_t* bytes, size_t length);

}  // namespace palven::frontend
