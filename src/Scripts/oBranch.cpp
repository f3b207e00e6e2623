// Object oBranch: a prop that sticks out of a body and springs back. At creation it welds itself to the
// physics body at its origin with a soft weld whose motor turns it back to the angle it was welded at;
// with none there it stays a free body.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

namespace {
using kit::Val;
using namespace asset;

kit::Builtin b_event_inherited{"event_inherited"}, b_collision_circle{"collision_circle"};
kit::Var v_anchored{"anchored"}, v_buoyancy{"buoyancy"}, v_buoyant_symmetry{"buoyant_symmetry"}, v_j{"j"},
    v_can_cull{"can_cull"}, v_x{"x"}, v_y{"y"}, v_SoftWeld{"SoftWeld"}, v_apply_forces{"apply_forces"},
    v_delete_joint{"delete_joint"};

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oBranch_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_anchored, Val::Bool(true));
    K.SetSelf(v_buoyancy, 1.75);
    K.SetSelf(v_buoyant_symmetry, 180);
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oBranch_Create_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_j, Val::Undefined());
    if (!K.Self(v_anchored).Truth()) return;
    Val found = K.Call(b_collision_circle, K.Self(v_x), K.Self(v_y), 10, object::oPhys, Val::Bool(false),
                       Val::Bool(true));
    if (found == Val(-4)) {
        K.SetSelf(v_anchored, Val::Bool(false));
        return;
    }
    K.SetSelf(v_can_cull, Val::Bool(false));
    K.Set(found, v_can_cull, Val::Bool(false));
    K.SetSelf(v_j, K.NewFrom(K.Global(v_SoftWeld), found, K.SelfValue(), K.Self(v_x), K.Self(v_y), 20, 0.75));
}

KIT_EVENT(Step) {
    KIT_EVENT_BEGIN("kwl_Object_oBranch_Step_0");
    if (!K.Self(v_j).IsUndefined()) K.CallMethod(K.Self(v_j), v_apply_forces);
}

KIT_EVENT(CleanUp) {
    KIT_EVENT_BEGIN("kwl_Object_oBranch_CleanUp_0");
    if (!K.Self(v_j).IsUndefined()) K.CallMethod(K.Self(v_j), v_delete_joint);
}
} // namespace

const kit::RoutineList& oBranch_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oBranch_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oBranch_Create_0", Create),
        kit::EventRoutine("kwl_Object_oBranch_Step_0", Step),
        kit::EventRoutine("kwl_Object_oBranch_CleanUp_0", CleanUp),
    };
    static const kit::RoutineList list{"oBranch", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
