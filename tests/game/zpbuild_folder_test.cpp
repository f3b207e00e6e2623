// Game folders as a new user writes them: game.json and assembler text, built by the builder's front
// end (build/tools/zpbuild) and run by the real runner (build/runner). What the folder says must hold
// at run time: script assets written in bytecode, instances on the layers that list them.
#include <gtest/gtest.h>
#include "game_support.h"
#include "kiln_test_paths.h"
#include "run_process.h"
#include <string>
#include <vector>

namespace game_test {
namespace game_zpbuild_folder_test {

struct Outcome {
    int built = -1, code = -1;
    std::string out;
};

// Writes the files, builds the folder and runs the data file for `frames` frames.
Outcome BuildAndRun(const std::vector<std::pair<std::string, std::string>>& files, int frames,
                const Folder& f = Folder()) {
    for (const auto& [name, text] : files)
        f.Write(name, text);
    const std::string folder = f.path.string(), data = folder + "/data.win";
    Outcome r;
    test_support::ProcessResult built =
        test_support::RunProcess(KILN_BINARY_DIR "/tools/zpbuild", {folder, "-o", data});
    r.built = built.code;
    r.out = built.out;
    if (built.code != 0) return r;
    test_support::ProcessResult run =
        test_support::RunProcess(KILN_BINARY_DIR "/runner", {"-game", data},
                                 {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                                  "KILNWORKS_TEST_FRAME_LIMIT=" + std::to_string(frames)});
    r.code = run.code;
    r.out += run.out;
    return r;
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

// A script file whose function is bytecode: called by name from an event, made into a method value
// and called through it, and `new` with a bytecode constructor.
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
      exit
)";
    Outcome r = BuildAndRun({{"game.json", game}, {"game.asm", code}}, 2);
    ASSERT_EQ(r.built, 0) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Lines(r.out, "called: "), std::vector<std::string>{"12"}) << r.out;
    EXPECT_EQ(Lines(r.out, "method: "), std::vector<std::string>{"37"}) << r.out;
    EXPECT_EQ(Lines(r.out, "constructed: "), std::vector<std::string>{"3"}) << r.out;
}

} // namespace game_zpbuild_folder_test
} // namespace game_test
