// Stepping a room's world: bodies fall as the library integrates them whatever the ratio of update
// speed to frame rate, forces last over all sub-steps of a frame, body types, and instances placed
// from their bodies.
#include "physics_support.h"
#include "Files/Object/Object_Motion.h"
#include "Files/Run/Run_Body.h"
#include "Platform/Timing.h"
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <set>
#include <vector>

using namespace physics_test;

namespace {

struct StepCase {
    int32_t updateSpeed;
    int32_t frameRate;
    int32_t frames;
};

class Falling : public PhysicsRoom, public ::testing::WithParamInterface<StepCase> {};

// The library's integration (velocity first, then position) over the sub-steps the update makes.
float ExpectedDrop(const StepCase& c, float g) {
    float v = 0, y = 0;
    for (int32_t f = 0; f < c.frames; ++f) {
        float n = static_cast<float>(c.updateSpeed) / static_cast<float>(c.frameRate);
        const float dt = 1.0f / static_cast<float>(c.updateSpeed);
        for (; n > 0; n -= 1.0f) {
            const float h = n > 1 ? dt : n * dt;
            v += h * g;
            y += h * v;
        }
    }
    return y;
}

TEST_P(Falling, CircleDropsAsTheSubStepsIntegrate) {
    const StepCase c = GetParam();
    Object(0, "oBall");
    world->updateSpeed = c.updateSpeed;
    CInstance* ball = Make(0, 100, 20);
    ASSERT_EQ(Bind(Circle(0.5f, 1), ball), 0);
    Frames(c.frames, c.frameRate);
    const float drop = ExpectedDrop(c, 10.0f);
    EXPECT_NEAR(ball->y, 20 + drop / 0.1f, 2e-3f * (1 + drop / 0.1f));
    EXPECT_FLOAT_EQ(ball->x, 100);
    EXPECT_NEAR(ball->physicsObject->prevY, ball->physicsObject->Position().y, 0.5f);
}

INSTANTIATE_TEST_SUITE_P(Rates, Falling,
                         ::testing::Values(StepCase{60, 60, 30},  // one step of 1/60 per frame
                                           StepCase{30, 60, 30},  // one step of 1/60: half a step
                                           StepCase{90, 60, 30},  // 1/90 then 0.5/90
                                           StepCase{120, 60, 30}, // two steps of 1/120
                                           StepCase{60, 30, 15}));

TEST_F(PhysicsRoom, NoStepWithoutFrameRateOrUpdateSpeedOrWhilePaused) {
    Object(0, "oBall");
    CInstance* ball = Make(0, 10, 10);
    Bind(Circle(0.5f, 1), ball);
    Frames(3, 0);
    EXPECT_EQ(ball->physicsObject->Position().y, 1.0f);
    world->paused = true;
    Frames(3);
    EXPECT_EQ(ball->physicsObject->Position().y, 1.0f);
    world->paused = false;
    world->updateSpeed = 0;
    Frames(3);
    EXPECT_EQ(ball->physicsObject->Position().y, 1.0f);
}

// An update speed more than 2^24 times the frame rate (a game slowed to one frame a second that asks
// for twenty million steps a second) runs its sub-steps and ends the frame: counting them down in
// single precision, where 16,777,220 less 1 rounds back to 16,777,220, never ended it.
TEST_F(PhysicsRoom, SubStepsPastTheFloatIntegersStillEndTheFrame) {
    world->updateSpeed = 16777220;
    auto frame = std::async(std::launch::async, [&] { PhysicsWorldUpdate(world, 1, false); });
    if (frame.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << "the frame's sub-steps did not end";
        std::_Exit(1); // the update cannot be stopped from here
    }
}

// Forces are cleared once after the frame's sub-steps, not after each: a force applied once acts
// over both halves of a frame at twice the frame rate, and is gone in the next frame.
TEST_F(PhysicsRoom, ForceLastsOverEverySubStepOfItsFrame) {
    Object(0, "oBall");
    world->SetGravity(0, 0);
    world->updateSpeed = 120;
    CInstance* ball = Make(0, 0, 0);
    Bind(Circle(0.5f, 1), ball);
    b2Body* body = ball->physicsObject->body;
    const float m = body->GetMass();
    body->ApplyForceToCenter(b2Vec2(6, 0), true);
    Frames(1);
    EXPECT_NEAR(body->GetLinearVelocity().x, 6 / m / 60.0f, 1e-5f);
    Frames(1);
    EXPECT_NEAR(body->GetLinearVelocity().x, 6 / m / 60.0f, 1e-5f);
}

struct TypeCase {
    float density;
    bool kinematic;
    b2BodyType type;
};

TEST_F(PhysicsRoom, DensityAndKinematicFlagChooseTheBodyType) {
    Object(0, "oThing");
    const TypeCase cases[] = {{1, false, b2_dynamicBody},
                              {1, true, b2_dynamicBody},
                              {0, false, b2_staticBody},
                              {-1, false, b2_staticBody},
                              {0, true, b2_kinematicBody}};
    for (const TypeCase& c : cases) {
        CInstance* inst = Make(0, 50, 50);
        CPhysicsFixture* f = Circle(1, c.density);
        f->kinematic = c.kinematic;
        ASSERT_EQ(Bind(f, inst), 0);
        EXPECT_EQ(inst->physicsObject->body->GetType(), c.type) << c.density << " " << c.kinematic;
        Frames(10);
        if (c.type != b2_dynamicBody) {
            EXPECT_FLOAT_EQ(inst->y, 50); // gravity moves only dynamic bodies
        }
        // A later bind keeps the type while the body has fixtures.
        EXPECT_EQ(Bind(Circle(1, c.type == b2_dynamicBody ? 0 : 1), inst), 1);
        EXPECT_EQ(inst->physicsObject->body->GetType(), c.type);
    }
}

TEST_F(PhysicsRoom, VelocityOnStaticBodyMakesItKinematicAndMovesIt) {
    Object(0, "oPlatform");
    CInstance* p = Make(0, 100, 100);
    Bind(Box(1, 0.2f, 0), p);
    CPhysicsObject* o = p->physicsObject;
    o->SetLinearVelocity(0, 0);
    EXPECT_EQ(o->BodyType(), PHYSICS_BODY_STATIC);
    o->SetLinearVelocity(6, 0); // metres a second: 1 px a frame at 0.1 m/px and 60 fps
    EXPECT_EQ(o->BodyType(), PHYSICS_BODY_KINEMATIC);
    Frames(30);
    EXPECT_NEAR(p->x, 130, 1e-3);
    EXPECT_FLOAT_EQ(p->y, 100); // kinematic bodies ignore gravity
    o->SetAngularVelocity(90);
    EXPECT_NEAR(o->AngularVelocity(), PHYSICS_PI / 2, 1e-6);
    // Values the library cannot hold are ignored.
    o->SetPosition(NAN, 0);
    o->SetLinearVelocity(INFINITY, 0);
    EXPECT_TRUE(o->Position().IsValid());
    EXPECT_EQ(o->LinearVelocity().x, 6);
}

TEST_F(PhysicsRoom, AngleAndPositionPassThroughScaleAndSign) {
    Object(0, "oCrate");
    CInstance* c = Make(0, 40, 30);
    c->image_angle = 90;
    Bind(Box(1, 1, 0), c);
    CPhysicsObject* o = c->physicsObject;
    EXPECT_NEAR(o->Angle(), -PHYSICS_PI / 2, 1e-6); // body angle is minus image_angle
    EXPECT_FLOAT_EQ(o->Position().x, 4);
    EXPECT_FLOAT_EQ(o->Position().y, 3);
    o->SetRotation(-45); // degrees, not negated
    o->SetPosition(1, 2);
    Frames(1);
    EXPECT_NEAR(c->image_angle, 45, 1e-4);
    EXPECT_NEAR(c->x, 10, 1e-4);
    EXPECT_NEAR(c->y, 20, 1e-4);
}

TEST_F(PhysicsRoom, BindWithOffsetMovesTheShapeAndLeavesTheDefinition) {
    Object(0, "oWheel");
    CInstance* w = Make(0, 10, 10);
    CPhysicsFixture* f = Circle(1, 0);
    Bind(f, w, 20, -10); // pixels, body axes
    const auto* shape =
        static_cast<const b2CircleShape*>(w->physicsObject->body->GetFixtureList()->GetShape());
    EXPECT_NEAR(shape->m_p.x, 2, 1e-6);
    EXPECT_NEAR(shape->m_p.y, -1, 1e-6);
    EXPECT_EQ(f->circle.m_p.x, 0);
    EXPECT_EQ(f->circle.m_p.y, 0);
    Frames(1);
    EXPECT_FLOAT_EQ(w->x, 10); // the instance stays on the body origin
}

TEST_F(PhysicsRoom, ClonedWorldKeepsSettingsNotBodies) {
    Object(0, "oBall");
    world->SetGravity(1, 2);
    world->updateIterations = 4;
    Bind(Circle(1, 1), Make(0, 0, 0));
    std::unique_ptr<CPhysicsWorld> copy(CPhysicsWorld::Clone(world));
    EXPECT_EQ(copy->world->GetBodyCount(), 0);
    EXPECT_EQ(copy->world->GetGravity(), b2Vec2(1, 2));
    EXPECT_EQ(copy->updateSpeed, 60);
    EXPECT_EQ(copy->updateIterations, 4);
    EXPECT_FLOAT_EQ(copy->scale, 0.1f);
}

TEST(PhysicsWorldForRoom, GravityIsTruncatedToWholeNumbers) {
    EXPECT_EQ(PhysicsWorld_CreateForRoom(false, 0, 10, 0.1f, 60), nullptr);
    std::unique_ptr<CPhysicsWorld> w(PhysicsWorld_CreateForRoom(true, 9.8f, -3.7f, 0.05f, 30));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->world->GetGravity(), b2Vec2(9, -3));
    EXPECT_FLOAT_EQ(w->scale, 0.05f);
    EXPECT_EQ(w->updateSpeed, 30);
    EXPECT_EQ(w->updateIterations, 10);
    EXPECT_FALSE(w->paused);
    std::unique_ptr<CPhysicsWorld> odd(PhysicsWorld_CreateForRoom(true, NAN, 3e10f, 0.1f, 60));
    EXPECT_EQ(odd->world->GetGravity(), b2Vec2(0, 0));
}

// Positions the library cannot hold (a scale that overflows, a position that is not a number) are
// refused, not handed on.
TEST_F(PhysicsRoom, BodiesAtPositionsTheLibraryCannotHoldAreRefused) {
    Object(0, "oFar");
    CInstance* nan = Make(0, NAN, 0);
    EXPECT_EQ(Bind(Circle(1, 1), nan), -1);
    CInstance* far = Make(0, 3e38f, 0);
    world->scale = 10;
    EXPECT_EQ(Bind(Circle(1, 1), far), -1);
    EXPECT_EQ(errors.messages.size(), 2u);
    EXPECT_EQ(errors.messages[0],
              "Physics body for oFar cannot be placed at a position or angle that is not a number\n");
    EXPECT_EQ(BodyCount(), 0);
}

// The frame body's motion phase steps the world instead of moving instances by their speeds.
TEST_F(PhysicsRoom, FrameBodyStepsTheWorldInPlaceOfMotion) {
    Object(0, "oBall");
    Object(1, "oWalker");
    CInstance* ball = Make(0, 10, 10);
    Bind(Circle(0.5f, 1), ball);
    CInstance* walker = Make(1, 0, 0);
    Instance_SetHSpeed(walker, 5);
    const double saved = g_FrameRateTimer.GetFrameRate();
    g_FrameRateTimer.SetFrameRate(60);
    Run_Update();
    g_FrameRateTimer.SetFrameRate(saved);
    EXPECT_GT(ball->y, 10);
    EXPECT_EQ(walker->x, 0);
}

// Impulses act on dynamic bodies only; local ones turn with the body; mass data the library would
// assert on is refused.
TEST_F(PhysicsRoom, ImpulsesMassAndMaterials) {
    Object(0, "oBox");
    world->SetGravity(0, 0);
    CInstance* box = Make(0, 0, 0);
    box->image_angle = -90; // body angle +pi/2
    Bind(Box(1, 1, 1), box);
    CPhysicsObject* o = box->physicsObject;
    const float m = o->Mass(); // 4 kg
    EXPECT_NEAR(m, 4, 1e-5);
    o->ApplyImpulse(0, 0, 8, 0);
    EXPECT_NEAR(o->LinearVelocity().x, 8 / m, 1e-5);
    o->ApplyLocalImpulse(0, 0, 8, 0); // body x axis points down the screen
    EXPECT_NEAR(o->LinearVelocity().x, 8 / m, 1e-4);
    EXPECT_NEAR(o->LinearVelocity().y, 8 / m, 1e-4);
    o->ApplyAngularImpulse(1);
    EXPECT_NEAR(o->AngularVelocity(), 1 / o->body->GetInertia(), 1e-5);
    o->ApplyImpulse(0, 0, NAN, 0);
    EXPECT_TRUE(o->LinearVelocity().IsValid());

    EXPECT_FALSE(o->SetMassProperties(2, 1, 0, 1)); // 1 - 2 x 1 leaves no inertia about the centre
    EXPECT_NEAR(o->Mass(), 4, 1e-5);
    EXPECT_TRUE(o->SetMassProperties(2, 1, 0, 5));
    EXPECT_NEAR(o->Mass(), 2, 1e-6);
    EXPECT_NEAR(o->LocalCentre().x, 1, 1e-6);

    o->SetDensity(0, 0.5f);
    EXPECT_NEAR(o->Mass(), 2, 1e-5); // recomputed from the fixtures
    o->SetDensity(0, -3);
    EXPECT_EQ(o->GetDensity(0), 0);
    o->SetFriction(0, 0.9f);
    o->SetRestitution(0, 0.4f);
    EXPECT_FLOAT_EQ(o->GetFriction(0), 0.9f);
    EXPECT_FLOAT_EQ(o->GetRestitution(0), 0.4f);
    EXPECT_EQ(o->GetFriction(7), 0);

    CInstance* wall = Make(0, 0, 0);
    Bind(Box(1, 1, 0), wall);
    const b2Vec2 before = wall->physicsObject->LinearVelocity();
    wall->physicsObject->ApplyImpulse(0, 0, 100, 0);
    EXPECT_EQ(wall->physicsObject->LinearVelocity(), before);
}

TEST_F(PhysicsRoom, OverlapTestPlacesTheFirstBodyWhereAsked) {
    Object(0, "oProbe");
    CInstance* a = Make(0, 0, 0);
    CInstance* b = Make(0, 100, 0); // 10 m away
    CInstance* none = Make(0, 0, 0);
    Bind(Box(1, 1, 0), a);
    Bind(Circle(1, 0), b);
    EXPECT_FALSE(world->TestOverlap(a, b, 0, 0, 0));
    EXPECT_TRUE(world->TestOverlap(a, b, 8.5f, 0, 0));
    EXPECT_FALSE(world->TestOverlap(a, b, 7.5f, 0, 0));
    EXPECT_TRUE(world->TestOverlap(a, b, 7.7f, 0, PHYSICS_PI / 4)); // the turned corner reaches
    EXPECT_FALSE(world->TestOverlap(a, none, 0, 0, 0));
}

// Far apart shapes are told apart by their boxes; near contact every answer is the exact test's. A
// sweep across the touching distance, turned and not, agrees with box2d's overlap test at each step.
TEST_F(PhysicsRoom, OverlapTestAgreesWithTheExactTestAcrossContact) {
    Object(0, "oProbe");
    CInstance* a = Make(0, 0, 0);
    CInstance* b = Make(0, 100, 0);
    Bind(Box(1, 1, 0), a);
    Bind(Circle(1, 0), b);
    const b2Shape* box = a->physicsObject->body->GetFixtureList()->GetShape();
    const b2Shape* circle = b->physicsObject->body->GetFixtureList()->GetShape();
    const b2Transform& at = b->physicsObject->body->GetTransform();
    for (float angle : {0.0f, PHYSICS_PI / 4, 1.0f, -2.5f}) {
        int hits = 0, misses = 0;
        for (int k = 0; k <= 8000; ++k) {
            float x = 7.5f + (float)k * 7.5e-5f, y = (float)(k % 7) * 1e-3f;
            bool exact = b2TestOverlap(box, 0, circle, 0, b2Transform(b2Vec2(x, y), b2Rot(angle)), at);
            ASSERT_EQ(world->TestOverlap(a, b, x, y, angle), exact) << "x " << x << " angle " << angle;
            (exact ? hits : misses)++;
        }
        EXPECT_GT(hits, 0);
        EXPECT_GT(misses, 0);
    }
}

// Body records come from blocks of their own: made and freed by the hundred, across blocks and in
// any order, each instance keeps a record of its own that leads to its own body and fixtures.
TEST_F(PhysicsRoom, BodyRecordsStayWithTheirInstancesAcrossManyMadeAndFreed) {
    Object(0, "oBall");
    CPhysicsFixture* f = Circle(0.2f, 1);
    std::vector<CInstance*> live;
    for (int32_t k = 0; k < 600; ++k) {
        live.push_back(Make(0, static_cast<float>(k % 30) * 10, static_cast<float>(k / 30) * 10));
        ASSERT_EQ(Bind(f, live.back()), 0);
    }
    std::vector<CInstance*> kept;
    for (size_t k = 0; k < live.size(); ++k) {
        if (k % 3 == 1)
            room->DeleteInstance(live[k]);
        else
            kept.push_back(live[k]);
    }
    for (int32_t k = 0; k < 300; ++k) {
        kept.push_back(Make(0, static_cast<float>(k % 30) * 10 + 400, static_cast<float>(k / 30) * 10));
        ASSERT_EQ(Bind(f, kept.back()), 0);
        ASSERT_EQ(Bind(f, kept.back()), 1);
    }
    Frames(2);
    std::set<const CPhysicsObject*> records;
    for (CInstance* i : kept) {
        const CPhysicsObject* o = i->physicsObject;
        ASSERT_NE(o, nullptr);
        EXPECT_TRUE(records.insert(o).second);
        EXPECT_EQ(reinterpret_cast<CInstance*>(o->body->GetUserData().pointer), i);
        EXPECT_EQ(o->FindFixture(0)->GetBody(), o->body);
        EXPECT_EQ(i->y, o->body->GetPosition().y / world->scale);
    }
    EXPECT_EQ(BodyCount(), static_cast<int32_t>(kept.size()));
}

} // namespace
