// Feeds arbitrary arguments to the command line's parser: the input split at
// NUL bytes is the argument vector. Checks that a parse that succeeds gives
// only values the line can take, and one that fails says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "control/command_line.h"
#include "serial/uart.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> arguments(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.emplace_back();
        } else {
            arguments.back().push_back(static_cast<char>(data[i]));
        }
    }
    palven::CommandLine line;
    std::string error;
    if (!palven::parse_command_line(arguments, line, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    const palven::LineOverrides& l = line.line;
    if (l.baud_rate && palven::divisor_for(*l.baud_rate) == 0) std::abort();
    if (l.data_bits && (*l.data_bits < 5 || *l.data_bits > 8)) std::abort();
    if (l.stop_bits && *l.stop_bits != 1 && *l.stop_bits != 2) std::abort();
    if (l.parity && std::strcmp(l.parity, "NONE") != 0 && std::strcmp(l.parity, "EVEN") != 0 &&
        std::strcmp(l.parity, "ODD") != 0)
        std::abort();
    return 0;
}
