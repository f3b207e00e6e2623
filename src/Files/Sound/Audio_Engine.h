// The runner's audio engine: its engine-wide state, start-up during game preparation, the frame
// tick with the asynchronous audio events, shutdown, the channel count, the falloff model and the
// developer queries. Everything here runs on the main thread; the library's own threads (mixer,
// capture, group loaders, stream refill, sync groups) are started through the thread table that
// start-up installs.
#pragma once
#include <cstdint>
#include <set>
#include <vector>

class PlaybackEndTracker;
class ZPALBusList;
class ZPALBus;

// Set by "-noaudio" before start-up; never cleared by the runner. While set the engine is never
// started and every audio operation gives its neutral result.
extern bool g_AudioOff;

// Asynchronous audio events: event type 7 (Other) with these subtypes.
constexpr int32_t kAsyncAudioGroupLoad = 72; // "Save-Load"
constexpr int32_t kAsyncAudioRecording = 73;
constexpr int32_t kAsyncAudioPlayback = 74;
constexpr int32_t kAsyncSystemEvent = 75;
constexpr int32_t kAsyncPlaybackEnded = 80;

constexpr int32_t kStartupChannelCount = 128;
constexpr float kPlainMaxDistance = 100000.0f;

struct AudioEngineState {
    bool running = false;
    std::vector<int32_t> sources; // the source pool: voice n plays on sources[n]
    int32_t channelCount = 0;
    int32_t voiceLimit = 0;
    uint32_t nextVoiceId = 400001; // only counts up
    int32_t falloffModel = 0;
    uint32_t defaultListenerMask = 1;
    PlaybackEndTracker* tracker = nullptr;
    ZPALBusList* busList = nullptr;
    // Sound ids whose file was found once (streamed sounds are checked on their first play).
    std::set<int32_t> checkedStreamFiles;
};
extern AudioEngineState g_Audio;

// The main bus, or none before start-up.
ZPALBus* Audio_MainBus();

// Start-up (game preparation, after every chunk was read): the library's service tables, then
// Audio_Init. Nothing while audio is off.
void Audio_Startup();
// The engine's own start: device and context, bus list, listener, 128 sources, the distance model,
// library data of audio group 0, the playback-end tracker.
void Audio_Init();
// Once per frame under the frame lock: the tick, then the asynchronous audio events.
void Audio_FrameUpdate();
void Audio_Tick();
// Shutdown and game-change relaunch.
void Audio_Shutdown();
void AudioEngine_Shutdown();
// Once, right after the game has started: the "audio_system_status" event.
void Audio_PostSystemStatus();
void AudioEngine_SetChannelCount(int32_t count);
void AudioEngine_SetFalloffModel(int32_t model);

// Prints the pending library error as "OpenAL error: %d (%s)\n" with the step's label.
void Audio_CheckError(const char* label);

// Developer queries (no audio-off test).
struct AudioSourceSnapshot {
    int32_t source;
    int32_t buffer; // -1 without one
    char label[64]; // "none" without a buffer or label
    int32_t processed;
    int32_t queued;
    int32_t gain; // x 65535, truncated
    int32_t sampleOffset;
    float progress;
    int32_t state; // 0 initial, 1 playing, 2 paused, 3 stopped
};
// The number of sources of the current context and their records (none without a context).
int32_t Audio_GetSourceSnapshot(std::vector<AudioSourceSnapshot>* out);
int32_t Audio_EmitterStats(int32_t* lastUsed, int32_t* slots);
