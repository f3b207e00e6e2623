// Ogg Vorbis through Tremor: whole sounds decoded to the samples an independent decoder gives, the
// memory data source, damaged images, and stream channels on the refill pass: sample-exact loops,
// seeks, files that cannot be opened, and streams made by scripts.
#include "Files/Sound/AudioSyncGroup.h"
#include "audio/engine_support.h"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace audio_test {
namespace {

class Ogg : public AudioEngineTest {
  protected:
    // The samples of a library buffer.
    std::vector<int16_t> BufferSamples(int32_t name) {
        ZPALBuffer* b = ZPAL_FindBuffer(zpalcGetCurrentContext(), name);
        if (!b) return {};
        std::vector<int16_t> out(b->size / 2);
        memcpy(out.data(), b->samples, out.size() * 2);
        return out;
    }
    std::vector<int16_t> Decode(const std::vector<uint8_t>& image, const char* name = "fixture") {
        AudioSound s;
        s.name = name;
        s.compressedData = image.data();
        s.compressedLength = static_cast<uint32_t>(image.size());
        decoded = DecompressOgg(&s);
        std::vector<int16_t> samples = BufferSamples(decoded);
        if (decoded > 0) zpalDeleteBuffers(1, &decoded);
        return samples;
    }
    // Renders `frames` frames of a voice's stream in blocks, refilling between them, and gives the
    // left channel back as 16-bit samples (the source mixes unpanned, so they arrive unchanged).
    std::vector<int16_t> RenderStream(AudioVoice* v, int32_t frames) {
        std::vector<int16_t> out;
        while (static_cast<int32_t>(out.size()) < frames) {
            COggAudio_RunPasses();
            zpalSourcei(v->Source(), ZPAL_SOURCE_2D, 1);
            const std::vector<float> block = Render(512);
            for (size_t i = 0; i < block.size(); i += 2)
                out.push_back(static_cast<int16_t>(std::lround(block[i] * 32768.0f)));
        }
        out.resize(static_cast<size_t>(frames));
        return out;
    }
    int32_t decoded = 0;
};

TEST_F(Ogg, FixturesDecodeToTheSamplesOfAnIndependentDecoder) {
    struct Case {
        const char* name;
        size_t samples; // frames x channels
    } cases[] = {{"tone_mono", 88200}, {"tone_stereo", 88200}, {"tone_48k", 24000}};
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        const std::vector<int16_t> ours = Decode(Fixture(std::string(c.name) + ".ogg"), c.name);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("Decoding ogg ") + c.name + " ...\n");
        const std::vector<int16_t> reference = WaveSamples(Fixture(std::string(c.name) + ".dec.wav"));
        const std::vector<int16_t> original = WaveSamples(Fixture(std::string(c.name) + ".wav"));
        ASSERT_EQ(ours.size(), c.samples) << c.name;
        ASSERT_EQ(reference.size(), c.samples) << c.name;
        int worst = 0;
        double error = 0, signal = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            worst = std::max(worst, std::abs(ours[i] - reference[i])); // integer decoder against float
            error += std::pow(ours[i] - original[i], 2.0);
            signal += std::pow(original[i], 2.0);
        }
        EXPECT_LE(worst, 4) << c.name;
        EXPECT_GT(10 * std::log10(signal / error), 30.0)
            << c.name; // the tone itself, well above the codec's noise
    }
}

TEST_F(Ogg, DamagedImagesAreReportedAndKeepWhatWasDecoded) {
    // A page in the middle of a ten-second tone is damaged: decoding stops at the hole.
    std::vector<uint8_t> image = Fixture("tone_long.ogg");
    size_t page = 0;
    for (size_t i = 1, pages = 0; i + 4 <= image.size() && page == 0; ++i)
        if (memcmp(&image[i], "OggS", 4) == 0 && ++pages == 3) page = i; // the second page of audio
    ASSERT_GT(page, 0u);
    for (size_t i = page + 100; i < page + 140; ++i)
        image[i] ^= 0x5A;
    testing::internal::CaptureStdout();
    const std::vector<int16_t> part = Decode(image, "long");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ov_read error: -3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Ogg unexpected decompressed size: "), std::string::npos) << out;
    EXPECT_NE(out.find("(expected: 882000)\n"), std::string::npos) << out;
    EXPECT_GT(part.size(), 0u); // the samples before the hole
    EXPECT_LT(part.size(), 441000u);

    // A file cut short has no length to decode into; a file that is not Ogg does not open.
    std::vector<uint8_t> cut = Fixture("tone_mono.ogg");
    cut.resize(cut.size() * 9 / 10);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Decode(cut, "cut").empty());
    EXPECT_TRUE(Decode(std::vector<uint8_t>(4000, 0x55), "noise").empty());
    EXPECT_EQ(decoded, 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Ogg cut has no usable length (0 samples)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Error -132 opening ogg stream for noise\n"), std::string::npos) << out;
    EXPECT_STREQ(OggResultName(-2), "Unknown return/error code.");
    EXPECT_STREQ(OggResultName(-138), "Bitstream is not seekable.");
}

TEST_F(Ogg, MemorySourceSeeksLikeAFile) {
    const uint8_t bytes[10] = {};
    AudioSound s;
    s.compressedData = bytes;
    s.compressedLength = 10;
    SOggChannel c;
    c.sound = &s;
    struct Case {
        int64_t offset;
        int whence;
        int result;
        long position;
    } cases[] = {
        {4, SEEK_SET, 0, 4},    {3, SEEK_CUR, 0, 7},    {0, SEEK_END, 0, 10}, {-4, SEEK_END, 0, 6},
        {20, SEEK_SET, -1, 10}, {-1, SEEK_SET, -1, 10}, {1, 7, -1, 10},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(OggMemorySeek(&c, k.offset, k.whence), k.result) << k.offset << "," << k.whence;
        EXPECT_EQ(OggMemoryTell(&c), k.position) << k.offset << "," << k.whence;
    }
    uint8_t out[8];
    OggMemorySeek(&c, 7, SEEK_SET);
    EXPECT_EQ(OggMemoryRead(out, 1, 8, &c), 3u);
    EXPECT_EQ(OggMemoryRead(out, 1, 8, &c), 0u);
}

TEST_F(Ogg, AStreamLoopsSampleExactAtItsLoopPoints) {
    const std::vector<int16_t> whole = Decode(Fixture("tone_mono.ogg"));
    const int32_t music = SoundId("snd_music");
    EXPECT_FLOAT_EQ(AudioEngine_SoundLength(music), 2.0f);
    AudioEngine_SetLoopEnd(music, 1.0);
    AudioEngine_SetLoopStart(music, 0.5);
    const int32_t id = Play(music, 0, true);
    AudioVoice* v = AudioEngine_FindVoice(id);
    const int32_t s = 22050, e = 44100;
    const std::vector<int16_t> out = RenderStream(v, e + 3 * (e - s));
    std::vector<int16_t> expected(whole.begin(), whole.begin() + e);
    for (int k = 0; k < 3; ++k)
        expected.insert(expected.end(), whole.begin() + s, whole.begin() + e);
    ASSERT_EQ(out.size(), expected.size());
    size_t firstDifference = out.size();
    for (size_t i = 0; i < out.size() && firstDifference == out.size(); ++i)
        if (out[i] != expected[i]) firstDifference = i;
    EXPECT_EQ(firstDifference, out.size()) << "first different sample";
    // The position the voice reports went back from the loop end to the loop start.
    const float position = AudioEngine_GetTrackPosition(id);
    EXPECT_GE(position, 0.5f);
    EXPECT_LT(position, 1.0f);
    EXPECT_TRUE(AudioEngine_IsPlaying(id));
}

// A loop point that is not a number, given to a sound before its play or to a playing voice, is no
// loop point: the sound loops whole and the getters give 0, for a WAV as for a stream. The WAV's loop
// began at its last frame and the stream's loop end fell on its first sample.
TEST_F(Ogg, LoopPointsThatAreNotNumbersLeaveTheWholeSoundLooping) {
    const double nan = std::nan("");
    struct Case {
        const char* what;
        bool onVoice, end;
    } cases[] = {{"the sound's loop start", false, false},
                 {"the sound's loop end", false, true},
                 {"the voice's loop start", true, false},
                 {"the voice's loop end", true, true}};
    for (const char* sound : {"snd_long", "snd_music"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(sound) + ": " + c.what);
            const int32_t snd = SoundId(sound);
            const double length = AudioEngine_SoundLength(snd);
            if (!c.onVoice) c.end ? AudioEngine_SetLoopEnd(snd, nan) : AudioEngine_SetLoopStart(snd, nan);
            const int32_t id = Play(snd, 0, true);
            ASSERT_GE(id, 0);
            if (c.onVoice) c.end ? AudioEngine_SetLoopEnd(id, nan) : AudioEngine_SetLoopStart(id, nan);
            for (int32_t of : {snd, id}) {
                EXPECT_EQ(AudioEngine_GetLoopStart(of), 0.0) << of;
                EXPECT_EQ(AudioEngine_GetLoopEnd(of), 0.0) << of;
            }
            RenderStream(AudioEngine_FindVoice(id), static_cast<int32_t>((length + 0.5) * kRate));
            EXPECT_TRUE(AudioEngine_IsPlaying(id));
            const float position = AudioEngine_GetTrackPosition(id);
            EXPECT_GE(position, 0.45f);
            EXPECT_LT(position, 0.6f);
            Audio_StopAll(true);
            COggAudio_RunPasses();
            Frame();
            AudioEngine_SetLoopEnd(snd, 0.0);
            AudioEngine_SetLoopStart(snd, 0.0);
        }
    }
}

TEST_F(Ogg, AStreamPlaysOutAndIsReportedOnce) {
    const int32_t id = Play(SoundId("snd_stereo")); // one second
    AudioVoice* v = AudioEngine_FindVoice(id);
    RenderStream(v, 44100 + 4096);
    COggAudio_RunPasses();
    Frame();
    EXPECT_FALSE(v->InUse());
    std::vector<Posted> ended = TakeEvents(kAsyncPlaybackEnded);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0]["was_stopped"], "0");
    EXPECT_EQ(AudioEngine_GetChannels(SoundId("snd_stereo")), 2);
    EXPECT_EQ(AudioEngine_GetSampleRate(SoundId("snd_stereo")), 44100);
}

TEST_F(Ogg, SeekingAPausedStreamKeepsItPaused) {
    const int32_t id = Play(SoundId("snd_music"));
    AudioVoice* v = AudioEngine_FindVoice(id);
    RenderStream(v, 1024);
    AudioEngine_PauseSound(id);
    EXPECT_TRUE(AudioEngine_IsPaused(id));
    AudioEngine_SetTrackPosition(id, 1.5f);
    COggAudio_RunPasses();
    EXPECT_EQ(StateOf(v), AL_PAUSED);
    EXPECT_NEAR(AudioEngine_GetTrackPosition(id), 1.5f, 0.001f);
    AudioEngine_ResumeSound(id);
    EXPECT_FALSE(AudioEngine_IsPaused(id));
    EXPECT_EQ(StateOf(v), AL_PLAYING);
}

TEST_F(Ogg, AnOffsetBeyondTheEndFinishesAtOnce) {
    AudioPlayParams p;
    p.sound = SoundId("snd_music");
    p.offset = 5.0;
    const int32_t id = AudioEngine_PlaySound(p);
    COggAudio_RunPasses();
    Frame();
    EXPECT_FALSE(AudioEngine_FindVoice(id)->InUse());
    Frame();
    EXPECT_EQ(TakeEvents(kAsyncPlaybackEnded).size(), 1u);
}

// Offsets past the end, at the start or by a seek while playing, end the stream as they end a WAV
// voice, however far past (seconds beyond what a count of milliseconds holds included).
TEST_F(Ogg, OffsetsAndSeeksPastTheEndEndTheStream) {
    struct Case {
        double offset; // at the start (-1: none)
        float seek;    // while playing (-1: none)
    } cases[] = {{1e30, -1}, {3e6, -1}, {-1, 5.0f}, {-1, 1e30f}};
    for (const Case& c : cases) {
        AudioPlayParams p;
        p.sound = SoundId("snd_music");
        p.offset = c.offset;
        const int32_t id = AudioEngine_PlaySound(p);
        ASSERT_GE(id, 0);
        AudioVoice* v = AudioEngine_FindVoice(id);
        if (c.seek >= 0) {
            RenderStream(v, 1024);
            ASSERT_TRUE(AudioEngine_IsPlaying(id));
            AudioEngine_SetTrackPosition(id, c.seek);
        }
        for (int i = 0; i < 4; ++i) {
            COggAudio_RunPasses();
            Render(512);
            Frame();
        }
        EXPECT_FALSE(AudioEngine_IsPlaying(id)) << c.offset << " " << c.seek;
        Audio_StopAll(true);
        COggAudio_RunPasses();
        Frame();
    }
}

// What a script changes on a stream between its play and the pass that starts it holds once the
// stream has started: the seek, the loop flag and the loop points go with the queued start.
TEST_F(Ogg, ChangesMadeBeforeAStreamsStartHasRunHold) {
    struct Case {
        const char* what;
        const char* sound;
        bool loop;
        std::function<void(int32_t)> change;
        int32_t frames;
        float low, high; // the position after `frames`
    } cases[] = {
        {"seek", "snd_music", false, [](int32_t id) { AudioEngine_SetTrackPosition(id, 1.5f); }, 1024, 1.5f,
         1.55f},
        {"loop", "snd_stereo", false, [](int32_t id) { AudioEngine_SetLoop(id, true); }, 2 * 44100 + 11025,
         0.2f, 0.3f},
        {"loop points", "snd_music", true,
         [](int32_t id) {
             AudioEngine_SetLoopEnd(id, 0.5);
             AudioEngine_SetLoopStart(id, 0.25);
         },
         26460, 0.25f, 0.5f},
    };
    for (const Case& c : cases) {
        const int32_t id = Play(SoundId(c.sound), 0, c.loop);
        ASSERT_GE(id, 0) << c.what;
        c.change(id);
        RenderStream(AudioEngine_FindVoice(id), c.frames);
        EXPECT_TRUE(AudioEngine_IsPlaying(id)) << c.what;
        const float position = AudioEngine_GetTrackPosition(id);
        EXPECT_GE(position, c.low) << c.what;
        EXPECT_LT(position, c.high) << c.what;
        Audio_StopAll(true);
        COggAudio_RunPasses();
        Frame();
    }
}

// A stream's thread plays its channel to the stream's listeners without the listener mask that the
// main thread sets for its next play: a play the main thread makes after the thread's gets its own.
TEST_F(Ogg, AStreamsStartLeavesTheMainThreadsNextPlayItsListeners) {
    AudioPlayParams p;
    p.sound = SoundId("snd_music");
    p.listenerMask = 4;
    AudioVoice* v = AudioEngine_FindVoice(AudioEngine_PlaySound(p));
    ASSERT_NE(v, nullptr);
    const int32_t other = g_Audio.sources.at(static_cast<size_t>(v->sourceIndex) + 1);
    ZPAL_SetPlayListenerMask(2); // the main thread has set a voice up and is about to play it
    COggAudio_RunPasses();       // the stream's start, as its thread runs it
    zpalSourcePlay(other);
    EXPECT_EQ(StateOf(v), AL_PLAYING);
    EXPECT_EQ(SourceOf(v)->listenerMask, 4u);
    EXPECT_EQ(ZPAL_FindSource(zpalcGetCurrentContext(), other)->listenerMask, 2u);
    zpalSourceStop(other);
}

class OggFiles : public Ogg {
  protected:
    void SetUp() override {
        char folder[] = "/tmp/kiln_audio_XXXXXX";
        dir = mkdtemp(folder);
        const std::vector<uint8_t> ogg = Fixture("tone_stereo.ogg");
        FILE* f = fopen((dir + "/stream.ogg").c_str(), "wb");
        fwrite(ogg.data(), 1, ogg.size(), f);
        fclose(f);
        Paths_SetGameFile(dir + "/data.win");
        kiln::SoundDesc streamed = Sound("snd_file", {}, kLoadStreamedFile);
        streamed.file = "stream.ogg";
        kiln::SoundDesc missing = Sound("snd_missing", {}, kLoadStreamedFile);
        missing.file = "missing.ogg";
        sounds = {streamed, missing};
        Ogg::SetUp();
    }
    void TearDown() override {
        Ogg::TearDown();
        unlink((dir + "/stream.ogg").c_str());
        rmdir(dir.c_str());
        Paths_SetGameFile("");
    }
    std::string dir;
};

TEST_F(OggFiles, AStreamedAssetPlaysFromItsFile) {
    const int32_t snd = SoundId("snd_file");
    EXPECT_EQ(AudioEngine_GetSoundFilePath(snd), dir + "/stream.ogg");
    EXPECT_EQ(AudioEngine_GetSoundType(snd), 1);
    EXPECT_FLOAT_EQ(AudioEngine_SoundLength(snd), 1.0f); // from the file's stream information
    const int32_t id = Play(snd);
    ASSERT_GE(id, 0);
    EXPECT_EQ(TakeScriptError(), "");
    const std::vector<int16_t> left = RenderStream(AudioEngine_FindVoice(id), 4096);
    const std::vector<int16_t> whole = Decode(Fixture("tone_stereo.ogg"));
    for (size_t t = 0; t < left.size(); ++t)
        ASSERT_EQ(left[t], whole[2 * t]) << t; // the left channel, frame for frame
}

TEST_F(OggFiles, AStreamThatCannotOpenIsOver) {
    const int32_t id = Play(SoundId("snd_missing"));
    EXPECT_NE(TakeScriptError().find("Failed to find streamed sound with path '" + dir + "/missing.ogg'"),
              std::string::npos);
    ASSERT_GE(id, 0);
    testing::internal::CaptureStdout();
    COggAudio_RunPasses();
    Frame(); // the channel is over: its voice is released, its end noted
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error (thread index 0): Failed to open " + dir + "/missing.ogg\n");
    EXPECT_FALSE(AudioEngine_IsPlaying(id));
    Frame(); // and reported
    std::vector<Posted> ended = TakeEvents(kAsyncPlaybackEnded);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0]["was_stopped"], "0");
}

// A stream file whose Ogg headers are damaged is named when its play, or its sync group's start,
// cannot open it (the decoder's and the group's messages name no file), and the voice is over as for
// a file that cannot be opened.
TEST_F(OggFiles, AStreamWhoseDataDoesNotOpenIsNamed) {
    std::vector<uint8_t> ogg = Fixture("tone_stereo.ogg");
    std::fill_n(ogg.begin() + 4, 16, 'A'); // past the "OggS" start
    const std::string path = dir + "/damaged.ogg";
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(ogg.data(), 1, ogg.size(), f);
    fclose(f);
    const int32_t stream = AudioEngine_CreateStream(path.c_str());
    const int32_t id = Play(stream);
    ASSERT_GE(id, 0);
    const int32_t group = AudioSyncGroup_Create(false);
    ASSERT_EQ(AudioSyncGroup_AddTrack(group, stream), 0);
    AudioSyncGroup_Start(group);
    testing::internal::CaptureStdout();
    COggAudio_RunPasses();
    Frame();
    const std::string out = testing::internal::GetCapturedStdout();
    unlink(path.c_str());
    for (const std::string& message :
         {std::string("ov_open_callbacks returned "),
          "Sound " + path + " cannot play: its Ogg Vorbis data does not open\n",
          "failed to open stream file!\nSound " + path + " cannot play in the sync group\n"})
        EXPECT_NE(out.find(message), std::string::npos) << message << "\n" << out;
    EXPECT_FALSE(AudioEngine_IsPlaying(id));
}

TEST_F(OggFiles, ScriptStreamsAreFreedOnceNoChannelPlaysThem) {
    const int32_t stream = AudioEngine_CreateStream((dir + "/stream.ogg").c_str());
    EXPECT_EQ(stream, 300000);
    EXPECT_EQ(AudioEngine_GetSoundType(stream), 1);
    const int32_t id = Play(stream, 0, true);
    RenderStream(AudioEngine_FindVoice(id), 1024);
    testing::internal::CaptureStdout();
    EXPECT_EQ(AudioEngine_DestroyStream(stream), 1);
    EXPECT_EQ(AudioEngine_DestroyStream(stream), -1); // already destroyed
    EXPECT_EQ(AudioEngine_DestroyStream(12), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "audio_destroy_stream : Invalid stream id: 12\n");
    EXPECT_EQ(AudioEngine_FindSound(stream), nullptr);
    ASSERT_NE(g_AudioSounds.streams[0], nullptr); // still held by its channel
    COggAudio_RunPasses();
    Frame();
    EXPECT_EQ(g_AudioSounds.streams[0], nullptr);
    EXPECT_EQ(AudioEngine_CreateStream((dir + "/stream.ogg").c_str()), 300000); // the slot is reused
}

// A hundred thousand script streams are made in milliseconds, and one made after some are destroyed
// and freed takes the lowest slot left; each looked for a free slot from the first, which took
// seconds. No more can exist at once: the next would be numbered as the first voice, and playing it
// played sound asset 0.
TEST_F(OggFiles, AHundredThousandStreamsAreMadeQuicklyAndNoMore) {
    constexpr int32_t kStreams = 100000;
    const std::string path = dir + "/stream.ogg";
    const auto start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < kStreams; ++i)
        ASSERT_EQ(AudioEngine_CreateStream(path.c_str()), 300000 + i);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 1.0) << "making the streams took too long";
    testing::internal::CaptureStdout();
    EXPECT_EQ(AudioEngine_CreateStream(path.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "audio_create_stream: no more than 100000 can exist at once\n");
    for (int32_t slot : {7, 3})
        EXPECT_EQ(AudioEngine_DestroyStream(300000 + slot), 1);
    Frame();
    for (int32_t slot : {3, 7})
        EXPECT_EQ(AudioEngine_CreateStream(path.c_str()), 300000 + slot);
    testing::internal::CaptureStdout();
    EXPECT_EQ(AudioEngine_CreateStream(path.c_str()), -1);
    testing::internal::GetCapturedStdout();
}

// A sync group's track keeps a destroyed stream's record: the group's thread opens it when the group
// starts and reads it while it plays. The record goes once the group is gone.
TEST_F(OggFiles, AStreamInASyncGroupOutlivesItsDestructionUntilTheGroupGoes) {
    const int32_t stream = AudioEngine_CreateStream((dir + "/stream.ogg").c_str());
    const int32_t group = AudioSyncGroup_Create(false);
    ASSERT_EQ(AudioSyncGroup_AddTrack(group, stream), 0);
    EXPECT_EQ(AudioEngine_DestroyStream(stream), 1);
    Frame();
    ASSERT_NE(g_AudioSounds.streams[0], nullptr);
    EXPECT_EQ(AudioEngine_FindSound(stream), nullptr); // destroyed all the same
    AudioSyncGroup_Start(group);
    std::vector<int16_t> left;
    while (left.size() < 8192) {
        COggAudio_RunPasses();
        Frame();
        const std::vector<float> block = Render(512);
        for (size_t i = 0; i < block.size(); i += 2)
            left.push_back(static_cast<int16_t>(std::lround(block[i] * 32768.0f)));
    }
    ASSERT_NE(g_AudioSounds.streams[0], nullptr);
    const std::vector<int16_t> whole = Decode(Fixture("tone_stereo.ogg"));
    for (size_t t = 0; t < left.size(); ++t)
        ASSERT_EQ(left[t], whole[2 * t]) << t;
    AudioSyncGroup_Destroy(group);
    Frame();
    EXPECT_EQ(g_AudioSounds.streams[0], nullptr);
}

// The refill thread opens a fresh stream's decoder and learns its format while the main thread
// asks for the track position and length, which learn it too when it is not yet known.
class OggRefillThread : public OggFiles {
  protected:
    void SetUp() override {
        refillThread = true;
        OggFiles::SetUp();
    }
};

TEST_F(OggRefillThread, AStreamsFormatIsLearntByEitherThreadAlike) {
    for (int round = 0; round < 20; ++round) {
        const int32_t stream = AudioEngine_CreateStream((dir + "/stream.ogg").c_str());
        ASSERT_GE(stream, 300000);
        const int32_t id = Play(stream);
        ASSERT_GE(id, 0);
        for (int i = 0; i < 50; ++i) {
            const float position = AudioEngine_GetTrackPosition(id);
            ASSERT_GE(position, 0.0f);
            ASSERT_LE(position, 1.0f);
        }
        EXPECT_FLOAT_EQ(AudioEngine_SoundLength(stream), 1.0f);
        EXPECT_EQ(AudioEngine_GetSampleRate(stream), 44100);
        EXPECT_EQ(AudioEngine_GetChannels(stream), 2);
        AudioEngine_StopSound(id);
        Frame();
        AudioEngine_DestroyStream(stream);
        Frame();
    }
}

// A stream that takes over a voice whose channel is still busy: the channel's thread runs the old
// stream's stop and then the new one's start, and between the two the channel is briefly inactive.
// The main thread's update must not free the voice (or a destroyed stream) in that gap, while it
// updates as fast as it can.
TEST_F(OggRefillThread, ATakenOverVoiceAndItsNewStreamOutliveTheOldStreamsStop) {
    testing::internal::CaptureStdout();
    AudioEngine_SetChannelCount(4); // one channel on each refill thread
    const std::string path = dir + "/stream.ogg";
    const int32_t old = AudioEngine_CreateStream(path.c_str());
    // Frames as fast as the main thread goes, for a while or until `done` holds.
    auto spin = [this](int ms, const std::function<bool()>& done = nullptr) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until && !(done && done()))
            Frame();
    };
    auto allFree = [] {
        return std::none_of(g_AudioVoices.begin(), g_AudioVoices.end(),
                            [](AudioVoice* v) { return v->InUse(); });
    };
    auto allPlaying = [this] {
        return std::all_of(g_AudioVoices.begin(), g_AudioVoices.end(),
                           [this](AudioVoice* v) { return StateOf(v) == AL_PLAYING; });
    };
    int32_t refused = 0, lost = 0;
    for (int round = 0; round < 12; ++round) {
        spin(5000, allFree);
        for (int v = 0; v < 4; ++v)
            refused += Play(old, 0, true) < 0;
        spin(5000, allPlaying);
        const int32_t kept = AudioEngine_CreateStream(path.c_str());
        const int32_t id = Play(kept, 1, true); // takes over a busy voice
        spin(100);
        lost += !AudioEngine_IsPlaying(id);
        const int32_t gone = AudioEngine_CreateStream(path.c_str());
        refused += Play(gone, 2, true) < 0;
        AudioEngine_DestroyStream(gone); // before its start has run
        spin(100);
        Audio_StopAll(true);
        AudioEngine_DestroyStream(kept);
    }
    spin(5000, allFree);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(printed.find("Error"), std::string::npos) << printed;
}

// Streams taking over stream voices, one after another, while the voices' threads are still starting
// the streams before them (each start seeks first, which keeps the thread in it a while): a thread
// starts a stream from what its start carries, never from the voice the main thread is setting up
// again for the next one. Every voice ends up playing its last stream with that stream's loop points.
TEST_F(OggRefillThread, TakeoversWhileTheThreadStartsTheOldStreamStartEachFromItsOwnSettings) {
    testing::internal::CaptureStdout(); // no ASSERT before it is taken back
    AudioEngine_SetChannelCount(4);     // one channel on each refill thread
    const int32_t stream = AudioEngine_CreateStream((dir + "/stream.ogg").c_str());
    std::vector<int32_t> ids;
    int32_t refused = 0;
    auto loopEndOf = [](size_t n) { return 0.5 + 0.1 * static_cast<double>(n % 4); };
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    for (int n = 0; std::chrono::steady_clock::now() < until; ++n) {
        AudioPlayParams p;
        p.sound = stream;
        p.priority = n; // above every voice playing: the lowest is taken over
        p.loop = true;
        p.offset = 0.25;
        const int32_t id = AudioEngine_PlaySound(p);
        refused += id < 0;
        AudioEngine_SetLoopEnd(id, loopEndOf(ids.size()));
        ids.push_back(id);
        Frame();
        usleep(static_cast<useconds_t>(100 * (n % 5))); // the next at another point of the pass
    }
    // The last four play on the four voices, each with its own loop end once its start has run.
    const size_t first = ids.size() - std::min<size_t>(ids.size(), 4);
    std::vector<int64_t> loopEnds;
    const auto wait = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (size_t n = first; n < ids.size(); ++n) {
        AudioVoice* v = AudioEngine_FindVoice(ids[n]);
        SOggChannel* c = COggAudio_ChannelOf(v);
        int64_t loopEnd = -1;
        while (c && std::chrono::steady_clock::now() < wait) {
            {
                ZPALLockGuard guard(&g_OggAudio.groups[v->sourceIndex % 4].lock);
                if (c->commands.empty() && c->active) loopEnd = c->loopEnd;
            }
            if (loopEnd >= 0) break;
            Frame();
        }
        loopEnds.push_back(loopEnd);
    }
    Audio_StopAll(true);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end &&
           std::any_of(g_AudioVoices.begin(), g_AudioVoices.end(), [](AudioVoice* v) { return v->InUse(); }))
        Frame();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("Error"), std::string::npos) << printed;
    EXPECT_EQ(refused, 0);
    ASSERT_EQ(loopEnds.size(), 4u);
    for (size_t n = first; n < ids.size(); ++n)
        EXPECT_EQ(loopEnds[n - first], static_cast<int64_t>(std::floor(44100 * loopEndOf(n)))) << n;
}

} // namespace
} // namespace audio_test
