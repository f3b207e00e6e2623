// Contacts: recorded during the steps, delivered as Collision events after them with the contact
// queries answering inside; which bodies collide (Collision events, 32 categories, groups); bodies
// going with their instances.
#include "physics_support.h"
#include <cmath>
#include <cstring>
#include <set>

using namespace physics_test;

namespace {

// A ball (object 0) above a static ground box (object 1) whose top is at y = 200 px (20 m).
class Landing : public PhysicsRoom {
  protected:
    void SetUp() override {
        PhysicsRoom::SetUp();
        ballDef = Object(0, "oBall");
        groundDef = Object(1, "oGround");
    }
    CInstance* Ball(float x = 100, float y = 180) {
        CInstance* b = Make(0, x, y);
        EXPECT_EQ(Bind(Circle(0.5f, 1), b), 0);
        return b;
    }
    CInstance* Ground(float hw = 10) {
        CInstance* g = Make(1, 100, 205);
        EXPECT_EQ(Bind(Box(hw, 0.5f, 0), g), 0);
        return g;
    }
    // Frames until the first Collision event (at most 120).
    int32_t FramesUntilHit() {
        for (int32_t f = 1; f <= 120; ++f) {
            Frames(1);
            if (!Hits().empty()) return f;
        }
        return -1;
    }
    CObjectDef* ballDef = nullptr;
    CObjectDef* groundDef = nullptr;
};

TEST_F(Landing, ContactBecomesOneEventPerInstanceWithPointsAndNormal) {
    OnCollision(ballDef, 1);
    OnCollision(groundDef, 0);
    CInstance* ball = Ball();
    CInstance* ground = Ground();
    ASSERT_GT(FramesUntilHit(), 0);
    ASSERT_EQ(Hits().size(), 2u); // one entry: each instance once
    std::set<int32_t> selves = {Hits()[0].self, Hits()[1].self};
    EXPECT_EQ(selves, (std::set<int32_t>{ball->id, ground->id}));
    for (const Hit& h : Hits()) {
        EXPECT_EQ(h.subtype, h.self == ball->id ? 1 : 0);
        EXPECT_EQ(h.other, h.self == ball->id ? ground->id : ball->id);
        EXPECT_GE(h.points, 1);
        EXPECT_NEAR(h.py, 20.0f, 0.1f); // on the ground's top face, metres
        EXPECT_NEAR(h.px, 10.0f, 0.1f);
        EXPECT_NEAR(std::fabs(h.ny), 1.0f, 1e-4f);
        EXPECT_NEAR(h.nx, 0.0f, 1e-4f);
    }
    // Outside an event the queries answer nothing.
    float x = 0, y = 0;
    EXPECT_EQ(world->GetContactCount(ball), 0);
    EXPECT_FALSE(world->GetContactPoint(ball, 0, &x, &y));
    EXPECT_FALSE(world->GetContactNormal(ball, 0, &x, &y));
    // The ball rests on the ground: a solid contact is reported every frame.
    Hits().clear();
    Frames(5);
    EXPECT_EQ(Hits().size(), 10u);
    EXPECT_NEAR(ball->y, 195, 0.1f);
}

TEST_F(Landing, ObjectsWithoutCollisionEventsPassThrough) {
    CInstance* ball = Ball();
    Ground();
    Frames(60);
    EXPECT_TRUE(Hits().empty());
    EXPECT_GT(ball->y, 215); // fell through
}

TEST_F(Landing, OneSidedEventStillMakesBothCollide) {
    OnCollision(ballDef, 1); // only the ball has the event
    CInstance* ball = Ball();
    Ground();
    ASSERT_GT(FramesUntilHit(), 0);
    EXPECT_EQ(Hits().size(), 1u); // the ground has no handler
    Frames(30);
    EXPECT_NEAR(ball->y, 195, 0.1f);
}

// A sensor is never solved, yet its Collision event answers the contact point as any other does:
// where the shapes meet when the overlap begins (the ball's bottom on the zone's top face), and for a
// body made deep inside the zone a point inside both.
TEST_F(Landing, SensorReportsTheOverlapOnceWhenItBeginsWithItsPoint) {
    OnCollision(ballDef, 1);
    CInstance* ball = Ball();
    CInstance* zone = Make(1, 100, 205);
    CPhysicsFixture* f = Box(10, 2, 0);
    f->SetSensor(true);
    Bind(f, zone);
    Frames(60);
    ASSERT_EQ(Hits().size(), 1u);
    EXPECT_EQ(Hits()[0].points, 1);
    EXPECT_NEAR(Hits()[0].px, 10.0f, 0.1f);
    EXPECT_NEAR(Hits()[0].py, 18.5f, 0.5f); // the zone's top face, metres
    EXPECT_GT(ball->y, 215);                // and stop nothing

    Hits().clear();
    CInstance* inside = Ball(60, 205);
    Frames(1);
    ASSERT_EQ(Hits().size(), 1u);
    EXPECT_EQ(Hits()[0].self, inside->id);
    ASSERT_GE(Hits()[0].points, 1);
    EXPECT_NEAR(Hits()[0].px, 6.0f, 0.6f);
    EXPECT_GT(Hits()[0].py, 18.4f);
    EXPECT_LT(Hits()[0].py, 22.6f);
}

// A pair in contact over ten sub-steps of one frame collects at most 8 manifolds.
TEST_F(Landing, ManifoldsPerPairAreCappedAtEight) {
    OnCollision(ballDef, 1);
    CInstance* ball = Ball();
    Ground();
    ASSERT_GT(FramesUntilHit(), 0);
    Frames(20); // settle
    Hits().clear();
    world->updateSpeed = 600;
    DebugCapture debug;
    Frames(1);
    ASSERT_EQ(Hits().size(), 1u);
    EXPECT_EQ(Hits()[0].points, 8);
    EXPECT_EQ(std::string(debug.text.Text()),
              "WARNING: Too many manifolds in collision\nWARNING: Too many manifolds in collision\n");
    (void)ball;
}

TEST_F(Landing, HandlerDestroyingTheOtherSkipsItsLaterContacts) {
    OnCollision(ballDef, 1, DestroyOther);
    Ball(60);
    Ball(140);
    const int32_t ground = Ground()->id;
    ASSERT_GT(FramesUntilHit(), 0);
    EXPECT_EQ(Hits().size(), 1u); // the second ball's entry names a destroyed instance
    EXPECT_EQ(Hits()[0].other, ground);
    EXPECT_EQ(BodyCount(), 2); // the ground went with its instance
    EXPECT_EQ(FindInstanceById(ground), nullptr);
}

// A handler that frees the other's body at once (as an object change does): the contacts still
// recorded for its fixtures are dropped, not read.
void DropOtherBody(CInstance* self, CInstance* other) {
    RecordHit(self, other);
    Physics_DestroyInstanceBody(other);
}

TEST_F(Landing, BodyFreedDuringEventsLeavesNoContactBehind) {
    OnCollision(ballDef, 1, DropOtherBody);
    Ball(60);
    Ball(140);
    CInstance* ground = Ground();
    ASSERT_GT(FramesUntilHit(), 0);
    EXPECT_EQ(Hits().size(), 1u);
    EXPECT_EQ(ground->physicsObject, nullptr);
    EXPECT_EQ(BodyCount(), 2);
}

TEST_F(Landing, BodyGoesWithItsInstance) {
    OnCollision(ballDef, 1);
    CInstance* ball = Ball();
    Ground();
    Ball(300);
    EXPECT_EQ(BodyCount(), 3);
    // Flagged destroyed: the next update frees the body before stepping.
    ball->flags |= INST_DESTROYED;
    PhysicsWorldUpdate(world, 60, false);
    EXPECT_EQ(ball->physicsObject, nullptr);
    EXPECT_EQ(BodyCount(), 2);
    room->RemoveDestroyedInstances(false);
    // Freed by the room: the destructor frees the body.
    CInstance* other = Ball(500);
    EXPECT_EQ(BodyCount(), 3);
    room->DeleteInstance(other);
    EXPECT_EQ(BodyCount(), 2);
    // The rest go with the room (TearDown), bodies and world included.
}

TEST_F(Landing, WorldFreedBeforeItsInstancesLeavesThemWithoutBodies) {
    CInstance* ball = Ball();
    delete world;
    room->physicsWorld = nullptr;
    EXPECT_EQ(ball->physicsObject, nullptr);
}

TEST_F(Landing, GroupsOverrideTheCategories) {
    struct Case {
        bool events;
        int16_t group;
        bool collides;
    } cases[] = {{false, 0, false}, {true, 0, true}, {false, 3, true}, {true, -3, false}};
    for (const Case& c : cases) {
        TearDown(); // a fresh room for each case
        SetUp();
        if (c.events) OnCollision(ballDef, 1);
        CInstance* ball = Make(0, 100, 180);
        CPhysicsFixture* fb = Circle(0.5f, 1);
        fb->SetCollisionGroup(c.group);
        Bind(fb, ball);
        CInstance* ground = Make(1, 100, 205);
        CPhysicsFixture* fg = Box(10, 0.5f, 0);
        fg->SetCollisionGroup(c.group);
        Bind(fg, ground);
        Frames(60);
        EXPECT_EQ(ball->y < 200, c.collides) << c.events << " " << c.group;
    }
}

TEST_F(PhysicsRoom, CategoriesFollowCollisionEventsAndRunOutAtThirtyTwo) {
    // 33 objects that each collide with themselves: each needs its own bit.
    for (int32_t k = 0; k < 33; ++k) {
        std::string name = "obj" + std::to_string(k);
        OnCollision(Object(k, name.c_str()), k);
    }
    CPhysicsFixture* f = Circle(0.5f, 1);
    for (int32_t k = 0; k < 32; ++k) {
        CInstance* inst = Make(k, 0, 0);
        Bind(f, inst);
        EXPECT_EQ(inst->physicsObject->categoryIndex, k);
        const PhysicsFilter filter = Physics_GetFilter(inst->physicsObject->FindFixture(0));
        EXPECT_EQ(filter.categoryBits, 1u << k);
        EXPECT_EQ(filter.maskBits, 1u << k);
    }
    EXPECT_TRUE(errors.messages.empty());
    CInstance* last = Make(32, 0, 0);
    Bind(f, last);
    EXPECT_EQ(errors.Take(),
              "Unable to assign a collision category for object obj32.\nConsider using parenting to "
              "reduce collision overheads where possible.");
    EXPECT_EQ(last->physicsObject->categoryIndex, -1);
    const PhysicsFilter none = Physics_GetFilter(last->physicsObject->FindFixture(0));
    EXPECT_EQ(none.categoryBits, 0u);
    EXPECT_EQ(none.maskBits, 0u);
    // A second instance of an object already placed takes the same entry.
    EXPECT_EQ(world->AssignCollisionCategory(5), 5);
}

TEST_F(PhysicsRoom, ChildWithTheSameEventsSharesItsParentsCategory) {
    CObjectDef* parent = Object(0, "oParent");
    CObjectDef* child = Object(1, "oChild");
    CObjectDef* wall = Object(2, "oWall");
    child->parentIndex = 0;
    child->parent = parent;
    OnCollision(parent, 2);
    OnCollision(child, 2); // inherited in a loaded game
    OnCollision(wall, 0);
    OnCollision(wall, 1);
    EXPECT_EQ(world->AssignCollisionCategory(2), 0); // wall first
    EXPECT_EQ(world->AssignCollisionCategory(1), 1); // the child: held by its parent
    EXPECT_EQ(world->categories[1].objectIndex, 0);
    EXPECT_EQ(world->AssignCollisionCategory(0), 1);
    EXPECT_EQ(world->categories[0].maskBits, 2u);
    EXPECT_EQ(world->categories[1].maskBits, 1u);
    EXPECT_EQ(world->AssignCollisionCategory(3), -1); // no such object: no partners
    EXPECT_TRUE(errors.messages.empty());
}

// The filter refresh after a new body: a body made before its partner existed learns the partner's
// bit when the partner's body is made.
TEST_F(Landing, EarlierBodiesLearnLaterPartners) {
    OnCollision(ballDef, 1);
    CInstance* ground = Ground();
    EXPECT_EQ(Physics_GetFilter(ground->physicsObject->FindFixture(0)).maskBits, 0u);
    CInstance* ball = Ball();
    EXPECT_EQ(Physics_GetFilter(ground->physicsObject->FindFixture(0)).maskBits,
              Physics_GetFilter(ball->physicsObject->FindFixture(0)).categoryBits);
    Frames(60);
    EXPECT_NEAR(ball->y, 195, 0.1f);
}

// A fixture added to a body under another object's category (the instance changed object) keeps that
// filter until the next new body, which brings it back to its body's category even when no mask
// changed.
TEST_F(Landing, NextNewBodyResetsAFixtureBoundUnderAnotherObject) {
    OnCollision(ballDef, 0);
    Object(2, "oPlain");
    CInstance* ball = Ball();
    const uint32_t bit = Physics_GetFilter(ball->physicsObject->FindFixture(0)).categoryBits;
    ASSERT_NE(bit, 0u);
    ball->object_index = 2;
    ASSERT_EQ(Bind(Circle(0.25f, 1), ball), 1);
    ball->object_index = 0;
    EXPECT_EQ(Physics_GetFilter(ball->physicsObject->FindFixture(1)).categoryBits, 0u);
    Bind(Circle(0.5f, 1), Make(2, 300, 100));
    const PhysicsFilter f = Physics_GetFilter(ball->physicsObject->FindFixture(1));
    EXPECT_EQ(f.categoryBits, bit);
    EXPECT_EQ(f.maskBits, bit);
}

// The contacts of the steps kept the plain way, beside the world's own list: a list searched in
// order for the two fixtures in either order, a world manifold per sub-step (at most 8). It watches
// the library's calls and hands each on to the world's listener.
class PlainContactList : public b2ContactListener {
  public:
    struct Entry {
        b2Fixture* a;
        b2Fixture* b;
        std::vector<b2WorldManifold> manifolds;
        std::vector<int32_t> pointCounts;
    };
    explicit PlainContactList(b2ContactListener* next) : m_next(next) {}
    void BeginContact(b2Contact* c) override { m_next->BeginContact(c); } // no sensors here
    void EndContact(b2Contact* c) override { m_next->EndContact(c); }
    void PreSolve(b2Contact* c, const b2Manifold* m) override { m_next->PreSolve(c, m); }
    void PostSolve(b2Contact* c, const b2ContactImpulse* impulse) override {
        b2Fixture* fa = c->GetFixtureA();
        b2Fixture* fb = c->GetFixtureB();
        Entry* e = nullptr;
        for (Entry& x : list)
            if ((x.a == fa && x.b == fb) || (x.a == fb && x.b == fa)) {
                e = &x;
                break;
            }
        if (!e) e = &list.emplace_back(Entry{fa, fb, {}, {}});
        if (e->manifolds.size() < 8) {
            b2WorldManifold wm;
            memset(static_cast<void*>(&wm), 0, sizeof wm);
            wm.Initialize(c->GetManifold(), fa->GetBody()->GetTransform(), fa->GetShape()->m_radius,
                          fb->GetBody()->GetTransform(), fb->GetShape()->m_radius);
            e->manifolds.push_back(wm);
            e->pointCounts.push_back(c->GetManifold()->pointCount);
        }
        m_next->PostSolve(c, impulse);
    }
    std::vector<Entry> list;

  private:
    b2ContactListener* m_next;
};

// Twenty balls piling up on the ground, two sub-steps a frame (so pairs meet again within a frame):
// every frame raises exactly the events the plain list gives, last entry first, with the same points
// and normals to the bit, and leaves each instance exactly where its body is, with the position
// before the steps kept.
TEST_F(Landing, PileRaisesTheEventsOfThePlainListAndPlacesEveryInstance) {
    OnCollision(ballDef, 0);
    OnCollision(ballDef, 1);
    OnCollision(groundDef, 0);
    Ground(3);
    std::vector<CInstance*> balls;
    for (int32_t k = 0; k < 20; ++k)
        balls.push_back(Ball(80 + 10.5f * static_cast<float>(k % 4) + (k / 4 % 2 ? 3.0f : 0.0f),
                             180 - 10.5f * static_cast<float>(k / 4)));
    world->updateSpeed = 120;
    PlainContactList plain(world->listener);
    world->world->SetContactListener(&plain);
    bool metAgain = false;
    size_t events = 0;
    for (int32_t frame = 0; frame < 90; ++frame) {
        plain.list.clear();
        Hits().clear();
        std::vector<b2Vec2> before;
        for (CInstance* b : balls)
            before.push_back(b->physicsObject->body->GetPosition());
        Frames(1);
        std::vector<Hit> expected;
        for (auto e = plain.list.rbegin(); e != plain.list.rend(); ++e) {
            CInstance* a =
                static_cast<CInstance*>(reinterpret_cast<void*>(e->a->GetBody()->GetUserData().pointer));
            CInstance* b =
                static_cast<CInstance*>(reinterpret_cast<void*>(e->b->GetBody()->GetUserData().pointer));
            int32_t points = 0, first = -1;
            for (size_t m = 0; m < e->pointCounts.size(); ++m) {
                if (first < 0 && e->pointCounts[m] > 0) first = static_cast<int32_t>(m);
                points += e->pointCounts[m];
            }
            ASSERT_GE(first, 0);
            metAgain |= e->manifolds.size() > 1;
            const b2WorldManifold& wm = e->manifolds[static_cast<size_t>(first)];
            for (auto [self, other] : {std::pair{a, b}, std::pair{b, a}}) // every pair has both events
                expected.push_back(Hit{self->id, other->id, other->object_index, points, wm.points[0].x,
                                       wm.points[0].y, wm.normal.x, wm.normal.y});
        }
        ASSERT_EQ(Hits().size(), expected.size()) << "frame " << frame;
        for (size_t k = 0; k < expected.size(); ++k) {
            const Hit &h = Hits()[k], &x = expected[k];
            ASSERT_TRUE(h.self == x.self && h.other == x.other && h.subtype == x.subtype &&
                        h.points == x.points && h.px == x.px && h.py == x.py && h.nx == x.nx && h.ny == x.ny)
                << "frame " << frame << " event " << k;
        }
        events += expected.size();
        for (size_t k = 0; k < balls.size(); ++k) {
            const CInstance* i = balls[k];
            const b2Body* body = i->physicsObject->body;
            ASSERT_EQ(i->x, body->GetPosition().x / world->scale);
            ASSERT_EQ(i->y, body->GetPosition().y / world->scale);
            ASSERT_EQ(i->image_angle, -body->GetAngle() * 180.0f / PHYSICS_PI);
            ASSERT_EQ((i->flags & INST_DEFAULT_TRANSFORM) != 0, i->image_angle == 0);
            ASSERT_EQ(i->physicsObject->prevX, before[k].x);
            ASSERT_EQ(i->physicsObject->prevY, before[k].y);
        }
    }
    world->world->SetContactListener(world->listener);
    EXPECT_TRUE(metAgain);
    EXPECT_GT(events, 1000u);
}

// A handler that frees the other's body before it asks about the contact.
void DropOtherThenRecord(CInstance* self, CInstance* other) {
    Physics_DestroyInstanceBody(other);
    RecordHit(self, other);
}

// The point and normal are then still the ones the plain list worked out when the step reported the
// contact: the freed shape's radius stays with the contact (a ball on a box: both radii count).
TEST_F(Landing, ContactAnswersAsReportedAfterTheOtherBodyIsFreed) {
    OnCollision(ballDef, 1, DropOtherThenRecord);
    Ball();
    CInstance* ground = Ground();
    PlainContactList plain(world->listener);
    world->world->SetContactListener(&plain);
    for (int32_t frame = 0; frame < 120 && Hits().empty(); ++frame) {
        plain.list.clear();
        Frames(1);
    }
    world->world->SetContactListener(world->listener);
    ASSERT_EQ(Hits().size(), 1u);
    ASSERT_EQ(plain.list.size(), 1u);
    EXPECT_EQ(ground->physicsObject, nullptr);
    const b2WorldManifold& wm = plain.list[0].manifolds[0];
    const Hit& h = Hits()[0];
    EXPECT_EQ(h.points, plain.list[0].pointCounts[0]);
    EXPECT_TRUE(h.px == wm.points[0].x && h.py == wm.points[0].y && h.nx == wm.normal.x &&
                h.ny == wm.normal.y)
        << h.px << " " << h.py << " " << h.nx << " " << h.ny;
}

} // namespace
