// Drawing a nine-slice frame: the frame cut into a 3 x 3 grid by the four borders, corners at their
// pixel size, edges and centre stretched over the rest of the target rectangle (54 vertices).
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
    const bool turned = angle != 0;
    const double theta = (double)angle * 3.141592653589793 / 180;
    const float c = (float)std::cos(theta), s = (float)std::sin(theta);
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
    const float alphaByte = std::clamp(std::isnan(alpha) ? 0.0f : alpha * 255.0f, 0.0f, 255.0f);
    const uint32_t rgba = (colour & 0xFFFFFFu) | ((uint32_t)(int32_t)alphaByte << 24);
    const float z = DrawSink_Get()->Depth();
    // Corner order of each cell's two triangles; a mirror in one axis keeps the on-screen winding.
    static const int kSame[6][2] = {{0, 0}, {1, 0}, {0, 1}, {0, 1}, {1, 0}, {1, 1}};
    static const int kMirrored[6][2] = {{0, 1}, {1, 0}, {0, 0}, {1, 1}, {1, 0}, {0, 1}};
    const auto& order = (sx == sy) ? kSame : kMirrored;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            for (const auto& o : order) {
                int ci = i + o[0], rj = j + o[1];
                *v++ = {U[ci], V[rj], rgba, PX[rj][ci], PY[rj][ci], z};
            }
}
