// Object oTerrainTestMode: what the terrain's test room needs of the game manager and the game mode,
// in a room that stands alone: the registry of decal systems, the shared dirt, star and cloud
// particles, saving a find into the save file and, at room start, revealing the finds it holds.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

// oTerrainTestMode's Create with its methods.
namespace oTerrainTestMode_Create_0 {
kit::ConstString save1_ini{"oTerrainTestMode_Create_0", "save1.ini"};
kit::ConstString treasure{"oTerrainTestMode_Create_0", "treasure"};
} // namespace oTerrainTestMode_Create_0

// oTerrainTestMode's Room Start.
namespace oTerrainTestMode_Other_4 {
kit::ConstString treasure{"oTerrainTestMode_Other_4", "treasure"};
} // namespace oTerrainTestMode_Other_4

namespace {
using kit::Val;

kit::Builtin b_part_system_create{"part_system_create"}, b_part_type_create{"part_type_create"},
    b_part_type_shape{"part_type_shape"}, b_part_type_size{"part_type_size"},
    b_part_type_colour1{"part_type_colour1"}, b_part_type_life{"part_type_life"},
    b_part_type_speed{"part_type_speed"}, b_part_type_direction{"part_type_direction"},
    b_ini_open{"ini_open"}, b_ini_close{"ini_close"}, b_ini_write_real{"ini_write_real"},
    b_ini_read_real{"ini_read_real"};
kit::Var v_ps_dirt{"ps_dirt"}, v_ps_foreground{"ps_foreground"}, v_pt_dirt{"pt_dirt"}, v_pt_stars{"pt_stars"},
    v_pt_sand_cloud{"pt_sand_cloud"}, v_pt_snow_cloud{"pt_snow_cloud"}, v_save_file{"save_file"},
    v_save_treasure{"save_treasure"}, v_treasure_id{"treasure_id"}, v_reveal{"reveal"},
    v_init_decal_systems{"init_decal_systems"}, v_cleanup_decal_systems{"cleanup_decal_systems"};

// A particle type: a shape of a size and colour that lives `life` steps and flies at `speed`.
Val ParticleType(kit::Scope& K, int shape, double size, int colour, int life, double speed) {
    Val pt = K.Call(b_part_type_create);
    K.Call(b_part_type_shape, pt, shape);
    K.Call(b_part_type_size, pt, size, size, 0, 0);
    K.Call(b_part_type_colour1, pt, colour);
    K.Call(b_part_type_life, pt, life, life + life / 2);
    K.Call(b_part_type_speed, pt, speed, speed * 2, 0, 0);
    K.Call(b_part_type_direction, pt, 0, 360, 0, 0);
    return pt;
}

// save_treasure(id): the find, kept in the save file's "treasure" section.
KIT_ROUTINE(save_treasure) {
    KIT_BEGIN("kwl_Script_save_treasure@kwl_Object_oTerrainTestMode_Create_0", 1);
    K.Call(b_ini_open, K.Self(v_save_file));
    K.Call(b_ini_write_real, oTerrainTestMode_Create_0::treasure, K.Arg(0), 1);
    K.Call(b_ini_close);
    return K.Return();
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oTerrainTestMode_Create_0");
    K.CallValue(K.Global(v_init_decal_systems));
    K.SetGlobal(v_ps_dirt, K.Call(b_part_system_create));
    K.SetGlobal(v_ps_foreground, K.Call(b_part_system_create));
    K.SetGlobal(v_pt_dirt, ParticleType(K, 0, 0.15, 3031661, 30, 1));         // pixels of brown dirt
    K.SetGlobal(v_pt_stars, ParticleType(K, 4, 0.3, 6608895, 40, 0.5));       // yellow stars
    K.SetGlobal(v_pt_sand_cloud, ParticleType(K, 6, 0.5, 7913180, 40, 0.3));  // sand puffs
    K.SetGlobal(v_pt_snow_cloud, ParticleType(K, 6, 0.5, 16774625, 40, 0.3)); // snow puffs
    K.SetSelf(v_save_file, oTerrainTestMode_Create_0::save1_ini);
    K.SetSelf(v_save_treasure, kit::Scope::Method(save_treasure, K.SelfObj()));
}

// Room Start: every treasure the save file holds is shown dug out, without effects.
KIT_EVENT(RoomStart) {
    KIT_EVENT_BEGIN("kwl_Object_oTerrainTestMode_Other_4");
    K.Call(b_ini_open, K.Self(v_save_file));
    for (kit::With with(K, asset::object::oBuriedTreasure); with.Next();)
        if (K.Call(b_ini_read_real, oTerrainTestMode_Other_4::treasure, K.Self(v_treasure_id),
                   Val::Bool(false)) > Val(0.5))
            K.CallSelf(v_reveal, Val::Bool(false));
    K.Call(b_ini_close);
}

// The room's worm is placed, not spawned: the game mode's joining and leaving stay out of it.
KIT_EVENT(BeginStep) {
    KIT_EVENT_BEGIN("kwl_Object_oTerrainTestMode_Step_1");
}

KIT_EVENT(CleanUp) {
    KIT_EVENT_BEGIN("kwl_Object_oTerrainTestMode_CleanUp_0");
    K.CallValue(K.Global(v_cleanup_decal_systems));
}
} // namespace

const kit::RoutineList& oTerrainTestMode_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oTerrainTestMode_Create_0", Create),
        kit::EventRoutine("kwl_Object_oTerrainTestMode_Other_4", RoomStart),
        kit::EventRoutine("kwl_Object_oTerrainTestMode_CleanUp_0", CleanUp),
        kit::EventRoutine("kwl_Object_oTerrainTestMode_Step_1", BeginStep),
        kit::ScriptRoutine("kwl_Script_save_treasure@kwl_Object_oTerrainTestMode_Create_0", save_treasure),
    };
    static const kit::RoutineList list{"oTerrainTestMode", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
