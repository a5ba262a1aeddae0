// Code page 437: the PC's character set, as Unicode both ways.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace palven {

// The glyph the PC screen shows for a character code, as a code point:
// 00h-1Fh and 7Fh are their video glyphs (faces, arrows, the house), not
// controls; 00h and 20h are a space, FFh a no-break space.
char32_t cp437_code_point(uint8_t code);

// The same glyph as UTF-8; never a C0 control byte.
std::string_view cp437_glyph(uint8_t code);

// The character code whose glyph is the code point, or none. A space is 20h.
std::optional<uint8_t> cp437_from_code_point(char32_t code_point);

// The character code that shows the code point: its own glyph, else a
// look-alike of another alphabet (Greek beta as the sharp s, Greek mu as the
// micro sign, the ohm sign as omega), else none.
std::optional<uint8_t> cp437_shown_as(char32_t code_point);

// What shows a character on the screen: cp437_shown_as, else an obvious
// look-alike of another shape (a typographic dash or quote as its ASCII
// form, a heavy or rounded line as the light one, a white triangle as the
// black one, a letter with a diacritic the PC lacks as its base letter),
// else none. Never used for what is typed: the host would get another
// character than the user's.
std::optional<uint8_t> cp437_look_alike(char32_t code_point);

}  // namespace palven
