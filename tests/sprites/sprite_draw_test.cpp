// Sprite drawing into the draw batch on the recording device: frame choice, the visibility test,
// the nine-slice stretch path and the diagnostics of frames that cannot be drawn.
#include "Files/Graphics/Graphics_DrawSink.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "builder/Builder_Sprites.h"
#include "graphics/graphics_fixture.h"
#include <cstring>
#include <iterator>

using namespace graphics_test;

namespace sprites_sprite_draw_test {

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

TEST_F(SpriteDraw, NineSliceTilesAreBuiltOnceIntoTheCache) {
    auto* n = new CNineSliceData();
    n->left = n->right = n->top = n->bottom = 1;
    n->enabled = true;
    n->tileModes[4] = NINESLICE_REPEAT; // the 2 x 2 centre
    sprite->SetNineSlice(n);
    // 12 x 4: centre 10 x 2 gives tiles at 1, 3, 5, 7, 9 (the last cut to 1 pixel), plus 8 stretched cells.
    sprite->DrawStretched(0, 0, 0, 12, 4, 0xFFFFFF, 1);
    EXPECT_EQ(Drawn(), 13 * 6);
    ASSERT_EQ(n->cache.count, 13 * 6);
    float right = 0;
    for (int32_t i = 0; i < n->cache.count; ++i)
        right = std::max(right, n->cache.positions[2 * i]);
    EXPECT_EQ(right, 12);
    const float* built = n->cache.positions;
    sprite->DrawStretched(0, 0, 0, 12, 4, 0xFFFFFF, 1);
    EXPECT_EQ(Drawn(), 13 * 6) << "drawn again from the cache";
    EXPECT_EQ(n->cache.positions, built);
    // Hidden: the centre leaves a hole; mirror and once each have their own count.
    const struct {
        int32_t mode, pieces;
    } cases[] = {{NINESLICE_HIDDEN, 8}, {NINESLICE_ONCE, 9}, {NINESLICE_MIRROR, 13}, {9, 8}};
    for (const auto& c : cases) {
        n->tileModes[4] = c.mode;
        n->cache.dirty = true;
        sprite->DrawStretched(0, 0, 0, 12, 4, 0xFFFFFF, 1);
        EXPECT_EQ(Drawn(), c.pieces * 6) << c.mode;
    }
    // A target far larger than any screen stops at the piece limit instead of asking for billions.
    n->tileModes[4] = NINESLICE_REPEAT;
    sprite->DrawStretched(0, 0, 0, 1e9f, 1e9f, 0xFFFFFF, 1);
    EXPECT_LE(n->cache.count, ((1 << 18) + 8) * 6);
    Batch_Flush();
    device->ClearLog();
    sprite->SetNineSlice(nullptr);
}

TEST_F(SpriteDraw, FrameImagesForParticleQuads) {
    DrawFrameImage image;
    ASSERT_TRUE(DrawSink_Get()->FrameImage(index, 2, &image)) << "frame 2 of two is frame 0";
    EXPECT_EQ(image.texture, texture);
    EXPECT_FLOAT_EQ(image.u1, 1);
    EXPECT_FLOAT_EQ(image.width, 4);
    EXPECT_FALSE(DrawSink_Get()->FrameImage(index, 1, &image)) << "no texture";
    EXPECT_FALSE(DrawSink_Get()->FrameImage(index + 1, 0, &image)) << "no sprite";
    // A trimmed page entry: its rectangle on the page and its place in the frame.
    TPAGEntry e{1, 2, 2, 1, 1, 3, 2, 1, 4, 4, 0};
    TPAGEntry_SetTexture(&e, texture);
    sprite->pageEntries = {&e, &e};
    ASSERT_TRUE(DrawSink_Get()->FrameImage(index, 1, &image));
    EXPECT_FLOAT_EQ(image.u0, 0.25f);
    EXPECT_FLOAT_EQ(image.v1, 0.75f);
    EXPECT_FLOAT_EQ(image.yOffset, 3);
    EXPECT_FLOAT_EQ(image.height, 1);
    sprite->pageEntries.clear();
    TPAGEntry_Forget(&e);
}

// Vector sprites built from records the builder writes.
class VectorDraw : public SpriteDraw {
  protected:
    void Load(const kiln::VectorDesc& v) { Load(kiln::VectorRecord(v)); }
    void Load(const std::vector<uint8_t>& record) {
        vector.kind = SPRITE_KIND_VECTOR;
        ASSERT_TRUE(vector.LoadVectorData(record.data(), record.size(), 0, 0));
    }
    const VectorBitmap* Bitmap(size_t item) {
        return item < vector.vectorItems.size() && vector.vectorItems[item] ? vector.vectorItems[item]->bitmap
                                                                            : nullptr;
    }
    void TearDown() override {
        vector.Reset();
        SpriteDraw::TearDown();
    }
    CSprite vector;
};

// Embedded bitmaps are decoded only from blocks that hold the whole image they claim; palette
// indices past the palette leave their pixel clear.
TEST_F(VectorDraw, EmbeddedBitmapBlocksAreCheckedAgainstTheImage) {
    struct Case {
        const char* what;
        int32_t kind, width, height;
        size_t block1, block3;
        bool made;
    } cases[] = {
        {"raw 2 x 2, 16 bytes", 6, 2, 2, 16, 0, true},
        {"raw 2 x 2, one pixel short", 9, 2, 2, 12, 0, false},
        {"palette 2 x 2: rows of 4 bytes, the last one 2", 5, 2, 2, 6, 4, true},
        {"palette 2 x 2, one byte short", 8, 2, 2, 5, 4, false},
        {"raw 65536 x 65536 from 16 bytes", 7, 65536, 65536, 16, 0, false},
        {"a negative height", 6, 2, -2, 16, 0, false},
        {"JPEG that is not one, with an alpha plane", 2, 2, 2, 16, 0, false},
        {"kind 10", 10, 2, 2, 16, 0, false},
    };
    kiln::VectorDesc v;
    for (const Case& c : cases) {
        kiln::VectorBitmapDesc b;
        b.kind = c.kind, b.width = c.width, b.height = c.height;
        b.blocks[0].assign(c.block1, 0x7F); // palette index 127: past a one-entry palette
        b.blocks[0][0] = 0;
        b.blocks[1].assign(c.kind == 2 ? 8 : 0, 1);
        b.blocks[2].assign(c.block3, 0xFF);
        v.bitmaps.push_back(b);
    }
    Load(v);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const VectorBitmap* b = Bitmap(i);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->texture >= 0, cases[i].made);
        if (cases[i].made) {
            EXPECT_EQ(b->decodedWidth, 2);
        }
    }
    // Block sizes past the end of the record stop the read there: no texture, no read beyond it.
    kiln::VectorDesc one;
    one.bitmaps.resize(1);
    one.bitmaps[0].width = one.bitmaps[0].height = 2;
    one.bitmaps[0].blocks[0].assign(16, 1);
    std::vector<uint8_t> record = kiln::VectorRecord(one);
    const uint32_t huge = 0xFFFFFFF0u;
    memcpy(&record[32], &huge, 4); // the first block size: after head, version, count and 5 item words
    Load(record);
    ASSERT_NE(Bitmap(0), nullptr);
    EXPECT_EQ(Bitmap(0)->texture, -1);
    EXPECT_EQ(vector.frameCount, 0);
}

// A mesh of more points than the point buffers hold is skipped whole, lines too, with a message;
// the next mesh still draws. A scale of 0 tiles nothing.
TEST_F(VectorDraw, OversizedMeshesAreSkipped) {
    kiln::VectorShapeDesc shape;
    shape.fills.resize(1);
    shape.lineColours = {0xFFFFFFFF};
    kiln::VectorMeshDesc big;
    big.fill = 0, big.line = 0;
    big.fillPoints.assign(2 * 65537, 1.0f);
    big.fillTriangles = {0, 1, 65535};
    big.linePoints = {0, 0, 20, 0, 0, 20};
    big.lineTriangles = {0, 1, 2};
    kiln::VectorMeshDesc small = big;
    small.fillPoints = {0, 0, 20, 0, 0, 20};
    small.fillTriangles = {0, 1, 2};
    shape.meshes = {big, small};
    kiln::VectorDesc v;
    v.shapes = {shape};
    v.frames = {{kiln::VectorObjectDesc{}}};
    v.box[1] = v.box[3] = 20;
    Load(v);
    vector.DrawVector(0, 0, 0, 10, 10, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(Drawn(), 6) << "the small mesh's fill and line triangles";
    EXPECT_TRUE(Has(TakeDebug(), "SWF subshape has too many verts!!"));
    vector.DrawVectorTiled(0, 0, 0, 0, 1, true, true, 0, 0, 100, 100, 0xFFFFFF, 1);
    EXPECT_EQ(Drawn(), 0);
    vector.DrawVectorTiled(0, 5, 7, 1, 1, true, false, 0, 0, 4, 100, 0xFFFFFF, 1);
    EXPECT_EQ(Drawn(), 5 * 6) << "tiles 1 pixel wide over 4 pixels: 5 columns of one row";
}

} // namespace sprites_sprite_draw_test
