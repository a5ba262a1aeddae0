#include "control/capture_log.h"

#include "control/program.h"

namespace palven {

namespace {

constexpr char log_file_name[] = "PALVEN.LOG";
constexpr uint64_t quiet_ms = 1000;

// The log's timer tick: it only passes the tick on. That it is hooked is
// what matters: an idle PC sleeps until an interrupt comes, and the tick
// wakes it to look at the time.
void log_tick(void* context) {
    const InterruptVector& next = static_cast<Program*>(context)->log.saved_tick;
    if (next.handler) next.handler(next.context);
}

void hook_tick(Program& p) {
    CaptureLog& log = p.log;
    if (log.tick_hooked) return;
    log.saved_tick = p.platform.get_vector(pc::vector_user_tick);
    p.platform.set_vector(pc::vector_user_tick, InterruptVector{&log_tick, &p});
    log.tick_hooked = true;
}

// Only while the log's handler is the one in place; a hook put on top of it
// (a transfer's) gives it back when it is removed, and the next look here
// unhooks it.
void unhook_tick(Program& p) {
    CaptureLog& log = p.log;
    if (!log.tick_hooked) return;
    if (p.platform.get_vector(pc::vector_user_tick) != InterruptVector{&log_tick, &p}) return;
    p.platform.set_vector(pc::vector_user_tick, log.saved_tick);
    log.saved_tick = InterruptVector{};
    log.tick_hooked = false;
}

// Writes the buffer; false when the file took fewer bytes than asked.
bool write_buffer(Program& p) {
    CaptureLog& log = p.log;
    if (log.count <= 0) return true;
    size_t written = 0;
    const int rc = p.platform.file_write(log.handle, log.buffer.data(), static_cast<size_t>(log.count), written);
    const bool complete = rc == 0 && written == static_cast<size_t>(log.count);
    log.count = 0;
    return complete;
}

// The log failed: it is given up before the program ends, so the fatal
// error's own flush of the log does not try it again.
[[noreturn]] void log_failed(Program& p, const char* message) {
    p.log.open = 0;
    p.log.count = 0;
    fatal_error(p, message, log_file_name);
}

}  // namespace

// The received bytes are stored exactly as received, whether the file is
// new or appended to.
void open_log(Program& p) {
    CaptureLog& log = p.log;
    if (log.open) return;
    int handle = -1;
    if (p.platform.file_open(log_file_name, DosOpenMode::read_write, /*append*/ true, handle) != 0 &&
        p.platform.file_create(log_file_name, handle) != 0) {
        log_failed(p, "IO error opening log file for output");
    }
    log.handle = handle;
    log.open = 1;
    log.count = 0;
    long length = 0;
    if (p.platform.file_seek(handle, 0, 2, length) != 0) length = 0;
    open_timing(p, length);
}

// Bytes arriving while no log is open have nowhere to go and are dropped.
void log_byte(Program& p, uint8_t byte) {
    CaptureLog& log = p.log;
    if (!log.open) return;
    if (log.count == 0 && !log.tick_hooked) [[unlikely]] hook_tick(p);
    ++log.logged;
    if (p.timing.open) note_received(p.timing, p);
    log.buffer[static_cast<size_t>(log.count)] = byte;
    if (++log.count == static_cast<int16_t>(log.buffer.size())) flush_log(p);
}

void flush_log(Program& p) {
    if (!p.log.open) {
        p.log.count = 0;
        return;
    }
    if (!write_buffer(p)) log_failed(p, "IO error writing to log file");
    if (!write_timing(p)) timing_failed(p, "IO error writing to log file");
}

void arm_quiet_flush(Program& p) {
    if (!p.log.tick_hooked) hook_tick(p);
}

void flush_log_when_quiet(Program& p) {
    CaptureLog& log = p.log;
    if (!log.tick_hooked) return;
    const TimingFile& t = p.timing;
    const bool timing_holds = t.open && (t.count != 0 || t.rx_count != 0 || t.tx_count != 0);
    if (!log.open || (log.count == 0 && !timing_holds)) {
        unhook_tick(p);
        return;
    }
    const uint64_t now = p.platform.now_ms();
    const uint32_t seen = log.logged + static_cast<uint32_t>(t.records) + static_cast<uint32_t>(t.tx_count);
    if (seen != log.logged_at_look) {
        log.logged_at_look = seen;
        log.quiet_since_ms = now;
        return;
    }
    if (now - log.quiet_since_ms < quiet_ms) return;
    flush_log(p);
    unhook_tick(p);
}

void close_log(Program& p) {
    CaptureLog& log = p.log;
    if (!log.open) {
        unhook_tick(p);
        return;
    }
    flush_log(p);
    const int rc = p.platform.file_close(log.handle);
    log.open = 0;
    log.handle = -1;
    if (rc != 0) log_failed(p, "IO error closing log file");
    if (!close_timing(p)) timing_failed(p, "IO error closing log file");
    unhook_tick(p);
}

void flush_log_best_effort(Program& p) {
    if (p.log.open) write_buffer(p);
    write_timing(p);
}

}  // namespace palven
