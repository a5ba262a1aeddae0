// palven's own glyphs for the PC's characters that console fonts often lack:
// the pictures of codes 01h-1Fh and 7Fh, the shades, blocks and box drawing
// of B0h-DFh, and the blanks 00h, 20h and FFh.
#pragma once

#include <array>
#include <cstdint>

#include "frontend/psf_font.h"

namespace palven::frontend {

using GlyphRows = std::array<uint8_t, glyph_height>;

// Writes the glyph of a PC character code when the table has one.
bool builtin_glyph(uint8_t code, GlyphRows& rows);

// What a glyph neither the font nor the table has looks like: a hollow box.
GlyphRows missing_glyph();

}  // namespace palven::frontend
