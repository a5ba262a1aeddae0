/*
 * Keeps a text file of timed records: counts of received bytes, sent bytes in hex, the machine's
 * notes, and the start and end of transfers. Received and sent bytes first gather in p.timing, so
 * that a burst makes one record; put_record then adds each record to a shared buffer, which goes
 * to disk when it fills or through write_timing. open_timing starts a section and hooks the
 * transmit tap, which brings sent bytes to note_sent. Gathered bytes are flushed before a note or
 * transfer record, which keeps the file in time order.
 */
#include "control/timing_file.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "control/program.h"

namespace palven {

namespace {

constexpr uint64_t gather_us = 1000;  // a record's bytes came within this of its time
constexpr size_t longest_text = 1024;

// The buffer is written when the next record does not fit.
void put_record(Program& p, uint64_t at_us, const char* text, size_t length) {
    TimingFile& t = p.timing;
    // A gathered record carries the time of its first byte, which may lie before a record already
    // put. Raising it to last_us keeps the file's times from running back, and since from wrapping
    // below zero, as last_us starts at opened_us.
    if (at_us < t.last_us) at_us = t.last_us;
    t.last_us = at_us;
    const uint64_t since = at_us - t.opened_us;
    if (length > longest_text) length = longest_text;
    // The 40 spare bytes hold the time and the newline: even the largest 64-bit time takes 22
    // characters. A since of 1234567 reads "1.234567 ".
    char line[longest_text + 40];
    int head = std::snprintf(line, 40, "%llu.%06llu ", static_cast<unsigned long long>(since / 1000000),
                             static_cast<unsigned long long>(since % 1000000));
    if (head < 0) head = 0;
    std::memcpy(line + head, text, length);
    size_t total = static_cast<size_t>(head) + length;
    // A record is one line, whatever its text holds.
    for (size_t i = static_cast<size_t>(head); i < total; ++i) {
        if (line[i] == '\n' || line[i] == '\r') line[i] = ' ';
    }
    line[total++] = '\n';
    if (t.count + total > t.buffer.size()) {
        size_t written = 0;
        const int rc = p.platform.file_write(t.handle, t.buffer.data(), t.count, written);
        const bool complete = rc == 0 && written == t.count;
        t.count = 0;
        // Does not return, as fatal_error ends the program, so the copy below always finds an
        // emptied or roomy buffer.
        if (!complete) timing_failed(p, "IO error writing to log file");
    }
    std::memcpy(t.buffer.data() + t.count, line, total);
    t.count += total;
    ++t.records;
    arm_quiet_flush(p);
}

void put_record(Program& p, uint64_t at_us, const std::string& text) { put_record(p, at_us, text.data(), text.size()); }

void flush_tx(Program& p);

// A gathered record is written once the other one, if older, is.
void flush_rx(Program& p) {
    TimingFile& t = p.timing;
    if (t.rx_count == 0) return;
    // The two flushes call each other, but at most one step deep: this test is strict and the one
    // in flush_tx is not, so both cannot hold. At equal times the rx record goes first.
    if (t.tx_count != 0 && t.tx_at_us < t.rx_at_us) flush_tx(p);
    char text[24];
    const int n = std::snprintf(text, sizeof text, "rx %u", t.rx_count);
    t.rx_count = 0;
    put_record(p, t.rx_at_us, text, static_cast<size_t>(n));
}

void flush_tx(Program& p) {
    TimingFile& t = p.timing;
    if (t.tx_count == 0) return;
    if (t.rx_count != 0 && t.rx_at_us <= t.tx_at_us) flush_rx(p);
    static constexpr char digits[] = "0123456789abcdef";
    // Two hex digits for each byte, 0x1b as "1b", and no NUL: put_record is given the length.
    char text[3 + 2 * sizeof t.tx];
    std::memcpy(text, "tx ", 3);
    for (size_t i = 0; i < t.tx_count; ++i) {
        text[3 + 2 * i] = digits[t.tx[i] >> 4];
        text[4 + 2 * i] = digits[t.tx[i] & 15];
    }
    const size_t length = 3 + 2 * t.tx_count;
    t.tx_count = 0;
    put_record(p, t.tx_at_us, text, length);
}

void flush_gathered(Program& p) {
    flush_rx(p);
    flush_tx(p);
}

void gather_sent(Program& p, uint64_t now, const uint8_t* bytes, size_t length) {
    TimingFile& t = p.timing;
    // The window counts from the first byte, not the latest: bytes at 0, 600 and 1100 us make two
    // records, the second starting at 1100.
    if (t.tx_count != 0 && now - t.tx_at_us >= gather_us) flush_tx(p);
    for (size_t i = 0; i < length; ++i) {
        // A full array is flushed in mid-run; the rest starts another record with the same time.
        if (t.tx_count == t.tx.size()) flush_tx(p);
        if (t.tx_count == 0) t.tx_at_us = now;
        t.tx[t.tx_count++] = bytes[i];
    }
    arm_quiet_flush(p);
}

// XOFF and XON alternate on the line; the flag tells which went last.
void note_flow_control(Program& p) {
    TimingFile& t = p.timing;
    const ReceiveRing& ring = p.serial.ring;
    const uint32_t xoffs = ring.xoffs_sent.load(std::memory_order_acquire);
    const uint32_t xons = ring.xons_sent.load(std::memory_order_acquire);
    // Unsigned subtraction stays right when a counter wraps: from 0xFFFFFFFF to 1 is 2 new ones.
    uint32_t new_xoffs = xoffs - t.xoffs_seen;
    uint32_t new_xons = xons - t.xons_seen;
    if (new_xoffs == 0 && new_xons == 0) return;
    t.xoffs_seen = xoffs;
    t.xons_seen = xons;
    const uint64_t now = p.platform.now_us();
    const bool xoff_last = ring.xoff_sent.load(std::memory_order_relaxed) != 0;
    // Rebuilds the order from the counts. With unequal counts the more frequent byte went first:
    // two XOFFs and one XON give XOFF, XON, XOFF. With equal counts the first is the opposite of
    // the last. All get the time of this look, not of their sending.
    bool xoff_next = new_xoffs != new_xons ? new_xoffs > new_xons : !xoff_last;
    while (new_xoffs + new_xons != 0) {
        // When one kind is used up the other fills the rest, so the loop ends whatever the counts.
        if (xoff_next ? new_xoffs == 0 : new_xons == 0) xoff_next = !xoff_next;
        const uint8_t byte = xoff_next ? XOFF : XON;
        (xoff_next ? new_xoffs : new_xons) -= 1;
        gather_sent(p, now, &byte, 1);
        xoff_next = !xoff_next;
    }
}

// A line set up anew passes through the settings of its steps at once:
// of the settings noted since the last look only the last is written.
void note_machine(Program& p) {
    Platform::MachineNote note, settings;
    bool settings_held = false;
    auto write_settings = [&] {
        if (settings_held) put_record(p, settings.at_us, settings.text);
        settings_held = false;
    };
    while (p.platform.notes_waiting() && p.platform.take_note(note)) {
        // Notes of another unit are dropped; unit -1 belongs to no one line and passes.
        if (note.unit != -1 && note.unit != p.serial.port.unit) continue;
        flush_gathered(p);
        if (note.text.starts_with("settings ")) {
            settings = std::move(note);
            settings_held = true;
            continue;
        }
        // Held settings came before this note, so they are written before it.
        write_settings();
        put_record(p, note.at_us, note.text);
        // What the bytes of the line just opened are to be read as.
        if (note.text.starts_with("open ") && note.unit != -1) {
            const bool utf8 = p.platform.host_charset(note.unit) == HostCharset::utf8;
            put_record(p, note.at_us, utf8 ? "charset utf-8" : "charset cp437");
        }
    }
    write_settings();
}

std::string calendar_text(int64_t seconds) {
    using namespace std::chrono;
    const sys_seconds at{std::chrono::seconds{seconds}};
    // floor rounds towards the past, so a negative count still gets the right day: -1 is
    // 1969-12-31T23:59:59Z.
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss clock{at - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long long>(clock.hours().count()), static_cast<long long>(clock.minutes().count()),
                  static_cast<long long>(clock.seconds().count()));
    return text;
}

}  // namespace

void open_timing(Program& p, long log_length) {
    TimingFile& t = p.timing;
    if (t.open) return;
    const char* setting = p.platform.get_environment("PALVEN_TIMING");
    if (setting != nullptr && std::strcmp(setting, "off") == 0) return;
    int handle = -1;
    // Append mode puts a new section behind the earlier ones; the file is created only when it
    // cannot be opened.
    if (p.platform.file_open(timing_file_name, DosOpenMode::read_write, /*append*/ true, handle) != 0 &&
        p.platform.file_create(timing_file_name, handle) != 0) {
        timing_failed(p, "IO error opening log file for output");
    }
    t = TimingFile{};
    t.handle = handle;
    t.open = 1;
    t.opened_us = p.platform.now_us();
    t.last_us = t.opened_us;
    // Counting starts from the present totals, so that flow control sent before the section is not
    // recorded in it.
    t.xoffs_seen = p.serial.ring.xoffs_sent.load(std::memory_order_acquire);
    t.xons_seen = p.serial.ring.xons_sent.load(std::memory_order_acquire);
    // The header is no timed record: the section's times count from it.
    char header[120];
    const int n = std::snprintf(header, sizeof header, "palven %s %s log %ld\n", PALVEN_VERSION,
                                calendar_text(p.platform.calendar_seconds()).c_str(), log_length);
    std::memcpy(t.buffer.data(), header, static_cast<size_t>(n));
    t.count = static_cast<size_t>(n);
    ++t.records;
    arm_quiet_flush(p);
    p.platform.listen_for_notes(true);
    p.serial.port.tap = TransmitTap{[](void* program, const uint8_t* bytes, size_t length) {
                                        note_sent(*static_cast<Program*>(program), bytes, length);
                                    },
                                    &p};
    note_machine(p);
}

// Reads the clock and marks it fresh; note_idle marks it stale again. The bytes join the open
// record unless its window has passed.
void note_received_slow(Program& p, uint32_t n) {
    TimingFile& t = p.timing;
    const uint64_t now = p.platform.now_us();
    t.clock_stale = false;
    t.rx_unlooked = 0;
    if (t.rx_count != 0 && now - t.rx_at_us >= gather_us) flush_rx(p);
    if (t.rx_count == 0) t.rx_at_us = now;
    t.rx_count += n;
}

void note_sent(Program& p, const uint8_t* bytes, size_t length) {
    TimingFile& t = p.timing;
    if (!t.open || length == 0) return;
    // An XOFF or XON sent since the last look goes in ahead of these bytes.
    note_flow_control(p);
    // During a transfer only the length of each send is recorded, not its bytes; tx_data keeps the
    // total.
    if (t.transfer) {
        flush_gathered(p);
        char text[32];
        const int n = std::snprintf(text, sizeof text, "tx-data %zu", length);
        t.tx_data += length;
        put_record(p, p.platform.now_us(), text, static_cast<size_t>(n));
        return;
    }
    gather_sent(p, p.platform.now_us(), bytes, length);
}

void note_idle(Program& p) {
    TimingFile& t = p.timing;
    if (!t.open) return;
    t.clock_stale = true;
    note_flow_control(p);
    if (p.platform.notes_waiting()) note_machine(p);
}

void note_transfer_start(Program& p, const char* protocol, const char* file) {
    TimingFile& t = p.timing;
    if (!t.open) return;
    note_idle(p);
    flush_gathered(p);
    std::string text = std::string("transfer start ") + protocol;
    // The file as named on the Transfer screen, without the field's padding;
    // none when the host names it.
    std::string name = file;
    // For a name of blanks only, find_last_not_of gives npos, and npos + 1 is 0, so the whole name
    // is erased.
    name.erase(name.find_last_not_of(' ') + 1);
    if (!name.empty()) text += " " + name;
    put_record(p, p.platform.now_us(), text);
    t.transfer = true;
    t.tx_data = 0;
}

void note_transfer_end(Program& p, const char* result) {
    TimingFile& t = p.timing;
    if (!t.open || !t.transfer) return;
    t.transfer = false;
    note_idle(p);
    flush_gathered(p);
    put_record(p, p.platform.now_us(), std::string("transfer end ") + result);
}

// A failed write here is reported to the caller instead of ending the program, and the buffer is
// emptied either way. The flushes before it go through put_record, which can still end the program
// if the buffer fills.
bool write_timing(Program& p) {
    TimingFile& t = p.timing;
    if (!t.open) return true;
    note_flow_control(p);
    if (p.platform.notes_waiting()) note_machine(p);
    flush_gathered(p);
    if (t.count == 0) return true;
    size_t written = 0;
    const int rc = p.platform.file_write(t.handle, t.buffer.data(), t.count, written);
    const bool complete = rc == 0 && written == t.count;
    t.count = 0;
    return complete;
}

bool close_timing(Program& p) {
    TimingFile& t = p.timing;
    if (!t.open) return true;
    // Must come before open is cleared, since write_timing does nothing on a closed file. The
    // handle is closed even when the write failed.
    const bool written = write_timing(p);
    const int rc = p.platform.file_close(t.handle);
    t.open = 0;
    t.handle = -1;
    p.platform.listen_for_notes(false);
    p.serial.port.tap = TransmitTap{};
    return written && rc == 0;
}

void timing_failed(Program& p, const char* message) {
    // Cleared before fatal_error, which flushes the capture log and closes the line: with open at
    // 0, write_timing and note_sent return at once and cannot fail here a second time.
    p.timing.open = 0;
    p.timing.count = 0;
    p.platform.listen_for_notes(false);
    p.serial.port.tap = TransmitTap{};
    fatal_error(p, message, timing_file_name);
}

}  // namespace palven
