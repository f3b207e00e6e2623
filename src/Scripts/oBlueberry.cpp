// Object oBlueberry: a fruit kind; only its colour and its hole sprite are its own.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

namespace {
using kit::Val;
kit::Builtin b_event_inherited{"event_inherited"};
kit::Var v_colour{"colour"}, v_hole_decal{"hole_decal"};

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oBlueberry_PreCreate_0");
    K.Call(b_event_inherited);
    Val colour; // a 64-bit colour, alpha in the top byte
    colour.v64 = 0xFFCC8428;
    colour.kind = KIND_INT64;
    K.SetSelf(v_colour, colour);
    K.SetSelf(v_hole_decal, asset::sprite::sBlueberry);
}
} // namespace

const kit::RoutineList& oBlueberry_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oBlueberry_PreCreate_0", PreCreate),
    };
    static const kit::RoutineList list{"oBlueberry", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
