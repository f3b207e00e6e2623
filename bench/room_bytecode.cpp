// The moving-sprite scene of bench/room_draw.cpp as a bytecode game: the object's Create, Step and
// Draw events are assembled code in the data file, so every instance's events go through the
// interpreter the way an ordinary game's do (dispatch, the call frame, instance variables, the
// builtin call), and the runner's whole frame draws them (event passes, batching, the application
// surface, the present). bench/love_compare.sh runs it beside LÖVE's twin (bench/love_sprites).
//
//   Create: hs = random_range(-3, 3); vs = random_range(-3, 3);
//   Step:   bounce off the room's edges (hs, vs turned round), then x += hs; y += vs;
//   Draw:   draw_self();
//
// - BM_BytecodeRoomFrameSurfaceOnOff: room_scene::SurfaceOnOff with these instances.
// - BM_BytecodeRoomFrame: one frame (surface on) per iteration, for a profiler.
//
// KILN_ROOM_DRAW_SCREENSHOT=<file.png> saves the application surface after each benchmark, as
// surface_save does (into the game's save folder, ~/.local/share/BenchRoomDraw), to see that the scene
// draws what it should.
#include "room_scene.h"
#include "Files/Object/Object_Event.h"

namespace {

using namespace room_scene;

// The three events. Limits are the room's size less the sprite's: 1280 - 32 and 720 - 32.
const std::string kSource = R"(
.code kwl_Object_oBall_Create_0 args=0 locals=0 flags=0
    push.i 3
    conv.i.v
    push.i -3
    conv.i.v
    call random_range 2
    pop.v.v self.hs
    push.i 3
    conv.i.v
    push.i -3
    conv.i.v
    call random_range 2
    pop.v.v self.vs
    exit

)" + BounceStepCode("oBall", kWidth - kSize, kHeight - kSize, "") +
                            R"(.code kwl_Object_oBall_Draw_0 args=0 locals=0 flags=0
    call draw_self 0
    popz.v
    exit
)";

// The runner started once for the whole program; the data file's bytecode makes it interpret.
bool Started() {
    static const bool started = StartRunner(WriteAssembledGame(kSource, [](auto& g, auto& w) {
        Describe(g, w, {{EVENT_CREATE, 0, 0}, {EVENT_STEP, 0, 1}, {EVENT_DRAW, 0, 2}});
    }));
    return started;
}
void Populate(int n) {
    room_scene::Populate(n, nullptr);
}

KILN_ROOM_SCENE_BENCHMARKS(BM_BytecodeRoomFrameSurfaceOnOff, BM_BytecodeRoomFrame)

} // namespace
