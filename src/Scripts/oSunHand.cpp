// Object oSunHand: the sun's hand for one worm. It reaches out to the worm's body, holds four of its
// segments 350 pixels outside the sun's rim for ten seconds (the worm's pulses shake it), swings the worm
// round the sun faster and faster, lets go past the throw angle and sinks back into the sun.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

namespace {
using kit::Val;
using namespace asset;

// Step runs the hand through four phases told apart by grabbed, throwing and released: reaching,
// holding, swinging and returning. While reaching, the position is interpolated directly;
// afterwards every phase only sets vx and vy, in pixels per step, and one shared move applies
// them. The alarm set at the grab is what starts the swing. Angle, image and stretch are worked
// out at the end of Step from the final position, and the next step's segment slots and swing
// start from that angle.
kit::Builtin b_event_inherited{"event_inherited"}, b_instance_exists{"instance_exists"},
    b_instance_destroy{"instance_destroy"}, b_ds_list_size{"ds_list_size"},
    b_ds_list_find_value{"ds_list_find_value"}, b_floor{"floor"}, b_lerp{"lerp"}, b_alarm_set{"alarm_set"},
    b_game_get_speed{"game_get_speed"}, b_audio_play_sound{"audio_play_sound"}, b_choose{"choose"},
    b_point_direction{"point_direction"}, b_point_distance{"point_distance"}, b_lengthdir_x{"lengthdir_x"},
    b_lengthdir_y{"lengthdir_y"}, b_random_range{"random_range"}, b_dsin{"dsin"},
    b_angle_difference{"angle_difference"}, b_max{"max"}, b_clamp{"clamp"}, b_get_timer{"get_timer"};
kit::Var v_target_worm{"target_worm"}, v_hold_angle{"hold_angle"}, v_throw_angle{"throw_angle"},
    v_grabbed{"grabbed"}, v_grab_alpha{"grab_alpha"}, v_start_x{"start_x"}, v_start_y{"start_y"}, v_vx{"vx"},
    v_vy{"vy"}, v_throwing{"throwing"}, v_throw_speed{"throw_speed"}, v_released{"released"}, v_x{"x"},
    v_y{"y"}, v_depth{"depth"}, v_image_angle{"image_angle"}, v_image_speed{"image_speed"},
    v_image_index{"image_index"}, v_image_xscale{"image_xscale"}, v_image_yscale{"image_yscale"},
    v_segments_list{"segments_list"}, v_segment_length{"segment_length"}, v_pulse{"pulse"},
    v_phy_speed_x{"phy_speed_x"}, v_phy_speed_y{"phy_speed_y"}, v_sun_radius{"sun_radius"},
    v_do_face{"do_face"}, v_paused{"paused"}, v_delta_time{"delta_time"}, v_time_lerp{"time_lerp"},
    v_map_range{"map_range"}, v_xoff{"xoff"}, v_yoff{"yoff"};

template <typename... A> Val Fn(kit::Scope& K, const kit::Var& fn, const A&... args) {
    return K.CallGlobal(fn, args...);
}

// current_time: whole milliseconds of the runner's clock.
Val CurrentTime(kit::Scope& K) {
    // get_timer counts microseconds, hence the division by 1000.
    return K.Call(b_floor, K.Call(b_get_timer) / Val(1000));
}

void SunFace(kit::Scope& K, double face, double time, double priority) {
    for (kit::With with(K, object::oTheSun); with.Next();)
        K.CallSelf(v_do_face, face, time, priority);
}

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oSunHand_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_target_worm, 0);
    // Angles run counter-clockwise from the right, so by default the worm is held to the left of
    // the sun and let go below it.
    K.SetSelf(v_hold_angle, 180);
    K.SetSelf(v_throw_angle, 270);
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oSunHand_Create_0");
    K.SetSelf(v_grabbed, Val::Bool(false));
    K.SetSelf(v_grab_alpha, 0);
    K.SetSelf(v_start_x, K.Self(v_x));
    K.SetSelf(v_start_y, K.Self(v_y));
    K.SetSelf(v_vx, 0);
    K.SetSelf(v_vy, 0);
    K.SetSelf(v_throwing, Val::Bool(false));
    K.SetSelf(v_throw_speed, 0);
    K.SetSelf(v_released, Val::Bool(false));
}

KIT_EVENT(Alarm0) {
    KIT_EVENT_BEGIN("kwl_Object_oSunHand_Alarm_0");
    K.SetSelf(v_throwing, Val::Bool(true));
    SunFace(K, 5, 4, 20);
}

KIT_EVENT(Step) {
    KIT_EVENT_BEGIN("kwl_Object_oSunHand_Step_0");
    const Val worm = K.Self(v_target_worm);
    // Tested before anything reads from the worm. The hand goes even while the game is paused.
    if (!K.Call(b_instance_exists, worm).Truth()) {
        K.Call(b_instance_destroy);
        return;
    }
    if (K.Global(v_paused).Truth()) return;
    const Val dt = K.Self(v_delta_time) / Val(1000000);
    const Val sun = object::oTheSun;
    const Val sunx = K.Get(sun, v_x), suny = K.Get(sun, v_y), radius = K.Get(sun, v_sun_radius);
    if (!K.Self(v_grabbed).Truth()) {
        const Val list = K.Get(worm, v_segments_list);
        const Val n = K.Call(b_ds_list_size, list);
        // The target lies 40 percent along the list: with 20 segments it is index 8. It is looked
        // up again each step, so the hand follows a moving worm.
        const Val seg = K.Call(b_ds_list_find_value, list, K.Call(b_floor, n * Val(0.4)));
        const Val rx = K.Get(seg, v_x), ry = K.Get(seg, v_y);
        // A greater depth is drawn further back in GameMaker, so the hand reaches out behind the
        // worm, passes in front while it holds on, and goes behind again after the release.
        K.SetSelf(v_depth, K.Get(worm, v_depth) + Val(1));
        K.SetSelf(v_grab_alpha, Fn(K, v_time_lerp, K.Self(v_grab_alpha), 1, 0.065));
        K.SetSelf(v_x, K.Call(b_lerp, K.Self(v_start_x), rx, K.Self(v_grab_alpha)));
        K.SetSelf(v_y, K.Call(b_lerp, K.Self(v_start_y), ry, K.Self(v_grab_alpha)));
        // Easing slows down towards its end, so 0.99 counts as arrived and the value is then set
        // to exactly 1.
        if (K.Self(v_grab_alpha) >= Val(0.99)) {
            K.SetSelf(v_grab_alpha, 1);
            K.SetSelf(v_grabbed, Val::Bool(true));
            // The alarm counts steps, so the game speed times 10 makes ten seconds.
            K.Call(b_alarm_set, 0, K.Call(b_game_get_speed, 0) * Val(10));
            K.Call(b_audio_play_sound,
                   K.Call(b_choose, sound::sndBody1, sound::sndBody2, sound::sndBody3, sound::sndBody4), 10,
                   Val::Bool(false));
        }
    } else {
        if (!K.Self(v_released).Truth()) {
            const Val hx = K.Self(v_x), hy = K.Self(v_y), ha = K.Self(v_image_angle);
            const Val list = K.Get(worm, v_segments_list);
            const int n = K.Call(b_ds_list_size, list).Int();
            const int m = static_cast<int>(K.Call(b_floor, Val(n) * Val(0.4)).Real());
            const Val length = K.Get(worm, v_segment_length);
            const Val hand = K.SelfValue();
            // Around the same 40 percent index this takes two segments before it, itself and one
            // after: 6, 7, 8 and 9 of 20.
            for (int i = -2; i <= 1; ++i) {
                const int k = m + i;
                // A short worm has fewer to hold: with two segments m is 0, so -2 and -1 are
                // skipped and 0 and 1 are held.
                if (k < 0 || k >= n) continue;
                const Val s = K.Call(b_ds_list_find_value, list, k);
                // The slots lie one segment length apart along the hand's own y axis, so the held
                // part of the body turns with the hand.
                const Val d = -length * Val(i);
                const Val slotx = hx + Fn(K, v_xoff, 0, d, ha), sloty = hy + Fn(K, v_yoff, 0, d, ha);
                const Val sx = K.Get(s, v_x), sy = K.Get(s, v_y);
                const Val dir = K.Call(b_point_direction, sx, sy, slotx, sloty);
                const Val dist = K.Call(b_point_distance, sx, sy, slotx, sloty);
                // phy_speed is in pixels per step, so a speed equal to the whole distance aims to
                // put the segment on its slot within one step.
                K.Set(s, v_phy_speed_x, K.Call(b_lengthdir_x, dist, dir));
                K.Set(s, v_phy_speed_y, K.Call(b_lengthdir_y, dist, dir));
                if (K.Get(s, v_pulse).Truth()) {
                    // The push is up to 50 * dt either way, about 0.8 pixels per step at 60 steps
                    // a second. It goes into the velocity, which the holding phase below then
                    // eases back.
                    K.Set(hand, v_vx, K.Get(hand, v_vx) + K.Call(b_random_range, -50, 50) * dt);
                    K.Set(hand, v_vy, K.Get(hand, v_vy) + K.Call(b_random_range, -50, 50) * dt);
                    SunFace(K, 8, 0.25, 0);
                }
            }
            K.SetSelf(v_depth, K.Get(worm, v_depth) - Val(1));
        } else {
            K.SetSelf(v_depth, K.Get(worm, v_depth) + Val(1));
            K.SetSelf(v_grab_alpha, K.Self(v_grab_alpha) - Val(5) * dt);
        }
        const Val r = radius + Val(350);
        if (!K.Self(v_throwing).Truth()) {
            // The hold sways by 1 degree either way. The sine's argument gains 360 every 3600
            // milliseconds, which is one full sway.
            const Val a = K.Self(v_hold_angle) + K.Call(b_dsin, CurrentTime(K) * Val(0.1));
            const Val tx = sunx + K.Call(b_lengthdir_x, r, a), ty = suny + K.Call(b_lengthdir_y, r, a);
            K.SetSelf(v_vx, Fn(K, v_time_lerp, K.Self(v_vx), Val(2) * (tx - K.Self(v_x)) * dt, 0.15));
            K.SetSelf(v_vy, Fn(K, v_time_lerp, K.Self(v_vy), Val(2) * (ty - K.Self(v_y)) * dt, 0.15));
        } else if (!K.Self(v_released).Truth()) {
            K.SetSelf(v_throw_speed, K.Self(v_throw_speed) + Val(25) * dt);
            // The difference is signed and wraps at half a turn: 180 against 270 gives -90 and 271
            // gives 1, which releases. The hold angle must therefore lie less than half a turn
            // behind the throw angle; 80 against 270 would wrap to 170 and release at once.
            if (K.Call(b_angle_difference, K.Self(v_image_angle), K.Self(v_throw_angle)) >= Val(0))
                K.SetSelf(v_released, Val::Bool(true));
            const Val a = K.Self(v_image_angle) + K.Self(v_throw_speed) * dt;
            // The velocity is set to exactly what reaches the next point on the circle, so the
            // hand stays at radius r. After the release, easing starts from this speed and the
            // hand doesn't stop dead.
            K.SetSelf(v_vx, sunx + K.Call(b_lengthdir_x, r, a) - K.Self(v_x));
            K.SetSelf(v_vy, suny + K.Call(b_lengthdir_y, r, a) - K.Self(v_y));
        } else {
            K.SetSelf(v_vx, Fn(K, v_time_lerp, K.Self(v_vx), Val(2) * (sunx - K.Self(v_x)) * dt, 0.15));
            K.SetSelf(v_vy, Fn(K, v_time_lerp, K.Self(v_vy), Val(2) * (suny - K.Self(v_y)) * dt, 0.15));
            // The hand is removed 300 pixels inside the rim: for a radius of 1000, once it is
            // within 700 of the centre.
            if (K.Call(b_point_distance, K.Self(v_x), K.Self(v_y), sunx, suny) < radius - Val(300))
                K.Call(b_instance_destroy);
        }
        K.SetSelf(v_x, K.Self(v_x) + K.Self(v_vx));
        K.SetSelf(v_y, K.Self(v_y) + K.Self(v_vy));
    }
    K.SetSelf(v_image_angle, K.Call(b_point_direction, sunx, suny, K.Self(v_x), K.Self(v_y)));
    K.SetSelf(v_image_speed, 0);
    // The image changes only over the last fifth of the reach: 0.8 gives image 0, 0.9 gives 1 and
    // 1 gives 2. The falling grab_alpha plays it backwards after a release.
    K.SetSelf(v_image_index, Fn(K, v_map_range, K.Self(v_grab_alpha), 0.8, 1, 0, 2, Val::Bool(true)));
    // Stretching begins 390 pixels outside the rim, beyond the 350 at which the worm is held. At
    // 780 outside, e is 390, so the hand is twice as long and about half as wide.
    const Val e =
        K.Call(b_max, K.Call(b_point_distance, K.Self(v_x), K.Self(v_y), sunx, suny) - radius - Val(390), 0);
    K.SetSelf(v_image_xscale, Val(1) + e / Val(390));
    K.SetSelf(v_image_yscale, K.Call(b_clamp, Val(1) - e / Val(800), 0.5, 1.5));
}
} // namespace

const kit::RoutineList& oSunHand_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oSunHand_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oSunHand_Create_0", Create),
        kit::EventRoutine("kwl_Object_oSunHand_Alarm_0", Alarm0),
        kit::EventRoutine("kwl_Object_oSunHand_Step_0", Step),
    };
    static const kit::RoutineList list{"oSunHand", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
