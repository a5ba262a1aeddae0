// The setup screens of the function menu.
#pragma once

#include <cstdint>

namespace palven {

struct Program;

// Where each cycle list's marker stands; they keep their place for the run.
struct SetupMarkers {
    int port = 0;       // index into 1, 2
    int baud_rate = 9;  // index of 2400
    int parity = 0;     // "NONE"
    int data_bits = 0;  // 5
    int stop_bits = 0;  // 1
    int emulation = 0;  // "VT220"
};

void open_setup_screen(Program& p, const char* title);
uint8_t menu_box_attr(const Program& p);
void communications_menu(Program& p);
void video_menu(Program& p);
void keyboard_menu(Program& p);
void emulation_menu(Program& p);
void file_menu(Program& p);
void transfer_menu(Program& p);

}  // namespace palven
