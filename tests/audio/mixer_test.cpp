// The mixer on the manual device: exact samples of a sine through gain, panning, pitch, ramps, 3D
// positions and the channel matrix; every sample format; loops, queues and start offsets; and the
// rule that every playing source keeps time, heard or not.
#include "audio_support.h"

namespace {

// Empty on purpose: it gives the suite its own name and runs on the fixture's default setup, which
// these tests read as interleaved stereo floats, out[t * 2] left and out[t * 2 + 1] right.
class MixerTest : public ZPALFixture {};

// A 2D source feeds every output channel at its gain: the sine arrives sample for sample.
TEST_F(MixerTest, SineThroughGainAndRamp) {
    // Long enough that the source can't end here: four blocks of 256 frames and a last one of 4
    // use 1028 of the 4800 frames.
    const std::vector<float> sine = Sine(4800, 1.0f / 48.0f);
    const int32_t s = Source(MonoFloat(sine));
    // Without this flag the source would be placed in 3D at the listener and reach each channel
    // scaled by about 0.7071, not at its plain gain.
    zpalSourcei(s, ZPAL_SOURCE_2D, 1);
    zpalSourcef(s, AL_GAIN, 0.5f);
    zpalSourcePlay(s);
    std::vector<float> out = Render(256); // the first block takes the gain at once, without a ramp
    for (int t = 0; t < 256; ++t) {
        ASSERT_EQ(out[t * 2], 0.5f * sine[t]) << t;
        ASSERT_EQ(out[t * 2 + 1], 0.5f * sine[t]) << t;
    }
    zpalSourcef(s, AL_GAIN, 0.0f); // fades over the whole next block
    out = Render(256);
    // Frame t gets 0.5 + t * step, so frame 0 is still at 0.5 and frame 255 at about 0.00195. Zero
    // is reached only with the next block. The comparison is exact, so the expression has to keep
    // the mixer's order of operations.
    const float step = (0.0f - 0.5f) / 256.0f;
    for (int t = 0; t < 256; ++t)
        ASSERT_EQ(out[t * 2], (0.5f + static_cast<float>(t) * step) * sine[256 + t]) << t;
    out = Render(256);
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
    zpalSourcef(s, AL_GAIN, 1.0f); // listener gain and the gain limits shape the level
    // The limit applies before the listener gain: 1.0 is cut to 0.75 and then halved to 0.375.
    // With the limit applied last, 0.5 would pass below it untouched.
    zpalSourcef(s, AL_MAX_GAIN, 0.75f);
    zpalListenerf(AL_GAIN, 0.5f);
    // This block takes up the ramp from 0 to the new level, so the next four frames show the
    // settled gain. It also brings the source to frame 1024, although the block before it was
    // silent.
    Render(256);
    out = Render(4);
    EXPECT_EQ(out[0], 0.75f * 0.5f * sine[1024]);
}

struct PanCase {
    float x, y, z;
    float left, right; // gains of the two channels at distance 1
};

TEST_F(MixerTest, PanningFollowsThePosition) {
    // Equal-power panning gives both channels cos 45, about 0.7071, for a source in the middle.
    // Front and back therefore can't be told apart in stereo.
    const float c45 = std::cos(3.1415927f / 4.0f);
    const PanCase cases[] = {
        {1, 0, 0, 0.0f, 1.0f},               // right
        {-1, 0, 0, 1.0f, 0.0f},              // left
        {0, 0, -1, c45, c45},                // ahead
        {0, 0, 1, c45, c45},                 // behind
        {0, 1, 0, 0.70710677f, 0.70710677f}, // above: no direction in the plane, all ambient
    };
    for (const PanCase& c : cases) {
        // A new source for each case starts at its own gain at once. Moving one playing source
        // would ramp from the previous case's gains, and frame 0 would still show the old ones.
        const int32_t s = Source(MonoFloat(std::vector<float>(64, 1.0f)));
        zpalSource3f(s, AL_POSITION, c.x, c.y, c.z);
        zpalSourcePlay(s);
        const std::vector<float> out = Render(8);
        EXPECT_NEAR(out[0], c.left, 1e-6) << c.x << "," << c.y << "," << c.z;
        EXPECT_NEAR(out[1], c.right, 1e-6) << c.x << "," << c.y << "," << c.z;
        // Sources add up in the output, so one left playing would leak into the next direction.
        zpalSourceStop(s);
    }
}

// The expected gains use a reference distance and a rolloff of 1. Inverse and exponent then both
// give 1 / distance, so 4 gives 0.25. Linear gives 1 - (5 - 1) / (10 - 1), about 0.556.
TEST_F(MixerTest, DistanceModels) {
    struct Case {
        uint32_t model;
        float distance;
        float gain; // level heard straight ahead, before the panning's cos 45
    } cases[] = {
        {AL_INVERSE_DISTANCE_CLAMPED, 2.0f, 0.5f},
        {AL_INVERSE_DISTANCE_CLAMPED, 0.5f, 1.0f}, // clamped to the reference distance
        {AL_INVERSE_DISTANCE, 4.0f, 0.25f},
        {AL_LINEAR_DISTANCE_CLAMPED, 5.0f, 1.0f - 4.0f / 9.0f},
        {AL_EXPONENT_DISTANCE, 4.0f, 0.25f},
        {AL_NONE, 8.0f, 1.0f},
    };
    const float c45 = std::cos(3.1415927f / 4.0f);
    for (const Case& c : cases) {
        const int32_t s = Source(MonoFloat(std::vector<float>(64, 1.0f)));
        zpalSourcei(s, AL_DISTANCE_MODEL, static_cast<int32_t>(c.model));
        // Sets the 9 in the linear case's denominator, the maximum distance of 10 less the
        // reference distance of 1.
        zpalSourcef(s, AL_MAX_DISTANCE, 10.0f);
        zpalSource3f(s, AL_POSITION, 0, 0, -c.distance);
        zpalSourcePlay(s);
        const std::vector<float> out = Render(4);
        // Inside the reference distance part of the level comes from every direction.
        const float dir = c.distance / std::max(c.distance, 1.0f);
        // At distance 0.5 dir is 0.5, so half the level is panned and half is ambient: 1.0 * (0.5
        // * 0.7071 + 0.5 * 0.7071) = 0.7071. From distance 1 outward dir is 1 and only the panned
        // part remains.
        const float expected = c.gain * (dir * c45 + (1.0f - dir) / std::sqrt(2.0f));
        EXPECT_NEAR(out[0], expected, 1e-6) << std::hex << c.model << std::dec << " at " << c.distance;
        zpalSourceStop(s);
    }
}

TEST_F(MixerTest, ListenerOrientationTurnsTheScene) {
    // Facing +x: a source at +x is ahead; one at +z is to the right.
    const float orientation[] = {1, 0, 0, 0, 1, 0};
    // The first three numbers are the forward vector, the last three the up vector. Right is
    // forward x up: (1,0,0) x (0,1,0) = (0,0,1), which is +z.
    zpalListenerfv(AL_ORIENTATION, orientation);
    zpalListener3f(AL_POSITION, 10, 0, 0);
    const int32_t s = Source(MonoFloat(std::vector<float>(64, 1.0f)));
    // Only the offset from the listener counts: (10,0,1) - (10,0,0) = (0,0,1), fully to the right.
    zpalSource3f(s, AL_POSITION, 10, 0, 1);
    zpalSourcePlay(s);
    std::vector<float> out = Render(4);
    EXPECT_NEAR(out[0], 0.0f, 1e-6);
    EXPECT_NEAR(out[1], 1.0f, 1e-6);
    // Head-relative sources ignore the listener.
    zpalSourceStop(s);
    zpalSourcei(s, AL_SOURCE_RELATIVE, 1);
    // Read in the head's own axes this is plain left. If the listener still applied, the offset
    // would be (-11,0,0), behind a head facing +x, and both channels would sound.
    zpalSource3f(s, AL_POSITION, -1, 0, 0);
    zpalSourcePlay(s);
    out = Render(4);
    EXPECT_NEAR(out[0], 1.0f, 1e-6);
    EXPECT_NEAR(out[1], 0.0f, 1e-6);
}

TEST_F(MixerTest, PitchSetsTheResamplingStep) {
    // Every frame has a different value, so reading one frame too early or too late changes the
    // output.
    std::vector<float> ramp(400);
    for (int i = 0; i < 400; ++i)
        ramp[i] = static_cast<float>(i) / 400.0f;
    const int32_t fast = Source(MonoFloat(ramp));
    zpalSourcei(fast, ZPAL_SOURCE_2D, 1);
    zpalSourcef(fast, AL_PITCH, 2.0f);
    zpalSourcePlay(fast);
    std::vector<float> out = Render(8);
    for (int t = 0; t < 8; ++t)
        ASSERT_EQ(out[t * 2], ramp[2 * t]) << t;
    // Silences the first source, so that the next block holds the slow one alone.
    zpalSourceStop(fast);

    const int32_t slow = Source(MonoFloat(ramp));
    zpalSourcei(slow, ZPAL_SOURCE_2D, 1);
    zpalSourcef(slow, AL_PITCH, 0.5f);
    zpalSourcePlay(slow);
    out = Render(8);
    for (int t = 0; t < 8; ++t) {
        // At half speed the odd output frames fall midway between two buffer frames: t = 3 is
        // position 1.5, half of ramp[1] plus half of ramp[2].
        const float w = (t & 1) ? 0.5f : 0.0f;
        ASSERT_EQ(out[t * 2], (1.0f - w) * ramp[t / 2] + w * ramp[t / 2 + 1]) << t;
    }
    // Eight output frames at a step of 0.5 move the source exactly 4 frames.
    EXPECT_EQ(Record(slow)->playPosition, 4u);
}

// Positions are fixed point with 14 fraction bits, so 16384 is one buffer frame. 22050 / 48000 *
// 16384 = 7526.4, cut to 7526.
TEST_F(MixerTest, BufferRateIsResampledToTheDeviceRate) {
    // 22050 Hz on 48000 Hz: a step of 7526 per output frame.
    std::vector<int16_t> samples(22050);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(i);
    const int32_t s = Source(Buffer(AL_FORMAT_MONO16, Bytes(samples), 22050));
    zpalSourcei(s, ZPAL_SOURCE_2D, 1);
    zpalSourcePlay(s);
    // The step depends on the pitch factor, which is in place only after the source has been mixed
    // once. The same call after the render gives the real step.
    EXPECT_EQ(ZPAL_SourceStep(Record(s), Record(s)->current, device), 0u); // no pitch factor yet
    const std::vector<float> out = Render(3);
    EXPECT_EQ(ZPAL_SourceStep(Record(s), Record(s)->current, device), 7526u);
    const float w1 = 7526.0f / 16384.0f;
    EXPECT_EQ(out[2], (1.0f - w1) * 0.0f + w1 * (1.0f / 32768.0f));
    const float w2 = 15052.0f / 16384.0f; // still inside frame 0
    EXPECT_EQ(out[4], (1.0f - w2) * 0.0f + w2 * (1.0f / 32768.0f));
    // Three output frames advance 3 * 7526 = 22578 units: one whole frame of 16384 and a fraction
    // of 6194.
    EXPECT_EQ(Record(s)->playPosition, 1u);
    EXPECT_EQ(Record(s)->positionFraction, 3u * 7526u - 16384u);
}

TEST_F(MixerTest, EverySampleFormatIsFetched) {
    struct Case {
        uint32_t format;
        // 8-bit samples are unsigned around 128, so 192 is (192 - 128) / 128 = 0.5 and 64 is -0.5.
        // The 16-bit ones are little-endian: 00 40 is 16384 / 32768 = 0.5.
        std::vector<uint8_t> frame; // one frame holding the value below in every channel
        float value;
    };
    auto rep = [](std::vector<uint8_t> bytes, int frames) {
        std::vector<uint8_t> out;
        for (int i = 0; i < frames; ++i)
            out.insert(out.end(), bytes.begin(), bytes.end());
        return out;
    };
    const double half = 0.5;
    const float quarter = 0.25f;
    std::vector<uint8_t> d(8), f(4);
    memcpy(d.data(), &half, 8);
    memcpy(f.data(), &quarter, 4);
    std::vector<uint8_t> dd = d, ff = f;
    dd.insert(dd.end(), d.begin(), d.end());
    ff.insert(ff.end(), f.begin(), f.end());
    const Case cases[] = {
        {AL_FORMAT_MONO8, {192}, 0.5f},         {AL_FORMAT_STEREO8, {64, 64}, -0.5f},
        {AL_FORMAT_MONO16, {0x00, 0x40}, 0.5f}, {AL_FORMAT_STEREO16, {0x00, 0xC0, 0x00, 0xC0}, -0.5f},
        {AL_FORMAT_MONO_FLOAT32, f, 0.25f},     {AL_FORMAT_STEREO_FLOAT32, ff, 0.25f},
        {AL_FORMAT_MONO_DOUBLE_EXT, d, 0.5f},   {AL_FORMAT_STEREO_DOUBLE_EXT, dd, 0.5f},
    };
    for (const Case& c : cases) {
        const int32_t s = Source(Buffer(c.format, rep(c.frame, 100), 48000));
        zpalSourcei(s, ZPAL_SOURCE_2D, 1);
        zpalSourcePlay(s);
        const std::vector<float> out = Render(50);
        EXPECT_EQ(out[0], c.value) << std::hex << c.format;
        // Index 99 is the right channel of the last frame, number 49, so the stereo formats are
        // checked on both channels.
        EXPECT_EQ(out[99], c.value) << std::hex << c.format;
        // 50 + 60 frames go past the 100 in the buffer. A wrong frame size for a format would move
        // the end.
        Render(60); // every format plays to its end
        EXPECT_EQ(State(s), AL_STOPPED) << std::hex << c.format;
    }
}

TEST_F(MixerTest, LoopNeverReachesTheFramesAfterItsEnd) {
    std::vector<float> frames(40);
    for (int i = 0; i < 40; ++i)
        frames[i] = static_cast<float>(i);
    // At 1000 Hz one frame lasts a millisecond, so the loop points given in seconds below fall on
    // whole frames.
    const int32_t b = MonoFloat(frames, 1000);
    const int32_t s = Source(b);
    zpalSourcei(s, ZPAL_SOURCE_2D, 1);
    zpalSourcei(s, AL_LOOPING, 1);
    zpalSourced(s, ZPAL_LOOP_START, 0.010); // frames 10 ..
    zpalSourced(s, ZPAL_LOOP_END, 0.020);   // .. 19
    device->frequency = 1000;               // one buffer frame per output frame
    zpalSourcePlay(s);
    for (int block = 0; block < 5; ++block) {
        // Blocks of 7 don't divide the loop of 10, so the wraps fall at different places in a
        // block. The first comes at output frame 20, the last frame of the third block.
        const std::vector<float> out = Render(7);
        for (int t = 0; t < 7; ++t) {
            const int n = block * 7 + t;
            // Frames 0 to 19 play straight through, including the part before the loop. After that
            // only 10 to 19 repeat: n = 20 gives 10, n = 29 gives 19 and n = 30 gives 10 again.
            const float expected = n < 20 ? static_cast<float>(n) : static_cast<float>(10 + (n - 20) % 10);
            // The last frame of the loop blends towards the loop start, not frame 20.
            ASSERT_EQ(out[t * 2], expected) << n;
        }
    }
    EXPECT_EQ(State(s), AL_PLAYING);
    EXPECT_EQ(Record(s)->playPosition, static_cast<uint32_t>(10 + (35 - 20) % 10));
}

TEST_F(MixerTest, LongStepsWrapInsideTheLoop) {
    std::vector<float> frames(40, 0.5f);
    const int32_t s = Source(MonoFloat(frames, 48000));
    zpalSourcei(s, AL_LOOPING, 1);
    zpalSourced(s, ZPAL_LOOP_END, 3.0 / 48000.0); // a loop of 3 frames, stepped 40 at a time
    // One step covers the loop more than 13 times, so taking off the loop length once isn't
    // enough: from 0, a step of 40 has to land on 40 mod 3 = 1.
    zpalSourcef(s, AL_PITCH, 40.0f);
    zpalSourcePlay(s);
    for (int i = 0; i < 20; ++i) {
        Render(17);
        ASSERT_LT(Record(s)->playPosition, 3u);
    }
}

TEST_F(MixerTest, QueuePlaysThroughAndEndsOnce) {
    PlaybackEndTracker tracker;
    ZPAL_SetPlaybackEndTracker(&tracker);
    // Buffers of different lengths, numbered straight through, so a frame lost or repeated at a
    // join shows up as a gap or a double in the output.
    const int32_t bufs[] = {MonoFloat({1, 2, 3}, 48000), MonoFloat({4, 5}, 48000),
                            MonoFloat({6, 7, 8, 9}, 48000)};
    const int32_t s = Source();
    zpalSourceQueueBuffers(s, 3, bufs);
    zpalSourcei(s, ZPAL_SOURCE_2D, 1);
    zpalSourcePlay(s);
    // The voice has to be registered before the render in which the source ends, or that end finds
    // no event to deliver.
    tracker.Register(s, 400001, 5);
    const std::vector<float> out = Render(12);
    const float expected[] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0}; // the very last frame is not counted
    for (int t = 0; t < 12; ++t)
        EXPECT_EQ(out[t * 2], expected[t]) << t;
    int32_t processed = 0;
    zpalGetSourcei(s, AL_BUFFERS_PROCESSED, &processed);
    EXPECT_EQ(processed, 3);
    EXPECT_EQ(State(s), AL_STOPPED);
    // A queue that has run out leaves no current buffer, whereas a source with a single static
    // buffer keeps it, as the next test shows.
    EXPECT_EQ(Record(s)->current, nullptr);
    // Mixes past the end once more before delivery, so a second report of the same end would show
    // up in the count below.
    Render(12);
    tracker.Deliver();
    ASSERT_EQ(tracker.Delivered().size(), 1u);
    EXPECT_EQ(tracker.Delivered()[0].voiceId, 400001u);
    EXPECT_EQ(tracker.Delivered()[0].wasStopped, 0);
}

TEST_F(MixerTest, StaticSourceEndsAtFrameZeroAndKeepsItsBuffer) {
    const int32_t s = Source(MonoFloat(std::vector<float>(10, 0.5f)));
    zpalSourcePlay(s);
    Render(16);
    EXPECT_EQ(State(s), AL_STOPPED);
    EXPECT_EQ(Record(s)->playPosition, 0u);
    EXPECT_NE(Record(s)->current, nullptr);
    zpalSourcePlay(s); // starts again from frame 0
    Render(4);
    EXPECT_EQ(Record(s)->playPosition, 4u);
}

TEST_F(MixerTest, StartTimesPlaceSourcesInsideTheBlockAtTheDeviceRate) {
    Render(480); // the last mix ends at the clock's now
    const int64_t lastMix = ZPAL_GetLastMixTime();
    // 10 ms after the last mix is frame 480 of the next block at 48000 Hz, whatever the buffer rate.
    ZPAL_SetFrameTime(lastMix + 10000000);
    // The offset is counted in output frames: 10 ms * 48000 = 480. Counted at the buffer's 22050
    // Hz it would be about 220, and the source would start too early.
    const int32_t late = Source(Buffer(AL_FORMAT_MONO16, std::vector<uint8_t>(44100, 0x40), 22050));
    zpalSourcei(late, ZPAL_SOURCE_2D, 1);
    zpalSourcePlay(late);
    ZPAL_SetFrameTime(lastMix - 5000000); // before the last mix: from frame 0
    // Lasts longer than the block, so it still sounds at frame 480 and the two sources add up
    // there.
    const int32_t early = Source(MonoFloat(std::vector<float>(2000, 0.25f)));
    zpalSourcei(early, ZPAL_SOURCE_2D, 1);
    zpalSourcePlay(early);
    const std::vector<float> out = Render(1024);
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[479 * 2], 0.25f);
    EXPECT_NE(out[480 * 2], 0.25f);
    EXPECT_EQ(Record(late)->framesInBlock, 1024 - 480);
    // A source playing from frame 0 keeps 0 here. Only one that starts inside the block stores the
    // number of frames left to it.
    EXPECT_EQ(Record(early)->framesInBlock, 0);
    // The late source advanced by the frames it covered: 544 x 7526 / 16384 frames.
    EXPECT_EQ(Record(late)->playPosition, (544u * 7526u) >> 14);
}

TEST_F(MixerTest, SourcesOutsideTheListenerMaskAdvanceAndEnd) {
    const int32_t s = Source(MonoFloat(std::vector<float>(1000, 0.5f)));
    ZPAL_SetPlayListenerMask(2);
    // Play takes the mask in force at that moment. Setting it back to 1 on the next line doesn't
    // make this source audible.
    zpalSourcePlay(s);
    ZPAL_SetPlayListenerMask(1);
    std::vector<float> out = Render(600);
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(Record(s)->playPosition, 600u);
    Render(600);
    EXPECT_EQ(State(s), AL_STOPPED);
}

TEST_F(MixerTest, WithoutBusesTheBlockIsSilentAndTimeGoesOn) {
    buses.Shutdown();
    const int32_t s = Source(MonoFloat(std::vector<float>(100, 0.5f)));
    zpalSourcePlay(s);
    // Filled with 7 so that the check proves silence is written, not just left as it was.
    std::vector<float> out(200, 7.0f);
    device->Render(out.data(), 100);
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(State(s), AL_STOPPED);
    // Puts the buses back, since the test shut down something the fixture set up.
    buses.Init();
}

TEST_F(MixerTest, DopplerShiftsThePitch) {
    const int32_t s = Source(MonoFloat(std::vector<float>(48000, 0.1f)));
    zpalSource3f(s, AL_POSITION, 0, 0, -10);
    zpalSource3f(s, AL_VELOCITY, 0, 0, 34.33f); // coming closer at a tenth of the speed of sound
    zpalSourcePlay(s);
    Render(100);
    // The expected factor is 343.3 / 308.97, about 1.111. It is worked out while mixing, hence the
    // render before each check.
    EXPECT_NEAR(Record(s)->pitchFactor, 343.3f / (343.3f - 34.33f), 1e-5);
    zpalSourcef(s, AL_DOPPLER_FACTOR, 0.0f);
    Render(100);
    EXPECT_EQ(Record(s)->pitchFactor, 1.0f);
}

TEST_F(MixerTest, ConeShapesTheLevel) {
    const int32_t s = Source(MonoFloat(std::vector<float>(64, 1.0f)));
    // Takes distance out of the level, leaving only the cone and the cos 45 of a source straight
    // ahead.
    zpalSourcei(s, AL_DISTANCE_MODEL, AL_NONE);
    zpalSource3f(s, AL_POSITION, 0, 0, -1);
    zpalSource3f(s, AL_DIRECTION, 0, 0, -1); // facing away from the listener: 180 degrees
    zpalSourcef(s, AL_CONE_INNER_ANGLE, 60);
    zpalSourcef(s, AL_CONE_OUTER_ANGLE, 120);
    zpalSourcef(s, AL_CONE_OUTER_GAIN, 0.25f);
    zpalSourcePlay(s);
    EXPECT_NEAR(Render(4)[0], 0.25f * std::cos(3.1415927f / 4.0f), 1e-6);
    zpalSourceStop(s);
    // The angle off the axis is compared with the cone angles as given, not with their halves: (90
    // - 60) / (120 - 60) = 0.5, so the cone gain is 1 - 0.5 * 0.75 = 0.625.
    zpalSource3f(s, AL_DIRECTION, 1, 0, 0); // 90 degrees: halfway between inner and outer
    // Played anew because a source that kept running would ramp to the new level, and frame 0
    // would still hold the old one.
    zpalSourcePlay(s);
    EXPECT_NEAR(Render(4)[0], (1.0f + 0.5f * (0.25f - 1.0f)) * std::cos(3.1415927f / 4.0f), 1e-5);
}

class Mixer16Test : public ZPALFixture {
  protected:
    Mixer16Test() : ZPALFixture(AL_FORMAT_STEREO16, 48000) {}
};

TEST_F(Mixer16Test, SixteenBitBlocksClampAndTruncate) {
    const int32_t s = Source(MonoFloat({1.5f, -1.5f, 0.5f, -0.00002f, 0.00002f}));
    zpalSourcei(s, ZPAL_SOURCE_2D, 1);
    zpalSourcePlay(s);
    const std::vector<float> out = Render(4);
    EXPECT_EQ(out[0], 32767.0f);
    EXPECT_EQ(out[2], -32768.0f);
    EXPECT_EQ(out[4], 16384.0f);
    EXPECT_EQ(out[6], 0.0f); // -0.655 truncates toward zero
}

class Mixer71Test : public ZPALFixture {
  protected:
    Mixer71Test() : ZPALFixture(AL_FORMAT_71CHN32, 48000) {}
};

TEST_F(Mixer71Test, StereoSourceFollowsTheChannelMatrix) {
    std::vector<float> frames;
    for (int i = 0; i < 16; ++i) {
        frames.push_back(1.0f);  // left
        frames.push_back(0.25f); // right
    }
    const int32_t s = Source(Buffer(AL_FORMAT_STEREO_FLOAT32, Bytes(frames), 48000));
    zpalSourcei(s, ZPAL_SOURCE_2D, 1);
    zpalSourcePlay(s);
    // Output frames are 8 floats wide here, so out[8 + k] below is channel k of the second frame.
    const std::vector<float> out = Render(4);
    // FL FR FC LFE BL BR SL SR
    const float expected[8] = {1.0f, 0.25f, 0.70710677f * 1.25f, 0.0f, 1.0f, 0.25f, 0.5f, 0.125f};
    for (int k = 0; k < 8; ++k)
        EXPECT_FLOAT_EQ(out[8 + k], expected[k]) << k;
}

// With no direction to pan to, the level is spread as 1 / sqrt(8), about 0.354, per channel. LFE
// is counted among the 8 but gets the full mono level.
TEST_F(Mixer71Test, SourceAtTheListenerFeedsEveryChannel) {
    const int32_t s = Source(MonoFloat(std::vector<float>(16, 1.0f)));
    zpalSourcePlay(s);
    const std::vector<float> out = Render(2);
    for (int k = 0; k < 8; ++k) {
        const float expected =
            device->channelOrder[k] == kSpeakerLowFrequency ? 1.0f : 1.0f / std::sqrt(8.0f);
        EXPECT_FLOAT_EQ(out[k], expected) << k;
    }
}

// Each row gives what one speaker takes from the left and the right source channel. The layout
// decides where sound goes: 7 channels have a back centre and 8 have the side pair, so the other
// speaker gets 0. A device of 3 channels has no row and stays silent.
TEST(ChannelMatrix, StereoRowsByDeviceChannels) {
    struct Case {
        int32_t D, speaker;
        float left, right;
    } cases[] = {
        {1, kSpeakerFrontCenter, 0.70710677f, 0.70710677f},
        {2, kSpeakerFrontLeft, 1, 0},
        {2, kSpeakerFrontRight, 0, 1},
        {4, kSpeakerBackRight, 0, 1},
        {6, kSpeakerFrontCenter, 0.70710677f, 0.70710677f},
        {6, kSpeakerLowFrequency, 0, 0},
        {7, kSpeakerBackCenter, 0.70710677f, 0.70710677f},
        {7, kSpeakerSideLeft, 0, 0},
        {8, kSpeakerSideLeft, 0.5f, 0},
        {8, kSpeakerBackCenter, 0, 0},
        {3, kSpeakerFrontLeft, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZPAL_SourceChannelGain(2, 0, c.D, c.speaker), c.left) << c.D << " " << c.speaker;
        EXPECT_EQ(ZPAL_SourceChannelGain(2, 1, c.D, c.speaker), c.right) << c.D << " " << c.speaker;
    }
    EXPECT_EQ(ZPAL_SourceChannelGain(1, 0, 8, kSpeakerLowFrequency), 1.0f);
    // A 4-channel source has no mapping either, so its gain is 0.
    EXPECT_EQ(ZPAL_SourceChannelGain(4, 0, 8, kSpeakerFrontLeft), 0.0f);
}

// A full turn is 512 rows, clockwise from ahead: 45 degrees is 64 and 90 degrees is 128. The
// arguments are the ahead part, then the right part. The result has to stay below 512, so a
// direction that rounds up to a full turn wraps to 0, and NaN or no direction gives 0 as well.
TEST(PanningRow, Directions) {
    EXPECT_EQ(ZPAL_PanningRow(1, 0), 0);        // ahead
    EXPECT_EQ(ZPAL_PanningRow(0, 1), 128);      // right
    EXPECT_EQ(ZPAL_PanningRow(-1, 0), 256);     // behind
    EXPECT_EQ(ZPAL_PanningRow(0, -1), 384);     // left
    EXPECT_EQ(ZPAL_PanningRow(1, -0.0001f), 0); // just left of ahead wraps to 0
    EXPECT_EQ(ZPAL_PanningRow(0, 0), 0);
    EXPECT_EQ(ZPAL_PanningRow(std::nanf(""), 1), 0);
    EXPECT_EQ(ZPAL_PanningRow(1, 1), 64);
}

} // namespace
