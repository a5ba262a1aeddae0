#include "platform/linux/linux_machine.h"

#include "platform/linux/clock.h"
#include "platform/linux/signals.h"
#include "platform/linux/window/window_frontend.h"
#include "platform/pc_keys.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace palven {

namespace {

}  // namespace

bool wiring_from_environment(LinuxWiring& wiring, std::string& error) {
    if (const char* c1 = std::getenv("PALVEN_COM1"); c1 && *c1) wiring.com[0] = c1;
    if (const char* c2 = std::getenv("PALVEN_COM2"); c2 && *c2) wiring.com[1] = c2;
    if (const char* a = std::getenv("PALVEN_ADAPTER"); a && *a) {
        const std::string name = a;
        if (name == "vga") {
            wiring.adapter = Adapter::vga;
        } else if (name == "ega") {
            wiring.adapter = Adapter::ega;
        } else if (name == "cga") {
            wiring.adapter = Adapter::cga;
        } else if (name == "mono") {
            wiring.adapter = Adapter::mono;
        } else {
            error = "PALVEN_ADAPTER must be vga, ega, cga or mono, not \"" + name + "\"";
            return false;
        }
    }
    if (const char* f = std::getenv("PALVEN_FRONTEND"); f && *f) {
        const std::string name = f;
        if (name == "window" || name == "console") {
            wiring.window = name == "window";
        } else {
            error = "PALVEN_FRONTEND must be console or window, not \"" + name + "\"";
            return false;
        }
    }
    if (const char* font = std::getenv("PALVEN_FONT"); font && *font) wiring.window_font = font;
    if (const char* ph = std::getenv("PALVEN_PHOSPHOR"); ph && *ph) {
        const std::string name = ph;
        if (name == "green" || name == "amber") {
            wiring.amber = name == "amber";
        } else {
            error = "PALVEN_PHOSPHOR must be green or amber, not \"" + name + "\"";
            return false;
        }
    }
    if (const char* c = std::getenv("PALVEN_CHARSET"); c && *c) {
        const std::string name = c;
        if (strcasecmp(c, "cp437") == 0) {
            wiring.charset = HostCharset::cp437;
        } else if (strcasecmp(c, "utf-8") == 0 || strcasecmp(c, "utf8") == 0) {
            wiring.charset = HostCharset::utf8;
        } else {
            error = "PALVEN_CHARSET must be cp437 or utf-8, not \"" + name + "\"";
            return false;
        }
    }
    return true;
}

HostCharset LinuxWiring::charset_of(int unit) const {
    // A recording knows how its bytes were read.
    if (const std::optional<HostCharset> recorded = linux_serial::recorded_charset_of(com[unit])) return *recorded;
    return charset ? *charset : linux_serial::default_charset(com[unit]);
}

// The machine looks at frames, output and ticks on every 64th poll.
LinuxMachine::LinuxMachine(const LinuxWiring& wiring)
    : PcModel(wiring.adapter, 63),
      wiring_(wiring),
      frontend_(wiring.window ? make_window_frontend({wiring.window_font, wiring.amber})
                              : std::make_unique<linux_console::ConsoleFrontend>(wiring.console_input,
                                                                                  wiring.console_output)),
      hub_(
          wiring.com, interrupt_lock_,
          [this](int unit, const uint8_t* bytes, size_t length) { return deliver_burst(unit, bytes, length); },
          [this] { wake_main(); }) {
    for (int unit = 0; unit < uart_count; ++unit) {
        const HostCharset charset = wiring.charset_of(unit);
        set_host_charset(unit, charset);
        hub_.set_charset(unit, charset);
    }
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    start_ns_ = monotonic_ns();
}

LinuxMachine::~LinuxMachine() {
    hub_.stop();
    if (frontend_open_) frontend_->close();
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

bool LinuxMachine::start(std::string& error) {
    auto sink = [this](std::span<const frontend::KeyEvent> events) { key_events(events); };
    // The handlers come first: a signal while the terminal is being taken
    // over must still find it given back.
    linux_signals::install(wake_fd_);
    frontend_->set_input_end_handler([this](Frontend::InputEnd how) {
        if (how == Frontend::InputEnd::closed) {
            // A closed window ends palven as Alt-F10 does: the key leaves a
            // setup screen, the request ends the main loop.
            window_closed_.store(true);
            frontend::KeyEvent alt_f10;
            alt_f10.code = key_alt_f10;
            key_event(alt_f10);
        } else {
            // A terminal or display that goes away without a SIGHUP ends
            // palven as one would.
            linux_signals::request_end(SIGHUP);
        }
    });
    frontend_->set_input_gate([this] { return keys_have_room(); });
    if (!frontend_->open(sink, error)) return false;
    frontend_open_ = true;
    return true;
}

void LinuxMachine::act_on_signals() {
    if (const int signal_number = linux_signals::end_requested(); signal_number != 0) {
        run_end_hook();
        terminate(128 + signal_number);
    }
    if (linux_signals::take_stop_request()) {
        if (frontend_open_) {
            render(Frontend::Moment::forced);
            frontend_->suspend(false);
        }
        linux_signals::stop_process();
        linux_signals::take_continued();
        if (frontend_open_) frontend_->resume();
    } else if (linux_signals::take_continued() && frontend_open_) {
        // Stopped by someone else: whoever had the terminal meanwhile may
        // have changed its modes.
        frontend_->suspend(false);
        frontend_->resume();
    }
}

void LinuxMachine::key_events(std::span<const frontend::KeyEvent> events) {
    std::vector<QueuedKey>& keys = key_batch_;
    const auto store = [&] {
        push_keys(keys.data(), keys.size());
        keys.clear();
    };
    for (const frontend::KeyEvent& e : events) {
        if (e.kind == frontend::KeyEvent::Kind::key) {
            // Pasted text is characters only: without a scan code no screen
            // or function-menu key can match it (a pasted ESC does not leave
            // a setup screen), while the host still gets every character.
            const uint16_t code = e.pasted && (e.code & 0xFF) != 0 ? static_cast<uint16_t>(e.code & 0xFF) : e.code;
            keys.push_back({code, e.grey_enter && !e.pasted, e.character});
        } else if (e.kind == frontend::KeyEvent::Kind::shift_flags) {
            // The flags change between the keys they came between.
            store();
            set_shift_flags(e.flags);
        }
    }
    store();
    // Handshake 4 of endpoint_hub.h: stored first, then signalled, always.
    wake_main();
}

// The gate of the key buffer: the input thread stores input_held_ and then
// reads key_bytes(); the main flow stores key_bytes() as it takes a key and
// then reads input_held_. Both sequentially consistent, so a thread that
// stopped reading just as the keys drained is always woken.
bool LinuxMachine::keys_have_room() {
    if (key_bytes() < key_bytes_limit) return true;
    input_held_.store(true, std::memory_order_seq_cst);
    return key_bytes() < key_bytes_limit;
}

void LinuxMachine::key_taken() {
    if (input_held_.load(std::memory_order_seq_cst) && key_bytes() < key_bytes_limit - key_bytes_limit / 8) {
        input_held_.store(false, std::memory_order_seq_cst);
        if (frontend_open_) frontend_->input_room();
    }
}

// --- the interrupt lock -------------------------------------------------------

void LinuxMachine::disable_interrupts() {
    if (main_interrupt_depth_++ == 0 && !InterruptLock::held()) interrupt_lock_.lock();
}

void LinuxMachine::enable_interrupts() {
    if (main_interrupt_depth_ > 0 && --main_interrupt_depth_ == 0 && InterruptLock::held()) interrupt_lock_.unlock();
}

// Register access shares the model with the readers' interrupts.
uint8_t LinuxMachine::port_in(uint16_t p) {
    if (InterruptLock::held()) return PcModel::port_in(p);
    std::lock_guard lock(interrupt_lock_);
    return PcModel::port_in(p);
}

void LinuxMachine::port_out(uint16_t p, uint8_t value) {
    if (InterruptLock::held()) return PcModel::port_out(p, value);
    std::lock_guard lock(interrupt_lock_);
    PcModel::port_out(p, value);
}

size_t LinuxMachine::port_in_string(uint16_t p, uint8_t* buffer, size_t length) {
    if (InterruptLock::held()) return PcModel::port_in_string(p, buffer, length);
    std::lock_guard lock(interrupt_lock_);
    return PcModel::port_in_string(p, buffer, length);
}

void LinuxMachine::port_out_string(uint16_t p, const uint8_t* bytes, size_t length) {
    if (InterruptLock::held()) return PcModel::port_out_string(p, bytes, length);
    std::lock_guard lock(interrupt_lock_);
    PcModel::port_out_string(p, bytes, length);
}

InterruptVector LinuxMachine::get_vector(uint8_t number) {
    if (InterruptLock::held()) return PcModel::get_vector(number);
    std::lock_guard lock(interrupt_lock_);
    return PcModel::get_vector(number);
}

void LinuxMachine::set_vector(uint8_t number, InterruptVector vector) {
    if (InterruptLock::held()) return PcModel::set_vector(number, vector);
    std::lock_guard lock(interrupt_lock_);
    PcModel::set_vector(number, vector);
}

// --- serial endpoints -----------------------------------------------------------

void LinuxMachine::uart_line_changed(int unit, uint16_t divisor, uint8_t line_bits) {
    hub_.line_changed(unit, divisor, line_bits);
}

void LinuxMachine::uart_modem_changed(int unit, bool dtr, bool rts) { hub_.modem_changed(unit, dtr, rts); }

void LinuxMachine::uart_break_changed(int unit, bool on) { hub_.break_changed(unit, on); }

void LinuxMachine::uart_transmit(int unit, uint8_t byte) {
    hub_.transmit(unit, &byte, 1);
}

void LinuxMachine::uart_transmit_string(int unit, const uint8_t* bytes, size_t length) {
    hub_.transmit(unit, bytes, length);
}

void LinuxMachine::uart_enables_changed(int unit) { hub_.enables_changed(unit); }

void LinuxMachine::receive_room_made(int waiting) { deliver_from_main(waiting); }

bool LinuxMachine::transmit_backlogged(uint16_t base_port) {
    if (base_port == pc::com1_base) return hub_.backlogged(0);
    if (base_port == pc::com2_base) return hub_.backlogged(1);
    return false;
}

bool LinuxMachine::deliver_from_main(int waiting, bool read_endpoints) {
    // Not while the program has interrupts off; then the next poll does it.
    if (main_interrupt_depth_ != 0 || InterruptLock::held()) return false;
    return hub_.deliver_from_main(waiting, read_endpoints);
}

// --- time, polls and sleeping ---------------------------------------------------

uint64_t LinuxMachine::now_ms() { return (monotonic_ns() - start_ns_) / 1000000ULL; }

uint64_t LinuxMachine::now_us() { return (monotonic_ns() - start_ns_) / 1000ULL; }

int64_t LinuxMachine::calendar_seconds() { return static_cast<int64_t>(::time(nullptr)); }

void LinuxMachine::wake_main() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(wake_fd_, &one, sizeof one);
}

void LinuxMachine::render(Frontend::Moment moment) {
    if (!frontend_open_) return;
    frontend::Picture picture;
    picture.cells = screen();
    picture.cursor_row = cursor_row();
    picture.cursor_col = cursor_col();
    picture.cursor_shape = cursor_shape();
    picture.mono = adapter() == Adapter::mono;
    frame_pending_ = frontend_->render(picture, now_ms(), moment);
}

// The line in use opened, went away or came back: a note for a recording.
// Its settings are the UART's notes.
void LinuxMachine::note_line_state(bool describe) {
    linux_serial::LineState state;
    const std::string text = hub_.line_note(state);
    const int unit = hub_.active_unit();
    const bool open = state == linux_serial::LineState::open;
    const bool unit_changed = unit != noted_unit_;
    if (describe || unit_changed) {
        noted_unit_ = unit;
        noted_lost_ = false;
        if (open) {
            note(unit, "open " + text);
        } else if (state != linux_serial::LineState::unopened) {
            note(unit, "lost " + text);
            noted_lost_ = true;
        }
        noted_open_ = open;
        return;
    }
    if (open == noted_open_) return;
    noted_open_ = open;
    if (open) {
        note(unit, noted_lost_ ? "back" : "open " + text);
    } else if (state != linux_serial::LineState::unopened) {
        note(unit, "lost " + text);
        noted_lost_ = true;
    }
}

void LinuxMachine::describe_lines() {
    PcModel::describe_lines();
    note_line_state(true);
    note_terminal_size();
}

void LinuxMachine::note_terminal_size() {
    noted_resizes_ = frontend_->resizes();
    const auto size = frontend_->terminal_size();
    note(-1, "size " + std::to_string(size.first) + "x" + std::to_string(size.second));
}

void LinuxMachine::housekeeping() {
    act_on_signals();
    hub_.flush_pending_output();
    if (const uint64_t version = hub_.state_version(); version != title_version_ && frontend_open_) {
        title_version_ = version;
        title_ = hub_.title();
        frontend_->set_title(title_);
        title_looked_ms_ = now_ms();
        title_moving_ = true;
    } else if (frontend_open_ && now_ms() - title_looked_ms_ >= title_look_ms) {
        // An endpoint's status moves on by itself (a replay's position).
        title_looked_ms_ = now_ms();
        if (std::string title = hub_.title(); title != title_) {
            title_ = std::move(title);
            frontend_->set_title(title_);
            title_moving_ = true;
        } else {
            title_moving_ = false;
        }
    }
    if (const uint64_t version = hub_.state_version(); version != noted_version_) {
        noted_version_ = version;
        note_line_state(false);
    }
    if (frontend_->resizes() != noted_resizes_) note_terminal_size();
    const uint64_t elapsed = monotonic_ns() - start_ns_;
    const uint64_t due = elapsed / 1000ULL * 1193182ULL / 65536ULL / 1000000ULL;
    if (due > ticks_done_) {
        std::lock_guard lock(interrupt_lock_);
        // After a long stall, catch up at most one second of ticks.
        if (due - ticks_done_ > 19) ticks_done_ = due - 19;
        while (ticks_done_ < due) {
            ++ticks_done_;
            deliver_tick();
        }
    }
    // Comparing the screen with the last frame is not free: look once a
    // millisecond, and when a held-back frame falls due. Every sleep looks
    // first (sleep_until).
    const uint64_t now = elapsed / 1000000ULL;
    if (now >= next_render_ms_) look_at_screen(now, Frontend::Moment::busy);
}

void LinuxMachine::look_at_screen(uint64_t now, Frontend::Moment moment) {
    render(moment);
    next_render_ms_ = frame_pending_ ? frontend_->next_frame_at() : now + 1;
}

uint64_t LinuxMachine::next_deadline_ms() {
    // Every timer of the machine gives its next due time here; without one
    // the main flow sleeps until input comes.
    uint64_t at = no_deadline;
    if (frame_pending_) at = std::min(at, frontend_->next_frame_at());
    if (title_moving_) at = std::min(at, title_looked_ms_ + title_look_ms);
    if (get_vector(pc::vector_user_tick).handler) {
        // The tick after the last one delivered, in ms since start.
        at = std::min<uint64_t>(at, ((ticks_done_ + 1) * 65536000ULL + 1193181ULL) / 1193182ULL);
    }
    return at;
}

void LinuxMachine::sleep_until(uint64_t deadline_ms, bool waits_on_endpoints) {
    // The program stops to wait: a change made since the last look goes out
    // now (or, while bytes keep coming, sets the frame's deadline); no
    // change waits for the end of a sleep.
    look_at_screen(now_ms(), Frontend::Moment::waiting);
    deadline_ms = std::min(deadline_ms, next_deadline_ms());
    if (frame_pending_) deadline_ms = std::min(deadline_ms, now_ms() + frontend::FramePacer::quiet_ms);
    int wait = -1;
    if (deadline_ms != no_deadline) {
        const uint64_t now = now_ms();
        if (deadline_ms <= now) return;
        wait = static_cast<int>(std::min<uint64_t>(deadline_ms - now, INT_MAX));
    }
    pollfd fds[3] = {{wake_fd_, POLLIN, 0}};
    const int endpoints = waits_on_endpoints ? hub_.wait_descriptors(fds + 1) : 0;
    const uint64_t slept_from = monotonic_ns();
    ::poll(fds, static_cast<nfds_t>(1 + endpoints), wait);
    frontend_->slept((monotonic_ns() - slept_from) / 1000ULL);
    sleeps_.store(sleeps_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (fds[0].revents & POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t r = ::read(wake_fd_, &count, sizeof count);
    }
}

void LinuxMachine::poll() {
    deliver_from_main();
    housekeeping();
}

void LinuxMachine::idle() {
    // Bytes handed over now are the caller's to take first.
    if (deliver_from_main()) return;
    housekeeping();
    // Nothing to do: the main flow sleeps at once, on the endpoints too, so
    // the next bytes (a flood's next burst, a peer's answer) wake it as soon
    // as they would wake a reader; staying awake for them would only take a
    // core from the threads that bring them. A reader handed bytes to the
    // program since it last went idle: it looks at them before sleeping.
    uint64_t deliveries = hub_.deliveries();
    if (deliveries != deliveries_at_idle_) {
        deliveries_at_idle_ = deliveries;
        return;
    }
    // Handshake 3 of endpoint_hub.h: once main_sleeping is seen, a reader
    // wakes the main flow for new bytes; what came before is looked at here.
    hub_.set_main_sleeping(true);
    const bool delivered = deliver_from_main(-1, true);
    deliveries = hub_.deliveries();
    // Keys left waiting for a backlogged line do not keep it awake: the hub
    // wakes it when there is room.
    const bool keys_held = keys_waiting() != 0 && (hub_.backlogged(0) || hub_.backlogged(1));
    // The look at held bytes is the hub's sequentially consistent one: after
    // the store of main_sleeping it cannot miss a reader's store of held_to.
    if (!delivered && !hub_.holds_bytes() && (keys_waiting() == 0 || keys_held) &&
        deliveries == deliveries_at_idle_) {
        sleep_until(no_deadline, true);
    }
    deliveries_at_idle_ = deliveries;
    hub_.set_main_sleeping(false);
}

void LinuxMachine::wait_ms(unsigned ms) {
    const uint64_t deadline = now_ms() + ms;
    for (;;) {
        housekeeping();
        if (now_ms() >= deadline) return;
        sleep_until(deadline);
    }
}

void LinuxMachine::pause_seconds(unsigned seconds) { wait_ms(seconds * 1000); }

void LinuxMachine::tone(unsigned hertz, unsigned ms) {
    if (frontend_open_) frontend_->tone(hertz, ms);
    wait_ms(ms);
}

// --- keyboard -----------------------------------------------------------------


void LinuxMachine::wait_for_key_or_line(uint64_t seen) {
    // Watched before the look at the changes (see EndpointHub::watch_status).
    hub_.watch_status(true);
    for (;;) {
        housekeeping();
        if (keys_waiting() != 0 || hub_.status_changes() != seen) break;
        sleep_until(no_deadline);
    }
    hub_.watch_status(false);
}

uint16_t LinuxMachine::bios_read_key() {
    uint16_t key = 0;
    for (;;) {
        // A key that waits is taken at once: the machine's turn (output
        // written, ticks, frames) comes at the polls between keys, so a
        // paste goes out in blocks rather than a write a key.
        if (keys_waiting() == 0) housekeeping();
        if (take_key(key)) {
            key_taken();
            return key;
        }
        // A key signals wake_fd_ after it is queued (handshake 4 of
        // endpoint_hub.h): the sleep ends at once.
        sleep_until(no_deadline);
    }
}

}  // namespace palven
