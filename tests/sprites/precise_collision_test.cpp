// The precise collision tests of a sprite: turned and scaled instances against the room-point
// sampler, every mask kind, and coordinates at the limits of float precision.
#include "Files/Sprite/Sprite_Mask.h"
#include <climits>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <time.h>

namespace sprites_precise_collision_test {

// A 16 x 16 sprite, one frame, origin (ox, oy), whose mask holds the pixels `solid` accepts.
template <typename F> CSprite* MaskSprite(int32_t ox, int32_t oy, F solid) {
    auto* s = new CSprite();
    s->frameCount = 1;
    s->width = s->height = 16;
    s->originX = ox;
    s->originY = oy;
    s->bboxRight = s->bboxBottom = 15;
    s->masks.assign(1, std::vector<uint8_t>(32, 0));
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            if (solid(x, y)) s->masks[0][(size_t)(y * 2 + x / 8)] |= (uint8_t)(0x80 >> (x % 8));
    return s;
}

// The instance's room box, as the collision code computes it, from the four turned corners.
PreciseShape Shape(const CSprite* s, float x, float y, float xs, float ys, float angle) {
    float a = angle * 3.1415927f / 180.0f, c = std::cos(a), sn = std::sin(a);
    float l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
    for (float u : {0.0f, 16.0f})
        for (float v : {0.0f, 16.0f}) {
            float dx = (u - (float)s->originX) * xs, dy = (v - (float)s->originY) * ys;
            float px = x + c * dx + sn * dy, py = y - sn * dx + c * dy;
            l = std::min(l, px), r = std::max(r, px), t = std::min(t, py), b = std::max(b, py);
        }
    return PreciseShape{s, 0, {l, t, r, b}, x, y, xs, ys, angle};
}

// Whether the offset (dx, dy) from the instance maps onto a mask pixel's edge, where rounding
// alone decides the pixel.
bool OnMaskEdge(const CSprite* s, float xs, float ys, float angle, float dx, float dy) {
    double a = angle * 3.14159265358979 / 180, c = std::cos(a), sn = std::sin(a);
    double u = (c * dx - sn * dy) / xs + s->originX, v = (sn * dx + c * dy) / ys + s->originY;
    return std::fabs(u - std::round(u)) < 1e-3 || std::fabs(v - std::round(v)) < 1e-3;
}

TEST(PreciseCollision, PointsAgreeWithTheSamplerForTurnedAndScaledInstances) {
    // Mask kinds: the precise shape of a picture (an L), a full rectangle, an ellipse and a diamond.
    std::unique_ptr<CSprite> kinds[] = {
        std::unique_ptr<CSprite>(MaskSprite(4, 6, [](int x, int y) { return x < 5 || y > 11; })),
        std::unique_ptr<CSprite>(MaskSprite(4, 6, [](int, int) { return true; })),
        std::unique_ptr<CSprite>(MaskSprite(4, 6,
                                            [](int x, int y) {
                                                float dx = (x + 0.5f - 8) / 8, dy = (y + 0.5f - 8) / 8;
                                                return dx * dx + dy * dy <= 1;
                                            })),
        std::unique_ptr<CSprite>(
            MaskSprite(4, 6, [](int x, int y) { return std::abs(x - 8) + std::abs(y - 8) <= 7; })),
    };
    const float angles[] = {0, 90, 180, 270, -90};
    const float scales[][2] = {{1, 1}, {2, 3}, {-1, 1}, {1, -2}, {0.75f, 1.25f}};
    for (const auto& s : kinds)
        for (float angle : angles)
            for (const auto& sc : scales) {
                const PreciseShape p = Shape(s.get(), 100, 200, sc[0], sc[1], angle);
                int32_t solid = 0;
                for (int32_t py = 140; py < 260; ++py)
                    for (int32_t px = 40; px < 160; ++px) {
                        const float cx = (float)px + 0.5f, cy = (float)py + 0.5f;
                        if (OnMaskEdge(s.get(), sc[0], sc[1], angle, cx - 100, cy - 200)) continue;
                        bool inBox = cx >= p.box[0] && cx <= p.box[2] && cy >= p.box[1] && cy <= p.box[3];
                        bool expected = inBox && s->MaskAtWorld(0, 100, 200, sc[0], sc[1], angle, cx, cy);
                        ASSERT_EQ(inBox && s->CollidePoint(p, cx, cy), expected)
                            << "angle " << angle << " scale " << sc[0] << "," << sc[1] << " at " << px << ","
                            << py;
                        solid += expected;
                    }
                EXPECT_GT(solid, 0);
            }
}

TEST(PreciseCollision, InstancesRectanglesLinesAndEllipses) {
    std::unique_ptr<CSprite> half(MaskSprite(0, 0, [](int x, int) { return x < 8; }));
    std::unique_ptr<CSprite> box(MaskSprite(0, 0, [](int, int) { return true; }));
    box->FreeMasks(); // a box sprite has no mask: all of its box is solid
    const CSprite* h = half.get();
    struct Case {
        const char* what;
        bool hit;
        bool (*test)(const CSprite* h, const CSprite* b);
    } cases[] = {
        {"masks overlap", true,
         [](const CSprite* h, const CSprite*) {
             return h->CollideInstance(Shape(h, 0, 0, 1, 1, 0), Shape(h, 7, 0, 1, 1, 0));
         }},
        {"only the clear half overlaps", false,
         [](const CSprite* h, const CSprite*) {
             return h->CollideInstance(Shape(h, 0, 0, 1, 1, 0), Shape(h, 8, 0, 1, 1, 0));
         }},
        {"mirrored covers the clear half", true,
         [](const CSprite* h, const CSprite*) {
             return h->CollideInstance(Shape(h, 8, 0, 1, 1, 0), Shape(h, 16, 0, -1, 1, 0));
         }},
        {"turned 180 covers the clear half", true,
         [](const CSprite* h, const CSprite*) {
             return h->CollideInstance(Shape(h, 8, 0, 1, 1, 0), Shape(h, 16, 16, 1, 1, 180));
         }},
        {"grid form, touching edges", false,
         [](const CSprite* h, const CSprite*) {
             return h->CollideInstanceGrid(Shape(h, 0, 0, 1, 1, 0), Shape(h, 8, 0, 1, 1, 0));
         }},
        {"grid form, scaled 2 reaches", true,
         [](const CSprite* h, const CSprite*) {
             PreciseShape a = Shape(h, 0, 0, 2, 1, 0), b = Shape(h, 15, 0, 1, 1, 0);
             a.box[2] -= 1, a.box[3] -= 1, b.box[2] -= 1, b.box[3] -= 1;
             return h->CollideInstanceGrid(a, b);
         }},
        {"zero scale never collides", false,
         [](const CSprite* h, const CSprite*) {
             return h->CollideInstance(Shape(h, 0, 0, 0, 1, 0), Shape(h, 0, 0, 1, 1, 0));
         }},
        {"a box sprite against a mask", true,
         [](const CSprite* h, const CSprite* b) {
             return h->CollideInstance(Shape(h, 0, 0, 1, 1, 0), Shape(b, 4, 4, 1, 1, 0));
         }},
        {"rectangle over the clear half", false,
         [](const CSprite* h, const CSprite*) {
             return h->CollideRect(Shape(h, 0, 0, 1, 1, 0), 8, 0, 15, 15);
         }},
        {"rectangle over the solid half", true,
         [](const CSprite* h, const CSprite*) {
             return h->CollideRect(Shape(h, 0, 0, 1, 1, 0), 6, 3, 7, 4);
         }},
        {"grid rectangle over the clear half", false,
         [](const CSprite* h, const CSprite*) {
             return h->CollideRectGrid(Shape(h, 0, 0, 1, 1, 0), 8, 0, 15, 15);
         }},
        {"line through the clear half", false,
         [](const CSprite* h, const CSprite*) {
             return h->CollideLine(Shape(h, 0, 0, 1, 1, 0), 9, 0, 14, 15);
         }},
        {"line crossing into the solid half", true,
         [](const CSprite* h, const CSprite*) {
             return h->CollideLine(Shape(h, 0, 0, 1, 1, 0), 14, 0, 2, 15);
         }},
        {"grid line crossing into the solid half", true,
         [](const CSprite* h, const CSprite*) {
             return h->CollideLineGrid(Shape(h, 0, 0, 1, 1, 0), 14, 0, 2, 15);
         }},
        {"ellipse in the clear half", false,
         [](const CSprite* h, const CSprite*) {
             return h->CollideEllipse(Shape(h, 0, 0, 1, 1, 0), 9, 2, 15, 14);
         }},
        {"ellipse reaching the solid half", true,
         [](const CSprite* h, const CSprite*) {
             return h->CollideEllipse(Shape(h, 0, 0, 1, 1, 0), 4, 2, 15, 14);
         }},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.test(h, box.get()), c.hit) << c.what;
}

TEST(PreciseCollision, CoordinatesAtTheLimitsStayExactAndEnd) {
    std::unique_ptr<CSprite> half(MaskSprite(0, 0, [](int x, int) { return x < 8; }));
    const CSprite* h = half.get();
    // 2^24: floats step by 2 from here; the tests still tell pixel 4 (solid) from pixel 8 (clear).
    const float far = 16777216.0f;
    PreciseShape p = Shape(h, far, far, 1, 1, 0);
    EXPECT_TRUE(h->CollidePoint(p, far + 4, far + 4));
    EXPECT_FALSE(h->CollidePoint(p, far + 8, far + 4));
    EXPECT_TRUE(h->CollideRect(p, far, far, far + 6, far + 6));
    EXPECT_FALSE(h->CollideRect(p, far + 8, far, far + 16, far + 16));
    EXPECT_TRUE(h->CollideInstance(p, Shape(h, far + 6, far, 1, 1, 0)));
    EXPECT_FALSE(h->CollideInstance(p, Shape(h, far + 8, far, 1, 1, 0)));
    // Shapes whose extent dwarfs the sprite: the walks are held to the instance's box and end.
    const float huge = (float)INT_MAX;
    PreciseShape origin = Shape(h, 0, 0, 1, 1, 0);
    EXPECT_TRUE(h->CollideRect(origin, -huge, -huge, huge, huge));
    EXPECT_TRUE(h->CollideRectGrid(origin, -huge, -huge, huge, huge));
    EXPECT_TRUE(h->CollideLine(origin, -huge, -huge, huge, huge));
    EXPECT_TRUE(h->CollideEllipse(origin, -huge, -huge, huge, huge));
    // An instance scaled to cover the int range: its box is clamped, the walk ends, NaN samples miss.
    PreciseShape giant = Shape(h, 0, 0, 1e9f, 1e9f, 0);
    EXPECT_TRUE(h->CollidePoint(giant, 5e8f, 5e8f));
    EXPECT_FALSE(h->CollidePoint(giant, 9e9f, 5e8f));
    PreciseShape nan = origin;
    nan.box[0] = NAN;
    EXPECT_FALSE(h->CollideInstance(nan, origin));
    EXPECT_FALSE(h->CollidePoint(origin, NAN, 3));
}

// The run walk (a run of samples over one mask pixel tested once) against the walk of every sample:
// the same answer for rectangles, ellipses and instances (both forms) over scaled, mirrored and turned
// sprites, shapes that end a fraction into a pixel, and edges on the scaled pixels' edges.
TEST(PreciseCollision, TheRunWalkAgreesWithEverySampleAndCostsTheMaskNotTheRoom) {
    std::unique_ptr<CSprite> kinds[] = {
        std::unique_ptr<CSprite>(MaskSprite(4, 6, [](int x, int y) { return x < 5 || y > 11; })),
        std::unique_ptr<CSprite>(MaskSprite(0, 0, [](int x, int y) { return (x + y) % 3 == 0; })),
        std::unique_ptr<CSprite>(
            MaskSprite(15, 2, [](int x, int y) { return x == 9 || (x == 0 && y == 15); })),
    };
    const float scales[][2] = {{1, 1},   {2.5f, 3},     {-3, 1.5f},   {0.75f, -1.25f},
                               {37, 53}, {1e3f, -1e3f}, {-1e6f, 1e6f}};
    const float angles[] = {0, 1e-5f, 30, 90, 180, -135};
    uint32_t seed = 12345;
    auto next = [&seed](float range) {
        seed = seed * 1664525u + 1013904223u;
        return (float)(seed >> 8) / 16777216.0f * range;
    };
    auto both = [](auto test) {
        g_PreciseCollisionRuns = false;
        const bool every = test();
        g_PreciseCollisionRuns = true;
        return std::pair<bool, bool>{every, test()};
    };
    int cases = 0, hits = 0;
    for (const auto& s : kinds)
        for (const auto& sc : scales)
            for (float angle : angles) {
                const CSprite* h = s.get();
                const PreciseShape p = Shape(h, 100.25f, -40, sc[0], sc[1], angle);
                const float w = p.box[2] - p.box[0], hgt = p.box[3] - p.box[1];
                for (int k = 0; k < 12; ++k) {
                    // A corner somewhere over the box (or on a scaled pixel's edge, or a fraction
                    // past it), a size of up to 60 room pixels.
                    float x = p.box[0] + next(w), y = p.box[1] + next(hgt);
                    if (k % 3 == 0) {
                        x = std::round((x - 100.25f) / sc[0]) * sc[0] + 100.25f + (k % 2 ? 0.5f : 0.0f);
                        y = std::round((y + 40) / sc[1]) * sc[1] - 40 - (k % 2 ? 0.0f : 0.25f);
                    }
                    const float r = x + next(60), b = y + next(60);
                    for (int shape = 0; shape < 7; ++shape) {
                        const auto [every, runs] = both([&] {
                            // Lines from whole pixels, both ways along each axis.
                            if (shape == 5) return h->CollideLine(p, std::floor(x), std::floor(y), r, b);
                            if (shape == 6) return h->CollideLine(p, std::floor(r), std::floor(y), x, b);
                            if (shape == 0) return h->CollideRect(p, x, y, r, b);
                            if (shape == 1) return h->CollideEllipse(p, x, y, r, b);
                            if (shape == 2) return h->CollideRectGrid(p, x, y, r, b);
                            const PreciseShape q = Shape(h, x, y, 1.5f, -2, (float)(k * 40));
                            return shape == 3 ? h->CollideInstance(p, q) : h->CollideInstanceGrid(p, q);
                        });
                        ASSERT_EQ(runs, every)
                            << "shape " << shape << " scale " << sc[0] << "," << sc[1] << " angle " << angle
                            << " at " << x << "," << y << " to " << r << "," << b;
                        ++cases;
                        hits += every;
                    }
                }
            }
    EXPECT_GT(hits, cases / 5);
    EXPECT_LT(hits, cases * 4 / 5);

    // A sprite scaled a million times missed over 30000 x 30000 room pixels between its two solid
    // pixels: each walk tests the few mask pixels there, where it tested every room pixel (seconds).
    std::unique_ptr<CSprite> corners(
        MaskSprite(0, 0, [](int x, int y) { return x == y && (x == 0 || x == 15); }));
    const PreciseShape giant = Shape(corners.get(), 0, 0, 1e6f, 1e6f, 0);
    timespec t0, t1;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    EXPECT_FALSE(corners->CollideRect(giant, 2e6f, 2e6f, 2.03e6f, 2.03e6f));
    EXPECT_FALSE(corners->CollideEllipse(giant, 2e6f, 2e6f, 2.03e6f, 2.03e6f));
    EXPECT_FALSE(corners->CollideRectGrid(giant, 2e6f, 2e6f, 2.03e6f, 2.03e6f));
    EXPECT_FALSE(corners->CollideInstance(giant, Shape(corners.get(), 2e6f, 2e6f, 2e3f, -2e3f, 0)));
    EXPECT_FALSE(corners->CollideInstanceGrid(giant, Shape(corners.get(), 2e6f, 2e6f, 2e3f, -2e3f, 0)));
    EXPECT_TRUE(corners->CollideRect(giant, 0, 0, 1.6e7f, 1.6e7f));
    const PreciseShape far = Shape(corners.get(), 0, 0, 1e8f, 1e8f, 0);
    EXPECT_FALSE(corners->CollideLine(far, 1e8f, 2e8f, 1.4e9f, 3e8f));
    EXPECT_FALSE(corners->CollideLine(far, 2e8f, 1e8f, 3e8f, 1.4e9f));
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    EXPECT_LT((double)(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) * 1e-9, 0.5);
}

} // namespace sprites_precise_collision_test
