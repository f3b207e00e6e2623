// Object oIO: one player's input device turned into game actions. Each instance stands for the keyboard
// and mouse (mode 0) or one gamepad (mode 1, device `gi`); its Begin Step reads the device and publishes
// plain variables (menu navigation, worm actions, the aim point and the cursor) that the worm, the game
// mode and the menus read from "their" controller.
#include "Scripts/Scripts_Table.h"

namespace {
using kit::Val;

kit::Builtin b_event_inherited{"event_inherited"}, b_display_get_gui_width{"display_get_gui_width"},
    b_display_get_gui_height{"display_get_gui_height"},
    b_gamepad_set_axis_deadzone{"gamepad_set_axis_deadzone"}, b_keyboard_check{"keyboard_check"},
    b_keyboard_check_pressed{"keyboard_check_pressed"}, b_mouse_check_button{"mouse_check_button"},
    b_mouse_check_button_pressed{"mouse_check_button_pressed"},
    b_mouse_check_button_released{"mouse_check_button_released"}, b_mouse_wheel_up{"mouse_wheel_up"},
    b_mouse_wheel_down{"mouse_wheel_down"}, b_gamepad_button_check{"gamepad_button_check"},
    b_gamepad_button_check_pressed{"gamepad_button_check_pressed"},
    b_gamepad_button_check_released{"gamepad_button_check_released"},
    b_gamepad_axis_value{"gamepad_axis_value"}, b_window_get_fullscreen{"window_get_fullscreen"},
    b_window_has_focus{"window_has_focus"}, b_window_mouse_set{"window_mouse_set"},
    b_window_mouse_get_x{"window_mouse_get_x"}, b_window_mouse_get_y{"window_mouse_get_y"},
    b_window_get_width{"window_get_width"}, b_window_get_height{"window_get_height"}, b_clamp{"clamp"},
    b_instance_exists{"instance_exists"}, b_point_direction{"point_direction"},
    b_point_distance{"point_distance"}, b_lengthdir_x{"lengthdir_x"}, b_lengthdir_y{"lengthdir_y"},
    b_sign{"sign"}, b_abs{"abs"}, b_min{"min"}, b_sqr{"sqr"}, b_lerp{"lerp"},
    b_draw_sprite_ext{"draw_sprite_ext"}, b_window_set_cursor{"window_set_cursor"},
    b_ds_map_destroy{"ds_map_destroy"}, b_ds_exists{"ds_exists"},
    b_camera_get_view_angle{"camera_get_view_angle"}, b_camera_get_view_width{"camera_get_view_width"},
    b_camera_get_view_height{"camera_get_view_height"};
kit::Var v_active{"active"}, v_player_object{"player_object"}, v_mode{"mode"}, v_gi{"gi"},
    v_worm_colour{"worm_colour"}, v_ui_a{"ui_a"}, v_ui_b{"ui_b"}, v_ui_x{"ui_x"}, v_ui_h{"ui_h"},
    v_ui_v{"ui_v"}, v_ui_h_held{"ui_h_held"}, v_ui_v_held{"ui_v_held"}, v_dismiss_popup{"dismiss_popup"},
    v_toggle_pause{"toggle_pause"}, v_ignore_ui_alpha{"ignore_ui_alpha"}, v_journal{"journal"},
    v_journal_pressed{"journal_pressed"}, v_respawn{"respawn"}, v_pulse{"pulse"}, v_stiffen{"stiffen"},
    v_interact{"interact"}, v_interact_held{"interact_held"}, v_smile{"smile"}, v_mx{"mx"}, v_my{"my"},
    v_aimdir{"aimdir"}, v_aimdist{"aimdist"}, v_gmx{"gmx"}, v_gmy{"gmy"}, v_capture_mouse{"capture_mouse"},
    v_virtual_cursor{"virtual_cursor"}, v_update_cursor{"update_cursor"}, v_alarm{"alarm"},
    v_show_cursor{"show_cursor"}, v_cursor_alpha{"cursor_alpha"}, v_last_axis_lh{"last_axis_lh"},
    v_last_axis_lv{"last_axis_lv"}, v_controller_cursor_mode{"controller_cursor_mode"},
    v_banned_until{"banned_until"}, v_leave{"leave"}, v_assist{"assist"}, v_global_assist{"global_assist"},
    v_current_time{"current_time"}, v_paused{"paused"}, v_room{"room"},
    v_debug_hide_cursor{"debug_hide_cursor"}, v_mouse_1{"mouse_1"}, v_mouse_1_pressed{"mouse_1_pressed"},
    v_mouse_1_released{"mouse_1_released"}, v_scroll{"scroll"}, v_smooth_scroll{"smooth_scroll"}, v_x{"x"},
    v_y{"y"}, v_head_dir{"head_dir"}, v_angle{"angle"}, v_width{"width"}, v_height{"height"},
    v_cursor_sprite{"cursor_sprite"}, v_button_prompt_map{"button_prompt_map"}, v_view_camera{"view_camera"},
    v_id{"id"};
kit::Var v_gamepad_check_any{"gamepad_check_any"}, v_map_range{"map_range"}, v_time_lerp{"time_lerp"};

const Val kNoone = -4;
constexpr int kCameraObject = 9;  // oCamera
constexpr int kCursorSprite = 37; // sCursor
constexpr double kOffScreen = -9999999;

// Gamepad buttons and axes, as the runner numbers them.
enum Pad : int {
    kFace1 = 32769, // bottom
    kFace2 = 32770, // right
    kFace3 = 32771, // left
    kFace4 = 32772, // top
    kShoulderL = 32773,
    kShoulderR = 32774,
    kTriggerL = 32775,
    kSelect = 32777,
    kStart = 32778,
    kPadUp = 32781,
    kPadDown = 32782,
    kPadLeft = 32783,
    kPadRight = 32784,
    kAxisLH = 32785,
    kAxisLV = 32786,
    kAxisRH = 32787,
    kAxisRV = 32788,
};

// The script file Input's functions, run with this instance as self (its own bindings, its own view).
PFUNC_KWLScript InputScript(const char* name) {
    const kit::Routine* r = Scripts_FindRoutine(name);
    return r ? reinterpret_cast<PFUNC_KWLScript>(r->routine) : nullptr;
}
struct InputScripts {
    PFUNC_KWLScript global_init_bindings = InputScript("kwl_Script_global_init_bindings");
    PFUNC_KWLScript set_bindings_default = InputScript("kwl_Script_set_bindings_default");
    PFUNC_KWLScript load_bindings = InputScript("kwl_Script_load_bindings");
    PFUNC_KWLScript check_bound = InputScript("kwl_Script_check_bound");
    PFUNC_KWLScript check_bound_pressed = InputScript("kwl_Script_check_bound_pressed");
    PFUNC_KWLScript guix = InputScript("kwl_Script_guix");
    PFUNC_KWLScript guiy = InputScript("kwl_Script_guiy");
    PFUNC_KWLScript iguix = InputScript("kwl_Script_iguix");
    PFUNC_KWLScript iguiy = InputScript("kwl_Script_iguiy");
    PFUNC_KWLScript rmx = InputScript("kwl_Script_rmx");
    PFUNC_KWLScript rmy = InputScript("kwl_Script_rmy");
};
const InputScripts& In() {
    static const InputScripts scripts;
    return scripts;
}

// An element of an array built-in variable of this instance (alarm[2]).
void SetBuiltinAt(kit::Scope& K, const kit::Var& v, int32_t index, const Val& value) {
    Val copy = value;
    SetVariableOnTarget(K.SelfObj(), v.Id(), index, &copy);
}
// A global built-in variable (`current_time`, `room`, `view_camera`[0]), read or written.
Val Builtin(const kit::Var& v, int32_t index = WholeValueIndex) {
    Val out;
    GetBuiltinGlobalVariableAt(v.Id(), index, &out);
    if (out.Kind() == KIND_UNSET) return Val();
    return out;
}
void SetBuiltin(const kit::Var& v, const Val& value) {
    Val copy = value;
    SetBuiltinGlobalVariableAt(v.Id(), WholeValueIndex, &copy);
}

Val Bool(bool b) {
    return Val::Bool(b);
}
// A difference of two tests as scripts write it: true - false is 1.
Val Diff(const Val& a, const Val& b) {
    return Val(a.Real() - b.Real());
}

// ---- the leave method ------------------------------------------------------------------------------

KIT_ROUTINE(leave) {
    KIT_BEGIN("kwl_Script_leave@kwl_Object_oIO_Create_0", 0);
    K.SetSelf(v_active, Bool(false));
    K.SetSelf(v_banned_until, Builtin(v_current_time) + Val(1000));
    return K.Return();
}

// ---- events ------------------------------------------------------------------------------------------

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oIO_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_active, Bool(false));
    K.SetSelf(v_player_object, kNoone);
    K.SetSelf(v_mode, 0);
    K.SetSelf(v_gi, 0);
    K.SetSelf(v_worm_colour, Val(4294967295.0));
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oIO_Create_0");
    for (const kit::Var* v : {&v_ui_a, &v_ui_b, &v_ui_x})
        K.SetSelf(*v, Bool(false));
    K.SetSelf(v_ui_h, 0);
    K.SetSelf(v_ui_v, 0);
    for (const kit::Var* v :
         {&v_dismiss_popup, &v_toggle_pause, &v_ignore_ui_alpha, &v_journal, &v_journal_pressed, &v_respawn,
          &v_pulse, &v_stiffen, &v_interact, &v_interact_held, &v_smile})
        K.SetSelf(*v, Bool(false));
    for (const kit::Var* v : {&v_mx, &v_my, &v_aimdir, &v_aimdist})
        K.SetSelf(*v, 0);
    K.SetSelf(v_gmx, K.Call(b_display_get_gui_width) / Val(2));
    K.SetSelf(v_gmy, K.Call(b_display_get_gui_height) / Val(2));

    K.SetGlobal(v_capture_mouse, Bool(false));
    K.SetSelf(v_virtual_cursor, Bool(false));
    K.SetSelf(v_update_cursor, Bool(false));
    SetBuiltinAt(K, v_alarm, 2, 2);
    K.SetSelf(v_show_cursor, Bool(true));
    K.SetSelf(v_cursor_alpha, 0);
    K.SetSelf(v_last_axis_lh, 0);
    K.SetSelf(v_last_axis_lv, 0);
    K.SetSelf(v_controller_cursor_mode, 0);

    const Val me = K.Self(v_id);
    K.Run(In().global_init_bindings);
    K.Run(In().set_bindings_default, me);
    K.Run(In().load_bindings, me);

    if (K.Self(v_mode) == Val(1)) K.Call(b_gamepad_set_axis_deadzone, K.Self(v_gi), 0.35);

    K.SetSelf(v_banned_until, 0);
    K.SetSelf(v_leave, kit::Scope::Method(leave, K.SelfObj()));
    K.SetSelf(v_assist, K.Global(v_global_assist));
}

// The keyboard-and-mouse controller: actions through this instance's key bindings, the cursor in GUI
// pixels and the aim point in the room.
void KeyboardAndMouse(kit::Scope& K) {
    const InputScripts& in = In();
    auto bp = [&](int i) { return K.Run(in.check_bound_pressed, i); };
    auto b = [&](int i) { return K.Run(in.check_bound, i); };
    auto kp = [&](int key) { return K.Call(b_keyboard_check_pressed, key); };
    auto kh = [&](int key) { return K.Call(b_keyboard_check, key); };

    K.SetSelf(v_ui_a, bp(0));
    K.SetSelf(v_ui_b, bp(1));
    K.SetSelf(v_ui_x, Bool(false));
    // The arrow keys are fixed, not bindings.
    K.SetSelf(v_ui_h, Diff(kp(39), kp(37)));
    K.SetSelf(v_ui_h_held, Diff(kh(39), kh(37)));
    K.SetSelf(v_ui_v, Diff(kp(40), kp(38)));
    K.SetSelf(v_ui_v_held, Diff(kh(40), kh(38)));
    if (!K.Self(v_ignore_ui_alpha).Truth())
        K.SetSelf(v_ui_a, Bool(K.Self(v_ui_a).Truth() || kp(32).Truth() || kp(69).Truth()));
    for (const kit::Var* v : {&v_ui_h, &v_ui_v, &v_ui_h_held, &v_ui_v_held})
        K.SetSelf(*v, K.Call(b_clamp, K.Self(*v), -1, 1));
    K.SetSelf(v_toggle_pause, bp(5));
    K.SetSelf(v_journal, b(6));
    K.SetSelf(v_journal_pressed, bp(6));
    K.SetSelf(v_respawn, kh(9)); // Tab, fixed

    // Cursor mode: the pointer is captured only in a game room, unpaused, when the game asks for it.
    const bool was = K.Self(v_virtual_cursor).Truth();
    const bool capture = !(K.Global(v_paused).Truth() || Builtin(v_room).Real() == 0 ||
                           K.Global(v_debug_hide_cursor).Truth() || !K.Global(v_capture_mouse).Truth());
    K.SetSelf(v_virtual_cursor, Bool(capture));
    if (capture != was) {
        K.SetSelf(v_update_cursor, Bool(false));
        SetBuiltinAt(K, v_alarm, 2, 4);
    }

    const Val guiW = K.Call(b_display_get_gui_width), guiH = K.Call(b_display_get_gui_height);
    if (capture) {
        // Only the pointer's motion counts: it goes back to the window's centre every step.
        const Val cx = K.Call(b_window_get_width) / Val(2), cy = K.Call(b_window_get_height) / Val(2);
        if (K.Self(v_update_cursor).Truth()) {
            K.SetSelf(v_gmx, K.Call(b_clamp, K.Self(v_gmx) + K.Call(b_window_mouse_get_x) - cx, 0, guiW));
            K.SetSelf(v_gmy, K.Call(b_clamp, K.Self(v_gmy) + K.Call(b_window_mouse_get_y) - cy, 0, guiH));
            K.SetSelf(v_mx, K.Run(in.iguix, K.Self(v_gmx), K.Self(v_gmy)));
            K.SetSelf(v_my, K.Run(in.iguiy, K.Self(v_gmx), K.Self(v_gmy)));
        }
        K.Call(b_window_mouse_set, cx, cy);
    } else if (was) {
        // Capture just ended: the pointer shows up again where the virtual cursor was.
        const Val mapRange = K.Global(v_map_range);
        K.Call(b_window_mouse_set,
               K.CallValue(mapRange, K.Self(v_gmx), 0, guiW, 0, K.Call(b_window_get_width), Bool(true)),
               K.CallValue(mapRange, K.Self(v_gmy), 0, guiH, 0, K.Call(b_window_get_height), Bool(true)));
    } else if (K.Self(v_update_cursor).Truth()) {
        K.SetSelf(v_mx, K.Run(in.rmx));
        K.SetSelf(v_my, K.Run(in.rmy));
        K.SetSelf(v_gmx, K.Run(in.guix, K.Self(v_mx), K.Self(v_my)));
        K.SetSelf(v_gmy, K.Run(in.guiy, K.Self(v_mx), K.Self(v_my)));
    }

    K.SetSelf(v_mouse_1, K.Call(b_mouse_check_button, 1));
    K.SetSelf(v_mouse_1_pressed, K.Call(b_mouse_check_button_pressed, 1));
    K.SetSelf(v_mouse_1_released, K.Call(b_mouse_check_button_released, 1));
    K.SetSelf(v_scroll, Diff(K.Call(b_mouse_wheel_down), K.Call(b_mouse_wheel_up)));
    K.SetSelf(v_smooth_scroll, Diff(K.Call(b_mouse_wheel_down), K.Call(b_mouse_wheel_up)));

    if (!K.Global(v_paused).Truth()) {
        const Val worm = K.Self(v_player_object);
        if (K.Call(b_instance_exists, worm).Truth()) {
            const Val wx = K.Get(worm, v_x), wy = K.Get(worm, v_y);
            K.SetSelf(v_aimdir, K.Call(b_point_direction, wx, wy, K.Self(v_mx), K.Self(v_my)));
            K.SetSelf(v_aimdist, K.Call(b_point_distance, wx, wy, K.Self(v_mx), K.Self(v_my)));
        }
        K.SetSelf(v_interact, bp(9));
        K.SetSelf(v_interact_held, b(9));
        K.SetSelf(v_pulse, b(7));
        K.SetSelf(v_stiffen, b(8));
        K.SetSelf(v_smile, kh(32)); // Space, fixed
    }
    K.SetSelf(v_show_cursor, Bool(true));
}

// The camera's rotation and view size for the stick aim: the game camera's, or view 0's camera when the
// room has no game camera (a test room), so that a missing camera is not an error every step.
void CameraView(kit::Scope& K, Val* angle, Val* width, Val* height) {
    if (K.Call(b_instance_exists, kCameraObject).Truth()) {
        *angle = K.Get(Val(kCameraObject), v_angle);
        *width = K.Get(Val(kCameraObject), v_width);
        *height = K.Get(Val(kCameraObject), v_height);
        return;
    }
    const Val cam = Builtin(v_view_camera, 0);
    *angle = K.Call(b_camera_get_view_angle, cam);
    *width = K.Call(b_camera_get_view_width, cam);
    *height = K.Call(b_camera_get_view_height, cam);
}

// A gamepad controller: fixed buttons, the left stick for menus, both sticks summed for the aim.
void Gamepad(kit::Scope& K) {
    const InputScripts& in = In();
    const Val gi = K.Self(v_gi);
    auto pressed = [&](int button) { return K.Call(b_gamepad_button_check_pressed, gi, button); };
    auto held = [&](int button) { return K.Call(b_gamepad_button_check, gi, button); };
    auto released = [&](int button) { return K.Call(b_gamepad_button_check_released, gi, button); };
    auto axis = [&](int a) { return K.Call(b_gamepad_axis_value, gi, a); };
    auto deadzone = [&](double z) { K.Call(b_gamepad_set_axis_deadzone, gi, z); };
    auto either = [](const Val& a, const Val& b) { return Bool(a.Truth() || b.Truth()); };

    K.SetSelf(v_toggle_pause, pressed(kStart));
    K.SetSelf(v_journal, held(kSelect));
    K.SetSelf(v_journal_pressed, pressed(kSelect));
    K.SetSelf(v_ui_a, pressed(kFace1));
    K.SetSelf(v_ui_b, pressed(kFace2));
    K.SetSelf(v_ui_x, held(kFace3));
    K.SetSelf(v_ui_h, Diff(pressed(kPadRight), pressed(kPadLeft)));
    K.SetSelf(v_ui_v, Diff(pressed(kPadDown), pressed(kPadUp)));
    K.SetSelf(v_ui_h_held, Diff(held(kPadRight), held(kPadLeft)));
    K.SetSelf(v_ui_v_held, Diff(held(kPadDown), held(kPadUp)));
    K.SetSelf(v_mouse_1, either(held(kFace1), held(kShoulderR)));
    K.SetSelf(v_mouse_1_pressed, either(pressed(kFace1), pressed(kShoulderR)));
    K.SetSelf(v_mouse_1_released, either(released(kFace1), released(kShoulderR)));
    K.SetSelf(v_scroll, Diff(pressed(kShoulderR), pressed(kShoulderL)));
    K.SetSelf(v_smooth_scroll, Diff(held(kShoulderR), held(kShoulderL)));
    K.SetSelf(v_respawn, either(held(kSelect), held(kFace3)));

    // Stick navigation, read with the dead zone the previous step left: one menu step on the dominant
    // axis in the step the stick's sign changes, held while it stays out.
    const Val lh = axis(kAxisLH), lv = axis(kAxisLV);
    const Val alh = K.Call(b_abs, lh), alv = K.Call(b_abs, lv);
    if (K.Call(b_sign, lh) != K.Call(b_sign, K.Self(v_last_axis_lh)) && alh > alv)
        K.SetSelf(v_ui_h, K.Self(v_ui_h) + lh);
    else if (K.Call(b_sign, lv) != K.Call(b_sign, K.Self(v_last_axis_lv)) && alv > alh)
        K.SetSelf(v_ui_v, K.Self(v_ui_v) + lv);
    K.SetSelf(v_ui_h_held, K.Self(v_ui_h_held) + lh);
    K.SetSelf(v_ui_v_held, K.Self(v_ui_v_held) + lv);
    for (const kit::Var* v : {&v_ui_h, &v_ui_v, &v_ui_h_held, &v_ui_v_held})
        K.SetSelf(*v, K.Call(b_sign, K.Self(*v)));

    // The right stick for the cursor.
    deadzone(0.2);
    const Val rh = axis(kAxisRH), rv = axis(kAxisRV);
    deadzone(0.35);

    const bool paused = K.Global(v_paused).Truth();
    if (!paused) {
        K.SetSelf(v_interact, pressed(kFace3));
        K.SetSelf(v_interact_held, held(kFace3));
        K.SetSelf(v_pulse, either(held(kFace1), held(kTriggerL)));
        K.SetSelf(v_stiffen, either(held(kFace2), held(kShoulderL)));
        K.SetSelf(v_smile, held(kFace4));
    }

    const Val worm = K.Self(v_player_object);
    const Val guiW = K.Call(b_display_get_gui_width), guiH = K.Call(b_display_get_gui_height);
    if (K.Call(b_instance_exists, worm).Truth() && K.Self(v_controller_cursor_mode) == Val(0) && !paused) {
        // Aiming around the worm: a stick must leave 0.35 to start aiming, which is then measured
        // with 0.025.
        Val ax = axis(kAxisRH) + axis(kAxisLH);
        Val ay = axis(kAxisRV) + axis(kAxisLV);
        const Val wx = K.Get(worm, v_x), wy = K.Get(worm, v_y);
        if (ax != Val(0) || ay != Val(0)) {
            deadzone(0.025);
            ax = axis(kAxisRH) + axis(kAxisLH);
            ay = axis(kAxisRV) + axis(kAxisLV);
            Val angle, width, height;
            CameraView(K, &angle, &width, &height);
            // The stick is screen-relative; the camera's rotation turns it into a room direction.
            K.SetSelf(v_aimdir, K.Call(b_point_direction, 0, 0, ax, ay) + angle);
            const Val deflection = K.Call(b_clamp, K.Call(b_point_distance, 0, 0, ax, ay), 0, 1);
            K.SetSelf(v_aimdist, K.Call(b_min, width, height) * Val(0.5) * K.Call(b_sqr, deflection));
            K.SetSelf(v_show_cursor, Bool(false));
            const Val timeLerp = K.Global(v_time_lerp);
            const Val tx = wx + K.Call(b_lengthdir_x, K.Self(v_aimdist), K.Self(v_aimdir));
            const Val ty = wy + K.Call(b_lengthdir_y, K.Self(v_aimdist), K.Self(v_aimdir));
            K.SetSelf(v_mx, K.CallValue(timeLerp, K.Self(v_mx), tx, 0.5));
            K.SetSelf(v_my, K.CallValue(timeLerp, K.Self(v_my), ty, 0.5));
        } else {
            K.SetSelf(v_show_cursor, Bool(false));
            K.SetSelf(v_aimdir, K.Get(worm, v_head_dir));
            K.SetSelf(v_aimdist, K.Self(v_pulse).Truth() ? 100 : 0);
            K.SetSelf(v_mx, wx + K.Call(b_lengthdir_x, K.Self(v_aimdist), K.Self(v_aimdir)));
            K.SetSelf(v_my, wy + K.Call(b_lengthdir_y, K.Self(v_aimdist), K.Self(v_aimdir)));
        }
        K.SetSelf(v_gmx, K.Run(in.guix, K.Self(v_mx), K.Self(v_my)));
        K.SetSelf(v_gmy, K.Run(in.guiy, K.Self(v_mx), K.Self(v_my)));
    } else if (K.Self(v_controller_cursor_mode) == Val(1)) {
        // The right stick moves the cursor, 10 GUI pixels a step at full deflection.
        if (K.Self(v_gmx) == Val(kOffScreen)) {
            K.SetSelf(v_gmx, guiW / Val(2));
            K.SetSelf(v_gmy, guiH / Val(2));
        }
        K.SetSelf(v_gmx, K.Call(b_clamp, K.Self(v_gmx) + Val(10) * rh, 0, guiW));
        K.SetSelf(v_gmy, K.Call(b_clamp, K.Self(v_gmy) + Val(10) * rv, 0, guiH));
        K.SetSelf(v_mx, K.Run(in.iguix, K.Self(v_gmx), K.Self(v_gmy)));
        K.SetSelf(v_my, K.Run(in.iguiy, K.Self(v_gmx), K.Self(v_gmy)));
        K.SetSelf(v_show_cursor, Bool(true));
    } else {
        // Far outside the GUI, so no menu item is under the cursor.
        K.SetSelf(v_gmx, kOffScreen);
        K.SetSelf(v_gmy, kOffScreen);
        K.SetSelf(v_show_cursor, Bool(false));
    }
    K.SetSelf(v_last_axis_lh, lh);
    K.SetSelf(v_last_axis_lv, lv);
}

KIT_EVENT(BeginStep) {
    KIT_EVENT_BEGIN("kwl_Object_oIO_Step_1");
    const Val mode = K.Self(v_mode);
    // Joining: an inactive controller joins by any input on its device once its ban is over. A press
    // counts as well as a hold: a click whose down and up fall between two frames is never seen held.
    if (!K.Self(v_active).Truth() && K.Self(v_banned_until) < Builtin(v_current_time)) {
        if (mode == Val(1)) {
            if (!K.CallValue(K.Global(v_gamepad_check_any), K.Self(v_gi)).Truth()) return;
            K.SetSelf(v_active, Bool(true));
        } else if (mode == Val(0)) {
            if (!K.Call(b_keyboard_check, 1).Truth() && !K.Call(b_keyboard_check_pressed, 1).Truth() &&
                !K.Call(b_mouse_check_button, -1).Truth() &&
                !K.Call(b_mouse_check_button_pressed, -1).Truth())
                return;
            K.SetSelf(v_active, Bool(true));
        }
    }
    // A fullscreen window keeps the pointer inside it.
    if (K.Call(b_window_get_fullscreen).Truth() && K.Call(b_window_has_focus).Truth())
        K.Call(b_window_mouse_set,
               K.Call(b_clamp, K.Call(b_window_mouse_get_x), 0, K.Call(b_window_get_width)),
               K.Call(b_clamp, K.Call(b_window_mouse_get_y), 0, K.Call(b_window_get_height)));
    if (mode == Val(0))
        KeyboardAndMouse(K);
    else if (mode == Val(1))
        Gamepad(K);
    K.SetSelf(v_dismiss_popup,
              Bool(K.Self(v_ui_a).Truth() || K.Self(v_ui_b).Truth() || K.Self(v_toggle_pause).Truth()));
}

KIT_EVENT(Alarm1) {
    KIT_EVENT_BEGIN("kwl_Object_oIO_Alarm_1");
    K.SetSelf(v_ignore_ui_alpha, Bool(false));
}

KIT_EVENT(Alarm2) {
    KIT_EVENT_BEGIN("kwl_Object_oIO_Alarm_2");
    K.SetSelf(v_update_cursor, Bool(true));
}

KIT_EVENT(RoomStart) {
    KIT_EVENT_BEGIN("kwl_Object_oIO_Other_4");
    K.SetSelf(v_pulse, Bool(false));
}

KIT_EVENT(DrawGuiEnd) {
    KIT_EVENT_BEGIN("kwl_Object_oIO_Draw_75");
    if (K.Global(v_debug_hide_cursor).Truth()) {
        K.Call(b_window_set_cursor, -3); // the system cross-hair
        SetBuiltin(v_cursor_sprite, kNoone);
        return;
    }
    K.Call(b_window_set_cursor, -1); // no system pointer
    if (!K.Self(v_active).Truth()) return;
    SetBuiltin(v_cursor_sprite, kNoone);
    const Val target = K.Self(v_show_cursor).Truth() ? 1 : 0;
    K.SetSelf(v_cursor_alpha, K.Call(b_lerp, K.Self(v_cursor_alpha), target, 0.4));
    if (K.Self(v_cursor_alpha) > Val(0.95)) K.SetSelf(v_cursor_alpha, 1);
    K.Call(b_draw_sprite_ext, kCursorSprite, 0, K.Self(v_gmx), K.Self(v_gmy), 1, 1, 0, 0xffffff,
           K.Self(v_cursor_alpha));
}

KIT_EVENT(CleanUp) {
    KIT_EVENT_BEGIN("kwl_Object_oIO_CleanUp_0");
    // Every input object destroys the one shared map at game end: only the first finds it.
    const Val map = K.Global(v_button_prompt_map);
    if (!map.IsUndefined() && K.Call(b_ds_exists, map, 1).Truth())
        K.Call(b_ds_map_destroy, map);       // 1: ds_type_map
    K.SetGlobal(v_button_prompt_map, Val()); // a restarted game must not take its number for its own
}
} // namespace

const kit::RoutineList& oIO_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oIO_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oIO_Create_0", Create),
        kit::ScriptRoutine("kwl_Script_leave@kwl_Object_oIO_Create_0", leave),
        kit::EventRoutine("kwl_Object_oIO_Step_1", BeginStep),
        kit::EventRoutine("kwl_Object_oIO_Alarm_1", Alarm1),
        kit::EventRoutine("kwl_Object_oIO_Alarm_2", Alarm2),
        kit::EventRoutine("kwl_Object_oIO_Other_4", RoomStart),
        kit::EventRoutine("kwl_Object_oIO_Draw_75", DrawGuiEnd),
        kit::EventRoutine("kwl_Object_oIO_CleanUp_0", CleanUp),
    };
    static const kit::RoutineList list{"oIO", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
