/*
 * Counts nested phases that lock managed instances; an extra leave stops at zero, and the reason
 * resets only at count zero.
 */
#include "multiplayer/Rollback_Managed.h"

bool ManagedObjectsActive = false;
ManagedObjectLockState ManagedObjectLock;

void ManagedObjectLock_Enter(const char* reason) {
    ++ManagedObjectLock.count;
    ManagedObjectLock.reason = reason ? reason : "No error";
}

void ManagedObjectLock_Leave() {
    if (ManagedObjectLock.count > 0) --ManagedObjectLock.count;
    if (ManagedObjectLock.count == 0) ManagedObjectLock.reason = "No error";
}
