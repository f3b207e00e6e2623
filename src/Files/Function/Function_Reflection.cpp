#include "Files/Function/Function_Reflection.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Function/Function_ArrayResult.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Iterator.h"
#include "Files/Variable/Variable_Builtin.h"
#include <cstring>
#include <string>
#include <vector>

namespace {

// Instances a target number skips when asking whether a variable exists: destroyed, deactivated or
// waiting to be destroyed.
constexpr uint32_t kGoneInstance = INST_DESTROYED | INST_DEACTIVATED | INST_DESTROY_PENDING;
constexpr int32_t kTargetGlobal = -5;

ZPObjectBase* Obj(CInstance* instance) {
    return SelfObject(instance);
}

// The object a target argument names: a struct-kind value is the object itself (a struct, a method
// or an instance); a number is self (-1), other (-2), the global object (-5), or the first instance
// that the instance iteration gives for it.
ZPObjectBase* TargetOf(RValue* args, CInstance* self, CInstance* other) {
    if (args[0].Kind() == KIND_STRUCT) return args[0].pObj;
    int32_t target = ArgInt32(args, 0);
    if (target == -1) return Obj(self);
    if (target == -2) return Obj(other);
    if (target == kTargetGlobal) return g_GlobalObject;
    InstanceIterator it;
    it.Begin(target, self, other, false);
    return Obj(it.Current());
}

// A name's id for reading: a builtin variable's index, else its registry id; -1 when the registry has
// never seen it (reads do not add names).
int32_t ReadId(const char* name) {
    if (!name) return -1;
    int32_t id = BuiltinVariable_Find(name);
    return id >= 0 ? id : Variable_LookupId(name);
}

// A name's id for writing: unknown names are added to the registry.
int32_t WriteId(const char* name) {
    if (!name) return -1;
    int32_t id = BuiltinVariable_Find(name);
    return id >= 0 ? id : Variable_FindOrAdd(name);
}

bool IsInternalName(const char* name) {
    return name && name[0] == '@' && name[1] == '@';
}

// Internal members ("@@...", such as the global object's container of runner-held objects) are the
// runner's: a script write or removal through reflection could free what the runner still uses, so
// it is reported and not made. False when the write may go ahead.
bool RefuseName(const char* name, const char* emptyMessage) {
    if (IsInternalName(name)) {
        RaiseScriptError("illegal to use internal names (names that start with @@)");
        return true;
    }
    if (name && !name[0]) RaiseScriptError("%s", emptyMessage);
    return false;
}

void MakeUndefined(RValue* v) {
    v->v64 = 0;
    v->flags = 0;
    v->kind = KIND_UNDEFINED;
}

bool IsUnset(const RValue& v) {
    return v.Kind() == KIND_UNSET;
}

// Whether a read of id on the object succeeds with a set value.
bool ReadsSet(ZPObjectBase* object, int32_t id) {
    if (!object || id < 0) return false;
    RValue v;
    InitUnsetValue(&v);
    bool read = GetVariableOfObject(object, id, WholeValueIndex, &v, false, false);
    bool has = read && !IsUnset(v);
    FreeValue(&v);
    return has;
}

// Whether one object has the variable: for an instance through the variable access (built-in
// variables included), for anything else its own members and then its static chain.
bool ObjectHas(ZPObjectBase* object, int32_t id) {
    if (!object || id < 0) return false;
    if (object->m_kind == OBJECT_KIND_INSTANCE) return ReadsSet(object, id);
    // The chain is walked whole, however deep, as a read walks it. A second pointer going twice as
    // fast meets the first only on a chain that loops (none is made through the builtins), which
    // then ends the walk instead of hanging it.
    ZPObjectBase* fast = object;
    for (ZPObjectBase* o = object; o; o = o->m_prototype) {
        RValue* cell = o->OwnMember(id);
        if (cell && !IsUnset(*cell)) return true;
        for (int k = 0; k < 2 && fast; ++k)
            fast = fast->m_prototype;
        if (fast && fast == o->m_prototype) return false;
    }
    return false;
}

// Reads id of the object into result; undefined when absent or still unset.
void ReadInto(RValue& result, ZPObjectBase* object, int32_t id) {
    if (object && id >= 0) {
        FreeValue(&result);
        InitUnsetValue(&result);
        GetVariableOfObject(object, id, WholeValueIndex, &result, false, false);
    }
    if (IsUnset(result)) MakeUndefined(&result);
}

// Ids of the object's own map members, in bucket order.
std::vector<int32_t> MemberIds(const ZPObjectBase* object) {
    std::vector<int32_t> ids;
    const VariableMap* map = object ? object->m_varMap : nullptr;
    if (!map) return ids;
    ids.reserve(static_cast<size_t>(map->count));
    for (int32_t i = 0; i < map->capacity; ++i)
        if (map->buckets[i].hash != 0) ids.push_back(map->buckets[i].key);
    return ids;
}

} // namespace

// ---- globals

void F_VariableGlobalExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    InitBoolValue(&result, ReadsSet(g_GlobalObject, ReadId(ArgString(args, 0))) ? 1 : 0);
}

void F_VariableGlobalGet(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* name = ArgString(args, 0);
    // Built-in variables are not members of the global object: they read as undefined here.
    if (name && BuiltinVariable_Find(name) < 0) ReadInto(result, g_GlobalObject, Variable_LookupId(name));
    if (IsUnset(result)) MakeUndefined(&result);
}

void F_VariableGlobalSet(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const char* name = ArgString(args, 0);
    if (!name || BuiltinVariable_Find(name) >= 0) return;
    if (IsInternalName(name)) {
        RaiseScriptError("illegal to use internal names (names that start with @@)");
        return;
    }
    SetGlobalVariable(Variable_FindOrAdd(name), WholeValueIndex, &args[1]);
}

// ---- one member by name

void F_VariableExists(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    InitBoolValue(&result, 0);
    const char* name = ArgString(args, 1);
    if (args[0].Kind() == KIND_STRUCT) {
        InitBoolValue(&result, ObjectHas(args[0].pObj, ReadId(name)) ? 1 : 0);
        return;
    }
    int32_t target = ArgInt32(args, 0);
    int32_t id = ReadId(name);
    if (id < 0) return;
    if (target == -1 || target == -2 || target == kTargetGlobal) {
        InitBoolValue(&result, ObjectHas(TargetOf(args, self, other), id) ? 1 : 0);
        return;
    }
    // Every instance the target names counts, not only the first.
    InstanceIterator it;
    for (it.Begin(target, self, other, false); CInstance* i = it.Current(); it.Next()) {
        if (i->flags & kGoneInstance) continue;
        if (ObjectHas(Obj(i), id)) {
            InitBoolValue(&result, 1);
            return;
        }
    }
}

void F_VariableGet(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    const char* name = ArgString(args, 1);
    ReadInto(result, TargetOf(args, self, other), ReadId(name));
}

void F_VariableSet(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
    const char* name = ArgString(args, 1);
    ZPObjectBase* target = TargetOf(args, self, other);
    if (RefuseName(name, "variable_struct_set: illegal to use empty names") || !target) return;
    SetVariableOnTarget(target, WriteId(name), WholeValueIndex, &args[2]);
}

namespace {
// The write of the prefix and postfix forms; with `before` the member's value before the write goes
// into result. False when nothing was written.
bool SetKeepingOld(RValue& result, CInstance* self, CInstance* other, RValue* args, const char* emptyMessage,
                   bool before) {
    const char* name = ArgString(args, 1);
    ZPObjectBase* target = TargetOf(args, self, other);
    if (RefuseName(name, emptyMessage) || !target) return false;
    int32_t id = WriteId(name);
    if (target != g_GlobalObject && id >= VARIABLE_SCRIPT_BASE) {
        CurrentContainerScope scope(target);
        RValue* slot = target->GetMemberRef(id);
        if (before) {
            FreeValue(&result);
            CopyValue(&result, slot); // a member that did not exist yet reads unset
        }
        AssignValue(slot, &args[2]);
    } else {
        if (before) {
            FreeValue(&result);
            InitUnsetValue(&result);
            GetVariableOfObject(target, id, WholeValueIndex, &result, false, false);
        }
        SetVariableOnTarget(target, id, WholeValueIndex, &args[2]);
    }
    return true;
}
} // namespace

void F_VariableSetPre(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    if (!SetKeepingOld(result, self, other, args, "illegal to use empty names", false)) return;
    FreeValue(&result);
    CopyValue(&result, &args[2]);
}

void F_VariableSetPost(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    SetKeepingOld(result, self, other, args, "variable_struct_set: illegal to use empty names", true);
}

// ---- the member table

void F_VariableGetNames(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    ZPObjectBase* target = TargetOf(args, self, other);
    std::vector<ArrayResultItem> items;
    for (int32_t id : MemberIds(target)) {
        const char* name = Variable_GetName(id);
        // An id without a name reads "<unknown variable>": not listed.
        if (!name || (name[0] == '<' && name[1] == 'u')) continue;
        items.push_back({0, name});
    }
    FreeValue(&result);
    Array_CreateFromValues(&result, static_cast<int32_t>(items.size()), items.data());
}

void F_VariableNamesCount(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    ZPObjectBase* target = TargetOf(args, self, other);
    InitReal(&result, !target ? -1 : target->m_varMap ? target->m_varMap->count : 0);
}

void F_VariableRemove(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
    const char* name = ArgString(args, 1);
    ZPObjectBase* target = TargetOf(args, self, other);
    if (!target || !target->m_varMap || !name) return;
    if (IsInternalName(name)) {
        RaiseScriptError("illegal to use internal names (names that start with @@)");
        return;
    }
    int32_t id = ReadId(name);
    RValue* cell = id >= 0 ? target->m_varMap->Remove(id) : nullptr;
    // A member may carry a builtin variable's name under its registry id.
    if (!cell && id >= 0 && id < VARIABLE_SCRIPT_BASE) {
        int32_t registered = Variable_LookupId(name);
        if (registered >= 0) cell = target->m_varMap->Remove(registered);
    }
    if (!cell) return;
    FreeValue(cell);
    MakeUndefined(cell);
    target->m_varMap->FreeCell(cell);
}

// ---- by hash

void F_VariableGetHash(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const char* name = ArgString(args, 0);
    InitReal(&result, !name || strcmp(name, "@@Dispose@@") == 0 ? -1 : Variable_FindOrAdd(name));
}

void F_StructGetFromHash(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    ZPObjectBase* target = TargetOf(args, self, other);
    ReadInto(result, target, ArgInt32(args, 1));
}

void F_StructSetFromHash(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
    MakeUndefined(&result);
    ZPObjectBase* target = TargetOf(args, self, other);
    int32_t id = ArgInt32(args, 1);
    if (!target || id < 0) return;
    if (id >= VARIABLE_SCRIPT_BASE && IsInternalName(Variable_GetName(id))) {
        RaiseScriptError("illegal to use internal names (names that start with @@)");
        return;
    }
    SetVariableOnTarget(target, id, WholeValueIndex, &args[2]);
}

// ---- iteration and statics

void F_StructForeach(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
    if (args[0].kind != KIND_STRUCT || !args[0].pObj) {
        RaiseScriptError("struct_foreach :: argument 0 should be of type struct");
        return;
    }
    ZPObjectBase* target = args[0].pObj;
    RValue* fn = ArgCallable(args, 1, self, other);
    if (!fn) return;
    RValue callable = *fn;
    // The callback may add or remove members, which moves or reallocates the table's buckets: the
    // walk goes over the ids taken beforehand and passes each member still there as a held copy.
    for (int32_t id : MemberIds(target)) {
        RValue* cell = target->m_varMap ? target->m_varMap->Find(id) : nullptr;
        if (!cell) continue;
        const char* name = Variable_GetName(id);
        CallbackArgs<2> argv;
        NewStringValue(&argv[0], name ? name : "");
        CopyValue(&argv[1], cell);
        ScriptLocal out;
        InvokeMethodValue(self, other, &out, &callable, 2, argv.data());
    }
}

void F_StaticGet(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    ZPObjectBase* found = nullptr;
    const RValue& x = args[0];
    if (x.kind == KIND_STRUCT && x.pObj && x.pObj->m_kind != OBJECT_KIND_INSTANCE) {
        if (x.pObj->m_kind == OBJECT_KIND_SCRIPTREF)
            found = static_cast<CScriptRef*>(x.pObj)->m_staticObject;
        else
            found = x.pObj->m_prototype;
    } else {
        int32_t index = ArgInt32(args, 0);
        if (index >= FUNCTION_INDEX_SCRIPT_BASE) found = GetScriptStaticObject(index);
    }
    FreeValue(&result);
    if (found)
        InitObjectValue(&result, found);
    else
        MakeUndefined(&result);
}

void F_StaticSet(RValue&, CInstance*, CInstance*, int, RValue* args) {
    ZPObjectBase* object = ArgStruct(args, 0);
    ZPObjectBase* statics = ArgStruct(args, 1);
    if (!object) return;
    // The object lies on the new parent's chain only as that parent or as some object's link: one that
    // no link ever reached (a struct just made, as when a chain is built a link at a time) takes its
    // parent without a walk.
    const bool walk = statics == object || (object->m_flags & OBJ_FLAG_INHERITED);
    // The chain is walked whole, however deep. A chain walked that already loops (it cannot through
    // this builtin) is as bad as one that would: a second pointer going twice as fast meets the first
    // there.
    ZPObjectBase* fast = statics;
    for (ZPObjectBase* p = walk ? statics : nullptr; p; p = p->m_prototype) {
        for (int k = 0; k < 2 && fast; ++k)
            fast = fast->m_prototype;
        if (p == object || (fast && fast == p->m_prototype)) {
            RaiseScriptError("static_set :: infinite loop detected, unable to set");
            return;
        }
    }
    object->m_prototype = statics;
    GCWriteBarrier(object, statics);
}
