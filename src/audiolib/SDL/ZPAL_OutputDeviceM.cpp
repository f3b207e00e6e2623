// The SDL output device: the default sink, opened in one fixed sample format (float stereo; SDL
// converts to whatever the hardware takes, so the mix never has to match an unknown layout). SDL's
// audio callback is the render thread: it mixes exactly the block SDL asks for. The removal of the
// open device is the device-change notification.
#include "audiolib/ZPAL_Device.h"
#include "audiolib/ZPAL_Mixer.h"
#include <SDL.h>
#include <cstring>
#include <dlfcn.h>

namespace {

// How long the open waits for the device to ask for its first block before giving it up.
constexpr int kFirstBlockTimeoutMs = 2000;
constexpr int kBlockFrames = 1024;

// ALSA's library writes its own lines to standard error when a machine has no sound card, before SDL
// moves on to the next driver or the runner to its null output; those lines read like a failure of
// the game. SDL loads the library by its soname, so the handler set here on the same library holds
// for SDL's use of it too. Without the library there is nothing to quieten.
void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}
void QuietAlsaErrors() {
    static bool done = false;
    if (done) return;
    done = true;
    void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
    if (!alsa) return;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    auto setHandler = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (setHandler) setHandler(SilentAlsaError);
    // The library stays loaded: SDL's driver keeps using it, and the handler lives in it.
}

struct ALCdevice_sdl final : ALCdevice_struct {
    ~ALCdevice_sdl() override;
    void OpenPlayback(const char* name) override;
    void StopPlayback() override;
    void StartPlayback() override;
    void StartMixer() override;
    void StopMixer() override;

  private:
    static void Callback(void* user, Uint8* stream, int length);
    static int Watch(void* user, SDL_Event* event);

    SDL_AudioDeviceID m_id = 0;
    bool m_subsystem = false;
    bool m_watching = false;
    std::atomic<bool> m_mixing{false};
    std::atomic<int64_t> m_blocks{0};
};

ALCdevice_sdl::~ALCdevice_sdl() {
    if (m_watching) SDL_DelEventWatch(Watch, this);
    if (m_id) SDL_CloseAudioDevice(m_id); // waits for a callback in progress
    if (m_subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void ALCdevice_sdl::OpenPlayback(const char*) {
    QuietAlsaErrors();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        ZPAL_Printf("SDL audio could not start: %s\n", SDL_GetError());
        ZPAL_SetError(AL_INVALID_VALUE);
        return;
    }
    m_subsystem = true;
    SDL_AudioSpec want{}, have{};
    want.freq = 48000;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = kBlockFrames;
    want.callback = Callback;
    want.userdata = this;
    // The rate may follow the device (the mixer resamples every source anyway); the sample format
    // and the channel layout stay fixed.
    m_id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (m_id == 0 || have.freq <= 0) {
        ZPAL_Printf("No sound device could be opened (%s)\n", SDL_GetError());
        ZPAL_SetError(AL_INVALID_VALUE);
        return;
    }
    format = AL_FORMAT_STEREO_FLOAT32;
    frequency = static_cast<uint32_t>(have.freq);
    const char* driver = SDL_GetCurrentAudioDriver();
    ZPAL_Printf("Audio output: SDL %s driver, %d Hz stereo\n", driver ? driver : "unknown", have.freq);
    channelCount = 2;
    SDL_AddEventWatch(Watch, this);
    m_watching = true;
}

void ALCdevice_sdl::StartPlayback() {
    if (m_id) SDL_PauseAudioDevice(m_id, 0);
}

void ALCdevice_sdl::StopPlayback() {
    if (m_id) SDL_PauseAudioDevice(m_id, 1);
}

void ALCdevice_sdl::StartMixer() {
    if (!m_id) return;
    const int64_t before = m_blocks.load();
    m_mixing.store(true);
    // A device that never asks for data would leave every source playing forever: give it a
    // bounded time to start, and let the open fall back to the null device when it does not.
    for (int waited = 0; m_blocks.load() == before; ++waited) {
        if (waited >= kFirstBlockTimeoutMs) {
            ZPAL_Printf("SDL audio output did not start within %d ms\n", kFirstBlockTimeoutMs);
            ZPAL_SetError(AL_INVALID_VALUE);
            return;
        }
        SDL_Delay(1);
    }
}

void ALCdevice_sdl::StopMixer() {
    if (!m_id) return;
    SDL_LockAudioDevice(m_id); // no callback runs while the flag changes
    m_mixing.store(false);
    SDL_UnlockAudioDevice(m_id);
}

void ALCdevice_sdl::Callback(void* user, Uint8* stream, int length) {
    auto* d = static_cast<ALCdevice_sdl*>(user);
    const int32_t frameBytes = ZPAL_FormatBytesPerSample(d->format) * ZPAL_FormatChannels(d->format);
    const int32_t frames = frameBytes > 0 ? length / frameBytes : 0;
    if (!d->m_mixing.load() || frames <= 0) {
        memset(stream, 0, static_cast<size_t>(length));
        return;
    }
    d->CatchUpAfterReopen(frames);
    ZPAL_MixData(d, stream, frames, 1);
    ZPAL_AdvanceSources(d, frames);
    d->m_blocks.fetch_add(1);
}

int ALCdevice_sdl::Watch(void* user, SDL_Event* event) {
    auto* d = static_cast<ALCdevice_sdl*>(user);
    if (event->type == SDL_AUDIODEVICEREMOVED && !event->adevice.iscapture && event->adevice.which == d->m_id)
        ZPAL_NotifyDefaultDeviceChanged();
    return 1;
}

} // namespace

ALCdevice_struct* ZPAL_CreateSDLOutputDevice() {
    return new ALCdevice_sdl;
}
