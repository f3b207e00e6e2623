// Object oWater: a body of water, flat (a rectangle whose top edge is a free surface) or circular (a
// disc whose whole rim is one), and the base of the water sphere, the water with waves and the cloud.
// Every step the floating bodies that overlap it are lifted against the local gravity, slowed and
// turned toward their rest orientation; bodies entering and leaving splash; the surface is a chain of
// points that bodies kick and that ripples, springs back and dies out; the Draw event lays the displaced
// surface out as textured triangle strips.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>
#include <algorithm>
#include <cmath>
#include <vector>

// The water's Step, with the names of the floating variables it looks for on a body.
namespace oWater_Step_0 {
kit::ConstString buoyancy{"oWater_Step_0", "buoyancy"};
kit::ConstString buoyant_symmetry{"oWater_Step_0", "buoyant_symmetry"};
kit::ConstString buoyant_dir{"oWater_Step_0", "buoyant_dir"};
} // namespace oWater_Step_0

namespace {
using kit::Val;
const Val kNoone = -4;

kit::Builtin b_event_inherited{"event_inherited"}, b_ds_list_create{"ds_list_create"},
    b_ds_list_destroy{"ds_list_destroy"}, b_ds_list_clear{"ds_list_clear"}, b_ds_list_size{"ds_list_size"},
    b_ds_list_find_value{"ds_list_find_value"}, b_ds_list_find_index{"ds_list_find_index"},
    b_instance_place_list{"instance_place_list"}, b_instance_exists{"instance_exists"},
    b_rectangle_in_rectangle{"rectangle_in_rectangle"}, b_random_range{"random_range"},
    b_distance_to_point{"distance_to_point"}, b_point_distance{"point_distance"},
    b_point_direction{"point_direction"}, b_clamp{"clamp"}, b_max{"max"}, b_round{"round"},
    b_place_meeting{"place_meeting"}, b_angle_difference{"angle_difference"},
    b_physics_apply_torque{"physics_apply_torque"}, b_physics_apply_force{"physics_apply_force"},
    b_lengthdir_x{"lengthdir_x"}, b_lengthdir_y{"lengthdir_y"}, b_point_in_rectangle{"point_in_rectangle"},
    b_sprite_get_texture{"sprite_get_texture"}, b_texture_get_uvs{"texture_get_uvs"},
    b_draw_primitive_begin_texture{"draw_primitive_begin_texture"},
    b_draw_vertex_texture{"draw_vertex_texture"}, b_draw_primitive_end{"draw_primitive_end"},
    b_draw_sprite_stretched{"draw_sprite_stretched"}, b_draw_self{"draw_self"}, b_lerp{"lerp"},
    b_array_length{"array_length"}, b_variable_instance_exists{"variable_instance_exists"};

kit::Var v_colour{"colour"}, v_parent_instance{"parent_instance"}, v_can_cull{"can_cull"},
    v_buoyancy_modifier{"buoyancy_modifier"}, v_drag{"drag"}, v_rdrag{"rdrag"},
    v_surface_resolution{"surface_resolution"}, v_surface_x{"surface_x"}, v_surface_y{"surface_y"},
    v_surface_dir{"surface_dir"}, v_surface_offset{"surface_offset"}, v_surface_velocity{"surface_velocity"},
    v_surface_mode{"surface_mode"}, v_surface_points{"surface_points"}, v_init{"init"},
    v_in_frame{"in_frame"}, v_floating_objects{"floating_objects"},
    v_last_floating_objects{"last_floating_objects"}, v_last_splash_played{"last_splash_played"},
    v_play_splash_sound{"play_splash_sound"}, v_spawn_splash_particles{"spawn_splash_particles"},
    v_spawn_bubbles{"spawn_bubbles"}, v_radius{"radius"}, v_circumference{"circumference"},
    v_num_points{"num_points"}, v_xoffset{"xoffset"}, v_yoffset{"yoffset"},
    v_next_surf_offset{"next_surf_offset"};
kit::Var v_x{"x"}, v_y{"y"}, v_id{"id"}, v_visible{"visible"}, v_sprite_width{"sprite_width"},
    v_sprite_height{"sprite_height"}, v_bbox_left{"bbox_left"}, v_bbox_top{"bbox_top"},
    v_bbox_right{"bbox_right"}, v_bbox_bottom{"bbox_bottom"}, v_phy_speed_x{"phy_speed_x"},
    v_phy_speed_y{"phy_speed_y"}, v_phy_mass{"phy_mass"}, v_phy_com_x{"phy_com_x"}, v_phy_com_y{"phy_com_y"},
    v_phy_rotation{"phy_rotation"}, v_phy_angular_velocity{"phy_angular_velocity"}, v_buoyancy{"buoyancy"},
    v_buoyant_symmetry{"buoyant_symmetry"}, v_buoyant_dir{"buoyant_dir"}, v_paused{"paused"},
    v_delta_time{"delta_time"}, v_get_total_gravity{"get_total_gravity"},
    v_normalise_angle{"normalise_angle"}, v_round_to{"round_to"}, v_time_lerp{"time_lerp"};
kit::Var v_dir{"dir"};

const Val kWater = asset::object::oWater;

// ---- the splash hooks' defaults: no sound, no particles, no bubbles ----------------------------------

KIT_ROUTINE(play_splash_sound) {
    KIT_BEGIN("kwl_Script_anon@487@kwl_Object_oWater_Create_0", 3);
    return K.Return(0);
}
KIT_ROUTINE(spawn_splash_particles) {
    KIT_BEGIN("kwl_Script_anon@805@kwl_Object_oWater_Create_0", 2);
    return K.Return();
}
KIT_ROUTINE(spawn_bubbles) {
    KIT_BEGIN("kwl_Script_anon@1249@kwl_Object_oWater_Create_0", 3);
    return K.Return();
}

// ---- events -----------------------------------------------------------------------------------------

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oWater_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_colour, 4293236992.0); // 0xFFE59900
    K.SetSelf(v_parent_instance, kNoone);
    K.SetSelf(v_can_cull, Val::Bool(true));
    K.SetSelf(v_buoyancy_modifier, 1);
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oWater_Create_0");
    ZPObjectBase* me = K.SelfObj();
    K.SetSelf(v_drag, 0.2);
    K.SetSelf(v_rdrag, 0.01);
    K.SetSelf(v_surface_resolution, 32);
    K.SetSelf(v_surface_x, K.Array());
    K.SetSelf(v_surface_y, K.Array());
    K.SetSelf(v_surface_dir, K.Array());
    K.SetSelf(v_surface_offset, K.Array());
    K.SetSelf(v_surface_velocity, K.Array());
    K.SetSelf(v_surface_mode, 0);
    K.SetSelf(v_surface_points, 0);
    K.SetSelf(v_init, Val::Bool(true));
    K.SetSelf(v_in_frame, Val::Bool(false));
    K.SetSelf(v_floating_objects, K.Call(b_ds_list_create));
    K.SetSelf(v_last_floating_objects, K.Call(b_ds_list_create));
    K.SetSelf(v_last_splash_played, 0);
    K.SetSelf(v_play_splash_sound, kit::Scope::Method(play_splash_sound, me));
    K.SetSelf(v_spawn_splash_particles, kit::Scope::Method(spawn_splash_particles, me));
    K.SetSelf(v_spawn_bubbles, kit::Scope::Method(spawn_bubbles, me));
}

// The surface, built once on the first Begin Step: points along the top edge (flat water) or round the
// rim (circular water), all at rest.
KIT_EVENT(BeginStep) {
    KIT_EVENT_BEGIN("kwl_Object_oWater_Step_1");
    if (!K.Self(v_init).Truth()) return;
    K.SetSelf(v_init, Val::Bool(false));
    Val sx = K.Array(), sy = K.Array(), sdir = K.Array(), soff = K.Array(), svel = K.Array();
    auto point = [&](const Val& i, const Val& px, const Val& py, const Val& dir) {
        K.SetElement(sx, i, px);
        K.SetElement(sy, i, py);
        K.SetElement(soff, i, 0);
        K.SetElement(svel, i, 0);
        K.SetElement(sdir, i, dir);
    };
    const Val mode = K.Self(v_surface_mode), width = K.Self(v_sprite_width);
    if (mode == Val(0)) {
        const Val resolution = K.Self(v_surface_resolution);
        Val i = 0;
        for (; i * resolution < width; i = i + Val(1))
            point(i, i * resolution, 0, 90);
        point(i, width, 0, 90);
    } else if (mode == Val(1)) {
        const Val radius = width / Val(2);
        K.SetSelf(v_radius, radius);
        K.SetSelf(v_circumference, radius * Val(6.283185307179586));
        K.SetSelf(v_num_points, K.Call(b_max, 3, K.Self(v_circumference) / K.Self(v_surface_resolution)));
        const Val count = K.Self(v_num_points);
        K.SetSelf(v_surface_resolution, Val(360) / (count + Val(1)));
        const Val step = K.Self(v_surface_resolution);
        for (Val i = 0; i < count; i = i + Val(1)) {
            Val a = i * step;
            point(i, radius + K.Call(b_lengthdir_x, radius, a), radius + K.Call(b_lengthdir_y, radius, a), a);
        }
    }
    K.SetSelf(v_surface_x, sx);
    K.SetSelf(v_surface_y, sy);
    K.SetSelf(v_surface_dir, sdir);
    K.SetSelf(v_surface_offset, soff);
    K.SetSelf(v_surface_velocity, svel);
    K.SetSelf(v_surface_points, K.Call(b_array_length, sx));
}

// A floating variable of a body, or the physics-prop default when the body does not carry it (a body
// of the family whose own events never declared it): such a body does not float, or floats unrighted.
Val Carried(kit::Scope& K, const Val& body, const kit::Var& v, const kit::ConstString& name,
            const Val& byDefault) {
    if (!K.Call(b_variable_instance_exists, body, name).Truth()) return byDefault;
    return K.Get(body, v);
}

// Whether another water instance (of the whole water family) holds the body in its current list.
bool HeldByAnotherWater(kit::Scope& K, const Val& me, const Val& body) {
    for (kit::With water(K, kWater); water.Next();)
        if (K.Self(v_id) != me && K.Call(b_ds_list_find_index, K.Self(v_floating_objects), body) != Val(-1))
            return true;
    return false;
}

// The longest stretch of time one wave step covers. The step is explicit: its springs overshoot once
// a step covers more than about 80 ms, and the surface then grows into a sawtooth of spikes. A longer
// frame is covered by equal steps of at most this length; a frame of up to 1/30 s is one step, as it
// always was.
constexpr double kLongestWaveStep = 1.0 / 30;

// One wave step over dt seconds: every point moves 2.5 % toward its neighbours' mean, springs toward
// them and toward rest, gets a little noise while calm, is damped, and the whole surface is pulled
// back level. A surface of one point has no neighbours: it keeps its own offset as their mean rather
// than dividing by zero.
void WaveSubStep(kit::Scope& K, bool flat, double dt, std::vector<double>& off, std::vector<double>& vel) {
    const int32_t n = static_cast<int32_t>(off.size());
    std::vector<double> next(off.size());
    double total = 0;
    for (int32_t i = 0; i < n; ++i) {
        double sum = -off[i];
        int32_t count = -1;
        total += off[i];
        if (flat) {
            for (int32_t j = std::max(i - 1, 0); j < std::min(i + 2, n); ++j, ++count)
                sum += off[j];
        } else {
            for (int32_t j = i - 1; j < i + 2; ++j, ++count)
                sum += off[((j + n) % n + n) % n];
        }
        const double m = count > 0 ? sum / count : off[i];
        next[i] = K.CallValue(K.Global(v_time_lerp), off[i], m, 0.025).Real();
        Val accel = (m - off[i]) * 0.075 - off[i] * 0.025;
        if (Val(std::fabs(vel[i])) < Val(0.1)) accel = accel + K.Call(b_random_range, -0.1, 0.1);
        vel[i] = vel[i] * (1 - 0.01 * dt * 60) + accel.Real() * dt * 60;
    }
    for (int32_t i = 0; i < n; ++i)
        off[i] = std::clamp(next[i] + vel[i] * dt * 60 - total / n, -150.0, 150.0);
}

void WaveStep(kit::Scope& K, const Val& mode) {
    const int32_t n = K.Self(v_surface_points).Int();
    if (n <= 0) return;
    double dt = std::min(K.Self(v_delta_time).Real() / 1000000, 0.1);
    if (!(dt > 0)) dt = 0;
    const int steps = std::max(1, static_cast<int>(std::ceil(dt / kLongestWaveStep - 1e-9)));
    const Val offsets = K.Self(v_surface_offset);
    Val velocities = K.Self(v_surface_velocity);
    std::vector<double> off(static_cast<size_t>(n)), vel(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        off[i] = K.Element(offsets, i).Real();
        vel[i] = K.Element(velocities, i).Real();
    }
    for (int k = 0; k < steps; ++k)
        WaveSubStep(K, mode == Val(0), dt / steps, off, vel);
    Val next = K.Array();
    for (int32_t i = 0; i < n; ++i) {
        K.SetElement(next, i, off[i]);
        K.SetElement(velocities, i, vel[i]);
    }
    K.SetSelf(v_next_surf_offset, next);
    K.SetSelf(v_surface_offset, next);
    K.SetSelf(v_surface_velocity, velocities);
}

// The surface point nearest the body gets a third of the body's velocity along the point's normal,
// and its neighbours a sixth of the velocity across it, while the point lies near the body's box.
void KickSurface(kit::Scope& K, const Val& mode, const Val& body, const Val& vx, const Val& vy,
                 const Val& impact) {
    const int32_t n = K.Self(v_surface_points).Int();
    if (n <= 0) return;
    const Val resolution = K.Self(v_surface_resolution);
    Val idx;
    if (mode == Val(0)) {
        idx = K.Call(b_round, (K.Get(body, v_phy_com_x) - K.Self(v_bbox_left)) / resolution);
    } else {
        const Val half = K.Self(v_sprite_width) / Val(2);
        Val ang = K.Call(b_point_direction, K.Self(v_x) + half, K.Self(v_y) + half, K.Get(body, v_phy_com_x),
                         K.Get(body, v_phy_com_y));
        idx = K.Call(b_round, ang / resolution);
    }
    idx = K.Call(b_clamp, idx, 0, n - 1);
    const Val grow = impact * Val(3) + resolution / Val(2);
    const Val px = K.Self(v_xoffset) + K.Element(K.Self(v_surface_x), idx);
    const Val py = K.Self(v_yoffset) + K.Element(K.Self(v_surface_y), idx);
    if (!K.Call(b_point_in_rectangle, px, py, K.Get(body, v_bbox_left) - grow, K.Get(body, v_bbox_top) - grow,
                K.Get(body, v_bbox_right) + grow, K.Get(body, v_bbox_bottom) + grow)
             .Truth())
        return;
    const Val theta = K.Element(K.Self(v_surface_dir), idx);
    Val velocities = K.Self(v_surface_velocity);
    const int32_t i = idx.Int();
    // In single precision, as the lengthdir values themselves.
    auto single = [](const Val& v) { return static_cast<float>(v.Real()); };
    const float along =
        single(K.Call(b_lengthdir_x, vx, theta)) / 3.0f + single(K.Call(b_lengthdir_y, vy, theta)) / 3.0f;
    const float across =
        (single(K.Call(b_lengthdir_x, vy, theta)) + single(K.Call(b_lengthdir_y, vx, theta))) / 6.0f;
    K.SetElement(velocities, i, K.Element(velocities, i) + Val(along));
    if (i > 0) K.SetElement(velocities, i - 1, K.Element(velocities, i - 1) + Val(across));
    if (i < n - 1) K.SetElement(velocities, i + 1, K.Element(velocities, i + 1) - Val(across));
    K.SetSelf(v_surface_velocity, velocities);
}

KIT_EVENT(Step) {
    KIT_EVENT_BEGIN("kwl_Object_oWater_Step_0");
    if (K.Global(v_paused).Truth()) return;
    K.SetSelf(v_in_frame, Val::Bool(true));
    // Near the view: the box grown by 100 px against the camera's box. With no camera the water counts
    // as in view.
    const Val camera = asset::object::oCamera;
    if (K.Call(b_instance_exists, camera).Truth() &&
        K.Call(b_rectangle_in_rectangle, K.Self(v_bbox_left) - Val(100), K.Self(v_bbox_top) - Val(100),
               K.Self(v_bbox_right) + Val(100), K.Self(v_bbox_bottom) + Val(100), K.Get(camera, v_bbox_left),
               K.Get(camera, v_bbox_top), K.Get(camera, v_bbox_right),
               K.Get(camera, v_bbox_bottom)) == Val(0)) {
        K.SetSelf(v_in_frame, Val::Bool(false));
        return;
    }
    K.SetSelf(v_xoffset, K.Self(v_bbox_left));
    K.SetSelf(v_yoffset, K.Self(v_bbox_top));
    const Val last = K.Self(v_floating_objects), current = K.Self(v_last_floating_objects);
    K.SetSelf(v_last_floating_objects, last);
    K.SetSelf(v_floating_objects, current);
    K.Call(b_ds_list_clear, current);
    K.Call(b_instance_place_list, K.Self(v_x), K.Self(v_y), asset::object::oPhys, current, Val::Bool(false));

    const Val me = K.Self(v_id), mode = K.Self(v_surface_mode), width = K.Self(v_sprite_width);
    const Val wsx = K.Self(v_phy_speed_x), wsy = K.Self(v_phy_speed_y);
    for (Val i = 0; i < K.Call(b_ds_list_size, current); i = i + Val(1)) {
        const Val body = K.Call(b_ds_list_find_value, current, i);
        const Val comx = K.Get(body, v_phy_com_x), comy = K.Get(body, v_phy_com_y),
                  mass = K.Get(body, v_phy_mass);
        Val lift = K.Call(b_random_range, 0.91, 1.1);
        // How far the centre of mass lies outside the water; an unknown surface mode counts as inside.
        Val d = 0;
        if (mode == Val(1))
            d = K.Call(b_max, 0,
                       K.Call(b_point_distance, K.Self(v_x) + width / Val(2), K.Self(v_y) + width / Val(2),
                              comx, comy) -
                           width / Val(2));
        else if (mode == Val(0) || mode == Val(2))
            d = K.Call(b_distance_to_point, comx, comy);
        if (d > Val(0)) lift = lift - d / Val(8);
        lift = K.Call(b_clamp, lift, 0, 1) * Carried(K, body, v_buoyancy, oWater_Step_0::buoyancy, 0) *
               K.Self(v_buoyancy_modifier);
        if (lift == Val(0) || mass == Val(0)) continue;

        // Only the water of the greatest id that overlaps the body pushes it.
        bool pushes = true;
        for (kit::With water(K, kWater); water.Next() && pushes;)
            if (K.Self(v_id) > me && K.Call(b_place_meeting, K.Self(v_x), K.Self(v_y), body).Truth())
                pushes = false;
        const Val bsx = K.Get(body, v_phy_speed_x), bsy = K.Get(body, v_phy_speed_y);
        if (pushes) {
            Val g = K.CallValue(K.Global(v_get_total_gravity), K.Get(body, v_x), K.Get(body, v_y),
                                K.Get(body, v_id));
            const Val symmetry = Carried(K, body, v_buoyant_symmetry, oWater_Step_0::buoyant_symmetry, -1);
            if (symmetry != Val(-1)) {
                Val a = K.CallValue(K.Global(v_normalise_angle),
                                    K.Get(body, v_phy_rotation) - K.CallMethod(g, v_dir) + Val(90));
                Val t = K.CallValue(K.Global(v_round_to), a, symmetry) +
                        Carried(K, body, v_buoyant_dir, oWater_Step_0::buoyant_dir, 0);
                Val diff = K.Call(b_angle_difference, a, t);
                for (kit::With with(K, body); with.Next();)
                    K.Call(b_physics_apply_torque, -diff * mass * Val(0.04));
            }
            const Val drag = K.Self(v_drag);
            Val fx = -bsx * drag + wsx * mass - lift * K.Get(g, v_x);
            Val fy = -lift * K.Get(g, v_y) - bsy * drag + wsy * mass;
            for (kit::With with(K, body); with.Next();)
                K.Call(b_physics_apply_force, comx, comy, fx, fy);
            Val w = K.Get(body, v_phy_angular_velocity);
            K.Set(body, v_phy_angular_velocity, w - w * K.Self(v_rdrag));
        }
        const Val vx = (bsx - wsx) / Val(3), vy = (bsy - wsy) / Val(3);
        const Val impact = K.Call(b_point_distance, 0, 0, vx, vy) * mass;
        if (K.Call(b_ds_list_find_index, last, body) == Val(-1) && !HeldByAnotherWater(K, me, body)) {
            Val dir = K.Call(b_point_direction, 0, 0, vx, vy);
            K.CallSelf(v_spawn_splash_particles, body, dir + Val(180));
            K.CallSelf(v_spawn_bubbles, body, dir, 2);
            K.CallSelf(v_play_splash_sound, comx + vx * Val(5), comy + vy * Val(5), impact / Val(3));
        }
        if (mode <= Val(1)) KickSurface(K, mode, body, vx, vy, impact);
    }

    if (!K.Self(v_visible).Truth() || !(mode <= Val(1))) return;
    for (Val i = 0; i < K.Call(b_ds_list_size, last); i = i + Val(1)) {
        const Val body = K.Call(b_ds_list_find_value, last, i);
        if (K.Call(b_ds_list_find_index, current, body) != Val(-1) ||
            !K.Call(b_instance_exists, body).Truth())
            continue;
        if (HeldByAnotherWater(K, me, body)) continue;
        const Val vx = K.Get(body, v_phy_speed_x) - wsx, vy = K.Get(body, v_phy_speed_y) - wsy;
        const Val impact = K.Call(b_point_distance, 0, 0, vx, vy) * K.Get(body, v_phy_mass);
        K.CallSelf(v_play_splash_sound, K.Get(body, v_phy_com_x) + vx * Val(5),
                   K.Get(body, v_phy_com_y) + vy * Val(5), impact / Val(3));
        K.CallSelf(v_spawn_splash_particles, body, K.Call(b_point_direction, 0, 0, vx, vy));
    }
    WaveStep(K, mode);
}

// ---- drawing ----------------------------------------------------------------------------------------

void Vertex(kit::Scope& K, const Val& x, const Val& y, const Val& u, const Val& v) {
    K.Call(b_draw_vertex_texture, x, y, u, v);
}

// Flat water: one strip along the displaced surface, 64 px deep and reaching 64 px past both ends, over
// the stretched body image (2n + 4 vertices).
void DrawFlat(kit::Scope& K, const Val& X, const Val& Y, int32_t n) {
    const Val sprite = asset::sprite::sWater;
    const Val sx = K.Self(v_surface_x), sy = K.Self(v_surface_y), off = K.Self(v_surface_offset);
    Val tex = K.Call(b_sprite_get_texture, sprite, 0);
    Val uvs = K.Call(b_texture_get_uvs, tex);
    const Val u0 = K.Element(uvs, 0), vt = K.Element(uvs, 1), u2 = K.Element(uvs, 2), vb = K.Element(uvs, 3);
    K.Call(b_draw_primitive_begin_texture, 5, tex);
    Vertex(K, X + K.Element(sx, 0) - Val(64), Y + K.Element(sy, 0) + K.Element(off, 0), u0, vt);
    Vertex(K, X + K.Element(sx, 0) - Val(64), Y + Val(64), u0, vb);
    for (int32_t i = 0; i < n; ++i) {
        const Val f = n > 1 ? Val(static_cast<double>(i) / (n - 1)) : Val(0);
        Val u = K.Call(b_lerp, u0, u2, K.Call(b_lerp, 0.25, 0.75, f));
        Vertex(K, X + K.Element(sx, i), Y + K.Element(sy, i) + K.Element(off, i), u, vt);
        Vertex(K, X + K.Element(sx, i), Y + Val(64), u, vb);
    }
    const int32_t e = n - 1;
    Vertex(K, X + K.Element(sx, e) + Val(64), Y + K.Element(sy, e) + K.Element(off, e), u2, vt);
    Vertex(K, X + K.Element(sx, e) + Val(64), Y + Val(64), u2, vb);
    K.Call(b_draw_sprite_stretched, sprite, 1, X - Val(64), Y + Val(64), K.Self(v_sprite_width) + Val(128),
           K.Self(v_sprite_height));
    K.Call(b_draw_primitive_end);
}

// Circular water: a ring 64 px wide whose outer edge follows the displaced rim (2n + 2 vertices), and a
// strip from the ring's inner edge to the centre that fills the disc (2n + 1 vertices).
void DrawCircle(kit::Scope& K, const Val& X, const Val& Y, int32_t n) {
    const Val sprite = asset::sprite::sWaterSphere;
    const Val sx = K.Self(v_surface_x), sy = K.Self(v_surface_y), off = K.Self(v_surface_offset);
    const Val dirs = K.Self(v_surface_dir);
    auto fraction = [n](int32_t i) { return n > 1 ? Val(static_cast<double>(i) / (n - 1)) : Val(0); };
    auto inner = [&](int32_t i, Val& ix, Val& iy) {
        const Val theta = K.Element(dirs, i);
        ix = X + K.Element(sx, i) + K.Call(b_lengthdir_x, -64, theta);
        iy = Y + K.Element(sy, i) + K.Call(b_lengthdir_y, -64, theta);
    };
    Val tex = K.Call(b_sprite_get_texture, sprite, 0);
    Val uvs = K.Call(b_texture_get_uvs, tex);
    Val u0 = K.Element(uvs, 0), vt = K.Element(uvs, 1), u2 = K.Element(uvs, 2), vb = K.Element(uvs, 3);
    K.Call(b_draw_primitive_begin_texture, 5, tex);
    Val u, ix, iy;
    for (int32_t i = 0; i < n; ++i) {
        u = K.Call(b_lerp, u0, u2, fraction(i));
        const Val theta = K.Element(dirs, i), o = K.Element(off, i);
        Vertex(K, X + K.Element(sx, i) + K.Call(b_lengthdir_x, o, theta),
               Y + K.Element(sy, i) + K.Call(b_lengthdir_y, o, theta), u, vt);
        inner(i, ix, iy);
        Vertex(K, ix, iy, u, vb);
    }
    {
        const Val theta = K.Element(dirs, 0), o = K.Element(off, 0);
        Vertex(K, X + K.Element(sx, 0) + K.Call(b_lengthdir_x, o, theta),
               Y + K.Element(sy, 0) + K.Call(b_lengthdir_y, o, theta), u, vt);
        inner(0, ix, iy);
        Vertex(K, ix, iy, u, vb);
    }
    K.Call(b_draw_primitive_end);

    tex = K.Call(b_sprite_get_texture, sprite, 1);
    uvs = K.Call(b_texture_get_uvs, tex);
    u0 = K.Element(uvs, 0), u2 = K.Element(uvs, 2), vb = K.Element(uvs, 3);
    const Val cx = X + K.Self(v_sprite_width) / Val(2), cy = Y + K.Self(v_sprite_height) / Val(2);
    K.Call(b_draw_primitive_begin_texture, 5, tex);
    for (int32_t i = 0; i < n; ++i) {
        u = K.Call(b_lerp, u0, u2, fraction(i));
        inner(i, ix, iy);
        Vertex(K, ix, iy, u, vb);
        Vertex(K, cx, cy, u, vb);
    }
    inner(0, ix, iy);
    Vertex(K, ix, iy, u, vb);
    K.Call(b_draw_primitive_end);
}

KIT_EVENT(Draw) {
    KIT_EVENT_BEGIN("kwl_Object_oWater_Draw_0");
    const Val mode = K.Self(v_surface_mode);
    if (!K.Self(v_in_frame).Truth() && !(mode > Val(1))) return;
    const int32_t n = K.Self(v_surface_points).Int();
    if (mode == Val(0)) {
        if (n > 0) DrawFlat(K, K.Self(v_x), K.Self(v_y), n);
    } else if (mode == Val(1)) {
        if (n > 0) DrawCircle(K, K.Self(v_x), K.Self(v_y), n);
    } else {
        K.Call(b_draw_self);
    }
}

// The two lists of floating bodies belong to the instance.
KIT_EVENT(CleanUp) {
    KIT_EVENT_BEGIN("kwl_Object_oWater_CleanUp_0");
    K.Call(b_ds_list_destroy, K.Self(v_floating_objects));
    K.Call(b_ds_list_destroy, K.Self(v_last_floating_objects));
}
} // namespace

const kit::RoutineList& oWater_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oWater_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oWater_Create_0", Create),
        kit::EventRoutine("kwl_Object_oWater_Step_1", BeginStep),
        kit::EventRoutine("kwl_Object_oWater_Step_0", Step),
        kit::EventRoutine("kwl_Object_oWater_Draw_0", Draw),
        kit::EventRoutine("kwl_Object_oWater_CleanUp_0", CleanUp),
        kit::ScriptRoutine("kwl_Script_anon@487@kwl_Object_oWater_Create_0", play_splash_sound),
        kit::ScriptRoutine("kwl_Script_anon@805@kwl_Object_oWater_Create_0", spawn_splash_particles),
        kit::ScriptRoutine("kwl_Script_anon@1249@kwl_Object_oWater_Create_0", spawn_bubbles),
    };
    static const kit::RoutineList list{"oWater", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
