// The developer overlay headless: Dear ImGui frames built from the runner's state and input, their
// draw data, the input routing between overlay and game, the log's trimming and the plot's decimation.
#include <algorithm>
#include <string>
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/IO/IO_Input.h"
#include "Files/Run/Run_CommandLine.h"
#include "Platform/FileOps.h"
#include "Platform/MemoryManager.h"
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace devtools_overlay_test {

void Frames(int n) {
    for (int i = 0; i < n; ++i) {
        DebugOverlay_BeginFrame();
        TimingMarker_Begin(0xFF0000FFu, "Update");
        TimingMarker_End();
        DebugOverlay_Draw();
    }
}

class OverlayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_Display.windowWidth = 800;
        g_Display.windowHeight = 600;
        g_DebugOverlayScale = 1.0f;
        g_DebugOverlayCollapsed = 0;
        g_RunnerOptions.overlayFlags = kOverlayOpenBit | 0x2 | 0x4 | 0x200; // FPS, Log, Memory
        DebugOverlay_Init();
        ImGui::GetIO().IniFilename = nullptr; // tests leave no settings file behind
        g_InputState.windowMouseX = g_InputState.windowMouseY = 799;
    }
    void TearDown() override {
        g_RunnerOptions.overlayFlags = 0;
        Frames(1);
    }
};

TEST_F(OverlayTest, OpenOverlayBuildsMenuBarAndItsWindows) {
    Frames(8); // the FPS window waits five frames before it draws
    ImDrawData* dd = DebugOverlay_LastDrawData();
    ASSERT_NE(dd, nullptr);
    EXPECT_GE(dd->CmdListsCount, 4); // the menu bar, FPS, Log, Memory
    EXPECT_GT(dd->TotalVtxCount, 0);
    ImGuiWindow* fps = ImGui::FindWindowByName("###FPS");
    ASSERT_NE(fps, nullptr);
    EXPECT_TRUE(fps->Active);
    EXPECT_NE(std::string(fps->Name).find("FPS - tswaps="), std::string::npos);
    ImGuiWindow* log = ImGui::FindWindowByName("Log");
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->Active);
    ImGuiWindow* memory = ImGui::FindWindowByName("Memory");
    ASSERT_NE(memory, nullptr);
    EXPECT_TRUE(memory->Active);
    // The font atlas went to a runner texture, which every command draws with.
    EXPECT_NE(ImGui::GetIO().Fonts->TexID, nullptr);

    // Closing the Log window through its open flag clears its bit; the FPS window stays.
    g_RunnerOptions.overlayFlags &= ~0x4u;
    Frames(2);
    EXPECT_FALSE(ImGui::FindWindowByName("Log")->Active);
    EXPECT_TRUE(ImGui::FindWindowByName("###FPS")->Active);
    EXPECT_EQ(g_RunnerOptions.overlayFlags & 0x4u, 0u);
}

TEST_F(OverlayTest, MouseOverAWindowIsTheOverlaysOnlyWhileOpen) {
    Frames(8);
    ImGuiWindow* fps = ImGui::FindWindowByName("###FPS");
    ASSERT_NE(fps, nullptr);
    g_InputState.windowMouseX = static_cast<int32_t>(fps->Pos.x + 20);
    g_InputState.windowMouseY = static_cast<int32_t>(fps->Pos.y + 40);
    Frames(2);
    EXPECT_TRUE(DebugOverlay_IsMouseOver());
    EXPECT_FALSE(DebugOverlay_IsKeyboardUsed());
    g_RunnerOptions.overlayFlags &= ~kOverlayOpenBit; // closed: the game gets everything
    EXPECT_FALSE(DebugOverlay_IsMouseOver());
    g_RunnerOptions.overlayFlags |= kOverlayOpenBit;
    g_InputState.windowMouseX = 790;
    g_InputState.windowMouseY = 590;
    Frames(2);
    EXPECT_FALSE(DebugOverlay_IsMouseOver());
}

TEST_F(OverlayTest, ScaleHalvesDisplaySize) {
    g_DebugOverlayScale = 2.0f;
    Frames(2);
    EXPECT_FLOAT_EQ(ImGui::GetIO().DisplaySize.x, 400.0f);
    ImDrawData* dd = DebugOverlay_LastDrawData();
    ASSERT_NE(dd, nullptr);
    EXPECT_FLOAT_EQ(dd->FramebufferScale.x, 2.0f);
    g_DebugOverlayScale = 1.0f;
}

TEST_F(OverlayTest, FontRequestMergesItsGlyphsAtTheNextFrame) {
    const char* path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    size_t length = 0;
    uint8_t* bytes = ReadWholeFile(path, &length);
    if (!bytes) GTEST_SKIP() << "no system font at " << path;
    const uint8_t one = 0;
    struct Refused {
        const uint8_t* bytes;
        int32_t count, size;
    };
    for (const Refused& r : {Refused{nullptr, 10, 13}, Refused{&one, 0, 13}, Refused{bytes, 10, 0},
                             Refused{bytes, 10, 257}, Refused{bytes, -1, 13}})
        EXPECT_FALSE(DebugOverlay_QueueFontGlyphs(r.bytes, r.count, r.size, 5));
    EXPECT_EQ(DebugOverlay_PendingFontRequests(), 0);
    ASSERT_TRUE(DebugOverlay_QueueFontGlyphs(bytes, static_cast<int32_t>(length), 13, 5)); // Cyrillic
    MemFree(bytes); // the overlay keeps its own copy
    ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    EXPECT_EQ(font->FindGlyphNoFallback(0x416), nullptr);
    Frames(2); // a Dear ImGui frame begun while the overlay was closed is rendered first
    EXPECT_EQ(DebugOverlay_PendingFontRequests(), 0);
    font = ImGui::GetIO().Fonts->Fonts[0];
    EXPECT_NE(font->FindGlyphNoFallback(0x416), nullptr); // Zhe, merged into the overlay's font
    EXPECT_NE(ImGui::GetIO().Fonts->TexID, nullptr);
    ImGui::GetIO().Fonts->Build(); // a later rebuild still finds the font's bytes
    EXPECT_NE(ImGui::GetIO().Fonts->Fonts[0]->FindGlyphNoFallback(0x416), nullptr);
}

TEST(OverlayLog, TrimsWholeLinesAtTheFront) {
    struct Case {
        std::string text;
        bool keptWhole;
    };
    std::string shortLines;
    for (int i = 0; shortLines.size() < 12000; ++i)
        shortLines += "line " + std::to_string(i) + "\r\n";
    const Case cases[] = {{shortLines, false}, {std::string(12000, 'x'), true}};
    for (const Case& c : cases) {
        DebugOverlay_ClearLog();
        DebugOverlay_AppendLog(c.text.c_str());
        std::vector<char> log = DebugOverlay_LogText();
        std::string kept(log.begin(), log.end());
        if (c.keptWhole) {
            EXPECT_EQ(kept, c.text);
        } else {
            EXPECT_LE(kept.size(), 10240u);
            EXPECT_EQ(kept.rfind("line ", 0), 0u) << kept.substr(0, 20); // starts at a line start
            EXPECT_EQ(c.text.substr(c.text.size() - kept.size()), kept);
        }
    }
    DebugOverlay_ClearLog();
}

TEST(OverlayPlot, SeriesReduceToOneMinMaxPerPixelColumn) {
    std::vector<float> x, y;
    for (int i = 0; i < 10000; ++i) {
        x.push_back(static_cast<float>(i) * 0.001f); // 0 .. 10 s
        y.push_back(static_cast<float>(i % 7));
    }
    x.push_back(20.0f); // beyond the range: dropped
    y.push_back(100.0f);
    std::vector<PlotColumn> cols(200);
    int32_t filled = OverlayPlot_Decimate(x.data(), y.data(), static_cast<int32_t>(x.size()), 0.0f, 10.0f,
                                          200, cols.data());
    EXPECT_EQ(filled, 200);
    for (const PlotColumn& c : cols) {
        EXPECT_EQ(c.min, 0.0f);
        EXPECT_EQ(c.max, 6.0f);
    }
    // Fewer points than columns leave the empty columns marked empty; no columns, nothing.
    filled = OverlayPlot_Decimate(x.data(), y.data(), 3, 0.0f, 10.0f, 200, cols.data());
    EXPECT_EQ(filled, 1);
    EXPECT_GT(cols[1].min, cols[1].max);
    EXPECT_EQ(OverlayPlot_Decimate(x.data(), y.data(), 3, 0.0f, 10.0f, 0, cols.data()), 0);
    EXPECT_EQ(OverlayPlot_Decimate(x.data(), y.data(), 3, 5.0f, 5.0f, 200, cols.data()), 0);
}

} // namespace devtools_overlay_test
