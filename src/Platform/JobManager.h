// The job manager: a fixed set of worker threads, each with its own queue of jobs, and one more
// queue that only the main thread empties, in the spare time at the end of each frame. Task tokens
// (counted handles) tie jobs together: a job may wait until every token it depends on is gone.
// Start-up makes the one manager and starts its workers; shutdown stops and joins them.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>
#include "Platform/Job.h"
#include "Platform/Mutex.h"
#include "Platform/Thread.h"

class JobManager;
struct QueuedJob;

// One queue: a worker thread's, or (index -1, no thread) the main thread's.
class JobWorker {
  public:
    JobWorker(JobManager* manager, int32_t index, bool withThread);
    ~JobWorker();
    JobWorker(const JobWorker&) = delete;
    JobWorker& operator=(const JobWorker&) = delete;

    // Queues a job; its id, or -1 for a null routine. Dependencies are copied.
    int64_t AddJob(JobRoutine routine, uint64_t value, void* data, int32_t token, const int32_t* dependencies,
                   int32_t dependencyCount);
    // Runs the first job of the queue whose dependencies are all gone; false when none could run.
    bool RunNextJob();
    // Whether a queued job could run now.
    bool HasRunnableJob();
    // Jobs queued and not yet taken (read without the lock).
    int32_t Queued() const { return m_queued.load(std::memory_order_acquire); }
    int32_t Index() const { return m_index; }
    int32_t Capacity();
    ThreadRecord* Thread() { return m_thread.get(); }
    // The worker thread with an empty queue waits here until a job is added or Wake is called (a
    // stop), or the time-out passes.
    void WaitForWork(int64_t timeoutMicros);
    void Wake();

  private:
    void Grow();

    JobManager* m_manager;
    std::unique_ptr<ThreadRecord> m_thread;
    std::vector<QueuedJob*> m_ring; // its size is the capacity; never full
    int32_t m_head = 0;
    int32_t m_tail = 0;
    std::atomic<int32_t> m_queued{0};
    int32_t m_index;
    Mutex m_lock{"JobWorker"};
    std::mutex m_waitLock;
    std::condition_variable m_wake;
    bool m_signalled = false;
};

class JobManager {
  public:
    JobManager();
    ~JobManager();
    JobManager(const JobManager&) = delete;
    JobManager& operator=(const JobManager&) = delete;

    // Makes the workers (processors - 2, at least one; processors 0 or less: the machine's) and the
    // main-thread queue.
    void Init(int32_t processors = 0);
    // Starts every worker's thread; false when none could start.
    bool StartThreads();
    // Asks every worker to stop and joins it; queued jobs stay queued.
    void StopThreads();
    bool Running() const { return m_running.load(std::memory_order_acquire); }

    int64_t Submit(JobRoutine routine, uint64_t value, void* data, int32_t token, const int32_t* dependencies,
                   int32_t dependencyCount, bool onMainThread);

    int32_t CreateTaskToken();
    void AcquireTaskToken(int32_t token);
    void ReleaseTaskToken(int32_t token);
    bool TokenExists(int32_t token);
    // Whether one of the tokens is still in the table (each job's dependencies are tested under
    // the manager's lock, taken inside the worker's).
    bool AnyTokenExists(const std::vector<int32_t>& tokens);

    // Runs main-thread jobs for up to `spare` microseconds (at least one attempt when any is queued)
    // and returns the time left, never negative.
    int64_t RunMainThreadJobs(int64_t spare);

    int32_t WorkerCount() const { return static_cast<int32_t>(m_workers.size()); }
    JobWorker* Worker(int32_t i) { return m_workers[static_cast<size_t>(i)].get(); }
    JobWorker* MainQueue() { return m_mainQueue.get(); }
    // Jobs taken from a queue and not yet finished (tokens released), on every queue.
    int64_t Active() const { return m_active.load(std::memory_order_acquire); }
    void JobTaken() { m_active.fetch_add(1, std::memory_order_acq_rel); }
    void JobFinished() { m_active.fetch_sub(1, std::memory_order_acq_rel); }
    // Jobs ever queued: a waiter that sees it unchanged across its look at the queues knows no
    // running job queued another behind its back.
    int64_t Submitted() const { return m_submitted.load(std::memory_order_acquire); }
    void JobSubmitted() { m_submitted.fetch_add(1, std::memory_order_acq_rel); }

  private:
    JobWorker* ChooseWorker();

    std::vector<std::unique_ptr<JobWorker>> m_workers;
    std::unique_ptr<JobWorker> m_mainQueue;
    std::atomic<int32_t> m_tokenCounter{0};
    std::unordered_map<int32_t, int32_t> m_tokens; // token -> reference count
    Mutex m_lock{"JobManager"};
    std::atomic<int64_t> m_active{0};
    std::atomic<int64_t> m_submitted{0};
    std::atomic<bool> m_running{false};
};

// The worker count for a machine with that many processors: processors - 2, at least one.
int32_t JobManager_WorkerCountFor(int32_t processors);
// The runner's manager, made, initialised and started on first use (start-up makes it first).
JobManager* JobManager_Get();
// Start-up: makes the manager and starts its workers.
void JobManager_StartUp();
// The frame's main-thread job step: the spare microseconds in, what is left out.
int64_t JobManager_RunMainThreadJobs(int64_t spare);

// Queues a job on a worker (or, with onMainThread, on the main thread's queue): its id, or -1 for
// a null routine. The token (-1 none) gains a reference until the job has run; the job runs only
// once every dependency token is gone.
int64_t Job_Submit(JobRoutine routine, uint64_t value, void* data, int32_t token, const int32_t* dependencies,
                   int32_t dependencyCount, bool onMainThread);
