// The PC the program runs on: BIOS, DOS, the 8250 UARTs, the 8259 interrupt
// controller, the timer tick, text video memory and the speaker.
//
// The program calls nothing else. Two machines implement this interface: the
// real one (platform/linux, the user's terminal and real serial endpoints) and
// the test machine (platform/sim, scripted host and virtual time).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace palven {

// An interrupt vector: the handler and the program context it runs with.
// A null function is an empty vector (the BIOS's own do-nothing handler).
struct InterruptVector {
    void (*handler)(void* context) = nullptr;
    void* context = nullptr;
    bool operator==(const InterruptVector&) const = default;
};

// Register values of a BIOS call; what the call does not set comes back as given.
struct Registers {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, es = 0, di = 0;
    uint8_t al() const { return static_cast<uint8_t>(ax); }
    uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
};

// I/O ports and vectors the program uses.
namespace pc {
inline constexpr uint16_t pic_command = 0x20;  // 8259: end of interrupt
inline constexpr uint16_t pic_mask = 0x21;     // 8259: interrupt mask register
inline constexpr uint16_t com1_base = 0x3F8;
inline constexpr uint16_t com2_base = 0x2F8;
inline constexpr uint16_t cga_mode_control = 0x3D8;
inline constexpr uint16_t cga_status = 0x3DA;
inline constexpr uint8_t vector_com1 = 0x0C;  // IRQ 4
inline constexpr uint8_t vector_com2 = 0x0B;  // IRQ 3
inline constexpr uint8_t vector_user_tick = 0x1C;
inline constexpr uint16_t segment_mono = 0xB000;
inline constexpr uint16_t segment_colour = 0xB800;
inline constexpr uint16_t bios_data_segment = 0x0040;
// BIOS data area offsets (segment 0040h)
inline constexpr uint16_t bda_keyboard_tail = 0x1C;
inline constexpr uint16_t bda_ega_info = 0x87;
inline constexpr uint16_t bda_keyboard_status = 0x96;
inline constexpr uint8_t shift_alt = 0x08;
// DOS error codes returned by the file services
inline constexpr int dos_invalid_function = 1;
inline constexpr int dos_file_not_found = 2;
inline constexpr int dos_path_not_found = 3;
inline constexpr int dos_access_denied = 5;
inline constexpr int dos_invalid_handle = 6;
inline constexpr int dos_seek_error = 25;
inline constexpr int dos_write_fault = 29;
inline constexpr int dos_file_exists = 80;
}  // namespace pc

// How a DOS file is opened.
enum class DosOpenMode : uint8_t { read, write, read_write };

// What the host behind a serial port speaks above 7Fh: code page 437 bytes
// (which the emulation ignores, as a 7-bit terminal does) or UTF-8.
enum class HostCharset : uint8_t { cp437, utf8 };

class Platform {
public:
    virtual ~Platform() = default;

    // --- BIOS keyboard, INT 16h functions 01h and 02h -------------------------
    // A polling loop calls these on every pass, so they are memory reads, as
    // they are on the PC. Every so many calls the machine gets its own turn
    // (frames, output, timer ticks, the test machine's host) in poll().
    bool bios_key_waiting(uint16_t& key) {
        if ((++poll_calls_ & poll_mask_) == 0) poll();
        if (keys_queued_.load(std::memory_order_acquire) == 0) return false;
        return peek_key(key);
    }
    uint8_t bios_shift_flags() { return shift_flags_.load(std::memory_order_relaxed); }
    // How many keys wait in the buffer.
    size_t keys_waiting() const { return keys_queued_.load(std::memory_order_acquire); }

    // --- Processor: I/O ports, interrupts ---------------------------------
    virtual uint8_t port_in(uint16_t port) = 0;
    virtual void port_out(uint16_t port, uint8_t value) = 0;
    // REP INSB: reads up to length bytes from one port. A UART's data
    // register gives at most what its receive FIFO holds; returns the count.
    virtual size_t port_in_string(uint16_t port, uint8_t* buffer, size_t length) = 0;
    // REP OUTSB: writes length bytes to one port, each as port_out would.
    virtual void port_out_string(uint16_t port, const uint8_t* bytes, size_t length) = 0;
    // CLI/STI: the one interrupt lock. Handlers run holding it.
    virtual void disable_interrupts() = 0;
    virtual void enable_interrupts() = 0;

    // --- DOS INT 21h -------------------------------------------------------
    // Functions 35h / 25h.
    virtual InterruptVector get_vector(uint8_t number) = 0;
    virtual void set_vector(uint8_t number, InterruptVector vector) = 0;
    // Function 33h: extended Ctrl-Break checking.
    virtual uint8_t get_break_check() = 0;
    virtual void set_break_check(uint8_t state) = 0;
    // Function 09h: writes the text up to its "$" to standard output.
    virtual void display_string(const char* text_with_dollar) = 0;
    // Files. Each returns 0 or a DOS error code; handles are small integers.
    // Only a regular file is a file: anything else (a FIFO, a device, a
    // directory) opens for reading without waiting but gives a read error,
    // and is never opened for writing nor created over. Opening for writing
    // and creating never follow a symbolic link.
    virtual int file_open(const char* name, DosOpenMode mode, bool append, int& handle) = 0;
    virtual int file_create(const char* name, int& handle) = 0;
    // Function 5Ah: creates a new file whose name is the prefix and
    // characters no file of that directory has; gives the name.
    virtual int file_create_temporary(const char* prefix, std::string& name, int& handle) = 0;
    // Function 68h: what was written to the file is on the disk.
    virtual int file_commit(int handle) = 0;
    // Function 56h. Here the new name replaces a file (or a link) that has it.
    virtual int file_rename(const char* from, const char* to) = 0;
    // Function 41h.
    virtual int file_delete(const char* name) = 0;
    virtual int file_read(int handle, void* buffer, size_t length, size_t& count) = 0;
    virtual int file_write(int handle, const void* data, size_t length, size_t& count) = 0;
    virtual int file_close(int handle) = 0;
    // Function 42h: moves the file position by offset from the start (0), the
    // current position (1) or the end (2); gives the new position.
    virtual int file_seek(int handle, long offset, int origin, long& position) = 0;
    virtual bool file_exists(const char* name) = 0;
    // Function 5700h, widened: an open file's last modification (seconds
    // since 1970) and its permission bits (rwx for owner, group, others).
    virtual int file_modified(int handle, uint64_t& seconds, uint32_t& permissions) = 0;
    // Function 59h: the host's reason for the last file call that failed
    // ("Permission denied"); empty when the last one worked or a short count
    // was all that went wrong.
    virtual std::string extended_error() = 0;
    // The directory of the running program file, ending in "/".
    virtual std::string program_directory() = 0;
    // The DOS environment; nullptr when unset. COMSPEC always holds something
    // when the user has a shell.
    virtual const char* get_environment(const char* name) = 0;
    // Function 4Bh: runs a program with the console handed to it, waits for
    // it to end. Returns 0, or a DOS error code when it could not be run.
    virtual int exec_program(const char* path) = 0;
    // Function 4Ch. Never returns.
    [[noreturn]] virtual void terminate(int exit_code) = 0;
    // One line that terminate writes to standard error once the user's
    // terminal is given back (the console's text may be gone with the screen).
    virtual void leave_message(const std::string& line) = 0;
    // Console input without echo and its status check (functions 07h, 0Bh).
    virtual int console_read() = 0;
    virtual bool console_ready() = 0;

    // --- BIOS ---------------------------------------------------------------
    // INT 10h.
    virtual Registers bios_video(Registers in) = 0;
    // Text video memory at a segment (B000h or B800h): the page shown, 25 x
    // 80 x 2 bytes. A scroll (06h, 07h) may move the page within the
    // adapter's memory, so the pointer holds until the next INT 10h.
    virtual uint8_t* video_memory(uint16_t segment) = 0;
    // INT 16h functions 00h (waits), 01h, 02h.
    virtual uint16_t bios_read_key() = 0;
    // The BIOS data area, segment 0040h.
    virtual uint8_t bios_data_byte(uint16_t offset) = 0;
    virtual uint16_t bios_data_word(uint16_t offset) = 0;

    // --- Timer and speaker ---------------------------------------------------
    // Milliseconds since start (virtual on the test machine).
    virtual uint64_t now_ms() = 0;
    // Microseconds since start, on the clock of now_ms.
    virtual uint64_t now_us() { return now_ms() * 1000; }
    // The calendar clock (DOS functions 2Ah and 2Ch): seconds since
    // 1970-01-01 00:00 UTC.
    virtual int64_t calendar_seconds() = 0;
    // A busy wait of the given length; interrupts keep coming.
    virtual void wait_ms(unsigned ms) = 0;
    // A pause of whole seconds by the DOS clock.
    virtual void pause_seconds(unsigned seconds) = 0;
    // A polling loop found nothing to do in this pass. After a while the
    // machine sleeps until a key, a received byte or the next timer event.
    virtual void idle() = 0;
    // The speaker: a tone of a frequency for a length; returns when it ends.
    virtual void tone(unsigned hertz, unsigned ms) = 0;

    // ===== Beyond the PC =====================================================
    // What the machine adds to the PC's interface, for what a PC of its day
    // never met: characters beyond code page 437, a line faster than the
    // program can take it, and a machine that ends by itself.

    // --- Characters ------------------------------------------------------------
    // The character beyond ASCII that the key just read types, as a code
    // point, also one its BIOS code has no character for (character code 0
    // then); 0 for every other key.
    virtual char32_t key_character() = 0;
    // The character set of the host wired to a port (0 COM1, 1 COM2); fixed
    // for the run.
    virtual HostCharset host_charset(int unit) = 0;

    // --- Flow of the line ------------------------------------------------------
    // What was sent through the UART at this base port has not been taken by
    // the peer for a while (it reads slower than keys come): typed keys
    // should wait. The machine still takes every byte sent.
    virtual bool transmit_backlogged(uint16_t base_port) = 0;
    // The program took bytes from its receive buffer and this many still wait:
    // a byte the UART holds because the buffer was full may be delivered
    // again. Cheap; called once for each batch of bytes taken, and when the
    // buffer is emptied.
    virtual void receive_room_made(int waiting) = 0;

    // --- Keys that act ahead of typing ------------------------------------------
    // A paste can leave a buffer far longer than the PC's 16 keys. The program
    // names the keys it acts on ahead of what was typed before them (at most
    // max_command_keys), and the buffer notes them in order as they are
    // stored, those already waiting included, so that they are known as soon
    // as they are typed.
    static constexpr size_t max_command_keys = 16;
    virtual void set_command_keys(const uint16_t* keys, size_t count) = 0;
    // The first of the command keys that waits in the buffer, 0 when none
    // does.
    uint16_t first_command_key() const { return first_command_key_.load(std::memory_order_acquire); }
    // One of the command keys, the index-th given, waits in the buffer,
    // first or behind others.
    bool command_key_waiting(size_t index) const {
        return index < max_command_keys && (command_keys_waiting_.load(std::memory_order_acquire) >> index & 1) != 0;
    }

    // --- The line under the user's hand ----------------------------------------
    // What a port's line is doing, as its endpoint can tell: each field an
    // endpoint cannot tell is unknown (-1), never a guess.
    struct LineStatus {
        static constexpr int unknown = -1;
        bool open = false;   // false: nothing is open on the port; the rest is unknown
        std::string name;    // what the port is wired to ("/dev/ttyUSB0", "exec:bash")
        std::string format;  // the rate and format the line has ("115200 8N1"); empty: unknown
        // Ours (DTR, RTS) and the other end's (CTS, DSR, DCD, RI): 1 on, 0 off.
        int dtr = unknown, rts = unknown, cts = unknown, dsr = unknown, dcd = unknown, ri = unknown;
        // Bytes that went out and came in since the line was opened.
        uint64_t sent = 0, received = 0;
        // Receive errors since the line was opened.
        long long overruns = unknown, framing = unknown, parity = unknown, breaks = unknown;
        bool operator==(const LineStatus&) const = default;
    };
    // How the line of a port (0 COM1, 1 COM2) stands now; nothing is known
    // of any other unit (a port number from a damaged PALVEN.SET).
    virtual LineStatus line_status(int unit) = 0;
    // Moves on whenever what line_status tells may have changed.
    virtual uint64_t line_status_changes() = 0;
    // Waits, as bios_read_key does but taking no key, until a key waits or
    // line_status_changes() has moved on from seen.
    virtual void wait_for_key_or_line(uint64_t seen) = 0;

    // How the line of a port stands while its endpoint is not there: a
    // device pulled or not plugged in yet, a connection lost and tried
    // again, an endpoint that cannot be opened.
    struct LineAway {
        bool away = false;      // the endpoint is not there now
        bool was_open = false;  // it was there at some moment of this run
        std::string why;        // "connection closed, reconnecting in 4 s"
        uint64_t dropped = 0;   // bytes sent since it last went away: they went nowhere
        bool operator==(const LineAway&) const = default;
    };
    virtual LineAway line_away(int unit) = 0;
    // Moves on whenever line_away may tell something new. Cheap: the main
    // loop asks whenever it has nothing else to do.
    virtual uint64_t line_away_changes() = 0;

    // --- The machine's own end -------------------------------------------------
    // True once the program should end as at Alt-F10, as a terminal window
    // closes when its program ends: the local program behind the line in
    // use has ended and every byte it sent has been handed over. The main
    // loop asks when it has nothing else to do.
    virtual bool end_requested() = 0;

    // The machine may also have to end the program whatever it is doing (a
    // signal, the user's terminal gone away). It then calls this hook first,
    // on the main flow at one of its own turns, for what must not be lost;
    // then it gives the terminal back and ends.
    void set_end_hook(InterruptVector hook) { end_hook_ = hook; }

    // --- Notes of what happened to the lines and the terminal ---------------
    // While the program listens, the machine notes every change of a line
    // and of the user's terminal in a word and its values ("settings 9600
    // 8N1", "break", "dtr 0", "rts 1", "open /dev/ttyUSB0 115200 8N1",
    // "lost connection closed", "back", "size 120x40"), with the unit of the
    // line (-1 for the terminal) and its time in microseconds. The notes
    // wait for the program to take them, oldest first; beyond max_notes (the
    // program has not looked for long) the newest are dropped, and counted:
    // where they would have been the program finds "dropped N", of unit -1.
    struct MachineNote {
        uint64_t at_us = 0;
        int unit = -1;
        std::string text;
    };
    static constexpr size_t max_notes = 256;
    void listen_for_notes(bool on) {
        {
            std::lock_guard lock(notes_mutex_);
            listening_ = on;
            notes_.clear();
            dropped_ = 0;
            notes_waiting_.store(false, std::memory_order_release);
        }
        if (on) describe_lines();
    }
    bool notes_waiting() const { return notes_waiting_.load(std::memory_order_acquire); }
    bool take_note(MachineNote& note) {
        std::lock_guard lock(notes_mutex_);
        if (notes_.empty()) put_dropped();
        if (notes_.empty()) return false;
        note = std::move(notes_.front());
        notes_.pop_front();
        notes_waiting_.store(!notes_.empty() || dropped_ != 0, std::memory_order_release);
        return true;
    }

protected:
    // Any thread.
    void note(int unit, std::string text) {
        const uint64_t at = now_us();
        std::lock_guard lock(notes_mutex_);
        if (!listening_) return;
        if (notes_.size() >= max_notes) {
            if (dropped_++ == 0) dropped_at_us_ = at;
            return;
        }
        put_dropped();
        notes_.push_back(MachineNote{at, unit, std::move(text)});
        notes_waiting_.store(true, std::memory_order_release);
    }
    // The program begins to listen: the machine notes how its lines and the
    // terminal stand.
    virtual void describe_lines() {}

    // Runs the end hook, once.
    void run_end_hook() {
        const InterruptVector hook = end_hook_;
        end_hook_ = {};
        if (hook.handler) hook.handler(hook.context);
    }

    // poll() runs on every 2^n-th call of bios_key_waiting (mask 2^n - 1).
    explicit Platform(uint32_t poll_mask) : poll_mask_(poll_mask) {}
    virtual void poll() = 0;
    // The first key of a buffer that holds one.
    virtual bool peek_key(uint16_t& key) = 0;

    std::atomic<size_t> keys_queued_{0};   // kept by the machine's key buffer
    // Kept by the machine's key buffer: the first command key in it, and a
    // bit for each command key (by its index) of which one or more wait.
    std::atomic<uint16_t> first_command_key_{0};
    std::atomic<uint32_t> command_keys_waiting_{0};
    std::atomic<uint8_t> shift_flags_{0};  // the Alt bit is 08h
    uint64_t poll_calls_ = 0;              // the main flow's polls so far
    InterruptVector end_hook_;

private:
    uint32_t poll_mask_;
    std::mutex notes_mutex_;
    bool listening_ = false;
    std::deque<MachineNote> notes_;
    // Notes dropped since the last one kept, and the time of the first.
    uint64_t dropped_ = 0;
    uint64_t dropped_at_us_ = 0;
    std::atomic<bool> notes_waiting_{false};

    // Under notes_mutex_: the count of the dropped notes takes its place in
    // the queue (one beyond max_notes at most).
    void put_dropped() {
        if (dropped_ == 0) return;
        notes_.push_back(MachineNote{dropped_at_us_, -1, "dropped " + std::to_string(dropped_)});
        dropped_ = 0;
    }
};

}  // namespace palven
