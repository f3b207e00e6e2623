// The asset lookup builtins: an asset by name, the type of a reference or name, and every asset of
// a type.
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Function/Function_AssetLookup.h"
#include <vector>

namespace {

// Translates between asset names, asset types and typed references. A reference kind is this base
// plus the type number, so type 6 has the kind 0x1000006. F_AssetGetIds builds kinds by that sum
// and F_AssetGetType takes them apart again.
constexpr int32_t kAssetRefBase = 0x1000000;

void F_AssetGetIndex(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    Asset_GetRefByName(ArgString(args, 0), &result);
}

void F_AssetGetType(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    InitReal(&result, -1);
    if (args[0].Kind() == KIND_REF) {
        // The kind sits in the upper 32 bits. Kind 0x100000A has the asset bit set and gives type
        // 10, while a layer's 0x8000006 lacks that bit and leaves -1.
        uint32_t code = static_cast<uint32_t>(static_cast<uint64_t>(args[0].v64) >> 32);
        if (code & 0x1000000u) InitReal(&result, code & 0xFF);
        return;
    }
    int32_t type = -1;
    // The type counts only when the lookup found an index; an unknown name keeps the -1.
    if (Asset_FindByName(ArgString(args, 0), &type) >= 0) InitReal(&result, type);
}

void F_AssetGetIds(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
    int32_t type = ArgInt32(args, 0);
    result.kind = KIND_ARRAY;
    result.flags = 0;
    result.pArray = NewArrayRecord();
    std::vector<int32_t> ids = Asset_GetIds(type);
    // Elements keep the order of the id list, and a type without assets gives an empty array.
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
