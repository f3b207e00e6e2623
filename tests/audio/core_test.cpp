// The library core: the error word, source and buffer names, parameters with their ranges, queues,
// loop points, the listener, the service tables, and the buffer lifetime rules (samples copied,
// buffers detached from their sources when deleted, nothing left behind by a refusal).
#include "audio_support.h"
#include <mutex>

namespace {

// Adds nothing to the fixture; it gives these tests their own suite name. GoogleTest builds a new
// fixture object for each TEST_F, so a test can't lean on sources or buffers that an earlier one
// made.
class CoreTest : public ZPALFixture {};

TEST_F(CoreTest, ErrorWordKeepsTheLastCodeUntilRead) {
    // Two failing calls with no read between them: the second code replaces the first, so the read
    // gives AL_INVALID_ENUM and AL_INVALID_VALUE is lost. Reading clears the word, but not the
    // copy in the context.
    const int32_t s = Source();
    zpalSourcef(s, AL_PITCH, -1.0f); // invalid value
    zpalSourcef(s, 0x1234, 1.0f);    // invalid enum
    EXPECT_EQ(zpalGetError(), AL_INVALID_ENUM);
    EXPECT_EQ(zpalGetError(), AL_NO_ERROR);
    EXPECT_EQ(context->lastError, AL_INVALID_ENUM); // the context keeps its own copy
}

TEST_F(CoreTest, SourceNamesReuseTheLastDeletedFirst) {
    int32_t names[6];
    zpalGenSources(6, names);
    EXPECT_EQ(names[0], 1);
    EXPECT_EQ(names[5], 6);
    // Freed names behave like a stack. Deleting 3 and then 5 leaves 5 on top, so the next three
    // requests get 5, then 3, and then 7, the first name not handed out before.
    const int32_t gone[] = {3, 5};
    zpalDeleteSources(2, gone);
    int32_t again[3];
    zpalGenSources(3, again);
    EXPECT_EQ(again[0], 5);
    EXPECT_EQ(again[1], 3);
    EXPECT_EQ(again[2], 7);
    // The list keeps creation order with the reused ones at the end.
    std::vector<int32_t> order;
    for (ZPALSource* s = context->sourceHead; s; s = s->next)
        order.push_back(s->name);
    EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 4, 6, 5, 3, 7}));
}

TEST_F(CoreTest, ReusedSourceTakesTheDefaults) {
    const int32_t s = Source();
    zpalSourcef(s, AL_PITCH, 2.0f);
    zpalSourcei(s, AL_LOOPING, 1);
    zpalSourcePlay(s);
    // Deleted while still playing and with two parameters changed, so the state, the pitch and the
    // loop flag would all show through if the reused record were not reset.
    zpalDeleteSources(1, &s);
    const int32_t t = Source();
    // The same name has to come back, or the checks below would look at a record that was new
    // anyway and prove nothing about the reset.
    ASSERT_EQ(t, s);
    float pitch = 0;
    int32_t looping = -1;
    zpalGetSourcef(t, AL_PITCH, &pitch);
    zpalGetSourcei(t, AL_LOOPING, &looping);
    EXPECT_EQ(pitch, 1.0f);
    EXPECT_EQ(looping, 0);
    EXPECT_EQ(State(t), AL_INITIAL);
}

// One setter call and what must come of it: the error word afterwards and the value the getter
// then gives. A negative readBack means that the getter isn't asked, so no case can expect a
// negative value.
struct FloatKeyCase {
    uint32_t key;
    float value;
    uint32_t error;
    float readBack; // through zpalGetSourcef
};

TEST_F(CoreTest, FloatKeysCheckTheirRanges) {
    // NaN compares false with everything, so a check that rejects what is below the minimum or
    // above the maximum would let it through. The range test has to refuse it explicitly or be
    // written as "accept if inside".
    const float nan = std::nanf("");
    // A refused value leaves the parameter as it was, so those cases read back the default: pitch
    // -1 is refused and still reads 1. An accepted value may be adjusted instead: pitch 0 raises
    // no error but reads 0.001.
    const FloatKeyCase cases[] = {
        {AL_PITCH, 0.0f, AL_NO_ERROR, 0.001f},
        {AL_PITCH, -1.0f, AL_INVALID_VALUE, 1.0f},
        {AL_PITCH, 3.0f, AL_NO_ERROR, 3.0f},
        {AL_CONE_INNER_ANGLE, 361.0f, AL_INVALID_VALUE, 360.0f},
        {AL_CONE_OUTER_ANGLE, 90.0f, AL_NO_ERROR, 90.0f},
        {AL_MIN_GAIN, 1.5f, AL_INVALID_VALUE, 0.0f},
        {AL_MAX_GAIN, 0.25f, AL_NO_ERROR, 0.25f},
        {AL_CONE_OUTER_GAIN, nan, AL_INVALID_VALUE, 0.0f},
        {AL_REFERENCE_DISTANCE, -0.5f, AL_INVALID_VALUE, 1.0f},
        {AL_ROLLOFF_FACTOR, 2.0f, AL_NO_ERROR, 2.0f},
        {AL_MAX_DISTANCE, 50.0f, AL_NO_ERROR, 50.0f},
        {AL_DOPPLER_FACTOR, 2.0f, AL_INVALID_VALUE, 1.0f},
        {AL_BYTE_OFFSET, 10.0f, AL_NO_ERROR, 0.0f},
        {AL_POSITION, 1.0f, AL_INVALID_ENUM, -1.0f},
    };
    // A new source for each case keeps an accepted value from becoming the next case's starting
    // point, and reading the error word clears it for the next round.
    for (const FloatKeyCase& c : cases) {
        const int32_t s = Source();
        zpalSourcef(s, c.key, c.value);
        EXPECT_EQ(zpalGetError(), c.error) << std::hex << c.key << " " << c.value;
        if (c.readBack < 0) continue;
        // No case expects -99, so a getter that returns without writing fails the comparison.
        float v = -99;
        zpalGetSourcef(s, c.key, &v);
        EXPECT_FLOAT_EQ(v, c.readBack) << std::hex << c.key;
    }
}

TEST_F(CoreTest, GetterErrorsAndIntegerForms) {
    const int32_t s = Source();
    float f = 0;
    int32_t i = 0;
    zpalGetSourcef(s, AL_GAIN, nullptr);
    EXPECT_EQ(zpalGetError(), AL_INVALID_VALUE);
    zpalGetSourcef(999, AL_GAIN, &f);
    EXPECT_EQ(zpalGetError(), AL_INVALID_NAME);
    zpalGetSourcef(s, AL_SOURCE_STATE, &f); // integer getter only
    EXPECT_EQ(zpalGetError(), AL_INVALID_ENUM);
    zpalGetSourcei(s, AL_PITCH, &i); // float getter only
    EXPECT_EQ(zpalGetError(), AL_INVALID_ENUM);
    // Converting a float that doesn't fit into an int is undefined in C++, so the integer getter
    // has to clamp before it converts. The default maximum distance is such a value.
    zpalGetSourcei(s, AL_MAX_DISTANCE, &i); // the largest float saturates
    EXPECT_EQ(i, INT32_MAX);
    zpalGetSourcei(s, AL_SOURCE_TYPE, &i);
    EXPECT_EQ(i, static_cast<int32_t>(AL_UNDETERMINED));
    zpalGetSourcei(s, AL_DISTANCE_MODEL, &i);
    EXPECT_EQ(i, static_cast<int32_t>(AL_INVERSE_DISTANCE_CLAMPED));
    zpalSourcei(s, AL_SOURCE_RELATIVE, 2);
    EXPECT_EQ(zpalGetError(), AL_INVALID_VALUE);
    zpalSource3f(s, AL_GAIN, 1, 2, 3);
    EXPECT_EQ(zpalGetError(), AL_INVALID_ENUM);
    // Setters ignore names that no source has.
    zpalSourcef(999, AL_PITCH, -1.0f);
    zpalSourcePlay(999);
    // A pitch of -1 would be refused on a real source, so the empty error word means that the name
    // is looked up before the value is checked. The getters differ: for name 999 they report
    // AL_INVALID_NAME.
    EXPECT_EQ(zpalGetError(), AL_NO_ERROR);
}

TEST_F(CoreTest, GainReadsBackAfterTheNextMixedBlock) {
    const int32_t s = Source(MonoFloat(std::vector<float>(4800, 0.25f)));
    zpalSourcePlay(s);
    Render(100);
    // The getter reports the gain the mixer last took over, not the one just requested. Until the
    // next Render it still gives 1.0, so code that sets a gain and reads it at once sees the old
    // value.
    zpalSourcef(s, AL_GAIN, 0.5f);
    float g = 0;
    zpalGetSourcef(s, AL_GAIN, &g);
    EXPECT_EQ(g, 1.0f);
    Render(100);
    zpalGetSourcef(s, AL_GAIN, &g);
    EXPECT_EQ(g, 0.5f);
}

TEST_F(CoreTest, OffsetsStayInsideTheBuffer) {
    // 200000 bytes of 16-bit mono are 100000 frames, about 2.27 seconds at 44100 Hz. An offset of
    // 2.5 seconds would be frame 110250, so it is held at 100000, the position just past the last
    // frame.
    const int32_t b = Buffer(AL_FORMAT_MONO16, std::vector<uint8_t>(200000), 44100);
    const int32_t s = Source(b);
    zpalSourcef(s, AL_SEC_OFFSET, 2.5f);
    EXPECT_EQ(Record(s)->playPosition, 100000u); // the frame count, not 2.5 x 44100
    zpalSourcef(s, AL_SAMPLE_OFFSET, 1234.9f);
    EXPECT_EQ(Record(s)->playPosition, 1234u);
    int32_t offset = -1;
    zpalGetSourcei(s, AL_SAMPLE_OFFSET, &offset); // only while playing or paused
    EXPECT_EQ(offset, 0);
    // Pausing works on a source that has never played, and it makes the stored offset readable
    // without mixing a block that would move it.
    zpalSourcePause(s);
    zpalGetSourcei(s, AL_SAMPLE_OFFSET, &offset);
    EXPECT_EQ(offset, 1234);
    float seconds = 0;
    zpalGetSourcef(s, AL_SEC_OFFSET, &seconds);
    EXPECT_FLOAT_EQ(seconds, 1234.0f / 44100.0f);
}

TEST_F(CoreTest, BufferOnlyChangesWhileInitialOrStopped) {
    const int32_t b = MonoFloat({0.5f, 0.5f});
    const int32_t s = Source(b);
    int32_t has = -1;
    zpalGetSourcei(s, AL_BUFFER, &has);
    EXPECT_EQ(has, 1); // 1 or 0, not the buffer's name
    zpalSourcePlay(s);
    zpalSourcei(s, AL_BUFFER, 0);
    EXPECT_EQ(zpalGetError(), AL_INVALID_VALUE);
    zpalSourceStop(s);
    // An unknown name acts like 0: the buffer the source had before is taken off as well, which
    // the read below confirms.
    zpalSourcei(s, AL_BUFFER, 4242); // no such buffer: no buffer and no error
    EXPECT_EQ(zpalGetError(), AL_NO_ERROR);
    zpalGetSourcei(s, AL_BUFFER, &has);
    EXPECT_EQ(has, 0);
}

TEST_F(CoreTest, QueueAndUnqueue) {
    const int32_t a = MonoFloat({0.1f}), b = MonoFloat({0.2f}), c = MonoFloat({0.3f});
    const int32_t s = Source();
    // Five names go in and three are queued, in the order given: a, b, c. The first of them
    // becomes the current buffer at once, before any play.
    const int32_t queued[] = {a, 0, 777, b, c}; // zero and unknown names are skipped
    zpalSourceQueueBuffers(s, 5, queued);
    int32_t n = 0;
    zpalGetSourcei(s, AL_BUFFERS_QUEUED, &n);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(Record(s)->current->name, a);
    // A buffer sits in one queue at a time.
    const int32_t other = Source();
    // b still waits in the queue of s, so this call is refused and the other source's queue stays
    // empty.
    zpalSourceQueueBuffers(other, 1, &b);
    EXPECT_EQ(zpalGetError(), AL_INVALID_VALUE);
    zpalGetSourcei(other, AL_BUFFERS_QUEUED, &n);
    EXPECT_EQ(n, 0);

    int32_t out[3] = {};
    zpalSourceUnqueueBuffers(s, 1, out); // nothing processed yet
    EXPECT_EQ(zpalGetError(), AL_INVALID_VALUE);
    zpalSourcePlay(s);
    Render(1); // a: one frame, played and left
    zpalGetSourcei(s, AL_BUFFERS_PROCESSED, &n);
    EXPECT_EQ(n, 1);
    // Asking for more than has been processed is refused as a whole. One buffer is done and two
    // are wanted, so none is removed, and the next call still gets a.
    zpalSourceUnqueueBuffers(s, 2, out);
    EXPECT_EQ(zpalGetError(), AL_INVALID_VALUE);
    zpalSourceUnqueueBuffers(s, 1, out);
    EXPECT_EQ(out[0], a);
    zpalGetSourcei(s, AL_BUFFERS_QUEUED, &n);
    EXPECT_EQ(n, 2);
    zpalSourceStop(s); // every buffer counts as processed
    zpalGetSourcei(s, AL_BUFFERS_PROCESSED, &n);
    EXPECT_EQ(n, 2);
    zpalSourceUnqueueBuffers(s, 2, out);
    EXPECT_EQ(out[0], b);
    EXPECT_EQ(out[1], c);
    EXPECT_EQ(Record(s)->current, nullptr);
    zpalSourceQueueBuffers(other, 1, &b); // free again
    EXPECT_EQ(zpalGetError(), AL_NO_ERROR);
}

TEST_F(CoreTest, LoopPointsKeepAtLeastOneFrame) {
    const int32_t b = MonoFloat(std::vector<float>(1000, 0.0f), 1000);
    const int32_t s = Source(b);
    // The loop points are set through a source but stored in the buffer, so sources that play the
    // same buffer share them. At 1000 Hz a time of 0.001 seconds is one frame, which makes the
    // numbers below easy to follow.
    ZPALBuffer* buffer = Record(s)->current;
    zpalSourced(s, ZPAL_LOOP_END, 0.0); // 0 means the whole buffer
    EXPECT_EQ(buffer->loopEnd, 1000u);
    zpalSourced(s, ZPAL_LOOP_END, 0.5);
    EXPECT_EQ(buffer->loopEnd, 500u);
    // 0.75 seconds is frame 750, past the end at 500, so the start is held at 499. That in turn
    // limits the end: 0.1 seconds would be frame 100 but is raised to 499 + 1 = 500.
    zpalSourced(s, ZPAL_LOOP_START, 0.75); // beyond the end: end - 1
    EXPECT_EQ(buffer->loopStart, 499u);
    zpalSourced(s, ZPAL_LOOP_START, -1.0); // negative counts as huge
    EXPECT_EQ(buffer->loopStart, 499u);
    zpalSourced(s, ZPAL_LOOP_END, 0.1); // never before start + 1
    EXPECT_EQ(buffer->loopEnd, 500u);
    zpalSourced(s, ZPAL_LOOP_START, 0.2);
    EXPECT_EQ(buffer->loopStart, 200u);
    zpalSourced(s, ZPAL_LOOP_END, 5.0);
    EXPECT_EQ(buffer->loopEnd, 1000u);
    // This setter takes the loop points but refuses the pitch, although zpalSourcef accepts that
    // key.
    zpalSourced(s, AL_PITCH, 1.0);
    EXPECT_EQ(zpalGetError(), AL_INVALID_ENUM);
}

TEST_F(CoreTest, BufferDataChecks) {
    int32_t b = 0;
    zpalGenBuffers(1, &b);
    const uint8_t six[6] = {};
    // The order of the cases matters: the valid one comes last, because the queries after the loop
    // read back its format, size and rate. The quad case also shows the order of the checks: 6
    // bytes are no whole 8-byte frame either, yet the error is about the format.
    struct Case {
        int32_t name;
        uint32_t format;
        int32_t size;
        int32_t rate;
        uint32_t error;
    } cases[] = {
        {b, AL_FORMAT_STEREO16, 6, 44100, AL_INVALID_VALUE}, // not whole 4-byte frames
        {b, AL_FORMAT_QUAD16, 6, 44100, AL_INVALID_ENUM},
        {b, 0x9999, 6, 44100, AL_INVALID_ENUM},
        {b, AL_FORMAT_MONO8, 0, 44100, AL_INVALID_VALUE},
        {b, AL_FORMAT_MONO8, 6, 0, AL_INVALID_VALUE}, // a rate of 0 could never play out
        {0, AL_FORMAT_MONO8, 6, 44100, AL_INVALID_VALUE},
        {b + 1, AL_FORMAT_MONO8, 6, 44100, AL_INVALID_VALUE},
        {b, AL_FORMAT_STEREO_DOUBLE_EXT, 6, 44100, AL_INVALID_VALUE},
        {b, AL_FORMAT_MONO16, 6, 22050, AL_NO_ERROR},
    };
    for (const Case& c : cases) {
        zpalBufferData(c.name, c.format, six, c.size, c.rate);
        EXPECT_EQ(zpalGetError(), c.error) << std::hex << c.format << std::dec << " size " << c.size;
    }
    int32_t v = 0;
    zpalGetBufferi(b, AL_FREQUENCY, &v);
    EXPECT_EQ(v, 22050);
    zpalGetBufferi(b, AL_BITS, &v);
    EXPECT_EQ(v, 16);
    zpalGetBufferi(b, AL_CHANNELS, &v);
    EXPECT_EQ(v, 1);
    zpalGetBufferi(b, AL_SIZE, &v);
    EXPECT_EQ(v, 6);
    // Name 0 is reported differently by the two calls: AL_INVALID_NAME here, AL_INVALID_VALUE from
    // zpalBufferData above.
    zpalGetBufferi(0, AL_SIZE, &v);
    EXPECT_EQ(zpalGetError(), AL_INVALID_NAME);
    zpalGetBufferi(b, AL_PITCH, &v);
    EXPECT_EQ(zpalGetError(), AL_INVALID_ENUM);
    EXPECT_TRUE(zpalIsBuffer(b));
    EXPECT_FALSE(zpalIsBuffer(0));
    // Buffer names are never reused.
    zpalDeleteBuffers(1, &b);
    int32_t next = 0;
    zpalGenBuffers(1, &next);
    EXPECT_EQ(next, b + 1);
}

TEST_F(CoreTest, BufferKeepsItsOwnCopyOfTheSamples) {
    // A script buffer may be freed or rewritten while the sound plays.
    auto* samples = static_cast<float*>(malloc(4 * sizeof(float)));
    for (int i = 0; i < 4; ++i)
        samples[i] = 0.5f;
    int32_t b = 0;
    zpalGenBuffers(1, &b);
    zpalBufferData(b, AL_FORMAT_MONO_FLOAT32, samples, 16, 48000);
    // Overwritten and freed before the source even starts. Had the library kept the pointer, the
    // mix would show 9.0 or read freed memory.
    samples[0] = 9.0f;
    free(samples);
    const int32_t s = Source(b);
    zpalSourcei(s, ZPAL_SOURCE_2D, 1);
    zpalSourcePlay(s);
    const std::vector<float> out = Render(3);
    EXPECT_EQ(out[0], 0.5f);
    // The output is interleaved stereo, so index 4 is the left sample of the third frame.
    EXPECT_EQ(out[4], 0.5f);
}

TEST_F(CoreTest, OwnedDataIsFreedOnceAndTheCopyStillPlays) {
    // Taken from the library's own allocator, because the library will free it. 8 bytes hold four
    // 16-bit samples, and 16384 / 32768 gives the 0.5 expected at the end.
    auto* block = static_cast<int16_t*>(ZPAL_Alloc(8));
    block[0] = block[1] = block[2] = block[3] = 16384;
    int32_t b = 0;
    zpalGenBuffers(1, &b);
    zpalBufferData(b, AL_FORMAT_MONO16, block, 8, 48000);
    ZPAL_BufferOwnData(b); // the library frees the handed block (ASan reports a leak otherwise)
    // A second call for the same buffer must do nothing, or the block would be freed twice. After
    // the first call the block belongs to the library and the test no longer touches it.
    ZPAL_BufferOwnData(b);
    ZPAL_BufferSetName(b, "shot");
    EXPECT_EQ(ZPAL_FindBuffer(context, b)->label, "shot");
    const int32_t s = Source(b);
    zpalSourcei(s, ZPAL_SOURCE_2D, 1);
    zpalSourcePlay(s);
    EXPECT_EQ(Render(2)[0], 0.5f);
}

TEST_F(CoreTest, DeletingAPlayingBufferDetachesIt) {
    const int32_t a = MonoFloat(std::vector<float>(100, 0.25f));
    const int32_t b = MonoFloat(std::vector<float>(100, 0.75f));
    const int32_t queued = Source();
    const int32_t both[] = {a, b};
    zpalSourceQueueBuffers(queued, 2, both);
    zpalSourcei(queued, ZPAL_SOURCE_2D, 1);
    const int32_t single = Source(a);
    zpalSourcePlay(queued);
    zpalSourcePlay(single);
    PlaybackEndTracker tracker;
    ZPAL_SetPlaybackEndTracker(&tracker);
    // The second argument is the voice id that is checked at the end. The ids run against the
    // order in which the sources will end, so the result can't match by mere order of
    // registration.
    tracker.Register(queued, 1, 10);
    tracker.Register(single, 2, 20);

    zpalDeleteBuffers(1, &a); // current of both sources
    int32_t n = 0;
    zpalGetSourcei(queued, AL_BUFFERS_QUEUED, &n);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(Record(queued)->current->name, b); // the queue moves on
    EXPECT_EQ(State(single), AL_STOPPED);        // nothing left to play: it ended
    EXPECT_EQ(Render(2)[0], 0.75f);

    zpalDeleteBuffers(1, &b);
    EXPECT_EQ(State(queued), AL_STOPPED);
    EXPECT_EQ(Record(queued)->queueHead, nullptr);
    tracker.Deliver();
    ASSERT_EQ(tracker.Delivered().size(), 2u);
    // The ends arrive in the order they happened, not in the order of registration: the single
    // source ended when a was deleted, the queued one only when b went too. One Deliver call hands
    // over both.
    EXPECT_EQ(tracker.Delivered()[0].voiceId, 2u);
    EXPECT_EQ(tracker.Delivered()[1].voiceId, 1u);
    Render(10); // nothing refers to the freed buffers any more (ASan)
}

TEST_F(CoreTest, DeletingASourceReleasesItsQueue) {
    const int32_t a = MonoFloat({0.5f});
    const int32_t s = Source();
    zpalSourceQueueBuffers(s, 1, &a);
    zpalDeleteSources(1, &s);
    const int32_t t = Source(); // the same record, reused
    const int32_t u = Source();
    // If the deleted source had kept its hold on a, this would be refused with AL_INVALID_VALUE,
    // since a buffer can't sit in two queues.
    zpalSourceQueueBuffers(u, 1, &a);
    EXPECT_EQ(zpalGetError(), AL_NO_ERROR);
    EXPECT_EQ(Record(t)->queueHead, nullptr);
}

TEST_F(CoreTest, PcmRefusalLeavesNoBuffer) {
    const uint8_t three[3] = {};
    // The arguments after the data are size in bytes, channels, bits and rate. Two channels of 16
    // bits need 4 bytes a frame, so 3 bytes can't be divided; as 8-bit mono, the same 3 bytes are
    // three frames and are accepted below.
    EXPECT_EQ(ZPAL_CreateBufferFromPCM(three, 3, 2, 16, 44100), 0); // not whole frames
    EXPECT_EQ(ZPAL_CreateBufferFromPCM(three, 3, 3, 16, 44100), 0); // 3 channels
    EXPECT_EQ(ZPAL_CreateBufferFromPCM(three, 3, 1, 24, 44100), 0); // 24 bits
    // Returning 0 is not enough: a buffer generated before the refusal has to be gone from the
    // context's list too, since the caller has no name to delete it by.
    EXPECT_EQ(context->bufferHead, nullptr);
    const int32_t b = ZPAL_CreateBufferFromPCM(three, 3, 1, 8, 8000);
    ASSERT_NE(b, 0);
    int32_t v = 0;
    zpalGetBufferi(b, AL_CHANNELS, &v);
    EXPECT_EQ(v, 1);
}

TEST_F(CoreTest, ListenerKeysAndDistanceModel) {
    zpalListenerf(AL_GAIN, -1.0f);
    EXPECT_EQ(zpalGetError(), AL_INVALID_VALUE);
    zpalListenerf(AL_PITCH, 1.0f);
    EXPECT_EQ(zpalGetError(), AL_INVALID_ENUM);
    // Six floats in two groups: the first three are the forward direction, the last three the up
    // direction. Index 2 of the first is 1 and index 1 of the second is -1.
    const float orientation[] = {0, 0, 1, 0, -1, 0};
    zpalListenerfv(AL_ORIENTATION, orientation);
    EXPECT_EQ(context->listenerAt[2], 1.0f);
    EXPECT_EQ(context->listenerUp[1], -1.0f);
    const float gain = 0.5f;
    // The context lock must therefore be recursive; with a plain mutex this call would block on
    // itself.
    zpalListenerfv(AL_GAIN, &gain); // takes the lock again inside
    EXPECT_EQ(context->listenerGain, 0.5f);
    zpalListener3f(AL_DIRECTION, 1, 2, 3);
    EXPECT_EQ(zpalGetError(), AL_INVALID_ENUM);
    zpalDistanceModel(ZPAL_EXPONENT_DISTANCE_SCALED);
    EXPECT_EQ(context->distanceModel, static_cast<int32_t>(ZPAL_EXPONENT_DISTANCE_SCALED));
    zpalDistanceModel(0xD009);
    EXPECT_EQ(zpalGetError(), AL_INVALID_VALUE);
    zpalDistanceModel(AL_NONE);
    EXPECT_EQ(context->distanceModel, 0);
}

TEST_F(CoreTest, PlayStampsTheSourceAndStopKeepsThePosition) {
    const int32_t s = Source(MonoFloat(std::vector<float>(1000, 0.1f)));
    // The mask and the frame time are library-wide settings that a source copies when it starts,
    // so they have to be set before the play call they are meant for.
    ZPAL_SetPlayListenerMask(6);
    ZPAL_SetFrameTime(777);
    zpalSourcePlay(s);
    EXPECT_EQ(Record(s)->listenerMask, 6u);
    EXPECT_EQ(Record(s)->startTime, 777);
    EXPECT_TRUE(Record(s)->justStarted);
    ZPAL_SetPlayListenerMask(1);
    zpalSourcePlay(s);
    Render(100);
    zpalSourceStop(s);
    zpalSourcePlay(s); // continues where it stopped
    // Read without another Render, so 100 is the position the stop left behind, not something
    // mixed since. Starting from the beginning again takes an explicit offset or rewind.
    EXPECT_EQ(Record(s)->playPosition, 100u);
}

TEST(ZPALTables, RefuseMissingEntries) {
    // The setters return 1 for a refusal and 0 for success. This table lacks just the aligned
    // allocation, which is enough to refuse all of it.
    ZPALAllocatorFunctions allocator = {malloc, nullptr, free};
    EXPECT_EQ(ZPAL_SetAllocatorFunctions(&allocator), 1);
    EXPECT_EQ(ZPAL_SetAllocatorFunctions(nullptr), 1);
    ZPALMutexFunctions locks = {};
    EXPECT_EQ(ZPAL_SetMutexFunctions(&locks), 1);
    ZPALThreadFunctions threads = {};
    EXPECT_EQ(ZPAL_SetThreadFunctions(&threads), 1);
    ZPALFileFunctions files = {};
    EXPECT_EQ(ZPAL_SetFilesystemFunctions(&files), 1);
    ZPALThreadHandle empty;
    EXPECT_FALSE(ZPAL_ThreadShouldStop(&empty));
    ZPAL_ThreadJoin(&empty); // nothing for an empty holder
}

// Installed tables carry every allocation, lock and thread of the library.
struct Counting {
    // Blocks still out: an allocation adds one and a free takes one away, so 0 means that
    // everything came back. Being atomic, the count stays right when several threads allocate.
    static std::atomic<int>& Blocks() {
        static std::atomic<int> n{0};
        return n;
    }
    static std::atomic<int>& Locks() {
        static std::atomic<int> n{0};
        return n;
    }
    static void* Alloc(size_t n) {
        Blocks()++;
        return calloc(1, n);
    }
    static void* AllocAligned(size_t a, size_t n) {
        Blocks()++;
        void* p = nullptr;
        // posix_memalign refuses an alignment smaller than a pointer, so smaller requests are
        // raised to that size. The block is zeroed to match Alloc, which uses calloc.
        return posix_memalign(&p, a < sizeof(void*) ? sizeof(void*) : a, n) == 0 ? memset(p, 0, n) : nullptr;
    }
    static void Free(void* p) {
        Blocks()--;
        free(p);
    }
    static void* MutexCreate() {
        Locks()++;
        // Recursive because the library locks again while it already holds the lock, as
        // zpalListenerfv does for the gain. The library sees just a void pointer, so the other
        // three functions must cast to this same type.
        return new std::recursive_mutex;
    }
    static void MutexDestroy(void* m) {
        Locks()--;
        delete static_cast<std::recursive_mutex*>(m);
    }
    static void MutexLock(void* m) { static_cast<std::recursive_mutex*>(m)->lock(); }
    static void MutexUnlock(void* m) { static_cast<std::recursive_mutex*>(m)->unlock(); }
};

TEST(ZPALTables, InstalledTablesCarryEveryBlockAndLock) {
    const ZPALAllocatorFunctions allocator = {Counting::Alloc, Counting::AllocAligned, Counting::Free};
    const ZPALMutexFunctions locks = {Counting::MutexCreate, Counting::MutexDestroy, Counting::MutexLock,
                                      Counting::MutexUnlock};
    // Installed before any library object is made here. A lock created by one table can't be used
    // through another, and a block freed through a different table would throw the count off.
    ASSERT_EQ(ZPAL_SetAllocatorFunctions(&allocator), 0);
    ASSERT_EQ(ZPAL_SetMutexFunctions(&locks), 0);
    {
        ZPALBusList buses;
        buses.Init();
        ALCdevice_manual device(AL_FORMAT_STEREO16, 48000);
        ZPALContext* context = ZPAL_ContextCreate(&device);
        zpalcMakeContextCurrent(context);
        int32_t source = 0;
        zpalGenSources(1, &source);
        // 64 bytes of 16-bit stereo are 16 frames. The call makes its own copy, so the temporary
        // vector may end with this statement.
        const int32_t buffer = ZPAL_CreateBufferFromPCM(std::vector<uint8_t>(64).data(), 64, 2, 16, 44100);
        zpalSourcei(source, AL_BUFFER, buffer);
        zpalSourcePlay(source);
        std::vector<int16_t> out(64);
        device.Render(out.data(), 32);
        EXPECT_GT(Counting::Blocks().load(), 0);
        EXPECT_GT(Counting::Locks().load(), 0);
        buses.Shutdown();
        // The context is taken out of use before it is destroyed, so the library's current context
        // never points to freed memory.
        zpalcMakeContextCurrent(nullptr);
        ZPAL_ContextDestroy(context); // also frees the sources and buffers still listed
    }
    // The scope has closed by now, so the device and the bus list are destroyed as well. Counting
    // inside it would still include whatever they hold until their destructors run.
    EXPECT_EQ(Counting::Locks().load(), 0);
    // The debug record of mixed blocks lives on; everything else is back.
    EXPECT_LE(Counting::Blocks().load(), 1);
    // Replaces the counting allocator for whatever runs next in this process. A block still out
    // can be returned through this table, because both tables get their memory from the C library
    // and release it with free.
    const ZPALAllocatorFunctions plain = {[](size_t n) { return calloc(1, n); },
                                          [](size_t a, size_t n) -> void* {
                                              void* p = nullptr;
                                              return posix_memalign(&p, a < 8 ? 8 : a, n) == 0 ? p : nullptr;
                                          },
                                          free};
    ZPAL_SetAllocatorFunctions(&plain);
}

} // namespace
