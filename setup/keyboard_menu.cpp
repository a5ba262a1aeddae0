// The Keyboard screen (Alt-F7). The key reader looks at these flags on
// every key, so each toggle takes effect at once and nothing waits for the
// screen to be left.
#include "control/program.h"
#include "setup/frame.h"
#include "setup/screens.h"

namespace palven {
namespace {

void draw_backspace(Program& p) {
    put_label(p, 5, " F1)  BackSpace Interpretation");
    put_text_at(p, 5, 33, 0, " %s ", p.keyboard_settings.backspace_mode == 1 ? "BACKSPACE" : "DELETE   ");
}

void draw_key_click(Program& p) {
    put_label(p, 7, " F2)  KeyClick is");
    put_text_at(p, 7, 20, 0, " %s ", p.keyboard_settings.key_click == 1 ? "ON " : "OFF");
}

void draw_keypad(Program& p) {
    put_label(p, 9, " F3)  Key Pad is set to");
    put_text_at(p, 9, 26, 0, " %s ", p.keyboard_settings.keypad_mode == 1 ? "APPLICATION" : "NUMERIC    ");
}

}  // namespace

void keyboard_menu(Program& p) {
    open_setup_screen(p, " KeyBoard");
    fill_setup_window(p, 10, 45);
    draw_backspace(p);
    draw_key_click(p);
    draw_keypad(p);

    for (;;) {
        const uint16_t key = read_key(p);
        if (leaves_setup(key)) break;
        KeyboardSettings& keyboard = p.keyboard_settings;
        switch (key) {
        case key_f1:
            keyboard.backspace_mode = inverted(keyboard.backspace_mode);
            draw_backspace(p);
            break;
        case key_f2:
            keyboard.key_click = inverted(keyboard.key_click);
            draw_key_click(p);
            break;
        case key_f3:
            keyboard.keypad_mode = inverted(keyboard.keypad_mode);
            draw_keypad(p);
            break;
        default:
            break;
        }
    }
    restore_screen(p);
}

}  // namespace palven
