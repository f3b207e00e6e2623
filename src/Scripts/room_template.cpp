// The creation code of the template room: its ten paint blobs, each in a colour of its own.
#include "Scripts/Scripts_Table.h"

namespace {
using kit::Val;

// One handle serves all ten events below, so each blob writes the same variable and only the value
// differs.
kit::Var v_colour{"colour"};

// A 64-bit colour as the paint keeps it (alpha in the top byte of the low half).
Val Colour(uint32_t colour) {
    Val v;
    v.kind = KIND_INT64;
    // The parameter is unsigned, so widening it to 64 bits fills the upper half with zeros:
    // 0xFF0000FF is stored as 4278190335. Through a signed 32-bit type the same bits would become
    // -16776961, with the upper half all ones.
    v.v64 = colour;
    return v;
}

// Each event writes to the instance it runs for, so the blobs don't depend on one another or on
// the order they are created in. All ten values have 0xFF as their top byte, which is full alpha.
KIT_EVENT(Paint0) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_template_0_PreCreate");
    K.SetSelf(v_colour, Colour(0xFF0000FF));
}

KIT_EVENT(Paint1) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_template_1_PreCreate");
    K.SetSelf(v_colour, Colour(0xFFFF0000));
}

KIT_EVENT(Paint2) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_template_2_PreCreate");
    K.SetSelf(v_colour, Colour(0xFFFFFF00));
}

KIT_EVENT(Paint3) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_template_3_PreCreate");
    K.SetSelf(v_colour, Colour(0xFFFF00FF));
}

KIT_EVENT(Paint4) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_template_4_PreCreate");
    K.SetSelf(v_colour, Colour(0xFF00FFFF));
}

KIT_EVENT(Paint5) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_template_5_PreCreate");
    K.SetSelf(v_colour, Colour(0xFFFFB14C));
}

KIT_EVENT(Paint6) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_template_6_PreCreate");
    K.SetSelf(v_colour, Colour(0xFF7D65FF));
}

KIT_EVENT(Paint7) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_template_7_PreCreate");
    K.SetSelf(v_colour, Colour(0xFF4CFFF0));
}

KIT_EVENT(Paint8) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_template_8_PreCreate");
    K.SetSelf(v_colour, Colour(0xFFFFFFFF));
}

KIT_EVENT(Paint9) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_template_9_PreCreate");
    K.SetSelf(v_colour, Colour(0xFF1E2D4C));
}

} // namespace

const kit::RoutineList& room_template_Routines() {
    // Each entry pairs an event's name with its function; the name is the same string the event
    // passes to KIT_EVENT_BEGIN, so change both together.
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_RoomCC_room_template_0_PreCreate", Paint0),
        kit::EventRoutine("kwl_RoomCC_room_template_1_PreCreate", Paint1),
        kit::EventRoutine("kwl_RoomCC_room_template_2_PreCreate", Paint2),
        kit::EventRoutine("kwl_RoomCC_room_template_3_PreCreate", Paint3),
        kit::EventRoutine("kwl_RoomCC_room_template_4_PreCreate", Paint4),
        kit::EventRoutine("kwl_RoomCC_room_template_5_PreCreate", Paint5),
        kit::EventRoutine("kwl_RoomCC_room_template_6_PreCreate", Paint6),
        kit::EventRoutine("kwl_RoomCC_room_template_7_PreCreate", Paint7),
        kit::EventRoutine("kwl_RoomCC_room_template_8_PreCreate", Paint8),
        kit::EventRoutine("kwl_RoomCC_room_template_9_PreCreate", Paint9),
    };
    // The count comes from the array's size, ten here, so it follows when an entry is added or
    // removed.
    static const kit::RoutineList list{"room_template", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    // The list is static, so the reference stays valid after the return, and later calls give the
    // same list.
    return list;
}
