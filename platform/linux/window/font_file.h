// The window's font: a PSF file of the system's console fonts (gzip-packed
// or not), read once at start-up.
#pragma once

#include <string>
#include <vector>

#include "frontend/psf_font.h"

namespace palven::linux_window {

// Where the console fonts are looked for, best first: 8x16 VGA fonts with a
// Unicode table that covers most of the PC's characters.
extern const char* const system_fonts[];

// The largest font file taken, packed and unpacked.
inline constexpr size_t max_font_file_bytes = 4 << 20;

// Reads a whole font file, unpacking gzip. false with the reason.
bool read_font_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// The PC's glyphs from path (PALVEN_FONT), or from the first system font
// there is when path is empty. What went wrong, or what the glyphs lack, is
// one line in message (empty when all is well); the glyphs are then drawn
// from the built-in table where it has them.
frontend::CellFont load_cell_font(const std::string& path, std::string& message);

}  // namespace palven::linux_window
