// The PC speaker through SDL audio: a square wave of the frequency and for
// the length asked. Without an audio device it is silent, and no error.
#pragma once

#include <SDL2/SDL_audio.h>

#include <atomic>
#include <cstdint>

namespace palven::linux_window {

class Speaker {
public:
    static constexpr int sample_rate = 44100;

    // On the window thread, after SDL_Init.
    void open();
    void close();
    // From any thread: the tone starts at once, replacing one that sounds.
    void play(unsigned hertz, unsigned ms);
    // The device is paused while silent, so it wakes nobody: the window
    // thread calls this when until_ms() has passed.
    void pause_if_silent();
    // The time (SDL ticks) after which the device may be paused; 0 when it is.
    uint64_t until_ms() const { return until_ms_.load(); }
    bool available() const { return device_ != 0; }

private:
    void open_device();
    static void fill(void* self, uint8_t* stream, int length);

    SDL_AudioDeviceID device_ = 0;
    // A request: hertz in the high half, samples in the low; generation
    // tells a new request from the one being played.
    std::atomic<uint64_t> request_{0};
    std::atomic<uint32_t> generation_{0};
    std::atomic<uint64_t> until_ms_{0};
    // The audio thread's own.
    uint32_t playing_generation_ = 0;
    uint32_t hertz_ = 0;
    uint32_t samples_left_ = 0;
    uint32_t phase_ = 0;  // samples into the current period
};

}  // namespace palven::linux_window
