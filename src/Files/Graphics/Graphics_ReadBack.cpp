/*
 * Moves pixels between CPU memory and textures and copies a texture area onto the current render
 * target. Each transfer first flushes the batch, so that draws already queued take effect before
 * the pixels are read or replaced. Reads and writes share one clipping step, and their CPU blocks
 * keep the size of the requested rectangle even when part of it lies outside the texture. The
 * screen and single-pixel reads are built on the texture read.
 */
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Files/Code/Code_Value.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_RenderTarget.h"
#include "Files/Graphics/Graphics_View.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// The part of (x, y, w, h) inside a width x height texture.
struct Clip {
    int32_t x, y, w, h;
    bool clipped;
};
// Answers false when nothing overlaps. The sums are made in 64 bits so that x + w cannot overflow.
// For a texture 100 wide, x = -10 and w = 30 give x = 0 and w = 20, marked as clipped.
bool ClipTo(const GPUTexture* t, int32_t x, int32_t y, int32_t w, int32_t h, Clip* c) {
    int64_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    int64_t x1 = std::min<int64_t>(static_cast<int64_t>(x) + w, t->width);
    int64_t y1 = std::min<int64_t>(static_cast<int64_t>(y) + h, t->height);
    if (x1 <= x0 || y1 <= y0) return false;
    *c = {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
          static_cast<int32_t>(y1 - y0), x0 != x || y0 != y || x1 - x0 != w || y1 - y0 != h};
    return true;
}

constexpr uint64_t kLargestBlock = 1ull << 31;
} // namespace

// The caller owns the returned block and releases it with MemFree. It holds w x h pixels in the
// texture's own format, in rows without padding; null means that nothing was read.
uint8_t* ReadBackTexture(GPUTexture* t, int32_t x, int32_t y, int32_t w, int32_t h) {
    Batch_Flush();
    Clip c;
    if (!t || w <= 0 || h <= 0 || !ClipTo(t, x, y, w, h, &c)) return nullptr;
    const int32_t bpp = SurfaceFormat_BytesPerPixel(t->format);
    const uint64_t bytes = static_cast<uint64_t>(w) * h * bpp;
    if (bytes > kLargestBlock || !g_GraphicsDevice) return nullptr;
    GPUTexture_Prepare(t, true, -1, nullptr, 0, 0);
    if (!t->device || !t->device->texture) return nullptr;
    uint8_t* block = static_cast<uint8_t*>(MemAlloc(bytes, __FILE__, __LINE__, true));
    // Skips the rows and pixels that lie before the texture. With x = -10, y = -5, w = 30 and 4
    // bytes per pixel, the offset is (5 * 30 + 10) * 4 = 640 bytes. The row pitch stays that of
    // the requested width.
    uint8_t* at = block + (static_cast<uint64_t>(c.y - y) * w + (c.x - x)) * bpp;
    if (!g_GraphicsDevice->ReadTexture(t->device->texture, c.x, c.y, c.w, c.h, at, w * bpp)) {
        MemFree(block);
        return nullptr;
    }
    return block;
}

uint8_t* ReadBackTextureRect(GPUTexture* t, int32_t x, int32_t y, int32_t w, int32_t h) {
    return ReadBackTexture(t, x, y, w, h);
}

uint8_t* ReadBackScreen(int32_t x, int32_t y, int32_t w, int32_t h, int32_t* format) {
    // The format is reported even if the read then fails; it is 0 without a window target.
    if (format) *format = g_WindowTarget ? g_WindowTarget->format : 0;
    return ReadBackTexture(g_WindowTarget, x, y, w, h);
}

void WriteTextureRect(const uint8_t* pixels, GPUTexture* t, int32_t x, int32_t y, int32_t w, int32_t h) {
    Batch_Flush();
    Clip c;
    if (!t || !pixels || w <= 0 || h <= 0 || !ClipTo(t, x, y, w, h, &c)) return;
    const int32_t bpp = SurfaceFormat_BytesPerPixel(t->format);
    const uint8_t* first = pixels + (static_cast<uint64_t>(c.y - y) * w + (c.x - x)) * bpp;
    // The CPU copy, when there is one, stays the texture's truth for re-creation.
    if (t->cpuCopy && !SurfaceFormat_BlockBytes(t->format))
        for (int32_t r = 0; r < c.h; ++r)
            memcpy(t->cpuCopy + (static_cast<uint64_t>(c.y + r) * t->width + c.x) * bpp,
                   first + static_cast<uint64_t>(r) * w * bpp, static_cast<size_t>(c.w) * bpp);
    GPUTexture_Prepare(t, true, -1, nullptr, 0, 0);
    if (!g_GraphicsDevice || !t->device || !t->device->texture) return;
    if (!c.clipped) {
        g_GraphicsDevice->UpdateTexture(t->device->texture, 0, x, y, w, h, pixels, w * bpp);
        return;
    }
    // Clipped rows are narrower than their spacing in the source, so each is uploaded by itself
    // from its own start.
    for (int32_t r = 0; r < c.h; ++r)
        g_GraphicsDevice->UpdateTexture(t->device->texture, 0, c.x, c.y + r, c.w, 1,
                                        first + static_cast<uint64_t>(r) * w * bpp, w * bpp);
}

void GR_Surface_CopyRect(int32_t dx, int32_t dy, GPUTexture* source, int32_t sx, int32_t sy, int32_t w,
                         int32_t h) {
    Batch_Flush();
    if (!source || !g_GraphicsDevice || source->width <= 0 || source->height <= 0) return;
    // The view is replaced for this one quad, so the three matrices are kept to be put back
    // afterwards.
    Matrix44 saved[3];
    for (int32_t i = 0; i < 3; ++i)
        Graphics_GetMatrix(i, &saved[i]);
    // A view covering the current target, pixel for pixel.
    const RenderTargetLevel& level = GR_D3D_GetRenderTargetLevel(GR_D3D_GetRenderTargetTop());
    float tw = static_cast<float>(level.colour[0] ? level.colour[0]->width : g_Display.windowWidth);
    float th = static_cast<float>(level.colour[0] ? level.colour[0]->height : g_Display.windowHeight);
    Matrix44 view, projection;
    // The camera looks along +z from -16000, so the quad at z = 0 lies 16000 away, about the
    // middle of the 1 to 32000 depth range. The negative height puts y = 0 at the top.
    Matrix_BuildLookAt(&view, tw * 0.5f, th * 0.5f, -16000.0f, tw * 0.5f, th * 0.5f, 0.0f, 0.0f, 1.0f, 0.0f);
    Matrix_BuildOrtho(&projection, tw, -th, 1.0f, 32000.0f);
    Graphics_SetViewProjection(nullptr, &view, &projection);
    g_GraphicsDevice->SetViewport(0, 0, static_cast<int32_t>(tw), static_cast<int32_t>(th));
    g_GraphicsDevice->SetScissor(0, 0, static_cast<int32_t>(tw), static_cast<int32_t>(th));
    struct V {
        float u, v;
        uint32_t colour;
        float x, y, z;
    };
    if (V* v = static_cast<V*>(Batch_AllocVerts(PRIM_TRILIST, source, VERTEX_FORMAT_TEXTURED, 6))) {
        // Corners in float: a script's position plus size may pass the integer range.
        float x0 = static_cast<float>(dx), y0 = static_cast<float>(dy);
        float x1 = x0 + static_cast<float>(w), y1 = y0 + static_cast<float>(h);
        // Pixels become fractions of the source: sx = 16 and w = 32 on a width of 64 give 0.25 to
        // 0.75.
        float u0 = static_cast<float>(sx) / source->width, v0 = static_cast<float>(sy) / source->height;
        float u1 = (static_cast<float>(sx) + static_cast<float>(w)) / source->width,
              v1 = (static_cast<float>(sy) + static_cast<float>(h)) / source->height;
        const V quad[6] = {{u0, v0, 0xFFFFFFFFu, x0, y0, 0}, {u1, v0, 0xFFFFFFFFu, x1, y0, 0},
                           {u0, v1, 0xFFFFFFFFu, x0, y1, 0}, {u1, v0, 0xFFFFFFFFu, x1, y0, 0},
                           {u1, v1, 0xFFFFFFFFu, x1, y1, 0}, {u0, v1, 0xFFFFFFFFu, x0, y1, 0}};
        memcpy(v, quad, sizeof quad);
    }
    // The quad must be drawn before the matrices and viewport are restored, or it would be placed
    // by the caller's view.
    Batch_Flush();
    Graphics_SetViewProjection(&saved[MATRIX_WORLD], &saved[MATRIX_VIEW], &saved[MATRIX_PROJECTION]);
    const int32_t* vp = g_ViewState.deviceViewport;
    GR_D3D_SetViewport(vp[0], vp[1], vp[2], vp[3]);
}

bool Graphics_ReadPixel(int32_t x, int32_t y, RValue* result) {
    // Set first, so a failed read leaves a real 0 in the result.
    InitReal(result, 0);
    int32_t format = 0;
    uint8_t* px = ReadBackScreen(x, y, 1, 1, &format);
    if (!px) return false;
    // The four-byte copy below fits just this format; others are refused after freeing the block.
    if (format != SURFACE_RGBA8UNORM) {
        MemFree(px);
        return false;
    }
    uint32_t word;
    // On a little-endian machine red lands in the lowest byte: the bytes 10, 20, 30, FF
    // (hexadecimal) become 0xFF302010. A double holds any 32-bit value exactly.
    memcpy(&word, px, 4);
    MemFree(px);
    InitReal(result, static_cast<double>(word));
    return true;
}
