// Object oShell: a kind of buried treasure; only its id (the save key and the store achievement) and its
// sprites differ from the base treasure's.
#include "Scripts/Scripts_Table.h"

// oShell's PreCreate.
namespace oShell_PreCreate_0 {
kit::ConstString treasure_id{"oShell_PreCreate_0", "shell"};
} // namespace oShell_PreCreate_0

namespace {
kit::Builtin b_event_inherited{"event_inherited"};
kit::Var v_treasure_id{"treasure_id"};

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oShell_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_treasure_id, oShell_PreCreate_0::treasure_id);
}
} // namespace

const kit::RoutineList& oShell_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oShell_PreCreate_0", PreCreate),
    };
    static const kit::RoutineList list{"oShell", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
