// What both machines share: the 8250 and 8259 registers, the interrupt
// vectors, text video memory with the BIOS video services, the BIOS keyboard
// buffer and data area, and DOS files (as files of the host system).
//
// A machine derives from PcModel and supplies time, the interrupt lock, the
// serial endpoints behind the UARTs, the console and child programs.
#pragma once

#include <array>
#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/key_ring.h"
#include "platform/platform.h"

namespace palven {

enum class Adapter : uint8_t { vga, ega, cga, mono };

// A UART's rate and format as a line's notes and the timing file write them:
// "9600 8N1" (the rate the divisor stands for, the data bits, N/O/E/M/S
// parity, the stop bits).
std::string uart_line_text(uint16_t divisor, uint8_t line_bits);

class PcModel : public Platform {
public:
    static constexpr int rows = 25;
    static constexpr int columns = 80;
    static constexpr int uart_count = 2;

    PcModel(Adapter adapter, uint32_t poll_mask);

    uint8_t port_in(uint16_t port) override;
    void port_out(uint16_t port, uint8_t value) override;
    size_t port_in_string(uint16_t port, uint8_t* buffer, size_t length) override;
    void port_out_string(uint16_t port, const uint8_t* bytes, size_t length) override;
    InterruptVector get_vector(uint8_t number) override;
    void set_vector(uint8_t number, InterruptVector vector) override;
    uint8_t get_break_check() override { return break_check_; }
    void set_break_check(uint8_t state) override { break_check_ = state ? 1 : 0; }

    int file_open(const char* name, DosOpenMode mode, bool append, int& handle) override;
    int file_create(const char* name, int& handle) override;
    int file_read(int handle, void* buffer, size_t length, size_t& count) override;
    int file_write(int handle, const void* data, size_t length, size_t& count) override;
    int file_close(int handle) override;
    int file_create_temporary(const char* prefix, std::string& name, int& handle) override;
    int file_commit(int handle) override;
    int file_rename(const char* from, const char* to) override;
    int file_delete(const char* name) override;
    int file_seek(int handle, long offset, int origin, long& position) override;
    bool file_exists(const char* name) override;
    int file_modified(int handle, uint64_t& seconds, uint32_t& permissions) override;
    std::string extended_error() override { return file_error_; }
    void leave_message(const std::string& line) override { leaving_message_ = line; }
    const std::string& leaving_message() const { return leaving_message_; }

    Registers bios_video(Registers in) override;
    uint8_t* video_memory(uint16_t segment) override;
    uint8_t bios_data_byte(uint16_t offset) override;
    uint16_t bios_data_word(uint16_t offset) override;
    char32_t key_character() override { return last_key_character_; }
    // DOS reads a key without a character as 0, then its scan code.
    // console_read waits as bios_read_key does; console_ready first gives the
    // machine its turn (poll).
    int console_read() final;
    bool console_ready() final;
    HostCharset host_charset(int unit) override;

    // --- for the machines and their tests ---
    Adapter adapter() const { return adapter_; }
    uint16_t video_segment() const;
    // The page shown, row after row: what video_memory() returns. It moves
    // within the adapter's memory when the BIOS scrolls (see scroll), so a
    // pointer to it holds only until the next INT 10h.
    const uint8_t* screen() const { return video_.data() + display_start_; }
    int cursor_row() const { return cursor_row_; }
    int cursor_col() const { return cursor_col_; }
    uint16_t cursor_shape() const { return cursor_shape_; }
    void push_key(QueuedKey key);
    // Keys that came together, under one look of the lock.
    void push_keys(const QueuedKey* keys, size_t count);
    void set_shift_flags(uint8_t flags) { shift_flags_.store(flags, std::memory_order_relaxed); }
    // What the waiting keys take in memory (sequentially consistent: a
    // machine that bounds it looks at it from the thread that stores keys).
    size_t key_bytes() const { return key_bytes_.load(std::memory_order_seq_cst); }
    void set_host_charset(int unit, HostCharset charset);
    // Directory that relative file names are taken from ("" = the process's).
    void set_current_directory(std::string dir) { current_dir_ = std::move(dir); }
    const std::string& current_directory() const { return current_dir_; }

protected:
    // Takes the next key out of the buffer (false when empty); the caller
    // waits for keys in its own way.
    bool take_key(uint16_t& key);
    bool peek_key(uint16_t& key) override;
    void set_command_keys(const uint16_t* keys, size_t count) override;

    // True when the UART's received-data interrupt reaches the processor:
    // IER bit 0, MCR OUT2 and the IRQ unmasked at the 8259.
    bool receive_enabled(int unit) const;
    // Raises the received-data interrupt for one byte. The caller holds the
    // interrupt lock. True when the handler took the byte (read the data
    // register); false when the byte is still held by the UART.
    bool deliver_byte(int unit, uint8_t byte);
    // The same for a burst that arrived together: the bytes wait in the
    // UART's receive FIFO and one interrupt lets the handler read them while
    // the line status shows data ready. Returns how many it took.
    size_t deliver_burst(int unit, const uint8_t* bytes, size_t length);
    // Calls the user timer tick (INT 1Ch) once. The caller holds the lock.
    void deliver_tick();

    // Hooks for what lies behind a UART.
    virtual void uart_line_changed(int unit, uint16_t divisor, uint8_t line_bits) = 0;
    virtual void uart_modem_changed(int unit, bool dtr, bool rts) = 0;
    virtual void uart_break_changed(int unit, bool on) = 0;
    virtual void uart_transmit(int unit, uint8_t byte) = 0;
    // Bytes written one after another to the data register.
    virtual void uart_transmit_string(int unit, const uint8_t* bytes, size_t length) {
        for (size_t i = 0; i < length; ++i) uart_transmit(unit, bytes[i]);
    }
    // The 8259 mask or the UART's enables changed: a held byte may now go in.
    virtual void uart_enables_changed(int unit) = 0;

    std::string resolve(const char* name) const;
    // Notes how every UART's line stands (Platform::describe_lines).
    void describe_lines() override;

    // How the DOS file services open a host file, as the stdio modes "rb",
    // "r+b", "ab", "a+b", "wb" and "wb" with the name new.
    enum class HostOpen : uint8_t { read, update, append, append_update, create, create_new };
    static const char* stdio_mode(HostOpen how);
    static int dos_error(int error_number);
    // The result of a file call: a DOS error also keeps the host's reason
    // for extended_error (error_number 0: the name is no regular file).
    int file_result(int rc, int error_number = 0);
    // Opens a host file without ever waiting, as the file services promise
    // (see Platform): 0 and the stream; 0 and no stream for something that
    // is not a regular file, opened for reading; or a DOS error. This one
    // checks and then opens; a machine with the host's own calls does both
    // at once.
    virtual int open_host_file(const std::string& path, HostOpen how, std::FILE*& stream);
    // Writes what the stream holds through to the disk.
    virtual int sync_host_file(std::FILE* stream);

private:
    struct Uart {
        uint8_t rbr = 0, ier = 0, lcr = 0, mcr = 0, scr = 0;
        uint8_t dll = 0, dlm = 0;
        bool data_ready = false;
        bool rbr_read = false;
        const uint8_t* fifo = nullptr;  // a burst being delivered
        size_t fifo_length = 0;
        size_t fifo_taken = 0;
        uint16_t applied_divisor = 0xFFFF;
        uint8_t applied_bits = 0xFF;
        bool applied_break = false;
    };
    static int uart_of(uint16_t port, uint16_t& reg);
    void scroll(bool up, Registers in);
    bool move_display_start(bool up, int top, int bottom, int lines);
    uint8_t* page() { return video_.data() + display_start_; }

    Adapter adapter_;
    static constexpr size_t row_bytes = columns * 2;
    static constexpr size_t page_bytes = rows * row_bytes;
    // The text memory of a colour adapter; the page shown starts at
    // display_start_, a whole number of rows in.
    std::array<uint8_t, 32 * 1024> video_{};
    size_t display_start_ = 0;
    int cursor_row_ = 0, cursor_col_ = 0;
    uint16_t cursor_shape_ = 0x0607;
    std::array<uint8_t, 256> bda_{};
    std::array<Uart, uart_count> uarts_{};
    uint8_t pic_mask_ = 0xB8;  // timer, keyboard, cascade and disk unmasked, serial masked
    uint8_t cga_status_ = 0;
    std::array<InterruptVector, 256> vectors_{};
    uint8_t break_check_ = 1;

    // The index of a command key, or max_command_keys for another key.
    size_t command_index(uint16_t code) const;
    // Publishes what waiting_commands_ and commands_waiting_ hold (key_mutex_ held).
    void publish_commands();
    mutable std::mutex key_mutex_;
    KeyRing keys_;
    std::atomic<size_t> key_bytes_{0};
    // The command keys the program named, and those in the buffer, each
    // with its place (the count of keys pushed before it) and how many of
    // each wait.
    std::vector<uint16_t> command_keys_;
    struct CommandKey {
        uint64_t place;
        uint16_t code;
    };
    std::deque<CommandKey> waiting_commands_;
    std::array<size_t, max_command_keys> commands_waiting_{};
    uint64_t keys_pushed_ = 0, keys_taken_ = 0;
    char32_t last_key_character_ = 0;  // of the key taken last (main flow only)
    int pending_scan_ = -1;            // the second half of a key read through DOS
    std::array<HostCharset, uart_count> host_charsets_{};

    struct DosFile {
        bool in_use = false;
        std::FILE* stream = nullptr;  // none for what is not a regular file
    };
    DosFile* dos_file(int handle);
    int add_file(std::FILE* stream);
    std::vector<DosFile> files_;
    std::string file_error_;
    std::string leaving_message_;
    std::string current_dir_;
};

}  // namespace palven
