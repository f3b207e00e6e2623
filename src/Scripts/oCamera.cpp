// Object oCamera: the room's view. Every step it samples where the worms are, how far apart they are
// and which way gravity pulls them, averages the last 30 samples, and eases the view's centre, height
// and rotation toward the averages. It keeps the view matched to the window, places the audio listener
// at the view, and draws the application surface itself, plain or through one of three screen filters.
#include <Game_Assets.h>
#include "Scripts/Scripts_Table.h"

// oCamera's Create.
namespace oCamera_Create_0 {
// Five shaders have a uniform looked up by this name in Create. The strings here have to match the
// names in the shader source letter for letter, case included.
kit::ConstString resolution{"oCamera_Create_0", "resolution"};
kit::ConstString s_depth_texture{"oCamera_Create_0", "s_depth_texture"};
kit::ConstString s_normal{"oCamera_Create_0", "s_normal"};
kit::ConstString normal_resolution{"oCamera_Create_0", "normal_resolution"};
kit::ConstString normal_coordinates{"oCamera_Create_0", "normal_coordinates"};
kit::ConstString s_Lut{"oCamera_Create_0", "s_Lut"};
kit::ConstString scribble_texture{"oCamera_Create_0", "scribble_texture"};
kit::ConstString scribble_resolution{"oCamera_Create_0", "scribble_resolution"};
kit::ConstString scribble_coordinates{"oCamera_Create_0", "scribble_coordinates"};
kit::ConstString outline_texture{"oCamera_Create_0", "outline_texture"};
kit::ConstString noise_texture{"oCamera_Create_0", "noise_texture"};
kit::ConstString noise_resolution{"oCamera_Create_0", "noise_resolution"};
kit::ConstString screen_resolution{"oCamera_Create_0", "screen_resolution"};
kit::ConstString texture_distance_fade{"oCamera_Create_0", "texture_distance_fade"};
} // namespace oCamera_Create_0

namespace {
using kit::Val;
namespace object = asset::object;
namespace sprite = asset::sprite;
namespace cc = oCamera_Create_0;

// The filters' shaders and textures by their index in the game data.
constexpr int kShClay = 0, kShClayDepth = 1, kShKuwahara = 3, kShOutline = 5, kShWatercolour = 6;

// Step has update_targets write the target values, the End Step eases the shown ones toward them
// and hands them to the camera, and the GUI draw filters the finished application surface. Setting
// reset_camera asks the End Step for a jump in place of easing.
kit::Builtin b_camera_create{"camera_create"}, b_window_get_width{"window_get_width"},
    b_window_get_height{"window_get_height"}, b_window_get_fullscreen{"window_get_fullscreen"},
    b_application_surface_draw_enable{"application_surface_draw_enable"},
    b_shader_get_uniform{"shader_get_uniform"}, b_shader_get_sampler_index{"shader_get_sampler_index"},
    b_view_set_camera{"view_set_camera"}, b_irandom{"irandom"}, b_game_get_speed{"game_get_speed"},
    b_gpu_set_zwriteenable{"gpu_set_zwriteenable"}, b_gpu_get_depth{"gpu_get_depth"},
    b_gpu_set_depth{"gpu_set_depth"}, b_draw_clear{"draw_clear"}, b_min{"min"}, b_max{"max"},
    b_instance_exists{"instance_exists"}, b_point_direction{"point_direction"},
    b_point_distance{"point_distance"}, b_lengthdir_x{"lengthdir_x"}, b_lengthdir_y{"lengthdir_y"},
    b_display_set_gui_size{"display_set_gui_size"}, b_surface_resize{"surface_resize"}, b_clamp{"clamp"},
    b_camera_set_view_pos{"camera_set_view_pos"}, b_camera_set_view_size{"camera_set_view_size"},
    b_camera_set_view_angle{"camera_set_view_angle"}, b_round{"round"},
    b_audio_listener_position{"audio_listener_position"},
    b_audio_listener_orientation{"audio_listener_orientation"}, b_dsin{"dsin"}, b_dcos{"dcos"},
    b_new_object{"@@NewObject@@"}, b_surface_exists{"surface_exists"},
    b_surface_get_width{"surface_get_width"}, b_surface_get_height{"surface_get_height"},
    b_surface_create{"surface_create"}, b_gpu_set_tex_filter{"gpu_set_tex_filter"},
    b_surface_set_target{"surface_set_target"}, b_surface_reset_target{"surface_reset_target"},
    b_shader_set{"shader_set"}, b_shader_reset{"shader_reset"},
    b_shader_set_uniform_f{"shader_set_uniform_f"}, b_draw_surface{"draw_surface"},
    b_texture_set_stage{"texture_set_stage"}, b_sprite_get_texture{"sprite_get_texture"},
    b_sprite_get_width{"sprite_get_width"}, b_sprite_get_height{"sprite_get_height"},
    b_surface_get_texture{"surface_get_texture"}, b_alarm_set{"alarm_set"};

kit::Var v_camera{"camera"}, v_camera_locked{"camera_locked"}, v_left{"left"}, v_right{"right"}, v_top{"top"},
    v_bottom{"bottom"}, v_window_width{"window_width"}, v_window_height{"window_height"},
    v_is_fullscreen{"is_fullscreen"}, v_width{"width"}, v_height{"height"}, v_aspect_ratio{"aspect_ratio"},
    v_target_height{"target_height"}, v_target_x{"target_x"}, v_target_y{"target_y"},
    v_target_angle{"target_angle"}, v_reset_buffers{"reset_buffers"}, v_deadzone{"deadzone"},
    v_deadzone_range{"deadzone_range"}, v_lock_to_screen{"lock_to_screen"}, v_acc{"acc"}, v_zoom{"zoom"},
    v_zoom_spd{"zoom_spd"}, v_zoom_acc{"zoom_acc"}, v_last_zoomed_out{"last_zoomed_out"},
    v_zoom_in_delay{"zoom_in_delay"}, v_angle_acc{"angle_acc"}, v_angle{"angle"}, v_can_rotate{"can_rotate"},
    v_reset_camera{"reset_camera"}, v_noise_offset{"noise_offset"}, v_noise_framerate{"noise_framerate"},
    v_filter_surface{"filter_surface"}, v_get_filter_surface{"get_filter_surface"},
    v_screen_filter{"screen_filter"}, v_update_targets{"update_targets"},
    v_target_buffer_index{"target_buffer_index"}, v_target_buffer_samples{"target_buffer_samples"},
    v_target_height_buffer{"target_height_buffer"}, v_target_x_buffer{"target_x_buffer"},
    v_target_y_buffer{"target_y_buffer"}, v_target_angle_buffer{"target_angle_buffer"},
    v_default_min_camera_height{"default_min_camera_height"}, v_min_camera_height{"min_camera_height"},
    v_x{"x"}, v_y{"y"}, v_image_xscale{"image_xscale"}, v_image_yscale{"image_yscale"},
    v_image_angle{"image_angle"}, v_throwing{"throwing"}, v_active{"active"},
    v_phy_linear_velocity_x{"phy_linear_velocity_x"}, v_phy_linear_velocity_y{"phy_linear_velocity_y"},
    v_spawn_x{"spawn_x"}, v_phy_mass{"phy_mass"}, v_phy_com_x{"phy_com_x"}, v_phy_com_y{"phy_com_y"},
    v_spawn_y{"spawn_y"}, v_id{"id"}, v_room_width{"room_width"}, v_room_height{"room_height"},
    v_current_time{"current_time"}, v_delta_time{"delta_time"}, v_application_surface{"application_surface"},
    v_time_lerp{"time_lerp"}, v_time_rlerp{"time_rlerp"}, v_array_average{"array_average"},
    v_array_angle_average{"array_angle_average"}, v_get_total_gravity{"get_total_gravity"},
    v_Vector2{"Vector2"}, v_add{"add"}, v_multiplyBy{"multiplyBy"}, v_length{"length"}, v_dir{"dir"},
    v_map_range{"map_range"}, v_u_outline_resolution{"u_outline_resolution"},
    v_u_kuwahara_resolution{"u_kuwahara_resolution"}, v_u_clay_resolution{"u_clay_resolution"},
    v_u_clay_depth_texture{"u_clay_depth_texture"}, v_u_clay_normal{"u_clay_normal"},
    v_u_clay_normal_resolution{"u_clay_normal_resolution"},
    v_u_clay_normal_coordinates{"u_clay_normal_coordinates"},
    v_u_clay_depth_resolution{"u_clay_depth_resolution"}, v_u_clay_LUT{"u_clay_LUT"},
    v_u_watercolour_resolution{"u_watercolour_resolution"}, v_u_watercolour_texture{"u_watercolour_texture"},
    v_u_watercolour_texture_resolution{"u_watercolour_texture_resolution"},
    v_u_watercolour_texture_coordinates{"u_watercolour_texture_coordinates"},
    v_u_watercolour_outline_texture{"u_watercolour_outline_texture"},
    v_u_watercolour_noise_texture{"u_watercolour_noise_texture"},
    v_u_watercolour_noise_resolution{"u_watercolour_noise_resolution"},
    v_u_watercolour_screen_resolution{"u_watercolour_screen_resolution"},
    v_u_watercolour_texture_distance_fade{"u_watercolour_texture_distance_fade"};

Val True() {
    return Val::Bool(true);
}
Val False() {
    return Val::Bool(false);
}
Val Lerp(kit::Scope& K, const Val& a, const Val& b, const Val& t) {
    return K.CallValue(K.Global(v_time_lerp), a, b, t);
}
// self's array variable with slot i written (the array grows while it is shorter).
void SetSelfElement(kit::Scope& K, const kit::Var& v, const Val& i, const Val& value) {
    Val a = K.Self(v);
    K.SetElement(a, i, value);
    K.SetSelf(v, a);
}

// Empties the rings so that samples from another room do not pull on the averages. The next steps
// average over as many samples as exist, 5 after five steps, until the ring is full.
KIT_ROUTINE(reset_buffers) {
    KIT_BEGIN("kwl_Script_reset_buffers@kwl_Object_oCamera_Create_0", 0);
    K.SetSelf(v_target_buffer_index, 0);
    K.SetSelf(v_target_buffer_samples, 30);
    K.SetSelf(v_target_height_buffer, K.Array());
    K.SetSelf(v_target_x_buffer, K.Array());
    K.SetSelf(v_target_y_buffer, K.Array());
    K.SetSelf(v_target_angle_buffer, K.Array());
    return K.Return();
}

// GameMaker may drop a surface at any time, so it is checked at every request and made again if it
// is gone. The id -4 set in Create names no surface, which makes the first request create it.
KIT_ROUTINE(get_filter_surface) {
    KIT_BEGIN("kwl_Script_get_filter_surface@kwl_Object_oCamera_Create_0", 0);
    const Val app = K.BuiltinGlobal(v_application_surface);
    const Val aw = K.Call(b_surface_get_width, app), ah = K.Call(b_surface_get_height, app);
    const Val fs = K.Self(v_filter_surface);
    if (K.Call(b_surface_exists, fs).Truth()) {
        if (K.Call(b_surface_get_width, fs) != aw || K.Call(b_surface_get_height, fs) != ah)
            K.Call(b_surface_resize, fs, aw, ah);
    } else {
        K.SetSelf(v_filter_surface, K.Call(b_surface_create, aw, ah));
    }
    return K.Return(K.Self(v_filter_surface));
}

// One sample of where the worms are, how far apart and which way they fall, averaged over the ring.
KIT_ROUTINE(update_targets) {
    KIT_BEGIN("kwl_Script_update_targets@kwl_Object_oCamera_Create_0", 0);
    // The margin grows with the view up to 600: a target height of 800 gives 280, and from about
    // 1715 it stays at 600. It is taken from the last average, so the height feeds back into
    // itself.
    const Val margin = K.Call(b_min, K.Self(v_target_height) * Val(0.35), 600);
    // Taken before the loops below, where self is another instance.
    const Val camX = K.Self(v_x), camY = K.Self(v_y), camAngle = K.Self(v_target_angle);
    // The limits start inside out, so the first point replaces all four. With no point at all the
    // spans come out hugely negative and the height sample falls back to min_camera_height.
    Val min_x = 999999999999999.0, min_y = 999999999999999.0;
    Val max_x = -999999999999999.0, max_y = -999999999999999.0;
    Val sum_x = 0, sum_y = 0, count = 0;
    Val gravity = K.NewFrom(K.Global(v_Vector2), 0, 0);
    // A point's place in the camera's turned frame widens the extents.
    auto extend = [&](const Val& px0, const Val& py0) {
        // Subtracting the camera's angle measures the point along the turned view's axes. At a
        // target angle of 90, a point 100 straight above has direction 90 - 90 = 0 and becomes
        // (100, 0): it adds to the view's width, not its height.
        const Val dir = K.Call(b_point_direction, camX, camY, px0, py0) - camAngle;
        const Val dist = K.Call(b_point_distance, camX, camY, px0, py0);
        const Val px = K.Call(b_lengthdir_x, dist, dir), py = K.Call(b_lengthdir_y, dist, dir);
        min_x = K.Call(b_min, px, min_x);
        min_y = K.Call(b_min, py, min_y);
        max_x = K.Call(b_max, px, max_x);
        max_y = K.Call(b_max, py, max_y);
    };
    if (K.Call(b_instance_exists, object::oWormSegment).Truth()) {
        // The view leads the worms by their speed unless some oSunHand is not throwing; with no
        // hand in the room it leads.
        bool lead = true;
        for (kit::With with(K, object::oSunHand); with.Next();)
            if (!K.Self(v_throwing).Truth()) lead = false;
        for (kit::With with(K, object::oWormSegment); with.Next();) {
            const Val sx = K.Self(v_x), sy = K.Self(v_y);
            if (lead) {
                // At x 1000 and speed 400 the sample counts as 1200. extend below still gets the
                // real position, so the lead moves the centre without widening the view.
                sum_x = sum_x + (sx + K.Self(v_phy_linear_velocity_x) * Val(0.5));
                sum_y = sum_y + (sy + K.Self(v_phy_linear_velocity_y) * Val(0.5));
            } else {
                sum_x = sum_x + sx;
                sum_y = sum_y + sy;
            }
            count = count + Val(1);
            extend(sx, sy);
        }
        Val heads = 0;
        for (kit::With with(K, object::oWormHeadSegment); with.Next();) {
            const Val g =
                K.CallValue(K.Global(v_get_total_gravity), K.Self(v_x), K.Self(v_y), K.Self(v_id), Val());
            gravity = K.CallMethod(gravity, v_add, g);
            heads = heads + Val(1);
        }
        // Segments may exist without a head, and then the sum stays zero instead of being divided
        // by 0.
        if (heads > Val(0)) gravity = K.CallMethod(gravity, v_multiplyBy, Val(1) / heads);
        for (kit::With with(K, object::oTheSun); with.Next();) {
            // An active sun counts as one more point in the mean, not as half of it: nine segments
            // at 100 and a sun at 1100 give (900 + 1100) / 10 = 200.
            if (!K.Self(v_active).Truth()) continue;
            const Val sx = K.Self(v_x), sy = K.Self(v_y);
            extend(sx, sy);
            // The pull summed over the heads is dropped for a fixed one straight down, y growing
            // downward, so the view levels out while a sun is active.
            gravity = K.NewFrom(K.Global(v_Vector2), 0, 10);
            sum_x = sum_x + sx;
            sum_y = sum_y + sy;
            count = count + Val(1);
        }
    } else {
        for (kit::With with(K, object::oGameMode); with.Next();) {
            const Val sx = K.Self(v_spawn_x), sy = K.Self(v_spawn_y);
            min_x = max_x = sx;
            min_y = max_y = sy;
            sum_x = sum_x + sx;
            sum_y = sum_y + sy;
            count = count + Val(1);
            // The struct literal {phy_mass: 1, phy_com_x: spawn_x, phy_com_y: spawn_y}: a body of mass 1
            // at the point.
            const Val body = K.Call(b_new_object);
            K.Set(body, v_phy_mass, 1);
            K.Set(body, v_phy_com_x, sx);
            K.Set(body, v_phy_com_y, sy);
            gravity = K.CallValue(K.Global(v_get_total_gravity), sx, sy, body, False());
        }
    }
    const Val i = K.Self(v_target_buffer_index);
    // A pull of 0.2 or less gives no steady direction, so the present target angle is sampled
    // again and the view keeps its turn. Adding 90 makes a pull toward 270, straight down in
    // GameMaker's angles, a level view at 360.
    if (K.CallMethod(gravity, v_length) > Val(0.2))
        SetSelfElement(K, v_target_angle_buffer, i, K.CallMethod(gravity, v_dir) + Val(90));
    else
        SetSelfElement(K, v_target_angle_buffer, i, K.Self(v_target_angle));
    // With nothing to follow (no worm segment, no game mode) there is no position sample: dividing by
    // a count of 0 would put a non-number into the ring and poison the average for 30 steps. The
    // sample is skipped and the target stays where it is.
    const bool placed = count > Val(0);
    if (placed) {
        SetSelfElement(K, v_target_x_buffer, i, sum_x / count);
        SetSelfElement(K, v_target_y_buffer, i, sum_y / count);
    }
    const Val span_y = (max_y - min_y) + margin, span_x = (max_x - min_x) + margin;
    // The width is turned into the height that would show it: a span_x of 3200 at aspect 1.6 needs
    // 2000, which wins over a span_y of 900 and a minimum of 800.
    SetSelfElement(
        K, v_target_height_buffer, i,
        K.Call(b_max, K.Global(v_min_camera_height), K.Call(b_max, span_y, span_x / K.Self(v_aspect_ratio))));
    if (placed) {
        K.SetSelf(v_target_x, K.CallValue(K.Global(v_array_average), K.Self(v_target_x_buffer)));
        K.SetSelf(v_target_y, K.CallValue(K.Global(v_array_average), K.Self(v_target_y_buffer)));
    }
    K.SetSelf(v_target_height, K.CallValue(K.Global(v_array_average), K.Self(v_target_height_buffer)));
    // Angles need an average of their own: the plain mean of 350 and 10 is 180, the opposite way.
    K.SetSelf(v_target_angle, K.CallValue(K.Global(v_array_angle_average), K.Self(v_target_angle_buffer)));
    // The index runs from 0 to 29 and wraps: (29 + 1) mod 30 = 0, so the next write replaces the
    // oldest sample.
    K.SetSelf(v_target_buffer_index, kit::Mod(i + Val(1), K.Self(v_target_buffer_samples)));
    return K.Return();
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oCamera_Create_0");
    K.SetGlobal(v_default_min_camera_height, 800);
    K.SetGlobal(v_min_camera_height, K.Global(v_default_min_camera_height));
    K.SetSelf(v_camera, K.Call(b_camera_create));
    K.SetSelf(v_camera_locked, False());
    K.SetSelf(v_left, 0);
    K.SetSelf(v_right, 0);
    K.SetSelf(v_top, 0);
    K.SetSelf(v_bottom, 0);
    K.SetSelf(v_window_width, K.Call(b_window_get_width));
    K.SetSelf(v_window_height, K.Call(b_window_get_height));
    K.SetSelf(v_is_fullscreen, K.Call(b_window_get_fullscreen));
    K.SetSelf(v_width, 1280);
    K.SetSelf(v_height, 720);
    // The first Step comes before the End Step sets the real ratio, and update_targets divides by
    // this value, so it must not be 0.
    K.SetSelf(v_aspect_ratio, 1);
    K.SetSelf(v_target_height, K.Global(v_min_camera_height));
    K.SetSelf(v_target_x, K.Self(v_x));
    K.SetSelf(v_target_y, K.Self(v_y));
    K.SetSelf(v_target_angle, 0);
    K.SetSelf(v_reset_buffers, kit::Scope::Method(reset_buffers, K.SelfObj()));
    K.SetSelf(v_deadzone, 50);
    K.SetSelf(v_deadzone_range, 50);
    K.SetSelf(v_lock_to_screen, False());
    K.SetSelf(v_acc, 0.05);
    K.SetSelf(v_zoom, 1);
    K.SetSelf(v_zoom_spd, 0);
    K.SetSelf(v_zoom_acc, 0.1);
    K.SetSelf(v_last_zoomed_out, 0);
    K.SetSelf(v_zoom_in_delay, 1000);
    K.SetSelf(v_angle_acc, 0.015);
    K.SetSelf(v_angle, 0);
    K.SetSelf(v_can_rotate, True());
    // Makes the first End Step jump to the targets instead of easing from the values above.
    K.SetSelf(v_reset_camera, True());
    auto uniform = [&K](const kit::Var& v, int shader, const kit::ConstString& name) {
        K.SetSelf(v, K.Call(b_shader_get_uniform, shader, name));
    };
    // A sampler index goes to texture_set_stage, while a uniform handle goes to
    // shader_set_uniform_f, so the two kinds are looked up by different calls and must not be
    // mixed.
    auto sampler = [&K](const kit::Var& v, int shader, const kit::ConstString& name) {
        K.SetSelf(v, K.Call(b_shader_get_sampler_index, shader, name));
    };
    uniform(v_u_outline_resolution, kShOutline, cc::resolution);
    uniform(v_u_kuwahara_resolution, kShKuwahara, cc::resolution);
    uniform(v_u_clay_resolution, kShClay, cc::resolution);
    sampler(v_u_clay_depth_texture, kShClay, cc::s_depth_texture);
    sampler(v_u_clay_normal, kShClay, cc::s_normal);
    uniform(v_u_clay_normal_resolution, kShClay, cc::normal_resolution);
    uniform(v_u_clay_normal_coordinates, kShClay, cc::normal_coordinates);
    uniform(v_u_clay_depth_resolution, kShClayDepth, cc::resolution);
    sampler(v_u_clay_LUT, kShClayDepth, cc::s_Lut);
    uniform(v_u_watercolour_resolution, kShWatercolour, cc::resolution);
    sampler(v_u_watercolour_texture, kShWatercolour, cc::scribble_texture);
    uniform(v_u_watercolour_texture_resolution, kShWatercolour, cc::scribble_resolution);
    uniform(v_u_watercolour_texture_coordinates, kShWatercolour, cc::scribble_coordinates);
    sampler(v_u_watercolour_outline_texture, kShWatercolour, cc::outline_texture);
    sampler(v_u_watercolour_noise_texture, kShWatercolour, cc::noise_texture);
    uniform(v_u_watercolour_noise_resolution, kShWatercolour, cc::noise_resolution);
    uniform(v_u_watercolour_screen_resolution, kShWatercolour, cc::screen_resolution);
    uniform(v_u_watercolour_texture_distance_fade, kShWatercolour, cc::texture_distance_fade);
    K.SetSelf(v_noise_offset, 0);
    K.SetSelf(v_noise_framerate, 6);
    K.SetSelf(v_filter_surface, -4);
    K.SetSelf(v_get_filter_surface, kit::Scope::Method(get_filter_surface, K.SelfObj()));
    // DrawGuiBegin takes 1 as outline and watercolour, 2 as Kuwahara, 3 as clay, and any other
    // value as no filter.
    K.SetSelf(v_screen_filter, 1);
    K.SetSelf(v_update_targets, kit::Scope::Method(update_targets, K.SelfObj()));
    K.CallSelf(v_reset_buffers);
    // GameMaker would otherwise draw the application surface by itself too, besides the filtered
    // drawing in DrawGuiBegin.
    K.Call(b_application_surface_draw_enable, False());
}

KIT_EVENT(RoomStart) {
    KIT_EVENT_BEGIN("kwl_Object_oCamera_Other_4");
    K.CallSelf(v_reset_buffers);
    K.SetSelf(v_reset_camera, True());
    // View cameras belong to the room, so the camera has to be put into view 0 again in each one.
    K.Call(b_view_set_camera, 0, K.Self(v_camera));
}

KIT_EVENT(Step) {
    KIT_EVENT_BEGIN("kwl_Object_oCamera_Step_0");
    K.CallSelf(v_update_targets);
}

KIT_EVENT(EndStep) {
    KIT_EVENT_BEGIN("kwl_Object_oCamera_Step_2");
    const Val ww = K.Call(b_window_get_width), wh = K.Call(b_window_get_height);
    const Val fs = K.Call(b_window_get_fullscreen);
    // A window side smaller than 10 is stored as 10, so the stored size keeps differing from the
    // real one and the reset repeats each step until the window grows back.
    if (K.Self(v_window_width) != ww || K.Self(v_window_height) != wh || K.Self(v_is_fullscreen) != fs) {
        K.SetSelf(v_window_width, K.Call(b_max, ww, 10));
        K.SetSelf(v_window_height, K.Call(b_max, wh, 10));
        K.SetSelf(v_is_fullscreen, fs);
        K.SetSelf(v_reset_camera, True());
    }
    if (K.Self(v_reset_camera).Truth()) {
        // Reached by a size stored in Create, which is not raised to 10. The return leaves
        // reset_camera set, so the next step tries again, and no ratio is taken from a height of
        // 0.
        if (K.Self(v_window_width) < Val(10) || K.Self(v_window_height) < Val(10)) return;
        K.SetSelf(v_aspect_ratio, K.Self(v_window_width) / K.Self(v_window_height));
        K.Call(b_display_set_gui_size, K.Self(v_window_width), K.Self(v_window_height));
        // Window, GUI and application surface share one size, which the 1:1 drawing in
        // DrawGuiBegin relies on.
        K.Call(b_surface_resize, K.BuiltinGlobal(v_application_surface), K.Self(v_window_width),
               K.Self(v_window_height));
        K.SetSelf(v_height, K.Self(v_target_height));
        K.SetSelf(v_width, K.Self(v_height) * K.Self(v_aspect_ratio));
        K.SetSelf(v_x, K.Self(v_target_x));
        K.SetSelf(v_y, K.Self(v_target_y));
        K.SetSelf(v_angle, K.Self(v_target_angle));
        K.SetSelf(v_reset_camera, False());
    }
    // A locked camera keeps its place and height, but the edges, the rotation and the listener
    // below are still updated.
    if (!K.Self(v_camera_locked).Truth()) {
        const Val rw = K.BuiltinGlobal(v_room_width), rh = K.BuiltinGlobal(v_room_height);
        const Val aspect = K.Self(v_aspect_ratio);
        if (K.Self(v_lock_to_screen).Truth()) {
            // The target is cut to what the room can fill, height first and then width. In a room
            // of 1200 x 900 at aspect 1.5 a target of 1000 becomes 900, whose width of 1350 is
            // still too much, and so 800.
            if (K.Self(v_target_height) > rh) K.SetSelf(v_target_height, rh);
            if (K.Self(v_target_height) * aspect > rw) K.SetSelf(v_target_height, rw / aspect);
        }
        const Val now = K.BuiltinGlobal(v_current_time);
        const Val height = K.Self(v_height), spd = K.Self(v_zoom_spd), th = K.Self(v_target_height);
        const Val zacc = K.Self(v_zoom_acc);
        // Adding the speed to the height looks ahead, so the zoom starts to brake before it
        // reaches the target. The speed is eased toward the gap: from 800 to 1000 it heads for 200
        // a second.
        if (height + spd < th) {
            K.SetSelf(v_zoom_spd, Lerp(K, spd, th - height, zacc));
            K.SetSelf(v_last_zoomed_out, now);
        } else if (height + spd > th && K.Self(v_last_zoomed_out) + K.Self(v_zoom_in_delay) < now) {
            // Zooming in waits until zoom_in_delay, 1000 ms, has passed since the last step that
            // zoomed out, so worms that spread and close again do not make the view pump.
            K.SetSelf(v_zoom_spd, Lerp(K, spd, th - height, zacc));
        } else {
            K.SetSelf(v_zoom_spd, Lerp(K, spd, 0, zacc));
        }
        // delta_time is in microseconds: at speed 120 and 16667 of them the height grows by 2.
        K.SetSelf(v_height, height + K.Self(v_zoom_spd) * K.Self(v_delta_time) / Val(1000000));
        K.SetSelf(v_width, K.Self(v_height) * aspect);
        if (K.Self(v_lock_to_screen).Truth()) {
            // Needs the new size from just above. In a room 2000 wide a view of 800 keeps x
            // between 400 and 1600; target and present place are both held there.
            const Val hw = K.Self(v_width) / Val(2), hh = K.Self(v_height) / Val(2);
            K.SetSelf(v_target_x, K.Call(b_clamp, K.Self(v_target_x), hw, rw - hw));
            K.SetSelf(v_x, K.Call(b_clamp, K.Self(v_x), hw, rw - hw));
            K.SetSelf(v_target_y, K.Call(b_clamp, K.Self(v_target_y), hh, rh - hh));
            K.SetSelf(v_y, K.Call(b_clamp, K.Self(v_y), hh, rh - hh));
        }
        const Val tx = K.Self(v_target_x), ty = K.Self(v_target_y);
        const Val dist = K.Call(b_point_distance, K.Self(v_x), K.Self(v_y), tx, ty);
        // The pull rises past the deadzone's edge: 0 up to a distance of 50, 0.5 at 75 and 1 from
        // 100 on. deadzone_range is a divisor and must not be 0.
        const Val f = K.Call(b_clamp, (dist - K.Self(v_deadzone)) / K.Self(v_deadzone_range), 0, 1);
        const Val rate = K.Self(v_acc) * f;
        K.SetSelf(v_x, Lerp(K, K.Self(v_x), tx, rate));
        K.SetSelf(v_y, Lerp(K, K.Self(v_y), ty, rate));
    }
    const Val x = K.Self(v_x), y = K.Self(v_y), w = K.Self(v_width), h = K.Self(v_height);
    const Val left = x - w / Val(2), top = y - h / Val(2);
    K.SetSelf(v_left, left);
    K.SetSelf(v_right, x + w / Val(2));
    K.SetSelf(v_top, top);
    K.SetSelf(v_bottom, y + h / Val(2));
    // Window pixels per room unit: a window 1080 high showing 540 gives 2. The watercolour filter
    // fades its texture by this.
    K.SetSelf(v_zoom, K.Self(v_window_height) / h);
    // When magnified, a rounded position would move in visible steps of more than a pixel, so
    // rounding is kept for views at least as high as the window.
    if (h < K.Self(v_window_height))
        K.Call(b_camera_set_view_pos, K.Self(v_camera), left, top);
    else
        K.Call(b_camera_set_view_pos, K.Self(v_camera), K.Call(b_round, left), K.Call(b_round, top));
    K.Call(b_camera_set_view_size, K.Self(v_camera), w, h);
    // The instance is stretched over the view, taking its mask as 100 units a side, so 1600 wide
    // gives a scale of 16. place_meeting against oCamera, as in oBuriedTreasure, then tells
    // whether something is in view.
    K.SetSelf(v_image_xscale, w / Val(100));
    K.SetSelf(v_image_yscale, h / Val(100));
    if (K.Self(v_can_rotate).Truth()) {
        // Angles have an easing script of their own because they wrap at 360.
        K.SetSelf(v_angle, K.CallValue(K.Global(v_time_rlerp), K.Self(v_angle), K.Self(v_target_angle),
                                       K.Self(v_angle_acc)));
        K.SetSelf(v_image_angle, K.Self(v_angle));
        K.Call(b_camera_set_view_angle, K.Self(v_camera), -K.Self(v_angle));
    }
    const Val angle = K.Self(v_angle);
    // The listener stands off the room plane by the view's height, so zooming out moves it away
    // from the sounds. It looks along z, and its up vector turns with the view: (0, -1) at angle
    // 0, (1, 0) at 90.
    K.Call(b_audio_listener_position, x, y, -h);
    K.Call(b_audio_listener_orientation, 0, 0, 1, K.Call(b_dsin, angle), -K.Call(b_dcos, angle), 0);
}

KIT_EVENT(Alarm0) {
    KIT_EVENT_BEGIN("kwl_Object_oCamera_Alarm_0");
    K.SetSelf(v_noise_offset, K.Call(b_irandom, 1000));
    // The alarm rearms itself: 60 steps a second over a noise_framerate of 6 gives a new offset
    // every 10 steps. noise_framerate must not be 0.
    K.Call(b_alarm_set, 0, K.Call(b_game_get_speed, 0) / K.Self(v_noise_framerate));
}

KIT_EVENT(DrawBegin) {
    KIT_EVENT_BEGIN("kwl_Object_oCamera_Draw_72");
    // Depth writing is on for this clear and off again after it, and the drawing depth is read
    // first so that it can be put back.
    K.Call(b_gpu_set_zwriteenable, True());
    const Val depth = K.Call(b_gpu_get_depth);
    K.Call(b_gpu_set_depth, 10000000000000.0);
    K.Call(b_draw_clear, 0);
    K.Call(b_gpu_set_depth, depth);
    K.Call(b_gpu_set_zwriteenable, False());
}

// An object with a Draw event is not drawn by default, so this empty one keeps the stretched
// sprite off the screen.
KIT_EVENT(Draw) {
    KIT_EVENT_BEGIN("kwl_Object_oCamera_Draw_0");
}

// The application surface drawn 1:1 at the GUI origin, plain or through the chosen filter's passes.
KIT_EVENT(DrawGuiBegin) {
    KIT_EVENT_BEGIN("kwl_Object_oCamera_Draw_74");
    const Val app = K.BuiltinGlobal(v_application_surface);
    auto drawApp = [&] { K.Call(b_draw_surface, app, 0, 0); };
    const Val w = K.Self(v_width), h = K.Self(v_height);
    K.Call(b_gpu_set_tex_filter, True());
    const Val filter = K.Self(v_screen_filter);
    if (filter == Val(2)) {
        K.Call(b_shader_set, kShKuwahara);
        K.Call(b_shader_set_uniform_f, K.Self(v_u_kuwahara_resolution), w, h);
        drawApp();
        K.Call(b_shader_reset);
    } else if (filter == Val(1)) {
        // The outlines go to a surface of their own first, because a surface cannot be drawn to
        // and sampled in the same pass. The target is reset before the second pass so that this
        // one does not land on the filter surface.
        K.Call(b_surface_set_target, K.CallSelf(v_get_filter_surface));
        K.Call(b_shader_set, kShOutline);
        K.Call(b_shader_set_uniform_f, K.Self(v_u_outline_resolution), w, h);
        drawApp();
        K.Call(b_shader_reset);
        K.Call(b_surface_reset_target);
        K.Call(b_shader_set, kShWatercolour);
        K.Call(b_shader_set_uniform_f, K.Self(v_u_watercolour_screen_resolution),
               K.Call(b_surface_get_width, app), K.Call(b_surface_get_height, app));
        K.Call(b_shader_set_uniform_f, K.Self(v_u_watercolour_resolution), w, h);
        // The view's corner and angle let the shader tie its paper pattern to the room instead of
        // the screen; noise_offset changes with the alarm.
        K.Call(b_shader_set_uniform_f, K.Self(v_u_watercolour_texture_coordinates), K.Self(v_left),
               K.Self(v_top), K.Self(v_angle), K.Self(v_noise_offset));
        // On a linear map there is no fade up to a zoom of 2 and 0.5 at 3; from just under 4 the
        // clamp holds it at 0.94, short of 1.
        const Val fade = K.CallValue(K.Global(v_map_range), K.Self(v_zoom), 2, 4, 0, 1, Val());
        K.Call(b_shader_set_uniform_f, K.Self(v_u_watercolour_texture_distance_fade),
               K.Call(b_clamp, fade, 0, 0.94));
        K.Call(b_texture_set_stage, K.Self(v_u_watercolour_texture),
               K.Call(b_sprite_get_texture, sprite::sPaperScribble, 0));
        K.Call(b_shader_set_uniform_f, K.Self(v_u_watercolour_texture_resolution),
               K.Call(b_sprite_get_width, sprite::sPaperScribble),
               K.Call(b_sprite_get_height, sprite::sPaperScribble));
        K.Call(b_texture_set_stage, K.Self(v_u_watercolour_noise_texture),
               K.Call(b_sprite_get_texture, sprite::sWatercolourNoise, 0));
        K.Call(b_shader_set_uniform_f, K.Self(v_u_watercolour_noise_resolution),
               K.Call(b_sprite_get_width, sprite::sWatercolourNoise),
               K.Call(b_sprite_get_height, sprite::sWatercolourNoise));
        // Reading the variable directly is enough, as get_filter_surface has made sure of the
        // surface earlier in this branch.
        K.Call(b_texture_set_stage, K.Self(v_u_watercolour_outline_texture),
               K.Call(b_surface_get_texture, K.Self(v_filter_surface)));
        drawApp();
        K.Call(b_shader_reset);
    } else if (filter == Val(3)) {
        // The depth pass fills the filter surface and the clay pass below reads it as its depth
        // texture, so their order cannot be swapped.
        K.Call(b_surface_set_target, K.CallSelf(v_get_filter_surface));
        K.Call(b_shader_set, kShClayDepth);
        K.Call(b_shader_set_uniform_f, K.Self(v_u_clay_depth_resolution), w, h);
        K.Call(b_texture_set_stage, K.Self(v_u_clay_LUT),
               K.Call(b_sprite_get_texture, sprite::sColourLookup, 1));
        drawApp();
        K.Call(b_shader_reset);
        K.Call(b_surface_reset_target);
        K.Call(b_shader_set, kShClay);
        K.Call(b_texture_set_stage, K.Self(v_u_clay_depth_texture),
               K.Call(b_surface_get_texture, K.Self(v_filter_surface)));
        K.Call(b_texture_set_stage, K.Self(v_u_clay_normal),
               K.Call(b_sprite_get_texture, sprite::sClayNormal, 0));
        // The size is fixed here and not read from sClayNormal, so it does not follow a change of
        // that sprite.
        K.Call(b_shader_set_uniform_f, K.Self(v_u_clay_normal_resolution), 500, 500);
        K.Call(b_shader_set_uniform_f, K.Self(v_u_clay_normal_coordinates), K.Self(v_left), K.Self(v_top),
               K.Self(v_angle), K.Self(v_noise_offset));
        K.Call(b_shader_set_uniform_f, K.Self(v_u_clay_resolution), w, h);
        drawApp();
        K.Call(b_shader_reset);
    } else {
        drawApp();
    }
    K.Call(b_gpu_set_tex_filter, False());
}
} // namespace

// Each row repeats the name its routine gives to its BEGIN macro; the count follows from the
// table's size, so a new row needs no other change here.
const kit::RoutineList& oCamera_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oCamera_Create_0", Create),
        kit::ScriptRoutine("kwl_Script_reset_buffers@kwl_Object_oCamera_Create_0", reset_buffers),
        kit::ScriptRoutine("kwl_Script_get_filter_surface@kwl_Object_oCamera_Create_0", get_filter_surface),
        kit::ScriptRoutine("kwl_Script_update_targets@kwl_Object_oCamera_Create_0", update_targets),
        kit::EventRoutine("kwl_Object_oCamera_Other_4", RoomStart),
        kit::EventRoutine("kwl_Object_oCamera_Step_0", Step),
        kit::EventRoutine("kwl_Object_oCamera_Step_2", EndStep),
        kit::EventRoutine("kwl_Object_oCamera_Alarm_0", Alarm0),
        kit::EventRoutine("kwl_Object_oCamera_Draw_72", DrawBegin),
        kit::EventRoutine("kwl_Object_oCamera_Draw_0", Draw),
        kit::EventRoutine("kwl_Object_oCamera_Draw_74", DrawGuiBegin),
    };
    static const kit::RoutineList list{"oCamera", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
