// The job manager: worker counts, queue choice, the ring of a queue growing in order, task tokens
// holding back the jobs that depend on them, main-thread jobs in the frame's spare time, and the
// workers stopped and joined at shutdown.
#include "Files/Run/Run_Frame.h"
#include "Platform/JobManager.h"
#include "log_capture.h"
#include <atomic>
#include <chrono>
#include <sys/resource.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::mutex s_OrderLock;
std::vector<intptr_t> s_Order;

void Note(void* data) {
    std::lock_guard<std::mutex> lock(s_OrderLock);
    s_Order.push_back(reinterpret_cast<intptr_t>(data));
}

std::vector<intptr_t> TakeOrder() {
    std::lock_guard<std::mutex> lock(s_OrderLock);
    std::vector<intptr_t> order;
    order.swap(s_Order);
    return order;
}

void* Tag(intptr_t n) {
    return reinterpret_cast<void*>(n);
}

TEST(JobManager, WorkerCountsAndQueueChoice) {
    const std::pair<int32_t, int32_t> counts[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {16, 14}};
    for (auto [processors, workers] : counts)
        EXPECT_EQ(JobManager_WorkerCountFor(processors), workers) << processors;
    // Without started threads the queues only fill: an idle worker takes a job first, then the
    // shortest queue, the first examined on a tie.
    JobManager m;
    m.Init(10);
    ASSERT_EQ(m.WorkerCount(), 8);
    for (int i = 0; i < 8; ++i)
        m.Submit(Note, 0, Tag(i), -1, nullptr, 0, false);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(m.Worker(i)->Queued(), 1) << i;
    m.Submit(Note, 0, Tag(8), -1, nullptr, 0, false);
    EXPECT_EQ(m.Worker(0)->Queued(), 2);
    m.Submit(Note, 0, Tag(9), -1, nullptr, 0, true);
    EXPECT_EQ(m.MainQueue()->Queued(), 1) << "the main thread's queue, never a worker's";
    EXPECT_EQ(m.Submit(nullptr, 0, nullptr, -1, nullptr, 0, false), -1);
    // More workers than are sampled: the job still goes to an empty or the shortest queue.
    JobManager wide;
    wide.Init(40);
    for (int i = 0; i < 200; ++i)
        wide.Submit(Note, 0, nullptr, -1, nullptr, 0, false);
    for (int i = 0; i < wide.WorkerCount(); ++i)
        EXPECT_LE(wide.Worker(i)->Queued(), 200 / wide.WorkerCount() + 3) << i;
}

TEST(JobManager, TheRingGrowsWithoutChangingTheOrder) {
    JobManager m;
    m.Init(3);
    JobWorker* w = m.Worker(0);
    TakeOrder();
    // Five in and out, so that the next run wraps round the end of the ring.
    for (int i = 0; i < 5; ++i)
        w->AddJob(Note, 0, Tag(i), -1, nullptr, 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(w->RunNextJob());
    for (int i = 0; i < 7; ++i)
        w->AddJob(Note, 0, Tag(10 + i), -1, nullptr, 0);
    EXPECT_EQ(w->Capacity(), 8);
    w->AddJob(Note, 0, Tag(17), -1, nullptr, 0);
    EXPECT_EQ(w->Capacity(), 16) << "the eighth job behind seven";
    while (w->Queued() > 0)
        ASSERT_TRUE(w->RunNextJob());
    EXPECT_EQ(TakeOrder(), (std::vector<intptr_t>{0, 1, 2, 3, 4, 10, 11, 12, 13, 14, 15, 16, 17}));
}

TEST(JobManager, AFollowUpWaitsForItsTokenWhileJobsBehindItRun) {
    LogCapture log;
    JobManager m;
    m.Init(3);
    JobWorker* w = m.Worker(0);
    TakeOrder();
    int32_t token = m.CreateTaskToken();
    w->AddJob(Note, 0, Tag(99), -1, &token, 1); // queued first, on the same worker
    for (int i = 0; i < 3; ++i)
        w->AddJob(Note, 0, Tag(i), token, nullptr, 0);
    while (w->Queued() > 1)
        ASSERT_TRUE(w->RunNextJob());
    EXPECT_EQ(TakeOrder(), (std::vector<intptr_t>{0, 1, 2}));
    EXPECT_FALSE(w->RunNextJob()) << "the creator still holds the token";
    m.ReleaseTaskToken(token);
    EXPECT_FALSE(m.TokenExists(token));
    EXPECT_TRUE(w->RunNextJob());
    EXPECT_EQ(TakeOrder(), std::vector<intptr_t>{99});
    m.ReleaseTaskToken(token);
    m.AcquireTaskToken(12345);
    int32_t never = -7;
    w->AddJob(Note, 0, Tag(5), -1, &never, 1); // a token that never existed counts as gone
    EXPECT_TRUE(w->RunNextJob());
    EXPECT_EQ(log.Take(),
              (std::vector<std::string>{
                  "[dbg]JobManager::ReleaseTaskToken() - token " + std::to_string(token) + " doesn't exist\n",
                  "[dbg]JobManager::AcquireTaskToken() - token 12345 doesn't exist\n"}));
}

TEST(JobManager, MainThreadJobsRunInTheSpareTimeOnly) {
    JobManager m;
    m.Init(4);
    ASSERT_TRUE(m.StartThreads());
    std::atomic<bool> ranElsewhere{false};
    static std::thread::id s_Main;
    static std::atomic<int> s_Ran{0};
    static std::atomic<bool>* s_Elsewhere = nullptr;
    s_Main = std::this_thread::get_id();
    s_Ran = 0;
    s_Elsewhere = &ranElsewhere;
    auto onMain = [](void*) {
        if (std::this_thread::get_id() != s_Main) *s_Elsewhere = true;
        ++s_Ran;
    };
    for (int i = 0; i < 3; ++i)
        m.Submit(onMain, 0, nullptr, -1, nullptr, 0, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(s_Ran.load(), 0) << "no worker takes them";
    EXPECT_EQ(m.RunMainThreadJobs(-50), 0) << "one attempt even without spare time";
    EXPECT_GE(s_Ran.load(), 1);
    m.RunMainThreadJobs(100000);
    EXPECT_EQ(s_Ran.load(), 3);
    EXPECT_FALSE(ranElsewhere.load());
    EXPECT_EQ(m.RunMainThreadJobs(1234), 1234) << "an empty queue gives the time back";
    EXPECT_EQ(m.RunMainThreadJobs(-5), 0);
    // Worker jobs run on their own, and the workers end when asked.
    TakeOrder();
    for (int i = 0; i < 50; ++i)
        m.Submit(Note, 0, Tag(i), -1, nullptr, 0, false);
    for (int spins = 0; spins < 2000; ++spins) {
        {
            std::lock_guard<std::mutex> lock(s_OrderLock);
            if (s_Order.size() == 50) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(TakeOrder().size(), 50u);
    m.StopThreads();
    for (int i = 0; i < m.WorkerCount(); ++i) {
        EXPECT_FALSE(m.Worker(i)->Thread()->started) << i;
        EXPECT_FALSE(m.Worker(i)->Thread()->IsRunning()) << i;
    }
}

TEST(JobManager, TheRunnerStartsItsManagerAndGivesItTheFramesSpareTime) {
    ResetFrameHooks();
    EXPECT_EQ(g_FrameHooks.jobsStep, &JobManager_RunMainThreadJobs);
    JobManager_StartUp();
    JobManager* m = JobManager_Get();
    EXPECT_TRUE(m->Running());
    EXPECT_GE(m->WorkerCount(), 1);
    static std::atomic<int> s_Ran{0};
    s_Ran = 0;
    Job_Submit([](void*) { ++s_Ran; }, 0, nullptr, -1, nullptr, 0, true);
    EXPECT_EQ(g_FrameHooks.jobsStep(0), 0);
    EXPECT_EQ(s_Ran.load(), 1);
    Job_Shutdown(); // what the runner's exit does: every worker stopped and joined
    for (int i = 0; i < m->WorkerCount(); ++i)
        EXPECT_FALSE(m->Worker(i)->Thread()->started) << i;
    EXPECT_GE(Job_Submit([](void*) {}, nullptr), 0) << "a later job starts them again";
    Job_WaitIdle();
    EXPECT_TRUE(m->Running());
}

// Idle workers sleep until a job comes: they cost the process next to no CPU time, and a job given
// to an idle worker runs at once, not after a polling period.
TEST(JobManager, IdleWorkersSleepAndAJobWakesOneAtOnce) {
    JobManager m;
    m.Init(8);
    ASSERT_TRUE(m.StartThreads());
    auto cpuMicros = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000LL + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const long long before = cpuMicros();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(cpuMicros() - before, 30000) << "six idle workers over 300 ms";

    static std::atomic<int> s_Ran{0};
    s_Ran = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) {
        m.Submit([](void*) { ++s_Ran; }, 0, nullptr, -1, nullptr, 0, false);
        while (s_Ran.load() <= i)
            std::this_thread::yield();
    }
    // Woken by the submit, fifty jobs one after another take well under the workers' idle time-out
    // (50 ms) each: a worker left to its time-out would need about 2.5 s. The margin is for a loaded
    // machine's scheduling.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    m.StopThreads();
    for (int i = 0; i < m.WorkerCount(); ++i)
        EXPECT_FALSE(m.Worker(i)->Thread()->started) << i;
}

// Waiting for idle ends only once nothing runs or is queued: also when each job queues the next as
// its last act (a chain hops between workers while the waiter reads their queues one by one).
TEST(JobManager, WaitingForIdleSeesJobsThatRunningJobsQueue) {
    JobManager_StartUp();
    static std::atomic<int> s_Left{0};
    struct Chain {
        static void Hop(void*) {
            if (s_Left.fetch_sub(1) > 1) Job_Submit(&Hop, nullptr);
        }
    };
    for (int round = 0; round < 300; ++round) {
        s_Left = 20;
        Job_Submit(&Chain::Hop, nullptr);
        Job_WaitIdle();
        ASSERT_EQ(s_Left.load(), 0) << "round " << round;
    }
    Job_Shutdown();
}

} // namespace
