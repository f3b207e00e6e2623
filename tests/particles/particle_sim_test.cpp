// Particle tables, birth, emission and stepping: seeded runs against values worked out by hand from
// the formulas, the edge cases of ageing and spawning, and the guards on counts.
#include <chrono>
#include <cmath>
#include <functional>
#include <set>
#include "Files/Graphics/Graphics_Colour.h"
#include "particle_support.h"

namespace particle_test {
namespace {

using pfx::CParticleEmitter;
using pfx::CParticleType;
using pfx::Particle;

const Particle& Nth(int32_t system, int32_t emitter, int32_t n) {
    return ParticleEmitter_Get(system, emitter)->particles[static_cast<size_t>(n)];
}
int32_t Count(int32_t system, int32_t emitter) {
    return ParticleEmitter_Get(system, emitter)->count;
}

TEST_F(ParticleTest, SlotsAreReusedLowestFirstAndClearKeepsTheUpperColoursAndBlend) {
    int32_t a = ParticleType_Create(), b = ParticleType_Create(), c = ParticleType_Create();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(c, 2);
    ParticleType_Destroy(b);
    EXPECT_FALSE(ParticleType_Exists(1));
    EXPECT_EQ(ParticleType_Create(), 1);
    EXPECT_EQ(ParticleType_Create(), 3);

    CParticleType* t = ParticleType_Get(a);
    t->additive = true;
    t->colour_mode = pfx::COLOUR_RGB;
    t->color4 = 40;
    t->color6 = 60;
    t->speed_max = 9;
    t->life_min = 3;
    ParticleType_Reset(a);
    EXPECT_TRUE(t->additive);
    EXPECT_EQ(t->colour_mode, pfx::COLOUR_ONE);
    EXPECT_EQ(t->color4, 40u);
    EXPECT_EQ(t->color6, 60u);
    EXPECT_EQ(t->speed_max, 0);
    EXPECT_EQ(t->life_min, 100);

    // Bad indices are ignored everywhere.
    ParticleType_Reset(-1);
    ParticleType_Destroy(99);
    EXPECT_EQ(ParticleType_Get(-5), nullptr);
    EXPECT_EQ(ParticleEmitter_Create(42), -1);
    EXPECT_EQ(ParticleSystem_ParticleCount(42), 0);
}

// Types, systems and a system's emitters take the lowest free slot, found without walking the table
// from its start: 50,000 of each and a mix of destructions and creations take the slots the walk
// gives, in far less time than the walks took (seconds each). A destroyed emitter's slot is free once
// a step finds it without particles.
TEST_F(ParticleTest, LargeTablesTakeTheLowestFreeSlotWithoutWalkingThem) {
    const int32_t ps = NewSystem();
    struct Table {
        const char* name;
        int32_t initial; // slots already in use, from 0
        std::function<int32_t()> create;
        std::function<void(int32_t)> destroy;
    };
    const Table tables[] = {
        {"types", 0, [] { return ParticleType_Create(); }, [](int32_t i) { ParticleType_Destroy(i); }},
        {"systems", ParticleSystem_TableSize(), [] { return NewSystem(); },
         [](int32_t i) { ParticleSystem_Destroy(i); }},
        {"emitters", 0, [ps] { return ParticleEmitter_Create(ps); },
         [ps](int32_t i) { ParticleEmitter_Destroy(ps, i); }},
    };
    const auto start = std::chrono::steady_clock::now();
    for (const Table& t : tables) {
        // The model: the free slots below the table's size, the lowest taken first.
        std::set<int32_t> free;
        int32_t size = t.initial;
        auto take = [&](const char* when) {
            const int32_t expected = free.empty() ? size : *free.begin();
            const int32_t got = t.create();
            EXPECT_EQ(got, expected) << t.name << ", " << when;
            if (free.erase(got) == 0) size = std::max(size, got + 1);
        };
        const int32_t base = size;
        constexpr int32_t kMany = 50000;
        for (int32_t i = 0; i < kMany; ++i)
            take("growing");
        uint32_t seed = 99;
        for (int32_t round = 0; round < 100; ++round) {
            for (int32_t k = 0; k < 5; ++k) {
                seed = seed * 1103515245u + 12345u;
                const int32_t slot = base + static_cast<int32_t>((seed >> 8) % kMany);
                if (free.count(slot)) continue;
                t.destroy(slot);
                free.insert(slot);
            }
            Step(ps); // frees the destroyed emitters' slots
            for (int32_t k = 0; k < 4; ++k)
                take("refilling");
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 3.0) << "a walk of a table at each creation";
}

// Every random draw of a birth in its order, then three steps of motion, colour and alpha.
TEST_F(ParticleTest, ASeededParticleIsBornAndStepsAsTheFormulasSay) {
    int32_t ps = NewSystem();
    int32_t type = ParticleType_Create();
    CParticleType* t = ParticleType_Get(type);
    t->speed_min = 2;
    t->speed_max = 4;
    t->dir_min = 10;
    t->dir_max = 80;
    t->life_min = 10;
    t->life_max = 20;
    t->size_xmin = 1;
    t->size_xmax = 2;
    t->size_ymin = 3;
    t->size_ymax = 5;
    t->size_xincr = -0.25f;
    t->colour_mode = pfx::COLOUR_TWO;
    t->color1 = 0x0000FF;
    t->color2 = 0xFF0000;
    t->alpha1 = 1;
    t->alpha2 = 0.5f;
    t->alpha3 = 0;

    RandomSeed(77);
    const double speed = 2 + RandomReal(1) * 2;
    const double dir = 10 + RandomReal(1) * 70;
    const int32_t life = static_cast<int32_t>(10 + static_cast<float>(RandomReal(1)) * 10);
    const double h = RandomReal(1);
    const int32_t seed = static_cast<int32_t>(RandomIntBelow(100000));

    RandomSeed(77);
    ParticleSystem_CreateParticles(ps, 100, 50, type, 1);
    ASSERT_EQ(ParticleSystem_ParticleCount(ps), 1);
    const Particle& p = Nth(ps, 0, 0);
    EXPECT_NEAR(p.speed, speed, 1e-5);
    EXPECT_NEAR(p.direction, dir, 1e-4);
    EXPECT_EQ(p.life, life);
    EXPECT_NEAR(p.xsize, 1 + h, 1e-5);
    EXPECT_NEAR(p.ysize, 3 + 2 * h, 1e-5);
    EXPECT_EQ(p.seed, seed);
    EXPECT_EQ(p.colour, 0x0000FFu);
    EXPECT_EQ(p.alpha, 1);

    Step(ps, 3);
    const Particle& q = Nth(ps, 0, 0);
    const double rad = dir * M_PI / 180;
    EXPECT_NEAR(q.x, 100 + 3 * std::cos(rad) * speed, 1e-3);
    EXPECT_NEAR(q.y, 50 - 3 * std::sin(rad) * speed, 1e-3);
    EXPECT_NEAR(q.xprevious, 100 + 2 * std::cos(rad) * speed, 1e-3);
    EXPECT_EQ(q.age, 3);
    EXPECT_NEAR(q.xsize, 1 + h - 0.75, 1e-5);
    EXPECT_EQ(q.colour, Colour_Merge(0x0000FF, 0xFF0000, 3.0f / life));
    const double s = 6.0 / life;
    EXPECT_NEAR(q.alpha, s < 1 ? (1 - s) + s * 0.5 : (s - 1) * 0 + (2 - s) * 0.5, 1e-6);

    // It dies in the step its age reaches its life; sizes never go below 0.
    Step(ps, life - 3 - 1);
    EXPECT_EQ(ParticleSystem_ParticleCount(ps), 1);
    EXPECT_GE(Nth(ps, 0, 0).xsize, 0);
    Step(ps);
    EXPECT_EQ(ParticleSystem_ParticleCount(ps), 0);
}

TEST_F(ParticleTest, MotionEdgeCases) {
    int32_t ps = NewSystem();
    // Gravity 0.5 toward 270 on a resting particle: it falls.
    int32_t fall = NewType(10);
    ParticleType_Get(fall)->grav_amount = 0.5f;
    ParticleSystem_CreateParticles(ps, 0, 0, fall, 1);
    Step(ps);
    EXPECT_NEAR(Nth(ps, 0, 0).direction, 270, 1e-4);
    EXPECT_NEAR(Nth(ps, 0, 0).speed, 0.5, 1e-6);
    EXPECT_NEAR(Nth(ps, 0, 0).y, 0.5, 1e-5);
    ParticleSystem_ClearParticles(ps);

    // A fixed speed spends no draw: the direction takes the first one.
    int32_t fixed = NewType(10);
    CParticleType* t = ParticleType_Get(fixed);
    t->speed_min = t->speed_max = 2;
    t->dir_max = 360;
    RandomSeed(5);
    double first = RandomReal(1);
    RandomSeed(5);
    ParticleSystem_CreateParticles(ps, 0, 0, fixed, 1);
    EXPECT_NEAR(Nth(ps, 0, 0).direction, first * 360, 1e-3);
    EXPECT_EQ(Nth(ps, 0, 0).speed, 2);
    ParticleSystem_ClearParticles(ps);

    // Lives drawn as floats: one of 2^31 - 1 steps rounds to 2^31, past the whole numbers a life holds,
    // and converts as the processor converts (the sanitized build stopped on the conversion).
    int32_t ageless = NewType(2147483647);
    ParticleSystem_CreateParticles(ps, 0, 0, ageless, 1);
    EXPECT_EQ(Nth(ps, 0, 0).life, INT32_MIN);
    ParticleType_Get(ageless)->life_min = ParticleType_Get(ageless)->life_max = 16777216;
    ParticleSystem_CreateParticles(ps, 0, 0, ageless, 1);
    EXPECT_EQ(Nth(ps, 0, 1).life, 16777216);
}

TEST_F(ParticleTest, DeathAndStepSpawns) {
    int32_t ps = NewSystem();
    // Life 1 dying into three of a moving type: the new ones are aged and moved in the same step.
    int32_t child = NewType(5);
    ParticleType_Get(child)->speed_min = ParticleType_Get(child)->speed_max = 1;
    int32_t parent = NewType(1);
    ParticleType_Get(parent)->death_type = child;
    ParticleType_Get(parent)->death_number = 3;
    ParticleSystem_CreateParticles(ps, 10, 20, parent, 1);
    Step(ps);
    ASSERT_EQ(ParticleSystem_ParticleCount(ps), 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(Nth(ps, 0, k).type, child);
        EXPECT_EQ(Nth(ps, 0, k).age, 1);
        EXPECT_NEAR(Nth(ps, 0, k).x, 11, 1e-5);
    }

    // A step spawn of its own type is an error and spawns nothing.
    ParticleSystem_ClearParticles(ps);
    int32_t selfish = NewType(10);
    ParticleType_Get(selfish)->step_type = selfish;
    ParticleType_Get(selfish)->step_number = 1;
    ParticleSystem_CreateParticles(ps, 0, 0, selfish, 2);
    Step(ps);
    EXPECT_EQ(ParticleSystem_ParticleCount(ps), 2);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("a particle cannot spawn another of the same type"), std::string::npos)
        << errors[0];
}

// Spawn chains that never end in one pass: a type dying into itself at life 1, and two types that
// step-spawn each other. Particles born in a pass spawn nothing more in it.
TEST_F(ParticleTest, SpawnChainsEndWithEachPass) {
    int32_t ps = NewSystem();
    int32_t phoenix = NewType(1);
    ParticleType_Get(phoenix)->death_type = phoenix;
    ParticleType_Get(phoenix)->death_number = 2;
    ParticleSystem_CreateParticles(ps, 0, 0, phoenix, 1);
    Step(ps);
    // Two were born and, at life 1, died in the same pass.
    EXPECT_EQ(ParticleSystem_ParticleCount(ps), 0);

    int32_t a = NewType(100), b = NewType(100);
    ParticleType_Get(a)->step_type = b;
    ParticleType_Get(a)->step_number = 1;
    ParticleType_Get(b)->step_type = a;
    ParticleType_Get(b)->step_number = 1;
    ParticleSystem_CreateParticles(ps, 0, 0, a, 1);
    const int32_t expected[] = {2, 4, 8, 16};
    for (int32_t want : expected) {
        Step(ps);
        EXPECT_EQ(ParticleSystem_ParticleCount(ps), want);
    }
}

TEST_F(ParticleTest, EmissionCounts) {
    int32_t ps = NewSystem();
    int32_t type = NewType(100);
    int32_t e = ParticleEmitter_Create(ps);
    ParticleEmitter_SetRegion(ps, e, 0, 100, 0, 100, 0, 0);
    struct Case {
        float number;
        bool relative;
        int lo, hi; // particles over 200 emissions
    } cases[] = {
        {3, false, 600, 600}, {2.5f, false, 450, 550}, {10, true, 600, 600}, // 100 x 100 x 10 x 0.00003 = 3
        {-5, false, 20, 65},  {-0.5f, false, 0, 0},    {-1, false, 200, 200}, {0, false, 0, 0},
    };
    for (const Case& c : cases) {
        ParticleSystem_ClearParticles(ps);
        ParticleEmitter_Get(ps, e)->relative = c.relative;
        for (int i = 0; i < 200; ++i)
            ParticleEmitter_Emit(ps, e, type, c.number);
        EXPECT_GE(Count(ps, e), c.lo) << c.number;
        EXPECT_LE(Count(ps, e), c.hi) << c.number;
    }
    // Every particle lies inside the region; an ellipse keeps its corners empty.
    ParticleSystem_ClearParticles(ps);
    ParticleEmitter_SetRegion(ps, e, 0, 100, 0, 100, 1, 1);
    ParticleEmitter_Emit(ps, e, type, 500);
    ASSERT_EQ(Count(ps, e), 500);
    for (int32_t k = 0; k < 500; ++k) {
        const Particle& p = Nth(ps, e, k);
        EXPECT_LE((p.x - 50) * (p.x - 50) + (p.y - 50) * (p.y - 50), 2500.01f) << k;
    }

    // A generator never seeded gives only zeros, which an ellipse rejects every time: the emission
    // still ends, at the region's centre.
    ParticleSystem_ClearParticles(ps);
    RandomState zero{};
    RandomRestoreState(&zero);
    ParticleEmitter_Emit(ps, e, type, 3);
    ASSERT_EQ(Count(ps, e), 3);
    EXPECT_EQ(Nth(ps, e, 2).x, 50);
    EXPECT_EQ(Nth(ps, e, 2).y, 50);
    RandomSeed(99);

    // A count no emitter can hold is cut to the emitter's limit; a missing type makes nothing.
    ParticleSystem_ClearParticles(ps);
    ParticleEmitter_SetRegion(ps, e, 0, 0, 0, 0, 0, 0);
    ParticleEmitter_Emit(ps, e, type, 1e30f);
    EXPECT_EQ(Count(ps, e), kMaxParticlesPerEmitter);
    ParticleEmitter_Emit(ps, e, type, 10);
    EXPECT_EQ(Count(ps, e), kMaxParticlesPerEmitter);
    ParticleSystem_ClearParticles(ps);
    ParticleEmitter_Emit(ps, e, 77, 10);
    EXPECT_EQ(Count(ps, e), 0);
}

TEST_F(ParticleTest, EmitterTimingAndDyingSlots) {
    int32_t ps = NewSystem();
    int32_t type = NewType(3);
    // A burst after a delay of 2 seconds at 16667 microseconds a frame: the 120th step emits.
    int32_t e = ParticleEmitter_Create(ps);
    ParticleEmitter_SetStream(ps, e, type, 1);
    ParticleEmitter_Get(ps, e)->mode = 1;
    ParticleEmitter_SetDelay(ps, e, 2, 2, 0);
    Step(ps, 119);
    EXPECT_EQ(Count(ps, e), 0);
    Step(ps);
    EXPECT_EQ(Count(ps, e), 1);
    Step(ps, 10);
    EXPECT_EQ(Count(ps, e), 0) << "a burst fires once";

    // A stream with a delay of 2 frames emits in the second step, then every step.
    int32_t s = ParticleEmitter_Create(ps);
    ParticleEmitter_SetStream(ps, s, type, 1);
    ParticleEmitter_Get(ps, s)->mode = 0;
    ParticleEmitter_SetDelay(ps, s, 2, 2, 1);
    Step(ps);
    EXPECT_EQ(Count(ps, s), 0);
    Step(ps);
    EXPECT_EQ(Count(ps, s), 1);
    Step(ps);
    EXPECT_EQ(Count(ps, s), 2);

    // Destroyed with live particles: stepped, counted, its slot not reused until they are gone.
    ParticleEmitter_Destroy(ps, s);
    EXPECT_FALSE(ParticleEmitter_Exists(ps, s));
    EXPECT_EQ(ParticleSystem_ParticleCount(ps), 2);
    int32_t other = ParticleEmitter_Create(ps);
    EXPECT_NE(other, s);
    ParticleEmitter_Destroy(ps, other);
    Step(ps, 3);
    EXPECT_EQ(ParticleSystem_ParticleCount(ps), 0);
    EXPECT_EQ(ParticleEmitter_Create(ps), std::min(s, other));
}

} // namespace
} // namespace particle_test
