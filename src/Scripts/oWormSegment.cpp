// Object oWormSegment: one physics body of a worm's chain. It carries pulses from the head toward the
// tail, keeps its spacing, width and heading from its neighbours, digs through diggable ground with
// friction joints, and pushes and bounces off the segments of other worms.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

namespace oWormSegment_Create_0 {
// Channel names looked up in the acWormPulse curve by Create; they have to match the names in that
// asset.
kit::ConstString move{"oWormSegment_Create_0", "move"};
kit::ConstString size{"oWormSegment_Create_0", "size"};
} // namespace oWormSegment_Create_0

namespace {
using kit::Val;
// GameMaker's noone. It marks a missing parent (the front of a chain) or a missing child (its
// tail).
const Val kNoone = -4;

kit::Builtin b_event_inherited{"event_inherited"}, b_animcurve_get_channel{"animcurve_get_channel"},
    b_animcurve_channel_evaluate{"animcurve_channel_evaluate"}, b_ds_map_create{"ds_map_create"},
    b_ds_list_create{"ds_list_create"}, b_ds_map_destroy{"ds_map_destroy"},
    b_ds_list_destroy{"ds_list_destroy"}, b_ds_list_clear{"ds_list_clear"}, b_ds_list_size{"ds_list_size"},
    b_ds_list_find_value{"ds_list_find_value"}, b_ds_list_find_index{"ds_list_find_index"},
    b_ds_list_delete{"ds_list_delete"}, b_ds_map_find_first{"ds_map_find_first"},
    b_ds_map_find_next{"ds_map_find_next"}, b_ds_map_find_value{"ds_map_find_value"},
    b_ds_map_set{"ds_map_set"}, b_ds_map_delete{"ds_map_delete"}, b_draw_arrow{"draw_arrow"},
    b_draw_self{"draw_self"}, b_point_distance{"point_distance"}, b_point_direction{"point_direction"},
    b_lengthdir_x{"lengthdir_x"}, b_lengthdir_y{"lengthdir_y"}, b_angle_difference{"angle_difference"},
    b_lerp{"lerp"}, b_min{"min"}, b_max{"max"}, b_abs{"abs"}, b_irandom{"irandom"},
    b_is_undefined{"is_undefined"}, b_instance_exists{"instance_exists"},
    b_instance_position{"instance_position"}, b_position_meeting{"position_meeting"},
    b_place_meeting{"place_meeting"}, b_instance_place_list{"instance_place_list"},
    b_instance_position_list{"instance_position_list"}, b_physics_apply_force{"physics_apply_force"},
    b_physics_test_overlap{"physics_test_overlap"},
    b_physics_joint_friction_create{"physics_joint_friction_create"},
    b_physics_joint_delete{"physics_joint_delete"}, b_game_get_speed{"game_get_speed"};

// State kept on each segment. The pulse timer and pulse_time are in seconds, while the propagation
// delay is a fraction of pulse_time. digging is rewritten by every get_dig_colliding call;
// last_digging is the copy taken by init_dig and pulse_finished, so comparing the two shows a
// crossing into or out of ground.
kit::Var v_repulsion_force{"repulsion_force"}, v_collider_radius{"collider_radius"},
    v_pulse_time{"pulse_time"}, v_pulse_propagation_delay{"pulse_propagation_delay"}, v_worm{"worm"},
    v_buoyancy{"buoyancy"}, v_impact_system{"impact_system"}, v_phy_fixed_rotation{"phy_fixed_rotation"},
    v_parent_segment{"parent_segment"}, v_child_segment{"child_segment"}, v_segment_length{"segment_length"},
    v_segment_width{"segment_width"}, v_segment_direction{"segment_direction"},
    v_other_worm_repulse_distance{"other_worm_repulse_distance"},
    v_other_worm_repulse_force{"other_worm_repulse_force"}, v_pulse{"pulse"}, v_pulse_timer{"pulse_timer"},
    v_pulse_target_x{"pulse_target_x"}, v_pulse_target_y{"pulse_target_y"}, v_pulse_start_x{"pulse_start_x"},
    v_pulse_start_y{"pulse_start_y"}, v_pulse_last_moved_x{"pulse_last_moved_x"},
    v_pulse_last_moved_y{"pulse_last_moved_y"}, v_pulse_dist{"pulse_dist"},
    v_pulse_move_curve{"pulse_move_curve"}, v_pulse_size_curve{"pulse_size_curve"}, v_pulse_to{"pulse_to"},
    v_pulse_finished{"pulse_finished"}, v_digging{"digging"}, v_last_digging{"last_digging"},
    v_dig_joints{"dig_joints"}, v_dig_colliding{"dig_colliding"}, v_swimming{"swimming"},
    v_get_dig_colliding{"get_dig_colliding"}, v_remove_dig_joints{"remove_dig_joints"},
    v_add_dig_joints{"add_dig_joints"}, v_apply_dig_joint_motion{"apply_dig_joint_motion"},
    v_init_dig{"init_dig"}, v_last_fx{"last_fx"}, v_last_fy{"last_fy"}, v_segment_index{"segment_index"};
kit::Var v_x{"x"}, v_y{"y"}, v_id{"id"}, v_phy_position_x{"phy_position_x"},
    v_phy_position_y{"phy_position_y"}, v_phy_rotation{"phy_rotation"}, v_phy_com_x{"phy_com_x"},
    v_phy_com_y{"phy_com_y"}, v_phy_speed_x{"phy_speed_x"}, v_phy_speed_y{"phy_speed_y"},
    v_phy_mass{"phy_mass"}, v_phy_angular_velocity{"phy_angular_velocity"},
    v_phy_collision_x{"phy_collision_x"}, v_phy_collision_y{"phy_collision_y"}, v_image_angle{"image_angle"},
    v_delta_time{"delta_time"}, v_paused{"paused"};
// Read from the ground instance, not from the segment: diggable filters the collision list, soft
// lets any segment in, and dig_joint_force sets the strength of the friction joint.
kit::Var v_diggable{"diggable"}, v_soft{"soft"}, v_dig_joint_force{"dig_joint_force"}, v_dig{"dig"},
    v_enter_dig_effect{"enter_dig_effect"}, v_exit_dig_effect{"exit_dig_effect"};
kit::Var v_check_impact{"check_impact"}, v_update{"update"}, v_subtract{"subtract"}, v_add{"add"},
    v_normalize{"normalize"}, v_multiplyBy{"multiplyBy"}, v_dot{"dot"}, v_g_Vector2Utils{"g_Vector2Utils"},
    v_map_range{"map_range"}, v_rlerp{"rlerp"},
    v_get_closest_line_segment_point{"get_closest_line_segment_point"},
    v_get_closest_line_point{"get_closest_line_point"}, v_get_velocity_at_point{"get_velocity_at_point"},
    v_get_total_gravity{"get_total_gravity"}, v_struct38{"___struct___38"},
    v_PhysImpactSystem{"PhysImpactSystem"}, v_Vector2{"Vector2"};

const Val kDiggable = asset::object::oDiggable, kSolid = asset::object::oSolid,
          kWater = asset::object::oWater, kSegment = asset::object::oWormSegment;

// A global function of the script library: name(args).
template <typename... A> Val Library(kit::Scope& K, const kit::Var& fn, const A&... args) {
    return K.CallGlobal(fn, args...);
}
bool Exists(kit::Scope& K, const Val& instance) {
    // False for noone and for an instance that has been destroyed, so one test covers both a
    // missing and a dead neighbour.
    return K.Call(b_instance_exists, instance).Truth();
}
Val True() {
    return Val::Bool(true);
}
Val False() {
    return Val::Bool(false);
}

// Element i of one of self's built-in array variables (`phy_collision_x[0]`).
Val SelfElement(kit::Scope& K, const kit::Var& v, int i) {
    // The slot index goes straight to the runtime lookup, which writes the element into out.
    Val out;
    GetVariableOfObject(K.SelfObj(), v.Id(), i, &out, false, false);
    return out;
}

// ---- struct literal {x, y} of the Step -------------------------------------------------------------

KIT_ROUTINE(struct38) {
    // Self is the new struct here. OtherWorms uses it to give a segment without a parent a point
    // with the same x and y fields as the library's closest-point result.
    KIT_BEGIN("kwl_Script____struct___38@kwl_Object_oWormSegment_Step_0", 2);
    K.SetSelf(v_x, K.Arg(0));
    K.SetSelf(v_y, K.Arg(1));
    return K.Return();
}

// ---- digging ----------------------------------------------------------------------------------------

KIT_ROUTINE(get_dig_colliding) {
    // Refills the shared dig_colliding list for a position and updates digging from it. The
    // returned value is that same list, not a copy, so the next call overwrites what an earlier
    // caller was given.
    KIT_BEGIN("kwl_Script_get_dig_colliding@kwl_Object_oWormSegment_Create_0", 2);
    Val px = K.Arg(0), py = K.Arg(1), list = K.Self(v_dig_colliding);
    // The list functions below append to the list, so without this the ground of earlier calls
    // would stay in it.
    K.Call(b_ds_list_clear, list);
    // The test depends on the previous state. A segment outside ground starts digging when the
    // point itself is inside a diggable; one that digs already goes on until its whole collision
    // mask is clear. This keeps the state from flickering at the edge of the ground.
    if (K.Self(v_digging).Truth())
        K.Call(b_instance_place_list, px, py, kDiggable, list, False());
    else
        K.Call(b_instance_position_list, px, py, kDiggable, list, False());
    // Deleting shifts the later entries down, so the index moves on just when an entry is kept.
    // With [A, B, C] and B not diggable, C drops into slot 1 and is tested next with i still 1.
    for (Val i = 0; i < K.Call(b_ds_list_size, list);) {
        if (!K.Get(K.Call(b_ds_list_find_value, list, i), v_diggable).Truth())
            K.Call(b_ds_list_delete, list, i);
        else
            i = i + Val(1);
    }
    // Must come after the filtering, so that ground with diggable switched off does not count, and
    // after the test above, which needs the old value.
    K.SetSelf(v_digging, Val::Bool(K.Call(b_ds_list_size, list) > Val(0)));
    return K.Return(list);
}

// Drops the joints to ground that the segment no longer touches at the given position. The refresh
// on the way in also updates digging, which the callers rely on afterwards.
KIT_ROUTINE(remove_dig_joints) {
    KIT_BEGIN("kwl_Script_remove_dig_joints@kwl_Object_oWormSegment_Create_0", 2);
    K.CallSelf(v_get_dig_colliding, K.Arg(0), K.Arg(1));
    Val joints = K.Self(v_dig_joints), list = K.Self(v_dig_colliding);
    Val key = K.Call(b_ds_map_find_first, joints);
    // An empty map gives undefined at once, so the loop is skipped.
    while (!key.IsUndefined()) {
        if (K.Call(b_ds_list_find_index, list, key) == Val(-1)) {
            // The map holds the joint's id, so the joint has to be deleted before its entry goes.
            K.Call(b_physics_joint_delete, K.Call(b_ds_map_find_value, joints, key));
            // The following key is looked up while the current one is still in the map; after the
            // delete there would be nothing to step on from.
            Val next = K.Call(b_ds_map_find_next, joints, key);
            K.Call(b_ds_map_delete, joints, key);
            key = next;
        } else {
            key = K.Call(b_ds_map_find_next, joints, key);
        }
    }
    return K.Return();
}

// Joins the segment to the ground at the given position and returns whether any of it could be
// entered. That is narrower than digging, which get_dig_colliding sets for all diggable ground
// found, including hard ground skipped below.
KIT_ROUTINE(add_dig_joints) {
    KIT_BEGIN("kwl_Script_add_dig_joints@kwl_Object_oWormSegment_Create_0", 2);
    Val digs = False();
    K.CallSelf(v_get_dig_colliding, K.Arg(0), K.Arg(1));
    Val joints = K.Self(v_dig_joints), list = K.Self(v_dig_colliding), parent = K.Self(v_parent_segment);
    for (Val i = 0; i < K.Call(b_ds_list_size, list); i = i + Val(1)) {
        Val d = K.Call(b_ds_list_find_value, list, i);
        // Hard ground is entered only behind a segment that digs already; the head always enters.
        if (!K.Get(d, v_soft).Truth() && Exists(K, parent) && !K.Get(parent, v_digging).Truth()) continue;
        digs = True();
        // The map is keyed by the ground instance and holds at most one joint for each, so
        // repeated calls while inside the same ground add nothing.
        if (K.Call(b_is_undefined, K.Call(b_ds_map_find_value, joints, d)).Truth()) {
            Val force = K.Get(d, v_dig_joint_force);
            // The joint is anchored at the ground's centre of mass, with the same number as
            // maximum force and maximum torque. The final False turns off collision between the
            // two bodies, which is what lets the segment move into the ground.
            K.Call(b_ds_map_set, joints, d,
                   K.Call(b_physics_joint_friction_create, K.Self(v_id), d, K.Get(d, v_phy_com_x),
                          K.Get(d, v_phy_com_y), force, force, False()));
        }
    }
    return K.Return(digs);
}

// Carries the segment along with the ground it is joined to, and loads that ground with the
// segment's weight. Step calls it once a step, after the pulse has moved the segment; each joined
// ground instance adds its own share.
KIT_ROUTINE(apply_dig_joint_motion) {
    KIT_BEGIN("kwl_Script_apply_dig_joint_motion@kwl_Object_oWormSegment_Create_0", 0);
    Val joints = K.Self(v_dig_joints);
    for (Val d = K.Call(b_ds_map_find_first, joints); !d.IsUndefined();
         d = K.Call(b_ds_map_find_next, joints, d)) {
        // A destroyed diggable keeps its key until remove_dig_joints next drops it, so dead
        // instances are passed over here.
        if (!Exists(K, d)) continue;
        // Physics angular velocity is in degrees per second; dividing by the game speed gives
        // degrees per step. 60 degrees per second at 60 steps per second is 1 degree a step.
        Val w = K.Get(d, v_phy_angular_velocity) / K.Call(b_game_get_speed, 0);
        // The two zeros leave out the ground's linear speed, so the segment's own position follows
        // the rotation alone.
        Val v = Library(K, v_get_velocity_at_point, K.Self(v_phy_position_x), K.Self(v_phy_position_y),
                        K.Get(d, v_phy_com_x), K.Get(d, v_phy_com_y), w, 0, 0);
        K.SetSelf(v_phy_position_x, K.Self(v_phy_position_x) + K.Element(v, 0));
        K.SetSelf(v_phy_position_y, K.Self(v_phy_position_y) + K.Element(v, 1));
        // Out of water, the gravity on the segment is applied to the ground at the segment's
        // centre of mass, so a worm hanging off one side can tip it.
        if (!K.Call(b_place_meeting, K.Self(v_x), K.Self(v_y), kWater).Truth()) {
            Val g = Library(K, v_get_total_gravity, K.Self(v_x), K.Self(v_y), K.Self(v_id), Val());
            // Taken before the loop, because inside it self is the ground and its own centre of
            // mass would be read.
            Val comx = K.Self(v_phy_com_x), comy = K.Self(v_phy_com_y);
            for (kit::With with(K, d); with.Next();)
                K.Call(b_physics_apply_force, comx, comy, K.Get(g, v_x), K.Get(g, v_y));
        }
        // Both ends of a running pulse move with the ground, this time with its linear speed as
        // well. Otherwise the pulse would go on aiming at a spot the ground has already left.
        if (K.Self(v_pulse).Truth()) {
            v = Library(K, v_get_velocity_at_point, K.Self(v_pulse_start_x), K.Self(v_pulse_start_y),
                        K.Get(d, v_phy_com_x), K.Get(d, v_phy_com_y),
                        K.Get(d, v_phy_angular_velocity) / K.Call(b_game_get_speed, 0),
                        K.Get(d, v_phy_speed_x), K.Get(d, v_phy_speed_y));
            K.SetSelf(v_pulse_start_x, K.Self(v_pulse_start_x) + K.Element(v, 0));
            K.SetSelf(v_pulse_start_y, K.Self(v_pulse_start_y) + K.Element(v, 1));
            v = Library(K, v_get_velocity_at_point, K.Self(v_pulse_target_x), K.Self(v_pulse_target_y),
                        K.Get(d, v_phy_com_x), K.Get(d, v_phy_com_y),
                        K.Get(d, v_phy_angular_velocity) / K.Call(b_game_get_speed, 0),
                        K.Get(d, v_phy_speed_x), K.Get(d, v_phy_speed_y));
            K.SetSelf(v_pulse_target_x, K.Self(v_pulse_target_x) + K.Element(v, 0));
            K.SetSelf(v_pulse_target_y, K.Self(v_pulse_target_y) + K.Element(v, 1));
        }
    }
    return K.Return();
}

// Calls a diggable's method with the diggable as self and this segment as other, when it has one.
template <typename... A>
void DiggableMethod(kit::Scope& K, const Val& d, const kit::Var& method, const A&... args) {
    // With no live instance behind d, the loop body does not run and nothing is called.
    for (kit::With with(K, d); with.Next();) {
        Val m = K.Self(method);
        if (!m.IsUndefined()) K.CallValue(m, args...);
    }
}

// Sets up digging for a segment that starts out inside ground, without a pulse having taken it
// there. It joins the ground at the present position and calls dig on each instance in the list.
KIT_ROUTINE(init_dig) {
    KIT_BEGIN("kwl_Script_init_dig@kwl_Object_oWormSegment_Create_0", 0);
    Val px = K.Self(v_phy_position_x), py = K.Self(v_phy_position_y);
    K.CallSelf(v_add_dig_joints, px, py);
    Val list = K.Self(v_dig_colliding), direction = K.Self(v_segment_direction), me = K.Self(v_id);
    // A diggable without a `dig` (the bare base object) is skipped rather than called.
    for (Val i = 0; i < K.Call(b_ds_list_size, list); i = i + Val(1))
        DiggableMethod(K, K.Call(b_ds_list_find_value, list, i), v_dig, px, py, direction, me);
    // Records the starting state, so the first pulse of a segment placed inside ground does not
    // count as an entry.
    K.SetSelf(v_last_digging, K.Self(v_digging));
    return K.Return();
}

// ---- pulses -----------------------------------------------------------------------------------------

KIT_ROUTINE(pulse_to) {
    // Starts a pulse from the present position to the given target. The movement itself is done by
    // Step, which advances the timer and calls pulse_finished at the halfway point.
    KIT_BEGIN("kwl_Script_pulse_to@kwl_Object_oWormSegment_Create_0", 2);
    Val x = K.Self(v_x), y = K.Self(v_y);
    K.SetSelf(v_pulse, True());
    K.SetSelf(v_pulse_timer, 0);
    K.SetSelf(v_pulse_start_x, x);
    K.SetSelf(v_pulse_start_y, y);
    K.SetSelf(v_pulse_target_x, K.Arg(0));
    K.SetSelf(v_pulse_target_y, K.Arg(1));
    K.SetSelf(v_pulse_dist, K.Call(b_point_distance, x, y, K.Arg(0), K.Arg(1)));
    Val direction = K.Call(b_point_direction, x, y, K.Arg(0), K.Arg(1));
    // Joints to the ground at the target are made before the segment moves, so that ground does
    // not block it. From here digging describes the target, while last_digging still describes the
    // place being left.
    Val digs = K.CallSelf(v_add_dig_joints, K.Self(v_pulse_target_x), K.Self(v_pulse_target_y));
    // Joints to the old ground are still in the map, since they are not removed until
    // pulse_finished. So a segment on its way out still finds a diggable to play the exit effect.
    Val first = K.Call(b_ds_map_find_first, K.Self(v_dig_joints));
    if (first.IsUndefined()) return K.Return();
    // A segment without a parent always passes. For the others irandom(4) gives 0 to 4, so one in
    // five does, which keeps a long worm from repeating the effect for its whole length.
    if (Exists(K, K.Self(v_parent_segment)) && K.Call(b_irandom, 4) != Val(0)) return K.Return();
    const bool last = K.Self(v_last_digging).Truth();
    // An effect needs a change of state: dug before and not at the target is an exit, the reverse
    // an entry. Moving on through ground plays neither.
    if (last && !digs.Truth())
        DiggableMethod(K, first, v_exit_dig_effect, x, y, direction);
    else if (digs.Truth() && !last)
        DiggableMethod(K, first, v_enter_dig_effect, x, y, direction);
    return K.Return();
}

// Called by Step halfway through the pulse, while pulse is still true. It lets go of the ground
// left behind, digs at the new position and stores the digging state for the next pulse to compare
// with.
KIT_ROUTINE(pulse_finished) {
    KIT_BEGIN("kwl_Script_pulse_finished@kwl_Object_oWormSegment_Create_0", 0);
    K.CallSelf(v_remove_dig_joints, K.Self(v_x), K.Self(v_y));
    // The tail has no child and does not dig here.
    if (K.Self(v_digging).Truth() && K.Self(v_child_segment) != kNoone) {
        Val px = K.Self(v_x), py = K.Self(v_y);
        // A pulse that was blocked leaves no hole: with the default length of 32 the segment must
        // be more than 8 pixels from where the pulse began.
        if (K.Call(b_point_distance, px, py, K.Self(v_pulse_start_x), K.Self(v_pulse_start_y)) >
            K.Self(v_segment_length) / Val(4)) {
            Val list = K.Self(v_dig_colliding), direction = K.Self(v_segment_direction), me = K.Self(v_id);
            for (Val i = 0; i < K.Call(b_ds_list_size, list); i = i + Val(1)) {
                Val d = K.Call(b_ds_list_find_value, list, i);
                // The list may hold ground that just touches the body, so dig is called only for
                // ground under the segment's own position.
                if (K.Call(b_instance_position, px, py, d) != kNoone)
                    DiggableMethod(K, d, v_dig, px, py, direction, me);
            }
        }
    }
    K.SetSelf(v_last_digging, K.Self(v_digging));
    return K.Return();
}

// ---- events -----------------------------------------------------------------------------------------

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oWormSegment_PreCreate_0");
    // Runs before the defaults below, so these values replace inherited ones.
    K.Call(b_event_inherited);
    K.SetSelf(v_repulsion_force, 10);
    K.SetSelf(v_collider_radius, 8);
    K.SetSelf(v_pulse_time, 0.25);
    // A fraction of pulse_time, not seconds: with these defaults a child waits 0.25 * 0.25 =
    // 0.0625 seconds after its parent before it starts its own pulse.
    K.SetSelf(v_pulse_propagation_delay, 0.25);
    K.SetSelf(v_worm, kNoone);
    K.SetSelf(v_buoyancy, 1);
    K.SetSelf(v_impact_system, K.NewFrom(K.Global(v_PhysImpactSystem), 6));
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oWormSegment_Create_0");
    ZPObjectBase* me = K.SelfObj();
    // Physics does not turn the body; its heading is segment_direction, which Step works out from
    // the neighbours and copies to image_angle.
    K.SetSelf(v_phy_fixed_rotation, True());
    // Both links start empty. Until they are set, Step leaves out the shaping and the spring, and
    // the segment acts as a chain of one.
    K.SetSelf(v_parent_segment, kNoone);
    K.SetSelf(v_child_segment, kNoone);
    K.SetSelf(v_segment_length, 32);
    K.SetSelf(v_segment_width, 1);
    K.SetSelf(v_segment_direction, 0);
    K.SetSelf(v_other_worm_repulse_distance, 20);
    K.SetSelf(v_other_worm_repulse_force, 30);
    K.SetSelf(v_pulse, False());
    K.SetSelf(v_pulse_timer, 0);
    K.SetSelf(v_pulse_target_x, 0);
    K.SetSelf(v_pulse_target_y, 0);
    K.SetSelf(v_pulse_start_x, K.Self(v_x));
    K.SetSelf(v_pulse_start_y, K.Self(v_y));
    K.SetSelf(v_pulse_last_moved_x, 0);
    K.SetSelf(v_pulse_last_moved_y, 0);
    K.SetSelf(v_pulse_dist, 0);
    const Val curve = asset::curve::acWormPulse;
    // The channels are looked up once here and sampled by Step during each pulse.
    K.SetSelf(v_pulse_move_curve, K.Call(b_animcurve_get_channel, curve, oWormSegment_Create_0::move));
    K.SetSelf(v_pulse_size_curve, K.Call(b_animcurve_get_channel, curve, oWormSegment_Create_0::size));
    K.SetSelf(v_pulse_to, kit::Scope::Method(pulse_to, me));
    K.SetSelf(v_pulse_finished, kit::Scope::Method(pulse_finished, me));
    K.SetSelf(v_digging, False());
    K.SetSelf(v_last_digging, False());
    // The map and the list are handles that GameMaker does not free by itself; CleanUp destroys
    // both. The map pairs a ground instance with its joint, and the list is scratch space for
    // get_dig_colliding.
    K.SetSelf(v_dig_joints, K.Call(b_ds_map_create));
    K.SetSelf(v_dig_colliding, K.Call(b_ds_list_create));
    K.SetSelf(v_swimming, False());
    K.SetSelf(v_get_dig_colliding, kit::Scope::Method(get_dig_colliding, me));
    K.SetSelf(v_remove_dig_joints, kit::Scope::Method(remove_dig_joints, me));
    K.SetSelf(v_add_dig_joints, kit::Scope::Method(add_dig_joints, me));
    K.SetSelf(v_apply_dig_joint_motion, kit::Scope::Method(apply_dig_joint_motion, me));
    K.SetSelf(v_init_dig, kit::Scope::Method(init_dig, me));
    K.SetSelf(v_last_fx, 0);
    K.SetSelf(v_last_fy, 0);
    K.SetSelf(v_segment_index, 0);
}

// bend × stretch of the body between this segment and a neighbour, the neighbour's direction and
// position given.
Val Shape(kit::Scope& K, const Val& myDirection, const Val& myLength, const Val& x, const Val& y,
          const Val& theirDirection, const Val& tx, const Val& ty) {
    // 1 when both point the same way, down to 0.65 at 90 degrees or more, so the body narrows in a
    // bend.
    Val bend = Library(K, v_map_range, K.Call(b_abs, K.Call(b_angle_difference, theirDirection, myDirection)),
                       0, 90, 1, 0.65, True());
    // Squeezed segments grow wider and stretched ones thinner. With length 32, a distance of 40
    // gives 0.8, and a distance of 20 would give 1.6 but is held at 1.2. The callers set the lower
    // limit of 0.75 themselves.
    Val stretch = K.Call(b_min, myLength / K.Call(b_point_distance, tx, ty, x, y), 1.2);
    return bend * stretch;
}

// Step 2: a segment whose parent's pulse has run long enough starts its own, aimed where the parent's began.
void FollowParent(kit::Scope& K) {
    // Refreshes digging for the present position before it is read below, and lets go of ground
    // that has moved away since the last pulse.
    K.CallSelf(v_remove_dig_joints, K.Self(v_x), K.Self(v_y));
    // Eases the width a tenth of the way back to 1. When there is a child, Step replaces this
    // value straight afterwards.
    K.SetSelf(v_segment_width, K.Call(b_lerp, K.Self(v_segment_width), 1, 0.1));
    Val direction = K.Self(v_segment_direction);
    bool follow = false;
    Val parent = K.Self(v_parent_segment);
    Val x = K.Self(v_x), y = K.Self(v_y);
    if (Exists(K, parent) && K.Get(parent, v_pulse).Truth() &&
        K.Get(parent, v_pulse_timer) >
            K.Get(parent, v_pulse_propagation_delay) * K.Get(parent, v_pulse_time)) {
        // Aiming at the place where the parent's pulse began, not at where the parent is now,
        // makes the body follow the track of the head round corners.
        direction =
            K.Call(b_point_direction, x, y, K.Get(parent, v_pulse_start_x), K.Get(parent, v_pulse_start_y));
        follow = true;
    }
    if (!follow) return;
    // In ground or water the segment moves as far as its parent did. Elsewhere it covers the
    // distance to the parent's present position, which closes gaps in the chain.
    if (K.Self(v_digging).Truth() || K.Self(v_swimming).Truth())
        K.SetSelf(v_pulse_dist, K.Get(parent, v_pulse_dist));
    else
        K.SetSelf(v_pulse_dist, K.Call(b_point_distance, x, y, K.Get(parent, v_x), K.Get(parent, v_y)));
    // Heading search: straight, then 15, -15, 30, ... degrees to either side, up to 60.
    Val offset = 0;
    // When either of the two digs, diggable ground is no obstacle to the search; solid ground
    // still is.
    const bool eitherDigs = K.Self(v_digging).Truth() || K.Get(parent, v_digging).Truth();
    while (true) {
        // The overlap is tested halfway along the move, not at its end.
        Val half = K.Self(v_pulse_dist) / Val(2);
        Val tx = K.Self(v_phy_position_x) + K.Call(b_lengthdir_x, half, direction + offset);
        Val ty = K.Self(v_phy_position_y) + K.Call(b_lengthdir_y, half, direction + offset);
        bool rejected =
            !eitherDigs && K.Call(b_physics_test_overlap, tx, ty, K.Self(v_phy_rotation), kDiggable).Truth();
        if (!rejected)
            rejected = K.Call(b_physics_test_overlap, tx, ty, K.Self(v_phy_rotation), kSolid).Truth();
        if (!rejected) break;
        // 0 becomes 15, 15 becomes -15, and -15 becomes 30. After -60 comes 75, which is over 70
        // and ends the search.
        offset = offset <= Val(0) ? -offset + Val(15) : -offset;
        if (K.Call(b_abs, offset) > Val(70)) break;
    }
    // No heading was free, so the segment goes straight on and leaves it to the physics to stop
    // it.
    if (K.Call(b_abs, offset) > Val(70)) offset = 0;
    Val dist = K.Self(v_pulse_dist);
    // pulse_to sets pulse, so the Step that called this already moves the segment.
    K.CallSelf(v_pulse_to, x + K.Call(b_lengthdir_x, dist, direction + offset),
               y + K.Call(b_lengthdir_y, dist, direction + offset));
}

// Step 8: segments of different worms push apart and, when closing in, bounce as equal masses.
void OtherWorms(kit::Scope& K) {
    // Copied first because self is the other segment inside the loop: plain names such as x and
    // pulsing are this segment's, and K.Self reads the other's.
    Val myWorm = K.Self(v_worm), x = K.Self(v_x), y = K.Self(v_y), pulsing = K.Self(v_pulse);
    Val mySystem = K.Self(v_impact_system);
    // This segment's velocity is read and written through its own instance inside the `with`.
    Val me = K.Self(v_id);
    Val utils = K.Global(v_g_Vector2Utils);
    for (kit::With with(K, kSegment); with.Next();) {
        // Leaves out this segment too, as it belongs to its own worm.
        if (K.Self(v_worm) == myWorm) continue;
        Val sx = K.Self(v_x), sy = K.Self(v_y);
        // A cheap test before the closest-point work: with the default length, segments 64 pixels
        // or more away are dropped.
        if (!(K.Call(b_point_distance, sx, sy, x, y) < K.Self(v_segment_length) * Val(2))) continue;
        Val parent = K.Self(v_parent_segment);
        // The body between the other segment and its parent repels as well, so a worm cannot slip
        // through between two segments. Without a parent the segment's own position is used.
        Val closest = Exists(K, parent) ? Library(K, v_get_closest_line_segment_point, sx, sy,
                                                  K.Get(parent, v_x), K.Get(parent, v_y), x, y)
                                        : K.Literal(v_struct38, struct38, sx, sy);
        Val cx = K.Get(closest, v_x), cy = K.Get(closest, v_y);
        Val direction = K.Call(b_point_direction, cx, cy, x, y);
        Val distance = K.Call(b_point_distance, cx, cy, x, y);
        if (!(distance < K.Self(v_other_worm_repulse_distance))) continue;
        // From here closest lies on the line along the other segment's heading and gives the
        // bounce its normal. The direction and distance already taken from the earlier point are
        // kept for the push.
        closest = Library(K, v_get_closest_line_point, sx, sy, K.Self(v_segment_direction), x, y);
        // The direction of this segment's velocity as seen from the other one. More than 90
        // degrees from the line leading away from the other body means the two are closing in.
        // With the other at rest on the left and this one moving left, the angle is 180.
        Val relative = K.Call(b_point_direction, K.Self(v_phy_speed_x), K.Self(v_phy_speed_y),
                              K.Get(me, v_phy_speed_x), K.Get(me, v_phy_speed_y));
        const bool back = K.Call(b_abs, K.Call(b_angle_difference, relative, direction)) > Val(90);
        // Segments that are moving apart are left alone, unless this one is pulsing.
        if (!back && !pulsing.Truth()) continue;
        Val towards = K.NewFrom(K.Global(v_Vector2), K.Get(closest, v_x), K.Get(closest, v_y));
        Val n = K.CallMethod(K.CallMethod(towards, v_subtract, K.NewFrom(K.Global(v_Vector2), x, y)),
                             v_normalize);
        Val vs = K.NewFrom(K.Global(v_Vector2), K.Self(v_phy_speed_x), K.Self(v_phy_speed_y));
        Val vt = K.NewFrom(K.Global(v_Vector2), K.Get(me, v_phy_speed_x), K.Get(me, v_phy_speed_y));
        // The speed along the normal n is exchanged and the sideways part is kept. With n = (-1,
        // 0), the other at rest and this one at (-2, 0), d is -2 and j is (2, 0): the other ends
        // at (-2, 0) and this one at rest.
        Val d = K.CallMethod(utils, v_dot, K.CallMethod(vs, v_subtract, vt), n);
        Val j = K.CallMethod(n, v_multiplyBy, d);
        vs = K.CallMethod(vs, v_subtract, j);
        vt = K.CallMethod(vt, v_add, j);
        // Each bounce takes 1% off both speeds, so the other segment in that example leaves at
        // 1.98.
        K.SetSelf(v_phy_speed_x, K.Get(vs, v_x) * Val(0.99));
        K.SetSelf(v_phy_speed_y, K.Get(vs, v_y) * Val(0.99));
        K.Set(me, v_phy_speed_x, K.Get(vt, v_x) * Val(0.99));
        K.Set(me, v_phy_speed_y, K.Get(vt, v_y) * Val(0.99));
        K.CallMethod(K.Self(v_impact_system), v_check_impact, sx, sy, mySystem);
        // Strongest when the bodies touch and zero at the repulse distance. With the defaults that
        // is 30 times the mass at 0 pixels and half of it at 10.
        Val push = Library(K, v_map_range, distance, 0, K.Self(v_other_worm_repulse_distance),
                           K.Self(v_other_worm_repulse_force) * K.Self(v_phy_mass), 0, True());
        // Both segments get the same force in opposite directions. This one gets the positive
        // half, as direction points from the other body towards it.
        K.Call(b_physics_apply_force, K.Self(v_phy_com_x), K.Self(v_phy_com_y),
               -K.Call(b_lengthdir_x, push, direction), -K.Call(b_lengthdir_y, push, direction));
        // The force acts on self, so self has to be this segment again for its half.
        for (kit::With mine(K, me); mine.Next();)
            K.Call(b_physics_apply_force, K.Self(v_phy_com_x), K.Self(v_phy_com_y),
                   K.Call(b_lengthdir_x, push, direction), K.Call(b_lengthdir_y, push, direction));
    }
}

// The order matters: a new pulse may start first, then width and heading come from the neighbours,
// then the pulse moves the segment, and the forces and the motion of the ground come last.
KIT_EVENT(Step) {
    KIT_EVENT_BEGIN("kwl_Object_oWormSegment_Step_0");
    if (K.Global(v_paused).Truth()) return;
    if (!K.Self(v_pulse).Truth()) FollowParent(K);
    Val x = K.Self(v_x), y = K.Self(v_y), length = K.Self(v_segment_length);
    Val child = K.Self(v_child_segment), parent = K.Self(v_parent_segment);
    // The shape uses the heading of the previous step, as segment_direction is not renewed until
    // the lines after it. The new heading points from the child to this segment, so it faces
    // forward along the chain.
    if (Exists(K, child)) {
        Val shape = Shape(K, K.Self(v_segment_direction), length, x, y, K.Get(child, v_segment_direction),
                          K.Get(child, v_x), K.Get(child, v_y));
        K.SetSelf(v_segment_width, K.Call(b_max, shape, 0.75));
        K.SetSelf(v_segment_direction, K.Call(b_point_direction, K.Get(child, v_x), K.Get(child, v_y), x, y));
    }
    // Blends the parent's side in by half. A middle segment thus gets the mean of both sides, for
    // example 20 degrees between 0 and 40. The tail has no child, so it blends with its own
    // previous value and turns gradually.
    if (Exists(K, parent)) {
        Val shape = Shape(K, K.Self(v_segment_direction), length, x, y, K.Get(parent, v_segment_direction),
                          K.Get(parent, v_x), K.Get(parent, v_y));
        K.SetSelf(v_segment_width, K.Call(b_lerp, K.Self(v_segment_width), K.Call(b_max, shape, 0.75), 0.5));
        K.SetSelf(v_segment_direction,
                  Library(K, v_rlerp, K.Self(v_segment_direction),
                          K.Call(b_point_direction, x, y, K.Get(parent, v_x), K.Get(parent, v_y)), 0.5));
    }
    if (K.Self(v_pulse).Truth()) {
        Val seconds = K.Self(v_delta_time) / Val(1000000);
        Val time = K.Self(v_pulse_time);
        // The timer before and after this step, as fractions of the pulse; the move below covers
        // the stretch between them.
        Val t0 = K.Self(v_pulse_timer) / time;
        K.SetSelf(v_pulse_timer, K.Self(v_pulse_timer) + seconds);
        Val timer = K.Self(v_pulse_timer);
        Val t1 = timer / time;
        // True in the step that passes the midpoint, 0.125 seconds with the default time. It
        // stands before the end test, so even a step long enough to run past both still gets
        // pulse_finished called.
        if (timer > time / Val(2) && timer - seconds <= time / Val(2)) K.CallSelf(v_pulse_finished);
        if (timer >= time) {
            K.SetSelf(v_pulse_timer, 0);
            K.SetSelf(v_pulse, False());
        } else {
            // Has to follow the neighbour shaping, which would overwrite it.
            K.SetSelf(v_segment_width, K.Self(v_segment_width) * K.Call(b_animcurve_channel_evaluate,
                                                                        K.Self(v_pulse_size_curve), t1));
            Val m0 = K.Call(b_animcurve_channel_evaluate, K.Self(v_pulse_move_curve), t0);
            Val m1 = K.Call(b_animcurve_channel_evaluate, K.Self(v_pulse_move_curve), t1);
            Val sx = K.Self(v_pulse_start_x), sy = K.Self(v_pulse_start_y);
            Val tx = K.Self(v_pulse_target_x), ty = K.Self(v_pulse_target_y);
            // The segment moves by the difference between two curve samples and is not set to a
            // point on the path, so pushes from physics and from moving ground are kept. From 100
            // to 132, going from 0.25 to 0.5 on the curve gives 116 - 108 = 8 pixels.
            K.SetSelf(v_pulse_last_moved_x, K.Call(b_lerp, sx, tx, m1) - K.Call(b_lerp, sx, tx, m0));
            K.SetSelf(v_pulse_last_moved_y, K.Call(b_lerp, sy, ty, m1) - K.Call(b_lerp, sy, ty, m0));
            K.SetSelf(v_phy_position_x, K.Self(v_phy_position_x) + K.Self(v_pulse_last_moved_x));
            K.SetSelf(v_phy_position_y, K.Self(v_phy_position_y) + K.Self(v_pulse_last_moved_y));
        }
    }
    // A spring holds the chain together between pulses. The force is positive below one parent
    // length and pushes the two apart, zero at that length, and negative beyond it. With length 32
    // and strength 10, a distance of 48 gives -5, which pulls them together.
    if (!K.Self(v_pulse).Truth() && Exists(K, parent)) {
        x = K.Self(v_x), y = K.Self(v_y);
        Val direction = K.Call(b_point_direction, x, y, K.Get(parent, v_x), K.Get(parent, v_y));
        Val distance = K.Call(b_point_distance, x, y, K.Get(parent, v_x), K.Get(parent, v_y));
        Val strength = K.Get(parent, v_repulsion_force);
        Val force = Library(K, v_map_range, distance, 0, K.Get(parent, v_segment_length) * Val(2), strength,
                            -strength, True());
        Val fx = K.Call(b_lengthdir_x, force, direction), fy = K.Call(b_lengthdir_y, force, direction);
        // A digging segment is held by its friction joints and gets no spring force; the same goes
        // for this segment below.
        if (!K.Get(parent, v_digging).Truth())
            for (kit::With with(K, parent); with.Next();)
                K.Call(b_physics_apply_force, K.Self(v_phy_com_x), K.Self(v_phy_com_y), fx, fy);
        if (!K.Self(v_digging).Truth())
            K.Call(b_physics_apply_force, K.Self(v_phy_com_x), K.Self(v_phy_com_y), -fx, -fy);
    }
    // A segment that digs does not count as swimming. The flag is read by FollowParent in a later
    // step.
    if (K.Self(v_digging).Truth())
        K.SetSelf(v_swimming, False());
    else
        K.SetSelf(v_swimming, K.Call(b_position_meeting, K.Self(v_x), K.Self(v_y), kWater));
    // Inside ground a segment does not look for other worms itself, though one outside may still
    // push it.
    if (!K.Self(v_digging).Truth()) OtherWorms(K);
    K.CallSelf(v_apply_dig_joint_motion);
    K.SetSelf(v_image_angle, K.Self(v_segment_direction));
}

// Collision with oDiggable and with oSolid: the impact check at the first contact point.
KIT_EVENT(CollisionImpact) {
    KIT_EVENT_BEGIN("kwl_Object_oWormSegment_Collision_oDiggable");
    Val hit = Val::Object(SelfObject(K.OtherRef()));
    // The first contact point is enough; the value returned by the check is not used here.
    K.CallMethod(K.Self(v_impact_system), v_check_impact, SelfElement(K, v_phy_collision_x, 0),
                 SelfElement(K, v_phy_collision_y, 0), K.Get(hit, v_impact_system));
}

KIT_EVENT(EndStep) {
    KIT_EVENT_BEGIN("kwl_Object_oWormSegment_Step_2");
    // End Step comes after the Step and collision events, so the impact system is updated once
    // this step's checks have been made.
    K.CallMethod(K.Self(v_impact_system), v_update);
}

// Left empty on purpose: having a Draw event turns off GameMaker's default drawing, so the sprite
// is drawn just once, in DrawEnd.
KIT_EVENT(Draw) {
    KIT_EVENT_BEGIN("kwl_Object_oWormSegment_Draw_0");
}

KIT_EVENT(DrawEnd) {
    KIT_EVENT_BEGIN("kwl_Object_oWormSegment_Draw_73");
    // The arrow shows the running pulse from start to target and comes before the sprite, which
    // therefore covers it.
    if (K.Self(v_pulse).Truth())
        K.Call(b_draw_arrow, K.Self(v_pulse_start_x), K.Self(v_pulse_start_y), K.Self(v_pulse_target_x),
               K.Self(v_pulse_target_y), 4);
    K.Call(b_draw_self);
}

KIT_EVENT(RoomStart) {
    KIT_EVENT_BEGIN("kwl_Object_oWormSegment_Other_4");
    // Room Start runs once the room's instances have been created, so the ground can be found; in
    // Create it might not exist yet.
    K.CallSelf(v_init_dig);
}

KIT_EVENT(Destroy) {
    KIT_EVENT_BEGIN("kwl_Object_oWormSegment_Destroy_0");
    K.CallSelf(v_remove_dig_joints, K.Self(v_x), K.Self(v_y));
    Val parent = K.Self(v_parent_segment), child = K.Self(v_child_segment);
    // Unlinking both sides splits the worm: the parent becomes a tail, and the child becomes a
    // front segment that no longer follows anyone.
    if (Exists(K, parent)) K.Set(parent, v_child_segment, kNoone);
    if (Exists(K, child)) K.Set(child, v_parent_segment, kNoone);
}

KIT_EVENT(CleanUp) {
    KIT_EVENT_BEGIN("kwl_Object_oWormSegment_CleanUp_0");
    // Freed here and not in Destroy, because Destroy still uses both, and because Clean Up also
    // runs when a room ends without the segment being destroyed.
    K.Call(b_ds_map_destroy, K.Self(v_dig_joints));
    K.Call(b_ds_list_destroy, K.Self(v_dig_colliding));
}
} // namespace

const kit::RoutineList& oWormSegment_Routines() {
    // Both collision entries share one handler. The method entries pair each name with the
    // function that Create binds to the instance, so a new method needs a line in both places.
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oWormSegment_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oWormSegment_Create_0", Create),
        kit::EventRoutine("kwl_Object_oWormSegment_Step_0", Step),
        kit::EventRoutine("kwl_Object_oWormSegment_Collision_oDiggable", CollisionImpact),
        kit::EventRoutine("kwl_Object_oWormSegment_Collision_oSolid", CollisionImpact),
        kit::EventRoutine("kwl_Object_oWormSegment_Step_2", EndStep),
        kit::EventRoutine("kwl_Object_oWormSegment_Draw_0", Draw),
        kit::EventRoutine("kwl_Object_oWormSegment_Draw_73", DrawEnd),
        kit::EventRoutine("kwl_Object_oWormSegment_Other_4", RoomStart),
        kit::EventRoutine("kwl_Object_oWormSegment_Destroy_0", Destroy),
        kit::EventRoutine("kwl_Object_oWormSegment_CleanUp_0", CleanUp),
        kit::ScriptRoutine("kwl_Script_pulse_to@kwl_Object_oWormSegment_Create_0", pulse_to),
        kit::ScriptRoutine("kwl_Script_pulse_finished@kwl_Object_oWormSegment_Create_0", pulse_finished),
        kit::ScriptRoutine("kwl_Script_get_dig_colliding@kwl_Object_oWormSegment_Create_0",
                           get_dig_colliding),
        kit::ScriptRoutine("kwl_Script_remove_dig_joints@kwl_Object_oWormSegment_Create_0",
                           remove_dig_joints),
        kit::ScriptRoutine("kwl_Script_add_dig_joints@kwl_Object_oWormSegment_Create_0", add_dig_joints),
        kit::ScriptRoutine("kwl_Script_apply_dig_joint_motion@kwl_Object_oWormSegment_Create_0",
                           apply_dig_joint_motion),
        kit::ScriptRoutine("kwl_Script_init_dig@kwl_Object_oWormSegment_Create_0", init_dig),
        kit::ScriptRoutine("kwl_Script____struct___38@kwl_Object_oWormSegment_Step_0", struct38, true),
    };
    static const kit::RoutineList list{"oWormSegment", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
