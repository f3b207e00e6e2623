// Game folders as a new user writes them: game.json and assembler text, built by the builder's front
// end (build/tools/zpbuild) and run by the real runner (build/runner). What the folder says must hold
// at run time: script assets written in bytecode, instances on the layers that list them.
#include <gtest/gtest.h>
#include "Files/Language/Language_Manager.h"
#include "game_support.h"
#include "kiln_test_paths.h"
#include "run_process.h"
#include "audio/wave_image.h"
#include "support/game_shaders.h"
#include "support/sanitizer.h"
#include "support/xvfb_support.h"
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace game_test {
namespace game_zpbuild_folder_test {

struct Outcome {
    int built = -1, code = -1;
    std::string out;
};

// Writes the files, builds the folder and runs the data file for `frames` frames.
Outcome BuildAndRun(const std::vector<std::pair<std::string, std::string>>& files, int frames,
                    const Folder& f = Folder(), const std::vector<std::string>& env = {}) {
    for (const auto& [name, text] : files)
        f.Write(name, text);
    const std::string folder = f.path.string(), data = folder + "/data.win";
    Outcome r;
    test_support::ProcessResult built =
        test_support::RunProcess(KILN_BINARY_DIR "/tools/zpbuild", {folder, "-o", data});
    r.built = built.code;
    r.out = built.out;
    if (built.code != 0) return r;
    std::vector<std::string> runEnv = {
        "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + folder + "/home",
        "XDG_CACHE_HOME=" + folder + "/home", "KILNWORKS_TEST_FRAME_LIMIT=" + std::to_string(frames)};
    runEnv.insert(runEnv.end(), env.begin(), env.end());
    test_support::ProcessResult run =
        test_support::RunProcess(KILN_BINARY_DIR "/runner", {"-game", data}, runEnv);
    r.code = run.code;
    r.out += run.out;
    return r;
}

// The processor seconds (user and system) a getrusage record counts.
double ProcessorSeconds(const rusage& u) {
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// The lines of the output that start with `tag`, without it.
std::vector<std::string> Lines(const std::string& out, const std::string& tag) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        if (out.compare(at, tag.size(), tag) == 0)
            lines.push_back(out.substr(at + tag.size(), end - at - tag.size()));
        at = end + 1;
    }
    return lines;
}

// A script file whose initialiser and functions are bytecode: the initialiser runs at start-up, the
// function is called by name from an event, made into a method value and called through it, and
// `new` runs a bytecode constructor, by its script and by the method value left in its global.
TEST(ZpbuildFolder, ScriptAssetsWrittenInBytecodeAreScriptFunctions) {
    const char* game = R"({
  "name": "ScriptAsm", "window": {"width": 64, "height": 64},
  "assembly": ["game.asm"],
  "scripts": [{"name": "scr_moment", "routines": ["kwl_Script_scr_moment", "kwl_Script_Point"],
               "constructors": ["kwl_Script_Point"]}],
  "objects": [{"name": "oA", "events": ["Create_0"]}],
  "rooms": [{"name": "rA", "width": 64, "height": 64,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]
})";
    const char* code = R"(
.code kwl_Script_scr_moment args=1 locals=0 flags=0
      push.v arg.0
      push.i 7
      add.i.v
      ret.v
.code kwl_GlobalScript_scr_moment args=0 locals=0 flags=0
      push.s "initialised"
      conv.s.v
      call show_debug_message 1
      popz.v
      exit
.code kwl_Script_Point args=1 locals=0 flags=0
      push.v arg.0
      pop.v.v self.px
      exit
.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      push.i 5
      conv.i.v
      call kwl_Script_scr_moment 1
      push.s "called: {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      pushref kwl_Script_scr_moment
      push.v builtin.id
      call method 2
      pop.v.v self.m
      push.i 30
      conv.i.v
      push.i -1
      conv.i.v
      push.v self.m
      call.v 1
      push.s "method: {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      push.i 3
      conv.i.v
      pushref kwl_Script_Point
      call @@NewKWLObject@@ 2
      pop.v.v self.p
      push.s "px"
      conv.s.v
      push.v self.p
      call variable_struct_get 2
      push.s "constructed: {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      push.i 4
      conv.i.v
      push.v global.Point
      call @@NewKWLObject@@ 2
      pop.v.v self.q
      push.s "px"
      conv.s.v
      push.v self.q
      call variable_struct_get 2
      push.s "through the global: {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      exit
)";
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 2);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Lines(r.out, "initialised"), std::vector<std::string>{""})
        << "the file's initialiser, once: " << r.out;
    EXPECT_EQ(Lines(r.out, "called: "), std::vector<std::string>{"12"}) << r.out;
    EXPECT_EQ(Lines(r.out, "method: "), std::vector<std::string>{"37"}) << r.out;
    EXPECT_EQ(Lines(r.out, "constructed: "), std::vector<std::string>{"3"}) << r.out;
    // The method value `new` left in the constructor's global: the interpreter enters it as a call.
    EXPECT_EQ(Lines(r.out, "through the global: "), std::vector<std::string>{"4"}) << r.out;
}

// Two instance layers at depths -100 and 300 whose objects have depths 0 and 7: each instance is on
// the layer that lists it and draws in that layer's order, hiding a layer hides its instance, and a
// single-layer filter on an instances layer filters its instance's Draw event. A probe reads the
// application surface back in Draw GUI: x 10 only A's red, x 32 where both draw, x 50 only B's green.
TEST(ZpbuildFolder, InstancesAreOnTheLayersThatListThem) {
    const char* game = R"({
  "name": "Layers", "window": {"width": 64, "height": 64},
  "assembly": ["game.asm"],
  "shaders": [{"name": "filter_tint_shader", "vertex": "tint.vsh", "fragment": "tint.fsh"}],
  "effects": [{"name": "filter_tint", "description": {"name": "filter_tint", "type": "filter", "parameters": [
    {"name": "g_Colour", "type": "float", "elements": 4, "defaults": [1, 1, 1, 1]}]}}],
  "objects": [
    {"name": "oA", "depth": 0, "events": ["Create_0", "Draw_0"]},
    {"name": "oB", "depth": 7, "events": ["Create_0", "Draw_0"]},
    {"name": "oProbe", "events": ["Create_0", "Step_0", "Draw_64"]}
  ],
  "rooms": [{"name": "rA", "width": 64, "height": 64, "colour": 0,
             "layers": [
               {"name": "Front", "depth": -100, "instances": [{"object": "oB", "x": 0, "y": 0}]},
               {"name": "Back", "depth": 300, "instances": [{"object": "oA", "x": 0, "y": 0}],
                "effect": {"type": "filter_tint", "properties": [
                  {"name": "g_Colour", "value": 0.5}, {"name": "g_Colour", "value": 0.5},
                  {"name": "g_Colour", "value": 0.5}, {"name": "g_Colour", "value": 1}]}},
               {"name": "Probe", "depth": 1000, "instances": [{"object": "oProbe", "x": 0, "y": 0}]}]}]
})";
    // Each object's Create reports its layer; Draw fills its rectangle; the probe hides "Front" at
    // its second step and prints the three pixels every frame.
    auto report = [](const char* who) {
        return std::string(".code kwl_Object_") + who + "_Create_0 args=0 locals=0 flags=0\n" +
               "  push.v builtin.depth\n  push.v builtin.layer\n  call layer_get_depth 1\n"
               "  push.v builtin.layer\n  call layer_get_name 1\n  push.s \"" +
               who +
               " on {0} at {1}, depth {2}\"\n  conv.s.v\n  call show_debug_message 4\n  popz.v\n  exit\n";
    };
    auto rect = [](const char* who, int colour, int x1, int x2) {
        return std::string(".code kwl_Object_") + who + "_Draw_0 args=0 locals=0 flags=0\n" + "  push:i " +
               std::to_string(colour) + "\n  conv.i.v\n  call draw_set_colour 1\n  popz.v\n" +
               "  push:b 0\n  conv.b.v\n  push.i 63\n  conv.i.v\n  push.i " + std::to_string(x2) +
               "\n  conv.i.v\n  push.i 0\n  conv.i.v\n  push.i " + std::to_string(x1) +
               "\n  conv.i.v\n  call draw_rectangle 5\n  popz.v\n  exit\n";
    };
    auto pixel = [](int x) {
        return "  push.i 32\n  conv.i.v\n  push.i " + std::to_string(x) +
               "\n  conv.i.v\n  push.b application_surface\n  call surface_getpixel 3\n";
    };
    const std::string code = report("oA") + report("oB") + rect("oA", 0x0000FF, 0, 40) +
                             rect("oB", 0x00FF00, 24, 63) + R"(
.code kwl_Object_oProbe_Create_0 args=0 locals=0 flags=0
      push.i 0
      conv.i.v
      pop.v.v self.n
      exit
.code kwl_Object_oProbe_Step_0 args=0 locals=0 flags=0
      push.v self.n
      push.i 1
      add.i.v
      pop.v.v self.n
      push.v self.n
      push.i 2
      set.i.v eq
      bf done
      push:b 0
      conv.b.v
      push.s "Front"
      conv.s.v
      call layer_set_visible 2
      popz.v
done: exit
.code kwl_Object_oProbe_Draw_64 args=0 locals=0 flags=0
)" + pixel(50) + pixel(32) + pixel(10) +
                             R"(      push.v self.n
      push.s "frame {0}: {1} {2} {3}"
      conv.s.v
      call show_debug_message 5
      popz.v
      exit
)";
    Outcome r = BuildAndRun({{"game.json", game},
                             {"game.asm", code},
                             {"tint.vsh", draw_test::kTexturedVertexShader},
                             {"tint.fsh", draw_test::kTintFragmentShader}},
                            3);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Lines(r.out, "oA on "), std::vector<std::string>{"Back at 300, depth 300"}) << r.out;
    EXPECT_EQ(Lines(r.out, "oB on "), std::vector<std::string>{"Front at -100, depth -100"}) << r.out;
    // Colours as surface_getpixel gives them (0xBBGGRR): the tint halves A's red.
    const std::string green = std::to_string(0x00FF00), dimRed = std::to_string(0x000080), black = "0";
    const std::vector<std::string> frames = Lines(r.out, "frame ");
    ASSERT_GE(frames.size(), 2u) << r.out;
    EXPECT_EQ(frames[0], "1: " + dimRed + " " + green + " " + green)
        << "B's layer draws after A's, whatever the objects' depths; the filter takes A's drawing";
    EXPECT_EQ(frames[1], "2: " + dimRed + " " + dimRed + " " + black) << "B is hidden with its layer";
}

// The game's data names its store library "steam_store.so"; the build places the library in the game
// folder, so the game starts without a failed load, and a folder that carries the library beside its
// data file gets the library's own answers.
TEST(ZpbuildFolder, TheStoreLibraryLoadsFromTheGameFolder) {
    test_support::ProcessResult game = test_support::RunProcess(
        KILN_BINARY_DIR "/runner", {"-game", KILN_BINARY_DIR "/game/data.win"},
        {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "KILNWORKS_TEST_FRAME_LIMIT=3"});
    EXPECT_EQ(game.code, 0) << game.out;
    EXPECT_EQ(game.out.find("dlopen"), std::string::npos) << game.out;

    Folder f;
    std::ifstream lib(KILN_BINARY_DIR "/game/steam_store.so", std::ios::binary);
    ASSERT_TRUE(lib) << "the build places the store library beside the game's data file";
    f.WriteBytes("steam_store.so", {std::istreambuf_iterator<char>(lib), {}});
    const char* json = R"({
  "name": "Store", "window": {"width": 32, "height": 32},
  "assembly": ["game.asm"],
  "extensions": [{"name": "steam_store", "files": [{"file": "steam_store.so", "functions": [
    {"name": "steam_init", "id": 1, "result": 2},
    {"name": "steam_stats_ready", "id": 3, "result": 2}]}]}],
  "objects": [{"name": "oA", "events": ["Create_0"]}],
  "rooms": [{"name": "rA", "width": 32, "height": 32,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]
})";
    const char* code = R"(
.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      call steam_stats_ready 0
      call steam_init 0
      push.s "store: {0} {1}"
      conv.s.v
      call show_debug_message 3
      popz.v
      exit
)";
    Outcome r = BuildAndRun({{"game.json", json}, {"game.asm", code}}, 2, f);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.out.find("dlopen"), std::string::npos) << r.out;
    EXPECT_EQ(Lines(r.out, "store: "), std::vector<std::string>{"1 0"})
        << "started, and the statistics of a store that is not there never ready\n"
        << r.out;
}

// A global set after game_save is back to its saved value after game_load: the bytecode's globals
// are counted in VARI and take the slots a saved game stores.
TEST(ZpbuildFolder, GlobalsSurviveASaveAndLoad) {
    const char* json = R"({
  "name": "GlobalsSave", "window": {"width": 32, "height": 32},
  "assembly": ["game.asm"],
  "objects": [{"name": "oA", "events": ["Create_0", "Step_0"]}],
  "rooms": [{"name": "rA", "width": 32, "height": 32,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]
})";
    const char* code = R"(
.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      push.i 1
      conv.i.v
      pop.v.v global.kept
      push.i 5
      conv.i.v
      pop.v.v self.mine
      push.s "globals.sav"
      conv.s.v
      call game_save 1
      popz.v
      push.i 2
      conv.i.v
      pop.v.v global.kept
      push.s "globals.sav"
      conv.s.v
      call game_load 1
      popz.v
      exit
.code kwl_Object_oA_Step_0 args=0 locals=0 flags=0
      push.v self.mine
      push.v global.kept
      push.s "kept {0} {1}"
      conv.s.v
      call show_debug_message 3
      popz.v
      exit
)";
    Outcome r = BuildAndRun({{"game.json", json}, {"game.asm", code}}, 2);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Lines(r.out, "kept "), (std::vector<std::string>{"1 5", "1 5"})) << r.out;
}

// A sprite whose frames follow its own sequence (frame 1, then frame 0, one game frame each, looping)
// with a message at frame 1: the instance's image index follows the keys and the message arrives as
// a sprite event.
TEST(ZpbuildFolder, ASpritesOwnSequenceCarriesItsFramesAndMessage) {
    Folder f;
    f.WriteBytes("f0.png", Png(4, 4, 0xFF0000FF));
    f.WriteBytes("f1.png", Png(4, 4, 0x00FF00FF));
    const char* json = R"({
  "name": "SpriteSequence", "window": {"width": 32, "height": 32},
  "assembly": ["game.asm"],
  "sprites": [{"name": "sBlock", "frames": ["f0.png", "f1.png"], "layout": 2,
    "sequence": {"playback_speed": 1, "playback_speed_type": 1, "loop_mode": 1, "length": 2,
      "tracks": [{"type": "SpriteFramesTrack", "name": "frames", "keyframes": [
        {"frame": 0, "length": 1, "keys": [{"index": 1}]}, {"frame": 1, "length": 1, "keys": [{"index": 0}]}]}],
      "messages": [{"frame": 1, "length": 1, "keys": [{"messages": ["tick"]}]}]}}],
  "objects": [{"name": "oBlinker", "sprite": "sBlock", "events": ["Step_0", "Other_76"]}],
  "rooms": [{"name": "rA", "width": 32, "height": 32,
             "layers": [{"name": "I", "instances": [{"object": "oBlinker", "x": 8, "y": 8, "id": 100001}]}]}]
})";
    const char* code = R"(
.code kwl_Object_oBlinker_Step_0 args=0 locals=0 flags=0
      push.v self.image_index
      push.s "anim {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      exit
.code kwl_Object_oBlinker_Other_76 args=0 locals=0 flags=0
      push.s "element_id"
      conv.s.v
      push.v builtin.event_data
      call ds_map_find_value 2
      push.s "message"
      conv.s.v
      push.v builtin.event_data
      call ds_map_find_value 2
      push.s "event_type"
      conv.s.v
      push.v builtin.event_data
      call ds_map_find_value 2
      push.s "heard {0} {1} {2}"
      conv.s.v
      call show_debug_message 4
      popz.v
      exit
)";
    Outcome r = BuildAndRun({{"game.json", json}, {"game.asm", code}}, 4, f);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Lines(r.out, "anim "), (std::vector<std::string>{"0", "1", "0", "1"})) << r.out;
    EXPECT_FALSE(Lines(r.out, "heard sprite event tick 100001").empty()) << r.out;
}

// A language table in game.json reaches the data file's LANG chunk: the game runs with it, and the
// runner's reader finds the entries and each language's texts.
TEST(ZpbuildFolder, ALanguageTableReachesTheDataFile) {
    Folder f;
    const char* json = R"({
  "name": "Languages", "window": {"width": 32, "height": 32},
  "languages": {"entries": ["title", "start", "quit"], "languages": [
    {"first": "English", "second": "en", "texts": ["Worms", "Start", "Quit"]},
    {"first": "Deutsch", "second": "de", "texts": ["Wurm", "Los", "Ende"]}]},
  "objects": [{"name": "oA"}],
  "rooms": [{"name": "rA", "width": 32, "height": 32,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]
})";
    Outcome r = BuildAndRun({{"game.json", json}}, 2, f);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find("LANG:"), std::string::npos) << "no damaged table reported\n" << r.out;
    std::ifstream in(f.path / "data.win", std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    size_t at = 8;
    while (at + 8 <= bytes.size() && memcmp(&bytes[at], "LANG", 4) != 0) {
        uint32_t length;
        memcpy(&length, &bytes[at + 4], 4);
        at += 8 + length;
    }
    ASSERT_LE(at + 8, bytes.size()) << "a LANG chunk";
    uint32_t length;
    memcpy(&length, &bytes[at + 4], 4);
    ASSERT_TRUE(Language_LoadChunk(bytes.data() + at + 8, length, bytes.data(), bytes.size()));
    const LanguageTable& t = Language_GetTable();
    ASSERT_EQ(t.entryCount, 3);
    ASSERT_EQ(t.languageCount, 2);
    EXPECT_STREQ(t.entryNames[1], "start");
    EXPECT_STREQ(t.languages[1].first, "Deutsch");
    EXPECT_STREQ(t.languages[1].second, "de");
    EXPECT_STREQ(t.languages[1].texts[2], "Ende");
    EXPECT_STREQ(t.languages[0].texts[0], "Worms");
    Language_Reset(); // its texts point into this test's copy of the file
}

// Static variables of functions written in bytecode: made once, kept between calls, and held by the
// function's static struct, which `static_get` answers and which a constructor's structs inherit.
TEST(ZpbuildFolder, StaticVariablesKeepTheirValuesBetweenCalls) {
    const char* game = R"({
  "name": "Statics", "window": {"width": 64, "height": 64}, "assembly": ["game.asm"],
  "scripts": [{"name": "scr", "routines": ["kwl_Script_counter", "kwl_Script_Point"],
               "constructors": ["kwl_Script_Point"]}],
  "objects": [{"name": "oA", "events": ["Create_0"]}],
  "rooms": [{"name": "rA", "width": 64, "height": 64,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]
})";
    // Each function counts its calls in a static variable set to 0 the first time.
    auto counting = [](const std::string& unit, const std::string& var, const std::string& tail) {
        return ".code " + unit +
               " args=0 locals=0 flags=0\n  isstaticok\n  bt ready\n  push.i 0\n  conv.i.v\n" +
               "  pop.v.v static." + var + "\n  setstatic\nready: push.v static." + var +
               "\n  push.i 1\n  add.i.v\n  pop.v.v static." + var + "\n" + tail;
    };
    const std::string code = counting("kwl_Script_counter", "n", "  push.v static.n\n  ret.v\n") +
                             counting("kwl_Script_Point", "count", "  exit\n") + R"(
.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      call kwl_Script_counter 0
      call kwl_Script_counter 0
      call kwl_Script_counter 0
      push.s "calls {2} {1} {0}"
      conv.s.v
      call show_debug_message 4
      popz.v
      push.s "n"
      conv.s.v
      pushref kwl_Script_counter
      call static_get 1
      call variable_struct_get 2
      push.s "static_get {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      pushref kwl_Script_Point
      call @@NewKWLObject@@ 1
      popz.v
      pushref kwl_Script_Point
      call @@NewKWLObject@@ 1
      pop.v.v self.p
      push.s "count"
      conv.s.v
      push.v self.p
      call static_get 1
      call variable_struct_get 2
      push.s "made {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      exit
)";
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 2);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Lines(r.out, "calls "), std::vector<std::string>{"1 2 3"}) << r.out;
    EXPECT_EQ(Lines(r.out, "static_get "), std::vector<std::string>{"3"}) << r.out;
    EXPECT_EQ(Lines(r.out, "made "), std::vector<std::string>{"2"}) << r.out;
}

// Constructors in a chain (a child's code links its statics to its parent's, then runs the parent on
// the new struct): a child made before any struct of its parent still inherits, so is_instanceof
// finds every ancestor and the parent's static variables are reached through the child's statics.
TEST(ZpbuildFolder, ChildConstructorsInheritTheirParentsStatics) {
    const char* game = R"({
  "name": "Inherit", "window": {"width": 64, "height": 64}, "assembly": ["game.asm"],
  "scripts": [{"name": "scr", "routines": ["kwl_Script_Parent", "kwl_Script_Child", "kwl_Script_Grand"],
               "constructors": ["kwl_Script_Parent", "kwl_Script_Child", "kwl_Script_Grand"]}],
  "objects": [{"name": "oA", "events": ["Create_0"]}],
  "rooms": [{"name": "rA", "width": 64, "height": 64,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]
})";
    // Parent counts the structs made through it in a static variable.
    const char* code = R"(
.code kwl_Script_Parent args=1 locals=0 flags=0
      isstaticok
      bt ready
      push.i 0
      conv.i.v
      pop.v.v static.made
      setstatic
ready: push.v static.made
      push.i 1
      add.i.v
      pop.v.v static.made
      push.v arg.0
      pop.v.v self.a
      exit
.code kwl_Script_Child args=2 locals=0 flags=0
      pushref kwl_Script_Parent
      call @@CopyStatic@@ 1
      popz.v
      push.v arg.0
      call kwl_Script_Parent 1
      popz.v
      push.v arg.1
      pop.v.v self.b
      exit
.code kwl_Script_Grand args=0 locals=0 flags=0
      pushref kwl_Script_Child
      call @@CopyStatic@@ 1
      popz.v
      push.i 9
      conv.i.v
      push.i 8
      conv.i.v
      call kwl_Script_Child 2
      popz.v
      exit
.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      push.i 2
      conv.i.v
      push.i 1
      conv.i.v
      pushref kwl_Script_Child
      call @@NewKWLObject@@ 3
      pop.v.v self.c
      pushref kwl_Script_Grand
      call @@NewKWLObject@@ 1
      pop.v.v self.g
      pushref kwl_Script_Child
      push.v self.g
      call is_instanceof 2
      pushref kwl_Script_Parent
      push.v self.g
      call is_instanceof 2
      pushref kwl_Script_Parent
      push.v self.c
      call is_instanceof 2
      push.s "is_instanceof c/Parent {0} g/Parent {1} g/Child {2}"
      conv.s.v
      call show_debug_message 4
      popz.v
      push.v self.g
      call instanceof 1
      push.s "made"
      conv.s.v
      push.v self.g
      call static_get 1
      call variable_struct_get 2
      push.s "made {0} by {1}"
      conv.s.v
      call show_debug_message 3
      popz.v
      push.v self.g
      push.s "grand {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      exit
)";
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 2);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Lines(r.out, "is_instanceof "), std::vector<std::string>{"c/Parent 1 g/Parent 1 g/Child 1"})
        << r.out;
    EXPECT_EQ(Lines(r.out, "made "), std::vector<std::string>{"2 by Grand"}) << r.out;
    EXPECT_EQ(Lines(r.out, "grand "), std::vector<std::string>{"{ a : 8, b : 9 }"}) << r.out;
}
// A game that changes 100,000 instances to another object in a random order, destroys half of them
// the next frame and ends: each instance leaves its object's lists without a walk along them, where
// the change, the destruction and the room's end each walked a good part of the lists (a minute of
// processor time in all).
TEST(ZpbuildFolder, InstancesChangedAndDestroyedInRandomOrderLeaveTheirListsQuickly) {
    const char* game = R"({
  "name": "RandomOrder", "window": {"width": 32, "height": 32}, "assembly": ["game.asm"],
  "objects": [{"name": "oCtrl", "events": ["Create_0", "Step_0"]}, {"name": "oThing"}, {"name": "oOther"}],
  "rooms": [{"name": "rA", "width": 32, "height": 32,
             "layers": [{"name": "I", "instances": [{"object": "oCtrl", "x": 0, "y": 0}]}]}]
})";
    const char* code = R"(
.code kwl_Object_oCtrl_Create_0 args=0 locals=1 flags=0
      call ds_list_create 0
      pop.v.v global.made
      push.i 0
      pop.v.i local.i
make: push.l i
      push:i 100000
      set.i.v lt
      bf mixed
      push.i 1
      conv.i.v
      push.i 0
      conv.i.v
      push.i 0
      conv.i.v
      push.i 0
      conv.i.v
      call instance_create_depth 4
      push.g made
      call ds_list_add 2
      popz.v
      push.l i
      push.i 1
      add.i.v
      pop.v.v local.i
      b make
mixed: push.g made
      call ds_list_shuffle 1
      popz.v
      push.i 0
      pop.v.i local.i
next: push.l i
      push:i 100000
      set.i.v lt
      bf done
      push.l i
      push.g made
      call ds_list_find_value 2
      conv.v.i
      pushenv e1
b1:   push:b 0
      conv.b.v
      push.i 2
      conv.i.v
      call instance_change 2
      popz.v
e1:   popenv b1
      push.l i
      push.i 1
      add.i.v
      pop.v.v local.i
      b next
done: push.i 0
      conv.i.v
      pop.v.v global.frame
      exit
.code kwl_Object_oCtrl_Step_0 args=0 locals=1 flags=0
      push.g frame
      push.i 1
      add.i.v
      pop.v.v global.frame
      push.g frame
      push.i 1
      set.i.v eq
      bf report
      push.i 0
      pop.v.i local.i
kill: push.l i
      push:i 50000
      set.i.v lt
      bf out
      push.l i
      push.g made
      call ds_list_find_value 2
      call instance_destroy 1
      popz.v
      push.l i
      push.i 1
      add.i.v
      pop.v.v local.i
      b kill
report: push.i 2
      conv.i.v
      call instance_number 1
      push.i 1
      conv.i.v
      call instance_number 1
      push.s "counts {0} {1}"
      conv.s.v
      call show_debug_message 3
      popz.v
      call game_end 0
      popz.v
out:  exit
)";
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 10);
    getrusage(RUSAGE_CHILDREN, &after);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Lines(r.out, "counts "), std::vector<std::string>{"0 50000"}) << r.out;
    EXPECT_LT(ProcessorSeconds(after) - ProcessorSeconds(before), 5.0 * kTestMemoryScale)
        << "processor seconds to build and run";
}

// An instance that deactivates itself and changes object in its Create event is counted once by
// its new object when it is activated again, and is gone from the count once destroyed: it joined the
// new object's lists while deactivated and again on activation (counted twice, and listed still after
// it was freed).
TEST(ZpbuildFolder, AnInstanceChangedWhileDeactivatedIsCountedOnceWhenActivated) {
    const char* game = R"({
  "name": "DeactChange", "window": {"width": 64, "height": 64},
  "assembly": ["game.asm"],
  "objects": [{"name": "oCtrl", "events": ["Create_0", "Step_0"]}, {"name": "oThing", "events": ["Create_0"]}, {"name": "oOther"}],
  "rooms": [{"name": "rOnly", "width": 64, "height": 64,
     "layers": [{"name": "Instances", "instances": [{"object": "oCtrl", "x": 0, "y": 0}, {"object": "oThing", "x": 5, "y": 5}]}]}]
})";
    const char* code = R"(
.code kwl_Object_oThing_Create_0 args=0 locals=0 flags=0
      push.v builtin.id
      call instance_deactivate_object 1
      popz.v
      push:b 0
      conv.b.v
      push.i 2
      conv.i.v
      call instance_change 2
      popz.v
      exit
.code kwl_Object_oCtrl_Create_0 args=0 locals=0 flags=0
      push.i 0
      conv.i.v
      pop.v.v global.frame
      exit
.code kwl_Object_oCtrl_Step_0 args=0 locals=0 flags=0
      push.g frame
      push.i 1
      add.i.v
      pop.v.v global.frame
      push.i 2
      conv.i.v
      call instance_number 1
      push.i 1
      conv.i.v
      call instance_number 1
      push.g frame
      push.s "frame {0} things {1} others {2}"
      conv.s.v
      call show_debug_message 4
      popz.v
      push.g frame
      push.i 2
      set.i.v eq
      bf n3
      call instance_activate_all 0
      popz.v
n3:   push.g frame
      push.i 4
      set.i.v eq
      bf n5
      push.i 2
      conv.i.v
      call instance_destroy 1
      popz.v
n5:   push.g frame
      push.i 6
      set.i.v eq
      bf out
      call game_end 0
      popz.v
out:  exit
)";
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 10);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Lines(r.out, "frame "),
              (std::vector<std::string>{"1 things 0 others 0", "2 things 0 others 0", "3 things 0 others 1",
                                        "4 things 0 others 1", "5 things 0 others 0", "6 things 0 others 0"}))
        << r.out;
}

} // namespace game_zpbuild_folder_test
} // namespace game_test

namespace game_test {
namespace game_zpbuild_folder_test {

// A game written in bytecode runs only bytecode: an event, creation code or routine whose unit no
// file writes (a misspelt .code name) would do nothing, so the build stops naming the field and the
// unit. A script file's initialiser may stay unwritten (an empty unit).
TEST(ZpbuildFolder, ABytecodeGameNamingAUnitNoFileWritesIsRefused) {
    const std::string object = R"({"name": "oA", "events": ["Create_0", "Step_0"]})";
    const std::string room =
        R"({"name": "rA", "width": 32, "height": 32, "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]})";
    auto json = [&](const std::string& obj, const std::string& rm, const std::string& extra) {
        return R"({"name": "Units", "window": {"width": 32, "height": 32}, "assembly": ["game.asm"],)" +
               extra + R"("objects": [)" + obj + R"(], "rooms": [)" + rm + "]}";
    };
    auto replace = [](std::string s, const std::string& from, const std::string& to) {
        return s.replace(s.find(from), from.size(), to);
    };
    const std::string code = R"(
.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      push.s "created"
      conv.s.v
      call show_debug_message 1
      popz.v
      exit
.code kwl_Object_oA_Step0 args=0 locals=0 flags=0
      exit
)";
    const std::string fixed = replace(code, "oA_Step0", "oA_Step_0");
    struct Case {
        std::string json, code, error;
    } cases[] = {
        {json(object, room, ""), code,
         R"(objects[0] oA: events: "Step_0": no code unit kwl_Object_oA_Step_0 in the assembly files)"},
        {json(object, replace(room, R"("height": 32,)", R"("height": 32, "creation_code": "kwl_Room_rA",)"),
              ""),
         fixed, "rooms[0] rA: creation_code: no code unit kwl_Room_rA"},
        {json(object, replace(room, R"("x": 0,)", R"("x": 0, "creation_code": "kwl_Inst_a",)"), ""), fixed,
         "creation_code: no code unit kwl_Inst_a"},
        {json(object, room, R"("scripts": [{"name": "Tools", "routines": ["kwl_Script_tool"]}],)"), fixed,
         "scripts[0] Tools: routines: no code unit kwl_Script_tool"},
        // Written units, and a script file without an initialiser of its own: built and run.
        {json(object, room, R"("scripts": [{"name": "Tools", "routines": ["kwl_Object_oA_Step_0"]}],)"),
         fixed, ""},
    };
    for (const Case& c : cases) {
        Outcome r = BuildAndRun({{"game.json", c.json}, {"game.asm", c.code}}, 2);
        if (c.error.empty()) {
            EXPECT_EQ(r.built, 0) << r.out;
            EXPECT_EQ(Lines(r.out, "created"), std::vector<std::string>{""}) << r.out;
            continue;
        }
        EXPECT_EQ(r.built, 1) << c.error << "\n" << r.out;
        EXPECT_NE(r.out.find(c.error), std::string::npos) << "wanted: " << c.error << "\n got: " << r.out;
    }
}

// Sound files the runner could not play are refused when the folder is built, not when the game
// first plays them: a WAV cut short or of a shape the mixer lacks, an Ogg file cut short or with a
// damaged page. Whole files of both kinds build, and the game plays them.
TEST(ZpbuildFolder, DamagedSoundFilesStopTheBuildWithTheReason) {
    const std::vector<uint8_t> wav = MakeWave(1, 16, 22050, std::vector<uint8_t>(4410, 0x10));
    std::ifstream in(KILN_BINARY_DIR "/fixtures/audio/tone_mono.ogg", std::ios::binary);
    const std::vector<uint8_t> ogg{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GT(ogg.size(), 1000u) << "the build's Ogg fixture";
    auto cut = [](std::vector<uint8_t> b, size_t n) {
        b.resize(n);
        return b;
    };
    auto flip = [](std::vector<uint8_t> b, size_t at) {
        b[at] ^= 0x20;
        return b;
    };
    const char* code = R"(
.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      push:b 0
      conv.b.v
      push.i 1
      conv.i.v
      push.i 0
      conv.i.v
      call audio_play_sound 3
      call audio_is_playing 1
      push.s "playing {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      exit
)";
    struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
        const char* error;
    } cases[] = {
        {"s.wav", wav, nullptr},
        {"s.ogg", ogg, nullptr},
        {"s.wav", {}, "s.wav: not a PCM WAV file whole"},
        {"s.wav", cut(wav, wav.size() - 100), "s.wav: not a PCM WAV file whole"},
        {"s.wav", MakeWave(1, 24, 22050, std::vector<uint8_t>(300, 0)),
         "s.wav: 1 channels of 24 bits at 22050 Hz: sounds are mono or stereo, 8 or 16 bits"},
        {"s.wav", MakeWave(2, 16, 22050, {}), "s.wav: the WAV file holds no samples"},
        {"s.ogg", cut(ogg, 40), "s.ogg: not an Ogg Vorbis file the runner reads"},
        {"s.ogg", cut(ogg, ogg.size() * 9 / 10), "s.ogg: "},
        {"s.ogg", flip(ogg, 30), "s.ogg: not an Ogg Vorbis file the runner reads"},
    };
    for (const Case& c : cases) {
        Folder f;
        f.WriteBytes(c.file, c.bytes);
        const std::string json = std::string(R"({"name": "Sounds", "window": {"width": 32, "height": 32},
  "assembly": ["game.asm"], "sounds": [{"name": "snd", "file": ")") +
                                 c.file + R"("}],
  "objects": [{"name": "oA", "events": ["Create_0"]}],
  "rooms": [{"name": "rA", "width": 32, "height": 32,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]})";
        Outcome r = BuildAndRun({{"game.json", json}, {"game.asm", code}}, 2, f);
        if (!c.error) {
            EXPECT_EQ(r.built, 0) << c.file << "\n" << r.out;
            EXPECT_EQ(Lines(r.out, "playing "), std::vector<std::string>{"1"}) << c.file << "\n" << r.out;
            continue;
        }
        EXPECT_EQ(r.built, 1) << c.error << "\n" << r.out;
        EXPECT_NE(r.out.find(std::string("sounds[0] snd: ") + c.error), std::string::npos)
            << "wanted: " << c.error << "\n got: " << r.out;
    }
}

} // namespace game_zpbuild_folder_test
} // namespace game_test

namespace game_test {
namespace game_zpbuild_folder_test {

// What zpbuild says when the folder it is given cannot be read: the path as given, once, and why.
TEST(ZpbuildFolder, AFolderThatCannotBeReadIsNamedOnce) {
    Folder f;
    f.Write("game.json", "{}");
    const std::string missing = f.path.string() + "/nothere", file = f.path.string() + "/game.json",
                      empty = f.path.string() + "/empty";
    std::filesystem::create_directories(empty);
    const std::pair<std::string, std::string> cases[] = {
        {missing, missing + ": not a game folder (a folder that holds game.json)"},
        {file, file + ": not a game folder (a folder that holds game.json)"},
        {empty, empty + "/game.json: cannot be read"},
    };
    for (const auto& [folder, message] : cases) {
        test_support::ProcessResult r = test_support::RunProcess(
            KILN_BINARY_DIR "/tools/zpbuild", {folder, "-o", f.path.string() + "/data.win"});
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_EQ(r.out, "zpbuild: " + message + "\n");
    }
}

// An output named over a file of the game (a slip of -o, --header or --table) is refused and the
// file kept, before anything is written; the files zpbuild wrote itself are replaced.
TEST(ZpbuildFolder, OutputsNeverReplaceTheGamesOwnFiles) {
    Folder f;
    const std::string dir = f.path.string(), json = R"({"name": "Keep"})";
    f.Write("game.json", json);
    f.Write("notes.txt", "mine");
    auto build = [&](std::vector<std::string> args) {
        args.insert(args.begin(), dir);
        return test_support::RunProcess(KILN_BINARY_DIR "/tools/zpbuild", args);
    };
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-o", dir + "/game.json"}, "game.json"},
        {{"-o", dir + "/data.win", "--header", dir + "/notes.txt"}, "notes.txt"},
        {{"-o", dir + "/data.win", "--table", dir + "/game.json"}, "game.json"},
    };
    for (const auto& [args, refused] : cases) {
        test_support::ProcessResult r = build(args);
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_EQ(r.out, "zpbuild: " + dir + "/" + refused +
                             ": not replaced: it is not a file zpbuild wrote (a file of the game?)\n");
    }
    auto text = [&](const char* name) {
        std::ifstream in(f.path / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(text("game.json"), json);
    EXPECT_EQ(text("notes.txt"), "mine");
    EXPECT_FALSE(std::filesystem::exists(f.path / "data.win")) << "nothing written";
    for (int i = 0; i < 2; ++i) {
        test_support::ProcessResult r =
            build({"-o", dir + "/data.win", "--header", dir + "/h.h", "--table", dir + "/t.inc"});
        EXPECT_EQ(r.code, 0) << r.out;
    }
}

// Two outputs that name one file, one of them the debug side file beside the data file: the later write
// would replace (or, in a build without assembled units, remove) the data file written first, and the
// build would still report the data file. Refused before anything is written.
TEST(ZpbuildFolder, TwoOutputsNamingOneFileAreRefused) {
    Folder f;
    const std::string dir = f.path.string();
    f.Write("game.json", R"({"name": "Twice"})");
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-o", dir + "/out.zpdebug"}, dir + "/out.zpdebug"},
        {{"-o", dir + "/data.win", "--header", dir + "/data.win"}, dir + "/data.win"},
        {{"-o", dir + "/data.win", "--table", dir + "/./data.win"}, dir + "/./data.win"},
        {{"-o", dir + "/data.win", "--table", dir + "/t.inc", "--header", dir + "/t.inc"}, dir + "/t.inc"},
        {{"-o", dir + "/data.win", "--header", dir + "/data.zpdebug"}, dir + "/data.zpdebug"},
    };
    for (const auto& [args, named] : cases) {
        std::vector<std::string> all = args;
        all.insert(all.begin(), dir);
        test_support::ProcessResult r = test_support::RunProcess(KILN_BINARY_DIR "/tools/zpbuild", all);
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_EQ(r.out, "zpbuild: " + named + ": named for two outputs\n");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.path), {}), 1) << "nothing written";
    }
}

// An output that cannot be written (it names a folder) fails the build and leaves no temporary file.
TEST(ZpbuildFolder, AnOutputThatCannotBeWrittenLeavesNoFileBehind) {
    Folder f;
    const std::string dir = f.path.string();
    f.Write("game.json", R"({"name": "NoPlace"})");
    std::filesystem::create_directory(f.path / "out");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-o", dir + "/out"},
                                                 {"-o", dir + "/data.win", "--header", dir + "/out"}}) {
        std::vector<std::string> all = args;
        all.insert(all.begin(), dir);
        test_support::ProcessResult r = test_support::RunProcess(KILN_BINARY_DIR "/tools/zpbuild", all);
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_EQ(r.out, "zpbuild: cannot write " + dir + "/out\n");
        EXPECT_FALSE(std::filesystem::exists(dir + "/out.tmp"));
        std::filesystem::remove(dir + "/data.win");
        std::filesystem::remove(dir + "/data.zpdebug");
    }
}

} // namespace game_zpbuild_folder_test
} // namespace game_test

namespace game_test {
namespace game_zpbuild_folder_test {

// A game that makes `perFrame` oChurn instances a frame (forty by default), each destroyed in its first
// step: oChurn's create event runs `create`, and every `every` frames the spawner runs `report`.
std::vector<std::pair<std::string, std::string>>
ChurnGame(const std::string& create, const std::string& report, int perFrame = 40, int every = 500) {
    const std::string json = R"({
  "name": "Churn", "window": {"width": 32, "height": 32}, "speed": 1000, "assembly": ["game.asm"],
  "objects": [{"name": "oSpawner", "events": ["Create_0", "Step_0"]},
              {"name": "oChurn", "events": ["Create_0", "Step_0"]}],
  "rooms": [{"name": "rA", "width": 32, "height": 32, "speed": 1000,
             "layers": [{"name": "I", "instances": [{"object": "oSpawner", "x": 0, "y": 0}]}]}]
})";
    const std::string code = R"(
.code kwl_Object_oSpawner_Create_0 args=0 locals=0 flags=0
      push.i 0
      conv.i.v
      pop.v.v self.n
      exit
.code kwl_Object_oSpawner_Step_0 args=0 locals=0 flags=0
      push.i 0
      conv.i.v
      pop.v.v self.i
make: push.v self.i
      push:i )" + std::to_string(perFrame) +
                             R"(
      set.i.v lt
      bf made
      push.i 1
      conv.i.v
      push.i 0
      conv.i.v
      push.i 0
      conv.i.v
      push.i 0
      conv.i.v
      call instance_create_depth 4
      popz.v
      push.v self.i
      push.i 1
      add.i.v
      pop.v.v self.i
      b make
made: push.v self.n
      push.i 1
      add.i.v
      pop.v.v self.n
      push.v self.n
      push:i )" + std::to_string(every) +
                             R"(
      mod.i.v
      push.i 0
      set.i.v eq
      bf done
)" + report + R"(
done: exit
.code kwl_Object_oChurn_Create_0 args=0 locals=0 flags=0
)" + create + R"(
      exit
.code kwl_Object_oChurn_Step_0 args=0 locals=0 flags=0
      call instance_destroy 0
      popz.v
      exit
)";
    return {{"game.json", json}, {"game.asm", code}};
}

// A game that makes forty instances a frame and destroys them the next: what each freed instance
// leaves for the collector is freed while the game runs, not kept to its end, so the objects the
// collector holds stay bounded (they grew by forty a frame, and the memory with them).
TEST(ZpbuildFolder, InstancesDestroyedEveryFrameDoNotPileUp) {
    const char* report = R"(
      push.i 4
      conv.i.v
      push.s "num_objects_in_generation"
      conv.s.v
      call gc_get_stats 0
      call variable_struct_get 2
      call array_get 2
      push.s "oldest {0}"
      conv.s.v
      call show_debug_message 2
      popz.v)";
    Outcome r = BuildAndRun(ChurnGame("", report), 3000);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    const std::vector<std::string> counts = Lines(r.out, "oldest ");
    ASSERT_EQ(counts.size(), 6u) << r.out;
    for (const std::string& c : counts)
        EXPECT_LT(std::stod(c), 20000.0)
            << "120,000 instances were destroyed; the collector keeps what is left of "
               "them only until a collection of every generation\n"
            << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
}

// Eight thousand instances made and destroyed every frame: the collector frees what they leave as
// fast as they come, so the oldest generation stays near a frame's worth. With a fixed share of work
// a step, what the game left faster than that piled up, each collection taking longer as the pile grew
// (100,000 by frame 400 and growing: 300,000 and half a gigabyte by frame 600). With a share enough for
// what each frame makes, the search for a free slot above the sweep range passed again, for every new
// object, all those it had found taken: frames took four times as long.
TEST(ZpbuildFolder, ThousandsOfInstancesDestroyedEveryFrameDoNotPileUp) {
    const char* report = R"(
      push.i 4
      conv.i.v
      push.s "num_objects_in_generation"
      conv.s.v
      call gc_get_stats 0
      call variable_struct_get 2
      call array_get 2
      push.s "oldest {0}"
      conv.s.v
      call show_debug_message 2
      popz.v)";
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    Outcome r = BuildAndRun(ChurnGame("", report, 8000, 50), 400);
    getrusage(RUSAGE_CHILDREN, &after);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    const std::vector<std::string> counts = Lines(r.out, "oldest ");
    ASSERT_EQ(counts.size(), 8u) << r.out;
    for (size_t i = 2; i < counts.size(); ++i)
        EXPECT_LT(std::stod(counts[i]), 40000.0)
            << "at frame " << (i + 1) * 50 << ": " << testing::PrintToString(counts);
    EXPECT_LT(ProcessorSeconds(after) - ProcessorSeconds(before), 20.0 * kTestMemoryScale)
        << "processor seconds to build and run";
}

// A persistent object that asks for the next of three rooms every frame, makes 20 instances in each
// Room Start and destroys them in Room End, where the first five make one more each (rB keeps those
// as a persistent room does). The counts stay as the rooms say, the instances' lists go with them,
// and the test's frame limit ends the game although a room change is pending at every frame.
TEST(ZpbuildFolder, RoomsSwitchedEveryFrameCarryThePersistentAndDropTheRest) {
    const char* json = R"({
  "name": "RoomSwitch", "window": {"width": 32, "height": 32},
  "assembly": ["game.asm"],
  "objects": [{"name": "oPersist", "persistent": true, "events": ["Create_0", "Step_0", "Other_4", "Other_5"]},
              {"name": "oTemp", "events": ["Create_0", "CleanUp_0", "Destroy_0"]}, {"name": "oLocal"}],
  "rooms": [{"name": "rA", "width": 32, "height": 32,
             "layers": [{"name": "I", "instances": [{"object": "oPersist", "x": 0, "y": 0}, {"object": "oLocal", "x": 1, "y": 1}]}]},
            {"name": "rB", "width": 32, "height": 32, "persistent": true,
             "layers": [{"name": "I", "instances": [{"object": "oLocal", "x": 1, "y": 1}]}]},
            {"name": "rC", "width": 32, "height": 32,
             "layers": [{"name": "I", "instances": [{"object": "oLocal", "x": 1, "y": 1}]}]}]
})";
    const char* code = R"(
.code kwl_Object_oPersist_Create_0 args=0 locals=0 flags=0
    push.i 0
    conv.i.v
    pop.v.v global.frames
    exit
.code kwl_Object_oPersist_Step_0 args=0 locals=0 flags=0
    push.v global.frames
    push.i 1
    add.i.v
    pop.v.v global.frames
    push.v global.frames
    push.i 30
    mod.i.v
    push.i 0
    set.i.v eq
    bf go
    call ds_list_create 0
    pop.v.v global.probe
    push.v global.probe
    call ds_list_destroy 1
    popz.v
    push.v global.probe
    push.i 1
    conv.i.v
    call instance_number 1
    push.b instance_count
    push.s "counts {0} {1} list {2}"
    conv.s.v
    call show_debug_message 4
    popz.v
go: push.v global.frames
    push.i 300
    set.i.v eq
    bf on
    push.s "the frame limit did not end the game"
    conv.s.v
    call show_debug_message 1
    popz.v
    call game_end 0
    popz.v
on: push.v global.frames
    push.i 3
    mod.i.v
    call room_goto 1
    popz.v
    exit
.code kwl_Object_oPersist_Other_4 args=0 locals=1 flags=0
    push.i 0
    pop.v.i local.i
top: push.l i
    push.i 20
    set.i.v lt
    bf done
    push.i 1
    conv.i.v
    push.i 0
    conv.i.v
    push.l i
    push.l i
    call instance_create_depth 4
    popz.v
    push.l i
    push.i 1
    add.i.v
    pop.v.v local.i
    b top
done: exit
.code kwl_Object_oPersist_Other_5 args=0 locals=0 flags=0
    push.i 1
    conv.i.v
    call instance_destroy 1
    popz.v
    exit
.code kwl_Object_oTemp_Create_0 args=0 locals=0 flags=0
    call ds_list_create 0
    pop.v.v self.lst
    exit
.code kwl_Object_oTemp_CleanUp_0 args=0 locals=0 flags=0
    push.v self.lst
    call ds_list_destroy 1
    popz.v
    exit
.code kwl_Object_oTemp_Destroy_0 args=0 locals=0 flags=0
    push.v builtin.x
    push.i 5
    set.i.v lt
    bf out
    push.i 1
    conv.i.v
    push.i 0
    conv.i.v
    push.i 9
    conv.i.v
    push.i 9
    conv.i.v
    call instance_create_depth 4
    popz.v
out: exit
)";
    Outcome r = BuildAndRun({{"game.json", json}, {"game.asm", code}}, 95);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Lines(r.out, "the frame limit"), std::vector<std::string>{}) << r.out;
    // Frames 30, 60 and 90 run in the same room of the three: 20 made there, the persistent one and
    // the room's own. The probe list takes the lowest free index: the lists of the instances gone
    // were freed.
    const std::vector<std::string> counts = Lines(r.out, "counts ");
    ASSERT_EQ(counts.size(), 3u) << r.out;
    for (const std::string& c : counts)
        EXPECT_EQ(c, counts[0]) << r.out;
    EXPECT_EQ(counts[0].substr(0, 6), "22 20 ") << r.out;
}

// A sanitized runner holds freed blocks in a quarantine of up to 256 MB, which reads as growth:
// the memory test keeps it small.
std::vector<std::string> QuarantineKeptSmall() {
#ifdef TEST_HAVE_ASAN
    const char* options = getenv("ASAN_OPTIONS");
    return {std::string("ASAN_OPTIONS=") + (options ? options : "") + ":quarantine_size_mb=4"};
#else
    return {};
#endif
}

// The same game with instances that hold values: whatever they hold goes when the collector frees
// it, as fast as it comes, so the runner's own memory stays flat. Strings that dead arrays and
// structs held are released on the main thread a share at a time; a share that fell behind the
// two thousand strings a frame brings held every sweep back, and the memory grew without end.
TEST(ZpbuildFolder, InstancesHoldingValuesDestroyedEveryFrameKeepMemoryFlat) {
    // The runner's anonymous resident bytes, as the game sees them.
    const char* report = R"(
      push.s "usedMem"
      conv.s.v
      push.i 1
      conv.i.v
      push.s "GetUsedMem"
      conv.s.v
      call debug_event 2
      call variable_struct_get 2
      push.s "mem {0}"
      conv.s.v
      call show_debug_message 2
      popz.v)";
    // json_parse of the text: a record for every string. Sixty strings an instance, 2,400 a frame:
    // ten arrays of six, each array in one of its own; a struct of sixty members.
    std::string nested = "[", members = "{";
    for (int i = 0; i < 60; ++i) {
        const std::string text = "\\\"s" + std::to_string(i) + "\\\"";
        nested += std::string(i % 6 ? "," : i ? "]],[[" : "[[") + text;
        members += (i ? ",\\\"m" : "\\\"m") + std::to_string(i) + "\\\":" + text;
    }
    nested += "]]]";
    members += "}";
    auto parsed = [](const std::string& text) {
        return "push.s \"" + text + "\"\nconv.s.v\ncall json_parse 1\npop.v.v self.a";
    };
    const struct {
        const char* what;
        std::string create;
    } cases[] = {
        {"numbers", "push.i 7\nconv.i.v\npush.i 50\nconv.i.v\ncall array_create 2\npop.v.v self.a"},
        {"one string", "push.s \"x\"\nconv.s.v\npush.i 50\nconv.i.v\ncall array_create 2\npop.v.v self.a"},
        {"nested arrays of strings", parsed(nested)},
        {"a struct of strings", parsed(members)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = BuildAndRun(ChurnGame(c.create, report), 5000, Folder(), QuarantineKeptSmall());
        ASSERT_EQ(r.built, 0) << r.out;
        EXPECT_EQ(r.code, 0) << r.out;
        const std::vector<std::string> mem = Lines(r.out, "mem ");
        ASSERT_EQ(mem.size(), 10u) << r.out;
        // From frame 1000 (start-up and the first collections behind) to the end, 160,000 instances:
        // a few MB while the collections find their pace, where a list that fell behind grew by
        // 40 MB (one string), 180 MB (structs) and 1.3 GB (nested arrays).
        const double grown = (std::stod(mem.back()) - std::stod(mem[1])) / (1 << 20);
        EXPECT_LT(grown, 24.0 * kTestMemoryScale) << "MB the runner grew by; memory at each 500 frames:\n"
                                                  << testing::PrintToString(mem);
    }
}

// Builds the game and runs it for `frames` frames: it ends well, having printed `count` lines that
// start with `tag`.
void ExpectEndsWell(const char* game, const char* code, int frames, const char* tag, size_t count) {
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, frames);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Lines(r.out, tag).size(), count) << r.out;
}

// A game speed past 32 bits in the data file, then one of 10^-20 frames a second asked by the game:
// the frame loop, its physics world and the frame-rate timer keep running on numbers (the
// sanitizer build stopped at the first frame's conversion).
TEST(ZpbuildFolder, AnySpeedTheGameAsksForRunsItsFrames) {
    const char* game = R"({
  "name": "Speeds", "window": {"width": 64, "height": 64}, "speed": 1e12,
  "assembly": ["game.asm"],
  "objects": [{"name": "oA", "events": ["Step_0"]}],
  "rooms": [{"name": "rA", "width": 64, "height": 64, "physics": {"gravity": [0, 10]},
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]
})";
    const char* code = R"(
.code kwl_Object_oA_Step_0 args=0 locals=0 flags=0
      push.i 0
      conv.i.v
      push.d 1e-20
      conv.d.v
      call game_set_speed 2
      popz.v
      push.s "frame"
      conv.s.v
      call show_debug_message 1
      popz.v
      exit
)";
    ExpectEndsWell(game, code, 4, "frame", 4);
}

// oA's Step: prints "frame" each step.
const char* const kShowFrameEachStep =
    ".code kwl_Object_oA_Step_0 args=0 locals=0 flags=0\n  push.s \"frame\"\n"
    "  conv.s.v\n  call show_debug_message 1\n  popz.v\n  exit\n";

// Files saved with a UTF-8 byte-order mark, as some editors save them: game.json and the assembly
// build and run as the same files without it (the mark was "unexpected character" and "an instruction
// before the first .code").
TEST(ZpbuildFolder, FilesStartingWithAByteOrderMarkBuild) {
    const std::string game = std::string("\xEF\xBB\xBF") + R"({
  "name": "Marked", "window": {"width": 64, "height": 64}, "assembly": ["game.asm"],
  "objects": [{"name": "oA", "events": ["Step_0"]}],
  "rooms": [{"name": "rA", "width": 64, "height": 64,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]
})";
    const std::string code = std::string("\xEF\xBB\xBF") + kShowFrameEachStep;
    ExpectEndsWell(game.c_str(), code.c_str(), 3, "frame", 3);
}

// A window of 10^8 pixels across: the runner shows it on the largest surface it can make, and the
// GUI's edges, far beyond 32 bits there, stay numbers (the sanitizer build stopped at the first frame).
TEST(ZpbuildFolder, AWindowFarWiderThanAnySurfaceRuns) {
    const char* game = R"({
  "name": "WideWindow", "window": {"width": 100000000, "height": 64}, "assembly": ["game.asm"],
  "objects": [{"name": "oA", "events": ["Step_0"]}],
  "rooms": [{"name": "rA", "width": 64, "height": 64,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]
})";
    ExpectEndsWell(game, kShowFrameEachStep, 3, "frame", 3);
}

// A window of 2^31 - 1 pixels drawn through a view: the port scaled to the window is 2^31 pixels in
// floats, past what a viewport takes, and its edges stop at the largest (the sanitizer build stopped
// at the first frame).
TEST(ZpbuildFolder, AViewOfTheWidestWindowDraws) {
    const char* game = R"({
  "name": "WidestWindow", "window": {"width": 2147483647, "height": 2147483647}, "assembly": ["game.asm"],
  "objects": [{"name": "oA", "events": ["Step_0"]}],
  "rooms": [{"name": "rA", "width": 64, "height": 64, "views_enabled": true,
             "views": [{"width": 64, "height": 64, "port_width": 64, "port_height": 64}],
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]
})";
    ExpectEndsWell(game, kShowFrameEachStep, 3, "frame", 3);
}

// A tileset record (a damaged file's) whose borders are near 2^31: its tiles' places on the image are
// reckoned in 64 bits, and the tilemap draws (the sanitizer build stopped at the first tile).
TEST(ZpbuildFolder, ATilesetOfBordersNear32BitsDraws) {
    const char* game = R"({
  "name": "Borders", "window": {"width": 64, "height": 64}, "assembly": ["game.asm"],
  "backgrounds": [{"name": "tsA", "image": "t.png", "tile_width": 2, "tile_height": 2}],
  "objects": [{"name": "oA", "events": ["Step_0"]}],
  "rooms": [{"name": "rA", "width": 64, "height": 64,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]},
                        {"name": "T", "kind": "tilemap",
                         "tilemap": {"tileset": "tsA", "width": 2, "height": 2, "cells": [1, 2, 3, 1]}}]}]
})";
    const char* code = kShowFrameEachStep;
    for (int border : {0, 1}) {
        Folder f;
        f.Write("game.json", game);
        f.Write("game.asm", code);
        f.WriteBytes("t.png", Png(4, 4, 0xFF0000FF));
        const std::string folder = f.path.string(), data = folder + "/data.win";
        test_support::ProcessResult built =
            test_support::RunProcess(KILN_BINARY_DIR "/tools/zpbuild", {folder, "-o", data});
        ASSERT_EQ(built.code, 0) << built.out;
        std::ifstream in(data, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        auto u32 = [&](size_t at) {
            uint32_t v = 0;
            memcpy(&v, bytes.data() + at, 4);
            return v;
        };
        size_t at = 8; // the chunks after "FORM" and its length
        while (at + 8 <= bytes.size() && memcmp(bytes.data() + at, "BGND", 4) != 0)
            at += 8 + u32(at + 4);
        ASSERT_LT(at + 16, bytes.size()) << "no BGND chunk";
        const uint32_t record = u32(at + 12); // the first tileset's record
        ASSERT_LT(record + 0x28, bytes.size());
        const uint32_t borders = 0x40000000;
        memcpy(bytes.data() + record + 0x20 + 4 * border, &borders, 4);
        std::ofstream(data, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        test_support::ProcessResult run = test_support::RunProcess(
            KILN_BINARY_DIR "/runner", {"-game", data},
            {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + folder + "/home",
             "XDG_CACHE_HOME=" + folder + "/home", "KILNWORKS_TEST_FRAME_LIMIT=3"});
        EXPECT_EQ(run.code, 0) << border << ": " << run.out;
        EXPECT_EQ(Lines(run.out, "frame").size(), 3u) << border << ": " << run.out;
    }
}

// A background layer's sprite that carries nine-slice borders: with the slicing off it draws as any
// sprite (it raised the error that only a sprite with the slicing on raises, and the game ended), with
// it on the error is raised.
TEST(ZpbuildFolder, ABackgroundRefusesOnlyASpriteWithNineSliceOn) {
    for (bool on : {false, true}) {
        const std::string game = R"({
  "name": "Slices", "window": {"width": 64, "height": 64}, "assembly": ["game.asm"],
  "sprites": [{"name": "sA", "frames": ["a.png"], "layout": 3,
               "nineslice": {"left": 1, "top": 1, "right": 1, "bottom": 1, "enabled": )" +
                                 std::string(on ? "true" : "false") + R"(}}],
  "objects": [{"name": "oA", "events": ["Step_0"]}],
  "rooms": [{"name": "rA", "width": 64, "height": 64,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]},
                        {"name": "B", "kind": "background", "background": {"sprite": "sA", "htiled": true}}]}]
})";
        Folder f;
        f.WriteBytes("a.png", Png(4, 4, 0xFF0000FF));
        Outcome r = BuildAndRun(
            {{"game.json", game},
             {"game.asm", ".code kwl_Object_oA_Step_0 args=0 locals=0 flags=0\n  push.s "
                          "\"frame\"\n  conv.s.v\n  call show_debug_message 1\n  popz.v\n  exit\n"}},
            3, f);
        ASSERT_EQ(r.built, 0) << r.out;
        const bool refused =
            r.out.find("Background can't draw sprites that have nine-slice drawing enabled") !=
            std::string::npos;
        EXPECT_EQ(refused, on) << r.out;
        if (!on) {
            EXPECT_EQ(r.code, 0) << r.out;
            EXPECT_EQ(Lines(r.out, "frame").size(), 3u) << r.out;
        }
    }
}

// Frames set far past 32 bits by a script (10^20): a layer's background and sprite draw some frame
// of their sprite, and an instance's precise mask meets a point with some frame's mask (the
// sanitizer build stopped at the first of each).
TEST(ZpbuildFolder, FramesPast32BitsDrawAndCollide) {
    const char* game = R"({
  "name": "LayerFrames", "window": {"width": 64, "height": 64}, "assembly": ["game.asm"],
  "sprites": [{"name": "sBox", "frames": ["box.png"], "origin": [16, 16], "collision": 1}],
  "objects": [{"name": "oA", "sprite": "sBox", "events": ["Create_0", "Step_0"]}],
  "rooms": [{"name": "rA", "width": 64, "height": 64,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 16, "y": 16}]}]}]
})";
    const char* code = R"(
.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      push.i 10
      conv.i.v
      call layer_create 1
      pop.v.v self.l
      push.i 0
      conv.i.v
      push.v self.l
      call layer_background_create 2
      pop.v.v self.bg
      push.d 1e20
      conv.d.v
      push.v self.bg
      call layer_background_index 2
      popz.v
      push.i 0
      conv.i.v
      push.i 20
      conv.i.v
      push.i 20
      conv.i.v
      push.v self.l
      call layer_sprite_create 4
      pop.v.v self.sp
      push.d -1e20
      conv.d.v
      push.v self.sp
      call layer_sprite_index 2
      popz.v
      push.d 0
      conv.d.v
      pop.v.v builtin.image_speed
      push.d -1e20
      conv.d.v
      pop.v.v builtin.image_index
      exit
.code kwl_Object_oA_Step_0 args=0 locals=0 flags=0
      push:b 0
      conv.b.v
      push:b 1
      conv.b.v
      push.i 0
      conv.i.v
      push.i 16
      conv.i.v
      push.i 16
      conv.i.v
      call collision_point 5
      push.s "frame: {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      exit
)";
    Folder f;
    f.WriteBytes("box.png", Png(32, 32, 0xFFFFFFFFu));
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 3, f);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Lines(r.out, "frame: ref instance 100001").size(), 3u) << r.out;
}

// A game that ends at an error leaves by the error's own exit: the particle systems and types it
// made (an emitter asset's type at load, the game's own) are freed there too, so the sanitizer
// build's leak check finds none.
TEST(ZpbuildFolder, AGameEndingAtAnErrorFreesItsParticles) {
    const char* game = R"({
  "name": "PartError", "window": {"width": 64, "height": 64}, "assembly": ["game.asm"],
  "particle_emitters": [{"name": "pe", "number": 3, "shape": 1, "life_min": 10, "life_max": 20}],
  "particle_systems": [{"name": "psA", "emitters": [0]}],
  "objects": [{"name": "oA", "events": ["Create_0", "Step_0"]}],
  "rooms": [{"name": "rA", "width": 64, "height": 64,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]
})";
    const char* code = R"(
.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      call part_system_create 0
      pop.v.v self.ps
      call part_type_create 0
      pop.v.v self.pt
      exit
.code kwl_Object_oA_Step_0 args=0 locals=0 flags=0
      push.v self.never_set
      popz.v
      exit
)";
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 4);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("never_set"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("LeakSanitizer"), std::string::npos) << r.out;
}

// A runtime error in assembled code names the line of the assembler text its instruction came from,
// with that line, in the error text; the game ends with the error's exit code. The builder writes the
// lines into the debug side file beside the data file, which the runner reads at start-up.
TEST(ZpbuildFolder, AnErrorInBytecodeNamesItsAssemblerLine) {
    const char* game = R"({
  "name": "LineError", "window": {"width": 64, "height": 64}, "assembly": ["game.asm"],
  "objects": [{"name": "oA", "events": ["Create_0"]}],
  "rooms": [{"name": "rA", "width": 64, "height": 64,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]
})";
    struct Case {
        const char* what;
        std::string body; // the failing instruction is the one marked "; fails"
        const char* message;
    } cases[] = {
        {"a string divided",
         "push.i 1\npop.v.i self.a\npush.s \"text\"\nconv.s.v\npush.v self.a\n"
         "div.v.v ; fails\npopz.v",
         "unable to convert string \"text\" to float"},
        {"an index past the end",
         "push.i 0\nconv.i.v\npush.i 3\nconv.i.v\ncall array_create 2\n"
         "pop.v.v self.arr\npush.i 7\npush.v self.arr[] ; fails\npopz.v",
         "Execution Error - Variable Get"},
        {"a variable never set",
         "push.i 2\npop.v.i self.b\n\n  ; comment lines count too\n"
         "push.v self.never_set ; fails\npopz.v",
         "never_set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string code =
            "; the object's Create event\n.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0\n" + c.body +
            "\nexit\n";
        const size_t at = code.find(" ; fails");
        const int line =
            1 + static_cast<int>(std::count(code.begin(), code.begin() + static_cast<long>(at), '\n'));
        const std::string text = code.substr(code.rfind('\n', at) + 1, at - code.rfind('\n', at) - 1);
        Folder f;
        Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 4, f);
        ASSERT_EQ(r.built, 0) << r.out;
        EXPECT_TRUE(std::filesystem::exists(f.path / "data.zpdebug"));
        EXPECT_EQ(r.code, 255) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" at kwl_Object_oA_Create_0 (line " + std::to_string(line) + ") - " + text +
                             " ; fails\n"),
                  std::string::npos)
            << r.out;
    }
    // A build without assembled units takes away the side file an earlier build left.
    Folder f;
    ASSERT_EQ(
        BuildAndRun({{"game.json", game}, {"game.asm", ".code kwl_Object_oA_Create_0\nexit\n"}}, 1, f).built,
        0);
    ASSERT_TRUE(std::filesystem::exists(f.path / "data.zpdebug"));
    f.Write("game.json", R"({"name": "NoCode", "rooms": [{"name": "rA", "width": 64, "height": 64}]})");
    const std::string folder = f.path.string();
    EXPECT_EQ(
        test_support::RunProcess(KILN_BINARY_DIR "/tools/zpbuild", {folder, "-o", folder + "/data.win"}).code,
        0);
    EXPECT_FALSE(std::filesystem::exists(f.path / "data.zpdebug"));
}

// Structs nested 200,000 deep by a constructor in a loop print as text without running the
// native stack out (the text stops opening them 1000 levels down), and the game goes on.
TEST(ZpbuildFolder, DeeplyNestedStructsPrint) {
    const char* game = R"({
  "name": "DeepStructs", "window": {"width": 64, "height": 64}, "assembly": ["game.asm"],
  "scripts": [{"name": "scr_box", "routines": ["kwl_Script_Box"], "constructors": ["kwl_Script_Box"]}],
  "objects": [{"name": "oA", "events": ["Create_0"]}],
  "rooms": [{"name": "rA", "width": 64, "height": 64,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]
})";
    const char* code = R"(
.code kwl_Script_Box args=1 locals=0 flags=0
      push.v arg.0
      pop.v.v self.inner
      exit
.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      push.i 7
      conv.i.v
      pop.v.v self.a
      push:i 200000
      conv.i.v
      pop.v.v self.i
top:  push.v self.i
      push.i 0
      set.i.v gt
      bf done
      push.v self.a
      pushref kwl_Script_Box
      call @@NewKWLObject@@ 2
      pop.v.v self.a
      push.v self.i
      push.i 1
      sub.i.v
      pop.v.v self.i
      b top
done: push.v self.a
      call string 1
      call string_length 1
      push.s "printed {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      exit
)";
    ExpectEndsWell(game, code, 2, "printed ", 1);
}

// A layer effect of a type the game has no filter or effect for draws the layer plain and says so once,
// naming the layer and the type, however often the room starts.
TEST(ZpbuildFolder, AnEffectTypeTheGameLacksIsNamedOnce) {
    const char* game = R"({
  "name": "NoSuchFx", "window": {"width": 64, "height": 64}, "assembly": ["game.asm"],
  "objects": [{"name": "oA", "events": ["Step_0"]}],
  "rooms": [{"name": "rA", "width": 64, "height": 64,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]},
                        {"name": "Glow", "kind": "effect", "depth": 50,
                         "effect": {"type": "filter_glwo", "enabled": true, "properties": []}}]}]
})";
    const char* code = R"(
.code kwl_Object_oA_Step_0 args=0 locals=0 flags=0
      push.s "starts"
      conv.s.v
      call variable_global_exists 1
      conv.v.b
      bt counted
      push.i 0
      conv.i.v
      pop.v.v global.starts
counted: push.v global.starts
      push.i 1
      add.i.v
      pop.v.v global.starts
      push.v global.starts
      push.i 3
      set.i.v lt
      bf done
      call room_restart 0
      popz.v
done: exit
)";
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 6);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    const std::string said = "Layer Glow: no filter or effect \"filter_glwo\" in this game";
    const size_t first = r.out.find(said);
    EXPECT_NE(first, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(said, first + 1), std::string::npos) << r.out;
}

// script_execute and script_execute_ext run a bytecode script with the arguments they are given (not
// those of the script that calls them), and its result comes back whole: a number, a text.
TEST(ZpbuildFolder, ScriptExecuteHandsBytecodeScriptsTheirArgumentsAndResults) {
    const char* game = R"({
  "name": "ScriptExec", "window": {"width": 64, "height": 64}, "assembly": ["game.asm"],
  "scripts": [{"name": "scr", "routines": ["kwl_Script_tens", "kwl_Script_swap", "kwl_Script_shout"]}],
  "objects": [{"name": "oA", "events": ["Create_0"]}],
  "rooms": [{"name": "rA", "width": 64, "height": 64,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]
})";
    // tens(a, b) = a * 10 + b; swap(a, b) = script_execute(tens, b, a); shout(t) = "!" + t.
    const char* code = R"(.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      push.i 2
      conv.i.v
      push.i 1
      conv.i.v
      pushref kwl_Script_tens
      call script_execute 3
      push.s "got execute => {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      push.i 5
      conv.i.v
      push.i 2
      conv.i.v
      call array_create 2
      pushref kwl_Script_tens
      call script_execute_ext 2
      push.s "got ext => {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      push.i 8
      conv.i.v
      push.i 7
      conv.i.v
      call kwl_Script_swap 2
      push.s "got nested => {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      push.s "hi"
      conv.s.v
      push.i 1
      conv.i.v
      call array_create 2
      pushref kwl_Script_shout
      call script_execute_ext 2
      push.s "got text => {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      push.s "a"
      conv.s.v
      pushref kwl_Script_shout
      call script_execute 2
      call typeof 1
      push.s "got kind => {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      exit
.code kwl_Script_tens args=2 locals=0 flags=0
      push.v arg.0
      push.i 10
      mul.i.v
      push.v arg.1
      add.v.v
      ret.v
.code kwl_Script_swap args=2 locals=0 flags=0
      push.v arg.0
      push.v arg.1
      pushref kwl_Script_tens
      call script_execute 3
      ret.v
.code kwl_Script_shout args=1 locals=0 flags=0
      push.s "!"
      conv.s.v
      push.v arg.0
      add.v.v
      ret.v
)";
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 2);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Lines(r.out, "got "), (std::vector<std::string>{"execute => 12", "ext => 55", "nested => 87",
                                                              "text => !hi", "kind => string"}))
        << r.out;
}

// argument_count and argumentN read the running call's arguments in bytecode, whichever path called
// it: a direct call, a method value through method_call, script_execute; and a caller reads its own
// count again once a call it made returns.
TEST(ZpbuildFolder, ArgumentCountIsTheRunningCallsOnEveryCallPath) {
    const char* game = R"({
  "name": "ArgumentCount", "window": {"width": 64, "height": 64},
  "assembly": ["game.asm"],
  "scripts": [{"name": "scr_r", "routines": ["kwl_Script_cnt", "kwl_Script_second", "kwl_Script_outer"]}],
  "objects": [{"name": "oA", "events": ["Create_0"]}],
  "rooms": [{"name": "rA", "width": 64, "height": 64,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]
})";
    const char* code = R"(.code kwl_Script_cnt args=0 locals=0 flags=0
      push.b argument_count
      ret.v
.code kwl_Script_second args=0 locals=0 flags=0
      push.b argument1
      ret.v
.code kwl_Script_outer args=0 locals=0 flags=0
      push.i 1
      conv.i.v
      push.i 1
      conv.i.v
      push.i 1
      conv.i.v
      call kwl_Script_cnt 3
      popz.v
      push.b argument_count
      ret.v
.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      push.i 1
      conv.i.v
      push.i 1
      conv.i.v
      push.i 1
      conv.i.v
      call kwl_Script_cnt 3
      push.s "count direct: {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      push.i 4
      conv.i.v
      call array_create 1
      pushref kwl_Script_cnt
      call method_call 2
      push.s "count method_call: {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      push.i 1
      conv.i.v
      push.i 1
      conv.i.v
      pushref kwl_Script_cnt
      call script_execute 3
      push.s "count script_execute: {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      push.i 1
      conv.i.v
      call kwl_Script_outer 1
      push.s "count after a nested call: {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      push.i 8
      conv.i.v
      push.i 5
      conv.i.v
      call kwl_Script_second 2
      push.s "second argument: {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      exit
)";
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 2);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Lines(r.out, "count direct: "), std::vector<std::string>{"3"}) << r.out;
    EXPECT_EQ(Lines(r.out, "count method_call: "), std::vector<std::string>{"4"}) << r.out;
    EXPECT_EQ(Lines(r.out, "count script_execute: "), std::vector<std::string>{"2"}) << r.out;
    EXPECT_EQ(Lines(r.out, "count after a nested call: "), std::vector<std::string>{"1"}) << r.out;
    EXPECT_EQ(Lines(r.out, "second argument: "), std::vector<std::string>{"8"}) << r.out;
}

// A tilemap collides through its tileset's collision sprite: the tile's precise mask decides, so a
// point or an instance over the tile's clear half misses, and an empty cell never hits. The tileset
// image is two 8 x 8 tiles; tile 1 is solid in its top half only, and the map is [tile 1, empty].
TEST(ZpbuildFolder, ATilemapCollidesThroughItsTilesetsCollisionSprite) {
    kiln::Image tiles;
    tiles.width = 16, tiles.height = 8;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            for (uint8_t c : {uint8_t{0}, uint8_t{255}, uint8_t{0}, uint8_t(x >= 8 && y < 4 ? 255 : 0)})
                tiles.rgba.push_back(c);
    const std::vector<uint8_t> tilesPng = kiln::EncodePNG(tiles), boxPng = Png(4, 4, 0xFF0000FF);
    const char* game = R"({
  "name": "TileHits", "window": {"width": 64, "height": 64}, "assembly": ["game.asm"],
  "sprites": [{"name": "sTiles", "frames": ["tiles.png"]}, {"name": "sBox", "frames": ["box.png"]}],
  "backgrounds": [{"name": "tsA", "image": "tiles.png", "tile_width": 8, "tile_height": 8,
                   "collision_sprite": "sTiles"}],
  "objects": [{"name": "oA", "sprite": "sBox", "events": ["Create_0"]}],
  "rooms": [{"name": "rA", "width": 64, "height": 64,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 40, "y": 40}]},
                        {"name": "Ground", "kind": "tilemap",
                         "tilemap": {"tileset": "tsA", "width": 2, "height": 1, "cells": [1, 0]}}]}]
})";
    // The query (position_meeting: a point; place_meeting: the 4 x 4 box there), the place, the answer.
    const struct {
        const char* query;
        int x, y;
        bool hit;
    } cases[] = {{"position_meeting", 2, 1, true},   {"position_meeting", 2, 6, false},
                 {"position_meeting", 10, 1, false}, {"place_meeting", 1, 0, true},
                 {"place_meeting", 1, 5, false},     {"place_meeting", 9, 0, false}};
    std::string code = ".code kwl_Object_oA_Create_0 args=0 locals=0 flags=0\n";
    for (const auto& c : cases)
        code += "  push.s \"Ground\"\n  conv.s.v\n  call layer_get_id 1\n  call layer_tilemap_get_id 1\n"
                "  push.i " +
                std::to_string(c.y) + "\n  conv.i.v\n  push.i " + std::to_string(c.x) +
                "\n  conv.i.v\n  call " + c.query + " 3\n  push.s \"hit " + c.query + " " +
                std::to_string(c.x) + " " + std::to_string(c.y) +
                " {0}\"\n  conv.s.v\n"
                "  call show_debug_message 2\n  popz.v\n";
    code += "  exit\n";
    Outcome r = BuildAndRun({{"game.json", game},
                             {"game.asm", code},
                             {"tiles.png", std::string(tilesPng.begin(), tilesPng.end())},
                             {"box.png", std::string(boxPng.begin(), boxPng.end())}},
                            2);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    std::vector<std::string> want;
    for (const auto& c : cases)
        want.push_back(std::string(c.query) + " " + std::to_string(c.x) + " " + std::to_string(c.y) +
                       (c.hit ? " 1" : " 0"));
    EXPECT_EQ(Lines(r.out, "hit "), want) << r.out;
}

} // namespace game_zpbuild_folder_test
} // namespace game_test

namespace game_test {
namespace game_zpbuild_folder_test {

// A sprite frame that is not a picture at all names itself as not a PNG, whatever its length (a
// short one made the picture library speak of a read error); a PNG cut short is refused too.
TEST(ZpbuildFolder, AFrameThatIsNoPngIsNamedSo) {
    const std::vector<uint8_t> png = Png(4, 4, 0xFF0000FF);
    const std::string text = "this is a text file and not a picture of any kind";
    const std::pair<std::vector<uint8_t>, const char*> cases[] = {
        {{'n', 'o', 'p', 'e'}, "f.png: not a PNG file"},
        {std::vector<uint8_t>(text.begin(), text.end()), "f.png: not a PNG file"},
        {{}, "f.png: not a PNG file"},
        {std::vector<uint8_t>(png.begin(), png.begin() + 20), "f.png: "},
    };
    for (const auto& [bytes, error] : cases) {
        Folder f;
        f.WriteBytes("f.png", bytes);
        Outcome r = BuildAndRun(
            {{"game.json", R"({"name": "Frames", "sprites": [{"name": "sA", "frames": ["f.png"]}]})"}}, 1, f);
        EXPECT_EQ(r.built, 1) << r.out;
        EXPECT_NE(r.out.find("sprites[0] sA: f.png: " + f.path.string() + "/" + error), std::string::npos)
            << "wanted: " << error << "\n got: " << r.out;
    }
}

// A sprite loaded in the background is held as textures only: merged into itself twice and assigned
// to another sprite, both keep four frames that draw (red pixels into the surface, not the black
// it was cleared to), and the game runs on to its end.
TEST(ZpbuildFolder, ABackgroundLoadedSpriteMergedIntoItselfDraws) {
    const char* game = R"({
  "name": "SelfMerge", "window": {"width": 16, "height": 16}, "assembly": ["game.asm"],
  "objects": [{"name": "oA", "events": ["Create_0", "Step_0"]}],
  "rooms": [{"name": "rA", "width": 16, "height": 16,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]
})";
    const char* code = R"(
.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      push.i 1
      conv.i.v
      push.i 0
      conv.i.v
      push.i 0
      conv.i.v
      push.i 1
      conv.i.v
      push.s "red.png"
      conv.s.v
      call sprite_add_ext 5
      pop.v.v global.x
      push.i 4
      conv.i.v
      push.i 8
      conv.i.v
      call surface_create 2
      pop.v.v global.s
      exit
.code kwl_Object_oA_Step_0 args=0 locals=0 flags=0
      push.g x
      call sprite_get_number 1
      conv.v.b
      bf wait
      push.g x
      push.g x
      call sprite_merge 2
      popz.v
      push.g x
      push.g x
      call sprite_merge 2
      popz.v
      push.i 0
      conv.i.v
      push.i 0
      conv.i.v
      push.i 0
      conv.i.v
      push.i 0
      conv.i.v
      push.i 4
      conv.i.v
      push.i 4
      conv.i.v
      push.i 0
      conv.i.v
      push.i 0
      conv.i.v
      push.g s
      call sprite_create_from_surface 9
      pop.v.v global.y
      push.g x
      push.g y
      call sprite_assign 2
      popz.v
      push.g s
      call surface_set_target 1
      popz.v
      push.i 0
      conv.i.v
      call draw_clear 1
      popz.v
      push.i 0
      conv.i.v
      push.i 0
      conv.i.v
      push.i 3
      conv.i.v
      push.g x
      call draw_sprite 4
      popz.v
      push.i 0
      conv.i.v
      push.i 4
      conv.i.v
      push.i 3
      conv.i.v
      push.g y
      call draw_sprite 4
      popz.v
      call surface_reset_target 0
      popz.v
      push.i 1
      conv.i.v
      push.i 5
      conv.i.v
      push.g s
      call surface_getpixel 3
      push.i 1
      conv.i.v
      push.i 1
      conv.i.v
      push.g s
      call surface_getpixel 3
      push.g y
      call sprite_get_number 1
      push.g x
      call sprite_get_number 1
      push.s "merged {0} {1} {2} {3}"
      conv.s.v
      call show_debug_message 5
      popz.v
      call game_end 0
      popz.v
wait: exit
)";
    Folder f;
    f.WriteBytes("red.png", Png(4, 4, 0xFF0000FF));
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 60, f);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Lines(r.out, "merged "), std::vector<std::string>{"4 4 255 255"}) << r.out;
}

// A shader whose stage the device refuses is reported when a game applies it as that shader's
// compilation error, naming the shader and the stage, not as an error of the event that set it.
TEST(ZpbuildFolder, ApplyingAShaderThatFailedToCompileNamesTheShaderAndItsStage) {
    const char* vertex = "#version 330 core\nuniform mat4 kw_Matrices[5];\nin vec3 in_Position;\n"
                         "void main() { gl_Position = kw_Matrices[4] * vec4(in_Position, 1.0); }\n";
    const char* fragment = "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    const char* broken = "#version 330 core\nvoid main() { this is not a shader }\n";
    const struct {
        bool vertexBroken;
        const char* expected;
    } cases[] = {
        {false, "ERROR!!! :: FATAL ERROR in Fragment Shader compilation\n\nShaderName: shBad\n\n\n"
                "Pixel shader not compatible with this device\n"},
        {true, "ERROR!!! :: FATAL ERROR in Vertex Shader compilation\n\nShaderName: shBad\n\n\n"
               "Vertex shader not compatible with this device\n"},
    };
    const char* game = R"({
  "name": "BadShader", "window": {"width": 16, "height": 16}, "assembly": ["game.asm"],
  "shaders": [{"name": "shBad", "vertex": "s.vsh", "fragment": "s.fsh"}],
  "objects": [{"name": "oA", "events": ["Create_0"]}],
  "rooms": [{"name": "rA", "width": 16, "height": 16,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]
})";
    const char* code = R"(
.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      push.i 0
      conv.i.v
      call shader_set 1
      popz.v
      exit
)";
    for (const auto& c : cases) {
        Outcome r = BuildAndRun({{"game.json", game},
                                 {"game.asm", code},
                                 {"s.vsh", c.vertexBroken ? broken : vertex},
                                 {"s.fsh", c.vertexBroken ? fragment : broken}},
                                3);
        ASSERT_EQ(r.built, 0) << r.out;
        EXPECT_NE(r.out.find(c.expected), std::string::npos)
            << "wanted: " << c.expected << "\n got: " << r.out;
        EXPECT_EQ(r.out.find("of Create Event"), std::string::npos) << r.out;
    }
}

} // namespace game_zpbuild_folder_test
} // namespace game_test

namespace game_test {
namespace game_zpbuild_folder_test {

// A global's name used on an instance or as a struct's key is a variable of its own there: writing
// self.a in a game with global.a leaves the instance's x alone, and a struct keeps both a and x, under
// their own names. The globals keep their values, by name too, and through a save and load.
TEST(ZpbuildFolder, AGlobalsNameElsewhereIsAVariableOfItsOwn) {
    const char* game = R"({
  "name": "GlobalNames", "window": {"width": 32, "height": 32}, "assembly": ["game.asm"],
  "objects": [{"name": "oA", "events": ["Create_0", "Step_0"]}],
  "rooms": [{"name": "rA", "width": 32, "height": 32,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 3, "y": 4}]}]}]
})";
    const char* code = R"(
.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      push.i 5
      conv.i.v
      pop.v.v global.a
      push.i 6
      conv.i.v
      pop.v.v global.b
      push.i 7
      conv.i.v
      pop.v.v self.a
      push.s "b"
      conv.s.v
      call variable_global_get 1
      push.s "a"
      conv.s.v
      call variable_global_get 1
      push.v global.a
      push.v self.a
      push.v builtin.y
      push.v builtin.x
      push.s "instance {0} {1} {2} {3} {4} {5}"
      conv.s.v
      call show_debug_message 7
      popz.v
      push.s "{\"a\": 1, \"x\": 2, \"b\": 3}"
      conv.s.v
      call json_parse 1
      pop.v.v self.s
      push.s "b"
      conv.s.v
      push.v self.s
      call variable_struct_get 2
      push.s "x"
      conv.s.v
      push.v self.s
      call variable_struct_get 2
      push.s "a"
      conv.s.v
      push.v self.s
      call variable_struct_get 2
      push.s "struct {0} {1} {2}"
      conv.s.v
      call show_debug_message 4
      popz.v
      push.v self.s
      call variable_struct_get_names 1
      pop.v.v self.names
      push:b 1
      conv.b.v
      push.v self.names
      call array_sort 2
      popz.v
      push.v self.names
      push.s "names {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      push.s "globals.sav"
      conv.s.v
      call game_save 1
      popz.v
      push.i 0
      conv.i.v
      pop.v.v global.a
      push.s "globals.sav"
      conv.s.v
      call game_load 1
      popz.v
      exit
.code kwl_Object_oA_Step_0 args=0 locals=0 flags=0
      push.v global.a
      push.s "loaded {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      exit
)";
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 2);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Lines(r.out, "instance "), std::vector<std::string>{"3 4 7 5 5 6"}) << r.out;
    EXPECT_EQ(Lines(r.out, "struct "), std::vector<std::string>{"1 2 3"}) << r.out;
    EXPECT_EQ(Lines(r.out, "names "), std::vector<std::string>{"[ \"a\",\"b\",\"x\" ]"}) << r.out;
    EXPECT_EQ(Lines(r.out, "loaded "), (std::vector<std::string>{"5", "5"})) << r.out;
}

// Globals named like built-in variables (an instance's x, the game's score) are saved and loaded with
// the others, and the ones between them keep their own values.
TEST(ZpbuildFolder, GlobalsNamedLikeBuiltInVariablesSurviveASaveAndLoad) {
    const char* game = R"({
  "name": "BuiltinGlobals", "window": {"width": 32, "height": 32}, "assembly": ["game.asm"],
  "objects": [{"name": "oA", "events": ["Create_0", "Step_0"]}],
  "rooms": [{"name": "rA", "width": 32, "height": 32,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 3, "y": 4}]}]}]
})";
    std::string code = ".code kwl_Object_oA_Create_0 args=0 locals=0 flags=0\n";
    const char* names[] = {"x", "a", "score", "b", "depth"};
    auto setAll = [&](int base) {
        for (int i = 0; i < 5; ++i)
            code += "      push.i " + std::to_string(base + i) + "\n      conv.i.v\n      pop.v.v global." +
                    names[i] + "\n";
    };
    auto call = [&](const char* function) {
        code += std::string("      push.s \"globals.sav\"\n      conv.s.v\n      call ") + function +
                " 1\n      popz.v\n";
    };
    setAll(10);
    call("game_save");
    setAll(0);
    call("game_load");
    code += "      exit\n.code kwl_Object_oA_Step_0 args=0 locals=0 flags=0\n";
    for (int i = 4; i >= 0; --i)
        code += std::string("      push.v global.") + names[i] + "\n";
    code += "      push.v builtin.x\n      push.s \"globals {0} {1} {2} {3} {4} {5}\"\n      conv.s.v\n"
            "      call show_debug_message 7\n      popz.v\n      exit\n";
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 2);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Lines(r.out, "globals "), (std::vector<std::string>{"3 10 11 12 13 14", "3 10 11 12 13 14"}))
        << r.out;
}

} // namespace game_zpbuild_folder_test
} // namespace game_test

namespace game_test {
namespace game_zpbuild_folder_test {

// An instance's own built-in variable named in the built-in form (push.v builtin.x) while self is no
// instance, here a struct in a with-block: it is the struct's variable, as the self form has it. The
// instance's setters and getters once ran on the struct (writing x moved an instance that was not
// there: the runner crashed) and read past it (bbox_left). Each pair of lines compares the two forms.
TEST(ZpbuildFolder, InstanceBuiltInsOnAStructAreTheStructsVariables) {
    const std::string game = R"({
  "name": "StructSelf", "window": {"width": 32, "height": 32}, "assembly": ["game.asm"],
  "objects": [{"name": "oA", "events": ["Create_0"]}],
  "rooms": [{"name": "rA", "width": 32, "height": 32,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 3, "y": 4}]}]}]
})";
    std::string code = R"(.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      push.s "{\"a\":1}"
      conv.s.v
      call json_parse 1
      pop.v.v global.st
      push.v global.st
      pushenv struct e1
b1:   push.i 5
      conv.i.v
      pop.v.v builtin.x
      push.i 6
      conv.i.v
      pop.v.v self.y
      push.v self.y
      push.v builtin.y
      push.v self.x
      push.v builtin.x
      push.s "forms {0} {1} {2} {3}"
      conv.s.v
      call show_debug_message 5
      popz.v
e1:   popenv b1
      push.v builtin.y
      push.v builtin.x
      push.s "instance {0} {1}"
      conv.s.v
      call show_debug_message 3
      popz.v
      push.v global.st
      pushenv struct e2
b2:   push.v builtin.bbox_left
      popz.v
e2:   popenv b2
      exit
)";
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 2);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(Lines(r.out, "forms "), (std::vector<std::string>{"5 5 6 6"})) << r.out;
    EXPECT_EQ(Lines(r.out, "instance "), (std::vector<std::string>{"3 4"})) << "the instance did not move\n"
                                                                            << r.out;
    EXPECT_NE(r.out.find("Variable Get -6.bbox_left"), std::string::npos)
        << "a built-in the struct lacks is not set, as in the self form\n"
        << r.out;
}

// A game that makes 10,000 copies of a room with views (room_duplicate gives each copy cameras of its
// own, 80,000 in all) and then visits every copy, one a frame. Each room start clones the copy's
// cameras and each room end destroys the clones: with the camera table walked slot by slot for every
// camera made, found and destroyed, the tour took minutes. The game stops itself when it runs out of
// its time and says where it was.
// A room of many layers of one depth (as a level editor writes them) is loaded and started in
// processor time that grows with its layers, not with their square.
TEST(ZpbuildFolder, ARoomOfFiftyThousandLayersStartsQuickly) {
    std::string layers;
    for (int i = 0; i < 50000; ++i)
        layers += R"(, {"name": "L)" + std::to_string(i) + R"("})";
    const std::string game = R"({
  "name": "Layers", "window": {"width": 32, "height": 32}, "assembly": ["game.asm"],
  "objects": [{"name": "oA", "events": ["Create_0"]}],
  "rooms": [{"name": "rA", "width": 32, "height": 32,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]})" +
                             layers + "]}]}";
    const char* code = R"(
.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      call layer_get_all 0
      call array_length 1
      push.s "layers: {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      exit
)";
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 2);
    getrusage(RUSAGE_CHILDREN, &after);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Lines(r.out, "layers: "), std::vector<std::string>{"50001"}) << r.out;
    EXPECT_LT(ProcessorSeconds(after) - ProcessorSeconds(before), 4.0)
        << "processor seconds to build and run";
}

// Eight thousand instances a frame, each at a depth of its own: an instance placed at a depth finds
// the layer made for that depth without walking every layer above it (each placing walked the
// room's list: 6 processor seconds for 30 frames), and still shares it with the other instances at
// that depth, but not with a layer moved away from it since.
TEST(ZpbuildFolder, InstancesAtThousandsOfDepthsFindTheirLayersQuickly) {
    const char* game = R"({
  "name": "Depths", "window": {"width": 32, "height": 32}, "speed": 1000, "assembly": ["game.asm"],
  "objects": [{"name": "oSpawner", "events": ["Step_0"]}, {"name": "oChurn", "events": ["Step_0"]}],
  "rooms": [{"name": "rA", "width": 32, "height": 32, "speed": 1000,
             "layers": [{"name": "I", "instances": [{"object": "oSpawner", "x": 0, "y": 0}]}]}]
})";
    const char* code = R"(.code kwl_Object_oChurn_Step_0 args=0 locals=0 flags=0
      call instance_destroy 0
      popz.v
      exit
.code kwl_Object_oSpawner_Step_0 args=0 locals=3 flags=0
      push.i 0
      conv.i.v
      pop.v.v local.i
lp: push.l i
      push.i 8000
      conv.i.v
      set.v.v lt
      bf made
      push.i 1
      conv.i.v
      push.l i
      push.i 0
      conv.i.v
      push.i 0
      conv.i.v
      call instance_create_depth 4
      popz.v
      push.l i
      push.i 1
      add.i.v
      pop.v.v local.i
      b lp
made: push.i 1
      conv.i.v
      push.i 7
      conv.i.v
      push.i 0
      conv.i.v
      push.i 0
      conv.i.v
      call instance_create_depth 4
      pop.v.v local.a
      push.s "layer"
      conv.s.v
      push.l a
      call variable_instance_get 2
      pop.v.v local.a
      push.i 1
      conv.i.v
      push.i 7
      conv.i.v
      push.i 0
      conv.i.v
      push.i 0
      conv.i.v
      call instance_create_depth 4
      pop.v.v local.b
      push.s "layer"
      conv.s.v
      push.l b
      call variable_instance_get 2
      pop.v.v local.b
      push.i 9000
      conv.i.v
      push.l a
      call layer_depth 2
      popz.v
      push.i 1
      conv.i.v
      push.i 7
      conv.i.v
      push.i 0
      conv.i.v
      push.i 0
      conv.i.v
      call instance_create_depth 4
      pop.v.v local.c
      push.s "layer"
      conv.s.v
      push.l c
      call variable_instance_get 2
      pop.v.v local.c
      push.l c
      call layer_get_depth 1
      pop.v.v local.i
      push.l a
      push.l b
      set.v.v eq
      pop.v.b local.a
      push.l b
      push.l c
      set.v.v eq
      pop.v.b local.b
      push.l i
      push.l b
      push.l a
      push.s "same {0} moved {1} depth {2}"
      conv.s.v
      call show_debug_message 4
      popz.v
      exit
)";
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 30);
    getrusage(RUSAGE_CHILDREN, &after);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Lines(r.out, "same "), std::vector<std::string>(30, "1 moved 0 depth 7")) << r.out;
    EXPECT_LT(ProcessorSeconds(after) - ProcessorSeconds(before), 3.0 * kTestMemoryScale)
        << "processor seconds to build and run";
}

// A game whose sequence sqA, 100,000 frames long, has one graphic track with a keyframe of length 1 at
// each of `frames` (in that order), and whose room holds one oA running its Create event.
std::string KeyframeSequenceGame(const std::vector<int>& frames) {
    std::string keyframes;
    for (int frame : frames)
        keyframes += (keyframes.empty() ? R"({"frame": )" : R"(, {"frame": )") + std::to_string(frame) +
                     R"(, "length": 1, "keys": [{"index": 0}]})";
    return R"({
  "name": "Keyframes", "window": {"width": 32, "height": 32}, "assembly": ["game.asm"],
  "sprites": [{"name": "sA", "frames": ["a.png"]}],
  "sequences": [{"name": "sqA", "length": 100000,
                 "tracks": [{"type": "GraphicTrack", "name": "pic", "keyframes": [)" +
           keyframes + R"(]}]}],
  "objects": [{"name": "oA", "events": ["Create_0"]}],
  "rooms": [{"name": "rA", "width": 32, "height": 32,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]})";
}

// A sequence whose track holds 100,000 keyframes (one a frame, as a long animation has them) loads in
// processor time that grows with them: each keyframe searched the whole store for its place and took
// 20 s to start the game.
TEST(ZpbuildFolder, ASequenceOfAHundredThousandKeyframesLoadsQuickly) {
    std::vector<int> rising(100000);
    for (int i = 0; i < 100000; ++i)
        rising[i] = i;
    const std::string game = KeyframeSequenceGame(rising);
    const char* code = R"(
.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      push.s "tracks"
      conv.s.v
      push.i 0
      conv.i.v
      call sequence_get 1
      call variable_struct_get 2
      pop.v.v self.tracks
      push.s "keyframes"
      conv.s.v
      push.i 0
      conv.i.v
      push.v self.tracks
      call array_get 2
      call variable_struct_get 2
      call array_length 1
      push.s "keyframes: {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      exit
)";
    Folder f;
    f.WriteBytes("a.png", Png(2, 2, 0xFF0000FF));
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 2, f);
    getrusage(RUSAGE_CHILDREN, &after);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Lines(r.out, "keyframes: "), std::vector<std::string>{"100000"}) << r.out;
    EXPECT_LT(ProcessorSeconds(after) - ProcessorSeconds(before), 4.0 * kTestMemoryScale)
        << "processor seconds to build and run";
}

// The keyframes of a track written in falling frames, or in no order, load in processor time that
// grows with them, as rising ones do: each went into its place in the sorted store one by one and a
// falling track of 100,000 took 20 s. The store holds each frame once, in rising frames.
TEST(ZpbuildFolder, KeyframesInAnyOrderLoadQuickly) {
    Folder f;
    f.WriteBytes("a.png", Png(2, 2, 0xFF0000FF));
    const char* code = R"(
.code kwl_Object_oA_Create_0 args=0 locals=1 flags=0
      push.s "tracks"
      conv.s.v
      push.i 0
      conv.i.v
      call sequence_get 1
      call variable_struct_get 2
      pop.v.v self.tracks
      push.s "keyframes"
      conv.s.v
      push.i 0
      conv.i.v
      push.v self.tracks
      call array_get 2
      call variable_struct_get 2
      pop.v.v self.keys
      push.v self.keys
      call array_length 1
      push.s "keyframes: {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      push.i 0
      pop.v.i local.i
next: push.l i
      push.v self.keys
      call array_length 1
      set.v.v lt
      bf done
      push.s "frame"
      conv.s.v
      push.l i
      push.v self.keys
      call array_get 2
      call variable_struct_get 2
      push.l i
      set.v.v ne
      bf same
      push.l i
      push.s "out of place: {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
same: push.l i
      push.i 1
      add.i.v
      pop.v.v local.i
      b next
done: exit
)";
    for (const char* order : {"falling", "shuffled"}) {
        std::vector<int> frames(100000);
        for (int i = 0; i < 100000; ++i)
            frames[i] = std::string(order) == "falling" ? 99999 - i : static_cast<int>((i * 7919LL) % 100000);
        const std::string game = KeyframeSequenceGame(frames);
        rusage before{}, after{};
        getrusage(RUSAGE_CHILDREN, &before);
        Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 2, f);
        getrusage(RUSAGE_CHILDREN, &after);
        ASSERT_EQ(r.built, 0) << order << "\n" << r.out;
        EXPECT_EQ(r.code, 0) << order << "\n" << r.out;
        EXPECT_EQ(Lines(r.out, "keyframes: "), std::vector<std::string>{"100000"}) << order;
        EXPECT_EQ(Lines(r.out, "out of place: "), std::vector<std::string>{}) << order;
        EXPECT_LT(ProcessorSeconds(after) - ProcessorSeconds(before), 4.0 * kTestMemoryScale)
            << order << ": processor seconds to build and run";
    }
}

// A script that gives a track of 100,000 keyframes its own keyframes back (read, edited and written)
// is done in processor time that grows with them: each keyframe was looked for among all the track
// held, 13 s in all. The track keeps them, in their order.
TEST(ZpbuildFolder, ATrackGivenItsHundredThousandKeyframesBackTakesThemQuickly) {
    std::vector<int> rising(100000);
    for (int i = 0; i < 100000; ++i)
        rising[i] = i;
    const std::string game = KeyframeSequenceGame(rising);
    const char* code = R"(
.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      push.s "tracks"
      conv.s.v
      push.i 0
      conv.i.v
      call sequence_get 1
      call variable_struct_get 2
      pop.v.v self.tracks
      push.i 0
      conv.i.v
      push.v self.tracks
      call array_get 2
      pop.v.v self.track
      push.s "keyframes"
      conv.s.v
      push.v self.track
      call variable_struct_get 2
      push.s "keyframes"
      conv.s.v
      push.v self.track
      call variable_struct_set 3
      popz.v
      push.s "keyframes"
      conv.s.v
      push.v self.track
      call variable_struct_get 2
      pop.v.v self.keys
      push.s "frame"
      conv.s.v
      push:i 99999
      conv.i.v
      push.v self.keys
      call array_get 2
      call variable_struct_get 2
      push.v self.keys
      call array_length 1
      push.s "keyframes: {0}, the last at {1}"
      conv.s.v
      call show_debug_message 3
      popz.v
      exit
)";
    Folder f;
    f.WriteBytes("a.png", Png(2, 2, 0xFF0000FF));
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 2, f);
    getrusage(RUSAGE_CHILDREN, &after);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Lines(r.out, "keyframes: "), std::vector<std::string>{"100000, the last at 99999"}) << r.out;
    EXPECT_LT(ProcessorSeconds(after) - ProcessorSeconds(before), 4.0 * kTestMemoryScale)
        << "processor seconds to build and run";
}

// A game of many audio groups (one per level, say) is built in processor time that grows with them,
// not with their square; each group with sounds still gets its file beside the data file.
TEST(ZpbuildFolder, FortyThousandAudioGroupsBuildQuickly) {
    std::string groups = R"("audiogroup_default")";
    for (int i = 1; i < 40000; ++i)
        groups += R"(, "level)" + std::to_string(i) + R"(")";
    const Folder f;
    f.WriteBytes("a.wav", MakeWave(1, 16, 22050, std::vector<uint8_t>(64, 0x10)));
    const std::string game = R"({
  "name": "Groups", "window": {"width": 32, "height": 32}, "assembly": ["game.asm"],
  "audio_groups": [)" + groups +
                             R"(],
  "sounds": [{"name": "sndLast", "file": "a.wav", "group": 39999}],
  "objects": [{"name": "oA", "events": ["Create_0"]}],
  "rooms": [{"name": "rA", "width": 32, "height": 32,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]})";
    const char* code = R"(
.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      exit
)";
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 2, f);
    getrusage(RUSAGE_CHILDREN, &after);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(std::filesystem::exists(f.path / "audiogroup39999.dat"));
    EXPECT_LT(ProcessorSeconds(after) - ProcessorSeconds(before), 4.0)
        << "processor seconds to build and run";
}

// A game whose audio group file went missing or was damaged after the build: the runner's output
// names the file, and for a damaged one each sound that will not play, while the group's other
// sounds still load and the game hears of it through its Save-Load event.
TEST(ZpbuildFolder, AMissingOrDamagedAudioGroupFileIsNamed) {
    const std::string game = R"({
  "name": "GroupFiles", "window": {"width": 32, "height": 32}, "assembly": ["game.asm"],
  "audio_groups": ["audiogroup_default", "music"],
  "sounds": [{"name": "sndA", "file": "a.wav", "group": 1}, {"name": "sndB", "file": "b.wav", "group": 1}],
  "objects": [{"name": "oA", "events": ["Create_0", "Other_72"]}],
  "rooms": [{"name": "rA", "width": 32, "height": 32,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]})";
    const char* code = R"(
.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      push.i 1
      conv.i.v
      call audio_group_load 1
      push.s "load {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      exit
.code kwl_Object_oA_Other_72 args=0 locals=0 flags=0
      push.s "group_id"
      conv.s.v
      push.b async_load
      call ds_map_find_value 2
      push.s "loaded group {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      exit
)";
    struct Case {
        const char* what;
        void (*damage)(const std::filesystem::path& file);
        const char* load;
        const char* message;
    } cases[] = {
        {"missing", [](const std::filesystem::path& file) { std::filesystem::remove(file); }, "load 0\n",
         "Failed to load audiogroup1.dat\n"},
        {"an image overwritten",
         [](const std::filesystem::path& file) {
             std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
             uint32_t at = 0;
             f.seekg(24); // the second entry's offset
             f.read(reinterpret_cast<char*>(&at), 4);
             f.seekp(at + 4);
             f.write("AAAAAAAA", 8);
         },
         "load 1\n", "audiogroup1.dat: the image of sound sndB (entry 1) is damaged; it cannot play\n"},
        {"an entry short",
         [](const std::filesystem::path& file) {
             std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(16);
             f.write("\1\0\0\0", 4);
         },
         "load 1\n", "audiogroup1.dat: the file holds no image for sound sndB (entry 1); it cannot play\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Folder f;
        f.WriteBytes("a.wav", MakeWave(1, 16, 22050, std::vector<uint8_t>(64, 0x10)));
        f.WriteBytes("b.wav", MakeWave(1, 16, 22050, std::vector<uint8_t>(64, 0x20)));
        f.Write("game.json", game);
        f.Write("game.asm", code);
        const std::string data = (f.path / "data.win").string();
        test_support::ProcessResult built =
            test_support::RunProcess(KILN_BINARY_DIR "/tools/zpbuild", {f.path.string(), "-o", data});
        ASSERT_EQ(built.code, 0) << built.out;
        c.damage(f.path / "audiogroup1.dat");
        test_support::ProcessResult run = test_support::RunProcess(
            KILN_BINARY_DIR "/runner", {"-game", data},
            {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
             "XDG_DATA_HOME=" + f.path.string() + "/home", "KILNWORKS_TEST_FRAME_LIMIT=10"});
        EXPECT_EQ(run.code, 0) << run.out;
        EXPECT_NE(run.out.find(c.load), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("sound sndA"), std::string::npos) << "the good sound is not named\n"
                                                                 << run.out;
        EXPECT_EQ(run.out.find("loaded group 1\n") != std::string::npos, std::string(c.load) == "load 1\n")
            << run.out;
    }
}

// A sound kept compressed (decoded only while it plays) whose image was damaged after the build past
// its "OggS" start, in the data file or in its group's file: loading it names the sound, where only
// its plays told of an undecodable stream, without the sound's name. The game runs on, and the
// whole sound beside it is not named.
TEST(ZpbuildFolder, ACompressedSoundDamagedPastItsStartIsNamedWhenItLoads) {
    std::ifstream in(KILN_BINARY_DIR "/fixtures/audio/tone_mono.ogg", std::ios::binary);
    const std::vector<uint8_t> ogg{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GT(ogg.size(), 1000u) << "the build's Ogg fixture";
    const char* game = R"({
  "name": "DamagedOgg", "window": {"width": 32, "height": 32}, "assembly": ["game.asm"],
  "audio_groups": ["audiogroup_default", "music"],
  "sounds": [{"name": "sndA", "file": "a.ogg", "kind": "ogg"}, {"name": "sndWhole", "file": "a.ogg", "kind": "ogg"},
             {"name": "sndB", "file": "a.ogg", "kind": "ogg", "group": 1}],
  "objects": [{"name": "oA", "events": ["Create_0", "Other_72"]}],
  "rooms": [{"name": "rA", "width": 32, "height": 32,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]})";
    const char* code = R"(
.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      push.i 1
      conv.i.v
      call audio_group_load 1
      popz.v
      push:b 0
      conv.b.v
      push.i 1
      conv.i.v
      push.i 0
      conv.i.v
      call audio_play_sound 3
      push.i 0
      set.i.v ge
      conv.b.v
      push.s "played A {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      exit
.code kwl_Object_oA_Other_72 args=0 locals=0 flags=0
      push:b 0
      conv.b.v
      push.i 1
      conv.i.v
      push.i 2
      conv.i.v
      call audio_play_sound 3
      push.i 0
      set.i.v ge
      conv.b.v
      push.s "played B {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      exit
)";
    // Overwrites 16 bytes at `at` bytes into the file's first image (its first "OggS").
    auto damage = [](const std::filesystem::path& file, size_t at) {
        std::ifstream i(file, std::ios::binary);
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(i), {}};
        i.close();
        const uint8_t capture[] = {'O', 'g', 'g', 'S'};
        const auto start = std::search(bytes.begin(), bytes.end(), std::begin(capture), std::end(capture));
        ASSERT_NE(start, bytes.end()) << file;
        ASSERT_LT(static_cast<size_t>(start - bytes.begin()) + at + 16, bytes.size()) << file;
        std::fill_n(start + static_cast<std::ptrdiff_t>(at), 16, 'A');
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    struct Case {
        const char* what;
        size_t at;
    } cases[] = {
        {"the first page's header", 4}, {"the identification header", 30}, {"the setup header", 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Folder f;
        f.WriteBytes("a.ogg", ogg);
        f.Write("game.json", game);
        f.Write("game.asm", code);
        const std::string data = (f.path / "data.win").string();
        test_support::ProcessResult built =
            test_support::RunProcess(KILN_BINARY_DIR "/tools/zpbuild", {f.path.string(), "-o", data});
        ASSERT_EQ(built.code, 0) << built.out;
        damage(data, c.at);
        damage(f.path / "audiogroup1.dat", c.at);
        test_support::ProcessResult run = test_support::RunProcess(
            KILN_BINARY_DIR "/runner", {"-game", data},
            {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
             "XDG_DATA_HOME=" + f.path.string() + "/home", "KILNWORKS_TEST_FRAME_LIMIT=10"});
        EXPECT_EQ(run.code, 0) << run.out;
        for (const char* message :
             {"AUDO: the image of sound sndA (entry 0) is damaged; it cannot play\n",
              "audiogroup1.dat: the image of sound sndB (entry 0) is damaged; it cannot play\n",
              "played A 1\n", "played B 1\n"})
            EXPECT_NE(run.out.find(message), std::string::npos) << message << run.out;
        EXPECT_EQ(run.out.find("sound sndWhole"), std::string::npos) << "the whole sound is not named\n"
                                                                     << run.out;
    }
}

// A group that holds only a streamed sound gets its group file too: the game loads the group and
// then plays the sound, where the load found no file and the sound was refused for good.
TEST(ZpbuildFolder, AGroupOfStreamedSoundsAloneLoadsAndPlays) {
    const Folder f;
    std::ifstream in(KILN_BINARY_DIR "/fixtures/audio/tone_mono.ogg", std::ios::binary);
    const std::vector<uint8_t> ogg{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GT(ogg.size(), 1000u) << "the build's Ogg fixture";
    f.WriteBytes("music.ogg", ogg);
    const char* game = R"({
  "name": "StreamGroup", "window": {"width": 32, "height": 32}, "assembly": ["game.asm"],
  "audio_groups": ["audiogroup_default", "music"],
  "sounds": [{"name": "sndMusic", "file": "music.ogg", "kind": "stream", "group": 1}],
  "objects": [{"name": "oA", "events": ["Create_0", "Other_72"]}],
  "rooms": [{"name": "rA", "width": 32, "height": 32,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]})";
    const char* code = R"(
.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      push.i 1
      conv.i.v
      call audio_group_load 1
      push.s "load {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      exit
.code kwl_Object_oA_Other_72 args=0 locals=0 flags=0
      push:b 0
      conv.b.v
      push.i 1
      conv.i.v
      push.i 0
      conv.i.v
      call audio_play_sound 3
      push.i 0
      set.i.v ge
      conv.b.v
      push.s "playing {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      exit
)";
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 10, f);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(std::filesystem::exists(f.path / "audiogroup1.dat"));
    EXPECT_NE(r.out.find("load 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("playing 1\n"), std::string::npos) << r.out;
}

TEST(ZpbuildFolder, TenThousandDuplicatedRoomsAreMadeAndVisitedQuickly) {
    const char* json = R"({
  "name": "Duplicates", "window": {"width": 32, "height": 32}, "speed": 1e9,
  "assembly": ["game.asm"],
  "objects": [{"name": "oTour", "persistent": true, "events": ["Create_0", "Other_4"]}],
  "rooms": [{"name": "rStart", "width": 32, "height": 32,
             "layers": [{"name": "I", "instances": [{"object": "oTour", "x": 0, "y": 0}]}]},
            {"name": "rViews", "width": 64, "height": 64, "views_enabled": true,
             "views": [{"x": 0, "y": 0, "width": 32, "height": 32, "port_x": 0, "port_y": 0,
                        "port_width": 32, "port_height": 32}]}]
})";
    // global.budget: 60 s from the start, for making and visiting alike.
    const char* code = R"(
.code kwl_Object_oTour_Create_0 args=0 locals=0 flags=0
      call get_timer 0
      push.d 60000000
      conv.d.v
      add.v.v
      pop.v.v global.budget
      push.i 1
      conv.i.v
      call room_duplicate 1
      pop.v.v global.first
      push.v global.first
      pop.v.v global.last
make: push.v global.last
      push.v global.first
      sub.v.v
      push.i 9999
      set.i.v lt
      bf made
      call get_timer 0
      push.v global.budget
      set.v.v lt
      bf late
      push.i 1
      conv.i.v
      call room_duplicate 1
      pop.v.v global.last
      b make
made: push.v global.first
      call room_goto 1
      popz.v
      exit
late: push.v global.last
      push.s "out of time making room {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      call game_end 0
      popz.v
      exit
.code kwl_Object_oTour_Other_4 args=0 locals=0 flags=0
      push.b room
      conv.v.i
      push.v global.first
      set.v.i lt
      bf tour
      exit
tour: call get_timer 0
      push.v global.budget
      set.v.v lt
      bf late
      push.b room
      conv.v.i
      push.v global.last
      set.v.i eq
      bf next
      push.v global.last
      push.v global.first
      sub.v.v
      push.i 1
      add.i.v
      push.s "visited {0} rooms"
      conv.s.v
      call show_debug_message 2
      popz.v
      call game_end 0
      popz.v
      exit
next: push.b room
      conv.v.i
      push.i 1
      add.i.i
      conv.i.v
      call room_goto 1
      popz.v
      exit
late: push.b room
      push.s "out of time in room {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      call game_end 0
      popz.v
      exit
)";
    Outcome r = BuildAndRun({{"game.json", json}, {"game.asm", code}}, 20000);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    const std::string tail = r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    EXPECT_EQ(Lines(r.out, "out of time"), std::vector<std::string>{}) << tail;
    EXPECT_EQ(Lines(r.out, "visited "), std::vector<std::string>{"10000 rooms"}) << tail;
}

// A room whose every instance has creation code of its own, all in one assembler file: tens of
// thousands of code units. Each creation code runs once, and the game starts and ends in a moment:
// units once searched the whole shared text for its end at load and walked the list of every unit
// as they were freed, which took the better part of a minute.
TEST(ZpbuildFolder, AGameOfTensOfThousandsOfUnitsStartsAndEndsQuickly) {
    constexpr int kInstances = 80000;
    std::string instances, code = R"(
.code kwl_Object_oCount_Other_4 args=0 locals=0 flags=0
      call get_timer 0
      push.v global.made
      push.s "made {0} at {1}"
      conv.s.v
      call show_debug_message 3
      popz.v
      call game_end 0
      popz.v
      exit
.code kwl_GlobalScript_init args=0 locals=0 flags=0
      push.i 0
      pop.v.i global.made
      exit
)";
    for (int i = 0; i < kInstances; ++i) {
        const std::string unit = "ic_" + std::to_string(i);
        instances += std::string(i ? "," : "") + R"({"object": "oDot", "x": 1, "y": 1, "creation_code": ")" +
                     unit + "\"}";
        code += ".code " + unit +
                " args=0 locals=0 flags=0\n      push.v global.made\n      push.i 1\n      add.i.v\n"
                "      pop.v.v global.made\n      exit\n";
    }
    const std::string json = R"({
  "name": "ManyUnits", "window": {"width": 32, "height": 32}, "assembly": ["game.asm"],
  "scripts": [{"name": "init", "routines": []}],
  "objects": [{"name": "oDot"}, {"name": "oCount", "events": ["Other_4"]}],
  "rooms": [{"name": "rA", "width": 32, "height": 32,
             "layers": [{"name": "I", "instances": [)" +
                             instances + R"(, {"object": "oCount", "x": 0, "y": 0}]}]}]
})";
    // Processor time of zpbuild and the runner: a machine loaded by other tests stretches the clock's.
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    Outcome r = BuildAndRun({{"game.json", json}, {"game.asm", code}}, 5);
    getrusage(RUSAGE_CHILDREN, &after);
    const double seconds = ProcessorSeconds(after) - ProcessorSeconds(before);
    ASSERT_EQ(r.built, 0) << r.out.substr(0, 2000);
    EXPECT_EQ(r.code, 0) << r.out.substr(0, 2000);
    const std::vector<std::string> made = Lines(r.out, "made ");
    ASSERT_EQ(made.size(), 1u) << r.out.substr(0, 2000);
    EXPECT_EQ(made[0].substr(0, made[0].find(' ')), std::to_string(kInstances));
    const double startedAt = std::stod(made[0].substr(made[0].rfind(' ') + 1)) / 1e6;
    // The room's start is timed by the runner's clock: bounded as loosely as the whole run's processor time.
    EXPECT_LT(startedAt, 20.0 * kTestMemoryScale) << "the room started late";
    EXPECT_LT(seconds, 20.0 * kTestMemoryScale) << "processor seconds to build, start and end";
}

// A join of pieces past the longest text a string holds (2049 references to one 1 MiB text) is
// refused as the + operator refuses one: the memory error names the size, the result is undefined and
// nothing is built, where the runner made a 2 GiB string (4 GiB at its peak) that string_length
// counted as a negative number. A join that fits still joins.
TEST(ZpbuildFolder, AJoinPastTheLongestStringIsRefusedUnbuilt) {
    const char* game = R"({
  "name": "Joins", "window": {"width": 32, "height": 32}, "assembly": ["game.asm"],
  "objects": [{"name": "oA", "events": ["Create_0"]}],
  "rooms": [{"name": "rA", "width": 32, "height": 32,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]
})";
    const char* code = R"(
.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      push:i 1048576
      conv.i.v
      push.s "a"
      conv.s.v
      call string_repeat 2
      push:i 2049
      conv.i.v
      call array_create 2
      pop.v.v self.pieces
      push.i 3
      conv.i.v
      push.i 0
      conv.i.v
      push.v self.pieces
      call string_concat_ext 3
      call string_length 1
      push.s "fits: {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      push.v self.pieces
      call string_concat_ext 1
      call typeof 1
      push.s "joined: {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      exit
)";
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 2);
    getrusage(RUSAGE_CHILDREN, &after);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(Lines(r.out, "fits: "), std::vector<std::string>{"3145728"}) << r.out;
    EXPECT_EQ(Lines(r.out, "joined: "), std::vector<std::string>{"undefined"}) << r.out;
    EXPECT_NE(r.out.find("Memory allocation failed: Attempting to allocate 2148532225 bytes"),
              std::string::npos)
        << r.out;
    EXPECT_LT(after.ru_maxrss, 1l << 20) << "peak kilobytes of the runner";
}

// JSON text past the longest string (400 MiB of a control character, six bytes each when written) is
// refused as a join is: the memory error names the size and the result is undefined, where the writer
// (its print buffer counts in 32 bits) left the string out and gave the rest as the whole text.
TEST(ZpbuildFolder, JsonTextPastTheLongestStringIsRefusedNotCut) {
    const char* game = R"({
  "name": "JsonLimit", "window": {"width": 32, "height": 32}, "assembly": ["game.asm"],
  "objects": [{"name": "oA", "events": ["Create_0"]}],
  "rooms": [{"name": "rA", "width": 32, "height": 32,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]
})";
    const char* code = R"(
.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      push:i 419430400
      conv.i.v
      push.i 1
      conv.i.v
      call chr 1
      call string_repeat 2
      push.i 1
      conv.i.v
      call array_create 2
      call json_stringify 1
      call typeof 1
      push.s "written: {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      exit
)";
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 2);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(Lines(r.out, "written: "), std::vector<std::string>{"undefined"}) << r.out.substr(0, 2000);
    EXPECT_NE(r.out.find("Memory allocation failed: Attempting to allocate 2516582405 bytes"),
              std::string::npos)
        << r.out.substr(0, 2000);
}

// An array grown to 2^25 elements (512 MiB) that are never written costs the memory of its few written
// elements, whether it is made so, resized or inserted or stored into far past its end, and also when
// it is dropped: each growth cleared the new slots and each drop wrote every slot, so the system had to
// back the whole block, and array_create(1e10) got the runner killed for want of memory.
TEST(ZpbuildFolder, AnArrayGrownFarPastItsWrittenElementsCostsOnlyThose) {
    const char* game = R"({
  "name": "Sparse", "window": {"width": 32, "height": 32}, "assembly": ["game.asm"],
  "objects": [{"name": "oA", "events": ["Create_0"]}],
  "rooms": [{"name": "rA", "width": 32, "height": 32,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]
})";
    // Each form leaves the grown array in self.a; the report prints its length and last element and
    // drops it.
    const std::string small =
        "      push.i 3\n      conv.i.v\n      push.i 2\n      conv.i.v\n      push.i 1\n"
        "      conv.i.v\n      call @@NewKWLArray@@ 3\n      pop.v.v self.a\n";
    const std::string n = "      push:i 33554432\n      conv.i.v\n";
    const std::pair<const char*, std::string> forms[] = {
        {"create", n + "      call array_create 1\n      pop.v.v self.a\n"},
        {"resize", small + n + "      push.v self.a\n      call array_resize 2\n      popz.v\n"},
        {"insert", small + "      push.i 7\n      conv.i.v\n" + n +
                       "      push.v self.a\n      call array_insert 3\n      popz.v\n"},
        {"store", small + "      push.i 9\n      conv.i.v\n" + n +
                      "      push.v self.a\n      call array_set 3\n      popz.v\n"},
    };
    std::string code = ".code kwl_Object_oA_Create_0 args=0 locals=0 flags=0\n";
    for (const auto& [name, grow] : forms)
        code +=
            grow +
            "      push.v self.a\n      call array_last 1\n      push.v self.a\n      call array_length 1\n" +
            "      push.s \"" + name +
            ": {0} {1}\"\n      conv.s.v\n      call show_debug_message 3\n      popz.v\n" +
            "      push.i 0\n      conv.i.v\n      pop.v.v self.a\n      call gc_collect 0\n      popz.v\n";
    code += "      exit\n";
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 3);
    getrusage(RUSAGE_CHILDREN, &after);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out.substr(0, 2000);
    EXPECT_EQ(Lines(r.out, "create: "), std::vector<std::string>{"33554432 0"}) << r.out;
    EXPECT_EQ(Lines(r.out, "resize: "), std::vector<std::string>{"33554432 0"}) << r.out;
    EXPECT_EQ(Lines(r.out, "insert: "), std::vector<std::string>{"33554433 7"}) << r.out;
    EXPECT_EQ(Lines(r.out, "store: "), std::vector<std::string>{"33554433 9"}) << r.out;
    EXPECT_LT(after.ru_maxrss, (384l << 10) * kTestMemoryScale) << "peak kilobytes of the runner";
}

// Dropping an array of 2^25 strings costs what dropping one of numbers costs (about 0.6 GB at the
// runner's peak): the release list held a 32-byte entry for each string, 1.7 GB at the peak.
TEST(ZpbuildFolder, DroppingALargeArrayOfStringsCostsWhatTheArrayCosts) {
    const char* game = R"({
  "name": "Drop", "window": {"width": 32, "height": 32}, "assembly": ["game.asm"],
  "objects": [{"name": "oA", "events": ["Create_0", "Step_0"]}],
  "rooms": [{"name": "rA", "width": 32, "height": 32,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]
})";
    const char* code = R"(
.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      push.s "s"
      conv.s.v
      push:i 33554432
      conv.i.v
      call array_create 2
      pop.v.v self.a
      push.i 0
      conv.i.v
      pop.v.v self.a
      exit
.code kwl_Object_oA_Step_0 args=0 locals=0 flags=0
      call gc_collect 0
      popz.v
      exit
)";
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 10);
    getrusage(RUSAGE_CHILDREN, &after);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out.substr(0, 2000);
    EXPECT_LT(after.ru_maxrss, (1l << 20) * kTestMemoryScale) << "peak kilobytes of the runner";
}

// A static chain of 100,001 links (each struct made the statics of the last, a constructed struct
// at the far end) is walked whole: struct_exists finds the member there that struct_get reads (it
// answered false past 10,000 links), is_instanceof finds the constructor (false past 100,000), and
// the chain's first struct can be made another's statics (refused as a loop past 100,000 links).
TEST(ZpbuildFolder, ADeepStaticChainIsWalkedWhole) {
    const char* game = R"({
  "name": "Chain", "window": {"width": 32, "height": 32}, "assembly": ["game.asm"],
  "scripts": [{"name": "scr", "routines": ["kwl_Script_Point"], "constructors": ["kwl_Script_Point"]}],
  "objects": [{"name": "oA", "events": ["Create_0"]}],
  "rooms": [{"name": "rA", "width": 32, "height": 32,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]
})";
    const char* code = R"(
.code kwl_Script_Point args=0 locals=0 flags=0
      exit
.code kwl_Object_oA_Create_0 args=0 locals=1 flags=0
      call @@NewObject@@ 0
      pop.v.v self.bottom
      push.v self.bottom
      pop.v.v self.top
      push.i 0
      pop.v.i local.i
next: push.l i
      push:i 100001
      set.i.v lt
      bf made
      call @@NewObject@@ 0
      pop.v.v self.link
      push.v self.link
      push.v self.top
      call static_set 2
      popz.v
      push.v self.link
      pop.v.v self.top
      push.l i
      push.i 1
      add.i.v
      pop.v.v local.i
      b next
made: pushref kwl_Script_Point
      call @@NewKWLObject@@ 1
      push.v self.top
      call static_set 2
      popz.v
      pushref kwl_Script_Point
      push.v self.bottom
      call is_instanceof 2
      push.s "instance of Point {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      push.s "far"
      conv.s.v
      pop.v.v self.far
      push:i 7
      conv.i.v
      push.v self.far
      push.v self.top
      call struct_set 3
      popz.v
      push.v self.far
      push.v self.bottom
      call struct_get 2
      push.v self.far
      push.v self.bottom
      call struct_exists 2
      push.s "far {0} {1}"
      conv.s.v
      call show_debug_message 3
      popz.v
      call @@NewObject@@ 0
      pop.v.v self.other
      push.v self.bottom
      push.v self.other
      call static_set 2
      popz.v
      push.v self.bottom
      push:i 1
      conv.i.v
      call array_create 2
      push.v self.other
      call static_get 1
      push:i 1
      conv.i.v
      call array_create 2
      call array_equals 2
      push.s "linked {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      exit
)";
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 2);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Lines(r.out, "far "), std::vector<std::string>{"1 7"}) << r.out;
    EXPECT_EQ(Lines(r.out, "linked "), std::vector<std::string>{"1"}) << r.out;
    EXPECT_EQ(Lines(r.out, "instance of Point "), std::vector<std::string>{"1"}) << r.out;
    EXPECT_EQ(r.out.find("infinite loop"), std::string::npos) << r.out;
}

// A chain of 100,000 links grown under each new struct (its statics the struct made before) is built
// in processor time that grows with it: each link walked the whole chain for a loop and took 20 s in
// all. The link that would close the loop is still refused.
TEST(ZpbuildFolder, AStaticChainGrownUnderEachNewStructBuildsQuickly) {
    const char* game = R"({
  "name": "Chain", "window": {"width": 32, "height": 32}, "assembly": ["game.asm"],
  "objects": [{"name": "oA", "events": ["Create_0"]}],
  "rooms": [{"name": "rA", "width": 32, "height": 32,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]
})";
    const char* code = R"(
.code kwl_Object_oA_Create_0 args=0 locals=1 flags=0
      call @@NewObject@@ 0
      pop.v.v self.first
      push.v self.first
      pop.v.v self.last
      push.i 0
      pop.v.i local.i
next: push.l i
      push:i 100000
      set.i.v lt
      bf made
      call @@NewObject@@ 0
      pop.v.v self.link
      push.v self.last
      push.v self.link
      call static_set 2
      popz.v
      push.v self.link
      pop.v.v self.last
      push.l i
      push.i 1
      add.i.v
      pop.v.v local.i
      b next
made: push.s "chain made"
      conv.s.v
      call show_debug_message 1
      popz.v
      push.v self.last
      push.v self.first
      call static_set 2
      popz.v
      exit
)";
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 2);
    getrusage(RUSAGE_CHILDREN, &after);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_NE(r.out.find("chain made"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("static_set :: infinite loop detected, unable to set"), std::string::npos) << r.out;
    EXPECT_LT(ProcessorSeconds(after) - ProcessorSeconds(before), 4.0 * kTestMemoryScale)
        << "processor seconds to build and run";
}

// A tilemap of 4096 x 4096 cells builds in memory near what its cells take (the parser's object for
// each cell took over a gigabyte), and its cells reach the runner as written.
TEST(ZpbuildFolder, ALargeTilemapBuildsInTheMemoryItsCellsTake) {
    const int side = 4096;
    std::string cells;
    cells.reserve(static_cast<size_t>(side) * side * 11);
    for (int i = 0; i < side * side; ++i) {
        if (i) cells += i % 4096 ? "," : ",\n";
        cells += std::to_string((i % 7 == 0 ? 0x10000000u : 0u) | static_cast<uint32_t>(i % 4));
    }
    const std::string game = R"({
  "name": "BigMap", "window": {"width": 64, "height": 64}, "assembly": ["game.asm"],
  "backgrounds": [{"name": "tsA", "image": "t.png", "tile_width": 2, "tile_height": 2}],
  "objects": [{"name": "oA", "events": ["Create_0"]}],
  "rooms": [{"name": "rA", "width": 64, "height": 64,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]},
                        {"name": "T", "kind": "tilemap",
                         "tilemap": {"tileset": "tsA", "width": 4096, "height": 4096, "cells": [)" +
                             cells + "]}}]}]\n}";
    // Cells read back: (x, y) and the cell y * 4096 + x as written.
    const int places[][2] = {{0, 0}, {1, 0}, {4095, 0}, {7, 3}, {4095, 4095}, {1234, 2345}};
    std::string code = ".code kwl_Object_oA_Create_0 args=0 locals=0 flags=0\n";
    for (const auto& p : places)
        code +=
            "  push.i " + std::to_string(p[1]) + "\n  conv.i.v\n  push.i " + std::to_string(p[0]) +
            "\n  conv.i.v\n  push.s \"T\"\n  conv.s.v\n  call layer_get_id 1\n  call layer_tilemap_get_id "
            "1\n  call tilemap_get 3\n  push.s \"cell {0}\"\n  conv.s.v\n  call show_debug_message 2\n"
            "  popz.v\n";
    code += "  exit\n";
    Folder f;
    f.WriteBytes("t.png", Png(8, 8, 0xFF0000FF));
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 1, f);
    getrusage(RUSAGE_CHILDREN, &after);
    ASSERT_EQ(r.built, 0) << r.out.substr(0, 2000);
    EXPECT_EQ(r.code, 0) << r.out.substr(0, 2000);
    std::vector<std::string> want;
    for (const auto& p : places) {
        const uint32_t i = static_cast<uint32_t>(p[1] * side + p[0]);
        want.push_back(std::to_string((i % 7 == 0 ? 0x10000000u : 0u) | (i % 4)));
    }
    EXPECT_EQ(Lines(r.out, "cell "), want) << r.out.substr(0, 2000);
    EXPECT_LT(after.ru_maxrss, 400l * 1024 * kTestMemoryScale) << "peak kilobytes of zpbuild or the runner";
}

// A list of cells builds the same data file, and is refused with the same message, whether it is a
// plain list of whole numbers or one the parser must read (a comment in it); a message's line counts
// the list's lines.
TEST(ZpbuildFolder, TilemapCellsReadTheSameWrittenAnyWay) {
    auto build = [](const std::string& cells, const std::string& after, std::vector<uint8_t>* data) {
        Folder f;
        f.WriteBytes("t.png", Png(4, 4, 0xFF0000FF));
        f.Write("game.json", R"({
  "name": "Cells", "window": {"width": 64, "height": 64},
  "backgrounds": [{"name": "tsA", "image": "t.png", "tile_width": 2, "tile_height": 2}],
  "rooms": [{"name": "rA", "width": 64, "height": 64,
             "layers": [{"name": "T", "kind": "tilemap",
                         "tilemap": {"tileset": "tsA", "width": 2, "height": 2, "cells": )" +
                                 cells + "}}]}]\n}" + after);
        const std::string folder = f.path.string();
        test_support::ProcessResult built =
            test_support::RunProcess(KILN_BINARY_DIR "/tools/zpbuild", {folder, "-o", folder + "/data.win"});
        if (data && built.code == 0) {
            std::ifstream in(folder + "/data.win", std::ios::binary);
            data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return built.code == 0 ? std::string("built") : built.out;
    };
    // The list as a plain list and as the parser reads it, and what both give.
    const struct {
        const char* plain;
        const char* parsed;
        const char* after;
        const char* result;
    } cases[] = {
        {"[1, 2,\n 3, 0x]", "[1, 2,\n 3, /* */ 0x]", "", "built"},
        {"[1, 2,\n 3, 4]", "[1, 2,\n /* */ 3, 4]", "", "cell 3 names tile 4, but tsA has 4 tiles"},
        {"[1, 2,\n 3]", "[1, /* */ 2,\n 3]", "", "one cell per column and row"},
        {"[1,\n 2,\n 3, 0]", "[1,\n 2,\n 3, /**/ 0]", " {}", "text after the end of the JSON value (line 9)"},
        {"[4294967295, 0, 0, 0]", "[4294967295, /**/ 0, 0, 0]", "", "cell 0 names tile 524287"},
        {"{\"cells\": [1, 2, 3, 0]}", "{\"cells\": [1, /**/ 2, 3, 0]}", "", "cells: expected a list"},
    };
    for (const auto& c : cases) {
        std::string plain = c.plain, parsed = c.parsed;
        for (std::string* s : {&plain, &parsed}) {
            const size_t x = s->find("0x");
            if (x != std::string::npos) s->replace(x, 2, "268435457"); // tile 1, a flag bit set
        }
        std::vector<uint8_t> a, b;
        const std::string first = build(plain, c.after, &a), second = build(parsed, c.after, &b);
        EXPECT_NE(first.find(c.result), std::string::npos) << c.plain << ": " << first;
        EXPECT_NE(second.find(c.result), std::string::npos) << c.parsed << ": " << second;
        EXPECT_EQ(a, b) << c.plain;
    }
    // A "cells" list that is no tilemap's (in an effect's description, kept as JSON text) stays the
    // numbers written, however it is written.
    std::vector<uint8_t> effect[2];
    for (int k = 0; k < 2; ++k) {
        Folder f;
        f.Write("game.json", std::string(R"({"name": "Cells", "window": {"width": 64, "height": 64},
  "effects": [{"name": "fx", "description": {"name": "fx", "cells": )") +
                                 (k ? "[1, /**/ 2, 3, 0]" : "[1, 2, 3, 0]") + R"(}}],
  "rooms": [{"name": "rA", "width": 64, "height": 64}]})");
        const std::string folder = f.path.string();
        test_support::ProcessResult built =
            test_support::RunProcess(KILN_BINARY_DIR "/tools/zpbuild", {folder, "-o", folder + "/data.win"});
        ASSERT_EQ(built.code, 0) << built.out;
        std::ifstream in(folder + "/data.win", std::ios::binary);
        effect[k].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string text(effect[0].begin(), effect[0].end());
    EXPECT_NE(text.find(R"("cells":[1,2,3,0])"), std::string::npos) << "the description as written";
    EXPECT_EQ(effect[0], effect[1]);
    // Numbers the cells cannot hold are refused by the parser's reading as before.
    for (const char* cells : {"[-1, 0, 0, 0]", "[4294967296, 0, 0, 0]", "[1.0, 0, 0, 0]"})
        EXPECT_NE(build(cells, "", nullptr).find("expected whole numbers from 0"), std::string::npos)
            << cells;
}

// A font of 3969 characters at 150 points fills a glyph sheet of 4096 x 16384 texels: the sheet
// becomes a texture page once for the build's two passes, encoded as it is (it was placed and
// encoded on each pass, copied twice each time: 14 seconds and 1.3 GB), and the game writes with it.
TEST(ZpbuildFolder, ALargeGlyphSheetIsPlacedOnceAndCheaply) {
    const char* game = R"({
  "name": "BigFont", "window": {"width": 64, "height": 64}, "assembly": ["game.asm"],
  "fonts": [{"name": "fBig", "file": "f.ttf", "size": 150, "first": 32, "last": 4000}],
  "objects": [{"name": "oA", "events": ["Create_0"]}],
  "rooms": [{"name": "rA", "width": 64, "height": 64,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]
})";
    const char* code = R"(
.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      push.i 0
      conv.i.v
      call draw_set_font 1
      popz.v
      push.s "MW"
      conv.s.v
      call string_width 1
      push.s "width {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      exit
)";
    Folder f;
    std::ifstream font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    f.WriteBytes("f.ttf", std::vector<uint8_t>(std::istreambuf_iterator<char>(font), {}));
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 1, f);
    getrusage(RUSAGE_CHILDREN, &after);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    const std::vector<std::string> width = Lines(r.out, "width ");
    ASSERT_EQ(width.size(), 1u) << r.out;
    EXPECT_GT(std::stoi(width[0]), 200) << r.out;
    EXPECT_LT(ProcessorSeconds(after) - ProcessorSeconds(before), 6.0 * kTestMemoryScale);
    EXPECT_LT(after.ru_maxrss, 1100l * 1024 * kTestMemoryScale) << "peak kilobytes of zpbuild or the runner";
}

// A game in a real window that is destroyed from outside, as a tool that kills windows does, while an
// Ogg sound plays: the X library ends the process at the error that follows, and the sound device's
// thread and the Ogg refill thread, which went on while the process ended, touch no memory that the
// ending process has freed (the sanitizer build reported uses after free in the mixer and the refill).
TEST(ZpbuildFolder, AWindowDestroyedFromOutsideWhileASoundPlaysEndsTheRunnerWithoutAMemoryFault) {
#ifndef KILN_HAVE_X11
    GTEST_SKIP() << "built without X11";
#else
    const Folder f;
    std::ifstream ogg(KILN_BINARY_DIR "/fixtures/audio/tone_mono.ogg", std::ios::binary);
    const std::vector<uint8_t> tone{std::istreambuf_iterator<char>(ogg), {}};
    ASSERT_GT(tone.size(), 1000u) << "the build's Ogg fixture";
    f.WriteBytes("tone.ogg", tone);
    f.Write("game.json", R"({
  "name": "Destroyed", "window": {"width": 64, "height": 64}, "assembly": ["game.asm"],
  "sounds": [{"name": "sndTone", "file": "tone.ogg", "kind": "ogg"}],
  "objects": [{"name": "oA", "events": ["Create_0", "Step_0"]}],
  "rooms": [{"name": "rA", "width": 64, "height": 64, "colour": 255,
             "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]
})");
    f.Write("game.asm", std::string(kShowFrameEachStep) + R"(
.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      push:b 1
      conv.b.v
      push.i 0
      conv.i.v
      push.i 0
      conv.i.v
      call audio_play_sound 3
      popz.v
      exit
)");
    const std::string folder = f.path.string(), data = folder + "/data.win", errors = folder + "/errors.txt";
    test_support::ProcessResult built =
        test_support::RunProcess(KILN_BINARY_DIR "/tools/zpbuild", {folder, "-o", data});
    ASSERT_EQ(built.code, 0) << built.out;
    xvfb::Server server(64, 64);
    if (!server.Ready()) GTEST_SKIP() << server.Failure();
    const pid_t runner = server.StartRunner(KILN_BINARY_DIR "/runner", {"-game", data}, 1000000, errors);
    // The room's red fills the window once it draws.
    std::vector<uint32_t> shot;
    for (int attempt = 0; attempt < 600 && server.Grab(shot) < 64 * 64 / 2; ++attempt)
        usleep(50000);
    EXPECT_GT(server.DestroyWindows(), 0);
    int status = 0;
    bool ended = false;
    for (int attempt = 0; attempt < 600 && !ended; ++attempt) {
        ended = waitpid(runner, &status, WNOHANG) == runner;
        if (!ended) usleep(50000);
    }
    if (!ended) {
        kill(runner, SIGKILL);
        waitpid(runner, &status, 0);
    }
    std::ifstream in(errors);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_TRUE(ended) << "the runner went on without its window\n" << text;
    // What the ending process had not freed is no fault of its own; memory it reached after freeing is.
    EXPECT_EQ(text.find("ERROR: AddressSanitizer"), std::string::npos) << text;
    EXPECT_EQ(text.find("Exception detected"), std::string::npos) << text;
#endif
}

} // namespace game_zpbuild_folder_test
} // namespace game_test
