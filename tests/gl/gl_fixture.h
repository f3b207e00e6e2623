// The back end on OpenGL, through the runner's own window shell: an SDL window (the offscreen
// driver headless, CTest sets SDL_VIDEODRIVER), the GL device and the display started on it.
// Drawing goes through the batch in window pixels (the view area covers the window).
#pragma once
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_RenderTarget.h"
#include "Files/Graphics/Graphics_StateManager.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_GameChange.h"
#include "Files/Runner/Runner_Form.h"
#include "Kilnworks.h"
#include "Platform/MemoryManager.h"
#include "SDL/Graphics_WindowM.h"
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace gl_test {

// Rect copies these structs byte for byte into batch memory, so the field order and the 16-byte
// size must stay in step with VERTEX_FORMAT_COLOURED.
struct ColouredVertex {
    float x, y, z;
    uint32_t colour;
};
// Texture coordinates come first here and the position last, unlike ColouredVertex. TexturedRect
// copies it raw into the batch, and the font tests read the batch's store back through it.
struct TexturedVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
struct LitVertex {
    float x, y, z, nx, ny, nz;
    uint32_t colour;
    float u, v;
};

// Colour words: red in the low byte, alpha in the top byte.
constexpr uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
    // Nothing is masked, so a component above 255 would spill into the next channel. Rgba(48, 16,
    // 16) gives 0xFF101030.
    return r | (g << 8) | (b << 16) | (a << 24);
}

// Derived fixtures call this SetUp before their own work and this TearDown after it, because their
// textures need a live device.
class GLTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The final 0 keeps a driver already chosen in the environment.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        MarkMainThread();
        g_GameHeader = GameDataHeader{};
        g_GameHeader.gameName = "GL";
        g_pSharedBlock->clientWidth = kWidth;
        g_pSharedBlock->clientHeight = kHeight;
        g_pSharedBlock->fullScreen = 0;
        g_FrameTiming = FrameTiming{};
        g_FrameTiming.timingMethod = 2;
        InstallWindowShell();
        // A failed assertion leaves SetUp at once and skips the test body, but TearDown still
        // runs.
        ASSERT_TRUE(g_RunnerWindowHooks.create(kWidth, kHeight));
        ASSERT_TRUE(GR_D3D_Init(g_RunnerWindowHooks.nativeWindow(), kWidth, kHeight, 0));
        // The frame stays open for the whole test body; TearDown ends it.
        ASSERT_TRUE(Start_Frame());
        g_RenderStateManager.FlushAll();
        // Tests compare exact colours, which blending between neighbouring texels would change.
        Graphics_SetTextureInterpolation(false);
    }
    void TearDown() override {
        End_Frame(false);
        Graphics_Shutdown();
        // These managers are globals that outlive the device, so they are replaced to keep one
        // test's state out of the next.
        g_RenderStateManager = RenderStateManager{};
        g_StateManager = StateManager{};
        g_RunnerWindowHooks.destroy();
        g_WindowPlatform = {};
        g_CreateGraphicsDevice = nullptr;
    }

  public:
    static void Rect(float x0, float y0, float x1, float y1, uint32_t colour, float z = 0) {
        auto* v =
            static_cast<ColouredVertex*>(Batch_AllocVerts(PRIM_TRILIST, nullptr, VERTEX_FORMAT_COLOURED, 6));
        ASSERT_NE(v, nullptr);
        // Two triangles share the diagonal from top right to bottom left. Index 0 is the top left
        // corner, 1 the top right, 2 the bottom left and 4 the bottom right.
        const ColouredVertex q[6] = {{x0, y0, z, colour}, {x1, y0, z, colour}, {x0, y1, z, colour},
                                     {x1, y0, z, colour}, {x1, y1, z, colour}, {x0, y1, z, colour}};
        memcpy(v, q, sizeof q);
    }
    static void TexturedRect(GPUTexture* t, float x0, float y0, float x1, float y1,
                             uint32_t colour = 0xFFFFFFFFu, float u0 = 0, float v0 = 0, float u1 = 1,
                             float v1 = 1) {
        auto* v = static_cast<TexturedVertex*>(Batch_AllocVerts(PRIM_TRILIST, t, VERTEX_FORMAT_TEXTURED, 6));
        ASSERT_NE(v, nullptr);
        const TexturedVertex q[6] = {{u0, v0, colour, x0, y0, 0}, {u1, v0, colour, x1, y0, 0},
                                     {u0, v1, colour, x0, y1, 0}, {u1, v0, colour, x1, y0, 0},
                                     {u1, v1, colour, x1, y1, 0}, {u0, v1, colour, x0, y1, 0}};
        memcpy(v, q, sizeof q);
    }
    // The window target's pixels (rows top first).
    static std::vector<uint32_t> Screen() {
        int32_t format = 0;
        uint8_t* p = ReadBackScreen(0, 0, kWidth, kHeight, &format);
        // The vector starts zeroed, so a failed read-back yields an all-zero picture of the full
        // size that Pixel can still index.
        std::vector<uint32_t> out(static_cast<size_t>(kWidth) * kHeight);
        if (p) memcpy(out.data(), p, out.size() * 4);
        MemFree(p);
        return out;
    }
    static uint32_t Pixel(const std::vector<uint32_t>& s, int x, int y) {
        // There is no bounds check. Pixel(s, 12, 30) reads index 30 * 64 + 12 = 1932.
        return s[static_cast<size_t>(y) * kWidth + x];
    }
    // Each channel within tolerance.
    static ::testing::AssertionResult Near(uint32_t actual, uint32_t expected, int tolerance) {
        for (int c = 0; c < 4; ++c) {
            // Signed ints let the difference go below zero before abs. Alpha is compared too, as
            // channel 3.
            int a = (actual >> (8 * c)) & 0xFF, e = (expected >> (8 * c)) & 0xFF;
            if (std::abs(a - e) > tolerance)
                return ::testing::AssertionFailure()
                       << std::hex << "0x" << actual << " is not 0x" << expected;
        }
        return ::testing::AssertionSuccess();
    }
    // Counts pixels of the colour inside and outside a rectangle (x0 <= x < x1).
    static void ExpectRect(const std::vector<uint32_t>& s, int x0, int y0, int x1, int y1, uint32_t inside,
                           uint32_t outside) {
        // Mismatches are counted so that a bad picture gives one failure, not up to 3072.
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
                if (Pixel(s, x, y) != (in ? inside : outside)) ++wrong;
            }
        EXPECT_EQ(wrong, 0) << "pixels differing from the rectangle " << x0 << "," << y0 << "-" << x1 << ","
                            << y1;
    }

    // Tests use literal pixel positions that must fit inside this size.
    static constexpr int32_t kWidth = 64, kHeight = 48;
};

} // namespace gl_test
