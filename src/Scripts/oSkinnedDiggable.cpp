// Object oSkinnedDiggable: hard ground with a skin over a soft inside (fruit, mushroom caps, paint).
// Digging leaves holes and fades the skin out; it fades back once no worm segment overlaps.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

namespace {
using kit::Val;

// A dig call marks the ground as being dug and starts a short alarm; the alarm keeps renewing
// itself while a worm overlaps and otherwise clears the mark. Step only turns that mark into a
// skin opacity that moves up or down with time. Draw then layers the inside, the decals and the
// skin, using that opacity. Create has to run first, since it makes the decal system and the dig
// method that the rest relies on.
kit::Builtin b_event_inherited{"event_inherited"}, b_game_get_speed{"game_get_speed"},
    b_place_meeting{"place_meeting"}, b_max{"max"}, b_min{"min"};
kit::Var v_hole_decal{"hole_decal"}, v_digging{"digging"}, v_skin_opacity{"skin_opacity"},
    v_fade_time{"fade_time"}, v_decals{"decals"}, v_dig{"dig"}, v_alarm{"alarm"}, v_x{"x"}, v_y{"y"},
    v_sprite_index{"sprite_index"}, v_set_mask_sprite{"set_mask_sprite"}, v_add_decal{"add_decal"},
    v_delta_time{"delta_time"}, v_DecalSystem{"DecalSystem"}, v_image_index{"image_index"},
    v_image_alpha{"image_alpha"}, v_set_position{"set_position"}, v_draw_decals{"draw_decals"};
kit::Builtin b_draw_self{"draw_self"};

// alarm[0] = steps
void SetAlarm0(kit::Scope& K, const Val& steps) {
    // The setter takes a pointer to a Val it may change, so it gets a local copy and not the
    // caller's constant.
    Val v = steps;
    SetVariableOnTarget(K.SelfObj(), v_alarm.Id(), 0, &v);
}

// dig(x, y, direction, segment): the skin fades while the digging goes on, and a hole is left.
KIT_ROUTINE(dig) {
    KIT_BEGIN("kwl_Script_anon@181@kwl_Object_oSkinnedDiggable_Create_0", 4);
    K.SetSelf(v_digging, Val::Bool(true));
    // Each dig starts the countdown again, so the mark lasts until digging has paused for
    // fade_time: 0.25 seconds is 15 steps at 60 steps a second.
    SetAlarm0(K, K.Self(v_fade_time) * K.Call(b_game_get_speed, 0));
    K.CallMethod(K.Self(v_decals), v_add_decal, K.Arg(0), K.Arg(1), K.Self(v_hole_decal), 0, K.Arg(2));
    return K.Return();
}

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oSkinnedDiggable_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_hole_decal, asset::sprite::sHoleDecal);
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oSkinnedDiggable_Create_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_digging, Val::Bool(false));
    K.SetSelf(v_skin_opacity, 1);
    K.SetSelf(v_fade_time, 0.25);
    // Every instance gets its own decal system, so holes belong to the ground they were dug in.
    K.SetSelf(v_decals, K.NewFrom(K.Global(v_DecalSystem)));
    K.CallMethod(K.Self(v_decals), v_set_mask_sprite, K.Self(v_sprite_index), 2);
    // The routine is bound to this instance, so K.Self inside it means this ground even when a
    // worm makes the call.
    K.SetSelf(v_dig, kit::Scope::Method(dig, K.SelfObj()));
}

KIT_EVENT(Alarm0) {
    KIT_EVENT_BEGIN("kwl_Object_oSkinnedDiggable_Alarm_0");
    // A worm resting inside without digging still keeps the skin away, because the alarm is set
    // again instead of clearing the mark.
    if (K.Call(b_place_meeting, K.Self(v_x), K.Self(v_y), asset::object::oWormSegment).Truth())
        SetAlarm0(K, K.Self(v_fade_time) * K.Call(b_game_get_speed, 0));
    else
        K.SetSelf(v_digging, Val::Bool(false));
}

KIT_EVENT(Step) {
    KIT_EVENT_BEGIN("kwl_Object_oSkinnedDiggable_Step_0");
    Val dt = K.Self(v_delta_time) / Val(1000000);
    // A full fade takes fade_time seconds either way, and the limits hold the opacity between 0
    // and 1. fade_time is a divisor here, so it must not be 0.
    if (K.Self(v_digging).Truth())
        K.SetSelf(v_skin_opacity, K.Call(b_max, 0, K.Self(v_skin_opacity) - dt / K.Self(v_fade_time)));
    else
        K.SetSelf(v_skin_opacity, K.Call(b_min, 1, K.Self(v_skin_opacity) + dt / K.Self(v_fade_time)));
}
// The inside, the holes over it, then the skin at its opacity.
KIT_EVENT(Draw) {
    KIT_EVENT_BEGIN("kwl_Object_oSkinnedDiggable_Draw_0");
    // Image 1 is the inside and image 0 the skin. The inside is drawn while image_alpha is still
    // 1.
    K.SetSelf(v_image_index, 1);
    K.Call(b_draw_self);
    K.SetSelf(v_image_index, 0);
    K.SetSelf(v_image_alpha, K.Self(v_skin_opacity));
    K.CallMethod(K.Self(v_decals), v_set_position);
    K.CallMethod(K.Self(v_decals), v_draw_decals);
    K.Call(b_draw_self);
    // Without this reset the inside would be drawn with the skin's opacity in the next frame.
    K.SetSelf(v_image_alpha, 1);
}
} // namespace

const kit::RoutineList& oSkinnedDiggable_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oSkinnedDiggable_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oSkinnedDiggable_Create_0", Create),
        kit::EventRoutine("kwl_Object_oSkinnedDiggable_Alarm_0", Alarm0),
        kit::EventRoutine("kwl_Object_oSkinnedDiggable_Step_0", Step),
        kit::EventRoutine("kwl_Object_oSkinnedDiggable_Draw_0", Draw),
        kit::ScriptRoutine("kwl_Script_anon@181@kwl_Object_oSkinnedDiggable_Create_0", dig),
    };
    static const kit::RoutineList list{"oSkinnedDiggable", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
