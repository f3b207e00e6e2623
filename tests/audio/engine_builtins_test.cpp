// The audio builtins as scripts call them: their registration order, the optional-argument rules of
// the play builtins, the argument checks with their messages, emitter and listener errors, and the
// neutral results while audio is off.
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Struct.h"
#include "audio/engine_support.h"
#include <chrono>
#include <limits>

namespace audio_test {
namespace {

// The names in the order of their function indices, compared one by one with the registration
// table. A builtin added in the middle shifts each one after it, so it needs its row here at the
// same place, and the count in the test below goes up with it.
const char* const kOrder[] = {
    "audio_listener_position",
    "audio_listener_velocity",
    "audio_listener_orientation",
    "audio_emitter_create",
    "audio_emitter_free",
    "audio_emitter_exists",
    "audio_emitter_get_x",
    "audio_emitter_get_y",
    "audio_emitter_get_z",
    "audio_emitter_position",
    "audio_emitter_get_vx",
    "audio_emitter_get_vy",
    "audio_emitter_get_vz",
    "audio_emitter_velocity",
    "audio_emitter_falloff",
    "audio_emitter_get_gain",
    "audio_emitter_gain",
    "audio_emitter_get_pitch",
    "audio_emitter_pitch",
    "audio_emitter_get_listener_mask",
    "audio_emitter_set_listener_mask",
    "audio_emitter_get_bus",
    "audio_emitter_bus",
    "audio_system",
    "audio_play_sound",
    "audio_play_sound_on",
    "audio_play_sound_at",
    "audio_play_sound_ext",
    "audio_falloff_set_model",
    "audio_stop_sound",
    "audio_pause_sound",
    "audio_resume_sound",
    "audio_pause_all",
    "audio_resume_all",
    "audio_is_playing",
    "audio_is_paused",
    "audio_exists",
    "audio_system_is_available",
    "audio_system_is_initialised",
    "audio_sound_is_playable",
    "audio_master_gain",
    "audio_get_type",
    "audio_channel_num",
    "audio_play_music",
    "audio_stop_music",
    "audio_pause_music",
    "audio_resume_music",
    "audio_music_is_playing",
    "audio_music_gain",
    "audio_sound_gain",
    "audio_sound_pitch",
    "audio_stop_all",
    "audio_sound_length",
    "audio_listener_set_position",
    "audio_listener_set_velocity",
    "audio_listener_set_orientation",
    "audio_listener_get_data",
    "audio_set_master_gain",
    "audio_get_master_gain",
    "audio_sound_get_gain",
    "audio_sound_get_pitch",
    "audio_get_name",
    "audio_sound_set_track_position",
    "audio_sound_get_track_position",
    "audio_sound_loop",
    "audio_sound_get_loop",
    "audio_sound_loop_start",
    "audio_sound_get_loop_start",
    "audio_sound_loop_end",
    "audio_sound_get_loop_end",
    "audio_group_load",
    "audio_group_unload",
    "audio_group_is_loaded",
    "audio_group_load_progress",
    "audio_group_name",
    "audio_group_stop_all",
    "audio_group_set_gain",
    "audio_group_get_gain",
    "audio_group_get_assets",
    "audio_sound_get_audio_group",
    "audio_create_buffer_sound",
    "audio_free_buffer_sound",
    "audio_create_play_queue",
    "audio_free_play_queue",
    "audio_queue_sound",
    "audio_start_recording",
    "audio_stop_recording",
    "audio_get_recorder_count",
    "audio_get_recorder_info",
    "audio_sound_get_listener_mask",
    "audio_sound_set_listener_mask",
    "audio_get_listener_mask",
    "audio_set_listener_mask",
    "audio_get_listener_info",
    "audio_get_listener_count",
    "audio_create_sync_group",
    "audio_destroy_sync_group",
    "audio_play_in_sync_group",
    "audio_start_sync_group",
    "audio_pause_sync_group",
    "audio_resume_sync_group",
    "audio_stop_sync_group",
    "audio_sync_group_get_track_pos",
    "audio_sync_group_debug",
    "audio_sync_group_is_playing",
    "audio_sync_group_is_paused",
    "audio_create_stream",
    "audio_destroy_stream",
    "audio_bus_create",
    "audio_effect_create",
    "audio_bus_get_emitters",
    "audio_bus_clear_emitters",
    "audio_debug",
    "lin_to_db",
    "db_to_lin",
};

// Adds to the engine fixture what script-level calls need: readers that turn results into plain
// numbers, text or voices, makers for sound and struct arguments, and a list of values to release
// when the test ends.
class Builtins : public AudioEngineTest {
  protected:
    // Numbers of any kind a builtin writes (real, int32, bool).
    double N(const RValue& v) { return ValueToReal(&v); }
    // A value the test releases at its end (strings given or returned).
    RValue Kept(RValue v) {
        // Each value kept gets one FreeValue in TearDown, so a test hands over its strings here
        // and never frees them itself.
        kept.push_back(v);
        return v;
    }
    void TearDown() override {
        // The values go before the base TearDown, while the engine fixture they were made under
        // still stands.
        for (RValue& v : kept)
            FreeValue(&v);
        AudioEngineTest::TearDown();
    }
    std::vector<RValue> kept;
    // A sound as a typed reference. Other tests pass the bare index with Num, and the play
    // builtins accept both forms.
    RValue Sound(const char* name) { return Ref(0x1000002, SoundId(name)); }
    // The voice a play builtin made, or none.
    AudioVoice* Played(const RValue& result) {
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. Callers
        // therefore check the returned pointer themselves before they use it.
        EXPECT_EQ(result.Kind(), static_cast<uint32_t>(KIND_NUMBER));
        return AudioEngine_FindVoice(static_cast<int32_t>(result.val));
    }
    std::string Text(const RValue& v) {
        // The text is a fresh allocation owned by the caller: it is copied into the string before
        // MemFree, and a null result reads as an empty string.
        char* t = ValueToTextAlloc(&v);
        std::string s = t ? t : "";
        MemFree(t);
        return s;
    }
    // Members are added in the order listed. A value may itself come from Struct, which is how a
    // nested position is built.
    RValue Struct(std::initializer_list<std::pair<const char*, RValue>> members) {
        RValue s{};
        NewObjectValue(&s);
        for (const auto& [name, value] : members)
            AddStructMemberValue(s.pObj, name, &value, 0);
        return s;
    }
};

TEST_F(Builtins, RegisteredInTheirFixedOrder) {
    // Only places relative to the first audio builtin are checked, so other builtins registered
    // ahead of it can move the whole run without failing this test.
    int32_t first = -1;
    ASSERT_TRUE(FindFunctionIndex("audio_listener_position", &first));
    // The loop below runs to a literal 115, so this has to stop the test first: with a shorter
    // table the loop would read past its end.
    ASSERT_EQ(sizeof kOrder / sizeof kOrder[0], 115u);
    for (int32_t i = 0; i < 115; ++i) {
        const char* name = nullptr;
        TRoutine routine = nullptr;
        int32_t argc = 0;
        GetBuiltinFunction(first + i, &name, &routine, &argc);
        // Stops at the first wrong name, since one inserted or missing builtin would make each
        // later row differ as well.
        ASSERT_STREQ(name, kOrder[i]) << i;
        EXPECT_NE(routine, nullptr) << name;
    }
}

// One call and what the new voice should hold. The extra arguments are gain, offset, pitch and
// listener mask, in that order.
struct PlayCase {
    const char* what;
    std::vector<RValue> extra; // after the sound, priority and loop
    const char* error;         // "" when the play goes ahead
    // An offset of -1 is what the voice holds when none was given. A negative offset from the
    // script becomes 0 instead, so the two cases stay apart.
    float gain, offset, pitch;
    uint32_t mask;
};

TEST_F(Builtins, OptionalArgumentsOfAudioPlaySound) {
    const RValue u = Undef();
    // Undefined fills a place without setting it: {undefined, 2.5} leaves gain at 1 and still
    // reads 2.5 as the offset. With a fifth extra the call has eight arguments, and the optional
    // ones are dropped as a group, so even the gain of 0.5 is ignored and the defaults stand.
    const PlayCase cases[] = {
        {"defaults", {}, "", 1, -1, 1, 1},
        {"undefined keeps the default", {u, Num(2.5)}, "", 1, 2.5f, 1, 1},
        {"all four", {Num(0.5), Num(1), Num(2), Num(6)}, "", 0.5f, 1, 2, 6},
        {"negatives become 0", {Num(-1), Num(-3), Num(-2)}, "", 0, 0, 0, 1},
        {"five extra: none is read", {Num(0.5), Num(1), Num(2), Num(6), Num(9)}, "", 1, -1, 1, 1},
    };
    for (const PlayCase& c : cases) {
        // The three required arguments come first, so the row with four extras is a call with
        // seven.
        std::vector<RValue> args = {Sound("snd_long"), Num(0), Bool(0)};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        AudioVoice* v = Played(Call("audio_play_sound", args));
        ASSERT_NE(v, nullptr) << c.what;
        EXPECT_FLOAT_EQ(v->gain.Get(), c.gain) << c.what;
        EXPECT_FLOAT_EQ(v->startOffset, c.offset) << c.what;
        EXPECT_FLOAT_EQ(v->pitch, c.pitch) << c.what;
        EXPECT_EQ(v->listenerMask, c.mask) << c.what;
    }
    // Too few arguments give undefined, not the -1 that a refused play on an emitter gives, so
    // this result cannot go through Played.
    RValue r = Call("audio_play_sound", {Sound("snd_long"), Num(0)});
    EXPECT_EQ(r.Kind(), static_cast<uint32_t>(KIND_UNDEFINED));
    EXPECT_NE(TakeScriptError().find("audio_play_sound requires at least 3 arguments"), std::string::npos);
    // 77 is no sound of the test game. Playing it raises a script error, while audio_exists merely
    // answers 0. Taking an error also clears it, which is why the last check can expect an empty
    // text.
    Call("audio_play_sound", {Num(77), Num(0), Bool(0)});
    EXPECT_NE(
        TakeScriptError().find("audio_play_sound argument 1 invalid reference to (sound) - requested 77"),
        std::string::npos);
    EXPECT_EQ(N(Call("audio_exists", {Num(77)})), 0.0); // not reported
    EXPECT_EQ(TakeScriptError(), "");
}

TEST_F(Builtins, PositionsEmittersAndTheStructForm) {
    // At a position: 9 fixed arguments, then up to four optional ones.
    AudioVoice* at =
        Played(Call("audio_play_sound_at", {Sound("snd_long"), Num(10), Num(20), Num(30), Num(5), Num(50),
                                            Num(2), Bool(0), Num(1), Num(0.25), Undef(), Undef(), Num(4)}));
    ASSERT_NE(at, nullptr);
    // Index 1 is y, so 20 shows the three coordinates arriving in order. The two undefined
    // arguments hold the places of offset and pitch, so that 4 lands on the mask.
    EXPECT_EQ(SourceOf(at)->position[1], 20.0f);
    EXPECT_EQ(SourceOf(at)->referenceDistance, 5.0f);
    EXPECT_EQ(SourceOf(at)->maxDistance, 50.0f);
    EXPECT_EQ(SourceOf(at)->rolloffFactor, 2.0f);
    EXPECT_FLOAT_EQ(at->gain.Get(), 0.25f);
    EXPECT_EQ(at->listenerMask, 4u);
    Call("audio_play_sound_at", {Sound("snd_long")});
    EXPECT_NE(TakeScriptError().find("audio_play_sound_at requires at least 9 arguments"), std::string::npos);

    // On an emitter: its mask unless one is given; an emitter not in use refuses the play.
    const int32_t e = AudioEngine_EmitterCreate();
    // Mask 8 differs from the default of 1, so the voice below can only have got it from the
    // emitter.
    AudioEngine_EmitterSetListenerMask(e, 8);
    // Loop comes before priority here, the reverse of audio_play_sound. Swapping the two would
    // turn priority 3 into the loop flag.
    AudioVoice* on = Played(Call("audio_play_sound_on", {Num(e), Sound("snd_long"), Bool(1), Num(3)}));
    ASSERT_NE(on, nullptr);
    EXPECT_EQ(on->listenerMask, 8u);
    EXPECT_EQ(on->emitter, g_AudioEmitters[static_cast<size_t>(e)]);
    EXPECT_TRUE(on->loop);
    // This refusal is printed to standard output and not raised as a script error, so the output
    // is captured around the call. The index 1 in the text relies on e being 0, the first emitter
    // of a fresh table.
    testing::internal::CaptureStdout();
    EXPECT_EQ(N(Call("audio_play_sound_on", {Num(e + 1), Sound("snd_long"), Bool(0), Num(3)})), -1.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: Invalid audio emitter index (1)\nError: No emitter found for index 1\n");

    // The struct form: an emitter wins over a position.
    RValue position = Struct({{"x", Num(1)}});
    // No listener_mask member is given, so the emitter's 8 applies, just as in
    // audio_play_sound_on. The gain member still counts beside the emitter.
    AudioVoice* ext = Played(Call("audio_play_sound_ext", {Struct({{"sound", Num(SoundId("snd_long"))},
                                                                   {"emitter", Num(e)},
                                                                   {"position", position},
                                                                   {"gain", Num(0.5)}})}));
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->emitter, g_AudioEmitters[static_cast<size_t>(e)]);
    EXPECT_EQ(ext->listenerMask, 8u);
    EXPECT_FLOAT_EQ(ext->gain.Get(), 0.5f);
    // (Members named like built-in instance variables, "x" and "y", cannot be made from here once the
    // game's variables are registered; "z" and the falloff members show the reading.)
    AudioVoice* placed = Played(
        Call("audio_play_sound_ext", {Struct({{"sound", Num(SoundId("snd_long"))},
                                              {"position", Struct({{"z", Num(7)}, {"falloff_max", Num(30)}})},
                                              {"listener_mask", Num(2)}})}));
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(placed->emitter, nullptr);
    EXPECT_EQ(SourceOf(placed)->position[2], 7.0f);
    EXPECT_EQ(SourceOf(placed)->maxDistance, 30.0f);
    // A sound given a position is placed in the world, so it must not be marked as relative to the
    // listener.
    EXPECT_FALSE(SourceOf(placed)->headRelative);
    EXPECT_EQ(placed->listenerMask, 2u);
    Call("audio_play_sound_ext", {Num(3)});
    EXPECT_NE(TakeScriptError().find("Error: audio_play_sound_ext -> argument must be a struct"),
              std::string::npos);
}

TEST_F(Builtins, EmittersAndTheListener) {
    // Indices are handed out from 0 upwards, and the later steps rely on 0 to 4 being in use.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(N(Call("audio_emitter_create")), i);
    Call("audio_emitter_free", {Num(2)});
    EXPECT_FALSE(BoolOf(Call("audio_emitter_exists", {Num(2)})));
    // The freed slot is the lowest free one, so 2 comes back before 5 is ever used. The emitter
    // made in it starts with gain 1.
    EXPECT_EQ(N(Call("audio_emitter_create")), 2);
    EXPECT_EQ(N(Call("audio_emitter_get_gain", {Num(2)})), 1.0);
    Call("audio_emitter_gain", {Num(2), Num(-1)});
    EXPECT_EQ(N(Call("audio_emitter_get_gain", {Num(2)})), 0.0);
    Call("audio_emitter_pitch", {Num(2), Num(-2)});
    EXPECT_EQ(N(Call("audio_emitter_get_pitch", {Num(2)})), 0.0);
    // A freed index is refused like one never made: the setter reports it, and the getter still
    // returns a usable 0.
    Call("audio_emitter_free", {Num(3)});
    Call("audio_emitter_position", {Num(3), Num(1), Num(2), Num(3)});
    EXPECT_NE(TakeScriptError().find("Audio emitter with index 3 does not exist!"), std::string::npos);
    EXPECT_EQ(N(Call("audio_emitter_get_x", {Num(3)})), 0.0);
    // Drops whatever the getter reported, so that the next check sees only the error of its own
    // call.
    TakeScriptError();
    testing::internal::CaptureStdout();
    // Index 40 was never handed out. It gives two messages, a warning on standard output and the
    // script error, and both are checked.
    Call("audio_emitter_velocity", {Num(40), Num(1), Num(2), Num(3)});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: Invalid audio emitter index (40)\n");
    EXPECT_NE(TakeScriptError().find("Audio emitter with index 40 does not exist!"), std::string::npos);
    Call("audio_emitter_bus", {Num(2), Undef()}); // no bus: the emitter message
    EXPECT_NE(TakeScriptError().find("Audio emitter with index 2 does not exist!"), std::string::npos);

    Call("audio_listener_set_position", {Num(1), Num(10), Num(0), Num(0)}); // other listeners: nothing
    Call("audio_listener_position", {Num(4), Num(5), Num(6)});
    EXPECT_EQ(TakeScriptError(), "");
    // Only listener 0 exists for these calls. For any other index asked here the answer is -1, and
    // no map is made.
    EXPECT_EQ(N(Call("audio_listener_get_data", {Num(1)})), -1.0);
    const RValue data = Call("audio_listener_get_data", {Num(0)});
    // The map's id is read from the int32 field here, while audio_get_listener_info below returns
    // its id as a real. Reading the wrong field would give a wrong id.
    CDS_Map* map = DS_GetMap(static_cast<int32_t>(data.v32));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->Size(), 12);
    RValue key = Kept(Str("y"));
    EXPECT_EQ(map->Find(&key)->value.val, 5.0);
    // The position is looked for in the audio context only after a frame has run. The master gain
    // at the end of this test is read there with no frame in between.
    Frame();
    EXPECT_EQ(zpalcGetCurrentContext()->listenerPosition[2], 6.0f);
    const RValue info = Call("audio_get_listener_info", {Num(0)});
    // Sending the map through the event capture turns its entries into text, so one comparison
    // covers them all and would also catch an extra key.
    CapturePost(static_cast<int32_t>(info.val), -1, 0);
    const Posted p = TakeEvents(0).at(0);
    EXPECT_EQ(p.values,
              (std::map<std::string, std::string>{{"name", "default"}, {"mask", "1"}, {"index", "0"}}));
    EXPECT_EQ(N(Call("audio_get_listener_info", {Num(2)})), -1.0);
    // A gain for listener 1 is ignored: listener 0 keeps its 1, and asking for listener 1 gives 0.
    Call("audio_set_master_gain", {Num(1), Num(0.5)});
    EXPECT_EQ(N(Call("audio_get_master_gain", {Num(0)})), 1.0);
    EXPECT_EQ(N(Call("audio_get_master_gain", {Num(1)})), 0.0);
    Call("audio_master_gain", {Num(-2)});
    EXPECT_EQ(zpalcGetCurrentContext()->listenerGain, 0.0f);
}

// A room's hundred thousand emitters are made, freed and made again in milliseconds, each new one in
// the lowest free slot and listed by the main bus once; making them took seconds, growing with their
// square (each looked for a free slot, and for itself in the main bus's list, from the first).
TEST_F(Builtins, AHundredThousandEmittersComeAndGoQuickly) {
    constexpr int32_t kEmitters = 100000;
    // A steady clock, so that a change of the system time during the run cannot upset the limit of
    // one second.
    const auto start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < kEmitters; ++i)
        ASSERT_EQ(AudioEngine_EmitterCreate(), i);
    // The slots are freed as 7, 3 and 99999 but come back as 3, 7 and 99999, so the lowest free
    // slot wins, not the one freed last. With no gaps left, the fourth new emitter extends the
    // table to 100000. EmitterFree gives false for an emitter that was in use.
    for (int32_t i : {7, 3, kEmitters - 1})
        EXPECT_FALSE(AudioEngine_EmitterFree(i));
    for (int32_t i : {3, 7, kEmitters - 1, kEmitters})
        EXPECT_EQ(AudioEngine_EmitterCreate(), i);
    // 100000 made, 3 freed and 4 made again leaves 100001. A higher count would mean a freed
    // emitter stayed in the bus's list or a new one was listed twice.
    EXPECT_EQ(Audio_MainBus()->GetEmitters().size(), static_cast<size_t>(kEmitters + 1)) << "each once";
    AudioEmitters_FreeAll();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 1.0) << "making and freeing the emitters took too long";
    EXPECT_TRUE(Audio_MainBus()->GetEmitters().empty());
    EXPECT_EQ(AudioEngine_EmitterCreate(), 0) << "a table made anew starts at the first slot";
}

// A master gain past the largest float (infinity, or a real that is infinite as a float) is held
// to the largest float: an infinite one made NaN of every silent sample the device was handed.
TEST_F(Builtins, AnInfiniteMasterGainKeepsTheOutputFinite) {
    // The name serves both as the builtin to call and as the label on a failure.
    struct Case {
        const char* what;
        std::vector<RValue> args;
    };
    // 1e39 is finite as a double but lies above the largest float, about 3.4e38, so a plain
    // conversion would make it infinite. audio_set_master_gain takes the listener first, hence its
    // leading 0.
    const Case cases[] = {
        {"audio_master_gain", {Num(INFINITY)}},
        {"audio_master_gain", {Num(1e39)}},
        {"audio_set_master_gain", {Num(0), Num(INFINITY)}},
    };
    for (const Case& c : cases) {
        // Each round starts from silence at gain 1, with a frame and a short render to carry that
        // through, so nothing from the previous case sounds in the output examined below.
        Call("audio_stop_all");
        Call("audio_master_gain", {Num(1)});
        Frame();
        Render(256);
        Call(c.what, c.args);
        EXPECT_EQ(N(Call("audio_get_master_gain", {Num(0)})), std::numeric_limits<float>::max()) << c.what;
        // Its samples are t % 2000: the first of each run is silence.
        Call("audio_play_sound", {Sound("snd_long"), Num(0), Bool(0)});
        Frame();
        const std::vector<float> out = Render(4096);
        size_t bad = 0;
        // Zero times infinity is NaN, while zero times the largest float is still 0, so the silent
        // samples show whether the gain was held. Only NaN is counted, not how loud a sample is.
        for (float v : out)
            bad += std::isnan(v) ? 1 : 0;
        EXPECT_EQ(bad, 0u) << c.what;
    }
    // Puts the gain back to 1 so that the huge value does not outlast the test.
    Call("audio_master_gain", {Num(1)});
}

TEST_F(Builtins, BufferArgumentsAreCheckedInOrder) {
    const int32_t grow = g_AudioHost.bufferCreate(64, BUFFER_GROW, 1);
    // The used size is set by hand. With 64 bytes in it, the growing buffer can be refused only
    // for its type and not for being empty.
    g_AudioHost.bufferGet(grow)->m_usedSize = 64;
    const int32_t empty = g_AudioHost.bufferCreate(64, BUFFER_FIXED, 1);
    const int32_t full = g_AudioHost.bufferCreate(64, BUFFER_FIXED, 1);
    g_AudioHost.bufferGet(full)->m_usedSize = 64;
    // The message is the part that must appear in the error. The 1.0 * in the rows turns a buffer
    // id into a double, because a braced list refuses an int variable where a double is wanted.
    struct Case {
        std::vector<double> args; // buffer, format, rate, offset, length, channels
        const char* message;
    } cases[] = {
        {{99, 4, 8000, 0, 8, 0}, "audio_create_buffer_sound: invalid buffer id: 99"},
        {{1.0 * grow, 4, 8000, 0, 8, 0}, "unsupported buffer type (buffer_grow)"},
        {{1.0 * empty, 4, 8000, 0, 8, 0}, "is empty"},
        {{1.0 * full, 5, 8000, 0, 8, 0}, "unsupported format (use buffer_u8 or buffer_s16)"},
        {{1.0 * full, 4, 7999, 0, 8, 0}, "unsupported sample rate"},
        {{1.0 * full, 4, 8000, -1, 8, 0}, "offset cannot be a negative value"},
        {{1.0 * full, 4, 8000, 2147483647.0, 2147483647.0, 0},
         "not enough data in buffer to create sound with offset"},
        {{1.0 * full, 4, 8000, 0, 8, 3}, "channels should be audio_mono, audio_stereo, or audio_3d"},
        {{1.0 * full, 4, 8000, 0, 0, 0}, "length must be greater than zero"},
    };
    // Each row spoils one thing and keeps the rest valid. The empty buffer would also fail the
    // later test for enough data, so its message shows which check runs first. The huge offset and
    // length add up to 4294967294, which does not fit an int32: a sum that wrapped to -2 would
    // pass as fitting into 64 bytes.
    for (const Case& c : cases) {
        std::vector<RValue> args;
        for (double a : c.args)
            args.push_back(Num(a));
        const RValue r = Call("audio_create_buffer_sound", args);
        // Even a refused call returns a sound reference, with index -1, so a script always gets
        // the same kind of value back.
        EXPECT_EQ(RefValueIndex(&r), -1) << c.message;
        EXPECT_NE(TakeScriptError().find(c.message), std::string::npos) << c.message;
    }
    // The length of 64 takes exactly the whole buffer, the largest that fits from offset 0.
    const RValue made =
        Call("audio_create_buffer_sound", {Num(full), Num(4), Num(8000), Num(0), Num(64), Num(2)});
    EXPECT_EQ(Text(made), "ref sound 100000");
    // The new sound holds one count on the buffer it was made from.
    EXPECT_EQ(static_cast<int32_t>(g_AudioHost.bufferGet(full)->m_refCount), 1);
    EXPECT_EQ(N(Call("audio_create_play_queue", {Num(4), Num(8000), Num(5)})), -1.0);
    EXPECT_NE(TakeScriptError().find("audio_create_play_queue: channels should be"), std::string::npos);
    // No queue was made, as the call before was refused, yet the error is about the data: the
    // buffer range is checked before the queue is looked up. Here 60 + 8 = 68 goes past the 64
    // bytes in use.
    Call("audio_queue_sound", {Num(200000), Num(full), Num(60), Num(8)});
    EXPECT_NE(TakeScriptError().find(
                  "audio_queue_sound: not enough data in buffer to queue sound with offset 60 and "
                  "length 8"),
              std::string::npos);
    for (int32_t b : {grow, empty, full})
        g_AudioHost.bufferFree(b);
}

TEST_F(Builtins, GroupsStreamsAndConversions) {
    // Group 0 is loaded from the start, so asking to load it gives false although it reports
    // itself loaded and at 100 percent.
    EXPECT_FALSE(BoolOf(Call("audio_group_load", {Num(0)})));
    EXPECT_TRUE(BoolOf(Call("audio_group_is_loaded", {Num(0)})));
    EXPECT_EQ(N(Call("audio_group_load_progress", {Num(0)})), 100.0);
    EXPECT_EQ(TextOf(Kept(Call("audio_group_name", {Num(0)}))), "audiogroup_default");
    EXPECT_EQ(TextOf(Kept(Call("audio_group_name", {Num(9)}))), "");
    EXPECT_EQ(Items(Call("audio_group_get_assets", {Num(0)})), (Texts{"0", "1", "2", "3"}));
    EXPECT_EQ(TextOf(Kept(Call("audio_get_name", {Num(2)}))), "snd_music");
    const RValue stream = Call("audio_create_stream", {Kept(Str("nowhere.ogg"))});
    EXPECT_EQ(RefValueIndex(&stream), -1);
    EXPECT_NE(TakeScriptError().find("audio_create_stream: could not find file 'nowhere.ogg'"),
              std::string::npos);
    // Decibels here are of amplitude: 10 to the power of -6 / 20 is about 0.501. Reckoned as
    // power, with 10 as the divisor, it would be about 0.251.
    EXPECT_NEAR(N(Call("db_to_lin", {Num(-6)})), 0.501, 0.001);
    EXPECT_EQ(N(Call("lin_to_db", {Num(0)})), -std::numeric_limits<double>::infinity());
    Call("audio_play_music", {Num(0), Num(0)});
    EXPECT_FALSE(BoolOf(Call("audio_music_is_playing")));
    // The whole log is compared, so each deprecated call has to write its line once and nothing
    // else in this test may write to it.
    EXPECT_EQ(std::string(debugLog.Text()),
              "audio_play_music :: deprecated function\naudio_music_is_playing :: deprecated function\n");
    // Switching on sets two bits of the overlay flags, and switching off has to clear both.
    Call("audio_debug", {Bool(1)});
    EXPECT_EQ(g_RunnerOptions.overlayFlags, 0x40000010u);
    Call("audio_debug", {Bool(0)});
    EXPECT_EQ(g_RunnerOptions.overlayFlags, 0u);
}

// Results are compared as text so that numbers, references, undefined and arrays can share one
// table.
struct OffCase {
    const char* name;
    std::vector<RValue> args;
    const char* result; // the result as text (booleans print as 0 and 1)
};

TEST_F(Builtins, WithAudioOffEveryBuiltinGivesItsNeutralResult) {
    // The sound is looked up while audio is still on, so the calls below get a real index and
    // their neutral results come from the flag alone.
    const int32_t snd = SoundId("snd_long");
    g_AudioOff = true;
    const RValue s = Num(snd), e = Num(0);
    // The conversions go neutral too: 0 dB would be 1 with audio on but gives 0 here, and a linear
    // 1 would be 0 dB but gives minus infinity, as a linear 0 does.
    const OffCase cases[] = {
        {"audio_play_sound", {s, Num(0), Bool(0)}, "-1"},
        {"audio_play_sound_at", {s, e, e, e, e, e, e, Bool(0), e}, "-1"},
        {"audio_play_sound_on", {e, s, Bool(0), e}, "-1"},
        {"audio_exists", {s}, "0"},
        {"audio_is_playing", {s}, "0"},
        {"audio_get_type", {s}, "-1"},
        {"audio_sound_length", {s}, "-1"},
        {"audio_get_name", {s}, "<undefined>"},
        {"audio_sound_get_gain", {s}, "0"},
        {"audio_sound_get_pitch", {s}, "1"},
        {"audio_sound_get_loop", {s}, "0"},
        {"audio_sound_get_audio_group", {s}, "-1"},
        {"audio_system", {}, "1"},
        {"audio_system_is_available", {}, "0"},
        {"audio_system_is_initialised", {}, "1"},
        {"audio_emitter_create", {}, "-1"},
        {"audio_emitter_exists", {e}, "0"},
        {"audio_emitter_get_pitch", {e}, "1"},
        {"audio_emitter_get_x", {e}, "0"},
        {"audio_listener_get_data", {e}, "-1"},
        {"audio_get_listener_count", {}, "0"},
        {"audio_get_master_gain", {e}, "0"},
        {"audio_group_load", {Num(1)}, "0"},
        {"audio_group_name", {e}, "<undefined>"},
        {"audio_group_get_gain", {e}, "0"},
        {"audio_group_get_assets", {e}, "[  ]"},
        {"audio_create_sync_group", {e}, "-1"},
        {"audio_sync_group_is_playing", {e}, "0"},
        {"audio_create_stream", {Kept(Str("x.ogg"))}, "ref sound -1"},
        {"audio_get_recorder_count", {}, "0"},
        {"audio_start_recording", {e}, "-1"},
        {"db_to_lin", {e}, "0"},
        {"lin_to_db", {Num(1)}, "-inf"},
    };
    for (const OffCase& c : cases)
        EXPECT_EQ(Text(Kept(Call(c.name, c.args))), c.result) << c.name;
    // Being off is no script error, even for calls that name an emitter when none was made.
    EXPECT_EQ(TakeScriptError(), "");
    EXPECT_TRUE(g_AudioVoices.empty());
    Audio_PostSystemStatus();
    EXPECT_EQ(TakeEvents(kAsyncSystemEvent).at(0)["status"], "unavailable");
    // The flag is global, so it has to be put back. The second status then shows that the answer
    // follows the flag at the time of posting.
    g_AudioOff = false;
    Audio_PostSystemStatus();
    const Posted status = TakeEvents(kAsyncSystemEvent).at(0);
    EXPECT_EQ(status["event_type"], "audio_system_status");
    EXPECT_EQ(status["status"], "available");
}

} // namespace
} // namespace audio_test
