// Code page 437 as the PC screen shows it, in UTF-8.
#pragma once

#include <cstdint>
#include <string_view>

namespace palven::linux_console {

// The glyph of one PC character code as UTF-8. Never a C0 control byte:
// 00h and 20h are a space, FFh a no-break space.
std::string_view cp437_glyph(uint8_t code);

}  // namespace palven::linux_console
