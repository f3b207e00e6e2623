// The back end started on a logging recording device: every device call is a log line, textures
// live in memory, nothing is rasterised. Diagnostic lines of the debug console are collected.
#pragma once
#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_Recording.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_RenderTarget.h"
#include "Files/Graphics/Graphics_StateManager.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_GameChange.h"
#include "Platform/Thread.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace graphics_test {

inline RecordingDevice* s_NextDevice = nullptr;

class GraphicsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MarkMainThread();
        m_savedDebug = DebugConsole;
        DebugConsole = &m_debug;
        g_pSharedBlock->clientWidth = kWidth;
        g_pSharedBlock->clientHeight = kHeight;
        g_pSharedBlock->fullScreen = 0;
        g_FrameTiming = FrameTiming{};
        g_WindowPlatform = {};
        g_CreateGraphicsDevice = [](void*) -> GraphicsDevice* {
            s_NextDevice = new RecordingDevice(true);
            return s_NextDevice;
        };
        ASSERT_TRUE(GR_D3D_Init(&m_window, kWidth, kHeight, 0));
        device = s_NextDevice;
        device->ClearLog();
    }
    void TearDown() override {
        GR_Texture_FreeAll(); // the table's entries, as the runner's shutdown frees them
        Graphics_Shutdown();
        g_CreateGraphicsDevice = nullptr;
        g_RenderStateManager = RenderStateManager{};
        g_StateManager = StateManager{};
        DebugConsole = m_savedDebug;
    }
    // The debug console's text since the last call.
    std::string TakeDebug() {
        std::string text = m_debug.Text();
        m_debug.Clear();
        return text;
    }
    static bool Has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
    // Draws n vertices of a format through the batch (their bytes are 0..n-1 repeated per vertex).
    static void Alloc(int32_t type, GPUTexture* texture, uint32_t format, int32_t n) {
        uint8_t* v = static_cast<uint8_t*>(Batch_AllocVerts(type, texture, format, n));
        ASSERT_NE(v, nullptr);
        int32_t stride = Batch_FormatStride(format);
        for (int32_t i = 0; i < n; ++i)
            memset(v + i * stride, i, stride);
    }

    static constexpr int32_t kWidth = 64, kHeight = 48;
    RecordingDevice* device = nullptr;

  private:
    int m_window = 0; // stands for the native window
    TErrStreamConsole m_debug;
    tagIConsole* m_savedDebug = nullptr;
};

} // namespace graphics_test
