// The PC character set read both ways: code to glyph and glyph to code, with
// the look-alikes of other alphabets.

#include <gtest/gtest.h>

#include <optional>

#include "platform/cp437.h"

namespace palven {
namespace {

// Takes each code from 1 to 255 to its glyph and back through both reverse lookups, then checks
// chosen code points in a table. The exact lookup accepts a character of the set itself, while the
// other also accepts a look-alike.
TEST(Cp437, every_glyph_reads_back_as_its_own_code) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int code = 1; code < 256; ++code) {
        SCOPED_TRACE(code);
        const auto c = static_cast<uint8_t>(code);
        EXPECT_EQ(cp437_from_code_point(cp437_code_point(c)), std::optional<uint8_t>(c));
        EXPECT_EQ(cp437_shown_as(cp437_code_point(c)), std::optional<uint8_t>(c));
    }
    // 00h shows a space too; a space is 20h.
    EXPECT_EQ(cp437_code_point(0x00), U' ');
    EXPECT_EQ(cp437_from_code_point(U' '), std::optional<uint8_t>(0x20));
}

TEST(Cp437, code_points_both_ways) {
    struct Case {
        const char* what;
        char32_t code_point;
        // Empty when the set lacks this very character, even if it has a look-alike.
        std::optional<uint8_t> exact;
        // Equals the exact code wherever there is one. Greek beta has none and still gives E1h.
        std::optional<uint8_t> shown_as;
    };
    // The last row is one above 10FFFFh, the highest code point, so no character literal can
    // express it.
    const Case cases[] = {
        {"ASCII", U'A', 0x41, 0x41},
        {"tilde", U'~', 0x7E, 0x7E},
        {"smiley, a video glyph below 20h", U'\u263A', 0x01, 0x01},
        {"house", U'\u2302', 0x7F, 0x7F},
        {"e acute", U'\u00E9', 0x82, 0x82},
        {"box corner", U'\u250C', 0xDA, 0xDA},
        {"sharp s", U'\u00DF', 0xE1, 0xE1},
        {"Greek beta, shown as sharp s", U'\u03B2', std::nullopt, 0xE1},
        {"micro sign", U'\u00B5', 0xE6, 0xE6},
        {"Greek mu, shown as the micro sign", U'\u03BC', std::nullopt, 0xE6},
        {"Greek capital omega", U'\u03A9', 0xEA, 0xEA},
        {"ohm sign, shown as omega", U'\u2126', std::nullopt, 0xEA},
        {"no-break space", U'\u00A0', 0xFF, 0xFF},
        {"a C0 control has no glyph", U'\x1B', std::nullopt, std::nullopt},
        {"DEL has no glyph", U'\x7F', std::nullopt, std::nullopt},
        {"euro", U'\u20AC', std::nullopt, std::nullopt},
        {"emoji", U'\U0001F600', std::nullopt, std::nullopt},
        {"past Unicode", 0x110000, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cp437_from_code_point(c.code_point), c.exact);
        EXPECT_EQ(cp437_shown_as(c.code_point), c.shown_as);
    }
}

}  // namespace
}  // namespace palven
