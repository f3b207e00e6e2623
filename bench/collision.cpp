// Collision costs on scenes of 1,000, 10,000 and 100,000 instances of two objects joined by one
// collision pair, every instance moving every frame: the per-frame collision-event pass, and 1,000
// collision_rectangle queries, each beside a brute-force scan of the same scene in the same run.
// The scene keeps its density as it grows, so the tree's cost should grow close to n log n while
// the brute-force pass grows with n squared (measured up to 10,000) and brute-force queries with n.
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <vector>
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Function/Function_Game_Collision.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Collision.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "Platform/Thread.h"

namespace {

bool Smoke() {
    return std::getenv("BENCH_SMOKE") != nullptr;
}

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

int64_t g_Events = 0;
void CountEvent(CInstance*, CInstance*) {
    ++g_Events;
}

// Two 16x16 objects, A with a collision handler for B; n instances spread at a fixed density.
struct Scene {
    CRoom* room = nullptr;
    std::vector<CInstance*> all;
    std::vector<float> vx, vy;
    float side = 0;
    std::mt19937 rng{99};
    std::unique_ptr<CompiledScriptEntry> entry;

    explicit Scene(int n) {
        MarkMainThread();
        Object_InitTable();
        Collision_InstallHooks();
        CollisionTree_Reset();
        auto* s = new CSprite();
        s->frameCount = 1;
        s->collisionKind = SPRITE_COLLISION_BOX;
        s->width = s->height = 16;
        s->bboxRight = s->bboxBottom = 15;
        int32_t spr = Sprite_Add(s);
        for (int k = 0; k < 2; ++k) {
            auto* d = new CObjectDef(k);
            d->sprite = spr;
            Object_Add(d);
        }
        entry.reset(new CompiledScriptEntry{"kwl_Object_A_Collision_B", reinterpret_cast<void*>(CountEvent),
                                            nullptr});
        auto* e = new CEvent();
        e->code = new CCode(0, 1);
        e->code->m_compiled = entry.get();
        e->objectIndex = 0;
        Object_Get(0)->events.Insert(EventMap::Key(EVENT_COLLISION, 1), e);
        tagIConsole* out = OutputConsole;
        static DummyConsole quiet;
        OutputConsole = &quiet; // the set-up line is not part of the figures
        CreateColPairs();
        OutputConsole = out;
        room = new CRoom();
        Run_CurrentRoom = room;
        side = 16.0f * std::sqrt((float)n) * 4; // about 1 instance per 64 x 64 cell
        std::uniform_real_distribution<float> pos(0, side), vel(-2, 2);
        for (int k = 0; k < n; ++k) {
            all.push_back(room->CreateInstance(pos(rng), pos(rng), k & 1));
            vx.push_back(vel(rng));
            vy.push_back(vel(rng));
        }
        HandleCollisionEvents();
    }
    ~Scene() {
        delete room;
        Run_CurrentRoom = nullptr;
        CollisionTree_Reset();
        InstanceIdMap_DeleteAll();
        Object_FreeAll();
        Sprite_FreeAll();
    }
    void Move() {
        for (size_t k = 0; k < all.size(); ++k) {
            CInstance* i = all[k];
            float nx = i->x + vx[k], ny = i->y + vy[k];
            if (nx < 0 || nx > side) vx[k] = -vx[k];
            if (ny < 0 || ny > side) vy[k] = -vy[k];
            i->xprevious = i->x;
            i->yprevious = i->y;
            i->SetPosition(nx, ny);
        }
    }
    // The pairs a brute-force pass would dispatch: every (A, B) whose boxes collide.
    int64_t BrutePass() {
        int64_t pairs = 0;
        for (CInstance* i : all)
            Instance_PrepareCollision(i, false);
        for (size_t a = 0; a < all.size(); a += 2)
            for (size_t b = 1; b < all.size(); b += 2)
                if (Instance_CollidesWithInstance(all[a], all[b], false)) ++pairs;
        return pairs;
    }
};

int SizeArg(int n) {
    return Smoke() ? 200 : n;
}

void BM_CollisionPass(benchmark::State& state) {
    Scene scene(SizeArg((int)state.range(0)));
    for (auto _ : state) {
        scene.Move();
        double t0 = Now();
        HandleCollisionEvents();
        state.SetIterationTime(Now() - t0);
    }
    state.counters["instances"] = (double)scene.all.size();
}

void BM_BruteForcePass(benchmark::State& state) {
    Scene scene(SizeArg((int)state.range(0)));
    for (auto _ : state) {
        scene.Move();
        double t0 = Now();
        benchmark::DoNotOptimize(scene.BrutePass());
        state.SetIterationTime(Now() - t0);
    }
}

void BM_RectangleQueries(benchmark::State& state) {
    Scene scene(SizeArg((int)state.range(0)));
    std::uniform_real_distribution<float> pos(0, scene.side);
    for (auto _ : state) {
        scene.Move();
        CollisionTree_FlushStale(); // the tree follows the moves once a frame, in the collision pass
        double t0 = Now();
        for (int q = 0; q < 1000; ++q) {
            float x = pos(scene.rng), y = pos(scene.rng);
            benchmark::DoNotOptimize(
                Collision_Rectangle(nullptr, x, y, x + 32, y + 32, 1, false, false, nullptr));
        }
        state.SetIterationTime(Now() - t0);
    }
}

void BM_BruteForceQueries(benchmark::State& state) {
    Scene scene(SizeArg((int)state.range(0)));
    std::uniform_real_distribution<float> pos(0, scene.side);
    for (auto _ : state) {
        scene.Move();
        double t0 = Now();
        for (int q = 0; q < 1000; ++q) {
            float x = pos(scene.rng), y = pos(scene.rng);
            CInstance* hit = nullptr;
            for (CInstance* i : scene.all)
                if (i->object_index == 1 && Instance_CollidesWithRectangle(i, x, y, x + 32, y + 32, false)) {
                    hit = i;
                    break;
                }
            benchmark::DoNotOptimize(hit);
        }
        state.SetIterationTime(Now() - t0);
    }
}

} // namespace

BENCHMARK(BM_CollisionPass)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BruteForcePass)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RectangleQueries)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BruteForceQueries)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
