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
#include <cstdint>
#include <unordered_map>
#include "Files/Physics/PhysicsContactStack.h"
#include "Files/Physics/PhysicsFixture_Class.h"

class CInstance;
class CRoom;
class CPhysicsWorld;

constexpr float PHYSICS_PI = 3.1415927f;

// Body types, as the library numbers them.
constexpr int32_t PHYSICS_BODY_STATIC = 0;
constexpr int32_t PHYSICS_BODY_KINEMATIC = 1;
constexpr int32_t PHYSICS_BODY_DYNAMIC = 2;

// An instance's body record: the library body (its user data is the instance) and the fixtures
// bound to it under small ids (from 0, never reused).
class CPhysicsObject {
  public:
    b2Body* body = nullptr;
    float offsetX = 0, offsetY = 0; // pixels, body axes
    float prevX = 0, prevY = 0;     // metres: the body position before the last update's steps
    int32_t categoryIndex = -1;
    int32_t nextFixtureId = 0;
    std::unordered_map<int32_t, b2Fixture*> fixtures;
    // The world the body lives in: the body is destroyed there whatever room is current.
    CPhysicsWorld* world = nullptr;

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

    // Deletes the body's joints (when joints exist), destroys the body in its world and empties the
    // fixture map; the caller frees the record.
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

// The 32-bit filter of a library fixture (kept in its user data) and setting it (the library is told
// to filter the fixture's contacts again).
PhysicsFilter Physics_GetFilter(const b2Fixture* fixture);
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

    // Library callbacks during a step.
    void OnContact(b2Contact* contact);
    void PushContact(b2Contact* contact);

    // The current contact (only inside a Collision event raised by this world), seen from an
    // instance that is one of its two. Points and normals in metres.
    int32_t GetContactCount(CInstance* instance) const;
    bool GetContactPoint(CInstance* instance, int32_t index, float* x, float* y) const;
    bool GetContactNormal(CInstance* instance, int32_t index, float* x, float* y) const;

    // Recorded contacts (and the current one) forget a fixture or every fixture of a body.
    void ForgetFixture(const b2Fixture* fixture);
    void ForgetBody(const b2Body* body);

    PhysicsContactStack contacts;
    PhysicsContactEntry* currentContact = nullptr;
    b2World* world = nullptr;
    CRunnerContactListener* listener = nullptr;
    CRunnerContactFilter* filter = nullptr;
    int32_t updateSpeed = 30;
    int32_t updateIterations = 10;
    float scale = 0.1f;
    bool paused = false;
    PhysicsCollisionCategory categories[32];

  private:
    CPhysicsWorld() = default;
    // Re-applies the category table to every body's fixtures; a no-op until a mask changes or a
    // fixture is bound under a category other than its body's (`filtersStale`).
    void RefreshCategoryFilters();
    bool InCurrentContact(const CInstance* instance) const;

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

// Destroys an instance's body record (body, joints, fixtures) and clears its pointer.
void Physics_DestroyInstanceBody(CInstance* instance);
