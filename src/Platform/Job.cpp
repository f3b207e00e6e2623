/*
 * Runs jobs on two worker threads that share one queue; the queue, the task tokens and the
 * counters sit in a single manager behind one lock. Submitting puts a job either straight into the
 * queue or among the followers of a token that is still held. A worker takes the front job, runs
 * it with the lock released, then drops the job's token reference, which may move followers into
 * the queue. The threads start with the first accepted job and again after a shutdown.
 */
#include "Platform/Job.h"
#include "Platform/PlatformLog.h"
#include "Platform/Thread.h"
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {
constexpr int kWorkerCount = 2;

struct Job {
    JobRoutine routine;
    void* data;
    int64_t token; // the task token it holds a reference to, or -1
};

struct TaskToken {
    int32_t references = 0;
    std::vector<Job> followers; // queued once the references are gone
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
    int64_t nextTaskToken = 0;
    // Holds just the tokens with at least one reference; a token missing here counts as released.
    std::unordered_map<int64_t, TaskToken> tokens;
    ThreadRecord workers[kWorkerCount];
};

// Never destroyed: a worker may still be winding down while static objects go at exit.
JobManager& Manager() {
    static JobManager* manager = new JobManager;
    return *manager;
}

// A reference to a task token goes: at the last, the jobs that follow it are queued. Under the lock.
void DropReference(JobManager& m, int64_t token) {
    auto it = m.tokens.find(token);
    if (it == m.tokens.end() || --it->second.references > 0) return;
    for (const Job& follower : it->second.followers) {
        m.queue.push_back(follower);
        m.wake.notify_one();
    }
    m.tokens.erase(it);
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
        // Copied out, since the queue element is gone after the pop and the routine runs without
        // the lock, which lets it submit jobs itself.
        Job job = m.queue.front();
        m.queue.pop_front();
        ++m.running;
        guard.unlock();
        RunOne(job);
        guard.lock();
        // Must come before the idle check: followers queued here keep the queue non-empty, so a
        // waiter is not woken too early and a stopping worker still runs them.
        if (job.token >= 0) DropReference(m, job.token);
        if (--m.running == 0 && m.queue.empty()) m.idle.notify_all();
    }
}
} // namespace

namespace {
std::atomic<JobRunnerHook> s_RunnerHook{nullptr};
}

void Job_SetRunnerHook(JobRunnerHook hook) {
    s_RunnerHook = hook;
}

int64_t Job_Submit(JobRoutine routine, void* data, int64_t taskToken, int64_t follow) {
    if (!routine) return -1;
    // The hook is asked before the accepting flag, so it receives token-free jobs even while that
    // is off.
    if (JobRunnerHook hook = s_RunnerHook.load(); hook && taskToken < 0 && follow < 0)
        return hook(routine, data);
    JobManager& m = Manager();
    std::lock_guard<std::mutex> guard(m.lock);
    if (!m.accepting || m.stopping) return -1;
    if (taskToken >= 0 && !m.tokens.count(taskToken)) return -1;
    if (!m.started) {
        int made = 0;
        for (ThreadRecord& w : m.workers)
            if (Thread_Start(&w, &WorkerLoop, nullptr, "JobWorker", kThreadPriorityNormal)) ++made;
        if (made == 0) return -1;
        m.started = true;
    }
    // Counted only after the last refusal, as a refused job would never give its reference back.
    // Example: a new token has 1, two jobs make it 3, the creator's release leaves 2, and the
    // second job to finish frees the followers.
    if (taskToken >= 0) ++m.tokens[taskToken].references;
    auto waited = follow >= 0 ? m.tokens.find(follow) : m.tokens.end();
    if (waited != m.tokens.end()) {
        waited->second.followers.push_back({routine, data, taskToken});
    } else {
        m.queue.push_back({routine, data, taskToken});
        m.wake.notify_one();
    }
    return m.nextToken++;
}

int64_t Job_CreateTaskToken() {
    JobManager& m = Manager();
    std::lock_guard<std::mutex> guard(m.lock);
    int64_t token = m.nextTaskToken;
    m.nextTaskToken = m.nextTaskToken == INT64_MAX ? 0 : m.nextTaskToken + 1;
    m.tokens[token].references = 1;
    return token;
}

void Job_ReleaseTaskToken(int64_t token) {
    JobManager& m = Manager();
    std::lock_guard<std::mutex> guard(m.lock);
    auto it = m.tokens.find(token);
    if (it == m.tokens.end() || it->second.references <= 0) {
        PlatformLog(PlatformLogChannel::Debug,
                    "JobManager::ReleaseTaskToken() - token %d has invalid refcount %d - have you missed an "
                    "acquire?\n",
                    static_cast<int>(token), it == m.tokens.end() ? 0 : it->second.references);
        return;
    }
    DropReference(m, token);
}

void Job_WaitIdle() {
    JobManager& m = Manager();
    std::unique_lock<std::mutex> guard(m.lock);
    // Followers of a held token are not in the queue and do not delay this. A job must not call
    // it: its own running count would never reach 0.
    m.idle.wait(guard, [&] { return m.queue.empty() && m.running == 0; });
}

void Job_Shutdown() {
    JobManager& m = Manager();
    {
        // The lock is let go before the joins, because workers need it to drain the queue and
        // leave. Until they have, new jobs are refused.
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
