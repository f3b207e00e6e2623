// The ready-made effects: the frame-rate factor that scales their speeds and lives, the particles
// each kind makes and where, the below / above / layer / depth systems, and the types made again
// after every type was destroyed.
#include <cmath>
#include "Files/Code/Code_Convert.h"
#include "Files/Particle/Particle_Effects.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Platform/Timing.h"
#include "particle_support.h"
#include "support/call_builtin.h"

// Runs the ready-made effects through their script builtins and through direct calls, then reads
// the resulting particles back out of the emitters to check counts, colours, places and lives. The
// fixture supplies a room of known size and a fixed pair of frame rates, so the expected numbers
// can be worked out by hand. Effect systems and types are global, so a test readies them first, by
// Effects_EnsureReady or by calling a builtin, and clears them between counts.
void RegisterParticleFunctions();

namespace particle_test {
namespace {

// Adds a current room and controlled frame rates to the base fixture. Both are process-wide, so
// the old values are saved in SetUp and put back in TearDown.
class SimpleEffectTest : public ParticleTest {
  protected:
    void SetUp() override {
        ParticleTest::SetUp();
        // A function-local static is initialised once per process, so the builtins are registered
        // by the first test alone.
        static bool registered = (RegisterParticleFunctions(), true);
        (void)registered;
        m_savedRoom = Run_CurrentRoom;
        Run_CurrentRoom = room = new CRoom();
        // The size feeds the rain and snow expectations: height 600 gives their lives, and width
        // 800 the rain's right limit of 960.
        room->width = 800;
        room->height = 600;
        m_savedTarget = g_FrameRateTimer.GetTargetRate();
        m_savedCounted = g_FrameTiming.measuredFrameRate;
        // At 30 / 30 the factor is 1, so tests that set no rate of their own see unscaled speeds
        // and lives.
        Rate(30, 30);
    }
    void TearDown() override {
        // The tables are emptied while the room still exists, because a test may leave systems
        // tied to its layers. The base class would do it only after the room is deleted.
        Particles_Init();
        Run_CurrentRoom = m_savedRoom;
        delete room;
        g_FrameRateTimer.SetFrameRate(m_savedTarget);
        g_FrameTiming.measuredFrameRate = m_savedCounted;
        ParticleTest::TearDown();
    }
    // Sets both rates the factor depends on: the one aimed at and the one counted.
    static void Rate(double target, int32_t counted) {
        g_FrameRateTimer.SetFrameRate(target);
        g_FrameTiming.measuredFrameRate = counted;
    }
    static RValue N(double d) {
        RValue v{};
        InitReal(&v, d);
        return v;
    }
    // Every live particle of the system, emitter by emitter.
    static std::vector<pfx::Particle> Particles(int32_t system) {
        // Particles are copied by value, so the list stays usable after the system is cleared. A
        // missing system gives an empty list.
        std::vector<pfx::Particle> out;
        pfx::CParticleSystem* ps = ParticleSystem_Get(system);
        if (!ps) return out;
        for (pfx::CParticleEmitter* e : ps->emitters)
            if (e)
                for (int32_t k = 0; k < e->count; ++k)
                    out.push_back(e->particles[static_cast<size_t>(k)]);
        return out;
    }
    CRoom* room = nullptr;

  private:
    CRoom* m_savedRoom = nullptr;
    double m_savedTarget = 0;
    int32_t m_savedCounted = 0;
};

TEST_F(SimpleEffectTest, FrameRateFactor) {
    // The rows fit 30 / rate, never above 1: 144 gives 30 / 144, while 25 would give 1.2 and is
    // held at 1. The counted rate replaces the target only when it lags far enough: 60 / 55 = 1.09
    // keeps the target, 60 / 40 = 1.5 does not.
    const struct {
        double target;
        int32_t counted;
        float factor;
    } rows[] = {
        {30, 30, 1},
        {60, 60, 0.5f},
        {60, 40, 0.75f}, // 60 / 40 = 1.5: the counted rate rules
        {60, 55, 0.5f},
        {60, 20, 1},
        {60.9, 60, 0.5f}, // the target rate is cut to 60
        {144, 144, 30.0f / 144},
        {25, 60, 1},
    };
    for (const auto& r : rows) {
        Rate(r.target, r.counted);
        EXPECT_FLOAT_EQ(Effects_FrameRateFactor(), r.factor) << r.target << " / " << r.counted;
    }
}

TEST_F(SimpleEffectTest, ExplosionAboveAtSixtyFrames) {
    Rate(60, 60);
    // Arguments are kind, x, y, size and colour. This call also makes the systems, so it must come
    // before they are asked for.
    CallBuiltinByName("effect_create_above", {N(0), N(100), N(100), N(0), N(0x00FF00)});
    int32_t above = Effects_AboveSystem();
    ASSERT_TRUE(ParticleSystem_Exists(above));
    ASSERT_TRUE(ParticleSystem_Exists(Effects_BelowSystem()));
    EXPECT_EQ(ParticleSystem_Get(above)->depth, -15000);
    EXPECT_EQ(ParticleSystem_Get(Effects_BelowSystem())->depth, 50);
    std::vector<pfx::Particle> made = Particles(above);
    ASSERT_EQ(made.size(), 21u);
    int32_t green = 0, black = 0;
    for (const pfx::Particle& p : made) {
        // Each comparison adds 0 or 1. With 21 particles in all, 20 green and 1 black leave no
        // room for another colour.
        green += p.colour == 0x00FF00;
        black += p.colour == 0;
        EXPECT_EQ(p.x, 100);
    }
    EXPECT_EQ(green, 20);
    EXPECT_EQ(black, 1);
    // f = 0.5: speeds and increments halve, lives double.
    pfx::CParticleType* a = ParticleType_Get(Effects_Type(0));
    ASSERT_NE(a, nullptr);
    // Worked back to factor 1: speed 2 x 0.5 = 1, increment -0.1 x 0.5 = -0.05, life 10 / 0.5 =
    // 20.
    EXPECT_FLOAT_EQ(a->speed_min, 1);
    EXPECT_FLOAT_EQ(a->speed_incr, -0.05f);
    EXPECT_EQ(a->life_min, 20);
    EXPECT_EQ(a->life_max, 30);
    EXPECT_EQ(ParticleType_Get(Effects_Type(1))->life_min, 30);
    EXPECT_EQ(ParticleSystem_ParticleCount(Effects_BelowSystem()), 0);

    CallBuiltinByName("effect_clear", {});
    EXPECT_EQ(ParticleSystem_ParticleCount(above), 0);
}

TEST_F(SimpleEffectTest, KindsSizesAndCounts) {
    Effects_EnsureReady();
    const struct {
        int32_t kind, size, count;
    } rows[] = {
        {EFFECT_FIREWORK, 0, 75},
        {EFFECT_FIREWORK, 7, 150}, // any size but 0 and 2 is medium
        {EFFECT_FIREWORK, 2, 250},
        {EFFECT_SMOKE, 1, 11},
        {EFFECT_SMOKEUP, 2, 16},
        {EFFECT_RING, 0, 1},
        {EFFECT_CLOUD, 2, 1},
        {EFFECT_RAIN, 2, 9},
        {EFFECT_SNOW, 1, 3},
        {12, 1, 0},
        {-1, 1, 0},
    };
    for (const auto& r : rows) {
        // Without clearing, each row's count would include the particles of the rows before it.
        Effects_ClearAll();
        Effects_Create(Effects_AboveSystem(), r.kind, 50, 50, r.size, 0xFFFFFF);
        EXPECT_EQ(ParticleSystem_ParticleCount(Effects_AboveSystem()), r.count) << r.kind << " " << r.size;
        EXPECT_NE(Effects_Type(kEffectTypeCount - 1), -1) << "the types are made even for an unknown kind";
    }
}

TEST_F(SimpleEffectTest, RainAndSnowStartAboveTheRoom) {
    Effects_EnsureReady();
    Effects_Create(Effects_AboveSystem(), EFFECT_RAIN, 0, 0, 2, 0xFFFFFF);
    std::vector<pfx::Particle> rain = Particles(Effects_AboveSystem());
    ASSERT_EQ(rain.size(), 9u);
    for (const pfx::Particle& p : rain) {
        // Life follows the room height at factor 1, and the x range reaches 1.2 x 800 = 960, past
        // the right edge.
        EXPECT_EQ(p.life, 120) << "600 x 0.2";
        EXPECT_GE(p.y, -30);
        EXPECT_LE(p.y, -10);
        EXPECT_GE(p.x, 0);
        EXPECT_LE(p.x, 960);
    }
    Effects_ClearAll();
    Effects_Create(Effects_AboveSystem(), EFFECT_SNOW, 0, 0, 0, 0xFFFFFF);
    std::vector<pfx::Particle> snow = Particles(Effects_AboveSystem());
    ASSERT_EQ(snow.size(), 1u);
    // Snow lives longer than rain in the same room: 600 x 0.5 = 300.
    EXPECT_EQ(snow[0].life, 300);
    EXPECT_GE(snow[0].x, -60);

    // Without a room there is nothing to rain on.
    Effects_ClearAll();
    // Only the global pointer is cleared; the fixture's member still holds the room, so it can be
    // put back.
    Run_CurrentRoom = nullptr;
    Effects_Create(Effects_AboveSystem(), EFFECT_RAIN, 0, 0, 2, 0xFFFFFF);
    Run_CurrentRoom = room;
    EXPECT_EQ(ParticleSystem_ParticleCount(Effects_AboveSystem()), 0);
}

TEST_F(SimpleEffectTest, SmokeScattersAroundThePoint) {
    Effects_EnsureReady();
    Effects_Create(Effects_AboveSystem(), EFFECT_SMOKE, 200, 300, 0, 0xFFFFFF);
    std::vector<pfx::Particle> smoke = Particles(Effects_AboveSystem());
    ASSERT_EQ(smoke.size(), 6u);
    for (const pfx::Particle& p : smoke) {
        // The limits allow ten whole offsets, -5 to 4, on each axis; the floor check below rules
        // out fractions.
        EXPECT_TRUE(p.x >= 195 && p.x <= 204) << p.x;
        EXPECT_TRUE(p.y >= 295 && p.y <= 304) << p.y;
        EXPECT_EQ(p.x, std::floor(p.x));
    }
}

TEST_F(SimpleEffectTest, DepthAndLayerEffectsKeepOneSystemPerLayer) {
    CallBuiltinByName("effect_create_depth", {N(300), N(EFFECT_STAR), N(10), N(10), N(1), N(0xFF)});
    CallBuiltinByName("effect_create_depth", {N(300), N(EFFECT_FLARE), N(10), N(10), N(1), N(0xFF)});
    CLayer* layer = Layer_FindAtDepth(room, 300, true);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->next == nullptr || layer->next->depth != 300, true) << "one dynamic layer";
    int32_t system = Effects_LayerSystem(layer);
    EXPECT_EQ(ParticleSystem_GetLayer(system), layer->id);
    EXPECT_EQ(ParticleSystem_ParticleCount(system), 2) << "both effects in the layer's one system";

    CLayer* named = Layer_Create(room, 10, "Sparks");
    RValue name{};
    NewStringValue(&name, "sparks");
    // The layer was created as "Sparks" and is asked for as "sparks", so the name lookup must
    // ignore case.
    CallBuiltinByName("effect_create_layer", {name, N(EFFECT_SPARK), N(1), N(1), N(0), N(0)});
    EXPECT_EQ(ParticleSystem_ParticleCount(Effects_LayerSystem(named)), 1);
    EXPECT_TRUE(errors.empty());

    RValue missing{};
    NewStringValue(&missing, "Nowhere");
    CallBuiltinByName("effect_create_layer", {missing, N(0), N(1), N(1), N(0), N(0)});
    // The test's error hook records and returns, so the builtin runs on after the failed name
    // lookup and adds its own message. The size is asserted before the entries are indexed.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("layer name (Nowhere) does not exist"), std::string::npos) << errors[0];
    EXPECT_EQ(errors[1], "Specified layer does not exist");
    FreeValue(&name);
    FreeValue(&missing);
}

TEST_F(SimpleEffectTest, TypesAreMadeAgainAfterAllTypesGo) {
    Effects_EnsureReady();
    Effects_Create(Effects_AboveSystem(), EFFECT_RING, 0, 0, 0, 0);
    ParticleType_DestroyAll();
    EXPECT_EQ(Effects_Type(0), -1);
    // Had the effects kept their old indices, the next ring would configure this type instead of
    // one of its own.
    int32_t other = ParticleType_Create(); // takes the slot an effect type had
    Effects_Create(Effects_AboveSystem(), EFFECT_RING, 0, 0, 0, 0);
    EXPECT_NE(Effects_Type(6), other);
    EXPECT_TRUE(ParticleType_Exists(Effects_Type(6)));
    EXPECT_EQ(ParticleType_Get(other)->shape, 0) << "a script's type is never configured by an effect";
}

} // namespace
} // namespace particle_test
