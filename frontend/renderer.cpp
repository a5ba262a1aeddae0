#include "frontend/renderer.h"

#include <cstring>

#include "frontend/vga_palette.h"
#include "platform/cp437.h"

namespace palven::frontend {
namespace {

// PC colour number -> ANSI colour number: the PC has blue and red swapped
// (bit 0 blue, bit 2 red), ANSI the other way round.
constexpr uint8_t pc_to_ansi[16] = {
    0,   // black
    4,   // blue
    2,   // green
    6,   // cyan
    1,   // red
    5,   // magenta
    3,   // brown -> ANSI yellow
    7,   // light grey -> ANSI white
    8,   // dark grey -> bright black
    12,  // light blue
    10,  // light green
    14,  // light cyan
    9,   // light red
    13,  // light magenta
    11,  // yellow
    15,  // white
};

enum class CursorShape : uint8_t { hidden, underline, block };

// INT 10h AH=01h: CH bits 5-6 = 01 turns the cursor off; otherwise a cursor
// that starts in the lower part of the cell is an underline, the rest a block.
CursorShape shape_of(uint16_t shape) {
    const uint8_t start = static_cast<uint8_t>(shape >> 8);
    if ((start & 0x60) == 0x20) return CursorShape::hidden;
    return (start & 0x1F) >= 5 ? CursorShape::underline : CursorShape::block;
}

bool cursor_shown(const Picture& p) {
    return p.cursor_row >= 0 && p.cursor_row < screen_rows && p.cursor_col >= 0 &&
           p.cursor_col < screen_cols && shape_of(p.cursor_shape) != CursorShape::hidden;
}

// The monochrome display shows 00h, 08h, 80h and 88h as nothing at all.
bool invisible(uint8_t attribute, bool mono) { return mono && (attribute & 0x77) == 0x00; }

void append_number(std::string& out, unsigned value) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) out += digits[--n];
}

}  // namespace

Renderer::Pen Renderer::pen_for(uint8_t attribute, bool mono) const {
    Pen pen;
    if (mono) {
        if (invisible(attribute, true)) return pen;
        pen.underline = (attribute & 0x07) == 0x01;
        pen.reverse = (attribute & 0x77) == 0x70;
        pen.bold = (attribute & 0x08) != 0;
    } else {
        pen.fg = attribute & 0x0F;
        pen.bg = (attribute >> 4) & 0x07;
    }
    pen.blink = (attribute & 0x80) != 0;
    return pen;
}

void Renderer::set_pen(const Pen& pen, bool truecolor) {
    if (pen == pen_) return;
    out_ += "\x1b[";
    if (pen == Pen{}) {
        out_ += "0m";  // SGR 0: shorter than switching each part off
        pen_ = pen;
        return;
    }
    bool first = true;
    auto param = [&](unsigned value) {
        if (!first) out_ += ';';
        first = false;
        append_number(out_, value);
    };
    auto colour = [&](unsigned base, uint8_t pc) {
        if (truecolor) {
            const Rgb& c = vga_palette[pc];
            param(base + 8);  // 38 / 48: extended colour
            param(2);         // as r;g;b
            param(c.r);
            param(c.g);
            param(c.b);
        } else {
            const uint8_t ansi = pc_to_ansi[pc];
            // 30-37 / 40-47, and the aixterm bright colours 90-97
            param(ansi < 8 ? base + ansi : base + 60 + ansi - 8);
        }
    };
    if (pen.fg != pen_.fg) colour(30, pen.fg);
    if (pen.bg != pen_.bg) colour(40, pen.bg);
    if (pen.blink != pen_.blink) param(pen.blink ? 5 : 25);
    if (pen.bold != pen_.bold) param(pen.bold ? 1 : 22);
    if (pen.underline != pen_.underline) param(pen.underline ? 4 : 24);
    if (pen.reverse != pen_.reverse) param(pen.reverse ? 7 : 27);
    out_ += 'm';
    pen_ = pen;
}

void Renderer::move_to(int row, int col) {
    if (row == at_row_ && col == at_col_) return;
    out_ += "\x1b[";  // CUP
    append_number(out_, static_cast<unsigned>(row + 1));
    out_ += ';';
    append_number(out_, static_cast<unsigned>(col + 1));
    out_ += 'H';
    at_row_ = row;
    at_col_ = col;
}

void Renderer::place_cursor(const Picture& picture) {
    if (!cursor_shown(picture)) {
        if (cursor_visible_ != 0) out_ += "\x1b[?25l";  // DECTCEM off
        cursor_visible_ = 0;
        return;
    }
    // DECSCUSR: the PC cursor blinks, so the blinking underline and block.
    const Shape shape =
        shape_of(picture.cursor_shape) == CursorShape::underline ? Shape::underline : Shape::block;
    if (shape != shape_) out_ += shape == Shape::underline ? "\x1b[3 q" : "\x1b[1 q";
    shape_ = shape;
    move_to(picture.cursor_row, picture.cursor_col);
    if (cursor_visible_ != 1) out_ += "\x1b[?25h";  // DECTCEM on
    cursor_visible_ = 1;
    cursor_row_ = picture.cursor_row;
    cursor_col_ = picture.cursor_col;
}

bool Renderer::differs(const Picture& picture, const RenderOptions& options) const {
    if (picture.cells == nullptr) return false;
    if (!valid_ || options.truecolor != last_options_.truecolor || picture.mono != last_mono_) {
        return true;
    }
    if (std::memcmp(last_.data(), picture.cells, screen_bytes) != 0) return true;
    if (!cursor_shown(picture)) return cursor_visible_ != 0;
    const Shape shape =
        shape_of(picture.cursor_shape) == CursorShape::underline ? Shape::underline : Shape::block;
    return cursor_visible_ != 1 || shape != shape_ || picture.cursor_row != cursor_row_ ||
           picture.cursor_col != cursor_col_;
}

const std::string& Renderer::render(const Picture& picture, const RenderOptions& options) {
    out_.clear();
    if (!differs(picture, options)) return out_;
    // Synchronized output changes only the wrapping, not what the cells look like.
    const bool full =
        !valid_ || options.truecolor != last_options_.truecolor || picture.mono != last_mono_;
    if (options.synchronized) out_ += "\x1b[?2026h";  // BSU
    if (full) {
        // What the terminal shows is unknown: plain pen, empty screen, every cell.
        out_ += "\x1b[0m\x1b[H\x1b[2J";
        pen_ = Pen{};
        at_row_ = 0;
        at_col_ = 0;
        cursor_visible_ = -1;
        shape_ = Shape::unknown;
    }
    const uint8_t* cells = picture.cells;
    for (size_t i = 0; i < screen_bytes; i += 2) {
        if (!full && cells[i] == last_[i] && cells[i + 1] == last_[i + 1]) continue;
        const int row = static_cast<int>(i / (2 * screen_cols));
        const int col = static_cast<int>(i / 2 % screen_cols);
        move_to(row, col);
        const uint8_t attribute = cells[i + 1];
        set_pen(pen_for(attribute, picture.mono), options.truecolor);
        out_ += invisible(attribute, picture.mono) ? std::string_view(" ") : cp437_glyph(cells[i]);
        // After the last column the terminal waits to wrap; where the next
        // character would land depends on the terminal, so move explicitly.
        if (++at_col_ >= screen_cols) at_row_ = at_col_ = -1;
    }
    std::memcpy(last_.data(), cells, screen_bytes);
    valid_ = true;
    last_mono_ = picture.mono;
    last_options_ = options;
    place_cursor(picture);
    if (options.synchronized) out_ += "\x1b[?2026l";  // ESU
    return out_;
}

}  // namespace palven::frontend
