#include "Files/Physics/PhysicsWorld_Class.h"
#include <algorithm>
#include "Files/Physics/PhysicsDebugRender.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Method.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Motion.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/Timing.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

static_assert(sizeof(uintptr_t) >= 8, "the 32-bit category and mask share a fixture's user data word");

namespace {

// A hint that the line holding `p` is read soon; never faults, whatever `p` is.
inline void Prefetch(const void* p) {
    __builtin_prefetch(p);
}

CInstance* BodyInstance(const b2Body* body) {
    return reinterpret_cast<CInstance*>(const_cast<b2Body*>(body)->GetUserData().pointer);
}

b2Vec2 Rotate(float x, float y, float a) {
    if (x == 0 && y == 0) return b2Vec2(0, 0);
    const float c = std::cos(a), s = std::sin(a);
    return b2Vec2(x * c - y * s, x * s + y * c);
}

float ClampNonNegative(float v) {
    return v > 0 ? v : 0; // NaN goes to 0 too
}

// The objects that have a Collision event with `o` or with which `o` has one, each once: the
// members of the collision pairs that name `o` (a pair {o, o} gives o itself).
std::vector<int32_t> CollisionPartners(int32_t o) {
    std::set<int32_t> found;
    const int32_t count = Object_Count();
    for (int32_t i = 0; i < count; ++i) {
        const CObjectDef* d = Object_Get(i);
        if (!d) continue;
        for (int32_t k = 0; k < d->events.capacity; ++k) {
            const EventMapSlot& slot = d->events.slots[k];
            if (slot.hash == 0 || static_cast<int32_t>(slot.key >> 32) != EVENT_COLLISION) continue;
            const int32_t j = static_cast<int32_t>(static_cast<uint32_t>(slot.key));
            if (!Object_Get(j)) continue;
            if (i == o) found.insert(j);
            if (j == o) found.insert(i);
        }
    }
    return {found.begin(), found.end()};
}

// A copy of the definition's shape moved by `shift` (metres), for one bind; the definition itself
// is never changed.
struct ShapeCopy {
    b2CircleShape circle;
    b2EdgeShape edge;
    b2PolygonShape polygon;
    b2ChainShape chain;

    const b2Shape* Make(const CPhysicsFixture* f, b2Vec2 shift) {
        switch (f->shapeKind) {
        case PHYSICS_SHAPE_CIRCLE:
            circle = f->circle;
            circle.m_p += shift;
            return &circle;
        case PHYSICS_SHAPE_EDGE:
            edge = f->edge;
            edge.m_vertex0 += shift;
            edge.m_vertex1 += shift;
            edge.m_vertex2 += shift;
            edge.m_vertex3 += shift;
            return &edge;
        case PHYSICS_SHAPE_POLYGON:
            polygon = f->polygon;
            for (int32_t i = 0; i < polygon.m_count; ++i)
                polygon.m_vertices[i] += shift;
            polygon.m_centroid += shift;
            return &polygon;
        case PHYSICS_SHAPE_CHAIN: {
            std::vector<b2Vec2> pts(f->points, f->points + f->pointCount);
            for (b2Vec2& p : pts)
                p += shift;
            const int32_t n = static_cast<int32_t>(pts.size());
            if (f->chainLoop)
                chain.CreateLoop(pts.data(), n);
            else
                chain.CreateChain(pts.data(), n, 2.0f * pts[0] - pts[1], 2.0f * pts[n - 1] - pts[n - 2]);
            return &chain;
        }
        default:
            return nullptr;
        }
    }
};

b2Fixture* MakeFixture(b2Body* body, const CPhysicsFixture* f, b2Vec2 shift, const PhysicsFilter& filter) {
    ShapeCopy copy;
    b2FixtureDef d = f->def;
    d.shape = copy.Make(f, shift);
    // The definition keeps a negative density as given; the library accepts none.
    d.density = ClampNonNegative(f->def.density);
    b2Fixture* fixture = body->CreateFixture(&d);
    Physics_SetFilter(fixture, filter);
    return fixture;
}

// The library asserts on a body or shape placed at values that are not finite numbers.
int32_t Unplaceable(const char* name) {
    RaiseScriptError("Physics body for %s cannot be placed at a position or angle that is not a number\n",
                     name);
    return -1;
}

int32_t Massless(const char* name) {
    RaiseScriptError("Fixture for %s cannot be bound: its mass or inertia is not a finite number\n", name);
    return -1;
}

void DestroyInstancePhysicsHook(ZPObjectBase* object) {
    Physics_DestroyInstanceBody(static_cast<CInstance*>(object));
}

} // namespace

bool Physics_MassIsSound(const b2Body* body, b2BodyType type, const b2Fixture* changed, float density,
                         const b2Shape* added, float addedDensity) {
    if (type != b2_dynamicBody) return true; // the library gives other bodies no mass
    // The sums in the library's own order and precision.
    float mass = 0, inertia = 0;
    b2Vec2 centre(0, 0);
    auto add = [&](const b2Shape* shape, float d) {
        if (d == 0) return;
        b2MassData data;
        shape->ComputeMass(&data, d);
        mass += data.mass;
        centre += data.mass * data.center;
        inertia += data.I;
    };
    for (const b2Fixture* f = body ? body->GetFixtureList() : nullptr; f; f = f->GetNext())
        add(f->GetShape(), f == changed ? density : f->GetDensity());
    if (added) add(added, addedDensity);
    if (!std::isfinite(mass) || !std::isfinite(inertia) || !centre.IsValid()) return false;
    if (mass > 0) centre *= 1.0f / mass;
    // Asked of a body with fixed rotation too: clearing it has the library demand this.
    return !(inertia > 0) || inertia - mass * b2Dot(centre, centre) > 0;
}

// ---- Filtering ---------------------------------------------------------------------------------

void Physics_SetFilter(b2Fixture* fixture, const PhysicsFilter& filter) {
    const uint64_t word = (static_cast<uint64_t>(filter.categoryBits) << 32) | filter.maskBits;
    b2Filter lib;
    lib.categoryBits = 0xFFFF; // the library's own rule is not used: the world's filter decides
    lib.maskBits = 0xFFFF;
    lib.groupIndex = filter.groupIndex;
    fixture->GetUserData().pointer = static_cast<uintptr_t>(word);
    fixture->SetFilterData(lib); // also has the library filter the fixture's contacts again
}

bool CRunnerContactFilter::ShouldCollide(b2Fixture* a, b2Fixture* b) {
    const PhysicsFilter fa = Physics_GetFilter(a), fb = Physics_GetFilter(b);
    if (fa.groupIndex == fb.groupIndex && fa.groupIndex != 0) return fa.groupIndex > 0;
    return (fa.maskBits & fb.categoryBits) != 0 && (fa.categoryBits & fb.maskBits) != 0;
}

// ---- Contacts ------------------------------------------------------------------------------------

void CRunnerContactListener::BeginContact(b2Contact* contact) {
    // Solid contacts are recorded once solved; sensors are never solved, so they count on touching.
    if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor())
        m_world->OnSensorContact(contact);
}

void CRunnerContactListener::PostSolve(b2Contact* contact, const b2ContactImpulse*) {
    m_world->OnContact(contact);
}

namespace {
// The bodies of a contact, from the contact itself (the library keeps each body in the other side's
// edge), so recording a solved contact reads neither fixture.
struct ContactEdges : b2Contact {
    static const b2Body* BodyA(const b2Contact* c) { return (c->*&ContactEdges::m_nodeB).other; }
    static const b2Body* BodyB(const b2Contact* c) { return (c->*&ContactEdges::m_nodeA).other; }
};

// The manifold of a sensor's contact and its world form. A sensor contact is never solved, so the
// library keeps no points for it; game code reads the first contact point in every Collision event
// all the same. The shapes' own manifold at the bodies' places gives the point where they meet;
// where even that has none (shapes that only just overlap), the middle of the overlap of their boxes
// stands in.
void SensorManifold(b2Contact* contact, b2Manifold* m, b2WorldManifold* wm) {
    *m = *contact->GetManifold();
    memset(static_cast<void*>(wm), 0, sizeof *wm); // a manifold without points leaves it untouched
    b2Fixture* fa = contact->GetFixtureA();
    b2Fixture* fb = contact->GetFixtureB();
    const b2Transform& xa = fa->GetBody()->GetTransform();
    const b2Transform& xb = fb->GetBody()->GetTransform();
    if (m->pointCount == 0) {
        contact->Evaluate(m, xa, xb);
        if (m->pointCount == 0) {
            const b2AABB& a = fa->GetAABB(contact->GetChildIndexA());
            const b2AABB& b = fb->GetAABB(contact->GetChildIndexB());
            const b2Vec2 lo(std::max(a.lowerBound.x, b.lowerBound.x),
                            std::max(a.lowerBound.y, b.lowerBound.y));
            const b2Vec2 hi(std::min(a.upperBound.x, b.upperBound.x),
                            std::min(a.upperBound.y, b.upperBound.y));
            m->pointCount = 1;
            wm->points[0] = 0.5f * (lo + hi);
            return;
        }
    }
    wm->Initialize(m, xa, fa->GetShape()->m_radius, xb, fb->GetShape()->m_radius);
}

PhysicsWorldManifold WorldForm(const b2WorldManifold& wm) {
    PhysicsWorldManifold w;
    w.normal = wm.normal;
    w.points[0] = wm.points[0];
    w.points[1] = wm.points[1];
    return w;
}

// The radius of an entry's side: its shape's, or the one kept when the fixture was forgotten.
float SideRadius(const b2Fixture* fixture, float kept) {
    return fixture ? fixture->GetShape()->m_radius : kept;
}
} // namespace

void CPhysicsWorld::OnContact(b2Contact* contact) {
    PhysicsContactManifold& r = contacts.Report(contact->GetFixtureA(), contact->GetFixtureB());
    r.manifold = *contact->GetManifold();
    r.placeA = ContactEdges::BodyA(contact)->GetTransform();
    r.placeB = ContactEdges::BodyB(contact)->GetTransform();
    r.worldReady = false;
}

void CPhysicsWorld::OnSensorContact(b2Contact* contact) {
    PhysicsContactManifold& r = contacts.Report(contact->GetFixtureA(), contact->GetFixtureB());
    b2WorldManifold wm;
    SensorManifold(contact, &r.manifold, &wm);
    r.world = WorldForm(wm);
    r.worldReady = true;
}

void CPhysicsWorld::RecordReportedContacts() {
    for (int32_t dropped = contacts.Merge(); dropped > 0; --dropped)
        DebugConsole->Output("WARNING: Too many manifolds in collision\n");
}

void CPhysicsWorld::ForgetFixture(const b2Fixture* fixture) {
    const float radius = fixture->GetShape()->m_radius;
    contacts.ForgetFixture(fixture, radius);
    if (currentContact) PhysicsContactStack::ForgetSide(*currentContact, fixture, radius);
}

void CPhysicsWorld::ForgetBody(const b2Body* body) {
    for (const b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext())
        ForgetFixture(f);
}

bool CPhysicsWorld::InCurrentContact(const CInstance* instance) const {
    const PhysicsContactEntry* e = currentContact;
    if (!e || !instance) return false;
    return (e->fixtureA && BodyInstance(e->fixtureA->GetBody()) == instance) ||
           (e->fixtureB && BodyInstance(e->fixtureB->GetBody()) == instance);
}

int32_t CPhysicsWorld::GetContactCount(CInstance* instance) const {
    return InCurrentContact(instance) ? contacts.PointCount(*currentContact) : 0;
}

bool CPhysicsWorld::ContactVector(int32_t index, bool normal, float* x, float* y) {
    PhysicsContactEntry& e = *currentContact;
    int32_t slot, point;
    if (!contacts.FindPoint(e, index, &slot, &point)) return false;
    PhysicsContactManifold& m = contacts.ManifoldOf(e, slot);
    if (!m.worldReady) {
        // The manifold's own order of the two sides, as the step reported it.
        const float radiusA = SideRadius(e.fixtureA, e.radiusA), radiusB = SideRadius(e.fixtureB, e.radiusB);
        b2WorldManifold wm;
        memset(static_cast<void*>(&wm), 0, sizeof wm); // a manifold without points leaves it untouched
        wm.Initialize(&m.manifold, m.placeA, m.swapped ? radiusB : radiusA, m.placeB,
                      m.swapped ? radiusA : radiusB);
        m.world = WorldForm(wm);
        m.worldReady = true;
    }
    const b2Vec2 v = normal ? m.world.normal : m.world.points[point];
    *x = v.x;
    *y = v.y;
    return true;
}

bool CPhysicsWorld::GetContactPoint(CInstance* instance, int32_t index, float* x, float* y) {
    return InCurrentContact(instance) && ContactVector(index, false, x, y);
}

bool CPhysicsWorld::GetContactNormal(CInstance* instance, int32_t index, float* x, float* y) {
    return InCurrentContact(instance) && ContactVector(index, true, x, y);
}

// ---- The world -----------------------------------------------------------------------------------

CPhysicsWorld* CPhysicsWorld::Create(float scale, int32_t updateSpeed) {
    auto* w = new CPhysicsWorld();
    w->world = new b2World(b2Vec2(0, 10));
    // Forces applied once per frame act over every sub-step: they are cleared after the last one.
    w->world->SetAutoClearForces(false);
    w->listener = new CRunnerContactListener(w);
    w->filter = new CRunnerContactFilter();
    w->destructionListener = new CRunnerDestructionListener();
    w->world->SetContactListener(w->listener);
    w->world->SetContactFilter(w->filter);
    w->world->SetDestructionListener(w->destructionListener);
    w->debugRender = new CPhysicsDebugRender(w);
    w->particles = new CPhysicsParticleSystem(w->world);
    w->scale = scale;
    w->updateSpeed = updateSpeed;
    // Bodies exist only with a world: from now on freeing an instance frees its body.
    g_InstanceCollisionHooks.destroyPhysics = Physics_DestroyInstanceBody;
    g_DestroyInstancePhysics = DestroyInstancePhysicsHook;
    return w;
}

CPhysicsWorld* CPhysicsWorld::Clone(const CPhysicsWorld* other) {
    if (!other) return nullptr;
    CPhysicsWorld* w = Create(other->scale, other->updateSpeed);
    w->updateIterations = other->updateIterations;
    w->world->SetGravity(other->world->GetGravity());
    return w;
}

CPhysicsWorld::~CPhysicsWorld() {
    // The library frees its joints with the world: their records go first.
    auto& joints = PhysicsJoint_Table();
    for (auto it = joints.begin(); it != joints.end();) {
        if (it->second->world != this) {
            ++it;
            continue;
        }
        delete it->second;
        it = joints.erase(it);
    }
    delete particles;
    particles = nullptr;
    if (world) {
        world->SetContactListener(nullptr);
        world->SetContactFilter(nullptr);
        world->SetDestructionListener(nullptr);
        world->SetDebugDraw(nullptr);
        // The library frees its bodies with the world: instances still holding one lose their record
        // here, so no instance is left pointing into freed memory.
        for (b2Body* b = world->GetBodyList(); b; b = b->GetNext()) {
            CInstance* inst = BodyInstance(b);
            if (inst && inst->physicsObject && inst->physicsObject->body == b) {
                delete inst->physicsObject;
                inst->physicsObject = nullptr;
            }
        }
    }
    delete listener;
    delete world;
    delete filter;
    delete destructionListener;
    delete debugRender;
}

void CPhysicsWorld::SetGravity(float x, float y) {
    world->SetGravity(b2Vec2(x, y));
    if (x == 0 && y == 0) return;
    for (b2Body* b = world->GetBodyList(); b; b = b->GetNext())
        if (b->GetType() == b2_dynamicBody) b->SetAwake(true);
}

int32_t CPhysicsWorld::AssignCollisionCategory(int32_t objectIndex) {
    const std::vector<int32_t> partners = CollisionPartners(objectIndex);
    if (partners.empty()) return -1;
    // Children with as many Collision events as their parent share the parent's category.
    int32_t owner = objectIndex;
    for (int32_t guard = Object_Count(); guard > 0; --guard) {
        const CObjectDef* d = Object_Get(owner);
        if (!d || d->parentIndex < 0 || !Object_Get(d->parentIndex)) break;
        if (CollisionPartners(d->parentIndex).size() != partners.size()) break;
        owner = d->parentIndex;
    }
    int32_t chosen = -1;
    for (int32_t j = 0; j < 32 && chosen < 0; ++j)
        if (categories[j].objectIndex == owner) chosen = j;
    if (chosen < 0) {
        for (int32_t j = 0; j < 32 && chosen < 0; ++j) {
            if (categories[j].objectIndex != -1) continue;
            categories[j] = {owner, 1u << j, 0};
            chosen = j;
        }
    }
    if (chosen < 0) {
        RaiseScriptError("Unable to assign a collision category for object %s.\nConsider using parenting to "
                         "reduce collision overheads where possible.",
                         Object_GetName(owner));
        return -1;
    }
    PhysicsCollisionCategory& c = categories[chosen];
    for (int32_t p : partners) {
        for (PhysicsCollisionCategory& e : categories) {
            if (e.objectIndex != p) continue;
            if ((c.maskBits & e.categoryBits) != e.categoryBits ||
                (e.maskBits & c.categoryBits) != c.categoryBits)
                filtersStale = true;
            c.maskBits |= e.categoryBits;
            e.maskBits |= c.categoryBits;
        }
    }
    return chosen;
}

void CPhysicsWorld::RefreshCategoryFilters() {
    if (!filtersStale) return; // every fixture already carries its body's category
    filtersStale = false;
    for (b2Body* b = world->GetBodyList(); b; b = b->GetNext()) {
        CInstance* inst = BodyInstance(b);
        if (!inst || !inst->physicsObject || inst->physicsObject->categoryIndex < 0) continue;
        const PhysicsCollisionCategory& c = categories[inst->physicsObject->categoryIndex];
        for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext()) {
            PhysicsFilter filter = Physics_GetFilter(f);
            if (filter.categoryBits == c.categoryBits && filter.maskBits == c.maskBits) continue;
            filter.categoryBits = c.categoryBits;
            filter.maskBits = c.maskBits;
            Physics_SetFilter(f, filter);
        }
    }
}

int32_t CPhysicsWorld::CreatePhysicsObject(CPhysicsFixture* fixture, CInstance* inst, float ox, float oy,
                                           bool offsetMode) {
    if (!fixture || !inst) return -1;
    fixture->BuildPolygon(inst);
    const char* name = Object_GetName(inst->object_index);
    if (fixture->shapeKind == PHYSICS_SHAPE_NONE) {
        RaiseScriptError("No fixture shape data present for %s\n", name);
        return -1;
    }
    // The library asserts on shapes it cannot hold: such a bind is refused here instead.
    if (const char* problem = fixture->ShapeProblem()) {
        RaiseScriptError("Fixture shape data for %s cannot be used: %s\n", name, problem);
        return -1;
    }
    const float a = -inst->image_angle * PHYSICS_PI / 180.0f;
    if (!std::isfinite(inst->x) || !std::isfinite(inst->y) || !std::isfinite(a) || !std::isfinite(ox) ||
        !std::isfinite(oy))
        return Unplaceable(name);
    const int32_t category = AssignCollisionCategory(inst->object_index);
    PhysicsFilter filter = fixture->filter;
    filter.categoryBits = category >= 0 ? categories[category].categoryBits : 0;
    filter.maskBits = category >= 0 ? categories[category].maskBits : 0;
    const b2BodyType type = fixture->def.density > 0 ? b2_dynamicBody
                            : fixture->kinematic     ? b2_kinematicBody
                                                     : b2_staticBody;
    // A record without a body (its body destroyed on an object change) or from another room's world
    // is replaced by a new one.
    if (inst->physicsObject && (!inst->physicsObject->body || inst->physicsObject->world != this))
        Physics_DestroyInstanceBody(inst);

    CPhysicsObject* obj = inst->physicsObject;
    b2Fixture* made;
    if (!obj) {
        b2BodyDef bd;
        bd.type = type;
        bd.angle = a;
        bd.linearVelocity.SetZero();
        bd.angularVelocity = 0;
        bd.linearDamping = ClampNonNegative(fixture->linearDamping);
        bd.angularDamping = ClampNonNegative(fixture->angularDamping);
        bd.allowSleep = true;
        bd.awake = fixture->awake;
        bd.fixedRotation = false;
        bd.bullet = false;
        bd.enabled = true;
        bd.gravityScale = 1;
        bd.userData.pointer = reinterpret_cast<uintptr_t>(inst);
        b2Vec2 shift(0, 0);
        if (offsetMode) {
            const b2Vec2 r = Rotate(ox, oy, a);
            bd.position.Set((inst->x - r.x) * scale, (inst->y - r.y) * scale);
        } else {
            bd.position.Set(inst->x * scale, inst->y * scale);
            shift = Rotate(ox * scale, oy * scale, a);
        }
        if (!bd.position.IsValid() || !shift.IsValid()) return Unplaceable(name); // e.g. a scale overflowing
        ShapeCopy shape;
        if (!Physics_MassIsSound(nullptr, type, nullptr, 0, shape.Make(fixture, shift),
                                 ClampNonNegative(fixture->def.density)))
            return Massless(name);
        b2Body* body = world->CreateBody(&bd);
        made = MakeFixture(body, fixture, shift, filter);
        obj = new CPhysicsObject();
        obj->body = body;
        obj->world = this;
        if (offsetMode) {
            obj->offsetX = ox;
            obj->offsetY = oy;
        }
        obj->prevX = body->GetPosition().x;
        obj->prevY = body->GetPosition().y;
        obj->categoryIndex = category;
        inst->physicsObject = obj;
        const int32_t id = obj->AddFixture(made);
        RefreshCategoryFilters();
        return id;
    }
    // A fixture bound under another object's category (the instance changed object) differs from its
    // body's until the next refresh.
    if (category != obj->categoryIndex) filtersStale = true;
    const b2Vec2 shift = Rotate(ox * scale, oy * scale, a);
    if (!shift.IsValid()) return Unplaceable(name);
    ShapeCopy shape;
    if (!Physics_MassIsSound(obj->body, obj->body->GetFixtureList() ? obj->body->GetType() : type, nullptr, 0,
                             shape.Make(fixture, shift), ClampNonNegative(fixture->def.density)))
        return Massless(name);
    if (!obj->body->GetFixtureList()) obj->body->SetType(type);
    made = MakeFixture(obj->body, fixture, shift, filter);
    return obj->AddFixture(made);
}

void CPhysicsWorld::DestroyBody(CPhysicsObject* obj) {
    if (!obj || !obj->body) return;
    DeleteBodyJoints(obj->body);
    ForgetBody(obj->body);
    particles->ForgetBody(obj->body);
    world->DestroyBody(obj->body);
    obj->body = nullptr;
    obj->fixtures.clear();
}

CPhysicsWorld* Physics_CurrentWorld() {
    return Run_CurrentRoom ? Run_CurrentRoom->physicsWorld : nullptr;
}

int32_t Physics_Truncate(float value) {
    return value > -2147483648.0f && value < 2147483648.0f ? static_cast<int32_t>(value) : 0;
}

int32_t Physics_GameSpeed() {
    return Physics_Truncate(g_GameHeader.hasGameSpeed ? g_GameHeader.gameSpeed
                                                      : static_cast<float>(g_FrameRateTimer.GetFrameRate()));
}

// Shapes whose boxes lie apart by more than a margin cannot overlap: the exact test measures their
// distance with a tolerance of a few float steps, and the margin (relative to the coordinates) covers
// that and the rounding of both measures many times over.
static bool BoxesApart(const b2AABB& a, const b2AABB& b) {
    float size = std::max(std::max(std::max(std::fabs(a.lowerBound.x), std::fabs(a.lowerBound.y)),
                                   std::max(std::fabs(a.upperBound.x), std::fabs(a.upperBound.y))),
                          std::max(std::max(std::fabs(b.lowerBound.x), std::fabs(b.lowerBound.y)),
                                   std::max(std::fabs(b.upperBound.x), std::fabs(b.upperBound.y))));
    float margin = 1e-4f * (1.0f + size);
    return b.lowerBound.x - a.upperBound.x > margin || a.lowerBound.x - b.upperBound.x > margin ||
           b.lowerBound.y - a.upperBound.y > margin || a.lowerBound.y - b.upperBound.y > margin;
}

bool CPhysicsWorld::TestOverlap(CInstance* inst, CInstance* other, float x, float y, float angle) const {
    return OverlapProbe(inst, x, y, angle).Overlaps(other);
}

CPhysicsWorld::OverlapProbe::OverlapProbe(CInstance* inst, float x, float y, float angle) {
    if (!inst || !inst->physicsObject) return;
    const b2Body* a = inst->physicsObject->body;
    if (!a || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(angle)) return;
    m_body = a;
    m_placed = b2Transform(b2Vec2(x, y), b2Rot(angle));
    for (const b2Fixture* fa = a->GetFixtureList(); fa; fa = fa->GetNext()) {
        b2AABB boxA;
        fa->GetShape()->ComputeAABB(&boxA, m_placed, 0);
        m_fixtures.push_back({fa, boxA});
    }
}

bool CPhysicsWorld::OverlapProbe::Overlaps(CInstance* other) const {
    if (!m_body || !other || !other->physicsObject) return false;
    const b2Body* b = other->physicsObject->body;
    if (!b) return false;
    for (const PlacedFixture& pa : m_fixtures) {
        for (const b2Fixture* fb = b->GetFixtureList(); fb; fb = fb->GetNext()) {
            b2AABB boxB;
            fb->GetShape()->ComputeAABB(&boxB, b->GetTransform(), 0);
            if (BoxesApart(pa.box, boxB)) continue;
            if (b2TestOverlap(pa.fixture->GetShape(), 0, fb->GetShape(), 0, m_placed, b->GetTransform()))
                return true;
        }
    }
    return false;
}

CPhysicsWorld* PhysicsWorld_CreateForRoom(bool enabled, float gravityX, float gravityY, float scale,
                                          int32_t gameSpeed) {
    if (!enabled) return nullptr;
    CPhysicsWorld* w = CPhysicsWorld::Create(scale, gameSpeed);
    // Whole numbers only: a gravity of 9.8 in the room settings acts as 9.
    w->SetGravity(static_cast<float>(Physics_Truncate(gravityX)),
                  static_cast<float>(Physics_Truncate(gravityY)));
    return w;
}

// ---- The frame -----------------------------------------------------------------------------------

void PhysicsWorldUpdate(CPhysicsWorld* w, int32_t frameRate, bool anyInstanceOnPath) {
    if (!w || frameRate <= 0) return;
    const float scale = w->scale;
    CRoom* room = Run_CurrentRoom;
    // Paths advance while paused too; a path moves a static or kinematic body with its instance.
    if (anyInstanceOnPath && room) {
        for (CInstance *i = room->active.first, *next; i; i = next) {
            next = i->roomNext;
            if (!i->pathTimeline || !i->IsLive()) continue;
            if (Instance_AdvancePath(i)) PerformInstanceEvent(i, i, EVENT_OTHER, OTHER_END_OF_PATH);
            CPhysicsObject* obj = i->physicsObject;
            if (obj && obj->body && obj->world == w && obj->body->GetType() != b2_dynamicBody)
                obj->SetPosition(i->x * scale, i->y * scale);
        }
    }
    if (w->paused) return;
    b2World* world = w->world;
    // The bodies whose instances are placed after the steps, in the world's order. Instances and
    // their records lie far apart, and each is reached through the one before: the walk of the list
    // fetches each instance (its user data is read beside the walk, off the chain of bodies), and
    // every pass over the bodies fetches the body's user data some bodies ahead, the instance nearer
    // and its record nearer still.
    std::vector<b2Body*>& placed = w->placedBodies;
    placed.clear();
    for (b2Body* b = world->GetBodyList(); b; b = b->GetNext()) {
        placed.push_back(b);
        if (CInstance* inst = BodyInstance(b)) Prefetch(&inst->physicsObject);
    }
    constexpr size_t kBodyAhead = 48, kInstanceAhead = 32, kRecordAhead = 16;
    size_t kept = 0;
    for (size_t k = 0, n = placed.size(); k < n; ++k) {
        if (k + kRecordAhead < n)
            if (CInstance* ahead = BodyInstance(placed[k + kRecordAhead])) Prefetch(ahead->physicsObject);
        b2Body* b = placed[k];
        CInstance* inst = BodyInstance(b);
        if (!inst || !inst->physicsObject) continue;
        if (inst->flags & INST_DESTROYED) {
            Physics_DestroyInstanceBody(inst); // the library destroys no other body with it
            continue;
        }
        inst->physicsObject->prevX = b->GetPosition().x;
        inst->physicsObject->prevY = b->GetPosition().y;
        placed[kept++] = b;
    }
    placed.resize(kept);
    // Counted down in double: the single-precision ratio less 1 is exact below 2^24, where both
    // count alike, and past it would round back to itself and never reach 0.
    double n = static_cast<float>(w->updateSpeed) / static_cast<float>(frameRate);
    const float dt = 1.0f / static_cast<float>(w->updateSpeed);
    // Particles move first in each sub-step, so the impulses they give bodies act in the same step.
    for (; n > 0; n -= 1.0) {
        const float h = n > 1 ? dt : static_cast<float>(n) * dt;
        w->particles->Step(h);
        world->Step(h, w->updateIterations, w->updateIterations);
    }
    w->RecordReportedContacts();
    world->ClearForces();
    // The steps make and destroy no body: the same bodies, in the same order, as the list has now.
    for (size_t k = 0, count = placed.size(); k < count; ++k) {
        if (k + kBodyAhead < count) Prefetch(&placed[k + kBodyAhead]->GetUserData());
        if (k + kInstanceAhead < count) {
            CInstance* ahead = BodyInstance(placed[k + kInstanceAhead]);
            Prefetch(&ahead->physicsObject);
            Prefetch(&ahead->x);
            Prefetch(&ahead->checkLink); // the collision lists the entry refresh links it into
            Prefetch(&ahead->staleBoxLink);
        }
        if (k + kRecordAhead < count) Prefetch(BodyInstance(placed[k + kRecordAhead])->physicsObject);
        b2Body* b = placed[k];
        CInstance* inst = BodyInstance(b);
        const float angle = b->GetAngle();
        const b2Vec2 r = Rotate(inst->physicsObject->offsetX, inst->physicsObject->offsetY, angle);
        inst->x = b->GetPosition().x / scale + r.x;
        inst->y = b->GetPosition().y / scale + r.y;
        // As SetImageAngle would, but the collision entry is refreshed once, below, for the whole
        // placement.
        const float imageAngle = -angle * 180.0f / PHYSICS_PI;
        if (imageAngle != inst->image_angle) {
            inst->image_angle = imageAngle;
            inst->UpdateDefaultTransformFlag();
        }
        inst->flags |= INST_BBOX_STALE;
        inst->UpdateCollisionEntry();
    }
    // The last contact recorded goes first. An entry's pointers stay valid while its events run:
    // nothing is recorded outside a step. Entries, fixtures, bodies and instances lie far apart and
    // each is found through the one before, so the entries below the current one are worked through
    // in stages: at each pop the eighth below is fetched, the sixth's fixtures, the fourth's bodies'
    // user data and the second's instances. Each stage reads the pointers an earlier one fetched,
    // after the events before it ran: a fixture still named by an entry is alive (a fixture that goes
    // leaves every entry first), and with it its body and the body's instance.
    PhysicsContactEntry* entries = nullptr;
    auto fixturesOf = [&](int32_t index, auto&& visit) {
        const PhysicsContactEntry& e = entries[index];
        if (e.fixtureA && e.fixtureB) {
            visit(e.fixtureA);
            visit(e.fixtureB);
        }
    };
    while (PhysicsContactEntry* e = w->contacts.Pop()) {
        entries = w->contacts.entries;
        const int32_t left = w->contacts.count;
        if (left >= 8) Prefetch(&entries[left - 8]);
        if (left >= 6) fixturesOf(left - 6, [](b2Fixture* f) { Prefetch(f); });
        if (left >= 4) fixturesOf(left - 4, [](b2Fixture* f) { Prefetch(&f->GetBody()->GetUserData()); });
        if (left >= 2)
            fixturesOf(left - 2, [](b2Fixture* f) {
                if (CInstance* i = BodyInstance(f->GetBody())) {
                    Prefetch(i);
                    Prefetch(&i->flags);
                }
            });
        if (!e->fixtureA || !e->fixtureB) continue;
        CInstance* a = BodyInstance(e->fixtureA->GetBody());
        CInstance* b = BodyInstance(e->fixtureB->GetBody());
        if (!a || !b) continue;
        w->currentContact = e;
        if (!((a->flags | b->flags) & (INST_DESTROYED | INST_DESTROY_PENDING))) {
            PerformInstanceEvent(a, b, EVENT_COLLISION, b->object_index);
            PerformInstanceEvent(b, a, EVENT_COLLISION, a->object_index);
        }
        w->currentContact = nullptr;
    }
}

void PhysicsWorld_RoomStep(CRoom* room) {
    if (!room || !room->physicsWorld) return;
    bool onPath = false;
    for (CInstance* i = room->active.first; i && !onPath; i = i->roomNext)
        onPath = i->pathTimeline && i->pathTimeline->path_index >= 0;
    PhysicsWorldUpdate(room->physicsWorld, g_FrameRateTimer.GetWholeFrameRate(), onPath);
}
