#include "frontend/builtin_glyphs.h"

#include <cstring>

namespace palven::frontend {
namespace {

// A picture of 8x16 pixels, '#' a lit pixel, row after row; rows left out
// at the end are blank.
struct Picture {
    uint8_t code;
    const char* rows[glyph_height];
};

constexpr Picture pictures[] = {
    {0x01, {"........", "........", ".######.", "#......#", "#.#..#.#", "#......#", "#......#", "#.####.#",
            "#..##..#", "#......#", "#......#", ".######."}},  // white face
    {0x02, {"........", "........", ".######.", "########", "##.##.##", "########", "########", "##....##",
            "###..###", "########", "########", ".######."}},  // black face
    {0x03, {"........", "........", "........", "........", ".##.##..", "#######.", "#######.", "#######.",
            "#######.", ".#####..", "..###...", "...#...."}},  // heart
    {0x04, {"........", "........", "........", "........", "...#....", "..###...", ".#####..", "#######.",
            ".#####..", "..###...", "...#...."}},  // diamond
    {0x05, {"........", "........", "........", "...##...", "..####..", "..####..", "###..###", "########",
            "###..###", "...##...", "...##...", "..####.."}},  // club
    {0x06, {"........", "........", "........", "...##...", "..####..", ".######.", "########", "########",
            ".######.", "...##...", "...##...", "..####.."}},  // spade
    {0x07, {"........", "........", "........", "........", "........", "........", "...##...", "..####..",
            "..####..", "...##..."}},  // bullet
    {0x09, {"........", "........", "........", "........", "........", "..####..", ".##..##.", ".#....#.",
            ".#....#.", ".##..##.", "..####.."}},  // circle
    {0x0B, {"........", "........", "....####", "......##", ".....#.#", "....#..#", "..####..", ".##..##.",
            ".##..##.", ".##..##.", ".##..##.", "..####.."}},  // male sign
    {0x0C, {"........", "........", "..####..", ".##..##.", ".##..##.", ".##..##.", "..####..", "...##...",
            ".######.", "...##...", "...##..."}},  // female sign
    {0x0D, {"........", "........", "....##..", "....###.", "....####", "....##.#", "....##..", "....##..",
            "....##..", "..####..", ".#####..", "..###..."}},  // eighth note
    {0x0E, {"........", "........", "..######", "..##..##", "..######", "..##..##", "..##..##", "..##..##",
            "..##.###", ".###.###", "####.##.", ".##....."}},  // beamed notes
    {0x0F, {"........", "........", "........", "...##...", "##.##.##", "..####..", "###..###", "..####..",
            "##.##.##", "...##...", "...##..."}},  // sun
    {0x10, {"........", "#.......", "##......", "###.....", "####....", "#####...", "#######.", "#####...",
            "####....", "###.....", "##......", "#......."}},  // pointer right
    {0x11, {"........", ".......#", "......##", ".....###", "....####", "...#####", ".#######", "...#####",
            "....####", ".....###", "......##", ".......#"}},  // pointer left
    {0x12, {"........", "........", "...##...", "..####..", ".######.", "...##...", "...##...", "...##...",
            ".######.", "..####..", "...##..."}},  // arrow up and down
    {0x13, {"........", "........", ".##..##.", ".##..##.", ".##..##.", ".##..##.", ".##..##.", ".##..##.",
            ".##..##.", "........", ".##..##.", ".##..##."}},  // double exclamation mark
    {0x16, {"........", "........", "........", "........", "........", "........", "........", "........",
            "........", "........", "#######.", "#######.", "#######.", "#######."}},  // black rectangle
    {0x17, {"........", "........", "...##...", "..####..", ".######.", "...##...", "...##...", "...##...",
            ".######.", "..####..", "...##...", ".######."}},  // arrow up and down with base
    {0x1C, {"........", "........", "........", "........", "........", "........", "........", "##......",
            "##......", "##......", "#######."}},  // right angle
    {0x1D, {"........", "........", "........", "........", "........", "..#..#..", ".##..##.", "########",
            ".##..##.", "..#..#.."}},  // arrow left and right
    {0x7F, {"........", "........", "........", "........", "...#....", "..###...", ".##.##..", "##...##.",
            "##...##.", "##...##.", "#######."}},  // house
};

// Box drawing B3h-DAh: the line (0 none, 1 single, 2 double) each arm from
// the cell's centre takes: up, down, left, right.
constexpr uint8_t box_arms[0xDA - 0xB3 + 1][4] = {
    {1, 1, 0, 0},  // B3 │
    {1, 1, 1, 0},  // B4 ┤
    {1, 1, 2, 0},  // B5 ╡
    {2, 2, 1, 0},  // B6 ╢
    {0, 2, 1, 0},  // B7 ╖
    {0, 1, 2, 0},  // B8 ╕
    {2, 2, 2, 0},  // B9 ╣
    {2, 2, 0, 0},  // BA ║
    {0, 2, 2, 0},  // BB ╗
    {2, 0, 2, 0},  // BC ╝
    {2, 0, 1, 0},  // BD ╜
    {1, 0, 2, 0},  // BE ╛
    {0, 1, 1, 0},  // BF ┐
    {1, 0, 0, 1},  // C0 └
    {1, 0, 1, 1},  // C1 ┴
    {0, 1, 1, 1},  // C2 ┬
    {1, 1, 0, 1},  // C3 ├
    {0, 0, 1, 1},  // C4 ─
    {1, 1, 1, 1},  // C5 ┼
    {1, 1, 0, 2},  // C6 ╞
    {2, 2, 0, 1},  // C7 ╟
    {2, 0, 0, 2},  // C8 ╚
    {0, 2, 0, 2},  // C9 ╔
    {2, 0, 2, 2},  // CA ╩
    {0, 2, 2, 2},  // CB ╦
    {2, 2, 0, 2},  // CC ╠
    {0, 0, 2, 2},  // CD ═
    {2, 2, 2, 2},  // CE ╬
    {1, 0, 2, 2},  // CF ╧
    {2, 0, 1, 1},  // D0 ╨
    {0, 1, 2, 2},  // D1 ╤
    {0, 2, 1, 1},  // D2 ╥
    {2, 0, 0, 1},  // D3 ╙
    {1, 0, 0, 2},  // D4 ╘
    {0, 1, 0, 2},  // D5 ╒
    {0, 2, 0, 1},  // D6 ╓
    {2, 2, 1, 1},  // D7 ╫
    {1, 1, 2, 2},  // D8 ╪
    {1, 0, 1, 0},  // D9 ┘
    {0, 1, 0, 1},  // DA ┌
};

// The lines' places in the cell: a single vertical line in columns 3-4, a
// double one in 1-2 and 5-6; a single horizontal line on row 7, a double one
// on rows 5 and 9.
constexpr uint8_t vertical_single = 0x18, vertical_double = 0x66;
constexpr int horizontal_single = 7, horizontal_double_top = 5, horizontal_double_bottom = 9;

// Pixels of columns from..to (0 leftmost).
constexpr uint8_t span(int from, int to) {
    uint8_t bits = 0;
    for (int c = from; c <= to; ++c) bits |= static_cast<uint8_t>(0x80 >> c);
    return bits;
}

GlyphRows box_glyph(const uint8_t (&arms)[4]) {
    GlyphRows rows{};
    const uint8_t up = arms[0], down = arms[1], left = arms[2], right = arms[3];
    // A vertical arm runs from its edge to the row of a single horizontal
    // line; a horizontal arm from its edge into the near line of the
    // vertical one (to the centre where there is none).
    for (int r = 0; r < glyph_height; ++r) {
        const uint8_t kind = r < horizontal_single ? up : r > horizontal_single ? down : (up > down ? up : down);
        if (kind) rows[static_cast<size_t>(r)] |= kind == 2 ? vertical_double : vertical_single;
    }
    auto horizontal = [&](uint8_t kind, uint8_t bits) {
        if (kind == 1) rows[horizontal_single] |= bits;
        if (kind == 2) {
            rows[horizontal_double_top] |= bits;
            rows[horizontal_double_bottom] |= bits;
        }
    };
    const bool double_vertical = up == 2 || down == 2;
    const int centre_left = !(up || down) ? 7 : double_vertical ? 2 : 4;
    const int centre_right = !(up || down) ? 0 : double_vertical ? 5 : 3;
    horizontal(left, span(0, centre_left));
    horizontal(right, span(centre_right, 7));
    return rows;
}

GlyphRows fill(uint8_t even, uint8_t odd) {
    GlyphRows rows{};
    for (size_t r = 0; r < rows.size(); ++r) rows[r] = (r % 2 == 0) ? even : odd;
    return rows;
}

GlyphRows halves(int from_row, int to_row, uint8_t bits) {
    GlyphRows rows{};
    for (int r = from_row; r <= to_row; ++r) rows[static_cast<size_t>(r)] = bits;
    return rows;
}

}  // namespace

bool builtin_glyph(uint8_t code, GlyphRows& rows) {
    switch (code) {
    case 0x00:
    case 0x20:
    case 0xFF: rows = {}; return true;
    case 0xB0: rows = fill(0x22, 0x88); return true;  // light shade
    case 0xB1: rows = fill(0x55, 0xAA); return true;  // medium shade
    case 0xB2: rows = fill(0xDD, 0x77); return true;  // dark shade
    case 0xDB: rows = halves(0, 15, 0xFF); return true;  // full block
    case 0xDC: rows = halves(8, 15, 0xFF); return true;  // lower half
    case 0xDD: rows = halves(0, 15, 0xF0); return true;  // left half
    case 0xDE: rows = halves(0, 15, 0x0F); return true;  // right half
    case 0xDF: rows = halves(0, 7, 0xFF); return true;   // upper half
    default: break;
    }
    if (code >= 0xB3 && code <= 0xDA) {
        rows = box_glyph(box_arms[code - 0xB3]);
        return true;
    }
    // Inverse pictures: the bullet and the circle, white on black.
    if (code == 0x08 || code == 0x0A) {
        if (!builtin_glyph(code == 0x08 ? 0x07 : 0x09, rows)) return false;
        for (uint8_t& row : rows) row = static_cast<uint8_t>(~row);
        return true;
    }
    for (const Picture& p : pictures) {
        if (p.code != code) continue;
        rows = {};
        for (size_t r = 0; r < rows.size() && p.rows[r]; ++r)
            for (int c = 0; c < glyph_width && p.rows[r][c]; ++c)
                if (p.rows[r][c] == '#') rows[r] |= static_cast<uint8_t>(0x80 >> c);
        return true;
    }
    return false;
}

GlyphRows missing_glyph() {
    GlyphRows rows{};
    rows[2] = rows[13] = 0x7E;
    for (int r = 3; r < 13; ++r) rows[static_cast<size_t>(r)] = 0x42;
    return rows;
}

}  // namespace palven::frontend
