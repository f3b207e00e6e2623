// Sync groups: the refusals when tracks are added, the state that counts queued commands, and
// tracks mixed sample-locked into the group's one source until the longest has ended.
#include "Files/Sound/AudioSyncGroup.h"
#include "audio/engine_support.h"

namespace audio_test {
namespace {

// Runs sync groups from creation to silence: tracks are added, commands are issued,
// COggAudio_RunPasses carries them out, and Render supplies the mixed output to compare. The
// fixture adds a 48 kHz and a shorter sound to the default ones, before the base set-up runs.
// Tests call COggAudio_RunPasses themselves, so they can look at a group while its commands are
// still queued. Expected mixes come from decoding the same Ogg fixtures through the engine's own
// decoder.
class SyncGroups : public AudioEngineTest {
  protected:
    void SetUp() override {
        DefaultSounds();
        sounds.push_back(Sound("snd_48k", Fixture("tone_48k.ogg"), kLoadCompressed));
        sounds.push_back(Sound("snd_half", Fixture("tone_short.ogg"), kLoadCompressed));
        AudioEngineTest::SetUp();
    }
    // Returns a fixture's samples as DecompressOgg produces them, as the reference for an exact
    // comparison. The sound only points at the image bytes, so the image has to live until
    // decoding is done. Anything the decoder prints is captured and dropped.
    std::vector<int16_t> Decoded(const char* fixture) {
        AudioSound s;
        const std::vector<uint8_t> image = Fixture(fixture);
        s.compressedData = image.data();
        s.compressedLength = static_cast<uint32_t>(image.size());
        testing::internal::CaptureStdout();
        int32_t b = DecompressOgg(&s);
        testing::internal::GetCapturedStdout();
        ZPALBuffer* buffer = ZPAL_FindBuffer(zpalcGetCurrentContext(), b);
        std::vector<int16_t> out(buffer->size / 2);
        // The size is in bytes, hence the halving for 16-bit samples above. The copy has to come
        // before the delete, which gives the buffer's storage up.
        memcpy(out.data(), buffer->samples, buffer->size);
        zpalDeleteBuffers(1, &b);
        return out;
    }
};

TEST_F(SyncGroups, TracksAreRefusedWithTheirReasons) {
    AudioEngine_SetChannelCount(8); // two tracks per group
    const int32_t g = AudioSyncGroup_Create(false);
    ASSERT_GE(g, 0);
    EXPECT_EQ(AudioSyncGroup_Capacity(g), 2);
    // The rows run in order against one group and build on each other. The first accepted track
    // fixes 44100 Hz and one channel, which the next two rows violate. Refused tracks use no slot,
    // so snd_half still gets index 1, and that fills the group for the row after it. A null sound
    // stands for id 99.
    struct Case {
        int32_t group;
        const char* sound;
        int32_t result;
        const char* message;
    } cases[] = {
        {g, nullptr, -1,
         "Audio: sound asset slot 99 is outside the table of 6\nError: no sound exists for soundid 99\n"},
        {g, "snd_long", -1, "Error: cannot play uncompressed sounds in a sync group\n"},
        {g, "snd_music", 0, ""},
        {g, "snd_48k", -1,
         "Error: Cannot mix assets of differing sample rates in a sync group.\nNote: Sync group 0 uses "
         "assets with a "
         "sample rate of 44100Hz, but asset snd_48k has a sample rate of 48000Hz\n"},
        {g, "snd_stereo", -1,
         "Error: Cannot mix assets of differing channel formats in a sync group.\nNote: Sync group 0 uses "
         "assets with "
         "1 channel(s), but asset snd_stereo has 2 channel(s)\n"},
        {g, "snd_half", 1, ""},
        {g, "snd_music", -1, "Warning: Audio sync groups cannot contain more than 2 tracks.\n"},
        {7, "snd_music", -1, ""}, // no such group
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(AudioSyncGroup_AddTrack(c.group, c.sound ? SoundId(c.sound) : 99), c.result) << c.sound;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.sound;
    }
    // The id is used again after the destroy: a group that is gone reads as stopped, with position
    // -1.
    AudioSyncGroup_Destroy(g);
    EXPECT_EQ(AudioSyncGroup_State(g), kSyncStopped);
    EXPECT_EQ(AudioSyncGroup_GetTrackPosition(g), -1.0);
}

TEST_F(SyncGroups, AGroupsPlayLeavesTheMainThreadsNextPlayItsListeners) {
    ZPALContext* ctx = zpalcGetCurrentContext();
    const int32_t g = AudioSyncGroup_Create(false);
    // This takes the last source name handed out, so it must directly follow the create, before
    // anything else makes a source.
    const int32_t source = ctx->nextSourceName - 1; // the group's own source
    ASSERT_EQ(AudioSyncGroup_AddTrack(g, SoundId("snd_music")), 0);
    AudioSyncGroup_Start(g);
    ZPAL_SetPlayListenerMask(2); // the main thread has set a voice up and is about to play it
    COggAudio_RunPasses();       // the group's play, as its thread runs it
    ASSERT_NE(ZPAL_FindSource(ctx, source), nullptr);
    EXPECT_EQ(ZPAL_FindSource(ctx, source)->state, AL_PLAYING);
    EXPECT_EQ(ZPAL_FindSource(ctx, source)->listenerMask, 1u);
    EXPECT_EQ(ctx->pendingListenerMask, 2u);
    AudioSyncGroup_Destroy(g);
}

TEST_F(SyncGroups, CommandsCountBeforeTheThreadRunsThem) {
    const int32_t g = AudioSyncGroup_Create(true);
    AudioSyncGroup_Start(g); // no tracks: nothing
    EXPECT_EQ(AudioSyncGroup_State(g), kSyncStopped);
    ASSERT_EQ(AudioSyncGroup_AddTrack(g, SoundId("snd_music")), 0);
    AudioSyncGroup_Start(g);
    AudioSyncGroup_Pause(g);
    // No pass has run yet, so this answer can only come from the two queued commands, the later
    // one deciding.
    EXPECT_EQ(AudioSyncGroup_State(g), kSyncPaused);
    COggAudio_RunPasses(); // play, then pause
    EXPECT_EQ(AudioSyncGroup_State(g), kSyncPaused);
    AudioSyncGroup_Resume(g);
    COggAudio_RunPasses();
    EXPECT_EQ(AudioSyncGroup_State(g), kSyncPlaying);
    AudioSyncGroup_Stop(g);
    COggAudio_RunPasses();
    EXPECT_EQ(AudioSyncGroup_State(g), kSyncStopped);
}

TEST_F(SyncGroups, TracksMixSampleLockedUntilTheLongestEnds) {
    const std::vector<int16_t> longer = Decoded("tone_mono.ogg"), shorter = Decoded("tone_short.ogg");
    const int32_t g = AudioSyncGroup_Create(false);
    ASSERT_EQ(AudioSyncGroup_AddTrack(g, SoundId("snd_music")), 0);
    ASSERT_EQ(AudioSyncGroup_AddTrack(g, SoundId("snd_half")), 1);
    AudioSyncGroup_Start(g);
    std::vector<int16_t> out;
    // The 20000 extra samples leave room to check the silence after the longer track. A pass comes
    // before each block so that queued commands and track data are handled before output is taken.
    while (out.size() < longer.size() + 20000) {
        COggAudio_RunPasses();
        const std::vector<float> block = Render(512);
        for (size_t i = 0; i < block.size(); i += 2)
            out.push_back(static_cast<int16_t>(std::lround(block[i] * 32768.0f)));
    }
    // The full length means that no difference was found. The search stops at the first one,
    // giving a single failure instead of thousands.
    size_t mismatch = longer.size();
    for (size_t t = 0; t < longer.size() && mismatch == longer.size(); ++t) {
        // Past its end the shorter track adds zero. The sum is held in 32 bits: 30000 + 10000
        // gives 40000, which is then expected as 32767, and the lower limit is -32767, not -32768.
        const int32_t sum = longer[t] + (t < shorter.size() ? shorter[t] : 0);
        if (out[t] != std::clamp(sum, -32767, 32767)) mismatch = t;
    }
    EXPECT_EQ(mismatch, longer.size()) << "first sample that is not the sum";
    for (size_t t = longer.size(); t < out.size(); ++t)
        ASSERT_EQ(out[t], 0) << t;
    EXPECT_EQ(AudioSyncGroup_State(g), kSyncStopped); // every track ended and the buffers drained
}

} // namespace
} // namespace audio_test
