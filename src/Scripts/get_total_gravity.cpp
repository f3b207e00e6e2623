// Script file get_total_gravity: the weight of a body. Only the world's own gravity is summed here;
// the gravity fields add their pulls when they exist in the game.
#include "Scripts/Scripts_Table.h"

namespace {
using kit::Val;

kit::Var v_get_total_gravity{"get_total_gravity"}, v_phy_mass{"phy_mass"}, v_grav{"grav"},
    v_Vector2{"Vector2"};

KIT_ROUTINE(get_total_gravity) {
    KIT_BEGIN("kwl_Script_get_total_gravity", 4);
    Val body = K.Arg(2);
    return K.Return(K.NewFrom(K.Global(v_Vector2), 0, K.Get(body, v_phy_mass) * K.Global(v_grav)));
}

KIT_ROUTINE(init) {
    KIT_BEGIN("kwl_GlobalScript_get_total_gravity", 0);
    K.SetSelf(v_get_total_gravity, kit::Scope::Method(get_total_gravity, K.SelfObj()));
    return K.Return();
}
} // namespace

const kit::RoutineList& get_total_gravity_Routines() {
    static const kit::Routine routines[] = {
        kit::ScriptRoutine("kwl_GlobalScript_get_total_gravity", init),
        kit::ScriptRoutine("kwl_Script_get_total_gravity", get_total_gravity),
    };
    static const kit::RoutineList list{"get_total_gravity", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
