// The received byte stream: control characters, escape and control
// sequences, the terminal reset.
#pragma once

#include <array>
#include <cstdint>

#include "platform/utf8.h"

namespace palven {

struct Program;

// The parser's state is the operation that takes the next byte.
using StateHandler = void (*)(Program& p, uint8_t byte);

void ground_state(Program& p, uint8_t byte);

struct CsiParameters {
    std::array<uint16_t, 10> values{};
    uint8_t index = 0;
};

struct Parser {
    StateHandler state = ground_state;
    CsiParameters parameters;
    uint8_t previous_byte = 0;
    Utf8Decoder utf8;  // a character arriving from a UTF-8 host
};

void feed_emulator(Program& p, uint8_t byte);
// With the parser in the ground state, waiting bytes that feed_emulator
// would take one by one to the same end, taken in one block: an SGR
// sequence, whole UTF-8 characters, the bytes from 80h that a code page 437
// host's text drops. Returns how many were taken (0: none of these waits).
int take_waiting_block(Program& p);
// The length of the whole SGR sequence at bytes (ESC [, digits and ";" for
// ten parameters at most, "m") if it lies among the n, else 0; parameters
// gets them as csi_state collects them.
int whole_sgr_length(const uint8_t* bytes, int n, CsiParameters& parameters);
// SGR: what the final "m" of a sequence with these parameters does.
void select_graphic_rendition(Program& p, const CsiParameters& parameters);

void reset_terminal(Program& p);
void send_device_attributes(Program& p);
void send_status_report(Program& p, uint16_t request);
void sound_bell(Program& p);
void set_ansi_mode(Program& p, uint16_t mode, int on);
void set_dec_mode(Program& p, uint16_t mode, int on);

void escape_state(Program& p, uint8_t byte);
void csi_state(Program& p, uint8_t byte);
void private_csi_state(Program& p, uint8_t byte);
void g0_designation_state(Program& p, uint8_t byte);
void g1_designation_state(Program& p, uint8_t byte);
void hash_state(Program& p, uint8_t byte);
void ignored_sequence_state(Program& p, uint8_t byte);
void control_string_state(Program& p, uint8_t byte);
void control_string_escape_state(Program& p, uint8_t byte);
// The continuation bytes of a UTF-8 character (UTF-8 hosts only).
void utf8_state(Program& p, uint8_t byte);

}  // namespace palven
