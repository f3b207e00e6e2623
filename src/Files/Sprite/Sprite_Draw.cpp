// Drawing a sprite frame: the frame is chosen, sprites outside the view are skipped, nine-slice
// sprites go to their slicing, skeleton sprites to the skeleton runtime, and bitmap frames to the
// textured-quad routines of the texture table (from the frame's page entry when the sprite has
// page entries, else from its texture id).
#include <algorithm>
#include <cmath>
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_DrawSink.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Sprite/Sprite_Draw.h"

// Turns a sprite, a frame value and a placement into one call on a drawing backend. Sprites with
// no frames are turned away first, then the code branches by kind, and skeletons leave before the
// frame value is wrapped. Where a draw tests the view, its radius comes from cullRadius or from
// the drawn rectangle; the stretched, part, pos and tiled draws make no such test. Angles stay in
// degrees until the textured-quad calls, which take radians. A quad call that fails is logged and
// nothing is retried. The instance draws also use up the instance's pendingImageDelta for
// skeletons.
bool g_SpriteCullingOff = false;
void (*g_SpriteSkeletonDraw)(CSprite* sprite, float frame, float x, float y, float xscale, float yscale,
                             float angle, uint32_t colour, float alpha, CInstance* owner) = nullptr;

namespace {

// Only the textured-quad routines get angles through this factor; vector, skeleton and nine-slice
// draws are handed degrees. An angle of 90 becomes about 1.5708.
constexpr float kDegToRad = 3.14159265358979f / 180.0f;
// The part, general, pos and tiled draws cannot slice: a sprite with nine-slice drawing on is
// refused with a script error (true).
bool NineSliceRefused(const CSprite* s) {
    // False means the caller may go on. On true the caller must return at once, since the error
    // has already been raised.
    if (!s->NineSliceEnabled()) return false;
    RaiseScriptErrorText("This function can't be used to draw sprites that have nine-slice drawing enabled");
    return true;
}

// The frame index of a frame value: floor, wrapped into [0, count) (count above 0).
int32_t FrameOf(double frame, int32_t count) {
    // Floor rather than a plain cast, so that values just below zero belong to the last frame:
    // with 4 frames, -0.5 floors to -1 and ends as 3, while 5.7 gives 5 and ends as 1.
    double f = std::floor(frame);
    // The range test is negated so that NaN, which fails both comparisons, also lands here;
    // casting such a value to an integer would be undefined.
    if (!(f >= -2147483648.0 && f <= 2147483647.0)) f = 0; // NaN and far values: the first frame
    // The remainder keeps the sign of the dividend (-1 % 4 is -1), so a negative one has count
    // added below. A count of 0 would divide by zero, which is why callers check frameCount first.
    int64_t k = (int64_t)f % count;
    return (int32_t)(k < 0 ? k + count : k);
}

// Whether an operation draws at all: frames exist, and a sprite with a sequence takes no negative frame.
bool Drawable(const CSprite* s, float frame) {
    // A NaN frame passes this test, because NaN < 0 is false, and FrameOf then makes it frame 0.
    return s->frameCount >= 1 && !(s->sequence && frame < 0);
}

// The number in the suffix tells which draw failed and whether it went through a page entry or a
// texture id. Draw passes an empty suffix for both.
void Failed(const char* which, const CSprite* s) {
    DebugConsole->Output("Error attempting to draw sprite%s %s\n", which, s->name ? s->name : "");
}

// The frame value goes on unwrapped, so the installed routine has to deal with values outside the
// frame range.
void SkeletonDraw(CSprite* s, float frame, float x, float y, float xs, float ys, float angle, uint32_t colour,
                  float alpha, CInstance* owner) {
    if (g_SpriteSkeletonDraw) g_SpriteSkeletonDraw(s, frame, x, y, xs, ys, angle, colour, alpha, owner);
}

} // namespace

bool Sprite_IsVisible(float x, float y, float z, float radius) {
    if (g_SpriteCullingOff) return true;
    // The point is multiplied as a row vector, so the translation sits in row 3 of the matrix.
    const Matrix44& w = Graphics_WorldMatrix();
    // The point is moved into world space, so the radius has to grow by the same scale before the
    // two are compared.
    const float s = Graphics_WorldScale();
    const float px = x * w(0, 0) + y * w(1, 0) + z * w(2, 0) + w(3, 0);
    const float py = x * w(0, 1) + y * w(1, 1) + z * w(2, 1) + w(3, 1);
    const float pz = x * w(0, 2) + y * w(1, 2) + z * w(2, 2) + w(3, 2);
    const float(*planes)[4] = Graphics_GetFrustum();
    // One plane with the whole sphere behind it is enough to skip the sprite. With radius 10 and
    // scale 2 the limit is -20: a plane value of -15 keeps the sprite, -25 drops it. A sphere near
    // a corner may pass though it shows nothing, which costs a draw but loses no picture.
    for (int i = 0; i < 6; ++i)
        if (planes[i][0] * px + planes[i][1] * py + planes[i][2] * pz + planes[i][3] < -(s * radius))
            return false;
    return true;
}

void CSprite::Draw(float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                   float alpha) {
    if (!Drawable(this, frame)) return;
    // Skeletons leave before the view test, so cullRadius plays no part in whether they are drawn.
    if (kind == SPRITE_KIND_SKELETON) {
        SkeletonDraw(this, frame, x, y, xscale, yscale, angle, colour, alpha, nullptr);
        return;
    }
    // The larger axis is taken so the circle covers the sprite at any angle, and the absolute
    // values keep mirrored sprites from getting a negative radius: cullRadius 50 at scales -2 and
    // 1 gives 100.
    const float radius =
        std::max(std::fabs((float)cullRadius * xscale), std::fabs((float)cullRadius * yscale));
    if (!Sprite_IsVisible(x, y, DrawSink_Get()->Depth(), radius)) return;
    const int32_t k = FrameOf(frame, frameCount);
    if (kind == SPRITE_KIND_VECTOR) {
        DrawVector(k, (float)originX, (float)originY, x, y, xscale, yscale, angle, colour, alpha);
        return;
    }
    // Nine-slice drawing takes a target size, not a scale, so the sprite's size is multiplied out
    // here: width 32 at xscale 3 asks for 96. The vector branch comes first, so a vector sprite
    // never reaches this.
    if (NineSliceEnabled()) {
        nineSlice->Draw(x, y, (float)width * xscale, (float)height * yscale, angle, colour, alpha, k, this,
                        false);
        return;
    }
    const float ox = (float)originX, oy = (float)originY, rad = angle * kDegToRad;
    // The same index k serves either list, so whichever one is in use must have an entry for each
    // frame.
    const bool drawn =
        HasPageEntries()
            ? TPAGEntry_DrawExt(pageEntries[(size_t)k], ox, oy, x, y, xscale, yscale, rad, colour, alpha)
            : GR_Texture_DrawExt(TextureOf(k), ox, oy, x, y, xscale, yscale, rad, colour, alpha);
    if (!drawn) Failed("", this);
}

// Draw with scale 1, angle 0, white and full alpha, using the cheaper quad calls that take no
// transform.
void CSprite::DrawSimple(float frame, float x, float y) {
    if (!Drawable(this, frame)) return;
    if (kind == SPRITE_KIND_SKELETON) {
        SkeletonDraw(this, frame, x, y, 1, 1, 0, 0xFFFFFFFF, 1, nullptr);
        return;
    }
    if (!Sprite_IsVisible(x, y, DrawSink_Get()->Depth(), (float)cullRadius)) return;
    const int32_t k = FrameOf(frame, frameCount);
    if (kind == SPRITE_KIND_VECTOR) {
        DrawVector(k, (float)originX, (float)originY, x, y, 1, 1, 0, 0xFFFFFFFF, 1);
        return;
    }
    if (NineSliceEnabled()) {
        nineSlice->Draw(x, y, (float)width, (float)height, 0, 0xFFFFFFFF, 1, k, this, false);
        return;
    }
    // These quad calls take no origin, so it is subtracted here: x 100 with originX 16 puts the
    // left edge at 84.
    const float dx = x - (float)originX, dy = y - (float)originY;
    if (HasPageEntries()) {
        if (!TPAGEntry_Draw(pageEntries[(size_t)k], dx, dy)) Failed(" (7)", this);
    } else if (!GR_Texture_Draw(TextureOf(k), dx, dy)) {
        Failed(" (6)", this);
    }
}

// Checks only the frame count, not Drawable, so a negative image_index wraps round even when the
// sprite has a sequence.
void CSprite::DrawInstance(CInstance* inst) {
    if (frameCount < 1) return;
    if (kind == SPRITE_KIND_SKELETON) {
        // The pending delta is added for this draw and cleared before the call, so a second draw
        // of the instance does not count it twice. image_index itself is not changed here.
        float f = inst->image_index + inst->pendingImageDelta;
        inst->pendingImageDelta = 0;
        SkeletonDraw(this, f, inst->x, inst->y, inst->image_xscale, inst->image_yscale, inst->image_angle,
                     inst->image_blend, inst->image_alpha, inst);
        return;
    }
    const float radius = std::max(std::fabs((float)cullRadius * inst->image_xscale),
                                  std::fabs((float)cullRadius * inst->image_yscale));
    if (!Sprite_IsVisible(inst->x, inst->y, DrawSink_Get()->Depth(), radius)) return;
    const int32_t k = FrameOf(inst->image_index, frameCount);
    if (kind == SPRITE_KIND_VECTOR) {
        DrawVector(k, (float)originX, (float)originY, inst->x, inst->y, inst->image_xscale,
                   inst->image_yscale, inst->image_angle, inst->image_blend, inst->image_alpha);
        return;
    }
    if (NineSliceEnabled()) {
        nineSlice->Draw(inst->x, inst->y, (float)width * inst->image_xscale,
                        (float)height * inst->image_yscale, inst->image_angle, inst->image_blend,
                        inst->image_alpha, k, this, false);
        return;
    }
    const float ox = (float)originX, oy = (float)originY, rad = inst->image_angle * kDegToRad;
    if (HasPageEntries()) {
        if (!TPAGEntry_DrawExt(pageEntries[(size_t)k], ox, oy, inst->x, inst->y, inst->image_xscale,
                               inst->image_yscale, rad, inst->image_blend, inst->image_alpha))
            Failed(" (3)", this);
    } else if (!GR_Texture_DrawExt(TextureOf(k), ox, oy, inst->x, inst->y, inst->image_xscale,
                                   inst->image_yscale, rad, inst->image_blend, inst->image_alpha)) {
        Failed(" (4)", this);
    }
}

// Takes only position and frame from the instance; its scale, angle, blend and alpha are ignored.
void CSprite::DrawInstanceSimple(CInstance* inst) {
    if (frameCount < 1) return;
    if (kind == SPRITE_KIND_SKELETON) {
        float f = inst->image_index + inst->pendingImageDelta;
        inst->pendingImageDelta = 0;
        SkeletonDraw(this, f, inst->x, inst->y, 1, 1, 0, 0xFFFFFFFF, 1, inst);
        return;
    }
    if (!Sprite_IsVisible(inst->x, inst->y, DrawSink_Get()->Depth(), (float)cullRadius)) return;
    double index = inst->image_index;
    // Nine-slice sprites are wrapped with their fraction before truncation, others after it, and
    // the results differ below zero. With 4 frames, -0.5 becomes 3.5 and then frame 3 on this
    // path, but truncates straight to frame 0 without it.
    if (NineSliceEnabled() && (index < 0 || index >= frameCount)) {
        index = std::fmod(index, (double)frameCount);
        // The outer fmod matters for a tiny negative index: adding frameCount can round to
        // frameCount itself, which must become 0.
        if (index < 0) index = std::fmod(index + frameCount, (double)frameCount);
    }
    // Truncated toward zero, then wrapped.
    const int32_t k = FrameOf(std::trunc(index), frameCount);
    if (kind == SPRITE_KIND_VECTOR) {
        DrawVector(k, (float)originX, (float)originY, inst->x, inst->y, 1, 1, 0, 0xFFFFFFFF, 1);
        return;
    }
    if (NineSliceEnabled()) {
        nineSlice->Draw(inst->x, inst->y, (float)width, (float)height, 0, 0xFFFFFFFF, 1, k, this, false);
        return;
    }
    const float dx = inst->x - (float)originX, dy = inst->y - (float)originY;
    if (HasPageEntries()) {
        if (!TPAGEntry_Draw(pageEntries[(size_t)k], dx, dy)) Failed(" (9)", this);
    } else if (!GR_Texture_Draw(TextureOf(k), dx, dy)) {
        Failed(" (8)", this);
    }
}

void CSprite::DrawStretched(float frame, float x, float y, float w, float h, uint32_t colour, float alpha) {
    // Skeletons are left out because this draw works from a target size over width and height, and
    // passes them no scale.
    if (!Drawable(this, frame) || kind == SPRITE_KIND_SKELETON) return;
    // Empty or negative targets draw nothing, and the test on the sprite's own size keeps the
    // divisions below from dividing by zero.
    if (w <= 0 || h <= 0 || width <= 0 || height <= 0) return;
    const int32_t k = FrameOf(frame, frameCount);
    if (kind == SPRITE_KIND_VECTOR) {
        // Vector frames are truncated first, unlike the floored k above: with 4 frames, -0.5 draws
        // frame 0 here but frame 3 for a bitmap.
        DrawVector(FrameOf(std::trunc(frame), frameCount), 0, 0, x, y, w / (float)width, h / (float)height, 0,
                   colour, alpha);
        return;
    }
    if (NineSliceEnabled()) {
        nineSlice->Draw(x, y, w, h, 0, colour, alpha, k, this, true);
        return;
    }
    // The size is turned into a scale with origin 0, so (x, y) is the top-left corner: a 32 by 32
    // sprite stretched to 96 by 16 gets scales 3 and 0.5.
    const float xs = w / (float)width, ys = h / (float)height;
    if (HasPageEntries()) {
        if (!TPAGEntry_DrawExt(pageEntries[(size_t)k], 0, 0, x, y, xs, ys, 0, colour, alpha))
            Failed(" (10)", this);
    } else if (!GR_Texture_DrawExt(TextureOf(k), 0, 0, x, y, xs, ys, 0, colour, alpha)) {
        Failed(" (11)", this);
    }
}

void CSprite::DrawPart(float frame, float left, float top, float w, float h, float x, float y, float xscale,
                       float yscale, uint32_t colour, float alpha) {
    if (!Drawable(this, frame) || kind != SPRITE_KIND_BITMAP) return;
    // Asked after the frame and kind tests, so an empty or non-bitmap sprite returns quietly
    // without a script error.
    if (NineSliceRefused(this)) return;
    const int32_t k = FrameOf(frame, frameCount);
    if (HasPageEntries()) {
        if (!TPAGEntry_DrawPart(pageEntries[(size_t)k], left, top, w, h, x, y, xscale, yscale, colour, alpha))
            Failed(" (12)", this);
    } else if (!GR_Texture_DrawPart(TextureOf(k), left, top, w, h, x, y, xscale, yscale, colour, alpha)) {
        Failed(" (13)", this);
    }
}

void CSprite::DrawGeneral(float frame, float left, float top, float w, float h, float x, float y,
                          float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                          uint32_t c4, float alpha) {
    if (!Drawable(this, frame) || kind != SPRITE_KIND_BITMAP) return;
    // The view test needs the middle of the turned rectangle, since (x, y) is its top-left corner
    // and the point it turns about. For a 100 by 50 part at 90 degrees the centre is (x + 25, y -
    // 50), and half the diagonal, about 55.9, is the radius.
    const double sw = (double)w * xscale, sh = (double)h * yscale,
                 theta = (double)angle * 3.141592653589793 / 180;
    const double cx = x + (sw * std::cos(theta) + sh * std::sin(theta)) / 2;
    const double cy = y + (-sw * std::sin(theta) + sh * std::cos(theta)) / 2;
    if (!Sprite_IsVisible((float)cx, (float)cy, DrawSink_Get()->Depth(),
                          (float)(std::sqrt(sw * sw + sh * sh) / 2)))
        return;
    // Comes after the view test, so a nine-slice sprite raises the error only when it would have
    // been on view.
    if (NineSliceRefused(this)) return;
    const int32_t k = FrameOf(frame, frameCount);
    const float rad = angle * kDegToRad;
    if (HasPageEntries()) {
        if (!TPAGEntry_DrawGeneral(pageEntries[(size_t)k], left, top, w, h, x, y, xscale, yscale, rad, c1, c2,
                                   c3, c4, alpha))
            Failed(" (14)", this);
    } else if (!GR_Texture_DrawGeneral(TextureOf(k), left, top, w, h, x, y, xscale, yscale, rad, c1, c2, c3,
                                       c4, alpha)) {
        Failed(" (15)", this);
    }
}

void CSprite::DrawPos(float frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                      float y4, uint32_t colour, float alpha) {
    if (!Drawable(this, frame) || kind != SPRITE_KIND_BITMAP) return;
    if (NineSliceRefused(this)) return;
    // There is no texture-id routine for four free corners, so a sprite without page entries draws
    // nothing here and logs nothing.
    if (!HasPageEntries()) return;
    const int32_t k = FrameOf(frame, frameCount);
    if (!TPAGEntry_DrawPos(pageEntries[(size_t)k], x1, y1, x2, y2, x3, y3, x4, y4, colour, alpha))
        Failed(" (5)", this);
}

void CSprite::DrawTiled(float frame, float x, float y, float xscale, float yscale, bool tileAcross,
                        bool tileDown, float areaLeft, float areaTop, float areaWidth, float areaHeight,
                        uint32_t colour, float alpha) {
    if (!Drawable(this, frame) || kind == SPRITE_KIND_SKELETON) return;
    // Vector sprites branch off before the nine-slice refusal, so the setting never raises an
    // error for them.
    if (kind == SPRITE_KIND_VECTOR) {
        DrawVectorTiled(FrameOf(std::trunc(frame), frameCount), x, y, xscale, yscale, tileAcross, tileDown,
                        areaLeft, areaTop, areaWidth, areaHeight, colour, alpha);
        return;
    }
    if (NineSliceRefused(this)) return;
    const int32_t k = FrameOf(frame, frameCount);
    const float ox = (float)originX, oy = (float)originY;
    if (HasPageEntries()) {
        // The page-entry routine is not given the area; only the texture and vector routines
        // receive its four values.
        if (!TPAGEntry_DrawTiled(pageEntries[(size_t)k], ox, oy, x, y, xscale, yscale, tileAcross, tileDown,
                                 colour, alpha))
            Failed(" (16)", this);
    } else if (!GR_Texture_DrawTiled(TextureOf(k), ox, oy, x, y, xscale, yscale, tileAcross, tileDown,
                                     areaLeft, areaTop, areaWidth, areaHeight, colour, alpha)) {
        Failed(" (17)", this);
    }
}
