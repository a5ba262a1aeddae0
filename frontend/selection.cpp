/*
 * Keeps a text selection as two cell indices, the fixed end and the moving one, which may lie in
 * either order. start_at must succeed before extend_to has any effect; mark and text then walk the
 * cells from the lower index to the higher, both included.
 */
#include "frontend/selection.h"

#include <algorithm>

#include "frontend/vga_pixels.h"
#include "platform/cp437.h"

namespace palven::frontend {
namespace {

// The bounds are checked first because division truncates towards zero: x = -5 would otherwise
// land in column 0.
int cell_at(int x, int y) {
    if (x < 0 || y < 0 || x >= frame_width || y >= frame_height) return -1;
    return (y / cell_height) * screen_cols + x / cell_width;
}

}  // namespace

bool Selection::start_at(int x, int y) {
    const int cell = cell_at(x, y);
    if (cell < 0) return false;
    from_ = to_ = cell;
    return true;
}

bool Selection::extend_to(int x, int y) {
    const int cell = cell_at(x, y);
    if (empty() || cell < 0 || cell == to_) return false;
    to_ = cell;
    return true;
}

// Attribute 07h becomes 70h; the brightness and blink bits stay, and marking the same cells twice
// restores them.
void Selection::mark(uint8_t* cells) const {
    if (empty()) return;
    for (int i = first(); i <= last(); ++i) cells[static_cast<size_t>(i) * 2 + 1] ^= 0x77;
}

std::string Selection::text(const uint8_t* cells) const {
    std::string out;
    if (empty()) return out;
    const int from = first(), to = last();
    for (int row = from / screen_cols; row <= to / screen_cols; ++row) {
        std::string line;
        const int begin = std::max(from, row * screen_cols), end = std::min(to, row * screen_cols + screen_cols - 1);
        for (int i = begin; i <= end; ++i) line += cp437_glyph(cells[static_cast<size_t>(i) * 2]);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (row != from / screen_cols) out += '\n';
        out += line;
    }
    return out;
}

}  // namespace palven::frontend
