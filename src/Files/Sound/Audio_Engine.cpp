#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/AudioEmitter.h"
#include "Files/Sound/AudioGroup.h"
#include "Files/Sound/AudioPlayback.h"
#include "Files/Sound/AudioQueue.h"
#include "Files/Sound/AudioRecorder.h"
#include "Files/Sound/AudioSound.h"
#include "Files/Sound/AudioVoice.h"
#include "Files/Sound/Audio_GainRamp.h"
#include "Files/Sound/Audio_Host.h"
#include "Files/Sound/COggAudio.h"
#include "Files/Support/DS_Registry.h"
#include "Platform/MemoryManager.h"
#include "audiolib/PlaybackEndTracker.h"
#include "audiolib/ZPALBusList.h"
#include "Files/Sound/AudioBus.h"
#include "audiolib/ZPAL_Context.h"
#include "audiolib/ZPAL_Device.h"
#include "audiolib/ZPAL_Mixer.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>

bool g_AudioOff = false;
AudioEngineState g_Audio;

namespace {

int32_t SourceNameOfSlot(int32_t slot, void*) {
    if (slot < 0 || static_cast<size_t>(slot) >= g_Audio.sources.size()) return 0;
    return g_Audio.sources[static_cast<size_t>(slot)];
}

constexpr int32_t kMaxChannelCount = 4096;

// A process that ends without the runner's own shutdown (the X library exits at an error of a window
// destroyed from outside, or when the display goes away) would run the static destructors while the
// sound device's thread and the Ogg refill threads still work on what they free: those threads stop
// first. After the runner's own shutdown the engine is no longer running and this does nothing.
void StopSoundThreadsAtExit() {
    if (!g_Audio.running) return;
    g_OggAudio.Shutdown();
    ZPALContext* context = zpalcGetCurrentContext();
    if (ALCdevice_struct* device = ZPAL_ContextGetDevice(context)) {
        zpalcCloseDevice(device);
        ZPAL_ContextSetDevice(context, nullptr);
    }
}

void CreateSourcePool(int32_t n) {
    g_Audio.channelCount = n;
    g_Audio.sources.assign(static_cast<size_t>(n), 0);
    zpalGenSources(n, g_Audio.sources.data());
    Audio_CheckError("Generating AL sources");
    g_OggAudio.Init(COggAudio::kThreadGroups, n);
    g_Audio.voiceLimit = n;
}

void DeleteSourcePool() {
    if (g_Audio.sources.empty()) return;
    for (int32_t s : g_Audio.sources)
        zpalSourcei(s, AL_BUFFER, 0);
    zpalDeleteSources(static_cast<int32_t>(g_Audio.sources.size()), g_Audio.sources.data());
    g_Audio.sources.clear();
}

// Voice records go; nothing may keep pointing at them.
void FreeVoiceRecords() {
    for (AudioVoice* v : g_AudioVoices)
        if (v->emitter) v->emitter->RemoveVoice(v);
    for (AudioEmitter* e : g_AudioEmitters)
        e->voices.clear();
    for (AudioSound* q : g_AudioSounds.playQueues)
        if (q) q->queueVoice = nullptr;
    AudioEngine_FreeVoices();
}

void PostMap(int32_t map, int32_t kind) {
    g_AudioHost.postAsync(map, -1, kind);
}

} // namespace

ZPALBus* Audio_MainBus() {
    return g_Audio.busList ? g_Audio.busList->GetMainBus() : nullptr;
}

void Audio_CheckError(const char* label) {
    if (const uint32_t error = zpalGetError())
        AudioPrint("OpenAL error: %d (%s)\n", static_cast<int32_t>(error), label);
}

void Audio_Startup() {
    if (g_AudioOff) return;
    Audio_InstallLibraryServices();
    ZPAL_SetClockFunction(Audio_RunnerClockNanos);
    Audio_Init();
    AudioBus_StartupMain();
}

void Audio_Init() {
    // The library opens its default device once per process; after a game change relaunched the
    // runner in this process, the engine opens it the same way itself.
    if (!ZPAL_OpenDefault() && !zpalcGetCurrentContext()) {
        ALCdevice_struct* device = zpalcOpenDevice(nullptr);
        if (ZPALContext* context = ZPAL_ContextCreate(device))
            zpalcMakeContextCurrent(context);
        else
            zpalcCloseDevice(device);
    }
    Audio_CheckError("Initialising AL");
    if (!g_Audio.busList) {
        g_Audio.busList = new ZPALBusList;
        g_Audio.busList->Init();
    }
    if (!g_AudioListener) g_AudioListener = new AudioListener;
    CreateSourcePool(kStartupChannelCount);
    zpalDistanceModel(AL_INVERSE_DISTANCE);
    AudioListener& l = *g_AudioListener;
    l.position[0] = l.position[1] = l.position[2] = 0.0f;
    l.lookAt[0] = 0.0f, l.lookAt[1] = 0.0f, l.lookAt[2] = 1.0f;
    l.up[0] = 0.0f, l.up[1] = 1.0f, l.up[2] = 0.0f;
    AudioGroup_PrepareDefault();
    if (!g_Audio.tracker) {
        g_Audio.tracker = new PlaybackEndTracker(SourceNameOfSlot, nullptr);
        ZPAL_SetPlaybackEndTracker(g_Audio.tracker);
    }
    Audio_CheckError("Audio_Init");
    g_Audio.running = true;
    // Registered after every static object is made, so it runs before their destructors.
    static bool s_StopAtExit = false;
    if (!s_StopAtExit) s_StopAtExit = std::atexit(StopSoundThreadsAtExit) == 0;
}

void Audio_Tick() {
    ZPALContext* context = zpalcGetCurrentContext();
    if (ZPAL_TakeDeviceChanged() && context && ZPAL_ContextGetDevice(context)) {
        zpalcCloseDevice(ZPAL_ContextGetDevice(context));
        ZPAL_ContextSetDevice(context, nullptr);
        ALCdevice_struct* device = zpalcOpenDevice(nullptr);
        // The effects adapt before the new device mixes its first block through them.
        if (g_Audio.busList && device) {
            DeviceInfo info;
            info.sampleRate = static_cast<int32_t>(device->frequency);
            info.channels = device->channelCount;
            g_Audio.busList->ResetEffects(info);
        }
        ZPAL_ContextSetDevice(context, device);
    }
    AudioBus_DestroyFreed();
    if (g_Audio.tracker) g_Audio.tracker->Deliver();
    const int64_t now = ZPAL_NowNanos();
    if (ZPAL_GetLastMixTime() == 0) ZPAL_SetLastMixTime(now);
    ZPAL_SetFrameTime(now);
    AudioGroup_Tick();
    if (g_AudioListener) g_AudioListener->Apply();
    Audio_CheckError("Audio_Tick Start");
    g_OggAudio.Update();
    GainRamps_AdvanceAll();
    for (AudioVoice* v : g_AudioVoices) {
        if (v->stopCountdown != 0) {
            if (v->stopCountdown == 1) {
                v->stopCountdown = 2;
            } else if (v->stopCountdown == 2) {
                v->stopCountdown = 3;
                AudioEngine_StopVoice(v, true);
            } else {
                v->stopCountdown = 0;
            }
        } else if (v->InUse() && v->Source() > 0) {
            zpalSourcef(v->Source(), AL_GAIN, v->GetEffectiveGain());
        }
    }
    AudioEmitters_Update();
    auto& queues = g_AudioSounds.playQueues;
    for (size_t i = 0; i < queues.size(); ++i) {
        if (!queues[i]) continue;
        const int32_t id = kPlayQueueBase + static_cast<int32_t>(i);
        for (AudioVoice* v : g_AudioVoices) {
            if (v->soundId != static_cast<uint32_t>(id) || v->IsStopping()) continue;
            AudioEngine_GiveBackBuffers(v, id, false);
            break;
        }
    }
    Audio_CheckError("Audio_Tick End");
}

void Audio_FrameUpdate() {
    if (g_AudioOff || !g_Audio.running) return;
    Audio_Tick();
    if (g_Audio.tracker) {
        auto& delivered = g_Audio.tracker->Delivered();
        while (!delivered.empty()) {
            const PlaybackEndTracker::Event e = delivered.front();
            delivered.pop_front();
            PostMap(DS_CreateMapFromPairs(3, "sound_id", static_cast<double>(e.voiceId), nullptr, "asset_id",
                                          static_cast<double>(e.soundId), nullptr, "was_stopped",
                                          static_cast<double>(e.wasStopped), nullptr),
                    kAsyncPlaybackEnded);
        }
    }
    Audio_PostQueueNotices();
    AudioGroup_ProcessPending();
    for (int32_t id = AudioGroup_PopLoaded(); id >= 0; id = AudioGroup_PopLoaded())
        PostMap(DS_CreateMapFromPairs(2, "type", 0.0, "audiogroup_load", "group_id", static_cast<double>(id),
                                      nullptr),
                kAsyncAudioGroupLoad);
    while (uint8_t* block = AudioGroup_PopRelease())
        MemFree(block);
    AudioRecorders_FrameUpdate();
}

void Audio_PostSystemStatus() {
    PostMap(DS_CreateMapFromPairs(2, "event_type", 0.0, "audio_system_status", "status", 0.0,
                                  g_AudioOff ? "unavailable" : "available"),
            kAsyncSystemEvent);
}

void Audio_Shutdown() {
    AudioEngine_Shutdown(); // with audio off, only the loaded sound assets and groups go
}

void AudioEngine_Shutdown() {
    AudioBus_Shutdown();
    if (!g_Audio.running) {
        // The data file's sounds and groups are read whether or not a device ever opened, and
        // emitters (a sequence's audio tracks make them) are made without one too.
        AudioGroup_DestroyAll();
        AudioEmitters_FreeAll();
        AudioSound_FreeAll();
        return;
    }
    Audio_StopAll(true);
    g_OggAudio.Shutdown();
    ZPALContext* context = zpalcGetCurrentContext();
    if (ALCdevice_struct* device = ZPAL_ContextGetDevice(context)) {
        zpalcCloseDevice(device);
        ZPAL_ContextSetDevice(context, nullptr);
    }
    AudioRecorders_Shutdown();
    if (!g_Audio.sources.empty()) {
        zpalDeleteSources(static_cast<int32_t>(g_Audio.sources.size()), g_Audio.sources.data());
        Audio_CheckError("Deleting AL sources");
        g_Audio.sources.clear();
    }
    delete g_AudioListener;
    g_AudioListener = nullptr;
    // Before the emitters and sounds: a voice still ending through its stream channel is listed by
    // its emitter and names it.
    FreeVoiceRecords();
    AudioGroup_DestroyAll();
    AudioEmitters_FreeAll();
    AudioSound_FreeAll();
    zpalcMakeContextCurrent(nullptr);
    ZPAL_ContextDestroy(context);
    if (g_Audio.busList) {
        g_Audio.busList->Shutdown();
        delete g_Audio.busList;
    }
    if (g_Audio.tracker) {
        ZPAL_SetPlaybackEndTracker(nullptr);
        delete g_Audio.tracker;
    }
    GainRamps_Clear();
    Audio_ClearQueueNotices();
    Audio_DropPostedEvents();
    g_Audio = AudioEngineState{};
}

void AudioEngine_SetChannelCount(int32_t count) {
    // A script's count is unchecked: past kMaxChannelCount (more voices than a mixer can use) it would
    // only exhaust memory, so it stops there.
    int32_t c = std::clamp(count, 2, kMaxChannelCount);
    c += c % 4; // kept as the runner always did: 7 gives 10, not 8
    if (c == g_Audio.channelCount) return;
    AudioPrint("Audio setting channel count to %d\n", c);
    Audio_StopAll(true);
    g_OggAudio.Shutdown();
    DeleteSourcePool();
    FreeVoiceRecords();
    if (g_Audio.tracker) g_Audio.tracker->FlushAll();
    CreateSourcePool(c);
}

void AudioEngine_SetFalloffModel(int32_t model) {
    g_Audio.falloffModel = model;
    if (model == 0)
        zpalDistanceModel(AL_NONE);
    else if (model >= 1 && model <= 8)
        zpalDistanceModel(AL_DISTANCE_MODEL + static_cast<uint32_t>(model));
    else
        AudioPrint("Attempting to set audio falloff to unknown model\n");
}

int32_t Audio_GetSourceSnapshot(std::vector<AudioSourceSnapshot>* out) {
    ZPALContext* c = zpalcGetCurrentContext();
    if (!c) return 0;
    ZPALLockGuard lock(&c->lock);
    int32_t count = 0;
    for (ZPALSource* s = c->sourceHead; s; s = s->next) {
        ++count;
        if (!out) continue;
        AudioSourceSnapshot r{};
        r.source = s->name;
        const ZPALBuffer* b = s->current;
        r.buffer = b ? b->name : -1;
        snprintf(r.label, sizeof r.label, "%s", b && !b->label.empty() ? b->label.c_str() : "none");
        r.processed = s->buffersProcessed;
        r.queued = s->buffersQueued;
        r.gain = static_cast<int32_t>(s->targetGain * 65535.0f);
        r.sampleOffset = static_cast<int32_t>(s->playPosition);
        r.progress = b && b->frameCount
                         ? static_cast<float>(s->playPosition) / static_cast<float>(b->frameCount)
                         : 0.0f;
        r.state = s->state == AL_PLAYING ? 1 : s->state == AL_PAUSED ? 2 : s->state == AL_STOPPED ? 3 : 0;
        out->push_back(r);
    }
    return count;
}

int32_t Audio_EmitterStats(int32_t* lastUsed, int32_t* slots) {
    int32_t used = 0, last = -1;
    for (size_t i = 0; i < g_AudioEmitters.size(); ++i) {
        if (!g_AudioEmitters[i]->inUse) continue;
        ++used;
        last = static_cast<int32_t>(i);
    }
    if (lastUsed) *lastUsed = last;
    if (slots) *slots = static_cast<int32_t>(g_AudioEmitters.size());
    return used;
}
