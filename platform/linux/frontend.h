// What the real machine needs of a frontend: the PC's screen, keyboard and
// speaker shown to the user, in the user's terminal (console/) or in a
// window of its own (window/).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "frontend/frame_pacer.h"
#include "frontend/key_decoder.h"
#include "frontend/renderer.h"

namespace palven {

class Frontend {
public:
    // Keys and shift flags, in the order typed: what one read brought.
    using KeySink = std::function<void(std::span<const frontend::KeyEvent>)>;

    virtual ~Frontend() = default;

    // Takes over the screen and keyboard; false with a message when it
    // cannot. The sink is called on a thread of the frontend's own.
    virtual bool open(KeySink sink, std::string& error) = 0;
    // Gives them back; the last picture stays where it can. Does nothing
    // when not open.
    virtual void close() = 0;

    // The moment of the program a frame is asked at.
    using Moment = frontend::FramePacer::Moment;

    // Shows what changed since the last frame, or holds it back: true then,
    // and the caller must call again no later than next_frame_at().
    virtual bool render(const frontend::Picture& picture, uint64_t now_ms, Moment moment = Moment::busy) = 0;
    virtual uint64_t next_frame_at() const = 0;
    // The program slept for this long (us), whatever woke it.
    virtual void slept(uint64_t us) = 0;

    // Around a child program that may use the user's terminal (cleared for
    // it, or with the picture left as for a stop), then taken back.
    virtual void suspend(bool clear_screen = true) = 0;
    virtual void resume() = 0;

    // How the user has gone.
    enum class InputEnd {
        closed,  // the window was closed
        lost,    // the terminal gave end of file, the window's display went away
    };
    // Called on the frontend's thread once the user has gone. Set before open.
    virtual void set_input_end_handler(std::function<void(InputEnd)> handler) = 0;

    // Asked on the frontend's thread before it hands on more keys: false
    // holds them back (what is typed waits, nothing is dropped) until
    // input_room() is called. Set before open.
    virtual void set_input_gate(std::function<bool()> may_read) = 0;
    // There may be room again: the frontend asks the gate anew (any
    // thread, while open).
    virtual void input_room() = 0;

    // The title of the user's window while the frontend has it.
    virtual void set_title(std::string_view title) = 0;

    // Starts the speaker's tone; it ends by itself after ms.
    virtual void tone(unsigned hertz, unsigned ms) = 0;

    // The columns and rows the user sees the picture in (0x0 when it
    // cannot say), and how many times they have changed so far.
    virtual std::pair<unsigned, unsigned> terminal_size() const = 0;
    virtual uint64_t resizes() const = 0;
};

}  // namespace palven
