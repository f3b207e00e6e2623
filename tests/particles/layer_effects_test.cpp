// The update's side of layer effects: enabled flags made effective at the step, FX objects shared
// by layers stepped once, hidden layers skipped, the filter's clock, and the step chained in front
// of the frame step already installed.
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Effect.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_Main.h"
#include "Files/Shader/EffectsManager.h"
#include "particle_support.h"

namespace particle_test {
namespace {

// Steps the layer effects of a room made for each test and checks what a step leaves behind: the
// FX's lastStepFrame, the manager's frame counter and the filter's start and elapsed times. Attach
// puts one FX on the layers a test chooses, which sets up sharing and hiding. TimePhase is checked
// by itself as a table of values. The last test runs the step through the frame hooks and counts
// in this variable how often the step behind it is called.
int s_NextStepCalls = 0;

class LayerEffectTest : public ParticleTest {
  protected:
    void SetUp() override {
        ParticleTest::SetUp();
        m_saved = Run_CurrentRoom;
        Run_CurrentRoom = room = new CRoom();
        info = std::make_shared<EffectInfo>();
        info->name = "filter_test";
        info->type = 1;
    }
    void TearDown() override {
        RValue none{};
        none.kind = KIND_UNDEFINED;
        // The layers let go of their effects while the room still exists and is current; the
        // global is then put back before the room is deleted, so it never points at a deleted one.
        for (CLayer* l = room->layers.first; l; l = l->next)
            Layer_SetEffect(l, &none);
        Run_CurrentRoom = m_saved;
        delete room;
        ParticleTest::TearDown();
    }
    // A filter FX without a shader (its uniform handles all -1) on the layers given.
    EffectInstance* Attach(std::initializer_list<CLayer*> layers) {
        FilterHost* host = new FilterHost(-1, info);
        EffectInstance* fx = new EffectInstance(host, info);
        RValue value{};
        value.kind = KIND_STRUCT;
        value.pObj = fx;
        // Each layer is given the same object, so several layers here share one FX and one filter
        // clock.
        for (CLayer* l : layers)
            Layer_SetEffect(l, &value);
        return fx;
    }
    // The cast holds only for an FX from Attach, whose host is a FilterHost.
    static FilterHost* Host(EffectInstance* fx) { return static_cast<FilterHost*>(fx->host); }

    CRoom* room = nullptr;
    std::shared_ptr<EffectInfo> info;

  private:
    CRoom* m_saved = nullptr;
};

TEST_F(LayerEffectTest, SharedFXStepsOnceAndItsClockStartsAtTheFirstStep) {
    CLayer* a = Layer_Create(room, 10, "A");
    CLayer* b = Layer_Create(room, 20, "B");
    EffectInstance* fx = Attach({a, b});
    FilterHost* host = Host(fx);
    EXPECT_EQ(host->fixedHandles[0], -1);
    // The counter is read first because a step stamps the FX with the current count and then
    // raises it; its starting value is not assumed.
    int32_t frame = EffectsManager::FrameCounter();
    EffectsManager::StepLayerEffects(nullptr);
    EXPECT_EQ(fx->lastStepFrame, frame);
    EXPECT_EQ(EffectsManager::FrameCounter(), frame + 1);
    EXPECT_GE(host->start, 0);
    EXPECT_EQ(host->elapsed, 0) << "time uniforms stay 0 until the second update";
    int64_t start = host->start;
    EffectsManager::StepLayerEffects(nullptr);
    EXPECT_EQ(host->start, start) << "stepped once per update however many layers carry it";
    // Two steps may fall within the same clock tick, so an elapsed time of 0 is accepted.
    EXPECT_GE(host->elapsed, 0);
    EXPECT_EQ(fx->lastStepFrame, frame + 1);
}

TEST_F(LayerEffectTest, EnablingTakesEffectAtTheNextUpdateAndHiddenLayersRest) {
    CLayer* a = Layer_Create(room, 10, "A");
    CLayer* hidden = Layer_Create(room, 20, "Hidden");
    hidden->visible = false;
    EffectInstance* fx = Attach({a});
    EffectInstance* resting = Attach({hidden});
    a->effectEnabledThisFrame = false; // layer_enable_fx(a, false)
    EXPECT_TRUE(a->effectEnabled) << "drawing still filters until the update";
    EffectsManager::StepLayerEffects(room);
    // The requested flag is copied before the FX are stepped, so disabling already holds within
    // this update.
    EXPECT_FALSE(a->effectEnabled);
    EXPECT_EQ(fx->lastStepFrame, -1) << "a disabled FX is not stepped";
    EXPECT_EQ(resting->lastStepFrame, -1) << "nor one on a hidden layer";
    a->effectEnabledThisFrame = true;
    EffectsManager::StepLayerEffects(room);
    EXPECT_TRUE(a->effectEnabled);
    EXPECT_NE(fx->lastStepFrame, -1);
}

// The phase is the fraction of t * value / period: for value 2, period 10 and t 6 that is 1.2, so
// 0.2 is sent. A negative value keeps its sign, and a period of 0 or less sends the value
// unchanged.
TEST(LayerEffectTime, ModulatedParametersTurnOncePerPeriodOverValue) {
    const struct {
        float value, period;
        double t;
        float sent;
    } rows[] = {
        {2, 10, 0, 0},        {2, 10, 2.5, 0.5f}, {2, 10, 5, 0}, {2, 10, 6, 0.2f}, // turns every 5 s
        {-2, 10, 2.5, -0.5f}, {0.5f, 0, 7, 0.5f}, {0, 10, 3, 0}, {0.5f, -1, 3, 0.5f},
    };
    for (const auto& r : rows)
        EXPECT_NEAR(EffectsManager::TimePhase(r.value, r.period, r.t), r.sent, 1e-6)
            << r.value << " " << r.period << " " << r.t;
}

TEST_F(LayerEffectTest, TheStepIsChainedInFrontOfTheInstalledOne) {
    // Install changes the draw services as well as the frame step, so both tables are saved and
    // put back.
    FrameBodyHooks saved = g_FrameBodyHooks;
    RoomDrawServices savedDraw = g_RoomDrawServices;
    g_FrameBodyHooks.stepExtras = [] { ++s_NextStepCalls; };
    EffectsManager::Install();
    EffectsManager::Install(); // a second start-up does not chain the step to itself
    ASSERT_NE(g_RoomDrawServices.layerEffect, nullptr);
    int32_t frame = EffectsManager::FrameCounter();
    s_NextStepCalls = 0;
    g_FrameBodyHooks.stepExtras();
    EXPECT_EQ(s_NextStepCalls, 1);
    EXPECT_EQ(EffectsManager::FrameCounter(), frame + 1);
    g_FrameBodyHooks = saved;
    g_RoomDrawServices = savedDraw;
}

} // namespace
} // namespace particle_test
