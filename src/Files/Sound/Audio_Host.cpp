/*
 * Wraps the runner's memory, C file streams, mutexes and threads in plain functions, which the
 * audio library receives as four tables. The engine's own calls go through g_AudioHost, whose
 * default entries come from one of two sets chosen at compile time: the runner's buffer manager
 * and sandbox, or small counterparts kept here. Posted events follow the same choice. They go to
 * the runner's asynchronous requests, or wait in s_Posted until the frame's delivery step
 * broadcasts them and frees what they carried.
 */
#include "Files/Sound/Audio_Host.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Event.h"
#include "Files/Support/DS_Registry.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Paths.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"
#include "audiolib/ZPAL.h"
// The runner's buffer table, asynchronous requests and file sandbox, where this build has them.
#if __has_include("Files/Buffer/Buffer_Manager.h") &&                                                        \
                  __has_include("Files/IO/AsyncRequest.h") &&                                                \
                                __has_include("Platform/Sandbox.h") && __has_include("Platform/FileOps.h")
#define AUDIO_RUNNER_FILE_SERVICES 1
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/IO/AsyncRequest.h"
#include "Platform/FileOps.h"
#include "Platform/Sandbox.h"
#endif
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <sys/stat.h>
#include <vector>

void AudioPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    // Flushing at once makes the text appear even when standard output is a pipe or file and would
    // hold it back.
    fflush(stdout);
}

// ---- The library's service tables --------------------------------------------------------------

namespace {

void* Allocate(size_t size) {
    return MemAlloc(size, __FILE__, __LINE__, true);
}
void* AllocateAligned(size_t alignment, size_t size) {
    return MemAllocAligned(size, static_cast<int>(alignment), __FILE__, __LINE__);
}
void Free(void* block) {
    MemFree(block);
}

// Exactly one of the two callbacks runs, and its result is handed back to the library. A null path
// takes the failure branch without reaching fopen.
void* FileOpen(const char* path, void* user, void* (*onOpened)(void*, void*), void* (*onFailed)(void*)) {
    FILE* f = path ? fopen(path, "rb") : nullptr; // paths are UTF-8 here: no conversion needed
    return f ? onOpened(f, user) : onFailed(user);
}
void FileClose(void* file) {
    fclose(static_cast<FILE*>(file));
}
size_t FileRead(void* data, size_t size, size_t count, void* file) {
    return fread(data, size, count, static_cast<FILE*>(file));
}
int FileSeek(void* file, long offset, int origin) {
    return fseek(static_cast<FILE*>(file), offset, origin);
}
long FileTell(void* file) {
    return ftell(static_cast<FILE*>(file));
}

void* LockCreate() {
    return new Mutex("");
}
void LockDestroy(void* lock) {
    delete static_cast<Mutex*>(lock);
}
void LockEnter(void* lock) {
    static_cast<Mutex*>(lock)->Lock();
}
void LockLeave(void* lock) {
    static_cast<Mutex*>(lock)->Unlock();
}

// A runner thread record with the library's entry and argument.
struct AudioThread {
    ThreadRecord record;
    ZPALThreadEntry entry = nullptr;
    void* argument = nullptr;
};
// Adapts the library's entry to the int-returning body that Thread_Start is given. The record p
// points to lives until ThreadJoin, so the entry can use it for its whole run.
int AudioThreadBody(void* p) {
    auto* t = static_cast<AudioThread*>(p);
    t->entry(t->argument);
    return 0;
}
bool ThreadCreate(void** handle, ZPALThreadEntry entry, void* argument) {
    auto* t = new AudioThread;
    // Entry and argument must be set before Thread_Start, because the new thread may run and read
    // them at once.
    t->entry = entry;
    t->argument = argument;
    *handle = t;
    const bool started = Thread_Start(&t->record, AudioThreadBody, t, "", kThreadPriorityNormal);
    if (!started) {
        // After a failed start there is no thread to join, so the record is deleted here and the
        // handle goes back to null.
        delete t;
        *handle = nullptr;
    }
    return started;
}
void ThreadJoin(void* handle) {
    auto* t = static_cast<AudioThread*>(handle);
    // The stop request has to come before the join. An entry that loops until ThreadShouldStop
    // gives true would otherwise never end, and the join would wait for ever. The record is
    // deleted last, since the thread may still read it until then.
    t->record.RequestStop();
    Thread_Join(&t->record);
    delete t;
}
void ThreadSleep(int ms) {
    Sleep(ms);
}
bool ThreadShouldStop(void* handle) {
    return static_cast<AudioThread*>(handle)->record.StopRequested();
}

// The entries of these tables are positional, so their order must match the fields of the
// library's structs.
const ZPALAllocatorFunctions kAllocator = {Allocate, AllocateAligned, Free};
const ZPALFileFunctions kFiles = {FileOpen, FileClose, FileRead, FileSeek, FileTell};
const ZPALMutexFunctions kLocks = {LockCreate, LockDestroy, LockEnter, LockLeave};
const ZPALThreadFunctions kThreads = {ThreadCreate, ThreadJoin, ThreadSleep, ThreadShouldStop};

} // namespace

int Audio_InstallLibraryServices() {
    int refused = 0;
    if (ZPAL_SetAllocatorFunctions(&kAllocator) != 0) {
        RaiseScriptError("Failed to set ZPAL allocator functions\n");
        // Only the first refusal sets the code: with tables 2 and 4 refused, both errors are
        // raised and the result is 2.
        refused = refused ? refused : 1;
    }
    if (ZPAL_SetFilesystemFunctions(&kFiles) != 0) {
        RaiseScriptError("Failed to set ZPAL filesystem functions\n");
        refused = refused ? refused : 2;
    }
    if (ZPAL_SetMutexFunctions(&kLocks) != 0) {
        RaiseScriptError("Failed to set ZPAL mutex functions\n");
        refused = refused ? refused : 3;
    }
    if (ZPAL_SetThreadFunctions(&kThreads) != 0) {
        RaiseScriptError("Failed to set ZPAL thread functions\n");
        refused = refused ? refused : 4;
    }
    return refused;
}

int64_t Audio_RunnerClockNanos() {
    // The source counts microseconds, so the audio clock moves in steps of 1000 ns.
    return ClockNowMicros() * 1000;
}

// ---- The runner services' defaults ---------------------------------------------------------------

namespace {

#if AUDIO_RUNNER_FILE_SERVICES

void ResolveBundle(char* out, size_t capacity, const char* name) {
    // A non-zero result is a refusal, passed on as an empty string that IsFile turns down. With a
    // capacity of 0 there is no room even for the terminator, so nothing is written.
    if (ResolveBundlePath(out, capacity, name) != 0 && capacity) out[0] = '\0';
}
void ResolveSave(char* out, size_t capacity, const char* name) {
    if (ResolveSavePath(out, capacity, name) != 0 && capacity) out[0] = '\0';
}
bool IsFile(const char* path) {
    return *path && FileIsRegularUtf8(path);
}
uint8_t* ReadResolved(const char* path, uint32_t* size) {
    size_t length = 0;
    // A longer file is refused unread: its size would not fit the count.
    uint8_t* data = ReadWholeFile(path, &length, 0x7FFFFFFF);
    // The size is optional, and it stays untouched when the read fails.
    if (data && size) *size = static_cast<uint32_t>(length);
    return data;
}

#else // the engine's own stand-ins

// Binary buffers the engine makes (recordings) and that tests hand it.
std::vector<IBuffer*> s_Buffers;

IBuffer* Buffer_Get(int32_t index) {
    // Freed slots hold null, so an index within range can still give no buffer.
    if (index < 0 || static_cast<size_t>(index) >= s_Buffers.size()) return nullptr;
    return s_Buffers[static_cast<size_t>(index)];
}
int32_t Buffer_Create(int32_t size, int32_t kind, int32_t alignment) {
    if (size < 0 || kind < BUFFER_FIXED || kind > BUFFER_VERTEX) return -1;
    // The lowest empty slot is reused before the table grows: with slots 0 and 2 taken, the next
    // index is 1. An index kept after Buffer_Free can therefore come to name a different buffer.
    size_t slot = 0;
    while (slot < s_Buffers.size() && s_Buffers[slot])
        ++slot;
    if (slot == s_Buffers.size()) s_Buffers.push_back(nullptr);
    s_Buffers[slot] = new IBuffer(size, kind, alignment);
    return static_cast<int32_t>(slot);
}
void Buffer_Free(int32_t index) {
    if (IBuffer* b = Buffer_Get(index)) {
        delete b;
        // The slot is emptied, not erased, so the indices of the other buffers stay valid.
        s_Buffers[static_cast<size_t>(index)] = nullptr;
    }
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// A name inside the folder: relative without a ".." part, or absolute below the folder.
void ResolveInside(const std::string& folder, char* out, size_t capacity, const char* name) {
    // The output starts empty, so each early return below reports a refusal.
    if (capacity) out[0] = '\0';
    if (!name || !*name || folder.empty() || capacity == 0) return;
    std::string path;
    if (name[0] == '/') {
        // This is a plain prefix test, so the final slash matters: without it, "/games/ab" would
        // pass as lying inside "/games/a".
        if (strncmp(name, folder.c_str(), folder.size()) != 0) return; // the folder ends with "/"
        path = name;
    } else {
        path = folder + name;
    }
    // Splits what follows the folder at either separator and refuses a part that is exactly "..":
    // "a/../b" is refused, "a..b/c" passes. The terminator is handled like a separator, so the
    // last part is tested too before the loop ends.
    const char* part = path.c_str() + folder.size();
    for (const char* p = part;; ++p) {
        if (*p == '\0' || IsSeparator(*p)) {
            if (p - part == 2 && part[0] == '.' && part[1] == '.') return;
            if (*p == '\0') break;
            part = p + 1;
        }
    }
    // The terminator needs a byte as well, so a 1024-byte buffer takes at most 1023 characters. A
    // longer path is refused, because a cut one would name another file.
    if (path.size() + 1 > capacity) return;
    memcpy(out, path.c_str(), path.size() + 1);
}

void ResolveBundle(char* out, size_t capacity, const char* name) {
    ResolveInside(GetGameDirectory(), out, capacity, name);
}
void ResolveSave(char* out, size_t capacity, const char* name) {
    ResolveInside(GetSavePrefix(), out, capacity, name);
}

bool IsFile(const char* path) {
    struct stat st;
    return *path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

uint8_t* ReadResolved(const char* path, uint32_t* size) {
    FILE* f = *path ? fopen(path, "rb") : nullptr;
    if (!f) return nullptr;
    uint8_t* data = nullptr;
    long length = -1;
    if (fseek(f, 0, SEEK_END) == 0) length = ftell(f);
    // The length is still -1 when seeking or ftell failed, and then nothing is allocated and the
    // result is null. An empty file asks for a block of 1 byte and reports size 0.
    if (length >= 0 && length < 0x7FFFFFFF && fseek(f, 0, SEEK_SET) == 0) {
        data = static_cast<uint8_t*>(MemAlloc(static_cast<uint64_t>(length) + 1, __FILE__, __LINE__, true));
        // A short read counts as a failure, so the caller never receives a partly filled block.
        if (fread(data, 1, static_cast<size_t>(length), f) != static_cast<size_t>(length)) {
            MemFree(data);
            data = nullptr;
        }
    }
    fclose(f);
    if (data && size) *size = static_cast<uint32_t>(length);
    return data;
}

#endif

bool ExistsInBundle(const char* name) {
    char path[1024];
    ResolveBundle(path, sizeof path, name);
    return IsFile(path);
}
bool ExistsInSaveArea(const char* name) {
    char path[1024];
    ResolveSave(path, sizeof path, name);
    return IsFile(path);
}
uint8_t* ReadBundle(const char* name, uint32_t* size) {
    char path[1024];
    ResolveBundle(path, sizeof path, name);
    return ReadResolved(path, size);
}

struct PostedEvent {
    int32_t map;
    int32_t buffer;
    int32_t kind;
};
std::deque<PostedEvent> s_Posted;

void Post(int32_t map, int32_t buffer, int32_t kind) {
#if AUDIO_RUNNER_FILE_SERVICES
    AsyncRequest_PostWithBuffer(map, buffer, kind);
#else
    s_Posted.push_back({map, buffer, kind});
#endif
}

const AudioHostServices kDefaults = {Buffer_Get,       Buffer_Create, Buffer_Free,
                                     ResolveBundle,    ResolveSave,   ExistsInBundle,
                                     ExistsInSaveArea, ReadBundle,    Post};

} // namespace

// This is a copy, so a test can replace single entries while kDefaults stays intact for
// Audio_ResetHostServices.
AudioHostServices g_AudioHost = kDefaults;

void Audio_ResetHostServices() {
    g_AudioHost = kDefaults;
}

// Where the runner's asynchronous requests are used, Post leaves s_Posted empty and this has
// nothing to deliver.
void Audio_DeliverPostedEvents() {
    // Events that the events run post now wait for the next frame.
    std::deque<PostedEvent> events;
    events.swap(s_Posted);
    for (const PostedEvent& e : events) {
        // The event finds its map through g_AsyncLoad only while it runs. The former value is put
        // back before the map is destroyed, so the variable does not go on naming a dead map, and
        // an event has to copy whatever it wants to keep.
        const int32_t saved = g_AsyncLoad;
        g_AsyncLoad = e.map;
        BroadcastOtherEvent(e.kind);
        g_AsyncLoad = saved;
        DS_DestroyMap(e.map);
        // Index 0 is a real buffer; a negative index marks an event without one. The call goes
        // through the table, so a replaced bufferFree is used here too.
        if (e.buffer >= 0) g_AudioHost.bufferFree(e.buffer);
    }
}

int32_t Audio_PendingPostedEvents() {
    return static_cast<int32_t>(s_Posted.size());
}

void Audio_DropPostedEvents() {
    for (const PostedEvent& e : s_Posted) {
        DS_DestroyMap(e.map);
        if (e.buffer >= 0) g_AudioHost.bufferFree(e.buffer);
    }
    s_Posted.clear();
}
