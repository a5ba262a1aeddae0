// What the screen layer works on: the adapter's state, the user's video
// settings, the reverse screen mode the host set (DECSCNM) and the PC's BIOS
// and video memory. The program holds one and hands it to every drawing
// operation.
#pragma once

#include "platform/platform.h"
#include "screen/video.h"

namespace palven {

struct Display {
    Platform& platform;
    Screen& screen;
    VideoSettings& video;
    int16_t& screen_reversed;  // 1 while the screen is shown reversed
};

}  // namespace palven
