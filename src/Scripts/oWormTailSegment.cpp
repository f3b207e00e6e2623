// Object oWormTailSegment: the last segment of a worm, a smaller body than the segment's.
#include "Scripts/Scripts_Table.h"

namespace {
kit::Builtin b_event_inherited{"event_inherited"};
kit::Var v_collider_radius{"collider_radius"}, v_image_xscale{"image_xscale"}, v_image_yscale{"image_yscale"};

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oWormTailSegment_PreCreate_0");
    // The parent's event runs first, so the radius written below stands even if the parent sets
    // its own.
    K.Call(b_event_inherited);
    K.SetSelf(v_collider_radius, 4);
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oWormTailSegment_Create_0");
    K.Call(b_event_inherited);
    // Set after the inherited Create for the same reason; equal factors keep the sprite's
    // proportions, so 16 by 16 pixels becomes 12 by 12.
    K.SetSelf(v_image_xscale, 0.75);
    K.SetSelf(v_image_yscale, 0.75);
}
} // namespace

const kit::RoutineList& oWormTailSegment_Routines() {
    // Static, like the list below, so the returned reference stays valid after the call; each name
    // repeats its handler's KIT_EVENT_BEGIN string.
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oWormTailSegment_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oWormTailSegment_Create_0", Create),
    };
    // The count is derived from the array, 2 here, so it follows when a row is added.
    static const kit::RoutineList list{"oWormTailSegment", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
