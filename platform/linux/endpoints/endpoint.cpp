/*
 * Turns a wiring string into an open endpoint and into the text shown for it. The prefix decides:
 * open_endpoint picks the opener by it, and the predicates tell devices, which may be opened again
 * when their path returns, from connections, which are retried after a growing wait. The functions
 * keep no state between calls, so callers pass in the line state, the last wait and the settings.
 */
#include "platform/linux/endpoints/endpoint.h"

#include <cstring>
#include <string_view>

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include "platform/linux/endpoints/kinds.h"
#include "platform/linux/endpoints/telnet.h"

namespace palven::linux_serial {
std::unique_ptr<Endpoint> open_endpoint(const std::string& wiring, std::string& error, HostCharset charset,
                                        const ProgramTerminal& terminal) {
    error.clear();
    const std::string_view text(wiring);
    if (text.starts_with("tcp:")) return open_tcp(wiring, text.substr(4), false, error);
    if (text.starts_with("rfc2217:")) return open_tcp(wiring, text.substr(8), true, error);
    if (text.starts_with("exec:")) return open_program(wiring, wiring.substr(5), charset, terminal, error);
    if (text.starts_with("replay:")) return open_replay(wiring, wiring.substr(7), error);
    // Whatever has no known prefix is taken as a path, so "TCP:host:23" in capitals goes here too.
    return open_device(wiring, error);
}

HostCharset default_charset(const std::string& wiring) {
    if (!wiring.starts_with("exec:")) return HostCharset::cp437;
    // The locale the program will run in, as its C library will find it.
    const locale_t user = ::newlocale(LC_CTYPE_MASK, "", locale_t{});
    if (user == locale_t{}) return HostCharset::cp437;
    // The string from nl_langinfo_l may belong to the locale, so it is compared before freelocale.
    const bool utf8 = std::strcmp(::nl_langinfo_l(CODESET, user), "UTF-8") == 0;
    ::freelocale(user);
    return utf8 ? HostCharset::utf8 : HostCharset::cp437;
}

bool is_device_wiring(const std::string& wiring) {
    const std::string_view text(wiring);
    // Keep these prefixes in step with open_endpoint: one missing here would make its wiring count
    // as a device to reopen.
    return !text.starts_with("tcp:") && !text.starts_with("rfc2217:") && !text.starts_with("exec:") &&
           !text.starts_with("replay:");
}

bool reopens_when_back(const std::string& wiring) {
    return is_device_wiring(wiring) && !wiring.starts_with("/dev/pts/");
}

bool reconnects(const std::string& wiring) { return wiring.starts_with("tcp:") || wiring.starts_with("rfc2217:"); }

int next_retry_seconds(int last_seconds) {
    constexpr int longest = 30;
    if (last_seconds <= 0) return 1;
    // Comparing with half the limit caps the doubling before it can overflow: 1, 2, 4, 8, 16, then
    // 30, as 16 is at least 15.
    return last_seconds >= longest / 2 ? longest : last_seconds * 2;
}

std::string line_state_text(const std::string& wiring, LineState state, const std::string& reason,
                            uint16_t divisor, uint8_t line_control, int retry_seconds) {
    switch (state) {
    case LineState::reconnecting:
        return wiring + ": " + reason + ", reconnecting in " + std::to_string(retry_seconds) + " s";
    case LineState::waiting:
        return "waiting for " + wiring;
    case LineState::failed:
        return wiring + ": " + reason;
    case LineState::closed:
        return wiring + ": connection closed";
    case LineState::unopened:
        return wiring;
    case LineState::open:
        break;
    }
    if (!is_device_wiring(wiring) && !wiring.starts_with("rfc2217:")) return wiring;
    const ComPortLine line = com_port_line(divisor, line_control);
    // No divisor yet: the rate asked for has none (a damaged setup file).
    return wiring + (line.baud != 0 ? " " : " rate ? ") + line_format_text(line);
}

std::string endpoint_failure_line(const std::string& port, const std::string& wiring,
                                  const std::string& reason) {
    return "palven: " + port + " (" + wiring + "): " + reason;
}

void signal_eventfd(int event_fd) {
    const uint64_t one = 1;
    // On a non-blocking eventfd a full counter refuses the write, but it is then readable already,
    // so the poller wakes anyway.
    [[maybe_unused]] const ssize_t r = ::write(event_fd, &one, sizeof one);
}

}  // namespace palven::linux_serial
