// Runs a transfer (XMODEM, XMODEM-1K, YMODEM) against an arbitrary host on
// the test machine, on its virtual time, and checks what must hold whatever
// the host sends:
//   XMODEM receiving: the PC file holds whole 128-byte units only, never
//   more than the 1 KiB blocks acknowledged;
//   YMODEM receiving (hostile headers): nothing is written outside the
//   directory, and no name there is one a header may not give;
//   sending: every byte sent is part of a well-formed block (128 bytes
//   behind SOH, 1024 behind STX), an EOT, or the cancel (CAN, BS);
//   all: the try counter stays in bounds, the tick hook is gone and palven's
//   XON/XOFF are given back at the end.
//
// Input: byte 0 modulo 6 chooses: 0 XMODEM receive, 1 XMODEM send,
// 2 XMODEM-1K send, 3 YMODEM receive, 4 YMODEM send (a file of byte 1 x 7
// bytes for the sends), 5 YMODEM receive of a header; the rest is the
// host's answers, split at each 0xA5 0x5A into the pieces the host sends
// after each byte palven sends. For a header, the first piece is the data of
// a block 0 that goes on the line well framed (its CRC right), so that what
// a header may say is reached at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "control/program.h"
#include "platform/sim/sim_machine.h"
#include "transfer/protocol.h"
#include "transfer/xmodem.h"
#include "transfer/ymodem.h"

namespace {

using namespace palven;

// The transfer's directory, alone inside a directory of its own: what a
// YMODEM header names must land in the first and nowhere else.
const std::filesystem::path& work_directory() {
    static const std::filesystem::path dir = [] {
        std::random_device random;
        auto d = std::filesystem::temp_directory_path() / ("palven-fuzz-xmodem-" + std::to_string(random())) / "work";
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

// The bytes palven sent as a sender: blocks whose length their first byte
// gives (CRC or checksum, one for the whole run) with the right complement,
// EOT, or the cancel's CAN and BS, each at a block boundary.
bool parses_as(const std::string& sent, size_t check_length) {
    size_t at = 0;
    while (at < sent.size()) {
        const uint8_t b = static_cast<uint8_t>(sent[at]);
        if (b == EOT || b == CAN || b == BS) {
            ++at;
            continue;
        }
        if (b != SOH && b != STX) return false;
        if (at + 2 < sent.size() &&
            static_cast<uint8_t>(sent[at + 2]) != static_cast<uint8_t>(0xFF - static_cast<uint8_t>(sent[at + 1])))
            return false;
        at += 3 + (b == STX ? long_block_data_size : block_data_size) + check_length;
    }
    return at == sent.size();
}

void check_sent(const std::string& sent) {
    if (!parses_as(sent, 2) && !parses_as(sent, 1)) std::abort();
}

// After a YMODEM receive: the directory around the work directory holds
// only it, and every name in it is a safe one.
void check_batch_files(const std::filesystem::path& dir) {
    for (const auto& entry : std::filesystem::directory_iterator(dir.parent_path())) {
        if (entry.path().filename() != dir.filename()) std::abort();
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name != "xfer.bin" && palven::safe_file_name(name) != name) std::abort();
        if (!entry.is_regular_file() || entry.is_symlink()) std::abort();
    }
}

// Block 0 with the data given, NUL-filled to 128 bytes (1024 when longer),
// with its CRC.
std::string header_frame(std::string data) {
    const size_t length = data.size() > block_data_size ? long_block_data_size : block_data_size;
    data.resize(length, '\0');
    const uint16_t crc = block_crc(reinterpret_cast<const uint8_t*>(data.data()), length);
    std::string frame{static_cast<char>(length == block_data_size ? SOH : STX), '\0', '\xFF'};
    frame += data;
    frame.push_back(static_cast<char>(crc >> 8));
    frame.push_back(static_cast<char>(crc));
    return frame;
}

void empty(const std::filesystem::path& dir) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(entry.path());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    enum Mode {
        xmodem_receive_mode,
        xmodem_send_mode,
        xmodem_1k_send_mode,
        ymodem_receive_mode,
        ymodem_send_mode,
        ymodem_header_mode
    };
    const auto mode = static_cast<Mode>(data[0] % 6);
    const bool batch = mode == ymodem_receive_mode || mode == ymodem_header_mode;
    const bool sending = mode == xmodem_send_mode || mode == xmodem_1k_send_mode || mode == ymodem_send_mode;
    const auto& dir = work_directory();
    empty(dir);
    const std::filesystem::path file = dir / "xfer.bin";
    if (sending || mode == xmodem_receive_mode) {
        std::ofstream(file, std::ios::binary) << std::string(sending ? size_t{data[1]} * 7 : 0, 'x');
    }

    std::vector<std::string> answers = pieces(data + 2, size - 2);
    if (mode == ymodem_header_mode) answers[0] = header_frame(answers[0].substr(0, long_block_data_size));
    SimMachine machine;
    machine.set_current_directory(dir.string());
    machine.set_idle_to_next_tick(true);
    Program program(machine);
    size_t next = 0;
    machine.on_transmit = [&](int, uint8_t) {
        if (next < answers.size()) machine.host_send(answers[next++]);
    };
    initialise(program);
    open_line(program);
    std::memcpy(program.transfer.pc_file, "xfer.bin                      ", 30);
    int handle = no_pc_file;
    if (sending) {
        if (next < answers.size()) machine.host_send(answers[next++]);
        if (machine.file_open("xfer.bin", DosOpenMode::read, false, handle) != 0) std::abort();
        if (mode == xmodem_send_mode) xmodem_send(program, handle);
        if (mode == xmodem_1k_send_mode) xmodem_1k_send(program, handle);
        if (mode == ymodem_send_mode) ymodem_send(program, handle);
        check_sent(machine.sent());
    } else if (mode == xmodem_receive_mode) {
        if (machine.file_create("xfer.bin", handle) != 0) std::abort();
        xmodem_receive(program, handle);
    } else {
        try {
            ymodem_receive(program, no_pc_file);
        } catch (const SimStalled&) {
            // The overwrite question, and no one to answer it.
            check_batch_files(dir);
            return 0;
        }
    }
    if (handle != no_pc_file) machine.file_close(handle);
    if (program.xmodem.retry_count < 0 || program.xmodem.retry_count > retry_limit + 1) std::abort();
    if (program.serial.tick_hook_installed || program.serial.receive_timeout_seconds != 0) std::abort();
    if (program.serial.ring.xoff_held.load()) std::abort();
    if (mode == xmodem_receive_mode) {
        const std::string& sent = machine.sent();
        size_t acks = 0;
        for (char c : sent) acks += c == static_cast<char>(ACK);
        const auto length = std::filesystem::file_size(file);
        if (length % 128 != 0 || length > acks * long_block_data_size) std::abort();
    }
    if (batch) check_batch_files(dir);
    return 0;
}
