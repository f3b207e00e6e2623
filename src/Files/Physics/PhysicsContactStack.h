// The contacts a physics world records while it steps: one entry per pair of fixtures, naming the
// manifolds of every sub-step in which the pair touched (at most 8). A manifold is kept as the step
// reported it (the library's local form and the bodies' places then); its world form is made by the
// world when first asked for. The world turns the entries into Collision events once the steps are
// done. The stack never follows a fixture pointer: it only compares and fetches them.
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

// One manifold as a step reported it, for the two fixtures in the order the step named them.
struct PhysicsContactManifold {
    b2Fixture* fixtureA;
    b2Fixture* fixtureB;
    b2Manifold manifold;
    b2Transform placeA, placeB; // the bodies' places when it was reported
    PhysicsWorldManifold world; // made when first asked for, unless reported with it (`worldReady`)
    bool worldReady;
    bool swapped; // its fixtures are the entry's in the other order
};

// An entry fits in one cache line: thousands are made and read every frame.
struct alignas(64) PhysicsContactEntry {
    int32_t manifoldCount;
    // The shapes' radii, taken when a side's fixture is forgotten: the world forms of the entry's
    // manifolds need them after it has gone.
    float radiusA, radiusB;
    b2Fixture* fixtureA; // null once the fixture has been removed
    b2Fixture* fixtureB;
    int32_t manifolds[PHYSICS_MAX_MANIFOLDS]; // reported manifolds, by their place in the stack
};

class PhysicsContactStack {
  public:
    PhysicsContactStack();
    ~PhysicsContactStack();
    PhysicsContactStack(const PhysicsContactStack&) = delete;
    PhysicsContactStack& operator=(const PhysicsContactStack&) = delete;

    // The entry of the two fixtures in either order, or null.
    PhysicsContactEntry* Find(const b2Fixture* a, const b2Fixture* b);
    // A new entry of the two fixtures at the end with no manifold; the storage doubles (at least 10
    // more entries) when full, so a step that records thousands of contacts copies each entry a few
    // times at most.
    PhysicsContactEntry* Append(b2Fixture* a, b2Fixture* b);
    // Find, else Append, with one look-up.
    PhysicsContactEntry* FindOrAppend(b2Fixture* a, b2Fixture* b);

    // A manifold a step reports for the two fixtures (never null), for the caller to fill in; valid
    // until the next report. Reporting writes the new manifold only: the entries are found at Merge.
    PhysicsContactManifold& Report(b2Fixture* a, b2Fixture* b);
    // The manifolds reported since the last merge, in the order reported, go to their pairs' entries
    // (found, else appended); a pair keeps at most PHYSICS_MAX_MANIFOLDS. The number dropped for want
    // of room.
    int32_t Merge();
    // Manifold `slot` (below the entry's manifoldCount) of an entry.
    PhysicsContactManifold& ManifoldOf(const PhysicsContactEntry& e, int32_t slot) {
        return m_reported[static_cast<size_t>(e.manifolds[slot])];
    }
    const PhysicsContactManifold& ManifoldOf(const PhysicsContactEntry& e, int32_t slot) const {
        return m_reported[static_cast<size_t>(e.manifolds[slot])];
    }
    // Points of all of an entry's manifolds, counted in slot order.
    int32_t PointCount(const PhysicsContactEntry& e) const;
    // The manifold slot that holds point `index` and the point's place in it; false when out of range.
    bool FindPoint(const PhysicsContactEntry& e, int32_t index, int32_t* slot, int32_t* point) const;

    // The last entry, taken off the stack (valid until the next Append or Merge); null when empty.
    PhysicsContactEntry* Pop();
    // Clears every side naming the fixture, keeping the radius given for it, so the entry is skipped
    // when events are raised.
    void ForgetFixture(const b2Fixture* fixture, float radius = 0);
    // The same for one entry's sides.
    static void ForgetSide(PhysicsContactEntry& e, const b2Fixture* fixture, float radius);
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
    // A pair of fixtures (the lower address first) and its hash.
    struct Key {
        uintptr_t low = 0, high = 0;
        uint64_t hash = 0;
    };
    static Key MakeKey(const b2Fixture* a, const b2Fixture* b);
    // The slot whose entry holds the key, else the empty one where it would go.
    IndexSlot* Probe(const Key& key);
    // Probe, after growing the table when one more key would fill more than half of it.
    IndexSlot* SlotFor(const Key& key);
    void GrowIndex();   // twice the slots (64 at first), the current keys placed again
    void GrowEntries(); // see Append
    // A new entry at the end, indexed in `slot` (none: not indexed).
    PhysicsContactEntry* Push(b2Fixture* a, b2Fixture* b, IndexSlot* slot, const Key& key);
    // FindOrAppend of two fixtures (neither null) whose key is worked out already.
    PhysicsContactEntry* FindOrAppend(b2Fixture* a, b2Fixture* b, const Key& key);
    void NewGeneration();
    bool Holds(int32_t entry, const Key& key) const;

    std::vector<IndexSlot> m_slots; // a power of two in size, at most half used
    int32_t m_used = 0;             // slots of the current generation
    uint16_t m_generation = 1;
    // Reported manifolds: written in place (the first m_reportedCount), not appended, since their
    // lines are new to the cache every step and nothing needs clearing first. Those from
    // m_mergedCount on wait for Merge. Emptied with the stack.
    std::vector<PhysicsContactManifold> m_reported;
    size_t m_reportedCount = 0;
    size_t m_mergedCount = 0;
};
