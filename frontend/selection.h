// A selection of the PC's screen in a window: the cells from one to another
// in reading order, shown with their colours swapped and copied as Unicode.
#pragma once

#include <cstdint>
#include <string>

#include "frontend/renderer.h"

namespace palven::frontend {

class Selection {
public:
    bool empty() const { return from_ < 0; }
    void clear() { from_ = to_ = -1; }
    // Starts at the cell under a pixel of the 720x400 frame; false outside it.
    bool start_at(int x, int y);
    // Moves the far end to the cell under a pixel; false when it stays.
    bool extend_to(int x, int y);

    // The selected cells of video memory with their colours swapped.
    void mark(uint8_t* cells) const;
    // The selected characters in UTF-8, a line a row, without the blanks
    // that end each row.
    std::string text(const uint8_t* cells) const;

private:
    int first() const { return from_ < to_ ? from_ : to_; }
    int last() const { return from_ < to_ ? to_ : from_; }

    int from_ = -1;  // cell indices, row * 80 + column; -1 none
    int to_ = -1;
};

}  // namespace palven::frontend
