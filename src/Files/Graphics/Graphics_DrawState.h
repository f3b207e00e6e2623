// The draw state every 2D drawing call reads: the draw colour and alpha, the circle precision with
// its cosine and sine tables, the draw depth (z of every vertex), the corner-id flag and the quad
// corner colours of sprite, text and texture drawing, plus the primitive being built vertex by
// vertex. Main thread only; plain globals.
#pragma once
#include <cstdint>

class GPUTexture;

// A textured batch vertex as the batch stores it (24 bytes).
struct BatchTexturedVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
// An untextured batch vertex (16 bytes).
struct BatchColouredVertex {
    float x, y, z;
    uint32_t colour;
};

constexpr int32_t kCircleTableSize = 65;
constexpr int32_t kPrimitiveMaxVertices = 1001;

// Where a texture-page entry's picture lies: the source rectangle on its page, the drawn (crop)
// size and the texture id it names.
struct DrawPageEntry {
    int32_t x, y, w, h;
    int32_t xOffset, yOffset;
    int32_t cropWidth, cropHeight;
    int32_t originalWidth, originalHeight;
    int32_t texture;
};

// What drawing needs of the texture table (installed by it; null entries: no textures, no ids are
// usable and no value is a page entry).
struct DrawTextureServices {
    // Makes a texture id usable (loading it when needed); false for ids that are not.
    bool (*prepare)(int32_t textureId);
    // The device texture of a usable id, or null.
    GPUTexture* (*deviceTexture)(int32_t textureId);
    // The original (decoded) size of a texture id; false when unknown.
    bool (*originalSize)(int32_t textureId, int32_t* width, int32_t* height);
    // The page entry at an address that sprite_get_texture and its kin hand out; false when the
    // value names no page entry.
    bool (*pageEntry)(intptr_t address, DrawPageEntry* out);
    // The texture table's capacity: values below it are ids, larger ones page-entry addresses.
    int32_t (*tableCapacity)();
    // Drops the device copies of every texture not marked to be kept (draw_texture_flush).
    void (*flushAll)();
    // The global texture scale for images decoded from now on (a positive power of two).
    void (*setGlobalScale)(int32_t scale);
    // The share of the texture coordinate range a texture's picture covers (width and height times
    // the texel size); false for unknown ids.
    bool (*coverage)(int32_t textureId, float* width, float* height);
};
extern DrawTextureServices g_DrawTextureServices;

struct DrawState {
    uint32_t colour = 0xFF000000u;        // alpha << 24 | blue << 16 | green << 8 | red
    uint32_t alphaByte = 255;             // 0..255
    uint32_t defaultColour = 0xFFFFFFFFu; // what the colour returns to at a game's start and end
    float offsetX = 1.0f, offsetY = 1.0f; // the primitive pixel offset
    float depth = 0.0f;
    int32_t circlePrecision = 24;
    float cosine[kCircleTableSize] = {};
    float sine[kCircleTableSize] = {};
    bool cornerId = false;
    uint32_t whiteSet[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    uint32_t cornerWhiteSet[4] = {0xFFFEFFFEu, 0xFFFEFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu};
    uint32_t generalSet[4] = {};
    float cachedQuadAlpha = 1.0f;
    // The primitive in progress.
    int32_t primKind = 0;
    int32_t primTexture = -1;
    bool primHasPage = false;
    DrawPageEntry primPage = {};
    float primTextureWidth = 0, primTextureHeight = 0;
    BatchTexturedVertex primVertices[kPrimitiveMaxVertices] = {};
    int32_t primCount = 0;
};
extern DrawState g_DrawState;

// Colour helpers. A script colour is 0xBBGGRR; a colour word adds the alpha in the top byte.
inline uint32_t Colour_ComposeARGB(uint32_t colour, uint32_t alphaByte) {
    return (alphaByte << 24) | (colour & 0xFFFFFFu);
}
// Truncation of clamp(alpha, 0, 1) x 255; NaN gives 0. Inline: every coloured vertex takes one.
inline uint32_t Alpha_ToByte(float alpha) {
    if (!(alpha > 0.0f)) return 0; // NaN too
    if (alpha > 1.0f) alpha = 1.0f;
    return static_cast<uint32_t>(alpha * 255.0f);
}
// (red & 0xFF) | (green & 0xFF) << 8 | (blue & 0xFF) << 16.
uint32_t Colour_MakeRGB(int32_t red, int32_t green, int32_t blue);

void Draw_SetColour(int32_t colour);
uint32_t Draw_GetColour();
void Draw_SetAlpha(float alpha);
float Draw_GetAlpha();
// The draw colour word of a composed script colour (the draw alpha added).
inline uint32_t Draw_Compose(int32_t colour) {
    return Colour_ComposeARGB(static_cast<uint32_t>(colour), g_DrawState.alphaByte);
}
// Clamped to -16000..16000 (the loop, before each instance is drawn).
void SetDrawDepth(float depth);
void Draw_SetCirclePrecision(int32_t count);
int32_t Draw_GetCirclePrecision();
void Draw_InitCircleTable();
// Four corner colours of a quad in one colour (see the corner ids); overwritten by the next call.
const uint32_t* Draw_GetQuadColours(int32_t colour, float alpha);
// The four corner words of one colour word, marked with corner ids when the flag is set.
void Draw_FillCornerSet(uint32_t word, bool cornerIds, uint32_t out[4]);
// Flush, then clear the current targets: colour to the word, depth to 1, stencil to 0.
void Draw_Clear(uint32_t colourWord);
void Draw_ClearAlpha(int32_t colour, float alpha);
// The draw colour and alpha back to the default colour and full alpha (game start and end).
void Draw_ResetColour();
// The device texture of a texture id, or null (none, unknown, no texture table).
GPUTexture* Draw_DeviceTexture(int32_t textureId);

// Switches other drawing code reads: vector-sprite antialiasing (flag and level 0..1) and skeleton
// blend modes.
struct DrawSwitches {
    bool swfAntialias = false;
    float swfAntialiasLevel = 1.0f;
    bool skeletonBlendModes = false;
};
extern DrawSwitches g_DrawSwitches;

// Text alignment of text drawing: horizontal 0 left, 1 centre, 2 right; vertical 0 top, 1 middle,
// 2 bottom; any other value is stored as 0.
void Text_SetHAlign(int32_t alignment);
int32_t Text_GetHAlign();
void Text_SetVAlign(int32_t alignment);
int32_t Text_GetVAlign();

// The view room drawing is drawing (-1 while none): draw_getpixel maps room positions through it.
extern int32_t g_DrawViewCurrent;
