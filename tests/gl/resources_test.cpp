// Textures, page entries, texture groups, embedded images, shaders and surfaces through the runner's
// own start-up: a builder-made game with pages in every format the runner reads, trimmed and
// half-size page entries, a dynamic texture group whose page file lies beside the data file, a
// custom shader with a uniform array, and a surface drawn into and read back. The pixels are read
// back from the window target; the last frame is saved as build/screenshots/resources.png.
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Files/Graphics/Graphics_RenderTarget.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Run/Run_Body.h"
#include "Files/Runner/Runner_Form.h"
#include "Kilnworks.h"
#include "Platform/MemoryManager.h"
#include "SDL/Graphics_WindowM.h"
#include "builder/GameData.h"
#include "support/game_shaders.h"
#include "support/write_png.h"
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace gl_resources_test {

constexpr uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
    return r | g << 8 | b << 16 | a << 24;
}

kiln::Image Solid(int w, int h, uint32_t colour) {
    kiln::Image img;
    img.width = w;
    img.height = h;
    for (int i = 0; i < w * h; ++i)
        for (int c = 0; c < 4; ++c)
            img.rgba.push_back(static_cast<uint8_t>(colour >> (8 * c)));
    return img;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// Page entries 0-7 in the game: red (plain), green (trimmed from a 16x16 image), blue (half size),
// then one 8x8 page each in QOIF, QOIF with bzip2, RAW, DDS, and the dynamic group's page file.
const uint32_t kColours[] = {Rgba(255, 0, 0),   Rgba(0, 255, 0),   Rgba(0, 0, 255),     Rgba(255, 255, 0),
                             Rgba(0, 255, 255), Rgba(255, 0, 255), Rgba(255, 255, 255), Rgba(255, 128, 0)};

const char* kPixel = R"(#version 330 core
uniform vec3 u_colours[4];
uniform int u_pick;
in vec4 v_Colour;
out vec4 out_Colour;
void main() {
    out_Colour = vec4(u_colours[u_pick], 1.0) * v_Colour;
}
)";

std::string s_Dir;

std::string BuildGame() {
    char dir[] = "/tmp/kiln_res_XXXXXX";
    s_Dir = mkdtemp(dir);
    kiln::GameDescription g;
    g.name = "Resources";
    g.width = 160;
    g.height = 64;
    kiln::GraphicsDesc& gr = g.graphics;
    kiln::Image page0 = Solid(64, 64, 0);
    gr.pages.push_back({});
    gr.pages[0].width = gr.pages[0].height = 64;
    kiln::AddPageEntry(gr, 0, 0, 0, Solid(8, 8, kColours[0]), false, false, page0);
    kiln::Image sparse = Solid(16, 16, 0);
    for (int y = 6; y < 10; ++y)
        for (int x = 6; x < 10; ++x)
            memcpy(&sparse.rgba[(y * 16 + x) * 4], &kColours[1], 4);
    kiln::AddPageEntry(gr, 0, 10, 0, sparse, true, false, page0);
    kiln::AddPageEntry(gr, 0, 30, 0, Solid(8, 8, kColours[2]), false, true, page0);
    gr.pages[0].data = kiln::EncodePNG(page0);
    for (int k = 0; k < 4; ++k) {
        kiln::Image img = Solid(8, 8, kColours[3 + k]);
        kiln::TexturePage p;
        p.width = p.height = 8;
        p.data = k == 0   ? kiln::EncodeQOIF(img, false)
                 : k == 1 ? kiln::EncodeQOIF(img, true)
                 : k == 2 ? kiln::EncodeRAW(img, false)
                          : kiln::EncodeDDS(img);
        gr.pages.push_back(p);
        kiln::Image unused = Solid(8, 8, 0);
        kiln::AddPageEntry(gr, static_cast<uint32_t>(gr.pages.size() - 1), 0, 0, img, false, false, unused);
    }
    kiln::TexturePage external;
    external.width = external.height = 8;
    external.external = true;
    gr.pages.push_back(external);
    kiln::Image unused = Solid(8, 8, 0);
    kiln::AddPageEntry(gr, 5, 0, 0, Solid(8, 8, kColours[7]), false, false, unused);
    gr.groups.push_back({"__ZP__default", "", "", 0, {0, 1, 2, 3, 4}, {}, {}, {}});
    gr.groups.push_back({"level1", "pages", ".png", 1, {5}, {}, {}, {}});
    gr.embedded.push_back({"the_fallbacktexture_image", 0});
    gr.shaders.push_back({"tint", 3, draw_test::kColouredVertexShader, kPixel, "", ""});
    gr.shaders.push_back({"broken", 3, draw_test::kColouredVertexShader,
                          "#version 330 core\nvoid main() { nonsense }\n", "", ""});
    std::string path = s_Dir + "/resources.win";
    WriteFile(path, kiln::BuildDataFile(g));
    mkdir((s_Dir + "/pages").c_str(), 0755);
    WriteFile(s_Dir + "/pages/level1_0.png", kiln::EncodePNG(Solid(8, 8, kColours[7])));
    return path;
}

TPAGEntry* Entry(int i) {
    uint32_t at;
    memcpy(&at, g_GameData.tpag + 4 + 4 * i, 4);
    return reinterpret_cast<TPAGEntry*>(g_GameData.image + at);
}

struct Record {
    std::vector<uint32_t> screen;
    std::vector<uint32_t> surface;
    int32_t groupStatus = -9;
    std::string brokenError;
};
std::vector<Record> s_Frames;
std::string s_Debug;
constexpr int kW = 160, kH = 64;

void DrawFrame() {
    Graphics_Clear(Rgba(0, 0, 0), 1.0f, 1);
    for (int i = 0; i < 8; ++i)
        TPAGEntry_Draw(Entry(i), 20.0f * i, 0);
    // The custom shader picks colour 2 of its uniform array.
    int32_t tint = Shader_FindByName("tint");
    EXPECT_TRUE(Shader_SetCurrent(tint));
    const float colours[12] = {1, 0, 0, 0, 1, 0, 0.5f, 0.25f, 1, 0, 0, 0};
    const float pick[4] = {2, 0, 0, 0};
    EXPECT_TRUE(
        Shader_SetUniformFloatArray(Shader_GetUniformLocation(Shader_Get(tint), "u_colours"), 12, colours));
    EXPECT_TRUE(Shader_SetUniformInt(Shader_GetUniformLocation(Shader_Get(tint), "u_pick"), 1, pick));
    struct V {
        float x, y, z;
        uint32_t c;
    };
    if (V* v = static_cast<V*>(Batch_AllocVerts(PRIM_TRISTRIP, nullptr, VERTEX_FORMAT_COLOURED, 4))) {
        v[0] = {0, 30, 0, 0xFFFFFFFFu};
        v[1] = {20, 30, 0, 0xFFFFFFFFu};
        v[2] = {0, 50, 0, 0xFFFFFFFFu};
        v[3] = {20, 50, 0, 0xFFFFFFFFu};
    }
    Shader_SetCurrent(-1);
    // A surface drawn into (cleared, then a page entry), read back and drawn onto the screen.
    int32_t surface = GR_Surface_Create(16, 16, -1, 6);
    EXPECT_GE(surface, 0);
    Record r;
    if (surface >= 0) {
        EXPECT_TRUE(GR_Surface_SetTarget(0, surface));
        Graphics_Clear(Rgba(0, 0, 80), 1.0f, 1);
        TPAGEntry_Draw(Entry(0), 4, 4);
        EXPECT_TRUE(GR_Surface_ResetTarget());
        GPUTexture* t = GR_Texture_GetGPUTexture(GR_Surface_GetTexture(surface));
        if (uint8_t* px = t ? ReadBackTexture(t, 0, 0, 16, 16) : nullptr) {
            r.surface.assign(reinterpret_cast<uint32_t*>(px), reinterpret_cast<uint32_t*>(px) + 256);
            MemFree(px);
        }
        GR_Surface_Draw(surface, 40, 30);
        GR_Surface_Free(surface, false);
    }
    int32_t format = 0;
    if (uint8_t* px = ReadBackScreen(0, 0, kW, kH, &format)) {
        r.screen.assign(reinterpret_cast<uint32_t*>(px), reinterpret_cast<uint32_t*>(px) + kW * kH);
        MemFree(px);
    }
    r.groupStatus = TextureGroup_GetStatus(1);
    if (CShader* broken = Shader_Get(Shader_FindByName("broken")))
        r.brokenError = broken->errorText ? broken->errorText : "";
    s_Frames.push_back(std::move(r));
}

TEST(RunnerResources, PagesGroupsShadersAndSurfacesDrawThroughTheRunnersStartUp) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    std::string game = BuildGame();
    setenv("KILNWORKS_TEST_FRAME_LIMIT", "10", 1);
    InstallWindowShell();
    g_FrameBodyHooks.drawRoom = DrawFrame;
    s_Frames.clear();
    testing::internal::CaptureStdout();
    int code = RunnerMain(("runner -game " + game).c_str(), (s_Dir + "/runner").c_str());
    std::string out = testing::internal::GetCapturedStdout();
    unsetenv("KILNWORKS_TEST_FRAME_LIMIT");
    g_FrameBodyHooks.drawRoom = nullptr;
    EXPECT_EQ(code, 0) << out;
    ASSERT_EQ(s_Frames.size(), 10u) << out;

    const Record& first = s_Frames.front();
    const Record& last = s_Frames.back();
    ASSERT_EQ(last.screen.size(), static_cast<size_t>(kW * kH));
    auto at = [&](const Record& r, int x, int y) { return r.screen[static_cast<size_t>(y) * kW + x]; };
    // Every page format, and the trimmed entry drawn where it sat in its untrimmed image.
    for (int i = 0; i < 8; ++i) {
        int x = 20 * i + (i == 1 ? 7 : 2), y = i == 1 ? 7 : 2;
        EXPECT_EQ(at(last, x, y), kColours[i]) << "entry " << i;
    }
    EXPECT_EQ(at(last, 20 + 5, 5), Rgba(0, 0, 0)) << "the trimmed border stays clear";
    EXPECT_EQ(at(last, 20 + 6, 6), kColours[1]);
    EXPECT_EQ(at(last, 40 + 7, 7), kColours[2]) << "a half-size entry is drawn at its full size";
    // The dynamic group's page: loading at first (the fallback picture, the embedded image, drawn
    // in its place), loaded from its page file later.
    EXPECT_EQ(first.groupStatus, 1);
    EXPECT_NE(at(first, 142, 2), kColours[7]) << "not loaded in the first frame";
    EXPECT_GE(last.groupStatus, 2);
    // The shader: colour 2 of the uniform array.
    uint32_t tinted = at(last, 10, 40);
    EXPECT_NEAR(static_cast<int>(tinted & 0xFF), 128, 1);
    EXPECT_NEAR(static_cast<int>((tinted >> 8) & 0xFF), 64, 1);
    EXPECT_EQ(tinted >> 16, 0xFFFFu);
    EXPECT_EQ(at(last, 30, 40), Rgba(0, 0, 0));
    // The surface: its clear colour around the red entry, read back and drawn on the screen.
    ASSERT_EQ(last.surface.size(), 256u);
    EXPECT_EQ(last.surface[0], Rgba(0, 0, 80));
    EXPECT_EQ(last.surface[5 * 16 + 5], kColours[0]);
    EXPECT_EQ(at(last, 40, 30), Rgba(0, 0, 80));
    EXPECT_EQ(at(last, 45, 35), kColours[0]);
    EXPECT_EQ(last.brokenError, "Pixel shader not compatible with this device");

    // The last frame, to look at.
    std::string shots = test_support::ScreenshotDir();
    test_support::WritePng(shots + "/resources.png", last.screen, kW, kH);
}

} // namespace gl_resources_test
