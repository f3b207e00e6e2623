// Drawing a nine-slice frame: the frame cut into a 3 x 3 grid by the four borders, corners at their
// pixel size, edges and centre filling the rest of the target rectangle. With every region
// stretched, 54 vertices go straight into the batch; with a region repeated, mirrored, shown once or
// hidden, the pieces are built once into the settings' cache and drawn from it until the target
// size, the sprite or the frame changes.
#include <algorithm>
#include <cmath>
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_DrawSink.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"

namespace {

struct BatchVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(BatchVertex) == 24, "the textured vertex format is 24 bytes");

// Column (or row) widths of one axis: size W with borders L and R drawn a pixels wide.
struct Axis {
    float near, far, scale; // drawn widths of the near and far borders; centre scale
    float centre;           // source centre width (W - L - R; 0 or less: no centre)
};

Axis Columns(float W, float L, float R, float a) {
    Axis x{0, 0, 0, W - L - R};
    if (a < L) {
        x.near = a;
    } else if (a < L + R) {
        x.near = L;
        x.far = a - L;
    } else {
        x.near = L;
        x.far = R;
        // Borders that leave no source centre have nothing to stretch: the centre is not drawn.
        x.scale = x.centre > 0 ? (a - L - R) / x.centre : 0;
    }
    return x;
}

// The frame's source on its texture: offset, crop size, page position and crop ratio.
struct Source {
    float xo = 0, yo = 0, cw = 0, ch = 0, px = 0, py = 0, rx = 1, ry = 1, tw = 1, th = 1;
    float U(float s) const { return (px * rx + (s - xo)) / (tw * rx); }
    float V(float s) const { return (py * ry + (s - yo)) / (th * ry); }
};

// Corner order of each piece's two triangles over its corners (column, row); a mirror in one axis
// keeps the on-screen winding.
const int kSame[6][2] = {{0, 0}, {1, 0}, {0, 1}, {0, 1}, {1, 0}, {1, 1}};
const int kMirrored[6][2] = {{0, 1}, {1, 0}, {0, 0}, {1, 1}, {1, 0}, {0, 1}};

// Pieces a tiled region may be cut into; tiles past it are not drawn (a tiny tile over a huge
// target would otherwise ask for billions).
constexpr double kMostPieces = 1 << 18;

// One piece of the cache: target corners (unsigned) and the source coordinates relative to the
// trimmed picture at those corners.
void AddPiece(NineSliceCache& c, const Source& src, float sx, float sy, float x0, float x1, float y0,
              float y1, float s0, float s1, float t0, float t1) {
    const float X[2] = {x0 * sx, x1 * sx}, Y[2] = {y0 * sy, y1 * sy};
    const float U[2] = {src.U(s0 + src.xo), src.U(s1 + src.xo)},
                V[2] = {src.V(t0 + src.yo), src.V(t1 + src.yo)};
    const auto& order = (sx == sy) ? kSame : kMirrored;
    for (const auto& o : order)
        c.AddVertex(X[o[0]], Y[o[1]], U[o[0]], V[o[1]]);
}

// A stretched region: the target span mapped onto the source span, cut to the trimmed picture.
void StretchPiece(NineSliceCache& c, const Source& src, float sx, float sy, float s0, float s1, float t0,
                  float t1, float d0, float d1, float e0, float e1) {
    auto cutNear = [](float& s0, float s1, float& d0, float d1, float edge) {
        if (s0 < edge) {
            d0 += (edge - s0) / (s1 - s0) * (d1 - d0);
            s0 = edge;
        }
        return d0 < d1;
    };
    if (!cutNear(s0, s1, d0, d1, src.xo) || !cutNear(t0, t1, e0, e1, src.yo)) return;
    s0 -= src.xo, s1 -= src.xo, t0 -= src.yo, t1 -= src.yo;
    if (s0 >= src.cw || t0 >= src.ch) return;
    auto cutFar = [](float s0, float& s1, float d0, float& d1, float edge) {
        if (s1 > edge) {
            d1 = d0 + (d1 - d0) * (edge - s0) / (s1 - s0);
            s1 = edge;
        }
        return d1 > d0;
    };
    if (!cutFar(s0, s1, d0, d1, src.cw) || !cutFar(t0, t1, e0, e1, src.ch)) return;
    AddPiece(c, src, sx, sy, d0, d1, e0, e1, s0, s1, t0, t1);
}

// The part [p0, p1] of a tile of size t whose source starts at s0 that lies in the trimmed picture
// starting at offset o and size n; false when none does.
bool TilePart(float s0, float t, float o, float n, float* p0, float* p1) {
    *p0 = s0 < o ? o - s0 : 0;
    if (*p0 >= t) return false;
    if (std::max(s0, o) - o >= n) return false;
    *p1 = s0 + t - o > n ? n + o - s0 : t;
    return *p1 > *p0;
}

// A repeated, mirrored or once region: tiles at the source's own size from the region's top-left
// corner, cut at its right and bottom ends.
void TilePieces(NineSliceCache& c, const Source& src, float sx, float sy, int32_t mode, float s0, float s1,
                float t0, float t1, float d0, float d1, float e0, float e1) {
    const float tu = s1 - s0, tv = t1 - t0;
    float p0, p1, q0, q1;
    if (!TilePart(s0, tu, src.xo, src.cw, &p0, &p1) || !TilePart(t0, tv, src.yo, src.ch, &q0, &q1)) return;
    double nx = 1, ny = 1;
    if (mode != NINESLICE_ONCE) {
        nx = std::ceil((double)(d1 - d0) / tu);
        ny = std::ceil((double)(e1 - e0) / tv);
    }
    if (!(nx >= 1 && ny >= 1)) return;
    nx = std::min(nx, kMostPieces);
    ny = std::min(ny, std::floor(kMostPieces / nx));
    // Source coordinates relative to the trimmed picture of a tile point p (tile coordinates).
    const float rs = s0 - src.xo, rt = t0 - src.yo;
    for (int32_t j = 0; j < (int32_t)ny; ++j) {
        const bool flipY = mode == NINESLICE_MIRROR && (j & 1);
        const float a0 = flipY ? tv - q1 : q0, a1 = flipY ? tv - q0 : q1;
        const float top = e0 + (float)j * tv;
        float y0 = top + a0, y1 = top + a1;
        if (y0 >= e1) break;
        auto srcY = [&](float y) { return rt + (flipY ? tv - (y - top) : y - top); };
        float v0 = srcY(y0), v1;
        if (y1 > e1) y1 = e1;
        v1 = srcY(y1);
        for (int32_t i = 0; i < (int32_t)nx; ++i) {
            const bool flipX = mode == NINESLICE_MIRROR && (i & 1);
            const float b0 = flipX ? tu - p1 : p0, b1 = flipX ? tu - p0 : p1;
            const float left = d0 + (float)i * tu;
            float x0 = left + b0, x1 = left + b1;
            if (x0 >= d1) break;
            auto srcX = [&](float x) { return rs + (flipX ? tu - (x - left) : x - left); };
            if (x1 > d1) x1 = d1;
            AddPiece(c, src, sx, sy, x0, x1, y0, y1, srcX(x0), srcX(x1), v0, v1);
        }
    }
}

} // namespace

void CNineSliceData::Draw(float x, float y, float targetWidth, float targetHeight, float angle,
                          uint32_t colour, float alpha, int32_t frame, CSprite* sprite, bool ignoreOrigin) {
    if (!sprite || sprite->kind != SPRITE_KIND_BITMAP || sprite->frameCount < 1) return;
    int32_t k = frame % sprite->frameCount;
    if (k < 0) k += sprite->frameCount;
    const float W = (float)sprite->width, H = (float)sprite->height;
    Source src;
    TextureEntry* tex;
    if (sprite->HasPageEntries()) {
        const TPAGEntry* e = sprite->pageEntries[(size_t)k];
        tex = e ? GR_Texture_Get(TPAGEntry_GetTexture(e), false, false, false, true) : nullptr;
        if (!tex) return;
        src.xo = e->xOffset;
        src.yo = e->yOffset;
        src.cw = e->cropWidth;
        src.ch = e->cropHeight;
        src.px = e->x;
        src.py = e->y;
        src.rx = e->w ? (float)e->cropWidth / (float)e->w : 1;
        src.ry = e->h ? (float)e->cropHeight / (float)e->h : 1;
    } else {
        tex = GR_Texture_Get(sprite->TextureOf(k), false, false, false, true);
        if (!tex) return;
        src.cw = W;
        src.ch = H;
    }
    src.tw = tex->texelWidth > 0 ? 1.0f / tex->texelWidth : 1;
    src.th = tex->texelHeight > 0 ? 1.0f / tex->texelHeight : 1;

    const float a = std::fabs(targetWidth), b = std::fabs(targetHeight);
    const float sx = targetWidth < 0 ? -1.0f : 1.0f, sy = targetHeight < 0 ? -1.0f : 1.0f;
    const Axis cx = Columns(W, (float)left, (float)right, a), cy = Columns(H, (float)top, (float)bottom, b);
    const float ox = ignoreOrigin ? 0 : a / W * (float)sprite->originX * sx;
    const float oy = ignoreOrigin ? 0 : b / H * (float)sprite->originY * sy;

    const bool turned = angle != 0;
    const double theta = (double)angle * 3.141592653589793 / 180;
    const float c = (float)std::cos(theta), s = (float)std::sin(theta);
    const float alphaByte = std::clamp(std::isnan(alpha) ? 0.0f : alpha * 255.0f, 0.0f, 255.0f);
    const uint32_t rgba = (colour & 0xFFFFFFu) | ((uint32_t)(int32_t)alphaByte << 24);
    const float z = DrawSink_Get()->Depth();

    if (tileModes[0] | tileModes[1] | tileModes[2] | tileModes[3] | tileModes[4]) {
        if (cache.dirty || cache.targetWidth != targetWidth || cache.targetHeight != targetHeight ||
            cache.frame != k || cache.spriteIndex != sprite->index) {
            cache.targetWidth = targetWidth;
            cache.targetHeight = targetHeight;
            cache.frame = k;
            cache.spriteIndex = sprite->index;
            cache.originX = a / W * (float)sprite->originX * sx;
            cache.originY = b / H * (float)sprite->originY * sy;
            cache.count = 0;
            cache.dirty = false;
            const float cw = std::max(cx.centre, 0.0f), ch = std::max(cy.centre, 0.0f);
            const float S[4] = {0, cx.near, cx.near + cw, cx.near + cw + cx.far};
            const float T[4] = {0, cy.near, cy.near + ch, cy.near + ch + cy.far};
            const float D[4] = {0, cx.near, cx.near + cw * cx.scale, cx.near + cw * cx.scale + cx.far};
            const float E[4] = {0, cy.near, cy.near + ch * cy.scale, cy.near + ch * cy.scale + cy.far};
            const int32_t modes[3][3] = {{NINESLICE_STRETCH, tileModes[1], NINESLICE_STRETCH},
                                         {tileModes[0], tileModes[4], tileModes[2]},
                                         {NINESLICE_STRETCH, tileModes[3], NINESLICE_STRETCH}};
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i) {
                    const int32_t m = modes[j][i];
                    if (S[i] >= S[i + 1] || T[j] >= T[j + 1] || S[i + 1] < src.xo || T[j + 1] < src.yo)
                        continue;
                    if (m == NINESLICE_STRETCH)
                        StretchPiece(cache, src, sx, sy, S[i], S[i + 1], T[j], T[j + 1], D[i], D[i + 1], E[j],
                                     E[j + 1]);
                    else if (m >= NINESLICE_REPEAT && m <= NINESLICE_ONCE)
                        TilePieces(cache, src, sx, sy, m, S[i], S[i + 1], T[j], T[j + 1], D[i], D[i + 1],
                                   E[j], E[j + 1]);
                    // Hidden regions, and modes no setting names, draw nothing.
                }
        }
        const float ox2 = ignoreOrigin ? 0 : cache.originX, oy2 = ignoreOrigin ? 0 : cache.originY;
        const int32_t most = std::max(Batch_GetMaxVerts() / 3, 1) * 3;
        for (int32_t at = 0; at < cache.count;) {
            const int32_t n = std::min(cache.count - at, most);
            auto* v = static_cast<BatchVertex*>(
                Batch_AllocVerts(PRIM_TRILIST, tex->texture, VERTEX_FORMAT_TEXTURED, n));
            if (!v) return;
            for (int32_t q = 0; q < n; ++q, ++at) {
                const float p = cache.positions[2 * at] - ox2, r = cache.positions[2 * at + 1] - oy2;
                *v++ = {cache.uvs[2 * at],
                        cache.uvs[2 * at + 1],
                        rgba,
                        turned ? p * c + r * s + x : p + x,
                        turned ? -p * s + r * c + y : r + y,
                        z};
            }
        }
        return;
    }

    // Source edges clamped to the trimmed picture, then the drawn edges.
    float S[4] = {0, cx.near, cx.near + std::max(cx.centre, 0.0f),
                  cx.near + std::max(cx.centre, 0.0f) + cx.far};
    float T[4] = {0, cy.near, cy.near + std::max(cy.centre, 0.0f),
                  cy.near + std::max(cy.centre, 0.0f) + cy.far};
    for (float& s : S)
        s = std::clamp(s, std::min(src.xo, W), std::max(src.xo, std::min(src.xo + src.cw, W)));
    for (float& t : T)
        t = std::clamp(t, std::min(src.yo, H), std::max(src.yo, std::min(src.yo + src.ch, H)));
    float X[4], Y[4], U[4], V[4];
    X[0] = S[0];
    X[1] = S[1];
    X[2] = X[1] + (S[2] - S[1]) * cx.scale;
    X[3] = X[2] + (S[3] - S[2]);
    Y[0] = T[0];
    Y[1] = T[1];
    Y[2] = Y[1] + (T[2] - T[1]) * cy.scale;
    Y[3] = Y[2] + (T[3] - T[2]);
    for (int i = 0; i < 4; ++i) {
        X[i] *= sx;
        Y[i] *= sy;
        U[i] = src.U(S[i]);
        V[i] = src.V(T[i]);
    }

    // Grid points placed: moved by the origin, turned about (x, y).
    float PX[4][4], PY[4][4];
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            float p = X[i] - ox, q = Y[j] - oy;
            PX[j][i] = turned ? p * c + q * s + x : p + x;
            PY[j][i] = turned ? -p * s + q * c + y : q + y;
        }

    auto* v =
        static_cast<BatchVertex*>(Batch_AllocVerts(PRIM_TRILIST, tex->texture, VERTEX_FORMAT_TEXTURED, 54));
    if (!v) return;
    const auto& order = (sx == sy) ? kSame : kMirrored;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            for (const auto& o : order) {
                int ci = i + o[0], rj = j + o[1];
                *v++ = {U[ci], V[rj], rgba, PX[rj][ci], PY[rj][ci], z};
            }
}
