// The contacts a physics world records while it steps: one entry per pair of fixtures, holding the
// manifold of every sub-step in which the pair touched (at most 8), in the library's local form and
// in world space. The world turns the entries into Collision events once the steps are done.
#pragma once
#include <box2d/box2d.h>
#include <cstdint>

constexpr int32_t PHYSICS_MAX_MANIFOLDS = 8;

// The world-space form of one manifold (metres); the separations are not kept.
struct PhysicsWorldManifold {
    b2Vec2 normal;
    b2Vec2 points[b2_maxManifoldPoints];
};

struct PhysicsContactEntry {
    int32_t manifoldCount;
    b2Fixture* fixtureA; // null once the fixture has been removed
    b2Fixture* fixtureB;
    b2Manifold manifolds[PHYSICS_MAX_MANIFOLDS];
    PhysicsWorldManifold worldManifolds[PHYSICS_MAX_MANIFOLDS];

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
    // A new zeroed entry at the end; the storage grows by 10 entries when full.
    PhysicsContactEntry* Append();
    // The last entry, taken off the stack (valid until the next Append); null when empty.
    PhysicsContactEntry* Pop();
    // Clears every side naming the fixture, so the entry is skipped when events are raised.
    void ForgetFixture(const b2Fixture* fixture);
    void Clear() { count = 0; }

    PhysicsContactEntry* entries;
    int32_t count;
    int32_t capacity;
};
