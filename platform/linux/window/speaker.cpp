#include "platform/linux/window/speaker.h"

#include <SDL2/SDL.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace palven::linux_window {

void Speaker::open() {
    // ALSA's library writes its own diagnostics to standard error when the
    // machine has no sound card: no card is no error here. Only the window
    // thread runs while the frontend opens.
    const int saved_stderr = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_stderr >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
    open_device();
    if (saved_stderr >= 0 && null >= 0) ::dup2(saved_stderr, STDERR_FILENO);
    if (null >= 0) ::close(null);
    if (saved_stderr >= 0) ::close(saved_stderr);
}

void Speaker::open_device() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
    SDL_AudioSpec want{};
    want.freq = sample_rate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;
    want.callback = [](void* self, Uint8* stream, int length) { fill(self, stream, length); };
    want.userdata = this;
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void Speaker::close() {
    if (device_ == 0) return;
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void Speaker::play(unsigned hertz, unsigned ms) {
    if (device_ == 0 || hertz == 0 || ms == 0) return;
    const uint64_t samples = static_cast<uint64_t>(ms) * sample_rate / 1000;
    request_.store(static_cast<uint64_t>(hertz) << 32 | (samples & 0xFFFFFFFF));
    generation_.fetch_add(1);
    // Kept running a little past the tone, so the buffer drains.
    until_ms_.store(SDL_GetTicks64() + ms + 100);
    SDL_PauseAudioDevice(device_, 0);
}

void Speaker::pause_if_silent() {
    const uint64_t until = until_ms_.load();
    if (device_ == 0 || until == 0 || SDL_GetTicks64() < until) return;
    SDL_PauseAudioDevice(device_, 1);
    until_ms_.store(0);
}

void Speaker::fill(void* self, uint8_t* stream, int length) {
    auto& s = *static_cast<Speaker*>(self);
    auto* out = reinterpret_cast<int16_t*>(stream);
    const int count = length / 2;
    const uint32_t generation = s.generation_.load();
    if (generation != s.playing_generation_) {
        s.playing_generation_ = generation;
        const uint64_t request = s.request_.load();
        s.hertz_ = static_cast<uint32_t>(request >> 32);
        s.samples_left_ = static_cast<uint32_t>(request);
        s.phase_ = 0;
    }
    constexpr int16_t level = 6000;
    for (int i = 0; i < count; ++i) {
        if (s.samples_left_ == 0 || s.hertz_ == 0) {
            out[i] = 0;
            continue;
        }
        // A square wave: high for the first half of each period.
        const uint32_t period = sample_rate / s.hertz_ > 1 ? sample_rate / s.hertz_ : 2;
        out[i] = s.phase_ < period / 2 ? level : static_cast<int16_t>(-level);
        if (++s.phase_ >= period) s.phase_ = 0;
        --s.samples_left_;
    }
}

}  // namespace palven::linux_window
