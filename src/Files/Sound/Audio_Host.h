// What the audio engine needs of the rest of the runner, in one place: the service tables it
// installs into the audio library (allocator, files, locks, threads, clock), and the runner
// services it calls (binary buffers, file resolution, the posting of asynchronous events).
//
// The runner services are a table of calls, so that tests can stand in for them: by default they
// are the runner's buffer table, file sandbox and asynchronous requests. (A build without those
// keeps a buffer table of its own, resolves names inside the game and save folders, and delivers
// the posted events itself in the frame's asynchronous step.)
#pragma once
#include <cstddef>
#include <cstdint>

class IBuffer;

// Audio diagnostics go to standard output.
void AudioPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Installs the four service tables into the library: 0 when all were taken, else the number of
// the first refused table (1 allocator, 2 files, 3 locks, 4 threads) after raising its script
// error; the others are still installed.
int Audio_InstallLibraryServices();
// The audio clock follows the runner's clock source (nanoseconds).
int64_t Audio_RunnerClockNanos();

struct AudioHostServices {
    // Binary buffers: the buffer of an index (none when out of range or empty), a new buffer's
    // index (-1 when it cannot be made), and its deletion.
    IBuffer* (*bufferGet)(int32_t index);
    int32_t (*bufferCreate)(int32_t size, int32_t kind, int32_t alignment);
    void (*bufferFree)(int32_t index);
    // Resolves a name for reading from the game's folder / for the save area into out (always
    // terminated; empty when refused).
    void (*resolveBundlePath)(char* out, size_t capacity, const char* name);
    void (*resolveSavePath)(char* out, size_t capacity, const char* name);
    bool (*fileExistsInBundle)(const char* name);
    bool (*fileExistsInSaveArea)(const char* name);
    // The whole file from the game's folder in a new MemAlloc block (the caller frees it), or null.
    uint8_t* (*readBundleFile)(const char* name, uint32_t* size);
    // Queues an asynchronous event (Other subtype kind) with a ds_map for the next asynchronous
    // step; with buffer >= 0 that buffer is deleted after delivery.
    void (*postAsync)(int32_t map, int32_t buffer, int32_t kind);
};
extern AudioHostServices g_AudioHost;
// Puts the default services back.
void Audio_ResetHostServices();
// Delivers the events posted through the default postAsync (the frame's asynchronous step).
void Audio_DeliverPostedEvents();
// Events posted and not yet delivered (default postAsync only).
int32_t Audio_PendingPostedEvents();
// Drops undelivered events, freeing their maps and buffers (shutdown).
void Audio_DropPostedEvents();
