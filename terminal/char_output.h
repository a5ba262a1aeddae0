// Printable characters: the character sets, insert mode, the wrap rule and
// the batching of runs of characters into one screen write.
#pragma once

#include <array>
#include <cstdint>

namespace palven {

struct Program;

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

// next, where a character is given it, is what is handled after the
// character: the byte waiting next in the receive ring; a byte already taken
// (the one that cut a UTF-8 character short), marked with next_taken; or
// next_character where a character with cells is known to follow.
inline constexpr unsigned next_taken = 0x100;
inline constexpr unsigned next_character = 0x200;

void put_printable(Program& p, uint8_t byte);
// A character a UTF-8 host sent: its code page 437 glyph, or a look-alike,
// or "?", in as many cells as the host counts for it (East Asian wide
// characters two, combining marks none).
void put_character(Program& p, char32_t code_point, unsigned next);
// How put_character shows a character: its cells (0, 1 or 2) in the high
// byte, the glyph of each in the low one.
uint16_t shown_cells_of(char32_t code_point);
// put_character of a character that shows as shown_cells_of gives.
void put_shown(Program& p, uint16_t shown, unsigned next);
// What a malformed or cut UTF-8 sequence shows: one "?".
void put_malformed(Program& p, unsigned next);
// The main loop's passes over the waiting bytes: between two looks at the
// keyboard, the blocks that follow one another of what neither sends nor
// waits (text, SGR sequences, UTF-8 characters, dropped bytes; 256 bytes at
// most), else one byte, each handled as feed_emulator handles it; they end
// when nothing waits, or when the keyboard has something for the main loop.
void feed_text_run(Program& p);
void designate_charset(Program& p, int which, uint8_t final_byte);
void invoke_charset(Program& p, int which);
// Writes a pending run to the screen now; does nothing without one. Called
// before anything saves, clears or moves the screen under it.
void flush_pending_run(Program& p);

}  // namespace palven
