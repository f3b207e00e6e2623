// Object oSpawnPoint: a checkpoint, a flag pole placed in the room. A worm segment touching it anew makes
// it the game mode's respawn point (recorded in the save slot) and raises its flag; each new touch also
// kicks the pole into a damped swing.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

namespace {
using kit::Val;
namespace object = asset::object;

// Create fixes the spawn position and rest angle once, from how the pole was placed. Step compares
// this step's overlap with the last one to find new touches, reports the first to the game mode
// and turns later ones into a kick. Once the point is active, the same Step runs the swing and
// raises flag_alpha, which Draw turns into the pennant's height and width.
kit::Builtin b_event_inherited{"event_inherited"}, b_instance_exists{"instance_exists"},
    b_instance_place{"instance_place"}, b_abs{"abs"}, b_sign{"sign"}, b_clamp{"clamp"},
    b_angle_difference{"angle_difference"}, b_draw_triangle_color{"draw_triangle_color"},
    b_draw_self{"draw_self"};
kit::Var v_flag_color{"flag_color"}, v_active{"active"}, v_overlapping_instance{"overlapping_instance"},
    v_previous_overlapping{"previous_overlapping"}, v_wobble_speed{"wobble_speed"},
    v_target_angle{"target_angle"}, v_spawn_offset{"spawn_offset"}, v_spawn_x{"spawn_x"},
    v_spawn_y{"spawn_y"}, v_flag_alpha{"flag_alpha"}, v_image_angle{"image_angle"},
    v_image_xscale{"image_xscale"}, v_image_yscale{"image_yscale"}, v_x{"x"}, v_y{"y"},
    v_delta_time{"delta_time"}, v_update_spawn{"update_spawn"}, v_xoff{"xoff"}, v_yoff{"yoff"},
    v_time_lerp{"time_lerp"};

const Val kNoone = -4;

Val Int64(int64_t n) {
    Val v;
    // The value is built by hand as a 64-bit integer because 0xFF423DCC, about 4.28 billion,
    // doesn't fit in a signed 32-bit one.
    v.kind = KIND_INT64;
    v.v64 = n;
    return v;
}
// The offset (dx, dy) turned by the pole's own angle.
Val Xoff(kit::Scope& K, const Val& dx, const Val& dy) {
    return K.CallValue(K.Global(v_xoff), dx, dy, K.Self(v_image_angle));
}
Val Yoff(kit::Scope& K, const Val& dx, const Val& dy) {
    return K.CallValue(K.Global(v_yoff), dx, dy, K.Self(v_image_angle));
}
Val TimeLerp(kit::Scope& K, const Val& a, const Val& b, double t) {
    return K.CallValue(K.Global(v_time_lerp), a, b, t);
}

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oSpawnPoint_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_flag_color, Int64(0xFF423DCC));
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oSpawnPoint_Create_0");
    K.SetSelf(v_active, Val::Bool(false));
    K.SetSelf(v_overlapping_instance, kNoone);
    K.SetSelf(v_previous_overlapping, Val::Bool(false));
    K.SetSelf(v_wobble_speed, 0);
    K.SetSelf(v_target_angle, K.Self(v_image_angle));
    // For an unscaled, upright pole the spawn point is 200 pixels above its origin, as y grows
    // downwards.
    K.SetSelf(v_spawn_offset, K.Self(v_image_yscale) * Val(-200));
    // Worked out only here, so the swinging pole doesn't move the respawn point. The save menu
    // builds its lookup keys from these two values as well.
    K.SetSelf(v_spawn_x, K.Self(v_x) + Xoff(K, 0, K.Self(v_spawn_offset)));
    K.SetSelf(v_spawn_y, K.Self(v_y) + Yoff(K, 0, K.Self(v_spawn_offset)));
    K.SetSelf(v_flag_alpha, 0);
}

KIT_EVENT(Step) {
    KIT_EVENT_BEGIN("kwl_Object_oSpawnPoint_Step_0");
    const Val dt = K.Self(v_delta_time) / Val(1000000);
    // This must come before the new overlap is stored, as it asks whether last step's segment
    // still exists. A worm resting on the pole then counts as one touch.
    K.SetSelf(v_previous_overlapping, K.Call(b_instance_exists, K.Self(v_overlapping_instance)));
    const Val touching = K.Call(b_instance_place, K.Self(v_x), K.Self(v_y), object::oWormSegment);
    K.SetSelf(v_overlapping_instance, touching);
    if (K.Call(b_instance_exists, touching).Truth() && !K.Self(v_previous_overlapping).Truth()) {
        if (!K.Self(v_active).Truth()) {
            // Read before the With block, inside which K.Self would mean the game mode.
            const Val sx = K.Self(v_spawn_x), sy = K.Self(v_spawn_y);
            for (kit::With mode(K, object::oGameMode); mode.Next();)
                K.CallSelf(v_update_spawn, sx, sy);
            K.SetSelf(v_active, Val::Bool(true));
        }
        // Only a pole that is nearly still takes a kick, so repeated touches don't build up speed.
        // The sign tips the top of an upright pole away from the worm, and a segment at exactly
        // the same x gives 0, so no kick.
        if (K.Call(b_abs, K.Self(v_wobble_speed)) < Val(10))
            K.SetSelf(v_wobble_speed, K.Call(b_sign, K.Get(touching, v_x) - K.Self(v_x)) * Val(360));
    }
    if (K.Self(v_active).Truth()) {
        // A damped spring back to the rest angle, at most 20 degrees a step.
        K.SetSelf(v_image_angle,
                  K.Self(v_image_angle) + K.Call(b_clamp, K.Self(v_wobble_speed) * dt, -20, 20));
        // The pull grows with the distance from the rest angle: 10 degrees off changes the speed
        // by 1800 degrees a second for each second. angle_difference takes the short way round, so
        // passing 0 or 360 does no harm.
        K.SetSelf(v_wobble_speed, K.Self(v_wobble_speed) + K.Call(b_angle_difference, K.Self(v_target_angle),
                                                                  K.Self(v_image_angle)) *
                                                               Val(180) * dt);
        K.SetSelf(v_wobble_speed, TimeLerp(K, K.Self(v_wobble_speed), 0, 0.1));
        // The limit comes after the move, so a fresh kick of 360 turns the pole at full speed for
        // one step, 6 degrees at 60 steps a second, and is then held to 180.
        K.SetSelf(v_wobble_speed, K.Call(b_clamp, K.Self(v_wobble_speed), -180, 180));
        K.SetSelf(v_flag_alpha, TimeLerp(K, K.Self(v_flag_alpha), 1, 0.2));
    } else {
        // Before activation the pole is kept at its rest angle, with no swing.
        K.SetSelf(v_image_angle, K.Self(v_target_angle));
        K.SetSelf(v_flag_alpha, TimeLerp(K, K.Self(v_flag_alpha), 0, 0.2));
    }
}

// The pennant, raised and widened by flag_alpha, under the pole.
KIT_EVENT(Draw) {
    KIT_EVENT_BEGIN("kwl_Object_oSpawnPoint_Draw_0");
    const Val ys = K.Self(v_image_yscale), alpha = K.Self(v_flag_alpha);
    // With scale 1 and flag_alpha 0.5 the pennant runs from -108 to -48 along the pole, with its
    // tip 50 out at -78. At 0 the width is 0, so the triangle has no area.
    const Val top = Val(-216) * ys * alpha;
    const Val bottom = top + Val(60) * ys;
    const Val mid = (top + bottom) / Val(2);
    const Val width = K.Self(v_image_xscale) * alpha * Val(100);
    const Val x = K.Self(v_x), y = K.Self(v_y), c = K.Self(v_flag_color);
    K.Call(b_draw_triangle_color, x + Xoff(K, 0, top), y + Yoff(K, 0, top), x + Xoff(K, 0, bottom),
           y + Yoff(K, 0, bottom), x + Xoff(K, width, mid), y + Yoff(K, width, mid), c, c, c,
           Val::Bool(false));
    // Drawn last, so the pole covers the edge of the pennant.
    K.Call(b_draw_self);
}
} // namespace

const kit::RoutineList& oSpawnPoint_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oSpawnPoint_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oSpawnPoint_Create_0", Create),
        kit::EventRoutine("kwl_Object_oSpawnPoint_Step_0", Step),
        kit::EventRoutine("kwl_Object_oSpawnPoint_Draw_0", Draw),
    };
    static const kit::RoutineList list{"oSpawnPoint", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
