// A sprite scene of three textures and sizes as a bytecode game: every instance's Create, Step and
// Draw events are bytecode, as an ordinary game's are. bench/love_compare.sh (SCENE=mixed) runs it
// beside its LÖVE twin (bench/love_sprites/mixed.lua).
//
//   oSpin (sBall, 32x32, origin at its centre): turns (image_angle), scaled and tinted (image_blend);
//       Draw: draw_self().
//   oBox (sBox, 48x24): Draw: draw_sprite_ext(sprite_index, 0, x, y, sc, sc, ang, col, 0.8), its own
//       angle turning.
//   oDot (sDot, 16x16, a round spot): unturned; Draw: draw_self().
// All of them bounce off the room's edges at their origins (some reach past the view) and move by
// their own speeds. They are made in runs of 16 of one object, so the batch changes texture every
// 16 sprites.
//
// - BM_MixedRoomFrameSurfaceOnOff: room_scene::SurfaceOnOff with these instances.
// - BM_MixedRoomFrame: one frame (surface on) per iteration, for a profiler.
//
// KILN_ROOM_DRAW_SCREENSHOT=<file.png> saves the application surface after each benchmark.
#include "room_scene.h"
#include <cmath>

namespace {

using namespace room_scene;

std::string StepCode(const char* object, const char* extra) {
    return BounceStepCode(object, kWidth, kHeight, extra);
}

// `name = random_range(lo, hi)`.
std::string RandomTo(const char* name, const char* lo, const char* hi) {
    return std::string("    push.d ") + hi + "\n    conv.d.v\n    push.d " + lo +
           "\n    conv.d.v\n    call random_range 2\n    pop.v.v self." + name + "\n";
}

// `name = irandom_range(lo, hi)`.
std::string IRandomTo(const char* name, int32_t lo, int32_t hi) {
    return "    push.d " + std::to_string(hi) + "\n    conv.d.v\n    push.d " + std::to_string(lo) +
           "\n    conv.d.v\n    call irandom_range 2\n    pop.v.v self." + name + "\n";
}

std::string Source() {
    const std::string speeds = RandomTo("hs", "-3", "3") + RandomTo("vs", "-3", "3");
    const char* drawSelf = "    call draw_self 0\n    popz.v\n    exit\n\n";
    std::string s;
    // oSpin
    s += ".code kwl_Object_oSpin_Create_0 args=0 locals=0 flags=0\n" + speeds + RandomTo("spin", "-4", "4") +
         RandomTo("image_xscale", "0.5", "1.5") +
         "    push.v self.image_xscale\n    pop.v.v self.image_yscale\n" +
         IRandomTo("image_blend", 0x808080, 0xFFFFFF) + "    exit\n\n";
    s += StepCode("oSpin", "    push.v self.image_angle\n    push.v self.spin\n    add.v.v\n"
                           "    pop.v.v self.image_angle\n");
    s += ".code kwl_Object_oSpin_Draw_0 args=0 locals=0 flags=0\n";
    s += drawSelf;
    // oBox
    s += ".code kwl_Object_oBox_Create_0 args=0 locals=0 flags=0\n" + speeds + RandomTo("spin", "-4", "4") +
         RandomTo("ang", "0", "360") + RandomTo("sc", "0.5", "1.25") + IRandomTo("col", 0x808080, 0xFFFFFF) +
         "    exit\n\n";
    s += StepCode("oBox", "    push.v self.ang\n    push.v self.spin\n    add.v.v\n    pop.v.v self.ang\n");
    s += R"(.code kwl_Object_oBox_Draw_0 args=0 locals=0 flags=0
    push.d 0.8
    conv.d.v
    push.v self.col
    push.v self.ang
    push.v self.sc
    push.v self.sc
    push.v self.y
    push.v self.x
    push.i 0
    conv.i.v
    push.v self.sprite_index
    call draw_sprite_ext 9
    popz.v
    exit

)";
    // oDot
    s += ".code kwl_Object_oDot_Create_0 args=0 locals=0 flags=0\n" + speeds + "    exit\n\n";
    s += StepCode("oDot", "");
    s += ".code kwl_Object_oDot_Draw_0 args=0 locals=0 flags=0\n";
    s += drawSelf;
    return s;
}

// The three sprites (the ball of the other scenes, a box with a colour ramp both ways, a round spot;
// soft edges) and objects in the room.
void Describe(kiln::GameDescription& g, kiln::WorldDescription& w) {
    AddSprite(g, "sBall", 32, 32, 16, 16, [](int i, int j, uint8_t* p) {
        int edge = std::min(std::min(i, 31 - i), std::min(j, 31 - j));
        p[0] = 200;
        p[1] = static_cast<uint8_t>(i * 8);
        p[2] = static_cast<uint8_t>(j * 8);
        p[3] = edge >= 4 ? 255 : static_cast<uint8_t>(edge * 64);
    });
    AddSprite(g, "sBox", 48, 24, 24, 12, [](int i, int j, uint8_t* p) {
        int edge = std::min(std::min(i, 47 - i), std::min(j, 23 - j));
        p[0] = static_cast<uint8_t>(i * 5);
        p[1] = 220;
        p[2] = static_cast<uint8_t>(j * 10);
        p[3] = edge >= 2 ? 255 : static_cast<uint8_t>(edge * 120);
    });
    AddSprite(g, "sDot", 16, 16, 8, 8, [](int i, int j, uint8_t* p) {
        const float d = std::hypot(i - 7.5f, j - 7.5f);
        p[0] = 255;
        p[1] = 255;
        p[2] = static_cast<uint8_t>(255 - j * 12);
        p[3] = d >= 8 ? 0 : d >= 6 ? static_cast<uint8_t>((8 - d) * 127) : 255;
    });
    std::vector<kiln::ObjectDesc> objects(3);
    const char* names[3] = {"oSpin", "oBox", "oDot"};
    for (int k = 0; k < 3; ++k) {
        objects[k].name = names[k];
        objects[k].sprite = k;
        objects[k].events = {
            {EVENT_CREATE, 0, 3 * k}, {EVENT_STEP, 0, 3 * k + 1}, {EVENT_DRAW, 0, 3 * k + 2}};
    }
    AddRoom(g, w, objects);
}

bool Started() {
    static const bool started = StartRunner(WriteAssembledGame(Source(), Describe));
    return started;
}

void Populate(int n) {
    room_scene::Populate(n, nullptr, [](int k) { return (k / 16) % 3; });
}

KILN_ROOM_SCENE_BENCHMARKS(BM_MixedRoomFrameSurfaceOnOff, BM_MixedRoomFrame)

} // namespace
