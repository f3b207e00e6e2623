// The graphics side of the main window: client geometry, position and size requests, bordered and
// borderless styles, full screen, minimum and maximum size, caption, colour and cursor, the
// attached displays, and the mapping of window positions to room coordinates through the views
// that were drawn. Size changes are recorded here and applied by the display (Graphics_Display)
// through the resize countdown.
//
// The window system is reached through WindowPlatform, which the platform layer (src/SDL) fills;
// without it (headless runs, tests) the operations answer from the shared runner block.
#pragma once
#include "Files/Graphics/Graphics_Matrix.h"
#include <cstdint>

struct DisplayRect {
    int32_t x, y, w, h;
};

// What the window system does for this layer. Every entry may be null.
struct WindowPlatform {
    // The client area in screen coordinates; false when it cannot be read.
    bool (*getClientRect)(DisplayRect* client);
    // The outer rectangle in screen coordinates.
    bool (*getOuterRect)(DisplayRect* outer);
    // Moves and sizes the window so that its client area is the rectangle.
    void (*placeClient)(int32_t x, int32_t y, int32_t w, int32_t h);
    void (*setBordered)(bool bordered);
    // 0 windowed, 1 exclusive full screen, 2 borderless full screen; false when refused.
    bool (*setFullscreen)(int32_t mode);
    void (*show)();
    void (*setCaption)(const char* utf8);
    // Shows the cursor of a slot (0..14; 1 is none).
    void (*setCursor)(int32_t slot);
    void (*warpMouse)(int32_t screenX, int32_t screenY);
    // Moves the pointer to a point of the window's client area.
    void (*warpMouseInWindow)(int32_t clientX, int32_t clientY);
    void (*getGlobalMouse)(int32_t* x, int32_t* y);
    int32_t (*displayCount)();
    bool (*displayBounds)(int32_t index, DisplayRect* bounds);
    // The display holding the window (-1 unknown) and a display's refresh rate (0 unknown).
    int32_t (*windowDisplay)();
    float (*refreshRate)(int32_t display);
    // A modal message box with one button; answers the button.
    int32_t (*messageBox)(const char* text, const char* caption);
    void (*pumpMessages)();
};
extern WindowPlatform g_WindowPlatform;

// Services of the rooms, cameras and input that the window mapping reads (null: none).
struct WindowServices {
    // A camera's view-projection matrix and its inverse (rebuilt first when dirty); false when the
    // camera does not exist.
    bool (*cameraMatrices)(int32_t camera, Matrix44* viewProjection, Matrix44* inverseViewProjection);
    // The application surface's size while it is in use.
    bool (*appSurface)(int32_t* width, int32_t* height);
    // Switches the application surface and its automatic drawing on (start-up).
    void (*enableAppSurface)();
    // The game's show-cursor option (null: shown).
    bool (*showCursor)();
    // The window position of mouse device 0..9 (null: the pending window input's mouse for 0).
    bool (*mousePosition)(int32_t device, int32_t* x, int32_t* y);
    // The input state's lock flag and movement while locked, and its lock counter.
    void (*setMouseLock)(bool locked);
    bool (*mouseLocked)();
    void (*mouseDelta)(int32_t* dx, int32_t* dy);
};
extern WindowServices g_WindowServices;

// What a hook that writes two numbers gives; (0, 0) when the hook is missing.
struct HookPair {
    int32_t x = 0, y = 0;
};
inline HookPair CallPairHook(void (*hook)(int32_t*, int32_t*)) {
    HookPair p;
    if (hook) hook(&p.x, &p.y);
    return p;
}

struct ViewPortRecord {
    bool recorded;
    float viewX, viewY, viewW, viewH;
    float portX, portY, portW, portH;
    float angle;
    int32_t surface; // -1: drawn to the screen
    int32_t camera;
};

struct GraphicsWindowState {
    bool bordered = true;                    // the windowed style is the bordered style
    bool fullScreenStyle = false;            // the full-screen style is applied
    bool sizeUnchanged = false;              // the next resize keeps the window where it is
    int32_t savedWidth = 0, savedHeight = 0; // client size to return to from full screen
    char* caption = nullptr;
    uint32_t colour = 0xFF000000u;
    int32_t cursor = 0;
    ViewPortRecord ports[32] = {};
    int32_t recordedCount = 0;
    float portScaleX = 1.0f, portScaleY = 1.0f;
    int32_t captionMode = 2; // the header's window mode: captions change in modes 2 and 3
    // The size the window is made with; the application surface's size once that is made.
    int32_t baseWidth = 0, baseHeight = 0;
};
extern GraphicsWindowState g_GraphicsWindow;

// The client size requested and not yet applied (-1, -1: none).
extern int32_t g_PendingWindowWidth, g_PendingWindowHeight;
// The window-visible flag (window_get_visible): set from the start and never cleared.
extern bool WindowVisible;

int32_t GR_Window_GetWidth();
int32_t GR_Window_GetHeight();
int32_t GR_Window_GetX();
int32_t GR_Window_GetY();
void GR_Window_SetPosition(int32_t x, int32_t y);
void GR_Window_SetSize(int32_t width, int32_t height);
void GR_Window_SetRectangle(int32_t x, int32_t y, int32_t width, int32_t height);
void GR_Window_Center();
bool GR_Window_GetFullscreen();
void GR_Window_SetFullscreen(bool on);
void GR_Window_SetBorderlessFullscreen(bool on);
bool GR_Window_GetBorderlessFullscreen();
bool GR_Window_GetShowBorder();
void GR_Window_SetShowBorder(bool show);
void GR_Window_SetMinWidth(int32_t size);
void GR_Window_SetMinHeight(int32_t size);
void GR_Window_SetMaxWidth(int32_t size);
void GR_Window_SetMaxHeight(int32_t size);
// A client size the user gave the window, brought within the limits above (each applies while it is
// above 0; a minimum above the maximum wins). True when the size changed.
bool GR_Window_LimitClientSize(int32_t* width, int32_t* height);
int32_t GR_Window_GetBaseWidth();
int32_t GR_Window_GetBaseHeight();
void GR_Window_SetBaseSize(int32_t width, int32_t height);
int32_t GR_Window_GetWindowedWidth();
int32_t GR_Window_GetWindowedHeight();
void GR_Window_SetCaption(const char* text, bool force);
const char* GR_Window_GetCaption();
void GR_Window_SetColour(uint32_t colour);
uint32_t GR_Window_GetColour();
void GR_Window_SetCursor(int32_t cursor);
int32_t GR_Window_GetCursor();
// The game's show-cursor option applied to the window: the cursor last set, or none.
void GR_Window_ApplyCursorOption();
// The cursor slot of a cursor constant, -1 for a value without one.
int32_t GR_Window_CursorSlot(int32_t cursor);
void GR_Window_SetMouseLocked(bool lock);
bool GR_Window_GetMouseLocked();
int32_t GR_Window_GetMouseDeltaX();
int32_t GR_Window_GetMouseDeltaY();
int32_t GR_Window_GetMouseX();
int32_t GR_Window_GetMouseY();
void GR_Window_SetMousePosition(int32_t x, int32_t y);

// Displays: each record holds 8 doubles, the overlap with the rectangle (0..3, zeros when none)
// and the display's rectangle (4..7, left, top, right, bottom). The caller frees with delete[].
int32_t GR_Window_EnumDisplays(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double** records);
// The display overlapping the rectangle most; with nearest, the closest when none overlaps; -1.
int32_t GR_Window_FindBestDisplay(int32_t x, int32_t y, int32_t w, int32_t h, int32_t count,
                                  const double* records, bool nearest);
// Moves a window that no display overlaps onto the nearest display.
void GR_Window_FitToMonitor();

// View ports recorded by room drawing.
void GR_Window_RecordViewPort(int32_t view, float portX, float portY, float portW, float portH, float viewX,
                              float viewY, float viewW, float viewH, float angle, int32_t surface,
                              int32_t camera);
void GR_Window_ClearViewPort(int32_t view);
void GR_Window_ResetViewPorts();
bool GR_Window_ToViewCoords(int32_t view, int32_t x, int32_t y, int32_t* roomX, int32_t* roomY);
void GR_Window_ToRoomCoords(int32_t x, int32_t y, int32_t* roomX, int32_t* roomY);
int32_t GR_Window_GetViewAtPoint(int32_t x, int32_t y);
int32_t GR_Window_GetRoomMouseX(int32_t device);
int32_t GR_Window_GetRoomMouseY(int32_t device);
int32_t GR_Window_GetViewMouseX(int32_t view);
int32_t GR_Window_GetViewMouseY(int32_t view);
void GR_Window_RoomToWindow(int32_t view, float x, float y, int32_t* windowX, int32_t* windowY);
// The application surface's rectangle in the window (letterboxed when keep-aspect is on).
void GR_Window_GetAppSurfaceRect(float* x1, float* y1, float* x2, float* y2);
