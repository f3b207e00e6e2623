// The particle builtins (rows 55 to 98 of the physics registration). Each needs the current room's
// world and reports its absence with its own name (some share another builtin's name, as listed).
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Function/Function_Physics.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Registry.h"
#include <cmath>
#include <iterator>

namespace {

// ArgRef takes this as the kind of reference it should read an argument as; the result is then cut
// to a plain 32-bit index.
constexpr int32_t REF_BUFFER = 0x8000001;
constexpr int32_t REF_SPRITE = 0x1000001;
// Box2D measures angles in radians and scripts get degrees, so a group turned by PHYSICS_PI / 2
// reads as 90.
constexpr float kToDegrees = 180.0f / PHYSICS_PI;

void ParticleNumber(RValue& r, double v) {
    InitReal(&r, v);
}

// A null return means the error has been raised already, so callers just leave and must not raise
// a second one.
CPhysicsWorld* World(const char* name) {
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) RaiseScriptError("%s() The current room does not have a physics world representation", name);
    return w;
}

// The world for a builtin with a result: -1 first.
CPhysicsWorld* World(RValue& r, const char* name) {
    // Writing -1 before the lookup means that a builtin which leaves early, for want of a world or
    // after a refusal, still hands the script a number.
    ParticleNumber(r, -1);
    return World(name);
}

// Takes the name from g_CurrentBuiltin, so one helper can report for whichever builtin is running.
// It returns false in every case, which lets a check end in "|| Refuse(...)" and count as failed.
bool Refuse(const char* why) {
    RaiseScriptError("%s: %s", BuiltinNameOrUnknown(g_CurrentBuiltin), why);
    return false;
}

// Unused parameters default to 0, which is finite, so the same check serves one to four values.
// Infinity and NaN both fail it. The message is raised only on failure, and the caller is expected
// to return without touching the world.
bool Finite(float a, float b = 0, float c = 0, float d = 0) {
    return (std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d)) ||
           Refuse("values that are not numbers cannot be used");
}

// Returns null once the error is raised, so callers test the pointer but add no message of their
// own. An unset lookup pointer counts as a buffer that was not found.
IBuffer* BufferArg(RValue* a, int i) {
    const int32_t index = static_cast<int32_t>(ArgRef(a, i, REF_BUFFER, false));
    IBuffer* b = g_PhysicsFindBuffer ? g_PhysicsFindBuffer(index) : nullptr;
    if (!b) RaiseScriptErrorText("Illegal Buffer Index");
    return b;
}

// ---- particles ----

void F_Create(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const uint32_t flags = ArgUInt32(a, 0);
    const float x = ArgFloat(a, 1), y = ArgFloat(a, 2), vx = ArgFloat(a, 3), vy = ArgFloat(a, 4);
    // The cast from signed to unsigned keeps the bit pattern: a script value of -1 becomes
    // 0xFFFFFFFF.
    const uint32_t colour = static_cast<uint32_t>(ArgInt32(a, 5));
    const float alpha = ArgFloat(a, 6);
    const int32_t category = ArgInt32(a, 7);
    CPhysicsWorld* w = World(r, "physics_particle_create");
    if (!w) return;
    // Scripts speak in room units and the physics world in its own, so positions and velocities
    // are multiplied by the scale on the way in. With a scale of 0.1, x = 320 becomes 32. Flags,
    // colour, alpha and category are not lengths and pass unchanged.
    const float s = w->scale;
    ParticleNumber(r, w->CreateParticle(flags, x * s, y * s, vx * s, vy * s, colour, alpha, category));
}

void F_Delete(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t index = ArgInt32(a, 0);
    if (CPhysicsWorld* w = World("physics_particle_delete")) w->particles->DestroyParticle(index);
}

void F_DeleteRegionCircle(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const float x = ArgFloat(a, 0), y = ArgFloat(a, 1), radius = ArgFloat(a, 2);
    CPhysicsWorld* w = World("physics_particle_delete_region_circle");
    // The world is tested first, so a call without one raises a single error and not a second one
    // about its values.
    if (!w || !Finite(x, y, radius)) return;
    b2CircleShape c;
    c.m_p.Set(x * w->scale, y * w->scale);
    c.m_radius = radius * w->scale;
    // The shape's centre is already in world coordinates, so the transform must add nothing.
    // Box2D's default constructor leaves a transform uninitialised, which is why SetIdentity has
    // to run before it is used.
    b2Transform identity;
    identity.SetIdentity();
    w->particles->DestroyInShape(c, identity);
}

void F_DeleteRegionBox(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const float x = ArgFloat(a, 0), y = ArgFloat(a, 1), hw = ArgFloat(a, 2), hh = ArgFloat(a, 3);
    CPhysicsWorld* w = World("physics_particle_delete_region_box");
    if (!w || !Finite(x, y, hw, hh)) return;
    const float s = w->scale;
    b2PolygonShape box;
    // SetAsBox takes half sizes around a centre. With a scale of 0.1, the arguments 100, 50, 20,
    // 10 give a centre of (10, 5) and a box from 8 to 12 across and 4 to 6 down.
    box.SetAsBox(hw * s, hh * s, b2Vec2(x * s, y * s), 0);
    b2Transform identity;
    identity.SetIdentity();
    w->particles->DestroyInShape(box, identity);
}

// The polygon comes as a list of alternating x and y values in room units. An id without a list,
// or a list too short for one point, ends the call with no message from here; a list that gives
// points but no usable polygon is refused with one.
void F_DeleteRegionPoly(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ArgInt32(a, 0);
    CPhysicsWorld* w = World("physics_particle_delete_region_poly");
    if (!w) return;
    const CDS_List* list = DS_GetList(id);
    if (!list) return;
    b2Vec2 points[b2_maxPolygonVertices];
    // The division drops an odd value at the end: a list of 7 values gives 3 points and the
    // seventh is ignored.
    int32_t n = list->Size() / 2;
    // The points array has a fixed size, so this limit must stay ahead of the copying loop. Points
    // past the limit are dropped and the polygon is built from those before it.
    if (n > b2_maxPolygonVertices) n = b2_maxPolygonVertices;
    if (n == 0) return;
    // ArgFloat is used on the list's items as if they were an argument array, so point k has its x
    // at item 2k and its y at item 2k + 1. Point 2 is read from items 4 and 5.
    for (int32_t k = 0; k < n; ++k)
        points[k].Set(ArgFloat(list->m_items, 2 * k) * w->scale,
                      ArgFloat(list->m_items, 2 * k + 1) * w->scale);
    // This has to come before poly.Set, because Box2D asserts on too few points or a degenerate
    // outline instead of reporting them to the script.
    if (!Physics_PolygonIsSound(points, n)) {
        Refuse("the polygon needs 3 to 8 points that are not all in a line");
        return;
    }
    b2PolygonShape poly;
    poly.Set(points, n);
    b2Transform identity;
    identity.SetIdentity();
    w->particles->DestroyInShape(poly, identity);
}

void F_SetFlags(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t index = ArgInt32(a, 0);
    const uint32_t flags = ArgUInt32(a, 1);
    if (CPhysicsWorld* w = World("physics_particle_group_delete")) w->particles->SetFlags(index, flags);
}

void F_SetCategoryFlags(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t category = ArgInt32(a, 0);
    const uint32_t flags = ArgUInt32(a, 1);
    CPhysicsWorld* w = World("physics_particle_group_delete");
    if (!w) return;
    CPhysicsParticleSystem* p = w->particles;
    // The category is the user data kept with each particle. Category 0 selects every particle, so
    // particles created with category 0 cannot be picked out on their own here.
    for (int32_t i = 0; i < p->Count(); ++i)
        if (category == 0 || p->UserData(i) == category) p->SetFlags(i, flags);
}

void F_Draw(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const uint32_t mask = ArgUInt32(a, 0);
    const int32_t category = ArgInt32(a, 1);
    const int32_t sprite = static_cast<int32_t>(ArgRef(a, 2, REF_SPRITE, false));
    const int32_t frame = ArgInt32(a, 3);
    // Nothing is scaled here: the mask, category, sprite and frame go to the world as the script
    // gave them.
    if (CPhysicsWorld* w = World("physics_particles_draw")) w->DrawParticles(mask, category, sprite, frame);
}

void F_DrawExt(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const uint32_t mask = ArgUInt32(a, 0);
    const int32_t category = ArgInt32(a, 1);
    const int32_t sprite = static_cast<int32_t>(ArgRef(a, 2, REF_SPRITE, false));
    const int32_t frame = ArgInt32(a, 3);
    const float xs = ArgFloat(a, 4), ys = ArgFloat(a, 5), angle = ArgFloat(a, 6);
    const uint32_t colour = static_cast<uint32_t>(ArgInt32(a, 7));
    const float alpha = ArgFloat(a, 8);
    if (CPhysicsWorld* w = World("physics_particles_draw"))
        w->DrawParticlesExt(mask, category, sprite, frame, xs, ys, angle, colour, alpha);
}

void F_Count(RValue& r, CInstance*, CInstance*, int, RValue*) {
    if (CPhysicsWorld* w = World(r, "physics_particle_count")) ParticleNumber(r, w->particles->Count());
}

// The result is -1 whether or not anything was written; the data itself goes into the buffer. The
// range runs from 0 up to but not including the particle count, so it takes in the whole system.
void F_GetData(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    ParticleNumber(r, -1);
    CPhysicsWorld* w = World("physics_particle_data");
    if (!w) return;
    IBuffer* b = BufferArg(a, 0);
    const uint32_t bits = ArgUInt32(a, 1);
    // A bad buffer has already been reported by BufferArg, so this only has to skip the write.
    if (b) w->WriteParticleData(b, bits, 0, w->particles->Count());
}

void F_GetDataParticle(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    // Registered with two arguments, reads three: a short call reads the missing one as undefined.
    PaddedArgs a(argc, args, 3);
    ParticleNumber(r, -1);
    const int32_t index = ArgInt32(a, 0);
    CPhysicsWorld* w = World("physics_particle_get_data_particle");
    if (!w) return;
    IBuffer* b = BufferArg(a, 1);
    const uint32_t bits = ArgUInt32(a, 2);
    // The end of the range is exclusive, so index 5 is passed as 5 to 6 and covers a single
    // particle.
    if (b) w->WriteParticleData(b, bits, index, index + 1);
}

// ---- groups ----

void F_GroupBegin(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const uint32_t flags = ArgUInt32(a, 0), groupFlags = ArgUInt32(a, 1);
    const float x = ArgFloat(a, 2), y = ArgFloat(a, 3), angle = ArgFloat(a, 4);
    const float vx = ArgFloat(a, 5), vy = ArgFloat(a, 6), spin = ArgFloat(a, 7);
    const uint32_t colour = static_cast<uint32_t>(ArgInt32(a, 8));
    const float alpha = ArgFloat(a, 9), strength = ArgFloat(a, 10);
    const int32_t category = ArgInt32(a, 11);
    CPhysicsWorld* w = World("physics_particle_group_begin");
    // The values are checked in two calls because Finite takes at most four. The conditions stop
    // at the first failure, so at most one error is raised.
    if (!w || !Finite(x, y, angle) || !Finite(vx, vy, spin)) return;
    const float s = w->scale;
    // Position and linear velocity are lengths and are scaled. The angle and spin are not, and are
    // handed over as given.
    w->BeginParticleGroup(flags, groupFlags, x * s, y * s, angle, vx * s, vy * s, spin, colour, alpha,
                          strength, category);
}

void F_GroupCircle(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const float radius = ArgFloat(a, 0);
    CPhysicsWorld* w = World("physics_particle_group_circle");
    // The shape is only noted in the world here; no particles come into being until the group is
    // ended.
    if (w && Finite(radius)) w->SetPendingCircle(radius * w->scale);
}

void F_GroupBox(RValue&, CInstance*, CInstance*, int, RValue* a) {
    float hw = ArgFloat(a, 0), hh = ArgFloat(a, 1);
    CPhysicsWorld* w = World("physics_particle_group_box");
    if (!w || !Finite(hw, hh)) return;
    // A size of exactly 0 is replaced by 1 room unit before scaling, so the box keeps some extent
    // in both directions. With a scale of 0.1, sizes 0 and 16 are passed as 0.1 and 1.6. Negative
    // sizes are not changed.
    if (hw == 0) hw = 1;
    if (hh == 0) hh = 1;
    w->SetPendingBox(hw * w->scale, hh * w->scale);
}

void F_GroupPolygon(RValue&, CInstance*, CInstance*, int, RValue*) {
    // No outline is given at this point: it is built up by later calls to the add point builtin
    // and judged when the group is ended.
    if (CPhysicsWorld* w = World("physics_particle_group_polygon")) w->SetPendingPolygon();
}

void F_GroupAddPoint(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const float x = ArgFloat(a, 0), y = ArgFloat(a, 1);
    CPhysicsWorld* w = World("physics_particle_group_add_point");
    // Points are not counted or tested for shape here. A polygon that cannot be used comes to
    // light in F_GroupEnd, which reports it.
    if (w && Finite(x, y)) w->AddPendingPoint(x * w->scale, y * w->scale);
}

// Turns the pending group into a real one and returns its slot, the number the other group
// builtins take.
void F_GroupEnd(RValue& r, CInstance*, CInstance*, int, RValue*) {
    CPhysicsWorld* w = World(r, "physics_particle_group_end");
    if (!w) return;
    const int32_t slot = w->EndParticleGroup();
    // The two failure codes are meant for this function alone and must not reach the script as
    // slots. Each is turned into an error, and the result stays at the -1 that World wrote.
    if (slot == PARTICLE_GROUP_TOO_LARGE) {
        Refuse("the shape holds more particles than a particle system can");
        return;
    }
    if (slot == PARTICLE_GROUP_BAD_POLYGON) {
        Refuse("the polygon needs 3 to 8 points that are not all in a line");
        return;
    }
    ParticleNumber(r, slot);
}

void F_GroupJoin(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t keep = ArgInt32(a, 0), merge = ArgInt32(a, 1);
    CPhysicsWorld* w = World("physics_particle_group_join");
    if (!w) return;
    CParticleGroup* ga = w->particles->GroupAt(keep);
    CParticleGroup* gb = w->particles->GroupAt(merge);
    // Both slots must hold a group. If either is empty or invalid, nothing is joined and no error
    // is raised.
    if (ga && gb) w->particles->JoinGroups(ga, gb);
}

void F_GroupDelete(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t slot = ArgInt32(a, 0);
    if (CPhysicsWorld* w = World("physics_particle_group_delete"))
        w->particles->DestroyGroup(w->particles->GroupAt(slot));
}

// Like the other data builtins it leaves the result at -1, also after a write. A slot without a
// group writes nothing and raises no error, while a bad buffer index does raise one.
void F_GroupGetData(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    ParticleNumber(r, -1);
    const int32_t slot = ArgInt32(a, 0);
    CPhysicsWorld* w = World("physics_particle_group_get_data");
    if (!w) return;
    IBuffer* b = BufferArg(a, 1);
    const uint32_t bits = ArgUInt32(a, 2);
    const CParticleGroup* g = w->particles->GroupAt(slot);
    // A group's particles lie next to each other in the system, so one range covers them. As in
    // the other calls, the end is exclusive: first 10 and last 14 mean particles 10 to 13.
    if (b && g) w->WriteParticleData(b, bits, g->first, g->last);
}

// A group reading: -1 without a world, 0 for an invalid or empty slot. `Name` is the builtin's name in
// its message.
using GroupReading = double (*)(const CPhysicsWorld*, const CParticleGroup*);
// Both the message name and the reading are template arguments, so each use in the table becomes a
// separate function with the plain TRoutine signature. A new group reading needs only a small
// reader, a name array and a row.
template <const char* Name, GroupReading Read>
void F_GroupValue(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const int32_t slot = ArgInt32(a, 0);
    CPhysicsWorld* w = World(r, Name);
    if (!w) return;
    const CParticleGroup* g = w->particles->GroupAt(slot);
    // Readers are called only with a group that exists, so they need no null test of their own.
    ParticleNumber(r, g ? Read(w, g) : 0.0);
}

// Gives the values in the world's own units. The readers below divide lengths by the scale to get
// back to room units: with a scale of 0.1, a centre at 3.2 reads as 32.
ParticleGroupStatistics Stats(const CPhysicsWorld* w, const CParticleGroup* g) {
    return w->particles->Statistics(g);
}
double GroupCount(const CPhysicsWorld*, const CParticleGroup* g) {
    return g->Count();
}
// Mass is returned in the physics world's units, with no conversion by the scale; the same holds
// for the inertia.
double GroupMass(const CPhysicsWorld* w, const CParticleGroup* g) {
    return Stats(w, g).mass;
}
double GroupInertia(const CPhysicsWorld* w, const CParticleGroup* g) {
    return Stats(w, g).inertia;
}
double GroupCentreX(const CPhysicsWorld* w, const CParticleGroup* g) {
    return Stats(w, g).centre.x / w->scale;
}
double GroupCentreY(const CPhysicsWorld* w, const CParticleGroup* g) {
    return Stats(w, g).centre.y / w->scale;
}
double GroupVelX(const CPhysicsWorld* w, const CParticleGroup* g) {
    return Stats(w, g).linearVelocity.x / w->scale;
}
double GroupVelY(const CPhysicsWorld* w, const CParticleGroup* g) {
    return Stats(w, g).linearVelocity.y / w->scale;
}
double GroupAngVel(const CPhysicsWorld* w, const CParticleGroup* g) {
    return Stats(w, g).angularVelocity * kToDegrees;
}
// Position and angle come from the group's transform, not from its statistics, so they need not
// agree with the centre of mass that GroupCentreX and GroupCentreY return.
double GroupX(const CPhysicsWorld* w, const CParticleGroup* g) {
    return g->transform.p.x / w->scale;
}
double GroupY(const CPhysicsWorld* w, const CParticleGroup* g) {
    return g->transform.p.y / w->scale;
}
double GroupAngle(const CPhysicsWorld*, const CParticleGroup* g) {
    return g->transform.q.GetAngle() * kToDegrees;
}
double GroupFlags(const CPhysicsWorld*, const CParticleGroup* g) {
    return g->groupFlags;
}

// These are named arrays because C++ does not accept a string literal as a template argument;
// F_GroupValue needs an object with static storage to point at.
constexpr char kGroupCount[] = "physics_particle_group_count";
constexpr char kGroupMass[] = "physics_particle_group_get_mass";
constexpr char kGroupInertia[] = "physics_particle_group_get_inertia";
constexpr char kGroupCentreX[] = "physics_particle_group_get_centre_x";
constexpr char kGroupCentreY[] = "physics_particle_group_get_centre_y";
constexpr char kGroupVelX[] = "physics_particle_group_get_vel_x";
constexpr char kGroupVelY[] = "physics_particle_group_get_vel_y";
constexpr char kGroupX[] = "physics_particle_group_get_x"; // also the angular velocity's message
constexpr char kGroupY[] = "physics_particle_group_get_y";
constexpr char kGroupAngle[] = "physics_particle_group_get_angle";
constexpr char kParticleCreate[] = "physics_particle_create"; // the group flags' message

void F_SetGroupFlags(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t slot = ArgInt32(a, 0);
    const uint32_t flags = ArgUInt32(a, 1);
    CPhysicsWorld* w = World("physics_particle_group_delete");
    if (!w) return;
    // The new value replaces the whole set of group flags. To add one flag a script must read the
    // current ones and combine them first: setting 2 on a group that has 1 leaves 2, not 3.
    if (CParticleGroup* g = w->particles->GroupAt(slot)) g->groupFlags = flags;
}

// ---- settings ----

template <typename F> void Setting(RValue& r, const char* name, F f) {
    // The function f runs only when there is a world, so the small readers passed in below can use
    // it without a test. Without a world the result stays -1.
    if (CPhysicsWorld* w = World(r, name)) ParticleNumber(r, f(w));
}

void F_GetMaxCount(RValue& r, CInstance*, CInstance*, int, RValue*) {
    Setting(r, "physics_particle_max_count",
            [](CPhysicsWorld* w) { return w->particles->Settings().maxCount; });
}
void F_GetRadius(RValue& r, CInstance*, CInstance*, int, RValue*) {
    // The radius is kept in world units, so it is divided here and multiplied in F_SetRadius. With
    // a scale of 0.1, a script's radius of 4 is stored as about 0.4 and reads back as about 4.
    Setting(r, "physics_particle_radius",
            [](CPhysicsWorld* w) { return w->particles->Settings().radius / w->scale; });
}
void F_GetDensity(RValue& r, CInstance*, CInstance*, int, RValue*) {
    Setting(r, "physics_particle_density", [](CPhysicsWorld* w) { return w->particles->Settings().density; });
}
void F_GetDamping(RValue& r, CInstance*, CInstance*, int, RValue*) {
    Setting(r, "physics_particle_damping", [](CPhysicsWorld* w) { return w->particles->Settings().damping; });
}
void F_GetGravityScale(RValue& r, CInstance*, CInstance*, int, RValue*) {
    Setting(r, "physics_particle_gravity_scale",
            [](CPhysicsWorld* w) { return w->particles->Settings().gravityScale; });
}

void F_SetMaxCount(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t count = ArgInt32(a, 0);
    CPhysicsWorld* w = World("physics_particle_set_max_count");
    // The limits are enforced by the particle system, whose setters return false for a value they
    // do not take; this and the setters below turn that into an error. Testing w first keeps a
    // missing world from raising a second message.
    if (w && !w->particles->SetMaxCount(count)) Refuse("the count must be 0 or more");
}
void F_SetRadius(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const float radius = ArgFloat(a, 0);
    CPhysicsWorld* w = World("physics_particle_set_radius");
    // The radius is scaled before it is tested, so the system judges the value it would store.
    if (w && !w->particles->SetRadius(radius * w->scale)) Refuse("the radius must be a number above 0");
}
void F_SetDensity(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const float density = ArgFloat(a, 0);
    CPhysicsWorld* w = World("physics_particle_set_radius");
    if (w && !w->particles->SetDensity(density)) Refuse("the density must be a number above 0");
}
void F_SetDamping(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const float damping = ArgFloat(a, 0);
    CPhysicsWorld* w = World("physics_particle_set_damping");
    if (w && !w->particles->SetDamping(damping)) Refuse("the damping must be a number of 0 or more");
}
void F_SetGravityScale(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const float scale = ArgFloat(a, 0);
    CPhysicsWorld* w = World("physics_particle_set_gravity_scale");
    if (w && !w->particles->SetGravityScale(scale)) Refuse("the gravity scale must be a number");
}

// The order of the rows is the registration order, so a row moved or inserted shifts the position
// of those after it. The last number is the declared argument count, which can differ from what
// the routine reads: the group circle row declares 2 while F_GroupCircle reads only the first.
const PhysicsBuiltinRow kParticleBuiltins[] = {
    {"physics_particle_create", F_Create, 8},
    {"physics_particle_delete", F_Delete, 1},
    {"physics_particle_delete_region_circle", F_DeleteRegionCircle, 3},
    {"physics_particle_delete_region_box", F_DeleteRegionBox, 4},
    {"physics_particle_delete_region_poly", F_DeleteRegionPoly, 1},
    {"physics_particle_set_flags", F_SetFlags, 2},
    {"physics_particle_set_category_flags", F_SetCategoryFlags, 2},
    {"physics_particle_draw", F_Draw, 4},
    {"physics_particle_draw_ext", F_DrawExt, 9},
    {"physics_particle_count", F_Count, 0},
    {"physics_particle_get_data", F_GetData, 2},
    {"physics_particle_get_data_particle", F_GetDataParticle, 2},
    {"physics_particle_group_begin", F_GroupBegin, 12},
    {"physics_particle_group_circle", F_GroupCircle, 2},
    {"physics_particle_group_box", F_GroupBox, 3},
    {"physics_particle_group_polygon", F_GroupPolygon, 1},
    {"physics_particle_group_add_point", F_GroupAddPoint, 3},
    {"physics_particle_group_end", F_GroupEnd, 0},
    {"physics_particle_group_join", F_GroupJoin, 2},
    {"physics_particle_group_delete", F_GroupDelete, 1},
    {"physics_particle_group_count", F_GroupValue<kGroupCount, GroupCount>, 1},
    {"physics_particle_group_get_data", F_GroupGetData, 3},
    {"physics_particle_group_get_mass", F_GroupValue<kGroupMass, GroupMass>, 1},
    {"physics_particle_group_get_inertia", F_GroupValue<kGroupInertia, GroupInertia>, 1},
    {"physics_particle_group_get_centre_x", F_GroupValue<kGroupCentreX, GroupCentreX>, 1},
    {"physics_particle_group_get_centre_y", F_GroupValue<kGroupCentreY, GroupCentreY>, 1},
    {"physics_particle_group_get_vel_x", F_GroupValue<kGroupVelX, GroupVelX>, 1},
    {"physics_particle_group_get_vel_y", F_GroupValue<kGroupVelY, GroupVelY>, 1},
    {"physics_particle_group_get_ang_vel", F_GroupValue<kGroupX, GroupAngVel>, 1},
    {"physics_particle_group_get_x", F_GroupValue<kGroupX, GroupX>, 1},
    {"physics_particle_group_get_y", F_GroupValue<kGroupY, GroupY>, 1},
    {"physics_particle_group_get_angle", F_GroupValue<kGroupAngle, GroupAngle>, 1},
    {"physics_particle_set_group_flags", F_SetGroupFlags, 2},
    {"physics_particle_get_group_flags", F_GroupValue<kParticleCreate, GroupFlags>, 1},
    {"physics_particle_get_max_count", F_GetMaxCount, 0},
    {"physics_particle_get_radius", F_GetRadius, 0},
    {"physics_particle_get_density", F_GetDensity, 0},
    {"physics_particle_get_damping", F_GetDamping, 0},
    {"physics_particle_get_gravity_scale", F_GetGravityScale, 0},
    {"physics_particle_set_max_count", F_SetMaxCount, 1},
    {"physics_particle_set_radius", F_SetRadius, 1},
    {"physics_particle_set_density", F_SetDensity, 1},
    {"physics_particle_set_damping", F_SetDamping, 1},
    {"physics_particle_set_gravity_scale", F_SetGravityScale, 1},
};

} // namespace

// The table has static storage, so the pointer stays valid for the whole run and must not be
// freed. The count is taken from the array itself and follows any change to the rows; the count
// pointer must not be null.
const PhysicsBuiltinRow* Physics_ParticleBuiltins(int32_t* count) {
    *count = static_cast<int32_t>(std::size(kParticleBuiltins));
    return kParticleBuiltins;
}
