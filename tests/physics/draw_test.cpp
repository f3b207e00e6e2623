// What the physics drawing hands to the draw sink, in room pixels: the world's debug drawing by flag,
// one body's fixtures and joints, and particles drawn as sprite-frame quads.
#include <cmath>
#include "Files/Physics/PhysicsDebugRender.h"
#include "physics_support.h"
#include "support/recording_sink.h"

using namespace physics_test;
using test_support::RecordingSink;

namespace {

class Drawing : public PhysicsRoom {
  protected:
    std::string Kinds() const {
        std::string k;
        for (const auto& p : sink.primitives)
            k += p.kind;
        return k;
    }
    RecordingSink sink;
};

TEST_F(Drawing, WorldDebugDrawByFlag) {
    Object(0, "oThing");
    CInstance* ground = Make(0, 100, 200);
    Bind(Box(1, 0.5f, 0), ground); // 20 x 10 pixels about (100, 200)
    CInstance* ball = Make(0, 100, 100);
    Bind(Circle(0.5f, 1), ball);
    Call("physics_joint_distance_create",
         {Num(ground->id), Num(ball->id), Num(100), Num(200), Num(100), Num(100), Num(0)});
    sink.colour = 0x123456;

    Call("physics_world_draw_debug", {Num(0)});
    Call("physics_world_draw_debug", {Num(16 | 32 | 128)}); // bits without a meaning
    EXPECT_TRUE(sink.primitives.empty());

    Call("physics_world_draw_debug", {Num(1)});
    // Newest body first: the circle filled, then the box as a filled fan of two triangles.
    ASSERT_EQ(Kinds(), "ETT");
    const auto& t = sink.primitives[1];
    EXPECT_FLOAT_EQ(t.v[0], 90);
    EXPECT_FLOAT_EQ(t.v[1], 195);
    EXPECT_FALSE(t.outline);
    const auto& e = sink.primitives[0];
    EXPECT_FLOAT_EQ(e.v[0], 95);
    EXPECT_FLOAT_EQ(e.v[1], 95);
    EXPECT_FLOAT_EQ(e.v[2], 105);
    EXPECT_FLOAT_EQ(e.v[3], 105);
    EXPECT_FALSE(e.outline);
    EXPECT_NE(t.colour, 0x123456u) << "drawn in the library's colour";
    EXPECT_EQ(sink.colour, 0x123456u) << "and the draw colour put back";

    sink.primitives.clear();
    Call("physics_world_draw_debug", {Num(2)});
    ASSERT_FALSE(sink.primitives.empty());
    EXPECT_EQ(sink.primitives[0].kind, 'L');
    EXPECT_FLOAT_EQ(sink.primitives[0].v[0], 100);

    // Centres of mass: a 0.4 m red x axis and blue y axis at each body (4 pixels at 0.1 m a pixel).
    sink.primitives.clear();
    Call("physics_world_draw_debug", {Num(4)});
    ASSERT_EQ(Kinds(), "LLLL");
    EXPECT_EQ(sink.primitives[0].colour, 0x0000FFu);
    EXPECT_EQ(sink.primitives[1].colour, 0xFF0000u);
    EXPECT_NEAR(std::hypot(sink.primitives[0].v[2] - sink.primitives[0].v[0],
                           sink.primitives[0].v[3] - sink.primitives[0].v[1]),
                4, 1e-4);

    // Bounding boxes: a closed outline of four lines each.
    sink.primitives.clear();
    Call("physics_world_draw_debug", {Num(8)});
    EXPECT_EQ(Kinds(), "LLLLLLLL");
    EXPECT_EQ(sink.colour, 0x123456u);

    EXPECT_EQ(CPhysicsDebugRender::ToDrawColour(b2Color(0.5f, 0.9f, 0.7f)), 128u | 230u << 8 | 179u << 16);
    EXPECT_EQ(CPhysicsDebugRender::ToDrawColour(b2Color(1, 0, 0)), 0u) << "256 keeps its low 8 bits";
}

TEST_F(Drawing, OneBodysFixturesAndJoints) {
    Object(0, "oThing");
    CInstance* hub = Make(0, 100, 100);
    Bind(Circle(0.5f, 1), hub);
    Bind(Box(0.5f, 0.2f, 1), hub, 20, 0); // a box 20 pixels to the right
    CInstance* ground = Make(0, 100, 300);
    Bind(Box(0.5f, 0.5f, 0), ground);
    CInstance* far = Make(0, 300, 100);
    Bind(Circle(0.2f, 1), far);
    auto id = [](CInstance* i) { return Num(i->id); };
    Call("physics_joint_revolute_create",
         {id(ground), id(hub), Num(100), Num(100), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0)});
    Call("physics_joint_distance_create", {id(hub), id(far), Num(100), Num(100), Num(300), Num(100), Num(0)});
    Call("physics_joint_pulley_create", {id(hub), id(far), Num(100), Num(50), Num(300), Num(50), Num(0),
                                         Num(0), Num(0), Num(0), Num(1), Num(0)});
    Call("physics_joint_friction_create", {id(hub), id(far), Num(100), Num(100), Num(1), Num(1), Num(0)});
    sink.colour = 0x00FF00;
    Call("physics_draw_debug", {}, hub);
    // Newest fixture first: the box (four lines), the circle; then the joints newest first: pulley (two
    // lines), distance, revolute (an X around its anchor); the friction joint is not drawn.
    ASSERT_EQ(Kinds(), "LLLLELLLLL");
    for (const auto& p : sink.primitives)
        EXPECT_EQ(p.colour, 0x00FF00u) << "in the current draw colour";
    EXPECT_FLOAT_EQ(sink.primitives[0].v[0], 115); // the box's top-left corner
    EXPECT_FLOAT_EQ(sink.primitives[0].v[1], 98);
    EXPECT_FLOAT_EQ(sink.primitives[4].v[0], 95);
    EXPECT_FLOAT_EQ(sink.primitives[4].v[3], 105);
    const auto& pulleyRope = sink.primitives[5];
    EXPECT_FLOAT_EQ(pulleyRope.v[0], 100);
    EXPECT_FLOAT_EQ(pulleyRope.v[1], 100);
    EXPECT_FLOAT_EQ(pulleyRope.v[3], 50);
    const auto& groundLine = sink.primitives[6];
    EXPECT_FLOAT_EQ(groundLine.v[0], 100);
    EXPECT_FLOAT_EQ(groundLine.v[2], 300);
    EXPECT_FLOAT_EQ(sink.primitives[7].v[2], 300); // distance: anchor to anchor
    EXPECT_FLOAT_EQ(sink.primitives[8].v[0], 98);  // the X
    EXPECT_FLOAT_EQ(sink.primitives[8].v[3], 102);
    EXPECT_FLOAT_EQ(sink.primitives[9].v[1], 102);
    sink.primitives.clear();
    Call("physics_draw_debug", {}, Make(0, 0, 0)); // no body: nothing
    EXPECT_TRUE(sink.primitives.empty());
}

class ParticleDrawing : public Drawing {
  protected:
    void SetUp() override {
        Drawing::SetUp();
        auto* s = new CSprite();
        s->frameCount = 3;
        s->originX = 4;
        s->originY = 2;
        sprite = Sprite_Add(s);
        DrawFrameImage image;
        image.texture = 77;
        image.u0 = 0.25f, image.v0 = 0.5f, image.u1 = 0.75f, image.v1 = 1;
        image.xOffset = 1, image.yOffset = 2, image.width = 6, image.height = 4;
        sink.frames[{sprite, 2}] = image;
        world->CreateParticle(0, 1, 1, 0, 0, 0x0000FF, 1, 3); // water, red
        world->CreateParticle(PARTICLE_FLAG_WALL, 2, 1, 0, 0, 0x00FF00, 0.5f, 3);
        world->CreateParticle(PARTICLE_FLAG_VISCOUS, 3, 1, 0, 0, 0xFF0000, 1, 4);
    }
    int32_t sprite = -1;
};

TEST_F(ParticleDrawing, QuadsOfTheFrameAtMatchingParticles) {
    // Type mask 0 and category 0: only the particles whose flags are 0.
    Call("physics_particle_draw", {Num(0), Num(0), Num(sprite), Num(-1)}); // frame -1 is frame 2
    ASSERT_EQ(sink.batches.size(), 1u);
    const auto& q = sink.batches[0];
    EXPECT_EQ(q.texture, 77);
    ASSERT_EQ(q.vertices.size(), 6u);
    // At (10, 10) pixels: offset (1, 2) minus origin (4, 2), six by four pixels.
    EXPECT_FLOAT_EQ(q.vertices[0].x, 7);
    EXPECT_FLOAT_EQ(q.vertices[0].y, 10);
    EXPECT_FLOAT_EQ(q.vertices[2].x, 13);
    EXPECT_FLOAT_EQ(q.vertices[2].y, 14);
    EXPECT_FLOAT_EQ(q.vertices[0].u, 0.25f);
    EXPECT_FLOAT_EQ(q.vertices[2].v, 1);
    EXPECT_EQ(q.vertices[0].colour, 0xFF0000FFu);
    // The wall and viscous bits, then a category.
    sink.batches.clear();
    Call("physics_particle_draw",
         {Num(PARTICLE_FLAG_WALL | PARTICLE_FLAG_VISCOUS), Num(0), Num(sprite), Num(2)});
    EXPECT_EQ(sink.batches[0].vertices.size(), 18u);
    EXPECT_EQ(sink.batches[0].vertices[6].colour, 0x7F00FF00u) << "the particle's own alpha";
    sink.batches.clear();
    Call("physics_particle_draw", {Num(0xFFFFFFFF), Num(4), Num(sprite), Num(5)});
    ASSERT_EQ(sink.batches[0].vertices.size(), 6u);
    EXPECT_FLOAT_EQ(sink.batches[0].vertices[0].x, 27);
    // No frame image, no sprite: nothing.
    sink.batches.clear();
    Call("physics_particle_draw", {Num(0xFFFFFFFF), Num(0), Num(sprite), Num(0)});
    Call("physics_particle_draw", {Num(0xFFFFFFFF), Num(0), Num(sprite + 1), Num(2)});
    EXPECT_TRUE(sink.batches.empty());

    // Many particles go in whole quads no larger than the batch allows.
    for (int k = 0; k < 40; ++k)
        world->CreateParticle(0, 5, 5, 0, 0, 0, 1, 0);
    sink.maxVertices = 64;
    Call("physics_particle_draw", {Num(0), Num(0), Num(sprite), Num(2)});
    size_t total = 0;
    for (const auto& b : sink.batches) {
        EXPECT_EQ(b.vertices.size() % 6, 0u);
        EXPECT_LE(b.vertices.size(), 64u);
        total += b.vertices.size();
    }
    EXPECT_EQ(total, 41u * 6);
}

TEST_F(ParticleDrawing, ExtendedQuadsScaleTurnAndTakeOneColour) {
    sink.markCorners = true;
    Call("physics_particle_draw_ext",
         {Num(0), Num(3), Num(sprite), Num(2), Num(2), Num(0.5), Num(90), Num(0x112233), Num(1)});
    ASSERT_EQ(sink.batches.size(), 1u);
    const auto& v = sink.batches[0].vertices;
    ASSERT_EQ(v.size(), 6u);
    // Corner (dx, dy) = ((1 - 4) x 2, (2 - 2) x 0.5) = (-6, 0), turned 90 degrees anticlockwise on the
    // screen: (px + dy, py - dx).
    EXPECT_NEAR(v[0].x, 10, 1e-4);
    EXPECT_NEAR(v[0].y, 16, 1e-4);
    // The far corner (6, 2): (12, 4).
    EXPECT_NEAR(v[2].x, 12, 1e-4);
    EXPECT_NEAR(v[2].y, 4, 1e-4);
    EXPECT_EQ(v[0].colour, 0xFF112230u) << "the argument colour, corner 0 marked";
    EXPECT_EQ(v[1].colour, 0xFF112231u);
    EXPECT_EQ(v[2].colour, 0xFF112232u);
    EXPECT_EQ(v[4].colour, 0xFF112233u);
    // An angle under 0.001 radians does not turn.
    sink.batches.clear();
    Call("physics_particle_draw_ext",
         {Num(0), Num(3), Num(sprite), Num(2), Num(1), Num(1), Num(0.05), Num(0), Num(0.5)});
    EXPECT_FLOAT_EQ(sink.batches[0].vertices[0].x, 7);
    EXPECT_EQ(sink.batches[0].vertices[0].colour >> 24, 127u);
}

} // namespace
