// Sound records: every playable sound of any SoundId space is an AudioSound. The sound assets come
// from the data file's SOND chunk (their data from AUDO or an audio-group file, their groups from
// AGRP); buffer sounds and play queues are made by scripts from binary buffers; streams from files.
//
// SoundId: a negative id names nothing; id / 100000 = 1 selects the buffer sounds, 2 the play
// queues, 3 the streams and every other value the assets, with id mod 100000 as the slot. Ids from
// 400000 up name voices, never sounds.
#pragma once
#include "Files/Sound/Audio_GainRamp.h"
#include <atomic>
#include <cstdint>
#include <functional>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

struct AudioVoice;

constexpr int32_t kSoundSpace = 100000;
constexpr int32_t kBufferSoundBase = 100000;
constexpr int32_t kPlayQueueBase = 200000;
constexpr int32_t kStreamBase = 300000;
constexpr int32_t kFirstVoiceId = 400000;

// Load kinds of a SOND entry.
constexpr int32_t kLoadStreamedFile = 100;
constexpr int32_t kLoadWave = 101;
constexpr int32_t kLoadCompressed = 102;
constexpr int32_t kLoadDecodeAtLoad = 103;

struct AudioSound {
    AudioSound() = default;
    ~AudioSound();
    AudioSound(const AudioSound&) = delete;
    AudioSound& operator=(const AudioSound&) = delete;

    bool PlaysThroughChannel() const { return streamed || compressed; }

    std::string name;
    GainRamp gain;
    float pitch = 1.0f;
    double loopStart = 0.0;
    double loopEnd = 0.0; // 0: the end of the sound
    // The data block: the sound's file image (the bytes after the block's length word).
    const uint8_t* data = nullptr;
    uint32_t dataLength = 0;
    int32_t sourceBuffer = 0; // buffer sounds: the binary buffer the samples came from
    uint32_t dataIndex = 0;   // index of the data block within its audio group
    int32_t libraryBuffer = -1;
    bool streamed = false;
    bool compressed = false;
    bool decodeAtLoad = false;
    bool destroyed = false; // streams: freed by a later frame
    const uint8_t* compressedData = nullptr;
    uint32_t compressedLength = 0;
    std::string filePath; // streamed sounds
    // A streamed sound's format is learnt by whichever thread opens its decoder first (the main
    // thread's queries, the refill thread's stream opening), so these four are atomics; the rate
    // is stored last and read first, so a rate above 0 means the other three are known.
    std::atomic<float> length = 0.0f; // seconds; <= 0 not yet known
    std::atomic<int32_t> sampleRate = 0;
    std::atomic<int32_t> channels = 1;
    std::atomic<int64_t> totalSamples = 0;
    float startPosition = 0.0f;
    int32_t group = 0;
    uint32_t sampleWidth = 0; // play queues: 1 or 2 bytes
    uint32_t channelMode = 0; // play queues: 0 mono, 1 stereo, 2 3D
    AudioVoice* queueVoice = nullptr;
    bool isPlayQueue = false;
    bool notify = false;
};

// The four tables (slots may be empty).
// The emptied slots of a sound table, lowest first: a new sound takes the lowest empty slot without
// a walk over the slots in use, which made thousands of buffer sounds or streams cost time growing
// with their square. Every slot that a table's sound leaves is told here.
class SoundSlots {
  public:
    // The lowest empty slot of the table, or a slot appended to it when none is empty; -1 when the
    // table's id space (kSoundSpace ids) is full, with a message naming `what`: the next id would
    // name a sound of the next space or a voice.
    int32_t Take(std::vector<AudioSound*>& table, const char* what);
    void Emptied(size_t slot) { m_free.push(slot); }
    void Clear() { m_free = {}; }

  private:
    std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> m_free;
};

struct AudioSoundTables {
    std::vector<AudioSound*> assets;
    std::vector<std::string> assetNames;
    std::vector<AudioSound*> bufferSounds;
    std::vector<AudioSound*> playQueues;
    std::vector<AudioSound*> streams;
    SoundSlots freeBufferSounds, freePlayQueues, freeStreams;
    // The buffer-sound slot of each buffer sound's library buffer, for the regions a play queue
    // gives back.
    std::unordered_map<int32_t, size_t> bufferSoundSlots;
};
extern AudioSoundTables g_AudioSounds;

// The sound a SoundId names, or none.
AudioSound* AudioEngine_FindSound(int32_t id);
bool AudioSound_IsPlayQueueId(int32_t id);

// Chunk readers (payload offsets count from the image's start). Each reads nothing and answers
// false while audio is off. Damaged entries are reported and skipped; they never fail the load.
bool Sound_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t size);
bool AudioData_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t size);
bool AudioGroup_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t size);
// Registers the three readers with the data-file loader.
void AudioSound_RegisterChunkReaders();

// A filled SOND entry into the first empty asset slot (else appended); its asset number.
int32_t AudioSound_CreateAsset(AudioSound* sound);
// Gives a data block to the first asset of that group and data index.
void AudioSound_SetData(int32_t group, uint32_t dataIndex, const uint8_t* bytes, uint32_t length);
// The library data of a sound: a buffer from its WAV image, its Ogg image decoded at load, or
// its compressed bytes for a channel.
void AudioSound_CreateLibraryData(AudioSound* sound);
void AudioSound_DeleteLibraryBuffer(AudioSound* sound);
// Frees every record of the four tables and empties them.
void AudioSound_FreeAll();

// Queries.
const char* AudioEngine_GetSoundName(int32_t id); // null when none
int32_t AudioEngine_FindSoundByName(const char* name);
int32_t AudioEngine_GetSoundType(int32_t id);
int32_t AudioEngine_GetSoundGroup(int32_t id);
const char* AudioEngine_GetSoundFilePath(int32_t id);
int32_t AudioEngine_GetSampleRate(int32_t id);
int32_t AudioEngine_GetChannels(int32_t id);
int32_t AudioEngine_CountSounds();
std::vector<int32_t> AudioEngine_ListSounds();
