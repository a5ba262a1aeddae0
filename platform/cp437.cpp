#include "platform/cp437.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

namespace palven {
namespace {

// One row per high nibble; 00h-1Fh and 7Fh are the PC video glyphs, not controls.
constexpr std::array<char32_t, 256> code_points = {
    // 0x: faces, card suits, bullets, gender signs, notes
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    // 1x: triangles, arrows, pilcrow, section sign
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    // 2x: ASCII
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    // 3x: ASCII
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    // 4x: ASCII
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    // 5x: ASCII
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    // 6x: ASCII
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    // 7x: ASCII, and 7Fh the house
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    // 8x: accented letters
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    // 9x: accented letters, currency signs
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    // Ax: accented letters, ordinals, fractions, guillemets
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // Bx: shades, box drawing
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    // Cx: box drawing
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    // Dx: box drawing, blocks
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // Ex: Greek letters, infinity, intersection
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    // Fx: mathematical signs, degree, square, no-break space
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

struct Utf8Glyph {
    char bytes[4] = {};
    uint8_t length = 0;
};

constexpr Utf8Glyph encode(char32_t c) {
    Utf8Glyph g;
    if (c < 0x80) {
        g.bytes[0] = static_cast<char>(c);
        g.length = 1;
    } else if (c < 0x800) {
        g.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
        g.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
        g.length = 2;
    } else {
        g.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
        g.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        g.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
        g.length = 3;
    }
    return g;
}

constexpr std::array<Utf8Glyph, 256> make_glyphs() {
    std::array<Utf8Glyph, 256> glyphs{};
    for (size_t i = 0; i < glyphs.size(); ++i) glyphs[i] = encode(code_points[i]);
    return glyphs;
}

constexpr std::array<Utf8Glyph, 256> glyphs = make_glyphs();

static_assert(glyphs[0x00].length == 1 && glyphs[0x00].bytes[0] == ' ');
static_assert(glyphs[0xB3].length == 3);

// The table read the other way: every glyph once, ordered by code point.
// 00h shows a space too; the space is 20h.
struct Reverse {
    char32_t code_point;
    uint8_t code;
};

constexpr std::array<Reverse, 255> make_reverse() {
    std::array<Reverse, 255> reverse{};
    size_t n = 0;
    for (size_t code = 1; code < code_points.size(); ++code)
        reverse[n++] = {code_points[code], static_cast<uint8_t>(code)};
    std::sort(reverse.begin(), reverse.end(),
              [](const Reverse& a, const Reverse& b) { return a.code_point < b.code_point; });
    return reverse;
}

constexpr std::array<Reverse, 255> reverse = make_reverse();

constexpr bool each_glyph_once() {
    for (size_t i = 1; i < reverse.size(); ++i)
        if (reverse[i - 1].code_point == reverse[i].code_point) return false;
    return true;
}
static_assert(each_glyph_once());

// Characters of other alphabets that CP437 shows with the glyph of one of its
// own, as Greek and other keyboard layouts type them.
constexpr Reverse look_alikes[] = {
    {0x03B2, 0xE1},  // Greek beta, shown as sharp s
    {0x03BC, 0xE6},  // Greek mu, shown as the micro sign
    {0x2126, 0xEA},  // ohm sign, shown as Greek capital omega
};

// Characters the PC has no glyph for that one of its glyphs shows well
// enough, ordered by code point: typographic spaces, dashes and quotes as
// their ASCII forms, heavy, dashed and rounded lines as the light ones, and
// triangles and bullets of other shapes as the PC's own.
struct LookAlikeRange {
    char32_t first;
    char32_t last;
    uint8_t code;
};
constexpr LookAlikeRange shape_look_alikes[] = {
    {0x00A6, 0x00A6, '|'},   // broken bar
    {0x00AD, 0x00AD, '-'},   // soft hyphen
    {0x00B4, 0x00B4, '\''},  // acute accent
    {0x02BC, 0x02BC, '\''},  // modifier letter apostrophe
    {0x02C6, 0x02C6, '^'},   // modifier letter circumflex
    {0x02DC, 0x02DC, '~'},   // small tilde
    {0x2000, 0x200A, ' '},   // en quad to hair space
    {0x2010, 0x2015, '-'},   // hyphen, non-breaking hyphen, figure dash, en dash, em dash, horizontal bar
    {0x2018, 0x2019, '\''},  // single quotation marks
    {0x201A, 0x201A, ','},   // low single quotation mark
    {0x201B, 0x201B, '\''},  // reversed single quotation mark
    {0x201C, 0x201F, '"'},   // double quotation marks
    {0x2024, 0x2024, '.'},   // one dot leader
    {0x2027, 0x2027, 0xFA},  // hyphenation point as the middle dot
    {0x202F, 0x202F, ' '},   // narrow no-break space
    {0x2032, 0x2032, '\''},  // prime
    {0x2033, 0x2033, '"'},   // double prime
    {0x2039, 0x2039, '<'},   // single left angle quotation mark
    {0x203A, 0x203A, '>'},   // single right angle quotation mark
    {0x2044, 0x2044, '/'},   // fraction slash
    {0x205F, 0x205F, ' '},   // medium mathematical space
    {0x2212, 0x2212, '-'},   // minus sign
    {0x2215, 0x2215, '/'},   // division slash
    {0x2216, 0x2216, '\\'},  // set minus
    {0x2217, 0x2217, '*'},   // asterisk operator
    {0x2223, 0x2223, '|'},   // divides
    {0x2236, 0x2236, ':'},   // ratio
    {0x223C, 0x223C, '~'},   // tilde operator
    {0x22C5, 0x22C5, 0xFA},  // dot operator as the middle dot
    {0x2501, 0x2501, 0xC4},  // heavy horizontal
    {0x2503, 0x2503, 0xB3},  // heavy vertical
    {0x2504, 0x2505, 0xC4},  // triple dash horizontal
    {0x2506, 0x2507, 0xB3},  // triple dash vertical
    {0x2508, 0x2509, 0xC4},  // quadruple dash horizontal
    {0x250A, 0x250B, 0xB3},  // quadruple dash vertical
    {0x250D, 0x250F, 0xDA},  // heavy down and right
    {0x2511, 0x2513, 0xBF},  // heavy down and left
    {0x2515, 0x2517, 0xC0},  // heavy up and right
    {0x2519, 0x251B, 0xD9},  // heavy up and left
    {0x251D, 0x2523, 0xC3},  // heavy vertical and right
    {0x2525, 0x252B, 0xB4},  // heavy vertical and left
    {0x252D, 0x2533, 0xC2},  // heavy down and horizontal
    {0x2535, 0x253B, 0xC1},  // heavy up and horizontal
    {0x253D, 0x254B, 0xC5},  // heavy vertical and horizontal
    {0x254C, 0x254D, 0xC4},  // double dash horizontal
    {0x254E, 0x254F, 0xB3},  // double dash vertical
    {0x256D, 0x256D, 0xDA},  // arc down and right
    {0x256E, 0x256E, 0xBF},  // arc down and left
    {0x256F, 0x256F, 0xD9},  // arc up and left
    {0x2570, 0x2570, 0xC0},  // arc up and right
    {0x2571, 0x2571, '/'},   // diagonal upper right to lower left
    {0x2572, 0x2572, '\\'},  // diagonal upper left to lower right
    {0x2573, 0x2573, 'X'},   // diagonal cross
    {0x2574, 0x2574, 0xC4},  // light left
    {0x2575, 0x2575, 0xB3},  // light up
    {0x2576, 0x2576, 0xC4},  // light right
    {0x2577, 0x2577, 0xB3},  // light down
    {0x2578, 0x2578, 0xC4},  // heavy left
    {0x2579, 0x2579, 0xB3},  // heavy up
    {0x257A, 0x257A, 0xC4},  // heavy right
    {0x257B, 0x257B, 0xB3},  // heavy down
    {0x257C, 0x257C, 0xC4},  // light left and heavy right
    {0x257D, 0x257D, 0xB3},  // light up and heavy down
    {0x257E, 0x257E, 0xC4},  // heavy left and light right
    {0x257F, 0x257F, 0xB3},  // heavy up and light down
    {0x25AA, 0x25AA, 0xFE},  // black small square
    {0x25B3, 0x25B5, 0x1E},  // white and small up-pointing triangles
    {0x25B6, 0x25B9, 0x10},  // right-pointing triangles
    {0x25BB, 0x25BB, 0x10},  // white right-pointing pointer
    {0x25BD, 0x25BF, 0x1F},  // white and small down-pointing triangles
    {0x25C0, 0x25C3, 0x11},  // left-pointing triangles
    {0x25C5, 0x25C5, 0x11},  // white left-pointing pointer
    {0x25C6, 0x25C7, 0x04},  // diamonds
    {0x25CF, 0x25CF, 0x07},  // black circle as the bullet
    {0x25E6, 0x25E6, 0x09},  // white bullet as the white circle
    {0x25EF, 0x25EF, 0x09},  // large circle
    {0x2713, 0x2714, 0xFB},  // check marks as the square root
    {0x2717, 0x2718, 'x'},   // ballot x
    {0x27E8, 0x27E8, '<'},   // mathematical left angle bracket
    {0x27E9, 0x27E9, '>'},   // mathematical right angle bracket
    {0xFFFD, 0xFFFD, '?'},   // replacement character
};

constexpr bool in_order(const LookAlikeRange* begin, const LookAlikeRange* end) {
    for (const LookAlikeRange* r = begin; r != end; ++r)
        if (r->first > r->last || (r != begin && (r - 1)->last >= r->first)) return false;
    return true;
}
static_assert(in_order(std::begin(shape_look_alikes), std::end(shape_look_alikes)));

// Latin letters with diacritics, from C0h and from 100h, as their base
// letters ("?": none). The letters the PC has are found before these are
// looked at.
constexpr std::string_view latin1_letters = "AAAAAA?CEEEEIIIIDNOOOOOxOUUUUY??aaaaaa?ceeeeiiiidnooooo?ouuuuy?y";
constexpr std::string_view latin_extended_a_letters =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi??JjKk?LlLlLlLlLlNnNnNn???OoOoOo??RrRrRrSsSsSsSsTtTtTtUuUuUuUuUu"
    "UuWwYyYZzZzZz?";
static_assert(latin1_letters.size() == 0x40 && latin_extended_a_letters.size() == 0x80);

std::optional<uint8_t> base_letter(std::string_view letters, size_t index) {
    if (letters[index] == '?') return std::nullopt;
    return static_cast<uint8_t>(letters[index]);
}

}  // namespace

std::string_view cp437_glyph(uint8_t code) {
    const Utf8Glyph& g = glyphs[code];
    return {g.bytes, g.length};
}

char32_t cp437_code_point(uint8_t code) { return code_points[code]; }

std::optional<uint8_t> cp437_from_code_point(char32_t code_point) {
    if (code_point >= 0x20 && code_point < 0x7F) return static_cast<uint8_t>(code_point);
    const auto* it = std::lower_bound(reverse.begin(), reverse.end(), code_point,
                                      [](const Reverse& r, char32_t cp) { return r.code_point < cp; });
    if (it == reverse.end() || it->code_point != code_point) return std::nullopt;
    return it->code;
}

std::optional<uint8_t> cp437_shown_as(char32_t code_point) {
    if (const std::optional<uint8_t> code = cp437_from_code_point(code_point)) return code;
    for (const Reverse& r : look_alikes)
        if (r.code_point == code_point) return r.code;
    return std::nullopt;
}

std::optional<uint8_t> cp437_look_alike(char32_t code_point) {
    if (const std::optional<uint8_t> code = cp437_shown_as(code_point)) return code;
    if (code_point >= 0xC0 && code_point < 0x100) return base_letter(latin1_letters, code_point - 0xC0);
    if (code_point >= 0x100 && code_point < 0x180) return base_letter(latin_extended_a_letters, code_point - 0x100);
    const auto* r = std::upper_bound(std::begin(shape_look_alikes), std::end(shape_look_alikes), code_point,
                                     [](char32_t c, const LookAlikeRange& e) { return c < e.first; });
    if (r == std::begin(shape_look_alikes) || code_point > std::prev(r)->last) return std::nullopt;
    return std::prev(r)->code;
}

}  // namespace palven
