// Object oWaterSphere: circular water, a disc whose whole rim is a free surface (a water planet).
#include "Scripts/Scripts_Table.h"

namespace {
kit::Builtin b_event_inherited{"event_inherited"};
kit::Var v_surface_mode{"surface_mode"};

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oWaterSphere_Create_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_surface_mode, 1);
}
} // namespace

const kit::RoutineList& oWaterSphere_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oWaterSphere_Create_0", Create),
    };
    static const kit::RoutineList list{"oWaterSphere", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
