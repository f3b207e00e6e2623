// Bounding boxes and collision masks of sprites: the three box modes, masks made from frame
// bitmaps (by shape and alpha tolerance), from run-length rows or found in the data file, frame
// bitmaps read back from textures, and the box an instance's scale, flip and nine-slice give.
#include "Files/Sprite/Sprite_Mask.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_Bitmap.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Files/Object/Object_Collision.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Platform/MemoryManager.h"

// Rows are padded to whole bytes, so a mask 17 pixels wide takes 3 bytes a row and 12 bytes at
// height 4. The product is formed in 64 bits because two 32-bit sizes could overflow it.
uint64_t Sprite_MaskBytes(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    return (uint64_t)height * (((uint64_t)width + 7) / 8);
}

namespace {

// The leftmost pixel of a byte is its highest bit: x = 10 sets 0x20 in byte 1 of the row. Nothing
// is bounds-checked here, so callers must keep x and y inside the mask.
void SetBit(uint8_t* mask, int64_t stride, int32_t x, int32_t y) {
    mask[(int64_t)y * stride + x / 8] |= (uint8_t)(0x80 >> (x % 8));
}

// Bitmaps made for the time of one operation, deleted with it.
struct TemporaryBitmaps {
    // Entries may be null, as GenerateMasks stores failed frames too; deleting null does nothing.
    std::vector<CBitmap32*> list;
    ~TemporaryBitmaps() {
        for (CBitmap32* b : list)
            delete b;
    }
};

// Page entry fields are 16 bits wide, so a value such as 40000 is held at 32767 instead of
// wrapping to a negative one.
int16_t MaskShort(int32_t v) {
    return (int16_t)std::clamp(v, -32768, 32767);
}

// A set of count masks of `bytes` each that can be held (a damaged or hostile size makes none).
bool MaskSetFits(int64_t count, uint64_t bytes) {
    // Dividing the limit of 2^30 bytes by the count avoids the overflow that count * bytes could
    // have. Four masks may take up to 268435456 bytes each.
    return count > 0 && bytes > 0 && bytes <= (1ull << 30) / (uint64_t)count;
}

// A float coordinate as an integer, NaN as 0 and far values held to +-1e9.
int64_t Whole(float v) {
    // The clamp comes before the cast because converting a float outside the integer's range is
    // undefined. NaN has to be caught first, since std::clamp would pass it through.
    return std::isnan(v) ? 0 : (int64_t)std::clamp(v, -1e9f, 1e9f);
}

} // namespace

// Only the masks held by the sprite go; storedMasks stays, and GetMaskBits falls back to it once
// this list is empty.
void CSprite::FreeMasks() {
    masks.clear();
    masks.shrink_to_fit();
}

// Masks held by the sprite win over the stored ones. With separate masks the frame wraps around
// the mask count, so frame -1 of 4 gives -1 % 4 = -1 and then mask 3; otherwise mask 0 serves
// every frame. The pointer is valid only until the masks are next freed or rebuilt.
const uint8_t* CSprite::GetMaskBits(int32_t frame) const {
    if (!masks.empty()) {
        if (!separateMasks) return masks[0].data();
        int32_t n = (int32_t)masks.size();
        int32_t k = frame % n;
        if (k < 0) k += n;
        return masks[(size_t)k].data();
    }
    // Stored masks lie one after another in a single block, each Sprite_MaskBytes long, so the
    // sprite's size must be the one they were written for.
    if (!storedMasks || storedMaskCount <= 0) return nullptr;
    int32_t k = 0;
    if (separateMasks) {
        k = frame % storedMaskCount;
        if (k < 0) k += storedMaskCount;
    }
    return storedMasks + (uint64_t)k * Sprite_MaskBytes(width, height);
}

// Box edges are inclusive pixel positions, hence width - 1 for the full box. The cull radius is
// computed before the early returns, so a manual box gets one too.
void CSprite::ComputeBBox() {
    if (kind != SPRITE_KIND_VECTOR) ComputeCullRadius();
    if (bboxMode == SPRITE_BBOX_MANUAL) return;
    if (!transparent || bboxMode == SPRITE_BBOX_FULL) {
        bboxLeft = bboxTop = 0;
        bboxRight = (float)(width - 1);
        bboxBottom = (float)(height - 1);
        return;
    }
    // Without frames there is nothing to measure, and the box collapses to the pixel at the origin
    // of the image.
    if (frameCount <= 0) {
        bboxLeft = bboxTop = bboxRight = bboxBottom = 0;
        return;
    }
    if (kind == SPRITE_KIND_VECTOR) {
        if (vectorFrames) {
            bboxLeft = vectorFrames->box[0];
            bboxRight = vectorFrames->box[1];
            bboxTop = vectorFrames->box[2];
            bboxBottom = vectorFrames->box[3];
        }
        return;
    }
    // A mode value outside the three known ones leaves the box as it was.
    if (bboxMode != SPRITE_BBOX_AUTOMATIC) return;
    TemporaryBitmaps temporary;
    // Bitmaps the sprite already holds are only borrowed; frames read back from textures go into
    // the temporary list, which frees them on every return.
    const std::vector<CBitmap32*>* frames = &bitmaps;
    if (bitmaps.empty() && kind == SPRITE_KIND_BITMAP) {
        for (int32_t f = 0; f < frameCount; ++f) {
            CBitmap32* b = GenerateBitmapDataForFrame(f);
            // The first frame that can't be read ends the collection, and the box is then taken
            // from the frames before it.
            if (!b) break;
            temporary.list.push_back(b);
        }
        frames = &temporary.list;
    }
    // With no pixels to look at, the previous box stays in force.
    if (frames->empty()) return;
    // The edges start at the opposite sides of the image and are pulled outwards frame by frame.
    // Frames opaque in columns 2..5 and 4..9 of a 16 pixel wide sprite give left = min(15, 2, 4) =
    // 2 and right = 9.
    float l = (float)(width - 1), t = (float)(height - 1), r = 0, b = 0;
    for (const CBitmap32* bitmap : *frames) {
        if (!bitmap) continue;
        BitmapRect o = CBitmap32_OpaqueBounds(*bitmap);
        l = std::min(l, o.left);
        t = std::min(t, o.top);
        r = std::max(r, o.right);
        b = std::max(b, o.bottom);
    }
    bboxLeft = l;
    bboxTop = t;
    bboxRight = r;
    bboxBottom = b;
}

// Shape 0 tests the bitmap's pixels, 2 draws an ellipse and 3 a diamond inside the current box, so
// the box must be set before this is called. The target needs Sprite_MaskBytes bytes. It is
// cleared before the accumulated mask is read, so the two must be different buffers.
void CSprite::BuildFrameMask(const uint8_t* accumulated, uint8_t* target, const CBitmap32* bitmap,
                             int32_t shape, uint32_t tolerance) const {
    const int64_t stride = ((int64_t)width + 7) / 8;
    const uint64_t bytes = Sprite_MaskBytes(width, height);
    if (bytes == 0) return;
    memset(target, 0, bytes);
    if (shape == 0) {
        // The bitmap has the sprite's size; a smaller one leaves the rest of the mask clear.
        if (bitmap && bitmap->IsValid()) {
            int32_t w = std::min(width, bitmap->GetWidth()), h = std::min(height, bitmap->GetHeight());
            // Alpha is compared where it sits, in the top byte, so the tolerance is on that scale
            // too: alpha 1 counts as 0x01000000. With tolerance 0, a pixel is solid as soon as its
            // alpha is not zero.
            const uint32_t* p = bitmap->m_pixels;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    if ((p[(int64_t)y * bitmap->GetWidth() + x] & 0xFF000000u) > tolerance)
                        SetBit(target, stride, x, y);
        }
    } else if (shape == 2 || shape == 3) {
        // The half pixel added to each radius makes the shape reach the outer edges of the border
        // pixels. For a box of 0..7 the centre is 3.5 and the radius 4.
        const float cx = (bboxLeft + bboxRight) / 2, rx = cx - bboxLeft + 0.5f;
        const float cy = (bboxTop + bboxBottom) / 2, ry = cy - bboxTop + 0.5f;
        // A box whose right or bottom edge lies a pixel or more before the opposite edge has no
        // positive radius; it draws nothing, and the divisions below are avoided.
        if (rx > 0 && ry > 0) {
            // A manual box may reach outside the image (sprite_set_bbox stores it unclamped): only
            // the pixels of the image are written.
            auto clampRange = [](float lo, float hi, int32_t size, int64_t* a, int64_t* b) {
                *a = std::max<int64_t>(0, Whole(lo));
                *b = std::min<int64_t>(size - 1, Whole(hi));
            };
            int64_t y0, y1, x0, x1;
            clampRange(bboxTop, bboxBottom, height, &y0, &y1);
            clampRange(bboxLeft, bboxRight, width, &x0, &x1);
            for (int64_t y = y0; y <= y1; ++y)
                for (int64_t x = x0; x <= x1; ++x) {
                    // With a box of 0..7 both ways, pixel (0, 3) has dx = -0.875 and dy = -0.125.
                    // The ellipse takes it, as 0.766 + 0.016 is below 1; the diamond does not, as
                    // 0.875 + 0.125 is exactly 1.
                    float dx = ((float)x - cx) / rx, dy = ((float)y - cy) / ry;
                    bool inside = shape == 2 ? dx * dx + dy * dy < 1 : std::fabs(dx) + std::fabs(dy) < 1;
                    if (inside) SetBit(target, stride, (int32_t)x, (int32_t)y);
                }
        }
    }
    if (accumulated)
        for (uint64_t i = 0; i < bytes; ++i)
            target[i] |= accumulated[i];
}

// The box is settled first and the masks are built after it, because the ellipse and diamond are
// drawn from the box. Old masks are dropped even when the sprite then turns out not to qualify for
// new ones.
void CSprite::GenerateMasks(bool separate, int32_t mode, const SpriteBox& manual, int32_t shape,
                            uint32_t tolerance) {
    FreeMasks();
    if (kind != SPRITE_KIND_BITMAP) return;
    // A sprite showing page entries it does not own keeps its box and mode; with its own masks
    // gone, GetMaskBits uses the stored masks if there are some.
    if (HasPageEntries() && !ownsPageEntries) return;
    TemporaryBitmaps temporary;
    std::vector<CBitmap32*> frames;
    const bool own = !bitmaps.empty();
    if (own) {
        frames = bitmaps;
    } else if (!(mode != SPRITE_BBOX_AUTOMATIC && shape == 1)) {
        // Reading textures back is skipped when the box doesn't depend on pixels and shape 1 asks
        // for no masks. Failed frames are kept as null so that list positions still match frame
        // numbers.
        for (int32_t f = 0; f < frameCount; ++f)
            temporary.list.push_back(GenerateBitmapDataForFrame(f));
        frames = temporary.list;
    }
    bboxMode = mode;
    if (mode == SPRITE_BBOX_FULL) {
        bboxLeft = bboxTop = 0;
        bboxRight = (float)(width - 1);
        bboxBottom = (float)(height - 1);
    } else if (mode == SPRITE_BBOX_MANUAL) {
        bboxLeft = std::clamp(manual.left, 0.0f, (float)(width - 1));
        bboxRight = std::clamp(manual.right, 0.0f, (float)(width - 1));
        bboxTop = std::clamp(manual.top, 0.0f, (float)(height - 1));
        bboxBottom = std::clamp(manual.bottom, 0.0f, (float)(height - 1));
    } else if (mode == SPRITE_BBOX_AUTOMATIC) {
        // Starting from inverted extremes lets the first solid pixel set all four edges, and l > r
        // afterwards shows that none was found.
        float l = 3.4028235e38f, t = 3.4028235e38f, r = -3.4028235e38f, b = -3.4028235e38f;
        for (const CBitmap32* bitmap : frames) {
            if (!bitmap || !bitmap->IsValid()) continue;
            const uint32_t* p = bitmap->m_pixels;
            for (int32_t y = 0; y < bitmap->GetHeight(); ++y)
                for (int32_t x = 0; x < bitmap->GetWidth(); ++x)
                    if ((p[(int64_t)y * bitmap->GetWidth() + x] & 0xFF000000u) > tolerance) {
                        l = std::min(l, (float)x);
                        r = std::max(r, (float)x);
                        t = std::min(t, (float)y);
                        b = std::max(b, (float)y);
                    }
        }
        // A sprite without a solid pixel gets the box 0, 0, 0, 0, which still covers one pixel
        // because the edges are inclusive.
        if (l > r || frames.empty()) l = t = r = b = 0;
        bboxLeft = l;
        bboxTop = t;
        bboxRight = r;
        bboxBottom = b;
        if (own && ownsPageEntries) {
            // Each owned entry shows only its frame's visible pixels; the frame texture always holds
            // the whole untrimmed frame from its top-left corner.
            for (size_t f = 0; f < pageEntries.size() && f < bitmaps.size(); ++f) {
                TPAGEntry* e = pageEntries[f];
                const CBitmap32* bitmap = bitmaps[f];
                if (!e || !bitmap || !bitmap->IsValid()) continue;
                // The tolerance plays no part in this trimming. For opaque columns 3..10 the entry
                // gets x = 3, xOffset = 3 and w = cropWidth = 10 - 3 + 1 = 8.
                BitmapRect o = CBitmap32_OpaqueBounds(*bitmap);
                if (o.left > o.right || o.top > o.bottom) {
                    // A frame with nothing visible gets a crop of one pixel at offset 0, not an
                    // empty one; x, y, w and h keep their values.
                    e->xOffset = e->yOffset = 0;
                    e->cropWidth = e->cropHeight = 1;
                    continue;
                }
                int32_t minX = (int32_t)o.left, minY = (int32_t)o.top;
                e->x = MaskShort(minX);
                e->y = MaskShort(minY);
                e->w = e->cropWidth = MaskShort((int32_t)o.right - minX + 1);
                e->h = e->cropHeight = MaskShort((int32_t)o.bottom - minY + 1);
                e->xOffset = MaskShort(minX);
                e->yOffset = MaskShort(minY);
            }
        }
    }
    // Shape 1 is the plain rectangle: the box alone describes it and no bits are stored.
    if (shape == 1) return;
    const uint64_t bytes = Sprite_MaskBytes(width, height);
    if (!MaskSetFits(frameCount, bytes)) return;
    masks.assign((size_t)frameCount, std::vector<uint8_t>(bytes, 0));
    for (int32_t j = 0; j < frameCount; ++j) {
        // A frame without a bitmap gives an empty mask for shape 0, while the ellipse and diamond
        // need only the box and are still drawn.
        const CBitmap32* bitmap = (size_t)j < frames.size() ? frames[(size_t)j] : nullptr;
        const uint8_t* accumulate = (separate || j == 0) ? nullptr : masks[0].data();
        BuildFrameMask(accumulate, masks[(size_t)j].data(), bitmap, shape, tolerance);
    }
}

// Works only from bitmaps already held in memory and reads no texture back. Shape 0 with tolerance
// 0 makes every pixel with some alpha solid.
void CSprite::BuildPreciseMasks() {
    FreeMasks();
    if (collisionKind != SPRITE_COLLISION_PRECISE || !transparent || frameCount <= 0 ||
        kind != SPRITE_KIND_BITMAP || bitmaps.empty() || (HasPageEntries() && !ownsPageEntries))
        return;
    const uint64_t bytes = Sprite_MaskBytes(width, height);
    if (!MaskSetFits(frameCount, bytes)) return;
    masks.assign((size_t)frameCount, std::vector<uint8_t>(bytes, 0));
    for (int32_t f = 0; f < frameCount; ++f)
        BuildFrameMask(nullptr, masks[(size_t)f].data(), Bitmap(f), 0, 0);
}

// Null arguments are refused before the old masks are freed, so they change nothing. Past that
// point the old masks are gone, even if the sprite isn't precise or the size is refused.
void CSprite::LoadMasksRLE(const uint8_t* const* data, const uint32_t* lengths, int32_t count) {
    if (!data || !lengths) return;
    FreeMasks();
    if (collisionKind != SPRITE_COLLISION_PRECISE || count <= 0) return;
    const uint64_t bytes = Sprite_MaskBytes(width, height);
    if (!MaskSetFits(count, bytes)) return;
    const int64_t stride = ((int64_t)width + 7) / 8;
    // Runs are counted over the whole image and may cross row ends; at width 10, pixel 23 is x =
    // 3, y = 2.
    const int64_t pixels = (int64_t)width * height;
    masks.assign((size_t)count, std::vector<uint8_t>(bytes, 0));
    for (int32_t m = 0; m < count; ++m) {
        const uint8_t* p = data[m];
        if (!p) continue;
        int64_t at = 0;
        for (uint32_t i = 0; i < lengths[m] && at < pixels; ++i) {
            // The low seven bits hold the run length less one and the top bit its value: 0x83 is
            // four solid pixels, 0x03 four clear ones. Data past the last pixel is ignored, and
            // pixels the data doesn't reach stay clear.
            int64_t run = (p[i] & 0x7F) + 1;
            bool value = (p[i] & 0x80) != 0;
            for (int64_t k = 0; k < run && at < pixels; ++k, ++at)
                if (value)
                    SetBit(masks[(size_t)m].data(), stride, (int32_t)(at % width), (int32_t)(at / width));
        }
    }
}

// The result is relative to the origin. One is added to the inclusive right and bottom edges
// before scaling so that the last pixel's full width is scaled, and integer collision mode takes
// one off again at the end: a box of 0..9 at scale 2 gives 0..20, or 0..19 in that mode.
void CSprite::GetScaledBBox(SpriteBox* out, float xscale, float yscale) const {
    const float c = g_CollisionIntegerMode ? 1.0f : 0.0f;
    const float sx = std::fabs(xscale), sy = std::fabs(yscale);
    const float ox = (float)originX, oy = (float)originY;
    float l, t, r, b;
    if (!NineSliceEnabled()) {
        l = (bboxLeft - ox) * sx;
        r = (bboxRight + 1 - ox) * sx;
        t = (bboxTop - oy) * sy;
        b = (bboxBottom + 1 - oy) * sy;
    } else {
        // An edge keeps its place inside the near border, moves with the far border, and stretches
        // in between; every mapped edge is limited to the scaled size.
        auto map = [](float e, float nearBorder, float farBorder, float size, float scaled) {
            float kept, middle;
            // A target smaller than the near border leaves no room for a middle part.
            if (nearBorder > scaled) {
                kept = scaled;
                middle = 0;
            } else {
                kept = nearBorder;
                middle = scaled < farBorder + nearBorder ? 0 : scaled - (farBorder + nearBorder);
            }
            // With borders of 10, size 40 and scaled size 100, the middle is 80 long: edge 20 maps
            // to 10 / 20 * 80 + 10 = 50 and edge 35 to 35 - 30 + 80 + 10 = 95. The last case is
            // reached only between the borders, which keeps its divisor above zero.
            float m;
            if (e <= nearBorder)
                m = e;
            else if (e >= size - farBorder)
                m = e - (size - farBorder) + middle + kept;
            else
                m = (e - nearBorder) / (size - farBorder - nearBorder) * middle + kept;
            return std::min(m, scaled);
        };
        const CNineSliceData& n = *nineSlice;
        const float W = (float)width, H = (float)height, SW = W * sx, SH = H * sy;
        // Mapping is measured from the image's near edge, so the origin, scaled uniformly, is
        // subtracted afterwards.
        l = map(bboxLeft, (float)n.left, (float)n.right, W, SW) - ox * sx;
        r = map(bboxRight + 1, (float)n.left, (float)n.right, W, SW) - ox * sx;
        t = map(bboxTop, (float)n.top, (float)n.bottom, H, SH) - oy * sy;
        b = map(bboxBottom + 1, (float)n.top, (float)n.bottom, H, SH) - oy * sy;
    }
    // A flip mirrors the edges about the origin and so reverses their order; the swaps below
    // restore it. Edges -2 and 8 become 2 and -8, then -8 and 2. The integer mode's one must come
    // off after that, from the edge that ends up on the far side.
    if (xscale < 0) {
        l = -l;
        r = -r;
    }
    if (yscale < 0) {
        t = -t;
        b = -b;
    }
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    *out = {l, t, r - c, b - c};
}

// Copies the frame's rectangle out of its texture and places it, untrimmed and at crop scale, in a
// new bitmap. The caller owns the bitmap; null means the frame, its texture or the read-back
// wasn't available.
CBitmap32* CSprite::GenerateBitmapDataForFrame(int32_t frame) const {
    if (kind != SPRITE_KIND_BITMAP || frame < 0 || frame >= frameCount) return nullptr;
    if ((size_t)frame >= pageEntries.size()) return nullptr;
    const TPAGEntry* e = pageEntries[(size_t)frame];
    if (!e) return nullptr;
    TextureEntry* t = GR_Texture_Get(TPAGEntry_GetTexture(e), false, true, true, true);
    if (!t || !t->texture) return nullptr;
    // The pixels are copied below as 32-bit words, which fits only this format.
    if (t->texture->format != SURFACE_RGBA8UNORM) {
        DebugConsole->Output("GenerateBitmapDataForFrame() - can't use texture with format %s, must be %s",
                             SurfaceFormat_Name(t->texture->format), "surface_rgba8unorm");
        return nullptr;
    }
    // The scales below divide by both sizes.
    if (e->w <= 0 || e->h <= 0) return nullptr;
    // The buffer belongs to this function from here on, so each way out has to release it with
    // MemFree.
    uint8_t* read = ReadBackTextureRect(t->texture, e->x, e->y, e->w, e->h);
    if (!read) return nullptr;
    const uint32_t* src = reinterpret_cast<const uint32_t*>(read);
    // An entry may be drawn larger or smaller than it is stored. With w = 50, cropWidth = 100 and
    // originalWidth = 64, the scale is 2 and the bitmap is max(100, 128) = 128 wide.
    const float sx = (float)e->cropWidth / (float)e->w, sy = (float)e->cropHeight / (float)e->h;
    const int32_t bw = std::max<int32_t>(e->cropWidth, (int32_t)((float)e->originalWidth * sx));
    const int32_t bh = std::max<int32_t>(e->cropHeight, (int32_t)((float)e->originalHeight * sy));
    auto* bitmap = new CBitmap32();
    bitmap->InitFromPixels(nullptr, std::max(bw, 0), std::max(bh, 0));
    // An empty crop still returns a valid bitmap, with nothing copied into it.
    if (!bitmap->IsValid() || e->cropWidth <= 0 || e->cropHeight <= 0) {
        MemFree(read);
        if (!bitmap->IsValid()) {
            delete bitmap;
            return nullptr;
        }
        return bitmap;
    }
    int32_t ox = (int32_t)((float)e->xOffset * sx), oy = (int32_t)((float)e->yOffset * sy);
    // The crop is kept wholly inside the bitmap, so the copies below can't write past a row or the
    // last line. The upper limit isn't negative, because the bitmap was made at least as large as
    // the crop.
    ox = std::clamp(ox, 0, bw - e->cropWidth);
    oy = std::clamp(oy, 0, bh - e->cropHeight);
    uint32_t* dst = bitmap->m_pixels;
    if (e->cropWidth == e->w && e->cropHeight == e->h) {
        for (int32_t y = 0; y < e->h; ++y)
            memcpy(dst + (int64_t)(oy + y) * bw + ox, src + (int64_t)y * e->w, (size_t)e->w * 4);
    } else {
        // Nearest-pixel sampling: at scale 2 the step is 0.5, so columns 0, 0.5, 1 and 1.5 read
        // source pixels 0, 0, 1 and 1. The fraction of the scaled offset that ox and oy cut off is
        // where sampling starts.
        double fy0 = (double)e->yOffset * sy, fx0 = (double)e->xOffset * sx;
        double stepY = sy > 0 ? 1.0 / sy : 1.0, stepX = sx > 0 ? 1.0 / sx : 1.0;
        double rowAt = fy0 - std::floor(fy0);
        for (int32_t y = 0; y < e->cropHeight; ++y, rowAt += stepY) {
            // Accumulated steps can run past the last source row, so the index is held to it.
            int32_t sr = std::min((int32_t)rowAt, e->h - 1);
            double colAt = fx0 - std::floor(fx0);
            for (int32_t x = 0; x < e->cropWidth; ++x, colAt += stepX) {
                int32_t sc = std::min((int32_t)colAt, e->w - 1);
                dst[(int64_t)(oy + y) * bw + ox + x] = src[(int64_t)sr * e->w + sc];
            }
        }
    }
    MemFree(read);
    return bitmap;
}

// Old bitmaps can be freed first because the new ones come from the textures. On false, the frames
// made before the failing one remain in the list.
bool CSprite::GenerateFrameBitmaps() {
    if (kind != SPRITE_KIND_BITMAP) return false;
    FreeBitmaps();
    for (int32_t f = 0; f < frameCount; ++f) {
        CBitmap32* b = GenerateBitmapDataForFrame(f);
        if (!b) return false;
        bitmaps.push_back(b);
    }
    return true;
}

// A frame number out of range, or a frame with no data, gives a box of zeros. Page entries are
// preferred to bitmaps, as they need no pixel scan.
SpriteBox CSprite::GetFrameBounds(int32_t frame) const {
    if (frame < 0 || frame >= frameCount) return {0, 0, 0, 0};
    if (kind == SPRITE_KIND_VECTOR) {
        if (!vectorFrames || (size_t)frame >= vectorFrames->frames.size()) return {0, 0, 0, 0};
        const float* b = vectorFrames->frames[(size_t)frame].box; // left, right, top, bottom
        return {b[0], b[2], b[1], b[3]};
    }
    if (HasPageEntries()) {
        const TPAGEntry* e = (size_t)frame < pageEntries.size() ? pageEntries[(size_t)frame] : nullptr;
        if (!e) return {0, 0, 0, 0};
        return {(float)e->xOffset, (float)e->yOffset, (float)(e->xOffset + e->w), (float)(e->yOffset + e->h)};
    }
    const CBitmap32* b = Bitmap(frame);
    if (!b) return {0, 0, 0, 0};
    BitmapRect o = CBitmap32_OpaqueBounds(*b);
    return {o.left, o.top, o.right, o.bottom};
}

// Only a manual box can be set, and masks already built are not redone. The values are stored as
// given, which is why BuildFrameMask limits its loops to the image.
void CSprite::SetBBox(const SpriteBox& box) {
    if (bboxMode != SPRITE_BBOX_MANUAL) return;
    bboxLeft = box.left;
    bboxTop = box.top;
    bboxRight = box.right;
    bboxBottom = box.bottom;
}

// The range test relies on automatic being the lowest mode value and manual the highest. Switching
// to manual keeps the current box as its starting point, since ComputeBBox leaves a manual box
// alone.
void CSprite::SetBBoxMode(int32_t mode) {
    if (mode < SPRITE_BBOX_AUTOMATIC || mode > SPRITE_BBOX_MANUAL || mode == bboxMode) return;
    bboxMode = mode;
    ComputeBBox();
}
