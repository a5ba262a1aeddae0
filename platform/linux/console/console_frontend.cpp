#include "platform/linux/console/console_frontend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/linux/clock.h"

namespace palven::linux_console {
namespace {

using namespace std::string_view_literals;

// How long open() waits for the terminal to answer DA1. Every terminal
// answers it; the wait only matters over a slow link.
constexpr auto detection_wait = std::chrono::milliseconds(300);
// How long one write may wait for a terminal that does not take output.
constexpr int write_wait_ms = 2000;

// Entering: bracketed paste on, application keypad (DECKPAM) with xterm's
// NumLock override saved and off so the keypad keys differ from the main keys,
// the user's window title pushed on the title stack (XTWINOPS 22;0).
constexpr std::string_view enter_modes = "\x1b[?2004h\x1b=\x1b[?1035s\x1b[?1035l\x1b[22;0t"sv;
// Detection: the kitty keyboard query, DECRQM for synchronized output, then
// DA1, which every terminal answers and so closes the list of replies.
constexpr std::string_view queries = "\x1b[?u\x1b[?2026$p\x1b[c"sv;
// Kitty flags: disambiguate 1 + report event types 2 + report all keys as escape codes 8.
constexpr std::string_view kitty_push = "\x1b[>11u"sv;
constexpr std::string_view kitty_pop = "\x1b[<u"sv;
// Leaving: pen reset, the user's cursor shape (DECSCUSR 0) and cursor shown,
// then paste off, numeric keypad (DECKPNM), xterm's NumLock mode restored and
// the user's title popped (XTWINOPS 23;0).
constexpr std::string_view leave_pen_cursor = "\x1b[0m\x1b[0 q\x1b[?25h"sv;
constexpr std::string_view leave_modes = "\x1b[?2004l\x1b>\x1b[?1035r\x1b[23;0t"sv;
// CUP to host line 25, column 1: PC row 24, column 0.
constexpr std::string_view to_last_row = "\x1b[25;1H"sv;

// XTWINOPS 8: resize the text area to 25 lines of 80 columns, which many
// terminals honour; open() then looks again for this long.
constexpr std::string_view grow_request = "\x1b[8;25;80t"sv;
constexpr auto grow_wait = std::chrono::milliseconds(500);

std::atomic<bool> resize_pending{false};

struct WindowSize {
    unsigned columns = 0, rows = 0;
    bool big_enough() const {
        return columns >= static_cast<unsigned>(screen_cols) && rows >= static_cast<unsigned>(screen_rows);
    }
};

WindowSize window_size(int fd) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return {};
    return {ws.ws_col, ws.ws_row};
}

// What a fatal signal needs to give the terminal back. Two buffers so that
// one is always complete while the other is being filled.
struct Emergency {
    struct Restore {
        char bytes[128] = {};
        size_t length = 0;
        int out_fd = -1;
        int in_fd = -1;
        termios saved{};
    };
    Restore slots[2];
    std::atomic<int> armed{-1};  // the slot to use, -1 when nothing to restore
    std::atomic<const void*> owner{nullptr};
};
Emergency emergency;

uint64_t monotonic_ms() { return monotonic_ns() / 1000000; }

termios raw_from(const termios& cooked) {
    termios raw = cooked;
    // No CR/NL translation, no flow control (Ctrl-S/Ctrl-Q are keys), no stripping.
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // No echo, no line editing, no signals (Ctrl-C, Ctrl-Z, Ctrl-\ are keys).
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    // The reader polls first, so a read returns what is there, at least one byte.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

}  // namespace

ConsoleFrontend::~ConsoleFrontend() { close(); }

void ConsoleFrontend::notify_resize() { resize_pending.store(true); }

std::pair<unsigned, unsigned> ConsoleFrontend::terminal_size() const {
    const WindowSize size = window_size(out_fd_);
    return {size.columns, size.rows};
}

void ConsoleFrontend::emergency_restore() {
    const int slot = emergency.armed.exchange(-1);
    if (slot < 0) return;
    const int saved_errno = errno;
    const Emergency::Restore& r = emergency.slots[slot];
    size_t done = 0;
    for (int tries = 0; done < r.length && tries < 100; ++tries) {
        const ssize_t n = ::write(r.out_fd, r.bytes + done, r.length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            break;
        }
    }
    tcsetattr(r.in_fd, TCSAFLUSH, &r.saved);
    errno = saved_errno;
}

void ConsoleFrontend::arm_emergency() {
    const int current = emergency.armed.load();
    const int slot = current == 0 ? 1 : 0;
    Emergency::Restore& r = emergency.slots[slot];
    // CAN first: it cancels an escape sequence the program was half-way through.
    std::string bytes = "\x18\x1b[?2026l";
    bytes += leave_sequence();
    bytes += to_last_row;
    const size_t length = std::min(bytes.size(), sizeof r.bytes);
    std::memcpy(r.bytes, bytes.data(), length);
    r.length = length;
    r.out_fd = out_fd_;
    r.in_fd = in_fd_;
    r.saved = saved_;
    emergency.owner.store(this);
    emergency.armed.store(slot);
}

std::string ConsoleFrontend::enter_sequence() const {
    std::string s(enter_modes);
    if (kitty_pushed_) s += kitty_push;
    return s;
}

std::string ConsoleFrontend::leave_sequence() const {
    std::string s(leave_pen_cursor);
    if (kitty_pushed_) s += kitty_pop;
    s += leave_modes;
    return s;
}

bool ConsoleFrontend::write_all(const std::string& bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(out_fd_, p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Someone made the terminal non-blocking; wait until it takes more.
            pollfd pfd{out_fd_, POLLOUT, 0};
            const int r = poll(&pfd, 1, write_wait_ms);
            if (r > 0 || (r < 0 && errno == EINTR)) continue;
        }
        return false;
    }
    return true;
}

bool ConsoleFrontend::open(KeySink sink, std::string& error) {
    if (open_) return true;
    if (isatty(in_fd_) != 1 || isatty(out_fd_) != 1) {
        error = "palven: standard input and output must be a terminal";
        return false;
    }
    WindowSize size = window_size(out_fd_);
    if (!size.big_enough()) {
        // Ask it to grow, and look again.
        write_all(std::string(grow_request));
        const auto until = std::chrono::steady_clock::now() + grow_wait;
        while (!size.big_enough() && std::chrono::steady_clock::now() < until) {
            ::poll(nullptr, 0, 10);
            size = window_size(out_fd_);
        }
    }
    if (!size.big_enough()) {
        error = "palven: the terminal must be at least 80x25 (columns x lines); it is " +
                std::to_string(size.columns) + "x" + std::to_string(size.rows) +
                ": make the window larger (or its font smaller) and start palven again";
        return false;
    }
    if (tcgetattr(in_fd_, &saved_) != 0) {
        error = std::string("palven: cannot read the terminal's modes: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("palven: cannot create a pipe: ") + std::strerror(errno);
        return false;
    }
    raw_ = raw_from(saved_);
    if (tcsetattr(in_fd_, TCSANOW, &raw_) != 0) {
        error = std::string("palven: cannot set the terminal's modes: ") + std::strerror(errno);
        ::close(wake_pipe_[0]);
        ::close(wake_pipe_[1]);
        wake_pipe_[0] = wake_pipe_[1] = -1;
        return false;
    }
    sink_ = std::move(sink);
    kitty_pushed_ = false;
    suspended_ = false;
    sync_supported_.store(false);
    const char* colorterm = std::getenv("COLORTERM");
    options_ = RenderOptions{};
    options_.truecolor = colorterm != nullptr && (std::strcmp(colorterm, "truecolor") == 0 ||
                                                  std::strcmp(colorterm, "24bit") == 0);
    arm_emergency();
    {
        std::lock_guard lock(mutex_);
        request_ = Request::run;
        paused_ = false;
        detecting_ = true;
        kitty_seen_ = false;
        da_seen_ = false;
    }
    input_thread_ = std::thread([this] { input_loop(); });
    open_ = true;

    write_all(std::string(enter_modes) + std::string(queries) + title_sequence());
    bool kitty = false;
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, detection_wait, [this] { return da_seen_; });
        detecting_ = false;
        kitty = kitty_seen_;
    }
    if (kitty) {
        kitty_pushed_ = true;
        write_all(std::string(kitty_push));
        arm_emergency();
    }
    renderer_.invalidate();
    pacer_.restart();
    resync_ = false;
    return true;
}

void ConsoleFrontend::set_request(Request request) {
    {
        std::lock_guard lock(mutex_);
        request_ = request;
        if (request != Request::pause) paused_ = false;
    }
    const char wake = 1;
    while (::write(wake_pipe_[1], &wake, 1) < 0 && errno == EINTR) {
    }
}

void ConsoleFrontend::input_room() {
    const char wake = 1;
    while (::write(wake_pipe_[1], &wake, 1) < 0 && errno == EINTR) {
    }
}

void ConsoleFrontend::close() {
    if (!open_) return;
    if (emergency.owner.load() == this) emergency.armed.store(-1);
    set_request(Request::stop);
    if (input_thread_.joinable()) input_thread_.join();
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
    wake_pipe_[0] = wake_pipe_[1] = -1;
    if (!suspended_) {
        // The last picture stays on the screen.
        std::string bytes = resync_ ? "\x18" : "";
        bytes += leave_sequence();
        bytes += to_last_row;
        write_all(bytes);
        // Drops unread input: it would be in this program's key encoding.
        tcsetattr(in_fd_, TCSAFLUSH, &saved_);
    }
    open_ = false;
    suspended_ = false;
    kitty_pushed_ = false;
}

void ConsoleFrontend::suspend(bool clear_screen) {
    if (!open_ || suspended_) return;
    set_request(Request::pause);
    {
        // The thread answers at once; the bound only guards against a wedged poll.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(2), [this] { return paused_; });
    }
    if (emergency.owner.load() == this) emergency.armed.store(-1);
    std::string bytes = resync_ ? "\x18" : "";
    bytes += leave_sequence();
    bytes += clear_screen ? "\x1b[H\x1b[2J"sv : to_last_row;
    write_all(bytes);
    resync_ = false;
    tcsetattr(in_fd_, TCSADRAIN, &saved_);
    suspended_ = true;
}

void ConsoleFrontend::resume() {
    if (!open_ || !suspended_) return;
    tcsetattr(in_fd_, TCSANOW, &raw_);
    write_all(enter_sequence() + title_sequence());
    arm_emergency();
    renderer_.invalidate();
    suspended_ = false;
    set_request(Request::run);
}

void ConsoleFrontend::set_title(std::string_view title) {
    // Control characters could end the title's sequence and start another.
    std::string clean;
    for (const char c : title) {
        const auto byte = static_cast<unsigned char>(c);
        clean.push_back(byte < 0x20 || byte == 0x7F ? '?' : c);
    }
    if (clean == title_) return;
    title_ = std::move(clean);
    if (open_ && !suspended_) write_all(title_sequence());
}

void ConsoleFrontend::tone(unsigned hertz, unsigned ms) {
    static_cast<void>(hertz);
    if (ms >= 100 && open_ && !suspended_) write_all("\a");
}

// OSC 2: the window title.
std::string ConsoleFrontend::title_sequence() const {
    return title_.empty() ? std::string() : "\x1b]2;" + title_ + "\x1b\\";
}

bool ConsoleFrontend::render(const Picture& picture, uint64_t now_ms, Moment moment) {
    if (!open_ || suspended_) return false;
    if (resize_pending.exchange(false)) {
        // Whatever the terminal did with its cells, the next frame is whole.
        renderer_.invalidate();
        ++resizes_;
        const WindowSize size = window_size(out_fd_);
        too_small_ = !size.big_enough();
        if (too_small_) write_all(size_needed_screen(size.columns, size.rows));
    }
    // Drawn on a smaller terminal, rows and cells would land mixed with what
    // it shows: nothing is, until it is big enough again.
    if (too_small_) return false;
    options_.synchronized = sync_supported_.load(std::memory_order_relaxed);
    const bool may_draw = pacer_.may_draw(now_ms, moment);
    if (!renderer_.differs(picture, options_)) return false;
    if (!may_draw) return true;
    const std::string& bytes = renderer_.render(picture, options_);
    bool written = true;
    if (resync_) written = write_all("\x18");
    if (written) written = write_all(bytes);
    if (!written) {
        // The terminal did not take the frame: cancel what it got and redraw.
        renderer_.invalidate();
        resync_ = true;
    } else {
        resync_ = false;
    }
    pacer_.drawn(now_ms);
    return false;
}

std::string size_needed_screen(unsigned columns, unsigned rows) {
    std::string text = "palven needs a terminal of at least 80x25; this one is " + std::to_string(columns) + "x" +
                       std::to_string(rows);
    if (text.size() > columns) text.resize(columns);
    // Plain pen, cursor hidden, the screen cleared, the line in its middle.
    std::string out = "\x1b[0m\x1b[?25l\x1b[H\x1b[2J";
    if (text.empty() || rows == 0) return out;
    const unsigned row = (rows + 1) / 2;
    const unsigned column = (columns - static_cast<unsigned>(text.size())) / 2 + 1;
    out += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H" + text;
    return out;
}

uint64_t ConsoleFrontend::next_frame_at() const { return pacer_.next_at(); }

void ConsoleFrontend::dispatch(std::vector<KeyEvent>& events) {
    // Keys go to the sink as the events came, all at once; the replies of
    // the terminal are taken out.
    size_t keys = 0;
    for (const KeyEvent& event : events) {
        switch (event.kind) {
        case KeyEvent::Kind::kitty_flags: {
            std::lock_guard lock(mutex_);
            // Only a reply before DA1's counts: the terminal understood the query.
            if (detecting_ && !da_seen_) kitty_seen_ = true;
            break;
        }
        case KeyEvent::Kind::primary_da: {
            std::lock_guard lock(mutex_);
            da_seen_ = true;
            changed_.notify_all();
            break;
        }
        case KeyEvent::Kind::sync_supported:
            // DECRPM Ps 1 (set) or 2 (reset): the terminal knows mode 2026.
            if (event.flags == 1 || event.flags == 2) sync_supported_.store(true);
            break;
        case KeyEvent::Kind::key:
        case KeyEvent::Kind::shift_flags:
            events[keys++] = event;
            break;
        }
    }
    if (keys != 0 && sink_) sink_(std::span<const KeyEvent>(events.data(), keys));
    events.clear();
}

// Rules of the reader:
// 1. The wake pipe is looked at before the terminal: a pause or stop seen
//    there is obeyed before another byte is read.
// 2. While paused it polls the pipe only, so a child program gets all input.
// 3. A lone ESC is completed at the decoder's deadline even when nothing
//    else arrives; a pause completes it at once.
// 4. End of file or an error on the terminal ends reading, not the thread,
//    and is reported once: the terminal has gone away.
// 5. While the gate holds reading back, the terminal is not read and the
//    decoder's clock stands still: a paste held back is not cut short, a
//    sequence held back half-way is not taken for a lone ESC.
void ConsoleFrontend::input_loop() {
    std::vector<KeyEvent> events;
    uint8_t buffer[4096];
    bool input_open = true;
    bool was_held = false;
    uint64_t held_since = 0;  // when the gate closed
    uint64_t held_total = 0;  // how long it has been closed so far
    const auto decoder_clock = [&] { return monotonic_ms() - held_total; };
    for (;;) {
        Request request;
        {
            std::lock_guard lock(mutex_);
            request = request_;
        }
        if (request == Request::stop) break;
        if (request == Request::pause) {
            bool acknowledge = false;
            {
                std::lock_guard lock(mutex_);
                acknowledge = !paused_;
            }
            if (acknowledge) {
                if (const uint64_t due = decoder_.next_deadline(); due != 0) {
                    decoder_.flush_due(due, events);
                    dispatch(events);
                }
                std::lock_guard lock(mutex_);
                paused_ = true;
                changed_.notify_all();
            }
        }
        const bool held = request == Request::run && input_open && may_read_ && !may_read_();
        if (held != was_held) {
            if (held) {
                held_since = monotonic_ms();
            } else {
                held_total += monotonic_ms() - held_since;
            }
            was_held = held;
        }
        const bool reading = request == Request::run && input_open && !held;
        int timeout = -1;
        if (reading) {
            if (const uint64_t due = decoder_.next_deadline(); due != 0) {
                const uint64_t now = decoder_clock();
                timeout = due <= now ? 0 : static_cast<int>(std::min<uint64_t>(due - now, 60000));
            }
        }
        pollfd fds[2] = {{wake_pipe_[0], POLLIN, 0}, {in_fd_, POLLIN, 0}};
        const int ready = poll(fds, reading ? 2 : 1, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            if (!reading) break;  // the wake pipe itself failed
            input_open = false;
            if (input_ended_) input_ended_(InputEnd::lost);
            continue;
        }
        if (fds[0].revents != 0) {
            char drain[64];
            while (::read(wake_pipe_[0], drain, sizeof drain) > 0) {
            }
            continue;
        }
        if (!reading) continue;
        if (fds[1].revents != 0) {
            const ssize_t n = ::read(in_fd_, buffer, sizeof buffer);
            if (n > 0) {
                decoder_.feed(buffer, static_cast<size_t>(n), decoder_clock(), events);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                input_open = false;
                if (input_ended_) input_ended_(InputEnd::lost);
            }
        }
        if (const uint64_t due = decoder_.next_deadline(); due != 0 && !held) {
            const uint64_t now = decoder_clock();
            if (now >= due) decoder_.flush_due(now, events);
        }
        dispatch(events);
    }
    dispatch(events);
    // Whoever waits for a pause must not wait for a thread that has ended.
    std::lock_guard lock(mutex_);
    paused_ = true;
    changed_.notify_all();
}

}  // namespace palven::linux_console
