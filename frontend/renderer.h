// Turns frames of the PC's text screen into the bytes that update a terminal.
//
// Pure logic: it keeps the last frame it drew and what it left the terminal
// in (pen, cursor, shape), and returns only what has to change.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace palven::frontend {

inline constexpr int screen_rows = 25;
inline constexpr int screen_cols = 80;
inline constexpr size_t screen_bytes = screen_rows * screen_cols * 2;

// What one frame shows: 25 rows x 80 columns of (character, attribute).
struct Picture {
    const uint8_t* cells = nullptr;  // 4000 bytes, row after row
    int cursor_row = 0;              // a row of 25 or more hides the cursor
    int cursor_col = 0;
    uint16_t cursor_shape = 0x0607;  // BIOS shape: 0607h underline, 0306h/0106h block
    bool mono = false;               // read attributes as the monochrome display does
};

struct RenderOptions {
    bool truecolor = false;     // the VGA palette as 24-bit colour, else the 16 ANSI colours
    bool synchronized = false;  // wrap each update in DEC mode 2026
    bool operator==(const RenderOptions&) const = default;
};

class Renderer {
public:
    // The bytes from the last frame to this one; empty when nothing changed.
    // The reference stays valid until the next call.
    const std::string& render(const Picture& picture, const RenderOptions& options);
    // True when render() would produce output for this picture.
    bool differs(const Picture& picture, const RenderOptions& options) const;
    // Forgets what the terminal shows: the next render redraws everything.
    void invalidate() { valid_ = false; }

private:
    // The terminal's pen as last set. In colour mode fg/bg are PC colours
    // (0xFF: the terminal's default after SGR 0); in mono mode the flags.
    struct Pen {
        uint8_t fg = 0xFF;
        uint8_t bg = 0xFF;
        bool blink = false;
        bool bold = false;
        bool underline = false;
        bool reverse = false;
        bool operator==(const Pen&) const = default;
    };
    enum class Shape : uint8_t { unknown, underline, block };

    Pen pen_for(uint8_t attribute, bool mono) const;
    void set_pen(const Pen& pen, bool truecolor);
    void move_to(int row, int col);
    void place_cursor(const Picture& picture);

    std::array<uint8_t, screen_bytes> last_{};
    bool valid_ = false;
    bool last_mono_ = false;
    RenderOptions last_options_;
    Pen pen_;
    int at_row_ = -1;  // where the terminal's cursor is; -1 when not known
    int at_col_ = -1;
    int cursor_row_ = 0;  // the hardware cursor of the last frame
    int cursor_col_ = 0;
    int cursor_visible_ = -1;  // -1 not known, 0 hidden, 1 shown
    Shape shape_ = Shape::unknown;
    std::string out_;
};

}  // namespace palven::frontend
