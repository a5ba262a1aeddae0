/*
 * Runs the PC on virtual time, so that a test decides when bytes, keys and ticks arrive. The clock
 * moves only when the program waits, idles or sounds a tone, or when the test advances it, and
 * each move runs the ticks that fell due. Host bytes queue per port until deliver() feeds them to
 * the UART, which it does not do while interrupts are disabled. What the program sends or sets on
 * a port is recorded for the test. A wait in which nothing moves throws SimStalled instead of
 * hanging.
 */
#include "platform/sim/sim_machine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace palven {

SimMachine::SimMachine(Adapter adapter, uint32_t poll_mask) : PcModel(adapter, poll_mask) {}

void SimMachine::enable_interrupts() {
    // Disabling nests, so only the last matching call lets bytes and ticks in again; a surplus
    // call leaves the depth at 0. Bytes held back meanwhile go in at the next deliver(), not here.
    if (interrupt_depth_ > 0) --interrupt_depth_;
}

void SimMachine::receive_room_made(int) {
    // Deliver at the next poll, not from inside the program's ring code.
}

void SimMachine::display_string(const char* text) {
    const char* end = std::strchr(text, '$');
    console_.append(text, end ? static_cast<size_t>(end - text) : std::strlen(text));
}

const char* SimMachine::get_environment(const char* name) {
    for (const auto& [key, value] : environment_) {
        // Points into the stored string, so it holds only until the environment is changed.
        if (key == name) return value.c_str();
    }
    return nullptr;
}

void SimMachine::set_environment(std::string name, std::string value) {
    for (auto& entry : environment_) {
        if (entry.first == name) {
            entry.second = std::move(value);
            return;
        }
    }
    environment_.emplace_back(std::move(name), std::move(value));
}

void SimMachine::unset_environment(const std::string& name) {
    std::erase_if(environment_, [&](const auto& e) { return e.first == name; });
}

int SimMachine::exec_program(const char* path) {
    if (path == nullptr || path[0] == 0) return pc::dos_file_not_found;
    executed.emplace_back(path);
    if (on_exec) on_exec();
    deliver();
    return 0;
}

void SimMachine::terminate(int exit_code) { throw SimExit{exit_code}; }

uint16_t SimMachine::bios_read_key() {
    deliver();
    uint16_t key = 0;
    while (!take_key(key)) {
        if (!give_idle_a_chance()) throw SimStalled{};
    }
    return key;
}


void SimMachine::wait_for_key_or_line(uint64_t seen) {
    deliver();
    while (keys_waiting() == 0 && line_status_changes_ == seen) {
        const uint64_t before = line_status_changes_;
        if (!give_idle_a_chance() && line_status_changes_ == before) throw SimStalled{};
    }
}

bool SimMachine::give_idle_a_chance() {
    // Time passes while the program waits; the test may act now.
    const size_t keys_before = keys_waiting();
    // Taken before wait_ms, which already delivers: a backlog that shrinks from 5 bytes to 3
    // counts as progress and keeps the wait going.
    const size_t host_before = pending_[0].size() + pending_[1].size();
    wait_ms(1);
    if (on_idle) on_idle();
    deliver();
    return keys_waiting() != keys_before || pending_[0].size() + pending_[1].size() != host_before ||
           keys_waiting() > 0;
}

void SimMachine::wait_ms(unsigned ms) {
    now_ += ms;
    run_ticks();
    deliver();
}

void SimMachine::jump_ms(uint64_t ms) {
    now_ += ms;
    const uint64_t due = now_ * 1193182ULL / 65536ULL / 1000ULL;
    // A jump of 60000 ms from the start makes 1092 ticks due; the count skips to 1073, so 19 ticks
    // run, just over a second's worth.
    if (due - ticks_done_ > 19) ticks_done_ = due - 19;
    run_ticks();
    deliver();
}

void SimMachine::idle() {
    ++idle_passes_;
    if (on_idle) on_idle();
    deliver();
    // An idle program polls again and again; let time move so that a test
    // driving the main loop sees timers advance.
    if (idle_to_next_tick_) {
        // The first millisecond at which the next tick is due.
        const uint64_t next = ((ticks_done_ + 1) * 65536ULL * 1000ULL + 1193181ULL) / 1193182ULL;
        // From the start the next tick falls at 54.93 ms, rounded up to 55; at 54 run_ticks would
        // find none due. The now_ + 1 makes time move in every pass.
        now_ = std::max(now_ + 1, next);
    } else {
        now_ += 1;
    }
    run_ticks();
}

void SimMachine::tone(unsigned hertz, unsigned ms) {
    tones_.push_back({hertz, ms, now_});
    if (on_tone) on_tone();
    wait_ms(ms);
}

void SimMachine::run_ticks() {
    // 1193182 / 65536 ticks a second.
    const uint64_t due = now_ * 1193182ULL / 65536ULL / 1000ULL;
    // A tick that falls due with interrupts disabled is counted but not made up later. Counting it
    // before the call keeps a handler that lets time pass from getting the same tick twice.
    while (ticks_done_ < due) {
        ++ticks_done_;
        if (interrupt_depth_ == 0) deliver_tick();
    }
}

void SimMachine::host_send(std::string_view bytes, int unit) {
    pending_[static_cast<size_t>(unit)].append(bytes);
    deliver();
}

void SimMachine::deliver() {
    // on_transmit may answer a byte with host_send, which comes back here during a delivery. The
    // bytes already taken are still in the queue then, so a nested pass would deliver them again.
    if (delivering_ || interrupt_depth_ > 0) return;
    delivering_ = true;
    for (int unit = 0; unit < uart_count; ++unit) {
        std::string& queue = pending_[static_cast<size_t>(unit)];
        size_t taken = 0;
        while (taken < queue.size() && deliver_byte(unit, static_cast<uint8_t>(queue[taken]))) ++taken;
        queue.erase(0, taken);
    }
    delivering_ = false;
}

void SimMachine::uart_line_changed(int unit, uint16_t divisor, uint8_t line_bits) {
    SimLineEvent e{SimLineEvent::Kind::line};
    e.divisor = divisor;
    e.line_bits = line_bits;
    e.at_ms = now_;
    line_events_[static_cast<size_t>(unit)].push_back(e);
}

void SimMachine::uart_modem_changed(int unit, bool dtr, bool rts) {
    SimLineEvent e{SimLineEvent::Kind::modem};
    e.dtr = dtr;
    e.rts = rts;
    e.at_ms = now_;
    line_events_[static_cast<size_t>(unit)].push_back(e);
}

void SimMachine::uart_break_changed(int unit, bool on) {
    SimLineEvent e{on ? SimLineEvent::Kind::break_on : SimLineEvent::Kind::break_off};
    e.at_ms = now_;
    line_events_[static_cast<size_t>(unit)].push_back(e);
}

void SimMachine::uart_transmit(int unit, uint8_t byte) {
    sent_[static_cast<size_t>(unit)].push_back(static_cast<char>(byte));
    if (on_transmit) on_transmit(unit, byte);
}

void SimMachine::uart_enables_changed(int) {}

void SimMachine::keys(std::initializer_list<uint16_t> codes) {
    for (uint16_t c : codes) key(c);
}

std::string SimMachine::row_text(int row) const { return text_at(row, 0, columns); }

std::string SimMachine::text_at(int row, int col, int length) const {
    std::string s;
    for (int i = 0; i < length && col + i < columns; ++i) s.push_back(static_cast<char>(char_at(row, col + i)));
    return s;
}

int SimMachine::file_write(int handle, const void* data, size_t length, size_t& count) {
    if (!disk_left_) return PcModel::file_write(handle, data, length, count);
    // With 10 bytes left, a write of 15 passes on 10; the caller learns of the full disk from
    // count, not from rc.
    const int rc = PcModel::file_write(handle, data, std::min(length, *disk_left_), count);
    *disk_left_ -= count;
    if (count < length) file_result(pc::dos_write_fault, ENOSPC);
    return rc;
}

}  // namespace palven
