// The test machine: the PC with virtual time, a scripted host behind each
// serial port, injected keys, a readable screen, a recorded speaker and a
// program end that a test can catch.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc_model.h"

namespace palven {

// Thrown by terminate(): the program ended with this code.
struct SimExit {
    int code;
};

// Thrown when the program waits for a key and the test has none left to give.
struct SimStalled {};

struct SimTone {
    unsigned hertz;
    unsigned ms;
    uint64_t at_ms;
};

struct SimLineEvent {
    enum class Kind { line, modem, break_on, break_off } kind;
    uint16_t divisor = 0;
    uint8_t line_bits = 0;
    bool dtr = false, rts = false;
    uint64_t at_ms = 0;
};

class SimMachine : public PcModel {
public:
    // poll_mask: the host's bytes come in on every (poll_mask + 1)-th look at
    // the keyboard; every look by default.
    explicit SimMachine(Adapter adapter = Adapter::vga, uint32_t poll_mask = 0);

    // --- Platform ---
    void disable_interrupts() override { ++interrupt_depth_; }
    void enable_interrupts() override;
    void receive_room_made(int waiting) override;
    void display_string(const char* text_with_dollar) override;
    std::string program_directory() override { return program_dir_; }
    const char* get_environment(const char* name) override;
    int exec_program(const char* path) override;
    [[noreturn]] void terminate(int exit_code) override;
    uint16_t bios_read_key() override;
    uint64_t now_ms() override { return now_; }
    // 2026-12-31 12:00:00 UTC unless a test says otherwise.
    int64_t calendar_seconds() override { return calendar_seconds_; }
    void set_calendar_seconds(int64_t seconds) { calendar_seconds_ = seconds; }
    // A note of the machine's own, as the real machine makes of its lines.
    void machine_note(int unit, std::string text) { note(unit, std::move(text)); }
    void wait_ms(unsigned ms) override;
    void pause_seconds(unsigned seconds) override { wait_ms(seconds * 1000); }
    void idle() override;
    void tone(unsigned hertz, unsigned ms) override;
    bool end_requested() override { return end_requested_; }
    LineStatus line_status(int unit) override {
        return unit == 0 || unit == 1 ? line_status_[static_cast<size_t>(unit)] : LineStatus{};
    }
    uint64_t line_status_changes() override { return line_status_changes_; }
    void wait_for_key_or_line(uint64_t seen) override;
    LineAway line_away(int unit) override {
        return unit == 0 || unit == 1 ? line_away_[static_cast<size_t>(unit)] : LineAway{};
    }
    uint64_t line_away_changes() override { return line_away_changes_; }
    // The endpoint behind a port goes away or comes back.
    void set_line_away(int unit, const LineAway& away) {
        line_away_[static_cast<size_t>(unit)] = away;
        ++line_away_changes_;
    }
    // What the endpoint behind a port tells of its line from now on.
    void set_line_status(int unit, const LineStatus& status) {
        line_status_[static_cast<size_t>(unit)] = status;
        ++line_status_changes_;
    }
    // As the real machine does when the program behind the line ended.
    void request_end() { end_requested_ = true; }

    // --- the host behind COM1 (unit 0) or COM2 (unit 1) ---
    // Bytes the host sends; delivered as interrupts while the UART lets
    // them in, at once and again at every poll of the program.
    void host_send(std::string_view bytes, int unit = 0);
    // Delivers what the host has queued, as far as the program takes it.
    void deliver();
    size_t host_pending(int unit = 0) const { return pending_[static_cast<size_t>(unit)].size(); }
    // Bytes the program sent on a port, and clearing them.
    const std::string& sent(int unit = 0) const { return sent_[static_cast<size_t>(unit)]; }
    void clear_sent(int unit = 0) { sent_[static_cast<size_t>(unit)].clear(); }
    const std::vector<SimLineEvent>& line_events(int unit = 0) const {
        return line_events_[static_cast<size_t>(unit)];
    }
    // When a byte the program sent should make the host answer.
    std::function<void(int unit, uint8_t byte)> on_transmit;

    // --- keyboard, time, console ---
    // A key, and what it types where its code cannot say it (as the console
    // reports a character the PC has no code for).
    void key(uint16_t code, bool grey = false, char32_t character = 0) { push_key({code, grey, character}); }
    void keys(std::initializer_list<uint16_t> codes);
    // The Alt key held (shift flags 08h) or released.
    void hold_alt(bool held) { set_shift_flags(held ? pc::shift_alt : 0); }
    void advance_ms(uint64_t ms) { wait_ms(static_cast<unsigned>(ms)); }
    // Time passes as for a real machine that was away (stalled, stopped):
    // of the ticks missed at most a second's are caught up.
    void jump_ms(uint64_t ms);
    // Called when the program waits for a key and none is queued, and at every
    // idle pass; it may queue keys or host bytes. Without it, or when it
    // queues nothing, a wait for a key throws SimStalled.
    std::function<void()> on_idle;
    const std::vector<SimTone>& tones() const { return tones_; }
    // Runs at every tone, as it starts.
    std::function<void()> on_tone;
    const std::string& console_output() const { return console_; }
    std::vector<std::string> executed;  // programs run by exec_program
    std::function<void()> on_exec;      // runs "inside" the child
    void set_environment(std::string name, std::string value);
    void unset_environment(const std::string& name);
    void set_program_directory(std::string dir) { program_dir_ = std::move(dir); }
    // The machine ends the program on its own, as a signal makes the real
    // one: the end hook runs, then the exit (SimExit) with the code.
    [[noreturn]] void end_now(int exit_code) {
        run_end_hook();
        terminate(exit_code);
        std::abort();  // terminate() never comes back
    }
    // The peer behind a port takes nothing for now (transmit_backlogged).
    void set_backlogged(int unit, bool backlogged) { backlogged_[static_cast<size_t>(unit)] = backlogged; }
    bool transmit_backlogged(uint16_t base_port) override {
        return backlogged_[base_port == pc::com2_base ? 1 : 0];
    }
    // The disk takes this many more bytes, then writes come back short.
    void fill_disk(size_t bytes_left) { disk_left_ = bytes_left; }
    int file_write(int handle, const void* data, size_t length, size_t& count) override;
    size_t idle_passes() const { return idle_passes_; }
    // Each idle pass moves time on to the next timer tick instead of by one
    // millisecond: for runs that wait out many timeouts and look at nothing
    // finer than a tick (the fuzz targets).
    void set_idle_to_next_tick(bool on) { idle_to_next_tick_ = on; }
    // Runs at every poll, after the host's bytes came in: every look at the
    // keyboard (bios_key_waiting) is one.
    std::function<void()> on_poll;

    // --- reading the screen ---
    uint8_t char_at(int row, int col) const { return screen()[(row * columns + col) * 2]; }
    uint8_t attr_at(int row, int col) const { return screen()[(row * columns + col) * 2 + 1]; }
    std::string row_text(int row) const;  // 80 characters, as stored
    // Characters from a column, as many as given.
    std::string text_at(int row, int col, int length) const;

protected:
    // The host's bytes come in at every poll of the program.
    void poll() override {
        deliver();
        if (on_poll) on_poll();
    }
    void uart_line_changed(int unit, uint16_t divisor, uint8_t line_bits) override;
    void uart_modem_changed(int unit, bool dtr, bool rts) override;
    void uart_break_changed(int unit, bool on) override;
    void uart_transmit(int unit, uint8_t byte) override;
    void uart_enables_changed(int unit) override;

private:
    void run_ticks();
    bool give_idle_a_chance();

    uint64_t now_ = 0;
    int64_t calendar_seconds_ = 1798718400;
    uint64_t ticks_done_ = 0;
    int interrupt_depth_ = 0;
    bool delivering_ = false;
    bool end_requested_ = false;
    std::string pending_[uart_count];
    std::string sent_[uart_count];
    std::vector<SimLineEvent> line_events_[uart_count];
    std::vector<SimTone> tones_;
    std::string console_;
    std::vector<std::pair<std::string, std::string>> environment_;
    std::string program_dir_ = "/nonexistent/";
    std::optional<size_t> disk_left_;
    bool backlogged_[uart_count] = {};
    size_t idle_passes_ = 0;
    bool idle_to_next_tick_ = false;
    LineStatus line_status_[uart_count];
    uint64_t line_status_changes_ = 0;
    LineAway line_away_[uart_count];
    uint64_t line_away_changes_ = 0;
};

}  // namespace palven
