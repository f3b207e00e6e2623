// What the surface builtins need of the surface table: creation and lookup, render targets and
// drawing a surface's texture. The surface table installs these; until it does every entry is
// null, no surface exists and the builtins answer as for a missing surface.
#pragma once
#include <cstdint>

class GPUTexture;

constexpr int32_t REF_SURFACE = 0x8000004;

struct DrawSurfaceServices {
    // A new surface of the size and format (id -1: the table picks one); -1 when it cannot be made.
    int32_t (*create)(int32_t width, int32_t height, int32_t format);
    bool (*exists)(int32_t surface);
    // Whether the surface is on the target stack (it cannot be freed then).
    bool (*isTarget)(int32_t surface);
    // Frees the surface (not forced: the application surface stays).
    void (*free)(int32_t surface);
    bool (*resize)(int32_t surface, int32_t width, int32_t height);
    int32_t (*width)(int32_t surface);     // -1 when missing
    int32_t (*height)(int32_t surface);    // -1 when missing
    int32_t (*format)(int32_t surface);    // the surface format code, 0 when missing
    int32_t (*textureId)(int32_t surface); // -1 when missing
    GPUTexture* (*deviceTexture)(int32_t surface);
    bool (*setTarget)(int32_t slot, int32_t surface);
    bool (*resetTarget)();
    int32_t (*target)(int32_t slot); // the surface in a target slot, -1 none
    // Whether new surfaces get a depth buffer.
    void (*setDepthEnabled)(bool enabled);
    bool (*depthEnabled)();
    // The application surface's id, and asking for its size (applied before the next frame).
    int32_t (*applicationSurface)();
    void (*requestApplicationSize)(int32_t width, int32_t height);
    // Draws a rectangle (left, top, width, height) of the surface at (x, y), scaled, rotated by the
    // angle (degrees) about (x, y), with corner colour words top-left, top-right, bottom-right,
    // bottom-left (0xAABBGGRR).
    void (*drawPart)(int32_t surface, float left, float top, float width, float height, float x, float y,
                     float xscale, float yscale, float angle, const uint32_t colours[4]);
    // Tiles the scaled surface over (0, 0)-(right, bottom) through (x, y).
    void (*drawTiled)(int32_t surface, float x, float y, float xscale, float yscale, uint32_t colour,
                      float right, float bottom);
};
extern DrawSurfaceServices g_DrawSurfaceServices;
