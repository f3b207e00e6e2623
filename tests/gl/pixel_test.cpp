// Pixels drawn by the OpenGL back end, read back from the window target and other targets: exact
// for axis-aligned fills, within 1 for blends and filtering.
#include "Files/Graphics/Graphics_Device.h"
#include "Files/Graphics_API/OpenGL/Graphics_FunctionsM.h"
#include "gl_fixture.h"

namespace gl_pixel_test {

using namespace gl_test;

class PixelTest : public GLTest {};

TEST_F(PixelTest, TheDeviceIsOpenGLWithTopLeftConventions) {
    std::string description = g_GraphicsDevice->Description();
    EXPECT_EQ(description.rfind("OpenGL: Using ", 0), 0u) << description;
    EXPECT_GE(g_MaxTextureSize, 2048);
    for (int32_t f : {6, 9, 10, 12, 13, 14, 15})
        EXPECT_TRUE(GR_D3D_IsFormatRenderable(f)) << f;
}

TEST_F(PixelTest, ClearsFillTheTargetOrTheViewport) {
    Graphics_Clear(Rgba(10, 20, 30), 1.0f, 3);
    ExpectRect(Screen(), 0, 0, 0, 0, 0, Rgba(10, 20, 30));
    // A viewport smaller than the target clears only that part (with a quad).
    Graphics_SetViewport(8, 4, 16, 12);
    Graphics_Clear(Rgba(200, 0, 0), 1.0f, 1);
    ExpectRect(Screen(), 8, 4, 24, 16, Rgba(200, 0, 0), Rgba(10, 20, 30));
}

TEST_F(PixelTest, AxisAlignedFillsAreExactAndRowsComeTopFirst) {
    Graphics_Clear(Rgba(0, 0, 0), 1.0f, 1);
    Rect(10, 2, 30, 12, Rgba(0, 255, 0));
    std::vector<uint32_t> s = Screen();
    ExpectRect(s, 10, 2, 30, 12, Rgba(0, 255, 0), Rgba(0, 0, 0));
    // Row 2 of the block is row 2 of the window: the top of the room is the top of the picture.
    uint8_t* row = ReadBackScreen(10, 2, 1, 1, nullptr);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row[1], 255);
    MemFree(row);
}

TEST_F(PixelTest, TexturedQuadsSampleTheTextureTopRowFirst) {
    uint32_t texels[4 * 4];
    for (uint32_t i = 0; i < 16; ++i)
        texels[i] = Rgba(i * 16, 255 - i * 16, i * 8);
    GPUTexture* t = GPUTexture_CreateFromPixels(texels, sizeof texels, 4, 4, nullptr, SURFACE_RGBA8UNORM);
    Graphics_Clear(0, 1.0f, 1);
    TexturedRect(t, 8, 8, 12, 12);  // 1:1
    TexturedRect(t, 20, 8, 36, 24); // 4x, point sampling
    std::vector<uint32_t> s = Screen();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(Pixel(s, 8 + x, 8 + y), texels[y * 4 + x]) << x << "," << y;
            EXPECT_EQ(Pixel(s, 20 + 4 * x + 2, 8 + 4 * y + 1), texels[y * 4 + x]) << x << "," << y;
        }
    // Linear filtering halfway between two texels averages them (within 1).
    Graphics_SetTextureInterpolation(true);
    uint32_t two[2] = {Rgba(0, 0, 0), Rgba(200, 100, 50)};
    GPUTexture* pair = GPUTexture_CreateFromPixels(two, sizeof two, 2, 1, nullptr, SURFACE_RGBA8UNORM);
    Graphics_Clear(0, 1.0f, 1);
    TexturedRect(pair, 0, 0, 2, 1, 0xFFFFFFFFu, 0.5f, 0.5f, 0.5f, 0.5f); // the seam between the texels
    EXPECT_TRUE(Near(Pixel(Screen(), 0, 0), Rgba(100, 50, 25), 1));
    GPUTexture_Free(t);
    GPUTexture_Free(pair);
}

TEST_F(PixelTest, BlendModes) {
    struct Case {
        const char* name;
        void (*set)();
        uint32_t expected;
    };
    const uint32_t dest = Rgba(0, 0, 200), src = Rgba(200, 100, 0, 128);
    const Case cases[] = {
        {"normal", [] { Graphics_SetBlendModeKind(0); }, Rgba(100, 50, 100, 191)},
        {"add", [] { Graphics_SetBlendModeKind(1); }, Rgba(100, 50, 200, 255)},
        {"subtract (dest - src)",
         [] {
             g_RenderStateManager.SetState(RS_SRCBLEND, 2);
             g_RenderStateManager.SetState(RS_DESTBLEND, 2);
             g_RenderStateManager.SetState(RS_BLENDOP, 1);
         },
         Rgba(0, 0, 200, 191)},
        {"max", [] { g_RenderStateManager.SetState(RS_BLENDOP, 4); }, Rgba(200, 100, 200, 191)},
        {"off", [] { g_RenderStateManager.SetState(RS_ALPHABLENDENABLE, 0); }, src},
        {"write mask (no red)",
         [] {
             g_RenderStateManager.SetState(RS_ALPHABLENDENABLE, 0);
             g_RenderStateManager.SetState(RS_COLORWRITEENABLE, 14);
         },
         Rgba(0, 100, 0, 128)},
    };
    for (const Case& c : cases) {
        g_RenderStateManager.SetDefaults();
        g_RenderStateManager.SetState(RS_ALPHABLENDENABLE, 1);
        Graphics_Clear(dest, 1.0f, 1);
        c.set();
        Rect(0, 0, 8, 8, src);
        EXPECT_TRUE(Near(Pixel(Screen(), 4, 4), c.expected, 1)) << c.name;
    }
}

TEST_F(PixelTest, AlphaTestDiscardsPixelsAtOrBelowTheReference) {
    Graphics_Clear(Rgba(0, 0, 255), 1.0f, 1);
    g_RenderStateManager.SetState(RS_ALPHABLENDENABLE, 0);
    g_RenderStateManager.SetState(RS_ALPHATESTENABLE, 1);
    g_RenderStateManager.SetState(RS_ALPHAREF, 100);
    Rect(0, 0, 4, 4, Rgba(255, 0, 0, 90));  // discarded
    Rect(4, 0, 8, 4, Rgba(255, 0, 0, 110)); // kept
    std::vector<uint32_t> s = Screen();
    EXPECT_EQ(Pixel(s, 1, 1), Rgba(0, 0, 255));
    EXPECT_EQ(Pixel(s, 5, 1), Rgba(255, 0, 0, 110));
    // Off again, nothing is discarded; on with the reference at 0 only alpha 0 is.
    g_RenderStateManager.SetState(RS_ALPHATESTENABLE, 0);
    Rect(0, 4, 4, 8, Rgba(0, 255, 0, 90));
    g_RenderStateManager.SetState(RS_ALPHATESTENABLE, 1);
    g_RenderStateManager.SetState(RS_ALPHAREF, 0);
    Rect(4, 4, 8, 8, Rgba(0, 255, 0, 0));
    s = Screen();
    EXPECT_EQ(Pixel(s, 1, 5), Rgba(0, 255, 0, 90));
    EXPECT_EQ(Pixel(s, 5, 5), Rgba(0, 0, 255));
}

TEST_F(PixelTest, FogBlendsTowardsTheFogColourWithDepth) {
    Graphics_Clear(0, 1.0f, 1);
    // The view looks from z -16000: a vertex at z 50 is 16050 away.
    g_RenderStateManager.SetState(RS_FOGENABLE, 1);
    g_RenderStateManager.SetState(RS_FOGCOLOR, 0x00FF00); // green
    g_RenderStateManager.SetStateFloat(RS_FOGSTART, 16000.0f);
    g_RenderStateManager.SetStateFloat(RS_FOGEND, 16100.0f);
    Rect(0, 0, 8, 8, Rgba(200, 0, 0), 50);   // halfway
    Rect(8, 0, 16, 8, Rgba(200, 0, 0), 500); // past the end: all fog
    g_RenderStateManager.SetState(RS_FOGENABLE, 0);
    Rect(16, 0, 24, 8, Rgba(200, 0, 0), 500); // fog off: the colour as drawn
    std::vector<uint32_t> s = Screen();
    EXPECT_TRUE(Near(Pixel(s, 4, 4), Rgba(100, 128, 0), 1));
    EXPECT_TRUE(Near(Pixel(s, 12, 4), Rgba(0, 255, 0), 1));
    EXPECT_TRUE(Near(Pixel(s, 20, 4), Rgba(200, 0, 0), 1));
}

TEST_F(PixelTest, LightsColourLitVertices) {
    Graphics_Clear(0, 1.0f, 1);
    g_StateManager.SetDirectionalLight(0, 0, 0, 1, 0x0000FF); // red, shining along +z
    g_StateManager.EnableLight(0, true);
    g_StateManager.SetPointLight(1, 20, 4, 0, 5, 0x00FF00); // green, out of reach of the quad
    g_StateManager.EnableLight(1, true);
    g_StateManager.SetAmbientLight(0x400000); // blue 64
    Graphics_SetLighting(1);
    auto* v = static_cast<LitVertex*>(Batch_AllocVerts(PRIM_TRILIST, nullptr, VERTEX_FORMAT_LIT, 6));
    ASSERT_NE(v, nullptr);
    const float corners[6][2] = {{0, 0}, {8, 0}, {0, 8}, {8, 0}, {8, 8}, {0, 8}};
    for (int i = 0; i < 6; ++i) // facing the viewer: normal towards -z
        v[i] = {corners[i][0], corners[i][1], 0, 0, 0, -1, Rgba(255, 255, 255), 0, 0};
    std::vector<uint32_t> s = Screen();
    EXPECT_TRUE(Near(Pixel(s, 4, 4), Rgba(255, 0, 64), 1));
    Graphics_SetLighting(0);
}

TEST_F(PixelTest, ScissorAndViewportCountFromTheTop) {
    Graphics_Clear(0, 1.0f, 1);
    Graphics_SetScissor(4, 2, 10, 6);
    Rect(0, 0, kWidth, kHeight, Rgba(255, 255, 0));
    ExpectRect(Screen(), 4, 2, 14, 8, Rgba(255, 255, 0), 0);
    // A viewport maps the whole view into its rectangle.
    Graphics_SetViewport(0, 0, kWidth, kHeight);
    Graphics_Clear(0, 1.0f, 1);
    Graphics_SetViewport(32, 24, 16, 12);
    Rect(0, 0, kWidth, kHeight, Rgba(255, 0, 255));
    std::vector<uint32_t> s = Screen();
    Graphics_SetViewport(0, 0, kWidth, kHeight);
    ExpectRect(s, 32, 24, 48, 36, Rgba(255, 0, 255), 0);
}

TEST_F(PixelTest, RenderTargetsPushAndPop) {
    GPUTexture* surface = GPUTexture_Create(16, 8, 0, GPUTEX_CREATE_RENDER_TARGET, SURFACE_RGBA8UNORM);
    Graphics_Clear(Rgba(0, 0, 60), 1.0f, 1);
    ASSERT_TRUE(GR_D3D_PushRenderTargets());
    ASSERT_TRUE(GR_D3D_SetRenderTarget(0, surface));
    Graphics_SetViewport(0, 0, 16, 8);
    Graphics_SetViewArea(0, 0, 16, 8, 0);
    Graphics_Clear(Rgba(255, 0, 0), 1.0f, 1);
    Rect(0, 0, 8, 4, Rgba(0, 255, 0)); // the surface's top-left quarter
    ASSERT_TRUE(GR_D3D_PopRenderTargets());
    Graphics_SetViewport(0, 0, kWidth, kHeight);
    Graphics_SetViewArea(0, 0, kWidth, kHeight, 0);
    std::vector<uint32_t> s = Screen();
    ExpectRect(s, 0, 0, 0, 0, 0, Rgba(0, 0, 60)); // nothing reached the window target
    // The surface drawn onto the window at (20, 10).
    TexturedRect(surface, 20, 10, 36, 18);
    s = Screen();
    EXPECT_EQ(Pixel(s, 21, 11), Rgba(0, 255, 0));
    EXPECT_EQ(Pixel(s, 30, 11), Rgba(255, 0, 0));
    EXPECT_EQ(Pixel(s, 21, 16), Rgba(255, 0, 0));
    EXPECT_EQ(Pixel(s, 19, 11), Rgba(0, 0, 60));
    // Its own read-back has the same row order.
    uint8_t* px = ReadBackTexture(surface, 0, 0, 1, 1);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[1], 255);
    MemFree(px);
    // A copy of part of it through the batch.
    GR_Surface_CopyRect(0, 40, surface, 4, 2, 8, 4);
    s = Screen();
    EXPECT_EQ(Pixel(s, 0, 40), Rgba(0, 255, 0));
    EXPECT_EQ(Pixel(s, 7, 43), Rgba(255, 0, 0));
    GPUTexture_Free(surface);
}

TEST_F(PixelTest, MultisampledTargetsAreResolvedForReading) {
    GR_D3D_SetMSAALevel(4);
    GPUTexture* t = GPUTexture_Create(16, 16, 0, GPUTEX_CREATE_RENDER_TARGET, SURFACE_RGBA8UNORM);
    GR_D3D_PushRenderTargets();
    GR_D3D_SetRenderTarget(0, t);
    Graphics_SetViewport(0, 0, 16, 16);
    Graphics_SetViewArea(0, 0, 16, 16, 0);
    Graphics_Clear(Rgba(0, 0, 0), 1.0f, 1);
    auto* v =
        static_cast<ColouredVertex*>(Batch_AllocVerts(PRIM_TRILIST, nullptr, VERTEX_FORMAT_COLOURED, 3));
    v[0] = {0, 0, 0, Rgba(255, 255, 255)};
    v[1] = {16, 0, 0, Rgba(255, 255, 255)};
    v[2] = {0, 16, 0, Rgba(255, 255, 255)};
    GR_D3D_PopRenderTargets();
    GR_D3D_SetMSAALevel(0);
    ASSERT_NE(t->device, nullptr);
    bool multisampled = t->device->multisampled_;
    uint8_t* px = ReadBackTexture(t, 0, 0, 16, 16);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[(2 * 16 + 2) * 4], 255) << "inside";
    EXPECT_EQ(px[(14 * 16 + 14) * 4], 0) << "outside";
    if (multisampled) { // a pixel on the diagonal is partly covered
        int edge = px[(8 * 16 + 7) * 4];
        EXPECT_GT(edge, 0);
        EXPECT_LT(edge, 255);
    }
    MemFree(px);
    GPUTexture_Free(t);
}

TEST_F(PixelTest, CullingKeepsTheTrianglesOfTheOtherWinding) {
    struct Case {
        uint32_t cull;
        bool clockwiseDrawn, counterDrawn;
    };
    for (Case c : {Case{0, true, true}, Case{1, false, true}, Case{2, true, false}}) {
        Graphics_Clear(0, 1.0f, 1);
        g_RenderStateManager.SetState(RS_CULLMODE, c.cull);
        auto* v =
            static_cast<ColouredVertex*>(Batch_AllocVerts(PRIM_TRILIST, nullptr, VERTEX_FORMAT_COLOURED, 6));
        // Clockwise on the screen (y down): top-left, top-right, bottom-left.
        v[0] = {0, 0, 0, 0xFFFFFFFFu};
        v[1] = {16, 0, 0, 0xFFFFFFFFu};
        v[2] = {0, 16, 0, 0xFFFFFFFFu};
        // Counter-clockwise.
        v[3] = {32, 0, 0, 0xFFFFFFFFu};
        v[4] = {32, 16, 0, 0xFFFFFFFFu};
        v[5] = {48, 0, 0, 0xFFFFFFFFu};
        std::vector<uint32_t> s = Screen();
        EXPECT_EQ(Pixel(s, 2, 2) != 0, c.clockwiseDrawn) << c.cull;
        EXPECT_EQ(Pixel(s, 34, 2) != 0, c.counterDrawn) << c.cull;
    }
}

TEST_F(PixelTest, TheDepthTestKeepsTheNearerSurface) {
    Graphics_Clear(0, 1.0f, 3);
    g_RenderStateManager.SetState(RS_ZTESTENABLE, 1);
    g_RenderStateManager.SetState(RS_ZWRITEENABLE, 1);
    Rect(0, 0, 16, 16, Rgba(255, 0, 0), 100);  // far
    Rect(8, 0, 24, 16, Rgba(0, 255, 0), -100); // near, drawn over it
    Rect(4, 0, 12, 16, Rgba(0, 0, 255), 200);  // farther still: hidden
    std::vector<uint32_t> s = Screen();
    EXPECT_EQ(Pixel(s, 5, 5), Rgba(255, 0, 0));
    EXPECT_EQ(Pixel(s, 10, 5), Rgba(0, 255, 0));
    EXPECT_EQ(Pixel(s, 20, 5), Rgba(0, 255, 0));
}

// A clear of the targets being drawn into reaches their colour and depth where they are bound, and
// leaves them bound: what is drawn next lands in them, depth-tested against the cleared depth, and
// the window target underneath keeps its pixels.
TEST_F(PixelTest, ClearsOfBoundTargetsReachTheirColourAndDepthAndKeepThemBound) {
    GPUTexture* surface = GPUTexture_Create(16, 8, 0, GPUTEX_CREATE_RENDER_TARGET | GPUTEX_CREATE_WITH_DEPTH,
                                            SURFACE_RGBA8UNORM);
    Graphics_Clear(Rgba(0, 0, 60), 1.0f, 3);
    ASSERT_TRUE(GR_D3D_PushRenderTargets());
    ASSERT_TRUE(GR_D3D_SetRenderTarget(0, surface));
    Graphics_SetViewport(0, 0, 16, 8);
    Graphics_SetViewArea(0, 0, 16, 8, 0);
    g_RenderStateManager.SetState(RS_ZTESTENABLE, 1);
    g_RenderStateManager.SetState(RS_ZWRITEENABLE, 1);
    // Depth near everywhere, then cleared far again: only the second clear lets the rectangle in.
    for (float depth : {0.0f, 1.0f})
        Graphics_Clear(Rgba(255, 0, 0), depth, 3);
    Rect(0, 0, 8, 4, Rgba(0, 255, 0), 100);
    g_RenderStateManager.SetState(RS_ZTESTENABLE, 0);
    ASSERT_TRUE(GR_D3D_PopRenderTargets());
    Graphics_SetViewport(0, 0, kWidth, kHeight);
    Graphics_SetViewArea(0, 0, kWidth, kHeight, 0);
    ExpectRect(Screen(), 0, 0, 0, 0, 0, Rgba(0, 0, 60));
    std::vector<uint32_t> px(16 * 8);
    uint8_t* back = ReadBackTexture(surface, 0, 0, 16, 8);
    ASSERT_NE(back, nullptr);
    memcpy(px.data(), back, px.size() * 4);
    MemFree(back);
    EXPECT_EQ(px[1 * 16 + 1], Rgba(0, 255, 0)) << "drawn after the clears, through the far depth";
    EXPECT_EQ(px[6 * 16 + 12], Rgba(255, 0, 0)) << "the clear colour";
    GPUTexture_Free(surface);
}

// A depth clear is held through draws that test neither depth nor stencil (and through a device
// wait), and is made before the first draw that does: a near clear keeps that draw out, a far one
// lets it in.
TEST_F(PixelTest, AHeldDepthClearOutlastsDrawsWithoutDepthAndMeetsTheFirstThatTests) {
    GPUTexture* surface = GPUTexture_Create(16, 8, 0, GPUTEX_CREATE_RENDER_TARGET | GPUTEX_CREATE_WITH_DEPTH,
                                            SURFACE_RGBA8UNORM);
    for (float depth : {0.0f, 1.0f}) {
        ASSERT_TRUE(GR_D3D_PushRenderTargets());
        ASSERT_TRUE(GR_D3D_SetRenderTarget(0, surface));
        Graphics_SetViewport(0, 0, 16, 8);
        Graphics_SetViewArea(0, 0, 16, 8, 0);
        Graphics_Clear(Rgba(255, 0, 0), depth, 3);
        g_RenderStateManager.SetState(RS_ZTESTENABLE, 0);
        Rect(0, 0, 8, 4, Rgba(0, 255, 0), 100);
        Batch_Flush();
        g_GraphicsDevice->Finish();
        g_RenderStateManager.SetState(RS_ZTESTENABLE, 1);
        g_RenderStateManager.SetState(RS_ZWRITEENABLE, 1);
        Rect(8, 0, 16, 4, Rgba(0, 0, 255), 100);
        Batch_Flush();
        g_RenderStateManager.SetState(RS_ZTESTENABLE, 0);
        ASSERT_TRUE(GR_D3D_PopRenderTargets());
        Graphics_SetViewport(0, 0, kWidth, kHeight);
        Graphics_SetViewArea(0, 0, kWidth, kHeight, 0);
        uint8_t* back = ReadBackTexture(surface, 0, 0, 16, 8);
        ASSERT_NE(back, nullptr);
        std::vector<uint32_t> px(16 * 8);
        memcpy(px.data(), back, px.size() * 4);
        MemFree(back);
        EXPECT_EQ(px[1 * 16 + 1], Rgba(0, 255, 0)) << depth << ": drawn without the depth test";
        EXPECT_EQ(px[1 * 16 + 9], depth == 0.0f ? Rgba(255, 0, 0) : Rgba(0, 0, 255))
            << depth << ": tested against the cleared depth";
        EXPECT_EQ(px[6 * 16 + 12], Rgba(255, 0, 0)) << depth << ": the clear colour";
    }
    GPUTexture_Free(surface);
}

// The device holds a clear until the target's pixels are needed. Whatever needs them next (a draw
// into the target, a draw sampling it, whether bound for it or still bound from before, a read,
// an upload over part of it, the present's copy) sees the cleared pixels, and what it writes is
// not cleared away afterwards.
TEST_F(PixelTest, HeldClearsAreMadeBeforeTheTargetIsDrawnSampledReadOrWritten) {
    GPUTexture* surface = GPUTexture_Create(16, 8, 0, GPUTEX_CREATE_RENDER_TARGET | GPUTEX_CREATE_WITH_DEPTH,
                                            SURFACE_RGBA8UNORM);
    const auto into = [&](uint32_t colour, float depth, bool drawAfter) {
        ASSERT_TRUE(GR_D3D_PushRenderTargets());
        ASSERT_TRUE(GR_D3D_SetRenderTarget(0, surface));
        Graphics_SetViewport(0, 0, 16, 8);
        Graphics_SetViewArea(0, 0, 16, 8, 0);
        Graphics_Clear(colour, depth, 3);
        if (drawAfter) Rect(0, 0, 8, 4, Rgba(0, 255, 0), 100); // depth-tested against the clear
        Batch_Flush();
        ASSERT_TRUE(GR_D3D_PopRenderTargets());
        Graphics_SetViewport(0, 0, kWidth, kHeight);
        Graphics_SetViewArea(0, 0, kWidth, kHeight, 0);
    };
    const auto texel = [&](int x, int y) {
        uint8_t* p = ReadBackTexture(surface, x, y, 1, 1);
        uint32_t c = 0;
        if (p) memcpy(&c, p, 4);
        MemFree(p);
        return c;
    };
    Graphics_Clear(Rgba(0, 0, 60), 1.0f, 3);
    g_RenderStateManager.SetState(RS_ZTESTENABLE, 1);
    g_RenderStateManager.SetState(RS_ZWRITEENABLE, 1);

    // Left without a draw, then read back; cleared again and left, then sampled.
    into(Rgba(255, 0, 0), 1.0f, false);
    EXPECT_EQ(texel(15, 7), Rgba(255, 0, 0));
    Graphics_Clear(Rgba(0, 0, 60), 1.0f, 3);
    into(Rgba(200, 200, 0), 1.0f, false);
    TexturedRect(surface, 20, 10, 36, 18);
    EXPECT_EQ(Pixel(Screen(), 21, 11), Rgba(200, 200, 0));

    // Drawn into after the clear (a near depth clear keeps the far rectangle out, a far one lets
    // it in), read straight back.
    into(Rgba(255, 0, 0), 0.0f, true);
    EXPECT_EQ(texel(1, 1), Rgba(255, 0, 0)) << "hidden by the cleared depth";
    into(Rgba(255, 0, 0), 1.0f, true);
    EXPECT_EQ(texel(1, 1), Rgba(0, 255, 0)) << "drawn after the clear";
    EXPECT_EQ(texel(12, 6), Rgba(255, 0, 0)) << "the clear colour";

    // An upload over part of a cleared target lands on the clear.
    into(Rgba(0, 0, 255), 1.0f, false);
    const uint32_t white = 0xFFFFFFFFu;
    g_GraphicsDevice->UpdateTexture(surface->device->texture, 0, 3, 2, 1, 1, &white, 4);
    EXPECT_EQ(texel(3, 2), white);
    EXPECT_EQ(texel(4, 2), Rgba(0, 0, 255));

    // Cleared while still bound to a stage from an earlier draw: the next draw samples the clear.
    TexturedRect(surface, 40, 0, 56, 8);
    Batch_Flush();
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    g_GraphicsDevice->ClearRenderTarget(surface->device->texture, grey);
    TexturedRect(surface, 40, 20, 56, 28);
    EXPECT_TRUE(Near(Pixel(Screen(), 41, 21), Rgba(128, 128, 128), 1));

    // The present's copy into the back buffer takes a clear held on the window target.
    g_RenderStateManager.SetState(RS_ZTESTENABLE, 0);
    Graphics_Clear(Rgba(0, 90, 0), 1.0f, 1);
    Graphics_DrawApplicationSurface();
    uint8_t shown[4] = {};
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl.ReadBuffer(GL_BACK);
    gl.ReadPixels(5, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, shown);
    EXPECT_EQ(shown[0] | shown[1] << 8 | shown[2] << 16 | shown[3] << 24, Rgba(0, 90, 0));
    GPUTexture_Free(surface);
}

TEST_F(PixelTest, OtherFormatsUploadAndReadBack) {
    // 16-bit texels: blue in bits 0-3, green 4-7, red 8-11, alpha 12-15.
    const uint16_t rgba4[2] = {0xF00F, 0x0FF0};
    GPUTexture* t = GPUTexture_CreateFromPixels(rgba4, sizeof rgba4, 2, 1, nullptr, SURFACE_RGBA4UNORM);
    uint8_t* px = ReadBackTexture(t, 0, 0, 2, 1);
    ASSERT_NE(px, nullptr);
    uint16_t back[2];
    memcpy(back, px, 4);
    EXPECT_EQ(back[0], 0xF00F);
    EXPECT_EQ(back[1], 0x0FF0);
    MemFree(px);
    // Drawn, it shows as opaque blue and a transparent yellow.
    Graphics_Clear(0, 1.0f, 1);
    g_RenderStateManager.SetState(RS_ALPHABLENDENABLE, 0);
    TexturedRect(t, 0, 0, 2, 1);
    std::vector<uint32_t> s = Screen();
    EXPECT_EQ(Pixel(s, 0, 0), Rgba(0, 0, 255, 255));
    EXPECT_EQ(Pixel(s, 1, 0), Rgba(255, 255, 0, 0));
    GPUTexture_Free(t);
    // A single-channel float target.
    GPUTexture* r32 = GPUTexture_Create(4, 4, 0, GPUTEX_CREATE_RENDER_TARGET, SURFACE_R32FLOAT);
    GR_D3D_PushRenderTargets();
    GR_D3D_SetRenderTarget(0, r32);
    Graphics_SetViewport(0, 0, 4, 4);
    Graphics_Clear(Rgba(64, 0, 0), 1.0f, 1);
    GR_D3D_PopRenderTargets();
    Graphics_SetViewport(0, 0, kWidth, kHeight);
    px = ReadBackTexture(r32, 1, 1, 1, 1);
    ASSERT_NE(px, nullptr);
    float red;
    memcpy(&red, px, 4);
    EXPECT_FLOAT_EQ(red, 64.0f / 255.0f);
    MemFree(px);
    GPUTexture_Free(r32);
}

TEST_F(PixelTest, ALostDeviceIsMadeAgainAndTexturesComeBack) {
    uint32_t texels[4] = {Rgba(1, 2, 3), Rgba(4, 5, 6), Rgba(7, 8, 9), Rgba(10, 11, 12)};
    GPUTexture* t = GPUTexture_CreateFromPixels(texels, sizeof texels, 2, 2, nullptr, SURFACE_RGBA8UNORM);
    TexturedRect(t, 0, 0, 2, 2);
    End_Frame(false);
    Graphics_TestHook_LoseDevice();
    Start_Frame();
    End_Frame(true); // the present finds the device lost; it is made again in this frame
    ASSERT_TRUE(g_Display.deviceReady);
    ASSERT_TRUE(Start_Frame());
    Graphics_Clear(0, 1.0f, 1);
    TexturedRect(t, 0, 0, 2, 2);
    std::vector<uint32_t> s = Screen();
    EXPECT_EQ(Pixel(s, 1, 1), texels[3]) << "the same texture, made again from its pixels";
    GPUTexture_Free(t);
}

} // namespace gl_pixel_test
