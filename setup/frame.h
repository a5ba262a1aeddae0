// What the setup screens share: the keys that leave them, the window, the
// setting lines and the cycle lists' markers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "keyboard/keys.h"
#include "platform/pc_keys.h"

namespace palven {

struct Setup;

// Every setup window starts at row 4, column 0; both corners are inclusive.
inline constexpr uint8_t setup_window_top = 4;
inline constexpr int setup_label_column = 2;

// Fills the window up to its bottom row and right column with
// menu_box_attr and returns that attribute, which holds for the visit.
uint8_t fill_setup_window(Setup& p, uint8_t bottom_row, uint8_t right_column);

// A setting's label: highlighted, at column 2 of its row.
void put_label(Setup& p, int row, const char* label);

// A setting's value as text, with a blank either side.
void put_value(Setup& p, int row, int column, const char* text);

// Esc and Alt-F10 leave every setup screen.
constexpr bool leaves_setup(uint16_t key) { return key == key_escape || key == key_alt_f10; }

// One line of a setup screen: the key that changes its setting, its row, its
// label, and its value, drawn by show from value_column on. Visit is what the
// screen keeps for one visit (working copies, what was changed).
template <typename Visit>
struct SetupLine {
    uint16_t key;
    int row;
    const char* label;
    int value_column;
    void (*show)(Setup& p, const Visit& visit, int row, int column);
    void (*change)(Setup& p, Visit& visit);
};

template <typename Visit>
void draw_setup_line(Setup& p, const Visit& visit, const SetupLine<Visit>& line) {
    put_label(p, line.row, line.label);
    line.show(p, visit, line.row, line.value_column);
}

// The next key, read as every screen of the function menu reads it.
uint16_t read_setup_key(Setup& p);

// What a screen does while it waits for a key: nothing.
struct JustWait {
    void operator()() const {}
};

// Draws every line, then until a key leaves the screen changes and redraws
// the line of each key pressed; other keys do nothing. Before each key,
// wait_for_key returns once one waits (it may draw meanwhile). True when a
// line's key was pressed.
template <typename Visit, std::size_t count, typename Wait = JustWait>
bool run_setup_lines(Setup& p, Visit& visit, const SetupLine<Visit> (&lines)[count], Wait wait_for_key = {}) {
    bool changed = false;
    for (const SetupLine<Visit>& line : lines) draw_setup_line(p, visit, line);
    for (;;) {
        wait_for_key();
        const uint16_t key = read_setup_key(p);
        if (leaves_setup(key)) return changed;
        for (const SetupLine<Visit>& line : lines) {
            if (line.key != key) continue;
            line.change(p, visit);
            draw_setup_line(p, visit, line);
            changed = true;
        }
    }
}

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
