/*
 * Builds and checks fixture definitions, and binds them to instances of the current room. A
 * definition is created in the table, given a shape by one of the setters, and for polygons and
 * chains filled through AddPoint; a polygon then needs BuildPolygon before it can be used. Setters
 * accept bad sizes without complaint, and ShapeProblem reports them later, using the two soundness
 * checks at the end for chains and, through polygonReady, for polygons. The table owns the
 * definitions, so a pointer from Create or Get lasts until that id is deleted.
 */
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Iterator.h"
#include "Files/Function/Function_Physics.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Main.h"
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace {
// A static inside the function is made on first use, so the table is ready even if it is called
// while other globals are still being constructed.
std::unordered_map<int32_t, CPhysicsFixture*>& Table() {
    static std::unordered_map<int32_t, CPhysicsFixture*> table;
    return table;
}
int32_t s_FixtureCounter = 0;

bool FiniteVec(b2Vec2 v) {
    return std::isfinite(v.x) && std::isfinite(v.y);
}
} // namespace

CPhysicsFixture::CPhysicsFixture() {
    def.shape = nullptr;
    def.friction = 0.2f;
    def.restitution = 0;
    def.density = 0;
    def.isSensor = false;
}

// Each setter starts here, so changing shape frees the old point list and drops polygonReady,
// while the materials and the filter survive. The pointer must be nulled, since BuildPolygon and
// AddPoint read a null list as "takes no points".
void CPhysicsFixture::ClearShape() {
    delete[] points;
    points = nullptr;
    pointCount = pointCapacity = 0;
    shapeKind = PHYSICS_SHAPE_NONE;
    polygonReady = false;
}

// Overwrites the pointer without freeing it, so ClearShape has to run first. The new vectors hold
// no set values; pointCount says how many are usable.
void CPhysicsFixture::MakePointList(int32_t capacity) {
    points = new b2Vec2[static_cast<size_t>(capacity)];
    pointCapacity = capacity;
    pointCount = 0;
}

// Any radius is stored, even a negative one; ShapeProblem refuses it later. Assigning a fresh
// circle also puts the centre back at the origin.
void CPhysicsFixture::SetCircleShape(float radius) {
    ClearShape();
    shapeKind = PHYSICS_SHAPE_CIRCLE;
    circle = b2CircleShape();
    circle.m_radius = radius;
}

namespace {
// An empty polygon: the library's constructor leaves the vertex arrays unset, so the arrays are
// cleared here instead of copying a fresh (partly unset) shape over.
void ResetPolygon(b2PolygonShape& p) {
    p.m_count = 0;
    p.m_centroid.SetZero();
    p.m_radius = b2_polygonRadius;
    for (int32 i = 0; i < b2_maxPolygonVertices; ++i) {
        p.m_vertices[i].SetZero();
        p.m_normals[i].SetZero();
    }
}
} // namespace

// No point list is made, which is how BuildPolygon tells a box from a point polygon and leaves it
// alone. A box is therefore ready at once, without a build step.
void CPhysicsFixture::SetBoxShape(float halfWidth, float halfHeight) {
    ClearShape();
    shapeKind = PHYSICS_SHAPE_POLYGON;
    ResetPolygon(polygon);
    // A box too thin for the library to hold stays unset and is refused at bind.
    const b2Vec2 corners[4] = {{-halfWidth, -halfHeight},
                               {halfWidth, -halfHeight},
                               {halfWidth, halfHeight},
                               {-halfWidth, halfHeight}};
    if (Physics_PolygonIsSound(corners, 4)) {
        polygon.SetAsBox(halfWidth, halfHeight);
        polygonReady = true;
    }
}

void CPhysicsFixture::SetEdgeShape(float x1, float y1, float x2, float y2) {
    ClearShape();
    shapeKind = PHYSICS_SHAPE_EDGE;
    b2EdgeShape fresh; // its end points are set before it is copied
    fresh.SetTwoSided(b2Vec2(x1, y1), b2Vec2(x2, y2));
    edge = fresh;
    MakePointList(2);
    points[0].Set(x1, y1);
    points[1].Set(x2, y2);
    pointCount = 2;
}

// The list starts at the library's vertex limit and never grows. polygonReady stays false until
// BuildPolygon succeeds.
void CPhysicsFixture::SetPolygonShape() {
    ClearShape();
    shapeKind = PHYSICS_SHAPE_POLYGON;
    ResetPolygon(polygon);
    MakePointList(b2_maxPolygonVertices);
}

void CPhysicsFixture::SetChainShape(bool loop) {
    ClearShape();
    shapeKind = PHYSICS_SHAPE_CHAIN;
    chainLoop = loop;
    MakePointList(8);
}

bool CPhysicsFixture::AddPoint(float x, float y) {
    switch (shapeKind) {
    case PHYSICS_SHAPE_NONE:
        RaiseScriptError("physics_fixture_add_point called without shape having been set");
        return false;
    case PHYSICS_SHAPE_POLYGON: {
        // A box keeps no point list: it takes no points either.
        if (!points || pointCount >= b2_maxPolygonVertices) return false;
        points[pointCount++].Set(x, y);
        if (pointCount < 3) return true;
        // Clockwise on the screen (y down): every other point lies on the inner side of each edge.
        for (int32_t i = 0; i < pointCount; ++i) {
            const b2Vec2 a = points[i], b = points[(i + 1) % pointCount];
            for (int32_t j = 0; j < pointCount; ++j) {
                if (j == i || j == (i + 1) % pointCount) continue;
                const b2Vec2 p = points[j];
                // The cross product of the edge and the point, positive on the inner side. For the
                // edge (0,0) to (1,0), the point (1,1) gives 1 and passes, while (1,-1) gives -1
                // and fails. Points in line give 0 and pass here; the soundness check deals with
                // them when the polygon is built.
                if ((p.y - a.y) * (b.x - a.x) - (p.x - a.x) * (b.y - a.y) <= -0.00001f) {
                    RaiseScriptError(
                        "ERROR: The polygon shape for fixture %d is concave or ordered anti-clockwise", id);
                    return false;
                }
            }
        }
        return true;
    }
    case PHYSICS_SHAPE_CHAIN:
        if (pointCount == pointCapacity) {
            // Half as much again each time: 8, 12, 18, 27. The starting size matters, because a
            // capacity of 1 would stay 1 in integer arithmetic.
            int32_t grown = pointCapacity * 3 / 2;
            auto* list = new b2Vec2[static_cast<size_t>(grown)];
            memcpy(static_cast<void*>(list), points, sizeof(b2Vec2) * static_cast<size_t>(pointCount));
            delete[] points;
            points = list;
            pointCapacity = grown;
        }
        points[pointCount++].Set(x, y);
        return true;
    default:
        return false;
    }
}

// Call it after the last AddPoint. The instance serves only to name the object in the error
// message and may be null.
void CPhysicsFixture::BuildPolygon(CInstance* instance) {
    if (shapeKind != PHYSICS_SHAPE_POLYGON || !points) return;
    if (pointCount <= 2) {
        RaiseScriptError("Too few vertices in polygon shape fixture for %s",
                         Object_GetName(instance ? instance->object_index : -1));
        return;
    }
    // Points the library would reject (collinear, merged by its weld distance) leave the polygon as
    // it was; the bind then refuses it.
    if (Physics_PolygonIsSound(points, pointCount)) {
        polygon.Set(points, pointCount);
        polygonReady = true;
    }
}

const char* CPhysicsFixture::ShapeProblem() const {
    switch (shapeKind) {
    case PHYSICS_SHAPE_CIRCLE:
        // Written as "not above 0" so that a NaN radius is refused as well as zero and negative
        // ones.
        if (!(circle.m_radius > 0) || !std::isfinite(circle.m_radius) || !FiniteVec(circle.m_p))
            return "the circle radius must be above 0";
        return nullptr;
    case PHYSICS_SHAPE_POLYGON:
        return polygonReady ? nullptr : "the polygon needs 3 to 8 distinct points that are not all in a line";
    case PHYSICS_SHAPE_EDGE:
        // Squared lengths are compared, which saves a root; ends exactly b2_linearSlop apart are
        // still refused.
        if (!FiniteVec(edge.m_vertex1) || !FiniteVec(edge.m_vertex2) ||
            b2DistanceSquared(edge.m_vertex1, edge.m_vertex2) <= b2_linearSlop * b2_linearSlop)
            return "the edge needs two distinct end points";
        return nullptr;
    case PHYSICS_SHAPE_CHAIN:
        // Checked afresh on each call, since points can be added to the chain at any time.
        return Physics_ChainIsSound(points, pointCount, chainLoop)
                   ? nullptr
                   : "the chain needs 2 points (3 for a loop), neighbours apart";
    default:
        return "no shape";
    }
}

// The new definition has no shape yet, so ShapeProblem answers "no shape" until a setter runs.
CPhysicsFixture* CPhysicsFixture_Create() {
    auto* f = new CPhysicsFixture();
    f->id = ++s_FixtureCounter;
    Table()[f->id] = f;
    return f;
}

CPhysicsFixture* CPhysicsFixture_Get(int32_t id) {
    auto it = Table().find(id);
    return it == Table().end() ? nullptr : it->second;
}

namespace {
// The class has no destructor to free its point list, so a definition must be released through
// here; a bare delete would leak the list.
void Free(CPhysicsFixture* f) {
    delete[] f->points;
    delete f;
}
} // namespace

// Freeing comes before erasing because erase invalidates the iterator that leads to the
// definition. An unknown or already deleted id gives false.
bool CPhysicsFixture_Delete(int32_t id) {
    auto it = Table().find(id);
    if (it == Table().end()) return false;
    Free(it->second);
    Table().erase(it);
    return true;
}

void CPhysicsFixture_DeleteAll() {
    for (auto& [id, f] : Table())
        Free(f);
    Table().clear();
}

int32_t Physics_BindFixture(CInstance* self, CInstance* other, int32_t fixtureId, int32_t target, float ox,
                            float oy) {
    CPhysicsFixture* f = CPhysicsFixture_Get(fixtureId);
    if (!f) {
        RaiseScriptError("The physics fixture does not exist");
        return -1;
    }
    // With no current room the world counts as missing too, and the script gets the same error.
    CPhysicsWorld* world = Run_CurrentRoom ? Run_CurrentRoom->physicsWorld : nullptr;
    if (!world) {
        RaiseScriptError("Cannot bind a fixture if no physics world exists for the current room");
        return -1;
    }
    int32_t result = -1;
    InstanceIterator it;
    // Instances that are not physics instances or no longer live are skipped. Each bind overwrites
    // the result, so the last one in iteration order decides it.
    for (it.Begin(target, self, other, false); CInstance* i = it.Current(); it.Next())
        if (Physics_IsInstance(i) && i->IsLive()) result = world->CreatePhysicsObject(f, i, ox, oy, false);
    return result;
}

// The library's own polygon construction, run as a check: merge points closer than half its linear
// slop, wrap the hull from the rightmost point, then demand at least 3 hull points and a positive
// area (with a margin over the library's epsilon, which it asserts on when computing mass).
bool Physics_PolygonIsSound(const b2Vec2* vertices, int32_t count) {
    if (!vertices || count < 3 || count > b2_maxPolygonVertices) return false;
    b2Vec2 ps[b2_maxPolygonVertices];
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) {
        const b2Vec2 v = vertices[i];
        // Must come before the distance test: comparisons with NaN are false, so such a point
        // would count as unique.
        if (!FiniteVec(v)) return false;
        bool unique = true;
        for (int32_t j = 0; j < n; ++j) {
            if (b2DistanceSquared(v, ps[j]) < (0.5f * b2_linearSlop) * (0.5f * b2_linearSlop)) {
                unique = false;
                break;
            }
        }
        if (unique) ps[n++] = v;
    }
    if (n < 3) return false;
    // The rightmost point, the one with the lowest y on a tie, is certain to be a corner of the
    // hull, so the wrap can start and end on it.
    int32_t i0 = 0;
    float x0 = ps[0].x;
    for (int32_t i = 1; i < n; ++i) {
        const float x = ps[i].x;
        if (x > x0 || (x == x0 && ps[i].y < ps[i0].y)) {
            i0 = i;
            x0 = x;
        }
    }
    int32_t hull[b2_maxPolygonVertices];
    int32_t m = 0, ih = i0;
    for (;;) {
        // Also keeps the writes inside hull, which has room for no more than n corners.
        if (m >= n) return false; // the wrap failed to close: numerically degenerate
        hull[m] = ih;
        int32_t ie = 0;
        for (int32_t j = 1; j < n; ++j) {
            // The candidate may not be the current corner itself, as the direction to it would
            // have no length.
            if (ie == ih) {
                ie = j;
                continue;
            }
            const b2Vec2 r = ps[ie] - ps[hull[m]];
            const b2Vec2 v = ps[j] - ps[hull[m]];
            const float c = b2Cross(r, v);
            // Takes j when it lies to the right of the line to the candidate, or further along the
            // same line, so points midway on a side drop out. For a box from (-1,-1) to (1,1) the
            // wrap visits (1,-1), (1,1), (-1,1), (-1,-1) and closes with m = 4.
            if (c < 0.0f) ie = j;
            if (c == 0.0f && v.LengthSquared() > r.LengthSquared()) ie = j;
        }
        ++m;
        ih = ie;
        if (ie == i0) break;
    }
    if (m < 3) return false;
    const b2Vec2 s = ps[hull[0]];
    float area = 0;
    for (int32_t i = 0; i < m; ++i) {
        const b2Vec2 e1 = ps[hull[i]] - s;
        const b2Vec2 e2 = (i + 1 < m ? ps[hull[i + 1]] : ps[hull[0]]) - s;
        // Sums a fan of triangles from the first corner; the same box gives 0 + 2 + 2 + 0 = 4.
        // Near-zero sides are refused because the library needs their length to make normals.
        area += 0.5f * b2Cross(e1, e2);
        if ((ps[hull[(i + 1) % m]] - ps[hull[i]]).LengthSquared() <= b2_epsilon * b2_epsilon) return false;
    }
    return area > 4.0f * b2_epsilon;
}

bool Physics_ChainIsSound(const b2Vec2* vertices, int32_t count, bool loop) {
    if (!vertices || count < (loop ? 3 : 2)) return false;
    for (int32_t i = 0; i < count; ++i)
        if (!FiniteVec(vertices[i])) return false;
    // Only neighbours are compared, so a chain may cross itself or return to an earlier point. The
    // limit is the full slop, twice the merge distance used for polygons.
    for (int32_t i = 1; i < count; ++i)
        if (b2DistanceSquared(vertices[i - 1], vertices[i]) <= b2_linearSlop * b2_linearSlop) return false;
    // The closing side of a loop is implied, so repeating the first point at the end makes that
    // side zero length and the chain is refused.
    if (loop && b2DistanceSquared(vertices[count - 1], vertices[0]) <= b2_linearSlop * b2_linearSlop)
        return false;
    return true;
}
