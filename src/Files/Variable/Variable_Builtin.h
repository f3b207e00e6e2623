// The builtin variable table (names such as x, room or argument0 that the runner implements with a
// getter and a setter), the global variables, and variable access by target. A built-in variable's
// id is its index in the table: instance built-ins first, then the global ones.
#pragma once
#include <cstdint>
#include <cstring>
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/Code_Variable.h"
#include "multiplayer/Rollback_Managed.h"

using TGetVarRoutine = bool (*)(CInstance* self, int arrayIndex, RValue* out);
using TSetVarRoutine = bool (*)(CInstance* self, int arrayIndex, RValue* in);

struct BuiltinVariableEntry {
    char* name; // the table's own copy
    TGetVarRoutine getter;
    TSetVarRoutine setter;
    uint8_t hasSetter;
    uint8_t readsInstance; // the getter reads the instance it is given (none in the built-in form)
    // For a per-instance variable whose getter only hands back a float field of the instance as a
    // number (x, y, speeds, scales): the field's byte offset in the instance, so that compiled code
    // reads it with no call. 0 for every other variable (offset 0 is never such a field).
    uint16_t floatField;
};

constexpr int32_t BUILTIN_VARIABLE_CAPACITY = 500;
extern BuiltinVariableEntry g_BuiltinVariables[BUILTIN_VARIABLE_CAPACITY];
extern int32_t g_BuiltinVariableCount;
// The count when the global built-ins started registering: ids below it are per-instance.
extern int32_t InstanceBuiltinCount;

void RegisterBuiltinVariable(const char* name, TGetVarRoutine getter, TSetVarRoutine setter,
                             bool readsInstance, uint16_t floatField = 0);
// Whether the variable's getter reads an instance: the built-in form (push.b) has none to give it.
bool BuiltinVariable_ReadsInstance(int32_t id);
// Marks the end of the per-instance block: later registrations are global built-ins.
void BuiltinVariable_BeginGlobals();
int32_t BuiltinVariable_Find(const char* name);
const char* BuiltinVariable_GetName(int32_t id);
bool GetBuiltinVariable(CInstance* instance, int32_t id, int32_t arrayIndex, RValue* out);
bool SetBuiltinVariable(CInstance* instance, int32_t id, int32_t arrayIndex, RValue* value);
void FreeBuiltinVariables();
// Reports an internal fault of the variable table (registration runs before any window exists):
// standard error in the runner; tests replace it to read the text.
extern void (*g_ShowMessageBox)(const char* text);

// Access on an object (an instance or a struct).
bool GetVariableOfObject(ZPObjectBase* object, int32_t var, int32_t arrayIndex, RValue* out, bool write,
                         bool secondFlag);
bool SetVariableOnTarget(ZPObjectBase* object, int32_t var, int32_t arrayIndex, RValue* value);
// Whether var names a per-instance built-in variable of the object (an instance).
inline bool IsInstanceBuiltin(const ZPObjectBase* object, int32_t var) {
    return object->m_kind == OBJECT_KIND_INSTANCE && var < VARIABLE_BUILTIN_LIMIT &&
           var < InstanceBuiltinCount && var >= 0;
}
// The value of the per-instance built-in variable var of an instance, when its getter reads a float
// field as it stands (see floatField): read in place, the number the getter gives. False otherwise.
inline bool ReadBuiltinFloatField(const ZPObjectBase* instance, int32_t var, RValue* out) {
    const uint16_t field = g_BuiltinVariables[var].floatField;
    if (field == 0) return false;
    float f;
    memcpy(&f, reinterpret_cast<const char*>(instance) + field, sizeof f);
    InitReal(out, static_cast<double>(f));
    return true;
}

// The member cell a whole read (or write) of var on the object takes with nothing else to do: an own
// member holding a plain value, no built-in variable or managed-instance rule in the way. Null when the
// access needs the general path above. Inline: the interpreter's member reads and writes take it.
inline RValue* PlainOwnMember(ZPObjectBase* object, int32_t var, bool write) {
    if (!object || IsInstanceBuiltin(object, var)) return nullptr;
    if (write && ManagedObjectsActive && object->m_kind == OBJECT_KIND_INSTANCE) return nullptr;
    RValue* slot = object->OwnMember(var);
    return slot && IsPlainKind(slot->kind) ? slot : nullptr;
}

// Kinds a member may hold that a whole write of a plain value replaces by its bits, as the general write's
// assignment does: nothing to release, no accessor, no array (the plain kinds, undefined, null and unset).
inline bool OverwrittenAsBits(uint32_t kind) {
    constexpr uint32_t kBits = (1u << KIND_NUMBER) | (1u << KIND_INT32) | (1u << KIND_INT64) |
                               (1u << KIND_BOOL) | (1u << KIND_UNDEFINED) | (1u << KIND_NULL);
    return kind < 32 ? ((kBits >> kind) & 1u) != 0 : kind == KIND_UNSET;
}

// A new member var of the object for a whole write of a plain value, made where the general write makes
// it; null when that write would not make one here: an object with a slot array, a negative id, or an
// object whose prototype holds an accessor of that id (its setter runs). Only for an object without an own
// member of that id (OwnMember found none).
// Inline: every constructor's first write of each member comes here. `home`, when given, is the empty
// home bucket OwnMemberOrHome found for var, where the member is made without a second search.
inline RValue* NewMemberForPlainWrite(ZPObjectBase* object, int32_t var, VariableMapBucket* home = nullptr) {
    if (object->m_slots || var < 0) return nullptr;
    if (const ZPObjectBase* p = object->m_prototype; p && PrototypeHoldsAccessorAt(p, var)) return nullptr;
    // the object has no member of that id
    return home ? object->NewMemberAtHome(var, *home) : object->NewVariableRef(var);
}

// The cell a whole write of a plain value (IsPlainKind) to var on the (non-null) object takes, replacing
// what it holds by the value's bits, as the general write (SetVariableOnTarget) would: the own member
// holding a kind OverwrittenAsBits, or a new member when there is none. Null when the write needs the
// general path: an instance's built-in variable, a managed instance, a member holding a string, array,
// struct or accessor, an inherited accessor. A global built-in variable's id is the caller's to rule out
// where the language writes the runner's variable instead (self's writes). Inline wherever it is taken
// (the kit's and the interpreter's member writes): a call would cost about as much as its usual steps.
[[gnu::always_inline]] inline RValue* PlainWriteCell(ZPObjectBase* object, int32_t var) {
    if (IsInstanceBuiltin(object, var)) return nullptr;
    if (ManagedObjectsActive && object->m_kind == OBJECT_KIND_INSTANCE) return nullptr;
    VariableMapBucket* home = nullptr;
    if (RValue* slot = object->OwnMemberOrHome(var, home))
        return OverwrittenAsBits(slot->kind) ? slot : nullptr;
    return NewMemberForPlainWrite(object, var, home);
}

// Kinds a whole read copies bit for bit with nothing else to do: besides the plain kinds, a reference
// (an instance's id, an asset) and undefined or null, which hold nothing to count, call or look up.
// Writes stay with the plain kinds: a reference written into a managed instance is checked.
inline bool CopiedWholeOnRead(uint32_t kind) {
    constexpr uint32_t kWhole = (1u << KIND_NUMBER) | (1u << KIND_INT32) | (1u << KIND_INT64) |
                                (1u << KIND_BOOL) | (1u << KIND_REF) | (1u << KIND_UNDEFINED) |
                                (1u << KIND_NULL);
    return kind < 32 && ((kWhole >> kind) & 1u) != 0;
}

// The same for the kit's reads and writes: a read also takes a member holding a reference (an instance's
// id), undefined or null, which a whole read copies as it is; a write is PlainOwnMember's. Inline: the
// kit reads members of other instances in its innermost loops, by ids its callers often know to be past
// the built-in ones.
inline RValue* WholeOwnMember(ZPObjectBase* object, int32_t var, bool write) {
    if (write) return PlainOwnMember(object, var, true);
    if (!object || IsInstanceBuiltin(object, var)) return nullptr;
    RValue* slot = object->OwnMember(var);
    return slot && CopiedWholeOnRead(slot->kind) ? slot : nullptr;
}

// WholeOwnMember's read, with a caller's bucket hint for the object's member map (see
// VariableMap::FindHinted).
inline const RValue* WholeOwnMemberHinted(ZPObjectBase* object, int32_t var, int32_t& hint) {
    if (!object || IsInstanceBuiltin(object, var)) return nullptr;
    const RValue* slot = object->OwnMemberHinted(var, hint);
    return slot && CopiedWholeOnRead(slot->kind) ? slot : nullptr;
}

// The member cell a whole read (or write) of var on a target value takes with nothing else to do: a
// struct or a live instance by id, or for reading self (-1) or other (-2), whose own member holds a
// value as WholeOwnMember takes it. Null when the access needs the general path, which also reports what
// is missing.
RValue* PlainTargetMember(const RValue* target, int32_t var, CInstance* self, CInstance* other, bool write);

// The object a whole read on a target value reads from, as the general read finds it: a struct, a live
// instance by id, or self (-1) or other (-2). Null for anything else (the general read then also
// reports what is missing). Inline, after the instance services below: the kit reads members of other
// instances by id in its innermost loops.
// With `firstOfObject`, an object index names the first instance of that object (or of a child), as the
// general read finds it; a write to an object index reaches every instance, so writes never ask for this.
inline ZPObjectBase* WholeReadTarget(const RValue* target, CInstance* self, CInstance* other,
                                     bool firstOfObject = false);

// Access by target value (compiled code): a struct value is an object, anything else an id.
bool GetVariableOfTarget(const RValue* target, int32_t var, int32_t arrayIndex, RValue* out, bool write,
                         bool secondFlag);
void GetVariableOfTargetSelfOther(const RValue* target, int32_t var, int32_t arrayIndex, RValue* out,
                                  CInstance* self, CInstance* other);
void SetVariableOfTargetValue(const RValue* target, int32_t var, int32_t arrayIndex, RValue* value);
bool SetVariableOfTargetValueChecked(const RValue* target, int32_t var, int32_t arrayIndex, RValue* value);

// Access by target id: -1 self, -2 other, -3 all, -4 noone, -5 global, 0..99999 object index,
// 100000 and above instance id.
bool GetVariableById(int32_t id, int32_t var, int32_t arrayIndex, RValue* out, bool write, bool secondFlag);
bool GetVariableByIdQuiet(int32_t id, int32_t var, int32_t arrayIndex, RValue* out, bool write,
                          bool secondFlag);
bool GetVariableOrError(int32_t id, int32_t var, int32_t arrayIndex, RValue* out);
bool SetVariableById(int32_t id, int32_t var, int32_t arrayIndex, RValue* value);
bool SetVariableByIdChecked(int32_t id, int32_t var, int32_t arrayIndex, RValue* value);
// Set when a target names no instance.
extern bool g_TargetNotFound;

// Global variables: members of the global object.
bool GetGlobalVariable(int32_t var, int32_t arrayIndex, RValue* out, bool write, bool secondFlag);
void SetGlobalVariable(int32_t var, int32_t arrayIndex, RValue* value);
void Variable_Global_Init();
bool Variable_IsGlobalId(int32_t id);
// The number of global variables the data file declares.
extern int32_t g_GlobalVariableCount;
// The globals block of a saved game.
class IBuffer;
void Variable_Global_Save(IBuffer* buffer);
bool Variable_Global_Load(IBuffer* buffer);
// The display name of what a target names (the interpreter's messages).
const char* GetTargetName(CInstance* self, CInstance* other, int32_t id);

// Instance services, filled in by the instance layer. Until then no id names an instance.
struct VariableInstanceServices {
    // The instance with that id, or null; *flags receives its flag word.
    ZPObjectBase* (*findInstance)(int32_t id, uint32_t* flags);
    // First unskipped instance of the current room; *hasRoom tells whether a room is current.
    ZPObjectBase* (*firstRoomInstance)(bool* hasRoom);
    // First unskipped instance of an object or its descendants (pending lists included), or null.
    ZPObjectBase* (*firstObjectInstance)(int32_t objectIndex);
    // Calls fn for every unskipped instance a target names (object index or -3); answers the count.
    int (*forEachInstance)(int32_t target, bool checked, void (*fn)(ZPObjectBase*, void*), void* ctx);
    // The object name of an object index, or null.
    const char* (*objectName)(int32_t objectIndex);
    // The object name of an instance, or null.
    const char* (*instanceObjectName)(ZPObjectBase* instance);
    // The id of the running code's self instance, for messages.
    int32_t (*selfId)();
};
extern VariableInstanceServices g_VariableInstances;

// Kinds that name a target by id, and the id they name (as every access by target reads it).
inline bool IsIdKind(uint32_t kind) {
    return kind == KIND_NUMBER || kind == KIND_INT32 || kind == KIND_INT64 || kind == KIND_BOOL ||
           kind == KIND_REF;
}
inline bool TargetIdOf(const RValue* target, int32_t* id) {
    switch (target->Kind()) {
    case KIND_NUMBER:
    case KIND_BOOL:
        *id = TruncToInt32(target->val);
        return true;
    case KIND_INT32:
    case KIND_REF:
        *id = target->v32;
        return true;
    case KIND_INT64:
        *id = static_cast<int32_t>(target->v64);
        return true;
    default:
        return false;
    }
}
inline int32_t TargetId(const RValue* target) {
    int32_t id = -1; // other kinds name no target
    return TargetIdOf(target, &id) ? id : -1;
}

inline ZPObjectBase* WholeReadTarget(const RValue* target, CInstance* self, CInstance* other,
                                     bool firstOfObject) {
    if (target->Kind() == KIND_STRUCT) return target->pObj;
    int32_t id;
    if (!TargetIdOf(target, &id)) return nullptr;
    if (id >= 100000) {
        uint32_t flags = 0;
        ZPObjectBase* inst =
            g_VariableInstances.findInstance ? g_VariableInstances.findInstance(id, &flags) : nullptr;
        return inst && !(flags & 0x100001u) ? inst : nullptr;
    }
    if (id == -1) return reinterpret_cast<ZPObjectBase*>(self);
    if (id == -2) return reinterpret_cast<ZPObjectBase*>(other);
    if (firstOfObject && id >= 0 && g_VariableInstances.firstObjectInstance)
        return g_VariableInstances.firstObjectInstance(id);
    return nullptr;
}
