// Object oGameManager: the root of the game, placed in the first room and kept for the whole run. Its
// Create reads the settings file (volumes, window, save slot, assist level), makes the nine player input
// objects and moves on to the game's default room; its methods write each setting back as the menus change
// it; its Room Start sets the physics world up; its Step and Draw End carry the developer mode.
#include "Scripts/Scripts_Table.h"
#include "Files/Code/Code_Function.h"
#include <Game_Assets.h>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

// oGameManager's Create with its methods.
namespace oGameManager_Create_0 {
kit::ConstString settings_ini{"oGameManager_Create_0", "settings.ini"};
kit::ConstString volume{"oGameManager_Create_0", "volume"};
kit::ConstString master{"oGameManager_Create_0", "master"};
kit::ConstString music{"oGameManager_Create_0", "music"};
kit::ConstString graphics{"oGameManager_Create_0", "graphics"};
kit::ConstString fullscreen{"oGameManager_Create_0", "fullscreen"};
kit::ConstString borderless_fullscreen{"oGameManager_Create_0", "borderless_fullscreen"};
kit::ConstString vsync{"oGameManager_Create_0", "vsync"};
kit::ConstString save{"oGameManager_Create_0", "save"};
kit::ConstString slot{"oGameManager_Create_0", "slot"};
kit::ConstString assist{"oGameManager_Create_0", "assist"};
kit::ConstString assist_level{"oGameManager_Create_0", "assist_level"};
kit::ConstString ini{"oGameManager_Create_0", ".ini"};
kit::ConstString damaged{"oGameManager_Create_0", ".damaged"};
kit::ConstString set_aside{"oGameManager_Create_0", "{0} is damaged: set aside as {1}"};
kit::ConstString not_set_aside{"oGameManager_Create_0",
                               "{0} is damaged and could not be set aside as {1}: it is not read"};
kit::ConstString empty{"oGameManager_Create_0", ""};
} // namespace oGameManager_Create_0

// oGameManager's Step.
namespace oGameManager_Step_0 {
kit::ConstString save_ini{"oGameManager_Step_0", "save.ini"};
kit::ConstString save1_ini{"oGameManager_Step_0", "save1.ini"};
kit::ConstString save2_ini{"oGameManager_Step_0", "save2.ini"};
kit::ConstString save3_ini{"oGameManager_Step_0", "save3.ini"};
kit::ConstString debug_word{"oGameManager_Step_0", "wrmz"};
} // namespace oGameManager_Step_0

// The key bindings the input objects read from the settings file.
namespace Input {
extern kit::ConstString Key_Bindings, Secondary_Key_Bindings;
} // namespace Input

namespace {
using kit::Val;
namespace object = asset::object;
namespace C = oGameManager_Create_0;

kit::Builtin b_event_inherited{"event_inherited"}, b_room_goto{"room_goto"},
    b_audio_group_load{"audio_group_load"}, b_audio_group_set_gain{"audio_group_set_gain"},
    b_audio_set_master_gain{"audio_set_master_gain"}, b_sqr{"sqr"}, b_ini_open{"ini_open"},
    b_ini_open_from_string{"ini_open_from_string"}, b_ini_close{"ini_close"},
    b_ini_read_real{"ini_read_real"}, b_ini_write_real{"ini_write_real"},
    b_ini_section_exists{"ini_section_exists"}, b_ini_key_exists{"ini_key_exists"},
    b_ini_read_string{"ini_read_string"}, b_file_exists{"file_exists"}, b_file_delete{"file_delete"},
    b_file_rename{"file_rename"}, b_show_debug_message{"show_debug_message"},
    b_window_enable_borderless_fullscreen{"window_enable_borderless_fullscreen"},
    b_window_set_fullscreen{"window_set_fullscreen"}, b_window_get_fullscreen{"window_get_fullscreen"},
    b_display_reset{"display_reset"}, b_instance_create_depth{"instance_create_depth"},
    b_physics_world_gravity{"physics_world_gravity"},
    b_physics_world_update_speed{"physics_world_update_speed"}, b_string{"string"},
    b_string_copy{"string_copy"}, b_string_length{"string_length"}, b_keyboard_check{"keyboard_check"},
    b_keyboard_check_pressed{"keyboard_check_pressed"}, b_gamepad_button_check{"gamepad_button_check"},
    b_gamepad_button_check_pressed{"gamepad_button_check_pressed"}, b_mouse_wheel_up{"mouse_wheel_up"},
    b_mouse_wheel_down{"mouse_wheel_down"}, b_game_restart{"game_restart"},
    b_show_debug_overlay{"show_debug_overlay"}, b_physics_world_draw_debug{"physics_world_draw_debug"},
    b_draw_set_colour{"draw_set_colour"};
kit::Var v_debug{"debug"}, v_debug_hide_cursor{"debug_hide_cursor"}, v_paused{"paused"}, v_grav{"grav"},
    v_master_volume{"master_volume"}, v_music_volume{"music_volume"}, v_save_slot{"save_slot"},
    v_global_assist{"global_assist"}, v_room_default{"room_default"},
    v_draw_debug_overlay{"draw_debug_overlay"}, v_debug_collectable_index{"debug_collectable_index"},
    v_update_audiogroup_gains{"update_audiogroup_gains"}, v_set_master_volume{"set_master_volume"},
    v_set_music_volume{"set_music_volume"}, v_save_assist_level{"save_assist_level"},
    v_toggle_fullscreen{"toggle_fullscreen"}, v_set_save_slot{"set_save_slot"},
    v_player_object{"player_object"}, v_mode{"mode"}, v_gi{"gi"}, v_assist{"assist"},
    v_save_file{"save_file"}, v_restart{"restart"}, v_x{"x"}, v_y{"y"}, v_depth{"depth"},
    v_init_decal_systems{"init_decal_systems"}, v_cleanup_decal_systems{"cleanup_decal_systems"},
    v_keyboard_string{"keyboard_string"}, v_visible{"visible"}, v_target_height{"target_height"},
    v_screen_filter{"screen_filter"}, v_camera_locked{"camera_locked"}, v_target_x{"target_x"},
    v_target_y{"target_y"}, v_mx{"mx"}, v_my{"my"}, v_teleport{"teleport"}, v_reveal{"reveal"};
kit::Var v_struct10{"___struct___10"}, v_struct11{"___struct___11"}, v_struct12{"___struct___12"},
    v_struct13{"___struct___13"}, v_struct14{"___struct___14"}, v_struct15{"___struct___15"},
    v_struct16{"___struct___16"}, v_struct17{"___struct___17"}, v_struct18{"___struct___18"},
    v_struct19{"___struct___19"}, v_struct20{"___struct___20"};

constexpr int kMusicGroup = 1; // the audio group that holds the music
const Val kNoone = -4;

Val Int64(int64_t n) {
    Val v;
    v.kind = KIND_INT64;
    v.v64 = n;
    return v;
}

// A function of the store extension, found by name when it is called: without a store (a build or a
// fixture that declares none) the call does nothing and answers undefined.
Val StoreCall(kit::Scope& K, const char* name) {
    int32_t index = -1;
    if (!FindFunctionIndex(name, &index) || index < FUNCTION_INDEX_EXTENSION_BASE) return Val();
    Val result;
    CallExtensionFunction(K.SelfRef(), K.OtherRef(), result, 0, index, nullptr);
    return result;
}

// "settings.ini" / section / key = v, in one open-write-close.
void WriteSetting(kit::Scope& K, const Val& section, const Val& key, const Val& v) {
    K.Call(b_ini_open, C::settings_ini);
    K.Call(b_ini_write_real, section, key, v);
    K.Call(b_ini_close);
}

// ---- player slots: {player_object: noone, mode, gi} -----------------------------------------------

template <int Gi>
RValue& PlayerSlot(const char* name, CInstance* self, CInstance* other, RValue& result, int argc,
                   RValue** argv) {
    KIT_BEGIN(name, 1);
    K.SetSelf(v_player_object, kNoone);
    K.SetSelf(v_mode, K.Arg(0));
    K.SetSelf(v_gi, Gi);
    return K.Return();
}
#define PLAYER_SLOT(n, gi)                                                                                   \
    KIT_ROUTINE(struct##n) {                                                                                 \
        return PlayerSlot<gi>("kwl_Script____struct___" #n "@kwl_Object_oGameManager_Create_0", self, other, \
                              result, argc, argv);                                                           \
    }
PLAYER_SLOT(10, 0)
PLAYER_SLOT(11, 0)
PLAYER_SLOT(12, 1)
PLAYER_SLOT(13, 2)
PLAYER_SLOT(14, 3)
PLAYER_SLOT(15, 4)
PLAYER_SLOT(16, 5)
PLAYER_SLOT(17, 6)
PLAYER_SLOT(18, 7)
#undef PLAYER_SLOT

// {restart: true}: the creation struct of a closing room restarter.
KIT_ROUTINE(struct19) {
    KIT_BEGIN("kwl_Script____struct___19@set_save_slot@kwl_Object_oGameManager_Create_0", 0);
    K.SetSelf(v_restart, Val::Bool(true));
    return K.Return();
}
KIT_ROUTINE(struct20) {
    KIT_BEGIN("kwl_Script____struct___20@set_save_slot@kwl_Object_oGameManager_Create_0", 0);
    K.SetSelf(v_restart, Val::Bool(true));
    return K.Return();
}

// ---- methods -----------------------------------------------------------------------------------------

// Gains are the squares of the volumes; the music is scaled by 0.75 before squaring.
KIT_ROUTINE(update_audiogroup_gains) {
    KIT_BEGIN("kwl_Script_update_audiogroup_gains@kwl_Object_oGameManager_Create_0", 0);
    K.Call(b_audio_set_master_gain, 0, K.Call(b_sqr, K.Global(v_master_volume)));
    K.Call(b_audio_group_set_gain, kMusicGroup, K.Call(b_sqr, K.Global(v_music_volume) * Val(0.75)), 0);
    return K.Return();
}

KIT_ROUTINE(set_master_volume) {
    KIT_BEGIN("kwl_Script_set_master_volume@kwl_Object_oGameManager_Create_0", 1);
    K.SetGlobal(v_master_volume, K.Arg(0));
    K.CallSelf(v_update_audiogroup_gains);
    WriteSetting(K, C::volume, C::master, K.Arg(0));
    return K.Return();
}

KIT_ROUTINE(set_music_volume) {
    KIT_BEGIN("kwl_Script_set_music_volume@kwl_Object_oGameManager_Create_0", 1);
    K.SetGlobal(v_music_volume, K.Arg(0));
    K.CallSelf(v_update_audiogroup_gains);
    WriteSetting(K, C::volume, C::music, K.Arg(0));
    return K.Return();
}

KIT_ROUTINE(save_assist_level) {
    KIT_BEGIN("kwl_Script_save_assist_level@kwl_Object_oGameManager_Create_0", 1);
    const Val level = K.Arg(0);
    K.SetGlobal(v_global_assist, level);
    for (kit::With with(K, object::oIO); with.Next();)
        K.SetSelf(v_assist, level);
    WriteSetting(K, C::assist, C::assist_level, level);
    return K.Return();
}

KIT_ROUTINE(toggle_fullscreen) {
    KIT_BEGIN("kwl_Script_toggle_fullscreen@kwl_Object_oGameManager_Create_0", 0);
    K.Call(b_ini_open, C::settings_ini);
    K.Call(b_window_set_fullscreen, Val::Bool(!K.Call(b_window_get_fullscreen).Truth()));
    K.Call(b_ini_write_real, C::graphics, C::fullscreen, K.Call(b_window_get_fullscreen));
    K.Call(b_ini_close);
    return K.Return();
}

// A new slot: written to the settings; each game mode either restarts its room (when the old or the new
// slot has a file) or goes on, saving from now on into the new slot's file.
KIT_ROUTINE(set_save_slot) {
    KIT_BEGIN("kwl_Script_set_save_slot@kwl_Object_oGameManager_Create_0", 1);
    const Val slot = K.Arg(0);
    if (slot == K.Global(v_save_slot)) return K.Return();
    K.SetGlobal(v_save_slot, slot);
    WriteSetting(K, C::save, C::slot, slot);
    for (kit::With with(K, object::oGameMode); with.Next();) {
        if (K.Call(b_file_exists, K.Self(v_save_file)).Truth()) {
            K.Call(b_instance_create_depth, K.Self(v_x), K.Self(v_y), K.Self(v_depth), object::oRoomRestarter,
                   K.Literal(v_struct19, struct19));
            continue;
        }
        K.SetSelf(v_save_file, Val(C::save) + K.Call(b_string, slot) + Val(C::ini));
        if (K.Call(b_file_exists, K.Self(v_save_file)).Truth())
            K.Call(b_instance_create_depth, K.Self(v_x), K.Self(v_y), K.Self(v_depth), object::oRoomRestarter,
                   K.Literal(v_struct20, struct20));
    }
    return K.Return();
}

// ---- events ------------------------------------------------------------------------------------------

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oGameManager_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_room_default, asset::room::room_game_world_2);
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oGameManager_Create_0");
    K.SetGlobal(v_debug, Val::Bool(false));
    K.SetSelf(v_draw_debug_overlay, Val::Bool(false));
    K.SetGlobal(v_debug_hide_cursor, Val::Bool(false));
    K.SetGlobal(v_paused, Val::Bool(false));
    K.SetGlobal(v_grav, 10);
    K.Call(b_room_goto, K.Self(v_room_default)); // takes effect at the end of this frame
    K.CallValue(K.Global(v_init_decal_systems));
    K.Call(b_audio_group_load, kMusicGroup);
    K.SetSelf(v_update_audiogroup_gains, kit::Scope::Method(update_audiogroup_gains, K.SelfObj()));

    // Every number the settings hold must be a finite number; the slot, which names a file, must also
    // lie in the integer range, and so must the assist level, a count of steps that scales the worm's
    // forces (far past it they leave the physics library's number range and every crawl is refused).
    constexpr double kAny = std::numeric_limits<double>::max();
    // The key bindings count as the game's own: a file of bindings alone, as players write them by
    // hand (the game never writes them), is kept for the input objects made below.
    const bool damaged = SetAsideDamagedIni(K, C::settings_ini,
                                            {&C::volume, &C::graphics, &C::save, &C::assist,
                                             &Input::Key_Bindings, &Input::Secondary_Key_Bindings},
                                            {{&C::volume, &C::master, -kAny, kAny},
                                             {&C::volume, &C::music, -kAny, kAny},
                                             {&C::graphics, &C::borderless_fullscreen, -kAny, kAny},
                                             {&C::graphics, &C::fullscreen, -kAny, kAny},
                                             {&C::graphics, &C::vsync, -kAny, kAny},
                                             {&C::save, &C::slot, -2147483648.0, 2147483647.0},
                                             {&C::assist, &C::assist_level, -2147483648.0, 2147483647.0}});
    // A damaged file that could not be moved aside (a read-only folder, the name taken) is not read:
    // the defaults stand in for it.
    if (damaged)
        K.Call(b_ini_open_from_string, Val());
    else
        K.Call(b_ini_open, C::settings_ini);
    K.SetGlobal(v_master_volume, K.Call(b_ini_read_real, C::volume, C::master, 1));
    K.SetGlobal(v_music_volume, K.Call(b_ini_read_real, C::volume, C::music, 0.75));
    K.Call(b_window_enable_borderless_fullscreen,
           K.Call(b_ini_read_real, C::graphics, C::borderless_fullscreen, Val::Bool(false)));
    K.Call(b_window_set_fullscreen, K.Call(b_ini_read_real, C::graphics, C::fullscreen, Val::Bool(true)));
    K.Call(b_display_reset, 0, K.Call(b_ini_read_real, C::graphics, C::vsync, Val::Bool(false)));
    K.SetGlobal(v_save_slot, K.Call(b_ini_read_real, C::save, C::slot, 1));
    K.SetGlobal(v_global_assist, K.Call(b_ini_read_real, C::assist, C::assist_level, 0));
    K.Call(b_ini_close);
    K.CallSelf(v_update_audiogroup_gains);

    // The nine players: the keyboard and mouse, then gamepads 0 to 7.
    const std::pair<const kit::Var*, PFUNC_KWLScript> slots[] = {
        {&v_struct10, struct10}, {&v_struct11, struct11}, {&v_struct12, struct12},
        {&v_struct13, struct13}, {&v_struct14, struct14}, {&v_struct15, struct15},
        {&v_struct16, struct16}, {&v_struct17, struct17}, {&v_struct18, struct18}};
    for (int i = 0; i < 9; ++i)
        K.Call(b_instance_create_depth, 0, 0, K.Self(v_depth), object::oIO,
               K.Literal(*slots[i].first, slots[i].second, Int64(i == 0 ? 0 : 1)));

    K.SetSelf(v_set_master_volume, kit::Scope::Method(set_master_volume, K.SelfObj()));
    K.SetSelf(v_set_music_volume, kit::Scope::Method(set_music_volume, K.SelfObj()));
    K.SetSelf(v_save_assist_level, kit::Scope::Method(save_assist_level, K.SelfObj()));
    K.SetSelf(v_toggle_fullscreen, kit::Scope::Method(toggle_fullscreen, K.SelfObj()));
    K.SetSelf(v_set_save_slot, kit::Scope::Method(set_save_slot, K.SelfObj()));
    K.SetSelf(v_debug_collectable_index, 0);
    StoreCall(K, "steam_init");
    StoreCall(K, "steam_update");
}

KIT_EVENT(RoomStart) {
    KIT_EVENT_BEGIN("kwl_Object_oGameManager_Other_4");
    K.Call(b_physics_world_gravity, 0, K.Global(v_grav));
    K.Call(b_physics_world_update_speed, 60);
}

KIT_EVENT(CleanUp) {
    KIT_EVENT_BEGIN("kwl_Object_oGameManager_CleanUp_0");
    K.CallValue(K.Global(v_cleanup_decal_systems));
}

// ---- developer mode ----------------------------------------------------------------------------------

namespace Key {
constexpr int Ctrl = 17, C = 67, H = 72, N = 78, O = 79, P = 80, R = 82, T = 84, V = 86;
}
namespace Pad {
constexpr int ShoulderR = 32774, TriggerL = 32775, TriggerR = 32776, Select = 32777;
}

void Toggle(kit::Scope& K, const Val& target, const kit::Var& v) {
    for (kit::With with(K, target); with.Next();)
        K.SetSelf(v, Val::Bool(!K.Self(v).Truth()));
}

KIT_EVENT(Step) {
    KIT_EVENT_BEGIN("kwl_Object_oGameManager_Step_0");
    if (!K.Global(v_debug).Truth()) {
        const Val typed = K.BuiltinGlobal(v_keyboard_string);
        const Val last4 = K.Call(b_string_copy, typed, K.Call(b_string_length, typed) - Val(3), 4);
        if (last4 == Val(oGameManager_Step_0::debug_word)) K.SetGlobal(v_debug, Val::Bool(true));
    }
    if (!K.Global(v_debug).Truth()) return;
    if (!K.Call(b_keyboard_check, Key::Ctrl).Truth() &&
        !K.Call(b_gamepad_button_check, 0, Pad::Select).Truth())
        return;
    auto key = [&](int k) { return K.Call(b_keyboard_check_pressed, k).Truth(); };
    auto pad = [&](int b) { return K.Call(b_gamepad_button_check_pressed, 0, b).Truth(); };
    const Val camera = object::oCamera;

    if (key(Key::R)) K.Call(b_game_restart);
    if (key(Key::N)) {
        namespace S = oGameManager_Step_0;
        for (const kit::ConstString* f : {&S::save_ini, &S::save1_ini, &S::save2_ini, &S::save3_ini})
            K.Call(b_file_delete, *f);
        if (StoreCall(K, "steam_stats_ready").Truth()) StoreCall(K, "steam_reset_all_stats_achievements");
    }
    if (key(Key::O)) {
        const Val on = Val::Bool(!K.Self(v_draw_debug_overlay).Truth());
        K.SetSelf(v_draw_debug_overlay, on);
        K.Call(b_show_debug_overlay, on);
        // The invisible helpers and the worm's body segments show with the overlay.
        for (int obj : {object::oPointOfInterest, object::oGravityField, object::oWormSegment})
            for (kit::With with(K, obj); with.Next();)
                K.SetSelf(v_visible, on);
    }
    if (key(Key::V)) K.SetGlobal(v_debug_hide_cursor, Val::Bool(!K.Global(v_debug_hide_cursor).Truth()));
    if (K.Call(b_mouse_wheel_up).Truth() || pad(Pad::TriggerR)) {
        for (kit::With with(K, camera); with.Next();)
            K.SetSelf(v_target_height, K.Self(v_target_height) / Val(1.1));
    } else if (K.Call(b_mouse_wheel_down).Truth() || pad(Pad::TriggerL)) {
        for (kit::With with(K, camera); with.Next();)
            K.SetSelf(v_target_height, K.Self(v_target_height) * Val(1.1));
    }
    if (key(Key::P))
        for (kit::With with(K, camera); with.Next();)
            K.SetSelf(v_screen_filter, kit::Mod(K.Self(v_screen_filter) + Val(1), Int64(4)));
    if (key(Key::T) || pad(Pad::ShoulderR)) {
        Val mx = 0, my = 0;
        for (kit::With with(K, object::oIO); with.Next();)
            if (K.Self(v_mode) == Val(0)) {
                mx = K.Self(v_mx);
                my = K.Self(v_my);
            }
        for (kit::With with(K, object::oWorm); with.Next();)
            K.CallSelf(v_teleport, mx, my);
    }
    if (key(Key::H)) Toggle(K, camera, v_camera_locked);
    if (key(Key::C)) {
        const Val manager = K.SelfValue();
        Val i = 0;
        for (kit::With with(K, object::oBuriedTreasure); with.Next();) {
            if (i == K.Get(manager, v_debug_collectable_index)) {
                const Val tx = K.Self(v_x), ty = K.Self(v_y);
                for (kit::With cam(K, camera); cam.Next();) {
                    K.SetSelf(v_camera_locked, Val::Bool(true));
                    K.SetSelf(v_x, tx);
                    K.SetSelf(v_target_x, tx);
                    K.SetSelf(v_y, ty);
                    K.SetSelf(v_target_y, ty);
                }
                K.CallSelf(v_reveal);
                K.Set(manager, v_debug_collectable_index, K.Get(manager, v_debug_collectable_index) + Val(1));
                return;
            }
            i = i + Val(1);
        }
        K.SetSelf(v_debug_collectable_index, 0);
    }
}

KIT_EVENT(DrawEnd) {
    KIT_EVENT_BEGIN("kwl_Object_oGameManager_Draw_73");
    if (!K.Self(v_draw_debug_overlay).Truth()) return;
    K.Call(b_physics_world_draw_debug, 3);
    K.Call(b_draw_set_colour, 0xFFFFFF);
}
} // namespace

// A save-area ini file is damaged when it exists but holds none of the sections the game keeps in it
// (it would read as nothing but defaults, and the next write would replace it), or when a value the
// game uses is not a number, is infinite or lies outside where it can be used (a checkpoint outside
// the room would drop the worm into nowhere, a coordinate past the integer range has no pixel), or
// lacks its partner (a checkpoint with one coordinate, from a file cut short). It is
// moved aside to "<name>.damaged" (replacing an older one), so the game starts from the defaults with
// a clean file and the damaged text stays for the player. The answer is whether it is damaged: the move
// can fail (a read-only folder, the name taken by a folder), and the file then stays where it was.
bool SetAsideDamagedIni(kit::Scope& K, const kit::Val& name,
                        std::initializer_list<const kit::ConstString*> sections,
                        std::initializer_list<IniValueRule> values) {
    if (!K.Call(b_file_exists, name).Truth()) return false;
    K.Call(b_ini_open, name);
    bool known = false;
    for (const kit::ConstString* s : sections)
        known = known || K.Call(b_ini_section_exists, *s).Truth();
    bool usable = true;
    for (const IniValueRule& rule : values) {
        if (!K.Call(b_ini_key_exists, *rule.section, *rule.key).Truth()) continue;
        // A file cut short can hold one coordinate of a point without the other.
        if (rule.partner && !K.Call(b_ini_key_exists, *rule.section, *rule.partner).Truth()) usable = false;
        // The text as it stands: a word where a number was written ("nan", "inf") would read as 0.
        const Val text = K.Call(b_ini_read_string, *rule.section, *rule.key, Val(C::empty));
        const RValue& raw = text;
        const char* start = raw.Kind() == KIND_STRING ? ValueStringText(&raw) : nullptr;
        char* end = nullptr;
        const double v = start ? strtod(start, &end) : 0;
        while (end && (*end == ' ' || *end == '\t'))
            ++end;
        usable =
            usable && end && end != start && *end == 0 && std::isfinite(v) && v >= rule.lo && v <= rule.hi;
    }
    K.Call(b_ini_close);
    if (known && usable) return false;
    const Val aside = name + Val(C::damaged);
    if (K.Call(b_file_exists, aside).Truth()) K.Call(b_file_delete, aside);
    // The player is told: without a word the progress of a slot, or the settings, would vanish unexplained.
    const bool moved = K.Call(b_file_rename, name, aside).Truth();
    K.Call(b_show_debug_message, moved ? C::set_aside : C::not_set_aside, name, aside);
    return true;
}

const kit::RoutineList& oGameManager_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oGameManager_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oGameManager_Create_0", Create),
        kit::ScriptRoutine("kwl_Script_update_audiogroup_gains@kwl_Object_oGameManager_Create_0",
                           update_audiogroup_gains),
        kit::ScriptRoutine("kwl_Script____struct___10@kwl_Object_oGameManager_Create_0", struct10, true),
        kit::ScriptRoutine("kwl_Script____struct___11@kwl_Object_oGameManager_Create_0", struct11, true),
        kit::ScriptRoutine("kwl_Script____struct___12@kwl_Object_oGameManager_Create_0", struct12, true),
        kit::ScriptRoutine("kwl_Script____struct___13@kwl_Object_oGameManager_Create_0", struct13, true),
        kit::ScriptRoutine("kwl_Script____struct___14@kwl_Object_oGameManager_Create_0", struct14, true),
        kit::ScriptRoutine("kwl_Script____struct___15@kwl_Object_oGameManager_Create_0", struct15, true),
        kit::ScriptRoutine("kwl_Script____struct___16@kwl_Object_oGameManager_Create_0", struct16, true),
        kit::ScriptRoutine("kwl_Script____struct___17@kwl_Object_oGameManager_Create_0", struct17, true),
        kit::ScriptRoutine("kwl_Script____struct___18@kwl_Object_oGameManager_Create_0", struct18, true),
        kit::ScriptRoutine("kwl_Script_set_master_volume@kwl_Object_oGameManager_Create_0",
                           set_master_volume),
        kit::ScriptRoutine("kwl_Script_set_music_volume@kwl_Object_oGameManager_Create_0", set_music_volume),
        kit::ScriptRoutine("kwl_Script_save_assist_level@kwl_Object_oGameManager_Create_0",
                           save_assist_level),
        kit::ScriptRoutine("kwl_Script_toggle_fullscreen@kwl_Object_oGameManager_Create_0",
                           toggle_fullscreen),
        kit::ScriptRoutine("kwl_Script_set_save_slot@kwl_Object_oGameManager_Create_0", set_save_slot),
        kit::ScriptRoutine("kwl_Script____struct___19@set_save_slot@kwl_Object_oGameManager_Create_0",
                           struct19, true),
        kit::ScriptRoutine("kwl_Script____struct___20@set_save_slot@kwl_Object_oGameManager_Create_0",
                           struct20, true),
        kit::EventRoutine("kwl_Object_oGameManager_Other_4", RoomStart),
        kit::EventRoutine("kwl_Object_oGameManager_CleanUp_0", CleanUp),
        kit::EventRoutine("kwl_Object_oGameManager_Step_0", Step),
        kit::EventRoutine("kwl_Object_oGameManager_Draw_73", DrawEnd),
    };
    static const kit::RoutineList list{"oGameManager", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
