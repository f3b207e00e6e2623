// Sound assets and audio groups: the SOND, AUDO and AGRP readers with empty and damaged entries,
// lookups by name, and group files loaded on their loader thread, announced by an event, unloaded
// once their voices have faded, and refused when damaged.
#include "Files/Sound/AudioSyncGroup.h"
#include "audio/engine_support.h"
#include "startup/fixture.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <unistd.h>

namespace audio_test {
namespace {

std::vector<uint8_t> Tone(int16_t value, int32_t frames = 256) {
    return Wave16(frames, [value](int32_t) { return value; });
}

class Chunks : public AudioEngineTest {
  protected:
    void SetUp() override {
        sounds = {Sound("snd_a", Tone(1)), Sound("snd_b", Tone(2)), Sound("snd_a", Tone(3)),
                  Sound("", {}),           Sound("snd_d", Tone(4)), Sound("snd_e", Tone(5))};
        sounds[3].empty = true;
        patch = [](std::vector<uint8_t>& b) {
            // SOND entry 5 names text far outside the file; AUDO entry 4 (snd_e's image) claims more
            // bytes than the file holds.
            const size_t sond = startup_test::FindChunk(b, "SOND");
            startup_test::PutU32(b, startup_test::ReadU32(b, sond + 4 + 4 * 5), 0x7FFFFFF0);
            const size_t audo = startup_test::FindChunk(b, "AUDO");
            startup_test::PutU32(b, startup_test::ReadU32(b, audo + 4 + 4 * 4), 0x7FFFFFF0);
        };
        testing::internal::CaptureStdout();
        AudioEngineTest::SetUp();
        printed = testing::internal::GetCapturedStdout();
    }
    std::string printed;
};

TEST_F(Chunks, SlotsKeepTheFilesNumbersAndDamagedEntriesAreSkipped) {
    EXPECT_NE(printed.find("SOND: entry 5 at offset "), std::string::npos) << printed;
    EXPECT_NE(printed.find("AUDO: entry 4 at offset "), std::string::npos) << printed;
    ASSERT_EQ(g_AudioSounds.assets.size(), 6u);
    EXPECT_EQ(g_AudioSounds.assets[3]->name, "unused"); // the empty slot
    EXPECT_EQ(g_AudioSounds.assets[5]->name, "unused"); // the damaged one
    EXPECT_STREQ(AudioEngine_GetSoundName(4), "snd_d");
    EXPECT_EQ(AudioEngine_FindSoundByName("snd_a"), 0); // the lower number of two
    EXPECT_EQ(AudioEngine_FindSoundByName("snd_c"), -1);
    // Data reaches the sounds by their index within group 0; the damaged image reaches none.
    EXPECT_GT(g_AudioSounds.assets[4]->libraryBuffer, 0);
    EXPECT_EQ(Play(3), -1); // the placeholders have no group
    EXPECT_GE(Play(4), 0);
    const std::vector<int32_t> ids = AudioEngine_ListSounds();
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(AudioGroup_GetSounds(0), (std::vector<int32_t>{0, 1, 2, 4}));
    EXPECT_EQ(AudioGroup_GetName(0), "audiogroup_default");
}

class Groups : public AudioEngineTest {
  protected:
    void SetUp() override {
        char folder[] = "/tmp/kiln_groups_XXXXXX";
        dir = mkdtemp(folder);
        Paths_SetGameFile(dir + "/data.win");
        groups = {"audiogroup_default", "music", "broken", "empty", "missing"};
        sounds = {Sound("snd_main", Tone(7)),
                  Sound("mus_wave", Tone(100, kRate), 0, 1),
                  Sound("mus_ogg", Fixture("tone_mono.ogg"), kLoadDecodeAtLoad, 1),
                  Sound("mus_broken", Tone(9), 0, 2),
                  Sound("mus_missing", Tone(9), 0, 4),
                  Sound("mus_comp", Fixture("tone_mono.ogg"), kLoadCompressed, 1)};
        AudioEngineTest::SetUp();
        Write("audiogroup1.dat", kiln::BuildAudioGroupFile(game, 1));
        std::vector<uint8_t> broken = kiln::BuildAudioGroupFile(game, 2);
        memcpy(&broken[8], "AUDX", 4);
        Write("audiogroup2.dat", broken);
        Write("audiogroup3.dat", kiln::BuildAudioGroupFile(game, 1)); // a file for a group without sounds
    }
    void TearDown() override {
        AudioEngineTest::TearDown();
        for (const char* f : {"audiogroup1.dat", "audiogroup2.dat", "audiogroup3.dat"})
            unlink((dir + "/" + f).c_str());
        rmdir(dir.c_str());
        Paths_SetGameFile("");
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        FILE* f = fopen((dir + "/" + name).c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    // Frames until the group's load event, at most two seconds of real time.
    std::vector<Posted> FramesUntilLoaded() {
        std::vector<Posted> loaded;
        for (int i = 0; i < 2000 && loaded.empty(); ++i) {
            Frame();
            loaded = TakeEvents(kAsyncAudioGroupLoad);
            if (loaded.empty()) usleep(1000);
        }
        return loaded;
    }
    std::string dir;
};

TEST_F(Groups, LoadingRunsOnItsThreadAndEndsWithAnEvent) {
    EXPECT_FALSE(AudioGroup_Load(0));
    EXPECT_TRUE(AudioGroup_IsLoaded(0));
    EXPECT_EQ(AudioGroup_GetProgress(0), 100.0);
    const int32_t wave = SoundId("mus_wave");
    testing::internal::CaptureStdout();
    EXPECT_EQ(Play(wave), -1);
    EXPECT_TRUE(AudioGroup_Load(1));
    EXPECT_FALSE(AudioGroup_IsLoaded(1));
    EXPECT_EQ(AudioGroup_GetProgress(1), 0.0);
    EXPECT_FALSE(AudioGroup_Load(1)); // loading already
    EXPECT_EQ(std::string(debugLog.Text()), "audio_group_load() -> Group 'music' is not unloaded\n");
    const std::vector<Posted> loaded = FramesUntilLoaded();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error: Audio group for mus_wave (1) is not loaded\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Audio group 1 -> Loading...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Decoding ogg mus_ogg ...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Audio group 1 -> Loaded\n"), std::string::npos) << out;
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]["type"], "audiogroup_load");
    EXPECT_EQ(loaded[0]["group_id"], "1");
    EXPECT_TRUE(AudioGroup_IsLoaded(1));
    EXPECT_EQ(AudioGroup_GetProgress(1), 100.0);
    EXPECT_FLOAT_EQ(AudioEngine_SoundLength(SoundId("mus_ogg")), 2.0f); // decoded at load
    // A sound that joins a loaded group gets its library data at once.
    auto* late = new AudioSound;
    late->name = "late";
    late->group = 1;
    const std::vector<uint8_t> image = Tone(3);
    late->data = image.data();
    late->dataLength = static_cast<uint32_t>(image.size());
    AudioSound_CreateAsset(late);
    EXPECT_GT(late->libraryBuffer, 0);
    late->data = nullptr;

    // Unloading fades the group's voices and lets go of the data once they have ended.
    const int32_t id = Play(wave, 0, true);
    ASSERT_GE(id, 0);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(AudioGroup_Unload(1));
    EXPECT_TRUE(AudioEngine_FindVoice(id)->IsStopping());
    Frame();
    EXPECT_EQ(AudioGroup_GetState(1), kGroupUnloading);
    Frame(); // the voice stops
    Frame(); // and the group is unloaded
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Audio group 1 -> Unloading...\nAudio group 1 -> Unloaded\n");
    EXPECT_EQ(AudioEngine_FindSound(wave)->libraryBuffer, -1);
    EXPECT_EQ(AudioEngine_FindSound(wave)->data, nullptr);
    EXPECT_FALSE(AudioGroup_Unload(1));
    // And loads again.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(AudioGroup_Load(1));
    EXPECT_EQ(FramesUntilLoaded().size(), 1u);
    testing::internal::GetCapturedStdout();
    EXPECT_GE(Play(wave), 0);
}

// A sync group decodes its tracks from the group's data on its own thread: unloading waits until
// the sync group has stopped, as it waits for voices.
TEST_F(Groups, UnloadingWaitsForASyncGroupThatPlaysTheGroupsSounds) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(AudioGroup_Load(1));
    ASSERT_EQ(FramesUntilLoaded().size(), 1u);
    AudioSound* comp = AudioEngine_FindSound(SoundId("mus_comp"));
    const int32_t sync = AudioSyncGroup_Create(true);
    ASSERT_EQ(AudioSyncGroup_AddTrack(sync, SoundId("mus_comp")), 0);
    AudioSyncGroup_Start(sync);
    COggAudio_RunPasses();
    EXPECT_TRUE(AudioGroup_Unload(1));
    // Longer than the two buffers the group had queued before the unload.
    std::vector<float> out;
    for (int i = 0; i < 40; ++i) {
        Frame();
        COggAudio_RunPasses();
        out = Render(512);
    }
    EXPECT_EQ(AudioGroup_GetState(1), kGroupUnloading);
    EXPECT_NE(comp->compressedData, nullptr);
    EXPECT_NE(*std::max_element(out.begin(), out.end()), 0.0f); // still sounding
    AudioSyncGroup_Stop(sync);
    COggAudio_RunPasses();
    Frame();
    EXPECT_EQ(AudioGroup_GetState(1), kGroupUnloaded);
    EXPECT_EQ(comp->compressedData, nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("Error"), std::string::npos) << printed;
}

TEST_F(Groups, DamagedOrMissingFilesAreRefused) {
    struct Case {
        int32_t group;
        bool result;
        const char* message;
    } cases[] = {
        {2, true, "Format error loading audiogroup2.dat, id=58445541, size="},
        {3, true, "audiogroup3.dat: audio group 3 has no sounds to load\n"},
        {4, false, "Failed to load audiogroup4.dat\n"},
        {5, false, ""}, // no such group
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(AudioGroup_Load(c.group), c.result) << c.group;
        Frame();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.message), std::string::npos) << c.group << ": " << out;
        EXPECT_EQ(AudioGroup_GetState(c.group), c.group == 5 ? -1 : kGroupUnloaded) << c.group;
    }
    EXPECT_TRUE(TakeEvents(kAsyncAudioGroupLoad).empty());
    EXPECT_EQ(AudioEngine_FindSound(SoundId("mus_broken"))->data, nullptr);
    // A file too long for its size to be counted is refused before it is read.
    const std::string huge = dir + "/audiogroup4.dat";
    Write("audiogroup4.dat", {});
    ASSERT_EQ(truncate(huge.c_str(), off_t{1} << 31), 0);
    const uint64_t peak = std::max<uint64_t>(MemGetPeakUsage(), static_cast<uint64_t>(MemGetTotalInUse()));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(AudioGroup_Load(4));
    Frame();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Failed to load audiogroup4.dat\n"),
              std::string::npos);
    EXPECT_LT(MemGetPeakUsage(), peak + (64u << 20));
    unlink(huge.c_str());
}

TEST_F(Groups, EntriesOutsideTheFileAreSkipped) {
    std::vector<uint8_t> file = kiln::BuildAudioGroupFile(game, 1);
    startup_test::PutU32(file, 20, static_cast<uint32_t>(file.size() - 2)); // entry 0 starts at the very end
    startup_test::PutU32(file, 16, 0x10000000); // and the count claims more than it holds
    Write("audiogroup1.dat", file);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(AudioGroup_Load(1));
    FramesUntilLoaded();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("audiogroup1.dat: the file lists 268435456 sounds but has room for "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("audiogroup1.dat: sound 0 at offset "), std::string::npos) << out;
    EXPECT_EQ(AudioEngine_FindSound(SoundId("mus_wave"))->data, nullptr);
    EXPECT_NE(AudioEngine_FindSound(SoundId("mus_ogg"))->data, nullptr);
}

// A group file from another build of the game (an entry short), with an entry taken out, or with
// its images overwritten still loads the group, and the output names the file and each sound that
// will not play; the others are not named.
void OverwriteImage(std::vector<uint8_t>& file, uint32_t entry) {
    const uint32_t at = startup_test::ReadU32(file, 20 + 4 * entry);
    memset(&file[at + 4], 'A', 8); // the "RIFF" or "OggS" start, and what follows it
}

TEST_F(Groups, SoundsTheFileHoldsNoGoodImageForAreNamed) {
    const std::vector<uint8_t> good = kiln::BuildAudioGroupFile(game, 1);
    struct Case {
        const char* what;
        void (*damage)(std::vector<uint8_t>&);
        std::vector<std::string> named; // the sounds the output names, in entry order
        const char* message;
    } cases[] = {
        {"one entry short",
         [](std::vector<uint8_t>& f) { startup_test::PutU32(f, 16, 2); },
         {"mus_comp"},
         "audiogroup1.dat: the file holds no image for sound mus_comp (entry 2); it cannot play\n"},
        {"entry taken out",
         [](std::vector<uint8_t>& f) { startup_test::PutU32(f, 20, 0); },
         {"mus_wave"},
         "audiogroup1.dat: the file holds no image for sound mus_wave (entry 0); it cannot play\n"},
        {"images overwritten",
         [](std::vector<uint8_t>& f) {
             for (uint32_t i = 0; i < 3; ++i)
                 OverwriteImage(f, i);
         },
         {"mus_wave", "mus_ogg", "mus_comp"},
         "audiogroup1.dat: the image of sound mus_ogg (entry 1) is damaged; it cannot play\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file = good;
        c.damage(file);
        Write("audiogroup1.dat", file);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(AudioGroup_Load(1));
        EXPECT_EQ(FramesUntilLoaded().size(), 1u) << "the group's other sounds still load";
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        for (const char* sound : {"mus_wave", "mus_ogg", "mus_comp"}) {
            const bool named = std::find(c.named.begin(), c.named.end(), sound) != c.named.end();
            EXPECT_EQ(out.find(std::string("sound ") + sound + " (entry") != std::string::npos, named)
                << sound << "\n"
                << out;
        }
        testing::internal::CaptureStdout();
        ASSERT_TRUE(AudioGroup_Unload(1));
        for (int i = 0; i < 4 && AudioGroup_GetState(1) != kGroupUnloaded; ++i)
            Frame();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(AudioGroup_GetState(1), kGroupUnloaded);
    }
}

// Tens of thousands of sounds, half in the data file and half in a group's file: each gets its own
// image, and neither the load nor the group's arrival looks through every sound for each image (a
// group once held up the frame that loaded it for seconds).
class ManySounds : public AudioEngineTest {
  protected:
    static constexpr int32_t kSounds = 60000;
    void SetUp() override {
        char folder[] = "/tmp/kiln_many_sounds_XXXXXX";
        dir = mkdtemp(folder);
        Paths_SetGameFile(dir + "/data.win");
        groups = {"audiogroup_default", "many"};
        for (int32_t i = 0; i < kSounds; ++i)
            sounds.push_back(Sound("s" + std::to_string(i), Tone(static_cast<int16_t>(i % 30000), 4), 0,
                                   static_cast<uint32_t>(i % 2)));
        const auto start = std::chrono::steady_clock::now();
        AudioEngineTest::SetUp();
        loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::vector<uint8_t> file = kiln::BuildAudioGroupFile(game, 1);
        FILE* f = fopen((dir + "/audiogroup1.dat").c_str(), "wb");
        fwrite(file.data(), 1, file.size(), f);
        fclose(f);
    }
    void TearDown() override {
        AudioEngineTest::TearDown();
        unlink((dir + "/audiogroup1.dat").c_str());
        rmdir(dir.c_str());
        Paths_SetGameFile("");
    }
    // The sample the sound's image holds.
    static int16_t SampleOf(const AudioSound* s) {
        int16_t v = -1;
        if (s && s->data && s->dataLength >= 46) memcpy(&v, s->data + 44, 2);
        return v;
    }
    std::string dir;
    double loadSeconds = 0;
};

TEST_F(ManySounds, EachFindsItsImageQuickly) {
    EXPECT_LT(loadSeconds, 2.5) << "loading the sounds took too long";
    ASSERT_EQ(g_AudioSounds.assets.size(), static_cast<size_t>(kSounds));
    for (int32_t i : {0, 2, 4, 29998, kSounds - 2})
        EXPECT_EQ(SampleOf(AudioEngine_FindSound(i)), i % 30000) << i;
    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(AudioGroup_Load(1));
    std::vector<Posted> loaded;
    for (int i = 0; i < 5000 && loaded.empty(); ++i) {
        Frame();
        loaded = TakeEvents(kAsyncAudioGroupLoad);
        if (loaded.empty()) usleep(1000);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(loaded.size(), 1u);
    EXPECT_LT(seconds, 1.0) << "loading the group took too long";
    for (int32_t i : {1, 3, 29999, 30001, kSounds - 1})
        EXPECT_EQ(SampleOf(AudioEngine_FindSound(i)), i % 30000) << i;
}

} // namespace
} // namespace audio_test
