// Object oMushroom: a bouncy cap on a slide joint to a base body made under it. The joint's motor is a
// spring that holds the cap at its rest point; a landing that pushes it more than 50 pixels down kicks
// it up at the bounce speed until it has risen 100 pixels above. The cap cancels its own weight.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

namespace {
using kit::Val;
using namespace asset;

// Drives a cap against a base body, with Create, Step, Draw and CleanUp sharing their state in
// instance variables. Create makes the base and the joint and seeds basex, basey and base_dist, so
// Draw has values before the first Step. Step reads the base's position back from the joint,
// measures how far the cap sits from it along the up axis and sets the motor from that signed
// distance. Draw turns the same distance into squash and stretch.
kit::Builtin b_event_inherited{"event_inherited"}, b_instance_create_depth{"instance_create_depth"},
    b_instance_exists{"instance_exists"}, b_instance_destroy{"instance_destroy"},
    b_physics_joint_prismatic_create{"physics_joint_prismatic_create"},
    b_physics_joint_get_value{"physics_joint_get_value"},
    b_physics_joint_set_value{"physics_joint_set_value"}, b_physics_joint_delete{"physics_joint_delete"},
    b_physics_apply_force{"physics_apply_force"}, b_lengthdir_x{"lengthdir_x"}, b_lengthdir_y{"lengthdir_y"},
    b_point_distance{"point_distance"}, b_point_direction{"point_direction"},
    b_angle_difference{"angle_difference"}, b_abs{"abs"}, b_lerp{"lerp"},
    b_draw_sprite_ext{"draw_sprite_ext"};
kit::Var v_bounce_speed{"bounce_speed"}, v_hole_decal{"hole_decal"}, v_dir{"dir"}, v_bouncing{"bouncing"},
    v_basex{"basex"}, v_basey{"basey"}, v_base_dist{"base_dist"}, v_base{"base"}, v_joint{"joint"},
    v_decals{"decals"}, v_set_mask_sprite{"set_mask_sprite"}, v_set_position{"set_position"},
    v_draw_decals{"draw_decals"}, v_sprite_index{"sprite_index"}, v_image_angle{"image_angle"},
    v_image_xscale{"image_xscale"}, v_image_yscale{"image_yscale"}, v_image_blend{"image_blend"},
    v_skin_opacity{"skin_opacity"}, v_x{"x"}, v_y{"y"}, v_depth{"depth"}, v_id{"id"},
    v_phy_active{"phy_active"}, v_phy_mass{"phy_mass"}, v_phy_com_x{"phy_com_x"}, v_phy_com_y{"phy_com_y"},
    v_paused{"paused"}, v_map_range{"map_range"}, v_get_total_gravity{"get_total_gravity"},
    v_do_sound_at{"do_sound_at"};

template <typename... A> Val Fn(kit::Scope& K, const kit::Var& fn, const A&... args) {
    return K.CallGlobal(fn, args...);
}

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oMushroom_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_bounce_speed, 50);
    K.SetSelf(v_hole_decal, sprite::sAltHoleDecal);
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oMushroom_Create_0");
    K.Call(b_event_inherited);
    // Nothing in this object makes decals, so the inherited Create has to run before this call.
    K.CallMethod(K.Self(v_decals), v_set_mask_sprite, K.Self(v_sprite_index), 4);
    K.SetSelf(v_dir, K.Self(v_image_angle) + Val(90));
    K.SetSelf(v_bouncing, Val::Bool(false));
    K.SetSelf(v_basex, K.Self(v_x));
    K.SetSelf(v_basey, K.Self(v_y));
    K.SetSelf(v_base_dist, 0);
    K.SetSelf(v_base,
              K.Call(b_instance_create_depth, K.Self(v_x), K.Self(v_y), K.Self(v_depth), object::oPhys));
    const Val ys = K.Self(v_image_yscale);
    // The axis in single precision, as the physics layer takes it.
    const float ax = static_cast<float>(K.Call(b_lengthdir_x, 1, K.Self(v_dir)).Real());
    const float ay = static_cast<float>(K.Call(b_lengthdir_y, 1, K.Self(v_dir)).Real());
    // The travel limits scale with image_yscale: at scale 2 they are -300 and 500. They lie beyond
    // the -50 and 100 marks that Step tests, so the cap can reach both marks before a limit stops
    // it.
    Val in[] = {K.Self(v_base),
                K.Self(v_id),
                K.Self(v_x),
                K.Self(v_y),
                Val(double(ax)),
                Val(double(ay)),
                Val(-150) * ys,
                Val(250) * ys,
                Val::Bool(true),
                0,
                0,
                Val::Bool(true),
                Val::Bool(false)};
    K.SetSelf(v_joint, K.CallN(b_physics_joint_prismatic_create, 13, in));
}

KIT_EVENT(Step) {
    KIT_EVENT_BEGIN("kwl_Object_oMushroom_Step_0");
    K.Call(b_event_inherited);
    if (K.Global(v_paused).Truth()) return;
    K.SetSelf(v_dir, K.Self(v_image_angle) + Val(90));
    // The joint needs both bodies, so without a base the cap's physics are switched off and the
    // step ends before the joint is read.
    if (!K.Call(b_instance_exists, K.Self(v_base)).Truth()) {
        K.SetSelf(v_phy_active, Val::Bool(false));
        return;
    }
    K.SetSelf(v_phy_active, Val::Bool(true));
    const Val joint = K.Self(v_joint), ys = K.Self(v_image_yscale);
    K.SetSelf(v_basex, K.Call(b_physics_joint_get_value, joint, 0));
    K.SetSelf(v_basey, K.Call(b_physics_joint_get_value, joint, 1));
    const Val x = K.Self(v_x), y = K.Self(v_y), bx = K.Self(v_basex), by = K.Self(v_basey);
    // The distance gets its sign from the side the cap is on. With image_angle 0, dir is 90; a cap
    // 20 pixels below its base lies in direction 270, which is 180 degrees off, so dist becomes
    // -20.
    Val dist = K.Call(b_point_distance, x, y, bx, by);
    if (K.Call(b_abs, K.Call(b_angle_difference, K.Self(v_dir), K.Call(b_point_direction, bx, by, x, y))) >
        Val(90))
        dist = -dist;
    K.SetSelf(v_base_dist, dist);
    // At scale 1 and a bounce speed of 50, a dist of -60 sets value 14 to 100 times the mass and
    // value 7 to 50. Both stay in force on later steps, because the spring below is skipped while
    // bouncing is set.
    if (dist < Val(-50) * ys) {
        K.Call(b_physics_joint_set_value, joint, 14, K.Self(v_bounce_speed) * Val(2) * K.Self(v_phy_mass));
        K.Call(b_physics_joint_set_value, joint, 7, K.Self(v_bounce_speed));
        // The flag keeps the sound to one per bounce, though the cap may stay under the mark for
        // several steps.
        if (!K.Self(v_bouncing).Truth()) {
            K.SetSelf(v_bouncing, Val::Bool(true));
            Fn(K, v_do_sound_at, sound::sndBounce, x, y, Val(), Val(), 1000);
        }
    }
    // Tested before the spring, so that the spring takes over in the same step the bounce ends.
    if (dist > Val(100) * ys) K.SetSelf(v_bouncing, Val::Bool(false));
    if (!K.Self(v_bouncing).Truth()) {
        Val f = Fn(K, v_map_range, dist, 0, Val(150) * ys, 2, 10, Val::Bool(true));
        K.Call(b_physics_joint_set_value, joint, 14, f * K.Self(v_phy_mass));
        // The speed points back to the rest point and grows with the distance: 40 pixels above
        // gives -2, 40 below gives 2.
        K.Call(b_physics_joint_set_value, joint, 7, -dist * Val(0.05));
    }
    // Applied while bouncing and at rest alike, at the centre of mass so that it adds no spin.
    Val g = Fn(K, v_get_total_gravity, x, y, K.Self(v_id), Val());
    K.Call(b_physics_apply_force, K.Self(v_phy_com_x), K.Self(v_phy_com_y), -K.Get(g, v_x), -K.Get(g, v_y));
}

KIT_EVENT(Draw) {
    KIT_EVENT_BEGIN("kwl_Object_oMushroom_Draw_0");
    const Val xs = K.Self(v_image_xscale), ys = K.Self(v_image_yscale), d = K.Self(v_base_dist);
    // Height and width run opposite ways over the same range: at scale 1, a distance of -150 gives
    // half the height and 1.5 times the width, and 200 gives 1.5 times the height and 0.85 of the
    // width.
    const Val sy = Fn(K, v_map_range, d, Val(-150) * ys, Val(200) * ys, 0.5, 1.5) * ys;
    const Val sx = Fn(K, v_map_range, d, Val(200) * ys, Val(-150) * ys, 0.85, 1.5) * xs;
    const Val spr = K.Self(v_sprite_index), angle = K.Self(v_image_angle), blend = K.Self(v_image_blend);
    // The cap takes a tenth of the stretch: xs 1 and sx 1.5 give 1.05.
    const Val capx = K.Call(b_lerp, xs, sx, 0.1), capy = K.Call(b_lerp, ys, sy, 0.1);
    K.Call(b_draw_sprite_ext, spr, 3, K.Self(v_x), K.Self(v_y), capx, capy, angle, blend, 1);
    K.Call(b_draw_sprite_ext, spr, 5, K.Self(v_basex), K.Self(v_basey), xs, -ys, angle, blend, 1);
    K.Call(b_draw_sprite_ext, spr, 2, K.Self(v_basex), K.Self(v_basey), sx, sy, angle, blend, 1);
    K.CallMethod(K.Self(v_decals), v_set_position);
    // The holes, once the decal system draws them.
    if (!K.Get(K.Self(v_decals), v_draw_decals).IsUndefined()) K.CallMethod(K.Self(v_decals), v_draw_decals);
    K.Call(b_draw_sprite_ext, spr, 1, K.Self(v_x), K.Self(v_y), capx, capy, angle, blend,
           K.Self(v_skin_opacity));
}

// The joint and the base body belong to the mushroom: they go with it, or the base would stay in the
// room as a body nobody owns.
KIT_EVENT(CleanUp) {
    KIT_EVENT_BEGIN("kwl_Object_oMushroom_CleanUp_0");
    K.Call(b_physics_joint_delete, K.Self(v_joint));
    // The base may already be gone, as in Step. Without an argument instance_destroy acts on the
    // current instance, so it has to run inside the With, where that is the base and not the
    // mushroom.
    if (K.Call(b_instance_exists, K.Self(v_base)).Truth())
        for (kit::With with(K, K.Self(v_base)); with.Next();)
            K.Call(b_instance_destroy);
}
} // namespace

const kit::RoutineList& oMushroom_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oMushroom_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oMushroom_Create_0", Create),
        kit::EventRoutine("kwl_Object_oMushroom_Step_0", Step),
        kit::EventRoutine("kwl_Object_oMushroom_Draw_0", Draw),
        kit::EventRoutine("kwl_Object_oMushroom_CleanUp_0", CleanUp),
    };
    static const kit::RoutineList list{"oMushroom", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
