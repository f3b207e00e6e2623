// Object oDiggable: the base of all ground a worm can dig through. Its children bind the methods
// they answer; the base leaves them undefined.
#include "Scripts/Scripts_Table.h"

namespace {
using kit::Val;

kit::Builtin b_event_inherited{"event_inherited"};
kit::Var v_soft{"soft"}, v_diggable{"diggable"}, v_dig_joint_force{"dig_joint_force"}, v_dig{"dig"},
    v_enter_dig_effect{"enter_dig_effect"}, v_exit_dig_effect{"exit_dig_effect"};

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oDiggable_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_soft, Val::Bool(false));
    K.SetSelf(v_diggable, Val::Bool(true));
    K.SetSelf(v_dig_joint_force, 1000);
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oDiggable_Create_0");
    K.SetSelf(v_dig, Val());
    K.SetSelf(v_enter_dig_effect, Val());
    K.SetSelf(v_exit_dig_effect, Val());
}
} // namespace

const kit::RoutineList& oDiggable_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oDiggable_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oDiggable_Create_0", Create),
    };
    static const kit::RoutineList list{"oDiggable", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
