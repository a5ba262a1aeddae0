/*
 * Packs queued keys into a growing byte ring and unpacks them from its front. push picks a form by
 * the key's contents and writes it through put; the first byte later tells key_at and length_at
 * where that key ends. Reading leaves the ring unchanged until pop_front drops a whole key.
 */
#include "platform/key_ring.h"

namespace palven {

void KeyRing::put(uint8_t byte) {
    if (used_ == capacity_) {
        const size_t grown_capacity = capacity_ == 0 ? 64 : capacity_ * 2;
        auto grown = std::make_unique_for_overwrite<uint8_t[]>(grown_capacity);
        // Copying through at() unwraps the bytes, so the oldest lands at 0 and head_ can restart
        // there.
        for (size_t i = 0; i < used_; ++i) grown[i] = at(i);
        ring_ = std::move(grown);
        capacity_ = grown_capacity;
        head_ = 0;
    }
    // The mask wraps the index: head_ 60 plus used_ 6 in 64 bytes writes at 2.
    ring_[(head_ + used_) & (capacity_ - 1)] = byte;
    ++used_;
}

void KeyRing::push(const QueuedKey& key) {
    if (key.code != 0 && key.code < 0x80 && !key.grey && key.character == 0) {
        put(static_cast<uint8_t>(key.code));
    } else if (!key.grey && key.character == 0) {
        // Low byte first: code 1C0Dh is stored as 80h, 0Dh, 1Ch.
        put(three_bytes);
        put(static_cast<uint8_t>(key.code));
        put(static_cast<uint8_t>(key.code >> 8));
    } else {
        put(eight_bytes);
        put(static_cast<uint8_t>(key.code));
        put(static_cast<uint8_t>(key.code >> 8));
        put(key.grey ? 1 : 0);
        for (int shift = 0; shift < 32; shift += 8) put(static_cast<uint8_t>(key.character >> shift));
    }
    ++keys_;
}

QueuedKey KeyRing::front() const { return key_at(0); }

QueuedKey KeyRing::key_at(size_t offset) const {
    QueuedKey key;
    const uint8_t first = at(offset);
    if (first < three_bytes) {
        key.code = first;
        return key;
    }
    auto byte = [&](size_t i) { return static_cast<uint32_t>(at(offset + i)); };
    key.code = static_cast<uint16_t>(byte(1) | byte(2) << 8);
    if (first == eight_bytes) {
        key.grey = byte(3) != 0;
        key.character = static_cast<char32_t>(byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24);
    }
    return key;
}

void KeyRing::pop_front() {
    // Needs a key in the ring, and must be read before head_ moves past its first byte.
    const size_t length = length_at(0);
    head_ = (head_ + length) & (capacity_ - 1);
    used_ -= length;
    --keys_;
    if (keys_ == 0) {
        head_ = 0;
        if (capacity_ > kept_capacity) {
            ring_.reset();
            capacity_ = 0;
        }
    }
}

}  // namespace palven
