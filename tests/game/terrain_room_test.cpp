// The terrain's test room (terrain_test.win: the game's objects and code, room_terrain_test first),
// started through the runner's own start-up in an offscreen window: decal systems read back from
// their surfaces, the budget of surfaces, dirt, sand, fruit and buried treasures, and a recorded dig.
#include <gtest/gtest.h>
#include "../scripts/scripts_support.h"
#include "Files/Code/Code_Random.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Platform/MemoryManager.h"
#include "Game_Assets.h"
#include "support/temp_folder.h"
#include "support/write_png.h"
#include "worm_room_support.h"
#include "support/xvfb_support.h"
#include "kiln_test_paths.h"
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace game_terrain_room_test {
using scripts_test::V;
namespace object = asset::object;
namespace sprite = asset::sprite;

constexpr double kWhite = 16777215;

std::string Scratch(const std::string& name) {
    return TestTempFolder("terrain_room") + "/" + name;
}

// The room in a window of the offscreen driver (surfaces need the device), with its own save folder.
struct Room {
    explicit Room(const std::string& options = "") {
        setenv("XDG_DATA_HOME", saves.c_str(), 1);
        RandomSeed(0);
        runner = std::make_unique<worm_room::Runner>(KILN_TERRAIN_TEST_DATA_FILE, options, false);
    }
    ~Room() { runner.reset(); }
    static std::string SaveFolder() {
        static const std::string dir = Scratch("saves");
        return dir;
    }
    std::string saves = SaveFolder();
    std::unique_ptr<worm_room::Runner> runner;
};

V Instance(int32_t id) {
    CInstance* i = FindInstanceById(id);
    return i ? V::Object(SelfObject(i)) : V();
}
V Method(const V& target, const char* name, std::vector<V> args = {}) {
    return scripts_test::CallMethod(target, name, std::move(args));
}
V Global(const char* fn, std::vector<V> args = {}) {
    return scripts_test::Call(fn, std::move(args));
}
V Builtin(const char* name, std::vector<V> args) {
    return scripts_test::CallBuiltinNamed(name, std::move(args));
}
void SetVar(const V& target, const char* name, V value) {
    SetVariableOnTarget(target.pObj, Variable_FindOrAdd(name), WholeValueIndex, &value);
}
double Num(const V& v) {
    return v.Kind() == KIND_UNDEFINED || v.Kind() == KIND_UNSET ? -999 : v.Real();
}
double Field(const V& s, const char* name) {
    return Num(scripts_test::Member(s, name));
}
int RingLength(const V& system) {
    return static_cast<int>(Num(Builtin("array_length", {scripts_test::Member(system, "decals_array")})));
}
bool HasSurface(const V& system) {
    return Builtin("surface_exists", {scripts_test::Member(system, "decal_surface")}).Real() > 0.5;
}

// A surface pixel: red, green, blue, alpha.
struct Pixel {
    int r, g, b, a;
};
Pixel At(const V& system, double x, double y) {
    const uint32_t c = static_cast<uint32_t>(static_cast<int64_t>(
        Builtin("surface_getpixel_ext", {scripts_test::Member(system, "decal_surface"), x, y}).Real()));
    return {static_cast<int>(c & 255), static_cast<int>((c >> 8) & 255), static_cast<int>((c >> 16) & 255),
            static_cast<int>(c >> 24)};
}

// A system over (100, 100), unrotated, its position at its surface's corner, optionally masked,
// whose base is the opaque solid sprite stretched over the whole surface.
V System(double w, double h, double mask = -4) {
    V s = scripts_test::New("DecalSystem", {100, 100, 0, w, h, mask, 0, 0, 0});
    Method(s, "add_base_decal", {100, 100, sprite::sSolid, 0, 0, w / 32.0, h / 32.0, kWhite, 1});
    return s;
}
// A paint decal that draws nothing: the surface is made, nothing else changes.
void Touch(const V& s) {
    Method(s, "add_decal", {100, 100, sprite::sSolid, 0, 0, 1, 1, kWhite, 0, V::Bool(false)});
}
void Cut(const V& s, double x, double y, double spr = sprite::sHoleMark) {
    Method(s, "add_decal", {x, y, spr, 0, 0, 1, 1, kWhite, 1, V::Bool(true)});
}
void Paint(const V& s, double x, double y) {
    Method(s, "add_decal", {x, y, sprite::sSolid, 0, 0, 1, 1, 255, 1, V::Bool(false)}); // red
}

TEST(TerrainDecals, ACutOutLowersOnlyAlphaAndTheMaskClipsEveryDecal) {
    Room room;
    ASSERT_TRUE(room.runner->started);
    V plain = System(64, 64);
    EXPECT_FALSE(HasSurface(plain)) << "no decals, no surface";
    Touch(plain);
    ASSERT_TRUE(HasSurface(plain));
    const Pixel before = At(plain, 24, 24), aside = At(plain, 56, 56);
    ASSERT_EQ(before.a, 255);
    Cut(plain, 108, 108); // the hole sprite's 32 x 32 over surface (8, 8)-(40, 40)
    const Pixel after = At(plain, 24, 24);
    EXPECT_LT(after.a, 128) << "the hole's middle is cut away";
    EXPECT_EQ(after.r, before.r);
    EXPECT_EQ(after.g, before.g);
    EXPECT_EQ(after.b, before.b) << "colours under a cut-out stay";
    const Pixel still = At(plain, 56, 56);
    EXPECT_EQ(still.a, aside.a);
    EXPECT_EQ(still.r, aside.r) << "nothing outside the hole changes";

    // The mask (opaque but for a 1-pixel border) clips the base and every decal.
    V masked = System(64, 64, sprite::sDecalMask);
    Paint(masked, 100, 100); // a red square over the corner, partly outside the circle
    EXPECT_EQ(At(masked, 0, 0).a, 0) << "outside the mask";
    EXPECT_EQ(At(masked, 1, 1).a, 255) << "the border is one pixel of the mask";
    EXPECT_EQ(At(masked, 32, 32).a, 255) << "inside the mask";
    EXPECT_EQ(At(masked, 20, 20).g, 0) << "the red-tinted decal shows inside the mask";
    EXPECT_EQ(At(masked, 20, 20).a, 255);

    // A mirrored owner's negative size becomes a surface of its magnitude, never one of 0 pixels.
    V mirrored = scripts_test::New("DecalSystem", {100, 100, 0, -64, 0, -4, 0, 0, 0});
    EXPECT_EQ(Field(mirrored, "width"), 64);
    EXPECT_EQ(Field(mirrored, "height"), 1);
    Touch(mirrored);
    EXPECT_TRUE(HasSurface(mirrored));
}

// A paint decal over a cut-out shows until the surface is rebuilt, when every cut-out is replayed
// after every paint decal; a surface lost with the device is rebuilt the same way on the next use.
TEST(TerrainDecals, ARebuildPaintsFirstThenCutsAndFollowsALostDevice) {
    Room room;
    ASSERT_TRUE(room.runner->started);
    V s = System(64, 64);
    Cut(s, 108, 108);
    Paint(s, 100, 100); // red over the hole's corner (0, 0)-(32, 32)
    EXPECT_EQ(At(s, 24, 24).a, 255) << "painted after the cut-out, it covers the hole";
    EXPECT_EQ(At(s, 24, 24).g, 0) << "red-tinted";
    Method(s, "free_surfaces");
    Builtin("draw_set_alpha", {1});
    Method(s, "draw_decals");
    ASSERT_TRUE(HasSurface(s)) << "drawing rebuilds the surface";
    const Pixel rebuilt = At(s, 24, 24);
    EXPECT_LT(rebuilt.a, 128) << "the replay cuts after it paints";
    EXPECT_EQ(rebuilt.g, 0) << "the cut leaves the red paint's colour";
    const Pixel corner = At(s, 2, 2);

    Graphics_TestHook_LoseDevice();
    room.runner->Frames(2);
    EXPECT_FALSE(HasSurface(s)) << "the device took the surface with it";
    Method(s, "draw_decals");
    ASSERT_TRUE(HasSurface(s));
    EXPECT_EQ(At(s, 24, 24).a, rebuilt.a);
    EXPECT_EQ(At(s, 2, 2).r, corner.r);
    EXPECT_EQ(At(s, 2, 2).a, corner.a);
    EXPECT_EQ(RingLength(s), 2) << "the ring survives the loss";
}

// The budget: 25 systems hold surfaces; the smallest key is evicted, a system can evict itself, a
// top priority stays, and emptying the registry forgets its destroyed queue.
TEST(TerrainDecals, TheBudgetEvictsTheSmallestKeyIncludingTheCallerItself) {
    Room room;
    ASSERT_TRUE(room.runner->started);
    Global("cleanup_decal_systems");
    EXPECT_EQ(Num(scripts_test::GlobalVar("active_decal_systems")), -1) << "no handle of a destroyed queue";
    Global("init_decal_systems");
    const V queue = scripts_test::GlobalVar("active_decal_systems");
    std::vector<V> systems;
    for (int i = 0; i < 25; ++i) {
        systems.push_back(System(16, 16));
        Touch(systems.back());
        Method(systems.back(), "set_priority", {i + 1.0}); // keys 1 .. 25: system 0 is the oldest
    }
    ASSERT_EQ(Num(Builtin("ds_priority_size", {queue})), 25);

    systems.push_back(System(16, 16));
    const double now = worm_room::Global("current_time");
    Touch(systems.back());
    EXPECT_EQ(Num(Builtin("ds_priority_size", {queue})), 25);
    EXPECT_FALSE(HasSurface(systems[0])) << "the smallest key is evicted";
    EXPECT_EQ(RingLength(systems[0]), 0) << "and forgets its decals";
    EXPECT_TRUE(HasSurface(systems[1]));
    EXPECT_GE(Num(Builtin("ds_priority_find_priority", {queue, systems.back()})), now + 100)
        << "a decorated system's key is its time plus 100";

    // System 1 holds the smallest key; its surface is gone: its next decal evicts itself, so the decal
    // is drawn onto the new surface but not kept.
    Method(systems[1], "free_surfaces");
    Cut(systems[1], 104, 104);
    EXPECT_TRUE(HasSurface(systems[1]));
    EXPECT_EQ(RingLength(systems[1]), 0);
    EXPECT_EQ(Field(systems[1], "decal_index"), 0);
    EXPECT_LT(At(systems[1], 12, 12).a, 255) << "the cut still reached the new surface";
    EXPECT_EQ(Num(Builtin("ds_priority_size", {queue})), 25);

    // A system at the top priority outlasts 30 newcomers; the others of the first 25 do not.
    Method(systems[2], "set_priority", {999999999});
    for (int i = 0; i < 30; ++i) {
        systems.push_back(System(16, 16));
        Touch(systems.back());
    }
    EXPECT_TRUE(HasSurface(systems[2]));
    int firstHolding = 0;
    for (int i = 3; i < 25; ++i)
        firstHolding += HasSurface(systems[static_cast<size_t>(i)]) ? 1 : 0;
    EXPECT_EQ(firstHolding, 0);
    EXPECT_EQ(Num(Builtin("ds_priority_size", {queue})), 25);

    Global("cleanup_decal_systems");
    EXPECT_FALSE(HasSurface(systems[2]));
    EXPECT_EQ(Num(scripts_test::GlobalVar("active_decal_systems")), -1);
    Touch(systems[2]); // without a registry the system still draws, outside any budget
    EXPECT_TRUE(HasSurface(systems[2]));
    EXPECT_TRUE(worm_room::Global("room") == asset::room::room_terrain_test);
}

// Sand: a 100 x 100 piece has 20 hit points; the 20th hit dissolves it (no body, not diggable),
// its picture is eaten away, and a quiet second later it is solid again and refills.
TEST(TerrainSand, HitPointsDissolveAndRefillAfterTheQuietTime) {
    Room room;
    ASSERT_TRUE(room.runner->started);
    const int32_t sand = worm_room::Find(object::oSand);
    ASSERT_GE(sand, 100000);
    V me = Instance(sand);
    EXPECT_EQ(Field(me, "hp"), 20);
    const double x = worm_room::Var(sand, "x") + 50, y = worm_room::Var(sand, "y") + 50;
    for (int hit = 1; hit <= 19; ++hit)
        Method(me, "dig", {x, y, 0});
    EXPECT_TRUE(Num(scripts_test::Member(me, "diggable")) > 0.5) << "19 hits leave it standing";
    EXPECT_EQ(RingLength(scripts_test::Member(me, "surface_decals")), 19) << "one tunnel per hit";
    SetVar(me, "reconstruct_time", 1e9); // held dissolved while the frames below take their time
    Method(me, "dig", {x, y, 0});
    EXPECT_FALSE(Num(scripts_test::Member(me, "diggable")) > 0.5);
    EXPECT_FALSE(Num(scripts_test::Member(me, "phy_active")) > 0.5);
    room.runner->Frames(40); // 33 cut-outs, then nothing is drawn
    V decals = scripts_test::Member(me, "surface_decals");
    EXPECT_EQ(RingLength(decals), 0);
    EXPECT_TRUE(scripts_test::Member(decals, "base_decal").Kind() == KIND_UNDEFINED);
    EXPECT_EQ(worm_room::Var(sand, "depth"), worm_room::Var(sand, "start_depth") + 10);
    SetVar(me, "reconstruct_time", 1000);
    SetVar(me, "dissolved_at", worm_room::Global("current_time"));
    room.runner->Frames(1);
    EXPECT_FALSE(Num(scripts_test::Member(me, "phy_active")) > 0.5) << "not before a quiet second";
    room.runner->Wait(1100000);
    room.runner->Frames(2);
    EXPECT_TRUE(Num(scripts_test::Member(me, "phy_active")) > 0.5) << "solid again after the quiet second";
    EXPECT_TRUE(Num(scripts_test::Member(me, "diggable")) > 0.5);
    EXPECT_EQ(Field(me, "dissolved"), 0);
    room.runner->Frames(70); // 33 blobs, one every second step
    EXPECT_EQ(RingLength(decals), 0) << "the refill ends with the whole piece";
    EXPECT_FALSE(scripts_test::Member(decals, "base_decal").Kind() == KIND_UNDEFINED);

    // Snow that goes for good: the dissolving hit destroys it and cuts no tunnel into its picture.
    const int32_t snow = worm_room::Find(object::oSnow);
    ASSERT_GE(snow, 100000);
    V flake = Instance(snow);
    SetVar(flake, "destroy_permanently", V::Bool(true));
    V snowDecals = scripts_test::Member(flake, "surface_decals");
    const int hits = static_cast<int>(std::ceil(Field(flake, "hp")));
    ASSERT_GT(hits, 1);
    const double sx = worm_room::Var(snow, "x") + 8, sy = worm_room::Var(snow, "y") + 8;
    for (int hit = 1; hit <= hits; ++hit)
        Method(flake, "dig", {sx, sy, 90});
    EXPECT_EQ(RingLength(snowDecals), hits - 1) << "the last hit left the destroyed piece alone";
    room.runner->Frames(1);
    EXPECT_LT(worm_room::Find(object::oSnow), 0) << "destroyed for good";
    EXPECT_EQ(g_ErrorOccurred, 0) << "no script error along the way";
}

// A dirt piece's alpha at a room point (its system is unrotated, with its position at the piece's
// origin and a margin of 8 pixels).
int DirtAlphaAt(const V& dirt, double x, double y) {
    V s = scripts_test::Member(dirt, "surface_decals");
    return At(s, static_cast<int>(x - Field(s, "x") + Field(s, "center_xo")),
              static_cast<int>(y - Field(s, "y") + Field(s, "center_yo")))
        .a;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
std::string FindFile(const std::string& dir, const std::string& name) {
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
        if (e.path().filename() == name) return e.path().string();
    return "";
}

// Dirt: a dig paints a mark and cuts a hole (over a buried treasure only the hole) and shows the
// background; pulsing in throws two to four chunks back against the pulse, pulsing out along it.
TEST(TerrainDirt, ADigMarksAndCutsAndPulsesThrowChunksBack) {
    Room room;
    ASSERT_TRUE(room.runner->started);
    room.runner->Frames(2);
    const int32_t coin = worm_room::Find(object::oCoin);
    const double cx = worm_room::Var(coin, "x"), cy = worm_room::Var(coin, "y");
    const int32_t dirt = static_cast<int32_t>(Num(Builtin("instance_position", {cx, cy, object::oDirt})));
    ASSERT_GE(dirt, 100000);
    V piece = Instance(dirt);
    V decals = scripts_test::Member(piece, "surface_decals");
    EXPECT_EQ(worm_room::Var(dirt, "background_sprite"), -4) << "whole until dug";
    const double x = worm_room::Var(dirt, "x") + 200, y = worm_room::Var(dirt, "y") + 40;
    Method(piece, "dig", {x, y, 0, V()});
    EXPECT_EQ(RingLength(decals), 2) << "a mark and a hole";
    EXPECT_LT(DirtAlphaAt(piece, x + 16, y + 16), 255);
    EXPECT_NE(worm_room::Var(dirt, "background_sprite"), -4);
    Method(piece, "dig", {cx, cy, 0, V()});
    EXPECT_EQ(RingLength(decals), 3) << "over a treasure, the hole alone";
    // The dug piece (256 px wide, its dark background now behind it) is whole to its very edges, so
    // two pieces side by side meet without a seam; the margin past its edges stays clear.
    const double left = worm_room::Var(dirt, "x"), top = worm_room::Var(dirt, "y"),
                 right = left + worm_room::Var(dirt, "sprite_width") - 1;
    EXPECT_EQ(DirtAlphaAt(piece, left, top + 100), 255) << "its left edge";
    EXPECT_EQ(DirtAlphaAt(piece, right, top + 100), 255) << "its right edge";
    EXPECT_EQ(DirtAlphaAt(piece, left + 100, top), 255) << "its top edge";
    EXPECT_EQ(DirtAlphaAt(piece, left - 7, top + 100), 0) << "the margin";

    struct Case {
        const char* method;
        double dir, expected; // the direction the chunks fly
    };
    for (const Case& c : {Case{"enter_dig_effect", 30, 210}, Case{"exit_dig_effect", 30, 30}}) {
        const double before = worm_room::Call("instance_number", {object::oDirtParticle});
        Method(piece, c.method, {x, y, c.dir});
        const int made =
            static_cast<int>(worm_room::Call("instance_number", {object::oDirtParticle}) - before);
        EXPECT_GE(made, 2) << c.method;
        EXPECT_LE(made, 4) << c.method;
        for (int n = 0; n < made; ++n) {
            const int32_t chunk = worm_room::Find(object::oDirtParticle, static_cast<int>(before) + n);
            const double vx = worm_room::Var(chunk, "phy_speed_x"), vy = worm_room::Var(chunk, "phy_speed_y");
            double off = std::fmod(std::atan2(-vy, vx) * 180 / M_PI - c.expected + 720, 360);
            if (off > 180) off -= 360;
            EXPECT_LE(std::fabs(off), 45.01) << c.method;
            EXPECT_EQ(worm_room::Var(chunk, "image_blend"), 2964082) << "tinted with the dirt's colour";
        }
    }
}

// 32 distinct directions leave a treasure buried, the 33rd reveals it: the silhouette is cut out of
// the covering dirt, the find goes into the save file, and after a room restart the treasure is shown
// dug out again; a treasure not found stays buried.
TEST(TerrainTreasure, The33rdDirectionRevealsItAndTheFindOutlastsARestart) {
    std::filesystem::remove_all(Room::SaveFolder());
    {
        Room room;
        ASSERT_TRUE(room.runner->started);
        room.runner->Frames(2);
        const int32_t coin = worm_room::Find(object::oCoin);
        ASSERT_GE(coin, 100000);
        V treasure = Instance(coin);
        const double x = worm_room::Var(coin, "x"), y = worm_room::Var(coin, "y");
        const int32_t dirt = static_cast<int32_t>(Num(Builtin("instance_position", {x, y, object::oDirt})));
        ASSERT_GE(dirt, 100000);
        V angles = scripts_test::Member(treasure, "revealed_angles");
        for (int b = 0; b < 32; ++b)
            Builtin("ds_map_set", {angles, b * 10.0, V::Bool(true)});
        room.runner->Frames(1);
        EXPECT_FALSE(Num(scripts_test::Member(treasure, "revealed")) > 0.5) << "32 directions are not enough";
        Builtin("ds_map_set", {angles, 320, V::Bool(true)});
        room.runner->Frames(1);
        ASSERT_TRUE(Num(scripts_test::Member(treasure, "revealed")) > 0.5) << "the 33rd reveals it";
        EXPECT_EQ(DirtAlphaAt(Instance(dirt), x, y), 0) << "its silhouette is cut out of the dirt";
        EXPECT_EQ(DirtAlphaAt(Instance(dirt), x + 40, y - 40), 255) << "the dirt beside it stays";
        EXPECT_NE(worm_room::Var(dirt, "background_sprite"), -4) << "the hole shows the dark background";
        const std::string save = FindFile(room.saves, "save1.ini");
        ASSERT_FALSE(save.empty()) << "the find was saved";
        const std::string text = ReadAll(save);
        EXPECT_NE(text.find("[treasure]"), std::string::npos) << text;
        EXPECT_NE(text.find("coin="), std::string::npos) << text;
        EXPECT_EQ(text.find("diamond"), std::string::npos) << text;
        EXPECT_EQ(g_ErrorOccurred, 0) << "without a store, the achievement calls are quiet";
    }
    {
        Room room; // a new start of the runner on the same save folder
        ASSERT_TRUE(room.runner->started);
        room.runner->Frames(2);
        const int32_t coin = worm_room::Find(object::oCoin), diamond = worm_room::Find(object::oDiamond);
        EXPECT_EQ(worm_room::Var(coin, "revealed"), 1) << "found before, shown found";
        EXPECT_EQ(worm_room::Var(diamond, "revealed"), 0);
        const double x = worm_room::Var(coin, "x"), y = worm_room::Var(coin, "y");
        const int32_t dirt = static_cast<int32_t>(Num(Builtin("instance_position", {x, y, object::oDirt})));
        EXPECT_EQ(DirtAlphaAt(Instance(dirt), x, y), 0) << "and dug out";
        SetVar(Instance(coin), "left_before_restart", 1);
        Builtin("room_restart", {});
        room.runner->Frames(3);
        const int32_t again = worm_room::Find(object::oCoin);
        EXPECT_EQ(worm_room::Var(again, "left_before_restart"), 0) << "the room made its instances anew";
        EXPECT_EQ(worm_room::Var(again, "revealed"), 1) << "a restarted room shows it found";
    }
}

// The buried treasures met as a player meets them, through the physics world. A recorded crawl holds the
// button to the right of the worm, toward the field of treasures, until the worm touches one: the touch is a
// sensor's, and its Collision event scratches a mark and bursts stars at the point where the two met;
// nothing ends the game. Then the worm's head is led round that treasure until the segments have lain
// over it from enough directions: it is revealed, its silhouette cut out and its find saved.
TEST(TerrainTreasure, AWormTouchingATreasureMarksItAndOneCirclingItRevealsIt) {
    const std::string recording = Scratch("toward_treasure.rec");
    constexpr int kFrames = 1500;
    // Right of the worm and a little up (the camera follows the worm); let go in the last frame.
    ASSERT_TRUE(worm_room::WriteHeldRecording(recording, kFrames, 1100, 300, 30, kFrames - 1));
    std::filesystem::remove_all(Room::SaveFolder());
    Room room("-playback \"" + recording + "\"");
    ASSERT_TRUE(room.runner->started);
    room.runner->Frames(1);
    std::vector<int32_t> treasures;
    for (int k = 0; k < worm_room::Call("instance_number", {object::oBuriedTreasure}); ++k)
        treasures.push_back(worm_room::Find(object::oBuriedTreasure, k));
    ASSERT_EQ(treasures.size(), 11u);
    V stars = scripts_test::GlobalVar("ps_foreground");
    int32_t touched = -4;
    double starsBefore = 0;
    for (int f = 0; f < kFrames && g_Running && touched < 0; ++f) {
        starsBefore = Num(Builtin("part_particles_count", {stars}));
        room.runner->Frames(1);
        for (int32_t t : treasures)
            if (worm_room::Var(t, "last_revealed") > 0) touched = t;
    }
    ASSERT_EQ(g_ErrorOccurred, 0) << "touching a treasure is no error";
    ASSERT_TRUE(g_Running) << "the game goes on";
    ASSERT_GE(touched, 100000) << "the crawl reached a treasure";
    EXPECT_GE(Num(Builtin("part_particles_count", {stars})), starsBefore + 2) << "two stars at the touch";
    EXPECT_EQ(worm_room::Var(touched, "revealed"), 0) << "one touch marks, it does not reveal";

    const double tx = worm_room::Var(touched, "x"), ty = worm_room::Var(touched, "y");
    const int32_t dirt = static_cast<int32_t>(Num(Builtin("instance_position", {tx, ty, object::oDirt})));
    const int32_t head = worm_room::SegmentsOf(worm_room::Find(object::oWorm)).front();
    const int led = worm_room::LeadRound(*room.runner, head, tx, ty, 14, 600,
                                         [&] { return worm_room::Var(touched, "revealed") > 0.5; });
    printf("TERRAIN treasure %d touched, revealed after leading the head round it for %d frames\n", touched,
           led);
    EXPECT_EQ(g_ErrorOccurred, 0);
    ASSERT_EQ(worm_room::Var(touched, "revealed"), 1) << "segments over it from 33 directions reveal it";
    if (dirt >= 100000) {
        EXPECT_EQ(DirtAlphaAt(Instance(dirt), tx, ty), 0) << "its silhouette is cut out";
    }
    const std::string save = FindFile(room.saves, "save1.ini");
    ASSERT_FALSE(save.empty()) << "the find was saved";
    const V id = scripts_test::Member(Instance(touched), "treasure_id");
    EXPECT_NE(ReadAll(save).find(ValueStringText(&id) + std::string("=")), std::string::npos)
        << ReadAll(save);
    unlink(recording.c_str());
}

// The same crawl played by the runner started as a player starts it, in a real window on an X server of
// its own, over the frames in which the worm reaches the treasures: the game lives through the touch and
// ends only when its frames are done, with no script error in its output.
TEST(TerrainTreasure, TheRealRunnerInAWindowLivesThroughTheTouch) {
#ifndef KILN_HAVE_X11
    GTEST_SKIP() << "built without X11";
#else
    xvfb::Server server(1280, 720);
    if (!server.Ready()) GTEST_SKIP() << server.Failure();
    const std::string recording = Scratch("touch_x.rec"), output = Scratch("touch_x.txt");
    ASSERT_TRUE(worm_room::WriteHeldRecording(recording, 800, 1100, 300, 30));
    std::filesystem::remove_all(Room::SaveFolder());
    setenv("XDG_DATA_HOME", Room::SaveFolder().c_str(), 1);
    const pid_t runner = server.StartRunner(
        KILN_BINARY_DIR "/runner",
        {"-game", KILN_TERRAIN_TEST_DATA_FILE, "-playback", recording, "-noerrors", "-output", output}, 800);
    int status = 0;
    bool ended = false;
    const auto start = std::chrono::steady_clock::now();
    while (!ended && std::chrono::steady_clock::now() - start < std::chrono::minutes(4)) {
        ended = waitpid(runner, &status, WNOHANG) == runner;
        usleep(100000);
    }
    if (!ended) {
        kill(runner, SIGTERM);
        waitpid(runner, &status, 0);
    }
    const std::string out = ReadAll(output);
    unlink(recording.c_str());
    unlink(output.c_str());
    ASSERT_TRUE(ended) << "the runner did not end after its frames";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << out;
    EXPECT_EQ(out.find("part_particles_create"), std::string::npos) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
#endif
}

// Fruit: digging fades the skin out on real time (a quarter of a second for a full fade) and it comes
// back once no segment is left in it; each dig leaves a hole decal.
TEST(TerrainFruit, TheSkinFadesWhileDugAndReturns) {
    Room room;
    ASSERT_TRUE(room.runner->started);
    room.runner->Frames(2);
    const int32_t apple = worm_room::Find(object::oApple);
    ASSERT_GE(apple, 100000);
    V fruit = Instance(apple);
    EXPECT_NE(worm_room::Var(apple, "joint"), 0) << "it hangs on its stem";
    EXPECT_EQ(Field(fruit, "skin_opacity"), 1);
    // The fading frame lasts the wait and one frame period: the fade goes by time, not by frames.
    room.runner->Frames(1);
    Method(fruit, "dig", {worm_room::Var(apple, "x"), worm_room::Var(apple, "y") - 40, 0});
    EXPECT_EQ(RingLength(scripts_test::Member(fruit, "decals")), 1) << "a hole per dig";
    room.runner->Wait(100000);
    room.runner->Frames(1);
    const double frame = 1.0 / Num(Builtin("game_get_speed", {0}));
    EXPECT_NEAR(Field(fruit, "skin_opacity"), 1 - (0.1 + frame) / 0.25, 0.001)
        << "a real-time fade over a quarter second";
    room.runner->Frames(20); // the digging check finds no segment
    EXPECT_FALSE(Num(scripts_test::Member(fruit, "digging")) > 0.5);
    for (int i = 0; i < 4; ++i) {
        room.runner->Wait(100000);
        room.runner->Frames(1);
    }
    EXPECT_EQ(Field(fruit, "skin_opacity"), 1) << "the skin is whole again";
    EXPECT_EQ(Field(Instance(worm_room::Find(object::oLemon)), "hole_decal"), sprite::sHoleDecal)
        << "a fruit kind under the apple takes the apple's hole after its own";
}

std::string s_Shot;
int32_t s_ShotW = 0, s_ShotH = 0;
void Shoot() {
    if (s_Shot.empty() || s_ShotW <= 0) return;
    Batch_Flush();
    if (uint8_t* px = ReadBackScreen(0, 0, s_ShotW, s_ShotH, nullptr)) {
        std::vector<uint32_t> frame(static_cast<size_t>(s_ShotW) * s_ShotH);
        memcpy(frame.data(), px, frame.size() * 4);
        MemFree(px);
        test_support::WritePng(test_support::ScreenshotDir() + "/" + s_Shot, frame, s_ShotW, s_ShotH);
    }
    s_Shot.clear();
}

// Recorded input replayed through the runner's own start-up: the worm crawls right through the sand
// into the dirt, and the dirt keeps the holes it cut, with its background behind them.
TEST(TerrainRoom, ARecordedCrawlDigsIntoTheDirt) {
    const std::string recording = Scratch("crawl.rec");
    ASSERT_TRUE(worm_room::WriteRecording(recording, 900, [](int n) {
        worm_room::Frame f;
        f.mouseX = 620; // the headless window shows the room at half size
        f.mouseY = 250;
        f.left = n >= 60;
        return f;
    }));
    std::filesystem::remove_all(Room::SaveFolder());
    g_GraphicsHooks.overlayDraw = Shoot;
    {
        worm_room::plain_draw::ShotsNamedBy named(s_Shot);
        Room room("-playback \"" + recording + "\"");
        ASSERT_TRUE(room.runner->started);
        s_ShotW = static_cast<int32_t>(worm_room::Call("window_get_width", {}));
        s_ShotH = static_cast<int32_t>(worm_room::Call("window_get_height", {}));
        const int32_t dirt = worm_room::Find(object::oDirt);
        for (int f = 0; f < 900 && g_Running; ++f) {
            if (f == 899) s_Shot = "terrain_room_899.png";
            room.runner->Frames(1);
        }
        V field = Instance(dirt);
        const int holes = RingLength(scripts_test::Member(field, "surface_decals"));
        printf("TERRAIN the first dirt field holds %d decals; sand hits %g\n", holes,
               worm_room::Var(worm_room::Find(object::oSand), "dissolved"));
        EXPECT_GT(holes, 4) << "the worm dug into the dirt";
        EXPECT_NE(worm_room::Var(dirt, "background_sprite"), -4);
        EXPECT_EQ(g_ErrorOccurred, 0);
    }
    g_GraphicsHooks.overlayDraw = nullptr;
    unlink(recording.c_str());
}

// The same crawl in a real window: the runner, started as a user starts it, replays it on an X server of
// its own; the last picture of the screen taken before the runner ends shows the dug field.
TEST(TerrainRoom, TheDugFieldInARealWindowUnderXvfb) {
#ifndef KILN_HAVE_X11
    GTEST_SKIP() << "built without X11";
#else
    const int w = 1280, h = 720;
    xvfb::Server server(w, h);
    if (!server.Ready()) GTEST_SKIP() << server.Failure();
    const std::string recording = Scratch("crawl_x.rec");
    ASSERT_TRUE(worm_room::WriteRecording(recording, 600, [](int n) {
        worm_room::Frame f;
        f.mouseX = 1240; // the window shows the room at full size: the point the headless crawl aims at
        f.mouseY = 500;
        f.left = n >= 60;
        return f;
    }));
    const pid_t runner = server.StartRunner(
        KILN_BINARY_DIR "/runner", {"-game", KILN_TERRAIN_TEST_DATA_FILE, "-playback", recording}, 700);
    std::vector<uint32_t> shot, last;
    int status = 0;
    bool ended = false;
    const auto start = std::chrono::steady_clock::now();
    while (!ended && std::chrono::steady_clock::now() - start < std::chrono::minutes(4)) {
        const int lit = server.Grab(shot);
        ended = waitpid(runner, &status, WNOHANG) == runner;
        if (!ended && lit > w * h / 2) last.swap(shot); // the window still showed the room
        usleep(100000);
    }
    if (!ended) {
        kill(runner, SIGTERM);
        waitpid(runner, &status, 0);
    }
    unlink(recording.c_str());
    ASSERT_TRUE(ended) << "the runner did not end after its frames";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(last.size(), static_cast<size_t>(w) * h) << "the room never filled the window";
    test_support::WritePng(test_support::ScreenshotDir() + "/terrain_dug_field_xvfb.png", last, w, h);
#endif
}

} // namespace game_terrain_room_test
