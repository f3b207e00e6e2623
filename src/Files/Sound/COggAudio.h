// Stream channels: sounds streamed from their own file or kept compressed in memory are decoded
// while they play. COggAudio owns four stream thread groups (COggThread); group g serves the voices
// whose index v has v mod 4 = g, one channel per voice (row v / 4), and one refill thread that
// services its channels every 16 ms. The main thread only queues commands (start, seek, pause,
// resume, stop) and reads states back; once a frame it collects finished channels and the threads'
// error texts. COggAudio also owns the sync groups (AudioSyncGroup.h).
#pragma once
#include "Files/Sound/OggSound.h"
#include <cstdint>
#include <vector>

struct AudioSound;
struct AudioVoice;
struct AudioSyncGroup;

// Command bits of a channel.
enum : uint8_t {
    kCommandStart = 1,
    kCommandLoop = 2,
    kCommandSeek = 4,
    kCommandStop = 8,
    kCommandPause = 16,
    kCommandResume = 32,
};

struct COggThread {
    COggThread();
    ~COggThread();
    COggThread(const COggThread&) = delete;
    COggThread& operator=(const COggThread&) = delete;

    // Channels for the rows, fed by voices group + 4r, and the refill thread; main thread.
    bool Init(int32_t groupIndex, int32_t rows);
    // Stop flag, join (or one last pass without a thread), channels freed.
    void Shutdown();
    // One refill pass over every channel; true when the thread must end.
    bool RefillPass();
    SOggChannel* ChannelOf(int32_t voiceIndex);

    ZPALMutex lock;
    OggErrorText errors{&lock};
    bool stopFlag = false;
    bool initialised = false;
    std::vector<SOggChannel*> channels;
    int32_t groupIndex = 0;
    ZPALThreadHandle thread;
};

struct COggAudio {
    static constexpr int32_t kThreadGroups = 4;

    void Init(int32_t threadGroups, int32_t voiceCount);
    void Shutdown();
    // Main thread, once per frame: thread errors printed, finished channels release their voices,
    // destroyed streams freed, failed sync groups destroyed.
    void Update();

    COggThread groups[kThreadGroups];
    std::vector<AudioSyncGroup*> syncGroups;
    int32_t threadGroupCount = kThreadGroups;
    int32_t channelCount = 0; // the voice count rounded down to a multiple of 4
    int32_t debugSyncGroup = -1;
    // Tests drive the refill and sync-group passes themselves (COggAudio_RunPasses): no threads.
    bool manualPasses = false;
};
extern COggAudio g_OggAudio;

// Voice operations (main thread). PlaySound gives 0, or -1 when refused.
int32_t COggAudio_PlaySound(AudioSound* sound, AudioVoice* voice);
// 0 stopped, 1 playing, 2 paused, counting queued commands.
int32_t COggAudio_PublicState(AudioVoice* voice);
void COggAudio_PauseVoice(AudioVoice* voice);
void COggAudio_ResumeVoice(AudioVoice* voice);
void COggAudio_StopVoice(AudioVoice* voice);
void COggAudio_SeekVoice(AudioVoice* voice, float seconds);
void COggAudio_SetLoopStart(AudioVoice* voice, double seconds);
void COggAudio_SetLoopEnd(AudioVoice* voice, double seconds);
void COggAudio_SetLoop(AudioVoice* voice, bool loop);
float COggAudio_GetTrackPosition(AudioVoice* voice);
// The channel that serves a voice, or none.
SOggChannel* COggAudio_ChannelOf(AudioVoice* voice);

// Runs one pass of every initialised thread group and every sync group, as their threads would.
void COggAudio_RunPasses();

// Streams made by audio_create_stream: 300000 + slot; destroy gives 1, or -1.
int32_t AudioEngine_CreateStream(const char* resolvedPath);
int32_t AudioEngine_DestroyStream(int32_t id);
