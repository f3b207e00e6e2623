// Object oWorm: one player's worm. It owns a chain of segment instances (a head, body segments and a
// tail, each tied to the one ahead by a rope joint), reads its controller (an oIO) every step, drives
// the body toward the aim, stiffens and relaxes it, makes faces, and draws the whole body as one strip.
//
// A body is never edited in place: every change builds a complete new set of segments on the old
// ones' spots (initialise_body) and then destroys the old set and its list.
#include "Game_Assets.h"
#include "Scripts/Scripts_Table.h"
#include <cmath>

// oWorm's Create with its methods.
namespace oWorm_Create_0 {
// Runs a worm from input to picture around three shared fields: segments_list, head and
// number_segments. Create binds the methods and builds the body; Step then reads the controller
// and goes through spawning, wormhole, stun, wiggle, freezing, stiffness, pulse and face in that
// order, since later phases use flags set by earlier ones. Draw also moves the worm's own x and y
// to the face point, and the next Step works from that position. Growing or splitting replaces the
// segment instances, so a head or segment held across such a call must be read again. Inside a
// With loop K.Self means the visited instance, which is why worm values are copied out first.
kit::ConstString Managers{"oWorm_Create_0", "Managers"};
kit::ConstString Worm{"oWorm_Create_0", "Worm"};
} // namespace oWorm_Create_0

namespace {
using kit::Val;
namespace object = asset::object;
namespace sprite = asset::sprite;
namespace sound = asset::sound;

kit::Builtin b_event_inherited{"event_inherited"}, b_instance_exists{"instance_exists"},
    b_instance_create_layer{"instance_create_layer"}, b_instance_create_depth{"instance_create_depth"},
    b_instance_destroy{"instance_destroy"}, b_ds_list_create{"ds_list_create"},
    b_ds_list_destroy{"ds_list_destroy"}, b_ds_list_add{"ds_list_add"}, b_ds_list_size{"ds_list_size"},
    b_ds_list_find_value{"ds_list_find_value"}, b_ds_list_empty{"ds_list_empty"}, b_ds_exists{"ds_exists"},
    b_audio_play_sound{"audio_play_sound"}, b_audio_is_playing{"audio_is_playing"}, b_choose{"choose"},
    b_min{"min"}, b_max{"max"}, b_clamp{"clamp"}, b_lerp{"lerp"}, b_floor{"floor"}, b_ceil{"ceil"},
    b_cos{"cos"}, b_sin{"sin"}, b_dsin{"dsin"}, b_lengthdir_x{"lengthdir_x"}, b_lengthdir_y{"lengthdir_y"},
    b_point_direction{"point_direction"}, b_point_distance{"point_distance"},
    b_point_in_rectangle{"point_in_rectangle"}, b_irandom{"irandom"}, b_random_range{"random_range"},
    b_physics_joint_rope_create{"physics_joint_rope_create"},
    b_physics_joint_revolute_create{"physics_joint_revolute_create"},
    b_physics_joint_delete{"physics_joint_delete"}, b_physics_apply_force{"physics_apply_force"},
    b_physics_apply_impulse{"physics_apply_impulse"}, b_game_get_speed{"game_get_speed"},
    b_alarm_get{"alarm_get"}, b_alarm_set{"alarm_set"}, b_make_color_hsv{"make_color_hsv"},
    b_color_get_hue{"color_get_hue"}, b_color_get_saturation{"color_get_saturation"},
    b_color_get_value{"color_get_value"}, b_merge_color{"merge_color"},
    b_part_particles_create{"part_particles_create"}, b_position_meeting{"position_meeting"},
    b_collision_line{"collision_line"}, b_collision_line_list{"collision_line_list"},
    b_keyboard_check_pressed{"keyboard_check_pressed"}, b_array_length{"array_length"},
    b_sprite_get_number{"sprite_get_number"}, b_sprite_get_texture{"sprite_get_texture"},
    b_draw_sprite_ext{"draw_sprite_ext"}, b_draw_primitive_begin_texture{"draw_primitive_begin_texture"},
    b_draw_primitive_end{"draw_primitive_end"}, b_draw_vertex_texture_color{"draw_vertex_texture_color"},
    b_is_method{"is_method"}, b_layer_exists{"layer_exists"}, b_get_timer{"get_timer"};

// The worm's tunables and state.
kit::Var v_number_segments{"number_segments"}, v_segment_length{"segment_length"},
    v_max_turn_direction{"max_turn_direction"}, v_max_wiggle_force{"max_wiggle_force"},
    v_stiff_max_wiggle_force{"stiff_max_wiggle_force"}, v_knockback_force{"knockback_force"},
    v_worm_thickness{"worm_thickness"}, v_controller{"controller"}, v_worm_colour{"worm_colour"},
    v_segments_list{"segments_list"}, v_can_eat_worms{"can_eat_worms"}, v_max_stiff_time{"max_stiff_time"},
    v_spawn_alpha{"spawn_alpha"}, v_outfit{"outfit"}, v_glasses{"glasses"}, v_hat{"hat"},
    v_hold_pulse_to_spawn{"hold_pulse_to_spawn"}, v_spawn_with_wormhole{"spawn_with_wormhole"},
    v_max_number_segments{"max_number_segments"}, v_face_anim_timer{"face_anim_timer"},
    v_face_anim_time{"face_anim_time"}, v_face_anim{"face_anim"}, v_face_index{"face_index"},
    v_face_priority{"face_priority"}, v_face_angle{"face_angle"}, v_head_dir{"head_dir"},
    v_pulsing{"pulsing"}, v_can_headbutt{"can_headbutt"}, v_stiff{"stiff"},
    v_visual_stiffness{"visual_stiffness"}, v_stiff_joints{"stiff_joints"}, v_stiff_timer{"stiff_timer"},
    v_frozen{"frozen"}, v_frozen_at{"frozen_at"}, v_frozen_for{"frozen_for"}, v_stiff_colour{"stiff_colour"},
    v_fallen_respawn{"fallen_respawn"}, v_stun_timer{"stun_timer"}, v_stunned{"stunned"},
    v_unspawning{"unspawning"}, v_head{"head"}, v_wormhole_x{"wormhole_x"}, v_wormhole_y{"wormhole_y"},
    v_wormhole_alpha{"wormhole_alpha"}, v_autorespawn{"autorespawn"}, v_respawn_timer{"respawn_timer"},
    v_trigger_y{"trigger_y"};
// The worm's methods.
kit::Var v_initialise_body{"initialise_body"}, v_destroy_body{"destroy_body"}, v_split_body{"split_body"},
    v_add_segments{"add_segments"}, v_do_face{"do_face"}, v_do_face_animation{"do_face_animation"},
    v_neutral_face{"neutral_face"}, v_headbutt{"headbutt"}, v_set_colour{"set_colour"}, v_stiffen{"stiffen"},
    v_relax{"relax"}, v_freeze{"freeze"}, v_teleport{"teleport"},
    v_check_if_fallen_off_world{"check_if_fallen_off_world"}, v_unspawn{"unspawn"};
// Built-in variables of instances.
kit::Var v_x{"x"}, v_y{"y"}, v_id{"id"}, v_depth{"depth"}, v_image_blend{"image_blend"},
    v_image_alpha{"image_alpha"}, v_delta_time{"delta_time"}, v_phy_position_x{"phy_position_x"},
    v_phy_position_y{"phy_position_y"}, v_phy_speed_x{"phy_speed_x"}, v_phy_speed_y{"phy_speed_y"},
    v_phy_com_x{"phy_com_x"}, v_phy_com_y{"phy_com_y"}, v_phy_mass{"phy_mass"},
    v_phy_fixed_rotation{"phy_fixed_rotation"}, v_phy_linear_velocity_x{"phy_linear_velocity_x"},
    v_phy_linear_velocity_y{"phy_linear_velocity_y"}, v_bbox_left{"bbox_left"}, v_bbox_top{"bbox_top"},
    v_bbox_right{"bbox_right"}, v_bbox_bottom{"bbox_bottom"};
// The segments' variables and methods.
kit::Var v_worm{"worm"}, v_segment_index{"segment_index"}, v_segment_direction{"segment_direction"},
    v_parent_segment{"parent_segment"}, v_child_segment{"child_segment"}, v_pulse_timer{"pulse_timer"},
    v_pulse_start_x{"pulse_start_x"}, v_pulse_start_y{"pulse_start_y"}, v_pulse_target_x{"pulse_target_x"},
    v_pulse_target_y{"pulse_target_y"}, v_init_dig{"init_dig"}, v_remove_dig_joints{"remove_dig_joints"},
    v_add_dig_joints{"add_dig_joints"}, v_swimming{"swimming"}, v_digging{"digging"}, v_last_fx{"last_fx"},
    v_last_fy{"last_fy"}, v_pulse{"pulse"}, v_pulse_time{"pulse_time"}, v_collider_radius{"collider_radius"},
    v_pulse_to{"pulse_to"}, v_segment_width{"segment_width"}, v_impact_system{"impact_system"},
    v_current_sound{"current_sound"}, v_current_volume{"current_volume"};
// The controller's input, the camera's target and other objects' members.
kit::Var v_player_object{"player_object"}, v_smile{"smile"}, v_respawn{"respawn"}, v_aimdir{"aimdir"},
    v_mx{"mx"}, v_my{"my"}, v_assist{"assist"}, v_target_x{"target_x"}, v_target_y{"target_y"},
    v_target_x_buffer{"target_x_buffer"}, v_target_y_buffer{"target_y_buffer"}, v_eat{"eat"},
    v_spawn_player{"spawn_player"}, v_collided{"collided"};
// Globals: the game's flags, the particle globals and the script library's functions.
kit::Var v_paused{"paused"}, v_debug{"debug"}, v_can_quick_respawn{"can_quick_respawn"},
    v_ps_foreground{"ps_foreground"}, v_pt_stars{"pt_stars"}, v_pt_freeze{"pt_freeze"},
    v_map_range{"map_range"}, v_time_lerp{"time_lerp"}, v_clamp_angle{"clamp_angle"}, v_rlerp{"rlerp"},
    v_ds_list_first{"ds_list_first"}, v_ds_list_last{"ds_list_last"}, v_raycast{"raycast"},
    v_raycast_lengthdir{"raycast_lengthdir"}, v_cubic_bezier_interp{"cubic_bezier_interp"},
    v_cubic_bezier_derivative{"cubic_bezier_derivative"}, v_do_sound_at{"do_sound_at"},
    v_struct36{"___struct___36"}, v_struct37{"___struct___37"};

// GameMaker's noone. The worm uses it for an absent controller, hat, glasses, outfit or face
// animation, so these fields are compared with it and not tested for truth.
const Val kNoone = -4;
constexpr int kListType = 2; // ds_type_list

// Fills the kind and payload by hand so that the value is a 64-bit integer and not a real; the
// body colour and the first face index are stored this way.
Val Int64(int64_t n) {
    Val v;
    v.v64 = n;
    v.kind = KIND_INT64;
    return v;
}
Val True() {
    return Val::Bool(true);
}
Val False() {
    return Val::Bool(false);
}
Val Undefined() {
    return Val();
}

// fn(args) of the script library (a global holding a method bound to the global object).
template <typename... A> Val Fn(kit::Scope& K, const kit::Var& fn, const A&... args) {
    return K.CallGlobal(fn, args...);
}

// Segments can be destroyed while a list still holds them, so loops over the body test each entry
// with this before reading its fields.
bool Exists(kit::Scope& K, const Val& instance) {
    return K.Call(b_instance_exists, instance).Truth();
}

// The worm's body list when it is a live list: a destroyed or never-made list reads as an empty body,
// so that nothing per frame reports a missing list.
bool HasList(kit::Scope& K, const Val& list) {
    return K.Call(b_ds_exists, list, kListType).Truth();
}
// A dead or missing list counts as length 0, which lets Draw leave early and SpawnPhase do its
// arithmetic without a separate check.
Val ListSize(kit::Scope& K, const Val& list) {
    return HasList(K, list) ? K.Call(b_ds_list_size, list) : Val(0);
}
// Entry i of the body, undefined when there is no such entry.
Val SegmentAt(kit::Scope& K, const Val& i) {
    Val list = K.Self(v_segments_list);
    if (!HasList(K, list)) return Undefined();
    return K.Call(b_ds_list_find_value, list, i);
}

// current_time: whole milliseconds of the runner's clock (get_timer counts its microseconds).
Val CurrentTime(kit::Scope& K) {
    return K.Call(b_floor, K.Call(b_get_timer) / Val(1000));
}

// delta_time is in microseconds, so this gives seconds: 16667 becomes about 0.0167. Rates
// multiplied by it are therefore per second, whatever the frame rate.
Val Dt(kit::Scope& K) {
    return K.Self(v_delta_time) / Val(1000000);
}

// part_particles_create(global.ps_foreground, x, y, global.<type>, count)
void Particles(kit::Scope& K, const Val& x, const Val& y, const kit::Var& type, int count) {
    K.Call(b_part_particles_create, K.Global(v_ps_foreground), x, y, K.Global(type), count);
}

// do_sound_at(sound, x, y, gain, pitch spread, ...): the positional-sound script, when the game has it.
void SoundAt(kit::Scope& K, const Val& snd, const Val& x, const Val& y, const Val& gain, const Val& spread) {
    Val fn = K.Global(v_do_sound_at);
    if (!K.Call(b_is_method, fn).Truth()) return;
    K.CallValue(fn, snd, x, y, gain, spread, Undefined(), Undefined(), Undefined());
}

// ---- struct literals ------------------------------------------------------------------------------

// {controller, segments_list, number_segments, worm_colour}: the creation struct of a split-off worm.
KIT_ROUTINE(struct36) {
    // instance_create_layer puts these fields on the new worm before its Create runs. Create then
    // finds a live controller and a filled segments_list, so it makes no oIO of its own and
    // initialise_body rebuilds the given segments in place of making a coil.
    KIT_BEGIN("kwl_Script____struct___36@split_body@kwl_Object_oWorm_Create_0", 4);
    K.SetSelf(v_controller, K.Arg(0));
    K.SetSelf(v_segments_list, K.Arg(1));
    K.SetSelf(v_number_segments, K.Arg(2));
    K.SetSelf(v_worm_colour, K.Arg(3));
    return K.Return();
}

// {x: 7850, y, trigger_y: 10000}: the fall point.
KIT_ROUTINE(struct37) {
    KIT_BEGIN("kwl_Script____struct___37@kwl_Object_oWorm_Create_0", 1);
    K.SetSelf(v_x, 7850);
    K.SetSelf(v_y, K.Arg(0));
    K.SetSelf(v_trigger_y, 10000);
    return K.Return();
}

// ---- body construction --------------------------------------------------------------------------

KIT_ROUTINE(initialise_body) {
    // Builds the whole replacement body before touching the old one, because positions,
    // directions, speeds and pulse state are read from the old segments during the loop. The old
    // list comes from segments_list; when that is dead or empty the body starts as a coil around
    // the worm.
    KIT_BEGIN("kwl_Script_initialise_body@kwl_Object_oWorm_Create_0", 0);
    K.Call(b_audio_play_sound,
           K.Call(b_choose, sound::sndBody1, sound::sndBody2, sound::sndBody3, sound::sndBody4), 10, False());
    Val list = K.Call(b_ds_list_create);
    Val px = K.Self(v_x), py = K.Self(v_y), lx = K.Self(v_x), ly = K.Self(v_y), dir = 90, old = kNoone;
    const Val length = K.Self(v_segment_length);
    for (Val i = 0; i < K.Self(v_number_segments); i = i + Val(1)) {
        Val old_list = K.Self(v_segments_list);
        if (HasList(K, old_list) && K.Call(b_ds_list_size, old_list) > Val(0)) {
            // Reuse: take the old segment's place; segments past the old tail line up behind it.
            Val k = K.Call(b_min, i, K.Call(b_ds_list_size, old_list) - Val(1));
            // With a shorter new body k equals i throughout and the surplus old tail is simply not
            // copied. With a longer one k stays at the last old index: going from 10 to 12
            // segments, i = 10 and i = 11 both give k = 9.
            old = K.Call(b_ds_list_find_value, old_list, k);
            px = K.Get(old, v_x);
            py = K.Get(old, v_y);
            dir = K.Get(old, v_segment_direction);
            // Extra segments are placed behind the old tail, against its direction, half a segment
            // length apart. With length 20, i = 10 and k = 9 give 10 units back, and i = 11 gives
            // 20. Clearing old keeps the tail's speed and pulse from being copied onto the added
            // segments.
            if (k < i) {
                Val d = length * (i - k) * Val(0.5);
                px = px - K.Call(b_lengthdir_x, d, K.Get(old, v_segment_direction));
                py = py - K.Call(b_lengthdir_y, d, K.Get(old, v_segment_direction));
                old = kNoone;
            }
        } else {
            // A coil around the worm's position, the head outermost.
            Val t = Val(1) - i / K.Self(v_number_segments);
            // The radius shrinks from two segment lengths at the head toward the centre while the
            // angle unwinds from one and an eighth turns. With 10 segments of length 20, i = 0
            // gives t = 1 and radius 40, and i = 9 gives t = 0.1 and radius 4.
            Val r = t * length * Val(2), angle = t * Val(M_PI) * Val(-2.25);
            px = K.Self(v_x) + r * K.Call(b_cos, angle);
            py = K.Self(v_y) + r * K.Call(b_sin, angle);
            // A segment's direction points at the segment ahead of it, held in lx and ly. The head
            // has none ahead and starts at 90, which is straight up.
            dir = i == Val(0) ? Val(90) : K.Call(b_point_direction, px, py, lx, ly);
            lx = px;
            ly = py;
        }
        // The head test comes first, so index 0 is a head whatever the count; the last index
        // becomes the tail and the rest are plain segments.
        Val kind = object::oWormSegment;
        if (i == Val(0))
            kind = object::oWormHeadSegment;
        else if (i == K.Self(v_number_segments) - Val(1))
            kind = object::oWormTailSegment;
        Val s = K.Call(b_instance_create_depth, px, py, K.Self(v_depth), kind);
        // Carries motion and an unfinished pulse over to the new instance, so that a rebuild in
        // mid-movement does not stop the body. This is skipped for coil segments and for those
        // added behind the old tail.
        if (Exists(K, old)) {
            for (const kit::Var* v : {&v_phy_speed_x, &v_phy_speed_y, &v_pulse_timer, &v_pulse_start_x,
                                      &v_pulse_start_y, &v_pulse_target_x, &v_pulse_target_y})
                K.Set(s, *v, K.Get(old, *v));
        }
        // The segment's length, direction, owner and index are in place before its init_dig is
        // called.
        K.Set(s, v_segment_length, length);
        K.Set(s, v_segment_direction, dir);
        K.Set(s, v_worm, K.Self(v_id));
        K.Set(s, v_segment_index, i);
        K.CallMethod(s, v_init_dig);
        if (!K.Call(b_ds_list_empty, list).Truth()) {
            // Links the chain both ways: the parent is the segment nearer the head, the child the
            // one nearer the tail. The head gets no parent here and the tail no child.
            Val prev = Fn(K, v_ds_list_last, list);
            K.Set(s, v_parent_segment, prev);
            K.Set(prev, v_child_segment, s);
            // The rope limits only the greatest distance between the two centres: with length 20
            // it goes taut at 33. The final argument lets the two joined segments still collide
            // with each other.
            K.Call(b_physics_joint_rope_create, s, prev, K.Get(s, v_x), K.Get(s, v_y), K.Get(prev, v_x),
                   K.Get(prev, v_y), length * Val(1.65), True());
        }
        K.Call(b_ds_list_add, list, s);
    }
    // Called while segments_list still names the old list, since destroy_body takes that list by
    // default. Storing the new list first would destroy the body just built.
    K.CallSelf(v_destroy_body);
    K.SetSelf(v_segments_list, list);
    // The former head is destroyed by now, so the cached head must be replaced in the same call as
    // the list.
    K.SetSelf(v_head, Fn(K, v_ds_list_first, list));
    return K.Return();
}

// Takes an optional flag to leave food and an optional list, which defaults to the worm's own
// body. A dead list is skipped, so calling it a second time does nothing; this matters when
// split_body has emptied the worm and the Destroy event then calls it again.
KIT_ROUTINE(destroy_body) {
    KIT_BEGIN("kwl_Script_destroy_body@kwl_Object_oWorm_Create_0", 2);
    K.Default(0, False());
    K.Default(1, K.Self(v_segments_list));
    const Val leave_food = K.Arg(0), list = K.Arg(1);
    if (HasList(K, list)) {
        for (Val i = 0; i < K.Call(b_ds_list_size, list); i = i + Val(1)) {
            // Inside the With loop the segment is self, so instance_destroy without arguments
            // removes that segment. Its position is read beforehand, as the food is created on the
            // same spot afterwards.
            for (kit::With with(K, K.Call(b_ds_list_find_value, list, i)); with.Next();) {
                Val x = K.Self(v_x), y = K.Self(v_y);
                K.Call(b_instance_destroy);
                if (leave_food.Truth())
                    K.Call(b_instance_create_layer, x, y, oWorm_Create_0::Worm, object::oWormFood);
            }
        }
        K.Call(b_ds_list_destroy, list);
        // A freed list's index may be handed to the next list made anywhere: the worm forgets it.
        if (list == K.Self(v_segments_list)) K.SetSelf(v_segments_list, -1);
    }
    return K.Return();
}

// ---- body changes -------------------------------------------------------------------------------

void InitDigEverywhere(kit::Scope& K) {
    // Goes through oWormSegment instances in general, not just this worm's, so after a split or a
    // growth other worms' segments run init_dig too.
    for (kit::With with(K, object::oWormSegment); with.Next();)
        K.CallSelf(v_init_dig);
}

// Sorts the segments into those before the bitten one and those after it; the bitten one is
// destroyed and belongs to neither. In a body of 10 bitten at index 6, front gets 0 to 5 and back
// gets 7 to 9. If the bitten value is not in the body, everything lands in front and the body is
// just rebuilt.
KIT_ROUTINE(split_body) {
    KIT_BEGIN("kwl_Script_split_body@kwl_Object_oWorm_Create_0", 1);
    const Val bitten = K.Arg(0);
    // Relaxing comes first, while the worm's list and count still describe the segments that the
    // stiff joints tie together.
    K.CallSelf(v_relax);
    Val front = K.Call(b_ds_list_create), back = K.Call(b_ds_list_create);
    bool passed = false;
    for (Val i = 0; i < K.Self(v_number_segments); i = i + Val(1)) {
        Val s = SegmentAt(K, i);
        if (passed) {
            K.Call(b_ds_list_add, back, s);
        } else if (s == bitten) {
            K.Call(b_instance_destroy, s);
            passed = true;
        } else {
            K.Call(b_ds_list_add, front, s);
        }
    }
    // Two segments are the least that make a worm. A longer back part is handed to a new oWorm,
    // whose initialise_body copies it and then frees the list; a shorter one is turned into food,
    // and destroy_body frees the list here.
    if (K.Call(b_ds_list_size, back) >= Val(2)) {
        Val made = K.Literal(v_struct36, struct36, K.Self(v_controller), back, K.Call(b_ds_list_size, back),
                             K.Self(v_worm_colour));
        Val split = K.Call(b_instance_create_layer, K.Self(v_x), K.Self(v_y), oWorm_Create_0::Worm,
                           object::oWorm, made);
        // The new worm begins with one second of stun. Its stun animation has priority 100, above
        // the other faces used here, so they cannot push it aside.
        for (kit::With with(K, split); with.Next();) {
            K.SetSelf(v_stun_timer, 1);
            K.CallSelf(v_do_face_animation, sprite::sWormStun, K.Self(v_stun_timer), 100);
            Val h = K.Self(v_head);
            Particles(K, K.Get(h, v_x), K.Get(h, v_y), v_pt_stars, 3);
        }
    } else {
        K.CallSelf(v_destroy_body, True(), back);
    }
    // Only the list is destroyed, not its segments: they are now held by front, or have already
    // been replaced or destroyed through back. Calling destroy_body here would remove the front
    // half as well.
    if (HasList(K, K.Self(v_segments_list))) K.Call(b_ds_list_destroy, K.Self(v_segments_list));
    K.SetSelf(v_segments_list, front);
    K.SetSelf(v_number_segments, K.Call(b_ds_list_size, front));
    // A front part below two segments ends this worm: its remains become food and the worm itself
    // is destroyed. Otherwise the body is rebuilt so that the last front segment becomes a proper
    // tail.
    if (K.Self(v_number_segments) < Val(2)) {
        K.CallSelf(v_destroy_body, True());
        K.Call(b_instance_destroy);
    } else {
        K.CallSelf(v_initialise_body);
    }
    InitDigEverywhere(K);
    return K.Return();
}

// Grows by the given number, or shrinks when it is negative, with one as the default. The result
// stays between 2 and max_number_segments: 49 plus 3 gives 50, and 2 minus 1 stays 2. The body is
// rebuilt even when the count does not change, so callers must read head again.
KIT_ROUTINE(add_segments) {
    KIT_BEGIN("kwl_Script_add_segments@kwl_Object_oWorm_Create_0", 1);
    K.Default(0, 1);
    K.CallSelf(v_relax);
    K.SetSelf(v_number_segments,
              K.Call(b_clamp, K.Self(v_number_segments) + K.Arg(0), 2, K.Self(v_max_number_segments)));
    K.CallSelf(v_initialise_body);
    InitDigEverywhere(K);
    return K.Return();
}

// array[j] += by, on the instance variable holding the array.
void AddToElement(kit::Scope& K, const kit::Var& var, const Val& j, const Val& by) {
    Val array = K.Self(var);
    K.SetElement(array, j, K.Element(array, j) + by);
    K.SetSelf(var, array);
}

// Shifts the body by one common offset, so it keeps its shape and the rope distances. For a worm
// at (100, 200) sent to (7850, -1000) the offset is (7750, -1200), and a segment at (80, 210)
// lands on (7830, -990). Speeds are left as they were.
KIT_ROUTINE(teleport) {
    KIT_BEGIN("kwl_Script_teleport@kwl_Object_oWorm_Create_0", 3);
    K.Default(2, False());
    const Val tx = K.Arg(0), ty = K.Arg(1), move_camera = K.Arg(2);
    const Val dx = tx - K.Self(v_x), dy = ty - K.Self(v_y);
    for (Val i = 0; i < K.Self(v_number_segments); i = i + Val(1)) {
        for (kit::With with(K, SegmentAt(K, i)); with.Next();) {
            // The physics position and the instance's x and y are both moved, so code later in the
            // same step reads the new place from either.
            K.SetSelf(v_phy_position_x, K.Self(v_phy_position_x) + dx);
            K.SetSelf(v_phy_position_y, K.Self(v_phy_position_y) + dy);
            K.SetSelf(v_x, K.Self(v_x) + dx);
            K.SetSelf(v_y, K.Self(v_y) + dy);
            // Dig joints are dropped and made again once the segment stands at its new place.
            K.CallSelf(v_remove_dig_joints, tx, ty);
            K.CallSelf(v_add_dig_joints, tx, ty);
        }
    }
    K.SetSelf(v_x, tx);
    K.SetSelf(v_y, ty);
    // Moves the camera, its target and the buffered targets by the same offset, so the camera
    // keeps its place relative to the worm and has no old target to glide from. The loop takes its
    // length from target_x_buffer, so target_y_buffer must be at least as long.
    if (move_camera.Truth()) {
        for (kit::With with(K, object::oCamera); with.Next();) {
            K.SetSelf(v_x, K.Self(v_x) + dx);
            K.SetSelf(v_y, K.Self(v_y) + dy);
            K.SetSelf(v_target_x, K.Self(v_target_x) + dx);
            K.SetSelf(v_target_y, K.Self(v_target_y) + dy);
            for (Val j = 0; j < K.Call(b_array_length, K.Self(v_target_x_buffer)); j = j + Val(1)) {
                AddToElement(K, v_target_x_buffer, j, dx);
                AddToElement(K, v_target_y_buffer, j, dy);
            }
        }
    }
    return K.Return();
}

// Compares the worm's own y, the face point set by Draw, with the fall point's trigger. Since y
// grows downward, anything beyond 10000 counts as fallen and goes to (7850, -1000) together with
// the camera.
KIT_ROUTINE(check_if_fallen_off_world) {
    KIT_BEGIN("kwl_Script_check_if_fallen_off_world@kwl_Object_oWorm_Create_0", 0);
    Val fall = K.Self(v_fallen_respawn);
    if (K.Self(v_y) > K.Get(fall, v_trigger_y))
        K.CallSelf(v_teleport, K.Get(fall, v_x), K.Get(fall, v_y), True());
    return K.Return();
}

// Only raises the flag. SpawnPhase then lowers spawn_alpha over the following steps and destroys
// the worm when it reaches 0.
KIT_ROUTINE(unspawn) {
    KIT_BEGIN("kwl_Script_unspawn@kwl_Object_oWorm_Create_0", 0);
    if (!K.Self(v_unspawning).Truth()) K.SetSelf(v_unspawning, True());
    return K.Return();
}

// ---- faces, colour, stiffness and freezing ------------------------------------------------------

KIT_ROUTINE(do_face) {
    KIT_BEGIN("kwl_Script_do_face@kwl_Object_oWorm_Create_0", 3);
    K.Default(1, 0.25);
    K.Default(2, 0);
    const Val face = K.Arg(0), time = K.Arg(1), priority = K.Arg(2);
    // A running animation blocks faces of lower priority. Past that, a new still face needs either
    // an expired alarm 0 or a strictly higher priority: during a headbutt face of priority 10, a
    // smile of priority 0 is refused.
    if (K.Self(v_face_anim) != kNoone && priority < K.Self(v_face_priority)) return K.Return(False());
    if (K.Call(b_alarm_get, 0) <= Val(0) || priority > K.Self(v_face_priority)) {
        K.SetSelf(v_face_index, face);
        // Alarms count steps, so seconds are multiplied by the game speed: 0.25 s at 60 steps per
        // second sets 15. When the alarm fires, neutral_face resets the priority and lower faces
        // can appear again.
        K.Call(b_alarm_set, 0, time * K.Call(b_game_get_speed, 0));
        K.SetSelf(v_face_priority, priority);
        K.SetSelf(v_face_anim, kNoone);
        return K.Return(True());
    }
    return K.Return(False());
}

// Starts a timed animation, which Step advances and ends. Unlike do_face, an equal priority is
// enough to replace what is showing. Asking for the sprite already running is refused, so repeated
// calls do not restart it, and PulseStart uses the returned value to play one bite sound per
// started animation.
KIT_ROUTINE(do_face_animation) {
    KIT_BEGIN("kwl_Script_do_face_animation@kwl_Object_oWorm_Create_0", 3);
    K.Default(1, 0.25);
    K.Default(2, 0);
    const Val spr = K.Arg(0), time = K.Arg(1), priority = K.Arg(2);
    if (spr != K.Self(v_face_anim) && priority >= K.Self(v_face_priority)) {
        K.SetSelf(v_face_priority, priority);
        K.SetSelf(v_face_index, 0);
        K.SetSelf(v_face_anim, spr);
        K.SetSelf(v_face_anim_timer, 0);
        K.SetSelf(v_face_anim_time, time);
        return K.Return(True());
    }
    return K.Return(False());
}

// Picks frame 3 three times out of four and frame 7 otherwise, then uses 5 instead if the worm's
// point lies on ground. Resetting the priority to 0 is what reopens the face to ordinary requests.
KIT_ROUTINE(neutral_face) {
    KIT_BEGIN("kwl_Script_neutral_face@kwl_Object_oWorm_Create_0", 0);
    K.SetSelf(v_face_index, K.Call(b_choose, 3, 3, 3, 7));
    if (K.Call(b_position_meeting, K.Self(v_x), K.Self(v_y), object::oGround).Truth())
        K.SetSelf(v_face_index, 5);
    K.SetSelf(v_face_priority, 0);
    return K.Return();
}

// Acts once and then disarms itself through can_headbutt, so holding the pulse against a wall does
// not stun the worm again and again. Releasing the pulse, stiffening, or a pulse that does not
// butt a solid arms it again. The half second is added to the stun already running.
KIT_ROUTINE(headbutt) {
    KIT_BEGIN("kwl_Script_anon@5929@kwl_Object_oWorm_Create_0", 2);
    const Val x = K.Arg(0), y = K.Arg(1);
    if (!K.Self(v_can_headbutt).Truth()) return K.Return();
    K.CallSelf(v_do_face, 5, 0.5, 10);
    K.SetSelf(v_stun_timer, K.Self(v_stun_timer) + Val(0.5));
    Particles(K, x, y, v_pt_stars, 3);
    K.SetSelf(v_can_headbutt, False());
    SoundAt(K, K.Call(b_choose, sound::sndHeadbutt1, sound::sndHeadbutt2, sound::sndHeadbutt3), x, y,
            Undefined(), Undefined());
    return K.Return();
}

// Keeps the hue and brightness and raises the saturation by 50 for the stiff colour; Step blends
// between the two by visual_stiffness. The colour is also written to the controller, so the
// controller holds the same value as its worm.
KIT_ROUTINE(set_colour) {
    KIT_BEGIN("kwl_Script_set_colour@kwl_Object_oWorm_Create_0", 1);
    K.SetSelf(v_worm_colour, K.Arg(0));
    const Val c = K.Self(v_worm_colour);
    K.SetSelf(v_stiff_colour,
              K.Call(b_make_color_hsv, K.Call(b_color_get_hue, c),
                     K.Call(b_color_get_saturation, c) + Val(50), K.Call(b_color_get_value, c)));
    for (kit::With with(K, K.Self(v_controller)); with.Next();)
        K.SetSelf(v_worm_colour, c);
    return K.Return();
}

// Locks neighbouring segments together on top of the ropes and cancels pulses in progress. Callers
// check stiff first, because each run creates a fresh joint for each pair.
KIT_ROUTINE(stiffen) {
    KIT_BEGIN("kwl_Script_stiffen@kwl_Object_oWorm_Create_0", 0);
    K.CallSelf(v_do_face, 4, 0.1, 5);
    K.SetSelf(v_stiff, True());
    Val prev = kNoone;
    for (Val i = 0; i < K.Self(v_number_segments); i = i + Val(1)) {
        Val s = SegmentAt(K, i);
        if (!Exists(K, s)) continue;
        // Digging segments keep a fixed rotation; the others are released so that the locked body
        // can turn as one piece.
        K.Set(s, v_phy_fixed_rotation, K.Get(s, v_digging));
        K.Set(s, v_pulse, False());
        if (prev != kNoone) {
            // A revolute joint whose lower and upper angle limits are both 0, with limits switched
            // on, allows no bend at that point. A full body of 10 gets 9 joints, stored at indices
            // 0 to 8, which relax later deletes.
            Val joint = K.Call(b_physics_joint_revolute_create, prev, s, K.Get(s, v_x), K.Get(s, v_y), 0, 0,
                               True(), 100, 0, 1, False());
            Val joints = K.Self(v_stiff_joints);
            K.SetElement(joints, i - Val(1), joint);
            K.SetSelf(v_stiff_joints, joints);
        }
        prev = s;
    }
    return K.Return();
}

// Undoes stiffen by deleting the stored joints and fixing the rotation of the segments again. It
// is also called before a split or a growth, since both replace the segments those joints hold.
KIT_ROUTINE(relax) {
    KIT_BEGIN("kwl_Script_relax@kwl_Object_oWorm_Create_0", 0);
    K.CallSelf(v_do_face, 4, 0.25, 5);
    K.SetSelf(v_stiff, False());
    for (Val i = 0; i < K.Call(b_array_length, K.Self(v_stiff_joints)); i = i + Val(1))
        K.Call(b_physics_joint_delete, K.Element(K.Self(v_stiff_joints), i));
    for (Val i = 0; i < K.Self(v_number_segments); i = i + Val(1)) {
        Val s = SegmentAt(K, i);
        if (Exists(K, s)) K.Set(s, v_phy_fixed_rotation, True());
    }
    return K.Return();
}

// Takes the duration in seconds and stores it in milliseconds, the unit of CurrentTime: 2 becomes
// 2000. A worm that is already stiff is not stiffened again, which avoids a second set of joints.
// Step ends the freeze by comparing the clock with frozen_at plus frozen_for.
KIT_ROUTINE(freeze) {
    KIT_BEGIN("kwl_Script_freeze@kwl_Object_oWorm_Create_0", 1);
    for (Val i = 0; i < K.Self(v_number_segments); i = i + Val(1)) {
        Val s = SegmentAt(K, i);
        if (Exists(K, s)) Particles(K, K.Get(s, v_x), K.Get(s, v_y), v_pt_freeze, 3);
    }
    K.SetSelf(v_frozen, True());
    K.SetSelf(v_frozen_at, CurrentTime(K));
    K.SetSelf(v_frozen_for, Val(K.Arg(0)) * Val(1000));
    if (!K.Self(v_stiff).Truth()) K.CallSelf(v_stiffen);
    return K.Return();
}

// ---- events -------------------------------------------------------------------------------------

KIT_EVENT(PreCreate) {
    // Sets the defaults that Create relies on. A creation struct such as the one from struct36
    // replaces some of them before Create runs, so defaults for those fields belong here and not
    // in Create, where they would overwrite the given values.
    KIT_EVENT_BEGIN("kwl_Object_oWorm_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_number_segments, 10);
    K.SetSelf(v_segment_length, 20);
    K.SetSelf(v_max_turn_direction, 90);
    K.SetSelf(v_max_wiggle_force, 6);
    K.SetSelf(v_stiff_max_wiggle_force, 20);
    K.SetSelf(v_knockback_force, 3);
    K.SetSelf(v_worm_thickness, 40);
    K.SetSelf(v_controller, kNoone);
    K.SetSelf(v_worm_colour, Int64(0xFF7A7ACC));
    K.SetSelf(v_segments_list, -1);
    K.SetSelf(v_can_eat_worms, False());
    K.SetSelf(v_max_stiff_time, 5);
    K.SetSelf(v_spawn_alpha, 0);
    K.SetSelf(v_outfit, kNoone);
    K.SetSelf(v_glasses, kNoone);
    K.SetSelf(v_hat, kNoone);
    K.SetSelf(v_hold_pulse_to_spawn, False());
    K.SetSelf(v_spawn_with_wormhole, True());
}

// The order matters: the controller is found before set_colour writes to it, and a method must be
// bound before CallSelf can reach it. initialise_body comes near the end because it also calls
// destroy_body through its bound name.
KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oWorm_Create_0");
    ZPObjectBase* me = K.SelfObj();
    auto bind = [&](const kit::Var& name, PFUNC_KWLScript routine) {
        K.SetSelf(name, kit::Scope::Method(routine, me));
    };
    // Without a "Managers" layer no controller is made: the worm then reads neutral input.
    if (!Exists(K, K.Self(v_controller)) && K.Call(b_layer_exists, oWorm_Create_0::Managers).Truth())
        K.SetSelf(v_controller, K.Call(b_instance_create_layer, K.Self(v_x), K.Self(v_y),
                                       oWorm_Create_0::Managers, object::oIO));
    const Val worm = K.Self(v_id);
    // Links the controller back to this worm, so the reference exists on both sides.
    for (kit::With with(K, K.Self(v_controller)); with.Next();)
        K.SetSelf(v_player_object, worm);
    K.SetSelf(v_max_number_segments, 50);
    bind(v_initialise_body, initialise_body);
    bind(v_destroy_body, destroy_body);
    bind(v_split_body, split_body);
    bind(v_add_segments, add_segments);
    K.SetSelf(v_face_anim_timer, 0);
    K.SetSelf(v_face_anim_time, 0);
    K.SetSelf(v_face_anim, kNoone);
    K.SetSelf(v_face_index, Int64(3));
    K.SetSelf(v_face_priority, 0);
    K.SetSelf(v_face_angle, 0);
    K.SetSelf(v_head_dir, 90);
    K.SetSelf(v_pulsing, False());
    bind(v_do_face, do_face);
    bind(v_do_face_animation, do_face_animation);
    // Starts the alarm 1 cycle on the next step; from then on Alarm1 rearms itself.
    K.Call(b_alarm_set, 1, 1);
    bind(v_neutral_face, neutral_face);
    K.SetSelf(v_can_headbutt, True());
    bind(v_headbutt, headbutt);
    bind(v_set_colour, set_colour);
    K.SetSelf(v_stiff, False());
    K.SetSelf(v_visual_stiffness, 0);
    K.SetSelf(v_stiff_joints, K.Array());
    K.SetSelf(v_frozen, False());
    K.SetSelf(v_frozen_at, 0);
    K.SetSelf(v_frozen_for, 0);
    K.SetSelf(v_stiff_colour, 16777215);
    K.SetSelf(v_stiff_timer, 0);
    // Replaces the placeholder stiff_colour set just above with one derived from the worm's
    // colour.
    K.CallSelf(v_set_colour, K.Self(v_worm_colour));
    bind(v_stiffen, stiffen);
    bind(v_relax, relax);
    bind(v_freeze, freeze);
    bind(v_teleport, teleport);
    K.SetSelf(v_fallen_respawn, K.Literal(v_struct37, struct37, -1000));
    bind(v_check_if_fallen_off_world, check_if_fallen_off_world);
    K.SetSelf(v_stun_timer, 0);
    K.SetSelf(v_stunned, False());
    K.SetSelf(v_unspawning, False());
    bind(v_unspawn, unspawn);
    K.CallSelf(v_initialise_body);
    // The wormhole opens where the worm was created, and WormholePhase holds the segments not yet
    // spawned at this point.
    K.SetSelf(v_wormhole_x, K.Self(v_x));
    K.SetSelf(v_wormhole_y, K.Self(v_y));
    K.SetSelf(v_wormhole_alpha, 0);
    K.SetSelf(v_autorespawn, False());
    K.SetSelf(v_respawn_timer, 0);
}

// Removes the segments together with the worm, leaving no food. If the body has already been
// destroyed, segments_list is -1 and the call does nothing.
KIT_EVENT(Destroy) {
    KIT_EVENT_BEGIN("kwl_Object_oWorm_Destroy_0");
    K.CallSelf(v_destroy_body);
}

KIT_EVENT(Alarm0) {
    KIT_EVENT_BEGIN("kwl_Object_oWorm_Alarm_0");
    K.CallSelf(v_neutral_face);
}

// Shows frame 4 for a quarter of a second. Priority 0.5 beats the neutral 0 but loses to
// deliberate faces of 1 and above. The next run is 3 to 5 seconds away, which is 180 to 300 steps
// at 60 per second.
KIT_EVENT(Alarm1) {
    KIT_EVENT_BEGIN("kwl_Object_oWorm_Alarm_1");
    K.CallSelf(v_do_face, 4, 0.25, 0.5);
    K.Call(b_alarm_set, 1, K.Call(b_random_range, 3, 5) * K.Call(b_game_get_speed, 0));
}

// ---- the control step ---------------------------------------------------------------------------

// What the controller holds for the worm this frame. A controller that is gone (never made, or
// destroyed) reads as neutral input: nothing held, the aim on the body's own centre.
struct Input {
    // The aim fields start undefined, so code that uses them must look at present first; the
    // buttons can be read directly, as they default to false.
    bool present = false;
    bool pulse = false, stiffen = false, smile = false, respawn = false;
    Val aimdir, mx, my;
};

// Takes one copy of the input at the start of the step, so the phases agree on it even if the
// controller changes or goes away in between.
Input ReadController(kit::Scope& K) {
    Input in;
    const Val c = K.Self(v_controller);
    if (!Exists(K, c)) return in;
    in.present = true;
    in.pulse = K.Get(c, v_pulse).Truth();
    in.stiffen = K.Get(c, v_stiffen).Truth();
    in.smile = K.Get(c, v_smile).Truth();
    in.respawn = K.Get(c, v_respawn).Truth();
    in.aimdir = K.Get(c, v_aimdir);
    in.mx = K.Get(c, v_mx);
    in.my = K.Get(c, v_my);
    return in;
}

// Spawning and unspawning; false when the worm is gone and the step ends.
bool SpawnPhase(kit::Scope& K, const Input& in, const Val& dt) {
    const Val n_list = ListSize(K, K.Self(v_segments_list));
    if (K.Self(v_unspawning).Truth()) {
        // With hold_pulse_to_spawn set, pressing the pulse again cancels the unspawn and spawning
        // resumes from the alpha reached. At 1.5 per second a full fade takes two thirds of a
        // second.
        if (K.Self(v_hold_pulse_to_spawn).Truth()) {
            K.SetSelf(v_spawn_alpha, K.Call(b_max, 0, K.Self(v_spawn_alpha) - Val(1.5) * dt));
            if (in.pulse) K.SetSelf(v_unspawning, False());
        } else if (K.Self(v_autorespawn).Truth()) {
            K.SetSelf(v_spawn_alpha, K.Call(b_max, 0, K.Self(v_spawn_alpha) - Val(1.5) * dt));
        } else {
            // Here the body vanishes from the tail at 5 per second, with stars at each boundary
            // crossed. With 10 segments and a dt of 0.01, alpha 0.9 falls to 0.85, the floor goes
            // from 9 to 8, and the stars appear at segment 9.
            Val n = K.Call(b_floor, n_list * K.Self(v_spawn_alpha));
            K.SetSelf(v_spawn_alpha, K.Call(b_max, 0, K.Self(v_spawn_alpha) - Val(5) * dt));
            if (K.Call(b_floor, n_list * K.Self(v_spawn_alpha)) != n) {
                for (kit::With with(K, SegmentAt(K, n)); with.Next();)
                    Particles(K, K.Self(v_x), K.Self(v_y), v_pt_stars, 3);
            }
        }
        if (K.Self(v_spawn_alpha) <= Val(0)) {
            // A quick respawn asks the game mode for a new player on the same controller before
            // this worm is destroyed. The controller is copied first, because inside the loop self
            // is the game mode.
            if (K.Self(v_autorespawn).Truth()) {
                Val controller = K.Self(v_controller);
                for (kit::With with(K, object::oGameMode); with.Next();)
                    K.CallSelf(v_spawn_player, controller, True());
            }
            K.Call(b_instance_destroy);
            return false;
        }
        return true;
    }
    // The spawn advances while the worm's position is in the camera's view; a room without a camera
    // has no view to leave.
    bool in_view = true;
    const Val wx = K.Self(v_x), wy = K.Self(v_y);
    for (kit::With with(K, object::oCamera); with.Next();) {
        in_view = K.Call(b_point_in_rectangle, wx, wy, K.Self(v_bbox_left), K.Self(v_bbox_top),
                         K.Self(v_bbox_right), K.Self(v_bbox_bottom))
                      .Truth();
        // Only the first camera decides whether the worm is in view.
        break;
    }
    if (in_view) {
        // Spawning takes one second while the pulse must be held and half a second otherwise.
        Val rate = K.Self(v_hold_pulse_to_spawn).Truth() ? dt : Val(2) * dt;
        K.SetSelf(v_spawn_alpha, K.Call(b_min, 1, K.Self(v_spawn_alpha) + rate));
    }
    if (K.Self(v_spawn_alpha) < Val(1)) {
        // Letting go of the pulse before the spawn is complete turns it into an unspawn.
        if (K.Self(v_hold_pulse_to_spawn).Truth() && !in.pulse) K.SetSelf(v_unspawning, True());
        // The value -1 marks a respawn button that may still be held from the previous life. The
        // timer does not count up from -1; letting go lifts it to 0 first, so one long press
        // cannot trigger a second respawn.
        K.SetSelf(v_respawn_timer, -1);
    } else {
        K.SetSelf(v_hold_pulse_to_spawn, False());
        if (in.respawn && K.Global(v_can_quick_respawn).Truth()) {
            if (K.Self(v_respawn_timer) != Val(-1)) {
                // Rises at 2 per second, so the button must be held for half a second to reach 1.
                // The wormhole follows the tail meanwhile, and the body later disappears into it
                // tail first.
                K.SetSelf(v_respawn_timer, K.Self(v_respawn_timer) + Val(2) * dt);
                Val tail = Fn(K, v_ds_list_last, K.Self(v_segments_list));
                if (Exists(K, tail)) {
                    K.SetSelf(v_wormhole_x, K.Get(tail, v_x));
                    K.SetSelf(v_wormhole_y, K.Get(tail, v_y));
                }
                if (!K.Self(v_unspawning).Truth() && K.Self(v_respawn_timer) >= Val(1)) {
                    K.SetSelf(v_unspawning, True());
                    K.SetSelf(v_spawn_with_wormhole, True());
                    K.SetSelf(v_autorespawn, True());
                }
            }
        } else {
            // Letting go drains the timer at 4 per second and stops at 0, which also clears the -1
            // mark.
            K.SetSelf(v_respawn_timer, K.Call(b_max, 0, K.Self(v_respawn_timer) - Val(4) * dt));
        }
    }
    return true;
}

void WormholePhase(kit::Scope& K, const Val& dt) {
    const Val n = K.Self(v_number_segments);
    if (K.Self(v_spawn_with_wormhole).Truth()) {
        const Val hx = K.Self(v_wormhole_x), hy = K.Self(v_wormhole_y);
        // Segments from floor(n * spawn_alpha) on are pinned to the wormhole without speed. With
        // 10 segments and alpha 0.35 that holds 3 to 9 in place while 0 to 2 are already free; at
        // alpha 1 none are held.
        for (Val i = K.Call(b_floor, n * K.Self(v_spawn_alpha)); i < n; i = i + Val(1)) {
            for (kit::With with(K, SegmentAt(K, i)); with.Next();) {
                K.SetSelf(v_x, hx);
                K.SetSelf(v_y, hy);
                K.SetSelf(v_phy_position_x, hx);
                K.SetSelf(v_phy_position_y, hy);
                K.SetSelf(v_phy_speed_x, 0);
                K.SetSelf(v_phy_speed_y, 0);
            }
        }
    }
    if (K.Self(v_spawn_with_wormhole).Truth() && K.Self(v_spawn_alpha) < Val(1)) {
        // The hole reaches full size early: five times the alpha is 1 once spawn_alpha is 0.2.
        // When neither a spawn nor a respawn hold is under way, it shrinks at 2 per second and the
        // wormhole mode ends.
        K.SetSelf(v_wormhole_alpha, K.Call(b_min, 1, Val(5) * K.Self(v_spawn_alpha)));
    } else if (K.Self(v_respawn_timer) > Val(0)) {
        K.SetSelf(v_wormhole_alpha, K.Call(b_min, 1, K.Self(v_respawn_timer)));
    } else {
        K.SetSelf(v_spawn_with_wormhole, False());
        K.SetSelf(v_wormhole_alpha, K.Call(b_max, 0, K.Self(v_wormhole_alpha) - Val(2) * dt));
    }
}

// The travelling wiggle toward (tx, ty); the force cap carries from segment to segment.
void WigglePhase(kit::Scope& K, Val tx, Val ty, const Val& m) {
    const Val last = K.Self(v_number_segments) - Val(1);
    if (K.Self(v_stunned).Truth()) {
        // A stunned worm applies no force, and the last forces are zeroed so that nothing reads an
        // old push from the segments.
        for (Val i = 0; i < last; i = i + Val(1)) {
            Val s = SegmentAt(K, i);
            if (!Exists(K, s)) continue;
            K.Set(s, v_last_fx, 0);
            K.Set(s, v_last_fy, 0);
        }
        return;
    }
    Val F = K.Self(v_stiff).Truth() ? K.Self(v_stiff_max_wiggle_force) : K.Self(v_max_wiggle_force);
    const Val length = K.Self(v_segment_length);
    for (Val i = 0; i < last; i = i + Val(1)) {
        Val s = SegmentAt(K, i);
        if (!Exists(K, s)) break;
        Val mass = K.Get(s, v_phy_mass);
        // The pull is the distance still to go less the current speed, times the mass, so it
        // weakens as the segment nears its target.
        Val fx = (tx - K.Get(s, v_x) - K.Get(s, v_phy_speed_x)) * mass;
        Val fy = (ty - K.Get(s, v_y) - K.Get(s, v_phy_speed_y)) * mass;
        // The cap can only fall along the body. Starting from 6, a segment whose own pull is 4
        // lowers it to 4 for those behind it, however far they are from their targets.
        F = K.Call(b_min, K.Call(b_point_distance, 0, 0, fx, fy), F);
        Val e = K.Call(b_point_direction, 0, 0, fx, fy);
        fx = K.Call(b_lengthdir_x, F, e);
        fy = K.Call(b_lengthdir_y, F, e);
        for (kit::With with(K, s); with.Next();) {
            K.Call(b_physics_apply_force, K.Self(v_phy_com_x), K.Self(v_phy_com_y), fx * m, fy * m);
            K.SetSelf(v_last_fx, fx);
            K.SetSelf(v_last_fy, fy);
        }
        // A relaxed worm whose current segment is swimming stops here, before the push back on the
        // next one. If that is the head, it alone drives the body.
        if (K.Get(s, v_swimming).Truth() && !K.Self(v_stiff).Truth()) break;
        Val n = SegmentAt(K, i + Val(1));
        if (!Exists(K, n)) break;
        // The next segment takes the opposite push, so at m = 1 the pair cancels out and the body
        // bends instead of being dragged by an outside force. A larger m is applied to the forward
        // push alone, which leaves a net gain toward the aim.
        for (kit::With with(K, n); with.Next();)
            K.Call(b_physics_apply_force, K.Self(v_phy_com_x), K.Self(v_phy_com_y), -fx, -fy);
        Val nd = K.Get(n, v_segment_direction);
        // The next target lies half-way between the current one and a point one length ahead of
        // the next segment, so each segment is steered partly by the aim and partly by its own
        // heading.
        tx = K.Call(b_lerp, tx, K.Get(n, v_x) + K.Call(b_lengthdir_x, length, nd), 0.5);
        ty = K.Call(b_lerp, ty, K.Get(n, v_y) + K.Call(b_lengthdir_y, length, nd), 0.5);
    }
}

void StiffnessPhase(kit::Scope& K, const Input& in, const Val& dt) {
    if (K.Self(v_stiff).Truth()) {
        Val k = 1;
        for (kit::With with(K, K.Self(v_controller)); with.Next();)
            k = Fn(K, v_map_range, K.Self(v_assist), 0, 4, 1, 0, True());
        K.SetSelf(v_stiff_timer, K.Self(v_stiff_timer) + dt * k);
        K.SetSelf(v_visual_stiffness, Fn(K, v_time_lerp, K.Self(v_visual_stiffness), 1, 0.2));
        K.CallSelf(v_do_face, 5, 0.25, 1);
        for (Val i = 0; i < K.Self(v_number_segments); i = i + Val(1)) {
            Val s = SegmentAt(K, i);
            if (Exists(K, s)) K.Set(s, v_phy_fixed_rotation, K.Get(s, v_digging));
        }
        // Letting go or being stunned ends the stiffness, but a freeze holds it regardless of
        // input.
        if (!(in.stiffen && !K.Self(v_stunned).Truth()) && !K.Self(v_frozen).Truth()) K.CallSelf(v_relax);
        // At the time limit the worm relaxes by force and shows face 6 for a second at priority
        // 10, above the faces of stiffen and relax.
        if (K.Self(v_stiff_timer) >= K.Self(v_max_stiff_time)) {
            K.CallSelf(v_relax);
            K.CallSelf(v_do_face, 6, 1, 10);
        }
        K.SetSelf(v_can_headbutt, True());
    } else {
        K.SetSelf(v_visual_stiffness, Fn(K, v_time_lerp, K.Self(v_visual_stiffness), 0, 0.025));
        // The timer doubles as a cooldown: it drains at 4 per second and must reach 0 before
        // stiffening again. A full 5 seconds costs 1.25 seconds of waiting, and 2 seconds cost
        // 0.5.
        K.SetSelf(v_stiff_timer, K.Call(b_max, 0, K.Self(v_stiff_timer) - Val(4) * dt));
        if (in.stiffen && !K.Self(v_stunned).Truth() && K.Self(v_stiff_timer) <= Val(0))
            K.CallSelf(v_stiffen);
    }
}

// A pulse of the head toward the aim a: headbutt, bite, eat, grow, then the head's pulse_to.
void PulseStart(kit::Scope& K, const Val& a) {
    const Val length = K.Self(v_segment_length), me = K.Self(v_id);
    Val head = K.Self(v_head);
    const Val radius = K.Get(head, v_collider_radius);
    // The ray starts at the head's centre and is longer than the step by the collider radius. Its
    // end is then pulled back by that radius, so the point stored in ray is where the head's
    // centre can go with its edge just touching the solid.
    Val ray =
        Fn(K, v_raycast_lengthdir, K.Get(head, v_x), K.Get(head, v_y), length + radius, a, object::oSolid, 0);
    K.Set(ray, v_x, K.Get(ray, v_x) - K.Call(b_lengthdir_x, radius, a));
    K.Set(ray, v_y, K.Get(ray, v_y) - K.Call(b_lengthdir_y, radius, a));
    // q is how far the worm's point is from the place the head can reach. A small q means the way
    // is blocked: below 12 while digging is a headbutt, and from 8 up counts as room to bite.
    const Val q = K.Call(b_point_distance, K.Self(v_x), K.Self(v_y), K.Get(ray, v_x), K.Get(ray, v_y));
    if (K.Get(ray, v_collided) != kNoone) {
        if (K.Get(head, v_digging).Truth() && q < Val(12))
            K.CallSelf(v_headbutt, K.Get(ray, v_x), K.Get(ray, v_y));
        else
            K.SetSelf(v_can_headbutt, True());
    } else {
        K.SetSelf(v_can_headbutt, True());
    }
    Val b = 0;
    const Val x = K.Self(v_x), y = K.Self(v_y);
    const Val ex = x + K.Call(b_lengthdir_x, length, a), ey = y + K.Call(b_lengthdir_y, length, a);
    if (K.Self(v_can_eat_worms).Truth()) {
        Val l = K.Call(b_ds_list_create);
        // The search is ordered by distance, so the first segment that does not belong to this
        // worm is the nearest foreign one. The worm's own segments are in the list too and must be
        // passed over.
        K.Call(b_collision_line_list, x, y, ex, ey, object::oWormSegment, False(), True(), l, True());
        Val s = kNoone;
        for (Val i = 0; i < K.Call(b_ds_list_size, l); i = i + Val(1)) {
            Val candidate = K.Call(b_ds_list_find_value, l, i);
            if (K.Get(candidate, v_worm) != me) {
                s = candidate;
                break;
            }
        }
        Val other_worm = s != kNoone ? K.Get(s, v_worm) : kNoone;
        if (s != kNoone && Exists(K, other_worm)) {
            // A stiff worm cannot be bitten through, and neither can a head that is itself
            // pulsing. Both cases become a clash and no segment is eaten.
            if (K.Get(other_worm, v_stiff).Truth() ||
                (s == K.Get(other_worm, v_head) && K.Get(other_worm, v_pulsing).Truth())) {
                // A clash: both are thrown apart along the line from that segment to this head.
                const Val sx = K.Get(s, v_x), sy = K.Get(s, v_y);
                K.CallSelf(v_headbutt, sx, sy);
                Val e = K.Call(b_point_direction, sx, sy, K.Get(head, v_x), K.Get(head, v_y));
                ray =
                    Fn(K, v_raycast, K.Get(head, v_x), K.Get(head, v_y), K.Get(ray, v_x), K.Get(ray, v_y), s);
                K.Set(ray, v_x, K.Get(ray, v_x) - K.Call(b_lengthdir_x, radius, a));
                K.Set(ray, v_y, K.Get(ray, v_y) - K.Call(b_lengthdir_y, radius, a));
                const Val knock = K.Self(v_knockback_force);
                const Val kx = K.Call(b_lengthdir_x, knock, e), ky = K.Call(b_lengthdir_y, knock, e);
                // The two impulses are equal and opposite, each of knockback_force, so this head
                // is pushed away from the segment and the segment away from it.
                for (kit::With with(K, head); with.Next();)
                    K.Call(b_physics_apply_impulse, K.Self(v_x), K.Self(v_y), kx, ky);
                for (kit::With with(K, s); with.Next();)
                    K.Call(b_physics_apply_impulse, K.Self(v_x), K.Self(v_y), -kx, -ky);
            } else {
                // split_body runs as the other worm and destroys s, so s must not be read after
                // this loop. The bite counts as one segment of growth.
                for (kit::With with(K, other_worm); with.Next();)
                    K.CallSelf(v_split_body, s);
                b = b + Val(1);
            }
        }
        K.Call(b_ds_list_destroy, l);
    }
    // Whatever eat returns is added to the growth, on top of a bitten worm. The worm's id is
    // passed because self is the food inside the loop.
    for (kit::With with(K, K.Call(b_collision_line, x, y, ex, ey, object::oWormFood, False(), True()));
         with.Next();)
        b = b + K.CallSelf(v_eat, me);
    head = K.Self(v_head);
    // Biting needs either digging with enough room or something eaten. The sprite depends on
    // whether the head lies on ground, and the sound is played only when the animation really
    // started.
    if ((K.Get(head, v_digging).Truth() && q >= Val(8)) || b != Val(0)) {
        Val spr = K.Call(b_position_meeting, K.Get(head, v_x), K.Get(head, v_y), object::oGround).Truth()
                      ? Val(sprite::sWormBiteGround)
                      : Val(sprite::sWormBiteAir);
        if (K.CallSelf(v_do_face_animation, spr, K.Get(head, v_pulse_time), 10).Truth())
            SoundAt(K,
                    K.Call(b_choose, sound::sndBite1, sound::sndBite2, sound::sndBite3, sound::sndBite4,
                           sound::sndBite5, sound::sndBite6),
                    K.Get(ray, v_x), K.Get(ray, v_y), Undefined(), 0.25);
    } else {
        K.CallSelf(v_do_face, 5, K.Get(head, v_pulse_time) + Val(0.25), 3);
    }
    // Growth comes before the pulse because it destroys the present head. The new head is read
    // afterwards, and pulse_to is called on that one; the other order would start the pulse on an
    // instance about to go.
    if (b != Val(0)) K.CallSelf(v_add_segments, b);
    head = K.Self(v_head);
    if (Exists(K, head)) K.CallMethod(head, v_pulse_to, K.Get(ray, v_x), K.Get(ray, v_y));
}

KIT_EVENT(Step) {
    KIT_EVENT_BEGIN("kwl_Object_oWorm_Step_0");
    if (K.Global(v_paused).Truth()) return;
    const Val dt = Dt(K);
    if (K.Global(v_debug).Truth()) {
        if (K.Call(b_keyboard_check_pressed, 75).Truth()) {
            Val list = K.Self(v_segments_list);
            K.CallSelf(v_split_body, SegmentAt(K, K.Call(b_floor, ListSize(K, list) / Val(2))));
            // The step ends at once, since the split may have destroyed this worm. In a body of 10
            // the segment at index 5 is taken out, leaving 5 in front and 4 for the new worm.
            return;
        }
        if (K.Call(b_keyboard_check_pressed, 76).Truth()) K.CallSelf(v_add_segments);
        if (K.Call(b_keyboard_check_pressed, 74).Truth()) K.CallSelf(v_add_segments, -1);
    }
    const Input in = ReadController(K);
    if (!SpawnPhase(K, in, dt)) return;
    WormholePhase(K, dt);

    // Stun.
    if (K.Self(v_stun_timer) > Val(0)) {
        // The flag is settled before the wiggle, stiffness and pulse parts read it. A headbutt
        // later in this step only raises the timer, so its stun takes hold in the next one.
        K.SetSelf(v_stun_timer, K.Self(v_stun_timer) - dt);
        if (K.Self(v_stun_timer) <= Val(0)) {
            K.SetSelf(v_stunned, False());
            K.SetSelf(v_stun_timer, 0);
        } else {
            K.SetSelf(v_stunned, True());
        }
    } else {
        K.SetSelf(v_stunned, False());
    }

    // Controller link and the assist multiplier.
    Val m = 1;
    const Val me = K.Self(v_id);
    for (kit::With with(K, K.Self(v_controller)); with.Next();) {
        K.SetSelf(v_player_object, me);
        // Each point of assist adds 5 percent to the forward push in WigglePhase: an assist of 4
        // gives 1.2.
        m = Val(1) + Val(0.05) * K.Self(v_assist);
    }

    if (in.smile) K.CallSelf(v_do_face, 7, 0.5, 0);

    // Target point: the aim, pulled in to three quarters of the body's length from its centroid.
    const Val n = K.Self(v_number_segments);
    // The centroid is averaged over the segments that still exist, and counted guards the division
    // when there are none.
    Val cx = 0, cy = 0, counted = 0;
    for (Val i = 0; i < n; i = i + Val(1)) {
        Val s = SegmentAt(K, i);
        if (!Exists(K, s)) continue;
        cx = cx + K.Get(s, v_x);
        cy = cy + K.Get(s, v_y);
        counted = counted + Val(1);
    }
    if (counted > Val(0)) {
        cx = cx / counted;
        cy = cy / counted;
    }
    Val a = in.present ? in.aimdir : Val();
    // Without a controller the aim is the centroid itself, so the distance is 0 and the worm is
    // drawn toward its own middle.
    Val mx = in.present ? in.mx : cx, my = in.present ? in.my : cy;
    const Val length = K.Self(v_segment_length);
    Val d = K.Call(b_point_direction, cx, cy, mx, my);
    // With 10 segments of length 20 the limit is 150: an aim 400 away is moved in to 150 in the
    // same direction, and one 60 away stays where it is.
    Val r = K.Call(b_clamp, K.Call(b_point_distance, cx, cy, mx, my), 0, length * n * Val(0.75));
    WigglePhase(K, cx + K.Call(b_lengthdir_x, r, d), cy + K.Call(b_lengthdir_y, r, d), m);

    // Freezing.
    if (K.Self(v_frozen).Truth()) {
        // Set before StiffnessPhase so that it takes the stiff branch for as long as the freeze
        // lasts.
        K.SetSelf(v_stiff, True());
        if (CurrentTime(K) > K.Self(v_frozen_at) + K.Self(v_frozen_for)) K.SetSelf(v_frozen, False());
        for (Val i = 0; i < n; i = i + Val(1)) {
            Val s = SegmentAt(K, i);
            if (!Exists(K, s)) continue;
            // irandom(100) gives whole numbers from 0 to 100, so only 0 passes: one chance in 101
            // per segment and step.
            if (!(K.Call(b_irandom, 100) > Val(0.5)))
                Particles(K, K.Get(s, v_x), K.Get(s, v_y), v_pt_freeze, 1);
        }
    }

    StiffnessPhase(K, in, dt);
    K.SetSelf(v_image_blend, K.Call(b_merge_color, K.Self(v_worm_colour), K.Self(v_stiff_colour),
                                    K.Self(v_visual_stiffness)));

    // Pulse: a missing head reads as one that is busy.
    K.SetSelf(v_pulsing, False());
    const Val head = K.Self(v_head);
    if (!K.Self(v_stiff).Truth() && !K.Self(v_stunned).Truth() && Exists(K, head)) {
        const Val hd = K.Get(head, v_segment_direction), turn = K.Self(v_max_turn_direction);
        if (!in.present) a = hd;
        // Limits the aim to max_turn_direction on either side of the head's direction: with 90 and
        // a head facing 90, the range is 0 to 180.
        a = Fn(K, v_clamp_angle, a, hd - turn, hd + turn);
        K.SetSelf(v_pulsing, Val::Bool(in.pulse));
        // A new pulse waits until the head has finished its last one, so holding the button gives
        // one pulse after another. Letting go between pulses arms the headbutt again.
        if (!K.Get(head, v_pulse).Truth()) {
            if (in.pulse)
                PulseStart(K, a);
            else
                K.SetSelf(v_can_headbutt, True());
        }
    }

    // Face animation.
    if (K.Self(v_face_anim) != kNoone) {
        K.SetSelf(v_face_anim_timer, K.Self(v_face_anim_timer) + dt);
        // The index runs through the frames in proportion to the elapsed time: 0.1 s into a 0.25 s
        // animation of 4 frames gives 1.6. At the end the animation is cleared before neutral_face
        // picks a still frame, so Draw returns to the normal face sprite.
        K.SetSelf(v_face_index, K.Self(v_face_anim_timer) / K.Self(v_face_anim_time) *
                                    K.Call(b_sprite_get_number, K.Self(v_face_anim)));
        if (K.Self(v_face_anim_timer) >= K.Self(v_face_anim_time)) {
            K.SetSelf(v_face_anim, kNoone);
            K.CallSelf(v_neutral_face);
        }
    }

    K.CallSelf(v_check_if_fallen_off_world);
}

// The loudest impact sound playing among the middle segments is shared with all of them.
KIT_EVENT(EndStep) {
    KIT_EVENT_BEGIN("kwl_Object_oWorm_Step_2");
    // Starting at volume 0 means only an audible sound can win. With volumes of 0.2 and 0.7
    // playing, the second loop gives all middle segments the 0.7 sound; with nothing playing they
    // get noone and 0. Head and tail are left out.
    Val best_sound = kNoone, best_volume = 0;
    const Val last = K.Self(v_number_segments) - Val(1);
    for (Val i = 1; i < last; i = i + Val(1)) {
        Val s = SegmentAt(K, i);
        if (!Exists(K, s)) continue;
        Val p = K.Get(s, v_impact_system);
        if (p.AsObject() == nullptr) continue;
        if (K.Call(b_audio_is_playing, K.Get(p, v_current_sound)).Truth() &&
            K.Get(p, v_current_volume) > best_volume) {
            best_sound = K.Get(p, v_current_sound);
            best_volume = K.Get(p, v_current_volume);
        }
    }
    for (Val i = 1; i < last; i = i + Val(1)) {
        Val s = SegmentAt(K, i);
        if (!Exists(K, s)) continue;
        Val p = K.Get(s, v_impact_system);
        if (p.AsObject() == nullptr) continue;
        K.Set(p, v_current_sound, best_sound);
        K.Set(p, v_current_volume, best_volume);
    }
}

// ---- drawing --------------------------------------------------------------------------------------

constexpr int kSamples = 6; // samples per segment along the body strip

// The sample of the body at i (t = i / 6 segments from the head): its point, side direction and half
// width. False when a segment it lies between no longer exists.
struct Sample {
    // A point on the body's centre line, the angle in degrees that points to one side of it, and
    // the distance from there to the edge.
    Val px, py, dir, w;
};

// Finds the two segments around the sample and bends a cubic curve between them: i = 15 gives t =
// 2.5, so segments 2 and 3 with f = 0.5. On a whole t both are the same segment and no curve is
// needed.
bool BodySample(kit::Scope& K, const Val& i, const Val& half, Sample& out) {
    const Val list = K.Self(v_segments_list);
    const Val t = i / Val(kSamples);
    Val a = K.Call(b_ds_list_find_value, list, K.Call(b_floor, t));
    Val b = K.Call(b_ds_list_find_value, list, K.Call(b_ceil, t));
    if (!Exists(K, a) || !Exists(K, b)) return false;
    const Val f = kit::Mod(t, Val(1));
    const Val off = Fn(K, v_map_range, i, 0, K.Self(v_number_segments), 6, -6, True());
    const Val ad = K.Get(a, v_segment_direction);
    const Val Ax = K.Get(a, v_x) + K.Call(b_lengthdir_x, off, ad);
    const Val Ay = K.Get(a, v_y) + K.Call(b_lengthdir_y, off, ad);
    if (a != b) {
        const Val bd = K.Get(b, v_segment_direction);
        const Val Bx = K.Get(b, v_x) + K.Call(b_lengthdir_x, off, bd);
        const Val By = K.Get(b, v_y) + K.Call(b_lengthdir_y, off, bd);
        const Val d =
            K.Call(b_point_distance, K.Get(a, v_x), K.Get(a, v_y), K.Get(b, v_x), K.Get(b, v_y)) / Val(3);
        // Directions point toward the head and a is the segment nearer to it, so the control
        // points lie behind a and ahead of b, each a third of the gap away. The curve thus leaves
        // and enters along the segments' own directions.
        const Val C1x = Ax - K.Call(b_lengthdir_x, d, ad), C1y = Ay - K.Call(b_lengthdir_y, d, ad);
        const Val C2x = Bx + K.Call(b_lengthdir_x, d, bd), C2y = By + K.Call(b_lengthdir_y, d, bd);
        out.px = Fn(K, v_cubic_bezier_interp, Ax, C1x, C2x, Bx, f);
        out.py = Fn(K, v_cubic_bezier_interp, Ay, C1y, C2y, By, f);
        Val dx = Fn(K, v_cubic_bezier_derivative, Ax, C1x, C2x, Bx, f);
        Val dy = Fn(K, v_cubic_bezier_derivative, Ay, C1y, C2y, By, f);
        out.dir = Val(static_cast<double>(
            static_cast<float>((K.Call(b_point_direction, 0, 0, dx, dy) - Val(90)).Real())));
    } else {
        out.px = Ax;
        out.py = Ay;
        // Matches the other branch at the joints: there the tangent runs tailward, ad + 180, and
        // taking off 90 gives ad + 90. A different sign here would swap the two edges and twist
        // the strip.
        out.dir = ad + Val(90);
    }
    out.w = half * K.Call(b_lerp, K.Get(a, v_segment_width), K.Get(b, v_segment_width), f);
    // Stiffness makes the edge quiver. The amplitude factor is 1 until stiff_timer passes 4 and
    // climbs to 2 at the limit of 5, a warning that the time is running out. The phase moves 120
    // degrees per segment, so the pattern repeats every three.
    out.w = out.w + K.Self(v_visual_stiffness) *
                        K.Call(b_max, 1, K.Self(v_stiff_timer) + Val(2) - K.Self(v_max_stiff_time)) *
                        K.Call(b_dsin, CurrentTime(K) * Val(2.5) + Val(120) * t);
    return true;
}

// Places one edge of the strip; a sign of 1 and -1 gives the two sides. With w = 20 and dir = 180
// they lie 20 to the left and 20 to the right of the point.
void Vertex(kit::Scope& K, const Sample& s, const Val& sign, const Val& u, const Val& v, const Val& colour,
            const Val& alpha) {
    K.Call(b_draw_vertex_texture_color, s.px + sign * K.Call(b_lengthdir_x, s.w, s.dir),
           s.py + sign * K.Call(b_lengthdir_y, s.w, s.dir), u, v, colour, alpha);
}

KIT_EVENT(Draw) {
    KIT_EVENT_BEGIN("kwl_Object_oWorm_Draw_0");
    // Drawn before the length check, so the wormhole shows even when there is no body to draw. A
    // frame lasts 50 ms and the sprite turns 100 degrees per second.
    if (K.Self(v_wormhole_alpha) > Val(0)) {
        Val ct = CurrentTime(K), scale = K.Self(v_wormhole_alpha) * Val(1.2);
        K.Call(b_draw_sprite_ext, sprite::sWormhole, ct / Val(50), K.Self(v_wormhole_x), K.Self(v_wormhole_y),
               scale, scale, ct * Val(0.1), 16777215, 1);
    }
    const Val list = K.Self(v_segments_list);
    const Val n = ListSize(K, list);
    // Two segments are needed below: the texture coordinate divides by n - 1, and the face point
    // reads the entry at index 1.
    if (n < Val(2)) return;
    const Val hat = K.Self(v_hat), glasses = K.Self(v_glasses), outfit = K.Self(v_outfit);
    const Val blend = K.Self(v_image_blend), alpha = K.Self(v_image_alpha);
    // The hat has two frames: 0 is drawn here, behind the body, and 1 at the very end, over the
    // face.
    if (hat != kNoone)
        K.Call(b_draw_sprite_ext, hat, 0, K.Self(v_x), K.Self(v_y), 0.5, 0.5, K.Self(v_face_angle), blend,
               alpha);

    const Val half = K.Self(v_worm_thickness) / Val(2);
    // Six steps per gap between segments: 10 segments give 54, so the loop draws 55 samples of two
    // vertices each. It runs from tail to head, so the front part is painted over the rear where
    // the body crosses itself.
    const Val body = (n - Val(1)) * Val(kSamples);
    K.Call(b_draw_primitive_begin_texture, 5, K.Call(b_sprite_get_texture, sprite::sWormBody, 0));
    const Val shown = body * K.Self(v_spawn_alpha);
    for (Val i = body; i >= Val(0); i = i - Val(1)) {
        Sample s;
        if (!BodySample(K, i, half, s)) {
            // The primitive that was begun must be ended before leaving. This exit also skips the
            // face point, so the worm keeps its former x and y.
            K.Call(b_draw_primitive_end);
            return;
        }
        // The texture runs from 0 at the tail to 1 at the head, however many segments there are.
        const Val u = Val(1) - i / Val(kSamples) / (n - Val(1));
        // The visible part ends in a soft edge three samples wide. At half spawn of a 54-step body
        // shown is 27: sample 27 maps to opacity 1 and sample 30 to 0.
        const Val fade = Fn(K, v_map_range, i - Val(3), shown - Val(3), shown, 1, 0);
        Vertex(K, s, 1, u, 0, blend, fade);
        Vertex(K, s, -1, u, 1, blend, fade);
    }
    K.Call(b_draw_primitive_end);

    if (outfit != kNoone) {
        K.Call(b_draw_primitive_begin_texture, 5, K.Call(b_sprite_get_texture, outfit, 0));
        // The outfit covers the front half only: 10 segments give a start at sample 24 when fully
        // spawned. It uses the body's own texture formula, so the two textures line up, and is
        // drawn white so that the worm's colour does not tint it.
        for (Val i = (n / Val(2) - Val(1)) * Val(kSamples) * K.Self(v_spawn_alpha); i >= Val(0);
             i = i - Val(1)) {
            Sample s;
            if (!BodySample(K, i, half, s)) {
                K.Call(b_draw_primitive_end);
                return;
            }
            const Val u = Val(1) - i / Val(kSamples) / (n - Val(1));
            Vertex(K, s, 1, u, 0, 16777215, alpha);
            Vertex(K, s, -1, u, 1, 16777215, alpha);
        }
        K.Call(b_draw_primitive_end);
    }

    // The face point: half-way between the head and the segment behind it, facing the head's way.
    const Val second = K.Call(b_ds_list_find_value, list, 1);
    // The second segment gives a starting value and the head then pulls it half-way: with x at 100
    // and 120 the face lands on 110. If the head is gone the face stays on the second segment.
    // Step, PulseStart and teleport use this x and y as the worm's position.
    K.SetSelf(v_x, K.Get(second, v_x));
    K.SetSelf(v_y, K.Get(second, v_y));
    K.SetSelf(v_face_angle,
              Fn(K, v_rlerp, K.Self(v_face_angle), K.Get(second, v_segment_direction) - Val(90), 0.5));
    // A body moving faster than 200 shows face 6, unless the second segment is in a pulse, where
    // speed is expected.
    if (!K.Get(second, v_pulse).Truth() &&
        K.Call(b_point_distance, 0, 0, K.Get(second, v_phy_linear_velocity_x),
               K.Get(second, v_phy_linear_velocity_y)) > Val(200))
        K.CallSelf(v_do_face, 6, 0.5);
    const Val head = K.Self(v_head);
    if (Exists(K, head)) {
        K.SetSelf(v_x, K.Call(b_lerp, K.Self(v_x), K.Get(head, v_x), 0.5));
        K.SetSelf(v_y, K.Call(b_lerp, K.Self(v_y), K.Get(head, v_y), 0.5));
        K.SetSelf(v_face_angle,
                  Fn(K, v_rlerp, K.Self(v_face_angle), K.Get(head, v_segment_direction) - Val(90), 0.5));
        K.SetSelf(v_head_dir, K.Get(head, v_segment_direction));
    }
    // Read again after the update above, so that face, glasses and hat share the new point and
    // angle.
    const Val x = K.Self(v_x), y = K.Self(v_y), angle = K.Self(v_face_angle);
    const Val face = K.Self(v_face_anim) != kNoone ? K.Self(v_face_anim) : Val(sprite::sWormFace);
    K.Call(b_draw_sprite_ext, face, K.Self(v_face_index), x, y, 0.5, 0.5, angle, blend, alpha);
    if (glasses != kNoone) K.Call(b_draw_sprite_ext, glasses, 0, x, y, 0.5, 0.5, angle, blend, alpha);
    if (hat != kNoone) K.Call(b_draw_sprite_ext, hat, 1, x, y, 0.5, 0.5, angle, blend, alpha);
}
} // namespace

// Its compiled routines: the events, the methods made in Create and the struct literals.
const kit::RoutineList& oWorm_Routines() {
    // The names match those given in each routine's own KIT_BEGIN or KIT_EVENT_BEGIN. The extra
    // true marks the two struct constructors, which are called through K.Literal and not as
    // methods.
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oWorm_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oWorm_Create_0", Create),
        kit::EventRoutine("kwl_Object_oWorm_Destroy_0", Destroy),
        kit::EventRoutine("kwl_Object_oWorm_Step_0", Step),
        kit::EventRoutine("kwl_Object_oWorm_Step_2", EndStep),
        kit::EventRoutine("kwl_Object_oWorm_Alarm_0", Alarm0),
        kit::EventRoutine("kwl_Object_oWorm_Alarm_1", Alarm1),
        kit::EventRoutine("kwl_Object_oWorm_Draw_0", Draw),
        kit::ScriptRoutine("kwl_Script_initialise_body@kwl_Object_oWorm_Create_0", initialise_body),
        kit::ScriptRoutine("kwl_Script_destroy_body@kwl_Object_oWorm_Create_0", destroy_body),
        kit::ScriptRoutine("kwl_Script_split_body@kwl_Object_oWorm_Create_0", split_body),
        kit::ScriptRoutine("kwl_Script____struct___36@split_body@kwl_Object_oWorm_Create_0", struct36, true),
        kit::ScriptRoutine("kwl_Script_add_segments@kwl_Object_oWorm_Create_0", add_segments),
        kit::ScriptRoutine("kwl_Script_do_face@kwl_Object_oWorm_Create_0", do_face),
        kit::ScriptRoutine("kwl_Script_do_face_animation@kwl_Object_oWorm_Create_0", do_face_animation),
        kit::ScriptRoutine("kwl_Script_neutral_face@kwl_Object_oWorm_Create_0", neutral_face),
        kit::ScriptRoutine("kwl_Script_anon@5929@kwl_Object_oWorm_Create_0", headbutt),
        kit::ScriptRoutine("kwl_Script_set_colour@kwl_Object_oWorm_Create_0", set_colour),
        kit::ScriptRoutine("kwl_Script_stiffen@kwl_Object_oWorm_Create_0", stiffen),
        kit::ScriptRoutine("kwl_Script_relax@kwl_Object_oWorm_Create_0", relax),
        kit::ScriptRoutine("kwl_Script_freeze@kwl_Object_oWorm_Create_0", freeze),
        kit::ScriptRoutine("kwl_Script_teleport@kwl_Object_oWorm_Create_0", teleport),
        kit::ScriptRoutine("kwl_Script____struct___37@kwl_Object_oWorm_Create_0", struct37, true),
        kit::ScriptRoutine("kwl_Script_check_if_fallen_off_world@kwl_Object_oWorm_Create_0",
                           check_if_fallen_off_world),
        kit::ScriptRoutine("kwl_Script_unspawn@kwl_Object_oWorm_Create_0", unspawn),
    };
    static const kit::RoutineList list{"oWorm", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
