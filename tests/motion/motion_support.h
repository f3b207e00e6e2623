// The world of the motion-planning tests: the collision tests' room with sprites and objects, the
// planners' builtins in the table, and the potential settings reset between tests.
#pragma once
#include <vector>
#include "Files/Code/Code_Convert.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Game_Collision.h"
#include "Files/Function/Function_Motion_Planning.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Motion/Motion_Linear.h"
#include "Files/Motion/Motion_Potential.h"
#include "Files/Path/Path_Main.h"
#include "Files/Support/DS_Registry.h"
#include "collision/collision_support.h"
#include "support/call_builtin.h"

namespace motion_test {

inline RValue Call(const char* name, std::vector<RValue> args, CInstance* self = nullptr) {
    static bool registered = (RegisterCollisionFunctions(), RegisterDataStructureFunctions(),
                              RegisterMotionPlanningFunctions(), true);
    (void)registered;
    return CallBuiltinByName(name, std::move(args), self);
}

inline RValue N(double d) {
    RValue v;
    InitReal(&v, d);
    return v;
}

// Objects: 0 the mover (10 x 10 box), 1 solid walls (10 x 10), 2 non-solid obstacles (10 x 10).
class Planning : public collision_test::World {
  protected:
    void SetUp() override {
        World::SetUp();
        Path_Init();
        g_MPPotential = MPPotentialSettings{};
        box = Sprite(10, 10);
        Object(0, box);
        Object(1, box, true);
        Object(2, box);
    }
    void TearDown() override {
        MPGrid_FreeAll();
        Path_Init();
        g_MPPotential = MPPotentialSettings{};
        World::TearDown();
    }
    static float Dist(const CInstance* i, float x, float y) { return std::hypot(i->x - x, i->y - y); }
    int32_t box = -1;
};

} // namespace motion_test
