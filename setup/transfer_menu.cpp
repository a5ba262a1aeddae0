// The Transfer screen (Alt-F4). File transfer is not built yet: the screen
// says so and is left like every setup screen.
#include "control/program.h"
#include "setup/frame.h"
#include "setup/screens.h"

namespace palven {

void transfer_menu(Program& p) {
    open_setup_screen(p, " Transfer");
    fill_setup_window(p, 6, 53);
    put_text_at(p, 5, setup_label_column, 1, "%s", " File transfer is not available in this version");
    while (!leaves_setup(read_key(p))) {
    }
    restore_screen(p);
}

}  // namespace palven
