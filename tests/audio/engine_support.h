// Shared pieces of the audio engine tests: a game with sounds made by the builder and loaded
// through the runner's two passes, the engine started on a manual output device with the runner's
// clock held still, the stream and sync-group threads replaced by passes the test runs, and the
// posted asynchronous events and script errors collected for the test to read.
#pragma once
#include "kiln_test_paths.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Register.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sound/AudioEmitter.h"
#include "Files/Sound/AudioGroup.h"
#include "Files/Sound/AudioPlayback.h"
#include "Files/Sound/AudioSound.h"
#include "Files/Sound/AudioVoice.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Host.h"
#include "Files/Sound/COggAudio.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Registry.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/Variable_Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/Paths.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"
#include "audio/wave_image.h"
#include "audiolib/ZPALBusList.h"
#include "audiolib/ZPAL_Context.h"
#include "audiolib/ZPAL_Device.h"
#include "audiolib/ZPAL_Mixer.h"
#include "builder/GameData.h"
#include "builtins/builtins_support.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace audio_test {

inline const bool kDummyDriver = setenv("SDL_AUDIODRIVER", "dummy", 1) == 0;
constexpr int32_t kRate = 44100;

// The file of a fixture the build made (sine tones encoded with oggenc, decoded with oggdec).
inline std::vector<uint8_t> Fixture(const std::string& name) {
    std::ifstream f(std::string(KILN_BINARY_DIR) + "/fixtures/audio/" + name, std::ios::binary);
    EXPECT_TRUE(f.good()) << name;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The 16-bit samples of a WAV file image (its "data" chunk).
inline std::vector<int16_t> WaveSamples(const std::vector<uint8_t>& image) {
    ZPALWaveInfo info;
    if (!ZPAL_ParseWave(image.data(), image.size(), &info)) return {};
    std::vector<int16_t> samples(info.size / 2);
    memcpy(samples.data(), info.data, samples.size() * 2);
    return samples;
}

// A mono 16-bit WAV image of n frames whose sample t is f(t).
template <class F> std::vector<uint8_t> Wave16(int32_t frames, F f, int32_t rate = kRate) {
    std::vector<uint8_t> data(static_cast<size_t>(frames) * 2);
    for (int32_t t = 0; t < frames; ++t) {
        const int16_t v = f(t);
        memcpy(&data[static_cast<size_t>(t) * 2], &v, 2);
    }
    return MakeWave(1, 16, rate, data);
}

inline kiln::SoundDesc Sound(const std::string& name, std::vector<uint8_t> data, int32_t kind = 0,
                             uint32_t group = 0) {
    kiln::SoundDesc s;
    s.name = name;
    s.data = std::move(data);
    s.loadKind = kind;
    s.group = group;
    return s;
}

// The output device the engine opened last (the factory makes manual ones).
inline ALCdevice_manual*& Device() {
    static ALCdevice_manual* device = nullptr;
    return device;
}
inline int32_t& DevicesMade() {
    static int32_t made = 0;
    return made;
}
inline ALCdevice_struct* MakeManualDevice() {
    ++DevicesMade();
    Device() = new ALCdevice_manual(AL_FORMAT_STEREO_FLOAT32, kRate);
    return Device();
}

// A posted asynchronous event: its kind and its map's entries as texts.
struct Posted {
    int32_t kind;
    int32_t buffer;
    std::map<std::string, std::string> values;
    std::string operator[](const std::string& key) const {
        auto it = values.find(key);
        return it == values.end() ? "<none>" : it->second;
    }
};
inline std::vector<Posted>& PostedEvents() {
    static std::vector<Posted> events;
    return events;
}
inline void CapturePost(int32_t map, int32_t buffer, int32_t kind) {
    Posted p{kind, buffer, {}};
    if (CDS_Map* m = DS_GetMap(map)) {
        for (DsMapEntry* e = m->FindFirst(); e; e = m->FindNext(&e->key)) {
            char* key = ValueToTextAlloc(&e->key);
            char* value = ValueToTextAlloc(&e->value);
            p.values[key ? key : ""] = value ? value : "";
            MemFree(key);
            MemFree(value);
        }
    }
    DS_DestroyMap(map);
    PostedEvents().push_back(std::move(p));
}
// The captured events of one kind, taken out of the list.
inline std::vector<Posted> TakeEvents(int32_t kind) {
    std::vector<Posted> taken, kept;
    for (Posted& p : PostedEvents())
        (p.kind == kind ? taken : kept).push_back(std::move(p));
    PostedEvents().swap(kept);
    return taken;
}

// The text of the script error raised since the last call ("" when none); clears it.
inline std::string TakeScriptError() {
    std::string text = g_LastErrorRecord && g_LastErrorRecord->text ? g_LastErrorRecord->text : "";
    ScriptError_Reset();
    return text;
}

class AudioEngineTest : public ::testing::Test {
  protected:
    // The game's sounds and groups; a subclass may set them before SetUp runs.
    std::vector<kiln::SoundDesc> sounds;
    std::vector<std::string> groups;
    // Changes to the built file before it is loaded (damaged entries).
    std::function<void(std::vector<uint8_t>&)> patch;
    // The runner's own refill thread instead of passes the test runs.
    bool refillThread = false;
    kiln::GameDescription game;

    void SetUp() override {
        ASSERT_TRUE(kDummyDriver);
        MarkMainThread();
        RegisterAllBuiltins(); // every family, as the loader's first pass registers them
        EnsureBuiltinWorld();
        g_ErrorDialogOff = true;
        ScriptError_Reset();
        savedDebugConsole = DebugConsole;
        DebugConsole = &debugLog;
        savedOutputConsole = OutputConsole;
        OutputConsole = &outputLog; // script errors are logged there
        SetClockSource(&clock);
        g_AudioOff = false;
        ZPAL_SetOutputDeviceFactory(MakeManualDevice);
        g_OggAudio.manualPasses = !refillThread;
        g_AudioHost.postAsync = CapturePost;
        PostedEvents().clear();
        if (sounds.empty()) DefaultSounds();
        Load();
        Audio_Startup();
        zpalGetError();
        PostedEvents().clear();
    }
    void TearDown() override {
        AudioEngine_Shutdown();
        GameData_Shutdown();
        ZPAL_SetOutputDeviceFactory(nullptr);
        Audio_ResetHostServices();
        g_OggAudio.manualPasses = false;
        g_AudioOff = false;
        SetClockSource(nullptr);
        ScriptError_Reset();
        PostedEvents().clear();
        DebugConsole = savedDebugConsole;
        OutputConsole = savedOutputConsole;
    }

    // A long WAV (looping plays keep it going), a short one, and the Ogg tones.
    void DefaultSounds() {
        sounds.push_back(
            Sound("snd_long", Wave16(kRate * 4, [](int32_t t) { return static_cast<int16_t>(t % 2000); })));
        sounds.push_back(Sound("snd_short", Wave16(64, [](int32_t) { return static_cast<int16_t>(1000); })));
        sounds.push_back(Sound("snd_music", Fixture("tone_mono.ogg"), kLoadCompressed));
        sounds.push_back(Sound("snd_stereo", Fixture("tone_stereo.ogg"), kLoadCompressed));
    }

    void Load() {
        if (g_BuiltinVariableCount == 0) {
            RegisterInstanceVariables();
            RegisterBuiltinVariables();
        }
        game = kiln::GameDescription{};
        game.name = "AudioTest";
        game.sounds = sounds;
        game.audioGroups = groups;
        std::vector<uint8_t> bytes = kiln::BuildDataFile(game);
        if (patch) patch(bytes);
        auto* image = static_cast<uint8_t*>(MemAlloc(bytes.size() + 128, __FILE__, __LINE__, true));
        memcpy(image, bytes.data(), bytes.size());
        GameData_SetImage(image, bytes.size());
        ASSERT_TRUE(GameData_PreScan(image, bytes.size())) << GameData_LastError();
        ASSERT_TRUE(GameData_ProcessChunks(image, bytes.size())) << GameData_LastError();
    }

    int32_t SoundId(const char* name) { return AudioEngine_FindSoundByName(name); }

    int32_t Play(int32_t sound, double priority = 0, bool loop = false) {
        AudioPlayParams p;
        p.sound = sound;
        p.priority = priority;
        p.loop = loop;
        return AudioEngine_PlaySound(p);
    }

    // One frame's audio work, as the frame loop runs it.
    void Frame() { Audio_FrameUpdate(); }
    void AdvanceMs(int64_t ms) { clock.Advance(ms * 1000); }

    // One block of the output, stereo floats.
    std::vector<float> Render(int32_t frames) {
        std::vector<float> out(static_cast<size_t>(frames) * 2);
        Device()->Render(out.data(), frames);
        return out;
    }

    ZPALSource* SourceOf(const AudioVoice* v) {
        return ZPAL_FindSource(zpalcGetCurrentContext(), v->Source());
    }
    int32_t StateOf(const AudioVoice* v) {
        int32_t state = 0;
        zpalGetSourcei(v->Source(), AL_SOURCE_STATE, &state);
        return state;
    }

    ManualClock clock{1000000};
    // The debug console's lines during the test.
    TErrStreamConsole debugLog, outputLog;
    tagIConsole* savedDebugConsole = nullptr;
    tagIConsole* savedOutputConsole = nullptr;
};

} // namespace audio_test
