// The console frontend: the user's terminal as the PC's screen and keyboard.
//
// It puts the terminal in raw mode, draws the 25x80 video memory into it
// (CP437 glyphs in UTF-8, PC colours, only the cells that changed, at most
// about 60 frames a second), reads keys on a thread of its own and hands them
// on decoded, and gives the terminal back as it found it on every way out.
#pragma once

#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <thread>
#include <vector>

#include "frontend/frame_pacer.h"
#include "frontend/key_decoder.h"
#include "frontend/renderer.h"
#include "platform/linux/frontend.h"

namespace palven::linux_console {

using frontend::FramePacer;
using frontend::KeyDecoder;
using frontend::KeyEvent;
using frontend::Picture;
using frontend::RenderOptions;
using frontend::Renderer;
using frontend::screen_cols;
using frontend::screen_rows;

class ConsoleFrontend : public Frontend {
public:
    static constexpr uint64_t frame_interval_ms = FramePacer::interval_ms;

    ConsoleFrontend() = default;
    // The terminal on other descriptors than standard input/output (a pty in tests).
    ConsoleFrontend(int input_fd, int output_fd) : in_fd_(input_fd), out_fd_(output_fd) {}
    ConsoleFrontend(const ConsoleFrontend&) = delete;
    ConsoleFrontend& operator=(const ConsoleFrontend&) = delete;
    ~ConsoleFrontend() override;

    // Takes over the terminal on standard input/output. false with a message
    // when they are not a terminal or the terminal is smaller than 80x25.
    // The sink is called on the frontend's input thread.
    bool open(KeySink sink, std::string& error) override;
    // Gives the terminal back: modes, keyboard protocol, cursor visibility and
    // shape; the last picture stays, the cursor on PC row 24, column 0.
    // Does nothing when not open.
    void close() override;

    // Draws what changed since the last frame, unless the frame pacer holds
    // it back at this moment. Returns true when a change was held back; the
    // caller must then call again no later than next_frame_at().
    bool render(const Picture& picture, uint64_t now_ms, Moment moment = Moment::busy) override;
    uint64_t next_frame_at() const override;
    // The pacer draws a change at once after the line was quiet.
    void slept(uint64_t us) override { pacer_.slept(us); }

    // Around a child program: the terminal in its normal mode (cleared for
    // the child, or with the picture left and the cursor on PC row 24, as
    // for a stop), then taken back with a full redraw at the next render.
    void suspend(bool clear_screen = true) override;
    void resume() override;

    // Called on the input thread once the terminal gives end of file or an
    // error: it has gone away. Set before open.
    void set_input_end_handler(std::function<void(InputEnd)> handler) override { input_ended_ = std::move(handler); }

    // Asked on the input thread before it reads the terminal: false holds
    // reading back (what is typed waits in the terminal, which holds the
    // rest back) until input_room() is called. Set before open.
    void set_input_gate(std::function<bool()> may_read) override { may_read_ = std::move(may_read); }
    // There may be room again: the input thread asks the gate anew (any
    // thread, while open).
    void input_room() override;

    // The window title while the terminal is ours (the user's own is saved
    // on the title stack at open and comes back at close and around a child).
    // Control characters are shown as '?'.
    void set_title(std::string_view title) override;

    // A terminal has one sound, the bell: a tone of 100 ms or more rings it,
    // shorter ones (the key click) stay silent.
    void tone(unsigned hertz, unsigned ms) override;

    // For a fatal signal: restores the terminal with async-signal-safe calls only.
    static void emergency_restore();
    // For SIGWINCH: async-signal-safe; the next render redraws everything.
    static void notify_resize();
    // The terminal's columns and rows (0x0 when it cannot say), and how many
    // resizes the renders have taken in so far.
    std::pair<unsigned, unsigned> terminal_size() const override;
    uint64_t resizes() const override { return resizes_; }

private:
    enum class Request : uint8_t { run, pause, stop };

    void input_loop();
    void dispatch(std::vector<KeyEvent>& events);
    void set_request(Request request);
    bool write_all(const std::string& bytes);
    std::string enter_sequence() const;
    std::string leave_sequence() const;
    std::string title_sequence() const;
    void arm_emergency();

    int in_fd_ = 0;
    int out_fd_ = 1;
    bool open_ = false;
    bool suspended_ = false;
    bool kitty_pushed_ = false;
    bool resync_ = false;  // a write was cut short: cancel it before the next frame
    bool too_small_ = false;  // the terminal shrank below 80x25: the size line is shown
    termios saved_{};
    termios raw_{};
    KeySink sink_;
    std::function<void(InputEnd)> input_ended_;
    std::function<bool()> may_read_;
    std::string title_;
    uint64_t resizes_ = 0;

    Renderer renderer_;
    RenderOptions options_;
    std::atomic<bool> sync_supported_{false};
    FramePacer pacer_;

    // Shared with the input thread, under mutex_.
    std::thread input_thread_;
    int wake_pipe_[2] = {-1, -1};
    std::mutex mutex_;
    std::condition_variable changed_;
    Request request_ = Request::run;
    bool paused_ = false;     // the thread has seen the pause and no longer reads
    bool detecting_ = false;  // between the kitty query and the DA1 reply
    bool kitty_seen_ = false;
    bool da_seen_ = false;
    KeyDecoder decoder_;  // used by the input thread only
};

// What a terminal shrunk below 80x25 shows instead of the PC screen: the
// screen cleared and one centred line with the size needed.
std::string size_needed_screen(unsigned columns, unsigned rows);

}  // namespace palven::linux_console
