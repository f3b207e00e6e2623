/*
 * Checks the lock and thread wrappers with real threads. Mutex is tested for re-entry by its
 * owner, exclusion of others and release through MutexGuard. The thread tests start small routines
 * through a ThreadRecord, which carries the argument and the stop request, and then join or stop
 * them. The last test looks at the message logged when code runs off the marked main thread.
 */
#include "Platform/Mutex.h"
#include "Platform/Thread.h"
#include "log_capture.h"
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(MutexTest, ReentrantAndExclusive) {
    Mutex lock("TestMutex");
    // The owner may enter again; another thread must wait until both entries are left.
    lock.Lock();
    lock.Lock();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        MutexGuard guard(lock);
        entered = true;
    });
    std::this_thread::sleep_for(20ms);
    lock.Unlock();
    // Gives the other thread time to get in if one Unlock were enough. A slow machine cannot make
    // the check fail wrongly, since the thread has to stay out anyway.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(entered.load()) << "one entry is still held";
    lock.Unlock();
    other.join();
    EXPECT_TRUE(entered.load());

    // Guarded increments from several threads add up exactly.
    int64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                MutexGuard guard(lock);
                ++counter;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
}

TEST(MutexTest, SameNameLocksAreIndependentAndGuardsLeaveOnThrow) {
    Mutex a("TermMutex");
    Mutex b("TermMutex");
    MutexGuard holdA(a);
    // The attempt must come from another thread, because the lock lets its owner in again and
    // would prove nothing here. If equal names shared one lock, the wait would time out.
    auto otherTakesB = std::async(std::launch::async, [&] {
        MutexGuard guard(b);
        return true;
    });
    ASSERT_EQ(otherTakesB.wait_for(2s), std::future_status::ready);

    Mutex c("Thrown");
    try {
        MutexGuard guard(c);
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    auto otherTakesC = std::async(std::launch::async, [&] {
        MutexGuard guard(c);
        return true;
    });
    EXPECT_EQ(otherTakesC.wait_for(2s), std::future_status::ready)
        << "the guard left the lock during unwinding";
}

int CountUntilStopped(void* p) {
    // This routine needs the record itself to see the stop request, so it must be started with
    // passRecord set; the counter then comes from record->argument.
    auto* record = static_cast<ThreadRecord*>(p);
    auto* count = static_cast<std::atomic<int>*>(record->argument);
    while (!record->StopRequested()) {
        count->fetch_add(1);
        std::this_thread::sleep_for(1ms);
    }
    return 0;
}

int StoreArgument(void* p) {
    static_cast<std::atomic<int>*>(p)->store(42);
    return 0;
}

int ReadName(void* p) {
    auto* record = static_cast<ThreadRecord*>(p);
    // 16 bytes are the system's limit for a thread name: 15 characters and the closing zero.
    pthread_getname_np(pthread_self(), static_cast<char*>(record->argument), 16);
    return 0;
}

TEST(ThreadTest, RoutineGetsArgumentOrRecord) {
    std::atomic<int> value{0};
    ThreadRecord plain;
    ASSERT_TRUE(Thread_Start(&plain, &StoreArgument, &value, "Plain", kThreadPriorityNormal));
    Thread_Join(&plain);
    EXPECT_EQ(value.load(), 42);
    EXPECT_FALSE(plain.IsRunning());

    char name[16] = {};
    ThreadRecord named;
    // Has to be set before the start, since it decides whether the routine receives the record or
    // the bare argument.
    named.passRecord = true;
    ASSERT_TRUE(Thread_Start(&named, &ReadName, name, "Job Worker Thread", kThreadPriorityBelowNormal));
    Thread_Join(&named);
    EXPECT_STREQ(name, "Job Worker Thre") << "the system keeps 15 characters";
}

TEST(ThreadTest, StopWaitsForTheThread) {
    std::atomic<int> count{0};
    // Declared after count, so it is destroyed first. Its destructor joins the thread while the
    // counter that the thread writes to still exists.
    ThreadRecord record;
    record.passRecord = true;
    ASSERT_TRUE(Thread_Start(&record, &CountUntilStopped, &count, "GC Thread", kThreadPriorityTimeCritical));
    EXPECT_TRUE(record.IsRunning());
    EXPECT_FALSE(Thread_Start(&record, &CountUntilStopped, &count, "again", 1)) << "still attached";
    // Waits until the routine is known to be looping, so the stop below ends a thread at work and
    // not one that has yet to begin.
    while (count.load() < 3)
        std::this_thread::sleep_for(1ms);
    Thread_Stop(&record);
    EXPECT_FALSE(record.IsRunning()) << "the routine has returned once stop returns";
    // The count is read after the stop has returned; any later change would mean that the routine
    // was still running.
    const int after = count.load();
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(count.load(), after);

    // The record can run again: a new start clears the old stop request.
    ASSERT_TRUE(Thread_Start(&record, &CountUntilStopped, &count, "GC Thread", kThreadPriorityNormal));
    while (count.load() < after + 3)
        std::this_thread::sleep_for(1ms);
    // The destructor stops and joins a thread still attached.
}

TEST(ThreadTest, MainThreadCheck) {
    MarkMainThread();
    LogCapture log;
    CheckMainThread("on the main thread");
    EXPECT_TRUE(log.Take().empty());
    // Joined at once, so the message is complete before the log is read.
    std::thread([] { CheckMainThread("You are allocating a struct/array on a thread"); }).join();
    const std::vector<std::string> lines = log.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[dbg]THREAD SAFETY ERROR, this code can only be executed on the main thread:\n"
                        "You are allocating a struct/array on a thread\n");
    EXPECT_TRUE(IsMainThread());
}

} // namespace
