// Text with a run-time font (DejaVu Sans through FreeType, found by fontconfig) as games use it:
// measuring a paragraph (split, wrap, widths), drawing lines of text into the batch on the OpenGL
// device (Mesa llvmpipe under SDL's offscreen driver), and glyph cache churn: a cache too small for
// the characters a frame draws, so cells are taken over, rendered and uploaded again every frame.
// Times are per call of the text routine (microseconds).
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>
#include "Files/Font/Font_GlyphCache.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Device.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_GameChange.h"
#include "Files/Runner/Runner_Form.h"
#include "Kilnworks.h"
#include "Platform/Thread.h"
#include "SDL/Graphics_WindowM.h"

namespace {

const char* const kParagraph =
    "The worms dug under the old fence, past the roots and the buried cans, until the rain came and "
    "the tunnels filled. Nobody upstairs noticed; the garden looked the same as ever, only softer.";

bool s_Device = false;

// One window and device for the whole run (the drawing benchmarks need it, measuring does not).
bool Device() {
    if (s_Device) return true;
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    MarkMainThread();
    g_GameHeader = GameDataHeader{};
    g_GameHeader.gameName = "bench";
    g_pSharedBlock->clientWidth = 640;
    g_pSharedBlock->clientHeight = 480;
    g_FrameTiming.timingMethod = 2;
    InstallWindowShell();
    s_Device = g_RunnerWindowHooks.create(640, 480) &&
               GR_D3D_Init(g_RunnerWindowHooks.nativeWindow(), 640, 480, 0) && Start_Frame();
    return s_Device;
}

int32_t SansFont(float size) {
    MarkMainThread();
    int32_t f = Font_AddFromFile("DejaVuSans.ttf", size, false, false, 32, 127);
    Font_SetCurrent(f);
    return f;
}

// The device (when asked for) and the font; false with the benchmark skipped when either is missing.
bool Ready(benchmark::State& state, bool device, float size) {
    if (device && !Device()) {
        state.SkipWithError("no OpenGL device");
        return false;
    }
    if (SansFont(size) < 0) {
        state.SkipWithError("DejaVuSans.ttf not found");
        return false;
    }
    return true;
}

void BM_MeasureParagraph(benchmark::State& state) {
    if (!Ready(state, false, 16)) return;
    for (auto _ : state) {
        int32_t w = Text_Width(kParagraph, -1, 300);
        int32_t h = Text_Height(kParagraph, -1, 300);
        benchmark::DoNotOptimize(w + h);
    }
    Font_Shutdown();
}

void BM_DrawParagraph(benchmark::State& state) {
    if (!Ready(state, true, 16)) return;
    Text_Draw(0, 0, kParagraph, -1, 600, 0xFFFFFF, 1.0f); // the glyphs are cached once
    for (auto _ : state) {
        Text_Draw(10, 10, kParagraph, -1, 600, 0xFFFFFF, 1.0f);
        Batch_Flush();
    }
    g_GraphicsDevice->Finish();
    Font_Shutdown();
}

void BM_DrawTransformedColour(benchmark::State& state) {
    if (!Ready(state, true, 16)) return;
    Text_Draw(0, 0, kParagraph, -1, 600, 0xFFFFFF, 1.0f);
    for (auto _ : state) {
        Text_DrawTransformedColour(320, 240, kParagraph, -1, 600, 1.5f, 1.5f, 30.0f, 0xFF, 0xFF00, 0xFF0000,
                                   0xFFFFFF, 1.0f);
        Batch_Flush();
    }
    g_GraphicsDevice->Finish();
    Font_Shutdown();
}

// Every frame draws more distinct characters than the cache has cells.
void BM_GlyphCacheChurn(benchmark::State& state) {
    int32_t saved = g_FontTexturePageSize;
    g_FontTexturePageSize = 128;
    bool ready = Ready(state, true, 20);
    g_FontTexturePageSize = saved;
    if (!ready) return;
    int32_t f = Font_GetCurrent();
    std::string text;
    for (char c = 33; c < 127; ++c)
        text.push_back(c);
    int64_t cells = 0;
    for (auto _ : state) {
        Text_Draw(0, 0, text.c_str(), -1, -1, 0xFFFFFF, 1.0f);
        Batch_Flush();
        ++g_Batch.frameNumber; // the next frame
        cells = Font_Get(f)->cache->cellCount();
    }
    g_GraphicsDevice->Finish();
    state.counters["cells"] = static_cast<double>(cells);
    state.counters["glyphs_per_frame"] = static_cast<double>(text.size());
    Font_Shutdown();
}

BENCHMARK(BM_MeasureParagraph)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawParagraph)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawTransformedColour)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GlyphCacheChurn)->Unit(benchmark::kMicrosecond);

} // namespace
