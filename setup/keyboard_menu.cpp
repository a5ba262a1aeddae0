// The Keyboard screen (Alt-F7). The key reader looks at these flags on
// every key, so each toggle takes effect at once and nothing waits for the
// screen to be left.
#include "setup/frame.h"
#include "setup/screens.h"

namespace palven {
namespace {

struct KeyboardVisit {};

void show_backspace(Setup& p, const KeyboardVisit&, int row, int column) {
    put_value(p, row, column, p.keyboard_settings.backspace_mode == 1 ? "BACKSPACE" : "DELETE   ");
}
void show_key_click(Setup& p, const KeyboardVisit&, int row, int column) {
    put_value(p, row, column, p.keyboard_settings.key_click == 1 ? "ON " : "OFF");
}
void show_keypad(Setup& p, const KeyboardVisit&, int row, int column) {
    put_value(p, row, column, p.keyboard_settings.keypad_mode == 1 ? "APPLICATION" : "NUMERIC    ");
}

void change_backspace(Setup& p, KeyboardVisit&) {
    p.keyboard_settings.backspace_mode = inverted(p.keyboard_settings.backspace_mode);
}
void change_key_click(Setup& p, KeyboardVisit&) {
    p.keyboard_settings.key_click = inverted(p.keyboard_settings.key_click);
}
void change_keypad(Setup& p, KeyboardVisit&) {
    p.keyboard_settings.keypad_mode = inverted(p.keyboard_settings.keypad_mode);
}

constexpr SetupLine<KeyboardVisit> lines[] = {
    {key_f1, 5, " F1)  BackSpace Interpretation", 33, &show_backspace, &change_backspace},
    {key_f2, 7, " F2)  KeyClick is", 20, &show_key_click, &change_key_click},
    {key_f3, 9, " F3)  Key Pad is set to", 26, &show_keypad, &change_keypad},
};

}  // namespace

void keyboard_menu(Setup& p) {
    KeyboardVisit visit;
    open_setup_screen(p, " KeyBoard");
    fill_setup_window(p, 10, 45);
    run_setup_lines(p, visit, lines);
    restore_screen(p);
}

}  // namespace palven
