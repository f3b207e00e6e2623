// The application surface drawn onto the window target as the room drawing does it (neutral states):
// where the drawn picture would be the surface's own texels the device copies them instead. Each case
// is drawn both ways, the copy turned off and on, and the window's pixels must be the same; the
// cases that change what the draw does (write mask, world matrix, filtering, wireframe, a surface
// smaller than the window) must not be copied.
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Room/Room_Draw.h"
#include "gl_fixture.h"

namespace gl_app_surface_copy_test {

using namespace gl_test;

class AppSurfaceCopyTest : public GLTest {
  protected:
    void TearDown() override {
        GR_Texture_FreeAll(); // the table's entries, as the runner's shutdown frees them
        GLTest::TearDown();
    }
};

// A picture with every alpha the copy must carry: a half-transparent clear, opaque and translucent
// blocks, a one-pixel line at the bottom row.
int32_t PaintedSurface(int32_t w, int32_t h) {
    int32_t id = GR_Surface_Create(w, h, -1, SURFACE_RGBA8UNORM);
    GR_Surface_SetTarget(0, id);
    Graphics_Clear(Rgba(40, 80, 120, 128), 1.0f, 1);
    g_RenderStateManager.SetState(RS_ALPHABLENDENABLE, 0); // the texels as written, alpha included
    GLTest::Rect(2, 3, 20, 17, Rgba(250, 10, 0));
    GLTest::Rect(12, 9, 40, 30, Rgba(0, 200, 90, 77));
    GLTest::Rect(0, static_cast<float>(h - 1), static_cast<float>(w), static_cast<float>(h),
                 Rgba(7, 8, 9, 1));
    Batch_Flush();
    g_RenderStateManager.SetState(RS_ALPHABLENDENABLE, 1);
    GR_Surface_ResetTarget();
    return id;
}

TEST_F(AppSurfaceCopyTest, CopiedWhereTheDrawnPictureIsTheSameElseDrawn) {
    RoomDraw_InstallServices();
    struct Case {
        const char* name;
        int32_t w, h; // the surface's size
        void (*set)();
        void (*undo)();
        bool copied;
    };
    const Case cases[] = {
        {"the whole window, neutral", kWidth, kHeight, [] {}, [] {}, true},
        {"red not written", kWidth, kHeight, [] { g_RenderStateManager.SetState(RS_COLORWRITEENABLE, 14); },
         [] { g_RenderStateManager.SetState(RS_COLORWRITEENABLE, 15); }, false},
        {"a world matrix moves it", kWidth, kHeight,
         [] {
             Matrix44 m;
             Matrix_Identity(&m);
             m(3, 0) = 3;
             m(3, 1) = 2;
             Graphics_SetMatrix(MATRIX_WORLD, &m);
         },
         [] {
             Matrix44 m;
             Matrix_Identity(&m);
             Graphics_SetMatrix(MATRIX_WORLD, &m);
         },
         false},
        {"linear filtering", kWidth, kHeight, [] { Graphics_SetTextureInterpolation(true); },
         [] { Graphics_SetTextureInterpolation(false); }, false},
        {"wireframe", kWidth, kHeight, [] { g_RenderStateManager.SetState(RS_FILLMODE, 2); },
         [] { g_RenderStateManager.SetState(RS_FILLMODE, 3); }, false},
        {"letterboxed", kWidth / 2, kHeight / 3, [] {}, [] {}, false},
    };
    for (const Case& c : cases) {
        const int32_t id = PaintedSurface(c.w, c.h);
        std::vector<uint32_t> screens[2];
        uint32_t copies[2];
        for (int copy = 0; copy < 2; ++copy) {
            g_SurfaceCopyOff = copy == 0;
            Graphics_Clear(Rgba(1, 2, 3), 1.0f, 1); // held by the device until a draw needs it
            Graphics_SetViewport(0, 0, kWidth, kHeight);
            Graphics_SetViewArea(0, 0, kWidth, kHeight, 0);
            c.set();
            const uint32_t before = g_SurfaceCopies;
            RoomDraw_DrawApplicationSurface(id, 0, 0, kWidth, kHeight, true, false, true);
            copies[copy] = g_SurfaceCopies - before;
            c.undo();
            screens[copy] = Screen();
        }
        g_SurfaceCopyOff = false;
        GR_Surface_Free(id, true);
        EXPECT_EQ(copies[0], 0u) << c.name << ": the copy turned off draws";
        EXPECT_EQ(copies[1], c.copied ? 1u : 0u) << c.name;
        int differing = 0;
        for (size_t i = 0; i < screens[0].size(); ++i)
            differing += screens[0][i] != screens[1][i];
        EXPECT_EQ(differing, 0) << c.name << ": pixels differ between the drawn and the copied picture";
        // The drawn picture is the surface's: a translucent texel arrives as it is, not blended.
        if (c.copied) {
            EXPECT_EQ(Pixel(screens[1], 30, 20), Rgba(0, 200, 90, 77)) << c.name;
            EXPECT_EQ(Pixel(screens[1], 50, 40), Rgba(40, 80, 120, 128)) << c.name;
            EXPECT_EQ(Pixel(screens[1], 5, kHeight - 1), Rgba(7, 8, 9, 1)) << c.name << ": the bottom row";
        }
    }
}

} // namespace gl_app_surface_copy_test
