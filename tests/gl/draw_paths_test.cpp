// The OpenGL device's shortcuts for a software rasterizer against the plain way of drawing the same
// thing, read back pixel for pixel: triangle lists drawn in runs against whole draws, and the guard
// band against the viewport's own clipping.
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/OpenGL/GLDevice.h"
#include "gl_fixture.h"
#include <cmath>

namespace gl_draw_paths_test {

using namespace gl_test;

// An 8x8 picture with a soft alpha edge and a colour ramp.
GPUTexture* SpriteTexture() {
    uint32_t texels[8 * 8];
    for (uint32_t j = 0; j < 8; ++j)
        for (uint32_t i = 0; i < 8; ++i) {
            const uint32_t edge = std::min(std::min(i, 7 - i), std::min(j, 7 - j));
            texels[j * 8 + i] = Rgba(200, i * 32, j * 32, edge >= 2 ? 255 : 60 + edge * 90);
        }
    return GPUTexture_CreateFromPixels(texels, sizeof texels, 8, 8, nullptr, SURFACE_RGBA8UNORM);
}

// A corner's place.
struct Corner {
    float x, y;
};

// Many blended quads over one another: axis-aligned ones at fractional places and sizes (some reaching
// past the window's edges), through the sprite routine's quad and the fixture's vertex order, and
// rotated ones; all of one texture, so the batch makes one long triangle list of them.
void DrawScene(GPUTexture* t) {
    Graphics_Clear(Rgba(48, 16, 16), 1.0f, 1);
    uint32_t seed = 12345;
    auto next = [&seed](float lo, float hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
    };
    for (int k = 0; k < 900; ++k) {
        const float x = next(-14, 70), y = next(-14, 56), w = next(1, 14), h = next(1, 14);
        const uint32_t colour = Rgba(255, 128 + k % 128, 255 - k % 200, 120 + k % 136);
        if (k % 2) {
            GLTest::TexturedRect(t, x, y, x + w, y + h, colour);
        } else {
            const float corners[4][2] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
            const uint32_t c[4] = {colour, colour, colour, colour};
            ASSERT_TRUE(GR_Texture_WriteQuad(t, corners, 0, 0, 1, 1, c, 0));
        }
    }
    for (int k = 0; k < 60; ++k) {
        const float cx = next(0, 64), cy = next(0, 48), r = next(2, 9), a = next(0, 6.28f);
        Corner p[4];
        for (int i = 0; i < 4; ++i)
            p[i] = {cx + r * std::cos(a + 1.5708f * i), cy + r * std::sin(a + 1.5708f * i)};
        const float corners[4][2] = {{p[0].x, p[0].y}, {p[1].x, p[1].y}, {p[2].x, p[2].y}, {p[3].x, p[3].y}};
        const uint32_t c[4] = {0xFFFFFFFFu, Rgba(255, 0, 0), Rgba(0, 255, 0, 128), Rgba(0, 0, 255)};
        ASSERT_TRUE(GR_Texture_WriteQuad(t, corners, 0, 0, 1, 1, c, 0));
    }
    Batch_Flush();
}

GLDevice* Device() {
    return dynamic_cast<GLDevice*>(g_GraphicsDevice);
}

class DrawPathsTest : public GLTest {
  protected:
    void SetUp() override {
        GLTest::SetUp();
        ASSERT_NE(Device(), nullptr);
        m_texture = SpriteTexture();
        ASSERT_NE(m_texture, nullptr);
    }
    void TearDown() override {
        GPUTexture_Free(m_texture);
        Device()->SetTriangleRun(Device()->IsSoftware() ? 4092 : 0);
        Device()->SetGuardBand(true);
        GLTest::TearDown();
    }
    GPUTexture* m_texture = nullptr;
};

// Runs of whole quads, one quad a run or the device's own length, draw what one draw of the whole
// list draws.
TEST_F(DrawPathsTest, TriangleListsDrawnInRunsMatchWholeDraws) {
    Device()->SetTriangleRun(0);
    DrawScene(m_texture); // the batch's store grows to hold the scene
    g_Batch.stats.largestBatch = 0;
    DrawScene(m_texture);
    const std::vector<uint32_t> whole = Screen();
    EXPECT_GT(g_Batch.stats.largestBatch, 4092u) << "the scene should make one list longer than a run";
    for (uint32_t run : {6u, 4092u, 4096u}) {
        Device()->SetTriangleRun(run);
        DrawScene(m_texture);
        EXPECT_EQ(Screen(), whole) << "runs of " << run;
    }
}

// With the guard band the viewport the device sets is larger, and what lands in the target is what
// the viewport's clipping leaves: the whole window, a viewport inside it, scissors within and
// beyond that viewport, and a viewport of odd size (drawn without the band).
TEST_F(DrawPathsTest, TheGuardBandDrawsWhatTheViewportsClippingDraws) {
    struct Case {
        int32_t viewport[4];
        int32_t scissor[4]; // width 0: none of its own
        bool banded;
    };
    const Case cases[] = {
        {{0, 0, kWidth, kHeight}, {0, 0, 0, 0}, true}, {{6, 4, 40, 30}, {0, 0, 0, 0}, true},
        {{6, 4, 40, 30}, {10, 8, 20, 12}, true},       {{6, 4, 40, 30}, {0, 0, kWidth, kHeight}, true},
        {{5, 3, 41, 29}, {0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> pictures[2];
        for (int banded = 0; banded < 2; ++banded) {
            Device()->SetGuardBand(banded != 0);
            Graphics_Clear(0, 1.0f, 1);
            Graphics_SetViewport(c.viewport[0], c.viewport[1], c.viewport[2], c.viewport[3]);
            if (c.scissor[2]) Graphics_SetScissor(c.scissor[0], c.scissor[1], c.scissor[2], c.scissor[3]);
            DrawScene(m_texture);
            GLint viewport[4] = {};
            gl.GetIntegerv(GL_VIEWPORT, viewport);
            EXPECT_EQ(viewport[2], banded && c.banded ? 4 * c.viewport[2] : c.viewport[2]) << c.viewport[2];
            Graphics_SetViewport(0, 0, kWidth, kHeight);
            pictures[banded] = Screen();
        }
        EXPECT_EQ(pictures[1], pictures[0])
            << "viewport " << c.viewport[0] << "," << c.viewport[1] << " " << c.viewport[2] << "x"
            << c.viewport[3] << ", scissor " << c.scissor[2] << "x" << c.scissor[3];
    }
}

} // namespace gl_draw_paths_test
