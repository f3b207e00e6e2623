#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debug_Profiler.h"
#include <pthread.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectConvert.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Code/VM_LineMap.h"
#include "Files/Debug/Debug_Link.h"
#include "Platform/Timing.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Code/Code_Variable.h"
#include "Platform/MemoryManager.h"
#include "Kilnworks.h"

void (*g_VMExitProcess)(int code) = exit;
VMContext* g_VMCurrentContext = nullptr;
bool g_VMBadRefsIgnore = false;
uint64_t g_VMRunCount = 0, g_VMFramePops = 0, g_VMBranchCount = 0, g_VMStackGrowths = 0;
const char* const* g_VMStringTable = nullptr;
int32_t g_VMStringCount = 0;

namespace {
void ForgetConstants();
}

void VM_SetStringTable(const char* const* table, int32_t count) {
    ForgetConstants();
    g_VMStringTable = table;
    g_VMStringCount = table ? count : 0;
}

void VM_ForgetStringConstants() {
    ForgetConstants();
}

// Whose the running code's locals are, which tells what its return gives back: none, or an object its
// caller lent (nothing); a pooled object the call took (given back to the pool); slots on the value
// stack between the arguments and the floor, the direct call's (released with the stack).
enum : uint8_t { kLocalsLent = 0, kLocalsTaken = 1, kLocalsOnStack = 2 };

// What a call changes in its context and its return gives back: kept together so that a call saves
// it and a return restores it as one block.
struct VMCallState {
    CInstance* self = nullptr;
    CInstance* other = nullptr;
    CCode* code = nullptr;
    VMPredecoded* index = nullptr;
    const VMInsn* insns = nullptr;
    RValue* args = nullptr;
    ZPObjectBase* locals = nullptr;
    RValue* localSlots = nullptr; // the locals' slot array when it covers every local of the running code
    uint8_t* floor = nullptr;     // the running function's stack floor (its arguments lie above it)
    int32_t argc = 0;
    // A word of its own, so that the block is five 16-byte words with no tail: a call saves it and a
    // return restores it in five moves. The end record's number is the index's (End()), not kept here.
    uint32_t localsHeld = kLocalsLent;
    int32_t End() const { return index->endRecord; }
};
static_assert(sizeof(VMCallState) == 80);

extern void (*g_VMTryHook)(int catchPosition, int finallyPosition);
extern void (*g_VMTryUnhook)();
#include "Files/Function/Function_Compare.h"

namespace {

constexpr size_t kInitialStack = 0x8000;
constexpr size_t kWatchStack = 0x4000;
constexpr size_t kStackMargin = 0x400;
constexpr size_t kStackGrowth = 0x4000;
// Far below the native stack's limit: deeper recursion stops with an interpreter error.
constexpr size_t kMaxStack = 64u << 20;
// The most arguments a call instruction can name (its count is a signed 16-bit field).
constexpr int32_t kMaxArgs = 0x7FFF;
// Deeper recursion of bytecode functions is the stack-overflow error.
constexpr size_t kMaxFrames = 100000;
// Zeroed bytes above each stack block's top: an instruction of malformed bytecode that pops past the
// top reads zeros (numbers) there, and the check before the next instruction stops the code.
constexpr size_t kSlack = 256;

struct TryRecord {
    TryRecord* prev;
    CInstance* self;
    CInstance* other;
    size_t handlerFromTop; // stack position once the intrinsic's arguments are removed
    int32_t catchPos, finallyPos;
    int32_t argc;
    size_t argsFromTop;
    const VMPredecoded* index; // the code and the record of the hook's call, which tell whether
    int32_t site;              // its handlers were verified
};

constexpr uint32_t kFrameMarker = 0xAABBCCDDu;

// A call's frame record. It lives outside the value stack (the stack holds only items), so bytecode
// cannot reach it; the marker still guards against a record overwritten by anything else.
struct Frame {
    // The marker and the extras bits (below) share the record's first word with nothing else in it, so
    // that a return tests both at once (see StartFrame).
    uint32_t marker;
    uint8_t extras;
    uint8_t unused[3];
    int32_t returnPc;
    // The caller's state, taken and given back whole. Its stack positions (a growth of the stack moves
    // them with it): the caller's floor (what lies above belongs to its callers) and its arguments.
    VMCallState caller;
    uint8_t* argsEnd;                  // the position just above this call's arguments
    ZPObjectBase* savedPrototype;      // read only under kFramePrototype
    TryRecord* tries;                  // read only under kFrameTries (see FrameTries)
    struct ConstructRecord* construct; // read only under kFrameConstruct (see ConstructInFrame)
    // `extras` above: what the return has to undo beyond restoring the caller (kFrame* bits), so that
    // the return of the many calls that have none of it finds the first word equal to the bare marker.
    // A bit may outlive what set it (a try left, a with-loop ended): the undoing then finds nothing to do.
};
static_assert(offsetof(Frame, marker) == 0 && offsetof(Frame, extras) == 4 && offsetof(Frame, returnPc) == 8);
// The first word of a frame that is marked and has the extras given.
inline void StartFrame(Frame& f, uint8_t extras) {
    const uint64_t head = kFrameMarker | (static_cast<uint64_t>(extras) << 32);
    memcpy(static_cast<void*>(&f), &head, 8);
}
// Whether the frame's first word is the bare marker: a frame of none of the extras, not overwritten.
[[gnu::always_inline]] inline bool FrameIsPlain(const Frame& f) {
    uint64_t head;
    memcpy(&head, &f, 8);
    return head == kFrameMarker;
}
enum : uint8_t {
    kFrameTries = 1,     // try records were pushed on this frame
    kFramePrototype = 2, // the call gave self a static prototype (savedPrototype is self's own)
    kFrameConstruct = 4, // a constructor's frame `new` entered
    kFrameWith = 8,      // a with-loop started in this function
    kFrameHolder = 16,   // this function put an array holder aside
};
// A frame's try records: a call leaves the list unwritten until the first try of its function.
inline TryRecord* FrameTries(const Frame& f) {
    return (f.extras & kFrameTries) ? f.tries : nullptr;
}

// The call frames of a context: plain records, grown by doubling, never initialised on push. The top
// and the end of the room are kept as pointers: a call's push and a return's pop step one, and neither
// multiplies a count by the record's size.
class FrameStack {
  public:
    FrameStack() = default;
    FrameStack(const FrameStack&) = delete;
    FrameStack& operator=(const FrameStack&) = delete;
    ~FrameStack() { free(m_base); }
    [[gnu::always_inline]] bool empty() const { return m_top == m_base; }
    size_t size() const { return static_cast<size_t>(m_top - m_base); }
    [[gnu::always_inline]] Frame& back() { return m_top[-1]; }
    const Frame& back() const { return m_top[-1]; }
    Frame& operator[](size_t i) { return m_base[i]; }
    // Room for the next push without growing; never past the deepest recursion allowed, so that a
    // push with room is below that limit too.
    bool HasRoom() const { return m_top != m_end; }
    // A push when HasRoom() answered true.
    Frame& PushWithRoom() { return *m_top++; }
    Frame& push() {
        if (m_top == m_end) {
            const size_t count = size(), capacity = static_cast<size_t>(m_end - m_base);
            size_t cap = capacity ? std::min(capacity * 2, kMaxFrames) : 64;
            Frame* nb = static_cast<Frame*>(realloc(m_base, cap * sizeof(Frame)));
            if (!nb) abort();
            m_base = nb;
            m_top = nb + count;
            m_end = nb + cap;
        }
        return *m_top++;
    }
    [[gnu::always_inline]] void pop_back() { --m_top; }
    // Leaves the top n records at once.
    void pop_back(size_t n) { m_top -= n; }

  private:
    Frame* m_base = nullptr;
    Frame* m_top = nullptr;
    Frame* m_end = nullptr;
};

inline void SetUndef(RValue* v) {
    v->v64 = 0;
    v->flags = 0;
    v->kind = KIND_UNDEFINED;
}
[[gnu::always_inline]] inline void SetUnset(RValue* v) {
    v->v64 = 0;
    v->flags = 0;
    v->kind = KIND_UNSET;
}

inline RValue Undefined() {
    RValue v;
    SetUndef(&v);
    return v;
}

// Releases a held value before its holder goes (it reads as undefined afterwards).
inline void ReleaseHeld(RValue& v) {
    FreeValue(&v);
    SetUndef(&v);
}

// A value a handler holds while it works: released when the handler leaves, also when an error raised
// inside a try block unwinds through it.
struct HeldValue {
    RValue v;
    explicit HeldValue(const RValue& value) : v(value) {}
    ~HeldValue() { FreeValue(&v); }
    HeldValue(const HeldValue&) = delete;
    HeldValue& operator=(const HeldValue&) = delete;
};

struct VMError {}; // unwinds the dispatch loop after a fatal error while errors are suppressed

// A with-loop's record on the value stack (VM_WITH_RECORD_BYTES, words from the top): the marker, the
// pending targets (the second target, or the end position in the target array), the target array (or
// none), the saved other and the saved self.
constexpr uint64_t kWithMarker = 0x57495448524543ull; // "CERHTIW"
struct WithMark {
    size_t fromTop; // position of the record's top word
    size_t depth;   // frame depth of the function that started the loop
};

} // namespace

// The running call's own state lies in the VMCallState base: self, other, the unit, its index and
// records, arguments, locals and stack floor.
struct VMContext : VMCallState {
    VMContext* inner = nullptr;
    VMContext* outer = nullptr;
    uint8_t* block = nullptr;
    size_t size = 0;
    bool pooled = false;
    int32_t pc = 0;      // next instruction number
    int32_t current = 0; // instruction being executed
    FrameStack frames;
    TryRecord* baseTries = nullptr;
    uint8_t* sp = nullptr;
    uint8_t* initialSp = nullptr;
    std::vector<WithMark> withs; // with-records on the stack, oldest first
    RValue result{};             // what "ret" at the outermost level returned
    bool hasResult = false;
    // The array holder "savearef" put aside, with the frame that saved it.
    ZPObjectBase* savedHolder = nullptr;
    size_t savedHolderDepth = 0;
    bool watch = false; // a debugger expression: no stepping, pausing or keep-alive
    // The struct a constructor's frame made, set by its return: the caller gets it in place of the value
    // the return pushed (see GiveMade).
    ZPObjectBase* made = nullptr;

    uint8_t* Top() const { return block + size; }
    size_t FromTop(const void* p) const {
        return static_cast<size_t>(Top() - static_cast<const uint8_t*>(p));
    }
    uint8_t* AtFromTop(size_t d) { return Top() - d; }
    // The running function's try records, a list the frame starts once asked for.
    TryRecord*& Tries() {
        if (frames.empty()) return baseTries;
        Frame& f = frames.back();
        if (!(f.extras & kFrameTries)) {
            f.tries = nullptr;
            f.extras |= kFrameTries;
        }
        return f.tries;
    }
};

namespace {

// ---------------------------------------------------------------------------------------------
// Stack access (items are 4, 8 or 16 bytes, so 16-byte values are not always 8-byte aligned)

inline void Push4(uint8_t*& sp, int32_t v) {
    sp -= 4;
    memcpy(sp, &v, 4);
}
inline void Push8(uint8_t*& sp, const void* v) {
    sp -= 8;
    memcpy(sp, v, 8);
}
[[gnu::always_inline]] inline void PushV(uint8_t*& sp, const RValue& v) {
    sp -= 16;
    memcpy(sp, &v, 16);
}
inline int32_t Pop4(uint8_t*& sp) {
    int32_t v;
    memcpy(&v, sp, 4);
    sp += 4;
    return v;
}
inline RValue PopV(uint8_t*& sp) {
    RValue v;
    memcpy(&v, sp, 16);
    sp += 16;
    return v;
}
inline int ItemSize(int type) {
    static const int k[16] = {8, 4, 4, 8, 4, 16, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0};
    return k[type & 0xF];
}

// ---------------------------------------------------------------------------------------------

// 0x8000-byte stack blocks, kept for the life of the process.
std::vector<void*>& g_BlockPool = *new std::vector<void*>();

[[noreturn]] void StackOverflow(VMContext& c);
size_t StackLocalsBytes(VMContext& c);

// A larger block, the contents moved to its high end (positions measured from the high end stay
// valid). The block at least doubles, so pushing n bytes costs O(n) copying over all growths. The
// direct calls' locals on the stack do not count towards its limit.
void Grow(VMContext& c, size_t need) {
    ++g_VMStackGrowths;
    size_t used = c.FromTop(c.sp);
    size_t newSize = c.size + (c.size > kStackGrowth ? c.size : kStackGrowth);
    while (newSize - used < need + kStackMargin)
        newSize += newSize / 2;
    const size_t localsBytes = StackLocalsBytes(c);
    if (newSize > kMaxStack + localsBytes) {
        if (used - localsBytes + need + kStackMargin > kMaxStack) StackOverflow(c);
        newSize = kMaxStack + localsBytes;
    }
    uint8_t* nb = static_cast<uint8_t*>(MemAlloc(newSize + kSlack, __FILE__, __LINE__, false));
    if (!nb) StackOverflow(c);
    memset(nb + newSize, 0, kSlack);
    memcpy(nb + newSize - used, c.sp, used);
    size_t spD = used, initD = c.FromTop(c.initialSp), floorD = c.FromTop(c.floor),
           argsD = c.args ? c.FromTop(c.args) : 0;
    // The frames' stack positions move with the contents.
    uint8_t *oldTop = c.Top(), *newTop = nb + newSize;
    auto moved = [&](void* p) { return p ? newTop - (oldTop - static_cast<uint8_t*>(p)) : nullptr; };
    for (size_t i = 0; i < c.frames.size(); ++i) {
        Frame& f = c.frames[i];
        f.caller.floor = moved(f.caller.floor);
        f.caller.args = reinterpret_cast<RValue*>(moved(f.caller.args));
        if (f.caller.localsHeld == kLocalsOnStack)
            f.caller.localSlots = reinterpret_cast<RValue*>(moved(f.caller.localSlots));
        f.argsEnd = moved(f.argsEnd);
    }
    if (c.localsHeld == kLocalsOnStack) c.localSlots = reinterpret_cast<RValue*>(moved(c.localSlots));
    if (c.pooled)
        g_BlockPool.push_back(c.block);
    else
        MemFree(c.block);
    c.block = nb;
    c.size = newSize;
    c.pooled = false;
    c.sp = c.AtFromTop(spD);
    c.initialSp = c.AtFromTop(initD);
    c.floor = c.AtFromTop(floorD);
    if (c.args) c.args = reinterpret_cast<RValue*>(c.AtFromTop(argsD));
}

inline void EnsureStack(VMContext& c, size_t need) {
    if (static_cast<size_t>(c.sp - c.block) < need + kStackMargin) Grow(c, need);
}

const char* UnitName(const CCode* code) {
    return code && code->m_name ? code->m_name : "<unknown>";
}

[[noreturn]] void Fatal(VMContext& c, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Fatal(VMContext& c, const char* format, ...) {
    char msg[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(msg, sizeof msg, format, ap);
    va_end(ap);
    VM_FatalError(&c, "%s", msg);
    throw VMError{};
}

void StopAtError(VMContext& c);

// The interpreter's stack limit (its value stack, its frame count or the machine stack under nested
// contexts): the process ends with exit code 1 after the report. Returns only while errors are
// suppressed (the debugger's expressions) or when a test replaced the exit.
void ReportStackOverflow(const char* name) {
    g_ErrorRaised = 1;
    if (g_SuppressErrors) return;
    static const char kText[] = "Stack Overflow detected!!! exiting...\n";
    fputs(kText, stdout);
    fflush(stdout);
    fputs(kText, stderr); // the system debug output
    char msg[1024];
    if (g_RunnerOptions.headless) {
        snprintf(msg, sizeof msg, "Stack overflow detected - %s", name);
        ReportScriptError(msg, true, true);
    } else if (!g_ErrorDialogOff) {
        snprintf(msg, sizeof msg, "Stack overflow...\n\n%s", name);
        ShowErrorMessage(msg, false);
    }
    g_VMExitProcess(1);
}

void StackOverflow(VMContext& c) {
    ReportStackOverflow(UnitName(c.code));
    StopAtError(c); // only the running code stops
    throw VMError{};
}

// The machine stack left below the caller. Bytecode run from a builtin run from bytecode nests native
// frames; a run that would start with less than kNativeStackReserve left is the stack overflow.
constexpr size_t kNativeStackReserve = 256u << 10;
size_t NativeStackLeft() {
    static thread_local uintptr_t low = [] {
        pthread_attr_t attr;
        void* base = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return uintptr_t{0};
        pthread_attr_getstack(&attr, &base, &size);
        pthread_attr_destroy(&attr);
        return reinterpret_cast<uintptr_t>(base);
    }();
    uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return low && here > low ? here - low : SIZE_MAX;
}

// A record that the decoder or the stack verifier found malformed.
[[noreturn, gnu::cold]] void Malformed(VMContext& c, const VMInsn& in) {
    switch (in.imm.i) {
    case VMBAD_BRANCH:
        Fatal(c, "Branch target outside the code at offset %d", in.offset);
    case VMBAD_UNDERFLOW:
        Fatal(c, "Stack underflow: the code popped more than it pushed (offset %d)", in.offset);
    case VMBAD_TYPE:
        Fatal(c, "Malformed bytecode: the item on the stack is not of the instruction's type (offset %d)",
              in.offset);
    case VMBAD_NO_INSTANCE:
        Fatal(c, "Malformed bytecode: push.b reads a per-instance variable with no instance (offset %d)",
              in.offset);
    case VMBAD_JOIN:
        Fatal(c, "Malformed bytecode: the path from offset %d meets another with a different stack",
              in.offset);
    default:
        Fatal(c, "Truncated instruction at offset %d", in.offset);
    }
}

// An instance type of -9 or -10 taken from the stack when the verifier could not know it: the target
// values it would pop were never checked to be there.
[[noreturn, gnu::cold]] void MissingTargets(VMContext& c, const VMInsn& in, int32_t inst) {
    Fatal(c, "Malformed bytecode: instance type %d needs target values that were not verified (offset %d)",
          inst, in.offset);
}

// ---------------------------------------------------------------------------------------------
// Strings

// One record per string constant, made the first time the code pushes it and shared by every push
// after (a count, where each push would otherwise make a record and a copy of the text). The table
// holds a reference of its own, so no value ever holds a constant's record alone: nothing that grows
// a string in place can reach one. Kept per source of strings, dropped when it changes.
struct ConstantRecords {
    const void* source = nullptr;
    uint32_t count = 0;
    std::vector<RValueString*> records;
};
ConstantRecords s_Constants;

void ForgetConstants() {
    for (RValueString* r : s_Constants.records)
        if (r) ReleaseStringRecord(r);
    s_Constants.records.clear();
    s_Constants.records.shrink_to_fit();
    s_Constants.source = nullptr;
    s_Constants.count = 0;
}

RValueString* ConstantRecord(const void* source, uint32_t count, uint32_t index, const char* text) {
    if (s_Constants.source != source || s_Constants.count != count) {
        ForgetConstants();
        s_Constants.source = source;
        s_Constants.count = count;
    }
    if (s_Constants.records.empty()) s_Constants.records.assign(count, nullptr);
    RValueString*& r = s_Constants.records[index];
    if (!r) r = NewStringRecord(text);
    if (!r) return nullptr;
    ++r->refcount;
    return r;
}

__attribute__((noinline)) RValueString* StringConstantSlow(VMContext& c, int32_t index) {
    if (g_VMStringTable) {
        if (index < 0 || index >= g_VMStringCount)
            Fatal(c, "String index %d out of range [%d]", index, g_VMStringCount);
        return ConstantRecord(g_VMStringTable, static_cast<uint32_t>(g_VMStringCount),
                              static_cast<uint32_t>(index), g_VMStringTable[index]);
    }
    if (index < 0 || static_cast<uint32_t>(index) >= g_GameData.stringCount || !g_GameData.stringOffsets)
        Fatal(c, "String index %d out of range [%u]", index, g_GameData.stringCount);
    uint32_t at;
    memcpy(&at, g_GameData.stringOffsets + 4ull * static_cast<uint32_t>(index), 4);
    if (static_cast<uint64_t>(at) + 4 > g_GameData.size) Fatal(c, "String index %d out of range", index);
    const char* text = reinterpret_cast<const char*>(g_GameData.image + at + 4);
    if (!memchr(text, 0, g_GameData.size - at - 4)) Fatal(c, "String index %d out of range", index);
    return ConstantRecord(g_GameData.stringOffsets, g_GameData.stringCount, static_cast<uint32_t>(index),
                          text);
}

// A constant's record when one was made for the current source of strings (no reference taken), else
// null.
inline RValueString* StringConstantMade(int32_t index) {
    const void* source = g_VMStringTable ? static_cast<const void*>(g_VMStringTable)
                                         : static_cast<const void*>(g_GameData.stringOffsets);
    const uint32_t count = g_VMStringTable ? static_cast<uint32_t>(g_VMStringCount) : g_GameData.stringCount;
    if (source && source == s_Constants.source && count == s_Constants.count &&
        static_cast<uint32_t>(index) < s_Constants.records.size())
        return s_Constants.records[static_cast<uint32_t>(index)];
    return nullptr;
}

// A constant's record, once made for the current source of strings, straight from the kept list; the
// first read of each (with its checks) and any other source go the long way.
inline RValueString* StringConstant(VMContext& c, int32_t index) {
    if (RValueString* r = StringConstantMade(index)) {
        ++r->refcount;
        return r;
    }
    return StringConstantSlow(c, index);
}

inline RValueString* LoadRecord(const uint8_t* p) {
    RValueString* r;
    memcpy(&r, p, 8);
    return r;
}

void StringValueFromRecord(RValue* v, RValueString* r) {
    v->pString = r;
    v->flags = 0;
    v->kind = KIND_STRING;
}

// ---------------------------------------------------------------------------------------------
// Locals and arguments

} // namespace

namespace {
// Locals objects of calls, kept out of the collector's table: a call's locals are reachable only from
// the running context, whose root walker marks what their slots hold. A returning call gives its
// object back here with the slot array kept, so the next call takes it without any allocation. A
// plain array: taking and giving back are a few instructions inline on every call.
constexpr size_t kLocalsPoolLimit = 1024;
struct LocalsPool {
    ZPObjectBase* items[kLocalsPoolLimit];
    size_t count;
} g_LocalsPool;
} // namespace

namespace {
// A locals object's slot array made for n slots at least, every slot unset (a pooled object's slots
// are all unset: its return left them so).
[[gnu::noinline]] void MakeLocalsSlots(ZPObjectBase* o, uint32_t n) {
    uint32_t cap = std::max(n, o->m_slotCapacity * 2);
    if (!cap) cap = 1;
    MemFree(o->m_slots);
    o->m_slots = static_cast<RValue*>(MemAlloc(sizeof(RValue) * cap, __FILE__, __LINE__, false));
    o->m_slotCapacity = cap;
    for (RValue *s = o->m_slots, *e = s + cap; s != e; ++s)
        SetUnset(s);
}

// Taken on every call of a script with locals: inline there. Its slots are unset already.
inline __attribute__((always_inline)) ZPObjectBase* TakeLocalsObject(uint32_t n) {
    ZPObjectBase* o;
    if (g_LocalsPool.count) {
        o = g_LocalsPool.items[--g_LocalsPool.count];
    } else {
        o = new ZPObjectBase(0, DEFAULT_MEMBER_KIND);
        o->m_kind = OBJECT_KIND_STRUCT;
        o->m_className = "Locals";
    }
    if (__builtin_expect(!o->m_slots || o->m_slotCapacity < n, 0)) MakeLocalsSlots(o, n);
    o->m_slotCount = n;
    o->m_creationFrame = static_cast<int32_t>(g_GCMarkEpoch);
    return o;
}
} // namespace

ZPObjectBase* CreateLocalsObject(int32_t slots) {
    return TakeLocalsObject(static_cast<uint32_t>(slots > 0 ? slots : 0));
}

namespace {

// Gives back a locals object a call took (never null): on every return from a script with locals,
// inline there.
inline __attribute__((always_inline)) void ReturnLocals(ZPObjectBase* o) {
    if (o->m_gcSlot >= 0) { // a collected object lent as locals
        ZPObjectBase::Reclaim(o);
        return;
    }
    // The slots are left unset for the next call that takes the object. (Releasing a value never
    // reaches the locals themselves: the bounds stay in registers.)
    for (RValue *s = o->m_slots, *e = s + o->m_slotCount; s != e; ++s) {
        if (IsCountedKind(s->kind)) FreeValue(s);
        SetUnset(s);
    }
    o->m_slotCount = 0;
    if (o->m_varMap || o->m_weakHolders || g_LocalsPool.count >= kLocalsPoolLimit) {
        delete o;
        return;
    }
    o->m_prototype = nullptr;
    o->m_flags = OBJ_FLAG_EXTENSIBLE;
    g_LocalsPool.items[g_LocalsPool.count++] = o;
}

inline void FreeLocals(ZPObjectBase* o) {
    if (o) ReturnLocals(o);
}

// A slot of a direct call's locals on the stack (out of line: the handlers that read locals by slot
// number find them in the slot array first).
[[gnu::noinline]] RValue* StackLocalRef(VMContext& c, int32_t slot) {
    return slot >= 0 && slot < c.index->localCount ? &c.localSlots[slot] : nullptr;
}

inline RValue* LocalRef(VMContext& c, int32_t slot) {
    ZPObjectBase* l = c.locals;
    if (!l) return c.localsHeld == kLocalsOnStack ? StackLocalRef(c, slot) : nullptr;
    if (slot >= 0 && static_cast<uint32_t>(slot) < l->m_slotCount && l->m_slots) return &l->m_slots[slot];
    return nullptr;
}

RValue* LocalById(VMContext& c, int32_t id) {
    int32_t slot = c.index->LocalSlot(id);
    if (slot >= 0) return LocalRef(c, slot);
    return c.locals && !c.locals->m_slots ? c.locals->GetMemberRef(id) : nullptr;
}

int32_t LocalsSlotsFor(const VMPredecoded* idx) {
    return static_cast<int32_t>(idx->localIds.size());
}

// Points the fast local access at the locals' slot array when it has a slot for every local.
void SyncLocalSlots(VMContext& c) {
    ZPObjectBase* l = c.locals;
    c.localSlots = (l && l->m_slots && l->m_slotCount >= c.index->localIds.size()) ? l->m_slots : nullptr;
}

// A direct call keeps its locals in slots on the value stack (one per local of its unit, just above
// its floor) and makes no object for them. What asks for the object (the debugger's frames) gets one
// here: the values move into a pooled object, which the call then holds as if it had taken it.
ZPObjectBase* LocalsObjectOf(VMCallState& s) {
    if (s.localsHeld == kLocalsOnStack) {
        const uint32_t n = static_cast<uint32_t>(s.index->localCount);
        ZPObjectBase* o = TakeLocalsObject(n);
        memcpy(static_cast<void*>(o->m_slots), s.localSlots, sizeof(RValue) * n);
        for (uint32_t i = 0; i < n; ++i)
            SetUnset(&s.localSlots[i]); // moved: the stack's copies hold nothing
        s.locals = o;
        s.localSlots = o->m_slots;
        s.localsHeld = kLocalsTaken;
    }
    return s.locals;
}

// Releases a direct call's locals on the stack as its return pops them. Each slot is unset once
// released: nothing reads a value twice while another is released. A struct (a record a local holds)
// has nothing to release, as the arguments' release skips it too: no call for it. The slots run up to
// the arguments (end), at least one: walked to that address, no count worked out.
inline __attribute__((always_inline)) void ReleaseStackLocals(RValue* slots, RValue* end) {
    RValue* s = slots;
    do {
        if (IsCountedKind(s->kind) && (s->kind & KIND_MASK) != KIND_STRUCT) {
            FreeValue(s);
            SetUnset(s);
        }
    } while (++s != end);
}

// The bytes of the direct calls' locals on the stack: a deep recursion meets the stack's limit where
// it met it while those locals lived in objects.
size_t StackLocalsBytes(VMContext& c) {
    size_t bytes = 0;
    auto add = [&](const VMCallState& s) {
        if (s.localsHeld == kLocalsOnStack)
            bytes += sizeof(RValue) * static_cast<size_t>(s.index->localCount);
    };
    add(c);
    for (size_t i = 0; i < c.frames.size(); ++i)
        add(c.frames[i].caller);
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// Calls

// The unit's index, its paths verified from where it starts (a unit that starts inside shared
// bytecode has them verified from there the first time). Null, after the interpreter's error, when
// the unit cannot start there.
VMPredecoded* VerifiedIndex(VMContext* c, CCode* code) {
    VMPredecoded* idx =
        code->m_code->predecoded ? code->m_code->predecoded : VMBuffer_BuildIndex(code->m_code);
    int32_t start = idx->InstructionAt(code->m_scriptKind);
    if (start <= 0 || (idx->insns[static_cast<size_t>(start)].vflags & VMF_ENTRY) ||
        VMBuffer_VerifyEntry(idx, start))
        return idx;
    VM_FatalError(
        c, "Malformed bytecode: %s starts at offset %d, which other paths reach with values on the stack",
        UnitName(code), code->m_scriptKind);
    return nullptr;
}

// Room above the stack position for the deepest stack the running unit's records were verified with,
// and the margin: the records then run without checking the stack each.
inline void EnsureFrameStack(VMContext& c) {
    EnsureStack(c, static_cast<size_t>(c.index->maxDepth) + 64);
}

void EnterCode(VMContext& c, CCode* code, VMPredecoded* idx) {
    c.code = code;
    c.index = idx;
    c.insns = c.index->insns.data();
    int32_t start = c.index->InstructionAt(code->m_scriptKind);
    c.pc = start < 0 ? c.End() : start;
}

inline __attribute__((always_inline)) void ReleaseArgs(RValue* args, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        // A string argument (a local's, mostly, whose record the local still holds) drops its count here.
        if (args[i].Kind() == KIND_STRING)
            ReleaseStringRecord(args[i].pString);
        else if (IsCountedKind(args[i].kind))
            FreeValue(&args[i]);
        SetUndef(&args[i]);
    }
}

// Arguments: the top `argc` 16-byte items, argument 0 on top. They are moved down 4 bytes when not
// 8-byte aligned so that they form an RValue array; answers the array.
RValue* AlignArgs(VMContext& c, int32_t argc) {
    if (reinterpret_cast<uintptr_t>(c.sp) & 7) {
        memmove(c.sp - 4, c.sp, 16u * static_cast<size_t>(argc));
        c.sp -= 4;
    }
    return reinterpret_cast<RValue*>(c.sp);
}

void VM_PopFrame(VMContext& c);

// Drops the with-records of the running function above the stack position `fromTop` (a return from
// inside a loop, an exception unwinding to a handler, an error stopping the code), freeing their
// target arrays.
void DropWithRecords(VMContext& c, size_t depth, size_t fromTop) {
    while (!c.withs.empty() && c.withs.back().depth >= depth && c.withs.back().fromTop > fromTop) {
        uint64_t array;
        memcpy(&array, c.AtFromTop(c.withs.back().fromTop) + 16, 8);
        MemFree(reinterpret_cast<void*>(array));
        c.withs.pop_back();
    }
}

// Pushes a frame and switches the context to the script's code unit: a call between bytecode
// functions, without recursion. The top `argc` values are the arguments (argument 0 on top); missing
// ones are padded with undefined; they become the callee's and lie above its stack floor.
inline __attribute__((always_inline)) void VM_CallScript(VMContext& c, CCode* code, int32_t argc,
                                                         ZPObjectBase* locals, CInstance* newSelf,
                                                         CInstance* newOther,
                                                         struct ConstructRecord* construct = nullptr) {
    if (c.frames.size() >= kMaxFrames) StackOverflow(c);
    if (g_RunnerOptions.trace) DebugConsole->Output("script call = %s\n", UnitName(code));
    VMPredecoded* idx = VerifiedIndex(&c, code);
    if (!idx) throw VMError{}; // the error stopped the code
    uint8_t* argsEnd = c.sp + 16 * argc;
    int32_t n = argc;
    if (code->m_argsCount > argc) n = code->m_argsCount;
    EnsureStack(c, 16u * static_cast<size_t>(n - argc) + 32);
    argsEnd = c.sp + 16 * argc; // the stack may have moved
    if (n > argc) {
        // Pad the missing arguments with undefined below the given ones (argument 0 stays first).
        uint8_t* dst = c.sp - 16 * (n - argc);
        memmove(dst, c.sp, 16u * static_cast<size_t>(argc));
        c.sp = dst;
        for (int32_t i = argc; i < n; ++i) {
            RValue u;
            SetUndef(&u);
            memcpy(c.sp + 16 * i, &u, 16);
        }
    }
    RValue* args = AlignArgs(c, n);
    Frame& f = c.frames.push();
    StartFrame(f, construct ? kFrameConstruct : 0);
    f.returnPc = c.pc;
    f.caller = c;
    f.argsEnd = argsEnd;
    f.construct = construct;
    c.floor = c.sp;
    c.self = newSelf;
    c.other = newOther;
    // `new` gave the struct its prototype for good: the constructor's frame leaves it as it is.
    if (!construct && (code->m_flags & 0x80000000) && c.self &&
        c.self != reinterpret_cast<CInstance*>(g_GlobalObject)) {
        ZPObjectBase* so = reinterpret_cast<ZPObjectBase*>(c.self);
        if (!code->m_staticObject) code->m_staticObject = CCode_GetUnitStatics(code);
        f.savedPrototype = so->m_prototype;
        f.extras |= kFramePrototype;
        so->m_prototype = code->m_staticObject;
    }
    EnterCode(c, code, idx);
    c.args = args;
    c.argc = n;
    g_ArrayOwner = reinterpret_cast<intptr_t>(c.self);
    if (code->m_flags & 4) {
        c.locals = nullptr;
        c.localsHeld = kLocalsLent;
    } else if (locals) {
        c.locals = locals;
        c.localsHeld = kLocalsLent;
    } else if (c.index->localIds.empty()) { // no locals object, as the direct call
        c.locals = nullptr;
        c.localsHeld = kLocalsLent;
    } else {
        c.locals = CreateLocalsObject(LocalsSlotsFor(c.index));
        c.localsHeld = kLocalsTaken;
    }
    SyncLocalSlots(c);
    EnsureFrameStack(c);
}

[[noreturn, gnu::cold]] void CorruptFrame(VMContext& c) {
    fputs("Interpreter frame record corrupted: stopping\n", stderr);
    g_VMExitProcess(-1);
    abort(); // a corrupted frame cannot be left safely
}

// A constructor's frame, beside its Frame (which moves when the frame stack grows): the script frame the
// builtin `new` runs the constructor under (error reports and the call stack name it), what it replaced,
// and the struct made. Kept for the next constructor's frame once its frame is left.
struct ConstructRecord {
    ScriptFrame frame;
    const BuiltinFunctionEntry* savedBuiltin;
    ZPObjectBase* made;
    ConstructRecord* nextFree;
};
ConstructRecord* g_FreeConstructs = nullptr;

// Leaving a constructor's frame (its return, or unwinding): what entering it named is given back, and a
// return hands the caller the struct (c.made, see GiveMade).
void LeaveConstruct(VMContext& c, ConstructRecord* r) {
    g_ScriptFrameTop = r->frame.prev;
    g_CurrentBuiltin = r->savedBuiltin;
    PopCurrentContainers(1);
    c.made = r->made;
    r->nextFree = g_FreeConstructs;
    g_FreeConstructs = r;
}

// After a constructor's frame returned: the value its return pushed (at sp) is released and the struct
// `new` made takes its place, as the builtin's result would.
[[gnu::noinline]] uint8_t* GiveMade(VMContext& c, uint8_t* sp) {
    RValue pushed;
    memcpy(&pushed, sp, 16);
    FreeValue(&pushed);
    RValue made;
    made.pObj = c.made;
    made.flags = 0;
    made.kind = KIND_STRUCT;
    memcpy(sp, &made, 16);
    c.made = nullptr;
    return sp;
}

// What a return undoes beyond restoring the caller, which few functions need: its try records, its
// with-loops, an array holder it put aside, the static prototype its call set on self.
[[gnu::noinline]] void PopFrameExtras(VMContext& c, const Frame& f) {
    for (TryRecord* t = FrameTries(f); t;) {
        TryRecord* p = t->prev;
        --g_ScriptTryDepth;
        delete t;
        t = p;
    }
    if (!c.withs.empty() && c.withs.back().depth == c.frames.size()) DropWithRecords(c, c.frames.size(), 0);
    if (c.savedHolder && c.savedHolderDepth >= c.frames.size()) c.savedHolder = nullptr;
    if ((f.extras & kFramePrototype) && c.self)
        reinterpret_cast<ZPObjectBase*>(c.self)->m_prototype = f.savedPrototype;
    if (f.extras & kFrameConstruct) LeaveConstruct(c, f.construct);
}

// Releases what a call's own state holds as its return leaves it: its locals and its arguments.
inline __attribute__((always_inline)) void ReleaseCallValues(const VMCallState& s) {
    if (s.localsHeld) {
        if (s.localsHeld == kLocalsTaken)
            ReturnLocals(s.locals); // a locals object the call took is never null
        else // the slots lie right below the arguments: their count needs no look at the index
            ReleaseStackLocals(s.localSlots, s.args);
    }
    // The arguments' stack space is given up below: they are released, not cleared.
    // The few arguments most calls have are tested without the loop's count (in the loop's order),
    // and two or three at once first: numbers (kind 0 in the low five bits) hold nothing.
    RValue* const args = s.args;
    auto release = [](RValue* a) {
        // A struct holds nothing to release (its copies on the stack are bare).
        if (IsCountedKind(a->kind) && (a->kind & KIND_MASK) != KIND_STRUCT) FreeValue(a);
    };
    switch (s.argc) {
    case 0:
        break;
    case 1:
        release(&args[0]);
        break;
    case 2:
        if ((args[0].kind | args[1].kind) & 31) {
            release(&args[0]);
            release(&args[1]);
        }
        break;
    case 3:
        if ((args[0].kind | args[1].kind | args[2].kind) & 31) {
            release(&args[0]);
            release(&args[1]);
            release(&args[2]);
        }
        break;
    default:
        for (int32_t i = 0, n = s.argc; i < n; ++i)
            release(&args[i]);
    }
}

// Where the caller goes on once a return left the current function: its stack position (just above the
// arguments), its records and the number of its next record.
struct CallerPosition {
    uint8_t* sp;
    const VMInsn* insns;
    int32_t pc;
};

// Leaves the current function as VM_PopFrame does but for the caller's stack position and record number,
// which are handed back in place of being written into the context: a return that goes on at once with
// the caller's next record writes them as that record's dispatch (see VM_RESUME_CALLER).
inline __attribute__((always_inline)) CallerPosition LeaveFrame(VMContext& c) {
    ++g_VMFramePops;
    const Frame& f = c.frames.back();
    if (!FrameIsPlain(f)) {
        if (f.marker != kFrameMarker) CorruptFrame(c);
        PopFrameExtras(c, f);
    }
    ReleaseCallValues(c);
    // What the caller goes on with is read from the frame, not back from the context the block copy just
    // wrote (a read of part of a wide store waits for it); its records are written once more on their
    // own, so that the caller's next dispatch takes them from a register.
    const VMCallState& caller = f.caller;
    const VMInsn* callerInsns = caller.insns;
    ZPObjectBase* callerLocals = caller.locals;
    RValue* callerSlots = caller.localSlots;
    CInstance* callerSelf = caller.self;
    static_cast<VMCallState&>(c) = caller;
    c.insns = callerInsns;
    // The caller's locals may have changed shape meanwhile (their slot array moved).
    if (callerLocals && callerLocals->m_slots != callerSlots) SyncLocalSlots(c);
    g_ArrayOwner = reinterpret_cast<intptr_t>(callerSelf);
    const CallerPosition to{f.argsEnd, callerInsns, f.returnPc};
    c.frames.pop_back();
    return to;
}

// Leaves the current function; the stack position becomes the one just above its arguments.
inline __attribute__((always_inline)) void VM_PopFrame(VMContext& c) {
    const CallerPosition to = LeaveFrame(c);
    c.pc = to.pc;
    c.sp = to.sp;
}

struct BuiltinFrameScope {
    ScriptFrame frame;
    const BuiltinFunctionEntry* saved;
    ProfileScope profile;
    BuiltinFrameScope(const BuiltinFunctionEntry* e)
        : saved(g_CurrentBuiltin), profile(PROFILE_BUILTIN, static_cast<int32_t>(e - g_BuiltinFunctions)) {
        frame.prev = g_ScriptFrameTop;
        frame.name = e->name;
        frame.line = -1;
        g_ScriptFrameTop = &frame;
        g_CurrentBuiltin = e;
    }
    ~BuiltinFrameScope() {
        g_ScriptFrameTop = frame.prev;
        g_CurrentBuiltin = saved;
    }
};

// Writes a value's payload and its flags-and-kind word as one 16-byte store from registers: the
// record after mostly reads the 16 bytes at once, which two 8-byte writes (or a value put together
// in memory and then copied) would keep waiting until both reach the cache.
[[gnu::always_inline]] inline void StoreValueWhole(void* at, uint64_t bits, uint64_t tag) {
#if defined(__SSE2__)
    _mm_storeu_si128(static_cast<__m128i*>(at),
                     _mm_set_epi64x(static_cast<int64_t>(tag), static_cast<int64_t>(bits)));
#else
    memcpy(at, &bits, 8);
    memcpy(static_cast<uint8_t*>(at) + 8, &tag, 8);
#endif
}

// Replaces the arguments (argc items from the top, argsEnd just above them) with result. The result is
// read field by field, as the routine that just wrote it wrote it (one 16-byte read of fields written
// apart waits until they all reach the cache), and lands on the stack whole, for the record after the
// call that reads it whole.
void PlaceResult(VMContext& c, uint8_t* argsEnd, const RValue& result) {
    const volatile RValue& r = result;
    uint64_t bits = static_cast<uint64_t>(r.v64);
    uint64_t tag = (static_cast<uint64_t>(r.kind) << 32) | r.flags;
    c.sp = argsEnd - 16;
    StoreValueWhole(c.sp, bits, tag);
}

// What a builtin's call record runs in place of the routine, read from the builtin table for its count:
// the kernel of the builtin's own count on numbers, one over any count of one or more (min, max) on
// numbers, or the value kernel of a builtin that only measures its arguments (string_length); nothing
// while the profiler counts builtin calls or for an index that names no builtin.
[[gnu::noinline]] void KeepBuiltinKernels(const VMInsn& in, int32_t argc) {
    in.builtinKept = VMK_NONE;
    if ((in.builtinKernel = BuiltinNumericKernel(in.imm.i, argc))) {
        in.builtinKept = VMK_FIXED;
    } else if (argc >= 1 && argc <= NUMERIC_KERNEL_MOST_ARGS &&
               (in.builtinCounted = BuiltinCountedKernel(in.imm.i))) {
        in.builtinKept = VMK_COUNTED;
    } else if ((in.builtinMeasure = BuiltinValueKernel(in.imm.i, argc))) {
        in.builtinKept = VMK_MEASURE;
    }
    in.callEpoch = g_BuiltinCallsVersion;
}

// A builtin's call from its record through the kernel the record keeps: maths on numbers (max(a, b),
// abs(x)...) when every argument is a number (KIND_NUMBER), from which the routine computes the same; or
// a measure of arguments like these (string_length of a string), the arguments released as after the
// routine. Neither raises anything or changes anything else. False, nothing done, for any other call (an
// argument of another kind, a count the builtin does not take, arguments not 8-byte aligned, which the
// general call moves first), which the general call takes with its errors.
// Arguments from..argc-1 leaving the stack: each released, its cell left as it is (the stack drops it).
inline __attribute__((always_inline)) void ReleaseLeavingArgs(RValue* args, int32_t from, int32_t argc) {
    for (int32_t i = from; i < argc; ++i) {
        if (args[i].Kind() == KIND_STRING)
            ReleaseStringRecord(args[i].pString);
        else if (IsCountedKind(args[i].kind))
            FreeValue(&args[i]);
    }
}

inline __attribute__((always_inline)) bool CallKeptKernel(VMContext& c, const VMInsn& in, int32_t argc) {
    if (__builtin_expect(in.callEpoch != g_BuiltinCallsVersion, 0)) KeepBuiltinKernels(in, argc);
    const uint8_t kept = in.builtinKept;
    if (kept == VMK_NONE || (reinterpret_cast<uintptr_t>(c.sp) & 7)) return false;
    RValue* args = reinterpret_cast<RValue*>(c.sp);
    double number;
    if (kept == VMK_MEASURE) {
        if (!in.builtinMeasure(args, &number)) return false;
        // The arguments leave the stack, the top one taking the answer: released, not cleared.
        ReleaseLeavingArgs(args, 0, argc);
    } else {
        if (argc > NUMERIC_KERNEL_MOST_ARGS) return false;
        double x[NUMERIC_KERNEL_MOST_ARGS];
        for (int32_t i = 0; i < argc; ++i) {
            if (args[i].kind != KIND_NUMBER) return false;
            x[i] = args[i].val;
        }
        number = kept == VMK_FIXED ? in.builtinKernel(x) : in.builtinCounted(x, argc);
    }
    uint64_t bits;
    memcpy(&bits, &number, 8);
    c.sp += 16 * (argc - 1);
    StoreValueWhole(c.sp, bits, uint64_t{KIND_NUMBER} << 32);
    return true;
}

// MeasureLocalString for a call of more than one argument: the local's value borrowed where its push
// would put it (the local keeps its reference), the other arguments released as the call releases them.
[[gnu::noinline]] uint8_t* MeasureLocalStringWithArgs(VMContext& c, const VMInsn& call, const RValue* local,
                                                      uint8_t* sp, int32_t argc) {
    uint8_t* at = sp - 16;
    if (argc > kMaxArgs || 16 * static_cast<size_t>(argc) > c.FromTop(at) ||
        (reinterpret_cast<uintptr_t>(at) & 7))
        return nullptr;
    memcpy(at, local, 16);
    RValue* args = reinterpret_cast<RValue*>(at);
    double number;
    if (!call.builtinMeasure(args, &number)) return nullptr;
    ReleaseLeavingArgs(args, 1, argc);
    uint64_t bits;
    memcpy(&bits, &number, 8);
    at += 16 * (argc - 1);
    StoreValueWhole(at, bits, uint64_t{KIND_NUMBER} << 32);
    return at;
}

// A builtin call right after the push of a string local as its argument 0 (string_length(s),
// string_byte_at(s, i)), when its record keeps a measuring kernel: the local's own value measured, with
// no copy taken and released, and the answer left where the call leaves it. Answers the new top; null,
// nothing changed on the stack, for anything else (no such kernel kept now, arguments not 8-byte aligned
// or out of range), which the two records take as they are.
[[gnu::noinline]] uint8_t* MeasureLocalString(VMContext& c, const VMInsn& call, const RValue* local,
                                              uint8_t* sp) {
    const int32_t argc = static_cast<int16_t>(call.word & 0xFFFF);
    if (argc < 1 || call.callEpoch != g_BuiltinCallsVersion || call.builtinKept != VMK_MEASURE)
        return nullptr;
    if (argc > 1) return MeasureLocalStringWithArgs(c, call, local, sp, argc);
    double number;
    if (!call.builtinMeasure(local, &number)) return nullptr;
    uint64_t bits;
    memcpy(&bits, &number, 8);
    StoreValueWhole(sp - 16, bits, uint64_t{KIND_NUMBER} << 32);
    return sp - 16;
}

int CallMethodHook(CInstance* self, CInstance* other, RValue* result, CScriptRef* method, int argc,
                   RValue* args);

// `new` of a bytecode constructor from bytecode (the builtin "@@NewKWLObject@@", argument 0 the
// constructor's method value on top): the struct is made and bound as the builtin makes it, and the
// constructor is entered as a call of this context, not run in a context of its own; its return hands the
// caller the struct (GiveMade). The builtin takes everything else (a script id for the constructor, a
// compiled routine, a method that is not a constructor, a constructor whose code is not indexed yet, a
// debugger expression, the profiler or tracing on): false then, nothing done.
// Out of line and compiled for speed: inside the builtin call's path, taken as the unlikely one, the
// compiler laid the frame's copy of the caller's state out as a byte-by-byte string move.
[[gnu::noinline, gnu::hot]] bool ConstructInFrame(VMContext& c, const BuiltinFunctionEntry* e, int32_t argc) {
    if (argc < 1 || ProfilerActive || g_RunnerOptions.trace || c.watch ||
        (reinterpret_cast<uintptr_t>(c.sp) & 7) || g_VMCallMethod != CallMethodHook ||
        c.frames.size() >= kMaxFrames)
        return false;
    const RValue* ctor = reinterpret_cast<const RValue*>(c.sp);
    if (ctor->Kind() != KIND_STRUCT || !ctor->pObj || ctor->pObj->m_kind != OBJECT_KIND_SCRIPTREF)
        return false;
    CScriptRef* m = static_cast<CScriptRef*>(ctor->pObj);
    if (!(m->m_flags & OBJ_FLAG_CONSTRUCTOR) || m->m_compiledRoutine || !m->m_script) return false;
    CCode* code = m->m_script->GetCode();
    if (!code || !code->m_code || !code->m_code->predecoded || code->m_code->length <= 0 ||
        !code->m_code->instructions || code->m_scriptKind != 0)
        return false;
    RValue made;
    made.flags = 0;
    NewObjectValue(&made);
    ZPObjectBase* obj = made.pObj;
    BindConstructed(obj, m);
    ConstructRecord* r = g_FreeConstructs;
    if (r)
        g_FreeConstructs = r->nextFree;
    else
        r = new ConstructRecord;
    r->made = obj;
    c.sp += 16; // the constructor's value goes (a struct: nothing to release); its arguments stay on top
    VM_CallScript(c, code, argc - 1, nullptr, AsSelf(obj), c.self, r);
    r->frame.prev = g_ScriptFrameTop;
    r->frame.name = e->name;
    r->frame.line = -1;
    g_ScriptFrameTop = &r->frame;
    r->savedBuiltin = g_CurrentBuiltin;
    g_CurrentBuiltin = e;
    PushCurrentContainer(obj);
    return true;
}

void CallBuiltin(VMContext& c, int32_t m, int32_t argc) {
    if (static_cast<uint32_t>(m) >= static_cast<uint32_t>(g_BuiltinFunctionCount))
        Fatal(c, "Builtin function index %d out of range [%d]", m, g_BuiltinFunctionCount);
    const BuiltinFunctionEntry* e = &g_BuiltinFunctions[m];
    if (e->routine == F_NewKWLObject && ConstructInFrame(c, e, argc)) return;
    uint8_t* argsEnd = c.sp + 16 * argc;
    size_t endD = c.FromTop(argsEnd);
    RValue* args = AlignArgs(c, argc);
    // Maths on numbers runs the builtin's kernel straight: no frame, nothing to release. (The index is
    // in range: the kernel is the entry's, as BuiltinNumericKernel finds it.)
    if (NumericKernel kernel = e->numeric && e->argc == argc && !ProfilerActive ? e->numeric : nullptr) {
        double in[NUMERIC_KERNEL_MOST_ARGS];
        int32_t i = 0;
        while (i < argc && i < NUMERIC_KERNEL_MOST_ARGS && args[i].kind == KIND_NUMBER) {
            in[i] = args[i].val;
            ++i;
        }
        if (i == argc) {
            RValue result;
            SetUndef(&result); // flags 0, as the routine's result has them
            InitReal(&result, kernel(in));
            PlaceResult(c, c.AtFromTop(endD), result);
            return;
        }
    }
    RValue result;
    SetUndef(&result);
    {
        BuiltinFrameScope scope(e);
        CallBuiltinRoutine(e->routine, e->argc, result, c.self, c.other, argc, args);
    }
    g_VMCurrentContext = &c;
    ReleaseArgs(args, argc);
    PlaceResult(c, c.AtFromTop(endD), result);
}

// Extension functions (indices from 500000) go to the extension layer's hook; without one the
// call gives undefined.
void CallExtensionIndex(VMContext& c, int32_t number, int32_t argc) {
    uint8_t* argsEnd = c.sp + 16 * argc;
    size_t endD = c.FromTop(argsEnd);
    RValue* args = AlignArgs(c, argc);
    RValue result;
    SetUndef(&result);
    if (g_CallExtensionHook) g_CallExtensionHook(c.self, c.other, &result, argc, number, args);
    g_VMCurrentContext = &c;
    ReleaseArgs(args, argc);
    PlaceResult(c, c.AtFromTop(endD), result);
}

void CallNativeScript(VMContext& c, PFUNC_KWLScript routine, int32_t argc) {
    uint8_t* argsEnd = c.sp + 16 * argc;
    size_t endD = c.FromTop(argsEnd);
    RValue* args = AlignArgs(c, argc);
    // The routine takes its arguments as pointers: those of a call's usual few lie on the stack here.
    constexpr int32_t kInlinePointers = 16;
    RValue* inlinePtrs[kInlinePointers];
    std::vector<RValue*> heapPtrs;
    RValue** ptrs = inlinePtrs;
    if (argc > kInlinePointers) {
        heapPtrs.resize(static_cast<size_t>(argc));
        ptrs = heapPtrs.data();
    }
    for (int32_t i = 0; i < argc; ++i)
        ptrs[i] = &args[i];
    RValue result;
    SetUndef(&result);
    routine(c.self, c.other, result, argc, argc ? ptrs : nullptr);
    g_VMCurrentContext = &c;
    ReleaseArgs(args, argc);
    PlaceResult(c, c.AtFromTop(endD), result);
}

inline __attribute__((always_inline)) void CallScriptIndex(VMContext& c, int32_t scriptIndex, int32_t argc) {
    CScript* s = Script_Get(scriptIndex);
    if (!s) Fatal(c, "call to non-existent script\n");
    CCode* code = s->GetCode();
    if (code && code->m_code && code->m_code->length > 0) {
        VM_CallScript(c, code, argc, nullptr, c.self, c.other);
        return;
    }
    if (s->m_compiled) {
        CallNativeScript(c, s->m_compiled->Script(), argc);
        return;
    }
    uint8_t* argsEnd = c.sp + 16 * argc;
    for (int32_t i = 0; i < argc; ++i) {
        RValue v = PopV(c.sp);
        FreeValue(&v);
    }
    RValue u;
    SetUndef(&u);
    PlaceResult(c, argsEnd, u);
}

// The index a call record keeps when its callee cannot be entered directly: no stack has the room it
// asks for, so the direct call's test of the room sends the call the general way.
VMPredecoded& NoDirectCallee() {
    static VMPredecoded* const none = [] {
        VMPredecoded* idx = new VMPredecoded();
        idx->callBytes = INT32_MAX;
        return idx;
    }();
    return *none;
}

// Resolves a script call record's callee for the direct call path, which enters a bytecode script that
// is indexed, starts at offset 0, needs no static prototype and is given every argument it declares.
// The answer (the callee's unit and index, or none) holds until a script slot, unit or index changes.
[[gnu::noinline]] void ResolveDirectCall(const VMInsn& in) {
    in.callCode = nullptr;
    in.callIndex = &NoDirectCallee();
    in.callEpoch = g_CodeEpoch;
    int32_t argc = static_cast<int16_t>(in.word & 0xFFFF);
    CScript* s = Script_Get(in.imm.i - 100000);
    CCode* code = s ? s->GetCode() : nullptr;
    VMPredecoded* idx = code && code->m_code ? code->m_code->predecoded : nullptr;
    // A unit that asks for no locals object but has locals takes the general call, so that the direct one
    // tests only the count of locals. The arguments must lie on the caller's own stack: a record whose
    // verified stack holds fewer items than it passes takes the general call, which checks them as it runs.
    if (!idx || argc < 0 || argc > kMaxArgs || in.depth < 16 * argc || code->m_code->length <= 0 ||
        (code->m_flags & 0x80000000) || code->m_scriptKind != 0 || code->m_argsCount > argc ||
        idx->insns.size() < 2 || ((code->m_flags & 4) && idx->localCount > 0))
        return;
    in.callCode = code;
    in.callIndex = idx;
}

// Drops the top `argc` arguments and puts undefined in their place (a call that ran nothing).
void DropCall(VMContext& c, int32_t argc, size_t endFromTop) {
    for (int32_t i = 0; i < argc; ++i) {
        RValue v = PopV(c.sp);
        FreeValue(&v);
    }
    RValue u;
    SetUndef(&u);
    PlaceResult(c, c.AtFromTop(endFromTop), u);
}

// The members a method value's call reads, by their ids (per thread: the ids are kept where they are
// read).
thread_local KeptNameId t_BoundArgsId{"[[BoundArgs]]"}, t_LengthId{"length"};

// Whether a method object holds members of its own (a "length", bound arguments): a map, which exists
// once a member is made, or a slot array.
inline bool HasOwnMembers(const ZPObjectBase* o) {
    return o->m_slots || (o->m_varMap && o->m_varMap->count > 0);
}

// A call through a function value: on the stack from the top the function value, the value that
// selects self, then the arguments.
void CallValue(VMContext& c, int32_t argc) {
    RValue fn = PopV(c.sp);
    RValue selfValue = PopV(c.sp);
    size_t endD = c.FromTop(c.sp + 16 * argc);
    // A number-like value or a script "ref" names a builtin or a script: it is called as an unbound
    // method of that index.
    uint32_t k = fn.Kind();
    bool scriptRef = k == KIND_REF && RefValueType(&fn) == REF_SCRIPT;
    if (k == KIND_NUMBER || k == KIND_INT32 || k == KIND_INT64 || k == KIND_BOOL || scriptRef) {
        // A script "ref" holds the script's function index (pushref, method_get_index), as the
        // runtime's calls of a callable value read it; a smaller index is read as a script's number.
        int32_t m = ValueToInt32(&fn);
        if (scriptRef) {
            m = RefValueIndex(&fn);
            if (m < FUNCTION_INDEX_SCRIPT_BASE) m += FUNCTION_INDEX_SCRIPT_BASE;
        }
        if ((m >= 0 && m < g_BuiltinFunctionCount) ||
            (m >= FUNCTION_INDEX_SCRIPT_BASE && m < FUNCTION_INDEX_EXTENSION_BASE && Script_Exists(m))) {
            NewBuiltinMethodValue(&fn, m);
            k = fn.Kind();
        } else {
            FreeValue(&selfValue);
            DropCall(c, argc, endD);
            RaiseScriptError("attempting to call invalid function with script index %d", m);
            return;
        }
    }
    CScriptRef* method = k == KIND_STRUCT && fn.pObj && fn.pObj->m_kind == OBJECT_KIND_SCRIPTREF
                             ? static_cast<CScriptRef*>(fn.pObj)
                             : nullptr;
    if (!method) {
        FreeValue(&selfValue);
        FreeValue(&fn);
        DropCall(c, argc, endD);
        if (k == KIND_UNSET)
            ThrowReferenceError("Invalid callv target");
        else if (!g_VMBadRefsIgnore)
            RaiseScriptError("Invalid callv target #2");
        return;
    }
    // Self: a method bound to a struct runs on it (with its bound arguments first); otherwise the self
    // value decides: a number the current self, a struct that struct, an instance "ref" that instance.
    // A "ptr" value is not known to point at an object: it selects the current self.
    CInstance* newSelf = c.self;
    // Most method objects have no own members at all: neither look-up below is made for them (a name
    // never given an id is looked up by its text each time).
    const bool ownMembers = HasOwnMembers(method);
    if (method->m_boundSelf.Kind() == KIND_STRUCT && method->m_boundSelf.pObj) {
        newSelf = reinterpret_cast<CInstance*>(method->m_boundSelf.pObj);
        RValue* bound = ownMembers ? ObjectOwnMember(method, t_BoundArgsId.Get()) : nullptr;
        if (bound && bound->Kind() == KIND_ARRAY && bound->pArray && bound->pArray->length > 0) {
            RValueArray* a = bound->pArray;
            int32_t n = a->length;
            if (n > kMaxArgs - argc) n = kMaxArgs - argc;
            EnsureStack(c, 16u * static_cast<size_t>(n));
            for (int32_t i = n - 1; i >= 0; --i) {
                RValue copy;
                CopyValue(&copy, &a->pItems[i]);
                PushV(c.sp, copy);
            }
            argc += n;
        }
    } else if (selfValue.Kind() == KIND_STRUCT && selfValue.pObj) {
        newSelf = reinterpret_cast<CInstance*>(selfValue.pObj);
    } else if (selfValue.Kind() == KIND_REF && RefValueType(&selfValue) == REF_INSTANCE) {
        uint32_t flags = 0;
        ZPObjectBase* o = g_VariableInstances.findInstance
                              ? g_VariableInstances.findInstance(RefValueIndex(&selfValue), &flags)
                              : nullptr;
        if (o) newSelf = reinterpret_cast<CInstance*>(o);
    }
    FreeValue(&selfValue);
    CCode* code = method->m_script ? method->m_script->GetCode() : nullptr;
    if (code && code->m_code && code->m_code->length > 0) {
        // A bytecode function: the argument count rises to the method's "length"; a new locals object
        // unless the function has none, kept alive for the collector when the function asks for it.
        RValue* length = ownMembers ? ObjectOwnMember(method, t_LengthId.Get()) : nullptr;
        uint32_t lk = length ? length->Kind() : KIND_UNSET;
        int32_t want = lk == KIND_NUMBER || lk == KIND_INT32 || lk == KIND_INT64 || lk == KIND_BOOL
                           ? TruncToInt32(NumericValue(length))
                           : 0;
        if (want > kMaxArgs) want = kMaxArgs;
        if (want > argc) {
            EnsureStack(c, 16u * static_cast<size_t>(want - argc));
            uint8_t* dst = c.sp - 16 * (want - argc);
            memmove(dst, c.sp, 16u * static_cast<size_t>(argc));
            c.sp = dst;
            for (int32_t i = argc; i < want; ++i) {
                RValue u;
                SetUndef(&u);
                memcpy(c.sp + 16 * i, &u, 16);
            }
            argc = want;
        }
        ZPObjectBase* locals = nullptr;
        if (!(code->m_flags & 4) && (code->m_flags & 2)) {
            VMPredecoded* idx =
                code->m_code->predecoded ? code->m_code->predecoded : VMBuffer_BuildIndex(code->m_code);
            locals = CreateLocalsObject(LocalsSlotsFor(idx));
        }
        // A growth of the stack moves the frame's positions with it: the return finds the call's end.
        VM_CallScript(c, code, argc, locals, newSelf, c.self);
        FreeValue(&fn);
        return;
    }
    if (method->m_script && method->m_script->m_compiled) {
        // A compiled script: called as the script call of a bytecode caller is, on the chosen self.
        CInstance *savedSelf = c.self, *savedOther = c.other;
        c.other = c.self;
        c.self = newSelf;
        CallNativeScript(c, method->m_script->m_compiled->Script(), argc);
        c.self = savedSelf;
        c.other = savedOther;
        FreeValue(&fn);
        return;
    }
    if (method->m_script || (!method->m_nativeRoutine && !method->m_compiledRoutine)) {
        FreeValue(&fn);
        DropCall(c, argc, endD);
        RaiseScriptError("Invalid callv target #1");
        return;
    }
    endD = c.FromTop(c.sp + 16 * argc);
    RValue* args = AlignArgs(c, argc);
    RValue result;
    SetUndef(&result);
    CallMethodObject(newSelf, c.self, &result, method, argc, args);
    g_VMCurrentContext = &c;
    FreeValue(&fn);
    ReleaseArgs(args, argc);
    PlaceResult(c, c.AtFromTop(endD), result);
}

// The direct call of a method value (a call.v record): a bytecode function whose method object has no
// own members (no "length" to pad to, no bound arguments), or a script "ref" to one, given every argument
// it declares, that needs neither a static prototype nor a locals object kept for the collector, called
// on a self value whose release does nothing (a number, undefined, a struct) and that is no instance
// "ref". It is entered as the direct script call enters its callee, on the self CallValue would choose:
// the bound struct, else a struct self value, else the caller's self; the caller's self becomes other.
// Anything else (and the trace option, which sends every call the general way) answers null, nothing
// done, for CallValue with its errors. The record's count is not checked before: a count out of range
// (negative, or past the limit) never passes the callee's tests, nor finds a callee kept for the record.
// Answers the callee's index once the context is at its first record: the dispatch after the call
// record's handler runs it, as it runs the first record of a callee the general call entered.
[[gnu::noinline]] VMPredecoded* EnterMethodDirect(VMContext& c, const VMInsn& in, int32_t argc) {
    uint8_t* sp = c.sp;
    // The function value and the self value lie on top, the arguments below them on the caller's own
    // stack (the record's verified depth holds them all).
    if ((reinterpret_cast<uintptr_t>(sp) & 7) || g_RunnerOptions.trace || !c.frames.HasRoom() ||
        in.depth < 16 * (argc + 2))
        return nullptr;
    RValue fn, selfValue;
    memcpy(&fn, sp, 16);
    memcpy(&selfValue, sp + 16, 16);
    const CScriptRef* m = nullptr;
    const CScript* script;
    if (fn.Kind() == KIND_STRUCT) {
        if (!fn.pObj || fn.pObj->m_kind != OBJECT_KIND_SCRIPTREF) return nullptr;
        m = static_cast<const CScriptRef*>(fn.pObj);
        if (HasOwnMembers(m) || !(script = m->m_script)) return nullptr;
    } else if (fn.Kind() == KIND_REF && RefValueType(&fn) == REF_SCRIPT) {
        // A script "ref", which the general call makes a method of its script every time, bound to
        // nothing and with no members: here that of a bytecode script (one not compiled).
        int32_t n = RefValueIndex(&fn);
        if (n < FUNCTION_INDEX_SCRIPT_BASE) n += FUNCTION_INDEX_SCRIPT_BASE;
        if (n >= FUNCTION_INDEX_EXTENSION_BASE || !(script = Script_Get(n)) || script->m_compiled)
            return nullptr;
    } else {
        return nullptr;
    }
    const uint32_t sk = selfValue.Kind();
    if (ReleaseDoesWork(sk) || sk == KIND_REF) return nullptr;
    CCode* code = script->GetCode();
    // The record keeps the last unit that passed the unit's own tests with its index (as a script call's
    // record keeps its callee, see ResolveDirectCall): a method value called again and again from one
    // place is entered without them while no unit or index changed.
    VMPredecoded* idx;
    if (in.callEpoch == g_CodeEpoch && in.callCode == code && code) {
        idx = in.callIndex;
    } else {
        idx = code && code->m_code ? code->m_code->predecoded : nullptr;
        if (!idx || code->m_code->length <= 0 || (code->m_flags & 0x80000002u) || code->m_scriptKind != 0 ||
            code->m_argsCount > argc || argc > kMaxArgs || idx->insns.size() < 2 ||
            ((code->m_flags & 4) && idx->localCount > 0))
            return nullptr;
        in.callCode = code;
        in.callIndex = idx;
        in.callEpoch = g_CodeEpoch;
    }
    if (sp - c.block - idx->callBytes < static_cast<ptrdiff_t>(kStackMargin + 64)) return nullptr;
    CInstance* newSelf = c.self;
    if (m && m->m_boundSelf.Kind() == KIND_STRUCT && m->m_boundSelf.pObj)
        newSelf = reinterpret_cast<CInstance*>(m->m_boundSelf.pObj);
    else if (sk == KIND_STRUCT && selfValue.pObj)
        newSelf = reinterpret_cast<CInstance*>(selfValue.pObj);
    sp += 32; // the function and self values go: neither holds anything to release
    Frame& f = c.frames.PushWithRoom();
    StartFrame(f, 0);
    f.returnPc = c.pc;
    f.caller = c;
    f.argsEnd = sp + 16 * static_cast<ptrdiff_t>(argc);
    c.other = c.self;
    c.self = newSelf;
    c.code = code;
    c.index = idx;
    c.insns = idx->insns.data();
    c.args = reinterpret_cast<RValue*>(sp);
    c.argc = argc;
    g_ArrayOwner = reinterpret_cast<intptr_t>(newSelf);
    // The locals as the direct script call keeps them: none, or unset slots below the arguments.
    c.locals = nullptr;
    if (idx->localCount == 0) {
        c.localSlots = nullptr;
        c.localsHeld = kLocalsLent;
    } else {
        uint8_t* slots = sp - 16 * static_cast<size_t>(idx->localCount);
        const uint64_t unset = static_cast<uint64_t>(KIND_UNSET) << 32;
        for (uint8_t* at = slots; at != sp; at += 16)
            StoreValueWhole(at, 0, unset);
        sp = slots;
        c.localSlots = reinterpret_cast<RValue*>(slots);
        c.localsHeld = kLocalsOnStack;
    }
    c.floor = sp;
    c.sp = sp;
    c.pc = 0;
    return idx;
}

// ---------------------------------------------------------------------------------------------
// Operators

// Pops a typed scalar item: float and double (0, 1) into d, int32, int64 and bool (2, 3, 4) into l
// with the bool kept as pushed, a string record (6) into s. Returns the type with float read as
// double, or -1 for a type that is not a typed scalar (the caller handles values and errors).
inline __attribute__((always_inline)) int PopScalar(uint8_t*& sp, int type, double& d, int64_t& l,
                                                    RValueString*& s) {
    switch (type) {
    case 0:
        memcpy(&d, sp, 8);
        sp += 8;
        return 0;
    case 1: {
        float f;
        memcpy(&f, sp, 4);
        sp += 4;
        d = f;
        return 0;
    }
    case 2:
    case 4:
        l = Pop4(sp);
        return type;
    case 3:
        memcpy(&l, sp, 8);
        sp += 8;
        return 3;
    case 6:
        s = LoadRecord(sp);
        sp += 8;
        return 6;
    default:
        return -1;
    }
}

struct Operand {
    int type; // 0 double, 2 int32, 3 int64, 4 bool, 6 string, after normalisation
    bool var;
    double d;
    int64_t l;
    RValueString* s;
    RValue held; // the popped variable, released after use
};

// "<handler> :: Execution Error" for an operand pair the handler does not support ("DoSub" writes
// "DoSub:: Execution Error").
[[noreturn]] void ExecutionError(VMContext& c, const char* handler) {
    Fatal(c, "%s%s Execution Error", handler, strcmp(handler, "DoSub") == 0 ? "::" : " ::");
}

void ReleaseOperand(Operand& o, bool ownsRecord);

// Pops an operand of the type; `first` is an operand popped before it, released when this one stops
// the code (nothing popped is lost).
Operand PopOperand(VMContext& c, int type, const char* handler, const char* side, Operand* first = nullptr) {
    Operand o{};
    SetUndef(&o.held);
    o.type = type;
    switch (type) {
    case 5: {
        o.var = true;
        o.held = PopV(c.sp);
        switch (o.held.Kind()) {
        case KIND_NUMBER:
            o.type = 0;
            o.d = o.held.val;
            break;
        case KIND_BOOL:
            o.type = 0;
            o.d = o.held.val;
            break;
        case KIND_STRING:
            o.type = 6;
            o.s = o.held.pString;
            break;
        case KIND_INT32:
            o.type = 2;
            o.l = o.held.v32;
            break;
        case KIND_INT64:
            o.type = 3;
            o.l = o.held.v64;
            break;
        default: {
            uint32_t k = o.held.Kind();
            bool mul = strcmp(handler, "DoMul") == 0;
            const char* why = k == KIND_ARRAY                                  ? "illegal array use"
                              : k == KIND_PTR                                  ? "illegal pointer use"
                              : k == KIND_UNDEFINED                            ? "undefined value"
                              : k == KIND_REF && strcmp(handler, "DoNeg") == 0 ? "illegal reference use"
                              : mul                                            ? "Variable is malformed"
                                                                               : "Malformed variable";
            FreeValue(&o.held);
            if (first) ReleaseOperand(*first, !first->var);
            if (mul) Fatal(c, "%s", why); // DoMul names the reason alone
            Fatal(c, "%s %s %s", handler, side, why);
        }
        }
        break;
    }
    default:
        o.type = PopScalar(c.sp, type, o.d, o.l, o.s);
        if (o.type < 0) {
            if (first) ReleaseOperand(*first, !first->var);
            ExecutionError(c, handler);
        }
        if (o.type == 4) o.l = o.l != 0;
    }
    return o;
}

void ReleaseOperand(Operand& o, bool ownsRecord) {
    if (o.var)
        FreeValue(&o.held);
    else if (o.type == 6 && ownsRecord && o.s)
        ReleaseStringRecord(o.s);
}

// The script error of a string operand that does not read as a `type`, raised once the operands are
// released: inside a try block the error unwinds from the raise, past every release after it. The
// text is kept apart, as the release may free the record.
[[gnu::cold]] void RaiseStringConversion(Operand& o, bool owns, const char* type, Operand* other = nullptr,
                                         bool ownsOther = false) {
    const char* t = StringRecordText(o.s);
    const std::string text = t ? t : "";
    ReleaseOperand(o, owns);
    if (other) ReleaseOperand(*other, ownsOther);
    RaiseScriptError("unable to convert string \"%s\" to %s", text.c_str(), type);
}

// A string operand read as a number. When it does not parse, both operands are released before the
// error is raised, and the fatal error then stops the code.
double StringNumber(VMContext& c, Operand& o, bool owns, const char* handler, Operand* other = nullptr,
                    bool ownsOther = false) {
    double d = 0;
    const char* t = StringRecordText(o.s);
    if (!ParseNumberText(t ? t : "", &d)) {
        RaiseStringConversion(o, owns, "float", other, ownsOther);
        Fatal(c, "%s :: Execution Engine - Cannot operate on string type", handler);
    }
    return d;
}

void PushTyped(VMContext& c, int type, double d, int64_t l, RValueString* s, bool asValue) {
    if (asValue) {
        RValue v;
        v.flags = 0;
        switch (type) {
        case 0:
            v.val = d;
            v.kind = KIND_NUMBER;
            break;
        case 2:
            v.v64 = 0;
            v.v32 = static_cast<int32_t>(l);
            v.kind = KIND_INT32;
            break;
        case 3:
            v.v64 = l;
            v.kind = KIND_INT64;
            break;
        case 4:
            v.val = l ? 1.0 : 0.0;
            v.kind = KIND_BOOL;
            break;
        default:
            StringValueFromRecord(&v, s);
            break;
        }
        PushV(c.sp, v);
        return;
    }
    switch (type) {
    case 0:
        Push8(c.sp, &d);
        break;
    case 3:
        Push8(c.sp, &l);
        break;
    case 6:
        Push8(c.sp, &s);
        break;
    default:
        Push4(c.sp, static_cast<int32_t>(l));
        break;
    }
}

const char* OpName(int opcode) {
    static const char* const k[] = {"DoMul", "DoDiv", "DoRem", "DoMod", "DoAdd", "DoSub", "DoAnd",
                                    "DoOr",  "DoXor", "DoNeg", "DoNot", "DoShl", "DoShr"};
    return k[opcode - 8];
}

// Value semantics (modes 1 and 2): both operands converted with the script-language conversions.
// The texts of the value-semantics operators: the reference errors of unset operands (left, right;
// null: not checked) and the script errors of failed number conversions (left, right).
struct ValueOpTexts {
    const char* unsetLeft;
    const char* unsetRight;
    const char* convLeft;
    const char* convRight;
};

ValueOpTexts ValueTexts(int opcode, int mode) {
    switch (opcode) {
    case 8:
        return {"could not find lhs variable on multiply", "could not find lhs variable on multiply",
                "Could not convert left-hand-side of '*' operator to a number",
                "Could not convert right-hand-side of '*' operator to a number"};
    case 9:
        return {"could not find lhs variable on div", "could not find lhs variable on div",
                "Could not convert left-hand-side of '/' operator to a number",
                "Could not convert right-hand-side of '/' operator to a number"};
    case 10:
        return {nullptr, nullptr, "DoRem - could not convert lhs expr to a number",
                "DoRem - could not convert rhs expr to a number"};
    case 11:
        return {"could not find lhs variable on mod", "could not find lhs variable on mod",
                "Could not convert left-hand-side of '%' operator to a number",
                "Could not convert right-hand-side of '%' operator to a number"};
    case 12:
        if (mode == 2)
            return {"could not find variable before '+'", "could not find variable after '+'",
                    "Could not convert left-hand-side of add operator to a number # 2",
                    "Could not convert right-hand-side of add operator to a number # 2"};
        return {"could not find variable before '+' operator", "could not find variable after '+' operator",
                "Could not convert left-hand-side of add operator to a number",
                "Could not convert right-hand-side of add operator to a number"};
    case 13:
        return {"could not find variable before '-'", "could not find variable after '-'",
                "Could not convert left-hand-side of subtraction operator to a number",
                "Could not convert right-hand-side of subtraction operator to a number"};
    case 14:
        return {"could not find variable before '&'", "could not find variable after '&'",
                "DoAnd - could not convert lhs expr to a number",
                "DoAnd - could not convert rhs expr to a number"};
    case 15:
        return {"could not find variable before '|'", "could not find variable after '|'",
                "DoOr - could not convert lhs expr to a number",
                "DoOr - could not convert rhs expr to a number"};
    case 16:
        return {"could not find variable before '^'", "could not find variable after '^'",
                "DoXor - could not convert lhs expr to a number",
                "DoXor - could not convert rhs expr to a number"};
    case 17:
        return {mode == 2 ? "could not find lhs variable in unary - #2"
                          : "could not find lhs variable in unary-",
                nullptr, "Unary - could not convert expr to a number", nullptr};
    case 18:
        return {mode == 2 ? "could not find lhs variable in binary not"
                          : "could not find lhs variable in logical not",
                nullptr, "Unary ~ could not convert expr to a number", nullptr};
    case 19:
        return {"could not find variable before '<<'", "could not find variable after '<<'",
                "DoShl - could not convert lhs expr to a number",
                "DoShl - could not convert rhs expr to a number"};
    default:
        return {"could not find variable before '>>'", "could not find variable after '>>'",
                "DoShr - could not convert lhs expr to a number",
                "DoShr - could not convert rhs expr to a number"};
    }
}

void ValueArith(VMContext& c, int opcode, int t1, int t2, int mode) {
    auto toValue = [&](int type) {
        RValue v;
        if (type == 5) return PopV(c.sp); // read as it is: unset and objects are the operator's to judge
        Operand o = PopOperand(c, type, OpName(opcode), "::");
        if (o.var) return o.held;
        PushTyped(c, o.type, o.d, o.l, o.s, true);
        v = PopV(c.sp);
        return v;
    };
    bool unary = opcode == 17 || opcode == 18;
    const ValueOpTexts texts = ValueTexts(opcode, mode);
    // The operands are released however the operator ends (an error may unwind through here).
    HeldValue rh(toValue(t1)), lh(Undefined());
    RValue &r = rh.v, &l = lh.v;
    if (!unary) l = toValue(t2);
    RValue out;
    SetUndef(&out);
    // Whatever goes wrong, the result's place on the stack is filled (undefined).
    auto fail = [&](const char* text, bool reference) {
        ReleaseHeld(l);
        ReleaseHeld(r);
        RValue u;
        SetUndef(&u);
        PushV(c.sp, u);
        if (reference)
            ThrowReferenceError(text);
        else
            RaiseScriptError("%s", text);
    };
    const RValue& left = unary ? r : l; // a unary operator's only operand counts as its left one
    if (texts.unsetLeft && left.Kind() == KIND_UNSET) return fail(texts.unsetLeft, true);
    if (!unary && texts.unsetRight && r.Kind() == KIND_UNSET) return fail(texts.unsetRight, true);
    if (opcode == 12 && mode == 1) {
        RValue pl, pr;
        SetUndef(&pl);
        SetUndef(&pr);
        if (F_JS_ToPrimitive(&pl, &l, 0) != 0) {
            FreeValue(&pl);
            return fail("Could not convert left-hand-side of add operator to a primitive", false);
        }
        if (F_JS_ToPrimitive(&pr, &r, 0) != 0) {
            FreeValue(&pl);
            FreeValue(&pr);
            return fail("Could not convert right-hand-side of add operator to a primitive", false);
        }
        ReleaseHeld(l);
        ReleaseHeld(r);
        l = pl;
        r = pr;
        if (l.Kind() == KIND_STRING || r.Kind() == KIND_STRING) {
            RValue sl, sr;
            SetUndef(&sl);
            SetUndef(&sr);
            F_JS_ToString(&sl, &l);
            F_JS_ToString(&sr, &r);
            char* joined = ConcatText(ValueStringText(&sl) ? ValueStringText(&sl) : "",
                                      ValueStringText(&sr) ? ValueStringText(&sr) : "");
            NewStringValue(&out, joined);
            FreeMemory(joined);
            FreeValue(&sl);
            FreeValue(&sr);
            ReleaseHeld(l);
            ReleaseHeld(r);
            PushV(c.sp, out);
            return;
        }
    }
    if (opcode == 18 && mode == 1) {
        bool b = JS_ToBoolean(&r);
        ReleaseHeld(r);
        Push4(c.sp, b ? 0 : 1);
        return;
    }
    RValue nl, nr;
    SetUndef(&nl);
    SetUndef(&nr);
    if (!unary && F_JS_ToNumber(&nl, &l) != 0) {
        FreeValue(&nl);
        return fail(texts.convLeft, false);
    }
    if (F_JS_ToNumber(&nr, &r) != 0) {
        FreeValue(&nl);
        FreeValue(&nr);
        return fail(unary ? texts.convLeft : texts.convRight, false);
    }
    double a = nl.val, b = nr.val, res = 0;
    switch (opcode) {
    case 8:
        res = a * b;
        break;
    case 9:
        res = a / b;
        break;
    case 10:
        res = std::trunc(a / b);
        break;
    case 11:
        res = NumberRemainder(a, b);
        break;
    case 12:
        res = a + b;
        break;
    case 13:
        res = a - b;
        break;
    case 14:
        res = static_cast<double>(WrapToInt32(a) & WrapToInt32(b));
        break;
    case 15:
        res = static_cast<double>(WrapToInt32(a) | WrapToInt32(b));
        break;
    case 16:
        res = static_cast<double>(WrapToInt32(a) ^ WrapToInt32(b));
        break;
    case 17:
        if (mode == 2)
            res = b;
        else if (b != b) {
            uint64_t bits = 0x7FFFFFFFFFFFFFFFull; // the NaN a negated NaN gives
            memcpy(&res, &bits, 8);
        } else
            res = -b;
        break;
    case 18:
        res = static_cast<double>(~WrapToInt32(b));
        break;
    case 19:
        res = static_cast<double>(
            static_cast<int64_t>(static_cast<uint64_t>(TruncToInt64(a)) << (TruncToInt64(b) & 63)));
        break;
    case 20:
        res = static_cast<double>(TruncToInt64(a) >> (TruncToInt64(b) & 63));
        break;
    }
    InitReal(&out, res);
    FreeValue(&nl);
    FreeValue(&nr);
    ReleaseHeld(l);
    ReleaseHeld(r);
    PushV(c.sp, out);
}

// add.v.v of two string values, as the general path below joins them (a left record the stack alone
// holds grows in place, else a new record), without its operand records: a join raises no error. Out
// of line: inside the interpreter's loop it would cost the number records' handlers their registers.
__attribute__((noinline)) bool JoinStringValues(VMContext& c, uint32_t word) {
    if ((word & 0x1FFF0F00u) != 0x0C550000u) return false;
    RValue r, l;
    memcpy(&r, c.sp, 16);
    memcpy(&l, c.sp + 16, 16);
    if (r.Kind() != KIND_STRING || l.Kind() != KIND_STRING) return false;
    RValueString* joined = JoinStringReferences(l.pString, r.pString);
    c.sp += 16;
    StoreValueWhole(c.sp, reinterpret_cast<uintptr_t>(joined), uint64_t{KIND_STRING} << 32);
    return true;
}

void Arith(VMContext& c, uint32_t word) {
    // Two number values, typed mode: the common case of compiled expressions.
    if ((word & 0x00FF0F00u) == 0x00550000u) {
        RValue r, l;
        memcpy(&r, c.sp, 16);
        memcpy(&l, c.sp + 16, 16);
        if (r.kind == KIND_NUMBER && l.kind == KIND_NUMBER) {
            double v;
            switch ((word >> 24) & 0x1F) {
            case 8:
                v = l.val * r.val;
                break;
            case 12:
                v = l.val + r.val;
                break;
            case 13:
                v = l.val - r.val;
                break;
            case 9:
                v = l.val / r.val;
                break;
            default:
                goto general;
            }
            c.sp += 16;
            l.val = v;
            l.flags = 0;
            memcpy(c.sp, &l, 16);
            return;
        }
    }
general:
    if (JoinStringValues(c, word)) return;
    int opcode = (word >> 24) & 0x1F;
    int t1 = (word >> 16) & 0xF, t2 = (word >> 20) & 0xF;
    int mode = (word >> 8) & 0xF;
    const char* name = OpName(opcode);
    if (mode != 0) {
        ValueArith(c, opcode, t1, t2, mode);
        return;
    }
    if (opcode == 17 || opcode == 18) { // neg, not
        Operand o = PopOperand(c, t1, name, ":1:");
        bool asValue = o.var || t1 == 6;
        if (o.type == 6) {
            o.d = StringNumber(c, o, true, name);
            ReleaseOperand(o, true);
            o.type = 0;
        }
        int kind = o.var ? static_cast<int>(o.held.Kind()) : -1;
        if (opcode == 17) {
            o.d = -o.d;
            o.l =
                static_cast<int64_t>(0 - static_cast<uint64_t>(o.l)); // the lowest integer negates to itself
        } else if (o.type == 0) {
            o.type = 3;
            o.l = ~TruncToInt64(o.d);
        } else if (t1 == 4) {
            o.l = !o.l;
        } else {
            o.l = ~o.l;
        }
        if (asValue && kind == KIND_BOOL && opcode == 17) {
            RValue v;
            v.val = o.d;
            v.flags = 0;
            v.kind = KIND_BOOL;
            PushV(c.sp, v);
            return;
        }
        PushTyped(c, o.type == 4 ? 2 : o.type, o.d, o.l, nullptr, asValue);
        return;
    }
    Operand r = PopOperand(c, t1, name, opcode == 19 ? "::" : ":1:");
    Operand l = PopOperand(c, t2, name, opcode == 19 ? "::" : ":2:", &r);
    bool asValue = l.var || r.var;
    bool ownL = !l.var, ownR = !r.var;
    // Strings.
    if (l.type == 6 || r.type == 6) {
        if (opcode == 12 && l.type == 6 && r.type == 6) {
            // A left string value the stack alone holds (a join just made, mostly: a + b + c) grows in
            // place; any other is copied once with the right one after it.
            if (l.var && asValue && AppendToOwnedStringRecord(l.s, r.s)) {
                ReleaseOperand(r, ownR);
                PushTyped(c, 6, 0, 0, l.s, true); // the record moves from the operand to the result
                return;
            }
            RValueString* rec = JoinStringRecords(l.s, r.s);
            ReleaseOperand(l, ownL);
            ReleaseOperand(r, ownR);
            PushTyped(c, 6, 0, 0, rec, asValue);
            return;
        }
        if (opcode == 8 && r.type == 6 && (l.type == 0 || l.type == 2)) {
            // The string repeated (the count truncated to an integer); a result longer than a string
            // can hold is refused before anything is copied.
            int64_t n = l.type == 0 ? TruncToInt64(l.d) : l.l;
            char* out = RepeatText(StringRecordText(r.s), n);
            ReleaseOperand(r, ownR);
            PushTyped(c, 6, 0, 0, NewStringRecord(out), asValue);
            FreeMemory(out);
            return;
        }
        if (opcode == 12 || opcode == 8) {
            if (l.type == 6) {
                ReleaseOperand(l, ownL);
                ReleaseOperand(r, ownR);
                ExecutionError(c, name);
            }
            const char* t = StringRecordText(r.s);
            if (opcode == 12) {
                // A number plus a string: a double left adds the string read as a number and truncated
                // to int32; an integer left adds it read as an integer, in the left's own type.
                double d = 0;
                int64_t n = 0;
                if (l.type == 0 ? ParseNumberText(t ? t : "", &d) : ParseInt64Text(t ? t : "", &n))
                    ReleaseOperand(r, ownR);
                else
                    RaiseStringConversion(r, ownR, l.type == 0 ? "float" : "int64");
                r.var = false;
                r.type = l.type == 0 ? 0 : l.type == 3 ? 3 : 2;
                r.d = TruncToInt32(d);
                r.l = r.type == 2 ? static_cast<int32_t>(n) : n;
            } else {
                double d = StringNumber(c, r, ownR, name, &l, ownL);
                ReleaseOperand(r, ownR);
                r.type = 0;
                r.d = d;
                r.var = false;
            }
        } else {
            // Other operators read a string operand as a number.
            for (Operand* o : {&l, &r}) {
                if (o->type != 6) continue;
                Operand* other = o == &l ? &r : &l;
                double d = StringNumber(c, *o, o == &l ? ownL : ownR, name, other, o == &l ? ownR : ownL);
                ReleaseOperand(*o, o == &l ? ownL : ownR);
                o->type = 0;
                o->d = d;
                o->var = false;
            }
        }
    }
    if (l.type == 4) l.type = 2;
    if (r.type == 4) r.type = 2;
    int rt = (l.type == 0 || r.type == 0) ? 0 : (l.type == 3 || r.type == 3) ? 3 : 2;
    double a = l.type == 0 ? l.d : static_cast<double>(l.l), b = r.type == 0 ? r.d : static_cast<double>(r.l);
    // Integer operations see doubles truncated toward zero (the checked conversion: NaN and values out
    // of range give the lowest int64); integer results wrap.
    int64_t x = l.type == 0 ? TruncToInt64(l.d) : l.l, y = r.type == 0 ? TruncToInt64(r.d) : r.l;
    double dres = 0;
    int64_t lres = 0;
    switch (opcode) {
    case 8:
        dres = a * b;
        lres = static_cast<int64_t>(static_cast<uint64_t>(x) * static_cast<uint64_t>(y));
        break;
    case 9:
        if (rt == 0) {
            dres = a / b;
        } else {
            if (y == 0) Fatal(c, "DoDiv :: Divide by zero");
            if (rt == 2)
                lres = static_cast<int32_t>(x) / static_cast<int32_t>(y == -1 && x == INT32_MIN ? 1 : y);
            else
                lres = (y == -1 && x == INT64_MIN) ? x : x / y;
        }
        break;
    case 10:
        if (y == 0) Fatal(c, "DoRem :: Divide by zero");
        lres = (y == -1 && x == INT64_MIN) ? x : x / y;
        dres = static_cast<double>(lres);
        break;
    case 11:
        if (rt == 0) {
            if (std::fabs(b) < 1e-10) Fatal(c, "DoMod :: Divide by zero");
            dres = NumberRemainder(a, b);
        } else {
            if (y == 0) Fatal(c, "DoMod :: Divide by zero");
            lres = (y == -1) ? 0 : x % y;
        }
        break;
    case 12:
        dres = a + b;
        lres = static_cast<int64_t>(static_cast<uint64_t>(x) + static_cast<uint64_t>(y));
        break;
    case 13:
        dres = a - b;
        lres = static_cast<int64_t>(static_cast<uint64_t>(x) - static_cast<uint64_t>(y));
        break;
    case 14:
        lres = x & y;
        dres = static_cast<double>(lres);
        break;
    case 15:
        lres = x | y;
        dres = static_cast<double>(lres);
        break;
    case 16:
        lres = x ^ y;
        dres = static_cast<double>(lres);
        break;
    case 19:
        lres = l.type == 2 ? static_cast<int32_t>(static_cast<uint32_t>(x) << (y & 31))
                           : static_cast<int64_t>(static_cast<uint64_t>(x) << (y & 63));
        dres = static_cast<double>(lres);
        break;
    case 20:
        lres = l.type == 2 ? (static_cast<int32_t>(x) >> (y & 31)) : (x >> (y & 63));
        dres = static_cast<double>(lres);
        break;
    }
    if (rt == 2) lres = static_cast<int32_t>(lres);
    if (rt != 0) dres = static_cast<double>(lres);
    if (l.var) FreeValue(&l.held);
    if (r.var) FreeValue(&r.held);
    PushTyped(c, rt, dres, lres, nullptr, asValue);
}

inline bool CompareKind(int kind, double diff);

// Typed comparison of two popped operands (kinds 1-6).
bool Compare(VMContext& c, uint32_t word) {
    if ((word & 0x00FF0000u) == 0x00550000u) {
        int kind = (word >> 8) & 0xF;
        RValue r, l;
        memcpy(&r, c.sp, 16);
        memcpy(&l, c.sp + 16, 16);
        if (kind >= 1 && kind <= 6 && r.kind == KIND_NUMBER && l.kind == KIND_NUMBER &&
            !std::isnan(l.val - r.val)) {
            c.sp += 32;
            return CompareKind(kind, l.val - r.val);
        }
    }
    int t1 = (word >> 16) & 0xF, t2 = (word >> 20) & 0xF;
    int kind = (word >> 8) & 0xF;
    if (kind >= 7) {
        // Other operand types stop here, before anything is popped: the unwinding then releases the
        // stack's items as the verifier saw them (a popped 16 bytes could split a string item).
        if (t1 != 5 || t2 != 5 || kind > 15) Fatal(c, "DoSet :: Execution Error");
        // Both operands are values; they are released however the comparison ends (an error raised in
        // a try block unwinds through here).
        HeldValue r(PopV(c.sp)), l(PopV(c.sp));
        if (r.v.Kind() == KIND_UNSET || l.v.Kind() == KIND_UNSET) {
            // Each kind names the side it could not find.
            static const char* const kUnset[][2] = {
                {"could not find lhs variable on assignment", "could not find lhs variable on assignment"},
                {"could not find variable before 'in'", "could not find variable after 'in'"},
                {"could not find variable before comparison", "could not find variable after comparison"},
                {"could not find variable before '==='/'!=='", "could not find variable after '==='/'!=='"}};
            int row = kind <= 10 ? 0 : kind == 11 ? 1 : kind <= 13 ? 2 : 3;
            ThrowReferenceError(kUnset[row][l.v.Kind() == KIND_UNSET ? 0 : 1]);
            return false;
        }
        bool res = false;
        if (kind == 12 || kind == 13) {
            HeldValue eq(Undefined());
            LooseEquals(&eq.v, &l.v, &r.v);
            res = JS_ToBoolean(&eq.v) != (kind == 13);
        } else if (kind == 14 || kind == 15) {
            res = StrictEquals(&l.v, &r.v) != (kind == 15);
        } else if (kind == 11) {
            // "in": the right side must be an object with a member named by the left side.
            ZPObjectBase* o = ValueAsObject(&r.v);
            if (!o) {
                RaiseScriptError("right-hand side of in operator must be an object");
                return false;
            }
            HeldValue key(Undefined());
            if (F_JS_ToString(&key.v, &l.v) != 0 || key.v.Kind() != KIND_STRING) {
                RaiseScriptError("could not convert left-hand side of in operator to a string");
                return false;
            }
            res = o->HasMember(ValueStringText(&key.v) ? ValueStringText(&key.v) : "");
        } else {
            // The abstract relational comparison: greater and less-or-equal swap the operands, the
            // "or equal" forms negate the answer; an undefined answer (NaN) is false either way.
            bool swap = kind == 8 || kind == 9, negate = kind == 9 || kind == 10;
            HeldValue less(Undefined());
            int code = swap ? LessThan(&less.v, &r.v, &l.v, false) : LessThan(&less.v, &l.v, &r.v, true);
            if (code == 0 && less.v.Kind() != KIND_UNDEFINED) res = JS_ToBoolean(&less.v) != negate;
        }
        return res;
    }
    // Typed kinds: keep undefined and pointers as their own types.
    auto pop = [&](int type, RValue& held, int& nt, double& d, RValueString*& s, void*& p, const char* side) {
        SetUndef(&held);
        nt = type;
        switch (type) {
        case 5:
            held = PopV(c.sp);
            switch (held.Kind()) {
            case KIND_NUMBER:
            case KIND_BOOL:
                nt = 0;
                d = held.val;
                break;
            case KIND_INT32:
            case KIND_REF: // an instance id, room or asset compares by its index, as a number
                nt = 0;
                d = held.v32;
                break;
            case KIND_INT64:
                nt = 0;
                d = static_cast<double>(held.v64);
                break;
            case KIND_STRING:
                nt = 6;
                s = held.pString;
                break;
            case KIND_UNDEFINED:
                nt = 9;
                break;
            case KIND_ARRAY:
            case KIND_STRUCT:
            case KIND_PTR:
                nt = 10;
                p = held.ptr;
                break;
            default:
                ReleaseHeld(held);
                Fatal(c, "DoSet %s Malformed variable", side);
            }
            break;
        default: {
            int64_t l = 0;
            nt = PopScalar(c.sp, type, d, l, s);
            if (nt < 0) Fatal(c, "DoSet %s Malformed variable", side);
            if (nt != 6) { // integers and bools compare as numbers
                if (nt != 0) d = static_cast<double>(l);
                nt = 0;
            }
        }
        }
    };
    RValue hr = Undefined(), hl = Undefined();
    int nr = 0, nl = 0;
    double dr = 0, dl = 0;
    RValueString *sr = nullptr, *sl = nullptr;
    void *pr = nullptr, *pl = nullptr;
    // Releases what was popped: once on the way out, also when an error unwinds (each part only once).
    auto release = [&] {
        if (t1 == 5)
            ReleaseHeld(hr);
        else if (t1 == 6 && sr)
            ReleaseStringRecord(sr);
        if (t2 == 5)
            ReleaseHeld(hl);
        else if (t2 == 6 && sl)
            ReleaseStringRecord(sl);
        sr = sl = nullptr;
    };
    struct ReleaseOnUnwind {
        decltype(release)& f;
        ~ReleaseOnUnwind() { f(); }
    } guard{release};
    pop(t1, hr, nr, dr, sr, pr, ":1:");
    pop(t2, hl, nl, dl, sl, pl, ":2:");
    if (hl.Kind() == KIND_ARRAY && kind != 3 && kind != 4 && hr.Kind() != KIND_ARRAY &&
        hr.Kind() != KIND_UNDEFINED) {
        release();
        Fatal(c, "illegal array use");
    }
    double diff = 0;
    bool answerNone = false, answerNe = false;
    if (nl == 6 && nr == 6) {
        const char* a = StringRecordText(sl);
        const char* b = StringRecordText(sr);
        int cmp = strcmp(a ? a : "", b ? b : "");
        diff = cmp < 0 ? -1 : cmp > 0 ? 1 : 0;
    } else if ((nl == 6 && nr == 0) || (nl == 0 && nr == 6)) {
        RValueString* s = nl == 6 ? sl : sr;
        const char* t = StringRecordText(s);
        double v = 0;
        if (!ParseNumberText(t ? t : "", &v))
            RaiseScriptError("unable to convert string \"%s\" to float", t ? t : "");
        if (nl == 6)
            dl = v;
        else
            dr = v;
        diff = dl - dr;
        nl = nr = 0;
    } else if (nl == 0 && nr == 0) {
        diff = dl - dr;
    } else if (nl == 10 && nr == 10) {
        diff = pl < pr ? -1 : pl > pr ? 1 : 0;
    } else if (nl == 9 && nr == 9) {
        diff = 0;
    } else {
        answerNone = true;
        answerNe = kind == 4;
    }
    release();
    if (answerNone) return answerNe;
    double eps = g_CompareEpsilon;
    if (nl == 0 && nr == 0 && std::isnan(diff)) {
        bool infL = std::isinf(dl), infR = std::isinf(dr), nanL = std::isnan(dl), nanR = std::isnan(dr);
        if (infL && infR)
            diff = 0;
        else if (nanL && nanR)
            diff = 2 * eps;
        else
            return false;
    }
    if (nl == 6 || nl == 10 || nl == 9) eps = 0;
    switch (kind) {
    case 1:
        return diff < -eps;
    case 2:
        return diff <= eps;
    case 3:
        return diff >= -eps && diff <= eps;
    case 4:
        return diff < -eps || diff > eps;
    case 5:
        return diff >= -eps;
    case 6:
        return diff > eps;
    default:
        Fatal(c, "DoSet :: Execution Error");
    }
}

// ---------------------------------------------------------------------------------------------
// Conversions

void Conv(VMContext& c, uint32_t word) {
    int from = (word >> 16) & 0xF, to = (word >> 20) & 0xF;
    // A pair no conversion exists for stops the code before anything is taken from the stack.
    if (!(word & 0x300) && (to > 6 || from > 6)) Fatal(c, "DoConv :: Execution Error");
    if (word & 0x300) {
        // Value semantics: the script language's truth value (bit 8) or number (bit 9). The result's
        // place is filled before an error is raised.
        RValue v;
        if (from == 5)
            v = PopV(c.sp);
        else {
            Operand o = PopOperand(c, from, "DoConv", ":1:");
            PushTyped(c, o.type, o.d, o.l, o.s, true);
            v = PopV(c.sp);
        }
        bool unset = v.Kind() == KIND_UNSET;
        if (word & 0x100) {
            bool b = !unset && JS_ToBoolean(&v);
            FreeValue(&v);
            Push4(c.sp, b);
            if (unset) ThrowReferenceError("could not find lhs variable on conv");
            return;
        }
        RValue n;
        SetUndef(&n);
        bool failed = !unset && F_JS_ToNumber(&n, &v) != 0;
        FreeValue(&v);
        if (unset || failed) {
            FreeValue(&n);
            SetUndef(&n);
        }
        PushV(c.sp, n);
        if (unset) ThrowReferenceError("could not find lhs variable on conv");
        if (failed) RaiseScriptError("DoConv - could not convert expr to a number");
        return;
    }
    double d = 0;
    int64_t l = 0;
    RValueString* s = nullptr;
    int type = from;
    bool isBool = from == 4;
    switch (from) {
    case 5: {
        RValue v = PopV(c.sp);
        switch (v.Kind()) {
        case KIND_NUMBER:
            type = 0;
            d = v.val;
            break;
        case KIND_BOOL:
            if (to == 5) {
                PushV(c.sp, v);
                return;
            }
            type = 0;
            d = v.val;
            break;
        case KIND_STRING:
            if (to == 5) {
                PushV(c.sp, v);
                return;
            }
            type = 6;
            s = v.pString;
            break;
        case KIND_INT32:
        case KIND_REF:
            type = 2;
            l = v.v32;
            break;
        case KIND_INT64:
        case KIND_PTR:
        case KIND_STRUCT:
            type = 3;
            l = v.v64;
            break;
        case KIND_UNDEFINED:
        case KIND_NULL:
            if (to == 4) {
                Push4(c.sp, 0);
                return;
            }
            Fatal(c, "DoConv :1: illegal undefined/null use");
        case KIND_ARRAY:
            FreeValue(&v);
            Fatal(c, "DoConv :1: illegal array use");
        case KIND_UNSET:
            Fatal(c, "DoConv :1: Could not find variable");
        default:
            FreeValue(&v);
            Fatal(c, "DoConv :1: Malformed variable");
        }
        if (to == 5 && type == 0) {
            RValue n;
            InitReal(&n, d);
            n.flags = 0; // a number value carries no flags (the stack slot held others before)
            PushV(c.sp, n);
            return;
        }
        if (to == 5 && type == 3) {
            RValue n;
            n.v64 = l;
            n.flags = 0;
            n.kind = KIND_INT64;
            PushV(c.sp, n);
            return;
        }
        if (to == 5 && type == 2) {
            RValue n;
            InitReal(&n, static_cast<double>(l));
            n.flags = 0;
            PushV(c.sp, n);
            return;
        }
        break;
    }
    default:
        type = PopScalar(c.sp, from, d, l, s);
        if (type < 0) Fatal(c, "DoConv :: Execution Error");
    }
    if (type == 4) type = 2;
    auto num = [&]() -> double {
        if (type == 0) return d;
        if (type == 6) {
            double v = 0;
            const char* t = StringRecordText(s);
            if (!ParseNumberText(t ? t : "", &v))
                RaiseScriptError("unable to convert string \"%s\" to float", t ? t : "");
            return v;
        }
        return static_cast<double>(l);
    };
    // Doubles truncated toward zero by the checked conversions; strings read as 64-bit integers ("0x"
    // and "0b" prefixes allowed), the int32 target keeping the low 32 bits.
    auto integer = [&](bool to32) -> int64_t {
        if (type == 0) return to32 ? TruncToInt32(d) : TruncToInt64(d);
        if (type == 6) {
            const char* t = StringRecordText(s);
            int64_t n = 0;
            if (!ParseInt64Text(t ? t : "", &n))
                RaiseScriptError("unable to convert string \"%s\" to int64", t ? t : "");
            return n;
        }
        return l;
    };
    switch (to) {
    case 0: {
        double v = num();
        Push8(c.sp, &v);
        break;
    }
    case 1: {
        float f = static_cast<float>(num());
        c.sp -= 4;
        memcpy(c.sp, &f, 4);
        break;
    }
    case 2:
        Push4(c.sp, static_cast<int32_t>(integer(true)));
        break;
    case 3: {
        int64_t v = integer(false);
        Push8(c.sp, &v);
        break;
    }
    case 4: {
        bool b = type == 0 ? d > 0.5 : l > 0;
        if (type == 6) {
            const char* t = StringRecordText(s);
            if (!ParseBoolText(t ? t : "", &b)) {
                RaiseScriptError("unable to convert string \"%s\" to bool", t ? t : "");
                b = false;
            }
        }
        Push4(c.sp, b);
        break;
    }
    case 5: {
        RValue v;
        if (type == 6) {
            StringValueFromRecord(&v, s);
            PushV(c.sp, v);
            return;
        }
        if (isBool) {
            v.val = l ? 1.0 : 0.0;
            v.flags = 0;
            v.kind = KIND_BOOL;
        } else if (type == 3) {
            v.v64 = l;
            v.flags = 0;
            v.kind = KIND_INT64;
        } else {
            InitReal(&v, num());
            v.flags = 0;
        }
        PushV(c.sp, v);
        return;
    }
    case 6: {
        char buf[64];
        if (type == 6) {
            Push8(c.sp, &s);
            return;
        }
        if (isBool)
            snprintf(buf, sizeof buf, "%s", l ? "true" : "false");
        else if (type == 0)
            snprintf(buf, sizeof buf, "%g", d);
        else if (type == 2)
            snprintf(buf, sizeof buf, "%d", static_cast<int32_t>(l));
        else
            snprintf(buf, sizeof buf, "%lld", static_cast<long long>(l));
        RValueString* r = NewStringRecord(buf);
        Push8(c.sp, &r);
        return;
    }
    default:
        Fatal(c, "DoConv :: Execution Error");
    }
    if (type == 6 && s) ReleaseStringRecord(s);
}

// ---------------------------------------------------------------------------------------------
// Variables

struct VarRef {
    int32_t id;
    int32_t inst;
    int32_t index;
    bool chain;
};

VarRef PopRef(VMContext& c, uint32_t word, uint32_t ref, bool hasRef) {
    VarRef r{};
    if (!hasRef) {
        r.id = -1;
        r.inst = static_cast<int16_t>(word & 0xFFFF);
        r.index = WholeValueIndex;
        return r;
    }
    r.id = static_cast<int32_t>(ref & 0x07FFFFFF);
    r.chain = (ref >> 28) & 1;
    r.index = WholeValueIndex;
    if (!(ref & 0x80000000u) || r.chain)
        r.index = (ref & 0x80000000u) && !r.chain ? WholeValueIndex : Pop4(c.sp);
    if (ref & (1u << 29))
        r.inst = static_cast<int16_t>(word & 0xFFFF);
    else
        r.inst = Pop4(c.sp);
    if (ref & (1u << 30)) r.inst += 100000;
    return r;
}

[[gnu::always_inline]] inline ZPObjectBase* AsObject(CInstance* i) {
    return reinterpret_cast<ZPObjectBase*>(i);
}

// A target that has no instance is named by its object when it is an object index (walking its
// instances would find none to name).
const char* MissingTargetName(const VMContext& c, int32_t target) {
    const char* name = target >= 0 && target < 100000 && g_VariableInstances.objectName
                           ? g_VariableInstances.objectName(target)
                           : nullptr;
    return name ? name : GetTargetName(c.self, c.other, target);
}

// Messages name the running instance's id where the code said "self" (-1).
int32_t TargetIdForMessage(const VMContext& c, int32_t target) {
    ZPObjectBase* o = target == -1 ? AsObject(c.self) : nullptr;
    return o && o->m_kind == OBJECT_KIND_INSTANCE && g_InstanceIdOfObject ? g_InstanceIdOfObject(o) : target;
}

void ReadElement(VMContext& c, RValue* slot, int32_t index, RValue* out, bool chain) {
    if (index == WholeValueIndex) {
        CopyValue(out, slot);
        return;
    }
    if (chain && slot->Kind() != KIND_ARRAY) {
        FreeValue(slot);
        RValue fresh;
        fresh.pArray = NewArrayRecord();
        fresh.flags = 0;
        fresh.kind = KIND_ARRAY;
        *slot = fresh;
    }
    if (!GetArrayElement(out, slot, c.self, index, false, false) && out->Kind() == KIND_UNSET)
        Fatal(c, "Push :: Execution Error - Variable Index [%d] out of range", index);
}

// Kinds that name an instance or object by number.
bool IsTargetIdKind(uint32_t k) {
    return k == KIND_NUMBER || k == KIND_STRING || k == KIND_INT32 || k == KIND_INT64 || k == KIND_BOOL ||
           k == KIND_REF;
}

// A target value that names nothing (undefined; unset as a reference error), dropped while bad
// references are tolerated.
void UnresolvedTarget(const VarRef& r, bool unset) {
    if (g_VMBadRefsIgnore) return;
    char msg[512];
    snprintf(msg, sizeof msg, "Variable %s.%s(%d, %d) cannot be resolved.", "<undefined>",
             Variable_GetName(r.id) ? Variable_GetName(r.id) : "", r.id, r.index);
    if (unset)
        ThrowReferenceError(msg);
    else
        RaiseScriptErrorText(msg);
}

// The member name an array-style key gives (its text); false after the script error.
bool KeyName(const RValue& key, RValue* name) {
    if (F_JS_ToString(name, &key) == 0 && name->Kind() == KIND_STRING) return true;
    FreeValue(name);
    SetUndef(name);
    RaiseScriptError("could not convert array-style access key to a string");
    return false;
}

// A struct member by name, looked up through the prototypes; a script property answers its getter.
void MemberWithPrototypes(ZPObjectBase* o, const char* name, RValue* out) {
    int32_t id = Variable_FindId(name ? name : "");
    for (ZPObjectBase* p = o; p; p = p->m_prototype) {
        RValue* cell = ObjectOwnMember(p, id);
        if (!cell || cell->Kind() == KIND_UNSET) continue;
        if (cell->Kind() == KIND_STRUCT && cell->pObj && cell->pObj->m_kind == OBJECT_KIND_SCRIPT_PROPERTY) {
            RValue property;
            CopyValue(&property, cell);
            CallPropertyGetter(o, out, &property);
            FreeValue(&property);
        } else {
            CopyValue(out, cell);
        }
        return;
    }
}

// The arguments that argument variables of scope n (bits 8-15 of the variable) name: the running
// function's for 0, else those of the function n calls out (each bytecode caller's in turn). False when
// the chain has no such function.
bool ArgumentScope(VMContext& c, int32_t var, RValue** args, int32_t* argc) {
    size_t up = static_cast<size_t>((var >> 8) & 0xFF);
    if (up == 0) {
        *args = c.args;
        *argc = c.args ? c.argc : 0;
        return true;
    }
    if (up > c.frames.size()) return false;
    const Frame& f = c.frames[c.frames.size() - up];
    *args = f.caller.args;
    *argc = *args ? f.caller.argc : 0;
    return true;
}

// The variable id of an instruction that names a variable whole (no index) with the instance in the
// instruction itself, which *inst receives; -1 for every other form.
[[gnu::always_inline]] inline int32_t WholeVariable(const VMInsn& in, int32_t* inst) {
    if ((in.imm.u & 0xF0000000u) != 0xA0000000u || !(in.word & 0x40000000u)) return -1;
    *inst = static_cast<int16_t>(in.word & 0xFFFF);
    return static_cast<int32_t>(in.imm.u & 0x07FFFFFFu);
}

// The cell of global id that record `in` names, null when the global object has none: the look-up's
// answer is kept in the record (see VMInsn) when the member lies in the object's map, whose cells stay
// put until g_GlobalCellEpoch moves on.
[[gnu::noinline]] RValue* LookUpGlobalCell(const VMInsn& in, int32_t id) {
    ZPObjectBase* g = g_GlobalObject;
    RValue* cell = g ? g->OwnMember(id) : nullptr;
    if (cell && !g->m_slots) {
        // Cells of one object at a time: those kept from another are forgotten first.
        if (g_GlobalCellOwner.load(std::memory_order_relaxed) != g) {
            g_GlobalCellOwner.store(g, std::memory_order_relaxed);
            g_GlobalCellEpoch.fetch_add(1, std::memory_order_relaxed);
        }
        in.globalCell = cell;
        in.globalOwner = g;
        in.callEpoch = static_cast<uint32_t>(g_GlobalCellEpoch.load(std::memory_order_relaxed));
    }
    return cell;
}
inline __attribute__((always_inline)) RValue* GlobalCell(const VMInsn& in, int32_t id) {
    if (__builtin_expect(in.callEpoch ==
                                 static_cast<uint32_t>(g_GlobalCellEpoch.load(std::memory_order_relaxed)) &&
                             in.globalOwner == g_GlobalObject,
                         1))
        return in.globalCell;
    return LookUpGlobalCell(in, id);
}

// A global's cell when the global object already has one and it holds a plain value.
[[gnu::always_inline]] inline RValue* PlainGlobalCell(const VMInsn& in, int32_t id) {
    RValue* cell = GlobalCell(in, id);
    return cell && IsPlainKind(cell->kind) ? cell : nullptr;
}

// The struct a target item on the stack at p names, or null when it is anything else.
[[gnu::always_inline]] inline ZPObjectBase* StructItem(const uint8_t* p) {
    uint32_t kind;
    memcpy(&kind, p + 12, 4);
    if ((kind & KIND_MASK) != KIND_STRUCT) return nullptr;
    ZPObjectBase* o;
    memcpy(&o, p, 8);
    return o;
}

// The variable id of a record with a member class (a whole variable: the id in the operand).
[[gnu::always_inline]] inline int32_t MemberId(const VMInsn& in) {
    return static_cast<int32_t>(in.imm.u & 0x07FFFFFFu);
}

// IsPlainKind with a number (what variables mostly hold) answered first.
[[gnu::always_inline]] inline bool PlainKindNumberFirst(uint32_t kind) {
    return __builtin_expect(kind == KIND_NUMBER, 1) || IsPlainKind(kind);
}

// ZPObjectBase::OwnMember inline whole wherever a struct value's member is read or written here: in the
// interpreter's loop the compiler may give up inlining it, and a call costs as much as the look-up.
[[gnu::always_inline]] inline RValue* StructOwnMember(const ZPObjectBase* o, int32_t id) {
    if (o->m_slots) return static_cast<uint32_t>(id) < o->m_slotCount ? &o->m_slots[id] : nullptr;
    if (id < 0) return nullptr;
    if (__builtin_expect(o->m_flags & OBJ_FLAG_MAP_ROOM, 1)) return o->RoomMap()->FindInBlock(id);
    return o->m_varMap ? o->m_varMap->Find(id) : nullptr;
}

// PlainOwnMember out of line, for the objects that are no plain struct (an instance as a target).
[[gnu::noinline]] RValue* PlainOwnMemberOutOfLine(ZPObjectBase* o, int32_t id, bool write) {
    return PlainOwnMember(o, id, write);
}

// The member cell of id in the object of a struct value (o, null for none) when the member holds a plain
// value: PlainOwnMember's answer, a plain struct's (no built-in or managed-instance rule for it) taken
// inline. TargetMemberCell: the same for the target item on the stack at p, when the item names a struct.
inline __attribute__((always_inline)) RValue* StructMemberCell(ZPObjectBase* o, int32_t id, bool write) {
    if (!o) return nullptr;
    if (__builtin_expect(o->m_kind != OBJECT_KIND_STRUCT, 0)) return PlainOwnMemberOutOfLine(o, id, write);
    RValue* cell = StructOwnMember(o, id);
    return cell && PlainKindNumberFirst(cell->kind) ? cell : nullptr;
}
inline __attribute__((always_inline)) RValue* TargetMemberCell(const uint8_t* p, int32_t id, bool write) {
    return StructMemberCell(StructItem(p), id, write);
}

// The cell of a member-class record's variable when it holds a plain value: a global's, or self's or
// other's own member, whose id lies past every built-in's (no instance built-in is in the way). A store
// (kStore) leaves a managed instance to the general path, which checks what the instance is given. What
// PlainGlobalCell and PlainOwnMember answer, with the record's form and the built-in test decided when
// the index was built. Null for the general path.
template <bool kStore>
inline __attribute__((always_inline)) RValue* ClassCell(const VMContext& c, const VMInsn& in) {
    RValue* cell;
    const uint8_t member = in.member;
    const int32_t id = MemberId(in);
    if ((member & 3) == VMM_GLOBAL) {
        cell = GlobalCell(in, id);
    } else {
        ZPObjectBase* o = AsObject((member & 3) == VMM_SELF ? c.self : c.other);
        if (!o || (kStore && ManagedObjectsActive && o->m_kind == OBJECT_KIND_INSTANCE)) return nullptr;
        cell = o->OwnMember(id);
    }
    return cell && PlainKindNumberFirst(cell->kind) ? cell : nullptr;
}

// A plain value's whole store into a member of a plain struct (self or other) that ClassCell or
// PlainOwnMember leave to the general path:
// a member the struct does not have yet (a constructor's first write of each) is made here as the general
// write makes it (PlainWriteCell). Null for everything else: a global, an instance, a member holding what
// the general write must release or call.
[[gnu::noinline]] RValue* NewStructMemberCell(ZPObjectBase* o, int32_t id) {
    if (!o || o->m_kind != OBJECT_KIND_STRUCT) return nullptr;
    return PlainWriteCell(o, id);
}

// The cell a whole write of a string (or of a plain value over a string) takes in the object, as the
// general write (SetVariableOnTarget) takes it: PlainWriteCell's, and besides an own member that holds a
// string, which the write releases. Null for everything else PlainWriteCell leaves to the general path.
inline __attribute__((always_inline)) RValue* StringWriteCell(ZPObjectBase* o, int32_t id) {
    if (!o || IsInstanceBuiltin(o, id) || (ManagedObjectsActive && o->m_kind == OBJECT_KIND_INSTANCE))
        return nullptr;
    VariableMapBucket* home = nullptr;
    if (RValue* slot = o->OwnMemberOrHome(id, home))
        return OverwrittenAsBits(slot->kind) || slot->kind == KIND_STRING ? slot : nullptr;
    return NewMemberForPlainWrite(o, id, home);
}

// The whole store of the plain value item at sp into member id of the plain struct o that DirectWrite
// leaves after its look-up (cell: the member found, or null with `home` as OwnMemberOrHome left it), as the
// general write (SetVariableOnTarget) makes it: a new member made where that write makes it, a member
// holding a kind OverwrittenAsBits replaced by the value's bits, one holding a string given the value and
// the string released after. False, nothing changed, for everything else (an array, a struct, an accessor,
// an inherited accessor). Out of line: a plain member's store keeps its code as it was.
[[gnu::noinline]] bool StructPlainStoreRest(const uint8_t* sp, ZPObjectBase* o, int32_t id, RValue* cell,
                                            VariableMapBucket* home) {
    if (!cell) {
        if (!(cell = NewMemberForPlainWrite(o, id, home))) return false;
    } else if (!OverwrittenAsBits(cell->kind) && cell->kind != KIND_STRING) {
        return false;
    }
    RValue old;
    memcpy(&old, cell, 16);
    memcpy(cell, sp, 16);
    if (old.kind == KIND_STRING) ReleaseStringRecord(old.pString);
    return true;
}

// A string's reference dropped by a store's last step, in tail position (see PopStringMember).
[[gnu::noinline]] bool DropStringThenTrue(RValueString* r) {
    DropStringRecord(r);
    return true;
}
// ReleaseStringRecord as a store's last step: the drop of a last reference in tail position.
inline __attribute__((always_inline)) bool ReleaseStringThenTrue(RValueString* r) {
    if (r && IsMainThread() && r->refcount > 1) {
        --r->refcount;
        return true;
    }
    return DropStringThenTrue(r);
}

// PopStringMember's whole store (see there), for what its fast path leaves.
[[gnu::noinline]] bool PopStringMemberRest(VMContext& c, const VMInsn& in) {
    const uint8_t m = in.member;
    uint8_t* sp = c.sp;
    uint32_t kind;
    memcpy(&kind, sp + 12, 4);
    if (kind != KIND_STRING && !IsPlainKind(kind)) return false;
    RValue* cell;
    size_t popped = 16;
    if (m & VMM_STORE) {
        if ((m & 3) == VMM_GLOBAL) {
            cell = GlobalCell(in, MemberId(in));
            if (!cell || (cell->kind != KIND_STRING && !IsPlainKind(cell->kind))) return false;
            RValue old;
            memcpy(&old, cell, 16);
            memcpy(&cell->v64, sp, 8);
            cell->kind = kind;
            c.sp = sp + 16;
            if (old.kind == KIND_STRING) ReleaseStringRecord(old.pString);
            return true;
        }
        cell = StringWriteCell(AsObject((m & 3) == VMM_SELF ? c.self : c.other), MemberId(in));
    } else if (m == VMM_TARGET_STORE) {
        ZPObjectBase* o = StructItem(sp + 16);
        if (!o || o->m_kind != OBJECT_KIND_STRUCT) return false;
        cell = StringWriteCell(o, MemberId(in));
        popped = 32; // the value and the struct item, which needs no release
    } else {
        return false;
    }
    if (!cell) return false;
    RValue old;
    memcpy(&old, cell, 16);
    memcpy(cell, sp, 16);
    c.sp = sp + popped;
    if (old.kind == KIND_STRING) ReleaseStringRecord(old.pString);
    return true;
}

// The store DirectWrite leaves for a member-class record (self's, other's or a global's variable, or a
// struct target's member) when the value on top is a string, or a plain value over a string: the value's
// reference moved into the cell and the string the cell held released after, as the general write
// leaves them (a global keeps its property flags, as DirectWrite keeps them). The new top is left in
// c.sp. False, nothing changed, for anything else (a cell holding another counted value, a global not
// made yet, an instance as the target). Out of line, apart from the element stores' (PopStringElement),
// whose registers it does not need.
// A plain struct's own member found at once (its slot, or its home bucket while the map has its first
// buckets) is stored here with no call but the release of a last reference, so that the store keeps no
// registers of its own; everything else goes to PopStringMemberRest.
[[gnu::noinline]] bool PopStringMember(VMContext& c, const VMInsn& in) {
    const uint8_t m = in.member;
    uint8_t* sp = c.sp;
    ZPObjectBase* o;
    size_t popped = 16;
    if (m == VMM_TARGET_STORE) {
        o = StructItem(sp + 16);
        popped = 32; // the value and the struct item, which needs no release
    } else if ((m & VMM_STORE) && (m & 3) != VMM_GLOBAL) {
        o = AsObject((m & 3) == VMM_SELF ? c.self : c.other);
    } else {
        return PopStringMemberRest(c, in);
    }
    uint32_t kind;
    memcpy(&kind, sp + 12, 4);
    if (!o || o->m_kind != OBJECT_KIND_STRUCT || (kind != KIND_STRING && !IsPlainKind(kind)))
        return PopStringMemberRest(c, in);
    const int32_t id = MemberId(in);
    RValue* cell = nullptr;
    if (o->m_slots) {
        if (static_cast<uint32_t>(id) < o->m_slotCount) cell = &o->m_slots[id];
    } else if ((o->m_flags & OBJ_FLAG_MAP_ROOM) && id >= 0) {
        const VariableMap* map = o->RoomMap();
        const int32_t h = VariableMap::HashOf(id);
        const VariableMapBucket& b = map->firstBuckets[h & (VariableMap::kFirstCapacity - 1)];
        if (map->buckets == map->firstBuckets && b.hash == h) cell = b.cell;
    }
    if (!cell) return PopStringMemberRest(c, in);
    if (!OverwrittenAsBits(cell->kind) && cell->kind != KIND_STRING) return false;
    RValue old;
    memcpy(&old, cell, 16);
    memcpy(cell, sp, 16);
    c.sp = sp + popped;
    return old.kind != KIND_STRING || ReleaseStringThenTrue(old.pString);
}

// A whole read of a global holding a method (the constructor `new` takes, a function called through its
// global): the value pushed as it stands, and the collector told of the copy as the general read tells
// it (the global object is the container). Null for the general path.
[[gnu::noinline]] uint8_t* GlobalMethodRead(uint8_t* sp, int32_t id) {
    ZPObjectBase* g = g_GlobalObject;
    const RValue* cell = g ? g->OwnMember(id) : nullptr;
    if (!cell || cell->kind != KIND_STRUCT || !cell->pObj || cell->pObj->m_kind != OBJECT_KIND_SCRIPTREF)
        return nullptr;
    const RValue v = *cell;
    GCWriteBarrier(g, v.pObj);
    PushV(sp, v);
    return sp;
}

// The copy a whole read of a plain struct's member cell (o's) makes when the member holds a string or a
// plain struct (a record's name, a list's next node), as the general read copies it: a string takes its
// reference, a struct is copied bare and the collector told of the copy from the struct that holds it. The
// value goes to the stack item at `to`. False, nothing written, for the general path: an array, an
// accessor, a method. Out of line: the number programs' reads keep their code as it was.
inline __attribute__((always_inline)) bool CountedMemberCopyInline(uint8_t* to, ZPObjectBase* o,
                                                                   const RValue* cell) {
    const RValue v = *cell;
    if (v.Kind() == KIND_STRING) {
        if (v.pString) ++v.pString->refcount;
    } else if (v.Kind() == KIND_STRUCT && v.pObj && v.pObj->m_kind == OBJECT_KIND_STRUCT) {
        GCWriteBarrier(o, v.pObj);
    } else {
        return false;
    }
    memcpy(to, &v, 16);
    return true;
}
[[gnu::noinline]] bool CountedMemberCopy(uint8_t* to, ZPObjectBase* o, const RValue* cell) {
    return CountedMemberCopyInline(to, o, cell);
}
// A member's push (o's cell) that a call of one argument right after takes, when that call's record keeps a
// measuring kernel (string_length(p.name)): a string measured where it lies, with no reference taken and
// released, and the answer left at `to`, where the call leaves it: 2, the records taken. Else the copy
// CountedMemberCopy makes (1), or 0, nothing written, for the general path.
[[gnu::noinline]] int CountedMemberPush(uint8_t* to, ZPObjectBase* o, const RValue* cell,
                                        const VMInsn& next) {
    // A struct (a list's next node) first, as CountedMemberCopy takes it.
    if (cell->Kind() != KIND_STRING) return CountedMemberCopyInline(to, o, cell);
    if (next.op == VMOP_CALL_BUILTIN && (next.word & 0xFFFF) == 1 &&
        next.callEpoch == g_BuiltinCallsVersion && next.builtinKept == VMK_MEASURE) {
        double number;
        if (next.builtinMeasure(cell, &number)) {
            uint64_t bits;
            memcpy(&bits, &number, 8);
            StoreValueWhole(to, bits, uint64_t{KIND_NUMBER} << 32);
            return 2;
        }
    }
    if (cell->pString) ++cell->pString->refcount;
    memcpy(to, cell, 16);
    return 1;
}

// The own member cell of id a whole read of a struct value's object o (null for none) starts from, of
// any kind: for an object that is no plain struct, only one holding a plain value (null for the rest). The
// caller copies a plain value and gives anything else to CountedMemberCopy.
inline __attribute__((always_inline)) const RValue* StructOwnCell(ZPObjectBase* o, int32_t id) {
    if (!o) return nullptr;
    if (__builtin_expect(o->m_kind != OBJECT_KIND_STRUCT, 0)) return PlainOwnMemberOutOfLine(o, id, false);
    return StructOwnMember(o, id);
}

// A whole read of member id of a struct value's object o (null for none) into the stack item at `to` (the
// struct's own item, which needs no release, or a new one), with one look-up of the member: a plain value
// as StructMemberCell takes it, a string or a plain struct held by a plain struct as CountedMemberCopy
// copies it. False, nothing written, for the general path (which also reports what is missing).
inline __attribute__((always_inline)) bool StructMemberRead(uint8_t* to, ZPObjectBase* o, int32_t id) {
    if (!o) return false;
    const RValue* cell;
    if (__builtin_expect(o->m_kind != OBJECT_KIND_STRUCT, 0)) {
        if (!(cell = PlainOwnMemberOutOfLine(o, id, false))) return false;
    } else {
        if (!(cell = StructOwnMember(o, id))) return false;
        if (!PlainKindNumberFirst(cell->kind)) return CountedMemberCopy(to, o, cell);
    }
    memcpy(to, cell, 16);
    return true;
}

// A whole read of a string that a member-class record's variable holds (a global, self's or other's own
// member: the cell DirectRead takes for a plain value), as the general read copies it: the value pushed
// whole with one reference more. False, nothing pushed, for the general path. Out of line and cold: the
// number programs' loop keeps its code as it was.
__attribute__((noinline, cold)) bool ClassStringRead(VMContext& c, const VMInsn& in) {
    const int32_t id = MemberId(in);
    const RValue* cell;
    if ((in.member & 3) == VMM_GLOBAL) {
        cell = GlobalCell(in, id);
    } else {
        ZPObjectBase* o = AsObject((in.member & 3) == VMM_SELF ? c.self : c.other);
        cell = o ? o->OwnMember(id) : nullptr;
    }
    if (!cell || cell->kind != KIND_STRING) return false;
    if (cell->pString) ++cell->pString->refcount;
    PushV(c.sp, *cell);
    return true;
}

// A whole read of a plain value in a global, a member of self or other, or a member of a struct target
// (the target item on the stack becomes the value): done in place, the new stack position. Null for the
// general path. The position goes in and out by value, so the interpreter's own stays in a register.
inline __attribute__((always_inline)) uint8_t* DirectRead(VMContext& c, uint8_t* sp, const VMInsn& in) {
    if (const uint8_t m = in.member; m - 1u < 3u) {
        const RValue* cell = ClassCell<false>(c, in);
        if (!cell) return m == VMM_GLOBAL ? GlobalMethodRead(sp, MemberId(in)) : nullptr;
        PushV(sp, *cell);
        return sp;
    } else if (m == VMM_TARGET) {
        return StructMemberRead(sp, StructItem(sp), MemberId(in)) ? sp : nullptr;
    }
    int32_t inst = 0, id = WholeVariable(in, &inst);
    if (id < 0) return nullptr;
    const RValue* cell = nullptr;
    switch (inst) {
    case -1:
    case -2:
        cell = PlainOwnMember(AsObject(inst == -1 ? c.self : c.other), id, false);
        break;
    case -5:
        cell = PlainGlobalCell(in, id);
        if (!cell) return GlobalMethodRead(sp, id);
        break;
    case -9:
        if (!(in.vflags & VMF_TARGETS)) return nullptr;
        cell = PlainOwnMember(StructItem(sp), id, false);
        if (!cell) return nullptr;
        memcpy(sp, cell, 16); // a struct item needs no release
        return sp;
    default:
        return nullptr;
    }
    if (!cell) return nullptr;
    PushV(sp, *cell);
    return sp;
}

// A whole write of a plain value item into a variable as DirectRead names them, when it holds a plain
// value: the member takes the value whole; a global keeps its property flags. False for the general path.
inline __attribute__((always_inline)) bool DirectWrite(VMContext& c, uint8_t*& sp, const VMInsn& in) {
    if (const uint8_t m = in.member; m & VMM_STORE) { // a value item into a value variable
        uint32_t kind;
        memcpy(&kind, sp + 12, 4);
        if (!PlainKindNumberFirst(kind)) return false;
        RValue* cell = ClassCell<true>(c, in);
        if (!cell &&
            ((m & 3) == VMM_GLOBAL ||
             !(cell = NewStructMemberCell(AsObject((m & 3) == VMM_SELF ? c.self : c.other), MemberId(in)))))
            return false;
        if (m == (VMM_GLOBAL | VMM_STORE)) {
            memcpy(&cell->v64, sp, 8);
            cell->kind = kind;
        } else {
            memcpy(cell, sp, 16);
        }
        sp += 16;
        return true;
    } else if (m == VMM_TARGET_STORE) { // the value and the struct item under it, which needs no release
        uint32_t kind;
        memcpy(&kind, sp + 12, 4);
        ZPObjectBase* o;
        if (!PlainKindNumberFirst(kind) || !(o = StructItem(sp + 16))) return false;
        RValue* cell;
        if (__builtin_expect(o->m_kind != OBJECT_KIND_STRUCT, 0)) {
            if (!(cell = PlainOwnMemberOutOfLine(o, MemberId(in), true))) return false;
        } else {
            VariableMapBucket* home = nullptr;
            cell = o->OwnMemberOrHome(MemberId(in), home);
            if (!cell || !PlainKindNumberFirst(cell->kind)) {
                if (!StructPlainStoreRest(sp, o, MemberId(in), cell, home)) return false;
                sp += 32;
                return true;
            }
        }
        memcpy(cell, sp, 16);
        sp += 32;
        return true;
    }
    if (((in.word >> 16) & 0xFF) != 0x55) return false; // a value item into a value variable
    int32_t inst = 0, id = WholeVariable(in, &inst);
    uint32_t kind;
    memcpy(&kind, sp + 12, 4);
    if (id < 0 || !IsPlainKind(kind)) return false;
    RValue* cell = nullptr;
    size_t popped = 16;
    switch (inst) {
    case -1:
    case -2: {
        ZPObjectBase* o = AsObject(inst == -1 ? c.self : c.other);
        cell = PlainOwnMember(o, id, true);
        if (!cell) cell = NewStructMemberCell(o, id);
        break;
    }
    case -5:
        cell = PlainGlobalCell(in, id);
        if (!cell) return false;
        memcpy(&cell->v64, sp, 8);
        cell->kind = kind;
        sp += 16;
        return true;
    case -9:
        if (!(in.vflags & VMF_TARGETS)) return false;
        cell = PlainOwnMember(StructItem(sp + 16), id, true);
        popped = 32; // the value and the struct item, which needs no release
        break;
    default:
        return false;
    }
    if (!cell) return false;
    memcpy(cell, sp, 16);
    sp += popped;
    return true;
}

// DirectWrite of a number value d that a member-class store would take from the top of the stack,
// written into the variable's cell straight (the stack left as it is). False, with nothing written,
// for every other record and whatever the store's fast path leaves to the general one.
inline __attribute__((always_inline)) bool DirectWriteNumber(VMContext& c, const VMInsn& in, double d) {
    const uint8_t m = in.member;
    RValue* cell;
    if (!(m & VMM_STORE) || !(cell = ClassCell<true>(c, in))) return false;
    uint64_t bits;
    memcpy(&bits, &d, 8);
    static_assert(KIND_NUMBER == 0, "a number value's flags and kind are zero");
    if (m == (VMM_GLOBAL | VMM_STORE)) {
        cell->v64 = bits;
        cell->kind = KIND_NUMBER; // a global keeps its property flags
    } else {
        StoreValueWhole(cell, bits, 0);
    }
    return true;
}

// The cell a fused "var op= x" record (whole variable, read and written back) updates in place: the
// variable's cell when it holds a number, which DirectRead would read and DirectWrite would then write
// into. A struct target must be the same struct for the read (its item on top) and the write (the item
// under it); the two records then pop both items. Null for the general path.
[[gnu::noinline]] RValue* VarArithCell(VMContext& c, const uint8_t* sp, const VMInsn& in) {
    // The read's member class (the write names the same variable), as for a store.
    if (const uint8_t m = in.member; m - 1u < 3u) {
        RValue* cell = ClassCell<true>(c, in);
        return cell && cell->kind == KIND_NUMBER ? cell : nullptr;
    } else if (m == VMM_TARGET) {
        if (StructItem(sp) != StructItem(sp + 16)) return nullptr;
        RValue* cell = TargetMemberCell(sp, MemberId(in), true);
        return cell && cell->kind == KIND_NUMBER ? cell : nullptr;
    }
    int32_t inst = 0, id = WholeVariable(in, &inst);
    RValue* cell = nullptr;
    switch (inst) {
    case -1:
    case -2:
        cell = PlainOwnMember(AsObject(inst == -1 ? c.self : c.other), id, true);
        break;
    case -5:
        cell = PlainGlobalCell(in, id);
        break;
    case -9: {
        ZPObjectBase* o = StructItem(sp);
        if (o != StructItem(sp + 16)) return nullptr;
        cell = PlainOwnMember(o, id, true);
        break;
    }
    default:
        return nullptr;
    }
    return cell && cell->kind == KIND_NUMBER ? cell : nullptr;
}

// VarArithCell at the fused record, a struct target's member (p.x += k on a struct in a local or an
// argument) taken inline; every other variable's out of line.
inline __attribute__((always_inline)) RValue* FusedArithCell(VMContext& c, const uint8_t* sp,
                                                             const VMInsn& in) {
    if (in.member != VMM_TARGET) return VarArithCell(c, sp, in);
    ZPObjectBase* o = StructItem(sp);
    if (o != StructItem(sp + 16)) return nullptr;
    RValue* cell = StructMemberCell(o, MemberId(in), true);
    return cell && cell->kind == KIND_NUMBER ? cell : nullptr;
}

// Whether a built-in form names built-in variable d of self: a global built-in always, an instance's own
// built-in only when self is an instance. On another kind of self (a struct in a with-block, the room
// creation code's object) it is that object's variable as the self form reads it: the instance's
// getters and setters would reach fields such an object does not have.
bool BuiltinOfSelf(const VMContext& c, int32_t id) {
    if (id < 0 || id >= g_BuiltinVariableCount) return false;
    if (id >= InstanceBuiltinCount) return true;
    const ZPObjectBase* self = c.self ? AsObject(c.self) : nullptr;
    return self && self->m_kind == OBJECT_KIND_INSTANCE;
}

void PushVariable(VMContext& c, const VMInsn& in) {
    if (in.member - 1u < 3u && ClassStringRead(c, in)) {
        return;
    }
    bool hasRef = (in.word & 0x40000000u) != 0;
    VarRef r = PopRef(c, in.word, in.imm.u, hasRef);
    if ((r.inst == -9 || r.inst == -10) && !(in.vflags & VMF_TARGETS)) MissingTargets(c, in, r.inst);
    RValue out;
    SetUnset(&out);
    bool ok = true;
    switch (r.inst) {
    case -1:
    case -2: {
        ZPObjectBase* o = AsObject(r.inst == -1 ? c.self : c.other);
        ok = o && GetVariableOfObject(o, r.id, r.index, &out, false, false);
        break;
    }
    case -5:
        ok = GetGlobalVariable(r.id, r.index, &out, false, false);
        break;
    case -6:
        if (BuiltinOfSelf(c, r.id))
            ok = GetBuiltinVariable(c.self, r.id, r.index, &out);
        else
            ok = c.self && GetVariableOfObject(AsObject(c.self), r.id, r.index, &out, false, false);
        break;
    case -7: {
        RValue* slot = LocalById(c, r.id);
        if (slot) ReadElement(c, slot, r.index, &out, r.chain);
        break;
    }
    case -8: {
        RValue* slot = r.id > 99999 ? LocalById(c, r.id) : nullptr;
        if (slot && slot->Kind() != KIND_UNSET)
            ReadElement(c, slot, r.index, &out, r.chain);
        else
            ok = c.self && GetVariableOfObject(AsObject(c.self), r.id, r.index, &out, false, false);
        break;
    }
    case -9: {
        HeldValue target(PopV(c.sp));
        uint32_t k = target.v.Kind();
        if (k == KIND_STRUCT) {
            if (!target.v.pObj || !GetVariableOfObject(target.v.pObj, r.id, r.index, &out, false, false))
                SetUndef(&out); // no object reads nothing
        } else if (k == KIND_UNDEFINED || k == KIND_UNSET) {
            SetUndef(&out);
            UnresolvedTarget(r, k == KIND_UNSET);
        } else {
            int32_t id = ValueToInt32(&target.v);
            if (!GetVariableByIdQuiet(id, r.id, r.index, &out, false, false)) {
                SetUndef(&out);
                if (IsTargetIdKind(k))
                    RaiseScriptError("Unable to find instance for object index %d", id);
                else
                    RaiseScriptError("Unable to get object for index %d\n", id);
            }
        }
        break;
    }
    case -10: {
        HeldValue key(PopV(c.sp));
        HeldValue target(PopV(c.sp));
        HeldValue name(Undefined());
        uint32_t k = target.v.Kind();
        if (k == KIND_ARRAY) {
            GetArrayElement(&out, &target.v, c.self, ValueToInt32(&key.v), false, false);
        } else if (k == KIND_STRUCT && target.v.pObj) {
            if (KeyName(key.v, &name.v)) {
                ZPObjectBase* o = target.v.pObj;
                if (o->m_className && strcmp(o->m_className, "Array") == 0)
                    GetPropertyValue(o, &out, ValueStringText(&name.v)); // through the object's own hooks
                else
                    MemberWithPrototypes(o, ValueStringText(&name.v), &out);
            }
            if (out.Kind() == KIND_UNSET) SetUndef(&out);
        } else if (k == KIND_UNDEFINED || k == KIND_UNSET) {
            SetUndef(&out);
            UnresolvedTarget(r, k == KIND_UNSET);
        } else {
            int32_t id = ValueToInt32(&target.v);
            if (!KeyName(key.v, &name.v) ||
                !GetVariableByIdQuiet(id, Variable_FindOrAdd(ValueStringText(&name.v)), WholeValueIndex, &out,
                                      false, false)) {
                SetUndef(&out);
                RaiseScriptError("Unable to get object for index %d\n", id);
            }
        }
        break;
    }
    case -13: {
        int32_t slot = r.id & 0xFF;
        RValue* args = nullptr;
        int32_t argc = 0;
        ArgumentScope(c, r.id, &args, &argc);
        if (slot < argc)
            ReadElement(c, &args[slot], r.index, &out, r.chain);
        else
            SetUndef(&out);
        break;
    }
    case -14:
        break;
    case -15: {
        int32_t n = InstanceBuiltinCount;
        int32_t k = r.id == n + 1 ? (r.index == WholeValueIndex ? 0 : r.index) : r.id - n - 2;
        if (k >= 0 && k < c.argc)
            CopyValue(&out, &c.args[k]);
        else
            SetUndef(&out);
        break;
    }
    case -16: {
        if (!c.code->m_staticObject) c.code->m_staticObject = CCode_GetUnitStatics(c.code);
        ok = c.code->m_staticObject &&
             GetVariableOfObject(c.code->m_staticObject, r.id, r.index, &out, false, false);
        break;
    }
    case -4:
        Fatal(c, "Unable to find any instance for object index '%d' name '%s'", -4, "<noone>");
    default:
        if (r.inst == -3 || r.inst >= 0) {
            ok = GetVariableByIdQuiet(r.inst, r.id, r.index, &out, false, false);
            if (!ok)
                Fatal(c, "Unable to find any instance for object index '%d' name '%s'", r.inst,
                      MissingTargetName(c, r.inst));
        } else {
            Fatal(c, "Push :: Execution Error - Variable Get %d.%s(%d, %d)", TargetIdForMessage(c, r.inst),
                  Variable_GetName(r.id) ? Variable_GetName(r.id) : "", r.id, r.index);
        }
    }
    if (!ok) {
        if (g_VMBadRefsIgnore)
            SetUndef(&out);
        else
            Fatal(c, "Push :: Execution Error - Variable Get %d.%s(%d, %d)", TargetIdForMessage(c, r.inst),
                  Variable_GetName(r.id) ? Variable_GetName(r.id) : "", r.id, r.index);
    }
    if (out.Kind() == KIND_UNSET && r.inst != -14) {
        if (g_VMBadRefsIgnore)
            SetUndef(&out);
        else
            Fatal(c, "Variable %s.%s(%d, %d) not set before reading it.",
                  GetTargetName(c.self, c.other, r.inst),
                  Variable_GetName(r.id) ? Variable_GetName(r.id) : "", r.id, r.index);
    }
    PushV(c.sp, out);
}

// Turns the popped value item (type) into a value the caller owns.
RValue ValueOfItem(VMContext& c, int type) {
    RValue v;
    v.flags = 0;
    switch (type) {
    case 0:
        memcpy(&v.val, c.sp, 8);
        c.sp += 8;
        v.kind = KIND_NUMBER;
        break;
    case 1: {
        float f;
        memcpy(&f, c.sp, 4);
        c.sp += 4;
        InitReal(&v, f);
        break;
    }
    case 2:
        InitReal(&v, Pop4(c.sp));
        break;
    case 3:
        memcpy(&v.v64, c.sp, 8);
        c.sp += 8;
        v.kind = KIND_INT64;
        break;
    case 4:
        v.val = Pop4(c.sp) ? 1.0 : 0.0;
        v.kind = KIND_BOOL;
        break;
    case 5:
        v = PopV(c.sp);
        break;
    case 6:
        StringValueFromRecord(&v, LoadRecord(c.sp));
        c.sp += 8;
        break;
    case 8:
    case 9:
        SetUndef(&v);
        break;
    default:
        Fatal(c, "Pop :: Execution Engine");
    }
    return v;
}

void StoreSlot(VMContext& c, RValue* slot, int32_t index, RValue* value) {
    if (index == WholeValueIndex) {
        FreeValue(slot);
        CopyValue(slot, value);
        return;
    }
    if (index < 0) Fatal(c, "Pop :: Execution Error - Variable Index [%d] out of range [%d]", index, 0);
    SetArrayElement(slot, value, c.self, index);
}

void PopVariable(VMContext& c, const VMInsn& in) {
    int t1 = (in.word >> 16) & 0xF, t2 = (in.word >> 20) & 0xF;
    bool hasRef = (in.word & 0x40000000u) != 0;
    if (t1 == 15) { // rotation
        int k = static_cast<int8_t>(in.word & 0xFF);
        int move = static_cast<int8_t>((in.word >> 8) & 0xFF);
        int size = ItemSize(t2);
        if (k < 0 || size == 0 || static_cast<size_t>(4 * k + size) > c.FromTop(c.sp) ||
            (move > 0 && static_cast<size_t>(move) > c.FromTop(c.sp)))
            Fatal(c, "Pop :: Execution Error - Instruction malformed");
        uint8_t tmp[16];
        memcpy(tmp, c.sp, static_cast<size_t>(size));
        memmove(c.sp, c.sp + size, 4u * static_cast<size_t>(k));
        memcpy(c.sp + 4 * k, tmp, static_cast<size_t>(size));
        c.sp += move;
        return;
    }
    // A value type with no item stops before anything is popped (the reference's items included),
    // so the unwinding releases the stack as the verifier saw it.
    if ((t1 == 5 || t1 == 2) && t2 > 6 && t2 != 8 && t2 != 9) Fatal(c, "Pop :: Execution Engine");
    HeldValue held(Undefined()); // the value popped: released however the store ends
    RValue& value = held.v;
    VarRef r;
    if (t1 == 5) {
        r = PopRef(c, in.word, in.imm.u, hasRef);
        if ((r.inst == -9 || r.inst == -10) && !(in.vflags & VMF_TARGETS)) MissingTargets(c, in, r.inst);
        value = ValueOfItem(c, t2);
    } else if (t1 == 2) {
        value = ValueOfItem(c, t2);
        r = PopRef(c, in.word, in.imm.u, hasRef);
        if ((r.inst == -9 || r.inst == -10) && !(in.vflags & VMF_TARGETS)) {
            ReleaseHeld(value);
            MissingTargets(c, in, r.inst);
        }
    } else {
        Fatal(c, "Pop :: Execution Error - Instruction malformed");
    }
    bool ok = true;
    switch (r.inst) {
    case -1:
    case -2: {
        ZPObjectBase* o = AsObject(r.inst == -1 ? c.self : c.other);
        ok = o && SetVariableOnTarget(o, r.id, r.index, &value);
        break;
    }
    case -5:
        SetGlobalVariable(r.id, r.index, &value);
        break;
    case -6:
        if (BuiltinOfSelf(c, r.id)) {
            if (!g_BuiltinVariables[r.id].hasSetter)
                RaiseScriptError("unable to set built in variable %s\n", g_BuiltinVariables[r.id].name);
            else
                ok = SetBuiltinVariable(c.self, r.id, r.index, &value);
        } else {
            ok = c.self && SetVariableOnTarget(AsObject(c.self), r.id, r.index, &value);
        }
        break;
    case -7: {
        if (t2 == 8) {
            RValue* slot = c.locals || c.localsHeld == kLocalsOnStack ? LocalById(c, r.id) : nullptr;
            RValue b;
            b.val = slot && slot->Kind() == KIND_UNDEFINED ? 1.0 : 0.0;
            b.flags = 0;
            b.kind = KIND_BOOL;
            PushV(c.sp, b);
            break;
        }
        RValue* slot = LocalById(c, r.id);
        if (slot) StoreSlot(c, slot, r.index, &value);
        break;
    }
    case -8:
        ok = c.self && SetVariableOnTarget(AsObject(c.self), r.id, r.index, &value);
        break;
    case -9: {
        HeldValue target(PopV(c.sp));
        uint32_t k = target.v.Kind();
        if (k == KIND_STRUCT)
            ok = target.v.pObj && SetVariableOnTarget(target.v.pObj, r.id, r.index, &value);
        else if (IsTargetIdKind(k))
            ok = SetVariableByIdChecked(ValueToInt32(&target.v), r.id, r.index, &value);
        else
            UnresolvedTarget(r, false);
        break;
    }
    case -10: {
        HeldValue key(PopV(c.sp));
        HeldValue target(PopV(c.sp));
        HeldValue name(Undefined());
        if (target.v.Kind() == KIND_ARRAY) {
            SetArrayElement(&target.v, &value, c.self, ValueToInt32(&key.v));
        } else if (target.v.Kind() == KIND_STRUCT && target.v.pObj) {
            ZPObjectBase* o = target.v.pObj;
            if (KeyName(key.v, &name.v)) {
                const char* text = ValueStringText(&name.v);
                if (t2 == 8) { // the deletion form: the struct's own member removal
                    HeldValue removed(Undefined());
                    (o->m_deleteProperty ? o->m_deleteProperty : DefaultDeleteProperty)(o, &removed.v, text,
                                                                                        false);
                } else {
                    // By name: a member holding a script property takes the value through its setter.
                    PutProperty(o, &value, text, false);
                }
            }
        } else if (!g_VMBadRefsIgnore) {
            char* t = ValueToTextAlloc(&target.v);
            char* kt = ValueToTextAlloc(&key.v);
            char msg[1024];
            snprintf(msg, sizeof msg, "Variable %s[%s](%d, %d) cannot be resolved.", t ? t : "", kt ? kt : "",
                     r.id, r.index);
            MemFree(t);
            MemFree(kt);
            RaiseScriptErrorText(msg);
        }
        break;
    }
    case -13: {
        int32_t slot = r.id & 0xFF;
        RValue* args = nullptr;
        int32_t argc = 0;
        if (!ArgumentScope(c, r.id, &args, &argc)) {
            ReleaseHeld(value);
            Fatal(c, "Unable to find any instance for argument scope '%d / %d'", (r.id >> 8) & 0xFF, slot);
        }
        if (slot < argc)
            StoreSlot(c, &args[slot], r.index, &value);
        else
            ok = false;
        break;
    }
    case -15: {
        int32_t n = InstanceBuiltinCount;
        int32_t k = r.id == n + 1 ? (r.index == WholeValueIndex ? 0 : r.index) : r.id - n - 2;
        if (k >= 0 && k < c.argc)
            StoreSlot(c, &c.args[k], r.id == n + 1 ? WholeValueIndex : r.index, &value);
        else
            ok = false;
        break;
    }
    case -16:
        if (!c.code->m_staticObject) c.code->m_staticObject = CCode_GetUnitStatics(c.code);
        ok = c.code->m_staticObject && SetVariableOnTarget(c.code->m_staticObject, r.id, r.index, &value);
        break;
    default:
        if (r.inst == -3 || r.inst >= 0) {
            ok = SetVariableByIdChecked(r.inst, r.id, r.index, &value);
        } else {
            ReleaseHeld(value);
            Fatal(c, "Pop :: Execution Error - Variable references invalid object (%d).%s", r.inst,
                  Variable_GetName(r.id) ? Variable_GetName(r.id) : "");
        }
    }
    ReleaseHeld(value);
    if (!ok && !g_VMBadRefsIgnore)
        Fatal(c, "Pop :: Execution Error - Variable set failed %s - read only variable?",
              Variable_GetName(r.id) ? Variable_GetName(r.id) : "");
}

// ---------------------------------------------------------------------------------------------
// dup

void Dup(VMContext& c, uint32_t word) {
    int type = (word >> 16) & 0xFF;
    if (type > 6) return;
    int size = ItemSize(type);
    int a = word & 0xFFFF;
    if (a & 0x8000) {
        int d = a & 0x7FF, e = (a >> 11) & 0xF;
        if (type != 2 && type != 5) {
            RaiseScriptError("Argument type %d currently unhandled by DoDup swap mode", type);
            return;
        }
        size_t top = static_cast<size_t>(d * size), below = static_cast<size_t>(e * size);
        if (top + below > c.FromTop(c.sp))
            Fatal(c, "DoDup :: swap of %zu bytes is beyond the stack", top + below);
        if (top == 0 || below == 0) return; // nothing moves
        std::vector<uint8_t> tmp(c.sp, c.sp + top);
        memmove(c.sp, c.sp + top, below);
        memcpy(c.sp + below, tmp.data(), top);
        return;
    }
    int n = (a & 0x7FFF) + 1;
    if (static_cast<size_t>(n * size) > c.FromTop(c.sp))
        Fatal(c, "DoDup :: %d items are beyond the stack", n);
    EnsureStack(c, static_cast<size_t>(n * size));
    uint8_t* src = c.sp;
    c.sp -= n * size;
    memcpy(c.sp, src, static_cast<size_t>(n * size));
    for (int i = 0; i < n; ++i) {
        uint8_t* p = c.sp + i * size;
        if (type == 5) {
            RValue v;
            memcpy(&v, p, 16);
            RValue copy;
            CopyValue(&copy, &v);
            memcpy(p, &copy, 16);
        } else if (type == 6) {
            RValueString* r = LoadRecord(p);
            const char* t = StringRecordText(r);
            RValueString* nr = NewStringRecord(t ? t : "");
            memcpy(p, &nr, 8);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// With-loops

struct Collector {
    std::vector<ZPObjectBase*> list;
};

void CollectOne(ZPObjectBase* o, void* ctx) {
    static_cast<Collector*>(ctx)->list.push_back(o);
}

inline void PushWord(uint8_t*& sp, uint64_t w) {
    Push8(sp, &w);
}
inline uint64_t WordAt(const uint8_t* sp, int i) {
    uint64_t w;
    memcpy(&w, sp + 8 * i, 8);
    return w;
}

// Pushes a with-record (see WithMark) and remembers it.
void PushWithRecord(VMContext& c, CInstance* savedSelf, CInstance* savedOther, uint64_t pending,
                    uint64_t* array) {
    PushWord(c.sp, reinterpret_cast<uint64_t>(savedSelf));
    PushWord(c.sp, reinterpret_cast<uint64_t>(savedOther));
    PushWord(c.sp, reinterpret_cast<uint64_t>(array));
    PushWord(c.sp, pending);
    PushWord(c.sp, kWithMarker);
    c.withs.push_back({c.FromTop(c.sp), c.frames.size()});
    if (!c.frames.empty()) c.frames.back().extras |= kFrameWith;
}

void PushEnv(VMContext& c, const VMInsn& in) {
    CInstance* oldSelf = c.self;
    CInstance* oldOther = c.other;
    if (in.word & 0x00800000u) {
        RValue v = PopV(c.sp);
        if (v.Kind() != KIND_STRUCT || !v.pObj) {
            FreeValue(&v);
            Fatal(c, "FOo");
        }
        PushWithRecord(c, oldSelf, oldOther, 0, nullptr);
        c.other = oldSelf;
        c.self = reinterpret_cast<CInstance*>(v.pObj);
        FreeValue(&v);
        return;
    }
    int32_t target = Pop4(c.sp);
    Collector col;
    bool useStruct = false;
    ZPObjectBase* structTarget = nullptr;
    if (target == -9) {
        if (!(in.vflags & VMF_TARGETS)) MissingTargets(c, in, target);
        HeldValue held(PopV(c.sp));
        const RValue& v = held.v;
        uint32_t k = v.Kind();
        if (k == KIND_STRUCT) { // (a "ptr" value is not known to point at an object: it names nothing)
            useStruct = v.pObj != nullptr;
            structTarget = v.pObj;
            if (!useStruct) target = -4;
        } else if (k == KIND_UNDEFINED) {
            target = -4;
        } else if (k == KIND_NUMBER || k == KIND_STRING || k == KIND_INT32 || k == KIND_INT64 ||
                   k == KIND_BOOL || k == KIND_REF) {
            target = ValueToInt32(&v);
        } else {
            target = -4;
            RaiseScriptError("invalid with reference");
        }
    }
    CInstance* newOther = oldSelf;
    if (useStruct) {
        col.list.push_back(structTarget);
    } else if (target == -1 || target == -6) {
        if (oldSelf) col.list.push_back(AsObject(oldSelf));
    } else if (target == -2) {
        if (oldOther) col.list.push_back(AsObject(oldOther));
    } else if (target == -5) {
        Fatal(c, "Cannot use global in with statement");
    } else if (target == -7) {
        Fatal(c, "Cannot use local in with statement");
    } else if (target >= 100000) {
        uint32_t flags = 0;
        ZPObjectBase* o =
            g_VariableInstances.findInstance ? g_VariableInstances.findInstance(target, &flags) : nullptr;
        if (o && !(flags & 0x100003)) col.list.push_back(o);
    } else if (target == -3 || target >= 0) {
        if (g_VariableInstances.forEachInstance)
            g_VariableInstances.forEachInstance(target, false, CollectOne, &col);
    } else {
        newOther = oldOther;
    }
    size_t n = col.list.size();
    if (n == 0) {
        PushWithRecord(c, oldSelf, oldOther, 0, nullptr);
        c.pc = in.target;
        return;
    }
    c.other = newOther;
    if (n <= 2) {
        PushWithRecord(c, oldSelf, oldOther, n == 2 ? reinterpret_cast<uint64_t>(col.list[1]) : 0, nullptr);
        c.self = reinterpret_cast<CInstance*>(col.list[0]);
        return;
    }
    // The first n - 1 targets after a 0 word; the last one runs first, the first one last.
    uint64_t* arr = static_cast<uint64_t*>(MemAlloc(8 * n, __FILE__, __LINE__, false));
    if (!arr) Fatal(c, "Out of memory for %zu with targets", n);
    arr[0] = 0;
    for (size_t i = 0; i + 1 < n; ++i)
        arr[i + 1] = reinterpret_cast<uint64_t>(col.list[i]);
    PushWithRecord(c, oldSelf, oldOther, static_cast<uint64_t>(n), arr);
    c.self = reinterpret_cast<CInstance*>(col.list[n - 1]);
}

// The next target of the with-record on top, or its end. The record is checked against the one the
// running function pushed last (verified code always has it there).
void PopEnv(VMContext& c, const VMInsn& in) {
    bool exitForm = ((in.word >> 16) & 0xFF) == 0xF0;
    if (c.withs.empty() || c.withs.back().depth != c.frames.size() ||
        c.withs.back().fromTop != c.FromTop(c.sp) || WordAt(c.sp, 0) != kWithMarker)
        Fatal(c, "popenv without a matching pushenv (offset %d)", in.offset);
    uint64_t pending = WordAt(c.sp, 1);
    uint64_t* arr = reinterpret_cast<uint64_t*>(WordAt(c.sp, 2));
    if (!exitForm) {
        if (arr) {
            --pending;
            uint64_t next = arr[pending];
            if (next != 0) {
                memcpy(c.sp + 8, &pending, 8);
                c.self = reinterpret_cast<CInstance*>(next);
                c.pc = in.target;
                return;
            }
        } else if (pending != 0) {
            uint64_t none = 0;
            memcpy(c.sp + 8, &none, 8);
            c.self = reinterpret_cast<CInstance*>(pending);
            c.pc = in.target;
            return;
        }
    }
    MemFree(arr);
    c.other = reinterpret_cast<CInstance*>(WordAt(c.sp, 3));
    c.self = reinterpret_cast<CInstance*>(WordAt(c.sp, 4));
    c.sp += VM_WITH_RECORD_BYTES;
    c.withs.pop_back();
}

// ---------------------------------------------------------------------------------------------
// Array elements without the general steps: an element in range that is no accessor, read or
// written with a plain value, as GetArrayElement and SetArrayElement do it. Each answers false, with
// nothing changed and nothing popped, for everything else (a missing or shared array, an index out of
// range, an accessor, a counted value to store); the general path then raises what it raises.
// The small steps below that every element record takes are always inline: the dispatch loop is at the
// compiler's limit of growth by inlining, and a step it left as a call would cost more than the step.

// Whether an array value stored through needs no copy of its own (copy-on-write): the store may land
// in place.
inline __attribute__((always_inline)) bool WritableInPlace(const RValueArray* a) {
    return !g_ArrayCopyOnWrite || g_ArrayOwner == a->owner || a->refcount == 1;
}

// Copies element `index` of the array value v into *out (the caller's fresh value) as a read does.
inline __attribute__((always_inline)) bool ReadElementFast(RValue* v, int32_t index, RValue* out) {
    RValueArray* a = v->Kind() == KIND_ARRAY ? v->pArray : nullptr;
    if (!a || index < 0 || index >= a->length) return false;
    const RValue* e = &a->pItems[index];
    if (e->Kind() == KIND_UNSET) return false;
    if (e->kind == KIND_STRUCT) {
        // Only a struct can be an accessor (IsAccessorProperty's test, inline). Any other struct is
        // copied bare, as a local's push copies one: the value stack is no container the collector is
        // told of.
        if (e->pObj && e->pObj->m_kind == OBJECT_KIND_ACCESSOR) return false;
        if (a->owner == 0) a->owner = g_ArrayOwner;
        memcpy(out, e, 16);
        g_ArrayWriteContainer = nullptr;
        return true;
    }
    if (a->owner == 0) a->owner = g_ArrayOwner;
    memcpy(out, e, 16);
    if (e->kind == KIND_STRING) {
        // CopyValue's step for a string: one reference more.
        if (e->pString) ++e->pString->refcount;
    } else if (e->Kind() == KIND_ARRAY) {
        // A row of nested arrays (g[i][j] reads one per element): CopyValue's steps, without its calls.
        if (RValueArray* row = e->pArray) {
            if (g_ArrayCopyOnWrite) {
                ++row->refcount;
                if (row->owner == 0) row->owner = g_ArrayOwner;
            }
            if (ZPObjectBase* container = CurrentContainer())
                GCWriteBarrier(container, ArrayThingObject(row));
        }
    } else if (IsCountedKind(e->kind)) {
        CopyValue(out, e);
    }
    g_ArrayWriteContainer = nullptr;
    return true;
}

// The array of the array value v when its element `index` is in range and a number or a boolean (a
// sieve's flags): the elements ReadElementFast's steps reduce to a copy and the owner mark
// (ReadNumberElement), so a caller can make them inline and leave the call to every other element. Null
// otherwise.
inline __attribute__((always_inline)) RValueArray* NumberElementIn(RValueArray* a, int32_t index) {
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(a->length)) return nullptr;
    const uint32_t kind = a->pItems[index].Kind();
    return kind == KIND_NUMBER || kind == KIND_BOOL ? a : nullptr;
}
inline __attribute__((always_inline)) RValueArray* NumberElementAt(const RValue& v, int32_t index) {
    RValueArray* a = v.Kind() == KIND_ARRAY ? v.pArray : nullptr;
    return a ? NumberElementIn(a, index) : nullptr;
}
// ReadElementFast's steps besides the copy for an element NumberElementAt accepted.
inline __attribute__((always_inline)) void ReadNumberElement(RValueArray* a) {
    if (a->owner == 0) a->owner = g_ArrayOwner;
    g_ArrayWriteContainer = nullptr;
}

// Drops the reference an array value on the stack held, as FreeValue does for an array.
inline void ReleaseArrayValue(RValue& v) {
    RValueArray* a = v.pArray;
    if (!a || !g_ArrayCopyOnWrite) return;
    --a->refcount;
    if (a->owner == 0) a->owner = g_ArrayOwner;
}

// A row pushed by the first step of a chained read for the step right after it (VMOP_F_ROW_READ,
// VMOP_F_LOCAL_ROW): it holds no reference of its own, which its flags tell (no array value anywhere
// else carries them). Whatever takes it from the stack releases nothing.
constexpr uint32_t kBorrowedRowFlags = VALUE_FLAG_ELEMENT_HANDLE | (1u << 29);
inline bool IsBorrowedRow(const RValue& v) {
    return v.flags == kBorrowedRowFlags && v.kind == KIND_ARRAY;
}
// An index the conversion's inline path makes: a number in the 4-byte integer's range, truncated (and
// pushed as a 4-byte item by PushIndexInRange). False (nothing made) for any other number.
inline __attribute__((always_inline)) bool IndexInRange(double d, int32_t* index) {
#if defined(__SSE2__)
    // One truncation to 64 bits (NaN and numbers out of its range give its smallest value) and one test
    // of the range (-2^31, 2^31) truncated, [-2^31 + 1, 2^31 - 1]: no bound loaded from memory.
    const int64_t t = _mm_cvttsd_si64(_mm_set_sd(d));
    if (static_cast<uint64_t>(t) + 2147483647u > 4294967294u) return false;
    *index = static_cast<int32_t>(t);
#else
    if (!(d > -2147483648.0 && d < 2147483648.0)) return false;
    *index = static_cast<int32_t>(d);
#endif
    return true;
}
// IndexInRange for an index that must also lie below `length` (an element read): the truncation's one
// unsigned compare with the length tests both, a negative index or one past the 4-byte range (NaN too)
// being past any length. False exactly when either test would fail.
// The number truncated toward zero as a 64-bit integer: exact for every index IndexInRange makes, and
// out of the 4-byte range (its smallest value) for NaN and the numbers it makes none of.
inline __attribute__((always_inline)) int64_t IndexTruncated(double d) {
#if defined(__SSE2__)
    return _mm_cvttsd_si64(_mm_set_sd(d));
#else
    int32_t index;
    return IndexInRange(d, &index) ? index : INT64_MIN;
#endif
}
inline __attribute__((always_inline)) bool IndexBelow(double d, int32_t length, int32_t* index) {
    const int64_t t = IndexTruncated(d);
    if (static_cast<uint64_t>(t) >= static_cast<uint32_t>(length)) return false;
    *index = static_cast<int32_t>(t);
    return true;
}
inline bool PushIndexInRange(uint8_t*& sp, double d) {
    int32_t n;
    if (!IndexInRange(d, &n)) return false;
    sp -= 4;
    memcpy(sp, &n, 4);
    return true;
}

// Pushes the row of the array value `from` (a plain array value: no flags) as borrowed. The owner the
// reference would have set is set all the same.
inline void PushBorrowedRow(uint8_t* at, const RValue& from) {
    RValueArray* row = from.pArray;
    if (g_ArrayCopyOnWrite && row->owner == 0) row->owner = g_ArrayOwner;
    RValue v;
    v.pArray = row;
    v.flags = kBorrowedRowFlags;
    v.kind = KIND_ARRAY;
    memcpy(at, &v, 16);
}
// The borrowed row at `at` made a value of its own, as the read would have pushed it: for the general
// path of the step that takes it.
inline void OwnBorrowedRow(uint8_t* at) {
    RValue v;
    memcpy(&v, at, 16);
    if (!IsBorrowedRow(v)) return;
    v.flags = 0;
    RValue owned;
    CopyValue(&owned, &v);
    memcpy(at, &owned, 16);
}
inline void ReleaseContainerValue(RValue& v) {
    if (!IsBorrowedRow(v)) FreeValue(&v);
}

// Stores the plain value (number, integer, bool: nothing for the collector to see) at `index` of the
// array value v, growing it when the index lies past its end.
inline __attribute__((always_inline)) bool StorePlainFast(RValue* v, int32_t index, const RValue& value) {
    RValueArray* a = v->Kind() == KIND_ARRAY ? v->pArray : nullptr;
    if (!a || index < 0 || !IsPlainKind(value.Kind()) || (a->flags & ARRAY_FLAG_IMMUTABLE) ||
        !WritableInPlace(a))
        return false;
    if (index < a->length) {
        RValue* e = &a->pItems[index];
        if (e->kind == KIND_STRUCT && IsAccessorProperty(e)) return false;
        if (a->owner == 0) a->owner = g_ArrayOwner;
        if (IsCountedKind(e->kind)) FreeValue(e);
        memcpy(e, &value, 16);
        return true;
    }
    if (a->owner == 0) a->owner = g_ArrayOwner;
    // One past the end with room in the block (an array filled in order): the growth's zeroed element
    // is the value at once.
    if (index == a->length && a->pItems && index < a->capacity) {
        memcpy(&a->pItems[index], &value, 16);
        a->length = index + 1;
        return true;
    }
    // A failed growth has reported the exhaustion; the store then lands nowhere, as the general one.
    // The elements a growth adds are numbers: nothing to release under the new value.
    if (ArrayGrow(a, static_cast<int64_t>(index) + 1)) memcpy(&a->pItems[index], &value, 16);
    return true;
}

// The store of a string, or of a plain value over an element that holds a string, which StorePlainFast
// leaves: the 16 bytes at `value` (a value on the stack, whose reference the element takes) stored at
// `index` of the array value v in range or appended within the block's room, the element's old string
// released. False, with nothing changed, for anything else (a shared or immutable array, a growth, an
// element or a value of another kind that holds something to release), which the general store takes.
// Its entries (PopStringElement, StoreLocalStringElement) are out of line, so that the loops of plain
// stores keep their registers.
inline __attribute__((always_inline)) bool StoreStringElementInline(RValue* v, int32_t index,
                                                                    const uint8_t* value) {
    RValue s;
    memcpy(&s, value, 16);
    RValueArray* a = v->Kind() == KIND_ARRAY ? v->pArray : nullptr;
    if (!a || (s.Kind() != KIND_STRING && !IsPlainKind(s.Kind())) || (a->flags & ARRAY_FLAG_IMMUTABLE) ||
        !WritableInPlace(a))
        return false;
    RValue* e = nullptr;
    RValue old;
    old.kind = KIND_NUMBER;
    if (static_cast<uint32_t>(index) < static_cast<uint32_t>(a->length)) {
        e = &a->pItems[index];
        if (e->Kind() != KIND_STRING && HoldsRelease(e->kind)) return false;
        memcpy(&old, e, 16);
    } else if (index != a->length || !a->pItems || index >= a->capacity) {
        return false;
    } else {
        e = &a->pItems[index]; // an append within the block's room: its zeroed element holds nothing
        a->length = index + 1;
    }
    if (a->owner == 0) a->owner = g_ArrayOwner;
    memcpy(e, &s, 16);
    return old.Kind() != KIND_STRING || ReleaseStringThenTrue(old.pString);
}

// A read or write of an element of a local or a global (instance -7 or -5 in the word, an index on the
// stack, no chain): the variable's cell (null when a global has none), *global telling which. Null for
// every other form.
inline __attribute__((always_inline)) RValue* IndexedCell(VMContext& c, const VMInsn& in, bool* global) {
    if ((in.imm.u & 0xF0000000u) != 0x20000000u || !(in.word & 0x40000000u)) return nullptr;
    const int16_t inst = static_cast<int16_t>(in.word & 0xFFFF);
    if (inst == -7) {
        if (in.slot < 0 || !c.localSlots) return nullptr;
        *global = false;
        return &c.localSlots[in.slot];
    }
    if (inst != -5) return nullptr;
    *global = true;
    return GlobalCell(in, static_cast<int32_t>(in.imm.u & 0x07FFFFFFu));
}
// IndexedCell for a record whose form the index build already checked (an element access an index
// record or a conversion goes on to): only which of the two variables it names is left to tell.
[[gnu::always_inline]] inline RValue* CheckedIndexedCell(VMContext& c, const VMInsn& in, bool* global) {
    if (static_cast<int16_t>(in.word & 0xFFFF) == -5) {
        *global = true;
        return GlobalCell(in, static_cast<int32_t>(in.imm.u & 0x07FFFFFFu));
    }
    if (in.slot < 0 || !c.localSlots) return nullptr;
    *global = false;
    return &c.localSlots[in.slot];
}

// push.v local.a[], push.v global.a[]: the index on top becomes the element. A global's element that is
// an array is left to the general path, which names the global object to the collector for the copy.
// kChecked: the record's form was checked when the index was built (see CheckedIndexedCell).
template <bool kChecked = false>
inline __attribute__((always_inline)) bool PushElementFast(VMContext& c, uint8_t*& sp, const VMInsn& in) {
    bool global = false;
    RValue* slot = kChecked ? CheckedIndexedCell(c, in, &global) : IndexedCell(c, in, &global);
    if (!slot) return false;
    int32_t index;
    memcpy(&index, sp, 4);
    if (RValueArray* a = NumberElementAt(*slot, index)) {
        ReadNumberElement(a);
        sp -= 12;
        memcpy(sp, &a->pItems[index], 16);
        return true;
    }
    if (global && slot->Kind() == KIND_ARRAY &&
        static_cast<uint32_t>(index) < static_cast<uint32_t>(slot->pArray->length) &&
        slot->pArray->pItems[index].Kind() == KIND_ARRAY)
        return false;
    RValue out;
    if (!ReadElementFast(slot, index, &out)) return false;
    sp -= 12;
    memcpy(sp, &out, 16);
    return true;
}

// pop.v.v local.a[], pop.v.v global.a[]: the value under the index stored at it. A global keeps its
// property flags, as the general store keeps them on a variable it had.
template <bool kChecked = false>
inline __attribute__((always_inline)) bool PopElementFast(VMContext& c, uint8_t*& sp, const VMInsn& in) {
    if (!kChecked && ((in.word >> 16) & 0xFF) != 0x55) return false;
    bool global = false;
    RValue* slot = kChecked ? CheckedIndexedCell(c, in, &global) : IndexedCell(c, in, &global);
    if (!slot) return false;
    int32_t index;
    RValue value;
    memcpy(&index, sp, 4);
    memcpy(&value, sp + 4, 16);
    if (!StorePlainFast(slot, index, value)) return false;
    sp += 20;
    return true;
}
// PopElementFast's store of a string, or of a plain value over a string (StoreStringElementInline), at the
// context's stack top; its new top left there. Out of line, tried only where the general store would run,
// so that the element records' loops keep their registers. PopStringValue: the store of a string that
// PopElementFast or DirectWrite leave, this one's or a member-class record's (PopStringMember).
__attribute__((noinline)) bool PopStringElement(VMContext& c, const VMInsn& in) {
    if (((in.word >> 16) & 0xFF) != 0x55) return false;
    bool global = false;
    RValue* slot = IndexedCell(c, in, &global);
    int32_t index;
    memcpy(&index, c.sp, 4);
    if (!slot || !StoreStringElementInline(slot, index, c.sp + 4)) return false;
    c.sp += 20;
    return true;
}
inline bool PopStringValue(VMContext& c, const VMInsn& in) {
    return in.member & (VMM_STORE | VMM_TARGET_STORE) ? PopStringMember(c, in) : PopStringElement(c, in);
}

// popaf's store with the element its handle names resolved: the value under the index and the handle
// stored at the index of that element (an array).
inline bool StoreThroughElementFast(uint8_t*& sp, RValue* element) {
    int32_t index;
    RValue value;
    memcpy(&index, sp, 4);
    memcpy(&value, sp + 20, 16);
    if (!element || !StorePlainFast(element, index, value)) return false;
    g_ArrayIndexError.raised = 0;
    g_ArrayWriteContainer = nullptr;
    sp += 36;
    return true;
}

// pushac: a handle to the element at the index of the array under it, an element that holds an array
// already; *element receives the element.
inline bool PushElementHandleFast(uint8_t*& sp, RValue** element) {
    int32_t index;
    memcpy(&index, sp, 4);
    RValue container;
    memcpy(&container, sp + 4, 16);
    RValueArray* arr = container.Kind() == KIND_ARRAY ? container.pArray : nullptr;
    if (!arr || index < 0 || index >= arr->length || arr->pItems[index].Kind() != KIND_ARRAY ||
        (g_ArrayCopyOnWrite && arr->owner != 0 && arr->owner != g_ArrayOwner))
        return false;
    if (arr->owner == 0) arr->owner = g_ArrayOwner;
    ZPObjectBase* holder = arr->pWrapper;
    RValue out;
    out.kind = KIND_PTR;
    out.flags = VALUE_FLAG_ELEMENT_HANDLE;
    out.v64 = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(holder->m_gcSlot)) << 32) |
                                   static_cast<uint32_t>(index));
    g_ArrayWriteContainer = holder;
    ReleaseContainerValue(container);
    sp += 4;
    memcpy(sp, &out, 16);
    *element = &arr->pItems[index];
    return true;
}

// A local's array pushed, pushac at i and popaf at j, the value on top at sp (the one under the array):
// their fast paths' steps as they would take them in turn (PushBorrowedRow, PushElementHandleFast,
// StoreThroughElementFast), the value stored in place. False, with nothing changed, when any of them
// would take its general path.
inline bool StoreIntoRowFast(RValueArray* arr, int32_t i, int32_t j, const uint8_t* sp) {
    if (static_cast<uint32_t>(i) >= static_cast<uint32_t>(arr->length) ||
        arr->pItems[i].Kind() != KIND_ARRAY ||
        (g_ArrayCopyOnWrite && arr->owner != 0 && arr->owner != g_ArrayOwner))
        return false;
    RValue value;
    memcpy(&value, sp, 16);
    // The store lands with the array's holder as the write's container, as after the handle's push.
    ZPObjectBase* container = g_ArrayWriteContainer;
    g_ArrayWriteContainer = arr->pWrapper;
    if (!StorePlainFast(&arr->pItems[i], j, value)) {
        g_ArrayWriteContainer = container;
        return false;
    }
    if (arr->owner == 0) arr->owner = g_ArrayOwner;
    g_ArrayIndexError.raised = 0;
    g_ArrayWriteContainer = nullptr;
    return true;
}

// The chained accesses of the break records: pushaf (-2), popaf (-3) and pushac (-4).
inline bool ArrayChainFast(uint8_t*& sp, const VMInsn& in) {
    int16_t a = static_cast<int16_t>(in.word & 0xFFFF);
    if (a > -2 || a < -4) return false; // the other break records take other items
    int32_t index;
    memcpy(&index, sp, 4);
    RValue container;
    memcpy(&container, sp + 4, 16);
    switch (a) {
    case -2: { // the element read, the container (an array, as the read found it) released
        RValue out;
        if (!ReadElementFast(&container, index, &out)) return false;
        if (!IsBorrowedRow(container)) ReleaseArrayValue(container);
        sp += 4;
        memcpy(sp, &out, 16);
        return true;
    }
    case -3: // the value under the handle stored at the index of the element the handle names
        return StoreThroughElementFast(sp, ResolveArrayElementHandle(&container));
    case -4: { // a handle to the element, which holds an array already
        RValue* element;
        return PushElementHandleFast(sp, &element);
    }
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Extended operations

void Break(VMContext& c, const VMInsn& in) {
    int16_t a = static_cast<int16_t>(in.word & 0xFFFF);
    switch (a) {
    case -1: {
        int32_t v;
        memcpy(&v, c.sp, 4);
        if (v < 0) Fatal(c, "Array index must be positive");
        if (v > 31999) Fatal(c, "Array index must be < %d", 32000);
        break;
    }
    case -2: { // pushaf
        int32_t index = Pop4(c.sp);
        RValue container = PopV(c.sp);
        RValue* source = &container;
        if (container.Kind() == KIND_PTR) {
            source = ResolveArrayElementHandle(&container);
            if (!source) Fatal(c, "Array setup incorrect");
        }
        RValue out;
        SetUnset(&out);
        if (!GetArrayElement(&out, source, c.self, index, false, false)) {
            FreeValue(&container);
            Fatal(c, "Variable Index [%d] out of range [%d]", index, g_ArrayIndexError.length);
        }
        FreeValue(&container);
        PushV(c.sp, out);
        break;
    }
    case -3: { // popaf
        int32_t index = Pop4(c.sp);
        RValue container = PopV(c.sp);
        RValue value = PopV(c.sp);
        RValue* slot = container.Kind() == KIND_PTR ? ResolveArrayElementHandle(&container) : nullptr;
        if (!slot) {
            FreeValue(&container);
            FreeValue(&value);
            Fatal(c, "Array setup incorrect");
        }
        g_ArrayIndexError.raised = 0;
        {
            // The element's array belongs to the holder the chain was built in: copy-on-write and the
            // collector see the store as made into that holder.
            CurrentContainerScope scope(g_ArrayWriteContainer);
            SetArrayElement(slot, &value, c.self, index);
        }
        g_ArrayWriteContainer = nullptr;
        FreeValue(&value);
        if (g_ArrayIndexError.raised)
            Fatal(c, "Variable Index [%d] out of range [%d]", g_ArrayIndexError.index,
                  g_ArrayIndexError.length);
        break;
    }
    case -4: { // pushac
        int32_t index = Pop4(c.sp);
        RValue container = PopV(c.sp);
        RValue* array = &container;
        if (container.Kind() == KIND_PTR) array = ResolveArrayElementHandle(&container);
        if (!array || array->Kind() != KIND_ARRAY) {
            FreeValue(&container);
            Fatal(c, "variable is not an array");
        }
        if (index < 0)
            RaiseScriptError("Variable Index [%d] out of range [%d]", index,
                             array->pArray ? array->pArray->length : 0);
        // A pointer to the element, made an array when it is none; the array's holder becomes the
        // current one, for the store that ends the chain.
        RValue out;
        SetUnset(&out);
        GetArrayElement(&out, array, c.self, index, true, true);
        FreeValue(&container);
        PushV(c.sp, out);
        break;
    }
    case -5:
        g_ArrayOwner = Pop4(c.sp);
        break;
    case -6: { // isstaticok
        if (!c.code->m_staticObject) c.code->m_staticObject = CCode_GetUnitStatics(c.code);
        ZPObjectBase* so = c.code->m_staticObject;
        Push4(c.sp, so && so->HasMember("[[StaticsInitialised]]"));
        break;
    }
    case -7: {
        if (!c.code->m_staticObject) c.code->m_staticObject = CCode_GetUnitStatics(c.code);
        if (c.code->m_staticObject) {
            RValue one;
            InitReal(&one, 1);
            SetVariableOnTarget(c.code->m_staticObject, Variable_FindOrAdd("[[StaticsInitialised]]"),
                                WholeValueIndex, &one);
        }
        break;
    }
    case -8: // savearef: the holder is put aside while the next link's index is computed
        c.savedHolder = g_ArrayWriteContainer;
        c.savedHolderDepth = c.frames.size();
        if (!c.frames.empty()) c.frames.back().extras |= kFrameHolder;
        break;
    case -9: // restorearef: only what this very call put aside (none otherwise)
        g_ArrayWriteContainer = c.savedHolderDepth == c.frames.size() ? c.savedHolder : nullptr;
        c.savedHolder = nullptr;
        break;
    case -10: {
        RValue v;
        memcpy(&v, c.sp, 16);
        Push4(c.sp, v.Kind() == KIND_UNDEFINED || (v.Kind() == KIND_PTR && v.ptr == nullptr) ||
                        v.Kind() == KIND_NULL);
        break;
    }
    case -11: {
        uint32_t op = in.imm.u;
        uint32_t asset = op >> 24, index = op & 0xFFFFFF;
        uint64_t code = asset == 14 ? 0x4000001u : 0x1000000u + asset;
        RValue v;
        v.v64 = static_cast<int64_t>((code << 32) | index);
        v.flags = 0;
        v.kind = KIND_REF;
        PushV(c.sp, v);
        break;
    }
    case 0:
        // A break word of the code itself (not one the debugger patched in): with a debugger it pauses,
        // without one the code runs on.
        if (Debug_IsConnected() && !c.watch && g_VMWatchStepsLeft < 0 &&
            in.offset + 4 <= c.code->m_code->length)
            VM_Breakpoint(c.code->m_code->instructions + in.offset, false);
        break;
    default:
        Fatal(c, "Unhandled break instruction %08x", static_cast<uint32_t>(static_cast<uint16_t>(a)));
    }
}

// ---------------------------------------------------------------------------------------------
// Dispatch

void PopNull(VMContext& c, uint32_t word) {
    int type = (word >> 16) & 0xF;
    if (type == 5) {
        RValue v = PopV(c.sp);
        if (v.Kind() == KIND_UNSET) ThrowReferenceError("DoPopNull : Could not find variable");
        FreeValue(&v);
    } else if (type == 6 || type == 7) { // string records (of the data file or the debugger's list)
        RValueString* r = LoadRecord(c.sp);
        c.sp += 8;
        if (r) ReleaseStringRecord(r);
    } else {
        c.sp += ItemSize(type);
    }
}

// Releases the stack item of class `cls` at `at` (values and string records; other items hold nothing
// counted) and leaves it empty.
void ReleaseStackItem(uint8_t* at, uint8_t cls) {
    if (cls == VMC_V) {
        RValue v;
        memcpy(&v, at, 16);
        ReleaseContainerValue(v);
        SetUndef(&v);
        memcpy(at, &v, 16);
    } else if (cls == VMC_S) {
        RValueString* r = LoadRecord(at);
        if (r) ReleaseStringRecord(r);
        memset(at, 0, 8);
    }
}

// Releases what a return or exit leaves of its function's items on the stack (the verified stack
// before record n says what and where; the returned item on top is skipped).
[[gnu::noinline]] void ReleaseLeftovers(VMContext& c, int32_t n, bool skipTop) {
    const VMNodeArena& nodes = c.index->stackNodes;
    int32_t k = c.index->stateTop[static_cast<size_t>(n)];
    if (skipTop && k >= 0) k = nodes[k].below;
    for (; k >= 0; k = nodes[k].below) {
        const VMStackNode& node = nodes[k];
        uint8_t* at = c.floor - node.depth;
        ReleaseStackItem(at, node.item.cls);
    }
}

// Whether the record n, the next of the caller a return just resumed, makes that caller return again (see
// ReturnsAgain).
inline __attribute__((always_inline)) bool ReturnsAgainWith(const VMContext& c, const VMInsn& n) {
    return n.op == VMOP_RET && ((n.word >> 16) & 0xF) == 5 && !(n.vflags & VMF_LEFTOVERS) &&
           !c.frames.empty() && !c.made;
}
// Whether the caller a return just resumed goes on with a value return that only leaves its frame: a
// return record of one value with no items below it to release, in a frame that is not the outermost
// and no constructor's (whose return hands over the struct made instead). The record then counts as run.
inline __attribute__((always_inline)) bool ReturnsAgain(VMContext& c) {
    if (!ReturnsAgainWith(c, c.insns[c.pc])) return false;
    c.current = c.pc++;
    return true;
}

// Leaves the frames of callers that go on with a value return (ReturnsAgain answered true for the first):
// out of line, so that the interpreter's loop keeps its registers for the records. After the first, a
// run of plain frames is left from their records: each function's arguments and locals are released
// from its saved state, and only the caller that goes on is restored into the context (nothing reads the
// states between). A frame with extras to undo is left by VM_PopFrame, from the context.
[[gnu::noinline]] void ReturnAgain(VMContext& c) {
    VM_PopFrame(c);
    while (ReturnsAgain(c)) {
        Frame* f = &c.frames.back();
        if (!FrameIsPlain(*f)) {
            VM_PopFrame(c);
            continue;
        }
        const Frame* const base = &c.frames[0];
        const VMCallState* s = &c; // the state of the function f's return leaves
        int32_t current = c.current;
        size_t left = 1;
        for (;;) {
            ReleaseCallValues(*s);
            const VMCallState& caller = f->caller;
            const VMInsn& n = caller.insns[f->returnPc];
            const bool again =
                f != base && n.op == VMOP_RET && ((n.word >> 16) & 0xF) == 5 && !(n.vflags & VMF_LEFTOVERS);
            if (!again || !FrameIsPlain(f[-1])) {
                // The frames down to f are left: the context takes the caller's state.
                g_VMFramePops += left;
                ZPObjectBase* callerLocals = caller.locals;
                RValue* callerSlots = caller.localSlots;
                static_cast<VMCallState&>(c) = caller;
                c.pc = f->returnPc;
                c.current = current;
                if (callerLocals && callerLocals->m_slots != callerSlots) SyncLocalSlots(c);
                g_ArrayOwner = reinterpret_cast<intptr_t>(c.self);
                c.sp = f->argsEnd;
                c.frames.pop_back(left);
                if (!again) return;
                break; // its return, counted again above, leaves its frame the general way
            }
            current = f->returnPc; // the caller's return record, run as the one left
            s = &caller;
            --f;
            ++left;
        }
    }
}

// Returns the top item (size by type 1) from the current call.
// At the outermost level the value becomes the result of the run (VM_ExecCode hands it over).
void Ret(VMContext& c, const VMInsn& in) {
    uint32_t word = in.word;
    int type = (word >> 16) & 0xF;
    if (in.vflags & VMF_LEFTOVERS) ReleaseLeftovers(c, c.current, type <= 6 && VM_ItemClassOfType(type));
    RValue v;
    if (type <= 6)
        v = ValueOfItem(c, type);
    else
        SetUndef(&v); // type 15 returns undefined; other types return nothing
    if (c.frames.empty()) {
        FreeValue(&c.result);
        c.result = v;
        c.hasResult = true;
        c.pc = c.End();
        return;
    }
    VM_PopFrame(c);
    PushV(c.sp, v);
    if (c.made) c.sp = GiveMade(c, c.sp);
}

// Two string values on top (sp: the right one) ordered as the general comparison orders them (their
// texts byte by byte): *order is -1, 0 or 1, the difference it compares with no epsilon; both released.
// False, nothing changed, when either is anything else.
// The order of two strings' records as StringValuesOrder finds it.
inline int StringRecordsOrder(const RValueString* l, const RValueString* r) {
    int cmp = 0;
    if (l != r) {
        const char* a = l && l->text ? l->text : "";
        const char* b = r && r->text ? r->text : "";
        if (a == b) return 0;
        // Most strings compared differ in their first byte: decided here as strcmp decides it (bytes
        // read unsigned), without its call.
        const unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
        cmp = strcmp(a + 1, b + 1);
    }
    return cmp < 0 ? -1 : cmp > 0 ? 1 : 0;
}
inline bool StringValuesOrder(const uint8_t* sp, int* order) {
    RValue r, l;
    memcpy(&r, sp, 16);
    memcpy(&l, sp + 16, 16);
    if (r.kind != KIND_STRING || l.kind != KIND_STRING) return false;
    *order = StringRecordsOrder(l.pString, r.pString);
    ReleaseStringRecord(r.pString);
    ReleaseStringRecord(l.pString);
    return true;
}
// Whether a fused compare's shape (see ShapeTaken) branches on the order of two strings.
inline bool OrderTaken(unsigned shape, int order) {
    return (shape >> (order + 1)) & 1u;
}

inline bool CompareKind(int kind, double diff) {
    double eps = g_CompareEpsilon;
    switch (kind) {
    case 1:
        return diff < -eps;
    case 2:
        return diff <= eps;
    case 3:
        return diff >= -eps && diff <= eps;
    case 4:
        return diff < -eps || diff > eps;
    case 5:
        return diff >= -eps;
    default:
        return diff > eps;
    }
}

// A fused record's local (kind 0) or argument (kind 1) operand; null when the running function has no
// such slot (the records then run one by one).
inline const RValue* SimpleValue(const VMContext& c, int kind, int32_t slot) {
    if (kind == 0) return c.localSlots ? &c.localSlots[slot] : nullptr;
    return slot < c.argc ? &c.args[slot] : nullptr;
}

// A fused compare's operand: a local slot (0), an argument slot (1) or an integer (2), read as a number.
inline bool SimpleSource(VMContext& c, int kind, int32_t v, double* out) {
    if (kind == 2) {
        *out = v;
        return true;
    }
    const RValue* p =
        kind == 0 ? (c.localSlots ? &c.localSlots[v] : nullptr) : (v < c.argc ? &c.args[v] : nullptr);
    if (!p || p->kind != KIND_NUMBER) return false;
    *out = p->val;
    return true;
}

// Whether a fused compare-and-branch branches on the difference of its operands (not NaN). Shape bits:
// the differences that branch, 1 below -eps, 2 within eps, 4 above eps (the branch sense folded in).
inline __attribute__((always_inline)) bool ShapeTaken(unsigned shape, double diff, double eps) {
    // A counting loop's test (below) and its mirror (above) need one side of the band only: one
    // compare in place of two and the shape's bit pick. The same answers, as diff is never NaN here.
    // Every shape a compare makes has its own test, the loops' first (lt, le and their mirrors).
    if (__builtin_expect(shape == 1, 1)) return diff < -eps;
    if (shape == 3) return diff <= eps;
    if (shape == 6) return diff >= -eps;
    if (shape == 4) return diff > eps;
    // Equal and not equal (a switch's cases): the band itself.
    if (shape == 2) return __builtin_fabs(diff) <= eps;
    if (shape == 5) return __builtin_fabs(diff) > eps;
    unsigned at = static_cast<unsigned>(diff >= -eps) + static_cast<unsigned>(diff > eps);
    return (shape >> at) & 1u;
}
[[gnu::always_inline]] inline bool ShapeTaken(unsigned shape, double diff) {
    return ShapeTaken(shape, diff, g_CompareEpsilon);
}

inline bool IsFusedCompare(uint8_t op) {
    return op == VMOP_F_CMP_B || op == VMOP_F_CMP_LI || op == VMOP_F_CMP_LA || op == VMOP_F_CMP_AI ||
           op == VMOP_F_CMP_LL;
}

// Every 4096th branch pumps the window's messages, so a long bytecode loop keeps the window alive.
// A termination signal drops the mask to 0, so that the very next branch pumps: a loop whose turns
// each take long (an expensive builtin) still stops at once.
constexpr uint64_t kPumpMask = 4095;
std::atomic<uint64_t> g_VMPumpMask{kPumpMask};
[[gnu::noinline, gnu::cold]] void PumpMessagesFromLoop() {
    g_VMPumpMask.store(kPumpMask, std::memory_order_relaxed); // before the signal is read
    Runner_ApplyQuitSignal();
    if (g_RunnerWindowHooks.pumpMessages) g_RunnerWindowHooks.pumpMessages();
    // A quit (window close, SIGTERM, SIGINT) stops the running code; the main loop then ends and
    // shuts down as usual.
    if (g_QuitReceived) throw VMError{};
}
inline __attribute__((always_inline)) void CountBranch() {
    if ((++g_VMBranchCount & g_VMPumpMask.load(std::memory_order_relaxed)) == 0) PumpMessagesFromLoop();
}
inline void CountBranches(uint64_t n) {
    uint64_t before = g_VMBranchCount;
    g_VMBranchCount += n;
    if ((before >> 12) != (g_VMBranchCount >> 12) || g_VMPumpMask.load(std::memory_order_relaxed) == 0)
        PumpMessagesFromLoop();
}
// CountBranches for 1 to 4096 branches: their end lies past a multiple of 4096 when it lies below
// them (a dropped mask always pumps).
[[gnu::always_inline]] inline void CountFewBranches(uint32_t n) {
    const uint64_t after = g_VMBranchCount += n;
    if ((after & g_VMPumpMask.load(std::memory_order_relaxed)) < n) PumpMessagesFromLoop();
}
// The entry of a switch's jump table t (see BuildCaseTables) that the number a (not NaN) takes with the
// epsilon eps (below 0.25): the band round a holds one integer at most, whose case's entry it is if the
// table has one; else the entry past the last case's test.
[[gnu::always_inline]] inline const int32_t* CaseTaken(const int32_t* t, double a, double eps) {
    const double at = a - t[0] + 0.5;
    if (__builtin_fabs(at) < 2147483648.0) {
        const int32_t n = static_cast<int32_t>(at);
        if (static_cast<uint32_t>(n) < static_cast<uint32_t>(t[1]) &&
            __builtin_fabs(a - static_cast<double>(t[0] + n)) <= eps)
            return t + 4 + 2 * n;
    }
    return t + 2;
}
// A fused whole loop hands back to the dispatch after this many turns so the pump above runs.
constexpr uint64_t kLoopTurnsPerPump = 1u << 18;

// Unwinding (an error stopping the code, an exception leaving frames) releases what the running
// record of each frame had not taken yet: its verified items that lie between the stack position (or
// where the record found the stack, when it has popped since) and `to`. Items the record took are its
// own to release.
void ReleaseRunning(VMContext& c, const uint8_t* to) {
    if (!c.insns || c.current < 0 || c.current > c.End()) return;
    const VMInsn& in = c.insns[c.current];
    if (in.depth < 0) return;
    const uint8_t* from = std::max<const uint8_t*>(c.sp, c.floor - in.depth);
    const VMNodeArena& nodes = c.index->stackNodes;
    for (int32_t k = c.index->stateTop[static_cast<size_t>(c.current)]; k >= 0; k = nodes[k].below) {
        const VMStackNode& node = nodes[k];
        uint8_t* at = c.floor - node.depth;
        if (at < from || at + VM_ItemClassSize(node.item.cls) > to) continue;
        ReleaseStackItem(at, node.item.cls);
    }
}

// Leaves the running function while unwinding: its items first, then the frame (which releases its
// arguments); the caller's running record is its call.
void UnwindFrame(VMContext& c) {
    ReleaseRunning(c, c.floor);
    VM_PopFrame(c);
    c.made = nullptr; // nothing is returned: a struct a constructor's frame made is left to the collector
    c.current = c.pc - 1;
}

void StopAtError(VMContext& c) {
    while (!c.frames.empty())
        UnwindFrame(c);
    ReleaseRunning(c, c.floor);
    DropWithRecords(c, 0, 0);
    c.pc = c.End();
    c.sp = c.initialSp;
    c.floor = c.initialSp;
}

// A handler runs on the stack its try left, with the exception value on top; the verifier followed its
// paths from there. The try must be one whose handlers it verified, nothing of that stack may have been
// popped since, and the with-records still on it must be the ones the handler's paths expect.
void CheckHandler(VMContext& c, const TryRecord& t, int32_t n) {
    const VMInsn* site =
        t.index == c.index && t.site >= 0 && static_cast<size_t>(t.site) < c.index->insns.size()
            ? &c.insns[t.site]
            : nullptr;
    const VMInsn& entry = c.insns[n];
    bool ok = site && (site->vflags & VMF_TRY) && (entry.vflags & VMF_HANDLER) && entry.depth >= 0 &&
              c.FromTop(c.sp) >= t.handlerFromTop &&
              static_cast<size_t>(entry.depth) == t.handlerFromTop + 16 - c.FromTop(c.floor);
    if (ok) {
        // The handler's stack below the exception value is with-records only; each must be there.
        const std::vector<VMStackItem> st = c.index->StateAt(n);
        size_t at = c.FromTop(c.floor), k = c.withs.size();
        while (k > 0 && c.withs[k - 1].depth == c.frames.size() && c.withs[k - 1].fromTop > t.handlerFromTop)
            --k;
        size_t first = k;
        while (first > 0 && c.withs[first - 1].depth == c.frames.size())
            --first;
        size_t mark = first;
        for (size_t i = 0; ok && i + 1 < st.size(); ++i) {
            at += VM_WITH_RECORD_BYTES;
            ok = st[i].cls == VMC_R && mark < k && c.withs[mark].fromTop == at;
            ++mark;
        }
        ok = ok && mark == k;
    }
    if (!ok)
        Fatal(c, "exception handler at offset %d does not match the stack of its try", c.insns[n].offset);
}

// Finds a try record in this context, leaving frames until one is found. True when found (the
// context then resumes in the catch or finally block with the exception value on top).
bool CatchHere(VMContext& c, const RValue& value) {
    for (;;) {
        TryRecord* t = c.frames.empty() ? c.baseTries : FrameTries(c.frames.back());
        if (t && (t->catchPos >= 0 || t->finallyPos >= 0)) {
            int32_t pos = t->catchPos >= 0 ? t->catchPos : t->finallyPos;
            int32_t n = c.index->InstructionAt(pos);
            if (n < 0) Fatal(c, "exception handler position %d is outside the code", pos);
            CheckHandler(c, *t, n);
            // Values between the handler's position and the current top are released; with-loops
            // started since the try end (their target arrays are freed).
            ReleaseRunning(c, c.AtFromTop(t->handlerFromTop));
            DropWithRecords(c, c.frames.size(), t->handlerFromTop);
            c.sp = c.AtFromTop(t->handlerFromTop) - 16;
            RValue copy;
            CopyValue(&copy, &value);
            memcpy(c.sp, &copy, 16);
            c.self = t->self;
            c.other = t->other;
            c.pc = n;
            return true;
        }
        if (c.frames.empty()) return false; // it leaves this context (which releases its own items)
        UnwindFrame(c);
    }
}

// Source line of an instruction offset of a unit; -1 without a line map.
int32_t LineOf(const CCode* code, int32_t offset) {
    DebugPair pair;
    if (!code->m_lineMap || !LineMap_FindEntry(code->m_lineMap, offset, &pair)) return -1;
    return DebugInfo_GetLine(&pair, code->m_sourceText, nullptr);
}

// Frames of every running context, each context counting one more for its own code.
int32_t TotalDepth() {
    int32_t depth = 0;
    for (VMContext* x = g_VMCurrentContext; x; x = x->outer)
        depth += static_cast<int32_t>(x->frames.size()) + 1;
    return depth;
}

// The debug loop's work before each instruction: keep-alive, stepping, pause requests and patched
// breakpoints. Answers the instruction's own operation (fused sequences run one instruction at a time
// so that every instruction can stop).
uint8_t DebugBefore(VMContext& c, const VMInsn* ip) {
    uint8_t op = ip->op >= VMOP_F_LOCAL_ADD ? ip->fusedOp : ip->op;
    // While the debugger's code runs (its own context or script code it calls), every instruction
    // counts against its budget; none stops, steps or services the link.
    if (g_VMWatchStepsLeft >= 0) {
        if (g_VMWatchStepsLeft == 0) Fatal(c, "the debugger's expression ran out of its instruction budget");
        --g_VMWatchStepsLeft;
        return op;
    }
    if (c.watch) return op;
    DebuggerState& st = g_DebuggerState;
    if (st.keepAlive && ++g_VMKeepAliveCounter > 20000) {
        g_VMKeepAliveCounter = 0;
        if (GetTimeMicros() - st.lastFrameUpdateMicros > 500000) Debug_FrameUpdate();
    }
    bool stepStops = false;
    if (st.stepMode >= 0 && c.code->m_sourceText && *c.code->m_sourceText) {
        int32_t line = LineOf(c.code, ip->offset);
        if (c.code != st.stepCode || line != st.stepLine) {
            int32_t depth = TotalDepth();
            stepStops =
                st.stepMode == 0 || (depth <= st.stepDepth && (st.stepMode != 2 || c.code != st.stepCode));
        }
    }
    const VMBuffer* buf = c.code->m_code;
    uint8_t* word = ip->offset + 4 <= buf->length ? buf->instructions + ip->offset : nullptr;
    if (st.pauseRequested || stepStops) {
        st.pauseRequested = false;
        st.stepMode = -1;
        VM_Breakpoint(word, true);
    } else if (word && ip->word != VM_BREAK_WORD) {
        uint32_t live;
        memcpy(&live, word, 4);
        if (live == VM_BREAK_WORD) VM_Breakpoint(word, false);
    }
    return op;
}

// Every record that runs was verified (see VMBuffer.h): the stack holds exactly what the verifier
// found there. Builds with assertions check it before each dispatched record (but the end record, where
// "ret" at the outermost level jumps with its result taken).
[[noreturn, gnu::cold, maybe_unused]] void DepthMismatch(const VMContext& c, const VMInsn* ip) {
    fprintf(stderr, "interpreter: %td bytes on the stack before offset %d of %s, verified %d\n",
            c.floor - c.sp, ip->offset, UnitName(c.code), ip->depth);
    abort();
}
#ifndef NDEBUG
#define VM_CHECK_DEPTH()                                                                                     \
    do {                                                                                                     \
        if (c.floor - c.sp != ip->depth && ip->op != VMOP_BAD &&                                             \
            !(pc - 1 == c.End() && (c.frames.empty() || c.sp == c.floor)))                                   \
            DepthMismatch(c, ip);                                                                            \
    } while (0)
#define VM_CHECK_SEQUENCE()                                                                                  \
    do {                                                                                                     \
        if (ip != &insns[pc - 1]) abort();                                                                   \
    } while (0)
#else
#define VM_CHECK_DEPTH() ((void)0)
#define VM_CHECK_SEQUENCE() ((void)0)
#endif

// Writes the number value d at p with one 16-byte store: a record after it that reads the 16 bytes at
// once (a pop, a push of the local) takes them straight from that store, where two 8-byte halves would
// keep it waiting until both reached the cache.
// Whether the value at p is a number or a boolean (both hold a double).
inline bool NumberOrBoolAt(const uint8_t* p) {
    uint32_t kind;
    memcpy(&kind, p + 12, 4);
    kind &= KIND_MASK;
    return kind == KIND_NUMBER || kind == KIND_BOOL;
}
[[gnu::always_inline]] inline void PutNumber(void* p, double d) {
    static_assert(KIND_NUMBER == 0, "a number value's flags and kind are zero");
#if defined(__SSE2__)
    _mm_storeu_si128(static_cast<__m128i*>(p), _mm_castpd_si128(_mm_set_sd(d)));
#else
    RValue v = NumberValue(d);
    memcpy(p, &v, 16);
#endif
}
inline void PushNumber(uint8_t*& sp, double d) {
    sp -= 16;
    PutNumber(sp, d);
}

// a = a op b for the operators the inline arithmetic takes on two numbers (* / % + -, the integer
// quotient and the bitwise operators, both operands truncated to 64-bit integers, by their opcode), as
// the general path computes them for two numbers; false, a unchanged, for a remainder or quotient by a
// divisor near zero (the general path raises its error). kInlineInteger: the integer quotient and the
// bitwise operators inline (the records where bit operations mostly land: an operator alone, with a
// constant, stored at once), all in one switch, so that a record finds its operator by one short chain
// of compares; else the common five in a switch of their own and the others out of line
// (IntegerNumberOperator), so that their code stays short wherever it is inlined.
inline bool IntegerNumberOperator(unsigned opcode, double& a, double b);
// The common five (* / % + -), as cases of both switches below.
#define VM_COMMON_NUMBER_CASES(a, b)                                                                         \
    case 8:                                                                                                  \
        a *= b;                                                                                              \
        return true;                                                                                         \
    case 9:                                                                                                  \
        a /= b;                                                                                              \
        return true;                                                                                         \
    case 11:                                                                                                 \
        if (std::fabs(b) < 1e-10) return false;                                                              \
        a = NumberRemainder(a, b);                                                                           \
        return true;                                                                                         \
    case 12:                                                                                                 \
        a += b;                                                                                              \
        return true;                                                                                         \
    case 13:                                                                                                 \
        a -= b;                                                                                              \
        return true
template <bool kInlineInteger>
inline __attribute__((always_inline)) bool NumberOperatorOf(unsigned opcode, double& a, double b) {
    if constexpr (!kInlineInteger) {
        switch (opcode) {
            VM_COMMON_NUMBER_CASES(a, b);
        default:
            return IntegerNumberOperator(opcode, a, b);
        }
    }
    switch (opcode) {
        VM_COMMON_NUMBER_CASES(a, b);
    case 10: {
        const int64_t y = TruncToInt64(b);
        if (y == 0) return false;
        const int64_t x = TruncToInt64(a);
        a = static_cast<double>(y == -1 && x == INT64_MIN ? x : x / y);
        return true;
    }
    case 14:
        a = static_cast<double>(TruncToInt64(a) & TruncToInt64(b));
        return true;
    case 15:
        a = static_cast<double>(TruncToInt64(a) | TruncToInt64(b));
        return true;
    case 16:
        a = static_cast<double>(TruncToInt64(a) ^ TruncToInt64(b));
        return true;
    case 19:
        a = static_cast<double>(
            static_cast<int64_t>(static_cast<uint64_t>(TruncToInt64(a)) << (TruncToInt64(b) & 63)));
        return true;
    case 20:
        a = static_cast<double>(TruncToInt64(a) >> (TruncToInt64(b) & 63));
        return true;
    default:
        return false;
    }
}
#undef VM_COMMON_NUMBER_CASES
// Out of line, the result comes back in registers (a number and whether it was made): a result written
// through a reference would make the caller wait for it in memory.
struct IntegerResult {
    double value;
    bool made;
};
[[gnu::noinline]] IntegerResult IntegerNumberOperatorOut(unsigned opcode, double a, double b) {
    bool made = NumberOperatorOf<true>(opcode, a, b);
    return {a, made};
}
[[gnu::always_inline]] inline bool IntegerNumberOperator(unsigned opcode, double& a, double b) {
    IntegerResult r = IntegerNumberOperatorOut(opcode, a, b);
    if (r.made) a = r.value;
    return r.made;
}
inline bool NumberOperator(unsigned opcode, double& a, double b) {
    return NumberOperatorOf<false>(opcode, a, b);
}
inline __attribute__((always_inline)) bool NumberOperatorInline(unsigned opcode, double& a, double b) {
    return NumberOperatorOf<true>(opcode, a, b);
}

// a = a % k for an integer constant k other than 0, as NumberRemainder computes it (x % 7, an index
// wrapped round a table), without the divisor's own checks.
inline bool RemainderByInteger(double& a, int32_t k) {
    if (__builtin_fabs(a) < 9007199254740992.0) { // 2^53: the integral values a double holds exactly
        int64_t x = static_cast<int64_t>(a);
        if (static_cast<double>(x) == a) {
            int64_t r = x % k;
            a = r != 0 ? static_cast<double>(r) : __builtin_copysign(0.0, a);
            return true;
        }
    }
    a = __builtin_fmod(a, k);
    return true;
}

// a = a div k for an integer constant k other than 0, as the general integer quotient computes it
// ((mid = (lo + hi) div 2), a row from a cell number), without its call and the divisor's conversion.
[[gnu::always_inline]] inline bool QuotientByInteger(double& a, int32_t k) {
    const int64_t x = TruncToInt64(a);
    a = static_cast<double>(k == -1 && x == INT64_MIN ? x : x / k);
    return true;
}

// a = a op k for an integer constant k, as the constant's own record computes it (a remainder or an
// integer quotient by an integer other than 0 the short way, the bitwise operators on k as the integer
// it is); false for a remainder or quotient by 0. Switches as NumberOperatorOf's.
template <bool kInlineInteger = false>
inline __attribute__((always_inline)) bool ConstantOperator(unsigned opcode, double& a, int32_t k) {
    if constexpr (!kInlineInteger) {
        switch (opcode) {
        case 12: // the step of an index (a[i + 1]) first
            a += k;
            return true;
        case 13:
            a -= k;
            return true;
        case 11:
            return k != 0 && RemainderByInteger(a, k);
        case 10:
            return k != 0 && QuotientByInteger(a, k);
        default:
            return NumberOperatorOf<false>(opcode, a, k);
        }
    }
    switch (opcode) {
    case 12: // the step of an index (a[i + 1]) first
        a += k;
        return true;
    case 13:
        a -= k;
        return true;
    case 8:
        a *= k;
        return true;
    case 9:
        a /= k;
        return true;
    case 11:
        return k != 0 && RemainderByInteger(a, k);
    case 10:
        return k != 0 && QuotientByInteger(a, k);
    case 14:
        a = static_cast<double>(TruncToInt64(a) & k);
        return true;
    case 15:
        a = static_cast<double>(TruncToInt64(a) | k);
        return true;
    case 16:
        a = static_cast<double>(TruncToInt64(a) ^ k);
        return true;
    case 19:
        a = static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(TruncToInt64(a)) << (k & 63)));
        return true;
    case 20:
        a = static_cast<double>(TruncToInt64(a) >> (k & 63));
        return true;
    default:
        return false;
    }
}

// For the index record x (a local's index, with sources 1: the step it feeds comes right after it):
// when that step is the chained access `step` (pushaf -2, popaf -3, pushac -4) and the record makes its
// index on its own inline path, *index receives it and the answer is the records x stands for (the step
// not counted); 0 otherwise.
inline int32_t ChainStepIndex(const RValue* L, const VMInsn& x, int16_t step, int32_t* index) {
    int32_t n;
    if (x.sources != 1) return 0;
    if (x.op == VMOP_F_PUSHL_I)
        n = 2;
    else if (x.op == VMOP_F_LOCAL_INDEX)
        n = 4;
    else
        return 0;
    const VMInsn& s = (&x)[n];
    if (s.op != VMOP_BREAK || static_cast<int16_t>(s.word & 0xFFFF) != step || L[x.slot].kind != KIND_NUMBER)
        return 0;
    double d = L[x.slot].val;
    if (n == 4 && !ConstantOperator(x.kind, d, x.slot2)) return 0;
    return IndexInRange(d, index) ? n : 0;
}

// The store of the element record x (VMOP_F_ELEM_SET) with the value at `value` (the stack's top): a
// plain value (number, integer, boolean) over an element in range that holds nothing counted, of an array
// that may be written in place, stored as the store's fast path stores it. False, nothing changed, for
// anything else (a growth, a shared array), which the index record's way takes.
inline __attribute__((always_inline)) bool StoreLocalElement(VMContext& c, const VMInsn& x,
                                                             const uint8_t* value) {
    RValue* L = c.localSlots;
    if (!L) return false;
    double d = L[x.slot].val;
    uint32_t kv;
    memcpy(&kv, value + 12, 4);
    RValueArray* a = L[x.slot3].Kind() == KIND_ARRAY ? L[x.slot3].pArray : nullptr;
    if (!a || L[x.slot].kind != KIND_NUMBER || !IsPlainKind(kv & KIND_MASK) ||
        (x.kind != 0 && !ConstantOperator(x.kind, d, x.slot2)) || (a->flags & ARRAY_FLAG_IMMUTABLE))
        return false;
    // An array the running owner marked already (every store after a loop's first) is writable in place
    // and keeps its mark: WritableInPlace's and the mark's tests in one.
    const bool marked = a->owner == g_ArrayOwner;
    if (!marked && !WritableInPlace(a)) return false;
    // The index as IndexInRange makes it, tested against the length at once: a negative one (or none the
    // conversion makes) is past the end as an unsigned one, and no append.
    const int64_t t = IndexTruncated(d);
    const int32_t index = static_cast<int32_t>(t);
    if (static_cast<uint64_t>(t) < static_cast<uint32_t>(a->length)) {
        if (IsCountedKind(a->pItems[index].kind)) return false;
    } else if (t != a->length || !a->pItems || index >= a->capacity) {
        return false;
    } else {
        a->length = index + 1; // an append within the block's room, as StorePlainFast makes it
    }
    if (!marked && a->owner == 0) a->owner = g_ArrayOwner;
    memcpy(&a->pItems[index], value, 16);
    return true;
}

// Whether the value at p is a string or a plain value (what StoreStringElementInline may store).
inline bool StringOrPlainAt(const uint8_t* p) {
    uint32_t kind;
    memcpy(&kind, p + 12, 4);
    return (kind & KIND_MASK) == KIND_STRING || IsPlainKind(kind & KIND_MASK);
}
// StoreLocalElement's store of a string, or of a plain value over a string (StoreStringElementInline), its
// index made as that record makes it; StoreLocalStringElement is its entry out of line (not cold: a loop
// filling an array with strings takes it on each element), so that the plain stores' path keeps its
// registers.
inline __attribute__((always_inline)) bool StoreLocalStringElementInline(VMContext& c, const VMInsn& x,
                                                                         const uint8_t* value) {
    RValue* L = c.localSlots;
    if (!L || L[x.slot].kind != KIND_NUMBER) return false;
    double d = L[x.slot].val;
    int32_t index;
    if ((x.kind != 0 && !ConstantOperator(x.kind, d, x.slot2)) || !IndexInRange(d, &index)) return false;
    return StoreStringElementInline(&L[x.slot3], index, value);
}
__attribute__((noinline)) bool StoreLocalStringElement(VMContext& c, const VMInsn& x, const uint8_t* value) {
    return StoreLocalStringElementInline(c, x, value);
}
// StoreLocalStringElement's store of a local's value (a string, or a plain value over a string) that a
// push would have copied first: the string's reference the push would have taken is the element's.
__attribute__((noinline)) bool StoreLocalIntoElement(VMContext& c, const VMInsn& x, const RValue& value) {
    RValue copy;
    memcpy(&copy, &value, 16);
    RValueString* r = copy.Kind() == KIND_STRING ? copy.pString : nullptr;
    if (r) ++r->refcount;
    if (StoreLocalStringElementInline(c, x, reinterpret_cast<const uint8_t*>(&copy))) return true;
    if (r) --r->refcount; // nothing stored: the local's value as it was
    return false;
}
// The element the read record x (VMOP_F_ELEM_GET) reads when its index, made as that record makes it,
// lies in the local's array and the element is a number; *array receives the array. Null otherwise.
inline const RValue* NumberElementOf(const RValue* L, const VMInsn& x, RValueArray** array) {
    double d = L[x.slot].val;
    int32_t index;
    RValueArray* a = L[x.slot3].Kind() == KIND_ARRAY ? L[x.slot3].pArray : nullptr;
    if (!a || L[x.slot].kind != KIND_NUMBER || (x.kind != 0 && !ConstantOperator(x.kind, d, x.slot2)) ||
        !IndexBelow(d, a->length, &index) || a->pItems[index].kind != KIND_NUMBER)
        return nullptr;
    *array = a;
    return &a->pItems[index];
}

// The records a swap through a local stands for (x its first read, marked VME_SWAP).
inline int32_t SwapRecords(const VMInsn& x) {
    const int32_t readI = x.kind == 0 ? 3 : 5, readJ = (&x)[readI + 1].kind == 0 ? 3 : 5;
    return 2 * (readI + readJ) + 2;
}
// For an element read x marked VME_SWAP (t = a[i]; a[i] = a[j]; a[j] = t) of element i of the local's
// array a: both elements exchanged and t given a[i]'s old value as those records leave them (the string
// that t and a[j] then share holds one reference more, t's old string released). False, nothing
// changed, for anything one of them would leave to its general way: j not in the array, an element
// other than a number, a boolean or a string, a t holding another counted value, an array not written
// in place. The answer is the records the swap stands for (SwapRecords), 0 when nothing was done. Out of
// line: the element reads' loops keep their registers.
__attribute__((noinline)) int32_t SwapElements(VMContext& c, const VMInsn& x, RValueArray* a, int32_t i) {
    RValue* L = c.localSlots;
    const int32_t readI = x.kind == 0 ? 3 : 5;
    const VMInsn& y = (&x)[readI + 1];
    RValue* t = &L[(&x)[readI].slot];
    double d = L[y.slot].val;
    int32_t j;
    if (L[y.slot].kind != KIND_NUMBER || (y.kind != 0 && !ConstantOperator(y.kind, d, y.slot2)) ||
        !IndexBelow(d, a->length, &j) || (a->flags & ARRAY_FLAG_IMMUTABLE) ||
        (a->owner != g_ArrayOwner && !WritableInPlace(a)))
        return 0;
    RValue *e = &a->pItems[i], *f = &a->pItems[j];
    RValue old, ei;
    memcpy(&old, t, 16);
    memcpy(&ei, e, 16);
    const uint32_t kf = f->kind;
    // Two plain elements over a t that holds nothing counted (numbers sorted in place) move no reference:
    // their kinds tested at once, the strings' tests skipped.
    const bool plain = IsPlainKind(ei.Kind()) && IsPlainKind(kf & KIND_MASK) && !IsCountedKind(old.kind);
    if (!plain) {
        auto movable = [](uint32_t k) { return k == KIND_STRING || IsPlainKind(k & KIND_MASK); };
        if (!movable(ei.kind) || !movable(kf) || (old.Kind() != KIND_STRING && IsCountedKind(old.kind)))
            return 0;
    }
    if (a->owner == 0) a->owner = g_ArrayOwner;
    g_ArrayWriteContainer = nullptr;
    if (!plain && ei.kind == KIND_STRING && ei.pString) ++ei.pString->refcount;
    memcpy(t, &ei, 16);
    memmove(e, f, 16);
    memcpy(f, &ei, 16);
    if (!plain && old.Kind() == KIND_STRING) ReleaseStringRecord(old.pString);
    return SwapRecords(x);
}

// For an element read x (VMOP_F_ELEM_GET, at pc - 1) of string element e in array a whose element the
// records after it take (its target): those records done as their own paths would do them on the string
// pushed, the stack's top (sp, the value under the read) left in c.sp, and the record to go on at; -1,
// nothing done, for whatever they leave to their general way (the stack position is passed by value, so
// that the dispatch loop keeps it in its register). A
// compare with the value under it (popped and released), with a string local, or with another string
// element read after it orders the two texts as the general comparison does and branches (counted); a
// store into an element as that record stores a string takes one reference more. (A store into a local
// is left to the push and the local's own store, which cost less than the call.) Out of line, so that the
// number elements' takers keep their registers, but not cold: the string programs take it on every
// element, and a cold body is made small rather than fast.
__attribute__((noinline)) int32_t TakeStringElement(VMContext& c, const VMInsn& x, int32_t pc, RValueArray* a,
                                                    RValue* e, uint8_t* sp) {
    RValue* L = c.localSlots;
    const int32_t len = x.kind == 0 ? 3 : 5;
    const VMInsn* t = &x + len;
    RValueString* r = e->pString;
    switch (x.target) {
    case VME_COMPARE_UNDER: { // the value under it, compared with it
        RValue u;
        memcpy(&u, sp, 16);
        if (u.kind != KIND_STRING) return -1;
        const bool taken = OrderTaken(t->kind, StringRecordsOrder(u.pString, r));
        ReadNumberElement(a);
        sp += 16;
        c.sp = sp;
        ReleaseStringRecord(u.pString);
        CountBranch();
        return taken ? t->target : pc + len + 1;
    }
    case VME_COMPARE_LOCAL: { // compared with a local pushed after it
        const RValue& y = L[t->slot];
        if (y.kind != KIND_STRING) return -1;
        const bool taken = OrderTaken(t[1].kind, StringRecordsOrder(r, y.pString));
        ReadNumberElement(a);
        c.sp = sp;
        CountBranch();
        return taken ? t[1].target : pc + len + 2;
    }
    case VME_COMPARE_ELEMENT: { // with the element read after it, as its record reads it
        const RValue& ti = L[t->slot];
        double d = ti.val;
        int32_t j;
        RValueArray* b = L[t->slot3].Kind() == KIND_ARRAY ? L[t->slot3].pArray : nullptr;
        if (!b || ti.kind != KIND_NUMBER || (t->kind != 0 && !ConstantOperator(t->kind, d, t->slot2)) ||
            !IndexBelow(d, b->length, &j) || b->pItems[j].kind != KIND_STRING)
            return -1;
        const int32_t len2 = t->kind == 0 ? 3 : 5;
        const bool taken = OrderTaken(t[len2].kind, StringRecordsOrder(r, b->pItems[j].pString));
        ReadNumberElement(a);
        ReadNumberElement(b);
        c.sp = sp;
        CountBranch();
        return taken ? t[len2].target : pc + len + len2 + 1;
    }
    case VME_STORE_ELEMENT: { // into an element, as its record stores a string pushed
        ReadNumberElement(a);
        RValue copy;
        memcpy(&copy, e, 16);
        if (r) ++r->refcount;
        if (!StoreLocalStringElementInline(c, *t, reinterpret_cast<const uint8_t*>(&copy))) {
            if (r) --r->refcount; // the element still holds its own
            return -1;
        }
        c.sp = sp;
        return pc + len + (t->kind == 0 ? 3 : 5) - 1;
    }
    default: // t = a[i]; a[i] = a[j]; a[j] = t (VME_SWAP)
        if (x.target != VME_SWAP) return -1;
        const int32_t n = SwapElements(c, x, a, static_cast<int32_t>(e - a->pItems));
        if (!n) return -1;
        c.sp = sp;
        return pc + n - 1;
    }
}

// The records after a global's element read x (len records long, at pc - 1) that take number or
// boolean element e of array a by a test, a compare or a store into a local, as their own paths would
// take them: the record to go on at, the stack's top left in c.sp; kLeftToItsWay, nothing done, for
// what those paths leave to the general way (a string to compare, a NaN difference, a counted local).
constexpr int32_t kLeftToItsWay = INT32_MIN;
[[gnu::always_inline]] inline int32_t NumberElementTaken(VMContext& c, const VMInsn& x, RValueArray* a,
                                                         const RValue* e, int32_t len, int32_t pc,
                                                         uint8_t* sp) {
    RValue* L = c.localSlots;
    const VMInsn* t = &x + len;
    const double v = e->val;
    double diff;
    switch (x.target) {
    case VME_TEST: // conv.v.b; bt/bf: more than a half is true
        ReadNumberElement(a);
        c.sp = sp;
        CountBranch();
        return (v > 0.5) == (t[1].op == VMOP_BT) ? t[1].target : pc + len + 1;
    case VME_COMPARE_UNDER: { // the value under it, compared with it
        uint32_t ku;
        double u;
        memcpy(&ku, sp + 12, 4);
        memcpy(&u, sp, 8);
        diff = u - v;
        if ((ku | e->kind) != KIND_NUMBER || diff != diff) break;
        ReadNumberElement(a);
        c.sp = sp + 16;
        CountBranch();
        return ShapeTaken(t->kind, diff, g_CompareEpsilon) ? t->target : pc + len + 1;
    }
    case VME_COMPARE_LOCAL: { // compared with a local pushed after it
        const RValue& y = L[t->slot];
        diff = v - y.val;
        if ((y.kind | e->kind) != KIND_NUMBER || diff != diff) break;
        ReadNumberElement(a);
        c.sp = sp;
        CountBranch();
        return ShapeTaken(t[1].kind, diff, g_CompareEpsilon) ? t[1].target : pc + len + 2;
    }
    case VME_STORE_LOCAL: { // pop.v.v into a local that owns nothing
        RValue* slot = &L[t->slot];
        if (IsCountedKind(slot->kind)) break;
        ReadNumberElement(a);
        memcpy(slot, e, 16);
        c.sp = sp;
        return pc + len;
    }
    default:
        break;
    }
    return kLeftToItsWay;
}

// For an element read x (VMOP_F_GLOBAL_ELEM, at pc - 1) of a global's array, its index a local's (or a
// step from it), whose element the records after it take (its target, marked as an element read's of a
// local's array): the read as the index record's access would make it and those records as their own
// paths would take it, the stack's top (sp) left in c.sp, and the record to go on at answered; -1,
// nothing done, for whatever the index record's way takes (a global that holds no array, an index out
// of range or none, an element that is an array). An element the records would leave to their general
// way (a string to compare, a NaN difference, a counted local to replace, a store that copies the array)
// is pushed as the access's fast path pushes it. Out of line, so that the local arrays' records keep
// their registers. GlobalElementRecords is its entry: the read of a number or a boolean by a local's
// index that a test or a compare branched on, or the store into a local, takes, with the global's cell
// kept in the record, taken there with no call (so with no registers of its own to save); everything
// else goes on to GlobalElementRest.
__attribute__((noinline)) int32_t GlobalElementRest(VMContext& c, const VMInsn& x, int32_t pc, uint8_t* sp) {
    RValue* L = c.localSlots;
    if (!L || L[x.slot].kind != KIND_NUMBER) return -1;
    const int32_t len = x.kind == 0 ? 3 : 5;
    RValue* cell = GlobalCell(x, -1 - x.slot3);
    double d = L[x.slot].val;
    int32_t index;
    if (!cell || cell->Kind() != KIND_ARRAY || (x.kind != 0 && !ConstantOperator(x.kind, d, x.slot2)) ||
        !IndexInRange(d, &index))
        return -1;
    RValueArray* a = cell->pArray;
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(a->length)) return -1;
    RValue* e = &a->pItems[index];
    const uint32_t k = e->Kind();
    if (k == KIND_ARRAY) return -1; // the general path names the global object to the collector
    const VMInsn* t = &x + len;
    if (k == KIND_NUMBER || k == KIND_BOOL) {
        const int32_t taken = NumberElementTaken(c, x, a, e, len, pc, sp);
        if (taken != kLeftToItsWay) return taken;
        switch (x.target) {
        case VME_STORE_ELEMENT: { // into an element of a global's array, as its record stores it
            double dt = L[t->slot].val;
            int32_t j;
            RValue* into = GlobalCell(*t, -1 - t->slot3);
            if (!into || L[t->slot].kind != KIND_NUMBER ||
                (t->kind != 0 && !ConstantOperator(t->kind, dt, t->slot2)) || !IndexInRange(dt, &j))
                break;
            RValue value;
            memcpy(&value, e, 16);
            ReadNumberElement(a);
            if (!StorePlainFast(into, j, value)) break;
            c.sp = sp;
            return pc + len + (t->kind == 0 ? 3 : 5) - 1;
        }
        default:
            break;
        }
    }
    if (x.target == VME_SWAP && (k == KIND_NUMBER || k == KIND_BOOL || e->kind == KIND_STRING)) {
        if (const int32_t n = SwapElements(c, x, a, index)) {
            c.sp = sp;
            return pc + n - 1;
        }
    }
    // Pushed as the access's fast path pushes it.
    RValue out;
    if (!ReadElementFast(cell, index, &out)) return -1;
    sp -= 16;
    memcpy(sp, &out, 16);
    c.sp = sp;
    return pc + len - 1;
}

__attribute__((noinline)) int32_t GlobalElementRecords(VMContext& c, const VMInsn& x, int32_t pc,
                                                       uint8_t* sp) {
    RValue* L = c.localSlots;
    const RValue* cell;
    int32_t index;
    if (x.kind == 0 && x.target >= VME_TEST && x.target <= VME_STORE_LOCAL && L &&
        L[x.slot].kind == KIND_NUMBER &&
        x.callEpoch == static_cast<uint32_t>(g_GlobalCellEpoch.load(std::memory_order_relaxed)) &&
        x.globalOwner == g_GlobalObject && (cell = x.globalCell) && cell->Kind() == KIND_ARRAY &&
        IndexBelow(L[x.slot].val, cell->pArray->length, &index)) {
        RValueArray* a = cell->pArray;
        RValue* e = &a->pItems[index];
        if (e->Kind() == KIND_NUMBER || e->Kind() == KIND_BOOL) {
            const int32_t taken = NumberElementTaken(c, x, a, e, 3, pc, sp);
            if (taken != kLeftToItsWay) return taken;
        }
    }
    return GlobalElementRest(c, x, pc, sp);
}

// ChainStepIndex for an index record the decoder found feeding its step (n: the records it stands for,
// 0 when it found none).
inline int32_t KnownStepIndex(const RValue* L, const VMInsn& x, int32_t n, int32_t* index) {
    if (!n || L[x.slot].kind != KIND_NUMBER) return 0;
    double d = L[x.slot].val;
    if (n == 4 && !ConstantOperator(x.kind, d, x.slot2)) return 0;
    return IndexInRange(d, index) ? n : 0;
}

// For an element read x (VMOP_F_ELEM_GET) of number e in array a whose value an operator's record with a
// constant, a local or an argument (VMOP_F_ARITH_K, VMOP_F_ARITH_V) takes, and whose result the store
// of the same element (VMOP_F_ELEM_SET over the same array and index) takes: the element updated in
// place as those records would leave it (the read's marks, the operator's number, the store's checks),
// the answer the records they stand for. 0, nothing done, for anything those records would leave to
// their general way.
inline int32_t ElementUpdateRecords(const VMContext& c, const VMInsn& x, RValueArray* a, RValue* e) {
    if (e->kind != KIND_NUMBER) return 0;
    const int32_t read = x.kind == 0 ? 3 : 5;
    const VMInsn& op = (&x)[read];
    double v = e->val;
    // The operator's sources and flags and the store's array and index were matched when the read was
    // marked, and stay as they were; only a record's op can change since (a later entry's verification
    // may find it malformed), so the ops are all that is tested again.
    if (op.op == VMOP_F_ARITH_K) {
        if (!ConstantOperator<true>(op.kind, v, op.slot2)) return 0;
    } else if (op.op == VMOP_F_ARITH_V) {
        const RValue* y = SimpleValue(c, op.sources, op.slot2);
        if (!y || y->kind != KIND_NUMBER || !NumberOperator(op.kind, v, y->val)) return 0;
    } else {
        return 0;
    }
    const VMInsn& st = (&x)[read + 2];
    if (st.op != VMOP_F_ELEM_SET || (a->flags & ARRAY_FLAG_IMMUTABLE)) return 0;
    // The read marks the array before the store asks whether it may write: an array the running owner
    // marked already (every update after a loop's first) needs neither, as in StoreLocalElement.
    if (a->owner != g_ArrayOwner) {
        ReadNumberElement(a);
        if (!WritableInPlace(a)) return 0;
    } else {
        g_ArrayWriteContainer = nullptr;
    }
    PutNumber(e, v);
    return read + 2 + (st.kind == 0 ? 3 : 5);
}

// The two operands of a typed operation when the left is a number value and the right a number value
// (16 bytes), a double constant (8 bytes) or an integer constant (4 bytes); false when either is
// anything else.
inline bool NumberOperands(const uint8_t* sp, size_t rsize, double& a, double& b) {
    uint32_t kr = KIND_NUMBER, kl;
    if (rsize == 16) {
        memcpy(&kr, sp + 12, 4);
        memcpy(&b, sp, 8);
    } else if (rsize == 8) {
        memcpy(&b, sp, 8); // a double constant
    } else {
        int32_t i;
        memcpy(&i, sp, 4);
        b = i;
    }
    memcpy(&kl, sp + rsize + 12, 4);
    memcpy(&a, sp + rsize, 8);
    return (kr | kl) == KIND_NUMBER; // both zero: one test
}

// The conversions among numbers, 32- and 64-bit integers and their values that typed code asks for
// (conv.v.d, conv.d.v, conv.v.l, conv.l.v, conv.d.i, conv.i.d, conv.d.l, conv.l.d, conv.i.l, conv.l.i),
// in place on the stack as the full conversion makes them: a double truncated toward zero by the checked
// conversions (NaN and values out of range give the lowest integer), a 32-bit integer widened with its sign,
// a 64-bit one cut to its low half, a 32-bit integer made a number value and a 64-bit one an int64 value; a
// value of the number, int32 or int64 kind read as it is. `pair` is the conversion's (to << 4) | from. False,
// nothing changed, for any other pair or value kind (the full conversion takes those, and raises their
// errors).
inline bool NumberConversion(uint8_t*& sp, unsigned pair) {
    const unsigned from = pair & 0xF, to = pair >> 4;
    constexpr unsigned kTypes = 1u << 0 | 1u << 2 | 1u << 3 | 1u << 5; // double, int32, int64, value
    if (from == to || !((kTypes >> from) & 1u) || !((kTypes >> to) & 1u)) return false;
    uint8_t* at = sp;
    double d = 0;
    int64_t l = 0;
    bool real = false;
    if (from == 5) {
        uint32_t kind;
        memcpy(&kind, at + 12, 4);
        kind &= KIND_MASK;
        if (kind == KIND_NUMBER) {
            memcpy(&d, at, 8);
            real = true;
        } else if (kind == KIND_INT32) {
            int32_t n;
            memcpy(&n, at, 4);
            l = n;
        } else if (kind == KIND_INT64) {
            memcpy(&l, at, 8);
        } else {
            return false;
        }
        at += 16;
    } else if (from == 2) {
        int32_t n;
        memcpy(&n, at, 4);
        l = n;
        at += 4;
    } else {
        if (from == 0) {
            memcpy(&d, at, 8);
            real = true;
        } else {
            memcpy(&l, at, 8);
        }
        at += 8;
    }
    if (to == 2) {
        const int32_t n = real ? TruncToInt32(d) : static_cast<int32_t>(l);
        at -= 4;
        memcpy(at, &n, 4);
    } else if (to == 3) {
        const int64_t n = real ? TruncToInt64(d) : l;
        at -= 8;
        memcpy(at, &n, 8);
    } else if (to == 0) {
        const double n = real ? d : static_cast<double>(l);
        at -= 8;
        memcpy(at, &n, 8);
    } else {
        at -= 16;
        if (from == 3)
            StoreValueWhole(at, static_cast<uint64_t>(l), uint64_t{KIND_INT64} << 32);
        else
            PutNumber(at, real ? d : static_cast<double>(l));
    }
    sp = at;
    return true;
}

// Each handler keeps its own copy of the dispatch jump: gcc would merge them into one, which the branch
// predictor then sees as a single jump to anywhere. The handlers' small switches (a fused record's
// operator, one of five) become a few compares, where a jump table costs a bounds test, a load and
// one more indirect jump on every arithmetic record.
#if defined(__GNUC__) && !defined(__clang__)
#define VM_OWN_DISPATCH_JUMPS __attribute__((optimize("no-crossjumping", "no-jump-tables")))
#else
#define VM_OWN_DISPATCH_JUMPS
#endif
template <bool kDebug> VM_OWN_DISPATCH_JUMPS void Run(VMContext& c) {
    ++g_VMRunCount;
    // The fused operations dispatch straight to the next fused operation (the common case inside hot
    // loops) through the same table, indexed by the opcode itself: each fused record's label in it is its
    // handler's entry, so the jump needs no rebasing of the opcode. Everything else goes through the switch.
    static_assert(VMOP_F_LOCAL_ADD == VMOP_PUSH_ARG + 1 && VMOP_COUNT == VMOP_F_LOCAL_SWITCH + 1,
                  "the fused operations are the last opcodes");
    static void* const kOps[] = {&&l_VMOP_PUSH_CONST,
                                 &&l_VMOP_PUSH_VAR,
                                 &&l_VMOP_PUSH_LOCAL,
                                 &&l_VMOP_PUSH_GLOBAL,
                                 &&l_VMOP_PUSH_BUILTIN,
                                 &&l_VMOP_PUSH_I,
                                 &&l_VMOP_POP,
                                 &&l_VMOP_POP_LOCAL,
                                 &&l_VMOP_DUP,
                                 &&l_VMOP_CONV,
                                 &&l_VMOP_ARITH,
                                 &&l_VMOP_SET,
                                 &&l_VMOP_B,
                                 &&l_VMOP_BT,
                                 &&l_VMOP_BF,
                                 &&l_VMOP_CALL_BUILTIN,
                                 &&l_VMOP_CALL_SCRIPT,
                                 &&l_VMOP_CALL,
                                 &&l_VMOP_PUSHENV,
                                 &&l_VMOP_POPENV,
                                 &&l_VMOP_RET,
                                 &&l_VMOP_EXIT,
                                 &&l_VMOP_POPZ,
                                 &&l_VMOP_BREAK,
                                 &&l_VMOP_BAD,
                                 &&l_VMOP_PUSH_ARG,
                                 &&l_VMOP_F_LOCAL_ADD,
                                 &&l_VMOP_F_LOCAL_ADDI,
                                 &&l_VMOP_F_CMP_B,
                                 &&l_VMOP_F_ARG_SUBI,
                                 &&l_VMOP_F_ADDI_CMP_B,
                                 &&l_VMOP_F_RET_ARG,
                                 &&l_VMOP_F_ADD_RET,
                                 &&l_VMOP_F_CMP_LI,
                                 &&l_VMOP_F_CMP_LA,
                                 &&l_VMOP_F_CMP_AI,
                                 &&l_VMOP_F_CMP_LL,
                                 &&l_VMOP_F_LOOP_ADD,
                                 &&l_VMOP_F_ARITH_K,
                                 &&l_VMOP_F_CMPK_B,
                                 &&l_VMOP_F_LOCALS_ARITH,
                                 &&l_VMOP_F_PUSHK_V,
                                 &&l_VMOP_F_ARITH_V,
                                 &&l_VMOP_F_ARGS_ARITH,
                                 &&l_VMOP_F_STORE_KEEP,
                                 &&l_VMOP_F_VAR_ARITH,
                                 &&l_VMOP_F_ARITH_STORE,
                                 &&l_VMOP_F_PUSHL_I,
                                 &&l_VMOP_F_ROW_READ,
                                 &&l_VMOP_F_LOCAL_ROW,
                                 &&l_VMOP_F_LOCAL_INDEX,
                                 &&l_VMOP_F_LOCAL_ACC,
                                 &&l_VMOP_F_LOCAL_MOVE,
                                 &&l_VMOP_F_CMP_LK,
                                 &&l_VMOP_F_SET_B,
                                 &&l_VMOP_F_ELEM_GET,
                                 &&l_VMOP_F_ELEM_SET,
                                 &&l_VMOP_F_LOCAL_K,
                                 &&l_VMOP_F_INDEX_ELEM,
                                 &&l_VMOP_F_LOCAL_ELEM,
                                 &&l_VMOP_F_GLOBAL_ELEM,
                                 &&l_VMOP_F_JUMP,
                                 &&l_VMOP_F_POPZ,
                                 &&l_VMOP_F_LOCAL_SWITCH};
    static_assert(sizeof kOps / sizeof kOps[0] == VMOP_COUNT);
    // The instruction number and the instructions are kept here; handlers outside the fused ones see
    // them in the context (stored before each of them runs, read back after).
    const VMInsn* ip = nullptr;
    const VMInsn* insns = nullptr;
    int32_t pc = 0;
    uint8_t op = 0;
    uint8_t* sp = nullptr;
    // The element a handle just pushed names (see the break records), with the handle's word.
    RValue* heldElement = nullptr;
    uint64_t heldHandle = 0;
    // The number on top of the stack, handed in a register to an operator record that takes it right
    // after the record that made it (see VM_NEXT_NUMBER_SKIP).
    double chained = 0;
// The next record from the position kept here (pc, insns, sp): after handlers that leave the position
// alone. The position is still published for the handlers (errors report it, calls save it, the
// collector scans the stack up to sp), but never read back from the context on the way. A handler
// starts with sp equal to the context's; one that pushes or pops in sp publishes it before anything it
// calls can raise an error, allocate or look at the stack, and one that works on the context's stack
// position ends with VM_DISPATCH, which reads it back. Each call frame was given room for its deepest
// verified stack when it was entered, so the stack is not checked before each record (only while a debugger
// watches, which may move the position too). Every handler ends with its own copy of the dispatch, which the
// branch predictor tracks apart.
#define VM_DISPATCH_HERE()                                                                                   \
    do {                                                                                                     \
        c.current = pc;                                                                                      \
        ip = &insns[pc++];                                                                                   \
        VM_CHECK_DEPTH();                                                                                    \
        c.pc = pc;                                                                                           \
        if constexpr (kDebug)                                                                                \
            op = DebugBefore(c, ip);                                                                         \
        else                                                                                                 \
            op = ip->op;                                                                                     \
        goto* kOps[op];                                                                                      \
    } while (0)
// The next record from the position in the context: after handlers that may have moved it (branches,
// calls, returns, with-blocks).
#define VM_DISPATCH()                                                                                        \
    do {                                                                                                     \
        if constexpr (kDebug)                                                                                \
            if (static_cast<size_t>(c.sp - c.block) < kStackMargin + 64) Grow(c, 64);                        \
        pc = c.pc;                                                                                           \
        insns = c.insns;                                                                                     \
        sp = c.sp;                                                                                           \
        VM_DISPATCH_HERE();                                                                                  \
    } while (0)
#define VM_NEXT()                                                                                            \
    do {                                                                                                     \
        c.sp = sp;                                                                                           \
        if constexpr (kDebug)                                                                                \
            VM_DISPATCH();                                                                                   \
        else                                                                                                 \
            VM_DISPATCH_HERE();                                                                              \
    } while (0)
// VM_NEXT for a handler that goes on in sequence, n records past the one after its own: the next record
// is a step from the handler's own (see VM_NEXT_FUSED_SKIP).
#define VM_NEXT_SKIP(n)                                                                                      \
    do {                                                                                                     \
        c.sp = sp;                                                                                           \
        if constexpr (kDebug) {                                                                              \
            VM_DISPATCH();                                                                                   \
        } else {                                                                                             \
            VM_CHECK_SEQUENCE();                                                                             \
            pc += (n);                                                                                       \
            ip += (n) + 1;                                                                                   \
            VM_RUN_NEXT_IP();                                                                                \
        }                                                                                                    \
    } while (0)
// The record at ip, which is the one at pc, run as VM_DISPATCH_HERE runs it (not while a debugger watches).
#define VM_RUN_NEXT_IP()                                                                                     \
    do {                                                                                                     \
        c.sp = sp;                                                                                           \
        c.current = pc++;                                                                                    \
        VM_CHECK_DEPTH();                                                                                    \
        c.pc = pc;                                                                                           \
        op = ip->op;                                                                                         \
        goto* kOps[op];                                                                                      \
    } while (0)
// A fused branch on the difference of two numbers, when it is not NaN (NaN differences take the full
// comparison): `drop` values leave the stack first, and not taken goes on `skip` records past this one.
// Kind bits: the differences that branch (1 below -eps, 2 within eps, 4 above eps).
#define VM_BRANCH_ON_DIFF(d, drop, skip)                                                                     \
    do {                                                                                                     \
        double diff = (d);                                                                                   \
        if (diff == diff) {                                                                                  \
            if constexpr ((drop) != 0) {                                                                     \
                sp += 16 * (drop);                                                                           \
                c.sp = sp;                                                                                   \
            }                                                                                                \
            bool taken = ShapeTaken(ip->kind, diff);                                                         \
            CountBranch();                                                                                   \
            pc = taken ? ip->target : pc + (skip);                                                           \
            VM_NEXT_FUSED();                                                                                 \
        }                                                                                                    \
    } while (0)
// The end of a fused compare-and-branch over two numbers.
#define VM_CMP_TAIL(xv, yv) VM_BRANCH_ON_DIFF((xv) - static_cast<double>(yv), 0, 3)
// VM_CMP_TAIL for a counting loop's test after its step: below (the usual shape) is decided by the one
// compare with the band's edge, whose unordered outcome tells a NaN difference apart on the way (neither
// below nor at or above it); the other shapes as VM_CMP_TAIL takes them.
#define VM_STEP_TAIL(xv, yv)                                                                                 \
    do {                                                                                                     \
        const double stepDiff = (xv) - static_cast<double>(yv);                                              \
        if (__builtin_expect(ip->kind == 1, 1)) {                                                            \
            const double edge = -g_CompareEpsilon;                                                           \
            if (__builtin_isless(stepDiff, edge)) {                                                          \
                CountBranch();                                                                               \
                pc = ip->target;                                                                             \
                VM_NEXT_FUSED();                                                                             \
            }                                                                                                \
            if (__builtin_isgreaterequal(stepDiff, edge)) {                                                  \
                CountBranch();                                                                               \
                pc += 3;                                                                                     \
                VM_NEXT_FUSED();                                                                             \
            }                                                                                                \
        } else                                                                                               \
            VM_BRANCH_ON_DIFF(stepDiff, 0, 3);                                                               \
    } while (0)
// A fused operation that cannot take its operands runs its first record as itself (the records after
// it follow one by one); the position is published, as it may have arrived from another fused one.
#define VM_FUSED_FALLBACK()                                                                                  \
    do {                                                                                                     \
        c.pc = pc;                                                                                           \
        c.current = pc - 1;                                                                                  \
        op = ip->fusedOp;                                                                                    \
        goto redo;                                                                                           \
    } while (0)
// The caller's next record once a return left the current function (`to`, from LeaveFrame): the caller's
// position taken from registers and written once, by that record's dispatch, before `push` puts the result
// on its stack (a write through the stack would make every read wait for it). A caller that goes on with a
// value return of its own (`return f(x)`) is left too, the value still in registers, as its return record
// would leave it (see ReturnsAgain); the debugging loop runs that record as itself, so that it stops there.
// What reads the position from the context (ReturnsAgain, GiveMade, the debugging loop's dispatch) finds
// it written first.
#define VM_RESUME_CALLER(to, push)                                                                           \
    do {                                                                                                     \
        CallerPosition to_ = (to);                                                                           \
        if constexpr (!kDebug) {                                                                             \
            if (ReturnsAgainWith(c, to_.insns[to_.pc])) {                                                    \
                c.sp = to_.sp;                                                                               \
                c.current = to_.pc;                                                                          \
                c.pc = to_.pc + 1;                                                                           \
                ReturnAgain(c);                                                                              \
                to_ = CallerPosition{c.sp, c.insns, c.pc};                                                   \
            }                                                                                                \
        }                                                                                                    \
        sp = to_.sp;                                                                                         \
        pc = to_.pc;                                                                                         \
        insns = to_.insns;                                                                                   \
        push;                                                                                                \
        if (__builtin_expect(c.made != nullptr, 0)) {                                                        \
            c.sp = sp;                                                                                       \
            c.pc = pc;                                                                                       \
            sp = GiveMade(c, sp);                                                                            \
        }                                                                                                    \
        if constexpr (kDebug) c.pc = pc;                                                                     \
        VM_NEXT();                                                                                           \
    } while (0)
// A fused arithmetic record whose sequence ends in a value return (VMF_RETURNS) leaves the call with
// its number at once; `ret` is the return's record.
#define VM_RETURN_NUMBER(ret, d)                                                                             \
    do {                                                                                                     \
        if ((ip->vflags & VMF_RETURNS) && !c.frames.empty()) {                                               \
            c.current = (ret);                                                                               \
            VM_RESUME_CALLER(LeaveFrame(c), PushNumber(sp, (d)));                                            \
        }                                                                                                    \
    } while (0)
// A fused arithmetic record whose sequence ends in a store into a local (VMF_STORES) that owns nothing
// writes its number there and goes on after the store; `n` is the records its sequence takes, the store
// not counted.
#define VM_STORE_NUMBER(n, d)                                                                                \
    do {                                                                                                     \
        if (ip->vflags & VMF_STORES) {                                                                       \
            RValue* L_ = c.localSlots;                                                                       \
            if (L_ && !IsCountedKind(L_[ip->target].kind)) {                                                 \
                PutNumber(&L_[ip->target], (d));                                                             \
                c.sp = sp;                                                                                   \
                VM_NEXT_FUSED_SKIP(n);                                                                       \
            }                                                                                                \
        }                                                                                                    \
    } while (0)
// A fused arithmetic record whose result r the record after its sequence (n records past its own), a
// fused arith.v.v with a store after it, takes as its right operand, the left being the number value on
// top: the sum of an accumulation (`acc = acc + a * b`, `acc += i * j % 7`) computed and stored from
// here, as those two records would, without the result pushed in between; the bitwise operators too
// (h = h ^ (h >> 3)), inline. An arith.v.v without the store (i * 13 + i div 7, then % 16) is computed
// here too, its number left on top and handed on as VM_NEXT_NUMBER_SKIP hands it. Anything else (an
// operand that is not a number, a store whose fast path cannot take it) is left to those records.
#define VM_ACCUMULATE(n, r)                                                                                  \
    do {                                                                                                     \
        if constexpr (!kDebug) {                                                                             \
            const VMInsn* as_ = ip + (n) + 1;                                                                \
            uint32_t kl_;                                                                                    \
            double acc_;                                                                                     \
            if (as_->op == VMOP_F_ARITH_STORE && as_->slot3 == 16 && (memcpy(&kl_, sp + 12, 4), true) &&     \
                kl_ == KIND_NUMBER) {                                                                        \
                memcpy(&acc_, sp, 8);                                                                        \
                if (NumberOperatorInline(as_->kind, acc_, (r))) {                                            \
                    const VMInsn* st_ = as_ + 1;                                                             \
                    RValue* L_ = c.localSlots;                                                               \
                    if (st_->op == VMOP_POP_LOCAL) {                                                         \
                        if (L_ && !IsCountedKind(L_[st_->slot].kind)) {                                      \
                            PutNumber(&L_[st_->slot], acc_);                                                 \
                            sp += 16;                                                                        \
                            c.sp = sp;                                                                       \
                            VM_NEXT_FUSED_SKIP((n) + 2);                                                     \
                        }                                                                                    \
                    } else {                                                                                 \
                        if (DirectWriteNumber(c, *st_, acc_)) {                                              \
                            sp += 16;                                                                        \
                            c.sp = sp;                                                                       \
                            VM_NEXT_FUSED_SKIP((n) + 2);                                                     \
                        }                                                                                    \
                        PutNumber(sp, acc_);                                                                 \
                        if (DirectWrite(c, sp, *st_)) {                                                      \
                            c.sp = sp;                                                                       \
                            VM_NEXT_FUSED_SKIP((n) + 2);                                                     \
                        }                                                                                    \
                        c.sp = sp; /* the result on top, as the operation leaves it for its store */         \
                        VM_NEXT_FUSED_SKIP((n) + 1);                                                         \
                    }                                                                                        \
                }                                                                                            \
            } else if (as_->op == VMOP_ARITH && (as_->word & 0x00FF0F00u) == 0x00550000u &&                  \
                       as_->depth >= 0 && (memcpy(&kl_, sp + 12, 4), true) && kl_ == KIND_NUMBER) {          \
                /* The operator alone, as its own record's inline path computes it: its number handed on     \
                   in the register to an operator record after it. */                                        \
                memcpy(&acc_, sp, 8);                                                                        \
                if (NumberOperatorInline((as_->word >> 24) & 0x1F, acc_, (r))) {                             \
                    c.sp = sp;                                                                               \
                    VM_NEXT_NUMBER_SKIP((n) + 1, acc_);                                                      \
                }                                                                                            \
            }                                                                                                \
        }                                                                                                    \
    } while (0)
// A fused arithmetic record whose number d the compare with an integer constant and the branch right
// after its sequence (VMOP_F_CMPK_B, n records past its own) take (x % 2 == 0, (x & 1) == 1): compared
// and branched on here as that record does it, the number dropped with the `drop` values under it
// instead of pushed; a NaN difference is left to that record, which takes the full comparison.
#define VM_COMPARE_NUMBER(n, drop, d)                                                                        \
    do {                                                                                                     \
        if constexpr (!kDebug) {                                                                             \
            if (ip[(n) + 1].op == VMOP_F_CMPK_B) {                                                           \
                const double cd_ = (d) - static_cast<double>(ip[(n) + 1].slot2);                             \
                if (cd_ == cd_) {                                                                            \
                    ip += (n) + 1;                                                                           \
                    pc += (n) + 1;                                                                           \
                    VM_BRANCH_ON_DIFF(cd_, drop, 2);                                                         \
                }                                                                                            \
            }                                                                                                \
        }                                                                                                    \
    } while (0)
// An index record whose index the record right after it takes: a chained access (sources 1), run from
// here with its position published as its own dispatch would publish it, or a row read (sources 2). That
// record is n past the index record's own (ip), at pc.
#define VM_CHAIN_STEP_AFTER(n)                                                                               \
    do {                                                                                                     \
        if constexpr (!kDebug) {                                                                             \
            if (ip->sources == 1) {                                                                          \
                ip += (n);                                                                                   \
                c.current = pc++;                                                                            \
                c.pc = pc;                                                                                   \
                goto chain_step;                                                                             \
            }                                                                                                \
            if (ip->sources == 2) {                                                                          \
                ip += (n);                                                                                   \
                ++pc;                                                                                        \
                goto l_VMOP_F_ROW_READ;                                                                      \
            }                                                                                                \
            if (ip->sources == 3) {                                                                          \
                ip += (n);                                                                                   \
                c.current = pc++;                                                                            \
                c.pc = pc;                                                                                   \
                goto element_step;                                                                           \
            }                                                                                                \
        }                                                                                                    \
    } while (0)
// The end of an element record (VMOP_F_ELEM_GET, VMOP_F_ELEM_SET): on past the access, or its index
// record's way (kind 0: a local's index, else a step from it).
#define VM_ELEMENT_DONE()                                                                                    \
    do {                                                                                                     \
        c.sp = sp;                                                                                           \
        if (ip->kind == 0) VM_NEXT_FUSED_SKIP(2);                                                            \
        VM_NEXT_FUSED_SKIP(4);                                                                               \
    } while (0)
#define VM_ELEMENT_BY_INDEX()                                                                                \
    do {                                                                                                     \
        if (ip->kind == 0) goto l_VMOP_F_PUSHL_I;                                                            \
        goto l_VMOP_F_LOCAL_INDEX;                                                                           \
    } while (0)
#define VM_NEXT_FUSED()                                                                                      \
    do {                                                                                                     \
        ip = &insns[pc];                                                                                     \
        if (ip->op >= VMOP_F_LOCAL_ADD) {                                                                    \
            ++pc;                                                                                            \
            goto* kOps[ip->op];                                                                              \
        }                                                                                                    \
        c.pc = pc;                                                                                           \
        VM_NEXT();                                                                                           \
    } while (0)
// VM_NEXT_FUSED for a handler that goes on in sequence, n records past the one after its own: a
// handler's record is always the one before pc, so the next record is a step from it, with no
// instruction number turned into an address.
#define VM_NEXT_FUSED_SKIP(n)                                                                                \
    do {                                                                                                     \
        VM_CHECK_SEQUENCE();                                                                                 \
        pc += (n);                                                                                           \
        ip += (n) + 1;                                                                                       \
        if (ip->op >= VMOP_F_LOCAL_ADD) {                                                                    \
            ++pc;                                                                                            \
            goto* kOps[ip->op];                                                                              \
        }                                                                                                    \
        if constexpr (kDebug) {                                                                              \
            c.pc = pc;                                                                                       \
            VM_NEXT();                                                                                       \
        } else {                                                                                             \
            VM_RUN_NEXT_IP();                                                                                \
        }                                                                                                    \
    } while (0)
// VM_NEXT_FUSED_SKIP after a record that left the number d on top (written there): an operator record
// with a constant, a local or an argument right after takes d from the register, without waiting for
// the write to reach it through the stack (a chain such as (h * 31 + i) & 32767).
#define VM_NEXT_NUMBER_SKIP(n, d)                                                                            \
    do {                                                                                                     \
        const double d_ = (d);                                                                               \
        PutNumber(sp, d_); /* where a record that cannot take it reads it */                                 \
        const uint8_t next_ = ip[(n) + 1].op;                                                                \
        if (next_ == VMOP_F_ARITH_K || next_ == VMOP_F_ARITH_V) {                                            \
            VM_CHECK_SEQUENCE();                                                                             \
            chained = d_;                                                                                    \
            pc += (n) + 1;                                                                                   \
            ip += (n) + 1;                                                                                   \
            if (next_ == VMOP_F_ARITH_K) goto arith_k_number;                                                \
            goto arith_v_number;                                                                             \
        }                                                                                                    \
        VM_NEXT_FUSED_SKIP(n);                                                                               \
    } while (0)
    for (;;) {
        try {
            for (;;) {
            top:
                if (static_cast<size_t>(c.sp - c.block) < kStackMargin + 64) Grow(c, 64);
                sp = c.sp;
                pc = c.pc;
                insns = c.insns;
                c.current = pc;
                ip = &insns[pc++];
                VM_CHECK_DEPTH();
                c.pc = pc;
                if constexpr (kDebug)
                    op = DebugBefore(c, ip);
                else
                    op = ip->op;
            redo:
                goto* kOps[op];
                switch (op) {
                case VMOP_F_LOCAL_ADD:
                l_VMOP_F_LOCAL_ADD : {
                f_local_add:
                    RValue* L = c.localSlots;
                    if (L) {
                        RValue *a = &L[ip->slot], *b = &L[ip->slot3], *d = &L[ip->slot2];
                        if ((a->kind | b->kind) == KIND_NUMBER && (d == a || !IsCountedKind(d->kind))) {
                            chained = a->val + b->val;
                            PutNumber(d, chained);
                            if (ip->sources == 1) goto step_compare;
                            VM_NEXT_FUSED_SKIP(3);
                        }
                    }
                    VM_FUSED_FALLBACK();
                }
                case VMOP_F_LOCAL_ADDI:
                l_VMOP_F_LOCAL_ADDI : {
                    RValue* L = c.localSlots;
                    if (L) {
                        RValue *a = &L[ip->slot], *d = &L[ip->slot2];
                        // A number read, a slot that owns nothing written: one test of both.
                        if ((a->kind | static_cast<uint32_t>(IsCountedKind(d->kind))) == KIND_NUMBER) {
                            PutNumber(d, a->val + ip->slot3);
                            VM_NEXT_FUSED_SKIP(3);
                        }
                    }
                    VM_FUSED_FALLBACK();
                }
                case VMOP_F_CMP_B:
                l_VMOP_F_CMP_B : {
                    double x, y;
                    if (SimpleSource(c, ip->sources & 3, ip->slot, &x) &&
                        SimpleSource(c, (ip->sources >> 2) & 3, ip->slot2, &y))
                        VM_CMP_TAIL(x, y);
                    VM_FUSED_FALLBACK();
                }
                case VMOP_F_CMP_LI:
                l_VMOP_F_CMP_LI : {
                    const RValue* L = c.localSlots;
                    if (L && L[ip->slot].kind == KIND_NUMBER) VM_CMP_TAIL(L[ip->slot].val, ip->slot2);
                    VM_FUSED_FALLBACK();
                }
                case VMOP_F_CMP_LA:
                l_VMOP_F_CMP_LA : {
                    const RValue* L = c.localSlots;
                    if (L && L[ip->slot].kind == KIND_NUMBER && ip->slot2 < c.argc &&
                        c.args[ip->slot2].kind == KIND_NUMBER)
                        VM_CMP_TAIL(L[ip->slot].val, c.args[ip->slot2].val);
                    VM_FUSED_FALLBACK();
                }
                case VMOP_F_CMP_AI:
                l_VMOP_F_CMP_AI : {
                    if (ip->slot < c.argc && c.args[ip->slot].kind == KIND_NUMBER)
                        VM_CMP_TAIL(c.args[ip->slot].val, ip->slot2);
                    VM_FUSED_FALLBACK();
                }
                case VMOP_F_CMP_LL:
                l_VMOP_F_CMP_LL : {
                    // Two numbers (both kinds zero, tested at once), or two strings ordered as the
                    // compare record's own inline path orders them, from the slots.
                    const RValue* L = c.localSlots;
                    if (L) {
                        const RValue *x = &L[ip->slot], *y = &L[ip->slot2];
                        if ((x->kind | y->kind) == KIND_NUMBER) VM_CMP_TAIL(x->val, y->val);
                        if (x->kind == KIND_STRING && y->kind == KIND_STRING) {
                            const bool taken =
                                OrderTaken(ip->kind, StringRecordsOrder(x->pString, y->pString));
                            CountBranch();
                            pc = taken ? ip->target : pc + 3;
                            VM_NEXT_FUSED();
                        }
                    }
                    VM_FUSED_FALLBACK();
                }
                case VMOP_F_LOOP_ADD:
                l_VMOP_F_LOOP_ADD : {
                    // d = a + b; d2 = a2 + k; branch back while x compares as asked with y. Every value
                    // read is checked to be a number once; the loop writes only numbers, so they stay
                    // numbers. A NaN difference leaves through the compare's own handler.
                    const VMInsn* add = ip;
                    const VMInsn* step = ip + 4;
                    const VMInsn* cmp = ip + 8;
                    RValue* L = c.localSlots;
                    if (!L || step->op != VMOP_F_ADDI_CMP_B || !IsFusedCompare(cmp->op)) goto f_local_add;
                    int kx = cmp->sources & 3, ky = (cmp->sources >> 2) & 3;
                    RValue* px = kx == 0                         ? &L[cmp->slot]
                                 : kx == 1 && cmp->slot < c.argc ? &c.args[cmp->slot]
                                                                 : nullptr;
                    RValue* py = ky == 0                          ? &L[cmp->slot2]
                                 : ky == 1 && cmp->slot2 < c.argc ? &c.args[cmp->slot2]
                                                                  : nullptr;
                    RValue *a = &L[add->slot], *b = &L[add->slot3], *d = &L[add->slot2];
                    RValue *a2 = &L[step->slot], *d2 = &L[step->slot2];
                    // Sources written by the loop (d, d2) are numbers from the first pass on.
                    auto numberOrWritten = [&](const RValue* p) {
                        return p->kind == KIND_NUMBER || p == d || p == d2;
                    };
                    if (a->kind != KIND_NUMBER || b->kind != KIND_NUMBER || IsCountedKind(d->kind) ||
                        !(a2->kind == KIND_NUMBER || a2 == d) || (IsCountedKind(d2->kind) && d2 != d) ||
                        (kx != 2 && (!px || !numberOrWritten(px))) ||
                        (ky != 2 && (!py || !numberOrWritten(py))))
                        goto f_local_add;
                    double k = step->slot3;
                    double kxv = cmp->slot, kyv = cmp->slot2;
                    double eps = g_CompareEpsilon;
                    unsigned shape = cmp->kind;
                    uint64_t branches = 0;
                    bool nan = false, again = false;
                    if (d == a && b == d2 && a2 == d2 && d != d2) {
                        // sum += counter; counter += k: both kept in registers, the compare's operands
                        // picked once (the sum, the counter, or a value the loop does not change).
                        d->flags = d2->flags = 0;
                        d->kind = d2->kind = KIND_NUMBER;
                        double sum = d->val, counter = d2->val;
                        int sx = kx == 2 ? 2 : px == d ? 0 : px == d2 ? 1 : 2;
                        int sy = ky == 2 ? 2 : py == d ? 0 : py == d2 ? 1 : 2;
                        double cx = kx == 2 ? kxv : sx == 2 ? px->val : 0;
                        double cy = ky == 2 ? kyv : sy == 2 ? py->val : 0;
                        for (;;) {
                            sum += counter;
                            counter += k;
                            double x = sx == 0 ? sum : sx == 1 ? counter : cx;
                            double y = sy == 0 ? sum : sy == 1 ? counter : cy;
                            double diff = x - y;
                            if (diff != diff) {
                                nan = true;
                                break;
                            }
                            ++branches;
                            bool taken = ShapeTaken(shape, diff, eps);
                            if (!taken) break;
                            if (branches >= kLoopTurnsPerPump) {
                                again = true;
                                break;
                            }
                        }
                        d->val = sum;
                        d2->val = counter;
                    } else
                        for (;;) {
                            PutNumber(d, a->val + b->val);
                            d2->val = a2->val + k;
                            d2->flags = 0;
                            d2->kind = KIND_NUMBER;
                            double diff = (kx == 2 ? kxv : px->val) - (ky == 2 ? kyv : py->val);
                            if (diff != diff) {
                                nan = true;
                                break;
                            }
                            ++branches;
                            bool taken = ShapeTaken(shape, diff, eps);
                            if (!taken) break;
                            if (branches >= kLoopTurnsPerPump) {
                                again = true;
                                break;
                            }
                        }
                    CountBranches(branches);
                    if (nan) { // the full comparison decides, from the compare record
                        ip = cmp;
                        pc = static_cast<int32_t>(cmp - insns) + 1;
                        goto* kOps[ip->op];
                    }
                    if (again) { // the branch back was taken: run the loop again from its head
                        c.pc = static_cast<int32_t>(ip - insns);
                        VM_DISPATCH();
                    }
                    pc = static_cast<int32_t>(cmp - insns) + 4;
                    VM_NEXT_FUSED();
                }
                case VMOP_F_ARITH_K:
                l_VMOP_F_ARITH_K : {
                    // The value on top (verified) and the constant: as the inline arithmetic computes
                    // them, in place; anything else runs the two records.
                    uint32_t kl;
                    memcpy(&kl, sp + 12, 4);
                    memcpy(&chained, sp, 8);
                    if (kl != KIND_NUMBER) VM_FUSED_FALLBACK();
                }
                arith_k_number : {
                    // The number on top in `chained` (still written on the stack too).
                    double a = chained;
                    if (ConstantOperator<true>(ip->kind, a, ip->slot2)) {
                        if (ip->sources && a > -2147483648.0 && a < 2147483648.0) {
                            // The index conversion after it, as the conversion's own inline path makes it.
                            sp += 12;
                            int32_t n = static_cast<int32_t>(a);
                            memcpy(sp, &n, 4);
                            c.sp = sp;
                            VM_NEXT_FUSED_SKIP(2);
                        }
                        if (ip->vflags & VMF_STORES) {
                            sp += 16;
                            VM_STORE_NUMBER(2, a);
                            sp -= 16;
                        }
                        // The value under the operand is the left of an operator after it.
                        sp += 16;
                        VM_ACCUMULATE(1, a);
                        sp -= 16;
                        VM_COMPARE_NUMBER(1, 1, a);
                        VM_NEXT_NUMBER_SKIP(1, a);
                    }
                    VM_FUSED_FALLBACK();
                }
                case VMOP_F_ARITH_V:
                l_VMOP_F_ARITH_V : {
                    // The value on top (verified) and a local or an argument: as the inline arithmetic
                    // computes them, in place, or returned at once; anything else runs the two records.
                    uint32_t kl;
                    memcpy(&kl, sp + 12, 4);
                    memcpy(&chained, sp, 8);
                    if (kl != KIND_NUMBER) VM_FUSED_FALLBACK();
                }
                arith_v_number : {
                    // The number on top in `chained` (still written on the stack too).
                    double a = chained, b = ip->imm.d; // sources 2: a double constant in the record
                    const RValue* y = ip->sources == 2 ? nullptr : SimpleValue(c, ip->sources, ip->slot2);
                    if (y && y->kind == KIND_NUMBER) b = y->val;
                    if ((ip->sources == 2 || (y && y->kind == KIND_NUMBER)) &&
                        NumberOperator(ip->kind, a, b)) {
                        VM_RETURN_NUMBER(pc + 1, a);
                        if (ip->vflags & VMF_STORES) {
                            sp += 16;
                            VM_STORE_NUMBER(2, a);
                            sp -= 16;
                        }
                        sp += 16;
                        VM_ACCUMULATE(1, a);
                        sp -= 16;
                        VM_NEXT_NUMBER_SKIP(1, a);
                    }
                    VM_FUSED_FALLBACK();
                }
                case VMOP_F_LOCALS_ARITH:
                l_VMOP_F_LOCALS_ARITH : {
                    // Two locals holding numbers: their result pushed; anything else runs the three
                    // records.
                    const RValue* L = c.localSlots;
                    // Both kinds zero (numbers), tested at once.
                    if (L && (L[ip->slot].kind | L[ip->slot2].kind) == KIND_NUMBER) {
                        double a = L[ip->slot].val;
                        if (NumberOperator(ip->kind, a, L[ip->slot2].val)) {
                            if (unsigned second = ip->sources >> 4) {
                                // Then the constant's operator, as its own record computes it; a
                                // remainder by 0 is left to that record, which raises the error.
                                double r = a;
                                if (ConstantOperator(second, r, ip->slot3)) {
                                    VM_STORE_NUMBER(5, r);
                                    VM_ACCUMULATE(4, r);
                                    VM_COMPARE_NUMBER(4, 0, r);
                                    sp -= 16;
                                    c.sp = sp;
                                    VM_NEXT_NUMBER_SKIP(4, r);
                                }
                                sp -= 16;
                                c.sp = sp;
                                VM_NEXT_NUMBER_SKIP(2, a);
                            }
                            VM_STORE_NUMBER(3, a);
                            VM_ACCUMULATE(2, a);
                            VM_COMPARE_NUMBER(2, 0, a);
                            sp -= 16;
                            c.sp = sp; // the next fused operation may fall back to a handler of the context's
                            VM_NEXT_NUMBER_SKIP(2, a);
                        }
                    }
                    VM_FUSED_FALLBACK();
                }
                case VMOP_F_ARGS_ARITH:
                l_VMOP_F_ARGS_ARITH : {
                    // Arguments, or a local and an argument, holding numbers: their result pushed, or
                    // returned at once; anything else runs the three records.
                    const RValue* x = SimpleValue(c, ip->sources & 3, ip->slot);
                    const RValue* y = SimpleValue(c, ip->sources >> 2, ip->slot2);
                    // Both kinds zero (numbers), tested at once.
                    if (x && y && (x->kind | y->kind) == KIND_NUMBER) {
                        double a = x->val;
                        if (NumberOperator(ip->kind, a, y->val)) {
                            VM_RETURN_NUMBER(pc + 2, a);
                            VM_STORE_NUMBER(3, a);
                            sp -= 16;
                            c.sp = sp; // the next fused operation may fall back to a handler of the context's
                            VM_NEXT_NUMBER_SKIP(2, a);
                        }
                    }
                    VM_FUSED_FALLBACK();
                }
                case VMOP_F_STORE_KEEP:
                l_VMOP_F_STORE_KEEP : {
                    // A number stored over a slot that owns nothing: the pop and the push leave the same
                    // value on top; anything else runs the two records.
                    uint32_t kv;
                    memcpy(&kv, sp + 12, 4);
                    RValue* L = c.localSlots;
                    if (kv == KIND_NUMBER && L && !IsCountedKind(L[ip->slot].kind)) {
                        memcpy(&L[ip->slot], sp, 16);
                        VM_NEXT_FUSED_SKIP(1);
                    }
                    // A string over a slot holding a string or nothing counted: the slot takes the
                    // value's reference and the copy left on top one more, the old string dropped as the
                    // store drops it.
                    if (kv == KIND_STRING && L &&
                        (L[ip->slot].kind == KIND_STRING || !IsCountedKind(L[ip->slot].kind))) {
                        RValue* slot = &L[ip->slot];
                        RValueString* old = slot->kind == KIND_STRING ? slot->pString : nullptr;
                        memcpy(slot, sp, 16);
                        if (slot->pString) ++slot->pString->refcount;
                        ReleaseStringRecord(old);
                        VM_NEXT_FUSED_SKIP(1);
                    }
                    // A struct (bare on the stack) over a slot holding a struct or nothing counted: copied
                    // bare, as the store and the push copy it (q = a[i]; q.x = ...).
                    if (kv == KIND_STRUCT && L &&
                        (L[ip->slot].Kind() == KIND_STRUCT || !IsCountedKind(L[ip->slot].kind))) {
                        memcpy(&L[ip->slot], sp, 16);
                        VM_NEXT_FUSED_SKIP(1);
                    }
                    VM_FUSED_FALLBACK();
                }
                case VMOP_F_VAR_ARITH:
                l_VMOP_F_VAR_ARITH : {
                    // A number in the variable and a number operand: the result written straight into
                    // the cell, as the read, the operator and the direct write would leave it (a number
                    // over a number holds no reference, so the collector has nothing to hear of; a
                    // global keeps its flags as DirectWrite keeps them). Anything else runs the four
                    // records.
                    double b;
                    RValue* cell;
                    if (SimpleSource(c, ip->sources, ip->slot2, &b) && (cell = FusedArithCell(c, sp, *ip))) {
                        double a = cell->val;
                        if (NumberOperator(ip->kind, a, b)) {
                            int32_t inst = static_cast<int16_t>(ip->word & 0xFFFF);
                            if (inst == -5) {
                                cell->val = a;
                            } else {
                                PutNumber(cell, a);
                                if (inst == -9) sp += 32; // the two struct items, which need no release
                            }
                            c.sp = sp;
                            VM_NEXT_FUSED_SKIP(3);
                        }
                    }
                    VM_FUSED_FALLBACK();
                }
                case VMOP_F_ARITH_STORE:
                l_VMOP_F_ARITH_STORE : {
                    // Two numbers (or a number and an integer constant) as the inline arithmetic takes
                    // them; the result goes where the store record's own fast path would put it, without
                    // the round trip through the stack. A store that cannot take it that way runs as
                    // itself with the result on top; anything else runs the operation as itself.
                    size_t rsize = static_cast<size_t>(ip->slot3);
                    double a, b;
                    if (NumberOperands(sp, rsize, a, b) && NumberOperatorInline(ip->kind, a, b)) {
                        const VMInsn* st = ip + 1;
                        sp += rsize;
                        if (st->op == VMOP_POP_LOCAL) {
                            RValue* L = c.localSlots;
                            if (L && !IsCountedKind(L[st->slot].kind)) {
                                PutNumber(&L[st->slot], a);
                                sp += 16;
                                c.sp = sp;
                                VM_NEXT_FUSED_SKIP(1);
                            }
                            PutNumber(sp, a);
                        } else {
                            if (DirectWriteNumber(c, *st, a)) {
                                sp += 16;
                                c.sp = sp;
                                VM_NEXT_FUSED_SKIP(1);
                            }
                            PutNumber(sp, a);
                            if (DirectWrite(c, sp, *st)) {
                                c.sp = sp;
                                VM_NEXT_FUSED_SKIP(1);
                            }
                        }
                        c.sp = sp;
                        VM_NEXT_FUSED_SKIP(0);
                    }
                    VM_FUSED_FALLBACK();
                }
                case VMOP_F_PUSHL_I:
                l_VMOP_F_PUSHL_I : {
                    // A number in range, as the conversion's inline path truncates it; anything else runs
                    // the push and the conversion.
                    const RValue* L = c.localSlots;
                    if (L && L[ip->slot].kind == KIND_NUMBER && PushIndexInRange(sp, L[ip->slot].val)) {
                        c.sp = sp;
                        pc += 1;
                        VM_CHAIN_STEP_AFTER(2);
                        ip += 1;
                        VM_NEXT_FUSED_SKIP(0);
                    }
                    VM_FUSED_FALLBACK();
                }
                case VMOP_F_ROW_READ:
                l_VMOP_F_ROW_READ : {
                    // An element in range that is an array (a row): pushed borrowed, as the element read
                    // leaves the element's array and g_ArrayWriteContainer; anything else runs the read.
                    const RValue* L = c.localSlots;
                    if (L) {
                        const RValue* held = &L[ip->slot];
                        RValueArray* a = held->Kind() == KIND_ARRAY ? held->pArray : nullptr;
                        int32_t index;
                        memcpy(&index, sp, 4);
                        if (a && static_cast<uint32_t>(index) < static_cast<uint32_t>(a->length)) {
                            const RValue* e = &a->pItems[index];
                            if (e->kind == KIND_ARRAY && e->flags == 0 && e->pArray) {
                                if (a->owner == 0) a->owner = g_ArrayOwner;
                                if constexpr (!kDebug) {
                                    // The row's element read right after (a[i][j]): the index record
                                    // and the pushaf that take the row run here when the element is a
                                    // number, as they would leave it; the row is never pushed. (The
                                    // owner its push would mark the element read marks all the same.)
                                    int32_t j, n = KnownStepIndex(L, ip[1], ip->slot3, &j);
                                    RValueArray* row;
                                    if (n && (row = NumberElementIn(e->pArray, j))) {
                                        ReadNumberElement(row);
                                        sp -= 12;
                                        memcpy(sp, &row->pItems[j], 16);
                                        c.sp = sp;
                                        VM_NEXT_FUSED_SKIP(n + 1);
                                    }
                                }
                                sp -= 12;
                                PushBorrowedRow(sp, *e);
                                g_ArrayWriteContainer = nullptr;
                                c.sp = sp;
                                VM_NEXT_FUSED_SKIP(0);
                            }
                        }
                    }
                    VM_FUSED_FALLBACK();
                }
                case VMOP_F_LOCAL_ROW:
                l_VMOP_F_LOCAL_ROW : {
                    // A local holding an array: pushed borrowed; anything else runs the push.
                    const RValue* L = c.localSlots;
                    if (L && L[ip->slot].kind == KIND_ARRAY && L[ip->slot].flags == 0 && L[ip->slot].pArray) {
                        if constexpr (!kDebug) {
                            // A store into an element of one of its rows (a[i][j] = value): the index
                            // records, the pushac and the popaf that take the array run here when their
                            // fast paths would take them all; the array and the handle are never pushed.
                            // The pushac's kind 1 tells a popaf comes after it.
                            int32_t i, j, n1 = ChainStepIndex(L, ip[1], -4, &i), n2;
                            if (n1 && ip[n1 + 1].kind == 1 && (n2 = ChainStepIndex(L, ip[n1 + 2], -3, &j)) &&
                                StoreIntoRowFast(L[ip->slot].pArray, i, j, sp)) {
                                heldElement = nullptr;
                                sp += 16;
                                c.sp = sp;
                                VM_NEXT_FUSED_SKIP(n1 + n2 + 2);
                            }
                        }
                        sp -= 16;
                        PushBorrowedRow(sp, L[ip->slot]);
                        c.sp = sp;
                        VM_NEXT_FUSED_SKIP(0);
                    }
                    VM_FUSED_FALLBACK();
                }
                case VMOP_F_LOCAL_INDEX:
                l_VMOP_F_LOCAL_INDEX : {
                    // A number in the local and a result in range: as the step's record and the
                    // conversion make the index; anything else runs the push as itself.
                    const RValue* L = c.localSlots;
                    if (L && L[ip->slot].kind == KIND_NUMBER) {
                        double a = L[ip->slot].val;
                        if (ConstantOperator(ip->kind, a, ip->slot2) && PushIndexInRange(sp, a)) {
                            c.sp = sp;
                            pc += 3;
                            VM_CHAIN_STEP_AFTER(4);
                            ip += 3;
                            VM_NEXT_FUSED_SKIP(0);
                        }
                    }
                    VM_FUSED_FALLBACK();
                }
                case VMOP_F_LOCAL_ACC:
                l_VMOP_F_LOCAL_ACC : {
                    // acc, a and b numbers: the pair's operator (and its constant's, as the pair's record
                    // applies it), then the accumulation's operator on acc and that result, stored into
                    // acc (a number, which owns nothing) as the store's fast path stores it. Whatever
                    // an operator leaves to the general path (a remainder by zero) runs the push as
                    // itself, the records after it one by one; the stack is left as it was.
                    if constexpr (!kDebug) {
                        const VMInsn* pair = ip + 1;
                        RValue* L = c.localSlots;
                        if (L && __builtin_expect(ip->sources != 0, 0)) {
                            // The pair a local and an integer constant (its operator in the constant's
                            // record; sources 2: a second constant's operator after it), the
                            // accumulation's operator inline as the store's record takes it.
                            RValue* acc = &L[ip->slot];
                            const VMInsn* k = ip + 2;
                            double r = L[pair->slot].val, a = acc->val;
                            if ((acc->kind | L[pair->slot].kind) == KIND_NUMBER &&
                                ConstantOperator<true>(k->kind, r, k->slot2)) {
                                if (ip->sources == 1) {
                                    if (NumberOperatorInline(ip[4].kind, a, r)) {
                                        PutNumber(acc, a);
                                        c.sp = sp;
                                        VM_NEXT_FUSED_SKIP(5);
                                    }
                                } else if (ConstantOperator<true>(ip[4].kind, r, ip[4].slot2) &&
                                           NumberOperatorInline(ip[6].kind, a, r)) {
                                    PutNumber(acc, a);
                                    c.sp = sp;
                                    VM_NEXT_FUSED_SKIP(7);
                                }
                            }
                        } else if (L) {
                            RValue* acc = &L[ip->slot];
                            const RValue *x = &L[pair->slot], *y = &L[pair->slot2];
                            double r = x->val;
                            if ((acc->kind | x->kind | y->kind) == KIND_NUMBER &&
                                NumberOperator(pair->kind, r, y->val)) {
                                unsigned second = pair->sources >> 4;
                                bool ok = true;
                                if (second) ok = ConstantOperator(second, r, pair->slot3);
                                const VMInsn* sum = pair + (second ? 5 : 3);
                                double a = acc->val;
                                if (ok && NumberOperator(sum->kind, a, r)) {
                                    PutNumber(acc, a);
                                    c.sp = sp;
                                    VM_NEXT_FUSED_SKIP(second ? 7 : 5);
                                }
                            }
                        }
                    }
                    VM_FUSED_FALLBACK();
                }
                case VMOP_F_LOCAL_MOVE:
                l_VMOP_F_LOCAL_MOVE : {
                    // y = x: a value the push copies bare (a number, a struct, nothing counted but set)
                    // or a string (one reference more) over a slot whose store releases nothing or a
                    // string; anything else (an unset local's error) runs the two records.
                    RValue* L = c.localSlots;
                    if (L) {
                        RValue *x = &L[ip->slot], *y = &L[ip->slot2];
                        uint32_t kx = x->kind, ky = y->kind;
                        bool bare =
                            kx == KIND_STRUCT || (!IsCountedKind(kx) && (kx & KIND_MASK) != KIND_UNSET);
                        if ((bare || kx == KIND_STRING) && (ky == KIND_STRING || !ReleaseDoesWork(ky))) {
                            RValueString* old = ky == KIND_STRING ? y->pString : nullptr;
                            if (kx == KIND_STRING && x->pString) ++x->pString->refcount;
                            memcpy(y, x, 16);
                            ReleaseStringRecord(old);
                            VM_NEXT_FUSED_SKIP(1);
                        }
                    }
                    VM_FUSED_FALLBACK();
                }
                case VMOP_F_SET_B:
                l_VMOP_F_SET_B : {
                    // Two numbers (or a number and an integer or a double constant) or two strings
                    // compared as the compare record's own inline path compares them, and branched on;
                    // anything else (a NaN difference too) runs the compare as itself.
                    size_t rsize = static_cast<size_t>(ip->slot3);
                    double a, b;
                    bool taken;
                    int order;
                    if (NumberOperands(sp, rsize, a, b)) {
                        double diff = a - b;
                        if (diff != diff) VM_FUSED_FALLBACK();
                        taken = ShapeTaken(ip->kind, diff);
                    } else if (rsize == 16 && StringValuesOrder(sp, &order)) {
                        taken = OrderTaken(ip->kind, order);
                    } else {
                        VM_FUSED_FALLBACK();
                    }
                    sp += rsize + 16;
                    c.sp = sp;
                    CountBranch();
                    pc = taken ? ip->target : pc + 1;
                    VM_NEXT_FUSED();
                }
                case VMOP_F_ELEM_GET:
                l_VMOP_F_ELEM_GET : {
                    // The element a number, a boolean, a string or a struct that is no accessor: pushed as
                    // the element read's fast path pushes it (a string with a reference more); anything
                    // else goes the index record's way.
                    if (const RValue* L = c.localSlots) {
                        double d = L[ip->slot].val;
                        int32_t index;
                        RValueArray* a = L[ip->slot3].Kind() == KIND_ARRAY ? L[ip->slot3].pArray : nullptr;
                        if (a && L[ip->slot].kind == KIND_NUMBER &&
                            (ip->kind == 0 || ConstantOperator(ip->kind, d, ip->slot2)) &&
                            IndexBelow(d, a->length, &index)) {
                            const RValue* e = &a->pItems[index];
                            const uint32_t k = e->Kind();
                            if (k == KIND_NUMBER || k == KIND_BOOL || e->kind == KIND_STRING ||
                                (e->kind == KIND_STRUCT &&
                                 !(e->pObj && e->pObj->m_kind == OBJECT_KIND_ACCESSOR))) {
                                if constexpr (!kDebug) {
                                    // a[i] op= x (a[k] += 1, a[i] = a[i] * y), the read marked when the
                                    // index was built: the element's number updated where it lies when
                                    // the operator's record and the store of the same element would
                                    // take it on their own fast paths.
                                    if (const int32_t n =
                                            ip->target == VME_UPDATE
                                                ? ElementUpdateRecords(c, *ip, a, &a->pItems[index])
                                                : 0) {
                                        c.sp = sp;
                                        VM_NEXT_FUSED_SKIP(n - 1);
                                    }
                                    // A number or a boolean that the records right after take at once
                                    // (marked when the index was built): as those records' own fast
                                    // paths take it, the element never pushed. Whatever they would
                                    // leave to their general way (a NaN difference, a counted value to
                                    // replace, a store that grows or copies the array) pushes it.
                                    if (ip->target > VME_UPDATE && (k == KIND_NUMBER || k == KIND_BOOL)) {
                                        const int32_t len = ip->kind == 0 ? 3 : 5;
                                        const VMInsn* x = ip + len;
                                        const double v = e->val;
                                        double diff;
                                        switch (ip->target) {
                                        case VME_TEST: // conv.v.b; bt/bf: more than a half is true
                                            ReadNumberElement(a);
                                            c.sp = sp;
                                            CountBranch();
                                            pc = (v > 0.5) == (x[1].op == VMOP_BT) ? x[1].target
                                                                                   : pc + len + 1;
                                            VM_NEXT_FUSED();
                                        case VME_COMPARE_UNDER: { // the value under it, compared with it
                                            uint32_t ku;
                                            double u;
                                            memcpy(&ku, sp + 12, 4);
                                            memcpy(&u, sp, 8);
                                            diff = u - v;
                                            if ((ku | e->kind) != KIND_NUMBER || diff != diff) break;
                                            ReadNumberElement(a);
                                            sp += 16;
                                            c.sp = sp;
                                            CountBranch();
                                            pc = ShapeTaken(x->kind, diff, g_CompareEpsilon) ? x->target
                                                                                             : pc + len + 1;
                                            VM_NEXT_FUSED();
                                        }
                                        case VME_COMPARE_LOCAL: { // compared with a local pushed after it
                                            const RValue& y = L[x->slot];
                                            diff = v - y.val;
                                            if ((y.kind | e->kind) != KIND_NUMBER || diff != diff) break;
                                            ReadNumberElement(a);
                                            c.sp = sp;
                                            CountBranch();
                                            pc = ShapeTaken(x[1].kind, diff, g_CompareEpsilon) ? x[1].target
                                                                                               : pc + len + 2;
                                            VM_NEXT_FUSED();
                                        }
                                        case VME_COMPARE_ELEMENT: { // with the element read after it
                                            // The other read's index, array and element as its record
                                            // takes them, then its compare's branch; anything either
                                            // would leave to its general way pushes this element.
                                            const RValue& xi = L[x->slot];
                                            double dx = xi.val;
                                            int32_t j;
                                            RValueArray* b = L[x->slot3].Kind() == KIND_ARRAY
                                                                 ? L[x->slot3].pArray
                                                                 : nullptr;
                                            if (!b || xi.kind != KIND_NUMBER ||
                                                (x->kind != 0 && !ConstantOperator(x->kind, dx, x->slot2)) ||
                                                !IndexBelow(dx, b->length, &j))
                                                break;
                                            const RValue* f = &b->pItems[j];
                                            diff = v - f->val;
                                            if ((e->kind | f->kind) != KIND_NUMBER || diff != diff) break;
                                            ReadNumberElement(a);
                                            ReadNumberElement(b);
                                            const int32_t len2 = x->kind == 0 ? 3 : 5;
                                            c.sp = sp;
                                            CountBranch();
                                            pc = ShapeTaken(x[len2].kind, diff, g_CompareEpsilon)
                                                     ? x[len2].target
                                                     : pc + len + len2 + 1;
                                            VM_NEXT_FUSED();
                                        }
                                        case VME_STORE_LOCAL: { // pop.v.v into a local that owns nothing
                                            RValue* slot = &c.localSlots[x->slot];
                                            if (IsCountedKind(slot->kind)) break;
                                            ReadNumberElement(a);
                                            memcpy(slot, e, 16);
                                            c.sp = sp;
                                            VM_NEXT_FUSED_SKIP(len);
                                        }
                                        case VME_STORE_ELEMENT: // into an element, as its record stores it
                                            ReadNumberElement(a);
                                            if (!StoreLocalElement(c, *x,
                                                                   reinterpret_cast<const uint8_t*>(e)))
                                                break;
                                            c.sp = sp;
                                            VM_NEXT_FUSED_SKIP(len + (x->kind == 0 ? 3 : 5) - 1);
                                        default: // t = a[i]; a[i] = a[j]; a[j] = t (VME_SWAP)
                                            if (int32_t n; ip->target == VME_SWAP &&
                                                           (n = SwapElements(c, *ip, a, index))) {
                                                c.sp = sp;
                                                VM_NEXT_FUSED_SKIP(n - 1);
                                            }
                                            break;
                                        }
                                    }
                                }
                                if (e->kind == KIND_STRING) {
                                    if constexpr (!kDebug) {
                                        if (ip->target > VME_UPDATE && ip->target != VME_STORE_LOCAL) {
                                            const int32_t next =
                                                TakeStringElement(c, *ip, pc, a, &a->pItems[index], sp);
                                            if (next >= 0) {
                                                sp = c.sp;
                                                pc = next;
                                                VM_NEXT_FUSED();
                                            }
                                        }
                                    }
                                    if constexpr (!kDebug) {
                                        // t = a[i] over a local that holds a string or nothing counted:
                                        // the string moved in with a reference more and the local's
                                        // old string released, as the push and the local's store leave
                                        // them. The store into a local, the common taker, is tested first.
                                        RValue* t;
                                        if ((__builtin_expect(ip->target == VME_STORE_LOCAL, 1) ||
                                             ip->target == VME_SWAP) &&
                                            ((t = &c.localSlots[ip[ip->kind == 0 ? 3 : 5].slot])->Kind() ==
                                                 KIND_STRING ||
                                             !IsCountedKind(t->kind))) {
                                            RValue old;
                                            memcpy(&old, t, 16);
                                            if (e->pString) ++e->pString->refcount;
                                            ReadNumberElement(a);
                                            memcpy(t, e, 16);
                                            if (old.Kind() == KIND_STRING) ReleaseStringRecord(old.pString);
                                            c.sp = sp;
                                            VM_NEXT_FUSED_SKIP(ip->kind == 0 ? 3 : 5);
                                        }
                                    }
                                    if (e->pString) ++e->pString->refcount;
                                }
                                if constexpr (!kDebug) {
                                    // a[i].x: the member pushed in place of the struct, as a local's
                                    // push reads p.x (the struct is never written to the stack).
                                    if (ip->target == VME_MEMBER && e->kind == KIND_STRUCT) {
                                        const int32_t len = ip->kind == 0 ? 3 : 5;
                                        const RValue* cell;
                                        if (ip[len].op == VMOP_PUSH_VAR &&
                                            (cell = StructOwnCell(e->pObj, MemberId(ip[len])))) {
                                            ReadNumberElement(a);
                                            if (__builtin_expect(PlainKindNumberFirst(cell->kind), 1)) {
                                                sp -= 16;
                                                memcpy(sp, cell, 16);
                                                c.sp = sp;
                                                VM_NEXT_FUSED_SKIP(len);
                                            }
                                            if (const int took =
                                                    CountedMemberPush(sp - 16, e->pObj, cell, ip[len + 1])) {
                                                sp -= 16;
                                                c.sp = sp;
                                                VM_NEXT_FUSED_SKIP(len + took - 1);
                                            }
                                        }
                                    }
                                }
                                ReadNumberElement(a);
                                sp -= 16;
                                memcpy(sp, e, 16);
                                VM_ELEMENT_DONE();
                            }
                        }
                    }
                    VM_ELEMENT_BY_INDEX();
                }
                case VMOP_F_ELEM_SET:
                l_VMOP_F_ELEM_SET : {
                    // A string, or a plain value over a string, out of line; a value of any other
                    // counted kind (a struct) goes the index record's way at once.
                    if (StoreLocalElement(c, *ip, sp) ||
                        (StringOrPlainAt(sp) && StoreLocalStringElement(c, *ip, sp))) {
                        sp += 16;
                        VM_ELEMENT_DONE();
                    }
                    VM_ELEMENT_BY_INDEX();
                }
                case VMOP_F_INDEX_ELEM:
                l_VMOP_F_INDEX_ELEM : {
                    // A number in range, as the conversion's inline path truncates it, then the access
                    // as after an index record; anything else runs the conversion as itself.
                    if constexpr (!kDebug) {
                        uint32_t kind;
                        double d;
                        int32_t index;
                        memcpy(&kind, sp + 12, 4);
                        memcpy(&d, sp, 8);
                        if ((kind & KIND_MASK) == KIND_NUMBER && IndexInRange(d, &index)) {
                            // A number or a boolean of a local's array: it takes the number's place on
                            // the stack as the read's fast path pushes it.
                            if (const RValue* L = c.localSlots; ip->sources == 1 && L) {
                                if (RValueArray* a = NumberElementAt(L[ip->slot3], index)) {
                                    const RValue* e = &a->pItems[index];
                                    ReadNumberElement(a);
                                    c.sp = sp;
                                    if ((e->kind | e->flags) == KIND_NUMBER) VM_NEXT_NUMBER_SKIP(1, e->val);
                                    memcpy(sp, e, 16);
                                    VM_NEXT_FUSED_SKIP(1);
                                }
                            }
                            sp += 12;
                            memcpy(sp, &index, 4);
                            c.sp = sp;
                            ip = &insns[pc];
                            c.current = pc++;
                            c.pc = pc;
                            goto element_step;
                        }
                    }
                    VM_FUSED_FALLBACK();
                }
                case VMOP_F_LOCAL_ELEM:
                l_VMOP_F_LOCAL_ELEM : {
                    // The local's value taken where the element record after it would take the pushed
                    // copy; whatever that record would leave to its general way runs the push as itself.
                    if (const RValue* L = c.localSlots) {
                        const VMInsn* el = ip + 1;
                        const int32_t len = el->kind == 0 ? 3 : 5;
                        const RValue& u = L[ip->slot];
                        if (ip->kind == 1) {
                            if (StoreLocalElement(c, *el, reinterpret_cast<const uint8_t*>(&u)) ||
                                (StringOrPlainAt(reinterpret_cast<const uint8_t*>(&u)) &&
                                 StoreLocalIntoElement(c, *el, u)))
                                VM_NEXT_FUSED_SKIP(len);
                        } else if (ip->kind == 3) {
                            // As the compare record's inline path compares two numbers, the value under
                            // it popped.
                            uint32_t kx;
                            double x;
                            memcpy(&kx, sp + 12, 4);
                            memcpy(&x, sp, 8);
                            const double diff = x - u.val;
                            if ((kx | u.kind) == KIND_NUMBER && diff == diff) {
                                sp += 16;
                                c.sp = sp;
                                CountBranch();
                                pc = ShapeTaken(el->kind, diff, g_CompareEpsilon) ? el->target : pc + 2;
                                VM_NEXT_FUSED();
                            }
                        } else if (RValueArray * a; u.kind == KIND_NUMBER) {
                            // As the read's compare with the value under its element.
                            if (const RValue* e = NumberElementOf(L, *el, &a)) {
                                const double diff = u.val - e->val;
                                if (diff == diff) {
                                    ReadNumberElement(a);
                                    CountBranch();
                                    pc = ShapeTaken(el[len].kind, diff, g_CompareEpsilon) ? el[len].target
                                                                                          : pc + len + 2;
                                    VM_NEXT_FUSED();
                                }
                            }
                        }
                    }
                    VM_FUSED_FALLBACK();
                }
                case VMOP_F_JUMP:
                l_VMOP_F_JUMP:
                    // Counted as the branch record counts it; the pump, which may stop the code, sees the
                    // position that record publishes.
                    if (__builtin_expect(
                            (++g_VMBranchCount & g_VMPumpMask.load(std::memory_order_relaxed)) == 0, 0)) {
                        c.sp = sp;
                        c.current = pc - 1;
                        c.pc = pc;
                        PumpMessagesFromLoop();
                    }
                    pc = ip->target;
                    VM_NEXT_FUSED();
                case VMOP_F_POPZ:
                l_VMOP_F_POPZ : {
                    // As the drop's own record takes a value whose release does nothing.
                    uint32_t k;
                    memcpy(&k, sp + 12, 4);
                    if (!ReleaseDoesWork(k) && (k & KIND_MASK) != KIND_UNSET) {
                        sp += 16;
                        c.sp = sp;
                        VM_NEXT_FUSED_SKIP(0);
                    }
                    VM_FUSED_FALLBACK();
                }
                case VMOP_F_LOCAL_SWITCH:
                l_VMOP_F_LOCAL_SWITCH:
                    if constexpr (!kDebug) {
                        // A number in the local pushed as its own record pushes it, then the copy run at
                        // once, the position published as its dispatch publishes it; anything else, or a
                        // table a later verification dropped, the records one by one.
                        const RValue* L = c.localSlots;
                        if (L && ip[1].op == VMOP_DUP && ip[1].slot3 > 0 && L[ip->slot].kind == KIND_NUMBER) {
                            sp -= 16;
                            memcpy(sp, &L[ip->slot], 16);
                            c.sp = sp;
                            ++ip;
                            c.current = pc++;
                            c.pc = pc;
                            goto l_VMOP_DUP;
                        }
                    }
                    VM_FUSED_FALLBACK();
                case VMOP_F_GLOBAL_ELEM:
                l_VMOP_F_GLOBAL_ELEM : {
                    if constexpr (!kDebug) {
                        const int32_t next = GlobalElementRecords(c, *ip, pc, sp);
                        if (next >= 0) {
                            sp = c.sp;
                            pc = next;
                            VM_NEXT_FUSED();
                        }
                    }
                    VM_ELEMENT_BY_INDEX();
                }
                case VMOP_F_LOCAL_K:
                l_VMOP_F_LOCAL_K : {
                    // The local a number: its result as the constant's record computes it on the pushed
                    // copy, stored where that record stores it, taken by an accumulation after it, or
                    // pushed; anything else (a remainder by 0 too) runs the push as itself.
                    const RValue* L = c.localSlots;
                    if (L && L[ip->slot].kind == KIND_NUMBER) {
                        const VMInsn* k = ip + 1;
                        double a = L[ip->slot].val;
                        if (ConstantOperator<true>(k->kind, a, k->slot2)) {
                            if (k->vflags & VMF_STORES) {
                                RValue* S = c.localSlots;
                                if (!IsCountedKind(S[k->target].kind)) {
                                    PutNumber(&S[k->target], a);
                                    VM_NEXT_FUSED_SKIP(3);
                                }
                            } else {
                                VM_ACCUMULATE(2, a);
                                VM_COMPARE_NUMBER(2, 0, a);
                            }
                            sp -= 16;
                            c.sp = sp;
                            VM_NEXT_NUMBER_SKIP(2, a);
                        }
                    }
                    VM_FUSED_FALLBACK();
                }
                case VMOP_F_CMP_LK:
                l_VMOP_F_CMP_LK : {
                    const RValue* L = c.localSlots;
                    if (ip->sources == 1) {
                        // A string local against a string constant made before: ordered where both
                        // lie, with no reference taken or dropped.
                        RValueString* k;
                        if (L && L[ip->slot].kind == KIND_STRING && (k = StringConstantMade(ip->slot2))) {
                            const bool taken =
                                OrderTaken(ip->kind, StringRecordsOrder(L[ip->slot].pString, k));
                            CountBranch();
                            pc = taken ? ip->target : pc + 4;
                            VM_NEXT_FUSED();
                        }
                    } else if (L && L[ip->slot].kind == KIND_NUMBER) {
                        VM_BRANCH_ON_DIFF(L[ip->slot].val - static_cast<double>(ip->slot2), 0, 4);
                    }
                    VM_FUSED_FALLBACK();
                }
                case VMOP_F_PUSHK_V:
                l_VMOP_F_PUSHK_V : {
                    // As the conversions of the integer item give it.
                    if (ip->sources == 1) {
                        // Stored at once into an element (a[i] = 0, flags[j] = false), as the element's
                        // record stores it; a store it leaves to its general way takes the value pushed.
                        const int32_t len = ip->kind == 0 ? 2 : 3;
                        const VMInsn* st = ip + len;
                        RValue k;
                        if (ip->kind == 1) {
                            k.val = ip->slot2 > 0 ? 1.0 : 0.0;
                            k.flags = 0;
                            k.kind = KIND_BOOL;
                        } else {
                            k.val = ip->slot2;
                            k.flags = 0;
                            k.kind = KIND_NUMBER;
                        }
                        if (StoreLocalElement(c, *st, reinterpret_cast<const uint8_t*>(&k)))
                            VM_NEXT_FUSED_SKIP(ip->slot3);
                    }
                    if (ip->kind != 0) {
                        if (ip->kind >= 2 && !c.frames.empty()) {
                            // Returned at once (return 0, return true), as the return's record leaves the
                            // call.
                            c.current = pc + 1 + (ip->kind & 1);
                            const CallerPosition to = LeaveFrame(c);
                            if (ip->kind == 3)
                                VM_RESUME_CALLER(
                                    to,
                                    (sp -= 16, StoreValueWhole(sp, ip->slot2 > 0 ? 0x3FF0000000000000u : 0u,
                                                               uint64_t{KIND_BOOL} << 32)));
                            VM_RESUME_CALLER(to, PushNumber(sp, ip->slot2));
                        }
                        if (ip->kind & 1) {
                            sp -= 16;
                            StoreValueWhole(sp, ip->slot2 > 0 ? 0x3FF0000000000000u : 0u,
                                            uint64_t{KIND_BOOL} << 32);
                            c.sp = sp;
                            VM_NEXT_FUSED_SKIP(2);
                        }
                    }
                    VM_STORE_NUMBER(2, ip->slot2); // x = k
                    PushNumber(sp, ip->slot2);
                    c.sp = sp; // the next fused operation may fall back to a handler of the context's
                    VM_NEXT_FUSED_SKIP(1);
                }
                case VMOP_F_CMPK_B:
                l_VMOP_F_CMPK_B : {
                    // The value on top (verified) against the constant; NaN differences and other values
                    // take the full comparison.
                    uint32_t kl;
                    memcpy(&kl, sp + 12, 4);
                    if (kl == KIND_NUMBER) {
                        double a;
                        memcpy(&a, sp, 8);
                        VM_BRANCH_ON_DIFF(a - static_cast<double>(ip->slot2), 1, 2);
                    }
                    VM_FUSED_FALLBACK();
                }
                case VMOP_F_ARG_SUBI:
                l_VMOP_F_ARG_SUBI : {
                    if (static_cast<size_t>(c.sp - c.block) < kStackMargin + 64) {
                        c.pc = pc - 1; // run it again once the top of the loop has grown the stack
                        goto top;
                    }
                    if (ip->slot < c.argc && c.args[ip->slot].kind == KIND_NUMBER) {
                        if constexpr (!kDebug) {
                            // Compared with the value under it and branched on (sources 1), as the compare
                            // record's inline path does it; NaN differences and other values take it.
                            uint32_t kx;
                            memcpy(&kx, sp + 12, 4);
                            if (ip->sources == 1 && kx == KIND_NUMBER) {
                                double x;
                                memcpy(&x, sp, 8);
                                VM_BRANCH_ON_DIFF(x - (c.args[ip->slot].val - ip->slot2), 1, 4);
                            }
                        }
                        PushNumber(sp, c.args[ip->slot].val - ip->slot2);
                        c.sp = sp; // the next fused operation may fall back to a handler of the context's
                        VM_NEXT_FUSED_SKIP(2);
                    }
                    VM_FUSED_FALLBACK();
                }
                case VMOP_F_ADDI_CMP_B:
                l_VMOP_F_ADDI_CMP_B : {
                    RValue* L = c.localSlots;
                    if (L && ip->kind != 0) {
                        // The counter's own step, then its test against its bound (kind: the compare's op,
                        // while the compare is still that): the step and the test as the two records take
                        // them, the counter written first; a bound that is no number, or a NaN difference,
                        // goes on to the compare's own record.
                        RValue* counterSlot = &L[ip->slot];
                        const VMInsn* cmp = ip + 4;
                        if (counterSlot->kind == KIND_NUMBER && cmp->op == ip->kind) {
                            double counter = counterSlot->val + ip->slot3;
                            PutNumber(counterSlot, counter);
                            double bound;
                            if (cmp->op == VMOP_F_CMP_LA) {
                                if (cmp->slot2 >= c.argc || c.args[cmp->slot2].kind != KIND_NUMBER)
                                    goto step_on;
                                bound = c.args[cmp->slot2].val;
                            } else if (cmp->op == VMOP_F_CMP_LL) {
                                // Either local may be the counter (lo < hi, stepping either end).
                                if ((L[cmp->slot].kind | L[cmp->slot2].kind) != KIND_NUMBER) goto step_on;
                                bound = L[cmp->slot2].val;
                                counter = L[cmp->slot].val;
                            } else {
                                bound = cmp->slot2;
                            }
                            {
                                const double diff = counter - bound;
                                if (__builtin_expect(cmp->kind == 1, 1)) {
                                    // Below (the usual shape): one compare with the band's edge, whose
                                    // unordered outcome tells a NaN difference apart.
                                    const double edge = -g_CompareEpsilon;
                                    if (__builtin_isless(diff, edge)) {
                                        CountBranch();
                                        pc = cmp->target;
                                        VM_NEXT_FUSED();
                                    }
                                    if (__builtin_isgreaterequal(diff, edge)) {
                                        CountBranch();
                                        pc += 7; // past the compare's four records
                                        VM_NEXT_FUSED();
                                    }
                                } else if (diff == diff) {
                                    const bool taken = ShapeTaken(cmp->kind, diff);
                                    CountBranch();
                                    pc = taken ? cmp->target : pc + 7;
                                    VM_NEXT_FUSED();
                                }
                            }
                        step_on:
                            // The compare's own record, as the step's fallback reaches it.
                            ip = cmp;
                            pc += 4;
                            goto* kOps[cmp->op];
                        }
                    }
                    if (L) {
                        RValue *a = &L[ip->slot], *d = &L[ip->slot2];
                        // A number read, a slot that owns nothing written (the number itself, in a
                        // counter's own step).
                        if (a->kind == KIND_NUMBER && (a == d || !IsCountedKind(d->kind))) {
                            chained = a->val + ip->slot3;
                            PutNumber(d, chained);
                            goto step_compare;
                        }
                    }
                    c.pc = pc;
                    c.current = pc - 1;
                    op = VMOP_F_LOCAL_ADDI;
                    goto redo;
                }
                step_compare : {
                    // The number just written into the local of the step at ip (this record, or a local add
                    // marked for it) is in `chained`. On to the compare four records on, as if arrived there
                    // from a fused op (a compare that a later entry's verification found malformed runs as
                    // itself). A compare of that local with a constant, an argument or a local is taken
                    // here; a NaN difference goes on to the compare's own.
                    const double counter = chained;
                    ip += 4;
                    pc += 4;
                    if (ip->slot == ip[-4].slot2) {
                        if (ip->op == VMOP_F_CMP_LI) VM_STEP_TAIL(counter, ip->slot2);
                        if (ip->op == VMOP_F_CMP_LA && ip->slot2 < c.argc &&
                            c.args[ip->slot2].kind == KIND_NUMBER)
                            VM_STEP_TAIL(counter, c.args[ip->slot2].val);
                        if (ip->op == VMOP_F_CMP_LL && c.localSlots[ip->slot2].kind == KIND_NUMBER)
                            VM_STEP_TAIL(counter, c.localSlots[ip->slot2].val);
                    }
                    if (ip->op >= VMOP_F_LOCAL_ADD) goto* kOps[ip->op];
                    c.pc = pc - 1;
                    VM_DISPATCH();
                }
                case VMOP_F_RET_ARG:
                l_VMOP_F_RET_ARG : {
                    c.pc = pc;
                    c.current = pc - 1;
                    // A counted argument takes the two records (its copy would keep the value in memory).
                    if (!c.frames.empty() && ip->slot < c.argc && !IsCountedKind(c.args[ip->slot].kind)) {
                        RValue v;
                        memcpy(&v, &c.args[ip->slot], 16);
                        VM_RESUME_CALLER(LeaveFrame(c), PushV(sp, v));
                    }
                    op = ip->fusedOp;
                    goto redo;
                }
                case VMOP_F_ADD_RET:
                l_VMOP_F_ADD_RET : {
                    c.pc = pc;
                    c.current = pc - 1;
                    double a, b;
                    if (NumberOperands(c.sp, 16, a, b) && !c.frames.empty() &&
                        NumberOperator(ip->kind, a, b)) {
                        c.sp += 32;
                        VM_RESUME_CALLER(LeaveFrame(c), PushNumber(sp, a));
                    }
                    op = ip->fusedOp;
                    goto redo;
                }
                case VMOP_PUSH_ARG:
                l_VMOP_PUSH_ARG : {
                    // A plain argument is copied straight onto the stack: a value made in between would
                    // live in memory (the copy of a counted one takes its address) and the push wait on it.
                    // A struct is copied bare too, as a local's push copies it (the value stack is no
                    // container the collector is told of), and a string takes its reference here.
                    uint32_t ak;
                    if (ip->slot < c.argc && !IsCountedKind(ak = c.args[ip->slot].kind)) {
                        sp -= 16;
                        memcpy(sp, &c.args[ip->slot], 16);
                    } else if (ip->slot < c.argc && (ak & KIND_MASK) == KIND_STRUCT) {
                        // A member of the struct read right after it (v.x), as DirectRead reads it: the
                        // member pushed in place of the struct, which is never written to the stack.
                        if constexpr (!kDebug) {
                            const RValue* cell;
                            if (ip[1].op == VMOP_PUSH_VAR && ip[1].member == VMM_TARGET &&
                                (cell = StructOwnCell(c.args[ip->slot].pObj, MemberId(ip[1])))) {
                                if (__builtin_expect(PlainKindNumberFirst(cell->kind), 1)) {
                                    sp -= 16;
                                    memcpy(sp, cell, 16);
                                    VM_NEXT_SKIP(1);
                                }
                                if (const int took =
                                        CountedMemberPush(sp - 16, c.args[ip->slot].pObj, cell, ip[2])) {
                                    sp -= 16;
                                    VM_NEXT_SKIP(took);
                                }
                            }
                        }
                        sp -= 16;
                        memcpy(sp, &c.args[ip->slot], 16);
                    } else if (ip->slot < c.argc && (ak & KIND_MASK) == KIND_STRING) {
                        sp -= 16;
                        memcpy(sp, &c.args[ip->slot], 16);
                        if (RValueString* r = c.args[ip->slot].pString) ++r->refcount;
                    } else {
                        RValue v;
                        if (ip->slot < c.argc)
                            CopyValue(&v, &c.args[ip->slot]);
                        else
                            SetUndef(&v);
                        PushV(sp, v);
                    }
                    if constexpr (!kDebug) {
                        c.sp = sp; // as for a local's push: a fused record after it is entered directly
                        VM_NEXT_FUSED_SKIP(0);
                    }
                    VM_NEXT();
                }
                case VMOP_PUSH_CONST:
                l_VMOP_PUSH_CONST : {
                    int t = (ip->word >> 16) & 0xF;
                    switch (t) {
                    case 0:
                    case 3:
                        Push8(sp, &ip->imm.l);
                        break;
                    case 1: // a float item is 4 bytes, as the operators read it
                    case 2:
                    case 4:
                        Push4(sp, ip->imm.i);
                        break;
                    case 6: {
                        RValueString* r = StringConstant(c, ip->imm.i);
                        // A literal string used as a value: the conversion after it (conv.s.v, as every
                        // join of a literal has) runs here, one dispatch less. A debugger sees both records.
                        if constexpr (!kDebug) {
                            if (ip[1].op == VMOP_CONV && ((ip[1].word >> 16) & 0xFF) == 0x56 &&
                                !(ip[1].word & 0xF00)) {
                                sp -= 16;
                                StoreValueWhole(sp, reinterpret_cast<uintptr_t>(r),
                                                uint64_t{KIND_STRING} << 32);
                                VM_NEXT_SKIP(1);
                            }
                        }
                        Push8(sp, &r);
                        break;
                    }
                    case 7: {
                        // A text of the list the debugger sent with its expression; none reads as "".
                        int32_t k = ip->imm.i;
                        const char* t = g_DebuggerStrings && k >= 0 && k < g_DebuggerStringCount
                                            ? g_DebuggerStrings[k]
                                            : nullptr;
                        RValueString* r = NewStringRecord(t ? t : "");
                        Push8(sp, &r);
                        break;
                    }
                    case 15:
                        Push4(sp, static_cast<int16_t>(ip->word & 0xFFFF));
                        break;
                    default:
                        Fatal(c, "Push :: Execution Error - Instruction malformed");
                    }
                    VM_NEXT_SKIP(0);
                }
                case VMOP_PUSH_LOCAL:
                l_VMOP_PUSH_LOCAL : {
                    // A struct is copied bare: the value stack is no container the collector is told of.
                    // A string takes its reference here, as CopyValue would. A number in the slot array
                    // (most reads) is copied after one kind test, then a struct after one more (a test
                    // of either kind at once let the compiler test for the struct first).
                    const RValue* L = c.localSlots;
                    uint32_t lk;
                    if (L && __builtin_expect((lk = L[ip->slot].Kind()) == KIND_NUMBER, 1)) {
                    push_plain_local:
                        sp -= 16;
                        memcpy(sp, &L[ip->slot], 16);
                    } else if (L && lk == KIND_STRUCT) {
                        // A member of the struct read right after it (p.x), as DirectRead reads it: the
                        // member pushed in place of the struct, which is never written to the stack.
                        if constexpr (!kDebug) {
                            const RValue* cell;
                            if (ip[1].op == VMOP_PUSH_VAR && ip[1].member == VMM_TARGET &&
                                (cell = StructOwnCell(L[ip->slot].pObj, MemberId(ip[1])))) {
                                if (__builtin_expect(PlainKindNumberFirst(cell->kind), 1)) {
                                    sp -= 16;
                                    memcpy(sp, cell, 16);
                                    VM_NEXT_SKIP(1);
                                }
                                if (const int took =
                                        CountedMemberPush(sp - 16, L[ip->slot].pObj, cell, ip[2])) {
                                    sp -= 16;
                                    VM_NEXT_SKIP(took);
                                }
                            }
                        }
                        goto push_plain_local;
                    } else if (L && lk == KIND_STRING) {
                        if constexpr (!kDebug) {
                            uint8_t* top;
                            if (ip[1].op == VMOP_CALL_BUILTIN && ip[1].builtinKept == VMK_MEASURE &&
                                (top = MeasureLocalString(c, ip[1], &L[ip->slot], sp))) {
                                sp = top;
                                VM_NEXT_SKIP(1);
                            }
                        }
                        sp -= 16;
                        memcpy(sp, &L[ip->slot], 16);
                        if (RValueString* r = L[ip->slot].pString) ++r->refcount;
                    } else {
                        RValue v;
                        RValue* slot = L ? &c.localSlots[ip->slot] : LocalRef(c, ip->slot);
                        if (!slot || slot->Kind() == KIND_UNSET) {
                            int32_t id = static_cast<int32_t>(ip->imm.u & 0x07FFFFFF);
                            Fatal(c, "local variable %s(%d) not set before reading it.",
                                  Variable_GetName(id) ? Variable_GetName(id) : "", id);
                        }
                        memcpy(&v, slot, 16);
                        if (v.Kind() == KIND_STRING) {
                            if (v.pString) ++v.pString->refcount;
                        } else if (IsCountedKind(v.kind) && v.Kind() != KIND_STRUCT) {
                            CopyValue(&v, slot);
                        }
                        PushV(sp, v);
                    }
                    // A variable read often follows (a member of this struct, p.x, or an operand of the
                    // same expression): a whole read of a plain value runs here, one dispatch less. A
                    // debugger sees both records.
                    if constexpr (!kDebug) {
                        uint8_t* read;
                        if (ip[1].op == VMOP_PUSH_VAR && (read = DirectRead(c, sp, ip[1]))) {
                            sp = read;
                            VM_NEXT_SKIP(1);
                        }
                        // An operand of a fused record after it (an operator taking it with a local or a
                        // constant): straight there, the position kept in registers.
                        c.sp = sp;
                        VM_NEXT_FUSED_SKIP(0);
                    }
                    VM_NEXT();
                }
                case VMOP_POP_LOCAL:
                l_VMOP_POP_LOCAL : {
                    RValue v = PopV(sp);
                    RValue* slot = c.localSlots ? &c.localSlots[ip->slot] : LocalRef(c, ip->slot);
                    c.sp = sp;
                    if (slot) {
                        // A string the local held (the last value of a loop's temporary, mostly) is
                        // dropped straight.
                        // A struct holds nothing to release.
                        if (slot->Kind() == KIND_STRING)
                            ReleaseStringRecord(slot->pString);
                        else if (IsCountedKind(slot->kind) && slot->Kind() != KIND_STRUCT)
                            FreeValue(slot);
                        *slot = v; // ownership moves into the slot
                    } else {
                        FreeValue(&v);
                    }
                    VM_NEXT_SKIP(0);
                }
                case VMOP_PUSH_VAR:
                l_VMOP_PUSH_VAR:
                    if (uint8_t* read = DirectRead(c, sp, *ip)) {
                        sp = read;
                        // An operand of a fused record after it: straight there, as after a local's push.
                        if constexpr (!kDebug) {
                            c.sp = sp;
                            VM_NEXT_FUSED_SKIP(0);
                        }
                    } else if (!PushElementFast(c, sp, *ip)) {
                        PushVariable(c, *ip);
                        sp = c.sp;
                    }
                    VM_NEXT_SKIP(0);
                case VMOP_PUSH_GLOBAL:
                l_VMOP_PUSH_GLOBAL : {
                    int32_t id = static_cast<int32_t>(ip->imm.u & 0x07FFFFFF);
                    RValue out;
                    SetUnset(&out);
                    GetGlobalVariable(id, WholeValueIndex, &out, false, false);
                    if (out.Kind() == KIND_UNSET)
                        Fatal(c, "global variable name '%s' index (%d) not set before reading it.",
                              Variable_GetName(id) ? Variable_GetName(id) : "", id);
                    PushV(sp, out);
                    VM_NEXT_SKIP(0);
                }
                case VMOP_PUSH_BUILTIN:
                l_VMOP_PUSH_BUILTIN : {
                    int32_t id = static_cast<int32_t>(ip->imm.u & 0x07FFFFFF);
                    if (id >= g_BuiltinVariableCount)
                        Fatal(c, "DoPushBuiltin :: variable index is out of range %d max is %d", id,
                              g_BuiltinVariableCount);
                    RValue out;
                    memset(&out, 0, sizeof out);
                    GetBuiltinVariable(nullptr, id, WholeValueIndex, &out);
                    PushV(sp, out);
                    VM_NEXT_SKIP(0);
                }
                case VMOP_PUSH_I:
                l_VMOP_PUSH_I:
                    Push4(sp, static_cast<int16_t>(ip->word & 0xFFFF));
                    VM_NEXT_SKIP(0);
                element_step:
                    // An element read or write whose index the record before made (not while a debugger
                    // watches): its fast path straight, everything else through its own handler.
                    __attribute__((unused));
                    if (ip->op == VMOP_POP ? PopElementFast<true>(c, sp, *ip)
                                           : PushElementFast<true>(c, sp, *ip)) {
                        c.sp = sp;
                        VM_NEXT_FUSED_SKIP(0);
                    }
                    goto* kOps[ip->op];
                case VMOP_POP:
                l_VMOP_POP:
                    // A member-class record is a whole variable's store, which the element store never
                    // takes: what DirectWrite leaves of it (a string, mostly) goes straight on.
                    if (!DirectWrite(c, sp, *ip) &&
                        ((ip->member & (VMM_STORE | VMM_TARGET_STORE)) || !PopElementFast(c, sp, *ip))) {
                        // A string goes out of line: an element store's (an index on the stack, no chain)
                        // or a member-class record's.
                        if (!PopStringValue(c, *ip)) PopVariable(c, *ip);
                        sp = c.sp;
                    }
                    VM_NEXT_SKIP(0);
                case VMOP_DUP:
                l_VMOP_DUP:
                    if constexpr (!kDebug) {
                        // dup.v 0 (a switch's value kept for each case's test, mostly): the value copied
                        // as CopyValue copies it, a string with one reference more; anything else
                        // counted takes Dup. The frame has room for the verified stack.
                        if (ip->slot3 > 0) {
                            // A switch's jump table (see BuildCaseTables; a copy of dup.v 0 before a
                            // case's test): the band round a number holds one integer at most, whose
                            // case's target it takes, the tests before it counted as branches; else on
                            // past the last case's test, all counted. A NaN goes on to the tests.
                            uint32_t k;
                            memcpy(&k, sp + 12, 4);
                            double a;
                            memcpy(&a, sp, 8);
                            const double eps = g_CompareEpsilon;
                            if (k == KIND_NUMBER && eps < 0.25 && a == a) {
                                const int32_t* hit =
                                    CaseTaken(c.index->caseTables.data() + (ip->slot3 - 1), a, eps);
                                CountFewBranches(static_cast<uint32_t>(hit[1]));
                                pc = hit[0];
                                VM_NEXT_FUSED();
                            }
                        }
                        if ((ip->word & 0x00FFFFFFu) == 0x00050000u) {
                            uint32_t k;
                            memcpy(&k, sp + 12, 4);
                            if (k == KIND_NUMBER && ip[1].op == VMOP_F_CMPK_B) {
                                // A case's test right after (push.i k; set.i.v; bt or bf): the value
                                // compared where it lies, as that record compares the copy it would pop;
                                // a test not taken followed by the next case's copy and test goes on to
                                // that one here. A NaN difference runs the copy as itself.
                                double a;
                                memcpy(&a, sp, 8);
                                for (;;) {
                                    const VMInsn* test = ip + 1;
                                    const double diff = a - static_cast<double>(test->slot2);
                                    if (diff != diff) break;
                                    CountBranch();
                                    if (ShapeTaken(test->kind, diff)) {
                                        pc = test->target;
                                        VM_NEXT_FUSED();
                                    }
                                    const VMInsn* next = test + 3; // past the test's three records
                                    if (next->op != VMOP_DUP || (next->word & 0x00FFFFFFu) != 0x00050000u ||
                                        next[1].op != VMOP_F_CMPK_B) {
                                        pc += 3;
                                        VM_NEXT_FUSED();
                                    }
                                    ip = next;
                                    pc += 4;
                                }
                            }
                            if (k == KIND_STRING || !IsCountedKind(k)) {
                                if (k == KIND_STRING) {
                                    RValueString* r;
                                    memcpy(&r, sp, 8);
                                    if (r) ++r->refcount;
                                }
                                sp -= 16;
                                memcpy(sp, sp + 16, 16);
                                c.sp = sp;
                                VM_NEXT_FUSED_SKIP(0);
                            }
                        }
                    }
                    Dup(c, ip->word);
                    sp = c.sp;
                    VM_NEXT_SKIP(0);
                case VMOP_CONV:
                l_VMOP_CONV:
                    if (((ip->word >> 16) & 0xFF) == 0x52 && !(ip->word & 0xF00)) {
                        // An integer item to a number value, in place: the item's 4 bytes become the
                        // value's 16.
                        int32_t n;
                        memcpy(&n, sp, 4);
                        sp -= 12;
                        PutNumber(sp, n);
                    } else if (((ip->word >> 16) & 0xFF) == 0x56 && !(ip->word & 0xF00)) {
                        // A string item (its record) to a string value, in place: the value takes the
                        // item's reference.
                        RValueString* r = LoadRecord(sp);
                        sp -= 8;
                        StoreValueWhole(sp, reinterpret_cast<uintptr_t>(r), uint64_t{KIND_STRING} << 32);
                    } else if (((ip->word >> 16) & 0xFF) == 0x25 && !(ip->word & 0x300)) {
                        // A number value to a 4-byte integer (an array index, mostly): inline when the
                        // number is in range, as the full conversion would truncate it.
                        uint32_t kind;
                        double d;
                        memcpy(&kind, sp + 12, 4);
                        memcpy(&d, sp, 8);
                        if ((kind & KIND_MASK) == KIND_NUMBER && d > -2147483648.0 && d < 2147483648.0) {
                            sp += 12;
                            int32_t n = static_cast<int32_t>(d);
                            memcpy(sp, &n, 4);
                        } else {
                            Conv(c, ip->word);
                            sp = c.sp;
                        }
                    } else if (((ip->word >> 16) & 0xFF) == 0x45 && !(ip->word & 0xF00) &&
                               NumberOrBoolAt(sp)) {
                        // A number or boolean value to a boolean item (a test of an element read): more
                        // than a half is true, as in the full conversion; nothing to release.
                        double d;
                        memcpy(&d, sp, 8);
                        sp += 12;
                        const int32_t b = d > 0.5;
                        // A branch on the answer right after (`if (a[i])`) is taken here, as a compare's
                        // is (not while a debugger watches each step).
                        // (A record always follows: the end record closes every unit.)
                        const VMInsn* next = &insns[pc];
                        if (!kDebug && (next->op == VMOP_BT || next->op == VMOP_BF)) {
                            sp += 4;
                            c.sp = sp;
                            CountBranch();
                            pc = (b != 0) == (next->op == VMOP_BT) ? next->target : pc + 1;
                            VM_NEXT();
                        }
                        memcpy(sp, &b, 4);
                    } else if (((ip->word >> 16) & 0xFF) == 0x42 && !(ip->word & 0xF00)) {
                        // An integer item to a boolean item, in place: above zero is true.
                        int32_t n;
                        memcpy(&n, sp, 4);
                        n = n > 0;
                        memcpy(sp, &n, 4);
                    } else if (((ip->word >> 16) & 0xFF) == 0x54 && !(ip->word & 0xF00)) {
                        // A boolean item to a boolean value, in place.
                        int32_t b;
                        memcpy(&b, sp, 4);
                        sp -= 12;
                        StoreValueWhole(sp, b ? 0x3FF0000000000000u : 0u, uint64_t{KIND_BOOL} << 32);
                    } else if ((ip->word & 0xF00) || !NumberConversion(sp, (ip->word >> 16) & 0xFF)) {
                        Conv(c, ip->word);
                        sp = c.sp;
                    }
                    VM_NEXT_SKIP(0);
                case VMOP_ARITH:
                l_VMOP_ARITH : {
                    // A number value with a number value, a double or an integer constant on the right (typed
                    // mode): the common operators inline, with the general path's results; everything else in
                    // Arith.
                    uint32_t w = ip->word, types = w & 0x00FF0F00u;
                    if (types == 0x00550000u || types == 0x00520000u || types == 0x00500000u) {
                        size_t rsize = types == 0x00550000u ? 16 : types == 0x00500000u ? 8 : 4;
                        double a, b;
                        if (NumberOperands(sp, rsize, a, b) && NumberOperatorInline((w >> 24) & 0x1F, a, b)) {
                            // Written whole (the left operand was a number value already): the next
                            // record mostly reads the 16 bytes at once, which a partial write would
                            // keep waiting.
                            sp += rsize;
                            // The value under the operands the left of an operator whose result goes into a
                            // local after it (a sum of products, s = s + x * y): the two records run here,
                            // as their fast path runs them, the result never pushed.
                            if constexpr (!kDebug) {
                                const VMInsn* as = ip + 1;
                                if (as->op == VMOP_F_ARITH_STORE) {
                                    RValue* L = c.localSlots;
                                    uint32_t kacc;
                                    double acc;
                                    memcpy(&kacc, sp + 28, 4);
                                    memcpy(&acc, sp + 16, 8);
                                    if (as->slot3 == 16 && as[1].op == VMOP_POP_LOCAL &&
                                        kacc == KIND_NUMBER && L && !IsCountedKind(L[as[1].slot].kind) &&
                                        NumberOperator(as->kind, acc, a)) {
                                        PutNumber(&L[as[1].slot], acc);
                                        sp += 32;
                                        c.sp = sp;
                                        VM_NEXT_FUSED_SKIP(2);
                                    }
                                }
                            }
                            PutNumber(sp, a);
                            VM_NEXT_SKIP(0);
                        }
                    }
                    // Two string values joined here, without the general path's frame.
                    if (!JoinStringValues(c, w)) Arith(c, w);
                    sp = c.sp;
                    VM_NEXT_SKIP(0);
                }
                case VMOP_SET:
                l_VMOP_SET : {
                    // Two numbers, or a number and an integer or a double constant: compared inline, and
                    // a branch on the answer right after is taken here (not while a debugger watches each
                    // step).
                    uint32_t w = ip->word, types = w & 0x00FF0000u;
                    int kind = (w >> 8) & 0xF;
                    if ((types == 0x00550000u || types == 0x00520000u || types == 0x00500000u) && kind >= 1 &&
                        kind <= 6) {
                        size_t rsize = types == 0x00550000u ? 16 : types == 0x00500000u ? 8 : 4;
                        double a, b;
                        bool res, answered = false;
                        if (NumberOperands(sp, rsize, a, b) && a - b == a - b) {
                            sp += rsize + 16;
                            res = CompareKind(kind, a - b);
                            answered = true;
                        } else if (int order; rsize == 16 && StringValuesOrder(sp, &order)) {
                            static const uint8_t kShapes[7] = {0, 1, 1 | 2, 2, 1 | 4, 2 | 4, 4};
                            sp += 32;
                            res = OrderTaken(kShapes[kind], order);
                            answered = true;
                        }
                        if (answered) {
                            // (A record always follows: the end record closes every unit.)
                            const VMInsn* next = &insns[pc];
                            if (!kDebug && (next->op == VMOP_BT || next->op == VMOP_BF)) {
                                c.sp = sp;
                                CountBranch();
                                pc = res == (next->op == VMOP_BT) ? next->target : pc + 1;
                            } else {
                                Push4(sp, res);
                            }
                            VM_NEXT();
                        }
                    }
                    {
                        bool res = Compare(c, w);
                        sp = c.sp;
                        Push4(sp, res);
                    }
                    VM_NEXT_SKIP(0);
                }
                case VMOP_B:
                l_VMOP_B:
                    CountBranch();
                    c.pc = pc = ip->target;
                    VM_NEXT();
                case VMOP_BT:
                l_VMOP_BT:
                    if (Pop4(sp)) c.pc = pc = ip->target;
                    c.sp = sp;
                    CountBranch();
                    VM_NEXT();
                case VMOP_BF:
                l_VMOP_BF:
                    if (!Pop4(sp)) c.pc = pc = ip->target;
                    c.sp = sp;
                    CountBranch();
                    VM_NEXT();
                case VMOP_CALL_BUILTIN:
                l_VMOP_CALL_BUILTIN : {
                    int32_t argc = static_cast<int16_t>(ip->word & 0xFFFF);
                    if (argc < 0 || argc > kMaxArgs || 16 * static_cast<size_t>(argc) > c.FromTop(c.sp))
                        Fatal(c, "DoCall :: argument count %d is out of range", argc);
                    // A kept kernel moves neither the position nor the code: the next record at once.
                    if (CallKeptKernel(c, *ip, argc)) {
                        sp = c.sp;
                        VM_NEXT();
                    }
                    CallBuiltin(c, ip->imm.i, argc);
                    VM_DISPATCH();
                }
                case VMOP_CALL_SCRIPT:
                l_VMOP_CALL_SCRIPT : {
                    // The direct call: a bytecode script whose arguments are all given and 8-byte aligned
                    // (see ResolveDirectCall) is entered without the general path's lookups, padding and
                    // alignment work, the position kept in registers.
                    if (ip->callEpoch != g_CodeEpoch) ResolveDirectCall(*ip);
                    CCode* code = ip->callCode;
                    VMPredecoded* idx = ip->callIndex;
                    int32_t argc = static_cast<int16_t>(ip->word & 0xFFFF);
                    // The arguments lie on the caller's own stack (the record's verified depth holds them,
                    // see ResolveDirectCall), and the room checked holds the callee's locals too.
                    // (A record whose callee is not entered directly keeps an index no room holds.)
                    if ((reinterpret_cast<uintptr_t>(sp) & 7) || g_RunnerOptions.trace ||
                        !c.frames.HasRoom() ||
                        sp - c.block - idx->callBytes < static_cast<ptrdiff_t>(kStackMargin + 64))
                        goto l_VMOP_CALL;
                    Frame& f = c.frames.PushWithRoom();
                    StartFrame(f, 0);
                    f.returnPc = pc;
                    f.caller = c;
                    f.argsEnd = sp + 16 * static_cast<ptrdiff_t>(argc);
                    insns = idx->insns.data();
                    c.code = code;
                    c.index = idx;
                    c.insns = insns;
                    c.args = reinterpret_cast<RValue*>(sp);
                    c.argc = argc;
                    g_ArrayOwner = reinterpret_cast<intptr_t>(c.self);
                    // A unit without locals runs without a locals object, as one that asks for none:
                    // every read or write of a local by id finds no slot either way. The others keep
                    // their locals in unset slots on the stack below the arguments, the floor below
                    // them (see LocalsObjectOf).
                    c.locals = nullptr;
                    if (idx->localCount == 0) {
                        c.localSlots = nullptr;
                        c.localsHeld = kLocalsLent;
                    } else {
                        uint8_t* slots = sp - 16 * static_cast<size_t>(idx->localCount);
                        // At least one slot: the first is written without the loop's test.
                        const uint64_t unset = static_cast<uint64_t>(KIND_UNSET) << 32;
                        StoreValueWhole(slots, 0, unset);
                        for (uint8_t* at = slots + 16; at != sp; at += 16)
                            StoreValueWhole(at, 0, unset);
                        sp = slots;
                        c.localSlots = reinterpret_cast<RValue*>(slots);
                        c.localsHeld = kLocalsOnStack;
                    }
                    c.floor = sp;
                    // Offset 0 is always the first instruction (verified with the index): its record is the
                    // first, taken without turning a number into an address.
                    pc = 0;
                    if constexpr (kDebug) {
                        c.pc = 0;
                        VM_NEXT();
                    } else {
                        ip = insns;
                        VM_RUN_NEXT_IP();
                    }
                }
                case VMOP_CALL:
                l_VMOP_CALL : {
                    int32_t argc = static_cast<int16_t>(ip->word & 0xFFFF);
                    // A function value's call (type 5) tries the direct entry first: it takes only a count
                    // its callee was checked with, on the caller's verified stack (see EnterMethodDirect),
                    // and leaves anything else as it found it for the tests below.
                    if ((ip->word & 0x400F0000u) == 0x00050000u)
                        if (const VMPredecoded* idx = EnterMethodDirect(c, *ip, argc)) {
                            // The callee's first record at once, as the direct script call runs it: the
                            // entry checked the room its records need.
                            if constexpr (!kDebug) {
                                sp = c.sp;
                                pc = 0;
                                insns = idx->insns.data();
                                ip = insns;
                                VM_RUN_NEXT_IP();
                            }
                            break;
                        }
                    if (argc < 0 || argc > kMaxArgs || 16 * static_cast<size_t>(argc) > c.FromTop(c.sp))
                        Fatal(c, "DoCall :: argument count %d is out of range", argc);
                    int t1 = (ip->word >> 16) & 0xF;
                    if (!(ip->word & 0x40000000u)) {
                        if (t1 != 5) Fatal(c, "DoCall :: Execution Engine type error");
                        CallValue(c, argc);
                        break;
                    }
                    if (t1 != 2) Fatal(c, "DoCall :: Execution Engine type error");
                    int32_t m = ip->imm.i;
                    if (m == 499999) {
                        if (argc < 1) Fatal(c, "DoCall :: argument count %d is out of range", argc);
                        RValue first = PopV(c.sp);
                        m = ValueToInt32(&first);
                        FreeValue(&first);
                        --argc;
                    }
                    if (m >= 0 && m < 100000)
                        CallBuiltin(c, m, argc);
                    else if (m >= 100000 && m < 500000)
                        CallScriptIndex(c, m - 100000, argc);
                    else if (m >= FUNCTION_INDEX_EXTENSION_BASE)
                        CallExtensionIndex(c, m - FUNCTION_INDEX_EXTENSION_BASE, argc);
                    else
                        Fatal(c, "call to non-existent script\n");
                    VM_DISPATCH();
                }
                case VMOP_PUSHENV:
                l_VMOP_PUSHENV:
                    PushEnv(c, *ip);
                    VM_DISPATCH();
                case VMOP_POPENV:
                l_VMOP_POPENV:
                    PopEnv(c, *ip);
                    VM_DISPATCH();
                case VMOP_RET:
                l_VMOP_RET:
                    if (((ip->word >> 16) & 0xF) == 5 && !c.frames.empty() && !(ip->vflags & VMF_LEFTOVERS)) {
                        RValue v = PopV(c.sp);
                        VM_RESUME_CALLER(LeaveFrame(c), PushV(sp, v));
                    }
                    Ret(c, *ip);
                    VM_DISPATCH();
                case VMOP_EXIT:
                l_VMOP_EXIT:
                    if (c.frames.empty()) {
                        c.pc = c.End();
                        return;
                    }
                    // A callee entered at an offset past its code reaches its end with its stack empty:
                    // the items the end was verified with (on the path falling into it) were never pushed.
                    if ((ip->vflags & VMF_LEFTOVERS) && c.sp < c.floor) ReleaseLeftovers(c, c.current, false);
                    {
                        // A nested function that ran off its end returns 0, anything else undefined.
                        RValue result;
                        if (ip->word == 0xFFFFFFFFu)
                            InitReal(&result, 0);
                        else
                            SetUndef(&result);
                        VM_PopFrame(c);
                        PushV(c.sp, result);
                    }
                    if (c.made) c.sp = GiveMade(c, c.sp);
                    VM_DISPATCH();
                case VMOP_POPZ:
                l_VMOP_POPZ:
                    if (((ip->word >> 16) & 0xF) == 5) {
                        // A value whose release does nothing (a switch's number, a call's unused
                        // result) dropped here; anything else (and an unset value's error) in PopNull.
                        uint32_t k;
                        memcpy(&k, sp + 12, 4);
                        if (!ReleaseDoesWork(k) && (k & KIND_MASK) != KIND_UNSET) {
                            sp += 16;
                            VM_NEXT_SKIP(0);
                        }
                    }
                    PopNull(c, ip->word);
                    sp = c.sp;
                    VM_NEXT_SKIP(0);
                case VMOP_BREAK:
                l_VMOP_BREAK : {
                chain_step:
                    __attribute__((unused));
                    int16_t step = static_cast<int16_t>(ip->word & 0xFFFF);
                    if (step == -2) {
                        // pushaf, as ArrayChainFast takes it, here: each read of a grid's cell ends in one.
                        int32_t index;
                        memcpy(&index, sp, 4);
                        RValue container, out;
                        memcpy(&container, sp + 4, 16);
                        // A number in range (most cells of a grid) is copied here, as ReadElementFast
                        // copies it; every other element takes that call.
                        if (RValueArray* a = NumberElementAt(container, index)) {
                            ReadNumberElement(a);
                            if (!IsBorrowedRow(container)) ReleaseArrayValue(container);
                            sp += 4;
                            memcpy(sp, &a->pItems[index], 16);
                            if constexpr (!kDebug) {
                                c.sp = sp;
                                VM_NEXT_FUSED_SKIP(0);
                            }
                            VM_NEXT();
                        }
                        if (ReadElementFast(&container, index, &out)) {
                            if (!IsBorrowedRow(container)) ReleaseArrayValue(container);
                            sp += 4;
                            memcpy(sp, &out, 16);
                            if constexpr (!kDebug) {
                                c.sp = sp;
                                VM_NEXT_FUSED_SKIP(0);
                            }
                            VM_NEXT();
                        }
                    } else if (step == -4) {
                        // A handle whose store comes a few records on (kind 1: nothing between can
                        // change what it names) keeps its element for that store.
                        RValue* element;
                        heldElement = nullptr;
                        if (PushElementHandleFast(sp, &element)) {
                            if (!kDebug && ip->kind == 1) {
                                heldElement = element;
                                memcpy(&heldHandle, sp, 8);
                            }
                            VM_NEXT_SKIP(0);
                        }
                    } else if (step == -3) {
                        RValue* element = nullptr;
                        if (!kDebug && ip->kind == 1 && heldElement) {
                            uint64_t handle;
                            memcpy(&handle, sp + 4, 8);
                            if (handle == heldHandle) element = heldElement;
                        }
                        heldElement = nullptr;
                        RValue container;
                        memcpy(&container, sp + 4, 16);
                        if (element && container.kind != KIND_PTR) element = nullptr;
                        if (!element) element = ResolveArrayElementHandle(&container);
                        if (StoreThroughElementFast(sp, element)) VM_NEXT_SKIP(0);
                    } else if (uint8_t* at = sp; ArrayChainFast(at, *ip)) {
                        // On a copy: the stack position itself never has its address taken by a routine
                        // left out of line, so it stays in a register through the whole loop.
                        sp = at;
                        VM_NEXT_SKIP(0);
                    }
                    if (step == -2 || step == -4) OwnBorrowedRow(sp + 4);
                    Break(c, *ip);
                    VM_DISPATCH();
                }
                case VMOP_BAD:
                l_VMOP_BAD:
                    Malformed(c, *ip);
                default:
                    Fatal(c, "Unknown instruction %08x", ip->word);
                }
            }
        } catch (ZPKWLException& e) {
            g_VMCurrentContext = &c;
            RValue value;
            CopyValue(&value, &e.Value());
            bool caught = CatchHere(c, value);
            FreeValue(&value);
            if (!caught) throw;
        }
    }
}
#undef VM_NEXT_FUSED
#undef VM_NEXT_FUSED_SKIP
#undef VM_ELEMENT_DONE
#undef VM_ELEMENT_BY_INDEX
#undef VM_NEXT_SKIP
#undef VM_RUN_NEXT_IP
#undef VM_CHECK_SEQUENCE
#undef VM_CHAIN_STEP_AFTER
#undef VM_STORE_NUMBER
#undef VM_ACCUMULATE
#undef VM_RETURN_NUMBER
#undef VM_FUSED_FALLBACK
#undef VM_DISPATCH
#undef VM_DISPATCH_HERE
#undef VM_NEXT
#undef VM_CHECK_DEPTH
#undef VM_CMP_TAIL
#undef VM_STEP_TAIL
#undef VM_BRANCH_ON_DIFF

// ---------------------------------------------------------------------------------------------
// Collector roots: what running contexts hold outside collected objects. The value stack mixes
// 4-, 8- and 16-byte items without a record of their types, so it is scanned conservatively: every
// 4-byte position whose 8-byte word is the address of a live collected object (or of a live array
// record) keeps that object. Candidates are checked against the collector's own table, so a stale or
// chance match never reaches an object that does not exist. The candidates are gathered first and
// the table is walked once against them: a step costs nothing beyond that walk, and no walk at all
// when nothing is held (no sorted copy of every live object per step).

class RootCandidates {
  public:
    void Keep(const void* p) { Add(reinterpret_cast<uintptr_t>(p)); }
    void KeepValue(const RValue& v) {
        uint32_t k = v.Kind();
        if (k == KIND_STRUCT || k == KIND_ACCESSOR || k == KIND_ARRAY) Keep(v.pObj);
    }
    // A call's locals: the object itself when it is a collected one, and what its slots hold.
    void KeepLocals(const ZPObjectBase* o) {
        if (!o) return;
        if (o->m_gcSlot >= 0) {
            Keep(o);
            return;
        }
        if (o->m_slots)
            for (uint32_t i = 0; i < o->m_slotCount; ++i)
                KeepValue(o->m_slots[i]);
    }
    // A direct call's locals on the stack, each value as a locals object's slot is kept.
    void KeepStackLocals(const VMCallState& s) {
        if (s.localsHeld == kLocalsOnStack)
            for (int32_t i = 0; i < s.index->localCount; ++i)
                KeepValue(s.localSlots[i]);
    }
    void Scan(const uint8_t* from, const uint8_t* to) {
        for (const uint8_t* p = from; p + 8 <= to; p += 4) {
            uintptr_t w;
            memcpy(&w, p, 8);
            Add(w);
        }
    }
    // Marks every live object (or the owner of every live array record) that a candidate names.
    void MarkFound() {
        if (m_candidates.empty()) return;
        std::sort(m_candidates.begin(), m_candidates.end());
        m_candidates.erase(std::unique(m_candidates.begin(), m_candidates.end()), m_candidates.end());
        const uintptr_t low = m_candidates.front(), high = m_candidates.back();
        auto named = [&](uintptr_t address) {
            return address >= low && address <= high &&
                   std::binary_search(m_candidates.begin(), m_candidates.end(), address);
        };
        const int32_t cap = GCObjectTable::Capacity();
        for (int32_t i = 0; i < cap; ++i) {
            ZPObjectBase* o = GCObjectTable::Get(i);
            if (!o) continue;
            bool held = named(reinterpret_cast<uintptr_t>(o));
            if (!held && o->m_kind == OBJECT_KIND_ARRAY) {
                RValueArray* a = static_cast<GCArrayThing*>(o)->m_array;
                held = a && named(reinterpret_cast<uintptr_t>(a));
            }
            if (held) GCPushGray(o, true);
        }
    }

  private:
    void Add(uintptr_t address) {
        if (address && !(address & 3)) m_candidates.push_back(address);
    }
    std::vector<uintptr_t> m_candidates;
};

void MarkInterpreterRoots() {
    if (!g_VMCurrentContext && g_PendingException.Kind() != KIND_STRUCT &&
        g_PendingException.Kind() != KIND_ARRAY)
        return;
    RootCandidates live;
    live.KeepValue(g_PendingException);
    live.Keep(g_ArrayWriteContainer);
    for (VMContext* c = g_VMCurrentContext; c; c = c->outer) {
        live.Keep(c->self);
        live.Keep(c->other);
        live.KeepLocals(c->locals);
        live.KeepStackLocals(*c);
        live.Keep(c->savedHolder);
        live.KeepValue(c->result);
        // The value stack from its top down to the arguments the context was started with.
        if (c->sp && c->block) live.Scan(c->sp, c->Top());
        for (size_t i = 0; i < c->frames.size(); ++i) {
            const Frame& f = c->frames[i];
            live.Keep(f.caller.self);
            live.Keep(f.caller.other);
            live.KeepLocals(f.caller.locals);
            live.KeepStackLocals(f.caller);
            if (f.extras & kFramePrototype) live.Keep(f.savedPrototype);
            for (const TryRecord* t = FrameTries(f); t; t = t->prev) {
                live.Keep(t->self);
                live.Keep(t->other);
            }
        }
        for (const TryRecord* t = c->baseTries; t; t = t->prev) {
            live.Keep(t->self);
            live.Keep(t->other);
        }
    }
    live.MarkFound();
}

bool g_Installed = false;

bool CodePositionHook(ScriptErrorPosition* out) {
    VMContext* c = g_VMCurrentContext;
    if (!c || !c->code) return false;
    out->unitName = UnitName(c->code);
    out->self = c->self;
    out->other = c->other;
    out->hasLineMap = false;
    DebugPair pair;
    if (c->code->m_lineMap && c->index &&
        LineMap_FindEntry(c->code->m_lineMap, c->insns[c->current].offset, &pair)) {
        out->hasLineMap = true;
        out->line = DebugInfo_GetLine(&pair, c->code->m_sourceText, nullptr);
        out->functionName = UnitName(c->code);
        out->sourceLine = DebugInfo_GetSourceLineText(&pair, c->code->m_sourceText);
    }
    return true;
}

void TryHook(int catchPosition, int finallyPosition) {
    VMContext* c = g_VMCurrentContext;
    if (!c) return;
    TryRecord* t = new TryRecord{};
    t->prev = c->Tries();
    t->self = c->self;
    t->other = c->other;
    // The intrinsic's two arguments are on the stack while it runs; the handler's position is the
    // stack without them.
    t->handlerFromTop = c->FromTop(c->sp) - 32;
    t->catchPos = catchPosition;
    t->finallyPos = finallyPosition;
    t->argc = c->argc;
    t->index = c->index;
    t->site = c->current;
    c->Tries() = t;
    if (!c->frames.empty()) c->frames.back().extras |= kFrameTries;
    ++g_ScriptTryDepth;
}

void TryUnhook() {
    VMContext* c = g_VMCurrentContext;
    if (!c || !c->Tries()) return;
    TryRecord* t = c->Tries();
    c->Tries() = t->prev;
    c->self = t->self;
    c->other = t->other;
    --g_ScriptTryDepth;
    delete t;
}

bool ExecHook(CCode* code, CInstance* self, CInstance* other, RValue* result) {
    // A script called from native code runs with the arguments handed to it; other code with those
    // of the innermost interpreted call (none outside bytecode).
    const CodeArguments given = g_PendingCodeArguments;
    g_PendingCodeArguments = {-1, nullptr};
    if (given.argc >= 0) return VM_ExecCode(code, self, other, result, nullptr, given.argc, given.args);
    VMContext* c = g_VMCurrentContext;
    return VM_ExecCode(code, self, other, result, nullptr, c ? c->argc : 0, c ? c->args : nullptr);
}

int CallMethodHook(CInstance* self, CInstance* other, RValue* result, CScriptRef* method, int argc,
                   RValue* args) {
    if (!method || !method->m_script || !method->m_script->GetCode()) return 0;
    CCode* code = method->m_script->GetCode();
    CInstance* s = self;
    if (method->m_boundSelf.Kind() == KIND_STRUCT && method->m_boundSelf.pObj)
        s = reinterpret_cast<CInstance*>(method->m_boundSelf.pObj);
    VM_ExecCode(code, s, other, result, nullptr, argc, args);
    return 0;
}

// An exception raised while interpreted code with a try record runs unwinds to that record.
bool DispatchHook() {
    for (VMContext* x = g_VMCurrentContext; x; x = x->outer) {
        bool any = x->baseTries != nullptr;
        for (size_t k = 0; k < x->frames.size(); ++k)
            any = any || FrameTries(x->frames[k]) != nullptr;
        if (any) throw ZPKWLException(g_PendingException);
    }
    return false;
}

void Install() {
    if (g_Installed) return;
    g_Installed = true;
    g_VMDispatchException = DispatchHook;
    g_VMExecCode = ExecHook;
    g_ScriptErrorHooks.codePosition = CodePositionHook;
    g_VMTryHook = TryHook;
    g_VMTryUnhook = TryUnhook;
    g_VMCallMethod = CallMethodHook;
    GCAddRootWalker(MarkInterpreterRoots);
}

} // namespace

void VM_Init() {
    Install();
    VM_DebugInit();
}

void VM_RequestPump() {
    g_VMPumpMask.store(0, std::memory_order_relaxed);
}

void VM_FatalError(VMContext* context, const char* format, ...) {
    char msg[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(msg, sizeof msg, format, ap);
    va_end(ap);
    g_ErrorRaised = 1;
    if (g_SuppressErrors) {
        if (context) StopAtError(*context);
        return;
    }
    ReportScriptError(msg, true, true);
    g_VMExitProcess(-1);
    if (context) StopAtError(*context); // the replaced exit returned (tests)
}

bool VM_CurrentPosition(const char** unitName, int32_t* line) {
    ScriptErrorPosition p{};
    if (!CodePositionHook(&p)) return false;
    if (unitName) *unitName = p.unitName;
    if (line) *line = p.hasLineMap ? p.line : -1;
    return true;
}

namespace {
bool ExecCode(CCode* code, CInstance* self, CInstance* other, RValue* result, ZPObjectBase* locals,
              int32_t argc, RValue* args, bool watch) {
    Install();
    if (!code || !code->m_code || code->m_code->length <= 0 || !code->m_code->instructions) return true;
    if (NativeStackLeft() < kNativeStackReserve) {
        ReportStackOverflow(UnitName(code));
        return true;
    }
    if (g_RunnerOptions.trace) DebugConsole->Output("script = %s\n", UnitName(code));
    VMPredecoded* index = VerifiedIndex(nullptr, code);
    if (!index) return true;
    VMContext c;
    c.watch = watch;
    if (watch) {
        // The debugger's expressions run on a small block of their own.
        c.block = static_cast<uint8_t*>(MemAlloc(kWatchStack + kSlack, __FILE__, __LINE__, false));
        c.pooled = false;
        c.size = kWatchStack;
    } else if (!g_BlockPool.empty()) {
        c.block = static_cast<uint8_t*>(g_BlockPool.back());
        g_BlockPool.pop_back();
        c.pooled = true;
    } else {
        c.block = static_cast<uint8_t*>(MemAlloc(kInitialStack + kSlack, __FILE__, __LINE__, false));
        c.pooled = true;
    }
    if (!watch) c.size = kInitialStack;
    if (argc < 0) argc = 0;
    int32_t n = code->m_argsCount > argc ? code->m_argsCount : argc;
    if (16u * static_cast<size_t>(n) + 0x1000 > c.size) {
        size_t need = 16u * static_cast<size_t>(n) + 0x1000;
        if (c.pooled)
            g_BlockPool.push_back(c.block);
        else
            MemFree(c.block);
        c.size = need;
        c.block = static_cast<uint8_t*>(MemAlloc(need + kSlack, __FILE__, __LINE__, false));
        c.pooled = false;
    }
    memset(c.Top() - 16, 0, 16 + kSlack);
    // Arguments at the high end (the last 16 bytes stay free), copied bit for bit: the caller keeps
    // ownership.
    uint8_t* argBase = c.Top() - 16 - 16u * static_cast<size_t>(n);
    RValue* myArgs = reinterpret_cast<RValue*>(argBase);
    if (argc > 0 && args) memcpy(myArgs, args, 16u * static_cast<size_t>(argc));
    for (int32_t i = (args ? argc : 0); i < n; ++i)
        SetUndef(&myArgs[i]);
    intptr_t savedOwner = g_ArrayOwner;
    c.args = myArgs;
    c.argc = n;
    g_ArrayOwner = reinterpret_cast<intptr_t>(self);
    c.sp = argBase;
    c.initialSp = argBase;
    c.floor = argBase;
    c.self = self;
    c.other = other;
    c.outer = g_VMCurrentContext;
    if (c.outer) c.outer->inner = &c;
    g_VMCurrentContext = &c;
    EnterCode(c, code, index);
    if (locals) {
        c.locals = locals;
        c.localsHeld = kLocalsLent;
    } else if (code->m_flags & 4) {
        c.locals = nullptr;
        c.localsHeld = kLocalsLent;
    } else {
        c.locals = CreateLocalsObject(LocalsSlotsFor(c.index));
        c.localsHeld = kLocalsTaken;
    }
    SyncLocalSlots(c);
    bool unwinding = false;
    struct Cleanup {
        VMContext& c;
        intptr_t savedOwner;
        int32_t argc;
        RValue* callerArgs;
        bool& unwinding;
        ~Cleanup() {
            while (!c.frames.empty()) {
                Frame& f = c.frames.back();
                for (TryRecord* t = FrameTries(f); t;) {
                    TryRecord* p = t->prev;
                    --g_ScriptTryDepth;
                    delete t;
                    t = p;
                }
                f.tries = nullptr;
                if (unwinding)
                    UnwindFrame(c);
                else
                    VM_PopFrame(c);
            }
            c.made = nullptr;
            if (unwinding) ReleaseRunning(c, c.floor);
            for (TryRecord* t = c.baseTries; t;) {
                TryRecord* p = t->prev;
                --g_ScriptTryDepth;
                delete t;
                t = p;
            }
            DropWithRecords(c, 0, 0);
            FreeValue(&c.result);
            // Values left on the stack are released.
            if (!unwinding && callerArgs && argc > 0)
                memcpy(callerArgs, c.args, 16u * static_cast<size_t>(argc));
            if (c.localsHeld == kLocalsTaken) FreeLocals(c.locals);
            g_VMCurrentContext = c.outer;
            if (c.outer) c.outer->inner = nullptr;
            g_ArrayOwner = savedOwner;
            if (c.pooled)
                g_BlockPool.push_back(c.block);
            else
                MemFree(c.block);
        }
    } cleanup{c, savedOwner, argc, args, unwinding};
    try {
        EnsureFrameStack(c);
        if (watch || Debug_IsConnected() || g_VMWatchStepsLeft >= 0)
            Run<true>(c);
        else
            Run<false>(c);
    } catch (VMError&) {
        // A fatal error while errors are suppressed: the code stopped.
        c.sp = c.initialSp;
        return true;
    } catch (const std::bad_alloc& e) {
        // Memory ran out: the failure is reported (the game ends) and every running context stops,
        // releasing what it held; the outermost one returns to the event that ran it.
        unwinding = true;
        if (!dynamic_cast<const MemAllocFailed*>(&e)) MemReportExhaustion(0);
        if (c.outer) throw MemAllocFailed();
        MemReleaseExhaustionReserve();
        return true;
    } catch (...) {
        unwinding = true;
        throw;
    }
    // The result: what "ret" returned, else a value left on top when the code ended (the verified stack
    // says whether the top item is a value).
    if (c.hasResult) {
        c.hasResult = false;
        if (result) {
            FreeValue(result);
            *result = c.result;
            SetUndef(&c.result);
        }
    } else if (c.insns) {
        // A unit entered at an offset past its last instruction runs nothing: it reaches its end with an
        // empty stack, where the items the end was verified with (on the path falling into it) are not.
        const bool empty = c.sp >= c.floor;
        bool took = false;
        if (result && c.sp < c.floor && c.index->TopClass(c.current) == VMC_V) {
            FreeValue(result);
            memcpy(result, c.sp, 16);
            c.sp += 16;
            took = true;
        }
        if (!empty && (c.insns[c.current].vflags & VMF_LEFTOVERS)) ReleaseLeftovers(c, c.current, took);
    }
    c.sp = c.floor; // everything on the stack is released or handed over
    return true;
}
} // namespace

bool VM_ExecCode(CCode* code, CInstance* self, CInstance* other, RValue* result, ZPObjectBase* locals,
                 int32_t argc, RValue* args) {
    return ExecCode(code, self, other, result, locals, argc, args, false);
}

bool VM_DebugPosition(const CCode** code, int32_t* line, int32_t* depth) {
    VMContext* c = g_VMCurrentContext;
    if (!c || !c->code || !c->insns) return false;
    if (code) *code = c->code;
    if (line) *line = LineOf(c->code, c->insns[c->current].offset);
    if (depth) *depth = TotalDepth();
    return true;
}

bool VM_DebugFrame(VMDebugFrame* out) {
    VMContext* c = g_VMCurrentContext;
    if (!c || !c->code || !c->insns || !out) return false;
    out->code = c->code;
    out->offset = c->insns[c->current].offset;
    out->self = c->self;
    out->other = c->other;
    out->locals = LocalsObjectOf(*c);
    return true;
}

int32_t VM_DebugCallStack(VMDebugCall* out, int32_t capacity, const RValue** args, int32_t* argc) {
    VMContext* current = g_VMCurrentContext;
    if (args) *args = current ? current->args : nullptr;
    if (argc) *argc = current ? current->argc : 0;
    int32_t n = 0;
    auto add = [&](const VMDebugCall& call) {
        if (n < capacity && out) out[n] = call;
        ++n;
    };
    for (VMContext* c = current; c; c = c->outer) {
        if (c != current && c->code && c->insns)
            add({c->code, c->insns[c->current].offset, c->self, c->other, c->args, c->argc,
                 LocalsObjectOf(*c)});
        // The nested calls, innermost first: each frame holds where its caller stood.
        int32_t taken = 0;
        for (size_t i = c->frames.size(); i > 0 && taken < 100; --i, ++taken) {
            Frame& f = c->frames[i - 1];
            const int32_t at = f.returnPc > 0 ? f.returnPc - 1 : 0;
            const int32_t offset = f.caller.insns ? f.caller.insns[at].offset : 0;
            add({f.caller.code, offset, f.caller.self, f.caller.other, f.caller.args, f.caller.argc,
                 LocalsObjectOf(f.caller)});
        }
    }
    return n;
}

bool VM_EvaluateWatch(const uint8_t* bytecode, int32_t length, RValue* result, int64_t stepLimit,
                      int64_t* stepsUsed) {
    if (result) SetUndef(result);
    if (stepsUsed) *stepsUsed = 0;
    if (!bytecode || length <= 0) return false;
    ScriptErrorSuppressScope quiet;
    // An evaluation inside another (a condition met by a watch's code) draws on the outer budget.
    const int64_t outer = g_VMWatchStepsLeft;
    const int64_t budget =
        outer >= 0 ? std::min(outer, std::max<int64_t>(stepLimit, 0)) : std::max<int64_t>(stepLimit, 0);
    g_VMWatchStepsLeft = budget;
    struct BudgetScope {
        int64_t outer, budget;
        int64_t* used;
        ~BudgetScope() {
            const int64_t ran = budget - std::max<int64_t>(g_VMWatchStepsLeft, 0);
            if (used) *used = ran;
            g_VMWatchStepsLeft = outer >= 0 ? std::max<int64_t>(outer - ran, 0) : -1;
        }
    } budgetScope{outer, budget, stepsUsed};
    CCode code(0x7FFFFFFF, 0);
    code.m_name = "watch";
    code.m_flags = 0;
    code.m_code = new VMBuffer();
    code.m_code->CopyFrom(bytecode, length);
    VMPredecoded* idx = VMBuffer_BuildIndex(code.m_code);
    // The innermost running context lends its self, other and (a copy of) its locals; without one a
    // private struct stands in for the instance.
    VMContext* inner = g_VMCurrentContext;
    CInstance* self = inner ? inner->self : nullptr;
    CInstance* other = inner ? inner->other : nullptr;
    if (!inner) {
        ZPObjectBase* own = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
        self = other = reinterpret_cast<CInstance*>(own);
    }
    ZPObjectBase* locals = CreateLocalsObject(LocalsSlotsFor(idx));
    if (inner && inner->index && locals->m_slots) {
        for (size_t i = 0; i < idx->localIds.size() && i < locals->m_slotCount; ++i) {
            RValue* from = LocalById(*inner, idx->localIds[i]);
            if (from && from->Kind() != KIND_UNSET) CopyValue(&locals->m_slots[i], from);
        }
    }
    RValue out;
    SetUndef(&out);
    bool ok = true;
    try {
        ExecCode(&code, self, other, &out, locals, 0, nullptr, true);
    } catch (ZPKWLException&) {
        ok = false;
    } catch (VMError&) {
        ok = false;
    }
    FreeLocals(locals);
    ok = ok && !quiet.Raised();
    if (ok && result)
        *result = out;
    else
        FreeValue(&out);
    return ok;
}

CInstance* VM_CurrentSelf() {
    return g_VMCurrentContext ? g_VMCurrentContext->self : nullptr;
}

bool VM_CurrentArguments(int32_t* argc, RValue** args) {
    const VMContext* c = g_VMCurrentContext;
    if (!c) return false;
    *argc = c->argc;
    *args = c->args;
    return true;
}
