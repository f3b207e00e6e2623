// The library's service tables with their C run-time defaults, the lock and thread wrappers, the
// injectable clock and the diagnostics printer.
#include "audiolib/ZPAL.h"
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Returns zeroed memory. A size of 0 becomes 1, so a null result means failure and not an empty
// request.
void* DefaultAlloc(size_t size) {
    return calloc(1, size ? size : 1);
}
void* DefaultAllocAligned(size_t alignment, size_t size) {
    void* block = nullptr;
    // posix_memalign accepts only powers of two that are multiples of the pointer size, so smaller
    // alignments are raised. It doesn't clear the block, hence the memset below.
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    if (posix_memalign(&block, alignment, size ? size : 1) != 0) return nullptr;
    memset(block, 0, size);
    return block;
}
void DefaultFree(void* block) {
    free(block);
}

// The result is whatever the chosen callback returns, not the file itself. A null path takes the
// failure callback.
void* DefaultOpen(const char* path, void* user, void* (*onOpened)(void*, void*), void* (*onFailed)(void*)) {
    FILE* f = path ? fopen(path, "rb") : nullptr;
    return f ? onOpened(f, user) : onFailed(user);
}
void DefaultClose(void* file) {
    fclose(static_cast<FILE*>(file));
}
size_t DefaultRead(void* buffer, size_t size, size_t count, void* file) {
    return fread(buffer, size, count, static_cast<FILE*>(file));
}
int DefaultSeek(void* file, long offset, int origin) {
    return fseek(static_cast<FILE*>(file), offset, origin);
}
long DefaultTell(void* file) {
    return ftell(static_cast<FILE*>(file));
}

// Recursive, so a thread that holds the lock may take it again; it must unlock as many times as it
// locked.
void* DefaultMutexCreate() {
    return new std::recursive_mutex;
}
void DefaultMutexDestroy(void* m) {
    delete static_cast<std::recursive_mutex*>(m);
}
void DefaultMutexLock(void* m) {
    static_cast<std::recursive_mutex*>(m)->lock();
}
void DefaultMutexUnlock(void* m) {
    static_cast<std::recursive_mutex*>(m)->unlock();
}

// The handle behind the default thread functions: the thread and the flag that asks it to end. The
// thread has to poll the flag, as nothing interrupts it.
struct DefaultThread {
    std::thread thread;
    std::atomic<bool> stop{false};
};
bool DefaultThreadCreate(void** handleOut, ZPALThreadEntry entry, void* argument) {
    auto* t = new DefaultThread;
    *handleOut = t;
    // std::thread throws when the system can't start a thread; the handle is then cleared and
    // false returned.
    try {
        t->thread = std::thread(entry, argument);
    } catch (...) {
        *handleOut = nullptr;
        delete t;
        return false;
    }
    return true;
}
// Asks the thread to stop, waits for it and deletes the handle, which is invalid afterwards. A
// thread can't call this on itself, because it would wait for its own end.
void DefaultThreadJoin(void* handle) {
    auto* t = static_cast<DefaultThread*>(handle);
    t->stop.store(true, std::memory_order_release);
    if (t->thread.joinable()) t->thread.join();
    delete t;
}
void DefaultSleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms > 0 ? ms : 0));
}
bool DefaultShouldStop(void* handle) {
    return static_cast<DefaultThread*>(handle)->stop.load(std::memory_order_acquire);
}

// The tables start with the defaults, so the library works before a setter is called. They are
// plain structs without a lock and should be replaced before other threads use them.
ZPALAllocatorFunctions g_Allocator = {DefaultAlloc, DefaultAllocAligned, DefaultFree};
ZPALFileFunctions g_Files = {DefaultOpen, DefaultClose, DefaultRead, DefaultSeek, DefaultTell};
ZPALMutexFunctions g_Mutexes = {DefaultMutexCreate, DefaultMutexDestroy, DefaultMutexLock,
                                DefaultMutexUnlock};
ZPALThreadFunctions g_Threads = {DefaultThreadCreate, DefaultThreadJoin, DefaultSleep, DefaultShouldStop};

int64_t SystemNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// Null selects the system's steady clock, which doesn't jump when the wall time is changed.
std::atomic<ZPALClockFunction> g_Clock{nullptr};

} // namespace

// Like the three setters below, takes a complete table or nothing: a missing function returns 1
// and keeps the old table. The struct is copied, so the caller may discard it. Set it before the
// first allocation, since ZPAL_Free uses the table in place at the time of the call.
int ZPAL_SetAllocatorFunctions(const ZPALAllocatorFunctions* f) {
    if (!f || !f->allocate || !f->allocateAligned || !f->free) return 1;
    g_Allocator = *f;
    return 0;
}
int ZPAL_SetFilesystemFunctions(const ZPALFileFunctions* f) {
    if (!f || !f->open || !f->close || !f->read || !f->seek || !f->tell) return 1;
    g_Files = *f;
    return 0;
}
int ZPAL_SetMutexFunctions(const ZPALMutexFunctions* f) {
    if (!f || !f->create || !f->destroy || !f->lock || !f->unlock) return 1;
    g_Mutexes = *f;
    return 0;
}
int ZPAL_SetThreadFunctions(const ZPALThreadFunctions* f) {
    if (!f || !f->create || !f->join || !f->sleep || !f->shouldStop) return 1;
    g_Threads = *f;
    return 0;
}

void* ZPAL_Alloc(size_t size) {
    return g_Allocator.allocate(size);
}
void* ZPAL_AllocAligned(size_t alignment, size_t size) {
    return g_Allocator.allocateAligned(alignment, size);
}
void ZPAL_Free(void* block) {
    if (block) g_Allocator.free(block);
}

void* ZPAL_FileOpen(const char* path, void* user, void* (*onOpened)(void*, void*), void* (*onFailed)(void*)) {
    return g_Files.open(path, user, onOpened, onFailed);
}
void ZPAL_FileClose(void* file) {
    g_Files.close(file);
}
size_t ZPAL_FileRead(void* buffer, size_t size, size_t count, void* file) {
    return g_Files.read(buffer, size, count, file);
}
int ZPAL_FileSeek(void* file, long offset, int origin) {
    return g_Files.seek(file, offset, origin);
}
long ZPAL_FileTell(void* file) {
    return g_Files.tell(file);
}

void ZPAL_MutexCreate(ZPALMutex* holder) {
    holder->handle = g_Mutexes.create();
}
void ZPAL_MutexDestroy(ZPALMutex* holder) {
    if (holder->handle) g_Mutexes.destroy(holder->handle);
    holder->handle = nullptr;
}
// A holder without a handle is skipped, so locking it gives no protection.
void ZPAL_MutexLock(ZPALMutex* holder) {
    if (holder->handle) g_Mutexes.lock(holder->handle);
}
void ZPAL_MutexUnlock(ZPALMutex* holder) {
    if (holder->handle) g_Mutexes.unlock(holder->handle);
}

void ZPAL_ThreadHandle_Init(ZPALThreadHandle* holder) {
    holder->handle.store(nullptr);
}
void ZPAL_ThreadHandle_Swap(ZPALThreadHandle* a, ZPALThreadHandle* b) {
    void* t = a->handle.load();
    a->handle.store(b->handle.load());
    b->handle.store(t);
}
bool ZPAL_ThreadCreate(ZPALThreadHandle* holder, ZPALThreadEntry entry, void* argument) {
    holder->handle.store(nullptr);
    void* handle = nullptr;
    bool ok = g_Threads.create(&handle, entry, argument);
    // The handle is stored after create returns, so a new thread may briefly find null here;
    // ZPAL_ThreadShouldStop then answers false and the thread carries on.
    holder->handle.store(ok ? handle : nullptr);
    return ok;
}
void ZPAL_ThreadJoin(ZPALThreadHandle* holder) {
    void* handle = holder->handle.load();
    if (!handle) return;
    g_Threads.join(handle);
    // Cleared after the join and not before, because the ending thread finds its stop flag through
    // this holder.
    holder->handle.store(nullptr);
}
void ZPAL_ThreadStop(ZPALThreadHandle* holder) {
    ZPAL_ThreadJoin(holder);
}
bool ZPAL_ThreadShouldStop(ZPALThreadHandle* holder) {
    void* handle = holder->handle.load();
    return handle && g_Threads.shouldStop(handle);
}
void ZPAL_Sleep(int milliseconds) {
    g_Threads.sleep(milliseconds);
}
// On a first start the holder is empty and the final join returns at once. If creation fails, the
// swap leaves the holder empty and the result is false.
bool ZPAL_ThreadRestart(ZPALThreadHandle* holder, ZPALThreadEntry entry, void* argument) {
    ZPALThreadHandle temporary;
    bool ok = ZPAL_ThreadCreate(&temporary, entry, argument);
    ZPAL_ThreadHandle_Swap(&temporary, holder);
    ZPAL_ThreadJoin(&temporary);
    return ok;
}

void ZPAL_SetClockFunction(ZPALClockFunction clock) {
    g_Clock.store(clock);
}
int64_t ZPAL_NowNanos() {
    // Loaded once, so a clock reset to null by another thread can't slip in between the test and
    // the call.
    ZPALClockFunction clock = g_Clock.load();
    return clock ? clock() : SystemNanos();
}

// Both names are ignored and the caller's own pointer comes back, so it lives as long as the
// caller's string.
const char* ZPAL_GetConfigString(const char*, const char*, const char* defaultValue) {
    return defaultValue;
}
bool ZPAL_GetConfigBool(const char*, const char*, bool defaultValue) {
    return defaultValue;
}

void ZPAL_Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    // Flushed at once, so the message is out even if the process ends abruptly.
    fflush(stdout);
}
