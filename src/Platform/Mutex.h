// The runner's only lock type: a named, re-entrant lock. The name documents the lock's role.
#pragma once

class Mutex {
  public:
    explicit Mutex(const char* name);
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    bool Init(const char* name);
    bool Lock();
    void Unlock();

  private:
    void* m_section = nullptr; // allocated from the C heap so locks exist before the memory manager
};

// Enters a lock for the lifetime of the guard (also when an exception passes).
class MutexGuard {
  public:
    explicit MutexGuard(Mutex& m) : m_mutex(m) { m_mutex.Lock(); }
    ~MutexGuard() { m_mutex.Unlock(); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

  private:
    Mutex& m_mutex;
};
