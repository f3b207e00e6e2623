// The particle layer of a physics world: fluid and soft-matter particles that the world steps beside
// its bodies. The physics library has no particles, so this layer is our own.
//
// Particles are kept in arrays by index (flags, position, velocity, colour, user data, group). Indices
// are dense: a destroyed particle is only marked (the zombie flag) and leaves at the start of the next
// step, when the arrays are compacted in order and every index above it moves down. A group owns one
// contiguous range of indices; creating a group appends its range, joining two groups moves the second
// range next to the first, and compaction keeps every range contiguous.
//
// Each step (one per library sub-step, before the bodies move):
//   1. zombies leave; groups left empty are destroyed (unless flagged "can be empty");
//   2. particle pairs closer than one diameter are found through a grid of diameter-sized cells, and
//      particle-fixture contacts through the fixtures' bounding boxes;
//   3. gravity (scaled), viscosity (viscous particles), pressure and damping act along the contacts;
//      pressure and damping against a dynamic body push the body back;
//   4. speeds are limited to one diameter per step, particles that would cross a fixture this step stop
//      on its surface (the fixture's motion since the last step is taken into account), rigid groups
//      move as one body, wall particles stay put, and positions advance.
// Everything runs on one thread in index order, so the same inputs give the same positions bit for bit.
//
// Defaults (settings a world starts with): radius 1 m, density 1, gravity scale 1, damping 1, no
// maximum count (0), pressure strength 0.05, viscous strength 0.25, lattice stride 0.75 diameters.
// Particle mass is density x (stride x diameter)^2. The flags water (0), zombie (2), wall (4) and
// viscous (32) and the group flags rigid (2) and can-be-empty (4) change how particles move; the other
// flag bits (spring, elastic, powder, tensile, colour mixing, solid groups, ...) are stored and read
// back but add no forces. Powder and tensile particles take no pressure. A system holds at most
// PARTICLE_HARD_LIMIT particles whatever its maximum count, so a huge shape cannot exhaust memory.
#pragma once
#include <box2d/box2d.h>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

constexpr uint32_t PARTICLE_FLAG_WATER = 0;
constexpr uint32_t PARTICLE_FLAG_ZOMBIE = 1u << 1;
constexpr uint32_t PARTICLE_FLAG_WALL = 1u << 2;
constexpr uint32_t PARTICLE_FLAG_VISCOUS = 1u << 5;
constexpr uint32_t PARTICLE_FLAG_POWDER = 1u << 6;
constexpr uint32_t PARTICLE_FLAG_TENSILE = 1u << 7;

constexpr uint32_t PARTICLE_GROUP_SOLID = 1u << 0;
constexpr uint32_t PARTICLE_GROUP_RIGID = 1u << 1;
constexpr uint32_t PARTICLE_GROUP_CAN_BE_EMPTY = 1u << 2;

constexpr int32_t PARTICLE_HARD_LIMIT = 1 << 22;

struct ParticleColour {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

// A group: a contiguous range of particle indices [first, last) with its flags and the transform it
// was made with (moved with the group when it is rigid).
class CParticleGroup {
  public:
    int32_t first = 0;
    int32_t last = 0;
    uint32_t groupFlags = 0;
    float strength = 1;
    int32_t userData = 0;
    b2Transform transform;
    bool destroyAutomatically = true;
    int32_t slot = -1; // index in the system's group table, -1 once it left the table

    int32_t Count() const { return last - first; }
};

// Mass properties of a group's particles (library units).
struct ParticleGroupStatistics {
    float mass = 0;
    float inertia = 0; // about the centre
    b2Vec2 centre{0, 0};
    b2Vec2 linearVelocity{0, 0};
    float angularVelocity = 0;
};

struct ParticleGroupDef {
    uint32_t flags = 0;
    uint32_t groupFlags = 0;
    b2Vec2 position{0, 0};
    float angle = 0;
    b2Vec2 linearVelocity{0, 0};
    float angularVelocity = 0;
    ParticleColour colour;
    float strength = 1;
    const b2Shape* shape = nullptr; // filled at the lattice points inside it (circle or polygon)
    bool destroyAutomatically = true;
    int32_t userData = 0;
};

struct ParticleSettings {
    float radius = 1.0f;
    float density = 1.0f;
    float gravityScale = 1.0f;
    float damping = 1.0f;
    float pressureStrength = 0.05f;
    float viscousStrength = 0.25f;
    int32_t maxCount = 0; // 0: no maximum
};

class CPhysicsParticleSystem {
  public:
    explicit CPhysicsParticleSystem(b2World* world);
    ~CPhysicsParticleSystem();
    CPhysicsParticleSystem(const CPhysicsParticleSystem&) = delete;
    CPhysicsParticleSystem& operator=(const CPhysicsParticleSystem&) = delete;

    // ---- particles ----
    // The new particle's index, or -1 when the system is full.
    int32_t CreateParticle(uint32_t flags, b2Vec2 position, b2Vec2 velocity, ParticleColour colour,
                           int32_t userData);
    int32_t Count() const { return static_cast<int32_t>(m_flags.size()); }
    bool Valid(int32_t index) const { return index >= 0 && index < Count(); }
    // Marks the particle for destruction at the next step (invalid indices are ignored).
    void DestroyParticle(int32_t index);
    // Marks every particle whose centre lies inside the shape placed at `xf`; the number marked.
    int32_t DestroyInShape(const b2Shape& shape, const b2Transform& xf);
    void SetFlags(int32_t index, uint32_t flags);
    uint32_t Flags(int32_t index) const { return m_flags[static_cast<size_t>(index)]; }
    b2Vec2 Position(int32_t index) const { return m_position[static_cast<size_t>(index)]; }
    b2Vec2 Velocity(int32_t index) const { return m_velocity[static_cast<size_t>(index)]; }
    ParticleColour Colour(int32_t index) const { return m_colour[static_cast<size_t>(index)]; }
    int32_t UserData(int32_t index) const { return m_userData[static_cast<size_t>(index)]; }
    CParticleGroup* GroupOf(int32_t index) const { return m_group[static_cast<size_t>(index)]; }

    // ---- groups and their table ----
    // Makes a group filled from the definition's shape (empty without one) and puts it in the first
    // empty table slot (the table grows to (length x 3 + 3) / 2 slots when full); the slot, or -2 when
    // the shape's lattice is larger than any system may hold.
    int32_t CreateGroup(const ParticleGroupDef& def);
    // The group in a slot, null for an index outside the table or an empty slot.
    CParticleGroup* GroupAt(int32_t slot) const;
    int32_t TableLength() const { return static_cast<int32_t>(m_table.size()); }
    // Moves b's particles into a (b's range placed right after a's); b leaves the table and is gone.
    void JoinGroups(CParticleGroup* a, CParticleGroup* b);
    // Marks the group's particles for destruction; the group leaves the table now and is destroyed
    // with its last particle.
    void DestroyGroup(CParticleGroup* group);
    ParticleGroupStatistics Statistics(const CParticleGroup* group) const;

    // ---- settings ----
    const ParticleSettings& Settings() const { return m_settings; }
    // Each refuses values it cannot hold (false): radius and density above 0, damping 0 or more, a
    // finite gravity scale, a maximum count of 0 or more. A maximum below the present count stops
    // creation until particles go.
    bool SetRadius(float radius);
    bool SetDensity(float density);
    bool SetDamping(float damping);
    bool SetGravityScale(float scale);
    bool SetMaxCount(int32_t count);
    float Diameter() const { return 2.0f * m_settings.radius; }
    float ParticleMass() const;

    // One step of dt seconds (see the header comment); nothing but compaction when dt <= 0.
    void Step(float dt);
    // The fixtures of a body that is about to be destroyed are no longer tracked.
    void ForgetBody(const b2Body* body);

    // Contacts of the last step (for tests and the benchmark).
    int32_t ParticleContactCount() const { return static_cast<int32_t>(m_contacts.size()); }
    int32_t BodyContactCount() const { return static_cast<int32_t>(m_bodyContacts.size()); }

  private:
    struct Contact {
        int32_t a, b;
        float weight;
        b2Vec2 normal; // from a to b
        uint32_t flags;
    };
    struct BodyContact {
        int32_t index;
        b2Body* body;
        float weight;
        b2Vec2 normal; // from the particle into the body
        float mass;
    };
    struct Proxy {
        uint64_t key;
        int32_t index;
    };

    int32_t Room() const;
    void Compact();
    void DestroyGroupObject(CParticleGroup* group);
    void Rotate(int32_t start, int32_t middle, int32_t end);
    void FindContacts();
    void FindBodyContacts();
    void SolveViscous();
    void SolvePressure(float dt);
    void SolveDamping(float dt);
    void LimitVelocity(float dt);
    void SolveCollision(float dt);
    void SolveRigid(float dt);
    void RememberBodyTransforms();
    uint64_t CellKey(b2Vec2 p) const;
    template <typename F> void ForEachInBox(const b2AABB& box, F&& f) const;
    // Calls f(child, index) for the particles near each child shape of the fixture.
    template <typename F> void ForEachNearFixture(b2Fixture* fixture, F&& f) const;
    // The box around every particle and where it moves in dt, grown by one diameter (particles exist).
    b2AABB Reach(float dt) const;

    b2World* m_world;
    ParticleSettings m_settings;
    std::vector<uint32_t> m_flags;
    std::vector<b2Vec2> m_position;
    std::vector<b2Vec2> m_velocity;
    std::vector<ParticleColour> m_colour;
    std::vector<int32_t> m_userData;
    std::vector<CParticleGroup*> m_group;
    std::vector<std::unique_ptr<CParticleGroup>> m_groups; // creation order
    std::vector<CParticleGroup*> m_table;
    bool m_hasZombies = false;

    // Scratch of a step, kept to avoid allocating each step.
    std::vector<float> m_weight;
    std::vector<float> m_pressure;
    std::vector<Proxy> m_proxies;
    std::vector<Contact> m_contacts;
    std::vector<BodyContact> m_bodyContacts;
    // Each body's transform at the end of the last step: a fixture that moved since then is swept
    // back over the particles it passed.
    std::unordered_map<const b2Body*, b2Transform> m_bodyTransforms;
};
