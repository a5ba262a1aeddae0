// When a changed picture may go out as a frame. A change is drawn as soon
// as the program is about to wait, if the line was quiet since the last
// frame (the program slept for at least quiet_us): a typed key's echo, or a
// line a few milliseconds after another, shows as soon as its bytes are
// taken. Such frames come at most one per quiet_frame_ms over time (with up
// to quiet_burst together), so that a peer that answers every block a
// little late cannot make a slow terminal the limit. Otherwise frames are
// paced: while bytes keep coming, a frame goes out a frame interval after
// the last one, at most 1000 / interval_ms a second. A program that waits
// with a change held back sleeps at most quiet_ms before it looks again:
// the end of a flood shows once the line has been quiet that long.
#pragma once

#include <algorithm>
#include <cstdint>

namespace palven::frontend {

class FramePacer {
public:
    static constexpr uint64_t interval_ms = 16;
    static constexpr uint64_t quiet_us = 1000;
    static constexpr uint64_t quiet_ms = (quiet_us + 999) / 1000;
    static constexpr uint64_t quiet_frame_ms = 4;
    static constexpr uint64_t quiet_burst = 16;

    enum class Moment {
        busy,     // the program goes on taking bytes
        waiting,  // the program is about to wait
        forced,   // the picture must be out now (a child program takes the terminal)
    };

    // Whether a frame may be drawn at now (ms, never going back).
    bool may_draw(uint64_t now, Moment moment) const {
        if (moment == Moment::forced || !drawn_) return true;
        if (moment == Moment::waiting && quiet_ && credit_at(now) >= quiet_frame_ms) return true;
        return now >= next_at();
    }
    // A frame was drawn at now.
    void drawn(uint64_t now) {
        const uint64_t credit = credit_at(now);
        credit_ = credit - std::min(credit, quiet_frame_ms);
        credit_updated_ = std::max(credit_updated_, now);
        last_frame_ = now;
        drawn_ = true;
        quiet_ = false;
    }
    // The program slept for this long (us), whatever woke it.
    void slept(uint64_t us) {
        if (us >= quiet_us) quiet_ = true;
    }
    // When a frame that may_draw held back may be drawn.
    uint64_t next_at() const { return drawn_ ? last_frame_ + interval_ms : 0; }
    // The terminal is new (opened, resumed): its first frame is drawn at once.
    void restart() { drawn_ = false; }

private:
    // Frame time in ms: a quiet frame costs quiet_frame_ms of it.
    uint64_t credit_at(uint64_t now) const {
        const uint64_t gained = now > credit_updated_ ? now - credit_updated_ : 0;
        return std::min(quiet_burst * quiet_frame_ms, credit_ + gained);
    }

    uint64_t last_frame_ = 0;
    bool drawn_ = false;
    bool quiet_ = false;
    uint64_t credit_ = quiet_burst * quiet_frame_ms;
    uint64_t credit_updated_ = 0;
};

}  // namespace palven::frontend
