#include "terminal/parser.h"

#include <cstdio>
#include <cstring>

#include "terminal/emulator.h"

namespace palven {

namespace {

constexpr uint8_t ESC = 0x1B;

// DA reply: VT100 with advanced video.
constexpr char device_attributes_reply[] = "\x1b[?1;2c";

// SGR 30-37: the host's colour x as a PC foreground colour number.
constexpr uint8_t pc_colour_of[8] = {
    0,   // x0 black
    4,   // x1 red
    2,   // x2 green
    14,  // x3 yellow
    1,   // x4 blue
    5,   // x5 magenta
    3,   // x6 cyan
    15,  // x7 white
};

// SGR 40-47: the host's colour x as a PC background colour. Bit 3 of a
// background is the adapter's blink bit, so yellow and white are the dark
// brown and light grey the Video screen offers; only SGR 5 blinks.
constexpr uint8_t pc_background_of[8] = {0, 4, 2, 6, 1, 5, 3, 7};

inline void enter(Emulator& p, StateHandler state) { p.parser.state = state; }

uint16_t parameter(const Emulator& p, int index) { return p.parser.parameters.values[static_cast<size_t>(index)]; }

// A count of a cursor move: P1, 0 read as 1. Counts beyond 32767 would turn
// negative as signed deltas and move the wrong way; they stop at the edge
// like any other that reaches it.
int16_t move_count(const Emulator& p) {
    const uint16_t n = parameter(p, 0);
    if (n == 0) return 1;
    return n > 32767 ? int16_t{32767} : static_cast<int16_t>(n);
}

// Digits and ";" of csi_state and private_csi_state, as many as follow one
// another from the first of the n bytes (csi_state reads each with bit 7
// cleared: mask 7Fh); how many were taken, 0 when the first is another
// byte. Values wrap modulo 65536; the ";" that would open an eleventh
// parameter makes the sequence one that is ignored, and is the last taken.
int collect_parameters(Emulator& p, const uint8_t* bytes, int n, uint8_t mask) {
    CsiParameters& cp = p.parser.parameters;
    uint16_t value = cp.values[cp.index];
    int taken = 0;
    for (; taken < n; ++taken) {
        const uint8_t byte = bytes[taken] & mask;
        if (byte >= '0' && byte <= '9') {
            value = static_cast<uint16_t>(value * 10 + (byte - '0'));
        } else if (byte == ';') {
            cp.values[cp.index] = value;
            if (cp.index == cp.values.size() - 1) {
                enter(p, ignored_sequence_state);
                return taken + 1;
            }
            value = cp.values[++cp.index];
        } else {
            break;
        }
    }
    cp.values[cp.index] = value;
    return taken;
}

// A parameter byte that no sequence here takes (":", "<", "=", ">", a late
// "?") or an intermediate byte (20h-2Fh): the sequence is one of the many a
// VT220 does not have, ignored as a whole up to its final byte, so none of it
// shows as text.
bool take_foreign_byte(Emulator& p, uint8_t byte) {
    if ((byte >= 0x20 && byte <= 0x2F) || (byte >= 0x3A && byte <= 0x3F)) {
        enter(p, ignored_sequence_state);
        return true;
    }
    return false;
}

// SGR: the first parameter starts a rendition, the later ones add to it.
// Colours the host chooses hold until SGR 0 (wherever it stands), 39 or 49
// gives the user's colours back; a colour keeps the rendition in force.
// SGR whose parameters are all colours (30-37, 39, 40-47, 49): the last
// foreground and the last background among them hold, set in one change.
// Returns false, with nothing changed, for any other parameter.
bool select_colours_only(Emulator& p, const CsiParameters& cp) {
    int foreground = p.screen.host_foreground;
    int background = p.screen.host_background;
    for (int i = 0; i <= cp.index; ++i) {
        const uint16_t value = cp.values[static_cast<size_t>(i)];
        if (value >= 30 && value <= 37) {
            foreground = pc_colour_of[value - 30];
        } else if (value >= 40 && value <= 47) {
            background = pc_background_of[value - 40];
        } else if (value == 39) {
            foreground = -1;
        } else if (value == 49) {
            background = -1;
        } else {
            return false;
        }
    }
    set_host_colours(p, foreground, background);
    return true;
}

}  // namespace

void select_graphic_rendition(Emulator& p, const CsiParameters& cp) {
    if (select_colours_only(p, cp)) return;
    const Screen& screen = p.screen;
    for (int i = 0; i <= cp.index; ++i) {
        const uint16_t value = cp.values[static_cast<size_t>(i)];
        const bool first = i == 0;
        auto rendition = [&](uint8_t code) {
            if (first) {
                start_attribute(p, code);
            } else {
                add_attribute(p, code);
            }
        };
        switch (value) {
        case 0:
            set_host_colours(p, -1, -1);
            rendition(ATTR_PLAIN);
            break;
        case 22: rendition(ATTR_PLAIN); break;
        case 1: rendition(ATTR_BOLD); break;
        case 2: remove_attribute(p, ATTR_BOLD); break;
        case 4: rendition(ATTR_UNDERLINE); break;
        case 5: rendition(ATTR_BLINK); break;
        case 7: rendition(ATTR_REVERSE); break;
        case 24: remove_attribute(p, ATTR_UNDERLINE); break;
        case 25: remove_attribute(p, ATTR_BLINK); break;
        case 27: remove_attribute(p, ATTR_REVERSE); break;
        case 39: set_host_colours(p, -1, screen.host_background); break;
        case 49: set_host_colours(p, screen.host_foreground, -1); break;
        default:
            if (value >= 30 && value <= 37) {
                set_host_colours(p, pc_colour_of[value - 30], screen.host_background);
            } else if (value >= 40 && value <= 47) {
                set_host_colours(p, screen.host_foreground, pc_background_of[value - 40]);
            }
            break;
        }
    }
}

namespace {

void set_modes(Emulator& p, void (*set)(Emulator&, uint16_t, int), int on) {
    const CsiParameters& cp = p.parser.parameters;
    for (int i = 0; i <= cp.index; ++i) set(p, cp.values[static_cast<size_t>(i)], on);
}

void set_terminal_mode_defaults(TerminalModes& m) {
    m.logical_width = 80;
    m.new_line_mode = 0;
    m.auto_wrap = 0;
    m.insert_mode = 0;
    m.cursor_visible = 1;
    m.screen_reversed = 0;
    m.logging = 0;
    std::memcpy(m.emulation, "VT220", sizeof m.emulation);
}

// A UTF-8 character that will not be completed: one "?" for what came, and
// the byte that cut it is read afresh, so an escape sequence behind a cut
// character still works.
void cut_short(Emulator& p, uint8_t byte) {
    p.parser.utf8 = Utf8Decoder{};
    enter(p, ground_state);
    put_malformed(p);
    ground_state(p, byte);
}

// A byte of a UTF-8 character; one that cannot follow the bytes before it
// cuts the character short.
void take_utf8(Emulator& p, uint8_t byte) {
    Utf8Decoder& u = p.parser.utf8;
    switch (u.take(byte)) {
    case Utf8Decoder::Step::more: enter(p, utf8_state); break;
    case Utf8Decoder::Step::done:
        enter(p, ground_state);
        put_character(p, u.code_point);
        break;
    case Utf8Decoder::Step::malformed:
        enter(p, ground_state);
        put_malformed(p);
        break;
    case Utf8Decoder::Step::broken: cut_short(p, byte); break;
    }
}

}  // namespace

// Every received byte: the parser first, then the log while logging is on.
int feed_received(Emulator& p, const uint8_t* bytes, int n) {
    Parser& parser = p.parser;
    int at = 0;
    while (at < n) {
        // The ground state and the parameters of a control sequence take as
        // many bytes as they can together; every other byte goes to the
        // state it finds.
        const uint8_t byte = bytes[at];
        const StateHandler state = parser.state;
        int length = 0;
        if (state == ground_state) {
            length = ground_bytes(p, bytes + at, n - at);
        } else if (state == csi_state || state == private_csi_state) {
            length = collect_parameters(p, bytes + at, n - at, state == csi_state ? 0x7F : 0xFF);
        }
        if (length == 0) {
            state(p, byte);
            length = 1;
        }
        if (p.modes.logging != 0) p.host.log_received(bytes + at, length);
        at += length;
        parser.previous_byte = bytes[at - 1];
    }
    return n;
}

// RIS, and the terminal's start: the stored modes (or the defaults without
// them), a blank screen in the stored width, and the cursor home.
void reset_terminal(Emulator& p) {
    // The screen's reversal as it is now: set_screen_reversed acts only on a
    // change from it, and the stored modes overwrite the field.
    const int16_t kept_reversed = p.modes.screen_reversed;
    // The user's colours come back, while screen_reversed still tells the
    // screen's state.
    set_host_colours(p, -1, -1);
    // The modes as PALVEN.SET stored them, else the defaults.
    if (!p.host.restore_stored_modes()) set_terminal_mode_defaults(p.modes);
    // Plain rendition, the parser in ground state with no character half read.
    start_attribute(p, ATTR_PLAIN);
    enter(p, ground_state);
    p.parser.utf8 = Utf8Decoder{};
    // The whole screen as the scrolling region, blank.
    set_scroll_region(p, 0, 0);
    erase_display(p);
    // G0 and G1 both US ASCII, G0 invoked.
    designate_charset(p, 0, 'B');
    designate_charset(p, 1, 'B');
    invoke_charset(p, 0);
    // A tab stop every eight columns.
    clear_all_tabs(p);
    set_default_tabs(p);
    // The stored width, cursor and reversal take effect.
    set_column_mode(p, static_cast<uint16_t>(p.modes.logical_width));
    set_cursor_visible(p, p.modes.cursor_visible);
    const int16_t stored_reversed = p.modes.screen_reversed;
    p.modes.screen_reversed = kept_reversed;
    set_screen_reversed(p, stored_reversed);
    // The cursor home, saved there; the byte before the next one is forgotten.
    move_cursor_to(p, 1, 1);
    save_cursor(p);
    p.parser.previous_byte = 0;
}

void send_device_attributes(Emulator& p) { p.host.send_reply(device_attributes_reply); }

// DSR. 5: the terminal is well (ESC [ 0 n); 6: where the cursor is (CPR,
// ESC [ row ; column R), the row counted from the top margin in origin mode
// and the pending-wrap column read as the last one. Other requests get no
// answer.
void send_status_report(Emulator& p, uint16_t request) {
    char reply[16];
    if (request == 5) {
        std::snprintf(reply, sizeof reply, "\x1b[0n");
    } else if (request == 6) {
        const TerminalState& t = p.terminal;
        int row = t.cursor_row;
        if (p.modes.origin_mode != 0) row = row - t.top_margin + 1;
        const int column = t.cursor_column > p.modes.logical_width ? p.modes.logical_width : t.cursor_column;
        std::snprintf(reply, sizeof reply, "\x1b[%d;%dR", row, column);
    } else {
        return;
    }
    p.host.send_reply(reply);
}

void sound_bell(Emulator& p) { p.platform.tone(880, 125); }

void host_bell(Emulator& p) {
    // Time 0 is before the first bell: now_ms + 1 keeps every bell's mark
    // above it.
    const uint64_t now = p.platform.now_ms() + 1;
    if (p.parser.bell_sounded_ms != 0 && now - p.parser.bell_sounded_ms < host_bell_quiet_ms) return;
    p.parser.bell_sounded_ms = now;
    sound_bell(p);
}

// SM / RM. The whole parameter is compared: 1049 is not 25 (nor 4 or 20).
void set_ansi_mode(Emulator& p, uint16_t mode, int on) {
    switch (mode) {
    case 4: p.modes.insert_mode = static_cast<int16_t>(on); break;     // IRM
    case 20: p.modes.new_line_mode = static_cast<int16_t>(on); break;  // LNM
    default: break;
    }
}

// DECSET / DECRST, also compared as whole values.
void set_dec_mode(Emulator& p, uint16_t mode, int on) {
    switch (mode) {
    case 1: p.host.set_cursor_key_mode(on != 0); break;                      // DECCKM
    case 3: set_column_mode(p, on ? 132 : 80); break;                        // DECCOLM
    case 5:                                                                  // DECSCNM
        flush_pending_run(p);
        set_screen_reversed(p, on);
        break;
    case 6: p.modes.origin_mode = static_cast<int16_t>(on); break;           // DECOM
    case 7: p.modes.auto_wrap = static_cast<int16_t>(on); break;             // DECAWM
    case 25: set_cursor_visible(p, on); break;                               // DECTCEM
    default: break;
    }
}

// 1. Printable bytes, 7Fh included, go to the screen.
// 2. BEL BS HT LF VT FF CR SO SI act; ESC starts a sequence.
// 3. From a UTF-8 host, bytes from 80h are characters (take_utf8).
// 4. Every other control, and every byte from 80h of a code page 437 host,
//    is ignored.
// The bytes from the first of the n that these rules take together (text,
// whole UTF-8 characters, ignored bytes from 80h), or the first; how many.
int ground_bytes(Emulator& p, const uint8_t* bytes, int n) {
    const uint8_t byte = bytes[0];
    if (p.host_charset == HostCharset::utf8 && (byte >= 0x80 || is_printable(byte))) {
        // Text and whole characters together, as they alternate.
        const int length = put_utf8_text(p, bytes, n);
        if (length != 0) return length;
        if (byte < 0x80) return put_text(p, bytes, n);
        take_utf8(p, byte);
        return 1;
    }
    if (is_printable(byte)) return put_text(p, bytes, n);
    if (byte >= 0x80) {
        int length = 1;
        while (length < n && bytes[length] >= 0x80) ++length;
        return length;
    }
    switch (byte) {
    case 0x07: host_bell(p); break;             // BEL
    case 0x08: move_cursor_by(p, -1, 0); break; // BS
    case 0x09: tab_forward(p); break;           // HT
    case 0x0A:                                  // LF
        if (p.modes.new_line_mode != 0) move_cursor_to(p, 1, 0);
        index_cursor(p);
        break;
    case 0x0B:                                  // VT
    case 0x0C: index_cursor(p); break;          // FF
    case 0x0D: move_cursor_to(p, 1, 0); break;  // CR
    case 0x0E: invoke_charset(p, 1); break;     // SO
    case 0x0F: invoke_charset(p, 0); break;     // SI
    case ESC:
        enter(p, escape_state);
        // The byte after it, when it has come, in the same step.
        if (n > 1) {
            escape_state(p, bytes[1]);
            return 2;
        }
        break;
    default: break;
    }
    return 1;
}

void ground_state(Emulator& p, uint8_t byte) { ground_bytes(p, &byte, 1); }

// The continuation bytes of a UTF-8 character. A line opened meanwhile to a
// code page 437 host cuts the character short too.
void utf8_state(Emulator& p, uint8_t byte) {
    if (p.host_charset != HostCharset::utf8) [[unlikely]] {
        cut_short(p, byte);
        return;
    }
    take_utf8(p, byte);
}

// The byte after ESC; anything not listed, a control or ESC included, is
// dropped and ends the sequence.
void escape_state(Emulator& p, uint8_t byte) {
    enter(p, ground_state);
    switch (byte) {
    case '#': enter(p, hash_state); break;
    case '(': enter(p, g0_designation_state); break;  // SCS G0
    case ')': enter(p, g1_designation_state); break;  // SCS G1
    case '7': save_cursor(p); break;                  // DECSC
    case '8': restore_cursor(p); break;               // DECRC
    case '=': p.host.set_keypad_mode(true); break;    // DECKPAM
    case '>': p.host.set_keypad_mode(false); break;   // DECKPNM
    case 'D': index_cursor(p); break;                 // IND
    case 'E':                                         // NEL
        move_cursor_to(p, 1, 0);
        index_cursor(p);
        break;
    case 'H': set_tab_here(p); break;                 // HTS
    case 'M': reverse_index_cursor(p); break;         // RI
    case 'Z': send_device_attributes(p); break;       // DECID
    case '[':                                         // CSI
        p.parser.parameters = CsiParameters{};
        enter(p, csi_state);
        break;
    case 'c': reset_terminal(p); break;               // RIS
    case ']':                                         // OSC
    case 'P':                                         // DCS
    case '_':                                         // APC
    case '^':                                         // PM
    case 'X':                                         // SOS
        enter(p, control_string_state);
        break;
    default: break;
    }
}

// After ESC [, bit 7 cleared. Every path out leads to ground: an ESC, a
// control or an unsupported final abandons the sequence unexecuted.
void csi_state(Emulator& p, uint8_t byte) {
    byte &= 0x7F;
    if (collect_parameters(p, &byte, 1, 0xFF) != 0) return;
    if (byte != '?' && take_foreign_byte(p, byte)) return;
    enter(p, ground_state);
    switch (byte) {
    case '?':
        // Only as the first byte after "[".
        if (p.parser.previous_byte == '[') {
            enter(p, private_csi_state);
        } else {
            enter(p, ignored_sequence_state);
        }
        break;
    case 'A': move_cursor_by(p, 0, static_cast<int16_t>(-move_count(p))); break;  // CUU
    case 'B': move_cursor_by(p, 0, move_count(p)); break;                         // CUD
    case 'C': move_cursor_by(p, move_count(p), 0); break;                         // CUF
    case 'D': move_cursor_by(p, static_cast<int16_t>(-move_count(p)), 0); break;  // CUB
    case 'H':                                                                     // CUP
    case 'f': {                                                                   // HVP
        const uint16_t row = parameter(p, 0) ? parameter(p, 0) : 1;
        const uint16_t column = parameter(p, 1) ? parameter(p, 1) : 1;
        move_cursor_to(p, column, row);
        break;
    }
    case 'J':  // ED
        switch (parameter(p, 0)) {
        case 0: erase_to_end_of_display(p); break;
        case 1: erase_from_start_of_display(p); break;
        case 2: erase_display(p); break;
        default: break;
        }
        break;
    case 'K':  // EL
        switch (parameter(p, 0)) {
        case 0: erase_to_end_of_line(p); break;
        case 1: erase_from_start_of_line(p); break;
        case 2:
            erase_from_start_of_line(p);
            erase_to_end_of_line(p);
            break;
        default: break;
        }
        break;
    case 'c': send_device_attributes(p); break;  // DA, whatever the parameters
    case 'n': send_status_report(p, parameter(p, 0)); break;  // DSR
    case 'g':                                    // TBC
        if (parameter(p, 0) == 0) {
            clear_tab_here(p);
        } else if (parameter(p, 0) == 3) {
            clear_all_tabs(p);
        }
        break;
    case 'h': set_modes(p, set_ansi_mode, 1); break;  // SM
    case 'l': set_modes(p, set_ansi_mode, 0); break;  // RM
    case 'm': select_graphic_rendition(p, p.parser.parameters); break;  // SGR
    case 'r': set_scroll_region(p, parameter(p, 0), parameter(p, 1)); break;  // DECSTBM
    default: break;
    }
}

// After ESC [ ?, bytes taken as they come.
void private_csi_state(Emulator& p, uint8_t byte) {
    if (collect_parameters(p, &byte, 1, 0xFF) != 0) return;
    if (take_foreign_byte(p, byte)) return;
    enter(p, ground_state);
    switch (byte) {
    case 'h': set_modes(p, set_dec_mode, 1); break;  // DECSET
    case 'l': set_modes(p, set_dec_mode, 0); break;  // DECRST
    default: break;
    }
}

// Any byte ends a designation, a control character included, unexecuted.
void g0_designation_state(Emulator& p, uint8_t byte) {
    enter(p, ground_state);
    designate_charset(p, 0, byte);
}

void g1_designation_state(Emulator& p, uint8_t byte) {
    enter(p, ground_state);
    designate_charset(p, 1, byte);
}

// ESC # and its byte (DECDHL, DECALN ...) have no effect.
void hash_state(Emulator& p, uint8_t) { enter(p, ground_state); }

// The rest of a control sequence that is ignored: parameter and intermediate
// bytes up to the final byte. A control or ESC abandons it, as in csi_state.
void ignored_sequence_state(Emulator& p, uint8_t byte) {
    byte &= 0x7F;
    if (byte >= 0x20 && byte <= 0x3F) return;
    if (byte != 0x7F) enter(p, ground_state);
}

// A control string (OSC, DCS, APC, PM, SOS: window titles, colour queries,
// hyperlinks, terminal queries) is ignored up to its end, BEL or ESC \. Any
// other control ends it too and is carried out, so a stray ESC ] from a noisy
// line costs at most the rest of its line.
void control_string_state(Emulator& p, uint8_t byte) {
    if (byte == ESC) {
        enter(p, control_string_escape_state);
    } else if (byte == 0x07 || byte == 0x18 || byte == 0x1A) {
        enter(p, ground_state);
    } else if (byte < 0x20) {
        enter(p, ground_state);
        ground_state(p, byte);
    }
}

// ESC \ ends the string; any other byte is read as the one after an ESC.
void control_string_escape_state(Emulator& p, uint8_t byte) {
    enter(p, ground_state);
    if (byte != '\\') escape_state(p, byte);
}

}  // namespace palven
