#include "frontend/window_keys.h"

#include "platform/utf8.h"

namespace palven::frontend {
namespace {

// One row of the key table: a physical key, and how it is reported.
struct KeyRow {
    uint32_t usage;
    uint32_t number;           // the kitty key code, or the legacy form's number
    char final_byte;           // 'u', '~', or the letter of CSI 1 ; m X
    uint32_t numlock_off = 0;  // for keypad keys: the kitty code with Num Lock off
};

// Every key that is not text. Keypad keys report the Num Lock-off code of
// their second function with Num Lock off, as a kitty terminal does; the
// decoder picks the PC code from both.
constexpr KeyRow key_table[] = {
    {usage::escape, 27, 'u'},
    {usage::enter, 13, 'u'},
    {usage::tab, 9, 'u'},
    {usage::backspace, 127, 'u'},
    {usage::insert, 2, '~'},
    {usage::delete_key, 3, '~'},
    {usage::page_up, 5, '~'},
    {usage::page_down, 6, '~'},
    {usage::home, 1, 'H'},
    {usage::end, 1, 'F'},
    {usage::up, 1, 'A'},
    {usage::down, 1, 'B'},
    {usage::right, 1, 'C'},
    {usage::left, 1, 'D'},
    {usage::f1, 1, 'P'},
    {usage::f2, 1, 'Q'},
    {usage::f3, 13, '~'},
    {usage::f4, 1, 'S'},
    {usage::f5, 15, '~'},
    {usage::f6, 17, '~'},
    {usage::f7, 18, '~'},
    {usage::f8, 19, '~'},
    {usage::f9, 20, '~'},
    {usage::f10, 21, '~'},
    {usage::f11, 23, '~'},
    {usage::f12, 24, '~'},
    {usage::keypad_0, 57399, 'u', 57425},       // 0 / Ins
    {usage::keypad_1, 57400, 'u', 57424},       // 1 / End
    {usage::keypad_2, 57401, 'u', 57420},       // 2 / Down
    {usage::keypad_3, 57402, 'u', 57422},       // 3 / PgDn
    {usage::keypad_4, 57403, 'u', 57417},       // 4 / Left
    {usage::keypad_5, 57404, 'u', 57427},       // 5 / Begin
    {usage::keypad_6, 57405, 'u', 57418},       // 6 / Right
    {usage::keypad_7, 57406, 'u', 57423},       // 7 / Home
    {usage::keypad_8, 57407, 'u', 57419},       // 8 / Up
    {usage::keypad_9, 57408, 'u', 57421},       // 9 / PgUp
    {usage::keypad_period, 57409, 'u', 57426},  // . / Del
    {usage::keypad_divide, 57410, 'u'},
    {usage::keypad_multiply, 57411, 'u'},
    {usage::keypad_minus, 57412, 'u'},
    {usage::keypad_plus, 57413, 'u'},
    {usage::keypad_enter, 57414, 'u'},
    {usage::keypad_equals, 57415, 'u'},
    {usage::keypad_comma, 57416, 'u'},
    {usage::left_shift, 57441, 'u'},
    {usage::left_ctrl, 57442, 'u'},
    {usage::left_alt, 57443, 'u'},
    {usage::left_super, 57444, 'u'},
    {usage::right_shift, 57447, 'u'},
    {usage::right_ctrl, 57448, 'u'},
    {usage::right_alt, 57449, 'u'},
    {usage::right_super, 57450, 'u'},
    {usage::caps_lock, 57358, 'u'},
    {usage::scroll_lock, 57359, 'u'},
    {usage::num_lock, 57360, 'u'},
    {usage::pause, 57362, 'u'},
};

const KeyRow* find(uint32_t key_usage) {
    for (const KeyRow& k : key_table)
        if (k.usage == key_usage) return &k;
    return nullptr;
}

bool is_text(char32_t c) { return c >= 0x20 && c != 0x7F && c <= 0x10FFFF; }

bool ctrl_or_alt(unsigned bits) { return (bits & (held::ctrl | held::alt)) != 0; }

}  // namespace

bool reports_window_key(const WindowKeyEvent& key) {
    return find(key.usage) != nullptr || (is_text(key.character) && ctrl_or_alt(key.held));
}

std::string encode_window_key(const WindowKeyEvent& key) {
    uint32_t number = 0;
    char final_byte = 'u';
    if (const KeyRow* k = find(key.usage)) {
        number = (k->numlock_off != 0 && !(key.held & held::num_lock)) ? k->numlock_off : k->number;
        final_byte = k->final_byte;
    } else if (is_text(key.character) && ctrl_or_alt(key.held)) {
        number = static_cast<uint32_t>(key.character);
    } else {
        return {};
    }
    // CSI number ; modifiers : event final (1 press, 2 repeat, 3 release)
    const unsigned event = !key.pressed ? 3 : key.repeat ? 2 : 1;
    std::string out = "\x1b[" + std::to_string(number) + ";" + std::to_string(1 + key.held);
    if (event != 1) out += ":" + std::to_string(event);
    out += final_byte;
    return out;
}

bool awaits_altgr_text(const WindowKeyEvent& key, bool right_alt_only) {
    return key.pressed && right_alt_only && is_text(key.character) && (key.held & held::alt) &&
           !(key.held & held::ctrl) && find(key.usage) == nullptr;
}

bool altgr_typed(char32_t key_character, std::string_view text) {
    // The first character of the text.
    Utf8Decoder decoder;
    char32_t typed = 0;
    for (const char c : text) {
        const Utf8Decoder::Step step = decoder.take(static_cast<uint8_t>(c));
        if (step == Utf8Decoder::Step::done) typed = decoder.code_point;
        if (step != Utf8Decoder::Step::more) break;
    }
    const auto lower = [](char32_t c) { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; };
    return typed != 0 && lower(typed) != lower(key_character);
}

std::string encode_paste(std::string_view text) {
    static constexpr std::string_view start = "\x1b[200~";
    static constexpr std::string_view end = "\x1b[201~";
    std::string out(start);
    for (size_t i = 0; i < text.size();) {
        if (text.substr(i, end.size()) == end) {
            i += end.size();
            continue;
        }
        out += text[i++];
    }
    out += end;
    return out;
}

}  // namespace palven::frontend
