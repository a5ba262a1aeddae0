// When a changed picture goes out as a frame: at once after a quiet line,
// paced while bytes keep coming.

#include "frontend/frame_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace palven::frontend {
namespace {

// Frames over time, a change before every look: how many are drawn, and
// the longest time a change waited for its frame. At each ms the program
// either goes on taking bytes or is about to wait after a sleep of the
// given length.
struct Look {
    FramePacer::Moment moment;
    uint64_t slept_us;
};
struct PacedRun {
    int frames = 0;
    uint64_t longest_wait = 0;
};
PacedRun pace(FramePacer& pacer, uint64_t from, uint64_t to, Look (*look_at)(uint64_t)) {
    PacedRun run;
    uint64_t changed_at = from;
    for (uint64_t t = from; t < to; ++t) {
        const Look look = look_at(t);
        pacer.slept(look.slept_us);
        if (pacer.may_draw(t, look.moment)) {
            pacer.drawn(t);
            ++run.frames;
            run.longest_wait = std::max(run.longest_wait, t - changed_at);
            changed_at = t + 1;
        }
    }
    return run;
}

TEST(FramePacer, a_change_after_a_quiet_line_is_drawn_at_once_and_a_flood_at_most_60_times_a_second) {
    using Moment = FramePacer::Moment;
    const struct {
        const char* name;
        Look (*look_at)(uint64_t);
        int fewest, most;       // frames in the two seconds
        uint64_t longest_wait;  // no change waits longer (ms)
    } cases[] = {
        // A line every 8 ms, the line quiet between them: each at once.
        {"lines_8_ms_apart", [](uint64_t t) { return t % 8 ? Look{Moment::busy, 0} : Look{Moment::waiting, 7900}; },
         250, 250, 7},
        // Every 2 ms: at once while the burst lasts, then one every 4 ms.
        {"lines_2_ms_apart", [](uint64_t t) { return t % 2 ? Look{Moment::busy, 0} : Look{Moment::waiting, 1900}; },
         500, 520, 3},
        // Bytes that keep coming: a frame every frame interval.
        {"a_flood", [](uint64_t) { return Look{Moment::busy, 0}; }, 120, 126, 16},
        // A flood the program keeps up with, its sleeps short.
        {"a_flood_with_short_sleeps", [](uint64_t) { return Look{Moment::waiting, FramePacer::quiet_us - 1}; }, 120,
         126, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FramePacer pacer;
        pacer.drawn(10);
        const PacedRun run = pace(pacer, 1000, 3000, c.look_at);
        EXPECT_GE(run.frames, c.fewest);
        EXPECT_LE(run.frames, c.most);
        EXPECT_LE(run.longest_wait, c.longest_wait);
    }
    // The first frame of a terminal goes out at once, busy or not.
    FramePacer pacer;
    EXPECT_TRUE(pacer.may_draw(0, Moment::busy));
    pacer.drawn(0);
    EXPECT_FALSE(pacer.may_draw(1, Moment::busy));
    EXPECT_TRUE(pacer.may_draw(1, Moment::forced));
    pacer.restart();
    EXPECT_TRUE(pacer.may_draw(1, Moment::busy));
    pacer.drawn(1);
    // A quiet line counts only until the next frame: the one after waits
    // for its interval, and no longer.
    pacer.slept(FramePacer::quiet_us);
    EXPECT_FALSE(pacer.may_draw(2, Moment::busy));
    EXPECT_TRUE(pacer.may_draw(2, Moment::waiting));
    pacer.drawn(2);
    EXPECT_FALSE(pacer.may_draw(3, Moment::waiting));
    EXPECT_EQ(pacer.next_at(), 2 + FramePacer::interval_ms);
    EXPECT_TRUE(pacer.may_draw(pacer.next_at(), Moment::waiting));
}

}  // namespace
}  // namespace palven::frontend
