// Emulation throughput on the test machine: received bytes taken from the
// receive ring and handed to feed_emulator, as the main loop does, for
//   mixed  text with SGR colours, cursor moves and line feeds that scroll,
//   plain  lines of printable text ending in CR LF,
//   sgr    lines of printable text with a colour change (foreground and
//          background) before every character, ending in CR LF,
//   utf8   a UTF-8 host's lines: accented words, box drawing, East Asian
//          text (mostly multi-byte characters), ending in CR LF,
//   utf8_437  the same bytes read by a code page 437 host, which drops the
//          bytes from 80h,
//   utf8_pc  a UTF-8 host's lines of 79 characters the PC has glyphs for
//          (accented letters, Greek, box and block characters), ending in
//          CR LF, as bench/e2e_throughput.py's utf8 stream,
//   region lines of 60 printable characters scrolling in a region of rows
//          3 to 22 between two fixed rows,
//   wide   132 columns (DECCOLM), lines of 131 printable characters that
//          the 80-column screen cuts,
//   long   lines of 2000 printable characters with auto wrap off (the
//          default): all but the first 79 of each land on the last column,
//   long_wrap  the same with auto wrap on (every other stream has it on),
// 20 MB each (or the size given in MB as the first argument), fed two ways:
//   ring   bursts of bytes put straight into the receive ring, as a receive
//          handler run for a whole burst leaves them: the emulator's own cost,
//   uart   every byte through the test machine's 8250 and its interrupt.
//
// Arguments: [MB] [ring|uart] [STREAM] [--machine].
// Prints a table; with --machine, lines "stream_feed mb_per_s" for scripts.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "control/program.h"
#include "platform/sim/sim_machine.h"

namespace {

using namespace palven;

// A small deterministic generator, so every run measures the same bytes.
struct Random {
    uint32_t state = 12345;
    uint32_t next() {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

void append_word(std::string& out, Random& r) {
    const uint32_t length = 1 + r.below(9);
    for (uint32_t i = 0; i < length; ++i) out.push_back(static_cast<char>('a' + r.below(26)));
}

std::string mixed_stream(size_t bytes) {
    Random r;
    std::string out;
    out.reserve(bytes + 256);
    while (out.size() < bytes) {
        int column = 0;
        while (column < 70) {
            switch (r.below(8)) {
            case 0: out += "\x1b[3" + std::to_string(r.below(8)) + "m"; break;
            case 1: out += r.below(2) ? "\x1b[1m" : "\x1b[0m"; break;
            case 2:
                if (r.below(4) == 0) {
                    out += "\x1b[" + std::to_string(1 + r.below(24)) + ";" + std::to_string(1 + r.below(70)) + "H";
                }
                break;
            default: break;
            }
            const size_t before = out.size();
            append_word(out, r);
            out.push_back(' ');
            column += static_cast<int>(out.size() - before);
        }
        out += "\r\n";
    }
    out.resize(bytes);
    return out;
}

std::string sgr_stream(size_t bytes) {
    Random r;
    std::string out;
    out.reserve(bytes + 256);
    while (out.size() < bytes) {
        for (int i = 0; i < 79; ++i) {
            out += "\x1b[3" + std::to_string(r.below(8)) + ";4" + std::to_string(r.below(8)) + "m";
            out.push_back(static_cast<char>(0x20 + r.below(95)));
        }
        out += "\r\n";
    }
    out.resize(bytes);
    return out;
}

// Characters of 2, 3 and 4 bytes that a UTF-8 host sends: accented letters
// and Greek, box drawing and arrows, East Asian text, an emoji.
constexpr const char* utf8_words[] = {
    "caf\xc3\xa9", "\xc3\xbc" "ber", "na\xc3\xafve", "\xce\xb1\xce\xb2\xce\xb3",
    "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\xbc", "\xe2\x94\x82", "\xe2\x86\x92",
    "\xe4\xb8\xad\xe6\x96\x87", "\xe2\x80\x9c" "quote\xe2\x80\x9d", "\xf0\x9f\x98\x80",
};

std::string utf8_stream(size_t bytes) {
    Random r;
    std::string out;
    out.reserve(bytes + 256);
    while (out.size() < bytes) {
        // 60 columns at most: wide characters count twice.
        for (int word = 0; word < 10; ++word) {
            out += utf8_words[r.below(sizeof utf8_words / sizeof utf8_words[0])];
            out.push_back(' ');
        }
        out += "\r\n";
    }
    out.resize(bytes);
    return out;
}

// The characters of utf8_pc, one glyph each on the PC.
constexpr const char* pc_letters =
    "abcdefghijklmnopqrstuvwxyz "
    "\xc3\xa9\xc3\xbc\xc3\xa4\xc3\xb6\xc3\xb1\xc3\xa7\xc3\x9f\xc3\xa0\xc3\xa8\xc3\xac\xc3\xb2\xc3\xb9"
    "\xc3\xa2\xc3\xaa\xc3\xae\xc3\xb4\xc3\xbb\xc3\x89\xc3\x84\xc3\x96\xc3\x9c\xc3\x91 "
    "\xce\xb1\xcf\x80\xce\xa3\xcf\x83\xc2\xb5\xcf\x84\xce\xa6\xce\x98\xce\xa9\xce\xb4 "
    "\xe2\x96\x91\xe2\x96\x92\xe2\x96\x93\xe2\x94\x82\xe2\x94\xa4\xe2\x94\x90\xe2\x94\x94\xe2\x94\xb4"
    "\xe2\x94\xac\xe2\x94\x9c\xe2\x94\x80\xe2\x94\xbc\xe2\x94\x98\xe2\x94\x8c\xe2\x96\x88\xe2\x96\x84"
    "\xe2\x96\x8c\xe2\x96\x90\xe2\x96\x80\xe2\x96\xa0 "
    "\xc2\xb1\xe2\x89\xa5\xe2\x89\xa4\xc3\xb7\xe2\x89\x88\xc2\xb0\xc2\xb7\xe2\x88\x9a\xc2\xb2";

std::string utf8_pc_stream(size_t bytes) {
    std::vector<std::string> letters;
    for (const char* c = pc_letters; *c != 0; ++c) {
        if ((*c & 0xC0) != 0x80) letters.emplace_back();
        letters.back().push_back(*c);
    }
    Random r;
    std::string out;
    out.reserve(bytes + 256);
    while (out.size() < bytes) {
        for (int i = 0; i < 79; ++i) out += letters[r.below(static_cast<uint32_t>(letters.size()))];
        out += "\r\n";
    }
    out.resize(bytes);
    return out;
}

// Lines of the given printable characters each, ending in CR LF, behind a
// start of their own.
std::string lines_stream(size_t bytes, std::string start, int characters) {
    Random r;
    std::string out = std::move(start);
    out.reserve(bytes + 256);
    while (out.size() < bytes) {
        for (int i = 0; i < characters; ++i) out.push_back(static_cast<char>(0x20 + r.below(95)));
        out += "\r\n";
    }
    out.resize(bytes);
    return out;
}

std::string region_stream(size_t bytes) {
    return lines_stream(bytes,
                        "\x1b[1;1Hfixed row 1, above the region\x1b[24;1Hfixed row 24, below the region"
                        "\x1b[3;22r\x1b[22;1H",
                        60);
}

std::string wide_stream(size_t bytes) { return lines_stream(bytes, "\x1b[?3h", 131); }

enum class Feed {
    ring,  // the bytes are put into the receive ring in bursts, as a burst handler does
    uart,  // every byte goes through the test machine's 8250 and its interrupt
};

// Bursts stay below the XOFF threshold, so the host never has to stop.
constexpr size_t burst = 512;

// In at most two copies, as a handler that copies a burst does: the feed's
// own cost stays small beside the emulator's.
void put_in_ring(ReceiveRing& ring, std::string_view bytes) {
    const size_t at = static_cast<size_t>(ring.write_position.load(std::memory_order_relaxed));
    const size_t first = std::min(bytes.size(), static_cast<size_t>(ring_size) - at);
    std::memcpy(ring.buffer.data() + at, bytes.data(), first);
    std::memcpy(ring.buffer.data(), bytes.data() + first, bytes.size() - first);
    const size_t end = at + bytes.size();
    ring.write_position.store(static_cast<int>(end >= ring_size ? end - ring_size : end), std::memory_order_relaxed);
    ring.count.fetch_add(static_cast<int>(bytes.size()), std::memory_order_release);
}

// Seconds to take the whole stream through the ring and the emulator.
double run(const std::string& stream, Feed feed, HostCharset charset, bool auto_wrap) {
    // The keyboard's polls at the real machine's pace.
    SimMachine machine(Adapter::vga, 63);
    machine.set_current_directory("/nonexistent");
    machine.set_host_charset(0, charset);
    Program program(machine);
    initialise(program);
    open_line(program);
    program.modes.auto_wrap = auto_wrap ? 1 : 0;
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < stream.size(); at += burst) {
        const std::string_view bytes = std::string_view(stream).substr(at, burst);
        if (feed == Feed::ring) {
            put_in_ring(program.serial.ring, bytes);
        } else {
            machine.host_send(bytes);
        }
        // The main loop's receive step (the keyboard stays quiet).
        while (feed_waiting(program) != 0) {
        }
    }
    flush_pending_run(program);
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    size_t megabytes = 20;
    bool machine_readable = false;
    const char* only_feed = nullptr;
    const char* only_stream = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--machine") == 0) {
            machine_readable = true;
        } else if (std::strcmp(argv[i], "ring") == 0 || std::strcmp(argv[i], "uart") == 0) {
            only_feed = argv[i];
        } else if (argv[i][0] < '0' || argv[i][0] > '9') {
            only_stream = argv[i];
        } else {
            megabytes = static_cast<size_t>(std::strtoul(argv[i], nullptr, 10));
        }
    }
    if (megabytes == 0) megabytes = 20;
    const size_t bytes = megabytes * 1000 * 1000;
    const struct {
        const char* name;
        std::string stream;
        HostCharset charset;
        bool auto_wrap = true;
    } streams[] = {{"mixed", mixed_stream(bytes), HostCharset::cp437},
                   {"plain", lines_stream(bytes, "", 79), HostCharset::cp437},
                   {"sgr", sgr_stream(bytes), HostCharset::cp437},
                   {"utf8", utf8_stream(bytes), HostCharset::utf8},
                   {"utf8_437", utf8_stream(bytes), HostCharset::cp437},
                   {"utf8_pc", utf8_pc_stream(bytes), HostCharset::utf8},
                   {"region", region_stream(bytes), HostCharset::cp437},
                   {"wide", wide_stream(bytes), HostCharset::cp437},
                   {"long", lines_stream(bytes, "", 2000), HostCharset::cp437, false},
                   {"long_wrap", lines_stream(bytes, "", 2000), HostCharset::cp437}};

    const struct {
        const char* name;
        Feed feed;
    } feeds[] = {{"ring", Feed::ring}, {"uart", Feed::uart}};

    if (!machine_readable) {
        std::printf("feed_emulator on the test machine\n");
        std::printf("%-10s %-6s %8s %9s %10s\n", "stream", "feed", "MB", "seconds", "MB/s");
    }
    for (const auto& s : streams) {
        if (only_stream && std::strcmp(only_stream, s.name) != 0) continue;
        for (const auto& f : feeds) {
            if (only_feed && std::strcmp(only_feed, f.name) != 0) continue;
            // The best of three: other work on the machine only ever slows a run down.
            double seconds = run(s.stream, f.feed, s.charset, s.auto_wrap);
            for (int i = 0; i < 2; ++i) seconds = std::min(seconds, run(s.stream, f.feed, s.charset, s.auto_wrap));
            const double mb = static_cast<double>(s.stream.size()) / 1e6;
            if (machine_readable) {
                std::printf("%s_%s %.1f\n", s.name, f.name, mb / seconds);
            } else {
                std::printf("%-10s %-6s %8.1f %9.3f %10.1f\n", s.name, f.name, mb, seconds, mb / seconds);
            }
        }
    }
    return 0;
}
