// Object oDirtCircle: round dirt; the shape comes from its sprite and fixture.
#include "Scripts/Scripts_Table.h"

namespace {
kit::Builtin b_event_inherited{"event_inherited"};

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oDirtCircle_Create_0");
    K.Call(b_event_inherited);
}
} // namespace

const kit::RoutineList& oDirtCircle_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oDirtCircle_Create_0", Create),
    };
    static const kit::RoutineList list{"oDirtCircle", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
