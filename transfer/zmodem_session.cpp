// ZMODEM on the program's line: the state machines of transfer/zmodem.h fed
// from the receive ring, their output sent as the line takes it, files on
// the PC's file services, the status window, Esc, and the start of a
// transfer by the host itself.
#include "transfer/zmodem_session.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "transfer/transfer.h"
#include "transfer/protocol.h"
#include "transfer/transfer_screen.h"
#include "transfer/xmodem.h"
#include "transfer/ymodem.h"
#include "transfer/zmodem.h"

namespace palven {
namespace {

using namespace zmodem;

constexpr int status_name_width = 28;
constexpr int status_count_row = 17;
constexpr int status_bar_row = 18;
constexpr int bar_cells = 16;
constexpr uint64_t status_every_ms = 250;
// How long the bytes behind a ZPAD are waited for before it is the
// terminal's after all (a '*' the host echoes alone).
constexpr uint64_t request_wait_ms = 50;
constexpr uint8_t full_block = 0xDB, light_shade = 0xB0;

std::string base_name(std::string_view path) {
    const size_t cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// The window's lines for a file: its name, the bytes so far of its size,
// a bar of block characters and the rate.
class Status {
public:
    explicit Status(Transfer& p) : p_(p) {}
    void file(const std::string& name, std::optional<uint64_t> size, uint64_t from) {
        size_ = size;
        started_ms_ = p_.platform.now_ms();
        from_ = from;
        put_text_at(p_, status_file_row, status_text_column, 0, "%-*.*s", status_name_width, status_name_width,
                    name.c_str());
        shown_ms_ = 0;
        show(from, true);
    }
    void show(uint64_t position, bool now = false) {
        const uint64_t t = p_.platform.now_ms();
        if (!now && t - shown_ms_ < status_every_ms) return;
        shown_ms_ = t;
        char line[40];
        if (size_) {
            std::snprintf(line, sizeof line, "%llu/%llu bytes", static_cast<unsigned long long>(position),
                          static_cast<unsigned long long>(*size_));
        } else {
            std::snprintf(line, sizeof line, "%llu bytes", static_cast<unsigned long long>(position));
        }
        put_text_at(p_, status_count_row, status_text_column, 0, "%-29.29s", line);
        char bar[bar_cells + 1];
        const uint64_t total = size_.value_or(0);
        const int full = total == 0 ? (size_ ? bar_cells : 0)
                                    : static_cast<int>(std::min<uint64_t>(position, total) * bar_cells / total);
        for (int i = 0; i < bar_cells; ++i) bar[i] = static_cast<char>(i < full ? full_block : light_shade);
        bar[bar_cells] = 0;
        const uint64_t elapsed = std::max<uint64_t>(t - started_ms_, 1);
        // KB/s (bytes per millisecond over 1.024), MB/s once that is too wide for the window.
        double rate = static_cast<double>(position - std::min(position, from_)) / 1.024 / static_cast<double>(elapsed);
        const char* unit = "KB/s";
        if (rate >= 10000) {
            rate /= 1024;
            unit = "MB/s";
        }
        std::snprintf(line, sizeof line, "%s %6.1f %s", bar, std::min(rate, 9999.9), unit);
        put_text_at(p_, status_bar_row, status_text_column, 0, "%-29.29s", line);
    }

private:
    Transfer& p_;
    std::optional<uint64_t> size_;
    uint64_t started_ms_ = 0;
    uint64_t from_ = 0;
    uint64_t shown_ms_ = 0;
};

// The CR, LF and XON behind the other side's last hex header, which are
// the transfer's and not the terminal's.
void take_header_tail(Transfer& p) {
    Platform& pc = p.platform;
    const uint64_t until = pc.now_ms() + 50;
    for (int taken = 0; taken < 3 && pc.now_ms() < until;) {
        if (received_count(p) == 0) {
            pc.idle();
            continue;
        }
        const uint8_t b = static_cast<uint8_t>(peek_received(p));
        if (b != '\r' && (b & 0x7F) != '\n' && b != XON) return;
        receive_byte(p);
        ++taken;
    }
}

// Runs a side to its end: what came from the line goes in, what it says
// goes out as the line takes it, its deadlines and Esc are kept.
template <typename Side>
void run_side(Transfer& p, Side& side, Bytes& out, Status& status) {
    Platform& pc = p.platform;
    uint64_t looked_ms = 0;
    side.start(pc.now_ms());
    while (!side.done()) {
        if (!out.empty()) {
            send_bytes(p, out.data(), out.size());
            out.clear();
        }
        bool busy = false;
        // The side reads the waiting bytes where they lie and takes only
        // its own: what the host sends behind the end stays for the terminal.
        const ReceivedSlice slice = received_slice(p.serial, pc, ring_size);
        if (slice.length > 0) {
            const size_t taken = side.take(slice.bytes, static_cast<size_t>(slice.length), pc.now_ms());
            take_received(p.serial, pc, static_cast<int>(taken));
            busy = true;
        } else if (received_count(p) > 0) {
            const uint8_t byte = static_cast<uint8_t>(peek_received(p));
            if (side.take(&byte, 1, pc.now_ms()) == 1) receive_byte(p);
            busy = true;
        }
        if constexpr (requires { side.pump(0, 0); }) {
            if (side.ready_to_stream() && !pc.transmit_backlogged(p.serial.port.data_port)) {
                side.pump(pc.now_ms(), 16 * 1024);
                busy = true;
            }
        }
        const uint64_t now = pc.now_ms();
        status.show(side.position());
        if (busy) {
            // Esc is looked for while data streams too.
            if (now - looked_ms >= 50) {
                looked_ms = now;
                if (cancel_key_pressed(p)) side.cancel();
            }
            continue;
        }
        if (now >= side.deadline()) {
            side.tick(now);
            continue;
        }
        if (transfer_idle(p)) side.cancel();
    }
    if (!out.empty()) send_bytes(p, out.data(), out.size());
    out.clear();
    status.show(side.position(), true);
    // A sender's session ends with the receiver's ZFIN, a hex header.
    if constexpr (requires { side.pump(0, 0); }) {
        if (side.outcome() == Outcome::complete) take_header_tail(p);
    }
}

int error_text(Outcome o) {
    switch (o) {
    case Outcome::timed_out: return error_timed_out;
    case Outcome::file_error: return error_write;
    case Outcome::peer_cancelled:
    case Outcome::peer_aborted: return error_cancelled_by_host;
    case Outcome::too_many_errors: return error_too_many;
    case Outcome::skipped: return error_skipped_by_host;
    default: return error_none;
    }
}

void end_side(Transfer& p, Outcome o, const char* complete_message) {
    if (o != Outcome::complete && o != Outcome::cancelled) show_transfer_error(p, error_text(o));
    // A cancel the other side sent needs none back; the line is read until quiet all the same.
    end_transfer(p, o == Outcome::complete, complete_message);
}

// --- receiving -------------------------------------------------------------------

class PcReceiveFiles : public ReceiveFiles {
public:
    // pc_file: open for the first file; else pc_name, when not empty, is
    // created for it as the PC file field names it.
    PcReceiveFiles(Transfer& p, int pc_file, std::string pc_name, Status& status)
        : p_(p), pc_file_(pc_file), pc_name_(std::move(pc_name)), status_(status) {}
    ~PcReceiveFiles() override { close_target(); }

    Decision offered(const FileOffer& offer) override {
        close_target();
        offer_ = offer;
        if (first_ && pc_file_ != no_pc_file) {
            first_ = false;
            target_ = pc_file_;
            status_.file(offer.name, offer.size, 0);
            return {Answer::write, 0};
        }
        // The PC file named on the Transfer screen takes a batch of one file.
        const bool into_pc_name = first_ && !pc_name_.empty() && offer.files_left.value_or(1) <= 1;
        name_ = into_pc_name ? pc_name_ : safe_file_name(offer.name);
        first_ = false;
        if (name_.empty()) {
            show_transfer_error(p_, error_bad_file_name);
            return {Answer::skip, 0};
        }
        show_transfer_error(p_, error_none);
        status_.file(name_, offer.size, 0);
        Platform& pc = p_.platform;
        if (pc.file_exists(name_.c_str())) {
            // A sender that resumes, and a file here no longer than its own:
            // the sender is asked for the CRC of as many bytes.
            int handle = 0;
            long length = 0;
            if (offer.resume_asked() && offer.size &&
                pc.file_open(name_.c_str(), DosOpenMode::read_write, false, handle) == 0) {
                const bool measured = pc.file_seek(handle, 0, 2, length) == 0;
                if (measured && length == 0) {
                    // An empty file is the start of any: nothing of it to keep.
                    pc.file_close(handle);
                    return create();
                }
                if (measured && length > 0 && static_cast<uint64_t>(length) <= *offer.size) {
                    target_ = handle;
                    opened_ = true;
                    resume_length_ = static_cast<uint64_t>(length);
                    return {Answer::check_resume, resume_length_};
                }
                pc.file_close(handle);
            }
            return replace();
        }
        return create();
    }

    Decision resume_checked(std::optional<uint32_t> sender_crc) override {
        if (sender_crc && local_crc(resume_length_) == *sender_crc) {
            long at = 0;
            if (p_.platform.file_seek(target_, 0, 2, at) == 0) {
                status_.file(name_, offer_.size, resume_length_);
                return {Answer::write, resume_length_};
            }
        }
        close_target();
        return replace();
    }

    // The data go to the file in pieces of kept_bytes: a write a subpacket
    // would cost a system call for every KiB.
    bool write(const uint8_t* data, size_t length) override {
        if (target_ == no_pc_file) return false;
        kept_.insert(kept_.end(), data, data + length);
        return kept_.size() < kept_bytes || finish_writes();
    }
    bool finish_writes() override {
        if (kept_.empty()) return true;
        size_t written = 0;
        const bool whole = target_ != no_pc_file &&
                           p_.platform.file_write(target_, kept_.data(), kept_.size(), written) == 0 &&
                           written == kept_.size();
        kept_.clear();
        return whole;
    }

    void closed(bool complete) override {
        static_cast<void>(complete);
        close_target();
    }
    void progress(uint64_t position) override { status_.show(position); }

private:
    Decision replace() {
        const bool yes = overwrite_confirmed(p_, status_message_row, status_text_column);
        put_text_at(p_, status_message_row, status_text_column, 0, "%-29s", "Esc to cancel");
        if (!yes) return {Answer::skip, 0};
        return create();
    }
    Decision create() {
        if (p_.platform.file_create(name_.c_str(), target_) != 0) {
            target_ = no_pc_file;
            show_transfer_error(p_, error_write);
            return {Answer::skip, 0};
        }
        opened_ = true;
        return {Answer::write, 0};
    }
    uint32_t local_crc(uint64_t length) {
        Platform& pc = p_.platform;
        long at = 0;
        uint32_t crc = crc32_start;
        if (pc.file_seek(target_, 0, 0, at) != 0) return ~crc32_finish(crc);
        uint8_t buffer[8192];
        while (length > 0) {
            size_t got = 0;
            if (pc.file_read(target_, buffer, static_cast<size_t>(std::min<uint64_t>(length, sizeof buffer)), got) != 0 ||
                got == 0)
                return ~crc32_finish(crc);  // the file is shorter than it was: no match
            crc = crc32_update(crc, buffer, got);
            length -= got;
        }
        return crc32_finish(crc);
    }
    void close_target() {
        // A file cut short keeps what came of it (a resume starts there).
        finish_writes();
        if (opened_) p_.platform.file_close(target_);
        opened_ = false;
        target_ = no_pc_file;
    }

    Transfer& p_;
    int pc_file_;
    std::string pc_name_;
    Status& status_;
    bool first_ = true;
    int target_ = no_pc_file;
    bool opened_ = false;
    static constexpr size_t kept_bytes = 64 * 1024;
    std::vector<uint8_t> kept_;
    std::string name_;
    FileOffer offer_;
    uint64_t resume_length_ = 0;
};

void receive_into(Transfer& p, int file, std::string pc_name) {
    begin_transfer(p, 5, "ZMODEM Download ");
    put_text_at(p, status_message_row, status_text_column, 0, "%s", "Esc to cancel");
    Status status(p);
    Bytes out;
    Outcome outcome;
    {
        PcReceiveFiles files(p, file, std::move(pc_name), status);
        Receiver receiver(files, out);
        run_side(p, receiver, out, status);
        outcome = receiver.outcome();
    }
    end_side(p, outcome, "Transfer Complete");
}

// --- sending ---------------------------------------------------------------------

class PcSendFiles : public SendFiles {
public:
    PcSendFiles(Transfer& p, int file, Status& status) : p_(p), file_(file), status_(status) {}
    bool next(Info& info) override {
        if (given_) return false;
        given_ = true;
        std::string field = p_.transfer.pc_file;
        field.erase(field.find_last_not_of(' ') + 1);
        info.name = base_name(field);
        long end = 0, start = 0;
        Platform& pc = p_.platform;
        if (info.name.empty() || pc.file_seek(file_, 0, 2, end) != 0 || pc.file_seek(file_, 0, 0, start) != 0 ||
            end < 0)
            return false;
        info.size = static_cast<uint64_t>(end);
        size_ = info.size;
        status_.file(info.name, info.size, 0);
        return true;
    }
    bool seek(uint64_t position) override {
        // A position past the end is the receiver's mistake or its malice.
        if (position > size_) return false;
        long at = 0;
        return p_.platform.file_seek(file_, static_cast<long>(position), 0, at) == 0;
    }
    long read(uint8_t* into, size_t length) override {
        size_t got = 0;
        if (p_.platform.file_read(file_, into, length, got) != 0) return -1;
        return static_cast<long>(got);
    }
    void closed(bool complete) override { static_cast<void>(complete); }
    void progress(uint64_t position) override { status_.show(position); }

private:
    Transfer& p_;
    int file_;
    Status& status_;
    bool given_ = false;
    uint64_t size_ = 0;
};

// --- started by the host ----------------------------------------------------------

enum class HostRequest : uint8_t { none, download, upload, undecided };

// What the waiting bytes from a ZPAD on say: up to three ZPADs, ZDLE, and
// a header of type ZRQINIT or ZRINIT in any of the three forms.
HostRequest request_behind_pad(const Transfer& p) {
    const ReceiveRing& ring = p.serial.ring;
    const int waiting = received_count(p.serial);
    const int from = ring.read_position.load(std::memory_order_relaxed);
    auto at = [&](int i) { return ring.buffer[static_cast<size_t>((from + i) % ring_size)]; };
    int i = 0;
    while (i < waiting && i < 3 && at(i) == ZPAD) ++i;
    if (i == waiting) return HostRequest::undecided;
    if (at(i++) != ZDLE) return HostRequest::none;
    if (i == waiting) return HostRequest::undecided;
    const uint8_t form = at(i++);
    uint8_t type = 0;
    if (form == ZHEX) {
        if (i + 2 > waiting) return HostRequest::undecided;
        if (at(i) != '0') return HostRequest::none;
        type = static_cast<uint8_t>(at(i + 1) - '0');
    } else if (form == ZBIN || form == ZBIN32) {
        if (i == waiting) return HostRequest::undecided;
        type = at(i);
        if (type == ZDLE) {
            if (i + 1 == waiting) return HostRequest::undecided;
            type = static_cast<uint8_t>(at(i + 1) ^ 0x40);
        }
    } else {
        return HostRequest::none;
    }
    if (type == ZRQINIT) return HostRequest::download;
    if (type == ZRINIT) return HostRequest::upload;
    return HostRequest::none;
}

// The machine sleeps in idle() until a byte, a key or the timer tick
// comes; the tick hook is in place while this waits.
HostRequest wait_for_request(Transfer& p) {
    Platform& pc = p.platform;
    const uint64_t until = pc.now_ms() + request_wait_ms;
    for (;;) {
        const HostRequest r = request_behind_pad(p);
        if (r != HostRequest::undecided) return r;
        // The ring full of ZPADs decides nothing more.
        if (received_count(p) >= ring_size - 1 || pc.now_ms() >= until) return HostRequest::none;
        pc.idle();
    }
}

// Drops the waiting bytes that are ZMODEM headers (and the CR, LF and XON
// behind hex ones) or the other side's own cancel sequence, for up to
// most_ms; stops at the first byte that is none of these.
void drop_headers(Transfer& p, uint64_t most_ms) {
    Platform& pc = p.platform;
    Decoder decoder;
    uint8_t last = 0;
    const uint64_t until = pc.now_ms() + most_ms;
    while (pc.now_ms() < until) {
        if (received_count(p) == 0) {
            pc.idle();
            continue;
        }
        const uint8_t b = static_cast<uint8_t>(peek_received(p));
        const bool own = !decoder.hunting() || b == ZPAD || b == ZDLE || b == '\r' || (b & 0x7F) == '\n' ||
                         b == XON || (b == '\b' && (last == ZDLE || last == '\b'));
        if (!own) return;
        decoder.feed(&b, 1);
        receive_byte(p);
        last = b;
    }
}

}  // namespace

void zmodem_refuse_receiver(Transfer& p) {
    const bool had_hook = p.serial.tick_hook_installed;
    install_tick_hook(p);
    Bytes out;
    Encoder::cancel_sequence(out);
    send_bytes(p, out.data(), out.size());
    drop_headers(p, 500);
    if (!had_hook) remove_tick_hook(p);
}

void zmodem_receive(Transfer& p, int file) { receive_into(p, file, {}); }

void zmodem_send(Transfer& p, int file) {
    begin_transfer(p, 6, "ZMODEM Upload ");
    put_text_at(p, status_message_row, status_text_column, 0, "%s", "Esc to cancel");
    Status status(p);
    Bytes out;
    PcSendFiles files(p, file, status);
    Sender sender(files, out);
    run_side(p, sender, out, status);
    end_side(p, sender.outcome(), "Transfer Completed");
}

bool zmodem_host_start(Transfer& p) {
    if (!p.transfer.zmodem_auto_start || p.line.data_bits != 8) return false;
    const bool had_hook = p.serial.tick_hook_installed;
    install_tick_hook(p);
    const HostRequest request = wait_for_request(p);
    if (request != HostRequest::upload && !had_hook) remove_tick_hook(p);
    if (request == HostRequest::none) return false;
    flush_pending_run(p);
    if (request == HostRequest::download) {
        save_screen(p);
        // Over the terminal's picture, in the place the Transfer screen gives it.
        std::string pc_name = p.transfer.pc_file;
        pc_name.erase(pc_name.find_last_not_of(' ') + 1);
        p.transfer_host.note_transfer_start("zmodem-receive", pc_name.c_str());
        receive_into(p, no_pc_file, std::move(pc_name));
        p.transfer_host.note_transfer_end("aborted");  // one that ended without saying how
        restore_screen(p);
        return true;
    }
    // A host's rz waits for a file: the rest of its ZRINIT is dropped, and
    // the Transfer screen asks which.
    drain_line(p, 100, 500);
    if (!had_hook) remove_tick_hook(p);
    host_asks_for_upload(p);
    return true;
}

}  // namespace palven
