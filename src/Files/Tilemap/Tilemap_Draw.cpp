#include "Files/Tilemap/Tilemap_Draw.h"
#include <cmath>
#include <utility>
#include "Files/Background/Background_Main.h"
#include "Files/Tilemap/Tilemap_Element.h"

TileDrawTarget* g_TileDrawTarget = nullptr;

namespace {

// How a tileset's image reaches the screen, worked out once per draw.
struct TilesetImage {
    const CBackground* bg = nullptr;
    int32_t index = -1;
    bool part = false; // trimmed or offset page entry: part drawing
    int32_t texture = -1;
    float pageX = 0, pageY = 0, xRatio = 1, yRatio = 1; // page position and stored / original size
};

bool ImageOf(int32_t index, TilesetImage* out) {
    const CBackground* bg = Background_Get(index);
    // A tileset without a tile size or columns has no tile to show (and nothing to divide by).
    if (!bg || bg->tileWidth <= 0 || bg->tileHeight <= 0 || bg->columns <= 0) return false;
    out->bg = bg;
    out->index = index;
    BackgroundTexture tex = bg->GetTexture();
    if (!tex.pageEntry && !tex.ownEntry) {
        out->texture = tex.texture;
        return true;
    }
    BackgroundPageEntry e = tex.pageEntry ? Background_ReadPageEntry(tex.pageEntry) : *tex.ownEntry;
    out->texture = e.texture;
    if (e.xOffset != 0 || e.yOffset != 0 || e.cropWidth != e.originalWidth ||
        e.cropHeight != e.originalHeight || e.originalWidth <= 0 || e.originalHeight <= 0) {
        out->part = true;
        return true;
    }
    out->pageX = e.x;
    out->pageY = e.y;
    out->xRatio = static_cast<float>(e.w) / static_cast<float>(e.originalWidth);
    out->yRatio = static_cast<float>(e.h) / static_cast<float>(e.originalHeight);
    return true;
}

// One tile of the effective word t at animation frame f with its top-left corner at (x, y).
void DrawTile(const TilesetImage& img, uint32_t t, int32_t f, float x, float y, float depth, uint32_t colour,
              float alpha, TileDrawTarget* target) {
    const CBackground* bg = img.bg;
    uint32_t i = t & TILE_INDEX_MASK;
    // Index 0 is the empty tile; an index past the tileset (possible after tilemap_clear or a
    // tileset change) shows nothing rather than reading past the frame table.
    if (i == 0 || static_cast<int64_t>(i) >= bg->tileCount) return;
    uint32_t d = bg->FrameTile(i, f);
    if (d == 0) return;
    uint32_t columns = static_cast<uint32_t>(bg->columns);
    // In 64 bits: a record's borders may be near 2^31, past what a tile and two borders make in 32.
    int64_t left =
        static_cast<int64_t>(d % columns) * (int64_t{bg->tileWidth} + 2 * int64_t{bg->hborder}) + bg->hborder;
    int64_t top = static_cast<int64_t>(d / columns) * (int64_t{bg->tileHeight} + 2 * int64_t{bg->vborder}) +
                  bg->vborder;
    float w = static_cast<float>(bg->tileWidth), h = static_cast<float>(bg->tileHeight);
    if (img.part) {
        TilePart p;
        p.tileset = img.index;
        p.left = static_cast<int32_t>(left);
        p.top = static_cast<int32_t>(top);
        p.width = bg->tileWidth;
        p.height = bg->tileHeight;
        p.x = x;
        p.y = y;
        p.xscale = (t & TILE_MIRROR) ? -1.f : 1.f;
        p.yscale = (t & TILE_FLIP) ? -1.f : 1.f;
        p.angle = (t & TILE_ROTATE) ? -90.f : 0.f;
        p.depth = depth;
        p.colour = colour;
        p.alpha = alpha;
        target->Part(p);
        return;
    }
    float L = img.pageX + static_cast<float>(left) * img.xRatio;
    float T = img.pageY + static_cast<float>(top) * img.yRatio;
    float R = L + w * img.xRatio, B = T + h * img.yRatio;
    if (t & TILE_MIRROR) std::swap(L, R);
    if (t & TILE_FLIP) std::swap(T, B);
    TileQuad q;
    q.texture = img.texture;
    q.x[0] = q.x[2] = x;
    q.x[1] = q.x[3] = x + w;
    q.y[0] = q.y[1] = y;
    q.y[2] = q.y[3] = y + h;
    const float rs[4] = {L, R, L, R}, rt[4] = {T, T, B, B}; // upright
    const float ts[4] = {L, L, R, R}, tt[4] = {B, T, B, T}; // turned a quarter clockwise
    const bool turned = (t & TILE_ROTATE) != 0;
    for (int k = 0; k < 4; ++k) {
        q.s[k] = turned ? ts[k] : rs[k];
        q.t[k] = turned ? tt[k] : rt[k];
    }
    q.depth = depth;
    q.colour = colour;
    q.alpha = alpha;
    target->Quad(q);
}

// The cells [first, last] of one axis that reach into [from, to) (all when there is no view).
void VisibleRange(float origin, float size, int32_t count, bool cull, float from, float to, int32_t* first,
                  int32_t* last) {
    *first = 0;
    *last = count - 1;
    if (!cull) return;
    double a = std::floor((static_cast<double>(from) - origin) / size);
    double b = std::floor((static_cast<double>(to) - origin) / size);
    if (a > *first) *first = a > count ? count : static_cast<int32_t>(a);
    if (b < *last) *last = b < -1 ? -1 : static_cast<int32_t>(b);
}

} // namespace

void Tilemap_Draw(CLayerTilemapElement* e, float x, float y, float depth, TileDrawTarget* target) {
    TilesetImage img;
    if (!e || !target || !ImageOf(e->tileset, &img) || !Tilemap_EnsureCells(e)) return;
    float w = static_cast<float>(img.bg->tileWidth), h = static_cast<float>(img.bg->tileHeight);
    float vl = 0, vt = 0, vr = 0, vb = 0;
    bool cull = target->ViewRect(&vl, &vt, &vr, &vb);
    int32_t c0, c1, r0, r1;
    VisibleRange(x, w, e->width, cull, vl, vr, &c0, &c1);
    VisibleRange(y, h, e->height, cull, vt, vb, &r0, &r1);
    uint32_t mask = e->mask & GlobalTileMask;
    int32_t frame = static_cast<int32_t>(e->frame);
    for (int32_t cy = r0; cy <= r1; ++cy) {
        const uint32_t* row = e->cells.data() + static_cast<size_t>(cy) * static_cast<size_t>(e->width);
        for (int32_t cx = c0; cx <= c1; ++cx)
            DrawTile(img, row[cx] & mask, frame, x + static_cast<float>(cx) * w,
                     y + static_cast<float>(cy) * h, depth, 0xFFFFFF, 1, target);
    }
}

void Tile_Draw(int32_t tileset, uint32_t word, int32_t frame, float x, float y, float depth, uint32_t colour,
               float alpha, TileDrawTarget* target) {
    TilesetImage img;
    if (!target || !ImageOf(tileset, &img)) return;
    int32_t perTile = img.bg->framesPerTile;
    int32_t f = perTile > 0 ? frame % perTile : 0;
    DrawTile(img, word & GlobalTileMask, f, x, y, depth, colour, alpha, target);
}
