#include "Platform/JobManager.h"
#include "Platform/PlatformLog.h"
#include "Platform/Timing.h"
#include <climits>
#include <exception>
#include <mutex>
#include <random>
#include <unistd.h>

struct QueuedJob {
    int64_t id;
    JobRoutine routine;
    uint64_t value; // kept for the submitter, never given to the routine
    void* data;
    int32_t token; // the task token it holds a reference to, -1 for none
    std::vector<int32_t> dependencies;
};

namespace {
constexpr int32_t kFirstCapacity = 8;
constexpr int32_t kSampledWorkers = 8;
constexpr int64_t kIdlePollMicros = 250;
// A worker with nothing queued sleeps until a job is added to its queue; the time-out only bounds
// how long a missed signal could hold it.
constexpr int64_t kIdleWaitMicros = 50000;

std::atomic<int64_t> s_NextJobId{0};
std::atomic<JobRunnerHook> s_RunnerHook{nullptr};
std::atomic<bool> s_Accepting{true};
std::mutex s_Lifecycle; // making the manager, starting and stopping its threads

void RunRoutine(const QueuedJob& job) {
    // A routine's own failures are its business; an exception must still not end a worker thread.
    try {
        job.routine(job.data);
    } catch (const std::exception& e) {
        PlatformLog(PlatformLogChannel::Debug, "Job failed with an exception: %s\n", e.what());
    } catch (...) {
        PlatformLog(PlatformLogChannel::Debug, "Job failed with an exception\n");
    }
}

int JobWorkerMain(void* argument) {
    auto* worker = static_cast<JobWorker*>(argument);
    for (;;) {
        if (worker->Thread()->StopRequested()) return 0;
        if (worker->Queued() == 0) {
            // Idle workers polling on a short period would cost every process CPU time all along.
            worker->WaitForWork(kIdleWaitMicros);
            continue;
        }
        if (worker->RunNextJob()) continue;
        // Queued jobs wait for task tokens, whose release signals nobody: look again shortly.
        SleepMicros(kIdlePollMicros, false);
    }
}

int32_t ProcessorCount() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 && n < INT_MAX ? static_cast<int32_t>(n) : 1;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// JobWorker

JobWorker::JobWorker(JobManager* manager, int32_t index, bool withThread)
    : m_manager(manager), m_ring(kFirstCapacity, nullptr), m_index(index) {
    if (withThread) m_thread = std::make_unique<ThreadRecord>();
}

JobWorker::~JobWorker() {
    if (m_thread) {
        m_thread->RequestStop();
        Wake();
        Thread_Stop(m_thread.get());
    }
    for (int32_t i = m_head; i != m_tail; i = (i + 1) % static_cast<int32_t>(m_ring.size()))
        delete m_ring[static_cast<size_t>(i)];
}

int32_t JobWorker::Capacity() {
    MutexGuard guard(m_lock);
    return static_cast<int32_t>(m_ring.size());
}

void JobWorker::Grow() {
    // Doubles the ring; a wrapped run (tail before head) moves behind the old end, so the queued
    // order is kept.
    int32_t old = static_cast<int32_t>(m_ring.size());
    m_ring.resize(static_cast<size_t>(old > 0 ? old * 2 : 2), nullptr);
    if (m_tail < m_head) {
        for (int32_t i = 0; i < m_tail; ++i) {
            m_ring[static_cast<size_t>(old + i)] = m_ring[static_cast<size_t>(i)];
            m_ring[static_cast<size_t>(i)] = nullptr;
        }
        m_tail += old;
    }
}

int64_t JobWorker::AddJob(JobRoutine routine, uint64_t value, void* data, int32_t token,
                          const int32_t* dependencies, int32_t dependencyCount) {
    if (!routine) return -1;
    auto* job =
        new QueuedJob{s_NextJobId.fetch_add(1, std::memory_order_relaxed), routine, value, data, -1, {}};
    if (token >= 0) {
        job->token = token;
        m_manager->AcquireTaskToken(token); // before the worker's lock: never the other way round
    }
    if (dependencies && dependencyCount > 0)
        job->dependencies.assign(dependencies, dependencies + dependencyCount);
    int64_t id = job->id;
    {
        MutexGuard guard(m_lock);
        if (m_queued.load(std::memory_order_relaxed) >= static_cast<int32_t>(m_ring.size()) - 1) Grow();
        m_ring[static_cast<size_t>(m_tail)] = job;
        m_tail = (m_tail + 1) % static_cast<int32_t>(m_ring.size());
        m_queued.fetch_add(1, std::memory_order_acq_rel);
        m_manager->JobSubmitted();
    }
    if (m_thread) Wake();
    return id;
}

void JobWorker::WaitForWork(int64_t timeoutMicros) {
    std::unique_lock<std::mutex> lock(m_waitLock);
    // A job added (or a stop asked) after the caller saw the queue empty has set the signal under
    // this lock: it is seen here or it wakes the wait.
    if (!m_signalled && Queued() == 0)
        m_wake.wait_for(lock, std::chrono::microseconds(timeoutMicros), [this] { return m_signalled; });
    m_signalled = false;
}

void JobWorker::Wake() {
    {
        std::lock_guard<std::mutex> lock(m_waitLock);
        m_signalled = true;
    }
    m_wake.notify_one();
}

bool JobWorker::RunNextJob() {
    if (Queued() == 0) return true;
    QueuedJob* job = nullptr;
    {
        MutexGuard guard(m_lock);
        int32_t capacity = static_cast<int32_t>(m_ring.size());
        int32_t at = m_head;
        for (; at != m_tail; at = (at + 1) % capacity) {
            QueuedJob* candidate = m_ring[static_cast<size_t>(at)];
            if (candidate->dependencies.empty() || !m_manager->AnyTokenExists(candidate->dependencies)) {
                job = candidate;
                break;
            }
        }
        if (!job) return false;
        // The head job fills the gap, so a blocked head job waits behind the ones it passed.
        if (at != m_head) m_ring[static_cast<size_t>(at)] = m_ring[static_cast<size_t>(m_head)];
        m_ring[static_cast<size_t>(m_head)] = nullptr;
        m_head = (m_head + 1) % capacity;
        // Counted as running before it stops counting as queued, so a waiter never sees it nowhere.
        m_manager->JobTaken();
        m_queued.fetch_sub(1, std::memory_order_acq_rel);
    }
    RunRoutine(*job);
    if (job->token >= 0) m_manager->ReleaseTaskToken(job->token);
    delete job;
    m_manager->JobFinished();
    return true;
}

bool JobWorker::HasRunnableJob() {
    if (Queued() == 0) return false;
    MutexGuard guard(m_lock);
    for (int32_t at = m_head; at != m_tail; at = (at + 1) % static_cast<int32_t>(m_ring.size())) {
        const QueuedJob* j = m_ring[static_cast<size_t>(at)];
        if (j->dependencies.empty() || !m_manager->AnyTokenExists(j->dependencies)) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// JobManager

int32_t JobManager_WorkerCountFor(int32_t processors) {
    return processors - 2 > 1 ? processors - 2 : 1;
}

JobManager::JobManager() {
    m_tokens.reserve(kFirstCapacity);
}

JobManager::~JobManager() {
    StopThreads();
}

void JobManager::Init(int32_t processors) {
    int32_t count = JobManager_WorkerCountFor(processors > 0 ? processors : ProcessorCount());
    m_workers.clear();
    for (int32_t i = 0; i < count; ++i)
        m_workers.push_back(std::make_unique<JobWorker>(this, i, true));
    m_mainQueue = std::make_unique<JobWorker>(this, -1, false);
    m_tokenCounter = 0;
    MutexGuard guard(m_lock);
    m_tokens.clear();
}

bool JobManager::StartThreads() {
    int32_t started = 0;
    for (auto& w : m_workers)
        if (w->Thread()->started ||
            Thread_Start(w->Thread(), JobWorkerMain, w.get(), "Job Worker Thread", kThreadPriorityNormal))
            ++started;
    m_running = started > 0;
    return m_running;
}

void JobManager::StopThreads() {
    for (auto& w : m_workers)
        if (w->Thread()->started) {
            w->Thread()->RequestStop();
            w->Wake();
        }
    for (auto& w : m_workers)
        if (w->Thread()->started) Thread_Join(w->Thread());
    m_running = false;
}

JobWorker* JobManager::ChooseWorker() {
    // Up to eight candidates (all of them, or eight random picks among more): the first idle one,
    // else the one with the shortest queue. The counts are read without locks.
    thread_local std::minstd_rand pick{static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&pick))};
    int32_t count = WorkerCount();
    JobWorker* best = nullptr;
    for (int32_t k = 0; k < kSampledWorkers && k < count; ++k) {
        JobWorker* w = Worker(count <= kSampledWorkers ? k : static_cast<int32_t>(pick() % count));
        int32_t queued = w->Queued();
        if (queued == 0) return w;
        if (!best || queued < best->Queued()) best = w;
    }
    return best;
}

int64_t JobManager::Submit(JobRoutine routine, uint64_t value, void* data, int32_t token,
                           const int32_t* dependencies, int32_t dependencyCount, bool onMainThread) {
    if (!routine) return -1;
    JobWorker* queue = onMainThread || m_workers.empty() ? m_mainQueue.get() : ChooseWorker();
    return queue->AddJob(routine, value, data, token, dependencies, dependencyCount);
}

int32_t JobManager::CreateTaskToken() {
    MutexGuard guard(m_lock);
    int32_t token = m_tokenCounter.fetch_add(1, std::memory_order_acq_rel);
    if (token < 0) { // the counter wrapped: start again at 0
        token = 0;
        m_tokenCounter = 1;
    }
    m_tokens[token] = 1;
    return token;
}

void JobManager::AcquireTaskToken(int32_t token) {
    MutexGuard guard(m_lock);
    auto it = m_tokens.find(token);
    if (it == m_tokens.end()) {
        PlatformLog(PlatformLogChannel::Debug, "JobManager::AcquireTaskToken() - token %d doesn't exist\n",
                    token);
        return;
    }
    ++it->second;
}

void JobManager::ReleaseTaskToken(int32_t token) {
    MutexGuard guard(m_lock);
    auto it = m_tokens.find(token);
    if (it == m_tokens.end()) {
        PlatformLog(PlatformLogChannel::Debug, "JobManager::ReleaseTaskToken() - token %d doesn't exist\n",
                    token);
    } else if (it->second == 1) {
        m_tokens.erase(it);
    } else if (it->second - 1 < 1) {
        PlatformLog(PlatformLogChannel::Debug,
                    "JobManager::ReleaseTaskToken() - token %d has invalid refcount %d - have you missed an "
                    "acquire?\n",
                    token, it->second - 1);
    } else {
        --it->second;
    }
}

bool JobManager::TokenExists(int32_t token) {
    MutexGuard guard(m_lock);
    return m_tokens.count(token) != 0;
}

bool JobManager::AnyTokenExists(const std::vector<int32_t>& tokens) {
    MutexGuard guard(m_lock);
    for (int32_t t : tokens)
        if (m_tokens.count(t)) return true;
    return false;
}

int64_t JobManager::RunMainThreadJobs(int64_t spare) {
    if (m_mainQueue->Queued() == 0) return spare > 0 ? spare : 0;
    int64_t deadline = GetTimeMicros() + spare;
    // At least one attempt, however little time is left; a long job may pass the deadline.
    do {
        if (m_mainQueue->Queued() == 0) break;
        m_mainQueue->RunNextJob();
    } while (GetTimeMicros() < deadline);
    int64_t left = deadline - GetTimeMicros();
    return left > 0 ? left : 0;
}

// ---------------------------------------------------------------------------------------------
// The runner's manager

namespace {
// Made once; its workers are stopped and joined at shutdown. Read without the lifecycle lock while
// the workers run, so a job may submit more work even while shutdown waits for its worker.
std::atomic<JobManager*> s_Manager{nullptr};

JobManager* ManagerIfMade() {
    return s_Manager.load(std::memory_order_acquire);
}
} // namespace

JobManager* JobManager_Get() {
    JobManager* m = s_Manager.load(std::memory_order_acquire);
    if (m && m->Running()) return m;
    std::lock_guard<std::mutex> guard(s_Lifecycle);
    m = s_Manager.load(std::memory_order_acquire);
    if (!m) {
        m = new JobManager;
        m->Init();
        s_Manager.store(m, std::memory_order_release);
    }
    if (!m->Running()) m->StartThreads();
    return m;
}

void JobManager_StartUp() {
    JobManager_Get();
}

int64_t JobManager_RunMainThreadJobs(int64_t spare) {
    JobManager* m = ManagerIfMade();
    return m ? m->RunMainThreadJobs(spare) : (spare > 0 ? spare : 0);
}

int64_t Job_Submit(JobRoutine routine, uint64_t value, void* data, int32_t token, const int32_t* dependencies,
                   int32_t dependencyCount, bool onMainThread) {
    if (!routine) return -1;
    return JobManager_Get()->Submit(routine, value, data, token, dependencies, dependencyCount, onMainThread);
}

// ---------------------------------------------------------------------------------------------
// The submission interface of the runner's areas

void Job_SetRunnerHook(JobRunnerHook hook) {
    s_RunnerHook = hook;
}

void Job_SetAccepting(bool accepting) {
    s_Accepting = accepting;
}

int64_t Job_Submit(JobRoutine routine, void* data, int64_t taskToken, int64_t follow) {
    if (!routine) return -1;
    if (JobRunnerHook hook = s_RunnerHook.load(); hook && taskToken < 0 && follow < 0)
        return hook(routine, data);
    if (!s_Accepting) return -1;
    JobManager* m = JobManager_Get();
    if (taskToken >= 0 && (taskToken > INT32_MAX || !m->TokenExists(static_cast<int32_t>(taskToken))))
        return -1;
    // A token beyond the table's range was never made: it counts as gone.
    int32_t waitFor = follow >= 0 && follow <= INT32_MAX ? static_cast<int32_t>(follow) : -1;
    return m->Submit(routine, 0, data, taskToken >= 0 ? static_cast<int32_t>(taskToken) : -1,
                     waitFor >= 0 ? &waitFor : nullptr, waitFor >= 0 ? 1 : 0, false);
}

int64_t Job_CreateTaskToken() {
    return JobManager_Get()->CreateTaskToken();
}

void Job_ReleaseTaskToken(int64_t token) {
    if (token < 0 || token > INT32_MAX) {
        PlatformLog(PlatformLogChannel::Debug, "JobManager::ReleaseTaskToken() - token %lld doesn't exist\n",
                    static_cast<long long>(token));
        return;
    }
    JobManager_Get()->ReleaseTaskToken(static_cast<int32_t>(token));
}

void Job_WaitIdle() {
    JobManager* m = ManagerIfMade();
    if (!m) return;
    // Main-thread jobs run here when the main thread waits; jobs that wait for a token nobody
    // releases stay queued, so waiting ends once nothing runs and nothing queued could.
    bool mainThread = IsMainThread();
    for (;;) {
        if (mainThread) m->RunMainThreadJobs(0);
        const int64_t submitted = m->Submitted();
        bool runnable = mainThread && m->MainQueue()->HasRunnableJob();
        for (int32_t i = 0; !runnable && i < m->WorkerCount(); ++i)
            runnable = m->Worker(i)->HasRunnableJob();
        // A job that ran while the queues were read may have queued another on a queue already read.
        if (!runnable && m->Active() == 0 && m->Submitted() == submitted) return;
        if (!m->Running() && !mainThread) return; // no thread left to run them
        SleepMicros(kIdlePollMicros, false);
    }
}

void Job_Shutdown() {
    JobManager* m = ManagerIfMade();
    if (!m) return;
    Job_WaitIdle();
    std::lock_guard<std::mutex> guard(s_Lifecycle);
    m->StopThreads();
}
