/*
 * Turns the text of a timing file into stretches of the log, each with the time its bytes had
 * arrived by. read_timing walks the text line by line: a header line opens a section and fixes
 * where its times count from, an rx record adds log bytes, and other records just move the clock.
 * The count of bytes timed so far ties one section to the next and tells where the timing stops. A
 * mismatch ends the walk but keeps what was read before it. recorded_charset makes the same walk
 * for a single value.
 */
#include "platform/timing_reader.h"

#include <charconv>
#include <chrono>
#include <cstdio>

namespace palven {

namespace {

// No recording is longer: a time past it is no time of a recording.
constexpr uint64_t longest_us = 100ULL * 366 * 24 * 3600 * 1000000;

// Digits only, no sign, no overflow.
bool read_number(std::string_view text, uint64_t& value) {
    // Nineteen nines are still below 2^64, so no text let through here can overflow.
    if (text.empty() || text.size() > 19) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc{};
}

// "SECONDS.MICROS": six digits after the point.
bool read_time(std::string_view text, uint64_t& us) {
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos || text.size() - dot - 1 != 6) return false;
    uint64_t seconds = 0, micros = 0;
    if (!read_number(text.substr(0, dot), seconds) || !read_number(text.substr(dot + 1), micros)) return false;
    // Keeps seconds * 1000000 under half the range, so adding micros cannot wrap. "12.000345"
    // gives 12000345.
    if (seconds > UINT64_MAX / 2000000) return false;
    us = seconds * 1000000 + micros;
    return true;
}

std::string_view field(std::string_view line, size_t index) {
    // Fields are split at single spaces: two spaces in a row make an empty field, and an index
    // past the last field gives an empty one too.
    for (size_t i = 0; i < index; ++i) {
        const size_t space = line.find(' ');
        if (space == std::string_view::npos) return {};
        line.remove_prefix(space + 1);
    }
    return line.substr(0, line.find(' '));
}

}  // namespace

ReplayTiming read_timing(std::string_view text, uint64_t log_length) {
    ReplayTiming r;
    uint64_t section_start_us = 0;  // where the section's times count from
    uint64_t last_us = 0;
    bool in_section = false;
    size_t line_number = 0;
    auto stop = [&](std::string why) {
        r.problem = why + ": the log from byte " + std::to_string(r.timed) + " on has no timing";
    };
    while (!text.empty()) {
        ++line_number;
        const size_t newline = text.find('\n');
        if (newline == std::string_view::npos) {
            // A last line without its end: the file was cut while written.
            stop("the timing file is cut short at line " + std::to_string(line_number));
            break;
        }
        const std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline + 1);
        if (line.starts_with("palven ")) {
            uint64_t at = 0;
            if (field(line, 3) != "log" || !read_number(field(line, 4), at)) {
                stop("line " + std::to_string(line_number) + " of the timing file cannot be read");
                break;
            }
            if (at != r.timed) {
                stop("the timing file's section at line " + std::to_string(line_number) + " begins at byte " +
                     std::to_string(at) + " of the log");
                break;
            }
            if (!in_section) r.date = std::string(field(line, 2));
            in_section = true;
            // If the last record was at 500000 us, a record at "0.250000" in this section lands at
            // 750000.
            section_start_us = last_us;
            continue;
        }
        uint64_t at_us = 0;
        // section_start_us is an earlier record's time and so was held to longest_us itself: the
        // subtraction cannot wrap.
        if (!in_section || !read_time(field(line, 0), at_us) || at_us > longest_us - section_start_us) {
            stop("line " + std::to_string(line_number) + " of the timing file cannot be read");
            break;
        }
        at_us += section_start_us;
        if (at_us < last_us) at_us = last_us;
        if (field(line, 1) == "charset" && r.charset.empty()) {
            const std::string_view name = field(line, 2);
            if (name == "cp437" || name == "utf-8") r.charset = std::string(name);
        }
        if (field(line, 1) != "rx") {
            last_us = at_us;
            continue;
        }
        uint64_t n = 0;
        if (!read_number(field(line, 2), n) || n == 0) {
            stop("line " + std::to_string(line_number) + " of the timing file cannot be read");
            break;
        }
        // Set after the count is checked, so an rx record that cannot be read does not move the
        // clock.
        last_us = at_us;
        // Compared with what is left, as timed + n could overflow. With 8 of 10 bytes timed, n = 5
        // gives a stretch ending at 10, not 13.
        if (n > log_length - r.timed) {
            // The log ends first: it was cut, or is not the one timed.
            if (r.timed < log_length) r.stretches.push_back({at_us, log_length});
            r.timed = log_length;
            r.problem = "the log ends before the timing file (at byte " + std::to_string(log_length) + ")";
            break;
        }
        r.timed += n;
        r.stretches.push_back({at_us, r.timed});
    }
    r.duration_us = last_us;
    if (r.problem.empty() && r.timed < log_length) {
        stop("the timing file ends before the log");
    }
    if (r.timed < log_length) r.stretches.push_back({last_us, log_length});
    return r;
}

std::string recorded_charset(std::string_view text) {
    // A file cut anywhere reads as far as its last whole line.
    const size_t end = text.rfind('\n');
    if (end == std::string_view::npos) return {};
    // The largest length keeps the log's end from stopping the walk; a problem it reports is
    // dropped here.
    return read_timing(text.substr(0, end + 1), UINT64_MAX).charset;
}

long long date_seconds(const std::string& date) {
    int y = 0;
    unsigned mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (std::sscanf(date.c_str(), "%4d-%2u-%2uT%2u:%2u:%2uZ", &y, &mo, &d, &h, &mi, &s) != 6) return 0;
    using namespace std::chrono;
    const year_month_day day{year{y}, month{mo}, std::chrono::day{d}};
    // Second 60, a leap second, is let through and counts as the first second of the next minute.
    if (!day.ok() || h > 23 || mi > 59 || s > 60) return 0;
    return sys_days{day}.time_since_epoch() / std::chrono::seconds{1} + h * 3600LL + mi * 60LL + s;
}

}  // namespace palven
