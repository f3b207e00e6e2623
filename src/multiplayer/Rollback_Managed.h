// What the rest of the runner sees of a rollback session: whether one runs, and the lock that
// keeps managed instances unchanged during the phases in which they must not change.
#pragma once
#include <cstdint>

// On while a rollback game runs (set when a session is created or joined, cleared when it is left).
extern bool ManagedObjectsActive;

// A nesting counter with the reason of the innermost phase ("No error" when none).
struct ManagedObjectLockState {
    int32_t count = 0;
    const char* reason = "No error";
};
extern ManagedObjectLockState ManagedObjectLock;

// Raise and lower the lock around a phase; the reason text must outlive the phase.
void ManagedObjectLock_Enter(const char* reason);
void ManagedObjectLock_Leave();
// True when the lock is held (managed instances must not be created, changed or destroyed).
inline bool ManagedObjectLock_Held() {
    return ManagedObjectLock.count > 0;
}
