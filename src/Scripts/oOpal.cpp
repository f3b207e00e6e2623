// Object oOpal: a kind of buried treasure; only its id (the save key and the store achievement) and its
// sprites differ from the base treasure's.
#include "Scripts/Scripts_Table.h"

// oOpal's PreCreate.
namespace oOpal_PreCreate_0 {
kit::ConstString treasure_id{"oOpal_PreCreate_0", "opal"};
} // namespace oOpal_PreCreate_0

namespace {
kit::Builtin b_event_inherited{"event_inherited"};
kit::Var v_treasure_id{"treasure_id"};

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oOpal_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_treasure_id, oOpal_PreCreate_0::treasure_id);
}
} // namespace

const kit::RoutineList& oOpal_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oOpal_PreCreate_0", PreCreate),
    };
    static const kit::RoutineList list{"oOpal", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
