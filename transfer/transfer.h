// What a transfer works on: the setup screens' view (the emulator and its
// screen, the keyboard, the line), the UART's records, the transfer settings,
// the protocols' working state, and the program for the timing file.
#pragma once

#include "serial/uart.h"
#include "setup/screens.h"
#include "transfer/protocol.h"
#include "transfer/xmodem.h"

namespace palven {

// What a transfer asks of the program: the timing file's notes.
class TransferHost {
public:
    virtual void note_transfer_start(const char* protocol, const char* file) = 0;
    virtual void note_transfer_end(const char* result) = 0;

protected:
    ~TransferHost() = default;
};

struct Transfer : Setup {
    TransferSettings& transfer;
    Xmodem& xmodem;
    TransferHost& transfer_host;
    // The records the views above hold.
    Serial& serial = serial_line.serial;
    Platform& platform = emulator.platform;
    Screen& screen = emulator.screen;
};

}  // namespace palven
