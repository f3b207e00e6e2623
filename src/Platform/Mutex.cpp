/*
 * Backs each Mutex with a pthread mutex that the constructor gets through Init, aborting on
 * failure, so Lock and Unlock use the pointer unchecked.
 */
#include "Platform/Mutex.h"
#include <cstdio>
#include <cstdlib>
#include <pthread.h>

Mutex::Mutex(const char* name) {
    if (!Init(name)) {
        // A lock that cannot be made leaves the runner unable to guard anything: stop here rather
        // than run unguarded.
        fprintf(stderr, "Unable to create lock \"%s\"\n", name ? name : "");
        abort();
    }
}

Mutex::~Mutex() {
    if (auto* m = static_cast<pthread_mutex_t*>(m_section)) {
        // No thread may still hold the lock here: destroying a locked pthread mutex is undefined.
        pthread_mutex_destroy(m);
        free(m);
    }
}

bool Mutex::Init(const char*) {
    if (m_section) return true;
    auto* m = static_cast<pthread_mutex_t*>(malloc(sizeof(pthread_mutex_t)));
    if (!m) return false;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // With the default type, a thread locking again what it already holds could deadlock.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    const int rc = pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        free(m);
        return false;
    }
    // Stored only once initialised, so a failed Init leaves null and can be retried.
    m_section = m;
    return true;
}

bool Mutex::Lock() {
    pthread_mutex_lock(static_cast<pthread_mutex_t*>(m_section));
    return true;
}

void Mutex::Unlock() {
    pthread_mutex_unlock(static_cast<pthread_mutex_t*>(m_section));
}
