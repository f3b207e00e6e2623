// Object oGameMode: the play of one game room. Players join by pressing pulse and get a worm of a colour
// no one else wears; each opens and closes a pause menu of their own while the world stands still; the
// checkpoints and treasures reached go into the active save slot file, which every Room Start restores.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

// oGameMode's Create with its methods.
namespace oGameMode_Create_0 {
// Create joins this name, the slot number and the ini ending, so slot 2 gives save2.ini.
kit::ConstString save{"oGameMode_Create_0", "save"};
kit::ConstString ini{"oGameMode_Create_0", ".ini"};
kit::ConstString spawn{"oGameMode_Create_0", "spawn"};
kit::ConstString x{"oGameMode_Create_0", "x"};
kit::ConstString y{"oGameMode_Create_0", "y"};
// Keeps one entry for each checkpoint position ever saved, while the spawn section holds only the
// latest.
kit::ConstString spawnList{"oGameMode_Create_0", "spawnList"};
kit::ConstString underscore{"oGameMode_Create_0", "_"};
kit::ConstString treasure{"oGameMode_Create_0", "treasure"};
kit::ConstString time{"oGameMode_Create_0", "time"};
kit::ConstString lastSaved{"oGameMode_Create_0", "lastSaved"};
kit::ConstString Worm{"oGameMode_Create_0", "Worm"};
kit::ConstString ForegroundSprites{"oGameMode_Create_0", "ForegroundSprites"};
kit::ConstString RespawnInstruction1{"oGameMode_Create_0", "RespawnInstruction1"};
kit::ConstString RespawnInstruction2{"oGameMode_Create_0", "RespawnInstruction2"};
} // namespace oGameMode_Create_0

// oGameMode's Room Start.
namespace oGameMode_Other_4 {
kit::ConstString spawnList{"oGameMode_Other_4", "spawnList"};
kit::ConstString underscore{"oGameMode_Other_4", "_"};
kit::ConstString treasure{"oGameMode_Other_4", "treasure"};
} // namespace oGameMode_Other_4

// oGameMode's Begin Step.
namespace oGameMode_Step_1 {
kit::ConstString Managers{"oGameMode_Step_1", "Managers"};
} // namespace oGameMode_Step_1

namespace {
using kit::Val;
namespace object = asset::object;
namespace C = oGameMode_Create_0;

kit::Builtin b_event_inherited{"event_inherited"}, b_string{"string"}, b_floor{"floor"},
    b_ini_open{"ini_open"}, b_ini_open_from_string{"ini_open_from_string"}, b_ini_close{"ini_close"},
    b_ini_read_real{"ini_read_real"}, b_ini_write_real{"ini_write_real"},
    b_date_current_datetime{"date_current_datetime"}, b_layer_sprite_get_id{"layer_sprite_get_id"},
    b_layer_sprite_alpha{"layer_sprite_alpha"}, b_audio_play_sound{"audio_play_sound"}, b_choose{"choose"},
    b_instance_exists{"instance_exists"}, b_instance_create_layer{"instance_create_layer"},
    b_instance_destroy{"instance_destroy"}, b_physics_pause_enable{"physics_pause_enable"},
    b_is_string{"is_string"}, b_string_copy{"string_copy"};
// One name can serve several owners, and the accessor decides which is meant: Self reads the
// instance running now, Global the global one, Get and Set the instance given. So active belongs
// to an oIO in Begin Step but to an oSpawnPoint in update_spawn.
kit::Var v_room_width{"room_width"}, v_room_height{"room_height"}, v_default_spawn_x{"default_spawn_x"},
    v_default_spawn_y{"default_spawn_y"}, v_save_file{"save_file"}, v_save_slot{"save_slot"},
    v_spawn_x{"spawn_x"}, v_spawn_y{"spawn_y"}, v_worm_colours{"worm_colours"},
    v_update_save_time{"update_save_time"}, v_update_spawn{"update_spawn"},
    v_check_can_quick_respawn{"check_can_quick_respawn"}, v_save_treasure{"save_treasure"},
    v_spawn_player{"spawn_player"}, v_get_spawn_point{"get_spawn_point"},
    v_assign_worm_colour{"assign_worm_colour"}, v_set_paused{"set_paused"},
    v_can_quick_respawn{"can_quick_respawn"}, v_paused{"paused"}, v_active{"active"},
    v_player_object{"player_object"}, v_toggle_pause{"toggle_pause"}, v_pulse{"pulse"}, v_id{"id"},
    v_worm_colour{"worm_colour"}, v_controller{"controller"}, v_unspawn{"unspawn"}, v_resume{"resume"},
    v_closing{"closing"}, v_x{"x"}, v_y{"y"}, v_treasure_id{"treasure_id"}, v_reveal{"reveal"},
    v_finish_logo{"finish_logo"}, v_hold_pulse_to_spawn{"hold_pulse_to_spawn"},
    v_spawn_with_wormhole{"spawn_with_wormhole"}, v_struct21{"___struct___21"}, v_struct22{"___struct___22"},
    v_struct23{"___struct___23"};

// The placed instance that goes once play resumes from a checkpoint.
constexpr double kStartOnlyInstance = 100236;
const Val kNoone = -4;

// Gives a value of the 64-bit integer kind, so a colour with its top byte set, such as 0xFFBF7FFF,
// stays positive instead of wrapping as a signed 32-bit number would.
Val Int64(int64_t n) {
    Val v;
    v.kind = KIND_INT64;
    v.v64 = n;
    return v;
}
// Takes an object or a single instance, as instance_exists does: with oWorm it asks whether there
// is a worm at all, with a player_object whether that one worm is still there.
bool Exists(kit::Scope& K, const Val& v) {
    return K.Call(b_instance_exists, v).Truth();
}
// The current spawn point differs from the room's default in x or y.
bool AwayFromDefault(kit::Scope& K) {
    // One differing coordinate is enough: with a default of 100, 200, the point 100, 350 counts as
    // away.
    return K.Self(v_spawn_x) != K.Self(v_default_spawn_x) || K.Self(v_spawn_y) != K.Self(v_default_spawn_y);
}

// ---- struct literals ---------------------------------------------------------------------------------

// {controller, worm_colour, hold_pulse_to_spawn, spawn_with_wormhole}: a new worm's creation struct.
KIT_ROUTINE(struct21) {
    // Self is the new struct here, not the game mode, so the values have to come in as arguments.
    // Their order must match the Literal call in spawn_player.
    KIT_BEGIN("kwl_Script____struct___21@spawn_player@kwl_Object_oGameMode_Create_0", 4);
    K.SetSelf(v_controller, K.Arg(0));
    K.SetSelf(v_worm_colour, K.Arg(1));
    K.SetSelf(v_hold_pulse_to_spawn, K.Arg(2));
    K.SetSelf(v_spawn_with_wormhole, K.Arg(3));
    return K.Return();
}
// {x, y}: a spawn point.
KIT_ROUTINE(struct22) {
    KIT_BEGIN("kwl_Script____struct___22@get_spawn_point@kwl_Object_oGameMode_Create_0", 2);
    K.SetSelf(v_x, K.Arg(0));
    K.SetSelf(v_y, K.Arg(1));
    return K.Return();
}
// {controller}: the pause menu's creation struct.
KIT_ROUTINE(struct23) {
    KIT_BEGIN("kwl_Script____struct___23@kwl_Object_oGameMode_Step_1", 1);
    K.SetSelf(v_controller, K.Arg(0));
    return K.Return();
}

// ---- methods -----------------------------------------------------------------------------------------

// Into the ini file open at the moment: the caller opens and closes it.
KIT_ROUTINE(update_save_time) {
    KIT_BEGIN("kwl_Script_update_save_time@kwl_Object_oGameMode_Create_0", 0);
    // Needs an open ini file, so update_spawn and save_treasure call it between their ini_open and
    // ini_close.
    K.Call(b_ini_write_real, C::lastSaved, C::time, K.Call(b_date_current_datetime));
    return K.Return();
}

// Takes the x and y of a checkpoint, makes it the current spawn point and saves it. Reaching the
// point already in use returns at once: no file write, no sound, no change to the checkpoints.
KIT_ROUTINE(update_spawn) {
    KIT_BEGIN("kwl_Script_update_spawn@kwl_Object_oGameMode_Create_0", 2);
    const Val x = K.Arg(0), y = K.Arg(1);
    if (K.Self(v_spawn_x) == x && K.Self(v_spawn_y) == y) return K.Return();
    K.SetSelf(v_spawn_x, x);
    K.SetSelf(v_spawn_y, y);
    // GameMaker has one ini file open at a time and writes it out on closing, so all the writes
    // for this checkpoint sit between one open and one close.
    K.Call(b_ini_open, K.Self(v_save_file));
    K.CallSelf(v_update_save_time);
    K.Call(b_ini_write_real, C::spawn, C::x, K.Self(v_spawn_x));
    K.Call(b_ini_write_real, C::spawn, C::y, K.Self(v_spawn_y));
    // The key is built from whole pixels: 412.7, 96.2 becomes 412_96. Two points within the same
    // pixel therefore share one entry, and saving a point again just overwrites its own.
    const Val key = K.Call(b_string, K.Call(b_floor, K.Self(v_spawn_x))) + Val(C::underscore) +
                    K.Call(b_string, K.Call(b_floor, K.Self(v_spawn_y)));
    K.Call(b_ini_write_real, C::spawnList, key, Val::Bool(true));
    K.Call(b_ini_close);
    // This switches off every checkpoint, without exception. One that is to be active must be set
    // after this call.
    for (kit::With with(K, object::oSpawnPoint); with.Next();)
        K.SetSelf(v_active, Val::Bool(false));
    namespace sound = asset::sound;
    K.Call(b_audio_play_sound,
           K.Call(b_choose, sound::sndRestart1, sound::sndRestart2, sound::sndRestart3, sound::sndRestart4),
           0, Val::Bool(false));
    // Has to follow the change of spawn_x and spawn_y, since the hint is worked out from them.
    K.CallSelf(v_check_can_quick_respawn);
    return K.Return();
}

// The respawn hint shows exactly while a quick respawn is possible.
KIT_ROUTINE(check_can_quick_respawn) {
    KIT_BEGIN("kwl_Script_check_can_quick_respawn@kwl_Object_oGameMode_Create_0", 0);
    const bool can = AwayFromDefault(K);
    K.SetGlobal(v_can_quick_respawn, Val::Bool(can));
    // The hints are hidden through alpha 0 rather than removed, so they can come back when the
    // spawn point changes. Both must exist under these names on the ForegroundSprites layer.
    for (const kit::ConstString* name : {&C::RespawnInstruction1, &C::RespawnInstruction2})
        K.Call(b_layer_sprite_alpha, K.Call(b_layer_sprite_get_id, C::ForegroundSprites, *name), can ? 1 : 0);
    return K.Return();
}

// Marks a treasure as found in the slot file. Room Start looks up the same section by treasure_id,
// so the key passed here must be that id. Saving one twice only overwrites its entry.
KIT_ROUTINE(save_treasure) {
    KIT_BEGIN("kwl_Script_save_treasure@kwl_Object_oGameMode_Create_0", 1);
    // A key that is not a text is the empty key (no empty literal here: the first none of a text).
    const Val id =
        K.Call(b_is_string, K.Arg(0)).Truth() ? Val(K.Arg(0)) : K.Call(b_string_copy, C::save, 1, 0);
    K.Call(b_ini_open, K.Self(v_save_file));
    K.Call(b_ini_write_real, C::treasure, id, Val::Bool(true));
    K.CallSelf(v_update_save_time);
    K.Call(b_ini_close);
    return K.Return();
}

// Hands out a new struct with the current values, so a caller may change it without moving the
// spawn point.
KIT_ROUTINE(get_spawn_point) {
    KIT_BEGIN("kwl_Script_get_spawn_point@kwl_Object_oGameMode_Create_0", 0);
    return K.Return(K.Literal(v_struct22, struct22, K.Self(v_spawn_x), K.Self(v_spawn_y)));
}

// The first free colour; when all are worn, the one fewest players wear (the earlier on a tie).
KIT_ROUTINE(assign_worm_colour) {
    KIT_BEGIN("kwl_Script_assign_worm_colour@kwl_Object_oGameMode_Create_0", 1);
    // Read before the With below, because inside it Self means the controller, which is not where
    // the list is kept.
    const Val colours = K.Self(v_worm_colours);
    const Val controller = K.Arg(0);
    for (kit::With self(K, controller); self.Next();) {
        // 0xFFFFFFFF stands for no colour yet. A controller with any other value keeps it, so a
        // player who respawns looks the same as before.
        if (K.Self(v_worm_colour) != Int64(0xFFFFFFFF)) continue;
        // 999 is above any realistic number of players, so the first worn colour always replaces
        // this starting value. With counts 1, 1, 1, 1, 1 the first colour wins, as a later 1 is
        // not below 1; with 2, 1, 1, 1, 1 it is the second.
        Val best = 16777215;
        Val bestCount = 999;
        bool given = false;
        // The 5 must match the length of worm_colours, set in Create.
        for (int i = 0; i < 5 && !given; ++i) {
            const Val c = K.Element(colours, i);
            bool free = true;
            // The count covers all oIO instances, active or not. The controller being served is
            // among them but still holds 0xFFFFFFFF, which is not in the list, so it never counts
            // against itself.
            int count = 0;
            for (kit::With io(K, object::oIO); io.Next();)
                if (K.Self(v_worm_colour) == c) {
                    free = false;
                    ++count;
                }
            if (free) {
                K.SetSelf(v_worm_colour, c);
                given = true;
            } else if (Val(count) < bestCount) {
                best = c;
                bestCount = count;
            }
        }
        if (!given) K.SetSelf(v_worm_colour, best);
    }
    return K.Return();
}

// Creates a worm for one controller at the current spawn point. The colour is assigned first
// because the creation struct copies it from the controller.
KIT_ROUTINE(spawn_player) {
    KIT_BEGIN("kwl_Script_spawn_player@kwl_Object_oGameMode_Create_0", 2);
    // Begin Step and Room Start pass only the controller, which makes theirs a first spawn and not
    // a respawn.
    K.Default(1, Val::Bool(false));
    const Val controller = K.Arg(0);
    const bool respawn = Val(K.Arg(1)).Truth();
    K.CallSelf(v_assign_worm_colour, controller);
    const Val sp = K.CallSelf(v_get_spawn_point);
    // Must be tested before the new worm is created, or it would find that one. When Room Start
    // spawns two players into a room without worms, the first gets false and the second true.
    const bool hold = Exists(K, object::oWorm) && !respawn;
    // A lone first worm at the default point gets neither flag; at a checkpoint it gets the
    // wormhole only; a player joining others gets both.
    const bool wormhole = hold || AwayFromDefault(K);
    const Val made = K.Literal(v_struct21, struct21, controller, K.Get(controller, v_worm_colour),
                               Val::Bool(hold), Val::Bool(wormhole));
    const Val worm =
        K.Call(b_instance_create_layer, K.Get(sp, v_x), K.Get(sp, v_y), C::Worm, object::oWorm, made);
    // This link is how Begin Step knows that the player has a worm; without it the player would be
    // handled as one still waiting to spawn.
    K.Set(controller, v_player_object, worm);
    return K.Return();
}

// Sets the global flag and the physics together. physics_pause_enable stops only the physics
// simulation, so other code that must stand still has to check the flag itself.
KIT_ROUTINE(set_paused) {
    KIT_BEGIN("kwl_Script_set_paused@kwl_Object_oGameMode_Create_0", 1);
    K.SetGlobal(v_paused, K.Arg(0));
    K.Call(b_physics_pause_enable, K.Global(v_paused));
    return K.Return();
}

// ---- events ------------------------------------------------------------------------------------------

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oGameMode_PreCreate_0");
    K.Call(b_event_inherited);
    // Create reads these as the fallback for a slot without a checkpoint, and PreCreate runs
    // before it, so a value set in between is the one used.
    K.SetSelf(v_default_spawn_x, 0);
    K.SetSelf(v_default_spawn_y, 0);
}

// The order matters: the file name comes before the damage check and the reading, and both spawn
// coordinates are in place before the quick respawn check runs.
KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oGameMode_Create_0");
    K.SetSelf(v_save_file, Val(C::save) + K.Call(b_string, K.Global(v_save_slot)) + Val(C::ini));
    // Binding to this instance lets the method find the game mode's own fields even when the call
    // comes from inside a With over other instances.
    K.SetSelf(v_update_save_time, kit::Scope::Method(update_save_time, K.SelfObj()));
    const bool damaged = SetAsideDamagedSlot(K, K.Self(v_save_file));
    // A damaged slot that could not be moved aside (a read-only folder, the name taken) is not read:
    // the room's default spawn point stands in for it.
    if (damaged)
        K.Call(b_ini_open_from_string, Val());
    else
        K.Call(b_ini_open, K.Self(v_save_file));
    // The last argument is returned when the file or the entry is absent, so a new slot starts at
    // the room's default point with quick respawn off.
    K.SetSelf(v_spawn_x, K.Call(b_ini_read_real, C::spawn, C::x, K.Self(v_default_spawn_x)));
    K.SetSelf(v_spawn_y, K.Call(b_ini_read_real, C::spawn, C::y, K.Self(v_default_spawn_y)));
    K.Call(b_ini_close);
    K.SetSelf(v_update_spawn, kit::Scope::Method(update_spawn, K.SelfObj()));
    K.SetGlobal(v_can_quick_respawn, Val::Bool(false));
    K.SetSelf(v_check_can_quick_respawn, kit::Scope::Method(check_can_quick_respawn, K.SelfObj()));
    // Run at once so that the hints already match the restored spawn point, not only after the
    // next checkpoint.
    K.CallSelf(v_check_can_quick_respawn);
    K.SetSelf(v_save_treasure, kit::Scope::Method(save_treasure, K.SelfObj()));
    K.SetSelf(v_spawn_player, kit::Scope::Method(spawn_player, K.SelfObj()));
    K.SetSelf(v_get_spawn_point, kit::Scope::Method(get_spawn_point, K.SelfObj()));
    // The order is the order in which colours are given out. A change in their number also needs
    // the loop limit in assign_worm_colour changed.
    K.SetSelf(v_worm_colours, K.Array(Int64(0xFF7F7FFF), Int64(0xFFBF7FFF), Int64(0xFF65A6FF),
                                      Int64(0xFFCCAE8E), Int64(0xFFB26B93)));
    K.SetSelf(v_assign_worm_colour, kit::Scope::Method(assign_worm_colour, K.SelfObj()));
    K.SetSelf(v_set_paused, kit::Scope::Method(set_paused, K.SelfObj()));
}

// Per player: the pause toggle, then (while the game runs) joining and leaving; last, the pause flag
// follows the menus.
KIT_EVENT(BeginStep) {
    KIT_EVENT_BEGIN("kwl_Object_oGameMode_Step_1");
    // Kept because Self is an oIO inside the loop, while spawn_player belongs to the game mode.
    const Val mode = K.SelfValue();
    for (kit::With io(K, object::oIO); io.Next();) {
        const Val me = K.Self(v_id);
        if (K.Self(v_active).Truth() && Exists(K, K.Self(v_player_object)) &&
            K.Self(v_toggle_pause).Truth()) {
            // While the game is paused, a press can only close the player's own menu; someone
            // without one gets nothing. The flag changes only after the loop, so two players
            // pressing in the same step each get a menu.
            bool open = !K.Global(v_paused).Truth();
            for (kit::With menu(K, object::oPauseMenu); menu.Next();)
                if (K.Self(v_controller) == me) {
                    K.CallSelf(v_resume);
                    open = false;
                }
            for (kit::With menu(K, object::oSaveMenu); menu.Next();)
                if (K.Self(v_controller) == me) {
                    // The save menu is only told to close. As long as it exists, the check after
                    // the loop keeps the game paused.
                    K.SetSelf(v_closing, Val::Bool(true));
                    open = false;
                }
            if (open) {
                const Val camera = object::oCamera;
                K.Call(b_instance_create_layer, K.Get(camera, v_x), K.Get(camera, v_y),
                       oGameMode_Step_1::Managers, object::oPauseMenu, K.Literal(v_struct23, struct23, me));
            }
        }
        // Comes after the toggle so that menus can still be closed during a pause, while joining
        // and leaving wait.
        if (K.Global(v_paused).Truth()) continue;
        if (K.Self(v_active).Truth() && !Exists(K, K.Self(v_player_object))) {
            // A worm that already carries this controller is taken over first, so the player does
            // not end up with two.
            for (kit::With worm(K, object::oWorm); worm.Next();)
                if (K.Self(v_controller) == me) {
                    const Val found = K.Self(v_id);
                    K.Set(me, v_player_object, found);
                    break;
                }
            if (!Exists(K, K.Self(v_player_object))) {
                // While a worm is in play, a player without one must press pulse in this step or
                // becomes inactive. With no worm left nobody needs to press: of two such players
                // the first in the loop spawns, and the second, now seeing that worm, has to
                // press.
                if (Exists(K, object::oWorm) && !K.Self(v_pulse).Truth())
                    K.SetSelf(v_active, Val::Bool(false));
                else
                    K.CallMethod(mode, v_spawn_player, me);
            }
        }
        // Repeats on each unpaused step until the worm is gone.
        if (!K.Self(v_active).Truth() && Exists(K, K.Self(v_player_object)))
            K.CallMethod(K.Self(v_player_object), v_unspawn);
    }
    // Looked at after all players, so it covers menus opened in this pass as well as those that
    // have gone since the last step. set_paused is called only on a change.
    const bool menus = Exists(K, object::oPauseMenu) || Exists(K, object::oSaveMenu);
    if (K.Global(v_paused).Truth() && !menus)
        K.CallSelf(v_set_paused, Val::Bool(false));
    else if (!K.Global(v_paused).Truth() && menus)
        K.CallSelf(v_set_paused, Val::Bool(true));
}

// Players already active get a worm without pressing pulse; then the treasures found earlier are
// restored from the slot.
KIT_EVENT(RoomStart) {
    KIT_EVENT_BEGIN("kwl_Object_oGameMode_Other_4");
    const Val mode = K.SelfValue();
    for (kit::With io(K, object::oIO); io.Next();)
        if (K.Self(v_active).Truth()) K.CallMethod(mode, v_spawn_player, K.Self(v_id));
    if (K.Self(v_spawn_x) != K.Self(v_default_spawn_x) && K.Self(v_spawn_y) != K.Self(v_default_spawn_y)) {
        K.Call(b_instance_destroy, kStartOnlyInstance);
        for (kit::With logo(K, object::oDirtLogo); logo.Next();)
            K.CallSelf(v_finish_logo);
    }
    K.Call(b_ini_open, K.Self(v_save_file));
    // Found treasures are stored as 1 and a missing entry reads as 0, so 0.5 separates the two.
    for (kit::With treasure(K, object::oBuriedTreasure); treasure.Next();)
        if (K.Call(b_ini_read_real, oGameMode_Other_4::treasure, K.Self(v_treasure_id), Val::Bool(false)) >
            Val(0.5))
            K.CallSelf(v_reveal, Val::Bool(false));
    K.Call(b_ini_close);
}
} // namespace

// The checkpoint must lie in the running room, both coordinates there: a slot written elsewhere, edited or
// cut short would drop the worms into nowhere.
bool SetAsideDamagedSlot(kit::Scope& K, const kit::Val& name) {
    // The four sections are those the methods above write, so a new section must be added here
    // too. The limits come from the room running at the time of the call: x from 0 to its width, y
    // from 0 to its height.
    return SetAsideDamagedIni(K, name, {&C::spawn, &C::spawnList, &C::treasure, &C::lastSaved},
                              {{&C::spawn, &C::x, 0, K.BuiltinGlobal(v_room_width).Real(), &C::y},
                               {&C::spawn, &C::y, 0, K.BuiltinGlobal(v_room_height).Real(), &C::x}});
}

// Each name must equal the one in the routine's own begin macro. The list points into the array,
// so both are static and built once, on the first call; the count follows from the array's size.
const kit::RoutineList& oGameMode_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oGameMode_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oGameMode_Create_0", Create),
        kit::ScriptRoutine("kwl_Script_update_save_time@kwl_Object_oGameMode_Create_0", update_save_time),
        kit::ScriptRoutine("kwl_Script_update_spawn@kwl_Object_oGameMode_Create_0", update_spawn),
        kit::ScriptRoutine("kwl_Script_check_can_quick_respawn@kwl_Object_oGameMode_Create_0",
                           check_can_quick_respawn),
        kit::ScriptRoutine("kwl_Script_save_treasure@kwl_Object_oGameMode_Create_0", save_treasure),
        kit::ScriptRoutine("kwl_Script_spawn_player@kwl_Object_oGameMode_Create_0", spawn_player),
        kit::ScriptRoutine("kwl_Script____struct___21@spawn_player@kwl_Object_oGameMode_Create_0", struct21,
                           true),
        kit::ScriptRoutine("kwl_Script_get_spawn_point@kwl_Object_oGameMode_Create_0", get_spawn_point),
        kit::ScriptRoutine("kwl_Script____struct___22@get_spawn_point@kwl_Object_oGameMode_Create_0",
                           struct22, true),
        kit::ScriptRoutine("kwl_Script_assign_worm_colour@kwl_Object_oGameMode_Create_0", assign_worm_colour),
        kit::ScriptRoutine("kwl_Script_set_paused@kwl_Object_oGameMode_Create_0", set_paused),
        kit::EventRoutine("kwl_Object_oGameMode_Step_1", BeginStep),
        kit::ScriptRoutine("kwl_Script____struct___23@kwl_Object_oGameMode_Step_1", struct23, true),
        kit::EventRoutine("kwl_Object_oGameMode_Other_4", RoomStart),
    };
    static const kit::RoutineList list{"oGameMode", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
