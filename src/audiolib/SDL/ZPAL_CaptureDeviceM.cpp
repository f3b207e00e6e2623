// SDL capture: the input device list and the capture device. SDL's capture callback is the
// capture thread; each packet goes through the converter into the device's ring.
#include "audiolib/ZPAL_Capture.h"
#include "audiolib/ZPAL_Device.h"
#include <SDL.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kListBytes = 1024;
// Names follow each other, each with its closing zero, and an empty name ends the list.
char g_List[kListBytes];
std::vector<std::string> g_ListNames; // the names behind the last list, for the open by name

// SDL runs the device from open to close; starting and stopping capture only flips m_keeping,
// which Callback hands to the converter inverted.
struct ALCdevice_capture_sdl final : ALCdevice_struct {
    explicit ALCdevice_capture_sdl(std::string endpoint) : m_endpoint(std::move(endpoint)) {}
    ~ALCdevice_capture_sdl() override;
    void OpenCapture(int32_t rate, int32_t bytes) override;
    void CloseCapture() override;
    void StartCapture() override { m_keeping.store(true); }
    void StopCapture() override { m_keeping.store(false); }
    int32_t ReadCapture(void* buffer, int32_t samples) override;
    // A sample counts as two bytes in the ring, as in ReadCapture: 1600 bytes are 800 samples.
    int32_t CaptureAvailable() override { return m_ring.Available() / 2; }
    bool IsOpen() const { return m_id != 0; }

  private:
    static void Callback(void* user, Uint8* stream, int length);

    std::string m_endpoint;
    SDL_AudioDeviceID m_id = 0;
    bool m_subsystem = false;
    std::atomic<bool> m_keeping{false};
    ZPALCaptureRing m_ring;
    ZPALCaptureConverter m_converter;
};

// Closing here stops the callback before the ring and the converter it uses are destroyed.
ALCdevice_capture_sdl::~ALCdevice_capture_sdl() {
    CloseCapture();
}

void ALCdevice_capture_sdl::OpenCapture(int32_t rate, int32_t bytes) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        ZPAL_Printf("SDL audio could not start: %s\n", SDL_GetError());
        return;
    }
    m_subsystem = true;
    SDL_AudioSpec want{}, have{};
    want.freq = rate;
    want.format = AUDIO_F32SYS; // the converter takes float mono or stereo at any rate
    want.channels = 1;
    want.samples = 512;
    want.callback = Callback;
    want.userdata = this;
    // Rate and channel count may differ from the request, so everything below uses have. The
    // sample format may not.
    m_id = SDL_OpenAudioDevice(m_endpoint.c_str(), 1, &want, &have,
                               SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (m_id != 0 && have.channels > 2) { // more than the converter mixes down: let SDL do it
        SDL_CloseAudioDevice(m_id);
        m_id = SDL_OpenAudioDevice(m_endpoint.c_str(), 1, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    }
    if (m_id == 0) {
        ZPAL_Printf("SDL audio input could not open: %s\n", SDL_GetError());
        return;
    }
    const int bits = SDL_AUDIO_BITSIZE(have.format);
    ZPAL_Printf("Using audio input with stream format: %d Hz - %d channel(s) - %d bits/sample\n", have.freq,
                have.channels, bits);
    m_converter.SetFormat(have.freq, have.channels, bits);
    m_ring.Create(static_cast<uint32_t>(bytes) * 2);
    // SDL opens the device paused. Unpausing comes last because the callback needs the format and
    // the ring.
    SDL_PauseAudioDevice(m_id, 0);
}

// Clearing the id and the flag makes a second call do nothing, so the destructor may follow an
// explicit close. The subsystem is given back even when the device did not open.
void ALCdevice_capture_sdl::CloseCapture() {
    if (m_id) SDL_CloseAudioDevice(m_id); // joins SDL's capture thread
    m_id = 0;
    if (m_subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    m_subsystem = false;
}

int32_t ALCdevice_capture_sdl::ReadCapture(void* buffer, int32_t samples) {
    // Keeps samples * 2 within int32_t: the largest count let through is 1073741823.
    if (samples <= 0 || samples > INT32_MAX / 2) return 0;
    return m_ring.Read(buffer, samples * 2);
}

void ALCdevice_capture_sdl::Callback(void* user, Uint8* stream, int length) {
    auto* d = static_cast<ALCdevice_capture_sdl*>(user);
    // Stereo float gives 2 * 32 / 8 = 8 bytes, so a 4096-byte packet holds 512 frames. The check
    // below also keeps a zero out of the division.
    const int32_t frameBytes = d->m_converter.channels * d->m_converter.bits / 8;
    if (frameBytes <= 0) return;
    d->m_converter.Convert(stream, length / frameBytes, !d->m_keeping.load(), &d->m_ring);
}

} // namespace

// The returned text lives in a static buffer that the next call overwrites. g_ListNames is
// refilled along with it, and ZPAL_FindCaptureDevice searches that.
const char* ZPAL_ListCaptureDevices() {
    memset(g_List, 0, sizeof g_List);
    g_ListNames.clear();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        ZPAL_Printf("SDL audio could not start: %s\n", SDL_GetError());
        return g_List;
    }
    const int count = SDL_GetNumAudioDevices(1);
    size_t used = 0;
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 1);
        if (!name) {
            ZPAL_Printf("SDL_GetAudioDeviceName %d failed: %s\n", i, SDL_GetError());
            continue;
        }
        const size_t length = strlen(name);
        // A four-letter name needs 6 free bytes but uses 5; the sixth is the zero that memset left
        // to end the list.
        if (used + length + 2 > kListBytes) { // the name, its zero and the closing empty name
            ZPAL_Printf("out of space for device string %d\n", i);
            break;
        }
        memcpy(g_List + used, name, length + 1);
        used += length + 1;
        g_ListNames.emplace_back(name);
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return g_List;
}

// Finds only names from the latest ZPAL_ListCaptureDevices, so that has to be called first. The
// caller owns the device returned.
ALCdevice_struct* ZPAL_FindCaptureDevice(const char* name) {
    bool listed = false;
    for (const std::string& entry : g_ListNames)
        listed = listed || (name && entry == name);
    if (!listed) {
        ZPAL_Printf("could not find device %s\n", name ? name : "");
        return nullptr;
    }
    auto* device = new ALCdevice_capture_sdl(name);
    device->OpenCapture(16000, 32000);
    if (device->IsOpen()) return device;
    delete device;
    return nullptr;
}
