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

void put_printable(Program& p, uint8_t byte);
// A character a UTF-8 host sent: its code page 437 glyph, or a look-alike,
// or "?", in as many cells as the host counts for it (East Asian wide
// characters two, combining marks none). next is the byte handled after it:
// the next waiting byte, or the byte that broke a sequence.
void put_character(Program& p, char32_t code_point, unsigned next);
// What a malformed or cut UTF-8 sequence shows: one "?".
void put_malformed(Program& p, unsigned next);
// The main loop's passes over the text that joins a pending run, a byte per
// look at the keyboard, each handled as feed_emulator handles it; they end
// with the run, or when the keyboard has something for the main loop.
void feed_text_run(Program& p);
void designate_charset(Program& p, int which, uint8_t final_byte);
void invoke_charset(Program& p, int which);
// Writes a pending run to the screen now; does nothing without one. Called
// before anything saves, clears or moves the screen under it.
void flush_pending_run(Program& p);

}  // namespace palven
