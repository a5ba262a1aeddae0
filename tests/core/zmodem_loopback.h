// A ZMODEM receiver and sender joined by a line in memory that can cut,
// damage and drop bytes, on virtual time; the files are strings.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "transfer/zmodem.h"

namespace palven::testing {

struct MemoryReceiveFiles : zmodem::ReceiveFiles {
    std::map<std::string, std::string> disk;  // what the receiving side holds
    std::vector<zmodem::FileOffer> offers;
    std::vector<std::pair<std::string, bool>> closes;  // name, complete
    std::function<Decision(const zmodem::FileOffer&)> decide;  // default: write from 0
    std::vector<std::optional<uint32_t>> crcs_given;
    bool resume_prefix_matches = false;  // what resume_checked finds
    size_t disk_room = SIZE_MAX;
    std::string current;

    Decision offered(const zmodem::FileOffer& offer) override {
        offers.push_back(offer);
        current = offer.name;
        if (decide) {
            Decision d = decide(offer);
            if (d.answer == Answer::write && d.offset == 0) disk[current].clear();
            return d;
        }
        disk[current].clear();
        return {Answer::write, 0};
    }
    Decision resume_checked(std::optional<uint32_t> sender_crc) override {
        crcs_given.push_back(sender_crc);
        const std::string& have = disk[current];
        const uint32_t mine = zmodem::crc32_finish(
            zmodem::crc32_update(zmodem::crc32_start, reinterpret_cast<const uint8_t*>(have.data()), have.size()));
        if (sender_crc && *sender_crc == mine) return {Answer::write, have.size()};
        disk[current].clear();
        return {Answer::write, 0};
    }
    bool write(const uint8_t* data, size_t length) override {
        if (length > disk_room) return false;
        disk_room -= length;
        disk[current].append(reinterpret_cast<const char*>(data), length);
        return true;
    }
    // The bytes kept back for the end find the disk full.
    bool end_fails = false;
    bool finish_writes() override { return !end_fails; }
    void closed(bool complete) override { closes.emplace_back(current, complete); }
};

struct MemorySendFiles : zmodem::SendFiles {
    std::vector<std::pair<std::string, std::string>> files;  // name, contents
    size_t next_index = 0;
    size_t at = 0;
    bool resume = false;  // each file offered as sz -r offers it
    std::vector<std::pair<std::string, bool>> closes;
    std::vector<uint64_t> seeks;

    const std::string& contents() const { return files[next_index - 1].second; }
    bool next(Info& info) override {
        if (next_index >= files.size()) return false;
        const auto& f = files[next_index++];
        info.name = f.first;
        info.size = f.second.size();
        info.modified = 0x5F000000;
        info.resume = resume;
        info.files_left = static_cast<uint32_t>(files.size() - next_index + 1);
        at = 0;
        return true;
    }
    bool seek(uint64_t position) override {
        seeks.push_back(position);
        if (position > contents().size()) return false;
        at = static_cast<size_t>(position);
        return true;
    }
    long read(uint8_t* into, size_t length) override {
        const size_t n = std::min(length, contents().size() - at);
        std::memcpy(into, contents().data() + at, n);
        at += n;
        return static_cast<long>(n);
    }
    void closed(bool complete) override { closes.emplace_back(files[next_index - 1].first, complete); }
};

// Every byte value, in an order that is not a simple count.
inline std::string zmodem_pattern(size_t n, uint32_t seed = 1) {
    std::string s(n, '\0');
    std::mt19937 random(seed);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i < 256 ? i : random());
    return s;
}

class Loopback {
public:
    MemoryReceiveFiles rx_files;
    MemorySendFiles tx_files;
    zmodem::Bytes to_receiver, to_sender;  // what each side sent and the line carries
    zmodem::Receiver receiver{rx_files, to_sender};
    zmodem::Sender sender;
    uint64_t now = 0;
    std::mt19937 random{7};
    // Each byte on the line is damaged (one bit flipped) or dropped with
    // this chance in a million, each way.
    uint32_t damage_per_million = 0, drop_per_million = 0;
    // The receiver's side goes quiet from this time on: it neither reads nor sends.
    uint64_t receiver_vanishes_at = UINT64_MAX;
    uint64_t sender_vanishes_at = UINT64_MAX;
    std::string wire_to_receiver;  // every byte the sender put on the line, as sent
    std::function<void(Loopback&)> each_round;

    explicit Loopback(size_t block = 1024, uint64_t window = 256 * 1024)
        : sender(tx_files, to_receiver, block, window) {}

    // Runs both until both are done or a virtual hour has passed.
    void run() {
        receiver.start(now);
        sender.start(now);
        auto settled = [this] {
            return (receiver.done() || now >= receiver_vanishes_at) && (sender.done() || now >= sender_vanishes_at);
        };
        while (!settled() && now < 3600 * 1000) {
            if (each_round) each_round(*this);
            if (!sender.done() && now < sender_vanishes_at) sender.pump(now, 4096);
            const bool to_rx = carry(to_receiver, true);
            const bool to_tx = carry(to_sender, false);
            const bool moved = to_rx || to_tx;
            if (moved) {
                now += 1;
                continue;
            }
            if (!sender.done() && sender.ready_to_stream() && now < sender_vanishes_at) continue;
            uint64_t next = std::min(now < receiver_vanishes_at ? receiver.deadline() : UINT64_MAX,
                                     now < sender_vanishes_at ? sender.deadline() : UINT64_MAX);
            if (next == UINT64_MAX) break;
            now = std::max(now + 1, next);
            if (now < receiver_vanishes_at) receiver.tick(now);
            if (now < sender_vanishes_at) sender.tick(now);
        }
    }

private:
    bool chance(uint32_t per_million) { return per_million != 0 && random() % 1000000 < per_million; }
    // Hands what one side sent to the other in slices of random length.
    bool carry(zmodem::Bytes& queue, bool to_rx) {
        if (queue.empty()) return false;
        if (to_rx) wire_to_receiver.append(queue.begin(), queue.end());
        zmodem::Bytes line;
        line.reserve(queue.size());
        for (uint8_t b : queue) {
            if (chance(drop_per_million)) continue;
            if (chance(damage_per_million)) b ^= static_cast<uint8_t>(1u << (random() % 8));
            line.push_back(b);
        }
        queue.clear();
        const bool gone = to_rx ? now >= receiver_vanishes_at : now >= sender_vanishes_at;
        if (gone) return true;
        size_t at = 0;
        while (at < line.size()) {
            const size_t n = std::min<size_t>(line.size() - at, 1 + random() % 3000);
            if (to_rx) receiver.take(line.data() + at, n, now);
            else sender.take(line.data() + at, n, now);
            at += n;
        }
        return true;
    }
};

}  // namespace palven::testing
