// Object oDiamond: a kind of buried treasure; only its id (the save key and the store achievement) and its
// sprites differ from the base treasure's.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

// oDiamond's PreCreate.
namespace oDiamond_PreCreate_0 {
kit::ConstString treasure_id{"oDiamond_PreCreate_0", "diamond"};
} // namespace oDiamond_PreCreate_0

namespace {
kit::Builtin b_event_inherited{"event_inherited"};
kit::Var v_treasure_id{"treasure_id"}, v_reveal_sprite{"reveal_sprite"}, v_reveal_index{"reveal_index"};

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oDiamond_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_reveal_sprite, asset::sprite::sDiamond); // its silhouette is the separate cut sprite
    K.SetSelf(v_reveal_index, 0);
    K.SetSelf(v_treasure_id, oDiamond_PreCreate_0::treasure_id);
}
} // namespace

const kit::RoutineList& oDiamond_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oDiamond_PreCreate_0", PreCreate),
    };
    static const kit::RoutineList list{"oDiamond", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
