#include "Files/Code/Code_Runtime.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/IntMap.h"
#include "Platform/MemoryManager.h"
#include <cstring>

ScriptFrame* g_ScriptFrameTop = nullptr;
uint32_t g_DefaultStructSlots = 0;
WithInstanceSource g_WithInstances = {};
int32_t g_WithLeadBucket = -1;
void (*g_CallExtensionHook)(CInstance* self, CInstance* other, RValue* result, int argc, int functionNumber,
                            RValue* args) = nullptr;

namespace {
IntMap<ZPObjectBase*> g_StaticsByFunction;

CScriptRef* MethodOf(const RValue* v) {
    if (v->Kind() != KIND_STRUCT || !v->pObj || v->pObj->m_kind != OBJECT_KIND_SCRIPTREF) return nullptr;
    return static_cast<CScriptRef*>(v->pObj);
}

// FreeValue for a value that may hold something to release; a number (what most calls leave in a
// result) costs no call.
inline void ReleaseHeld(RValue* v) {
    if (HoldsRelease(v->kind)) FreeValue(v);
}

// A builtin run while the frame is profiled: inside its section.
[[gnu::noinline, gnu::cold]] void RunBuiltinProfiled(const BuiltinFunctionEntry* entry, RValue& result,
                                                     CInstance* self, CInstance* other, int argc,
                                                     RValue* args) {
    ProfileScope profile(PROFILE_BUILTIN, static_cast<int32_t>(entry - g_BuiltinFunctions));
    entry->routine(result, self, other, argc, args);
}

// Runs a builtin as the current one (the name its errors give; the previous one comes back also when
// a script exception passes) and, when the frame is profiled, inside its profiler section. Unprofiled,
// the section costs the one test of the profiler's flag.
inline void RunBuiltin(const BuiltinFunctionEntry* entry, RValue& result, CInstance* self, CInstance* other,
                       int argc, RValue* args) {
    struct Restore {
        const BuiltinFunctionEntry* saved;
        ~Restore() { g_CurrentBuiltin = saved; }
    } restore{g_CurrentBuiltin};
    g_CurrentBuiltin = entry;
    if (__builtin_expect(ProfilerActive, 0))
        RunBuiltinProfiled(entry, result, self, other, argc, args);
    else
        entry->routine(result, self, other, argc, args);
}

// Makes a call's result undefined before the call. The result may also be one of the arguments
// (s = f(s)), which the callee still reads: its old content then moves aside, the argument list
// names it there, and it is released after the call instead of before.
class ResultBeforeCall {
  public:
    ResultBeforeCall(RValue& result, int argc, RValue** args) : m_args(args), m_given(args) {
        InitUndefinedValue(&m_held);
        bool aliased = false;
        for (int i = 0; i < argc && !aliased; ++i)
            aliased = args[i] == &result;
        if (!aliased) {
            ReleaseHeld(&result);
            InitUndefinedValue(&result);
            return;
        }
        m_held = result;
        InitUndefinedValue(&result);
        m_args = argc <= kLocal ? m_local
                                : static_cast<RValue**>(
                                      MemAlloc(sizeof(RValue*) * (uint64_t)argc, __FILE__, __LINE__, false));
        for (int i = 0; i < argc; ++i)
            m_args[i] = args[i] == &result ? &m_held : args[i];
    }
    ~ResultBeforeCall() {
        ReleaseHeld(&m_held);
        if (m_args != m_local && m_args != m_given) MemFree(m_args);
    }
    ResultBeforeCall(const ResultBeforeCall&) = delete;
    ResultBeforeCall& operator=(const ResultBeforeCall&) = delete;
    // The arguments to pass to the callee.
    RValue** Args() const { return m_args; }

  private:
    static constexpr int kLocal = 16;
    RValue m_held;
    RValue** m_args;
    RValue** m_given;
    RValue* m_local[kLocal];
};
} // namespace

// ---------------------------------------------------------------------------------------------
// Frame protocol

void PushScriptFrame(ScriptFrame* frame, const char* name) {
    frame->prev = g_ScriptFrameTop;
    frame->name = name;
    frame->line = 0;
    g_ScriptFrameTop = frame;
}

void PopScriptFrame(ScriptFrame* frame) {
    g_ScriptFrameTop = frame->prev;
}

intptr_t SaveArrayOwner() {
    return g_ArrayOwner;
}
void SetArrayOwner(intptr_t owner) {
    g_ArrayOwner = owner;
}
void RestoreArrayOwner(intptr_t savedOwner) {
    g_ArrayOwner = savedOwner;
}

void ArgList_Init(ArgList* list, int count, int declared, RValue** args) {
    ArgList_InitIn(list, count, declared, args, nullptr, 0);
}

void ArgList_InitIn(ArgList* list, int count, int declared, RValue** args, void* buffer, int capacity) {
    if (count < 0) count = 0;
    int n = count > declared ? count : declared;
    list->count = n;
    list->block = nullptr;
    if (n <= 0) return;
    list->block = n <= capacity && buffer
                      ? buffer
                      : MemAlloc((sizeof(RValue*) + sizeof(RValue)) * (uint64_t)n, __FILE__, __LINE__, false);
    RValue** ptrs = static_cast<RValue**>(list->block);
    RValue* values = reinterpret_cast<RValue*>(ptrs + n);
    for (int i = 0; i < n; ++i) {
        ptrs[i] = &values[i];
        if (i < count && args && args[i]) {
            if (IsCountedKind(args[i]->kind)) {
                values[i].v64 = 0;
                CopyValue(&values[i], args[i]);
            } else {
                values[i] = *args[i]; // what CopyValue makes of a value with nothing to count
            }
        } else {
            InitUndefinedValue(&values[i]);
        }
    }
}

void ArgList_Free(ArgList* list) {
    ArgList_FreeIn(list, nullptr);
}

void ArgList_FreeIn(ArgList* list, void* buffer) {
    if (list->block) {
        RValue* values = reinterpret_cast<RValue*>(static_cast<RValue**>(list->block) + list->count);
        for (int i = 0; i < list->count; ++i) {
            ReleaseHeld(&values[i]);
            InitUndefinedValue(&values[i]);
        }
        if (list->block != buffer) MemFree(list->block);
    }
    list->block = nullptr;
    list->count = 0;
}

RValue* ScriptFrameScope::ScriptArgsAlloc(int count) {
    return static_cast<RValue*>(MemAlloc(sizeof(RValue) * (uint64_t)count, __FILE__, __LINE__, false));
}

void ScriptFrameScope::ScriptArgsFree(RValue* values) {
    MemFree(values);
}

void ScriptFrameScope::ReleaseArgs(RValue* values, int count, bool fromHeap) {
    for (int i = 0; i < count; ++i)
        if (ReleaseDoesWork(values[i].kind)) FreeValue(&values[i]);
    if (fromHeap) ScriptArgsFree(values);
}

void ScriptFrameScope::CopyArg(RValue* into, const RValue* arg) {
    if (!arg) {
        InitUndefinedValue(into);
        return;
    }
    into->v64 = 0;
    CopyValue(into, arg);
}

// ---------------------------------------------------------------------------------------------
// Calls

RValue& CallBuiltinByIndex(CInstance* self, CInstance* other, RValue& result, int argc, int index,
                           RValue** args) {
    if (index < 0 || index >= g_BuiltinFunctionCount) {
        FreeValue(&result);
        InitUndefinedValue(&result);
        return result;
    }
    const BuiltinFunctionEntry* entry = &g_BuiltinFunctions[index];
    if (argc < 0) argc = 0;
    // Builtins borrow bitwise copies of the arguments, padded up to the declared count.
    BuiltinArgs values(argc, entry->argc);
    for (int i = 0; i < argc; ++i)
        values.data()[i] = *args[i];
    ResultBeforeCall cleared(result, argc, args);
    // A builtin that changes an argument in place (delete releases it and leaves it undefined) changes
    // the caller's value: the copy goes back, also when the builtin throws, so nothing is released
    // twice or left pointing at a released record.
    struct CopyBack {
        int argc;
        RValue* values;
        RValue** args;
        ~CopyBack() {
            // Changes are found first and written after: one value passed twice (f(x, x)) keeps the change.
            uint64_t changed = 0;
            const int n = argc < 64 ? argc : 64;
            for (int i = 0; i < n; ++i)
                if (memcmp(args[i], &values[i], sizeof(RValue)) != 0) changed |= uint64_t{1} << i;
            for (int i = 0; changed; ++i, changed >>= 1)
                if (changed & 1) *args[i] = values[i];
        }
    } copyBack{argc, values.data(), cleared.Args()};
    RunBuiltin(entry, result, self, other, argc, values.data());
    return result;
}

namespace {
// CallBuiltinInPlace for what its short way leaves out: a result holding something to release, an index
// that names no builtin, fewer arguments than the builtin declares (padding needs a longer array, and the
// general call makes one).
[[gnu::noinline]] RValue& CallBuiltinInPlaceGeneral(CInstance* self, CInstance* other, RValue& result,
                                                    int argc, int index, RValue* args) {
    if (argc < 0) argc = 0;
    if (index < 0 || index >= g_BuiltinFunctionCount || argc < g_BuiltinFunctions[index].argc) {
        RValue* ptrs[64];
        if (argc > 64) {
            RaiseScriptError("too many arguments for a call: %d", argc);
            return result;
        }
        for (int i = 0; i < argc; ++i)
            ptrs[i] = &args[i];
        return CallBuiltinByIndex(self, other, result, argc, index, ptrs);
    }
    ReleaseHeld(&result);
    InitUndefinedValue(&result);
    RunBuiltin(&g_BuiltinFunctions[index], result, self, other, argc, args);
    return result;
}

// The call every builtin call of the game's routines makes, kept to the checks, the result's reset and
// the builtin's run: anything else goes the general way above.
inline void CallInPlace(CInstance* self, CInstance* other, RValue& result, int argc, int index,
                        RValue* args) {
    // One unsigned compare covers a negative index; a negative count goes the general way.
    if (__builtin_expect(static_cast<uint32_t>(index) >= static_cast<uint32_t>(g_BuiltinFunctionCount) ||
                             argc < 0 || argc < g_BuiltinFunctions[index].argc || HoldsRelease(result.kind),
                         0)) {
        CallBuiltinInPlaceGeneral(self, other, result, argc, index, args);
        return;
    }
    InitUndefinedValue(&result);
    RunBuiltin(&g_BuiltinFunctions[index], result, self, other, argc, args);
}
} // namespace

RValue& CallBuiltinInPlace(CInstance* self, CInstance* other, RValue& result, int argc, int index,
                           RValue* args) {
    CallInPlace(self, other, result, argc, index, args);
    return result;
}

void CallBuiltinOnOwnArgs(CInstance* self, CInstance* other, RValue& result, int argc, int index,
                          RValue* args) {
    // A struct (the constructor's method of a `new`, a vector) is the collector's: its release would do
    // nothing, and costs no call here.
    struct Release {
        RValue* values;
        int count;
        ~Release() {
            for (int i = 0; i < count; ++i)
                if (ReleaseDoesWork(values[i].kind)) FreeValue(&values[i]);
        }
    } release{args, argc};
    CallInPlace(self, other, result, argc, index, args);
}

RValue& CallBuiltin(CInstance* self, CInstance* other, RValue& result, int index,
                    std::initializer_list<RValue*> args) {
    return CallBuiltinByIndex(self, other, result, (int)args.size(), index,
                              const_cast<RValue**>(args.begin()));
}

CountedKernelRow g_CountedKernels[kMostCountedKernels] = {};

void SetCountedKernel(TRoutine routine, CountedKernel kernel) {
    BuiltinCallsChanged();
    for (CountedKernelRow& row : g_CountedKernels) {
        if (row.routine == routine || !row.routine) {
            row = {routine, kernel};
            return;
        }
    }
}

RValue& CallExtensionFunction(CInstance* self, CInstance* other, RValue& result, int argc, int id,
                              RValue** args) {
    if (argc < 0) argc = 0;
    RValue local[16];
    RValue* values =
        argc <= 16
            ? local
            : static_cast<RValue*>(MemAlloc(sizeof(RValue) * (uint64_t)argc, __FILE__, __LINE__, true));
    for (int i = 0; i < argc; ++i) {
        values[i].v64 = 0;
        CopyValue(&values[i], args[i]);
    }
    if (g_CallExtensionHook)
        g_CallExtensionHook(self, other, &result, argc, id - FUNCTION_INDEX_EXTENSION_BASE, values);
    for (int i = 0; i < argc; ++i) {
        FreeValue(&values[i]);
        InitUndefinedValue(&values[i]);
    }
    if (values != local) MemFree(values);
    return result;
}

RValue& CallMethodValue(CInstance* self, CInstance* other, RValue& result, int argc, RValue& callable,
                        RValue** args) {
    RValue made;
    InitUnsetValue(&made);
    const RValue* fn = &callable;
    uint32_t k = callable.Kind();
    if (k == KIND_REF && RefValueType(&callable) != REF_SCRIPT) {
        RaiseScriptError("argument is not a method, unable to call");
        return result;
    }
    if (k == KIND_REF || k == KIND_NUMBER || k == KIND_INT32 || k == KIND_INT64 || k == KIND_BOOL) {
        int32_t n = (k == KIND_REF) ? RefValueIndex(&callable) : ValueToInt32(&callable);
        if ((n >= 0 && n < g_BuiltinFunctionCount) || (n >= FUNCTION_INDEX_SCRIPT_BASE && Script_Get(n))) {
            NewBuiltinMethodValue(&made, n);
            fn = &made;
        } else {
            RaiseScriptError("attempting to call invalid function with script index %d", n);
            RaiseScriptError("argument is not a method, unable to call");
            return result;
        }
    } else if (k != KIND_STRUCT) {
        RaiseScriptError("argument is not a method, unable to call");
        return result;
    }
    CScriptRef* method = MethodOf(fn);
    if (!method) {
        RaiseScriptError("argument is not a method, unable to call");
        return result;
    }
    ResultBeforeCall cleared(result, argc, args);
    args = cleared.Args();
    if (method->m_compiledRoutine) {
        if (method->m_boundSelf.Kind() == KIND_STRUCT && method->m_boundSelf.pObj)
            self = AsSelf(method->m_boundSelf.pObj);
        method->m_compiledRoutine(self, other, result, argc, args);
        return result;
    }
    RValue local[16];
    int n = argc < 0 ? 0 : argc;
    RValue* values =
        n <= 16 ? local
                : static_cast<RValue*>(MemAlloc(sizeof(RValue) * (uint64_t)n, __FILE__, __LINE__, true));
    for (int i = 0; i < n; ++i) {
        values[i].v64 = 0;
        CopyValue(&values[i], args[i]);
    }
    struct Release {
        RValue* values;
        RValue* local;
        int n;
        ~Release() {
            for (int i = 0; i < n; ++i)
                FreeValue(&values[i]);
            if (values != local) MemFree(values);
        }
    } release{values, local, n};
    CallMethodObject(self, other, &result, method, n, values);
    return result;
}

RValue& CallMethodValueFresh(CInstance* self, CInstance* other, RValue& result, int argc,
                             const RValue& callable, RValue** args) {
    CScriptRef* method = MethodOf(&callable);
    if (!method || !method->m_compiledRoutine)
        return CallMethodValue(self, other, result, argc, const_cast<RValue&>(callable), args);
    if (method->m_boundSelf.Kind() == KIND_STRUCT && method->m_boundSelf.pObj)
        self = AsSelf(method->m_boundSelf.pObj);
    method->m_compiledRoutine(self, other, result, argc, args);
    return result;
}

RValue* ObjectGetVariable(ZPObjectBase* object, int32_t id) {
    return object->GetVariable(id);
}
RValue* ObjectGetVariableRef(ZPObjectBase* object, int32_t id) {
    return object->GetVariableRef(id);
}

bool GetBuiltinGlobalVariableAt(int32_t var, int32_t arrayIndex, RValue* out) {
    InitUnsetValue(out);
    if (var < InstanceBuiltinCount || var >= g_BuiltinVariableCount || var >= VARIABLE_BUILTIN_LIMIT)
        return false;
    return g_BuiltinVariables[var].getter(nullptr, arrayIndex, out);
}

bool SetBuiltinGlobalVariableAt(int32_t var, int32_t arrayIndex, RValue* value) {
    if (var < InstanceBuiltinCount || var >= g_BuiltinVariableCount || var >= VARIABLE_BUILTIN_LIMIT)
        return false;
    const BuiltinVariableEntry& e = g_BuiltinVariables[var];
    if (e.hasSetter)
        e.setter(nullptr, arrayIndex, value);
    else
        RaiseScriptError("unable to set built in variable %s\n", e.name);
    return true;
}

// ---------------------------------------------------------------------------------------------
// With-statements

alignas(64) unsigned char g_WithPadBlock[sizeof(ZPObjectBase)] = {};

namespace {
// The block of the last list a with let go, kept for the next one: a body run for each of many instances
// that runs a with of its own takes no allocation per pass. Main thread: with-statements run there.
CInstance** s_SpareBlock = nullptr;
int s_SpareRoom = 0;

// A block with room for at least `room` instances (which becomes its room); null when out of memory.
CInstance** TakeBlock(int& room) {
    if (s_SpareBlock && s_SpareRoom >= room) {
        CInstance** block = s_SpareBlock;
        room = s_SpareRoom;
        s_SpareBlock = nullptr;
        return block;
    }
    return static_cast<CInstance**>(
        MemAlloc(sizeof(CInstance*) * ((uint64_t)room + kWithListPad + 1), __FILE__, __LINE__, false));
}
// Keeps the larger of the block and the spare one, and frees the other.
void GiveBlock(CInstance** block, int room) {
    if (s_SpareBlock && s_SpareRoom >= room) {
        MemFree(block);
        return;
    }
    if (s_SpareBlock) MemFree(s_SpareBlock);
    s_SpareBlock = block;
    s_SpareRoom = room;
}

// Gathers the instances of a with into the iterator's list: first entry WithPad(), then the instances;
// self becomes the last, the cursor stands on it. The block holds kWithListPad more pad entries before the
// list.
// The list's room is a guess (the largest count gathered lately, so a body over the same many instances frame
// after frame gathers them once); a gather that finds more takes a list of the count it found and gathers
// again.
int Gather(WithIterator* it, CInstance*& self, int (*fn)(int, CInstance**, int),
           int (*roomFn)(CInstance**, int), int objectIndex) {
    constexpr int kMostGuessed = 4096;
    static int s_guess = 64; // main thread: with-statements run there
    int capacity = s_guess;
    for (;;) {
        CInstance** block = TakeBlock(capacity);
        if (!block) return 0; // out of memory, which the manager reports: the body runs for none
        CInstance** list = block + kWithListPad;
        int n = fn ? fn(objectIndex, list + 1, capacity) : roomFn(list + 1, capacity);
        if (n > s_guess) s_guess = n < kMostGuessed ? n : kMostGuessed;
        if (n <= 0) {
            GiveBlock(block, capacity);
            return 0;
        }
        if (n <= capacity) {
            for (int k = 0; k <= kWithListPad; ++k)
                block[k] = WithPad(); // the pad and list[0]
            it->list = list;
            it->cursor = list + n;
            it->room = capacity;
            self = list[n];
            return n;
        }
        GiveBlock(block, capacity);
        capacity = n;
    }
}
} // namespace

int WithBeginObject(WithIterator* it, CInstance*& self, CInstance*& other, int objectIndex) {
    if (!g_WithInstances.gatherObject) return 0;
    int n = Gather(it, self, g_WithInstances.gatherObject, nullptr, objectIndex);
    if (n > 0) other = it->savedSelf;
    return n;
}

int WithBegin(WithIterator* it, CInstance*& self, CInstance*& other, const RValue& target) {
    it->savedSelf = self;
    it->savedOther = other;
    it->list = nullptr;
    it->cursor = nullptr;
    it->room = 0;
    switch (target.Kind()) {
    case KIND_NUMBER:
    case KIND_STRING:
    case KIND_INT32:
    case KIND_INT64:
    case KIND_BOOL:
    case KIND_REF: {
        int32_t t = (target.Kind() == KIND_REF) ? RefValueIndex(&target) : ValueToInt32(&target);
        // A body never runs with no self (its reads take self as there): without one it runs for none,
        // as the interpreter's with over self or other without one does.
        if (t == -1 || t == -6 || t == -9) {
            if (!it->savedSelf) return 0;
            other = it->savedSelf;
            return 1;
        }
        if (t == -2) {
            if (!it->savedOther) return 0;
            self = it->savedOther;
            other = it->savedSelf;
            return 1;
        }
        if (t == -3) {
            if (!g_WithInstances.gatherRoom) return 0;
            int n = Gather(it, self, nullptr, g_WithInstances.gatherRoom, 0);
            if (n > 0) other = it->savedSelf;
            return n;
        }
        if (t == -4 || t == -5 || t == -7) return -1;
        if (t < 0) return 0;
        if (t < 100000) return WithBeginObject(it, self, other, t);
        CInstance* inst = g_WithInstances.findInstance ? g_WithInstances.findInstance(t) : nullptr;
        if (!inst) return 0;
        self = inst;
        other = it->savedSelf;
        return 1;
    }
    case KIND_UNDEFINED:
        return -1;
    case KIND_STRUCT:
        if (!target.pObj) return -1;
        self = AsSelf(target.pObj);
        other = it->savedSelf;
        return 1;
    default:
        // Nothing runs: the payload of such a value never names an instance.
        RaiseScriptError("invalid with reference");
        return -1;
    }
}

void WithEnd(WithIterator* it, CInstance*& self, CInstance*& other) {
    WithCleanup(it);
    self = it->savedSelf;
    other = it->savedOther;
}

void WithCleanup(WithIterator* it) {
    if (it->list) GiveBlock(it->list - kWithListPad, it->room);
    it->list = nullptr;
    it->cursor = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Structs and methods

void NewStructValue(RValue* value) {
    ZPObjectBase* obj =
        AllocObjectFromPool(g_DefaultStructSlots, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
    value->flags = 0;
    InitObjectValue(value, obj);
    // A struct the runtime hands to scripts is a plain struct like a literal's: it prints its
    // members and is an instance of "struct".
    ConstructPlainStruct(value);
}

void NewEmptyMethodValue(RValue* value) {
    CScriptRef* m = new CScriptRef(g_DefaultStructSlots, DEFAULT_MEMBER_KIND);
    value->flags = 0;
    InitObjectValue(value, m);
}

void SetStructPrototype(ZPObjectBase* object, ZPObjectBase* prototype) {
    if (!object) return;
    object->m_prototype = prototype;
    GCWriteBarrierIntoYoung(object, prototype);
}

ZPObjectBase* NewStaticStruct() {
    ZPObjectBase* s =
        AllocObjectFromPool(g_DefaultStructSlots, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
    s->m_flags |= OBJ_FLAG_EXTENSIBLE;
    s->m_className = "[[Method]]";
    s->m_prototype = g_ObjectPrototype ? g_ObjectPrototype : CreateObjectPrototype();
    s->m_getOwnProperty = DefaultPropertyHook;
    AddToGlobalContainer(s);
    return s;
}

ZPObjectBase* CCode_GetStaticObject(CCode* code) {
    if (!code) return nullptr;
    if (!code->m_staticObject) code->m_staticObject = NewStaticStruct();
    return code->m_staticObject;
}

ZPObjectBase* CCode_GetUnitStatics(CCode* code) {
    if (!code) return nullptr;
    if (code->m_staticObject) return code->m_staticObject;
    if (CScript* s = Script_FindByCodeIndex(code->m_codeIndex)) {
        if (!s->m_staticObject) {
            s->m_staticObject = NewStaticStruct();
            s->m_staticObject->m_className = s->m_name;
        }
        code->m_staticObject = s->m_staticObject;
    } else {
        CCode_GetStaticObject(code)->m_className = code->m_name;
    }
    return code->m_staticObject;
}

namespace {
// A method of a script carries the script's name, its statics and whether it is a constructor.
void DescribeScriptMethod(CScriptRef* m, CScript* script) {
    if ((uint32_t)script->m_codeIndex & 0x80000000u) m->m_flags |= OBJ_FLAG_CONSTRUCTOR;
    if (!script->m_staticObject) {
        script->m_staticObject = NewStaticStruct();
        script->m_staticObject->m_className = script->m_name;
    }
    m->m_staticObject = script->m_staticObject;
    m->m_name = script->m_name;
    GCWriteBarrier(m, script->m_staticObject);
}
} // namespace

void NewMethodValue(RValue* value, PFUNC_KWLScript routine, ZPObjectBase* boundSelf) {
    CScriptRef* m = new CScriptRef(g_DefaultStructSlots, DEFAULT_MEMBER_KIND);
    value->flags = 0;
    InitObjectValue(value, m);
    if (boundSelf) {
        m->m_boundSelf.flags = 0;
        InitObjectValue(&m->m_boundSelf, boundSelf);
        GCWriteBarrier(m, boundSelf);
    }
    m->m_compiledRoutine = routine;
    if (CScript* script = Script_FindByCompiledFunction(routine)) DescribeScriptMethod(m, script);
}

RValue* MakeMethodValue(RValue* value, PFUNC_KWLScript routine, ZPObjectBase* boundSelf) {
    NewMethodValue(value, routine, boundSelf);
    return value;
}

PFUNC_KWLScript MethodValueRoutine(const RValue* value) {
    CScriptRef* m = MethodOf(value);
    return m ? m->m_compiledRoutine : nullptr;
}

void NewBuiltinMethodValue(RValue* value, int functionIndex) {
    if (functionIndex >= FUNCTION_INDEX_SCRIPT_BASE) {
        CScript* s = Script_Get(functionIndex);
        if (s && s->m_compiled) {
            NewMethodValue(value, s->m_compiled->Script(), nullptr);
            return;
        }
        NewEmptyMethodValue(value);
        if (s) {
            CScriptRef* m = static_cast<CScriptRef*>(value->pObj);
            m->m_script = s;
            DescribeScriptMethod(m, s);
        }
        return;
    }
    NewEmptyMethodValue(value);
    if (functionIndex >= 0 && functionIndex < g_BuiltinFunctionCount) {
        CScriptRef* m = static_cast<CScriptRef*>(value->pObj);
        m->m_nativeRoutine = g_BuiltinFunctions[functionIndex].routine;
        m->m_nativeArgc = g_BuiltinFunctions[functionIndex].argc;
        m->m_name = g_BuiltinFunctions[functionIndex].name;
    }
}

ZPObjectBase* GetScriptStaticObject(int functionId) {
    if (functionId < FUNCTION_INDEX_SCRIPT_BASE) return nullptr;
    int32_t n = functionId - FUNCTION_INDEX_SCRIPT_BASE;
    if (!g_StaticsByFunction.slots) IntMap_Init(&g_StaticsByFunction, 8);
    if (ZPObjectBase** hit = IntMap_FindValue(&g_StaticsByFunction, (uint32_t)n)) return *hit;
    ZPObjectBase* statics = nullptr;
    if (CScript* s = Script_Get(n)) {
        if (!s->m_staticObject) {
            s->m_staticObject = NewStaticStruct();
            s->m_staticObject->m_className = s->m_name;
        }
        statics = s->m_staticObject;
    } else {
        // No script of that number: the code unit with that code index.
        for (CCode* c = g_FirstCode; c; c = c->m_next) {
            if (c->m_codeIndex == n) {
                statics = CCode_GetStaticObject(c);
                break;
            }
        }
    }
    IntMap_Insert(&g_StaticsByFunction, (uint32_t)n, statics);
    return statics;
}

uint32_t g_ScriptStaticsEpoch = 1;

void ResetScriptStaticsCache() {
    IntMap_ReleaseAll(&g_StaticsByFunction);
    if (++g_ScriptStaticsEpoch == 0) g_ScriptStaticsEpoch = 1;
}

void MethodToString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    const char* name = nullptr;
    ZPObjectBase* obj = SelfObject(self);
    if (obj && obj->m_kind == OBJECT_KIND_SCRIPTREF) name = static_cast<CScriptRef*>(obj)->m_name;
    if (!name) {
        SetStringValue(&result, "function");
        return;
    }
    char* text = ConcatText("function ", name);
    SetStringValue(&result, text);
    MemFree(text);
}

bool ExecuteCodeOrError(CInstance* self, CInstance* other, CCode* code, RValue* result, int argc,
                        RValue* args) {
    if (argc >= 0 ? ExecuteCodeWithArguments(self, other, code, result, argc, args)
                  : ExecuteCode(self, other, code, result))
        return true;
    // Undefined in between: SetStringValue releases a counted value again (an array's count twice).
    FreeValue(result);
    InitUndefinedValue(result);
    SetStringValue(result, "ERROR");
    return false;
}

namespace {
// An operand stored as T in the code: its value as a number of the given kind.
template <typename T> const uint8_t* NumberOperand(RValue* dest, const uint8_t* source, uint32_t kind) {
    T v;
    memcpy(&v, source, sizeof v);
    dest->val = (double)v;
    dest->kind = kind;
    return source + sizeof v;
}
} // namespace

const uint8_t* VM_ValueFromStack(RValue* dest, int operandType, const uint8_t* source) {
    switch (operandType) {
    case 0:
        return NumberOperand<double>(dest, source, KIND_NUMBER);
    case 1:
        return NumberOperand<float>(dest, source, KIND_NUMBER);
    case 2:
        return NumberOperand<int32_t>(dest, source, KIND_NUMBER);
    case 3:
        return NumberOperand<int64_t>(dest, source, KIND_NUMBER);
    case 4:
        return NumberOperand<int32_t>(dest, source, KIND_BOOL);
    case 5:
        memcpy(dest, source, 16);
        return source + 16;
    case 6: {
        RValueString* rec;
        memcpy(&rec, source, 8);
        dest->pString = rec;
        dest->kind = KIND_STRING;
        return source + 8;
    }
    case 9:
        dest->v64 = 0;
        dest->kind = KIND_UNDEFINED;
        return source;
    default:
        return source;
    }
}

bool GetBuiltinGlobalVariable(int32_t var, RValue* out) {
    if (var < InstanceBuiltinCount || var >= g_BuiltinVariableCount || var >= VARIABLE_BUILTIN_LIMIT)
        return false;
    return g_BuiltinVariables[var].getter(nullptr, WholeValueIndex, out);
}
