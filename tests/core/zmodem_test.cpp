// ZMODEM: the checks, the header forms, escaping and subpackets as they go
// on the wire, and the two sides run against each other over a line in
// memory that cuts, damages and drops bytes, on virtual time.
#include <gtest/gtest.h>

#include "zmodem_loopback.h"

namespace palven::testing {
namespace {

using namespace zmodem;

const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Feeds all of wire to a decoder in slices of slice bytes; the events in order.
struct Decoded {
    Decoder::Event event;
    Header header;
    std::string data;
    FrameEnd end;
};
std::vector<Decoded> decode(Decoder& d, const std::string& wire, size_t slice = SIZE_MAX) {
    std::vector<Decoded> out;
    for (size_t at = 0; at < wire.size();) {
        const size_t n = std::min(slice, wire.size() - at);
        size_t used_total = 0;
        while (used_total < n) {
            const size_t used = d.feed(u8(wire) + at + used_total, n - used_total);
            used_total += used;
            if (d.event() != Decoder::Event::none)
                out.push_back({d.event(), d.header(), std::string(reinterpret_cast<const char*>(d.data()), d.length()), d.end()});
        }
        at += n;
    }
    return out;
}

TEST(ZmodemChecks, crc16_and_crc32_of_known_strings) {
    EXPECT_EQ(crc16_of(u8(std::string("123456789")), 9), 0x31C3);
    EXPECT_EQ(crc32_finish(crc32_update(crc32_start, u8(std::string("123456789")), 9)), 0xCBF43926u);
    EXPECT_EQ(crc32_finish(crc32_update(crc32_start, nullptr, 0)), 0u);
    // The eight-byte steps give what one byte at a time gives, for every
    // length and start in a buffer.
    const std::string data = zmodem_pattern(100);
    for (size_t start = 0; start < 9; ++start) {
        for (size_t length = 0; start + length <= data.size(); ++length) {
            uint32_t one = crc32_start;
            for (size_t i = 0; i < length; ++i) one = crc32_update(one, u8(data) + start + i, 1);
            ASSERT_EQ(crc32_update(crc32_start, u8(data) + start, length), one) << start << " " << length;
        }
    }
}

TEST(ZmodemHeaders, hex_headers_are_the_bytes_every_peer_sends) {
    Encoder e;
    Bytes out;
    e.hex_header(out, Header::at(ZRQINIT, 0));
    EXPECT_EQ(text(out), std::string("**\x18" "B00000000000000\r\x8a\x11"));
    out.clear();
    e.hex_header(out, Header::flags(ZRINIT, CANFDX | CANOVIO | CANFC32));
    EXPECT_EQ(text(out), std::string("**\x18" "B0100000023be50\r\x8a\x11"));
    out.clear();
    // ZFIN and ZACK leave the XON out.
    e.hex_header(out, Header::at(ZFIN, 0));
    EXPECT_EQ(text(out), std::string("**\x18" "B0800000000022d\r\x8a"));
}

TEST(ZmodemHeaders, every_form_decodes_to_what_was_encoded_whatever_the_slices) {
    const Header headers[] = {Header::at(ZRPOS, 0x12345678), Header::at(ZDATA, 0x18181818),
                              Header::flags(ZRINIT, 0x11, 0x13, 0x91, 0x93), Header::at(ZEOF, 0xFFFFFFFF)};
    for (int form = 0; form < 3; ++form) {
        for (const Header& h : headers) {
            for (size_t slice : {size_t{1}, size_t{2}, size_t{7}, SIZE_MAX}) {
                SCOPED_TRACE(::testing::Message() << "form " << form << " type " << int(h.type) << " slice " << slice);
                Encoder e;
                Bytes out;
                if (form == 0) e.hex_header(out, h);
                else e.binary_header(out, h, form == 2);
                Decoder d;
                // Line noise before it and flow control inside it are passed over.
                std::string wire = "garbage*\x11" + text(out);
                wire.insert(wire.size() - 3, "\x11\x93");
                const auto events = decode(d, wire, slice);
                ASSERT_EQ(events.size(), 1u);
                ASSERT_EQ(events[0].event, Decoder::Event::header);
                EXPECT_EQ(events[0].header.type, h.type);
                EXPECT_EQ(events[0].header.bytes, h.bytes);
                EXPECT_EQ(events[0].header.form, form == 0 ? HeaderForm::hex : form == 1 ? HeaderForm::bin16 : HeaderForm::bin32);
            }
        }
    }
}

TEST(ZmodemHeaders, a_damaged_header_is_reported_and_the_next_one_is_read) {
    for (int form = 0; form < 3; ++form) {
        Encoder e;
        Bytes out;
        const Header h = Header::at(ZRPOS, 1000);
        if (form == 0) e.hex_header(out, h);
        else e.binary_header(out, h, form == 2);
        std::string wire = text(out);
        // The position's low byte, flipped in one bit.
        wire[form == 0 ? 7 : 4] ^= 0x01;
        wire += text(out);
        Decoder d;
        const auto events = decode(d, wire);
        ASSERT_EQ(events.size(), 2u) << form;
        EXPECT_EQ(events[0].event, Decoder::Event::bad_header);
        EXPECT_EQ(events[1].event, Decoder::Event::header);
        EXPECT_EQ(events[1].header.position(), 1000u);
    }
}

// Which bytes go out escaped: ZDLE, DLE, XON, XOFF and their bit-7 forms,
// CR after '@'; with ESCCTL every control character of both halves.
TEST(ZmodemEscaping, the_escaped_bytes_and_their_round_trip) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    for (bool escctl : {false, true}) {
        SCOPED_TRACE(escctl);
        Encoder e;
        e.escape_controls(escctl);
        Bytes out;
        e.binary_header(out, Header::at(ZDATA, 0), true);
        const size_t header_end = out.size();
        e.subpacket(out, u8(all), all.size(), ZCRCE, true);
        // Every byte not escaped appears raw; escaped ones as ZDLE and b^40h.
        std::vector<bool> escaped(256, false);
        for (size_t i = header_end, n = 0; n < 256; ++n) {
            if (out[i] == ZDLE) {
                EXPECT_EQ(out[i + 1], n ^ 0x40) << n;
                escaped[n] = true;
                i += 2;
            } else {
                EXPECT_EQ(out[i], n);
                ++i;
            }
        }
        for (int b = 0; b < 256; ++b) {
            const int low = b & 0x7F;
            bool want = low == 0x18 || low == 0x10 || low == 0x11 || low == 0x13;
            if (escctl && (b & 0x60) == 0) want = true;
            if (low == 0x0D && !escctl) want = false;  // not behind '@' here
            EXPECT_EQ(escaped[static_cast<size_t>(b)], want) << b;
        }
        // No raw byte the line may eat is left, anywhere in the frame.
        for (size_t i = 0; i < out.size(); ++i) {
            const int low = out[i] & 0x7F;
            if (low == 0x11 || low == 0x13 || low == 0x10) ADD_FAILURE() << "raw " << int(out[i]) << " at " << i;
            if (escctl && (out[i] & 0x60) == 0 && out[i] != ZDLE) ADD_FAILURE() << "raw control " << int(out[i]);
        }
        Decoder d;
        const auto events = decode(d, text(out), 5);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1].event, Decoder::Event::data);
        EXPECT_EQ(events[1].data, all);
    }
    Encoder e;
    Bytes out;
    const std::string cr_after_at = "@\r@\x8d\r";
    e.subpacket(out, u8(cr_after_at), cr_after_at.size(), ZCRCE, false);
    EXPECT_EQ(text(out).substr(0, 7), std::string("@\x18M@\x18\xcd\r"));
}

TEST(ZmodemSubpackets, each_end_each_check_and_what_comes_behind) {
    const std::string data = zmodem_pattern(3000, 3);
    for (bool crc32 : {false, true}) {
        for (FrameEnd end : {ZCRCE, ZCRCG, ZCRCQ, ZCRCW}) {
            SCOPED_TRACE(::testing::Message() << crc32 << " " << char(end));
            Encoder e;
            Bytes out;
            e.binary_header(out, Header::at(ZDATA, 0), crc32);
            e.subpacket(out, u8(data), 1024, end, crc32);
            // ZCRCG and ZCRCQ: another subpacket follows; after E and W a header.
            const bool more = end == ZCRCG || end == ZCRCQ;
            if (more) e.subpacket(out, u8(data) + 1024, 5, ZCRCE, crc32);
            e.hex_header(out, Header::at(ZEOF, 1029));
            Decoder d;
            const auto events = decode(d, text(out), 333);
            ASSERT_EQ(events.size(), more ? 4u : 3u);
            EXPECT_EQ(events[1].event, Decoder::Event::data);
            EXPECT_EQ(events[1].end, end);
            EXPECT_EQ(events[1].data, data.substr(0, 1024));
            if (more) {
                EXPECT_EQ(events[2].data, data.substr(1024, 5));
            }
            EXPECT_EQ(events.back().event, Decoder::Event::header);
            EXPECT_EQ(events.back().header.type, ZEOF);
        }
    }
}

// A subpacket behind a hex header (lrzsz's ZSINIT under sz -e): the
// header's CR and LF, with or without bit 7 and an XON, are not its data.
TEST(ZmodemSubpackets, behind_a_hex_header_the_line_end_is_not_data) {
    for (const std::string& tail : {std::string(""), std::string("\r\n"), std::string("\r\x8a"),
                                   std::string("\x8d\x8a\x11"), std::string("\n")}) {
        SCOPED_TRACE(::testing::PrintToString(tail));
        Encoder e;
        e.escape_controls(true);
        Bytes header;
        e.hex_header(header, Header::flags(ZSINIT, TESCCTL));
        std::string wire = text(header);
        wire.erase(wire.find_last_not_of("\r\n\x8a\x8d\x11") + 1);
        wire += tail;
        Bytes data;
        const std::string attention("\r\0", 2);
        e.subpacket(data, u8(attention), attention.size(), ZCRCW, false);
        wire += text(data);
        Decoder d;
        const auto events = decode(d, wire, 1);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].header.type, ZSINIT);
        EXPECT_EQ(events[1].event, Decoder::Event::data);
        EXPECT_EQ(events[1].data, attention);
    }
}

TEST(ZmodemSubpackets, damage_length_and_cancel) {
    Encoder e;
    const std::string data = zmodem_pattern(2000, 5);
    Bytes good;
    e.binary_header(good, Header::at(ZDATA, 0), true);
    const size_t header_end = good.size();
    e.subpacket(good, u8(data), 1000, ZCRCG, true);
    struct Case {
        const char* name;
        std::function<std::string(std::string)> change;
        Decoder::Event want;
    };
    const Case cases[] = {
        {"a data byte flipped", [&](std::string w) { w[header_end + 300] ^= 4; return w; }, Decoder::Event::bad_data},
        {"a byte dropped", [&](std::string w) { w.erase(header_end + 300, 1); return w; }, Decoder::Event::bad_data},
        {"a bad escape", [&](std::string w) { w.insert(header_end + 10, "\x18\x01"); return w; }, Decoder::Event::bad_data},
        {"five CANs", [&](std::string w) { w.insert(header_end + 10, "\x18\x18\x18\x18\x18"); return w; }, Decoder::Event::cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder d;
        const auto events = decode(d, c.change(text(good)));
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1].event, c.want);
    }
    // Longer than any subpacket: refused when the buffer is full, never written past.
    const std::string big(max_subpacket + 100, 'x');
    Bytes out;
    e.binary_header(out, Header::at(ZDATA, 0), true);
    e.subpacket(out, u8(big), big.size(), ZCRCE, true);
    Decoder d;
    const auto events = decode(d, text(out));
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[1].event, Decoder::Event::bad_data);
    // Two CANs inside an escape are part of the count, not a byte.
    Decoder d2;
    const auto cancel = decode(d2, "\x18\x18\x18\x18\x18");
    ASSERT_EQ(cancel.size(), 1u);
    EXPECT_EQ(cancel[0].event, Decoder::Event::cancelled);
}

// --- the two sides -------------------------------------------------------------

TEST(ZmodemTransfer, files_of_every_size_arrive_byte_exact) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{40 * 1024},
                        size_t{600 * 1024}}) {
        SCOPED_TRACE(size);
        Loopback l;
        const std::string contents = zmodem_pattern(size, static_cast<uint32_t>(size));
        l.tx_files.files = {{"data.bin", contents}};
        l.run();
        EXPECT_EQ(l.receiver.outcome(), Outcome::complete);
        EXPECT_EQ(l.sender.outcome(), Outcome::complete);
        ASSERT_EQ(l.rx_files.offers.size(), 1u);
        EXPECT_EQ(l.rx_files.offers[0].name, "data.bin");
        EXPECT_EQ(l.rx_files.offers[0].size, size);
        EXPECT_EQ(l.rx_files.disk["data.bin"], contents);
        EXPECT_EQ(l.rx_files.closes, (std::vector<std::pair<std::string, bool>>{{"data.bin", true}}));
        EXPECT_EQ(l.tx_files.closes, (std::vector<std::pair<std::string, bool>>{{"data.bin", true}}));
        // A stream: no stop for an answer but at the ends (the clock moves a
        // step for each exchange on the line).
        EXPECT_LT(l.now, 100u + size / 4096);
        EXPECT_EQ(l.receiver.errors(), 0);
    }
}

TEST(ZmodemTransfer, a_batch_with_an_empty_file_and_a_skipped_one) {
    Loopback l;
    l.tx_files.files = {{"a", zmodem_pattern(5000, 1)}, {"empty", ""}, {"skip-me", "xyz"}, {"d", zmodem_pattern(3, 2)}};
    l.rx_files.decide = [](const FileOffer& o) {
        return ReceiveFiles::Decision{o.name == "skip-me" ? ReceiveFiles::Answer::skip : ReceiveFiles::Answer::write, 0};
    };
    l.run();
    EXPECT_EQ(l.receiver.outcome(), Outcome::complete);
    // The receiver does not have every file: the sender does not call that complete.
    EXPECT_EQ(l.sender.outcome(), Outcome::skipped);
    EXPECT_EQ(l.rx_files.disk["a"], l.tx_files.files[0].second);
    EXPECT_TRUE(l.rx_files.disk.count("empty"));
    EXPECT_EQ(l.rx_files.disk["empty"], "");
    EXPECT_EQ(l.rx_files.disk["d"], l.tx_files.files[3].second);
    EXPECT_EQ(l.rx_files.disk.count("skip-me"), 0u);
    EXPECT_EQ(l.receiver.files_complete(), 3);
    EXPECT_EQ(l.tx_files.closes[2], (std::pair<std::string, bool>{"skip-me", false}));
}

TEST(ZmodemTransfer, what_the_receiver_asks_for_is_kept) {
    struct Case {
        const char* name;
        uint16_t buffer;
        bool escape_all;
        size_t block;
    };
    const Case cases[] = {
        {"a buffer of 4096", 4096, false, 1024},
        {"a buffer smaller than a block", 700, false, 1024},
        {"every control escaped", 0, true, 1024},
        {"8 KiB blocks", 0, false, 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loopback l(c.block);
        const std::string contents = zmodem_pattern(100 * 1000, 9);
        l.tx_files.files = {{"f", contents}};
        l.receiver.ask_for(c.buffer, c.escape_all);
        l.run();
        EXPECT_EQ(l.receiver.outcome(), Outcome::complete);
        EXPECT_EQ(l.rx_files.disk["f"], contents);
        // The data sent between two stops for an answer (ZCRCW) never
        // exceeds the receiver's buffer.
        Decoder d;
        uint64_t unanswered = 0, unanswered_max = 0;
        for (size_t at = 0; at < l.wire_to_receiver.size();) {
            at += d.feed(u8(l.wire_to_receiver) + at, l.wire_to_receiver.size() - at);
            if (d.event() != Decoder::Event::data) continue;
            unanswered += d.length();
            unanswered_max = std::max(unanswered_max, unanswered);
            if (d.end() == ZCRCW) unanswered = 0;
        }
        if (c.buffer != 0) {
            EXPECT_LE(unanswered_max, c.buffer);
        } else {
            EXPECT_GT(unanswered_max, 90000u);
        }
        if (c.escape_all) {
            // After the first ZRINIT, no raw control character but ZDLE goes out.
            const std::string& wire = l.wire_to_receiver;
            const size_t first_file = wire.find("\x18" "C");
            for (size_t i = first_file; i < wire.size(); ++i) {
                const uint8_t b = static_cast<uint8_t>(wire[i]);
                if ((b & 0x60) == 0 && b != ZDLE && b != '\r' && b != 0x8A && b != 0x11) {
                    ADD_FAILURE() << "raw " << int(b) << " at " << i;
                    break;
                }
            }
        }
    }
}

// A noisy line: damage and loss both ways. A transfer either ends complete
// with the file exact, or ends not complete; never complete and wrong.
TEST(ZmodemTransfer, a_noisy_line_never_completes_with_wrong_data) {
    int complete = 0;
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(seed);
        Loopback l;
        l.random.seed(seed);
        l.damage_per_million = 150;
        l.drop_per_million = 50;
        const std::string contents = zmodem_pattern(60 * 1000, seed);
        l.tx_files.files = {{"noisy", contents}};
        l.run();
        EXPECT_TRUE(l.receiver.done());
        if (l.receiver.outcome() == Outcome::complete && !l.rx_files.closes.empty() && l.rx_files.closes[0].second) {
            ++complete;
            EXPECT_EQ(l.rx_files.disk["noisy"], contents);
        }
        // Both have ended by a virtual minute, whatever happened.
        EXPECT_LT(l.now, 120u * 1000);
    }
    EXPECT_GE(complete, 25);
}

TEST(ZmodemTransfer, resume_from_a_prefix_sends_only_the_rest) {
    for (bool prefix : {true, false}) {
        SCOPED_TRACE(prefix);
        Loopback l;
        const std::string contents = zmodem_pattern(50 * 1000, 4);
        l.tx_files.files = {{"r", contents}};
        l.rx_files.disk["r"] = prefix ? contents.substr(0, 20000) : std::string(20000, 'z');
        l.rx_files.decide = [&](const FileOffer&) {
            return ReceiveFiles::Decision{ReceiveFiles::Answer::check_resume, 20000};
        };
        l.run();
        EXPECT_EQ(l.receiver.outcome(), Outcome::complete);
        EXPECT_EQ(l.rx_files.disk["r"], contents);
        ASSERT_EQ(l.rx_files.crcs_given.size(), 1u);
        // The data sent: the rest of the file only, after a prefix.
        const size_t sent_data = l.wire_to_receiver.size();
        if (prefix) {
            EXPECT_LT(sent_data, 32000u);
        } else {
            EXPECT_GT(sent_data, 50000u);
        }
    }
}

TEST(ZmodemTransfer, cancels_and_vanishing_ends) {
    {
        SCOPED_TRACE("the user cancels the receiver");
        Loopback l;
        l.tx_files.files = {{"c", zmodem_pattern(400 * 1000, 1)}};
        l.each_round = [](Loopback& lb) {
            if (lb.receiver.position() > 50000 && !lb.receiver.done()) lb.receiver.cancel();
        };
        l.run();
        EXPECT_EQ(l.receiver.outcome(), Outcome::cancelled);
        EXPECT_EQ(l.sender.outcome(), Outcome::peer_cancelled);
        EXPECT_EQ(l.rx_files.closes.back().second, false);
    }
    {
        SCOPED_TRACE("the user cancels the sender");
        Loopback l;
        l.tx_files.files = {{"c", zmodem_pattern(400 * 1000, 1)}};
        l.each_round = [](Loopback& lb) {
            if (lb.sender.position() > 50000 && !lb.sender.done()) lb.sender.cancel();
        };
        l.run();
        EXPECT_EQ(l.sender.outcome(), Outcome::cancelled);
        EXPECT_EQ(l.receiver.outcome(), Outcome::peer_cancelled);
        EXPECT_NE(l.wire_to_receiver.find(std::string(8, '\x18') + std::string(8, '\b')), std::string::npos);
    }
    for (uint64_t at : {uint64_t{0}, uint64_t{20}, uint64_t{200}}) {
        SCOPED_TRACE(::testing::Message() << "the sender vanishes at " << at);
        Loopback l;
        l.tx_files.files = {{"v", zmodem_pattern(3000 * 1000, 1)}};
        l.sender_vanishes_at = at;
        l.run();
        EXPECT_EQ(l.receiver.outcome(), Outcome::timed_out);
        EXPECT_LE(l.now, at + silence_limit_ms + 10);
    }
    for (uint64_t at : {uint64_t{0}, uint64_t{20}, uint64_t{400}}) {
        SCOPED_TRACE(::testing::Message() << "the receiver vanishes at " << at);
        Loopback l;
        l.tx_files.files = {{"v", zmodem_pattern(3000 * 1000, 1)}};
        l.receiver_vanishes_at = at;
        l.run();
        EXPECT_EQ(l.sender.outcome(), Outcome::timed_out);
        EXPECT_LE(l.now, at + silence_limit_ms + 1000);
        // It stopped streaming within its window of what was acknowledged.
        EXPECT_LE(l.sender.position(), l.receiver.position() + 256 * 1024);
    }
}

// A receiver that asks for a position past the file's end: the sender
// reads nothing past it, and both sides end, neither complete.
TEST(ZmodemTransfer, a_position_past_the_end_ends_both_sides) {
    Loopback l;
    l.tx_files.files = {{"short", zmodem_pattern(1000, 2)}};
    l.rx_files.decide = [](const FileOffer&) { return ReceiveFiles::Decision{ReceiveFiles::Answer::write, 1u << 30}; };
    l.run();
    EXPECT_TRUE(l.sender.done());
    EXPECT_NE(l.sender.outcome(), Outcome::complete);
    EXPECT_NE(l.receiver.outcome(), Outcome::complete);
    for (uint64_t at : l.tx_files.seeks) EXPECT_LE(at, 1000u);
    EXPECT_LE(l.now, silence_limit_ms + 1000);
}

TEST(ZmodemTransfer, a_disk_that_fills_ends_both_sides) {
    Loopback l;
    l.tx_files.files = {{"big", zmodem_pattern(100 * 1000, 1)}};
    l.rx_files.disk_room = 30000;
    l.run();
    EXPECT_EQ(l.receiver.outcome(), Outcome::file_error);
    EXPECT_TRUE(l.sender.outcome() == Outcome::peer_aborted || l.sender.outcome() == Outcome::peer_cancelled);
    EXPECT_LE(l.rx_files.disk["big"].size(), 30000u);
}

// One side on virtual time, its peer played by the test: what the side
// says is decoded, what the peer says is encoded as the peer would.
struct Scripted {
    Encoder peer;
    Decoder heard;
    Bytes out;
    uint64_t now = 0;

    // The side's bytes since the last look, as decoded events.
    std::vector<Decoded> said() {
        std::vector<Decoded> events = decode(heard, text(out));
        out.clear();
        return events;
    }
    template <typename Side>
    void hex(Side& side, const Header& h) {
        Bytes b;
        peer.hex_header(b, h);
        side.take(b.data(), b.size(), ++now);
    }
    template <typename Side>
    void wait_out(Side& side) {
        now = std::max(now + 1, side.deadline());
        side.tick(now);
    }
};

// A header of this type among the events, at this position when one is given.
bool has_header(const std::vector<Decoded>& events, uint8_t type, std::optional<uint32_t> position = std::nullopt) {
    for (const Decoded& e : events)
        if (e.event == Decoder::Event::header && e.header.type == type && (!position || e.header.position() == *position))
            return true;
    return false;
}

Header rinit() { return Header::flags(ZRINIT, CANFDX | CANOVIO | CANFC32); }

// The receiver passes over the only file (as rz does with a file it already
// has): the session closes cleanly, and it is not called complete.
TEST(ZmodemSender, a_file_the_receiver_skips_is_not_complete) {
    MemorySendFiles files;
    files.files = {{"there.bin", zmodem_pattern(3000, 4)}};
    Scripted s;
    Sender sender(files, s.out);
    sender.start(s.now);
    s.hex(sender, rinit());
    EXPECT_TRUE(has_header(s.said(), ZFILE));
    s.hex(sender, Header::at(ZSKIP, 0));
    EXPECT_TRUE(has_header(s.said(), ZFIN, 0));
    s.hex(sender, Header::at(ZFIN, 0));
    EXPECT_EQ(sender.outcome(), Outcome::skipped);
    EXPECT_EQ(sender.files_complete(), 0);
    EXPECT_EQ(files.closes, (std::vector<std::pair<std::string, bool>>{{"there.bin", false}}));
}

// The sender ends the session while a file is open here: that file is cut
// short, and the session is not complete.
TEST(ZmodemReceiver, a_close_in_the_middle_of_a_file_is_not_complete) {
    MemoryReceiveFiles files;
    Scripted s;
    Receiver receiver(files, s.out);
    receiver.start(s.now);
    Bytes b;
    s.peer.binary_header(b, Header::flags(ZFILE, ZCBIN), true);
    const std::string info = std::string("cut.bin") + '\0' + "5000 0 100644";
    s.peer.subpacket(b, u8(info), info.size(), ZCRCW, true);
    receiver.take(b.data(), b.size(), ++s.now);
    ASSERT_TRUE(has_header(s.said(), ZRPOS, 0));
    b.clear();
    const std::string part = zmodem_pattern(1000, 6);
    s.peer.binary_header(b, Header::at(ZDATA, 0), true);
    s.peer.subpacket(b, u8(part), part.size(), ZCRCG, true);
    receiver.take(b.data(), b.size(), ++s.now);
    EXPECT_EQ(receiver.position(), 1000u);
    b.clear();
    s.peer.subpacket(b, nullptr, 0, ZCRCE, true);
    s.peer.hex_header(b, Header::at(ZFIN, 0));
    b.push_back('O');
    b.push_back('O');
    receiver.take(b.data(), b.size(), ++s.now);
    EXPECT_TRUE(has_header(s.said(), ZFIN, 0));
    EXPECT_TRUE(receiver.done());
    EXPECT_NE(receiver.outcome(), Outcome::complete);
    EXPECT_EQ(files.closes, (std::vector<std::pair<std::string, bool>>{{"cut.bin", false}}));
}

// Bytes a receiver kept back and could not write at the file's end make
// the file no more complete than bytes refused at once.
TEST(ZmodemTransfer, a_disk_full_at_the_files_end_is_no_complete_file) {
    Loopback l;
    l.tx_files.files = {{"small", zmodem_pattern(1000, 3)}};
    l.rx_files.end_fails = true;
    l.run();
    EXPECT_EQ(l.receiver.outcome(), Outcome::file_error);
    EXPECT_NE(l.sender.outcome(), Outcome::complete);
    ASSERT_EQ(l.rx_files.closes.size(), 1u);
    EXPECT_FALSE(l.rx_files.closes[0].second);
}

}  // namespace
}  // namespace palven::testing
