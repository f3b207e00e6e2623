/*
 * Draws a debug overlay with Dear ImGui and times the frame for it. DebugOverlay_BeginFrame starts
 * a timing frame and, unless one is still waiting, a Dear ImGui frame; code being measured
 * brackets its work with TimingMarker_Begin and TimingMarker_End; DebugOverlay_Draw closes the
 * timing, runs the open windows and hands the result to RenderDrawData, which feeds the runner's
 * batch. While the overlay is closed, timing goes on and the waiting interface frame is kept. Open
 * and collapsed windows are remembered as bits in masks held outside this code, and the log text
 * sits behind a mutex.
 */
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Debug_Views.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Sound/Audio_Engine.h"
#include "audiolib/ZPAL_Mixer.h"
#include "Platform/PowerOfTwo.h"
#include <cfloat>
#include <iterator>
#include "Files/Function/Function_Misc.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_RenderTarget.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/IO/IO_Input.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_GC.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Globals.h"
#include "Platform/Timing.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <imgui.h>
#include <malloc.h>

namespace {

// Sizes both the marker list and the stack of open markers. A marker takes one slot in the list
// and at most one on the stack, and both are emptied together, so the check on markerCount in
// TimingMarker_Begin also keeps depth in range.
constexpr int32_t kMarkerPool = 1024;
constexpr size_t kLogLimit = 10240;
constexpr float kBarScale = 66666.664f; // one fifteenth of a second across the FPS title bar

struct OverlayState {
    bool initialised = false;
    bool timingFrame = false;
    // Dear ImGui frames begun but not yet rendered, 0 or 1. It stays at 1 while the overlay is
    // closed, which stops BeginFrame from calling NewFrame again before a Render.
    int32_t interfaceFrames = 0;
    TimingMarker markers[kMarkerPool] = {};
    int32_t markerCount = 0;
    // Indices into markers, with the innermost open marker on top.
    int32_t openStack[kMarkerPool] = {};
    int32_t depth = 0;
    int64_t frameStart = 0;
    // Set only when an interface frame begins, unlike frameStart, which is renewed with each
    // timing frame. DeltaTime therefore spans the time since the last interface frame, including
    // any spell in which the overlay was closed.
    int64_t lastBegin = 0;
    GPUTexture* fontTexture = nullptr;
    bool rendered = false;
};
OverlayState o;
float g_RealFps = 0;     // one second over the last frame's "Total" marker
std::vector<char> g_Log; // guarded by g_ImGuiTextMutex

// Holds its own copy of the font file, so the caller's buffer may go away before the request is
// served. DebugOverlay_QueueFontGlyphs has already checked that the bytes are not empty and that
// pixelSize lies between 1 and 256.
struct OverlayFontRequest {
    std::vector<uint8_t> bytes;
    int32_t pixelSize;
    int32_t rangeKind;
};
std::vector<OverlayFontRequest> g_FontRequests; // oldest first

// Dear ImGui keeps the returned pointer rather than copying the table, so a table must live as
// long as the atlas; this is why the Greek one is static. Tables are inclusive pairs of first and
// last code point, ended by a zero. An unlisted kind gets the default ranges.
const ImWchar* GlyphRanges(ImFontAtlas* atlas, int32_t kind) {
    switch (kind) {
    case 0: {
        // This Dear ImGui has no ready-made Greek table: Basic Latin, Latin-1 and Greek and Coptic.
        static const ImWchar greek[] = {0x0020, 0x00FF, 0x0370, 0x03FF, 0};
        return greek;
    }
    case 1:
        return atlas->GetGlyphRangesKorean();
    case 2:
        return atlas->GetGlyphRangesJapanese();
    case 3:
        return atlas->GetGlyphRangesChineseFull();
    case 4:
        return atlas->GetGlyphRangesChineseSimplifiedCommon();
    case 5:
        return atlas->GetGlyphRangesCyrillic();
    case 6:
        return atlas->GetGlyphRangesThai();
    case 7:
        return atlas->GetGlyphRangesVietnamese();
    default:
        return atlas->GetGlyphRangesDefault();
    }
}

// Merges the queued fonts, newest first. The atlas owns a copy of each file's bytes (allocated with
// Dear ImGui's allocator) for as long as it may rebuild from them.
bool ServeFontRequests() {
    if (g_FontRequests.empty()) return false;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    for (auto it = g_FontRequests.rbegin(); it != g_FontRequests.rend(); ++it) {
        void* data = ImGui::MemAlloc(it->bytes.size());
        memcpy(data, it->bytes.data(), it->bytes.size());
        ImFontConfig config;
        // Merging adds the glyphs to the font added before, so the atlas must already have one;
        // DebugOverlay_Init supplies it with AddFontDefault. Where ranges overlap, Dear ImGui
        // keeps the glyph it met first, so among the queued fonts the newest wins.
        config.MergeMode = true;
        config.FontDataOwnedByAtlas = true;
        if (!atlas->AddFontFromMemoryTTF(data, static_cast<int>(it->bytes.size()),
                                         static_cast<float>(it->pixelSize), &config,
                                         GlyphRanges(atlas, it->rangeKind)))
            ImGui::MemFree(data);
    }
    g_FontRequests.clear();
    // The pixels change here, but the GPU texture does not. The true result tells
    // DebugOverlay_BeginFrame to upload it again.
    atlas->Build();
    return true;
}

// Returns a reference, so a window's WriteOpenFlag changes the runner option itself and the set of
// open windows outlasts the frame.
uint32_t& ShownMask() {
    return g_RunnerOptions.overlayFlags;
}
bool IsOpen() {
    return (ShownMask() & kOverlayOpenBit) != 0;
}

// ---------------------------------------------------------------------------------------------
// Windows

class KWDebugWindowBase {
  public:
    // A maskBit of 0 leaves the window out of the shared mask, so its open flag then lives in the
    // object alone. The name is kept as a pointer and must outlive the window; the windows here
    // pass string literals.
    KWDebugWindowBase(const char* name, uint32_t bit) : name(name), maskBit(bit) {}
    virtual ~KWDebugWindowBase() = default;
    // The mask is copied into open before the menu bar and the windows run, and WriteOpenFlag
    // copies it back after rendering. In between, the menu item and the window's close button
    // change open directly. The overlay's own bit is masked out, so it cannot make a window count
    // as open.
    virtual void ReadOpenFlag() {
        if (maskBit) open = (maskBit & ShownMask() & ~kOverlayOpenBit) != 0;
    }
    virtual void PrepareWindow() {
        // SetNextWindow calls act on the next Begin, so this has to run just before DrawContents.
        // The collapsed state is imposed on each drawn frame; StoreCollapsedState must therefore
        // save a toggle the user makes, or the next frame would undo it.
        ImGui::SetNextWindowCollapsed((maskBit & g_DebugOverlayCollapsed & ~kOverlayOpenBit) != 0,
                                      ImGuiCond_Always);
        ImGui::SetNextWindowBgAlpha(g_DebugOverlayAlpha);
    }
    virtual void DrawContents() = 0;
    virtual void AfterDraw() {}
    // Asks about the current window, so it must be called between Begin and End. Derived windows
    // call it just before End, whether or not their contents were drawn.
    void StoreCollapsedState() {
        if (ImGui::IsWindowCollapsed())
            g_DebugOverlayCollapsed |= maskBit;
        else
            g_DebugOverlayCollapsed &= ~(maskBit & ~kOverlayOpenBit);
    }
    virtual void WriteOpenFlag() {
        if (!maskBit) return;
        if (open)
            ShownMask() |= maskBit;
        else
            ShownMask() &= ~(maskBit & ~kOverlayOpenBit);
    }
    // Links the windows in the order DebugOverlay_Init lists them, which is both the order of the
    // Debug menu and the order of drawing.
    KWDebugWindowBase* next = nullptr;
    const char* name;
    bool open = false;
    uint32_t maskBit;
};

// A ring of x and y samples that grows to maxSize and then overwrites the oldest. With maxSize 3,
// adding 1, 2, 3, 4 leaves x as 4, 2, 3 and offset at 1, and Ordered gives back 2, 3, 4. The two
// vectors have the same length at all times. maxSize must be at least 1, since a full ring is
// indexed and divided by it.
struct ScrollingBuffer {
    int32_t maxSize = 2000;
    int32_t offset = 0;
    std::vector<float> x, y;
    explicit ScrollingBuffer(int32_t size = 2000) : maxSize(size) {
        x.reserve(static_cast<size_t>(size));
        y.reserve(static_cast<size_t>(size));
    }
    void Add(float px, float py) {
        if (static_cast<int32_t>(x.size()) < maxSize) {
            x.push_back(px);
            y.push_back(py);
        } else {
            x[offset] = px;
            y[offset] = py;
            offset = (offset + 1) % maxSize;
        }
    }
    // In time order (the oldest first).
    void Ordered(std::vector<float>* ox, std::vector<float>* oy) const {
        ox->clear();
        oy->clear();
        // While the ring is still filling, offset is 0 and this is a plain copy. Once it is full,
        // offset points at the oldest sample.
        for (size_t i = 0; i < x.size(); ++i) {
            size_t k = (offset + i) % x.size();
            ox->push_back(x[k]);
            oy->push_back(y[k]);
        }
    }
};

// The plot widget: series as polylines with one (min, max) pair per pixel column of the plot.
struct PlotSeries {
    // Borrows both name and data, so whatever they point at must stay in place until PlotLines
    // returns.
    const char* name;
    const ScrollingBuffer* data;
    uint32_t colour;
};
void PlotLines(const char* id, const PlotSeries* series, int32_t count, float x0, float x1, float y0,
               float y1, float height) {
    ImGui::PushID(id);
    ImVec2 pos = ImGui::GetCursorScreenPos();
    float width = std::max(ImGui::GetContentRegionAvail().x, 16.0f);
    // Reserves the plot's area in the window layout; the drawing below goes straight to the draw
    // list, which takes up no layout space by itself. The PushID above keeps the fixed label
    // "##plot" distinct when a window shows two plots.
    ImGui::InvisibleButton("##plot", ImVec2(width, height));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec2 end(pos.x + width, pos.y + height);
    dl->AddRectFilled(pos, end, ImGui::GetColorU32(ImVec4(0.2f, 0.2f, 0.2f, g_DebugOverlayAlpha)));
    dl->PushClipRect(pos, end, true);
    const int32_t columns = static_cast<int32_t>(width);
    std::vector<PlotColumn> cols(static_cast<size_t>(columns));
    std::vector<float> xs, ys;
    std::vector<ImVec2> points;
    // Stands in for an empty y range, so the division below is defined when both limits are equal,
    // as when the FPS window has not yet measured anything.
    const float yRange = y1 > y0 ? y1 - y0 : 1.0f;
    float legendX = end.x - 4;
    // Goes from last to first, so the first series is painted on top and the legend, laid out from
    // the right edge, reads in the order of the array.
    for (int32_t s = count - 1; s >= 0; --s) {
        series[s].data->Ordered(&xs, &ys);
        OverlayPlot_Decimate(xs.data(), ys.data(), static_cast<int32_t>(xs.size()), x0, x1, columns,
                             cols.data());
        points.clear();
        for (int32_t c = 0; c < columns; ++c) {
            // Decimate marks a column without samples with min above max. Such a column adds no
            // point, and the line runs straight across the gap.
            if (cols[c].min > cols[c].max) continue;
            float px = pos.x + static_cast<float>(c) + 0.5f;
            // Screen y grows downwards, so y0 lies on the bottom edge and y1 on the top. With a
            // range of 0 to 100 and a height of 200, the value 25 lands 50 pixels above the
            // bottom. A column whose values differ gets a second point at its maximum, so a
            // one-sample spike survives however many samples share the column.
            points.emplace_back(px, end.y - (cols[c].min - y0) / yRange * height);
            if (cols[c].max != cols[c].min)
                points.emplace_back(px, end.y - (cols[c].max - y0) / yRange * height);
        }
        if (points.size() >= 2)
            dl->AddPolyline(points.data(), static_cast<int>(points.size()), series[s].colour,
                            ImDrawFlags_None, 1.0f);
        // The legend, right to left along the top.
        legendX -= ImGui::CalcTextSize(series[s].name).x + 8;
        dl->AddText(ImVec2(legendX, pos.y + 2), series[s].colour, series[s].name);
    }
    dl->PopClipRect();
    ImGui::PopID();
}

class KWFPSWindow : public KWDebugWindowBase {
  public:
    KWFPSWindow() : KWDebugWindowBase("FPS", 0x2) {}
    void DrawContents() override {
        // The window does not appear for the first five frames in which it would be drawn.
        // Returning here is allowed because Begin has not been called yet.
        if (framesToSkip > 0) {
            --framesToSkip;
            return;
        }
        int32_t n = 0;
        const TimingMarker* m = TimingMarker_List(&n);
        // Histories are matched to markers by index alone. When the number of markers changes, an
        // index may mean another marker, so all histories start afresh.
        if (histories.empty() || n != markerCount) {
            histories.assign(static_cast<size_t>(std::max(n, 0)), ScrollingBuffer{});
            markerCount = n;
        }
        elapsed += ImGui::GetIO().DeltaTime;
        float sum = 0;
        // Marker 0 is the "Total" marker that BeginFrame opens first. Times are microseconds, and
        // the histories hold seconds.
        if (n > 0) histories[0].Add(elapsed, static_cast<float>(m[0].end - m[0].start) / 1e6f);
        for (int32_t i = 1; i < n; ++i) {
            // Each history holds the running sum up to its marker, so the lines lie above one
            // another. Markers of 4 ms and 6 ms are plotted at 0.004 and 0.010. A marker nested in
            // another is counted in both, so the sum can exceed the frame time.
            sum += static_cast<float>(m[i].end - m[i].start) / 1e6f;
            histories[i].Add(elapsed, sum);
        }
        // The axis grows to the next power of ten at or above the larger time and does not shrink.
        // A top of 0.004 s has a logarithm of about -2.4, which rounds up to -2 and gives 0.01.
        // When there are markers besides "Total" and they add up to a thirtieth of a second or
        // more, the axis is left alone, so a single long hitch does not flatten the graph.
        if (n < 2 || sum < 1.0f / 30.0f) {
            float frame = n > 0 ? static_cast<float>(m[0].end - m[0].start) / 1e6f : 0.0f;
            float top = std::max(sum, frame);
            double b = top > 0 ? std::pow(10.0, std::ceil(std::log10(static_cast<double>(top)))) : 0.0;
            if (yMax < b) yMax = b;
        }
        ImGui::SetNextWindowSize(ImVec2(0.8f * static_cast<float>(g_Display.windowWidth), 0),
                                 ImGuiCond_FirstUseEver);
        char title[256];
        // Dear ImGui takes the window's identity from the part after "###". The changing numbers
        // in the title would otherwise make a new window whenever one of them changed, losing its
        // position and size.
        snprintf(title, sizeof title, "FPS - tswaps=%d, vbatches=%d, %dfps###%s",
                 static_cast<int>(g_TextureSwaps), static_cast<int>(g_Batch.stats.submissions),
                 static_cast<int>(g_RealFps), name);
        bool visible = ImGui::Begin(title, &open);
        // Drawn outside the visibility test, so the bars also show while the window is collapsed.
        // It still has to come between Begin and End because it asks for the current window's
        // position.
        DrawTitleBar(m, n);
        if (visible && !ImGui::IsWindowCollapsed()) {
            ImGui::BeginGroup();
            ImGui::Checkbox("Stacked", &stacked);
            ImGui::SameLine();
            ImGui::TextUnformatted("       ");
            ImGui::SameLine();
            // A history holds 2000 samples. At 60 frames a second the longest setting of 30
            // seconds needs 1800, so it fits; at higher rates the left part of the graph stays
            // empty.
            ImGui::SliderFloat("History", &history, 1, 30, "%.1f s");
            ImGui::EndGroup();
            std::vector<PlotSeries> series;
            if (stacked)
                for (int32_t i = 1; i < n; ++i)
                    series.push_back(PlotSeries{m[i].name, &histories[i], m[i].colour});
            if (n > 0) series.push_back(PlotSeries{"FrameTime", &histories[0], 0xFFFFFFFFu});
            PlotLines("##Scrolling", series.data(), static_cast<int32_t>(series.size()), elapsed - history,
                      elapsed, 0.0f, static_cast<float>(yMax), 200.0f);
        }
        StoreCollapsedState();
        ImGui::End();
    }

  private:
    void DrawTitleBar(const TimingMarker* m, int32_t n) {
        ImVec2 wpos = ImGui::GetWindowPos(), wsize = ImGui::GetWindowSize();
        ImDrawList* dl = ImGui::GetForegroundDrawList();
        float textW = ImGui::CalcTextSize("FPS - tswaps=0, vbatches=0, 0000fps").x;
        // Rounds the title's width up to the next multiple of 50, always leaving some space: 230
        // becomes 250, and 250 becomes 300. The sample text stands for the real title, so the bars
        // do not shift as its numbers change.
        int32_t x0 = (static_cast<int32_t>(textW) + 50) / 50 * 50;
        int32_t W = static_cast<int32_t>(wsize.x - 50 - static_cast<float>(x0));
        if (W <= 0) return;
        float L = static_cast<float>(static_cast<int32_t>(static_cast<float>(x0) + wpos.x));
        float T = wpos.y + ImGui::GetStyle().FramePadding.y;
        float H = static_cast<float>(static_cast<int32_t>(ImGui::GetTextLineHeight()));
        dl->PushClipRect(wpos, ImVec2(wpos.x + wsize.x, wpos.y + wsize.y), true);
        // Skips "Total", which would cover the whole strip. Positions are measured from the start
        // of the frame: with W at 400, a marker that starts 16667 microseconds in begins 100
        // pixels from L. Bars of a slow frame run past the end and are cut by the clip rectangle.
        for (int32_t i = 1; i < n; ++i) {
            float a = L + static_cast<float>(m[i].start - o.frameStart) / kBarScale * static_cast<float>(W);
            float b = L + static_cast<float>(m[i].end - o.frameStart) / kBarScale * static_cast<float>(W);
            dl->AddRectFilled(ImVec2(a, T), ImVec2(b, T + H), m[i].colour);
        }
        // The strip spans a fifteenth of a second, so each quarter is a sixtieth, one frame at 60
        // Hz. W / 4 is an integer division, so the last line can fall up to three pixels short of
        // the end.
        for (int32_t k = 0; k <= 4; ++k) {
            float x = L + static_cast<float>(k * (W / 4));
            dl->AddLine(ImVec2(x, T), ImVec2(x, T + H), 0xFFFFFFFFu, 1.0f);
        }
        dl->PopClipRect();
    }
    std::vector<ScrollingBuffer> histories;
    double yMax = 0;
    float elapsed = 0;
    float history = 10;
    bool stacked = false;
    int32_t framesToSkip = 5;
    int32_t markerCount = 0;
};

class KWLogWindow : public KWDebugWindowBase {
  public:
    KWLogWindow() : KWDebugWindowBase("Log", 0x4) {}
    ConsoleInputState* console = nullptr; // kept for the life of the process, with its history
    void DrawContents() override {
        ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
        if (ImGui::Begin("Log", &open) && !ImGui::IsWindowCollapsed()) {
            MutexGuard lock(g_ImGuiTextMutex); // re-entrant: a command's own output comes back here
            if (ImGui::Button("Clear")) g_Log.clear();
            ImGui::SameLine();
            if (ImGui::Button("Copy")) {
                // The log is stored without a terminator, but the clipboard call needs one. It is
                // added and removed under the lock, so other users of the log do not see it.
                g_Log.push_back('\0');
                ImGui::SetClipboardText(g_Log.data());
                g_Log.pop_back();
            }
            ImGui::Separator();
            // The command line keeps its row at the foot.
            const float footer = ImGui::GetStyle().ItemSpacing.y + ImGui::GetFrameHeightWithSpacing();
            ImGui::BeginChild("##LogText", ImVec2(0, -footer), false, ImGuiWindowFlags_HorizontalScrollbar);
            if (!g_Log.empty()) ImGui::TextUnformatted(g_Log.data(), g_Log.data() + g_Log.size());
            // Follows new text only if the view was already at the bottom, so a user who has
            // scrolled up to read is left there.
            if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) ImGui::SetScrollHereY(1.0f);
            ImGui::EndChild();
            if (!console) console = ConsoleInput_Create();
            ConsoleInput_Draw(console);
        }
        StoreCollapsedState();
        ImGui::End();
    }
};

class KWMemoryView : public KWDebugWindowBase {
  public:
    KWMemoryView() : KWDebugWindowBase("Memory", 0x200) {}
    void DrawContents() override {
        const struct mallinfo2 heap = mallinfo2();
        // Bytes in use within the heap plus those in blocks mapped separately; the first figure
        // alone would miss large allocations. The free figure counts free space inside the heap.
        const uint64_t allocated = heap.uordblks + heap.hblkhd, freeBytes = heap.fordblks;
        const float x = static_cast<float>(frames);
        allocHistory.Add(x, static_cast<float>(static_cast<double>(allocated) / 1048576.0));
        freeHistory.Add(x, static_cast<float>(static_cast<double>(freeBytes) / 1048576.0));
        const GCStats gc = GCGetStats();
        // Until the collector's figures are marked valid and name a real generation, zeros are
        // recorded instead. A sample is still added, so the four histories advance together.
        const bool valid =
            g_GCStatsValid && gc.generationCollected >= 0 && gc.generationCollected < GC_GENERATIONS;
        touchedHistory.Add(x, valid ? static_cast<float>(gc.objectsTouched) : 0.0f);
        collectedHistory.Add(x, valid ? static_cast<float>(gc.objectsCollected) : 0.0f);
        ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
        if (ImGui::Begin("Memory", &open) && !ImGui::IsWindowCollapsed()) {
            // Shows a sliding range of 1000 samples, the same number the histories hold. At frame
            // 1500 the range is 500 to 1500. Frames count draws of this window, so nothing is
            // recorded while it is closed.
            const float s = static_cast<float>(std::max(frames - 1000, 0));
            if (ImGui::CollapsingHeader("Memory##header", ImGuiTreeNodeFlags_DefaultOpen)) {
                ImGui::Text("Allocated memory  %llu (0x%08llx) bytes %.2fMB",
                            static_cast<unsigned long long>(allocated),
                            static_cast<unsigned long long>(allocated),
                            static_cast<double>(allocated) / 1048576.0);
                ImGui::Text("Free memory       %llu (0x%08llx) bytes %.2fMB",
                            static_cast<unsigned long long>(freeBytes),
                            static_cast<unsigned long long>(freeBytes),
                            static_cast<double>(freeBytes) / 1048576.0);
                const PlotSeries series[] = {{"alloc", &allocHistory, 0xFF40C0FFu},
                                             {"free", &freeHistory, 0xFF80FF80u}};
                PlotLines("Memory Graph", series, 2, s, s + 1000, 0.0f, Top(series, 2), 200.0f);
            }
            if (ImGui::CollapsingHeader("Garbage Collector##header", ImGuiTreeNodeFlags_DefaultOpen)) {
                // Only raises a flag; no collection runs inside this window.
                if (ImGui::Button("Force Collection")) g_GCForce = true;
                ImGui::SameLine();
                if (ImGui::Button("Toggle GC")) g_GCActive = !g_GCActive;
                ImGui::Text("GC Enabled          %s", g_GCActive ? "true" : "false");
                ImGui::Text("Objects Touched     %d", valid ? gc.objectsTouched : 0);
                ImGui::Text("Objects Collected   %d", valid ? gc.objectsCollected : 0);
                ImGui::Text("Traversal Time      %lld", static_cast<long long>(valid ? gc.traversalTime : 0));
                ImGui::Text("Collection Time     %lld",
                            static_cast<long long>(valid ? gc.collectionTime : 0));
                ImGui::Text("GC Frame            %d", gc.gcFrame);
                ImGui::Text("Generation Collected %d", gc.generationCollected);
                for (int g = 0; g < GC_GENERATIONS; ++g)
                    ImGui::Text("Generation %d        %d", g, gc.objectsInGeneration[g]);
                const PlotSeries series[] = {{"touched", &touchedHistory, 0xFF40C0FFu},
                                             {"collected", &collectedHistory, 0xFF80FF80u}};
                PlotLines("GC graph", series, 2, s, s + 1000, 0.0f, Top(series, 2), 200.0f);
            }
        }
        StoreCollapsedState();
        ImGui::End();
        ++frames;
    }

  private:
    // The y axis fitted to the largest value held, so no value leaves the plot.
    static float Top(const PlotSeries* series, int n) {
        // Starting at 1 keeps the axis from being empty when all samples are zero. The factor
        // below adds headroom, so a largest value of 200 gives an axis up to 220.
        float top = 1.0f;
        for (int i = 0; i < n; ++i)
            for (float v : series[i].data->y)
                top = std::max(top, v);
        return top * 1.1f;
    }
    ScrollingBuffer allocHistory{1000}, freeHistory{1000}, touchedHistory{1000}, collectedHistory{1000};
    int32_t frames = 0;
};

// The audio mixer's last block, one line per channel, and the sources of the audio library.
float g_AudioPlotMin = FLT_MAX, g_AudioPlotMax = FLT_MIN;

class KWAudioWindow : public KWDebugWindowBase {
  public:
    KWAudioWindow() : KWDebugWindowBase("Audio", 0x10) {}
    void DrawContents() override {
        ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
        const bool visible = ImGui::Begin("Audio", &open);
        if (visible && !ImGui::IsWindowCollapsed()) {
            ImGui::BeginChild("##Audio", ImVec2(0, 0), false);
            DrawMixer();
            DrawSources();
            ImGui::EndChild();
        }
        StoreCollapsedState();
        ImGui::End();
    }

  private:
    // The block is a copy taken under the mixer's lock: the mixer thread keeps writing its own.
    void DrawMixer() {
        int32_t channels = 0, bytesPerSample = 0;
        if (!ZPAL_CopyLastMix(&block, &channels, &bytesPerSample) || channels <= 0) return;
        if (!ImGui::CollapsingHeader("mix0", ImGuiTreeNodeFlags_DefaultOpen)) return;
        const size_t frameBytes = static_cast<size_t>(channels) * static_cast<size_t>(bytesPerSample);
        // Samples of all channels are interleaved, so one frame is one sample of each. A stereo
        // block of 4096 bytes with 2 bytes a sample has 4 bytes a frame and 1024 frames. A sample
        // size of 0 gives no frames rather than a division by zero.
        const int32_t frames = frameBytes ? static_cast<int32_t>(block.size() / frameBytes) : 0;
        lines.assign(static_cast<size_t>(channels), ScrollingBuffer{std::max(frames, 1)});
        // Both vectors reach their final size before the loop, because each PlotSeries keeps
        // pointers into them. Growing either one inside the loop would leave earlier series
        // pointing at freed memory.
        names.resize(static_cast<size_t>(channels));
        std::vector<PlotSeries> series;
        for (int32_t c = 0; c < channels; ++c) {
            for (int32_t k = 0; k < frames; ++k) {
                const float s =
                    OverlayAudio_Sample(block.data(), block.size(), channels, bytesPerSample, k, c);
                // The limits carry over between blocks and only widen, so the scale does not jump
                // with the loudness of each block.
                g_AudioPlotMin = std::min(g_AudioPlotMin, s);
                g_AudioPlotMax = std::max(g_AudioPlotMax, s);
                lines[c].Add(static_cast<float>(k), s);
            }
            snprintf(names[c].text, sizeof names[c].text, "ch%d", c);
            static const uint32_t colours[] = {0xFFFFC040u, 0xFF40C0FFu, 0xFF80FF80u, 0xFFFF80FFu};
            series.push_back(PlotSeries{names[c].text, &lines[c], colours[c % 4]});
        }
        PlotLines("##mix0", series.data(), static_cast<int32_t>(series.size()), 0.0f,
                  static_cast<float>(std::max(frames, 1)), g_AudioPlotMin, g_AudioPlotMax, 200.0f);
    }
    void DrawSources() {
        std::vector<AudioSourceSnapshot> sources;
        Audio_GetSourceSnapshot(&sources);
        // EndTable may be called only when BeginTable returned true. Seven columns have headings,
        // and the eighth is blank and takes up spare width; a width of 0 in the list also marks a
        // column that is not fixed.
        if (!ImGui::BeginTable("##AudioTable", 8)) return;
        const char* headers[] = {"source", "buffer", "numProcessed", "numQueued", "gain", "name", "pos"};
        const float widths[] = {50, 50, 50, 50, 50, 0, 100};
        for (int i = 0; i < 7; ++i)
            ImGui::TableSetupColumn(headers[i], widths[i] > 0 ? ImGuiTableColumnFlags_WidthFixed : 0,
                                    widths[i]);
        ImGui::TableSetupColumn("");
        ImGui::TableHeadersRow();
        for (const AudioSourceSnapshot& s : sources) {
            if (s.state < 1 || s.state > 3) continue; // sources in their initial state are not listed
            // Dear ImGui packs colours with alpha in the top byte and red in the lowest, so states
            // 1, 2 and 3 show as white, yellow and red. The skip above comes before
            // PushStyleColor, which keeps pushes and pops paired.
            const uint32_t colour = s.state == 1 ? 0xFFFFFFFFu : s.state == 2 ? 0xFF00FFFFu : 0xFF0000FFu;
            ImGui::PushStyleColor(ImGuiCol_Text, colour);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::Text("%d", s.source);
            ImGui::TableNextColumn();
            ImGui::Text("%d", s.buffer);
            ImGui::TableNextColumn();
            ImGui::Text("%d", s.processed);
            ImGui::TableNextColumn();
            ImGui::Text("%d", s.queued);
            ImGui::TableNextColumn();
            ImGui::Text("%d", s.gain);
            ImGui::TableNextColumn();
            ImGui::Text("%-10s", s.label);
            ImGui::TableNextColumn();
            ImGui::Text("%08x", static_cast<unsigned>(s.sampleOffset));
            ImGui::TableNextColumn();
            ImGui::PopStyleColor();
        }
        ImGui::EndTable();
    }
    struct Name {
        char text[16];
    };
    std::vector<uint8_t> block;
    std::vector<ScrollingBuffer> lines;
    std::vector<Name> names;
};

// Draw-list callbacks of the texture view: they change the runner's render states between the
// overlay's own batches, so each first sends what is batched.
int32_t g_SavedBlend[4];
// There is one set of saved values and no stack, so each save must be followed by its restore
// before the next save. Picture queues them in matching pairs.
int32_t g_SavedSampling[2];
const int32_t kBlendStates[4] = {RS_SRCBLEND, RS_SRCBLENDALPHA, RS_DESTBLEND, RS_DESTBLENDALPHA};

void OverlayCallback_SaveBlend(const ImDrawList*, const ImDrawCmd*) {
    Batch_Flush();
    for (int i = 0; i < 4; ++i)
        g_SavedBlend[i] = static_cast<int32_t>(g_RenderStateManager.GetState(kBlendStates[i]));
}
void OverlayCallback_AlphaOnlyBlend(const ImDrawList*, const ImDrawCmd*) {
    Batch_Flush();
    g_RenderStateManager.SetState(RS_SRCBLEND, 1);
    g_RenderStateManager.SetState(RS_SRCBLENDALPHA, 1);
    g_RenderStateManager.SetState(RS_DESTBLEND, 5);
    g_RenderStateManager.SetState(RS_DESTBLENDALPHA, 2);
}
void OverlayCallback_RestoreBlend(const ImDrawList*, const ImDrawCmd*) {
    Batch_Flush();
    for (int i = 0; i < 4; ++i)
        g_RenderStateManager.SetState(kBlendStates[i], static_cast<uint32_t>(g_SavedBlend[i]));
}
void OverlayCallback_PointSampling(const ImDrawList*, const ImDrawCmd*) {
    Batch_Flush();
    g_SavedSampling[0] = static_cast<int32_t>(g_RenderStateManager.GetSamplerState(0, SS_MAGFILTER));
    g_SavedSampling[1] = static_cast<int32_t>(g_RenderStateManager.GetSamplerState(0, SS_MINFILTER));
    g_RenderStateManager.SetSamplerState(0, SS_MAGFILTER, 0);
    g_RenderStateManager.SetSamplerState(0, SS_MINFILTER, 0);
}
void OverlayCallback_RestoreSampling(const ImDrawList*, const ImDrawCmd*) {
    Batch_Flush();
    g_RenderStateManager.SetSamplerState(0, SS_MAGFILTER, static_cast<uint32_t>(g_SavedSampling[0]));
    g_RenderStateManager.SetSamplerState(0, SS_MINFILTER, static_cast<uint32_t>(g_SavedSampling[1]));
}

// Any texture of the texture table, over a checkerboard, with a zoomed tooltip.
class KWTextureView : public KWDebugWindowBase {
  public:
    KWTextureView() : KWDebugWindowBase("Texture", 0x400) {}
    void DrawContents() override {
        ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
        const bool visible = ImGui::Begin("Textures", &open);
        if (visible && !ImGui::IsWindowCollapsed()) Contents();
        StoreCollapsedState();
        ImGui::End();
    }

  private:
    void Contents() {
        ImGui::Columns(2);
        ImGui::TextUnformatted("Texture Index");
        ImGui::NextColumn();
        ImGui::SliderInt("##1", &index, 0, std::max(GR_Texture_Count() - 1, 0));
        ImGui::NextColumn();
        TextureEntry* e = GR_Texture_Get(index, true, false, false, true);
        // Besides a missing entry this rejects zero sizes, because the height of the image is
        // found by dividing by e->width.
        if (!e || e->width <= 0 || e->height <= 0) {
            // Columns belong to the window, so the two-column layout has to be ended on this way
            // out as well.
            ImGui::Columns(1);
            ImGui::TextUnformatted("texture is NULL");
            return;
        }
        const TextureGroup* group =
            e->group >= 0 && e->group < TextureGroup_Count() ? TextureGroup_Get(e->group) : nullptr;
        Row("width", "%d", e->width);
        Row("height", "%d", e->height);
        ImGui::TextUnformatted("group");
        ImGui::NextColumn();
        ImGui::TextUnformatted(group && group->name ? group->name : "<unknown>");
        ImGui::NextColumn();
        Row("index in group", "%d", e->fileNumber);
        Row("num mips", "%d", e->mipLevels);
        ImGui::Columns(1);
        ImGui::Checkbox("Grid Enable", &grid);
        ImGui::SameLine();
        ImGui::ColorEdit3("dark", dark, ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_NoInputs);
        ImGui::SameLine();
        ImGui::ColorEdit3("light", light, ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_NoInputs);
        ImGui::SameLine();
        ImGui::Checkbox("Draw Alpha Enable", &drawAlpha);
        ImGui::SameLine();
        ImGui::Checkbox("Tooltip Zoom Enable", &tooltipZoom);
        ImGui::SameLine();
        ImGui::TextUnformatted("zoom");
        ImGui::SameLine();
        ImGui::SliderInt("##2", &zoom, 1, 5);
        // A slider also accepts a typed number outside its limits, and zoom is used below as a
        // shift count.
        zoom = std::clamp(zoom, 1, 5);

        const float width = ImGui::GetContentRegionAvail().x;
        const int32_t e2 = OverlayTexture_ImageWidth(width);
        // Keeps the proportions of the texture: one of 512 by 256 shown 256 wide is 128 high. The
        // product is taken in 64 bits so that large sizes do not overflow. Very flat textures can
        // come out at 0 and are then not drawn.
        const int32_t g = static_cast<int32_t>(static_cast<int64_t>(e->height) * e2 / e->width);
        if (e2 <= 0 || g <= 0) return;
        const ImVec2 p = ImGui::GetCursorScreenPos();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        ImTextureID texture = static_cast<ImTextureID>(e->texture);
        Picture(dl, p, static_cast<float>(e2), static_cast<float>(g), 32, texture, ImVec2(0, 0),
                ImVec2(1, 1));
        const ImVec2 m = ImGui::GetIO().MousePos;
        if (!tooltipZoom || m.x < p.x || m.y < p.y || m.x > p.x + e2 || m.y > p.y + g) return;
        // D is the side of the magnified square, in pixels of the displayed image, and L is its
        // side in the tooltip. Zoom 1 gives D 64 and L 128, twice the displayed size; zoom 2 gives
        // D 32 and L 256, eight times; zoom 5 gives D 4 and L 256, sixty-four times.
        const float C = static_cast<float>(1 << zoom), D = 128.0f / C;
        // Centres the square on the mouse and then pushes it back inside the image. With D at 64
        // and the mouse 10 pixels in, -22 becomes 0. The inner max keeps the upper limit from
        // going below the lower one when the image is smaller than D, as std::clamp requires.
        const float x = std::clamp(m.x - p.x - D / 2, 0.0f, std::max(e2 - D, 0.0f));
        const float y = std::clamp(m.y - p.y - D / 2, 0.0f, std::max(g - D, 0.0f));
        const float L = std::min(64.0f * C, 256.0f);
        ImGui::BeginTooltip();
        const ImVec2 q = ImGui::GetCursorScreenPos();
        Picture(ImGui::GetWindowDrawList(), q, L, L, 16, texture, ImVec2(x / e2, y / g),
                ImVec2((x + D) / e2, (y + D) / g));
        // Picture writes to the draw list without taking layout space, so this gives the tooltip
        // its size.
        ImGui::Dummy(ImVec2(L, L));
        ImGui::EndTooltip();
    }
    // Relies on the two-column layout: it starts in the left column and ends at the left of the
    // next row. The format must take exactly one int.
    static void Row(const char* name, const char* format, int value) {
        ImGui::TextUnformatted(name);
        ImGui::NextColumn();
        ImGui::Text(format, value);
        ImGui::NextColumn();
    }
    // The image at p over w x h: checkerboard, alpha-only when asked, point sampled.
    void Picture(ImDrawList* dl, ImVec2 p, float w, float h, int square, ImTextureID texture, ImVec2 uv0,
                 ImVec2 uv1) {
        // Nothing changes state here. The callbacks are queued in the draw list, and
        // RenderDrawData runs them in this order between the shapes, so a state change applies to
        // just the shapes queued after it.
        dl->AddCallback(OverlayCallback_PointSampling, nullptr);
        dl->AddCallback(OverlayCallback_SaveBlend, nullptr);
        if (grid) {
            const ImU32 lightColour = ImGui::ColorConvertFloat4ToU32(ImVec4(light[0], light[1], light[2], 1));
            const ImU32 darkColour = ImGui::ColorConvertFloat4ToU32(ImVec4(dark[0], dark[1], dark[2], 1));
            // Rounds up so that a partial square at the right or bottom edge is drawn whole. A
            // width of 100 with squares of 32 takes 4 columns and reaches 128.
            const int rows = static_cast<int>(std::ceil(h / static_cast<float>(square)));
            const int cols = static_cast<int>(std::ceil(w / static_cast<float>(square)));
            const float s = static_cast<float>(square);
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c)
                    dl->AddRectFilled(ImVec2(p.x + c * s, p.y + r * s),
                                      ImVec2(p.x + (c + 1) * s, p.y + (r + 1) * s),
                                      (r + c) % 2 == 0 ? lightColour : darkColour);
        }
        // The white rectangle hides the checkerboard, and the changed blending is queued after it,
        // so it applies to the image but not to the rectangle.
        if (drawAlpha) {
            dl->AddRectFilled(p, ImVec2(p.x + w, p.y + h), 0xFFFFFFFFu);
            dl->AddCallback(OverlayCallback_AlphaOnlyBlend, nullptr);
        }
        dl->AddImage(texture, p, ImVec2(p.x + w, p.y + h), uv0, uv1, 0xFFFFFFFFu);
        dl->AddCallback(OverlayCallback_RestoreBlend, nullptr);
        dl->AddCallback(OverlayCallback_RestoreSampling, nullptr);
    }
    int32_t index = 0;
    bool grid = true, drawAlpha = false, tooltipZoom = true;
    float dark[3] = {0.125f, 0.125f, 0.125f}, light[3] = {0.5f, 0.5f, 0.5f};
    int32_t zoom = 1;
};

// The script-defined views: each draws its own Dear ImGui window.
class KWDebugViewControl : public KWDebugWindowBase {
  public:
    KWDebugViewControl() : KWDebugWindowBase("DebugView", 0x100) {}
    // The base version would set the collapsed state and alpha of whichever window happened to
    // begin next, which here would be one of the script's own views.
    void PrepareWindow() override {}
    void DrawContents() override { DebugViews_Draw(); }
};

KWFPSWindow* g_FPS = nullptr;
KWDebugWindowBase* g_Windows = nullptr;

// ---------------------------------------------------------------------------------------------
// Renderer: Dear ImGui's draw data as triangle lists of the runner's batch.

struct BatchVertex {
    // Written straight into the memory Batch_AllocVerts returns for VERTEX_FORMAT_TEXTURED, so the
    // order and sizes of these fields must match that format.
    float u, v;
    uint32_t colour;
    float x, y, z;
};

void CreateFontTexture() {
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Builds the atlas first if that has not been done. The pixels belong to the atlas and are not
    // freed here.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    if (o.fontTexture) GPUTexture_Free(o.fontTexture);
    o.fontTexture = GPUTexture_CreateFromPixels(pixels, static_cast<uint64_t>(w) * h * 4, w, h, nullptr,
                                                SURFACE_RGBA8UNORM);
    // Draw commands carry this identifier to RenderDrawData, which casts it back to a texture. It
    // must be replaced along with the texture, as the old one has just been freed.
    io.Fonts->SetTexID(static_cast<ImTextureID>(o.fontTexture));
}

void RenderDrawData(ImDrawData* dd) {
    if (!dd || !g_GraphicsDevice) return;
    // Converts interface units to pixels. A window 1280 pixels wide at scale 2 has a DisplaySize
    // of 640, which gives 1280 again here.
    const int32_t fbw = static_cast<int32_t>(dd->DisplaySize.x * dd->FramebufferScale.x);
    const int32_t fbh = static_cast<int32_t>(dd->DisplaySize.y * dd->FramebufferScale.y);
    if (fbw <= 0 || fbh <= 0) return;
    const ImVec2 scale = dd->FramebufferScale, origin = dd->DisplayPos;
    // Sends the geometry already batched while its own render states are still in force, before
    // any of them changes.
    Batch_Flush();
    RenderStateManager& rs = g_RenderStateManager;
    rs.PushState();
    ViewState savedView = g_ViewState;
    Matrix44 view, projection;
    Graphics_GetMatrix(MATRIX_VIEW, &view);
    Graphics_GetMatrix(MATRIX_PROJECTION, &projection);
    Graphics_SetViewport(0, 0, fbw, fbh);
    Graphics_SetViewArea(0, 0, static_cast<float>(fbw), static_cast<float>(fbh), 0);
    rs.SetState(RS_ZTESTENABLE, 0);
    rs.SetState(RS_CULLMODE, 0); // no culling: Dear ImGui winds its triangles both ways
    rs.SetState(RS_FOGENABLE, 0);
    rs.SetState(RS_LIGHTING, 0);
    rs.SetState(RS_ALPHABLENDENABLE, 1);
    rs.SetState(RS_SRCBLEND, 5);
    rs.SetState(RS_DESTBLEND, 6);
    for (int l = 0; l < dd->CmdListsCount; ++l) {
        const ImDrawList* list = dd->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback) {
                // ImDrawCallback_ResetRenderState is a marker value and not a function, so calling
                // it would crash. Real callbacks flush the batch themselves before they change a
                // state.
                if (cmd.UserCallback != ImDrawCallback_ResetRenderState) cmd.UserCallback(list, &cmd);
                continue;
            }
            // ClipRect holds left, top, right and bottom in interface units. It is converted to
            // pixels and cut to the target; a command with nothing left is skipped. At scale 2
            // with the origin at 0, a left edge of 100 becomes 200.
            float x0 = (cmd.ClipRect.x - origin.x) * scale.x, y0 = (cmd.ClipRect.y - origin.y) * scale.y;
            float x1 = (cmd.ClipRect.z - origin.x) * scale.x, y1 = (cmd.ClipRect.w - origin.y) * scale.y;
            x0 = std::max(x0, 0.0f);
            y0 = std::max(y0, 0.0f);
            x1 = std::min(x1, static_cast<float>(fbw));
            y1 = std::min(y1, static_cast<float>(fbh));
            if (x1 <= x0 || y1 <= y0) continue;
            // The scissor applies when the batch is sent, so the previous command's triangles must
            // go out before it moves.
            Batch_Flush();
            Graphics_SetScissor(static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                                static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0));
            GPUTexture* texture = static_cast<GPUTexture*>(cmd.GetTexID());
            // Large commands go in pieces of whole triangles that the batch can take at once.
            const uint32_t total = cmd.ElemCount;
            for (uint32_t done = 0; done < total;) {
                // The limit is rounded down to a multiple of 3, so no triangle is split between
                // two pieces; a limit of 1000 would give pieces of 999.
                const uint32_t piece = std::min<uint32_t>(total - done, (kBatchMaxVerts / 3) * 3);
                auto* v = static_cast<BatchVertex*>(Batch_AllocVerts(
                    PRIM_TRILIST, texture, VERTEX_FORMAT_TEXTURED, static_cast<int32_t>(piece)));
                if (!v) break;
                for (uint32_t k = 0; k < piece; ++k) {
                    // The batch takes plain vertices, so each index is looked up and its vertex
                    // copied. Indices count from the command's VtxOffset, which is not always 0,
                    // because DebugOverlay_Init announces support for it.
                    const ImDrawVert& s = list->VtxBuffer[static_cast<int>(
                        cmd.VtxOffset + list->IdxBuffer[static_cast<int>(cmd.IdxOffset + done + k)])];
                    v[k] = BatchVertex{
                        s.uv.x, s.uv.y, s.col, (s.pos.x - origin.x) * scale.x, (s.pos.y - origin.y) * scale.y,
                        0.0f};
                }
                done += piece;
            }
        }
    }
    // The last triangles must leave the batch while the overlay's states, view and scissor still
    // apply.
    Batch_Flush();
    rs.PopState(true);
    Graphics_SetViewProjection(nullptr, &view, &projection);
    Graphics_SetViewport(savedView.viewport[0], savedView.viewport[1], savedView.viewport[2],
                         savedView.viewport[3]);
    // Comes last so that it overwrites whatever the calls above recorded in the view state.
    g_ViewState = savedView;
}

void FeedInput(ImGuiIO& io) {
    const float scale = g_DebugOverlayScale > 0 ? g_DebugOverlayScale : 1.0f;
    // Divided by the same scale as DisplaySize in BeginFrame, so the pointer and the windows share
    // one coordinate system. At scale 2 the pixel 300 becomes 150.
    io.MousePos = ImVec2(static_cast<float>(g_InputState.windowMouseX) / scale,
                         static_cast<float>(g_InputState.windowMouseY) / scale);
    for (int b = 0; b < 3; ++b)
        io.MouseDown[b] = IO_MouseButtonDown(b + 1, 0);
    // Keys are stored under their virtual key codes. The KeyMap filled in DebugOverlay_Init lets
    // Dear ImGui find its named keys among them.
    for (int vk = 0; vk < 256; ++vk)
        io.KeysDown[vk] = IO_KeyDown(vk);
    io.KeyCtrl = IO_KeyDown(17);
    io.KeyShift = IO_KeyDown(16);
    io.KeyAlt = IO_KeyDown(18);
    io.KeySuper = IO_KeyDown(91) || IO_KeyDown(92);
}

void DrawMenuBar() {
    if (!ImGui::BeginMainMenuBar()) return;
    if (ImGui::BeginMenu("Debug")) {
        // The item toggles open directly. The menu is drawn before the windows, so a window chosen
        // here appears in the same frame.
        for (KWDebugWindowBase* w = g_Windows; w; w = w->next)
            ImGui::MenuItem(w->name, nullptr, &w->open);
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Views")) {
        DebugViews_Menu();
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("System")) {
        if (ImGui::BeginMenu("Scale")) {
            const float scales[] = {0.5f, 1, 2, 3, 4};
            const char* labels[] = {"x0.5", "x1", "x2", "x3", "x4"};
            for (int i = 0; i < 5; ++i) {
                // The first entry is also ticked for values below 0.5. The others can be compared
                // exactly, because the menu stores the very constants it compares with.
                bool selected = i == 0 ? g_DebugOverlayScale <= 0.5f : g_DebugOverlayScale == scales[i];
                // Draw has already set this frame's framebuffer scale, so the new value takes
                // effect with the next frame, when BeginFrame and Draw both read it.
                if (ImGui::MenuItem(labels[i], nullptr, selected)) g_DebugOverlayScale = scales[i];
            }
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Alpha")) {
            const float alphas[] = {0.5f, 0.8f, 1.0f};
            const char* labels[] = {"0.5", "0.8", "1.0"};
            for (int i = 0; i < 3; ++i) {
                bool selected = i == 0 ? g_DebugOverlayAlpha <= 0.5f : g_DebugOverlayAlpha == alphas[i];
                if (ImGui::MenuItem(labels[i], nullptr, selected)) g_DebugOverlayAlpha = alphas[i];
            }
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    // 400 pixels left of the bar's end, when the menus leave room for it.
    const float versionX = ImGui::GetWindowWidth() - 400;
    if (versionX > ImGui::GetCursorPosX()) {
        ImGui::SameLine(versionX);
        ImGui::Text("Kilnworks v%d.%d.%d.%d", 2024, 4, 0, 168);
    }
    ImGui::EndMainMenuBar();
}

} // namespace

// ---------------------------------------------------------------------------------------------

int32_t OverlayPlot_Decimate(const float* x, const float* y, int32_t count, float x0, float x1,
                             int32_t columns, PlotColumn* out) {
    // Sorts samples into columns and returns how many columns received one. The out array must
    // have room for the given number of columns, and all of them are written once the count is
    // positive, even when there are no samples.
    if (columns <= 0) return 0;
    // A minimum above the maximum marks an empty column, so 0 can still be a real value.
    for (int32_t c = 0; c < columns; ++c)
        out[c] = PlotColumn{1.0f, 0.0f};
    if (!(x1 > x0) || count <= 0) return 0;
    // The range includes x0 but not x1. From 0 to 10 in 5 columns the step is 2, so 7.5 goes to
    // column 3, while 10 would give column 5 and is left out.
    const double step = (static_cast<double>(x1) - x0) / columns;
    int32_t filled = 0;
    for (int32_t i = 0; i < count; ++i) {
        double c = std::floor((static_cast<double>(x[i]) - x0) / step);
        if (!(c >= 0 && c < columns)) continue; // outside the range, or not a number
        PlotColumn& col = out[static_cast<int32_t>(c)];
        if (col.min > col.max) {
            col = PlotColumn{y[i], y[i]};
            ++filled;
        } else {
            col.min = std::min(col.min, y[i]);
            col.max = std::max(col.max, y[i]);
        }
    }
    return filled;
}

float OverlayAudio_Sample(const uint8_t* data, size_t size, int32_t channels, int32_t bytesPerSample,
                          int32_t frame, int32_t channel) {
    if (!data || channels <= 0 || frame < 0 || channel < 0 || channel >= channels) return 0.0f;
    // Finds the byte offset in the interleaved block, computed in 64 bits. In stereo with 2 bytes
    // a sample, channel 1 of frame 3 is at (3 * 2 + 1) * 2 = 14.
    const uint64_t at =
        (static_cast<uint64_t>(frame) * static_cast<uint64_t>(channels) + static_cast<uint64_t>(channel)) *
        static_cast<uint64_t>(bytesPerSample);
    // The sample size decides the format: 2 bytes are a signed integer scaled to the range -1 to
    // just below 1, so 16384 gives 0.5, and 4 bytes are a float taken as it is. Other sizes, and
    // samples that would run past the end, read as silence. memcpy is used because the address may
    // not be aligned.
    if (bytesPerSample == 2 && at + 2 <= size) {
        int16_t s;
        memcpy(&s, data + at, 2);
        return static_cast<float>(s) / 32768.0f;
    }
    if (bytesPerSample == 4 && at + 4 <= size) {
        float f;
        memcpy(&f, data + at, 4);
        return f;
    }
    return 0.0f;
}

int32_t OverlayTexture_ImageWidth(float contentWidth) {
    if (!(contentWidth >= 2.0f)) return 0; // also not a number
    // Limits the value before the conversion, since converting a float too large for the integer
    // type is undefined.
    const uint32_t w = static_cast<uint32_t>(std::min(contentWidth, 65536.0f));
    // A width of 300 rounds up to 512 and gives 256, so the image stays within the window.
    return static_cast<int32_t>(NextPowerOfTwo(w) / 2);
}

int32_t Overlay_VirtualKeyToImGuiKey(uint32_t vk) {
    // Covers the navigation, editing and clipboard keys for which Dear ImGui keeps a mapping. The
    // input is a Windows virtual key code, in which letters equal their capital characters; -1
    // means that no mapping exists.
    switch (vk) {
    case 9:
        return ImGuiKey_Tab;
    case 37:
        return ImGuiKey_LeftArrow;
    case 39:
        return ImGuiKey_RightArrow;
    case 38:
        return ImGuiKey_UpArrow;
    case 40:
        return ImGuiKey_DownArrow;
    case 33:
        return ImGuiKey_PageUp;
    case 34:
        return ImGuiKey_PageDown;
    case 36:
        return ImGuiKey_Home;
    case 35:
        return ImGuiKey_End;
    case 45:
        return ImGuiKey_Insert;
    case 46:
        return ImGuiKey_Delete;
    case 8:
        return ImGuiKey_Backspace;
    case 32:
        return ImGuiKey_Space;
    case 13:
        return ImGuiKey_Enter;
    case 27:
        return ImGuiKey_Escape;
    case 'A':
        return ImGuiKey_A;
    case 'C':
        return ImGuiKey_C;
    case 'V':
        return ImGuiKey_V;
    case 'X':
        return ImGuiKey_X;
    case 'Y':
        return ImGuiKey_Y;
    case 'Z':
        return ImGuiKey_Z;
    default:
        return -1;
    }
}

void TimingMarker_Begin(uint32_t colour, const char* name) {
    // A marker may come before the frame has been opened. BeginFrame in turn calls this function
    // for "Total", and the recursion stops there because it sets timingFrame first.
    if (!o.timingFrame) DebugOverlay_BeginFrame();
    if (o.markerCount >= kMarkerPool) return;
    int32_t i = o.markerCount++;
    o.openStack[o.depth++] = i;
    o.markers[i] = TimingMarker{GetTimeMicros(), 0, colour, name};
}

// Closes the innermost open marker, so calls must balance. One End too many closes "Total" early,
// and with nothing open the call is ignored.
void TimingMarker_End() {
    if (o.depth <= 0) return;
    o.markers[o.openStack[--o.depth]].end = GetTimeMicros();
}

// Points at the live list, which the next BeginFrame starts to overwrite.
const TimingMarker* TimingMarker_List(int32_t* count) {
    *count = o.markerCount;
    return o.markers;
}

void DebugOverlay_Init() {
    // The timing is reset on each call, but everything after the check is set up once, so the
    // function may be called again without making a second context or set of windows.
    o.depth = 0;
    o.timingFrame = false;
    if (o.initialised) return;
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::StyleColorsDark();
    ImGuiIO& io = ImGui::GetIO();
    io.BackendPlatformName = "imgui_impl_KW";
    io.BackendRendererName = "imgui_impl_kw_gfx";
    // RendererHasVtxOffset lets Dear ImGui use large vertex buffers with small indices;
    // RenderDrawData must go on adding VtxOffset for as long as this is set.
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_RendererHasVtxOffset;
    for (uint32_t vk = 0; vk < 256; ++vk) {
        int32_t k = Overlay_VirtualKeyToImGuiKey(vk);
        if (k >= 0) io.KeyMap[k] = static_cast<int>(vk);
    }
    io.Fonts->AddFontDefault();
    o.initialised = true;
    g_ConsoleOutputCallback = DebugOverlay_AppendLog;
    g_FPS = new KWFPSWindow();
    KWDebugWindowBase* list[] = {g_FPS,
                                 new KWLogWindow(),
                                 new KWAudioWindow(),
                                 new KWMemoryView(),
                                 new KWTextureView(),
                                 new KWDebugViewControl()};
    // The last window's next stays null and ends the list. The windows live until the process
    // ends.
    for (size_t i = 0; i + 1 < std::size(list); ++i)
        list[i]->next = list[i + 1];
    g_Windows = g_FPS;
}

bool DebugOverlay_IsInitialised() {
    return o.initialised;
}

void DebugOverlay_BeginFrame() {
    o.timingFrame = true;
    o.depth = 0;
    o.markerCount = 0;
    const int64_t now = GetTimeMicros();
    o.frameStart = now;
    // A new interface frame starts only after Draw has rendered the last one. While the overlay is
    // closed this block is skipped, so queued fonts wait as well.
    if (o.initialised && o.interfaceFrames == 0) {
        ImGuiIO& io = ImGui::GetIO();
        const float scale = g_DebugOverlayScale > 0 ? g_DebugOverlayScale : 1.0f;
        io.DisplaySize = ImVec2(static_cast<float>(std::max(g_Display.windowWidth, 1)) / scale,
                                static_cast<float>(std::max(g_Display.windowHeight, 1)) / scale);
        // The first frame has nothing to measure from and counts as a sixtieth of a second. The
        // line below replaces zero or negative times, since Dear ImGui requires a positive
        // DeltaTime.
        float dt = o.lastBegin ? static_cast<float>(now - o.lastBegin) / 1e6f : 1.0f / 60.0f;
        io.DeltaTime = dt > 0 ? dt : 1e-4f;
        o.lastBegin = now;
        FeedInput(io);
        // Has to happen before NewFrame, which locks the atlas until the frame ends.
        // ServeFontRequests stands first in the condition so that it runs whatever the other tests
        // say.
        if (ServeFontRequests() || !o.fontTexture || !io.Fonts->IsBuilt()) CreateFontTexture();
        ImGui::NewFrame();
        ++o.interfaceFrames;
    }
    TimingMarker_Begin(0xFF000080u, "Total");
}

void DebugOverlay_Draw() {
    if (!o.timingFrame) DebugOverlay_BeginFrame();
    // With balanced markers, "Total" is the only one still open here.
    if (o.depth > 0) TimingMarker_End();
    o.depth = 0;
    const int64_t total = o.markers[0].end - o.markers[0].start;
    // Microseconds per frame turned into frames per second: 20000 gives 50. If the first marker
    // has no end time the difference is negative, and the rate reads 0.
    g_RealFps = total > 0 ? 1e6f / static_cast<float>(total) : 0.0f;
    if (o.initialised && IsOpen() && o.interfaceFrames > 0) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplayFramebufferScale = ImVec2(g_DebugOverlayScale, g_DebugOverlayScale);
        for (KWDebugWindowBase* w = g_Windows; w; w = w->next)
            w->ReadOpenFlag();
        DrawMenuBar();
        for (KWDebugWindowBase* w = g_Windows; w; w = w->next) {
            if (!w->open) continue;
            w->PrepareWindow();
            w->DrawContents();
            w->AfterDraw();
        }
        ImGui::Render();
        RenderDrawData(ImGui::GetDrawData());
        o.rendered = true;
        // Allows the next BeginFrame to start an interface frame. If the overlay is closed, this
        // is not reached and the waiting frame is used when it opens.
        o.interfaceFrames = 0;
        for (KWDebugWindowBase* w = g_Windows; w; w = w->next)
            w->WriteOpenFlag();
    }
    o.timingFrame = false;
}

ImDrawData* DebugOverlay_LastDrawData() {
    // Dear ImGui keeps draw data valid only until the next NewFrame, so the result must be used
    // before then.
    return o.rendered ? ImGui::GetDrawData() : nullptr;
}

bool DebugOverlay_IsKeyboardUsed() {
    // The initialised test comes first because GetIO needs a context. IsOpen matters too: NewFrame
    // does not run while the overlay is closed, so the capture flag would keep an old value.
    return o.initialised && IsOpen() && ImGui::GetIO().WantCaptureKeyboard;
}

bool DebugOverlay_IsMouseOver() {
    return o.initialised && IsOpen() && ImGui::GetIO().WantCaptureMouse;
}

void DebugOverlay_AddInputCharacter(uint32_t character) {
    if (o.initialised) ImGui::GetIO().AddInputCharacter(character);
}

void DebugOverlay_AppendLog(const char* text) {
    if (!text) return;
    // The Log window holds this lock while it runs a command, whose output arrives here on the
    // same thread.
    MutexGuard lock(g_ImGuiTextMutex);
    g_Log.insert(g_Log.end(), text, text + strlen(text));
    if (g_Log.size() <= kLogLimit) return;
    // Drop whole lines at the front: the first line start beyond the excess.
    const size_t excess = g_Log.size() - kLogLimit;
    // With 10250 bytes the excess is 10. If the first line break from there on is at index 14, the
    // first 15 bytes go and 10235 remain. Two equal breaks in a row are an empty line and may be
    // cut between. With no break before the last byte, nothing is dropped and the log stays over
    // the limit until a later call finds one.
    for (size_t i = excess + 1; i < g_Log.size(); ++i) {
        const char c = g_Log[i - 1];
        if (c != '\n' && c != '\r') continue;
        const char d = g_Log[i];
        if ((d == '\n' || d == '\r') && d != c) continue; // the second half of a CR LF or LF CR pair
        g_Log.erase(g_Log.begin(), g_Log.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
}

bool DebugOverlay_QueueFontGlyphs(const uint8_t* bytes, int32_t count, int32_t pixelSize, int32_t rangeKind) {
    // True means queued, not loaded: the font is read when BeginFrame next starts an interface
    // frame. The queue has no lock, so it must be filled on the thread that runs BeginFrame.
    if (!bytes || count <= 0 || pixelSize < 1 || pixelSize > 256) return false;
    g_FontRequests.push_back(
        OverlayFontRequest{std::vector<uint8_t>(bytes, bytes + count), pixelSize, rangeKind});
    return true;
}

int32_t DebugOverlay_PendingFontRequests() {
    return static_cast<int32_t>(g_FontRequests.size());
}

std::vector<char> DebugOverlay_LogText() {
    // Returns a copy, so the caller can read it after the lock is released. The text has no
    // terminating zero.
    MutexGuard lock(g_ImGuiTextMutex);
    return g_Log;
}

void DebugOverlay_ClearLog() {
    MutexGuard lock(g_ImGuiTextMutex);
    g_Log.clear();
}

void DebugOverlay_Install() {
    // A host that brought its own frame-end hook (a capture) keeps it.
    GraphicsHooks& h = g_GraphicsHooks;
    // Hooks are filled one by one and only where empty, so a second call changes nothing. A host
    // that supplies its own overlayDraw without calling DebugOverlay_Draw leaves the first
    // interface frame waiting, and no further one begins.
    if (!h.overlayInit) h.overlayInit = DebugOverlay_Init;
    if (!h.overlayBeginFrame) h.overlayBeginFrame = DebugOverlay_BeginFrame;
    if (!h.overlayDraw) h.overlayDraw = DebugOverlay_Draw;
}
