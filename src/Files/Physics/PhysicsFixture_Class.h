// Fixture definitions: templates of a collision shape and its materials, kept in a global table by id
// (ids from 1, never reused). Binding one to an instance copies it into a library fixture on the
// instance's body, so a definition can serve many instances and be changed or deleted afterwards.
// Lengths are in metres.
#pragma once
#include <box2d/box2d.h>
#include <cstdint>

class CInstance;

// Shape kinds, as the library numbers them; -1 while no shape is set.
constexpr int32_t PHYSICS_SHAPE_NONE = -1;
constexpr int32_t PHYSICS_SHAPE_CIRCLE = 0;
constexpr int32_t PHYSICS_SHAPE_EDGE = 1;
constexpr int32_t PHYSICS_SHAPE_POLYGON = 2;
constexpr int32_t PHYSICS_SHAPE_CHAIN = 3;

// The collision filter a fixture carries: 32 category bits, 32 mask bits and a 16-bit group. The
// library's own filter is 16 bits wide, so the world filters contacts with these itself.
struct PhysicsFilter {
    uint32_t categoryBits = 1;
    uint32_t maskBits = 0xFFFF;
    int16_t groupIndex = 0;
};

class CPhysicsFixture {
  public:
    CPhysicsFixture();

    float linearDamping = 0;
    float angularDamping = 0;
    bool awake = true;
    int32_t pointCount = 0;
    int32_t pointCapacity = 0;
    b2Vec2* points = nullptr; // owned; null when the shape keeps no point list
    bool kinematic = false;
    bool chainLoop = false;
    int32_t id = 0;
    // Shape and materials. The library definition's shape pointer is filled only while a bind makes
    // a fixture; the shapes themselves are kept here.
    b2FixtureDef def;
    PhysicsFilter filter;
    int32_t shapeKind = PHYSICS_SHAPE_NONE;
    b2CircleShape circle;
    b2EdgeShape edge;
    b2PolygonShape polygon;
    bool polygonReady = false; // the polygon holds a shape the library accepted

    void SetCircleShape(float radius);
    void SetBoxShape(float halfWidth, float halfHeight);
    void SetEdgeShape(float x1, float y1, float x2, float y2);
    void SetPolygonShape();
    void SetChainShape(bool loop);
    // True when the point was taken (messages as the point rules say).
    bool AddPoint(float x, float y);
    // Turns the point list into the polygon (chains are made from the list at each bind).
    void BuildPolygon(CInstance* instance);
    // Why the shape cannot be given to the library (it would trip the library's checks), or null.
    const char* ShapeProblem() const;

    void SetDensity(float v) { def.density = v; }
    void SetFriction(float v) { def.friction = v < 0 ? 0 : v; }
    void SetRestitution(float v) { def.restitution = v; }
    void SetCollisionGroup(int32_t group) { filter.groupIndex = static_cast<int16_t>(group); }
    void SetSensor(bool on) { def.isSensor = on; }

  private:
    void ClearShape();
    void MakePointList(int32_t capacity);
};

// The global table.
CPhysicsFixture* CPhysicsFixture_Create();
CPhysicsFixture* CPhysicsFixture_Get(int32_t id);
bool CPhysicsFixture_Delete(int32_t id);
// Frees every definition (shutdown and tests); the id counter keeps counting.
void CPhysicsFixture_DeleteAll();

// Binds the definition to every live instance of the target (-1 self, -2 other, -3 all, an object
// with its descendants, an instance id), offsets in pixels; the last fixture id made, -1 when no
// instance was bound or (with a script error) the id or the current room's world is missing.
int32_t Physics_BindFixture(CInstance* self, CInstance* other, int32_t fixtureId, int32_t target,
                            float offsetX, float offsetY);

// Whether the library accepts these points as a polygon: 3 to 8 points that, once points closer
// than its weld distance are merged, span a convex hull of at least 3 points with a positive area.
bool Physics_PolygonIsSound(const b2Vec2* points, int32_t count);
// Whether the library accepts these points as a chain (2 or more, 3 or more for a loop, no two
// neighbours closer than its weld distance).
bool Physics_ChainIsSound(const b2Vec2* points, int32_t count, bool loop);
