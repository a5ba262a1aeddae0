// Reads arbitrary text as a timing file against a log whose length the
// first bytes choose. Fails when a stretch goes past the log, when the
// stretches leave a byte of the log out or go back in time, or when a file
// the reader finds no fault in does not account for the whole log. The
// header's date and the charset record are read too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/timing_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint64_t log_length = static_cast<uint64_t>(data[0]) << 8 | data[1];
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    const palven::ReplayTiming t = palven::read_timing(text, log_length);
    uint64_t end = 0, at = 0;
    for (const palven::TimedStretch& s : t.stretches) {
        if (s.end <= end || s.end > log_length || s.at_us < at) std::abort();
        end = s.end;
        at = s.at_us;
    }
    if (end != log_length) std::abort();
    if (t.timed > log_length) std::abort();
    if (t.problem.empty() && t.timed != log_length) std::abort();
    palven::date_seconds(t.date);
    palven::recorded_charset(text);
    return 0;
}
