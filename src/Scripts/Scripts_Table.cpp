/*
 * Gathers the routine lists of the game's code units and builds the link that ties a data file's
 * code names to compiled routines. Scripts_GameLink collects the name records and hands out
 * BindTable. Given a file's names, the binder looks each one up with Scripts_FindRoutine, whose
 * map is filled from UnitLists on first use. The link points into vectors held beside it in one
 * static object, so those vectors must stay put while the link is in use.
 */
#include "Scripts/Scripts_Table.h"
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {
// Every source file of the game's code; a new object or script file adds its list here.
const kit::RoutineList* const* UnitLists(int32_t* count) {
    // Built on the first call, not at program start, so it doesn't depend on the order in which
    // source files set up their statics. It keeps addresses, so each function must return a list
    // that lives as long as the program.
    static const kit::RoutineList* const lists[] = {
        &Vector2_Routines(),
        &Bezier_Routines(),
        &UtilityFunctions_Routines(),
        &Input_Routines(),
        &Audio_Routines(),
        &PhysImpactSystem_Routines(),
        &get_total_gravity_Routines(),
        &DecalSystem_Routines(),
        &oAmmonite_Routines(),
        &oBolt_Routines(),
        &oBuriedTreasure_Routines(),
        &oCamera_Routines(),
        &oCoin_Routines(),
        &oDiamond_Routines(),
        &oDinosaurTooth_Routines(),
        &oDiggable_Routines(),
        &oDirt_Routines(),
        &oSkinnedDiggable_Routines(),
        &oGameManager_Routines(),
        &oGameMode_Routines(),
        &oIO_Routines(),
        &room_worm_test_Routines(),
        &oIsopod_Routines(),
        &oMagnet_Routines(),
        &oMedal_Routines(),
        &oOpal_Routines(),
        &oParticlesManager_Routines(),
        &oPauseMenu_Routines(),
        &oPlanetCore_Routines(),
        &oSaveMenu_Routines(),
        &oSeed_Routines(),
        &oShell_Routines(),
        &oWorm_Routines(),
        &oWormSegment_Routines(),
        &oWormHeadSegment_Routines(),
        &oWormTailSegment_Routines(),
        &oWormFood_Routines(),
        &oWormPaint_Routines(),
        &oPhys_Routines(),
        &oCannon_Routines(),
        &oMushroom_Routines(),
        &oBranch_Routines(),
        &oTheSun_Routines(),
        &oSunHand_Routines(),
        &oTire_Routines(),
        &oRope_Routines(),
        &oWorldManager_Routines(),
        &room_props_test_Routines(),
        &oGravityField_Routines(),
        &oAntiGravField_Routines(),
        &oForceField_Routines(),
        &oFreezeField_Routines(),
        &oWater_Routines(),
        &oWaterSphere_Routines(),
        &oWaterWithWaves_Routines(),
        &oCloud_Routines(),
        &oTestCrate_Routines(),
        &room_fields_test_Routines(),
        &oDirtParticle_Routines(),
        &oDirtCircle_Routines(),
        &oDirtTriangle_Routines(),
        &oDirtLogo_Routines(),
        &oSand_Routines(),
        &oSnow_Routines(),
        &oApple_Routines(),
        &oBlueberry_Routines(),
        &oLemon_Routines(),
        &oStrawberry_Routines(),
        &oTerrainTestMode_Routines(),
        &room_terrain_test_Routines(),
        &oMusicManager_Routines(),
        &oBackgroundMusicArea_Routines(),
        &oMusicOverrideTrigger_Routines(),
        &oLineSound_Routines(),
        &oPointOfInterest_Routines(),
        &room_camera_test_Routines(),
        &room_game_world_2_Routines(),
        &room_template_Routines(),
        &oSpawnPoint_Routines(),
        &oRoomRestarter_Routines(),
        &room_flow_test_Routines(),
        &room_menus_test_Routines(),
    };
    *count = static_cast<int32_t>(sizeof lists / sizeof lists[0]);
    return lists;
}

const std::unordered_map<std::string_view, const kit::Routine*>& ByName() {
    static const auto map = [] {
        // The keys are views, not copies, so each routine's name text must outlive this map.
        std::unordered_map<std::string_view, const kit::Routine*> m;
        int32_t n = 0;
        const kit::RoutineList* const* lists = UnitLists(&n);
        // emplace keeps the entry already there, so if two routines share a name, the one from the
        // earlier list wins.
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < lists[i]->count; ++j)
                m.emplace(lists[i]->routines[j].name, &lists[i]->routines[j]);
        return m;
    }();
    return map;
}

// The link holds raw pointers into these vectors; growing one after its pointer is taken would
// leave the link pointing at freed memory.
struct GameLink {
    CompiledCodeLink link;
    std::vector<CompiledScriptEntry> table;
    std::vector<NameIdRecord*> variables;
    std::vector<NameIdRecord*> functions;
};

GameLink& TheLink() {
    static GameLink g;
    return g;
}

bool BindTable(CompiledCodeLink* link, const char* const* names, int32_t count, char* message,
               size_t messageSize) {
    GameLink& g = TheLink();
    // Filled locally and moved into place only on success, so a refused file leaves the previous
    // table and the link's pointers as they were.
    std::vector<CompiledScriptEntry> table;
    std::string missing;
    int32_t missingCount = 0;
    for (int32_t i = 0; i < count; ++i) {
        const kit::Routine* r = Scripts_FindRoutine(names[i]);
        if (!r) {
            // Names stop after the 40th but the count goes on: with 45 missing, the message gives
            // 45, lists 40 names and ends in ", ...".
            if (missingCount++ < 40) missing += std::string(missingCount > 1 ? ", " : "") + names[i];
            continue;
        }
        table.push_back(CompiledScriptEntry{r->name, r->routine, nullptr});
    }
    if (missingCount > 0) {
        if (missingCount > 40) missing += ", ...";
        snprintf(message, messageSize,
                 "the data file does not match this runner's compiled-script table: %d code unit%s with no "
                 "compiled routine: %s",
                 missingCount, missingCount == 1 ? "" : "s", missing.c_str());
        return false;
    }
    // Reached only when each name was found, so a refused file is not counted as a load.
    kit::CountLoad();
    // Replaces the table of an earlier bind, so the link's pointer and count must be set again
    // right after.
    g.table = std::move(table);
    link->table = g.table.empty() ? nullptr : g.table.data();
    link->compiledScriptCount = static_cast<int32_t>(g.table.size());
    return true;
}
} // namespace

const kit::RoutineList* Scripts_Units(int32_t* count) {
    // Filled once and never changed afterwards, so the returned pointer stays valid for later
    // calls.
    static std::vector<kit::RoutineList> copies;
    if (copies.empty()) {
        int32_t n = 0;
        const kit::RoutineList* const* lists = UnitLists(&n);
        for (int32_t i = 0; i < n; ++i)
            copies.push_back(*lists[i]);
    }
    *count = static_cast<int32_t>(copies.size());
    return copies.data();
}

const kit::Routine* Scripts_FindRoutine(const char* name) {
    if (!name) return nullptr;
    auto it = ByName().find(name);
    return it == ByName().end() ? nullptr : it->second;
}

CompiledCodeLink* Scripts_GameLink() {
    GameLink& g = TheLink();
    // bind doubles as the "already built" mark. It is set last below, and a second call returns
    // here instead of adding the names twice.
    if (g.link.bind) return &g.link;
    for (kit::Name* n = kit::FirstName(kit::NameKind::Variable); n; n = n->Next())
        g.variables.push_back(n->Record());
    for (kit::Name* n = kit::FirstName(kit::NameKind::Function); n; n = n->Next())
        g.functions.push_back(n->Record());
    // A null record ends each array, as the link is given no counts for them. The pointers are
    // taken only after these last additions, since push_back may move the storage.
    g.variables.push_back(nullptr);
    g.functions.push_back(nullptr);
    g.link.variableRecords = g.variables.data();
    g.link.functionRecords = g.functions.data();
    g.link.bind = BindTable;
    return &g.link;
}
