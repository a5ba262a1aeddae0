/*
 * Builds PSF console fonts byte by byte in memory, then checks how they are parsed, how code
 * points find their glyphs and how a parsed font becomes the 16-row cells of the PC character set.
 * The builders write header, bitmaps and Unicode table in file order, with pixels that depend on
 * the glyph number and the row. The tests feed the bytes to parse_psf, ask fits_cell about the
 * size where it matters and hand the font to make_cell_font, whose report tells where a code's
 * glyph came from. The built-in table is also checked on its own.
 */
#include "frontend/psf_font.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/builtin_glyphs.h"

namespace palven::frontend {
namespace {

// Glyph i of a test font: every row holds i's low byte, so where a glyph
// came from shows in its pixels.
std::vector<uint8_t> bitmaps(unsigned count, unsigned height) {
    // The row number is mixed into the high nibble, so the rows of one glyph differ too: glyph
    // 0x41 starts 0x41, 0x51, 0x61, and a copy shifted by a row would not match.
    std::vector<uint8_t> out;
    for (unsigned i = 0; i < count; ++i)
        for (unsigned r = 0; r < height; ++r) out.push_back(static_cast<uint8_t>(i ^ (r << 4)));
    return out;
}

// Low byte first, as PSF stores its numbers: 0x263A becomes 3A 26.
void put16(std::vector<uint8_t>& v, unsigned x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// A PSF1 font of 256 8x16 glyphs: glyph 1 is 'A' and U+263A, glyph 2 is
// 'A' again (the first glyph of a code point wins) and the sequence B +
// U+0301, every other glyph nothing.
std::vector<uint8_t> psf1_font() {
    // Two magic bytes, mode 0x02 for a Unicode table, then 16 rows a glyph; the bitmaps take the
    // next 256 * 16 = 4096 bytes.
    std::vector<uint8_t> f = {0x36, 0x04, 0x02, 16};
    const auto glyphs = bitmaps(256, 16);
    f.insert(f.end(), glyphs.begin(), glyphs.end());
    for (unsigned i = 0; i < 256; ++i) {
        if (i == 1) {
            put16(f, 'A');
            put16(f, 0x263A);
        }
        if (i == 2) {
            put16(f, 'A');
            // 0xFFFE opens a sequence that runs on to the end mark, so it has to follow the
            // glyph's single code points.
            put16(f, 0xFFFE);
            put16(f, 'B');  // a sequence: not a glyph of B
            put16(f, 0x0301);
        }
        // Even an empty entry needs its end mark, since entries belong to glyphs by position
        // alone.
        put16(f, 0xFFFF);
    }
    return f;
}

// Fields go out in file order, not parameter order: version at byte 4, header size 8, flags 12,
// count 16, bytes per glyph 20, height 24, width 28. The broken-file cases patch by these offsets,
// so a field moved here breaks them.
std::vector<uint8_t> psf2_header(uint32_t count, uint32_t height, uint32_t width, uint32_t flags,
                                 uint32_t bytes_per_glyph, uint32_t header_size = 32) {
    std::vector<uint8_t> f = {0x72, 0xB5, 0x4A, 0x86};
    put32(f, 0);
    put32(f, header_size);
    put32(f, flags);
    put32(f, count);
    put32(f, bytes_per_glyph);
    put32(f, height);
    put32(f, width);
    return f;
}

// A PSF2 font of 300 8x16 glyphs with a UTF-8 table: glyph 299 is U+2554 (╔)
// and U+00E9, glyph 5 a malformed byte then 'x'.
std::vector<uint8_t> psf2_font() {
    // Flag 1 announces the Unicode table; 16 bytes per glyph are 16 rows of one byte.
    auto f = psf2_header(300, 16, 8, 1, 16);
    const auto glyphs = bitmaps(300, 16);
    f.insert(f.end(), glyphs.begin(), glyphs.end());
    for (unsigned i = 0; i < 300; ++i) {
        if (i == 299) {
            for (uint8_t b : {0xE2, 0x95, 0x94, 0xC3, 0xA9}) f.push_back(b);
        }
        if (i == 5) {
            f.push_back(0xC3);  // cut short by the next byte
            f.push_back('x');
        }
        // 0xFF never occurs in UTF-8, so it can end an entry without being taken for text.
        f.push_back(0xFF);
    }
    return f;
}

TEST(PsfFont, Psf1TableGivesEachCodePointItsFirstGlyphAndSkipsSequences) {
    const auto bytes = psf1_font();
    PsfFont font;
    std::string error;
    ASSERT_TRUE(parse_psf(bytes.data(), bytes.size(), font, error)) << error;
    EXPECT_EQ(font.width, 8u);
    EXPECT_EQ(font.height, 16u);
    EXPECT_EQ(font.glyph_count, 256u);
    EXPECT_EQ(font.glyph_of('A'), 1);
    EXPECT_EQ(font.glyph_of(0x263A), 1);
    // -1 stands for no glyph; 0 could not, being a valid glyph number.
    EXPECT_EQ(font.glyph_of('B'), -1);
    EXPECT_EQ(font.glyph_of(0x0301), -1);
}

TEST(PsfFont, Psf2Utf8TableAndGlyphsBeyond256) {
    const auto bytes = psf2_font();
    PsfFont font;
    std::string error;
    ASSERT_TRUE(parse_psf(bytes.data(), bytes.size(), font, error)) << error;
    EXPECT_EQ(font.glyph_count, 300u);
    EXPECT_EQ(font.glyph_of(0x2554), 299);
    EXPECT_EQ(font.glyph_of(0xE9), 299);
    // The cut-off 0xC3 must be dropped without taking the 'x' after it along.
    EXPECT_EQ(font.glyph_of('x'), 5);

    // The PC's C9h (╔) and 82h (é) come from glyph 299; a code the table
    // lacks from the built-in table, else the hollow box.
    CellFontReport report;
    const CellFont cells = make_cell_font(&font, &report);
    // Glyphs lie packed at 16 bytes each, so glyph 299 starts at byte 4784.
    const uint8_t* g299 = font.bitmaps.data() + 299 * 16;
    for (int r = 0; r < 16; ++r) {
        EXPECT_EQ(cells.glyphs[0xC9][static_cast<size_t>(r)], g299[r]);
        EXPECT_EQ(cells.glyphs[0x82][static_cast<size_t>(r)], g299[r]);
    }
    EXPECT_EQ(report.source[0xC9], GlyphSource::font);
    EXPECT_EQ(report.source[0x01], GlyphSource::builtin);
    EXPECT_EQ(report.source['A'], GlyphSource::missing);
    EXPECT_EQ(cells.glyphs['A'], missing_glyph());
}

TEST(PsfFont, RefusesBrokenFilesWithTheReason) {
    const auto good1 = psf1_font();
    const auto good2 = psf2_font();
    // Both helpers take the vector by value, so the good fonts stay whole for the next case.
    auto cut = [](std::vector<uint8_t> v, size_t n) {
        v.resize(n);
        return v;
    };
    auto with32 = [](std::vector<uint8_t> v, size_t at, uint32_t x) {
        for (int i = 0; i < 4; ++i) v[at + static_cast<size_t>(i)] = static_cast<uint8_t>(x >> (8 * i));
        return v;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    // Each reason is a part of the expected message, so a case must fail at the check it is meant
    // for. The claim of 512 glyphs needs 8192 bitmap bytes where the file has 4624 in all. In the
    // 64x64 case a glyph is 64 rows of 8 bytes, which agrees with the length 512, so only the
    // total of 300 * 512 = 153600 bytes gives it away.
    const Case cases[] = {
        {"empty", {}, "not a PSF1 or PSF2"},
        {"a text file", {'h', 'e', 'l', 'l', 'o'}, "not a PSF1 or PSF2"},
        {"psf1 header cut", cut(good1, 3), "header is cut short"},
        {"psf1 height 0", {0x36, 0x04, 0x00, 0x00}, "height is 0"},
        {"psf1 glyphs cut", cut(good1, 4 + 255 * 16), "glyphs are cut short"},
        {"psf1 table cut", cut(good1, good1.size() - 1), "Unicode table is cut short"},
        {"psf1 512 glyphs claimed", [&] { auto v = good1; v[2] |= 0x01; return v; }(), "cut short"},
        {"psf2 header cut", cut(good2, 31), "header is cut short"},
        {"psf2 version 1", with32(good2, 4, 1), "version"},
        {"psf2 header size past the end", with32(good2, 8, 0x7FFFFFFF), "header size"},
        {"psf2 header size below 32", with32(good2, 8, 16), "header size"},
        {"psf2 no glyphs", with32(good2, 16, 0), "glyph count"},
        {"psf2 4G glyphs", with32(good2, 16, 0xFFFFFFFF), "glyph count"},
        {"psf2 width 0", with32(good2, 28, 0), "glyph size"},
        {"psf2 height 2^31", with32(good2, 24, 0x80000000), "glyph size"},
        {"psf2 length that lies", with32(good2, 20, 15), "does not match"},
        {"psf2 length and size that overflow together",
         with32(with32(with32(good2, 24, 64), 28, 64), 20, 512), "cut short"},
        {"psf2 glyphs cut", cut(good2, 32 + 299 * 16), "glyphs are cut short"},
        {"psf2 table cut", cut(good2, good2.size() - 1), "Unicode table is cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PsfFont font;
        std::string error;
        // The empty case may pass a null pointer with size 0, so the size has to be looked at
        // before the bytes.
        EXPECT_FALSE(parse_psf(c.bytes.data(), c.bytes.size(), font, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(PsfFont, FontWithoutTableIsInThePcOrderAndALowFontIsCentred) {
    // PSF1 of 8x14 glyphs without a table.
    std::vector<uint8_t> f = {0x36, 0x04, 0x00, 14};
    const auto glyphs = bitmaps(256, 14);
    f.insert(f.end(), glyphs.begin(), glyphs.end());
    PsfFont font;
    std::string error;
    ASSERT_TRUE(parse_psf(f.data(), f.size(), font, error)) << error;
    ASSERT_TRUE(fits_cell(font, error)) << error;
    CellFontReport report;
    const CellFont cells = make_cell_font(&font, &report);
    EXPECT_EQ(report.count(GlyphSource::font), 256);
    // None of these codes has a low nibble of 0, so no row of their test glyphs is 0 and the zeros
    // in rows 0 and 15 can only be padding: 16 - 14 leaves one blank row above and one below.
    for (int code : {0x41, 0xC9, 0xFE}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(cells.glyphs[static_cast<size_t>(code)][0], 0);
        EXPECT_EQ(cells.glyphs[static_cast<size_t>(code)][15], 0);
        for (int r = 0; r < 14; ++r)
            EXPECT_EQ(cells.glyphs[static_cast<size_t>(code)][static_cast<size_t>(r + 1)],
                      glyphs[static_cast<size_t>(code * 14 + r)]);
    }
}

TEST(PsfFont, FontsOfOtherGlyphSizesDoNotFitTheCell) {
    // The first size is wrong both ways, the second in width only, the third in height only.
    for (auto [width, height] : {std::pair{16u, 32u}, std::pair{9u, 16u}, std::pair{8u, 18u}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        // Rows are padded to whole bytes: 9 wide takes 2 bytes a row, so 9x16 is 32 bytes a glyph.
        const uint32_t length = height * ((width + 7) / 8);
        auto f = psf2_header(256, height, width, 0, length);
        f.resize(f.size() + 256 * length, 0x5A);
        PsfFont font;
        std::string error;
        // Parsing must succeed: a well-formed file of an unsuitable size is turned down by
        // fits_cell, not by parse_psf.
        ASSERT_TRUE(parse_psf(f.data(), f.size(), font, error)) << error;
        EXPECT_FALSE(fits_cell(font, error));
        EXPECT_NE(error.find("8 wide"), std::string::npos) << error;
        // Handed over anyway, it is left unused: the glyphs are the table's.
        CellFontReport report;
        make_cell_font(&font, &report);
        EXPECT_EQ(report.count(GlyphSource::font), 0);
    }
}

TEST(BuiltinGlyphs, CoverThePicturesBlocksAndLinesFontsLack) {
    // The codes console fonts most often lack, and the line drawing.
    for (int code : {0x01, 0x02, 0x03, 0x05, 0x06, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11,
                     0x12, 0x16, 0x17, 0x1C, 0x1D, 0x7F, 0xB2, 0xDC, 0xDD, 0xDE, 0xDF}) {
        SCOPED_TRACE(code);
        // Cleared for each code, so a glyph left unwritten would still be blank and fail the
        // comparison.
        GlyphRows rows{};
        ASSERT_TRUE(builtin_glyph(static_cast<uint8_t>(code), rows));
        EXPECT_NE(rows, GlyphRows{});
    }
    GlyphRows rows{};
    for (int code = 0xB0; code <= 0xDF; ++code) EXPECT_TRUE(builtin_glyph(static_cast<uint8_t>(code), rows)) << code;
    EXPECT_FALSE(builtin_glyph('A', rows));
    // ─ reaches both edges on one row; │ both ends in one column pair; ┌
    // joins the right edge and the foot.
    ASSERT_TRUE(builtin_glyph(0xC4, rows));
    EXPECT_EQ(rows[7], 0xFF);
    ASSERT_TRUE(builtin_glyph(0xB3, rows));
    // 0x18 sets the middle two of the eight columns.
    EXPECT_EQ(rows[0], 0x18);
    EXPECT_EQ(rows[15], 0x18);
    ASSERT_TRUE(builtin_glyph(0xDA, rows));
    EXPECT_EQ(rows[0], 0x00);
    EXPECT_EQ(rows[15], 0x18);
    // Bit 0 is the right edge and bit 7 the left, so the corner's arm runs to the right only.
    EXPECT_EQ(rows[7] & 0x01, 0x01);
    EXPECT_EQ(rows[7] & 0x80, 0x00);
}

}  // namespace
}  // namespace palven::frontend
