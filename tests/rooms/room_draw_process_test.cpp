// What the code that runs while a room is drawn may change, in game folders built by zpbuild and run
// by the runner. A Draw event or a layer's begin script that destroys, makes or moves layers: each
// layer the frame started with and that is still there is drawn once, in the order the frame started
// with, and the layers after the changed one are not skipped. A camera's scripts that destroy the
// camera they run for: the frame goes on without it.
#include "kiln_test_paths.h"
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>
#include "game/game_support.h"
#include "product/product_support.h"
#include "run_process.h"

namespace rooms_draw_process_test {
namespace {

// The output of the game folder of `json` and `code` (game.json, game.asm) run for `frames` frames,
// which must end as the frame limit ends it; *built gets the builder's output.
std::string BuildAndRun(const std::string& json, const std::string& code, int frames, std::string* built) {
    game_test::Folder f;
    f.Write("game.json", json);
    f.Write("game.asm", code);
    const std::string data = f.path.string() + "/data.win";
    test_support::ProcessResult b =
        test_support::RunProcess(KILN_BINARY_DIR "/tools/zpbuild", {f.path.string(), "-o", data});
    *built = b.out;
    if (b.code != 0) return "";
    test_support::ProcessResult r = product_test::RunRunner(
        data, {},
        {"KILNWORKS_TEST_FRAME_LIMIT=" + std::to_string(frames), "XDG_DATA_HOME=" + f.path.string()});
    EXPECT_EQ(r.code, 0) << r.out;
    return r.out;
}

// Four layers from the greatest depth: Lbot (oB), Lmid2 (an oM), Lmid (an oM) and Ltop (oT). Every Draw
// event prints "draw <object>"; from frame 3 on, the oM on Lmid runs `change` in its Draw event, and
// on frame 2 Lmid2's begin script runs `begin`. The Step of oB prints "frame <n>".
std::string DrawnFrames(const std::string& change, const std::string& begin, std::string* built) {
    const std::string json = R"({
  "name": "LayerDrawChanges", "window": {"width": 32, "height": 32}, "assembly": ["game.asm"],
  "scripts": [{"name": "scr", "routines": ["kwl_Script_scr"]}],
  "objects": [{"name": "oT", "events": ["Draw_0"]}, {"name": "oM", "events": ["Draw_0"]},
              {"name": "oB", "events": ["Create_0", "Step_0", "Draw_0"]}],
  "rooms": [{"name": "rA", "width": 32, "height": 32, "layers": [
    {"name": "Ltop", "depth": -10, "instances": [{"object": "oT", "x": 0, "y": 0}]},
    {"name": "Lmid", "depth": 0, "instances": [{"object": "oM", "x": 0, "y": 0}]},
    {"name": "Lmid2", "depth": 5, "instances": [{"object": "oM", "x": 0, "y": 0}]},
    {"name": "Lbot", "depth": 10, "instances": [{"object": "oB", "x": 0, "y": 0}]}]}]
})";
    auto print = [](const std::string& text) {
        return "      push.s \"" + text +
               "\"\n      conv.s.v\n      call show_debug_message 1\n      popz.v\n";
    };
    auto onFrame = [](const char* cmp, int n, const std::string& code, const std::string& label) {
        return "      push.v global.n\n      push.i " + std::to_string(n) + "\n      set.i.v " + cmp +
               "\n      bf " + label + "\n" + code + label + ": exit\n";
    };
    const std::string code = ".code kwl_GlobalScript_scr args=0 locals=0 flags=0\n      exit\n"
                             ".code kwl_Script_scr args=0 locals=0 flags=0\n" +
                             onFrame("eq", 2, begin, "sdone") +
                             ".code kwl_Object_oB_Create_0 args=0 locals=0 flags=0\n"
                             "      push.i 0\n      conv.i.v\n      pop.v.v global.n\n"
                             "      pushref kwl_Script_scr\n      push.s \"Lmid2\"\n      conv.s.v\n"
                             "      call layer_script_begin 2\n      popz.v\n      exit\n"
                             ".code kwl_Object_oB_Step_0 args=0 locals=0 flags=0\n"
                             "      push.v global.n\n      push.i 1\n      add.i.v\n      pop.v.v global.n\n"
                             "      push.v global.n\n      push.s \"frame {0}\"\n      conv.s.v\n"
                             "      call show_debug_message 2\n      popz.v\n      exit\n"
                             ".code kwl_Object_oT_Draw_0 args=0 locals=0 flags=0\n" +
                             print("draw T") +
                             "      exit\n"
                             ".code kwl_Object_oB_Draw_0 args=0 locals=0 flags=0\n" +
                             print("draw B") +
                             "      exit\n"
                             ".code kwl_Object_oM_Draw_0 args=0 locals=0 flags=0\n" +
                             print("draw M") +
                             "      push.v builtin.layer\n      call layer_get_name 1\n"
                             "      push.s \"Lmid\"\n      conv.s.v\n      set.v.v eq\n      bf mdone\n" +
                             onFrame("ge", 3, change, "mdone");
    const std::string out = BuildAndRun(json, code, 4, built);
    // The frames' lines, each frame's draws after its "frame" line as one text.
    std::string frames, line;
    std::istringstream in(out);
    while (std::getline(in, line))
        if (line.rfind("frame ", 0) == 0)
            frames += (frames.empty() ? "" : "\n") + line + ":";
        else if (line.rfind("draw ", 0) == 0)
            frames += " " + line.substr(5);
    return frames;
}

std::string Call(const char* name, const std::string& argument) {
    return "      push.s \"" + argument + "\"\n      conv.s.v\n      call " + std::string(name) +
           " 1\n      popz.v\n";
}

TEST(LayerDrawProcess, LayersChangedWhileTheyAreDrawnAreEachDrawnOnce) {
    const std::string make = "      push.s \"New\"\n      conv.s.v\n      push.i 20\n      conv.i.v\n"
                             "      call layer_create 2\n      popz.v\n";
    const std::string move = "      push.i 100\n      conv.i.v\n      push.s \"Lmid\"\n      conv.s.v\n"
                             "      call layer_depth 2\n      popz.v\n";
    struct Row {
        const char* what;
        std::string change, frames;
    } rows[] = {
        // Lmid2's begin script destroys its own layer on frame 2 (and its oM with it).
        {"its own layer", Call("layer_destroy", "Lmid"),
         "frame 1: B M M T\nframe 2: B M T\nframe 3: B M T\nframe 4: B T"},
        {"its own layer and the next one", Call("layer_destroy", "Lmid") + Call("layer_destroy", "Ltop"),
         "frame 1: B M M T\nframe 2: B M T\nframe 3: B M\nframe 4: B"},
        // The destroyed layer's record is what the new layer is made from.
        {"its own layer, then a new one", Call("layer_destroy", "Lmid") + make,
         "frame 1: B M M T\nframe 2: B M T\nframe 3: B M T\nframe 4: B T"},
        // Moved behind Lbot while drawn: drawn there from the next frame.
        {"its layer moved to the back", move,
         "frame 1: B M M T\nframe 2: B M T\nframe 3: B M T\nframe 4: M B T"},
    };
    for (const Row& row : rows) {
        std::string built;
        const std::string frames = DrawnFrames(row.change, Call("layer_destroy", "Lmid2"), &built);
        EXPECT_EQ(frames, row.frames) << row.what << "\n" << built;
    }
}

// Two views, each with a camera whose script destroys it on frame 2: view 0's update script, view
// 1's begin script (the camera is applied after it). Every frame prints the views' cameras, and the
// Draw event the view it draws in.
TEST(RoomDrawProcess, ACameraScriptThatDestroysItsCameraLeavesTheFrameGoingOn) {
    const std::string json = R"({
  "name": "CameraScripts", "window": {"width": 32, "height": 32}, "assembly": ["game.asm"],
  "scripts": [{"name": "scr", "routines": ["kwl_Script_scr_update", "kwl_Script_scr_begin"]}],
  "objects": [{"name": "oA", "events": ["Create_0", "Step_0", "Draw_0"]}],
  "rooms": [{"name": "rA", "width": 32, "height": 32, "views_enabled": true,
    "views": [{"width": 32, "height": 32, "port_width": 16, "port_height": 32},
              {"width": 32, "height": 32, "port_x": 16, "port_width": 16, "port_height": 32}],
    "layers": [{"name": "I", "instances": [{"object": "oA", "x": 0, "y": 0}]}]}]
})";
    const std::string code = R"(
.code kwl_GlobalScript_scr args=0 locals=0 flags=0
      exit
.code kwl_Script_scr_update args=0 locals=0 flags=0
      push.v global.n
      push.i 2
      set.i.v eq
      bf keep
      push.v global.c0
      call camera_destroy 1
      popz.v
keep: push.i 0
      conv.i.v
      ret.v
.code kwl_Script_scr_begin args=0 locals=0 flags=0
      push.v global.n
      push.i 2
      set.i.v eq
      bf stay
      push.v global.c1
      call camera_destroy 1
      popz.v
stay: push.i 0
      conv.i.v
      ret.v
.code kwl_Object_oA_Create_0 args=0 locals=0 flags=0
      push.i 0
      conv.i.v
      pop.v.v global.n
      push.i 0
      conv.i.v
      call view_get_camera 1
      pop.v.v global.c0
      push.i 1
      conv.i.v
      call view_get_camera 1
      pop.v.v global.c1
      pushref kwl_Script_scr_update
      push.v global.c0
      call camera_set_update_script 2
      popz.v
      pushref kwl_Script_scr_begin
      push.v global.c1
      call camera_set_begin_script 2
      popz.v
      exit
.code kwl_Object_oA_Step_0 args=0 locals=0 flags=0
      push.v global.n
      push.i 1
      add.i.v
      pop.v.v global.n
      push.v global.c1
      call camera_get_view_width 1
      push.v global.c0
      call camera_get_view_width 1
      push.v global.n
      push.s "frame {0}: widths {1} {2}"
      conv.s.v
      call show_debug_message 4
      popz.v
      exit
.code kwl_Object_oA_Draw_0 args=0 locals=0 flags=0
      push.b view_current
      push.s "draw in view {0}"
      conv.s.v
      call show_debug_message 2
      popz.v
      exit
)";
    std::string built;
    const std::string out = BuildAndRun(json, code, 4, &built);
    std::string lines, line;
    std::istringstream in(out);
    while (std::getline(in, line))
        if (line.rfind("frame ", 0) == 0 || line.rfind("draw in view ", 0) == 0) lines += line + "\n";
    // The camera the update script destroyed is gone before the view is drawn; the view the begin
    // script's camera belonged to is drawn all the same.
    EXPECT_EQ(lines, "frame 1: widths 32 32\ndraw in view 0\ndraw in view 1\n"
                     "frame 2: widths 32 32\ndraw in view 0\ndraw in view 1\n"
                     "frame 3: widths -1 -1\ndraw in view 0\ndraw in view 1\n"
                     "frame 4: widths -1 -1\ndraw in view 0\ndraw in view 1\n")
        << built << out;
}

} // namespace
} // namespace rooms_draw_process_test
