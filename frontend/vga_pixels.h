// Turns frames of the PC's text screen into pixels as a VGA shows them in
// text mode: 80x25 cells of 9x16 pixels, the 16 colours, blinking text and the
// cursor as the BIOS cursor shape gives it, or the monochrome display.
//
// Pure logic: it draws into a buffer the caller owns and keeps the last
// frame, so only the cells that changed are drawn again.
#pragma once

#include <array>
#include <cstdint>

#include "frontend/psf_font.h"
#include "frontend/renderer.h"
#include "frontend/vga_palette.h"

namespace palven::frontend {

inline constexpr int cell_width = 9;
inline constexpr int cell_height = glyph_height;
inline constexpr int frame_width = screen_cols * cell_width;    // 720
inline constexpr int frame_height = screen_rows * cell_height;  // 400

// A pixel: 0x00RRGGBB.
using Pixel = uint32_t;
constexpr Pixel pixel_of(Rgb c) { return static_cast<Pixel>(c.r) << 16 | static_cast<Pixel>(c.g) << 8 | c.b; }

// The monochrome display's phosphor.
enum class Phosphor : uint8_t { green, amber };
struct MonoColours {
    Pixel normal, bright;
};
MonoColours mono_colours(Phosphor phosphor);

// The scan line of a monochrome cell that carries the underline.
inline constexpr int mono_underline_row = 13;

// Both blink clocks count the VGA's frames at 70 Hz: the cursor changes
// every 8 frames, blinking text every 16.
inline constexpr uint64_t cursor_blink_ms = 8 * 1000 / 70;   // 114
inline constexpr uint64_t text_blink_ms = 16 * 1000 / 70;    // 228
struct BlinkPhase {
    bool text_on = true;    // blinking characters are shown
    bool cursor_on = true;  // the cursor is shown
    bool operator==(const BlinkPhase&) const = default;
};
BlinkPhase blink_phase_at(uint64_t ms);
// The first time after ms at which a phase changes.
uint64_t next_blink_change(uint64_t ms);

// The scan lines the cursor covers in a 16-line cell for a BIOS cursor shape
// (INT 10h function 01h: start line in the high byte, end line in the low).
struct CursorLines {
    bool shown = false;
    int start = 0;
    int end = 0;
};
CursorLines cursor_lines(uint16_t shape);

// The rows of cells a render changed, first to last; none when first > last.
struct Damage {
    int first_row = screen_rows;
    int last_row = -1;
    bool empty() const { return first_row > last_row; }
    void add(int row);
};

class PixelRenderer {
public:
    // pixels: frame_width x frame_height, row after row.
    Damage render(const Picture& picture, BlinkPhase phase, const CellFont& font, Pixel* pixels);
    // The next render draws every cell.
    void invalidate() { valid_ = false; }
    void set_phosphor(Phosphor phosphor);

    // Whether the picture changes with the blink phases: a blinking cell, a
    // shown cursor.
    static bool text_blinks(const Picture& picture);
    static bool cursor_visible(const Picture& picture);

private:
    void draw_cell(int row, int col, uint8_t character, uint8_t attribute, bool mono, bool text_on,
                   const CursorLines& cursor, const CellFont& font, Pixel* pixels) const;

    std::array<uint8_t, screen_bytes> last_{};
    bool valid_ = false;
    bool last_mono_ = false;
    BlinkPhase last_phase_;
    int cursor_row_ = -1;  // the cell the cursor was drawn in; -1 none
    int cursor_col_ = -1;
    CursorLines cursor_;
    MonoColours mono_ = mono_colours(Phosphor::green);
};

}  // namespace palven::frontend
