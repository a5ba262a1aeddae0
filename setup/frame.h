// What the setup screens share: the keys that leave them, the window, the
// setting lines and the cycle lists' markers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/pc_keys.h"

namespace palven {

struct Program;

// Every setup window starts at row 4, column 0; both corners are inclusive.
inline constexpr uint8_t setup_window_top = 4;
inline constexpr int setup_label_column = 2;

// Fills the window up to its bottom row and right column with
// menu_box_attr and returns that attribute, which holds for the visit.
uint8_t fill_setup_window(Program& p, uint8_t bottom_row, uint8_t right_column);

// A setting's label: highlighted, at column 2 of its row.
void put_label(Program& p, int row, const char* label);

// Esc and Alt-F10 leave every setup screen.
constexpr bool leaves_setup(uint16_t key) { return key == key_escape || key == key_alt_f10; }

// Moves a cycle list's marker to its next entry, from the last back to the
// first, and returns it. A marker outside the list goes to the first entry.
constexpr int step_marker(int& marker, int entries) {
    marker = (marker >= 0 && marker < entries - 1) ? marker + 1 : 0;
    return marker;
}

// Steps the marker through its list and returns the entry it now designates.
template <typename Entry, std::size_t entries>
constexpr const Entry& next_entry(int& marker, const std::array<Entry, entries>& list) {
    return list[static_cast<std::size_t>(step_marker(marker, static_cast<int>(entries)))];
}

// A flag shown as one text when it is 1 and the other otherwise flips what
// is shown: 1 becomes 0, anything else becomes 1.
template <typename Flag>
constexpr Flag inverted(Flag flag) {
    return static_cast<Flag>(flag == 1 ? 0 : 1);
}

}  // namespace palven
