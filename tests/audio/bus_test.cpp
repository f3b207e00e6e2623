// Buses in the mix: a source routed to a created bus reaches the output through the main bus, with
// the bus's effects, gain and bypass; destroying a bus sends its sources back to the main bus.
#include "audio_support.h"

namespace {

// Multiplies every sample: enough to see where and in which order a bus runs its slots.
class ScaleEffect : public AudioEffect {
  public:
    explicit ScaleEffect(float factor) : m_factor(factor) {}
    void ResetForDevice(const DeviceInfo&) override {}
    void SetParam(int32_t, double) override {}
    void Process(float* samples, int32_t channels, int32_t frames) override {
        if (GetBypass()) return;
        ++calls;
        for (int32_t i = 0; i < channels * frames; ++i)
            samples[i] *= m_factor;
    }
    int calls = 0;

  private:
    float m_factor;
};

class BusTest : public ZPALFixture {
  protected:
    int32_t Playing(float value) {
        const int32_t s = Source(MonoFloat(std::vector<float>(4800, value)));
        zpalSourcei(s, ZPAL_SOURCE_2D, 1);
        zpalSourcePlay(s);
        return s;
    }
};

TEST_F(BusTest, CreatedBusFeedsTheMainBus) {
    const int32_t id = buses.CreateBus();
    ZPALBus* bus = buses.FindBus(id);
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(buses.FindBus(buses.GetMainBus()->GetId()), buses.GetMainBus());
    EXPECT_EQ(buses.FindBus(-5), nullptr);
    auto doubler = std::make_shared<ScaleEffect>(2.0f);
    bus->SetEffect(0, doubler);
    bus->SetEffect(8, std::make_shared<ScaleEffect>(100.0f)); // outside the slots: nothing
    EXPECT_EQ(bus->GetEffect(8), nullptr);
    auto emitter = reinterpret_cast<AudioEmitter*>(0x10);
    bus->GetEmitters().push_back(emitter);

    const int32_t routed = Playing(0.25f);
    ZPAL_SourceSetBus(routed, bus);
    const int32_t plain = Playing(0.125f);
    std::vector<float> out = Render(16);
    EXPECT_EQ(out[0], 0.25f * 2.0f + 0.125f);
    EXPECT_EQ(Record(plain)->bus, buses.GetMainBus()); // unrouted sources get the main bus

    bus->SetGain(0.5);
    out = Render(16);
    EXPECT_EQ(out[0], 0.25f + 0.125f);
    bus->SetBypass(true); // passes its signal on unprocessed and unscaled
    out = Render(16);
    EXPECT_EQ(out[0], 0.25f + 0.125f);
    bus->SetBypass(false);
    bus->GetEmitters().clear(); // nobody routed: its effects stop running
    const int before = doubler->calls;
    Render(16);
    EXPECT_EQ(doubler->calls, before);

    buses.GetMainBus()->SetGain(2.0);
    buses.GetMainBus()->SetEffect(1, std::make_shared<ScaleEffect>(0.5f));
    out = Render(16);
    EXPECT_EQ(out[0], (0.25f + 0.125f) * 0.5f * 2.0f);

    buses.DestroyBus(bus);
    EXPECT_EQ(Record(routed)->bus, nullptr);
    out = Render(16);
    EXPECT_EQ(Record(routed)->bus, buses.GetMainBus());
    buses.DestroyBus(buses.GetMainBus()); // never the main bus
    EXPECT_NE(buses.GetMainBus(), nullptr);
}

TEST(ZPALBus, GainAndBypassLimits) {
    ZPALBus bus;
    bus.SetGain(-3);
    EXPECT_EQ(bus.GetGain(), 0.0f);
    bus.SetGain(0.1); // the engine rounds a script's gain to single precision before it gets here
    EXPECT_EQ(bus.GetGain(), 0.1);
    bus.SetGain(1e300);
    EXPECT_EQ(bus.GetGain(), 1e300);
    bus.SetGain(std::nan(""));
    EXPECT_EQ(bus.GetGain(), 0.0);
    ScaleEffect effect(1.0f);
    effect.SetBypass(0.7);
    EXPECT_TRUE(effect.GetBypass());
    effect.SetBypass(-2);
    EXPECT_FALSE(effect.GetBypass());
    ScaleEffect next(1.0f);
    EXPECT_GT(next.GetId(), effect.GetId());
}

} // namespace
