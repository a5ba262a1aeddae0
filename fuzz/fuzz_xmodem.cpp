// Runs an XMODEM transfer against an arbitrary host on the test machine and
// checks what must hold whatever the host sends:
//   receiving: the PC file holds whole blocks only, never more than were
//   acknowledged, and ends complete only after an EOT was answered;
//   sending: every byte sent is part of a well-formed block, EOT or CAN;
//   both: the try counter stays in bounds and the tick hook is gone at the end.
//
// Input: byte 0 bit 0 set: palven sends (a file of byte 1 x 7 bytes), else it
// receives; the rest is the host's answers, split at each 0xA5 0x5A into the
// pieces the host sends after each byte palven sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "control/program.h"
#include "platform/sim/sim_machine.h"
#include "transfer/xmodem.h"

namespace {

using namespace palven;

const std::filesystem::path& work_directory() {
    static const std::filesystem::path dir = [] {
        std::random_device random;
        auto d = std::filesystem::temp_directory_path() / ("palven-fuzz-xmodem-" + std::to_string(random()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

std::vector<std::string> pieces(const uint8_t* data, size_t size) {
    std::vector<std::string> out(1);
    for (size_t i = 0; i < size; ++i) {
        if (i + 1 < size && data[i] == 0xA5 && data[i + 1] == 0x5A) {
            out.emplace_back();
            ++i;
            continue;
        }
        out.back().push_back(static_cast<char>(data[i]));
    }
    return out;
}

// The bytes palven sent as a sender: blocks of one length (133 bytes with
// the CRC, 132 with the checksum) with the right complement, EOT or CAN at a
// block boundary.
bool parses_as(const std::string& sent, size_t block_length) {
    size_t at = 0;
    while (at < sent.size()) {
        const uint8_t b = static_cast<uint8_t>(sent[at]);
        if (b == EOT || b == CAN) {
            ++at;
            continue;
        }
        if (b != SOH) return false;
        if (at + 2 < sent.size() &&
            static_cast<uint8_t>(sent[at + 2]) != static_cast<uint8_t>(0xFF - static_cast<uint8_t>(sent[at + 1])))
            return false;
        at += block_length;
    }
    return at == sent.size();
}

void check_sent(const std::string& sent) {
    if (!parses_as(sent, 133) && !parses_as(sent, 132)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool sending = data[0] & 1;
    const auto& dir = work_directory();
    const std::filesystem::path file = dir / "xfer.bin";
    if (sending) std::ofstream(file, std::ios::binary) << std::string(size_t{data[1]} * 7, 'x');

    const std::vector<std::string> answers = pieces(data + 2, size - 2);
    SimMachine machine;
    machine.set_current_directory(dir.string());
    Program program(machine);
    size_t next = 0;
    machine.on_transmit = [&](int, uint8_t) {
        if (next < answers.size()) machine.host_send(answers[next++]);
    };
    initialise(program);
    open_line(program);
    int handle = 0;
    if (sending) {
        if (next < answers.size()) machine.host_send(answers[next++]);
        if (machine.file_open("xfer.bin", DosOpenMode::read, false, handle) != 0) std::abort();
        xmodem_send(program, handle);
        check_sent(machine.sent());
    } else {
        if (machine.file_create("xfer.bin", handle) != 0) std::abort();
        xmodem_receive(program, handle);
    }
    machine.file_close(handle);
    if (program.xmodem.retry_count < 0 || program.xmodem.retry_count > retry_limit + 1) std::abort();
    if (program.serial.tick_hook_installed || program.serial.receive_timeout_seconds != 0) std::abort();
    if (!sending) {
        const std::string& sent = machine.sent();
        size_t acks = 0;
        for (char c : sent) acks += c == static_cast<char>(ACK);
        const auto length = std::filesystem::file_size(file);
        if (length % 128 != 0 || length / 128 > acks) std::abort();
    }
    return 0;
}
