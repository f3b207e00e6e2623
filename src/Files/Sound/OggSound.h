// Ogg Vorbis decoding through Tremor's vorbisfile interface. A sound reaches the decoder decoded
// at load (the whole image into one 16-bit library buffer), compressed (its image stays in memory
// and a stream channel decodes it while it plays) or streamed (a channel decodes its own file).
// SOggChannel is one decoder with its double buffer; stream channels and sync-group tracks build
// on it.
#pragma once
#include "audiolib/ZPAL.h"
#include <tremor/ivorbisfile.h>
#include <climits>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct AudioSound;

// The error text of a stream thread group or a sync group: its thread adds messages (each at most
// 255 characters, 2047 in all; more is cut) and the main thread prints them once per frame.
class OggErrorText {
  public:
    explicit OggErrorText(ZPALMutex* lock) : m_lock(lock) {}
    void Add(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Prints "Error (thread index %d): " and the text, then empties it; nothing when empty.
    void PrintAndClear(int32_t index);
    bool Empty();

  private:
    ZPALMutex* m_lock;
    char m_text[2048] = {};
    size_t m_used = 0;
    bool m_flag = false;
};

// One buffer's worth of position records: {sample offset in the buffer, decoder position there}.
struct OggPositionRecord {
    int32_t bufferOffset;
    int64_t position;
};
using OggPositionList = std::vector<OggPositionRecord>;

constexpr int32_t kOggDecodeBytes = 32768;
constexpr int32_t kOggHalfBytes = 16384;

enum OggChannelState : int32_t {
    kChannelIdle = 0,
    kChannelOpening = 1,
    kChannelOpened = 2,
    kChannelPlaying = 3,
    kChannelLooping = 4,
    kChannelFinished = 5,
};

// A command for a stream channel, with what it needs copied from the voice when it was queued: the
// channel's thread never reads the voice, which the main thread sets up again for another sound when
// it takes the voice over, whatever the thread is doing then. `bits` holds the kCommand... bits.
struct OggChannelCommand {
    uint8_t bits = 0;
    AudioSound* sound = nullptr; // a start's sound
    float offset = 0.0f;         // a start's or a seek's position, seconds
    double loopStart = 0.0;      // a start's loop points, seconds (0: none)
    double loopEnd = 0.0;
    uint32_t listenerMask = 1; // the listeners a start plays to
};

struct SOggChannel {
    SOggChannel();
    ~SOggChannel();
    SOggChannel(const SOggChannel&) = delete;
    SOggChannel& operator=(const SOggChannel&) = delete;

    // Zero-fills the decoder and sets the defaults.
    void Init();
    // Deletes the buffers, frees the decode memory, clears the decoder, the commands and records.
    void Free();
    // The source to feed, two library buffers and the decode memory; false when they cannot be had.
    bool MakeBuffers(int32_t source);
    // Opens the decoder on the sound (its file, or its image from memory): 0, a decoder result
    // code, or 1 when a file could not be opened. Copies the stream information into the sound.
    int Open(AudioSound* sound);
    // Clears the decoder (closing a file).
    void CloseDecoder();
    int32_t Channels() const;
    int32_t Rate() const;

    OggErrorText* owner = nullptr; // none for a one-off decoder
    OggVorbis_File decoder;
    bool decoderOpen = false;
    vorbis_info* info = nullptr;
    uint8_t* decodeMemory = nullptr;
    uint8_t* halves[2] = {nullptr, nullptr};
    int32_t currentHalf = 0;
    int32_t buffers[2] = {0, 0};
    int32_t source = -1;
    AudioSound* sound = nullptr;
    uint32_t readPosition = 0;
    bool buffersMade = false;

    // Stream playback. The thread owns the playback state; the fields it shares with the main
    // thread (active, publicState, commands, positionRecords, sound, the loop points and the total
    // they are held to, loop) are read and written under the group's lock.
    int32_t voiceIndex = -1;
    int32_t state = kChannelIdle;
    bool loop = false;
    OggChannelCommand start; // the start the channel plays (the thread's copy)
    int32_t startOffsetMs = 0;
    int64_t decodePosition = 0;
    int64_t totalSamples = 0;
    int64_t loopStart = 0;
    int64_t loopEnd = 0; // 0: the total
    std::deque<OggPositionList> positionRecords;
    bool active = false;
    int32_t publicState = 0; // 0 stopped, 1 playing, 2 paused
    std::deque<OggChannelCommand> commands;
    uint32_t listenerMask = 1;
    int32_t buffersUsed = 0;

    // Sync-group tracks: what the next start opens.
    AudioSound* pendingSound = nullptr;
    float pendingStartOffset = 0.0f;

    // Sync-group tracks.
    float lastGain = 1.0f;
    int64_t trackPosition = 0;
    int64_t trackLength = INT64_MAX;
};

// The memory data source of an in-memory image (the channel is the data source).
size_t OggMemoryRead(void* destination, size_t size, size_t count, void* channel);
int OggMemorySeek(void* channel, ogg_int64_t offset, int whence);
int OggMemoryClose(void* channel);
long OggMemoryTell(void* channel);

// The whole image decoded into one 16-bit library buffer (the library owns the samples); 0 when
// it cannot be decoded.
int32_t DecompressOgg(AudioSound* sound);
// Whether the headers of a compressed sound's in-memory image read as a channel's opening reads them
// when the sound plays (mono or stereo, with a rate): 0, or the decoder's code.
int OggSound_CheckImage(AudioSound* sound);
// Sample rate, channels, total samples and length of a streamed or compressed sound, when not
// known yet.
void OggSound_QueryInfo(AudioSound* sound);
const char* OggResultName(int code);
