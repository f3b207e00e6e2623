// Object oWormPaint: a diggable patch of colour. A worm whose head digs through it takes on a tenth of
// the way toward its colour at every dig; its saturation is held down as its hue nears green.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

namespace {
using kit::Val;

kit::Builtin b_event_inherited{"event_inherited"}, b_game_get_speed{"game_get_speed"},
    b_color_get_hue{"color_get_hue"}, b_color_get_saturation{"color_get_saturation"},
    b_color_get_value{"color_get_value"}, b_make_color_hsv{"make_color_hsv"}, b_lerp{"lerp"}, b_min{"min"},
    b_abs{"abs"};
kit::Var v_colour{"colour"}, v_dig{"dig"}, v_digging{"digging"}, v_fade_time{"fade_time"}, v_decals{"decals"},
    v_hole_decal{"hole_decal"}, v_alarm{"alarm"}, v_add_decal{"add_decal"}, v_worm{"worm"}, v_id{"id"},
    v_head{"head"}, v_worm_colour{"worm_colour"}, v_set_colour{"set_colour"}, v_sprite_index{"sprite_index"},
    v_image_blend{"image_blend"}, v_huelerp{"huelerp"}, v_map_range{"map_range"};

// dig(x, y, direction, segment)
KIT_ROUTINE(dig) {
    // Every segment that digs here restarts the fade and leaves a hole decal; the colour change
    // further down is for the head alone.
    KIT_BEGIN("kwl_Script_dig@kwl_Object_oWormPaint_Create_0", 4);
    K.SetSelf(v_digging, Val::Bool(true));
    // fade_time is in seconds and alarms count steps: 2 seconds at 60 steps per second gives 120.
    // Each dig writes the alarm again, so the countdown starts over.
    Val steps = K.Self(v_fade_time) * K.Call(b_game_get_speed, 0);
    SetVariableOnTarget(K.SelfObj(), v_alarm.Id(), 0, &steps); // alarm[0]
    K.CallMethod(K.Self(v_decals), v_add_decal, K.Arg(0), K.Arg(1), K.Self(v_hole_decal), 0, K.Arg(2));
    Val segment = K.Arg(3);
    Val w = K.Get(segment, v_worm);
    // A worm has many segments passing through the same patch; without this test each of them
    // would shift the colour.
    if (K.Get(segment, v_id) == K.Get(w, v_head)) {
        Val c = K.Get(w, v_worm_colour), paint = K.Self(v_colour), amount = 0.1;
        // Hue is circular, so it goes through huelerp, while saturation and value use the plain
        // lerp.
        Val hue = K.CallValue(K.Global(v_huelerp), K.Call(b_color_get_hue, c), K.Call(b_color_get_hue, paint),
                              amount);
        // 1 at hue 85, falling to 0 at 50 or more away on either side.
        Val green =
            K.CallValue(K.Global(v_map_range), K.Call(b_abs, hue - Val(85)), 0, 50, 1, 0, Val::Bool(true));
        // The cap is 50 at hue 85 and 200 far from it. At hue 110 the distance is 25, green is 0.5
        // and the cap is 125.
        Val saturation = K.Call(
            b_min,
            K.Call(b_lerp, K.Call(b_color_get_saturation, c), K.Call(b_color_get_saturation, paint), amount),
            Val(200) - Val(150) * green);
        Val value = K.Call(b_lerp, K.Call(b_color_get_value, c), K.Call(b_color_get_value, paint), amount);
        K.CallMethod(w, v_set_colour, K.Call(b_make_color_hsv, hue, saturation, value));
    }
    return K.Return();
}

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oWormPaint_PreCreate_0");
    K.Call(b_event_inherited);
    Val green;
    // Stored as a 64-bit integer because 0xFF00FF00 does not fit a signed 32-bit one and would
    // turn negative.
    green.v64 = 0xFF00FF00;
    green.kind = KIND_INT64;
    K.SetSelf(v_colour, green);
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oWormPaint_Create_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_dig, kit::Scope::Method(dig, K.SelfObj()));
    // The tint uses the colour as it stands at Create, after PreCreate has put in the default.
    // Other sprites keep their own blend.
    if (K.Self(v_sprite_index) == Val(asset::sprite::sPaint)) K.SetSelf(v_image_blend, K.Self(v_colour));
}
} // namespace

const kit::RoutineList& oWormPaint_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oWormPaint_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oWormPaint_Create_0", Create),
        kit::ScriptRoutine("kwl_Script_dig@kwl_Object_oWormPaint_Create_0", dig),
    };
    // The count comes from the array itself, so a new routine needs just its entry above.
    static const kit::RoutineList list{"oWormPaint", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
