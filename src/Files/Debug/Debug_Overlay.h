// The developer overlay: Dear ImGui windows drawn over the game at the end of every frame through the
// runner's own vertex batch, fed with the runner's keyboard and mouse. Its shown-windows mask is
// g_RunnerOptions.overlayFlags (bit 0x40000000: the overlay is open), its collapsed mask, scale and
// alpha those of the miscellaneous builtins. Everything runs on the main thread except the log append.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct ImDrawData;

constexpr uint32_t kOverlayOpenBit = 0x40000000u;

// Graphics start-up's last step: the Dear ImGui context, the windows, the log callback.
void DebugOverlay_Init();
// The scene begin: the frame's timing markers and, when due, the Dear ImGui frame with this frame's input.
void DebugOverlay_BeginFrame();
// The scene end: the overlay when it is open.
void DebugOverlay_Draw();
bool DebugOverlay_IsInitialised();
// Whether Dear ImGui wants the keyboard / the mouse while the overlay is open (the game then gets none).
bool DebugOverlay_IsKeyboardUsed();
bool DebugOverlay_IsMouseOver();
void DebugOverlay_AddInputCharacter(uint32_t character);
// The console output callback: appends to the log, dropping whole lines at the front past 10240 bytes.
void DebugOverlay_AppendLog(const char* text);
// Queues a font file's glyphs of a range kind (0 Greek, 1 Korean, 2 Japanese, 3 Chinese full, 4 Chinese
// simplified common, 5 Cyrillic, 6 Thai, 7 Vietnamese, else Latin) to be merged into the overlay's font
// at the next Dear ImGui frame; the overlay copies the bytes, which the atlas then keeps. False when
// refused (no bytes, or a pixel size outside 1 to 256).
bool DebugOverlay_QueueFontGlyphs(const uint8_t* bytes, int32_t count, int32_t pixelSize, int32_t rangeKind);
// Font requests still waiting (tests).
int32_t DebugOverlay_PendingFontRequests();
// A copy of the log text (tests, the Log window).
std::vector<char> DebugOverlay_LogText();
void DebugOverlay_ClearLog();
// Installs the overlay into the graphics back end's hooks that are still empty (start-up).
void DebugOverlay_Install();
// The draw data of the last rendered overlay frame, or null.
ImDrawData* DebugOverlay_LastDrawData();

// Timing markers of the frame (a pool of 1024, reused every frame).
void TimingMarker_Begin(uint32_t colour, const char* name);
void TimingMarker_End();
struct TimingMarker {
    int64_t start, end;
    uint32_t colour;
    const char* name;
};
const TimingMarker* TimingMarker_List(int32_t* count);

// Maps a virtual-key code to Dear ImGui's key index (-1 for none).
int32_t Overlay_VirtualKeyToImGuiKey(uint32_t vk);

// One series of the overlay's plot widget reduced to one (min, max) pair per pixel column: points
// (x[i], y[i]) with x ascending; columns cover [x0, x1) in `columns` equal steps. A column with no
// point has min > max. Returns the number of columns that hold a point.
struct PlotColumn {
    float min, max;
};
int32_t OverlayPlot_Decimate(const float* x, const float* y, int32_t count, float x0, float x1,
                             int32_t columns, PlotColumn* out);

// A sample of an interleaved block as a float: signed 16-bit / 32768, or a float for 4 bytes; 0 for
// other sizes and past the data.
float OverlayAudio_Sample(const uint8_t* data, size_t size, int32_t channels, int32_t bytesPerSample,
                          int32_t frame, int32_t channel);
// The texture view's image width for a content width: the largest power of two below it.
int32_t OverlayTexture_ImageWidth(float contentWidth);
