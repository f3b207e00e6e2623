/*
 * Keeps a table of surfaces, each an id with a size and a render-target texture, and the stack of
 * targets that scripts set and reset. Setting slot 0 saves the viewport, the view or camera and
 * all four targets; resetting pops that entry and puts them back, so the two calls must pair up.
 * Batched draws are flushed before the target changes, before a surface is freed or resized and
 * before pixels are copied or read, because queued geometry belongs to the earlier state. Cameras
 * and GUI views are reached through the callbacks in g_SurfaceViewServices.
 */
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Bitmap.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Files/Graphics/Graphics_DrawSink.h"
#include "Files/Graphics/Graphics_RenderTarget.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_StateManager.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_View.h"
#include <cmath>
#include "Platform/MemoryManager.h"
#include <climits>
#include <cstring>
#include <unordered_map>

int32_t g_ApplicationSurface = kNoApplicationSurface;
// While negative, the size getters fall back to the surface's record.
int32_t g_ApplicationSurfaceWidth = -1, g_ApplicationSurfaceHeight = -1;
SurfaceResizeRequest g_ApplicationSurfaceResize = {0, 0, false};
bool g_SurfaceDepthEnabled = true;
// Makes GR_Surface_CopyOverTarget decline every request.
bool g_SurfaceCopyOff = false;
// Counts the draws that were replaced by a device copy.
uint32_t g_SurfaceCopies = 0;
// Every member may be null; the code here tests each one before using it and has a fallback or
// skips the step.
SurfaceViewServices g_SurfaceViewServices = {};

namespace {
// Records keep their address when the map grows, so a pointer from GR_Surface_Get stays good until
// that id is erased.
std::unordered_map<int32_t, SurfaceRecord> s_Surfaces;
// The next id to try; it may already be taken after wrapping past INT_MAX.
int32_t s_NextId = 0;
// The surface id in each colour slot, -1 where no surface is set.
int32_t s_Targets[4] = {-1, -1, -1, -1};

// What one slot 0 set replaced. With a camera the two matrices are valid as well; without one,
// only the view rectangle is.
struct StackEntry {
    int32_t viewport[4];
    float view[5]; // x, y, w, h, angle
    Matrix44 viewMatrix, projectionMatrix;
    int32_t camera; // -1 none, -2 destroyed since
    int32_t spriteCullingOff;
    int32_t targets[4];
};
StackEntry s_Stack[kSurfaceStackSize];
// Entries in use, and so also the index the next push writes to.
int32_t s_Depth = 0;

constexpr float kPi = 3.14159265358979323846f;

// Called for any surface, but only the application surface has its size mirrored in the globals.
void SetApplicationSize(int32_t id, int32_t w, int32_t h) {
    if (id != g_ApplicationSurface) return;
    g_ApplicationSurfaceWidth = w;
    g_ApplicationSurfaceHeight = h;
}

// Null for a missing record, an invalid texture or a borrowed entry, so a texture the entry does
// not own is never made a target or read back here.
GPUTexture* TextureOf(const SurfaceRecord* s) {
    TextureEntry* e = s ? GR_Texture_GetIfValid(s->texture) : nullptr;
    return e && !e->borrowed ? e->texture : nullptr;
}

// The view the stack saves and restores when no camera is active.
void CurrentView(float rect[5]) {
    if (g_SurfaceViewServices.lastViewRect)
        g_SurfaceViewServices.lastViewRect(rect);
    else
        memcpy(rect, g_ViewState.viewArea, sizeof(float) * 5);
}

// Entering a surface and returning from one use different callbacks; if the matching one is
// missing, the view area is set directly.
void ShowRect(const float r[5], bool surfaceCamera) {
    const SurfaceViewServices& v = g_SurfaceViewServices;
    if (surfaceCamera && v.setSurfaceCamera)
        v.setSurfaceCamera(r[0], r[1], r[2], r[3], r[4]);
    else if (!surfaceCamera && v.setCameraRect)
        v.setCameraRect(r[0], r[1], r[2], r[3], r[4]);
    else
        Graphics_SetViewArea(r[0], r[1], r[2], r[3], r[4]);
}

bool TargetsDiffer(const int32_t a[4], const int32_t b[4]) {
    return memcmp(a, b, sizeof(int32_t) * 4) != 0;
}
} // namespace

const char* SurfaceFormat_GetName(int32_t format) {
    switch (format) {
    case 6:
        return "surface_rgba8unorm";
    case 9:
        return "surface_r16float";
    case 10:
        return "surface_r32float";
    case 11:
        return "surface_rgba4unorm";
    case 12:
        return "surface_r8unorm";
    case 13:
        return "surface_rg8unorm";
    case 14:
        return "surface_rgba16float";
    case 15:
        return "surface_rgba32float";
    default:
        return "surface_unknown";
    }
}

// Accepts exactly the numbers SurfaceFormat_GetName has a name for; 7 and 8 are not among them.
bool SurfaceFormat_IsValid(int32_t format) {
    return format == 6 || (format >= 9 && format <= 15);
}

// A negative id asks for a new surface; any other must already exist and gets a new texture under
// the same id. The old texture is not freed here, so it must be released first, as
// GR_Surface_Resize does. Returns the id, or -1 on failure.
int32_t GR_Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format) {
    if (id < 0) {
        // Skips ids still in use and wraps to 0 after INT_MAX, so a long run never reaches
        // negative ids, which mean none.
        while (s_Surfaces.count(s_NextId))
            s_NextId = s_NextId == INT_MAX ? 0 : s_NextId + 1;
        id = s_NextId;
        s_NextId = s_NextId == INT_MAX ? 0 : s_NextId + 1;
        s_Surfaces[id] = {id, -1, 0, 0};
    } else if (!s_Surfaces.count(id)) {
        return -1;
    }
    int32_t texture = GR_Texture_CreateRenderTarget(width, height, true, false, format);
    if (texture < 0) {
        // On failure the id disappears from the table, even one that existed before the call, and
        // an application surface reports 1 by 1.
        SetApplicationSize(id, 1, 1);
        s_Surfaces.erase(id);
        return -1;
    }
    s_Surfaces[id] = {id, texture, width, height};
    SetApplicationSize(id, width, height);
    return id;
}

SurfaceRecord* GR_Surface_Get(int32_t id) {
    auto it = s_Surfaces.find(id);
    return it == s_Surfaces.end() ? nullptr : &it->second;
}

bool GR_Surface_Exists(int32_t id) {
    return GR_Surface_Get(id) != nullptr;
}

int32_t GR_Surface_Count() {
    return static_cast<int32_t>(s_Surfaces.size());
}

// The visitor must not create or free surfaces, since that could invalidate the loop's iterator.
void GR_Surface_ForEach(void (*visit)(const SurfaceRecord& record, void* user), void* user) {
    for (const auto& entry : s_Surfaces)
        visit(entry.second, user);
}

// Frees the texture but keeps the record, so the caller can erase it or reuse the id. Null means
// no such surface; a texture still set in the result means it could not be freed.
SurfaceRecord* GR_Surface_ReleaseTexture(int32_t id) {
    SurfaceRecord* s = GR_Surface_Get(id);
    if (!s) return nullptr;
    // A current target is popped first, so drawing returns to the previous target before the
    // texture goes. One pop is made even if the surface fills several slots.
    for (int32_t slot = 0; slot < 4; ++slot)
        if (s_Targets[slot] == id) {
            GR_Surface_ResetTarget();
            break;
        }
    if (s->texture >= 0) {
        GR_Texture_Free(s->texture);
        // A texture that is still a target deeper in the stack stays (the error was raised).
        if (GR_Texture_GetIfValid(s->texture)) return s;
        s->texture = -1;
    }
    return s;
}

// Without force the application surface is refused. The flush comes first because queued draws may
// still use the texture.
bool GR_Surface_Free(int32_t id, bool force) {
    if (!force && id == g_ApplicationSurface) return false;
    if (!GR_Surface_Exists(id)) return false;
    Batch_Flush();
    SurfaceRecord* s = GR_Surface_ReleaseTexture(id);
    // The texture was kept, so the record must stay too, or nothing would refer to it any more.
    if (s && s->texture >= 0) return false;
    s_Surfaces.erase(id);
    return true;
}

// Clears records, targets and stack together, so no entry can later bring back the id of a surface
// that is gone. Saved views are dropped, not restored.
void GR_Surface_FreeAllTextures() {
    for (auto& [id, s] : s_Surfaces)
        if (s.texture >= 0) GR_Texture_Free(s.texture);
    s_Surfaces.clear();
    g_ApplicationSurface = kNoApplicationSurface;
    // Every target went with its surface.
    for (int32_t& t : s_Targets)
        t = -1;
    s_Depth = 0;
}

// Keeps the id but not the contents: the texture is released and a new one made. Surfaces anywhere
// in the target stack are refused, as saved entries would return to them.
bool GR_Surface_Resize(int32_t id, int32_t width, int32_t height) {
    if (GR_Surface_IsTarget(id)) {
        RaiseScriptError(
            "Surface in use via surface_set_target(). It can not be resized until it has been removed "
            "from the surface stack.");
        return false;
    }
    Batch_Flush();
    SurfaceRecord* s = GR_Surface_ReleaseTexture(id);
    if (!s) return false;
    // GR_Surface_Create looks the id up again, so the record has to survive until then, emptied of
    // its old texture and size.
    s->texture = -1;
    s->width = s->height = 0;
    SetApplicationSize(id, 1, 1);
    return GR_Surface_Create(width, height, id, SURFACE_RGBA8UNORM) >= 0;
}

int32_t GR_Surface_GetTexture(int32_t id) {
    SurfaceRecord* s = GR_Surface_Get(id);
    return s ? s->texture : -1;
}

// Returns 0 when there is no usable texture; no valid format has that number.
int32_t GR_Surface_GetFormat(int32_t id) {
    GPUTexture* t = TextureOf(GR_Surface_Get(id));
    return t ? t->format : 0;
}

// The mirrored size wins for the application surface, even if its record is gone. Otherwise an
// unknown id gives -1.
int32_t GR_Surface_GetWidth(int32_t id) {
    if (id == g_ApplicationSurface && g_ApplicationSurfaceWidth >= 0) return g_ApplicationSurfaceWidth;
    SurfaceRecord* s = GR_Surface_Get(id);
    return s ? s->width : -1;
}

int32_t GR_Surface_GetHeight(int32_t id) {
    if (id == g_ApplicationSurface && g_ApplicationSurfaceHeight >= 0) return g_ApplicationSurfaceHeight;
    SurfaceRecord* s = GR_Surface_Get(id);
    return s ? s->height : -1;
}

// Also searches the saved entries: a surface covered by a nested target is still in use, since a
// reset will return to it.
bool GR_Surface_IsTarget(int32_t id) {
    for (int32_t t : s_Targets)
        if (t == id) return true;
    for (int32_t i = 0; i < s_Depth; ++i)
        for (int32_t t : s_Stack[i].targets)
            if (t == id) return true;
    return false;
}

int32_t GR_Surface_GetTarget() {
    return s_Targets[0];
}

int32_t GR_Surface_GetTargetExt(int32_t slot) {
    return slot >= 0 && slot < 4 ? s_Targets[slot] : -1;
}

int32_t GR_Surface_StackDepth() {
    return s_Depth;
}

// Saved entries may outlive a camera. With -2 in place of its id, the reset restores the plain
// view rectangle and cannot pick up a new camera that was given the same number.
void GR_Surface_ForgetCamera(int32_t camera) {
    for (int32_t i = 0; i < s_Depth; ++i)
        if (s_Stack[i].camera == camera) s_Stack[i].camera = -2;
}

// Slot 0 opens a new stack level; slots 1 to 3 only add targets to the current level and are
// undone by the reset that closes it. Returns false if the surface, its texture or the device is
// missing, or the stack is full.
bool GR_Surface_SetTarget(int32_t slot, int32_t id) {
    if (slot < 0 || slot > 3) return false;
    const bool changed = id != s_Targets[slot];
    if (changed) {
        if (!g_GraphicsDevice) return false;
        // Queued draws must land in the old target before it is replaced.
        Batch_Flush();
    }
    SurfaceRecord* s = GR_Surface_Get(id);
    if (!s) {
        RaiseScriptError("Trying to set a surface target that does not exist.");
        return false;
    }
    GPUTexture* texture = TextureOf(s);
    if (!texture) return false;
    if (s_Depth >= kSurfaceStackSize) {
        RaiseScriptError(
            "Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    if (slot > 0) {
        if (!changed) return true;
        s_Targets[slot] = id;
        return GR_D3D_SetRenderTarget(slot, texture);
    }
    // Slot 0 saves the state it replaces, even when the surface already is the target.
    const SurfaceViewServices& v = g_SurfaceViewServices;
    StackEntry& e = s_Stack[s_Depth++];
    memcpy(e.viewport, g_ViewState.viewport, sizeof e.viewport);
    e.camera = v.activeCamera ? v.activeCamera() : -1;
    // A camera is saved only if both its view and its matrices can be read; otherwise the entry
    // stores -1 and the last view rectangle.
    if (e.camera >= 0 && v.cameraView && v.cameraMatrices) {
        v.cameraView(e.camera, e.view);
        v.cameraMatrices(e.camera, &e.viewMatrix, &e.projectionMatrix);
    } else {
        e.camera = -1;
        CurrentView(e.view);
    }
    e.spriteCullingOff = v.spriteCullingOff ? *v.spriteCullingOff : 0;
    // Has to be copied before s_Targets[0] changes below, since the reset compares and restores
    // these ids.
    memcpy(e.targets, s_Targets, sizeof e.targets);
    // Setting the surface that is already the target pushes an entry but leaves device and view
    // alone, so nested set and reset pairs still balance.
    if (changed) {
        if (!GR_D3D_PushRenderTargets()) {
            RaiseScriptError("surface stack is full - ensure surface_reset_target() is called for each "
                             "surface_set_target().");
            return false;
        }
        if (!GR_D3D_SetRenderTarget(0, texture)) return false;
        // Coordinates on the surface start at its top left, one unit per texel: a 320 by 240
        // surface gets the view 0, 0, 320, 240 with no rotation.
        Graphics_SetViewport(0, 0, s->width, s->height);
        const float rect[5] = {0, 0, static_cast<float>(s->width), static_cast<float>(s->height), 0};
        ShowRect(rect, true);
        s_Targets[0] = id;
    }
    return true;
}

// Undoes the latest slot 0 set, along with the extra slots filled since. The checks for an empty
// stack and a missing device come before anything is popped.
bool GR_Surface_ResetTarget() {
    if (s_Depth == 0) {
        RaiseScriptError("Unbalanced surface stack. you are trying to pop a surface that has not been set.");
        return false;
    }
    StackEntry& e = s_Stack[s_Depth - 1];
    // Compares all four slots, so an extra slot set since the push counts as a change too.
    const bool changed = TargetsDiffer(e.targets, s_Targets);
    if (changed) {
        if (!g_GraphicsDevice) return false;
        Batch_Flush();
        GR_D3D_PopRenderTargets();
    }
    --s_Depth;
    memcpy(s_Targets, e.targets, sizeof s_Targets);
    const SurfaceViewServices& v = g_SurfaceViewServices;
    // Restored on every reset, even when the targets are the same.
    if (v.spriteCullingOff) *v.spriteCullingOff = e.spriteCullingOff;
    // Leaving the last surface during GUI drawing must return to the GUI view, not to the room
    // view that was saved.
    if (v.guiDrawing && v.guiDrawing() && s_Depth == 0) {
        if (v.setGUIView) v.setGUIView();
        return true;
    }
    // With the same targets as before, the matching set did not touch the viewport or view, so
    // there is nothing to put back.
    if (!changed) return true;
    Graphics_SetViewport(e.viewport[0], e.viewport[1], e.viewport[2], e.viewport[3]);
    // The id may be -1, -2 or that of a camera removed since, so it is checked again before use.
    const bool cameraKept = e.camera >= 0 && v.cameraExists && v.cameraExists(e.camera);
    if (cameraKept && v.applyCamera) {
        v.applyCamera(e.camera, &e.viewMatrix, &e.projectionMatrix);
        // For an ordinary camera the saved matrices are enough. A surface camera goes on to have
        // its view rectangle restored too.
        if (!(v.isSurfaceCamera && v.isSurfaceCamera(e.camera))) return true;
    }
    ShowRect(e.view, false);
    // Applied again after the rectangle, so the saved matrices have the last word over whatever
    // ShowRect set.
    if (cameraKept && v.applyCamera) v.applyCamera(e.camera, &e.viewMatrix, &e.projectionMatrix);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Drawing

void GR_Surface_Draw(int32_t id, float x, float y) {
    // The drawing calls that return nothing ignore an unknown id silently; GR_Surface_DrawPart
    // raises an error instead.
    if (SurfaceRecord* s = GR_Surface_Get(id)) GR_Texture_Draw(s->texture, x, y);
}

void GR_Surface_DrawExt(int32_t id, float x, float y, float xscale, float yscale, float angle,
                        uint32_t colour, float alpha) {
    if (SurfaceRecord* s = GR_Surface_Get(id))
        GR_Texture_DrawExt(s->texture, 0, 0, x, y, xscale, yscale, angle * kPi / 180.0f, colour, alpha);
}

// Turns the wanted size into scales: a 320 texel wide surface drawn 640 wide gets a scale of 2.
void GR_Surface_DrawStretched(int32_t id, float x, float y, float w, float h, uint32_t colour, float alpha) {
    SurfaceRecord* s = GR_Surface_Get(id);
    // Written as !(w > 0) so that NaN is rejected too. The size check keeps the divisions below
    // away from zero.
    if (!s || !(w > 0) || !(h > 0) || s->width <= 0 || s->height <= 0) return;
    GR_Texture_DrawExt(s->texture, 0, 0, x, y, w / s->width, h / s->height, 0, colour, alpha);
}

namespace {
// Whether the transform in force takes the room rectangle (0, 0)..(w, h) at depth z onto the whole
// viewport, upright and unscaled (clip x -1..1, y 1..-1, w 1, z inside the depth range).
bool MapsOntoViewport(float w, float h, float z) {
    // Points are row vectors, so row 3 holds the offsets. For a 640 wide target m(0, 0) is 2 / 640
    // and m(3, 0) is -1: x = 0 gives -1 and x = 640 gives 640 * 0.003125 - 1 = 1.
    Matrix44 m;
    Graphics_GetMatrix(MATRIX_WORLD_VIEW_PROJECTION, &m);
    constexpr float e = 1e-5f;
    auto near = [](float a, float b) { return std::fabs(a - b) <= e; };
    // Outside 0..1 the quad would be clipped away, while a copy would still write it.
    const float cz = z * m(2, 2) + m(3, 2);
    return near(m(0, 1), 0) && near(m(1, 0), 0) && near(m(0, 3), 0) && near(m(1, 3), 0) &&
           near(z * m(2, 3) + m(3, 3), 1) && near(z * m(2, 0) + m(3, 0), -1) &&
           near(w * m(0, 0) + z * m(2, 0) + m(3, 0), 1) && near(z * m(2, 1) + m(3, 1), 1) &&
           near(h * m(1, 1) + z * m(2, 1) + m(3, 1), -1) && cz >= 0 && cz <= 1;
}
} // namespace

// Replaces a full-size draw of the surface by a device texture copy when both give the same
// texels. False means nothing was copied and the draw is still to be done. The checks only read
// state; the flush comes after them, so a request they refuse leaves the batch untouched.
bool GR_Surface_CopyOverTarget(int32_t id, float x, float y, float w, float h) {
    if (g_SurfaceCopyOff || !g_GraphicsDevice) return false;
    SurfaceRecord* s = GR_Surface_Get(id);
    if (!s || x != 0 || y != 0 || w != static_cast<float>(s->width) || h != static_cast<float>(s->height))
        return false;
    // One colour target of the surface's size that is not the surface.
    const RenderTargetLevel& level = GR_D3D_GetRenderTargetLevel(GR_D3D_GetRenderTargetTop());
    GPUTexture* to = level.colour[0];
    TextureEntry* e = GR_Texture_GetIfValid(s->texture);
    // Copying a texture onto itself is ruled out. Width times texelWidth must be exactly 1,
    // meaning the image fills its whole texture with no padding to copy along.
    if (!to || level.colour[1] || level.colour[2] || level.colour[3] || !e || !e->texture ||
        e->texture == to || to->width != s->width || to->height != s->height || e->width != s->width ||
        e->height != s->height || e->width * e->texelWidth != 1.0f || e->height * e->texelHeight != 1.0f)
        return false;
    const int32_t* vp = g_ViewState.deviceViewport;
    // A smaller or shifted viewport would limit the draw to part of the target, while the copy
    // covers all of it.
    if (vp[0] != 0 || vp[1] != 0 || vp[2] != s->width || vp[3] != s->height) return false;
    // What the draw would do to each texel: nothing (no shader, blending, tests, fog, a full write
    // mask, solid fill, point sampling, white unmarked corners).
    const StateSettings& st = g_StateManager.Settings();
    const StateSettings::Sampler& sampler = st.samplers[0];
    if (Shader_GetApplied() || st.depthEnable || st.alphaTestEnable || st.blendEnable || st.fogEnable ||
        st.stencilEnable || (st.colourWriteMask & 15) != 15 || st.fillMode == 1 || st.fillMode == 2 ||
        sampler.magFilter == 1 || sampler.minFilter == 1 || sampler.mipFilter == 2)
        return false;
    uint32_t corners[4];
    // Asks the sink what it would make of four white corners; any change to them would show in a
    // real draw but not in a copy.
    DrawSink_Get()->QuadColours(0xFFFFFFFFu, corners);
    for (uint32_t c : corners)
        if (c != 0xFFFFFFFFu) return false;
    if (!MapsOntoViewport(w, h, DrawSink_Get()->Depth())) return false;
    // Draws queued earlier must reach the target first, or they would later land on top of the
    // copied picture.
    Batch_Flush();
    GPUTexture_Prepare(e->texture, true, -1, nullptr, 0, 0);
    GPUTexture_Prepare(to, true, -1, nullptr, 0, 0);
    // Preparing should leave both textures with a device object, but it is checked. A multisampled
    // target is left to the normal draw.
    if (!e->texture->device || !to->device || to->device->multisampled_ ||
        !g_GraphicsDevice->CopyTexture(e->texture->device->texture, to->device->texture))
        return false;
    ++g_SurfaceCopies;
    return true;
}

bool GR_Surface_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, uint32_t colour, float alpha) {
    SurfaceRecord* s = GR_Surface_Get(id);
    if (!s) {
        RaiseScriptError("Trying to use non-existing surface.");
        return false;
    }
    GR_Texture_DrawPart(s->texture, left, top, width, height, x, y, xscale, yscale, colour, alpha);
    return true;
}

// The angle comes in degrees and is passed on in radians: 90 becomes about 1.571.
void GR_Surface_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                            uint32_t c4, float alpha) {
    if (SurfaceRecord* s = GR_Surface_Get(id))
        GR_Texture_DrawGeneral(s->texture, left, top, width, height, x, y, xscale, yscale,
                               angle * kPi / 180.0f, c1, c2, c3, c4, alpha);
}

// Takes the area as edges and passes it on as a size: left 100 and right 500 become a width of
// 400.
void GR_Surface_DrawTiled(int32_t id, float x, float y, float xscale, float yscale, bool tileX, bool tileY,
                          float left, float top, float right, float bottom, uint32_t colour, float alpha) {
    if (SurfaceRecord* s = GR_Surface_Get(id))
        GR_Texture_DrawTiled(s->texture, 0, 0, x, y, xscale, yscale, tileX, tileY, left, top, right - left,
                             bottom - top, colour, alpha);
}

// ---------------------------------------------------------------------------------------------
// Read-back

TBitmap* GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h) {
    SurfaceRecord* s = GR_Surface_Get(id);
    GPUTexture* t = TextureOf(s);
    if (!g_GraphicsDevice || !t) return nullptr;
    // Pixels still waiting in the batch would be missing from the picture.
    Batch_Flush();
    if (t->format != SURFACE_RGBA8UNORM) {
        DebugConsole->Output("GR_Surface_Screenshot_Part - can't add surface with format %s, must be %s\n",
                             SurfaceFormat_GetName(t->format), SurfaceFormat_GetName(SURFACE_RGBA8UNORM));
        return nullptr;
    }
    // The bitmap's rows must stay addressable: at most 2 GiB of texels.
    if (w <= 0 || h <= 0 || static_cast<uint64_t>(w) * h * 4 > INT_MAX - 64) return nullptr;
    // Only reported, not refused. The sums are widened to 64 bits so a large x or y cannot
    // overflow past the check.
    if (x < 0 || y < 0 || static_cast<int64_t>(x) + w > t->width || static_cast<int64_t>(y) + h > t->height)
        DebugConsole->Output(
            "Trying to grab data from outside surface bounds: x = %d, y = %d, w = %d, h = %d\n", x, y, w, h);
    // Parts outside the surface stay transparent black.
    uint8_t* pixels = ReadBackTexture(t, x, y, w, h);
    // If the read-back gives nothing, a block of the same size takes its place, so the caller
    // still gets a bitmap of the size asked for.
    if (!pixels)
        pixels = static_cast<uint8_t*>(MemAlloc(static_cast<uint64_t>(w) * h * 4, __FILE__, __LINE__, true));
    TBitmap* bitmap = TBitmap_Create();
    bitmap->SetPixelFormat(7);
    bitmap->SetWidth(w);
    bitmap->SetHeight(h);
    uint8_t* line;
    int32_t stride;
    // One copy moves all rows, which relies on both blocks storing them as w * 4 bytes without
    // gaps.
    if (uint8_t* out = bitmap->GetScanLine(0, &line, &stride))
        memcpy(out, pixels, static_cast<size_t>(w) * h * 4);
    // The pixel block belongs to this function whichever way it was obtained; the bitmap passes to
    // the caller.
    MemFree(pixels);
    return bitmap;
}
