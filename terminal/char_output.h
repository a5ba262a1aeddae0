// Printable characters: the character sets, insert mode, the wrap rule and
// the batching of runs of characters into one screen write.
#pragma once

#include <array>
#include <cstdint>

namespace palven {

struct Emulator;

inline constexpr int16_t charset_us_ascii = 0;
inline constexpr int16_t charset_uk = 1;
inline constexpr int16_t charset_dec_graphics = 2;

struct CharsetState {
    int16_t g0 = charset_us_ascii;
    int16_t g1 = charset_us_ascii;
    uint8_t active = 0;  // 0 G0 (shift in), 1 G1 (shift out)
};

inline constexpr int pending_run_cells = 132;

struct PendingRun {
    std::array<uint8_t, pending_run_cells * 2> cells{};  // (character, attribute) pairs
    uint16_t length = 0;
    int16_t start_row = 0;
    int16_t start_column = 0;
};

// A character written to the screen joins the pending run while it stands
// right behind it on the same row (or on the run's last cell, which it then
// overwrites); the run is written in one block, with one placement of the
// cursor, when anything else is to change the screen or move the cursor, and
// when the received bytes have run out (flush_pending_run).

void put_printable(Emulator& p, uint8_t byte);
// Printable bytes (is_printable) in the ground state, from the first: takes
// as many as follow one another, up to n, and gives how many. Each is one
// cell, translated by the character set invoked.
int put_text(Emulator& p, const uint8_t* bytes, int n);
// Whole characters of a UTF-8 host from the first of the n bytes: a run of
// characters of one cell each (with the printable bytes among them while US
// ASCII is invoked), or one character of another width; how many bytes (0
// when the first character has not come whole, or is malformed).
int put_utf8_text(Emulator& p, const uint8_t* bytes, int n);
// A character a UTF-8 host sent: its code page 437 glyph, or a look-alike,
// or "?", in as many cells as the host counts for it (East Asian wide
// characters two, combining marks none).
void put_character(Emulator& p, char32_t code_point);
// What a malformed or cut UTF-8 sequence shows: one "?".
void put_malformed(Emulator& p);
void designate_charset(Emulator& p, int which, uint8_t final_byte);
void invoke_charset(Emulator& p, int which);
// Writes a pending run to the screen now; does nothing without one. Called
// before anything saves, clears or moves the screen under it.
void flush_pending_run(Emulator& p);

}  // namespace palven
