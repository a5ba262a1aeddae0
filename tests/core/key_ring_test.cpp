// The key buffer's ring: every kind of key comes out as it went in, in
// order, in the bytes it should take, across growth and wrap-around.
#include "platform/key_ring.h"

#include <gtest/gtest.h>

#include <deque>

namespace palven {
namespace {

bool same(const QueuedKey& a, const QueuedKey& b) {
    return a.code == b.code && a.grey == b.grey && a.character == b.character;
}

TEST(KeyRing, each_kind_of_key_takes_its_bytes_and_comes_back_whole) {
    struct Case {
        const char* name;
        QueuedKey key;
        size_t bytes;
    };
    const Case cases[] = {
        {"a pasted ASCII character", {'y', false, 0}, 1},
        {"a pasted DEL", {0x7F, false, 0}, 1},
        {"a typed letter, with its scan code", {0x1E61, false, 0}, 3},
        {"a key of code 0 (one the PC has no code for)", {0, false, 0}, 3},
        {"a pasted byte from 80h", {0x0080, false, 0}, 3},
        {"Alt-F10", {0x7100, false, 0}, 3},
        {"keypad Enter", {0x1C0D, true, 0}, 8},
        {"the euro sign", {0, false, U'\u20AC'}, 8},
        {"an Alt character", {0x1E00, false, U'a'}, 8},
        {"the largest code point", {0xFFFF, true, 0x10FFFF}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyRing ring;
        ring.push({'x', false, 0});
        ring.push(c.key);
        EXPECT_EQ(ring.bytes(), 1 + c.bytes);
        ring.pop_front();
        EXPECT_TRUE(same(ring.front(), c.key));
        ring.pop_front();
        EXPECT_TRUE(ring.empty());
        EXPECT_EQ(ring.bytes(), 0u);
    }
}

// Keys of mixed sizes pushed and taken at different paces, so the ring
// grows while its start is anywhere in it; a deque says what must come out,
// and what a walk over the ring meets.
TEST(KeyRing, keys_come_out_in_order_across_growth_and_wrap_around) {
    const QueuedKey kinds[] = {{'a', false, 0}, {0x1E61, false, 0}, {0x1C0D, true, 0}, {0, false, U'\u20AC'}};
    KeyRing ring;
    std::deque<QueuedKey> expected;
    uint32_t seed = 1;
    size_t bytes = 0;
    for (int round = 0; round < 20000; ++round) {
        seed = seed * 1103515245u + 12345u;
        const size_t pushes = (seed >> 16) % 7;
        const size_t pops = (seed >> 20) % (round < 10000 ? 6 : 9);
        for (size_t i = 0; i < pushes; ++i) {
            QueuedKey key = kinds[(seed >> (i * 2)) % 4];
            key.code = static_cast<uint16_t>(key.code + (key.code >= 0x100 ? round : 0));
            ring.push(key);
            expected.push_back(key);
        }
        for (size_t i = 0; i < pops && !expected.empty(); ++i) {
            ASSERT_TRUE(same(ring.front(), expected.front())) << round;
            ring.pop_front();
            expected.pop_front();
        }
        ASSERT_EQ(ring.size(), expected.size());
        if (round % 97 == 0) {
            // Walking the ring meets the keys in the same order.
            size_t at = 0;
            ring.for_each([&](const QueuedKey& key) {
                ASSERT_LT(at, expected.size()) << round;
                ASSERT_TRUE(same(key, expected[at++])) << round;
            });
            ASSERT_EQ(at, expected.size()) << round;
        }
        bytes = std::max(bytes, ring.bytes());
    }
    EXPECT_GT(bytes, 4096u) << "the ring never grew past its kept capacity";
    while (!expected.empty()) {
        ASSERT_TRUE(same(ring.front(), expected.front()));
        ring.pop_front();
        expected.pop_front();
    }
    EXPECT_TRUE(ring.empty());
}

}  // namespace
}  // namespace palven
