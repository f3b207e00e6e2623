// Bodies made from an object's stored physics shape when the room creates an instance, and a room
// copy that clones its template's world.
#include "physics_support.h"
#include "Files/Runner/Runner_Form.h"
#include <cmath>

using namespace physics_test;

namespace {

// Fixture for instances whose body comes from the object definition: SetUp adds a sprite,
// PhysicsObject fills in a definition, and a later Make builds the body from it. The inherited
// world works at 0.1 metres per pixel, so the tests expect pixel lengths times 0.1.
class ObjectPhysics : public PhysicsRoom {
  protected:
    void SetUp() override {
        PhysicsRoom::SetUp();
        // Needed because an object without a sprite gets no body; PhysicsObject puts this index in
        // each definition.
        sprite = Sprite_Add(new CSprite());
    }
    // An object that uses physics with the given shape kind and points (pixels).
    CObjectDef* PhysicsObject(int32_t index, const char* name, int32_t shape, std::vector<float> pts) {
        CObjectDef* d = Object(index, name);
        d->sprite = sprite;
        d->usesPhysics = true;
        d->shape = shape;
        // These values all differ and are exact in binary, so a setting copied into the wrong
        // field shows up in the circle test.
        d->density = 0.5f;
        d->restitution = 0.25f;
        d->physicsFriction = 0.75f;
        d->linearDamping = 0.125f;
        d->group = -2;
        // Counts x, y pairs, not floats: {8, 8, 8, 0} gives 2 and the lone pair {8, 8} gives 1.
        d->pointCount = static_cast<int32_t>(pts.size() / 2);
        if (!pts.empty()) {
            // The definition gets its own copy because pts is destroyed on return. With no points
            // nothing is allocated and pointCount stays 0.
            d->shapePoints =
                static_cast<float*>(MemAlloc(pts.size() * sizeof(float), __FILE__, __LINE__, false));
            memcpy(d->shapePoints, pts.data(), pts.size() * sizeof(float));
        }
        return d;
    }
    int32_t sprite = -1;
};

TEST_F(ObjectPhysics, CircleFromTheObjectIsCentredByItsOffset) {
    PhysicsObject(0, "oCoin", 0, {8, 8, 8, 0}); // centre (8, 8), radius 8
    CInstance* c = Make(0, 100, 50);
    ASSERT_TRUE(c->physicsObject);
    b2Body* body = c->physicsObject->body;
    EXPECT_EQ(body->GetType(), b2_dynamicBody);
    // The body sits at the circle's centre, not the instance's origin: (100 + 8) * 0.1 = 10.8 and
    // (50 + 8) * 0.1 = 5.8.
    EXPECT_NEAR(body->GetPosition().x, 10.8f, 1e-5);
    EXPECT_NEAR(body->GetPosition().y, 5.8f, 1e-5);
    const b2Fixture* f = body->GetFixtureList();
    EXPECT_NEAR(f->GetShape()->m_radius, 0.8f, 1e-6);
    EXPECT_FLOAT_EQ(f->GetDensity(), 0.5f);
    EXPECT_FLOAT_EQ(f->GetRestitution(), 0.25f);
    EXPECT_FLOAT_EQ(f->GetFriction(), 0.75f);
    EXPECT_EQ(f->GetFilterData().groupIndex, -2);
    EXPECT_FLOAT_EQ(body->GetLinearDamping(), 0.125f);
    EXPECT_EQ(c->physicsObject->offsetX, -8);
    // Without gravity the step leaves the body where it is, so the instance must read back exactly
    // its starting place: 108 - 8 = 100.
    world->SetGravity(0, 0);
    Frames(1);
    EXPECT_NEAR(c->x, 100, 1e-4); // body origin minus the offset
    EXPECT_NEAR(c->y, 50, 1e-4);
    // The temporary definition is gone again.
    EXPECT_EQ(CPhysicsFixture_Get(CPhysicsFixture_Create()->id - 1), nullptr);
}

TEST_F(ObjectPhysics, PolygonPointsAreScaledAndMirroredPointsReversed) {
    PhysicsObject(0, "oCrate", 1, {0, 0, 16, 0, 16, 8, 0, 8});
    CInstance* plain = Make(0, 0, 0);
    ASSERT_TRUE(plain->physicsObject);
    const auto* shape =
        static_cast<const b2PolygonShape*>(plain->physicsObject->body->GetFixtureList()->GetShape());
    EXPECT_EQ(shape->m_count, 4);
    // The 16 by 8 pixel box has its centre at (8, 4) pixels, so (0.8, 0.4) metres.
    EXPECT_NEAR(shape->m_centroid.x, 0.8f, 1e-5);
    EXPECT_NEAR(shape->m_centroid.y, 0.4f, 1e-5);
    // Mirrored: the points reversed keep the winding clockwise, so no error and a body.
    CInstance* mirrored = Make(0, 0, 0);
    // Make has already built a body at scale 1; it goes first so that the one checked below can
    // only come from the mirrored scale.
    Physics_DestroyInstanceBody(mirrored);
    mirrored->image_xscale = -2;
    mirrored->CreatePhysicsFromObject(room);
    EXPECT_TRUE(errors.messages.empty()) << errors.Take();
    ASSERT_TRUE(mirrored->physicsObject);
    shape = static_cast<const b2PolygonShape*>(mirrored->physicsObject->body->GetFixtureList()->GetShape());
    // Scaled by -2 the box spans x from 0 to -32 pixels, with its centre at -16, or -1.6 metres.
    EXPECT_NEAR(shape->m_centroid.x, -1.6f, 1e-5);
}

// Each definition fails for a different reason. Missing points are only noted in the debug output,
// while the other three cases raise an error naming the object.
TEST_F(ObjectPhysics, ShapeProblemsMakeNoBody) {
    PhysicsObject(0, "oNoPoints", 1, {});
    PhysicsObject(1, "oHalfCircle", 0, {8, 8});
    PhysicsObject(2, "oOval", 0, {8, 8, 8, 0});
    PhysicsObject(3, "oFlat", 0, {8, 8, 0, 0}); // radius 0
    DebugCapture debug;
    EXPECT_EQ(Make(0, 0, 0)->physicsObject, nullptr);
    EXPECT_EQ(std::string(debug.text.Text()), "Physics data with no vertices found, ignoring\n");
    EXPECT_EQ(Make(1, 0, 0)->physicsObject, nullptr);
    EXPECT_EQ(errors.Take(), "Corrupt shape data for oHalfCircle\n");
    // The points of oOval are valid, so Make succeeds at equal scales. Only the rebuild with x
    // scale 2 against y scale 1 is refused, as a circle cannot become an ellipse.
    CInstance* oval = Make(2, 0, 0);
    Physics_DestroyInstanceBody(oval);
    oval->image_xscale = 2;
    oval->CreatePhysicsFromObject(room);
    EXPECT_EQ(oval->physicsObject, nullptr);
    EXPECT_EQ(errors.Take(),
              "Image scale for physics object using circle collision should not vary across axes: "
              "oOval\n");
    EXPECT_EQ(Make(3, 0, 0)->physicsObject, nullptr);
    EXPECT_NE(errors.Take().find("oFlat"), std::string::npos);
    EXPECT_EQ(BodyCount(), 0);
}

// One condition is removed at a time and then restored, so each missing body has a single cause.
TEST_F(ObjectPhysics, NoBodyWithoutPhysicsSpriteOrWorld) {
    CObjectDef* d = PhysicsObject(0, "oCoin", 0, {8, 8, 8, 0});
    d->usesPhysics = false;
    EXPECT_EQ(Make(0, 0, 0)->physicsObject, nullptr);
    d->usesPhysics = true;
    d->sprite = -1;
    EXPECT_EQ(Make(0, 0, 0)->physicsObject, nullptr);
    d->sprite = sprite;
    // A room that was never given a physics world. The instance is made in the fixture's room, so
    // its body is dropped before the attempt with this one.
    CRoom plain;
    CInstance* inst = Make(0, 0, 0);
    Physics_DestroyInstanceBody(inst);
    inst->CreatePhysicsFromObject(&plain);
    EXPECT_EQ(inst->physicsObject, nullptr);
    EXPECT_EQ(BodyCount(), 0);
}

TEST_F(ObjectPhysics, ObjectChangeRebuildsOrDropsTheBody) {
    PhysicsObject(0, "oCoin", 0, {8, 8, 8, 0});
    PhysicsObject(1, "oCrate", 1, {0, 0, 16, 0, 16, 16, 0, 16});
    CObjectDef* plain = Object(2, "oPlain");
    plain->sprite = sprite;
    CInstance* i = Make(0, 40, 40);
    ASSERT_TRUE(i->physicsObject);
    i->ChangeObject(1); // a box body in place of the circle
    ASSERT_TRUE(i->physicsObject);
    EXPECT_EQ(i->physicsObject->body->GetFixtureList()->GetType(), b2Shape::e_polygon);
    // A count of 1 shows that the circle body left the world and was not just replaced in the
    // instance.
    EXPECT_EQ(BodyCount(), 1);
    i->ChangeObject(2); // no physics: the body goes
    EXPECT_EQ(i->physicsObject, nullptr);
    EXPECT_EQ(BodyCount(), 0);
    i->ChangeObject(0);
    ASSERT_TRUE(i->physicsObject);
    i->RecreatePhysics(room); // room start: a fresh body in place of the old one
    EXPECT_EQ(BodyCount(), 1);
    EXPECT_EQ(errors.Take(), "");
}

TEST_F(ObjectPhysics, RoomCopyClonesTheWorldAndGivesPlacedInstancesBodies) {
    PhysicsObject(0, "oCoin", 0, {8, 8, 8, 0});
    CRoom tmpl;
    tmpl.physicsEnabled = true;
    // A scale of 0.05, unlike the fixture's 0.1, makes the radius below reveal which world was
    // used: 8 * 0.5 * 0.05 = 0.2 metres, where the fixture's scale would give 0.4.
    tmpl.physicsWorld = CPhysicsWorld::Create(0.05f, 30);
    tmpl.physicsWorld->SetGravity(0, 5);
    RoomInstanceRecord rec{};
    rec.x = 40;
    rec.y = 60;
    rec.objectIndex = 0;
    rec.id = 424242;
    rec.creationCode = rec.preCreateCode = -1;
    rec.xscale = rec.yscale = 0.5f;
    rec.colour = 0xFFFFFFFF;
    tmpl.hasRecord = true;
    tmpl.instanceRecords = {rec};
    {
        CRoom run;
        CRoom* saved = Run_CurrentRoom;
        // The copy is made the current room before CopyFrom creates its placed instances.
        Run_CurrentRoom = &run;
        run.CopyFrom(&tmpl, true);
        ASSERT_TRUE(run.physicsWorld);
        EXPECT_NE(run.physicsWorld, tmpl.physicsWorld);
        EXPECT_EQ(run.physicsWorld->world->GetGravity(), b2Vec2(0, 5));
        EXPECT_EQ(run.physicsWorld->updateSpeed, 30);
        // The template keeps an empty world; the placed coin's body exists only in the copy's.
        EXPECT_EQ(tmpl.physicsWorld->world->GetBodyCount(), 0);
        ASSERT_EQ(run.physicsWorld->world->GetBodyCount(), 1);
        CInstance* coin = run.active.first;
        ASSERT_TRUE(coin && coin->physicsObject);
        EXPECT_NEAR(coin->physicsObject->body->GetFixtureList()->GetShape()->m_radius, 8 * 0.5f * 0.05f,
                    1e-6);
        // Put back while run still exists, since the end of this scope destroys it.
        Run_CurrentRoom = saved;
    }
}

} // namespace

namespace {

// The physics settings of a ROOM record: word 0x38 turns the world on, gravity at 0x4C and 0x50
// (truncated), the scale at 0x54; data files before version 6 carry none.
TEST(PhysicsRoomLoad, RecordSettingsMakeTheTemplatesWorld) {
    // Zeroed so that every field not set below reads as 0.
    uint8_t image[0x80] = {};
    const uint32_t on = 1;
    // The fractions show the direction of rounding: 9.8 becomes 9 and -2.5 becomes -2, where
    // rounding down would give -3.
    const float gx = 9.8f, gy = -2.5f, scale = 0.05f;
    memcpy(image + 0x38, &on, 4);
    memcpy(image + 0x4C, &gx, 4);
    memcpy(image + 0x50, &gy, 4);
    memcpy(image + 0x54, &scale, 4);
    // The header is global and steers loading, so it is saved here and restored at the end for
    // later tests.
    const GameDataHeader saved = g_GameHeader;
    g_GameHeader.version = 6;
    g_GameHeader.hasGameSpeed = true;
    // The world's update speed comes from here, also truncated: 45.7 gives 45.
    g_GameHeader.gameSpeed = 45.7f;
    {
        CRoom room;
        ASSERT_TRUE(room.LoadFromChunk(image, sizeof image, 0));
        EXPECT_TRUE(room.physicsEnabled);
        EXPECT_EQ(room.physicsGravityX, 9);
        EXPECT_EQ(room.physicsGravityY, -2);
        ASSERT_TRUE(room.physicsWorld);
        EXPECT_EQ(room.physicsWorld->world->GetGravity(), b2Vec2(9, -2));
        EXPECT_FLOAT_EQ(room.physicsWorld->scale, 0.05f);
        EXPECT_EQ(room.physicsWorld->updateSpeed, 45);
    }
    // The same bytes are loaded again with the on word still set, so only the version can account
    // for the missing world.
    g_GameHeader.version = 5;
    {
        CRoom room;
        ASSERT_TRUE(room.LoadFromChunk(image, sizeof image, 0));
        EXPECT_FALSE(room.physicsEnabled);
        EXPECT_EQ(room.physicsWorld, nullptr);
    }
    g_GameHeader = saved;
}

} // namespace
