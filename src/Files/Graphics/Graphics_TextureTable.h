// The texture table as far as sprites use it: entries named by texture id (-1: none) that own a
// GPUTexture, texture page entries (rectangles on a page, read in place from the data file's TPAG
// chunk and found by their file offset), and the textured-quad routines through which sprite
// frames reach the draw batch. Pages of the data file (TXTR), texture groups, on-demand loading
// and fallback pictures are not here: an entry is usable exactly when it holds a device texture.
#pragma once
#include <cstdint>

class GPUTexture;
class CBitmap32;

// A texture page entry: eleven little-endian int16 values, 22 bytes, used in place.
struct TPAGEntry {
    int16_t x, y, w, h;                    // source rectangle on the page
    int16_t xOffset, yOffset;              // drawn rectangle inside the untrimmed image
    int16_t cropWidth, cropHeight;         // size of the drawn (trimmed) rectangle
    int16_t originalWidth, originalHeight; // untrimmed size
    int16_t texture;                       // texture id (low 16 bits)
};
static_assert(sizeof(TPAGEntry) == 22, "a page entry is 22 bytes");

// The page entry a data-file reference names: the entry at that file offset when it is one of the
// TPAG chunk's entries, else null (so no number from the file is ever read as a pointer).
TPAGEntry* TPAGEntry_FromFileOffset(uint32_t offset);
// A new data file is being read: the lookup finds its TPAG chunk anew.
void TPAGEntry_ResetLookup();

struct TextureEntry {
    GPUTexture* texture = nullptr; // owned
    int16_t width = 0, height = 0; // size the texture is drawn at
    float texelWidth = 1, texelHeight = 1;
    int16_t originalWidth = 0, originalHeight = 0;
    bool inUse = false;
};

// Creation: the new texture id, -1 on failure.
int32_t GR_Texture_CreateFromBitmap(const CBitmap32* bitmap);
// Raw pixels when the byte count is width x height x 4 (rgba8unorm), else an encoded image.
int32_t GR_Texture_CreateFromData(int32_t width, int32_t height, const void* bytes, uint64_t count,
                                  int32_t format);
void GR_Texture_Free(int32_t id);
void GR_Texture_Preload(int32_t id);
// The entry when the id names a usable texture (its device objects made), else null.
TextureEntry* GR_Texture_Get(int32_t id, bool acceptFallback = false, bool force = false,
                             bool synchronous = false, bool throughGroup = true);
TextureEntry* GR_Texture_GetIfValid(int32_t id);
// Frees every entry (shutdown, tests).
void GR_Texture_FreeAll();

// Textured quads into the draw batch (24-byte textured vertices, triangle lists). Each answers
// whether something was submitted; a texture that cannot be used draws nothing and answers false.
// Angles are in radians, colours 0xBBGGRR, alpha 0..1.
bool GR_Texture_Draw(int32_t id, float x, float y);
bool TPAGEntry_Draw(TPAGEntry* entry, float x, float y);
bool GR_Texture_DrawExt(int32_t id, float xorigin, float yorigin, float x, float y, float xscale,
                        float yscale, float angle, uint32_t colour, float alpha);
bool TPAGEntry_DrawExt(TPAGEntry* entry, float xorigin, float yorigin, float x, float y, float xscale,
                       float yscale, float angle, uint32_t colour, float alpha);
bool GR_Texture_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, uint32_t colour, float alpha);
bool TPAGEntry_DrawPart(TPAGEntry* entry, float left, float top, float width, float height, float x, float y,
                        float xscale, float yscale, uint32_t colour, float alpha);
bool GR_Texture_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                            uint32_t c4, float alpha);
bool TPAGEntry_DrawGeneral(TPAGEntry* entry, float left, float top, float width, float height, float x,
                           float y, float xscale, float yscale, float angle, uint32_t c1, uint32_t c2,
                           uint32_t c3, uint32_t c4, float alpha);
bool TPAGEntry_DrawPos(TPAGEntry* entry, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                       float y4, uint32_t colour, float alpha);
bool GR_Texture_DrawTiled(int32_t id, float xorigin, float yorigin, float x, float y, float xscale,
                          float yscale, bool tileAcross, bool tileDown, float areaLeft, float areaTop,
                          float areaWidth, float areaHeight, uint32_t colour, float alpha);
bool TPAGEntry_DrawTiled(TPAGEntry* entry, float xorigin, float yorigin, float x, float y, float xscale,
                         float yscale, bool tileAcross, bool tileDown, uint32_t colour, float alpha);
