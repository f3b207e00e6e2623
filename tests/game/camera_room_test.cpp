// The camera's test room through the runner's own start-up: the camera's follow and zoom rules, points
// of interest, the screen filters' passes and pictures, impact and line sounds, the layered music and
// its areas and triggers, and the particle manager.
#include <gtest/gtest.h>
#include "Files/Code/Code_Random.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Platform/MemoryManager.h"
#include "Game_Assets.h"
#include "camera_room_support.h"
#include "run_process.h"
#include "support/temp_folder.h"
#include "support/write_png.h"
#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <unistd.h>

namespace game_camera_room_test {
using namespace camera_room;
using worm_room::Find;
using worm_room::Runner;
namespace object = asset::object;

std::string Scratch(const std::string& name) {
    return TestTempFolder("camera_room") + "/" + name;
}
double Now() {
    return worm_room::Global("current_time");
}

// The whole room in the real runner, its sound sent to a file by SDL's disk driver: no script error,
// and the music (the background area holds the worm from the start) is in the samples.
TEST(CameraRoom, TheRealRunnerPlaysTheRoomWithItsMusicAudible) {
    const std::string wav = Scratch("out.raw");
    const test_support::ProcessResult r =
        test_support::RunProcess(KILN_BINARY_DIR "/runner", {"-game", KILN_CAMERA_TEST_DATA_FILE},
                                 {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=disk",
                                  "SDL_DISKAUDIOFILE=" + wav, "KILNWORKS_TEST_FRAME_LIMIT=150"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Entering main loop"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    std::ifstream in(wav, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(wav.c_str());
    ASSERT_GT(bytes.size(), 4096u) << "the disk driver wrote samples";
    // The device's format: 32-bit float or 16-bit integer samples; either way silence is all zero bytes
    // and a tone is not.
    size_t loud = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const int16_t s =
            static_cast<int16_t>((static_cast<uint8_t>(bytes[i + 1]) << 8) | static_cast<uint8_t>(bytes[i]));
        if (std::abs(s) > 300) ++loud;
    }
    printf("CAMERA disk audio: %zu bytes, %zu loud 16-bit words\n", bytes.size(), loud);
    EXPECT_GT(loud, bytes.size() / 200) << "the music is heard, not silence";
}

// Camera End Step with the window unchanged and no reset pending: the rest of its state as given.
struct CameraFixture : ::testing::Test {
    void SetUp() override {
        RandomSeed(0);
        runner = std::make_unique<Runner>(KILN_CAMERA_TEST_DATA_FILE);
        ASSERT_TRUE(runner->started);
        runner->Frames(3);
        cam = Find(object::oCamera);
        ASSERT_GE(cam, 100000);
    }
    void TearDown() override { runner.reset(); }
    void Place(double x, double y, double tx, double ty) {
        Set(cam, "reset_camera", Val::Bool(false));
        Set(cam, "camera_locked", Val::Bool(false));
        Set(cam, "lock_to_screen", Val::Bool(false));
        Set(cam, "x", x);
        Set(cam, "y", y);
        Set(cam, "target_x", tx);
        Set(cam, "target_y", ty);
    }
    std::unique_ptr<Runner> runner;
    int32_t cam = -4;
};

// Inside the deadzone (50) the view stays; across the next 50 the rate ramps up to `acc` (0.05).
TEST_F(CameraFixture, FollowRampsFromTheDeadzoneEdgeToTheFullRate) {
    const struct {
        double distance, moved;
    } rows[] = {{0, 0}, {49, 0}, {50, 0}, {75, 75 * 0.05 * 0.5}, {100, 100 * 0.05}, {400, 400 * 0.05}};
    for (const auto& row : rows) {
        Place(1000, 1000, 1000 + row.distance, 1000);
        Set(cam, "height", 800);
        Set(cam, "target_height", 800);
        Set(cam, "zoom_spd", 0);
        RunEvent(cam, "kwl_Object_oCamera_Step_2");
        EXPECT_NEAR(Num(cam, "x"), 1000 + row.moved, 1e-6) << "target " << row.distance << " away";
        EXPECT_NEAR(Num(cam, "y"), 1000, 1e-9);
        EXPECT_NEAR(Num(cam, "left"), Num(cam, "x") - Num(cam, "width") / 2, 1e-6);
        EXPECT_NEAR(Num(cam, "zoom"), Num(cam, "window_height") / Num(cam, "height"), 1e-9);
        EXPECT_NEAR(Num(cam, "image_xscale"), Num(cam, "width") / 100, 1e-5) << "the box stands for the view";
    }
}

// Growing starts at once; shrinking waits 1000 ms after the last growth, the speed decaying meanwhile.
TEST_F(CameraFixture, ZoomGrowsAtOnceAndShrinksOnlyAfterTheDelay) {
    const double now = Now();
    const struct {
        const char* what;
        double height, target, speed, lastGrowth, speedAfter;
        bool growthNoted;
    } rows[] = {
        {"grow", 800, 1000, 0, now - 5000, 0.1 * 200, true},
        {"shrink too soon", 1000, 800, 10, now - 400, 9, false},
        {"shrink after the delay", 1000, 800, -10, now - 3000, -10 + 0.1 * (-200 + 10), false},
        {"at the target", 800, 800, 0, now - 5000, 0, false},
    };
    for (const auto& row : rows) {
        Place(1000, 1000, 1000, 1000);
        Set(cam, "height", row.height);
        Set(cam, "target_height", row.target);
        Set(cam, "zoom_spd", row.speed);
        Set(cam, "last_zoomed_out", row.lastGrowth);
        RunEvent(cam, "kwl_Object_oCamera_Step_2");
        EXPECT_NEAR(Num(cam, "zoom_spd"), row.speedAfter, 1e-9) << row.what;
        const double dt = Num(cam, "delta_time");
        EXPECT_NEAR(Num(cam, "height"), row.height + row.speedAfter * dt / 1e6, 1e-6) << row.what;
        EXPECT_NEAR(Num(cam, "width"), Num(cam, "height") * Num(cam, "aspect_ratio"), 1e-6) << row.what;
        if (row.growthNoted) {
            EXPECT_NEAR(Num(cam, "last_zoomed_out"), Now(), 100) << row.what;
        } else {
            EXPECT_EQ(Num(cam, "last_zoomed_out"), row.lastGrowth) << row.what;
        }
    }
}

// The samples follow the worm; with nothing to follow (its segments deactivated, no game mode) the
// position sample is skipped (never a division by a count of 0) and the target stays.
TEST_F(CameraFixture, TargetsFollowTheWormAndStayFiniteWithNothingToFollow) {
    runner->Frames(60);
    const int32_t head = Find(object::oWormHeadSegment);
    ASSERT_GE(head, 100000);
    EXPECT_NEAR(Num(cam, "target_x"), Num(head, "x"), 200);
    EXPECT_NEAR(Num(cam, "target_y"), Num(head, "y"), 200);
    EXPECT_GE(Num(cam, "target_height"), 800) << "never below the global minimum";
    EXPECT_NEAR(Num(cam, "target_angle"), 0, 1) << "gravity straight down keeps the view upright";
    EXPECT_EQ(Builtin("camera_get_view_height", {Get(cam, "camera")}).Real(), Num(cam, "height"));
    Builtin("instance_deactivate_object", {object::oWormSegment});
    const double tx = Num(cam, "target_x"), ty = Num(cam, "target_y");
    for (int i = 0; i < 40; ++i)
        RunEvent(cam, "kwl_Object_oCamera_Step_0");
    EXPECT_TRUE(std::isfinite(Num(cam, "target_x")) && std::isfinite(Num(cam, "target_y")));
    EXPECT_NEAR(Num(cam, "target_x"), tx, 1e-6);
    EXPECT_NEAR(Num(cam, "target_y"), ty, 1e-6);
    EXPECT_EQ(Num(cam, "target_height"), 800);
}

// The room's point of interest at (1800, 1100), scale 2: outer radius 256, inner 128.
TEST_F(CameraFixture, PointOfInterestPullsByWhereTheTargetLies) {
    const int32_t poi = Find(object::oPointOfInterest);
    ASSERT_GE(poi, 100000);
    const double px = 1800, py = 1100;
    auto pull = [&](double dx, double dy) {
        Set(cam, "target_x", px + dx);
        Set(cam, "target_y", py + dy);
        RunEvent(poi, "kwl_Object_oPointOfInterest_Step_2");
    };
    const struct {
        double dx, dy, strength, toX, toY;
    } circle[] = {
        {0, 0, 1, px, py},                 // at its centre: all the way
        {100, 0, 1, px, py},               // inside the inner circle
        {192, 0, 0.5, px + 96, py},        // halfway through the ring: half the distance
        {0, -192, 0.5, px, py - 96},       // any bearing
        {256, 0, 0, px + 256, py},         // on the outer circle: untouched (strict test)
        {400, 300, 0, px + 400, py + 300}, // outside
    };
    for (const auto& row : circle) {
        pull(row.dx, row.dy);
        EXPECT_NEAR(Num(poi, "strength"), row.strength, 1e-4) << row.dx << "," << row.dy;
        EXPECT_NEAR(Num(cam, "target_x"), row.toX, 1e-3) << row.dx << "," << row.dy;
        EXPECT_NEAR(Num(cam, "target_y"), row.toY, 1e-3) << row.dx << "," << row.dy;
    }
    // An ellipse 256 by 128: straight above at 150 lies outside (radius 128 that way); 150 to the right
    // lies in the ring.
    CallMethod(Val::Object(SelfObject(Instance(poi))), Get(poi, "set_radius"), {256, 128, 0.5});
    pull(0, -150);
    EXPECT_NEAR(Num(poi, "strength"), 0, 1e-6);
    EXPECT_NEAR(Num(cam, "target_y"), py - 150, 1e-3);
    pull(150, 0);
    EXPECT_NEAR(Num(poi, "strength"), 1 - 22.0 / 128, 1e-4);
    // No size: nothing pulls, and the target is written back as it was.
    CallMethod(Val::Object(SelfObject(Instance(poi))), Get(poi, "set_radius"), {0, 0, 0.5});
    pull(0, 0.5);
    EXPECT_EQ(Num(poi, "strength"), 0);
    EXPECT_NEAR(Num(cam, "target_y"), py + 0.5, 1e-6);
}

// The line variant shares its pull among all points of interest; the outer variant pulls toward its
// focus, whose own ellipse is the inner region, and is gone once it has no focus.
TEST_F(CameraFixture, LineAndOuterPointsOfInterest) {
    auto make = [](int object, double x, double y) {
        return static_cast<int32_t>(Builtin("instance_create_depth", {x, y, 0, object}).Real());
    };
    const int32_t line = make(object::oPointOfInterestLine, 1000, 1000); // outer 128, inner 64, along x
    make(object::oPointOfInterest, 100, 100);                            // a third point of interest
    Set(cam, "target_x", 1020);
    Set(cam, "target_y", 1030);
    RunEvent(line, "kwl_Object_oPointOfInterestLine_Step_2");
    EXPECT_EQ(Num(line, "strength"), 1);
    EXPECT_NEAR(Num(line, "closest_x"), 1020, 1e-3);
    EXPECT_NEAR(Num(line, "closest_y"), 1000, 1e-3);
    EXPECT_NEAR(Num(cam, "target_x"), 1020, 1e-3);
    EXPECT_NEAR(Num(cam, "target_y"), 1020, 1e-3) << "a third of the way to the line: n = 3";
    Set(cam, "target_y", 1200); // outside: the camera is not written
    Set(cam, "target_x", 1000);
    RunEvent(line, "kwl_Object_oPointOfInterestLine_Step_2");
    EXPECT_EQ(Num(line, "strength"), 0);
    EXPECT_EQ(Num(cam, "target_y"), 1200);

    const int32_t focus = Find(object::oPointOfInterest); // the room's, at (1800, 1100), scale 2
    ASSERT_GE(focus, 100000);
    const int32_t outer = make(object::oPointOfInterestOuter, 1800, 1100);
    Set(outer, "focus", focus);
    CallMethod(Val::Object(SelfObject(Instance(outer))), Get(outer, "set_radius"), {512, 512, 0.5});
    const struct { double dx, strength, toX; } rows[] = {{100, 1, 1800}, {320, 0.5, 1960}, {600, 0, 2400}};
    for (const auto& row : rows) {
        Set(cam, "target_x", 1800 + row.dx);
        Set(cam, "target_y", 1100);
        RunEvent(outer, "kwl_Object_oPointOfInterestOuter_Step_2");
        EXPECT_NEAR(Num(outer, "inner_radius"), 128, 1e-3) << "the focus's ellipse";
        EXPECT_NEAR(Num(outer, "strength"), row.strength, 1e-4) << row.dx;
        EXPECT_NEAR(Num(cam, "target_x"), row.toX, 1e-3) << row.dx;
    }
    const int32_t lonely = make(object::oPointOfInterestOuter, 500, 500);
    RunEvent(lonely, "kwl_Object_oPointOfInterestOuter_Step_2");
    EXPECT_FALSE(Builtin("instance_exists", {lonely}).Truth()) << "no focus: it destroys itself";
}

// ---- sound ------------------------------------------------------------------------------------------

kit::ConstString k_material{"camera_room_test", "material"};

// A worm segment's impact system (material 6) hitting a body of the given material.
struct Impact {
    int32_t segment;
    Val system;
    Val Hit(double impact, int otherMaterial) {
        const double speed = Num(segment, "phy_speed");
        Val other = Builtin("@@NewObject@@", {k_material, otherMaterial});
        Val ls = speed + impact;
        SetVariableOnTarget(system.AsObject(), Variable_FindOrAdd("last_speed"), WholeValueIndex, &ls);
        Val fn = Member(system, "check_impact");
        Val args[3] = {Val(500), Val(600), other};
        RValue* ptrs[3] = {&args[0], &args[1], &args[2]};
        Val result;
        CallMethodValue(AsSelf(system.AsObject()), Instance(segment), result, 3, fn, ptrs);
        return result;
    }
    void SetField(const char* name, const Val& v) {
        Val copy = v;
        SetVariableOnTarget(system.AsObject(), Variable_FindOrAdd(name), WholeValueIndex, &copy);
    }
};

TEST_F(CameraFixture, ImpactSoundsFollowTheVolumeMapTheLockOutAndTheMaterialPairs) {
    runner->Frames(30);
    Impact hit{Find(object::oWormSegment), Val()};
    ASSERT_GE(hit.segment, 100000);
    hit.system = Get(hit.segment, "impact_system");
    ASSERT_TRUE(hit.system.AsObject());
    Recorder rec({"audio_play_sound_at", "audio_sound_gain", "audio_sound_pitch"});
    auto& log = Recorder::Log();
    const std::set<double> D = {31, 32, 33, 34, 35, 36, 37};

    // Below 3: no sound, no lock-out.
    // (A runner stepping frames without pacing may be younger than 200 ms: "long ago" is negative.)
    hit.SetField("last_impact_time", -1000);
    EXPECT_NEAR(hit.Hit(2, 2).Real(), 2, 1e-6);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(Member(hit.system, "last_impact_time").Real(), -1000);

    // 6.5 against a rock: volume 0.1 + 3.5/7 * 0.9 = 0.55, falloff 320 to 640, a pitch within 10%.
    EXPECT_NEAR(hit.Hit(6.5, 2).Real(), 6.5, 1e-6);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].name, "audio_play_sound_at");
    ASSERT_EQ(log[0].args.size(), 9u);
    EXPECT_TRUE(D.count(log[0].args[0])) << "a worm on rock sounds like list D: " << log[0].args[0];
    EXPECT_EQ(std::vector<double>(log[0].args.begin() + 1, log[0].args.end()),
              (std::vector<double>{500, 600, 0, 320, 640, 1, 0, 10}));
    EXPECT_EQ(log[1].name, "audio_sound_pitch");
    EXPECT_GE(log[1].args[1], 0.9);
    EXPECT_LE(log[1].args[1], 1.1);
    EXPECT_EQ(log[2].name, "audio_sound_gain");
    EXPECT_NEAR(log[2].args[1], 0.55, 1e-9);
    EXPECT_NEAR(Member(hit.system, "current_volume").Real(), 0.55, 1e-9);

    // 150 ms later: locked out, the speed not even looked at; 250 ms later: heard again.
    log.clear();
    hit.SetField("last_impact_time", Now() - 150);
    EXPECT_EQ(hit.Hit(9, 2).Real(), 0);
    EXPECT_TRUE(log.empty());
    hit.SetField("last_impact_time", Now() - 250);
    hit.SetField("current_sound", -4);
    EXPECT_NEAR(hit.Hit(20, 2).Real(), 20, 1e-6);
    ASSERT_EQ(log.size(), 2u) << "volume 1: no gain call";
    EXPECT_EQ(log[0].args[4], 500);

    // A louder sound of its own still playing blocks a softer one; an equal one does not.
    const Val playing = Builtin("audio_play_sound", {31, 1, Val::Bool(true)});
    ASSERT_TRUE(Builtin("audio_is_playing", {playing}).Truth());
    hit.SetField("current_sound", playing);
    hit.SetField("current_volume", 0.9);
    hit.SetField("last_impact_time", -1000);
    log.clear();
    EXPECT_NEAR(hit.Hit(6.5, 2).Real(), 6.5, 1e-6);
    EXPECT_TRUE(log.empty()) << "0.55 under a playing 0.9";
    hit.SetField("current_volume", 0.55);
    hit.SetField("last_impact_time", -1000);
    hit.Hit(6.5, 2);
    EXPECT_EQ(log.size(), 3u) << "an equal volume plays";
    Builtin("audio_stop_sound", {playing});

    // Material pairs: which sounds each may choose, over many hits.
    const std::set<double> C = {1, 23, 24, 25, 26, 27}, B = {38, 39, 40, 41};
    std::set<double> CD = C;
    CD.insert(D.begin(), D.end());
    const struct {
        int mine, theirs;
        std::set<double> allowed;
    } pairs[] = {{6, 3, CD}, {6, 6, D}, {5, 2, C}, {2, 2, B}, {5, 5, {}}, {4, 1, {}}};
    for (const auto& p : pairs) {
        hit.SetField("material", p.mine);
        std::set<double> seen;
        for (int i = 0; i < 60; ++i) {
            log.clear();
            hit.SetField("last_impact_time", -1000);
            hit.SetField("current_sound", -4);
            hit.Hit(10, p.theirs);
            for (const Call& c : log)
                if (c.name == "audio_play_sound_at") seen.insert(c.args[0]);
        }
        EXPECT_TRUE(std::includes(p.allowed.begin(), p.allowed.end(), seen.begin(), seen.end()))
            << p.mine << " on " << p.theirs;
        EXPECT_EQ(seen.empty(), p.allowed.empty()) << p.mine << " on " << p.theirs;
        if (p.allowed.size() == 13) {
            EXPECT_GT(seen.size(), 8u) << "all 13 of C and D are in play";
        }
    }
}

// The room's line sound runs 512 pixels right from (200, 1300).
TEST_F(CameraFixture, LineSoundGainFollowsTheNearestPointAndItsLoopEndsWithIt) {
    runner->Frames(5);
    const int32_t ls = Find(object::oLineSound);
    ASSERT_GE(ls, 100000);
    const Val ae = Get(ls, "ae");
    EXPECT_TRUE(Builtin("audio_is_playing", {Get(ls, "sound")}).Truth()) << "in view: the loop plays";
    Recorder rec({"audio_emitter_gain", "audio_emitter_position", "audio_play_sound_on"});
    auto& log = Recorder::Log();
    const struct {
        double camX, camY, gain, atX, atY;
    } rows[] = {
        {1312, 1300, 0.25, 712, 1300}, // 600 beyond the end: (1 - 500/1000)^2
        {400, 1350, 1, 400, 1300},     // within the reference distance
        {100, 1300, 1, 200, 1300},     // before the start: the start
        {712, 2300, 0.01, 712, 1300},  // 1000 away: 0.1^2 (the grown box still meets the view)
    };
    for (const auto& row : rows) {
        log.clear();
        Set(cam, "x", row.camX);
        Set(cam, "y", row.camY);
        RunEvent(ls, "kwl_Object_oLineSound_Step_0");
        ASSERT_EQ(log.size(), 2u) << row.camX;
        ASSERT_EQ(log[0].args.size(), 4u);
        EXPECT_EQ(log[0].args[0], ae.Real());
        EXPECT_NEAR(log[0].args[1], row.atX, 1e-3) << row.camX << "," << row.camY;
        EXPECT_NEAR(log[0].args[2], row.atY, 1e-3) << row.camX << "," << row.camY;
        EXPECT_NEAR(log[1].args[1], row.gain, 1e-5) << row.camX << "," << row.camY;
    }
    // The camera's box moved far off (its End Step sets the box to the view), the line's grown box
    // no longer meets it.
    Set(cam, "camera_locked", Val::Bool(true));
    Set(cam, "x", 5000);
    RunEvent(cam, "kwl_Object_oCamera_Step_2");
    log.clear();
    RunEvent(ls, "kwl_Object_oLineSound_Step_0");
    ASSERT_EQ(log.size(), 1u) << "out of view: gain 0 only; camera box " << Num(cam, "bbox_left") << ".."
                              << Num(cam, "bbox_right") << ", line box " << Num(ls, "bbox_left") << ".."
                              << Num(ls, "bbox_right");
    EXPECT_EQ(log[0].args[1], 0);
    const Val sound = Get(ls, "sound");
    Builtin("instance_destroy", {ls});
    EXPECT_FALSE(Builtin("audio_is_playing", {sound}).Truth()) << "the loop stops with the instance";
    EXPECT_FALSE(Builtin("audio_emitter_exists", {ae}).Truth()) << "and its emitter is freed";
}

// ---- music ------------------------------------------------------------------------------------------

// Held right button: the worm stiffens, and the intensity rises by 0.05 of the rest each frame; the
// fourth part fades in (2 s) in the 14th frame. Then a trigger put on the head overrides the music.
TEST(CameraRoomMusic, IntensityFromRecordedStiffeningAndOverrides) {
    const std::string recording = Scratch("stiff.rec");
    ASSERT_TRUE(worm_room::WriteRecording(recording, 400, [](int n) {
        worm_room::Frame f;
        f.right = n >= 120 && n < 200;
        return f;
    }));
    RandomSeed(0);
    Runner runner(KILN_CAMERA_TEST_DATA_FILE, "-playback \"" + recording + "\"");
    ASSERT_TRUE(runner.started);
    const int32_t mm = Find(object::oMusicManager);
    ASSERT_GE(mm, 100000);
    int frame = 0;
    for (int i = 0; i < 100 && !Get(mm, "current_track").AsObject(); ++i, ++frame) {
        runner.Frames(1);
        runner.Wait(2000);
    }
    const Val track = Get(mm, "current_track");
    ASSERT_TRUE(track.AsObject()) << "the area holding the worm made a background track current";
    EXPECT_EQ(track.AsObject(), Element(Get(mm, "background_tracks_list"), 0).AsObject());
    for (int i = 0; i < 100 && !CallMethod(track, Member(track, "is_playing"), {}).Truth(); ++i, ++frame) {
        runner.Frames(1);
        runner.Wait(5000);
    }
    ASSERT_TRUE(CallMethod(track, Member(track, "is_playing"), {}).Truth()) << "the music group loaded";
    // The parts are Ogg Vorbis in the music's audio group: part 0's position moves on as it plays.
    const Val part0 = Element(Member(track, "track_playing"), 0);
    const double before = Builtin("audio_sound_get_track_position", {part0}).Real();
    runner.Wait(300000);
    runner.Frames(1);
    ++frame;
    EXPECT_GT(Builtin("audio_sound_get_track_position", {part0}).Real(), before + 0.1);
    EXPECT_NEAR(Builtin("audio_sound_length", {part0}).Real(), 16, 0.05) << "a loop of eight bars at 120";
    ASSERT_LT(frame, 115);
    runner.Frames(115 - frame);
    EXPECT_NEAR(Num(mm, "current_intensity"), 0, 1e-9);
    Recorder rec({"audio_sound_gain"});
    std::vector<double> intensity;
    int switchedOn = -1;
    for (int f = 0; f < 40; ++f) {
        Recorder::Log().clear();
        runner.Frames(1);
        intensity.push_back(Num(mm, "current_intensity"));
        const Val part3 = Element(Member(track, "track_playing"), 3);
        for (const Call& c : Recorder::Log())
            if (c.args.size() == 3 && c.args[0] == part3.Real() && c.args[1] == 1 && c.args[2] == 2000)
                switchedOn = static_cast<int>(intensity.size());
    }
    // The first frame the manager saw the worm stiff: from there 1 - 0.95^k.
    size_t k0 = 0;
    while (k0 < intensity.size() && intensity[k0] == 0)
        ++k0;
    ASSERT_LT(k0, 10u) << "the held button stiffened the worm";
    for (size_t k = k0; k < k0 + 20; ++k)
        EXPECT_NEAR(intensity[k], 1 - std::pow(0.95, static_cast<double>(k - k0 + 1)), 1e-9) << k;
    EXPECT_EQ(switchedOn, static_cast<int>(k0) + 14) << "part 3 fades in on the 14th frame";
    EXPECT_EQ(Element(Member(track, "parts_gain"), 1).Real(), 1) << "a head not digging";
    EXPECT_EQ(Element(Member(track, "parts_gain"), 2).Real(), 0) << "no head digging";

    // Requests: the highest priority of a frame wins; equal priority, the later one; -1 is silence.
    const Val sbt = Get(mm, "set_background_track");
    const Val manager = Val::Object(SelfObject(Instance(mm)));
    CallMethod(manager, sbt, {1, 1});
    CallMethod(manager, sbt, {2, 10});
    CallMethod(manager, sbt, {3, 1});
    EXPECT_EQ(Get(mm, "background_track").AsObject(),
              Element(Get(mm, "background_tracks_list"), 2).AsObject());
    CallMethod(manager, sbt, {4, 10});
    EXPECT_EQ(Get(mm, "background_track").AsObject(),
              Element(Get(mm, "background_tracks_list"), 4).AsObject());
    CallMethod(manager, sbt, {-1, 10});
    EXPECT_EQ(Get(mm, "background_track").Real(), -4);
    runner.Frames(1);

    // The trigger on the worm's head: the music is overridden by its one sound, not looping, and the
    // background track fades out; the trigger (once only) is gone.
    const int32_t trigger = Find(object::oMusicOverrideTrigger);
    const int32_t head = Find(object::oWormHeadSegment);
    ASSERT_GE(trigger, 100000);
    Set(trigger, "x", Num(head, "x") - 64);
    Set(trigger, "y", Num(head, "y") - 128);
    runner.Frames(1);
    const Val over = Get(mm, "current_track");
    ASSERT_TRUE(over.AsObject());
    EXPECT_EQ(over.AsObject(), Get(mm, "override_track").AsObject());
    EXPECT_EQ(Element(Member(over, "track_parts"), 0).Real(), 52);
    EXPECT_FALSE(Member(over, "loops").Truth());
    EXPECT_TRUE(Member(track, "faded_out").Truth());
    EXPECT_FALSE(Builtin("instance_exists", {trigger}).Truth());
    // Areas are ignored while it plays; when its sound ends (the sound device plays in real time), the
    // area's track comes back.
    const double seconds = Builtin("audio_sound_length", {52}).Real();
    ASSERT_GT(seconds, 1) << "a phrase of music";
    const int frames = static_cast<int>((seconds + 3) * 100);
    for (int i = 0; i < frames && Get(mm, "current_track").AsObject() == over.AsObject(); ++i) {
        runner.Frames(1);
        runner.Wait(10000);
    }
    runner.Frames(2);
    EXPECT_EQ(Get(mm, "current_track").AsObject(), track.AsObject()) << "back to the area's track";
    unlink(recording.c_str());
}

// A cannon the worm enters swaps the music once: the manager's track is overridden by the cannon's
// music (one part, not looping), and staying in the cannon swaps nothing more.
TEST(CameraRoomMusic, ACannonEnteredOverridesTheMusicOnce) {
    RandomSeed(0);
    Runner runner(KILN_CAMERA_TEST_DATA_FILE);
    ASSERT_TRUE(runner.started);
    const int32_t mm = Find(object::oMusicManager);
    ASSERT_GE(mm, 100000);
    for (int i = 0; i < 100 && !Get(mm, "current_track").AsObject(); ++i) {
        runner.Frames(1);
        runner.Wait(2000);
    }
    const Val background = Get(mm, "current_track");
    ASSERT_TRUE(background.AsObject());
    // An override started before the music's audio group has loaded is dropped: the cannon waits for it.
    for (int i = 0; i < 200 && !CallMethod(background, Member(background, "is_playing"), {}).Truth(); ++i) {
        runner.Frames(1);
        runner.Wait(5000);
    }
    ASSERT_TRUE(CallMethod(background, Member(background, "is_playing"), {}).Truth())
        << "the music group loaded";
    const int32_t head = Find(object::oWormHeadSegment);
    ASSERT_GE(head, 100000);
    const int32_t cannon = static_cast<int32_t>(
        Builtin("instance_create_depth", {Num(head, "x"), Num(head, "y"), 0, object::oCannon}).Real());
    ASSERT_GE(cannon, 100000);
    Set(cannon, "phy_position_x", Num(head, "x") - 90);
    Set(cannon, "phy_position_y", Num(head, "y"));
    for (int i = 0; i < 30 && !Num(cannon, "music_played"); ++i)
        runner.Frames(1);
    ASSERT_EQ(Num(cannon, "music_played"), 1) << "the worm is inside the cannon";
    const Val over = Get(mm, "current_track");
    ASSERT_TRUE(over.AsObject());
    EXPECT_EQ(over.AsObject(), Get(mm, "override_track").AsObject());
    EXPECT_NE(over.AsObject(), background.AsObject());
    EXPECT_EQ(Element(Member(over, "track_parts"), 0).Real(), asset::sound::sndCannonMusic);
    EXPECT_FALSE(Member(over, "loops").Truth());
    EXPECT_TRUE(Member(background, "faded_out").Truth());
    runner.Frames(30);
    EXPECT_EQ(Get(mm, "override_track").AsObject(), over.AsObject()) << "no second swap while inside";
}

// ---- particles --------------------------------------------------------------------------------------

TEST_F(CameraFixture, ParticleManagerPublishesItsSystemsAndStepsThemAtItsRate) {
    const int32_t pm = Find(object::oParticlesManager);
    ASSERT_GE(pm, 100000);
    for (const char* name : {"ps_dirt", "ps_foreground", "pt_dirt", "pt_sand_cloud", "pt_snow_cloud",
                             "pt_stars", "pt_freeze", "pt_cloud"}) {
        Val global;
        GetVariableOfObject(g_GlobalObject, Variable_FindOrAdd(name), WholeValueIndex, &global, false, false);
        EXPECT_EQ(global.Real(), Num(pm, name)) << name;
    }
    const Val dirt = Get(pm, "ps_dirt");
    EXPECT_TRUE(Builtin("part_system_exists", {dirt}).Truth());
    const Val layer = Builtin("part_system_get_layer", {dirt});
    EXPECT_EQ(Builtin("layer_get_depth", {layer}).Real(), 150) << "at the room's \"Dirt\" layer";
    Recorder rec({"part_system_update"});
    Set(pm, "last_updated", Now() - 30);
    RunEvent(pm, "kwl_Object_oParticlesManager_Step_0");
    EXPECT_EQ(Recorder::Log().size(), 2u) << "both systems, once";
    Recorder::Log().clear();
    Set(pm, "last_updated", Now() - 8);
    RunEvent(pm, "kwl_Object_oParticlesManager_Step_0");
    EXPECT_TRUE(Recorder::Log().empty()) << "not before 1000/60 ms";
    Builtin("instance_destroy", {pm});
    EXPECT_FALSE(Builtin("part_system_exists", {dirt}).Truth()) << "clean-up frees the systems";
}

// ---- screen filters ---------------------------------------------------------------------------------

std::string s_ShotName;
std::vector<uint32_t> s_Shot;
int32_t s_W = 0, s_H = 0;
void ShootFrame() {
    if (s_ShotName.empty() || s_W <= 0) return;
    Batch_Flush();
    if (uint8_t* px = ReadBackScreen(0, 0, s_W, s_H, nullptr)) {
        s_Shot.assign(static_cast<size_t>(s_W) * s_H, 0);
        memcpy(s_Shot.data(), px, s_Shot.size() * 4);
        MemFree(px);
        test_support::WritePng(test_support::ScreenshotDir() + "/" + s_ShotName, s_Shot, s_W, s_H);
    }
    s_ShotName.clear();
}

// Each filter's passes in order with their uniforms, and its picture.
TEST(CameraRoomFilters, EachFilterRunsItsPassesInOrderAndChangesThePicture) {
    RandomSeed(0);
    g_GraphicsHooks.overlayDraw = ShootFrame;
    Runner runner(KILN_CAMERA_TEST_DATA_FILE, "", false);
    ASSERT_TRUE(runner.started);
    s_W = static_cast<int32_t>(worm_room::Call("window_get_width", {}));
    s_H = static_cast<int32_t>(worm_room::Call("window_get_height", {}));
    runner.Frames(90);
    const int32_t cam = Find(object::oCamera);
    for (const char* h :
         {"u_outline_resolution", "u_kuwahara_resolution", "u_clay_resolution", "u_clay_depth_texture",
          "u_clay_normal", "u_clay_normal_resolution", "u_clay_normal_coordinates", "u_clay_depth_resolution",
          "u_clay_LUT", "u_watercolour_resolution", "u_watercolour_texture",
          "u_watercolour_texture_resolution", "u_watercolour_texture_coordinates",
          "u_watercolour_outline_texture", "u_watercolour_noise_texture", "u_watercolour_noise_resolution",
          "u_watercolour_screen_resolution", "u_watercolour_texture_distance_fade"})
        EXPECT_GE(Num(cam, h), 0) << h << ": our shaders compile and declare it";
    Recorder rec({"shader_set", "shader_reset", "shader_set_uniform_f", "texture_set_stage",
                  "surface_set_target", "surface_reset_target", "draw_surface"});
    auto& log = Recorder::Log();
    const struct {
        int filter;
        const char* shot;
        std::vector<std::string> passes;
    } rows[] = {
        {0, "camera_filter_none.png", {"draw_surface"}},
        {1,
         "camera_filter_watercolour.png",
         {"surface_set_target", "shader_set", "shader_set_uniform_f", "draw_surface", "shader_reset",
          "surface_reset_target", "shader_set", "shader_set_uniform_f", "shader_set_uniform_f",
          "shader_set_uniform_f", "shader_set_uniform_f", "texture_set_stage", "shader_set_uniform_f",
          "texture_set_stage", "shader_set_uniform_f", "texture_set_stage", "draw_surface", "shader_reset"}},
        {2,
         "camera_filter_kuwahara.png",
         {"shader_set", "shader_set_uniform_f", "draw_surface", "shader_reset"}},
        {3,
         "camera_filter_clay.png",
         {"surface_set_target", "shader_set", "shader_set_uniform_f", "texture_set_stage", "draw_surface",
          "shader_reset", "surface_reset_target", "shader_set", "texture_set_stage", "texture_set_stage",
          "shader_set_uniform_f", "shader_set_uniform_f", "shader_set_uniform_f", "draw_surface",
          "shader_reset"}},
        {7, "camera_filter_other.png", {"draw_surface"}},
    };
    std::vector<std::vector<uint32_t>> shots;
    for (const auto& row : rows) {
        Set(cam, "screen_filter", row.filter);
        runner.Frames(1);
        log.clear();
        s_ShotName = row.shot;
        runner.Frames(1);
        std::vector<std::string> names;
        for (const Call& c : log)
            names.push_back(c.name);
        EXPECT_EQ(names, row.passes) << "filter " << row.filter;
        shots.push_back(s_Shot);
        const double w = Num(cam, "width"), h = Num(cam, "height");
        // A uniform's values as set while the given shader was the current one (handles are locations
        // within a shader, so two shaders may share a number).
        auto uniform = [&](const char* handle, double inShader) {
            double current = -1;
            for (const Call& c : log) {
                if (c.name == "shader_set") current = c.args[0];
                if (c.name == "shader_set_uniform_f" && current == inShader && c.args[0] == Num(cam, handle))
                    return std::vector<double>(c.args.begin() + 1, c.args.end());
            }
            return std::vector<double>{};
        };
        auto shader = [&](int n) {
            std::vector<double> order;
            for (const Call& c : log)
                if (c.name == "shader_set") order.push_back(c.args[0]);
            return order.size() > static_cast<size_t>(n) ? order[n] : -1;
        };
        if (row.filter == 1) {
            EXPECT_EQ(shader(0), 5);
            EXPECT_EQ(shader(1), 6);
            EXPECT_EQ(uniform("u_outline_resolution", 5), (std::vector<double>{w, h}));
            EXPECT_EQ(uniform("u_watercolour_resolution", 6), (std::vector<double>{w, h}));
            EXPECT_EQ(uniform("u_watercolour_screen_resolution", 6),
                      (std::vector<double>{double(s_W), double(s_H)}));
            EXPECT_EQ(uniform("u_watercolour_texture_coordinates", 6),
                      (std::vector<double>{Num(cam, "left"), Num(cam, "top"), Num(cam, "angle"),
                                           Num(cam, "noise_offset")}));
            const double zoom = Num(cam, "zoom");
            EXPECT_NEAR(uniform("u_watercolour_texture_distance_fade", 6).at(0),
                        std::clamp((zoom - 2) / 2, 0.0, 0.94), 1e-6);
            EXPECT_EQ(uniform("u_watercolour_texture_resolution", 6), (std::vector<double>{64, 64}));
        }
        if (row.filter == 2) {
            EXPECT_EQ(shader(0), 3);
            EXPECT_EQ(uniform("u_kuwahara_resolution", 3), (std::vector<double>{w, h}));
        }
        if (row.filter == 3) {
            EXPECT_EQ(shader(0), 1);
            EXPECT_EQ(shader(1), 0);
            EXPECT_EQ(uniform("u_clay_depth_resolution", 1), (std::vector<double>{w, h}));
            EXPECT_EQ(uniform("u_clay_normal_resolution", 0), (std::vector<double>{500, 500}));
            EXPECT_EQ(uniform("u_clay_normal_coordinates", 0),
                      (std::vector<double>{Num(cam, "left"), Num(cam, "top"), Num(cam, "angle"),
                                           Num(cam, "noise_offset")}));
            EXPECT_EQ(uniform("u_clay_resolution", 0), (std::vector<double>{w, h}));
        }
    }
    g_GraphicsHooks.overlayDraw = nullptr;
    ASSERT_EQ(shots.size(), 5u);
    auto differs = [](const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        size_t n = 0;
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
            n += a[i] != b[i];
        return n;
    };
    ASSERT_FALSE(shots[0].empty());
    size_t lit = 0;
    for (uint32_t p : shots[0])
        lit += (p & 0xFFFFFF) != 0;
    EXPECT_GT(lit, shots[0].size() / 2) << "the plain picture shows the room";
    for (int i = 1; i <= 3; ++i)
        EXPECT_GT(differs(shots[0], shots[i]), shots[0].size() / 20)
            << "filter " << i << " changes the picture";
}

} // namespace game_camera_room_test
