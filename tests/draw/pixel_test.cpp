// What the drawing builtins put on the screen, read back from the OpenGL window target: the
// primitives, colour maths and alpha, blend modes through gpu_set_blendmode_ext, and the draw sink
// that path, motion-grid and physics drawing go through. The last test writes a PNG of a scene
// into the build folder (screenshots/draw_scene.png, drawn eight times larger) to be looked at.
#include "Files/Code/Code_Register.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_DrawSink.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "builtins/builtins_support.h"
#include "gl/gl_fixture.h"
#include "support/write_png.h"
#include <sys/stat.h>

using namespace gl_test;

namespace draw_pixel_test {

class DrawPixels : public GLTest {
  protected:
    void SetUp() override {
        RegisterAllBuiltins();
        EnsureBuiltinWorld();
        GLTest::SetUp();
        Draw_InitCircleTable(); // as the runner's start-up does
        Draw_ResetColour();
        Call("draw_clear", {Num(0)});
    }
    void TearDown() override {
        Call("gpu_set_blendmode", {Num(0)});
        Draw_ResetColour();
        GLTest::TearDown();
    }
    static void Do(const char* name, std::initializer_list<double> args) {
        std::vector<RValue> a;
        for (double d : args)
            a.push_back(Num(d));
        RValue r = Call(name, a);
        (void)r;
    }
    static double Ret(const char* name, std::initializer_list<double> args) {
        std::vector<RValue> a;
        for (double d : args)
            a.push_back(Num(d));
        RValue r = Call(name, a);
        return ValueToReal(&r);
    }
    // draw_getpixel_ext: the colour word (alpha on top) at a window pixel, through the builtin.
    static uint32_t At(int x, int y) {
        return static_cast<uint32_t>(Ret("draw_getpixel_ext", {double(x), double(y)}));
    }
};

constexpr uint32_t kBlack = Rgba(0, 0, 0), kRed = Rgba(255, 0, 0), kGreen = Rgba(0, 255, 0),
                   kDarkGreen = Rgba(0, 128, 0), kBlue = Rgba(0, 0, 255), kWhite = Rgba(255, 255, 255);

TEST_F(DrawPixels, RectanglesCoverTheirCornersInclusive) {
    Do("draw_set_colour", {255});
    Do("draw_rectangle", {4, 6, 20, 12, 0});
    ExpectRect(Screen(), 4, 6, 21, 13, kRed, kBlack);

    Call("draw_clear", {Num(0)});
    Do("draw_rectangle", {20, 12, 4, 6, 1}); // corners swapped, outline
    std::vector<uint32_t> s = Screen();
    // Lines along pixel edges light the row or column on either side.
    auto redNear = [&](int x, int y) {
        int red = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                red += Pixel(s, x + dx, y + dy) == kRed;
        return red > 0;
    };
    EXPECT_TRUE(redNear(12, 6)) << "top edge";
    EXPECT_TRUE(redNear(12, 13)) << "bottom edge";
    EXPECT_TRUE(redNear(4, 9)) << "left edge";
    EXPECT_TRUE(redNear(21, 9)) << "right edge";
    EXPECT_EQ(Pixel(s, 12, 9), kBlack) << "an outline leaves the inside";
    EXPECT_EQ(Pixel(s, 30, 9), kBlack);
}

TEST_F(DrawPixels, CirclesEllipsesTrianglesAndLines) {
    Do("draw_set_colour", {65280});
    Do("draw_circle", {16, 16, 8, 0});
    Do("draw_set_colour", {0xFF0000});
    Do("draw_triangle", {40, 4, 60, 4, 40, 24, 0});
    Do("draw_set_colour", {0xFFFFFF});
    Do("draw_line", {0, 27, 63, 27});
    Do("draw_ellipse_colour", {30, 30, 50, 46, 255, 255, 0});
    std::vector<uint32_t> s = Screen();
    EXPECT_EQ(Pixel(s, 17, 17), kGreen) << "circle centre";
    EXPECT_EQ(Pixel(s, 10, 17), kGreen) << "inside the radius";
    EXPECT_EQ(Pixel(s, 10, 10), kBlack) << "outside the circle, inside its box";
    EXPECT_EQ(Pixel(s, 43, 7), kBlue) << "inside the triangle";
    EXPECT_EQ(Pixel(s, 58, 22), kBlack) << "beyond its hypotenuse";
    int lit = 0;
    for (int x = 0; x < kWidth; ++x)
        lit += Pixel(s, x, 27) == kWhite || Pixel(s, x, 28) == kWhite || Pixel(s, x, 29) == kWhite;
    EXPECT_GE(lit, 60) << "a one-pixel line along y 28 (the pixel offset), on the rows' edge";
    EXPECT_EQ(Pixel(s, 20, 25), kBlack);
    EXPECT_EQ(Pixel(s, 20, 31), kBlack);
    EXPECT_EQ(Pixel(s, 41, 38), kRed) << "ellipse centre";
}

TEST_F(DrawPixels, AlphaColourMathsAndBlendModes) {
    // Half alpha over black with the normal blend: 127/255 of the colour.
    Do("draw_set_alpha", {0.5});
    Do("draw_rectangle_colour", {0, 0, 9, 9, 255, 255, 255, 255, 0});
    Do("draw_set_alpha", {1});
    // A merged colour drawn: merge_colour(red, blue, 0.25) is (191, 0, 64).
    const double merged = Ret("merge_colour", {255, 0xFF0000, 0.25});
    Do("draw_rectangle_colour", {10, 0, 19, 9, merged, merged, merged, merged, 0});
    const double hsv = Ret("make_colour_hsv", {170, 255, 255}); // blue
    Do("draw_set_colour", {hsv});
    Do("draw_rectangle", {20, 0, 29, 9, 0});
    // The normal blend works on alpha too: 0.5 x 0.5 + 1 x 0.5 of the opaque ground.
    EXPECT_TRUE(Near(At(4, 4), Rgba(127, 0, 0, 191), 1)) << std::hex << At(4, 4);
    EXPECT_EQ(At(14, 4), Rgba(191, 0, 64));
    EXPECT_EQ(At(24, 4), kBlue);
    EXPECT_EQ(Ret("draw_getpixel", {24, 4}), 0xFF0000) << "without the alpha byte";

    // Additive (one, one) and multiplying (dest colour, zero) over a grey ground.
    Call("draw_clear", {Num(0x646464)});
    Do("gpu_set_blendmode_ext", {2, 2});
    Do("draw_set_colour", {50});
    Do("draw_rectangle", {0, 0, 9, 9, 0});
    Do("gpu_set_blendmode_ext", {9, 1});
    Do("draw_set_colour", {0x808080});
    Do("draw_rectangle", {10, 0, 19, 9, 0});
    Do("gpu_set_blendmode", {0});
    EXPECT_TRUE(Near(At(4, 4), Rgba(150, 100, 100), 1)) << std::hex << At(4, 4);
    EXPECT_TRUE(Near(At(14, 4), Rgba(50, 50, 50), 1)) << std::hex << At(14, 4);
    EXPECT_TRUE(Near(At(30, 30), Rgba(100, 100, 100), 0));
    // draw_clear_alpha keeps the alpha it is given.
    Do("draw_clear_alpha", {0x00FF00, 0.5});
    EXPECT_TRUE(Near(At(1, 1), Rgba(0, 255, 0, 127), 1)) << std::hex << At(1, 1);
}

TEST_F(DrawPixels, PrimitiveBuiltVertexByVertex) {
    Do("draw_primitive_begin", {PRIM_TRISTRIP});
    Do("draw_vertex_colour", {8, 8, 255, 1});
    Do("draw_vertex_colour", {40, 8, 255, 1});
    Do("draw_vertex_colour", {8, 30, 255, 1});
    Do("draw_vertex_colour", {40, 30, 255, 1});
    Do("draw_primitive_end", {});
    std::vector<uint32_t> s = Screen();
    EXPECT_EQ(Pixel(s, 20, 20), kRed);
    EXPECT_EQ(Pixel(s, 50, 20), kBlack);
}

// Paths, motion grids and the sink's own calls reach the batch and the screen.
TEST_F(DrawPixels, TheDrawSinkDraws) {
    ErrorCapture errors;
    // A motion grid of 4 x 2 cells of 8 pixels at (8, 8), one cell blocked.
    const double grid = Ret("mp_grid_create", {8, 8, 4, 2, 8, 8});
    Do("mp_grid_add_cell", {grid, 1, 0});
    Do("draw_set_alpha", {1});
    Do("mp_grid_draw", {grid});
    std::vector<uint32_t> s = Screen();
    EXPECT_EQ(Pixel(s, 12, 12), kDarkGreen) << "a free cell (colour 32768)";
    EXPECT_EQ(Pixel(s, 20, 12), kRed) << "the blocked cell";
    EXPECT_EQ(Pixel(s, 36, 20), kDarkGreen);
    EXPECT_EQ(Pixel(s, 45, 12), kBlack) << "beyond the grid";
    Do("mp_grid_destroy", {grid});

    // A straight path from (4, 40) to (60, 40), drawn where it lies and shifted by (0, 4).
    Call("draw_clear", {Num(0)});
    const double path = Ret("path_add", {});
    Do("path_set_closed", {path, 0});
    Do("path_add_point", {path, 4, 40, 100});
    Do("path_add_point", {path, 60, 40, 100});
    Do("draw_set_colour", {0xFFFFFF});
    Do("draw_path", {path, 0, 4, 1});
    Do("draw_path", {path, 4, 44, 0});
    s = Screen();
    int row40 = 0, row44 = 0;
    for (int x = 0; x < kWidth; ++x) {
        row40 += Pixel(s, x, 40) == kWhite;
        row44 += Pixel(s, x, 44) == kWhite;
    }
    EXPECT_GE(row40, 50) << "absolute";
    EXPECT_GE(row44, 50) << "relative to its first point";
    Do("path_delete", {path});

    // The physics debug drawing's primitives and draw state.
    Call("draw_clear", {Num(0)});
    IDrawSink* sink = DrawSink_Get();
    sink->SetColour(0x00FFFF);
    EXPECT_EQ(Ret("draw_get_colour", {}), 0x00FFFF);
    sink->Triangle(4, 4, 30, 4, 4, 30, false);
    sink->Ellipse(40, 4, 60, 24, false);
    s = Screen();
    EXPECT_EQ(Pixel(s, 8, 8), Rgba(255, 255, 0));
    EXPECT_EQ(Pixel(s, 50, 14), Rgba(255, 255, 0));
    EXPECT_EQ(sink->MaxBatchVertices(), kBatchMaxVerts);
    EXPECT_EQ(errors.Take(), "");
}

// Every primitive once, for the eye.
TEST_F(DrawPixels, SceneForTheEye) {
    Call("draw_clear", {Num(0x402020)});
    Do("draw_set_colour", {0x00FFFF});
    Do("draw_roundrect", {2, 2, 30, 14, 0});
    Do("draw_set_colour", {0xFF8000});
    Do("draw_circle", {46, 10, 8, 1});
    Do("draw_healthbar", {2, 18, 30, 24, 60, 0x202020, 255, 65280, 0, 1, 1});
    Do("draw_set_colour", {0xFFFFFF});
    Do("draw_arrow", {34, 40, 60, 22, 8});
    Do("draw_line_width_colour", {2, 30, 30, 44, 3, 255, 0xFF0000});
    Do("draw_triangle_colour", {34, 44, 60, 44, 47, 30, 255, 65280, 0xFF0000, 0});
    Do("draw_button", {40, 2, 62, 8, 1});
    std::vector<uint32_t> s = Screen();
    std::string dir = test_support::ScreenshotDir();
    test_support::WritePng(dir + "/draw_scene.png", s, kWidth, kHeight, 8);
    EXPECT_EQ(Pixel(s, 16, 8), Rgba(255, 255, 0)) << "the filled round rectangle";
    EXPECT_NE(Pixel(s, 10, 21), Rgba(32, 32, 32)) << "the bar's filled part";
}

} // namespace draw_pixel_test
