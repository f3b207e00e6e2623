// The contacts a physics world records while it steps: one entry per pair of fixtures, holding the
// manifold of every sub-step in which the pair touched (at most 8), in the library's local form and
// in world space. The world turns the entries into Collision events once the steps are done.
#pragma once
#include <box2d/box2d.h>
#include <cstdint>
#include <vector>

constexpr int32_t PHYSICS_MAX_MANIFOLDS = 8;

// The world-space form of one manifold (metres); the separations are not kept.
struct PhysicsWorldManifold {
    b2Vec2 normal;
    b2Vec2 points[b2_maxManifoldPoints];
};

// One manifold slot: the library's local form and its world form side by side, so recording a
// contact and raising its events touch the entry's first two cache lines only (thousands of entries
// are made and read every frame).
struct PhysicsContactSlot {
    b2Manifold manifold;
    PhysicsWorldManifold world;
};

struct alignas(64) PhysicsContactEntry { // on cache lines: see PhysicsContactSlot
    int32_t manifoldCount;
    b2Fixture* fixtureA; // null once the fixture has been removed
    b2Fixture* fixtureB;
    PhysicsContactSlot slots[PHYSICS_MAX_MANIFOLDS];

    // Points of all stored manifolds, counted in slot order.
    int32_t PointCount() const;
    // The manifold slot that holds point `index` and the point's place in it; false when out of range.
    bool FindPoint(int32_t index, int32_t* slot, int32_t* point) const;
};

class PhysicsContactStack {
  public:
    PhysicsContactStack();
    ~PhysicsContactStack();
    PhysicsContactStack(const PhysicsContactStack&) = delete;
    PhysicsContactStack& operator=(const PhysicsContactStack&) = delete;

    // The entry of the two fixtures in either order, or null.
    PhysicsContactEntry* Find(const b2Fixture* a, const b2Fixture* b);
    // A new entry of the two fixtures at the end with no manifold (the slots are filled as they are
    // counted); the storage doubles (at least 10 more entries) when full, so a step that records
    // thousands of contacts copies each entry a few times at most.
    PhysicsContactEntry* Append(b2Fixture* a, b2Fixture* b);
    // Find, else Append, with one look-up.
    PhysicsContactEntry* FindOrAppend(b2Fixture* a, b2Fixture* b);
    // A hint that the pair is looked up soon: the line of its index slot is fetched.
    void PrefetchIndex(const b2Fixture* a, const b2Fixture* b) const;
    // A hint that `ahead` more entries are appended soon: the lines the last of them is written in
    // are fetched for writing.
    void PrefetchAppend(int32_t ahead) const {
        if (count + ahead < capacity) {
            const char* e = reinterpret_cast<const char*>(&entries[count + ahead]);
            __builtin_prefetch(e, 1);
            __builtin_prefetch(e + 64, 1);
        }
    }
    // The last entry, taken off the stack (valid until the next Append); null when empty.
    PhysicsContactEntry* Pop();
    // Clears every side naming the fixture, so the entry is skipped when events are raised.
    void ForgetFixture(const b2Fixture* fixture);
    void Clear() {
        count = 0;
        NewGeneration();
    }

    PhysicsContactEntry* entries;
    int32_t count;
    int32_t capacity;

  private:
    // Entry index by fixture pair (the lower address first): lookups only, so the order of the
    // entries (and of the events raised from them) is the order they were recorded in. An open-
    // addressed table kept from one update to the next, so recording a contact allocates nothing;
    // slots of an older generation are empty, and the generation moves on each time the stack is
    // emptied. A slot is only a hint: it holds bits of the pair's hash, and its entry counts when it
    // still holds the same two fixtures, so popped and forgotten entries need no removal from the
    // table. Slots are small (eight bytes) because nearly every look-up lands on a slot no other
    // look-up of the step touched: a step records thousands of contacts, and the table's lines
    // are what the look-ups wait for.
    struct IndexSlot {
        int32_t entry;
        uint16_t tag;        // bits of the hash beside those that chose the slot
        uint16_t generation; // 0: never used
    };
    // The slot whose entry holds the key, else the empty one where it would go.
    IndexSlot* Probe(uintptr_t low, uintptr_t high);
    // Probe, after growing the table when one more key would fill more than half of it.
    IndexSlot* SlotFor(uintptr_t low, uintptr_t high);
    void GrowIndex();   // twice the slots (64 at first), the current keys placed again
    void GrowEntries(); // see Append
    // A new entry at the end, indexed in `slot` (none: not indexed).
    PhysicsContactEntry* Push(b2Fixture* a, b2Fixture* b, IndexSlot* slot, uintptr_t low, uintptr_t high);
    void NewGeneration();
    bool Holds(int32_t entry, uintptr_t low, uintptr_t high) const;

    std::vector<IndexSlot> m_slots; // a power of two in size, at most half used
    int32_t m_used = 0;             // slots of the current generation
    uint16_t m_generation = 1;
};
