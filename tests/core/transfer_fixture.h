// XMODEM peers on the test machine's line: a sender that answers the
// program's handshake and answers, a receiver that answers its blocks.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "transfer/xmodem.h"

namespace palven::testing {

// One block as it goes on the line.
inline std::string xmodem_frame(uint8_t number, const std::string& data128, CheckMode mode) {
    std::string f;
    f.push_back(static_cast<char>(SOH));
    f.push_back(static_cast<char>(number));
    f.push_back(static_cast<char>(0xFF - number));
    f += data128;
    std::array<uint8_t, block_buffer_size> buffer{};
    std::memcpy(buffer.data(), data128.data(), block_data_size);
    if (mode == CheckMode::crc) {
        const uint16_t crc = crc16_xmodem(buffer.data(), buffer.size());
        f.push_back(static_cast<char>(crc >> 8));
        f.push_back(static_cast<char>(crc));
    } else {
        f.push_back(static_cast<char>(block_checksum(buffer.data())));
    }
    return f;
}

// The data of block n (from 1) of a file, filled with SUB.
inline std::string block_of(const std::string& file, size_t n) {
    std::string data = file.substr(std::min(file.size(), (n - 1) * block_data_size), block_data_size);
    data.resize(block_data_size, static_cast<char>(SUB));
    return data;
}

// A file of n bytes with every byte value.
inline std::string pattern(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
    return s;
}

// What palven sends when it ends a transfer aborted.
inline const std::string line_cancel = std::string(8, static_cast<char>(CAN)) + std::string(8, '\b');

class TransferTest : public ProgramTest {
protected:
    bool ends_with_cancel() const {
        const std::string bytes = sent();
        return bytes.size() >= line_cancel.size() && bytes.substr(bytes.size() - line_cancel.size()) == line_cancel;
    }
    void SetUp() override {
        start();
        clear_sent();
        // The window is cleared when a transfer ends: keep what it showed
        // at each bell, the last one rung with the end message.
        machine.on_tone = [this] {
            for (int r = 0; r < 25; ++r) at_bell[static_cast<size_t>(r)] = machine.row_text(r);
        };
    }
    void TearDown() override { machine.on_transmit = nullptr; }

    // What the status window shows, or showed at the last bell once the
    // transfer is over: "Block 3", "(CRC)" and the like.
    std::string status(int row, int col, int length) const {
        const bool over = !program.serial.tick_hook_installed;
        std::string s = over ? at_bell[static_cast<size_t>(row)].substr(static_cast<size_t>(col), static_cast<size_t>(length))
                             : machine.text_at(row, col, length);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    std::array<std::string, 25> at_bell{};
    int bells() const { return static_cast<int>(machine.tones().size()); }
    int count_sent(uint8_t byte) const {
        const std::string bytes = sent();  // a copy: one string for both ends
        return static_cast<int>(std::count(bytes.begin(), bytes.end(), static_cast<char>(byte)));
    }

    // --- the host sends a file; the program receives it ---------------------
    // The host's frame for a block and its copy (0 first); return "" to send
    // nothing, anything else to send that instead.
    std::function<std::string(size_t block, int copy, const std::string& frame)> mangle;
    bool host_checksum_only = false;  // a sender that ignores "C"
    int host_eot_answers = 0;         // ACKs to EOT
    std::string host_log;             // what the host read, as handshake/answer letters

    void host_sends_file(const std::string& file) {
        const size_t blocks = (file.size() + block_data_size - 1) / block_data_size;
        auto mode = std::make_shared<CheckMode>(CheckMode::crc);
        auto next = std::make_shared<size_t>(0);  // 0: waiting for the handshake
        auto copies = std::make_shared<int>(0);
        auto send_current = [=, this] {
            if (*next > blocks) {
                machine.host_send(std::string(1, static_cast<char>(EOT)));
                return;
            }
            std::string frame = xmodem_frame(static_cast<uint8_t>(*next), block_of(file, *next), *mode);
            if (mangle) frame = mangle(*next, *copies, frame);
            ++*copies;
            machine.host_send(frame);
        };
        machine.on_transmit = [=, this](int, uint8_t byte) {
            if (*next == 0) {
                if (byte == CRC_REQUEST && !host_checksum_only) *mode = CheckMode::crc;
                else if (byte == NAK) *mode = CheckMode::checksum;
                else return;
                host_log += byte == NAK ? 'N' : 'C';
                *next = 1;
                *copies = 0;
                send_current();
                return;
            }
            if (byte == ACK) {
                host_log += 'A';
                if (*next > blocks) {
                    ++host_eot_answers;
                    return;
                }
                ++*next;
                *copies = 0;
                send_current();
            } else if (byte == NAK) {
                host_log += 'N';
                send_current();
            } else if (byte == CAN) {
                host_log += 'X';
            }
        };
    }

    // Receives into a file of the test directory; returns what it holds.
    std::string receive(const std::string& name = "in.bin") {
        int file = 0;
        EXPECT_EQ(machine.file_create(name.c_str(), file), 0);
        xmodem_receive(program, file);
        machine.file_close(file);
        return dir.read(name);
    }

    // --- the program sends a file; the host receives it ---------------------
    // The host's answer to each frame it got (number of frames so far from 1);
    // by default ACK.
    std::function<std::string(int frame, const std::string& bytes)> answer;
    std::vector<std::string> host_frames;  // every frame the host got
    bool host_got_eot = false;
    // The host's answer to each EOT (1 first); ACK when unset.
    std::function<std::string(int eot)> eot_answer;
    int host_eots = 0;

    void host_receives(CheckMode mode) {
        const size_t length = mode == CheckMode::crc ? 133 : 132;
        auto partial = std::make_shared<std::string>();
        machine.on_transmit = [=, this](int, uint8_t byte) {
            if (partial->empty() && byte == EOT) {
                host_got_eot = true;
                ++host_eots;
                machine.host_send(eot_answer ? eot_answer(host_eots) : std::string(1, static_cast<char>(ACK)));
                return;
            }
            partial->push_back(static_cast<char>(byte));
            if (partial->size() < length) return;
            host_frames.push_back(*partial);
            partial->clear();
            const std::string reply =
                answer ? answer(static_cast<int>(host_frames.size()), host_frames.back()) : std::string(1, ACK);
            machine.host_send(reply);
        };
    }

    void send(const std::string& contents) {
        dir.write("out.bin", contents);
        int file = 0;
        ASSERT_EQ(machine.file_open("out.bin", DosOpenMode::read, false, file), 0);
        xmodem_send(program, file);
        machine.file_close(file);
    }

    // The data the host put together from the frames it got, in order.
    std::string host_data() const {
        std::string s;
        for (const std::string& f : host_frames) s += f.substr(3, block_data_size);
        return s;
    }
};

}  // namespace palven::testing
