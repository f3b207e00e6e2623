// The physics and path builtins through the runner itself: a bytecode game whose object makes a world,
// a particle group and a path from its Create event, and reports where the particles fell after
// thirty frames of the runner's own frame loop. Two runs print the same positions.
#include "kiln_test_paths.h"
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>
#include "run_process.h"
#include "startup/one_object_game.h"

namespace {

// Pushes the arguments (last first) and calls the builtin, keeping its result on the stack.
std::string CallText(const std::string& name, const std::vector<double>& args) {
    std::string text;
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        text += "    push.d " + std::to_string(*it) + "\n    conv.d.v\n";
    return text + "    call " + name + " " + std::to_string(args.size()) + "\n";
}
std::string Discard(const std::string& name, const std::vector<double>& args) {
    return CallText(name, args) + "    popz.v\n";
}

std::string Game() {
    std::string create = ".code kwl_Object_oWater_Create_0\n";
    create += Discard("physics_world_create", {0.1});
    create += Discard("physics_particle_set_radius", {2});
    create += Discard("physics_particle_group_begin", {0, 0, 100, 100, 0, 0, 0, 0, 16777215, 1, 1, 0});
    create += Discard("physics_particle_group_box", {20, 20, 0});
    create += CallText("physics_particle_group_end", {}) + "    pop.v.v global.g\n";
    create += CallText("path_add", {}) + "    pop.v.v global.p\n";
    for (double x : {0.0, 30.0})
        create += "    push.d 100\n    conv.d.v\n    push.d " + std::to_string(x * 4 / 3) +
                  "\n    conv.d.v\n    push.d " + std::to_string(x) +
                  "\n    conv.d.v\n    push.v global.p\n    call path_add_point 4\n    popz.v\n";
    create += R"(    push.v global.p
    call path_get_length 1
    push.s "path {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.i 0
    conv.i.v
    pop.v.v global.frames
    exit
.code kwl_Object_oWater_Step_0
    push.v global.frames
    push.i 1
    add.i.v
    pop.v.v global.frames
    push.v global.frames
    push.i 30
    set.i.v eq
    bf done
    push.v global.g
    call physics_particle_group_get_centre_y 1
    call physics_particle_count 0
    push.s "particles {0} centre {1}"
    conv.s.v
    call show_debug_message 3
    popz.v
    push.i 4
    conv.i.v
    call game_end 1
    popz.v
done: exit
)";
    return create;
}

test_support::ProcessResult RunGame(const std::string& file) {
    return test_support::RunProcess(KILN_BINARY_DIR "/runner", {"-game", file},
                                    {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"});
}

TEST(PhysicsProcess, TheRunnerMakesAndStepsAWorldFromScripts) {
    std::string error;
    const std::string file =
        startup_test::OneObjectGameFile("physics.win", "PhysicsGame", "oWater", "rTank", Game(), &error);
    ASSERT_FALSE(file.empty()) << error;

    const test_support::ProcessResult first = RunGame(file);
    const test_support::ProcessResult second = RunGame(file);
    unlink(file.c_str());
    EXPECT_EQ(first.code, 4) << first.out;
    EXPECT_NE(first.out.find("path 100\n"), std::string::npos) << "a new path is closed: there and back";
    const size_t at = first.out.find("particles ");
    ASSERT_NE(at, std::string::npos) << first.out;
    int count = 0;
    double centre = 0;
    ASSERT_EQ(std::sscanf(first.out.c_str() + at, "particles %d centre %lf", &count, &centre), 2)
        << first.out;
    EXPECT_GT(count, 20);
    EXPECT_GT(centre, 105) << "the group fell under gravity";
    const size_t again = second.out.find("particles ");
    ASSERT_NE(again, std::string::npos) << second.out;
    EXPECT_EQ(first.out.substr(at, first.out.find('\n', at) - at),
              second.out.substr(again, second.out.find('\n', again) - again))
        << "the same positions, run after run";
}

// A fixture whose mass overflows the library's floats (a huge circle at a huge density) is refused at
// its bind with a script error; the event goes on to bind a sound one, and the runner ends on the
// error as on any other (code 1), not on the library's assertion at that bind (a signal).
TEST(PhysicsProcess, AFixtureWhoseMassOverflowsIsRefusedWithAnError) {
    std::string create = ".code kwl_Object_oHeavy_Create_0\n";
    create += Discard("physics_world_create", {0.1});
    for (const auto& [radius, density] : {std::pair{1e30, 1e30}, std::pair{8.0, 1.0}}) {
        create += CallText("physics_fixture_create", {}) + "    pop.v.v global.f\n";
        create += "    push.d " + std::to_string(radius) + "\n    conv.d.v\n    push.v global.f\n" +
                  "    call physics_fixture_set_circle_shape 2\n    popz.v\n";
        create += "    push.d " + std::to_string(density) + "\n    conv.d.v\n    push.v global.f\n" +
                  "    call physics_fixture_set_density 2\n    popz.v\n";
        create += R"(    push.i 100001
    conv.i.v
    push.v global.f
    call physics_fixture_bind 2
    push.s "bound {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
)";
    }
    create += "    exit\n.code kwl_Object_oHeavy_Step_0\n    exit\n";
    std::string error;
    const std::string file =
        startup_test::OneObjectGameFile("heavy.win", "HeavyGame", "oHeavy", "rHeavy", create, &error);
    ASSERT_FALSE(file.empty()) << error;
    const test_support::ProcessResult run = RunGame(file);
    unlink(file.c_str());
    EXPECT_EQ(run.code, 1) << run.out;
    EXPECT_NE(run.out.find("bound -1\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("bound 0\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("mass or inertia is not a finite number"), std::string::npos) << run.out;
}

} // namespace
