/*
 * Runs the drawing of one frame and keeps the state behind it: the application surface, the port
 * scale, the view rectangles and the GUI transform. Draw_Room fixes the order: surface upkeep, the
 * pre-draw pass, the views drawn into the application surface, post-draw on the back buffer, the
 * surface stretched onto the window, then the GUI passes and the cursor. Each stage hands its
 * visible rectangle on through g_ViewState.cullRect, and PortScaleX and PortScaleY turn port units
 * into surface pixels. g_AppSurface.width and height are valid with or without a surface, so the
 * stages after AppSurfaceUpkeep needn't tell the cases apart when sizing. The GUI functions can
 * also be called from event code, and act at once while DrawingGUIFlag is set.
 */
#include "Files/Room/Room_Draw.h"
#include <algorithm>
#include <cmath>
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Game.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_RenderTarget.h"
#include "Files/Graphics/Graphics_StateManager.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Camera.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Tilemap/Tilemap_Draw.h"
#include "Files/Run/Run_Body.h"
#include "Platform/Timing.h"

RoomDrawSurfaces g_RoomDrawSurfaces = {};
RoomDrawServices g_RoomDrawServices = {};
ApplicationSurfaceState g_AppSurface;
GUISettingsState GUISettings;
// Factor from port units to application surface pixels. RoomDraw_UpdateViews computes it, and
// Draw_Room holds it at 1 during the passes that work in back buffer pixels.
float PortScaleX = 1, PortScaleY = 1;
// Non-null only while a view is being drawn into a surface of its own.
GPUTexture* CurrentViewTargetTexture = nullptr;
bool DrawingGUIFlag = false;
CInstance* CurrentDrawInstance = nullptr;
// Running total of the time spent in room clears and in popping the application surface; the code
// here only adds to it.
int64_t g_RoomDrawTargetMicros = 0;

namespace {

// Negative as a signed number, so SurfaceExists refuses it without asking the surface table.
constexpr int32_t kNoSurface = static_cast<int32_t>(0xFEEEDEAD);
// Marks a GUI offset that was not given. It is 2 to the power 31, which a float holds exactly, so
// comparing with == and != is reliable; GUISettingsState starts with the same value.
constexpr float kUnset = 2147483648.0f;
// An absolute tolerance: from 128 upwards neighbouring floats lie further apart than this, so
// there Near amounts to an exact comparison.
constexpr float kEpsilon = 0.00001f;
constexpr int32_t kFormatRGBA8 = 6;

// Matrix caches for view areas set again and again (the whole target, a surface, the room).
struct ViewAreaCacheEntry {
    CCamera camera;
    // Frame count of the last use; negative marks an empty entry.
    int64_t stamp = -1;
};
ViewAreaCacheEntry s_ViewAreaCache[16];

// The window target's size when there is one, else the window's own size.
void BackBufferSize(int32_t* w, int32_t* h) {
    if (g_WindowTarget) {
        *w = g_WindowTarget->width;
        *h = g_WindowTarget->height;
    } else {
        *w = g_Display.windowWidth;
        *h = g_Display.windowHeight;
    }
}

bool SurfaceExists(int32_t id) {
    return id >= 0 && g_RoomDrawSurfaces.exists && g_RoomDrawSurfaces.exists(id);
}

void ClearWithWindowColour() {
    Graphics_Clear(GR_Window_GetColour() | 0xFF000000u, 1.0f, 1);
}

bool Near(float a, float b) {
    return std::fabs(a - b) <= kEpsilon;
}

// The default camera, or the internal camera when there is none.
CCamera* ViewAreaCamera() {
    CCamera* c = g_CameraManager.GetCamera(DefaultCameraId);
    return c ? c : g_CameraManager.GetInternalCamera();
}

void RunDeferred() {
    Run_ProcessDeferred();
}

// Brings the surface in line with its settings once a frame. The order matters: the size is
// settled first, then the surface is created, then a pending resize is applied to it, and inUse is
// worked out last from the result.
void AppSurfaceUpkeep(int32_t W, int32_t H) {
    ApplicationSurfaceState& s = g_AppSurface;
    bool haveSurfaces = g_RoomDrawSurfaces.create && g_RoomDrawSurfaces.exists;
    // surface_resize of the application surface asks through the surface table.
    if (g_ApplicationSurfaceResize.requested) {
        // The request is taken once and kept as pending, so one made while the surface is disabled
        // waits until it is enabled again.
        g_ApplicationSurfaceResize.requested = false;
        s.resizePending = true;
        s.resizeWidth = g_ApplicationSurfaceResize.width;
        s.resizeHeight = g_ApplicationSurfaceResize.height;
    }
    if (s.enabled && haveSurfaces) {
        // inUse still holds the last frame's answer here. A 640 by 360 surface switched off in a
        // 1280 by 720 window has width and height overwritten with 1280 and 720 below; when it is
        // switched on again, the kept 640 by 360 comes back.
        if (!s.inUse && s.keptWidth > 0 && s.keptHeight > 0) {
            s.width = s.keptWidth;
            s.height = s.keptHeight;
        }
        if (s.width <= 0 || s.height <= 0) {
            s.width = W;
            s.height = H;
        }
        if (!SurfaceExists(s.id)) {
            s.id = g_RoomDrawSurfaces.create(s.width, s.height, -1, kFormatRGBA8);
            // The surface table keeps the application surface from being freed by scripts.
            if (s.id >= 0) {
                GR_Window_SetBaseSize(s.width, s.height);
                g_ApplicationSurface = s.id;
                g_ApplicationSurfaceWidth = s.width;
                g_ApplicationSurfaceHeight = s.height;
            }
        }
        if (s.resizePending) {
            s.resizePending = false;
            // The new size is recorded only when the resize succeeded, so width and height keep
            // describing the real surface.
            if (g_RoomDrawSurfaces.resize && g_RoomDrawSurfaces.resize(s.id, s.resizeWidth, s.resizeHeight)) {
                s.width = s.resizeWidth;
                s.height = s.resizeHeight;
            }
        }
        s.keptWidth = s.width;
        s.keptHeight = s.height;
    } else {
        // Without a surface the views draw straight to the back buffer, so its size takes the
        // surface's place in the viewport and port scale calculations.
        s.width = W;
        s.height = H;
        if (SurfaceExists(s.id) && g_RoomDrawSurfaces.free) g_RoomDrawSurfaces.free(s.id, true);
        s.id = kNoSurface;
        g_ApplicationSurface = kNoApplicationSurface;
    }
    s.inUse = s.enabled && SurfaceExists(s.id);
}

void ApplyCameraWithBegin() {
    if (CCamera* c = g_CameraManager.GetActiveCamera()) {
        // Read before the hook runs: afterwards c may point to a destroyed camera, and the check
        // below compares the pointer without following it.
        const int32_t id = c->id;
        c->RunBeginScript();
        // A begin script that destroyed the camera leaves nothing to apply.
        if (g_CameraManager.GetCamera(id) == c) c->Apply();
    }
}

// A port's scaled edge in whole pixels: a port as wide as a window of 2^31 - 1 pixels scales to 2^31 in
// floats, one past what the viewport takes, so the edge stops at the largest it takes.
int32_t PortPixels(double scaled) {
    // Only NaN differs from itself. It would pass through the clamp unchanged, and converting it
    // to an integer is undefined.
    if (scaled != scaled) return 0;
    return static_cast<int32_t>(std::clamp(std::trunc(scaled), -2147483648.0, 2147483647.0));
}

// Draws each visible view in index order: choose the target and port, apply the camera after its
// begin script, draw the room, then run the end script with that camera active.
void DrawViews(CRoom* room) {
    if (room->clearViewBackground) ClearWithWindowColour();
    for (int32_t i = 0; i < 8; ++i) {
        CView* v = room->views[i];
        if (!v || !v->visible) continue;
        g_ViewCurrent = i;
        g_DrawViewCurrent = i; // draw_getpixel reads through the view being drawn
        CurrentViewTargetTexture = nullptr;
        // Decided once per view, so the reset after drawing follows the same choice even if a
        // script frees the surface in between.
        bool toSurface = SurfaceExists(v->surfaceId) && g_RoomDrawSurfaces.setTarget;
        int32_t port[4];
        if (toSurface) {
            // Drawing still queued belongs to the previous target and has to go out before the
            // target changes.
            Batch_Flush();
            // The target stack saves camera ids, so the view's camera is made active before the
            // push; it is set again below for both kinds of target.
            g_CameraManager.SetActiveCamera(v->cameraId);
            g_RoomDrawSurfaces.setTarget(0, v->surfaceId);
            const RenderTargetLevel& level = GR_D3D_GetRenderTargetLevel(GR_D3D_GetRenderTargetTop());
            CurrentViewTargetTexture = level.colour[0];
            // A view with its own surface fills all of it: the port rectangle and the port scale
            // don't apply.
            port[0] = port[1] = 0;
            port[2] = g_RoomDrawSurfaces.width ? g_RoomDrawSurfaces.width(v->surfaceId) : 0;
            port[3] = g_RoomDrawSurfaces.height ? g_RoomDrawSurfaces.height(v->surfaceId) : 0;
        } else {
            port[0] = PortPixels(v->portX * PortScaleX);
            port[1] = PortPixels(v->portY * PortScaleY);
            port[2] = PortPixels(v->portWidth * PortScaleX);
            port[3] = PortPixels(v->portHeight * PortScaleY);
        }
        Graphics_SetViewport(port[0], port[1], port[2], port[3]);
        g_CameraManager.SetActiveCamera(v->cameraId);
        ApplyCameraWithBegin();
        // A copy, because the layer passes read it throughout the view while event code can
        // overwrite g_ViewState.cullRect, as RoomDraw_ApplyGUITransform does.
        float rect[4];
        for (int k = 0; k < 4; ++k)
            rect[k] = g_ViewState.cullRect[k];
        RoomDraw_DrawView(rect);
        // Drawing may have made another camera active, so the view's own is looked up again by id.
        // If it was destroyed meanwhile, the end script is skipped.
        if (CCamera* c = g_CameraManager.SetActiveCamera(v->cameraId)) c->RunEndScript();
        g_CameraManager.SetActiveCamera(-1);
        if (toSurface) {
            CurrentViewTargetTexture = nullptr;
            if (g_RoomDrawSurfaces.resetTarget) g_RoomDrawSurfaces.resetTarget();
        }
    }
    g_DrawViewCurrent = -1;
    Batch_Flush();
}

// Shows the whole room across the whole application surface, whatever their proportions: a 1024 by
// 768 room on a 512 by 384 surface appears at half size.
void DrawWithoutViews(CRoom* room) {
    g_ViewCurrent = 0;
    Batch_Flush();
    Graphics_SetViewport(0, 0, g_AppSurface.width, g_AppSurface.height);
    RoomDraw_SetViewArea(0, 0, (float)room->width, (float)room->height, 0);
    ApplyCameraWithBegin();
    float rect[4];
    for (int k = 0; k < 4; ++k)
        rect[k] = g_ViewState.cullRect[k];
    RoomDraw_DrawView(rect);
    // Looked up afresh rather than kept from before the drawing, since scripts may have destroyed
    // the default camera.
    CCamera* c = g_CameraManager.GetCamera(DefaultCameraId);
    if (!c) c = g_CameraManager.GetInternalCamera();
    c->RunEndScript();
    g_CameraManager.SetActiveCamera(-1);
}

void DrawCursor(int32_t W, int32_t H) {
    if (g_CursorSprite < 0 || !g_RoomDrawServices.spriteExists ||
        !g_RoomDrawServices.spriteExists(g_CursorSprite) || !g_RoomDrawServices.drawSprite)
        return;
    // Replaces only the view matrix. The projection is the one the GUI pass set, so the cursor has
    // to be drawn after that pass.
    RoomDraw_SetWindowPixelView(W, H);
    bool culling = g_SpriteCullingOff;
    // The culling rectangle left by the GUI pass is in GUI units while the cursor is placed in
    // window pixels, so testing one against the other could drop a visible cursor.
    g_SpriteCullingOff = true;
    g_RoomDrawServices.drawSprite(g_CursorSprite, g_DrawFrameCount, (float)GR_Window_GetMouseX(),
                                  (float)GR_Window_GetMouseY(), 1, 1, 0, 0xFFFFFF, 1);
    g_SpriteCullingOff = culling;
}

} // namespace

void RoomDraw_SetGUIProjection(int32_t W, int32_t H) {
    Matrix44 p;
    // The back end's y points down: the GUI projection flips it (-YDirection x H with YDirection 1).
    Matrix_BuildOrtho(&p, (float)W, -(float)H, 1.0f, 32000.0f);
    Graphics_SetMatrix(MATRIX_PROJECTION, &p);
}

// Moves the origin to the top left corner: at 800 by 600, pixel (0, 0) lands at (-400, -300) and
// pixel (400, 300) at the centre.
void RoomDraw_SetWindowPixelView(int32_t W, int32_t H) {
    Matrix44 v;
    Matrix_Identity(&v);
    v(3, 0) = -W * 0.5f;
    v(3, 1) = -H * 0.5f;
    // Puts depth 0 in the middle of the GUI projection's range of 1 to 32000.
    v(3, 2) = 16000.0f;
    Graphics_SetMatrix(MATRIX_VIEW, &v);
}

void RoomDraw_BackBufferSize(int32_t* w, int32_t* h) {
    BackBufferSize(w, h);
}

// Overwrites the default camera (or the internal one) with this rectangle and leaves it active, so
// its earlier view is lost.
void RoomDraw_SetViewArea(float x, float y, float w, float h, float angle) {
    CCamera* c = ViewAreaCamera();
    RoomDraw_SetViewAreaCamera(x, y, w, h, angle, c->id);
    g_CameraManager.SetActiveCamera(c->id);
}

// Points the given camera at a rectangle and applies it; an unknown id changes nothing. A 2D
// camera goes through the matrix cache, any other has its matrices built on every call.
void RoomDraw_SetViewAreaCamera(float x, float y, float w, float h, float angle, int32_t cameraId) {
    CCamera* c = g_CameraManager.GetCamera(cameraId);
    if (!c) return;
    if (!c->is2D) {
        // Degrees to radians, negated. The angle turns the up vector: 0 gives (0, 1, 0) and 90
        // gives (-1, 0, 0).
        float a = -angle * 0.017453292f;
        float cx = x + w * 0.5f, cy = y + h * 0.5f;
        Matrix44 view, proj;
        Matrix_BuildLookAt(&view, cx, cy, -w, cx, cy, 0, std::sin(a), std::cos(a), 0);
        // The eye stands w away from the plane at depth 0. For 640 by 480 that is z -640 with a
        // projection of 1 by -0.75 at near distance 1, so the plane shows 640 by 480 units. A zero
        // width passes 0 instead of dividing by it.
        Matrix_BuildPerspective(&proj, w != 0 ? w / w : 0, w != 0 ? -(h / w) : 0, 1, 32000);
        c->SetViewMatrix(view);
        c->SetProjMatrix(proj);
        c->Apply();
        // This path sets the matrices directly and leaves the camera's own x, y, width, height and
        // angle alone, so the view area and culling rectangle are written here from the arguments.
        g_ViewState.viewArea[0] = x;
        g_ViewState.viewArea[1] = y;
        g_ViewState.viewArea[2] = w;
        g_ViewState.viewArea[3] = h;
        g_ViewState.viewArea[4] = angle;
        Graphics_SetCullingRect(x, y, w, h, angle);
        return;
    }
    int64_t stamp = g_DrawFrameCount;
    for (ViewAreaCacheEntry& e : s_ViewAreaCache) {
        if (e.stamp < 0) continue;
        const CCamera& k = e.camera;
        // A NaN in any argument fails every comparison, so such a rectangle is never found in the
        // cache.
        if (Near(k.width, w) && Near(k.height, h) && Near(k.x, x) && Near(k.y, y) && Near(k.angle, angle)) {
            e.stamp = stamp;
            c->CopyFrom(k);
            c->Apply();
            return;
        }
    }
    // BuildOrtho receives only the centre, so the size and angle have to be in the fields before
    // it is called.
    c->x = x;
    c->y = y;
    c->width = w;
    c->height = h;
    c->angle = angle;
    c->BuildOrtho(x + w * 0.5f, y + h * 0.5f);
    c->Apply();
    ViewAreaCacheEntry* slot = nullptr;
    for (ViewAreaCacheEntry& e : s_ViewAreaCache)
        if (e.stamp < 0) {
            slot = &e;
            break;
        }
    if (!slot) {
        // With no empty entry the one unused for longest is replaced. The comparison is strict, so
        // if all 16 were used in this frame, the first gives way.
        slot = &s_ViewAreaCache[0];
        for (ViewAreaCacheEntry& e : s_ViewAreaCache)
            if (e.stamp < slot->stamp) slot = &e;
    }
    slot->stamp = stamp;
    slot->camera.CopyFrom(*c);
}

// Works in two passes: first every visible view's camera follows its target, then the ports are
// recorded with the cameras' new positions and the port scale is derived from the area they cover.
void RoomDraw_UpdateViews() {
    CRoom* room = Run_CurrentRoom;
    if (!room) return;
    if (!room->viewsEnabled) {
        for (int32_t i = 0; i < 8; ++i)
            GR_Window_ClearViewPort(i);
        return;
    }
    for (int32_t i = 0; i < 8; ++i) {
        CView* v = room->views[i];
        if (!v || !v->visible) continue;
        // Set around the update so that a camera's update script sees the view it runs for.
        g_ViewCurrent = i;
        if (v->cameraId != -1)
            if (CCamera* c = g_CameraManager.GetCamera(v->cameraId)) c->Update();
        g_ViewCurrent = 0;
    }
    float left = 999999, top = 999999, right = -999999, bottom = -999999;
    for (int32_t i = 0; i < 8; ++i) {
        // Comes before the visibility test, so a view hidden since the last frame loses its
        // recorded port.
        GR_Window_ClearViewPort(i);
        CView* v = room->views[i];
        if (!v || !v->visible) continue;
        CCamera* c = g_CameraManager.GetCamera(v->cameraId);
        GR_Window_RecordViewPort(i, (float)v->portX, (float)v->portY, (float)v->portWidth,
                                 (float)v->portHeight, c ? c->x : 0, c ? c->y : 0, c ? c->width : 0,
                                 c ? c->height : 0, c ? c->angle : 0, v->surfaceId, v->cameraId);
        left = std::fmin(left, (float)v->portX);
        top = std::fmin(top, (float)v->portY);
        // Summed in 64 bits because position plus size can exceed 32 bits.
        right = std::fmax(right, static_cast<float>(static_cast<int64_t>(v->portX) + v->portWidth));
        bottom = std::fmax(bottom, static_cast<float>(static_cast<int64_t>(v->portY) + v->portHeight));
    }
    // With no visible port (or ports of no size) there is nothing to scale: the scale stays 1 rather
    // than becoming a negative or infinite factor.
    if (right > left && bottom > top) {
        // Two 640 by 720 ports side by side cover 1280 by 720; on a 1920 by 1080 surface both
        // factors are 1.5, and DrawViews places the second port at 960 with a width of 960.
        PortScaleX = (float)g_AppSurface.width / (right - left);
        PortScaleY = (float)g_AppSurface.height / (bottom - top);
    } else {
        PortScaleX = PortScaleY = 1;
    }
    g_GraphicsWindow.portScaleX = PortScaleX;
    g_GraphicsWindow.portScaleY = PortScaleY;
}

// Draws the current room into whatever target, viewport and camera the caller has set up. The
// rectangle is in room coordinates and is passed to every layer pass for culling.
void RoomDraw_DrawView(const float rect[4]) {
    for (int k = 0; k < 4; ++k)
        g_ViewState.cullRect[k] = rect[k];
    CRoom* room = Run_CurrentRoom;
    if (!room) return;
    uint32_t flags = 0, colour = 0;
    if (room->clearDisplayBuffer) flags |= 2;
    if (room->showColour) {
        flags |= 1;
        colour = room->colour | 0xFF000000u;
    }
    if (flags) {
        int64_t t0 = GetTimeMicros();
        // Bit 2 goes with every clear, so a room that only shows its colour clears with 3, and one
        // that only has clearDisplayBuffer set clears with 2.
        Graphics_Clear(colour, 1.0f, flags | 2);
        g_RoomDrawTargetMicros += GetTimeMicros() - t0;
    }
    Layer_DrawEventPass(rect, EVENT_DRAW, 72);
    // Deferred work runs after each pass, before the next one walks the layers.
    RunDeferred();
    Layer_DrawAll(rect);
    RunDeferred();
    Layer_DrawEventPass(rect, EVENT_DRAW, 73);
    RunDeferred();
}

// Width and height are decided separately: a negative setting means automatic, while 0 counts as a
// set size. With 320 and -1, the width is 320 and the height comes from the surface or back
// buffer.
void RoomDraw_GetGUISize(int32_t* width, int32_t* height) {
    int32_t W, H;
    BackBufferSize(&W, &H);
    // Before the first frame the application surface is not made yet: it will be the back buffer's size.
    const bool surface = g_AppSurface.inUse && g_AppSurface.width > 0 && g_AppSurface.height > 0;
    // A maximised GUI is laid over the whole window, whatever the application surface's size.
    const bool fromSurface = surface && !GUISettings.maximised;
    *width = GUISettings.width >= 0 ? GUISettings.width : (fromSurface ? g_AppSurface.width : W);
    *height = GUISettings.height >= 0 ? GUISettings.height : (fromSurface ? g_AppSurface.height : H);
}

void RoomDraw_GetGUIUnits(int32_t* width, int32_t* height) {
    int32_t w, h;
    RoomDraw_GetGUISize(&w, &h);
    // A zero scale counts as 1 (no division by zero); the result is truncated toward zero.
    const float sx = GUISettings.scaleX == 0 ? 1.0f : GUISettings.scaleX;
    const float sy = GUISettings.scaleY == 0 ? 1.0f : GUISettings.scaleY;
    *width = TruncToInt32(static_cast<float>(w) / sx);
    *height = TruncToInt32(static_cast<float>(h) / sy);
}

// A GUI edge as a whole coordinate: a GUI far larger than the surface it is shown on (a window size
// of 10^8 in the data file) puts its edges beyond 32 bits, where they stay at the range's end.
static float WholeGUICoordinate(float edge) {
    // Written as a negation so that NaN also ends up here instead of reaching the integer
    // conversion.
    if (!(edge > -2147483648.0f)) return -2147483648.0f;
    // The largest float below 2 to the power 31.
    if (!(edge < 2147483648.0f)) return 2147483520.0f;
    return (float)(int32_t)edge;
}

// Builds the GUI's view matrix, the matrix from window pixels back to GUI units, and the GUI
// rectangle the window covers. Example: a 320 by 240 GUI on a surface shown at 960 by 720 in a
// 1280 by 720 window gets scale 3 and offset -480, so GUI x 0 falls on window pixel 160. Any of
// the last five outputs may be null.
void RoomDraw_ComputeGUITransform(Matrix44* view, Matrix44* inverse, float* sxOut, float* syOut, float* oxOut,
                                  float* oyOut, float rect[4]) {
    int32_t W, H, guiW, guiH;
    BackBufferSize(&W, &H);
    RoomDraw_GetGUISize(&guiW, &guiH);
    float gw = (float)guiW, gh = (float)guiH;
    float x1, y1, x2, y2;
    GR_Window_GetAppSurfaceRect(&x1, &y1, &x2, &y2);
    float rw = x2 - x1, rh = y2 - y1;
    float sx, sy, ox, oy;
    if (GUISettings.maximised) {
        // A maximised GUI starts at the window's top left corner with the scales as set; given
        // offsets shift it in window pixels.
        ox = -std::floor(W * 0.5f) + (GUISettings.offsetX != kUnset ? GUISettings.offsetX : 0);
        oy = -std::floor(H * 0.5f) + (GUISettings.offsetY != kUnset ? GUISettings.offsetY : 0);
        sx = GUISettings.scaleX;
        sy = GUISettings.scaleY;
    } else {
        // Otherwise the GUI is stretched over the rectangle the application surface is shown in
        // and centred in the window.
        sx = gw > 0 ? rw / gw : 1;
        sy = gh > 0 ? rh / gh : 1;
        ox = -(rw * 0.5f);
        oy = -(rh * 0.5f);
    }
    // A GUI of no size (or a surface shown at no size) would make the inverse infinite.
    if (sx == 0) sx = 1;
    if (sy == 0) sy = 1;
    Matrix_Identity(view);
    (*view)(0, 0) = sx;
    (*view)(1, 1) = sy;
    (*view)(3, 0) = ox;
    (*view)(3, 1) = oy;
    (*view)(3, 2) = 16000;
    // Not the plain inverse of the view: it also takes off half the window, because its input
    // counts pixels from the top left corner. In the example above, pixel 160 gives 160 / 3 - (640
    // - 480) / 3 = 0.
    Matrix_Identity(inverse);
    (*inverse)(0, 0) = 1 / sx;
    (*inverse)(1, 1) = 1 / sy;
    (*inverse)(3, 0) = -(W * 0.5f + ox) / sx;
    (*inverse)(3, 1) = -(H * 0.5f + oy) / sy;
    (*inverse)(3, 2) = -1;
    if (sxOut) *sxOut = sx;
    if (syOut) *syOut = sy;
    if (oxOut) *oxOut = ox;
    if (oyOut) *oyOut = oy;
    if (rect) {
        // Covers the whole window, including bars beside the surface, and is rounded outwards so
        // nothing at the edge is culled. In the example, x runs from floor(-53.3) = -54 to
        // ceil(373.3) = 374.
        rect[0] = WholeGUICoordinate(std::floor((-W * 0.5f - ox) / sx));
        rect[1] = WholeGUICoordinate(std::floor((-H * 0.5f - oy) / sy));
        rect[2] = WholeGUICoordinate(std::ceil((W * 0.5f - ox) / sx));
        rect[3] = WholeGUICoordinate(std::ceil((H * 0.5f - oy) / sy));
    }
}

// Sets the view matrix and culling rectangle and refreshes GUISettings.inverse. The projection and
// viewport must already be the GUI's; RoomDraw_RestoreGUITransform sets those as well.
void RoomDraw_ApplyGUITransform() {
    Matrix44 view;
    float rect[4];
    RoomDraw_ComputeGUITransform(&view, &GUISettings.inverse, nullptr, nullptr, nullptr, nullptr, rect);
    Graphics_SetMatrix(MATRIX_VIEW, &view);
    for (int k = 0; k < 4; ++k)
        g_ViewState.cullRect[k] = rect[k];
}

void RoomDraw_RestoreGUITransform() {
    int32_t W, H;
    BackBufferSize(&W, &H);
    Graphics_SetViewport(0, 0, W, H);
    RoomDraw_SetGUIProjection(W, H);
    RoomDraw_ApplyGUITransform();
}

// Ends a maximised GUI and drops its scales and offsets. Negative sizes return to the automatic
// size.
void display_set_gui_size(int32_t w, int32_t h) {
    GUISettings.width = w;
    GUISettings.height = h;
    GUISettings.maximised = false;
    GUISettings.offsetX = GUISettings.offsetY = kUnset;
    GUISettings.scaleX = GUISettings.scaleY = 1;
    // Outside the GUI passes nothing needs applying, since Draw_Room sets the transform before the
    // first of them.
    if (DrawingGUIFlag) RoomDraw_ApplyGUITransform();
}

void display_set_gui_maximise(int argc, const float* v) {
    // Every call starts from the defaults: what is not given is reset, not kept from before.
    GUISettings.maximised = true;
    GUISettings.width = GUISettings.height = -1;
    GUISettings.scaleX = GUISettings.scaleY = 1;
    GUISettings.offsetX = GUISettings.offsetY = kUnset;
    // Exactly two arguments of -1 mean the same as none. A single argument of 2 gives scales 2 and
    // 1, with the offsets unset.
    if (!(argc == 2 && v[0] == -1 && v[1] == -1)) {
        if (argc > 0) GUISettings.scaleX = v[0];
        if (argc > 1) GUISettings.scaleY = v[1];
        if (argc > 2) GUISettings.offsetX = v[2];
        if (argc > 3) GUISettings.offsetY = v[3];
    }
    if (DrawingGUIFlag) RoomDraw_ApplyGUITransform();
}

void RoomDraw_Letterbox(float sw, float sh, float w, float h, bool keepAspect, float out[4]) {
    out[0] = 0;
    out[1] = 0;
    out[2] = w;
    out[3] = h;
    if (!keepAspect || sw <= 0 || sh <= 0) return;
    // The height the picture would need at full width. A 320 by 240 surface in 1280 by 720 would
    // need 960, so it becomes 960 wide at x 160; a 640 by 360 one in 1280 by 1024 needs 720 and
    // sits at y 152.
    float B = w / (sw / sh);
    if (h > B) {
        out[3] = (sh / sw) * w;
        out[1] = (h - out[3]) * 0.5f;
    } else if (h < B) {
        out[2] = (sw / sh) * h;
        out[0] = (w - out[2]) * 0.5f;
    }
}

void RoomDraw_DrawApplicationSurface(int32_t id, float x, float y, float w, float h, bool keepAspect, bool,
                                     bool neutralStates) {
    Batch_Flush();
    if (!SurfaceExists(id) || !g_RoomDrawSurfaces.drawStretched) return;
    // The shader a script left applied comes back afterwards.
    const CShader* applied = Shader_GetApplied();
    // Noted before shaderReset below, which would lose it; -1 means no shader was applied.
    const int32_t shader = applied ? applied->index : -1;
    if (neutralStates) {
        for (int32_t s : {1, 5, 8, 12, 13, 21, 25})
            g_StateManager.SetRenderState(s, 0);
        if (g_RoomDrawServices.shaderReset) g_RoomDrawServices.shaderReset();
    }
    float sw = g_RoomDrawSurfaces.width ? (float)g_RoomDrawSurfaces.width(id) : w;
    float sh = g_RoomDrawSurfaces.height ? (float)g_RoomDrawSurfaces.height(id) : h;
    float r[4];
    RoomDraw_Letterbox(sw, sh, w, h, keepAspect, r);
    // With neutral states a surface that exactly covers the target is copied, not drawn: the
    // picture is the same, and a software rasterizer copies rows many times faster than it draws.
    if (!(neutralStates && g_RoomDrawSurfaces.copyStretched &&
          g_RoomDrawSurfaces.copyStretched(id, x + r[0], y + r[1], r[2], r[3])))
        g_RoomDrawSurfaces.drawStretched(id, x + r[0], y + r[1], r[2], r[3], 0xFFFFFF, 1);
    // Sends the surface out under the neutral states, before the shader comes back.
    Batch_Flush();
    if (neutralStates) {
        g_RenderStateManager.FlushAll();
        if (shader != -1 && g_RoomDrawServices.shaderSet) g_RoomDrawServices.shaderSet(shader);
    }
}

void RoomDraw_SetScreenSize() {
    CRoom* room = Run_CurrentRoom;
    if (!room) return;
    // A port's far edge is summed in 64 bits: ports set with the largest numbers reach past 32 bits,
    // and the size is then as large as the display (or the client) allows.
    int64_t w, h;
    if (room->viewsEnabled) {
        // The smallest size asked for: a room with views on but none visible gives 8 by 8.
        w = h = 8;
        for (CView* v : room->views) {
            if (!v || !v->visible) continue;
            w = std::max(w, static_cast<int64_t>(v->portX) + v->portWidth);
            h = std::max(h, static_cast<int64_t>(v->portY) + v->portHeight);
        }
    } else {
        w = room->width;
        h = room->height;
    }
    int32_t dw = GR_Display_GetWidth(), dh = GR_Display_GetHeight();
    // An unknown display size counts as unlimited, but the cap still keeps the result within 32
    // bits for the casts below.
    w = std::min<int64_t>(w, dw > 0 ? dw : INT32_MAX);
    h = std::min<int64_t>(h, dh > 0 ? dh : INT32_MAX);
    if (w != GR_Window_GetBaseWidth() || h != GR_Window_GetBaseHeight())
        Graphics_SetScreenSize(static_cast<int32_t>(w), static_cast<int32_t>(h));
}

void Draw_Room() {
    int32_t W, H;
    BackBufferSize(&W, &H);
    // 1. the application surface
    AppSurfaceUpkeep(W, H);
    // 2.
    Graphics_SetViewport(0, 0, W, H);
    RoomDraw_SetViewArea(0, 0, (float)W, (float)H, 0);
    PortScaleX = PortScaleY = 1;
    CRoom* room = Run_CurrentRoom;
    // 3. Pre-Draw
    float full[4] = {0, 0, (float)W, (float)H};
    bool clearFlag = room && room->clearDisplayBuffer;
    // The pass is told to clear and reports whether it did.
    bool cleared = Layer_PreDrawPass(full, EVENT_DRAW, 76, clearFlag);
    bool clearBeforePost = false;
    // Without an application surface the views draw straight to the window, so it's cleared now.
    // With one, the clear waits until the surface is no longer the target.
    if (clearFlag && !cleared) {
        if (!g_AppSurface.inUse)
            ClearWithWindowColour();
        else
            clearBeforePost = true;
    }
    // 4.
    if (g_AppSurface.inUse && g_RoomDrawSurfaces.setTarget) g_RoomDrawSurfaces.setTarget(0, g_AppSurface.id);
    // 5-7. the views
    RoomDraw_UpdateViews();
    if (room) {
        if (room->viewsEnabled)
            DrawViews(room);
        else
            DrawWithoutViews(room);
    }
    // 8.
    if (g_AppSurface.inUse && g_RoomDrawSurfaces.resetTarget) {
        int64_t t0 = GetTimeMicros();
        g_RoomDrawSurfaces.resetTarget();
        g_RoomDrawTargetMicros += GetTimeMicros() - t0;
    }
    // 9.
    Graphics_SetViewport(0, 0, W, H);
    Graphics_SetViewArea(0, 0, (float)W, (float)H, 0);
    // Post-draw works in back buffer pixels; the views' scale is put back after it.
    float savedX = PortScaleX, savedY = PortScaleY;
    PortScaleX = PortScaleY = 1;
    if (clearBeforePost) ClearWithWindowColour();
    // 10. Post-Draw
    Layer_DrawEventPass(full, EVENT_DRAW, 77);
    RunDeferred();
    // 11.
    if (g_RoomDrawSurfaces.stackDepth && g_RoomDrawSurfaces.stackDepth() > 0) {
        RaiseScriptError("Unbalanced surface stack. You MUST use surface_reset_target() for each set.");
        return;
    }
    // 12.
    PortScaleX = savedX;
    PortScaleY = savedY;
    SetDrawDepth(0);
    // 13.
    if (g_AppSurface.drawEnabled && g_AppSurface.inUse)
        RoomDraw_DrawApplicationSurface(g_AppSurface.id, 0, 0, (float)W, (float)H, g_Display.keepAspect,
                                        g_Display.textureInterpolation, true);
    // 14. GUI
    DrawingGUIFlag = true;
    Graphics_SetViewport(0, 0, W, H);
    RoomDraw_SetGUIProjection(W, H);
    RoomDraw_ApplyGUITransform();
    // One copy serves all three GUI passes, even if an event changes the GUI size between them.
    float gui[4];
    for (int k = 0; k < 4; ++k)
        gui[k] = g_ViewState.cullRect[k];
    for (int32_t subtype : {74, 64, 75}) {
        Layer_DrawEventPass(gui, EVENT_DRAW, subtype);
        RunDeferred();
    }
    DrawingGUIFlag = false;
    // 15. the cursor
    DrawCursor(W, H);
    Batch_Flush();
    // 16.
    g_ViewCurrent = 0;
}

TileDrawTarget* RoomDraw_TileTarget();

namespace {
void EnableAppSurface() {
    g_AppSurface.enabled = true;
    g_AppSurface.drawEnabled = true;
}

bool AppSurfaceSize(int32_t* w, int32_t* h) {
    // inUse starts out true before any surface exists, so the id is checked too. On false the
    // outputs are left untouched.
    if (!g_AppSurface.inUse || !SurfaceExists(g_AppSurface.id)) return false;
    *w = g_AppSurface.width;
    *h = g_AppSurface.height;
    return true;
}
} // namespace

void RoomDraw_EndGame() {
    // A fresh state has no surface id, no kept size and a size of 0, so the next game's first
    // frame takes the back buffer's size and creates its own surface.
    g_AppSurface = ApplicationSurfaceState{};
    GUISettings = GUISettingsState{};
    PortScaleX = PortScaleY = 1;
    g_ApplicationSurfaceResize = SurfaceResizeRequest{};
    g_ApplicationSurfaceWidth = g_ApplicationSurfaceHeight = -1;
}

void RoomDraw_Install() {
    // Tests that stand in for the room drawing or the tile target keep theirs.
    if (!g_FrameBodyHooks.drawRoom) g_FrameBodyHooks.drawRoom = Draw_Room;
    if (!g_TileDrawTarget) g_TileDrawTarget = RoomDraw_TileTarget();
    if (!g_WindowServices.appSurface) g_WindowServices.appSurface = AppSurfaceSize;
    if (!g_WindowServices.enableAppSurface) g_WindowServices.enableAppSurface = EnableAppSurface;
    RoomDraw_InstallServices();
    RoomDraw_InstallWindowDraw();
    Camera_InstallHooks();
}
