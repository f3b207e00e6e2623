// The physics builtins as scripts call them: the 98 registrations in order, every builtin's message in
// a room without a world, the world, fixture and body builtins, and the particle builtins with the
// particle data written to buffers.
#include <cmath>
#include <cstring>
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Support/DS_Registry.h"
#include "Platform/Timing.h"
#include "physics_support.h"

using namespace physics_test;

namespace {

// Pairs of script name and argument count in registration order, shared by the first two tests:
// one compares the order and counts with the registry, the other calls the names one by one with
// zeros. A builtin added, moved or given another count has to change here too, along with the 98
// checked below.
const std::pair<const char*, int32_t> kRegistrations[] = {
    {"physics_world_create", 1},
    {"physics_world_gravity", 2},
    {"physics_world_update_speed", 1},
    {"physics_world_update_iterations", 1},
    {"physics_world_draw_debug", 1},
    {"physics_pause_enable", 1},
    {"physics_fixture_create", 0},
    {"physics_fixture_set_kinematic", 1},
    {"physics_fixture_set_awake", 2},
    {"physics_fixture_set_density", 2},
    {"physics_fixture_set_restitution", 2},
    {"physics_fixture_set_friction", 2},
    {"physics_fixture_set_collision_group", 2},
    {"physics_fixture_set_sensor", 2},
    {"physics_fixture_set_linear_damping", 2},
    {"physics_fixture_set_angular_damping", 2},
    {"physics_fixture_set_circle_shape", 2},
    {"physics_fixture_set_box_shape", 3},
    {"physics_fixture_set_edge_shape", 5},
    {"physics_fixture_set_polygon_shape", 1},
    {"physics_fixture_set_chain_shape", 2},
    {"physics_fixture_add_point", 3},
    {"physics_fixture_bind", 2},
    {"physics_fixture_bind_ext", 4},
    {"physics_fixture_delete", 1},
    {"physics_apply_force", 4},
    {"physics_apply_impulse", 4},
    {"physics_apply_angular_impulse", 1},
    {"physics_apply_local_force", 4},
    {"physics_apply_local_impulse", 4},
    {"physics_apply_torque", 1},
    {"physics_mass_properties", 4},
    {"physics_draw_debug", 0},
    {"physics_test_overlap", 4},
    {"physics_remove_fixture", 2},
    {"physics_get_friction", 1},
    {"physics_get_density", 1},
    {"physics_get_restitution", 1},
    {"physics_set_friction", 2},
    {"physics_set_density", 2},
    {"physics_set_restitution", 2},
    {"physics_joint_distance_create", 7},
    {"physics_joint_rope_create", 8},
    {"physics_joint_revolute_create", 11},
    {"physics_joint_prismatic_create", 13},
    {"physics_joint_pulley_create", 12},
    {"physics_joint_wheel_create", 12},
    {"physics_joint_gear_create", 5},
    {"physics_joint_weld_create", 8},
    {"physics_joint_friction_create", 7},
    {"physics_joint_enable_motor", 2},
    {"physics_joint_get_value", 2},
    {"physics_joint_set_value", 3},
    {"physics_joint_delete", 1},
    {"physics_particle_create", 8},
    {"physics_particle_delete", 1},
    {"physics_particle_delete_region_circle", 3},
    {"physics_particle_delete_region_box", 4},
    {"physics_particle_delete_region_poly", 1},
    {"physics_particle_set_flags", 2},
    {"physics_particle_set_category_flags", 2},
    {"physics_particle_draw", 4},
    {"physics_particle_draw_ext", 9},
    {"physics_particle_count", 0},
    {"physics_particle_get_data", 2},
    {"physics_particle_get_data_particle", 2},
    {"physics_particle_group_begin", 12},
    {"physics_particle_group_circle", 2},
    {"physics_particle_group_box", 3},
    {"physics_particle_group_polygon", 1},
    {"physics_particle_group_add_point", 3},
    {"physics_particle_group_end", 0},
    {"physics_particle_group_join", 2},
    {"physics_particle_group_delete", 1},
    {"physics_particle_group_count", 1},
    {"physics_particle_group_get_data", 3},
    {"physics_particle_group_get_mass", 1},
    {"physics_particle_group_get_inertia", 1},
    {"physics_particle_group_get_centre_x", 1},
    {"physics_particle_group_get_centre_y", 1},
    {"physics_particle_group_get_vel_x", 1},
    {"physics_particle_group_get_vel_y", 1},
    {"physics_particle_group_get_ang_vel", 1},
    {"physics_particle_group_get_x", 1},
    {"physics_particle_group_get_y", 1},
    {"physics_particle_group_get_angle", 1},
    {"physics_particle_set_group_flags", 2},
    {"physics_particle_get_group_flags", 1},
    {"physics_particle_get_max_count", 0},
    {"physics_particle_get_radius", 0},
    {"physics_particle_get_density", 0},
    {"physics_particle_get_damping", 0},
    {"physics_particle_get_gravity_scale", 0},
    {"physics_particle_set_max_count", 1},
    {"physics_particle_set_radius", 1},
    {"physics_particle_set_density", 1},
    {"physics_particle_set_damping", 1},
    {"physics_particle_set_gravity_scale", 1},
};

// A plain TEST with no room fixture, since registration needs neither a room nor a world.
TEST(PhysicsBuiltins, NinetyEightRegistrationsInOrderWithTheirCounts) {
    Call("physics_particle_count", {}); // registers them
    // The table's own length is asserted first, so a missing or extra row stops the test here
    // instead of showing up as a run of shifted names in the comparison.
    ASSERT_EQ(std::size(kRegistrations), 98u);
    ExpectRegisteredInOrder(kRegistrations, std::size(kRegistrations));
}

// Every builtin called with its registered number of zero arguments in a room without a world: the
// message it reports (none for the few that need no world), and the room still has no world.
TEST_F(PhysicsRoom, EachBuiltinWithoutAWorldReportsItsMessage) {
    // Object 0 and one instance of it exist so that an argument of 0 names something real:
    // builtins taking an instance get past the lookup, and those acting on the caller find an
    // instance that has no body.
    Object(0, "oThing");
    CInstance* self = Make(0, 0, 0);
    // Deletes the fixture's world and clears both pointers to it together, so neither the builtins
    // nor later code in the test can reach the freed world.
    delete room->physicsWorld;
    room->physicsWorld = world = nullptr;
    const std::string noWorld = "The current room does not have a physics world representation";
    const std::string noBody = "The instance does not have an associated physics representation";
    // The exceptions to the rules by name prefix further down. Many of these messages carry a
    // different function name from the builtin called, for example physics_particle_get_data
    // reports physics_particle_data(), so they cannot be built from the called name.
    // physics_fixture_create and physics_fixture_delete are listed to keep the fixture prefix
    // rule, which expects a missing-fixture message, from applying to them.
    std::map<std::string, std::string> expected = {
        {"physics_world_create", "physics_world_create: the pixel-to-metre scale must be a number above 0"},
        {"physics_pause_enable", "physics_pause_enable() " + noWorld},
        {"physics_fixture_create", ""},
        {"physics_fixture_delete", ""},
        {"physics_fixture_bind", "The physics fixture does not exist"},
        {"physics_fixture_bind_ext", "The physics fixture does not exist"},
        {"physics_remove_fixture", "Cannot bind a fixture if no physics world exists for the current room"},
        {"physics_apply_torque", noBody},
        {"physics_joint_enable_motor", "A joint does not exist"},
        {"physics_joint_get_value", "A joint does not exist"},
        {"physics_joint_set_value", "A joint does not exist"},
        {"physics_particle_set_flags", "physics_particle_group_delete() " + noWorld},
        {"physics_particle_set_category_flags", "physics_particle_group_delete() " + noWorld},
        {"physics_particle_draw", "physics_particles_draw() " + noWorld},
        {"physics_particle_draw_ext", "physics_particles_draw() " + noWorld},
        {"physics_particle_get_data", "physics_particle_data() " + noWorld},
        {"physics_particle_group_get_ang_vel", "physics_particle_group_get_x() " + noWorld},
        {"physics_particle_set_group_flags", "physics_particle_group_delete() " + noWorld},
        {"physics_particle_get_group_flags", "physics_particle_create() " + noWorld},
        {"physics_particle_get_max_count", "physics_particle_max_count() " + noWorld},
        {"physics_particle_get_radius", "physics_particle_radius() " + noWorld},
        {"physics_particle_get_density", "physics_particle_density() " + noWorld},
        {"physics_particle_get_damping", "physics_particle_damping() " + noWorld},
        {"physics_particle_get_gravity_scale", "physics_particle_gravity_scale() " + noWorld},
        {"physics_particle_set_density", "physics_particle_set_radius() " + noWorld},
    };
    for (const auto& [name, argc] : kRegistrations) {
        std::string want;
        // An exact entry wins over the prefixes. Without that order physics_particle_draw would be
        // expected to report its own name instead of physics_particles_draw().
        if (auto it = expected.find(name); it != expected.end()) {
            want = it->second;
        } else if (std::strncmp(name, "physics_fixture_", 16) == 0) {
            // Fixture 0 does not exist, and these builtins look the fixture up without needing a
            // world.
            want = "The physics fixture does not exist";
        } else if (std::strncmp(name, "physics_particle_", 17) == 0) {
            // The common particle case: the message starts with the builtin's own name, so
            // physics_particle_count gives "physics_particle_count() The current room ...".
            want = std::string(name) + "() " + noWorld;
        } else if (std::strncmp(name, "physics_apply_", 14) == 0 || std::strstr(name, "physics_get_") ||
                   std::strstr(name, "physics_set_") || !std::strcmp(name, "physics_mass_properties") ||
                   !std::strcmp(name, "physics_test_overlap")) {
            // These work on the calling instance's body, so the missing body is what they report
            // and not the missing world.
            want = noBody;
        } else {
            // What remains is mainly the world settings, the joint creators, physics_joint_delete
            // and physics_draw_debug, which report the bare sentence with no function name in
            // front.
            want = noWorld;
        }
        // Joint creators look their instances up first: 0 is object 0, whose instance has no body.
        if (std::strncmp(name, "physics_joint_", 14) == 0 && std::strstr(name, "_create")) want = noWorld;
        // At least three zeros are passed even when fewer are registered: a count of 0 gives 3
        // arguments, a count of 13 gives 13. physics_particle_get_data_particle is registered with
        // 2 but reads a third, and with only two it could answer with an argument error.
        std::vector<RValue> args(static_cast<size_t>(argc < 3 ? 3 : argc), Num(0));
        Call(name, args, self);
        // Only the first message is compared. The list is then cleared, so a message from one
        // builtin cannot be taken for the answer of the next.
        std::string got = errors.messages.empty() ? "" : errors.messages.front();
        errors.messages.clear();
        EXPECT_EQ(got, want) << name;
        // Matters most for physics_world_create: its scale of 0 is refused, and no world may be
        // left behind.
        EXPECT_EQ(room->physicsWorld, nullptr) << name;
    }
    // The loop's physics_fixture_create succeeded without a world, and the delete call named
    // fixture 0, not the new one. Fixture definitions do not belong to a world, so what is left is
    // removed here.
    CPhysicsFixture_DeleteAll();
}

// Runs the world settings against three situations in turn: the fixture's room with its world, a
// fresh room without one, and no current room. The settings made first are read again after the
// second physics_world_create to show which of them survive it.
TEST_F(PhysicsRoom, WorldBuiltins) {
    Object(0, "oBall");
    CInstance* ball = Make(0, 100, 100);
    Bind(Circle(0.5f, 1), ball);
    // Put to sleep by hand, so that being awake after the next call can only come from the change
    // of gravity.
    ball->physicsObject->body->SetAwake(false);
    Call("physics_world_gravity", {Num(3), Num(0)});
    EXPECT_EQ(world->world->GetGravity(), b2Vec2(3, 0));
    EXPECT_TRUE(ball->physicsObject->body->IsAwake()) << "a new gravity wakes the bodies";
    // A refused vector leaves the old one in place: gravity is still (3, 0) when it is read again
    // after physics_world_create below.
    Call("physics_world_gravity", {Num(NAN), Num(0)});
    EXPECT_EQ(errors.Take(), "physics_world_gravity: values that are not numbers cannot be used");
    Call("physics_world_update_speed", {Num(120)});
    Call("physics_world_update_iterations", {Num(4)});
    EXPECT_EQ(world->updateSpeed, 120);
    EXPECT_EQ(world->updateIterations, 4);
    Call("physics_pause_enable", {Num(1)});
    EXPECT_TRUE(world->paused);
    // On a room that has a world, create changes only the scale and the update speed.
    Call("physics_world_create", {Num(0.5)});
    // The same world object is kept, so bodies and pointers to it stay valid. The update speed
    // goes from the 120 set above back to the frame rate, while gravity and the pause carry over.
    EXPECT_EQ(room->physicsWorld, world);
    EXPECT_EQ(world->scale, 0.5f);
    EXPECT_EQ(world->updateSpeed, static_cast<int32_t>(g_FrameRateTimer.GetFrameRate()));
    EXPECT_EQ(world->world->GetGravity(), b2Vec2(3, 0));
    EXPECT_TRUE(world->paused);
    // A room without settings gets a world with gravity (0, 10); no room, no world.
    CRoom* other = new CRoom();
    // The builtins act on Run_CurrentRoom, so switching it is enough to aim them at the new room.
    // The fixture's room and world are untouched and come back at the end.
    Run_CurrentRoom = other;
    Call("physics_world_create", {Num(0.05)});
    ASSERT_NE(other->physicsWorld, nullptr);
    EXPECT_EQ(other->physicsWorld->world->GetGravity(), b2Vec2(0, 10));
    EXPECT_EQ(other->physicsWorld->scale, 0.05f);
    delete other;
    Run_CurrentRoom = nullptr;
    for (const char* name : {"physics_world_create", "physics_world_gravity", "physics_world_update_speed",
                             "physics_world_update_iterations"}) {
        // Two arguments satisfy physics_world_gravity, which is registered with 2; the others get
        // one more than their count.
        Call(name, {Num(1), Num(1)});
        EXPECT_EQ(errors.Take(), "No room is available to create a physics world for") << name;
    }
    // Puts the fixture's room back, so code that runs after the test body finds the room it set
    // up.
    Run_CurrentRoom = room;
}

// Follows one fixture definition from creation through binding to deletion, then works on the
// bodies made from it. Later steps rest on earlier ones: the masses, the two bound fixture ids and
// the body of the second instance are all used again further down.
TEST_F(PhysicsRoom, FixtureAndBodyBuiltins) {
    Object(0, "oBox");
    CInstance* box = Make(0, 100, 50);
    CInstance* other = Make(0, 300, 50);
    const int32_t f = static_cast<int32_t>(NumberOf(Call("physics_fixture_create", {})));
    ASSERT_GT(f, 0);
    Call("physics_fixture_set_polygon_shape", {Num(f)});
    Call("physics_fixture_add_point", {Num(f), Num(-10), Num(-10)});
    Call("physics_fixture_add_point", {Num(f), Num(-10), Num(10)});
    Call("physics_fixture_add_point", {Num(f), Num(10), Num(-10)}); // anticlockwise on the screen
    // The whole message list is compared, so the first two points must have reported nothing: the
    // order of a polygon can be judged only from its third point on.
    EXPECT_EQ(errors.messages,
              (std::vector<std::string>{"ERROR: The polygon shape for fixture " + std::to_string(f) +
                                            " is concave or ordered anti-clockwise",
                                        "The fixture must be a polygon shape, convex, ordered clockwise and "
                                        "have no more than 8 points"}));
    errors.messages.clear();
    // Replaces the refused polygon on the same fixture. The sizes are half extents in pixels, so
    // 10 and 20 make a box of 20 by 40 pixels, which is 2 m by 4 m at 0.1 m a pixel.
    Call("physics_fixture_set_box_shape", {Num(f), Num(10), Num(20)});
    Call("physics_fixture_set_density", {Num(f), Num(2)});
    // A negative friction is accepted but stored as 0, which the reading through
    // physics_get_friction confirms. The infinite one below is refused with a message and leaves
    // that 0 in place.
    Call("physics_fixture_set_friction", {Num(f), Num(-1)});
    Call("physics_fixture_set_restitution", {Num(f), Num(0.5)});
    Call("physics_fixture_set_friction", {Num(f), Num(INFINITY)});
    EXPECT_EQ(errors.Take(), "physics_fixture_set_friction: values that are not numbers cannot be used");
    // Binding answers with the fixture's id on that body, counted from 0 for each instance: 0 and
    // then 1 on the first box, 0 again on the second, and -1 when the instance does not exist.
    EXPECT_EQ(NumberOf(Call("physics_fixture_bind", {Num(f), Num(box->id)})), 0);
    EXPECT_EQ(NumberOf(Call("physics_fixture_bind_ext", {Num(f), Num(box->id), Num(30), Num(0)})), 1);
    CPhysicsObject* o = box->physicsObject;
    EXPECT_EQ(o->BodyType(), PHYSICS_BODY_DYNAMIC);
    // Each box covers 8 square metres, so at density 2 it weighs 16 and the pair 32.
    EXPECT_FLOAT_EQ(o->Mass(), 32); // two 2 m x 4 m boxes of density 2
    EXPECT_EQ(NumberOf(Call("physics_fixture_bind", {Num(f), Num(other->id)})), 0);
    EXPECT_EQ(NumberOf(Call("physics_fixture_bind", {Num(f), Num(123456)})), -1);
    EXPECT_EQ(NumberOf(Call("physics_get_friction", {Num(0)}, box)), 0);
    EXPECT_FLOAT_EQ(NumberOf(Call("physics_get_restitution", {Num(1)}, box)), 0.5f);
    EXPECT_EQ(NumberOf(Call("physics_get_density", {Num(9)}, box)), 0) << "an id not bound";
    EXPECT_EQ(NumberOf(Call("physics_set_friction", {Num(0), Num(-4)}, box)), 0);
    EXPECT_EQ(o->GetFriction(0), 0);
    // Changes bound fixture 1 alone: it now weighs 8 x 4 = 32, while fixture 0 keeps its 16.
    Call("physics_set_density", {Num(1), Num(4)}, box);
    EXPECT_FLOAT_EQ(o->Mass(), 16 + 32);
    // Deleting the definition does not touch the fixtures already bound from it: the mass is still
    // 48 further down. The second delete and the sensor call then meet an id that no longer
    // exists.
    Call("physics_fixture_delete", {Num(f)});
    Call("physics_fixture_delete", {Num(f)});
    Call("physics_fixture_set_sensor", {Num(f), Num(1)});
    EXPECT_EQ(errors.Take(), "The physics fixture does not exist");

    // Forces at points given in pixels.
    world->SetGravity(0, 0);
    // An impulse of 48 on a mass of 48 changes the speed by 1 m/s, and the bound of 0.9 leaves
    // some room. Gravity was set to zero first so that it plays no part.
    Call("physics_apply_impulse", {Num(box->x), Num(box->y), Num(48), Num(0)}, box);
    EXPECT_GT(o->LinearVelocity().x, 0.9f);
    // In Box2D a torque takes effect only during a step, and no step runs before the check, so the
    // spin measured here comes from the angular impulse that follows.
    Call("physics_apply_torque", {Num(5)}, box);
    Call("physics_apply_angular_impulse", {Num(1)}, box);
    EXPECT_GT(o->AngularVelocity(), 0);
    // An inertia that would not stay above 0 about the centre of mass is refused.
    Call("physics_mass_properties", {Num(1), Num(100), Num(0), Num(0.5)}, box);
    EXPECT_EQ(errors.Take().rfind("physics_mass_properties: ", 0), 0u);
    EXPECT_FLOAT_EQ(o->Mass(), 48);
    // Without a calling instance the answer is -1 and a message, unlike the quiet 0 for a fixture
    // id that is not bound.
    EXPECT_EQ(NumberOf(Call("physics_get_friction", {Num(0)}, nullptr)), -1);
    EXPECT_EQ(errors.Take(), "The instance does not have an associated physics representation");

    // Overlap tests place the caller's body anywhere; removal answers per instance.
    EXPECT_EQ(NumberOf(Call("physics_test_overlap", {Num(300), Num(50), Num(0), Num(0)}, box)), 1);
    EXPECT_EQ(NumberOf(Call("physics_test_overlap", {Num(900), Num(900), Num(0), Num(0)}, box)), 0);
    // Target -1 stands for the caller itself. The second box is some 200 pixels away, so the 1 can
    // only come from the caller's own body.
    EXPECT_EQ(NumberOf(Call("physics_test_overlap", {Num(box->x), Num(box->y), Num(45), Num(-1)}, box)), 1);
    // One placement against every target: one without a body never overlaps; a placement that is no
    // number overlaps nothing.
    CInstance* bare = Make(0, 300, 50);
    // The same placement gave 1 for the object, so the 0 here is due to the missing body and not
    // to the position.
    EXPECT_EQ(NumberOf(Call("physics_test_overlap", {Num(300), Num(50), Num(0), Num(bare->id)}, box)), 0);
    EXPECT_EQ(NumberOf(Call("physics_test_overlap", {Num(NAN), Num(50), Num(0), Num(0)}, box)), 0);
    // 1 means removed, 0 that the instance has no fixture with that id (here because it has just
    // been removed), and -1 that no such instance was found.
    EXPECT_EQ(NumberOf(Call("physics_remove_fixture", {Num(box->id), Num(1)})), 1);
    EXPECT_EQ(NumberOf(Call("physics_remove_fixture", {Num(box->id), Num(1)})), 0);
    EXPECT_EQ(NumberOf(Call("physics_remove_fixture", {Num(-5), Num(1)})), -1)
        << "the global object is no instance";
    // Steps the world after the removal, to show that a body with one fixture gone still simulates
    // without reporting anything.
    Frames(2);
    // The text after << is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(errors.messages.empty()) << errors.messages.front();
}

// A physics room with one buffer that the particle builtins find under index 3. Any other index
// gives null, which is how the test provokes the illegal index message.
class ParticleBuiltins : public PhysicsRoom {
  protected:
    void SetUp() override {
        PhysicsRoom::SetUp();
        s_buffer = &buffer;
        // The builtins reach buffers through this hook. The lambda captures nothing and therefore
        // cannot see the member directly, which is why the buffer is published through a static
        // pointer.
        g_PhysicsFindBuffer = [](int32_t index) { return index == 3 ? s_buffer : nullptr; };
    }
    // Points at the buffer of the running test and is set again in each SetUp, because every test
    // gets a new fixture object.
    static inline IBuffer* s_buffer = nullptr;
    IBuffer buffer;
};

// One long sequence on a single particle system: two loose particles 0 and 1, then groups 0, 1 and
// 2, then deletions and finally the settings. Indices and counts carry over from step to step, so
// a particle or frame added early shifts the numbers checked later.
TEST_F(ParticleBuiltins, ParticlesGroupsAndTheirData) {
    // Has to come before any particle is made, since the lattice spacing of the groups follows
    // from it: a diameter of 0.1 m times 0.75 gives the stride of 0.075 m used below.
    Call("physics_particle_set_radius", {Num(0.5)}); // pixels: 0.05 m
    EXPECT_FLOAT_EQ(NumberOf(Call("physics_particle_get_radius", {})), 0.5f);
    // The arguments are flags, position, velocity, colour, alpha and category, and the answer is
    // the new particle's index. The values differ from one another so that a swapped field would
    // show in the data read back.
    EXPECT_EQ(NumberOf(Call("physics_particle_create",
                            {Num(0), Num(10), Num(20), Num(1), Num(2), Num(0x0000FF), Num(0.5), Num(4)})),
              0);
    EXPECT_EQ(NumberOf(Call("physics_particle_create",
                            {Num(32), Num(30), Num(40), Num(0), Num(0), Num(0xFF0000), Num(1), Num(5)})),
              1);
    EXPECT_EQ(NumberOf(Call("physics_particle_count", {})), 2);

    // All particles' flags, positions, velocities, colours and categories.
    buffer.Seek(0, 4);
    // 31 sets the five lowest bits, one for each kind of data. A particle then takes 4 + 8 + 8 + 4
    // + 4 = 28 bytes, and two of them end at byte 60.
    EXPECT_EQ(NumberOf(Call("physics_particle_get_data", {Num(3), Num(31)})), -1);
    EXPECT_EQ(buffer.m_position, 4) << "the position is put back";
    ASSERT_GE(buffer.m_usedSize, 4 + 2 * 28);
    // Mirrors the layout in the buffer, where the values of one particle stand together before
    // those of the next. Each field is 4 bytes wide, so there is no padding and the size is 28; a
    // new field must match the order in which the builtin writes.
    struct Record {
        uint32_t flags;
        float x, y, vx, vy;
        uint32_t colour;
        int32_t category;
    } r[2];
    std::memcpy(r, buffer.m_data + 4, sizeof r);
    EXPECT_EQ(r[0].flags, 0u);
    EXPECT_FLOAT_EQ(r[0].x, 10);
    EXPECT_FLOAT_EQ(r[0].y, 20);
    EXPECT_FLOAT_EQ(r[0].vx, 1);
    EXPECT_FLOAT_EQ(r[0].vy, 2);
    // The script colour keeps red in its lowest byte, so 0x0000FF is red. Alpha 0.5 becomes 127.5,
    // cut to 0x7F, and goes into the top byte.
    EXPECT_EQ(r[0].colour, 0x7FFF0000u) << "alpha, red, green, blue";
    EXPECT_EQ(r[0].category, 4);
    EXPECT_EQ(r[1].flags, 32u);
    EXPECT_EQ(r[1].colour, 0xFF0000FFu);
    // Flag bits 0 write nothing; 2 writes 8 bytes a particle; one particle on its own.
    const int32_t used = buffer.m_usedSize;
    Call("physics_particle_get_data", {Num(3), Num(0)});
    EXPECT_EQ(buffer.m_usedSize, used);
    // Positions alone take 8 bytes a particle, so two of them from byte 100 end at 116.
    buffer.Seek(0, 100);
    Call("physics_particle_get_data", {Num(3), Num(2)});
    EXPECT_EQ(buffer.m_usedSize, 116);
    buffer.Seek(0, 200);
    // The particle index comes first here and the buffer second. Bit 16 selects the category,
    // which is 5 for particle 1.
    Call("physics_particle_get_data_particle", {Num(1), Num(3), Num(16)});
    int32_t category = 0;
    std::memcpy(&category, buffer.m_data + 200, 4);
    EXPECT_EQ(category, 5);
    Call("physics_particle_get_data_particle", {Num(2), Num(3), Num(16)});
    Call("physics_particle_get_data", {Num(9), Num(1)});
    EXPECT_EQ(errors.Take(), "Illegal Buffer Index");
    // Registered with two arguments: a short call meets an argument error, not the memory beyond.
    Call("physics_particle_get_data_particle", {Num(1), Num(3)});
    EXPECT_NE(errors.Take().find("argument 3"), std::string::npos);

    // Groups through the pending definition.
    Call("physics_particle_group_begin", {Num(0), Num(0), Num(100), Num(100), Num(0), Num(10), Num(0), Num(0),
                                          Num(0xFFFFFF), Num(1), Num(1), Num(6)});
    Call("physics_particle_group_box", {Num(0), Num(0), Num(0)}); // 0 becomes one pixel: 0.1 m
    // The end call turns the pending definition into a group and returns its slot, counted from 0.
    EXPECT_EQ(NumberOf(Call("physics_particle_group_end", {})), 0);
    const double small = NumberOf(Call("physics_particle_group_count", {Num(0)}));
    EXPECT_EQ(small, 9) << "three lattice points a side at a stride of 0.075 m";
    // No new begin is needed: the definition keeps its settings after the end call, so this group
    // also sits at (100, 100) with velocity 10 and category 6.
    Call("physics_particle_group_circle", {Num(5), Num(0)});
    EXPECT_EQ(NumberOf(Call("physics_particle_group_end", {})), 1);
    const double round = NumberOf(Call("physics_particle_group_count", {Num(1)}));
    // The circle's area divided by the area of one lattice cell, in pixels: 78.5 / 0.5625 is about
    // 140. The tolerance of 15 covers the cells cut by the edge.
    EXPECT_NEAR(round, PHYSICS_PI * 25 / (0.75 * 0.75), 15);
    EXPECT_NEAR(NumberOf(Call("physics_particle_group_get_centre_x", {Num(1)})), 100, 1e-3);
    EXPECT_NEAR(NumberOf(Call("physics_particle_group_get_vel_x", {Num(1)})), 10, 1e-3);
    EXPECT_FLOAT_EQ(NumberOf(Call("physics_particle_group_get_x", {Num(1)})), 100);
    EXPECT_NEAR(NumberOf(Call("physics_particle_group_get_mass", {Num(1)})),
                round * world->particles->ParticleMass(), 1e-3);
    EXPECT_EQ(NumberOf(Call("physics_particle_group_get_inertia", {Num(7)})), 0) << "an empty slot reads 0";
    Call("physics_particle_set_group_flags", {Num(1), Num(6)});
    EXPECT_EQ(NumberOf(Call("physics_particle_get_group_flags", {Num(1)})), 6);
    Call("physics_particle_group_polygon", {Num(0)});
    Call("physics_particle_group_add_point", {Num(0), Num(0), Num(0)});
    Call("physics_particle_group_add_point", {Num(5), Num(0), Num(0)});
    // Two points are too few. The failed end keeps them pending, so adding a third below is enough
    // for the next end to succeed, and the failure uses up no slot.
    EXPECT_EQ(NumberOf(Call("physics_particle_group_end", {})), -1);
    EXPECT_EQ(errors.Take(),
              "physics_particle_group_end: the polygon needs 3 to 8 points that are not all in a line");
    Call("physics_particle_group_add_point", {Num(5), Num(5), Num(0)});
    EXPECT_EQ(NumberOf(Call("physics_particle_group_end", {})), 2);

    // A group's particles into the buffer: its range only.
    buffer.Seek(0, 0);
    Call("physics_particle_group_get_data", {Num(1), Num(3), Num(16)});
    // 4 bytes for each particle of group 1. The two loose particles, group 0 or group 2 would each
    // raise the total if they were written too.
    EXPECT_EQ(buffer.m_usedSize, static_cast<int32_t>(4 * round));
    int32_t first = 0;
    std::memcpy(&first, buffer.m_data, 4);
    // Category 6 belongs to the groups. A range starting at particle 0 would give 4 here.
    EXPECT_EQ(first, 6);
    // The second group is merged into the first: slot 0 then holds both counts and slot 1 reads as
    // empty.
    Call("physics_particle_group_join", {Num(0), Num(1)});
    EXPECT_EQ(NumberOf(Call("physics_particle_group_count", {Num(0)})), small + round);
    EXPECT_EQ(NumberOf(Call("physics_particle_group_count", {Num(1)})), 0);

    // Deletion by index, region and group; the particles go at the next step.
    const double total = NumberOf(Call("physics_particle_count", {}));
    Call("physics_particle_delete", {Num(0)});
    // Aims at particle 1, which was made at (30, 40) with no velocity and has not moved, as no
    // frame has run yet.
    Call("physics_particle_delete_region_circle", {Num(30), Num(40), Num(1)});
    Call("physics_particle_delete_region_box", {Num(100), Num(100), Num(0.1), Num(0.1)});
    Call("physics_particle_group_delete", {Num(2)});
    // The count is unchanged because the deletions so far have only marked the particles.
    EXPECT_EQ(NumberOf(Call("physics_particle_count", {})), total);
    Frames(1);
    const double left = NumberOf(Call("physics_particle_count", {}));
    EXPECT_LT(left, total - 3);
    // A polygon from a list of x, y numbers (pixels): the square around the group's centre.
    RValue list = Call("ds_list_create", {});
    // Nine numbers make four corner points and leave the 7 without a partner. It must be ignored,
    // and the square from 95 to 105 still has to delete most of what remains of the merged group.
    for (double v : {95, 95, 105, 95, 105, 105, 95, 105, 7})
        Call("ds_list_add", {list, Num(v)});
    Call("physics_particle_delete_region_poly", {list});
    Frames(1);
    EXPECT_LT(NumberOf(Call("physics_particle_count", {})), left - 10);
    Call("ds_list_clear", {list});
    Call("physics_particle_delete_region_poly", {list}); // empty: nothing
    // Four numbers are two points, one fewer than a polygon needs.
    Call("ds_list_add", {list, Num(1), Num(2), Num(3), Num(4)});
    Call("physics_particle_delete_region_poly", {list});
    EXPECT_EQ(
        errors.Take(),
        "physics_particle_delete_region_poly: the polygon needs 3 to 8 points that are not all in a line");
    Call("physics_particle_delete_region_poly", {Num(-1)});
    EXPECT_EQ(errors.Take(), "Data structure with index does not exist.");

    // Settings.
    Call("physics_particle_set_max_count", {Num(5)});
    EXPECT_EQ(NumberOf(Call("physics_particle_get_max_count", {})), 5);
    Call("physics_particle_set_density", {Num(2)});
    Call("physics_particle_set_damping", {Num(0.5)});
    // A negative gravity scale is valid, which is why this setter is missing from the loop of
    // refused values below.
    Call("physics_particle_set_gravity_scale", {Num(-1)});
    EXPECT_EQ(NumberOf(Call("physics_particle_get_density", {})), 2);
    EXPECT_EQ(NumberOf(Call("physics_particle_get_damping", {})), 0.5);
    EXPECT_EQ(NumberOf(Call("physics_particle_get_gravity_scale", {})), -1);
    for (const char* name : {"physics_particle_set_radius", "physics_particle_set_density",
                             "physics_particle_set_damping", "physics_particle_set_max_count"}) {
        Call(name, {Num(-1)});
        // rfind with position 0 matches at the start only, so this checks that the message begins
        // with the builtin's name and leaves its wording open.
        EXPECT_EQ(errors.Take().rfind(std::string(name) + ": ", 0), 0u) << name;
    }
    std::vector<double> made;
    // Indices starting at 0 rely on the deletions above having emptied the system. The sixth
    // particle gets -1, which also shows that the refused maximum of -1 left the limit at 5. The
    // third one gets category 6 as a target for the next call.
    for (int k = 0; k < 6; ++k)
        made.push_back(NumberOf(Call("physics_particle_create", {Num(0), Num(k), Num(0), Num(0), Num(0),
                                                                 Num(0), Num(1), Num(k == 2 ? 6 : 0)})));
    EXPECT_EQ(made, (std::vector<double>{0, 1, 2, 3, 4, -1})) << "up to the maximum of 5";
    Call("physics_particle_set_category_flags", {Num(6), Num(4)});
    Call("physics_particle_set_flags", {Num(0), Num(64)});
    // No particle 9 exists, so the call changes nothing and, as the last check confirms, reports
    // nothing.
    Call("physics_particle_set_flags", {Num(9), Num(64)});
    EXPECT_EQ(world->particles->Flags(0), 64u);
    EXPECT_EQ(world->particles->Flags(1), 0u);
    EXPECT_EQ(world->particles->Flags(2), 4u);
    // The flags are replaced and not combined: particle 0 goes from 64 to 32, where merging the
    // bits would give 96.
    Call("physics_particle_set_category_flags", {Num(0), Num(32)});
    EXPECT_EQ(world->particles->Flags(0), 32u) << "category 0: every particle";
    EXPECT_TRUE(errors.messages.empty());
}

} // namespace
