// SDL's key events as the window key events of frontend/window_keys.h.
#pragma once

#include <SDL2/SDL_keyboard.h>

#include "frontend/window_keys.h"

namespace palven::linux_window {

// The held:: bits of SDL's modifier state.
unsigned held_of(uint16_t sdl_mod);

frontend::WindowKeyEvent window_key(const SDL_Keysym& key, bool pressed, bool repeat);

}  // namespace palven::linux_window
