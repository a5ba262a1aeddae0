// ZMODEM on the wire: the frame types, the headers in their three forms
// (hex, binary with CRC-16, binary with CRC-32), ZDLE escaping, the data
// subpackets and the two checks. The encoder appends what goes out to a
// buffer; the decoder takes the bytes that came in as slices and stops at
// each whole header, subpacket or cancel. Neither touches the line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace palven::zmodem {

inline constexpr uint8_t ZPAD = '*';     // opens every header
inline constexpr uint8_t ZDLE = 0x18;    // the escape; also CAN
inline constexpr uint8_t ZDLEE = 0x58;   // an escaped ZDLE
inline constexpr uint8_t ZBIN = 'A';     // binary header, CRC-16
inline constexpr uint8_t ZHEX = 'B';     // hex header, CRC-16
inline constexpr uint8_t ZBIN32 = 'C';   // binary header, CRC-32
inline constexpr uint8_t ZRUB0 = 'l';    // an escaped 7Fh
inline constexpr uint8_t ZRUB1 = 'm';    // an escaped FFh

// Frame types.
enum FrameType : uint8_t {
    ZRQINIT = 0,   // sender: is a receiver there?
    ZRINIT = 1,    // receiver: ready, with its abilities
    ZSINIT = 2,    // sender: its flags and attention string
    ZACK = 3,
    ZFILE = 4,     // sender: a file's name and details follow
    ZSKIP = 5,     // receiver: pass over this file
    ZNAK = 6,      // the last header was damaged
    ZABORT = 7,    // abort the batch
    ZFIN = 8,      // end of the session
    ZRPOS = 9,     // receiver: send from this position
    ZDATA = 10,    // sender: data from this position follows
    ZEOF = 11,     // sender: the file ends at this position
    ZFERR = 12,    // a file could not be read or written
    ZCRC = 13,     // a file's CRC-32, asked for or given
    ZCHALLENGE = 14,
    ZCOMPL = 15,   // a command's result
    ZCAN = 16,     // the other end sent the cancel sequence
    ZFREECNT = 17,
    ZCOMMAND = 18,
    ZSTDERR = 19,
};
inline constexpr uint8_t frame_type_count = 20;

// How a data subpacket ends (the byte behind its ZDLE).
enum FrameEnd : uint8_t {
    ZCRCE = 'h',  // end of frame, no answer: a header follows
    ZCRCG = 'i',  // more subpackets follow, no answer
    ZCRCQ = 'j',  // more follow; answer ZACK
    ZCRCW = 'k',  // end of frame; answer ZACK
};

// ZRINIT's flags (ZF0).
inline constexpr uint8_t CANFDX = 0x01;   // full duplex
inline constexpr uint8_t CANOVIO = 0x02;  // receives while it writes the disk
inline constexpr uint8_t CANBRK = 0x04;
inline constexpr uint8_t CANFC32 = 0x20;  // takes CRC-32 frames
inline constexpr uint8_t ESCCTL = 0x40;   // wants every control character escaped
inline constexpr uint8_t ESC8 = 0x80;
// ZSINIT's flags (ZF0).
inline constexpr uint8_t TESCCTL = 0x40;
// ZFILE's conversion option (ZF0).
inline constexpr uint8_t ZCBIN = 1;
inline constexpr uint8_t ZCNL = 2;
inline constexpr uint8_t ZCRESUM = 3;  // resume an interrupted transfer

// The four bytes of a header: a position (ZP0 the low byte first) or flags
// (ZF0 is the last byte, ZF3 the first).
inline constexpr size_t ZP0 = 0, ZP1 = 1, ZP2 = 2, ZP3 = 3;
inline constexpr size_t ZF0 = 3, ZF1 = 2, ZF2 = 1, ZF3 = 0;

// The longest data subpacket taken; longer ones are damaged.
inline constexpr size_t max_subpacket = 8192;
// The attention string of ZSINIT, its NUL included.
inline constexpr size_t max_attention = 32;

enum class HeaderForm : uint8_t { hex, bin16, bin32 };

struct Header {
    uint8_t type = 0;
    std::array<uint8_t, 4> bytes{};
    HeaderForm form = HeaderForm::hex;

    uint32_t position() const {
        return static_cast<uint32_t>(bytes[ZP0]) | static_cast<uint32_t>(bytes[ZP1]) << 8 |
               static_cast<uint32_t>(bytes[ZP2]) << 16 | static_cast<uint32_t>(bytes[ZP3]) << 24;
    }
    static Header at(uint8_t type, uint32_t position) {
        Header h;
        h.type = type;
        for (size_t i = 0; i < 4; ++i) h.bytes[i] = static_cast<uint8_t>(position >> (8 * i));
        return h;
    }
    static Header flags(uint8_t type, uint8_t f0, uint8_t f1 = 0, uint8_t f2 = 0, uint8_t f3 = 0) {
        Header h;
        h.type = type;
        h.bytes[ZF0] = f0;
        h.bytes[ZF1] = f1;
        h.bytes[ZF2] = f2;
        h.bytes[ZF3] = f3;
        return h;
    }
};

// CRC-16/XMODEM (polynomial 1021h, start 0), one byte at a time.
uint16_t crc16_update(uint16_t crc, uint8_t byte);
uint16_t crc16_of(const uint8_t* bytes, size_t length, uint16_t crc = 0);
// CRC-32 (reflected polynomial EDB88320h): start with crc32_start, end with
// crc32_finish; the result is what the frames carry.
inline constexpr uint32_t crc32_start = 0xFFFFFFFFu;
uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, size_t length);
inline uint32_t crc32_finish(uint32_t crc) { return ~crc; }

using Bytes = std::vector<uint8_t>;

class Encoder {
public:
    Encoder();
    // Every control character (00h-1Fh, 80h-9Fh) escaped too, as a peer asks
    // with ESCCTL or TESCCTL.
    void escape_controls(bool all);
    bool escapes_controls() const { return escape_all_; }

    // ZPAD ZPAD ZDLE 'B', the hex digits, CR LF, and XON but behind ZACK and ZFIN.
    void hex_header(Bytes& out, const Header& h);
    void binary_header(Bytes& out, const Header& h, bool crc32);
    void subpacket(Bytes& out, const uint8_t* data, size_t length, FrameEnd end, bool crc32);
    // Eight CANs and eight backspaces: ends the other side at once.
    static void cancel_sequence(Bytes& out);

private:
    uint8_t* put_escaped(uint8_t* at, const uint8_t* data, size_t length);

    // Per byte: 0 as it is, 1 escaped, 2 escaped behind '@' (a CR that
    // follows '@' is the escape of some network gear).
    std::array<uint8_t, 256> escape_{};
    bool escape_all_ = false;
    uint8_t last_ = 0;
};

class Decoder {
public:
    enum class Event : uint8_t {
        none,
        header,      // header() holds it
        data,        // a whole subpacket: data(), length(), end()
        bad_header,  // a header whose check or digits were wrong
        bad_data,    // a subpacket whose check was wrong, too long, or cut by a bad escape
        cancelled,   // five CANs in a row
    };

    // Takes bytes until an event or the end of the slice; how many it took.
    // The event holds until the next call.
    size_t feed(const uint8_t* bytes, size_t length);
    Event event() const { return event_; }
    const Header& header() const { return header_; }
    const uint8_t* data() const { return data_.data(); }
    size_t length() const { return data_length_; }
    FrameEnd end() const { return end_; }
    // Everything up to the next header is passed over (after a refused
    // subpacket, or a frame at the wrong position).
    void hunt();
    // Between frames: no header or subpacket begun.
    bool hunting() const { return state_ == State::hunt; }
    // Subpackets follow headers of these types (ZFILE, ZDATA, ZSINIT, ZCOMMAND).
    static bool data_follows(uint8_t type);

private:
    enum class State : uint8_t { hunt, pad, dle, hex_header, hex_tail, bin_header, data, data_check };
    // The byte behind a ZDLE: the escaped value, or -1 for none.
    static int unescape(uint8_t byte);
    bool header_byte(uint8_t byte);
    void finish_header();
    void finish_data();

    State state_ = State::hunt;
    Event event_ = Event::none;
    bool escaped_ = false;
    int cans_ = 0;
    HeaderForm form_ = HeaderForm::hex;
    // Subpackets of the frame now open take the header's check.
    bool data_crc32_ = false;
    std::array<uint8_t, 9> raw_{};  // type, four bytes, two or four check bytes
    size_t raw_length_ = 0;
    size_t raw_wanted_ = 0;
    uint8_t hex_high_ = 0;
    bool hex_half_ = false;
    bool hex_tail_cr_ = false;
    Header header_;
    std::array<uint8_t, max_subpacket> data_{};
    size_t data_length_ = 0;
    // The last event was a subpacket: the next call starts a new one.
    bool data_taken_ = false;
    FrameEnd end_ = ZCRCE;
    std::array<uint8_t, 4> check_{};
    size_t check_length_ = 0;
};

}  // namespace palven::zmodem
