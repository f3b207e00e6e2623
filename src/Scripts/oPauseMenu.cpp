// Object oPauseMenu: one player's pause menu, a column of eight icon buttons in an animated frame shown
// next to that player's worm. Only its controller's input moves the focus and presses the buttons:
// resume, master volume, music volume, assist level, fullscreen, leave, save menu and quit. The menu
// keeps its layout in GUI pixels and draws itself in room space, upright and at a fixed size on screen
// whatever the camera does. The game mode creates it and pauses the world while it exists.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

// oPauseMenu's Create with its methods.
namespace oPauseMenu_Create_0 {
kit::ConstString Managers{"oPauseMenu_Create_0", "Managers"};
} // namespace oPauseMenu_Create_0

namespace {
using kit::Val;
namespace object = asset::object;
namespace sprite = asset::sprite;
namespace sound = asset::sound;

kit::Builtin b_event_inherited{"event_inherited"}, b_window_get_fullscreen{"window_get_fullscreen"},
    b_audio_play_sound{"audio_play_sound"}, b_instance_exists{"instance_exists"},
    b_instance_destroy{"instance_destroy"}, b_instance_create_layer{"instance_create_layer"},
    b_game_end{"game_end"}, b_point_in_rectangle{"point_in_rectangle"}, b_clamp{"clamp"}, b_max{"max"},
    b_min{"min"}, b_choose{"choose"}, b_camera_get_view_width{"camera_get_view_width"},
    b_camera_get_view_angle{"camera_get_view_angle"}, b_display_get_gui_width{"display_get_gui_width"},
    b_display_get_gui_height{"display_get_gui_height"}, b_draw_sprite_ext{"draw_sprite_ext"},
    b_merge_color{"merge_color"}, b_lerp{"lerp"}, b_array_length{"array_length"};
kit::Var v_controller{"controller"}, v_image_blend{"image_blend"}, v_resume{"resume"}, v_quit{"quit"},
    v_player_leave{"player_leave"}, v_adjust_master_volume{"adjust_master_volume"},
    v_adjust_music_volume{"adjust_music_volume"}, v_adjust_assist{"adjust_assist"},
    v_toggle_fullscreen{"toggle_fullscreen"}, v_open_save_menu{"open_save_menu"}, v_buttons{"buttons"},
    v_button_focused{"button_focused"}, v_opening{"opening"}, v_closing{"closing"}, v_menu_top{"menu_top"},
    v_zoom{"zoom"}, v_button_alpha{"button_alpha"}, v_button_spacing{"button_spacing"},
    v_sprite_index{"sprite_index"}, v_image_index{"image_index"}, v_image_number{"image_number"},
    v_image_speed{"image_speed"}, v_sprite{"sprite"}, v_on_click{"on_click"}, v_volume{"volume"},
    v_focused_alpha{"focused_alpha"}, v_player_object{"player_object"}, v_mode{"mode"}, v_ui_v{"ui_v"},
    v_ui_a{"ui_a"}, v_ui_b{"ui_b"}, v_toggle_pause{"toggle_pause"}, v_mouse_1_pressed{"mouse_1_pressed"},
    v_gmx{"gmx"}, v_gmy{"gmy"}, v_assist{"assist"}, v_active{"active"}, v_leave{"leave"},
    v_master_volume{"master_volume"}, v_music_volume{"music_volume"},
    v_set_master_volume{"set_master_volume"}, v_set_music_volume{"set_music_volume"},
    v_save_assist_level{"save_assist_level"}, v_x{"x"}, v_y{"y"}, v_delta_time{"delta_time"},
    v_view_camera{"view_camera"}, v_guix{"guix"}, v_guiy{"guiy"}, v_iguix{"iguix"}, v_iguiy{"iguiy"},
    v_time_lerp{"time_lerp"};
kit::Var v_struct25{"___struct___25"}, v_struct26{"___struct___26"}, v_struct27{"___struct___27"},
    v_struct28{"___struct___28"}, v_struct29{"___struct___29"}, v_struct30{"___struct___30"},
    v_struct31{"___struct___31"}, v_struct32{"___struct___32"}, v_struct33{"___struct___33"};

constexpr int kBlack = 0, kGrey = 0x808080, kDarkGrey = 0x404040, kFrameTint = 0xDDDDDD;

Val Bool(bool b) {
    return Val::Bool(b);
}
// A global built-in variable, or element `index` of one (`view_camera`[0]).
Val BuiltinAt(const kit::Var& v, int32_t index = WholeValueIndex) {
    Val out;
    GetBuiltinGlobalVariableAt(v.Id(), index, &out);
    if (out.Kind() == KIND_UNSET) return Val();
    return out;
}
// The step's real time in seconds.
Val Seconds(kit::Scope& K) {
    return K.Self(v_delta_time) / Val(1000000);
}
// A sound of the menu: priority 1, no loop, half gain.
void Play(kit::Scope& K, const Val& snd) {
    K.Call(b_audio_play_sound, snd, 1, Bool(false), 0.5);
}

// ---- the buttons: {sprite, on_click, volume, focused_alpha} ------------------------------------------

// A button whose literal fixes its icon.
template <int Sprite> RValue& FixedButton(kit::Scope& K) {
    K.SetSelf(v_sprite, Sprite);
    K.SetSelf(v_on_click, K.Arg(0));
    K.SetSelf(v_volume, K.Arg(1));
    K.SetSelf(v_focused_alpha, 0);
    return K.Return();
}
KIT_ROUTINE(struct26) {
    KIT_BEGIN("kwl_Script____struct___26@kwl_Object_oPauseMenu_Create_0", 2);
    return FixedButton<sprite::sSlotOtherMark>(K);
}
KIT_ROUTINE(struct27) {
    KIT_BEGIN("kwl_Script____struct___27@kwl_Object_oPauseMenu_Create_0", 2);
    return FixedButton<sprite::sMasterVolumeButton>(K);
}
KIT_ROUTINE(struct28) {
    KIT_BEGIN("kwl_Script____struct___28@kwl_Object_oPauseMenu_Create_0", 2);
    return FixedButton<sprite::sMusicVolumeButton>(K);
}
KIT_ROUTINE(struct29) {
    KIT_BEGIN("kwl_Script____struct___29@kwl_Object_oPauseMenu_Create_0", 2);
    return FixedButton<sprite::sAssistButton>(K);
}
// The fullscreen button takes its icon as its first argument.
KIT_ROUTINE(struct30) {
    KIT_BEGIN("kwl_Script____struct___30@kwl_Object_oPauseMenu_Create_0", 3);
    K.SetSelf(v_sprite, K.Arg(0));
    K.SetSelf(v_on_click, K.Arg(1));
    K.SetSelf(v_volume, K.Arg(2));
    K.SetSelf(v_focused_alpha, 0);
    return K.Return();
}
KIT_ROUTINE(struct31) {
    KIT_BEGIN("kwl_Script____struct___31@kwl_Object_oPauseMenu_Create_0", 2);
    return FixedButton<sprite::sLeaveButton>(K);
}
KIT_ROUTINE(struct32) {
    KIT_BEGIN("kwl_Script____struct___32@kwl_Object_oPauseMenu_Create_0", 2);
    return FixedButton<sprite::sSaveButton>(K);
}
KIT_ROUTINE(struct33) {
    KIT_BEGIN("kwl_Script____struct___33@kwl_Object_oPauseMenu_Create_0", 2);
    return FixedButton<sprite::sQuitButton>(K);
}
// The save menu's creation struct {controller}.
KIT_ROUTINE(struct25) {
    KIT_BEGIN("kwl_Script____struct___25@anon@1291@kwl_Object_oPauseMenu_Create_0", 1);
    K.SetSelf(v_controller, K.Arg(0));
    return K.Return();
}

Val FullscreenIcon(kit::Scope& K) {
    return K.Call(b_window_get_fullscreen).Truth() ? Val(sprite::sFullscreenOn) : Val(sprite::sFullscreenOff);
}

// ---- the methods (each takes the pressed button) -------------------------------------------------------

// resume(): starts closing; during the opening the animation turns back from the frame it reached.
KIT_ROUTINE(resume) {
    KIT_BEGIN("kwl_Script_anon@51@kwl_Object_oPauseMenu_Create_0", 0);
    if (K.Self(v_sprite_index) != Val(sprite::sMenuOpen)) {
        K.SetSelf(v_sprite_index, sprite::sMenuOpen);
        K.SetSelf(v_image_index, 0);
        Play(K, sound::sndMenuClose);
    }
    K.SetSelf(v_image_speed, 1);
    K.SetSelf(v_opening, Bool(false));
    K.SetSelf(v_closing, Bool(true));
    return K.Return();
}

KIT_ROUTINE(quit) {
    KIT_BEGIN("kwl_Script_anon@284@kwl_Object_oPauseMenu_Create_0", 0);
    K.Call(b_game_end);
    return K.Return();
}

KIT_ROUTINE(player_leave) {
    KIT_BEGIN("kwl_Script_anon@338@kwl_Object_oPauseMenu_Create_0", 0);
    K.CallMethod(K.Self(v_controller), v_leave);
    K.CallSelf(v_resume);
    return K.Return();
}

// The next of the volumes 0, 0.25, 0.5, 0.75, 1 (a volume off that grid steps by a quarter and wraps
// past 1.25), stored by the game manager; the button shows what it stored.
void NextVolume(kit::Scope& K, const kit::Var& global, const kit::Var& setter) {
    const Val v = kit::Mod(K.Global(global) * Val(4) + Val(1), Val(5)) / Val(4);
    K.CallMethod(Val(object::oGameManager), setter, v);
    K.Set(K.Arg(0), v_volume, K.Global(global));
}
KIT_ROUTINE(adjust_master_volume) {
    KIT_BEGIN("kwl_Script_anon@420@kwl_Object_oPauseMenu_Create_0", 1);
    NextVolume(K, v_master_volume, v_set_master_volume);
    return K.Return();
}
KIT_ROUTINE(adjust_music_volume) {
    KIT_BEGIN("kwl_Script_anon@579@kwl_Object_oPauseMenu_Create_0", 1);
    NextVolume(K, v_music_volume, v_set_music_volume);
    return K.Return();
}

// The player's next assist level; stored for everyone once all active players share it.
KIT_ROUTINE(adjust_assist) {
    KIT_BEGIN("kwl_Script_anon@729@kwl_Object_oPauseMenu_Create_0", 1);
    const Val button = K.Arg(0), controller = K.Self(v_controller);
    K.Set(controller, v_assist, kit::Mod(K.Get(controller, v_assist) + Val(1), Val(5)));
    K.Set(button, v_volume, K.Get(controller, v_assist));
    const Val level = K.Get(button, v_volume);
    bool agreed = true;
    for (kit::With with(K, object::oIO); with.Next();)
        if (K.Self(v_active).Truth() && K.Self(v_assist) != level) agreed = false;
    if (agreed) K.CallMethod(Val(object::oGameManager), v_save_assist_level, level);
    return K.Return();
}

KIT_ROUTINE(toggle_fullscreen) {
    KIT_BEGIN("kwl_Script_anon@1098@kwl_Object_oPauseMenu_Create_0", 1);
    K.CallMethod(Val(object::oGameManager), v_toggle_fullscreen);
    K.Set(K.Arg(0), v_sprite, FullscreenIcon(K));
    return K.Return();
}

// The save menu takes over this menu's controller; the game stays paused while it is open.
KIT_ROUTINE(open_save_menu) {
    KIT_BEGIN("kwl_Script_anon@1291@kwl_Object_oPauseMenu_Create_0", 0);
    K.Call(b_instance_create_layer, K.Self(v_x), K.Self(v_y), oPauseMenu_Create_0::Managers,
           object::oSaveMenu, K.Literal(v_struct25, struct25, K.Self(v_controller)));
    K.CallSelf(v_resume);
    return K.Return();
}

// ---- events ------------------------------------------------------------------------------------------

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oPauseMenu_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_controller, -4);
    K.SetSelf(v_image_blend, Val(4292401368.0)); // 0xFFD8D8D8
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oPauseMenu_Create_0");
    K.SetSelf(v_image_blend, kFrameTint);
    ZPObjectBase* me = K.SelfObj();
    K.SetSelf(v_resume, kit::Scope::Method(resume, me));
    K.SetSelf(v_quit, kit::Scope::Method(quit, me));
    K.SetSelf(v_player_leave, kit::Scope::Method(player_leave, me));
    K.SetSelf(v_adjust_master_volume, kit::Scope::Method(adjust_master_volume, me));
    K.SetSelf(v_adjust_music_volume, kit::Scope::Method(adjust_music_volume, me));
    K.SetSelf(v_adjust_assist, kit::Scope::Method(adjust_assist, me));
    K.SetSelf(v_toggle_fullscreen, kit::Scope::Method(toggle_fullscreen, me));
    K.SetSelf(v_open_save_menu, kit::Scope::Method(open_save_menu, me));

    const Val none = -1;
    K.SetSelf(
        v_buttons,
        K.Array(
            K.Literal(v_struct26, struct26, K.Self(v_resume), none),
            K.Literal(v_struct27, struct27, K.Self(v_adjust_master_volume), K.Global(v_master_volume)),
            K.Literal(v_struct28, struct28, K.Self(v_adjust_music_volume), K.Global(v_music_volume)),
            K.Literal(v_struct29, struct29, K.Self(v_adjust_assist), K.Get(K.Self(v_controller), v_assist)),
            K.Literal(v_struct30, struct30, FullscreenIcon(K), K.Self(v_toggle_fullscreen), none),
            K.Literal(v_struct31, struct31, K.Self(v_player_leave), none),
            K.Literal(v_struct32, struct32, K.Self(v_open_save_menu), none),
            K.Literal(v_struct33, struct33, K.Self(v_quit), none)));
    K.SetSelf(v_button_focused, 0);
    K.SetSelf(v_opening, Bool(true));
    K.SetSelf(v_closing, Bool(false));
    K.SetSelf(v_menu_top, K.Self(v_y));
    K.SetSelf(v_zoom, 1);
    K.SetSelf(v_button_alpha, 0);
    K.SetSelf(v_button_spacing, 68);

    // The frame opens by playing its opening animation backwards from the last frame.
    K.SetSelf(v_sprite_index, sprite::sMenuOpen);
    K.SetSelf(v_image_index, K.Self(v_image_number) - Val(1));
    K.SetSelf(v_image_speed, -1);
    Play(K, sound::sndMenuOpen);
}

KIT_EVENT(Step) {
    KIT_EVENT_BEGIN("kwl_Object_oPauseMenu_Step_0");
    const Val controller = K.Self(v_controller);
    if (!K.Call(b_instance_exists, controller).Truth() && !K.Self(v_closing).Truth()) {
        K.CallSelf(v_resume);
        return;
    }
    // Over the player's worm on screen.
    const Val worm = K.Get(controller, v_player_object);
    if (K.Call(b_instance_exists, worm).Truth()) {
        const Val wx = K.Get(worm, v_x), wy = K.Get(worm, v_y);
        K.SetSelf(v_x, K.CallValue(K.Global(v_guix), wx, wy));
        K.SetSelf(v_y, K.CallValue(K.Global(v_guiy), wx, wy));
    }
    // Back closes the menu. On the keyboard the pause key is also the back key: that press belongs to the
    // game mode, which opens the menu with it (this very step) or closes it through resume itself.
    if (K.Get(controller, v_ui_b).Truth() && !K.Get(controller, v_toggle_pause).Truth()) K.CallSelf(v_resume);

    // Kept on screen (on a GUI too small for it, the far edge wins).
    const Val gw = K.Call(b_display_get_gui_width), gh = K.Call(b_display_get_gui_height);
    K.SetSelf(v_x, K.Call(b_clamp, K.Self(v_x), 128, gw - Val(128)));
    K.SetSelf(v_y, K.Call(b_clamp, K.Self(v_y), 280, gh - Val(280)));
    K.SetSelf(v_zoom, K.Call(b_camera_get_view_width, BuiltinAt(v_view_camera, 0)) / gw);

    const Val buttons = K.Self(v_buttons);
    const Val n = K.Call(b_array_length, buttons);
    const Val spacing = K.Self(v_button_spacing);
    K.SetSelf(v_menu_top, K.Self(v_y) - spacing * (n * Val(0.5) - Val(0.5)));

    if (K.Self(v_closing).Truth()) {
        K.SetSelf(v_button_alpha, K.Call(b_max, 0, K.Self(v_button_alpha) - Val(10) * Seconds(K)));
        return;
    }
    if (!K.Self(v_opening).Truth())
        K.SetSelf(v_button_alpha, K.Call(b_min, 1, K.Self(v_button_alpha) + Val(5) * Seconds(K)));

    K.SetSelf(v_button_focused, kit::Mod(K.Self(v_button_focused) + K.Get(controller, v_ui_v) + n, n));

    for (Val i = 0; i < n; i = i + Val(1)) {
        const Val x = K.Self(v_x);
        const Val by = K.Self(v_menu_top) + i * spacing;
        const bool hovered =
            K.Get(controller, v_mode) == Val(0) &&
            K.Call(b_point_in_rectangle, K.Get(controller, v_gmx), K.Get(controller, v_gmy), x - spacing,
                   by - spacing * Val(0.5), x + spacing, by + spacing * Val(0.5))
                .Truth();
        if (hovered) K.SetSelf(v_button_focused, i);
        if (K.Self(v_button_focused) == i && ((hovered && K.Get(controller, v_mouse_1_pressed).Truth()) ||
                                              K.Get(controller, v_ui_a).Truth())) {
            const Val button = K.Element(buttons, i);
            K.CallValue(K.Get(button, v_on_click), button);
            Play(K, K.Call(b_choose, sound::sndButton1, sound::sndButton2, sound::sndButton3));
            K.Set(button, v_focused_alpha, 3);
        }
    }
}

// Animation End: the opening ends in the idle loop; the closing ends the menu.
KIT_EVENT(AnimationEnd) {
    KIT_EVENT_BEGIN("kwl_Object_oPauseMenu_Other_7");
    if (K.Self(v_opening).Truth()) {
        K.SetSelf(v_opening, Bool(false));
        K.SetSelf(v_sprite_index, sprite::sMenuIdle);
        K.SetSelf(v_image_speed, 1);
    }
    if (K.Self(v_closing).Truth()) K.Call(b_instance_destroy);
}

// The runner does not draw the frame sprite by itself: Draw End draws the whole menu.
KIT_EVENT(Draw) {
    KIT_EVENT_BEGIN("kwl_Object_oPauseMenu_Draw_0");
}

// The frame and the buttons, each placed at the room point under its GUI position, counter-rotated by
// the view's angle and scaled by `zoom`, so the menu stands upright at one size on screen.
KIT_EVENT(DrawEnd) {
    KIT_EVENT_BEGIN("kwl_Object_oPauseMenu_Draw_73");
    const Val rot = -K.Call(b_camera_get_view_angle, BuiltinAt(v_view_camera, 0));
    const Val iguix = K.Global(v_iguix), iguiy = K.Global(v_iguiy);
    auto draw = [&](const Val& which, const Val& image, const Val& gx, const Val& gy, const Val& scale,
                    const Val& angle, const Val& colour, const Val& opacity) {
        K.Call(b_draw_sprite_ext, which, image, K.CallValue(iguix, gx, gy), K.CallValue(iguiy, gx, gy), scale,
               scale, angle, colour, opacity);
    };
    const Val x = K.Self(v_x), y = K.Self(v_y), zoom = K.Self(v_zoom);
    const Val spr = K.Self(v_sprite_index), img = K.Self(v_image_index), blend = K.Self(v_image_blend);
    const Val frameScale = zoom * Val(1.2);
    draw(spr, img, x + Val(5), y - Val(140) + Val(20), frameScale, rot, kBlack, 0.2);
    draw(spr, img, x + Val(5), y + Val(140) + Val(20), frameScale, rot + Val(90), kBlack, 0.2);
    draw(spr, img, x, y - Val(140), frameScale, rot, blend, 1);
    draw(spr, img, x, y + Val(140), frameScale, rot + Val(90), blend, 1);

    const Val buttons = K.Self(v_buttons), spacing = K.Self(v_button_spacing);
    const Val menuTop = K.Self(v_menu_top), alpha = K.Self(v_button_alpha),
              focused = K.Self(v_button_focused);
    const Val n = K.Call(b_array_length, buttons);
    for (Val i = 0; i < n; i = i + Val(1)) {
        const Val button = K.Element(buttons, i);
        const Val target = i == focused ? 1 : 0;
        K.Set(button, v_focused_alpha,
              K.CallValue(K.Global(v_time_lerp), K.Get(button, v_focused_alpha), target, 0.5));
        const Val fa = K.Get(button, v_focused_alpha);
        const Val c = K.Call(b_merge_color, kGrey, kDarkGrey, fa);
        const Val s = zoom * K.Call(b_lerp, 0.5, 0.6, fa);
        const Val volume = K.Get(button, v_volume), icon = K.Get(button, v_sprite);
        const bool indicator = volume >= Val(0);
        const Val by = menuTop + i * spacing;
        const Val bx = indicator ? x - spacing * Val(0.25) : x;
        draw(icon, img, bx, by, s, rot, c, alpha);
        if (indicator) {
            if (icon == Val(sprite::sAssistButton))
                draw(sprite::sAssistLevel, volume, bx + spacing * Val(0.75), by, s, rot, c, alpha);
            else
                draw(sprite::sVolumeLevel, volume * Val(4), bx + spacing * Val(0.75), by, s, rot, c, alpha);
        }
    }
}
} // namespace

const kit::RoutineList& oPauseMenu_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oPauseMenu_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oPauseMenu_Create_0", Create),
        kit::EventRoutine("kwl_Object_oPauseMenu_Step_0", Step),
        kit::EventRoutine("kwl_Object_oPauseMenu_Other_7", AnimationEnd),
        kit::EventRoutine("kwl_Object_oPauseMenu_Draw_0", Draw),
        kit::EventRoutine("kwl_Object_oPauseMenu_Draw_73", DrawEnd),
        kit::ScriptRoutine("kwl_Script_anon@51@kwl_Object_oPauseMenu_Create_0", resume),
        kit::ScriptRoutine("kwl_Script_anon@284@kwl_Object_oPauseMenu_Create_0", quit),
        kit::ScriptRoutine("kwl_Script_anon@338@kwl_Object_oPauseMenu_Create_0", player_leave),
        kit::ScriptRoutine("kwl_Script_anon@420@kwl_Object_oPauseMenu_Create_0", adjust_master_volume),
        kit::ScriptRoutine("kwl_Script_anon@579@kwl_Object_oPauseMenu_Create_0", adjust_music_volume),
        kit::ScriptRoutine("kwl_Script_anon@729@kwl_Object_oPauseMenu_Create_0", adjust_assist),
        kit::ScriptRoutine("kwl_Script_anon@1098@kwl_Object_oPauseMenu_Create_0", toggle_fullscreen),
        kit::ScriptRoutine("kwl_Script_anon@1291@kwl_Object_oPauseMenu_Create_0", open_save_menu),
        kit::ScriptRoutine("kwl_Script____struct___25@anon@1291@kwl_Object_oPauseMenu_Create_0", struct25,
                           true),
        kit::ScriptRoutine("kwl_Script____struct___26@kwl_Object_oPauseMenu_Create_0", struct26, true),
        kit::ScriptRoutine("kwl_Script____struct___27@kwl_Object_oPauseMenu_Create_0", struct27, true),
        kit::ScriptRoutine("kwl_Script____struct___28@kwl_Object_oPauseMenu_Create_0", struct28, true),
        kit::ScriptRoutine("kwl_Script____struct___29@kwl_Object_oPauseMenu_Create_0", struct29, true),
        kit::ScriptRoutine("kwl_Script____struct___30@kwl_Object_oPauseMenu_Create_0", struct30, true),
        kit::ScriptRoutine("kwl_Script____struct___31@kwl_Object_oPauseMenu_Create_0", struct31, true),
        kit::ScriptRoutine("kwl_Script____struct___32@kwl_Object_oPauseMenu_Create_0", struct32, true),
        kit::ScriptRoutine("kwl_Script____struct___33@kwl_Object_oPauseMenu_Create_0", struct33, true),
    };
    static const kit::RoutineList list{"oPauseMenu", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
