// Moving pixels between device textures and memory, and copying a rectangle of one texture into
// the current render target. Each operation first submits the draw batch, so pending drawing
// reaches the texture before it is read or written. Pixel blocks are width x height texels of
// the texture's format, rows top first, in runner memory (MemFree) owned by the caller.
#pragma once
#include <cstdint>

class GPUTexture;
struct RValue;

// Reads a rectangle; parts outside the texture stay zero. Null when nothing of the rectangle lies
// inside the texture, the texture has no device copy, or the block would exceed 2 GiB.
uint8_t* ReadBackTexture(GPUTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h);
uint8_t* ReadBackTextureRect(GPUTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h);
// The same on the window target; format receives the window target's surface format.
uint8_t* ReadBackScreen(int32_t x, int32_t y, int32_t w, int32_t h, int32_t* format);
// Writes w x h texels (rows of w) into the texture, clipped to it.
void WriteTextureRect(const uint8_t* pixels, GPUTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h);
// Draws a rectangle of the source texture at (dx, dy) of the current target, 1:1, through the
// batch with the render states in force.
void GR_Surface_CopyRect(int32_t dx, int32_t dy, GPUTexture* source, int32_t sx, int32_t sy, int32_t w,
                         int32_t h);
// The window target's pixel at (x, y) as a colour number (red in the low byte, alpha in the top);
// false and 0 when nothing could be read.
bool Graphics_ReadPixel(int32_t x, int32_t y, RValue* result);
