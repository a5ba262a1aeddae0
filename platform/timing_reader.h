// Reading a timing file back (control/timing_file.h has its records): when
// each stretch of the log was received, for a replay of the session.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace palven {

// The log's bytes up to end came at_us after the recording began.
struct TimedStretch {
    uint64_t at_us = 0;
    uint64_t end = 0;
};

struct ReplayTiming {
    // In the log's order, times never going back; the last one ends at the
    // log's length, the bytes the timing file does not cover at the time
    // of the last record.
    std::vector<TimedStretch> stretches;
    uint64_t duration_us = 0;  // the last record's time
    uint64_t timed = 0;        // the log's bytes the timing file accounts for
    std::string date;          // of the first section, as its header says
    std::string charset;       // the first charset record's: "cp437", "utf-8" or none
    // Empty when the file and the log agree; else what does not match, and
    // from which byte of the log on there is no timing.
    std::string problem;
};

// The whole of a timing file's text against a log of log_length bytes. A
// section (a header line) begins where the previous ended in time; its
// times count from there. Reading stops at the first line that cannot be
// read (a time past a hundred years is none), at a section that starts
// elsewhere in the log than the one before ended, and at the log's end:
// what remains of the log then has no timing.
ReplayTiming read_timing(std::string_view text, uint64_t log_length);

// A header's date ("2026-12-31T18:57:10Z") as seconds since 1970; 0 when
// it is not that.
long long date_seconds(const std::string& date);

// The first charset record's value in the text of a timing file (or its
// beginning), as read_timing finds it; empty without one.
std::string recorded_charset(std::string_view text);

}  // namespace palven
