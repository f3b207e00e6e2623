// oPlanetCore: a core that erupts when a worm touches it, sending three jets (oErruption) out at the
// touching segment's distance and direction, then resting for two seconds. Each jet grows and shrinks
// along its curve over four seconds and pushes every worm segment inside it outward.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

// oPlanetCore's collision with oWormSegment.
namespace oPlanetCore_Collision_oWormSegment {
kit::ConstString BG_Objects{"oPlanetCore_Collision_oWormSegment", "BG_Objects"};
} // namespace oPlanetCore_Collision_oWormSegment

namespace {
using kit::Val;
using namespace asset;

kit::Builtin b_event_inherited{"event_inherited"}, b_point_direction{"point_direction"},
    b_point_distance{"point_distance"}, b_random_range{"random_range"}, b_lengthdir_x{"lengthdir_x"},
    b_lengthdir_y{"lengthdir_y"}, b_instance_create_layer{"instance_create_layer"},
    b_animcurve_get_channel{"animcurve_get_channel"},
    b_animcurve_channel_evaluate{"animcurve_channel_evaluate"}, b_audio_play_sound_at{"audio_play_sound_at"},
    b_choose{"choose"}, b_instance_destroy{"instance_destroy"}, b_place_meeting{"place_meeting"},
    b_physics_apply_force{"physics_apply_force"}, b_draw_self{"draw_self"}, b_floor{"floor"},
    b_get_timer{"get_timer"};
kit::Var v_last_erruption{"last_erruption"}, v_x{"x"}, v_y{"y"}, v_image_angle{"image_angle"},
    v_timer{"timer"}, v_force{"force"}, v_espeed{"espeed"}, v_acx{"acx"}, v_acy{"acy"}, v_visible{"visible"},
    v_image_xscale{"image_xscale"}, v_image_yscale{"image_yscale"}, v_delta_time{"delta_time"},
    v_paused{"paused"}, v_struct_34{"___struct___34"};

// current_time: whole milliseconds of the runner's clock.
Val CurrentTime(kit::Scope& K) {
    // get_timer counts microseconds, so dividing by 1000 and flooring gives milliseconds: 2345678
    // becomes 2345.
    return K.Call(b_floor, K.Call(b_get_timer) / Val(1000));
}

// The jet's creation struct {image_angle, timer}.
KIT_ROUTINE(struct_34) {
    KIT_BEGIN("kwl_Script____struct___34@kwl_Object_oPlanetCore_Collision_oWormSegment", 2);
    // The arguments come in the order CollisionSegment passes them to K.Literal: the angle, then
    // the starting timer.
    K.SetSelf(v_image_angle, K.Arg(0));
    K.SetSelf(v_timer, K.Arg(1));
    return K.Return();
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oPlanetCore_Create_0");
    // Zero is compared with the running clock, so a touch has no effect until that clock has
    // passed 2000 ms.
    K.SetSelf(v_last_erruption, 0);
}

KIT_EVENT(CollisionSegment) {
    KIT_EVENT_BEGIN("kwl_Object_oPlanetCore_Collision_oWormSegment");
    const Val now = CurrentTime(K);
    // The comparison is strict: after an eruption at 5000, a touch at 7000 is ignored and one at
    // 7001 erupts.
    if (!(K.Self(v_last_erruption) + Val(2000) < now)) return;
    // Stored before the jets are made, so another segment touching at the same moment fails the
    // test above and starts no second eruption.
    K.SetSelf(v_last_erruption, now);
    const Val segment = Val::Object(SelfObject(K.OtherRef()));
    const Val x = K.Self(v_x), y = K.Self(v_y), sx = K.Get(segment, v_x), sy = K.Get(segment, v_y);
    const Val dir = K.Call(b_point_direction, x, y, sx, sy), dist = K.Call(b_point_distance, x, y, sx, sy);
    for (int i = 0; i < 3; ++i) {
        // The random spread grows with i: the first jet points exactly at the segment, the second
        // strays up to 5 degrees and the third up to 10.
        const Val a = dir + K.Call(b_random_range, -5, 5) * Val(i);
        // A negative timer delays the jet. At 0.25 per second, 0, -0.05 and -0.1 give starts after
        // 0, 0.2 and 0.4 seconds.
        const Val made = K.Literal(v_struct_34, struct_34, a, Val(-0.05 * i));
        K.Call(b_instance_create_layer, x + K.Call(b_lengthdir_x, dist, a),
               y + K.Call(b_lengthdir_y, dist, a), oPlanetCore_Collision_oWormSegment::BG_Objects,
               object::oErruption, made);
    }
}

KIT_EVENT(ErruptionPreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oErruption_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_force, 10);
    K.SetSelf(v_espeed, 0.25);
    // Default for a jet created without a struct; the creation struct's timer replaces it before
    // Create runs.
    K.SetSelf(v_timer, 0);
}

KIT_EVENT(ErruptionCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oErruption_Create_0");
    K.SetSelf(v_acx, K.Call(b_animcurve_get_channel, curve::acJet, 0));
    K.SetSelf(v_acy, K.Call(b_animcurve_get_channel, curve::acJet, 1));
    // Played on creation, so the sound of a delayed jet begins before the jet shows. The random
    // pitch and choice of sound keep the three from sounding identical.
    Val in[] = {K.Call(b_choose, sound::sndJetA, sound::sndJetB),
                K.Self(v_x),
                K.Self(v_y),
                0,
                1000,
                10000,
                1,
                Val::Bool(false),
                10,
                2,
                0,
                K.Call(b_random_range, 0.9, 1.1)};
    K.CallN(b_audio_play_sound_at, 12, in);
}

KIT_EVENT(ErruptionStep) {
    KIT_EVENT_BEGIN("kwl_Object_oErruption_Step_0");
    // Returning before the timer advances freezes the jet at its current size, and it pushes
    // nothing while paused.
    if (K.Global(v_paused).Truth()) return;
    // The timer is a position along the curves, not seconds: a step of 16000 microseconds adds
    // 0.016 * 0.25 = 0.004.
    K.SetSelf(v_timer, K.Self(v_timer) + K.Self(v_delta_time) / Val(1000000) * K.Self(v_espeed));
    const Val timer = K.Self(v_timer);
    // A jet still waiting is hidden and leaves here, so it neither grows nor pushes.
    if (timer < Val(0)) {
        K.SetSelf(v_visible, Val::Bool(false));
        return;
    }
    K.SetSelf(v_visible, Val::Bool(true));
    // The scale also resizes the collision mask, so it must be set before place_meeting below for
    // the pushed area to match the drawn jet.
    K.SetSelf(v_image_xscale, K.Call(b_animcurve_channel_evaluate, K.Self(v_acx), timer));
    K.SetSelf(v_image_yscale, K.Call(b_animcurve_channel_evaluate, K.Self(v_acy), timer));
    // instance_destroy does not end the running event; the code below still executes in this step.
    if (timer > Val(1)) K.Call(b_instance_destroy);
    // Worked out before the with loop, where Self becomes the segment and the jet's force and
    // angle are no longer at hand. An angle of 90 gives fx 0 and fy -10, up the screen.
    const Val fx = K.Call(b_lengthdir_x, K.Self(v_force), K.Self(v_image_angle));
    const Val fy = K.Call(b_lengthdir_y, K.Self(v_force), K.Self(v_image_angle));
    for (kit::With with(K, object::oWormSegment); with.Next();) {
        // Inside the loop Other is the jet running this Step. Testing against that instance rather
        // than the object keeps overlapping jets apart, so each adds its own push.
        const Val jet = Val::Object(SelfObject(K.OtherRef()));
        if (K.Call(b_place_meeting, K.Self(v_x), K.Self(v_y), jet).Truth())
            K.Call(b_physics_apply_force, K.Self(v_x), K.Self(v_y), fx, fy);
    }
}

KIT_EVENT(ErruptionDraw) {
    KIT_EVENT_BEGIN("kwl_Object_oErruption_Draw_0");
    // Having a Draw event turns off the default drawing, so the sprite must be drawn explicitly.
    K.Call(b_draw_self);
}
} // namespace

const kit::RoutineList& oPlanetCore_Routines() {
    // Holds the handlers of both the core and its jets. The names match those given to
    // KIT_EVENT_BEGIN and KIT_BEGIN above, so change them together.
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oPlanetCore_Create_0", Create),
        kit::EventRoutine("kwl_Object_oPlanetCore_Collision_oWormSegment", CollisionSegment),
        kit::ScriptRoutine("kwl_Script____struct___34@kwl_Object_oPlanetCore_Collision_oWormSegment",
                           struct_34, true),
        kit::EventRoutine("kwl_Object_oErruption_PreCreate_0", ErruptionPreCreate),
        kit::EventRoutine("kwl_Object_oErruption_Create_0", ErruptionCreate),
        kit::EventRoutine("kwl_Object_oErruption_Step_0", ErruptionStep),
        kit::EventRoutine("kwl_Object_oErruption_Draw_0", ErruptionDraw),
    };
    // Static, like the array it points to, so the returned reference stays valid after the call.
    static const kit::RoutineList list{"oPlanetCore", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
