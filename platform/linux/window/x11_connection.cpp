#include "platform/linux/window/x11_connection.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>

namespace palven::linux_window {
namespace {

// The Xlib SDL loaded, whether it links it or opens it itself; never a
// second copy.
void* xlib_function(const char* name) {
    void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!xlib) return nullptr;
    void* function = dlsym(xlib, name);
    dlclose(xlib);  // SDL keeps it loaded
    return function;
}

std::atomic<void (*)()> lost_handler{nullptr};

int on_io_error(Display*) {
    if (void (*lost)() = lost_handler.load()) lost();
    // Returning would end the process at once; the thread Xlib called from
    // waits here for the end instead, touching nothing.
    for (;;) pause();
}

}  // namespace

int x11_connection_fd(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return -1;
    const auto connection_number = reinterpret_cast<decltype(&XConnectionNumber)>(xlib_function("XConnectionNumber"));
    return connection_number ? connection_number(info.info.x11.display) : -1;
}

bool watch_x11_connection(void (*lost)()) {
    const auto set_handler = reinterpret_cast<decltype(&XSetIOErrorHandler)>(xlib_function("XSetIOErrorHandler"));
    if (!set_handler) return false;
    lost_handler.store(lost);
    set_handler(on_io_error);
    return true;
}

}  // namespace palven::linux_window
