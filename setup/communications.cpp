// The Communications screen (Alt-F5): port, line format and the levels of
// DTR and RTS, and below them what the line does. The UART is reprogrammed
// once, when the screen is left.
#include <array>
#include <cstring>

#include "setup/frame.h"
#include "setup/line_status.h"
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

struct CommunicationsVisit {};

void show_port(Setup& p, const CommunicationsVisit&, int row, int column) {
    put_text_at(p, row, column, 0, " %1d ", p.line.port);
}
// A rate of six digits takes the closing blank, so that no other text moves;
// shorter ones keep it. A rate wider than the field (only a damaged setup
// file holds one) shows as question marks within it.
void show_baud_rate(Setup& p, const CommunicationsVisit&, int row, int column) {
    const uint32_t rate = p.line.baud_rate;
    if (rate > 999999) {
        put_text_at(p, row, column, 0, " ??????");
    } else {
        put_text_at(p, row, column, 0, rate > 99999 ? " %6lu" : " %5lu ", static_cast<unsigned long>(rate));
    }
}
// The parity may come from a file without its NUL: never read past the five
// bytes.
void show_parity(Setup& p, const CommunicationsVisit&, int row, int column) {
    put_text_at(p, row, column, 0, " %4.*s ", static_cast<int>(sizeof p.line.parity), p.line.parity);
}
void show_data_bits(Setup& p, const CommunicationsVisit&, int row, int column) {
    put_text_at(p, row, column, 0, " %1d ", p.line.data_bits);
}
void show_stop_bits(Setup& p, const CommunicationsVisit&, int row, int column) {
    put_text_at(p, row, column, 0, " %1d ", p.line.stop_bits);
}

void show_level(Setup& p, int row, int column, uint8_t level) {
    put_text_at(p, row, column, 0, level ? " ON  " : " OFF ");
}
void show_dtr(Setup& p, const CommunicationsVisit&, int row, int column) { show_level(p, row, column, p.line.dtr); }
void show_rts(Setup& p, const CommunicationsVisit&, int row, int column) { show_level(p, row, column, p.line.rts); }

void step_port(Setup& p, CommunicationsVisit&) {
    p.line.port = next_entry(p.markers.port, port_list);
}
void step_baud_rate(Setup& p, CommunicationsVisit&) {
    p.line.baud_rate = next_entry(p.markers.baud_rate, baud_rate_list);
}
void step_parity(Setup& p, CommunicationsVisit&) {
    const char* entry = next_entry(p.markers.parity, parity_list);
    std::memset(p.line.parity, 0, sizeof p.line.parity);
    std::memcpy(p.line.parity, entry, std::strlen(entry));
}
void step_data_bits(Setup& p, CommunicationsVisit&) {
    p.line.data_bits = next_entry(p.markers.data_bits, data_bits_list);
}
void step_stop_bits(Setup& p, CommunicationsVisit&) {
    p.line.stop_bits = next_entry(p.markers.stop_bits, stop_bits_list);
}
void step_dtr(Setup& p, CommunicationsVisit&) { p.line.dtr = p.line.dtr ? 0 : 1; }
void step_rts(Setup& p, CommunicationsVisit&) { p.line.rts = p.line.rts ? 0 : 1; }

constexpr SetupLine<CommunicationsVisit> lines[] = {
    {key_f1, 5, " F1)  COM port", 17, &show_port, &step_port},
    {key_f2, 7, " F2)  Baud rate", 18, &show_baud_rate, &step_baud_rate},
    {key_f3, 9, " F3)  Parity", 15, &show_parity, &step_parity},
    {key_f4, 11, " F4)  Data bits", 18, &show_data_bits, &step_data_bits},
    {key_f5, 13, " F5)  Stop bits", 18, &show_stop_bits, &step_stop_bits},
    {key_f6, 15, " F6)  DTR", 12, &show_dtr, &step_dtr},
    {key_f7, 17, " F7)  RTS", 12, &show_rts, &step_rts},
};

}  // namespace

void communications_menu(Setup& p) {
    CommunicationsVisit visit;
    open_setup_screen(p, " Communications");
    fill_setup_window(p, 18, 26);
    // The line open now, whatever port the settings are stepped to; a port
    // no UART has (a damaged setup file) has no line to show.
    const SerialPort& open_port = p.serial_line.serial.port;
    const int unit = open_port.line_open ? open_port.unit : (p.line.port == 1 || p.line.port == 2) ? p.line.port - 1 : -1;
    LineStatusWindow status(p, unit);
    const bool changed = run_setup_lines(p, visit, lines, [&status] { status(); });
    restore_screen(p);

    // Pressing a key back to where it was still reprograms the line; what
    // the same port received stays in the receive ring.
    if (changed) {
        close_line(p);
        open_line(p);
    }
}

}  // namespace palven
