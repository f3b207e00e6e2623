// The lookups across every asset table. Each asset type is served by one table that answers four
// questions: does an index exist, its name, the index of a name and the list of its indexes.
#include "Files/Function/Function_AssetLookup.h"
#include <cstring>
#include "Files/Code/Code_Convert.h"
#include "Files/Background/Background_Main.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Object/Object_Class.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sound/AudioSound.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Timeline/Timeline.h"

namespace {

// Sounds are absent while audio is off; voice ids (played sounds) are not assets.
bool SoundExists(int32_t index) {
    // The tests run cheapest first, and a negative index never reaches the audio engine. An index
    // counts only when the engine has both a name and a sound for it, so one that yields just a
    // name is reported as absent.
    return !g_AudioOff && index >= 0 && AudioEngine_GetSoundName(index) != nullptr &&
           AudioEngine_FindSound(index) != nullptr;
}
const char* SoundName(int32_t index) {
    return AudioEngine_GetSoundName(index);
}
// Answers -1 while audio is off, so a search by name passes over sounds and goes on to the next
// type instead of stopping here.
int32_t SoundFind(const char* name) {
    return g_AudioOff ? -1 : AudioEngine_FindSoundByName(name);
}
void SoundIds(std::vector<int32_t>& out) {
    if (g_AudioOff) return;
    // The engine's list is filtered through SoundExists, which keeps the listed ids in step with
    // what the table's exists function answers.
    for (int32_t id : AudioEngine_ListSounds())
        if (SoundExists(id)) out.push_back(id);
}

// The count is the upper bound of the slots, not the number of live assets, so each slot is
// tested: with a count of 5 and slot 2 empty, the result is 0, 1, 3, 4.
template <int32_t (*Count)(), bool (*Exists)(int32_t)> void IdsByCount(std::vector<int32_t>& out) {
    for (int32_t i = 0, n = Count(); i < n; ++i)
        if (Exists(i)) out.push_back(i);
}

void ObjectIds(std::vector<int32_t>& out) {
    for (int32_t i = 0, n = Object_Count(); i < n; ++i) {
        if (!Object_Exists(i)) continue;
        const char* name = Object_GetName(i);
        // The prefix is exactly 20 characters long, so any object whose name starts with it is
        // left out, whatever follows. An object with a null name stays in the list.
        if (name && strncmp(name, "__ZPInternalObject__", 20) == 0) continue;
        out.push_back(i);
    }
}

void SpriteIds(std::vector<int32_t>& out) {
    Sprite_ListIndices(&out);
}
void ScriptIds(std::vector<int32_t>& out) {
    // Scripts are listed as ids, not slots: slot 3 is added as the base plus 3. No slot is tested
    // for existence here, unlike the counted lists above.
    for (int32_t i = 0, n = Script_Count(); i < n; ++i)
        out.push_back(FUNCTION_INDEX_SCRIPT_BASE + i);
}
void ShaderIds(std::vector<int32_t>& out) {
    for (int32_t i : Shader_ListIndices())
        out.push_back(i);
}
void TimelineIds(std::vector<int32_t>& out) {
    IdsByCount<TimeLine_Count, TimeLine_Exists>(out);
}
void ParticleIds(std::vector<int32_t>& out) {
    IdsByCount<ParticleResource_Count, ParticleResource_Exists>(out);
}

// One row of functions per asset type. A row is filled completely or left entirely null, which is
// why testing exists alone is enough to know that the other three can be called.
struct AssetTable {
    bool (*exists)(int32_t index);
    const char* (*name)(int32_t index);
    int32_t (*find)(const char* name);
    void (*ids)(std::vector<int32_t>& out);
};

// By asset type; the tilemap type (12) has no table here.
const AssetTable kTables[14] = {
    {Object_Exists, Object_GetName, Object_FindByName, ObjectIds},
    {Sprite_Exists, Sprite_GetName, Sprite_FindByName, SpriteIds},
    {SoundExists, SoundName, SoundFind, SoundIds},
    {Room_Exists, Room_GetName, Room_FindByName, Room_CollectIds},
    {Path_Exists, Path_GetName, Path_FindByName, Path_GetIds},
    {Script_Exists, Script_GetName, Script_FindIndex, ScriptIds},
    {Font_Exists, Font_GetName, Font_FindByName, Font_GetIds},
    {TimeLine_Exists, TimeLine_GetName, TimeLine_FindByName, TimelineIds},
    {Shader_Exists, Shader_GetName, Shader_FindByName, ShaderIds},
    {Sequence_Exists, Sequence_GetName, Sequence_FindByName, Sequence_GetIds},
    {AnimCurve_Exists, AnimCurve_GetName, AnimCurve_FindByName, AnimCurve_GetIds},
    {ParticleResource_Exists, ParticleResource_GetName, ParticleResource_FindByName, ParticleIds},
    {nullptr, nullptr, nullptr, nullptr},
    {Background_Exists, Background_GetName, Background_FindByName, Background_CollectIds},
};

// The order names are looked up in: a name shared by assets of two types resolves to the earlier.
constexpr int32_t kSearchOrder[] = {0, 1, 2, 13, 4, 6, 7, 5, 3, 8, 9, 10, 11};

// Null means the type is out of range or its row is empty, as for type 12. Callers that get a
// pointer may call all four functions without further checks.
const AssetTable* TableOf(int32_t type) {
    if (type < 0 || type > 13 || !kTables[type].exists) return nullptr;
    return &kTables[type];
}

} // namespace

const char* Asset_GetName(int32_t index, int32_t type) {
    const AssetTable* t = TableOf(type);
    // Existence is checked first, so a table's name function is never asked about an index the
    // table doesn't hold.
    if (!t || !t->exists(index)) return nullptr;
    return t->name(index);
}

int32_t Asset_FindByName(const char* name, int32_t* type) {
    if (!name) return -1;
    // The rows are called directly, without TableOf, so each type in kSearchOrder must have a
    // filled row. Type 12 is left out of the order for that reason.
    for (int32_t candidate : kSearchOrder) {
        int32_t index = kTables[candidate].find(name);
        if (index >= 0) {
            if (type) *type = candidate;
            return index;
        }
    }
    return -1;
}

bool Asset_GetRefByName(const char* name, RValue* result) {
    constexpr int32_t kAssetRefBase = 0x1000000;
    FreeValue(result);
    // The old value is released and -1 stored before the search, so the early return below needs
    // no cleanup of its own.
    InitReal(result, -1);
    int32_t type = -1;
    int32_t index = Asset_FindByName(name, &type);
    if (index < 0) return false;
    // The asset type goes into the type code and the index stays separate: sprite 7 becomes type
    // code 0x1000001 with index 7.
    InitRefValue(result, kAssetRefBase + type, index);
    return true;
}

std::vector<int32_t> Asset_GetIds(int32_t type) {
    std::vector<int32_t> ids;
    if (const AssetTable* t = TableOf(type)) t->ids(ids);
    return ids;
}
