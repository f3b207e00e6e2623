// Object oTheSun: a large disc that sends a hand for every worm when a worm touches it. Its face drifts
// toward its hands and shows expressions on request by priority; while a hand exists a looping sound
// plays, faded in and out. The disc and its flames are drawn only near the camera; the face always.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

namespace {
using kit::Val;
using namespace asset;

kit::Builtin b_event_inherited{"event_inherited"}, b_alarm_get{"alarm_get"}, b_alarm_set{"alarm_set"},
    b_game_get_speed{"game_get_speed"}, b_choose{"choose"}, b_random_range{"random_range"},
    b_point_distance{"point_distance"}, b_point_direction{"point_direction"}, b_lengthdir_x{"lengthdir_x"},
    b_lengthdir_y{"lengthdir_y"}, b_min{"min"}, b_instance_exists{"instance_exists"},
    b_instance_create_depth{"instance_create_depth"}, b_audio_play_sound_at{"audio_play_sound_at"},
    b_audio_sound_gain{"audio_sound_gain"}, b_rectangle_in_circle{"rectangle_in_circle"},
    b_draw_primitive_begin{"draw_primitive_begin"}, b_draw_vertex_color{"draw_vertex_color"},
    b_draw_primitive_end{"draw_primitive_end"}, b_draw_sprite_ext{"draw_sprite_ext"}, b_dsin{"dsin"},
    b_floor{"floor"};
// Three variables and an alarm decide the face together: face_anim holds an animation sprite, or
// -4 for none; face_index is the sub-image of whichever sprite is drawn; face_priority ranks the
// request being shown; alarm 0 counts down a still face. The two face methods and Alarm0 write
// this state and Draw reads it. The flag active is worked out afresh in every unpaused run of Step
// from the hands, while sound_active remembers the last fade ordered, so the two differ just when
// a fade is due.
kit::Var v_sun_colour{"sun_colour"}, v_face_colour{"face_colour"}, v_sun_radius{"sun_radius"},
    v_sun_audio{"sun_audio"}, v_sound_active{"sound_active"}, v_face_anim_timer{"face_anim_timer"},
    v_face_anim_time{"face_anim_time"}, v_face_anim{"face_anim"}, v_face_index{"face_index"},
    v_face_priority{"face_priority"}, v_face_angle{"face_angle"}, v_face_x{"face_x"}, v_face_y{"face_y"},
    v_target_face_x{"target_face_x"}, v_target_face_y{"target_face_y"}, v_active{"active"},
    v_do_face{"do_face"}, v_do_face_animation{"do_face_animation"}, v_sprite_width{"sprite_width"}, v_x{"x"},
    v_y{"y"}, v_depth{"depth"}, v_id{"id"}, v_worm{"worm"}, v_target_worm{"target_worm"},
    v_image_angle{"image_angle"}, v_bbox_left{"bbox_left"}, v_bbox_top{"bbox_top"},
    v_bbox_right{"bbox_right"}, v_bbox_bottom{"bbox_bottom"}, v_current_time{"current_time"},
    v_time_lerp{"time_lerp"}, v_struct_35{"___struct___35"}, v_image_blend{"image_blend"},
    v_hold_angle{"hold_angle"};

template <typename... A> Val Fn(kit::Scope& K, const kit::Var& fn, const A&... args) {
    return K.CallGlobal(fn, args...);
}

// Requests a still face for a number of seconds and returns whether it was accepted; a refusal
// leaves the current face, timer and priority untouched. Acceptance hands the end of the face over
// to Alarm0.
KIT_ROUTINE(do_face) {
    KIT_BEGIN("kwl_Script_do_face@kwl_Object_oTheSun_Create_0", 3);
    K.Default(1, 0.25);
    K.Default(2, 0);
    const Val face = K.Arg(0), time = K.Arg(1), priority = K.Arg(2);
    // A running animation yields to an equal or higher priority: with 2 showing, a request of 2
    // passes this test and 1 is refused.
    if (K.Self(v_face_anim) != Val(-4) && priority < K.Self(v_face_priority))
        return K.Return(Val::Bool(false));
    // A still face whose time is not up is harder to replace, as an equal priority is refused too.
    // Repeating the same request therefore cannot keep extending it.
    if (K.Call(b_alarm_get, 0) > Val(0) && priority <= K.Self(v_face_priority))
        return K.Return(Val::Bool(false));
    K.SetSelf(v_face_index, face);
    // Alarms count steps, so seconds are multiplied by the game speed: 0.25 s at 60 steps a second
    // is 15 steps.
    K.Call(b_alarm_set, 0, time * K.Call(b_game_get_speed, 0));
    K.SetSelf(v_face_priority, priority);
    // Draw prefers an animation over the still sprite, so the animation must be cleared for the
    // new face_index to show as a still.
    K.SetSelf(v_face_anim, -4);
    return K.Return(Val::Bool(true));
}

// Requests an animated face, with the same priority state as do_face but without asking how long a
// still face has left: here an equal priority is enough to take over.
KIT_ROUTINE(do_face_animation) {
    KIT_BEGIN("kwl_Script_do_face_animation@kwl_Object_oTheSun_Create_0", 3);
    K.Default(1, 0.25);
    K.Default(2, 0);
    const Val anim = K.Arg(0), time = K.Arg(1), priority = K.Arg(2);
    // Asking again for the animation already showing is refused whatever the priority, so a caller
    // may repeat the request without restarting it at sub-image 0.
    if (K.Self(v_face_anim) == anim) return K.Return(Val::Bool(false));
    if (priority < K.Self(v_face_priority)) return K.Return(Val::Bool(false));
    K.SetSelf(v_face_priority, priority);
    K.SetSelf(v_face_index, 0);
    K.SetSelf(v_face_anim, anim);
    K.SetSelf(v_face_anim_timer, 0);
    K.SetSelf(v_face_anim_time, time);
    return K.Return(Val::Bool(true));
}

// The hand's creation struct {target_worm, image_blend, hold_angle}.
KIT_ROUTINE(struct_35) {
    // Self is the struct being built here, so the worm's id, the sun's colour and the angle must
    // arrive as arguments worked out by the caller.
    KIT_BEGIN("kwl_Script____struct___35@kwl_Object_oTheSun_Collision_oWormSegment", 3);
    K.SetSelf(v_target_worm, K.Arg(0));
    K.SetSelf(v_image_blend, K.Arg(1));
    K.SetSelf(v_hold_angle, K.Arg(2));
    return K.Return();
}

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oTheSun_PreCreate_0");
    // The inherited event runs first so that the colours set below are the ones that remain.
    K.Call(b_event_inherited);
    K.SetSelf(v_sun_colour, 4281522943.0);
    K.SetSelf(v_face_colour, 4278209253.0);
}

// Sets the resting state: the face and its target both start at the centre, so the face does not
// move until a hand shifts the target.
KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oTheSun_Create_0");
    K.SetSelf(v_sun_radius, K.Self(v_sprite_width) * Val(0.5));
    K.SetSelf(v_sun_audio, -4);
    K.SetSelf(v_sound_active, Val::Bool(false));
    K.SetSelf(v_face_anim_timer, 0);
    K.SetSelf(v_face_anim_time, 0);
    K.SetSelf(v_face_anim, -4);
    K.SetSelf(v_face_index, 1);
    K.SetSelf(v_face_priority, 0);
    K.SetSelf(v_face_angle, 0);
    K.SetSelf(v_face_x, K.Self(v_x));
    K.SetSelf(v_face_y, K.Self(v_y));
    K.SetSelf(v_target_face_x, K.Self(v_x));
    K.SetSelf(v_target_face_y, K.Self(v_y));
    K.SetSelf(v_active, Val::Bool(false));
    K.SetSelf(v_do_face, kit::Scope::Method(do_face, K.SelfObj()));
    K.SetSelf(v_do_face_animation, kit::Scope::Method(do_face_animation, K.SelfObj()));
    // Starts the Alarm1 cycle one step from now; after that Alarm1 keeps itself going.
    K.Call(b_alarm_set, 1, 1);
}

// A still face has run out. Face 3 fills three of the four choices, so it comes up 75 % of the
// time and face 7 25 %; the priority falls to 0 so that later requests of low rank can succeed.
KIT_EVENT(Alarm0) {
    KIT_EVENT_BEGIN("kwl_Object_oTheSun_Alarm_0");
    K.SetSelf(v_face_index, K.Call(b_choose, 3, 3, 3, 7));
    K.SetSelf(v_face_priority, 0);
}

KIT_EVENT(Alarm1) {
    KIT_EVENT_BEGIN("kwl_Object_oTheSun_Alarm_1");
    // Priority 0.5 beats the idle 0 but loses to requests of 1 or more, so this brief face does
    // not interrupt them.
    K.CallSelf(v_do_face, 4, 0.25, 0.5);
    // Rearmed whether or not the face was accepted, otherwise one refusal would end the cycle. At
    // 60 steps a second the wait is 180 to 300 steps.
    K.Call(b_alarm_set, 1, K.Call(b_random_range, 3, 5) * K.Call(b_game_get_speed, 0));
}

KIT_EVENT(Step) {
    KIT_EVENT_BEGIN("kwl_Object_oTheSun_Step_0");
    // The face moves toward the target left by the previous step, since the new target is only
    // computed further down.
    K.SetSelf(v_face_x, Fn(K, v_time_lerp, K.Self(v_face_x), K.Self(v_target_face_x), 0.025));
    K.SetSelf(v_face_y, Fn(K, v_time_lerp, K.Self(v_face_y), K.Self(v_target_face_y), 0.025));
    // A room without the camera keeps the face's last angle instead of stopping on the missing camera.
    if (K.Call(b_instance_exists, object::oCamera).Truth())
        K.SetSelf(v_face_angle, K.Get(object::oCamera, v_image_angle));
    const Val x = K.Self(v_x), y = K.Self(v_y);
    // The sun's own centre counts as the first point of the average, so the divisor is at least 1
    // and, with no hands, the target returns to the centre.
    Val sx = x, sy = y, c = 1;
    K.SetSelf(v_active, Val::Bool(false));
    for (kit::With with(K, object::oSunHand); with.Next();) {
        sx = sx + K.Self(v_x);
        sy = sy + K.Self(v_y);
        c = c + Val(1);
        // Inside the loop self is the hand, so the flag has to be written to the sun through
        // other.
        K.Set(Val::Object(SelfObject(K.OtherRef())), v_active, Val::Bool(true));
    }
    const Val tx = sx / c, ty = sy / c;
    // Keeps the face 200 px inside the rim. With a radius of 500 and one hand 800 px away, the
    // mean lies 400 px out and is cut to 300. This relies on a radius of at least 200, as a
    // smaller one gives a negative distance.
    const Val d = K.Call(b_min, K.Call(b_point_distance, x, y, tx, ty), K.Self(v_sun_radius) - Val(200));
    const Val a = K.Call(b_point_direction, x, y, tx, ty);
    K.SetSelf(v_target_face_x, x + K.Call(b_lengthdir_x, d, a));
    K.SetSelf(v_target_face_y, y + K.Call(b_lengthdir_y, d, a));
    if (K.Self(v_active).Truth()) {
        if (!K.Self(v_sound_active).Truth()) {
            // The loop is started once, silent, and its handle kept. Fading out leaves it playing
            // at gain 0, so a later hand raises the same sound instead of adding a second.
            if (K.Self(v_sun_audio) == Val(-4)) {
                Val in[] = {sound::sndSunLoop, x, y, 0, 2000, 5000, 1, Val::Bool(true), 1, 0};
                K.SetSelf(v_sun_audio, K.CallN(b_audio_play_sound_at, 10, in));
            }
            K.Call(b_audio_sound_gain, K.Self(v_sun_audio), 0.5, 1000);
            // Recording the change means each fade is ordered once; ordering it every step would
            // keep restarting it.
            K.SetSelf(v_sound_active, Val::Bool(true));
        }
    } else if (K.Self(v_sound_active).Truth()) {
        K.Call(b_audio_sound_gain, K.Self(v_sun_audio), 0, 2000);
        K.SetSelf(v_sound_active, Val::Bool(false));
    }
}

KIT_EVENT(CollisionSegment) {
    KIT_EVENT_BEGIN("kwl_Object_oTheSun_Collision_oWormSegment");
    const Val w = K.Get(Val::Object(SelfObject(K.OtherRef())), v_worm);
    // Several segments of one worm can touch the sun, and contact can last, so a worm that already
    // has a hand must not trigger more.
    for (kit::With with(K, object::oSunHand); with.Next();)
        if (K.Self(v_target_worm) == w) return;
    const Val sun = K.SelfValue();
    // Read before the loop below, where self becomes each worm and these names would no longer
    // mean the sun's values.
    const Val sunx = K.Self(v_x), suny = K.Self(v_y), colour = K.Self(v_sun_colour);
    for (kit::With with(K, object::oWorm); with.Next();) {
        // The existence test yields 0 or 1, not a count: with no hands at first and three worms,
        // the angles are 180, 190 and 190. It must be read before this hand is created.
        const Val hold = Val(180) + Val(10) * Val(K.Call(b_instance_exists, object::oSunHand).Real());
        const Val made = K.Literal(v_struct_35, struct_35, K.Self(v_id), colour, hold);
        K.Call(b_instance_create_depth, sunx, suny, K.Self(v_depth), object::oSunHand, made);
        // Self is still the worm, so this calls the worm's own do_face, not the sun's.
        K.CallSelf(v_do_face, 6, 3, 10);
    }
    (void)sun;
}

KIT_EVENT(Draw) {
    KIT_EVENT_BEGIN("kwl_Object_oTheSun_Draw_0");
    const Val x = K.Self(v_x), y = K.Self(v_y), r = K.Self(v_sun_radius), colour = K.Self(v_sun_colour);
    const Val cam = object::oCamera;
    // The 500 px margin leaves room for flames reaching past the rim. Without a camera the first
    // test stops the rest from reading it.
    const bool near =
        K.Call(b_instance_exists, cam).Truth() &&
        K.Call(b_rectangle_in_circle, K.Get(cam, v_bbox_left), K.Get(cam, v_bbox_top),
               K.Get(cam, v_bbox_right), K.Get(cam, v_bbox_bottom), x, y, r + Val(500)) != Val(0);
    if (near) {
        // A triangle fan: the centre, then 73 rim points 5 degrees apart, the one at 360 repeating
        // the one at 0 to close the disc.
        K.Call(b_draw_primitive_begin, 6);
        K.Call(b_draw_vertex_color, x, y, colour, 1);
        for (int i = 0; i <= 360; i += 5)
            K.Call(b_draw_vertex_color, x + K.Call(b_lengthdir_x, r, i), y + K.Call(b_lengthdir_y, r, i),
                   colour, 1);
        K.Call(b_draw_primitive_end);
        const Val now = K.BuiltinGlobal(v_current_time);
        // The phase jumps 30 degrees every 250 ms, so the pulse moves in steps and repeats after
        // 12 of them, or 3 seconds.
        const Val beat = K.Call(b_floor, now / Val(250)) * Val(30);
        for (int i = 0; i <= 360; i += 6) {
            // Ranges from 0.5 to 1 and stretches the flame along its x axis, which the rotation i
            // points outward. At 750 ms the beat is 90, so flame 0 is at full length. Neighbours
            // are 72 degrees apart in phase.
            const Val s = Val(0.75) + Val(0.25) * K.Call(b_dsin, beat + Val(i * 12));
            Val in[] = {sprite::sSunFlame,
                        Val(i * 0.2) + now / Val(250),
                        x + K.Call(b_lengthdir_x, r, i),
                        y + K.Call(b_lengthdir_y, r, i),
                        s,
                        1,
                        i,
                        colour,
                        1};
            K.CallN(b_draw_sprite_ext, 9, in);
        }
    }
    // Drawn after the disc so that it lies on top, and outside the distance test.
    const Val face = K.Self(v_face_anim) != Val(-4) ? K.Self(v_face_anim) : Val(sprite::sSunFace);
    Val in[] = {face,
                K.Self(v_face_index),
                K.Self(v_face_x),
                K.Self(v_face_y),
                0.5,
                0.5,
                K.Self(v_face_angle),
                K.Self(v_face_colour),
                1};
    K.CallN(b_draw_sprite_ext, 9, in);
}
} // namespace

const kit::RoutineList& oTheSun_Routines() {
    // Static storage keeps the table alive after the function returns its reference.
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oTheSun_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oTheSun_Create_0", Create),
        kit::EventRoutine("kwl_Object_oTheSun_Alarm_0", Alarm0),
        kit::EventRoutine("kwl_Object_oTheSun_Alarm_1", Alarm1),
        kit::EventRoutine("kwl_Object_oTheSun_Step_0", Step),
        kit::EventRoutine("kwl_Object_oTheSun_Collision_oWormSegment", CollisionSegment),
        kit::EventRoutine("kwl_Object_oTheSun_Draw_0", Draw),
        kit::ScriptRoutine("kwl_Script_do_face@kwl_Object_oTheSun_Create_0", do_face),
        kit::ScriptRoutine("kwl_Script_do_face_animation@kwl_Object_oTheSun_Create_0", do_face_animation),
        kit::ScriptRoutine("kwl_Script____struct___35@kwl_Object_oTheSun_Collision_oWormSegment", struct_35,
                           true),
    };
    static const kit::RoutineList list{"oTheSun", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
