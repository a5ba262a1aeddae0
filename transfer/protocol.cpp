// The table of transfer protocols behind the Transfer screen's Protocol field.
#include "transfer/protocol.h"

#include <cstring>
#include <iterator>

#include "transfer/xmodem.h"
#include "transfer/ymodem.h"
#include "transfer/zmodem_session.h"

namespace palven {
namespace {

// Both XMODEM rows share one receive side, since it takes each block's length from its SOH or STX
// header.
constexpr ProtocolEntry protocols[] = {
    {"XMODEM    ", false, &xmodem_receive, &xmodem_send},
    {"XMODEM-1K ", false, &xmodem_receive, &xmodem_1k_send},
    {"YMODEM    ", true, &ymodem_receive, &ymodem_send},
    {"ZMODEM    ", true, &zmodem_receive, &zmodem_send},
};

// The array's 11 bytes less the terminating zero: 10 characters compared or copied.
constexpr size_t field_width = sizeof TransferSettings{}.protocol - 1;

size_t selected_index(const TransferSettings& t) {
    for (size_t i = 0; i < std::size(protocols); ++i) {
        // The padding counts in the comparison, which is what tells "XMODEM    " from "XMODEM-1K
        // ".
        if (std::memcmp(t.protocol, protocols[i].field, field_width) == 0) return i;
    }
    return 0;
}

}  // namespace

const ProtocolEntry* protocol_table(size_t& count) {
    count = std::size(protocols);
    return protocols;
}

const ProtocolEntry& selected_protocol(const TransferSettings& t) { return protocols[selected_index(t)]; }

// The caller's text must have at least 10 readable bytes; without a match the settings stay
// unchanged.
bool select_protocol(TransferSettings& t, const char* field) {
    for (const ProtocolEntry& entry : protocols) {
        if (std::memcmp(entry.field, field, field_width) != 0) continue;
        std::memcpy(t.protocol, entry.field, field_width);
        t.protocol[field_width] = 0;
        return true;
    }
    return false;
}

void step_protocol(TransferSettings& t) {
    // From ZMODEM, (3 + 1) % 4 gives 0, XMODEM; an unknown text counts as index 0 and so steps to
    // XMODEM-1K.
    const size_t next = (selected_index(t) + 1) % std::size(protocols);
    std::memcpy(t.protocol, protocols[next].field, field_width);
    t.protocol[field_width] = 0;
}

}  // namespace palven
