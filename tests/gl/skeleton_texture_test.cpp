// Skeletons drawn with real textures: the texture service the runner's start-up installs over the
// texture table, a page image read from a file beside the atlas and a page entry placed inside a
// larger texture page. The skeleton's triangles go into the draw batch and are read back; the frame
// is saved as build/screenshots/skeleton.png.
#include "gl_fixture.h"
#include <sys/stat.h>
#include "../support/file_areas.h"
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Graphics/Graphics_DrawSink.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "builder/GameData.h"
#include "support/write_png.h"

namespace gl_skeleton_texture_test {

using namespace gl_test;

// Textured triangles into the batch with the texture table's device textures.
class BatchSink : public IDrawSink {
  public:
    BatchSink() { DrawSink_Set(this); }
    ~BatchSink() override { DrawSink_Set(nullptr); }
    uint32_t Colour() const override { return 0xFFFFFF; }
    void SetColour(uint32_t) override {}
    float Alpha() const override { return 1; }
    float Depth() const override { return 0; }
    void Line(float, float, float, float) override {}
    void Ellipse(float, float, float, float, bool) override {}
    void Triangle(float, float, float, float, float, float, bool) override {}
    void LineStrip(const DrawVertex*, int32_t) override {}
    void TexturedTriangles(int32_t texture, const DrawTexturedVertex* v, int32_t n) override {
        auto* out = static_cast<TexturedVertex*>(
            Batch_AllocVerts(PRIM_TRILIST, g_SkeletonTextures.get(texture), VERTEX_FORMAT_TEXTURED, n));
        ASSERT_NE(out, nullptr);
        for (int32_t i = 0; i < n; ++i)
            out[i] = {v[i].u, v[i].v, v[i].colour, v[i].x, v[i].y, v[i].z};
    }
    bool FrameImage(int32_t, int32_t, DrawFrameImage*) const override { return false; }
};

// Two 8 x 8 regions side by side: red at the left, green at the right.
const char* kAtlas = "page.png\nsize: 16,8\nred\n  bounds: 0,0,8,8\ngreen\n  bounds: 8,0,8,8\n";
// A 16 x 16 "red" square on the root and a 16 x 16 "green" one 20 pixels to its right.
const char* kJson = R"({
  "bones": [{"name": "root"}, {"name": "right", "parent": "root", "x": 20}],
  "slots": [{"name": "a", "bone": "root", "attachment": "red"}, {"name": "b", "bone": "right", "attachment": "green"}],
  "skins": [{"name": "default", "attachments": {"a": {"red": {"width": 16, "height": 16}},
                                                "b": {"green": {"width": 16, "height": 16}}}}]
})";

kiln::Image PageImage(int w, int h, int x0, int y0, uint32_t background) {
    kiln::Image img;
    img.width = w;
    img.height = h;
    img.rgba.resize((size_t)w * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t c = background;
            if (x >= x0 && x < x0 + 16 && y >= y0 && y < y0 + 8)
                c = x < x0 + 8 ? Rgba(255, 0, 0) : Rgba(0, 255, 0);
            std::memcpy(&img.rgba[((size_t)y * w + x) * 4], &c, 4);
        }
    return img;
}

void Draw(CSkeletonSprite& s, float x, float y) {
    CSkeletonInstance k(&s);
    ASSERT_TRUE(k.HasSkeleton());
    k.Advance(0, x, y, 1, 1, 0, nullptr, nullptr);
    s.RenderSkeleton(k.Pose(), 0xFFFFFF, 1, 0, x, y);
}

// The frame as a PNG in the build folder, to be looked at.
void Save(const char* name, const std::vector<uint32_t>& s) {
    test_support::WritePng(test_support::ScreenshotDir() + "/" + name, s, GLTest::kWidth, GLTest::kHeight);
}

class SkeletonTexture : public GLTest {};

TEST_F(SkeletonTexture, PagesFromFilesAndPageEntriesDrawTheirImages) {
    FileAreas areas;
    RunnerInitSubsystems();  // the runner's start-up installs the page callbacks and the texture service
    ImageDecoders_Install(); // as the runner's graphics start-up does
    ASSERT_NE(g_SkeletonTextures.createFromFileData, nullptr);
    BatchSink sink;
    Graphics_Clear(Rgba(0, 0, 0), 1.0f, 1);

    // A page image read from the file named in the atlas, beside the skeleton in the save area.
    auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        FILE* f = fopen((areas.save + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    };
    write("hero.json", std::vector<uint8_t>(kJson, kJson + std::strlen(kJson)));
    write("hero.atlas", std::vector<uint8_t>(kAtlas, kAtlas + std::strlen(kAtlas)));
    write("page.png", kiln::EncodePNG(PageImage(16, 8, 0, 0, Rgba(0, 0, 255))));
    {
        CSkeletonSprite fromFile;
        ASSERT_TRUE(fromFile.LoadFromFile("hero.json"));
        ASSERT_GE(fromFile.GetAtlasPageTexture(0), 0);
        Draw(fromFile, 12, 12); // red over 4..20, green over 24..40, rows 4..20
        std::vector<uint32_t> s = Screen();
        Save("skeleton_file_page.png", s);
        EXPECT_EQ(Pixel(s, 12, 12), Rgba(255, 0, 0));
        EXPECT_EQ(Pixel(s, 32, 12), Rgba(0, 255, 0));
        EXPECT_EQ(Pixel(s, 22, 12), Rgba(0, 0, 0));
    }

    // The page is a rectangle at (16, 16) of a 32 x 32 texture page whose other texels are blue:
    // the atlas coordinates land inside that rectangle only.
    kiln::Image big = PageImage(32, 32, 16, 16, Rgba(0, 0, 255));
    int32_t id = GR_Texture_CreateFromData(32, 32, big.rgba.data(), big.rgba.size(), SURFACE_RGBA8UNORM);
    ASSERT_GE(id, 0);
    TPAGEntry entry = {16, 16, 16, 8, 0, 0, 16, 8, 16, 8, 0};
    TPAGEntry_SetTexture(&entry, id);
    std::string json = kJson, atlas = kAtlas;
    std::vector<uint8_t> block;
    auto word = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            block.push_back((uint8_t)(v >> (8 * i)));
    };
    for (uint32_t v : {3u, 0u, (uint32_t)json.size(), (uint32_t)atlas.size(), 1u})
        word(v);
    Skeleton_Scramble(reinterpret_cast<uint8_t*>(json.data()), json.size());
    Skeleton_Scramble(reinterpret_cast<uint8_t*>(atlas.data()), atlas.size());
    block.insert(block.end(), json.begin(), json.end());
    block.insert(block.end(), atlas.begin(), atlas.end());
    for (uint32_t v : {16u, 8u, 0u})
        word(v);
    const TPAGEntry* entries[1] = {&entry};
    {
        CSkeletonSprite fromChunk;
        ASSERT_TRUE(fromChunk.LoadFromChunk(block.data(), block.size(), entries, 1));
        EXPECT_EQ(fromChunk.GetAtlasPageTexture(0), id);
        Draw(fromChunk, 12, 34); // rows 26..42
        std::vector<uint32_t> s = Screen();
        int blue = 0;
        for (int y = 26; y < 42; ++y)
            for (int x = 4; x < 40; ++x)
                blue += Pixel(s, x, y) == Rgba(0, 0, 255);
        EXPECT_EQ(blue, 0) << "texels outside the page entry were drawn";
        EXPECT_EQ(Pixel(s, 12, 34), Rgba(255, 0, 0));
        EXPECT_EQ(Pixel(s, 32, 34), Rgba(0, 255, 0));

        Save("skeleton.png", s);
    }
    TPAGEntry_Forget(&entry);
    GR_Texture_Free(id);
    GR_Texture_FreeAll(); // the table's entries, as the runner's shutdown frees them
}

} // namespace gl_skeleton_texture_test
