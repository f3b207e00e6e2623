// The menus' test room. Like the other test rooms it stands alone: its input objects' code sets the
// globals a fresh game leaves, and two small stand-ins take the places the menus call on. The manager
// stand-in (a child of oGameManager) stores volumes, the assist level, fullscreen and the save slot in
// "settings.ini" as the game manager does; the game-mode stand-in (a child of oGameMode) opens and closes
// the players' pause menus, keeps the world paused while a menu exists and stamps the open save file.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

// The stand-ins write the keys the game manager and the game mode write, with those objects' strings.
namespace oGameManager_Create_0 {
extern kit::ConstString settings_ini, volume, master, music, graphics, fullscreen, save, slot, assist,
    assist_level;
} // namespace oGameManager_Create_0
namespace oGameMode_Create_0 {
extern kit::ConstString lastSaved, time;
} // namespace oGameMode_Create_0
namespace oGameMode_Step_1 {
extern kit::ConstString Managers;
} // namespace oGameMode_Step_1

namespace {
using kit::Val;
namespace object = asset::object;
namespace gm = oGameManager_Create_0;

kit::Builtin b_ini_open{"ini_open"}, b_ini_write_real{"ini_write_real"}, b_ini_close{"ini_close"},
    b_window_set_fullscreen{"window_set_fullscreen"}, b_window_get_fullscreen{"window_get_fullscreen"},
    b_date_current_datetime{"date_current_datetime"}, b_physics_pause_enable{"physics_pause_enable"},
    b_instance_exists{"instance_exists"}, b_instance_create_layer{"instance_create_layer"};
kit::Var v_master_volume{"master_volume"}, v_music_volume{"music_volume"}, v_save_slot{"save_slot"},
    v_global_assist{"global_assist"}, v_paused{"paused"}, v_assist{"assist"}, v_controller{"controller"},
    v_mode{"mode"}, v_gi{"gi"}, v_x{"x"}, v_y{"y"}, v_active{"active"}, v_player_object{"player_object"},
    v_toggle_pause{"toggle_pause"}, v_id{"id"}, v_resume{"resume"}, v_closing{"closing"},
    v_set_master_volume{"set_master_volume"}, v_set_music_volume{"set_music_volume"},
    v_save_assist_level{"save_assist_level"}, v_toggle_fullscreen{"toggle_fullscreen"},
    v_set_save_slot{"set_save_slot"}, v_update_save_time{"update_save_time"}, v_set_paused{"set_paused"},
    v_struct_menu{"___struct___23"};

// The input objects' ids, fixed in the room's description.
constexpr double kKeyboardPlayer = 100700;

// One key of "settings.ini", written at once.
void WriteSetting(kit::Scope& K, const Val& section, const Val& key, const Val& value) {
    K.Call(b_ini_open, gm::settings_ini);
    K.Call(b_ini_write_real, section, key, value);
    K.Call(b_ini_close);
}

// ---- the manager stand-in ------------------------------------------------------------------------------

KIT_ROUTINE(set_master_volume) {
    KIT_BEGIN("kwl_Script_set_master_volume@kwl_Object_oMenusTestManager_Create_0", 1);
    K.SetGlobal(v_master_volume, K.Arg(0));
    WriteSetting(K, gm::volume, gm::master, K.Arg(0));
    return K.Return();
}
KIT_ROUTINE(set_music_volume) {
    KIT_BEGIN("kwl_Script_set_music_volume@kwl_Object_oMenusTestManager_Create_0", 1);
    K.SetGlobal(v_music_volume, K.Arg(0));
    WriteSetting(K, gm::volume, gm::music, K.Arg(0));
    return K.Return();
}
KIT_ROUTINE(save_assist_level) {
    KIT_BEGIN("kwl_Script_save_assist_level@kwl_Object_oMenusTestManager_Create_0", 1);
    const Val level = K.Arg(0);
    K.SetGlobal(v_global_assist, level);
    for (kit::With with(K, object::oIO); with.Next();)
        K.SetSelf(v_assist, level);
    WriteSetting(K, gm::assist, gm::assist_level, level);
    return K.Return();
}
KIT_ROUTINE(toggle_fullscreen) {
    KIT_BEGIN("kwl_Script_toggle_fullscreen@kwl_Object_oMenusTestManager_Create_0", 0);
    K.Call(b_window_set_fullscreen, Val::Bool(!K.Call(b_window_get_fullscreen).Truth()));
    WriteSetting(K, gm::graphics, gm::fullscreen, K.Call(b_window_get_fullscreen));
    return K.Return();
}
KIT_ROUTINE(set_save_slot) {
    KIT_BEGIN("kwl_Script_set_save_slot@kwl_Object_oMenusTestManager_Create_0", 1);
    if (Val(K.Arg(0)) != K.Global(v_save_slot)) {
        K.SetGlobal(v_save_slot, K.Arg(0));
        WriteSetting(K, gm::save, gm::slot, K.Arg(0));
    }
    return K.Return();
}

KIT_EVENT(ManagerCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oMenusTestManager_Create_0");
    ZPObjectBase* me = K.SelfObj();
    K.SetSelf(v_set_master_volume, kit::Scope::Method(set_master_volume, me));
    K.SetSelf(v_set_music_volume, kit::Scope::Method(set_music_volume, me));
    K.SetSelf(v_save_assist_level, kit::Scope::Method(save_assist_level, me));
    K.SetSelf(v_toggle_fullscreen, kit::Scope::Method(toggle_fullscreen, me));
    K.SetSelf(v_set_save_slot, kit::Scope::Method(set_save_slot, me));
}
KIT_EVENT(ManagerCleanUp) {
    KIT_EVENT_BEGIN("kwl_Object_oMenusTestManager_CleanUp_0");
}

// ---- the game-mode stand-in -----------------------------------------------------------------------------

KIT_ROUTINE(update_save_time) {
    KIT_BEGIN("kwl_Script_update_save_time@kwl_Object_oMenusTestMode_Create_0", 0);
    K.Call(b_ini_write_real, oGameMode_Create_0::lastSaved, oGameMode_Create_0::time,
           K.Call(b_date_current_datetime));
    return K.Return();
}
KIT_ROUTINE(set_paused) {
    KIT_BEGIN("kwl_Script_set_paused@kwl_Object_oMenusTestMode_Create_0", 1);
    K.SetGlobal(v_paused, K.Arg(0));
    K.Call(b_physics_pause_enable, K.Global(v_paused));
    return K.Return();
}
// The pause menu's creation struct {controller}.
KIT_ROUTINE(struct_menu) {
    KIT_BEGIN("kwl_Script____struct___23@kwl_Object_oMenusTestMode_Step_1", 1);
    K.SetSelf(v_controller, K.Arg(0));
    return K.Return();
}

KIT_EVENT(ModeCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oMenusTestMode_Create_0");
    ZPObjectBase* me = K.SelfObj();
    K.SetSelf(v_update_save_time, kit::Scope::Method(update_save_time, me));
    K.SetSelf(v_set_paused, kit::Scope::Method(set_paused, me));
}
KIT_EVENT(ModeRoomStart) {
    KIT_EVENT_BEGIN("kwl_Object_oMenusTestMode_Other_4");
}

// A player's pause press opens a menu while the game runs and closes that player's own menu; the world
// is paused while any pause or save menu exists.
KIT_EVENT(ModeBeginStep) {
    KIT_EVENT_BEGIN("kwl_Object_oMenusTestMode_Step_1");
    for (kit::With player(K, object::oIO); player.Next();) {
        if (!K.Self(v_active).Truth() || !K.Call(b_instance_exists, K.Self(v_player_object)).Truth() ||
            !K.Self(v_toggle_pause).Truth())
            continue;
        const Val me = K.Self(v_id);
        bool open = !K.Global(v_paused).Truth();
        for (kit::With menu(K, object::oPauseMenu); menu.Next();)
            if (K.Self(v_controller) == me) {
                K.CallSelf(v_resume);
                open = false;
            }
        for (kit::With menu(K, object::oSaveMenu); menu.Next();)
            if (K.Self(v_controller) == me) {
                K.SetSelf(v_closing, Val::Bool(true));
                open = false;
            }
        if (open) {
            const Val camera = object::oCamera;
            K.Call(b_instance_create_layer, K.Get(camera, v_x), K.Get(camera, v_y),
                   oGameMode_Step_1::Managers, object::oPauseMenu, K.Literal(v_struct_menu, struct_menu, me));
        }
    }
    const bool menus = K.Call(b_instance_exists, object::oPauseMenu).Truth() ||
                       K.Call(b_instance_exists, object::oSaveMenu).Truth();
    if (K.Global(v_paused).Truth() && !menus) K.CallSelf(v_set_paused, Val::Bool(false));
    if (!K.Global(v_paused).Truth() && menus) K.CallSelf(v_set_paused, Val::Bool(true));
}

// ---- creation code --------------------------------------------------------------------------------------

// The keyboard-and-mouse player (instance 0): a fresh game's globals and the settings the game manager
// reads when none are stored.
KIT_EVENT(KeyboardPlayer) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_menus_test_0_PreCreate");
    TestRoom_FreshGameGlobals(K);
    K.SetGlobal(v_master_volume, 1);
    K.SetGlobal(v_music_volume, 0.75);
    K.SetGlobal(v_save_slot, 1);
}
// A gamepad player with no pad behind it (instance 1): it never joins, so what a test writes into its
// menu variables stays.
KIT_EVENT(IdlePad) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_menus_test_1_PreCreate");
    K.SetSelf(v_mode, 1);
    K.SetSelf(v_gi, 7);
}
// The worm (instance 2): steered by the keyboard-and-mouse player.
KIT_EVENT(Worm) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_menus_test_2_PreCreate");
    K.SetSelf(v_controller, kKeyboardPlayer);
}
// The checkpoints (instances 3 and 4) stand just off their whole-numbered place, as a checkpoint can,
// so the respawn point each works out in its Create (200 up the pole) is too.
KIT_EVENT(SpawnPoint) {
    KIT_EVENT_BEGIN("kwl_RoomCC_room_menus_test_3_PreCreate");
    K.SetSelf(v_x, K.Self(v_x) + Val(0.7));
    K.SetSelf(v_y, K.Self(v_y) + Val(0.2));
}
} // namespace

const kit::RoutineList& room_menus_test_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oMenusTestManager_Create_0", ManagerCreate),
        kit::EventRoutine("kwl_Object_oMenusTestManager_CleanUp_0", ManagerCleanUp),
        kit::ScriptRoutine("kwl_Script_set_master_volume@kwl_Object_oMenusTestManager_Create_0",
                           set_master_volume),
        kit::ScriptRoutine("kwl_Script_set_music_volume@kwl_Object_oMenusTestManager_Create_0",
                           set_music_volume),
        kit::ScriptRoutine("kwl_Script_save_assist_level@kwl_Object_oMenusTestManager_Create_0",
                           save_assist_level),
        kit::ScriptRoutine("kwl_Script_toggle_fullscreen@kwl_Object_oMenusTestManager_Create_0",
                           toggle_fullscreen),
        kit::ScriptRoutine("kwl_Script_set_save_slot@kwl_Object_oMenusTestManager_Create_0", set_save_slot),
        kit::EventRoutine("kwl_Object_oMenusTestMode_Create_0", ModeCreate),
        kit::EventRoutine("kwl_Object_oMenusTestMode_Step_1", ModeBeginStep),
        kit::EventRoutine("kwl_Object_oMenusTestMode_Other_4", ModeRoomStart),
        kit::ScriptRoutine("kwl_Script_update_save_time@kwl_Object_oMenusTestMode_Create_0",
                           update_save_time),
        kit::ScriptRoutine("kwl_Script_set_paused@kwl_Object_oMenusTestMode_Create_0", set_paused),
        kit::ScriptRoutine("kwl_Script____struct___23@kwl_Object_oMenusTestMode_Step_1", struct_menu, true),
        kit::EventRoutine("kwl_RoomCC_room_menus_test_0_PreCreate", KeyboardPlayer),
        kit::EventRoutine("kwl_RoomCC_room_menus_test_1_PreCreate", IdlePad),
        kit::EventRoutine("kwl_RoomCC_room_menus_test_2_PreCreate", Worm),
        kit::EventRoutine("kwl_RoomCC_room_menus_test_3_PreCreate", SpawnPoint),
    };
    static const kit::RoutineList list{"room_menus_test", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
