// The lookups that cross every asset table: an asset's name by index and type, and the first
// asset of a name. Asset types: 0 object, 1 sprite, 2 sound, 3 room, 4 path, 5 script (indexes are
// script ids, 100000 + slot), 6 font, 7 timeline, 8 shader, 9 sequence, 10 animation curve,
// 11 particle system, 12 tilemap (never named), 13 tileset. A typed asset reference carries the
// type code 0x1000000 + type.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Value.h"

// The name of an existing asset, or null.
const char* Asset_GetName(int32_t index, int32_t type);
// The index of the first asset of that name (tables searched object, sprite, sound, tileset, path,
// font, timeline, script, room, shader, sequence, animation curve, particle system), its type into
// *type; -1 when no table knows the name (*type is then left as it was).
int32_t Asset_FindByName(const char* name, int32_t* type);
// The typed reference of the first asset of that name (the search of Asset_FindByName): the result
// becomes a ref of type code 0x1000000 + the asset type with the asset's index, and the answer is
// true; without a match the result is the number -1 and the answer false.
bool Asset_GetRefByName(const char* name, RValue* result);
#include <vector>
// Every index of a type in its table's order (scripts as ids, objects without the internal one);
// empty for types without a table.
std::vector<int32_t> Asset_GetIds(int32_t type);
