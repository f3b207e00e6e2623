// Voices: allocation and stealing by priority, the soft and hard stop with their frame countdown,
// the end events, the channel count, and the effective gain and pitch a source is given.
#include "audio/engine_support.h"
#include <algorithm>

namespace audio_test {
namespace {

class Voices : public AudioEngineTest {};

TEST_F(Voices, StartUpMakesThePoolAndTheListener) {
    EXPECT_EQ(g_Audio.channelCount, 128);
    EXPECT_EQ(g_Audio.voiceLimit, 128);
    EXPECT_EQ(g_OggAudio.channelCount, 128);
    ASSERT_NE(zpalcGetCurrentContext(), nullptr);
    EXPECT_EQ(zpalcGetCurrentContext()->distanceModel, static_cast<int32_t>(AL_INVERSE_DISTANCE));
    EXPECT_EQ(ZPAL_GetPlaybackEndTracker(), g_Audio.tracker);
    EXPECT_EQ(ZPAL_GetBusList(), g_Audio.busList);
    Frame();
    EXPECT_EQ(zpalcGetCurrentContext()->listenerAt[2], 1.0f); // looking along +z with +y up
    EXPECT_EQ(zpalcGetCurrentContext()->listenerUp[1], 1.0f);
    // The WAV sounds of the default group have library buffers; the Ogg ones keep their bytes.
    EXPECT_GT(AudioEngine_FindSound(SoundId("snd_long"))->libraryBuffer, 0);
    EXPECT_NE(AudioEngine_FindSound(SoundId("snd_music"))->compressedData, nullptr);
}

// What fills the pool before the play, and which voice the play takes.
struct StealCase {
    const char* what;
    float fill;      // priority of the 128 playing voices
    bool fillMusic;  // they play compressed music
    int32_t special; // voice index given priority `specialPriority` (-1: none)
    float specialPriority;
    bool newMusic;    // the new play is compressed music
    float priority;   // of the new play
    int32_t expected; // voice index taken, -1 for none
};

TEST_F(Voices, StealingTable) {
    const StealCase cases[] = {
        {"equal priority steals nothing", 5, false, -1, 0, false, 5, -1},
        {"a higher priority takes the first of the lowest", 5, false, -1, 0, false, 6, 0},
        {"the lowest below wins", 5, false, 77, 2, false, 6, 77},
        {"a stopping voice goes first", 5, false, 40, -1e9f, false, 1, 40},
        {"music is not stolen by a plain sound", 1, true, -1, 0, false, 10, -1},
        {"music is stolen by music", 1, true, -1, 0, true, 10, 0},
    };
    for (const StealCase& c : cases) {
        Audio_StopAll(true);
        COggAudio_RunPasses();
        Frame();
        const int32_t fill = SoundId(c.fillMusic ? "snd_music" : "snd_long");
        for (int i = 0; i < 128; ++i)
            ASSERT_GE(Play(fill, c.fill, true), 0) << c.what;
        ASSERT_EQ(g_AudioVoices.size(), 128u);
        if (c.special >= 0) g_AudioVoices[c.special]->priority = c.specialPriority;
        std::vector<uint32_t> before;
        for (AudioVoice* v : g_AudioVoices)
            before.push_back(v->voiceId);
        const int32_t id = Play(SoundId(c.newMusic ? "snd_music" : "snd_long"), c.priority, true);
        if (c.expected < 0) {
            EXPECT_EQ(id, -1) << c.what;
            continue;
        }
        ASSERT_GE(id, 0) << c.what;
        EXPECT_EQ(g_AudioVoices[c.expected]->voiceId, static_cast<uint32_t>(id)) << c.what;
        EXPECT_EQ(AudioEngine_FindVoice(static_cast<int32_t>(before[c.expected])), nullptr) << c.what;
    }
}

// A streamed voice on an emitter taken over by another stream is stopped by its channel later, not
// reset at once: it must leave the emitter all the same, or the emitter would keep placing the new
// sound (and free the voice when that sound is gone).
TEST_F(Voices, AStreamedVoiceTakenFromAnEmitterLeavesIt) {
    AudioEngine_SetChannelCount(4);
    const int32_t e = AudioEngine_EmitterCreate();
    AudioEngine_EmitterSetPosition(e, 500, 0, 0);
    AudioPlayParams on;
    on.kind = 2;
    on.sound = SoundId("snd_music");
    on.emitter = e;
    on.loop = true;
    for (int i = 0; i < 4; ++i)
        ASSERT_GE(AudioEngine_PlaySound(on), 0);
    COggAudio_RunPasses();
    Frame();
    const int32_t id = Play(SoundId("snd_stereo"), 1, true); // takes over the first voice
    ASSERT_GE(id, 0);
    AudioVoice* v = AudioEngine_FindVoice(id);
    ASSERT_EQ(v, g_AudioVoices[0]);
    EXPECT_EQ(std::count(g_AudioEmitters[0]->voices.begin(), g_AudioEmitters[0]->voices.end(), v), 0);
    EXPECT_EQ(v->emitter, nullptr);
    for (int i = 0; i < 3; ++i) {
        COggAudio_RunPasses();
        Frame();
    }
    EXPECT_EQ(SourceOf(v)->position[0], 0.0f); // still where a plain sound plays
    EXPECT_TRUE(AudioEngine_IsPlaying(id));
}

// The end of the game while streams play on an emitter: their channels have not ended them yet, so
// their voices still name the emitter when the engine lets go of the voices and the emitters.
TEST_F(Voices, ShutdownWhileStreamsPlayOnAnEmitter) {
    const int32_t e = AudioEngine_EmitterCreate();
    AudioPlayParams on;
    on.kind = 2;
    on.sound = SoundId("snd_music");
    on.emitter = e;
    on.loop = true;
    for (int i = 0; i < 3; ++i)
        ASSERT_GE(AudioEngine_PlaySound(on), 0);
    COggAudio_RunPasses();
    Frame();
    AudioEngine_Shutdown();
    EXPECT_TRUE(g_AudioVoices.empty());
    EXPECT_TRUE(g_AudioEmitters.empty());
}

TEST_F(Voices, SoftStopSilencesAtOnceAndFreesTheSourceTwoFramesLater) {
    const int32_t snd = SoundId("snd_long");
    const int32_t a = Play(snd), b = Play(snd);
    AudioVoice* va = AudioEngine_FindVoice(a);
    AudioVoice* vb = AudioEngine_FindVoice(b);
    AudioEngine_StopSound(snd); // every voice of the sound
    struct Row {
        int32_t countdown;
        int32_t state;
        bool inUse;
        bool events; // the stop events have been posted
    };
    const Row rows[] = {
        {1, AL_PLAYING, true, false}, // at the call: silent, still playing
        {2, AL_PLAYING, true, true},  // next frame: the events
        {0, AL_STOPPED, false, true}, // the frame after: stopped hard and reset
    };
    for (size_t f = 0; f < 3; ++f) {
        if (f > 0) Frame();
        for (AudioVoice* v : {va, vb}) {
            EXPECT_EQ(v->stopCountdown, rows[f].countdown) << "frame " << f;
            EXPECT_EQ(StateOf(v), rows[f].state) << "frame " << f;
            EXPECT_EQ(v->InUse(), rows[f].inUse) << "frame " << f;
            EXPECT_EQ(SourceOf(v)->targetGain, 0.0f) << "frame " << f;
            EXPECT_EQ(v->priority, -1e9f);
        }
        std::vector<Posted> ended = TakeEvents(kAsyncPlaybackEnded);
        if (f == 1) {
            ASSERT_EQ(ended.size(), 2u);
            EXPECT_EQ(ended[0]["sound_id"], std::to_string(a));
            EXPECT_EQ(ended[0]["asset_id"], std::to_string(snd));
            EXPECT_EQ(ended[0]["was_stopped"], "1");
            EXPECT_EQ(ended[1]["sound_id"], std::to_string(b));
        } else {
            EXPECT_TRUE(ended.empty()) << "frame " << f;
        }
    }
    // A voice id stops only that voice; the hard stop of the game's end acts at once.
    const int32_t c = Play(snd), d = Play(snd);
    AudioEngine_StopSound(c);
    EXPECT_TRUE(AudioEngine_FindVoice(c)->IsStopping());
    EXPECT_FALSE(AudioEngine_FindVoice(d)->IsStopping());
    Audio_StopAll(true);
    EXPECT_FALSE(AudioEngine_FindVoice(d)->InUse());
    EXPECT_EQ(StateOf(AudioEngine_FindVoice(d)), AL_STOPPED);
    Frame();
    EXPECT_EQ(TakeEvents(kAsyncPlaybackEnded).size(), 2u); // each voice once
}

TEST_F(Voices, AVoiceThatPlaysToItsEndIsReportedOnce) {
    const int32_t id = Play(SoundId("snd_short"));
    Render(256);
    Frame();
    std::vector<Posted> ended = TakeEvents(kAsyncPlaybackEnded);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0]["sound_id"], std::to_string(id));
    EXPECT_EQ(ended[0]["was_stopped"], "0");
    EXPECT_FALSE(AudioEngine_IsPlaying(id));
    Frame();
    EXPECT_TRUE(TakeEvents(kAsyncPlaybackEnded).empty());
    // Its voice is free for the next play, on the same source.
    const int32_t next = Play(SoundId("snd_short"));
    EXPECT_EQ(AudioEngine_FindVoice(next), g_AudioVoices[0]);
}

TEST_F(Voices, ChannelCountKeepsTheRunnersRounding) {
    const int32_t snd = SoundId("snd_long");
    const int32_t playing = Play(snd, 0, true);
    testing::internal::CaptureStdout();
    AudioEngine_SetChannelCount(128); // the current count: nothing happens
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(AudioEngine_IsPlaying(playing));
    const std::pair<int32_t, int32_t> table[] = {{7, 10}, {1, 4}, {2, 4}, {3, 6}, {5, 6}, {6, 8}, {8, 8}};
    for (auto [asked, got] : table) {
        AudioEngine_SetChannelCount(asked);
        EXPECT_EQ(g_Audio.channelCount, got) << asked;
        EXPECT_EQ(g_Audio.voiceLimit, got) << asked;
        EXPECT_EQ(static_cast<int32_t>(g_Audio.sources.size()), got) << asked;
    }
    Frame();
    std::vector<Posted> ended = TakeEvents(kAsyncPlaybackEnded);
    ASSERT_EQ(ended.size(), 1u); // the voice that played when the count first changed
    EXPECT_EQ(ended[0]["sound_id"], std::to_string(playing));
    EXPECT_EQ(ended[0]["was_stopped"], "1");
    // With 6 voices the stream channels cover 4: a stream that gets voice 4 or 5 is refused.
    AudioEngine_SetChannelCount(5);
    ASSERT_EQ(g_Audio.channelCount, 6);
    for (int i = 0; i < 4; ++i)
        ASSERT_GE(Play(snd, 0, true), 0);
    EXPECT_EQ(Play(SoundId("snd_music")), -1);
    EXPECT_EQ(g_AudioVoices.size(), 5u);
}

TEST_F(Voices, VoiceIdsAreNeverReused) {
    sounds.clear();
    TearDown();
    sounds.push_back(Sound("snd_ok", Wave16(64, [](int32_t) { return static_cast<int16_t>(1); })));
    sounds.push_back(Sound("snd_broken", std::vector<uint8_t>(40, 7))); // no WAV: no library buffer
    SetUp();
    testing::internal::CaptureStdout();
    const int32_t first = Play(SoundId("snd_ok"));
    EXPECT_EQ(first, 400001);
    EXPECT_EQ(Play(SoundId("snd_broken")), -1); // set up, then it cannot start: its id is spent
    EXPECT_EQ(Play(SoundId("snd_ok")), 400003);
    testing::internal::GetCapturedStdout();
}

TEST_F(Voices, EffectiveGainAndPitchReachTheSource) {
    const int32_t snd = SoundId("snd_long");
    const int32_t e = AudioEngine_EmitterCreate();
    AudioEngine_EmitterSetGain(e, 0.5f);
    AudioEngine_EmitterSetPitch(e, 2.0f);
    AudioPlayParams p;
    p.kind = 2;
    p.sound = snd;
    p.emitter = e;
    const int32_t id = AudioEngine_PlaySound(p);
    AudioEngine_SetGain(snd, 0.5f, 0);
    AudioEngine_SetPitch(snd, 1.5f);
    AudioVoice* v = AudioEngine_FindVoice(id);
    EXPECT_FLOAT_EQ(SourceOf(v)->targetGain, 0.25f);
    EXPECT_FLOAT_EQ(SourceOf(v)->pitch, 3.0f);
    // Pitch is kept within 0.0039 .. 256.
    AudioEngine_SetPitch(snd, 0.0f);
    EXPECT_FLOAT_EQ(AudioEngine_GetPitch(snd), 0.0039f);
    AudioEngine_SetPitch(snd, 1000.0f);
    EXPECT_FLOAT_EQ(AudioEngine_GetPitch(snd), 256.0f);
    // The emitter's position reaches the source at the next frame, its falloff at once.
    AudioEngine_EmitterSetPosition(e, 3, 4, 5);
    AudioEngine_EmitterSetFalloff(e, 7, 70, 2);
    EXPECT_EQ(SourceOf(v)->position[0], 0.0f);
    EXPECT_EQ(SourceOf(v)->referenceDistance, 7.0f);
    EXPECT_EQ(SourceOf(v)->maxDistance, 70.0f);
    Frame();
    EXPECT_EQ(SourceOf(v)->position[0], 3.0f);
    EXPECT_EQ(SourceOf(v)->position[2], 5.0f);
    // Freeing the emitter stops its voice.
    AudioEngine_EmitterFree(e);
    EXPECT_TRUE(v->IsStopping());
}

TEST_F(Voices, FalloffModelsAndTheirMessages) {
    testing::internal::CaptureStdout();
    AudioEngine_SetFalloffModel(3);
    EXPECT_EQ(zpalcGetCurrentContext()->distanceModel, static_cast<int32_t>(AL_LINEAR_DISTANCE));
    AudioEngine_SetFalloffModel(9);
    EXPECT_EQ(zpalcGetCurrentContext()->distanceModel, static_cast<int32_t>(AL_LINEAR_DISTANCE));
    AudioPlayParams p;
    p.kind = 1;
    p.sound = SoundId("snd_long");
    p.falloffMax = 50;
    AudioEngine_PlaySound(p);
    AudioEngine_SetFalloffModel(4);
    const int32_t id = AudioEngine_PlaySound(p);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Attempting to set audio falloff to unknown model\nAudio falloff is an unknown model\n");
    EXPECT_EQ(SourceOf(AudioEngine_FindVoice(id))->distanceModel,
              static_cast<uint32_t>(AL_LINEAR_DISTANCE_CLAMPED));
    EXPECT_FALSE(SourceOf(AudioEngine_FindVoice(id))->headRelative);
}

TEST_F(Voices, SoundSettingsAndTheirLimits) {
    const int32_t snd = SoundId("snd_long"); // 4 seconds
    AudioEngine_SetTrackPosition(snd, 9.0f); // beyond the end: no change
    EXPECT_EQ(AudioEngine_GetTrackPosition(snd), 0.0f);
    AudioEngine_SetTrackPosition(snd, 2.0f);
    const int32_t id = Play(snd);
    EXPECT_NEAR(AudioEngine_GetTrackPosition(id), 2.0f, 1e-6);
    AudioPlayParams p;
    p.sound = snd;
    p.offset = 0;
    EXPECT_NEAR(AudioEngine_GetTrackPosition(AudioEngine_PlaySound(p)), 0.0f, 1e-6);
    AudioEngine_SetLoopEnd(snd, -1);
    EXPECT_EQ(AudioEngine_GetLoopEnd(snd), 0.0);
    AudioEngine_SetLoopStart(snd, 3.0);
    AudioEngine_SetLoopEnd(snd, 1.0); // raised to the loop start
    EXPECT_EQ(AudioEngine_GetLoopEnd(snd), 3.0);
    AudioEngine_SetLoopEnd(snd, 99.0); // lowered to the length
    EXPECT_FLOAT_EQ(static_cast<float>(AudioEngine_GetLoopEnd(snd)), 4.0f);
    EXPECT_FLOAT_EQ(AudioEngine_SoundLength(snd), 4.0f);
    EXPECT_FLOAT_EQ(AudioEngine_SoundLength(id), 4.0f);
    EXPECT_EQ(AudioEngine_SoundLength(12345), -1.0f);
}

} // namespace
} // namespace audio_test

namespace audio_test {
namespace {

class Devices : public AudioEngineTest {};

TEST_F(Devices, ADefaultDeviceChangeReopensUnderThePlayingVoices) {
    const int32_t id = Play(SoundId("snd_long"), 0, true);
    const int32_t made = DevicesMade();
    ZPAL_NotifyDefaultDeviceChanged();
    Frame();
    ASSERT_EQ(DevicesMade(), made + 1); // a new device under the same context
    EXPECT_EQ(ZPAL_ContextGetDevice(zpalcGetCurrentContext()), Device());
    EXPECT_TRUE(AudioEngine_IsPlaying(id));
    zpalSourcei(AudioEngine_FindVoice(id)->Source(), ZPAL_SOURCE_2D, 1);
    const std::vector<float> out = Render(8);
    EXPECT_NE(out[2], 0.0f); // sounds go on without any script action
    // The developer snapshot lists the context's sources with the playing one's buffer label.
    std::vector<AudioSourceSnapshot> snapshot;
    EXPECT_EQ(Audio_GetSourceSnapshot(&snapshot), 128);
    EXPECT_EQ(snapshot[0].state, 1);
    EXPECT_STREQ(snapshot[0].label, "snd_long");
    EXPECT_STREQ(snapshot[1].label, "none");
    EXPECT_EQ(snapshot[1].buffer, -1);
}

TEST_F(Devices, VoicesOnEmittersAreReleasedWhenTheirSoundEnds) {
    const int32_t e = AudioEngine_EmitterCreate();
    AudioPlayParams p;
    p.kind = 2;
    p.sound = SoundId("snd_short");
    p.emitter = e;
    const int32_t id = AudioEngine_PlaySound(p);
    EXPECT_EQ(g_AudioEmitters[0]->voices.size(), 1u);
    Render(256);
    Frame();
    EXPECT_FALSE(AudioEngine_FindVoice(id)->InUse());
    EXPECT_EQ(g_AudioEmitters[0]->voices[0], nullptr);
    int32_t last = 0, slots = 0;
    EXPECT_EQ(Audio_EmitterStats(&last, &slots), 1);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(slots, 1);
    // A group's voices stop with the fading stop.
    const int32_t a = Play(SoundId("snd_long")), b = Play(SoundId("snd_music"));
    AudioGroup_StopAll(0);
    EXPECT_TRUE(AudioEngine_FindVoice(a)->IsStopping());
    EXPECT_TRUE(AudioEngine_FindVoice(b)->IsStopping());
}

} // namespace
} // namespace audio_test
