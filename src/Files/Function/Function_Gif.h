// Animated GIF capture: gif_open, gif_add_surface, gif_save and gif_save_buffer. Frames are
// reduced to 256 colours by the NeuQuant quantiser (a palette per frame) or the fixed 3-3-2 cube,
// and giflib encodes the whole file into a runner buffer.
#pragma once
#include <cstdint>

struct RValue;
class CInstance;

// A new GIF of that size (background: cube index of the colour when given); its index or -1.
int32_t Gif_Open(int32_t width, int32_t height, bool hasBackground, uint32_t background);
// Appends a frame taken from RGBA8 pixels of a surface of sw x sh, its top-left corner at (x, y)
// of the surface. 0 when handled, -1 for an unknown GIF.
int32_t Gif_AddPixels(int32_t gif, const uint8_t* pixels, int32_t sw, int32_t sh, int32_t delay, int32_t x,
                      int32_t y, bool quantise);
// Encodes the GIF into its buffer and ends it; the buffer's index, or -1 for an unknown GIF.
int32_t Gif_Finish(int32_t gif);
// Closes every capture never saved (the game ends), freeing what each holds.
void Gif_FreeAll();
// The cube index of an engine colour (red in the low byte).
uint8_t Gif_CubeIndex(uint32_t colour);

void F_GifOpen(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GifAddSurface(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GifSave(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GifSaveBuffer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
