#include "Platform/Thread.h"
#include "Platform/PlatformLog.h"
#include <cerrno>
#include <cstdio>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// The calling thread's runner record: only the main thread carries the marker.
__attribute__((tls_model("initial-exec"))) __thread uint32_t t_threadMarker = 0;

namespace {

// Niceness per priority; time-critical asks for the most the system grants without privileges
// being checked here (setpriority fails quietly without them).
void ApplyPriority(int priority) {
    int nice;
    switch (priority) {
    case kThreadPriorityBelowNormal:
        nice = 5;
        break;
    case kThreadPriorityTimeCritical:
        nice = -15;
        break;
    default:
        return;
    }
    // On Linux a thread's niceness is set through its kernel thread id.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice);
}

void* ThreadEntry(void* p) {
    auto* record = static_cast<ThreadRecord*>(p);
    if (record->name[0]) pthread_setname_np(pthread_self(), record->name);
    ApplyPriority(record->priority);
    record->routine(record->passRecord ? record : record->argument);
    record->running.store(false, std::memory_order_release);
    return nullptr;
}
} // namespace

ThreadRecord::ThreadRecord() = default;

ThreadRecord::~ThreadRecord() {
    if (started) Thread_Stop(this);
}

void ThreadRecord::RequestStop() {
    MutexGuard guard(stopLock);
    stopRequested = true;
}

bool ThreadRecord::StopRequested() {
    MutexGuard guard(stopLock);
    return stopRequested;
}

bool Thread_Start(ThreadRecord* record, ThreadRoutine routine, void* argument, const char* name,
                  int priority) {
    if (record->started) {
        // Still attached to a thread that was never joined: starting again would lose it.
        record->lastError = EBUSY;
        return false;
    }
    {
        MutexGuard guard(record->stopLock);
        record->stopRequested = false;
    }
    record->argument = argument;
    record->routine = routine;
    record->lastError = 0;
    snprintf(record->name, sizeof record->name, "%s", name ? name : "");
    record->priority = priority;
    record->running.store(true, std::memory_order_release);
    const int rc = pthread_create(&record->handle, nullptr, &ThreadEntry, record);
    if (rc != 0) {
        record->lastError = static_cast<uint32_t>(rc);
        record->running.store(false, std::memory_order_release);
        return false;
    }
    record->started = true;
    return true;
}

void Thread_Join(ThreadRecord* record) {
    if (!record->started) return;
    pthread_join(record->handle, nullptr);
    record->started = false;
}

void Thread_Stop(ThreadRecord* record) {
    record->RequestStop();
    Thread_Join(record);
}

void MarkMainThread() {
    t_threadMarker = kMainThreadMarker;
}

void CheckMainThread(const char* text) {
    if (!IsMainThread())
        PlatformLog(PlatformLogChannel::Debug,
                    "THREAD SAFETY ERROR, this code can only be executed on the main thread:\n%s\n",
                    text ? text : "");
}
