// The menus' test room (menus_test.win: the game's objects and code, room_menus_test first), started
// through the runner's own start-up in an offscreen window with a save folder of its own: a recorded
// pause that steps the master volume, toggles fullscreen and picks save slot 2; the pause menu's focus,
// volume cycle and shared assist level; the save menu's counts, its delete hold and a damaged slot it
// picks; and what both draw.
#include <gtest/gtest.h>
#include "../scripts/scripts_support.h"
#include "Files/Code/Code_Random.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Platform/MemoryManager.h"
#include "Platform/Paths.h"
#include "Game_Assets.h"
#include "support/temp_folder.h"
#include "support/write_png.h"
#include "frame_capture.h"
#include "worm_room_support.h"
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace game_menus_room_test {
using scripts_test::V;
namespace object = asset::object;
namespace sprite = asset::sprite;

constexpr int32_t kKeyboardPlayer = 100700, kIdlePad = 100701;
constexpr int kEscape = 27, kEnter = 13, kDown = 40, kRight = 39;

std::string Scratch(const std::string& name) {
    return TestTempFolder("menus_room") + "/" + name;
}
std::string SaveFolder() {
    static const std::string dir = Scratch("saves");
    return dir;
}
// The game's own folder inside the save folder (known once the runner has started).
std::string GameSaves() {
    std::filesystem::create_directories(GetSavePrefix());
    return GetSavePrefix();
}
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}
bool Exists(const std::string& name) {
    return std::filesystem::exists(GameSaves() + "" + name);
}

// The room in a window of the offscreen driver, on a fresh save folder.
struct Room {
    explicit Room(const std::string& options = "", bool fresh = true, bool headless = false) {
        setenv("XDG_DATA_HOME", SaveFolder().c_str(), 1);
        RandomSeed(0);
        runner = std::make_unique<worm_room::Runner>(KILN_MENUS_TEST_DATA_FILE, options, headless);
        if (fresh)
            for (const char* name : {"settings.ini", "save1.ini", "save2.ini", "save3.ini"})
                std::filesystem::remove(GameSaves() + name);
    }
    std::unique_ptr<worm_room::Runner> runner;
};

V Instance(int32_t id) {
    CInstance* i = FindInstanceById(id);
    return i ? V::Object(SelfObject(i)) : V();
}
V Builtin(const char* name, std::vector<V> args) {
    return scripts_test::CallBuiltinNamed(name, std::move(args));
}
void SetVar(int32_t id, const char* name, V value) {
    SetVariableOnTarget(Instance(id).pObj, Variable_FindOrAdd(name), WholeValueIndex, &value);
}
double Num(const V& v) {
    return v.Kind() == KIND_UNDEFINED || v.Kind() == KIND_UNSET ? -999 : v.Real();
}
double Field(const V& s, const char* name) {
    return Num(scripts_test::Member(s, name));
}
V Element(const V& array, int i) {
    return Builtin("array_get", {array, static_cast<double>(i)});
}
double Global(const char* name) {
    return Num(scripts_test::GlobalVar(name));
}
int Count(int32_t obj) {
    return static_cast<int>(worm_room::Call("instance_number", {static_cast<double>(obj)}));
}
// A menu made the way its creator makes it, for the idle pad player: that player never joins, so the
// menu inputs a test writes into it stay.
int32_t OpenMenu(int32_t obj, int32_t controller) {
    V json;
    SetStringValue(&json, ("{\"controller\": " + std::to_string(controller) + "}").c_str());
    const V with = Builtin("json_parse", {json});
    return static_cast<int32_t>(Num(Builtin("instance_create_depth", {640, 360, -1000, double(obj), with})));
}

// ---- the screen as drawn ------------------------------------------------------------------------------

using namespace frame_capture;
void Capture(Room& room, const std::string& shot) {
    frame_capture::Capture(*room.runner, shot);
}

// ---- the recorded pause ---------------------------------------------------------------------------------

// One key held for two frames from frame `at`.
struct Press {
    int at, key;
};
const Press kScript[] = {
    {10, kEscape},                               // pause: the menu opens on the worm
    {30, kDown},   {40, kEnter},  {50, kEnter},  // master volume 1 -> 0 -> 0.25
    {60, kDown},   {64, kDown},   {68, kDown},   // to fullscreen
    {80, kEnter},                                // fullscreen toggled
    {90, kDown},   {94, kDown},   {110, kEnter}, // the save menu opens, the pause menu closes
    {160, kRight}, {170, kEnter},                // slot 2 chosen
};

TEST(MenusRoom, ARecordedPauseStoresTheVolumeTogglesFullscreenAndPicksSlotTwo) {
    const std::string recording = Scratch("pause.rec");
    ASSERT_TRUE(worm_room::WriteRecording(recording, 280, [](int n) {
        worm_room::Frame f;
        f.mouseX = 4; // the cursor far from every button
        f.mouseY = 4;
        for (const Press& p : kScript)
            if (n == p.at || n == p.at + 1) f.keys.push_back(p.key);
        return f;
    }));
    {
        Room room("-playback \"" + recording + "\"");
        ASSERT_TRUE(room.runner->started);
        const bool fullscreenBefore = worm_room::Call("window_get_fullscreen", {}) > 0.5;
        room.runner->Frames(9);
        EXPECT_EQ(Global("paused"), 0);
        EXPECT_EQ(Count(object::oPauseMenu), 0);

        room.runner->Frames(3); // the press, then the Begin Step that sees the menu
        ASSERT_EQ(Count(object::oPauseMenu), 1) << "the press opened one menu";
        const int32_t menu = worm_room::Find(object::oPauseMenu);
        EXPECT_EQ(worm_room::Var(menu, "controller"), kKeyboardPlayer);
        EXPECT_EQ(Global("paused"), 1) << "the world is paused while the menu is open";

        room.runner->Frames(28); // frame 40: the buttons have faded in
        EXPECT_EQ(worm_room::Var(menu, "button_focused"), 1);
        EXPECT_EQ(worm_room::Var(menu, "opening"), 0) << "the opening animation ended in the idle loop";
        EXPECT_EQ(worm_room::Var(menu, "sprite_index"), sprite::sMenuIdle);
        room.runner->Frames(15); // frame 55
        EXPECT_EQ(Global("master_volume"), 0.25) << "1 steps to 0, then to 0.25";
        EXPECT_NE(ReadAll(GameSaves() + "settings.ini").find("master=\"0.250000\""), std::string::npos)
            << ReadAll(GameSaves() + "settings.ini");
        // Read afresh each time: a value held over frames is not seen by the collector.
        auto button = [&](int i) { return Element(scripts_test::Member(Instance(menu), "buttons"), i); };
        EXPECT_EQ(Field(button(1), "volume"), 0.25) << "the button shows the stored volume";

        room.runner->Frames(28); // frame 83
        EXPECT_EQ(worm_room::Var(menu, "button_focused"), 4);
        const bool fullscreenAfter = worm_room::Call("window_get_fullscreen", {}) > 0.5;
        EXPECT_NE(fullscreenAfter, fullscreenBefore);
        EXPECT_NE(ReadAll(GameSaves() + "settings.ini")
                      .find(std::string("fullscreen=\"") + (fullscreenAfter ? "1" : "0")),
                  std::string::npos);
        EXPECT_EQ(Field(button(4), "sprite"),
                  fullscreenAfter ? sprite::sFullscreenOn : sprite::sFullscreenOff);
        // Over the worm's place on screen, kept inside the GUI.
        const int32_t worm = static_cast<int32_t>(worm_room::Var(kKeyboardPlayer, "player_object"));
        const double wx = worm_room::Var(worm, "x"), wy = worm_room::Var(worm, "y");
        const double gw = worm_room::Call("display_get_gui_width", {}),
                     gh = worm_room::Call("display_get_gui_height", {});
        EXPECT_NEAR(worm_room::Var(menu, "x"),
                    std::clamp(Num(scripts_test::Call("guix", {wx, wy})), 128.0, gw - 128), 1e-3);
        EXPECT_NEAR(worm_room::Var(menu, "y"),
                    std::clamp(Num(scripts_test::Call("guiy", {wx, wy})), 280.0, gh - 280), 1e-3);
        Capture(room, "menus_pause_open.png");
        const double mx = worm_room::Var(menu, "x"), my = worm_room::Var(menu, "y");
        const Rgb plate = GuiPixel(mx + 100, my - 140),
                  outside = GuiPixel(mx + 300 < s_W ? mx + 300 : mx - 300, my);
        printf("MENUS plate %d %d %d outside %d %d %d\n", plate.r, plate.g, plate.b, outside.r, outside.g,
               outside.b);
        EXPECT_GT(plate.r, plate.b + 20) << "the cream plate of the frame";
        EXPECT_NE(plate.g, outside.g);

        room.runner->Frames(30); // frame 114: the save button acted
        EXPECT_EQ(Count(object::oSaveMenu), 1) << "the save menu opened";
        EXPECT_EQ(Global("paused"), 1) << "and the game stays paused";
        room.runner->Frames(36); // frame 150: the pause menu has closed, the save menu is open
        EXPECT_EQ(Count(object::oPauseMenu), 0);
        EXPECT_EQ(Global("paused"), 1);
        const int32_t saves = worm_room::Find(object::oSaveMenu);
        EXPECT_EQ(worm_room::Var(saves, "open_alpha"), 1);
        EXPECT_EQ(worm_room::Var(saves, "controller"), kKeyboardPlayer);
        room.runner->Frames(14); // frame 164
        EXPECT_EQ(worm_room::Var(saves, "selected"), 1);
        Capture(room, "menus_save_open.png");

        room.runner->Frames(10); // frame 175: slot 2 chosen
        EXPECT_EQ(Global("save_slot"), 2);
        const std::string settings = ReadAll(GameSaves() + "settings.ini");
        EXPECT_NE(settings.find("slot=\"2.000000\""), std::string::npos) << settings;
        ASSERT_TRUE(Exists("save2.ini")) << "choosing an empty slot makes its file";
        const std::string slot = ReadAll(GameSaves() + "save2.ini");
        EXPECT_NE(slot.find("[lastSaved]"), std::string::npos) << slot;
        EXPECT_EQ(worm_room::Var(saves, "closing"), 1);

        room.runner->Frames(60);
        EXPECT_EQ(Count(object::oSaveMenu), 0) << "the chosen slot's menu faded out";
        EXPECT_EQ(Global("paused"), 0) << "no menu left: the world runs again";
        EXPECT_EQ(g_ErrorOccurred, 0);
    }
    unlink(recording.c_str());
}

// The idle pad's menu: the focus wraps both ways, a volume off the quarter grid stays off it, and an
// assist level is stored only once every active player shares it.
TEST(MenusRoom, PauseMenuFocusWrapsVolumesCycleAndAssistIsStoredWhenShared) {
    Room room;
    ASSERT_TRUE(room.runner->started);
    room.runner->Frames(2);
    const int32_t menu = OpenMenu(object::oPauseMenu, kIdlePad);
    room.runner->Frames(1);
    struct Step {
        double from, uiV, to;
    };
    for (const Step& c : {Step{0, -1, 7}, Step{7, 1, 0}, Step{3, 1, 4}}) {
        SetVar(menu, "button_focused", c.from);
        SetVar(kIdlePad, "ui_v", c.uiV);
        room.runner->Frames(1);
        EXPECT_EQ(worm_room::Var(menu, "button_focused"), c.to) << c.from << " by " << c.uiV;
    }
    SetVar(kIdlePad, "ui_v", 0);

    V me = Instance(menu);
    V buttons = scripts_test::Member(me, "buttons");
    V master = 0.6; // read from a hand-edited settings file
    SetVariableOnTarget(g_GlobalObject, Variable_FindOrAdd("master_volume"), WholeValueIndex, &master);
    for (double expected : {0.85, 1.1, 0.1}) {
        scripts_test::CallMethod(me, "adjust_master_volume", {Element(buttons, 1)});
        EXPECT_NEAR(Global("master_volume"), expected, 1e-9);
        EXPECT_NEAR(Field(Element(buttons, 1), "volume"), expected, 1e-9);
    }
    EXPECT_NE(ReadAll(GameSaves() + "settings.ini").find("master=\"0.100000\""), std::string::npos);

    SetVar(kKeyboardPlayer, "active", V::Bool(true));
    SetVar(kKeyboardPlayer, "assist", 2);
    scripts_test::CallMethod(me, "adjust_assist", {Element(buttons, 3)});
    EXPECT_EQ(worm_room::Var(kIdlePad, "assist"), 1);
    EXPECT_EQ(Field(Element(buttons, 3), "volume"), 1);
    EXPECT_EQ(Global("global_assist"), 0) << "the active player at 2 disagrees: nothing stored";
    EXPECT_EQ(ReadAll(GameSaves() + "settings.ini").find("assist_level"), std::string::npos);
    scripts_test::CallMethod(me, "adjust_assist", {Element(buttons, 3)});
    EXPECT_EQ(Global("global_assist"), 2) << "all active players at 2: stored for everyone";
    EXPECT_EQ(worm_room::Var(kKeyboardPlayer, "assist"), 2);
    EXPECT_NE(ReadAll(GameSaves() + "settings.ini").find("assist_level=\"2.000000\""), std::string::npos);

    me = V(); // nothing of the menu is held over the frames that remove it
    buttons = V();
    // Back closes it: the opening turns back from the frame it reached, and the menu goes.
    SetVar(kIdlePad, "ui_b", V::Bool(true));
    room.runner->Frames(1);
    SetVar(kIdlePad, "ui_b", V::Bool(false));
    EXPECT_EQ(worm_room::Var(menu, "closing"), 1);
    room.runner->Frames(12);
    EXPECT_EQ(Count(object::oPauseMenu), 0);
    EXPECT_EQ(g_ErrorOccurred, 0);
}

// The save menu counts this room's checkpoints and treasures per slot file; a delete hold removes the
// focused slot's file once, and only a new hold deletes again.
TEST(MenusRoom, SaveMenuCountsPerSlotAndOneHoldDeletesOnce) {
    {
        Room first(""); // clears the game's save folder
        ASSERT_TRUE(first.runner->started);
    }
    WriteText(
        GameSaves() + "save1.ini",
        "[spawnList]\n300_1100=1.000000\n2000_1100=0.500000\n[treasure]\ncoin=1.000000\ndiamond=0.000000\n");
    WriteText(GameSaves() + "save3.ini", "[lastSaved]\ntime=1.000000\n");
    Room room("", false);
    ASSERT_TRUE(room.runner->started);
    room.runner->Frames(2);
    const int32_t menu = OpenMenu(object::oSaveMenu, kIdlePad);
    V me = Instance(menu);
    EXPECT_EQ(Field(me, "total_spawn_points"), 2);
    EXPECT_EQ(Field(me, "total_treasures"), 2);
    EXPECT_EQ(scripts_test::Numbers(scripts_test::Member(me, "spawn_points")), (std::vector<double>{1, 0, 0}))
        << "a key at 0.5 does not count; floored positions make the keys";
    EXPECT_EQ(scripts_test::Numbers(scripts_test::Member(me, "treasures")), (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(scripts_test::Numbers(scripts_test::Member(me, "slot_exists")), (std::vector<double>{1, 0, 1}));
    EXPECT_EQ(Field(me, "selected"), 0) << "the current slot is focused";

    room.runner->Frames(15);
    ASSERT_EQ(Field(me, "open_alpha"), 1);
    // Drawn upright about the camera point, 400 GUI pixels apart: the two saved slots' pale blue cards
    // left and right, the empty one between them.
    Capture(room, "menus_save_slots.png");
    const double gw = worm_room::Call("display_get_gui_width", {}),
                 gh = worm_room::Call("display_get_gui_height", {});
    for (int i : {0, 2}) {
        const Rgb card =
            GuiPixel(gw / 2 + (i - 1) * 400 * std::cos((i - 1.5) * -3 * M_PI / 180) + 40, gh / 2);
        EXPECT_GT(card.b, card.r + 20)
            << "slot " << i + 1 << ": " << card.r << " " << card.g << " " << card.b;
    }
    SetVar(menu, "selected", 2);
    // Three seconds of holding: the step's time moves on by the waits between frames.
    auto hold = [&](int steps) {
        for (int i = 0; i < steps; ++i) {
            room.runner->Wait(1100000);
            room.runner->Frames(1);
        }
    };
    SetVar(kIdlePad, "ui_x", V::Bool(true));
    hold(2);
    EXPECT_TRUE(Exists("save3.ini")) << "not before three seconds";
    EXPECT_GT(Field(me, "trash_alpha"), 0.7);
    hold(1);
    EXPECT_FALSE(Exists("save3.ini")) << "three seconds of holding delete the file";
    EXPECT_EQ(Element(scripts_test::Member(me, "slot_exists"), 2).Real(), 0);
    EXPECT_EQ(Field(me, "closing"), 0) << "another slot's deletion leaves the menu open";
    EXPECT_TRUE(Exists("save1.ini"));

    WriteText(GameSaves() + "save3.ini", "[lastSaved]\ntime=2.000000\n");
    room.runner->Frames(2);
    hold(4); // still held, more than three seconds more
    EXPECT_TRUE(Exists("save3.ini")) << "one hold deletes once";
    SetVar(kIdlePad, "ui_x", V::Bool(false));
    room.runner->Frames(2);
    SetVar(kIdlePad, "ui_x", V::Bool(true));
    hold(3);
    EXPECT_FALSE(Exists("save3.ini")) << "a new hold deletes again";

    // The current slot: chosen again while its file still exists (the room would restart on it), then
    // its file goes and the menu closes.
    SetVar(kIdlePad, "ui_x", V::Bool(false));
    room.runner->Frames(2);
    SetVar(menu, "selected", 0);
    SetVar(kIdlePad, "ui_x", V::Bool(true));
    hold(3);
    SetVar(kIdlePad, "ui_x", V::Bool(false));
    EXPECT_FALSE(Exists("save1.ini"));
    EXPECT_EQ(Field(me, "closing"), 1);
    EXPECT_EQ(Field(me, "close_speed"), 2);
    EXPECT_NE(ReadAll(GameSaves() + "settings.ini").find("slot=\"1.000000\""), std::string::npos)
        << "the slot was recorded again";
    EXPECT_EQ(Global("save_slot"), 1);
    EXPECT_EQ(g_ErrorOccurred, 0);
}

// A slot picked in the save menu whose file is damaged (garbage, or a checkpoint cut short) is set aside
// whole before the menu stamps it, as the room sets aside its own slot: stamping it in place rewrote the
// file from what could be parsed of it, so the player's text was lost. A whole slot is stamped as it is.
TEST(MenusRoom, ChoosingADamagedSlotSetsItAsideBeforeStampingIt) {
    const struct Case {
        std::string text;
        bool setAside;
    } cases[] = {
        {std::string("\x00\x01\xff\xfe=garbage\n\x7f[[\n", 16), true},
        {"[lastSaved]\r\ntime=\"1\"\r\n[spawn]\r\nx=\"80.000000\"\r\ny", true},
        {"[spawn]\r\nx=\"80.000000\"\r\ny=\"90.000000\"\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        {
            Room first(""); // clears the game's save folder
            ASSERT_TRUE(first.runner->started);
        }
        std::filesystem::remove(GameSaves() + "save2.ini.damaged");
        std::ofstream(GameSaves() + "save2.ini", std::ios::binary) << c.text;
        Room room("", false);
        ASSERT_TRUE(room.runner->started);
        room.runner->Frames(2);
        const int32_t menu = OpenMenu(object::oSaveMenu, kIdlePad);
        room.runner->Frames(15);
        ASSERT_EQ(Field(Instance(menu), "open_alpha"), 1);
        SetVar(menu, "selected", 1);
        SetVar(kIdlePad, "ui_a", V::Bool(true));
        room.runner->Frames(1);
        SetVar(kIdlePad, "ui_a", V::Bool(false));
        EXPECT_EQ(Global("save_slot"), 2);
        EXPECT_EQ(Exists("save2.ini.damaged"), c.setAside);
        if (c.setAside) {
            EXPECT_EQ(ReadAll(GameSaves() + "save2.ini.damaged"), c.text) << "kept whole";
        }
        const std::string slot = ReadAll(GameSaves() + "save2.ini");
        EXPECT_NE(slot.find("[lastSaved]"), std::string::npos) << slot;
        EXPECT_EQ(slot.find("[spawn]") != std::string::npos, !c.setAside) << slot;
        EXPECT_EQ(g_ErrorOccurred, 0);
    }
}

} // namespace game_menus_room_test
