// The game's compiled routines, gathered by source file, and the compiled code link the runner's
// start-up installs: its compiled-script table is made from the data file's code names, so code unit
// n runs the routine named like it, and a data file naming a routine this runner lacks is refused.
#pragma once
#include <cstdint>
#include "Scripts/Script_Kit.h"

// The routines of each source file of the game's code (script files and objects), in a fixed order.
const kit::RoutineList* Scripts_Units(int32_t* count);
// The routine entered under that table name, or null.
const kit::Routine* Scripts_FindRoutine(const char* name);
// The link of the game's compiled code (names to resolve, the table binder).
CompiledCodeLink* Scripts_GameLink();

// The test rooms' shared creation code: the globals of a game that has just started.
void TestRoom_FreshGameGlobals(kit::Scope& K);

// A number of a save-area ini file and the range it must lie in when the key is there; a partner is a
// key of the same section that must be there too (the other coordinate of a point).
struct IniValueRule {
    const kit::ConstString* section;
    const kit::ConstString* key;
    double lo, hi;
    const kit::ConstString* partner = nullptr;
};
// A save-area ini file that exists but holds none of the given sections, or whose value under a rule
// is not finite, lies outside the rule's range or lacks its partner, is damaged: it is moved aside to
// "<name>.damaged" where it can be. True when the file is damaged, moved or not: the caller then reads
// none of it (a file that could not be moved is still there under its name).
bool SetAsideDamagedIni(kit::Scope& K, const kit::Val& name,
                        std::initializer_list<const kit::ConstString*> sections,
                        std::initializer_list<IniValueRule> values = {});
// A save slot's file, checked as SetAsideDamagedIni checks it, with the checkpoint held to the running
// room.
bool SetAsideDamagedSlot(kit::Scope& K, const kit::Val& name);

// The routine lists of the source files.
const kit::RoutineList& Vector2_Routines();
const kit::RoutineList& Bezier_Routines();
const kit::RoutineList& UtilityFunctions_Routines();
const kit::RoutineList& Input_Routines();
const kit::RoutineList& Audio_Routines();
const kit::RoutineList& PhysImpactSystem_Routines();
const kit::RoutineList& get_total_gravity_Routines();
const kit::RoutineList& DecalSystem_Routines();
const kit::RoutineList& oAmmonite_Routines();
const kit::RoutineList& oBolt_Routines();
const kit::RoutineList& oBuriedTreasure_Routines();
const kit::RoutineList& oCamera_Routines();
const kit::RoutineList& oCoin_Routines();
const kit::RoutineList& oDiamond_Routines();
const kit::RoutineList& oDinosaurTooth_Routines();
const kit::RoutineList& oDiggable_Routines();
const kit::RoutineList& oDirt_Routines();
const kit::RoutineList& oSkinnedDiggable_Routines();
const kit::RoutineList& oGameManager_Routines();
const kit::RoutineList& oGameMode_Routines();
const kit::RoutineList& oIO_Routines();
const kit::RoutineList& room_worm_test_Routines();
const kit::RoutineList& oIsopod_Routines();
const kit::RoutineList& oMagnet_Routines();
const kit::RoutineList& oMedal_Routines();
const kit::RoutineList& oOpal_Routines();
const kit::RoutineList& oParticlesManager_Routines();
const kit::RoutineList& oPauseMenu_Routines();
const kit::RoutineList& oPlanetCore_Routines();
const kit::RoutineList& oSaveMenu_Routines();
const kit::RoutineList& oSeed_Routines();
const kit::RoutineList& oShell_Routines();
const kit::RoutineList& oWorm_Routines();
const kit::RoutineList& oWormSegment_Routines();
const kit::RoutineList& oWormHeadSegment_Routines();
const kit::RoutineList& oWormTailSegment_Routines();
const kit::RoutineList& oWormFood_Routines();
const kit::RoutineList& oWormPaint_Routines();
const kit::RoutineList& oPhys_Routines();
const kit::RoutineList& oCannon_Routines();
const kit::RoutineList& oMushroom_Routines();
const kit::RoutineList& oBranch_Routines();
const kit::RoutineList& oTheSun_Routines();
const kit::RoutineList& oSunHand_Routines();
const kit::RoutineList& oTire_Routines();
const kit::RoutineList& oRope_Routines();
const kit::RoutineList& oWorldManager_Routines();
const kit::RoutineList& room_props_test_Routines();
const kit::RoutineList& oGravityField_Routines();
const kit::RoutineList& oAntiGravField_Routines();
const kit::RoutineList& oForceField_Routines();
const kit::RoutineList& oFreezeField_Routines();
const kit::RoutineList& oWater_Routines();
const kit::RoutineList& oWaterSphere_Routines();
const kit::RoutineList& oWaterWithWaves_Routines();
const kit::RoutineList& oCloud_Routines();
const kit::RoutineList& oTestCrate_Routines();
const kit::RoutineList& room_fields_test_Routines();
const kit::RoutineList& oDirtParticle_Routines();
const kit::RoutineList& oDirtCircle_Routines();
const kit::RoutineList& oDirtTriangle_Routines();
const kit::RoutineList& oDirtLogo_Routines();
const kit::RoutineList& oSand_Routines();
const kit::RoutineList& oSnow_Routines();
const kit::RoutineList& oApple_Routines();
const kit::RoutineList& oBlueberry_Routines();
const kit::RoutineList& oLemon_Routines();
const kit::RoutineList& oStrawberry_Routines();
const kit::RoutineList& oTerrainTestMode_Routines();
const kit::RoutineList& room_terrain_test_Routines();
const kit::RoutineList& oMusicManager_Routines();
const kit::RoutineList& oBackgroundMusicArea_Routines();
const kit::RoutineList& oMusicOverrideTrigger_Routines();
const kit::RoutineList& oLineSound_Routines();
const kit::RoutineList& oPointOfInterest_Routines();
const kit::RoutineList& room_camera_test_Routines();
const kit::RoutineList& room_game_world_2_Routines();
const kit::RoutineList& room_template_Routines();
const kit::RoutineList& oSpawnPoint_Routines();
const kit::RoutineList& oRoomRestarter_Routines();
const kit::RoutineList& room_flow_test_Routines();
const kit::RoutineList& room_menus_test_Routines();
