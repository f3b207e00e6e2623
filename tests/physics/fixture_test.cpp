// Fixture definitions: the shapes a bind makes, the point rules, and shapes the library would assert
// on refused before it sees them.
#include "physics_support.h"
#include <cmath>
#include <functional>

using namespace physics_test;

namespace {

// Points go in exactly in the order given, since a polygon's winding depends on it. The result of
// AddPoint is dropped, so a refused point shows up later, through the bind's answer or the
// captured errors.
void AddPoints(CPhysicsFixture* f, std::initializer_list<b2Vec2> pts) {
    for (const b2Vec2& p : pts)
        f->AddPoint(p.x, p.y);
}

// One shape kind: make fills a fresh definition, and type and children are what the library's
// fixture must report once it is bound. A circle, box, edge or polygon has one child; a chain has
// one for each segment.
struct ShapeCase {
    const char* name;
    std::function<void(CPhysicsFixture*)> make;
    b2Shape::Type type;
    int32_t children;
};

TEST_F(PhysicsRoom, EachShapeKindBindsAsTheLibraryShape) {
    Object(0, "oShape");
    const ShapeCase cases[] = {
        {"circle", [](CPhysicsFixture* f) { f->SetCircleShape(1); }, b2Shape::e_circle, 1},
        {"box", [](CPhysicsFixture* f) { f->SetBoxShape(1, 0.5f); }, b2Shape::e_polygon, 1},
        {"edge", [](CPhysicsFixture* f) { f->SetEdgeShape(-1, 0, 1, 0); }, b2Shape::e_edge, 1},
        {"polygon",
         [](CPhysicsFixture* f) {
             f->SetPolygonShape();
             AddPoints(f, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}); // clockwise on a y-down screen
         },
         b2Shape::e_polygon, 1},
        {"chain",
         [](CPhysicsFixture* f) {
             // An open chain has one segment fewer than it has points, so four points give 3
             // children.
             f->SetChainShape(false);
             AddPoints(f, {{0, 0}, {1, 0}, {2, 1}, {3, 1}});
         },
         b2Shape::e_chain, 3},
        {"loop",
         [](CPhysicsFixture* f) {
             // A loop also joins its last point back to the first, so three points are enough for
             // 3 children.
             f->SetChainShape(true);
             AddPoints(f, {{0, 0}, {1, 0}, {1, 1}});
         },
         b2Shape::e_chain, 3},
    };
    for (const ShapeCase& c : cases) {
        CInstance* inst = Make(0, 0, 0);
        // A definition of its own for every row keeps points and shape settings from leaking into
        // the next one.
        CPhysicsFixture* f = CPhysicsFixture_Create();
        c.make(f);
        // Fixture ids start at 0 on each new body, which is why FindFixture(0) below finds this
        // one.
        EXPECT_EQ(Bind(f, inst), 0) << c.name;
        ASSERT_TRUE(inst->physicsObject) << c.name;
        const b2Fixture* made = inst->physicsObject->FindFixture(0);
        ASSERT_TRUE(made) << c.name;
        EXPECT_EQ(made->GetType(), c.type) << c.name;
        EXPECT_EQ(made->GetShape()->GetChildCount(), c.children) << c.name;
        EXPECT_TRUE(errors.messages.empty()) << c.name << ": " << errors.Take();
    }
}

TEST_F(PhysicsRoom, DefinitionWithoutShapeMakesNoBody) {
    Object(0, "oEmpty");
    CInstance* inst = Make(0, 0, 0);
    // The definition is fresh, with no Set...Shape call made on it. The bind must answer -1, name
    // the object and leave neither a physicsObject on the instance nor a body in the world.
    EXPECT_EQ(Bind(CPhysicsFixture_Create(), inst), -1);
    EXPECT_EQ(errors.Take(), "No fixture shape data present for oEmpty\n");
    EXPECT_EQ(inst->physicsObject, nullptr);
    EXPECT_EQ(BodyCount(), 0);
}

// Every one of these would trip an assertion inside the library (which is built with them on).
TEST_F(PhysicsRoom, ShapesTheLibraryCannotHoldAreRefused) {
    Object(0, "oBad");
    // Each row gives a shape that is wrong in one way. Some fail on a size, others on the number
    // of points, and others have enough points that still enclose no area or leave a segment
    // without length.
    const std::pair<const char*, std::function<void(CPhysicsFixture*)>> cases[] = {
        {"zero radius", [](CPhysicsFixture* f) { f->SetCircleShape(0); }},
        {"negative radius", [](CPhysicsFixture* f) { f->SetCircleShape(-2); }},
        {"nan radius", [](CPhysicsFixture* f) { f->SetCircleShape(NAN); }},
        {"flat box", [](CPhysicsFixture* f) { f->SetBoxShape(1, 0); }},
        {"two-point polygon",
         [](CPhysicsFixture* f) {
             // Two points enclose no area; a polygon needs at least three.
             f->SetPolygonShape();
             AddPoints(f, {{0, 0}, {1, 0}});
         }},
        {"collinear polygon",
         [](CPhysicsFixture* f) {
             // Three points satisfy the count, but all lie on the line y = 0, so no hull with an
             // area can be made from them.
             f->SetPolygonShape();
             AddPoints(f, {{0, 0}, {1, 0}, {2, 0}});
         }},
        {"points merged by the weld distance",
         [](CPhysicsFixture* f) {
             // The points are at most about 0.0014 m apart, closer than the distance at which the
             // library merges vertices, so fewer than three distinct ones remain.
             f->SetPolygonShape();
             AddPoints(f, {{0, 0}, {0.001f, 0}, {0.001f, 0.001f}});
         }},
        {"one-point chain",
         [](CPhysicsFixture* f) {
             // A chain needs two points to have a single segment.
             f->SetChainShape(false);
             AddPoints(f, {{0, 0}});
         }},
        {"two-point loop",
         [](CPhysicsFixture* f) {
             // A loop needs three points, as two would only run out and back over the same
             // segment.
             f->SetChainShape(true);
             AddPoints(f, {{0, 0}, {1, 0}});
         }},
        {"chain with a repeated point",
         [](CPhysicsFixture* f) {
             // The last two points coincide, which would make the second segment zero metres long.
             f->SetChainShape(false);
             AddPoints(f, {{0, 0}, {1, 0}, {1, 0}});
         }},
        {"edge of one point", [](CPhysicsFixture* f) { f->SetEdgeShape(1, 1, 1, 1); }},
    };
    for (const auto& [name, make] : cases) {
        CInstance* inst = Make(0, 0, 0);
        CPhysicsFixture* f = CPhysicsFixture_Create();
        // The density is valid and the same for every row, so a refusal can only come from the
        // shape.
        f->SetDensity(1);
        make(f);
        EXPECT_EQ(Bind(f, inst), -1) << name;
        EXPECT_EQ(inst->physicsObject, nullptr) << name;
        // This has to be an ASSERT, because back() on an empty list is undefined. The last message
        // is the one examined, since a bind may report more than one.
        ASSERT_FALSE(errors.messages.empty()) << name;
        EXPECT_NE(errors.messages.back().find("oBad"), std::string::npos) << name;
        // Emptied so that the next row cannot pass on a message left over from this one.
        errors.messages.clear();
    }
    EXPECT_EQ(BodyCount(), 0);
}

// A sound shape at a huge density, size or offset gives the body a mass or inertia past the library's
// floats, on which the library stops the process: such a bind is refused with the object's name and
// leaves the body as it was, and such a density change leaves the fixture's density as it was.
TEST_F(PhysicsRoom, FixturesWhoseMassOverflowsAreRefused) {
    Object(0, "oBad");
    struct Case {
        const char* name;
        float radius, density, offset;
    };
    // A circle's mass is density x pi x r^2, and a float ends near 3.4e38. The first row goes far
    // past that. In the second the mass, about 3.1e38, still fits, but the inertia, mass x r^2 /
    // 2, does not. In the third the mass is ordinary and the squared distance of the centre from
    // the body's origin overflows.
    const Case cases[] = {{"mass past the floats", 1e29f, 1e30f, 0},
                          {"inertia past the floats", 1e19f, 1, 0},
                          {"centre too far for its inertia", 1, 1, 1e30f}};
    for (const Case& c : cases) {
        CInstance* alone = Make(0, 0, 0);
        EXPECT_EQ(Bind(Circle(c.radius, c.density), alone, c.offset, 0), -1) << c.name;
        EXPECT_EQ(alone->physicsObject, nullptr) << c.name;
        ASSERT_FALSE(errors.messages.empty()) << c.name;
        EXPECT_NE(errors.messages.back().find("oBad"), std::string::npos) << c.name;
        errors.messages.clear();
        EXPECT_EQ(BodyCount(), 0) << c.name;
        // The same fixture joining a body that has one already.
        CInstance* joined = Make(0, 0, 0);
        ASSERT_GE(Bind(Circle(1, 1), joined), 0) << c.name;
        // Taken before the refused bind and compared exactly afterwards: a refusal must not change
        // the body's mass even by rounding.
        const float mass = joined->physicsObject->body->GetMass();
        EXPECT_EQ(Bind(Circle(c.radius, c.density), joined, c.offset, 0), -1) << c.name;
        EXPECT_FALSE(errors.messages.empty()) << c.name;
        errors.messages.clear();
        EXPECT_EQ(joined->physicsObject->body->GetMass(), mass) << c.name;
        // The next row expects a body count of 0, so this row's body has to go first.
        Physics_DestroyInstanceBody(joined);
    }
    CInstance* wide = Make(0, 0, 0);
    // At a radius of 10000 m and density 1 the mass is about 3.1e8 and the inertia about 1.6e16,
    // both well within a float.
    const int32_t id = Bind(Circle(1e4f, 1), wide);
    ASSERT_GE(id, 0);
    // Density 1e30 would give a mass of about 3.1e38, which still fits, but an inertia of about
    // 1.6e46, which does not. The change is dropped and the density stays 1.
    wide->physicsObject->SetDensity(id, 1e30f);
    EXPECT_EQ(wide->physicsObject->GetDensity(id), 1);
    EXPECT_TRUE(std::isfinite(wide->physicsObject->body->GetInertia()));
    // A refused change must not block a later one that fits.
    wide->physicsObject->SetDensity(id, 2);
    EXPECT_EQ(wide->physicsObject->GetDensity(id), 2);
}

TEST_F(PhysicsRoom, TooFewPolygonPointsReportTheObjectAtBind) {
    Object(0, "oTri");
    CPhysicsFixture* f = CPhysicsFixture_Create();
    f->SetPolygonShape();
    AddPoints(f, {{0, 0}, {1, 0}});
    EXPECT_EQ(Bind(f, Make(0, 0, 0)), -1);
    // The bind reports twice, and the polygon's own message, carrying the object's name, comes
    // first. The ASSERT also keeps messages[0] in range.
    ASSERT_EQ(errors.messages.size(), 2u);
    EXPECT_EQ(errors.messages[0], "Too few vertices in polygon shape fixture for oTri");
}

// The point rules belong to the definition alone, so these tests need no room or world and capture
// errors with an object of their own.
TEST(PhysicsFixturePoints, PolygonTakesEightClockwisePointsAtMost) {
    ErrorCapture errors;
    CPhysicsFixture* f = CPhysicsFixture_Create();
    f->SetPolygonShape();
    // An octagon, clockwise on a y-down screen.
    for (int32_t k = 0; k < 8; ++k) {
        // With y pointing down, a growing angle runs clockwise on the screen: k = 0 is (1, 0) on
        // the right and k = 2 is about (0, 1) at the bottom.
        const float a = static_cast<float>(k) * PHYSICS_PI / 4;
        EXPECT_TRUE(f->AddPoint(std::cos(a), std::sin(a))) << k;
    }
    // The ninth point is turned away without a message and is not stored.
    EXPECT_FALSE(f->AddPoint(0, 0));
    EXPECT_EQ(f->pointCount, 8);
    EXPECT_TRUE(errors.messages.empty());

    f->SetPolygonShape();
    EXPECT_TRUE(f->AddPoint(0, 0));
    EXPECT_TRUE(f->AddPoint(0, 1));
    // The edge (0, 1) followed by the edge (1, -1) has the cross product 0 x -1 - 1 x 1 = -1, the
    // opposite sign to a clockwise turn on a y-down screen.
    EXPECT_FALSE(f->AddPoint(1, 0)); // anticlockwise on the screen
    EXPECT_EQ(errors.Take(), "ERROR: The polygon shape for fixture " + std::to_string(f->id) +
                                 " is concave or ordered anti-clockwise");
    // So false does not always mean that the point was dropped: a ninth point is not stored, while
    // one that breaks the winding is reported and stored.
    EXPECT_EQ(f->pointCount, 3); // kept all the same
    CPhysicsFixture_Delete(f->id);
}

TEST(PhysicsFixturePoints, ChainsGrowAndOtherShapesRefusePoints) {
    ErrorCapture errors;
    CPhysicsFixture* f = CPhysicsFixture_Create();
    EXPECT_FALSE(f->AddPoint(0, 0));
    EXPECT_EQ(errors.Take(), "physics_fixture_add_point called without shape having been set");
    f->SetChainShape(false);
    // Capacity by number of points: it starts at 8 and grows by half when full, 8 to 12 to 18 to
    // 27. The steps come with the 9th, 13th and 19th point, at k = 8, 12 and 18.
    const int32_t capacities[] = {8, 8, 8, 8, 8, 8, 8, 8, 12, 12, 12, 12, 18, 18, 18, 18, 18, 18, 27};
    for (int32_t k = 0; k < 19; ++k) {
        EXPECT_TRUE(f->AddPoint(static_cast<float>(k), 0));
        EXPECT_EQ(f->pointCapacity, capacities[k]) << k;
    }
    f->SetCircleShape(1);
    EXPECT_FALSE(f->AddPoint(0, 0));
    f->SetEdgeShape(0, 0, 1, 1);
    // An edge keeps its two ends in the point list but still accepts no further point.
    EXPECT_EQ(f->pointCount, 2);
    EXPECT_FALSE(f->AddPoint(0, 0));
    f->SetPolygonShape(); // starts from an empty list
    EXPECT_EQ(f->pointCount, 0);
    f->SetBoxShape(1, 1); // keeps no list
    EXPECT_FALSE(f->AddPoint(0, 0));
    // Refusing a point is an error worth a message only while no shape is set; the circle, edge
    // and box above refuse in silence.
    EXPECT_TRUE(errors.messages.empty());
    CPhysicsFixture_Delete(f->id);
}

TEST(PhysicsFixtureTable, IdsCountUpAndAreNeverReused) {
    CPhysicsFixture* a = CPhysicsFixture_Create();
    CPhysicsFixture* b = CPhysicsFixture_Create();
    // Not compared with 1 exactly, because tests that ran earlier in the same process may already
    // have taken ids.
    EXPECT_GE(a->id, 1);
    EXPECT_EQ(b->id, a->id + 1);
    const int32_t gone = a->id;
    EXPECT_TRUE(CPhysicsFixture_Delete(gone));
    EXPECT_FALSE(CPhysicsFixture_Delete(gone));
    EXPECT_EQ(CPhysicsFixture_Get(gone), nullptr);
    // Created after the first id was freed, yet it must take the number after b's and not fill the
    // gap.
    CPhysicsFixture* c = CPhysicsFixture_Create();
    EXPECT_EQ(c->id, b->id + 1);
    EXPECT_EQ(CPhysicsFixture_Get(c->id), c);
    // Defaults of a new definition.
    EXPECT_FLOAT_EQ(c->def.friction, 0.2f);
    EXPECT_EQ(c->def.density, 0);
    EXPECT_EQ(c->filter.categoryBits, 1u);
    EXPECT_EQ(c->filter.maskBits, 0xFFFFu);
    EXPECT_TRUE(c->awake);
    // A negative friction is raised to 0.
    c->SetFriction(-1);
    EXPECT_EQ(c->def.friction, 0);
    // The group is held in 16 bits, so 0x12345 keeps its low part, 0x2345.
    c->SetCollisionGroup(0x12345);
    EXPECT_EQ(c->filter.groupIndex, 0x2345);
    CPhysicsFixture_DeleteAll();
}

TEST_F(PhysicsRoom, OneDefinitionServesManyBindsUnchanged) {
    Object(0, "oPeg");
    CPhysicsFixture* f = CPhysicsFixture_Create();
    f->SetPolygonShape();
    AddPoints(f, {{0, 0}, {1, 0}, {1, 1}});
    f->SetDensity(2);
    CInstance* a = Make(0, 0, 0);
    CInstance* b = Make(0, 100, 0);
    // The offset is in pixels: 10 of them are 1 m at 0.1 m a pixel.
    EXPECT_EQ(Bind(f, a, 10, 0), 0);
    EXPECT_EQ(Bind(f, b), 0);
    EXPECT_EQ(Bind(f, b), 1); // a second fixture on the same body
    const auto* pa = static_cast<const b2PolygonShape*>(a->physicsObject->FindFixture(0)->GetShape());
    const auto* pb = static_cast<const b2PolygonShape*>(b->physicsObject->FindFixture(0)->GetShape());
    // The offset moves a copy of the polygon. The centroid's x is 2/3 in the definition and on b,
    // and 5/3 on a; had the bind shifted the definition itself, b would carry a's offset too.
    EXPECT_NEAR(pa->m_centroid.x - pb->m_centroid.x, 1, 1e-6);
    EXPECT_FLOAT_EQ(f->polygon.m_centroid.x, pb->m_centroid.x);
    EXPECT_FLOAT_EQ(b->physicsObject->FindFixture(1)->GetDensity(), 2);
    EXPECT_TRUE(b->physicsObject->RemoveFixture(1));
    EXPECT_FALSE(b->physicsObject->RemoveFixture(1));
    EXPECT_EQ(Bind(f, b), 2); // ids are not reused
    EXPECT_TRUE(b->physicsObject->RemoveFixture(0));
    // Ids 0 and 1 were removed, 3 has not been handed out yet, and the rest could never be valid.
    // Id 2 is the one fixture left.
    for (int32_t id : {-1, 0, 1, 3, INT32_MAX, INT32_MIN})
        EXPECT_EQ(b->physicsObject->FindFixture(id), nullptr) << id;
    EXPECT_FLOAT_EQ(b->physicsObject->GetDensity(2), 2);
    EXPECT_EQ(Bind(f, b), 3);
}

TEST_F(PhysicsRoom, BindReachesEveryLiveInstanceOfTheTarget) {
    Object(0, "oPeg");
    Object(1, "oOther");
    CInstance* a = Make(0, 0, 0);
    CInstance* b = Make(0, 50, 0);
    CInstance* gone = Make(0, 90, 0);
    // The instance stays in the room but is marked as destroyed, and a bind by object must pass
    // over it.
    gone->flags |= INST_DESTROYED;
    CPhysicsFixture* f = Circle(1, 0);
    EXPECT_EQ(Physics_BindFixture(a, nullptr, f->id, 0, 0, 0), 0);
    EXPECT_TRUE(a->physicsObject && b->physicsObject);
    EXPECT_EQ(gone->physicsObject, nullptr);
    // Target -1 means the calling instance, so b gets no second fixture from this.
    EXPECT_EQ(Physics_BindFixture(a, nullptr, f->id, -1, 0, 0), 1); // self: a second fixture
    EXPECT_EQ(Physics_BindFixture(a, nullptr, f->id, 1, 0, 0), -1); // no instance of the target
    EXPECT_TRUE(errors.messages.empty());
    EXPECT_EQ(Physics_BindFixture(a, nullptr, f->id + 1000, 0, 0, 0), -1);
    EXPECT_EQ(errors.Take(), "The physics fixture does not exist");
    // The room merely loses its pointer here; the world lives on in the test's own variable and is
    // put back below.
    room->physicsWorld = nullptr;
    EXPECT_EQ(Physics_BindFixture(a, nullptr, f->id, 0, 0, 0), -1);
    EXPECT_EQ(errors.Take(), "Cannot bind a fixture if no physics world exists for the current room");
    room->physicsWorld = world;
}

} // namespace
