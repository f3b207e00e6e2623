// Shared pieces of the audio library tests: a test clock, a fixture with a current context on a
// manual device and the bus list, and small sample and WAV makers.
#pragma once
#include "audiolib/PlaybackEndTracker.h"
#include "audiolib/ZPALBusList.h"
#include "audiolib/ZPAL_Context.h"
#include "audiolib/ZPAL_Device.h"
#include "audiolib/ZPAL_Mixer.h"
#include "audio/wave_image.h"
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// The tests never play through a real sound card: SDL's silent driver stands in for it.
inline const bool kDummyAudioDriver = setenv("SDL_AUDIODRIVER", "dummy", 1) == 0;

// The injectable audio clock of the tests: time moves only when a test sets it.
struct TestClock {
    static std::atomic<int64_t>& Value() {
        static std::atomic<int64_t> value{0};
        return value;
    }
    static std::atomic<int64_t>& ReadCount() {
        static std::atomic<int64_t> count{0};
        return count;
    }
    static int64_t Now() {
        ReadCount()++;
        return Value().load();
    }
    static int64_t Reads() { return ReadCount().load(); }
    static void Set(int64_t nanos) { Value().store(nanos); }
    static void AdvanceMs(int64_t ms) { Value().fetch_add(ms * 1000000); }
};

// Polls until done() holds or about two seconds of real time have passed.
inline bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

inline std::vector<float> Sine(int frames, float cyclesPerFrame) {
    std::vector<float> s(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        s[static_cast<size_t>(i)] = std::sin(6.2831855f * cyclesPerFrame * static_cast<float>(i));
    return s;
}

template <typename T> std::vector<uint8_t> Bytes(const std::vector<T>& v) {
    std::vector<uint8_t> out(v.size() * sizeof(T));
    if (!v.empty()) memcpy(out.data(), v.data(), out.size());
    return out;
}

// A current context on a manual device, the bus list and the test clock; everything is undone
// afterwards. Subclasses pick the device format and rate.
class ZPALFixture : public ::testing::Test {
  protected:
    explicit ZPALFixture(uint32_t format = AL_FORMAT_STEREO_FLOAT32, uint32_t rate = 48000)
        : m_format(format), m_rate(rate) {}

    void SetUp() override {
        ZPAL_SetClockFunction(&TestClock::Now);
        TestClock::Set(1000000000);
        ZPAL_SetLastMixTime(0);
        ZPAL_SetFrameTime(0);
        ZPAL_SetCarriedFraction(0);
        buses.Init();
        device = new ALCdevice_manual(m_format, m_rate);
        context = ZPAL_ContextCreate(device);
        zpalcMakeContextCurrent(context);
        zpalGetError();
    }
    void TearDown() override {
        ZPAL_SetPlaybackEndTracker(nullptr);
        buses.Shutdown();
        zpalcMakeContextCurrent(nullptr);
        ZPAL_ContextDestroy(context);
        delete device;
        ZPAL_SetClockFunction(nullptr);
        zpalGetError();
    }

    int32_t Channels() const { return ZPAL_FormatChannels(m_format); }

    // One block from the manual device, as floats (16-bit formats are widened).
    std::vector<float> Render(int32_t frames) {
        const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(Channels());
        std::vector<float> out(n);
        if (ZPAL_FormatBytesPerSample(m_format) == 2) {
            std::vector<int16_t> raw(n);
            device->Render(raw.data(), frames);
            for (size_t i = 0; i < n; ++i)
                out[i] = raw[i];
        } else {
            device->Render(out.data(), frames);
        }
        return out;
    }

    int32_t Buffer(uint32_t format, const std::vector<uint8_t>& bytes, int32_t rate) {
        int32_t name = 0;
        zpalGenBuffers(1, &name);
        zpalBufferData(name, format, bytes.data(), static_cast<int32_t>(bytes.size()), rate);
        return name;
    }
    int32_t MonoFloat(const std::vector<float>& samples, int32_t rate = 48000) {
        return Buffer(AL_FORMAT_MONO_FLOAT32, Bytes(samples), rate);
    }
    int32_t Source(int32_t buffer = 0) {
        int32_t name = 0;
        zpalGenSources(1, &name);
        if (buffer) zpalSourcei(name, AL_BUFFER, buffer);
        return name;
    }
    int32_t State(int32_t source) {
        int32_t state = 0;
        zpalGetSourcei(source, AL_SOURCE_STATE, &state);
        return state;
    }
    ZPALSource* Record(int32_t source) { return ZPAL_FindSource(context, source); }

    ZPALBusList buses;
    ALCdevice_manual* device = nullptr;
    ZPALContext* context = nullptr;

  private:
    uint32_t m_format;
    uint32_t m_rate;
};
