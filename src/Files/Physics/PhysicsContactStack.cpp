#include "Files/Physics/PhysicsContactStack.h"
#include <cstring>

int32_t PhysicsContactEntry::PointCount() const {
    int32_t n = 0;
    for (int32_t k = 0; k < manifoldCount; ++k)
        n += manifolds[k].pointCount;
    return n;
}

bool PhysicsContactEntry::FindPoint(int32_t index, int32_t* slot, int32_t* point) const {
    if (index < 0) return false;
    int32_t before = 0;
    for (int32_t k = 0; k < manifoldCount; ++k) {
        int32_t n = manifolds[k].pointCount;
        if (index < before + n) {
            *slot = k;
            *point = index - before;
            return true;
        }
        before += n;
    }
    return false;
}

PhysicsContactStack::PhysicsContactStack() : entries(new PhysicsContactEntry[10]), count(0), capacity(10) {}

PhysicsContactStack::~PhysicsContactStack() {
    delete[] entries;
}

PhysicsContactEntry* PhysicsContactStack::Find(const b2Fixture* a, const b2Fixture* b) {
    for (int32_t i = 0; i < count; ++i) {
        PhysicsContactEntry& e = entries[i];
        if ((e.fixtureA == a && e.fixtureB == b) || (e.fixtureA == b && e.fixtureB == a)) return &e;
    }
    return nullptr;
}

PhysicsContactEntry* PhysicsContactStack::Append() {
    if (count == capacity) {
        auto* grown = new PhysicsContactEntry[capacity + 10];
        memcpy(static_cast<void*>(grown), entries, sizeof(PhysicsContactEntry) * static_cast<size_t>(count));
        delete[] entries;
        entries = grown;
        capacity += 10;
    }
    PhysicsContactEntry* e = &entries[count++];
    memset(static_cast<void*>(e), 0, sizeof *e);
    return e;
}

PhysicsContactEntry* PhysicsContactStack::Pop() {
    return count > 0 ? &entries[--count] : nullptr;
}

void PhysicsContactStack::ForgetFixture(const b2Fixture* fixture) {
    for (int32_t i = 0; i < count; ++i) {
        if (entries[i].fixtureA == fixture) entries[i].fixtureA = nullptr;
        if (entries[i].fixtureB == fixture) entries[i].fixtureB = nullptr;
    }
}
