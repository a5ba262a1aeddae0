/*
 * Decodes a PSF1 or PSF2 file held in memory into a PsfFont, and builds the 256 glyphs of the PC's
 * character cells from such a font. parse_psf recognises the format by its magic bytes, checks the
 * header against the file size, copies the bitmaps and, where the font carries a Unicode table,
 * collects its single code points through one of the two table readers. sort_table then puts them
 * in the order that glyph_of searches. make_cell_font takes each PC character through that lookup
 * and falls back to the built-in glyphs, then to a placeholder.
 */
#include "frontend/psf_font.h"

#include <algorithm>

#include "frontend/builtin_glyphs.h"
#include "platform/cp437.h"
#include "platform/utf8.h"

namespace palven::frontend {
namespace {

constexpr uint8_t psf1_magic[2] = {0x36, 0x04};
constexpr uint8_t psf2_magic[4] = {0x72, 0xB5, 0x4A, 0x86};
constexpr uint8_t psf1_512_glyphs = 0x01;
constexpr uint8_t psf1_has_table = 0x02;
constexpr uint8_t psf1_has_sequences = 0x04;
constexpr uint32_t psf2_has_table = 0x01;
constexpr size_t psf2_header_size = 32;

// Assembled byte by byte, so neither the alignment of p nor the host's byte order matters; the
// caller ensures four readable bytes. The casts come before the shifts because a byte of 80h or
// more, shifted by 24 as an int, would reach the sign bit.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Returns false so that a check can set the reason and leave in one statement.
bool fail(std::string& error, const char* why) {
    error = why;
    return false;
}

// PSF1's table: 16-bit little-endian code points, FFFEh before each
// sequence, FFFFh after each glyph's entries.
bool read_psf1_table(const uint8_t* p, const uint8_t* end, PsfFont& font, std::string& error) {
    for (uint32_t glyph = 0; glyph < font.glyph_count; ++glyph) {
        // Once a sequence begins, the rest of this glyph's entries are skipped; the flag starts
        // afresh for each glyph.
        bool in_sequence = false;
        for (;;) {
            if (end - p < 2) return fail(error, "the Unicode table is cut short");
            const char32_t value = static_cast<char32_t>(p[0] | p[1] << 8);
            p += 2;
            if (value == 0xFFFF) break;
            if (value == 0xFFFE) {
                in_sequence = true;
            } else if (!in_sequence && is_unicode_scalar(value)) {
                font.unicode.emplace_back(value, glyph);
            }
        }
    }
    return true;
}

// PSF2's table: UTF-8, FEh before each sequence, FFh after each glyph's
// entries. A malformed character is skipped.
bool read_psf2_table(const uint8_t* p, const uint8_t* end, PsfFont& font, std::string& error) {
    for (uint32_t glyph = 0; glyph < font.glyph_count; ++glyph) {
        bool in_sequence = false;
        Utf8Decoder utf8;
        for (;;) {
            if (p == end) return fail(error, "the Unicode table is cut short");
            const uint8_t byte = *p++;
            // FFh and FEh never occur in UTF-8, so both markers can be tested before the decoder
            // sees the byte.
            if (byte == 0xFF) break;
            if (byte == 0xFE) {
                in_sequence = true;
                utf8 = Utf8Decoder{};
                continue;
            }
            Utf8Decoder::Step step = utf8.take(byte);
            // A byte that cannot continue a character may start the next.
            if (step == Utf8Decoder::Step::broken) step = utf8.take(byte);
            if (step == Utf8Decoder::Step::done && !in_sequence) font.unicode.emplace_back(utf8.code_point, glyph);
            if (step == Utf8Decoder::Step::malformed) utf8 = Utf8Decoder{};
        }
    }
    return true;
}

// The tables are read in ascending glyph order and a stable sort keeps that order among equal code
// points, so unique leaves the lowest glyph: with 41h given by glyphs 5 and 9, only 5 stays.
void sort_table(PsfFont& font) {
    // The first glyph given for a code point wins.
    std::stable_sort(font.unicode.begin(), font.unicode.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    font.unicode.erase(std::unique(font.unicode.begin(), font.unicode.end(),
                                   [](const auto& a, const auto& b) { return a.first == b.first; }),
                       font.unicode.end());
}

}  // namespace

// A binary search, valid only while unicode is sorted; an empty table gives -1 for every code
// point.
long PsfFont::glyph_of(char32_t code_point) const {
    const auto it = std::lower_bound(unicode.begin(), unicode.end(), code_point,
                                     [](const auto& entry, char32_t cp) { return entry.first < cp; });
    if (it == unicode.end() || it->first != code_point) return -1;
    return static_cast<long>(it->second);
}

bool parse_psf(const uint8_t* data, size_t size, PsfFont& font, std::string& error) {
    // Nothing of an earlier font survives. After a failure the font may be partly filled, so it is
    // usable only when true is returned.
    font = PsfFont{};
    const uint8_t* const end = data + size;
    if (size >= 4 && std::equal(psf2_magic, psf2_magic + 4, data)) {
        if (size < psf2_header_size) return fail(error, "the PSF2 header is cut short");
        const uint32_t version = le32(data + 4);
        const uint32_t header_size = le32(data + 8);
        const uint32_t flags = le32(data + 12);
        const uint32_t count = le32(data + 16);
        const uint32_t bytes_per_glyph = le32(data + 20);
        const uint32_t height = le32(data + 24);
        const uint32_t width = le32(data + 28);
        if (version != 0) return fail(error, "the PSF2 version is not 0");
        // With header_size no larger than size, the subtraction in the glyph check below cannot
        // wrap. A header longer than 32 bytes is accepted and its extra bytes are skipped.
        if (header_size < psf2_header_size || header_size > size)
            return fail(error, "the PSF2 header size lies outside the file");
        if (count == 0 || count > PsfFont::max_glyphs) return fail(error, "the glyph count is 0 or too large");
        if (width == 0 || width > PsfFont::max_width || height == 0 || height > PsfFont::max_height)
            return fail(error, "the glyph size is 0 or too large");
        // Rows are padded to whole bytes: a glyph 12 wide and 24 high has 2 bytes a row, 48 in
        // all.
        if (bytes_per_glyph != height * ((width + 7) / 8))
            return fail(error, "the glyph length does not match the glyph size");
        if (static_cast<uint64_t>(count) * bytes_per_glyph > size - header_size)
            return fail(error, "the glyphs are cut short");
        font.width = width;
        font.height = height;
        font.glyph_count = count;
        font.bytes_per_glyph = bytes_per_glyph;
        const uint8_t* glyphs = data + header_size;
        font.bitmaps.assign(glyphs, glyphs + size_t{count} * bytes_per_glyph);
        if (flags & psf2_has_table) {
            if (!read_psf2_table(glyphs + size_t{count} * bytes_per_glyph, end, font, error)) return false;
            sort_table(font);
        }
        return true;
    }
    if (size >= 2 && std::equal(psf1_magic, psf1_magic + 2, data)) {
        if (size < 4) return fail(error, "the PSF1 header is cut short");
        const uint8_t mode = data[2];
        const uint8_t height = data[3];
        if (height == 0) return fail(error, "the glyph height is 0");
        font.width = 8;
        font.height = height;
        font.glyph_count = (mode & psf1_512_glyphs) ? 512 : 256;
        font.bytes_per_glyph = height;
        const size_t glyph_bytes = size_t{font.glyph_count} * height;
        if (glyph_bytes > size - 4) return fail(error, "the glyphs are cut short");
        font.bitmaps.assign(data + 4, data + 4 + glyph_bytes);
        if (mode & (psf1_has_table | psf1_has_sequences)) {
            if (!read_psf1_table(data + 4 + glyph_bytes, end, font, error)) return false;
            sort_table(font);
        }
        return true;
    }
    return fail(error, "not a PSF1 or PSF2 font");
}

bool fits_cell(const PsfFont& font, std::string& error) {
    if (font.width != glyph_width || font.height > glyph_height || font.glyph_count == 0) {
        error = "its glyphs are " + std::to_string(font.width) + "x" + std::to_string(font.height) +
                " pixels; the window takes 8 wide and at most 16 high";
        return false;
    }
    return true;
}

int CellFontReport::count(GlyphSource s) const {
    return static_cast<int>(std::count(source.begin(), source.end(), s));
}

CellFont make_cell_font(const PsfFont* font, CellFontReport* report) {
    CellFont cells;
    std::string unused;
    if (font && !fits_cell(*font, unused)) font = nullptr;
    // A 14-row glyph starts at row 1 with one empty row below it; a 13-row glyph also starts at
    // row 1, leaving two below. fits_cell has ruled out heights above 16, which would make the
    // difference wrap.
    const unsigned top = font ? (glyph_height - font->height) / 2 : 0;
    for (int code = 0; code < 256; ++code) {
        auto& rows = cells.glyphs[static_cast<size_t>(code)];
        long index = -1;
        if (font) {
            // A font whose table held nothing but sequences also has an empty list, and is read by
            // position like one without a table.
            if (!font->unicode.empty()) {
                index = font->glyph_of(cp437_code_point(static_cast<uint8_t>(code)));
            } else if (static_cast<unsigned>(code) < font->glyph_count) {
                index = code;
            }
        }
        GlyphSource source = GlyphSource::font;
        if (index >= 0) {
            // For a parsed font, index is below glyph_count on either path, so the read stays
            // inside bitmaps. At a width of 8 a row is one byte, so height bytes are the whole
            // glyph.
            const uint8_t* bitmap = font->bitmaps.data() + static_cast<size_t>(index) * font->bytes_per_glyph;
            std::copy(bitmap, bitmap + font->height, rows.begin() + top);
        } else if (builtin_glyph(static_cast<uint8_t>(code), rows)) {
            source = GlyphSource::builtin;
        } else {
            source = GlyphSource::missing;
            rows = missing_glyph();
        }
        if (report) report->source[static_cast<size_t>(code)] = source;
    }
    return cells;
}

}  // namespace palven::frontend
