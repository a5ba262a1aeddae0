// The timing file PALVEN.TIM beside the capture log: when the log's bytes
// came, what was sent, and what happened to the line, one record a line.
//
//   palven 3.1 2026-12-31T18:57:10Z log 1234     a section: the log opened,
//                                                 its length then
//   0.000000 settings 9600 8N1                    seconds since the section
//   0.001250 rx 17                                began (microseconds), a word
//   0.503000 tx 1b5b41                            and its values
//
// The words: rx N (N bytes appended to the log: over the file the N sum to
// the log's length), tx HEX (bytes sent: keys, answers, XON/XOFF, commands),
// tx-data N (bytes a transfer sent, counted only), open ENDPOINT RATE
// FORMAT, charset cp437|utf-8 (after each open: how its bytes are read),
// lost REASON, back, settings RATE FORMAT, break, dtr 0|1, rts 0|1,
// size COLSxROWS, dropped N (so many of the machine's notes were lost
// where it stands), transfer start PROTOCOL FILE, transfer end RESULT.
// The file is opened, written and flushed with the log, never without it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace palven {

struct Program;

inline constexpr char timing_file_name[] = "PALVEN.TIM";

struct TimingFile {
    uint8_t open = 0;
    int handle = -1;
    std::array<char, 4096> buffer{};
    size_t count = 0;
    uint64_t records = 0;  // written into the buffer so far
    uint64_t opened_us = 0;
    uint64_t last_us = 0;  // the latest time written: times never go back
    // The rx record being gathered: bytes logged from rx_at_us on, within
    // a millisecond of it.
    uint32_t rx_count = 0;
    uint64_t rx_at_us = 0;
    // Bytes logged since the clock was last read; the main loop went idle
    // since (the next byte may come much later than the last).
    uint32_t rx_unlooked = 0;
    bool clock_stale = true;
    // Sent bytes gathered into one record.
    std::array<uint8_t, 32> tx{};
    size_t tx_count = 0;
    uint64_t tx_at_us = 0;
    // Flow control's XON and XOFF counts as last written.
    uint32_t xons_seen = 0;
    uint32_t xoffs_seen = 0;
    // A transfer runs: what is sent is counted, not written.
    bool transfer = false;
    uint64_t tx_data = 0;
};

// Opened by open_log after the log; off when PALVEN_TIMING is "off".
// log_length: how long the log was when it was opened.
void open_timing(Program& p, long log_length);
// The log's bytes: one more was appended. A flood reads the clock once in
// so many bytes.
void note_received_slow(Program& p, uint32_t n);
inline void note_received(TimingFile& t, Program& p) {
    if (t.rx_count != 0 && !t.clock_stale && ++t.rx_unlooked < 256) {
        ++t.rx_count;
        return;
    }
    note_received_slow(p, 1);
}
// Bytes going out on the line in use.
void note_sent(Program& p, const uint8_t* bytes, size_t length);
// The main loop is idle: flow control's bytes and the machine's notes are
// written, and the next received byte reads the clock.
void note_idle(Program& p);
void note_transfer_start(Program& p, const char* protocol, const char* file);
void note_transfer_end(Program& p, const char* result);
// Writes the gathered records and the buffer; false when the file took
// fewer bytes than asked.
bool write_timing(Program& p);
// Closes the file after writing it; false on an error.
bool close_timing(Program& p);
// The timing file failed: it is given up and the program ends with the
// log's message.
[[noreturn]] void timing_failed(Program& p, const char* message);

}  // namespace palven
