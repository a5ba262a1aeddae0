#include "terminal/char_output.h"

#include <algorithm>
#include <cstring>

#include "platform/cp437.h"
#include "terminal/char_width.h"
#include "terminal/emulator.h"

namespace palven {

namespace {

// DEC special graphics, bytes 5Fh to 7Eh, as code page 437 characters.
// Codes below 20h go into the cell as they are and show their glyphs.
constexpr uint8_t SpecialGraphics[32] = {
    0x20,  // 5Fh blank
    0x04,  // 60h diamond
    0xB0,  // 61h checkerboard
    0x09,  // 62h HT symbol
    0x0C,  // 63h FF symbol
    0x0D,  // 64h CR symbol
    0x0A,  // 65h LF symbol
    0xF8,  // 66h degree sign
    0xF1,  // 67h plus/minus
    0x12,  // 68h NL symbol
    0x0B,  // 69h VT symbol
    0xD9,  // 6Ah lower-right corner
    0xBF,  // 6Bh upper-right corner
    0xDA,  // 6Ch upper-left corner
    0xC0,  // 6Dh lower-left corner
    0xC5,  // 6Eh crossing lines
    0xC4,  // 6Fh horizontal line, scan 1
    0xC4,  // 70h horizontal line, scan 3
    0xC4,  // 71h horizontal line, scan 5
    0xC4,  // 72h horizontal line, scan 7
    0xC4,  // 73h horizontal line, scan 9
    0xC3,  // 74h left T
    0xB4,  // 75h right T
    0xC1,  // 76h bottom T
    0xC2,  // 77h top T
    0xB3,  // 78h vertical bar
    0xF3,  // 79h less than or equal
    0xF2,  // 7Ah greater than or equal
    0xE3,  // 7Bh pi
    0xD8,  // 7Ch not equal
    0x9C,  // 7Dh pound sign
    0x07,  // 7Eh centred dot
};

constexpr uint8_t uk_pound = 0x9C;

uint8_t translate(int16_t designation, uint8_t b) {
    switch (designation) {
    case charset_dec_graphics: return b >= 0x5F && b <= 0x7E ? SpecialGraphics[b - 0x5F] : b;
    case charset_uk: return b == 0x23 ? uk_pound : b;
    default: return b;
    }
}

// What shows a character the PC has no glyph and no look-alike for, each
// cell of a wide character, and a malformed sequence.
constexpr uint8_t no_glyph = '?';
constexpr uint8_t wide_glyph = '?';
constexpr uint8_t malformed_glyph = '?';

// How a character shows (see shown_cells_of), worked out.
uint16_t shown_cells(char32_t code_point) {
    if (code_point < 0xA0) return 0;  // C1 controls, ignored as the others are
    switch (character_width(code_point)) {
    case 0: return 0;
    case 1: return 1 << 8 | cp437_look_alike(code_point).value_or(no_glyph);
    default: return 2 << 8 | wide_glyph;
    }
}

// shown_cells of the code points below 3000h, where almost every character
// of a UTF-8 host's text lies, worked out once.
constexpr char32_t shown_table_size = 0x3000;

const std::array<uint16_t, shown_table_size>& shown_table() {
    static const std::array<uint16_t, shown_table_size> table = [] {
        std::array<uint16_t, shown_table_size> t{};
        for (char32_t c = 0; c < shown_table_size; ++c) t[c] = shown_cells(c);
        return t;
    }();
    return table;
}

// How a character shows: its cells (0, 1 or 2) in the high byte, the glyph
// of each in the low one.
uint16_t shown_cells_of(Emulator& p, char32_t code_point) {
    if (code_point < shown_table_size) [[likely]] return shown_table()[code_point];
    // Above, East Asian text mostly: the characters met last, one for each
    // value of the low bits.
    auto& met = p.parser.met;
    Parser::Met& m = met[code_point % met.size()];
    if (m.code_point != code_point) m = Parser::Met{code_point, shown_cells(code_point)};
    return m.shown;
}

// Insert mode: the cursor's cell and everything right of it move one cell
// right; the last physical column falls off. The cursor's cell keeps its old
// content until the character overwrites it.
void shift_right(Emulator& p) {
    const int columns = p.screen.physical_columns;
    const int column = p.terminal.cursor_column;  // 1-based; the shift starts one cell right of it
    if (column < 1 || column >= columns) return;
    const int row = p.terminal.cursor_row;
    if (row < 0 || row >= p.screen.screen_rows) return;
    const int moved = columns - column;
    begin_video_access(p, static_cast<uint16_t>(row), static_cast<uint16_t>(column));
    std::memmove(p.screen.run_pointer, p.screen.run_pointer - 2, static_cast<size_t>(moved) * 2);
    p.screen.run_count = static_cast<uint16_t>(moved);
    end_video_access(p);
}

void write_run(Emulator& p) {
    PendingRun& run = p.run;
    begin_video_access(p, static_cast<uint16_t>(run.start_row), static_cast<uint16_t>(run.start_column));
    std::memcpy(p.screen.run_pointer, run.cells.data(), static_cast<size_t>(run.length) * 2);
    p.screen.run_count = run.length;
    end_video_access(p);
    run.length = 0;
}

// The pending run that the cell under the cursor (1-based column) joins:
// the cell right behind its last one, or its last one again. Any other run
// is written first.
inline PendingRun& run_at_cursor(Emulator& p) {
    PendingRun& run = p.run;
    const TerminalState& t = p.terminal;
    const int offset = t.cursor_column - 1 - run.start_column;
    if (run.length != 0 && (t.cursor_row != run.start_row || offset < run.length - 1 || offset > run.length ||
                            offset == pending_run_cells)) [[unlikely]] {
        flush_pending_run(p);
    }
    if (run.length == 0) {
        run.start_row = t.cursor_row;
        run.start_column = static_cast<int16_t>(t.cursor_column - 1);
    }
    return run;
}

// Cells from the cursor on, each the character given with the current
// attribute; the cursor moves past them. They lie on the screen, within the
// row.
inline void emit(Emulator& p, const uint8_t* characters, int n) {
    PendingRun& run = run_at_cursor(p);
    uint8_t* cell = &run.cells[static_cast<size_t>(p.terminal.cursor_column - 1 - run.start_column) * 2];
    const uint8_t attribute = p.screen.current_attr;
    for (int i = 0; i < n; ++i) {
        cell[2 * i] = characters[i];
        cell[2 * i + 1] = attribute;
    }
    const int end = p.terminal.cursor_column - 1 - run.start_column + n;
    if (end > run.length) run.length = static_cast<uint16_t>(end);
    p.terminal.cursor_column = static_cast<uint16_t>(p.terminal.cursor_column + n);
}

// Every rule of a character cell after the translation: insert mode, the
// wrap, columns beyond the screen.
void put_cell(Emulator& p, uint8_t b) {
    TerminalState& t = p.terminal;
    if (p.modes.insert_mode != 0) [[unlikely]] {
        flush_pending_run(p);
        shift_right(p);
    }

    const int width = effective_width(p.modes.logical_width);
    if (t.cursor_column > width) {
        if (p.modes.auto_wrap != 0) {
            index_cursor(p);
            move_cursor_to(p, 1, 0);
        }
        // Without auto wrap the character overwrites the last column; also
        // the fallback should the move above ever be refused.
        if (t.cursor_column > width) t.cursor_column = static_cast<uint16_t>(width);
    }

    if (t.cursor_column > p.screen.physical_columns) [[unlikely]] {
        ++t.cursor_column;  // counted, not shown
        return;
    }
    emit(p, &b, 1);
}

// A wide character's two cells stay on one row: in the last column it wraps
// first, or without auto wrap it takes the last two columns.
void put_wide(Emulator& p, uint8_t code) {
    TerminalState& t = p.terminal;
    const int width = effective_width(p.modes.logical_width);
    if (p.modes.auto_wrap != 0) {
        if (t.cursor_column == width) {
            index_cursor(p);
            move_cursor_to(p, 1, 0);
        }
    } else if (t.cursor_column >= width) {
        t.cursor_column = static_cast<uint16_t>(width - 1);
    }
    put_cell(p, code);
    put_cell(p, code);
}

}  // namespace

void put_printable(Emulator& p, uint8_t byte) {
    const CharsetState& cs = p.charsets;
    put_cell(p, translate(cs.active ? cs.g1 : cs.g0, byte));
}

namespace {

// Characters of one cell each, under the rules of a cell (put_cell); those
// that land on cells side by side in a row are written at once.
void put_cells(Emulator& p, const uint8_t* characters, int n) {
    if (p.modes.insert_mode != 0) [[unlikely]] {
        for (int i = 0; i < n; ++i) put_cell(p, characters[i]);
        return;
    }
    TerminalState& t = p.terminal;
    const int width = effective_width(p.modes.logical_width);
    const int shown = std::min<int>(width, p.screen.physical_columns);
    int at = 0;
    while (at < n) {
        const int column = t.cursor_column;
        if (column > width) {
            if (p.modes.auto_wrap == 0) {
                // Every one of them lands on the last column: the last stays.
                put_cell(p, characters[n - 1]);
                return;
            }
            put_cell(p, characters[at++]);
        } else if (column > shown) {
            // Right of the screen, up to the column after the last.
            const int counted = std::min(n - at, width + 1 - column);
            t.cursor_column = static_cast<uint16_t>(column + counted);
            at += counted;
        } else {
            const int cells = std::min(n - at, shown + 1 - column);
            emit(p, characters + at, cells);
            at += cells;
        }
    }
}

}  // namespace

int put_text(Emulator& p, const uint8_t* bytes, int n) {
    int length = 1;
    while (length < n && is_printable(bytes[length])) ++length;
    const CharsetState& cs = p.charsets;
    if ((cs.active ? cs.g1 : cs.g0) == charset_us_ascii) [[likely]] {
        put_cells(p, bytes, length);
    } else {
        for (int i = 0; i < length; ++i) put_printable(p, bytes[i]);
    }
    return length;
}

int put_utf8_text(Emulator& p, const uint8_t* bytes, int n) {
    const CharsetState& cs = p.charsets;
    const bool ascii = (cs.active ? cs.g1 : cs.g0) == charset_us_ascii;
    uint8_t glyphs[pending_run_cells];
    int count = 0;
    int at = 0;
    while (at < n && count < pending_run_cells) {
        if (bytes[at] < 0x80) {
            // Printable bytes go in as they are while US ASCII is invoked.
            if (!ascii || !is_printable(bytes[at])) break;
            glyphs[count++] = bytes[at++];
            continue;
        }
        Utf8Decoder u;
        const int length = whole_utf8_length(bytes + at, n - at, u);
        if (length == 0) break;
        const uint16_t shown = shown_cells_of(p, u.code_point);
        if (shown >> 8 != 1) {
            if (count != 0) break;
            put_character(p, u.code_point);
            return length;
        }
        glyphs[count++] = static_cast<uint8_t>(shown);
        at += length;
    }
    put_cells(p, glyphs, count);
    return at;
}

void designate_charset(Emulator& p, int which, uint8_t final_byte) {
    int16_t designation;
    switch (final_byte) {
    case '0': designation = charset_dec_graphics; break;
    case 'A': designation = charset_uk; break;
    case 'B': designation = charset_us_ascii; break;
    default: return;
    }
    if (which == 0) {
        p.charsets.g0 = designation;
    } else if (which == 1) {
        p.charsets.g1 = designation;
    }
}

// SI (0) and SO (1).
void invoke_charset(Emulator& p, int which) {
    if (which == 0 || which == 1) p.charsets.active = static_cast<uint8_t>(which);
}

void put_character(Emulator& p, char32_t code_point) {
    const uint16_t shown = shown_cells_of(p, code_point);
    switch (shown >> 8) {
    case 0: break;
    case 1: put_cell(p, static_cast<uint8_t>(shown)); break;
    default: put_wide(p, static_cast<uint8_t>(shown)); break;
    }
}

void put_malformed(Emulator& p) { put_cell(p, malformed_glyph); }

void flush_pending_run(Emulator& p) {
    if (p.run.length == 0) return;
    write_run(p);
    place_cursor(p);
}

}  // namespace palven
