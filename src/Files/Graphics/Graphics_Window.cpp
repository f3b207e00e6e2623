/*
 * Controls the game window and translates positions between the window, the application surface,
 * view ports and the room. Window requests go out through optional platform hooks, so each is
 * tested before the call, and size or mode changes also start a countdown in the frame timing.
 * Mouse queries fetch a window position and pass it through the letterbox mapping, then through
 * the port records written by GR_Window_RecordViewPort and the camera matrices. The shared runner
 * block supplies the client size, fullscreen flags and size limits that much of this relies on.
 */
#include "Files/Code/Code_Convert.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_GameChange.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <cmath>
#include <cstring>

WindowPlatform g_WindowPlatform = {};
WindowServices g_WindowServices = {};
GraphicsWindowState g_GraphicsWindow;
// GR_Window_SetSize rejects sizes of zero or less, so it never stores -1 itself.
int32_t g_PendingWindowWidth = -1, g_PendingWindowHeight = -1;
bool WindowVisible = true;

namespace {
SharedRunnerBlock& Block() {
    return *g_pSharedBlock;
}

// Without a platform hook the rectangle comes from the shared block and the call cannot fail.
bool ClientRect(DisplayRect* r) {
    if (g_WindowPlatform.getClientRect) return g_WindowPlatform.getClientRect(r);
    *r = {Block().windowX, Block().windowY, Block().clientWidth, Block().clientHeight};
    return true;
}

// The resize countdown for a change the display applies some frames later.
void StartResizeCountdown() {
    int32_t& countdown = g_FrameTiming.deviceResetCountdown;
    // Restarts a countdown that is idle or running at 10 or below, so 3 goes back to 10. One about
    // to expire at 1 is left to finish, and a longer one is not shortened.
    if (countdown != 1 && countdown <= 10) countdown = 10;
}

// A window or room coordinate as a whole number: a view or camera moved beyond the integer range (a
// checkpoint or a body far outside the world) converts as the processor converts, never past the range.
int32_t Trunc(double v) {
    return TruncToInt32(v);
}

// The window size the mapping works with, the application surface's size, and the letterbox
// offsets.
struct Mapping {
    double cw, ch, aw, ah, ox = 0, oy = 0;
};
Mapping CurrentMapping() {
    Mapping m;
    m.cw = Block().clientWidth;
    m.ch = Block().clientHeight;
    int32_t aw = 0, ah = 0;
    // A surface counts only when the service reports a positive size, which keeps the aspect
    // divisions below away from zero. Otherwise the client size stands in for it and the scale
    // becomes 1.
    bool surface = g_WindowServices.appSurface && g_WindowServices.appSurface(&aw, &ah) && aw > 0 && ah > 0;
    m.aw = surface ? aw : m.cw;
    m.ah = surface ? ah : m.ch;
    if (surface && g_Display.keepAspect) {
        // A client area taller than the surface's shape gets bars above and below, otherwise at
        // the sides. A 1280 x 720 surface in a 1920 x 1200 client fills 1080 rows, so oy is (1200
        // - 1080) / 2 = 60.
        if (m.ch > m.cw / (m.aw / m.ah))
            m.oy = (m.ch - m.ah / m.aw * m.cw) / 2;
        else
            m.ox = (m.cw - m.aw / m.ah * m.ch) / 2;
    }
    return m;
}

// A window position in application-surface coordinates (before the port offset).
void ToSurface(const Mapping& m, int32_t x, int32_t y, double* sx, double* sy) {
    const GraphicsWindowState& w = g_GraphicsWindow;
    // The drawn area is the client size less both bars. With a 720-row surface drawn over 1080
    // rows and oy 60, window row 60 maps to 0 and row 1140 to 720, before the port scale is
    // divided out.
    double dw = m.cw - 2 * m.ox, dh = m.ch - 2 * m.oy;
    *sx = (x - m.ox) * (dw != 0 ? m.aw / dw : 1.0) / w.portScaleX;
    *sy = (y - m.oy) * (dh != 0 ? m.ah / dh : 1.0) / w.portScaleY;
}

// There are 32 port records but a room has only 8 views, so higher indices never count as on
// screen. The caller must keep the index within the port array.
bool ViewIsOnScreen(int32_t view) {
    const ViewPortRecord& p = g_GraphicsWindow.ports[view];
    const CView* v = Run_CurrentRoom && view < 8 ? Run_CurrentRoom->views[view] : nullptr;
    return p.recorded && p.surface == -1 && v && v->visible;
}

// The right and bottom edges are excluded, so two ports side by side never both claim the shared
// edge.
bool PortHolds(const ViewPortRecord& p, double sx, double sy) {
    return sx >= p.portX && sx < p.portX + p.portW && sy >= p.portY && sy < p.portY + p.portH;
}

bool AnyScreenView() {
    for (int32_t v = 0; v < 8; ++v)
        if (ViewIsOnScreen(v)) return true;
    return false;
}
} // namespace

int32_t GR_Window_GetWidth() {
    DisplayRect r;
    if (!ClientRect(&r)) {
        DebugConsole->Output("GetClientRect failed (%d)\n", 0);
        return 0;
    }
    return r.w;
}

int32_t GR_Window_GetHeight() {
    DisplayRect r;
    return ClientRect(&r) ? r.h : 0;
}

int32_t GR_Window_GetX() {
    DisplayRect r;
    return ClientRect(&r) ? r.x : 0;
}

int32_t GR_Window_GetY() {
    DisplayRect r;
    return ClientRect(&r) ? r.y : 0;
}

void GR_Window_SetPosition(int32_t x, int32_t y) {
    // A fullscreen or wallpaper window is never moved from here.
    if (Block().fullScreen || g_RunnerOptions.wallpaper) return;
    DisplayRect r;
    if (!ClientRect(&r)) return;
    if (g_WindowPlatform.placeClient) g_WindowPlatform.placeClient(x, y, r.w, r.h);
}

void GR_Window_SetSize(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return;
    // Stored before the early returns below, so the request is remembered even if the window
    // already has that size or is fullscreen.
    g_PendingWindowWidth = width;
    g_PendingWindowHeight = height;
    DisplayRect r;
    if (!ClientRect(&r))
        DebugConsole->Output("GetClientRect failed (%d)\n", 0);
    else if (r.w == width && r.h == height)
        return;
    if (Block().fullScreen) return;
    StartResizeCountdown();
    // Set before GR_Window_ApplySize so that the flag is already in place while the size is
    // applied.
    g_GraphicsWindow.sizeUnchanged = true;
    GR_Window_ApplySize();
}

void GR_Window_SetRectangle(int32_t x, int32_t y, int32_t width, int32_t height) {
    GR_Window_SetPosition(x, y);
    GR_Window_SetSize(width, height);
    // GR_Window_SetSize can return before it reaches its own assignment, so the flag is set here
    // as well.
    g_GraphicsWindow.sizeUnchanged = true;
}

void GR_Window_Center() {
    if (Block().fullScreen || g_RunnerOptions.wallpaper) return;
    DisplayRect r;
    if (!ClientRect(&r)) return;
    // An output 1920 wide and a window 1280 wide give x = 320. A window larger than the output
    // gets a negative position and overhangs both sides equally.
    int32_t x = (g_Display.outputWidth - r.w) / 2, y = (g_Display.outputHeight - r.h) / 2;
    if (g_WindowPlatform.placeClient) g_WindowPlatform.placeClient(x, y, r.w, r.h);
}

bool GR_Window_GetFullscreen() {
    return Block().fullScreen != 0;
}

void GR_Window_SetFullscreen(bool on) {
    SharedRunnerBlock& b = Block();
    // Repeating the current mode must do nothing: a second switch to fullscreen would overwrite
    // the remembered windowed size with the current client size.
    if (on == (b.fullScreen != 0)) return;
    if (on) { // the size to come back to
        g_Display.startWidth = b.clientWidth;
        g_Display.startHeight = b.clientHeight;
    }
    b.fullScreen = on ? 1 : 0;
    // Only the borderless mode is passed to the platform at once; otherwise this function just
    // sets the flag and the countdown.
    if (b.borderlessFullScreen && g_WindowPlatform.setFullscreen) g_WindowPlatform.setFullscreen(on ? 2 : 0);
    g_FrameTiming.deviceResetCountdown = 10;
    g_GraphicsWindow.sizeUnchanged = true;
}

void GR_Window_SetBorderlessFullscreen(bool on) {
    // Leaves the current window alone; the value is read when GR_Window_SetFullscreen next changes
    // mode.
    Block().borderlessFullScreen = on ? 1 : 0;
}

bool GR_Window_GetBorderlessFullscreen() {
    return Block().borderlessFullScreen != 0;
}

bool GR_Window_GetShowBorder() {
    return g_GraphicsWindow.bordered;
}

void GR_Window_SetShowBorder(bool show) {
    if (show == g_GraphicsWindow.bordered) return;
    g_GraphicsWindow.bordered = show;
    // In fullscreen only the wish is stored and the platform is not told.
    if (Block().fullScreen) return;
    if (g_WindowPlatform.setBordered) g_WindowPlatform.setBordered(show);
    g_FrameTiming.deviceResetCountdown = 10;
}

void GR_Window_SetMinWidth(int32_t size) {
    Block().minClientWidth = size;
}
void GR_Window_SetMinHeight(int32_t size) {
    Block().minClientHeight = size;
}
void GR_Window_SetMaxWidth(int32_t size) {
    Block().maxClientWidth = size;
}
void GR_Window_SetMaxHeight(int32_t size) {
    Block().maxClientHeight = size;
}
bool GR_Window_LimitClientSize(int32_t* width, int32_t* height) {
    const SharedRunnerBlock& b = Block();
    // A limit of zero or less means none. The minimum is applied last and so wins a conflict: 700
    // with a minimum of 800 and a maximum of 600 becomes 600 and then 800.
    auto limit = [](int32_t size, int32_t least, int32_t most) {
        if (most > 0) size = std::min(size, most);
        if (least > 0) size = std::max(size, least);
        return size;
    };
    const int32_t w = limit(*width, b.minClientWidth, b.maxClientWidth);
    const int32_t h = limit(*height, b.minClientHeight, b.maxClientHeight);
    // Compared before the outputs are overwritten, since they are also the inputs.
    const bool changed = w != *width || h != *height;
    *width = w;
    *height = h;
    return changed;
}
int32_t GR_Window_GetBaseWidth() {
    return g_GraphicsWindow.baseWidth;
}
int32_t GR_Window_GetBaseHeight() {
    return g_GraphicsWindow.baseHeight;
}
void GR_Window_SetBaseSize(int32_t width, int32_t height) {
    g_GraphicsWindow.baseWidth = width;
    g_GraphicsWindow.baseHeight = height;
}
int32_t GR_Window_GetWindowedWidth() {
    return g_GraphicsWindow.savedWidth;
}
int32_t GR_Window_GetWindowedHeight() {
    return g_GraphicsWindow.savedHeight;
}

void GR_Window_SetCaption(const char* text, bool force) {
    GraphicsWindowState& w = g_GraphicsWindow;
    // Without force, the caption changes only in modes 2 and 3.
    if (!force && w.captionMode != 2 && w.captionMode != 3) return;
    if (!text) text = "";
    size_t n = strlen(text);
    // The copy is made before the old caption is freed because text may be the pointer
    // GR_Window_GetCaption returned.
    char* copy = static_cast<char*>(MemAlloc(n + 1, __FILE__, __LINE__, false));
    memcpy(copy, text, n + 1);
    MemFree(w.caption);
    w.caption = copy;
    if (g_WindowPlatform.setCaption) g_WindowPlatform.setCaption(copy);
}

// The pointer belongs to the window state and is valid only until the caption is next set.
const char* GR_Window_GetCaption() {
    return g_GraphicsWindow.caption ? g_GraphicsWindow.caption : "";
}

void GR_Window_SetColour(uint32_t colour) {
    // Stored fully opaque: 0x112233 becomes 0xFF112233, and the getter strips the top byte again.
    g_GraphicsWindow.colour = colour | 0xFF000000u;
}

uint32_t GR_Window_GetColour() {
    return g_GraphicsWindow.colour & 0xFFFFFF;
}

// Turns a cursor code into the slot number the platform hook takes, with several codes sharing a
// slot. Codes without one, such as -20 or positive numbers, give -1.
int32_t GR_Window_CursorSlot(int32_t c) {
    switch (c) {
    case 0:
    case -2:
        return 0;
    case -1:
    case -5:
        return 1;
    case -3:
        return 2;
    case -4:
        return 3;
    case -6:
        return 4;
    case -7:
        return 5;
    case -8:
        return 6;
    case -9:
        return 7;
    case -10:
        return 8;
    case -11:
        return 9;
    case -12:
    case -21:
        return 10;
    case -19:
        return 12;
    case -22:
        return 14;
    default:
        // Codes -18 to -13 all share slot 11.
        return c >= -18 && c <= -13 ? 11 : -1;
    }
}

namespace {
void ShowCursorFor(int32_t cursor) {
    // A locked mouse overrides the requested cursor with slot 1. A code without a slot leaves the
    // platform's cursor as it was.
    int32_t slot = GR_Window_GetMouseLocked() ? 1 : GR_Window_CursorSlot(cursor);
    if (slot < 0) return;
    bool show = !g_WindowServices.showCursor || g_WindowServices.showCursor();
    if (show && g_WindowPlatform.setCursor) g_WindowPlatform.setCursor(slot);
}
} // namespace

void GR_Window_SetCursor(int32_t cursor) {
    // Kept even when the cursor cannot be shown now, so unlocking the mouse or changing the option
    // can bring it back.
    g_GraphicsWindow.cursor = cursor;
    ShowCursorFor(cursor);
}

void GR_Window_ApplyCursorOption() {
    bool show = !g_WindowServices.showCursor || g_WindowServices.showCursor();
    // ShowCursorFor does nothing while the option is off, so slot 1 has to be set explicitly here
    // to replace a cursor already showing.
    if (!show) {
        if (g_WindowPlatform.setCursor) g_WindowPlatform.setCursor(1);
        return;
    }
    ShowCursorFor(g_GraphicsWindow.cursor);
}

int32_t GR_Window_GetCursor() {
    return g_GraphicsWindow.cursor;
}

void GR_Window_SetMouseLocked(bool lock) {
    if (lock == GR_Window_GetMouseLocked()) return;
    if (g_WindowServices.setMouseLock) g_WindowServices.setMouseLock(lock);
    // Run after the lock state has changed, because the slot chosen depends on it.
    ShowCursorFor(g_GraphicsWindow.cursor);
}

bool GR_Window_GetMouseLocked() {
    return g_WindowServices.mouseLocked && g_WindowServices.mouseLocked();
}

int32_t GR_Window_GetMouseDeltaX() {
    return CallPairHook(g_WindowServices.mouseDelta).x;
}

int32_t GR_Window_GetMouseDeltaY() {
    return CallPairHook(g_WindowServices.mouseDelta).y;
}

namespace {
// Both outputs are zeroed before anything can fail, which lets callers that ignore the result
// still return 0. Devices 0 to 9 are accepted; without a position service only device 0 succeeds,
// at (0, 0).
bool MousePosition(int32_t device, int32_t* x, int32_t* y) {
    *x = *y = 0;
    if (device < 0 || device > 9) return false;
    if (g_WindowServices.mousePosition) return g_WindowServices.mousePosition(device, x, y);
    return device == 0;
}
} // namespace

int32_t GR_Window_GetMouseX() {
    int32_t x, y;
    MousePosition(0, &x, &y);
    return x;
}

int32_t GR_Window_GetMouseY() {
    int32_t x, y;
    MousePosition(0, &x, &y);
    return y;
}

void GR_Window_SetMousePosition(int32_t x, int32_t y) {
    // Without focus the pointer is left alone.
    if (!Block().hasFocus) return;
    // This hook takes window coordinates; the fallback below takes screen coordinates, so the
    // client origin is added there.
    if (g_WindowPlatform.warpMouseInWindow) return g_WindowPlatform.warpMouseInWindow(x, y);
    DisplayRect r;
    if (!ClientRect(&r)) return;
    if (g_WindowPlatform.warpMouse) g_WindowPlatform.warpMouse(r.x + x, r.y + y);
}

// ---------------------------------------------------------------------------------------------
// Displays

int32_t GR_Window_EnumDisplays(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double** records) {
    *records = nullptr;
    int32_t n = g_WindowPlatform.displayCount ? g_WindowPlatform.displayCount() : 0;
    if (n <= 0) return 0;
    // One record is eight doubles: 0 to 3 hold the overlap with the requested area as left, top,
    // right, bottom, and 4 to 7 the display's own bounds. The overlap stays all zero when there is
    // none. The caller releases the array with delete[].
    double* out = new double[8 * static_cast<size_t>(n)]();
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
        DisplayRect d;
        // A display without bounds is skipped and the records stay packed, so a record's index can
        // differ from the platform's display number.
        if (!g_WindowPlatform.displayBounds || !g_WindowPlatform.displayBounds(i, &d)) continue;
        double* rec = out + 8 * count++;
        rec[4] = d.x;
        rec[5] = d.y;
        rec[6] = d.x + d.w;
        rec[7] = d.y + d.h;
        double l = std::max<double>(x1, rec[4]), t = std::max<double>(y1, rec[5]);
        double r = std::min<double>(x2, rec[6]), b = std::min<double>(y2, rec[7]);
        if (l < r && t < b) {
            rec[0] = l;
            rec[1] = t;
            rec[2] = r;
            rec[3] = b;
        }
    }
    *records = out;
    // Can be 0 with an array still allocated, when no display reported its bounds.
    return count;
}

// Returns the record whose display shares the largest area with the window, the earlier one on a
// tie. With no overlap the result is -1, or the closest display if nearest is set.
int32_t GR_Window_FindBestDisplay(int32_t x, int32_t y, int32_t w, int32_t h, int32_t count,
                                  const double* records, bool nearest) {
    int32_t best = -1;
    double bestArea = 0;
    for (int32_t i = 0; i < count; ++i) {
        const double* d = records + 8 * i;
        double l = std::max<double>(x, d[4]), t = std::max<double>(y, d[5]);
        // Added as doubles so that a huge window size cannot overflow an integer.
        double r = std::min(static_cast<double>(x) + w, d[6]), b = std::min(static_cast<double>(y) + h, d[7]);
        double area = (r - l) * (b - t);
        // Both spans must be positive: for a display missed on both axes, two negative spans would
        // multiply to a positive area.
        if (l < r && t < b && area > bestArea) {
            bestArea = area;
            best = i;
        }
    }
    if (best >= 0 || !nearest) return best;
    double bestDistance = 0;
    for (int32_t i = 0; i < count; ++i) {
        const double* d = records + 8 * i;
        // The gap on this axis, or 0 where window and display overlap: a window at x 2000 beside a
        // display ending at 1920 is 80 away.
        double dx = std::max({d[4] - (static_cast<double>(x) + w), static_cast<double>(x) - d[6], 0.0});
        double dy = std::max({d[5] - (static_cast<double>(y) + h), static_cast<double>(y) - d[7], 0.0});
        double distance = std::sqrt(dx * dx + dy * dy);
        // The first record is taken whatever its distance, so any non-empty list yields an index.
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

void GR_Window_FitToMonitor() {
    DisplayRect r;
    if (!ClientRect(&r)) return;
    int32_t w = Block().clientWidth, h = Block().clientHeight;
    double* records = nullptr;
    // A window as large as a script may ask for (2^31 - 1) reaches past what 32 bits hold: a position
    // reached by its size stops at the largest (or smallest) one.
    auto farEdge = [](int32_t at, int32_t size) {
        return static_cast<int32_t>(std::clamp<int64_t>(int64_t{at} + size, INT32_MIN, INT32_MAX));
    };
    int32_t n = GR_Window_EnumDisplays(r.x, r.y, farEdge(r.x, w), farEdge(r.y, h), &records);
    // The window moves only when it overlaps no display; a partly visible one stays where it is.
    if (n > 0 && GR_Window_FindBestDisplay(r.x, r.y, w, h, n, records, false) < 0) {
        // The nearest search cannot return -1 here because n is above zero.
        const double* d = records + 8 * GR_Window_FindBestDisplay(r.x, r.y, w, h, n, records, true);
        int32_t x = r.x, y = r.y;
        // Each axis moves only as far as needed. On a display from 0 to 1920, a window 800 wide at
        // x -1000 ends at -200 and moves to 0, while one at x 2500 moves to 1920 - 800 = 1120.
        if (static_cast<double>(x) + w < d[4])
            x = static_cast<int32_t>(d[4]);
        else if (x > d[6])
            x = farEdge(static_cast<int32_t>(d[6]), -w);
        if (static_cast<double>(y) + h < d[5])
            y = static_cast<int32_t>(d[5]);
        else if (y > d[7])
            y = farEdge(static_cast<int32_t>(d[7]), -h);
        GR_Window_SetPosition(x, y);
        GR_Window_SetSize(w, h);
        g_GraphicsWindow.sizeUnchanged = true;
    }
    // The enumeration may hand back an array or null, and delete[] accepts both.
    delete[] records;
}

// ---------------------------------------------------------------------------------------------
// View ports and the mapping to room coordinates

void GR_Window_RecordViewPort(int32_t view, float portX, float portY, float portW, float portH, float viewX,
                              float viewY, float viewW, float viewH, float angle, int32_t surface,
                              int32_t camera) {
    if (view < 0 || view >= 32) return;
    ViewPortRecord& p = g_GraphicsWindow.ports[view];
    // Counts a view once, however often its port is recorded again before being cleared.
    if (!p.recorded) ++g_GraphicsWindow.recordedCount;
    // The record lists the view rectangle before the port rectangle, the reverse of the parameter
    // order.
    p = {true, viewX, viewY, viewW, viewH, portX, portY, portW, portH, angle, surface, camera};
}

void GR_Window_ClearViewPort(int32_t view) {
    if (view < 0 || view >= 32) return;
    ViewPortRecord& p = g_GraphicsWindow.ports[view];
    // Only a recorded port lowers the count, so clearing one twice is harmless.
    if (p.recorded) --g_GraphicsWindow.recordedCount;
    p = {};
}

void GR_Window_ResetViewPorts() {
    for (ViewPortRecord& p : g_GraphicsWindow.ports)
        p = {};
    g_GraphicsWindow.recordedCount = 0;
    if (g_WindowServices.enableAppSurface) g_WindowServices.enableAppSurface();
}

bool GR_Window_ToViewCoords(int32_t view, int32_t x, int32_t y, int32_t* roomX, int32_t* roomY) {
    if (view < 0 || view >= 32) return false;
    const ViewPortRecord& p = g_GraphicsWindow.ports[view];
    // The port size is a divisor below. On this return the outputs are untouched, so callers need
    // to have set them.
    if (!p.recorded || p.portW == 0 || p.portH == 0) return false;
    double sx, sy;
    ToSurface(CurrentMapping(), x, y, &sx, &sy);
    // The position within the port: both ends may lie anywhere in the integer range, so their difference
    // is taken in 64 bits and converted back as the processor converts.
    const double px = static_cast<double>(int64_t{Trunc(sx)} - Trunc(p.portX));
    const double py = static_cast<double>(int64_t{Trunc(sy)} - Trunc(p.portY));
    Matrix44 vp, inverse;
    if (g_WindowServices.cameraMatrices && g_WindowServices.cameraMatrices(p.camera, &vp, &inverse)) {
        // Maps the port to -1 to 1 on both axes: 320 in a port 640 wide gives u = 0, which the
        // inverse matrix turns into the middle of the camera's view. Without camera matrices the
        // result is simply the position inside the port.
        double u = px / p.portW * 2 - 1, v = py / p.portH * 2 - 1;
        *roomX = Trunc(inverse(0, 0) * u + inverse(1, 0) * v + inverse(3, 0) + 0.5);
        *roomY = Trunc(inverse(0, 1) * u + inverse(1, 1) * v + inverse(3, 1) + 0.5);
    } else {
        *roomX = Trunc(px);
        *roomY = Trunc(py);
    }
    return true;
}

void GR_Window_ToRoomCoords(int32_t x, int32_t y, int32_t* roomX, int32_t* roomY) {
    Mapping m = CurrentMapping();
    if (Run_CurrentRoom && AnyScreenView()) {
        double sx, sy;
        ToSurface(m, x, y, &sx, &sy);
        // Views are tried from 7 down to 0, so where ports overlap the highest index wins.
        for (int32_t v = 7; v >= 0; --v) {
            if (!ViewIsOnScreen(v)) continue;
            // Converted before the hit test on purpose of the order: when no port holds the point,
            // the outputs keep the last successful conversion, that of the lowest view that could
            // be converted.
            GR_Window_ToViewCoords(v, x, y, roomX, roomY);
            if (PortHolds(g_GraphicsWindow.ports[v], sx, sy)) return;
        }
        return;
    }
    // With no view on screen the whole room is stretched over the drawn area: a room 640 wide
    // shown across 1280 pixels turns x 100 into 50. Without a room the factor is 1 and only the
    // bars are subtracted.
    double dw = m.cw - 2 * m.ox, dh = m.ch - 2 * m.oy;
    double fx = Run_CurrentRoom && dw != 0 ? Run_CurrentRoom->width / dw : 1.0;
    double fy = Run_CurrentRoom && dh != 0 ? Run_CurrentRoom->height / dh : 1.0;
    *roomX = Trunc((x - m.ox) * fx);
    *roomY = Trunc((y - m.oy) * fy);
}

// Uses the same top-down order as GR_Window_ToRoomCoords, so both pick the same view, but reports
// -1 when no port holds the point.
int32_t GR_Window_GetViewAtPoint(int32_t x, int32_t y) {
    if (!Run_CurrentRoom) return -1;
    double sx, sy;
    ToSurface(CurrentMapping(), x, y, &sx, &sy);
    for (int32_t v = 7; v >= 0; --v)
        if (ViewIsOnScreen(v) && PortHolds(g_GraphicsWindow.ports[v], sx, sy)) return v;
    return -1;
}

int32_t GR_Window_GetRoomMouseX(int32_t device) {
    int32_t x, y, rx, ry;
    if (!MousePosition(device, &x, &y)) return 0;
    // With no room there is nothing to map to, so the window coordinate is returned unchanged.
    if (!Run_CurrentRoom) return x;
    GR_Window_ToRoomCoords(x, y, &rx, &ry);
    return rx;
}

int32_t GR_Window_GetRoomMouseY(int32_t device) {
    int32_t x, y, rx, ry;
    if (!MousePosition(device, &x, &y)) return 0;
    if (!Run_CurrentRoom) return y;
    GR_Window_ToRoomCoords(x, y, &rx, &ry);
    return ry;
}

namespace {
// The zeros remain when the view is out of range or has no usable port, because
// GR_Window_ToViewCoords then writes nothing.
void ViewMouse(int32_t view, int32_t* rx, int32_t* ry) {
    int32_t x, y;
    *rx = *ry = 0;
    MousePosition(0, &x, &y);
    GR_Window_ToViewCoords(view, x, y, rx, ry);
}
} // namespace

int32_t GR_Window_GetViewMouseX(int32_t view) {
    int32_t x, y;
    ViewMouse(view, &x, &y);
    return x;
}

int32_t GR_Window_GetViewMouseY(int32_t view) {
    int32_t x, y;
    ViewMouse(view, &x, &y);
    return y;
}

// Starts from the rounded room position, which stays as the answer whenever the view, its record
// or its camera cannot be used.
void GR_Window_RoomToWindow(int32_t view, float x, float y, int32_t* windowX, int32_t* windowY) {
    *windowX = static_cast<int32_t>(std::lround(x));
    *windowY = static_cast<int32_t>(std::lround(y));
    if (view < 0 || view >= 32) return;
    const ViewPortRecord& p = g_GraphicsWindow.ports[view];
    Matrix44 vp, inverse;
    if (!p.recorded || p.viewW == 0 || p.viewH == 0 || !g_WindowServices.cameraMatrices ||
        !g_WindowServices.cameraMatrices(p.camera, &vp, &inverse))
        return;
    // Multiplies the point (x, y, 0, 1) as a row by the view-projection matrix; the z row drops
    // out because z is 0.
    float cx = x * vp(0, 0) + y * vp(1, 0) + vp(3, 0);
    float cy = x * vp(0, 1) + y * vp(1, 1) + vp(3, 1);
    float cw = x * vp(0, 3) + y * vp(1, 3) + vp(3, 3);
    // Dividing by w gives -1 to 1, which the lines below scale to the port, so 0 lands in its
    // middle. A w of 0 has no projection and keeps the rounded position.
    if (cw == 0) return;
    *windowX = Trunc((cx / cw * 0.5 + 0.5) * p.portW + p.portX);
    *windowY = Trunc((cy / cw * 0.5 + 0.5) * p.portH + p.portY);
}

void GR_Window_GetAppSurfaceRect(float* x1, float* y1, float* x2, float* y2) {
    // At most one of the two offsets is above zero, so one branch covers each kind of bar. For a
    // 1280 x 720 surface in a 1920 x 1200 client the rectangle runs from (0, 60) to (1920, 1140);
    // without bars it is the whole client area.
    Mapping m = CurrentMapping();
    if (m.oy > 0) {
        *x1 = 0;
        *y1 = static_cast<float>(m.oy);
        *x2 = static_cast<float>(m.cw);
        *y2 = static_cast<float>(m.oy + m.ah / m.aw * m.cw);
    } else if (m.ox > 0) {
        *x1 = static_cast<float>(m.ox);
        *y1 = 0;
        *x2 = static_cast<float>(m.ox + m.aw / m.ah * m.ch);
        *y2 = static_cast<float>(m.ch);
    } else {
        *x1 = *y1 = 0;
        *x2 = static_cast<float>(m.cw);
        *y2 = static_cast<float>(m.ch);
    }
}
