/*
 * Feeds hand-made SDL key records to window_key and checks the event that comes back, so neither a
 * window nor real key presses are needed.
 */
#include "platform/linux/window/window_keys.h"

#include <gtest/gtest.h>

namespace palven::linux_window {
namespace {

namespace held = frontend::held;

TEST(WindowKeys, SdlModifiersAndKeycodesBecomeWindowKeyEvents) {
    struct Case {
        const char* name;
        SDL_Keysym key;
        unsigned held;
        char32_t character;
    };
    const auto sym = [](SDL_Scancode scancode, SDL_Keycode keycode, uint16_t mod) {
        SDL_Keysym k{};
        k.scancode = scancode;
        k.sym = keycode;
        k.mod = mod;
        return k;
    };
    // Left and right modifiers merge into one held flag, and the character ignores them: Ctrl with
    // Caps Lock still gives a plain 'a'. Keycode 0xF6 on the semicolon key gives U+00F6, while F1
    // and keypad 7 give 0.
    for (const Case& c : {
             Case{"a", sym(SDL_SCANCODE_A, SDLK_a, 0), 0, U'a'},
             Case{"right Ctrl-a, Caps Lock", sym(SDL_SCANCODE_A, SDLK_a, KMOD_RCTRL | KMOD_CAPS),
                  held::ctrl | held::caps_lock, U'a'},
             Case{"o umlaut of a German layout", sym(SDL_SCANCODE_SEMICOLON, 0xF6, KMOD_RALT), held::alt, U'\u00f6'},
             Case{"Shift-F1, left Super", sym(SDL_SCANCODE_F1, SDLK_F1, KMOD_LSHIFT | KMOD_LGUI),
                  held::shift | held::super, 0},
             Case{"keypad 7, Num Lock", sym(SDL_SCANCODE_KP_7, SDLK_KP_7, KMOD_NUM), held::num_lock, 0},
         }) {
        SCOPED_TRACE(c.name);
        const frontend::WindowKeyEvent e = window_key(c.key, true, true);
        // SDL scancodes use the USB HID usage numbers, so the physical key passes through
        // unchanged whatever the layout.
        EXPECT_EQ(e.usage, static_cast<uint32_t>(c.key.scancode));
        EXPECT_EQ(e.held, c.held);
        EXPECT_EQ(e.character, c.character);
        EXPECT_TRUE(e.pressed);
        EXPECT_TRUE(e.repeat);
    }
}

}  // namespace
}  // namespace palven::linux_window
