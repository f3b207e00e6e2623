// Sprite drawing into the draw batch on the recording device: frame choice, the visibility test,
// the nine-slice stretch path and the diagnostics of frames that cannot be drawn.
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "graphics/graphics_fixture.h"

using namespace graphics_test;

namespace {

class SpriteDraw : public GraphicsTest {
  protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        g_RenderStateManager.FlushAll();
        Graphics_SetViewArea(0, 0, (float)kWidth, (float)kHeight, 0);
        std::vector<uint32_t> pixels(16, 0xFF0000FFu);
        texture = GR_Texture_CreateFromData(4, 4, reinterpret_cast<const uint8_t*>(pixels.data()), 64,
                                            SURFACE_RGBA8UNORM);
        sprite = new CSprite();
        sprite->frameCount = 2;
        sprite->width = sprite->height = 4;
        sprite->originX = sprite->originY = 2;
        sprite->textures = {texture, -1};
        sprite->ComputeCullRadius();
        index = Sprite_Add(sprite);
        Batch_Flush();
        device->ClearLog();
        TakeDebug();
    }
    void TearDown() override {
        sprite->textures.clear();
        Sprite_FreeAll();
        GR_Texture_FreeAll();
        g_SpriteCullingOff = false;
        GraphicsTest::TearDown();
    }
    // The vertices drawn since the last call.
    int Drawn() {
        Batch_Flush();
        int count = 0;
        for (const std::string& line : device->Lines("draw"))
            count += std::stoi(line.substr(line.find("count=") + 6));
        device->ClearLog();
        return count;
    }
    int32_t texture = -1, index = -1;
    CSprite* sprite = nullptr;
};

TEST_F(SpriteDraw, FramesWrapAndSpritesOutsideTheViewAreSkipped) {
    ASSERT_GE(texture, 0);
    EXPECT_EQ(sprite->cullRadius, 3);
    sprite->DrawSimple(-2, 10, 10); // frame -2 of two is frame 0
    sprite->Draw(2.7f, 20, 20, 2, 2, 45, 0xFFFFFF, 1);
    EXPECT_EQ(Drawn(), 12) << "two quads";
    // The radius reaches 3 pixels past the view's left edge: -2 is drawn, -4 is not.
    sprite->DrawSimple(0, -2, 10);
    EXPECT_EQ(Drawn(), 6);
    sprite->DrawSimple(0, -4, 10);
    sprite->Draw(0, 100, 10, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(Drawn(), 0);
    g_SpriteCullingOff = true;
    sprite->DrawSimple(0, -400, 10);
    EXPECT_EQ(Drawn(), 6);
    EXPECT_EQ(TakeDebug(), "");
}

TEST_F(SpriteDraw, FramesWithoutATextureReportAndDrawNothing) {
    sprite->DrawSimple(1, 10, 10);
    sprite->Draw(-1, 10, 10, 1, 1, 0, 0xFFFFFF, 1);
    sprite->DrawStretched(1, 10, 10, 8, 8, 0xFFFFFF, 1);
    EXPECT_EQ(Drawn(), 0);
    EXPECT_EQ(TakeDebug(), "Error attempting to draw sprite (6) __newsprite0\n"
                           "Error attempting to draw sprite __newsprite0\n"
                           "Error attempting to draw sprite (11) __newsprite0\n");
    // Zero-sized stretches and sprites without frames draw nothing and say nothing.
    sprite->DrawStretched(0, 10, 10, 0, 8, 0xFFFFFF, 1);
    sprite->frameCount = 0;
    sprite->DrawSimple(0, 10, 10);
    EXPECT_EQ(Drawn(), 0);
    EXPECT_EQ(TakeDebug(), "");
}

TEST_F(SpriteDraw, NineSliceStretchWritesNineCells) {
    auto* n = new CNineSliceData();
    n->left = n->right = n->top = n->bottom = 1;
    n->enabled = true;
    sprite->SetNineSlice(n);
    sprite->DrawStretched(0, 10, 10, 40, 20, 0xFFFFFF, 1);
    sprite->Draw(0, 30, 30, -3, 2, 0, 0xFFFFFF, 1);
    // Borders that leave no centre: the centre column has no width, nothing divides by zero.
    n->left = n->right = 2;
    sprite->DrawStretched(0, 10, 10, 40, 20, 0xFFFFFF, 1);
    EXPECT_EQ(Drawn(), 3 * 54);
    sprite->SetNineSlice(nullptr);
}

} // namespace
