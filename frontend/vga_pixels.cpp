#include "frontend/vga_pixels.h"

namespace palven::frontend {

MonoColours mono_colours(Phosphor phosphor) {
    if (phosphor == Phosphor::amber) return {pixel_of({0xC0, 0x80, 0x00}), pixel_of({0xFF, 0xC0, 0x30})};
    return {pixel_of({0x00, 0xAA, 0x00}), pixel_of({0x55, 0xFF, 0x55})};
}

BlinkPhase blink_phase_at(uint64_t ms) {
    return {(ms / text_blink_ms) % 2 == 0, (ms / cursor_blink_ms) % 2 == 0};
}

uint64_t next_blink_change(uint64_t ms) {
    const uint64_t cursor = (ms / cursor_blink_ms + 1) * cursor_blink_ms;
    const uint64_t text = (ms / text_blink_ms + 1) * text_blink_ms;
    return cursor < text ? cursor : text;
}

CursorLines cursor_lines(uint16_t shape) {
    int start = (shape >> 8) & 0x1F;
    int end = shape & 0x1F;
    // Bits 5-6 of the start line = 01: the cursor is off.
    if (((shape >> 8) & 0x60) == 0x20) return {};
    // The BIOS's cursor emulation: a shape for the CGA's 8-line cell (both
    // lines below 8) is moved to the same place in the 16-line cell; a
    // shape of two adjacent lines stays two lines thick at the cell's foot.
    if (start < 8 && end < 8) {
        const int new_end = (end + 1) * glyph_height / 8 - 1;
        start = end == start + 1 ? new_end - 1 : (start + 1) * glyph_height / 8 - 1;
        if (shape >> 8 == 0) start = 0;
        end = new_end;
    }
    if (end >= glyph_height) end = glyph_height - 1;
    // A start line after the end line shows no cursor on a VGA.
    if (start > end) return {};
    return {true, start, end};
}

void Damage::add(int row) {
    if (row < first_row) first_row = row;
    if (row > last_row) last_row = row;
}

void PixelRenderer::set_phosphor(Phosphor phosphor) {
    mono_ = mono_colours(phosphor);
    valid_ = false;
}

bool PixelRenderer::cursor_visible(const Picture& p) {
    return p.cursor_row >= 0 && p.cursor_row < screen_rows && p.cursor_col >= 0 && p.cursor_col < screen_cols &&
           cursor_lines(p.cursor_shape).shown;
}

bool PixelRenderer::text_blinks(const Picture& p) {
    for (size_t i = 1; i < screen_bytes; i += 2)
        if (p.cells[i] & 0x80) return true;
    return false;
}

void PixelRenderer::draw_cell(int row, int col, uint8_t character, uint8_t attribute, bool mono, bool text_on,
                              const CursorLines& cursor, const CellFont& font, Pixel* pixels) const {
    Pixel fg = 0, bg = 0;
    bool underline = false;
    if (mono) {
        // The monochrome display knows normal, bright (bit 3), underline
        // (foreground 1), reverse (70h) and nothing at all (00h, 08h, 80h, 88h).
        const uint8_t kind = attribute & 0x77;
        if (kind == 0x70) {
            fg = 0;
            bg = mono_.normal;
        } else if (kind != 0x00) {
            fg = (attribute & 0x08) ? mono_.bright : mono_.normal;
            underline = (attribute & 0x07) == 0x01;
        }
    } else {
        fg = pixel_of(vga_palette[attribute & 0x0F]);
        bg = pixel_of(vga_palette[(attribute >> 4) & 0x07]);
    }
    // Attribute bit 7 blinks: in the off phase the foreground is background.
    if ((attribute & 0x80) && !text_on) {
        fg = bg;
        underline = false;
    }
    // The line-drawing characters C0h-DFh repeat their eighth column in the
    // ninth, so lines join across cells; the others leave it background.
    const bool line_graphics = character >= 0xC0 && character <= 0xDF;
    const auto& glyph = font.glyphs[character];
    Pixel* origin = pixels + static_cast<size_t>(row) * cell_height * frame_width + static_cast<size_t>(col) * cell_width;
    for (int y = 0; y < cell_height; ++y) {
        Pixel* out = origin + static_cast<size_t>(y) * frame_width;
        const bool full = (underline && y == mono_underline_row) ||
                          (cursor.shown && y >= cursor.start && y <= cursor.end);
        if (full) {
            for (int x = 0; x < cell_width; ++x) out[x] = fg;
            continue;
        }
        const uint8_t bits = glyph[static_cast<size_t>(y)];
        for (int x = 0; x < glyph_width; ++x) out[x] = (bits & (0x80 >> x)) ? fg : bg;
        out[8] = line_graphics && (bits & 0x01) ? fg : bg;
    }
}

Damage PixelRenderer::render(const Picture& p, BlinkPhase phase, const CellFont& font, Pixel* pixels) {
    Damage damage;
    const bool all = !valid_ || p.mono != last_mono_;
    const bool text_phase_changed = phase.text_on != last_phase_.text_on;
    CursorLines cursor = cursor_visible(p) ? cursor_lines(p.cursor_shape) : CursorLines{};
    if (!phase.cursor_on) cursor.shown = false;
    const int cursor_row = cursor.shown ? p.cursor_row : -1;
    const int cursor_col = cursor.shown ? p.cursor_col : -1;
    const bool cursor_changed = cursor_row != cursor_row_ || cursor_col != cursor_col_ ||
                                cursor.start != cursor_.start || cursor.end != cursor_.end;
    for (int row = 0; row < screen_rows; ++row) {
        for (int col = 0; col < screen_cols; ++col) {
            const size_t at = static_cast<size_t>(row * screen_cols + col) * 2;
            const uint8_t character = p.cells[at];
            const uint8_t attribute = p.cells[at + 1];
            const bool is_cursor = row == cursor_row && col == cursor_col;
            const bool was_cursor = row == cursor_row_ && col == cursor_col_;
            const bool redraw = all || character != last_[at] || attribute != last_[at + 1] ||
                                (text_phase_changed && (attribute & 0x80)) ||
                                (cursor_changed && (is_cursor || was_cursor));
            if (!redraw) continue;
            draw_cell(row, col, character, attribute, p.mono, phase.text_on, is_cursor ? cursor : CursorLines{},
                      font, pixels);
            last_[at] = character;
            last_[at + 1] = attribute;
            damage.add(row);
        }
    }
    valid_ = true;
    last_mono_ = p.mono;
    last_phase_ = phase;
    cursor_row_ = cursor_row;
    cursor_col_ = cursor_col;
    cursor_ = cursor;
    return damage;
}

}  // namespace palven::frontend
