// The window frontend of a palven built without SDL2.
#include "platform/linux/window/window_frontend.h"

namespace palven {
namespace {

// Lets callers hold a Frontend whether or not a window can be had: open fails with
// no_window_message, and the other calls do nothing or return zeros.
class NoWindow : public Frontend {
public:
    bool open(KeySink, std::string& error) override {
        error = no_window_message;
        return false;
    }
    void close() override {}
    // false as from a frontend with no frame held back, so no picture waits for a later call.
    bool render(const frontend::Picture&, uint64_t, Moment) override { return false; }
    void slept(uint64_t) override {}
    uint64_t next_frame_at() const override { return 0; }
    void suspend(bool) override {}
    void resume() override {}
    void set_input_end_handler(std::function<void(InputEnd)>) override {}
    void set_input_gate(std::function<bool()>) override {}
    void input_room() override {}
    void set_title(std::string_view) override {}
    void tone(unsigned, unsigned) override {}
    std::pair<unsigned, unsigned> terminal_size() const override { return {0, 0}; }
    uint64_t resizes() const override { return 0; }
};

}  // namespace

// Tells a caller there is no window without its having to make a frontend and see open fail.
bool window_frontend_built() { return false; }

std::unique_ptr<Frontend> make_window_frontend(const WindowSettings&) { return std::make_unique<NoWindow>(); }

}  // namespace palven
