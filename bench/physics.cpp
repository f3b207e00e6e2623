// Physics costs per world step (one frame at 60 frames a second, one library step each):
//   BodyStep/n/scene: n dynamic circles, through the runner's own per-frame physics update (the
//     room's motion phase: paths looked for, previous positions kept, the library step, instances
//     placed from their bodies and their collision entries refreshed, contacts raised as Collision
//     events). Scene 0: the balls have no Collision events and fall through everything; 1: they have
//     Collision events with each other and the walls and pile up deep in a box (the library's solver
//     dominates); 2: the same events, a few rows settling on a wide floor; 3: a mix of circles and
//     boxes, every fifth one held to its neighbour by a rigid distance joint, pouring into a bowl
//     made of one static chain, two library steps a frame and Collision events on both sides of every
//     pair (so a pair meets again within a frame, and a chain's segments touch one body apart).
//     The bare library world of the same bodies (the same filter outcome) is stepped in the same
//     process, the two alternating which goes first; counters: "box2d_ms" (the library's own step),
//     "overhead" (runner / library, thread CPU time, steadier than the wall clock on a busy machine); for
//     instruction counts run it under callgrind and compare the inclusive costs of RunnerFrame and
//     LibraryStep;
//   ParticleStep/n: n particles of water falling into a container, through the same world update.
// ParticleStep and BodyStep at the same n compare the particle layer with the library's bodies.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cmath>
#include <map>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>
#include "bench_support.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Collision.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"

namespace {

using bench_support::ThreadSeconds;

constexpr float kScale = 0.1f; // metres per pixel
constexpr float kRadius = 0.15f;
constexpr float kSpacing = 0.35f;

int64_t g_Hits = 0; // Collision events run
void NoteHit(CInstance*, CInstance*) {
    ++g_Hits;
}

// A room with a world, a ball object (0), a wall object (1) and a crate object (2), the Collision
// events listed as (object, other) pairs, and a static box of `width` x `height` metres (open at the
// top) unless `box` is false, with the collision hooks and the frame rate the runner's start-up sets.
struct Room {
    CRoom* room = nullptr;
    CPhysicsWorld* world = nullptr;
    std::unique_ptr<CompiledScriptEntry> entry;

    using Events = std::vector<std::pair<int32_t, int32_t>>;
    Room(float width, float height, const Events& events, bool box = true) {
        MarkMainThread();
        Collision_InstallHooks();
        g_FrameRateTimer.SetFrameRate(60);
        Object_InitTable();
        entry.reset(
            new CompiledScriptEntry{"kwl_Object_oBall_Collision", reinterpret_cast<void*>(NoteHit), nullptr});
        for (int k = 0; k < 3; ++k)
            Object_Add(new CObjectDef(k));
        for (auto [object, other] : events) {
            auto* e = new CEvent();
            e->code = new CCode(0, 1);
            e->code->m_kind = 1;
            e->code->m_compiled = entry.get();
            e->objectIndex = object;
            Object_Get(object)->events.Insert(EventMap::Key(EVENT_COLLISION, other), e);
            Object_Get(object)->flags |= OBJDEF_HAS_COLLISION_EVENTS;
        }
        room = new CRoom();
        Run_CurrentRoom = room;
        world = CPhysicsWorld::Create(kScale, 60);
        room->physicsWorld = world;
        if (!box) return;
        Wall(width / 2, height + 0.5f, width / 2 + 1, 0.5f);
        Wall(-0.5f, height / 2, 0.5f, height / 2 + 1);
        Wall(width + 0.5f, height / 2, 0.5f, height / 2 + 1);
    }
    ~Room() {
        delete room;
        Run_CurrentRoom = nullptr;
        InstanceIdMap_DeleteAll();
        Object_FreeAll();
        CPhysicsFixture_DeleteAll();
    }
    void Wall(float x, float y, float hw, float hh) {
        CPhysicsFixture* f = CPhysicsFixture_Create();
        f->SetBoxShape(hw, hh);
        world->CreatePhysicsObject(f, room->CreateInstance(x / kScale, y / kScale, 1), 0, 0, false);
        CPhysicsFixture_Delete(f->id);
    }
    // One static chain through `points` (metres), on a wall at the origin.
    void Chain(const std::vector<b2Vec2>& points) {
        CPhysicsFixture* f = CPhysicsFixture_Create();
        f->SetChainShape(false);
        for (const b2Vec2& p : points)
            f->AddPoint(p.x, p.y);
        world->CreatePhysicsObject(f, room->CreateInstance(0, 0, 1), 0, 0, false);
        CPhysicsFixture_Delete(f->id);
    }
    // The motion phase of a frame.
    void Frame() { PhysicsWorld_RoomStep(room); }
    // The room's removal point (no instance is destroyed here; kept out of the timed update).
    void Removal() { room->RemoveDestroyedInstances(false); }
};

// The lattice of ball centres: `n` balls in rows of `perRow`, from the bottom of a box `height` deep.
std::vector<b2Vec2> BallPlaces(int n, int perRow, float height) {
    std::vector<b2Vec2> out;
    for (int k = 0; k < n; ++k) {
        const int row = k / perRow, column = k % perRow;
        out.emplace_back(kSpacing * (static_cast<float>(column) + 1) + (row % 2 ? 0.1f : 0),
                         height - kSpacing * (static_cast<float>(row) + 1));
    }
    return out;
}

// A bare library world made as a copy of the room's: the same bodies at the very same places (the
// room's bodies are placed through the instances' pixels), made in the same order, with the same
// fixtures, the same joints and the same filter outcome (the room's categories fit the library's 16
// bits here), so the two step alike to the bit.
struct LibraryWorld {
    b2World world{b2Vec2(0, 10)};
    int32_t steps = 1; // library steps a frame
    std::vector<std::pair<const b2Body*, b2Body*>> twins;

    explicit LibraryWorld(CPhysicsWorld* room) {
        steps = std::max(1, room->updateSpeed / 60);
        world.SetGravity(room->world->GetGravity());
        std::vector<b2Body*> bodies;
        for (b2Body* b = room->world->GetBodyList(); b; b = b->GetNext())
            bodies.push_back(b);
        std::map<const b2Body*, b2Body*> copyOf;
        for (auto it = bodies.rbegin(); it != bodies.rend(); ++it) { // the order they were made in
            const b2Body* b = *it;
            b2BodyDef bd;
            bd.type = b->GetType();
            bd.position = b->GetPosition();
            bd.angle = b->GetAngle();
            b2Body* copy = world.CreateBody(&bd);
            std::vector<const b2Fixture*> fixtures;
            for (const b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext())
                fixtures.push_back(f);
            for (auto f = fixtures.rbegin(); f != fixtures.rend(); ++f) {
                b2FixtureDef fd;
                fd.shape = (*f)->GetShape();
                fd.density = (*f)->GetDensity();
                fd.friction = (*f)->GetFriction();
                fd.restitution = (*f)->GetRestitution();
                fd.isSensor = (*f)->IsSensor();
                const PhysicsFilter filter = Physics_GetFilter(*f);
                fd.filter.categoryBits = static_cast<uint16_t>(filter.categoryBits);
                fd.filter.maskBits = static_cast<uint16_t>(filter.maskBits);
                fd.filter.groupIndex = filter.groupIndex;
                copy->CreateFixture(&fd);
            }
            copyOf[b] = copy;
            twins.emplace_back(b, copy);
        }
        std::vector<b2Joint*> joints;
        for (b2Joint* j = room->world->GetJointList(); j; j = j->GetNext())
            joints.push_back(j);
        for (auto it = joints.rbegin(); it != joints.rend(); ++it) {
            auto* j = static_cast<b2DistanceJoint*>(*it); // the scenes join by distance only
            b2DistanceJointDef def;
            def.bodyA = copyOf[j->GetBodyA()];
            def.bodyB = copyOf[j->GetBodyB()];
            def.localAnchorA = j->GetLocalAnchorA();
            def.localAnchorB = j->GetLocalAnchorB();
            def.length = j->GetLength();
            def.minLength = j->GetMinLength();
            def.maxLength = j->GetMaxLength();
            def.stiffness = j->GetStiffness();
            def.damping = j->GetDamping();
            def.collideConnected = j->GetCollideConnected();
            world.CreateJoint(&def);
        }
    }
    void Step() {
        for (int32_t k = 0; k < steps; ++k)
            world.Step(1.0f / (60.0f * static_cast<float>(steps)), 10, 10);
    }
    // Bodies of the two worlds no longer at the same place.
    int32_t Apart() const {
        int32_t n = 0;
        for (auto [ours, theirs] : twins)
            n += ours->GetPosition().x != theirs->GetPosition().x ||
                 ours->GetPosition().y != theirs->GetPosition().y || ours->GetAngle() != theirs->GetAngle();
        return n;
    }
};

// Out of line, so callgrind shows each side's inclusive cost.
[[gnu::noinline]] void RunnerFrame(Room& scene) {
    scene.Frame();
}
[[gnu::noinline]] void LibraryStep(LibraryWorld& bare) {
    bare.Step();
}

// BodyStep scenes.
constexpr int kNoContacts = 0, kPile = 1, kFloor = 2, kBowl = 3;

// Both sides stepped alternately, `frames` times; the runner's and the library's thread CPU seconds.
void Alternate(benchmark::State& state, Room& room, LibraryWorld& bare) {
    double glue = 0, library = 0;
    int64_t steps = 0;
    g_Hits = 0;
    for (auto _ : state) {
        // Each goes first every other frame, so neither always finds the caches the other left.
        const bool runnerFirst = steps % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            const bool runner = (side == 0) == runnerFirst;
            const double t0 = ThreadSeconds();
            if (runner)
                RunnerFrame(room);
            else
                LibraryStep(bare);
            const double t1 = ThreadSeconds();
            (runner ? glue : library) += t1 - t0;
            if (runner) state.SetIterationTime(t1 - t0);
        }
        room.Removal();
        ++steps;
    }
    state.counters["ms_per_step"] = 1000 * glue / static_cast<double>(steps);
    state.counters["box2d_ms"] = 1000 * library / static_cast<double>(steps);
    state.counters["overhead"] = library > 0 ? glue / library : 0;
    state.counters["events"] = static_cast<double>(g_Hits) / static_cast<double>(steps);
    state.counters["apart"] = bare.Apart(); // 0: both worlds stepped alike
}

// Scene 3: n bodies over a bowl (a chain: straight sides, a round bottom), two in three circles and
// the rest boxes, every fifth joined to the next by a rigid distance joint.
void Bowl(benchmark::State& state, int n) {
    const int perRow = 40;
    const float radius = kSpacing * perRow / 2 + 1.5f, centreX = radius + 1, centreY = 12;
    const float top = centreY - kSpacing * static_cast<float>(n / perRow + 4);
    std::vector<b2Vec2> bowl{{centreX - radius, top}};
    for (int k = 0; k <= 24; ++k) {
        const float a = PHYSICS_PI * static_cast<float>(k) / 24;
        bowl.emplace_back(centreX - radius * std::cos(a), centreY + radius * std::sin(a));
    }
    bowl.emplace_back(centreX + radius, top);
    Room room(0, 0, {{0, 0}, {0, 1}, {0, 2}, {2, 0}, {2, 1}, {2, 2}, {1, 0}, {1, 2}}, false);
    room.world->updateSpeed = 120;
    room.Chain(bowl);
    CPhysicsFixture* ball = CPhysicsFixture_Create();
    ball->SetCircleShape(kRadius);
    ball->SetDensity(1);
    CPhysicsFixture* crate = CPhysicsFixture_Create();
    crate->SetBoxShape(kRadius * 0.9f, kRadius * 0.9f);
    crate->SetDensity(1);
    std::vector<b2Body*> bodies;
    for (int k = 0; k < n; ++k) {
        const int row = k / perRow, column = k % perRow;
        const b2Vec2 p(centreX - radius + 1.5f + kSpacing * (static_cast<float>(column) + 0.5f) +
                           (row % 2 ? 0.1f : 0),
                       centreY - kSpacing * static_cast<float>(row + 1));
        const bool round = k % 3 != 2;
        CInstance* inst = room.room->CreateInstance(p.x / kScale, p.y / kScale, round ? 0 : 2);
        room.world->CreatePhysicsObject(round ? ball : crate, inst, 0, 0, false);
        bodies.push_back(inst->physicsObject->body);
    }
    for (int k = 0; k + 1 < n; k += 5) {
        if ((k + 1) % perRow == 0) continue;
        b2Body *a = bodies[static_cast<size_t>(k)], *b = bodies[static_cast<size_t>(k) + 1];
        b2DistanceJointDef def;
        def.Initialize(a, b, a->GetPosition(), b->GetPosition());
        room.world->AddJoint(&def, PHYSICS_JOINT_DISTANCE);
    }
    LibraryWorld bare(room.world);
    Alternate(state, room, bare);
}

void BodyStep(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int scene = static_cast<int>(state.range(1));
    if (scene == kBowl) return Bowl(state, n);
    const bool contacts = scene != kNoContacts;
    // A deep pile in a box as wide as it is tall, or a few rows on a wide floor.
    const int perRow = static_cast<int>(std::sqrt(static_cast<float>(n))) * (scene == kFloor ? 8 : 1);
    const float width = kSpacing * static_cast<float>(perRow + 2),
                height = kSpacing * static_cast<float>(n / perRow + 4);
    Room room(width, height, contacts ? Room::Events{{0, 0}, {0, 1}} : Room::Events{});
    const std::vector<b2Vec2> places = BallPlaces(n, perRow, height);
    CPhysicsFixture* ball = CPhysicsFixture_Create();
    ball->SetCircleShape(kRadius);
    ball->SetDensity(1);
    for (const b2Vec2& p : places)
        room.world->CreatePhysicsObject(ball, room.room->CreateInstance(p.x / kScale, p.y / kScale, 0), 0, 0,
                                        false);
    LibraryWorld bare(room.world);
    Alternate(state, room, bare);
}

void ParticleStep(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // A square block of water whose lattice holds about n particles, in a box twice as wide.
    const float radius = 0.05f, stride = 0.75f * 2 * radius;
    const float half = 0.5f * stride * std::sqrt(static_cast<float>(n));
    Room scene(4 * half + 1, 2 * half + 2, {{0, 0}, {0, 1}});
    scene.world->particles->SetRadius(radius);
    scene.world->BeginParticleGroup(0, 0, half + 0.5f, half + 1.5f, 0, 0, 0, 0, 0xFFFFFF, 1, 1, 0);
    scene.world->SetPendingBox(half, half);
    scene.world->EndParticleGroup();
    double total = 0;
    int64_t steps = 0;
    for (auto _ : state) {
        const double t0 = ThreadSeconds();
        scene.Frame();
        const double t1 = ThreadSeconds();
        scene.Removal();
        total += t1 - t0;
        ++steps;
        state.SetIterationTime(t1 - t0);
    }
    state.counters["particles"] = scene.world->particles->Count();
    state.counters["ms_per_step"] = 1000 * total / static_cast<double>(steps);
}

// Two seconds of simulated time: the water falls, splashes and spreads, the balls fall and pile up.
const int kFrames = bench_support::Smoke() ? 3 : 120;

BENCHMARK(BodyStep)
    ->ArgsProduct({{1000, 5000}, {kNoContacts, kPile, kFloor, kBowl}})
    ->ArgNames({"bodies", "scene"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kFrames);
BENCHMARK(ParticleStep)
    ->Arg(2000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kFrames);

} // namespace
