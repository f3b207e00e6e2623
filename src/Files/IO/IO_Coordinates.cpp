/*
 * Converts window points to room, view and GUI coordinates, and links the input state with the
 * graphics window. Each conversion tries its hook in g_InputViewHooks first and falls back to the
 * current room's views only when that hook is null. The second half fills the hook tables in both
 * directions: graphics functions serve the conversions here, while mouse and window state goes out
 * through g_WindowServices and the frame and event hooks.
 */
#include "Files/IO/IO_Coordinates.h"
#include "Files/IO/IO_Input.h"
#include "Files/Code/Code_Convert.h"
#include "Files/IO/IO_Platform.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Object/Object_Event.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Body.h"

InputViewHooks g_InputViewHooks = {};

namespace {
// Answers null for a view that is hidden, draws to a surface or has an empty port. MapThrough
// divides by the port size, so it must only get views that passed this test.
const CView* ScreenView(int32_t index) {
    CRoom* room = Run_CurrentRoom;
    if (!room || !room->viewsEnabled || index < 0 || index >= 8) return nullptr;
    const CView* v = room->views[index];
    return v && v->visible && v->surfaceId == -1 && v->portWidth > 0 && v->portHeight > 0 ? v : nullptr;
}

// A port's edges and a position's distance from them are 64-bit: a port placed at the end of the integer
// range ends beyond it.
bool InPort(const CView* v, int32_t x, int32_t y) {
    // The far edges are exclusive: a port at 0 with width 640 holds x from 0 to 639, so two ports
    // side by side never both claim a point.
    return x >= v->portX && y >= v->portY && int64_t{x} < int64_t{v->portX} + v->portWidth &&
           int64_t{y} < int64_t{v->portY} + v->portHeight;
}

// A view moved beyond the integer range (a camera following a body that flew far out) converts as the
// processor converts, never past the range.
void MapThrough(const CView* v, int32_t x, int32_t y, int32_t* rx, int32_t* ry) {
    *rx = TruncToInt32(v->viewX + static_cast<float>(int64_t{x} - v->portX) * v->viewWidth /
                                      static_cast<float>(v->portWidth));
    *ry = TruncToInt32(v->viewY + static_cast<float>(int64_t{y} - v->portY) * v->viewHeight /
                                      static_cast<float>(v->portHeight));
}
} // namespace

int32_t IO_ViewAtPoint(int32_t x, int32_t y) {
    if (g_InputViewHooks.viewAtPoint) return g_InputViewHooks.viewAtPoint(x, y);
    // Counts down so that the highest view index wins where ports overlap.
    for (int32_t i = 7; i >= 0; --i)
        if (const CView* v = ScreenView(i); v && InPort(v, x, y)) return i;
    return -1;
}

void IO_WindowToRoom(int32_t x, int32_t y, int32_t* roomX, int32_t* roomY) {
    if (g_InputViewHooks.toRoom) return g_InputViewHooks.toRoom(x, y, roomX, roomY);
    CRoom* room = Run_CurrentRoom;
    *roomX = x;
    *roomY = y;
    if (!room) return;
    const CView* last = nullptr;
    // Ends with the highest view whose port holds the point or, when none does, with the lowest
    // usable view, so a point outside all ports is still mapped.
    for (int32_t i = 7; i >= 0; --i) {
        const CView* v = ScreenView(i);
        if (!v) continue;
        last = v;
        if (InPort(v, x, y)) break;
    }
    // The mapping is linear and not clamped to the port: with a port at 0 of width 320 and a view
    // at 100 of width 640, x = 400 gives 100 + 400 * 640 / 320 = 900.
    if (last) return MapThrough(last, x, y, roomX, roomY);
    int32_t w, h;
    InputPlatform_WindowSize(&w, &h);
    // Multiplies in 64 bits before dividing: x = 400 in a window 800 wide and a room 1600 wide
    // gives 800. A window size of zero leaves the window coordinate as it is.
    if (w > 0) *roomX = static_cast<int32_t>(static_cast<int64_t>(x) * room->width / w);
    if (h > 0) *roomY = static_cast<int32_t>(static_cast<int64_t>(y) * room->height / h);
}

void IO_WindowToView(int32_t view, int32_t x, int32_t y, int32_t* roomX, int32_t* roomY) {
    if (g_InputViewHooks.toView) return g_InputViewHooks.toView(view, x, y, roomX, roomY);
    if (const CView* v = ScreenView(view)) return MapThrough(v, x, y, roomX, roomY);
    IO_WindowToRoom(x, y, roomX, roomY);
}

void IO_RawToGUI(float x, float y, float* guiX, float* guiY) {
    if (g_InputViewHooks.rawToGUI) return g_InputViewHooks.rawToGUI(x, y, guiX, guiY);
    *guiX = x;
    *guiY = y;
}

int32_t IO_GetRoomMouseX(int32_t device) {
    if (device < 0 || device >= IO_DEVICE_COUNT) return 0;
    int32_t rx, ry;
    // Both coordinates are needed even for one result, because y also decides which view the point
    // falls in.
    IO_WindowToRoom(g_InputState.deviceX[device], g_InputState.deviceY[device], &rx, &ry);
    return rx;
}

int32_t IO_GetRoomMouseY(int32_t device) {
    if (device < 0 || device >= IO_DEVICE_COUNT) return 0;
    int32_t rx, ry;
    IO_WindowToRoom(g_InputState.deviceX[device], g_InputState.deviceY[device], &rx, &ry);
    return ry;
}

// ---------------------------------------------------------------------------------------------
// The link between the input state and the graphics window

namespace {
void WindowToView(int32_t view, int32_t x, int32_t y, int32_t* roomX, int32_t* roomY) {
    // A view that drew no port this frame maps as the room does.
    if (!GR_Window_ToViewCoords(view, x, y, roomX, roomY)) GR_Window_ToRoomCoords(x, y, roomX, roomY);
}

bool DevicePosition(int32_t device, int32_t* x, int32_t* y) {
    *x = IO_GetDeviceRawMouseX(device);
    *y = IO_GetDeviceRawMouseY(device);
    // The positions are written in either case; only this result tells the caller whether the
    // device number was in range.
    return device >= 0 && device < IO_DEVICE_COUNT;
}

bool MouseLocked() {
    return g_InputState.mouseLocked != 0;
}

void MouseDelta(int32_t* dx, int32_t* dy) {
    *dx = IO_GetMouseDeltaX();
    *dy = IO_GetMouseDeltaY();
}

bool ShowCursor() {
    return g_GameOptions.showCursor;
}

bool WindowActive() {
    // Without a platform hook the window counts as active.
    return !g_InputPlatform.windowActive || g_InputPlatform.windowActive();
}

bool IsWindowVisible() {
    return WindowVisible;
}

// Installs the services, or takes them back (null).
template <typename T> T* Or(bool on, T* service) {
    return on ? service : nullptr;
}
void SetWindowServices(bool on) {
    // One list serves both directions, so a service added here is also taken back at shutdown.
    // Once the view hooks are null again, the conversions above use their fallbacks.
    InputViewHooks& v = g_InputViewHooks;
    v.toRoom = Or(on, GR_Window_ToRoomCoords);
    v.toView = Or(on, WindowToView);
    v.viewAtPoint = Or(on, GR_Window_GetViewAtPoint);
    v.rawToGUI = Or(on, RoomDraw_WindowToGUI);
    WindowServices& w = g_WindowServices;
    w.mousePosition = Or(on, DevicePosition);
    w.setMouseLock = Or(on, IO_SetMouseLocked);
    w.mouseLocked = Or(on, MouseLocked);
    w.mouseDelta = Or(on, MouseDelta);
    w.showCursor = Or(on, ShowCursor);
    g_FrameBodyHooks.windowActive = Or(on, WindowActive);
    g_EventPhaseHooks.windowVisible = Or(on, IsWindowVisible);
}
} // namespace

void IO_InstallWindowServices() {
    SetWindowServices(true);
}

void IO_RemoveWindowServices() {
    SetWindowServices(false);
}
