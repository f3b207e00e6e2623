#include "Files/Sound/AudioGroup.h"
#include "Files/Code/Code_Console.h"
#include "Files/Sound/AudioPlayback.h"
#include "Files/Sound/AudioSound.h"
#include "Files/Sound/AudioSyncGroup.h"
#include "Files/Sound/AudioVoice.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_GainRamp.h"
#include "Files/Sound/Audio_Host.h"
#include "Files/Sound/OggSound.h"
#include "Platform/MemoryManager.h"
#include "audiolib/ZPAL.h"
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

namespace {

struct AudioGroup {
    int32_t state = kGroupUnloaded;
    int32_t id = 0;
    std::atomic<int32_t> progress{0};
    bool threadStarted = false;
    std::atomic<bool> done{false};
    uint8_t* data = nullptr; // the whole group file while loading or loaded
    std::string name;
    ZPALThreadHandle loader;
    std::vector<AudioSound*> sounds;
    GainRamp gain;
};

struct PendingFile {
    int32_t state = 2; // read, not yet parsed
    std::string fileName;
    uint8_t* contents = nullptr;
    uint32_t size = 0;
    int32_t group = 0;
};

std::map<int32_t, AudioGroup*> s_Groups;
int32_t s_NextId = 0;
std::deque<int32_t> s_Loaded;
std::deque<uint8_t*> s_Release;
std::deque<PendingFile> s_Pending;

const char* const kStateNames[] = {"Unloaded", "Loading...", "Loaded", "Unloading..."};

AudioGroup* Find(int32_t id) {
    auto it = s_Groups.find(id);
    return it == s_Groups.end() ? nullptr : it->second;
}

void SetState(AudioGroup* g, int32_t state) {
    g->state = state;
    AudioPrint("Audio group %d -> %s\n", g->id, kStateNames[state]);
}

uint32_t GroupReadU32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The group's sounds let go of their library data and of the file block they point into.
void ReleaseSoundData(AudioGroup* g) {
    for (AudioSound* s : g->sounds) {
        AudioSound_DeleteLibraryBuffer(s);
        s->data = nullptr;
        s->dataLength = 0;
        s->compressedData = nullptr;
        s->compressedLength = 0;
    }
}

constexpr uint32_t kNoEntry = 0xFFFFFFFFu; // the data index of a sound without an image (streamed)

// Whether the sound's image came out of its file as something it can play. Its library buffer
// says so for WAV images and Ogg decoded at load; a compressed sound is decoded only when it plays,
// so its decoder is opened on the image here as it will be then, where the player can be told which
// sound it is (the opening error at play names none).
bool ImageIsPlayable(AudioSound* s) {
    if (s->compressed && !s->decodeAtLoad) return OggSound_CheckImage(s) == 0;
    return s->libraryBuffer > 0;
}

// The sound's library data made from its image in `file`; the group still loads for its other
// sounds, and the player is told which one will not play.
void PrepareSound(AudioSound* s, const char* file) {
    AudioSound_CreateLibraryData(s);
    if (s->data && !s->streamed && !ImageIsPlayable(s))
        AudioPrint("%s: the image of sound %s (entry %u) is damaged; it cannot play\n", file, s->name.c_str(),
                   s->dataIndex);
}

void LoaderEntry(void* argument) {
    auto* g = static_cast<AudioGroup*>(argument);
    char file[32];
    snprintf(file, sizeof file, "audiogroup%d.dat", g->id);
    for (AudioSound* s : g->sounds)
        PrepareSound(s, file);
    g->done.store(true, std::memory_order_release);
}

bool CanStartLoading(const AudioGroup* g) {
    return g && !g->sounds.empty() && g->state == kGroupUnloaded;
}

void StartLoading(AudioGroup* g, uint8_t* block) {
    SetState(g, kGroupLoading);
    g->data = block;
    g->progress.store(0);
    g->done.store(false);
    ZPAL_ThreadJoin(&g->loader);
    g->threadStarted = ZPAL_ThreadCreate(&g->loader, LoaderEntry, g);
}

// Points each of the group's sounds at its entry of the file (checked against the file's size).
void PointSoundsAt(AudioGroup* g, const PendingFile& f) {
    const uint8_t* p = f.contents;
    uint32_t count = GroupReadU32(p + 16);
    const uint64_t room = (f.size - 20ull) / 4;
    if (count > room) {
        AudioPrint("%s: the file lists %u sounds but has room for %llu\n", f.fileName.c_str(), count,
                   static_cast<unsigned long long>(room));
        count = static_cast<uint32_t>(room);
    }
    // Each image goes to the first of the group's sounds with its index, found once for all of them.
    std::vector<AudioSound*> byIndex(count, nullptr);
    for (AudioSound* s : g->sounds)
        if (s->dataIndex < count && !byIndex[s->dataIndex]) byIndex[s->dataIndex] = s;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = GroupReadU32(p + 20 + 4ull * i);
        const uint8_t* bytes = nullptr;
        uint32_t length = 0;
        if (at != 0) {
            length = at + 4ull <= f.size ? GroupReadU32(p + at) : 0;
            if (at + 4ull > f.size || length > f.size - at - 4ull) {
                AudioPrint("%s: sound %u at offset %u runs past the end of the file; skipped\n",
                           f.fileName.c_str(), i, at);
                length = 0;
            } else {
                bytes = p + at + 4;
            }
        }
        if (AudioSound* s = byIndex[i]) {
            AudioSound_DeleteLibraryBuffer(s);
            s->data = bytes;
            s->dataLength = length;
        }
    }
    // A sound whose entry the file lacks (a file of another build of the game, or a damaged one)
    // gets no image; the entries that run past the end were named above.
    for (AudioSound* s : g->sounds) {
        if (s->streamed || s->data || s->dataIndex == kNoEntry) continue;
        if (s->dataIndex >= count || GroupReadU32(p + 20 + 4ull * s->dataIndex) == 0)
            AudioPrint("%s: the file holds no image for sound %s (entry %u); it cannot play\n",
                       f.fileName.c_str(), s->name.c_str(), s->dataIndex);
    }
}

void DestroyGroup(AudioGroup* g) {
    ZPAL_ThreadJoin(&g->loader); // the loader may still be reading the sounds' data
    if (g->data) {
        ReleaseSoundData(g);
        s_Release.push_back(g->data);
        g->data = nullptr;
    }
    delete g;
}

} // namespace

int32_t AudioGroup_Create(const char* name) {
    auto* g = new AudioGroup;
    g->id = s_NextId++;
    g->name = name ? name : "";
    s_Groups[g->id] = g;
    for (AudioSound* s : g_AudioSounds.assets)
        if (s && s->group == g->id) g->sounds.push_back(s);
    return g->id;
}

void AudioGroup_AddSound(int32_t group, AudioSound* sound) {
    AudioGroup* g = Find(group);
    if (!g || !sound) return;
    g->sounds.push_back(sound);
    if (g->state == kGroupLoading || g->state == kGroupLoaded) AudioSound_CreateLibraryData(sound);
}

bool AudioGroup_Load(int32_t id) {
    if (g_AudioOff || id == 0 || id < 0 || id >= s_NextId) return false;
    AudioGroup* g = Find(id);
    if (!g || g->state != kGroupUnloaded) {
        DebugConsole->Output("audio_group_load() -> Group '%s' is not unloaded\n", g ? g->name.c_str() : "");
        return false;
    }
    char fileName[128];
    snprintf(fileName, sizeof fileName, "audiogroup%d.dat", id);
    uint32_t size = 0;
    uint8_t* contents = g_AudioHost.readBundleFile(fileName, &size);
    if (!contents) {
        AudioPrint("Failed to load %s\n", fileName);
        return false;
    }
    PendingFile f;
    f.fileName = fileName;
    f.contents = contents;
    f.size = size;
    f.group = id;
    s_Pending.push_front(std::move(f));
    AudioGroup_ProcessPending();
    return true;
}

void AudioGroup_ProcessPending() {
    while (!s_Pending.empty()) {
        PendingFile f = std::move(s_Pending.front());
        s_Pending.pop_front();
        const uint32_t tag = f.size >= 16 ? GroupReadU32(f.contents + 8) : 0;
        const uint32_t chunkSize = f.size >= 16 ? GroupReadU32(f.contents + 12) : 0;
        if (chunkSize == 0 || memcmp(&tag, "AUDO", 4) != 0 || f.size < 20) {
            AudioPrint("Format error loading %s, id=%08x, size=%08x\n", f.fileName.c_str(), tag, chunkSize);
            MemFree(f.contents);
            continue;
        }
        AudioGroup* g = Find(f.group);
        if (!CanStartLoading(g)) {
            // Nothing would own the block, so no sound may point into it.
            AudioPrint("%s: audio group %d has no sounds to load\n", f.fileName.c_str(), f.group);
            MemFree(f.contents);
            continue;
        }
        PointSoundsAt(g, f);
        StartLoading(g, f.contents);
    }
}

bool AudioGroup_Unload(int32_t id) {
    AudioGroup* g = id == 0 ? nullptr : Find(id);
    if (!g || g->state != kGroupLoaded) return false;
    SetState(g, kGroupUnloading);
    AudioEngine_StopGroup(id);
    return true;
}

bool AudioGroup_Exists(int32_t id) {
    return Find(id) != nullptr;
}

bool AudioGroup_IsLoaded(int32_t id) {
    if (id == 0) return true;
    AudioGroup* g = Find(id);
    return g && g->state == kGroupLoaded;
}

bool AudioGroup_IsUnloaded(int32_t id) {
    if (id == 0) return false;
    AudioGroup* g = Find(id);
    return g && g->state == kGroupUnloaded;
}

bool AudioGroup_LoaderRunning(int32_t id) {
    AudioGroup* g = Find(id);
    return g && g->state == kGroupLoading && !g->done.load(std::memory_order_acquire);
}

int32_t AudioGroup_GetState(int32_t id) {
    AudioGroup* g = Find(id);
    return g ? g->state : -1;
}

double AudioGroup_GetProgress(int32_t id) {
    if (id == 0) return 100.0;
    AudioGroup* g = Find(id);
    if (!g) return 0.0;
    if (g->state == kGroupLoading) return g->progress.load();
    return g->state == kGroupLoaded ? 100.0 : 0.0;
}

std::string AudioGroup_GetName(int32_t id) {
    AudioGroup* g = Find(id);
    return g ? g->name : std::string();
}

float AudioGroup_GetGain(int32_t id) {
    AudioGroup* g = Find(id);
    return g ? g->gain.Get() : 1.0f;
}

void AudioGroup_SetGain(int32_t id, float gain, int32_t ms) {
    AudioGroup* g = Find(id);
    if (!g) return;
    g->gain.Set(gain > 0.0f ? gain : 0.0f, ms > 0 ? ms : 0);
}

void AudioGroup_StopAll(int32_t id) {
    AudioEngine_StopGroup(id);
}

std::vector<int32_t> AudioGroup_GetSounds(int32_t id) {
    std::vector<int32_t> out;
    for (size_t i = 0; i < g_AudioSounds.assets.size(); ++i) {
        AudioSound* s = g_AudioSounds.assets[i];
        if (s && s->group == id) out.push_back(static_cast<int32_t>(i));
    }
    return out;
}

int32_t AudioGroup_GetSoundCount(int32_t id) {
    AudioGroup* g = Find(id);
    return g ? static_cast<int32_t>(g->sounds.size()) : 0;
}

int32_t AudioGroup_Count() {
    return s_NextId;
}

void AudioGroup_PrepareDefault() {
    AudioGroup* g = Find(0);
    if (!g) return;
    for (AudioSound* s : g->sounds)
        PrepareSound(s, "AUDO");
}

void AudioGroup_Tick() {
    for (auto& [id, g] : s_Groups) {
        g->gain.Advance();
        if (id == 0) continue;
        if (g->state == kGroupUnloading) {
            bool playing = false;
            for (AudioVoice* v : g_AudioVoices) {
                AudioSound* s = v->InUse() ? v->Sound() : nullptr;
                playing = playing || (s && s->group == id);
            }
            // A sync group's thread decodes its tracks straight from the group's data.
            if (!playing && !AudioSyncGroup_ReadsAudioGroup(id)) {
                ReleaseSoundData(g);
                if (g->data) s_Release.push_back(g->data);
                g->data = nullptr;
                if (g->state != kGroupUnloaded) SetState(g, kGroupUnloaded);
            }
        } else if (g->state == kGroupLoading && g->done.load(std::memory_order_acquire)) {
            SetState(g, kGroupLoaded);
            ZPAL_ThreadJoin(&g->loader);
            s_Loaded.push_back(id);
        }
    }
}

int32_t AudioGroup_PopLoaded() {
    if (s_Loaded.empty()) return -1;
    const int32_t id = s_Loaded.front();
    s_Loaded.pop_front();
    return id;
}

uint8_t* AudioGroup_PopRelease() {
    if (s_Release.empty()) return nullptr;
    uint8_t* block = s_Release.front();
    s_Release.pop_front();
    return block;
}

void AudioGroup_DestroyAll() {
    for (auto& [id, g] : s_Groups)
        DestroyGroup(g);
    s_Groups.clear();
    s_NextId = 0;
    s_Loaded.clear();
    for (PendingFile& f : s_Pending)
        MemFree(f.contents);
    s_Pending.clear();
    while (uint8_t* block = AudioGroup_PopRelease())
        MemFree(block);
}
