// Calls between bytecode scripts answer the same whether a call record enters its callee directly or
// through the general call (which the trace option sends every call to): recursion with locals, fewer
// or more arguments than the callee declares, counted values passed, kept in globals and arrays and
// released, a collection in the middle of a call, the frames the debugger lists, an error raised in a
// callee, and code the runner starts from inside a call (which runs with that call's arguments).
#include <string>
#include <vector>
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Function/Function_Type.h"
#include "Files/Run/Run_CommandLine.h"
#include "vm/vm_fixture.h"

namespace vm_call_test {

// What each vm_frames call saw: the innermost call's argument count and first argument, then the
// units of the callers the debugger lists, innermost first.
std::vector<std::string> g_Seen;
void VmFrames(RValue& r, CInstance*, CInstance*, int, RValue*) {
    VMDebugCall calls[32];
    const RValue* args = nullptr;
    int32_t argc = 0;
    int32_t n = VM_DebugCallStack(calls, 32, &args, &argc);
    std::string s = "argc=" + std::to_string(argc);
    if (argc > 0 && args[0].Kind() == KIND_NUMBER)
        s += " a0=" + std::to_string(static_cast<int>(args[0].val));
    for (int32_t i = 0; i < n && i < 32; ++i)
        s += std::string(" ") + (calls[i].code ? calls[i].code->m_name : "?");
    g_Seen.push_back(s);
    AssignReal(&r, n);
}

void VmCollect(RValue& r, CInstance*, CInstance*, int, RValue*) {
    bool headless = g_GCHeadless;
    g_GCHeadless = false;
    GCCollectNow();
    g_GCHeadless = headless;
    AssignReal(&r, 0);
}

// Records the reference count of its string argument's record.
void VmRefs(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    int32_t refs =
        argc > 0 && args[0].Kind() == KIND_STRING && args[0].pString ? args[0].pString->refcount : -1;
    g_Seen.push_back("refs=" + std::to_string(refs));
    AssignReal(&r, 0);
}

// Whether an array holder is set for the next element store.
void VmHolder(RValue& r, CInstance*, CInstance*, int, RValue*) {
    g_Seen.push_back(g_ArrayWriteContainer ? "holder=set" : "holder=none");
    AssignReal(&r, 0);
}

// The locals the debugger shows: the running call's, then those of each caller it lists, innermost
// first ("-" for a call without a locals object); numbers, and "u" for a local not set yet.
std::string LocalsText(const ZPObjectBase* o) {
    if (!o || !o->m_slots) return " -";
    std::string s;
    for (uint32_t i = 0; i < o->m_slotCount; ++i) {
        const RValue& v = o->m_slots[i];
        s += v.Kind() == KIND_NUMBER  ? " " + std::to_string(static_cast<int>(v.val))
             : v.Kind() == KIND_UNSET ? std::string(" u")
                                      : " kind" + std::to_string(v.Kind());
    }
    return s;
}
void VmLocals(RValue& r, CInstance*, CInstance*, int, RValue*) {
    VMDebugFrame here;
    std::string s = "here";
    if (VM_DebugFrame(&here)) s += LocalsText(here.locals);
    VMDebugCall calls[32];
    int32_t n = VM_DebugCallStack(calls, 32, nullptr, nullptr);
    s += " | callers";
    for (int32_t i = 0; i < n && i < 32; ++i)
        s += LocalsText(calls[i].locals);
    g_Seen.push_back(s);
    AssignReal(&r, 0);
}

// Records the member x of self and of other ("g" for the global object, "?" for anything else).
std::string MemberX(CInstance* who) {
    ZPObjectBase* o = reinterpret_cast<ZPObjectBase*>(who);
    if (o == g_GlobalObject) return "g";
    RValue* x = o ? ObjectOwnMember(o, Variable_FindOrAdd("x")) : nullptr;
    return x && x->Kind() == KIND_NUMBER ? std::to_string(static_cast<int>(x->val)) : "?";
}
void VmSelfOther(RValue& r, CInstance* self, CInstance* other, int, RValue*) {
    g_Seen.push_back("self=" + MemberX(self) + " other=" + MemberX(other));
    AssignReal(&r, 0);
}

// Runs the unit "peek" as the runner runs a code unit from native code (an inherited event, say).
CCode* g_Peek = nullptr;
void VmExecPeek(RValue& r, CInstance* self, CInstance* other, int, RValue*) {
    g_VMExecCode(g_Peek, self, other, &r);
}

// The struct {x: 7} left on the stack.
const std::string kMakeStruct = "    call @@NewKWLObject@@ 0\n    dup.v 0\n    pushenv struct e0\n"
                                "    push.i 7\n    conv.i.v\n    pop.v.v self.x\ne0: popenv t0\n    b g0\n"
                                "t0: b e0\ng0:\n";

// A struct {x: X} in the local NAME.
std::string StructInLocal(const char* name, int x) {
    return std::string("    call @@NewKWLObject@@ 0\n    pop.v.v local.") + name + "\n    push.l " + name +
           "\n    push.i " + std::to_string(x) + "\n    conv.i.v\n    pop.v.v target.x\n";
}

// The method value of the unit FN bound to the struct in local TO ("undefined": bound to nothing) in the
// variable INTO.
std::string MethodInto(const char* fn, const char* to, const char* into) {
    return std::string("    pushref ") + fn + "\n" +
           (strcmp(to, "undefined") == 0 ? std::string("    call vm_undefined 0\n")
                                         : std::string("    push.l ") + to + "\n") +
           "    call method 2\n    pop.v.v " + into + "\n";
}

// The string "ab", made at run time, in local s.
const std::string kStringInLocal =
    "    push.s \"a\"\n    conv.s.v\n    push.s \"b\"\n    conv.s.v\n    add.v.v\n"
    "    pop.v.v local.s\n";

// The result kept in local r while vm_refs reports the count of s, then returned.
const std::string kResultAfterRefs =
    "    pop.v.v local.r\n    push.l s\n    call vm_refs 1\n    popz.v\n    push.l r\n    ret.v\n";

struct CallCase {
    const char* name;
    std::string program; // runs "main" with the argument 5
    const char* result;  // the result as Describe gives it
    std::vector<std::string> seen;
    const char* error; // a text the error report has (null: no error)
};

std::string Describe(const RValue& v) {
    if (v.Kind() == KIND_NUMBER) return std::to_string(v.val);
    if (v.Kind() == KIND_STRING) return "\"" + Text(v) + "\"";
    return "kind " + std::to_string(v.Kind());
}

// Callees of 1 to 5 arguments (takeN answers 0), then main calls each with a string made at run time
// (held by local.s) in every argument position, numbers in the others, and has vm_refs report the
// string's count after each call: a return releases each argument once, whichever position it is in.
std::string ArgumentsReleased() {
    std::string p;
    for (int n = 1; n <= 5; ++n)
        p += ".code take" + std::to_string(n) + " args=" + std::to_string(n) +
             "\n    push.i 0\n    conv.i.v\n    ret.v\n";
    p += ".code main args=1\n    push.s \"a\"\n    conv.s.v\n    push.s \"b\"\n    conv.s.v\n    add.v.v\n"
         "    pop.v.v local.s\n";
    for (int n = 1; n <= 5; ++n)
        for (int at = 0; at < n; ++at) {
            for (int i = n - 1; i >= 0; --i) // the last argument first: argument 0 ends on top
                p += i == at ? "    push.l s\n" : "    push.i " + std::to_string(i) + "\n    conv.i.v\n";
            p += "    call take" + std::to_string(n) + " " + std::to_string(n) +
                 "\n    popz.v\n    push.l s\n    call vm_refs 1\n    popz.v\n";
        }
    return p + "    push.l s\n    ret.v\n";
}

// wide(n) sets each of its 300 locals to n and recurses 200 calls down: 4.8 KB of locals a call, far past
// the stack's first block, so each call's room for its locals is what decides whether the stack grows
// first. Each level adds its first and last local to what the calls below it answer: n(n + 1) in all.
std::string ManyLocals() {
    std::string p = ".code wide args=1\n";
    for (int k = 0; k < 300; ++k)
        p += "    push.v arg.0\n    pop.v.v local.l" + std::to_string(k) + "\n";
    p +=
        "    push.v arg.0\n    push.i 0\n    set.i.v le\n    bf more\n    push.i 0\n    conv.i.v\n    ret.v\n"
        "more: push.v arg.0\n    push.i 1\n    sub.i.v\n    call wide 1\n    push.l l0\n    add.v.v\n"
        "    push.l l299\n    add.v.v\n    ret.v\n"
        ".code main args=1\n    push.i 200\n    conv.i.v\n    call wide 1\n    ret.v\n";
    return p;
}

// main(5) calls r0 down to r5, each of which returns what it calls, and the leaf, which lists the frames
// (vm_frames) and answers its argument doubled; `pushed` pushes what main hands down as argument 0 (its
// local s holds "leaf", made at run time). After the calls main lists its frames, reports the count of s
// (vm_refs), has the collector run and subtracts 0 from the answer (which a string's
// conversion refuses).
std::string RunOfReturns(const std::string& pushed) {
    const std::string tryCall = "    push.i -1\n    conv.i.v\n    push.i @catch\n    conv.i.v\n"
                                "    call @@try_hook@@ 2\n    popz.v\n";
    const std::string pass = "    push.v arg.1\n    push.v arg.0\n";
    const std::string bodies[6] = {
        pass,
        "    push.s \"held\"\n    conv.s.v\n    push.v arg.0\n",
        tryCall + pass,
        "    push.v arg.0\n    pop.v.v local.k\n    push.s \"s\"\n    conv.s.v\n    pop.v.v local.j\n"
        "    push.l j\n    push.l k\n",
        pass,
        pass};
    std::string p =
        ".code leaf args=2\n    call vm_frames 0\n    popz.v\n    push.v arg.0\n    push.v arg.0\n"
        "    add.v.v\n    ret.v\n";
    for (int i = 0; i < 6; ++i) {
        p += ".code r" + std::to_string(i) + " args=2\n" + bodies[i] + "    call " +
             (i < 5 ? "r" + std::to_string(i + 1) : std::string("leaf")) + " 2\n    ret.v\n";
        if (i == 2)
            p +=
                "catch: pop.v.v local.e\n    call @@try_unhook@@ 0\n    popz.v\n    call @@finish_catch@@ 0\n"
                "    popz.v\n    push.l e\n    ret.v\n";
    }
    return p +
           ".code main args=1\n    push.s \"le\"\n    conv.s.v\n    push.s \"af\"\n    conv.s.v\n    "
           "add.v.v\n"
           "    pop.v.v local.s\n    push.i 0\n    conv.i.v\n" +
           pushed +
           "    call r0 2\n    call vm_frames 0\n    popz.v\n    push.l s\n    call vm_refs 1\n    popz.v\n"
           "    call vm_collect 0\n    popz.v\n"
           "    push.i 0\n    sub.i.v\n    ret.v\n";
}

const CallCase kCases[] = {
    // A callee left by its exit record answers undefined, one that runs past its last record answers 0,
    // and both leave their caller's frame as they found it: main adds the second to its argument.
    {"ACalleeLeftByExitAnswersUndefined",
     R"(
.code quits args=0
    exit
.code main args=1
    call quits 0
    ret.v
)",
     "kind 5",
     {},
     nullptr},
    {"ACalleeThatRunsOffItsEndAnswersZero",
     R"(
.code runsoff args=1
    push.v arg.0
    popz.v
.code main args=1
    push.v arg.0
    push.v arg.0
    call runsoff 1
    add.v.v
    ret.v
)",
     "5.000000",
     {},
     nullptr},
    // sumdown(n) keeps n in a local across its inner call and answers n + ... + 0.
    {"RecursionKeepsEachCallsLocals",
     R"(
.code sumdown args=1
    push.v arg.0
    pop.v.v local.t
    push.v arg.0
    push.i 0
    set.i.v le
    bf more
    call vm_frames 0
    popz.v
    push.i 0
    conv.i.v
    ret.v
more: push.v arg.0
    push.i 1
    sub.i.v
    call sumdown 1
    push.l t
    add.v.v
    ret.v
.code main args=1
    push.v arg.0
    call sumdown 1
    ret.v
)",
     "15.000000",
     {"argc=1 a0=0 sumdown sumdown sumdown sumdown sumdown main"},
     nullptr},
    // Missing arguments read as undefined: three(a, b, c) called with one counts two.
    {"FewerArgumentsThanDeclared",
     R"(
.code three args=3
    call vm_frames 0
    popz.v
    push.i 0
    conv.i.v
    pop.v.v local.n
    push.v arg.1
    call vm_is_undefined 1
    conv.v.b
    bf b2
    push.l n
    push.i 1
    add.i.v
    pop.v.v local.n
b2: push.v arg.2
    call vm_is_undefined 1
    conv.v.b
    bf done
    push.l n
    push.i 1
    add.i.v
    pop.v.v local.n
done: push.l n
    ret.v
.code main args=1
    push.v arg.0
    call three 1
    ret.v
)",
     "2.000000",
     {"argc=3 a0=5 main"},
     nullptr},
    // A script declaring one argument still reads the others it is given: 5 - 1.
    {"MoreArgumentsThanDeclared",
     R"(
.code more args=1
    call vm_frames 0
    popz.v
    push.v arg.0
    push.v arg.2
    sub.v.v
    ret.v
.code main args=1
    push.i 1
    conv.i.v
    push.i 2
    conv.i.v
    push.v arg.0
    call more 3
    ret.v
)",
     "4.000000",
     {"argc=3 a0=5 main"},
     nullptr},
    // A string made at run time goes to keep(s, 3), which stores it in a global and an array element
    // and returns; both copies stay readable after its arguments are released.
    {"ArgumentsKeptInGlobalsAndArrays",
     R"(
.code keep args=2
    push.v arg.0
    pop.v.v global.kept
    push.v arg.0
    push.v arg.1
    conv.v.i
    pop.v.v global.keptrow[]
    push.v arg.1
    ret.v
.code main args=1
    push.i 3
    conv.i.v
    push.s "a"
    conv.s.v
    push.s "b"
    conv.s.v
    add.v.v
    call keep 2
    popz.v
    push.v global.kept
    push.i 3
    push.v global.keptrow[]
    add.v.v
    ret.v
)",
     "\"abab\"",
     {},
     nullptr},
    // The struct is held only by the callee's argument and its local while a collection runs.
    {"CollectionDuringACall",
     R"(
.code hold args=1
    push.v arg.0
    pop.v.v local.t
    call vm_collect 0
    popz.v
    push.l t
    push.v target.x
    push.v arg.0
    push.v target.x
    add.v.v
    ret.v
.code main args=1
)" + kMakeStruct +
         R"(    call hold 1
    ret.v
)",
     "14.000000",
     {},
     nullptr},
    // down(n) sets t = 10 n, then below 1 has the debugger list every call's locals; each caller reads
    // its t after that (the debugger made objects of them meanwhile): 0 + 10 + ... + 50, and main's 5.
    {"LocalsTheDebuggerShows",
     R"(
.code down args=1
    push.v arg.0
    push.i 10
    conv.i.v
    mul.v.v
    pop.v.v local.t
    push.v arg.0
    push.i 0
    set.i.v le
    bf more
    call vm_locals 0
    popz.v
    push.l t
    ret.v
more: push.v arg.0
    push.i 1
    sub.i.v
    call down 1
    push.l t
    add.v.v
    ret.v
.code main args=1
    push.v arg.0
    pop.v.v local.m
    push.v arg.0
    call down 1
    push.l m
    add.v.v
    ret.v
)",
     "155.000000",
     {"here 0 | callers 10 20 30 40 50 5"},
     nullptr},
    // deep(n, s) keeps n and the string s in locals down 3000 calls, far past the stack's first block,
    // and collects at the bottom: n + ... + 0, and after the calls only main's local and the pushed
    // argument count the string.
    {"DeepCallsKeepTheirLocals",
     R"(
.code deep args=2
    push.v arg.0
    pop.v.v local.n
    push.v arg.1
    pop.v.v local.s
    push.v arg.0
    push.i 0
    set.i.v le
    bf more
    call vm_collect 0
    popz.v
    push.i 0
    conv.i.v
    ret.v
more: push.l s
    push.v arg.0
    push.i 1
    sub.i.v
    call deep 2
    push.l n
    add.v.v
    ret.v
.code main args=1
    push.s "a"
    conv.s.v
    push.s "b"
    conv.s.v
    add.v.v
    pop.v.v local.s
    push.l s
    push.i 3000
    conv.i.v
    call deep 2
    pop.v.v local.r
    push.l s
    call vm_refs 1
    popz.v
    push.l r
    ret.v
)",
     "4501500.000000",
     {"refs=2"},
     nullptr},
    // leaf throws 7 from five calls of hold below main's try; each hold keeps main's string in a local,
    // released as the exception leaves its frame: after the catch only main's local and the pushed
    // argument count it.
    {"AnExceptionReleasesTheLocalsOfTheFramesItLeaves",
     R"(
.code leaf args=1
    push.v arg.0
    call @@throw@@ 1
    popz.v
    push.i 0
    conv.i.v
    ret.v
.code hold args=2
    push.v arg.0
    pop.v.v local.k
    push.v arg.1
    push.i 0
    set.i.v le
    bt down
    push.v arg.1
    push.i 1
    sub.i.v
    push.l k
    call hold 2
    popz.v
    push.i 0
    conv.i.v
    ret.v
down: push.i 7
    conv.i.v
    call leaf 1
    popz.v
    push.i 0
    conv.i.v
    ret.v
.code main args=1
    push.s "a"
    conv.s.v
    push.s "b"
    conv.s.v
    add.v.v
    pop.v.v local.s
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call @@try_hook@@ 2
    popz.v
    push.i 5
    conv.i.v
    push.l s
    call hold 2
    popz.v
    push.i 0
    conv.i.v
    ret.v
catch: pop.v.v local.e
    call @@try_unhook@@ 0
    popz.v
    call @@finish_catch@@ 0
    popz.v
    push.l s
    call vm_refs 1
    popz.v
    push.l e
    ret.v
)",
     "7.000000",
     {"refs=2"},
     nullptr},
    // leaf sets one local and reads another it never set: the error names the local as the general
    // call's does.
    {"ALocalReadBeforeItIsSet",
     R"(
.code leaf args=1
    push.v arg.0
    pop.v.v local.t
    push.l u
    ret.v
.code main args=1
    push.v arg.0
    call leaf 1
    ret.v
)",
     nullptr,
     {},
     "not set before reading it"},
    // The same through a method value whose very first record fails: the callee's record runs as its
    // call enters it, and the error names the local and the unit as the general call's does.
    {"AMethodsFirstRecordReadsALocalNeverSet",
     R"(
.code leaf args=1
    push.l u
    push.v arg.0
    add.v.v
    ret.v
.code main args=1
    push.v arg.0
    push.i -1
    conv.i.v
    pushref leaf
    call.v 1
    ret.v
)",
     nullptr,
     {},
     "not set before reading it"},
    {"ManyLocalsPastTheStacksFirstBlock", ManyLocals(), "40200.000000", {}, nullptr},
    // main's string passed down three calls that each keep it in a local and return what the call below
    // returns, the first with the string also left on its stack below the call: each frame left releases
    // its local, its argument and what it left once, so after the calls only main's two locals and the
    // pushed argument count it.
    {"AReturnOfWhatACallReturnsLeavesEachFrame",
     R"(
.code pass3 args=1
    push.v arg.0
    pop.v.v local.t
    push.v arg.0
    ret.v
.code pass2 args=1
    push.v arg.0
    pop.v.v local.k
    push.v arg.0
    call pass3 1
    ret.v
.code pass1 args=1
    push.v arg.0
    pop.v.v local.k
    push.v arg.0
    push.v arg.0
    call pass2 1
    ret.v
.code main args=1
)" + kStringInLocal +
         "    push.l s\n    call pass1 1\n" + kResultAfterRefs,
     "\"ab\"",
     {"refs=3"},
     nullptr},
    {"CountedArgumentsReleasedOnReturn", ArgumentsReleased(), "\"ab\"",
     std::vector<std::string>(15, "refs=2"), nullptr},
    // leaf divides by its argument; the error comes from inside two calls, whose frames are listed
    // just before it.
    {"ErrorInsideTheCallee",
     R"(
.code leaf args=1
    call vm_frames 0
    popz.v
    push.i 10
    conv.i.v
    push.v arg.0
    mod.v.v
    ret.v
.code mid args=1
    push.v arg.0
    pop.v.v local.m
    push.i 0
    conv.i.v
    call leaf 1
    ret.v
.code main args=1
    push.v arg.0
    call mid 1
    ret.v
)",
     nullptr,
     {"argc=1 a0=0 mid main"},
     "DoMod :: Divide by zero"},
    // Code started from inside a call runs with that call's arguments: peek answers arg.1 of pick.
    {"CodeStartedInsideACallSeesItsArguments",
     R"(
.code peek args=0
    push.v arg.1
    ret.v
.code pick args=2
    call vm_exec_peek 0
    ret.v
.code main args=1
    push.i 42
    conv.i.v
    push.v arg.0
    call pick 2
    push.v arg.0
    add.v.v
    ret.v
)",
     "47.000000",
     {},
     nullptr},
    // A string argument pushed (twice, joined) and returned as it is: each call leaves the string's
    // count where it found it (its locals and the argument vm_refs is given), the results their texts.
    {"CountedArgumentsPushedAndReturned",
     R"(
.code echo args=1
    push.v arg.0
    ret.v
.code twice args=1
    push.v arg.0
    push.v arg.0
    add.v.v
    ret.v
.code main args=1
    push.s "a"
    conv.s.v
    push.s "b"
    conv.s.v
    add.v.v
    pop.v.v local.s
    push.l s
    call echo 1
    pop.v.v local.e
    push.l s
    call vm_refs 1
    popz.v
    push.l s
    call twice 1
    pop.v.v local.t
    push.l s
    call vm_refs 1
    popz.v
    push.l t
    push.l e
    add.v.v
    ret.v
)",
     "\"ababab\"",
     {"refs=3", "refs=3"},
     nullptr},
    // keep puts its array's holder aside and returns without restoring it: its return drops it, so
    // take, a later call at the same depth, restores none (the array went with keep's locals).
    {"AHolderPutAsideEndsWithItsCall",
     R"(
.code keep args=0
    push.i 1
    conv.i.v
    push.i 0
    pop.v.v local.a[]
    push.l a
    push.i 0
    pushac
    savearef
    call vm_holder 0
    popz.v
    popz.v
    exit
.code take args=0
    restorearef
    call vm_holder 0
    popz.v
    exit
.code main args=1
    call keep 0
    popz.v
    call take 0
    popz.v
    push.v arg.0
    ret.v
)",
     "5.000000",
     {"holder=set", "holder=none"},
     nullptr},
    // A string and a struct argument pushed from their slots: the string's copies counted where they
    // are kept (the callee's local, a member) and released with the call; the struct's member read
    // right after its push.
    {"StringAndStructArgumentsPushedFromTheirSlots",
     R"(
.code keep args=2
    push.v arg.1
    push.v arg.0
    pop.v.v target.k
    push.v arg.0
    pop.v.v local.t
    push.v arg.0
    call vm_refs 1
    popz.v
    push.v arg.1
    push.v target.n
    ret.v
.code main args=1
    push.s "a"
    conv.s.v
    push.s "b"
    conv.s.v
    add.v.v
    pop.v.v local.s
    call @@NewKWLObject@@ 0
    pop.v.v local.p
    push.l p
    push.i 7
    conv.i.v
    pop.v.v target.n
    push.l p
    push.l s
    call keep 2
    pop.v.v local.r
    push.l s
    call vm_refs 1
    popz.v
    push.l p
    push.v target.n
    push.l r
    add.v.v
    ret.v
)",
     "14.000000",
     {"refs=5", "refs=3"},
     nullptr},
    // Counted locals of a callee with an argument and of one without any, among a number: each copy the
    // locals took is released once as the call returns (the string's count back to main's, the global's
    // and vm_refs' own).
    {"CountedLocalsReleasedOnReturn",
     R"(
.code keep3 args=1
    push.v arg.0
    pop.v.v local.a
    push.v arg.0
    pop.v.v local.b
    push.i 1
    conv.i.v
    pop.v.v local.c
    push.l b
    call vm_refs 1
    popz.v
    push.i 0
    conv.i.v
    ret.v
.code none args=0
    push.v global.g
    pop.v.v local.x
    push.v global.g
    pop.v.v local.y
    push.l y
    call vm_refs 1
    popz.v
    push.i 0
    conv.i.v
    ret.v
.code main args=1
)" + kStringInLocal +
         R"(    push.l s
    pop.v.v global.g
    push.l s
    call keep3 1
    popz.v
    call none 0
    popz.v
    push.l s
    call vm_refs 1
    popz.v
    push.l s
    ret.v
)",
     "\"ab\"",
     {"refs=6", "refs=5", "refs=3"},
     nullptr},
    // A struct held in locals of a callee with one local and of one with a string and a number beside it:
    // the returns leave the struct alive and whole for its holder (through a collection), and release the
    // string's copy (its count back to main's and the global's).
    {"StructLocalsLeftAsTheirCallsReturn",
     R"(
.code one args=1
    push.v arg.0
    pop.v.v local.q
    push.l q
    push.v target.x
    ret.v
.code mixed args=1
    push.v arg.0
    pop.v.v local.q
    push.v global.g
    pop.v.v local.t
    push.i 1
    conv.i.v
    pop.v.v local.n
    push.l t
    call vm_refs 1
    popz.v
    push.l q
    push.v target.x
    push.l n
    add.v.v
    ret.v
.code main args=1
)" + StructInLocal("b", 9) +
         kStringInLocal + R"(    push.l s
    pop.v.v global.g
    push.l b
    call one 1
    push.l b
    call mixed 1
    add.v.v
    call vm_collect 0
    popz.v
    push.l b
    push.v target.x
    add.v.v
    push.l s
    call vm_refs 1
    popz.v
    ret.v
)",
     "28.000000",
     {"refs=4", "refs=3"},
     nullptr},
    // A unit that asks for no locals object but stores into a local: the store finds no slot either way.
    {"LocalOfAUnitThatAsksForNoLocals",
     R"(
.code nolocal args=1 flags=4
    push.v arg.0
    pop.v.v local.t
    call vm_frames 0
    popz.v
    push.v arg.0
    push.v arg.0
    add.v.v
    ret.v
.code main args=1
    push.v arg.0
    call nolocal 1
    ret.v
)",
     "10.000000",
     {"argc=1 a0=5 main"},
     nullptr},
    // Method values called with call.v inside with (a): one bound to b runs on b, an unbound one on the
    // struct its self value names or, for a number, on the caller's self; other is the caller's self
    // each time, the debugger lists main below each, and main's self and other are a's again after each
    // call and the global object's after the loop.
    {"MethodValuesRunOnTheSelfTheyChoose",
     R"(
.code callee args=1
    call vm_self_other 0
    popz.v
    call vm_frames 0
    popz.v
    push.v self.x
    push.i 100
    mul.i.v
    push.v other.x
    push.i 10
    mul.i.v
    add.v.v
    push.v arg.0
    add.v.v
    ret.v
.code main args=1
)" + StructInLocal("a", 7) +
         StructInLocal("b", 9) + MethodInto("callee", "b", "local.f") +
         MethodInto("callee", "undefined", "local.g") +
         R"(    push.l a
    pushenv struct end
    push.v arg.0
    push.i -1
    conv.i.v
    push.l f
    call.v 1
    push.i 1
    conv.i.v
    push.l b
    push.l g
    call.v 1
    add.v.v
    push.i 2
    conv.i.v
    push.i -1
    conv.i.v
    push.l g
    call.v 1
    add.v.v
    pop.v.v local.r
    call vm_self_other 0
    popz.v
end: popenv more
    call vm_self_other 0
    popz.v
    push.l r
    ret.v
more: b end
)",
     "2718.000000",
     {"self=9 other=7", "argc=1 a0=5 main", "self=9 other=7", "argc=1 a0=1 main", "self=7 other=7",
      "argc=1 a0=2 main", "self=7 other=g", "self=g other=g"},
     nullptr},
    // A script "ref" (pushref) called as a function value inside with (a): on the caller's self for a
    // number self value, on the struct b names otherwise, a's self and other back after each.
    {"AScriptRefCalledAsAFunctionValue",
     R"(
.code callee args=1
    call vm_self_other 0
    popz.v
    push.v self.x
    push.i 100
    mul.i.v
    push.v arg.0
    add.v.v
    ret.v
.code main args=1
)" + StructInLocal("a", 7) +
         StructInLocal("b", 9) + R"(    push.l a
    pushenv struct end
    push.v arg.0
    push.i -1
    conv.i.v
    pushref callee
    call.v 1
    push.i 1
    conv.i.v
    push.l b
    pushref callee
    call.v 1
    add.v.v
    pop.v.v local.r
    call vm_self_other 0
    popz.v
end: popenv more
    push.l r
    ret.v
more: b end
)",
     "1606.000000",
     {"self=7 other=7", "self=9 other=7", "self=7 other=g"},
     nullptr},
    // A method that returns from inside its own with-loop over c: its caller goes on with its own self
    // and other.
    {"AMethodReturningFromInsideAWithLoop",
     R"(
.code inner args=1
    push.v arg.0
    pushenv struct end
    call vm_self_other 0
    popz.v
    push.v self.x
    ret.v
end: popenv more
    push.i 0
    conv.i.v
    ret.v
more: b end
.code main args=1
)" + StructInLocal("a", 7) +
         StructInLocal("b", 9) + StructInLocal("c", 3) + MethodInto("inner", "b", "local.f") + R"(    push.l a
    pushenv struct end
    push.l c
    push.i -1
    conv.i.v
    push.l f
    call.v 1
    call vm_self_other 0
    popz.v
    push.v self.x
    add.v.v
    pop.v.v local.r
end: popenv more
    call vm_self_other 0
    popz.v
    push.l r
    ret.v
more: b end
)",
     "10.000000",
     {"self=3 other=9", "self=7 other=g", "self=g other=g"},
     nullptr},
    // main calls outer (a method bound to a), whose try calls thrower (bound to b), which throws
    // b.x + 5: outer's handler runs on a with main's self as other again, and main on its own after.
    {"AnExceptionThrownThroughAMethodCall",
     R"(
.code thrower args=1
    call vm_self_other 0
    popz.v
    push.v self.x
    push.v arg.0
    add.v.v
    call @@throw@@ 1
    popz.v
    push.i 0
    conv.i.v
    ret.v
.code outer args=1
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call @@try_hook@@ 2
    popz.v
    push.v arg.0
    push.i -1
    conv.i.v
    push.v global.thrower
    call.v 1
    ret.v
catch: pop.v.v local.e
    call @@try_unhook@@ 0
    popz.v
    call @@finish_catch@@ 0
    popz.v
    call vm_self_other 0
    popz.v
    push.l e
    push.v self.x
    add.v.v
    ret.v
.code main args=1
)" + StructInLocal("a", 7) +
         StructInLocal("b", 9) + MethodInto("thrower", "b", "global.thrower") +
         MethodInto("outer", "a", "local.f") +
         R"(    push.v arg.0
    push.i -1
    conv.i.v
    push.l f
    call.v 1
    pop.v.v local.r
    call vm_self_other 0
    popz.v
    push.i 0
    conv.i.v
    pop.v.v global.thrower
    push.l r
    ret.v
)",
     "21.000000",
     {"self=9 other=7", "self=7 other=g", "self=g other=g"},
     nullptr},
    // A method bound to b that calls itself through a global 3000 deep (the stack grows on the way):
    // the deepest call runs on b with b as other, and main's self and other come back after.
    {"DeepMethodRecursionGrowsTheStack",
     R"(
.code down args=2
    push.v arg.0
    push.i 0
    set.i.v le
    bt bottom
    push.v arg.1
    push.i 1
    add.i.v
    push.v arg.0
    push.i 1
    sub.i.v
    push.i -1
    conv.i.v
    push.v global.down
    call.v 2
    ret.v
bottom: call vm_self_other 0
    popz.v
    push.v arg.1
    push.v self.x
    add.v.v
    ret.v
.code main args=1
)" + StructInLocal("b", 9) +
         MethodInto("down", "b", "global.down") + R"(    push.i 0
    conv.i.v
    push.i 3000
    conv.i.v
    push.i -1
    conv.i.v
    push.v global.down
    call.v 2
    pop.v.v local.r
    call vm_self_other 0
    popz.v
    push.i 0
    conv.i.v
    pop.v.v global.down
    push.l r
    ret.v
)",
     "3009.000000",
     {"self=9 other=9", "self=g other=g"},
     nullptr},
    // A method of three arguments called with one (the others undefined), three and four. (Bound: a method
    // value of no binding is kept by its function's index, which the next test's units reuse.)
    {"MethodCallsWithFewerOrMoreArgumentsThanDeclared",
     R"(
.code three args=3
    push.v arg.2
    call vm_is_undefined 1
    conv.v.b
    bf given
    push.v arg.0
    push.i 100
    add.i.v
    ret.v
given: push.v arg.0
    push.v arg.2
    add.v.v
    ret.v
.code main args=1
)" + StructInLocal("b", 9) +
         MethodInto("three", "b", "local.f") +
         R"(    push.i 1
    conv.i.v
    push.i -1
    conv.i.v
    push.l f
    call.v 1
    push.i 30
    conv.i.v
    push.i 0
    conv.i.v
    push.i 2
    conv.i.v
    push.i -1
    conv.i.v
    push.l f
    call.v 3
    add.v.v
    push.i 99
    conv.i.v
    push.i 30
    conv.i.v
    push.i 0
    conv.i.v
    push.i 2
    conv.i.v
    push.i -1
    conv.i.v
    push.l f
    call.v 4
    add.v.v
    ret.v
)",
     "165.000000",
     {},
     nullptr},
    // One call.v record given method values of different functions in turn: one bound to a (self.x 7),
    // one of a function declaring more arguments than the record passes (the general call, its missing
    // argument undefined), one bound to b (self.x 9) and the first again. Each call runs its own function
    // on its own self, whichever function the record met before.
    {"OneMethodCallRecordMeetsDifferentFunctions",
     R"(
.code timesx args=1
    push.v arg.0
    push.v self.x
    mul.v.v
    ret.v
.code plusx args=2
    push.v arg.1
    call vm_is_undefined 1
    conv.v.b
    bf given
    push.v arg.0
    push.v self.x
    add.v.v
    push.i 1000
    add.i.v
    ret.v
given: push.i -1
    conv.i.v
    ret.v
.code apply args=2
    push.v arg.1
    push.i -1
    conv.i.v
    push.v arg.0
    call.v 1
    ret.v
.code main args=1
)" + StructInLocal("a", 7) +
         StructInLocal("b", 9) + MethodInto("timesx", "a", "local.f") + MethodInto("plusx", "a", "local.g") +
         MethodInto("timesx", "b", "local.h") + R"(    push.i 2
    conv.i.v
    push.l f
    call apply 2
    push.i 3
    conv.i.v
    push.l g
    call apply 2
    push.i 100
    mul.i.v
    add.v.v
    push.i 4
    conv.i.v
    push.l h
    call apply 2
    push.i 1000000
    mul.i.v
    add.v.v
    push.i 5
    conv.i.v
    push.l f
    call apply 2
    push.i 100000000
    mul.i.v
    add.v.v
    ret.v
)",
     "3536101014.000000",
     {},
     nullptr},
    // `return f(x)` six frames deep (r0 to r5, then the leaf): the frames in between are left on the leaf's
    // return, a try's frame (r2) among them, a string argument (r1's) and a string local (r3's) released
    // on the way; main then reads its own arguments and frames (none above it), its string's count (each
    // frame's copy released once) and the collector scans what is left. The leaf sees every caller; a
    // string doubled there is main's error after the frames are gone.
    {"AReturnThroughARunOfFramesLeavesEachOnce",
     RunOfReturns("    push.v arg.0\n"),
     "10.000000",
     {"argc=2 a0=5 r5 r4 r3 r2 r1 r0 main", "argc=1 a0=5", "refs=2"},
     nullptr},
    {"AnErrorAfterARunOfReturnsNamesTheCallerAlone",
     RunOfReturns("    push.l s\n"),
     nullptr,
     {"argc=2 r5 r4 r3 r2 r1 r0 main", "argc=1 a0=5", "refs=2"},
     "unable to convert string \"leafleaf\" to float"},
};

class CallTest : public VMTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(CallTest, DirectAndGeneralCallsAnswerAlike) {
    if (BuiltinIndex("vm_frames") < 0) {
        AddBuiltinFunction("vm_frames", VmFrames, 0, false);
        AddBuiltinFunction("vm_collect", VmCollect, 0, false);
        AddBuiltinFunction("vm_exec_peek", VmExecPeek, 0, false);
        AddBuiltinFunction("vm_refs", VmRefs, 1, false);
        AddBuiltinFunction("vm_locals", VmLocals, 0, false);
        AddBuiltinFunction("vm_holder", VmHolder, 0, false);
        AddBuiltinFunction("vm_self_other", VmSelfOther, 0, false);
    }
    if (BuiltinIndex("method") < 0) AddBuiltinFunction("method", F_Method, 2, false);
    const CallCase& k = GetParam();
    Load(k.program);
    g_Peek = Unit("peek");
    bool trace = g_RunnerOptions.trace, headless = g_RunnerOptions.headless;
    g_RunnerOptions.headless = true; // an error is a script error report, not a dialog
    std::string texts[2];
    for (int general = 0; general < 2; ++general) {
        SCOPED_TRACE(general ? "general calls" : "direct calls");
        g_RunnerOptions.trace = general != 0;
        g_Seen.clear();
        g_ExitCount = 0;
        ErrorCapture shown;
        // Twice: the second run finds its records resolved and its locals objects reused.
        for (int run = 0; run < 2; ++run) {
            RValue r = Run("main", {Num(5)});
            if (k.error) {
                EXPECT_EQ(g_ExitCount, run + 1);
                EXPECT_TRUE(shown.Has(k.error)) << shown.Text();
                EXPECT_TRUE(shown.Has("leaf")) << shown.Text();
            } else {
                EXPECT_EQ(g_ExitCount, 0) << shown.Text();
                EXPECT_EQ(Describe(r), k.result);
            }
            FreeValue(&r);
        }
        std::vector<std::string> twice = k.seen;
        twice.insert(twice.end(), k.seen.begin(), k.seen.end());
        EXPECT_EQ(g_Seen, twice);
        texts[general] = shown.Text();
    }
    EXPECT_EQ(texts[0], texts[1]);
    g_RunnerOptions.trace = trace;
    g_RunnerOptions.headless = headless;
}

INSTANTIATE_TEST_SUITE_P(VM, CallTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A call.v of a value that names no function: the same script error text whichever way the call record
// goes (the trace option sends it the general way), and the call answers undefined.
TEST_F(VMTest, CallOfAValueThatIsNoFunctionReportsTheSameError) {
    struct Case {
        const char* name;
        const char* push; // pushes the value called
        const char* text; // what the error report says
    } cases[] = {
        {"AString", "    push.s \"f\"\n    conv.s.v\n", "Invalid callv target #2"},
        {"Undefined", "    call vm_undefined 0\n", "Invalid callv target #2"},
        {"ANumberNamingNoFunction", "    push:i 99999\n    conv.i.v\n",
         "attempting to call invalid function with script index 99999"},
    };
    bool trace = g_RunnerOptions.trace, headless = g_RunnerOptions.headless;
    g_RunnerOptions.headless = true;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Load(std::string(".code main args=1\n    push.i 1\n    conv.i.v\n    push.i -1\n    conv.i.v\n") +
             k.push + "    call.v 1\n    ret.v\n");
        std::string texts[2];
        for (int general = 0; general < 2; ++general) {
            g_RunnerOptions.trace = general != 0;
            ErrorCapture shown;
            RValue r = Run("main", {Num(5)});
            EXPECT_EQ(r.Kind(), KIND_UNDEFINED);
            EXPECT_TRUE(shown.Has(k.text)) << shown.Text();
            FreeValue(&r);
            texts[general] = shown.Text();
        }
        EXPECT_EQ(texts[0], texts[1]);
    }
    g_RunnerOptions.trace = trace;
    g_RunnerOptions.headless = headless;
}

// `method(undefined, n)` of a function number keeps the method it made for the number; scripts freed
// and loaded anew (a new program in the same process) must not find the method of the script gone.
TEST_F(VMTest, AMethodOfAFunctionNumberNamesTheScriptLoadedNow) {
    if (BuiltinIndex("method") < 0) AddBuiltinFunction("method", F_Method, 2, false);
    for (int answer : {1, 2}) {
        SCOPED_TRACE(answer);
        Load(".code f\n    push.i " + std::to_string(answer) +
             "\n    conv.i.v\n    ret.v\n"
             ".code main args=1\n    push.v arg.0\n    call vm_undefined 0\n    call method 2\n"
             "    pop.v.v local.m\n    push.i -1\n    conv.i.v\n    push.l m\n    call.v 0\n    ret.v\n");
        for (int run = 0; run < 2; ++run) { // the second run finds the method kept for the number
            RValue r = Run("main", {Num(FUNCTION_INDEX_SCRIPT_BASE + scripts[0])});
            EXPECT_EQ(Describe(r), std::to_string(answer) + ".000000");
            FreeValue(&r);
        }
    }
}

} // namespace vm_call_test
