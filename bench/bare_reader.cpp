// The pty's own limit, as the end-to-end benchmark measures it: a reader of
// the slave that does nothing but read, in large reads, until the marker has
// come; no screen, no emulator.
//
//   bare_reader MARKER < SLAVE
//
// Exits 0 once MARKER has been read (it may span reads), 1 at the end of
// input without it.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == 0) return 2;
    const std::string_view marker = argv[1];
    std::vector<char> buffer(marker.size() - 1 + (1 << 20));
    // The tail of the last read that may start the marker, kept in front.
    size_t kept = 0;
    for (;;) {
        const ssize_t n = read(0, buffer.data() + kept, buffer.size() - kept);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 1;
        const size_t have = kept + static_cast<size_t>(n);
        if (std::string_view(buffer.data(), have).find(marker) != std::string_view::npos) return 0;
        kept = std::min(have, marker.size() - 1);
        std::memmove(buffer.data(), buffer.data() + have - kept, kept);
    }
}
