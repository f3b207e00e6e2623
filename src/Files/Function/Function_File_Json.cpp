#include "Files/Function/Function_File_Json.h"
#include "Files/Function/Function_HeldValues.h"
#include <json-c/json.h>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Function/Function_AssetLookup.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Support/DS_Grid.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Priority.h"
#include "Files/Support/DS_Queue.h"
#include "Files/Support/DS_Registry.h"
#include "Files/Support/DS_Stack.h"
#include "Files/Time/Time_Source.h"
#include "Platform/MemoryManager.h"

namespace {
constexpr int32_t kAssetGroup = 0x1000000;
constexpr int32_t kStructureGroup = 0x2000000;
constexpr int32_t kObjectGroup = 0x4000000;
constexpr int32_t kResourceGroup = 0x8000000;
constexpr int32_t kGroupMask = 0xF000000;
// Deeper nesting than this is written as null: a chain of a million nested arrays must not run
// the converter (or json-c's writer after it) out of stack.
constexpr int kMaxDepth = 1000;

struct JsonDeleter {
    void operator()(json_object* o) const { json_object_put(o); }
};
using JsonPtr = std::unique_ptr<json_object, JsonDeleter>;

void SetUndefinedValue(RValue* v) {
    v->v64 = 0;
    v->flags = 0;
    v->kind = KIND_UNDEFINED;
}

// The callbacks of the builtin running now. Each builtin keeps the slots it found and puts them
// back when it returns, so a callback may itself stringify or parse.
struct JsonCallbacks {
    const RValue* replacer = nullptr;
    const RValue* reviver = nullptr;
    bool inhibitMarkers = false;
};
JsonCallbacks g_Callbacks;

class CallbackScope {
  public:
    CallbackScope() : m_saved(g_Callbacks) {}
    ~CallbackScope() { g_Callbacks = m_saved; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

  private:
    JsonCallbacks m_saved;
};

std::string g_LastError;

// Structures being converted right now; shared by every conversion in progress.
std::set<const void*> g_InProgress;
int g_Depth = 0;

// Enters a structure for the scope's length; false when it is already being converted or the
// nesting is too deep.
class ConvertScope {
  public:
    explicit ConvertScope(const void* structure) : m_structure(structure) {
        m_entered = g_Depth < kMaxDepth && g_InProgress.insert(structure).second;
        if (m_entered) ++g_Depth;
    }
    ~ConvertScope() {
        if (!m_entered) return;
        g_InProgress.erase(m_structure);
        --g_Depth;
    }
    ConvertScope(const ConvertScope&) = delete;
    ConvertScope& operator=(const ConvertScope&) = delete;
    bool Entered() const { return m_entered; }

  private:
    const void* m_structure;
    bool m_entered;
};

std::string IndexKey(size_t i) {
    return std::to_string(i);
}

// ---- Script values to JSON ----------------------------------------------------------------------

json_object* ValueKindToJson(const RValue* v);

// A structure's values are copied (kind words whole, marks included) before the first of them is
// converted: a replacer, or a property's getter, runs script for each value and may change or destroy
// the structure meanwhile.

json_object* MapEntriesToJson(const CDS_Map* map) {
    ConvertScope scope(map);
    if (!scope.Entered()) return nullptr;
    HeldValues held; // key, value, key, value, ...
    held.values.reserve(2 * static_cast<size_t>(map->Size()));
    map->ForEachEntry([&](DsMapEntry* e) {
        held.Add(&e->key);
        held.Add(&e->value);
    });
    JsonPtr obj(json_object_new_object());
    for (size_t i = 0; i + 1 < held.values.size(); i += 2) {
        const RValue& k = held.values[i];
        std::string key;
        if (k.Kind() == KIND_STRING) {
            const char* t = ValueStringText(&k);
            key = t ? t : "";
        } else {
            RValue plain = k;
            plain.kind = k.Kind();
            char* text = ValueToTextAlloc(&plain);
            key = text ? text : "";
            MemFree(text);
        }
        json_object_object_add(obj.get(), key.c_str(), Value_ToJson(key.c_str(), &held.values[i + 1]));
    }
    return obj.release();
}

json_object* ListToJson(const CDS_List* list) {
    ConvertScope scope(list);
    if (!scope.Entered()) return nullptr;
    HeldValues held;
    held.values.reserve(static_cast<size_t>(list->m_count));
    for (int32_t i = 0; i < list->m_count; ++i)
        held.Add(&list->m_items[i]);
    JsonPtr arr(json_object_new_array());
    for (size_t i = 0; i < held.values.size(); ++i)
        json_object_array_add(arr.get(), Value_ToJson(IndexKey(i).c_str(), &held.values[i]));
    return arr.release();
}

json_object* ArrayToJson(RValueArray* a) {
    if (!a) return nullptr;
    ConvertScope scope(a);
    if (!scope.Entered()) return nullptr;
    JsonPtr arr(json_object_new_array());
    for (int32_t i = 0; i < a->length; ++i)
        json_object_array_add(arr.get(), Value_ToJson(IndexKey(i).c_str(), &a->pItems[i]));
    return arr.release();
}

bool IsMethodValue(const RValue* v) {
    return v->Kind() == KIND_STRUCT && v->pObj && v->pObj->m_kind == OBJECT_KIND_SCRIPTREF;
}
bool IsPropertyValue(const RValue* v) {
    return v->Kind() == KIND_STRUCT && v->pObj &&
           (v->pObj->m_kind == OBJECT_KIND_ACCESSOR || v->pObj->m_kind == OBJECT_KIND_SCRIPT_PROPERTY);
}

// Members of one object in storage order: (id, cell).
template <typename F> void ForEachOwnMember(ZPObjectBase* o, F&& f) {
    if (o->m_slots) {
        for (uint32_t i = 0; i < o->m_slotCount; ++i)
            f(static_cast<int32_t>(i), &o->m_slots[i]);
        return;
    }
    if (!o->m_varMap) return;
    for (int32_t i = 0; i < o->m_varMap->capacity; ++i) {
        const VariableMapBucket& b = o->m_varMap->buckets[i];
        if (b.hash != 0) f(b.key, b.cell);
    }
}

json_object* StructToJson(ZPObjectBase* object) {
    if (!object) return nullptr;
    ConvertScope scope(object);
    if (!scope.Entered()) return nullptr;
    JsonPtr obj(json_object_new_object());
    for (ZPObjectBase* p = object; p; p = p->m_prototype) {
        ForEachOwnMember(p, [&](int32_t id, RValue* cell) {
            if (cell->Kind() == KIND_UNSET || id == 99999 || IsMethodValue(cell)) return;
            const char* name = Variable_GetName(id);
            if (!name || json_object_object_get_ex(obj.get(), name, nullptr)) return;
            json_object* member;
            if (IsPropertyValue(cell)) {
                // A property member: what its getter gives.
                ScopedValue got;
                ReadMemberValue(object, cell, &got);
                member = Value_ToJson(name, &got);
            } else {
                member = Value_ToJson(name, cell);
            }
            json_object_object_add(obj.get(), name, member);
        });
    }
    return obj.release();
}

json_object* RefToJson(const RValue* v) {
    const int32_t code = RefValueType(v);
    const int32_t index = RefValueIndex(v);
    std::string text = "@ref ";
    text += RefTypeName(code);
    const int32_t group = code & kGroupMask;
    if (group == kAssetGroup) {
        const char* name = Asset_GetName(index, code - kAssetGroup);
        text += "(";
        text += name ? name : "";
        text += ")";
    } else if (group == kStructureGroup || group == kObjectGroup || group == kResourceGroup) {
        text += "(" + std::to_string(index) + ")";
    }
    return json_object_new_string(text.c_str());
}

json_object* Int64ToJson(int64_t i) {
    if (i >= -2147483647LL && i <= 2147483646LL) return json_object_new_int64(i);
    double d = static_cast<double>(i);
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && static_cast<int64_t>(d) == i)
        return json_object_new_double(d);
    char text[48];
    snprintf(text, sizeof text, "@i64@%" PRIx64 "$i64$", static_cast<uint64_t>(i));
    return json_object_new_string(text);
}

json_object* ValueKindToJson(const RValue* v) {
    switch (v->Kind()) {
    case KIND_NUMBER:
        if (std::isnan(v->val)) return json_object_new_string("@@nan$$");
        if (std::isinf(v->val)) return json_object_new_string(v->val > 0 ? "@@infinity$$" : "@@-infinity$$");
        return json_object_new_double(v->val);
    case KIND_STRING: {
        const char* t = ValueStringText(v);
        return json_object_new_string(t ? t : "");
    }
    case KIND_ARRAY:
        return ArrayToJson(v->pArray);
    case KIND_PTR: {
        if (!v->ptr) return nullptr;
        char text[32];
        snprintf(text, sizeof text, "%p", v->ptr);
        return json_object_new_string(text);
    }
    case KIND_STRUCT:
        return IsMethodValue(v) ? nullptr : StructToJson(v->pObj);
    case KIND_INT32:
        return json_object_new_int(v->v32);
    case KIND_INT64:
        return Int64ToJson(v->v64);
    case KIND_BOOL:
        return json_object_new_boolean(v->val != 0.0);
    case KIND_REF:
        return RefToJson(v);
    default:
        return nullptr; // undefined and the kinds JSON has no form for
    }
}

// A value without the replacer at its own level: marked nested structures, then by kind.
json_object* ValueBodyToJson(const RValue* value) {
    if (value->kind & (DS_MARK_MAP | DS_MARK_LIST)) {
        const int32_t index = DS_MarkedIndex(value);
        if (value->kind & DS_MARK_MAP) return DsMapToJsonObject(index);
        const CDS_List* list = g_DsLists.Get(index);
        return list ? ListToJson(list) : nullptr;
    }
    return ValueKindToJson(value);
}

// ---- JSON to values -----------------------------------------------------------------------------

// The reference of a "@ref type(name or index)" text, or false.
bool RefFromText(const char* text, RValue* out) {
    const char* open = strchr(text, '(');
    if (!open) return false;
    std::string typeName(text, static_cast<size_t>(open - text));
    const int32_t code = RefTypeFromName(typeName.c_str());
    if (code < 0) return false;
    const char* close = strchr(open + 1, ')');
    std::string inner =
        close ? std::string(open + 1, static_cast<size_t>(close - open - 1)) : std::string(open + 1);
    int32_t index = -1;
    const int32_t group = code & kGroupMask;
    if (group == kAssetGroup) {
        int32_t type = -1;
        index = Asset_FindByName(inner.c_str(), &type);
        if (index < 0 || type != code - kAssetGroup) return false;
    } else if (group == kStructureGroup || group == kObjectGroup || group == kResourceGroup) {
        char* end = nullptr;
        long long n = strtoll(inner.c_str(), &end, 10);
        if (end == inner.c_str() || *end || n < INT32_MIN || n > INT32_MAX) return false; // "(x)" is no index
        index = static_cast<int32_t>(n);
    } else {
        return false;
    }
    if (!RefExists(code, index)) return false;
    InitRefValue(out, code, index);
    out->flags = 0;
    return true;
}

// A JSON string as a value: the marker forms decoded unless asked not to.
void StringFromJson(RValue* out, const char* s, bool decodeMarkers) {
    if (decodeMarkers && s[0] == '@') {
        if (strncmp(s, "@ref ", 5) == 0) {
            if (!RefFromText(s + 5, out)) SetUndefinedValue(out);
            return;
        }
        if (strcmp(s, "@@nan$$") == 0) return InitReal(out, NAN);
        if (strcmp(s, "@@infinity$$") == 0) return InitReal(out, INFINITY);
        if (strcmp(s, "@@-infinity$$") == 0) return InitReal(out, -INFINITY);
        size_t n = strlen(s);
        uint64_t bits;
        if (n > 10 && strncmp(s, "@i64@", 5) == 0 && strcmp(s + n - 5, "$i64$") == 0 &&
            sscanf(s, "@i64@%" SCNx64, &bits) == 1) {
            out->v64 = static_cast<int64_t>(bits);
            out->flags = 0;
            out->kind = KIND_INT64;
            return;
        }
    }
    NewStringValue(out, s);
}

// The scalar JSON values (null, booleans, numbers, strings), as a map or list stores them or as
// json_parse reads them: maps keep booleans as 1 and 0 and integers as 32-bit reals, and always
// decode the markers; json_parse gives bools, keeps large integers as int64 and decodes markers
// unless inhibited. False for objects and arrays.
bool ScalarFromJson(RValue* out, json_object* j, bool forMaps) {
    switch (json_object_get_type(j)) {
    case json_type_null:
        SetUndefinedValue(out);
        return true;
    case json_type_boolean:
        if (forMaps)
            InitReal(out, json_object_get_boolean(j) ? 1.0 : 0.0);
        else
            InitBoolValue(out, json_object_get_boolean(j) ? 1 : 0);
        return true;
    case json_type_double:
        InitReal(out, json_object_get_double(j));
        return true;
    case json_type_int: {
        if (forMaps) {
            InitReal(out, json_object_get_int(j)); // json-c clamps to the 32-bit range
            return true;
        }
        const int64_t i = json_object_get_int64(j);
        if (i >= -2147483647LL && i <= 2147483647LL) {
            InitReal(out, static_cast<double>(i));
        } else {
            out->v64 = i;
            out->flags = 0;
            out->kind = KIND_INT64;
        }
        return true;
    }
    case json_type_string:
        StringFromJson(out, json_object_get_string(j), forMaps || !g_Callbacks.inhibitMarkers);
        return true;
    default:
        return false;
    }
}

// Moves a freshly made value into a member or element of a container (no new reference).
void MoveInto(ZPObjectBase* container, RValue* dest, RValue* src) {
    *dest = *src;
    SetUndefinedValue(src);
    GCWriteBarrierValue(container, dest);
}

// Calls a replacer or reviver on the global object with (key, value); the value is handed over
// and the callback's result written into *result.
void CallKeyValue(const RValue* callback, const char* key, RValue* value, RValue* result) {
    RValue args[2];
    NewStringValue(&args[0], key ? key : "");
    args[1] = *value;
    SetUndefinedValue(value);
    struct ArgsRelease {
        RValue* a;
        ~ArgsRelease() {
            FreeValue(&a[0]);
            FreeValue(&a[1]);
        }
    } release{args};
    InvokeMethodOnSelf(g_GlobalObject, result, callback, 2, args);
}

void CallReviver(RValue* value, const char* key) {
    const RValue* reviver = g_Callbacks.reviver;
    if (!reviver || !IsCallableValue(reviver)) return;
    RValue converted = *value; // handed to the reviver; its result replaces the value
    SetUndefinedValue(value);
    CallKeyValue(reviver, key, &converted, value);
}

void ObjectFromJson(RValue* out, json_object* j) {
    NewObjectValue(out);
    ConstructPlainStruct(out);
    ZPObjectBase* o = out->pObj;
    json_object_object_foreach(j, name, member) {
        ScopedValue item;
        Value_FromJson(&item, name, member);
        RValue* cell = GetStructMemberRef(o, name);
        FreeValue(cell);
        MoveInto(o, cell, &item);
        cell->flags = PROP_ENUMERABLE | PROP_CONFIGURABLE | PROP_WRITABLE;
    }
}

void ArrayFromJson(RValue* out, json_object* j) {
    RValueArray* a = NewArrayRecord();
    a->owner = g_ArrayOwner;
    out->flags = 0;
    out->kind = KIND_ARRAY;
    out->pArray = a;
    size_t n = json_object_array_length(j);
    if (n == 0 || n > INT32_MAX || !ArrayGrow(a, static_cast<int32_t>(n))) return;
    for (size_t i = n; i-- > 0;) {
        ScopedValue item;
        Value_FromJson(&item, IndexKey(i).c_str(), json_object_array_get_idx(j, i));
        FreeValue(&a->pItems[i]);
        MoveInto(ArrayThingObject(a), &a->pItems[i], &item);
    }
}

// ---- JSON to maps and lists ---------------------------------------------------------------------

int32_t NewListFromArray(json_object* arr);
int32_t NewMapFromObject(json_object* obj);

// A JSON value as it is stored in a map or a list.
void StoredValueFromJson(RValue* out, json_object* j) {
    if (ScalarFromJson(out, j, true)) return;
    if (json_object_is_type(j, json_type_object)) {
        InitReal(out, NewMapFromObject(j));
        out->kind |= DS_MARK_MAP;
    } else {
        InitReal(out, NewListFromArray(j));
        out->kind |= DS_MARK_LIST;
    }
}

void FillMap(CDS_Map* map, json_object* obj) {
    json_object_object_foreach(obj, key, val) {
        RValue k, v;
        NewStringValue(&k, key);
        StoredValueFromJson(&v, val);
        map->Add(&k, &v);
        FreeValue(&k);
        DS_ReleaseValue(&v);
    }
}

int32_t NewMapFromObject(json_object* obj) {
    CDS_Map* map = new CDS_Map();
    int32_t index = g_DsMaps.Add(map);
    FillMap(map, obj);
    return index;
}

int32_t NewListFromArray(json_object* arr) {
    CDS_List* list = new CDS_List();
    int32_t index = g_DsLists.Add(list);
    size_t n = json_object_array_length(arr);
    for (size_t i = 0; i < n; ++i) {
        RValue v;
        StoredValueFromJson(&v, json_object_array_get_idx(arr, i));
        list->Add(&v);
        DS_ReleaseValue(&v);
    }
    return index;
}

// Parses a whole text; null with the error in *error (json_tokener_success when the text is the
// JSON null). Nesting is read as deep as the writer writes it: json-c's own default of 32 levels
// refused text the runner had written.
json_object* ParseText(const char* text, json_tokener_error* error) {
    *error = json_tokener_success;
    json_tokener* tok = json_tokener_new_ex(kMaxDepth + 1);
    if (!tok) return nullptr;
    json_object* obj = json_tokener_parse_ex(tok, text, -1);
    *error = json_tokener_get_error(tok);
    json_tokener_free(tok);
    if (*error != json_tokener_success) {
        json_object_put(obj);
        return nullptr;
    }
    return obj;
}

// The text json-c's writer gives, or false after the exhaustion report when it would be longer than a
// string holds or than the writer's print buffer, which counts in 32 bits: past it the writer left out
// what did not fit and gave the cut text as whole.
bool JsonText(json_object* obj, int flags, std::string* text) {
    // The buffer stops a few bytes short of 2^31 (its growth keeps room for a terminator and slack).
    constexpr uint64_t kWriterMost = INT32_MAX - 16;
    uint64_t length = 0;
    if (JsonTextLengthAtMost(obj, flags) > kWriterMost) {
        length = JsonTextLength(obj, flags);
        if (!StringLengthFits(length)) return false;
        if (length > kWriterMost) {
            MemReportExhaustion(length + 1);
            return false;
        }
    }
    size_t written = 0;
    const char* s = json_object_to_json_string_length(obj, flags, &written);
    if (!s) {
        *text = "null";
        return true;
    }
    if (length && written != length) { // the writer dropped a part after all
        MemReportExhaustion(length + 1);
        return false;
    }
    text->assign(s, written);
    return true;
}

// ---- Builtins -----------------------------------------------------------------------------------

void F_JsonEncode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetStringValue(&result, "");
    if (argc < 1) return;
    int32_t index = ArgInt32(args, 0);
    bool pretty = argc > 1 && ArgBool(args, 1);
    DsLockGuard lock;
    JsonPtr obj(DsMapToJsonObject(index));
    if (!obj) return;
    std::string text;
    if (JsonText(obj.get(), pretty ? JSON_C_TO_STRING_PRETTY : JSON_C_TO_STRING_PLAIN, &text))
        SetStringValue(&result, text.c_str());
}

void F_JsonDecode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue none;
    SetUndefinedValue(&none);
    const RValue* arg = argc > 0 ? &args[0] : &none;
    DsLockGuard lock;
    JsonPtr obj;
    if (arg->Kind() == KIND_STRING) {
        const char* text = ValueStringText(arg);
        json_tokener_error error;
        obj.reset(ParseText(text ? text : "", &error));
        if (!obj || !json_object_is_type(obj.get(), json_type_object)) {
            // Any other JSON value, or text that is no JSON at all, goes under "default".
            JsonPtr wrapper(json_object_new_object());
            json_object_object_add(wrapper.get(), "default",
                                   error == json_tokener_success ? obj.release()
                                                                 : json_object_new_string(text ? text : ""));
            obj = std::move(wrapper);
        }
    } else {
        obj.reset(json_object_new_object());
        json_object_object_add(obj.get(), "default", json_object_new_double(argc > 0 ? ArgReal(args, 0) : 0));
    }
    int32_t index = JsonObjectToNewDsMap(obj.get());
    FreeValue(&result);
    InitRefValue(&result, REF_DS_MAP, index);
    result.flags = 0;
}

void F_JsonStringify(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) {
        RaiseScriptError("json_stringify expects a parameter");
        return;
    }
    bool pretty = argc > 1 && ArgBool(args, 1);
    CallbackScope callbacks;
    g_Callbacks.replacer = argc > 2 ? &args[2] : nullptr;
    DsLockGuard lock;
    JsonPtr obj(Value_ToJson("", &args[0]));
    std::string text;
    const bool whole = JsonText(obj.get(), pretty ? JSON_C_TO_STRING_PRETTY : JSON_C_TO_STRING_PLAIN, &text);
    obj.reset();
    if (whole)
        SetStringValue(&result, text.c_str());
    else
        SetUndefinedValue(&result); // refused, as a join too long for a string is
}

void F_JsonParse(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1 || args[0].Kind() != KIND_STRING) {
        RaiseScriptError("json_parse : expects a string argument");
        return;
    }
    CallbackScope callbacks;
    g_Callbacks.reviver = argc > 1 && args[1].Kind() != KIND_UNDEFINED ? &args[1] : nullptr;
    g_Callbacks.inhibitMarkers = argc > 2 && ArgBool(args, 2);
    ScopedValue parsed;
    bool ok;
    {
        DsLockGuard lock;
        ok = Value_FromJsonText(&parsed, ValueStringText(&args[0]));
    }
    if (!ok) {
        RaiseScriptError("JSON parse error : %s", g_LastError.c_str());
        return;
    }
    FreeValue(&result);
    result = parsed;
    SetUndefinedValue(&parsed);
}
} // namespace

json_object* Value_ToJson(const char* key, const RValue* value) {
    const RValue* replacer = g_Callbacks.replacer;
    if (replacer && IsCallableValue(replacer)) {
        ScopedValue copy, replaced;
        CopyValue(&copy, value);
        CallKeyValue(replacer, key, &copy, &replaced);
        // The replacer's result is written in place of the value; it is not handed to the
        // replacer again (its members and items are, each under its own key).
        return ValueBodyToJson(&replaced);
    }
    return ValueBodyToJson(value);
}

void Value_FromJson(RValue* out, const char* key, json_object* j) {
    if (!ScalarFromJson(out, j, false)) {
        if (json_object_is_type(j, json_type_object))
            ObjectFromJson(out, j);
        else
            ArrayFromJson(out, j);
    }
    CallReviver(out, key ? key : "");
}

bool Value_FromJsonText(RValue* out, const char* text) {
    SetUndefinedValue(out);
    if (!text) return true;
    json_tokener_error error;
    JsonPtr obj(ParseText(text, &error));
    if (error != json_tokener_success) {
        g_LastError = json_tokener_error_desc(error);
        return false;
    }
    if (!obj) return true; // the JSON null
    Value_FromJson(out, "", obj.get());
    return true;
}

const char* Json_LastErrorText() {
    return g_LastError.c_str();
}

json_object* DsMapToJsonObject(int32_t index) {
    DsLockGuard lock;
    const CDS_Map* map = g_DsMaps.Get(index);
    return map ? MapEntriesToJson(map) : nullptr;
}

void DsMapToJsonText(int32_t index, char** text) {
    DsLockGuard lock;
    if (!g_DsMaps.Get(index)) return;
    JsonPtr obj(DsMapToJsonObject(index));
    std::string json;
    char* copy =
        JsonText(obj.get(), JSON_C_TO_STRING_SPACED, &json) ? DuplicateString(json.c_str()) : nullptr;
    MemFree(*text);
    *text = copy;
}

namespace {
// The bytes json-c writes for a string's text, quotes included; at most six a byte when not exact.
uint64_t JsonStringLength(const char* s, size_t n, bool exact) {
    if (!exact) return 6 * static_cast<uint64_t>(n) + 2;
    uint64_t length = 2;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\' || c == '/' || c == '\b' || c == '\f' || c == '\n' || c == '\r' ||
            c == '\t')
            length += 2;
        else if (c < 0x20)
            length += 6; // a backslash, 'u' and four hexadecimal digits
        else
            length += 1;
    }
    return length;
}

// The length of the text json-c writes for obj at the nesting level, in its plain, spaced or pretty
// layout (two spaces a level); exact, or a bound that only counts each string's bytes and each
// number as the longest a number is written.
uint64_t JsonLength(json_object* obj, int flags, int level, bool exact) {
    const bool pretty = flags & JSON_C_TO_STRING_PRETTY,
               spaced = !pretty && (flags & JSON_C_TO_STRING_SPACED);
    if (!obj) return 4; // null
    const json_type type = json_object_get_type(obj);
    if (type == json_type_string)
        return JsonStringLength(json_object_get_string(obj),
                                static_cast<size_t>(json_object_get_string_len(obj)), exact);
    if (type != json_type_object && type != json_type_array) {
        if (!exact) return 32; // "%.17g" of a double, ".0" added, is at most 26 bytes
        size_t n = 0;
        json_object_to_json_string_length(obj, flags, &n);
        return n;
    }
    uint64_t length = 2, items = 0; // the brackets
    const uint64_t indent = 2 * static_cast<uint64_t>(level + 1);
    auto item = [&](json_object* value) {
        length += JsonLength(value, flags, level + 1, exact) + (items ? 1 : 0); // a comma before it
        if (pretty) length += indent + (items ? 1 : 0);                         // newline and indent
        if (spaced) length += 1;                                                // a space before it
        ++items;
    };
    if (type == json_type_object) {
        json_object_object_foreach(obj, key, value) {
            length += JsonStringLength(key, strlen(key), exact) + 1 + (spaced ? 1 : 0); // ":" or ": "
            item(value);
        }
    } else {
        const size_t n = json_object_array_length(obj);
        for (size_t i = 0; i < n; ++i)
            item(json_object_array_get_idx(obj, i));
    }
    if (pretty) length += 1 + (items ? 1 : 0) + 2 * static_cast<uint64_t>(level); // newlines, closing indent
    if (spaced) length += 1;                                                      // " }"
    return length;
}
} // namespace

uint64_t JsonTextLength(json_object* obj, int flags) {
    return JsonLength(obj, flags, 0, true);
}
uint64_t JsonTextLengthAtMost(json_object* obj, int flags) {
    return JsonLength(obj, flags, 0, false);
}

int32_t JsonTextToDsMap(const char* text, int32_t index) {
    if (!text) return -1;
    json_tokener_error error;
    JsonPtr obj(ParseText(text, &error));
    if (!obj || !json_object_is_type(obj.get(), json_type_object)) return -1;
    DsLockGuard lock;
    if (index < 0) return NewMapFromObject(obj.get());
    if (CDS_Map* map = g_DsMaps.Get(index)) FillMap(map, obj.get());
    return -1;
}

int32_t JsonObjectToNewDsMap(json_object* object) {
    DsLockGuard lock;
    CDS_Map* map = new CDS_Map();
    int32_t index = g_DsMaps.Add(map);
    if (object && json_object_is_type(object, json_type_object)) FillMap(map, object);
    return index;
}

bool RefExists(int32_t code, int32_t index) {
    switch (code & kGroupMask) {
    case kAssetGroup:
        return Asset_GetName(index, code - kAssetGroup) != nullptr;
    case kStructureGroup: {
        DsLockGuard lock;
        switch (code) {
        case REF_DS_LIST:
            return g_DsLists.Valid(index);
        case REF_DS_MAP:
            return g_DsMaps.Valid(index);
        case REF_DS_GRID:
            return g_DsGrids.Valid(index);
        case REF_DS_QUEUE:
            return g_DsQueues.Valid(index);
        case REF_DS_STACK:
            return g_DsStacks.Valid(index);
        case REF_DS_PRIORITY:
            return g_DsPriorities.Valid(index);
        default:
            return false;
        }
    }
    case kObjectGroup:
        return code == REF_INSTANCE && FindInstanceById(index) != nullptr;
    case kResourceGroup:
        if (code == REF_BUFFER) return Buffer_Get(index) != nullptr;
        if (code == REF_TIME_SOURCE) return TimeSource_Exists(index);
        return false;
    default:
        return false;
    }
}

void RegisterJsonFunctions() {
    AddBuiltinFunction("json_encode", F_JsonEncode, -1, true);
    AddBuiltinFunction("json_decode", F_JsonDecode, 1, true);
    AddBuiltinFunction("json_stringify", F_JsonStringify, -1, true);
    AddBuiltinFunction("json_parse", F_JsonParse, 1, true);
}
