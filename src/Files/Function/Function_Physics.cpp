// The physics builtins of the world, fixtures, bodies and joints (rows 1 to 54 of the registration);
// the particle builtins (rows 55 to 98) are in Function_Physics_Particles.cpp.
#include "Files/Function/Function_Physics.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Object.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Iterator.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Main.h"
#include "Platform/Timing.h"
#include <cmath>
#include <initializer_list>

// Turns script calls into work on the current room's physics world, on fixture definitions, on the
// calling instance's body and on joints, and registers those calls by name. A typical routine
// reads its arguments, looks up its target through a helper that raises the script error itself,
// and goes on only if that lookup gave something. Lengths and positions are generally multiplied
// by the world's scale before they reach Box2D. So a room needs its world first, then fixtures are
// defined and bound, and only then can joints link two instances that have bodies in that world.
// The joint creators share one path: find both bodies, check them, fill a Box2D definition, add it
// to the world and return the id.
IBuffer* (*g_PhysicsFindBuffer)(int32_t index) = Buffer_Get; // the buffer table; tests may point it elsewhere

// The pointer type alone proves nothing here: the kind field of the base object decides. Null is
// accepted and gives false, so callers need no test of their own.
bool Physics_IsInstance(const CInstance* instance) {
    const ZPObjectBase* o = instance;
    return o && o->m_kind == OBJECT_KIND_INSTANCE;
}

// Accepts -1, -2 and numbers from 0 up; any other negative number gives null without a search.
// Only the first match of the iterator is looked at: if that one is not an instance the result is
// null, and later matches are not tried.
CInstance* Physics_FindInstance(int32_t number, CInstance* self, CInstance* other) {
    if (number == -1 || number == -2 || number >= 0) {
        InstanceIterator it;
        it.Begin(number, self, other, false);
        CInstance* i = it.Current();
        return Physics_IsInstance(i) ? i : nullptr;
    }
    return nullptr;
}

namespace {

constexpr const char* kNoWorld = "The current room does not have a physics world representation";
constexpr const char* kNoRoom = "No room is available to create a physics world for";
constexpr const char* kNoBody = "The instance does not have an associated physics representation";
constexpr const char* kNoBindWorld = "Cannot bind a fixture if no physics world exists for the current room";
constexpr const char* kNoFixture = "The physics fixture does not exist";
constexpr const char* kNoJoint = "A joint does not exist";
// Multiplying by this turns degrees into radians, so 90 becomes PHYSICS_PI / 2.
constexpr float kToRadians = PHYSICS_PI / 180.0f;

void PhysicsNumber(RValue& r, double v) {
    InitReal(&r, v);
}

// The library cannot hold numbers that are not finite: such a call is refused with a message.
bool Numbers(std::initializer_list<float> values) {
    // Stops at the first bad value, so a call with several of them raises one message. NaN and
    // both infinities are refused.
    for (float v : values) {
        if (std::isfinite(v)) continue;
        RaiseScriptError("%s: values that are not numbers cannot be used",
                         BuiltinNameOrUnknown(g_CurrentBuiltin));
        return false;
    }
    return true;
}

// Returns null after raising the message, so a caller must test the result and leave its work
// undone when there is no world.
CPhysicsWorld* NeedWorld(const char* message = kNoWorld) {
    CPhysicsWorld* w = Physics_CurrentWorld();
    if (!w) RaiseScriptErrorText(message);
    return w;
}

// Like NeedWorld, but for the body of the calling instance. A self of another kind is replaced by
// null before the lookup, so it is not treated as an instance.
CPhysicsObject* NeedBody(CInstance* self) {
    CPhysicsObject* o = Physics_Body(Physics_IsInstance(self) ? self : nullptr);
    if (!o) RaiseScriptErrorText(kNoBody);
    return o;
}

// ---- world ----

void F_WorldCreate(RValue&, CInstance*, CInstance*, int, RValue* a) {
    // The scale is metres per pixel: at 0.1, a length of 32 pixels becomes 3.2 metres. The test
    // below is written as a negated comparison because NaN fails every comparison and is refused
    // that way; infinity would pass it and needs the separate finite test.
    const float scale = ArgFloat(a, 0);
    CRoom* room = Run_CurrentRoom;
    if (!room) return RaiseScriptErrorText(kNoRoom);
    // Every length is divided by the scale on the way out.
    if (!(scale > 0) || !std::isfinite(scale))
        return RaiseScriptErrorText(
            "physics_world_create: the pixel-to-metre scale must be a number above 0");
    // A new or reconfigured world starts with the current frame rate, cut to an integer, as its
    // update speed. A script that wants another value must set it after this call, because calling
    // create again overwrites it.
    const int32_t speed = Physics_Truncate(static_cast<float>(g_FrameRateTimer.GetFrameRate()));
    // A second call keeps the existing world and changes only these two fields. Nothing here
    // converts bodies or joints already in it, so they keep the metre values worked out with the
    // earlier scale.
    if (room->physicsWorld) {
        room->physicsWorld->scale = scale;
        room->physicsWorld->updateSpeed = speed;
    } else {
        room->physicsWorld = CPhysicsWorld::Create(scale, speed);
    }
}

// The room and its world for the world settings, with their two messages.
CPhysicsWorld* SettingsWorld() {
    // The room is tested separately so that a missing room gets its own message instead of the one
    // for a missing world.
    if (!Run_CurrentRoom) {
        RaiseScriptErrorText(kNoRoom);
        return nullptr;
    }
    return NeedWorld();
}

void F_WorldGravity(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const float x = ArgFloat(a, 0), y = ArgFloat(a, 1);
    // The world is looked up before the numbers are checked, so a missing world is the error
    // reported when both are wrong. Gravity is passed on as given, without the pixel scale.
    if (CPhysicsWorld* w = SettingsWorld(); w && Numbers({x, y})) w->SetGravity(x, y);
}
void F_WorldUpdateSpeed(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t v = ArgInt32(a, 0);
    if (CPhysicsWorld* w = SettingsWorld()) w->updateSpeed = v;
}
void F_WorldUpdateIterations(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t v = ArgInt32(a, 0);
    if (CPhysicsWorld* w = SettingsWorld()) w->updateIterations = v;
}
void F_WorldDrawDebug(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const uint32_t flags = ArgUInt32(a, 0);
    if (CPhysicsWorld* w = NeedWorld()) w->DrawDebug(flags);
}
void F_PauseEnable(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const bool pause = ArgBool(a, 0);
    if (CPhysicsWorld* w = NeedWorld("physics_pause_enable() The current room does not have a physics world "
                                     "representation"))
        w->paused = pause;
}

// ---- fixture definitions ----

CPhysicsFixture* NeedFixture(RValue* a) {
    // Argument 0 is the fixture id in every routine that uses this helper. Null means the error
    // has been raised and the caller must do nothing more.
    CPhysicsFixture* f = CPhysicsFixture_Get(ArgInt32(a, 0));
    if (!f) RaiseScriptErrorText(kNoFixture);
    return f;
}

void F_FixtureCreate(RValue& r, CInstance*, CInstance*, int, RValue*) {
    // Scripts hold the id, not a pointer; later calls find the definition again through
    // NeedFixture.
    PhysicsNumber(r, CPhysicsFixture_Create()->id);
}
void F_FixtureSetKinematic(RValue&, CInstance*, CInstance*, int, RValue* a) {
    // This works in one direction: the builtin takes no flag, so it cannot turn the setting off
    // again.
    if (CPhysicsFixture* f = NeedFixture(a)) f->kinematic = true;
}
void F_FixtureSetAwake(RValue&, CInstance*, CInstance*, int, RValue* a) {
    if (CPhysicsFixture* f = NeedFixture(a)) f->awake = ArgBool(a, 1);
}

// Material setters: the value is stored in the definition only.
template <void (*Set)(CPhysicsFixture*, float)>
void F_FixtureMaterial(RValue&, CInstance*, CInstance*, int, RValue* a) {
    // Set is a template argument, so each material builtin is its own instantiation of this one
    // body. The value is read only when the definition exists, and a value that is not finite
    // leaves the definition as it was.
    CPhysicsFixture* f = NeedFixture(a);
    const float v = f ? ArgFloat(a, 1) : 0;
    if (f && Numbers({v})) Set(f, v);
}
void SetDensity(CPhysicsFixture* f, float v) {
    f->SetDensity(v);
}
void SetRestitution(CPhysicsFixture* f, float v) {
    f->SetRestitution(v);
}
void SetFriction(CPhysicsFixture* f, float v) {
    f->SetFriction(v);
}
void SetLinearDamping(CPhysicsFixture* f, float v) {
    f->linearDamping = v;
}
void SetAngularDamping(CPhysicsFixture* f, float v) {
    f->angularDamping = v;
}

void F_FixtureSetCollisionGroup(RValue&, CInstance*, CInstance*, int, RValue* a) {
    if (CPhysicsFixture* f = NeedFixture(a)) f->SetCollisionGroup(ArgInt32(a, 1));
}
void F_FixtureSetSensor(RValue&, CInstance*, CInstance*, int, RValue* a) {
    if (CPhysicsFixture* f = NeedFixture(a)) f->SetSensor(ArgBool(a, 1));
}

// Shape setters that scale lengths: the definition, then the world.
CPhysicsFixture* ScaledShape(RValue* a, CPhysicsWorld** w) {
    // The fixture is looked up before the world, so its message comes first when both are missing.
    // Callers pass an uninitialised world pointer, which is filled only on the way to success:
    // they may use it only when the returned fixture is not null.
    CPhysicsFixture* f = NeedFixture(a);
    if (!f) return nullptr;
    *w = NeedWorld();
    return *w ? f : nullptr;
}

void F_FixtureSetCircleShape(RValue&, CInstance*, CInstance*, int, RValue* a) {
    CPhysicsWorld* w;
    // The radius is converted at the moment of the call. With a scale of 0.1, a radius of 32 is
    // stored as 3.2; a later change of scale is not applied to it here.
    if (CPhysicsFixture* f = ScaledShape(a, &w)) f->SetCircleShape(ArgFloat(a, 1) * w->scale);
}
void F_FixtureSetBoxShape(RValue&, CInstance*, CInstance*, int, RValue* a) {
    CPhysicsWorld* w;
    if (CPhysicsFixture* f = ScaledShape(a, &w))
        f->SetBoxShape(ArgFloat(a, 1) * w->scale, ArgFloat(a, 2) * w->scale);
}
void F_FixtureSetEdgeShape(RValue&, CInstance*, CInstance*, int, RValue* a) {
    CPhysicsWorld* w;
    if (CPhysicsFixture* f = ScaledShape(a, &w))
        f->SetEdgeShape(ArgFloat(a, 1) * w->scale, ArgFloat(a, 2) * w->scale, ArgFloat(a, 3) * w->scale,
                        ArgFloat(a, 4) * w->scale);
}
void F_FixtureSetPolygonShape(RValue&, CInstance*, CInstance*, int, RValue* a) {
    // No world is needed, since no length is given yet. The points follow through
    // F_FixtureAddPoint, which does need one for the scale.
    if (CPhysicsFixture* f = NeedFixture(a)) f->SetPolygonShape();
}
void F_FixtureSetChainShape(RValue&, CInstance*, CInstance*, int, RValue* a) {
    if (CPhysicsFixture* f = NeedFixture(a)) f->SetChainShape(ArgBool(a, 1));
}
void F_FixtureAddPoint(RValue&, CInstance*, CInstance*, int, RValue* a) {
    CPhysicsWorld* w;
    // The null test on f must stay first in the condition below, because w has no value when the
    // lookup failed. A point that the definition turns down is reported to the script.
    CPhysicsFixture* f = ScaledShape(a, &w);
    if (f && !f->AddPoint(ArgFloat(a, 1) * w->scale, ArgFloat(a, 2) * w->scale))
        RaiseScriptErrorText(
            "The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 "
            "points");
}
void F_FixtureBind(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    // The result is -1 until the bind has returned its own answer. This is the same bind as the
    // extended form, with an offset of 0, 0.
    PhysicsNumber(r, -1);
    const int32_t id = ArgInt32(a, 0), target = ArgInt32(a, 1);
    PhysicsNumber(r, Physics_BindFixture(self, other, id, target, 0, 0));
}
void F_FixtureBindExt(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    PhysicsNumber(r, -1);
    const int32_t id = ArgInt32(a, 0), target = ArgInt32(a, 1);
    // Unlike the shape setters, this passes the offset on without scaling it, so
    // Physics_BindFixture receives the script's own units.
    const float x = ArgFloat(a, 2), y = ArgFloat(a, 3);
    PhysicsNumber(r, Physics_BindFixture(self, other, id, target, x, y));
}
void F_FixtureDelete(RValue&, CInstance*, CInstance*, int, RValue* a) {
    // The id goes straight to the delete call: no lookup is made here, and this routine raises no
    // error for an unknown id.
    CPhysicsFixture_Delete(ArgInt32(a, 0));
}

// ---- forces and body materials ----

using PointForce = void (CPhysicsObject::*)(float, float, float, float);

template <PointForce Apply> void F_ApplyAt(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    // Shared by force and impulse, in world and local form; Apply selects the method at compile
    // time. Only the point of application is a length and gets scaled, while fx and fy go through
    // unchanged.
    const float x = ArgFloat(a, 0), y = ArgFloat(a, 1), fx = ArgFloat(a, 2), fy = ArgFloat(a, 3);
    CPhysicsObject* o = NeedBody(self);
    // The world is asked for only once there is a body, so at most one of the two errors is
    // raised, and a world that is not null also proves that o is not null.
    CPhysicsWorld* w = o ? NeedWorld() : nullptr;
    // The scaled products are checked rather than the raw arguments, because a finite x can
    // overflow to infinity when multiplied: 3e38 times 2 is beyond the float range.
    if (w && Numbers({x * w->scale, y * w->scale, fx, fy})) (o->*Apply)(x * w->scale, y * w->scale, fx, fy);
}
void F_ApplyAngularImpulse(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    const float impulse = ArgFloat(a, 0);
    CPhysicsObject* o = NeedBody(self);
    // The world is not used by the call itself; asking for it makes a missing world an error
    // before the body is touched.
    if (o && NeedWorld() && Numbers({impulse})) o->ApplyAngularImpulse(impulse);
}
void F_ApplyTorque(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    const float torque = ArgFloat(a, 0);
    CPhysicsObject* o = NeedBody(self);
    if (o && Numbers({torque})) o->ApplyTorque(torque);
}
void F_MassProperties(RValue&, CInstance* self, CInstance*, int, RValue* a) {
    const float mass = ArgFloat(a, 0), x = ArgFloat(a, 1), y = ArgFloat(a, 2), inertia = ArgFloat(a, 3);
    CPhysicsObject* o = NeedBody(self);
    CPhysicsWorld* w = o ? NeedWorld() : nullptr;
    // The centre of mass is a position and is scaled; mass and inertia are not. No separate check
    // for finite numbers is made here, since SetMassProperties judges the values and its false
    // result becomes the message.
    if (w && !o->SetMassProperties(mass, x * w->scale, y * w->scale, inertia))
        RaiseScriptErrorText(
            "physics_mass_properties: the rotational inertia must stay above 0 about the centre of "
            "mass, and every value must be a number");
}
void F_DrawDebug(RValue&, CInstance* self, CInstance*, int, RValue*) {
    CPhysicsWorld* w = NeedWorld();
    if (!w) return;
    // An instance without a body draws nothing and raises no error, which is why NeedBody is not
    // used. The inverse scale leads from metres back to pixels: a scale of 0.1 gives 10, so 3.2
    // metres are drawn as 32 pixels.
    if (CPhysicsObject* o = Physics_Body(Physics_IsInstance(self) ? self : nullptr))
        Physics_DrawDebug(o, 1.0f / w->scale);
}
void F_TestOverlap(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    // Set first, so that every early return and a search without a hit answer 0.
    PhysicsNumber(r, 0);
    const float x = ArgFloat(a, 0), y = ArgFloat(a, 1), angle = ArgFloat(a, 2);
    const int32_t target = ArgInt32(a, 3);
    if (!NeedBody(self)) return;
    CPhysicsWorld* w = NeedWorld();
    if (!w) return;
    // Built once before the loop and used against each target. It takes the position in metres and
    // the angle in radians, so both are converted here.
    const CPhysicsWorld::OverlapProbe probe(self, x * w->scale, y * w->scale, angle * kToRadians);
    InstanceIterator it;
    for (it.Begin(target, self, other, false); CInstance* i = it.Current(); it.Next()) {
        if (!Physics_IsInstance(i) || !i->IsLive()) continue;
        // The first overlap settles the answer and ends the search.
        if (probe.Overlaps(i)) return PhysicsNumber(r, 1);
    }
}
void F_RemoveFixture(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    // Stays -1 if no live target has a body. Otherwise it becomes 1 or 0 for a fixture removed or
    // not removed.
    PhysicsNumber(r, -1);
    const int32_t target = ArgInt32(a, 0), id = ArgInt32(a, 1);
    if (!NeedWorld(kNoBindWorld)) return;
    InstanceIterator it;
    // All targets are visited, with no early exit, and each body overwrites the result. If the
    // first removes the fixture and the second does not have it removed, the script receives 0.
    for (it.Begin(target, self, other, false); CInstance* i = it.Current(); it.Next()) {
        if (!Physics_IsInstance(i) || !i->IsLive()) continue;
        if (CPhysicsObject* o = Physics_Body(i)) PhysicsNumber(r, o->RemoveFixture(id) ? 1 : 0);
    }
}

using MaterialGet = float (CPhysicsObject::*)(int32_t) const;
using MaterialSet = void (CPhysicsObject::*)(int32_t, float);

template <MaterialGet Get> void F_BodyMaterial(RValue& r, CInstance* self, CInstance*, int, RValue* a) {
    // A calling instance without a body gets the error and this -1. Get selects the property at
    // compile time, and id is handed to it as the script gave it.
    PhysicsNumber(r, -1);
    const int32_t id = ArgInt32(a, 0);
    if (CPhysicsObject* o = NeedBody(self)) PhysicsNumber(r, (o->*Get)(id));
}
template <MaterialSet Set, bool NotNegative = false>
void F_SetBodyMaterial(RValue& r, CInstance* self, CInstance*, int, RValue* a) {
    // The result is 0 whether or not the value was set; a failure shows only through the raised
    // error.
    PhysicsNumber(r, 0);
    const int32_t id = ArgInt32(a, 0);
    float v = ArgFloat(a, 1);
    // With NotNegative, as used for friction, -0.5 is stored as 0 instead of being refused. NaN is
    // not below 0, so it passes this line unchanged and is caught by Numbers.
    if (NotNegative && v < 0) v = 0;
    CPhysicsObject* o = NeedBody(self);
    if (o && Numbers({v})) (o->*Set)(id, v);
}

// ---- joints ----

struct JointBodies {
    // Can still be null after FindJointInstances has returned true, so it must be tested before
    // use; ReadyToJoin does that.
    CPhysicsWorld* world = nullptr;
    b2Body* a = nullptr;
    b2Body* b = nullptr;
};

// Steps 2 and 3 of every joint creation: both instances found, both with a body of the current
// world (a body of another room's world counts as none).
bool FindJointInstances(RValue* a, CInstance* self, CInstance* other, const char* missingBody,
                        JointBodies* out) {
    const int32_t n1 = ArgInt32(a, 0), n2 = ArgInt32(a, 1);
    // A number that stands for several instances joins only the first one found. The two lookups
    // run in argument order, so the first missing instance is the one named in the error.
    CInstance* i1 = Physics_FindInstance(n1, self, other);
    if (!i1) {
        RaiseScriptError("Unable to find instance: %d", n1);
        return false;
    }
    CInstance* i2 = Physics_FindInstance(n2, self, other);
    if (!i2) {
        RaiseScriptError("Unable to find instance: %d", n2);
        return false;
    }
    out->world = Physics_CurrentWorld();
    CPhysicsObject* o1 = Physics_Body(i1);
    CPhysicsObject* o2 = Physics_Body(i2);
    // Bodies are compared with the current world only if there is one. Two bodies without a
    // current world pass here, and the missing world is reported by a later step.
    if (!o1 || !o2 || (out->world && (o1->world != out->world || o2->world != out->world))) {
        RaiseScriptErrorText(out->world ? missingBody : kNoWorld);
        return false;
    }
    out->a = o1->body;
    out->b = o2->body;
    return true;
}

// Step 4 and the library's own demands on the bodies; then both are woken.
bool ReadyToJoin(JointBodies* j, const char* builtin) {
    // Must run after FindJointInstances has filled the structure and before the definition is
    // added to the world.
    if (!j->world) {
        RaiseScriptErrorText(kNoWorld);
        return false;
    }
    // Box2D does not allow a joint from a body to itself. The bodies are compared, not the
    // script's numbers, because two different numbers can lead to the same instance.
    if (j->a == j->b) {
        RaiseScriptError("%s: a joint needs two different bodies", builtin);
        return false;
    }
    // A sleeping body is not simulated, so a joint between two sleepers would have no effect until
    // something else woke them.
    j->a->SetAwake(true);
    j->b->SetAwake(true);
    return true;
}

// Runs both steps for the joints that need nothing in between. Since the bodies are woken here, a
// call refused later for a bad number has still woken them. The gear joint calls the two steps
// separately.
bool Joinable(RValue* a, CInstance* self, CInstance* other, const char* builtin, const char* missingBody,
              JointBodies* j) {
    return FindJointInstances(a, self, other, missingBody, j) && ReadyToJoin(j, builtin);
}

// Always returns false, so a check can raise its message and fail in a single expression.
bool Refused(const char* builtin, const char* why) {
    RaiseScriptError("%s: %s", builtin, why);
    return false;
}

// Equal limits are accepted and leave no range of movement. Callers run Numbers first, so NaN gets
// the message about numbers and not the one about limits.
bool NotAbove(const char* builtin, float lower, float upper) {
    return lower <= upper || Refused(builtin, "the lower limit must not be above the upper limit");
}
bool NotNegative(const char* builtin, std::initializer_list<float> values, const char* what) {
    // The comparison is negated so that NaN is refused together with negative values; 0 is
    // accepted.
    for (float v : values)
        if (!(v >= 0)) return Refused(builtin, what);
    return true;
}

// The id is the script's handle for the later joint calls; -1 tells it that no joint was made.
void Made(RValue& r, CPhysicsJoint* joint) {
    PhysicsNumber(r, joint ? joint->id : -1);
}

const char* const kPulleyMissing =
    "physics_joint_pulley_create: An instance does not have an associated physics "
    "representation";

void F_JointDistance(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    static constexpr const char* kName = "physics_joint_distance_create";
    // Set before any check, as in the other joint creators, so that each early return leaves -1 as
    // the answer.
    PhysicsNumber(r, -1);
    JointBodies j;
    if (!Joinable(
            a, self, other, kName,
            "physics_joint_distance_create: An instance does not have an associated physics representation",
            &j))
        return;
    const float s = j.world->scale;
    const float x1 = ArgFloat(a, 2), y1 = ArgFloat(a, 3), x2 = ArgFloat(a, 4), y2 = ArgFloat(a, 5);
    if (!Numbers({x1, y1, x2, y2})) return;
    b2DistanceJointDef d;
    // Initialize takes world points and works out the local anchors and the length between them.
    // With a scale of 0.1, anchors at (0, 0) and (30, 40) become (0, 0) and (3, 4), a length of 5
    // metres.
    d.Initialize(j.a, j.b, b2Vec2(x1 * s, y1 * s), b2Vec2(x2 * s, y2 * s));
    // Must come after Initialize, which sets d.length. Equal bounds leave the distance no play.
    d.minLength = d.maxLength = d.length; // rigid: frequency 0
    d.stiffness = d.damping = 0;
    d.collideConnected = ArgBool(a, 6);
    Made(r, j.world->AddJoint(&d, PHYSICS_JOINT_DISTANCE));
}

void F_JointRope(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    static constexpr const char* kName = "physics_joint_rope_create";
    PhysicsNumber(r, -1);
    JointBodies j;
    if (!Joinable(
            a, self, other, kName,
            "physics_rope_distance_create: An instance does not have an associated physics representation",
            &j))
        return;
    const float s = j.world->scale;
    const float x1 = ArgFloat(a, 2), y1 = ArgFloat(a, 3), x2 = ArgFloat(a, 4), y2 = ArgFloat(a, 5);
    // The length is scaled before it is checked, so an overflow in the multiplication is refused
    // as well.
    const float length = ArgFloat(a, 6) * s;
    if (!Numbers({x1, y1, x2, y2, length}) ||
        !NotNegative(kName, {length}, "the maximum length must be 0 or more"))
        return;
    b2DistanceJointDef d;
    d.bodyA = j.a;
    d.bodyB = j.b;
    // Initialize is not used, because it would take the length from the distance between the
    // anchors instead of from the argument. The room positions are therefore turned into local
    // anchors by hand.
    d.localAnchorA = j.a->GetLocalPoint(b2Vec2(x1 * s, y1 * s));
    d.localAnchorB = j.b->GetLocalPoint(b2Vec2(x2 * s, y2 * s));
    d.length = length;
    // With a minimum of 0 and no stiffness, only the upper bound acts: the anchors may come as
    // close as they like but not move beyond the length. At a scale of 0.1, a length of 200 allows
    // up to 20 metres.
    d.minLength = 0;
    d.maxLength = length;
    d.stiffness = d.damping = 0;
    d.collideConnected = ArgBool(a, 7);
    Made(r, j.world->AddJoint(&d, PHYSICS_JOINT_ROPE));
}

void F_JointRevolute(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    static constexpr const char* kName = "physics_joint_revolute_create";
    PhysicsNumber(r, -1);
    JointBodies j;
    if (!Joinable(
            a, self, other, kName,
            "physics_joint_revolute_create: An instance does not have an associated physics representation",
            &j))
        return;
    const float s = j.world->scale;
    const float x = ArgFloat(a, 2), y = ArgFloat(a, 3);
    // Scripts give the limits in degrees and Box2D takes radians. Both are converted by the same
    // positive factor, so their order is kept for the check below.
    const float lower = ArgFloat(a, 4) * kToRadians, upper = ArgFloat(a, 5) * kToRadians;
    const bool limit = ArgBool(a, 6);
    const float torque = ArgFloat(a, 7), speed = ArgFloat(a, 8);
    const bool motor = ArgBool(a, 9), collide = ArgBool(a, 10);
    if (!Numbers({x, y, lower, upper, torque, speed}) || !NotAbove(kName, lower, upper)) return;
    b2RevoluteJointDef d;
    // Initialize also records the present angle between the bodies as the reference, so the limits
    // count from the pose at creation, not from angle 0.
    d.Initialize(j.a, j.b, b2Vec2(x * s, y * s));
    d.lowerAngle = lower;
    d.upperAngle = upper;
    d.enableLimit = limit;
    d.maxMotorTorque = torque;
    d.motorSpeed = speed;
    d.enableMotor = motor;
    d.collideConnected = collide;
    Made(r, j.world->AddJoint(&d, PHYSICS_JOINT_REVOLUTE));
}

void F_JointPrismatic(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    static constexpr const char* kName = "physics_joint_prismatic_create";
    PhysicsNumber(r, -1);
    JointBodies j;
    if (!Joinable(
            a, self, other, kName,
            "physics_joint_prismatic_create: An instance does not have an associated physics representation",
            &j))
        return;
    const float s = j.world->scale;
    const float x = ArgFloat(a, 2), y = ArgFloat(a, 3), ax = ArgFloat(a, 4), ay = ArgFloat(a, 5);
    // These limits are distances along the axis, so they are scaled like positions rather than
    // converted from degrees.
    const float lower = ArgFloat(a, 6) * s, upper = ArgFloat(a, 7) * s;
    const bool limit = ArgBool(a, 8);
    const float force = ArgFloat(a, 9), speed = ArgFloat(a, 10);
    const bool motor = ArgBool(a, 11), collide = ArgBool(a, 12);
    if (!Numbers({x, y, ax, ay, lower, upper, force, speed}) || !NotAbove(kName, lower, upper)) return;
    b2PrismaticJointDef d;
    // The axis is a direction and is not scaled; Box2D normalizes it, so (2, 0) and (1, 0) mean
    // the same. Translation 0 is the position at creation.
    d.Initialize(j.a, j.b, b2Vec2(x * s, y * s), b2Vec2(ax, ay));
    d.lowerTranslation = lower;
    d.upperTranslation = upper;
    d.enableLimit = limit;
    d.maxMotorForce = force;
    d.motorSpeed = speed;
    d.enableMotor = motor;
    d.collideConnected = collide;
    Made(r, j.world->AddJoint(&d, PHYSICS_JOINT_PRISMATIC));
}

void F_JointPulley(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    static constexpr const char* kName = "physics_joint_pulley_create";
    PhysicsNumber(r, -1);
    JointBodies j;
    if (!Joinable(a, self, other, kName, kPulleyMissing, &j)) return;
    const float s = j.world->scale;
    float v[9];
    // Script arguments 2 to 10 land in v[0] to v[8]: two ground anchors, two body anchors and the
    // ratio, with x before y in each pair. Argument 11 is the collide flag.
    for (int k = 0; k < 9; ++k)
        v[k] = ArgFloat(a, 2 + k);
    const bool collide = ArgBool(a, 11);
    if (!Numbers({v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]})) return;
    // Box2D demands a ratio above b2_epsilon and divides by it in the joint, so 0 and tiny values
    // are refused here too.
    if (!(v[8] > b2_epsilon)) {
        Refused(kName, "the ratio must be above 0");
        return;
    }
    // Initialize expects world points for the body anchors and converts them back to local ones,
    // so the local input goes through GetWorldPoint first. It also takes the two rope lengths from
    // the pose at this moment.
    b2PulleyJointDef d;
    // The local anchors are body coordinates in metres, as given.
    d.Initialize(j.a, j.b, b2Vec2(v[0] * s, v[1] * s), b2Vec2(v[2] * s, v[3] * s),
                 j.a->GetWorldPoint(b2Vec2(v[4], v[5])), j.b->GetWorldPoint(b2Vec2(v[6], v[7])), v[8]);
    d.collideConnected = collide;
    Made(r, j.world->AddJoint(&d, PHYSICS_JOINT_PULLEY));
}

// The spring of a wheel or weld joint: refused when negative; applied once the joint exists.
CPhysicsJoint* WithSpring(CPhysicsJoint* joint, float frequency, float ratio) {
    // Both values are stored before ApplySpring, which takes no arguments and so has to find them
    // in the joint. The joint is returned so that the call can be nested inside Made.
    joint->frequency = frequency;
    joint->dampingRatio = ratio;
    joint->ApplySpring();
    return joint;
}

void F_JointWheel(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    static constexpr const char* kName = "physics_joint_wheel_create";
    PhysicsNumber(r, -1);
    JointBodies j;
    if (!Joinable(a, self, other, kName, kPulleyMissing, &j)) return;
    const float s = j.world->scale;
    const float x = ArgFloat(a, 2), y = ArgFloat(a, 3), ax = ArgFloat(a, 4), ay = ArgFloat(a, 5);
    const bool motor = ArgBool(a, 6);
    const float torque = ArgFloat(a, 7), speed = ArgFloat(a, 8), frequency = ArgFloat(a, 9),
                ratio = ArgFloat(a, 10);
    const bool collide = ArgBool(a, 11);
    if (!Numbers({x, y, ax, ay, torque, speed, frequency, ratio}) ||
        !NotNegative(kName, {frequency, ratio}, "the frequency and damping ratio must be 0 or more"))
        return;
    b2WheelJointDef d;
    d.Initialize(j.a, j.b, b2Vec2(x * s, y * s), b2Vec2(ax, ay));
    d.enableMotor = motor;
    d.maxMotorTorque = torque;
    d.motorSpeed = speed;
    d.collideConnected = collide;
    // The order runs from the inside out: the joint is added to the world, gets its spring, and
    // then its id becomes the result. The definition itself carries no spring values.
    Made(r, WithSpring(j.world->AddJoint(&d, PHYSICS_JOINT_WHEEL), frequency, ratio));
}

void F_JointWeld(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    static constexpr const char* kName = "physics_joint_weld_create";
    PhysicsNumber(r, -1);
    JointBodies j;
    if (!Joinable(a, self, other, kName, kPulleyMissing, &j)) return;
    const float s = j.world->scale;
    const float x = ArgFloat(a, 2), y = ArgFloat(a, 3), angle = ArgFloat(a, 4);
    const float frequency = ArgFloat(a, 5), ratio = ArgFloat(a, 6);
    const bool collide = ArgBool(a, 7);
    if (!Numbers({x, y, angle, frequency, ratio}) ||
        !NotNegative(kName, {frequency, ratio}, "the frequency and damping ratio must be 0 or more"))
        return;
    b2WeldJointDef d;
    d.Initialize(j.a, j.b, b2Vec2(x * s, y * s));
    // Must follow Initialize, which fills this field with the present angle between the bodies;
    // the script's angle replaces it. The sign is turned, so 90 degrees is stored as -PHYSICS_PI /
    // 2.
    d.referenceAngle = -angle * kToRadians;
    d.collideConnected = collide;
    Made(r, WithSpring(j.world->AddJoint(&d, PHYSICS_JOINT_WELD), frequency, ratio));
}

void F_JointFriction(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    static constexpr const char* kName = "physics_joint_friction_create";
    PhysicsNumber(r, -1);
    JointBodies j;
    if (!Joinable(a, self, other, kName, kPulleyMissing, &j)) return;
    const float s = j.world->scale;
    // Only the anchor is scaled. The maximum force and torque reach Box2D in the units the script
    // used.
    const float x = ArgFloat(a, 2), y = ArgFloat(a, 3), force = ArgFloat(a, 4), torque = ArgFloat(a, 5);
    const bool collide = ArgBool(a, 6);
    if (!Numbers({x, y, force, torque}) ||
        !NotNegative(kName, {force, torque}, "the maximum force and torque must be 0 or more"))
        return;
    b2FrictionJointDef d;
    d.Initialize(j.a, j.b, b2Vec2(x * s, y * s));
    d.maxForce = force;
    d.maxTorque = torque;
    d.collideConnected = collide;
    Made(r, j.world->AddJoint(&d, PHYSICS_JOINT_FRICTION));
}

void F_JointGear(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    static constexpr const char* kName = "physics_joint_gear_create";
    PhysicsNumber(r, -1);
    JointBodies j;
    if (!FindJointInstances(
            a, self, other,
            "physics_joint_gear_create: An instance does not have an associated physics representation", &j))
        return;
    CPhysicsJoint* j1 = CPhysicsJoint_Get(ArgInt32(a, 2));
    CPhysicsJoint* j2 = CPhysicsJoint_Get(ArgInt32(a, 3));
    // Both joints must belong to the current world if there is one; a joint of another room's
    // world counts as missing. The missing world itself is reported two steps further down, so a
    // wrong joint id is the error that shows first.
    if (!j1 || !j2 || (j.world && (j1->world != j.world || j2->world != j.world)))
        return RaiseScriptErrorText(kNoJoint);
    const float ratio = ArgFloat(a, 4);
    if (!j.world) return RaiseScriptErrorText(kNoWorld);
    if (!Numbers({ratio})) return;
    auto turnsOrSlides = [](const CPhysicsJoint* k) {
        return k->type == PHYSICS_JOINT_REVOLUTE || k->type == PHYSICS_JOINT_PRISMATIC;
    };
    // Other joint kinds cannot be geared: the answer is -1, quietly.
    if (!turnsOrSlides(j1) || !turnsOrSlides(j2)) return;
    // The library gears the second body of each joint, whatever bodies the gear names.
    if (j1->joint->GetBodyB() != j.a || j2->joint->GetBodyB() != j.b) {
        Refused(kName, "each instance must be the second body of its joint");
        return;
    }
    // Comes last, so a gear refused by the checks above wakes neither body. It also refuses two
    // joints whose second body is the same.
    if (!ReadyToJoin(&j, kName)) return;
    b2GearJointDef d;
    d.bodyA = j.a;
    d.bodyB = j.b;
    // A Box2D gear joint keeps pointers to both joints, so it must not outlive either of them.
    d.joint1 = j1->joint;
    d.joint2 = j2->joint;
    d.ratio = ratio;
    d.collideConnected = false;
    Made(r, j.world->AddJoint(&d, PHYSICS_JOINT_GEAR));
}

CPhysicsJoint* NeedJoint(RValue* a) {
    // The joint counterpart of NeedFixture: the id is argument 0, and null means that the error
    // has already been raised.
    CPhysicsJoint* j = CPhysicsJoint_Get(ArgInt32(a, 0));
    if (!j) RaiseScriptErrorText(kNoJoint);
    return j;
}

void F_JointEnableMotor(RValue&, CInstance*, CInstance*, int, RValue* a) {
    if (CPhysicsJoint* j = NeedJoint(a)) j->EnableMotor(ArgBool(a, 1));
}
void F_JointGetValue(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    CPhysicsJoint* j = NeedJoint(a);
    // If the joint or the world is missing, r is not written here, so the script sees whatever the
    // result held on entry.
    if (!j) return;
    const int32_t code = ArgInt32(a, 1);
    if (CPhysicsWorld* w = NeedWorld()) PhysicsNumber(r, j->GetValue(code, w));
}
void F_JointSetValue(RValue&, CInstance*, CInstance*, int, RValue* a) {
    CPhysicsJoint* j = NeedJoint(a);
    if (!j) return;
    const int32_t code = ArgInt32(a, 1);
    const float v = ArgFloat(a, 2);
    // The world serves only as a condition here; the joint is changed directly.
    if (NeedWorld()) j->SetValue(code, v);
}
void F_JointDelete(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t id = ArgInt32(a, 0);
    // The world is given the id and no lookup is made first, so the message for a missing joint is
    // not raised by this routine.
    if (CPhysicsWorld* w = NeedWorld()) w->DeleteJoint(id);
}

// Rows are registered from top to bottom, so their position fixes the order of the builtins. The
// number is the argument count and must cover the highest index the routine reads:
// F_JointPrismatic reads up to a[12], hence 13.
const PhysicsBuiltinRow kBuiltins[] = {
    {"physics_world_create", F_WorldCreate, 1},
    {"physics_world_gravity", F_WorldGravity, 2},
    {"physics_world_update_speed", F_WorldUpdateSpeed, 1},
    {"physics_world_update_iterations", F_WorldUpdateIterations, 1},
    {"physics_world_draw_debug", F_WorldDrawDebug, 1},
    {"physics_pause_enable", F_PauseEnable, 1},
    {"physics_fixture_create", F_FixtureCreate, 0},
    {"physics_fixture_set_kinematic", F_FixtureSetKinematic, 1},
    {"physics_fixture_set_awake", F_FixtureSetAwake, 2},
    {"physics_fixture_set_density", F_FixtureMaterial<SetDensity>, 2},
    {"physics_fixture_set_restitution", F_FixtureMaterial<SetRestitution>, 2},
    {"physics_fixture_set_friction", F_FixtureMaterial<SetFriction>, 2},
    {"physics_fixture_set_collision_group", F_FixtureSetCollisionGroup, 2},
    {"physics_fixture_set_sensor", F_FixtureSetSensor, 2},
    {"physics_fixture_set_linear_damping", F_FixtureMaterial<SetLinearDamping>, 2},
    {"physics_fixture_set_angular_damping", F_FixtureMaterial<SetAngularDamping>, 2},
    {"physics_fixture_set_circle_shape", F_FixtureSetCircleShape, 2},
    {"physics_fixture_set_box_shape", F_FixtureSetBoxShape, 3},
    {"physics_fixture_set_edge_shape", F_FixtureSetEdgeShape, 5},
    {"physics_fixture_set_polygon_shape", F_FixtureSetPolygonShape, 1},
    {"physics_fixture_set_chain_shape", F_FixtureSetChainShape, 2},
    {"physics_fixture_add_point", F_FixtureAddPoint, 3},
    {"physics_fixture_bind", F_FixtureBind, 2},
    {"physics_fixture_bind_ext", F_FixtureBindExt, 4},
    {"physics_fixture_delete", F_FixtureDelete, 1},
    {"physics_apply_force", F_ApplyAt<&CPhysicsObject::ApplyForce>, 4},
    {"physics_apply_impulse", F_ApplyAt<&CPhysicsObject::ApplyImpulse>, 4},
    {"physics_apply_angular_impulse", F_ApplyAngularImpulse, 1},
    {"physics_apply_local_force", F_ApplyAt<&CPhysicsObject::ApplyLocalForce>, 4},
    {"physics_apply_local_impulse", F_ApplyAt<&CPhysicsObject::ApplyLocalImpulse>, 4},
    {"physics_apply_torque", F_ApplyTorque, 1},
    {"physics_mass_properties", F_MassProperties, 4},
    {"physics_draw_debug", F_DrawDebug, 0},
    {"physics_test_overlap", F_TestOverlap, 4},
    {"physics_remove_fixture", F_RemoveFixture, 2},
    {"physics_get_friction", F_BodyMaterial<&CPhysicsObject::GetFriction>, 1},
    {"physics_get_density", F_BodyMaterial<&CPhysicsObject::GetDensity>, 1},
    {"physics_get_restitution", F_BodyMaterial<&CPhysicsObject::GetRestitution>, 1},
    {"physics_set_friction", F_SetBodyMaterial<&CPhysicsObject::SetFriction, true>, 2},
    {"physics_set_density", F_SetBodyMaterial<&CPhysicsObject::SetDensity>, 2},
    {"physics_set_restitution", F_SetBodyMaterial<&CPhysicsObject::SetRestitution>, 2},
    {"physics_joint_distance_create", F_JointDistance, 7},
    {"physics_joint_rope_create", F_JointRope, 8},
    {"physics_joint_revolute_create", F_JointRevolute, 11},
    {"physics_joint_prismatic_create", F_JointPrismatic, 13},
    {"physics_joint_pulley_create", F_JointPulley, 12},
    {"physics_joint_wheel_create", F_JointWheel, 12},
    {"physics_joint_gear_create", F_JointGear, 5},
    {"physics_joint_weld_create", F_JointWeld, 8},
    {"physics_joint_friction_create", F_JointFriction, 7},
    {"physics_joint_enable_motor", F_JointEnableMotor, 2},
    {"physics_joint_get_value", F_JointGetValue, 2},
    {"physics_joint_set_value", F_JointSetValue, 3},
    {"physics_joint_delete", F_JointDelete, 1},
};

} // namespace

void Physics_RegisterBuiltins() {
    // This table has to be registered before the particle rows, so that the particle builtins
    // follow directly after the joints.
    for (const PhysicsBuiltinRow& b : kBuiltins)
        AddBuiltinFunction(b.name, b.routine, b.argc, false);
    // Starts at 0, so the second loop registers nothing unless the call below reports a count.
    int32_t n = 0;
    const PhysicsBuiltinRow* particles = Physics_ParticleBuiltins(&n);
    for (int32_t k = 0; k < n; ++k)
        AddBuiltinFunction(particles[k].name, particles[k].routine, particles[k].argc, false);
}
