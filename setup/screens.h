// The setup screens of the function menu.
#pragma once

#include <cstdint>

#include "keyboard/keys.h"
#include "serial/uart.h"
#include "terminal/emulator.h"

namespace palven {

// Where each cycle list's marker stands; they keep their place for the run.
struct SetupMarkers {
    int port = 0;       // index into 1, 2
    int baud_rate = 9;  // index of 2400
    int parity = 0;     // "NONE"
    int data_bits = 0;  // 5
    int stop_bits = 0;  // 1
    int emulation = 0;  // "VT220"
};

// What the setup screens ask of the program.
class SetupHost {
public:
    // Writes every setting to PALVEN.SET; a file that cannot be written ends
    // the program.
    virtual void save_settings() = 0;
    // The capture log opened or closed, as the logging mode now says.
    virtual void follow_logging() = 0;
    // The status line names this emulation the next time it is written.
    virtual void name_emulation(const char* name) = 0;

protected:
    ~SetupHost() = default;
};

// What the setup screens work on: the settings they change, the layers that
// act on them (the emulator and its screen, the keyboard, the line), where
// the cycle lists' markers stand, and the program for the rest. The program
// holds one and hands it to every screen.
struct Setup {
    Emulator& emulator;
    Keyboard& keys;
    Line& serial_line;
    SetupMarkers& markers;
    SetupHost& host;
    // The settings records, as the layers above hold them.
    LineSettings& line = serial_line.line;
    TerminalModes& modes = emulator.modes;
    VideoSettings& video = emulator.video;
    KeyboardSettings& keyboard_settings = keys.keyboard_settings;

    operator Emulator&() { return emulator; }
    operator Display&() { return emulator; }
    operator Keyboard&() { return keys; }
    operator Line&() { return serial_line; }
};

void open_setup_screen(Setup& p, const char* title);
uint8_t menu_box_attr(const Setup& p);
void communications_menu(Setup& p);
void video_menu(Setup& p);
void keyboard_menu(Setup& p);
void emulation_menu(Setup& p);
void file_menu(Setup& p);

}  // namespace palven
