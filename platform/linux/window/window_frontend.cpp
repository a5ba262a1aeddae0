// The window frontend.
//
// Threads:
// - The main flow calls render (paced by a FramePacer), set_title and tone.
//   render and set_title store what is new under mutex_ (picture_, title_)
//   and, when the window thread has not been told yet (wake_posted_, under
//   mutex_), wake it: on X11 through an eventfd, so that the main flow never
//   talks to the X server (its wake-up would be a request through it, and a
//   lost connection found there could not be answered), elsewhere with an
//   SDL user event (SDL_PushEvent may be called from any thread).
// - The window thread owns everything of SDL's video: the window, renderer,
//   texture, the pixels, the pixel renderer, the key decoder and the
//   selection. It waits for events, for the next frame while one is held
//   back, and for the blink clock only while something blinks or the cursor
//   shows, so an idle screen wakes nobody: on X11 in poll on the X
//   connection and the eventfd, elsewhere in SDL_WaitEventTimeout. It calls
//   the key sink and the end handler, and never holds mutex_ across a call
//   into SDL's video.
// - SDL's audio thread runs Speaker::fill, sharing only the speaker's atomics.
// open starts the window thread and waits until it has a window or has
// failed; close asks it to stop (stop_, then a wake-up) and joins it. A lost
// X connection leaves the window thread asleep inside Xlib for good
// (x11_connection.h): open and close then leave it behind.
#include "platform/linux/window/window_frontend.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "frontend/selection.h"
#include "frontend/vga_pixels.h"
#include "platform/linux/window/font_file.h"
#include "platform/linux/window/speaker.h"
#include "platform/linux/window/window_keys.h"
#include "platform/linux/window/x11_connection.h"

namespace palven {
namespace linux_window {
namespace {

using frontend::Picture;
using frontend::screen_bytes;
using frontend::screen_cols;
using frontend::screen_rows;

// A frame at most every 16 ms; a change that comes sooner waits for it.
constexpr uint64_t frame_interval_ms = 16;

struct Shown {
    std::array<uint8_t, screen_bytes> cells{};
    int cursor_row = screen_rows;
    int cursor_col = 0;
    uint16_t cursor_shape = 0x0607;
    bool mono = false;

    bool same(const Picture& p) const {
        return std::memcmp(cells.data(), p.cells, screen_bytes) == 0 && cursor_row == p.cursor_row &&
               cursor_col == p.cursor_col && cursor_shape == p.cursor_shape && mono == p.mono;
    }
    void take(const Picture& p) {
        std::memcpy(cells.data(), p.cells, screen_bytes);
        cursor_row = p.cursor_row;
        cursor_col = p.cursor_col;
        cursor_shape = p.cursor_shape;
        mono = p.mono;
    }
};

class WindowFrontend : public Frontend {
public:
    explicit WindowFrontend(const WindowSettings& settings) : settings_(settings) {}
    ~WindowFrontend() override { close(); }

    bool open(KeySink sink, std::string& error) override;
    void close() override;
    // Hands the picture to the window thread, paced as the console's frames
    // are: each handing wakes the window thread, through the window system.
    bool render(const Picture& picture, uint64_t now_ms, Moment moment) override;
    uint64_t next_frame_at() const override { return pacer_.next_at(); }
    void slept(uint64_t us) override { pacer_.slept(us); }
    // The window stays while a child program has the user's terminal.
    void suspend(bool) override {}
    void resume() override {}
    void set_input_end_handler(std::function<void(InputEnd)> handler) override { ended_ = std::move(handler); }
    void set_input_gate(std::function<bool()> may_read) override { may_read_ = std::move(may_read); }
    void input_room() override;
    void set_title(std::string_view title) override;
    void tone(unsigned hertz, unsigned ms) override { speaker_.play(hertz, ms); }
    std::pair<unsigned, unsigned> terminal_size() const override { return {screen_cols, screen_rows}; }
    uint64_t resizes() const override { return 0; }

private:
    void run();
    bool create(std::string& error);
    void show();
    void destroy();
    void wait_until(uint64_t deadline);
    void wake();
    void connection_lost();
    void leave_thread();
    void handle(const SDL_Event& event);
    void feed(std::string_view bytes);
    void release_altgr_key();
    void feed_held();
    void paste(char* text);
    void draw();
    bool needs_blink() const;
    void copy_selection();

    WindowSettings settings_;
    KeySink sink_;
    std::function<void(InputEnd)> ended_;
    std::function<bool()> may_read_;

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ready_changed_;
    bool ready_ = false;     // the thread has its window, or has failed (open_error_)
    std::string open_error_;
    bool finished_ = false;  // the thread has returned (under mutex_, ready_changed_)
    bool lost_ = false;      // the X connection is gone (under mutex_, ready_changed_)
    int wake_fd_ = -1;       // the eventfd of the X11 wait; -1: SDL's wait and user events
    Shown picture_;          // the main flow's latest picture, under mutex_
    bool picture_new_ = false;
    std::string title_;
    bool title_new_ = false;
    bool wake_posted_ = false;
    std::atomic<bool> stop_{false};
    uint32_t wake_event_ = 0;
    bool running_ = false;   // the main flow's: open succeeded, close not yet done
    frontend::FramePacer pacer_;  // the main flow's

    // The window thread's own.
    int x_fd_ = -1;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    std::vector<frontend::Pixel> pixels_ =
        std::vector<frontend::Pixel>(static_cast<size_t>(frontend::frame_width) * frontend::frame_height);
    frontend::CellFont font_;
    frontend::PixelRenderer pixel_renderer_;
    frontend::KeyDecoder decoder_;
    Shown shown_;
    frontend::BlinkPhase phase_;
    bool dirty_ = true;
    bool present_ = true;
    uint64_t next_draw_ms_ = 0;
    frontend::Selection selection_;
    bool selecting_ = false;
    bool text_reported_ = false;  // the last key pressed was reported as a key
    // A key with right Alt held back until its text shows whether that Alt
    // was AltGr (frontend/window_keys.h); empty when none waits.
    std::string altgr_report_;
    char32_t altgr_character_ = 0;
    // Key bytes the gate holds back, in the order typed, and the place up
    // to which they have been handed on.
    std::string held_;
    size_t held_from_ = 0;
    Speaker speaker_;
};

bool WindowFrontend::open(KeySink sink, std::string& error) {
    if (running_) return true;
    sink_ = std::move(sink);
    std::string message;
    font_ = load_cell_font(settings_.font, message);
    if (!message.empty()) std::fprintf(stderr, "palven: %s\n", message.c_str());
    if (settings_.amber) pixel_renderer_.set_phosphor(frontend::Phosphor::amber);
    stop_ = false;
    ready_ = false;
    finished_ = false;
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    ready_changed_.wait(lock, [this] { return ready_; });
    if (!open_error_.empty()) {
        error = open_error_;
        lock.unlock();
        leave_thread();
        return false;
    }
    running_ = true;
    return true;
}

void WindowFrontend::close() {
    if (!running_) return;
    running_ = false;
    stop_ = true;
    wake();
    leave_thread();
}

// Joins the window thread, or leaves it asleep where the lost connection
// found it.
void WindowFrontend::leave_thread() {
    bool lost;
    {
        std::unique_lock lock(mutex_);
        ready_changed_.wait(lock, [this] { return finished_ || lost_; });
        lost = !finished_;
    }
    if (lost)
        thread_.detach();
    else
        thread_.join();
    if (wake_fd_ >= 0) {
        if (!lost) ::close(wake_fd_);
        wake_fd_ = -1;
    }
}

void WindowFrontend::wake() {
    if (wake_fd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
        return;
    }
    SDL_Event e{};
    e.type = wake_event_;
    SDL_PushEvent(&e);
}

// The one window frontend whose X connection is watched.
std::atomic<WindowFrontend*> watched{nullptr};

// On the window thread, inside Xlib, which it never returns to.
void WindowFrontend::connection_lost() {
    std::fprintf(stderr, "palven: the window's X connection is gone (the X server ended, or the window was killed)\n");
    bool opened;
    {
        std::lock_guard lock(mutex_);
        lost_ = true;
        opened = ready_;
        if (!ready_) {
            open_error_ = "palven: no window: its X connection was lost";
            ready_ = true;
        }
    }
    ready_changed_.notify_all();
    if (opened && ended_) ended_(InputEnd::lost);
}

bool WindowFrontend::render(const Picture& picture, uint64_t now_ms, Moment moment) {
    std::lock_guard lock(mutex_);
    if (picture_.same(picture)) return false;
    if (!pacer_.may_draw(now_ms, moment)) return true;
    picture_.take(picture);
    picture_new_ = true;
    pacer_.drawn(now_ms);
    if (!wake_posted_) {
        wake_posted_ = true;
        wake();
    }
    return false;
}

void WindowFrontend::input_room() {
    std::lock_guard lock(mutex_);
    if (running_ && !wake_posted_) {
        wake_posted_ = true;
        wake();
    }
}

void WindowFrontend::set_title(std::string_view title) {
    std::lock_guard lock(mutex_);
    if (title == title_) return;
    title_ = title;
    title_new_ = true;
    if (running_ && !wake_posted_) {
        wake_posted_ = true;
        wake();
    }
}

bool WindowFrontend::create(std::string& error) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    // SDL's own renderer: a frame of 720x400 is scaled and shown in a few
    // milliseconds, and no GL driver's threads wake with every blink
    // (SDL_RENDER_DRIVER in the environment chooses another).
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The window is a terminal: a screen saver may start while it is shown.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        error = std::string("palven: no window: ") + SDL_GetError();
        return false;
    }
    // Without a display SDL falls back to a window nobody sees; that one
    // only when asked for by name.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) &&
        !(asked && *asked)) {
        error = "palven: no window: no display to open it on (none at DISPLAY or WAYLAND_DISPLAY)";
        return false;
    }
    wake_event_ = SDL_RegisterEvents(1);
    if (driver && std::strcmp(driver, "x11") == 0) {
        watched.store(this);
        watch_x11_connection([] {
            if (WindowFrontend* f = watched.load()) f->connection_lost();
        });
    }
    // The largest whole scale that fits the screen it opens on.
    int scale = 1;
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        while (frontend::frame_width * (scale + 1) <= usable.w * 9 / 10 &&
               frontend::frame_height * (scale + 1) <= usable.h * 9 / 10)
            ++scale;
    }
    window_ = SDL_CreateWindow("palven", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               frontend::frame_width * scale, frontend::frame_height * scale,
                               SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window_) {
        error = std::string("palven: no window: ") + SDL_GetError();
        return false;
    }
    SDL_SetWindowMinimumSize(window_, frontend::frame_width, frontend::frame_height);
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (!renderer_) {
        error = std::string("palven: no window: ") + SDL_GetError();
        return false;
    }
    // Whole multiples of the VGA's pixels, centred with black around.
    SDL_RenderSetLogicalSize(renderer_, frontend::frame_width, frontend::frame_height);
    SDL_RenderSetIntegerScale(renderer_, SDL_TRUE);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                 frontend::frame_width, frontend::frame_height);
    if (!texture_) {
        error = std::string("palven: no window: ") + SDL_GetError();
        return false;
    }
    SDL_StartTextInput();
    speaker_.open();
    x_fd_ = x11_connection_fd(window_);
    if (x_fd_ >= 0) {
        const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        std::lock_guard lock(mutex_);
        wake_fd_ = fd;
        if (fd < 0) x_fd_ = -1;
    }
    return true;
}

void WindowFrontend::destroy() {
    speaker_.close();
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    SDL_Quit();
    watched.store(nullptr);
}

bool WindowFrontend::needs_blink() const {
    Picture p{shown_.cells.data(), shown_.cursor_row, shown_.cursor_col, shown_.cursor_shape, shown_.mono};
    return frontend::PixelRenderer::cursor_visible(p) || frontend::PixelRenderer::text_blinks(p);
}

void WindowFrontend::run() {
    // Named, so a look at the process tells its wake-ups from the main flow's.
    pthread_setname_np(pthread_self(), "window");
    std::string error;
    const bool created = create(error);
    {
        std::lock_guard lock(mutex_);
        open_error_ = created ? std::string() : error;
        ready_ = true;
    }
    ready_changed_.notify_all();
    if (created) show();
    destroy();
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    ready_changed_.notify_all();
}

// The window's life: events, the main flow's pictures, frames.
void WindowFrontend::show() {
    while (!stop_) {
        // Whether SDL's video was called since its queue was last found
        // empty: such a call may have read events off the connection, and
        // a wait now would leave them waiting.
        bool busy = false;
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            handle(event);
            busy = true;
        }
        if (busy) release_altgr_key();
        if (stop_) break;
        speaker_.pause_if_silent();
        std::string title;
        bool title_new = false;
        {
            std::lock_guard lock(mutex_);
            wake_posted_ = false;
            if (picture_new_) {
                shown_ = picture_;
                picture_new_ = false;
                dirty_ = true;
            }
            if (title_new_) {
                title = title_;
                title_new = true;
                title_new_ = false;
            }
        }
        if (title_new) {
            SDL_SetWindowTitle(window_, title.c_str());
            busy = true;
        }
        // After wake_posted_ is cleared: room made from here on posts a
        // wake-up of its own.
        if (held_from_ < held_.size()) feed_held();
        const uint64_t t = SDL_GetTicks64();
        const frontend::BlinkPhase phase = frontend::blink_phase_at(t);
        if (phase != phase_) {
            phase_ = phase;
            if (needs_blink()) dirty_ = true;
        }
        if ((dirty_ || present_) && t >= next_draw_ms_) {
            draw();
            busy = true;
        }
        if (busy) continue;
        uint64_t deadline = UINT64_MAX;
        if (needs_blink()) deadline = frontend::next_blink_change(t);
        if (dirty_ || present_) deadline = std::min(deadline, next_draw_ms_);
        if (const uint64_t until = speaker_.until_ms(); until != 0) deadline = std::min(deadline, until);
        wait_until(deadline);
    }
}

// Waits for an event, a wake-up or the deadline (SDL's ms clock; UINT64_MAX
// none).
void WindowFrontend::wait_until(uint64_t deadline) {
    int timeout = -1;
    if (deadline != UINT64_MAX) {
        // A millisecond late rather than early: a wait may end before its
        // timeout, and a phase looked at too soon needs another wake-up.
        const uint64_t now = SDL_GetTicks64();
        timeout = deadline > now ? static_cast<int>(std::min<uint64_t>(deadline - now + 1, INT32_MAX)) : 0;
    }
    if (x_fd_ < 0) {
        SDL_WaitEventTimeout(nullptr, timeout);
        return;
    }
    pollfd fds[2] = {{x_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN)) {
        uint64_t count;
        [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &count, sizeof count);
    }
}

void WindowFrontend::draw() {
    const uint64_t t = SDL_GetTicks64();
    next_draw_ms_ = t + frame_interval_ms;
    std::array<uint8_t, screen_bytes> cells = shown_.cells;
    selection_.mark(cells.data());
    Picture p{cells.data(), shown_.cursor_row, shown_.cursor_col, shown_.cursor_shape, shown_.mono};
    const frontend::Damage damage = pixel_renderer_.render(p, phase_, font_, pixels_.data());
    dirty_ = false;
    if (!damage.empty()) {
        const SDL_Rect rows{0, damage.first_row * frontend::cell_height, frontend::frame_width,
                            (damage.last_row - damage.first_row + 1) * frontend::cell_height};
        SDL_UpdateTexture(texture_, &rows, pixels_.data() + static_cast<size_t>(rows.y) * frontend::frame_width,
                          frontend::frame_width * static_cast<int>(sizeof(frontend::Pixel)));
        present_ = true;
    }
    if (!present_) return;
    present_ = false;
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
}

// Keys go on in slices, the gate asked before each: a paste far larger
// than the key buffer waits here for room rather than being cut.
void WindowFrontend::feed(std::string_view bytes) {
    if (bytes.empty()) return;
    held_.append(bytes);
    feed_held();
}

void WindowFrontend::feed_held() {
    constexpr size_t slice = 4096;
    std::vector<frontend::KeyEvent> events;
    while (held_from_ < held_.size() && (!may_read_ || may_read_())) {
        const size_t n = std::min(slice, held_.size() - held_from_);
        events.clear();
        decoder_.feed(reinterpret_cast<const uint8_t*>(held_.data() + held_from_), n, SDL_GetTicks64(), events);
        held_from_ += n;
        if (!events.empty() && sink_) sink_(events);
    }
    if (held_from_ == held_.size()) {
        held_.clear();
        held_from_ = 0;
    }
}

void WindowFrontend::paste(char* text) {
    if (text && *text) feed(frontend::encode_paste(text));
    SDL_free(text);
}

void WindowFrontend::copy_selection() {
    if (selection_.empty()) return;
    const std::string text = selection_.text(shown_.cells.data());
    SDL_SetClipboardText(text.c_str());
    SDL_SetPrimarySelectionText(text.c_str());
}

// A held-back key whose text did not come, or was its own character: it
// goes as the key with Alt.
void WindowFrontend::release_altgr_key() {
    if (altgr_report_.empty()) return;
    std::string report;
    report.swap(altgr_report_);
    feed(report);
}

void WindowFrontend::handle(const SDL_Event& e) {
    if (e.type != SDL_TEXTINPUT) release_altgr_key();
    switch (e.type) {
    case SDL_QUIT:
        if (ended_) ended_(InputEnd::closed);
        break;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
            e.window.event == SDL_WINDOWEVENT_RESTORED)
            present_ = true;
        // Keys held when the window lost the focus are released for the PC.
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            frontend::WindowKeyEvent alt_up;
            alt_up.usage = frontend::usage::left_alt;
            alt_up.pressed = false;
            feed(frontend::encode_window_key(alt_up));
        }
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const SDL_Keysym& k = e.key.keysym;
        const bool down = e.type == SDL_KEYDOWN;
        if (down && k.scancode == SDL_SCANCODE_INSERT && (k.mod & KMOD_SHIFT) && !(k.mod & (KMOD_CTRL | KMOD_ALT))) {
            paste(SDL_GetClipboardText());
            break;
        }
        if (down && !selection_.empty() && !selecting_) {
            selection_.clear();
            dirty_ = true;
        }
        const frontend::WindowKeyEvent key = window_key(k, down, e.key.repeat != 0);
        if (down) text_reported_ = frontend::reports_window_key(key);
        const bool right_alt_only = (k.mod & KMOD_RALT) && !(k.mod & KMOD_LALT);
        if (frontend::awaits_altgr_text(key, right_alt_only)) {
            // SDL queues the key's text right behind it.
            altgr_report_ = frontend::encode_window_key(key);
            altgr_character_ = key.character;
            text_reported_ = false;
            break;
        }
        feed(frontend::encode_window_key(key));
        break;
    }
    case SDL_TEXTINPUT:
        if (!altgr_report_.empty()) {
            if (frontend::altgr_typed(altgr_character_, e.text.text)) {
                altgr_report_.clear();
                feed(e.text.text);
            } else {
                release_altgr_key();
            }
            break;
        }
        // The text of a key reported already (with Ctrl or Alt, the keypad)
        // is not typed again.
        if (!text_reported_) feed(e.text.text);
        text_reported_ = false;
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT) {
            if (selection_.start_at(e.button.x, e.button.y)) {
                selecting_ = true;
                dirty_ = true;
            }
        } else if (e.button.button == SDL_BUTTON_MIDDLE) {
            paste(SDL_GetPrimarySelectionText());
        }
        break;
    case SDL_MOUSEMOTION:
        if (selecting_ && selection_.extend_to(e.motion.x, e.motion.y)) dirty_ = true;
        break;
    case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT && selecting_) {
            selecting_ = false;
            copy_selection();
        }
        break;
    default: break;
    }
}

}  // namespace
}  // namespace linux_window

bool window_frontend_built() { return true; }

std::unique_ptr<Frontend> make_window_frontend(const WindowSettings& settings) {
    return std::make_unique<linux_window::WindowFrontend>(settings);
}

}  // namespace palven
