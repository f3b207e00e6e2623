// Surfaces: off-screen render targets that scripts create, draw into, draw with, read back and free
// by a small id (a "ref" of type surface). Each owns one texture-table entry whose device texture is
// a render target. This layer keeps the surface table, the surface target stack through which
// drawing is redirected into a surface and back (17 entries, saving viewport, view and targets),
// the draw back ends and the read-back into a bitmap. The application surface is an ordinary
// surface whose id the room drawing keeps; its size is tracked here. Main thread only.
#pragma once
#include "Files/Graphics/Graphics_Matrix.h"
#include <cstdint>

class TBitmap;

struct SurfaceRecord {
    int32_t id;
    int32_t texture; // -1 while it has none
    int32_t width, height;
};

constexpr int32_t kNoApplicationSurface = static_cast<int32_t>(0xFEEEDEAD);
constexpr int32_t kSurfaceStackSize = 17;

// The application surface: its id (kNoApplicationSurface when none), tracked size (-1 at start) and
// the resize that surface_resize asks room drawing to carry out.
extern int32_t g_ApplicationSurface;
extern int32_t g_ApplicationSurfaceWidth, g_ApplicationSurfaceHeight;
struct SurfaceResizeRequest {
    int32_t width, height;
    bool requested;
};
extern SurfaceResizeRequest g_ApplicationSurfaceResize;
// surface_depth_disable: while false new surfaces get no depth buffer.
extern bool g_SurfaceDepthEnabled;

// What the surface stack needs of rooms and cameras (null entries: there are none; the view is
// then the graphics view area itself).
struct SurfaceViewServices {
    int32_t (*activeCamera)(); // -1 none
    bool (*cameraExists)(int32_t camera);
    void (*cameraView)(int32_t camera, float rect[5]); // x, y, w, h, angle
    void (*cameraMatrices)(int32_t camera, Matrix44* view, Matrix44* projection);
    // Makes the camera active, gives it the matrices and applies it.
    void (*applyCamera)(int32_t camera, const Matrix44* view, const Matrix44* projection);
    bool (*isSurfaceCamera)(int32_t camera);
    // The view set-up: the active camera shows the rectangle (View_SetCameraRect), the internal
    // surface camera does and becomes active (View_SetSurfaceCamera), the Draw GUI view again.
    void (*setCameraRect)(float x, float y, float w, float h, float angle);
    void (*setSurfaceCamera)(float x, float y, float w, float h, float angle);
    void (*setGUIView)();
    bool (*guiDrawing)();
    // The last view rectangle and angle set by the view set-up.
    void (*lastViewRect)(float rect[5]); // null: g_ViewState.viewArea, which the room draw keeps
    // The sprite-culling switch (g_SpriteCullingOff), saved and restored with each entry.
    int32_t* spriteCullingOff;
};
extern SurfaceViewServices g_SurfaceViewServices;

int32_t GR_Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format);
// The application surface only when forced. False for an unknown id or a texture that stays (a
// target deeper in the stack: the script error was raised).
bool GR_Surface_Free(int32_t id, bool force);
void GR_Surface_FreeAllTextures();
SurfaceRecord* GR_Surface_ReleaseTexture(int32_t id);
bool GR_Surface_Resize(int32_t id, int32_t width, int32_t height);
bool GR_Surface_Exists(int32_t id);
SurfaceRecord* GR_Surface_Get(int32_t id);
int32_t GR_Surface_GetTexture(int32_t id);
int32_t GR_Surface_GetFormat(int32_t id);
int32_t GR_Surface_GetWidth(int32_t id);
int32_t GR_Surface_GetHeight(int32_t id);
int32_t GR_Surface_Count();
// Every surface, in the table's iteration order (the visitor must not make or free surfaces).
void GR_Surface_ForEach(void (*visit)(const SurfaceRecord& record, void* user), void* user);
bool GR_Surface_IsTarget(int32_t id);
bool GR_Surface_SetTarget(int32_t slot, int32_t id);
bool GR_Surface_ResetTarget();
int32_t GR_Surface_GetTarget();
int32_t GR_Surface_GetTargetExt(int32_t slot);
int32_t GR_Surface_StackDepth();
void GR_Surface_ForgetCamera(int32_t camera);

// Draw back ends (angles in degrees; colours 0xBBGGRR).
void GR_Surface_Draw(int32_t id, float x, float y);
void GR_Surface_DrawExt(int32_t id, float x, float y, float xscale, float yscale, float angle,
                        uint32_t colour, float alpha);
void GR_Surface_DrawStretched(int32_t id, float x, float y, float w, float h, uint32_t colour, float alpha);
// The surface drawn stretched over (x, y, w, h) as a copy: when that rectangle is the whole current
// target, of the surface's size and format, and the states, shader, transform and viewport in force
// would put each texel on its pixel unchanged (white, no blending), the device copies the surface
// into the target and this answers true; otherwise nothing is done and it answers false (draw it).
bool GR_Surface_CopyOverTarget(int32_t id, float x, float y, float w, float h);
// Tests turn the copy off to compare it with the drawn picture, and count the copies made.
extern bool g_SurfaceCopyOff;
extern uint32_t g_SurfaceCopies;
bool GR_Surface_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, uint32_t colour, float alpha);
void GR_Surface_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                            uint32_t c4, float alpha);
void GR_Surface_DrawTiled(int32_t id, float x, float y, float xscale, float yscale, bool tileX, bool tileY,
                          float left, float top, float right, float bottom, uint32_t colour, float alpha);

// A new 32-bit TBitmap of the rectangle (parts outside the surface transparent black), or null.
TBitmap* GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h);

// "surface_rgba8unorm" .. "surface_rgba32float", "surface_unknown".
const char* SurfaceFormat_GetName(int32_t format);
bool SurfaceFormat_IsValid(int32_t format);
