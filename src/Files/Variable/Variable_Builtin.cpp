/*
 * Keeps a table of named variables served by getter and setter functions, the global variables,
 * and reads and writes that name their target by object, by value or by id. An id is resolved to
 * instances through the hooks in g_VariableInstances, each tested for null before use; the access
 * then continues on the object found, in GetVariableOfObject or SetVariableOnTarget, while the
 * silent id write goes straight to the member. Read failures travel in two shared flags,
 * g_ArrayIndexError and g_TargetNotFound, which ReportReadFailure turns into a script error.
 * Registration order matters: per-instance entries come first, then BuiltinVariable_BeginGlobals,
 * then the global entries.
 */
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Serialise.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Code/Code_Variable.h"
#include "Platform/MemoryManager.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "multiplayer/Rollback_Managed.h"
#include <cstdio>
#include <cstring>

// An entry's index is its variable id, so entries are only appended and are cleared all together.
BuiltinVariableEntry g_BuiltinVariables[BUILTIN_VARIABLE_CAPACITY];
int32_t g_BuiltinVariableCount = 0;
// Splits the table: ids below it belong to instances. It stays 0 until
// BuiltinVariable_BeginGlobals runs, and until then IsInstanceBuiltin accepts no id.
int32_t InstanceBuiltinCount = 0;
int32_t g_GlobalVariableCount = 0;
// Reads by id clear this before they start, so that a result left by an earlier access cannot
// choose the wrong message.
bool g_TargetNotFound = false;
VariableInstanceServices g_VariableInstances = {};

namespace {
// Maps a name to its table index. The keys are the entries' own name copies, so the names must
// live as long as lookups are made.
NameMap g_BuiltinNames;
// One byte for each script variable id, indexed by id minus VARIABLE_SCRIPT_BASE; nonzero marks a
// global. It is null until Variable_Global_Init or a load allocates it.
uint8_t* g_IsGlobal = nullptr;
int32_t g_IsGlobalLength = 0;

void DefaultMessageBox(const char* text) {
    fprintf(stderr, "%s\n", text);
}

// Instances derive from ZPObjectBase first, so the object pointer is the instance pointer.
CInstance* AsInstance(ZPObjectBase* object) {
    return reinterpret_cast<CInstance*>(object);
}

// Answers printable text even without a hook or a name, because the result goes straight into a
// %s.
const char* ObjectNameOf(int32_t objectIndex) {
    const char* n = g_VariableInstances.objectName ? g_VariableInstances.objectName(objectIndex) : nullptr;
    return n ? n : "(null)";
}

// Replaces -1 by the running instance's real id, so the message names an instance. Other ids pass
// through, as does -1 when no hook is installed.
int32_t SelfIdForMessage(int32_t id) {
    if (id == -1 && g_VariableInstances.selfId) return g_VariableInstances.selfId();
    return id;
}

// The three read-failure messages shared by the id and the target paths.
void ReportReadFailure(int32_t target, int32_t var, int32_t arrayIndex) {
    // The index error is tested first because it is the most specific cause. It is cleared here,
    // before raising, so that the next failure is not reported as this one. With index 5 and
    // length 3 the text begins "Variable Index [5] out of range [3]".
    if (g_ArrayIndexError.raised) {
        g_ArrayIndexError.raised = 0;
        RaiseScriptError("Variable Index [%d] out of range [%d] - %d.%d(%d,%d)", g_ArrayIndexError.index,
                         g_ArrayIndexError.length, target, var, var, arrayIndex);
    } else if (g_TargetNotFound) {
        RaiseScriptError("Unable to find any instance for object index '%d' name '%s'", target,
                         ObjectNameOf(target));
    } else {
        // Neither flag is set, so the target was found, or never looked for, and the variable
        // itself could not be read.
        RaiseScriptError("Variable Get %d (%d, %d)", SelfIdForMessage(target), var, arrayIndex);
    }
}

// Writes straight into an instance's own slot (no built-in setters): the silent id path.
struct RawWrite {
    int32_t var;
    int32_t arrayIndex;
    RValue* value;
};
// Shaped as a forEachInstance callback, but also called directly for a single instance. It goes
// through neither SetVariableOnTarget's managed-object check nor its search for an inherited
// accessor.
void RawWriteOne(ZPObjectBase* object, void* ctx) {
    RawWrite* w = static_cast<RawWrite*>(ctx);
    // The scope names the object being written as the container for the duration of the store, and
    // ends with the function.
    CurrentContainerScope scope(object);
    SetArrayElement(object->GetMemberRef(w->var), w->value, AsInstance(object), w->arrayIndex);
}
struct CheckedWrite {
    RawWrite w;
    // Each visited instance overwrites this, so after a walk it holds the last instance's outcome;
    // it keeps its initial false when none was visited.
    bool result;
};
// Counterpart of RawWriteOne that takes the full write path, with built-in setters, managed-object
// rules and inherited accessors.
void CheckedWriteOne(ZPObjectBase* object, void* ctx) {
    CheckedWrite* c = static_cast<CheckedWrite*>(ctx);
    c->result = SetVariableOnTarget(object, c->w.var, c->w.arrayIndex, c->w.value);
}
} // namespace

void (*g_ShowMessageBox)(const char* text) = DefaultMessageBox;

// ---------------------------------------------------------------------------------------------
// The table

void RegisterBuiltinVariable(const char* name, TGetVarRoutine getter, TSetVarRoutine setter,
                             bool readsInstance, uint16_t floatField) {
    // A full table drops the registration after the message: with a capacity of 500, the last id
    // given out is 499.
    if (g_BuiltinVariableCount >= BUILTIN_VARIABLE_CAPACITY) {
        g_ShowMessageBox("INTERNAL ERROR: Adding too many variables");
        return;
    }
    BuiltinVariableEntry& e = g_BuiltinVariables[g_BuiltinVariableCount];
    // Releases whatever name the slot still holds before it is overwritten; an unused slot holds
    // null.
    MemFree(e.name);
    size_t n = strlen(name) + 1;
    e.name = static_cast<char*>(MemAlloc(n, __FILE__, __LINE__, false));
    memcpy(e.name, name, n);
    e.getter = getter;
    e.setter = setter;
    // The setter's presence is kept as a flag, and the write paths test that flag rather than the
    // pointer.
    e.hasSetter = setter != nullptr;
    e.readsInstance = readsInstance;
    e.floatField = floatField;
    // Inserts the table's copy and not the caller's string, since the map's key must outlive this
    // call. The count is raised only afterwards, so the index stored is this entry's own.
    g_BuiltinNames.Insert(e.name, g_BuiltinVariableCount);
    ++g_BuiltinVariableCount;
}

void BuiltinVariable_BeginGlobals() {
    // If 40 variables are registered when this runs, ids 0 to 39 are per-instance and the next one
    // registered, 40, is the first global built-in.
    InstanceBuiltinCount = g_BuiltinVariableCount;
}

bool BuiltinVariable_ReadsInstance(int32_t id) {
    return id >= 0 && id < g_BuiltinVariableCount && g_BuiltinVariables[id].readsInstance;
}

int32_t BuiltinVariable_Find(const char* name) {
    return g_BuiltinNames.Find(name);
}

const char* BuiltinVariable_GetName(int32_t id) {
    if (id < 0 || id >= g_BuiltinVariableCount) return "<unknown built-in variable>";
    return g_BuiltinVariables[id].name;
}

bool GetBuiltinVariable(CInstance* instance, int32_t id, int32_t arrayIndex, RValue* out) {
    // The result is set to unset before any check, so a bad id or a missing getter leaves a
    // defined value behind the false answer.
    InitUnsetValue(out);
    if (id < 0 || id >= VARIABLE_BUILTIN_LIMIT || id >= g_BuiltinVariableCount) return false;
    const BuiltinVariableEntry& e = g_BuiltinVariables[id];
    return e.getter ? e.getter(instance, arrayIndex, out) : false;
}

bool SetBuiltinVariable(CInstance* instance, int32_t id, int32_t arrayIndex, RValue* value) {
    // Two upper bounds apply: VARIABLE_BUILTIN_LIMIT closes the id range of built-ins, and the
    // count closes the part of the table in use.
    if (id < 0 || id >= VARIABLE_BUILTIN_LIMIT || id >= g_BuiltinVariableCount) return false;
    const BuiltinVariableEntry& e = g_BuiltinVariables[id];
    // A read-only variable answers false here without a message; SetVariableOnTarget raises an
    // error for the same case.
    return e.hasSetter ? e.setter(instance, arrayIndex, value) : false;
}

void FreeBuiltinVariables() {
    for (BuiltinVariableEntry& e : g_BuiltinVariables)
        MemFree(e.name);
    // Runs after the names are released, and leaves null name pointers that a later registration
    // can pass to MemFree.
    memset(g_BuiltinVariables, 0, sizeof g_BuiltinVariables);
    g_BuiltinVariableCount = 0;
    InstanceBuiltinCount = 0;
    MemFree(g_IsGlobal);
    g_IsGlobal = nullptr;
    g_IsGlobalLength = 0;
    // The name map's keys were the entries' names: start a fresh map for the next registration.
    g_BuiltinNames.onDelete = nullptr;
    g_BuiltinNames.Free();
}

// ---------------------------------------------------------------------------------------------
// Access on an object

bool GetVariableOfObject(ZPObjectBase* object, int32_t var, int32_t arrayIndex, RValue* out, bool write,
                         bool secondFlag) {
    if (!object) return false;
    // Built-ins are tested before members, so a per-instance built-in hides any member stored
    // under the same id. The test also guarantees that the object is an instance, which makes the
    // cast valid.
    if (IsInstanceBuiltin(object, var))
        return g_BuiltinVariables[var].getter(AsInstance(object), arrayIndex, out);
    // Tracks which object really owns the slot: the object itself, or the prototype on which the
    // walk below finds the member.
    ZPObjectBase* holder = object;
    RValue* slot = ObjectOwnMember(object, var);
    if (!slot) {
        ZPObjectBase* p = object->m_prototype;
        if (!p) {
            // Without a prototype the walk starts at the statics of the running code unit (when it has
            // made them: a read does not make them).
            p = g_CurrentCodeUnit ? g_CurrentCodeUnit->m_staticObject : nullptr;
        }
        // The nearest prototype wins, because the loop stops at the first one that owns the
        // member.
        for (; p && !slot; p = p->m_prototype) {
            slot = ObjectOwnMember(p, var);
            if (slot) holder = p;
        }
    }
    if (!slot) {
        // A plain read of a missing member fails with an unset result. With write set, the caller
        // wants an array to fill, so an empty one is made on the object itself and never on a
        // prototype.
        if (!write) {
            InitUnsetValue(out);
            return false;
        }
        holder = object;
        slot = object->GetMemberRef(var);
        RValueArray* arr = NewArrayRecord();
        slot->pArray = arr;
        slot->flags = 0;
        slot->kind = KIND_ARRAY;
    }
    // The container is the owner of the slot, while the object first asked for is still passed on
    // as the instance. For an inherited member these two differ.
    CurrentContainerScope scope(holder);
    return GetArrayElement(out, slot, AsInstance(object), arrayIndex, write, secondFlag);
}

namespace {
// While a rollback session runs, a managed instance's variables are read-only under the managed
// lock, and may never hold a reference to an unmanaged instance (it would not be rolled back).
bool ManagedWriteAllowed(CInstance* instance, int32_t var, const RValue* value) {
    CObjectDef* def = instance->object;
    // Only instances whose object carries OBJDEF_MANAGED are restricted; an instance without an
    // object definition is let through.
    if (!def || !(def->flags & OBJDEF_MANAGED)) return true;
    const char* objectName = def->name ? def->name : "<undefined>";
    const char* varName = Variable_GetName(var);
    if (!varName) varName = "<unknown>";
    // The lock is tested before the value, so while it is held every write to a managed object is
    // refused, whatever is being written.
    if (ManagedObjectLock_Held()) {
        RaiseScriptError("Writing to variable '%s' in managed object '%s' which is read-only. %s", varName,
                         objectName, ManagedObjectLock.reason);
        return false;
    }
    if (value && value->Kind() == KIND_REF) {
        // The id is the low 32 bits of the reference. A reference that finds no instance passes,
        // since there is no unmanaged instance to object to.
        CInstance* other = FindInstanceById((int32_t)(uint32_t)value->v64);
        if (other && !(other->flags & INST_MANAGED)) {
            const char* otherName =
                other->object && other->object->name ? other->object->name : "<undefined>";
            RaiseScriptError(
                "Writing reference to unmanaged object '%s' to variable '%s' in managed object '%s'.",
                otherName, varName, objectName);
            return false;
        }
    }
    return true;
}
} // namespace

bool SetVariableOnTarget(ZPObjectBase* object, int32_t var, int32_t arrayIndex, RValue* value) {
    if (!object) return false;
    // A number or boolean written whole into a member that holds nothing to release, or into a new one:
    // its bits, with no container to name (nothing is copied that the collector must hear of).
    if (arrayIndex == WholeValueIndex && IsPlainKind(value->kind)) {
        // PlainWriteCell answers null for built-ins, managed instances, inherited accessors and
        // members holding something to release. Those cases continue below, so this shortcut must
        // stay in step with the rules there.
        if (RValue* cell = PlainWriteCell(object, var)) {
            *cell = *value;
            return true;
        }
    }
    // A refused write answers true although nothing was stored, because ManagedWriteAllowed has
    // already raised the error. The check comes before the built-in setters, so it covers those
    // variables too.
    if (ManagedObjectsActive && object->m_kind == OBJECT_KIND_INSTANCE &&
        !ManagedWriteAllowed(AsInstance(object), var, value))
        return true;
    if (IsInstanceBuiltin(object, var)) {
        const BuiltinVariableEntry& e = g_BuiltinVariables[var];
        if (e.hasSetter) return e.setter(AsInstance(object), arrayIndex, value);
        // An instance built-in without a setter is an error here; it must not fall through and
        // create an ordinary member under the same id.
        RaiseScriptError("unable to set built in variable %s\n", e.name);
        return false;
    }
    CurrentContainerScope scope(object);
    RValue* slot = ObjectOwnMember(object, var);
    // Members are normally written on the object itself, even when a prototype has one of the same
    // id. The exception is an accessor on the direct prototype: its slot is used so that its
    // setter runs and no own member comes to hide it.
    if (!slot && object->m_prototype) {
        RValue* inherited = ObjectOwnMember(object->m_prototype, var);
        if (inherited && inherited->Kind() == KIND_STRUCT && inherited->pObj &&
            inherited->pObj->m_kind == OBJECT_KIND_ACCESSOR)
            slot = inherited;
    }
    // GetMemberRef is reached only when no own member or accessor was found, and it supplies the
    // slot for the new member.
    if (!slot) slot = object->GetMemberRef(var);
    SetArrayElement(slot, value, AsInstance(object), arrayIndex);
    return true;
}

// ---------------------------------------------------------------------------------------------
// By target value

bool GetVariableOfTarget(const RValue* target, int32_t var, int32_t arrayIndex, RValue* out, bool write,
                         bool secondFlag) {
    // A struct value carries its object directly, so no id lookup or instance hook takes part.
    if (target->Kind() == KIND_STRUCT) {
        ZPObjectBase* obj = target->pObj;
        g_TargetNotFound = false;
        if (GetVariableOfObject(obj, var, arrayIndex, out, write, secondFlag)) return true;
        if (g_ArrayIndexError.raised || g_TargetNotFound) {
            // Passes -1 because a struct has no id; ReportReadFailure may show the running
            // instance's id instead.
            ReportReadFailure(-1, var, arrayIndex);
        } else {
            RaiseScriptError("Unable to get variable %s from object %p\n", Variable_GetName(var), (void*)obj);
        }
        return false;
    }
    // A value of a kind that names no target turns into -1 in TargetId.
    return GetVariableById(TargetId(target), var, arrayIndex, out, write, secondFlag);
}

RValue* PlainTargetMember(const RValue* target, int32_t var, CInstance* self, CInstance* other, bool write) {
    const uint32_t k = target->Kind();
    // Writes by -1 and -2 go through the instance walk.
    if (write && k != KIND_STRUCT && IsIdKind(k) && TargetId(target) < 100000) return nullptr;
    // Object indexes are not resolved here, since firstOfObject keeps its default of false. They
    // give null, and the caller takes the general path.
    ZPObjectBase* object = WholeReadTarget(target, self, other);
    return object ? WholeOwnMember(object, var, write) : nullptr;
}

void GetVariableOfTargetSelfOther(const RValue* target, int32_t var, int32_t arrayIndex, RValue* out,
                                  CInstance* self, CInstance* other) {
    uint32_t k = target->Kind();
    if (k == KIND_STRUCT) {
        // The outcome is dropped: a member missing from a struct raises nothing here and leaves
        // the result unset.
        GetVariableOfObject(target->pObj, var, arrayIndex, out, false, false);
        return;
    }
    // A value that cannot name a target ends the read with the result untouched and no error.
    if (!IsIdKind(k)) return;
    int32_t id = TargetId(target);
    // GetVariableOrError cannot resolve -1 or -2, so both are served here. When self or other is
    // null, the read goes on and is reported as a target not found.
    if (id == -1 && self) {
        GetVariableOfObject(reinterpret_cast<ZPObjectBase*>(self), var, arrayIndex, out, false, false);
        return;
    }
    if (id == -2 && other) {
        GetVariableOfObject(reinterpret_cast<ZPObjectBase*>(other), var, arrayIndex, out, false, false);
        return;
    }
    GetVariableOrError(id, var, arrayIndex, out);
}

void SetVariableOfTargetValue(const RValue* target, int32_t var, int32_t arrayIndex, RValue* value) {
    if (target->Kind() == KIND_STRUCT) {
        SetVariableOnTarget(target->pObj, var, arrayIndex, value);
        return;
    }
    // The answer is ignored, so a target id the silent path does not serve, such as -5, writes
    // nothing and raises nothing.
    SetVariableById(TargetId(target), var, arrayIndex, value);
}

bool SetVariableOfTargetValueChecked(const RValue* target, int32_t var, int32_t arrayIndex, RValue* value) {
    uint32_t k = target->Kind();
    if (k == KIND_STRUCT) return SetVariableOnTarget(target->pObj, var, arrayIndex, value);
    if (IsIdKind(k)) return SetVariableByIdChecked(TargetId(target), var, arrayIndex, value);
    return false;
}

// ---------------------------------------------------------------------------------------------
// By target id

bool GetVariableById(int32_t id, int32_t var, int32_t arrayIndex, RValue* out, bool write, bool secondFlag) {
    g_TargetNotFound = false;
    bool ok = false;
    // Ids fall into ranges: 100000 and above is one instance, 0 to 99999 is an object index, and
    // negative values are special targets. Thus 100003 goes to findInstance and 7 to
    // firstObjectInstance.
    if (id >= 100000) {
        uint32_t flags = 0;
        ZPObjectBase* inst =
            g_VariableInstances.findInstance ? g_VariableInstances.findInstance(id, &flags) : nullptr;
        // An instance that is missing, or has either bit of 0x100001 set, answers true with the
        // result untouched and no error. Callers who need a value then must set it beforehand.
        if (!inst || (flags & 0x100001u)) return true;
        ok = GetVariableOfObject(inst, var, arrayIndex, out, write, secondFlag);
    } else if (id >= 0) {
        ZPObjectBase* inst =
            g_VariableInstances.firstObjectInstance ? g_VariableInstances.firstObjectInstance(id) : nullptr;
        if (!inst) return true;
        ok = GetVariableOfObject(inst, var, arrayIndex, out, write, secondFlag);
    } else if (id == -5) {
        ok = GetVariableOfObject(g_GlobalObject, var, arrayIndex, out, write, secondFlag);
    } else if (id == -4) {
        out->v64 = 0;
        out->flags = 0;
        out->kind = KIND_UNDEFINED;
        return true;
    } else if (id == -3) {
        bool hasRoom = false;
        ZPObjectBase* inst =
            g_VariableInstances.firstRoomInstance ? g_VariableInstances.firstRoomInstance(&hasRoom) : nullptr;
        // Without a current room the read fails silently. With a room but no instance in it, ok
        // stays false and the failure is reported below.
        if (!hasRoom) return false;
        if (inst) ok = GetVariableOfObject(inst, var, arrayIndex, out, write, secondFlag);
    }
    // Also reached by ids no branch handles, such as -1 and -2, because ok starts out false.
    if (!ok) ReportReadFailure(id, var, arrayIndex);
    return ok;
}

// Raises no error of its own and leaves the cause in the flags. Unlike GetVariableById, it treats
// a missing instance as a failure.
bool GetVariableByIdQuiet(int32_t id, int32_t var, int32_t arrayIndex, RValue* out, bool write,
                          bool secondFlag) {
    g_TargetNotFound = false;
    ZPObjectBase* inst = nullptr;
    if (id == -3) {
        bool hasRoom = false;
        inst =
            g_VariableInstances.firstRoomInstance ? g_VariableInstances.firstRoomInstance(&hasRoom) : nullptr;
    } else if (id >= 100000) {
        uint32_t flags = 0;
        inst = g_VariableInstances.findInstance ? g_VariableInstances.findInstance(id, &flags) : nullptr;
        // A passed-over instance is handled as if it did not exist, so one test below covers both
        // cases.
        if (inst && (flags & 0x100001u)) inst = nullptr;
    } else if (id >= 0) {
        inst =
            g_VariableInstances.firstObjectInstance ? g_VariableInstances.firstObjectInstance(id) : nullptr;
    }
    // Ids -1, -2, -4 and -5 have no branch above and end here as not found.
    if (!inst) {
        g_TargetNotFound = true;
        return false;
    }
    return GetVariableOfObject(inst, var, arrayIndex, out, write, secondFlag);
}

bool GetVariableOrError(int32_t id, int32_t var, int32_t arrayIndex, RValue* out) {
    if (GetVariableByIdQuiet(id, var, arrayIndex, out, false, false)) return true;
    // Must follow the quiet read directly, because the message is chosen from the flags that read
    // left behind.
    ReportReadFailure(id, var, arrayIndex);
    return false;
}

bool SetVariableById(int32_t id, int32_t var, int32_t arrayIndex, RValue* value) {
    // The walk is synchronous as far as this function is concerned: the context lives on this
    // stack frame and is valid only until the return.
    RawWrite w{var, arrayIndex, value};
    if (id >= 100000) {
        uint32_t flags = 0;
        ZPObjectBase* inst =
            g_VariableInstances.findInstance ? g_VariableInstances.findInstance(id, &flags) : nullptr;
        // A missing or passed-over instance is ignored, and the write still counts as done.
        if (inst && !(flags & 0x100001u)) RawWriteOne(inst, &w);
        return true;
    }
    // An object index or -3 writes to each instance the hook visits, whereas a read of the same id
    // takes just the first one.
    if (id >= 0 || id == -3) {
        if (g_VariableInstances.forEachInstance)
            g_VariableInstances.forEachInstance(id, false, RawWriteOne, &w);
        return true;
    }
    return false;
}

bool SetVariableByIdChecked(int32_t id, int32_t var, int32_t arrayIndex, RValue* value) {
    // The result starts as false, so a walk that visits nothing reports failure.
    CheckedWrite c{{var, arrayIndex, value}, false};
    if (id >= 100000) {
        uint32_t flags = 0;
        ZPObjectBase* inst =
            g_VariableInstances.findInstance ? g_VariableInstances.findInstance(id, &flags) : nullptr;
        // Only a missing instance raises an error; one that exists but is passed over by its flags
        // fails quietly.
        if (!inst) {
            RaiseScriptError("Unable to find any instance for object index '%d'", id);
            return false;
        }
        if (flags & 0x100001u) return false;
        return SetVariableOnTarget(inst, var, arrayIndex, value);
    }
    if (id == -3) {
        bool hasRoom = false;
        // Called only for hasRoom, and the instance it returns is dropped. Having no current room
        // is thereby told apart from a room with no instances, and only the latter raises an
        // error.
        if (g_VariableInstances.firstRoomInstance) g_VariableInstances.firstRoomInstance(&hasRoom);
        int n = g_VariableInstances.forEachInstance
                    ? g_VariableInstances.forEachInstance(id, true, CheckedWriteOne, &c)
                    : 0;
        if (n == 0 && hasRoom) RaiseScriptError("Unable to find any instance for object index '%d'", id);
        return c.result;
    }
    if (id >= 0) {
        int n = g_VariableInstances.forEachInstance
                    ? g_VariableInstances.forEachInstance(id, true, CheckedWriteOne, &c)
                    : 0;
        // The count, not c.result, decides on the error: a write that reached instances but failed
        // there returns false without claiming that none was found.
        if (n == 0) {
            RaiseScriptError("Unable to find any instance for object index '%d' name '%s'", id,
                             ObjectNameOf(id));
        }
        return c.result;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Global variables

bool GetGlobalVariable(int32_t var, int32_t arrayIndex, RValue* out, bool write, bool secondFlag) {
    ZPObjectBase* g = g_GlobalObject;
    if (!g) return false;
    RValue* slot = g->GetMemberRef(var);
    // Indexing for a write needs an array, so any other value is replaced by an empty one. The old
    // value is released first, while the slot still describes it.
    if (write && slot->Kind() != KIND_ARRAY) {
        FreeValue(slot);
        slot->pArray = NewArrayRecord();
        slot->flags = 0;
        slot->kind = KIND_ARRAY;
    }
    bool ok;
    {
        CurrentContainerScope scope(g);
        ok = GetArrayElement(out, slot, reinterpret_cast<CInstance*>(g), arrayIndex, write, secondFlag);
    }
    if (out->Kind() == KIND_UNSET) {
        // An unset global named like a builtin reads as a method value for that builtin.
        int32_t index = -1;
        // Tests the function index at both ends, so a name that is found but lies outside the
        // built-in functions leaves the result unset.
        if (FindFunctionIndex(Variable_GetName(var), &index) && index >= 0 &&
            index < g_BuiltinFunctionCount) {
            NewBuiltinMethodValue(out, index);
            return true;
        }
    }
    return ok;
}

void SetGlobalVariable(int32_t var, int32_t arrayIndex, RValue* value) {
    ZPObjectBase* g = g_GlobalObject;
    if (!g) return;
    CurrentContainerScope scope(g);
    RValue* slot = g->GetMemberRef(var);
    // The slot's state is taken before the store, which may change both its kind and its flags.
    bool wasUnset = slot->Kind() == KIND_UNSET;
    uint32_t flags = slot->flags;
    SetArrayElement(slot, value, reinterpret_cast<CInstance*>(g), arrayIndex);
    // An existing global keeps the property flags it had, so assigning to it does not alter them.
    // One that was unset is being created now and gets the default three.
    slot->flags = wasUnset ? (PROP_ENUMERABLE | PROP_CONFIGURABLE | PROP_WRITABLE) : flags;
}

void Variable_Global_Init() {
    MemFree(g_IsGlobal);
    g_IsGlobalLength = 10000;
    g_IsGlobal = static_cast<uint8_t*>(MemAlloc((uint64_t)g_IsGlobalLength, __FILE__, __LINE__, true));
}

// After Variable_Global_Init the covered range is VARIABLE_SCRIPT_BASE up to 9999 above it; an id
// 10000 above the base is outside and answers false. So does every id while there is no table.
bool Variable_IsGlobalId(int32_t id) {
    int32_t p = id - VARIABLE_SCRIPT_BASE;
    return g_IsGlobal && p >= 0 && p < g_IsGlobalLength && g_IsGlobal[p] != 0;
}

namespace {
// The buffer takes its input as a script value, so the integer travels as a real; a double holds
// every 32-bit integer exactly.
void WriteInt(IBuffer* buffer, int32_t v) {
    RValue n;
    n.flags = 0;
    InitReal(&n, v);
    buffer->Write(BUFFER_S32, &n);
}
} // namespace

// The layout is the count, that many values, the table length, then one 32-bit integer for each
// table byte. Variable_Global_Load reads the same order, so the two must change together.
void Variable_Global_Save(IBuffer* buffer) {
    const int32_t g = g_GlobalVariableCount;
    WriteInt(buffer, g);
    for (int32_t i = 0; i < g; ++i) {
        RValue* member = g_GlobalObject ? g_GlobalObject->GetMemberRef(Variable_GlobalSlotId(i)) : nullptr;
        RValue unset;
        InitUnsetValue(&unset);
        WriteValueToBuffer(member ? member : &unset, buffer);
    }
    WriteInt(buffer, g_IsGlobalLength);
    for (int32_t i = 0; i < g_IsGlobalLength; ++i)
        WriteInt(buffer, g_IsGlobal[i]);
}

bool Variable_Global_Load(IBuffer* buffer) {
    // The count is compared before anything is changed, so a save with another number of globals
    // leaves the current ones alone.
    if (BufferReadInt32(buffer) != g_GlobalVariableCount) {
        RaiseScriptError("Save game format has changed");
        return false;
    }
    for (int32_t i = 0; i < g_GlobalVariableCount; ++i) {
        RValue v;
        if (!ReadValueFromBuffer(&v, buffer)) return false; // a malformed block stops the load
        if (g_GlobalObject) {
            RValue* member = g_GlobalObject->GetMemberRef(Variable_GlobalSlotId(i));
            // The global object is named as the container while the loaded value, which may be an
            // array or struct, is stored into it.
            CurrentContainerScope scope(g_GlobalObject);
            AssignValue(member, &v);
        }
        // The temporary is released whether or not there was a global object to take its value.
        FreeValue(&v);
    }
    int32_t length = BufferReadInt32(buffer);
    // Each entry takes four bytes, so a length of 10000 needs 40000 bytes left in the buffer. The
    // product is computed in 64 bits, since a large length times four would overflow 32. Failing
    // here keeps the old table, which is freed only below.
    if (length < 0 || (int64_t)length * 4 > (int64_t)buffer->m_usedSize - buffer->m_position) return false;
    MemFree(g_IsGlobal);
    g_IsGlobal =
        length > 0 ? static_cast<uint8_t*>(MemAlloc((uint64_t)length, __FILE__, __LINE__, true)) : nullptr;
    // The saved length replaces the current one, so the range Variable_IsGlobalId covers follows
    // the save; a length of 0 leaves a null table.
    g_IsGlobalLength = length;
    for (int32_t i = 0; i < length; ++i)
        g_IsGlobal[i] = BufferReadInt32(buffer) != 0 ? 1 : 0;
    return true;
}

const char* GetTargetName(CInstance* self, CInstance* other, int32_t id) {
    ZPObjectBase* target = nullptr;
    if (id == -1)
        target = reinterpret_cast<ZPObjectBase*>(self);
    else if (id == -2)
        target = reinterpret_cast<ZPObjectBase*>(other);
    else if (id == -5)
        target = g_GlobalObject;
    else if (id == -3) {
        bool hasRoom = false;
        target =
            g_VariableInstances.firstRoomInstance ? g_VariableInstances.firstRoomInstance(&hasRoom) : nullptr;
    } else if (id >= 100000) {
        uint32_t flags = 0;
        // The flags are not tested here, so an instance that reads and writes pass over can still
        // be named.
        target = g_VariableInstances.findInstance ? g_VariableInstances.findInstance(id, &flags) : nullptr;
    } else if (id >= 0) {
        target =
            g_VariableInstances.firstObjectInstance ? g_VariableInstances.firstObjectInstance(id) : nullptr;
    }
    const char* name = nullptr;
    if (target) {
        // The kind decides where the name comes from: instances ask the hook, accessors and script
        // references get a fixed word, and the rest use their class name.
        switch (target->m_kind) {
        case OBJECT_KIND_INSTANCE:
            name = g_VariableInstances.instanceObjectName ? g_VariableInstances.instanceObjectName(target)
                                                          : nullptr;
            break;
        case OBJECT_KIND_SCRIPT_PROPERTY:
            name = "accessor";
            break;
        case OBJECT_KIND_SCRIPTREF:
            name = "function";
            break;
        default:
            name = target->m_className;
            // The two prefixes are removed in this order because they can be nested.
            // "kwl_Script_Foo" gives "Foo", while "kwl_Script____struct___12" first becomes
            // "___struct___12" and then "struct".
            if (name && strncmp(name, "kwl_Script_", 11) == 0) name += 11;
            if (name && strncmp(name, "___struct___", 12) == 0) name = "struct";
            break;
        }
    }
    // Covers both a target that was not found and one without a name. The flag is set only here
    // and is not cleared on success, so a caller who tests it must reset it first.
    if (!name) {
        g_TargetNotFound = true;
        return "<unknown_object>";
    }
    return name;
}
