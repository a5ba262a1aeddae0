// The File screen (Alt-F9): saving every setting and switching the capture
// log. Both act the moment their key is pressed.
#include "setup/frame.h"
#include "setup/screens.h"

namespace palven {
namespace {

constexpr int save_row = 5;
constexpr int logging_row = 7;

void draw_save(Setup& p, bool saved) {
    put_label(p, save_row, " F1)  Save Setup to");
    put_text_at(p, save_row, 22, 0, " %s %s ", "PALVEN.SET", saved ? " *DONE*" : " ");
}

// Both forms end at column 50. The "on" form leaves column 38 as it was: a
// blank of the label after F2, of the window when logging was on from the
// start.
void draw_logging(Setup& p) {
    if (p.modes.logging == 1) {
        put_label(p, logging_row, " F2)  Logging incoming characters to");
        put_text_at(p, logging_row, 39, 0, " %s ", "PALVEN.LOG");
    } else {
        put_label(p, logging_row, " F2)  Logging of incoming characters is ");
        put_text_at(p, logging_row, 42, 0, "%s", " OFF     ");
    }
}

}  // namespace

void file_menu(Setup& p) {
    open_setup_screen(p, " File");
    bool saved = false;
    fill_setup_window(p, 8, 53);
    draw_save(p, saved);
    draw_logging(p);

    for (;;) {
        const uint16_t key = read_key(p);
        if (leaves_setup(key)) break;
        switch (key) {
        case key_f1:
            // A file that cannot be written ends the program from in here.
            p.host.save_settings();
            saved = true;
            draw_save(p, saved);
            break;
        case key_f2:
            p.modes.logging = inverted(p.modes.logging);
            draw_logging(p);
            p.host.follow_logging();
            break;
        default:
            break;
        }
    }
    restore_screen(p);
}

}  // namespace palven
