// Physics costs per world step (one frame at 60 frames a second, one library step each):
//   BodyStep/n/scene: n dynamic circles, through the runner's own per-frame physics update (the
//     room's motion phase: paths looked for, previous positions kept, the library step, instances
//     placed from their bodies and their collision entries refreshed, contacts raised as Collision
//     events). Scene 0: the balls have no Collision events and fall through everything; 1: they have
//     Collision events with each other and the walls and pile up deep in a box (the library's solver
//     dominates); 2: the same events, a few rows settling on a wide floor. The bare library world of
//     the same bodies (the same filter outcome) is stepped in the same process, the two alternating
//     which goes first; counters: "box2d_ms" (the library's own step), "overhead" (runner / library,
//     thread CPU time, steadier than the wall clock on a busy machine); for instruction counts run it
//     under callgrind and compare the inclusive costs of RunnerFrame and LibraryStep;
//   ParticleStep/n: n particles of water falling into a container, through the same world update.
// ParticleStep and BodyStep at the same n compare the particle layer with the library's bodies.
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <memory>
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

void NoteHit(CInstance*, CInstance*) {}

// A room with a world, a ball object (with Collision events with balls and walls when `contacts`)
// and a static box of `width` x `height` metres (open at the top), with the collision hooks and the
// frame rate the runner's start-up sets.
struct Room {
    CRoom* room = nullptr;
    CPhysicsWorld* world = nullptr;
    std::unique_ptr<CompiledScriptEntry> entry;

    Room(float width, float height, bool contacts = true) {
        MarkMainThread();
        Collision_InstallHooks();
        g_FrameRateTimer.SetFrameRate(60);
        Object_InitTable();
        entry.reset(
            new CompiledScriptEntry{"kwl_Object_oBall_Collision", reinterpret_cast<void*>(NoteHit), nullptr});
        for (int k = 0; k < 2; ++k)
            Object_Add(new CObjectDef(k));
        for (int32_t other : {0, 1}) {
            if (!contacts) break;
            auto* e = new CEvent();
            e->code = new CCode(0, 1);
            e->code->m_kind = 1;
            e->code->m_compiled = entry.get();
            e->objectIndex = 0;
            Object_Get(0)->events.Insert(EventMap::Key(EVENT_COLLISION, other), e);
            Object_Get(0)->flags |= OBJDEF_HAS_COLLISION_EVENTS;
        }
        room = new CRoom();
        Run_CurrentRoom = room;
        world = CPhysicsWorld::Create(kScale, 60);
        room->physicsWorld = world;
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

// The same box and balls in a bare library world; balls that touch nothing when not `contacts`.
struct LibraryWorld {
    b2World world{b2Vec2(0, 10)};
    LibraryWorld(const std::vector<b2Vec2>& balls, float width, float height, bool contacts) {
        auto wall = [this](float x, float y, float hw, float hh) {
            b2BodyDef bd;
            bd.position.Set(x, y);
            b2PolygonShape box;
            box.SetAsBox(hw, hh);
            world.CreateBody(&bd)->CreateFixture(&box, 0);
        };
        wall(width / 2, height + 0.5f, width / 2 + 1, 0.5f);
        wall(-0.5f, height / 2, 0.5f, height / 2 + 1);
        wall(width + 0.5f, height / 2, 0.5f, height / 2 + 1);
        b2CircleShape circle;
        circle.m_radius = kRadius;
        b2FixtureDef fd;
        fd.shape = &circle;
        fd.density = 1;
        fd.friction = 0.2f;
        if (!contacts) fd.filter.maskBits = 0;
        for (const b2Vec2& p : balls) {
            b2BodyDef bd;
            bd.type = b2_dynamicBody;
            bd.position = p;
            world.CreateBody(&bd)->CreateFixture(&fd);
        }
    }
    void Step() { world.Step(1.0f / 60, 10, 10); }
};

// Out of line, so callgrind shows each side's inclusive cost.
[[gnu::noinline]] void RunnerFrame(Room& scene) {
    scene.Frame();
}
[[gnu::noinline]] void LibraryStep(LibraryWorld& bare) {
    bare.Step();
}

// BodyStep scenes.
constexpr int kNoContacts = 0, kPile = 1, kFloor = 2;

void BodyStep(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int scene = static_cast<int>(state.range(1));
    const bool contacts = scene != kNoContacts;
    // A deep pile in a box as wide as it is tall, or a few rows on a wide floor.
    const int perRow = static_cast<int>(std::sqrt(static_cast<float>(n))) * (scene == kFloor ? 8 : 1);
    const float width = kSpacing * static_cast<float>(perRow + 2),
                height = kSpacing * static_cast<float>(n / perRow + 4);
    Room room(width, height, contacts);
    const std::vector<b2Vec2> places = BallPlaces(n, perRow, height);
    CPhysicsFixture* ball = CPhysicsFixture_Create();
    ball->SetCircleShape(kRadius);
    ball->SetDensity(1);
    for (const b2Vec2& p : places)
        room.world->CreatePhysicsObject(ball, room.room->CreateInstance(p.x / kScale, p.y / kScale, 0), 0, 0,
                                        false);
    LibraryWorld bare(places, width, height, contacts);
    double glue = 0, library = 0;
    int64_t steps = 0;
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
}

void ParticleStep(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // A square block of water whose lattice holds about n particles, in a box twice as wide.
    const float radius = 0.05f, stride = 0.75f * 2 * radius;
    const float half = 0.5f * stride * std::sqrt(static_cast<float>(n));
    Room scene(4 * half + 1, 2 * half + 2);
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
    ->ArgsProduct({{1000, 5000}, {kNoContacts, kPile, kFloor}})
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
