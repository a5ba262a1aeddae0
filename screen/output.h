// Screen output primitives: direct video runs, formatted text, windows,
// the cursor shape, saving and restoring the whole screen.
#pragma once

#include <cstdint>

namespace palven {

struct Display;

void begin_video_access(Display& p, uint16_t row, uint16_t column);
void end_video_access(Display& p);
void write_cell(Display& p, uint8_t character, uint16_t row, uint16_t column);
// printf-style; at most 131 characters are written, clipped at the screen's end.
int put_text_at(Display& p, int row, int column, int highlight, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void fill_window(Display& p, uint8_t first_column, uint8_t top_row, uint8_t last_column, uint8_t bottom_row,
                 uint8_t attribute);
void bios_video(Display& p, uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx);
void set_cursor_shape(Display& p, uint16_t shape);
// The whole screen into the save buffer and back (the cursor to the bottom
// left meanwhile); what sits on top of them is save_screen's and
// restore_screen's.
void save_video(Display& p);
void restore_video(Display& p);

}  // namespace palven
