// A builder-made game with a particle system asset placed on a room layer, run by the runner's own
// start-up and frame loop: the room's element makes the system from the asset, the frame steps it,
// the room drawing draws it. The window is read back at the end of each frame (and written as a
// screenshot to be looked at).
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Run/Run_Body.h"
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
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace gl_particle_runner_test {

constexpr int32_t kW = 96, kH = 64;
std::vector<std::vector<uint32_t>> s_Frames;
int32_t s_Particles = -1;

void ReadFrame() {
    Batch_Flush();
    uint8_t* px = ReadBackScreen(0, 0, kW, kH, nullptr);
    std::vector<uint32_t> frame(static_cast<size_t>(kW) * kH);
    if (px) memcpy(frame.data(), px, frame.size() * 4);
    MemFree(px);
    s_Frames.push_back(std::move(frame));
    s_Particles = ParticleSystem_ParticleCount(0);
}

kiln::ParticleEmitterDesc Emitter(const char* name, float x, uint32_t colour, bool additive) {
    kiln::ParticleEmitterDesc e;
    e.name = name;
    e.mode = 0; // a stream of one particle a step at one point, standing still
    e.number = 1;
    e.centreX = x;
    e.centreY = 32;
    e.particleShape = 2; // square
    e.colour[0] = e.colour[1] = e.colour[2] = colour;
    e.additive = additive;
    for (int k = 2; k < 6; ++k)
        e.floats[k] = 0.25f; // 16 pixels across
    e.lifeMin = e.lifeMax = 50;
    return e;
}

std::string WriteGame() {
    kiln::GameDescription g;
    g.name = "Particles";
    g.width = kW;
    g.height = kH;
    g.roomOrder = {0};
    g.particleEmitters = {Emitter("glow", 24, 0xFF00FF00u, true), Emitter("solid", 72, 0xFFFF0000u, false)};
    kiln::ParticleSystemDesc ps;
    ps.name = "psDemo";
    ps.emitters = {0, 1};
    g.particleSystems = {ps};
    kiln::WorldDescription w;
    kiln::RoomDesc r;
    r.name = "rParticles";
    r.version = 2;
    r.width = kW;
    r.height = kH;
    r.colour = 0x0000FF; // red
    kiln::LayerDesc layer;
    layer.id = 1;
    layer.name = "Effects";
    layer.kind = kiln::LayerKind::Assets;
    kiln::PlacedAssetDesc element;
    element.name = "demo";
    element.asset = 0;
    layer.particles = {element};
    r.layers = {layer};
    w.rooms = {r};
    return startup_test::WriteFile("particles.win", kiln::BuildDataFile(g, w));
}

uint32_t At(const std::vector<uint32_t>& f, int x, int y) {
    return f[static_cast<size_t>(y) * kW + x];
}

// In a child process of this test binary, so that the runner's start-up and shutdown leave nothing
// behind for the other tests.
TEST(ParticleRunner, ASystemAssetOnARoomLayerIsSteppedAndDrawn) {
    if (!test_support::InChildTest("KILN_PARTICLE_CHILD", {"SDL_VIDEODRIVER=offscreen"})) return;
    std::string game = WriteGame();
    g_GraphicsHooks.overlayDraw = ReadFrame;
    setenv("KILNWORKS_TEST_FRAME_LIMIT", "3", 1);
    InstallWindowShell();
    testing::internal::CaptureStdout();
    int code = RunnerMain(("runner -game " + game).c_str(), "/nonexistent/runner");
    std::string out = testing::internal::GetCapturedStdout();
    unsetenv("KILNWORKS_TEST_FRAME_LIMIT");
    g_GraphicsHooks.overlayDraw = nullptr;
    EXPECT_EQ(code, 0) << out;
    ASSERT_GE(s_Frames.size(), 2u) << out;
    const std::vector<uint32_t>& last = s_Frames.back();
    test_support::WritePng(test_support::ScreenshotDir() + "/particle_runner.png", last, kW, kH);
    // One particle a step from each of the two emitters.
    EXPECT_EQ(s_Particles, 2 * static_cast<int32_t>(s_Frames.size()));
    const uint32_t red = 0xFF0000FFu, yellow = 0xFF00FFFFu, blue = 0xFFFF0000u;
    EXPECT_EQ(At(last, 24, 32), yellow) << "green added to the red room";
    EXPECT_EQ(At(last, 72, 32), blue) << "drawn over the room";
    EXPECT_EQ(At(last, 48, 32), red);
    EXPECT_EQ(At(last, 24, 50), red);
}

} // namespace gl_particle_runner_test
