// Object oParticlesManager: the game's shared particle systems (terrain and foreground) and particle
// types, published as globals for the terrain, world and worm objects to emit with. It steps both
// systems itself at its own rate, places them at the room's layers at room start and frees them at
// clean-up.
#include <Game_Assets.h>
#include "Scripts/Scripts_Table.h"

// oParticlesManager's Room Start.
namespace oParticlesManager_Other_4 {
// Builds two particle systems and a set of particle types in Create, then steps the systems,
// places them in depth and frees them. Create keeps each handle in an instance variable and copies
// it to a global of the same name. Step uses the global handles while RoomStart and CleanUp use
// the instance's, so the two have to stay the same.
kit::ConstString Managers{"oParticlesManager_Other_4", "Managers"};
kit::ConstString Dirt{"oParticlesManager_Other_4", "Dirt"};
} // namespace oParticlesManager_Other_4

namespace {
using kit::Val;
namespace sprite = asset::sprite;

kit::Builtin b_part_system_create{"part_system_create"},
    b_part_system_automatic_update{"part_system_automatic_update"}, b_part_type_create{"part_type_create"},
    b_part_type_sprite{"part_type_sprite"}, b_part_type_size{"part_type_size"},
    b_part_type_speed{"part_type_speed"}, b_part_type_orientation{"part_type_orientation"},
    b_part_type_direction{"part_type_direction"}, b_part_type_alpha3{"part_type_alpha3"},
    b_part_type_alpha2{"part_type_alpha2"}, b_part_type_life{"part_type_life"},
    b_part_type_color1{"part_type_color1"}, b_part_type_color2{"part_type_color2"},
    b_part_type_blend{"part_type_blend"}, b_game_get_speed{"game_get_speed"},
    b_part_system_update{"part_system_update"}, b_part_system_clear{"part_system_clear"},
    b_part_system_depth{"part_system_depth"}, b_layer_get_depth{"layer_get_depth"},
    b_part_system_exists{"part_system_exists"}, b_part_system_destroy{"part_system_destroy"};
kit::Var v_particle_framerate{"particle_framerate"}, v_last_updated{"last_updated"}, v_ps_dirt{"ps_dirt"},
    v_ps_foreground{"ps_foreground"}, v_pt_sand_cloud{"pt_sand_cloud"}, v_pt_dirt{"pt_dirt"},
    v_pt_stars{"pt_stars"}, v_pt_freeze{"pt_freeze"}, v_pt_snow_cloud{"pt_snow_cloud"},
    v_pt_cloud{"pt_cloud"}, v_current_time{"current_time"};

Val False() {
    return Val::Bool(false);
}
Val True() {
    return Val::Bool(true);
}
// Life bounds in steps: the game's speed times the given seconds, asked once per bound.
void Life(kit::Scope& K, const Val& t, double lo, double hi) {
    // At a game speed of 60, bounds of 0.6 and 1.5 seconds become 36 and 90 steps. Life is counted
    // in system updates, so a system stepped at another rate stretches or shortens these times.
    K.Call(b_part_type_life, t, K.Call(b_game_get_speed, 0) * Val(lo), K.Call(b_game_get_speed, 0) * Val(hi));
}
// Keeps the new type under v on the instance, where the loop at the end of Create finds it to
// publish it.
Val NewType(kit::Scope& K, const kit::Var& v) {
    K.SetSelf(v, K.Call(b_part_type_create));
    return K.Self(v);
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oParticlesManager_Create_0");
    K.SetSelf(v_particle_framerate, 60);
    K.SetSelf(v_last_updated, 0);
    K.SetSelf(v_ps_dirt, K.Call(b_part_system_create));
    K.SetSelf(v_ps_foreground, K.Call(b_part_system_create));
    // Turned off so that Step sets the pace and not the runner.
    K.Call(b_part_system_automatic_update, K.Self(v_ps_dirt), False());
    K.Call(b_part_system_automatic_update, K.Self(v_ps_foreground), False());

    // Puffs that grow while they slow down: after 40 steps a size of 0.25 has become 1.25. They
    // stay opaque for the first half of their life and then fade to 0.
    Val t = NewType(K, v_pt_sand_cloud);
    K.Call(b_part_type_sprite, t, sprite::sSandParticle, False(), False(), True());
    K.Call(b_part_type_size, t, 0.25, 0.5, 0.025, 0);
    K.Call(b_part_type_speed, t, 2, 4, -0.075, 0);
    K.Call(b_part_type_orientation, t, 0, 360, 0, 0, False());
    K.Call(b_part_type_direction, t, 0, 360, 0, 0);
    K.Call(b_part_type_alpha3, t, 1, 1, 0);
    Life(K, t, 0.6, 1.5);

    // Shrinks away instead of fading: at -0.08 a step, size 1 is used up after 13 steps and size 2
    // after 25, both within the 30 steps of life at a game speed of 60.
    t = NewType(K, v_pt_dirt);
    K.Call(b_part_type_sprite, t, sprite::sDirtParticle, False(), False(), True());
    K.Call(b_part_type_color1, t, 2964082);
    K.Call(b_part_type_size, t, 1, 2, -0.08, 0);
    K.Call(b_part_type_speed, t, 1, 2, -0.075, 0);
    K.Call(b_part_type_orientation, t, 0, 360, 0, 0, False());
    K.Call(b_part_type_direction, t, 0, 360, 0, 0);
    Life(K, t, 0.5, 0.5);

    // The direction wiggles by up to 20 degrees, and the last orientation argument turns the
    // sprite along with its path.
    t = NewType(K, v_pt_stars);
    K.Call(b_part_type_blend, t, False());
    K.Call(b_part_type_sprite, t, sprite::sStarParticle, False(), False(), True());
    K.Call(b_part_type_color1, t, 11725823);
    K.Call(b_part_type_size, t, 0.25, 0.5, -0.015, 0);
    K.Call(b_part_type_speed, t, 2, 4, -0.075, 0);
    K.Call(b_part_type_orientation, t, 0, 360, 0, 0, True());
    K.Call(b_part_type_direction, t, 0, 360, 0, 20);
    K.Call(b_part_type_alpha2, t, 1, 0);
    Life(K, t, 2, 2);

    // Fades in over the first half of its life and then stays opaque while it shrinks: over 60
    // steps, a size of 0.5 loses 0.3 and ends at 0.2.
    t = NewType(K, v_pt_freeze);
    K.Call(b_part_type_blend, t, False());
    K.Call(b_part_type_sprite, t, sprite::sFreezeParticle, False(), False(), True());
    K.Call(b_part_type_color2, t, 16777164, 16777164);
    K.Call(b_part_type_size, t, 0.25, 0.5, -0.005, 0);
    K.Call(b_part_type_speed, t, 0.5, 1, -0.015, 0);
    K.Call(b_part_type_orientation, t, 0, 360, 1, 0, False());
    K.Call(b_part_type_direction, t, 0, 360, 0, 0);
    K.Call(b_part_type_alpha3, t, 0, 1, 1);
    Life(K, t, 1, 1);

    // Uses the same numbers as the sand cloud with another sprite; a change to one does not reach
    // the other.
    t = NewType(K, v_pt_snow_cloud);
    K.Call(b_part_type_sprite, t, sprite::sSnowParticle, False(), False(), True());
    K.Call(b_part_type_size, t, 0.25, 0.5, 0.025, 0);
    K.Call(b_part_type_speed, t, 2, 4, -0.075, 0);
    K.Call(b_part_type_orientation, t, 0, 360, 0, 0, False());
    K.Call(b_part_type_direction, t, 0, 360, 0, 0);
    K.Call(b_part_type_alpha3, t, 1, 1, 0);
    Life(K, t, 0.6, 1.5);

    // No speed or direction is set, unlike the types above. Alpha rises to 1 at mid-life and falls
    // back to 0, so a cloud appears and leaves gradually.
    t = NewType(K, v_pt_cloud);
    K.Call(b_part_type_sprite, t, sprite::sCloudParticle, False(), False(), True());
    K.Call(b_part_type_size, t, 1, 2, -0.005, 0);
    K.Call(b_part_type_orientation, t, 0, 360, 0, 0, False());
    K.Call(b_part_type_alpha3, t, 0, 1, 0);
    Life(K, t, 3, 5);

    // Runs last, once the handles exist. A system or type added above needs an entry here to reach
    // other objects.
    for (const kit::Var* v : {&v_ps_foreground, &v_ps_dirt, &v_pt_dirt, &v_pt_sand_cloud, &v_pt_snow_cloud,
                              &v_pt_stars, &v_pt_freeze, &v_pt_cloud})
        K.SetGlobal(*v, K.Self(*v));
}

// Both systems advance one step at most once per game step and at most particle_framerate times a
// second.
KIT_EVENT(Step) {
    KIT_EVENT_BEGIN("kwl_Object_oParticlesManager_Step_0");
    const Val now = K.BuiltinGlobal(v_current_time);
    // At 60 updates a second the gap is 16.67 ms: after an update at 1000, a step at 1016 does
    // nothing and one at 1017 updates. The time stored is now and not the due time, so a late step
    // is not made up with extra updates.
    if (now >= K.Self(v_last_updated) + Val(1000) / K.Self(v_particle_framerate)) {
        K.SetSelf(v_last_updated, now);
        K.Call(b_part_system_update, K.Global(v_ps_dirt));
        K.Call(b_part_system_update, K.Global(v_ps_foreground));
    }
}

// Clearing restores the systems' defaults, automatic update included, so from here on the runner
// steps them each frame as well as Step does.
KIT_EVENT(RoomStart) {
    KIT_EVENT_BEGIN("kwl_Object_oParticlesManager_Other_4");
    K.Call(b_part_system_clear, K.Self(v_ps_dirt));
    K.Call(b_part_system_clear, K.Self(v_ps_foreground));
    // The depths are set after the clears, which would put them back to the default. They are
    // taken from the room's layers by name, so renaming a layer means changing the string too.
    K.Call(b_part_system_depth, K.Self(v_ps_dirt),
           K.Call(b_layer_get_depth, oParticlesManager_Other_4::Dirt));
    K.Call(b_part_system_depth, K.Self(v_ps_foreground),
           K.Call(b_layer_get_depth, oParticlesManager_Other_4::Managers));
}

KIT_EVENT(CleanUp) {
    KIT_EVENT_BEGIN("kwl_Object_oParticlesManager_CleanUp_0");
    // Each system is checked by itself, so one that is already gone does not keep the other from
    // being freed.
    if (K.Call(b_part_system_exists, K.Self(v_ps_dirt)).Truth())
        K.Call(b_part_system_destroy, K.Self(v_ps_dirt));
    if (K.Call(b_part_system_exists, K.Self(v_ps_foreground)).Truth())
        K.Call(b_part_system_destroy, K.Self(v_ps_foreground));
}
} // namespace

const kit::RoutineList& oParticlesManager_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oParticlesManager_Create_0", Create),
        kit::EventRoutine("kwl_Object_oParticlesManager_Step_0", Step),
        kit::EventRoutine("kwl_Object_oParticlesManager_Other_4", RoomStart),
        kit::EventRoutine("kwl_Object_oParticlesManager_CleanUp_0", CleanUp),
    };
    static const kit::RoutineList list{"oParticlesManager", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
