// Object oWormFood: a piece of food that a worm eats to grow by a segment.
#include "Scripts/Scripts_Table.h"

namespace {
kit::Builtin b_instance_destroy{"instance_destroy"};
kit::Var v_eat{"eat"};

// eat(...): the food is gone, and one bite is counted.
KIT_ROUTINE(eat) {
    KIT_BEGIN("kwl_Script_eat@kwl_Object_oWormFood_Create_0", 0);
    K.Call(b_instance_destroy);
    return K.Return(1);
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oWormFood_Create_0");
    K.SetSelf(v_eat, kit::Scope::Method(eat, K.SelfObj()));
}
} // namespace

const kit::RoutineList& oWormFood_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oWormFood_Create_0", Create),
        kit::ScriptRoutine("kwl_Script_eat@kwl_Object_oWormFood_Create_0", eat),
    };
    static const kit::RoutineList list{"oWormFood", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
