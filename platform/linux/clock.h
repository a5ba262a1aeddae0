// The one clock of the real machine: CLOCK_MONOTONIC, which no change of the
// date moves. Async-signal-safe, so signal handlers read it too.
#pragma once

#include <cstdint>
#include <ctime>

namespace palven {

inline uint64_t monotonic_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace palven
