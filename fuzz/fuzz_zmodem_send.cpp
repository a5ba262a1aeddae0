// Runs the ZMODEM sender against an arbitrary receiver's answers
// (fuzz/zmodem_fuzz_input.h): whatever they are (a ZRPOS past the end,
// ZCRC of any length, a buffer size of one byte), every byte it sends holds
// together and comes from the file at the position its ZDATA said, it
// never reads outside the file, and it ends by itself once the line is quiet.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/zmodem_fuzz_input.h"

namespace {

using namespace palven::zmodem;

uint8_t file_byte(uint64_t at) { return static_cast<uint8_t>(at * 31 + (at >> 8)); }

struct Files : SendFiles {
    static constexpr uint64_t file_size = 5000;
    int given = 0;
    bool open = false;
    uint64_t at = 0;
    bool next(Info& info) override {
        if (open) std::abort();
        if (given == 3) return false;
        ++given;
        info.name = "f" + std::to_string(given);
        info.size = given == 2 ? 0 : file_size;
        open = true;
        at = 0;
        return true;
    }
    uint64_t size() const { return given == 2 ? 0 : file_size; }
    bool seek(uint64_t position) override {
        if (!open) std::abort();
        if (position > size()) return false;
        at = position;
        return true;
    }
    long read(uint8_t* into, size_t length) override {
        if (!open || length > max_subpacket) std::abort();
        size_t n = 0;
        while (n < length && at < size()) into[n++] = file_byte(at++);
        return static_cast<long>(n);
    }
    void closed(bool) override {
        if (!open) std::abort();
        open = false;
    }
};

// Every subpacket of a frame holds the file's bytes from its ZDATA's position.
void check_data(const Bytes& sent) {
    Decoder d;
    size_t at = 0;
    uint64_t position = 0;
    bool in_data = false;
    while (at < sent.size()) {
        at += d.feed(sent.data() + at, sent.size() - at);
        if (d.event() == Decoder::Event::header) {
            in_data = d.header().type == ZDATA;
            position = d.header().position();
        } else if (d.event() == Decoder::Event::data && in_data) {
            for (size_t i = 0; i < d.length(); ++i)
                if (d.data()[i] != file_byte(position + i)) std::abort();
            position += d.length();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Files files;
    Bytes out;
    Sender sender(files, out, 1024, 16 * 1024);
    uint64_t now = 0;
    sender.start(now);
    Bytes all_out;
    auto run = [&] {
        // At most a few subpackets a step, as a line would take them.
        if (sender.ready_to_stream()) sender.pump(now, 3000);
        all_out.insert(all_out.end(), out.begin(), out.end());
        out.clear();
        if (all_out.size() > 4u << 20) std::abort();
    };
    palven::zmodem::fuzzing::play(
        data, size,
        [&](const Bytes& piece) {
            sender.take(piece.data(), piece.size(), now);
            run();
        },
        [&](uint64_t ms) {
            const uint64_t until = now + ms;
            while (!sender.done() && sender.deadline() <= until) {
                now = std::max(now, sender.deadline());
                sender.tick(now);
                run();
            }
            now = until;
            run();
        });
    const uint64_t quiet_from = now;
    while (!sender.done()) {
        run();
        if (sender.ready_to_stream()) continue;
        now = std::max(now + 1, sender.deadline());
        sender.tick(now);
        if (now > quiet_from + garbage_limit_ms + 10) std::abort();
    }
    run();
    if (files.open) std::abort();
    if (!palven::zmodem::fuzzing::well_formed(all_out)) std::abort();
    check_data(all_out);
    return 0;
}
