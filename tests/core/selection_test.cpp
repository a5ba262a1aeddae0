/*
 * Drives a Selection with pixel positions over an in-memory text screen and checks the text it
 * returns and the cells it marks. Each position is the middle of a cell, so the tests also cover
 * the step from pixels to cells. A selection begins with start_at, and extend_to then moves its
 * end; text and mark work on a cell buffer passed in by the caller.
 */
#include "frontend/selection.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "frontend/vga_pixels.h"

namespace palven::frontend {
namespace {

// Video memory of blanks in light grey on black, with text written at a row.
struct Screen {
    std::array<uint8_t, screen_bytes> cells{};
    Screen() {
        for (size_t i = 0; i < cells.size(); i += 2) {
            cells[i] = ' ';
            cells[i + 1] = 0x07;
        }
    }
    // Cells lie row after row, two bytes each, so the doubled index hits the character and leaves
    // the attribute alone. A zero byte ends the text.
    void put(int row, int col, const char* bytes) {
        for (size_t i = 0; bytes[i]; ++i)
            cells[(static_cast<size_t>(row) * screen_cols + col + i) * 2] = static_cast<uint8_t>(bytes[i]);
    }
};

// The pixel in the middle of a cell.
int x_of(int col) { return col * cell_width + cell_width / 2; }
int y_of(int row) { return row * cell_height + cell_height / 2; }

TEST(Selection, CopiesTheCellsInReadingOrderAsUnicodeWithoutTrailingBlanks) {
    Screen s;
    // The space after \xBB ends the hex escape, which would otherwise swallow "ab". The letters
    // land in columns 74 and 75.
    s.put(3, 70, "\xC9\xCD\xBB ab");  // a box's top, then text
    s.put(4, 0, "cd  ");
    s.put(5, 0, "ef");
    struct Case {
        const char* name;
        int from_row, from_col, to_row, to_col;
        const char* text;
    };
    for (const Case& c : {
             // Both ends are included: column 76 is blank and gets trimmed, while 5,1 still yields
             // the "f".
             Case{"one row", 3, 70, 3, 76, "\u2554\u2550\u2557 ab"},
             Case{"over the end of rows", 3, 74, 5, 1, "ab\ncd\nef"},
             Case{"dragged backwards", 5, 1, 3, 74, "ab\ncd\nef"},
             Case{"blanks only", 6, 10, 6, 20, ""},
             Case{"one cell", 5, 1, 5, 1, "f"},
         }) {
        SCOPED_TRACE(c.name);
        Selection sel;
        ASSERT_TRUE(sel.start_at(x_of(c.from_col), y_of(c.from_row)));
        sel.extend_to(x_of(c.to_col), y_of(c.to_row));
        EXPECT_EQ(sel.text(s.cells.data()), c.text);
    }
}

TEST(Selection, MarksItsCellsOnlyAndStaysInsideTheFrame) {
    Screen s;
    Selection sel;
    EXPECT_FALSE(sel.start_at(-1, 5));
    EXPECT_FALSE(sel.start_at(frame_width, 5));
    EXPECT_FALSE(sel.start_at(5, frame_height));
    EXPECT_TRUE(sel.empty());
    EXPECT_FALSE(sel.extend_to(5, 5));  // nothing to extend
    ASSERT_TRUE(sel.start_at(x_of(79), y_of(0)));
    EXPECT_TRUE(sel.extend_to(x_of(1), y_of(1)));
    EXPECT_FALSE(sel.extend_to(x_of(1), y_of(1)));        // the same cell
    EXPECT_FALSE(sel.extend_to(frame_width + 3, y_of(1)));  // outside: the end stays
    std::array<uint8_t, screen_bytes> marked = s.cells;
    sel.mark(marked.data());
    for (int i = 0; i < screen_cols * screen_rows; ++i) {
        // Row 0, column 79 is cell 79; row 1, column 1 is 80 + 1 = 81. Marking swaps the
        // attribute's two halves, 0x07 to 0x70.
        const bool in = i >= 79 && i <= 81;
        EXPECT_EQ(marked[static_cast<size_t>(i) * 2 + 1], in ? 0x70 : 0x07) << i;
        EXPECT_EQ(marked[static_cast<size_t>(i) * 2], ' ');
    }
    sel.clear();
    marked = s.cells;
    sel.mark(marked.data());
    EXPECT_EQ(std::memcmp(marked.data(), s.cells.data(), screen_bytes), 0);
    EXPECT_EQ(sel.text(s.cells.data()), "");
}

}  // namespace
}  // namespace palven::frontend
