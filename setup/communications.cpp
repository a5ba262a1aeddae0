// The Communications screen (Alt-F5): port and line format. The UART is
// reprogrammed once, when the screen is left.
#include <array>
#include <cstring>

#include "control/program.h"
#include "setup/frame.h"
#include "setup/screens.h"

namespace palven {
namespace {

constexpr std::array<int16_t, 2> port_list = {
    1,  // COM1
    2,  // COM2
};

constexpr std::array<uint32_t, 16> baud_rate_list = {
    50,     // lowest rate of the divisor table
    75,     //
    110,    //
    150,    //
    300,    //
    600,    //
    1200,   //
    1800,   //
    2000,   //
    2400,   // the marker's start entry
    4800,   //
    9600,   //
    19200,  //
    38400,   // needs the full unsigned 16 bits
    57600,   //
    115200,  // beyond 16 bits; back to 50 after it
};

constexpr std::array<const char*, 3> parity_list = {
    "NONE",  // no parity bit
    "EVEN",  //
    "ODD",   //
};

constexpr std::array<int16_t, 4> data_bits_list = {
    5,  // the marker's start entry, whatever the default of 8
    6,  //
    7,  //
    8,  //
};

constexpr std::array<int16_t, 2> stop_bits_list = {
    1,  //
    2,  //
};

void draw_line(Program& p, uint16_t key) {
    const LineSettings& line = p.line;
    switch (key) {
    case key_f1:
        put_label(p, 5, " F1)  COM port");
        put_text_at(p, 5, 17, 0, " %1d ", line.port);
        break;
    case key_f2:
        // Six digits take the closing blank, so that no other text moves
        // and every five-digit rate is drawn as it always was.
        put_label(p, 7, " F2)  Baud rate");
        put_text_at(p, 7, 18, 0, line.baud_rate > 99999 ? " %6lu" : " %5lu ",
                    static_cast<unsigned long>(line.baud_rate));
        break;
    case key_f3:
        // The parity may come from a file without its NUL: never read past
        // the five bytes.
        put_label(p, 9, " F3)  Parity");
        put_text_at(p, 9, 15, 0, " %4.*s ", static_cast<int>(sizeof line.parity), line.parity);
        break;
    case key_f4:
        put_label(p, 11, " F4)  Data bits");
        put_text_at(p, 11, 18, 0, " %1d ", line.data_bits);
        break;
    case key_f5:
        put_label(p, 13, " F5)  Stop bits");
        put_text_at(p, 13, 18, 0, " %1d ", line.stop_bits);
        break;
    default:
        break;
    }
}

// Steps the key's list; false for a key the screen does not know.
bool step_setting(Program& p, uint16_t key) {
    SetupMarkers& m = p.markers;
    LineSettings& line = p.line;
    switch (key) {
    case key_f1:
        line.port = next_entry(m.port, port_list);
        return true;
    case key_f2:
        line.baud_rate = next_entry(m.baud_rate, baud_rate_list);
        return true;
    case key_f3: {
        const char* entry = next_entry(m.parity, parity_list);
        std::memset(line.parity, 0, sizeof line.parity);
        std::memcpy(line.parity, entry, std::strlen(entry));
        return true;
    }
    case key_f4:
        line.data_bits = next_entry(m.data_bits, data_bits_list);
        return true;
    case key_f5:
        line.stop_bits = next_entry(m.stop_bits, stop_bits_list);
        return true;
    default:
        return false;
    }
}

}  // namespace

void communications_menu(Program& p) {
    open_setup_screen(p, " Communications");
    fill_setup_window(p, 14, 26);
    for (uint16_t key : {key_f1, key_f2, key_f3, key_f4, key_f5}) draw_line(p, key);

    bool changed = false;
    for (;;) {
        const uint16_t key = read_key(p);
        if (leaves_setup(key)) break;
        if (step_setting(p, key)) {
            draw_line(p, key);
            changed = true;
        }
    }
    restore_screen(p);

    // Pressing a key back to where it was still reprograms the line, which
    // also empties the receive ring.
    if (changed) {
        close_line(p);
        open_line(p);
    }
}

}  // namespace palven
