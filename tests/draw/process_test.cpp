// Drawing through the runner itself: a bytecode game whose object draws primitives, a motion grid
// and the physics debug view from its Draw event, reads pixels back with draw_getpixel and prints
// them, then ends the game.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "draw/asm_calls.h"

namespace draw_process_test {

using draw_test::Args;
using draw_test::Discard;
using draw_test::Pixel;

std::string Source() {
    std::string s = ".code kwl_Object_oPainter_Create_0\n";
    // The pixels are read from the window: the room draws there, not into an application surface.
    s += Discard("application_surface_enable", {0});
    s += Discard("physics_world_create", {0.1});
    s += Args({}) + "    call physics_fixture_create 0\n    pop.v.v global.fix\n";
    s += Args({10, 10}) + "    push.v global.fix\n    call physics_fixture_set_box_shape 3\n    popz.v\n";
    s += Args({100001}) + "    push.v global.fix\n    call physics_fixture_bind 2\n    popz.v\n";
    s += "    push.v global.fix\n    call physics_fixture_delete 1\n    popz.v\n"; // bound: the body keeps
                                                                                   // its copy
    s += Args({120, 100, 4, 2, 8, 8}) + "    call mp_grid_create 6\n    pop.v.v global.grid\n";
    s += Args({1, 0}) + "    push.v global.grid\n    call mp_grid_add_cell 3\n    popz.v\n";
    s += "    exit\n.code kwl_Object_oPainter_Draw_0\n";
    s += Discard("draw_clear", {0x202020});
    s += Discard("draw_set_colour", {255});
    s += Discard("draw_rectangle", {10, 10, 40, 30, 0});
    s += Discard("draw_set_colour", {0xFF0000});
    s += Discard("draw_circle", {80, 20, 10, 0});
    s += "    push.v global.grid\n    call mp_grid_draw 1\n    popz.v\n";
    s += Discard("physics_world_draw_debug", {1});
    // Printed: rectangle, circle, free cell, blocked cell, physics box, background (the first
    // argument is pushed last).
    s += Pixel(200, 20) + Pixel(200, 100) + Pixel(132, 104) + Pixel(124, 104) + Pixel(80, 20) + Pixel(20, 20);
    s += draw_test::PrintPixelsAndEnd(6);
    return s;
}

TEST(DrawProcess, TheRunnerDrawsScriptPrimitivesGridsAndPhysics) {
    const test_support::ProcessResult r =
        draw_test::RunPainterGame(product_test::BaseGame("DrawGame"), Source(),
                                  {kiln::EventDesc{0, 0, 0}, kiln::EventDesc{8, 0, 1}}, 200, 100);
    EXPECT_EQ(r.code, 4) << r.out;
    const std::vector<double> pixels = draw_test::PrintedPixels(r.out);
    ASSERT_EQ(pixels.size(), 6u) << r.out;
    const double rect = pixels[0], circle = pixels[1], freeCell = pixels[2], blocked = pixels[3],
                 box = pixels[4], background = pixels[5];
    EXPECT_EQ(rect, 255);
    EXPECT_EQ(circle, 0xFF0000);
    EXPECT_EQ(freeCell, 0x008000) << "a free cell is green";
    EXPECT_EQ(blocked, 0x0000FF) << "a blocked cell is red";
    EXPECT_NE(box, 0x202020) << "the physics box is drawn over the ground";
    EXPECT_EQ(background, 0x202020);
}

} // namespace draw_process_test
