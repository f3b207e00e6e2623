// The asset lookup builtins: an asset by name, the type of a reference or name, and every asset of
// a type.
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Function/Function_AssetLookup.h"
#include "Files/Font/Font_Main.h"
#include "Files/Object/Object_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Timeline/Timeline.h"
#include "Files/Script/Script_Main.h"
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kAssetRefBase = 0x1000000;
constexpr int32_t kObject = 0, kScript = 5, kTilemap = 12, kLastType = 13;

void F_AssetGetIndex(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* name = ArgString(args, 0);
    InitReal(&result, -1);
    int32_t type = -1;
    int32_t index = Asset_FindByName(name, &type);
    if (index >= 0) InitRefValue(&result, kAssetRefBase + type, index);
}

void F_AssetGetType(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    InitReal(&result, -1);
    if (args[0].Kind() == KIND_REF) {
        uint32_t code = static_cast<uint32_t>(static_cast<uint64_t>(args[0].v64) >> 32);
        if (code & 0x1000000u) InitReal(&result, code & 0xFF);
        return;
    }
    int32_t type = -1;
    if (Asset_FindByName(ArgString(args, 0), &type) >= 0) InitReal(&result, type);
}

// The number of indexes of a type's table; 0 for tables this runner does not hold yet.
int32_t TableCount(int32_t type) {
    switch (type) {
    case 0:
        return Object_Count();
    case 3:
        return Room_Count();
    case 4:
        return Path_Count();
    case 6:
        return Font_Count();
    case 7:
        return TimeLine_Count();
    default:
        return 0;
    }
}

// Every index of a type, in the table's order: scripts as ids, the others as the indexes that hold
// an asset, without the internal object.
std::vector<int32_t> AssetIds(int32_t type) {
    std::vector<int32_t> ids;
    if (type < 0 || type > kLastType || type == kTilemap) return ids;
    if (type == kScript) {
        for (int32_t i = 0; i < Script_Count(); ++i)
            ids.push_back(100000 + i);
        return ids;
    }
    for (int32_t i = 0; i < TableCount(type); ++i) {
        const char* name = Asset_GetName(i, type);
        if (!name) continue;
        if (type == kObject && strncmp(name, "__ZPInternalObject__", 20) == 0) continue;
        ids.push_back(i);
    }
    return ids;
}

void F_AssetGetIds(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    int32_t type = ArgInt32(args, 0);
    result.kind = KIND_ARRAY;
    result.flags = 0;
    result.pArray = NewArrayRecord();
    std::vector<int32_t> ids = AssetIds(type);
    for (size_t k = 0; k < ids.size(); ++k) {
        RValue ref{};
        InitRefValue(&ref, kAssetRefBase + type, ids[k]);
        SetArrayElement(&result, &ref, self, static_cast<int32_t>(k));
    }
}

} // namespace

void RegisterAssetLookupFunctions() {
    AddBuiltinFunction("asset_get_index", F_AssetGetIndex, 1, true);
    AddBuiltinFunction("asset_get_type", F_AssetGetType, 1, true);
    AddBuiltinFunction("asset_get_ids", F_AssetGetIds, 1, true);
}
