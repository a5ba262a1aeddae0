// The received byte stream: control characters, escape and control
// sequences, the terminal reset.
#pragma once

#include <array>
#include <cstdint>

#include "platform/utf8.h"

namespace palven {

struct Emulator;

// The parser's state is the operation that takes the next byte.
using StateHandler = void (*)(Emulator& p, uint8_t byte);

void ground_state(Emulator& p, uint8_t byte);
// The ground state over received bytes: how many of the n it took together
// (at least the first).
int ground_bytes(Emulator& p, const uint8_t* bytes, int n);

// The bytes that the ground state puts on the screen as characters.
inline constexpr bool is_printable(uint8_t byte) { return byte >= 0x20 && byte <= 0x7F; }

struct CsiParameters {
    std::array<uint16_t, 10> values{};
    uint8_t index = 0;
};

struct Parser {
    StateHandler state = ground_state;
    CsiParameters parameters;
    uint8_t previous_byte = 0;
    Utf8Decoder utf8;  // a character arriving from a UTF-8 host
    // How the characters of a UTF-8 host from 3000h show that came last, one
    // for each value of the low bits of their code points.
    struct Met {
        char32_t code_point = 0;
        uint16_t shown = 0;
    };
    std::array<Met, 512> met{};
    // When the host's last bell was sounded (now_ms), 0 before the first.
    uint64_t bell_sounded_ms = 0;
};

// Received bytes, in order: each goes to the parser, then, while the logging
// mode is on, to the host's log. Takes the n bytes and gives how many it took
// (all of them).
int feed_received(Emulator& p, const uint8_t* bytes, int n);
inline void feed_emulator(Emulator& p, uint8_t byte) { feed_received(p, &byte, 1); }
// SGR: what the final "m" of a sequence with these parameters does.
void select_graphic_rendition(Emulator& p, const CsiParameters& parameters);

void reset_terminal(Emulator& p);
void send_device_attributes(Emulator& p);
void send_status_report(Emulator& p, uint16_t request);
void sound_bell(Emulator& p);
// BEL from the host: the bell, unless the host's last one was sounded less
// than host_bell_quiet_ms before. The tone holds the main flow up, so a host
// sending bells without end would otherwise keep palven from its keys and
// the line (200 bells were 25 s).
void host_bell(Emulator& p);
inline constexpr uint64_t host_bell_quiet_ms = 1000;
void set_ansi_mode(Emulator& p, uint16_t mode, int on);
void set_dec_mode(Emulator& p, uint16_t mode, int on);

void escape_state(Emulator& p, uint8_t byte);
void csi_state(Emulator& p, uint8_t byte);
void private_csi_state(Emulator& p, uint8_t byte);
void g0_designation_state(Emulator& p, uint8_t byte);
void g1_designation_state(Emulator& p, uint8_t byte);
void hash_state(Emulator& p, uint8_t byte);
void ignored_sequence_state(Emulator& p, uint8_t byte);
void control_string_state(Emulator& p, uint8_t byte);
void control_string_escape_state(Emulator& p, uint8_t byte);
// The continuation bytes of a UTF-8 character (UTF-8 hosts only).
void utf8_state(Emulator& p, uint8_t byte);

}  // namespace palven
