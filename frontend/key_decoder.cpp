#include "frontend/key_decoder.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "platform/cp437.h"
#include "frontend/key_decoder_tables.h"
#include "frontend/sequence_params.h"
#include "platform/pc_keys.h"

namespace palven::frontend {
namespace {

using namespace key_decoder_tables;
using Events = std::vector<KeyEvent>;

constexpr int event_press = 1;
constexpr int event_repeat = 2;
constexpr int event_release = 3;

// xterm modifier parameter: 1 + bits (kitty adds super 8, hyper 16, meta 32,
// caps lock 64, num lock 128). Meta counts as Alt; Super and Hyper are ignored.
struct Modifiers {
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
    bool caps_lock = false;
};

Modifiers modifiers_from(int32_t value) {
    const unsigned bits = value > 1 ? static_cast<unsigned>(value - 1) : 0;
    Modifiers m;
    m.shift = (bits & 1) != 0;
    m.alt = (bits & (2 | 32)) != 0;
    m.ctrl = (bits & 4) != 0;
    m.caps_lock = (bits & 64) != 0;
    return m;
}

// The BIOS has no code for a combination of modifiers: Alt wins, then Ctrl, then Shift.
uint16_t pick(const KeyColumns& k, Modifiers m) {
    if (m.alt) return k.alt;
    if (m.ctrl) return k.ctrl;
    if (m.shift) return k.shift;
    return k.plain;
}

struct Key {
    uint16_t code = 0;
    bool grey_enter = false;
};

Key pick_keypad(Keypad which, Modifiers m, bool numlock_off) {
    const KeypadKey& k = keypad_keys[which];
    uint16_t code;
    if (m.alt) {
        code = k.alt;
    } else if (m.ctrl) {
        code = k.ctrl;
    } else {
        code = (numlock_off != m.shift) ? k.numlock_off : k.numlock_on;
    }
    return {code, k.grey_enter};
}

// For each ASCII character, the key of char_keys that types it (its place
// plus one, 0 for none) and whether with Shift: a paste looks up every byte.
struct CharKeyIndex {
    uint8_t place[128] = {};
    bool shifted[128] = {};
};

constexpr CharKeyIndex make_char_key_index() {
    CharKeyIndex index;
    for (size_t i = std::size(char_keys); i-- > 0;) {
        // Backwards, so that the first key that types a character wins.
        const auto normal = static_cast<unsigned char>(char_keys[i].normal);
        const auto shifted = static_cast<unsigned char>(char_keys[i].shifted);
        if (shifted < 128) {
            index.place[shifted] = static_cast<uint8_t>(i + 1);
            index.shifted[shifted] = true;
        }
        if (normal < 128) {
            index.place[normal] = static_cast<uint8_t>(i + 1);
            index.shifted[normal] = false;
        }
    }
    return index;
}

constexpr CharKeyIndex char_key_index = make_char_key_index();
static_assert(std::size(char_keys) < 255);

const CharKey* find_char_key(uint32_t c, bool& is_shifted) {
    if (c >= 128 || char_key_index.place[c] == 0) return nullptr;
    is_shifted = char_key_index.shifted[c];
    return &char_keys[char_key_index.place[c] - 1];
}

// The key code of a typed character: ASCII with the US scan code, anything
// else as its CP437 character with scan byte 0 (as Alt+keypad entry gives).
// 0 when the PC cannot type it.
uint16_t character_code(uint32_t cp) {
    if (cp >= 0x20 && cp < 0x7F) {
        bool is_shifted = false;
        const CharKey* k = find_char_key(cp, is_shifted);
        return k ? static_cast<uint16_t>(k->scan << 8 | cp) : 0;
    }
    // Below 80h the PC's glyphs are control characters on the line.
    if (cp >= 0x80) {
        const std::optional<uint8_t> code = cp437_shown_as(cp);
        if (code && *code >= 0x80) return *code;
    }
    return 0;
}

void emit_key(Events& out, uint16_t code, bool grey_enter = false, bool pasted = false) {
    if (code == 0) return;
    KeyEvent e;
    e.code = code;
    e.grey_enter = grey_enter;
    e.pasted = pasted;
    out.push_back(e);
}

// A typed character: its key code, and the character itself for a host that
// gets characters rather than the PC's codes. One the PC has no code for
// (the euro sign) is a key of code 0 that only such a host hears of.
void emit_character(Events& out, uint32_t cp, bool pasted = false) {
    KeyEvent e;
    e.code = character_code(cp);
    e.character = cp >= 0x80 ? cp : 0;
    e.pasted = pasted;
    // A character that no UTF-8 can carry (a protocol's number that is a
    // surrogate, say) is no key.
    if (!is_unicode_scalar(cp)) return;
    if (e.code != 0 || cp >= 0xA0) out.push_back(e);
}

void emit_reply(Events& out, KeyEvent::Kind kind, int32_t value) {
    KeyEvent e;
    e.kind = kind;
    e.flags = value > 0 ? static_cast<uint8_t>(std::min<int32_t>(value, 255)) : 0;
    out.push_back(e);
}

uint16_t alt_code_for_byte(uint8_t b) {
    if (b < 0x20) return alt_control_codes[b];
    if (b == 0x7F) return key_alt_backspace;
    bool is_shifted = false;
    const CharKey* k = find_char_key(b, is_shifted);
    return k ? k->alt : 0;
}

// Alt with a printable key, from the ESC prefix: the key's code, and the
// character as typed, so that Alt-Shift-a goes to the host as ESC A.
void emit_alt_character(Events& out, uint8_t byte) {
    KeyEvent e;
    e.code = alt_code_for_byte(byte);
    e.character = byte;
    if (e.code != 0) out.push_back(e);
}

// The modifier field as the decoder takes it: what is held, and the raw
// value (1 when absent) for the Alt tracking.
struct ReportedModifiers {
    Modifiers held;
    unsigned bits;
};

ReportedModifiers reported_modifiers(int32_t value) {
    return {modifiers_from(value), value > 0 ? static_cast<unsigned>(value) : 1};
}

bool valid_event(int32_t event) {
    return event == -1 || event == event_press || event == event_repeat || event == event_release;
}

// The kitty protocol's event type, the modifier field's sub-field; a key
// without one is pressed.
int32_t reported_event(const SequenceParams& p) {
    const int32_t event = p.get(1, 1);
    return event == -1 ? event_press : event;
}

}  // namespace

void KeyDecoder::feed(const uint8_t* data, size_t length, uint64_t now_ms, Events& out) {
    // A caller that was late with flush_due still sees the ESC alone, and
    // the paste ended.
    if (const uint64_t due = next_deadline(); due != 0 && now_ms >= due) flush_due(now_ms, out);
    for (size_t i = 0; i < length; ++i) {
        last_byte_ms_ = now_ms;
        (this->*state_)(data[i], out);
    }
}

void KeyDecoder::flush_due(uint64_t now_ms, Events& out) {
    const uint64_t due = next_deadline();
    if (due == 0 || now_ms < due) return;
    if (state_ == &KeyDecoder::paste_state) {
        end_paste(out);
        return;
    }
    const bool bare = sequence_length_ == 0 && !sequence_overflow_;
    // ESC and ESC [ / ESC O / ESC P ... with nothing behind are Esc and Alt keys;
    // anything longer is a sequence cut short and is dropped.
    if (state_ == &KeyDecoder::escape_state) {
        emit_key(out, key_escape);
    } else if (state_ == &KeyDecoder::csi_state && bare) {
        emit_key(out, alt_code_for_byte('['));
    } else if (state_ == &KeyDecoder::ss3_state && bare) {
        emit_key(out, alt_code_for_byte('O'));
    } else if (state_ == &KeyDecoder::string_state && !string_has_content_) {
        emit_key(out, alt_code_for_byte(string_introducer_));
    }
    enter(&KeyDecoder::ground_state);
}

uint64_t KeyDecoder::next_deadline() const {
    if (state_ == &KeyDecoder::paste_state) return last_byte_ms_ + paste_wait_ms;
    return waiting() ? last_byte_ms_ + esc_wait_ms : 0;
}

bool KeyDecoder::waiting() const {
    return state_ == &KeyDecoder::escape_state || state_ == &KeyDecoder::csi_state ||
           state_ == &KeyDecoder::ss3_state || state_ == &KeyDecoder::console_function_key_state ||
           state_ == &KeyDecoder::string_state || state_ == &KeyDecoder::string_escape_state;
}

void KeyDecoder::enter(State state) {
    state_ = state;
    sequence_length_ = 0;
    sequence_overflow_ = false;
}

void KeyDecoder::collect(uint8_t byte) {
    if (sequence_length_ < max_sequence_bytes)
        sequence_[sequence_length_++] = byte;
    else
        sequence_overflow_ = true;
}

// A byte that cannot be part of the sequence ends it unfinished: the sequence
// is dropped, ESC starts the next one, CAN and SUB only cancel, and anything
// else is a key of its own.
void KeyDecoder::abandon_sequence(uint8_t byte, Events& out) {
    enter(&KeyDecoder::ground_state);
    if (byte == 0x1B)
        enter(&KeyDecoder::escape_state);
    else if (byte != 0x18 && byte != 0x1A)
        ground_state(byte, out);
}

// Typed bytes: C0 controls are Ctrl keys, printable ASCII the keys of the US
// layout, UTF-8 characters their CP437 codes, ESC the start of a sequence.
void KeyDecoder::ground_state(uint8_t byte, Events& out) {
    if (byte == 0x1B) {
        enter(&KeyDecoder::escape_state);
    } else if (byte < 0x20) {
        emit_key(out, control_codes[byte], byte == 0x0A);
    } else if (byte < 0x7F) {
        emit_character(out, byte);
    } else if (byte == 0x7F) {
        emit_key(out, key_backspace);  // DEL
    } else {
        if (utf8_.take(byte) == Utf8Decoder::Step::more) state_ = &KeyDecoder::utf8_state;
    }
}

// A malformed character is dropped; a byte that broke one is read afresh.
void KeyDecoder::utf8_state(uint8_t byte, Events& out) {
    switch (utf8_.take(byte)) {
    case Utf8Decoder::Step::more:
        return;
    case Utf8Decoder::Step::done:
        emit_character(out, utf8_.code_point);
        break;
    case Utf8Decoder::Step::malformed:
        break;
    case Utf8Decoder::Step::broken:
        state_ = &KeyDecoder::ground_state;
        ground_state(byte, out);
        return;
    }
    state_ = &KeyDecoder::ground_state;
}

// After ESC: CSI, SS3 and the string introducers start sequences; ESC ESC is
// two Esc keys; any other byte is that key with Alt (the ESC prefix).
void KeyDecoder::escape_state(uint8_t byte, Events& out) {
    switch (byte) {
    case '[':
        enter(&KeyDecoder::csi_state);
        return;
    case 'O':
        enter(&KeyDecoder::ss3_state);
        return;
    case 'P':  // DCS
    case ']':  // OSC
    case '_':  // APC
        string_introducer_ = byte;
        string_has_content_ = false;
        enter(&KeyDecoder::string_state);
        return;
    case 0x1B:
        emit_key(out, key_escape);
        return;
    default:
        break;
    }
    enter(&KeyDecoder::ground_state);
    if (byte > 0x20 && byte < 0x7F)
        emit_alt_character(out, byte);
    else if (byte < 0x80)
        emit_key(out, alt_code_for_byte(byte), byte == 0x0A);
    else
        ground_state(byte, out);  // Alt with a non-ASCII character: the character
}

void KeyDecoder::csi_state(uint8_t byte, Events& out) {
    if (byte >= 0x20 && byte <= 0x3F) {
        collect(byte);
    } else if (byte >= 0x40 && byte <= 0x7E) {
        if (byte == '[' && sequence_length_ == 0 && !sequence_overflow_) {
            enter(&KeyDecoder::console_function_key_state);
            return;
        }
        if (!sequence_overflow_) dispatch_csi(byte, out);
        if (state_ == &KeyDecoder::csi_state) enter(&KeyDecoder::ground_state);
        else sequence_length_ = 0;
    } else {
        abandon_sequence(byte, out);
    }
}

void KeyDecoder::ss3_state(uint8_t byte, Events& out) {
    if (byte >= 0x20 && byte <= 0x3F) {
        collect(byte);
    } else if (byte >= 0x40 && byte <= 0x7E) {
        if (!sequence_overflow_) dispatch_ss3(byte, out);
        enter(&KeyDecoder::ground_state);
    } else {
        abandon_sequence(byte, out);
    }
}

// Linux console: ESC [ [ A ... ESC [ [ E are F1-F5.
void KeyDecoder::console_function_key_state(uint8_t byte, Events& out) {
    static constexpr KeyColumns keys[] = {f1, f2, f3, f4, f5};
    if (byte >= 'A' && byte <= 'E') {
        emit_key(out, keys[byte - 'A'].plain);
        enter(&KeyDecoder::ground_state);
    } else if (byte >= 0x20 && byte <= 0x7E) {
        enter(&KeyDecoder::ground_state);
    } else {
        abandon_sequence(byte, out);
    }
}

// DCS, OSC and APC replies are skipped, not stored, so they may be of any
// length. They end with ST (ESC \) or BEL; CAN and SUB cancel them.
void KeyDecoder::string_state(uint8_t byte, Events&) {
    if (byte == 0x1B)
        state_ = &KeyDecoder::string_escape_state;
    else if (byte == 0x07 || byte == 0x18 || byte == 0x1A)
        enter(&KeyDecoder::ground_state);
    else
        string_has_content_ = true;
}

void KeyDecoder::string_escape_state(uint8_t byte, Events& out) {
    if (byte == '\\') {
        enter(&KeyDecoder::ground_state);
        return;
    }
    // An ESC inside the string ends it and starts a sequence of its own.
    enter(&KeyDecoder::escape_state);
    escape_state(byte, out);
}

// Bracketed paste: everything up to ESC [ 2 0 1 ~ is text, taken byte by byte so
// a paste may be of any length and split anywhere.
void KeyDecoder::paste_state(uint8_t byte, Events& out) {
    static constexpr uint8_t paste_end[] = {0x1B, '[', '2', '0', '1', '~'};
    if (byte == paste_end[paste_end_matched_]) {
        if (++paste_end_matched_ == sizeof paste_end) {
            paste_end_matched_ = 0;
            paste_after_cr_ = false;
            utf8_ = Utf8Decoder{};
            state_ = &KeyDecoder::ground_state;
        }
        return;
    }
    if (paste_end_matched_ > 0) {
        // Not the end after all: what looked like it was pasted text.
        const uint8_t matched = paste_end_matched_;
        paste_end_matched_ = 0;
        for (uint8_t i = 0; i < matched; ++i) paste_byte(paste_end[i], out);
        paste_state(byte, out);
        return;
    }
    paste_byte(byte, out);
}

void KeyDecoder::paste_byte(uint8_t byte, Events& out) {
    const bool after_cr = paste_after_cr_;
    paste_after_cr_ = false;
    if (byte >= 0x80 || utf8_.remaining != 0) {
        switch (utf8_.take(byte)) {
        case Utf8Decoder::Step::done:
            emit_character(out, utf8_.code_point, true);
            return;
        case Utf8Decoder::Step::more:
        case Utf8Decoder::Step::malformed:
            return;
        case Utf8Decoder::Step::broken:
            paste_byte(byte, out);
            return;
        }
    }
    if (byte == '\r' || byte == '\n') {
        if (byte == '\n' && after_cr) return;  // CR LF is one line end
        paste_after_cr_ = byte == '\r';
        emit_key(out, key_enter, false, true);
    } else if (byte < 0x20) {
        emit_key(out, control_codes[byte], false, true);
    } else if (byte == 0x7F) {
        emit_key(out, key_backspace, false, true);
    } else {
        emit_character(out, byte, true);
    }
}

// The Alt bit of the shift flags follows the kitty protocol's press and release
// reports of the Alt keys. Any report whose modifiers lack Alt clears it, so a
// lost release cannot leave it stuck; legacy sequences never set it.
void KeyDecoder::track_alt(uint32_t key, unsigned modifiers, int event, Events& out) {
    const bool was_down = left_alt_down_ || right_alt_down_;
    const bool alt_bit = ((modifiers > 1 ? modifiers - 1 : 0) & 2) != 0;
    const bool is_alt_key = key == kitty_left_alt || key == kitty_right_alt;
    if (key == kitty_left_alt) left_alt_down_ = event != event_release;
    if (key == kitty_right_alt) right_alt_down_ = event != event_release;
    if (!alt_bit) {
        left_alt_down_ = right_alt_down_ = false;
    } else if (is_alt_key && event == event_release && !left_alt_down_ && !right_alt_down_) {
        // Released one Alt key, and the report says Alt is still held: the other one.
        (key == kitty_left_alt ? right_alt_down_ : left_alt_down_) = true;
    }
    const bool down = left_alt_down_ || right_alt_down_;
    if (down != was_down) {
        KeyEvent e;
        e.kind = KeyEvent::Kind::shift_flags;
        e.flags = down ? 0x08 : 0x00;
        out.push_back(e);
    }
}

// A CSI sequence is a terminal's reply when it carries the '?' prefix, else a
// key in one of three protocols: modifyOtherKeys (CSI 27 ; m ; key ~), the
// kitty keyboard protocol (CSI key u) or the legacy xterm forms (CSI n ~,
// CSI 1 ; m X). CSI 200 ~ starts a bracketed paste.
void KeyDecoder::dispatch_csi(uint8_t final_byte, Events& out) {
    const SequenceParams p = parse_sequence_params(sequence_, sequence_length_);
    if (p.malformed) return;
    if (p.prefix == '?') {
        terminal_reply(p, final_byte, out);
        return;
    }
    // Other replies (DA2, SGR mouse, DECRPM of ANSI modes, ...) carry a prefix
    // or an intermediate and are no keys.
    if (p.prefix != 0 || p.intermediate != 0) return;
    if (!valid_event(p.get(1, 1))) return;

    if (final_byte == '~' && p.get(0, 0) == 200) {
        start_paste();
    } else if (final_byte == '~' && p.get(0, 0) == 27) {
        modify_other_keys_key(p, out);
    } else if (final_byte == 'u') {
        kitty_key(p, out);
    } else {
        legacy_key(p, final_byte, out);
    }
}

// The replies palven asks for: the kitty keyboard flags, DA1, and DECRPM of
// the synchronised-output mode.
void KeyDecoder::terminal_reply(const SequenceParams& p, uint8_t final_byte, Events& out) {
    if (p.intermediate == 0 && final_byte == 'u') {
        emit_reply(out, KeyEvent::Kind::kitty_flags, p.get(0, 0));
    } else if (p.intermediate == 0 && final_byte == 'c') {
        emit_reply(out, KeyEvent::Kind::primary_da, 0);
    } else if (p.intermediate == '$' && final_byte == 'y' && p.get(0, 0) == 2026) {
        emit_reply(out, KeyEvent::Kind::sync_supported, p.get(1, 0));  // DECRPM
    }
}

// A paste cut short: what looked like the start of its end marker was text.
void KeyDecoder::end_paste(Events& out) {
    static constexpr uint8_t paste_end[] = {0x1B, '[', '2', '0', '1'};
    for (uint8_t i = 0; i < paste_end_matched_ && i < sizeof paste_end; ++i) paste_byte(paste_end[i], out);
    paste_end_matched_ = 0;
    paste_after_cr_ = false;
    utf8_ = Utf8Decoder{};
    state_ = &KeyDecoder::ground_state;
}

void KeyDecoder::start_paste() {
    paste_end_matched_ = 0;
    paste_after_cr_ = false;
    utf8_ = Utf8Decoder{};
    state_ = &KeyDecoder::paste_state;
}

// xterm modifyOtherKeys: CSI 27 ; m ; key ~. An unmodified character types
// itself; with Ctrl or Alt it is the PC key's Ctrl or Alt code.
void KeyDecoder::modify_other_keys_key(const SequenceParams& p, Events& out) {
    const int32_t key = p.get(2, 0);
    if (key < 0) return;
    const ReportedModifiers r = reported_modifiers(p.get(1, 0));
    track_alt(static_cast<uint32_t>(key), r.bits, event_press, out);
    if (key >= 0x20 && key < 0x7F && !r.held.alt && !r.held.ctrl) {
        emit_character(out, static_cast<uint32_t>(key));
        return;
    }
    for (const KittyKey& k : kitty_keys)
        if (k.code == key) {
            emit_key(out, pick(k.columns, r.held));
            return;
        }
    bool is_shifted = false;
    const CharKey* c = find_char_key(static_cast<uint32_t>(key), is_shifted);
    if (c) emit_key(out, r.held.alt ? c->alt : c->ctrl);
}

// The kitty keyboard protocol: CSI key[:shifted] ; modifiers[:event] ; text u.
// Press and release reports of the Alt keys drive the Alt bit; releases type
// nothing.
void KeyDecoder::kitty_key(const SequenceParams& p, Events& out) {
    const int32_t key = p.get(0, 0);
    if (key < 0) return;
    const uint32_t code = static_cast<uint32_t>(key);
    const ReportedModifiers r = reported_modifiers(p.get(1, 0));
    const Modifiers m = r.held;
    const int32_t event = reported_event(p);
    track_alt(code, r.bits, event, out);
    if (event == event_release) return;
    if (code == kitty_pause) {
        // Pause with Ctrl is Break. Pause alone holds a PC until the next
        // key; here it is no key.
        if (m.ctrl) {
            KeyEvent e;
            e.code = key_ctrl_break;
            out.push_back(e);
        }
        return;
    }
    for (const KittyKey& k : kitty_keys)
        if (k.code == code) {
            emit_key(out, pick(k.columns, m));
            return;
        }
    for (const KittyKeypadKey& k : kitty_keypad_keys)
        if (k.code == code) {
            const Key kp = pick_keypad(k.key, m, k.numlock_off);
            emit_key(out, kp.code, kp.grey_enter);
            return;
        }
    // Private-use codes are functional keys without a PC key (F13 and up,
    // media keys, lock and modifier keys); C0 and DEL are handled above.
    if (code < 0x20 || code == 0x7F || (code >= 0xE000 && code <= 0xF8FF) || code > 0x10FFFF)
        return;
    bool is_shifted = false;
    const CharKey* c = code < 0x80 ? find_char_key(code, is_shifted) : nullptr;
    if (m.alt || m.ctrl) {
        if (c) emit_key(out, m.alt ? c->alt : c->ctrl);
        return;
    }
    if (p.get(2, 0) >= 0) {
        // Associated text: the characters the key typed, in the user's layout.
        for (int i = 0; i < p.subs[2] && i < SequenceParams::max_subs; ++i) {
            const int32_t t = p.get(2, i);
            if (t >= 0) emit_character(out, static_cast<uint32_t>(t));
        }
        return;
    }
    uint32_t ch = code;
    const int32_t shifted_key = p.get(0, 1);
    if (m.shift && shifted_key > 0) {
        ch = static_cast<uint32_t>(shifted_key);
    } else if (c && !is_shifted) {
        const bool letter = c->normal >= 'a' && c->normal <= 'z';
        const bool upper = m.shift != (letter && m.caps_lock);
        ch = static_cast<unsigned char>(upper ? c->shifted : c->normal);
    }
    emit_character(out, ch);
}

// The legacy xterm keys: CSI n ; m ~ (VT220-style editing and function keys)
// and CSI 1 ; m X (cursor keys, Home, End, F1-F4 with modifiers). The kitty
// protocol sends these forms too, with an event sub-field.
void KeyDecoder::legacy_key(const SequenceParams& p, uint8_t final_byte, Events& out) {
    const int32_t mods = p.get(1, 0);
    const ReportedModifiers r = reported_modifiers(mods);
    const int32_t event = reported_event(p);
    const KeyColumns* columns = nullptr;
    if (final_byte == '~') {
        for (const TildeKey& k : tilde_keys)
            if (k.number == p.get(0, 0)) columns = &k.columns;
    } else {
        for (const LetterKey& k : letter_keys)
            if (k.final_byte == final_byte) columns = &k.columns;
        const int32_t first = p.get(0, 0);
        if (p.fields > 2 || (first != -1 && first != 1)) return;
        // CSI 1;m R is xterm's modified F3 but also a cursor position report
        // for row 1; only the modifier values 2-16 are taken as F3.
        if (final_byte == 'R' && (p.fields != 2 || mods < 2 || mods > 16)) return;
    }
    if (!columns) return;
    track_alt(0, r.bits, event, out);
    if (event != event_release) emit_key(out, pick(*columns, r.held));
}

void KeyDecoder::dispatch_ss3(uint8_t final_byte, Events& out) {
    const SequenceParams p = parse_sequence_params(sequence_, sequence_length_);
    if (p.malformed || p.prefix != 0 || p.intermediate != 0) return;
    // A modifier digit before the final byte (Konsole, foot, Ghostty); the
    // last parameter when there are several.
    const ReportedModifiers r = reported_modifiers(p.fields > 0 ? p.get(p.fields - 1, 0) : -1);
    const Modifiers m = r.held;
    track_alt(0, r.bits, event_press, out);
    for (const LetterKey& k : letter_keys)
        if (k.final_byte == final_byte && final_byte != 'Z') {
            emit_key(out, pick(k.columns, m));
            return;
        }
    for (const Ss3KeypadKey& k : ss3_keypad_keys)
        if (k.final_byte == final_byte) {
            const Key kp = pick_keypad(k.key, m, false);
            emit_key(out, kp.code, kp.grey_enter);
            return;
        }
}

}  // namespace palven::frontend
