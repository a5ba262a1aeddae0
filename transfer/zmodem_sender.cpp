// ZMODEM sending: ZRQINIT until the receiver's ZRINIT, each file's ZFILE,
// its data streamed from the position the receiver asks for, ZEOF, and
// ZFIN answered by "OO".
#include <algorithm>
#include <cstdio>

#include "transfer/zmodem.h"

namespace palven::zmodem {
namespace {

// How often a stream asks the receiver where it is (ZCRCQ).
constexpr uint64_t query_every = 32 * 1024;
// ZRPOS for the same position this often in a row: the blocks are halved.
constexpr int rpos_repeats_before_shrink = 4;
// Halving stops once block_ is at or below this: 1024 goes to 512, then 256, and stays there. A
// smaller block_ is kept for the files that follow.
constexpr size_t smallest_block = 256;

}  // namespace

// A header never goes out inside a frame: one left open (its last
// subpacket ended ZCRCG or ZCRCQ) is closed by an empty ZCRCE first.
void Sender::close_frame() {
    if (!frame_open_) return;
    encoder_.subpacket(out_, nullptr, 0, ZCRCE, crc32_);
    frame_open_ = false;
}

// Both header writers close an open frame themselves, so code in this class goes through them and
// not straight to encoder_'s header calls.
void Sender::hex_header(const Header& h) {
    close_frame();
    encoder_.hex_header(out_, h);
}

void Sender::binary_header(const Header& h, bool crc32) {
    close_frame();
    encoder_.binary_header(out_, h, crc32);
}

void Sender::start(uint64_t now) {
    // last_byte_ms_ moves with whatever bytes arrive, last_frame_ms_ only with an intact header,
    // so a line that delivers nothing but noise still runs into garbage_limit_ms.
    last_byte_ms_ = last_frame_ms_ = now;
    resend_at_ms_ = now + resend_after_ms;
    // With a block of 0, pump would send empty subpackets and not advance; one above max_subpacket
    // would let a read run past block_buffer_.
    block_ = std::clamp<size_t>(block_, 1, max_subpacket);
    block_buffer_.resize(max_subpacket);
    hex_header(Header::at(ZRQINIT, 0));
}

uint64_t Sender::deadline() const {
    if (done()) return UINT64_MAX;
    // While the window is open no answer is due, so the resend and silence times do not count;
    // tick follows the same rule.
    if (ready_to_stream()) return last_frame_ms_ + garbage_limit_ms;
    return std::min({resend_at_ms_, last_byte_ms_ + silence_limit_ms, last_frame_ms_ + garbage_limit_ms});
}

bool Sender::ready_to_stream() const {
    // Only the start of a block is tested, so the last one may cross the window's edge: with a
    // window of 1500 and blocks of 1024, the second goes out and ends at 2048.
    return !done() && state_ == State::streaming && position_ < acknowledged_ + window_;
}

void Sender::finish(Outcome o, bool send_cancel) {
    // The first outcome stands; a later call neither changes it nor sends a second cancel
    // sequence.
    if (done()) return;
    if (file_open_) close_file(false);
    if (send_cancel) Encoder::cancel_sequence(out_);
    outcome_ = o;
    state_ = State::done;
}

void Sender::cancel() { finish(Outcome::cancelled, true); }

void Sender::close_file(bool complete) {
    if (!file_open_) return;
    // Several paths can end the same file; clearing this first lets files_ hear of its end just
    // once.
    file_open_ = false;
    files_.closed(complete);
    if (complete) ++files_complete_;
}

// The session has ended as the receiver closed it: complete only when it
// took every file.
void Sender::end_session() {
    outcome_ = files_skipped_ == 0 ? Outcome::complete : Outcome::skipped;
    state_ = State::done;
}

void Sender::send_fin() {
    state_ = State::wait_fin;
    hex_header(Header::at(ZFIN, 0));
}

void Sender::next_file() {
    info_ = SendFiles::Info{};
    if (!files_.next(info_)) {
        send_fin();
        return;
    }
    file_open_ = true;
    // answer_crc seeks back to position_ before a ZRPOS has set it, so the last file's position
    // must not linger here.
    position_ = acknowledged_ = 0;
    // A header's position has 32 bits, so no ZRPOS equals this value and the first one is not
    // taken for a repeat.
    last_rpos_ = UINT64_MAX;
    same_rpos_ = 0;
    send_file_header();
}

void Sender::send_file_header() {
    state_ = State::wait_file_answer;
    binary_header(Header::flags(ZFILE, info_.resume ? ZCRESUM : ZCBIN), crc32_);
    char details[80];
    // The fields are size in decimal, time in octal, mode (a regular file, rw-r--r--), serial
    // number, files left and bytes left. A file of 1000 bytes with time 0 and files_left 1 gives
    // "1000 0 100644 0 1 1000".
    const int n = std::snprintf(details, sizeof details, "%llu %llo 100644 0 %u %llu",
                                static_cast<unsigned long long>(info_.size),
                                static_cast<unsigned long long>(info_.modified), info_.files_left,
                                static_cast<unsigned long long>(info_.size));
    Bytes info(info_.name.begin(), info_.name.end());
    info.push_back(0);
    info.insert(info.end(), details, details + std::max(n, 0));
    info.push_back(0);
    encoder_.subpacket(out_, info.data(), std::min(info.size(), max_subpacket), ZCRCW, crc32_);
}

void Sender::send_data_header() {
    state_ = State::streaming;
    since_sync_ = 0;
    since_query_ = 0;
    file_end_ = false;
    binary_header(Header::at(ZDATA, static_cast<uint32_t>(position_)), crc32_);
}

void Sender::send_eof() {
    // The file stays open here: a ZRPOS may still call the sender back into the data, and only the
    // ZRINIT that answers ZEOF closes it as complete.
    state_ = State::wait_eof_answer;
    binary_header(Header::at(ZEOF, static_cast<uint32_t>(position_)), crc32_);
}

void Sender::go_to(uint64_t position) {
    if (!files_.seek(position)) {
        hex_header(Header::at(ZFERR, 0));
        finish(Outcome::file_error, true);
        return;
    }
    position_ = position;
    // This must move backwards too: left at 50000 after a return to 10000, it would let the stream
    // run 40000 bytes further ahead than window_ allows.
    acknowledged_ = position;
    send_data_header();
}

// The CRC-32 of the file's first length bytes (all of it for 0), for a
// receiver that holds part of the file.
void Sender::answer_crc(uint32_t length) {
    uint64_t left = length == 0 ? UINT64_MAX : length;
    uint32_t crc = crc32_start;
    if (files_.seek(0)) {
        while (left > 0) {
            const long n = files_.read(block_buffer_.data(), static_cast<size_t>(std::min<uint64_t>(left, block_buffer_.size())));
            if (n <= 0) break;
            crc = crc32_update(crc, block_buffer_.data(), static_cast<size_t>(n));
            left -= static_cast<uint64_t>(n);
        }
    }
    files_.seek(position_);
    // state_ remains wait_file_answer, because the CRC settles nothing by itself: the receiver
    // still has to reply with ZRPOS or ZSKIP.
    binary_header(Header::at(ZCRC, crc32_finish(crc)), crc32_);
}

void Sender::resend() {
    switch (state_) {
    case State::wait_rinit:
        hex_header(Header::at(ZRQINIT, 0));
        break;
    case State::wait_file_answer:
        send_file_header();
        break;
    case State::wait_sync:
    case State::streaming:
        // The answer to ZCRCW was lost, or the window is full and no ZACK
        // came: an empty ZCRCW asks where the receiver is.
        if (!frame_open_) binary_header(Header::at(ZDATA, static_cast<uint32_t>(position_)), crc32_);
        encoder_.subpacket(out_, nullptr, 0, ZCRCW, crc32_);
        frame_open_ = false;
        // pump sends nothing in this state, so no data follow the question before it is answered.
        state_ = State::wait_sync;
        break;
    case State::wait_eof_answer:
        send_eof();
        break;
    case State::wait_fin:
        send_fin();
        break;
    case State::done:
        break;
    }
}

void Sender::tick(uint64_t now) {
    if (done()) return;
    // Tested before ready_to_stream, so that a stream with room in its window also ends when no
    // intact header has come for this long.
    if (now >= last_frame_ms_ + garbage_limit_ms) {
        finish(Outcome::timed_out, true);
        return;
    }
    if (ready_to_stream()) return;
    if (now >= last_byte_ms_ + silence_limit_ms) {
        // Every file was answered: only the closing handshake is missing.
        if (state_ == State::wait_fin) {
            end_session();
            return;
        }
        finish(Outcome::timed_out, true);
        return;
    }
    if (now >= resend_at_ms_) {
        resend();
        resend_at_ms_ = now + resend_after_ms;
    }
}

size_t Sender::take(const uint8_t* bytes, size_t length, uint64_t now) {
    if (done() || length == 0) return 0;
    const size_t given = length;
    last_byte_ms_ = now;
    resend_at_ms_ = now + resend_after_ms;
    while (length > 0 && !done()) {
        // feed stops at an event, so each header is acted on before the next byte is read. Bytes
        // behind one that ends the session stay uncounted in the return value and belong to the
        // caller.
        const size_t used = decoder_.feed(bytes, length);
        bytes += used;
        length -= used;
        switch (decoder_.event()) {
        case Decoder::Event::header:
            last_frame_ms_ = now;
            on_header(decoder_.header(), now);
            break;
        case Decoder::Event::cancelled:
            finish(Outcome::peer_cancelled, false);
            break;
        case Decoder::Event::bad_header:
            if (++errors_ >= error_limit * 4) finish(Outcome::too_many_errors, true);
            break;
        default:
            break;
        }
    }
    return given - length;
}

void Sender::on_header(const Header& h, uint64_t now) {
    static_cast<void>(now);
    switch (h.type) {
    case ZRINIT:
        if (state_ == State::wait_rinit) {
            // The first ZRINIT settles checksum, escaping and buffer size for the whole session.
            // The buffer size has its low byte in ZP0: 00h and 04h make 1024, and 0 means no
            // limit.
            crc32_ = (h.bytes[ZF0] & CANFC32) != 0;
            encoder_.escape_controls((h.bytes[ZF0] & ESCCTL) != 0);
            receiver_buffer_ = static_cast<uint32_t>(h.bytes[ZP0]) | static_cast<uint32_t>(h.bytes[ZP1]) << 8;
            next_file();
        } else if (state_ == State::wait_eof_answer) {
            // Here ZRINIT means that the receiver took the file. In other states a repeated one is
            // passed over, so a late answer to ZRQINIT cannot close a file.
            close_file(true);
            next_file();
        }
        return;
    case ZRPOS: {
        if (state_ != State::wait_file_answer && state_ != State::streaming && state_ != State::wait_sync &&
            state_ != State::wait_eof_answer)
            return;
        const uint64_t asked = h.position();
        // The ZRPOS that answers ZFILE is the normal start or resume point; only later ones are
        // signs of damage.
        if (state_ != State::wait_file_answer) {
            ++errors_;
            // After an opening ZRPOS for 0, four more for 0 bring this to 4 and halve block_; each
            // further one halves it again down to the limit. Another position starts the count
            // anew.
            same_rpos_ = asked == last_rpos_ ? same_rpos_ + 1 : 0;
            if (same_rpos_ >= error_limit) {
                finish(Outcome::too_many_errors, true);
                return;
            }
            if (same_rpos_ >= rpos_repeats_before_shrink && block_ > smallest_block) block_ /= 2;
        }
        last_rpos_ = asked;
        // A position past the end becomes the end itself, where pump sends an empty ZCRCE
        // subpacket and then ZEOF.
        go_to(std::min<uint64_t>(asked, info_.size));
        return;
    }
    case ZACK:
        if (state_ == State::streaming || state_ == State::wait_sync) {
            const uint64_t at = h.position();
            // Late or repeated ZACKs must not pull the window back, nor one beyond what was sent
            // push it forward.
            if (at <= position_ && at > acknowledged_) acknowledged_ = at;
            if (state_ == State::wait_sync && at == static_cast<uint32_t>(position_)) {
                state_ = State::streaming;
                since_sync_ = 0;
            }
        }
        return;
    case ZSKIP:
        if (state_ == State::wait_file_answer || state_ == State::streaming || state_ == State::wait_sync ||
            state_ == State::wait_eof_answer) {
            if (file_open_) ++files_skipped_;
            close_file(false);
            next_file();
        }
        return;
    case ZCRC:
        if (state_ == State::wait_file_answer) answer_crc(h.position());
        return;
    case ZNAK:
        // A ZNAK amid data is passed over, since there the receiver names the place to go on from
        // with ZRPOS.
        if (state_ == State::wait_file_answer || state_ == State::wait_eof_answer || state_ == State::wait_rinit)
            resend();
        return;
    case ZFIN:
        if (state_ == State::wait_fin) {
            out_.push_back('O');
            out_.push_back('O');
            end_session();
        }
        return;
    case ZABORT:
    case ZFERR:
        if (file_open_) close_file(false);
        if (state_ != State::wait_fin) {
            outcome_ = Outcome::peer_aborted;
            state_ = State::done;
            hex_header(Header::at(ZFIN, 0));
        }
        return;
    case ZCHALLENGE:
        hex_header(Header::at(ZACK, h.position()));
        return;
    default:
        return;
    }
}

void Sender::pump(uint64_t now, size_t budget) {
    static_cast<void>(now);
    const size_t start = out_.size();
    // The budget is looked at before a block, so the output can pass it by one encoded block and
    // its headers.
    while (ready_to_stream() && out_.size() - start < budget) {
        // The inner min keeps the subtraction from wrapping below zero. For 2500 bytes in blocks
        // of 1024 this gives 1024, 1024 and 452.
        size_t want = static_cast<size_t>(std::min<uint64_t>(block_, info_.size - std::min(position_, info_.size)));
        // since_sync_ is below the buffer size here, as reaching it ends the stretch with ZCRCW. A
        // buffer of 1500 takes 1024 bytes, then 476.
        if (receiver_buffer_ != 0) want = std::min<uint64_t>(want, receiver_buffer_ - since_sync_);
        const long n = want == 0 ? 0 : files_.read(block_buffer_.data(), want);
        if (n < 0) {
            hex_header(Header::at(ZFERR, 0));
            finish(Outcome::file_error, true);
            return;
        }
        const size_t got = static_cast<size_t>(n);
        position_ += got;
        since_sync_ += got;
        since_query_ += got;
        // A file shorter than it said ends where its data ends.
        const bool at_end = got < want || position_ >= info_.size;
        // The true length replaces the announced one, so a later ZRPOS is held to it: a file
        // announced as 5000 that ends at 4200 gets its ZEOF at 4200.
        if (got < want) info_.size = position_;
        FrameEnd end = ZCRCG;
        // The end of the file outranks the other endings, because ZEOF is a header and needs the
        // frame closed. A full receiver buffer comes next, then the regular query.
        if (at_end) end = ZCRCE;
        else if (receiver_buffer_ != 0 && since_sync_ >= receiver_buffer_) end = ZCRCW;
        else if (since_query_ >= query_every) end = ZCRCQ;
        encoder_.subpacket(out_, block_buffer_.data(), got, end, crc32_);
        // After these two endings the next subpacket follows without a new ZDATA header, and
        // close_frame has to know that.
        frame_open_ = end == ZCRCG || end == ZCRCQ;
        files_.progress(position_);
        // With blocks of 1024, every 32nd subpacket asks for a ZACK, which moves the window on
        // without stopping the stream.
        if (end == ZCRCQ) since_query_ = 0;
        if (at_end) {
            send_eof();
            return;
        }
        if (end == ZCRCW) {
            state_ = State::wait_sync;
            return;
        }
    }
}

}  // namespace palven::zmodem
