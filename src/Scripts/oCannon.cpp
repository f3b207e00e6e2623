// Object oCannon: a barrel that shoots worms. A worm inside starts a six-second countdown (the last two
// seconds tremble); at zero every segment inside gets the launch speed along the barrel's axis, the
// body is switched off for a tenth of a second and the barrel wobbles while a flash plays at the muzzle.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

namespace {
using kit::Val;
using namespace asset;

// Drives a cannon from one signed number, launch_timer, which Step moves and Draw reads. From 6 it
// falls while a worm segment overlaps the cannon; crossing zero fires the shot and sets it to -1,
// and it then climbs back to zero as the recoil. PreCreate sets the launch speed and the music
// switch, and Create builds the collision shape and sets the starting timer, so both have to run
// before Step. Step also writes the image scale that Draw uses for both flash and barrel.
kit::Builtin b_event_inherited{"event_inherited"}, b_physics_fixture_create{"physics_fixture_create"},
    b_physics_fixture_set_polygon_shape{"physics_fixture_set_polygon_shape"},
    b_physics_fixture_add_point{"physics_fixture_add_point"},
    b_physics_fixture_bind_ext{"physics_fixture_bind_ext"},
    b_physics_fixture_delete{"physics_fixture_delete"}, b_place_meeting{"place_meeting"}, b_power{"power"},
    b_abs{"abs"}, b_dcos{"dcos"}, b_dsin{"dsin"}, b_lengthdir_x{"lengthdir_x"}, b_lengthdir_y{"lengthdir_y"},
    b_audio_play_sound_at{"audio_play_sound_at"}, b_draw_sprite_ext{"draw_sprite_ext"},
    b_draw_self{"draw_self"};
kit::Var v_launch_speed{"launch_speed"}, v_play_music{"play_music"}, v_launch_timer{"launch_timer"},
    v_music_played{"music_played"}, v_image_angle{"image_angle"}, v_image_xscale{"image_xscale"},
    v_image_yscale{"image_yscale"}, v_phy_active{"phy_active"}, v_x{"x"}, v_y{"y"},
    v_phy_linear_velocity_x{"phy_linear_velocity_x"}, v_phy_linear_velocity_y{"phy_linear_velocity_y"},
    v_delta_time{"delta_time"}, v_paused{"paused"}, v_map_range{"map_range"}, v_xoff{"xoff"}, v_yoff{"yoff"},
    v_override_music{"override_music"}, v_MusicTrack{"MusicTrack"};

template <typename... A> Val Fn(kit::Scope& K, const kit::Var& fn, const A&... args) {
    return K.CallGlobal(fn, args...);
}

// One polygon fixture from points given clockwise on screen, bound to the cannon with the sprite's
// origin offset. The definition is freed once bound: the body keeps its own copy, and nothing else
// would ever free it.
void BindPolygon(kit::Scope& K, std::initializer_list<std::pair<double, double>> points) {
    Val fix = K.Call(b_physics_fixture_create);
    K.Call(b_physics_fixture_set_polygon_shape, fix);
    for (const auto& p : points)
        K.Call(b_physics_fixture_add_point, fix, p.first, p.second);
    // The offset moves sprite coordinates to the origin at (75, 75), so the point (0, 95) ends up
    // at (-75, 20) from the instance position.
    K.Call(b_physics_fixture_bind_ext, fix, -1, -75, -75);
    K.Call(b_physics_fixture_delete, fix);
}

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oCannon_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_launch_speed, 2000);
    K.SetSelf(v_play_music, Val::Bool(true));
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oCannon_Create_0");
    K.SetSelf(v_launch_timer, 6);
    // The points below describe the unrotated sprite, so the angle is set to zero while they are
    // bound and put back afterwards.
    Val a = K.Self(v_image_angle);
    K.SetSelf(v_image_angle, 0);
    // A physics polygon must be convex and has at most eight points, so the outline is split in
    // two: this rear block, and a long wedge below the bore that joins it at x = 55.
    BindPolygon(K, {{0, 95}, {0, 55}, {25, 15}, {55, 0}, {55, 150}, {20, 130}});
    BindPolygon(K, {{195, 100}, {295, 100}, {295, 125}, {55, 150}, {55, 125}});
    K.SetSelf(v_image_angle, a);
    K.SetSelf(v_music_played, Val::Bool(false));
}

KIT_EVENT(Step) {
    KIT_EVENT_BEGIN("kwl_Object_oCannon_Step_0");
    if (K.Global(v_paused).Truth()) return;
    // delta_time is in microseconds, so dt is in seconds: 16667 gives about 0.0167.
    Val dt = K.Self(v_delta_time) / Val(1000000);
    // A negative timer means recoil. This branch comes first, so no new countdown can run until
    // the timer is back at zero.
    if (K.Self(v_launch_timer) < Val(0)) {
        K.SetSelf(v_launch_timer, K.Self(v_launch_timer) + dt);
        if (K.Self(v_launch_timer) > Val(-0.9)) K.SetSelf(v_phy_active, Val::Bool(true));
        // The fourth power makes the wobble die out fast: w is 0.65 at -1 but only about 0.04 at
        // -0.5. Width and height change by opposite amounts, four swings a second.
        Val t = K.Call(b_power, K.Call(b_abs, K.Self(v_launch_timer)), 4);
        Val w = Val(0.65) * K.Call(b_dcos, K.Self(v_launch_timer) * Val(360 * 4)) * t;
        K.SetSelf(v_image_xscale, Val(1) + w);
        K.SetSelf(v_image_yscale, Val(1) - w);
    } else if (K.Call(b_place_meeting, K.Self(v_x), K.Self(v_y), object::oWormSegment).Truth()) {
        // Nothing here clears music_played after it is set, so the track starts at most once per
        // cannon, even if the worm leaves and returns.
        if (!K.Self(v_music_played).Truth() && K.Self(v_play_music).Truth()) {
            // Inside this loop self is the music manager, so MusicTrack and override_music are
            // read from it, not from the cannon.
            for (kit::With with(K, object::oMusicManager); with.Next();) {
                Val track = K.NewFrom(K.Self(v_MusicTrack), K.Array(sound::sndCannonMusic), Val::Bool(false));
                K.CallSelf(v_override_music, track, 0.5);
            }
            K.SetSelf(v_music_played, Val::Bool(true));
        }
        K.SetSelf(v_launch_timer, K.Self(v_launch_timer) - dt);
        if (K.Self(v_launch_timer) < Val(0)) {
            // The launch velocity in single precision, as the physics layer keeps it.
            const float lx = static_cast<float>(
                K.Call(b_lengthdir_x, K.Self(v_launch_speed), K.Self(v_image_angle)).Real());
            const float ly = static_cast<float>(
                K.Call(b_lengthdir_y, K.Self(v_launch_speed), K.Self(v_image_angle)).Real());
            // lx and ly are worked out before this loop because self becomes each segment in turn,
            // and the cannon is then reached as other. The launch speed is added to a segment's
            // own motion; segments not touching the cannon are skipped.
            for (kit::With with(K, object::oWormSegment); with.Next();) {
                Val cannon = Val::Object(SelfObject(K.OtherRef()));
                if (!K.Call(b_place_meeting, K.Self(v_x), K.Self(v_y), cannon).Truth()) continue;
                K.SetSelf(v_phy_linear_velocity_x, K.Self(v_phy_linear_velocity_x) + Val(double(lx)));
                K.SetSelf(v_phy_linear_velocity_y, K.Self(v_phy_linear_velocity_y) + Val(double(ly)));
            }
            K.SetSelf(v_phy_active, Val::Bool(false));
            // Sends the next steps into the recoil branch, which switches the body on again once
            // the timer passes -0.9.
            K.SetSelf(v_launch_timer, -1);
            K.Call(b_audio_play_sound_at, sound::sndCannonLaunch, K.Self(v_x), K.Self(v_y), 0, 1000, 10000, 1,
                   Val::Bool(false), 10);
        }
        Val s = Fn(K, v_map_range, K.Self(v_launch_timer), 2, 0, 0, 1, Val::Bool(true));
        // Eight cycles a second; sine and cosine put width and height a quarter cycle apart, each
        // moving by at most 0.025 times s.
        Val phase = K.Self(v_launch_timer) * Val(360 * 8);
        K.SetSelf(v_image_xscale, Val(1) + K.Call(b_dsin, phase) * Val(0.025) * s);
        K.SetSelf(v_image_yscale, Val(1) + K.Call(b_dcos, phase) * Val(0.025) * s);
    } else {
        // With no segment touching, the countdown starts over in full; partial time is not kept.
        K.SetSelf(v_launch_timer, 6);
    }
}

KIT_EVENT(Draw) {
    KIT_EVENT_BEGIN("kwl_Object_oCannon_Draw_0");
    // The flash lasts from -1 to -0.6, about 0.4 seconds, while f runs over frames 0 to 5.
    if (K.Self(v_launch_timer) < Val(-0.6)) {
        Val f = Fn(K, v_map_range, K.Self(v_launch_timer), -1, -0.6, 0, 5);
        K.Call(b_draw_sprite_ext, sprite::sMuzzleFlash, f,
               K.Self(v_x) + Fn(K, v_xoff, 250, 0, K.Self(v_image_angle)),
               K.Self(v_y) + Fn(K, v_yoff, 250, 0, K.Self(v_image_angle)), K.Self(v_image_xscale),
               K.Self(v_image_yscale), K.Self(v_image_angle), 16777215, 1);
    }
    // Drawn after the flash, so the barrel covers the part of it that overlaps.
    K.Call(b_draw_self);
}
} // namespace

const kit::RoutineList& oCannon_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oCannon_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oCannon_Create_0", Create),
        kit::EventRoutine("kwl_Object_oCannon_Step_0", Step),
        kit::EventRoutine("kwl_Object_oCannon_Draw_0", Draw),
    };
    static const kit::RoutineList list{"oCannon", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
