/*
 * Turns a DOS program's port, interrupt, video, keyboard and file calls into in-memory state and
 * host file operations. Port writes change a UART's registers and then call hooks such as
 * uart_transmit and uart_enables_changed, which a derived machine fills in. Received bytes travel
 * the other way: deliver_burst lends them to the UART and runs the interrupt handler, which
 * fetches them through port_in or port_in_string. Keys pass from push_keys to take_key under
 * key_mutex_, with atomics published for readers that don't hold it. File calls find their stream
 * in files_ by handle, and many keep the host's reason for a failure in file_error_.
 */
#include "platform/pc_model.h"

#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/pc_keys.h"

namespace palven {

namespace {

// UART register offsets from the base port.
constexpr uint16_t reg_data = 0;      // RBR / THR, DLL when DLAB
constexpr uint16_t reg_ier = 1;       // IER, DLM when DLAB
constexpr uint16_t reg_iir = 2;
constexpr uint16_t reg_lcr = 3;
constexpr uint16_t reg_mcr = 4;
constexpr uint16_t reg_lsr = 5;
constexpr uint16_t reg_msr = 6;
constexpr uint16_t reg_scr = 7;

constexpr uint8_t lcr_dlab = 0x80;
constexpr uint8_t lcr_break = 0x40;
constexpr uint8_t mcr_dtr = 0x01;
constexpr uint8_t mcr_rts = 0x02;
constexpr uint8_t mcr_out2 = 0x08;
constexpr uint8_t lsr_data_ready = 0x01;
constexpr uint8_t lsr_thre = 0x20;  // transmitter holding register empty
constexpr uint8_t lsr_temt = 0x40;  // transmitter empty

constexpr uint8_t irq_bit[PcModel::uart_count] = {0x10, 0x08};      // IRQ 4, IRQ 3
constexpr uint8_t uart_vector[PcModel::uart_count] = {0x0C, 0x0B};

// The keyboard buffer tail word points just behind the most recent key; the
// byte below it is that key's scan byte.
constexpr uint16_t keyboard_tail_value = 0x20;

// An error without a case of its own, such as a full disk, becomes a write fault. Zero does too,
// so a caller has to rule out success before it asks.
int dos_error_from_errno(int e) {
    switch (e) {
    case ENOENT: return pc::dos_file_not_found;
    case ENOTDIR: return pc::dos_path_not_found;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ELOOP: return pc::dos_access_denied;
    case EEXIST: return pc::dos_file_exists;
    default: return pc::dos_write_fault;
    }
}

}  // namespace

PcModel::PcModel(Adapter adapter, uint32_t poll_mask) : Platform(poll_mask), adapter_(adapter) {
    // What a PC shows after "cls": blanks in light grey on black.
    for (size_t i = 0; i < video_.size(); i += 2) {
        video_[i] = 0x20;
        video_[i + 1] = 0x07;
    }
    // The tail stays at 0x20 for good: take_key does not advance it but rewrites the byte at 0x1F,
    // so a program that follows the tail finds the latest scan byte there.
    bda_[pc::bda_keyboard_tail] = keyboard_tail_value;
    bda_[pc::bda_keyboard_status] = 0x10;  // a 101/102-key keyboard
    // EGA information: bit 3 clear means the EGA/VGA is the active display.
    bda_[pc::bda_ega_info] = adapter == Adapter::mono ? 0x08 : 0x00;
}

// Returns -1 for a port outside both ranges and then leaves reg as it was, so callers test the
// unit before they trust the register.
int PcModel::uart_of(uint16_t port, uint16_t& reg) {
    if (port >= pc::com1_base && port < pc::com1_base + 8) {
        reg = static_cast<uint16_t>(port - pc::com1_base);
        return 0;
    }
    if (port >= pc::com2_base && port < pc::com2_base + 8) {
        reg = static_cast<uint16_t>(port - pc::com2_base);
        return 1;
    }
    return -1;
}

// Reading can change state: the data register uses up a byte and the CGA status flips. Ports that
// nothing answers give 0xFF.
uint8_t PcModel::port_in(uint16_t port) {
    if (port == pc::pic_mask) return pic_mask_;
    if (port == pc::cga_status) {
        // Retrace comes and goes: alternate between "vertical retrace" and
        // "display active" so that every wait for either ends.
        cga_status_ ^= 0x09;
        return cga_status_;
    }
    uint16_t reg = 0;
    const int unit = uart_of(port, reg);
    if (unit < 0) return 0xFF;
    Uart& u = uarts_[static_cast<size_t>(unit)];
    switch (reg) {
    case reg_data:
        // With the latch open this address is the divisor's low byte, so the read must not use up
        // a received byte.
        if (u.lcr & lcr_dlab) return u.dll;
        // During a burst each read takes the next byte, and data ready falls with the last one: of
        // 3 bytes, the third read makes fifo_taken 3 and clears it. That is what ends a handler's
        // loop on the line status.
        if (u.fifo && u.fifo_taken < u.fifo_length) {
            u.rbr = u.fifo[u.fifo_taken++];
            u.rbr_read = true;
            u.data_ready = u.fifo_taken < u.fifo_length;
            return u.rbr;
        }
        // With no burst left the register repeats its last byte, as data ready already told the
        // program.
        u.rbr_read = true;
        u.data_ready = false;
        return u.rbr;
    case reg_ier: return (u.lcr & lcr_dlab) ? u.dlm : u.ier;
    // 0x04 reports received data and 0x01 that nothing is pending. No other interrupt cause is
    // reported, whatever else IER enables.
    case reg_iir: return (u.data_ready && (u.ier & 1)) ? 0x04 : 0x01;
    case reg_lcr: return u.lcr;
    case reg_mcr: return u.mcr;
    // The transmitter always shows empty because port_out passes each byte to uart_transmit at
    // once; a program that waits for room goes straight on.
    case reg_lsr: return static_cast<uint8_t>(lsr_thre | lsr_temt | (u.data_ready ? lsr_data_ready : 0));
    case reg_msr: return 0xB0;  // CTS, DSR and DCD present
    case reg_scr: return u.scr;
    default: return 0xFF;
    }
}

// Returns how many bytes were read, which is less than length when the UART's data runs out first.
size_t PcModel::port_in_string(uint16_t port, uint8_t* buffer, size_t length) {
    uint16_t reg = 0;
    const int unit = uart_of(port, reg);
    if (unit >= 0 && reg == reg_data) {
        Uart& u = uarts_[static_cast<size_t>(unit)];
        if (!(u.lcr & lcr_dlab) && u.fifo) {
            // The copy leaves the UART as that many single reads would: 5 bytes left and a length
            // of 16 gives 5, rbr holds the fifth and data ready is clear.
            const size_t n = std::min(length, u.fifo_length - u.fifo_taken);
            std::memcpy(buffer, u.fifo + u.fifo_taken, n);
            u.fifo_taken += n;
            if (n > 0) {
                u.rbr = buffer[n - 1];
                u.rbr_read = true;
            }
            u.data_ready = u.fifo_taken < u.fifo_length;
            return n;
        }
    }
    size_t n = 0;
    for (; n < length; ++n) {
        // Without this test the loop would fill the buffer with repeats of the old rbr. Other
        // registers and ports have no end of data and are read length times.
        if (unit >= 0 && reg == reg_data && !uarts_[static_cast<size_t>(unit)].data_ready) break;
        buffer[n] = port_in(port);
    }
    return n;
}

// Hands the string to the hook in one piece, but only while the data register really is the
// transmitter. With the latch open, or for another port, each byte takes the ordinary path through
// port_out.
void PcModel::port_out_string(uint16_t port, const uint8_t* bytes, size_t length) {
    uint16_t reg = 0;
    const int unit = uart_of(port, reg);
    if (unit >= 0 && reg == reg_data && !(uarts_[static_cast<size_t>(unit)].lcr & lcr_dlab)) {
        uart_transmit_string(unit, bytes, length);
        return;
    }
    for (size_t i = 0; i < length; ++i) port_out(port, bytes[i]);
}

std::string uart_line_text(uint16_t divisor, uint8_t line_bits) {
    static constexpr uint32_t rates[] = {50,   75,   110,  150,   300,   600,   1200,  1800,
                                         2000, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    // A divisor of 0 gives rate 0 instead of a division by zero.
    uint32_t rate = divisor == 0 ? 0 : 115200 / divisor;
    for (const uint32_t r : rates) {
        // Picks the usual rate whose rounded divisor this is. Divisor 58 would come out as 1986 by
        // plain division, but (115200 + 1000) / 2000 is 58 as well, so the text says 2000.
        if (divisor != 0 && (115200 + r / 2) / r == divisor) rate = r;
    }
    const int data_bits = (line_bits & 0x03) + 5;
    char parity = 'N';
    // Bit 3 turns parity on and bits 4 and 5 choose its kind. Line bits 0x1B give 3 + 5 = 8 data
    // bits, letter 1 and one stop bit: "8E1".
    if (line_bits & 0x08) {
        static constexpr char letters[] = {'O', 'E', 'M', 'S'};
        parity = letters[(line_bits >> 4) & 0x03];
    }
    const char* stop = (line_bits & 0x04) == 0 ? "1" : data_bits == 5 ? "1.5" : "2";
    return std::to_string(rate) + " " + std::to_string(data_bits) + parity + stop;
}

// Reports the applied divisor and format rather than the latch bytes, so a divisor that is only
// half written does not show up here.
void PcModel::describe_lines() {
    for (int unit = 0; unit < uart_count; ++unit) {
        const Uart& u = uarts_[static_cast<size_t>(unit)];
        if (u.applied_divisor == 0xFFFF) continue;  // never set up
        note(unit, "settings " + uart_line_text(u.applied_divisor, u.applied_bits));
        note(unit, (u.mcr & mcr_dtr) ? "dtr 1" : "dtr 0");
        note(unit, (u.mcr & mcr_rts) ? "rts 1" : "rts 0");
    }
}

void PcModel::port_out(uint16_t port, uint8_t value) {
    if (port == pc::pic_command) return;  // end of interrupt: nothing is nested here
    // The new mask is stored before the hooks run, since receive_enabled reads it. Only a UART
    // whose own bit changed is told: going from 0xB8 to 0xA8 differs in 0x10, which is unit 0.
    if (port == pc::pic_mask) {
        const uint8_t old = pic_mask_;
        pic_mask_ = value;
        for (int unit = 0; unit < uart_count; ++unit) {
            if ((old ^ value) & irq_bit[unit]) uart_enables_changed(unit);
        }
        return;
    }
    if (port == pc::cga_mode_control) return;
    uint16_t reg = 0;
    const int unit = uart_of(port, reg);
    if (unit < 0) return;
    Uart& u = uarts_[static_cast<size_t>(unit)];
    switch (reg) {
    case reg_data:
        if (u.lcr & lcr_dlab) {
            u.dll = value;
        } else {
            uart_transmit(unit, value);
        }
        break;
    case reg_ier:
        if (u.lcr & lcr_dlab) {
            u.dlm = value;
        } else {
            const uint8_t old = u.ier;
            // Keeps the four enable bits the 8250 has. Only bit 0 decides whether received bytes
            // can be delivered, so a change in the others calls no hook.
            u.ier = value & 0x0F;
            if ((old ^ u.ier) & 1) uart_enables_changed(unit);
        }
        break;
    // Every write to this register may open or close the divisor latch, change the format and
    // switch the break, so each is compared with what was applied last.
    case reg_lcr: {
        u.lcr = value;
        if (!(value & lcr_dlab)) {
            // The divisor takes effect once the latch is closed again.
            const uint16_t divisor = static_cast<uint16_t>(u.dlm << 8 | u.dll);
            // Leaves out the break and latch bits, so switching a break is not taken for a new
            // format. The result is at most 0x3F and can't equal the initial 0xFF, so the first
            // write with the latch closed always counts as a change.
            const uint8_t bits = value & 0x3F;
            // A program that opens and closes the latch without a change causes no second note or
            // hook. With dlm 0, dll 12 and bits 0x03 the first such write notes "settings 9600
            // 8N1".
            if (divisor != u.applied_divisor || bits != u.applied_bits) {
                u.applied_divisor = divisor;
                u.applied_bits = bits;
                note(unit, "settings " + uart_line_text(divisor, bits));
                uart_line_changed(unit, divisor, bits);
            }
        }
        // The break is followed even while the latch is open. Only its start is noted, but the
        // hook hears of both start and end.
        const bool brk = (value & lcr_break) != 0;
        if (brk != u.applied_break) {
            u.applied_break = brk;
            if (brk) note(unit, "break");
            uart_break_changed(unit, brk);
        }
        break;
    }
    case reg_mcr: {
        const uint8_t old = u.mcr;
        u.mcr = value & 0x1F;
        if ((old ^ u.mcr) & mcr_dtr) note(unit, (u.mcr & mcr_dtr) ? "dtr 1" : "dtr 0");
        if ((old ^ u.mcr) & mcr_rts) note(unit, (u.mcr & mcr_rts) ? "rts 1" : "rts 0");
        // DTR and RTS share one hook call, so a write that changes both reaches the machine as a
        // single step with both final states.
        if ((old ^ u.mcr) & (mcr_dtr | mcr_rts)) {
            uart_modem_changed(unit, (u.mcr & mcr_dtr) != 0, (u.mcr & mcr_rts) != 0);
        }
        // OUT2 gates the UART's interrupt line on a PC, so switching it can let a held byte in or
        // shut reception off.
        if ((old ^ u.mcr) & mcr_out2) uart_enables_changed(unit);
        break;
    }
    case reg_scr: u.scr = value; break;
    default: break;
    }
}

// A set bit in the 8259 mask blocks its IRQ; the initial 0xB8 has both UART bits set. The handler
// test also lets deliver_burst call through the vector without a check of its own.
bool PcModel::receive_enabled(int unit) const {
    const Uart& u = uarts_[static_cast<size_t>(unit)];
    return (u.ier & 1) && (u.mcr & mcr_out2) && !(pic_mask_ & irq_bit[unit]) &&
           vectors_[uart_vector[unit]].handler != nullptr;
}

// The address of the parameter may serve as the FIFO because deliver_burst drops the pointer
// before it returns.
bool PcModel::deliver_byte(int unit, uint8_t byte) { return deliver_burst(unit, &byte, 1) == 1; }

// The bytes are lent, not copied, so they must stay in place until the handler returns. With
// reception off or nothing to deliver the answer is 0 and the UART is untouched.
size_t PcModel::deliver_burst(int unit, const uint8_t* bytes, size_t length) {
    if (length == 0 || !receive_enabled(unit)) return 0;
    Uart& u = uarts_[static_cast<size_t>(unit)];
    u.fifo = bytes;
    u.fifo_length = length;
    u.fifo_taken = 0;
    u.data_ready = true;
    u.rbr_read = false;
    // Works on a copy, so a handler that replaces its own vector does not alter the call under
    // way.
    const InterruptVector v = vectors_[uart_vector[unit]];
    v.handler(v.context);
    // Read before the reset below clears it. If the handler took 3 bytes of 8, the result is 3 and
    // the caller still owns the last 5.
    const size_t taken = u.fifo_taken;
    // What the handler left stays with the caller, to come again.
    u.fifo = nullptr;
    u.fifo_length = u.fifo_taken = 0;
    u.data_ready = false;
    return taken;
}

void PcModel::deliver_tick() {
    const InterruptVector v = vectors_[pc::vector_user_tick];
    if (v.handler) v.handler(v.context);
}

InterruptVector PcModel::get_vector(uint8_t number) { return vectors_[number]; }

// The handler is part of what receive_enabled tests, so installing or removing one for a UART's
// interrupt must tell the machine, after the new vector is stored.
void PcModel::set_vector(uint8_t number, InterruptVector vector) {
    vectors_[number] = vector;
    for (int unit = 0; unit < uart_count; ++unit) {
        if (number == uart_vector[unit]) uart_enables_changed(unit);
    }
}

// --- DOS files --------------------------------------------------------------

std::string PcModel::resolve(const char* name) const {
    // An absolute name, or any name while no directory is set, goes to the host as it stands.
    if (current_dir_.empty() || name[0] == '/') return name;
    return current_dir_ + "/" + name;
}

const char* PcModel::stdio_mode(HostOpen how) {
    switch (how) {
    case HostOpen::read: return "rb";
    case HostOpen::update: return "r+b";
    case HostOpen::append: return "ab";
    case HostOpen::append_update: return "a+b";
    case HostOpen::create: return "wb";
    // The "x" makes fopen fail when the name exists, which covers a file that appears between
    // open_host_file's check and its open.
    case HostOpen::create_new: return "wbx";
    }
    return "rb";
}

int PcModel::dos_error(int error_number) { return dos_error_from_errno(error_number); }

// Hands rc back so that a caller can return it in one step. Success clears the old reason, so
// extended_error does not repeat an earlier failure.
int PcModel::file_result(int rc, int error_number) {
    if (rc == 0) {
        file_error_.clear();
    } else {
        file_error_ = error_number != 0 ? std::strerror(error_number) : "not a regular file";
    }
    return rc;
}

// On failure errno is a second result: callers pass it to file_result, which is why each early
// return with an error sets it.
int PcModel::open_host_file(const std::string& path, HostOpen how, std::FILE*& stream) {
    namespace fs = std::filesystem;
    stream = nullptr;
    std::error_code ec;
    const bool reading = how == HostOpen::read;
    // Reading follows a symbolic link to its target. Writing and creating look at the link itself,
    // which is no regular file and so is refused.
    const fs::file_status st = reading ? fs::status(path, ec) : fs::symlink_status(path, ec);
    if (fs::exists(st)) {
        if (how == HostOpen::create_new) {
            errno = EEXIST;
            return pc::dos_file_exists;
        }
        if (!fs::is_regular_file(st)) {
            // Zero makes file_result say "not a regular file". Reading still succeeds here, but
            // with no stream, and file_open gives that a handle whose reads are then denied.
            errno = 0;
            return reading ? 0 : pc::dos_access_denied;
        }
    } else if (how != HostOpen::create && how != HostOpen::create_new) {
        // DOS open never creates.
        errno = ENOENT;
        return pc::dos_file_not_found;
    }
    stream = std::fopen(path.c_str(), stdio_mode(how));
    return stream ? 0 : dos_error_from_errno(errno);
}

int PcModel::sync_host_file(std::FILE* stream) { return std::fflush(stream) == 0 ? 0 : pc::dos_write_fault; }

// Handle 5 is slot 0. The pointer holds only until files_ grows or shrinks, so it must not be kept
// across an open or a close.
PcModel::DosFile* PcModel::dos_file(int handle) {
    const size_t i = static_cast<size_t>(handle - 5);
    if (handle < 5 || i >= files_.size() || !files_[i].in_use) return nullptr;
    return &files_[i];
}

// Always appends, so a gap left by a closed file is not reused while a later one is open. The
// first file makes the size 1 and gets handle 5.
int PcModel::add_file(std::FILE* stream) {
    files_.push_back({true, stream});
    return static_cast<int>(files_.size()) + 4;  // 0-4 are the standard handles
}

int PcModel::file_open(const char* name, DosOpenMode mode, bool append, int& handle) {
    HostOpen how = HostOpen::read;
    // Writing maps to update, which keeps what the file holds and needs it to exist. The append
    // flag has no effect on a file opened for reading.
    if (mode == DosOpenMode::write) how = append ? HostOpen::append : HostOpen::update;
    if (mode == DosOpenMode::read_write) how = append ? HostOpen::append_update : HostOpen::update;
    std::FILE* f = nullptr;
    if (const int rc = open_host_file(resolve(name), how, f); rc != 0) return file_result(rc, errno);
    handle = add_file(f);
    return file_result(0);
}

int PcModel::file_create(const char* name, int& handle) {
    std::FILE* f = nullptr;
    if (const int rc = open_host_file(resolve(name), HostOpen::create, f); rc != 0) return file_result(rc, errno);
    // Opening for writing needs a stream, so success without one, which open_host_file may report
    // for reading, counts as access denied here.
    if (!f) return file_result(pc::dos_access_denied);
    handle = add_file(f);
    return file_result(0);
}

// Adds six random characters to the prefix and tries up to 100 names. Only a name already taken
// leads to another try; other errors end the search, and name and handle are set only on success.
int PcModel::file_create_temporary(const char* prefix, std::string& name, int& handle) {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = prefix;
        // The size of letters includes its closing zero, so one is taken off to choose among the
        // 36 characters.
        for (int i = 0; i < 6; ++i) candidate.push_back(letters[random() % (sizeof letters - 1)]);
        std::FILE* f = nullptr;
        const int rc = open_host_file(resolve(candidate.c_str()), HostOpen::create_new, f);
        if (rc == pc::dos_file_exists) continue;
        if (rc != 0) return file_result(rc, errno);
        if (!f) return file_result(pc::dos_access_denied);
        name = std::move(candidate);
        handle = add_file(f);
        return file_result(0);
    }
    return file_result(pc::dos_file_exists, EEXIST);
}

int PcModel::file_read(int handle, void* buffer, size_t length, size_t& count) {
    count = 0;
    DosFile* file = dos_file(handle);
    if (!file) return file_result(pc::dos_invalid_handle, EBADF);
    if (!file->stream) return file_result(pc::dos_access_denied);
    // Cleared first so that an error left by an earlier call is not reported as this one's reason.
    errno = 0;
    count = std::fread(buffer, 1, length, file->stream);
    // A short count without a stream error is the end of the file and returns success, with count
    // telling how much came.
    if (count < length && std::ferror(file->stream)) return file_result(pc::dos_access_denied, errno != 0 ? errno : EIO);
    return file_result(0);
}

int PcModel::file_write(int handle, const void* data, size_t length, size_t& count) {
    count = 0;
    DosFile* file = dos_file(handle);
    if (!file) return file_result(pc::dos_invalid_handle, EBADF);
    if (!file->stream) return file_result(pc::dos_access_denied);
    errno = 0;
    count = std::fwrite(data, 1, length, file->stream);
    // DOS writes straight through; a full disk shows as a short count.
    if (std::fflush(file->stream) != 0 && count == length) count = 0;
    // The reason is set after this call because it clears file_error_. A 512-byte write whose
    // flush fails thus returns 0 with count 0 and a reason, so callers must compare count with
    // length.
    file_result(0);
    if (count < length) file_error_ = std::strerror(errno != 0 ? errno : ENOSPC);
    return 0;
}

int PcModel::file_commit(int handle) {
    DosFile* file = dos_file(handle);
    if (!file) return file_result(pc::dos_invalid_handle, EBADF);
    if (!file->stream) return file_result(pc::dos_access_denied);
    errno = 0;
    const int rc = sync_host_file(file->stream);
    return file_result(rc, errno != 0 ? errno : EIO);
}

// The slot is given up even when fclose fails, since the stream can't be used after it. Only free
// slots at the end are dropped, so open handles keep their numbers: closing 5 while 6 is open
// leaves a gap, and closing 6 then removes both.
int PcModel::file_close(int handle) {
    DosFile* file = dos_file(handle);
    if (!file) return file_result(pc::dos_invalid_handle, EBADF);
    const int rc = file->stream ? std::fclose(file->stream) : 0;
    // Saved before the table is tidied, as later calls may change errno.
    const int error_number = errno;
    *file = DosFile{};
    while (!files_.empty() && !files_.back().in_use) files_.pop_back();
    return file_result(rc == 0 ? 0 : pc::dos_write_fault, error_number);
}

// Origin 0, 1 or 2 counts from the start, the current position or the end. A failure leaves
// position at 0, and file_error_ is not touched.
int PcModel::file_seek(int handle, long offset, int origin, long& position) {
    position = 0;
    DosFile* file = dos_file(handle);
    if (!file) return pc::dos_invalid_handle;
    if (!file->stream) return pc::dos_seek_error;
    if (origin < 0 || origin > 2) return pc::dos_invalid_function;
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    // DOS refuses a position before the start of the file.
    if (std::fseek(file->stream, offset, whence) != 0) return pc::dos_seek_error;
    position = std::ftell(file->stream);
    return 0;
}

int PcModel::file_rename(const char* from, const char* to) {
    std::error_code ec;
    std::filesystem::rename(resolve(from), resolve(to), ec);
    return file_result(ec ? dos_error_from_errno(ec.value()) : 0, ec.value());
}

int PcModel::file_delete(const char* name) {
    std::error_code ec;
    // remove returns false without an error when there was nothing to delete, which DOS reports as
    // file not found.
    if (std::filesystem::remove(resolve(name), ec)) return 0;
    return ec ? dos_error_from_errno(ec.value()) : pc::dos_file_not_found;
}

// Never opens the file: a FIFO would wait for its other end.
bool PcModel::file_exists(const char* name) {
    std::error_code ec;
    // Passing ec makes a failed check answer false instead of throwing.
    return std::filesystem::exists(resolve(name), ec);
}

int PcModel::file_modified(int handle, uint64_t& seconds, uint32_t& permissions) {
    seconds = 0;
    permissions = 0;
    DosFile* file = dos_file(handle);
    if (!file) return pc::dos_invalid_handle;
    struct stat st {};
    if (!file->stream || fstat(fileno(file->stream), &st) != 0) return pc::dos_invalid_handle;
    // Times before 1970 become 0, as the result is unsigned.
    seconds = st.st_mtime > 0 ? static_cast<uint64_t>(st.st_mtime) : 0;
    permissions = static_cast<uint32_t>(st.st_mode) & 0777u;
    return 0;
}

// --- BIOS video ---------------------------------------------------------------

uint16_t PcModel::video_segment() const {
    return adapter_ == Adapter::mono ? pc::segment_mono : pc::segment_colour;
}

uint8_t* PcModel::video_memory(uint16_t segment) {
    // The adapter decodes only its own segment; writes elsewhere go nowhere.
    static_cast<void>(segment);
    return page();
}

// A scroll of whole rows can move the page instead of its rows, as the
// adapter's display start address lets it: the region's rows are then where
// they belong without a copy, and only the rows outside the region are
// copied to stay on their rows. Worth it when those are fewer than the rows
// the region would move. When the page would leave the memory it is first
// copied to the other end, so that it has the room to move again.
bool PcModel::move_display_start(bool up, int top, int bottom, int lines) {
    // Rows outside the region are weighed against rows inside it. Scrolling rows 0 to 23 by one
    // copies 1 row instead of 23, so the page moves; for rows 10 to 14 it would be 20 against 4,
    // so nothing is changed and the caller copies.
    const int above = top, below = rows - 1 - bottom;
    if (above + below >= bottom - top + 1 - lines) return false;
    const size_t shift = static_cast<size_t>(lines) * row_bytes;
    // The last whole row at which a full page still fits: (32768 - 4000) / 160 is 179, so 28640.
    // Rounding down keeps display_start_ a multiple of a row.
    const size_t last_start = (video_.size() - page_bytes) / row_bytes * row_bytes;
    // From 28640 even one more row would pass the limit, so the page goes back to 0 first and then
    // moves to 160. The caller ensures that lines is below the region's height, so one move always
    // fits.
    if (up && display_start_ + shift > last_start) {
        std::memmove(video_.data(), video_.data() + display_start_, page_bytes);
        display_start_ = 0;
    } else if (!up && display_start_ < shift) {
        std::memmove(video_.data() + last_start, video_.data() + display_start_, page_bytes);
        display_start_ = last_start;
    }
    uint8_t* const old_page = page();
    uint8_t* const new_page = up ? old_page + shift : old_page - shift;
    // The caller blanks the rows that came in afterwards: they lie where
    // some of these were.
    const size_t below_at = static_cast<size_t>(bottom + 1) * row_bytes;
    std::memmove(new_page + below_at, old_page + below_at, static_cast<size_t>(below) * row_bytes);
    std::memmove(new_page, old_page, static_cast<size_t>(above) * row_bytes);
    display_start_ = static_cast<size_t>(new_page - video_.data());
    return true;
}

// AL holds the lines, BH the attribute for blanks, CX the top left corner and DX the bottom right,
// with the row in the high byte.
void PcModel::scroll(bool up, Registers in) {
    const int lines = in.al();
    const uint8_t attr = static_cast<uint8_t>(in.bx >> 8);
    int top = in.cx >> 8, left = in.cx & 0xFF;
    int bottom = in.dx >> 8, right = in.dx & 0xFF;
    // Clamping lets a program pass an oversized window for the whole screen. A top row of 30 then
    // lies below bottom row 24 and the call does nothing.
    if (bottom >= rows) bottom = rows - 1;
    if (right >= columns) right = columns - 1;
    if (top > bottom || left > right) return;
    const int height = bottom - top + 1;
    const int width = right - left + 1;
    // The page may move (move_display_start): cells are found afresh.
    auto cell = [this](int r, int c) { return page() + (r * columns + c) * 2; };
    const uint8_t blank[2] = {0x20, attr};
    auto clear_rows = [&](int from, int to) {
        for (int r = from; r <= to; ++r) {
            uint8_t* at = cell(r, left);
            for (int c = 0; c < width; ++c) std::memcpy(at + c * 2, blank, 2);
        }
    };
    // Rows that move as a whole, as one block when they span the screen.
    auto move_rows = [&](int to, int from, int count) {
        if (width == columns) {
            std::memmove(cell(to, 0), cell(from, 0), static_cast<size_t>(count * columns * 2));
            return;
        }
        // Rows that overlap must be copied before they are overwritten: from the top when moving
        // up, from the bottom when moving down.
        if (to < from) {
            for (int i = 0; i < count; ++i) std::memmove(cell(to + i, left), cell(from + i, left), static_cast<size_t>(width * 2));
        } else {
            for (int i = count - 1; i >= 0; --i) std::memmove(cell(to + i, left), cell(from + i, left), static_cast<size_t>(width * 2));
        }
    };
    // Zero lines is the BIOS way to clear the window. At or beyond the height no row would
    // survive, so the result is the same and the counts below stay positive.
    if (lines == 0 || lines >= height) {
        clear_rows(top, bottom);
        return;
    }
    // Rows that span the screen can stay where they are while the page moves.
    if (width != columns || !move_display_start(up, top, bottom, lines)) {
        if (up) {
            move_rows(top, top + lines, height - lines);
        } else {
            move_rows(top + lines, top, height - lines);
        }
    }
    if (up) {
        // Blanks the rows that came free: scrolling rows 0 to 24 up by 3 clears 22 to 24, and down
        // by 3 clears 0 to 2.
        clear_rows(bottom - lines + 1, bottom);
    } else {
        clear_rows(top, top + lines - 1);
    }
}

// The result starts as a copy of the input, so a service that is not supported returns every
// register unchanged, which is how a program can tell.
Registers PcModel::bios_video(Registers in) {
    Registers out = in;
    switch (in.ah()) {
    case 0x01:  // set cursor shape
        cursor_shape_ = in.cx;
        break;
    case 0x02:  // set cursor position (page in BH; only page 0 is shown)
        // The position is stored even when it lies off the screen, so a later query returns what
        // was set; reading a character clamps it instead.
        if ((in.bx >> 8) == 0) {
            cursor_row_ = in.dx >> 8;
            cursor_col_ = in.dx & 0xFF;
        }
        break;
    case 0x03:  // get cursor position and shape
        out.dx = static_cast<uint16_t>(cursor_row_ << 8 | cursor_col_);
        out.cx = cursor_shape_;
        break;
    case 0x06: scroll(true, in); break;
    case 0x07: scroll(false, in); break;
    case 0x08: {  // read character and attribute at the cursor
        int r = cursor_row_ < rows ? cursor_row_ : rows - 1;
        int c = cursor_col_ < columns ? cursor_col_ : columns - 1;
        const size_t at = static_cast<size_t>((r * columns + c) * 2);
        // The attribute goes to AH and the character to AL: a fresh blank cell reads as 0x0720.
        out.ax = static_cast<uint16_t>(screen()[at + 1] << 8 | screen()[at]);
        break;
    }
    case 0x0F:  // get video mode: AL mode, AH columns, BH page
        // 80 columns are 0x50, so AX is 0x5003 on a colour adapter and 0x5007 on mono.
        out.ax = static_cast<uint16_t>(columns << 8 | (adapter_ == Adapter::mono ? 7 : 3));
        out.bx = static_cast<uint16_t>(in.bx & 0x00FF);
        break;
    case 0x12:  // EGA information (BL = 10h)
        if ((in.bx & 0xFF) == 0x10 && (adapter_ == Adapter::ega || adapter_ == Adapter::vga)) {
            out.bx = 0x0003;  // colour, 256K
            out.cx = 0x0009;  // switch settings
        }
        break;
    case 0x1A:  // display combination code
        if (in.al() == 0 && adapter_ == Adapter::vga) {
            out.ax = 0x001A;
            out.bx = 0x0008;  // VGA with colour display
        }
        break;
    default:
        // FEh/FFh (multitasker shadow buffer) and the rest: registers unchanged.
        break;
    }
    return out;
}

// --- BIOS keyboard and data area -------------------------------------------------

size_t PcModel::command_index(uint16_t code) const {
    // If the program names a key twice, the first place wins and the second one's bit is never
    // set.
    for (size_t i = 0; i < command_keys_.size(); ++i) {
        if (command_keys_[i] == code) return i;
    }
    return max_command_keys;
}

// Bit i stands for command_keys_[i]: with only the third key waiting the mask is 4. A first key of
// 0 means that none waits.
void PcModel::publish_commands() {
    uint32_t bits = 0;
    for (size_t i = 0; i < command_keys_.size(); ++i) {
        if (commands_waiting_[i] != 0) bits |= uint32_t{1} << i;
    }
    command_keys_waiting_.store(bits, std::memory_order_release);
    first_command_key_.store(waiting_commands_.empty() ? 0 : waiting_commands_.front().code,
                             std::memory_order_release);
}

void PcModel::set_command_keys(const uint16_t* keys, size_t count) {
    std::lock_guard lock(key_mutex_);
    command_keys_.assign(keys, keys + std::min(count, max_command_keys));
    waiting_commands_.clear();
    commands_waiting_.fill(0);
    // The key at the front has as many keys before it as were ever taken. After 10 taken keys, the
    // third one waiting gets place 12, the same number push_keys would have given it.
    uint64_t place = keys_taken_;
    keys_.for_each([&](const QueuedKey& key) {
        const size_t index = command_index(key.code);
        if (index != max_command_keys) {
            waiting_commands_.push_back({place, key.code});
            ++commands_waiting_[index];
        }
        ++place;
    });
    publish_commands();
}

void PcModel::push_key(QueuedKey key) { push_keys(&key, 1); }

void PcModel::push_keys(const QueuedKey* keys, size_t count) {
    std::lock_guard lock(key_mutex_);
    for (size_t i = 0; i < count; ++i) {
        const QueuedKey& key = keys[i];
        keys_.push(key);
        const size_t index = command_index(key.code);
        if (index != max_command_keys) {
            waiting_commands_.push_back({keys_pushed_, key.code});
            ++commands_waiting_[index];
        }
        ++keys_pushed_;
    }
    // Published ahead of keys_queued_, so a thread that sees the new count with acquire order also
    // sees the command keys that came with it.
    publish_commands();
    key_bytes_.store(keys_.bytes(), std::memory_order_seq_cst);
    keys_queued_.store(keys_.size(), std::memory_order_release);
}

bool PcModel::peek_key(uint16_t& key) {
    std::lock_guard lock(key_mutex_);
    if (keys_.empty()) return false;
    key = keys_.front().code;
    return true;
}

bool PcModel::take_key(uint16_t& key) {
    // Lets a program that polls an empty buffer go without the lock. The test under the lock is
    // the one that decides.
    if (keys_queued_.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard lock(key_mutex_);
    if (keys_.empty()) return false;
    const QueuedKey k = keys_.front();
    keys_.pop_front();
    // Both lists run in order, so comparing the front place is enough to tell whether the key
    // leaving is a command key. This has to come before keys_taken_ is raised.
    if (!waiting_commands_.empty() && waiting_commands_.front().place == keys_taken_) {
        // The index is in range because set_command_keys rebuilds the waiting list whenever the
        // set of command keys changes.
        --commands_waiting_[command_index(waiting_commands_.front().code)];
        waiting_commands_.pop_front();
        publish_commands();
    }
    ++keys_taken_;
    key_bytes_.store(keys_.bytes(), std::memory_order_seq_cst);
    keys_queued_.store(keys_.size(), std::memory_order_release);
    key = k.code;
    last_key_character_ = k.character;
    // The scan byte is normally the key code's high byte; the grey Enter gets its own so that a
    // program can tell it from the main one.
    bda_[keyboard_tail_value - 1] = k.grey ? grey_enter_scan_byte : static_cast<uint8_t>(k.code >> 8);
    return true;
}

// A key with a zero low byte takes two reads: 0x3B00 gives 0 first and 0x3B next. The second read
// comes from pending_scan_ without waiting; -1 marks none, since 0 is a possible scan value.
int PcModel::console_read() {
    if (pending_scan_ >= 0) {
        const int scan = pending_scan_;
        pending_scan_ = -1;
        return scan;
    }
    const uint16_t key = bios_read_key();
    if ((key & 0xFF) == 0) {
        pending_scan_ = key >> 8;
        return 0;
    }
    return key & 0xFF;
}

bool PcModel::console_ready() {
    poll();
    // The second half of a key counts as ready, or a program that checks before each read would
    // leave it behind.
    return pending_scan_ >= 0 || keys_waiting() > 0;
}

// Offsets wrap within the 256 bytes kept, so a large one can't reach outside the array.
uint8_t PcModel::bios_data_byte(uint16_t offset) { return bda_[offset & 0xFF]; }

HostCharset PcModel::host_charset(int unit) {
    // A unit outside the two UARTs gets code page 437, and set_host_charset ignores it.
    return unit >= 0 && unit < uart_count ? host_charsets_[static_cast<size_t>(unit)] : HostCharset::cp437;
}

void PcModel::set_host_charset(int unit, HostCharset charset) {
    if (unit >= 0 && unit < uart_count) host_charsets_[static_cast<size_t>(unit)] = charset;
}

uint16_t PcModel::bios_data_word(uint16_t offset) {
    // Low byte first, as on the PC. Each offset wraps on its own, so a word at 0xFF takes its high
    // byte from offset 0.
    return static_cast<uint16_t>(bda_[offset & 0xFF] | bda_[(offset + 1) & 0xFF] << 8);
}

}  // namespace palven
