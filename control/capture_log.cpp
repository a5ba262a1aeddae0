#include "control/capture_log.h"

#include "control/program.h"

namespace palven {

namespace {

constexpr char log_file_name[] = "PALVEN.LOG";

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
    fatal_error(p, message);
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
}

// Bytes arriving while no log is open have nowhere to go and are dropped.
void log_byte(Program& p, uint8_t byte) {
    CaptureLog& log = p.log;
    if (!log.open) return;
    log.buffer[static_cast<size_t>(log.count)] = byte;
    if (++log.count == static_cast<int16_t>(log.buffer.size())) flush_log(p);
}

void flush_log(Program& p) {
    if (!p.log.open) {
        p.log.count = 0;
        return;
    }
    if (!write_buffer(p)) log_failed(p, "IO error writing to log file");
}

void close_log(Program& p) {
    CaptureLog& log = p.log;
    if (!log.open) return;
    flush_log(p);
    const int rc = p.platform.file_close(log.handle);
    log.open = 0;
    log.handle = -1;
    if (rc != 0) log_failed(p, "IO error closing log file");
}

void flush_log_best_effort(Program& p) {
    if (p.log.open) write_buffer(p);
}

}  // namespace palven
