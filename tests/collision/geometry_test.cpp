// Bounding boxes and the shape tests in both collision modes, rotated boxes, precise masks.
#include "collision_support.h"
#include <cmath>

using namespace collision_test;

namespace {

class Geometry : public World {};

TEST_F(Geometry, BoxesFollowScaleAngleAndMode) {
    int32_t spr = Sprite(16, 16);
    Object(0, spr);
    Object(1, -1);
    struct Case {
        bool integer;
        float xscale, angle;
        float l, t, r, b;
    } cases[] = {
        {false, 1, 0, 10, 20, 26, 36},  {true, 1, 0, 10, 20, 25, 35},
        {false, -1, 0, -6, 20, 10, 36}, // mirrored: edges swapped so left <= right
        {false, 2, 0, 10, 20, 42, 36},  {false, 1, 90, 10, 4, 26, 20},
    };
    for (const Case& c : cases) {
        g_CollisionIntegerMode = c.integer;
        CInstance* i = Make(0, 10, 20);
        i->image_xscale = c.xscale;
        i->image_angle = c.angle;
        Instance_ComputeBoundingBox(i, true);
        EXPECT_NEAR(i->bbox_left, c.l, 1e-4) << c.xscale << " " << c.angle;
        EXPECT_NEAR(i->bbox_top, c.t, 1e-4);
        EXPECT_NEAR(i->bbox_right, c.r, 1e-4);
        EXPECT_NEAR(i->bbox_bottom, c.b, 1e-4);
    }
    // Without sprite and mask: the point box, and no collision with anything.
    CInstance* bare = Make(1, 5, 6);
    Instance_ComputeBoundingBox(bare, true);
    EXPECT_EQ(bare->bbox_left, 5);
    EXPECT_EQ(bare->bbox_bottom, 6);
    EXPECT_FALSE(Instance_CollidesWithPoint(bare, 5, 6, false));
    // An invalid box raises the script error.
    CInstance* nan = Make(0, 0, 0);
    nan->image_xscale = std::nanf("");
    Instance_ComputeBoundingBox(nan, true);
    EXPECT_NE(errors.Take().find("with invalid bound"), std::string::npos);
}

TEST_F(Geometry, ShapeTestsInBothModes) {
    int32_t spr = Sprite(16, 16);
    Object(0, spr);
    struct Case {
        const char* what;
        bool integer;
        bool (*test)(CInstance*);
        bool expected;
    } cases[] = {
        {"point inside", false, [](CInstance* i) { return Instance_CollidesWithPoint(i, 5, 5, false); },
         true},
        {"point on right edge (float)", false,
         [](CInstance* i) { return Instance_CollidesWithPoint(i, 16, 5, false); }, true},
        {"point past last pixel (int)", true,
         [](CInstance* i) { return Instance_CollidesWithPoint(i, 16, 5, false); }, false},
        {"rect 0.3 px, no pixel centre", false,
         [](CInstance* i) { return Instance_CollidesWithRectangle(i, 15.7f, 0, 20, 10, false); }, false},
        {"rect covering a centre", false,
         [](CInstance* i) { return Instance_CollidesWithRectangle(i, 15.4f, 0, 20, 10, false); }, true},
        {"rect reversed corners", false,
         [](CInstance* i) { return Instance_CollidesWithRectangle(i, 10, 10, 0, 0, false); }, true},
        {"line crossing", false,
         [](CInstance* i) { return Instance_CollidesWithLine(i, -5, -5, 30, 30, false); }, true},
        {"line passing by", false,
         [](CInstance* i) { return Instance_CollidesWithLine(i, -5, 20, 30, 40, false); }, false},
        {"vertical line inside", false,
         [](CInstance* i) { return Instance_CollidesWithLine(i, 8, -5, 8, 30, false); }, true},
        {"ellipse corner gap", false,
         [](CInstance* i) { return Instance_CollidesWithEllipse(i, 16.5f, 16.5f, 30, 30, false); }, false},
        {"ellipse overlapping", false,
         [](CInstance* i) { return Instance_CollidesWithEllipse(i, 10, 10, 30, 30, false); }, true},
        // An ellipse whose x extent rounds to one value answers as the rectangle does: in float mode that
        // covers no pixel centre, in integer mode it touches the box.
        {"degenerate ellipse, float", false,
         [](CInstance* i) { return Instance_CollidesWithEllipse(i, 5, 0, 5.2f, 30, false); }, false},
        {"degenerate ellipse, integer", true,
         [](CInstance* i) { return Instance_CollidesWithEllipse(i, 5, 0, 5.2f, 30, false); }, true},
    };
    for (const Case& c : cases) {
        g_CollisionIntegerMode = c.integer;
        CInstance* i = Make(0, 0, 0);
        EXPECT_EQ(c.test(i), c.expected) << c.what;
    }
}

TEST_F(Geometry, InstancePairsTouchingVersusOverlapping) {
    int32_t spr = Sprite(16, 16);
    Object(0, spr);
    for (bool integer : {false, true}) {
        g_CollisionIntegerMode = integer;
        CInstance* a = Make(0, 0, 0);
        CInstance* touching = Make(0, 16, 0);
        CInstance* oneColumn = Make(0, 15, 0);
        EXPECT_FALSE(Instance_CollidesWithInstance(a, touching, true)) << integer;
        EXPECT_TRUE(Instance_CollidesWithInstance(a, oneColumn, true)) << integer;
        EXPECT_FALSE(Instance_CollidesWithInstance(a, a, true));
        oneColumn->flags |= INST_DESTROY_PENDING;
        EXPECT_FALSE(Instance_CollidesWithInstance(a, oneColumn, true));
    }
}

TEST_F(Geometry, RotatedRectangleUsesTheOrientedBox) {
    int32_t spr = Sprite(20, 20, SPRITE_COLLISION_ROTATED_RECT, 10, 10);
    int32_t plain = Sprite(4, 4);
    Object(0, spr);
    Object(1, plain);
    CInstance* r = Make(0, 100, 100);
    r->image_angle = 45;
    r->flags |= INST_BBOX_STALE;
    // Near the corner of the axis-aligned box but outside the diamond.
    EXPECT_TRUE(Instance_CollidesWithPoint(r, 100, 100, false));
    EXPECT_FALSE(Instance_CollidesWithPoint(r, 88, 88, false));
    EXPECT_FALSE(Instance_CollidesWithRectangle(r, 86, 86, 89, 89, false));
    EXPECT_FALSE(Instance_CollidesWithLine(r, 80, 90, 90, 80, false));
    EXPECT_TRUE(Instance_CollidesWithLine(r, 80, 100, 120, 100, false));
    EXPECT_FALSE(Instance_CollidesWithInstance(r, Make(1, 86, 86), true));
    EXPECT_TRUE(Instance_CollidesWithInstance(r, Make(1, 98, 98), true));
    EXPECT_FALSE(Instance_CollidesWithEllipse(r, 84, 84, 89, 89, false));
}

TEST_F(Geometry, PreciseMasksDecideInsideTheBox) {
    // An 8x8 sprite whose mask has only its left half set.
    int32_t spr = Sprite(8, 8, SPRITE_COLLISION_PRECISE);
    Sprite_Get(spr)->masks.push_back(std::vector<uint8_t>(8, 0xF0));
    int32_t plain = Sprite(2, 2);
    Object(0, spr);
    Object(1, plain);
    CInstance* m = Make(0, 0, 0);
    EXPECT_TRUE(Instance_CollidesWithPoint(m, 1.5f, 4, true));
    EXPECT_FALSE(Instance_CollidesWithPoint(m, 6.5f, 4, true));
    EXPECT_TRUE(Instance_CollidesWithPoint(m, 6.5f, 4, false)); // box only
    EXPECT_FALSE(Instance_CollidesWithRectangle(m, 5, 0, 8, 8, true));
    EXPECT_TRUE(Instance_CollidesWithRectangle(m, 3, 0, 8, 8, true));
    EXPECT_FALSE(Instance_CollidesWithInstance(m, Make(1, 5.5f, 3), true));
    EXPECT_TRUE(Instance_CollidesWithInstance(m, Make(1, 2.5f, 3), true));
    EXPECT_FALSE(Instance_CollidesWithLine(m, 6, 0, 6, 8, true));
    EXPECT_TRUE(Instance_CollidesWithLine(m, 0, 0, 8, 8, true));
}

// A line aimed far past the room (a ray drawn to a distant end point) meets the instances it passes
// as the short piece of it inside the room does: the part that reaches into each box is cut off at the
// box exactly, where in single precision the far end's distance swamped the box's edge (a ray of 1e8
// pixels along y = x missed boxes it runs through, and one of 1e10 most of its hits).
TEST_F(Geometry, LongLinesMeetWhatTheirPieceInTheRoomMeets) {
    int32_t box = Sprite(16, 16);
    int32_t spr = Sprite(8, 8, SPRITE_COLLISION_PRECISE);
    Sprite_Get(spr)->masks.push_back(std::vector<uint8_t>(8, 0x3C)); // columns 2 to 5
    Object(0, box);
    Object(1, spr);
    std::vector<CInstance*> scene;
    for (int k = 0; k < 400; ++k)
        scene.push_back(Make(k % 2, (float)(k * 37 % 500), (float)(k * 91 % 500)));
    struct Ray {
        const char* name;
        float x, y, dx, dy; // from (x, y) along (dx, dy), reaching past the scene
    };
    const Ray rays[] = {{"down the diagonal", 0, 0, 1, 1},
                        {"up the diagonal", 500, 500, -1, -1},
                        {"shallow", 0, 100, 1, 0.25f},
                        {"steep", 300, 0, -0.125f, 1}};
    for (const Ray& r : rays)
        for (bool precise : {false, true})
            for (float far : {1e6f, 1e8f, 1e10f, 1e20f, 1e30f}) {
                int met = 0;
                for (CInstance* i : scene) {
                    const bool piece =
                        Instance_CollidesWithLine(i, r.x, r.y, r.x + 4000 * r.dx, r.y + 4000 * r.dy, precise);
                    const bool ray =
                        Instance_CollidesWithLine(i, r.x, r.y, r.x + far * r.dx, r.y + far * r.dy, precise);
                    met += piece;
                    EXPECT_EQ(ray, piece) << r.name << (precise ? ", precise" : ", by box") << ", reaching "
                                          << far << ": the instance at " << i->x << ", " << i->y;
                }
                EXPECT_GT(met, 5) << r.name;
            }
}

TEST_F(Geometry, PrecisePixelWalksEndFarFromTheOrigin) {
    // From 2^24 on, adding 1 to a float pixel centre can leave it unchanged.
    int32_t spr = Sprite(8, 8, SPRITE_COLLISION_PRECISE);
    Sprite_Get(spr)->masks.push_back(std::vector<uint8_t>(8, 0xFF));
    Object(0, spr);
    for (float at : {16777216.0f, 20000000.0f, -33554432.0f}) {
        CInstance* m = Make(0, at, at);
        EXPECT_TRUE(Instance_CollidesWithRectangle(m, at - 100, at - 100, at + 100, at + 100, true)) << at;
        EXPECT_FALSE(Instance_CollidesWithRectangle(m, at - 100, at - 100, at - 50, at - 50, true)) << at;
    }
    // Where a float cannot tell pixels apart at all the answer is the float arithmetic's; it ends.
    CInstance* far = Make(0, 1e30f, 1e30f);
    Instance_CollidesWithRectangle(far, -3e30f, -3e30f, 3e30f, 3e30f, true);
    Instance_CollidesWithInstance(far, Make(0, 1e30f, 1e30f), true);
}

} // namespace
