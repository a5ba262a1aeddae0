// Editing one fixed-width, blank-filled text field in place on the screen.
#pragma once

#include <cstdint>

namespace palven {

struct Transfer;

inline constexpr uint16_t cursor_shape_insert = 0x0306;  // scan lines 3 to 6
inline constexpr uint16_t cursor_shape_replace = 0x0607; // scan lines 6 to 7

// The field is on the screen at row and column already; its length (up to
// its terminating zero) never changes. Edits reach it on Enter, or when the
// cursor runs past its last character. Returns the key that ended editing.
uint16_t edit_field(Transfer& p, int row, int column, char* field);

}  // namespace palven
