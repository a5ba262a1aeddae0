/*
 * Checks the escape sequences that the renderer produces for an 80x25 PC text screen, both as
 * exact bytes and by what a terminal would show after them. A test changes Frame, the renderer
 * turns its picture into a string, and Model plays that string and keeps cells, pen and cursor.
 * Renderer and Model both carry state from one frame to the next, so output meant for the
 * fixture's model has to be played in order and in full. Tests that need a clean start make their
 * own Renderer or Model.
 */
#include "frontend/renderer.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/cp437.h"

namespace palven::frontend {
namespace {

// A small terminal that plays the renderer's output back: CUP, SGR, ED 2,
// DECTCEM, DECSCUSR, mode 2026 and UTF-8 text. Anything else is an error,
// so a raw control byte in the text shows up as a failure.
struct Model {
    struct Pen {
        std::string fg, bg;  // "" default, "31" / "94" ANSI, "170;85;0" RGB
        bool bold = false, underline = false, blink = false, reverse = false;
    };
    struct Cell {
        std::string glyph = "?";  // never written
        Pen pen;
    };
    std::array<Cell, 2000> cells;
    Pen pen;
    int row = 0, col = 0;
    bool cursor_visible = true;
    int cursor_style = -1;
    int sync_depth = 0;
    // Collected rather than asserted and not cleared between frames, so one bad sequence fails
    // every later draw() as well.
    std::vector<std::string> errors;

    // No range check here; play() tests row and column before it writes.
    Cell& at(int r, int c) { return cells[static_cast<size_t>(r * 80 + c)]; }

    // Applies the codes from left to right to the current pen. Codes not listed, 39 and 49 for the
    // default colours among them, count as errors, which leaves 0 as the one way back to an empty
    // fg or bg.
    void sgr(const std::vector<int>& p) {
        for (size_t i = 0; i < p.size(); ++i) {
            const int v = p[i];
            if (v == 0) pen = Pen{};
            else if (v == 1) pen.bold = true;
            else if (v == 22) pen.bold = false;
            else if (v == 4) pen.underline = true;
            else if (v == 24) pen.underline = false;
            else if (v == 5) pen.blink = true;
            else if (v == 25) pen.blink = false;
            else if (v == 7) pen.reverse = true;
            else if (v == 27) pen.reverse = false;
            else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) pen.fg = std::to_string(v);
            else if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107)) pen.bg = std::to_string(v);
            else if ((v == 38 || v == 48) && i + 4 < p.size() && p[i + 1] == 2) {
                // 38;2;170;85;0 gives the foreground "170;85;0". With fewer than three components
                // the length test above fails and the 38 lands in the errors.
                std::string rgb = std::to_string(p[i + 2]) + ";" + std::to_string(p[i + 3]) + ";" +
                                  std::to_string(p[i + 4]);
                (v == 38 ? pen.fg : pen.bg) = rgb;
                // Skips the 2 and the three components; the loop's own step moves past the 38 or
                // 48.
                i += 4;
            } else {
                errors.push_back("SGR " + std::to_string(v));
            }
        }
    }

    // Each round consumes one control sequence, one raw control byte or one character. A frame may
    // be split over several calls only between these, since a sequence cut off by the end of the
    // string is an error.
    void play(const std::string& s) {
        size_t i = 0;
        while (i < s.size()) {
            const auto b = static_cast<unsigned char>(s[i]);
            if (b == 0x1B && i + 1 < s.size() && s[i + 1] == '[') {
                size_t j = i + 2;
                std::string prefix;
                if (j < s.size() && s[j] == '?') prefix = s.substr(j++, 1);
                // Starts with one 0, so params[0] exists even without digits and a bare "m" reads
                // as the reset. "4;11" ends as 4 and 11.
                std::vector<int> params{0};
                std::string intermediate;
                while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) {
                    if (s[j] == ';') params.push_back(0);
                    else params.back() = params.back() * 10 + (s[j] - '0');
                    ++j;
                }
                while (j < s.size() && s[j] == ' ') intermediate += s[j++];
                if (j >= s.size()) {
                    errors.push_back("cut sequence");
                    return;
                }
                const char final = s[j];
                const std::string seq = s.substr(i, j + 1 - i);
                if (prefix.empty() && intermediate.empty() && final == 'H') {
                    // Positions count from 1, and a missing or zero value means 1: 4;11 is row 3,
                    // column 10 here.
                    row = (params.size() > 0 && params[0] ? params[0] : 1) - 1;
                    col = (params.size() > 1 && params[1] ? params[1] : 1) - 1;
                } else if (prefix.empty() && intermediate.empty() && final == 'm') {
                    sgr(params);
                } else if (seq == "\x1b[2J") {
                    // Erased cells take the pen of the moment, so a clear under the wrong pen
                    // shows in cells that are not drawn afterwards. The cursor stays where it was.
                    for (Cell& c : cells) c = Cell{" ", pen};
                } else if (seq == "\x1b[?25h" || seq == "\x1b[?25l") {
                    cursor_visible = final == 'h';
                } else if (seq == "\x1b[?2026h") {
                    // A counter instead of a flag, so a begin without its end, or one end too
                    // many, leaves it off zero.
                    ++sync_depth;
                } else if (seq == "\x1b[?2026l") {
                    --sync_depth;
                } else if (intermediate == " " && final == 'q') {
                    cursor_style = params[0];
                } else {
                    errors.push_back("unknown sequence " + seq.substr(1));
                }
                i = j + 1;
                continue;
            }
            // An ESC that is not followed by '[' ends up here too.
            if (b < 0x20 || b == 0x7F) {
                errors.push_back("raw control " + std::to_string(b));
                ++i;
                continue;
            }
            // The lead byte gives the length of the UTF-8 character, so ☺ with its 3 bytes still
            // fills one cell.
            const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            if (row < 0 || row >= 25 || col < 0 || col >= 80) {
                errors.push_back("text off the screen");
            } else {
                at(row, col) = Cell{s.substr(i, n), pen};
            }
            // There is no wrap: after column 79 col is 80, and more text without a new position is
            // reported as off the screen.
            ++col;
            i += n;
        }
    }
};

struct Frame {
    // Character and attribute in turn, as in PC text memory: cell (1, 2) starts at byte (80 + 2) *
    // 2 = 164.
    std::array<uint8_t, 4000> cells{};
    // Row 25 is the first below the screen, so by default the cursor is hidden and adds no bytes
    // to the expected strings.
    int cursor_row = 25;
    int cursor_col = 0;
    uint16_t shape = 0x0607;
    bool mono = false;

    Frame() { fill(' ', 0x07); }
    void fill(uint8_t ch, uint8_t attr) {
        for (size_t i = 0; i < cells.size(); i += 2) {
            cells[i] = ch;
            cells[i + 1] = attr;
        }
    }
    void put(int r, int c, uint8_t ch, uint8_t attr) {
        cells[static_cast<size_t>((r * 80 + c) * 2)] = ch;
        cells[static_cast<size_t>((r * 80 + c) * 2 + 1)] = attr;
    }
    Picture picture() const { return Picture{cells.data(), cursor_row, cursor_col, shape, mono}; }
};

// Each test gets a new fixture, so its first draw() is a full frame and only later ones show
// differences.
class RendererTest : public ::testing::Test {
protected:
    std::string draw(RenderOptions options = {}) {
        std::string out = renderer.render(frame.picture(), options);
        model.play(out);
        // front() is evaluated only when the check fails, so it is never called on an empty list.
        EXPECT_TRUE(model.errors.empty()) << model.errors.front();
        return out;
    }
    Renderer renderer;
    Frame frame;
    Model model;
};

TEST_F(RendererTest, first_frame_draws_every_cell_and_replays_to_the_picture) {
    // 0x1E is foreground 14 on background 1, yellow on blue, hence 93 and 44. 0x4F is white on
    // red, 97 and 41.
    frame.put(0, 0, 'A', 0x1E);
    frame.put(24, 79, 'Z', 0x4F);
    const std::string out = draw();
    EXPECT_EQ(out.rfind("\x1b[0m", 0), 0u) << "a full redraw starts from a known pen";
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 80; ++c) {
            ASSERT_NE(model.at(r, c).glyph, "?") << r << "," << c;
        }
    }
    EXPECT_EQ(model.at(0, 0).glyph, "A");
    EXPECT_EQ(model.at(0, 0).pen.fg, "93");
    EXPECT_EQ(model.at(0, 0).pen.bg, "44");
    EXPECT_EQ(model.at(24, 79).glyph, "Z");
    EXPECT_EQ(model.at(24, 79).pen.fg, "97");
    EXPECT_EQ(model.at(24, 79).pen.bg, "41");
    EXPECT_EQ(model.at(12, 40).pen.fg, "37");
    EXPECT_EQ(model.at(12, 40).pen.bg, "40");
}

TEST_F(RendererTest, only_changed_cells_are_sent) {
    draw();
    // Does not go through the model, which stays in step because there is nothing to play.
    EXPECT_EQ(renderer.render(frame.picture(), {}), "") << "nothing changed, nothing sent";

    frame.put(0, 5, 'X', 0x07);
    // No colour code goes out, as the pen is still at 0x07 from the first frame.
    EXPECT_EQ(draw(), "\x1b[1;6HX");

    // Neighbours go out as one run; after column 80 the position is set again
    // instead of trusting the terminal's wrap.
    frame.put(3, 10, 'a', 0x07);
    frame.put(3, 11, 'b', 0x07);
    frame.put(3, 79, 'c', 0x07);
    frame.put(4, 0, 'd', 0x07);
    EXPECT_EQ(draw(), "\x1b[4;11Hab\x1b[4;80Hc\x1b[5;1Hd");
}

TEST_F(RendererTest, pen_changes_only_what_differs) {
    draw();
    frame.put(2, 0, 'A', 0x1E);  // yellow on blue
    frame.put(2, 1, 'B', 0x1F);  // white on blue: only the foreground changes
    frame.put(2, 2, 'C', 0x9F);  // and now blink
    frame.put(2, 3, 'D', 0x07);  // back to the start-up colours
    // Bit 7 is blink, not a bright background, so 0x9F adds just a 5 to the pen of 0x1F. The last
    // cell ends the blink with 25 instead of resetting the pen.
    EXPECT_EQ(draw(), "\x1b[3;1H\x1b[93;44mA\x1b[97mB\x1b[5mC\x1b[37;40;25mD");
}

TEST_F(RendererTest, sixteen_colours_follow_the_pc_to_ansi_order) {
    struct Case {
        uint8_t pc;
        const char* fg;
        const char* bg;
        const char* rgb;
    };
    // The PC counts blue as 1 and red as 4, ANSI the other way round, so 1 becomes 34 and 4
    // becomes 31. Colour 6 is brown, with green at 85 and not 170. The upper eight have no
    // background code, since an attribute keeps three bits for the background.
    const Case cases[] = {
        {0, "30", "40", "0;0;0"},        {1, "34", "44", "0;0;170"},
        {2, "32", "42", "0;170;0"},      {3, "36", "46", "0;170;170"},
        {4, "31", "41", "170;0;0"},      {5, "35", "45", "170;0;170"},
        {6, "33", "43", "170;85;0"},     {7, "37", "47", "170;170;170"},
        {8, "90", "", "85;85;85"},       {9, "94", "", "85;85;255"},
        {10, "92", "", "85;255;85"},     {11, "96", "", "85;255;255"},
        {12, "91", "", "255;85;85"},     {13, "95", "", "255;85;255"},
        {14, "93", "", "255;255;85"},    {15, "97", "", "255;255;255"},
    };
    for (const Case& c : cases) {
        // The colour number is also the column. For 12, row 1 gets attribute 0xC0: background 4,
        // blinking.
        frame.put(0, c.pc, 'f', c.pc);                             // foreground on black
        frame.put(1, c.pc, 'b', static_cast<uint8_t>(c.pc << 4));  // background, bit 7 = blink
    }
    for (const bool truecolor : {false, true}) {
        SCOPED_TRACE(truecolor ? "truecolor" : "16 colours");
        // A new pair for each mode, so both start with a full frame.
        Renderer r;
        Model m;
        m.play(r.render(frame.picture(), RenderOptions{truecolor, false}));
        ASSERT_TRUE(m.errors.empty()) << m.errors.front();
        for (const Case& c : cases) {
            SCOPED_TRACE(static_cast<int>(c.pc));
            EXPECT_EQ(m.at(0, c.pc).pen.fg, truecolor ? c.rgb : c.fg);
            EXPECT_FALSE(m.at(0, c.pc).pen.bold) << "brightness comes from the colour, not bold";
            const uint8_t bg = c.pc & 7;
            EXPECT_EQ(m.at(1, c.pc).pen.bg, truecolor ? cases[bg].rgb : cases[bg].bg);
            EXPECT_EQ(m.at(1, c.pc).pen.blink, c.pc >= 8);
        }
    }
}

TEST_F(RendererTest, monochrome_attributes_read_as_the_mono_display) {
    struct Case {
        uint8_t attr;
        bool visible, underline, bold, reverse, blink;
    };
    // Invisible wins over the other bits: 0x80 and 0x88 give a plain blank without blink or bold.
    // In the visible cases bit 3 is bold and bit 7 is blink.
    const Case cases[] = {
        {0x07, true, false, false, false, false},  // normal
        {0x01, true, true, false, false, false},   // underline
        {0x09, true, true, true, false, false},    // bright underline
        {0x0F, true, false, true, false, false},   // bright
        {0x70, true, false, false, true, false},   // reverse
        {0xF0, true, false, false, true, true},    // blinking reverse
        {0x87, true, false, false, false, true},   // blinking
        {0x17, true, false, false, false, false},  // any other background: normal
        {0x00, false, false, false, false, false}, // invisible
        {0x08, false, false, false, false, false}, // invisible
        {0x80, false, false, false, false, false}, // invisible
        {0x88, false, false, false, false, false}, // invisible
    };
    frame.mono = true;
    for (size_t i = 0; i < std::size(cases); ++i) frame.put(5, static_cast<int>(i), 'M', cases[i].attr);
    draw();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(static_cast<int>(c.attr));
        const Model::Cell& cell = model.at(5, static_cast<int>(i));
        EXPECT_EQ(cell.glyph, c.visible ? "M" : " ");
        EXPECT_EQ(cell.pen.underline, c.underline);
        EXPECT_EQ(cell.pen.bold, c.bold);
        EXPECT_EQ(cell.pen.reverse, c.reverse);
        EXPECT_EQ(cell.pen.blink, c.blink);
        EXPECT_EQ(cell.pen.fg, "") << "no colours on the mono display";
        EXPECT_EQ(cell.pen.bg, "");
    }
}

TEST_F(RendererTest, every_character_code_is_its_glyph_and_never_a_control) {
    // The 256 codes fill rows 0 to 2 and 16 cells of row 3; 0x82 is 130, so it sits in row 1,
    // column 50.
    for (int code = 0; code < 256; ++code) frame.put(code / 80, code % 80, static_cast<uint8_t>(code), 0x07);
    draw();  // the model rejects raw control bytes
    struct Case {
        uint8_t code;
        const char* glyph;
    };
    const Case cases[] = {
        {0x00, " "}, {0x01, "☺"}, {0x04, "♦"}, {0x0A, "◙"}, {0x1B, "←"}, {0x20, " "},
        {0x41, "A"}, {0x7F, "⌂"}, {0x82, "é"}, {0xB3, "│"}, {0xC4, "─"}, {0xDB, "█"},
        {0xE1, "ß"}, {0xFE, "■"}, {0xFF, "\u00A0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        // First the table by itself, then the same glyph after its way through the renderer, so a
        // failure shows which of the two is off.
        EXPECT_EQ(cp437_glyph(c.code), c.glyph);
        EXPECT_EQ(model.at(c.code / 80, c.code % 80).glyph, c.glyph);
    }
}

TEST_F(RendererTest, hardware_cursor_shows_hides_and_changes_shape_only_when_needed) {
    struct Step {
        const char* what;
        int row, col;
        uint16_t shape;
        const char* bytes;
    };
    // The steps build on each other, so their order matters: each string is just the difference
    // from the state before. Style 3 is an underline and 1 a block; 0x0306 and 0x0106 both count
    // as a block, so the second sends nothing. Style and position go out before the cursor is
    // shown, so it appears finished in its cell. The last step sends style 3 again because the
    // block was the last style sent.
    const Step steps[] = {
        {"hidden on row 25", 25, 0, 0x0607, ""},
        {"shown as an underline", 3, 4, 0x0607, "\x1b[3 q\x1b[4;5H\x1b[?25h"},
        {"unchanged", 3, 4, 0x0607, ""},
        {"moved", 3, 5, 0x0607, "\x1b[4;6H"},
        {"block", 3, 5, 0x0306, "\x1b[1 q"},
        {"another block", 3, 5, 0x0106, ""},
        {"off the screen", 25, 5, 0x0106, "\x1b[?25l"},
        {"switched off by the shape", 0, 0, 0x2000, ""},
        {"back", 0, 0, 0x0607, "\x1b[3 q\x1b[1;1H\x1b[?25h"},
    };
    draw();
    // The first frame has to hide it, as the model starts with a visible cursor.
    EXPECT_FALSE(model.cursor_visible);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        frame.cursor_row = s.row;
        frame.cursor_col = s.col;
        frame.shape = s.shape;
        EXPECT_EQ(draw(), s.bytes);
    }
    EXPECT_TRUE(model.cursor_visible);
    EXPECT_EQ(model.cursor_style, 3);
    EXPECT_EQ(model.row, 0);
    EXPECT_EQ(model.col, 0);
}

TEST_F(RendererTest, cursor_returns_to_its_cell_after_drawing) {
    frame.cursor_row = 10;
    frame.cursor_col = 20;
    draw();
    frame.put(0, 0, 'X', 0x07);
    // Drawing leaves the terminal's cursor behind the X. Being visible, it has to be sent back to
    // its cell although the frame's cursor did not move.
    EXPECT_EQ(draw(), "\x1b[1;1HX\x1b[11;21H");
}

TEST_F(RendererTest, invalidate_redraws_everything_and_resends_the_cursor) {
    frame.cursor_row = 1;
    frame.cursor_col = 1;
    frame.put(7, 7, 'q', 0x2A);
    draw();
    renderer.invalidate();
    Model fresh;  // a terminal that a child program has scribbled over
    // The frame is the same as before, so without invalidate() this would be an empty string.
    fresh.play(renderer.render(frame.picture(), {}));
    ASSERT_TRUE(fresh.errors.empty());
    EXPECT_EQ(fresh.at(7, 7).glyph, "q");
    EXPECT_EQ(fresh.at(7, 7).pen.fg, "92");
    EXPECT_EQ(fresh.at(7, 7).pen.bg, "42");
    EXPECT_EQ(fresh.at(24, 79).glyph, " ");
    // A new model starts at -1, so 3 shows that the style was sent again.
    EXPECT_EQ(fresh.cursor_style, 3);
    EXPECT_TRUE(fresh.cursor_visible);
    EXPECT_EQ(fresh.row, 1);
    EXPECT_EQ(fresh.col, 1);
}

TEST_F(RendererTest, changed_options_redraw_everything) {
    draw();
    // The frame is unchanged, but truecolor writes the same colours with other codes, so the cells
    // already on the screen have to be sent again.
    const std::string out = draw(RenderOptions{true, false});
    EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(model.at(24, 79).pen.fg, "170;170;170");
    // mono comes with the picture, not the options, yet it forces a redraw too. The empty fg below
    // also needs a pen reset, as the model knows no other way to the default colour.
    frame.mono = true;
    draw(RenderOptions{true, false});
    EXPECT_EQ(model.at(24, 79).pen.fg, "");
}

TEST_F(RendererTest, synchronized_output_wraps_each_update_but_not_an_empty_one) {
    const RenderOptions sync{false, true};
    Renderer fresh;
    const std::string first = fresh.render(frame.picture(), sync);
    EXPECT_EQ(first.rfind("\x1b[?2026h", 0), 0u);
    EXPECT_TRUE(first.ends_with("\x1b[?2026l"));
    EXPECT_EQ(fresh.render(frame.picture(), sync), "");

    // Support found out late changes the wrapping only, not the cells.
    draw();
    EXPECT_EQ(renderer.render(frame.picture(), sync), "");
    frame.put(9, 9, '!', 0x07);
    EXPECT_EQ(draw(sync), "\x1b[?2026h\x1b[10;10H!\x1b[?2026l");
    EXPECT_EQ(model.sync_depth, 0) << "every begin has its end";
}

}  // namespace
}  // namespace palven::frontend
