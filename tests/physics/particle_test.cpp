// The particle layer: particles and zombies compacted at the next step with group ranges kept, lattice
// fills, the group table, joins, deletion inside shapes, group statistics and rigid groups, walls,
// settings, a dam break that settles inside its container, bodies pushed by water, and the same
// positions bit for bit from the same inputs.
#include <cmath>
#include <cstring>
#include "physics_support.h"

using namespace physics_test;

namespace {

class Particles : public PhysicsRoom {
  protected:
    void SetUp() override {
        PhysicsRoom::SetUp();
        p = world->particles;
    }
    // A box group (metres) of the pending definition's particles.
    int32_t BoxGroup(float x, float y, float hw, float hh, uint32_t flags = 0, uint32_t groupFlags = 0) {
        world->BeginParticleGroup(flags, groupFlags, x, y, 0, 0, 0, 0, 0xFFFFFF, 1, 1, 0);
        world->SetPendingBox(hw, hh);
        return world->EndParticleGroup();
    }
    std::vector<int32_t> GroupIndices(const CParticleGroup* g) {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < p->Count(); ++i)
            if (p->GroupOf(i) == g) out.push_back(i);
        return out;
    }
    static std::vector<int32_t> Range(int32_t first, int32_t last) {
        std::vector<int32_t> out;
        for (int32_t i = first; i < last; ++i)
            out.push_back(i);
        return out;
    }
    CPhysicsParticleSystem* p = nullptr;
};

TEST_F(Particles, ZombiesLeaveAtTheNextStepAndGroupsStayContiguous) {
    ASSERT_TRUE(p->SetRadius(0.05f));
    world->SetGravity(0, 0);
    const int32_t a = world->CreateParticle(0, 1, 1, 0, 0, 0x0000FF, 1, 7);
    const int32_t b = world->CreateParticle(4, 2, 1, 0, 0, 0x00FF00, 0.5f, 8);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    const int32_t slot = BoxGroup(5, 5, 0.2f, 0.2f);
    ASSERT_EQ(slot, 0);
    CParticleGroup* g = p->GroupAt(slot);
    const int32_t inGroup = g->Count();
    ASSERT_GT(inGroup, 10);
    EXPECT_EQ(g->first, 2);
    const int32_t c = world->CreateParticle(0, 9, 9, 0, 0, 0, 1, 9);
    EXPECT_EQ(c, 2 + inGroup);
    EXPECT_EQ(p->Colour(b).g, 255);
    EXPECT_EQ(p->Colour(b).a, 127);
    EXPECT_EQ(p->UserData(c), 9);

    // Marked particles stay (and count) until the next step.
    p->DestroyParticle(a);
    p->DestroyParticle(g->first + 3);
    p->DestroyParticle(-1);
    p->DestroyParticle(p->Count());
    EXPECT_EQ(p->Count(), 3 + inGroup);
    EXPECT_EQ(p->Flags(a), PARTICLE_FLAG_ZOMBIE);
    Frames(1);
    EXPECT_EQ(p->Count(), 1 + inGroup);
    EXPECT_EQ(p->UserData(0), 8) << "the particle after a deleted one moves down";
    EXPECT_EQ(g->first, 1);
    EXPECT_EQ(g->Count(), inGroup - 1);
    EXPECT_EQ(GroupIndices(g), Range(g->first, g->last));
    EXPECT_EQ(p->UserData(p->Count() - 1), 9);
}

TEST_F(Particles, LatticeFillsTheShapeAtTheStride) {
    ASSERT_TRUE(p->SetRadius(0.05f));
    const float stride = 0.075f;
    world->BeginParticleGroup(0, 0, 10, 20, 0, 0, 0, 0, 0, 1, 1, 3);
    world->SetPendingCircle(-0.5f); // the radius is taken as its size
    CParticleGroup* circle = p->GroupAt(world->EndParticleGroup());
    ASSERT_NE(circle, nullptr);
    const float area = PHYSICS_PI * 0.25f;
    EXPECT_NEAR(circle->Count(), area / (stride * stride), 0.1f * area / (stride * stride));
    for (int32_t i = circle->first; i < circle->last; ++i) {
        const b2Vec2 d = p->Position(i) - b2Vec2(10, 20);
        EXPECT_LE(d.Length(), 0.5f + 1e-5f);
        EXPECT_EQ(p->UserData(i), 3);
        // On the lattice: offsets from the centre are whole strides.
        EXPECT_NEAR(d.x / stride, std::round(d.x / stride), 1e-3f);
    }
    // A turned box: every particle inside the turned shape; a group that moves gets its velocity, a
    // spinning one the tangential part too.
    world->BeginParticleGroup(0, 0, 0, 0, -90, 1, 0, 90, 0, 1, 1, 0);
    world->SetPendingBox(1, 0.1f);
    CParticleGroup* turned = p->GroupAt(world->EndParticleGroup());
    for (int32_t i = turned->first; i < turned->last; ++i) {
        EXPECT_LE(std::fabs(p->Position(i).x), 0.1f + 1e-4f);
        EXPECT_LE(std::fabs(p->Position(i).y), 1.0f + 1e-4f);
        const b2Vec2 v = p->Velocity(i);
        EXPECT_NEAR(v.x, 1 - PHYSICS_PI / 2 * p->Position(i).y, 1e-4f);
        EXPECT_NEAR(v.y, PHYSICS_PI / 2 * p->Position(i).x, 1e-4f);
    }
    EXPECT_NEAR(turned->transform.q.GetAngle(), PHYSICS_PI / 2, 1e-6f);
}

TEST_F(Particles, GroupTableSlots) {
    ASSERT_TRUE(p->SetRadius(0.1f));
    std::vector<int32_t> lengths;
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(BoxGroup(k * 3.0f, 0, 0.5f, 0.5f), k);
        lengths.push_back(p->TableLength());
    }
    EXPECT_EQ(lengths, (std::vector<int32_t>{1, 3, 3, 6, 6, 6, 10}));
    // Ending twice without a new begin makes two identical groups.
    EXPECT_EQ(p->GroupAt(5)->Count(), p->GroupAt(6)->Count());
    EXPECT_EQ(p->Position(p->GroupAt(6)->first).x, p->Position(p->GroupAt(5)->first).x + 3);
    // A deleted group's slot is free at once; its particles go at the next step, then the group.
    const int32_t count = p->Count(), first = p->GroupAt(0)->Count();
    p->DestroyGroup(p->GroupAt(0));
    EXPECT_EQ(p->GroupAt(0), nullptr);
    EXPECT_EQ(p->Count(), count);
    EXPECT_EQ(BoxGroup(50, 0, 0.5f, 0.5f), 0);
    Frames(1);
    EXPECT_EQ(p->Count(), count);
    (void)first;
    EXPECT_EQ(p->GroupAt(-1), nullptr);
    EXPECT_EQ(p->GroupAt(10), nullptr);
}

TEST_F(Particles, JoinMovesTheSecondRangeNextToTheFirst) {
    ASSERT_TRUE(p->SetRadius(0.1f));
    world->SetGravity(0, 0);
    const int32_t first = BoxGroup(0, 0, 0.3f, 0.3f, 0, PARTICLE_GROUP_SOLID);
    const int32_t single = world->CreateParticle(0, 50, 50, 0, 0, 0, 1, 42);
    const int32_t second = BoxGroup(10, 0, 0.3f, 0.3f, 0, PARTICLE_GROUP_RIGID);
    (void)single;
    CParticleGroup* a = p->GroupAt(first);
    CParticleGroup* b = p->GroupAt(second);
    const int32_t na = a->Count(), nb = b->Count();
    const float bx = p->Position(b->first).x;
    p->JoinGroups(a, b);
    EXPECT_EQ(p->GroupAt(second), nullptr);
    EXPECT_EQ(a->first, 0);
    EXPECT_EQ(a->Count(), na + nb);
    EXPECT_EQ(GroupIndices(a), Range(0, na + nb));
    EXPECT_EQ(p->Position(na).x, bx) << "the second group's particles follow the first's in order";
    EXPECT_EQ(p->UserData(na + nb), 42) << "the single particle moved behind them";
    EXPECT_EQ(a->groupFlags, PARTICLE_GROUP_SOLID | PARTICLE_GROUP_RIGID);
    // Joining the other way round: a later group keeps its place and takes an earlier one in.
    const int32_t third = BoxGroup(20, 0, 0.3f, 0.3f);
    CParticleGroup* c = p->GroupAt(third);
    const int32_t nc = c->Count();
    p->JoinGroups(c, a);
    EXPECT_EQ(p->UserData(0), 42);
    EXPECT_EQ(c->first, 1);
    EXPECT_EQ(c->Count(), nc + na + nb);
    EXPECT_EQ(GroupIndices(c), Range(1, 1 + nc + na + nb));
    p->JoinGroups(c, c); // with itself: nothing
    EXPECT_EQ(c->Count(), nc + na + nb);
}

TEST_F(Particles, DeletionInsideShapes) {
    ASSERT_TRUE(p->SetRadius(0.1f));
    for (int x = 0; x < 10; ++x)
        for (int y = 0; y < 10; ++y)
            world->CreateParticle(0, static_cast<float>(x), static_cast<float>(y), 0, 0, 0, 1, 0);
    b2Transform identity;
    identity.SetIdentity();
    b2CircleShape circle;
    circle.m_p.Set(0, 0);
    circle.m_radius = 1.5f;
    EXPECT_EQ(p->DestroyInShape(circle, identity), 4); // (0,0) (1,0) (0,1) (1,1)
    b2PolygonShape box;
    box.SetAsBox(0.5f, 4.5f, b2Vec2(9, 4.5f), 0);
    EXPECT_EQ(p->DestroyInShape(box, identity), 10);
    Frames(1);
    EXPECT_EQ(p->Count(), 86);
    // A group whose particles all go is destroyed with them, and its slot empties.
    const int32_t slot = BoxGroup(30, 30, 0.5f, 0.5f);
    box.SetAsBox(1, 1, b2Vec2(30, 30), 0);
    p->DestroyInShape(box, identity);
    ASSERT_NE(p->GroupAt(slot), nullptr);
    Frames(1);
    EXPECT_EQ(p->GroupAt(slot), nullptr);
    EXPECT_EQ(p->Count(), 86);
}

TEST_F(Particles, StatisticsAndRigidGroups) {
    ASSERT_TRUE(p->SetRadius(0.1f));
    world->SetGravity(0, 0);
    world->BeginParticleGroup(0, 0, 3, 4, 0, 2, -1, 0, 0, 1, 1, 0);
    world->SetPendingBox(0.5f, 0.5f);
    CParticleGroup* g = p->GroupAt(world->EndParticleGroup());
    ParticleGroupStatistics s = p->Statistics(g);
    EXPECT_FLOAT_EQ(s.mass, g->Count() * p->ParticleMass());
    EXPECT_NEAR(s.centre.x, 3, 1e-4f);
    EXPECT_NEAR(s.centre.y, 4, 1e-4f);
    EXPECT_NEAR(s.linearVelocity.x, 2, 1e-5f);
    EXPECT_NEAR(s.linearVelocity.y, -1, 1e-5f);
    EXPECT_NEAR(s.angularVelocity, 0, 1e-5f);
    EXPECT_GT(s.inertia, 0);

    // A rigid group keeps its shape while it turns, and its transform turns with it.
    world->BeginParticleGroup(0, PARTICLE_GROUP_RIGID, 20, 20, 0, 0, 0, 90, 0, 1, 1, 0);
    world->SetPendingBox(0.5f, 0.2f);
    CParticleGroup* r = p->GroupAt(world->EndParticleGroup());
    const int32_t i0 = r->first, i1 = r->last - 1;
    const float apart = (p->Position(i1) - p->Position(i0)).Length();
    EXPECT_NEAR(p->Statistics(r).angularVelocity, PHYSICS_PI / 2, 1e-3f);
    Frames(30);
    EXPECT_NEAR((p->Position(i1) - p->Position(i0)).Length(), apart, 1e-3f);
    EXPECT_NEAR(r->transform.q.GetAngle(), PHYSICS_PI / 4, 0.02f);
    EXPECT_NEAR(p->Statistics(r).centre.x, 20, 1e-3f);
}

TEST_F(Particles, WallsStayAndSettingsRefuseWhatCannotBeHeld) {
    const int32_t wall = world->CreateParticle(PARTICLE_FLAG_WALL, 1, 1, 5, 5, 0, 1, 0);
    const int32_t water = world->CreateParticle(0, 10, 1, 0, 0, 0, 1, 0);
    Frames(5);
    EXPECT_EQ(p->Position(wall), b2Vec2(1, 1));
    EXPECT_GT(p->Position(water).y, 1) << "gravity";
    EXPECT_FALSE(p->SetRadius(0));
    EXPECT_FALSE(p->SetRadius(NAN));
    EXPECT_FALSE(p->SetRadius(3e38f));
    EXPECT_FALSE(p->SetDensity(-1));
    EXPECT_FALSE(p->SetDamping(-0.5f));
    EXPECT_FALSE(p->SetGravityScale(INFINITY));
    EXPECT_FALSE(p->SetMaxCount(-1));
    EXPECT_EQ(p->Settings().radius, 1.0f);
    EXPECT_EQ(p->Settings().density, 1.0f);
    EXPECT_TRUE(p->SetGravityScale(-2));
    // A maximum stops creation; below the present count it only stops creation.
    EXPECT_TRUE(p->SetMaxCount(3));
    EXPECT_EQ(world->CreateParticle(0, 0, 0, 0, 0, 0, 1, 0), 2);
    EXPECT_EQ(world->CreateParticle(0, 0, 0, 0, 0, 0, 1, 0), -1);
    EXPECT_TRUE(p->SetMaxCount(1));
    EXPECT_EQ(p->Count(), 3);
    EXPECT_EQ(world->CreateParticle(0, 0, 0, 0, 0, 0, 1, 0), -1);
    EXPECT_TRUE(p->SetMaxCount(0));
    EXPECT_EQ(world->CreateParticle(0, NAN, 0, 0, 0, 0, 1, 0), -1) << "not a number: refused";
    // A shape whose lattice no system could hold is refused before any particle is made.
    EXPECT_TRUE(p->SetRadius(1e-4f));
    world->BeginParticleGroup(0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0);
    world->SetPendingCircle(1e6f);
    EXPECT_EQ(world->EndParticleGroup(), PARTICLE_GROUP_TOO_LARGE);
    world->SetPendingPolygon();
    world->AddPendingPoint(0, 0);
    world->AddPendingPoint(1, 0);
    EXPECT_EQ(world->EndParticleGroup(), PARTICLE_GROUP_BAD_POLYGON);
    EXPECT_EQ(p->Count(), 3);
}

// A container of four static boxes (metres: inside x 0..4, y 0..3), a block of water against its left
// wall, stepped for four seconds.
class DamBreak : public Particles {
  protected:
    void Build() {
        Object(0, "oWall");
        ASSERT_TRUE(p->SetRadius(0.05f));
        Wall(2, 3.1f, 2.2f, 0.1f);     // floor
        Wall(-0.1f, 1.5f, 0.1f, 1.7f); // left
        Wall(4.1f, 1.5f, 0.1f, 1.7f);  // right
        Wall(2, -0.1f, 2.2f, 0.1f);    // lid
        BoxGroup(0.6f, 2.2f, 0.55f, 0.75f);
    }
    void Wall(float x, float y, float hw, float hh) {
        CInstance* w = Make(0, x / 0.1f, y / 0.1f);
        ASSERT_EQ(Bind(Box(hw, hh, 0), w), 0);
    }
    bool Inside(b2Vec2 q) const { return q.x > 0 && q.x < 4 && q.y > 0 && q.y < 3; }
};

TEST_F(DamBreak, WaterSettlesInsideTheContainer) {
    Build();
    const int32_t n = p->Count();
    ASSERT_GT(n, 250);
    float maxX = 0;
    for (int32_t frame = 0; frame < 600; ++frame) {
        Frames(1);
        for (int32_t i = 0; i < n; ++i) {
            ASSERT_TRUE(Inside(p->Position(i))) << "particle " << i << " left at frame " << frame << ": "
                                                << p->Position(i).x << ", " << p->Position(i).y;
            maxX = std::max(maxX, p->Position(i).x);
        }
    }
    EXPECT_GT(maxX, 3.5f) << "the water ran across the floor";
    // After ten seconds the sloshing has died down to a slow layer on the floor.
    float speed = 0, top = 3;
    for (int32_t i = 0; i < n; ++i) {
        speed += p->Velocity(i).Length();
        top = std::min(top, p->Position(i).y);
    }
    EXPECT_LT(speed / static_cast<float>(n), 0.25f);
    EXPECT_GT(top, 2.5f);
    EXPECT_EQ(p->Count(), n);
}

TEST_F(DamBreak, SameInputsSamePositionsBitForBit) {
    auto run = [this]() {
        Build();
        Object(1, "oCrate");
        CInstance* crate = Make(1, 25, 5);
        Bind(Box(0.2f, 0.2f, 0.5f), crate);
        Frames(90);
        std::vector<float> out;
        for (int32_t i = 0; i < p->Count(); ++i) {
            out.push_back(p->Position(i).x);
            out.push_back(p->Position(i).y);
            out.push_back(p->Velocity(i).x);
        }
        out.push_back(crate->x);
        out.push_back(crate->y);
        out.push_back(crate->image_angle);
        return out;
    };
    const std::vector<float> first = run();
    TearDown();
    SetUp();
    const std::vector<float> second = run();
    ASSERT_EQ(first.size(), second.size());
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(float)), 0);
}

// Water pushes bodies and bodies push water: a light crate dropped onto a pool floats on it, and a
// kinematic paddle sweeping through the pool carries the water before it.
TEST_F(DamBreak, WaterHoldsUpACrateAndAPaddleSweepsIt) {
    Object(0, "oWall");
    ASSERT_TRUE(p->SetRadius(0.05f));
    Wall(2, 3.1f, 2.2f, 0.1f);
    Wall(-0.1f, 1.5f, 0.1f, 1.7f);
    Wall(4.1f, 1.5f, 0.1f, 1.7f);
    BoxGroup(2, 2.6f, 2, 0.4f); // a pool 0.8 m deep before it settles
    Object(2, "oPaddle");
    CInstance* paddle = Make(2, 5, 25.5f);
    CPhysicsFixture* blade = Box(0.05f, 0.5f, 0);
    blade->kinematic = true;
    Bind(blade, paddle);
    Frames(60);
    Object(1, "oCrate");
    CInstance* crate = Make(1, 25, 5);
    Bind(Box(0.25f, 0.25f, 0.3f), crate);
    Frames(120);
    const float restingOnFloor = 3.0f - 0.25f;
    EXPECT_LT(crate->y * 0.1f, restingOnFloor - 0.2f);
    EXPECT_GT(crate->y * 0.1f, 1.8f);

    auto behind = [&]() {
        int32_t n = 0;
        for (int32_t i = 0; i < p->Count(); ++i)
            n += p->Position(i).x < paddle->x * 0.1f ? 1 : 0;
        return n;
    };
    const int32_t before = behind();
    paddle->physicsObject->SetLinearVelocity(1, 0);
    Frames(90);
    EXPECT_NEAR(paddle->x * 0.1f, 2.0f, 0.01f);
    EXPECT_EQ(behind(), before) << "no particle slipped through the paddle";
}

} // namespace
