/*
 * Keeps the table of textures by id and draws from it, whole textures by id or rectangles of them
 * described by page entries in the data file. Creating a texture takes a free slot and fills its
 * sizes and texel scale, which the draw calls use to turn pixels into texture coordinates. Draw
 * calls look up the entry, compute corners, coordinates and colours in a Quad, and submit two
 * triangles to the batch; tiled whole textures write fans directly. Page entries are reached by
 * file offset, checked against a sorted list that TPAGEntry_ResetLookup clears.
 */
#include "Files/Graphics/Graphics_TextureTable.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Bitmap.h"
#include "Files/Graphics/Graphics_DrawSink.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"

namespace {

// The vector is allocated once and left allocated, so no destructor takes it away while other code
// is shutting down. It holds pointers, so a TextureEntry keeps its address when the table grows.
std::vector<TextureEntry*>& Table() {
    static auto* table = new std::vector<TextureEntry*>;
    return *table;
}

// The first free slot, or one more.
int32_t AllocSlot() {
    std::vector<TextureEntry*>& t = Table();
    for (size_t i = 0; i < t.size(); ++i)
        if (!t[i]->inUse) {
            *t[i] = TextureEntry{};
            t[i]->inUse = true;
            return (int32_t)i;
        }
    // Page entries keep texture ids in 16 bits: a table that large has no usable id left.
    if (t.size() >= 0x7FFF) return -1;
    t.push_back(new TextureEntry{});
    t.back()->inUse = true;
    return (int32_t)t.size() - 1;
}

// Takes over the device texture: with no slot left it is freed and -1 returned. Width and height
// are the caller's and may be smaller than the texture, while the texel scale follows its real
// size. A 100 pixel wide picture in a 128 pixel texture keeps width 100 and texelWidth 1/128, so
// GR_Texture_Draw ends at u = 0.78125.
int32_t Adopt(GPUTexture* gpu, int32_t width, int32_t height) {
    if (!gpu) return -1;
    int32_t id = AllocSlot();
    if (id < 0) {
        GPUTexture_Free(gpu);
        return -1;
    }
    TextureEntry* e = Table()[(size_t)id];
    e->texture = gpu;
    gpu->ownerId = id;
    e->width = (int16_t)std::clamp(width, 0, 0x7FFF);
    e->height = (int16_t)std::clamp(height, 0, 0x7FFF);
    e->originalWidth = (int16_t)std::clamp(gpu->width, 0, 0x7FFF);
    e->originalHeight = (int16_t)std::clamp(gpu->height, 0, 0x7FFF);
    e->texelWidth = gpu->width > 0 ? 1.0f / (float)gpu->width : 1.0f;
    e->texelHeight = gpu->height > 0 ? 1.0f / (float)gpu->height : 1.0f;
    return id;
}

// The TPAG chunk of the loaded data file: the one the chunk pass met, else found by walking the
// file's chunks (the sprites that name page entries may come before it).
bool FindPageChunk(const uint8_t** payload, uint32_t* length) {
    if (g_GameData.tpag) {
        *payload = g_GameData.tpag;
        *length = g_GameData.tpagLength;
        return true;
    }
    const uint8_t* image = g_GameData.image;
    uint64_t size = g_GameData.size;
    if (!image || size < 8 || memcmp(image, "FORM", 4) != 0) return false;
    for (uint64_t at = 8; at + 8 <= size;) {
        uint32_t chunkLength;
        memcpy(&chunkLength, image + at + 4, 4);
        // Subtracting from what is left cannot wrap, as the loop has made sure of the 8 header
        // bytes. With 100 bytes in the file and a chunk at 80, 12 bytes remain and a length of 13
        // is refused.
        if (chunkLength > size - at - 8) return false;
        if (memcmp(image + at, "TPAG", 4) == 0) {
            *payload = image + at + 8;
            *length = chunkLength;
            return true;
        }
        at += 8 + (uint64_t)chunkLength;
    }
    return false;
}

// The sorted file offsets of the TPAG chunk's entries, made once per loaded data file.
std::vector<uint32_t> s_PageOffsets;
bool s_PageOffsetsMade = false;

// The flag is set only when a chunk is found, so a call made before a data file is loaded does not
// fix an empty list.
const std::vector<uint32_t>& PageOffsets() {
    std::vector<uint32_t>& offsets = s_PageOffsets;
    const uint8_t* p = nullptr;
    uint32_t length = 0;
    if (!s_PageOffsetsMade && FindPageChunk(&p, &length)) {
        s_PageOffsetsMade = true;
        offsets.clear();
        if (length >= 4) {
            uint32_t count;
            memcpy(&count, p, 4);
            // The stored count is limited to the offsets that fit: a chunk of 12 bytes holds two
            // after its count.
            count = std::min<uint32_t>(count, (length - 4) / 4);
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t o;
                memcpy(&o, p + 4 + 4 * (size_t)i, 4);
                offsets.push_back(o);
            }
            std::sort(offsets.begin(), offsets.end());
        }
    }
    return offsets;
}

// ---- Quads ---------------------------------------------------------------------------------------

struct TexturedVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(TexturedVertex) == 24, "the textured vertex format is 24 bytes");

struct Quad {
    float x[4], y[4];     // top-left, top-right, bottom-right, bottom-left
    float u0, v0, u1, v1; // texture rectangle
    uint32_t colour[4];   // the same corners
};

// Writes the quad as the triangles 0-1-2 and 2-3-0, which share the diagonal from top-left to
// bottom-right. False means the batch gave no vertices and nothing was written.
bool Submit(GPUTexture* texture, const Quad& q) {
    auto* v =
        static_cast<TexturedVertex*>(Batch_AllocVerts(PRIM_TRILIST, texture, VERTEX_FORMAT_TEXTURED, 6));
    if (!v) return false;
    const float z = DrawSink_Get()->Depth();
    const float us[4] = {q.u0, q.u1, q.u1, q.u0}, vs[4] = {q.v0, q.v0, q.v1, q.v1};
    static const int kOrder[6] = {0, 1, 2, 2, 3, 0};
    for (int i = 0; i < 6; ++i) {
        int c = kOrder[i];
        v[i] = {us[c], vs[c], q.colour[c], q.x[c], q.y[c], z};
    }
    return true;
}

// Corners of the rectangle (dx0..dx1, dy0..dy1) around (x, y), turned by the angle above the threshold.
void Corners(Quad& q, float x, float y, float dx0, float dy0, float dx1, float dy1, float angle,
             float threshold) {
    const float dx[4] = {dx0, dx1, dx1, dx0}, dy[4] = {dy0, dy0, dy1, dy1};
    // Callers without rotation pass angle 0 and threshold 1, which always takes this exact path.
    if (std::fabs(angle) < threshold) {
        for (int i = 0; i < 4; ++i) {
            q.x[i] = x + dx[i];
            q.y[i] = y + dy[i];
        }
        return;
    }
    // The angle is in radians, and a positive one turns upwards on a y axis that points down: the
    // offset (10, 0) at pi/2 lands at (x, y - 10).
    float c = std::cos(angle), s = std::sin(angle);
    for (int i = 0; i < 4; ++i) {
        q.x[i] = x + dx[i] * c + dy[i] * s;
        q.y[i] = y - dx[i] * s + dy[i] * c;
    }
}

void QuadColours(Quad& q, uint32_t colour, float alpha) {
    DrawSink_Get()->QuadColours(DrawSink_PackColour(colour, alpha), q.colour);
}

// Turns 0..1 into a byte and clamps the rest. 0.5 is 127.5, which gives 127 cut off and 128
// rounded. std::clamp lets NaN through, and converting that to an integer is undefined, so it
// becomes 0 first.
uint8_t AlphaByte(float alpha, bool round) {
    float a = std::clamp(alpha * 255.0f, 0.0f, 255.0f);
    if (std::isnan(a)) a = 0;
    return (uint8_t)(round ? std::nearbyint(a) : a);
}

// The usable texture of a page entry.
TextureEntry* EntryTexture(const TPAGEntry* e) {
    return e ? GR_Texture_Get(e->texture) : nullptr;
}

// The part rule of page entries: the rectangle (untrimmed pixels) clipped to the trimmed picture.
// False when nothing is left; the origin moves by what was cut away.
bool ClipPart(const TPAGEntry* e, float& left, float& top, float& width, float& height, float& x, float& y,
              float xscale, float yscale, float angle) {
    float c = std::cos(angle), s = std::sin(angle);
    // The part begins in the trimmed-off margin. With xOffset 4, left 0 and width 10, the width
    // falls to 6, left becomes 0 in the trimmed picture, and the origin moves 4 scaled pixels
    // along the turned x axis, using the same signs as Corners.
    if ((float)e->xOffset > left) {
        float d = (float)e->xOffset - left;
        width -= d;
        left = 0;
        x += d * xscale * c;
        y -= d * xscale * s;
    } else {
        left -= (float)e->xOffset;
    }
    if ((float)e->yOffset > top) {
        float d = (float)e->yOffset - top;
        height -= d;
        top = 0;
        x += d * yscale * s;
        y += d * yscale * c;
    } else {
        top -= (float)e->yOffset;
    }
    if (left + width > (float)e->cropWidth) width = (float)e->cropWidth - left;
    if (top + height > (float)e->cropHeight) height = (float)e->cropHeight - top;
    return width > 0 && height > 0;
}

// The picture may be stored on the page at another size than cropWidth by cropHeight. With w 32
// and cropWidth 64 the factor is 0.5, so left 10 lies 5 texels into the stored rectangle.
void PartTexture(Quad& q, const TPAGEntry* e, const TextureEntry* t, float left, float top, float width,
                 float height) {
    float sx = e->cropWidth ? (float)e->w / (float)e->cropWidth : 1.0f;
    float sy = e->cropHeight ? (float)e->h / (float)e->cropHeight : 1.0f;
    q.u0 = ((float)e->x + left * sx) * t->texelWidth;
    q.v0 = ((float)e->y + top * sy) * t->texelHeight;
    q.u1 = ((float)e->x + (left + width) * sx) * t->texelWidth;
    q.v1 = ((float)e->y + (top + height) * sy) * t->texelHeight;
}

void SourceTexture(Quad& q, const TPAGEntry* e, const TextureEntry* t) {
    q.u0 = (float)e->x * t->texelWidth;
    q.v0 = (float)e->y * t->texelHeight;
    q.u1 = (float)(e->x + e->w) * t->texelWidth;
    q.v1 = (float)(e->y + e->h) * t->texelHeight;
}

// Colours go to top-left, top-right, bottom-right and bottom-left in that order. Their top byte is
// replaced by the shared alpha.
void GeneralColours(Quad& q, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, uint8_t a) {
    const uint32_t cs[4] = {c1, c2, c3, c4};
    for (int i = 0; i < 4; ++i)
        q.colour[i] = (cs[i] & 0xFFFFFFu) | ((uint32_t)a << 24);
}

} // namespace

// ---- The table -----------------------------------------------------------------------------------

void TPAGEntry_ResetLookup() {
    s_PageOffsets.clear();
    s_PageOffsetsMade = false;
}

TPAGEntry* TPAGEntry_FromFileOffset(uint32_t offset) {
    // Entries are int16 records: an odd offset or one whose record leaves the file is no entry.
    if (offset == 0 || (offset & 1) || !g_GameData.image ||
        (uint64_t)offset + sizeof(TPAGEntry) > g_GameData.size)
        return nullptr;
    const std::vector<uint32_t>& offsets = PageOffsets();
    if (!std::binary_search(offsets.begin(), offsets.end(), offset)) return nullptr;
    // The result points into the loaded image, so it lives only as long as that, and changes made
    // by TPAGEntry_DrawExt are written there.
    return reinterpret_cast<TPAGEntry*>(g_GameData.image + offset);
}

int32_t GR_Texture_CreateFromBitmap(const CBitmap32* bitmap) {
    if (!bitmap || !bitmap->IsValid()) return -1;
    int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
    return GR_Texture_CreateFromData(w, h, bitmap->Pixels(), (uint64_t)bitmap->ByteSize(),
                                     SURFACE_RGBA8UNORM);
}

// The byte count alone tells raw pixels from an encoded image: 16 by 16 at 4 bytes must be exactly
// 1024 to be taken as pixels, and another count goes to the decoder.
int32_t GR_Texture_CreateFromData(int32_t width, int32_t height, const void* bytes, uint64_t count,
                                  int32_t format) {
    if (width < 0 || height < 0 || !bytes) return -1;
    uint64_t raw = (uint64_t)width * (uint64_t)height * (uint64_t)SurfaceFormat_BytesPerPixel(format);
    GPUTexture* gpu = nullptr;
    if (count == raw) {
        gpu = GPUTexture_CreateFromPixels(bytes, count, width, height, nullptr, format);
    } else {
        // An encoded image: the texture keeps the bytes, so it gets its own copy.
        if (count > 0xFFFFFFFFull) return -1;
        auto* copy = static_cast<uint8_t*>(MemAlloc(count, __FILE__, __LINE__, false));
        if (!copy) return -1;
        memcpy(copy, bytes, count);
        gpu = Image_DecodeToTexture(copy, (uint32_t)count, nullptr, false);
        if (!gpu) MemFree(copy);
    }
    return Adopt(gpu, width, height);
}

// An entry in use may still have no device texture, for example while its page is waiting to load;
// GR_Texture_Get is the check for drawing.
TextureEntry* GR_Texture_GetIfValid(int32_t id) {
    if (id < 0 || (size_t)id >= Table().size()) return nullptr;
    TextureEntry* e = Table()[(size_t)id];
    return e->inUse ? e : nullptr;
}

TextureEntry* GR_Texture_Get(int32_t id, bool, bool, bool, bool) {
    TextureEntry* e = GR_Texture_GetIfValid(id);
    if (!e || !e->texture) return nullptr;
    return e;
}

// The batch must let go of the texture before it is freed. Resetting the entry clears inUse, so
// the id may soon name another texture and should not be kept.
void GR_Texture_Free(int32_t id) {
    TextureEntry* e = GR_Texture_GetIfValid(id);
    if (!e) return;
    if (e->texture) {
        Batch_ForgetTexture(e->texture);
        GPUTexture_Free(e->texture);
    }
    *e = TextureEntry{};
}

void GR_Texture_Preload(int32_t id) {
    if (TextureEntry* e = GR_Texture_Get(id)) GPUTexture_Prefetch(e->texture);
}

void GR_Texture_FreeAll() {
    for (size_t i = 0; i < Table().size(); ++i) {
        GR_Texture_Free((int32_t)i);
        delete Table()[i];
    }
    Table().clear();
}

// ---- Quads ---------------------------------------------------------------------------------------

bool GR_Texture_Draw(int32_t id, float x, float y) {
    TextureEntry* t = GR_Texture_Get(id);
    if (!t) return false;
    Quad q;
    Corners(q, x, y, 0, 0, t->width, t->height, 0, 1);
    q.u0 = q.v0 = 0;
    q.u1 = (float)t->width * t->texelWidth;
    q.v1 = (float)t->height * t->texelHeight;
    QuadColours(q, 0xFFFFFF, DrawSink_Get()->Alpha());
    return Submit(t->texture, q);
}

bool TPAGEntry_Draw(TPAGEntry* e, float x, float y) {
    TextureEntry* t = EntryTexture(e);
    if (!t) return false;
    Quad q;
    Corners(q, x + (float)e->xOffset, y + (float)e->yOffset, 0, 0, e->cropWidth, e->cropHeight, 0, 1);
    SourceTexture(q, e, t);
    QuadColours(q, 0xFFFFFF, DrawSink_Get()->Alpha());
    return Submit(t->texture, q);
}

bool GR_Texture_DrawExt(int32_t id, float xorigin, float yorigin, float x, float y, float xscale,
                        float yscale, float angle, uint32_t colour, float alpha) {
    TextureEntry* t = GR_Texture_Get(id);
    if (!t) return false;
    // An entry without a size is given 8 by 8 for good, with 0.125 per texel, so that 8 * 0.125 =
    // 1 covers the whole texture.
    if (t->width == 0 || t->height == 0) {
        t->width = t->height = 8;
        t->texelWidth = t->texelHeight = 0.125f;
    }
    Quad q;
    // Offsets are measured from the origin, the point that stays at (x, y) under scale and
    // rotation. Width 64, xorigin 16 and xscale 2 span -32 to 96.
    Corners(q, x, y, -xorigin * xscale, -yorigin * yscale, ((float)t->width - xorigin) * xscale,
            ((float)t->height - yorigin) * yscale, angle, 0.001f);
    q.u0 = q.v0 = 0;
    q.u1 = (float)t->width * t->texelWidth;
    q.v1 = (float)t->height * t->texelHeight;
    QuadColours(q, colour, alpha);
    return Submit(t->texture, q);
}

bool TPAGEntry_DrawExt(TPAGEntry* e, float xorigin, float yorigin, float x, float y, float xscale,
                       float yscale, float angle, uint32_t colour, float alpha) {
    TextureEntry* t = EntryTexture(e);
    if (!t) return false;
    // Changes the entry itself, so the minimum of one pixel remains for later draws.
    if (e->cropWidth == 0) e->cropWidth = 1;
    if (e->cropHeight == 0) e->cropHeight = 1;
    float dx0 = ((float)e->xOffset - xorigin) * xscale, dy0 = ((float)e->yOffset - yorigin) * yscale;
    Quad q;
    Corners(q, x, y, dx0, dy0, dx0 + (float)e->cropWidth * xscale, dy0 + (float)e->cropHeight * yscale, angle,
            0.001f);
    SourceTexture(q, e, t);
    QuadColours(q, colour, alpha);
    return Submit(t->texture, q);
}

// No clipping: a part reaching outside the texture gives coordinates outside 0..1.
bool GR_Texture_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, uint32_t colour, float alpha) {
    TextureEntry* t = GR_Texture_Get(id);
    if (!t) return false;
    Quad q;
    Corners(q, x, y, 0, 0, width * xscale, height * yscale, 0, 1);
    q.u0 = left * t->texelWidth;
    q.v0 = top * t->texelHeight;
    q.u1 = (left + width) * t->texelWidth;
    q.v1 = (top + height) * t->texelHeight;
    QuadColours(q, colour, alpha);
    return Submit(t->texture, q);
}

bool TPAGEntry_DrawPart(TPAGEntry* e, float left, float top, float width, float height, float x, float y,
                        float xscale, float yscale, uint32_t colour, float alpha) {
    TextureEntry* t = EntryTexture(e);
    if (!t) return false;
    // A part lying wholly in the trimmed margin has nothing to show and counts as drawn. ClipPart
    // changes the arguments, so it has to run before the corners and texture coordinates are made.
    if (!ClipPart(e, left, top, width, height, x, y, xscale, yscale, 0)) return true;
    Quad q;
    Corners(q, x, y, 0, 0, width * xscale, height * yscale, 0, 1);
    PartTexture(q, e, t, left, top, width, height);
    QuadColours(q, colour, alpha);
    return Submit(t->texture, q);
}

bool GR_Texture_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                            uint32_t c4, float alpha) {
    TextureEntry* t = GR_Texture_Get(id);
    if (!t) return false;
    Quad q;
    Corners(q, x, y, 0, 0, width * xscale, height * yscale, angle, 0.0001f);
    q.u0 = left * t->texelWidth;
    q.v0 = top * t->texelHeight;
    q.u1 = (left + width) * t->texelWidth;
    q.v1 = (top + height) * t->texelHeight;
    GeneralColours(q, c1, c2, c3, c4, AlphaByte(alpha, false));
    return Submit(t->texture, q);
}

bool TPAGEntry_DrawGeneral(TPAGEntry* e, float left, float top, float width, float height, float x, float y,
                           float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                           uint32_t c4, float alpha) {
    TextureEntry* t = EntryTexture(e);
    if (!t) return false;
    if (!ClipPart(e, left, top, width, height, x, y, xscale, yscale, angle)) return true;
    Quad q;
    Corners(q, x, y, 0, 0, width * xscale, height * yscale, angle, 0.0001f);
    PartTexture(q, e, t, left, top, width, height);
    // Rounded here, cut off in GR_Texture_DrawGeneral: alpha 0.5 gives 128 and 127.
    GeneralColours(q, c1, c2, c3, c4, AlphaByte(alpha, true));
    return Submit(t->texture, q);
}

// The corners are free points, given clockwise from top-left. The two triangles meet between the
// first and third, so an uneven shape bends the picture along that line.
bool TPAGEntry_DrawPos(TPAGEntry* e, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                       float y4, uint32_t colour, float alpha) {
    TextureEntry* t = EntryTexture(e);
    if (!t) return false;
    Quad q = {{x1, x2, x3, x4}, {y1, y2, y3, y4}, 0, 0, 0, 0, {}};
    SourceTexture(q, e, t);
    QuadColours(q, colour, alpha);
    return Submit(t->texture, q);
}

bool GR_Texture_DrawTiled(int32_t id, float xorigin, float yorigin, float x, float y, float xscale,
                          float yscale, bool tileAcross, bool tileDown, float areaLeft, float areaTop,
                          float areaWidth, float areaHeight, uint32_t colour, float alpha) {
    TextureEntry* t = GR_Texture_Get(id);
    if (!t) return false;
    const float fw = (float)t->width * xscale, fh = (float)t->height * yscale;
    // Sizes beyond the int range are no tile sizes either.
    if (!(fw >= 1 && fw < 2147483520.0f && fh >= 1 && fh < 2147483520.0f)) return false;
    // Tiles advance by whole pixels while quads keep the exact size: 12.5 pixels wide means a step
    // of 12 and half a pixel of overlap.
    const int64_t A = (int64_t)fw, C = (int64_t)fh;
    const uint32_t word = (colour & 0xFFFFFFu) | ((uint32_t)AlphaByte(alpha, true) << 24);
    uint32_t corners[4];
    DrawSink_Get()->QuadColours(word, corners);
    // Finds the first tile that reaches the area. At 70 with size 32, fmod gives 6 and the shift
    // -26; for an area starting at 100, floor(126 / 32) = 3 tiles are skipped, so it starts at 70
    // and covers up to 102. Untiled axes just use the rounded position.
    auto start = [](float at, int64_t size, bool tile, float areaStart) {
        double s = std::nearbyint((double)at);
        if (!tile) return s;
        s = std::fmod(s, (double)size);
        if (s > 0) s -= (double)size;
        // Skips whole tiles left of the area at once.
        if ((double)areaStart > s + (double)size)
            s += std::floor(((double)areaStart - s) / (double)size) * (double)size;
        while ((double)areaStart > s + (double)size)
            s += (double)size;
        return s;
    };
    const double x0 = start(x, A, tileAcross, areaLeft), y0 = start(y, C, tileDown, areaTop);
    const double xEnd = (double)areaLeft + areaWidth, yEnd = (double)areaTop + areaHeight;
    const float z = DrawSink_Get()->Depth();
    // The end is tested for an untiled axis too, so a picture starting beyond the area is not
    // drawn; otherwise it gets one pass through the breaks below.
    for (double X = x0; X < xEnd; X += (double)A) {
        for (double Y = y0; Y < yEnd; Y += (double)C) {
            auto* v = static_cast<TexturedVertex*>(
                Batch_AllocVerts(PRIM_TRIFAN, t->texture, VERTEX_FORMAT_TEXTURED, 4));
            if (!v) return false;
            float l = (float)X - xorigin * xscale, tp = (float)Y - yorigin * yscale;
            float r = l + (float)t->width * xscale, b = tp + (float)t->height * yscale;
            float u1 = (float)t->width * t->texelWidth, v1 = (float)t->height * t->texelHeight;
            v[0] = {0, 0, corners[0], l, tp, z};
            v[1] = {u1, 0, corners[1], r, tp, z};
            v[2] = {u1, v1, corners[2], r, b, z};
            v[3] = {0, v1, corners[3], l, b, z};
            if (!tileDown) break;
        }
        if (!tileAcross) break;
    }
    return true;
}

bool TPAGEntry_DrawTiled(TPAGEntry* e, float xorigin, float yorigin, float x, float y, float xscale,
                         float yscale, bool tileAcross, bool tileDown, uint32_t colour, float alpha) {
    if (std::fabs(xscale) < 0.0001f || std::fabs(yscale) < 0.0001f) return false;
    if (!tileAcross && !tileDown)
        return TPAGEntry_DrawExt(e, xorigin, yorigin, x, y, xscale, yscale, 0, colour, alpha);
    TextureEntry* t = EntryTexture(e);
    if (!t) return false;
    const float* cull = g_ViewState.cullRect;
    // The step is the untrimmed size, so the margins cut from the picture remain as gaps between
    // tiles.
    const float G = (float)e->originalWidth * std::fabs(xscale),
                F = (float)e->originalHeight * std::fabs(yscale);
    if (!(G > 0 && F > 0)) return false;
    // Columns and rows cover the view; a view of more than 2^20 tiles a side is cut there.
    auto span = [](float lo, float hi, float size) {
        // Rounds up and adds two: 320 pixels of view with size 32 give trunc(351 / 32 + 2) = 12.
        // The extra tiles are needed because the start lies up to two tiles before the view.
        double n = std::trunc(((double)hi - lo + size - 1) / size + 2);
        return (int64_t)std::clamp(n, 1.0, 1048576.0);
    };
    int64_t cols = tileAcross ? span(cull[0], cull[2], G) : 1,
            rows = tileDown ? span(cull[1], cull[3], F) : 1;
    // fmod keeps the sign of x - cull[0], so after taking off G the first column starts before the
    // view's edge. For x 40, edge 0 and G 32 it is 8 - 32 = -24.
    float colStart = tileAcross ? std::fmod(x - cull[0], G) + cull[0] - G : x;
    float rowStart = tileDown ? std::fmod(y - cull[1], F) + cull[1] - F : y;
    Quad q;
    SourceTexture(q, e, t);
    QuadColours(q, colour, alpha);
    for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < cols; ++j) {
            float l = colStart + (float)e->xOffset * std::fabs(xscale) + (float)j * G;
            float tp = rowStart + (float)e->yOffset * std::fabs(yscale) + (float)i * F;
            Corners(q, l, tp, 0, 0, (float)e->cropWidth * xscale, (float)e->cropHeight * yscale, 0, 1);
            if (!Submit(t->texture, q)) return false;
        }
    return true;
}
