// PC Screen Font files (PSF1 and PSF2, as the Linux console loads them) and
// the PC's 256 glyphs drawn from one.
//
// Pure logic: the caller reads (and unpacks) the file; this reads its bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace palven::frontend {

inline constexpr int glyph_width = 8;
inline constexpr int glyph_height = 16;

struct PsfFont {
    // The limits of a font this reader takes; a header beyond them is refused.
    static constexpr unsigned max_glyphs = 65536;
    static constexpr unsigned max_width = 64;
    static constexpr unsigned max_height = 64;

    unsigned width = 0;
    unsigned height = 0;
    unsigned glyph_count = 0;
    unsigned bytes_per_glyph = 0;  // rows of (width + 7) / 8 bytes, the leftmost pixel in bit 7
    std::vector<uint8_t> bitmaps;
    // Code point -> glyph index from the font's Unicode table (single code
    // points only; sequences are left out), sorted by code point, the first
    // glyph of a code point kept. Empty when the font has no table.
    std::vector<std::pair<char32_t, uint32_t>> unicode;

    // The glyph index the table gives for a code point, or -1.
    long glyph_of(char32_t code_point) const;
};

// Reads a PSF1 or PSF2 font from the whole file's bytes. false, with the
// reason in error, for anything else: another format, a header that gives
// sizes beyond the limits or that disagree with each other, bitmaps or a
// Unicode table cut short.
bool parse_psf(const uint8_t* data, size_t size, PsfFont& font, std::string& error);

// The PC's 256 character glyphs, 8 pixels wide and 16 high, one byte a row
// with the leftmost pixel in bit 7.
struct CellFont {
    std::array<std::array<uint8_t, glyph_height>, 256> glyphs{};
};

// Where each glyph of a CellFont came from.
enum class GlyphSource : uint8_t { font, builtin, missing };

struct CellFontReport {
    std::array<GlyphSource, 256> source{};
    int count(GlyphSource s) const;
};

// The PC's glyphs from a font 8 pixels wide and at most 16 high (a lower one
// is centred in the cell), each found by its code point in the font's
// Unicode table; a font without a table is taken to be in the PC's order. A
// glyph the font lacks comes from builtin_glyph, else it is a hollow box.
// font may be null: then every glyph is built in or missing.
CellFont make_cell_font(const PsfFont* font, CellFontReport* report = nullptr);

// Whether make_cell_font can use the font (else why not).
bool fits_cell(const PsfFont& font, std::string& error);

}  // namespace palven::frontend
