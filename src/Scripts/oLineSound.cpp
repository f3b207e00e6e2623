// Object oLineSound: a looping sound heard along a line. The line runs sprite_width pixels from the
// instance along image_angle; every step the sound's emitter sits at the point of the line nearest the
// camera, with a gain that falls with the distance, and 0 while the line's surroundings are out of view.
#include <Game_Assets.h>
#include "Scripts/Scripts_Table.h"

namespace {
using kit::Val;
namespace object = asset::object;

// Keeps one audio emitter per instance and steers it from the camera's position. PreCreate sets
// the tuning values, Create builds the emitter from them, and Step then decides whether the line
// is near enough to matter, moves the emitter, starts the loop if it is silent and sets the gain.
// Step and Draw share Nearest, so the drawn circles are centred on the point the sound comes from.
// CleanUp releases what Create and Step acquired through the handles in ae and sound.
kit::Builtin b_event_inherited{"event_inherited"}, b_audio_emitter_create{"audio_emitter_create"},
    b_audio_emitter_falloff{"audio_emitter_falloff"}, b_audio_emitter_pitch{"audio_emitter_pitch"},
    b_audio_emitter_position{"audio_emitter_position"}, b_audio_emitter_gain{"audio_emitter_gain"},
    b_audio_emitter_exists{"audio_emitter_exists"}, b_audio_emitter_free{"audio_emitter_free"},
    b_audio_is_playing{"audio_is_playing"}, b_audio_play_sound_on{"audio_play_sound_on"},
    b_audio_stop_sound{"audio_stop_sound"}, b_rectangle_in_rectangle{"rectangle_in_rectangle"},
    b_lengthdir_x{"lengthdir_x"}, b_lengthdir_y{"lengthdir_y"}, b_point_distance{"point_distance"},
    b_power{"power"}, b_draw_circle{"draw_circle"}, b_draw_line{"draw_line"};
kit::Var v_falloff_ref_dist{"falloff_ref_dist"}, v_falloff_max_dist{"falloff_max_dist"},
    v_falloff_factor{"falloff_factor"}, v_sound_id{"sound_id"}, v_volume{"volume"}, v_pitch{"pitch"},
    v_ae{"ae"}, v_in_frame{"in_frame"}, v_sound{"sound"}, v_x{"x"}, v_y{"y"}, v_sprite_width{"sprite_width"},
    v_image_angle{"image_angle"}, v_bbox_left{"bbox_left"}, v_bbox_top{"bbox_top"},
    v_bbox_right{"bbox_right"}, v_bbox_bottom{"bbox_bottom"}, v_map_range{"map_range"},
    v_get_closest_line_segment_point{"get_closest_line_segment_point"};

// The loop a line sound plays unless its room says otherwise.
constexpr int kDefaultSound = asset::sound::sndLine;

// These values must exist before Create runs, because it passes the falloff and pitch straight to
// the emitter. The inherited event goes first so that the settings here win over the parent's.
KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oLineSound_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_falloff_ref_dist, 100);
    K.SetSelf(v_falloff_max_dist, 1000);
    K.SetSelf(v_falloff_factor, 2);
    K.SetSelf(v_sound_id, kDefaultSound);
    K.SetSelf(v_volume, 1);
    K.SetSelf(v_pitch, 1);
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oLineSound_Create_0");
    K.SetSelf(v_ae, K.Call(b_audio_emitter_create));
    // Falloff and pitch reach the emitter only here. A later change to the falloff variables still
    // alters the range and gain worked out in Step, but not the emitter's own falloff.
    K.Call(b_audio_emitter_falloff, K.Self(v_ae), K.Self(v_falloff_ref_dist), K.Self(v_falloff_max_dist),
           K.Self(v_falloff_factor));
    K.Call(b_audio_emitter_pitch, K.Self(v_ae), K.Self(v_pitch));
    K.SetSelf(v_in_frame, Val::Bool(true));
    // -4 means no sound yet, so the first Step in range finds nothing playing and starts the loop.
    K.SetSelf(v_sound, -4);
}

// The point of the line nearest the camera's centre.
Val Nearest(kit::Scope& K, const Val& camX, const Val& camY) {
    const Val x = K.Self(v_x), y = K.Self(v_y), len = K.Self(v_sprite_width), a = K.Self(v_image_angle);
    // The end point follows the runner's angles, with y pointing down: a width of 200 at angle 90
    // ends at (x, y - 200).
    const Val ex = x + K.Call(b_lengthdir_x, len, a), ey = y + K.Call(b_lengthdir_y, len, a);
    return K.CallValue(K.Global(v_get_closest_line_segment_point), x, y, ex, ey, camX, camY);
}

KIT_EVENT(Step) {
    KIT_EVENT_BEGIN("kwl_Object_oLineSound_Step_0");
    const Val cam = object::oCamera;
    const Val camX = K.Get(cam, v_x), camY = K.Get(cam, v_y);
    // The margin equals the distance at which the gain reaches 0, 1100 with the defaults, so the
    // bounding box is grown by the full audible range before it is tested against the camera's
    // box.
    const Val m = K.Self(v_falloff_ref_dist) + K.Self(v_falloff_max_dist);
    K.SetSelf(v_in_frame,
              K.Call(b_rectangle_in_rectangle, K.Self(v_bbox_left) - m, K.Self(v_bbox_top) - m,
                     K.Self(v_bbox_right) + m, K.Self(v_bbox_bottom) + m, K.Get(cam, v_bbox_left),
                     K.Get(cam, v_bbox_top), K.Get(cam, v_bbox_right), K.Get(cam, v_bbox_bottom)));
    const Val ae = K.Self(v_ae);
    // Out of range the loop is muted, not stopped, so it keeps its place and needs no restart when
    // the camera returns.
    if (!K.Self(v_in_frame).Truth()) {
        K.Call(b_audio_emitter_gain, ae, 0);
        return;
    }
    const Val p = Nearest(K, camX, camY);
    const Val px = K.Get(p, v_x), py = K.Get(p, v_y);
    K.Call(b_audio_emitter_position, ae, px, py, 0);
    // Playback is checked every step in range, so a loop that has ended or was stopped elsewhere
    // is started again. The emitter is positioned first, so the sound begins at the right place.
    if (!K.Call(b_audio_is_playing, K.Self(v_sound)).Truth())
        K.SetSelf(v_sound, K.Call(b_audio_play_sound_on, ae, K.Self(v_sound_id), Val::Bool(true), 10));
    const Val ref = K.Self(v_falloff_ref_dist);
    // Maps the distance to 1 at the reference distance and 0 at the far edge; the last argument
    // keeps it within those ends. With the defaults, a distance of 600 gives 0.5, and the power of
    // 2 below turns that into a gain of 0.25 times volume.
    Val g = K.CallValue(K.Global(v_map_range), K.Call(b_point_distance, camX, camY, px, py), ref,
                        ref + K.Self(v_falloff_max_dist), 1, 0, Val::Bool(true));
    g = K.Call(b_power, g, K.Self(v_falloff_factor)) * K.Self(v_volume);
    K.Call(b_audio_emitter_gain, ae, g);
}

// The loop and its emitter end with the instance; left running, every visit to the room would add
// another endless voice and another emitter.
KIT_EVENT(CleanUp) {
    KIT_EVENT_BEGIN("kwl_Object_oLineSound_CleanUp_0");
    if (K.Call(b_audio_is_playing, K.Self(v_sound)).Truth()) K.Call(b_audio_stop_sound, K.Self(v_sound));
    // Clears the handle so that nothing afterwards can act on the stopped sound.
    K.SetSelf(v_sound, -4);
    if (K.Call(b_audio_emitter_exists, K.Self(v_ae)).Truth()) K.Call(b_audio_emitter_free, K.Self(v_ae));
}

KIT_EVENT(Draw) {
    KIT_EVENT_BEGIN("kwl_Object_oLineSound_Draw_0");
    const Val cam = object::oCamera;
    const Val p = Nearest(K, K.Get(cam, v_x), K.Get(cam, v_y));
    const Val px = K.Get(p, v_x), py = K.Get(p, v_y), ref = K.Self(v_falloff_ref_dist);
    // The inner circle marks where full gain ends and the outer one where the gain reaches 0. Both
    // are outlines, and they follow the camera along the line.
    K.Call(b_draw_circle, px, py, ref, Val::Bool(true));
    K.Call(b_draw_circle, px, py, ref + K.Self(v_falloff_max_dist), Val::Bool(true));
    const Val x = K.Self(v_x), y = K.Self(v_y), len = K.Self(v_sprite_width), a = K.Self(v_image_angle);
    K.Call(b_draw_line, x, y, x + K.Call(b_lengthdir_x, len, a), y + K.Call(b_lengthdir_y, len, a));
}
} // namespace

const kit::RoutineList& oLineSound_Routines() {
    // The names tie each function to its runner event and match those given in the event bodies;
    // an event left out of this table is not in the list handed back. The array is static because
    // the list keeps pointing to it after the return.
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oLineSound_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oLineSound_Create_0", Create),
        kit::EventRoutine("kwl_Object_oLineSound_Step_0", Step),
        kit::EventRoutine("kwl_Object_oLineSound_CleanUp_0", CleanUp),
        kit::EventRoutine("kwl_Object_oLineSound_Draw_0", Draw),
    };
    static const kit::RoutineList list{"oLineSound", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
