// A builder-made game whose room carries two layer filters, run by the runner's own start-up and
// frame loop: a single-layer filter (tint, its colour from the layer's stored parameters and the
// game's effect description) on a layer of white particles, and a range filter (invert, limited to
// the left three quarters through the surface texel-size uniform) on an effect layer above it, with
// one more layer of white particles above that. The window is read back at the end of each frame
// and written as a screenshot to be looked at.
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Files/Shader/EffectsManager.h"
#include "Kilnworks.h"
#include "Platform/MemoryManager.h"
#include "SDL/Graphics_WindowM.h"
#include "builder/Builder_Objects.h"
#include "builder/GameData.h"
#include "run_process.h"
#include "support/child_test.h"
#include "startup/fixture.h"
#include "support/write_png.h"
#include <cstring>
#include "support/game_shaders.h"
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace gl_layer_filter_runner_test {

constexpr int32_t kW = 64, kH = 32;
std::vector<std::vector<uint32_t>> s_Frames;
int32_t s_Pooled = -1;

void ReadFrame() {
    Batch_Flush();
    uint8_t* px = ReadBackScreen(0, 0, kW, kH, nullptr);
    std::vector<uint32_t> frame(static_cast<size_t>(kW) * kH);
    if (px) memcpy(frame.data(), px, frame.size() * 4);
    MemFree(px);
    s_Frames.push_back(std::move(frame));
    s_Pooled = EffectsManager::PooledSurfaceCount();
}

const char* const kVertex = draw_test::kTexturedVertexShader;

const char* const kTint = draw_test::kTintFragmentShader;

const char* const kInvert = R"(#version 330 core
uniform sampler2D kw_BaseTexture;
uniform vec2 kw_pSurfaceTexelSize;
in vec4 v_Colour;
in vec2 v_TexCoord;
out vec4 out_Colour;
void main() {
    vec4 c = texture(kw_BaseTexture, v_TexCoord);
    out_Colour = gl_FragCoord.x * kw_pSurfaceTexelSize.x < 0.75 ? vec4(1.0 - c.rgb, 1.0) : c;
}
)";

kiln::ParticleEmitterDesc Square(const char* name, float x) {
    kiln::ParticleEmitterDesc e;
    e.name = name;
    e.mode = 0;
    e.number = 1;
    e.centreX = x;
    e.centreY = 16;
    e.particleShape = 2; // square
    e.colour[0] = e.colour[1] = e.colour[2] = 0xFFFFFFFFu;
    for (int k = 2; k < 6; ++k)
        e.floats[k] = 0.25f; // 16 pixels across
    e.lifeMin = e.lifeMax = 50;
    return e;
}

kiln::LayerDesc ParticleLayer(int32_t id, const char* name, int32_t depth, int32_t system) {
    kiln::LayerDesc layer;
    layer.id = id;
    layer.name = name;
    layer.kind = kiln::LayerKind::Assets;
    layer.depth = depth;
    kiln::PlacedAssetDesc element;
    element.name = std::string(name) + "_ps";
    element.asset = system;
    layer.particles = {element};
    return layer;
}

std::string WriteGame() {
    kiln::GameDescription g;
    g.name = "LayerFilters";
    g.width = kW;
    g.height = kH;
    g.roomOrder = {0};
    g.particleEmitters = {Square("low", 12), Square("high", 40)};
    kiln::ParticleSystemDesc low, high;
    low.name = "psLow";
    low.emitters = {0};
    high.name = "psHigh";
    high.emitters = {1};
    g.particleSystems = {low, high};
    g.graphics.shaders = {{"filter_tint_shader", 3, kVertex, kTint, "", ""},
                          {"filter_invert_shader", 3, kVertex, kInvert, "", ""}};
    g.graphics.writeShaders = true;
    g.effects = {{"filter_tint", R"({"name": "filter_tint", "type": "filter", "parameters": [
        {"name": "g_Colour", "type": "float", "elements": 4, "defaults": [1, 1, 1, 1]}]})"}};
    kiln::WorldDescription w;
    kiln::RoomDesc r;
    r.name = "rFilters";
    r.version = 2;
    r.width = kW;
    r.height = kH;
    r.colour = 0x0000FF; // red
    kiln::LayerDesc tinted = ParticleLayer(1, "Tinted", 300, 0);
    tinted.effectType = "filter_tint";
    for (const char* v : {"0", "0", "1", "1"}) // blue
        tinted.properties.push_back({0, "g_Colour", v});
    kiln::LayerDesc invert;
    invert.id = 2;
    invert.name = "Invert";
    invert.kind = kiln::LayerKind::Effect;
    invert.depth = 200;
    invert.effectType = "filter_invert";
    r.layers = {tinted, invert, ParticleLayer(3, "Top", 100, 1)};
    w.rooms = {r};
    return startup_test::WriteFile("layer_filters.win", kiln::BuildDataFile(g, w));
}

uint32_t At(const std::vector<uint32_t>& f, int x, int y) {
    return f[static_cast<size_t>(y) * kW + x];
}

// In a child process of this test binary, so that the runner's start-up and shutdown leave nothing
// behind for the other tests.
TEST(LayerFilterRunner, SingleLayerAndRangeFiltersThroughTheRunner) {
    if (!test_support::InChildTest("KILN_FILTER_CHILD", {"SDL_VIDEODRIVER=offscreen"})) return;
    std::string game = WriteGame();
    g_GraphicsHooks.overlayDraw = ReadFrame;
    setenv("KILNWORKS_TEST_FRAME_LIMIT", "4", 1);
    InstallWindowShell();
    testing::internal::CaptureStdout();
    int code = RunnerMain(("runner -game " + game).c_str(), "/nonexistent/runner");
    std::string out = testing::internal::GetCapturedStdout();
    unsetenv("KILNWORKS_TEST_FRAME_LIMIT");
    g_GraphicsHooks.overlayDraw = nullptr;
    EXPECT_EQ(code, 0) << out;
    ASSERT_GE(s_Frames.size(), 3u) << out;
    const std::vector<uint32_t>& last = s_Frames.back();
    test_support::WritePng(test_support::ScreenshotDir() + "/layer_filter_runner.png", last, kW, kH);
    const uint32_t yellow = 0xFF00FFFFu, cyan = 0xFFFFFF00u, white = 0xFFFFFFFFu, red = 0xFF0000FFu;
    EXPECT_EQ(At(last, 12, 16), yellow) << "white tinted blue on its own layer, then inverted";
    EXPECT_EQ(At(last, 26, 16), cyan) << "the room's red inverted";
    EXPECT_EQ(At(last, 12, 2), cyan) << "the tint leaves the rest of its layer's target alone";
    EXPECT_EQ(At(last, 40, 16), white) << "drawn above the range filter";
    EXPECT_EQ(At(last, 58, 16), red) << "right of three quarters of the surface width";
    EXPECT_EQ(At(last, 58, 2), red);
    // One capture surface and one scratch surface of the application surface's size, reused.
    EXPECT_EQ(s_Pooled, 1) << "released before the next is acquired: one surface serves both";
}

} // namespace gl_layer_filter_runner_test
