/*
 * Checks the drawing of a page of 80 by 25 character and attribute pairs into a pixel buffer,
 * comparing whole cells with a second, simple model of a glyph worked out here. Apart from the
 * blink clock test, the tests write cells into a Screen, render it and read the pixels back. The
 * buffer and the renderer both live as long as the Screen, so a later render in the same test
 * works on what the earlier one left. That is how the tests tell a cell that was redrawn from one
 * that was passed over.
 */
#include "frontend/vga_pixels.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace palven::frontend {
namespace {

// A font whose glyphs differ from each other in every row, with both the
// leftmost and the rightmost pixel set somewhere.
CellFont test_font() {
    // The sums wrap modulo 256. As 7 is odd, c * 7 differs for all 256 codes, so no two glyphs
    // share a byte in the same row; as 29 is odd, the lowest bit alternates from row to row, which
    // gives the ninth column both lit and unlit pixels to repeat. Example: 'A' (65) in row 0 is
    // 456, stored as C8h.
    CellFont font;
    for (int c = 0; c < 256; ++c)
        for (int r = 0; r < glyph_height; ++r)
            font.glyphs[static_cast<size_t>(c)][static_cast<size_t>(r)] = static_cast<uint8_t>(c * 7 + r * 29 + 1);
    return font;
}

struct Screen {
    std::array<uint8_t, screen_bytes> cells{};
    Picture picture;
    // Filled with a value other than black, so that a cell the renderer skips cannot pass for a
    // blank one.
    std::vector<Pixel> pixels = std::vector<Pixel>(static_cast<size_t>(frame_width) * frame_height, 0xDEAD);
    PixelRenderer renderer;
    CellFont font = test_font();

    Screen() {
        for (size_t i = 0; i < cells.size(); i += 2) {
            cells[i] = ' ';
            cells[i + 1] = 0x07;
        }
        // The picture points into this object's own array, so a put shows up in the next render
        // without being handed over. A copied Screen would still draw the cells of the first.
        picture.cells = cells.data();
        picture.cursor_row = 25;  // hidden
    }
    // The character goes to the even byte and the attribute to the odd one after it: row 3, column
    // 10 is cell 250, bytes 500 and 501.
    void put(int row, int col, uint8_t ch, uint8_t attr) {
        cells[static_cast<size_t>(row * 80 + col) * 2] = ch;
        cells[static_cast<size_t>(row * 80 + col) * 2 + 1] = attr;
    }
    // The default phase has to show the cursor, since the cursor tests call render() with no
    // argument and expect its lines lit.
    Damage render(BlinkPhase phase = {}) { return renderer.render(picture, phase, font, pixels.data()); }
    Pixel at(int row, int col, int x, int y) const {
        return pixels[static_cast<size_t>(row * cell_height + y) * frame_width +
                      static_cast<size_t>(col * cell_width + x)];
    }
    // The cell as the font's glyph in fg on bg, the ninth column as given;
    // lines full_from..full_to all foreground (the cursor, an underline).
    ::testing::AssertionResult cell_is(int row, int col, uint8_t ch, Pixel fg, Pixel bg, bool ninth_repeats,
                                       int full_from = 99, int full_to = -1) const {
        for (int y = 0; y < cell_height; ++y) {
            const uint8_t bits = font.glyphs[ch][static_cast<size_t>(y)];
            for (int x = 0; x < cell_width; ++x) {
                // Bit 80h is the leftmost pixel. Column 8 has no bit of its own: it takes bit 0,
                // the same as column 7, or stays background.
                bool lit = x < 8 ? (bits & (0x80 >> x)) != 0 : ninth_repeats && (bits & 1);
                // Full lines cover the ninth column too, whatever ninth_repeats says. The defaults
                // 99 and -1 make an empty range.
                if (y >= full_from && y <= full_to) lit = true;
                const Pixel want = lit ? fg : bg;
                if (at(row, col, x, y) != want)
                    return ::testing::AssertionFailure()
                           << "cell " << row << "," << col << " pixel x=" << x << " y=" << y << ": " << std::hex
                           << at(row, col, x, y) << " instead of " << want;
            }
        }
        return ::testing::AssertionSuccess();
    }
};

Pixel colour(int n) { return pixel_of(vga_palette[n]); }

TEST(VgaPixels, BoxDrawingAndTheNinthColumnRule) {
    // ╔══╗ │ ─ ┼ : C9h-DFh repeat the eighth column, B3h and the rest do not.
    Screen s;
    // BFh and E0h lie just outside the two ends of the repeating range, to catch a bound that is
    // off by one.
    const uint8_t text[] = {0xC9, 0xCD, 0xCD, 0xBB, 0xB3, 0xC4, 0xC5, 0xDB, 0xDF, 0xE0, 0xBF, 'A'};
    for (int i = 0; i < 12; ++i) s.put(3, 10 + i, text[i], 0x1E);
    s.render();
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(s.cell_is(3, 10 + i, text[i], colour(14), colour(1), text[i] >= 0xC0 && text[i] <= 0xDF));
    }
    // Every code: the ninth column repeats the eighth exactly for C0h-DFh.
    for (int c = 0; c < 256; ++c) s.put(c / 80 + 5, c % 80, static_cast<uint8_t>(c), 0x07);
    s.render();
    for (int c = 0; c < 256; ++c)
        EXPECT_TRUE(s.cell_is(c / 80 + 5, c % 80, static_cast<uint8_t>(c), colour(7), colour(0), c >= 0xC0 && c <= 0xDF))
            << c;
}

TEST(VgaPixels, EveryAttributeColourAndBlinkPhase) {
    Screen s;
    for (int a = 0; a < 256; ++a) s.put(a / 80, a % 80, 'X', static_cast<uint8_t>(a));
    for (bool text_on : {true, false}) {
        SCOPED_TRACE(text_on ? "blink on" : "blink off");
        s.render({text_on, true});
        for (int a = 0; a < 256; ++a) {
            // Bit 7 means blinking, so only three bits are left for the background. Attribute 9Eh
            // is colour 14 on colour 1, and in the off phase the whole cell is colour 1.
            const Pixel bg = colour((a >> 4) & 7);
            const Pixel fg = (a & 0x80) && !text_on ? bg : colour(a & 15);
            EXPECT_TRUE(s.cell_is(a / 80, a % 80, 'X', fg, bg, false)) << "attribute " << a;
        }
    }
    // Brown is the VGA's, with green halved.
    EXPECT_EQ(colour(6), 0xAA5500u);
    EXPECT_EQ(colour(8), 0x555555u);
    EXPECT_EQ(colour(15), 0xFFFFFFu);
}

TEST(VgaPixels, OnlyChangedCellsAndBlinkingCellsAreDrawnAgain) {
    Screen s;
    s.put(2, 5, 'a', 0x07);
    s.put(20, 70, 'b', 0x8C);  // blinking
    s.render();
    // With the same cells and the same phase even the blinking cell is left alone.
    EXPECT_TRUE(s.render().empty());

    // A mark painted over cells that do not change survives the next frames.
    auto mark = [&](int row, int col) { s.pixels[static_cast<size_t>(row * cell_height) * frame_width + col * cell_width] = 0x123456; };
    mark(0, 0);
    mark(2, 5);
    s.put(10, 40, 'c', 0x2F);
    Damage d = s.render();
    EXPECT_EQ(d.first_row, 10);
    EXPECT_EQ(d.last_row, 10);
    EXPECT_EQ(s.at(0, 0, 0, 0), 0x123456u);
    EXPECT_TRUE(s.cell_is(10, 40, 'c', colour(15), colour(2), false));

    // A change of the text blink phase redraws the blinking cell only.
    d = s.render({false, true});
    EXPECT_EQ(d.first_row, 20);
    EXPECT_EQ(d.last_row, 20);
    EXPECT_TRUE(s.cell_is(20, 70, 'b', colour(0), colour(0), false));
    EXPECT_EQ(s.at(2, 5, 0, 0), 0x123456u);

    // invalidate draws everything.
    s.renderer.invalidate();
    // The phase is the same as in the render before, so only invalidate can account for the full
    // redraw.
    d = s.render({false, true});
    EXPECT_EQ(d.first_row, 0);
    EXPECT_EQ(d.last_row, 24);
    EXPECT_TRUE(s.cell_is(2, 5, 'a', colour(7), colour(0), false));
}

TEST(VgaPixels, CursorShapesAsTheBiosGivesThem) {
    struct Case {
        const char* name;
        uint16_t shape;
        int from, to;  // scan lines lit; from > to: no cursor
    };
    // The high byte is the first scan line, the low byte the last. Small values count lines of an
    // 8 line cell and are stretched to 16: 0306h lights 7 to 13. 0D0Eh is taken as it stands, an
    // end past the cell is cut to 15, and bit 20h of the start byte turns the cursor off.
    const Case cases[] = {
        {"underline 0607h (overwrite)", 0x0607, 14, 15},
        {"insert 0306h", 0x0306, 7, 13},
        {"block 0106h", 0x0106, 3, 13},
        {"full block 0007h", 0x0007, 0, 15},
        {"VGA lines 0D0Eh", 0x0D0E, 13, 14},
        {"VGA end beyond the cell", 0x0C1F, 12, 15},
        {"off 2000h", 0x2000, 99, -1},
        {"off 2607h", 0x2607, 99, -1},
        {"start after end", 0x0E0A, 99, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s;
        s.put(12, 33, 'k', 0x1A);
        s.picture.cursor_row = 12;
        s.picture.cursor_col = 33;
        s.picture.cursor_shape = c.shape;
        s.render();
        // The cursor is drawn in the cell's foreground across all nine columns.
        EXPECT_TRUE(s.cell_is(12, 33, 'k', colour(10), colour(1), false, c.from, c.to));
        // In its off phase the cell is plain.
        s.render({true, false});
        EXPECT_TRUE(s.cell_is(12, 33, 'k', colour(10), colour(1), false));
        // Visibility depends on position and shape, not on the blink phase, so the off phase just
        // drawn makes no difference.
        EXPECT_EQ(PixelRenderer::cursor_visible(s.picture), c.from <= c.to);
    }
    // The field editor's insert and overwrite shapes differ on the screen.
    const CursorLines insert = cursor_lines(0x0306), overwrite = cursor_lines(0x0607);
    EXPECT_NE(insert.end - insert.start, overwrite.end - overwrite.start);
}

TEST(VgaPixels, CursorMovesRedrawBothCells) {
    Screen s;
    s.picture.cursor_row = 1;
    s.picture.cursor_col = 1;
    s.render();
    // No cell byte changes here. A renderer comparing only the page would leave the old cursor
    // standing and not draw the new one.
    s.picture.cursor_col = 2;
    s.render();
    EXPECT_TRUE(s.cell_is(1, 1, ' ', colour(7), colour(0), false));
    EXPECT_TRUE(s.cell_is(1, 2, ' ', colour(7), colour(0), false, 14, 15));
    // Hidden by a row beyond the screen.
    s.picture.cursor_row = 25;
    s.render();
    EXPECT_TRUE(s.cell_is(1, 2, ' ', colour(7), colour(0), false));
}

TEST(VgaPixels, MonochromeDisplayAttributes) {
    for (Phosphor phosphor : {Phosphor::green, Phosphor::amber}) {
        SCOPED_TRACE(phosphor == Phosphor::green ? "green" : "amber");
        const MonoColours m = mono_colours(phosphor);
        struct Case {
            uint8_t attribute;
            Pixel fg, bg;
            bool underline;
        };
        // The index is also the column on row 4, so 87h must stay at index 8 for the blink check
        // below. 17h comes out as plain text on black, and 00h and 88h show nothing.
        const Case cases[] = {
            {0x07, m.normal, 0, false}, {0x0F, m.bright, 0, false}, {0x01, m.normal, 0, true},
            {0x09, m.bright, 0, true},  {0x70, 0, m.normal, false}, {0x00, 0, 0, false},
            {0x88, 0, 0, false},        {0x17, m.normal, 0, false}, {0x87, m.normal, 0, false},
        };
        Screen s;
        s.renderer.set_phosphor(phosphor);
        s.picture.mono = true;
        for (size_t i = 0; i < std::size(cases); ++i) s.put(4, static_cast<int>(i), 'm', cases[i].attribute);
        s.render();
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(static_cast<int>(cases[i].attribute));
            const int under = cases[i].underline ? mono_underline_row : 99;
            EXPECT_TRUE(s.cell_is(4, static_cast<int>(i), 'm', cases[i].fg, cases[i].bg, false, under, under));
        }
        // Blinking text goes in the off phase.
        s.render({false, true});
        EXPECT_TRUE(s.cell_is(4, 8, 'm', 0, 0, false));
    }
    EXPECT_NE(mono_colours(Phosphor::green).normal, mono_colours(Phosphor::amber).normal);
}

TEST(VgaPixels, BlinkClocksFollowTheVgaFrames) {
    // Both clocks start at zero in their on phase. By text_blink_ms the cursor has been off and is
    // on again, just as the text goes off.
    EXPECT_EQ(blink_phase_at(0), (BlinkPhase{true, true}));
    EXPECT_EQ(blink_phase_at(cursor_blink_ms), (BlinkPhase{true, false}));
    EXPECT_EQ(blink_phase_at(text_blink_ms), (BlinkPhase{false, true}));
    EXPECT_EQ(next_blink_change(0), cursor_blink_ms);
    EXPECT_EQ(next_blink_change(cursor_blink_ms), text_blink_ms);
    for (uint64_t t = 0; t < 2000; t += 37) {
        const uint64_t next = next_blink_change(t);
        // The result must be strictly later than t, even when t is itself a moment of change, or a
        // caller sleeping until then would not advance.
        EXPECT_GT(next, t);
        // The pair pins the exact millisecond: the old phase still holds just before it and a
        // different one begins on it.
        EXPECT_EQ(blink_phase_at(next - 1), blink_phase_at(t)) << t;
        EXPECT_NE(blink_phase_at(next), blink_phase_at(t)) << t;
    }
}

}  // namespace
}  // namespace palven::frontend
