// The keys typed and not yet read, in order, in as few bytes as each needs:
// a pasted ASCII character (the most a paste brings) is one byte, another
// key with no character beyond ASCII three, any other key eight. The bytes
// are a ring that grows as keys come and gives its memory back once read
// empty, so a paste costs about what it types (a grown ring's room is not
// touched before keys fill it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace palven {

// One typed key as the BIOS keyboard buffer holds it.
struct QueuedKey {
    uint16_t code = 0;
    bool grey = false;  // stored with scan byte E0h (the keypad Enter key)
    char32_t character = 0;  // what the key types beyond ASCII, or with Alt (Platform::key_character)
};

class KeyRing {
public:
    void push(const QueuedKey& key);
    // The first key; the ring must not be empty.
    QueuedKey front() const;
    void pop_front();
    bool empty() const { return keys_ == 0; }
    size_t size() const { return keys_; }
    // What the keys take in the ring.
    size_t bytes() const { return used_; }
    // Calls f with each key, first to last.
    template <class F>
    void for_each(F f) const {
        for (size_t offset = 0; offset < used_; offset += length_at(offset)) f(key_at(offset));
    }

private:
    // The first byte of a key of three or eight bytes; any other first byte
    // below 80h is a key of one.
    static constexpr uint8_t three_bytes = 0x80, eight_bytes = 0x81;
    // Below this the ring keeps its memory when read empty.
    static constexpr size_t kept_capacity = 4096;

    uint8_t at(size_t offset) const { return ring_[(head_ + offset) & (capacity_ - 1)]; }
    // The key whose first byte is at offset, and how many bytes it takes.
    QueuedKey key_at(size_t offset) const;
    size_t length_at(size_t offset) const {
        const uint8_t first = at(offset);
        return first < three_bytes ? 1 : first == three_bytes ? 3 : 8;
    }
    void put(uint8_t byte);

    std::unique_ptr<uint8_t[]> ring_;  // capacity_ bytes: a power of two, or none
    size_t capacity_ = 0;
    size_t head_ = 0;
    size_t used_ = 0;
    size_t keys_ = 0;
};

}  // namespace palven
