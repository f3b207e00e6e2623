// The game's flow through the runner's own start-up (flow_test.win: the game's objects and code, with a
// start room whose game manager moves on to a small play room): the settings file, the save slot files,
// checkpoints, treasures, the room restarter and players joining from recorded input and a virtual pad.
#include <gtest/gtest.h>
#include <algorithm>
#include <SDL.h>
#include "../scripts/scripts_support.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Game_Assets.h"
#include "Platform/MemoryManager.h"
#include "support/temp_folder.h"
#include "support/write_png.h"
#include "Platform/Paths.h"
#include "worm_room_support.h"
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace game_flow_room_test {
using scripts_test::V;
namespace object = asset::object;
namespace sound = asset::sound;

// The test's save folder (the runner keeps the first one it is given for the whole process).
std::string Saves() {
    static const std::string dir = TestTempFolder("flow_room") + "/saves";
    return dir;
}

// The game started from its first room, on the test's save folder: headless, or in a window of the
// offscreen driver (which also brings up the gamepads).
struct Game {
    explicit Game(const std::string& options = "", bool headless = true) {
        setenv("XDG_DATA_HOME", Saves().c_str(), 1);
        runner = std::make_unique<worm_room::Runner>(KILN_FLOW_TEST_DATA_FILE, options, headless);
    }
    ~Game() { runner.reset(); }
    std::unique_ptr<worm_room::Runner> runner;
};

// The game's own save area (known once the game has started), emptied.
std::string SaveArea() {
    static const std::string area = [] {
        Game g;
        return GetSavePrefix();
    }();
    return area;
}
void ClearSaves() {
    std::filesystem::remove_all(SaveArea());
    std::filesystem::create_directories(SaveArea());
}
std::string SavePath(const std::string& name) {
    return SaveArea() + name;
}
bool Exists(const std::string& name) {
    return std::filesystem::exists(SavePath(name));
}
std::string ReadAll(const std::string& name) {
    std::ifstream in(SavePath(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
void WriteAll(const std::string& name, const std::string& text) {
    std::ofstream(SavePath(name), std::ios::binary) << text;
}
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

V Instance(int32_t id) {
    CInstance* i = FindInstanceById(id);
    return i ? V::Object(SelfObject(i)) : V();
}
double Num(const V& v) {
    return v.Kind() == KIND_UNDEFINED || v.Kind() == KIND_UNSET ? -999 : v.Real();
}
double GlobalNum(const char* name) {
    return Num(scripts_test::GlobalVar(name));
}
std::string Text(const V& v) {
    return v.Kind() == KIND_STRING ? ValueStringText(&v) : "";
}
V Str(const char* text) {
    V v;
    SetStringValue(&v, text);
    return v;
}
V Builtin(const char* name, std::vector<V> args = {}) {
    return scripts_test::CallBuiltinNamed(name, std::move(args));
}
V Manager() {
    return Instance(worm_room::Find(object::oGameManager));
}
V Mode() {
    return Instance(worm_room::Find(object::oGameMode));
}
V Call(const V& target, const char* method, std::vector<V> args = {}) {
    return scripts_test::CallMethod(target, method, std::move(args));
}
// The player input object of slot n (made in slot order).
int32_t Player(int n) {
    return worm_room::Find(object::oIO, n);
}
// How many of the checkpoint sounds play.
int CheckpointSounds() {
    int n = 0;
    for (double s : {sound::sndRestart1, sound::sndRestart2, sound::sndRestart3, sound::sndRestart4})
        n += Num(Builtin("audio_is_playing", {V(s)})) > 0.5 ? 1 : 0;
    return n;
}
void Mark(const V& target) {
    V one = 1;
    SetVariableOnTarget(target.pObj, Variable_FindOrAdd("left_before_restart"), WholeValueIndex, &one);
}
bool Marked(const V& target) {
    return Num(scripts_test::Member(target, "left_before_restart")) == 1;
}
// The alpha of a respawn hint sprite.
double HintAlpha(const char* name) {
    return Num(Builtin("layer_sprite_get_alpha",
                       {Builtin("layer_sprite_get_id", {Str("ForegroundSprites"), Str(name)})}));
}
// The worm of a player, or -4.
int32_t WormOf(int32_t player) {
    for (int i = 0;; ++i) {
        const int32_t w = worm_room::Find(object::oWorm, i);
        if (w < 0) return -4;
        if (worm_room::Var(w, "controller") == player) return w;
    }
}

// ---- the settings file ---------------------------------------------------------------------------

// A fresh game reads the defaults and writes nothing; each change writes its one key at once, in the
// runner's number form, and the next start reads them back.
TEST(GameSettings, DefaultsThenEachChangeIsWrittenAndReadBack) {
    ClearSaves();
    {
        Game g;
        ASSERT_TRUE(g.runner->started);
        // Nine input objects rebuilt the binding globals nine times, and each rebuild replaces the map.
        auto maps = [] {
            int n = 0;
            for (int i = 0; i < 64; ++i)
                n += Num(Builtin("ds_exists", {V(i), 1})) > 0.5 ? 1 : 0;
            return n;
        };
        const int before = maps();
        const double old = Num(scripts_test::GlobalVar("button_prompt_map"));
        scripts_test::Call("global_init_bindings", {});
        EXPECT_EQ(maps(), before) << "no map left behind";
        EXPECT_GT(Num(Builtin("ds_exists", {scripts_test::GlobalVar("button_prompt_map"), 1})), 0.5);
        EXPECT_TRUE(old == Num(scripts_test::GlobalVar("button_prompt_map")) ||
                    Num(Builtin("ds_exists", {V(old), 1})) < 0.5);
        g.runner->Frames(3);
        EXPECT_EQ(worm_room::Global("room"), asset::room::room_flow_test) << "on to the default room";
        EXPECT_EQ(GlobalNum("master_volume"), 1);
        EXPECT_EQ(GlobalNum("music_volume"), 0.75);
        EXPECT_EQ(GlobalNum("save_slot"), 1);
        EXPECT_EQ(GlobalNum("global_assist"), 0);
        EXPECT_DOUBLE_EQ(Num(Builtin("audio_get_master_gain", {0})), 1);
        EXPECT_DOUBLE_EQ(Num(Builtin("audio_group_get_gain", {1})), 0.31640625) << "(0.75 x 0.75) squared";
        EXPECT_FALSE(Exists("settings.ini")) << "reading writes nothing";

        ASSERT_EQ(Num(Builtin("instance_number", {object::oIO})), 9);
        for (int n = 0; n < 9; ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(worm_room::Var(Player(n), "mode"), n == 0 ? 0 : 1);
            EXPECT_EQ(worm_room::Var(Player(n), "gi"), n == 0 ? 0 : n - 1);
            EXPECT_EQ(worm_room::Var(Player(n), "player_object"), -4);
        }

        Call(Manager(), "set_music_volume", {1});
        EXPECT_EQ(ReadAll("settings.ini"), "[volume]\r\nmusic=\"1.000000\"\r\n") << "one key, nothing else";
        EXPECT_DOUBLE_EQ(Num(Builtin("audio_group_get_gain", {1})), 0.5625);
        Call(Manager(), "set_master_volume", {0.25});
        EXPECT_DOUBLE_EQ(Num(Builtin("audio_get_master_gain", {0})), 0.0625);
        Call(Manager(), "save_assist_level", {3});
        for (int n = 0; n < 9; ++n)
            EXPECT_EQ(worm_room::Var(Player(n), "assist"), 3) << "joined or not: " << n;
        Call(Manager(), "set_save_slot", {1});
        Call(Manager(), "toggle_fullscreen");
        const std::string after = ReadAll("settings.ini");
        EXPECT_TRUE(Has(after, "master=\"0.250000\"")) << after;
        EXPECT_TRUE(Has(after, "assist_level=\"3.000000\"")) << after;
        EXPECT_FALSE(Has(after, "[save]")) << "the same slot writes nothing";
        const bool full = Num(Builtin("window_get_fullscreen")) > 0.5;
        EXPECT_TRUE(Has(after, full ? "fullscreen=\"1.000000\"" : "fullscreen=\"0.000000\"")) << after;
        EXPECT_EQ(worm_room::Find(object::oRoomRestarter), -4);
    }
    {
        Game g;
        ASSERT_TRUE(g.runner->started);
        g.runner->Frames(3);
        EXPECT_EQ(GlobalNum("master_volume"), 0.25);
        EXPECT_EQ(GlobalNum("music_volume"), 1);
        EXPECT_EQ(GlobalNum("global_assist"), 3);
        EXPECT_EQ(worm_room::Var(Player(4), "assist"), 3);
    }
}

// A settings or save file that holds nothing the game keeps in it is moved aside whole, byte for byte,
// and the game starts from the defaults; numbers outside their ranges are used as they stand.
TEST(GameSettings, ADamagedFileIsSetAsideAndValuesAreNotClamped) {
    const std::string garbage("\x00\x01\xff\xfe=garbage\n\x7f[[\n", 16);
    struct Case {
        const char* settings;
        double master, slot;
        bool setAside;
    } cases[] = {
        {nullptr, 1, 1, false},
        {"", 1, 1, true}, // replaced below by the garbage
        {"[volume]\r\nmaster=2\r\n[save]\r\nslot=7\r\n", 2, 7, false},
    };
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        ClearSaves();
        if (c == 1) WriteAll("settings.ini", garbage);
        if (c == 2) WriteAll("settings.ini", cases[c].settings);
        WriteAll("save1.ini", garbage);
        Game g;
        ASSERT_TRUE(g.runner->started);
        g.runner->Frames(3);
        EXPECT_EQ(GlobalNum("master_volume"), cases[c].master);
        EXPECT_EQ(GlobalNum("save_slot"), cases[c].slot);
        EXPECT_DOUBLE_EQ(Num(Builtin("audio_get_master_gain", {0})), cases[c].master * cases[c].master);
        EXPECT_EQ(Exists("settings.ini.damaged"), cases[c].setAside);
        if (cases[c].setAside) {
            EXPECT_EQ(ReadAll("settings.ini.damaged"), garbage) << "kept whole";
            EXPECT_FALSE(Exists("settings.ini"));
        }
        const std::string slotFile = "save" + std::to_string(static_cast<int>(cases[c].slot)) + ".ini";
        EXPECT_EQ(Text(scripts_test::Member(Mode(), "save_file")), slotFile);
        if (cases[c].slot == 1) {
            EXPECT_EQ(ReadAll("save1.ini.damaged"), garbage) << "a damaged slot file is kept too";
            EXPECT_EQ(scripts_test::Member(Mode(), "spawn_x").Real(), 400) << "and reads as the default";
        } else {
            EXPECT_EQ(ReadAll("save1.ini"), garbage) << "a slot not in play is left alone";
        }
        EXPECT_EQ(g_ErrorOccurred, 0);
    }
}

// A value the game would use that is not finite, a checkpoint outside the room it is used in, or one
// with a coordinate missing (a file cut short) counts as damage: the file is set aside whole, as a broken one
// is, and the game starts from the defaults with no script error. A value in range stays. The test data file
// keeps its saves apart from the game's.
TEST(GameSettings, NonFiniteAndOutOfRoomValuesSetTheFileAside) {
    struct Case {
        const char* file;
        const char* text;
        bool setAside;
    } cases[] = {
        {"save1.ini", "[spawn]\r\nx=nan\r\ny=300\r\n", true},
        {"save1.ini", "[spawn]\r\nx=600\r\ny=inf\r\n", true},
        {"save1.ini", "[spawn]\r\nx=1e308\r\ny=nan\r\n", true},
        {"save1.ini", "[spawn]\r\nx=2147483648\r\ny=300\r\n", true},
        {"save1.ini", "[spawn]\r\nx=-2147483649\r\ny=300\r\n", true},
        {"save1.ini", "[spawn]\r\nx=600\r\ny=-2147483648\r\n", true},
        {"save1.ini", "[spawn]\r\nx=1100\r\ny=724\r\n", true}, // below the room's floor
        {"save1.ini", "[spawn]\r\nx=1281\r\ny=300\r\n", true}, // right of the room
        {"save1.ini", "[spawn]\r\nx=600\r\ny=300\r\n", false},
        // A file cut short inside the checkpoint: one coordinate without the other.
        {"save1.ini", "[lastSaved]\r\ntime=\"1\"\r\n[spawn]\r\nx=\"800.000000\"\r\ny", true},
        {"save1.ini", "[spawn]\r\ny=\"424.000000\"\r\n", true},
        {"settings.ini", "[volume]\r\nmaster=nan\r\n", true},
        {"settings.ini", "[volume]\r\nmusic=-inf\r\n", true},
        {"settings.ini", "[graphics]\r\nvsync=1e400\r\n", true},
        {"settings.ini", "[save]\r\nslot=1e308\r\n", true},
        {"settings.ini", "[assist]\r\nassist_level=nan\r\n", true},
        {"settings.ini", "[volume]\r\nmaster=0.5\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.text);
        ClearSaves();
        WriteAll(c.file, c.text);
        Game g;
        ASSERT_TRUE(g.runner->started);
        g.runner->Frames(3);
        EXPECT_TRUE(g_Running);
        EXPECT_EQ(g_ErrorOccurred, 0);
        EXPECT_EQ(Exists(std::string(c.file) + ".damaged"), c.setAside);
        if (c.setAside) {
            EXPECT_EQ(ReadAll(std::string(c.file) + ".damaged"), c.text) << "kept whole";
        }
        const double x = Num(scripts_test::Member(Mode(), "spawn_x")),
                     y = Num(scripts_test::Member(Mode(), "spawn_y"));
        EXPECT_TRUE(x >= 0 && x <= 1280 && y >= 0 && y <= 720) << x << ", " << y;
        if (std::string(c.file) == "save1.ini" && !c.setAside) {
            EXPECT_EQ(x, 600) << "a checkpoint in the room";
        }
        for (const char* name : {"master_volume", "music_volume", "save_slot", "global_assist"})
            EXPECT_TRUE(std::isfinite(GlobalNum(name))) << name;
    }
    const std::string area = SaveArea();
    EXPECT_NE(area.find("/Kilnworks-flow_test/"), std::string::npos)
        << "a save folder of its own, never the game's: " << area;
}

// The assist level scales the worm's crawling forces: a level written by hand past the integer range
// (finite, but far past any level the menu cycles through) sets the file aside, and the worm crawls at
// level 0 with no script error; a large level within it is used as it stands.
TEST(GameSettings, AnAssistLevelPastTheIntegerRangeSetsTheFileAside) {
    const std::string recording = Saves() + "_crawl.rec";
    worm_room::WriteRecording(recording, 400, [](int n) {
        worm_room::Frame f;
        if (n == 5) f.keys = {65};
        f.mouseX = static_cast<int>(640 + 600 * std::cos(n / 30.0));
        f.mouseY = static_cast<int>(360 + 340 * std::sin(n / 20.0));
        f.left = n > 20;
        f.right = n > 200 && n < 250;
        return f;
    });
    struct Case {
        const char* level;
        double used;
        bool setAside;
    } cases[] = {{"1e300", 0, true}, {"-1e300", 0, true}, {"2147483648", 0, true}, {"40", 40, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        ClearSaves();
        WriteAll("settings.ini", std::string("[assist]\r\nassist_level=") + c.level + "\r\n");
        Game g("-playback \"" + recording + "\"");
        ASSERT_TRUE(g.runner->started);
        g.runner->Frames(10);
        const int32_t worm = WormOf(Player(0));
        ASSERT_GE(worm, 100000) << "a key joins";
        EXPECT_EQ(worm_room::Var(Player(0), "assist"), c.used);
        EXPECT_EQ(Exists("settings.ini.damaged"), c.setAside);
        g.runner->Frames(380);
        EXPECT_TRUE(g_Running);
        EXPECT_EQ(g_ErrorOccurred, 0) << "the worm crawls";
        EXPECT_TRUE(std::isfinite(worm_room::Var(worm, "x")));
    }
}

// A damaged settings or slot file that cannot be moved aside (its ".damaged" name taken by a folder the
// game cannot delete) is not read at all: the game starts from the defaults and leaves the file as it is.
// A later change writes its own keys into that file as it would into a fresh one, so nothing else in it
// is lost, and a slot whose checkpoint was rewritten is read again at the next start.
TEST(GameSettings, ADamagedFileThatCannotBeMovedAsideIsNotRead) {
    const std::string settings =
        "[volume]\r\nmaster=\"0.250000\"\r\nmusic=nan\r\n[assist]\r\nassist_level=\"3.000000\"\r\n";
    const std::string slot =
        "[spawn]\r\nx=\"5000.000000\"\r\ny=\"300.000000\"\r\n[treasure]\r\ncoin=\"1.000000\"\r\n";
    ClearSaves();
    WriteAll("settings.ini", settings);
    WriteAll("save1.ini", slot);
    for (const char* taken : {"settings.ini.damaged", "save1.ini.damaged"}) {
        std::filesystem::create_directories(SavePath(taken));
        WriteAll(std::string(taken) + "/kept", "older");
    }
    {
        Game g;
        ASSERT_TRUE(g.runner->started);
        g.runner->Frames(3);
        EXPECT_TRUE(g_Running);
        EXPECT_EQ(g_ErrorOccurred, 0);
        EXPECT_EQ(GlobalNum("master_volume"), 1);
        EXPECT_EQ(GlobalNum("music_volume"), 0.75);
        EXPECT_EQ(GlobalNum("global_assist"), 0);
        EXPECT_EQ(Num(scripts_test::Member(Mode(), "spawn_x")), 400) << "the room's default, not 5000";
        EXPECT_EQ(Num(scripts_test::Member(Mode(), "spawn_y")),
                  Num(scripts_test::Member(Mode(), "default_spawn_y")));
        EXPECT_EQ(ReadAll("settings.ini"), settings) << "reading writes nothing";
        EXPECT_EQ(ReadAll("save1.ini"), slot);
        EXPECT_EQ(ReadAll("settings.ini.damaged/kept"), "older");
        EXPECT_EQ(ReadAll("save1.ini.damaged/kept"), "older");
        Call(Manager(), "set_master_volume", {0.5});
        Call(Mode(), "update_spawn", {600, 300});
        EXPECT_EQ(g_ErrorOccurred, 0);
    }
    const std::string after = ReadAll("settings.ini");
    EXPECT_TRUE(Has(after, "master=\"0.500000\"")) << after;
    EXPECT_TRUE(Has(after, "assist_level=\"3.000000\"")) << after;
    const std::string slotAfter = ReadAll("save1.ini");
    EXPECT_TRUE(Has(slotAfter, "x=\"600.000000\"")) << slotAfter;
    EXPECT_TRUE(Has(slotAfter, "coin=\"1.000000\"")) << slotAfter;
    Game g;
    ASSERT_TRUE(g.runner->started);
    g.runner->Frames(3);
    EXPECT_EQ(Num(scripts_test::Member(Mode(), "spawn_x")), 600) << "the checkpoint written since";
    EXPECT_EQ(GlobalNum("master_volume"), 1) << "the settings still hold a number that is not one";
    EXPECT_EQ(g_ErrorOccurred, 0);
}

// A settings file of key bindings alone (the game reads them but never writes them: players write them
// by hand) is the game's own file: it stays as it is, every player reads the bindings from it, and a
// setting changed later is added to it with the bindings kept.
TEST(GameSettings, AFileOfKeyBindingsAloneIsKeptAndRead) {
    const std::string bindings = "[Key Bindings]\r\nPulse=\"69.000000\"\r\n"
                                 "[Secondary Key Bindings]\r\nPause=\"80.000000\"\r\n";
    ClearSaves();
    WriteAll("settings.ini", bindings);
    {
        Game g;
        ASSERT_TRUE(g.runner->started);
        g.runner->Frames(3);
        EXPECT_EQ(g_ErrorOccurred, 0);
        EXPECT_FALSE(Exists("settings.ini.damaged"));
        EXPECT_EQ(ReadAll("settings.ini"), bindings) << "reading writes nothing";
        for (int n = 0; n < 9; ++n) {
            SCOPED_TRACE(n);
            const V codes = scripts_test::Member(Instance(Player(n)), "key_bindings");
            ASSERT_EQ(codes.Kind(), (uint32_t)KIND_ARRAY);
            EXPECT_EQ(Num(codes.pArray->pItems[0].pArray->pItems[7]), 69) << "Pulse";
            EXPECT_EQ(Num(codes.pArray->pItems[1].pArray->pItems[5]), 80) << "secondary Pause";
        }
        Call(Manager(), "set_master_volume", {0.5});
    }
    const std::string after = ReadAll("settings.ini");
    EXPECT_TRUE(Has(after, "Pulse=\"69.000000\"")) << after;
    EXPECT_TRUE(Has(after, "Pause=\"80.000000\"")) << after;
    EXPECT_TRUE(Has(after, "master=\"0.500000\"")) << after;
}

// ---- joining, checkpoints, treasures and restarts --------------------------------------------------

// A key pressed at frame 5 joins the keyboard player.
std::string JoinRecording() {
    const std::string path = Saves() + "_join.rec";
    worm_room::WriteRecording(path, 600, [](int n) {
        worm_room::Frame f;
        if (n == 5) f.keys = {65};
        return f;
    });
    return path;
}

// The keyboard player joins and gets a worm at the room's start; a checkpoint touched writes the spawn
// point and the list once, with one sound; a second checkpoint takes over; a treasure found is saved; a
// restart puts the worm at the last checkpoint, through a wormhole, and shows the treasure dug out.
TEST(GameCheckpoints, ACheckpointIsSavedOnceAndARestartResumesThere) {
    ClearSaves();
    const std::string recording = JoinRecording();
    Game g("-playback \"" + recording + "\"");
    ASSERT_TRUE(g.runner->started);
    g.runner->Frames(4);
    const int32_t keyboard = Player(0);
    EXPECT_EQ(worm_room::Var(keyboard, "active"), 0);
    EXPECT_EQ(worm_room::Find(object::oWorm), -4);
    g.runner->Frames(4);
    ASSERT_EQ(worm_room::Var(keyboard, "active"), 1) << "a key joins";
    const int32_t worm = WormOf(keyboard);
    ASSERT_GE(worm, 100000);
    EXPECT_EQ(worm_room::Var(keyboard, "player_object"), worm);
    EXPECT_EQ(static_cast<uint32_t>(worm_room::Var(keyboard, "worm_colour")), 0xFF7F7FFFu)
        << "the first colour";
    EXPECT_EQ(worm_room::Var(worm, "spawn_with_wormhole"), 0) << "the default spawn needs no wormhole";
    EXPECT_NEAR(worm_room::Var(worm, "x"), 400, 40);
    EXPECT_EQ(GlobalNum("can_quick_respawn"), 0);
    EXPECT_EQ(HintAlpha("RespawnInstruction1") + HintAlpha("RespawnInstruction2"), 0) << "no hint yet";
    EXPECT_FALSE(Exists("save1.ini"));

    // Checkpoint A, its pole at (800, 624): the spawn point is 200 up the pole.
    const int32_t a = 100612, b = 100613;
    Call(Instance(worm), "teleport", {800, 560});
    // The sound is short and plays in real time: look after each frame, not once a slow frame later.
    int sounds = 0;
    for (int f = 0; f < 3; ++f) {
        g.runner->Frames(1);
        sounds = std::max(sounds, CheckpointSounds());
    }
    const std::string first = ReadAll("save1.ini");
    EXPECT_TRUE(Has(first, "[spawn]\r\nx=\"800.000000\"\r\ny=\"424.000000\"")) << first;
    EXPECT_TRUE(Has(first, "[spawnList]\r\n800_424=\"1.000000\"")) << first;
    EXPECT_TRUE(Has(first, "[lastSaved]\r\ntime=")) << first;
    EXPECT_EQ(sounds, 1) << "one sound";
    EXPECT_EQ(worm_room::Var(a, "active"), 1);
    EXPECT_EQ(GlobalNum("can_quick_respawn"), 1);
    EXPECT_EQ(HintAlpha("RespawnInstruction1") + HintAlpha("RespawnInstruction2"), 2) << "the hint shows";
    g.runner->Frames(10);
    EXPECT_EQ(ReadAll("save1.ini"), first) << "staying on the pole writes nothing more";

    // Checkpoint B lowers A; a treasure found.
    Call(Instance(WormOf(keyboard)), "teleport", {1100, 560});
    g.runner->Frames(3);
    EXPECT_EQ(worm_room::Var(a, "active"), 0);
    EXPECT_EQ(worm_room::Var(b, "active"), 1);
    Call(Mode(), "save_treasure", {Str("coin")});
    const std::string second = ReadAll("save1.ini");
    EXPECT_TRUE(Has(second, "x=\"1100.000000\"")) << second;
    EXPECT_TRUE(Has(second, "800_424=\"1.000000\"\r\n1100_424=\"1.000000\"")) << "both reached: " << second;
    EXPECT_TRUE(Has(second, "[treasure]\r\ncoin=\"1.000000\"")) << second;
    EXPECT_EQ(worm_room::Var(100614, "revealed"), 0) << "saving does not reveal";

    Builtin("room_restart");
    g.runner->Frames(3);
    const int32_t again = WormOf(keyboard);
    ASSERT_GE(again, 100000) << "the joined player is spawned again";
    EXPECT_NE(again, worm);
    EXPECT_EQ(worm_room::Var(again, "spawn_with_wormhole"), 1) << "away from the default spawn";
    EXPECT_NEAR(worm_room::Var(again, "x"), 1100, 40);
    EXPECT_NEAR(worm_room::Var(again, "y"), 424, 40);
    EXPECT_EQ(worm_room::Var(100614, "revealed"), 1) << "the coin shows dug out";
    EXPECT_EQ(worm_room::Var(b, "active"), 1) << "the worm appears on B's pole: B is raised again";
    EXPECT_EQ(ReadAll("save1.ini"), second) << "the same spawn point writes nothing";
    EXPECT_EQ(GlobalNum("can_quick_respawn"), 1);
    EXPECT_EQ(g_ErrorOccurred, 0);
}

// set_save_slot: to a slot without a file the game goes on in place; to a slot with a file a closing
// transition runs and restarts the room one second later.
TEST(GameSaveSlots, ChangingSlotsRestartsOnlyWhenAFileIsInPlay) {
    ClearSaves();
    WriteAll("save3.ini", "[spawn]\r\nx=\"1100.000000\"\r\ny=\"424.000000\"\r\n");
    Game g;
    ASSERT_TRUE(g.runner->started);
    g.runner->Frames(3);
    const int32_t mode = worm_room::Find(object::oGameMode);
    Mark(Mode()); // placed instances keep their ids over a restart: a mark tells them apart
    Call(Manager(), "set_save_slot", {2});
    EXPECT_EQ(Text(scripts_test::Member(Mode(), "save_file")), "save2.ini");
    EXPECT_EQ(worm_room::Find(object::oRoomRestarter), -4) << "no file either side: no restart";
    EXPECT_TRUE(Has(ReadAll("settings.ini"), "slot=\"2.000000\""));

    Call(Manager(), "set_save_slot", {3});
    const int32_t restarter = worm_room::Find(object::oRoomRestarter);
    ASSERT_GE(restarter, 100000) << "the new slot has a file";
    EXPECT_EQ(worm_room::Var(restarter, "restart"), 1);
    EXPECT_EQ(worm_room::Var(restarter, "timer"), 0);
    g.runner->Frames(30);
    EXPECT_NEAR(worm_room::Var(restarter, "timer"), 0.5, 0.02) << "a second's transition, half way";
    g.runner->Frames(29);
    EXPECT_TRUE(Marked(Mode())) << "not yet restarted";
    g.runner->Frames(4);
    ASSERT_FALSE(Marked(Mode())) << "restarted after a second";
    EXPECT_EQ(worm_room::Find(object::oGameMode), mode);
    EXPECT_EQ(worm_room::Find(object::oRoomRestarter), -4);
    EXPECT_EQ(Text(scripts_test::Member(Mode(), "save_file")), "save3.ini");
    EXPECT_EQ(scripts_test::Member(Mode(), "spawn_x").Real(), 1100) << "the slot's checkpoint";
    Call(Manager(), "set_save_slot", {1});
    EXPECT_GE(worm_room::Find(object::oRoomRestarter), 100000) << "leaving a slot with a file restarts too";
    EXPECT_EQ(Text(scripts_test::Member(Mode(), "save_file")), "save3.ini") << "until the restart";
    g.runner->Frames(63);
    EXPECT_EQ(Text(scripts_test::Member(Mode(), "save_file")), "save1.ini");

    // An opening transition (placed, or made without the struct) ends by itself after 4/3 s.
    const int32_t opening =
        static_cast<int32_t>(Num(Builtin("instance_create_depth", {0, 0, 0, object::oRoomRestarter})));
    EXPECT_EQ(worm_room::Var(opening, "timer"), 1);
    g.runner->Frames(75);
    EXPECT_NE(worm_room::Find(object::oRoomRestarter), -4);
    g.runner->Frames(10);
    EXPECT_EQ(worm_room::Find(object::oRoomRestarter), -4);
    EXPECT_EQ(g_ErrorOccurred, 0);
}

// A second player on a gamepad: any button joins, but with a worm in play the pad stays out until it
// holds pulse (A); it then gets a worm of its own colour that waits for pulse to appear.
TEST(GamePlayers, ASecondPadJoinsOnlyWhileHoldingPulse) {
    ClearSaves();
    Game g("", false);
    ASSERT_TRUE(g.runner->started);
    // Frames as the main loop runs them: the window's messages (device changes) pumped after each.
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            g.runner->Frames(1);
            if (g_FrameHooks.pumpMessages) g_FrameHooks.pumpMessages();
        }
    };
    frames(3);
    const int32_t keyboard = Player(0), second = Player(1);
    V one = V::Bool(true);
    SetVariableOnTarget(Instance(keyboard).pObj, Variable_FindOrAdd("active"), WholeValueIndex, &one);
    frames(2);
    ASSERT_GE(WormOf(keyboard), 100000) << "an active player with no worm in play is spawned at once";

    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = 6;
    d.nbuttons = 15;
    d.name = "Second pad";
    const int device = SDL_JoystickAttachVirtualEx(&d);
    if (device < 0) GTEST_SKIP() << "no virtual joysticks here: " << SDL_GetError();
    frames(3);
    ASSERT_GT(Num(Builtin("gamepad_is_connected", {0})), 0.5) << "the pad takes gamepad 0";
    SDL_Joystick* pad = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(device));
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_UP, 1); // input, but not pulse
    frames(3);
    EXPECT_EQ(WormOf(second), -4) << "no worm without pulse";
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_UP, 0);
    frames(2);
    EXPECT_EQ(worm_room::Var(second, "active"), 0) << "the pad dropped back to waiting";
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 1); // pulse
    frames(3);
    EXPECT_EQ(worm_room::Var(second, "active"), 1);
    const int32_t worm = WormOf(second);
    ASSERT_GE(worm, 100000);
    EXPECT_EQ(static_cast<uint32_t>(worm_room::Var(keyboard, "worm_colour")), 0xFF7F7FFFu);
    EXPECT_EQ(static_cast<uint32_t>(worm_room::Var(second, "worm_colour")), 0xFFBF7FFFu) << "the next colour";
    EXPECT_EQ(worm_room::Var(worm, "hold_pulse_to_spawn"), 1) << "another worm is in play";
    EXPECT_EQ(worm_room::Var(worm, "spawn_with_wormhole"), 1);
    SDL_JoystickDetachVirtual(device);
    EXPECT_EQ(g_ErrorOccurred, 0);
}

// A click or a key tap whose down and up both arrive between two frames (as a quick click or xdotool's
// does) joins the keyboard player as a held press does, at a slow and at the usual frame rate: the
// frame sees it pressed and released, never held.
TEST(GamePlayers, AClickOrTapWithinOneFrameJoins) {
    struct Case {
        double fps;
        bool mouse;
    };
    for (const Case c : {Case{5, true}, Case{60, true}, Case{5, false}, Case{60, false}}) {
        SCOPED_TRACE(testing::Message() << c.fps << " fps, " << (c.mouse ? "click" : "key tap"));
        ClearSaves();
        Game g("", false);
        ASSERT_TRUE(g.runner->started);
        g_FrameRateTimer.SetFrameRate(c.fps);
        auto frames = [&](int n) {
            for (int i = 0; i < n; ++i) {
                g.runner->Frames(1);
                if (g_FrameHooks.pumpMessages) g_FrameHooks.pumpMessages();
            }
        };
        frames(3);
        const int32_t keyboard = Player(0);
        ASSERT_EQ(worm_room::Var(keyboard, "active"), 0);
        for (bool down : {true, false}) {
            SDL_Event e{};
            if (c.mouse) {
                e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
                e.button.button = SDL_BUTTON_LEFT;
                e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
                e.button.x = 640;
                e.button.y = 360;
            } else {
                e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
                e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
                e.key.keysym.scancode = SDL_SCANCODE_A;
                e.key.keysym.sym = SDLK_a;
            }
            e.common.timestamp = SDL_GetTicks();
            SDL_PushEvent(&e);
        }
        if (g_FrameHooks.pumpMessages) g_FrameHooks.pumpMessages();
        frames(3);
        EXPECT_EQ(worm_room::Var(keyboard, "active"), 1);
        EXPECT_GE(WormOf(keyboard), 100000) << "no worm in play: the joined player is spawned at once";
        EXPECT_EQ(g_ErrorOccurred, 0);
    }
}

// Developer mode: the word typed switches it on (not a part of it); then Ctrl with P cycles the screen
// filter, C visits the treasures one by one (revealing and saving them) and wraps, N deletes the saves.
TEST(GameDebug, TheWordThenCtrlKeysFilterVisitAndWipe) {
    ClearSaves();
    WriteAll("save.ini", "[spawn]\r\nx=1\r\n");
    WriteAll("save2.ini", "[spawn]\r\nx=1\r\n");
    // A recording with the typed text: the word typed in parts, then Ctrl with P, C, C and N.
    const std::string path = Saves() + "_debug.rec";
    {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const InputState saved = g_InputState;
        const std::pair<int, int> presses[] = {{20, 80}, {30, 67}, {40, 67}, {50, 78}};
        for (int n = 0; n < 200; ++n) {
            memset(&g_InputState, 0, sizeof g_InputState);
            IO_SetKeyboardString(n < 11    ? ""
                                 : n == 11 ? "typed wrm"
                                 : n == 12 ? "typed wrmzx"
                                           : "typed wrmz");
            for (auto [at, key] : presses) {
                for (int k : {17, key}) {
                    g_InputState.keyDown[k] |= n == at;
                    g_InputState.keyPressed[k] |= n == at;
                    g_InputState.keyReleased[k] |= n == at + 1;
                }
            }
            uint8_t record[INPUT_RAW_RECORD_SIZE];
            InputRaw_Encode(record);
            fwrite(record, 1, sizeof record, f);
        }
        g_InputState = saved;
        fclose(f);
    }
    Game g("-playback \"" + path + "\"");
    ASSERT_TRUE(g.runner->started);
    g.runner->Frames(12); // to the frame with "typed wrm"
    EXPECT_EQ(GlobalNum("debug"), 0);
    g.runner->Frames(1);
    EXPECT_EQ(GlobalNum("debug"), 0) << "the word must end the typed text";
    g.runner->Frames(1);
    EXPECT_EQ(GlobalNum("debug"), 1);
    const int32_t camera = 100611, coin = 100614;
    const double filter = worm_room::Var(camera, "screen_filter");
    g.runner->Frames(7); // to frame 20
    EXPECT_EQ(worm_room::Var(camera, "screen_filter"), std::fmod(filter + 1, 4));
    g.runner->Frames(10);
    EXPECT_EQ(worm_room::Var(coin, "revealed"), 1) << "visited";
    EXPECT_EQ(worm_room::Var(camera, "camera_locked"), 1);
    EXPECT_EQ(worm_room::Var(camera, "target_x"), worm_room::Var(coin, "x"));
    EXPECT_TRUE(Has(ReadAll("save1.ini"), "coin=\"1.000000\"")) << "and saved";
    EXPECT_EQ(worm_room::Var(worm_room::Find(object::oGameManager), "debug_collectable_index"), 1);
    g.runner->Frames(10);
    EXPECT_EQ(worm_room::Var(worm_room::Find(object::oGameManager), "debug_collectable_index"), 0)
        << "past the last treasure: back to the first";
    g.runner->Frames(10);
    for (const char* f : {"save.ini", "save1.ini", "save2.ini"})
        EXPECT_FALSE(Exists(f)) << f;
    EXPECT_EQ(g_ErrorOccurred, 0);
}

// The picture of a frame, read back as its drawing ends, when a name is set for it: red, green, blue,
// alpha bytes.
std::string s_ShotName;
std::vector<uint8_t> s_Shot;
int32_t s_ShotWidth = 0, s_ShotHeight = 0;
void ShootFrame() {
    if (s_ShotName.empty()) return;
    Batch_Flush();
    if (uint8_t* px = ReadBackScreen(0, 0, s_ShotWidth, s_ShotHeight, nullptr)) {
        s_Shot.assign(px, px + static_cast<size_t>(s_ShotWidth) * s_ShotHeight * 4);
        std::vector<uint32_t> frame(static_cast<size_t>(s_ShotWidth) * s_ShotHeight);
        memcpy(frame.data(), px, frame.size() * 4);
        MemFree(px);
        test_support::WritePng(test_support::ScreenshotDir() + "/" + s_ShotName, frame, s_ShotWidth,
                               s_ShotHeight);
    }
    s_ShotName.clear();
}
// The share of the shot's pixels that the test accepts.
template <typename F> double Share(F accept) {
    int n = 0;
    for (size_t i = 0; i + 3 < s_Shot.size(); i += 4)
        n += accept(s_Shot[i], s_Shot[i + 1], s_Shot[i + 2]) ? 1 : 0;
    return s_Shot.empty() ? 0 : n / (s_Shot.size() / 4.0);
}

// In a window: a reached checkpoint raises its red pennant; a closing room restarter covers the whole
// view with its dark tiles from half a second on.
TEST(GameScreens, ARaisedFlagAndAClosedTransition) {
    ClearSaves();
    g_GraphicsHooks.overlayDraw = ShootFrame;
    {
        worm_room::plain_draw::ShotsNamedBy named(s_ShotName);
        Game g("", false);
        ASSERT_TRUE(g.runner->started);
        s_ShotWidth = static_cast<int32_t>(Num(Builtin("window_get_width")));
        s_ShotHeight = static_cast<int32_t>(Num(Builtin("window_get_height")));
        g.runner->Frames(3);
        V one = V::Bool(true);
        SetVariableOnTarget(Instance(Player(0)).pObj, Variable_FindOrAdd("active"), WholeValueIndex, &one);
        g.runner->Frames(2);
        s_ShotName = "flow_before_checkpoint.png";
        g.runner->Frames(1);
        const double redBefore = Share([](int r, int g, int b) { return r > 150 && g < 110 && b < 110; });
        Call(Instance(WormOf(Player(0))), "teleport", {800, 560});
        g.runner->Frames(40);
        s_ShotName = "flow_checkpoint.png";
        g.runner->Frames(1);
        ASSERT_EQ(worm_room::Var(100612, "active"), 1);
        const double redAfter = Share([](int r, int g, int b) { return r > 150 && g < 110 && b < 110; });
        EXPECT_GT(redAfter - redBefore, 2000.0 / (s_ShotWidth * s_ShotHeight)) << "the pennant's red";

        Builtin("instance_create_depth", {0, 0, -2000, object::oRoomRestarter});
        const int32_t restarter = worm_room::Find(object::oRoomRestarter);
        V yes = V::Bool(true), zero = 0;
        SetVariableOnTarget(Instance(restarter).pObj, Variable_FindOrAdd("restart"), WholeValueIndex, &yes);
        SetVariableOnTarget(Instance(restarter).pObj, Variable_FindOrAdd("timer"), WholeValueIndex, &zero);
        g.runner->Frames(34);
        s_ShotName = "flow_restarter_closed.png";
        g.runner->Frames(1);
        EXPECT_GT(Share([](int r, int g, int b) { return r < 70 && g < 70 && b < 70; }), 0.97)
            << "closed over the whole view";
    }
    g_GraphicsHooks.overlayDraw = nullptr;
}
} // namespace game_flow_room_test
