// The X11 connection under SDL's window. Xlib answers a lost connection (the
// X server gone, the window killed by xkill) by ending the process with
// status 1 unless a handler of its own never returns; SDL2 sets none and
// offers no hook, so palven reaches the Xlib that SDL uses.
#pragma once

struct SDL_Window;

namespace palven::linux_window {

// The window's X connection, for waiting on it beside a wake-up of the
// window thread's own; -1 when the window is not on X11 or the Xlib that
// SDL uses cannot be reached.
int x11_connection_fd(SDL_Window* window);

// From now on a lost X connection calls lost on the thread that found it
// gone, and that thread then never returns to Xlib: it sleeps until the
// process ends. False when Xlib cannot be reached (its own answer stays).
bool watch_x11_connection(void (*lost)());

}  // namespace palven::linux_window
