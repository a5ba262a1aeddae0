// Feeds arbitrary server output to the Telnet client, whole and cut into
// arbitrary reads, with the client's own requests mixed in. Fails when it
// gives more data than it read, when the answers outgrow the input (a
// negotiation loop), when cutting the input changes the data or the
// answers, or when data sent in binary does not come back unchanged. Then
// plays a server against the link (TelnetLink) that sends, reads what waits
// for it or not, while the user types and changes settings: fails when the
// link reads past its limit or its queue outgrows the bound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/endpoints/telnet.h"

using palven::linux_serial::TelnetClient;
using namespace palven::linux_serial::telnet;

namespace {

struct Outcome {
    std::string data;
    std::string said;
};

// Reads of 1 to 7 bytes when `cut`, else the whole input at once; with
// `requests`, line settings and breaks of the client in between.
Outcome run(const uint8_t* input, size_t length, uint32_t seed, bool cut, bool requests) {
    TelnetClient client;
    Outcome out;
    client.start(out.said);
    out.said.clear();
    std::vector<uint8_t> piece;
    for (size_t i = 0; i < length;) {
        seed = seed * 1103515245u + 12345u;
        const size_t n = cut ? std::min<size_t>(length - i, 1 + (seed >> 16) % 7) : length;
        piece.assign(input + i, input + i + n);
        const size_t got = client.receive(piece.data(), piece.size(), out.said);
        if (got > n) std::abort();
        out.data.append(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
        i += n;
        if (requests && (seed >> 8) % 3 == 0) {
            std::string ignored;
            client.set_line(palven::linux_serial::com_port_line(static_cast<uint16_t>(seed >> 3),
                                                                static_cast<uint8_t>(seed >> 11)),
                            ignored);
            client.set_modem_lines(seed & 1, seed & 2, ignored);
            client.set_break(seed & 4, ignored);
        }
    }
    return out;
}

// Each byte of the input is one step: its low two bits what happens, the
// rest how much. The server's bytes are the input itself, from its end.
void play_server(const uint8_t* input, size_t length) {
    palven::linux_serial::TelnetLink link;
    link.start();
    size_t own = link.queued().size();  // what the client itself put in the queue
    size_t served = length;             // the server's next byte is input[served - 1]
    std::vector<uint8_t> piece;
    for (size_t step = 0; step < length && step < served; ++step) {
        const uint8_t op = input[step];
        const size_t amount = (op >> 2) + 1u;
        const size_t before = link.queued().size();
        switch (op & 3) {
        case 0:
            // The server sends; the link reads only below its limit.
            if (!link.may_read()) break;
            piece.clear();
            while (piece.size() < amount && served > step + 1) piece.push_back(input[--served]);
            link.receive(piece.data(), piece.size());
            if (link.queued().size() - before > palven::linux_serial::TelnetLink::most_answered(piece.size())) {
                std::abort();
            }
            break;
        case 1:
            link.sent(std::min(link.queued().size(), amount * 64));
            break;
        case 2: {
            const uint8_t typed[64] = {op, 255, 13, 0};
            link.send_data(typed, std::min<size_t>(amount, sizeof typed));
            own += link.queued().size() - before;
            break;
        }
        default:
            link.set_line(palven::linux_serial::com_port_line(static_cast<uint16_t>(amount), op));
            link.set_modem_lines(op & 4, op & 8);
            link.set_break(op & 16);
            own += link.queued().size() - before;
            break;
        }
        if (link.queued().size() > palven::linux_serial::TelnetLink::answer_limit +
                                       palven::linux_serial::TelnetLink::most_answered(64) + own) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint32_t seed = data[0] * 2654435761u + 1;
    const uint8_t* input = data + 1;
    const size_t length = size - 1;

    const Outcome whole = run(input, length, seed, false, false);
    // An answer is three bytes for an option command of three; one that
    // turns COM-PORT on also asks for the server's notifications.
    if (whole.said.size() > length / 3 * (3 + TelnetClient::notifications_asked_size)) std::abort();
    const Outcome cut = run(input, length, seed, true, false);
    if (cut.data != whole.data || cut.said != whole.said) std::abort();
    run(input, length, seed, true, true);
    play_server(input, length);

    // Data through a binary session comes back byte for byte.
    TelnetClient sender;
    std::string wire;
    sender.start(wire);
    const std::string agree{static_cast<char>(IAC), static_cast<char>(DO), static_cast<char>(BINARY),
                            static_cast<char>(IAC), static_cast<char>(WILL), static_cast<char>(BINARY)};
    std::vector<uint8_t> answer(agree.begin(), agree.end());
    wire.clear();
    sender.receive(answer.data(), answer.size(), wire);
    wire.clear();
    sender.send_data(input, length, wire);
    TelnetClient receiver;
    std::string ignored;
    receiver.start(ignored);
    std::vector<uint8_t> both(agree.begin(), agree.end());
    both.insert(both.end(), wire.begin(), wire.end());
    const size_t got = receiver.receive(both.data(), both.size(), ignored);
    if (got != length || !std::equal(input, input + length, both.begin())) std::abort();
    return 0;
}
