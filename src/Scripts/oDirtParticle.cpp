// Object oDirtParticle: a chunk of dirt thrown out of a hole; it shrinks away over the last half
// second of its life and then destroys itself.
#include "Scripts/Scripts_Table.h"

namespace {
using kit::Val;

kit::Builtin b_event_inherited{"event_inherited"}, b_irandom{"irandom"},
    b_instance_destroy{"instance_destroy"};
kit::Var v_lifespan{"lifespan"}, v_buoyancy{"buoyancy"}, v_spawn_time{"spawn_time"},
    v_image_index{"image_index"}, v_image_number{"image_number"}, v_image_xscale{"image_xscale"},
    v_image_yscale{"image_yscale"}, v_current_time{"current_time"}, v_map_range{"map_range"};

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oDirtParticle_PreCreate_0");
    K.Call(b_event_inherited);
    // Milliseconds, as it is added to current_time in Step. The dirt piece that throws the chunk
    // rescales it right after creation, which works because Step reads it afresh each time.
    K.SetSelf(v_lifespan, 3000);
    K.SetSelf(v_buoyancy, 0.25);
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oDirtParticle_Create_0");
    K.SetSelf(v_spawn_time, K.BuiltinGlobal(v_current_time));
    // irandom includes its upper bound, hence the minus one: a sprite of 4 frames gives 0 to 3.
    K.SetSelf(v_image_index, K.Call(b_irandom, K.Self(v_image_number) - Val(1)));
}

KIT_EVENT(Step) {
    KIT_EVENT_BEGIN("kwl_Object_oDirtParticle_Step_0");
    Val now = K.BuiltinGlobal(v_current_time), end = K.Self(v_spawn_time) + K.Self(v_lifespan);
    // With a spawn time of 1000 and a lifespan of 3000, end is 4000: the scale stays 1 until 3500,
    // is 0.5 at 3750 and reaches 0 at 4000. The final true keeps it within that range outside the
    // window.
    K.SetSelf(v_image_xscale,
              K.CallValue(K.Global(v_map_range), now, end - Val(500), end, 1, 0, Val::Bool(true)));
    K.SetSelf(v_image_yscale, K.Self(v_image_xscale));
    // By this point the scale is already 0, so the chunk is removed unseen.
    if (now > end) K.Call(b_instance_destroy);
}
} // namespace

const kit::RoutineList& oDirtParticle_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oDirtParticle_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oDirtParticle_Create_0", Create),
        kit::EventRoutine("kwl_Object_oDirtParticle_Step_0", Step),
    };
    static const kit::RoutineList list{"oDirtParticle", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
