#include "terminal/char_output.h"

#include <algorithm>
#include <cstring>

#include "control/program.h"
#include "platform/cp437.h"
#include "terminal/char_width.h"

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

}  // namespace

uint16_t shown_cells_of(char32_t code_point) {
    if (code_point < shown_table_size) [[likely]] return shown_table()[code_point];
    // Above, East Asian text mostly: the characters met last, one for each
    // value of the low bits (the main flow's alone, as all of the emulation).
    struct Met {
        char32_t code_point = 0;
        uint16_t shown = 0;
    };
    static std::array<Met, 512> met{};
    Met& m = met[code_point % met.size()];
    if (m.code_point != code_point) m = Met{code_point, shown_cells(code_point)};
    return m.shown;
}

namespace {

// Insert mode: the cursor's cell and everything right of it move one cell
// right; the last physical column falls off. The cursor's cell keeps its old
// content until the character overwrites it.
void shift_right(Program& p) {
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

void write_run(Program& p) {
    PendingRun& run = p.run;
    begin_video_access(p, static_cast<uint16_t>(run.start_row), static_cast<uint16_t>(run.start_column));
    std::memcpy(p.screen.run_pointer, run.cells.data(), static_cast<size_t>(run.length) * 2);
    p.screen.run_count = run.length;
    end_video_access(p);
    run.length = 0;
}

inline void append(PendingRun& run, uint8_t character, uint8_t attribute) {
    run.cells[static_cast<size_t>(run.length) * 2] = character;
    run.cells[static_cast<size_t>(run.length) * 2 + 1] = attribute;
    ++run.length;
}

inline void append_text(PendingRun& run, const uint8_t* text, int n, uint8_t attribute) {
    uint8_t* cell = &run.cells[static_cast<size_t>(run.length) * 2];
    for (int i = 0; i < n; ++i) {
        cell[2 * i] = text[i];
        cell[2 * i + 1] = attribute;
    }
    run.length = static_cast<uint16_t>(run.length + n);
}

// The cell under the cursor (1-based column) is the one right after the
// pending run's last cell.
inline bool cursor_behind_run(const Program& p) {
    return p.terminal.cursor_row == p.run.start_row && p.terminal.cursor_column - 1 == p.run.start_column + p.run.length;
}

// What a look ahead read first, right behind a character: an SGR sequence or
// a UTF-8 character, kept for the pass that takes it next.
struct FirstAhead {
    int length = 0;  // 0: nothing kept
    bool sgr = false;
    CsiParameters parameters;  // an SGR sequence's
    uint16_t shown = 0;        // shown_cells_of a UTF-8 character
};

// Whether the bytes reach a character with cells (text, or a UTF-8 host's
// character) past nothing but whole SGR sequences, the bytes a code page 437
// host drops and a UTF-8 host's characters without cells: none of these
// touches the screen or the cursor, and the character's own step adds to
// the pending run or writes it.
bool character_waits(const uint8_t* bytes, int n, bool utf8, FirstAhead& first) {
    int at = 0;
    while (at < n) {
        const uint8_t b = bytes[at];
        if (b - 0x20u < 0x5Fu) return true;
        if (b == 0x1B) {
            CsiParameters others;
            const int length = whole_sgr_length(bytes + at, n - at, at == 0 ? first.parameters : others);
            if (length == 0) return false;
            if (at == 0) {
                first.length = length;
                first.sgr = true;
            }
            at += length;
        } else if (b < 0x80) {
            return false;
        } else if (!utf8) {
            while (at < n && bytes[at] >= 0x80) ++at;
        } else {
            Utf8Decoder u;
            const int length = whole_utf8_length(bytes + at, n - at, u);
            if (length == 0) return false;
            const uint16_t shown = shown_cells_of(u.code_point);
            if (at == 0) {
                first.length = length;
                first.sgr = false;
                first.shown = shown;
            }
            if (shown != 0) return true;
            at += length;
        }
    }
    return false;
}

// A character that starts the n bytes, when it is text (20h-7Eh) or a
// well-formed UTF-8 character of two or three bytes: its length, and how it
// shows (shown_cells_of, from table below 3000h); else 0. The common
// characters of a UTF-8 host's text, found with fewer steps than
// whole_utf8_length takes, with the same result.
inline int quick_character(const uint8_t* bytes, int n, const std::array<uint16_t, shown_table_size>& table,
                           uint16_t& shown) {
    if (n < 1) return 0;
    const unsigned b0 = bytes[0];
    if (b0 - 0x20u < 0x5Fu) {
        shown = static_cast<uint16_t>(1 << 8 | b0);
        return 1;
    }
    if (n < 2) return 0;
    const unsigned b1 = bytes[1];
    if (b0 - 0xC2u < 0x1Eu) {
        if (b1 - 0x80u >= 0x40u) return 0;
        shown = table[(b0 & 0x1F) << 6 | (b1 & 0x3F)];
        return 2;
    }
    if (b0 - 0xE0u >= 0x10u || n < 3) return 0;
    // E0h is followed by A0h-BFh (lower ones make overlong forms), EDh by
    // 80h-9Fh (higher ones make surrogates).
    const unsigned lower = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned upper = b0 == 0xED ? 0x9F : 0xBF;
    const unsigned b2 = bytes[2];
    if (b1 < lower || b1 > upper || b2 - 0x80u >= 0x40u) return 0;
    const char32_t code_point = (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
    shown = code_point < shown_table_size ? table[code_point] : shown_cells_of(code_point);
    return 3;
}

// character_waits over the waiting bytes, within the ring's stretch to its
// end.
[[gnu::noinline]] bool character_waits_ahead(Program& p) {
    const uint8_t* bytes = nullptr;
    const int n = waiting_ahead(p, bytes);
    FirstAhead first;
    return character_waits(bytes, n, p.serial.port.host_charset == HostCharset::utf8, first);
}

// The pending run goes on after a character when a character follows: the
// byte handled next is text (20h-7Eh), or is still waiting and leads to a
// character that waits too (character_waits_ahead).
inline bool run_goes_on(Program& p, unsigned next) {
    if (next == next_character || (next & 0xFF) - 0x20 < 0x5F) return true;
    if (next != 0x1B && (next < 0x80 || next > 0xFF)) return false;
    return character_waits_ahead(p);
}

// The character at the cursor joins the pending run instead of being written:
// the run goes on after it, the cursor stands right behind the run and left
// of the last physical column, and the run has room for the character after
// it.
inline bool joins_run(Program& p, unsigned next) {
    return p.terminal.cursor_column < p.screen.physical_columns && p.run.length < pending_run_cells - 1 &&
           cursor_behind_run(p) && run_goes_on(p, next);
}

// Writes the character at the cursor, or defers it in the pending run; the
// character that ends a run writes the whole run in one block and places the
// cursor once.
inline void emit(Program& p, uint8_t character, unsigned next) {
    PendingRun& run = p.run;
    TerminalState& t = p.terminal;
    const int16_t row = t.cursor_row;
    const int16_t column = static_cast<int16_t>(t.cursor_column - 1);
    // A run continues only at the cell right after its last one.
    if (run.length != 0 && !cursor_behind_run(p)) [[unlikely]] flush_pending_run(p);
    if (run.length == 0) {
        run.start_row = row;
        run.start_column = column;
    }
    if (joins_run(p, next)) {
        append(run, character, p.screen.current_attr);
        ++t.cursor_column;
        return;
    }
    if (run.length == 0) {
        write_cell(p, character, static_cast<uint16_t>(row), static_cast<uint16_t>(column));
    } else {
        append(run, character, p.screen.current_attr);
        write_run(p);
    }
    ++t.cursor_column;
    place_cursor(p);
}

}  // namespace

namespace {

// Every rule of a character cell after the translation: insert mode, the
// wrap, columns beyond the screen, and writing or deferring.
inline void put_cell(Program& p, uint8_t b, unsigned next) {
    TerminalState& t = p.terminal;
    if (p.modes.insert_mode != 0) [[unlikely]] {
        flush_pending_run(p);
        shift_right(p);
    }

    const int width = effective_width(p.modes.logical_width);
    if (t.cursor_column > width) [[unlikely]] {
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
    emit(p, b, next);
}

[[gnu::noinline]] void put_printable_general(Program& p, uint8_t byte) {
    const CharsetState& cs = p.charsets;
    put_cell(p, translate(cs.active ? cs.g1 : cs.g0, byte), static_cast<unsigned>(peek_received(p) & 0xFF));
}

// A wide character's two cells stay on one row: in the last column it wraps
// first, or without auto wrap it takes the last two columns.
void put_wide(Program& p, uint8_t code, unsigned next) {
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
    put_cell(p, code, next_character);
    put_cell(p, code, next);
}

}  // namespace

void put_printable(Program& p, uint8_t byte) {
    TerminalState& t = p.terminal;
    PendingRun& run = p.run;
    const CharsetState& cs = p.charsets;
    // The common case, a stream of text: US ASCII in replace mode and a
    // pending run the character joins. The rules above give exactly this.
    if ((cs.active ? cs.g1 : cs.g0) == charset_us_ascii && p.modes.insert_mode == 0 && run.length != 0 &&
        joins_run(p, static_cast<unsigned>(peek_received(p) & 0xFF))) {
        append(run, byte, p.screen.current_attr);
        ++t.cursor_column;
        return;
    }
    put_printable_general(p, byte);
}

namespace {

// The most bytes the passes take between two looks at the keyboard.
constexpr int bytes_per_look = 256;

// A pending run that text in the ground state joins as put_printable's
// common case does: the parser stays there, and neither the character set
// nor the modes change.
inline bool run_takes_text(const Program& p) {
    const CharsetState& cs = p.charsets;
    return p.run.length != 0 && p.parser.state == ground_state && (cs.active ? cs.g1 : cs.g0) == charset_us_ascii &&
           p.modes.insert_mode == 0 && cursor_behind_run(p);
}

// Takes the first n waiting bytes, handled in a block, as feed_emulator
// leaves what it takes: in the capture log, the last as the byte before
// the next.
[[gnu::always_inline]] inline void take_as_fed(Program& p, const uint8_t* bytes, int n) {
    if (p.modes.logging != 0) {
        for (int i = 0; i < n; ++i) log_byte(p, bytes[i]);
    }
    p.parser.previous_byte = bytes[n - 1];
    take_received(p, n);
}

// The waiting text that joins the pending run, in one block: byte for byte
// what put_printable does with each of these bytes, each followed by more
// text. Returns the bytes taken.
int take_joined_text(Program& p) {
    if (!run_takes_text(p)) return 0;
    PendingRun& run = p.run;
    TerminalState& t = p.terminal;
    const int room = std::min(p.screen.physical_columns - t.cursor_column, pending_run_cells - 1 - run.length);
    const uint8_t* bytes = nullptr;
    const int n = room > 0 ? waiting_text(p, room, bytes) : 0;
    if (n == 0) return 0;
    append_text(run, bytes, n, p.screen.current_attr);
    t.cursor_column = static_cast<uint16_t>(t.cursor_column + n);
    take_as_fed(p, bytes, n);
    return n;
}

// The waiting text right of the screen, where a logical width of 132 has
// columns the 80-column screen does not show, in one block: each byte is
// counted as put_cell counts it, up to the pending-wrap column (the byte
// after that wraps and is shown). Returns the bytes taken.
int take_uncounted_text(Program& p) {
    TerminalState& t = p.terminal;
    if (t.cursor_column <= p.screen.physical_columns || p.run.length != 0 || p.modes.insert_mode != 0 ||
        p.parser.state != ground_state) {
        return 0;
    }
    const int room = effective_width(p.modes.logical_width) + 1 - t.cursor_column;
    const uint8_t* bytes = nullptr;
    const int n = room > 0 ? waiting_stretch(p, room, bytes) - 1 : 0;  // those that may be taken
    int text = 0;
    while (text < n && bytes[text] - 0x20u < 0x5Fu) ++text;
    if (text == 0) return 0;
    t.cursor_column = static_cast<uint16_t>(t.cursor_column + text);
    take_as_fed(p, bytes, text);
    return text;
}

// The waiting bytes that go on with the pending run, in one block: text, SGR
// sequences, a UTF-8 host's characters of any cells, the bytes a code
// page 437 host drops, each as feed_emulator handles it; every character
// joins the run (a character waits behind it), the attribute of each its
// own. It ends before the first byte that does something else, or a
// character that ends the run. Returns the bytes taken.
int take_run_stretch(Program& p) {
    if (!run_takes_text(p)) return 0;
    const uint8_t* bytes = nullptr;
    const int n = waiting_stretch(p, ring_size, bytes) - 1;  // those that may be taken
    const uint8_t* ahead = nullptr;
    const int ahead_n = waiting_ahead(p, ahead);  // the same start, maybe further
    const bool utf8 = p.serial.port.host_charset == HostCharset::utf8;
    // The run's length and the cursor's column as the pass goes, in locals:
    // a store to the run's cells (bytes) may alias any field to the compiler.
    uint8_t* const cells = p.run.cells.data();
    int length_now = p.run.length;
    int column = p.terminal.cursor_column;
    const int columns = p.screen.physical_columns;
    FirstAhead first;
    int first_at = -1;
    int last_utf8_at = -1;  // the last UTF-8 character taken
    int last_utf8_length = 0;
    int at = 0;
    while (at < n) {
        if (utf8) {
            // A UTF-8 host's text: characters of one cell, each followed by
            // another character with cells, as the steps below take them,
            // each decoded once.
            const auto& table = shown_table();
            const uint8_t attribute = p.screen.current_attr;
            const int from = at;
            uint16_t shown = 0;
            int length = quick_character(bytes + at, n - at, table, shown);
            while (length != 0 && shown >> 8 == 1 && column < columns && length_now < pending_run_cells - 1) {
                const int after = at + length;
                uint16_t next_shown = 0;
                const int next_length = quick_character(ahead + after, ahead_n - after, table, next_shown);
                if (next_length == 0 || next_shown >> 8 == 0) break;
                cells[2 * length_now] = static_cast<uint8_t>(shown);
                cells[2 * length_now + 1] = attribute;
                ++length_now;
                ++column;
                if (length > 1) {
                    last_utf8_at = at;
                    last_utf8_length = length;
                }
                at = after;
                // The next one is taken here only if it lies among those that may be.
                length = next_length <= n - after ? next_length : 0;
                shown = next_shown;
            }
            if (at != from) {
                first.length = 0;
                continue;
            }
        }
        const uint8_t b = bytes[at];
        uint8_t glyph = b;
        int length = 1;
        bool wide = false;
        const bool kept = first_at == at && first.length != 0 && first.length <= n - at;
        if (b == 0x1B) {
            if (!kept || !first.sgr) {
                first.sgr = true;
                if ((first.length = whole_sgr_length(bytes + at, n - at, first.parameters)) == 0) break;
            }
            select_graphic_rendition(p, first.parameters);
            at += first.length;
            continue;
        }
        if (b >= 0x80) {
            if (!utf8) {
                while (at < n && bytes[at] >= 0x80) ++at;
                continue;
            }
            uint16_t shown = 0;
            if (kept && !first.sgr) {
                length = first.length;
                shown = first.shown;
            } else {
                Utf8Decoder u;
                if ((length = whole_utf8_length(bytes + at, n - at, u)) == 0) break;
                shown = shown_cells_of(u.code_point);
            }
            if (shown >> 8 == 0) {
                last_utf8_at = at;
                last_utf8_length = length;
                at += length;
                continue;
            }
            wide = shown >> 8 == 2;
            glyph = static_cast<uint8_t>(shown);
        } else if (b - 0x20u >= 0x5Fu) {
            break;
        } else {
            // Text followed by text, as take_joined_text takes it.
            const int room = std::min(columns - column, pending_run_cells - 1 - length_now);
            int text = 0;
            while (text < room && at + text + 1 < n && bytes[at + text + 1] - 0x20u < 0x5Fu) ++text;
            if (text != 0) {
                const uint8_t attribute = p.screen.current_attr;
                for (int i = 0; i < text; ++i) {
                    cells[2 * (length_now + i)] = bytes[at + i];
                    cells[2 * (length_now + i) + 1] = attribute;
                }
                length_now += text;
                column += text;
                at += text;
                continue;
            }
        }
        // A character: it joins the run as joins_run decides; a wide one's
        // two cells both do, with no wrap before them (put_wide).
        if (column + wide >= columns || length_now + wide >= pending_run_cells - 1) break;
        if (wide && column + 1 > effective_width(p.modes.logical_width)) break;
        const int after = at + length;
        first.length = 0;
        first_at = after;
        if (!(after < ahead_n && ahead[after] - 0x20u < 0x5Fu) &&
            !character_waits(ahead + after, ahead_n - after, utf8, first)) {
            break;
        }
        const uint8_t attribute = p.screen.current_attr;
        cells[2 * length_now] = glyph;
        cells[2 * length_now + 1] = attribute;
        if (wide) {
            cells[2 * length_now + 2] = glyph;
            cells[2 * length_now + 3] = attribute;
        }
        length_now += 1 + wide;
        column += 1 + wide;
        if (b >= 0x80) {
            last_utf8_at = at;
            last_utf8_length = length;
        }
        at = after;
    }
    if (at == 0) return 0;
    p.run.length = static_cast<uint16_t>(length_now);
    p.terminal.cursor_column = static_cast<uint16_t>(column);
    // The decoder as the last UTF-8 character's last byte leaves it.
    if (last_utf8_at >= 0) whole_utf8_length(bytes + last_utf8_at, last_utf8_length, p.parser.utf8);
    take_as_fed(p, bytes, at);
    return at;
}

// One block of waiting bytes that neither sends nor waits, by the first of
// them: text, an SGR sequence, UTF-8 characters, dropped bytes. Returns the
// bytes taken (0: the first is none of these, or nothing waits).
int take_block(Program& p) {
    if (p.parser.state != ground_state) return 0;
    const uint8_t* bytes = nullptr;
    const int n = waiting_ahead(p, bytes);
    if (n == 0) return 0;
    const uint8_t b = bytes[0];
    if (b - 0x20u < 0x5Fu) {
        int taken = take_joined_text(p);
        if (taken == 0) taken = take_uncounted_text(p);
        // Text that goes on over something other than text.
        if (taken == 0 && n > 1 && (bytes[1] == 0x1B || bytes[1] >= 0x80)) taken = take_run_stretch(p);
        if (taken != 0) return taken;
        // A byte as feed_emulator takes it.
        feed_emulator(p, static_cast<uint8_t>(receive_byte(p)));
        return 1;
    }
    if (b != 0x1B && b < 0x80) return 0;
    const int taken = take_run_stretch(p);
    return taken != 0 ? taken : take_waiting_block(p);
}

}  // namespace

void feed_text_run(Program& p) {
    while (keyboard_quiet(p)) {
        // Blocks of text, SGR sequences, UTF-8 characters and dropped bytes
        // (none of them sends or waits), as long as they follow one another.
        int taken = 0;
        while (taken < bytes_per_look) {
            const int n = take_block(p);
            if (n == 0) break;
            taken += n;
        }
        if (taken != 0) continue;
        // Else a byte as the main loop takes it.
        if (received_count(p) == 0) return;
        feed_emulator(p, static_cast<uint8_t>(receive_byte(p)));
    }
}

void designate_charset(Program& p, int which, uint8_t final_byte) {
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
void invoke_charset(Program& p, int which) {
    if (which == 0 || which == 1) p.charsets.active = static_cast<uint8_t>(which);
}

void put_shown(Program& p, uint16_t shown, unsigned next) {
    switch (shown >> 8) {
    case 0: break;
    case 1: put_cell(p, static_cast<uint8_t>(shown), next); break;
    default: put_wide(p, static_cast<uint8_t>(shown), next); break;
    }
}

void put_character(Program& p, char32_t code_point, unsigned next) { put_shown(p, shown_cells_of(code_point), next); }

void put_malformed(Program& p, unsigned next) { put_cell(p, malformed_glyph, next); }

void flush_pending_run(Program& p) {
    if (p.run.length == 0) return;
    write_run(p);
    place_cursor(p);
}

}  // namespace palven
