// Nine-slice bounding boxes: the scaled box with borders kept, and the instance boxes built from it.
#include "collision/collision_support.h"

using namespace collision_test;

namespace sprites_nineslice_test {

CNineSliceData* Borders(int32_t l, int32_t t, int32_t r, int32_t b, bool enabled = true) {
    auto* n = new CNineSliceData();
    n->left = l;
    n->top = t;
    n->right = r;
    n->bottom = b;
    n->enabled = enabled;
    return n;
}

// A 32 x 32 sprite with borders 8 (top and bottom 4), box and origin as given.
CSprite* Framed(float bl, float bt, float br, float bb, int32_t ox, int32_t oy, bool enabled = true) {
    auto* s = new CSprite();
    s->frameCount = 1;
    s->width = s->height = 32;
    s->bboxLeft = bl;
    s->bboxTop = bt;
    s->bboxRight = br;
    s->bboxBottom = bb;
    s->originX = ox;
    s->originY = oy;
    s->SetNineSlice(Borders(8, 4, 8, 4, enabled));
    return s;
}

TEST(NineSlice, ScaledBoxKeepsBordersAtEveryScale) {
    struct Case {
        float box[4];
        int32_t ox, oy;
        float xs, ys;
        bool enabled, integer;
        SpriteBox want;
    } cases[] = {
        // Scale 2: 64 wide, middle 48: the far edge 32 maps to 32 - 24 + 48 + 8.
        {{0, 0, 31, 31}, 0, 0, 2, 2, true, false, {0, 0, 64, 64}},
        // Box inside the borders: edge 4 stays, edge 28 (= right + 1) maps to 28 - 24 + 48 + 8 = 60;
        // rows: 2 stays, 30 maps to 30 - 28 + 56 + 4 = 62.
        {{4, 2, 27, 29}, 0, 0, 2, 2, true, false, {4, 2, 60, 62}},
        // Inside the middle: (12 - 8) / 16 x 48 + 8 = 20.
        {{12, 0, 31, 31}, 0, 0, 2, 1, true, false, {20, 0, 64, 32}},
        // Origin (16, 16) at scale 2 moves the box by 32.
        {{0, 0, 31, 31}, 16, 16, 2, 2, true, false, {-32, -32, 32, 32}},
        // Smaller than the borders: no middle, every edge limited to the scaled size.
        {{0, 0, 31, 31}, 0, 0, 0.25f, 0.25f, true, false, {0, 0, 8, 8}},
        // Negative scales mirror and swap.
        {{0, 0, 31, 31}, 0, 0, -1, -2, true, false, {-32, -64, 0, 0}},
        // Integer mode names the last pixel.
        {{0, 0, 31, 31}, 0, 0, 2, 2, true, true, {0, 0, 63, 63}},
        // A disabled nine-slice is the plain scaled box.
        {{4, 2, 27, 29}, 0, 0, 2, 2, false, false, {8, 4, 56, 60}},
        // Plain box of the edge cases: 32 x 32, origin (16, 16), scale (-2, 1).
        {{0, 0, 31, 31}, 16, 16, -2, 1, false, false, {-32, -16, 32, 16}},
    };
    for (const Case& c : cases) {
        g_CollisionIntegerMode = c.integer;
        std::unique_ptr<CSprite> s(Framed(c.box[0], c.box[1], c.box[2], c.box[3], c.ox, c.oy, c.enabled));
        SpriteBox b;
        s->GetScaledBBox(&b, c.xs, c.ys);
        EXPECT_FLOAT_EQ(b.left, c.want.left) << c.xs << " " << c.ys;
        EXPECT_FLOAT_EQ(b.top, c.want.top) << c.xs << " " << c.ys;
        EXPECT_FLOAT_EQ(b.right, c.want.right) << c.xs << " " << c.ys;
        EXPECT_FLOAT_EQ(b.bottom, c.want.bottom) << c.xs << " " << c.ys;
    }
    g_CollisionIntegerMode = false;
}

TEST(NineSlice, AttachingReplacesAndFrees) {
    // Run under ASan: the replaced settings and the last ones are freed.
    CSprite s;
    s.SetNineSlice(Borders(1, 1, 1, 1));
    s.SetNineSlice(Borders(2, 2, 2, 2));
    EXPECT_EQ(s.nineSlice->left, 2);
    s.SetNineSlice(nullptr);
    EXPECT_FALSE(s.NineSliceEnabled());
    s.SetNineSlice(Borders(3, 3, 3, 3));
}

class NineSliceInstances : public World {};

TEST_F(NineSliceInstances, InstanceBoxesUseTheNineSliceBox) {
    int32_t spr = Sprite_Add(Framed(0, 0, 31, 31, 0, 0));
    Object(0, spr);
    struct Case {
        float xs, ys, angle;
        bool integer;
        float l, t, r, b;
    } cases[] = {
        // Unrotated: the scaled box at the position, not rounded in either mode.
        {2, 2, 0, false, 100, 50, 164, 114},
        {2, 2, 0, true, 100, 50, 163, 113},
        // A plain box at this scale would be 96 wide; the borders keep their 8 pixels.
        {3, 1, 0, false, 100, 50, 196, 82},
        // Turned 90 degrees: the 64 x 64 box turns about the position.
        {2, 2, 90, false, 100, -14, 164, 50},
        {2, 2, 90, true, 100, -14, 163, 49},
    };
    for (const Case& c : cases) {
        g_CollisionIntegerMode = c.integer;
        CInstance* i = Make(0, 100, 50);
        i->SetImageXScale(c.xs);
        i->SetImageYScale(c.ys);
        i->SetImageAngle(c.angle);
        Instance_ComputeBoundingBox(i, false);
        EXPECT_NEAR(i->bbox_left, c.l, 1e-3) << c.xs << " " << c.angle << " " << c.integer;
        EXPECT_NEAR(i->bbox_top, c.t, 1e-3) << c.xs << " " << c.angle << " " << c.integer;
        EXPECT_NEAR(i->bbox_right, c.r, 1e-3) << c.xs << " " << c.angle << " " << c.integer;
        EXPECT_NEAR(i->bbox_bottom, c.b, 1e-3) << c.xs << " " << c.angle << " " << c.integer;
    }
}

TEST_F(NineSliceInstances, RotatedRectangleTestsUseTheNineSliceBox) {
    CSprite* s = Framed(0, 0, 31, 31, 0, 0);
    s->collisionKind = SPRITE_COLLISION_ROTATED_RECT;
    Object(0, Sprite_Add(s));
    CInstance* i = Make(0, 100, 100);
    i->SetImageXScale(3); // 96 x 32 with the borders kept
    i->SetImageAngle(45);
    OrientedBox ob;
    Instance_BuildOrientedBox(i, &ob);
    // Corner (96, 0) turned 45 degrees counter-clockwise on screen about (100, 100).
    EXPECT_NEAR(ob.x[1], 100 + 96 * 0.70710678f, 1e-3);
    EXPECT_NEAR(ob.y[1], 100 - 96 * 0.70710678f, 1e-3);
    // Inside the turned box, and inside its axis-aligned box but outside the turned one.
    EXPECT_TRUE(Instance_CollidesWithPoint(i, 150, 60, false));
    EXPECT_FALSE(Instance_CollidesWithPoint(i, 110, 40, false));
}

} // namespace sprites_nineslice_test
