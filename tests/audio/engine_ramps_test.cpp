// Gain ramps on the runner's clock: a ramp's value between its ends, the list of moving ramps, and
// fades of sounds, voices and audio groups reaching the sources once per frame.
#include "audio/engine_support.h"

namespace audio_test {
namespace {

class Ramps : public AudioEngineTest {};

TEST_F(Ramps, ARampMovesWithTheClockAndLeavesTheListAtItsEnd) {
    const int32_t before = GainRamps_ActiveCount();
    GainRamp ramp;
    ramp.Set(0.0f, 1000);
    ramp.Set(0.0f, 1000); // set twice: one entry
    EXPECT_EQ(GainRamps_ActiveCount(), before + 1);
    const std::pair<int64_t, float> table[] = {
        {0, 1.0f}, {250, 0.75f}, {250, 0.5f}, {499, 0.001f}, {1, 0.0f}};
    for (auto [step, value] : table) {
        AdvanceMs(step);
        GainRamps_AdvanceAll();
        EXPECT_NEAR(ramp.Get(), value, 1e-5) << step;
    }
    EXPECT_FALSE(GainRamps_IsActive(&ramp));
    EXPECT_EQ(GainRamps_ActiveCount(), before);
    // A time of 0 (or less) sets at once and takes the ramp out of the list.
    ramp.Set(0.8f, 1000);
    ramp.Set(0.3f, -5);
    EXPECT_EQ(ramp.Get(), 0.3f);
    EXPECT_FALSE(GainRamps_IsActive(&ramp));
    {
        GainRamp gone;
        gone.Set(1.0f, 50);
        EXPECT_TRUE(GainRamps_IsActive(&gone));
    }
    EXPECT_EQ(GainRamps_ActiveCount(), before); // an owner that goes takes its ramp along
}

TEST_F(Ramps, SoundFadesReachEveryVoiceAtTheFrame) {
    const int32_t snd = SoundId("snd_long");
    const int32_t early = Play(snd, 0, true);
    AudioEngine_SetGain(snd, 0.5f, 1000);
    AdvanceMs(500);
    const int32_t late = Play(snd, 0, true); // started during the fade: it fades too
    Frame();
    for (int32_t id : {early, late})
        EXPECT_NEAR(SourceOf(AudioEngine_FindVoice(id))->targetGain, 0.75f, 1e-5) << id;
    EXPECT_NEAR(AudioEngine_GetGain(snd), 0.75f, 1e-5);
    AdvanceMs(600);
    Frame();
    EXPECT_FLOAT_EQ(SourceOf(AudioEngine_FindVoice(early))->targetGain, 0.5f);
    // A voice's own fade multiplies the sound's.
    AudioEngine_SetGain(late, 0.0f, 200);
    AdvanceMs(100);
    Frame();
    EXPECT_NEAR(SourceOf(AudioEngine_FindVoice(late))->targetGain, 0.25f, 1e-5);
    EXPECT_NEAR(SourceOf(AudioEngine_FindVoice(early))->targetGain, 0.5f, 1e-5);
    // A negative gain is 0.
    AudioEngine_SetGain(early, -3.0f, 0);
    EXPECT_EQ(SourceOf(AudioEngine_FindVoice(early))->targetGain, 0.0f);
}

TEST_F(Ramps, GroupGainScalesItsVoices) {
    const int32_t id = Play(SoundId("snd_long"), 0, true);
    AudioGroup_SetGain(0, 0.5f, 1000);
    AdvanceMs(500);
    Frame();
    EXPECT_NEAR(AudioGroup_GetGain(0), 0.75f, 1e-5);
    EXPECT_NEAR(SourceOf(AudioEngine_FindVoice(id))->targetGain, 0.75f, 1e-5);
    AudioGroup_SetGain(0, -1.0f, -7); // both limited to 0: at once
    EXPECT_EQ(AudioGroup_GetGain(0), 0.0f);
    EXPECT_EQ(AudioGroup_GetGain(42), 1.0f); // unknown group
}

} // namespace
} // namespace audio_test
