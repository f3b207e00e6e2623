// Thread records: every runner thread is started through one. A record carries the thread's
// routine and argument, a running flag, and a stop request guarded by the record's own lock
// ("TermMutex"); the thread polls the request and ends, and stopping waits for it without a
// time limit.
#pragma once
#include "Platform/Mutex.h"
#include <atomic>
#include <cstdint>
#include <pthread.h>

struct ThreadRecord;
// A thread's body; its result is the thread's exit code.
using ThreadRoutine = int (*)(void* argument);

enum ThreadPriority {
    kThreadPriorityBelowNormal = 0,
    kThreadPriorityNormal = 1,
    kThreadPriorityTimeCritical = 2,
};

struct ThreadRecord {
    ThreadRecord();
    // Stops and joins a thread that is still attached, so a record never outlives its thread.
    ~ThreadRecord();
    ThreadRecord(const ThreadRecord&) = delete;
    ThreadRecord& operator=(const ThreadRecord&) = delete;

    // Asks the thread to end (under the stop lock).
    void RequestStop();
    // Read by the thread on each pass of its loop (under the stop lock).
    bool StopRequested();
    bool IsRunning() const { return running.load(std::memory_order_acquire); }

    pthread_t handle{};         // valid while started is true
    bool started = false;       // a thread was created and not yet joined
    uint32_t lastError = 0;     // the system error of a failed start
    bool stopRequested = false; // guarded by stopLock
    std::atomic<bool> running{false};
    bool passRecord = false; // the routine receives the record itself instead of the argument
    void* argument = nullptr;
    ThreadRoutine routine = nullptr;
    int priority = kThreadPriorityNormal; // applied by the thread itself before its routine runs
    Mutex stopLock{"TermMutex"};
    char name[16] = {}; // the system limits thread names to 15 characters
};

// Starts routine on a new thread of the record. name may be null or empty. Priority (see
// ThreadPriority) is best effort: lowering always works, raising needs the right to do so and is
// skipped silently without it; other values keep the default. False when the thread could not be
// made (the record keeps the system error and is not running), or when the record still holds a
// thread that was not joined. A start clears an earlier stop request.
bool Thread_Start(ThreadRecord* record, ThreadRoutine routine, void* argument, const char* name,
                  int priority);
// Waits without a time limit for the record's thread to end.
void Thread_Join(ThreadRecord* record);
// Requests the stop, then waits for the thread.
void Thread_Stop(ThreadRecord* record);

// The main-thread marker: the entry point tags its thread; CheckMainThread warns (on the debug
// console: "THREAD SAFETY ERROR, this code can only be executed on the main thread:\n%s\n") when
// called on any other thread, and does nothing else.
void MarkMainThread();
constexpr uint32_t kMainThreadMarker = 0x1337C0DE;
// Initial-exec, as the memory manager's cache: the runner is linked into executables, never loaded as
// a plug-in, so the check is one load from the thread pointer (value releases make it on every drop).
extern __attribute__((tls_model("initial-exec"))) __thread uint32_t t_threadMarker;
inline bool IsMainThread() {
    return t_threadMarker == kMainThreadMarker;
}
void CheckMainThread(const char* text);
