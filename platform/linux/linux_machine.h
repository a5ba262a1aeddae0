// The real machine: the user's terminal as screen and keyboard, serial
// endpoints behind the UARTs, real time, Linux files and child programs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/linux/console/console_frontend.h"
#include "platform/linux/frontend.h"
#include "platform/linux/endpoints/endpoint_hub.h"
#include "platform/linux/interrupt_lock.h"
#include "platform/pc_model.h"

namespace palven {

struct LinuxWiring {
    std::string com[2] = {"/dev/ttyS0", "/dev/ttyS1"};
    Adapter adapter = Adapter::vga;
    // PALVEN_CHARSET, for both ports; unset, each port's endpoint decides
    // (linux_serial::default_charset). A replay's recording overrides both.
    std::optional<HostCharset> charset;
    // The user's terminal (a pty in tests).
    int console_input = 0;
    int console_output = 1;
    // The PC in a window of its own instead of the user's terminal
    // (--window, PALVEN_FRONTEND=window), its font and phosphor.
    bool window = false;
    std::string window_font;  // PALVEN_FONT; empty: the system's console font
    bool amber = false;       // PALVEN_PHOSPHOR=amber: the monochrome display's colour

    HostCharset charset_of(int unit) const;
};

// Reads PALVEN_COM1, PALVEN_COM2, PALVEN_ADAPTER, PALVEN_CHARSET,
// PALVEN_FRONTEND, PALVEN_FONT and PALVEN_PHOSPHOR. false with a message for
// a value it does not know.
bool wiring_from_environment(LinuxWiring& wiring, std::string& error);

class LinuxMachine : public PcModel {
public:
    explicit LinuxMachine(const LinuxWiring& wiring);
    ~LinuxMachine() override;

    // Takes over the user's terminal; false with a message when it cannot.
    bool start(std::string& error);
    // What an exec: program is told of its terminal when it starts (asked
    // on the main flow).
    void describe_terminal(std::function<linux_serial::ProgramTerminal()> describe) {
        hub_.describe_terminal(std::move(describe));
    }

    uint8_t port_in(uint16_t port) override;
    void port_out(uint16_t port, uint8_t value) override;
    size_t port_in_string(uint16_t port, uint8_t* buffer, size_t length) override;
    void port_out_string(uint16_t port, const uint8_t* bytes, size_t length) override;
    InterruptVector get_vector(uint8_t number) override;
    void set_vector(uint8_t number, InterruptVector vector) override;
    void disable_interrupts() override;
    void enable_interrupts() override;
    void receive_room_made(int waiting) override;
    bool transmit_backlogged(uint16_t base_port) override;
    void display_string(const char* text_with_dollar) override;
    std::string program_directory() override;
    const char* get_environment(const char* name) override;
    int exec_program(const char* path) override;
    [[noreturn]] void terminate(int exit_code) override;
    uint16_t bios_read_key() override;
    uint64_t now_ms() override;
    uint64_t now_us() override;
    int64_t calendar_seconds() override;
    void wait_ms(unsigned ms) override;
    void pause_seconds(unsigned seconds) override;
    void idle() override;
    void tone(unsigned hertz, unsigned ms) override;
    // An exec: program that ended, a window that was closed.
    bool end_requested() override { return hub_.program_ended() || window_closed_.load(); }
    LineStatus line_status(int unit) override { return hub_.line_status(unit); }
    uint64_t line_status_changes() override { return hub_.status_changes(); }
    void wait_for_key_or_line(uint64_t seen) override;
    LineAway line_away(int unit) override { return hub_.line_away(unit); }
    uint64_t line_away_changes() override { return hub_.away_changes(); }

    // What the console input thread hands over: keys and the shift flags.
    void key_events(std::span<const frontend::KeyEvent> events);
    void key_event(const frontend::KeyEvent& event) { key_events({&event, 1}); }
    // Past this many bytes of waiting keys (a paste of as many ASCII
    // characters) the console input thread stops reading the terminal, which
    // then holds the rest back; it reads again once an eighth is taken.
    static constexpr size_t key_bytes_limit = 8u << 20;
    // How often the main flow has slept so far.
    uint64_t sleeps() const { return sleeps_.load(std::memory_order_relaxed); }
    // The endpoint readers' waits that their timers ended (see EndpointHub).
    uint64_t reader_timer_wakeups() const { return hub_.timer_wakeups(); }
    uint64_t reader_room_wakeups_missed() const { return hub_.room_wakeups_missed(); }

protected:
    void poll() override;
    int open_host_file(const std::string& path, HostOpen how, std::FILE*& stream) override;
    int sync_host_file(std::FILE* stream) override;
    void uart_line_changed(int unit, uint16_t divisor, uint8_t line_bits) override;
    void uart_modem_changed(int unit, bool dtr, bool rts) override;
    void uart_break_changed(int unit, bool on) override;
    void uart_transmit(int unit, uint8_t byte) override;
    void uart_transmit_string(int unit, const uint8_t* bytes, size_t length) override;
    void uart_enables_changed(int unit) override;
    void describe_lines() override;

private:
    static constexpr uint64_t no_deadline = UINT64_MAX;

    // The main flow hands held bytes over while it takes bytes (waiting: what
    // the program says waits in its buffer, -1 when it did not say).
    // read_endpoints: an endpoint of which no bytes are held is read too.
    bool deliver_from_main(int waiting = -1, bool read_endpoints = false);
    // Output, timer ticks and frames: the machine's turn at every poll and wait.
    // Ends, stops or takes the terminal again as the signals received ask.
    void act_on_signals();
    // Waits for a child program; when palven must end meanwhile, the child
    // is ended first.
    void wait_for_child(int pid);
    void housekeeping();
    void render(Frontend::Moment moment);
    void look_at_screen(uint64_t now, Frontend::Moment moment);
    // The earliest time the main flow must be awake for without input.
    uint64_t next_deadline_ms();
    // Sleeps until a wake-up, the deadline or the machine's next deadline.
    void sleep_until(uint64_t deadline_ms, bool waits_on_endpoints = false);
    void wake_main();
    // The input thread's gate, and the main flow's part of it.
    bool keys_have_room();
    void key_taken();

    LinuxWiring wiring_;
    std::unique_ptr<Frontend> frontend_;
    bool frontend_open_ = false;
    std::atomic<bool> window_closed_{false};
    bool display_line_open_ = false;  // display_string's text ended mid-line

    InterruptLock interrupt_lock_;
    int main_interrupt_depth_ = 0;

    int wake_fd_ = -1;  // eventfd that ends the main flow's sleep
    uint64_t deliveries_at_idle_ = 0;
    EndpointHub hub_;
    uint64_t title_version_ = ~0ULL;  // the hub's state the title shows
    std::string title_;
    uint64_t title_looked_ms_ = 0;
    static constexpr uint64_t title_look_ms = 100;
    bool title_moving_ = false;  // it changed at the last look: look again
    // The line in use as last noted for a recording.
    void note_line_state(bool describe);
    uint64_t noted_version_ = ~0ULL;
    int noted_unit_ = -1;
    bool noted_open_ = false;
    bool noted_lost_ = false;
    // The user's terminal (or window) size, for a recording.
    void note_terminal_size();
    uint64_t noted_resizes_ = 0;

    // Sleeps of the main flow so far (for tests: wake-ups while idle).
    std::atomic<uint64_t> sleeps_{0};
    uint64_t start_ns_ = 0;
    uint64_t ticks_done_ = 0;
    bool frame_pending_ = false;
    uint64_t next_render_ms_ = 0;
    std::string comspec_;
    std::vector<QueuedKey> key_batch_;  // the console input thread's
    std::atomic<bool> input_held_{false};  // it stopped reading for want of room
};

}  // namespace palven
