/*
 * Gives script structs their behaviour: how members are found, written, deleted and printed, how
 * method objects are called, and how `new` builds a struct. Reads and writes by name go through
 * hook pointers found on the object or its prototype chain, with the Default... functions as the
 * usual hooks, and a member holding a script property is turned into a getter or setter call.
 * Constructors first bind the new struct to the method and its statics, then run the body on it.
 * The F_ functions at the end expose all this to compiled scripts, and RegisterCompilerIntrinsics
 * makes them known by name. The three prototype globals are shared state, and
 * Struct_ResetPrototypes forgets them.
 */
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_ObjectConvert.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"
#include <cstdlib>
#include <cstring>
#include <string>

// The prototype for structs made by NewObjectValue, built at first use by CreateObjectPrototype.
// g_FunctionPrototype may stay null, in which case NewNativeFunctionObject falls back to
// g_MethodPrototype.
ZPObjectBase* g_ObjectPrototype = nullptr;
ZPObjectBase* g_FunctionPrototype = nullptr;
ZPObjectBase* g_StructPrototype = nullptr;
// Runs methods that have an m_script body. While it is null such a method does nothing here:
// CallMethodObject answers 0 and leaves the result as it was.
int (*g_VMCallMethod)(CInstance* self, CInstance* other, RValue* result, CScriptRef* method, int argc,
                      RValue* args) = nullptr;

namespace {
// Flags of a member created by plain assignment or by an object literal. FLAGS_HIDDEN differs by
// leaving out PROP_ENUMERABLE, for helpers such as toString and callee.
constexpr uint32_t FLAGS_ALL = PROP_ENUMERABLE | PROP_CONFIGURABLE | PROP_WRITABLE;
constexpr uint32_t FLAGS_HIDDEN = PROP_CONFIGURABLE | PROP_WRITABLE;

// Class name, hooks and prototype are left to the caller.
ZPObjectBase* NewPlain(ObjectKind kind) {
    return AllocObjectFromPool(g_DefaultStructSlots, DEFAULT_MEMBER_KIND, kind, false);
}

// Setting the hooks on the object itself means FirstGetHook and FirstPutHook stop at it and never
// borrow a hook from a prototype.
void SetDefaultHooks(ZPObjectBase* o) {
    o->m_getOwnProperty = DefaultPropertyHook;
    o->m_deleteProperty = DefaultDeleteProperty;
    o->m_putProperty = DefaultPutProperty;
}

// The m_kind test is what makes the cast valid, so method objects should be taken out of values
// through here rather than cast directly. Null stands for any value that is not a method.
CScriptRef* StructMethodOf(const RValue* v) {
    if (v->Kind() != KIND_STRUCT || !v->pObj || v->pObj->m_kind != OBJECT_KIND_SCRIPTREF) return nullptr;
    return static_cast<CScriptRef*>(v->pObj);
}

// Accepts null, so the result of a failed member lookup can be passed straight in.
bool IsScriptProperty(const RValue* v) {
    return v && v->Kind() == KIND_STRUCT && v->pObj && v->pObj->m_kind == OBJECT_KIND_SCRIPT_PROPERTY;
}

// Deleting a member leaves its cell in place with kind unset, so a cell that exists can still
// count as missing. An undefined member is present.
bool IsAbsent(const RValue* v) {
    return !v || v->Kind() == KIND_UNSET;
}

// Recognised by class name alone, which MakeArgumentsObject sets. Such an object keeps its
// elements in a second object held in member 1, so numeric names need their own path.
bool IsArgumentsObject(ZPObjectBase* o) {
    return o->m_className && strcmp(o->m_className, "Arguments") == 0;
}

// A sign or a point fails the test: "12" is an element index, while "-1" and "1.5" are ordinary
// member names.
bool IsDigits(const char* name) {
    for (const char* p = name; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// Finds the nearest hook on the chain, starting with the object itself. Callers run it on the
// object they asked about, not on the prototype that supplied it.
GetOwnPropertyHook FirstGetHook(ZPObjectBase* o) {
    for (; o; o = o->m_prototype)
        if (o->m_getOwnProperty) return o->m_getOwnProperty;
    return nullptr;
}
PutPropertyHook FirstPutHook(ZPObjectBase* o) {
    for (; o; o = o->m_prototype)
        if (o->m_putProperty) return o->m_putProperty;
    // Unlike the get version this is never null, so callers invoke the answer without a test.
    return DefaultPutProperty;
}

// Member 0 and 1 of a script property (getter and setter), as kind-11 values holding method objects.
CScriptRef* PropertySlotMethod(const RValue* property, int slot) {
    if (!IsScriptProperty(property)) return nullptr;
    RValue* v = property->pObj->GetMemberRef(slot);
    // F_NewProperty stores its methods as KIND_ACCESSOR; a plain struct value in the slot is
    // accepted as well. Anything else means the property has no getter or no setter.
    if (!v || (v->Kind() != KIND_ACCESSOR && v->Kind() != KIND_STRUCT) || !v->pObj) return nullptr;
    if (v->pObj->m_kind != OBJECT_KIND_SCRIPTREF) return nullptr;
    return static_cast<CScriptRef*>(v->pObj);
}

// Runs a getter or setter method with self = other = the owner.
void RunAccessorMethod(ZPObjectBase* self, CScriptRef* m, RValue* result, int argc, RValue* args) {
    // The bodies are tried in a fixed order: script, native routine, compiled routine, then a raw
    // function pointer kept in a member. Unlike CallMethodObject, m_boundSelf is not consulted, so
    // an accessor found on a prototype still works on the object that was read or written.
    CurrentContainerScope guard(self);
    CInstance* s = AsSelf(self);
    if (m->m_script) {
        if (g_VMCallMethod) g_VMCallMethod(s, s, result, m, argc, args);
    } else if (m->m_nativeRoutine) {
        CallBuiltinRoutine(m->m_nativeRoutine, m->m_nativeArgc, *result, s, s, argc, args);
    } else if (m->m_compiledRoutine) {
        // One pointer is enough because a getter is called with no arguments and a setter with
        // one. A caller passing more would need a larger array here.
        RValue* ptrs[1] = {args};
        m->m_compiledRoutine(s, s, *result, argc, argc > 0 ? ptrs : nullptr);
    } else if (RValue* cpp = FindStructMemberRef(m, "[[Call_Cpp_Builtin]]"); cpp && cpp->Kind() == KIND_PTR) {
        using Raw = void (*)(CInstance*, CInstance*, RValue*);
        // The raw form takes a single value slot: the incoming value for a setter, the result for
        // a getter.
        reinterpret_cast<Raw>(cpp->ptr)(s, nullptr, argc > 0 ? args : result);
    }
}

// The m_construct of native functions flagged as constructors: it ignores its arguments and yields
// an empty struct. F_New is what calls it.
void NativeConstruct(RValue& result, CInstance*, CInstance*, int, RValue*) {
    NewObjectValue(&result);
}

// Answers 0 for no, 1 for yes, and 2 when the method's member 0 holds no struct to compare with,
// which F_Instanceof turns into an error. A value that is not a struct is answered 0 before member
// 0 is looked at.
int FunctionHasInstance(ZPObjectBase* method, const RValue* value) {
    if (value->Kind() != KIND_STRUCT || !value->pObj) return 0;
    RValue* proto = method->GetMemberRef(0);
    if (!proto || proto->Kind() != KIND_STRUCT || !proto->pObj) return 2;
    // The walk starts at the value's prototype, so an object is not an instance merely by being
    // the prototype itself.
    for (ZPObjectBase* p = value->pObj->m_prototype; p; p = p->m_prototype)
        if (p == proto->pObj) return 1;
    return 0;
}

// The prototype ConstructPlainStruct assigns, separate from g_ObjectPrototype. Built once and then
// returned from the global.
ZPObjectBase* MakeStructPrototype() {
    if (g_StructPrototype) return g_StructPrototype;
    ZPObjectBase* p = NewPlain(OBJECT_KIND_PROTOTYPE);
    p->m_className = "___struct___";
    SetDefaultHooks(p);
    g_StructPrototype = p;
    AddToGlobalContainer(p);
    AddStructMemberObject(p, "toString", NewNativeFunctionObject(StructToString, 0, false), FLAGS_HIDDEN);
    return p;
}

// Members of an object in storage order: (id, cell).
template <typename F> void ForEachMember(ZPObjectBase* o, F&& f) {
    // An object keeps its members in one of two forms: a slot array, where the index is the member
    // id, or a hash map, where the bucket key is. Unset slots are passed on too, so the callback
    // must filter them.
    if (o->m_slots) {
        for (uint32_t i = 0; i < o->m_slotCount; ++i)
            f((int32_t)i, &o->m_slots[i]);
        return;
    }
    if (!o->m_varMap) return;
    for (int32_t i = 0; i < o->m_varMap->capacity; ++i) {
        const VariableMapBucket& b = o->m_varMap->buckets[i];
        // A zero hash marks an empty bucket. The order is that of the buckets, not the order in
        // which members were added.
        if (b.hash != 0) f(b.key, b.cell);
    }
}

// Appends one "name : value" entry for StructToText. The owner is the object being printed, even
// when the cell belongs to one of its prototypes, so that a getter runs on the right self.
void AppendMember(char** pos, char** buf, int32_t* cap, bool* first, ZPObjectBase* owner, int32_t id,
                  RValue* cell) {
    if (cell->Kind() == KIND_UNSET || id == 99999) return;
    const char* name = Variable_GetName(id);
    // Members without a name and those whose name begins with "@@" are left out of the text.
    if (!name || strncmp(name, "@@", 2) == 0) return;
    // The separator goes before an entry and only once something has been shown, so skipped
    // members leave no stray comma: with a, an unset b, and c the text is "a : ..., c : ...".
    if (!*first) TextBuffer_AppendText(pos, buf, cap, ", ");
    *first = false;
    TextBuffer_AppendText(pos, buf, cap, name);
    TextBuffer_AppendText(pos, buf, cap, " : ");
    RValue v;
    InitUnsetValue(&v);
    // Reading may run a getter, so turning a struct into text can execute script code. The value
    // read belongs to this function and is released below.
    ReadMemberValue(owner, cell, &v);
    if (v.Kind() == KIND_UNDEFINED || v.Kind() == KIND_UNSET)
        TextBuffer_AppendText(pos, buf, cap, "undefined");
    else
        ValueToText(pos, buf, cap, &v);
    FreeValue(&v);
}
} // namespace

// Looks at the object's own storage only, without prototypes or hooks, and gives null for a null
// object. The cell may still be unset, so test it with IsAbsent.
RValue* ObjectOwnMember(ZPObjectBase* o, int32_t id) {
    return o ? o->OwnMember(id) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Prototypes and plain structs

ZPObjectBase* CreateObjectPrototype() {
    // The global is the cache: later calls return the same object until Struct_ResetPrototypes
    // clears it.
    if (g_ObjectPrototype) return g_ObjectPrototype;
    ZPObjectBase* p = NewPlain(OBJECT_KIND_PROTOTYPE);
    p->m_className = "Object";
    // The chain ends here, which is what stops the walks in GetObjectProperty and
    // GetStructMemberByValue.
    p->m_prototype = nullptr;
    SetDefaultHooks(p);
    g_ObjectPrototype = p;
    AddToGlobalContainer(p);
    AddStructMemberObject(p, "toString", NewNativeFunctionObject(StructToString, 0, false), FLAGS_HIDDEN);
    return p;
}

namespace {
// NewObjectValue's steps, laid out in each caller (a compiled constructor's `new` makes one per struct).
[[gnu::always_inline]] inline void MakeObjectValue(RValue* result) {
    ZPObjectBase* proto = g_ObjectPrototype ? g_ObjectPrototype : CreateObjectPrototype();
    ZPObjectBase* o = NewPlain(OBJECT_KIND_STRUCT);
    // Without this flag DefaultPutProperty refuses new members, and CanPutProperty answers no for
    // a name found nowhere on the chain.
    o->m_flags |= OBJ_FLAG_EXTENSIBLE;
    o->m_className = "Object";
    o->m_prototype = proto;
    SetDefaultHooks(o);
    // The value is written field by field over whatever was in `result`; nothing is released, so a
    // caller holding a counted value there must free it first.
    result->flags = 0;
    result->kind = KIND_STRUCT;
    result->pObj = o;
}
} // namespace

void NewObjectValue(RValue* result) {
    MakeObjectValue(result);
}

// Gives an object that already exists the state of a plain struct. The kind of the value is not
// checked, so the caller must pass a struct value; a null object is ignored.
void ConstructPlainStruct(RValue* value) {
    ZPObjectBase* o = value->pObj;
    if (!o) return;
    o->m_flags |= OBJ_FLAG_EXTENSIBLE;
    o->m_className = "Object";
    SetDefaultHooks(o);
    o->m_prototype = MakeStructPrototype();
}

// Wraps a native routine in a method object that script can hold and call. CallMethodObject and
// RunAccessorMethod pass `argc` on to CallBuiltinRoutine as the routine's declared count.
ZPObjectBase* NewNativeFunctionObject(TRoutine routine, int argc, bool constructor) {
    CScriptRef* m = new CScriptRef(g_DefaultStructSlots, DEFAULT_MEMBER_KIND);
    m->m_prototype = g_FunctionPrototype ? g_FunctionPrototype : g_MethodPrototype;
    m->m_className = "Function";
    SetDefaultHooks(m);
    m->m_nativeRoutine = routine;
    m->m_nativeArgc = argc;
    m->m_hasInstance = FunctionHasInstance;
    // F_New refuses a method with no m_construct, so this decides whether "@@new@@" works on the
    // function.
    if (constructor) m->m_construct = NativeConstruct;
    // With flags 0 "length" can be neither reassigned through PutProperty, nor deleted, nor
    // enumerated.
    AddStructMemberReal(m, "length", (double)argc, 0);
    return m;
}

// Drops the pointers without freeing the objects. The object and struct prototypes are rebuilt at
// their next use; structs made earlier keep pointing at the old ones.
void Struct_ResetPrototypes() {
    g_ObjectPrototype = nullptr;
    g_FunctionPrototype = nullptr;
    g_StructPrototype = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Hooks

void DefaultPropertyHook(ZPObjectBase* object, RValue* result, const char* name) {
    // A missing member gives unset, which tells GetObjectProperty to go on to the prototype. A
    // found cell is handed over with its flags, because CanPutProperty reads PROP_WRITABLE from
    // the answer.
    RValue* cell = ObjectOwnMember(object, Variable_FindId(name));
    if (!cell) {
        InitUnsetValue(result);
        result->flags = 0;
        return;
    }
    *result = *cell;
}

// The result is 1 when the member is gone afterwards, and 0 when it was refused or an argument
// index does not exist.
void DefaultDeleteProperty(ZPObjectBase* object, RValue* result, const char* name, bool strict) {
    if (IsArgumentsObject(object) && IsDigits(name)) {
        RValue* store = object->GetMemberRef(1);
        int n = atoi(name);
        // With three slots in the store, "2" is cleared and answers 1 while "3" answers 0. The
        // element becomes undefined instead of being removed, so the others keep their index.
        if (store->Kind() == KIND_STRUCT && store->pObj && n >= 0 && (uint32_t)n < store->pObj->m_slotCount) {
            RValue* e = store->pObj->GetMemberRef(n);
            FreeValue(e);
            InitUndefinedValue(e);
            AssignBool(result, 1);
        } else {
            AssignBool(result, 0);
        }
        return;
    }
    RValue* cell = ObjectOwnMember(object, Variable_FindId(name));
    // Deleting something that is not there counts as success.
    if (IsAbsent(cell)) {
        AssignBool(result, 1);
        return;
    }
    if (!(cell->flags & PROP_CONFIGURABLE)) {
        if (strict) RaiseScriptError("Trying to delete a non-configurable variable in a strict mode script.");
        AssignBool(result, 0);
        return;
    }
    // The cell stays in storage, but as unset with no flags: lookups pass over it to the
    // prototype, and a later put treats the name as new.
    FreeValue(cell);
    InitUnsetValue(cell);
    cell->flags = 0;
    AssignBool(result, 1);
}

// Answers 1 when the value is in place, 0 when it was refused, and 2 when refused and the caller
// asked for an error. The flags wanted for the member travel in value->flags, so callers must set
// them first.
int DefaultPutProperty(ZPObjectBase* object, const char* name, RValue* value, bool throwOnFail) {
    CurrentContainerScope guard(object);
    const int refused = throwOnFail ? 2 : 0;
    int32_t id = Variable_FindId(name);
    RValue* own = ObjectOwnMember(object, id);
    uint32_t newFlags = value->flags;
    // An own member that is undefined is handled as a new one: the object must be extensible, and
    // the new flags replace the old without the checks below.
    if (IsAbsent(own) || own->Kind() == KIND_UNDEFINED) {
        if (!(object->m_flags & OBJ_FLAG_EXTENSIBLE)) return refused;
        RValue* cell = GetStructMemberRef(object, name);
        AssignValue(cell, value);
        cell->flags = newFlags;
        return 1;
    }
    // Putting an unset value over an existing member changes nothing and still counts as done.
    if (value->Kind() == KIND_UNSET) return 1;
    if (SameValue(own, value) && own->flags == newFlags) return 1;
    uint32_t ownFlags = own->flags;
    // A member that is not configurable may not become configurable again, nor become enumerable
    // if it was not.
    if (!(ownFlags & PROP_CONFIGURABLE)) {
        if ((newFlags & PROP_CONFIGURABLE) || ((newFlags & PROP_ENUMERABLE) && !(ownFlags & PROP_ENUMERABLE)))
            return refused;
    }
    bool ownProp = IsScriptProperty(own), newProp = IsScriptProperty(value);
    // Turning a data member into a script property, or back, needs a configurable member.
    if (ownProp != newProp) {
        if (!(ownFlags & PROP_CONFIGURABLE)) return refused;
    }
    // Only writability comes from the new flags; the other two stay as they were. An enumerable,
    // configurable member put with just PROP_WRITABLE ends up with all three.
    newFlags = (newFlags & PROP_WRITABLE) | (ownFlags & (PROP_ENUMERABLE | PROP_CONFIGURABLE));
    if (ownProp && newProp) {
        RaiseScriptError("these are both accessors i guess??");
    } else if (!ownProp && !newProp) {
        // A member neither configurable nor writable is frozen: it cannot regain PROP_WRITABLE or
        // change its value. Putting the same value again passes, for example with flags 0 on a
        // member that is only enumerable, and it stays enumerable.
        if (!(ownFlags & (PROP_CONFIGURABLE | PROP_WRITABLE)) &&
            ((newFlags & PROP_WRITABLE) || !SameValue(own, value)))
            return refused;
    }
    AssignValue(own, value);
    own->flags = newFlags;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Property operations

void GetOwnProperty(ZPObjectBase* object, RValue* result, const char* name) {
    // The result is unset when the object has no such member. Though the hook may come from a
    // prototype, it is asked about this object only.
    InitUnsetValue(result);
    result->flags = 0;
    if (GetOwnPropertyHook hook = FirstGetHook(object)) hook(object, result, name);
}

// The first answer that is not unset wins, so an own member holding undefined hides one of the
// same name further up. A script property is returned as it is; GetPropertyValue is the version
// that runs its getter.
void GetObjectProperty(ZPObjectBase* object, RValue* result, const char* name) {
    InitUnsetValue(result);
    result->flags = 0;
    for (ZPObjectBase* o = object; o; o = o->m_prototype) {
        GetOwnPropertyHook hook = FirstGetHook(o);
        // FirstGetHook has already searched the rest of the chain, so finding none here means no
        // prototype above could answer either.
        if (!hook) return;
        hook(o, result, name);
        if (result->Kind() != KIND_UNSET) return;
    }
}

bool HasObjectProperty(ZPObjectBase* object, const char* name) {
    RValue v;
    GetOwnProperty(object, &v, name);
    // Presence is judged by unset alone: a member whose value is undefined exists.
    if (v.Kind() != KIND_UNSET) return true;
    GetObjectProperty(object, &v, name);
    return v.Kind() != KIND_UNSET;
}

void GetPropertyValue(ZPObjectBase* self, RValue* result, const char* name) {
    GetObjectProperty(self, result, name);
    if (IsScriptProperty(result)) {
        // The property is taken out of `result` first, because that slot is cleared and then
        // receives the getter's value. The getter runs on `self` even when the property was found
        // on a prototype.
        RValue property = *result;
        InitUndefinedValue(result);
        CallPropertyGetter(self, result, &property);
    }
}

// Reads cells directly, with neither hooks nor getters. False means the question could not be
// asked (not a struct, or a name that is not a known string) and leaves `result` alone; a member
// that merely does not exist gives true and an unset result.
bool GetStructMemberByValue(const RValue* structValue, const RValue* nameValue, RValue* result) {
    const char* name = nameValue->Kind() == KIND_STRING ? ValueStringText(nameValue) : nullptr;
    int32_t id = name ? Variable_FindId(name) : -1;
    if (id < 0 || structValue->Kind() != KIND_STRUCT || !structValue->pObj) return false;
    RValue* cell = nullptr;
    for (ZPObjectBase* o = structValue->pObj; o && !cell; o = o->m_prototype) {
        cell = ObjectOwnMember(o, id);
        // A deleted cell must not end the search, so it is treated as not found and the loop moves
        // to the prototype.
        if (IsAbsent(cell)) cell = nullptr;
    }
    if (cell) {
        CopyValue(result, cell);
    } else {
        InitUnsetValue(result);
    }
    return true;
}

// Decides whether PutProperty may go ahead. An own member settles the matter: a script property
// needs a setter, a data member needs PROP_WRITABLE.
bool CanPutProperty(ZPObjectBase* object, const char* name) {
    RValue* own = ObjectOwnMember(object, Variable_FindId(name));
    if (!IsAbsent(own)) {
        if (IsScriptProperty(own)) return PropertySlotMethod(own, 1) != nullptr;
        return (own->flags & PROP_WRITABLE) != 0;
    }
    if (object->m_prototype) {
        RValue inherited;
        GetObjectProperty(object->m_prototype, &inherited, name);
        // A read-only data member on a prototype blocks the write even though the object has no
        // such member itself. An inherited script property or undefined value falls through to the
        // extensible test.
        if (inherited.Kind() != KIND_UNSET && inherited.Kind() != KIND_UNDEFINED &&
            !IsScriptProperty(&inherited))
            return (inherited.flags & PROP_WRITABLE) != 0;
    }
    return (object->m_flags & OBJ_FLAG_EXTENSIBLE) != 0;
}

// The flags of the caller's value are overwritten on the way, since that is how the put hook
// receives them.
void PutProperty(ZPObjectBase* object, RValue* value, const char* name, bool throwOnFail) {
    if (!CanPutProperty(object, name)) {
        if (throwOnFail) RaiseScriptError("NoMessage");
        return;
    }
    RValue* own = ObjectOwnMember(object, Variable_FindId(name));
    // The name is absent here or bound to an accessor, so the whole chain is searched for a script
    // property. One found on a prototype takes the write, with `object` as self, and no own member
    // is made.
    if (IsAbsent(own) || IsScriptProperty(own)) {
        RValue found;
        GetObjectProperty(object, &found, name);
        if (IsScriptProperty(&found)) {
            CallPropertySetter(object, value, &found);
            return;
        }
        value->flags = FLAGS_ALL;
        FirstPutHook(object)(object, name, value, throwOnFail);
        return;
    }
    // Assigning to an existing member keeps its flags: the hook is given the member's own, so
    // nothing but the value changes.
    value->flags = own->flags;
    if (IsArgumentsObject(object) && IsDigits(name)) {
        RValue* store = object->GetMemberRef(1);
        int n = atoi(name);
        if (store->Kind() == KIND_STRUCT && store->pObj && n >= 0 && (uint32_t)n < store->pObj->m_slotCount) {
            RValue* e = store->pObj->GetMemberRef(n);
            AssignValue(e, value);
        }
        return;
    }
    FirstPutHook(object)(object, name, value, throwOnFail);
}

// Strict sameness, with no conversion between kinds: a number 1 and an int32 1 differ. Kinds
// without a case of their own, arrays and booleans among them, never compare equal, not even to
// themselves.
bool SameValue(const RValue* a, const RValue* b) {
    uint32_t ka = a->Kind(), kb = b->Kind();
    if (ka != kb || ka > 15) return false;
    switch (ka) {
    case KIND_NUMBER:
    case KIND_INT64:
    case KIND_REF:
        // Numbers are compared by their bits: 0.0 and -0.0 differ, while a NaN equals a NaN with
        // the same bits.
        return a->v64 == b->v64;
    case KIND_INT32:
        return a->v32 == b->v32;
    case KIND_STRING: {
        const char* x = ValueStringText(a);
        const char* y = ValueStringText(b);
        // When either text is null the two are the same only if both are.
        return x && y ? strcmp(x, y) == 0 : x == y;
    }
    case KIND_UNDEFINED:
    case KIND_NULL:
        return true;
    case KIND_STRUCT:
        return a->pObj == b->pObj;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Calls

int InvokeMethodValue(CInstance* self, CInstance* other, RValue* result, const RValue* function, int argc,
                      RValue* args) {
    // Answers 1 when the value is not a method object, and nothing has then been run. Otherwise
    // the answer is that of CallMethodObject.
    CScriptRef* m = StructMethodOf(function);
    if (!m) return 1;
    return CallMethodObject(self, other, result, m, argc, args);
}

int InvokeMethodOnSelf(ZPObjectBase* object, RValue* result, const RValue* function, int argc, RValue* args) {
    return InvokeMethodValue(AsSelf(object), AsSelf(object), result, function, argc, args);
}

int CallMethodObject(CInstance* self, CInstance* other, RValue* result, CScriptRef* method, int argc,
                     RValue* args) {
    // A bound method ignores the caller's self and runs on the object it was bound to; `other`
    // stays the caller's. BindConstructed relies on this to make a constructor body run on the new
    // struct.
    if (method->m_boundSelf.Kind() == KIND_STRUCT && method->m_boundSelf.pObj)
        self = AsSelf(method->m_boundSelf.pObj);
    if (argc < 0) argc = 0;
    if (method->m_script) {
        if (g_VMCallMethod) return g_VMCallMethod(self, other, result, method, argc, args);
        return 0;
    }
    // Entered after the bound self was applied, so it names the object the method really runs on.
    CurrentContainerScope guard(SelfObject(self));
    if (method->m_nativeRoutine) {
        CallBuiltinRoutine(method->m_nativeRoutine, method->m_nativeArgc, *result, self, other, argc, args);
    } else if (method->m_compiledRoutine) {
        // Compiled routines take an array of pointers to the arguments, not the arguments
        // themselves. Up to 16 fit on the stack; the 17th makes the array a heap block.
        RValue* local[16];
        RValue** ptrs = argc <= 16 ? local
                                   : static_cast<RValue**>(MemAlloc(sizeof(RValue*) * (uint64_t)argc,
                                                                    __FILE__, __LINE__, false));
        for (int i = 0; i < argc; ++i)
            ptrs[i] = &args[i];
        // The destructor frees the heap block on every way out, including an error thrown from
        // inside the routine.
        struct Free {
            RValue** p;
            RValue** local;
            ~Free() {
                if (p != local) MemFree(p);
            }
        } freePtrs{ptrs, local};
        method->m_compiledRoutine(self, other, *result, argc, ptrs);
    }
    return 0;
}

// A method object is callable, and so is a number that names a function: builtins are numbered
// from 0 to g_BuiltinFunctionCount - 1, scripts from FUNCTION_INDEX_SCRIPT_BASE up. A reference
// has to be of the script type before its index is considered.
bool IsCallableValue(const RValue* value) {
    switch (value->Kind()) {
    case KIND_STRUCT:
        return StructMethodOf(value) != nullptr;
    case KIND_NUMBER:
    case KIND_INT32:
    case KIND_INT64:
    case KIND_BOOL:
    case KIND_REF: {
        if (value->Kind() == KIND_REF && RefValueType(value) != REF_SCRIPT) return false;
        int32_t n = value->Kind() == KIND_REF ? RefValueIndex(value) : ValueToInt32(value);
        return (n >= 0 && n < g_BuiltinFunctionCount) ||
               (n >= FUNCTION_INDEX_SCRIPT_BASE && Script_Exists(n));
    }
    default:
        return false;
    }
}

// A property without a getter reads as undefined. The getter is looked up before `result` is
// cleared.
void CallPropertyGetter(ZPObjectBase* self, RValue* result, const RValue* property) {
    CScriptRef* getter = PropertySlotMethod(property, 0);
    InitUndefinedValue(result);
    if (getter) RunAccessorMethod(self, getter, result, 0, nullptr);
}

// Turns a raw cell into the value script would see. The cell may be a built-in accessor, a script
// property or plain data, and in each case the caller must release what it gets.
void ReadMemberValue(ZPObjectBase* owner, RValue* cell, RValue* result) {
    if (IsAccessorProperty(cell))
        GetAccessorWhole(result, cell, AsSelf(owner), WholeValueIndex);
    else if (IsScriptProperty(cell))
        CallPropertyGetter(owner, result, cell);
    else
        CopyValue(result, cell);
}

void CallPropertySetter(ZPObjectBase* self, RValue* value, const RValue* property) {
    CScriptRef* setter = PropertySlotMethod(property, 1);
    // Writing to a property without a setter is silently dropped.
    if (!setter) return;
    RValue ignored;
    InitUndefinedValue(&ignored);
    RunAccessorMethod(self, setter, &ignored, 1, value);
    // Whatever the setter returned is released here; the caller never sees it.
    FreeValue(&ignored);
}

// ---------------------------------------------------------------------------------------------
// "Arguments" objects

void ArgumentsGetOwnProperty(ZPObjectBase* object, RValue* result, const char* name) {
    // Numeric names are answered from the store in member 1; "length", "callee" and the rest use
    // the default hook. An index past the store gives unset rather than undefined, so the lookup
    // goes on to the prototype.
    if (IsDigits(name)) {
        RValue* store = object->GetMemberRef(1);
        int n = atoi(name);
        if (store->Kind() == KIND_STRUCT && store->pObj && n >= 0 && (uint32_t)n < store->pObj->m_slotCount) {
            *result = *store->pObj->GetMemberRef(n);
            return;
        }
        InitUnsetValue(result);
        return;
    }
    DefaultPropertyHook(object, result, name);
}

// Builds the object a method sees as its arguments. The elements are copies, so changing one does
// not change the caller's values.
ZPObjectBase* MakeArgumentsObject(CScriptRef* method, int argc, RValue* args) {
    RValue v;
    NewObjectValue(&v);
    ZPObjectBase* a = v.pObj;
    a->m_className = "Arguments";
    a->m_getOwnProperty = ArgumentsGetOwnProperty;
    // This is the number of arguments actually passed, which may be smaller than the store made
    // below.
    AddStructMemberReal(a, "length", argc, FLAGS_HIDDEN);
    int length = argc;
    // A method's "length" is an argument count (at most 0x1FFF): a larger number, or one that is not
    // an integer at all, never sizes the store beyond that.
    if (RValue* len = FindStructMemberRef(method, "length");
        len && len->Kind() == KIND_NUMBER && len->val > length)
        length = len->val < 0x1FFF ? TruncToInt32(len->val) : (length > 0x1FFF ? length : 0x1FFF);
    // The store has a slot for each declared argument, even those not passed: two arguments to a
    // method of length 3 give three slots, the last undefined, while "length" still reads 2.
    ZPObjectBase* store = AllocObjectFromPool((uint32_t)length, KIND_UNDEFINED, OBJECT_KIND_STRUCT, false);
    // The hooks find the store by this fixed member number, so it must stay at 1.
    RValue* slot1 = a->GetMemberRef(1);
    slot1->flags = 0;
    InitObjectValue(slot1, store);
    GCWriteBarrier(a, store);
    for (int i = argc - 1; i >= 0; --i) {
        RValue* e = store->GetMemberRef(i);
        CopyValue(e, &args[i]);
        e->flags = FLAGS_ALL;
    }
    RValue callee;
    callee.flags = FLAGS_HIDDEN;
    InitObjectValue(&callee, method);
    // DefaultPutProperty copies these flags to the new member, so they have to be right after
    // InitObjectValue has filled in the value.
    callee.flags = FLAGS_HIDDEN;
    FirstPutHook(a)(a, "callee", &callee, false);
    return a;
}

// ---------------------------------------------------------------------------------------------
// Text form

char* StructToText(ZPObjectBase* object) {
    // The caller frees the text with MemFree and must be ready for null. A struct with nothing to
    // show gives "{  }", the text StructToString also uses when there is no self.
    char* buf = nullptr;
    char* pos = nullptr;
    int32_t cap = 0;
    TextBuffer_AppendText(&pos, &buf, &cap, "{ ");
    bool first = true;
    ForEachMember(object,
                  [&](int32_t id, RValue* v) { AppendMember(&pos, &buf, &cap, &first, object, id, v); });
    // From the prototypes only built-in accessors are shown, read with the printed object as
    // owner; inherited methods and plain data are left out.
    for (ZPObjectBase* p = object->m_prototype; p; p = p->m_prototype) {
        ForEachMember(p, [&](int32_t id, RValue* v) {
            if (IsAccessorProperty(v)) AppendMember(&pos, &buf, &cap, &first, object, id, v);
        });
    }
    TextBuffer_AppendText(&pos, &buf, &cap, " }");
    if (TextBuffer_Refused(cap)) { // reported: no part of the text stands for the whole
        MemFree(buf);
        return nullptr;
    }
    return buf;
}

void StructToString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    ZPObjectBase* o = SelfObject(self);
    if (!o) {
        SetStringValue(&result, "{  }");
        return;
    }
    char* text = StructToText(o);
    SetStringValue(&result, text);
    MemFree(text);
}

// ---------------------------------------------------------------------------------------------
// Compiler intrinsics

namespace {
RValue* ArgOrNull(int argc, RValue* args, int i) {
    return i < argc ? &args[i] : nullptr;
}

// Releases what the result held before. The object may be null, as F_NullObject passes it and as
// F_GetInstance does when it finds nothing.
void SetObjectResult(RValue& result, ZPObjectBase* o) {
    FreeValue(&result);
    result.flags = 0;
    InitObjectValue(&result, o);
}

void F_NewKWLArray(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    // Set to 0 while the array is made and filled, and put back at the end, so the caller's array
    // owner is unaffected.
    intptr_t savedOwner = g_ArrayOwner;
    g_ArrayOwner = 0;
    CurrentContainerScope guard(SelfObject(self));
    RValueArray* a = NewArrayRecord();
    // If the array cannot grow it stays empty and is still returned.
    if (argc > 0 && ArrayGrow(a, argc)) {
        a->length = argc;
        for (int i = argc - 1; i >= 0; --i)
            CopyValue(a->Item(i), &args[i]);
    }
    FreeValue(&result);
    result.flags = 0;
    result.kind = KIND_ARRAY;
    result.pArray = a;
    g_ArrayOwner = savedOwner;
}

void F_This(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    SetObjectResult(result, SelfObject(self));
}
void F_Other(RValue& result, CInstance*, CInstance* other, int, RValue*) {
    SetObjectResult(result, SelfObject(other));
}
void F_Global(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetObjectResult(result, g_GlobalObject);
}

void F_Print(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    char* text = ValueToTextAlloc(&args[0]);
    if (DebugConsole) DebugConsole->Output("%s", text ? text : "");
    MemFree(text);
}

void F_Fail(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // The error may be thrown to a catch and never return here: the text is released before it is
    // raised (the message is cut at the error's own size anyway).
    std::string message;
    if (char* text = argc >= 1 ? ValueToTextAlloc(&args[0]) : nullptr) {
        message = text;
        MemFree(text);
    }
    RaiseScriptErrorText(message.c_str());
}

// args[0] is the function and the rest are its arguments. It runs m_construct, which native
// function objects have; F_NewKWLObject is the path for constructors written in script.
void F_New(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    RValue* callee = ArgOrNull(argc, args, 0);
    if (!callee || callee->Kind() == KIND_UNSET) {
        ThrowReferenceError("Trying to find a constructor which does not exist");
        return;
    }
    if (callee->Kind() != KIND_STRUCT || !callee->pObj) {
        RaiseScriptError("Trying to construct something which isn't an object");
        return;
    }
    CScriptRef* m = StructMethodOf(callee);
    if (!m) {
        RaiseScriptError("Trying to construct something that isn't a function");
        return;
    }
    if (!m->m_construct) {
        RaiseScriptError("Trying to construct something that does not have a constructor");
        return;
    }
    CurrentContainerScope guard(m);
    // A callee was found, so argc is at least 1 and argc - 1 cannot go below zero. The constructor
    // gets the method itself as its self.
    m->m_construct(result, AsSelf(m), other, argc - 1, args + 1);
}

// Releases the value in the argument slot and leaves undefined there. No member is looked up or
// removed.
void F_Delete(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc >= 1) {
        FreeValue(&args[0]);
        InitUndefinedValue(&args[0]);
    }
    FreeValue(&result);
    InitUndefinedValue(&result);
}

void F_Null(RValue& result, CInstance*, CInstance*, int, RValue*) {
    FreeValue(&result);
    result.v64 = 0;
    result.flags = 0;
    result.kind = KIND_NULL;
}
void F_NullObject(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetObjectResult(result, nullptr);
}

// Turns a `self`-like number or a reference into the object behind it; a struct is passed through.
// Whatever cannot be resolved gives a null object rather than an error.
void F_GetInstance(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    ZPObjectBase* found = nullptr;
    if (argc >= 1) {
        if (args[0].Kind() == KIND_STRUCT) {
            found = args[0].pObj;
        } else {
            // Negative numbers are special targets, 0 to 99999 ask for the first instance of that
            // object index, and 100000 and above name one instance: 7 goes to gatherObject, 100007
            // to findInstance. The g_WithInstances functions may be unset, which counts as not
            // found.
            int32_t t = args[0].Kind() == KIND_REF ? RefValueIndex(&args[0]) : ValueToInt32(&args[0]);
            CInstance* buf[1];
            if (t == -1)
                found = SelfObject(self);
            else if (t == -2)
                found = SelfObject(other);
            else if (t == -5)
                found = g_GlobalObject;
            else if (t == -3 && g_WithInstances.gatherRoom && g_WithInstances.gatherRoom(buf, 1) > 0)
                found = SelfObject(buf[0]);
            else if (t >= 0 && t < 100000 && g_WithInstances.gatherObject &&
                     g_WithInstances.gatherObject(t, buf, 1) > 0)
                found = SelfObject(buf[0]);
            else if (t >= 100000 && g_WithInstances.findInstance)
                found = SelfObject(g_WithInstances.findInstance(t));
        }
    }
    SetObjectResult(result, found);
}

void F_NewProperty(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ZPObjectBase* p =
        AllocObjectFromPool(g_DefaultStructSlots, DEFAULT_MEMBER_KIND, OBJECT_KIND_SCRIPT_PROPERTY, false);
    // Member 0 the getter, member 1 the setter; the arguments come as (setter, getter).
    for (int slot = 0; slot < 2; ++slot) {
        // The order is swapped here: a call with (s, g) puts g in member 0 and s in member 1,
        // where PropertySlotMethod expects them. A missing argument leaves the cell as it was
        // allocated.
        RValue* src = ArgOrNull(argc, args, slot == 0 ? 1 : 0);
        RValue* cell = p->GetMemberRef(slot);
        if (src && src->Kind() == KIND_STRUCT && src->pObj) {
            cell->pObj = src->pObj;
            cell->flags = 0;
            cell->kind = KIND_ACCESSOR;
            GCWriteBarrier(p, src->pObj);
        }
    }
    SetObjectResult(result, p);
}
} // namespace

// Ties a new struct to its constructor and must come before the body runs. The struct inherits
// from the method's statics, and the method's self becomes the struct until the next construction
// replaces it.
void BindConstructed(ZPObjectBase* obj, CScriptRef* m) {
    obj->m_prototype = m->m_staticObject;
    GCWriteBarrierIntoYoung(obj, m->m_staticObject);
    // What the method was bound to is a struct (nothing to release) unless something else was put there.
    if (ReleaseDoesWork(m->m_boundSelf.kind)) FreeValue(&m->m_boundSelf);
    m->m_boundSelf.pObj = obj;
    m->m_boundSelf.flags = 0;
    m->m_boundSelf.kind = KIND_STRUCT;
    // The method is old and takes each struct it makes: once it is in every remembered set below its
    // generation, its barrier records nothing outside a collection, and the call is left out.
    if (!(m->m_flags & OBJ_FLAG_REMEMBERED_BELOW) || g_GCPhase == 1 || !IsMainThread())
        GCWriteBarrier(m, obj);
    // Compiled methods may carry no m_script, so the script is found from the routine's address.
    // If none is found the struct keeps the class name "Object".
    CScript* script =
        m->m_script ? m->m_script
                    : (m->m_compiledRoutine ? Script_FindByCompiledFunction(m->m_compiledRoutine) : nullptr);
    if (script) {
        obj->m_className = script->m_name;
        if (m->m_staticObject) m->m_staticObject->m_className = script->m_name;
    }
}

// args[0] is the constructor, as a method object or a function number, and the rest are its
// arguments. The struct is placed in `result` before the constructor runs, and whatever the
// constructor returns is thrown away.
void F_NewKWLObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    NewObjectValue(&result);
    ZPObjectBase* obj = result.pObj;
    RValue* ctor = ArgOrNull(argc, args, 0);
    if (!ctor || ctor->Kind() == KIND_UNSET) {
        ThrowReferenceError("Trying to find a constructor which does not exist");
        return;
    }
    if (ctor->Kind() != KIND_STRUCT) {
        int32_t n = ctor->Kind() == KIND_REF ? RefValueIndex(ctor) : ValueToInt32(ctor);
        if (n >= FUNCTION_INDEX_SCRIPT_BASE && Script_Exists(n) && g_GlobalObject) {
            const char* name = Script_GetName(n); // without the "kwl_Script_" prefix
            // A constructor given by number is wrapped in a method object once and kept as a
            // global under the script's name. Later calls find it there, so they share one method
            // object and its statics.
            RValue* global = GetStructMemberRef(g_GlobalObject, name);
            if (global->Kind() == KIND_UNSET) {
                NewBuiltinMethodValue(global, n);
                global->flags = FLAGS_ALL;
                GCWriteBarrier(g_GlobalObject, global->pObj);
            }
            ctor = global;
        }
    }
    CScriptRef* m = StructMethodOf(ctor);
    if (!m) {
        RaiseScriptError("Trying to construct something that isn't a function");
        return;
    }
    if (!(m->m_flags & OBJ_FLAG_CONSTRUCTOR))
        RaiseScriptError("target function for 'new' must be a constructor");
    // The constructor itself is not counted: argc 4 gives three arguments, taken from args[1] to
    // args[3].
    int n = argc > 1 ? argc - 1 : 0;
    RValue* local[16];
    RValue** ptrs =
        n <= 16 ? local
                : static_cast<RValue**>(MemAlloc(sizeof(RValue*) * (uint64_t)n, __FILE__, __LINE__, false));
    for (int i = 0; i < n; ++i)
        ptrs[i] = &args[i + 1];
    struct Free {
        RValue** p;
        RValue** local;
        ~Free() {
            if (p != local) MemFree(p);
        }
    } freePtrs{ptrs, local};
    // RunCompiledConstructor does its own binding, so this path leaves before BindConstructed
    // below.
    if (m->m_compiledRoutine) {
        RunCompiledConstructor(obj, m, self, n, ptrs);
        return;
    }
    BindConstructed(obj, m);
    CurrentContainerScope guard(obj);
    RValue ignored;
    InitUndefinedValue(&ignored);
    // `ctor` may point at the global's own cell, which the constructor can reassign; the call
    // works from a copy.
    RValue callable = *ctor;
    CallMethodValue(AsSelf(obj), self, ignored, n, callable, ptrs);
    FreeValue(&ignored);
}

namespace {
// Shared by the two entry points below. m_compiledRoutine is called without a test, so callers
// must pass a method that has one, and `args` must already be an array of pointers.
[[gnu::always_inline]] inline void RunConstructorOn(ZPObjectBase* obj, CScriptRef* m, CInstance* caller,
                                                    int argc, RValue** args) {
    BindConstructed(obj, m);
    CurrentContainerScope guard(obj);
    RValue ignored;
    InitUndefinedValue(&ignored);
    // The call of a method value for a compiled routine: it runs on its bound self, the new struct.
    m->m_compiledRoutine(AsSelf(obj), caller, ignored, argc, args);
    if (ReleaseDoesWork(ignored.kind)) FreeValue(&ignored);
}
} // namespace

void RunCompiledConstructor(ZPObjectBase* obj, CScriptRef* m, CInstance* caller, int argc, RValue** args) {
    RunConstructorOn(obj, m, caller, argc, args);
}

// Makes the struct and constructs it in one step. The old content of `made` is not released, and
// neither the constructor flag nor the routine is checked here.
void NewCompiledConstructed(RValue* made, CScriptRef* m, CInstance* caller, int argc, RValue** args) {
    MakeObjectValue(made);
    RunConstructorOn(made->pObj, m, caller, argc, args);
}

// The three integer kinds count as "number", null as "object", and a struct holding a method as
// "function". Kinds not listed, arrays among them, give "[[unknown]]".
void F_Typeof(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const char* name = "undefined";
    if (argc >= 1) {
        switch (args[0].Kind()) {
        case KIND_NUMBER:
        case KIND_INT32:
        case KIND_INT64:
        case KIND_REF:
            name = "number";
            break;
        case KIND_STRING:
            name = "string";
            break;
        case KIND_UNDEFINED:
        case KIND_UNSET:
            name = "undefined";
            break;
        case KIND_STRUCT:
            name = StructMethodOf(&args[0]) ? "function" : "object";
            break;
        case KIND_NULL:
            name = "object";
            break;
        case KIND_BOOL:
            name = "boolean";
            break;
        default:
            name = "[[unknown]]";
            break;
        }
    }
    FreeValue(&result);
    MakeConstStringValue(&result, name);
}

// The arguments come with the right-hand side first: args[0] is the constructor, args[1] the value
// tested.
void F_Instanceof(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue* ctor = ArgOrNull(argc, args, 0);
    RValue* value = ArgOrNull(argc, args, 1);
    if (!value || value->Kind() == KIND_UNSET) {
        ThrowReferenceError("lhs of instanceof does not exist");
        return;
    }
    if (!ctor || ctor->Kind() == KIND_UNSET) {
        ThrowReferenceError("rhs of instanceof does not exist");
        return;
    }
    FreeValue(&result);
    // The answer is false from here on, so the error paths below leave a valid result.
    AssignBool(&result, 0);
    if (ctor->Kind() != KIND_STRUCT || !ctor->pObj) {
        RaiseScriptError("Trying to look for instances of something which isn't an object");
        return;
    }
    CScriptRef* m = StructMethodOf(ctor);
    if (!m) {
        RaiseScriptError("Trying to find instances of something which isn't a function (2)");
        return;
    }
    if (!m->m_hasInstance) {
        RaiseScriptError("Trying to find instances of something which isn't a function (1)");
        return;
    }
    int r = m->m_hasInstance(m, value);
    if (r == 2)
        RaiseScriptError("Left-hand side of instanceof is not an object");
    else if (r == 1)
        AssignBool(&result, 1);
}

// The arguments are name and value pairs. With argc 5 the pairs start at 0 and 2, and the unpaired
// args[4] is ignored; a repeated name keeps its last value.
void F_NewObject(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    NewObjectValue(&result);
    ZPObjectBase* o = result.pObj;
    CurrentContainerScope guard(SelfObject(self));
    for (int i = 0; i + 1 < argc; i += 2) {
        const char* name = ValueStringText(&args[i]);
        if (!name) continue;
        RValue* cell = o->GetMemberRef(Variable_FindOrAddByText(name));
        AssignValue(cell, &args[i + 1]);
        cell->flags = FLAGS_ALL;
        if (args[i + 1].Kind() == KIND_STRUCT && args[i + 1].pObj) GCWriteBarrier(o, args[i + 1].pObj);
    }
}

// Makes the running constructor's statics inherit from its parent's. Lookups on a child struct
// then go from the struct to its own statics and on to the parent's.
void F_CopyStatic(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // The function running now: the innermost compiled frame names its script.
    CScript* current = g_ScriptFrameTop ? Script_Get(Script_FindByName(g_ScriptFrameTop->name)) : nullptr;
    ZPObjectBase* statics = nullptr;
    if (current) {
        // The running script may not have statics yet, so they are created here to give the link
        // something to hang on.
        if (!current->m_staticObject) {
            current->m_staticObject = NewStaticStruct();
            current->m_staticObject->m_className = current->m_name;
        }
        statics = current->m_staticObject;
    } else {
        // Bytecode: the unit running now (the event's own unit is only the outermost), whose statics
        // are those its script's structs take as prototype.
        const CCode* running = nullptr;
        CCode* unit =
            VM_DebugPosition(&running, nullptr, nullptr) ? const_cast<CCode*>(running) : g_CurrentCodeUnit;
        if (unit) statics = CCode_GetUnitStatics(unit);
    }
    if (!statics || argc < 1) return;
    // The parent comes as a function reference (pushref) or its number; its statics are made now when
    // no struct of it was made yet, so that a child made first still inherits.
    const int32_t n = args[0].Kind() == KIND_REF ? RefValueIndex(&args[0]) : ValueToInt32(&args[0]);
    CScript* parent = Script_Get(n);
    ZPObjectBase* parentStatics = parent ? parent->m_staticObject : nullptr;
    if (parent && !parentStatics && parent->m_code) parentStatics = CCode_GetUnitStatics(parent->m_code);
    // Linking statics to themselves would make the prototype walks loop for ever.
    if (!parentStatics || parentStatics == statics) return;
    statics->m_prototype = parentStatics;
    GCWriteBarrier(statics, parentStatics);
}

// Names between "@@" are for calls the compiler generates; a few names share one routine, such as
// the four for F_Fail and the two for F_Global. The number is the argument count, with -1 for the
// routines that read `argc` to take a varying number.
void RegisterCompilerIntrinsics() {
    InstallExceptionHooks();
    AddBuiltinFunction("@@NewKWLObject@@", F_NewKWLObject, -1, false);
    AddBuiltinFunction("@@NewKWLArray@@", F_NewKWLArray, -1, false);
    AddBuiltinFunction("@@This@@", F_This, 0, false);
    AddBuiltinFunction("@@Global@@", F_Global, 0, false);
    AddBuiltinFunction("@@try_hook@@", F_TryHook, 2, false);
    AddBuiltinFunction("@@try_unhook@@", F_TryUnhook, 0, false);
    AddBuiltinFunction("@@throw@@", F_Throw, 1, false);
    AddBuiltinFunction("@@finish_catch@@", F_FinishCatch, 0, false);
    AddBuiltinFunction("@@finish_finally@@", F_FinishFinally, 0, false);
    AddBuiltinFunction("$PRINT", F_Print, 1, false);
    AddBuiltinFunction("$FAIL", F_Fail, 1, false);
    AddBuiltinFunction("$ERROR", F_Fail, 1, false);
    AddBuiltinFunction("ERROR", F_Fail, 1, false);
    AddBuiltinFunction("testFailed", F_Fail, 1, false);
    AddBuiltinFunction("@@typeof@@", F_Typeof, 1, false);
    AddBuiltinFunction("@@new@@", F_New, -1, false);
    AddBuiltinFunction("@@delete@@", F_Delete, 1, false);
    AddBuiltinFunction("exception_unhandled_handler", F_ExceptionUnhandledHandler, 1, false);
    AddBuiltinFunction("@@instanceof@@", F_Instanceof, 2, false);
    AddBuiltinFunction("@@Null@@", F_Null, 0, false);
    AddBuiltinFunction("@@NullObject@@", F_NullObject, 0, false);
    AddBuiltinFunction("@@Other@@", F_Other, 0, false);
    AddBuiltinFunction("@@GetInstance@@", F_GetInstance, 1, false);
    AddBuiltinFunction("@@GlobalScope@@", F_Global, 0, false);
    AddBuiltinFunction("@@NewObject@@", F_NewObject, -1, false);
    AddBuiltinFunction("@@NewProperty@@", F_NewProperty, 2, false);
    AddBuiltinFunction("@@CopyStatic@@", F_CopyStatic, 1, false);
}
