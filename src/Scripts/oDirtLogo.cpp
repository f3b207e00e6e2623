// Object oDirtLogo: dirt with the logo carved into it, its background shown from the start; the game
// flow can carve the logo's second frame at room start. Its decal system outranks every other in
// the budget, so it is the last to lose its surface.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

namespace {
using kit::Val;

kit::Builtin b_event_inherited{"event_inherited"};
kit::Var v_surface_decals{"surface_decals"}, v_add_background{"add_background"}, v_add_decal{"add_decal"},
    v_set_priority{"set_priority"}, v_finish_logo{"finish_logo"}, v_x{"x"}, v_y{"y"};

void CarveLogo(kit::Scope& K, int frame) {
    K.CallMethod(K.Self(v_surface_decals), v_add_decal, K.Self(v_x), K.Self(v_y) - Val(128),
                 asset::sprite::sLogoDecal, frame, 0, 1, 1, 16777215, 1, Val::Bool(true));
}

KIT_ROUTINE(finish_logo) {
    KIT_BEGIN("kwl_Script_finish_logo@kwl_Object_oDirtLogo_Create_0", 0);
    CarveLogo(K, 1);
    return K.Return();
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oDirtLogo_Create_0");
    K.Call(b_event_inherited);
    K.CallSelf(v_add_background);
    CarveLogo(K, 0);
    K.CallMethod(K.Self(v_surface_decals), v_set_priority, 999999999);
    K.SetSelf(v_finish_logo, kit::Scope::Method(finish_logo, K.SelfObj()));
}
} // namespace

const kit::RoutineList& oDirtLogo_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oDirtLogo_Create_0", Create),
        kit::ScriptRoutine("kwl_Script_finish_logo@kwl_Object_oDirtLogo_Create_0", finish_logo),
    };
    static const kit::RoutineList list{"oDirtLogo", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
