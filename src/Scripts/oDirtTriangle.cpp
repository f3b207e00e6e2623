// Object oDirtTriangle: triangular dirt; its holes and marks are clipped to the triangle mask.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

namespace {
kit::Builtin b_event_inherited{"event_inherited"};
kit::Var v_surface_decals{"surface_decals"}, v_mask_sprite{"mask_sprite"};

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oDirtTriangle_Create_0");
    // This must come first: the inherited Create makes surface_decals, and the next line writes
    // into it.
    K.Call(b_event_inherited);
    // Only the mask of the existing decal system is swapped, so the surface size, origin and dig
    // methods stay as inherited.
    K.Set(K.Self(v_surface_decals), v_mask_sprite, asset::sprite::sDecalMaskTriangle);
}
} // namespace

const kit::RoutineList& oDirtTriangle_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oDirtTriangle_Create_0", Create),
    };
    static const kit::RoutineList list{"oDirtTriangle", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
