// ZPAL: the runner's own audio library. Its interface follows the OpenAL 1.1 model: sources and
// buffers are named by positive integers counted per context from 1, parameters are keyed by the
// OpenAL 1.1 enumeration values, and failures are reported through an error word that the caller
// polls (zpalGetError). Nothing here throws.
//
// The host installs four service tables (allocator, files, locks, threads) before it opens a
// device; until it does, the library runs on the C run-time's equivalents. A clock function can be
// injected as well, so tests and headless runs decide what "now" is.
#pragma once
#include "audiolib/ZPAL_WaveParse.h"
#include <atomic>
#include <cstddef>
#include <cstdint>

struct ZPALContext;
struct ZPALSource;
struct ZPALBuffer;
struct ALCdevice_struct;
class ZPALBus;
class PlaybackEndTracker;

// --- Enumeration values (OpenAL 1.1 and the library's own keys) ---------------------------------

enum : uint32_t {
    AL_NONE = 0,
    AL_NO_ERROR = 0,
    AL_INVALID_NAME = 0xA001,
    AL_INVALID_ENUM = 0xA002,
    AL_INVALID_VALUE = 0xA003,

    AL_SOURCE_RELATIVE = 0x202,
    AL_CONE_INNER_ANGLE = 0x1001,
    AL_CONE_OUTER_ANGLE = 0x1002,
    AL_PITCH = 0x1003,
    AL_POSITION = 0x1004,
    AL_DIRECTION = 0x1005,
    AL_VELOCITY = 0x1006,
    AL_LOOPING = 0x1007,
    AL_BUFFER = 0x1009,
    AL_GAIN = 0x100A,
    AL_MIN_GAIN = 0x100D,
    AL_MAX_GAIN = 0x100E,
    AL_ORIENTATION = 0x100F,
    AL_SOURCE_STATE = 0x1010,
    AL_INITIAL = 0x1011,
    AL_PLAYING = 0x1012,
    AL_PAUSED = 0x1013,
    AL_STOPPED = 0x1014,
    AL_BUFFERS_QUEUED = 0x1015,
    AL_BUFFERS_PROCESSED = 0x1016,
    ZPAL_LOOP_START = 0x1018,
    ZPAL_LOOP_END = 0x1019,
    AL_REFERENCE_DISTANCE = 0x1020,
    AL_ROLLOFF_FACTOR = 0x1021,
    AL_CONE_OUTER_GAIN = 0x1022,
    AL_MAX_DISTANCE = 0x1023,
    AL_SEC_OFFSET = 0x1024,
    AL_SAMPLE_OFFSET = 0x1025,
    AL_BYTE_OFFSET = 0x1026,
    AL_SOURCE_TYPE = 0x1027,
    AL_UNDETERMINED = 0x1030,
    AL_FREQUENCY = 0x2001,
    AL_BITS = 0x2002,
    AL_CHANNELS = 0x2003,
    AL_SIZE = 0x2004,
    AL_DOPPLER_FACTOR = 0xC000,
    AL_DISTANCE_MODEL = 0xD000,
    AL_INVERSE_DISTANCE = 0xD001,
    AL_INVERSE_DISTANCE_CLAMPED = 0xD002,
    AL_LINEAR_DISTANCE = 0xD003,
    AL_LINEAR_DISTANCE_CLAMPED = 0xD004,
    AL_EXPONENT_DISTANCE = 0xD005,
    AL_EXPONENT_DISTANCE_CLAMPED = 0xD006,
    ZPAL_INVERSE_DISTANCE_SCALED = 0xD007,
    ZPAL_EXPONENT_DISTANCE_SCALED = 0xD008,
    ZPAL_SOURCE_2D = 0xE000,

    ALC_DEVICE_SPECIFIER = 0x1005,
    ALC_CAPTURE_DEVICE_SPECIFIER = 0x310,
    ALC_CAPTURE_SAMPLES = 0x312,
};

// Sample formats: bytes per sample and channels are given by ZPAL_FormatBytesPerSample and
// ZPAL_FormatChannels; zpalBufferData takes the mono and stereo rows of 8, 16, 32 (float) and 64
// (double) bits.
enum : uint32_t {
    AL_FORMAT_MONO8 = 0x1100,
    AL_FORMAT_MONO16 = 0x1101,
    AL_FORMAT_STEREO8 = 0x1102,
    AL_FORMAT_STEREO16 = 0x1103,
    AL_FORMAT_QUAD8 = 0x1204,
    AL_FORMAT_QUAD16 = 0x1205,
    AL_FORMAT_QUAD32 = 0x1206,
    AL_FORMAT_51CHN8 = 0x120A,
    AL_FORMAT_51CHN16 = 0x120B,
    AL_FORMAT_51CHN32 = 0x120C,
    AL_FORMAT_61CHN8 = 0x120D,
    AL_FORMAT_61CHN16 = 0x120E,
    AL_FORMAT_61CHN32 = 0x120F,
    AL_FORMAT_71CHN8 = 0x1210,
    AL_FORMAT_71CHN16 = 0x1211,
    AL_FORMAT_71CHN32 = 0x1212,
    AL_FORMAT_QUAD8_LOKI = 0x10004,
    AL_FORMAT_QUAD16_LOKI = 0x10005,
    AL_FORMAT_MONO_FLOAT32 = 0x10010,
    AL_FORMAT_STEREO_FLOAT32 = 0x10011,
    AL_FORMAT_MONO_DOUBLE_EXT = 0x10012,
    AL_FORMAT_STEREO_DOUBLE_EXT = 0x10013,
};

// --- Platform layer -----------------------------------------------------------------------------

struct ZPALAllocatorFunctions {
    void* (*allocate)(size_t size); // zero-filled
    void* (*allocateAligned)(size_t alignment, size_t size);
    void (*free)(void* block); // frees blocks of both allocate calls
};

// open(path, user, onOpened, onFailed) returns what onOpened(file, user) returns, or what
// onFailed(user) returns when the file cannot be opened.
struct ZPALFileFunctions {
    void* (*open)(const char* path, void* user, void* (*onOpened)(void* file, void* user),
                  void* (*onFailed)(void* user));
    void (*close)(void* file);
    size_t (*read)(void* buffer, size_t size, size_t count, void* file);
    int (*seek)(void* file, long offset, int origin);
    long (*tell)(void* file);
};

// Locks must let the thread that holds one take it again.
struct ZPALMutexFunctions {
    void* (*create)();
    void (*destroy)(void* mutex);
    void (*lock)(void* mutex);
    void (*unlock)(void* mutex);
};

using ZPALThreadEntry = void (*)(void* argument);
// join asks the thread to stop, waits for it and frees the handle; shouldStop tells a running
// thread whether join has been called.
struct ZPALThreadFunctions {
    bool (*create)(void** handleOut, ZPALThreadEntry entry, void* argument);
    void (*join)(void* handle);
    void (*sleep)(int milliseconds);
    bool (*shouldStop)(void* handle);
};

// Each returns 1 (and installs nothing) when the table or one of its entries is missing, else 0.
int ZPAL_SetAllocatorFunctions(const ZPALAllocatorFunctions* functions);
int ZPAL_SetFilesystemFunctions(const ZPALFileFunctions* functions);
int ZPAL_SetMutexFunctions(const ZPALMutexFunctions* functions);
int ZPAL_SetThreadFunctions(const ZPALThreadFunctions* functions);

void* ZPAL_Alloc(size_t size); // zero-filled
void* ZPAL_AllocAligned(size_t alignment, size_t size);
void ZPAL_Free(void* block);

void* ZPAL_FileOpen(const char* path, void* user, void* (*onOpened)(void*, void*), void* (*onFailed)(void*));
void ZPAL_FileClose(void* file);
size_t ZPAL_FileRead(void* buffer, size_t size, size_t count, void* file);
int ZPAL_FileSeek(void* file, long offset, int origin);
long ZPAL_FileTell(void* file);

// A lock holder: one handle word.
struct ZPALMutex {
    void* handle = nullptr;
};
void ZPAL_MutexCreate(ZPALMutex* holder);
void ZPAL_MutexDestroy(ZPALMutex* holder);
void ZPAL_MutexLock(ZPALMutex* holder);
void ZPAL_MutexUnlock(ZPALMutex* holder);

// Holds a library lock for a scope.
class ZPALLockGuard {
  public:
    explicit ZPALLockGuard(ZPALMutex* m) : m_mutex(m) { ZPAL_MutexLock(m_mutex); }
    ~ZPALLockGuard() { ZPAL_MutexUnlock(m_mutex); }
    ZPALLockGuard(const ZPALLockGuard&) = delete;
    ZPALLockGuard& operator=(const ZPALLockGuard&) = delete;

  private:
    ZPALMutex* m_mutex;
};

// A thread holder. The running thread reads it while the starter swaps it, so the word is atomic.
struct ZPALThreadHandle {
    std::atomic<void*> handle{nullptr};
};
void ZPAL_ThreadHandle_Init(ZPALThreadHandle* holder);
void ZPAL_ThreadHandle_Swap(ZPALThreadHandle* a, ZPALThreadHandle* b);
// Empties the holder, then starts the thread into it. False when the table could not start it.
bool ZPAL_ThreadCreate(ZPALThreadHandle* holder, ZPALThreadEntry entry, void* argument);
// Nothing for an empty holder; else stops and joins the thread and empties the holder.
void ZPAL_ThreadJoin(ZPALThreadHandle* holder);
void ZPAL_ThreadStop(ZPALThreadHandle* holder);
bool ZPAL_ThreadShouldStop(ZPALThreadHandle* holder);
void ZPAL_Sleep(int milliseconds);
// Starts a device-style thread: into a temporary holder, swapped with the target, whose earlier
// thread (if any) is then joined.
bool ZPAL_ThreadRestart(ZPALThreadHandle* holder, ZPALThreadEntry entry, void* argument);

// The audio clock in nanoseconds on a monotonic scale. nullptr restores the system's monotonic
// clock. Mix timing, source start times and the null device's pacing all read this clock.
using ZPALClockFunction = int64_t (*)();
void ZPAL_SetClockFunction(ZPALClockFunction clock);
int64_t ZPAL_NowNanos();

// Configuration lookups of the speaker layout; the library works with the defaults.
const char* ZPAL_GetConfigString(const char* block, const char* key, const char* defaultValue);
bool ZPAL_GetConfigBool(const char* block, const char* key, bool defaultValue);

// Diagnostics go to standard output.
void ZPAL_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// --- Errors and contexts ------------------------------------------------------------------------

// The library-wide error word, cleared by the read.
uint32_t zpalGetError();
// Writes code into the current context's error field (when there is one) and the library word.
void ZPAL_SetError(uint32_t code);

ZPALContext* ZPAL_ContextCreate(ALCdevice_struct* device);
// Destroys the lock and frees the record with every source and buffer still listed.
void ZPAL_ContextDestroy(ZPALContext* context);
bool zpalcMakeContextCurrent(ZPALContext* context);
ZPALContext* zpalcGetCurrentContext();
ALCdevice_struct* ZPAL_ContextGetDevice(ZPALContext* context);
void ZPAL_ContextSetDevice(ZPALContext* context, ALCdevice_struct* device);
// Once per process: the output device, a context on it, made current. False when it succeeded
// before, or when no device or context could be made.
bool ZPAL_OpenDefault();
void zpalDistanceModel(uint32_t model);

// The host's audio frame time: sources started by zpalSourcePlay are stamped with it so that the
// mixer can place their start inside its next block.
void ZPAL_SetFrameTime(int64_t nanos);
int64_t ZPAL_GetFrameTime();

// --- Sources ------------------------------------------------------------------------------------

void zpalGenSources(int32_t count, int32_t* names);
void zpalDeleteSources(int32_t count, const int32_t* names);
void zpalSourcef(int32_t name, uint32_t key, float value);
void zpalSource3f(int32_t name, uint32_t key, float x, float y, float z);
void zpalSourcei(int32_t name, uint32_t key, int32_t value);
void zpalSourced(int32_t name, uint32_t key, double seconds);
void zpalGetSourcef(int32_t name, uint32_t key, float* value);
void zpalGetSourcei(int32_t name, uint32_t key, int32_t* value);
void zpalSourcePlay(int32_t name);
void zpalSourcePause(int32_t name);
void zpalSourceStop(int32_t name);
void zpalSourceQueueBuffers(int32_t name, int32_t count, const int32_t* buffers);
void zpalSourceUnqueueBuffers(int32_t name, int32_t count, int32_t* buffers);
// A source's AL_SOURCE_STATE; AL_INITIAL for a name that is no source.
inline int32_t ZPAL_SourceState(int32_t name) {
    int32_t state = AL_INITIAL;
    zpalGetSourcei(name, AL_SOURCE_STATE, &state);
    return state;
}
// Takes as many buffers off a source as the count `key` gives: AL_BUFFERS_PROCESSED (the played
// ones) or AL_BUFFERS_QUEUED (all of them, the source stopped first).
inline void ZPAL_SourceUnqueueCounted(int32_t name, uint32_t key) {
    int32_t count = 0;
    zpalGetSourcei(name, key, &count);
    for (int32_t i = 0; i < count; ++i) {
        int32_t buffer = 0;
        zpalSourceUnqueueBuffers(name, 1, &buffer);
    }
}
void ZPAL_SetPlayListenerMask(uint32_t mask);
// Plays the source to the listeners of the mask in one step, leaving the mask of the next play
// alone: a thread other than the one that sets that mask plays through this, or it could hand its
// mask to the other's play.
void ZPAL_SourcePlayTo(int32_t name, uint32_t mask);
void ZPAL_SourceSetListenerMask(int32_t name, uint32_t mask);
void ZPAL_SourceSetBus(int32_t name, ZPALBus* bus);
float ZPAL_SourceGetSecOffset(const ZPALSource* source);

// --- Buffers ------------------------------------------------------------------------------------

void zpalGenBuffers(int32_t count, int32_t* names);
void zpalDeleteBuffers(int32_t count, const int32_t* names);
// Copies size bytes of samples into the buffer's own block; the caller keeps its memory.
void zpalBufferData(int32_t name, uint32_t format, const void* samples, int32_t size, int32_t frequency);
void zpalGetBufferi(int32_t name, uint32_t key, int32_t* value);
bool zpalIsBuffer(int32_t name);
// The caller hands the block it last gave to zpalBufferData of this buffer over to the library,
// which frees it with the allocator table (the buffer plays from its own copy).
void ZPAL_BufferOwnData(int32_t name);
void ZPAL_BufferSetName(int32_t name, const char* label);
int32_t ZPAL_CreateBufferFromPCM(const void* samples, uint32_t size, int32_t channels, int32_t bits,
                                 int32_t frequency);
int32_t ZPAL_CreateBufferFromWave(const void* image, size_t size);
int32_t ZPAL_FormatBytesPerSample(uint32_t format);
int32_t ZPAL_FormatChannels(uint32_t format);

// --- Listener -----------------------------------------------------------------------------------

void zpalListener3f(uint32_t key, float x, float y, float z);
void zpalListenerf(uint32_t key, float value);
void zpalListenerfv(uint32_t key, const float* values);

// --- Device-change flags ------------------------------------------------------------------------

// Called by the device-change notification (any thread).
void ZPAL_NotifyDefaultDeviceChanged();
// True once per notified change; the host then reopens the output device.
bool ZPAL_TakeDeviceChanged();
// True until the first notified change; devices made afterwards catch up after a reopen.
bool ZPAL_DeviceNeverChanged();

// The playback-end tracker that the mixer tells of sources that ended (none by default).
void ZPAL_SetPlaybackEndTracker(PlaybackEndTracker* tracker);
PlaybackEndTracker* ZPAL_GetPlaybackEndTracker();
