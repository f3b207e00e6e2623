// Textured quads: every routine through which sprites, surfaces, backgrounds, tiles and glyphs
// reach the draw batch. Single quads are six vertices of a triangle list (top-left, top-right,
// bottom-right, bottom-right, bottom-left, top-left) of the 24-byte textured vertex.
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_DrawSink.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_View.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// Turns draw calls for textures and page entries into textured vertices in the draw batch. A
// routine gets a usable entry through Prepared or OfPage, returns false without one, then works
// out corner colours, placement and texture coordinates. Single quads end in GR_Texture_WriteQuad,
// with PlacedQuad supplying the corners unless the caller gives four points, while repeated tiles
// are written straight into batch memory. Depth, corner marks and, in the simplest routines, alpha
// come from the current draw sink, so they must be set before the call. Points and colours share
// one corner order: top-left, top-right, bottom-right, bottom-left.
struct Vertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// Tiled drawing stops after this many tiles (a scale near zero would otherwise ask for billions).
constexpr int64_t kMostTiles = 1 << 20;

struct Point {
    float x, y;
};

// Corners placed about (x, y) rotated by angle (radians): offset (dx, dy) goes to
// (x + dx cos a + dy sin a, y - dx sin a + dy cos a); below the threshold unrotated.
struct Placement {
    float x, y, c = 1, s = 0;
    // Callers that never rotate pass angle 0 with threshold 1, which leaves c = 1 and s = 0 and
    // skips the trigonometry.
    Placement(float px, float py, float angle, float threshold) : x(px), y(py) {
        if (std::fabs(angle) >= threshold) {
            c = std::cos(angle);
            s = std::sin(angle);
        }
    }
    // Where y grows downwards a positive angle turns anticlockwise: for a quarter turn c is 0 and
    // s is 1, so the offset (10, 0) lands at (x, y - 10).
    Point At(float dx, float dy) const { return {x + dx * c + dy * s, y - dx * s + dy * c}; }
};

// Cuts the fraction off, so 0.5 becomes 127.5 and then 127, where AlphaByteRounded gives 128.
// GR_Texture_DrawGeneral uses this one and TPAGEntry_DrawGeneral the other, so swapping them
// changes the output.
uint32_t AlphaByteTruncated(float alpha) {
    float a = alpha * 255.0f;
    // The negated test also turns NaN into 0 before it can reach the integer cast.
    if (!(a > 0)) return 0;
    return a >= 255.0f ? 255u : static_cast<uint32_t>(std::trunc(a));
}

uint32_t AlphaByteRounded(float alpha) {
    float a = alpha * 255.0f;
    if (!(a > 0)) return 0;
    return a >= 255.0f ? 255u : static_cast<uint32_t>(std::nearbyint(a));
}

// The four corner colours of one colour and alpha, with the drawing layer's corner marks.
void QuadColours(uint32_t colour, float alpha, uint32_t out[4]) {
    DrawSink_Get()->QuadColours(DrawSink_PackColour(colour, alpha), out);
}

// Corner marks (the low bits of red and blue) given to four separate colours.
void MarkCorners(uint32_t colours[4]) {
    uint32_t marks[4];
    // Asking for the corner colours of plain 0 yields the marks by themselves, ready to be laid
    // over colours that differ from corner to corner.
    DrawSink_Get()->QuadColours(0, marks);
    // With no marks the colours keep their own low bits. Otherwise bits 0 and 16 are replaced, so
    // 0xFFFFFFFF under a zero mark becomes 0xFFFEFFFE.
    if (!(marks[0] | marks[1] | marks[2] | marks[3])) return;
    for (int i = 0; i < 4; ++i)
        colours[i] = (colours[i] & ~0x010001u) | (marks[i] & 0x010001u);
}

bool Quad(GPUTexture* texture, const Point p[4], float u0, float v0, float u1, float v1,
          const uint32_t c[4]) {
    const float corners[4][2] = {{p[0].x, p[0].y}, {p[1].x, p[1].y}, {p[2].x, p[2].y}, {p[3].x, p[3].y}};
    return GR_Texture_WriteQuad(texture, corners, u0, v0, u1, v1, c, DrawSink_Get()->Depth());
}

// A quad of width w and height h whose top-left offset from the placement's point is (dx, dy).
bool PlacedQuad(GPUTexture* texture, const Placement& at, float dx, float dy, float w, float h, float u0,
                float v0, float u1, float v1, const uint32_t c[4]) {
    // A negative w or h swaps the sides while the texture coordinates stay with their corners,
    // which is how a negative scale mirrors the picture.
    const Point p[4] = {at.At(dx, dy), at.At(dx + w, dy), at.At(dx + w, dy + h), at.At(dx, dy + h)};
    return Quad(texture, p, u0, v0, u1, v1, c);
}

// The entry of a texture id made usable, or null (draw nothing).
TextureEntry* Prepared(int32_t id) {
    // The id must be prepared before its entry is fetched. The texture pointer is tested as well,
    // because callers hand it on without looking.
    if (!GR_Texture_Prepare(id, false, false, false, true)) return nullptr;
    TextureEntry* e = GR_Texture_GetIfValid(id);
    return e && e->texture ? e : nullptr;
}

// The entry of a page entry's texture (a fallback picture while it loads), or null.
TextureEntry* OfPage(const TPAGEntry* page) {
    if (!page) return nullptr;
    TextureEntry* e = GR_Texture_Get(TPAGEntry_GetTexture(page), false, false, false, true);
    return e && e->texture ? e : nullptr;
}

// The part of a page entry's untrimmed image (left, top, width, height) that lies on the trimmed
// picture, the origin moved by what was cut away; false when nothing remains.
struct Part {
    float left, top, width, height, x, y;
};
// Each axis is shifted to trimmed coordinates and then clipped at the far edge. With xOffset 4,
// cropWidth 10, left 0, width 16 and xscale 2 at angle 0, d is 4, width falls to 12, x moves right
// by 8, and the far edge then cuts width to 10.
bool CutToPicture(const TPAGEntry* p, Part* part, float xscale, float yscale, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    if (p->xOffset > part->left) {
        float d = p->xOffset - part->left;
        part->width -= d;
        part->left = 0;
        // The cut is in unscaled pixels, so it is scaled and then turned as Placement::At turns
        // (d, 0). Without this a rotated part would slide out of place.
        part->x += d * xscale * c;
        part->y -= d * xscale * s;
    } else {
        part->left -= p->xOffset;
    }
    if (p->yOffset > part->top) {
        float d = p->yOffset - part->top;
        part->height -= d;
        part->top = 0;
        part->x += d * yscale * s;
        part->y += d * yscale * c;
    } else {
        part->top -= p->yOffset;
    }
    // Has to follow the shift, since left must already be relative to the trimmed picture. A part
    // starting beyond the picture gets a negative width here and is refused below.
    if (part->left + part->width > p->cropWidth) part->width = p->cropWidth - part->left;
    if (part->top + part->height > p->cropHeight) part->height = p->cropHeight - part->top;
    // The crop sizes are tested too because PartCoordinates divides by them.
    return part->width > 0 && part->height > 0 && p->cropWidth > 0 && p->cropHeight > 0;
}

// Texture coordinates of a cut part on the page.
void PartCoordinates(const TPAGEntry* p, const TextureEntry* e, const Part& part, float* u0, float* v0,
                     float* u1, float* v1) {
    // The picture may be stored on the page at another size. With w 50 and cropWidth 100, sx is
    // 0.5, so a part starting at 20 begins 10 texels right of p->x.
    const float sx = static_cast<float>(p->w) / p->cropWidth, sy = static_cast<float>(p->h) / p->cropHeight;
    *u0 = (p->x + part.left * sx) * e->texelWidth;
    *v0 = (p->y + part.top * sy) * e->texelHeight;
    *u1 = (p->x + (part.left + part.width) * sx) * e->texelWidth;
    *v1 = (p->y + (part.top + part.height) * sy) * e->texelHeight;
}
} // namespace

bool GR_Texture_Draw(int32_t id, float x, float y) {
    TextureEntry* e = Prepared(id);
    if (!e) return false;
    uint32_t c[4];
    QuadColours(0xFFFFFF, DrawSink_Get()->Alpha(), c);
    return PlacedQuad(e->texture, Placement(x, y, 0, 1), 0, 0, static_cast<float>(e->width),
                      static_cast<float>(e->height), 0, 0, e->width * e->texelWidth,
                      e->height * e->texelHeight, c);
}

bool TPAGEntry_Draw(TPAGEntry* p, float x, float y) {
    TextureEntry* e = OfPage(p);
    if (!e) return false;
    uint32_t c[4];
    QuadColours(0xFFFFFF, DrawSink_Get()->Alpha(), c);
    // The offsets put back the trimmed border, so with xOffset 4 the picture starts 4 pixels right
    // of x. Its size on screen comes from the crop size, not from w and h, which only choose the
    // texels.
    return PlacedQuad(e->texture, Placement(x, y, 0, 1), p->xOffset, p->yOffset, p->cropWidth, p->cropHeight,
                      p->x * e->texelWidth, p->y * e->texelHeight, (p->x + p->w) * e->texelWidth,
                      (p->y + p->h) * e->texelHeight, c);
}

bool GR_Texture_DrawExt(int32_t id, float xorigin, float yorigin, float x, float y, float xscale,
                        float yscale, float angle, uint32_t colour, float alpha) {
    TextureEntry* e = Prepared(id);
    if (!e) return false;
    if (e->width == 0 || e->height == 0) { // an empty texture draws as 8 x 8 from now on
        e->width = e->height = 8;
        // With 8 texels of 0.125 each the coordinates run from 0 to exactly 1.
        e->texelWidth = e->texelHeight = 0.125f;
    }
    uint32_t c[4];
    QuadColours(colour, alpha, c);
    // The origin is scaled before the turn, so it is the point that lands on (x, y) and the
    // picture rotates about it.
    return PlacedQuad(e->texture, Placement(x, y, angle, 0.001f), -xorigin * xscale, -yorigin * yscale,
                      e->width * xscale, e->height * yscale, 0, 0, e->width * e->texelWidth,
                      e->height * e->texelHeight, c);
}

bool TPAGEntry_DrawExt(TPAGEntry* p, float xorigin, float yorigin, float x, float y, float xscale,
                       float yscale, float angle, uint32_t colour, float alpha) {
    TextureEntry* e = OfPage(p);
    if (!e) return false;
    // The raised size is written to the page entry itself, so it outlasts this call and
    // CutToPicture sees it too.
    if (p->cropWidth == 0) p->cropWidth = 1;
    if (p->cropHeight == 0) p->cropHeight = 1;
    uint32_t c[4];
    QuadColours(colour, alpha, c);
    // The origin counts from the untrimmed image, hence the difference: xOffset 4, origin 10 and
    // scale 2 put the left edge at -12 before the turn.
    return PlacedQuad(e->texture, Placement(x, y, angle, 0.001f), (p->xOffset - xorigin) * xscale,
                      (p->yOffset - yorigin) * yscale, p->cropWidth * xscale, p->cropHeight * yscale,
                      p->x * e->texelWidth, p->y * e->texelHeight, (p->x + p->w) * e->texelWidth,
                      (p->y + p->h) * e->texelHeight, c);
}

bool GR_Texture_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, uint32_t colour, float alpha) {
    TextureEntry* e = Prepared(id);
    if (!e) return false;
    uint32_t c[4];
    QuadColours(colour, alpha, c);
    return PlacedQuad(e->texture, Placement(x, y, 0, 1), 0, 0, width * xscale, height * yscale,
                      left * e->texelWidth, top * e->texelHeight, (left + width) * e->texelWidth,
                      (top + height) * e->texelHeight, c);
}

bool TPAGEntry_DrawPart(TPAGEntry* p, float left, float top, float width, float height, float x, float y,
                        float xscale, float yscale, uint32_t colour, float alpha) {
    TextureEntry* e = OfPage(p);
    if (!e) return false;
    Part part = {left, top, width, height, x, y};
    if (!CutToPicture(p, &part, xscale, yscale, 0)) return true; // wholly in the border: nothing to draw
    float u0, v0, u1, v1;
    PartCoordinates(p, e, part, &u0, &v0, &u1, &v1);
    uint32_t c[4];
    QuadColours(colour, alpha, c);
    // The offsets are 0 because part.x and part.y already include the trimmed border; adding it
    // again would shift the picture twice.
    return PlacedQuad(e->texture, Placement(part.x, part.y, 0, 1), 0, 0, part.width * xscale,
                      part.height * yscale, u0, v0, u1, v1, c);
}

bool GR_Texture_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                            uint32_t c4, float alpha) {
    TextureEntry* e = Prepared(id);
    if (!e) return false;
    const uint32_t a = AlphaByteTruncated(alpha) << 24;
    // The top byte of each given colour is dropped in favour of the one alpha. MarkCorners comes
    // last because it overwrites low bits of the finished words.
    uint32_t c[4] = {(c1 & 0xFFFFFF) | a, (c2 & 0xFFFFFF) | a, (c3 & 0xFFFFFF) | a, (c4 & 0xFFFFFF) | a};
    MarkCorners(c);
    return PlacedQuad(e->texture, Placement(x, y, angle, 0.0001f), 0, 0, width * xscale, height * yscale,
                      left * e->texelWidth, top * e->texelHeight, (left + width) * e->texelWidth,
                      (top + height) * e->texelHeight, c);
}

bool TPAGEntry_DrawGeneral(TPAGEntry* p, float left, float top, float width, float height, float x, float y,
                           float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                           uint32_t c4, float alpha) {
    TextureEntry* e = OfPage(p);
    if (!e) return false;
    Part part = {left, top, width, height, x, y};
    // The angle goes along so that the origin moves on the rotated axes. An empty part counts as
    // success, since false stands for no texture or no room in the batch.
    if (!CutToPicture(p, &part, xscale, yscale, angle)) return true;
    float u0, v0, u1, v1;
    PartCoordinates(p, e, part, &u0, &v0, &u1, &v1);
    const uint32_t a = AlphaByteRounded(alpha) << 24;
    uint32_t c[4] = {(c1 & 0xFFFFFF) | a, (c2 & 0xFFFFFF) | a, (c3 & 0xFFFFFF) | a, (c4 & 0xFFFFFF) | a};
    MarkCorners(c);
    return PlacedQuad(e->texture, Placement(part.x, part.y, angle, 0.0001f), 0, 0, part.width * xscale,
                      part.height * yscale, u0, v0, u1, v1, c);
}

bool TPAGEntry_DrawPos(TPAGEntry* p, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                       float y4, uint32_t colour, float alpha) {
    TextureEntry* e = OfPage(p);
    if (!e) return false;
    uint32_t c[4];
    QuadColours(colour, alpha, c);
    // The points are used as given, with no origin, scale or border offset, so the trimmed picture
    // itself is stretched over them.
    const Point corners[4] = {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}};
    return Quad(e->texture, corners, p->x * e->texelWidth, p->y * e->texelHeight,
                (p->x + p->w) * e->texelWidth, (p->y + p->h) * e->texelHeight, c);
}

namespace {
// The tile starts along one axis: the first at or before the area's start, stepping by the tile.
struct Axis {
    int64_t first, count, step;
};
// A tiled axis needs a tile of at least 1, because step is a divisor. With position 70, tile 32
// and an area from 0 to 100, 70 % 32 is 6, moved back to -26; the count is ceil(126 / 32) = 4,
// giving tiles at -26, 6, 38 and 70.
Axis Tiles(float position, float tile, bool tiled, float areaStart, float areaSize) {
    int64_t step = static_cast<int64_t>(tile);
    int64_t at = static_cast<int64_t>(std::nearbyint(position));
    if (!tiled) return {at, areaStart + areaSize > at ? 1 : 0, step};
    at %= step;
    if (at > 0) at -= step;
    const double start = areaStart, end = static_cast<double>(areaStart) + areaSize;
    // One division replaces a loop pass per tile when the area is far away: from -26 with step 32
    // and start 1000, 32 steps lead to 998. The loop below finishes whatever the division left
    // over.
    if (start > at + step) at += static_cast<int64_t>((start - at) / step) * step; // whole steps at once
    while (start > at + step)
        at += step;
    // The count stays a double until it is capped, so a huge area cannot overflow the cast.
    double count = end > at ? std::ceil((end - at) / step) : 0;
    return {at, static_cast<int64_t>(std::min<double>(count, kMostTiles)), step};
}
} // namespace

bool GR_Texture_DrawTiled(int32_t id, float xorigin, float yorigin, float x, float y, float xscale,
                          float yscale, bool tileX, bool tileY, float areaLeft, float areaTop,
                          float areaWidth, float areaHeight, uint32_t colour, float alpha) {
    TextureEntry* e = Prepared(id);
    if (!e) return false;
    const float a = e->width * xscale, b = e->height * yscale;
    // The truncated size becomes the step in Tiles, so a tile under one whole pixel would divide
    // by zero. The negated comparisons refuse NaN as well.
    if (!(std::trunc(a) > 0) || !(std::trunc(b) > 0) || !std::isfinite(areaWidth) ||
        !std::isfinite(areaHeight) || !std::isfinite(x) || !std::isfinite(y))
        return false;
    uint32_t c[4];
    const uint32_t word = (AlphaByteRounded(alpha) << 24) | (colour & 0xFFFFFF);
    c[0] = c[1] = c[2] = c[3] = word;
    MarkCorners(c);
    const Axis columns = Tiles(x, std::trunc(a), tileX, areaLeft, areaWidth);
    const Axis rows = Tiles(y, std::trunc(b), tileY, areaTop, areaHeight);
    const float u1 = e->width * e->texelWidth, v1 = e->height * e->texelHeight, z = DrawSink_Get()->Depth();
    int64_t drawn = 0;
    // Each axis alone may reach kMostTiles, so drawn counts across both loops to cap their
    // product.
    for (int64_t r = 0; r < rows.count && drawn < kMostTiles; ++r)
        for (int64_t col = 0; col < columns.count && drawn < kMostTiles; ++col, ++drawn) {
            // Tiles step by whole pixels but keep their unrounded size: at a = 32.5 the step is 32
            // and neighbours overlap by half a pixel.
            const float x0 = static_cast<float>(columns.first + col * columns.step) - xorigin * xscale;
            const float y0 = static_cast<float>(rows.first + r * rows.step) - yorigin * yscale;
            Vertex* v =
                static_cast<Vertex*>(Batch_AllocVerts(PRIM_TRIFAN, e->texture, VERTEX_FORMAT_TEXTURED, 4));
            // Tiles already written stay in the batch, so false can follow a partly drawn area.
            if (!v) return false;
            v[0] = {0, 0, c[0], x0, y0, z};
            v[1] = {u1, 0, c[1], x0 + a, y0, z};
            v[2] = {u1, v1, c[2], x0 + a, y0 + b, z};
            v[3] = {0, v1, c[3], x0, y0 + b, z};
        }
    return true;
}

bool TPAGEntry_DrawTiled(TPAGEntry* p, float xorigin, float yorigin, float x, float y, float xscale,
                         float yscale, bool tileX, bool tileY, uint32_t colour, float alpha) {
    if (!p || !(std::fabs(xscale) >= 0.0001f) || !(std::fabs(yscale) >= 0.0001f)) return false;
    // The tile range below comes from a flat cull rectangle, so a perspective camera gets a single
    // copy instead.
    if ((g_TextureServices.cameraIsPerspective && g_TextureServices.cameraIsPerspective()) ||
        (!tileX && !tileY))
        return TPAGEntry_DrawExt(p, xorigin, yorigin, x, y, xscale, yscale, 0, colour, alpha);
    TextureEntry* e = OfPage(p);
    if (!e) return false;
    const float* cull = g_ViewState.cullRect; // left, top, right, bottom
    // Tiles repeat at the untrimmed size, which keeps the trimmed border as a gap between
    // pictures. The magnitude of the scale makes mirrored tiles still step forwards.
    const float g = p->originalWidth * std::fabs(xscale), f = p->originalHeight * std::fabs(yscale);
    if (!(g > 0) || !(f > 0)) return false;
    // The start lies less than two tiles before lo, and the count allows for that. With lo 0, hi
    // 640, tile 100 and position 250, the start is -50 and n is trunc(9.39) = 9, reaching 850;
    // with position -30 the start is -130 and nine tiles reach 770.
    auto span = [](float lo, float hi, float tile, float position, bool tiled, float* start) -> int64_t {
        if (!tiled) {
            *start = position;
            return 1;
        }
        *start = std::fmod(position - lo, tile) + lo - tile;
        double n = std::trunc((static_cast<double>(hi) - lo + tile - 1) / tile + 2);
        return n > 0 ? static_cast<int64_t>(std::min<double>(n, kMostTiles)) : 0;
    };
    float columnStart, rowStart;
    const int64_t columns = span(cull[0], cull[2], g, x, tileX, &columnStart);
    const int64_t rows = span(cull[1], cull[3], f, y, tileY, &rowStart);
    if (!std::isfinite(columnStart) || !std::isfinite(rowStart)) return false;
    uint32_t c[4];
    QuadColours(colour, alpha, c);
    const float u0 = p->x * e->texelWidth, v0 = p->y * e->texelHeight;
    const float u1 = (p->x + p->w) * e->texelWidth, v1 = (p->y + p->h) * e->texelHeight;
    const float w = p->cropWidth * xscale, h = p->cropHeight * yscale, z = DrawSink_Get()->Depth();
    // Counted in vertices, six to a tile. Each count is at most kMostTiles, so the product fits in
    // 64 bits, and a count of 0 skips the loop and with it the division by columns.
    int64_t left = std::min<int64_t>(columns * rows, kMostTiles) * 6;
    int64_t tile = 0;
    while (left > 0) {
        int64_t block = std::min<int64_t>(left, Batch_GetMaxVerts());
        // Blocks hold whole quads, so none is split between two allocations: a limit of 10000
        // becomes 9996, or 1666 tiles.
        if (block > 6) block -= block % 6;
        Vertex* v = static_cast<Vertex*>(
            Batch_AllocVerts(PRIM_TRILIST, e->texture, VERTEX_FORMAT_TEXTURED, static_cast<int32_t>(block)));
        if (!v) return false;
        for (int64_t k = 0; k < block / 6; ++k, ++tile, v += 6) {
            // The tile number runs on across blocks, so a new block continues in the row where the
            // last one stopped. With 9 columns, tile 20 is row 2, column 2.
            const int64_t i = tile / columns, j = tile % columns;
            const float x0 = columnStart + p->xOffset * std::fabs(xscale) + j * g;
            const float y0 = rowStart + p->yOffset * std::fabs(yscale) + i * f;
            const Vertex tl = {u0, v0, c[0], x0, y0, z}, tr = {u1, v0, c[1], x0 + w, y0, z},
                         br = {u1, v1, c[2], x0 + w, y0 + h, z}, bl = {u0, v1, c[3], x0, y0 + h, z};
            v[0] = tl;
            v[1] = tr;
            v[2] = br;
            v[3] = tl;
            v[4] = br;
            v[5] = bl;
        }
        left -= block;
    }
    return true;
}

bool GR_Texture_WriteQuad(GPUTexture* texture, const float corners[4][2], float u0, float v0, float u1,
                          float v1, const uint32_t colours[4], float z) {
    Vertex* v = static_cast<Vertex*>(Batch_AllocVerts(PRIM_TRILIST, texture, VERTEX_FORMAT_TEXTURED, 6));
    if (!v) return false;
    const float(*p)[2] = corners;
    // Top-left and bottom-right are written twice because the quad is split along that diagonal,
    // which also decides how unequal corner colours blend across it.
    const Vertex tl = {u0, v0, colours[0], p[0][0], p[0][1], z},
                 tr = {u1, v0, colours[1], p[1][0], p[1][1], z},
                 br = {u1, v1, colours[2], p[2][0], p[2][1], z},
                 bl = {u0, v1, colours[3], p[3][0], p[3][1], z};
    v[0] = tl;
    v[1] = tr;
    v[2] = br;
    v[3] = br;
    v[4] = bl;
    v[5] = tl;
    return true;
}
