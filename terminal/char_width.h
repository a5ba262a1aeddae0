// How many screen cells a character received as UTF-8 takes, as the host's
// own terminal library counts them.
#pragma once

#include <cstdint>

namespace palven {

// 0 for combining marks and other characters of no width (they add to the
// character before them), 2 for East Asian wide and full-width characters,
// 1 for every other character. C0 and C1 controls are not asked about.
int character_width(char32_t code_point);

}  // namespace palven
