// The runtime interface of compiled game code. Every script, object event and creation-code
// routine of the game is a C++ routine that reaches the runner only through what this header
// (and the value, array, conversion and error headers) offers: its frame bookkeeping, calls to
// builtins by index, calls of method values, with-statements and struct/method creation.
//
// A hand-written script routine looks like this:
//
//   RValue& kwl_Script_add(CInstance* self, CInstance* other, RValue& result, int argc, RValue** argv) {
//       KWL_SCRIPT_BEGIN("kwl_Script_add", 2);        // frame, arguments (2 declared), result undefined
//       KWL_LINE(3);
//       ScriptLocal sum;                              // released on every exit
//       ...                                           // CallBuiltinByIndex(self, other, sum, 2, idx, args)
//       return result;
//   }
//
// An event routine has the event signature and uses KWL_EVENT_BEGIN.
#pragma once
#include <cstdint>
#include <initializer_list>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Variable/Variable_Builtin.h"

class CCode;
class CScriptRef;

// One per active compiled routine, on that routine's own stack.
struct ScriptFrame {
    ScriptFrame* prev;
    const char* name;
    int32_t line;
};
// The innermost frame: the script call stack of error reports and of the debugger.
extern ScriptFrame* g_ScriptFrameTop;

// Signatures of the routines of the compiled-script table.
using PFUNC_KWLScript = RValue& (*)(CInstance* self, CInstance* other, RValue& result, int argc,
                                    RValue** argv);
using PFUNC_KWLEvent = void (*)(CInstance* self, CInstance* other);

// Argument holder of a compiled routine: max(passed, declared) values; those not passed are undefined,
// so a routine never reads past the arguments it was given.
struct ArgList {
    int32_t count;
    void* block; // `count` value pointers followed by `count` values
    RValue** Pointers() const { return static_cast<RValue**>(block); }
    RValue& operator[](int i) const { return *Pointers()[i]; }
};

// The entries a with list has before its own first entry (its end): as many as a step looks ahead, less
// one (see PrefetchWithAhead). They and the end hold WithPad(), never an instance of the walk.
constexpr int kWithListPad = 2;
// What a with list holds where it holds no instance (the pad and its end): a block of zeros the size of an
// object's fields, with no member map, so a step reads the entries ahead of it without testing them for
// null. Its address is a constant, so no list is made before it is there.
extern unsigned char g_WithPadBlock[];
inline CInstance* WithPad() {
    return reinterpret_cast<CInstance*>(g_WithPadBlock);
}

// State of one with-statement.
struct WithIterator {
    CInstance* savedSelf;
    CInstance* savedOther;
    CInstance** list; // first entry WithPad() (the end), as are the pad entries before it (see WithStep)
    CInstance** cursor;
    int32_t room; // the instances the list's block has room for
};

// Frame protocol.
void PushScriptFrame(ScriptFrame* frame, const char* name);
void PopScriptFrame(ScriptFrame* frame);
intptr_t SaveArrayOwner();
void SetArrayOwner(intptr_t owner);
void RestoreArrayOwner(intptr_t savedOwner);
void ArgList_Init(ArgList* list, int count, int declared, RValue** args);
// The same in a block of the caller's when `capacity` values fit in it (a routine's few arguments then
// cost no allocation); ArgList_FreeIn with the same block frees only a block it did not lend.
void ArgList_InitIn(ArgList* list, int count, int declared, RValue** args, void* buffer, int capacity);
void ArgList_Free(ArgList* list);
void ArgList_FreeIn(ArgList* list, void* buffer);

// Calls.
RValue& CallBuiltinByIndex(CInstance* self, CInstance* other, RValue& result, int argc, int index,
                           RValue** args);
// The same for arguments that lie in one array the caller owns and gives up to the call: the builtin
// reads them, and any change it makes in place stays there (as CallBuiltinByIndex copies it back).
// `result` must not be one of them. Arguments short of the builtin's declared count are padded as
// by CallBuiltinByIndex.
RValue& CallBuiltinInPlace(CInstance* self, CInstance* other, RValue& result, int argc, int index,
                           RValue* args);
// The same for arguments that are the call's own copies: after the builtin has run (also when a script
// exception leaves it), whatever they hold is released.
void CallBuiltinOnOwnArgs(CInstance* self, CInstance* other, RValue& result, int argc, int index,
                          RValue* args);
// The numeric kernel a call of the builtin at index with argc arguments, all numbers, may run in place
// of the builtin (see BuiltinFunctionEntry), when no profiler counts builtin calls. Null for any other
// call, which then takes the calls below.
inline NumericKernel BuiltinNumericKernel(int index, int argc) {
    extern bool ProfilerActive;
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(g_BuiltinFunctionCount)) return nullptr;
    const BuiltinFunctionEntry& entry = g_BuiltinFunctions[index];
    return entry.argc == argc && !ProfilerActive ? entry.numeric : nullptr;
}
// The value kernel a call of the builtin at index with argc arguments may run first (see
// BuiltinFunctionEntry), when no profiler counts builtin calls; null for any other call.
inline ValueKernel BuiltinValueKernel(int index, int argc) {
    extern bool ProfilerActive;
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(g_BuiltinFunctionCount)) return nullptr;
    const BuiltinFunctionEntry& entry = g_BuiltinFunctions[index];
    return entry.argc == argc && !ProfilerActive ? entry.value : nullptr;
}
// The action kernel a call of the builtin at index with argc arguments, all numbers, may run in place of
// the builtin (see BuiltinFunctionEntry), when no profiler counts builtin calls; null for any other call.
inline ActionKernel BuiltinActionKernel(int index, int argc) {
    extern bool ProfilerActive;
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(g_BuiltinFunctionCount)) return nullptr;
    const BuiltinFunctionEntry& entry = g_BuiltinFunctions[index];
    return entry.argc == argc && !ProfilerActive ? entry.action : nullptr;
}
// A builtin that takes any count of arguments and only computes from numbers (min, max) may have a kernel
// over the count given, registered for its routine: a caller whose arguments are all numbers may run it in
// place of the routine, with the same result. Null when the builtin at index has a fixed count, when its
// routine (maybe replaced) has none, or while a profiler counts builtin calls.
struct CountedKernelRow {
    TRoutine routine;
    CountedKernel kernel;
};
constexpr int kMostCountedKernels = 4;
extern CountedKernelRow g_CountedKernels[kMostCountedKernels];
void SetCountedKernel(TRoutine routine, CountedKernel kernel);
inline CountedKernel BuiltinCountedKernel(int index) {
    extern bool ProfilerActive;
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(g_BuiltinFunctionCount)) return nullptr;
    const BuiltinFunctionEntry& entry = g_BuiltinFunctions[index];
    if (entry.argc >= 0 || ProfilerActive) return nullptr;
    for (const CountedKernelRow& row : g_CountedKernels)
        if (row.routine == entry.routine) return row.kernel;
    return nullptr;
}
RValue& CallExtensionFunction(CInstance* self, CInstance* other, RValue& result, int argc, int id,
                              RValue** args);
RValue& CallMethodValue(CInstance* self, CInstance* other, RValue& result, int argc, RValue& callable,
                        RValue** args);
// The same for a call's own fresh result (undefined, and none of the arguments) and a callable the
// caller holds for the whole call: a method of a compiled routine is entered with nothing to clear,
// move aside or look up first.
RValue& CallMethodValueFresh(CInstance* self, CInstance* other, RValue& result, int argc,
                             const RValue& callable, RValue** args);
// The same for the method held in global variable id (a library function), read in its cell: when the
// cell holds a method of a compiled routine it runs, and the answer is true. For anything else (no global
// object or no such member, another kind of value, a script the interpreter runs) nothing is done and
// the answer is false: the caller then reads the global and calls it the general way.
// `hint` is the caller's bucket hint for the global object's member map (see VariableMap::FindHinted).
// Inline (below): the library's functions are called from the routines' innermost loops.
inline bool CallGlobalMethod(CInstance* self, CInstance* other, RValue& result, int argc, int32_t id,
                             int32_t& hint, RValue** args);
// Self's own member id when it holds a method of a compiled routine (the usual self.name(args) of an
// instance, whose methods are its members), else null (no such own member, a built-in variable's id,
// another value, a method the interpreter runs): such a member is read and called the general way.
// Reading it has no effect; CallOwnMethod then calls it, as a copy read the general way is called.
inline const RValue* OwnCompiledMethod(CInstance* self, int32_t id, int32_t& hint);
inline void CallOwnMethod(CInstance* self, CInstance* other, RValue& result, int argc, const RValue* method,
                          RValue** args);
// Convenience: a builtin called with values given inline, e.g. CallBuiltin(self, other, r, idx, {&a, &b}).
RValue& CallBuiltin(CInstance* self, CInstance* other, RValue& result, int index,
                    std::initializer_list<RValue*> args);

// Member access of an object by variable id: for reading (through the prototype chain) and for writing
// (the object's own member, created when missing).
RValue* ObjectGetVariable(ZPObjectBase* object, int32_t id);
RValue* ObjectGetVariableRef(ZPObjectBase* object, int32_t id);
// A global built-in variable (`room`, `view_camera`[i], `cursor_sprite`) by id and array index (whole
// values take WholeValueIndex): false when the id names none. Writing a read-only one is a script error.
bool GetBuiltinGlobalVariableAt(int32_t var, int32_t arrayIndex, RValue* out);
bool SetBuiltinGlobalVariableAt(int32_t var, int32_t arrayIndex, RValue* value);

// With-statements. Run the body once when WithBegin answers above 0, then while WithNext answers true.
int WithBegin(WithIterator* it, CInstance*& self, CInstance*& other, const RValue& target);
int WithBeginObject(WithIterator* it, CInstance*& self, CInstance*& other, int objectIndex);
// The map bucket in which the latest hinted member read of self found its member (-1 until one has): the
// routines' reads note it (NoteWithLead), and each step of a walk asks for the same bucket of the instances
// ahead, which are mostly of the same kind and so hold that member in that bucket too. A plain store, kept
// from one pass to the next: a body reads its members in the same order on every pass, so the last read's
// bucket is as good a guess as the first's, and a read then needs no test of whether one was noted.
// Main thread only, as with-statements are; a wrong guess costs one prefetch.
extern int32_t g_WithLeadBucket;
[[gnu::always_inline]] inline void NoteWithLead(int32_t hint) {
    g_WithLeadBucket = hint;
}
// A prefetch of the line at p that the optimiser keeps: GCC's dead-code pass drops a run of
// __builtin_prefetch calls whose addresses come from loads, as the walk's below do. It never faults.
[[gnu::always_inline]] inline void PrefetchLine(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 (%0)" : : "r"(p));
#else
    __builtin_prefetch(p);
#endif
}
// The same for the line at a fixed offset from p, and for the line at p plus a byte offset held in a
// register: the sum is the prefetch's own address arithmetic, no instruction of its own.
template <uintptr_t kOffset> [[gnu::always_inline]] inline void PrefetchLineAt(uintptr_t p) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %c1(%0)" : : "r"(p), "i"(kOffset));
#else
    __builtin_prefetch(reinterpret_cast<const void*>(p + kOffset));
#endif
}
[[gnu::always_inline]] inline void PrefetchLineAt(uintptr_t p, uintptr_t offset) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 (%0,%1)" : : "r"(p), "r"(offset));
#else
    __builtin_prefetch(reinterpret_cast<const void*>(p + offset));
#endif
}
// Where in an instance the line holding its position (x, y) starts: bodies over many instances read the
// position of nearly every one (Object_Instance.cpp checks the place).
constexpr uintptr_t kInstancePositionLine = 192;
// A body over many instances waits mostly on memory: an instance, its member map, the map's bucket
// array, each load depending on the one before. So every step asks for them ahead, one level a pass: the
// instance three passes ahead (only the list is read for it: its first line, which holds its slot array,
// member map and kind, and the line of its position), the member map of the one two ahead (whose
// instance was asked for a pass ago) and the lead bucket of the next one (whose map was asked for a pass
// ago). Only instances the walk is about to visit are read, as its body will read them, and only what
// they hold; a prefetch never faults, and the list's first instances find the pad entries before it
// (WithPad(), whose map is null as an instance's without members is).
// The lead bucket's address is a sum of integers, not of pointers: a lead outside the map (none noted,
// a map of another size) asks for a line nobody reads, which costs less than the test that would skip it.
// The pad is a zeroed block laid out as an object's first bytes, not an object, so the sanitizer's check
// of the object's dynamic type is left out here (only the map pointer is read, as from any instance).
__attribute__((no_sanitize("vptr"))) inline void PrefetchWithAhead(CInstance** cursor, int32_t lead) {
    const uintptr_t far = reinterpret_cast<uintptr_t>(cursor[-3]);
    PrefetchLine(reinterpret_cast<const void*>(far));
    PrefetchLineAt<kInstancePositionLine>(far);
    PrefetchLine(reinterpret_cast<const ZPObjectBase*>(cursor[-2])->m_varMap);
    if (const VariableMap* map = reinterpret_cast<const ZPObjectBase*>(cursor[-1])->m_varMap)
        PrefetchLineAt(reinterpret_cast<uintptr_t>(map->buckets),
                       static_cast<uintptr_t>(static_cast<intptr_t>(lead)) * sizeof(VariableMapBucket));
}
// WithNext's step over a list (the iterator has one): the walk ends where the list starts.
inline bool WithStep(WithIterator* it, CInstance*& self) {
    CInstance** const cursor = --it->cursor;
    if (cursor == it->list) return false;
    // A list holds instances only (WithBegin runs a body for none rather than for no self), so a body's
    // reads of self need no test of it.
    CInstance* const next = *cursor;
    if (!next) __builtin_unreachable();
    self = next;
    PrefetchWithAhead(cursor, g_WithLeadBucket);
    return true;
}
inline bool WithNext(WithIterator* it, CInstance*& self) {
    return it->list && WithStep(it, self);
}
void WithEnd(WithIterator* it, CInstance*& self, CInstance*& other);
void WithCleanup(WithIterator* it);

// A with-statement for hand-written routines; self and other are switched per pass and restored at the
// end, also when a script exception leaves the body:
//   for (WithLoop with(self, other, target); with.Next();) { ... self is the current instance ... }
class WithLoop {
  public:
    // Over a list, the cursor starts one past the instance WithBegin made self, so that every pass,
    // the first too, is one step of WithNext (the list holds its null and n instances: one past the
    // last is the end of the block). A body run once (self switched without a list) or not at all
    // takes a list of the loop's own, of that one instance or of none, laid out as WithBegin's lists
    // are: every pass is the same step.
    WithLoop(CInstance*& self, CInstance*& other, const RValue& target) : m_self(self), m_other(other) {
        const int count = WithBegin(&m_it, self, other, target);
        if (!m_it.list) {
            for (int k = 0; k <= kOneList; ++k)
                m_one[k] = WithPad();
            m_one[kOneList + 1] = self;
            m_it.list = m_one + kOneList;
            m_it.cursor = count > 0 ? m_it.list + 1 : m_it.list;
        }
        ++m_it.cursor;
    }
    ~WithLoop() {
        if (m_it.list == m_one + kOneList) m_it.list = nullptr; // none to free
        WithEnd(&m_it, m_self, m_other);
    }
    WithLoop(const WithLoop&) = delete;
    WithLoop& operator=(const WithLoop&) = delete;
    bool Next() { return WithStep(&m_it, m_self); }

  private:
    static constexpr int kOneList = kWithListPad; // the pad entries before a list
    WithIterator m_it;
    CInstance*& m_self;
    CInstance*& m_other;
    CInstance* m_one[kOneList + 2] = {};
};

// Struct and method creation. NewStructValue makes a plain struct, as a struct literal is.
void NewStructValue(RValue* value);
void NewEmptyMethodValue(RValue* value);
void NewMethodValue(RValue* value, PFUNC_KWLScript routine, ZPObjectBase* boundSelf);
RValue* MakeMethodValue(RValue* value, PFUNC_KWLScript routine, ZPObjectBase* boundSelf);
// The compiled routine of a method value (bound or not), null for anything else.
PFUNC_KWLScript MethodValueRoutine(const RValue* value);
// A method value for a builtin or a script by function index, as the method builtin makes it unbound.
void NewBuiltinMethodValue(RValue* value, int functionIndex);
ZPObjectBase* GetScriptStaticObject(int functionId);
// Forgets the statics remembered by function number (the script table is being rebuilt).
void ResetScriptStaticsCache();
// Moves whenever ResetScriptStaticsCache forgets them (never 0): GetScriptStaticObject remembers what it
// answers a number from its first call on, so an answer kept with this count stays the answer it gives
// that number until the count moves.
extern uint32_t g_ScriptStaticsEpoch;
ZPObjectBase* NewStaticStruct();
ZPObjectBase* CCode_GetStaticObject(CCode* code);
// The statics of a running code unit (static variables, the initialised marker, a constructor's
// prototype): made on first use and shared with the script whose code the unit is, so that the
// script's method values and `static_get` reach the same struct.
ZPObjectBase* CCode_GetUnitStatics(CCode* code);
void MethodToString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// A struct's prototype link: a member not found in the struct is looked up along the chain.
void SetStructPrototype(ZPObjectBase* object, ZPObjectBase* prototype);

// Variable access by id (the same declarations the variable layer gives; compiled code reaches
// them through this interface). Whole-value access passes WholeValueIndex (Code_Array.h).
bool GetVariableOfObject(ZPObjectBase* object, int32_t var, int32_t arrayIndex, RValue* out, bool write,
                         bool secondFlag);
bool SetVariableOnTarget(ZPObjectBase* object, int32_t var, int32_t arrayIndex, RValue* value);
void GetVariableOfTargetSelfOther(const RValue* target, int32_t var, int32_t arrayIndex, RValue* out,
                                  CInstance* self, CInstance* other);
bool SetVariableOfTargetValueChecked(const RValue* target, int32_t var, int32_t arrayIndex, RValue* value);
bool GetGlobalVariable(int32_t var, int32_t arrayIndex, RValue* out, bool write, bool secondFlag);
void SetGlobalVariable(int32_t var, int32_t arrayIndex, RValue* value);
// A global built-in variable (`current_time`, `room`, ...) by id: false when the id names none.
bool GetBuiltinGlobalVariable(int32_t var, RValue* out);
// PushCurrentContainer and PopCurrentContainers (Code_GC.h) bracket a write into a struct or array, so
// that the collector's write barrier sees it.

// Default slot count of new structs and method objects: the game's instance-variable count, set when
// the data file is processed.
extern uint32_t g_DefaultStructSlots;

// Extension calls go to the extension layer when it exists; null until then.
extern void (*g_CallExtensionHook)(CInstance* self, CInstance* other, RValue* result, int argc,
                                   int functionNumber, RValue* args);

// Structs and instances are both collected objects whose base sits at the start of the object, so
// compiled code passes either as its self.
inline CInstance* AsSelf(ZPObjectBase* object) {
    return reinterpret_cast<CInstance*>(object);
}
inline ZPObjectBase* SelfObject(CInstance* self) {
    return reinterpret_cast<ZPObjectBase*>(self);
}

// The method a value holds when it is a method of a compiled routine, else null.
[[gnu::always_inline]] inline CScriptRef* CompiledMethodOf(const RValue* v) {
    if (v->Kind() != KIND_STRUCT || !v->pObj || v->pObj->m_kind != OBJECT_KIND_SCRIPTREF) return nullptr;
    CScriptRef* method = static_cast<CScriptRef*>(v->pObj);
    return method->m_compiledRoutine ? method : nullptr;
}
// Runs a method of a compiled routine that lies in a member of an object (the global object, self, a
// struct or its prototype), read for the call: the general read's copy holds no count (a struct's never
// does) and no collection runs while a script does, so the method lives through the call even when the
// call replaces the member. That copy also reports the method to the container the copy routines name,
// which tells the collector nothing here: the copy lives on this stack for the call only (no collector
// step runs before it is gone), and the object holding the method had the method's store reported when
// it was made, so every remembered set and every mark that store needs is already there. Whatever the
// callee stores the method or anything else into reports its own store. A bound method runs with its own
// self.
[[gnu::always_inline]] inline void RunCompiledMethod(CScriptRef* method, CInstance* self, CInstance* other,
                                                     RValue& result, int argc, RValue** args) {
    if (method->m_boundSelf.Kind() == KIND_STRUCT && method->m_boundSelf.pObj)
        self = AsSelf(method->m_boundSelf.pObj);
    method->m_compiledRoutine(self, other, result, argc, args);
}

// A global read for a call, run where it lies in the global object's cell.
[[gnu::always_inline]] inline bool CallGlobalMethod(CInstance* self, CInstance* other, RValue& result,
                                                    int argc, int32_t id, int32_t& hint, RValue** args) {
    const ZPObjectBase* g = g_GlobalObject;
    if (!g) return false;
    const RValue* cell = g->OwnMemberHinted(id, hint);
    if (!cell) return false;
    CScriptRef* method = CompiledMethodOf(cell);
    if (!method) return false;
    RunCompiledMethod(method, self, other, result, argc, args);
    return true;
}

// Built-in variables (the only ids below the limit) keep their own reads.
[[gnu::always_inline]] inline const RValue* OwnCompiledMethod(CInstance* self, int32_t id, int32_t& hint) {
    const ZPObjectBase* object = SelfObject(self);
    if (!object || id < VARIABLE_BUILTIN_LIMIT) return nullptr;
    const RValue* cell = object->OwnMemberHinted(id, hint);
    return cell && CompiledMethodOf(cell) ? cell : nullptr;
}

// Self's own member, run where it lies (see RunCompiledMethod).
[[gnu::always_inline]] inline void CallOwnMethod(CInstance* self, CInstance* other, RValue& result, int argc,
                                                 const RValue* cell, RValue** args) {
    RunCompiledMethod(static_cast<CScriptRef*>(cell->pObj), self, other, result, argc, args);
}

// Runs a code unit; a failed run leaves the string "ERROR" in the result.
// With argc 0 or more, bytecode receives those arguments (ExecuteCodeWithArguments).
bool ExecuteCodeOrError(CInstance* self, CInstance* other, CCode* code, RValue* result, int argc = -1,
                        RValue* args = nullptr);

// Interpreter operand reader: returns the source position after the operand.
const uint8_t* VM_ValueFromStack(RValue* dest, int operandType, const uint8_t* source);

// Hooks filled in by the instance and room layers when they exist. Until then with-targets that name
// instances find none and variable reads by id fail quietly.
struct WithInstanceSource {
    // Appends the instances of the current room's active list (in list order) that are not skipped.
    int (*gatherRoom)(CInstance** out, int capacity);
    // Appends the instances of an object and its descendants, then those of the pending lists.
    int (*gatherObject)(int objectIndex, CInstance** out, int capacity);
    // The live instance with that id, or null.
    CInstance* (*findInstance)(int id);
};
extern WithInstanceSource g_WithInstances;

// RAII form of the frame protocol for hand-written routines: links the frame, sets the array owner to
// self, prepares the arguments; undoes all of it on every exit, also when a script exception passes.
// Every compiled script call goes through it, so the common case is worked here inline: a few
// arguments in the scope's own block, plain values copied as they lie, nothing called.
class ScriptFrameScope {
  public:
    [[gnu::always_inline]] ScriptFrameScope(const char* name, CInstance* self, int argc, int declared,
                                            RValue** argv) {
        // A call that passes as many arguments as the routine declares (nearly every call) fills the
        // scope's own block with no padding: `declared` is the routine's constant, so the copies are
        // laid out one by one at fixed places.
        if (__builtin_expect(argc == declared && declared <= kInlineArgs && argv != nullptr, 1)) {
            m_values = m_inline;
            m_count = declared;
            Link(name, self);
#pragma GCC unroll 10
            for (int i = 0; i < declared; ++i)
                CopyArgAt(&m_inline[i], argv[i]);
            return;
        }
        // Fewer than declared (trailing arguments left to their defaults, a routine's usual optional
        // ones): laid out the same way, each place past those given made undefined.
        if (__builtin_expect(static_cast<uint32_t>(argc) < static_cast<uint32_t>(declared) &&
                                 declared <= kInlineArgs && (argv != nullptr || argc == 0),
                             1)) {
            m_values = m_inline;
            m_count = declared;
            Link(name, self);
#pragma GCC unroll 10
            for (int i = 0; i < declared; ++i) {
                if (i < argc)
                    CopyArgAt(&m_inline[i], argv[i]);
                else
                    InitUndefinedValue(&m_inline[i]);
            }
            return;
        }
        int given = argc > 0 ? argc : 0;
        const int n = given > declared ? given : declared;
        // The only step that can fail runs before anything is linked.
        // The block and the argument pointers are kept in locals: the frame's own address is published
        // when it is linked, so a call made for a counted argument would otherwise make the compiler read
        // them again from the frame for every argument.
        RValue* values = n <= kInlineArgs ? m_inline : ScriptArgsAlloc(n);
        m_values = values;
        m_count = n;
        Link(name, self);
        // The owner is the callee's before the copies: an array argument with no owner takes it.
        if (!argv) given = 0;
        for (int i = 0; i < given; ++i)
            CopyArgAt(&values[i], argv[i]);
        for (int i = given; i < n; ++i)
            InitUndefinedValue(&values[i]);
    }
    ScriptFrameScope(const char* name, CInstance* self) : m_values(m_inline), m_count(0) {
        Link(name, self);
    }
    [[gnu::always_inline]] ~ScriptFrameScope() {
        // A struct argument (a vector, a method) is the collector's: its release would do nothing. Only
        // a block from the heap or an argument that holds a string, array or pointer goes out of line.
        RValue* const values = m_values;
        if (__builtin_expect(values != m_inline || AnyToRelease(values, m_count), 0))
            ReleaseArgs(values, m_count, values != m_inline);
        g_ScriptFrameTop = m_frame.prev;
        g_ArrayOwner = m_savedOwner;
    }
    ScriptFrameScope(const ScriptFrameScope&) = delete;
    ScriptFrameScope& operator=(const ScriptFrameScope&) = delete;
    // The arguments' release for a routine that declares kDeclared of them, run just before the frame
    // goes (also when a script exception passes): a call that gave as many or fewer (the constructor's own
    // places, `declared` of them) has exactly those places looked over, at fixed offsets with no dispatch
    // on the count; any other layout is released as the destructor would release it. The frame is left
    // with no places, so the destructor's own test folds away.
    // A count within the scope's own places always has them (only a count past them takes a block from the
    // heap), so for such a routine the count alone tells the usual layout.
    template <int kDeclared> [[gnu::always_inline]] void ReleaseDeclaredArgs() {
        static_assert(kDeclared >= 0, "a routine declares no negative count");
        RValue* const values = m_values;
        if constexpr (kDeclared <= kInlineArgs) {
            if (__builtin_expect(m_count != kDeclared, 0))
                ReleaseArgs(values, m_count, values != m_inline);
            else if (__builtin_expect(AnyToRelease(values, kDeclared), 0))
                ReleaseArgs(values, kDeclared, false);
        } else {
            if (values != m_inline || AnyToRelease(values, m_count))
                ReleaseArgs(values, m_count, values != m_inline);
        }
        m_values = m_inline;
        m_count = 0;
    }
    // An event's frame has no places at all (its constructor makes none and nothing adds any): told so
    // just before the frame goes, the destructor's test folds away.
    [[gnu::always_inline]] void NoArgsToRelease() {
        m_values = m_inline;
        m_count = 0;
    }
    void Line(int32_t line) {
        m_frame.line = line;
    }
    RValue& Arg(int i) const {
        return m_values[i];
    }
    int ArgCount() const {
        return m_count;
    }

  private:
    // As many as any of the game's routines declares: none of them takes a block from the heap.
    static constexpr int kInlineArgs = 10;
    void Link(const char* name, CInstance* self) {
        m_savedOwner = g_ArrayOwner;
        m_frame.prev = g_ScriptFrameTop;
        m_frame.name = name;
        m_frame.line = 0;
        g_ScriptFrameTop = &m_frame;
        g_ArrayOwner = reinterpret_cast<intptr_t>(self);
    }
    // A block for more arguments than the scope holds itself.
    static RValue* ScriptArgsAlloc(int count);
    static void ScriptArgsFree(RValue* values);
    // The callee's copy of an argument: a value with nothing to count is copied as it lies (what
    // CopyValue makes of it); one that is missing (undefined) or counted (a reference taken) out of line.
    [[gnu::always_inline]] static void CopyArgAt(RValue* into, const RValue* arg) {
        if (arg && !IsCountedKind(arg->kind))
            *into = *arg;
        else
            CopyArg(into, arg);
    }
    static void CopyArg(RValue* into, const RValue* arg);
    // Whether any of the scope's own places up to count holds something to release: looked over place by
    // place from the count down, with no loop (a routine's few arguments are its usual case).
    [[gnu::always_inline]] static bool AnyToRelease(const RValue* values, int count) {
        static_assert(kInlineArgs == 10, "the places below are the scope's own");
        switch (count) {
        case 10:
            if (ReleaseDoesWork(values[9].kind)) return true;
            [[fallthrough]];
        case 9:
            if (ReleaseDoesWork(values[8].kind)) return true;
            [[fallthrough]];
        case 8:
            if (ReleaseDoesWork(values[7].kind)) return true;
            [[fallthrough]];
        case 7:
            if (ReleaseDoesWork(values[6].kind)) return true;
            [[fallthrough]];
        case 6:
            if (ReleaseDoesWork(values[5].kind)) return true;
            [[fallthrough]];
        case 5:
            if (ReleaseDoesWork(values[4].kind)) return true;
            [[fallthrough]];
        case 4:
            if (ReleaseDoesWork(values[3].kind)) return true;
            [[fallthrough]];
        case 3:
            if (ReleaseDoesWork(values[2].kind)) return true;
            [[fallthrough]];
        case 2:
            if (ReleaseDoesWork(values[1].kind)) return true;
            [[fallthrough]];
        case 1:
            return ReleaseDoesWork(values[0].kind);
        case 0:
            return false;
        default:
            __builtin_unreachable(); // a count past the scope's own places has a block from the heap
        }
    }
    // Releases every argument that holds something to release, and frees a block from the heap.
    [[gnu::noinline]] static void ReleaseArgs(RValue* values, int count, bool fromHeap);
    ScriptFrame m_frame;
    RValue* m_values;
    int32_t m_count;
    intptr_t m_savedOwner;
    RValue m_inline[kInlineArgs];
};

// A local variable of a compiled routine: starts unset (flags clear too, so that copies of it never
// carry indeterminate bits), released on every exit.
struct ScriptLocal : RValue {
    ScriptLocal() {
        flags = 0;
        InitUnsetValue(this);
    }
    ~ScriptLocal() { DestroyValue(this); }
    ScriptLocal(const ScriptLocal&) = delete;
    ScriptLocal& operator=(const ScriptLocal&) = delete;
};

#define KWL_SCRIPT_BEGIN(name, declared)                                                                     \
    ScriptFrameScope kwl_frame_((name), self, argc, (declared), argv);                                       \
    result.v64 = 0;                                                                                          \
    result.flags = 0;                                                                                        \
    result.kind = KIND_UNDEFINED
#define KWL_EVENT_BEGIN(name) ScriptFrameScope kwl_frame_((name), self)
#define KWL_LINE(n) kwl_frame_.Line(n)
#define KWL_ARG(i) kwl_frame_.Arg(i)
