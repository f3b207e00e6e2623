// Object oPhys: the base of the world's physics bodies. It only declares the variables that the water,
// the fields, the welds and the impact sounds read on any body; its children replace some of them.
#include "Scripts/Scripts_Table.h"

namespace {
using kit::Val;

kit::Builtin b_event_inherited{"event_inherited"};
kit::Var v_buoyancy{"buoyancy"}, v_buoyant_symmetry{"buoyant_symmetry"}, v_buoyant_dir{"buoyant_dir"},
    v_impact_system{"impact_system"}, v_can_cull{"can_cull"};

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oPhys_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_buoyancy, 0);
    K.SetSelf(v_buoyant_symmetry, -1);
    K.SetSelf(v_buoyant_dir, 0);
    K.SetSelf(v_impact_system, Val::Undefined());
    K.SetSelf(v_can_cull, Val::Bool(true));
}

// The props' contact with worm segments and the ground: a Collision event is what makes two
// objects' bodies collide, and the props need nothing done when they touch.
KIT_EVENT(Contact) {
    KIT_EVENT_BEGIN("kwl_Object_oPhys_Collision_contact");
}
} // namespace

const kit::RoutineList& oPhys_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oPhys_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oPhys_Collision_contact", Contact),
    };
    static const kit::RoutineList list{"oPhys", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
