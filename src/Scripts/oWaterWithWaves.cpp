// Object oWaterWithWaves: flat water whose last surface point is driven by a sine, so waves run along
// it. The End Step comes after the water's own Step and overrides what the wave model gave that point.
#include "Scripts/Scripts_Table.h"

namespace {
using kit::Val;

kit::Builtin b_sin{"sin"}, b_array_length{"array_length"};
kit::Var v_in_frame{"in_frame"}, v_paused{"paused"}, v_surface_offset{"surface_offset"},
    v_current_time{"current_time"};

KIT_EVENT(EndStep) {
    KIT_EVENT_BEGIN("kwl_Object_oWaterWithWaves_Step_2");
    if (!K.Self(v_in_frame).Truth() || K.Global(v_paused).Truth()) return;
    Val offsets = K.Self(v_surface_offset);
    const Val n = K.Call(b_array_length, offsets);
    if (!(n > Val(0))) return; // no surface yet: nothing to drive
    K.SetElement(offsets, n - Val(1),
                 K.Call(b_sin, kit::Scope::BuiltinGlobal(v_current_time) / Val(70)) * Val(30));
    K.SetSelf(v_surface_offset, offsets);
}
} // namespace

const kit::RoutineList& oWaterWithWaves_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oWaterWithWaves_Step_2", EndStep),
    };
    static const kit::RoutineList list{"oWaterWithWaves", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
