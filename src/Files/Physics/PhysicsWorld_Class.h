// A room's physics world and the body records of its instances. The world wraps one library world
// and adds what the runner needs around it: pixels to metres, a fixed number of library steps per
// second whatever the frame rate, a pause switch, collision filtering derived from the objects'
// Collision events (32 categories, filtered by the world itself since the library's filter is 16
// bits wide), and contacts recorded during the steps and delivered as Collision events after them.
//
// Units: positions, lengths and radii are metres inside, pixels at the script side (multiplied by
// the scale on the way in, divided on the way out); a body angle in radians is minus image_angle.
#pragma once
#include <box2d/box2d.h>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>
#include "Files/Physics/PhysicsContactStack.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsJoint_Class.h"
#include "Files/Physics/PhysicsParticleSystem.h"

class CInstance;
class CRoom;
class CPhysicsWorld;
class CPhysicsDebugRender;
class IBuffer;

constexpr float PHYSICS_PI = 3.1415927f;

// Body types, as the library numbers them.
constexpr int32_t PHYSICS_BODY_STATIC = 0;
constexpr int32_t PHYSICS_BODY_KINEMATIC = 1;
constexpr int32_t PHYSICS_BODY_DYNAMIC = 2;

// An instance's body record: the library body (its user data is the instance) and the fixtures
// bound to it under small ids (from 0, never reused). Each frame reads and writes the first fields of
// every record, so a record fits in one cache line and records come from blocks of their own (made
// one after another, a room's records lie side by side).
class CPhysicsObject {
  public:
    b2Body* body = nullptr;
    float offsetX = 0, offsetY = 0; // pixels, body axes
    float prevX = 0, prevY = 0;     // metres: the body position before the last update's steps
    int32_t categoryIndex = -1;
    int32_t nextFixtureId = 0;
    // (id, fixture) in rising id order: ids only grow, so binding appends.
    std::vector<std::pair<int32_t, b2Fixture*>> fixtures;
    // The world the body lives in: the body is destroyed there whatever room is current.
    CPhysicsWorld* world = nullptr;

    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size);

    int32_t AddFixture(b2Fixture* fixture);
    b2Fixture* FindFixture(int32_t id) const;
    // True when the id was bound: recorded contacts forget it, the library destroys it.
    bool RemoveFixture(int32_t id);

    // Fields of the body, library units.
    b2Vec2 Position() const { return body->GetPosition(); }
    float Angle() const { return body->GetAngle(); }
    b2Vec2 LinearVelocity() const { return body->GetLinearVelocity(); }
    float AngularVelocity() const { return body->GetAngularVelocity(); }
    b2Vec2 WorldCentre() const { return body->GetWorldCenter(); }
    b2Vec2 LocalCentre() const { return body->GetLocalCenter(); }
    float Mass() const { return body->GetMass(); }
    float Inertia() const { return body->GetInertia(); } // about the body origin
    int32_t BodyType() const { return static_cast<int32_t>(body->GetType()); }

    // Script-side moves (metres, degrees); each wakes the body. Values that are not finite are
    // ignored: the library cannot place a body at them.
    void SetPosition(float x, float y);
    void SetLinearVelocity(float vx, float vy);
    void SetAngle(float degrees);
    void SetRotation(float degrees) { SetAngle(degrees); }
    void SetAngularVelocity(float degreesPerSecond);
    void SetLinearDamping(float v);
    void SetAngularDamping(float v);

    // Forces and impulses act on dynamic bodies only, waking them (points in metres, world or body
    // axes). Non-finite values are ignored.
    void ApplyForce(float px, float py, float fx, float fy);
    void ApplyImpulse(float px, float py, float ix, float iy);
    void ApplyLocalForce(float px, float py, float fx, float fy);
    void ApplyLocalImpulse(float px, float py, float ix, float iy);
    void ApplyTorque(float torque);
    void ApplyAngularImpulse(float impulse);
    // Replaces the mass data of a dynamic body; false (nothing changed) when the inertia would not
    // stay positive about the centre of mass, which the library cannot hold.
    bool SetMassProperties(float mass, float centreX, float centreY, float inertia);
    // Materials of a bound fixture; getters answer 0 and setters do nothing for an unknown id.
    float GetDensity(int32_t id) const;
    float GetFriction(int32_t id) const;
    float GetRestitution(int32_t id) const;
    void SetDensity(int32_t id, float density); // negative densities count as 0
    void SetFriction(int32_t id, float friction);
    void SetRestitution(int32_t id, float restitution);

    // Deletes the body's joints through the joint table, destroys the body in its world and empties
    // the fixture map; the caller frees the record.
    void Destroy();
};

struct PhysicsCollisionCategory {
    int32_t objectIndex = -1; // -1: free
    uint32_t categoryBits = 0;
    uint32_t maskBits = 0;
};

class CRunnerContactListener : public b2ContactListener {
  public:
    explicit CRunnerContactListener(CPhysicsWorld* world) : m_world(world) {}
    void BeginContact(b2Contact* contact) override;
    void EndContact(b2Contact*) override {}
    void PreSolve(b2Contact*, const b2Manifold*) override {}
    void PostSolve(b2Contact* contact, const b2ContactImpulse* impulse) override;

  private:
    CPhysicsWorld* m_world;
};

// The 32-bit filter rule: equal non-zero groups decide alone (positive collides, negative never);
// otherwise each side's category bits must meet the other's mask bits.
class CRunnerContactFilter : public b2ContactFilter {
  public:
    bool ShouldCollide(b2Fixture* a, b2Fixture* b) override;
};

// Joints the library destroys along with a body leave the joint table.
class CRunnerDestructionListener : public b2DestructionListener {
  public:
    void SayGoodbye(b2Joint* joint) override;
    void SayGoodbye(b2Fixture*) override {}
};

// The shape of the pending particle group.
constexpr int32_t PARTICLE_SHAPE_NONE = 0;
constexpr int32_t PARTICLE_SHAPE_CIRCLE = 1;
constexpr int32_t PARTICLE_SHAPE_BOX = 2;
constexpr int32_t PARTICLE_SHAPE_POLYGON = 3;

// What EndParticleGroup answers when no group is made.
constexpr int32_t PARTICLE_GROUP_TOO_LARGE = -2;
constexpr int32_t PARTICLE_GROUP_BAD_POLYGON = -3;

// Bits of the particle data written to buffers.
constexpr uint32_t PARTICLE_DATA_FLAGS = 1;
constexpr uint32_t PARTICLE_DATA_POSITION = 2;
constexpr uint32_t PARTICLE_DATA_VELOCITY = 4;
constexpr uint32_t PARTICLE_DATA_COLOUR = 8;
constexpr uint32_t PARTICLE_DATA_CATEGORY = 16;

// The 32-bit filter of a library fixture (kept in its user data) and setting it (the library is told
// to filter the fixture's contacts again). Reading it is inline: the contact filter reads two for
// every new pair of overlapping boxes in every step.
inline PhysicsFilter Physics_GetFilter(const b2Fixture* fixture) {
    const uint64_t word = const_cast<b2Fixture*>(fixture)->GetUserData().pointer;
    PhysicsFilter f;
    f.categoryBits = static_cast<uint32_t>(word >> 32);
    f.maskBits = static_cast<uint32_t>(word);
    f.groupIndex = fixture->GetFilterData().groupIndex;
    return f;
}
void Physics_SetFilter(b2Fixture* fixture, const PhysicsFilter& filter);

class CPhysicsWorld {
  public:
    // A new world: gravity (0, 10), 10 iterations, not paused, all categories free.
    static CPhysicsWorld* Create(float scale, int32_t updateSpeed);
    // Same update speed, iterations, scale and gravity; no bodies or categories.
    static CPhysicsWorld* Clone(const CPhysicsWorld* other);
    ~CPhysicsWorld();
    CPhysicsWorld(const CPhysicsWorld&) = delete;
    CPhysicsWorld& operator=(const CPhysicsWorld&) = delete;

    void SetGravity(float x, float y);
    int32_t AssignCollisionCategory(int32_t objectIndex);
    // Binds a fixture definition to the instance, making its body when it has none; the new
    // fixture's id, or -1 (with a script error) when nothing was made.
    int32_t CreatePhysicsObject(CPhysicsFixture* fixture, CInstance* instance, float offsetX, float offsetY,
                                bool offsetMode);
    // Destroys only the library body of a record (the record stays, without a body).
    void DestroyBody(CPhysicsObject* object);
    // Whether any fixture of the instance's body, placed at (x, y) metres with `angle` radians,
    // overlaps any fixture of the other's body where it is; false when either has no body.
    bool TestOverlap(CInstance* instance, CInstance* other, float x, float y, float angle) const;
    // The same test of one placed body against many others: the placement and the body's fixture boxes
    // there are made once.
    class OverlapProbe {
      public:
        OverlapProbe(CInstance* instance, float x, float y, float angle);
        bool Overlaps(CInstance* other) const;

      private:
        struct PlacedFixture {
            const b2Fixture* fixture;
            b2AABB box;
        };
        const b2Body* m_body = nullptr; // null: overlaps nothing
        b2Transform m_placed;
        std::vector<PlacedFixture> m_fixtures;
    };

    // Library callbacks during a step: a solved contact (its world form is worked out once the steps
    // are done) and a sensor's contact as it begins.
    void OnContact(b2Contact* contact);
    void OnSensorContact(b2Contact* contact);
    // The contacts the steps reported, in the order reported, made entries of `contacts` (a pair's
    // manifolds in one entry, at most 8).
    void RecordReportedContacts();

    // The current contact (only inside a Collision event raised by this world), seen from an
    // instance that is one of its two. Points and normals in metres; a manifold's world form is
    // made on the first ask.
    int32_t GetContactCount(CInstance* instance) const;
    bool GetContactPoint(CInstance* instance, int32_t index, float* x, float* y);
    bool GetContactNormal(CInstance* instance, int32_t index, float* x, float* y);

    // Recorded contacts (and the current one) forget a fixture or every fixture of a body.
    void ForgetFixture(const b2Fixture* fixture);
    void ForgetBody(const b2Body* body);

    // ---- joints ----
    // The library makes the joint; a record with the next id goes into the joint table.
    CPhysicsJoint* AddJoint(const b2JointDef* def, int32_t type);
    // False for an unknown id (or a joint of another world); else the gears built on the joint go
    // first, then the joint itself and its record.
    bool DestroyJoint(int32_t id);
    bool DeleteJoint(int32_t id) { return DestroyJoint(id); }
    CPhysicsJoint* FindJoint(const b2Joint* joint) const;
    // Deletes every joint attached to the body through the table.
    void DeleteBodyJoints(b2Body* body);

    // ---- particles (positions and speeds in metres; colour 0xBBGGRR, alpha 0..1) ----
    int32_t CreateParticle(uint32_t flags, float x, float y, float vx, float vy, uint32_t colour, float alpha,
                           int32_t category);
    // Fills the pending group definition (angle in degrees, turned to a body angle; angular velocity
    // in degrees per second); the pending shape stays.
    void BeginParticleGroup(uint32_t flags, uint32_t groupFlags, float x, float y, float angle, float vx,
                            float vy, float angularVelocity, uint32_t colour, float alpha, float strength,
                            int32_t category);
    void SetPendingCircle(float radius);
    void SetPendingBox(float halfWidth, float halfHeight);
    void SetPendingPolygon();
    void AddPendingPoint(float x, float y);
    // The new group's table slot, or one of the PARTICLE_GROUP_ codes above.
    int32_t EndParticleGroup();
    // Writes the chosen parts of particles [first, end) at the buffer's position, which is then put
    // back; false (nothing written) when the range does not lie inside the particles.
    bool WriteParticleData(IBuffer* buffer, uint32_t flagBits, int32_t first, int32_t end) const;
    // Quads of a sprite frame at the matching particles (see PhysicsParticleDraw.cpp).
    void DrawParticles(uint32_t typeMask, int32_t category, int32_t sprite, int32_t frame) const;
    void DrawParticlesExt(uint32_t typeMask, int32_t category, int32_t sprite, int32_t frame, float xscale,
                          float yscale, float angle, uint32_t colour, float alpha) const;

    // ---- debug drawing ----
    // Draws what the script bits ask for (1 shapes, 2 joints, 4 centres of mass, 8 bounding boxes,
    // 64 broad-phase pairs) in room pixels.
    void DrawDebug(uint32_t flags);

    PhysicsContactStack contacts;
    PhysicsContactEntry* currentContact = nullptr;
    b2World* world = nullptr;
    CRunnerContactListener* listener = nullptr;
    CRunnerContactFilter* filter = nullptr;
    CRunnerDestructionListener* destructionListener = nullptr;
    CPhysicsDebugRender* debugRender = nullptr;
    CPhysicsParticleSystem* particles = nullptr;
    ParticleGroupDef pendingGroup;
    int32_t pendingShapeKind = PARTICLE_SHAPE_NONE;
    b2CircleShape pendingCircle;
    b2PolygonShape pendingPolygon;
    b2Vec2 pendingPoints[b2_maxPolygonVertices];
    int32_t pendingPointCount = 0;
    int32_t updateSpeed = 30;
    int32_t updateIterations = 10;
    float scale = 0.1f;
    bool paused = false;
    PhysicsCollisionCategory categories[32];
    // The update's bodies whose instances it places (kept to reuse the storage).
    std::vector<b2Body*> placedBodies;

  private:
    CPhysicsWorld() = default;
    // Re-applies the category table to every body's fixtures; a no-op until a mask changes or a
    // fixture is bound under a category other than its body's (`filtersStale`).
    void RefreshCategoryFilters();
    bool InCurrentContact(const CInstance* instance) const;
    // Point `index` of the current contact, or the normal of the manifold holding it.
    bool ContactVector(int32_t index, bool normal, float* x, float* y);

    bool filtersStale = false;
};

// One frame of physics: paths of non-dynamic bodies, the sub-steps, instances placed from their
// bodies, then the recorded contacts sent as Collision events. Nothing when the frame rate is 0 or
// less; only the paths while paused.
void PhysicsWorldUpdate(CPhysicsWorld* world, int32_t frameRate, bool anyInstanceOnPath);
// The motion phase of a room with a world: PhysicsWorldUpdate at the frame-rate timer's rate,
// telling it whether any live instance follows a path.
void PhysicsWorld_RoomStep(CRoom* room);

// A setting of the data file truncated to a whole number; values outside the int32 range (or not a
// number) become 0 rather than undefined conversions.
int32_t Physics_Truncate(float value);
// The header's game speed, truncated (the frame-rate timer's rate when the header has none): the
// update speed of the worlds rooms make at load.
int32_t Physics_GameSpeed();
// Makes a room's world from its stored settings (enabled, gravity truncated to whole numbers,
// pixels-to-metres scale) with the game speed as the update speed; null when physics is off.
CPhysicsWorld* PhysicsWorld_CreateForRoom(bool enabled, float gravityX, float gravityY, float scale,
                                          int32_t gameSpeed);

// Whether the library can give a body of `type` its mass from its fixtures, the fixture `changed`
// taken at `density` (when not null) and the shape `added` at `addedDensity` joined to them (when
// not null): their summed mass, centre and inertia must be finite, and a positive inertia stay above 0
// about the centre. A huge or far shape at a huge density overflows these, and
// the library then stops the process on an assertion.
bool Physics_MassIsSound(const b2Body* body, b2BodyType type, const b2Fixture* changed, float density,
                         const b2Shape* added, float addedDensity);

// Destroys an instance's body record (body, joints, fixtures) and clears its pointer.
void Physics_DestroyInstanceBody(CInstance* instance);

// The body record of an instance with a live body, or null.
CPhysicsObject* Physics_Body(CInstance* instance);
// The current room's world, or null.
CPhysicsWorld* Physics_CurrentWorld();
// Draws a body's fixtures and joints in the current draw colour, coordinates x `invScale`.
void Physics_DrawDebug(const CPhysicsObject* object, float invScale);
