#include "Files/Function/Function_File_Json.h"
#include <json-c/json.h>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Registry.h"
#include "Platform/MemoryManager.h"

namespace {
// Structures being converted right now: meeting one again breaks the cycle with null.
using InProgress = std::set<const void*>;

json_object* MapToJson(const CDS_Map* map, InProgress& busy);

json_object* ListToJson(const CDS_List* list, InProgress& busy);

json_object* ValueToJson(const RValue* v, InProgress& busy) {
    if (v->kind & (DS_MARK_MAP | DS_MARK_LIST)) {
        int32_t index = DS_MarkedIndex(v);
        if (v->kind & DS_MARK_MAP) {
            const CDS_Map* m = g_DsMaps.Get(index);
            return m ? MapToJson(m, busy) : nullptr;
        }
        const CDS_List* l = g_DsLists.Get(index);
        return l ? ListToJson(l, busy) : nullptr;
    }
    switch (v->Kind()) {
    case KIND_NUMBER:
        if (std::isnan(v->val)) return json_object_new_string("@@nan$$");
        if (std::isinf(v->val)) return json_object_new_string(v->val > 0 ? "@@infinity$$" : "@@-infinity$$");
        return json_object_new_double(v->val);
    case KIND_STRING: {
        const char* t = ValueStringText(v);
        return json_object_new_string(t ? t : "");
    }
    case KIND_ARRAY: {
        RValueArray* a = v->pArray;
        if (!a || busy.count(a)) return nullptr;
        busy.insert(a);
        json_object* arr = json_object_new_array();
        for (int32_t i = 0; i < a->length; ++i)
            json_object_array_add(arr, ValueToJson(&a->pItems[i], busy));
        busy.erase(a);
        return arr;
    }
    case KIND_INT32:
        return json_object_new_int(v->v32);
    case KIND_INT64: {
        int64_t i = v->v64;
        if (i >= -2147483647LL && i <= 2147483646LL) return json_object_new_int64(i);
        double d = (double)i;
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && (int64_t)d == i)
            return json_object_new_double(d);
        char text[48];
        snprintf(text, sizeof text, "@i64@%" PRIx64 "$i64$", (uint64_t)i);
        return json_object_new_string(text);
    }
    case KIND_BOOL:
        return json_object_new_boolean(v->val != 0.0);
    default:
        return nullptr; // no JSON form: null
    }
}

json_object* ListToJson(const CDS_List* list, InProgress& busy) {
    if (busy.count(list)) return nullptr;
    busy.insert(list);
    json_object* arr = json_object_new_array();
    for (int32_t i = 0; i < list->m_count; ++i)
        json_object_array_add(arr, ValueToJson(&list->m_items[i], busy));
    busy.erase(list);
    return arr;
}

json_object* MapToJson(const CDS_Map* map, InProgress& busy) {
    if (busy.count(map)) return nullptr;
    busy.insert(map);
    json_object* obj = json_object_new_object();
    map->ForEachEntry([&](DsMapEntry* e) {
        char* owned = nullptr;
        const char* key;
        if (e->key.Kind() == KIND_STRING) {
            key = ValueStringText(&e->key);
            if (!key) key = "";
        } else {
            RValue plain = e->key;
            plain.kind = e->key.Kind();
            owned = ValueToTextAlloc(&plain);
            key = owned ? owned : "";
        }
        json_object_object_add(obj, key, ValueToJson(&e->value, busy));
        MemFree(owned);
    });
    busy.erase(map);
    return obj;
}

// A JSON string as a map or list value, with the marker forms decoded.
void StringFromJson(RValue* out, const char* s) {
    if (s[0] == '@') {
        if (strcmp(s, "@@nan$$") == 0) return InitReal(out, NAN);
        if (strcmp(s, "@@infinity$$") == 0) return InitReal(out, INFINITY);
        if (strcmp(s, "@@-infinity$$") == 0) return InitReal(out, -INFINITY);
        size_t n = strlen(s);
        uint64_t bits;
        if (n > 10 && strncmp(s, "@i64@", 5) == 0 && strcmp(s + n - 5, "$i64$") == 0 &&
            sscanf(s, "@i64@%" SCNx64, &bits) == 1) {
            out->v64 = (int64_t)bits;
            out->flags = 0;
            out->kind = KIND_INT64;
            return;
        }
    }
    NewStringValue(out, s);
}

int32_t NewMapFromObject(json_object* obj);
int32_t NewListFromArray(json_object* arr);

// A JSON value as it is stored in a map or a list.
void ValueFromJson(RValue* out, json_object* j) {
    switch (json_object_get_type(j)) {
    case json_type_null:
        out->v64 = 0;
        out->flags = 0;
        out->kind = KIND_UNDEFINED;
        break;
    case json_type_boolean:
        InitReal(out, json_object_get_boolean(j) ? 1.0 : 0.0);
        break;
    case json_type_double:
        InitReal(out, json_object_get_double(j));
        break;
    case json_type_int:
        InitReal(out, json_object_get_int(j));
        break;
    case json_type_string:
        StringFromJson(out, json_object_get_string(j));
        break;
    case json_type_object:
        InitReal(out, NewMapFromObject(j));
        out->kind |= DS_MARK_MAP;
        break;
    case json_type_array:
        InitReal(out, NewListFromArray(j));
        out->kind |= DS_MARK_LIST;
        break;
    }
}

void FillMap(CDS_Map* map, json_object* obj) {
    json_object_object_foreach(obj, key, val) {
        RValue k, v;
        NewStringValue(&k, key);
        ValueFromJson(&v, val);
        map->Add(&k, &v);
        FreeValue(&k);
        DS_ReleaseValue(&v);
    }
}

int32_t NewMapFromObject(json_object* obj) {
    CDS_Map* map = new CDS_Map();
    int32_t index = g_DsMaps.Alloc();
    g_DsMaps.items[index] = map;
    FillMap(map, obj);
    return index;
}

int32_t NewListFromArray(json_object* arr) {
    CDS_List* list = new CDS_List();
    int32_t index = DS_AllocListSlot();
    g_DsLists.items[index] = list;
    size_t n = json_object_array_length(arr);
    for (size_t i = 0; i < n; ++i) {
        RValue v;
        ValueFromJson(&v, json_object_array_get_idx(arr, i));
        list->Add(&v);
        DS_ReleaseValue(&v);
    }
    return index;
}
} // namespace

void DsMapToJsonText(int32_t index, char** text) {
    DsLockGuard lock;
    const CDS_Map* map = g_DsMaps.Get(index);
    if (!map) return;
    InProgress busy;
    json_object* obj = MapToJson(map, busy);
    const char* s = json_object_to_json_string_ext(obj, JSON_C_TO_STRING_SPACED);
    char* copy = DuplicateString(s);
    json_object_put(obj);
    MemFree(*text);
    *text = copy;
}

int32_t JsonTextToDsMap(const char* text, int32_t index) {
    if (!text) return -1;
    json_object* obj = json_tokener_parse(text);
    if (!obj || !json_object_is_type(obj, json_type_object)) {
        json_object_put(obj);
        return -1;
    }
    DsLockGuard lock;
    int32_t result = -1;
    if (index < 0) {
        result = NewMapFromObject(obj);
    } else if (CDS_Map* map = g_DsMaps.Get(index)) {
        FillMap(map, obj);
    }
    json_object_put(obj);
    return result;
}
