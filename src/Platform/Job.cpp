#include "Platform/Job.h"
#include "Platform/PlatformLog.h"
#include "Platform/Thread.h"
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

namespace {
constexpr int kWorkerCount = 2;

struct Job {
    JobRoutine routine;
    void* data;
};

struct JobManager {
    std::mutex lock;
    std::condition_variable wake; // a job arrived, or the workers are asked to stop
    std::condition_variable idle; // the last running job finished
    std::deque<Job> queue;
    int running = 0; // jobs taken from the queue and not yet finished
    bool stopping = false;
    bool started = false;
    bool accepting = true;
    int64_t nextToken = 0;
    ThreadRecord workers[kWorkerCount];
};

// Never destroyed: a worker may still be winding down while static objects go at exit.
JobManager& Manager() {
    static JobManager* manager = new JobManager;
    return *manager;
}

void RunOne(const Job& job) {
    try {
        job.routine(job.data);
    } catch (const std::exception& e) {
        PlatformLog(PlatformLogChannel::Debug, "Job failed with an exception: %s\n", e.what());
    } catch (...) {
        PlatformLog(PlatformLogChannel::Debug, "Job failed with an exception\n");
    }
}

int WorkerLoop(void*) {
    JobManager& m = Manager();
    std::unique_lock<std::mutex> guard(m.lock);
    for (;;) {
        m.wake.wait(guard, [&] { return m.stopping || !m.queue.empty(); });
        if (m.queue.empty()) return 0; // stopping, and nothing left to do
        Job job = m.queue.front();
        m.queue.pop_front();
        ++m.running;
        guard.unlock();
        RunOne(job);
        guard.lock();
        if (--m.running == 0 && m.queue.empty()) m.idle.notify_all();
    }
}
} // namespace

int64_t Job_Submit(JobRoutine routine, void* data) {
    if (!routine) return -1;
    JobManager& m = Manager();
    std::lock_guard<std::mutex> guard(m.lock);
    if (!m.accepting || m.stopping) return -1;
    if (!m.started) {
        int made = 0;
        for (ThreadRecord& w : m.workers)
            if (Thread_Start(&w, &WorkerLoop, nullptr, "JobWorker", kThreadPriorityNormal)) ++made;
        if (made == 0) return -1;
        m.started = true;
    }
    m.queue.push_back({routine, data});
    m.wake.notify_one();
    return m.nextToken++;
}

void Job_WaitIdle() {
    JobManager& m = Manager();
    std::unique_lock<std::mutex> guard(m.lock);
    m.idle.wait(guard, [&] { return m.queue.empty() && m.running == 0; });
}

void Job_Shutdown() {
    JobManager& m = Manager();
    {
        std::lock_guard<std::mutex> guard(m.lock);
        if (!m.started) return;
        m.stopping = true;
    }
    m.wake.notify_all();
    for (ThreadRecord& w : m.workers)
        if (w.started) Thread_Join(&w);
    std::lock_guard<std::mutex> guard(m.lock);
    m.started = false;
    m.stopping = false;
}

void Job_SetAccepting(bool accepting) {
    JobManager& m = Manager();
    std::lock_guard<std::mutex> guard(m.lock);
    m.accepting = accepting;
}
