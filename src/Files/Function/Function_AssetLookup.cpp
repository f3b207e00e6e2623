// Stand-in lookups over the asset tables that exist so far (objects, rooms, paths, scripts and
// timelines). They are weak definitions: the asset area's full lookups over every table replace
// them at link time.
#include "Files/Function/Function_AssetLookup.h"
#include <cstring>
#include "Files/Object/Object_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Timeline/Timeline.h"

namespace {
constexpr int32_t kObject = 0, kRoom = 3, kPath = 4, kScript = 5, kTimeline = 7;

template <typename Exists, typename Name>
int32_t FindIn(int32_t count, Exists exists, Name name, const char* wanted) {
    for (int32_t i = 0; i < count; ++i) {
        if (!exists(i)) continue;
        const char* n = name(i);
        if (n && strcmp(n, wanted) == 0) return i;
    }
    return -1;
}
} // namespace

__attribute__((weak)) const char* Asset_GetName(int32_t index, int32_t type) {
    switch (type) {
    case kObject:
        return Object_Exists(index) ? Object_GetName(index) : nullptr;
    case kRoom:
        return Room_Exists(index) ? Room_GetName(index) : nullptr;
    case kPath:
        return Path_Exists(index) ? Path_GetName(index) : nullptr;
    case kScript:
        return Script_Exists(index) ? Script_GetName(index) : nullptr;
    case kTimeline:
        return TimeLine_Exists(index) ? TimeLine_GetName(index) : nullptr;
    default:
        return nullptr;
    }
}

__attribute__((weak)) int32_t Asset_FindByName(const char* name, int32_t* type) {
    if (!name) return -1;
    struct Table {
        int32_t type;
        int32_t index;
    };
    const Table found[] = {
        {kObject, Object_FindByName(name)},
        {kPath, FindIn(Path_Count(), Path_Exists, Path_GetName, name)},
        {kTimeline, TimeLine_FindByName(name)},
        {kScript, Script_FindIndex(name)},
        {kRoom, Room_FindByName(name)},
    };
    for (const Table& t : found) {
        if (t.index >= 0) {
            if (type) *type = t.type;
            return t.index;
        }
    }
    return -1;
}
