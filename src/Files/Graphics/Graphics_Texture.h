// The texture table: one entry per texture page of the data file (TXTR), per surface and per
// texture made at run time, named everywhere by its texture id (the entry's index; -1 none). Page
// entries (TPAGEntry, read in place from the TPAG chunk) name rectangles on pages. This layer makes
// and frees entries, makes a texture usable before it is drawn (loading its page through the
// texture load manager, or borrowing a fallback picture while it loads) and holds the textured-quad
// routines that sprites, surfaces, backgrounds, tiles and glyphs are drawn with. Main thread only.
//
// Page entries and script values: scripts hand page entries around as pointer values. A value is
// only ever read as a page entry when it is one the table knows (the TPAG chunk's entries and the
// entries registered with TPAGEntry_SetTexture): TPAGEntry_FromValue answers null for any other
// number or address. The texture of a page entry is held in full beside the entry: the entry's own
// 16-bit field keeps only the low bits, so ids above 32767 must be read with TPAGEntry_GetTexture.
#pragma once
#include <cstdint>

class GPUTexture;
class CBitmap32;

#pragma pack(push, 1)
struct TPAGEntry {
    int16_t x, y, w, h;                    // source rectangle on the page
    int16_t xOffset, yOffset;              // where the trimmed picture sits in the untrimmed image
    int16_t cropWidth, cropHeight;         // the drawn (trimmed) size
    int16_t originalWidth, originalHeight; // the untrimmed image
    int16_t texture;                       // in the file: TXTR index; after loading: texture id (low bits)
};
#pragma pack(pop)
static_assert(sizeof(TPAGEntry) == 22, "page entries are 22 bytes");

struct TextureEntry {
    GPUTexture* texture;           // null while not loaded; with borrowed set it belongs to another entry
    int32_t width, height;         // the size it is drawn at
    float texelWidth, texelHeight; // 1 / decoded size
    int32_t originalWidth, originalHeight;
    int32_t mipLevels;
    int32_t txtrIndex;  // -1 unless made from the data file
    int32_t fileNumber; // among its group's external page files
    int32_t group;      // -1 none
    int32_t loadError;  // -1 after its external page could not be read
    bool inUse;
    bool borrowed;
    bool defaultGroup;
};

// The table (entries by id) and its size.
TextureEntry* GR_Texture_Entry(int32_t id);
int32_t GR_Texture_Count();

// Creation; each answers the new id (-1 on failure where stated).
// The first free slot of the table (grown by one when none is free), cleared and marked in use.
int32_t GR_Texture_AllocSlot();
int32_t GR_Texture_CreateFromTXTR(const uint8_t* data, uint32_t size, bool scalable);
// Raw pixels when the byte count is width x height x the format's bytes per pixel, otherwise an
// encoded image (-1 when neither).
int32_t GR_Texture_CreateFromData(int32_t width, int32_t height, const uint8_t* bytes, uint64_t count,
                                  int32_t format);
// White texels with the given alpha (font glyph sheets); -1 on failure.
int32_t GR_Texture_CreateFromAlpha(int32_t width, int32_t height, const uint8_t* alpha);
int32_t GR_Texture_CreateFromBitmap(const CBitmap32* bitmap);
// A device texture (render target with flag 0x2, depth unless surface depth is off
// (g_SurfaceDepthEnabled), extra flag in bit 3); -1 when the size is not positive or beyond the
// device's largest texture.
int32_t GR_Texture_CreateRenderTarget(int32_t width, int32_t height, bool renderTarget, bool extraFlag,
                                      int32_t format);
// An encoded image held in memory (the texture takes the data), not scalable.
int32_t GR_Texture_CreateFromFileData(const uint8_t* data, uint32_t size);

// Access.
bool GR_Texture_Prepare(int32_t id, bool acceptFallback, bool force, bool synchronous, bool throughGroup);
TextureEntry* GR_Texture_Get(int32_t id, bool acceptFallback, bool force, bool synchronous,
                             bool throughGroup);
TextureEntry* GR_Texture_GetIfValid(int32_t id);
GPUTexture* GR_Texture_GetGPUTexture(int32_t id);
// The share of the texture coordinate range the image covers (1.0 for -1, an unused id, or a value
// that is neither a usable id nor a known page entry). A value at or above the table's size is
// looked up as a page entry.
float GR_Texture_GetTexelWidth(int64_t textureOrEntry);
float GR_Texture_GetTexelHeight(int64_t textureOrEntry);
void GR_Texture_Preload(int32_t id);
void GR_Texture_SetPriority(int32_t id, double priority);
bool SurfaceFormat_IsSupported(int32_t format);

// Lifetime.
void GR_Texture_Free(int32_t id);
void GR_Texture_UpdateGroupState(int32_t id);
void GR_Texture_FlushAll(bool all);
void GR_Texture_ResetTable();
void GR_Texture_FreeAll();

// Page entries.
// The texture id of a known page entry (-1 for an unknown one).
int32_t TPAGEntry_GetTexture(const TPAGEntry* entry);
// Gives a run-time page entry (sprite frames, glyph sheets) its texture: stores the low bits in the
// entry and remembers the whole id, which also makes the entry known. TPAGEntry_Forget before the
// entry's memory goes.
void TPAGEntry_SetTexture(TPAGEntry* entry, int32_t id);
void TPAGEntry_Forget(const TPAGEntry* entry);
// The known page entry at that address (a script's pointer value), or null.
TPAGEntry* TPAGEntry_FromValue(int64_t value);
// Whether a texture argument names a page entry rather than a texture id: a value at or above the
// table's size (and not -1).
bool Texture_ValueIsPageEntry(int64_t value);

// The TXTR reader (binds the TPAG entries to texture ids) and the texture id of TXTR entry n.
bool Texture_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize);
int32_t Texture_FromTXTRIndex(int32_t index);
int32_t Texture_TXTRCount();

// Drawing: each answers true when something was submitted. Colours are 0xBBGGRR, alpha 0..1,
// angles in radians. Texture ids are prepared first and draw nothing when that fails.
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
// Corner colours top-left, top-right, bottom-right, bottom-left.
bool GR_Texture_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                            uint32_t c4, float alpha);
bool TPAGEntry_DrawGeneral(TPAGEntry* entry, float left, float top, float width, float height, float x,
                           float y, float xscale, float yscale, float angle, uint32_t c1, uint32_t c2,
                           uint32_t c3, uint32_t c4, float alpha);
// The crop rectangle stretched onto four corners (top-left, top-right, bottom-right, bottom-left).
bool TPAGEntry_DrawPos(TPAGEntry* entry, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                       float y4, uint32_t colour, float alpha);
bool GR_Texture_DrawTiled(int32_t id, float xorigin, float yorigin, float x, float y, float xscale,
                          float yscale, bool tileX, bool tileY, float areaLeft, float areaTop,
                          float areaWidth, float areaHeight, uint32_t colour, float alpha);
// Tiled over the view's culling rectangle.
bool TPAGEntry_DrawTiled(TPAGEntry* entry, float xorigin, float yorigin, float x, float y, float xscale,
                         float yscale, bool tileX, bool tileY, uint32_t colour, float alpha);

// One textured quad into the batch: corners top-left, top-right, bottom-right, bottom-left, with a
// colour each, at depth z. False when the batch cannot take it.
bool GR_Texture_WriteQuad(GPUTexture* texture, const float corners[4][2], float u0, float v0, float u1,
                          float v1, const uint32_t colours[4], float z);

// What the texture table asks of areas built later (null: none).
struct TextureServices {
    // The texture id of a sprite's first frame (its first page entry's texture, else its first
    // texture id), -1 when the sprite does not exist or has no frames: the fallback sprite.
    int32_t (*spriteFirstTexture)(int32_t sprite);
    // The camera drawn through has a perspective projection (tiled page entries then draw once).
    bool (*cameraIsPerspective)();
};
extern TextureServices g_TextureServices;

// Texture debug lines ("Texture unpacked - ...", "Texture flushed - ...") for a device texture's
// owner; callers call them only while texture debug messages are on.
void TextureDebug_LogUnpacked(GPUTexture* texture);
void TextureDebug_LogFlushed(GPUTexture* texture);
