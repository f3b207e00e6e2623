// A room drawn by the runner's own start-up and frame loop through two views: the passes in their
// order, and the window read back at the end of each frame (a Draw event that draws into a surface
// between its squares finds its view again). Instances without a Draw event are drawn
// by a stand-in for the sprite drawing (an 8 x 8 square at the instance), the one service the test
// installs; room drawing itself is the runner's.
#include "Files/Code/Code_Unit.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Files/Graphics/Graphics_RenderTarget.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Camera.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Run/Run_Body.h"
#include "Kilnworks.h"
#include "Platform/MemoryManager.h"
#include "SDL/Graphics_WindowM.h"
#include "builder/Builder_Objects.h"
#include "builder/GameData.h"
#include "run_process.h"
#include "support/child_test.h"
#include "startup/fixture.h"
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace gl_room_draw_test {

constexpr uint32_t kRed = 0x0000FF;     // room colour (0xBBGGRR)
constexpr uint32_t kGreen = 0xFF00FF00; // the squares (bytes R, G, B, A)

std::string s_Passes;
std::vector<uint32_t> s_Pixels;
bool s_ProjectionKept = true;
const int32_t kProbe[][2] = {{12, 12}, {24, 12}, {60, 44}, {80, 10}, {12, 44}, {4, 4}};

void Square(CInstance* i) {
    struct V {
        float x, y, z;
        uint32_t c;
    };
    if (V* v = static_cast<V*>(Batch_AllocVerts(PRIM_TRILIST, nullptr, VERTEX_FORMAT_COLOURED, 6))) {
        float x0 = i->x, y0 = i->y, x1 = x0 + 8, y1 = y0 + 8;
        const V q[6] = {{x0, y0, 0, kGreen}, {x1, y0, 0, kGreen}, {x0, y1, 0, kGreen},
                        {x1, y0, 0, kGreen}, {x1, y1, 0, kGreen}, {x0, y1, 0, kGreen}};
        memcpy(v, q, sizeof q);
    }
}

// Logs the pass; in the Draw pass it also draws into a surface of its own, then its square: the
// surface's target stack must give the view back.
void LogPass(CInstance* self, CInstance*) {
    if (!s_Passes.empty() && s_Passes.back() != '|') s_Passes += ' ';
    s_Passes += std::to_string(g_EventNumber);
    if (g_EventNumber != 0) return;
    static int32_t surface = -1;
    if (!GR_Surface_Exists(surface)) surface = GR_Surface_Create(8, 8, -1, SURFACE_RGBA8UNORM);
    // For the surface's time the view's camera has a perspective projection, which must come back.
    CCamera* camera = g_CameraManager.GetActiveCamera();
    if (!camera) return;
    Matrix44 flat = camera->projection, deep, before, after;
    Matrix_BuildPerspective(&deep, 48, 64, 1, 32000);
    camera->SetProjMatrix(deep);
    camera->Apply();
    Graphics_GetMatrix(MATRIX_PROJECTION, &before);
    GR_Surface_SetTarget(0, surface);
    Graphics_Clear(0xFFFF0000u, 1.0f, 1);
    GR_Surface_ResetTarget();
    Graphics_GetMatrix(MATRIX_PROJECTION, &after);
    s_ProjectionKept = s_ProjectionKept && memcmp(&before, &after, sizeof before) == 0 &&
                       g_CameraManager.GetActiveCamera() == camera;
    camera->SetProjMatrix(flat);
    camera->Apply();
    Square(self);
}

// The end of every frame: the window target as the frame left it.
void ReadFrame() {
    Batch_Flush();
    for (const auto& p : kProbe) {
        uint8_t* px = ReadBackScreen(p[0], p[1], 1, 1, nullptr);
        uint32_t word = 0;
        if (px) memcpy(&word, px, 4);
        MemFree(px);
        s_Pixels.push_back(word);
    }
    s_Passes += '|';
}

std::string WriteGame() {
    const int32_t subtypes[] = {76, 72, 0, 73, 77, 74, 64, 75};
    std::vector<std::string> names;
    for (int32_t s : subtypes)
        names.push_back("kwl_Object_oLog_Draw_" + std::to_string(s));
    kiln::GameDescription g;
    g.name = "RoomDraw";
    g.width = 96;
    g.height = 64;
    g.lastInstanceId = 100100;
    for (const std::string& n : names)
        g.code.push_back({n, {}, 0, 0});
    g.roomOrder = {0};
    kiln::WorldDescription w;
    kiln::ObjectDesc box, log;
    box.name = "oBox";
    log.name = "oLog";
    for (int32_t k = 0; k < 8; ++k)
        log.events.push_back({EVENT_DRAW, subtypes[k], k});
    w.objects = {box, log};
    kiln::RoomDesc r;
    r.name = "rViews";
    r.version = 2;
    r.width = 200;
    r.height = 64;
    r.colour = kRed;
    r.viewsEnabled = true;
    r.views = {kiln::RoomViewDesc{true, 0, 0, 48, 64, 0, 0, 48, 64, 0, 0, -1, -1, -1},
               kiln::RoomViewDesc{true, 100, 0, 48, 64, 48, 0, 48, 64, 0, 0, -1, -1, -1}};
    r.instances = {{8, 8, 0, 100001}, {108, 40, 0, 100002}, {60, 8, 0, 100003}, {0, 0, 1, 100004}};
    kiln::LayerDesc layer;
    layer.id = 1;
    layer.name = "Instances";
    layer.kind = kiln::LayerKind::Instances;
    layer.instances = {100001, 100002, 100003, 100004};
    r.layers = {layer};
    w.rooms = {r};
    return startup_test::WriteFile("views.win", kiln::BuildDataFile(g, w));
}

// The run itself, in a child process of this test binary, so that the runner's start-up and shutdown
// leave nothing behind for the other tests.
TEST(RoomDrawing, TwoViewsThroughTheRunnerPassesAndPixels) {
    if (!test_support::InChildTest("KILN_ROOMDRAW_CHILD", {"SDL_VIDEODRIVER=offscreen"})) return;
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    std::string game = WriteGame();
    std::vector<CompiledScriptEntry> entries;
    const int32_t subtypes[] = {76, 72, 0, 73, 77, 74, 64, 75};
    static std::vector<std::string> names;
    names.clear();
    for (int32_t s : subtypes)
        names.push_back("kwl_Object_oLog_Draw_" + std::to_string(s));
    for (const std::string& n : names)
        entries.push_back(EventEntry(n.c_str(), LogPass));
    NameIdRecord* none[1] = {nullptr};
    CompiledCodeLink link;
    link.table = entries.data();
    link.compiledScriptCount = static_cast<int32_t>(entries.size());
    link.variableRecords = none;
    link.functionRecords = none;
    g_CompiledMode = true;
    Code_SetCompiledCodeLink(&link);

    g_RoomDrawServices = {};
    g_RoomDrawServices.spriteExists = [](int32_t) { return true; };
    g_RoomDrawServices.drawInstance = Square;
    g_GraphicsHooks.overlayDraw = ReadFrame;
    g_FrameBodyHooks.drawRoom = nullptr; // start-up installs the room drawing
    s_Passes.clear();
    s_Pixels.clear();
    setenv("KILNWORKS_TEST_FRAME_LIMIT", "2", 1);
    InstallWindowShell();
    const uint32_t copies = g_SurfaceCopies;
    testing::internal::CaptureStdout();
    int code = RunnerMain(("runner -game " + game).c_str(), "/nonexistent/runner");
    std::string out = testing::internal::GetCapturedStdout();
    unsetenv("KILNWORKS_TEST_FRAME_LIMIT");
    g_GraphicsHooks.overlayDraw = nullptr;
    EXPECT_EQ(g_FrameBodyHooks.drawRoom, &Draw_Room) << "start-up installs the room drawing";
    g_FrameBodyHooks.drawRoom = nullptr;
    g_RoomDrawServices = {};
    Code_SetCompiledCodeLink(nullptr);
    g_CompiledMode = false;
    EXPECT_EQ(code, 0) << out;

    // Pre-Draw, then Draw Begin / Draw / Draw End once per visible view, Post-Draw, the GUI passes.
    std::string frame = "76 72 0 73 72 0 73 77 74 64 75|";
    ASSERT_GE(s_Passes.size(), frame.size()) << s_Passes;
    EXPECT_EQ(s_Passes.substr(0, frame.size()), frame);
    ASSERT_GE(s_Pixels.size(), 6u);
    const uint32_t red = 0xFF0000FFu;
    // View 0 shows the room's left edge; view 1, in the right half of the window, shows x 100..148.
    EXPECT_EQ(s_Pixels[0], kGreen) << "the square at (8, 8) through view 0";
    EXPECT_EQ(s_Pixels[1], red) << "the room colour beside it";
    EXPECT_EQ(s_Pixels[2], kGreen) << "the square at (108, 40) through view 1";
    EXPECT_EQ(s_Pixels[3], red) << "the square at (60, 8) is in neither view";
    EXPECT_EQ(s_Pixels[4], red);
    EXPECT_EQ(s_Pixels[5], kGreen) << "the logger's own square, drawn after its surface was reset";
    EXPECT_TRUE(s_ProjectionKept) << "the view's camera and its projection after the surface";
    // The application surface covers the window pixel for pixel: each frame copies it there.
    EXPECT_GE(g_SurfaceCopies - copies, 2u);
}

} // namespace gl_room_draw_test
