// The line-status window of the Communications screen: what the line in use
// is doing, drawn again whenever it changes while the screen waits for a key.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace palven {

struct Setup;

inline constexpr uint8_t line_status_top = 19;
inline constexpr uint8_t line_status_bottom = 23;

class LineStatusWindow {
public:
    // unit: 0 for COM1, 1 for COM2; any other has no line.
    LineStatusWindow(Setup& p, int unit) : p_(p), unit_(unit) {}
    // Draws the window, then returns once a key waits, drawing it again at
    // every change of the line meanwhile.
    void operator()();

private:
    void draw(const Platform::LineStatus& status);

    Setup& p_;
    int unit_;
    uint64_t seen_ = 0;
    bool drawn_ = false;
    Platform::LineStatus shown_;
};

}  // namespace palven
