// Reading a timing file back for a replay: the stretches of the log and
// their times, and what a cut or foreign file leaves untimed.

#include <gtest/gtest.h>

#include "platform/timing_reader.h"

namespace palven::testing {
namespace {

using Stretches = std::vector<std::pair<uint64_t, uint64_t>>;  // (at_us, end)

Stretches stretches_of(const ReplayTiming& t) {
    Stretches out;
    for (const TimedStretch& s : t.stretches) out.emplace_back(s.at_us, s.end);
    return out;
}

constexpr char two_sections[] =
    "palven 3.1 2026-12-31T18:57:10Z log 0\n"
    "0.000000 settings 9600 8N1\n"
    "0.001250 rx 5\n"
    "0.503000 tx 1b5b41\n"
    "1.500000 rx 3\n"
    "palven 3.1 2026-12-31T19:00:00Z log 8\n"
    "0.000000 open /dev/ttyUSB0 9600 8N1\n"
    "2.000000 rx 2\n";

TEST(TimingReader, sections_follow_each_other_in_time) {
    const ReplayTiming t = read_timing(two_sections, 10);
    EXPECT_EQ(t.problem, "");
    EXPECT_EQ(stretches_of(t), (Stretches{{1250, 5}, {1500000, 8}, {3500000, 10}}));
    EXPECT_EQ(t.duration_us, 3500000u);
    EXPECT_EQ(t.timed, 10u);
    EXPECT_EQ(t.date, "2026-12-31T18:57:10Z");
}

// Records of any other word than rx only move the time on: the count of
// notes the machine dropped is read past as the line's events are.
TEST(TimingReader, records_besides_rx_are_read_past) {
    const ReplayTiming t =
        read_timing("palven 3.1 x log 0\n0.000001 rx 2\n0.500000 dropped 300\n0.600000 size 80x25\n0.700000 rx 1\n", 3);
    EXPECT_EQ(t.problem, "");
    EXPECT_EQ(stretches_of(t), (Stretches{{1, 2}, {700000, 3}}));
}

// Whatever does not match is played as far as it does; the rest of the log
// comes at the last time read, and the problem names the byte it starts at.
TEST(TimingReader, a_file_that_does_not_match_the_log_is_read_as_far_as_it_does) {
    struct Case {
        const char* name;
        std::string text;
        uint64_t log_length;
        Stretches stretches;
        const char* problem_starts;
    };
    const std::string whole(two_sections);
    const Case cases[] = {
        {"the log is longer", whole, 14, {{1250, 5}, {1500000, 8}, {3500000, 10}, {3500000, 14}},
         "the timing file ends before the log"},
        {"the log is cut", whole, 6, {{1250, 5}, {1500000, 6}}, "the log ends before the timing file"},
        {"the file is cut in a line", whole.substr(0, whole.find("1.500000") + 5), 10,
         {{1250, 5}, {503000, 10}}, "the timing file is cut short at line 5"},
        {"a section starts elsewhere", whole.substr(0, whole.find("log 8")) + "log 7\n2.000000 rx 2\n", 10,
         {{1250, 5}, {1500000, 8}, {1500000, 10}}, "the timing file's section at line 6 begins at byte 7"},
        {"a garbage line", "palven 3.1 x log 0\n0.000001 rx 2\nrx rx rx\n0.000009 rx 1\n", 3,
         {{1, 2}, {1, 3}}, "line 3 of the timing file cannot be read"},
        {"records before any header", "0.000001 rx 2\n", 2, {{0, 2}}, "line 1 of the timing file"},
        {"an empty file", "", 4, {{0, 4}}, "the timing file ends before the log"},
        {"a count that overflows", "palven 3.1 x log 0\n0.000001 rx 99999999999999999999\n", 4, {{0, 4}},
         "line 2 of the timing file cannot be read"},
        {"a time that overflows", "palven 3.1 x log 0\n99999999999999999.000000 rx 1\n", 1, {{0, 1}},
         "line 2 of the timing file cannot be read"},
        {"a time past a hundred years", "palven 3.1 x log 0\n3200000000.000000 rx 1\n", 1, {{0, 1}},
         "line 2 of the timing file cannot be read"},
        {"sections that add up past a hundred years",
         "palven 3.1 x log 0\n3000000000.000000 rx 1\npalven 3.1 x log 1\n3000000000.000000 rx 1\n", 2,
         {{3000000000000000, 1}, {3000000000000000, 2}}, "line 4 of the timing file cannot be read"},
        {"a zero count", "palven 3.1 x log 0\n0.000001 rx 0\n", 1, {{0, 1}},
         "line 2 of the timing file cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReplayTiming t = read_timing(c.text, c.log_length);
        EXPECT_EQ(stretches_of(t), c.stretches);
        EXPECT_TRUE(t.problem.starts_with(c.problem_starts)) << t.problem;
        // Every byte of the log is in a stretch, and times never go back.
        EXPECT_EQ(t.stretches.empty() ? 0u : t.stretches.back().end, c.log_length);
        for (size_t i = 1; i < t.stretches.size(); ++i) {
            EXPECT_LE(t.stretches[i - 1].at_us, t.stretches[i].at_us);
            EXPECT_LT(t.stretches[i - 1].end, t.stretches[i].end);
        }
    }
}

// The first charset record says how the bytes were read, also from the
// beginning of a file cut anywhere.
TEST(TimingReader, the_charset_is_the_first_records) {
    const std::string text =
        "palven 3.1 x log 0\n0.000001 open exec:/bin/sh 2400 8N1\n0.000001 charset utf-8\n0.000002 rx 1\n"
        "palven 3.1 x log 1\n0.000001 open /dev/ttyS0 2400 8N1\n0.000001 charset cp437\n";
    EXPECT_EQ(read_timing(text, 1).charset, "utf-8");
    EXPECT_EQ(recorded_charset(text), "utf-8");
    const size_t cut = text.find("utf-8") + 3;
    EXPECT_EQ(recorded_charset(text.substr(0, cut)), "");
    EXPECT_EQ(recorded_charset(text.substr(0, cut + 3) + "palven"), "utf-8");
    EXPECT_EQ(recorded_charset("palven 3.1 x log 0\n0.000001 charset ebcdic\n"), "");
}

TEST(TimingReader, a_headers_date_is_seconds_since_1970_or_none) {
    const std::pair<const char*, long long> cases[] = {
        {"2026-12-31T18:57:10Z", 1798743430}, {"1970-01-01T00:00:00Z", 0}, {"2024-02-29T00:00:00Z", 1709164800},
        {"2023-02-29T00:00:00Z", 0},          {"2026-13-01T00:00:00Z", 0}, {"2026-12-31T24:00:00Z", 0},
        {"x", 0},                             {"", 0},
    };
    for (const auto& [date, seconds] : cases) EXPECT_EQ(date_seconds(date), seconds) << date;
}

TEST(TimingReader, times_that_go_back_are_taken_as_the_last_one) {
    const ReplayTiming t = read_timing("palven 3.1 x log 0\n2.000000 rx 1\n1.000000 rx 1\n", 2);
    EXPECT_EQ(t.problem, "");
    EXPECT_EQ(stretches_of(t), (Stretches{{2000000, 1}, {2000000, 2}}));
}

}  // namespace
}  // namespace palven::testing
