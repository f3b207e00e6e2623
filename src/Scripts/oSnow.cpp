// Object oSnow: sand with its own cloud, tunnel and fill sprites.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

namespace {
// PreCreate alone sets the object apart: it swaps the particle and the two decals and leaves all
// behaviour to the parent.
kit::Builtin b_event_inherited{"event_inherited"};
kit::Var v_particle{"particle"}, v_fill_decal{"fill_decal"}, v_tunnel_decal{"tunnel_decal"},
    v_pt_snow_cloud{"pt_snow_cloud"};

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oSnow_PreCreate_0");
    // The parent goes first, so that whatever it puts in these three fields is replaced and not
    // the other way round.
    K.Call(b_event_inherited);
    K.SetSelf(v_particle, K.Global(v_pt_snow_cloud));
    K.SetSelf(v_fill_decal, asset::sprite::sSnowFill);
    K.SetSelf(v_tunnel_decal, asset::sprite::sHoleMark);
}
} // namespace

const kit::RoutineList& oSnow_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oSnow_PreCreate_0", PreCreate),
    };
    static const kit::RoutineList list{"oSnow", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
