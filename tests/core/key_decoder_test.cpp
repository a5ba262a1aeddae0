/*
 * Feeds KeyDecoder the bytes terminals send and compares the key and reply events it returns with
 * expected lists. Tables of cases go through check_cases to decode_every_way, which decodes the
 * same bytes whole and cut up, so a split read must not change the result. The fixture tests
 * instead keep one decoder and a clock moved by hand, to look at what happens between reads: the
 * wait after ESC, the wait inside a paste and the bytes held back. Small builders make the
 * expected events; a key code has the PC's scan code in the high byte and its character in the low
 * one.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "frontend/key_decoder.h"

namespace palven::frontend {

// static: other test files may compare events too.
static bool operator==(const KeyEvent& a, const KeyEvent& b) {
    // Every field counts, so an expected event also states what must not be set: key(0x1C0D) does
    // not match a keypad Enter or a pasted one, although the code is the same.
    return a.kind == b.kind && a.code == b.code && a.flags == b.flags &&
           a.grey_enter == b.grey_enter && a.pasted == b.pasted && a.character == b.character;
}

// This and operator== stand in the event's own namespace because gtest and the vector comparison
// find them by argument-dependent lookup, which does not reach into the unnamed namespace below.
// Without PrintTo a failed comparison would show raw bytes.
static void PrintTo(const KeyEvent& e, std::ostream* os) {
    char text[100];
    std::snprintf(text, sizeof text, "{kind %d code %04X flags %02X%s%s U+%04X}", static_cast<int>(e.kind),
                  e.code, e.flags, e.grey_enter ? " grey" : "", e.pasted ? " pasted" : "",
                  static_cast<unsigned>(e.character));
    *os << text;
}

namespace {

// Macros, not constants, so that the pieces join with the literals beside them. The join also ends
// the hex escape: ESC "a" is two bytes, while "\x1ba" written as one literal would read the a as
// another hex digit.
#define ESC "\x1b"
#define CSI "\x1b["
#define SS3 "\x1bO"

using Kind = KeyEvent::Kind;

// Sets the code alone; the other fields keep their defaults and are compared with those defaults.
KeyEvent key(uint16_t code) {
    KeyEvent e;
    e.code = code;
    return e;
}

// A character the PC's code does not tell (one beyond ASCII, or a printable
// one with Alt): the code (0 for none) and the character.
KeyEvent typed(uint16_t code, char32_t character, bool is_pasted = false) {
    // For example typed(0x0082, 0xE9) is e acute: no scan code, its CP437 byte 0x82, and the
    // Unicode character beside it.
    KeyEvent e = key(code);
    e.character = character;
    e.pasted = is_pasted;
    return e;
}

// The keypad Enter shares its codes with the main Enter (0x1C0D, with Ctrl 0x1C0A), so the flag is
// what tells them apart.
KeyEvent grey(uint16_t code) {
    KeyEvent e = key(code);
    e.grey_enter = true;
    return e;
}

KeyEvent pasted(uint16_t code) {
    KeyEvent e = key(code);
    e.pasted = true;
    return e;
}

// The flags hold the number taken from the reply: 11 for CSI ?11u, 2 for the mode report
// ?2026;2$y. A DA1 reply is expected with 0 whatever its parameters were.
KeyEvent reply(Kind kind, uint8_t flags) {
    KeyEvent e;
    e.kind = kind;
    e.flags = flags;
    return e;
}

std::vector<KeyEvent> pasted_text(const std::vector<uint16_t>& codes) {
    std::vector<KeyEvent> events;
    for (uint16_t c : codes) events.push_back(pasted(c));
    return events;
}

// The decoder and the clock last for the whole test, so one call sees what the call before left
// waiting. Each helper returns just the events of its own call. The clock moves when a test
// changes now, and it starts away from 0 because a deadline of 0 means that nothing is waiting.
class KeyDecoderTest : public ::testing::Test {
protected:
    std::vector<KeyEvent> feed(const std::string& bytes) {
        std::vector<KeyEvent> out;
        decoder.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now, out);
        return out;
    }
    std::vector<KeyEvent> flush() {
        std::vector<KeyEvent> out;
        decoder.flush_due(now, out);
        return out;
    }

    KeyDecoder decoder;
    uint64_t now = 1000;
};

// Decodes bytes whole, then again cut at every point and byte by byte, and
// checks all three agree (a sequence split over reads decodes the same).
std::vector<KeyEvent> decode_every_way(const std::string& bytes) {
    // Each run starts with a new decoder and takes the cut points in rising order. All pieces
    // arrive at the same time, 1000, so no wait can end between them; the flush at 2000 then
    // brings out what was still waiting, such as a lone ESC.
    auto run = [&](const std::vector<size_t>& cuts) {
        KeyDecoder d;
        std::vector<KeyEvent> out;
        size_t start = 0;
        for (size_t cut : cuts) {
            d.feed(reinterpret_cast<const uint8_t*>(bytes.data()) + start, cut - start, 1000, out);
            start = cut;
        }
        // The rest after the last cut; with no cuts this is the whole string.
        d.feed(reinterpret_cast<const uint8_t*>(bytes.data()) + start, bytes.size() - start, 1000, out);
        d.flush_due(2000, out);
        return out;
    };
    const std::vector<KeyEvent> whole = run({});
    // Cuts run from 1 to size - 1, so no piece is empty and a single byte is not cut at all.
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    for (size_t cut = 1; cut < bytes.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        EXPECT_EQ(run({cut}), whole);
    }
    std::vector<size_t> every;
    for (size_t cut = 1; cut < bytes.size(); ++cut) every.push_back(cut);
    EXPECT_EQ(run(every), whole);
    return whole;
}

// The bytes are a std::string so that a NUL can be part of them: the Ctrl-@ case gives its length,
// 5, because a plain literal would end at its first byte.
struct Case {
    const char* terminal;
    const char* what;
    std::string bytes;
    std::vector<KeyEvent> expected;
};

// The cut runs are compared with the whole run inside decode_every_way, so one comparison with the
// table covers them all.
void check_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.terminal) + ": " + c.what);
        EXPECT_EQ(decode_every_way(c.bytes), c.expected);
    }
}

// The low byte follows the character and the high byte the key: a is 0x1E61, A is 0x1E41 and
// Ctrl-A is 0x1E01. Beyond ASCII the scan code is 0 and the low byte is the CP437 glyph,
// look-alikes included, so beta and sharp s both give 0xE1. The smiley's glyph sits at 0x01, where
// it would pass for a control character, so it gets code 0 and just its character, as a character
// without any glyph does.
TEST(KeyDecoderTable, typed_characters_and_control_keys) {
    check_cases({
        {"any", "a", "a", {key(0x1E61)}},
        {"any", "A", "A", {key(0x1E41)}},
        {"any", "digits", "10", {key(0x0231), key(0x0B30)}},
        {"any", "shifted digits", "!@)", {key(0x0221), key(0x0340), key(0x0B29)}},
        {"any", "punctuation", "-=[];'`\\,./", {key(0x0C2D), key(0x0D3D), key(0x1A5B), key(0x1B5D),
                                                 key(0x273B), key(0x2827), key(0x2960), key(0x2B5C),
                                                 key(0x332C), key(0x342E), key(0x352F)}},
        {"any", "shifted punctuation", "_+{}:\"~|<>?", {key(0x0C5F), key(0x0D2B), key(0x1A7B),
                                                        key(0x1B7D), key(0x273A), key(0x2822),
                                                        key(0x297E), key(0x2B7C), key(0x333C),
                                                        key(0x343E), key(0x353F)}},
        {"any", "space", " ", {key(0x3920)}},
        {"any", "Enter is CR", "\r", {key(0x1C0D)}},
        {"any", "Backspace as DEL", "\x7f", {key(0x0E08)}},
        {"any", "Backspace as BS", "\x08", {key(0x0E08)}},
        {"any", "Tab", "\t", {key(0x0F09)}},
        {"any", "Ctrl-A, Ctrl-C, Ctrl-Z", "\x01\x03\x1a", {key(0x1E01), key(0x2E03), key(0x2C1A)}},
        {"any", "Ctrl-@, Ctrl-\\, Ctrl-], Ctrl-6, Ctrl--", std::string("\0\x1c\x1d\x1e\x1f", 5),
         {key(0x0300), key(0x2B1C), key(0x1B1D), key(0x071E), key(0x0C1F)}},
        {"any", "Esc alone", ESC, {key(0x011B)}},
        {"any", "Esc twice", ESC ESC, {key(0x011B), key(0x011B)}},
        {"VTE", "e acute in UTF-8", "\xc3\xa9", {typed(0x0082, 0xE9)}},
        {"VTE", "pound, sharp s, box corner", "\xc2\xa3\xc3\x9f\xe2\x94\x8c",
         {typed(0x009C, 0xA3), typed(0x00E1, 0xDF), typed(0x00DA, 0x250C)}},
        {"VTE", "no CP437 glyph: euro, emoji", "\xe2\x82\xac\xf0\x9f\x98\x80",
         {typed(0, 0x20AC), typed(0, 0x1F600)}},
        {"VTE", "three quarters (no CP437 glyph) before Ctrl-^", "\xc2\xbe\x1e", {typed(0, 0xBE), key(0x071E)}},
        {"VTE", "Greek layout: beta, mu, omega as the CP437 look-alikes", "\xce\xb2\xce\xbc\xce\xa9",
         {typed(0x00E1, 0x3B2), typed(0x00E6, 0x3BC), typed(0x00EA, 0x3A9)}},
        {"VTE", "ohm sign as omega", "\xe2\x84\xa6", {typed(0x00EA, 0x2126)}},
        {"VTE", "a glyph of a control code: smiley, house", "\xe2\x98\xba\xe2\x8c\x82",
         {typed(0, 0x263A), typed(0, 0x2302)}},
        {"VTE", "C1 controls type nothing", "\xc2\x85\xc2\x9b", {}},
    });
}

// Alt codes have a low byte of 0, and the digit row moves to scan codes of its own, from 0x78 for
// Alt-1 to 0x81 for Alt-0. Alt-1 and Alt-Shift-1 therefore share 0x7800 and differ only in the
// character. ESC [, ESC O, ESC P and ESC ] also begin longer sequences, so they become keys when
// the wait runs out, and then without a character.
TEST(KeyDecoderTable, alt_as_esc_prefix) {
    check_cases({
        {"VTE", "Alt-a", ESC "a", {typed(0x1E00, U'a')}},
        {"VTE", "Alt-Shift-a", ESC "A", {typed(0x1E00, U'A')}},
        {"tmux", "M-x", ESC "x", {typed(0x2D00, U'x')}},
        {"kitty legacy", "Alt-1, Alt-0", ESC "1" ESC "0", {typed(0x7800, U'1'), typed(0x8100, U'0')}},
        {"foot", "Alt--, Alt-=", ESC "-" ESC "=", {typed(0x8200, U'-'), typed(0x8300, U'=')}},
        {"foot", "Alt-Shift-1 is Alt-1", ESC "!", {typed(0x7800, U'!')}},
        {"Konsole", "Alt-Enter", ESC "\r", {key(0x1C00)}},
        {"Konsole", "Alt-Backspace", ESC "\x7f", {key(0x0E00)}},
        {"VTE", "Ctrl-Alt-a is Alt-a", ESC "\x01", {key(0x1E00)}},
        {"VTE", "Alt-;", ESC ";", {typed(0x2700, U';')}},
        {"VTE", "Alt with a non-ASCII character types it", ESC "\xc3\xa9", {typed(0x0082, 0xE9)}},
        // Without a byte behind them these are Alt keys after the wait.
        {"VTE", "Alt-[", ESC "[", {key(0x1A00)}},
        {"VTE", "Alt-O", ESC "O", {key(0x1800)}},
        {"VTE", "Alt-P", ESC "P", {key(0x1900)}},
        {"VTE", "Alt-]", ESC "]", {key(0x1B00)}},
    });
}

// The modifier parameter is 1 plus a sum of Shift 1, Alt 2 and Ctrl 4. In CSI 1;6P, 6 - 1 = 5 is
// Shift with Ctrl, and Ctrl wins: 0x5E00. Alt wins over both. F1 to F10 count up from 0x3B, with
// Shift from 0x54, Ctrl from 0x5E and Alt from 0x68, so Alt-F10 is 0x68 + 9 = 0x71. The Linux
// console sends a second [ after CSI, which must not be taken for the end of the sequence.
TEST(KeyDecoderTable, function_keys) {
    check_cases({
        {"xterm", "F1-F4", SS3 "P" SS3 "Q" SS3 "R" SS3 "S",
         {key(0x3B00), key(0x3C00), key(0x3D00), key(0x3E00)}},
        {"xterm", "F5-F12", CSI "15~" CSI "17~" CSI "18~" CSI "19~" CSI "20~" CSI "21~" CSI "23~" CSI "24~",
         {key(0x3F00), key(0x4000), key(0x4100), key(0x4200), key(0x4300), key(0x4400), key(0x8500),
          key(0x8600)}},
        {"xterm", "Shift-F1, Alt-F2, Ctrl-F4", CSI "1;2P" CSI "1;3Q" CSI "1;5S",
         {key(0x5400), key(0x6900), key(0x6100)}},
        {"xterm", "Shift-F3 and Ctrl-F3 in CSI R form", CSI "1;2R" CSI "1;5R", {key(0x5600), key(0x6000)}},
        {"xterm", "Shift-F5, Ctrl-F6, Alt-F10", CSI "15;2~" CSI "17;5~" CSI "21;3~",
         {key(0x5800), key(0x6300), key(0x7100)}},
        {"xterm", "F11 and F12 with modifiers", CSI "23;2~" CSI "23;5~" CSI "24;3~",
         {key(0x8700), key(0x8900), key(0x8C00)}},
        {"xterm", "Ctrl-Shift-F1 is Ctrl-F1", CSI "1;6P", {key(0x5E00)}},
        {"xterm", "Shift-Alt, Ctrl-Alt, all three: Alt", CSI "1;4P" CSI "1;7P" CSI "1;8P",
         {key(0x6800), key(0x6800), key(0x6800)}},
        {"xterm", "old function keys CSI 11~-14~", CSI "11~" CSI "12~" CSI "13~" CSI "14~",
         {key(0x3B00), key(0x3C00), key(0x3D00), key(0x3E00)}},
        {"kitty legacy", "Shift-F3, Ctrl-F3, Alt-F3", CSI "13;2~" CSI "13;5~" CSI "13;3~",
         {key(0x5600), key(0x6000), key(0x6A00)}},
        {"Ghostty", "Ctrl-F3", CSI "13;5~", {key(0x6000)}},
        {"Konsole", "Shift-F1, Ctrl-F2, Alt-F4 as SS3 with modifier", SS3 "2P" SS3 "5Q" SS3 "3S",
         {key(0x5400), key(0x5F00), key(0x6B00)}},
        {"Linux console", "F1-F5", CSI "[A" CSI "[B" CSI "[C" CSI "[D" CSI "[E",
         {key(0x3B00), key(0x3C00), key(0x3D00), key(0x3E00), key(0x3F00)}},
        {"Linux console", "Shift-F1-F8",
         CSI "25~" CSI "26~" CSI "28~" CSI "29~" CSI "31~" CSI "32~" CSI "33~" CSI "34~",
         {key(0x5400), key(0x5500), key(0x5600), key(0x5700), key(0x5800), key(0x5900), key(0x5A00),
          key(0x5B00)}},
        {"GNU screen", "F1, F5", SS3 "P" CSI "15~", {key(0x3B00), key(0x3F00)}},
        {"tmux", "Shift-F1, Ctrl-F12", CSI "1;2P" CSI "24;5~", {key(0x5400), key(0x8A00)}},
    });
}

// Terminals spell one key in several ways, and all must meet in one code: Home comes as CSI H, SS3
// H, CSI 1~ and CSI 7~, each giving 0x4700. Shift makes no difference to the arrows, whereas Ctrl
// and Alt have codes of their own.
TEST(KeyDecoderTable, cursor_and_editing_keys) {
    check_cases({
        {"xterm", "arrows, normal mode", CSI "A" CSI "B" CSI "C" CSI "D",
         {key(0x4800), key(0x5000), key(0x4D00), key(0x4B00)}},
        {"xterm", "arrows, application mode", SS3 "A" SS3 "B" SS3 "C" SS3 "D",
         {key(0x4800), key(0x5000), key(0x4D00), key(0x4B00)}},
        {"xterm", "Home, End", CSI "H" CSI "F" SS3 "H" SS3 "F",
         {key(0x4700), key(0x4F00), key(0x4700), key(0x4F00)}},
        {"xterm", "Ins, Del, PgUp, PgDn", CSI "2~" CSI "3~" CSI "5~" CSI "6~",
         {key(0x5200), key(0x5300), key(0x4900), key(0x5100)}},
        {"xterm", "Ctrl-End", CSI "1;5F", {key(0x7500)}},
        {"VTE", "Ctrl and Alt arrows", CSI "1;5A" CSI "1;5D" CSI "1;3B" CSI "1;3C",
         {key(0x8D00), key(0x7300), key(0xA000), key(0x9D00)}},
        {"VTE", "Shift arrows are plain arrows", CSI "1;2A" CSI "1;2D", {key(0x4800), key(0x4B00)}},
        {"foot", "Ctrl-Home, Ctrl-PgUp, Ctrl-PgDn, Ctrl-Del", CSI "1;5H" CSI "5;5~" CSI "6;5~" CSI "3;5~",
         {key(0x7700), key(0x8400), key(0x7600), key(0x9300)}},
        {"foot", "Alt-Ins, Alt-PgDn", CSI "2;3~" CSI "6;3~", {key(0xA200), key(0xA100)}},
        {"xterm", "Shift-Tab", CSI "Z", {key(0x0F00)}},
        {"xterm", "keypad 5 with NumLock off", CSI "E" CSI "1;5E", {key(0x4C00), key(0x8F00)}},
        {"tmux", "Home, End", CSI "1~" CSI "4~", {key(0x4700), key(0x4F00)}},
        {"tmux", "Ctrl-End as measured", "\x1b\x5b\x31\x3b\x35\x46", {key(0x7500)}},
        {"GNU screen", "Home, End, Up", CSI "1~" CSI "4~" SS3 "A", {key(0x4700), key(0x4F00), key(0x4800)}},
        {"Linux console", "Home, End, Del", CSI "1~" CSI "4~" CSI "3~",
         {key(0x4700), key(0x4F00), key(0x5300)}},
        {"rxvt", "Home, End", CSI "7~" CSI "8~", {key(0x4700), key(0x4F00)}},
    });
}

// The SS3 final is the keypad character plus 0x40: w is 0x77, so 0x37, the digit 7, with the
// keypad's scan code in 0x4737. The comma is the exception and gives +. With Ctrl or Shift the
// digit acts as the key printed under it: Ctrl-KP7 is Ctrl-Home, 0x7700. A bare LF is taken for
// the keypad Enter, since the main one sends CR.
TEST(KeyDecoderTable, keypad_in_application_mode) {
    check_cases({
        {"foot", "digits", SS3 "p" SS3 "q" SS3 "r" SS3 "s" SS3 "t" SS3 "u" SS3 "v" SS3 "w" SS3 "x" SS3 "y",
         {key(0x5230), key(0x4F31), key(0x5032), key(0x5133), key(0x4B34), key(0x4C35), key(0x4D36),
          key(0x4737), key(0x4838), key(0x4939)}},
        {"foot", ". / * - +", SS3 "n" SS3 "o" SS3 "j" SS3 "m" SS3 "k",
         {key(0x532E), key(0x352F), key(0x372A), key(0x4A2D), key(0x4E2B)}},
        {"xterm", "Enter is the grey Enter", SS3 "M", {grey(0x1C0D)}},
        {"xterm", "VT220 keypad comma where the PC has +", SS3 "l", {key(0x4E2B)}},
        {"foot", "Ctrl-KP7, Ctrl-KP*", SS3 "5w" SS3 "5j", {key(0x7700), key(0x9600)}},
        {"foot", "Shift-KP7 flips NumLock", SS3 "2w", {key(0x4700)}},
        {"Ghostty", "Ctrl-KP Enter", SS3 "5M", {grey(0x1C0A)}},
        {"tmux", "keypad Enter in numeric mode is LF", "\n", {grey(0x1C0D)}},
        {"tmux", "application keypad", SS3 "w" SS3 "n" SS3 "M", {key(0x4737), key(0x532E), grey(0x1C0D)}},
    });
}

// The form is CSI 27;modifier;character~, with the character as a decimal number. For 27;6;97~, 6
// - 1 = 5 is Shift with Ctrl and 97 is a, which gives Ctrl-A, 0x1E01. The character may already be
// shifted: 33 is !, and it still finds the key of the digit 1.
TEST(KeyDecoderTable, other_keys_as_modify_other_keys) {
    check_cases({
        {"foot", "Ctrl-Enter", CSI "27;5;13~", {key(0x1C0A)}},
        {"foot", "Shift-Enter", CSI "27;2;13~", {key(0x1C0D)}},
        {"Konsole", "Ctrl-Tab", CSI "27;5;9~", {key(0x9400)}},
        {"Ghostty", "Ctrl-Tab", CSI "27;5;9~", {key(0x9400)}},
        {"xterm", "Ctrl-Shift-a", CSI "27;6;97~", {key(0x1E01)}},
        {"xterm", "Shift-!", CSI "27;2;33~", {key(0x0221)}},
    });
}

// The fields are key:shifted key, modifiers:event and text. Caps Lock adds 64 and Num Lock 128 to
// the modifiers, so 57406;133u is 133 - 1 = 128 + 4: Ctrl-KP7, or 0x7700. The lock bits have to be
// taken off before a modifier is chosen. Text overrides the key, as in 113;2;81u, which gives Q.
// Repeats type again and releases type nothing. A surrogate in any of the fields drops the whole
// event, even if the key itself is valid.
TEST(KeyDecoderTable, kitty_keyboard_protocol) {
    check_cases({
        {"kitty legacy", "Ctrl-Shift-i has no legacy form", CSI "105;6u", {key(0x1709)}},
        {"kitty", "a, A, Ctrl-a, Alt-a", CSI "97u" CSI "97;2u" CSI "97;5u" CSI "97;3u",
         {key(0x1E61), key(0x1E41), key(0x1E01), key(0x1E00)}},
        {"kitty", "Caps Lock uppercases letters only", CSI "97;65u" CSI "49;65u", {key(0x1E41), key(0x0231)}},
        {"kitty", "Shift-1 without associated text", CSI "49;2u", {key(0x0221)}},
        {"kitty", "shifted key from alternate keys", CSI "49:33;2u", {key(0x0221)}},
        {"kitty", "associated text wins", CSI "113;2;81u" CSI "246;1;246u", {key(0x1051), typed(0x0094, 0xF6)}},
        {"kitty", "press, repeat, release", CSI "97u" CSI "97;1:2u" CSI "97;1:3u",
         {key(0x1E61), key(0x1E61)}},
        {"kitty", "Enter, Tab, Backspace, Esc", CSI "13u" CSI "9u" CSI "127u" CSI "27u",
         {key(0x1C0D), key(0x0F09), key(0x0E08), key(0x011B)}},
        {"kitty", "Ctrl-Enter, Shift-Tab, Ctrl-Backspace, Alt-Esc", CSI "13;5u" CSI "9;2u" CSI "127;5u" CSI "27;3u",
         {key(0x1C0A), key(0x0F00), key(0x0E7F), key(0x0100)}},
        {"kitty", "Alt-2, Ctrl-2, Ctrl-Space", CSI "50;3u" CSI "50;5u" CSI "32;5u",
         {key(0x7900), key(0x0300), key(0x3920)}},
        {"kitty", "Ctrl-1 has no PC code", CSI "49;5u", {}},
        {"kitty", "keypad with NumLock on", CSI "57406;129u" CSI "57409;129u" CSI "57411;129u" CSI "57412;129u" CSI "57413;129u",
         {key(0x4737), key(0x532E), key(0x372A), key(0x4A2D), key(0x4E2B)}},
        {"kitty", "keypad Enter", CSI "57414;129u", {grey(0x1C0D)}},
        {"kitty", "keypad with NumLock off", CSI "57423u" CSI "57419u" CSI "57426u" CSI "57427~",
         {key(0x4700), key(0x4800), key(0x5300), key(0x4C00)}},
        {"kitty", "Shift-KP0 and Ctrl-KP7", CSI "57399;130u" CSI "57406;133u", {key(0x5200), key(0x7700)}},
        {"kitty", "legacy functional keys with event types", CSI "1;1:3A" CSI "15;5:1~" CSI "1;5:2F" CSI "15;1:3~",
         {key(0x6200), key(0x7500)}},
        {"kitty", "Alt with a keypad digit has no code", CSI "57406;131u", {}},
        {"kitty", "modifier, lock and F13+ keys give no key", CSI "57441;2u" CSI "57358;65u" CSI "57376u" CSI "57361u",
         {}},
        {"kitty", "a surrogate is no character, as a key, shifted key or text", CSI "55555u" CSI "97:57343;2u" CSI "97;1;56320u",
         {}},
    });
}

// A cursor report has the same shape as F3 with a modifier: CSI 1;2R is a key in the function key
// table, while columns 1 and 40 on row 1 are no such modifier values and are dropped. Of the two
// mode reports here, the one for 2026 gives an event, and it does so even with state 0. The letter
// after each string reply shows that the terminator was consumed and typing goes on.
TEST(KeyDecoderTable, replies_from_the_terminal) {
    check_cases({
        {"kitty", "kitty flags then DA1", CSI "?11u" CSI "?62;22c",
         {reply(Kind::kitty_flags, 11), reply(Kind::primary_da, 0)}},
        {"tmux", "DA1 alone", CSI "?1;2c", {reply(Kind::primary_da, 0)}},
        {"foot", "DECRQM 2026 reset", CSI "?2026;2$y", {reply(Kind::sync_supported, 2)}},
        {"VTE", "DECRQM 2026 not recognised", CSI "?2026;0$y", {reply(Kind::sync_supported, 0)}},
        {"xterm", "other replies dropped",
         CSI "12;40R" CSI "?1049;1$y" CSI ">41;390;0c" CSI "<0;10;5M" CSI "I" CSI "O",
         {}},
        {"xterm", "cursor reports on row 1 outside the modifier values", CSI "1;1R" CSI "1;40R", {}},
        {"tmux", "XTVERSION in a DCS", ESC "P>|tmux 3.3a" ESC "\\" "a", {key(0x1E61)}},
        {"xterm", "OSC colour reply ended by BEL", ESC "]11;rgb:0000/0000/0000\x07" "b", {key(0x3062)}},
        {"xterm", "OSC ended by ST", ESC "]10;rgb:ffff/ffff/ffff" ESC "\\" "c", {key(0x2E63)}},
    });
}

// The plain letter at the end of many cases must come out alone: neither swallowed by the broken
// sequence nor preceded by its remains. A new ESC discards the old parameters, so the Up arrow has
// no Ctrl. CAN is swallowed, whereas CR is kept as Enter. After a broken UTF-8 lead byte the next
// ASCII byte is still a key. The overlong forms would decode to a slash, and F4 90 80 80 lies past
// U+10FFFF.
TEST(KeyDecoderTable, malformed_and_unknown_sequences_leave_nothing_behind) {
    check_cases({
        {"any", "unknown final", CSI "1;5X" "a", {key(0x1E61)}},
        {"any", "unknown tilde key", CSI "99~" "a", {key(0x1E61)}},
        {"any", "unknown SS3 final", SS3 "z" "a", {key(0x1E61)}},
        {"any", "unknown Linux console key", CSI "[Z" "a", {key(0x1E61)}},
        {"any", "parameter after intermediate", CSI "1$2~" "a", {key(0x1E61)}},
        {"any", "bad event type", CSI "97;1:7u" "a", {key(0x1E61)}},
        {"any", "too many fields", CSI "1;1;1;1;1;1;1;1;1;1~" "a", {key(0x1E61)}},
        {"any", "huge numbers", CSI "99999999999999999999;99999999999999u" "a", {key(0x1E61)}},
        {"any", "ESC starts over", CSI "1;5" ESC "[A", {key(0x4800)}},
        {"any", "CAN cancels", CSI "1;5\x18" "a", {key(0x1E61)}},
        {"any", "control byte breaks the sequence and is a key", CSI "1;\r", {key(0x1C0D)}},
        {"any", "stray UTF-8 continuation bytes", "\x80\xbf" "a", {key(0x1E61)}},
        {"any", "UTF-8 cut short", "\xc3" "a" "\xe2\x82" "b", {key(0x1E61), key(0x3062)}},
        {"any", "overlong and surrogate UTF-8", "\xc0\xaf\xe0\x80\xaf\xed\xa0\x80\xf4\x90\x80\x80\xff" "a",
         {key(0x1E61)}},
        {"any", "paste end without start", CSI "201~" "a", {key(0x1E61)}},
        {"any", "sequence cut short by a timeout", CSI "1;", {}},
    });
}

// What is kept stays within max_sequence_bytes, yet the decoder must remember that it is still
// inside the sequence. Otherwise the digits past the limit, and the ~ that ends it, would be typed
// as text.
TEST_F(KeyDecoderTest, an_overlong_sequence_is_dropped_up_to_its_end) {
    const std::string digits(1000, '7');
    EXPECT_TRUE(feed(CSI + digits).empty());
    EXPECT_LE(decoder.pending_bytes(), KeyDecoder::max_sequence_bytes);
    EXPECT_EQ(feed("~b"), std::vector<KeyEvent>{key(0x3062)});
    EXPECT_EQ(decoder.pending_bytes(), 0u);
}

// Even in the middle of the string no byte is pending, so the length of a reply costs no memory.
// The terminator may come in a later read.
TEST_F(KeyDecoderTest, a_long_string_reply_is_skipped_without_being_kept) {
    EXPECT_TRUE(feed(ESC "P" + std::string(100000, 'x')).empty());
    EXPECT_EQ(decoder.pending_bytes(), 0u);
    EXPECT_EQ(feed(ESC "\\" "a"), std::vector<KeyEvent>{key(0x1E61)});
}

TEST_F(KeyDecoderTest, lone_esc_is_the_esc_key_after_the_wait) {
    EXPECT_TRUE(feed(ESC).empty());
    EXPECT_EQ(decoder.next_deadline(), 1000 + KeyDecoder::esc_wait_ms);
    // The last moment before the deadline is still too early; at the deadline itself the key is
    // due. Afterwards the deadline is 0 and a second flush gives nothing, so the key comes out
    // once.
    now = 1000 + KeyDecoder::esc_wait_ms - 1;
    EXPECT_TRUE(flush().empty());
    now = 1000 + KeyDecoder::esc_wait_ms;
    EXPECT_EQ(flush(), std::vector<KeyEvent>{key(0x011B)});
    EXPECT_EQ(decoder.next_deadline(), 0u);
    EXPECT_TRUE(flush().empty());
}

TEST_F(KeyDecoderTest, esc_then_a_key_within_the_wait_is_alt) {
    feed(ESC);
    now += KeyDecoder::esc_wait_ms - 1;
    EXPECT_EQ(feed("a"), std::vector<KeyEvent>{typed(0x1E00, U'a')});
    EXPECT_EQ(decoder.next_deadline(), 0u);
}

// feed looks at the time before it takes the new byte. A caller that wakes late and reads first
// would otherwise turn Esc and a into Alt-a.
TEST_F(KeyDecoderTest, esc_then_a_key_after_the_wait_is_two_keys_even_without_flush) {
    feed(ESC);
    now += KeyDecoder::esc_wait_ms;
    EXPECT_EQ(feed("a"), (std::vector<KeyEvent>{key(0x011B), key(0x1E61)}));
}

TEST_F(KeyDecoderTest, the_wait_runs_from_the_last_byte_of_a_sequence) {
    feed(ESC);
    now += 40;
    feed("[");
    // The [ came at 1040, so the deadline counts from there and not from the ESC at 1000.
    EXPECT_EQ(decoder.next_deadline(), now + KeyDecoder::esc_wait_ms);
    now += 40;
    EXPECT_EQ(feed("A"), std::vector<KeyEvent>{key(0x4800)});
}

TEST_F(KeyDecoderTest, nothing_waits_in_ground) {
    EXPECT_EQ(decoder.next_deadline(), 0u);
    feed("\xc3");  // half a character waits for the next byte, not for the clock
    EXPECT_EQ(decoder.next_deadline(), 0u);
}

// A paste whose end marker never comes ends a second after its last byte;
// keys typed after that are keys again (Alt-F10 can leave palven).
TEST_F(KeyDecoderTest, a_paste_cut_short_ends_after_a_second_without_a_byte) {
    // Pasted text is handed out as it arrives, without waiting for the end marker; the deadline is
    // only for leaving the paste.
    EXPECT_EQ(feed(CSI "200~ab"), pasted_text({0x1E61, 0x3062}));
    EXPECT_EQ(decoder.next_deadline(), now + KeyDecoder::paste_wait_ms);
    // Each byte of the paste starts the wait again.
    now += KeyDecoder::paste_wait_ms - 1;
    EXPECT_TRUE(flush().empty());
    // The c comes out at once, but ESC [ 2 0 is held because it may be the start of the end marker
    // CSI 201~.
    EXPECT_EQ(feed("c" ESC "[20"), pasted_text({0x2E63}));
    now += KeyDecoder::paste_wait_ms - 1;
    EXPECT_TRUE(flush().empty());
    now += 1;
    // The start of an end marker that did not come was text of the paste.
    EXPECT_EQ(flush(), pasted_text({0x011B, 0x1A5B, 0x0332, 0x0B30}));
    EXPECT_EQ(decoder.next_deadline(), 0u);
    EXPECT_EQ(feed(CSI "21;3~"), std::vector<KeyEvent>{key(0x7100)});
}

// As with a lone ESC, feed ends an overdue paste by itself. Otherwise the five characters after
// the ESC, and the ESC too, would arrive as pasted text instead of Alt-F10.
TEST_F(KeyDecoderTest, a_key_after_a_paste_cut_short_is_typed_even_without_flush) {
    feed(CSI "200~ab");
    now += KeyDecoder::paste_wait_ms;
    EXPECT_EQ(feed(CSI "21;3~"), std::vector<KeyEvent>{key(0x7100)});
}

// CR LF becomes a single Enter, and the x behind the end marker is a typed key again, so its event
// is not marked as pasted.
TEST(KeyDecoderPaste, text_becomes_pasted_keys_in_order) {
    EXPECT_EQ(decode_every_way(CSI "200~" "Hi!\r\nA\tb" CSI "201~" "x"),
              ([] {
                  auto e = pasted_text({0x2348, 0x1769, 0x0221, 0x1C0D, 0x1E41, 0x0F09, 0x3062});
                  e.push_back(key(0x2D78));
                  return e;
              }()));
}

// The first case counts 1 Enter for CR LF, 1 for LF and 2 for CR CR. A cut between CR and LF must
// still give one, so the decoder has to remember the CR over the end of a read.
TEST(KeyDecoderPaste, line_ends_and_controls) {
    check_cases({
        {"paste", "CR LF, LF, CR CR", CSI "200~" "\r\n" "\n" "\r\r" CSI "201~",
         pasted_text({0x1C0D, 0x1C0D, 0x1C0D, 0x1C0D})},
        {"paste", "LF is not the grey Enter in a paste", CSI "200~" "\n" CSI "201~", pasted_text({0x1C0D})},
        {"paste", "Backspace, Ctrl-C", CSI "200~" "\x7f\x03" CSI "201~", pasted_text({0x0E08, 0x2E03})},
    });
}

// Inside a paste only the end marker has a meaning; any other sequence is typed byte by byte. When
// a held start turns out to be something else, its bytes come out in order: CSI 20x gives Esc, [,
// 2, 0 and x. If the byte that breaks the match is an ESC, as after CSI 2, matching begins again
// with it, or the real end marker would be missed.
TEST(KeyDecoderPaste, never_produces_function_keys) {
    check_cases({
        {"paste", "F1 as text", CSI "200~" SS3 "P" CSI "201~", pasted_text({0x011B, 0x184F, 0x1950})},
        {"paste", "Ctrl-End as text", CSI "200~" CSI "1;5F" CSI "201~",
         pasted_text({0x011B, 0x1A5B, 0x0231, 0x273B, 0x0635, 0x2146})},
        {"paste", "almost the end marker", CSI "200~" CSI "20x" CSI "2" CSI "201~",
         pasted_text({0x011B, 0x1A5B, 0x0332, 0x0B30, 0x2D78, 0x011B, 0x1A5B, 0x0332})},
        {"paste", "a start marker inside", CSI "200~" CSI "200~" CSI "201~",
         pasted_text({0x011B, 0x1A5B, 0x0332, 0x0B30, 0x0B30, 0x297E})},
    });
}

// A half character in front of the end marker is dropped and must not take the marker's ESC with
// it: the a that follows is a typed key.
TEST(KeyDecoderPaste, non_ascii_characters_keep_their_character_beside_the_cp437_code) {
    check_cases({
        {"paste", "e acute, u umlaut, shade, sigma", CSI "200~" "\xc3\xa9\xc3\xbc\xe2\x96\x91\xcf\x83" CSI "201~",
         {typed(0x0082, 0xE9, true), typed(0x0081, 0xFC, true), typed(0x00B0, 0x2591, true),
          typed(0x00E5, 0x3C3, true)}},
        {"paste", "euro, smiley (a control code on the PC), broken UTF-8",
         CSI "200~" "\xe2\x82\xac\xe2\x98\xba\xc3" "a\xff" CSI "201~",
         {typed(0, 0x20AC, true), typed(0, 0x263A, true), pasted(0x1E61)}},
        {"paste", "UTF-8 cut by the end marker", CSI "200~" "\xc3" CSI "201~" "a", {key(0x1E61)}},
    });
}

TEST(KeyDecoderPaste, a_long_paste_split_anywhere_arrives_whole) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " \xc3\xa9\r\n";
    const std::string bytes = CSI "200~" + text + CSI "201~" "z";

    KeyDecoder whole;
    std::vector<KeyEvent> expected;
    whole.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 1000, expected);

    // The small sizes do not line up with the text, so the cuts fall inside the accent, the line
    // ends and the end marker.
    for (size_t chunk : {1u, 2u, 3u, 5u, 7u, 4096u}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        KeyDecoder d;
        std::vector<KeyEvent> out;
        uint64_t now = 1000;
        // The length of ESC [200~. It goes in whole because the pieces come 100 ms apart, longer
        // than the ESC wait, and a start marker cut by such a gap would time out before the paste
        // began.
        const size_t start_marker = 6;
        d.feed(reinterpret_cast<const uint8_t*>(bytes.data()), start_marker, now, out);
        for (size_t i = start_marker; i < bytes.size(); i += chunk) {
            // Slower than the ESC wait: inside a paste nothing times out
            // while its bytes keep coming.
            now += 100;
            d.feed(reinterpret_cast<const uint8_t*>(bytes.data()) + i, std::min(chunk, bytes.size() - i), now, out);
            // One ms short of the paste wait, so this must bring out nothing, not even a
            // half-received end marker.
            d.flush_due(now + KeyDecoder::paste_wait_ms - 1, out);
        }
        EXPECT_EQ(out, expected);
    }
    // The runs above only show that the pieces agree with the whole decode. These counts check
    // that decode itself: one Enter and one accent for each of the 20000 lines.
    size_t enters = 0, accents = 0;
    for (const KeyEvent& e : expected) {
        enters += e.code == 0x1C0D;
        accents += e.code == 0x0082;
    }
    EXPECT_EQ(enters, 20000u);
    EXPECT_EQ(accents, 20000u);
    // ASSERT, because back() on an empty vector is undefined. The z is the one event outside the
    // paste, so the loop below stops before it.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected.back(), key(0x2C7A));
    for (size_t i = 0; i + 1 < expected.size(); ++i) ASSERT_TRUE(expected[i].pasted);
}

KeyEvent shift_flags(uint8_t flags) { return reply(Kind::shift_flags, flags); }

// An event is due only when the state changes, so a repeat gives none. With both Alt keys down the
// first release still reports modifier 3, which means Alt is held; the second reports 1 and clears
// the flag. Any later report without Alt clears it too, ahead of its own key. Legacy sequences
// must not set it, as they bring no release that could clear it again.
TEST(KeyDecoderKittyAlt, holding_alt_sets_and_clears_the_alt_shift_flag) {
    check_cases({
        {"kitty", "left Alt press, repeat, x, release",
         CSI "57443;3u" CSI "57443;3:2u" CSI "120;3u" CSI "120;3:3u" CSI "57443;1:3u",
         {shift_flags(0x08), key(0x2D00), shift_flags(0x00)}},
        {"kitty", "with NumLock on", CSI "57443;131u" CSI "57443;129:3u", {shift_flags(0x08), shift_flags(0x00)}},
        {"foot", "right Alt", CSI "57449;3u" CSI "57449;1:3u", {shift_flags(0x08), shift_flags(0x00)}},
        {"kitty", "both Alt keys: released when the last one goes",
         CSI "57443;3u" CSI "57449;3u" CSI "57443;3:3u" CSI "57449;1:3u",
         {shift_flags(0x08), shift_flags(0x00)}},
        {"kitty", "Alt-F1 while held", CSI "57443;3u" CSI "1;3P" CSI "1;3:3P" CSI "57443;1:3u",
         {shift_flags(0x08), key(0x6800), shift_flags(0x00)}},
        {"kitty", "a lost release is repaired by the next report", CSI "57443;3u" CSI "97u",
         {shift_flags(0x08), shift_flags(0x00), key(0x1E61)}},
        {"kitty", "Shift and Ctrl alone change nothing", CSI "57441;2u" CSI "57442;5u" CSI "57442;1:3u", {}},
        {"xterm", "legacy Alt keys never set the flag", CSI "1;3A" ESC "a", {key(0x9800), typed(0x1E00, U'a')}},
    });
}

// The reply keeps its place among the keys, and each sequence ends exactly where the next begins:
// the M after SS3 is the keypad Enter, and the DEL behind it is a key of its own.
TEST(KeyDecoderStream, mixed_input_from_one_read_decodes_in_order) {
    EXPECT_EQ(decode_every_way("a" SS3 "P" CSI "1;5F" ESC "x" "\xc3\xa9" CSI "?1;2c" SS3 "M" "\x7f"),
              (std::vector<KeyEvent>{key(0x1E61), key(0x3B00), key(0x7500), typed(0x2D00, U'x'), typed(0x0082, 0xE9),
                                     reply(Kind::primary_da, 0), grey(0x1C0D), key(0x0E08)}));
}

}  // namespace
}  // namespace palven::frontend
