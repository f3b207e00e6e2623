// The whole game as a player meets it: the game's own data file (room 0 with the game manager first),
// started through the runner's own start-up on recorded input (-playback) in a save folder of its own.
// The first start plays headless: a key joins, the player pauses, sets the master volume, picks save
// slot 2, crawls the worm to the meadow's checkpoint and, with the developer word typed, visits the first
// treasure. The game then starts again in an offscreen window: the worm appears at the checkpoint, the
// start-only instance is gone, the treasure shows dug out, and the pause and save menus show what was
// stored; their pictures are read back, kept, and compared with the stored pictures in expected/.
#include <gtest/gtest.h>
#include "../scripts/scripts_support.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Files/Sound/AudioGroup.h"
#include "Game_Assets.h"
#include "Platform/MemoryManager.h"
#include "Platform/Paths.h"
#include "support/temp_folder.h"
#include "support/write_png.h"
#include "frame_capture.h"
#include "worm_room_support.h"
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <chrono>

namespace game_whole_game_test {
using scripts_test::V;
namespace object = asset::object;
namespace sound = asset::sound;

constexpr int kEscape = 27, kEnter = 13, kDown = 40, kRight = 39, kCtrl = 17, kC = 67, kJoin = 65;
// The meadow's checkpoint: its pole stands at (8500, 2432), its spawn point 200 up the pole.
constexpr int32_t kCheckpoint = 100122, kStartOnly = 100236;
constexpr int32_t kMusicGroup = 1; // the audio group the game keeps its music in
constexpr double kPoleX = 8500, kPoleY = 2432;

std::string Scratch(const std::string& name) {
    return TestTempFolder("whole_game") + "/" + name;
}

// A key held for two frames from `at`.
struct Press {
    int at;
    std::vector<int> keys;
};

// A recording: the presses, the typed text from a frame on, and the left button held over a span with
// the pointer right of the worm (window pixels; elsewhere it rests in the corner, off every button).
struct Script {
    int frames;
    std::vector<Press> presses;
    int crawlFrom = -1, crawlTo = -1;
    int typedFrom = -1;
    std::string typed;
};
bool Record(const std::string& path, const Script& s) {
    return worm_room::WriteRecording(path, s.frames, [&](int n) {
        worm_room::Frame f;
        const bool crawl = n >= s.crawlFrom && n < s.crawlTo;
        f.mouseX = crawl ? 1100 : 4;
        f.mouseY = crawl ? 200 : 4; // a little above the worm: along the ground
        f.left = crawl;
        for (const Press& p : s.presses)
            if (n == p.at || n == p.at + 1) f.keys.insert(f.keys.end(), p.keys.begin(), p.keys.end());
        if (s.typedFrom >= 0 && n >= s.typedFrom) f.typed = s.typed;
        return f;
    });
}

std::string ReadAll(const std::string& name) {
    std::ifstream in(GetSavePrefix() + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
bool Exists(const std::string& name) {
    return std::filesystem::exists(GetSavePrefix() + name);
}
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
double Num(const V& v) {
    return v.Kind() == KIND_UNDEFINED || v.Kind() == KIND_UNSET ? -999 : v.Real();
}
double Global(const char* name) {
    return Num(scripts_test::GlobalVar(name));
}
V Builtin(const char* name, std::vector<V> args = {}) {
    return scripts_test::CallBuiltinNamed(name, std::move(args));
}
V Instance(int32_t id) {
    CInstance* i = FindInstanceById(id);
    return i ? V::Object(SelfObject(i)) : V();
}
int Count(int32_t obj) {
    return static_cast<int>(worm_room::Call("instance_number", {static_cast<double>(obj)}));
}
// The buried treasures that show dug out.
std::vector<int32_t> Revealed() {
    std::vector<int32_t> out;
    for (int k = 0; k < Count(object::oBuriedTreasure); ++k) {
        const int32_t t = worm_room::Find(object::oBuriedTreasure, k);
        if (worm_room::Var(t, "revealed") == 1) out.push_back(t);
    }
    return out;
}
int32_t Keyboard() {
    return worm_room::Find(object::oIO);
}
int32_t Worm() {
    return static_cast<int32_t>(worm_room::Var(Keyboard(), "player_object"));
}
// How many of the checkpoint sounds play.
int CheckpointSounds() {
    int n = 0;
    for (double s : {sound::sndRestart1, sound::sndRestart2, sound::sndRestart3, sound::sndRestart4})
        n += Num(Builtin("audio_is_playing", {V(s)})) > 0.5 ? 1 : 0;
    return n;
}

// ---- pictures ------------------------------------------------------------------------------------------

using namespace frame_capture;

// A key frame against its stored picture (tests/game/expected/<name>): both are kept as the averages of
// 16 x 16 pixel blocks, so the same things in the same places and colours match while small motions
// (crumbs, a wiggle, a particle) do not count. KILN_WRITE_EXPECTED=1 stores the frames of a run instead.
constexpr int kBlock = 16;
std::vector<uint32_t> Blocks(int* bw, int* bh) {
    *bw = s_W / kBlock;
    *bh = s_H / kBlock;
    std::vector<uint32_t> out(static_cast<size_t>(*bw) * *bh);
    for (int by = 0; by < *bh; ++by)
        for (int bx = 0; bx < *bw; ++bx) {
            uint32_t sum[3] = {0, 0, 0};
            for (int y = by * kBlock; y < (by + 1) * kBlock; ++y)
                for (int x = bx * kBlock; x < (bx + 1) * kBlock; ++x) {
                    const uint32_t c = s_Frame[static_cast<size_t>(y) * s_W + x];
                    for (int k = 0; k < 3; ++k)
                        sum[k] += (c >> (8 * k)) & 255;
                }
            uint32_t avg = 0xFF000000u;
            for (int k = 0; k < 3; ++k)
                avg |= (sum[k] / (kBlock * kBlock)) << (8 * k);
            out[static_cast<size_t>(by) * *bw + bx] = avg;
        }
    return out;
}
void ExpectLikeStored(const std::string& name) {
    ASSERT_FALSE(s_Frame.empty()) << name << ": no frame was read back";
    int bw = 0, bh = 0;
    const std::vector<uint32_t> now = Blocks(&bw, &bh);
    const std::string stored = std::string(KILN_SOURCE_DIR) + "/tests/game/expected/" + name;
    if (getenv("KILN_WRITE_EXPECTED")) {
        test_support::WritePng(stored, now, bw, bh);
        return;
    }
    std::ifstream in(stored, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int32_t w = 0, h = 0;
    uint8_t* px =
        ReadPNG(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &w, &h);
    ASSERT_NE(px, nullptr) << stored << " cannot be read";
    std::vector<uint32_t> want(static_cast<size_t>(w) * h);
    memcpy(want.data(), px, want.size() * 4);
    MemFree(px);
    ASSERT_EQ(w, bw) << name;
    ASSERT_EQ(h, bh) << name;
    int alike = 0;
    for (size_t i = 0; i < now.size(); ++i) {
        int worst = 0;
        for (int k = 0; k < 3; ++k)
            worst = std::max(worst, std::abs(static_cast<int>((now[i] >> (8 * k)) & 255) -
                                             static_cast<int>((want[i] >> (8 * k)) & 255)));
        alike += worst <= 48 ? 1 : 0;
    }
    const double share = static_cast<double>(alike) / static_cast<double>(now.size());
    printf("WHOLE GAME %s: %.1f%% of the blocks as stored\n", name.c_str(), 100 * share);
    if (share < 0.9)
        test_support::WritePng(test_support::ScreenshotDir() + "/blocks_" + name, now, bw, bh, kBlock);
    EXPECT_GE(share, 0.9) << name << " differs from the stored picture (this run's blocks: blocks_" << name
                          << " among the screenshots)";
}

// The window pixel under a room point, through the camera of view 0.
Rgb RoomPixel(double x, double y) {
    const V cam = Builtin("view_get_camera", {0});
    const double vx = Num(Builtin("camera_get_view_x", {cam})), vy = Num(Builtin("camera_get_view_y", {cam})),
                 vw = Num(Builtin("camera_get_view_width", {cam})),
                 vh = Num(Builtin("camera_get_view_height", {cam}));
    return Pixel(static_cast<int>((x - vx) * s_W / vw), static_cast<int>((y - vy) * s_H / vh));
}
// How many of the room points on a grid of 2 over a box pass the test.
template <typename F> int InBox(double x0, double y0, double x1, double y1, F accept) {
    int n = 0;
    for (double y = y0; y < y1; y += 2)
        for (double x = x0; x < x1; x += 2) {
            const Rgb p = RoomPixel(x, y);
            n += p.r >= 0 && accept(p) ? 1 : 0;
        }
    return n;
}
bool Pennant(const Rgb& p) {
    return p.r > 150 && p.g < 110 && p.b < 110;
}

TEST(WholeGame, JoinPauseSaveToSlotTwoCheckpointAndResumeAfterARestart) {
    const std::string saves = Scratch("saves");
    setenv("XDG_DATA_HOME", saves.c_str(), 1);
    std::filesystem::remove_all(saves);

    // ---- the first start: headless ----
    const Script first{
        1300,
        {
            {20, {kJoin}},   // join
            {60, {kEscape}}, // pause
            {80, {kDown}},
            {90, {kEnter}},
            {100, {kEnter}}, // master 1 -> 0 -> 0.25
            {110, {kDown}},
            {114, {kDown}},
            {118, {kDown}},
            {122, {kDown}},
            {126, {kDown}},  // to the save button
            {140, {kEnter}}, // the save menu
            {190, {kRight}},
            {200, {kEnter}},     // slot 2
            {1110, {kCtrl, kC}}, // the first treasure
        },
        300,
        1000,
        1100,
        "typed wrmz",
    };
    const std::string one = Scratch("first.rec");
    ASSERT_TRUE(Record(one, first));
    int32_t treasure = -4;
    std::string treasureId;
    {
        worm_room::Runner runner(KILN_GAME_DATA_FILE, "-playback \"" + one + "\"");
        ASSERT_TRUE(runner.started);
        ASSERT_TRUE(InputRaw_IsPlayingBack());
        // The game manager asked for the music group at start-up; its loader thread reads it while the
        // frames run back to back. What the recording hears must not hang on how loaded the machine
        // is, so the first recorded frame waits for the loader to end.
        for (int ms = 0; ms < 120000 && AudioGroup_LoaderRunning(kMusicGroup); ++ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_FALSE(AudioGroup_LoaderRunning(kMusicGroup)) << "the music group loads";
        std::filesystem::remove_all(GetSavePrefix()); // fresh, whatever an earlier run left
        std::filesystem::create_directories(GetSavePrefix());
        EXPECT_EQ(worm_room::Global("room_first"), 0) << "room 0 first";
        EXPECT_EQ(worm_room::Global("room"), asset::room::room_game_world_2) << "its manager moved on";
        EXPECT_EQ(Count(object::oGameManager), 1) << "and came along";
        runner.Frames(19);
        EXPECT_EQ(worm_room::Var(Keyboard(), "active"), 0);
        EXPECT_EQ(Count(object::oWorm), 0);
        runner.Frames(4);
        ASSERT_EQ(worm_room::Var(Keyboard(), "active"), 1) << "a key joins";
        ASSERT_GE(Worm(), 100000);
        EXPECT_NEAR(worm_room::Var(Worm(), "x"), 7860, 40) << "at the default spawn";
        EXPECT_NEAR(worm_room::Var(Worm(), "y"), 2385, 40);
        EXPECT_EQ(worm_room::Var(Worm(), "spawn_with_wormhole"), 0);
        // The worm at the start hears the music its area asks for: the first background track, its
        // parts playing.
        runner.Frames(4);
        const V music = Instance(worm_room::Find(object::oMusicManager));
        const V playing = scripts_test::Member(music, "current_track");
        const V first = scripts_test::Member(music, "background_tracks_list");
        ASSERT_EQ(playing.Kind(), KIND_STRUCT) << "music at the start";
        ASSERT_EQ(first.Kind(), KIND_ARRAY);
        EXPECT_EQ(playing.pObj, first.pArray->pItems[0].pObj) << "the first track";
        EXPECT_EQ(Num(Builtin("audio_is_playing", {V(sound::sndTrack0Part0)})), 1) << "its first part sounds";

        runner.Frames(36); // frame 63
        EXPECT_EQ(Count(object::oPauseMenu), 1) << "Escape pauses";
        EXPECT_EQ(Global("paused"), 1);
        runner.Frames(42); // frame 105
        EXPECT_EQ(Global("master_volume"), 0.25);
        EXPECT_DOUBLE_EQ(Num(Builtin("audio_get_master_gain", {0})), 0.0625);
        EXPECT_EQ(ReadAll("settings.ini"), "[volume]\r\nmaster=\"0.250000\"\r\n");
        runner.Frames(40); // frame 145
        EXPECT_EQ(Count(object::oSaveMenu), 1);
        runner.Frames(60); // frame 205
        EXPECT_EQ(Global("save_slot"), 2);
        const std::string settings = ReadAll("settings.ini");
        EXPECT_TRUE(Has(settings, "[save]\r\nslot=\"2.000000\"")) << settings;
        EXPECT_TRUE(Has(settings, "master=\"0.250000\"")) << settings;
        ASSERT_TRUE(Exists("save2.ini")) << "the chosen slot's file is made";
        EXPECT_TRUE(Has(ReadAll("save2.ini"), "[lastSaved]\r\ntime=")) << ReadAll("save2.ini");
        EXPECT_FALSE(Has(ReadAll("save2.ini"), "[spawn]"));
        EXPECT_FALSE(Exists("save1.ini"));
        EXPECT_EQ(Count(object::oRoomRestarter), 0) << "no slot file was in play: no restart";
        runner.Frames(95); // frame 300
        EXPECT_EQ(Count(object::oSaveMenu), 0);
        EXPECT_EQ(Global("paused"), 0);
        const double crawlStart = worm_room::Var(Worm(), "x");

        // The crawl: frame by frame until the checkpoint takes the worm.
        int reached = -1;
        for (int f = 300; f < 1000 && reached < 0; ++f) {
            runner.Frames(1);
            if (worm_room::Var(kCheckpoint, "active") == 1) reached = f + 1;
        }
        printf("WHOLE GAME crawl from x %.0f, checkpoint at frame %d\n", crawlStart, reached);
        ASSERT_GT(reached, 0) << "the worm reached the checkpoint; it is at x "
                              << worm_room::Var(Worm(), "x");
        EXPECT_EQ(CheckpointSounds(), 1) << "one sound";
        const std::string saved = ReadAll("save2.ini");
        EXPECT_TRUE(Has(saved, "[spawn]\r\nx=\"8500.000000\"\r\ny=\"2232.000000\"")) << saved;
        EXPECT_TRUE(Has(saved, "[spawnList]\r\n8500_2232=\"1.000000\"")) << saved;
        EXPECT_FALSE(Exists("save1.ini"));
        EXPECT_EQ(Global("can_quick_respawn"), 1);
        runner.Frames(1000 - reached);
        EXPECT_EQ(ReadAll("save2.ini"), saved) << "crawling on past the pole writes nothing more";

        runner.Frames(110); // frame 1110, the developer word typed
        EXPECT_EQ(Global("debug"), 1);
        EXPECT_EQ(Revealed(), std::vector<int32_t>{});
        runner.Frames(3);
        ASSERT_EQ(Revealed().size(), 1u) << "one treasure visited and revealed";
        treasure = Revealed()[0];
        const int32_t camera = worm_room::Find(object::oCamera);
        EXPECT_EQ(worm_room::Var(camera, "camera_locked"), 1);
        EXPECT_EQ(worm_room::Var(camera, "x"), worm_room::Var(treasure, "x")) << "the camera on it";
        const V id = scripts_test::Member(Instance(treasure), "treasure_id");
        treasureId = id.Kind() == KIND_STRING ? ValueStringText(&id) : "";
        EXPECT_FALSE(treasureId.empty());
        EXPECT_TRUE(Has(ReadAll("save2.ini"), "[treasure]\r\n" + treasureId + "=\"1.000000\""))
            << ReadAll("save2.ini");
        EXPECT_EQ(g_ErrorOccurred, 0);
    }

    // ---- the game started again, in a window ----
    const Script second{
        340,
        {
            {20, {kJoin}},
            {170, {kEscape}},
            {200, {kDown}},
            {204, {kDown}},
            {208, {kDown}},
            {212, {kDown}},
            {216, {kDown}},
            {220, {kDown}},
            {240, {kEnter}},
            {290, {kEscape}},   // the save menu closes
            {330, {kCtrl, kC}}, // the developer visit: the first treasure again
        },
        -1,
        -1,
        310,
        "typed wrmz",
    };
    const std::string two = Scratch("second.rec");
    ASSERT_TRUE(Record(two, second));
    {
        worm_room::Runner runner(KILN_GAME_DATA_FILE, "-playback \"" + two + "\"", false);
        ASSERT_TRUE(runner.started);
        runner.Frames(3);
        EXPECT_EQ(Global("master_volume"), 0.25) << "read back from settings.ini";
        EXPECT_EQ(Global("save_slot"), 2);
        EXPECT_EQ(FindInstanceById(kStartOnly), nullptr) << "a game resumed from a checkpoint drops it";
        EXPECT_EQ(worm_room::Var(treasure, "revealed"), 1) << "the treasure shows dug out";
        runner.Frames(20); // frame 23
        ASSERT_EQ(worm_room::Var(Keyboard(), "active"), 1);
        ASSERT_GE(Worm(), 100000);
        EXPECT_EQ(worm_room::Var(Worm(), "spawn_with_wormhole"), 1) << "away from the default spawn";
        EXPECT_NEAR(worm_room::Var(Worm(), "x"), 8500, 40) << "at the checkpoint";
        EXPECT_NEAR(worm_room::Var(Worm(), "y"), kPoleY - 200, 40);
        runner.Frames(130);
        EXPECT_EQ(worm_room::Var(kCheckpoint, "active"), 1) << "the worm came down on its pole";
        Capture(runner, "whole_game_checkpoint.png");
        ExpectLikeStored("whole_game_checkpoint.png");
        // Right of the pole and above the worm: the pennant (3000 square pixels when fully raised).
        const int red = InBox(kPoleX + 10, kPoleY - 230, kPoleX + 90, kPoleY - 120, Pennant);
        printf("WHOLE GAME pennant points %d\n", red);
        EXPECT_GT(red, 400) << "the raised pennant";

        runner.Frames(40); // frame 194: paused
        const int32_t menu = worm_room::Find(object::oPauseMenu);
        ASSERT_GE(menu, 100000);
        auto button = [&](int i) {
            return Builtin("array_get", {scripts_test::Member(Instance(menu), "buttons"), V(i)});
        };
        EXPECT_EQ(Num(scripts_test::Member(button(1), "volume")), 0.25) << "the stored volume";
        Capture(runner, "whole_game_pause.png");
        ExpectLikeStored("whole_game_pause.png");
        runner.Frames(60); // frame 255: the save menu
        const int32_t saves = worm_room::Find(object::oSaveMenu);
        ASSERT_GE(saves, 100000);
        const V m = Instance(saves);
        EXPECT_EQ(Num(scripts_test::Member(m, "selected")), 1) << "the slot in play";
        EXPECT_EQ(scripts_test::Numbers(scripts_test::Member(m, "slot_exists")),
                  (std::vector<double>{0, 1, 0}));
        EXPECT_EQ(scripts_test::Numbers(scripts_test::Member(m, "spawn_points")),
                  (std::vector<double>{0, 1, 0}));
        EXPECT_EQ(scripts_test::Numbers(scripts_test::Member(m, "treasures")),
                  (std::vector<double>{0, 1, 0}));
        EXPECT_EQ(Num(scripts_test::Member(m, "total_spawn_points")), Count(object::oSpawnPoint));
        EXPECT_EQ(Num(scripts_test::Member(m, "total_treasures")), 11);
        runner.Frames(20);
        Capture(runner, "whole_game_save_menu.png");
        ExpectLikeStored("whole_game_save_menu.png");
        const double gw = worm_room::Call("display_get_gui_width", {}),
                     gh = worm_room::Call("display_get_gui_height", {});
        const Rgb card = GuiPixel(gw / 2 + 40, gh / 2);
        printf("WHOLE GAME card %d %d %d\n", card.r, card.g, card.b);
        EXPECT_GT(card.b, card.r + 20) << "slot 2's card, saved: pale blue";
        runner.Frames(58); // frame 333: the camera on the treasure
        EXPECT_EQ(Count(object::oSaveMenu), 0);
        EXPECT_EQ(Revealed(), std::vector<int32_t>{treasure}) << "only it";
        EXPECT_EQ(worm_room::Var(worm_room::Find(object::oCamera), "x"), worm_room::Var(treasure, "x"));
        Capture(runner, "whole_game_treasure.png");
        ExpectLikeStored("whole_game_treasure.png");
        const double tx = worm_room::Var(treasure, "x"), ty = worm_room::Var(treasure, "y");
        // The find is drawn a little below its point.
        const int gold = InBox(tx - 20, ty - 10, tx + 20, ty + 50,
                               [](const Rgb& p) { return p.r > 200 && p.g > 140 && p.b < 110; });
        printf("WHOLE GAME treasure gold points %d of 600\n", gold);
        EXPECT_GT(gold, 30) << "the find shows where it was buried";
        EXPECT_EQ(g_ErrorOccurred, 0);
    }
    unlink(one.c_str());
    unlink(two.c_str());
    std::filesystem::remove_all(saves);
}
} // namespace game_whole_game_test
