// Asset tag builtins: adding, removing, clearing, listing and testing an asset's tags, and finding
// the assets that carry given tags. An asset is named by its name, or by an index with an asset
// type; a tag list is one text or an array of texts.
#include <optional>
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Function/Function_AssetLookup.h"
#include "Files/Function/Function_ArrayResult.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Support/Support_Tags.h"

namespace {

// Added to an asset type to make the code of a reference: type 4 gives 0x1000004. AssetArg takes
// such a code apart again, by testing this bit and reading the type from the low byte.
constexpr int32_t kTagAssetRefBase = 0x1000000;

// The texts of a tag list argument; none (after a debug-console line) for anything else.
std::optional<TagList> TagArg_ToList(RValue* args, int pos, const char* builtin) {
    const RValue& v = args[pos];
    // A single text becomes a list of one. The list holds text pointers and not copies, so it is
    // good only as long as the argument values it points into, which outlive the builtin's call.
    if (v.Kind() == KIND_STRING) return TagList{ValueStringText(&v)};
    if (v.Kind() == KIND_ARRAY) {
        const RValueArray* a = v.pArray;
        // An empty array is turned down just like a missing one. The message counts parameters
        // from 1, hence pos + 1.
        if (!a || a->length <= 0 || !a->pItems) {
            DebugConsole->Output("%s: array parameter %d invalid\n", builtin, pos + 1);
            return std::nullopt;
        }
        TagList list;
        // Elements that are not texts are skipped without a message: ["a", 5, "b"] gives two tags.
        // An array with no text at all, such as [5], gives an empty list rather than none, so the
        // caller still goes on.
        for (int32_t i = 0; i < a->length; ++i)
            if (a->pItems[i].Kind() == KIND_STRING) list.push_back(ValueStringText(&a->pItems[i]));
        return list;
    }
    DebugConsole->Output("%s: parameter %d should be string or array of strings\n", builtin, pos + 1);
    return std::nullopt;
}

// What the tag manager looks assets up by. Both fields at -1 stand for an asset that was not
// found.
struct AssetKey {
    int32_t index = -1, type = -1;
};

// The asset of the first argument: a name, or an index whose type is the argument at typePos. A
// typed asset reference given without a type argument carries its own type; any other index
// without one reports the missing type (nothing past the arguments is read).
std::optional<AssetKey> AssetArg(RValue* args, int argc, int typePos, const char* missingType) {
    AssetKey key;
    if (args[0].Kind() == KIND_STRING) {
        int32_t type = -1;
        // An unknown name is no error here. The key comes back as -1 and -1, still a value, and
        // the tag manager is asked with it; only a missing type gives no key at all. A type
        // argument given along with a name is ignored.
        key.index = Asset_FindByName(ValueStringText(&args[0]), &type);
        key.type = key.index >= 0 ? type : -1;
        return key;
    }
    if (argc <= typePos) {
        // The high 32 bits of a reference hold its code and the low 32 its index. For
        // 0x0100000200000007 the code is 0x1000002, so the index becomes 7 and the type 2.
        uint32_t code = static_cast<uint32_t>(static_cast<uint64_t>(args[0].v64) >> 32);
        if (args[0].Kind() != KIND_REF || !(code & 0x1000000u)) {
            RaiseScriptErrorText(missingType);
            return std::nullopt;
        }
        key.index = static_cast<int32_t>(args[0].v64);
        key.type = static_cast<int32_t>(code & 0xFF);
        return key;
    }
    // With a type argument present, that argument decides the type, even if the first argument is
    // a reference that carries its own.
    key.index = ArgInt32(args, 0);
    key.type = ArgInt32(args, typePos);
    return key;
}

// Called first by the builtins that return lists, so that each of their early returns leaves an
// empty array and a script can loop over the result without testing it.
void EmptyArray(RValue& result) {
    result.kind = KIND_ARRAY;
    result.flags = 0;
    result.pArray = NewArrayRecord();
}

// The four builtins that take an asset and a tag list (2 or 3 arguments).
template <bool (*Apply)(AssetKey, TagList)>
void AssetTagsWithList(RValue& result, int argc, RValue* args, const char* countError,
                       const char* missingType, const char* builtin) {
    // The result is 0 until the tag manager has answered, so a call that stops early reads as
    // false.
    InitReal(&result, 0);
    if (argc != 2 && argc != 3) {
        RaiseScriptErrorText(countError);
        return;
    }
    // The asset is resolved before the tag list, so when both are bad only the asset's error is
    // reported. The type sits at position 2 because the tag list takes position 1.
    std::optional<AssetKey> key = AssetArg(args, argc, 2, missingType);
    if (!key) return;
    std::optional<TagList> tags = TagArg_ToList(args, 1, builtin);
    if (!tags) return;
    // The list is moved into Apply and must not be used after this line.
    InitReal(&result, Apply(*key, std::move(*tags)) ? 1 : 0);
}

// This adapter and the three after it give the tag manager's operations one signature, so that
// each can be the template argument of AssetTagsWithList.
bool Add(AssetKey k, TagList t) {
    return TagManager::AddTags(k.index, k.type, std::move(t));
}
bool Remove(AssetKey k, TagList t) {
    return TagManager::RemoveTags(k.index, k.type, std::move(t));
}
// The last argument to HasTags is the only difference between this adapter and HasAny: true asks
// for the whole list, false for at least one tag of it.
bool HasAll(AssetKey k, TagList t) {
    return TagManager::HasTags(k.index, k.type, std::move(t), true);
}
bool HasAny(AssetKey k, TagList t) {
    return TagManager::HasTags(k.index, k.type, std::move(t), false);
}

void F_AssetAddTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    AssetTagsWithList<Add>(result, argc, args, "asset_add_tags() - wrong number of arguments",
                           "asset_add_tags() - asset type argument is required", "asset_add_tags");
}
void F_AssetRemoveTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    AssetTagsWithList<Remove>(result, argc, args, "asset_remove_tags() - wrong number of arguments",
                              "asset_remove_tags() - asset type argument is required", "asset_remove_tags");
}
void F_AssetHasTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    AssetTagsWithList<HasAll>(result, argc, args, "asset_has_tag() - wrong number of arguments",
                              "asset_has_tag() - asset type argument is required", "asset_has_tag");
}
void F_AssetHasAnyTag(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    AssetTagsWithList<HasAny>(result, argc, args, "asset_has_any_tag() - wrong number of arguments",
                              "asset_has_any_tag() - asset type argument is required", "asset_has_tag");
}

void F_AssetGetTags(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    EmptyArray(result);
    if (argc != 1 && argc != 2) {
        RaiseScriptErrorText("tag_get_assets() - wrong number of arguments");
        return;
    }
    // There is no tag list here, so the asset type moves up to position 1.
    std::optional<AssetKey> key =
        AssetArg(args, argc, 1, "asset_get_tags() - asset type argument is required");
    if (!key) return;
    // The list is only lent by the tag manager: it is read here and neither changed nor freed.
    // Null leaves the empty array as the result.
    const TagList* tags = TagManager::GetTags(key->index, key->type);
    if (!tags) return;
    // Counts the texts stored and not the entries visited, so a null entry leaves no gap: "a",
    // null, "b" end up at 0 and 1.
    int32_t n = 0;
    for (const char* t : *tags) {
        if (!t) continue;
        RValue text{};
        NewStringValue(&text, t);
        SetArrayElement(&result, &text, self, n++);
        // The string made for this turn is released once the array has been given it. The order
        // matters, and without the release each turn would leave a string behind.
        FreeValue(&text);
    }
}

// Answers 1 or 0 from the tag manager, and 0 as well when the count is wrong or the asset type is
// missing.
void F_AssetClearTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    InitReal(&result, 0);
    if (argc != 1 && argc != 2) {
        RaiseScriptErrorText("asset_clear_tags() - wrong number of arguments");
        return;
    }
    std::optional<AssetKey> key =
        AssetArg(args, argc, 1, "asset_clear_tags() - asset type argument is required");
    if (!key) return;
    InitReal(&result, TagManager::ClearTags(key->index, key->type) ? 1 : 0);
}

// Takes the tag list first and the asset type second, the other way round from the builtins that
// start from an asset. A bad tag list leaves the result an empty array.
void F_TagGetAssetIds(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    EmptyArray(result);
    if (argc != 2) {
        RaiseScriptErrorText("tag_get_asset_ids() - wrong number of arguments");
        return;
    }
    std::optional<TagList> tags = TagArg_ToList(args, 0, "tag_get_asset_ids");
    if (!tags) return;
    int32_t type = ArgInt32(args, 1);
    std::vector<TagManager::TaggedAsset> ids = TagManager::GetAssetIds(std::move(*tags), type);
    for (size_t i = 0; i < ids.size(); ++i) {
        // Each reference carries its asset's own type, also when every type was asked for.
        RValue ref{};
        // An asset of type 4 with index 12 becomes a reference with code 0x1000004 and index 12.
        InitRefValue(&ref, kTagAssetRefBase + ids[i].type, ids[i].index);
        SetArrayElement(&result, &ref, self, static_cast<int32_t>(i));
    }
}

// Like F_TagGetAssetIds but without a type filter, and it answers with names. The names are made
// into script strings one at a time, each released after it is stored.
void F_TagGetAssets(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    EmptyArray(result);
    if (argc != 1) {
        RaiseScriptErrorText("tag_get_assets() - wrong number of arguments");
        return;
    }
    std::optional<TagList> tags = TagArg_ToList(args, 0, "tag_get_assets");
    if (!tags) return;
    std::vector<const char*> names = TagManager::GetAssetNames(std::move(*tags));
    for (size_t i = 0; i < names.size(); ++i) {
        RValue text{};
        NewStringValue(&text, names[i]);
        SetArrayElement(&result, &text, self, static_cast<int32_t>(i));
        FreeValue(&text);
    }
}

} // namespace

// The tag builtins in the resource family's order, and the TAGS reader.
void RegisterTagFunctions() {
    // The count given here is the smallest one a handler accepts. The asset builtins also take one
    // more argument, the asset type, and check the exact count themselves.
    AddBuiltinFunction("tag_get_asset_ids", F_TagGetAssetIds, 2, true);
    AddBuiltinFunction("tag_get_assets", F_TagGetAssets, 1, true);
    AddBuiltinFunction("asset_get_tags", F_AssetGetTags, 1, true);
    AddBuiltinFunction("asset_add_tags", F_AssetAddTags, 2, true);
    AddBuiltinFunction("asset_remove_tags", F_AssetRemoveTags, 2, true);
    AddBuiltinFunction("asset_has_tags", F_AssetHasTags, 2, true);
    AddBuiltinFunction("asset_has_any_tag", F_AssetHasAnyTag, 2, true);
    AddBuiltinFunction("asset_clear_tags", F_AssetClearTags, 1, true);
    // The tags in the game data are read through this hook, so loading them depends on this
    // registration as much as the builtins do.
    GameData_SetChunkReader("TAGS", Tag_LoadChunk);
}
