// The runner's only lock type: a named, re-entrant lock. The name documents the lock's role and is
// not stored. The system lock itself is allocated from the C heap, not the memory manager, so
// locks can be made before the memory manager is ready and used inside it.
#pragma once

class Mutex {
  public:
    explicit Mutex(const char* name);
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    // (Re)creates the system lock; false when it could not be made. Calling it on a Mutex that
    // already holds a lock keeps that lock.
    bool Init(const char* name);
    // Enters the lock; the owning thread may enter again and must leave as often. Returns true.
    bool Lock();
    void Unlock();

  private:
    void* m_section = nullptr;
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
