// The game world as the game's own data file holds it (build/game/data.win), started through the
// runner's own start-up: it runs without a script error, holds every world, terrain, worm-side and camera
// object, keeps its default spawn under the worms' fall point, and each placed instance with code of its
// own starts with that code's values in place of its object's defaults. Pictures of the world are saved to
// look at.
#include <gtest/gtest.h>
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Platform/MemoryManager.h"
#include "Game_Assets.h"
#include "fields_room_support.h"
#include "support/temp_folder.h"
#include "support/write_png.h"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <stdlib.h>

namespace game_world_room_test {
using namespace fields_room;
namespace object = asset::object;
namespace room = asset::room;

// Shared globals a new game starts with; the game manager sets them in its Create.
void FreshGameGlobals() {
    SetMember(g_GlobalObject, "debug", V::Bool(false));
    SetMember(g_GlobalObject, "debug_hide_cursor", V::Bool(false));
    SetMember(g_GlobalObject, "paused", V::Bool(false));
    SetMember(g_GlobalObject, "grav", V(10));
    SetMember(g_GlobalObject, "master_volume", V(1));
    SetMember(g_GlobalObject, "music_volume", V(0.75));
    SetMember(g_GlobalObject, "save_slot", V(1));
    SetMember(g_GlobalObject, "global_assist", V(0));
    SetMember(g_GlobalObject, "can_quick_respawn", V::Bool(false));
}

// The game from its first room into `target`. The game manager of room 0 moves to the world by itself
// and the game mode's Create sets its spawn point; a build without their code yet gets from the test what
// they would leave: the shared globals, the move, and the spawn point at the room's default spawn.
bool EnterRoom(Runner& runner, int32_t target) {
    runner.Frames(3);
    if (static_cast<int32_t>(Global("room")) == target) return true;
    FreshGameGlobals();
    Call("room_goto", {static_cast<double>(target)});
    runner.Frames(1);
    const int32_t mode = Find(object::oGameMode);
    if (CInstance* i = FindInstanceById(mode)) {
        ZPObjectBase* o = SelfObject(i);
        if (Member(o, "spawn_x").Kind() == KIND_UNDEFINED) {
            SetMember(o, "spawn_x", V(Number(Member(o, "default_spawn_x"))));
            SetMember(o, "spawn_y", V(Number(Member(o, "default_spawn_y"))));
        }
    }
    return static_cast<int32_t>(Global("room")) == target;
}

// The runner on the game's data file with a save folder of its own, empty (a fresh game, whatever other
// runs saved), or holding a first slot's file with the given text.
struct Game {
    explicit Game(bool headless = true, const std::string& options = "", const std::string& slot1 = "") {
        char dir[] = "/tmp/kiln_world_room_XXXXXX";
        if (mkdtemp(dir)) saves = dir;
        if (!slot1.empty()) {
            std::filesystem::create_directories(saves + "/Kilnworks");
            std::ofstream(saves + "/Kilnworks/save1.ini", std::ios::binary) << slot1;
        }
        if (const char* before = getenv("XDG_DATA_HOME")) previous = before;
        setenv("XDG_DATA_HOME", saves.c_str(), 1);
        runner = std::make_unique<Runner>(KILN_GAME_DATA_FILE, options, headless);
    }
    ~Game() {
        runner.reset();
        if (previous.empty())
            unsetenv("XDG_DATA_HOME");
        else
            setenv("XDG_DATA_HOME", previous.c_str(), 1);
        std::error_code ec;
        if (!saves.empty()) std::filesystem::remove_all(saves, ec);
    }
    std::string saves, previous;
    std::unique_ptr<Runner> runner;
};

std::string LastError() {
    return g_LastErrorRecord ? std::string(g_LastErrorRecord->text) : "";
}

// A variable of an instance as it is stored (kind and bits), for booleans, colours and asset references.
V Raw(int32_t id, const char* name) {
    CInstance* i = FindInstanceById(id);
    return i ? Member(SelfObject(i), name) : V();
}

// A worm made where a test puts it, played: the game mode takes a worm whose player is not playing
// away again, so the input object the worm makes for itself joins at once.
int32_t PlayedWorm(double x, double y) {
    const int32_t worm =
        static_cast<int32_t>(Call("instance_create_depth", {x, y, 0, static_cast<double>(object::oWorm)}));
    if (CInstance* player = FindInstanceById(static_cast<int32_t>(Var(worm, "controller"))))
        SetMember(SelfObject(player), "active", V::Bool(true));
    return worm;
}

// An object's name, as the runner gives it.
std::string ObjectName(int32_t object) {
    int32_t index = -1;
    FindFunctionIndex("object_get_name", &index);
    V arg(static_cast<double>(object)), out;
    RValue* args[] = {&arg};
    CallBuiltinByIndex(nullptr, nullptr, out, 1, index, args);
    return out.Kind() == KIND_STRING ? ValueStringText(&out) : "?";
}

// The objects of the worm, world, terrain and camera the world holds when it starts, at least once each
// (descendants count for the bases). Made in play: the worm and its segments, the sun's hands, dirt
// crumbs, a planet core's eruptions, and the outer point of interest, which lives only with a focus that
// code gives it. The placed room restarter only opens the view at the start and then goes (checked on
// its own).
const int32_t kPlaced[] = {
    object::oWormFood, object::oWormPaint,
    // the world
    object::oGravityField, object::oAntiGravField, object::oForceField, object::oFreezeField, object::oWater,
    object::oWaterWithWaves, object::oWaterSphere, object::oCloud, object::oTheSun, object::oPhys,
    object::oBranch, object::oCannon, object::oMushroom, object::oRope, object::oStaticRock1,
    object::oStaticRockWall, object::oTire, object::oPlanetCore, object::oWorldManager,
    // terrain and treasures
    object::oDiggable, object::oDirt, object::oDirtCircle, object::oDirtTriangle, object::oDirtLogo,
    object::oSkinnedDiggable, object::oSand, object::oSnow, object::oApple, object::oBlueberry,
    object::oLemon, object::oStrawberry, object::oBuriedTreasure, object::oAmmonite, object::oBolt,
    object::oCoin, object::oDiamond, object::oDinosaurTooth, object::oIsopod, object::oMagnet, object::oMedal,
    object::oOpal, object::oSeed, object::oShell,
    // camera, sound and effects
    object::oCamera, object::oPointOfInterest, object::oPointOfInterestFast, object::oPointOfInterestSlow,
    object::oPointOfInterestLine, object::oPointOfInterestLineFast, object::oMusicManager, object::oLineSound,
    object::oBackgroundMusicArea, object::oMusicOverrideTrigger, object::oParticlesManager,
    // the game's flow
    object::oGameMode, object::oSpawnPoint};

// What the placed instances' own code sets: the instance (its fixed id is 100900 + its number in the
// room's code), the object it must be, a variable and its value. Kinds: r real, b bool, s sound reference.
struct Override {
    int n;
    int32_t object;
    const char* name;
    char kind;
    double value;
};
const Override kWorld[] = {
    {0, object::oGameMode, "default_spawn_x", 'r', 7860},
    {0, object::oGameMode, "default_spawn_y", 'r', 2385},
    {1, object::oGravityField, "strength", 'r', 16},
    {2, object::oApple, "credits_index", 'r', 5},
    {3, object::oApple, "credits_index", 'r', 3},
    {4, object::oApple, "credits_index", 'r', 4},
    {5, object::oBranch, "anchored", 'b', 0},
    {5, object::oBranch, "buoyant_symmetry", 'r', 180},
    {6, object::oMushroom, "bounce_speed", 'r', 80},
    {7, object::oMushroom, "bounce_speed", 'r', 250},
    {8, object::oMushroom, "bounce_speed", 'r', 80},
    {9, object::oMushroom, "bounce_speed", 'r', 270},
    {10, object::oGravityField, "strength", 'r', 12},
    {11, object::oAntiGravField, "strength", 'r', 1},
    {12, object::oGravityField, "strength", 'r', 2},
    {13, object::oBackgroundMusicArea, "background_track_index", 'r', -1},
    {13, object::oBackgroundMusicArea, "priority", 'r', 10},
    {14, object::oBackgroundMusicArea, "background_track_index", 'r', 1},
    {15, object::oBackgroundMusicArea, "background_track_index", 'r', 3},
    {16, object::oBackgroundMusicArea, "background_track_index", 'r', 3},
    {17, object::oBackgroundMusicArea, "background_track_index", 'r', 2},
    {18, object::oBackgroundMusicArea, "background_track_index", 'r', 4},
    {19, object::oMusicOverrideTrigger, "track", 's', 63},
    {19, object::oMusicOverrideTrigger, "trigger_once", 'b', 0},
    {20, object::oCannon, "launch_speed", 'r', 4000},
    {21, object::oGravityField, "strength", 'r', 1},
    {22, object::oForceField, "constant_force", 'b', 1},
    {22, object::oForceField, "force", 'r', 50},
    {23, object::oMushroom, "bounce_speed", 'r', 80},
    {24, object::oMushroom, "bounce_speed", 'r', 80},
    {26, object::oMushroom, "bounce_speed", 'r', 80},
    {27, object::oBackgroundMusicArea, "background_track_index", 'r', 2},
    {28, object::oForceField, "force", 'r', -20},
    {29, object::oForceField, "constant_force", 'b', 1},
    {29, object::oForceField, "force", 'r', 50},
    {30, object::oBackgroundMusicArea, "priority", 'r', 20},
    {30, object::oBackgroundMusicArea, "background_track_index", 'r', 5},
    {31, object::oForceField, "force", 'r', 10},
    {31, object::oForceField, "constant_force", 'b', 1},
    {32, object::oMushroom, "bounce_speed", 'r', 600},
    {33, object::oForceField, "force", 'r', 10},
    {33, object::oForceField, "constant_force", 'b', 1},
    {34, object::oLineSound, "volume", 'r', 0.6},
    {35, object::oForceField, "constant_force", 'b', 1},
    {35, object::oForceField, "force", 'r', 50},
    {36, object::oBackgroundMusicArea, "background_track_index", 'r', 1},
    {37, object::oCannon, "launch_speed", 'r', 4000},
    {38, object::oCannon, "launch_speed", 'r', 3850},
    {38, object::oCannon, "play_music", 'b', 0},
    {39, object::oForceField, "constant_force", 'b', 1},
    {39, object::oForceField, "force", 'r', 50},
    {40, object::oForceField, "constant_force", 'b', 1},
    {40, object::oForceField, "force", 'r', 50},
    {41, object::oLineSound, "sound_id", 's', 18},
    {41, object::oLineSound, "pitch", 'r', 0.75},
    {41, object::oLineSound, "volume", 'r', 1.2},
    {41, object::oLineSound, "falloff_ref_dist", 'r', 500},
    {41, object::oLineSound, "falloff_max_dist", 'r', 2000},
};

// The world for a few hundred frames, headless: no script error, every object there, the spawn, the fall
// point and each instance's own values; the median frame time is printed.
TEST(GameWorld, StartsWithEveryObjectAndEachInstancesOwnValues) {
    Game game;
    Runner& runner = *game.runner;
    ASSERT_TRUE(runner.started);
    ASSERT_TRUE(EnterRoom(runner, room::room_game_world_2)) << "room " << Global("room");
    const double restarter = object::oRoomRestarter;
    EXPECT_EQ(Call("instance_number", {restarter}), 1) << "the view opens as the world starts";
    std::vector<double> ms;
    for (int f = 0; f < 300 && g_Running; ++f) {
        const auto t0 = std::chrono::steady_clock::now();
        runner.Frames(1);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    ASSERT_TRUE(g_Running) << LastError();
    EXPECT_FALSE(g_ErrorOccurred) << LastError();
    ASSERT_EQ(ms.size(), 300u);
    std::sort(ms.begin(), ms.end());
    printf("game world, headless: median frame %.2f ms, slowest %.2f ms\n", ms[ms.size() / 2], ms.back());

    for (int32_t o : kPlaced)
        EXPECT_GE(Call("instance_number", {static_cast<double>(o)}), 1) << ObjectName(o) << " object " << o;
    EXPECT_EQ(Call("instance_number", {restarter}), 0) << "open after 4/3 s, the transition went";
    EXPECT_EQ(Call("instance_number", {static_cast<double>(object::oGameMode)}), 1) << "one game mode";
    EXPECT_EQ(Call("instance_number", {static_cast<double>(object::oCamera)}), 1) << "one camera";
    EXPECT_GE(Call("instance_number", {static_cast<double>(object::oSpawnPoint)}), 4) << "checkpoints";
    EXPECT_EQ(Call("instance_number", {static_cast<double>(object::oBuriedTreasure)}), 11) << "each treasure";
    EXPECT_TRUE(FindInstanceById(100236)) << "the instance a resumed game removes";

    // The default spawn stands on the meadow's ground, and a worm dropped from the fall point (7850,
    // -1000) meets nothing solid before it: it lands beside the spawn, inside the room, above the fall
    // line at y 10000.
    const double solids[] = {object::oSolid, object::oDiggable, object::oPhys, object::oPlanetCore};
    for (double o : solids)
        EXPECT_EQ(Call("collision_line", {7850, -1000, 7850, 2385, o, 0, 0}), -4) << "object " << o;
    EXPECT_NE(Call("collision_point", {7860, 2385 + 60, static_cast<double>(object::oDirt), 0, 0}), -4);
    EXPECT_EQ(Call("collision_point", {7860, 2385, static_cast<double>(object::oDiggable), 0, 0}), -4);
    EXPECT_GT(Global("room_height"), 10000);

    for (const Override& o : kWorld) {
        const int32_t id = 100900 + o.n;
        SCOPED_TRACE("instance " + std::to_string(o.n) + " " + o.name);
        ASSERT_TRUE(FindInstanceById(id));
        EXPECT_EQ(Var(id, "object_index"), o.object);
        const V v = Raw(id, o.name);
        switch (o.kind) {
        case 'b':
            EXPECT_EQ(v.Kind(), KIND_BOOL);
            EXPECT_EQ(Number(v), o.value);
            break;
        case 's':
            ASSERT_EQ(v.Kind(), KIND_REF);
            EXPECT_EQ(static_cast<uint64_t>(v.v64),
                      (uint64_t{0x1000002} << 32) | static_cast<uint32_t>(o.value));
            break;
        default:
            EXPECT_EQ(Number(v), o.value);
        }
    }
    // Two radii follow the field's own width.
    for (auto [n, factor] : {std::pair{12, 0.48}, std::pair{25, 0.1}}) {
        const int32_t id = 100900 + n;
        EXPECT_EQ(Var(id, "object_index"), object::oGravityField);
        const double width = Var(id, "sprite_width");
        EXPECT_GT(width, 64) << "a scaled field";
        EXPECT_DOUBLE_EQ(Var(id, "inner_radius"), width * factor) << n;
    }
    // The loose branch keeps every other default of a branch: only `anchored` and its symmetry differ
    // from the orchard's fixed branch.
    const int32_t loose = 100905, fixed = FindExactly(object::oBranch, 1);
    ASSERT_NE(fixed, -4);
    ASSERT_NE(fixed, loose);
    EXPECT_EQ(Number(Raw(fixed, "anchored")), 1);
    for (const char* name : {"buoyancy", "buoyant_dir"})
        EXPECT_EQ(Number(Raw(loose, name)), Number(Raw(fixed, name))) << name;

    // The world's music, counted over every placed area and trigger: seven areas ask for tracks 1 to 4,
    // one for the layered sixth track above all others, one for silence above the plain areas; the rest
    // keep the first track. One trigger plays a sound of its own each time a head enters anew.
    int tracks = 0, top = 0, silence = 0, plain = 0;
    const int areas =
        static_cast<int>(Call("instance_number", {static_cast<double>(object::oBackgroundMusicArea)}));
    for (int k = 0; k < areas; ++k) {
        const int32_t a = Find(object::oBackgroundMusicArea, k);
        const double index = Var(a, "background_track_index"), priority = Var(a, "priority");
        tracks += index >= 1 && index <= 4 && priority == 1;
        top += index == 5 && priority == 20;
        silence += index == -1 && priority == 10;
        plain += index == 0 && priority == 1;
    }
    EXPECT_EQ(tracks, 7);
    EXPECT_EQ(top, 1);
    EXPECT_EQ(silence, 1);
    EXPECT_EQ(tracks + top + silence + plain, areas) << "no area of another kind";
    int own = 0;
    const int triggers =
        static_cast<int>(Call("instance_number", {static_cast<double>(object::oMusicOverrideTrigger)}));
    for (int k = 0; k < triggers; ++k) {
        const int32_t t = Find(object::oMusicOverrideTrigger, k);
        const V track = Raw(t, "track");
        own +=
            static_cast<uint32_t>(track.v64) != asset::sound::sndOverrideTrack && Var(t, "trigger_once") == 0;
    }
    EXPECT_EQ(own, 1);

    // The lake's water draws its surface and body 64 px past its sides and bottom, for the ground that
    // holds it to cover: every piece of ground those margins reach draws in front of the water.
    const int32_t lake = Find(object::oWaterWithWaves);
    ASSERT_GE(lake, 100000);
    const double x0 = Var(lake, "bbox_left") - 64, y0 = Var(lake, "bbox_top");
    const double x1 = Var(lake, "bbox_right") + 64, y1 = Var(lake, "bbox_bottom") + 64;
    int banks = 0;
    for (const int32_t ground : {object::oSolid, object::oDiggable}) {
        const int n = static_cast<int>(Call("instance_number", {static_cast<double>(ground)}));
        for (int k = 0; k < n; ++k) {
            const int32_t g = Find(ground, k);
            if (Var(g, "bbox_right") < x0 || Var(g, "bbox_left") > x1 || Var(g, "bbox_bottom") < y0 ||
                Var(g, "bbox_top") > y1)
                continue;
            ++banks;
            EXPECT_LT(Var(g, "depth"), Var(lake, "depth"))
                << ObjectName(static_cast<int32_t>(Var(g, "object_index"))) << " at " << Var(g, "x") << ", "
                << Var(g, "y") << " draws beneath the lake";
        }
    }
    EXPECT_GE(banks, 3) << "the banks and the bed";
}

// The template room: ten paint blobs, each with its code's colour as a 64-bit value.
TEST(GameWorld, TemplateRoomPaintsTenColours) {
    Game game;
    Runner& runner = *game.runner;
    ASSERT_TRUE(runner.started);
    ASSERT_TRUE(EnterRoom(runner, room::room_template));
    runner.Frames(30);
    EXPECT_FALSE(g_ErrorOccurred) << LastError();
    const uint32_t colours[] = {0xFF0000FF, 0xFFFF0000, 0xFFFFFF00, 0xFFFF00FF, 0xFF00FFFF,
                                0xFFFFB14C, 0xFF7D65FF, 0xFF4CFFF0, 0xFFFFFFFF, 0xFF1E2D4C};
    for (int n = 0; n < 10; ++n) {
        const int32_t id = 100950 + n;
        EXPECT_EQ(Var(id, "object_index"), object::oWormPaint) << n;
        const V v = Raw(id, "colour");
        EXPECT_EQ(v.Kind(), KIND_INT64) << n;
        EXPECT_EQ(static_cast<uint64_t>(v.v64), colours[n]) << n;
    }
}

// Pictures of the world, read back as each chosen frame's drawing ends.
std::string s_shot;
// The frame drawn so far, read back (its width and height with it).
std::vector<uint32_t> ReadFrame(int32_t& w, int32_t& h) {
    w = static_cast<int32_t>(Call("window_get_width", {}));
    h = static_cast<int32_t>(Call("window_get_height", {}));
    Batch_Flush();
    std::vector<uint32_t> frame;
    if (uint8_t* px = ReadBackScreen(0, 0, w, h, nullptr)) {
        frame.resize(static_cast<size_t>(w) * h);
        memcpy(frame.data(), px, frame.size() * 4);
        MemFree(px);
    }
    return frame;
}
void Shoot() {
    if (s_shot.empty()) return;
    int32_t w = 0, h = 0;
    const std::vector<uint32_t> frame = ReadFrame(w, h);
    if (!frame.empty()) test_support::WritePng(test_support::ScreenshotDir() + "/" + s_shot, frame, w, h);
    s_shot.clear();
}
// The room's opening transition, which covers the view for its first 4/3 s, played out.
void OpenTheView(Runner& runner) {
    for (int f = 0; f < 300 && Find(object::oRoomRestarter) != -4; ++f)
        runner.Frames(1);
}
// The camera held on a room point (as the developer keys hold it on a treasure).
void HoldCamera(int32_t camera, double x, double y) {
    SetVar(camera, "camera_locked", 1);
    for (const char* v : {"x", "target_x"})
        SetVar(camera, v, x);
    for (const char* v : {"y", "target_y"})
        SetVar(camera, v, y);
}

// The camera held on each part of the world in turn (as the developer keys hold it on a treasure).
TEST(GameWorld, PicturesOfTheWorld) {
    g_GraphicsHooks.overlayDraw = Shoot;
    {
        worm_room::plain_draw::ShotsNamedBy named(s_shot);
        Game game(false);
        Runner& runner = *game.runner;
        ASSERT_TRUE(runner.started);
        ASSERT_TRUE(EnterRoom(runner, room::room_game_world_2));
        const int32_t camera = Find(object::oCamera);
        ASSERT_NE(camera, -4);
        OpenTheView(runner);
        ASSERT_EQ(Find(object::oRoomRestarter), -4) << "the view never opened";
        std::vector<double> ms;
        const struct {
            const char* name;
            double x, y;
        } places[] = {{"world_meadow.png", 7860, 2300},   {"world_lake.png", 10200, 2500},
                      {"world_ember.png", 13200, 1800},   {"world_orchard.png", 4600, 2400},
                      {"world_sky.png", 5600, 800},       {"world_frost.png", 2400, 2200},
                      {"world_paint.png", 8700, 2300},    {"world_sun.png", 15000, 700},
                      {"world_lake_bank.png", 9300, 2800}};
        for (const auto& p : places) {
            HoldCamera(camera, p.x, p.y);
            for (int f = 0; f < 40; ++f) {
                const auto t0 = std::chrono::steady_clock::now();
                runner.Frames(1);
                ms.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            }
            s_shot = p.name;
            runner.Frames(1);
            EXPECT_TRUE(s_shot.empty()) << p.name;
        }
        EXPECT_FALSE(g_ErrorOccurred) << LastError();
        std::sort(ms.begin(), ms.end());
        printf("game world, drawn: median frame %.2f ms\n", ms[ms.size() / 2]);
        // A worm at the default spawn, and the camera let go: it follows the worm.
        SetVar(camera, "camera_locked", 0);
        const int32_t worm = PlayedWorm(7860, 2385);
        ASSERT_TRUE(FindInstanceById(worm));
        runner.Frames(120);
        EXPECT_TRUE(FindInstanceById(worm)) << "its player plays it";
        s_shot = "world_worm_at_spawn.png";
        runner.Frames(1);
        EXPECT_TRUE(s_shot.empty());
        EXPECT_NEAR(Var(camera, "x"), 7860, 300) << "the camera is on the worm";
        EXPECT_NEAR(Var(camera, "y"), 2385, 300);
    }
    g_GraphicsHooks.overlayDraw = nullptr;
}

// The lake at 60 and at 10 frames a second (the slowest frame the waves' time step takes whole), with a
// worm dropped into it: its surface waves and settles at both; the longer frames never grow it into the
// sawtooth of spikes held at the clamp. Pictures of both to look at.
TEST(GameWorld, TheLakeStaysWaterAtTenFramesASecond) {
    g_GraphicsHooks.overlayDraw = Shoot;
    for (const int fps : {60, 10}) {
        SCOPED_TRACE(fps);
        worm_room::plain_draw::ShotsNamedBy named(s_shot);
        Game game(false);
        Runner& runner = *game.runner;
        ASSERT_TRUE(runner.started);
        ASSERT_TRUE(EnterRoom(runner, room::room_game_world_2));
        OpenTheView(runner);
        const int32_t camera = Find(object::oCamera);
        HoldCamera(camera, 10200, 2500);
        const int32_t lake = static_cast<int32_t>(
            Call("instance_nearest", {10200, 2500, static_cast<double>(object::oWater)}));
        ASSERT_GE(lake, 100000);
        PlayedWorm(10200, 2200);
        double worst = 0;
        for (int f = 0; f < 240; ++f) {
            if (fps == 10) runner.Wait(100000 - 16667); // the frame takes 100 ms in all
            runner.Frames(1);
            for (double o : Numbers(lake, "surface_offset"))
                worst = std::max(worst, std::fabs(o));
        }
        s_shot = fps == 10 ? "world_lake_10fps.png" : "world_lake_60fps.png";
        runner.Frames(1);
        EXPECT_TRUE(s_shot.empty());
        printf("WORLD lake at %d frames a second: largest surface offset %.2f px\n", fps, worst);
        EXPECT_LT(worst, 60) << "waves, not spikes";
        EXPECT_FALSE(g_ErrorOccurred) << LastError();
    }
    g_GraphicsHooks.overlayDraw = nullptr;
}

// A worm let fall from the worms' fall point (7850, -1000) lands on the meadow beside the default spawn:
// nothing above the meadow catches it and the ground holds it.
TEST(GameWorld, AWormFromTheFallPointLandsOnTheMeadow) {
    Game game;
    Runner& runner = *game.runner;
    ASSERT_TRUE(runner.started);
    ASSERT_TRUE(EnterRoom(runner, room::room_game_world_2));
    const int32_t worm = PlayedWorm(7850, -1000);
    ASSERT_TRUE(FindInstanceById(worm));
    ASSERT_TRUE(FindInstanceById(static_cast<int32_t>(Var(worm, "controller")))) << "its player";
    runner.Frames(1400); // it falls at about 190 pixels a second and settles
    EXPECT_FALSE(g_ErrorOccurred) << LastError();
    const int n = static_cast<int>(Call("instance_number", {static_cast<double>(object::oWormSegment)}));
    ASSERT_GT(n, 3);
    for (int k = 0; k < n; ++k) {
        const int32_t s = Find(object::oWormSegment, k);
        EXPECT_NEAR(Var(s, "x"), 7850, 400) << k;
        EXPECT_NEAR(Var(s, "y"), 2416, 12) << k << ": on the meadow's ground (its top at y 2432)";
        EXPECT_NEAR(Var(s, "phy_linear_velocity_y"), 0, 1) << k;
    }
    // The meadow plays the first of the background tracks (its area has no creation code of its own).
    const int32_t music = Find(object::oMusicManager);
    const V playing = Raw(music, "current_track"), list = Raw(music, "background_tracks_list");
    ASSERT_EQ(playing.Kind(), KIND_STRUCT) << "music on the meadow";
    ASSERT_EQ(list.Kind(), KIND_ARRAY);
    ASSERT_GT(list.pArray->length, 0);
    EXPECT_EQ(playing.pObj, list.pArray->pItems[0].pObj) << "the meadow's track";
}
// The paint blob past the meadow's checkpoint rests on the meadow's dirt, as the test rooms' blobs rest
// on their ground: its box ends where the dirt under its middle begins, so it is not drawn buried in the
// dirt. A worm crawling from the checkpoint along the meadow meets it and digs into it, taking on some of
// its colour, where the blob's clear corners would hold it back before its body.
TEST(GameWorld, ThePaintBlobOnTheMeadowRestsOnTheDirtAndAWormDigsIntoIt) {
    const std::string recording = TestTempFolder("world_room") + "/paint.rec";
    ASSERT_TRUE(WriteHeldRecording(recording, 400, 1200, 360, 0));
    Game game(true, "-playback \"" + recording + "\"", "[spawn]\r\nx=8550\r\ny=2385\r\n");
    Runner& runner = *game.runner;
    ASSERT_TRUE(runner.started);
    ASSERT_TRUE(EnterRoom(runner, room::room_game_world_2));
    ASSERT_EQ(Call("instance_number", {static_cast<double>(object::oWormPaint)}), 1);
    const int32_t paint = Find(object::oWormPaint);
    const double middle = (Var(paint, "bbox_left") + Var(paint, "bbox_right")) / 2;
    const double top = Var(paint, "bbox_top"), bottom = Var(paint, "bbox_bottom");
    const auto dirtAt = [&](double y) {
        return static_cast<int32_t>(
            Call("collision_point", {middle, y, static_cast<double>(object::oDirt), 0, 1}));
    };
    const int32_t dirt = dirtAt(bottom + 8);
    ASSERT_GE(dirt, 100000) << "dirt under the blob";
    // The picture's clear rim leaves its drawn box a pixel or two inside the 64 pixels it takes.
    EXPECT_LE(bottom, Var(dirt, "bbox_top")) << "the blob's bottom on the dirt's top";
    EXPECT_GE(bottom, Var(dirt, "bbox_top") - 4) << "the blob's bottom on the dirt's top";
    EXPECT_LT(dirtAt((top + bottom) / 2), 0) << "no dirt round the blob's middle";

    runner.Frames(2);
    const int32_t worm = Find(object::oWorm);
    ASSERT_GE(worm, 100000) << "the player's worm at the checkpoint";
    const double colourBefore = Var(worm, "worm_colour");
    bool dug = false;
    for (int f = 0; f < 360 && !dug && g_Running; ++f) {
        runner.Frames(1);
        dug = Var(paint, "digging") != 0;
    }
    EXPECT_TRUE(dug) << "the worm digs into the blob";
    runner.Frames(30);
    EXPECT_NE(Var(worm, "worm_colour"), colourBefore) << "the worm takes on some of the paint's colour";
    EXPECT_GT(Var(static_cast<int32_t>(Var(worm, "head")), "x"), Var(paint, "bbox_left")) << "into it";
    EXPECT_FALSE(g_ErrorOccurred) << LastError();
    unlink(recording.c_str());
}
// The first treasure of the world, the diamond by the meadow's checkpoint, met through the physics world:
// a worm laid on the ground above it has its head led down into the treasure and round it. The touch
// (a sensor's) scratches a mark and bursts stars without a script error; segments over it from enough
// directions reveal it, and the find is saved in the game's own slot.
TEST(GameWorld, AWormLedIntoTheDiamondMarksAndRevealsIt) {
    // The player holds the button below the worm: it digs down toward the diamond.
    const std::string recording = TestTempFolder("world_room") + "/dig.rec";
    ASSERT_TRUE(WriteHeldRecording(recording, 2400, 660, 700, 70));
    Game game(false, "-playback \"" + recording + "\"");
    Runner& runner = *game.runner;
    ASSERT_TRUE(runner.started);
    ASSERT_TRUE(EnterRoom(runner, room::room_game_world_2));
    const int32_t diamond = Find(object::oDiamond);
    ASSERT_GE(diamond, 100000);
    const double tx = Var(diamond, "x"), ty = Var(diamond, "y");
    const int32_t worm = PlayedWorm(tx, ty - 90);
    runner.Frames(150); // into the ground above it
    EXPECT_EQ(Var(diamond, "last_revealed"), 0) << "not reached yet";
    const V stars = Member(g_GlobalObject, "ps_foreground");
    double starsAtTouch = -1;
    const std::vector<int32_t> body = SegmentsOf(worm);
    ASSERT_FALSE(body.empty());
    const int led = LeadRound(runner, body.front(), tx, ty, 12, 900, [&] {
        if (starsAtTouch < 0 && Var(diamond, "last_revealed") > 0)
            starsAtTouch = Call("part_particles_count", {Number(stars)});
        return Var(diamond, "revealed") > 0.5 || g_ErrorOccurred;
    });
    EXPECT_FALSE(g_ErrorOccurred) << LastError();
    ASSERT_GT(Var(diamond, "last_revealed"), 0) << "the head reached the diamond";
    EXPECT_GE(starsAtTouch, 2) << "stars burst at the touch";
    printf("WORLD diamond revealed after %d frames led\n", led);
    EXPECT_FALSE(g_ErrorOccurred) << LastError();
    ASSERT_EQ(Var(diamond, "revealed"), 1);
    std::ifstream in(game.saves + "/Kilnworks/save1.ini", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("diamond="), std::string::npos) << text.str();
    unlink(recording.c_str());
}
} // namespace game_world_room_test

namespace game_world_room_test {
// What the music manager plays now: the index of a background track (0 to 5), -1 for none, or 1000 plus
// the sound of an override's one part.
int TrackNow(int32_t music) {
    const V playing = Raw(music, "current_track"), list = Raw(music, "background_tracks_list");
    if (playing.Kind() != KIND_STRUCT) return -1;
    for (int k = 0; list.Kind() == KIND_ARRAY && k < list.pArray->length; ++k)
        if (list.pArray->pItems[k].pObj == playing.pObj) return k;
    const V parts = Member(playing.pObj, "track_parts");
    if (parts.Kind() != KIND_ARRAY || parts.pArray->length < 1) return -2;
    return 1000 + static_cast<int>(static_cast<uint32_t>(parts.pArray->pItems[0].v64));
}

// Where the world's music areas lie: over every point a worm can reach, from far above the fall point to
// below the fall line and past the room's sides, some area asks for a track, and where areas of one
// priority overlap they ask for the same one (so no order of the areas decides). The places of the
// world, each with the track that fits it: the one a frame there ends with.
TEST(GameWorld, EveryPlaceHasTheMusicOfItsRegion) {
    Game game;
    Runner& runner = *game.runner;
    ASSERT_TRUE(runner.started);
    ASSERT_TRUE(EnterRoom(runner, room::room_game_world_2));
    struct Area {
        double x0, y0, x1, y1, index, priority;
    };
    std::vector<Area> areas;
    const int n =
        static_cast<int>(Call("instance_number", {static_cast<double>(object::oBackgroundMusicArea)}));
    for (int k = 0; k < n; ++k) {
        const int32_t a = Find(object::oBackgroundMusicArea, k);
        areas.push_back({Var(a, "bbox_left"), Var(a, "bbox_top"), Var(a, "bbox_right"), Var(a, "bbox_bottom"),
                         Var(a, "background_track_index"), Var(a, "priority")});
    }
    // The request that wins at a point: the highest priority's index; -2 where nothing asks, -3 where two
    // areas of the winning priority ask for different tracks.
    const auto winner = [&](double x, double y) {
        double index = -2, priority = -1;
        for (const Area& a : areas) {
            if (x < a.x0 || x > a.x1 || y < a.y0 || y > a.y1) continue;
            if (a.priority > priority)
                index = a.index, priority = a.priority;
            else if (a.priority == priority && a.index != index)
                index = -3;
        }
        return index;
    };
    int unheard = 0, contested = 0;
    // Points 16 px off the areas' 64 px grid: on a shared edge both neighbours ask, as they may.
    for (double y = -4000 + 16; y <= 10400; y += 32)
        for (double x = -1000 + 16; x <= 17000; x += 32) {
            const double w = winner(x, y);
            unheard += w == -2;
            contested += w == -3;
            if ((w == -2 && unheard <= 3) || (w == -3 && contested <= 3))
                ADD_FAILURE() << (w == -2 ? "no music asked for" : "areas of one priority disagree") << " at "
                              << x << ", " << y;
        }
    EXPECT_EQ(unheard, 0);
    EXPECT_EQ(contested, 0);
    const struct {
        const char* region;
        double x, y, index;
    } places[] = {
        {"the fall point above the meadow", 7850, -1000, 0},
        {"the meadow's start", 7860, 2385, 0},
        {"the mushrooms west of the meadow", 6000, 2700, 0},
        {"the lake", 10000, 2800, 1},
        {"the sky over the lake", 10000, 500, 1},
        {"the lake's far shore", 11150, 2350, 1},
        {"the orchard planet", 4600, 2100, 2},
        {"the mushroom valley", 2500, 2900, 2},
        {"the frosty far west", 2200, 1200, 4},
        {"the sky planet", 5600, 300, 3},
        {"the wind into the west", 4300, 620, 3},
        {"the ember planet", 13200, 1500, 3},
        {"beside the sun", 14250, 700, 5},
        {"the sun", 15000, 700, 5},
        {"the void under the world", 8000, 6000, -1},
        {"the fall line", 11000, 10001, -1},
    };
    for (const auto& p : places)
        EXPECT_EQ(winner(p.x, p.y), p.index) << p.region;
    // The sun's phrase plays as a head comes to the sun's disc, not where its hands hold a worm, 350 px
    // outside the rim.
    const int32_t sun = Find(object::oTheSun), trigger = Find(object::oMusicOverrideTrigger);
    ASSERT_NE(sun, -4);
    ASSERT_NE(trigger, -4);
    const double cx = Var(sun, "x"), cy = Var(sun, "y"), r = Var(sun, "sun_radius");
    EXPECT_LE(Var(trigger, "bbox_left"), cx - r);
    EXPECT_GE(Var(trigger, "bbox_right"), cx + r);
    EXPECT_LE(Var(trigger, "bbox_top"), cy - r);
    EXPECT_GE(Var(trigger, "bbox_bottom"), cy + r);
    for (const char* corner : {"bbox_left", "bbox_right"})
        for (const char* edge : {"bbox_top", "bbox_bottom"})
            EXPECT_LT(std::hypot(Var(trigger, corner) - cx, Var(trigger, edge) - cy), r + 350)
                << corner << edge;
}

// A worm let go in one region of the world and carried by the physics world (falling, pulled by a
// planet, crawling toward the held mouse) into the next: the music manager's track, frame by frame as
// the music plays in real time, is the region's where it starts and the next region's where it gets to.
TEST(GameWorld, AWormCarriedIntoANewRegionHearsItsTrack) {
    const int kSunPhrase = 1000 + static_cast<int>(asset::sound::sndTriggerTrack);
    const struct Row {
        const char* way;
        double x, y; // where a worm is let go; the player's own by the held button at a checkpoint x, y
        int mouseX;  // the button held at this window x (the worm's own at 640), or none at -1
        std::vector<std::pair<int, int>> expect; // (frame, track)
    } rows[] = {
        {"out of the sky onto the orchard planet", 4600, 900, -1, {{30, 3}, {500, 2}}},
        {"from the meadow's checkpoint over the paint into the lake", 8550, 2385, 1200, {{30, 0}, {1000, 1}}},
        {"off the lake's far shore into the void", 11700, 2300, -1, {{30, 1}, {900, -1}}},
        {"down onto the sun", 15000, -700, -1, {{30, 3}, {300, 5}, {700, kSunPhrase}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.way);
        const std::string recording = TestTempFolder("world_room") + "/music.rec";
        ASSERT_TRUE(
            WriteHeldRecording(recording, 1100, std::max(row.mouseX, 0), 360, row.mouseX < 0 ? 1100 : 0));
        const bool joins = row.mouseX >= 0;
        const std::string checkpoint =
            "[spawn]\r\nx=" + std::to_string(row.x) + "\r\ny=" + std::to_string(row.y) + "\r\n";
        Game game(true, "-playback \"" + recording + "\"", joins ? checkpoint : "");
        Runner& runner = *game.runner;
        ASSERT_TRUE(runner.started);
        ASSERT_TRUE(EnterRoom(runner, room::room_game_world_2));
        const int32_t music = Find(object::oMusicManager);
        if (!joins) PlayedWorm(row.x, row.y);
        runner.Frames(2);
        ASSERT_EQ(Call("instance_number", {static_cast<double>(object::oWorm)}), 1);
        int frame = 0;
        for (const auto& [at, track] : row.expect) {
            for (; frame < at && g_Running; ++frame) {
                runner.Frames(1);
                runner.Wait(2000); // the music plays in real time
            }
            EXPECT_EQ(TrackNow(music), track) << "frame " << at;
        }
        EXPECT_FALSE(g_ErrorOccurred) << LastError();
        unlink(recording.c_str());
    }
}
} // namespace game_world_room_test
namespace game_world_room_test {
// The solid ground under the meadow, drawn plainly: one colour all over, though its sprite is stretched 80
// times across and 20 times down (a detail of its small sprite would be drawn as blocks of that size).
TEST(GameWorld, SolidGroundIsDrawnPlain) {
    std::vector<uint32_t> frame;
    int32_t w = 0, h = 0;
    static std::function<void()> s_read;
    s_read = [&] { frame = ReadFrame(w, h); };
    g_GraphicsHooks.overlayDraw = [] { s_read(); };
    {
        Game game(false);
        Runner& runner = *game.runner;
        ASSERT_TRUE(runner.started);
        ASSERT_TRUE(EnterRoom(runner, room::room_game_world_2));
        OpenTheView(runner);
        const int32_t camera = Find(object::oCamera);
        SetVar(camera, "screen_filter", 0);
        HoldCamera(camera, 7936, 2880);
        runner.Frames(40);
        ASSERT_EQ(frame.size(), static_cast<size_t>(w) * h);
        // The part of the view over the ground below the dirt (y 2560 to 3200), away from its ends.
        const double left = Var(camera, "bbox_left"), top = Var(camera, "bbox_top");
        const double sx = w / (Var(camera, "bbox_right") - left), sy = h / (Var(camera, "bbox_bottom") - top);
        const int x0 = std::max(0, static_cast<int>((6800 - left) * sx)),
                  x1 = std::min(w, static_cast<int>((9100 - left) * sx));
        const int y0 = std::max(0, static_cast<int>((2600 - top) * sy)),
                  y1 = std::min(h, static_cast<int>((3150 - top) * sy));
        ASSERT_GT(x1 - x0, w / 2);
        ASSERT_GT(y1 - y0, h / 4);
        const uint32_t ground = frame[static_cast<size_t>(y0) * w + x0];
        int other = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                other += frame[static_cast<size_t>(y) * w + x] != ground;
        EXPECT_EQ(other, 0) << "pixels of another colour in the solid ground";
    }
    g_GraphicsHooks.overlayDraw = nullptr;
}
} // namespace game_world_room_test
