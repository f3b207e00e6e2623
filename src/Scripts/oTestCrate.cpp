// Object oTestCrate: a plain wooden box of the physics-prop family for the world's test room, that
// floats (half as buoyant again as water lifts) with two rest orientations half a turn apart, so it
// rights itself flat in water.
#include "Scripts/Scripts_Table.h"

namespace {
using kit::Val;

kit::Builtin b_event_inherited{"event_inherited"};
kit::Var v_buoyancy{"buoyancy"}, v_buoyant_symmetry{"buoyant_symmetry"}, v_buoyant_dir{"buoyant_dir"},
    v_impact_system{"impact_system"}, v_can_cull{"can_cull"};

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oTestCrate_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_buoyancy, 1.5);
    K.SetSelf(v_buoyant_symmetry, 180);
    K.SetSelf(v_buoyant_dir, 0);
    K.SetSelf(v_impact_system, Val());
    K.SetSelf(v_can_cull, Val::Bool(true));
}

// Contacts with the ground and walls: the crate rests on them (nothing more happens).
KIT_EVENT(CollisionSolid) {
    KIT_EVENT_BEGIN("kwl_Object_oTestCrate_Collision_oSolid");
}
} // namespace

const kit::RoutineList& oTestCrate_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oTestCrate_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oTestCrate_Collision_oSolid", CollisionSolid),
    };
    static const kit::RoutineList list{"oTestCrate", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
