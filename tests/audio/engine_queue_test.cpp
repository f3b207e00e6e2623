// Buffer sounds and play queues: sounds made from binary buffers, regions queued on one voice and
// given back in "Audio Playback" events, and the buffers' use counts.
#include "Files/Buffer/IBuffer.h"
#include "Files/Sound/AudioQueue.h"
#include "Files/Sound/Audio_Interface.h"
#include "audio/engine_support.h"
#include <chrono>

namespace audio_test {
namespace {

class Queues : public AudioEngineTest {
  protected:
    // A binary buffer of n 16-bit samples, sample i = base + i.
    int32_t SampleBuffer(int32_t n, int16_t base) {
        const int32_t index = g_AudioHost.bufferCreate(n * 2, BUFFER_FIXED, 1);
        IBuffer* b = g_AudioHost.bufferGet(index);
        for (int32_t i = 0; i < n; ++i) {
            const int16_t v = static_cast<int16_t>(base + i);
            memcpy(b->m_data + 2 * i, &v, 2);
        }
        b->m_usedSize = n * 2;
        return index;
    }
    int32_t UseCount(int32_t buffer) { return g_AudioHost.bufferGet(buffer)->m_refCount; }
    void TearDown() override {
        AudioEngineTest::TearDown();
        for (int32_t i = 0; i < 16; ++i)
            g_AudioHost.bufferFree(i);
    }
};

TEST_F(Queues, BufferSoundsPlayTheirSamplesAndGiveTheirSlotsBack) {
    const int32_t buffer = SampleBuffer(1000, 100);
    const int32_t id = Audio_CreateBufferSoundFrom(buffer, 2, kRate, 200, 1600, 0); // samples 100 .. 899
    EXPECT_EQ(id, 100000);
    EXPECT_EQ(UseCount(buffer), 1);
    EXPECT_EQ(Audio_GetName(id), "<undefined>");
    EXPECT_FLOAT_EQ(AudioEngine_SoundLength(id), 800.0f / kRate);
    const int32_t voice = Play(id);
    zpalSourcei(AudioEngine_FindVoice(voice)->Source(), ZPAL_SOURCE_2D, 1);
    const std::vector<float> out = Render(4);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(out[2 * t] * 32768.0f, 200.0f + t) << t;
    EXPECT_TRUE(Audio_FreeBufferSound(id));
    EXPECT_FALSE(AudioEngine_FindVoice(voice)->InUse()); // its voice stopped at once
    EXPECT_EQ(UseCount(buffer), 0);
    EXPECT_FALSE(Audio_FreeBufferSound(id));
    EXPECT_EQ(Audio_CreateBufferSoundFrom(buffer, 2, kRate, 0, 2000, 1), 100000); // the slot again
    g_AudioHost.bufferGet(buffer)->m_refCount = 0;
    EXPECT_TRUE(Audio_FreeBufferSound(100000));
    EXPECT_EQ(std::string(debugLog.Text()), "Decrementing buffer ref count to less than zero\n");
    // Data the library refuses (an odd byte count of 16-bit samples) makes no sound.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Audio_CreateBufferSoundFrom(buffer, 2, kRate, 0, 3, 0), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("audio_create_buffer_sound: can't create buffer"),
              std::string::npos);
    EXPECT_EQ(g_AudioSounds.bufferSounds[0], nullptr);
}

TEST_F(Queues, RegionsPlayBackToBackAndComeBackOneEventEach) {
    testing::internal::CaptureStdout();
    const int32_t queue = Audio_CreatePlayQueue(2, kRate, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "create queue 200000\n");
    const int32_t a = SampleBuffer(300, 0), b = SampleBuffer(300, 1000);
    const int32_t v1 = Audio_QueueSound(queue, a, 0, 600);
    const int32_t v2 = Audio_QueueSound(queue, b, 0, 600);
    EXPECT_EQ(v1, v2); // one voice, not started
    AudioVoice* voice = AudioEngine_FindVoice(v1);
    EXPECT_EQ(StateOf(voice), AL_INITIAL);
    EXPECT_EQ(UseCount(a), 1);
    EXPECT_EQ(Play(queue), v1 + 1); // the queue's voice, set up again
    testing::internal::CaptureStdout();
    EXPECT_EQ(Play(queue), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: Can only play one instance of each audio queue.\n");
    zpalSourcei(voice->Source(), ZPAL_SOURCE_2D, 1);
    const std::vector<float> out = Render(400);
    EXPECT_EQ(out[2 * 299] * 32768.0f, 299.0f);
    EXPECT_EQ(out[2 * 300] * 32768.0f, 1000.0f); // the second region follows without a gap
    Frame();
    std::vector<Posted> back = TakeEvents(kAsyncAudioPlayback);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]["queue_id"], "200000");
    EXPECT_EQ(back[0]["buffer_id"], std::to_string(a));
    EXPECT_EQ(back[0]["queue_shutdown"], "0");
    EXPECT_EQ(UseCount(a), 0);
    EXPECT_EQ(UseCount(b), 1);
    Frame();
    EXPECT_TRUE(TakeEvents(kAsyncPlaybackEnded).empty()); // a queue's voice has no end event
}

TEST_F(Queues, FreeingAQueueGivesEveryRegionBackAtOnce) {
    const int32_t queue = Audio_CreatePlayQueue(1, 8000, 1);
    const int32_t buffer = SampleBuffer(100, 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_GE(Audio_QueueSound(queue, buffer, 0, 40), 0);
    EXPECT_EQ(UseCount(buffer), 3);
    g_AudioHost.bufferFree(buffer); // deleted by the script before its notices: they still come
    EXPECT_TRUE(Audio_FreePlayQueue(queue));
    std::vector<Posted> back = TakeEvents(kAsyncAudioPlayback);
    ASSERT_EQ(back.size(), 3u);
    for (const Posted& p : back) {
        EXPECT_EQ(p["queue_id"], "200000");
        EXPECT_EQ(p["queue_shutdown"], "1");
    }
    EXPECT_FALSE(Audio_FreePlayQueue(queue));
    EXPECT_FALSE(Audio_FreePlayQueue(5));
}

// Fifty thousand regions are queued and, the queue freed, given back, each with its notice, in time
// that grows with their number: ten times the regions cost about ten times a tenth's time (each region
// looked for a free slot, and each given back for its buffer sound, from the first slot: a hundred
// times, seconds). The buffer sound made next takes the lowest slot. Both counts run in this process,
// so a slow or loaded machine, or the sanitizer's allocator, slows them alike.
TEST_F(Queues, FiftyThousandRegionsAreQueuedAndGivenBackQuickly) {
    const int32_t buffer = SampleBuffer(100, 0);
    auto queueAndGiveBack = [&](int32_t regions) {
        const int32_t queue = Audio_CreatePlayQueue(2, kRate, 0);
        const auto start = std::chrono::steady_clock::now();
        for (int32_t i = 0; i < regions; ++i)
            EXPECT_GE(Audio_QueueSound(queue, buffer, 2 * (i % 50), 2), 0);
        EXPECT_EQ(UseCount(buffer), regions);
        EXPECT_TRUE(Audio_FreePlayQueue(queue));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(TakeEvents(kAsyncAudioPlayback).size(), static_cast<size_t>(regions));
        EXPECT_EQ(UseCount(buffer), 0);
        return seconds;
    };
    const double tenth = queueAndGiveBack(5000), all = queueAndGiveBack(50000);
    EXPECT_LT(all, 30 * tenth + 0.05) << "queueing and giving back the regions took too long (" << all
                                      << " s; a tenth of them " << tenth << " s)";
    EXPECT_EQ(Audio_CreateBufferSoundFrom(buffer, 2, kRate, 0, 2, 0), 100000);
}

// No more buffer sounds or play queues exist at once than their ids hold: the next buffer sound was
// numbered as play queue 0, and the next queue as stream 0.
TEST_F(Queues, NoMoreBufferSoundsOrQueuesThanTheirIdsHold) {
    const int32_t buffer = SampleBuffer(4, 0);
    for (int32_t i = 0; i < kSoundSpace; ++i)
        ASSERT_EQ(Audio_CreateBufferSoundFrom(buffer, 2, kRate, 0, 2, 0), kBufferSoundBase + i);
    testing::internal::CaptureStdout();
    for (int32_t i = 0; i < kSoundSpace; ++i)
        ASSERT_EQ(Audio_CreatePlayQueue(2, kRate, 0), kPlayQueueBase + i);
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_EQ(Audio_CreateBufferSoundFrom(buffer, 2, kRate, 0, 2, 0), -1);
    EXPECT_EQ(Audio_CreatePlayQueue(2, kRate, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "audio_create_buffer_sound: no more than 100000 can exist at once\n"
              "audio_create_play_queue: no more than 100000 can exist at once\n");
    EXPECT_TRUE(Audio_FreeBufferSound(kBufferSoundBase + 5));
    EXPECT_EQ(Audio_CreateBufferSoundFrom(buffer, 2, kRate, 0, 2, 0), kBufferSoundBase + 5);
    g_AudioHost.bufferGet(buffer)->m_refCount = 0;
}

// A region queued while the queue's voice fades out goes to a new voice; freeing the queue then
// gives back the regions of both voices, each with its notice, so no buffer stays in use.
TEST_F(Queues, FreeingAQueueGivesBackTheRegionsOfItsFadingVoiceToo) {
    const int32_t queue = Audio_CreatePlayQueue(2, kRate, 0);
    const int32_t a = SampleBuffer(100, 0), b = SampleBuffer(100, 500);
    const int32_t first = Audio_QueueSound(queue, a, 0, 200);
    ASSERT_GE(Play(queue), 0);
    Audio_StopAll(false); // the voice fades
    const int32_t second = Audio_QueueSound(queue, b, 0, 200);
    ASSERT_GE(second, 0);
    EXPECT_NE(AudioEngine_FindVoice(second), AudioEngine_FindVoice(first + 1));
    EXPECT_TRUE(Audio_FreePlayQueue(queue));
    std::vector<Posted> back = TakeEvents(kAsyncAudioPlayback);
    ASSERT_EQ(back.size(), 2u);
    for (const Posted& p : back)
        EXPECT_EQ(p["queue_shutdown"], "1");
    for (int i = 0; i < 4; ++i)
        Frame();
    EXPECT_TRUE(TakeEvents(kAsyncAudioPlayback).empty());
    EXPECT_EQ(UseCount(a), 0);
    EXPECT_EQ(UseCount(b), 0);
    EXPECT_EQ(std::string(debugLog.Text()), "");
    // A queue played before any region was queued: its voice stops with it, so the next queue in
    // the slot plays.
    const int32_t empty = Audio_CreatePlayQueue(2, kRate, 0);
    const int32_t voice = Play(empty);
    ASSERT_GE(voice, 0);
    EXPECT_TRUE(Audio_FreePlayQueue(empty));
    EXPECT_FALSE(AudioEngine_FindVoice(voice)->InUse());
    EXPECT_EQ(Audio_CreatePlayQueue(2, kRate, 0), empty);
    EXPECT_GE(Play(empty), 0);
}

TEST_F(Queues, AQueueNeverTakesOverAVoiceThatNowPlaysAnotherSound) {
    const int32_t queue = Audio_CreatePlayQueue(2, kRate, 0);
    const int32_t buffer = SampleBuffer(100, 0);
    const int32_t first = Audio_QueueSound(queue, buffer, 0, 200);
    Audio_StopAll(true); // the queue's voice is reset: its region comes back
    EXPECT_EQ(TakeEvents(kAsyncAudioPlayback).size(), 0u);
    Frame();
    EXPECT_EQ(TakeEvents(kAsyncAudioPlayback).size(), 1u);
    const int32_t other = Play(SoundId("snd_long"), 0, true);
    AudioVoice* reused = AudioEngine_FindVoice(other);
    EXPECT_EQ(reused, g_AudioVoices[0]); // the free voice the queue had
    const int32_t second = Audio_QueueSound(queue, buffer, 0, 200);
    EXPECT_GT(second, first);
    EXPECT_NE(AudioEngine_FindVoice(second), reused);
    int32_t queued = 0;
    zpalGetSourcei(reused->Source(), AL_BUFFERS_QUEUED, &queued);
    EXPECT_EQ(queued, 0);
    EXPECT_TRUE(AudioEngine_IsPlaying(other));
}

} // namespace
} // namespace audio_test
