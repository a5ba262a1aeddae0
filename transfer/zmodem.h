// ZMODEM's two sides as state machines. Each is handed the bytes that came
// from the line and the time, and appends what goes out to a buffer its
// owner sends; files are reached through a small interface of the owner's.
// Nothing here reads the line, the clock or the disk by itself, so the same
// machines run against the host, against each other in a test, and under
// the fuzzer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "transfer/zmodem_codec.h"

namespace palven::zmodem {

enum class Outcome : uint8_t {
    running,
    complete,
    cancelled,        // the user pressed Esc
    peer_cancelled,   // the other end sent CANs
    peer_aborted,     // ZABORT or ZFERR from the other end
    timed_out,        // the other end went quiet
    too_many_errors,
    file_error,       // a file could not be read or written here
    skipped,          // the receiver passed over a file (ZSKIP): it does not have it
};

// A side gives up when the line has been quiet this long.
inline constexpr uint64_t silence_limit_ms = 10000;
// What a side is waiting for is asked for again after this much quiet.
inline constexpr uint64_t resend_after_ms = 3000;
// Bytes come but no frame holds together.
inline constexpr uint64_t garbage_limit_ms = 30000;
// Damaged frames in a row without a byte of progress.
inline constexpr int error_limit = 30;

struct FileOffer {
    std::string name;  // as the sender wrote it, up to its NUL
    std::optional<uint64_t> size;
    uint64_t modified = 0;  // seconds since 1970, 0 when not given
    uint8_t conversion = 0;  // ZF0 of ZFILE
    uint8_t management = 0;  // ZF1
    // The files still to come with this one, when the sender says (lrzsz does).
    std::optional<uint32_t> files_left;
    bool resume_asked() const { return conversion == ZCRESUM; }
};

// Where the receiver's files go.
class ReceiveFiles {
public:
    enum class Answer : uint8_t {
        skip,          // ZSKIP: the sender goes on with its next file
        write,         // the file is open, positioned at offset
        check_resume,  // the file here holds offset bytes: ask the sender for their CRC
        abort,         // end the whole transfer (the user said so, or nothing can be written)
    };
    struct Decision {
        Answer answer = Answer::skip;
        uint64_t offset = 0;
    };
    virtual ~ReceiveFiles() = default;
    virtual Decision offered(const FileOffer& offer) = 0;
    // After check_resume: the CRC-32 the sender gave for the first offset
    // bytes of its file, none when it gave none. Answers write or skip.
    virtual Decision resume_checked(std::optional<uint32_t> sender_crc) = 0;
    // May keep the bytes and write them with later ones; false when the file
    // did not take what was written now.
    virtual bool write(const uint8_t* data, size_t length) = 0;
    // What write kept goes to the file now, before the file ends whole;
    // false when the file did not take it all.
    virtual bool finish_writes() { return true; }
    // The file taken by write ends: whole, or cut short.
    virtual void closed(bool complete) = 0;
    virtual void progress(uint64_t position) { static_cast<void>(position); }
};

class Receiver {
public:
    Receiver(ReceiveFiles& files, Bytes& out) : files_(files), out_(out) {}
    // What ZRINIT asks of the sender: subpackets of at most buffer bytes
    // between answers (0 for a stream), every control character escaped.
    void ask_for(uint16_t buffer, bool escape_all) {
        buffer_size_ = buffer;
        escape_all_ = escape_all;
    }
    // Announces the receiver (ZRINIT).
    void start(uint64_t now);
    // How many of the bytes it took: once it is done, the rest (what the
    // host sends after the transfer) are not its own.
    size_t take(const uint8_t* bytes, size_t length, uint64_t now);
    // Time passes with nothing from the line: call by deadline().
    void tick(uint64_t now);
    // The user's cancel: the sequence goes out and the transfer ends.
    void cancel();
    uint64_t deadline() const;
    Outcome outcome() const { return outcome_; }
    bool done() const { return outcome_ != Outcome::running; }
    // Bytes of the current file written, the files taken whole.
    uint64_t position() const { return position_; }
    int files_complete() const { return files_complete_; }
    int errors() const { return errors_; }

private:
    enum class State : uint8_t { idle, file_info, sinit_data, command_data, crc_wait, data, fin };
    void on_header(const Header& h);
    void on_data(const uint8_t* data, size_t length, FrameEnd end);
    void on_bad(bool header);
    void file_offered(const uint8_t* data, size_t length);
    void decide(ReceiveFiles::Decision d);
    void send_hex(const Header& h);
    void send_rinit();
    void ask_again();
    void ask_position();
    void close_file(bool complete);
    void finish(Outcome o, bool send_cancel);
    void count_error();

    ReceiveFiles& files_;
    Bytes& out_;
    Encoder encoder_;
    Decoder decoder_;
    State state_ = State::idle;
    Outcome outcome_ = Outcome::running;
    Outcome fin_outcome_ = Outcome::complete;  // what the closing handshake ends in
    bool file_open_ = false;
    bool accepting_ = false;  // a ZDATA at our position came: its subpackets are the file's
    uint64_t position_ = 0;
    int files_complete_ = 0;
    int errors_ = 0;
    int oo_seen_ = 0;
    uint64_t last_byte_ms_ = 0;
    uint64_t last_frame_ms_ = 0;
    uint64_t resend_at_ms_ = 0;
    uint64_t fin_until_ms_ = 0;
    int crc_asks_ = 0;
    uint16_t buffer_size_ = 0;
    bool escape_all_ = false;
    FileOffer pending_offer_;
    std::string attention_;
};

// What the sender sends.
class SendFiles {
public:
    struct Info {
        std::string name;  // the name the receiver is given
        uint64_t size = 0;
        uint64_t modified = 0;
        bool resume = false;  // the receiver may go on from a start of the file it has (ZCRESUM)
        uint32_t files_left = 1;  // this one and those behind it in the batch
    };
    virtual ~SendFiles() = default;
    // Opens the next file of the batch; false when none is left.
    virtual bool next(Info& info) = 0;
    virtual bool seek(uint64_t position) = 0;
    // Bytes read (0 at the end), or -1 when the file could not be read.
    virtual long read(uint8_t* into, size_t length) = 0;
    // The receiver has it all (complete), or it was skipped or cut short.
    virtual void closed(bool complete) = 0;
    virtual void progress(uint64_t position) { static_cast<void>(position); }
};

class Sender {
public:
    // block: the data of a subpacket; window: how far the sender runs ahead
    // of what the receiver has acknowledged.
    Sender(SendFiles& files, Bytes& out, size_t block = 1024, uint64_t window = 256 * 1024)
        : files_(files), out_(out), block_(block), window_(window) {}
    // Asks for the receiver (ZRQINIT).
    void start(uint64_t now);
    // As the receiver's.
    size_t take(const uint8_t* bytes, size_t length, uint64_t now);
    void tick(uint64_t now);
    void cancel();
    // Data can go out now, without waiting for an answer.
    bool ready_to_stream() const;
    // Appends subpackets until about budget bytes went into the buffer or
    // the window is full.
    void pump(uint64_t now, size_t budget);
    uint64_t deadline() const;
    Outcome outcome() const { return outcome_; }
    bool done() const { return outcome_ != Outcome::running; }
    uint64_t position() const { return position_; }
    int files_complete() const { return files_complete_; }
    int files_skipped() const { return files_skipped_; }
    int errors() const { return errors_; }

private:
    enum class State : uint8_t { wait_rinit, wait_file_answer, streaming, wait_sync, wait_eof_answer, wait_fin, done };
    void on_header(const Header& h, uint64_t now);
    void close_frame();
    void hex_header(const Header& h);
    void binary_header(const Header& h, bool crc32);
    void next_file();
    void send_file_header();
    void send_data_header();
    void send_eof();
    void send_fin();
    void end_session();
    void go_to(uint64_t position);
    void answer_crc(uint32_t length);
    void close_file(bool complete);
    void finish(Outcome o, bool send_cancel);
    void resend();

    SendFiles& files_;
    Bytes& out_;
    Encoder encoder_;
    Decoder decoder_;
    size_t block_;
    uint64_t window_;
    State state_ = State::wait_rinit;
    Outcome outcome_ = Outcome::running;
    bool crc32_ = false;
    uint32_t receiver_buffer_ = 0;  // 0: it takes a whole stream
    bool file_open_ = false;
    bool file_end_ = false;
    bool frame_open_ = false;
    SendFiles::Info info_;
    uint64_t position_ = 0;
    uint64_t acknowledged_ = 0;
    uint64_t since_sync_ = 0;   // bytes since the last ZCRCW (receiver's buffer)
    uint64_t since_query_ = 0;  // bytes since the last ZCRCQ
    uint64_t last_rpos_ = UINT64_MAX;
    int same_rpos_ = 0;
    int files_complete_ = 0;
    int files_skipped_ = 0;
    int errors_ = 0;
    uint64_t last_byte_ms_ = 0;
    uint64_t last_frame_ms_ = 0;
    uint64_t resend_at_ms_ = 0;
    Bytes block_buffer_;
};

}  // namespace palven::zmodem
