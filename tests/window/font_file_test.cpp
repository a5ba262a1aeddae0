/*
 * Checks that a font file on disk becomes a full set of cell glyphs, and that an unusable one
 * yields a message and substitute glyphs instead. The fixture gives each of its tests a fresh
 * directory and writes small made-up fonts there, plain or gzipped, which the failure test also
 * truncates. The last test takes a real console font through reading, parsing and cell building
 * separately, to see in the report where each glyph came from; it is skipped when that font cannot
 * be read.
 */
#include "platform/linux/window/font_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "frontend/builtin_glyphs.h"

namespace palven::linux_window {
namespace {

class FontFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/palven-font-XXXXXX";
        // mkdtemp replaces the X's in place, so the pattern is a writable array and is copied to
        // dir_ only afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // rmdir removes only an empty directory, so files have to be created through write, which
        // records their paths.
        for (const std::string& f : files_) ::unlink(f.c_str());
        ::rmdir(dir_.c_str());
    }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes, bool gzip) {
        const std::string path = dir_ + "/" + name;
        files_.push_back(path);
        if (gzip) {
            gzFile f = gzopen(path.c_str(), "wb");
            gzwrite(f, bytes.data(), static_cast<unsigned>(bytes.size()));
            gzclose(f);
        } else {
            std::FILE* f = std::fopen(path.c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return path;
    }
    // A PSF1 font of 256 8x16 glyphs in the PC's order, glyph i all rows i.
    static std::vector<uint8_t> psf1() {
        // Four header bytes, the last being the 16 rows of a glyph, then 256 * 16 bytes of rows:
        // 4100 in all.
        std::vector<uint8_t> f = {0x36, 0x04, 0x00, 16};
        for (int i = 0; i < 256; ++i) f.insert(f.end(), 16, static_cast<uint8_t>(i));
        return f;
    }
    std::string dir_;
    std::vector<std::string> files_;
};

TEST_F(FontFile, PackedAndPlainFontsAreRead) {
    for (bool gzip : {false, true}) {
        SCOPED_TRACE(gzip ? "gzip" : "plain");
        std::string message;
        const auto cells = load_cell_font(write(gzip ? "f.psf.gz" : "f.psf", psf1(), gzip), message);
        EXPECT_EQ(message, "");
        // As every row of a glyph holds its own number, a wrong offset shows up as another value;
        // row 15 of 0xC9 checks a glyph's last row.
        EXPECT_EQ(cells.glyphs[0x41][3], 0x41);
        EXPECT_EQ(cells.glyphs[0xC9][15], 0xC9);
    }
}

TEST_F(FontFile, BadFilesFallBackToTheBuiltInGlyphsAndSaySo) {
    auto psf = psf1();
    // Of 1000 bytes, 996 follow the header: 62 whole glyphs and 4 rows of the next, so the header
    // is intact but the glyphs run out.
    const std::vector<uint8_t> cut(psf.begin(), psf.begin() + 1000);
    std::vector<uint8_t> packed_cut;
    {
        // The packed bytes are read back so that the gzip stream itself can be halved; the half is
        // later written with gzip false, or it would be packed again.
        const std::string path = write("whole.gz", psf, true);
        std::vector<uint8_t> bytes;
        std::FILE* f = std::fopen(path.c_str(), "rb");
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
        packed_cut.assign(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2));
    }
    struct Case {
        const char* name;
        std::string path;
        const char* reason;
    };
    // The zeros are one byte over the limit only once unpacked, so the limit has to hold for the
    // unpacked data and not just for the file's size.
    const Case cases[] = {
        {"missing", dir_ + "/none.psf", "No such file"},
        {"a directory", dir_, "not a regular file"},
        {"glyphs cut short", write("cut.psf", cut, false), "cut short"},
        {"gzip cut short", write("cut.psf.gz", packed_cut, false), "damaged or cut short"},
        {"a bomb", write("big.gz", std::vector<uint8_t>(max_font_file_bytes + 1, 0), true), "larger than"},
        {"not a font", write("text.psf", {'h', 'i', '\n'}, false), "not a PSF1 or PSF2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message;
        const auto cells = load_cell_font(c.path, message);
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_NE(message.find("glyphs it has of its own"), std::string::npos) << message;
        frontend::GlyphRows box{};
        ASSERT_TRUE(frontend::builtin_glyph(0xC9, box));
        EXPECT_EQ(cells.glyphs[0xC9], box);
        // The built-in glyphs cover 0xC9 but not the letters, so without a font 'A' becomes the
        // missing glyph.
        EXPECT_EQ(cells.glyphs['A'], frontend::missing_glyph());
    }
}

TEST(SystemFont, TheConsoleFontHasEveryPcGlyphWithTheBuiltInOnes) {
    if (::access(system_fonts[0], R_OK) != 0) GTEST_SKIP() << system_fonts[0] << " (console-setup-linux) missing";
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(read_font_file(system_fonts[0], bytes, error)) << error;
    frontend::PsfFont font;
    ASSERT_TRUE(frontend::parse_psf(bytes.data(), bytes.size(), font, error)) << error;
    frontend::CellFontReport report;
    frontend::make_cell_font(&font, &report);
    EXPECT_EQ(report.count(frontend::GlyphSource::missing), 0);
    // The font has the letters, the lines and the accented letters itself.
    for (int code : {0x41, 0x7A, 0x82, 0xC9, 0xCD, 0xB3, 0xE1})
        EXPECT_EQ(report.source[static_cast<size_t>(code)], frontend::GlyphSource::font) << code;
    std::string message;
    load_cell_font("", message);
    EXPECT_EQ(message, "");
}

}  // namespace
}  // namespace palven::linux_window
