/*
 * Implements the value-type builtins: kind tests, conversions, handle parsing, method values and
 * weak references. Function numbers and method objects are translated into each other here,
 * through the script table, the builtin table and a cache of unbound methods. Facts owned by other
 * subsystems, such as resource counts and object names, come through two service tables that start
 * out empty and must be filled before those checks can succeed. Many builtins signal "no answer"
 * by returning without writing the result, so the value the caller put there beforehand is what
 * the script sees.
 */
#include "Files/Function/Function_Type.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_ObjectConvert.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_HeldValues.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/DS_Registry.h"
#include "Files/Support/Support_Utf8.h"
#include "Platform/IntMap.h"
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// An entry left null counts as "nothing exists": BelowCount takes the count as 0, and asset and
// time source checks fail.
RefValidityServices g_RefValidityServices = {};
// Without these callbacks is_instanceof is false for instances, and method_get_self gives -4 for a
// method bound to one.
InstanceTypeServices g_InstanceTypeServices = {};

namespace {

// Function index -> the unbound method object made for it; every entry lives for the whole run.
IntMap<ZPObjectBase*> g_MethodValueCache;

void SetBool(RValue& r, bool b) {
    InitBoolValue(&r, b ? 1 : 0);
}
void SetObject(RValue& r, ZPObjectBase* obj) {
    r.flags = 0;
    InitObjectValue(&r, obj);
}

// Can return null for a struct value too, because F_Method produces struct values with a null
// object; callers therefore test the pointer.
ZPObjectBase* StructObject(const RValue* v) {
    return v->Kind() == KIND_STRUCT ? v->pObj : nullptr;
}

CScriptRef* MethodObject(const RValue* v) {
    ZPObjectBase* o = StructObject(v);
    return (o && o->m_kind == OBJECT_KIND_SCRIPTREF) ? static_cast<CScriptRef*>(o) : nullptr;
}

// The script a method object runs, from its record or its compiled routine.
CScript* ScriptOfMethod(CScriptRef* m) {
    // The direct record is preferred, and the compiled routine is looked up otherwise. A null
    // result for a method object is how F_Method recognises a builtin function object.
    if (m->m_script) return m->m_script;
    if (m->m_compiledRoutine) return Script_FindByCompiledFunction(m->m_compiledRoutine);
    return nullptr;
}

// The script a function number names: 100000 + index, or a code index below 100000.
CScript* ScriptOfFunctionIndex(int32_t i) {
    // With the base of 100000, 100003 means script slot 3, while 42 means the script whose code
    // index is 42. Callers filter out -1 first.
    return i >= FUNCTION_INDEX_SCRIPT_BASE ? Script_Get(i - FUNCTION_INDEX_SCRIPT_BASE)
                                           : Script_FindByCodeIndex(i);
}

// The first instance a target selects: -1 self, -2 other, -3 all, an instance id, an object index.
ZPObjectBase* FirstInstanceOfTarget(int32_t target, CInstance* self, CInstance* other) {
    // Stays null for targets that match no branch, such as -4 or -16, and when the needed callback
    // is not set. Numbers from 100000 up are instance ids; 0 to 99999 are object indexes.
    CInstance* found = nullptr;
    if (target == -1) {
        found = self;
    } else if (target == -2) {
        found = other;
    } else if (target >= 100000) {
        if (g_WithInstances.findInstance) found = g_WithInstances.findInstance(target);
    } else if (target == -3 || target >= 0) {
        // The gather calls are told the buffer holds 64 entries, and just the first one is used,
        // so the cap does not affect the answer.
        CInstance* list[64];
        int n = 0;
        if (target == -3 && g_WithInstances.gatherRoom) n = g_WithInstances.gatherRoom(list, 64);
        if (target >= 0 && g_WithInstances.gatherObject) n = g_WithInstances.gatherObject(target, list, 64);
        if (n > 0) found = list[0];
    }
    // A reinterpret_cast adjusts no address, so ZPObjectBase has to sit at the very start of
    // CInstance.
    return reinterpret_cast<ZPObjectBase*>(found);
}

// A null binding leaves the method unbound. Otherwise the write barrier tells the collector that m
// now refers to the binding, and it must accompany the store.
void SetBoundSelf(CScriptRef* m, ZPObjectBase* binding) {
    if (!binding) return;
    m->m_boundSelf.flags = 0;
    InitObjectValue(&m->m_boundSelf, binding);
    GCWriteBarrier(m, binding);
}

// Only unbound methods belong here: the key is the function index alone, so a bound one would be
// handed to callers with a different binding. The map is built on first use, and the global
// container keeps the object reachable for the collector.
void CacheMethod(int32_t i, ZPObjectBase* obj) {
    if (!g_MethodValueCache.slots) IntMap_Init(&g_MethodValueCache, 8);
    IntMap_Insert(&g_MethodValueCache, (uint32_t)i, obj);
    AddToGlobalContainer(obj);
}

// A method value of a script (step 4 of `method`).
void MakeScriptMethod(RValue& result, CScript* script, ZPObjectBase* binding) {
    NewEmptyMethodValue(&result);
    CScriptRef* m = static_cast<CScriptRef*>(result.pObj);
    m->m_className = "method";
    // Statics belong to the script, not to the method value. They are taken from the script, then
    // from its code, and created only if neither has them.
    ZPObjectBase* statics = script->m_staticObject;
    CCode* code = script->GetCode();
    if (!statics && code) statics = code->m_staticObject;
    if (!statics) {
        statics = NewStaticStruct();
        statics->m_className = script->m_name;
    }
    // Writing the struct back to both places makes later method values of this script share the
    // same statics; without it each call could create a fresh set.
    script->m_staticObject = statics;
    if (code) code->m_staticObject = statics;
    m->m_prototype = GetMethodPrototype();
    GCWriteBarrier(m, m->m_prototype);
    m->m_name = script->m_name;
    m->m_staticObject = statics;
    GCWriteBarrier(m, statics);
    // The top bit of the code index marks a constructor and is carried over as an object flag.
    if ((uint32_t)script->m_codeIndex & 0x80000000u) m->m_flags |= OBJ_FLAG_CONSTRUCTOR;
    SetBoundSelf(m, binding);
    // Just one of the two fields is set. ScriptOfMethod and Method_GetFunctionIndex both depend on
    // this to choose how they find the script.
    if (script->m_compiled)
        m->m_compiledRoutine = script->m_compiled->Script();
    else
        m->m_script = script;
}

// The prototype's name wins over the object's own. The prefixes are removed in order, since
// stripping the 11 characters of the first can expose the second: "kwl_Script_Enemy" gives
// "Enemy", and "kwl_Script____struct___5" gives "struct".
const char* ClassNameForInstanceOf(ZPObjectBase* o) {
    const char* name = o->m_prototype ? o->m_prototype->m_className : o->m_className;
    if (!name) return o == g_GlobalObject ? "global" : "<unknown>";
    if (strncmp(name, "kwl_Script_", 11) == 0) name += 11;
    if (strncmp(name, "___struct___", 12) == 0) return "struct";
    return name;
}

// A null name equals nothing, not even another null.
bool TextEquals(const char* a, const char* b) {
    return a && b && strcmp(a, b) == 0;
}

bool BelowCount(int32_t index, int32_t (*count)()) {
    return index < (count ? count() : 0);
}

bool DsExists(int32_t bit, int32_t index) {
    // Held until the function returns, so the validity test runs under the lock. A type bit
    // without a case gives false, unlike the unknown types in Ref_IsValid.
    DsLockGuard lock;
    switch (bit) {
    case 0x01:
        return g_DsLists.Valid(index);
    case 0x02:
        return g_DsMaps.Valid(index);
    case 0x04:
        return g_DsGrids.Valid(index);
    case 0x08:
        return g_DsQueues.Valid(index);
    case 0x10:
        return g_DsStacks.Valid(index);
    case 0x20:
        return g_DsPriorities.Valid(index);
    default:
        return false;
    }
}

} // namespace

// ---- runner routines ----

bool Ref_IsValid(int32_t typeCode, int32_t index) {
    // A type code holds a family in bits 24 to 30 and a subtype in the low 24 bits. For example
    // 0x1000007 is family 0x1000000 with subtype 7, which asks assetName(7, index) for a name. Bit
    // 31 is ignored.
    const RefValidityServices& s = g_RefValidityServices;
    int32_t sub = typeCode & 0xFFFFFF;
    switch (typeCode & 0x7F000000) {
    case 0x1000000:
        return s.assetName && s.assetName(sub, index) != nullptr;
    case 0x2000000:
        return DsExists(sub, index);
    case 0x4000000:
        // These subtypes are checked against a count, meaning the index has to be below the number
        // handed out so far; it does not prove that the item still exists.
        switch (sub) {
        case 0x01:
            return BelowCount(index, s.nextInstanceId);
        case 0x02:
            return BelowCount(index, s.debugReferenceCount);
        case 0x04:
            return BelowCount(index, s.particleSystemCount);
        case 0x10:
            return BelowCount(index, s.particleTypeCount);
        default:
            // Subtypes and families with no check of their own are accepted, here and in the
            // defaults below, so a new type counts as valid until a case is added.
            return true;
        }
    case 0x8000000:
        switch (sub) {
        case 1:
            return BelowCount(index, s.bufferCount);
        case 2:
            return BelowCount(index, s.vertexBufferCount);
        case 3:
            return BelowCount(index, s.vertexFormatCount);
        case 4:
            return BelowCount(index, s.surfaceCount);
        case 5:
            return s.timeSourceExists && s.timeSourceExists(index);
        default:
            return true;
        }
    default:
        return true;
    }
}

// The reverse of ScriptOfFunctionIndex, done by linear search: scripts come back as 100000 plus
// their slot, builtins as their table position, and -1 means not callable or not found.
int32_t Method_GetFunctionIndex(const RValue* method) {
    if (!JS_IsCallable(method)) return -1;
    CScriptRef* m = MethodObject(method);
    if (!m) return -1;
    if (m->m_script || m->m_compiledRoutine) {
        // Searching from the top down means the highest slot wins if two entries match.
        for (int32_t i = Script_Count() - 1; i >= 0; --i) {
            CScript* s = Script_Get(i);
            if (!s) continue;
            if (m->m_script ? s == m->m_script
                            : (s->m_compiled && s->m_compiled->Script() == m->m_compiledRoutine))
                return i + FUNCTION_INDEX_SCRIPT_BASE;
        }
        // A method that has a script does not fall through to the builtin search.
        return -1;
    }
    // Matching is by routine address, so builtins sharing a routine can't be told apart. A method
    // made from either of the two bpm conversions gives the higher of their two indexes.
    for (int32_t i = g_BuiltinFunctionCount - 1; i >= 0; --i)
        if (m->m_nativeRoutine && g_BuiltinFunctions[i].routine == m->m_nativeRoutine) return i;
    return -1;
}

void Method_ClearValueCache() {
    IntMap_ReleaseAll(&g_MethodValueCache);
}

// Built on first use and shared by the script methods from then on. It is put in the global
// container before the pointer is published, so the collector can reach it.
ZPObjectBase* GetMethodPrototype() {
    if (g_MethodPrototype) return g_MethodPrototype;
    ZPObjectBase* p =
        AllocObjectFromPool(g_DefaultStructSlots, DEFAULT_MEMBER_KIND, OBJECT_KIND_PROTOTYPE, false);
    p->m_flags |= OBJ_FLAG_EXTENSIBLE;
    p->m_prototype = nullptr;
    p->m_className = "[[Method]]";
    p->m_getOwnProperty = DefaultPropertyHook;
    AddStructMemberObject(p, "toString", NewNativeFunctionObject(MethodToString, 0, false),
                          PROP_CONFIGURABLE | PROP_WRITABLE);
    AddToGlobalContainer(p);
    g_MethodPrototype = p;
    return p;
}

// ---- type tests ----

void F_IsBool(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    SetBool(r, a[0].kind == KIND_BOOL);
}
// Integer and boolean values answer false here although is_numeric accepts them.
void F_IsReal(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    SetBool(r, a[0].kind == KIND_NUMBER);
}
void F_IsNumeric(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // Booleans and references count as numeric, but pointers do not.
    uint32_t k = a[0].Kind();
    SetBool(r, k == KIND_NUMBER || k == KIND_INT32 || k == KIND_INT64 || k == KIND_BOOL || k == KIND_REF);
}
void F_IsString(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    SetBool(r, a[0].kind == KIND_STRING);
}
void F_IsArray(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    SetBool(r, a[0].kind == KIND_ARRAY);
}
void F_IsUndefined(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    SetBool(r, a[0].kind == KIND_UNDEFINED);
}
void F_IsInt32(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    SetBool(r, a[0].kind == KIND_INT32);
}
void F_IsInt64(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    SetBool(r, a[0].kind == KIND_INT64);
}
void F_IsPtr(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    SetBool(r, a[0].kind == KIND_PTR);
}
void F_IsStruct(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // Methods and weak references pass this test, since instances are the one object kind left
    // out. A struct value without an object is not a struct.
    SetBool(r, a[0].kind == KIND_STRUCT && a[0].pObj && a[0].pObj->m_kind != OBJECT_KIND_INSTANCE);
}
void F_IsCallable(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    SetBool(r, IsCallableValue(&a[0]));
}
void F_IsHandle(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    SetBool(r, a[0].Kind() == KIND_REF);
}
void F_IsMethod(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // The kind test comes first, so a number that names a function is not a method.
    SetBool(r, a[0].kind == KIND_STRUCT && JS_IsCallable(&a[0]));
}

// Text is NaN when it doesn't parse as a number, and arrays, undefined and structs are NaN without
// being converted. Remaining kinds are converted and the resulting double is tested.
void F_IsNaN(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    switch (a[0].kind) {
    case KIND_STRING: {
        const char* t = (a[0].pString && a[0].pString->text) ? a[0].pString->text : nullptr;
        double d = 0;
        SetBool(r, !t || !ParseNumberText(t, &d));
        return;
    }
    case KIND_ARRAY:
    case KIND_UNDEFINED:
    case KIND_STRUCT:
        SetBool(r, true);
        return;
    default: {
        double d;
        {
            // Conversion may raise script errors, which a yes/no test must not show. The inner
            // block ends the suppression as soon as the conversion is done.
            ScriptErrorSuppressScope quiet;
            d = ArgReal(a, 0);
        }
        SetBool(r, std::isnan(d));
    }
    }
}

void F_IsInfinity(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    double d;
    {
        // Unlike is_nan there is no split by kind here: whatever the value is, it is converted
        // quietly and the result tested.
        ScriptErrorSuppressScope quiet;
        d = ArgReal(a, 0);
    }
    SetBool(r, std::isinf(d));
}

void F_TypeOf(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    if (a[0].Kind() == KIND_UNSET) {
        RaiseScriptError("typeof : argument is unset");
        return;
    }
    SetStringValue(&r, KindName(&a[0]));
}

// Values that aren't objects, and object kinds without a case, leave the result unwritten. The
// fixed words given for accessors, functions and weak references are the ones F_IsInstanceOf
// compares against.
void F_InstanceOf(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    if (argc != 1) {
        RaiseScriptError("too many arguments to instanceof");
        return;
    }
    ZPObjectBase* o = StructObject(&a[0]);
    if (!o) return;
    switch (o->m_kind) {
    case OBJECT_KIND_INSTANCE:
        SetStringValue(&r, "instance");
        return;
    case OBJECT_KIND_SCRIPT_PROPERTY:
        SetStringValue(&r, "accessor");
        return;
    case OBJECT_KIND_SCRIPTREF:
        SetStringValue(&r, "function");
        return;
    case OBJECT_KIND_WEAKREF:
        SetStringValue(&r, "weakref");
        return;
    case OBJECT_KIND_STRUCT:
        SetStringValue(&r, ClassNameForInstanceOf(o));
        return;
    default:
        return;
    }
}

void F_IsInstanceOf(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // Set first so that the early returns below answer false.
    SetBool(r, false);
    const char* name = nullptr;
    if (a[1].Kind() == KIND_STRUCT) {
        CScriptRef* m = MethodObject(&a[1]);
        // A builtin function object has no script and so can't name a type: the answer is false.
        CScript* s = m ? ScriptOfMethod(m) : nullptr;
        if (!s) return;
        name = s->m_name;
    } else {
        int32_t i = ArgInt32(a, 1);
        if (i == -1) return;
        // The low 24 bits are tried as a builtin index first, so script numbers are reached only
        // while the builtin table is shorter than they are. 100003 goes on to script slot 3 if
        // there are at most 100003 builtins.
        if ((i & 0xFFFFFF) < g_BuiltinFunctionCount) {
            name = g_BuiltinFunctions[i & 0xFFFFFF].name;
        } else {
            // With bit 24 set the number can only mean a builtin, and it was past the table's end.
            if (i & 0x1000000) return;
            CScript* s = ScriptOfFunctionIndex(i);
            if (!s) return;
            name = s->m_name;
        }
    }
    ZPObjectBase* o = StructObject(&a[0]);
    if (!o || !name) return;
    switch (o->m_kind) {
    case OBJECT_KIND_STRUCT: {
        // The chain is walked whole, however deep. A second pointer going twice as fast meets the
        // first only on a chain that loops, which must not hang the test.
        ZPObjectBase* fast = o->m_prototype;
        // The walk begins at the prototype, so the struct's own class name is not compared.
        for (ZPObjectBase* p = o->m_prototype; p; p = p->m_prototype) {
            if (TextEquals(p->m_className, name)) {
                SetBool(r, true);
                return;
            }
            // On a chain A, B, A the fast pointer is back at A after the first round while p's
            // next is B. After the second it is at A again, p is at B and its next is A, so the
            // walk ends. On a chain with an end, fast runs off to null and p visits the rest.
            for (int k = 0; k < 2 && fast; ++k)
                fast = fast->m_prototype;
            if (fast && fast == p->m_prototype) return;
        }
        return;
    }
    case OBJECT_KIND_INSTANCE:
        // One name is compared for an instance, the one the objectName service returns for it; no
        // chain is walked here.
        SetBool(r,
                g_InstanceTypeServices.objectName && TextEquals(g_InstanceTypeServices.objectName(o), name));
        return;
    case OBJECT_KIND_SCRIPT_PROPERTY:
        SetBool(r, strcmp(name, "accessor") == 0);
        return;
    case OBJECT_KIND_SCRIPTREF:
        SetBool(r, strcmp(name, "function") == 0);
        return;
    case OBJECT_KIND_WEAKREF:
        SetBool(r, strcmp(name, "weakref") == 0);
        return;
    default:
        return;
    }
}

// ---- conversions ----

void F_Real(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    InitReal(&r, a[0].Kind() == KIND_NUMBER ? a[0].val : ValueToReal(&a[0]));
}
void F_Bool(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    SetBool(r, ValueToBool(&a[0]));
}
void F_Int64(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // The conversion runs before the result is touched, so the slot is written only once a value
    // is available.
    int64_t v = ValueToInt64(&a[0]);
    r.flags = 0;
    r.kind = KIND_INT64;
    r.v64 = v;
}
void F_Ptr(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    intptr_t p = ValueToPtr(&a[0]);
    r.flags = 0;
    r.kind = KIND_PTR;
    // Clears the whole 64-bit field first, so that no stale upper half remains where pointers are
    // 32 bits wide.
    r.v64 = 0;
    r.ptr = reinterpret_cast<void*>(p);
}

// Reads text of the form "ref T 12": the type name runs to the next space, and the index to the
// one after that. Text after the index is ignored, and "ref T" alone gives index 0. A wrong
// prefix, an unknown type or an invalid index leaves the result unwritten.
void F_HandleParse(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* text = ArgString(a, 0);
    if (strncmp(text, "ref ", 4) != 0) return;
    std::string rest(text + 4);
    size_t space = rest.find(' ');
    std::string typeName = rest.substr(0, space);
    std::string indexText = space == std::string::npos ? std::string() : rest.substr(space + 1);
    size_t cut = indexText.find(' ');
    if (cut != std::string::npos) indexText.resize(cut);
    int32_t code = RefTypeFromName(typeName.c_str());
    if (code == -1) return;
    // atoi's reading (leading blanks, a sign, digits up to the first other character; none gives 0),
    // without its undefined overflow: the value keeps its low 32 bits.
    int32_t index = (int32_t)(uint32_t)(unsigned long long)strtoll(indexText.c_str(), nullptr, 10);
    // Parsing alone is not enough: a well-formed handle to something Ref_IsValid rejects is
    // dropped. An index of 4294967297 has been cut to 1 by this point.
    if (Ref_IsValid(code, index)) InitRefValue(&r, code, index);
}

void F_Chr(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    uint32_t c = (uint32_t)ArgInt32(a, 0);
    // Zero-filled, so the text is terminated however many bytes the character takes. Code 0 writes
    // nothing and gives an empty string.
    char buf[8] = {};
    char* w = buf;
    if (c != 0) Utf8_PutChar(w, c);
    SetStringValue(&r, buf);
}
void F_AnsiChar(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // Keeps the low 8 bits as one raw byte with no UTF-8 encoding: 321 is 0x141, which becomes
    // 0x41, the letter A.
    char buf[2] = {(char)(ArgInt32(a, 0) & 0xFF), 0};
    SetStringValue(&r, buf);
}
void F_Ord(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    InitReal(&r, (double)Utf8_PeekChar(ArgString(a, 0)));
}

// ---- methods ----

void F_Method(RValue& r, CInstance* self, CInstance* other, int, RValue* a) {
    // Null means unbound. A struct binds as it is, undefined stays unbound, and other values are
    // resolved to an instance through FirstInstanceOfTarget.
    ZPObjectBase* binding = nullptr;
    uint32_t ck = a[0].Kind();
    if (ck == KIND_STRUCT) {
        binding = a[0].pObj;
    } else if (ck != KIND_UNDEFINED) {
        int32_t target = ArgInt32(a, 0);
        binding = FirstInstanceOfTarget(target, self, other);
        // A target of -16 is let through without an instance and gives an unbound method; other
        // targets that select nothing are errors.
        if (!binding && target != -16) {
            RaiseScriptError("Unable to find instance for id %d", target);
            return;
        }
    }

    // Given a method, a new one is made on the same script with the new binding. The original
    // object isn't changed, and its old binding is not carried over.
    if (a[1].Kind() == KIND_STRUCT) {
        CScriptRef* m = MethodObject(&a[1]);
        if (!m) return;
        CScript* s = ScriptOfMethod(m);
        if (!s) {
            SetObject(r, m); // a builtin function object stays as it is
            return;
        }
        MakeScriptMethod(r, s, binding);
        return;
    }

    int32_t i = ArgInt32(a, 1);
    // The cache is consulted only for unbound requests. Repeating such a request with the same
    // index therefore returns the same object, while a bound method is created anew each time.
    if (!binding && g_MethodValueCache.slots) {
        if (ZPObjectBase** hit = IntMap_FindValue(&g_MethodValueCache, (uint32_t)i)) {
            SetObject(r, *hit);
            return;
        }
    }
    if (i == -1) return;
    int32_t builtin = i & 0xFFFFFF;
    // Numbers are decoded in the same order as in F_IsInstanceOf, and the two should change
    // together: builtin by the low 24 bits, then the bit 24 test, then the script table.
    if (builtin < g_BuiltinFunctionCount) {
        const BuiltinFunctionEntry& e = g_BuiltinFunctions[builtin];
        ZPObjectBase* fn = NewNativeFunctionObject(e.routine, e.argc, false);
        SetObject(r, fn);
        if (binding) {
            SetBoundSelf(static_cast<CScriptRef*>(fn), binding);
        } else {
            CacheMethod(i, fn);
        }
        return;
    }
    if (i & 0x1000000) return;
    CScript* s = ScriptOfFunctionIndex(i);
    if (!s) {
        // An unknown script number gives a struct value holding no object, which is_struct reports
        // as false.
        r.flags = 0;
        r.kind = KIND_STRUCT;
        r.pObj = nullptr;
        return;
    }
    MakeScriptMethod(r, s, binding);
    if (!binding) CacheMethod(i, r.pObj);
}

void F_MethodGetIndex(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    if (!JS_IsCallable(&a[0])) return;
    // Builtins also come back as REF_SCRIPT references, with their table position as the index.
    InitRefValue(&r, REF_SCRIPT, Method_GetFunctionIndex(&a[0]));
}

void F_MethodGetSelf(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    if (!JS_IsCallable(&a[0])) return;
    CScriptRef* m = MethodObject(&a[0]);
    // An unbound method leaves the result unwritten.
    if (!m || m->m_boundSelf.Kind() != KIND_STRUCT || !m->m_boundSelf.pObj) return;
    ZPObjectBase* bound = m->m_boundSelf.pObj;
    // A bound instance is returned as its numeric id, and a bound struct as the object itself.
    if (bound->m_kind == OBJECT_KIND_INSTANCE) {
        InitReal(&r,
                 g_InstanceTypeServices.instanceId ? (double)g_InstanceTypeServices.instanceId(bound) : -4.0);
        return;
    }
    SetObject(r, bound);
}

// Calls a method with arguments taken from an array, optionally limited by an offset and a count.
// Without them the offset is 0 and the count is the array's length, and a missing array store
// counts as length 0.
void F_MethodCall(RValue& r, CInstance* self, CInstance* other, int argc, RValue* a) {
    if (argc < 2) return;
    if (a[1].kind != KIND_ARRAY) {
        RaiseScriptError("method_call : argument 1 must be an array");
        return;
    }
    RValueArray* arr = a[1].pArray;
    int32_t len = arr ? arr->length : 0;
    double offset = argc > 2 ? (double)ArgInt32(a, 2) : 0.0;
    double count = argc > 3 ? (double)ArgInt32(a, 3) : (double)len;
    // Positions outside the array are never named: the range is clamped to the elements.
    ArrayRange range = ResolveArrayRange(len, offset, count);
    // The callee may change the array: pass copies of the elements, not pointers into its store. The
    // copies are released however the call ends (a script exception thrown through it, too).
    HeldValues copies((size_t)range.count);
    // Holds addresses into copies.values, so that storage must not be resized before the call
    // returns.
    std::vector<RValue*> ptrs((size_t)range.count);
    for (int32_t k = 0; k < range.count; ++k) {
        RValue& v = copies.values[(size_t)k];
        CopyValue(&v, &arr->pItems[range.At(k)]);
        ptrs[(size_t)k] = &v;
    }
    RValue callable = a[0];
    CallMethodValue(self, other, r, range.count, callable, ptrs.data());
}

// ---- weak references ----

void F_WeakRefCreate(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    if (argc != 1) {
        RaiseScriptError("incorrect number of arguments to weak_ref_create");
        return;
    }
    ZPObjectBase* target = StructObject(&a[0]);
    if (!target) {
        RaiseScriptError("invalid argument passed to weak_ref_create");
        return;
    }
    CWeakRef* w = new CWeakRef();
    w->SetTarget(target);
    target->AddWeakRef(w);
    SetObject(r, w);
}

void F_WeakRefAlive(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    if (argc != 1) {
        RaiseScriptError("incorrect number of arguments to weak_ref_alive");
        return;
    }
    ZPObjectBase* o = StructObject(&a[0]);
    // A value that isn't a weak reference leaves the result unwritten rather than false.
    if (o && o->m_kind == OBJECT_KIND_WEAKREF) SetBool(r, static_cast<CWeakRef*>(o)->m_target != nullptr);
}

void F_WeakRefAnyAlive(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    if (argc < 1 || argc > 3) {
        RaiseScriptError("incorrect number of arguments to weak_ref_any_alive");
        return;
    }
    if (a[0].Kind() != KIND_ARRAY) {
        RaiseScriptError("first argument to weak_ref_any_alive is not an array");
        return;
    }
    RValueArray* arr = a[0].pArray;
    if (!arr || !arr->pItems) {
        RaiseScriptError("array passed to weak_ref_any_alive is invalid");
        return;
    }
    int32_t len = arr->length;
    int32_t offset = argc > 1 ? ArgInt32(a, 1) : 0;
    // Kept in 64 bits so that adding a negative offset here, or start + count below, can't
    // overflow.
    int64_t count = argc > 2 ? ArgInt32(a, 2) : len;
    if (offset < 0) count += offset; // a negative offset shortens the count and starts at 0
    int32_t start = offset > 0 ? offset : 0;
    if (start >= len) return;
    // Cuts the window at the array's end. With 5 elements, offset 3 and no count, elements 3 and 4
    // are checked. With offset -2 and count 4, the count drops to 2 and elements 0 and 1 are
    // checked.
    int64_t n = start + count < len ? count : len - start;
    // An empty window returns before the result is set, so it gives no answer instead of false.
    if (n <= 0) return;
    SetBool(r, false);
    // One element that is not a weak reference makes the whole answer undefined. The flag keeps a
    // live reference found later from turning it back to true, and an earlier true is overwritten.
    bool undefinedSeen = false;
    for (int64_t k = start; k < start + n; ++k) {
        ZPObjectBase* o = StructObject(&arr->pItems[k]);
        if (!o || o->m_kind != OBJECT_KIND_WEAKREF) {
            undefinedSeen = true;
            r.kind = KIND_UNDEFINED;
            r.v64 = 0;
            continue;
        }
        if (!undefinedSeen && static_cast<CWeakRef*>(o)->m_target) SetBool(r, true);
    }
}
