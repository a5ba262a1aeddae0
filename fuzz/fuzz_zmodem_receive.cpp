// Runs the ZMODEM receiver against an arbitrary sender (fuzz/zmodem_fuzz_input.h)
// and checks what must hold whatever it sends: no more is written than the
// subpackets it accepted held, what the receiver sends holds together, a
// file is closed once for each it took, and the receiver ends by itself
// once the sender goes quiet.
#include <cstdlib>
#include <string>

#include "fuzz/zmodem_fuzz_input.h"

namespace {

using namespace palven::zmodem;

struct Files : ReceiveFiles {
    uint64_t written = 0;
    int open = 0;
    unsigned offers = 0;
    Decision offered(const FileOffer& offer) override {
        if (open != 0) std::abort();
        ++offers;
        // Every answer in turn, by the name's length.
        switch (offer.name.size() % 4) {
        case 0: ++open; return {Answer::write, 0};
        case 1: return {Answer::skip, 0};
        case 2: return {Answer::check_resume, offer.name.size()};
        default: return {Answer::abort, 0};
        }
    }
    Decision resume_checked(std::optional<uint32_t> crc) override {
        if (open != 0) std::abort();
        ++open;
        return {Answer::write, crc ? 10u : 0u};
    }
    bool write(const uint8_t*, size_t length) override {
        if (open != 1 || length > max_subpacket) std::abort();
        written += length;
        return written < 100000;
    }
    void closed(bool) override {
        if (open != 1) std::abort();
        --open;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Files files;
    Bytes out;
    Receiver receiver(files, out);
    uint64_t now = 0;
    receiver.start(now);
    Bytes all_out;
    auto drain = [&] {
        all_out.insert(all_out.end(), out.begin(), out.end());
        out.clear();
    };
    palven::zmodem::fuzzing::play(
        data, size,
        [&](const Bytes& piece) {
            receiver.take(piece.data(), piece.size(), now);
            drain();
        },
        [&](uint64_t ms) {
            const uint64_t until = now + ms;
            while (!receiver.done() && receiver.deadline() <= until) {
                now = std::max(now, receiver.deadline());
                receiver.tick(now);
            }
            now = until;
            drain();
        });
    // Quiet from here on: it ends within the silence limit.
    const uint64_t quiet_from = now;
    while (!receiver.done()) {
        now = std::max(now + 1, receiver.deadline());
        receiver.tick(now);
        if (now > quiet_from + silence_limit_ms + 10) std::abort();
    }
    drain();
    if (files.open != 0) std::abort();
    if (!palven::zmodem::fuzzing::well_formed(all_out)) std::abort();
    return 0;
}
