// The shader, surface and screen-capture builtins on the runner's own tables: a bytecode game whose
// Draw event tints a rectangle with a data-file shader and a uniform, draws into a surface and the
// surface onto the window, reads pixels back and saves the screen as a PNG that is read back here.
// A copy of the PNG goes to build/screenshots/draw_services.png to look at.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>
#include "Files/Graphics/Graphics_Image.h"
#include "Platform/MemoryManager.h"
#include "draw/asm_calls.h"
#include "support/write_png.h"

namespace draw_services_process_test {

using draw_test::Args;
using draw_test::Discard;
using draw_test::Pixel;

const char* kPixel = R"(#version 330 core
uniform vec4 u_tint;
in vec4 v_Colour;
out vec4 out_Colour;
void main() {
    out_Colour = u_tint * v_Colour;
}
)";

std::string Source() {
    std::string s = ".code kwl_Object_oPainter_Draw_0\n";
    s += Discard("draw_clear", {0x202020});
    s += Discard("draw_set_colour", {0xFFFFFF});
    s += Discard("shader_set", {0});
    s += "    push.s \"u_tint\"\n    conv.s.v\n" + Args({0}) +
         "    call shader_get_uniform 2\n    pop.v.v global.tint\n";
    s += Args({0.5, 0.25, 1, 1}) + "    push.v global.tint\n    call shader_set_uniform_f 5\n    popz.v\n";
    s += Discard("draw_rectangle", {10, 10, 40, 30, 0});
    s += Discard("shader_reset", {});
    s += Args({16, 16}) + "    call surface_create 2\n    pop.v.v global.surf\n";
    s += "    push.v global.surf\n    call surface_set_target 1\n    popz.v\n";
    s += Discard("draw_clear", {0x500000});
    s += Discard("draw_set_colour", {255});
    s += Discard("draw_rectangle", {4, 4, 10, 10, 0});
    s += Discard("surface_reset_target", {});
    s += Args({60, 10}) + "    push.v global.surf\n    call draw_surface 3\n    popz.v\n";
    s += "    push.v global.surf\n    call surface_free 1\n    popz.v\n";
    s += "    push.s \"shot.png\"\n    conv.s.v\n    call screen_save 1\n    popz.v\n";
    // Printed: tinted rectangle, surface clear, surface rectangle, background (the first argument
    // is pushed last).
    s += Pixel(100, 50) + Pixel(67, 17) + Pixel(61, 11) + Pixel(20, 20);
    s += draw_test::PrintPixelsAndEnd(4);
    // The pixels are read from the window: the room draws there, not into an application surface.
    s += ".code kwl_Object_oPainter_Create_0\n" + Discard("application_surface_enable", {0}) + "    exit\n";
    return s;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        uint8_t buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            bytes.insert(bytes.end(), buf, buf + n);
        fclose(f);
    }
    return bytes;
}

TEST(DrawProcess, ShadersSurfacesAndScreenSaveUseTheRunnersTables) {
    kiln::GameDescription game = product_test::BaseGame("DrawServices");
    game.graphics.shaders.push_back({"tint", 3, draw_test::kColouredVertexShader, kPixel, "", ""});
    char dir[] = "/tmp/kiln_drawsvc_XXXXXX";
    const std::string data = mkdtemp(dir);
    const test_support::ProcessResult r =
        draw_test::RunPainterGame(game, Source(), {kiln::EventDesc{8, 0, 0}, kiln::EventDesc{0, 0, 1}}, 0, 0,
                                  {"XDG_DATA_HOME=" + data});
    EXPECT_EQ(r.code, 4) << r.out;
    const std::vector<double> pixels = draw_test::PrintedPixels(r.out);
    ASSERT_EQ(pixels.size(), 4u) << r.out;
    const double tinted = pixels[0], surfaceClear = pixels[1], surfaceRect = pixels[2],
                 background = pixels[3];
    const int t = static_cast<int>(tinted);
    EXPECT_NEAR(t & 0xFF, 128, 1) << "white times the uniform's red";
    EXPECT_NEAR((t >> 8) & 0xFF, 64, 1);
    EXPECT_EQ((t >> 16) & 0xFF, 255);
    EXPECT_EQ(surfaceClear, 0x500000);
    EXPECT_EQ(surfaceRect, 255);
    EXPECT_EQ(background, 0x202020);

    const std::vector<uint8_t> png = ReadBytes(data + "/DrawServices/shot.png");
    ASSERT_FALSE(png.empty()) << r.out;
    int32_t w = 0, h = 0;
    uint8_t* px = ReadPNG(png.data(), static_cast<uint32_t>(png.size()), &w, &h);
    ASSERT_NE(px, nullptr);
    ASSERT_GE(w, 101);
    ASSERT_GE(h, 51);
    auto rgb = [&](int x, int y) {
        const uint8_t* p = px + (static_cast<size_t>(y) * w + x) * 4;
        return p[0] | p[1] << 8 | p[2] << 16;
    };
    EXPECT_EQ(rgb(20, 20), t) << "the saved screen holds the tinted rectangle";
    EXPECT_EQ(rgb(61, 11), 0x500000);
    EXPECT_EQ(rgb(67, 17), 255);
    EXPECT_EQ(rgb(100, 50), 0x202020);
    MemFree(px);
    const std::string shots = test_support::ScreenshotDir();
    if (FILE* f = fopen((shots + "/draw_services.png").c_str(), "wb")) {
        fwrite(png.data(), 1, png.size(), f);
        fclose(f);
    }
}

// A shader that shows the built-in light uniforms: the ambient colour plus light 0's colour.
const char* kLightPixel = R"(#version 330 core
uniform vec4 kw_AmbientColour;
uniform vec4 kw_Lights_Colour[8];
in vec4 v_Colour;
out vec4 out_Colour;
void main() {
    out_Colour = vec4(min(kw_AmbientColour.rgb + kw_Lights_Colour[0].rgb, vec3(1.0)), 1.0);
}
)";

// The lighting builtins' ambient colour and lights reach the light uniforms of a game's shader
// (uploaded when the shader is set).
TEST(DrawProcess, LightingBuiltinsReachTheShaders) {
    std::string s = ".code kwl_Object_oPainter_Draw_0\n";
    s += Discard("draw_clear", {0});
    s += Discard("draw_set_colour", {0xFFFFFF});
    s += Discard("draw_light_define_ambient", {0x0000FF});
    s += Discard("draw_light_define_direction", {0, 0, 0, 1, 0x00FF00});
    s += Discard("shader_set", {0});
    s += Discard("draw_rectangle", {40, 10, 60, 30, 0}); // light 0 defined but not enabled
    s += Discard("shader_reset", {});
    s += Discard("draw_light_enable", {0, 1});
    s += Discard("shader_set", {0});
    s += Discard("draw_rectangle", {70, 10, 90, 30, 0});
    s += Discard("shader_reset", {});
    s += Pixel(80, 20) + Pixel(50, 20) + Pixel(20, 20);
    s += draw_test::PrintPixelsAndEnd(3);
    s += ".code kwl_Object_oPainter_Create_0\n" + Discard("application_surface_enable", {0}) + "    exit\n";
    kiln::GameDescription game = product_test::BaseGame("Lighting");
    game.graphics.shaders.push_back({"lights", 3, draw_test::kColouredVertexShader, kLightPixel, "", ""});
    const test_support::ProcessResult r =
        draw_test::RunPainterGame(game, s, {kiln::EventDesc{8, 0, 0}, kiln::EventDesc{0, 0, 1}}, 0, 0);
    EXPECT_EQ(r.code, 4) << r.out;
    const std::vector<double> pixels = draw_test::PrintedPixels(r.out);
    ASSERT_EQ(pixels.size(), 3u) << r.out;
    EXPECT_EQ(pixels[0], 0) << "nothing drawn there";
    EXPECT_EQ(pixels[1], 0x0000FF) << "the ambient colour; a disabled light adds nothing";
    EXPECT_EQ(pixels[2], 0x00FFFF) << "ambient red plus the enabled green light";
}

// A call whose arguments are assembly pushes (a global or a number), its result dropped.
std::string CallWith(const std::string& name, const std::vector<std::string>& pushes) {
    std::string text;
    for (auto it = pushes.rbegin(); it != pushes.rend(); ++it)
        text += *it;
    return text + "    call " + name + " " + std::to_string(pushes.size()) + "\n    popz.v\n";
}
std::string Num(double v) {
    return Args({v});
}
std::string Global(const std::string& name) {
    return "    push.v global." + name + "\n";
}

// A vertex buffer of one white square (two triangles) from x0 to x0 + 20 at y 10..30, facing the
// viewer (normal toward -z), kept in the global `name`.
std::string WhiteSquare(const std::string& name, double x0) {
    std::string s = "    call vertex_create_buffer 0\n    pop.v.v global." + name + "\n";
    s += CallWith("vertex_begin", {Global(name), Global("fmt")});
    const double xs[6] = {x0, x0 + 20, x0, x0 + 20, x0 + 20, x0}, ys[6] = {10, 10, 30, 10, 30, 30};
    for (int i = 0; i < 6; ++i) {
        s += CallWith("vertex_position_3d", {Global(name), Num(xs[i]), Num(ys[i]), Num(0)});
        s += CallWith("vertex_normal", {Global(name), Num(0), Num(0), Num(-1)});
        s += CallWith("vertex_colour", {Global(name), Num(0xFFFFFF), Num(1)});
        s += CallWith("vertex_texcoord", {Global(name), Num(0), Num(0)});
    }
    return s + CallWith("vertex_end", {Global(name)});
}

// Each draw takes the lights as they are at its own moment: two submits in one Draw event with a
// light switched off between them, then the ambient colour changed before a third, through the
// built-in lit shader.
TEST(DrawProcess, EachSubmitTakesTheLightingOfItsOwnMoment) {
    std::string s = ".code kwl_Object_oPainter_Draw_0\n";
    s += Discard("draw_clear", {0});
    s += "    call vertex_format_begin 0\n    popz.v\n";
    for (const char* add : {"vertex_format_add_position_3d", "vertex_format_add_normal",
                            "vertex_format_add_colour", "vertex_format_add_texcoord"})
        s += Discard(add, {});
    s += "    call vertex_format_end 0\n    pop.v.v global.fmt\n";
    s += WhiteSquare("a", 10) + WhiteSquare("b", 40) + WhiteSquare("c", 70);
    s += Discard("draw_set_lighting", {1});
    s += Discard("draw_light_define_ambient", {0x000040});
    s += Discard("draw_light_define_direction", {0, 0, 0, 1, 0x00FF00});
    s += Discard("draw_light_enable", {0, 1});
    s += CallWith("vertex_submit", {Global("a"), Num(4), Num(-1)});
    s += Discard("draw_light_enable", {0, 0});
    s += CallWith("vertex_submit", {Global("b"), Num(4), Num(-1)});
    s += Discard("draw_light_define_ambient", {0x400000});
    s += CallWith("vertex_submit", {Global("c"), Num(4), Num(-1)});
    s += Discard("draw_set_lighting", {0});
    s += Pixel(80, 20) + Pixel(50, 20) + Pixel(20, 20);
    s += draw_test::PrintPixelsAndEnd(3);
    s += ".code kwl_Object_oPainter_Create_0\n" + Discard("application_surface_enable", {0}) + "    exit\n";
    const test_support::ProcessResult r = draw_test::RunPainterGame(
        product_test::BaseGame("LitSubmits"), s, {kiln::EventDesc{8, 0, 0}, kiln::EventDesc{0, 0, 1}}, 0, 0);
    EXPECT_EQ(r.code, 4) << r.out;
    const std::vector<double> pixels = draw_test::PrintedPixels(r.out);
    ASSERT_EQ(pixels.size(), 3u) << r.out;
    EXPECT_EQ(pixels[0], 0x00FF40) << "a: the green light on white plus the red ambient";
    EXPECT_EQ(pixels[1], 0x000040) << "b: the light was off by then, the ambient alone";
    EXPECT_EQ(pixels[2], 0x400000) << "c: the ambient of its own moment";
}

} // namespace draw_services_process_test
