// The surface builtins over the surface table's services: creation and queries, render targets,
// drawing, copying, reading pixels and saving.
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Debug/Debug_Remote.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_SurfaceServices.h"
#include "Files/Room/Room_Main.h"
#include "Platform/MemoryManager.h"

// These builtins turn script arguments into calls on the surface services, which are null until
// start-up fills them. Existing raises an error for a missing surface, while the plain queries use
// Surface and answer with a fallback value. The drawing builtins funnel into DrawPart, or into
// drawTiled for tiling, with colour and alpha packed into one word per corner. Saving and pixel
// reading copy pixels back from the surface's GPU texture, and the copy builtins draw into the
// destination as a temporary render target.
DrawSurfaceServices g_DrawSurfaceServices;

namespace {

// This is the format a surface gets when the script names none, and the only one Save accepts.
constexpr int32_t kSurfaceRGBA8 = 6;
constexpr const char* kMissing = "Trying to use non-existing surface.";

DrawSurfaceServices& SurfaceServices() {
    return g_DrawSurfaceServices;
}
// With no service installed nothing exists, so callers take their missing-surface path.
bool Exists(int32_t surface) {
    return SurfaceServices().exists && SurfaceServices().exists(surface);
}
// This only extracts the index. Whether a surface stands behind it is for Exists or Existing to
// decide.
int32_t Surface(RValue* args, int i) {
    return ArgRefIndex(args, i, REF_SURFACE, nullptr, true, false);
}
// The surface argument, raising the missing-surface error when it names none.
bool Existing(RValue* args, int i, int32_t* surface) {
    *surface = Surface(args, i);
    // The index has been stored by now even if the test fails, so callers must use it only after a
    // true result.
    if (Exists(*surface)) return true;
    RaiseScriptError("%s", kMissing);
    return false;
}
// -1 marks a missing service. Stretched relies on this being below zero to stop before it divides.
int32_t Width(int32_t s) {
    return SurfaceServices().width ? SurfaceServices().width(s) : -1;
}
int32_t Height(int32_t s) {
    return SurfaceServices().height ? SurfaceServices().height(s) : -1;
}
int32_t Format(int32_t s) {
    return SurfaceServices().format ? SurfaceServices().format(s) : 0;
}

void DrawPart(int32_t surface, float left, float top, float w, float h, float x, float y, float xs, float ys,
              float angle, const uint32_t colours[4]) {
    if (SurfaceServices().drawPart)
        SurfaceServices().drawPart(surface, left, top, w, h, x, y, xs, ys, angle, colours);
}
// The four corners in one colour (0xBBGGRR) and alpha.
void DrawWhole(int32_t surface, float x, float y, float xs, float ys, float angle, int32_t colour,
               float alpha) {
    // One packed word is repeated for the four corners, and the source rectangle is the surface's
    // full size at the time of the call.
    const uint32_t word = Colour_ComposeARGB(static_cast<uint32_t>(colour), Alpha_ToByte(alpha));
    const uint32_t c[4] = {word, word, word, word};
    DrawPart(surface, 0, 0, static_cast<float>(Width(surface)), static_cast<float>(Height(surface)), x, y, xs,
             ys, angle, c);
}

void Save(int32_t surface, const char* file, int32_t x, int32_t y, int32_t w, int32_t h, const char* who) {
    // The pixels go to the PNG writer as they are read, with no conversion between formats, so any
    // other format is refused before the read-back.
    if (Format(surface) != kSurfaceRGBA8) {
        RaiseScriptError("%s: surface format is %s but must be %s", who, SurfaceFormat_Name(Format(surface)),
                         SurfaceFormat_Name(kSurfaceRGBA8));
        return;
    }
    GPUTexture* t = SurfaceServices().deviceTexture ? SurfaceServices().deviceTexture(surface) : nullptr;
    // An empty rectangle or a surface without a texture skips the read-back, and then no file is
    // written and no error is raised here.
    uint8_t* pixels = t && w > 0 && h > 0 ? ReadBackTexture(t, x, y, w, h) : nullptr;
    if (pixels && g_WritePngFile) g_WritePngFile(file, pixels, w, h);
    // The read-back buffer belongs to this function and is released whether or not a writer was
    // installed.
    MemFree(pixels);
}

void Copy(int32_t dest, int32_t x, int32_t y, int32_t source, int32_t left, int32_t top, int32_t w,
          int32_t h) {
    // The source texture is looked up before the target changes, so a failure here or in setTarget
    // returns with nothing to undo: no render state has been pushed yet.
    GPUTexture* t = SurfaceServices().deviceTexture ? SurfaceServices().deviceTexture(source) : nullptr;
    if (!t || !SurfaceServices().setTarget || !SurfaceServices().setTarget(0, dest)) return;
    g_RenderStateManager.PushState();
    // With blending off the source pixels replace those of the destination, alpha included, where
    // blending would mix them. With the depth test off none are rejected by depth.
    g_RenderStateManager.SetState(RS_ALPHABLENDENABLE, 0);
    g_RenderStateManager.SetState(RS_ZTESTENABLE, 0);
    GR_Surface_CopyRect(x, y, t, left, top, w, h);
    // Batched drawing has to go out while the destination is still the target and the two states
    // above are in force. After the lines below it would land on the previous target with the
    // restored states.
    Batch_Flush();
    g_RenderStateManager.PopState(false);
    // This balances the setTarget above, so every path that set the target also gives it back.
    if (SurfaceServices().resetTarget) SurfaceServices().resetTarget();
}

} // namespace

// ---- creation and queries ----

GFX_BUILTIN(F_SurfaceCreate) {
    const int32_t w = ArgInt32(args, 0), h = ArgInt32(args, 1);
    // Each failure stores -1 as well as raising the error, so the result does not look like a
    // usable surface id.
    if (w <= 0 || h <= 0) {
        RaiseScriptError(
            "Can't create a surface with either a width or height with a value less than or equal to zero");
        InitReal(&result, -1);
        return;
    }
    // The format is optional and sits in the third argument, so it may be read only when argc
    // covers it.
    const int32_t format = argc >= 3 ? ArgInt32(args, 2) : kSurfaceRGBA8;
    if (!GR_D3D_IsFormatRenderable(format)) {
        RaiseScriptError("Surface can't be created with format %d\n", format);
        InitReal(&result, -1);
        return;
    }
    const int32_t made = SurfaceServices().create ? SurfaceServices().create(w, h, format) : -1;
    InitRefValue(&result, REF_SURFACE, made);
    Debug_AddMarker(4, "Create %ix%i surface (id %i)", w, h, made);
}

GFX_BUILTIN(F_SurfaceFree) {
    const int32_t s = Surface(args, 0);
    // A negative index is ignored without an error, so freeing a surface variable that holds -1
    // does nothing.
    if (s < 0) return;
    // A surface on the target stack is still being drawn to, so it is refused here and has to be
    // taken off the stack first.
    if (SurfaceServices().isTarget && SurfaceServices().isTarget(s)) {
        RaiseScriptError(
            "Surface in use via surface_set_target(). It can not be freed until it has been removed "
            "from the surface stack.");
        return;
    }
    if (SurfaceServices().free) SurfaceServices().free(s);
    Debug_AddMarker(4, "Free surface (id %i)", s);
}

GFX_BUILTIN(F_SurfaceResize) {
    const int32_t s = Surface(args, 0), w = ArgInt32(args, 1), h = ArgInt32(args, 2);
    // Both sides may run from 1 to 8192 inclusive. The test comes before the application surface
    // is singled out, so a requested size obeys the same limits.
    if (w < 1 || w > 8192 || h < 1 || h > 8192) {
        RaiseScriptError("Invalid surface dimensions");
        return;
    }
    // The application surface's size is only requested (room drawing applies it), also before the
    // surface is first made.
    if (SurfaceServices().applicationSurface && s == SurfaceServices().applicationSurface()) {
        // Success is reported as soon as the request is made, although the surface still has its
        // old size at that point.
        if (SurfaceServices().requestApplicationSize) SurfaceServices().requestApplicationSize(w, h);
        InitBoolValue(&result, 1);
        return;
    }
    if (!Exists(s)) {
        RaiseScriptError("Surface does not exist");
        return;
    }
    if (SurfaceServices().resize && SurfaceServices().resize(s, w, h)) InitBoolValue(&result, 1);
    Debug_AddMarker(4, "Resize surface to %ix%i (id %i)", w, h, s);
}

GFX_BUILTIN(F_SurfaceExists) {
    // Undefined, structs and other references answer false without an error.
    const RValue& a = args[0];
    // The kinds are filtered before ArgRef is called, so values that can never be a surface do not
    // reach the conversion. Plain numbers do pass the filter and are looked up as indices.
    bool exists = false;
    if (a.Kind() != KIND_UNDEFINED && a.Kind() != KIND_STRUCT &&
        (a.Kind() != KIND_REF || RefValueType(&a) == REF_SURFACE))
        exists = Exists(static_cast<int32_t>(ArgRef(args, 0, REF_SURFACE, true)));
    InitBoolValue(&result, exists ? 1 : 0);
}

GFX_BUILTIN(F_SurfaceGetWidth) {
    InitReal(&result, Width(Surface(args, 0)));
}
GFX_BUILTIN(F_SurfaceGetHeight) {
    InitReal(&result, Height(Surface(args, 0)));
}
GFX_BUILTIN(F_SurfaceGetFormat) {
    const int32_t s = Surface(args, 0);
    // The format is asked for only when the surface exists; otherwise the answer is 0.
    InitReal(&result, Exists(s) ? Format(s) : 0);
}
GFX_BUILTIN(F_SurfaceGetTexture) {
    const int32_t s = Surface(args, 0);
    // The value is stored as a 64-bit integer by setting the fields directly. -1 stands for no
    // texture, which Texture_ArgId also reads as none when a script passes it on.
    result.kind = KIND_INT64;
    result.flags = 0;
    result.v64 = Exists(s) && SurfaceServices().textureId ? SurfaceServices().textureId(s) : -1;
}
GFX_BUILTIN(F_SurfaceDepthDisable) {
    // The script speaks of disabling and the service of enabling, so the flag is inverted: true
    // here stores false. F_SurfaceGetDepthDisable inverts it back, and answers false when there is
    // no service.
    if (SurfaceServices().setDepthEnabled) SurfaceServices().setDepthEnabled(!ArgBool(args, 0));
}
GFX_BUILTIN(F_SurfaceGetDepthDisable) {
    InitBoolValue(&result, SurfaceServices().depthEnabled && !SurfaceServices().depthEnabled() ? 1 : 0);
}

// ---- targets ----

GFX_BUILTIN(F_SurfaceSetTarget) {
    const int32_t s = Surface(args, 0);
    // The short form always binds slot 0; F_SurfaceSetTargetExt takes the slot from the script.
    InitBoolValue(&result, SurfaceServices().setTarget && SurfaceServices().setTarget(0, s) ? 1 : 0);
}
GFX_BUILTIN(F_SurfaceSetTargetExt) {
    const int32_t slot = ArgInt32(args, 0), s = Surface(args, 1);
    InitBoolValue(&result, SurfaceServices().setTarget && SurfaceServices().setTarget(slot, s) ? 1 : 0);
}
GFX_BUILTIN(F_SurfaceResetTarget) {
    InitBoolValue(&result, SurfaceServices().resetTarget && SurfaceServices().resetTarget() ? 1 : 0);
}
GFX_BUILTIN(F_SurfaceGetTarget) {
    InitReal(&result, SurfaceServices().target ? SurfaceServices().target(0) : -1);
}
GFX_BUILTIN(F_SurfaceGetTargetExt) {
    const int32_t slot = ArgInt32(args, 0);
    // Only slots 0 to 3 are passed to the service. Any other slot answers -1, the same as a
    // missing service.
    InitReal(&result,
             slot >= 0 && slot <= 3 && SurfaceServices().target ? SurfaceServices().target(slot) : -1);
}

// ---- pixels, saving and copying ----

GFX_BUILTIN(F_SurfaceGetPixelExt) {
    // The result is set before any check so that an early return still leaves a number, which
    // F_SurfaceGetPixel then works on.
    InitReal(&result, 0);
    int32_t s;
    if (!Existing(args, 0, &s)) return;
    GPUTexture* t = SurfaceServices().deviceTexture ? SurfaceServices().deviceTexture(s) : nullptr;
    // A one by one rectangle is read back from the GPU for every call, so reading many pixels this
    // way is slow.
    uint8_t* pixel = t ? ReadBackTexture(t, ArgInt32(args, 1), ArgInt32(args, 2), 1, 1) : nullptr;
    // The surface's format decides how the bytes are turned into a value, and a negative return
    // means that format is not handled.
    if (Pixel_ToValue(&result, pixel, Format(s)) < 0)
        RaiseScriptError("F_SurfaceGetPixelExt trying to get pixel from surface with unsupported format %s",
                         SurfaceFormat_Name(Format(s)));
    MemFree(pixel);
}

GFX_BUILTIN(F_SurfaceGetPixel) {
    // The extended builtin does all the checking and reading, so both raise the same errors; this
    // one only strips the alpha afterwards.
    F_SurfaceGetPixelExt(result, self, other, argc, args);
    Pixel_DropAlpha(&result);
}

GFX_BUILTIN(F_SurfaceSave) {
    int32_t s;
    if (!Existing(args, 0, &s)) return;
    // The whole surface is saved as a rectangle from 0, 0 with its current width and height.
    Save(s, ArgString(args, 1), 0, 0, Width(s), Height(s), "F_SurfaceSave");
}
GFX_BUILTIN(F_SurfaceSavePart) {
    int32_t s;
    if (!Existing(args, 0, &s)) return;
    Save(s, ArgString(args, 1), ArgInt32(args, 2), ArgInt32(args, 3), ArgInt32(args, 4), ArgInt32(args, 5),
         "F_SurfaceSavePart");
}
GFX_BUILTIN(F_SurfaceCopy) {
    int32_t dest, source;
    // The destination is checked first and the test stops there, so two missing surfaces raise one
    // error. Both are known to exist before Copy touches the render target.
    if (!Existing(args, 0, &dest) || !Existing(args, 3, &source)) return;
    Copy(dest, ArgInt32(args, 1), ArgInt32(args, 2), source, 0, 0, Width(source), Height(source));
}
GFX_BUILTIN(F_SurfaceCopyPart) {
    int32_t dest, source;
    if (!Existing(args, 0, &dest) || !Existing(args, 3, &source)) return;
    Copy(dest, ArgInt32(args, 1), ArgInt32(args, 2), source, ArgInt32(args, 4), ArgInt32(args, 5),
         ArgInt32(args, 6), ArgInt32(args, 7));
}

// ---- drawing ----

GFX_BUILTIN(F_DrawSurface) {
    int32_t s;
    // White leaves the surface's own colours unchanged, and the alpha is the one currently set for
    // drawing.
    if (Existing(args, 0, &s))
        DrawWhole(s, ArgFloat(args, 1), ArgFloat(args, 2), 1, 1, 0, 0xFFFFFF, Draw_GetAlpha());
}
GFX_BUILTIN(F_DrawSurfaceExt) {
    int32_t s;
    if (Existing(args, 0, &s))
        DrawWhole(s, ArgFloat(args, 1), ArgFloat(args, 2), ArgFloat(args, 3), ArgFloat(args, 4),
                  ArgFloat(args, 5), ArgInt32(args, 6), ArgFloat(args, 7));
}
namespace {
void Stretched(RValue* args, int32_t colour, float alpha) {
    int32_t s;
    if (!Existing(args, 0, &s)) return;
    const float w = static_cast<float>(Width(s)), h = static_cast<float>(Height(s));
    // The sizes become divisors below, so zero has to stop here, as does the -1 of a missing
    // service.
    if (w <= 0 || h <= 0) return;
    // The wanted size is turned into a scale: a surface 64 wide drawn at width 160 gets 160 / 64 =
    // 2.5.
    DrawWhole(s, ArgFloat(args, 1), ArgFloat(args, 2), ArgFloat(args, 3) / w, ArgFloat(args, 4) / h, 0,
              colour, alpha);
}
void Part(RValue* args, float xs, float ys, int32_t colour, float alpha) {
    int32_t s;
    if (!Existing(args, 0, &s)) return;
    const uint32_t word = Colour_ComposeARGB(static_cast<uint32_t>(colour), Alpha_ToByte(alpha));
    const uint32_t c[4] = {word, word, word, word};
    // Arguments 1 to 4 are the rectangle inside the surface and 5 and 6 the place to draw it. The
    // rectangle is passed on without being clipped to the surface's size.
    DrawPart(s, ArgFloat(args, 1), ArgFloat(args, 2), ArgFloat(args, 3), ArgFloat(args, 4), ArgFloat(args, 5),
             ArgFloat(args, 6), xs, ys, 0, c);
}
void Tiled(RValue* args, float xs, float ys, int32_t colour, float alpha) {
    int32_t s;
    // The tiles fill the area of the current room, so without a room there is no extent to cover
    // and nothing is drawn. The surface is checked first, so a missing one still raises its error.
    if (!Existing(args, 0, &s) || !Run_CurrentRoom || !SurfaceServices().drawTiled) return;
    SurfaceServices().drawTiled(s, ArgFloat(args, 1), ArgFloat(args, 2), xs, ys,
                                Colour_ComposeARGB(static_cast<uint32_t>(colour), Alpha_ToByte(alpha)),
                                static_cast<float>(Run_CurrentRoom->width),
                                static_cast<float>(Run_CurrentRoom->height));
}
} // namespace
GFX_BUILTIN(F_DrawSurfaceStretched) {
    Stretched(args, 0xFFFFFF, Draw_GetAlpha());
}
GFX_BUILTIN(F_DrawSurfaceStretchedExt) {
    Stretched(args, ArgInt32(args, 5), ArgFloat(args, 6));
}
GFX_BUILTIN(F_DrawSurfacePart) {
    Part(args, 1, 1, 0xFFFFFF, Draw_GetAlpha());
}
GFX_BUILTIN(F_DrawSurfacePartExt) {
    Part(args, ArgFloat(args, 7), ArgFloat(args, 8), ArgInt32(args, 9), ArgFloat(args, 10));
}
GFX_BUILTIN(F_DrawSurfaceGeneral) {
    int32_t s;
    if (!Existing(args, 0, &s)) return;
    // One alpha argument is shared by the four corners, which suits the drawPart service, since it
    // takes the alpha of the first corner only. The colours come from arguments 10 to 13.
    const uint32_t alpha = Alpha_ToByte(ArgFloat(args, 14));
    uint32_t c[4];
    for (int k = 0; k < 4; ++k)
        c[k] = Colour_ComposeARGB(static_cast<uint32_t>(ArgInt32(args, 10 + k)), alpha);
    DrawPart(s, ArgFloat(args, 1), ArgFloat(args, 2), ArgFloat(args, 3), ArgFloat(args, 4), ArgFloat(args, 5),
             ArgFloat(args, 6), ArgFloat(args, 7), ArgFloat(args, 8), ArgFloat(args, 9), c);
}
GFX_BUILTIN(F_DrawSurfaceTiled) {
    Tiled(args, 1, 1, 0xFFFFFF, Draw_GetAlpha());
}
GFX_BUILTIN(F_DrawSurfaceTiledExt) {
    // The scales sit in arguments 3 and 4, directly after the position, since tiling takes no
    // source rectangle.
    Tiled(args, ArgFloat(args, 3), ArgFloat(args, 4), ArgInt32(args, 5), ArgFloat(args, 6));
}
