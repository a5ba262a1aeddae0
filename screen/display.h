// What the screen layer works on: the adapter's state, the user's video
// settings, the screen modes the host set (reverse screen) and the PC's BIOS
// and video memory. The program holds one and hands it to every drawing
// operation.
#pragma once

#include "control/settings.h"
#include "platform/platform.h"
#include "screen/video.h"

namespace palven {

struct Display {
    Platform& platform;
    Screen& screen;
    VideoSettings& video;
    TerminalModes& modes;
};

}  // namespace palven
