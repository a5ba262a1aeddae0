#include "platform/key_ring.h"

namespace palven {

void KeyRing::put(uint8_t byte) {
    if (used_ == capacity_) {
        const size_t grown_capacity = capacity_ == 0 ? 64 : capacity_ * 2;
        auto grown = std::make_unique_for_overwrite<uint8_t[]>(grown_capacity);
        for (size_t i = 0; i < used_; ++i) grown[i] = at(i);
        ring_ = std::move(grown);
        capacity_ = grown_capacity;
        head_ = 0;
    }
    ring_[(head_ + used_) & (capacity_ - 1)] = byte;
    ++used_;
}

void KeyRing::push(const QueuedKey& key) {
    if (key.code != 0 && key.code < 0x80 && !key.grey && key.character == 0) {
        put(static_cast<uint8_t>(key.code));
    } else if (!key.grey && key.character == 0) {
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

QueuedKey KeyRing::front() const {
    QueuedKey key;
    const uint8_t first = at(0);
    if (first < three_bytes) {
        key.code = first;
        return key;
    }
    key.code = static_cast<uint16_t>(at(1) | at(2) << 8);
    if (first == eight_bytes) {
        key.grey = at(3) != 0;
        key.character = static_cast<char32_t>(at(4) | at(5) << 8 | at(6) << 16 | static_cast<uint32_t>(at(7)) << 24);
    }
    return key;
}

void KeyRing::pop_front() {
    const uint8_t first = at(0);
    const size_t length = first < three_bytes ? 1 : first == three_bytes ? 3 : 8;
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
