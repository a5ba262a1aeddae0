// Feeds arbitrary terminal input to the key decoder, whole and cut into
// arbitrary reads. Fails when a key event has code 0 without a character
// beyond ASCII to carry, when the decoder holds more than its bound, or when
// cutting the input changes what it decodes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "frontend/key_decoder.h"
#include "platform/utf8.h"

using palven::frontend::KeyDecoder;
using palven::frontend::KeyEvent;

namespace {

void check(const KeyDecoder& decoder, const std::vector<KeyEvent>& out) {
    if (decoder.pending_bytes() > KeyDecoder::max_sequence_bytes) std::abort();
    for (const KeyEvent& e : out)
        if (e.kind == KeyEvent::Kind::key &&
            ((e.code == 0 && e.character < 0xA0) || !palven::is_unicode_scalar(e.character)))
            std::abort();
}

bool same(const std::vector<KeyEvent>& a, const std::vector<KeyEvent>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].code != b[i].code || a[i].flags != b[i].flags ||
            a[i].grey_enter != b[i].grey_enter || a[i].pasted != b[i].pasted || a[i].character != b[i].character)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte seeds where the input is cut; the rest is the input.
    uint32_t seed = data[0] * 2654435761u + 1;
    const uint8_t* input = data + 1;
    const size_t length = size - 1;

    KeyDecoder whole;
    std::vector<KeyEvent> whole_out;
    whole.feed(input, length, 1000, whole_out);
    check(whole, whole_out);
    whole.flush_due(2000, whole_out);
    check(whole, whole_out);

    KeyDecoder cut;
    std::vector<KeyEvent> cut_out;
    for (size_t i = 0; i < length;) {
        seed = seed * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(length - i, (seed >> 16) % 9);
        cut.feed(input + i, n, 1000, cut_out);
        check(cut, cut_out);
        i += n;
    }
    cut.flush_due(2000, cut_out);
    check(cut, cut_out);
    if (!same(whole_out, cut_out)) std::abort();

    // Reads spread over time, with the deadline honoured in between.
    KeyDecoder timed;
    std::vector<KeyEvent> timed_out;
    uint64_t now = 1000;
    for (size_t i = 0; i < length;) {
        seed = seed * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(length - i, 1 + (seed >> 16) % 16);
        now += (seed >> 8) % 80;
        if (timed.next_deadline() != 0 && timed.next_deadline() <= now) timed.flush_due(now, timed_out);
        timed.feed(input + i, n, now, timed_out);
        check(timed, timed_out);
        i += n;
    }
    // The longest wait is that of a paste cut short.
    timed.flush_due(now + std::max(KeyDecoder::esc_wait_ms, KeyDecoder::paste_wait_ms), timed_out);
    check(timed, timed_out);
    if (timed.next_deadline() != 0) std::abort();
    return 0;
}
