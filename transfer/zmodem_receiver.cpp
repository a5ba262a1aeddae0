// ZMODEM receiving: ZRINIT, each file's ZFILE, the data at the position
// asked for, ZRPOS after damage, ZEOF, and ZFIN with the sender's "OO".
#include <algorithm>
#include <cstring>

#include "transfer/zmodem.h"
#include "transfer/ymodem.h"

namespace palven::zmodem {
namespace {

// The receiver takes any stream: buffer size 0 in ZRINIT.
constexpr uint8_t receiver_flags = CANFDX | CANOVIO | CANFC32;
// The sender's "OO" behind ZFIN is waited for this long.
constexpr uint64_t oo_wait_ms = 1000;

}  // namespace

void Receiver::send_hex(const Header& h) { encoder_.hex_header(out_, h); }

void Receiver::send_rinit() {
    Header h = Header::flags(ZRINIT, static_cast<uint8_t>(receiver_flags | (escape_all_ ? ESCCTL : 0)));
    h.bytes[ZP0] = static_cast<uint8_t>(buffer_size_);
    h.bytes[ZP1] = static_cast<uint8_t>(buffer_size_ >> 8);
    send_hex(h);
}

void Receiver::start(uint64_t now) {
    encoder_.escape_controls(escape_all_);
    last_byte_ms_ = last_frame_ms_ = now;
    resend_at_ms_ = now + resend_after_ms;
    send_rinit();
}

uint64_t Receiver::deadline() const {
    if (done()) return UINT64_MAX;
    uint64_t d = std::min({resend_at_ms_, last_byte_ms_ + silence_limit_ms, last_frame_ms_ + garbage_limit_ms});
    if (state_ == State::fin) d = std::min(d, fin_until_ms_);
    return d;
}

void Receiver::finish(Outcome o, bool send_cancel) {
    if (done()) return;
    if (file_open_) close_file(false);
    if (send_cancel) Encoder::cancel_sequence(out_);
    outcome_ = o;
}

void Receiver::cancel() { finish(Outcome::cancelled, true); }

void Receiver::close_file(bool complete) {
    if (!file_open_) return;
    file_open_ = false;
    accepting_ = false;
    files_.closed(complete);
    if (complete) ++files_complete_;
}

// The sender's attention string first (it makes a sender that does not
// read while it sends look at the line), then the position.
void Receiver::ask_position() {
    for (char c : attention_) {
        const uint8_t b = static_cast<uint8_t>(c);
        // DDh (a break) and DEh (a pause) are the string's commands, not bytes.
        if (b != 0xDD && b != 0xDE) out_.push_back(b);
    }
    send_hex(Header::at(ZRPOS, static_cast<uint32_t>(position_)));
}

// What the receiver waits for, asked for again.
void Receiver::ask_again() {
    switch (state_) {
    case State::idle:
    case State::file_info:
    case State::sinit_data:
    case State::command_data:
        send_rinit();
        break;
    case State::crc_wait:
        send_hex(Header::at(ZCRC, static_cast<uint32_t>(position_)));
        break;
    case State::data:
        ask_position();
        break;
    case State::fin:
        break;
    }
}

void Receiver::count_error() {
    if (++errors_ >= error_limit) finish(Outcome::too_many_errors, true);
}

void Receiver::tick(uint64_t now) {
    if (done()) return;
    if (state_ == State::fin && now >= fin_until_ms_) {
        outcome_ = fin_outcome_;
        return;
    }
    if (now >= last_byte_ms_ + silence_limit_ms || now >= last_frame_ms_ + garbage_limit_ms) {
        finish(Outcome::timed_out, true);
        return;
    }
    if (now >= resend_at_ms_) {
        // A sender that does not answer ZCRC gives no CRC.
        if (state_ == State::crc_wait && ++crc_asks_ > 1) {
            decide(files_.resume_checked(std::nullopt));
            resend_at_ms_ = now + resend_after_ms;
            return;
        }
        ask_again();
        resend_at_ms_ = now + resend_after_ms;
    }
}

size_t Receiver::take(const uint8_t* bytes, size_t length, uint64_t now) {
    if (done() || length == 0) return 0;
    const size_t given = length;
    last_byte_ms_ = now;
    resend_at_ms_ = now + resend_after_ms;
    while (length > 0 && !done()) {
        size_t slice = length;
        if (state_ == State::fin) {
            // "OO" ends it, and the tail of our ZFIN's header echoed; a
            // header again (its ZFIN, ours was lost) is read byte by byte.
            // Anything else is the host's after the transfer, and not taken.
            const uint8_t b = *bytes;
            if (b == 'O' || b == '\r' || (b & 0x7F) == '\n' || b == 0x11) {
                ++bytes;
                --length;
                if (b == 'O' && ++oo_seen_ == 2) outcome_ = fin_outcome_;
                continue;
            }
            if (b != ZPAD && b != ZDLE && decoder_.hunting()) {
                outcome_ = fin_outcome_;
                break;
            }
            slice = 1;
        }
        const size_t used = decoder_.feed(bytes, slice);
        bytes += used;
        length -= used;
        switch (decoder_.event()) {
        case Decoder::Event::none:
            break;
        case Decoder::Event::header:
            last_frame_ms_ = now;
            on_header(decoder_.header());
            break;
        case Decoder::Event::data:
            last_frame_ms_ = now;
            on_data(decoder_.data(), decoder_.length(), decoder_.end());
            break;
        case Decoder::Event::bad_header:
            on_bad(true);
            break;
        case Decoder::Event::bad_data:
            on_bad(false);
            break;
        case Decoder::Event::cancelled:
            finish(Outcome::peer_cancelled, false);
            break;
        }
    }
    return given - length;
}

void Receiver::on_bad(bool header) {
    count_error();
    if (done()) return;
    if (state_ == State::data) {
        // A damaged subpacket of the file, or a damaged header while data
        // was due: everything up to a ZDATA at this position is passed over.
        if (header || accepting_) {
            accepting_ = false;
            decoder_.hunt();
            ask_position();
        }
        return;
    }
    if (!header && (state_ == State::file_info || state_ == State::sinit_data || state_ == State::command_data)) {
        // The subpacket of ZFILE or ZSINIT: the sender sends its header again.
        state_ = State::idle;
        send_hex(Header::at(ZNAK, 0));
    }
}

void Receiver::on_header(const Header& h) {
    switch (h.type) {
    case ZRQINIT:
        if (state_ == State::idle) send_rinit();
        return;
    case ZSINIT:
        if (state_ != State::idle) return;
        encoder_.escape_controls(encoder_.escapes_controls() || (h.bytes[ZF0] & TESCCTL) != 0);
        state_ = State::sinit_data;
        return;
    case ZFILE:
        if (state_ == State::data) {
            // The sender did not hear the position: it is asked again, and
            // the subpacket behind this header is passed over.
            accepting_ = false;
            decoder_.hunt();
            ask_position();
            return;
        }
        if (state_ != State::idle) return;
        pending_offer_ = FileOffer{};
        pending_offer_.conversion = h.bytes[ZF0];
        pending_offer_.management = h.bytes[ZF1];
        state_ = State::file_info;
        return;
    case ZCOMMAND:
        // A command the sender wants run here is never run.
        if (state_ == State::idle) state_ = State::command_data;
        return;
    case ZDATA:
        if (state_ != State::data) {
            decoder_.hunt();
            return;
        }
        if (h.position() == static_cast<uint32_t>(position_)) {
            accepting_ = true;
            return;
        }
        accepting_ = false;
        decoder_.hunt();
        count_error();
        if (!done()) ask_position();
        return;
    case ZEOF:
        // An end at another position may have left before our ZRPOS
        // reached the sender: it is passed over, and the position asked
        // for again soon if nothing more comes.
        if (state_ == State::idle) {
            // The answer to the file's end was lost.
            send_rinit();
            return;
        }
        if (state_ != State::data) return;
        if (h.position() != static_cast<uint32_t>(position_)) {
            resend_at_ms_ = std::min(resend_at_ms_, last_byte_ms_ + 1000);
            return;
        }
        if (!files_.finish_writes()) {
            send_hex(Header::at(ZFERR, static_cast<uint32_t>(position_)));
            finish(Outcome::file_error, true);
            return;
        }
        close_file(true);
        state_ = State::idle;
        errors_ = 0;
        send_rinit();
        return;
    case ZFIN:
        // The sender ends the session: with a file still open here, that
        // file is cut short and the session is not complete.
        if (file_open_) fin_outcome_ = Outcome::peer_aborted;
        close_file(false);
        state_ = State::fin;
        send_hex(Header::at(ZFIN, 0));
        fin_until_ms_ = last_byte_ms_ + oo_wait_ms;
        return;
    case ZCRC:
        if (state_ != State::crc_wait) return;
        decide(files_.resume_checked(h.position()));
        return;
    case ZNAK:
        if (state_ == State::crc_wait) {
            decide(files_.resume_checked(std::nullopt));
            return;
        }
        ask_again();
        return;
    case ZFREECNT:
        send_hex(Header::at(ZACK, 0xFFFFFFFFu));
        return;
    case ZCHALLENGE:
        send_hex(Header::at(ZACK, h.position()));
        return;
    case ZABORT:
    case ZFERR:
        send_hex(Header::at(ZFIN, 0));
        finish(Outcome::peer_aborted, false);
        return;
    default:
        return;
    }
}

void Receiver::on_data(const uint8_t* data, size_t length, FrameEnd end) {
    switch (state_) {
    case State::file_info:
        file_offered(data, length);
        return;
    case State::sinit_data:
        attention_.assign(reinterpret_cast<const char*>(data), std::min(length, max_attention - 1));
        attention_.resize(std::strlen(attention_.c_str()));
        state_ = State::idle;
        send_hex(Header::at(ZACK, 1));
        return;
    case State::command_data:
        state_ = State::idle;
        send_hex(Header::at(ZCOMPL, 1));
        return;
    case State::data:
        break;
    default:
        return;
    }
    if (!accepting_) return;
    if (length > 0 && !files_.write(data, length)) {
        send_hex(Header::at(ZFERR, static_cast<uint32_t>(position_)));
        finish(Outcome::file_error, true);
        return;
    }
    position_ += length;
    if (length > 0) errors_ = 0;
    files_.progress(position_);
    if (end == ZCRCW || end == ZCRCQ) send_hex(Header::at(ZACK, static_cast<uint32_t>(position_)));
    if (end == ZCRCW || end == ZCRCE) accepting_ = false;
}

namespace {

// The fifth of the fields behind the name's NUL (size, time, mode, serial
// number, files left), in decimal; none when it is not there or not a number.
std::optional<uint32_t> files_left_of(const uint8_t* data, size_t length) {
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, length));
    if (nul == nullptr) return std::nullopt;
    const uint8_t* at = nul + 1;
    const uint8_t* end = data + length;
    for (int field = 0; field < 5; ++field) {
        while (at < end && *at == ' ') ++at;
        const uint8_t* start = at;
        uint64_t value = 0;
        while (at < end && *at > ' ') {
            if (field == 4) {
                if (*at < '0' || *at > '9' || value > UINT32_MAX / 10) return std::nullopt;
                value = value * 10 + (*at - '0');
            }
            ++at;
        }
        if (at == start) return std::nullopt;
        if (field == 4) return value <= UINT32_MAX ? std::optional<uint32_t>(static_cast<uint32_t>(value)) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// ZFILE's subpacket is a YMODEM header: the name, NUL, the size in
// decimal and the time in octal.
void Receiver::file_offered(const uint8_t* data, size_t length) {
    FileOffer& offer = pending_offer_;
    YmodemHeader h;
    if (!parse_ymodem_header(data, length, h)) {
        // No NUL ends the name: the whole subpacket is the name.
        h.name.assign(reinterpret_cast<const char*>(data), length);
    }
    offer.name = h.name;
    if (h.size_known) offer.size = h.size;
    if (h.mtime_known) offer.modified = h.mtime;
    offer.files_left = files_left_of(data, length);
    decide(files_.offered(offer));
}

void Receiver::decide(ReceiveFiles::Decision d) {
    switch (d.answer) {
    case ReceiveFiles::Answer::skip:
        state_ = State::idle;
        send_hex(Header::at(ZSKIP, 0));
        return;
    case ReceiveFiles::Answer::abort:
        state_ = State::idle;
        finish(Outcome::cancelled, true);
        return;
    case ReceiveFiles::Answer::check_resume:
        state_ = State::crc_wait;
        crc_asks_ = 0;
        position_ = d.offset;
        send_hex(Header::at(ZCRC, static_cast<uint32_t>(position_)));
        return;
    case ReceiveFiles::Answer::write:
        state_ = State::data;
        file_open_ = true;
        accepting_ = false;
        position_ = d.offset;
        errors_ = 0;
        files_.progress(position_);
        ask_position();
        return;
    }
}

}  // namespace palven::zmodem
