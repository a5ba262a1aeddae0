// The window frontend: the PC's screen, keyboard and speaker in a window of
// its own (SDL2), drawn as a VGA shows text mode.
#pragma once

#include <memory>
#include <string>

#include "platform/linux/frontend.h"

namespace palven {

struct WindowSettings {
    std::string font;    // a PSF font file; empty: the system's console font
    bool amber = false;  // the monochrome display's phosphor: amber, else green
};

// What a palven built without SDL2 says to --window.
inline constexpr const char* no_window_message =
    "palven: this palven was built without SDL2, so it has no window (install libsdl2-dev and zlib1g-dev "
    "and build again); without --window it runs in the terminal";

// Whether this palven was built with SDL2, and so has a window.
bool window_frontend_built();

// The window frontend; built without SDL2, one whose open says so.
std::unique_ptr<Frontend> make_window_frontend(const WindowSettings& settings);

}  // namespace palven
