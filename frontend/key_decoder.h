// Turns the bytes a user's terminal sends into PC BIOS key codes.
//
// Pure logic: no I/O, no clock of its own. The console frontend feeds it what
// it read from the terminal together with the current time in milliseconds,
// and calls flush_due() when no input arrived before next_deadline().
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/utf8.h"

namespace palven::frontend {

struct SequenceParams;

struct KeyEvent {
    enum class Kind : uint8_t {
        key,             // code is a 16-bit BIOS key code (scan high, char low)
        shift_flags,     // flags holds new BIOS shift flags (the Alt bit, 08h, from press/release reports)
        kitty_flags,     // the terminal answered the kitty keyboard query (CSI ? flags u)
        primary_da,      // the terminal answered DA1 (CSI ? ... c)
        sync_supported,  // DECRQM reply for mode 2026: flags holds Ps
    };
    Kind kind = Kind::key;
    uint16_t code = 0;
    uint8_t flags = 0;
    bool grey_enter = false;  // the keypad Enter key (BIOS stores it with scan byte E0h)
    bool pasted = false;      // part of a bracketed paste: never a function-key action
    // The character beyond ASCII that was typed, also one the PC has no code
    // for (code 0 then); the printable character of an Alt key sent with the
    // ESC prefix; 0 for every other key.
    char32_t character = 0;
};

class KeyDecoder {
public:
    // Lone-ESC wait: an ESC with nothing behind it for this long is the Esc key.
    static constexpr uint64_t esc_wait_ms = 50;
    // A bracketed paste with no byte of it for this long has been cut short
    // (its end marker lost): it ends, and what follows is typed again.
    static constexpr uint64_t paste_wait_ms = 1000;
    // The longest control sequence kept; a longer one is dropped up to its end.
    static constexpr size_t max_sequence_bytes = 64;

    void feed(const uint8_t* data, size_t length, uint64_t now_ms, std::vector<KeyEvent>& out);
    // Completes what has waited past its deadline (a lone ESC, a paste cut
    // short).
    void flush_due(uint64_t now_ms, std::vector<KeyEvent>& out);
    // When flush_due must be called, or 0 when nothing waits.
    uint64_t next_deadline() const;
    // Bytes of an unfinished sequence held back; never more than max_sequence_bytes.
    size_t pending_bytes() const { return sequence_length_; }

private:
    using State = void (KeyDecoder::*)(uint8_t byte, std::vector<KeyEvent>& out);

    void ground_state(uint8_t byte, std::vector<KeyEvent>& out);
    void utf8_state(uint8_t byte, std::vector<KeyEvent>& out);
    void escape_state(uint8_t byte, std::vector<KeyEvent>& out);
    void csi_state(uint8_t byte, std::vector<KeyEvent>& out);
    void ss3_state(uint8_t byte, std::vector<KeyEvent>& out);
    void console_function_key_state(uint8_t byte, std::vector<KeyEvent>& out);
    void string_state(uint8_t byte, std::vector<KeyEvent>& out);
    void string_escape_state(uint8_t byte, std::vector<KeyEvent>& out);
    void paste_state(uint8_t byte, std::vector<KeyEvent>& out);

    bool waiting() const;
    void enter(State state);
    void collect(uint8_t byte);
    void abandon_sequence(uint8_t byte, std::vector<KeyEvent>& out);
    void dispatch_csi(uint8_t final_byte, std::vector<KeyEvent>& out);
    void terminal_reply(const SequenceParams& p, uint8_t final_byte, std::vector<KeyEvent>& out);
    void start_paste();
    void end_paste(std::vector<KeyEvent>& out);
    void modify_other_keys_key(const SequenceParams& p, std::vector<KeyEvent>& out);
    void kitty_key(const SequenceParams& p, std::vector<KeyEvent>& out);
    void legacy_key(const SequenceParams& p, uint8_t final_byte, std::vector<KeyEvent>& out);
    void dispatch_ss3(uint8_t final_byte, std::vector<KeyEvent>& out);
    void paste_byte(uint8_t byte, std::vector<KeyEvent>& out);
    void track_alt(uint32_t key, unsigned modifiers, int event, std::vector<KeyEvent>& out);

    State state_ = &KeyDecoder::ground_state;
    uint64_t last_byte_ms_ = 0;

    uint8_t sequence_[max_sequence_bytes] = {};
    size_t sequence_length_ = 0;
    bool sequence_overflow_ = false;
    uint8_t string_introducer_ = 0;  // P (DCS), ] (OSC) or _ (APC)
    bool string_has_content_ = false;

    Utf8Decoder utf8_;

    uint8_t paste_end_matched_ = 0;  // bytes of ESC [ 2 0 1 ~ seen so far
    bool paste_after_cr_ = false;    // CR LF in a paste is one Enter

    bool left_alt_down_ = false;
    bool right_alt_down_ = false;
};

}  // namespace palven::frontend
