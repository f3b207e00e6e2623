// Output devices: the null device keeping time on the injectable clock, the SDL device (dummy
// driver) with its removal notice, the fallback when SDL cannot play, the catch-up after a
// reopen, the default open and the device queries.
#include "audio_support.h"
#include <SDL.h>
#include <cstdlib>

namespace {

// A null device with a context and the bus list, on the test clock.
class NullDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZPAL_SetClockFunction(&TestClock::Now);
        TestClock::Set(5000000000);
        ZPAL_SetLastMixTime(0);
        ZPAL_SetFrameTime(TestClock::Now());
        buses.Init();
        device = new ALCdevice_null;
        ZPAL_SetupSpeakerLayout(device);
        context = ZPAL_ContextCreate(device);
        zpalcMakeContextCurrent(context);
        ZPAL_SetPlaybackEndTracker(&tracker);
        const int64_t reads = TestClock::Reads();
        device->StartMixer();
        // The thread reads its start time first: only then may the test move the clock.
        ASSERT_TRUE(WaitFor([&] { return TestClock::Reads() > reads + 1; }));
    }
    void TearDown() override {
        zpalcCloseDevice(device);
        buses.Shutdown();
        zpalcMakeContextCurrent(nullptr);
        ZPAL_ContextDestroy(context);
        ZPAL_SetPlaybackEndTracker(nullptr);
        ZPAL_SetClockFunction(nullptr);
    }
    int32_t PlayFrames(uint32_t frames) {
        int32_t b = 0, s = 0;
        zpalGenBuffers(1, &b);
        std::vector<int16_t> silence(frames);
        zpalBufferData(b, AL_FORMAT_MONO16, silence.data(), static_cast<int32_t>(frames * 2), 48000);
        zpalGenSources(1, &s);
        zpalSourcei(s, AL_BUFFER, b);
        zpalSourcePlay(s);
        return s;
    }
    uint32_t Position(int32_t s) {
        ZPALLockGuard lock(&context->lock);
        return ZPAL_FindSource(context, s)->playPosition;
    }
    int32_t State(int32_t s) {
        int32_t state = 0;
        zpalGetSourcei(s, AL_SOURCE_STATE, &state);
        return state;
    }

    ZPALBusList buses;
    ALCdevice_null* device = nullptr;
    ZPALContext* context = nullptr;
    PlaybackEndTracker tracker;
};

TEST_F(NullDeviceTest, SourceEndsOnTimeWithoutASoundCard) {
    const int32_t s = PlayFrames(48000); // one second
    tracker.Register(s, 400001, 3);
    TestClock::AdvanceMs(990);
    ASSERT_TRUE(WaitFor([&] { return Position(s) == 29u * 1600u; }))
        << Position(s); // 29 whole blocks are due
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(State(s), AL_PLAYING);
    TestClock::AdvanceMs(20);
    ASSERT_TRUE(WaitFor([&] { return State(s) == AL_STOPPED; }));
    tracker.Deliver();
    ASSERT_EQ(tracker.Delivered().size(), 1u);
    EXPECT_EQ(tracker.Delivered()[0].voiceId, 400001u);
    EXPECT_EQ(tracker.Delivered()[0].wasStopped, 0);
}

TEST_F(NullDeviceTest, StallMixesTheMissedBlocksBackToBack) {
    const int32_t s = PlayFrames(480000);
    TestClock::AdvanceMs(30); // less than a block: nothing yet
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Position(s), 0u);
    TestClock::AdvanceMs(100); // 130 ms: three whole blocks of 1600 frames
    ASSERT_TRUE(WaitFor([&] { return Position(s) == 3u * 1600u; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Position(s), 3u * 1600u);
    int32_t largest = 0;
    ZPAL_GetMixRecords(nullptr, 0, &largest);
    EXPECT_GE(largest, 1);
}

// The catch-up of a device made after a default-device change, on the manual device.
class CatchUpTest : public ZPALFixture {};

TEST_F(CatchUpTest, ReopenedDeviceSkipsTheTimeNothingWasPlayed) {
    const int32_t s = Source(MonoFloat(std::vector<float>(48000, 0.1f)));
    zpalSourcePlay(s);
    Render(480);
    EXPECT_EQ(Record(s)->playPosition, 480u);
    TestClock::AdvanceMs(100); // 4800 frames pass with no device
    device->catchUp = true;
    Render(480);
    // 4800 due frames less the block itself are skipped, then the block plays.
    EXPECT_EQ(Record(s)->playPosition, 480u + 4800u);
    EXPECT_FALSE(device->catchUp);
    Render(480); // only once
    EXPECT_EQ(Record(s)->playPosition, 480u + 4800u + 480u);
}

TEST_F(CatchUpTest, NothingToCatchUpBeforeTheFirstMix) {
    const int32_t s = Source(MonoFloat(std::vector<float>(48000, 0.1f)));
    zpalSourcePlay(s);
    device->catchUp = true;
    Render(480);
    EXPECT_EQ(Record(s)->playPosition, 480u);
}

ALCdevice_struct* ManualFactory() {
    return new ALCdevice_manual(AL_FORMAT_STEREO16, 44100);
}

TEST(OutputDevice, OpenDefaultOncePerProcess) {
    ZPAL_SetOutputDeviceFactory(ManualFactory);
    ASSERT_TRUE(ZPAL_OpenDefault());
    ZPALContext* context = zpalcGetCurrentContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(ZPAL_ContextGetDevice(context)->frequency, 44100u);
    EXPECT_FALSE(ZPAL_OpenDefault());
    ZPAL_SetOutputDeviceFactory(nullptr);
    zpalcCloseDevice(ZPAL_ContextGetDevice(context));
    zpalcMakeContextCurrent(nullptr);
    ZPAL_ContextDestroy(context);
}

TEST(OutputDevice, SdlDeviceMixesAndReportsItsRemoval) {
    ASSERT_TRUE(kDummyAudioDriver);
    ZPALBusList buses;
    buses.Init();
    testing::internal::CaptureStdout();
    ALCdevice_struct* device = zpalcOpenDevice(nullptr);
    // The one line of an open that worked names the output, so a player's log says where sound goes.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Audio output: SDL dummy driver, 48000 Hz stereo\n");
    ASSERT_EQ(dynamic_cast<ALCdevice_null*>(device), nullptr);
    EXPECT_EQ(device->format, AL_FORMAT_STEREO_FLOAT32);
    EXPECT_EQ(device->channelCount, 2);
    EXPECT_GT(device->frequency, 0u);
    ZPALContext* context = ZPAL_ContextCreate(device);
    zpalcMakeContextCurrent(context);
    int32_t b = 0, s = 0;
    zpalGenBuffers(1, &b);
    std::vector<float> samples(48000 * 20, 0.5f); // long enough to be still playing when looked at
    zpalBufferData(b, AL_FORMAT_MONO_FLOAT32, samples.data(), static_cast<int32_t>(samples.size() * 4),
                   48000);
    zpalGenSources(1, &s);
    zpalSourcei(s, AL_BUFFER, b);
    zpalSourcePlay(s);
    EXPECT_TRUE(WaitFor([&] { // SDL's callback thread mixes and advances the source
        int32_t offset = 0;
        zpalGetSourcei(s, AL_SAMPLE_OFFSET, &offset);
        return offset > 0;
    }));

    EXPECT_FALSE(ZPAL_TakeDeviceChanged());
    SDL_Event event{};
    event.type = SDL_AUDIODEVICEREMOVED;
    event.adevice.which = 9999; // another device: nothing
    SDL_PushEvent(&event);
    EXPECT_FALSE(ZPAL_TakeDeviceChanged());
    event.adevice.iscapture = 1;
    for (Uint32 id = 1; id < 16; ++id) {
        event.adevice.which = id; // a capture device: nothing
        SDL_PushEvent(&event);
    }
    EXPECT_FALSE(ZPAL_TakeDeviceChanged());
    event.adevice.iscapture = 0;
    for (Uint32 id = 1; id < 16; ++id) {
        event.adevice.which = id;
        SDL_PushEvent(&event);
    }
    EXPECT_TRUE(ZPAL_TakeDeviceChanged());
    EXPECT_FALSE(ZPAL_TakeDeviceChanged()); // once per change
    EXPECT_FALSE(ZPAL_DeviceNeverChanged());

    zpalcCloseDevice(device);
    ZPAL_ContextSetDevice(context, nullptr);
    buses.Shutdown();
    zpalcMakeContextCurrent(nullptr);
    ZPAL_ContextDestroy(context);
}

TEST(OutputDevice, FallsBackToTheNullDeviceWhenSdlCannotPlay) {
    const std::string saved = getenv("SDL_AUDIODRIVER") ? getenv("SDL_AUDIODRIVER") : "";
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    testing::internal::CaptureStdout();
    ALCdevice_struct* device = zpalcOpenDevice(nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
    EXPECT_NE(printed.find("Could not initialize audio output device.  Falling back to use dummy output.\n"),
              std::string::npos);
    ASSERT_NE(dynamic_cast<ALCdevice_null*>(device), nullptr);
    EXPECT_EQ(device->format, AL_FORMAT_STEREO16);
    EXPECT_EQ(device->frequency, 48000u);
    EXPECT_EQ(device->updateSize, 1600u);
    EXPECT_EQ(zpalGetError(), AL_NO_ERROR);
    zpalcCloseDevice(device);
}

TEST(OutputDevice, Queries) {
    ALCdevice_manual device(AL_FORMAT_STEREO16, 48000);
    EXPECT_STREQ(zpalcGetString(&device, ALC_DEVICE_SPECIFIER), "ZPOpenAL Device");
    EXPECT_EQ(zpalcGetString(nullptr, ALC_DEVICE_SPECIFIER), nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(zpalcGetString(&device, ALC_CAPTURE_DEVICE_SPECIFIER), nullptr);
    EXPECT_EQ(zpalcGetString(&device, 0x1234), nullptr);
    int32_t samples = -5;
    zpalcGetIntegerv(&device, 0x313, 1, &samples);
    zpalcGetIntegerv(&device, ALC_CAPTURE_SAMPLES, 0, &samples); // size 0 writes nothing
    EXPECT_EQ(samples, -5);
    zpalcGetIntegerv(&device, ALC_CAPTURE_SAMPLES, 1, &samples); // an output device holds none
    EXPECT_EQ(samples, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ZPOpenAl zpalcGetString currently does not support getting the name of a device\n"
              "ZPOpenAl zpalcGetIntegerv currently does not support parameter 4660\n"
              "ZPOpenAl zpalcGetIntegerv currently does not support parameter 787\n");
}

} // namespace

// The developer overlay plots the last mixed block from a copy taken under the mixer's lock: the
// device's own buffer is rewritten (or gone) once the device has taken it.
class MixCopyTest : public ZPALFixture {};

TEST_F(MixCopyTest, LastBlockIsKeptAsItWasMixed) {
    const int32_t s = Source(MonoFloat(std::vector<float>(4800, 0.25f)));
    zpalSourcePlay(s);
    std::vector<float> block = Render(480);
    std::vector<uint8_t> copy;
    int32_t channels = 0, bytesPerSample = 0;
    ASSERT_TRUE(ZPAL_CopyLastMix(&copy, &channels, &bytesPerSample));
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(bytesPerSample, 4);
    ASSERT_EQ(copy.size(), block.size() * sizeof(float));
    EXPECT_EQ(memcmp(copy.data(), block.data(), copy.size()), 0);
    bool sound = false;
    for (float f : block)
        sound = sound || f != 0.0f;
    EXPECT_TRUE(sound);
}
