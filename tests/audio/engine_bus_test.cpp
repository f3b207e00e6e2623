// Buses and effects as scripts see them: the AudioBus and effect structs' property rules and error
// texts, the EQ's bands, a bus chain heard on the manual device, and a bus the collector frees.
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_GCThread.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Sound/AudioBus.h"
#include "audio/engine_support.h"

namespace audio_test {
namespace {

class Buses : public AudioEngineTest {
  protected:
    // The structs a test holds only in its own variables: the collector must not take them meanwhile.
    RValue Keep(RValue v) {
        if (v.Kind() == KIND_STRUCT && v.pObj) {
            AddToGlobalContainer(v.pObj);
            kept.push_back(v.pObj);
        }
        return v;
    }
    void TearDown() override {
        for (ZPObjectBase* o : kept)
            RemoveFromGlobalContainer(o);
        kept.clear();
        AudioEngineTest::TearDown();
    }
    std::vector<ZPObjectBase*> kept;

    RValue Get(const RValue& target, const char* name, int32_t index = WholeValueIndex) {
        RValue out{};
        out.kind = KIND_UNDEFINED;
        GetVariableOfTarget(&target, Variable_FindId(name), index, &out, false, false);
        return out;
    }
    void Set(const RValue& target, const char* name, RValue value, int32_t index = WholeValueIndex) {
        SetVariableOfTargetValue(&target, Variable_FindId(name), index, &value);
    }
    double N(const RValue& v) { return ValueToReal(&v); }
    RValue GetVar(const char* name) {
        RValue out{};
        out.kind = KIND_UNDEFINED;
        GetBuiltinVariable(nullptr, BuiltinVariable_Find(name), WholeValueIndex, &out);
        return out;
    }
    RValue Effect(int32_t kind, std::vector<RValue> rest = {}) {
        std::vector<RValue> args = {Num(kind)};
        args.insert(args.end(), rest.begin(), rest.end());
        return Keep(Call("audio_effect_create", args));
    }
    RValue Struct(std::initializer_list<std::pair<const char*, RValue>> members) {
        RValue s{};
        NewObjectValue(&s);
        for (const auto& [name, value] : members)
            AddStructMemberValue(s.pObj, name, &value, 0);
        return Keep(s);
    }
    // The first left sample of a block: a looping constant sound makes every frame the same.
    float Level() {
        Render(512); // let gain steps and ramps settle
        return Render(512)[1000];
    }
};

TEST_F(Buses, BusPropertiesAndTheirRules) {
    RValue bus = Keep(Call("audio_bus_create"));
    ASSERT_EQ(bus.Kind(), static_cast<uint32_t>(KIND_STRUCT));
    EXPECT_STREQ(bus.pObj->m_className, "AudioBus");
    EXPECT_STREQ(bus.pObj->m_prototype->m_className, "AudioBusPrototype");
    EXPECT_EQ(Get(bus, "bypass").Kind(), static_cast<uint32_t>(KIND_BOOL));
    EXPECT_FALSE(BoolOf(Get(bus, "bypass")));
    EXPECT_EQ(N(Get(bus, "gain")), 1.0);
    RValue effects = Get(bus, "effects");
    ASSERT_EQ(Items(effects).size(), 8u);
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_EQ(ArrayElementOrNull(&effects, i)->Kind(), static_cast<uint32_t>(KIND_UNDEFINED));

    const std::pair<double, double> gains[] = {{-3, 0}, {2.5, 2.5}, {0.1, 0.10000000149011612}};
    for (auto [written, read] : gains) {
        Set(bus, "gain", Num(written));
        EXPECT_EQ(N(Get(bus, "gain")), read) << written;
    }
    Set(bus, "bypass", Num(0.7));
    EXPECT_TRUE(BoolOf(Get(bus, "bypass")));

    // The element rules of effects, each error with its text and nothing changed.
    RValue fx = Effect(kEffectGain);
    const RValue five = Num(5);
    struct Case {
        const char* what;
        std::function<void()> act;
        const char* error;
    };
    const Case cases[] = {
        {"read 8", [&] { Get(bus, "effects", 8); }, "Invalid index 8 for array of size 8."},
        {"write 8", [&] { Set(bus, "effects", fx, 8); }, "Invalid index 8 for array of size 8."},
        {"whole",
         [&] {
             Set(bus, "effects", Nums({1, 2}));
         },
         "Cannot overwrite Struct.AudioBus.effects - access elements by index."},
        {"a number", [&] { Set(bus, "effects", five, 0); },
         "Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined."},
        {"index -1", [&] { Set(bus, "effects", fx, -1); }, ""},
    };
    for (const Case& c : cases) {
        TakeScriptError();
        c.act();
        EXPECT_NE(TakeScriptError().find(c.error), std::string::npos) << c.what;
        EXPECT_EQ(static_cast<AudioBusStruct*>(bus.pObj)->GetEffect(0), nullptr) << c.what;
    }
    EXPECT_EQ(Get(bus, "effects", -1).Kind(), static_cast<uint32_t>(KIND_UNDEFINED));

    Set(bus, "effects", fx, 3);
    EXPECT_EQ(Get(bus, "effects", 3).pObj, fx.pObj);
    EXPECT_EQ(ArrayElementOrNull(&(effects = Get(bus, "effects")), 3)->pObj, fx.pObj);
    Set(bus, "effects", Undef(), 3);
    EXPECT_EQ(Get(bus, "effects", 3).Kind(), static_cast<uint32_t>(KIND_UNDEFINED));
    EXPECT_TRUE(static_cast<AudioEffectStruct*>(fx.pObj)->m_instances.empty()) << "its instance went with it";
}

TEST_F(Buses, EffectStructsTheirRowsAndTheEqualiser) {
    RValue lpf = Effect(kEffectLPF2);
    EXPECT_STREQ(lpf.pObj->m_className, "LPF2Effect");
    EXPECT_EQ(N(Get(lpf, "cutoff")), 500);
    EXPECT_EQ(N(Get(lpf, "q")), 1.5);
    EXPECT_FALSE(BoolOf(Get(lpf, "bypass")));
    EXPECT_EQ(Get(lpf, "type").Kind(), static_cast<uint32_t>(KIND_INT32));
    EXPECT_EQ(N(Get(lpf, "type")), 4);
    Set(lpf, "q", Num(0.1 + 2));
    EXPECT_EQ(N(Get(lpf, "q")), static_cast<double>(static_cast<float>(2.1)));

    struct Row {
        int32_t kind;
        const char* name;
        double written, stored;
    };
    const Row rows[] = {
        {kEffectBitcrusher, "factor", 33.9, 33},
        {kEffectBitcrusher, "resolution", 1, 2},
        {kEffectTremolo, "shape", 3.7, 3},
        {kEffectTremolo, "shape", 7, 4},
        {kEffectTremolo, "rate", 25, 20},
        {kEffectGain, "gain", 0.1, 0.10000000149011612},
        {kEffectHPF2, "cutoff", 30000, 20000},
        {kEffectCompressor, "ratio", 0.5, 1},
        {kEffectDelay, "time", 9, 5},
        {kEffectPeakEQ, "gain", 0, 0.000001},
    };
    for (const Row& r : rows) {
        RValue e = Effect(r.kind);
        Set(e, r.name, Num(r.written));
        EXPECT_EQ(N(Get(e, r.name)), r.stored) << r.name;
    }
    // Made from a parameters struct: its numbers, then the same rules.
    RValue made = Effect(kEffectBitcrusher, {Struct({{"factor", Num(50.5)}, {"mix", Num(2)}})});
    EXPECT_EQ(N(Get(made, "factor")), 50);
    EXPECT_EQ(N(Get(made, "mix")), 1);
    EXPECT_EQ(N(Get(made, "resolution")), 8);

    for (int32_t kind : {12, -1})
        EXPECT_EQ(Effect(kind).Kind(), static_cast<uint32_t>(KIND_UNDEFINED)) << kind;
    TakeScriptError();
    EXPECT_EQ(Call("audio_effect_create").Kind(), static_cast<uint32_t>(KIND_UNDEFINED));
    EXPECT_NE(TakeScriptError().find("audio_effect_create requires at least 1 argument"), std::string::npos);

    // The EQ's bands: the showcase settings without a parameters struct, flat with one.
    RValue shaped = Effect(kEffectEQ);
    EXPECT_NEAR(N(Get(Get(shaped, "loshelf"), "gain")), 3.98107, 1e-5);
    EXPECT_NEAR(N(Get(Get(shaped, "eq1"), "gain")), 0.0630957, 1e-7);
    EXPECT_NEAR(N(Get(Get(shaped, "hishelf"), "gain")), 7.94328, 1e-5);
    EXPECT_EQ(N(Get(Get(shaped, "locut"), "cutoff")), 10);
    EXPECT_EQ(N(Get(Get(shaped, "hicut"), "cutoff")), 20000);
    EXPECT_EQ(N(Get(Get(shaped, "hicut"), "type")), kEffectLPF2);
    RValue flat = Effect(kEffectEQ, {Struct({{"eq1", Struct({{"freq", Num(700)}})}})});
    for (const char* band : {"loshelf", "eq2", "eq3", "eq4", "hishelf"})
        EXPECT_EQ(N(Get(Get(flat, band), "gain")), 1) << band;
    RValue eq1 = Get(flat, "eq1");
    EXPECT_EQ(N(Get(eq1, "freq")), 700);
    EXPECT_EQ(N(Get(eq1, "q")), 1);
    EXPECT_EQ(N(Get(eq1, "gain")), static_cast<double>(0.01f));
    Set(flat, "eq1", Num(1)); // the bands are read-only
    EXPECT_EQ(Get(flat, "eq1").pObj, eq1.pObj);

    // An EQ in a slot gives each band one instance; assigning it again replaces them, not adds.
    RValue bus = Keep(Call("audio_bus_create"));
    auto* band = static_cast<AudioEffectStruct*>(eq1.pObj);
    for (int i = 0; i < 3; ++i) {
        Set(bus, "effects", flat, 0);
        EXPECT_EQ(band->m_instances.size(), 1u) << i;
    }
    Set(bus, "effects", flat, 1);
    EXPECT_EQ(band->m_instances.size(), 2u);
    Set(bus, "effects", Undef(), 0);
    Set(bus, "effects", Undef(), 1);
    EXPECT_TRUE(band->m_instances.empty());
}

TEST_F(Buses, ChainHeardOnTheDevice) {
    RValue main = GetVar("audio_bus_main");
    ASSERT_EQ(main.Kind(), static_cast<uint32_t>(KIND_STRUCT));
    EXPECT_EQ(static_cast<AudioBusStruct*>(main.pObj)->m_busId, Audio_MainBus()->GetId());

    RValue bus = Keep(Call("audio_bus_create"));
    const int32_t e = AudioEngine_EmitterCreate();
    const int32_t other = AudioEngine_EmitterCreate();
    Call("audio_emitter_bus", {Num(e), bus});
    EXPECT_EQ(Call("audio_emitter_get_bus", {Num(e)}).pObj, bus.pObj);
    EXPECT_EQ(Call("audio_emitter_get_bus", {Num(other)}).pObj, main.pObj);
    EXPECT_EQ(Items(Call("audio_bus_get_emitters", {bus})), std::vector<std::string>{"0"});
    AudioEngine_EmitterFree(other);
    EXPECT_EQ(Items(Call("audio_bus_get_emitters", {main})).size(), 0u) << "only emitters in use";

    Call("audio_play_sound_on", {Num(e), Ref(0x1000002, SoundId("snd_short")), Bool(1), Num(0)});
    Frame();
    const float dry = Level();
    ASSERT_NE(dry, 0.0f);

    // One gain struct in two slots: two instances, both following its parameter.
    RValue fx = Effect(kEffectGain);
    Set(bus, "effects", fx, 0);
    Set(bus, "effects", fx, 1);
    EXPECT_EQ(static_cast<AudioEffectStruct*>(fx.pObj)->m_instances.size(), 2u);
    EXPECT_FLOAT_EQ(Level(), dry * 0.25f);
    Set(fx, "gain", Num(2));
    EXPECT_FLOAT_EQ(Level(), dry * 4.0f);
    Set(bus, "gain", Num(0.5));
    EXPECT_FLOAT_EQ(Level(), dry * 2.0f);
    // Bypassed: the dry signal at gain 1, whatever its gain and effects.
    Set(bus, "bypass", Bool(1));
    EXPECT_FLOAT_EQ(Level(), dry);
    Set(bus, "bypass", Bool(0));
    // The main bus runs after the created ones.
    Set(main, "effects", Effect(kEffectGain, {Struct({{"gain", Num(0.5)}})}), 7);
    EXPECT_FLOAT_EQ(Level(), dry);
    Set(main, "effects", Undef(), 7);

    // Routed back to the main bus: the created bus's chain no longer applies.
    Call("audio_bus_clear_emitters", {bus});
    EXPECT_EQ(Call("audio_emitter_get_bus", {Num(e)}).pObj, main.pObj);
    EXPECT_FLOAT_EQ(Level(), dry);

    // Only bus structs are buses.
    TakeScriptError();
    Call("audio_bus_get_emitters", {fx});
    EXPECT_NE(TakeScriptError().find("not an AudioBus"), std::string::npos);
    Call("audio_emitter_bus", {Num(e), fx});
    EXPECT_NE(TakeScriptError().find("not an AudioBus"), std::string::npos);
    EXPECT_EQ(Call("audio_emitter_get_bus", {Num(e)}).pObj, main.pObj);
}

// What the collector does with a dead bus struct, on the main thread (at once) and on its own
// thread (the bus waits for the next audio tick): its emitters go to the main bus either way.
TEST_F(Buses, AFreedBusSendsItsEmittersToTheMainBus) {
    const int32_t near = AudioEngine_EmitterCreate();
    const int32_t far = AudioEngine_EmitterCreate();
    RValue a = Call("audio_bus_create");
    RValue b = Call("audio_bus_create");
    Call("audio_emitter_bus", {Num(near), a});
    Call("audio_emitter_bus", {Num(far), b});
    Set(a, "effects", Effect(kEffectReverb1), 0);
    const int32_t idB = static_cast<AudioBusStruct*>(b.pObj)->m_busId;
    EXPECT_EQ(AudioEngine_BusEmitterCount(Audio_MainBus()->GetId()), 0);

    ZPObjectBase::Reclaim(a.pObj);
    EXPECT_EQ(AudioEngine_EmitterGet(near)->bus, Audio_MainBus());
    EXPECT_EQ(Call("audio_emitter_get_bus", {Num(near)}).pObj, GetVar("audio_bus_main").pObj);

    GCObjectTable::RemoveObject(b.pObj);
    DecrefList list;
    b.pObj->FreeMembersToList(&list);
    EXPECT_EQ(AudioBusStruct_FindById(idB), nullptr);
    EXPECT_NE(AudioEngine_EmitterGet(far)->bus, Audio_MainBus()) << "not off the game thread";
    Frame();
    EXPECT_EQ(AudioEngine_EmitterGet(far)->bus, Audio_MainBus());
    EXPECT_EQ(AudioEngine_BusEmitterCount(Audio_MainBus()->GetId()), 2);
    list.Release();
}

// A new default device: the registered effects take its rate before it mixes a block through them.
TEST_F(Buses, EffectsFollowAReopenedDevice) {
    RValue bus = Keep(Call("audio_bus_create"));
    Set(bus, "effects", Effect(kEffectHPF2, {Struct({{"cutoff", Num(1000)}})}), 0);
    const int32_t id = static_cast<AudioEffectStruct*>(static_cast<AudioBusStruct*>(bus.pObj)->GetEffect(0))
                           ->m_instances.at(0);
    auto* hpf = dynamic_cast<BiquadEffect*>(ZPAL_GetBusList()->FindEffect(id).get());
    ASSERT_NE(hpf, nullptr);
    std::vector<double> values = {0, 1000, 1.5};
    auto at48 = AudioEffect_Create(kEffectHPF2, values.data(), 3, {48000, 2});
    EXPECT_NE(hpf->GetCoefficients().b0, static_cast<BiquadEffect*>(at48.get())->GetCoefficients().b0);

    ZPAL_SetOutputDeviceFactory([]() -> ALCdevice_struct* {
        ++DevicesMade();
        return Device() = new ALCdevice_manual(AL_FORMAT_STEREO_FLOAT32, 48000);
    });
    ZPAL_NotifyDefaultDeviceChanged();
    Frame();
    EXPECT_EQ(ZPAL_GetDeviceInfo().sampleRate, 48000);
    EXPECT_EQ(hpf->GetCoefficients().b0, static_cast<BiquadEffect*>(at48.get())->GetCoefficients().b0);
    EXPECT_EQ(hpf->GetFrequency(), 1000);
}

TEST_F(Buses, WithAudioOffThereAreNoBuses) {
    AudioEngine_Shutdown();
    g_AudioOff = true;
    EXPECT_EQ(Call("audio_bus_create").Kind(), static_cast<uint32_t>(KIND_UNDEFINED));
    EXPECT_EQ(Effect(kEffectGain).Kind(), static_cast<uint32_t>(KIND_UNDEFINED));
    EXPECT_EQ(GetVar("audio_bus_main").Kind(), static_cast<uint32_t>(KIND_UNDEFINED));
    EXPECT_EQ(Items(Call("audio_bus_get_emitters", {Num(1)})).size(), 0u);
}

// A sequence's audio tracks make emitters whether or not a device is open: a shutdown without a
// running engine frees them as well.
TEST_F(Buses, EmittersMadeWithoutARunningEngineAreFreedAtShutdown) {
    AudioEngine_Shutdown();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(AudioEngine_EmitterCreate(), i);
    AudioEngine_Shutdown();
    int32_t last = 0, slots = 0;
    EXPECT_EQ(Audio_EmitterStats(&last, &slots), 0);
    EXPECT_EQ(slots, 0);
}

} // namespace
} // namespace audio_test
