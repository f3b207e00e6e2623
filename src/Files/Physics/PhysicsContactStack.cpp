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

std::pair<uintptr_t, uintptr_t> PhysicsContactStack::Key(const b2Fixture* a, const b2Fixture* b) {
    const uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x < y ? std::make_pair(x, y) : std::make_pair(y, x);
}

PhysicsContactEntry* PhysicsContactStack::Find(const b2Fixture* a, const b2Fixture* b) {
    if (!a || !b) return nullptr;
    auto it = m_index.find(Key(a, b));
    return it == m_index.end() ? nullptr : &entries[it->second];
}

PhysicsContactEntry* PhysicsContactStack::Append(b2Fixture* a, b2Fixture* b) {
    if (count == capacity) {
        const int32_t grown = capacity * 2 > capacity + 10 ? capacity * 2 : capacity + 10;
        auto* bigger = new PhysicsContactEntry[grown];
        memcpy(static_cast<void*>(bigger), entries, sizeof(PhysicsContactEntry) * static_cast<size_t>(count));
        delete[] entries;
        entries = bigger;
        capacity = grown;
    }
    PhysicsContactEntry* e = &entries[count];
    memset(static_cast<void*>(e), 0, sizeof *e);
    e->fixtureA = a;
    e->fixtureB = b;
    if (a && b) m_index[Key(a, b)] = count;
    ++count;
    return e;
}

void PhysicsContactStack::Unindex(const PhysicsContactEntry& e) {
    if (!e.fixtureA || !e.fixtureB) return;
    auto it = m_index.find(Key(e.fixtureA, e.fixtureB));
    if (it != m_index.end() && &entries[it->second] == &e) m_index.erase(it);
}

PhysicsContactEntry* PhysicsContactStack::Pop() {
    if (count == 0) return nullptr;
    PhysicsContactEntry* e = &entries[--count];
    Unindex(*e);
    return e;
}

void PhysicsContactStack::ForgetFixture(const b2Fixture* fixture) {
    for (int32_t i = 0; i < count; ++i) {
        PhysicsContactEntry& e = entries[i];
        if (e.fixtureA != fixture && e.fixtureB != fixture) continue;
        Unindex(e);
        if (e.fixtureA == fixture) e.fixtureA = nullptr;
        if (e.fixtureB == fixture) e.fixtureB = nullptr;
    }
}
