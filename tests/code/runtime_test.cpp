#include <algorithm>
#include <cmath>
#include <limits>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Variable/Variable_Builtin.h"
#include "code/test_world.h"

namespace {
std::string g_seenBuiltin;
int g_seenArgc = -1;
bool g_thirdWasUndefined = false;

void NamesItself(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    g_seenBuiltin = BuiltinNameOrUnknown(g_CurrentBuiltin);
    g_seenArgc = argc;
    // Reads an optional third argument without checking the count: finds undefined, not garbage.
    g_thirdWasUndefined = args[2].Kind() == KIND_UNDEFINED;
    AssignReal(&r, args[0].val + args[1].val);
}

// A compiled routine that declares 4 arguments.
int g_undefinedArgs = 0;
RValue& Declares4(CInstance* self, CInstance* other, RValue& result, int argc, RValue** argv) {
    KWL_SCRIPT_BEGIN("kwl_Script_declares4", 4);
    g_undefinedArgs = 0;
    for (int i = 0; i < kwl_frame_.ArgCount(); ++i)
        if (KWL_ARG(i).Kind() == KIND_UNDEFINED) ++g_undefinedArgs;
    return result;
}

ScriptFrame* g_frameInside = nullptr;
RValue& Thrower(CInstance* self, CInstance* other, RValue& result, int argc, RValue** argv) {
    KWL_SCRIPT_BEGIN("kwl_Script_thrower", 0);
    KWL_LINE(5);
    g_frameInside = g_ScriptFrameTop;
    SetArrayOwner(0x1234FFFA);
    RValue v = Num(1);
    ThrowValue(&v);
    return result;
}

struct Runtime : ::testing::Test {
    void SetUp() override { EnsureObjectWorld(); }
};
} // namespace

TEST_F(Runtime, CallBuiltinByIndexNamesTheBuiltinAndPadsOptionalArguments) {
    AddBuiltinFunction("add_three", NamesItself, 3, true);
    int idx = BuiltinIndex("add_three");
    const BuiltinFunctionEntry* before = g_CurrentBuiltin;
    RValue a = Num(2), b = Num(3), r;
    NewStringValue(&r, "released before the call");
    CallBuiltin(nullptr, nullptr, r, idx, {&a, &b});
    EXPECT_EQ(g_seenBuiltin, "add_three");
    EXPECT_EQ(g_seenArgc, 2);
    EXPECT_TRUE(g_thirdWasUndefined);
    EXPECT_EQ(r.val, 5);
    EXPECT_EQ(g_CurrentBuiltin, before);
    // An index outside the table calls nothing and leaves undefined.
    CallBuiltinByIndex(nullptr, nullptr, r, 0, g_BuiltinFunctionCount + 5, nullptr);
    EXPECT_EQ(r.Kind(), KIND_UNDEFINED);
}

TEST_F(Runtime, CallBuiltinByIndexDoesNotAllocate) {
    static uint64_t before = 0;
    static int64_t grown = -1;
    AddBuiltinFunction(
        "measures",
        [](RValue&, CInstance*, CInstance*, int, RValue*) {
            grown = (int64_t)MemGetLiveBytes() - (int64_t)before;
        },
        4, true);
    RValue a = Num(1), b = Num(2), c = Num(3), r = Undef();
    before = MemGetLiveBytes();
    CallBuiltin(nullptr, nullptr, r, BuiltinIndex("measures"), {&a, &b, &c});
    EXPECT_EQ(grown, 0);
}

// A builtin that releases an argument in place (delete) releases the caller's value: the caller's
// variable becomes undefined instead of keeping the released string, also when it is passed twice.
TEST_F(Runtime, ABuiltinThatChangesAnArgumentChangesTheCallersValue) {
    AddBuiltinFunction(
        "releases_first",
        [](RValue&, CInstance*, CInstance*, int, RValue* args) {
            FreeValue(&args[0]);
            args[0].v64 = 0;
            args[0].flags = 0;
            args[0].kind = KIND_UNDEFINED;
        },
        2, true);
    RValue s, r = Undef();
    NewStringValue(&s, "released by the call");
    CallBuiltin(nullptr, nullptr, r, BuiltinIndex("releases_first"), {&s, &s});
    EXPECT_EQ(s.Kind(), KIND_UNDEFINED);
    FreeValue(&s); // nothing left to release
}

// Compiled code's call on its own argument copies: the builtin is the current one while it runs (the
// previous one comes back, also when a script exception leaves it), missing arguments read as
// undefined, a held result is released first, and whatever is left in the copies is released after,
// the ones the builtin replaced too, on every way out.
TEST_F(Runtime, ABuiltinCallOnTheCallsOwnArgumentsReleasesThemOnEveryWayOut) {
    AddBuiltinFunction("add_three_owned", NamesItself, 3, true);
    AddBuiltinFunction(
        "replaces_then_maybe_throws",
        [](RValue&, CInstance*, CInstance*, int, RValue* args) {
            g_seenBuiltin = BuiltinNameOrUnknown(g_CurrentBuiltin);
            FreeValue(&args[0]);
            NewStringValue(&args[0], "left in the argument by the builtin");
            if (args[1].val != 0) ThrowValue(&args[1]);
        },
        2, true);
    const BuiltinFunctionEntry* before = g_CurrentBuiltin;
    const int64_t liveBefore = (int64_t)MemGetLiveBytes();
    struct Case {
        const char* builtin;
        int argc;
        double second;
        bool throws;
    } cases[] = {{"add_three_owned", 3, 3, false},
                 {"add_three_owned", 2, 3, false}, // padded: the third reads undefined
                 {"replaces_then_maybe_throws", 2, 0, false},
                 {"replaces_then_maybe_throws", 2, 1, true}};
    for (const Case& c : cases) {
        g_seenBuiltin.clear();
        RValue args[3] = {Num(2), Num(c.second), Undef()};
        if (c.argc == 3) NewStringValue(&args[2], "an argument the call owns");
        RValue result;
        NewStringValue(&result, "released before the call");
        bool thrown = false;
        KWL_Try(
            [&] { CallBuiltinOnOwnArgs(nullptr, nullptr, result, c.argc, BuiltinIndex(c.builtin), args); },
            [&](RValue&) { thrown = true; });
        EXPECT_EQ(thrown, c.throws) << c.builtin;
        EXPECT_EQ(g_seenBuiltin, c.builtin);
        EXPECT_EQ(g_CurrentBuiltin, before) << c.builtin;
        if (c.builtin == std::string("add_three_owned")) {
            EXPECT_EQ(result.val, 2 + c.second);
            EXPECT_EQ(g_thirdWasUndefined, c.argc == 2);
        }
        FreeValue(&result);
        EXPECT_EQ((int64_t)MemGetLiveBytes(), liveBefore) << c.builtin << " " << c.argc;
    }
}

// s = f(s): the result is also an argument, and its old string must still be readable in the call.
TEST_F(Runtime, AResultThatIsAlsoAnArgumentIsReleasedAfterTheCall) {
    static std::string seen;
    auto reads = [](RValue& r, CInstance*, CInstance*, int, RValue* args) {
        seen = ValueStringText(&args[0]);
        SetStringValue(&r, "new");
    };
    AddBuiltinFunction("reads_its_argument", reads, 1, true);
    PFUNC_KWLScript routine = [](CInstance* self, CInstance* other, RValue& result, int argc,
                                 RValue** argv) -> RValue& {
        KWL_SCRIPT_BEGIN("kwl_Script_reads_its_argument", 1);
        seen = ValueStringText(&KWL_ARG(0));
        SetStringValue(&result, "new");
        return result;
    };
    RValue method;
    NewMethodValue(&method, routine, nullptr);
    RValue nativeMethod = Num(BuiltinIndex("reads_its_argument"));
    for (int how = 0; how < 3; ++how) {
        seen.clear();
        const int64_t liveBefore = (int64_t)MemGetLiveBytes();
        RValue s;
        NewStringValue(&s, "old text held only by s");
        RValue* args[] = {&s};
        if (how == 0) CallBuiltin(nullptr, nullptr, s, BuiltinIndex("reads_its_argument"), {&s});
        if (how == 1) CallMethodValue(nullptr, nullptr, s, 1, method, args);
        if (how == 2) CallMethodValue(nullptr, nullptr, s, 1, nativeMethod, args);
        EXPECT_EQ(seen, "old text held only by s") << "call " << how;
        EXPECT_STREQ(ValueStringText(&s), "new") << "call " << how;
        FreeValue(&s);
        // Both strings are gone (the third call also makes a method object, which the collector owns).
        if (how < 2) {
            EXPECT_EQ((int64_t)MemGetLiveBytes(), liveBefore) << "call " << how;
        }
    }
}

TEST_F(Runtime, DeclaredArgumentsBeyondThoseGivenAreUndefined) {
    RValue a = Num(1), b = Num(2);
    RValue* args[] = {&a, &b};
    RValue r = Undef();
    Declares4(nullptr, nullptr, r, 2, args);
    EXPECT_EQ(g_undefinedArgs, 2);
    EXPECT_EQ(g_ScriptFrameTop, nullptr);
}

// A routine's arguments are its own copies, max(given, declared) of them, however many: those given
// read as given (a string holds one more reference while the call runs), the rest undefined; all
// are released on the way out, in the frame's own block or in one of the heap.
TEST_F(Runtime, ArgumentsAreTheRoutinesOwnCopiesWhateverTheirCount) {
    static int s_given = 0, s_count = 0, s_wrong = 0;
    static RValue* s_text = nullptr;
    PFUNC_KWLScript routine = [](CInstance* self, CInstance* other, RValue& result, int argc,
                                 RValue** argv) -> RValue& {
        KWL_SCRIPT_BEGIN("kwl_Script_counts", 3);
        s_count = kwl_frame_.ArgCount();
        s_wrong = 0;
        for (int i = 0; i < s_count; ++i) {
            const RValue& a = KWL_ARG(i);
            if (i == 0) {
                if (a.Kind() != KIND_STRING || a.pString != s_text->pString || a.pString->refcount != 2)
                    ++s_wrong;
            } else if (i < s_given) {
                if (a.Kind() != KIND_NUMBER || a.val != i) ++s_wrong;
            } else if (a.Kind() != KIND_UNDEFINED) {
                ++s_wrong;
            }
            if (&a == argv[0]) ++s_wrong; // a copy, never the caller's value
        }
        KWL_ARG(1) = Num(-1); // writing an argument changes only the routine's copy
        return result;
    };
    RValue text;
    NewStringValue(&text, "held by the caller");
    s_text = &text;
    std::vector<RValue> values(24);
    std::vector<RValue*> args(24);
    for (int i = 0; i < 24; ++i) {
        values[i] = i == 0 ? text : Num(i);
        args[i] = &values[i];
    }
    for (int given : {2, 3, 9, 10, 11, 24}) {
        s_given = given;
        const int64_t liveBefore = (int64_t)MemGetLiveBytes();
        RValue r = Undef();
        routine(nullptr, nullptr, r, given, args.data());
        EXPECT_EQ(s_count, given > 3 ? given : 3) << given;
        EXPECT_EQ(s_wrong, 0) << given;
        EXPECT_EQ(text.pString->refcount, 1) << given;
        EXPECT_EQ(values[1].val, 1) << given;
        EXPECT_EQ((int64_t)MemGetLiveBytes(), liveBefore) << given;
        EXPECT_EQ(g_ScriptFrameTop, nullptr);
    }
    FreeValue(&text);
}

namespace {
// What a routine declaring D arguments saw of its call: its argument count and a bitwise copy of each
// argument, the frame on top and the array owner while it ran, and the count of the caller's string.
struct SeenCall {
    int count = -1;
    std::vector<RValue> args;
    std::string frameName;
    intptr_t owner = 0;
    int textRefs = 0;
};
SeenCall g_seenCall;
const RValue* g_callerText = nullptr;

// Before it returns, the routine puts a string of its own in its last argument place: the frame must
// release it there, whichever place that is.
template <int D>
RValue& RecordsItsCall(CInstance* self, CInstance* other, RValue& result, int argc, RValue** argv) {
    KWL_SCRIPT_BEGIN("kwl_Script_records_its_call", D);
    SeenCall& seen = g_seenCall;
    seen.count = kwl_frame_.ArgCount();
    seen.args.clear();
    for (int i = 0; i < seen.count; ++i)
        seen.args.push_back(KWL_ARG(i));
    seen.frameName = g_ScriptFrameTop ? g_ScriptFrameTop->name : "";
    seen.owner = g_ArrayOwner;
    seen.textRefs = g_callerText->pString->refcount;
    if (seen.count > 0) {
        RValue own;
        own.flags = 0;
        InitUndefinedValue(&own);
        NewStringValue(&own, "the routine's own");
        AssignValue(&KWL_ARG(seen.count - 1), &own);
        FreeValue(&own);
    }
    return result;
}

} // namespace

// Whatever the counts (as many as declared, fewer, more, none; few enough for the frame's own block or
// not), a routine sees max(given, declared) arguments: those given as given (a missing pointer as
// undefined, a string holding one more reference), the rest undefined; and its frame leaves nothing
// behind. A routine declaring 11 takes the general way for every count, so each row is also the
// general way's answer for the counts the others take inline.
TEST_F(Runtime, EveryCountOfArgumentsReadsAsTheGeneralWayReadsIt) {
    RValue text;
    text.flags = 0;
    InitUndefinedValue(&text);
    NewStringValue(&text, "held by the caller");
    g_callerText = &text;
    std::vector<RValue> values(13);
    std::vector<RValue*> pointers(13);
    for (int i = 0; i < 13; ++i) {
        values[i] = i == 0 ? text : Num(i * 10);
        pointers[i] = &values[i];
    }
    pointers[2] = nullptr; // a missing argument reads as undefined
    const struct {
        int declared;
        PFUNC_KWLScript routine;
    } routines[] = {{0, RecordsItsCall<0>}, {1, RecordsItsCall<1>},   {3, RecordsItsCall<3>},
                    {6, RecordsItsCall<6>}, {10, RecordsItsCall<10>}, {11, RecordsItsCall<11>}};
    CInstance* const self = reinterpret_cast<CInstance*>(0x5e1f0);
    for (const auto& r : routines) {
        for (int given : {0, 1, r.declared - 1, r.declared, r.declared + 1, 12}) {
            if (given < 0) continue;
            for (bool nullArgv : {false, true}) {
                if (nullArgv && given > 0) continue;
                SCOPED_TRACE("declared " + std::to_string(r.declared) + ", given " + std::to_string(given) +
                             (nullArgv ? ", no argument array" : ""));
                const int64_t liveBefore = (int64_t)MemGetLiveBytes();
                SetArrayOwner(0x1234FFFA);
                RValue result = Undef();
                r.routine(self, nullptr, result, given, nullArgv ? nullptr : pointers.data());
                const SeenCall& seen = g_seenCall;
                ASSERT_EQ(seen.count, std::max(given, r.declared));
                for (int i = 0; i < seen.count; ++i) {
                    const RValue& a = seen.args[i];
                    if (i >= given || i == 2) {
                        EXPECT_EQ(a.Kind(), KIND_UNDEFINED) << i;
                    } else if (i == 0) {
                        EXPECT_EQ(a.Kind(), KIND_STRING);
                        EXPECT_EQ(a.pString, text.pString);
                    } else {
                        EXPECT_EQ(a.Kind(), KIND_NUMBER) << i;
                        EXPECT_EQ(a.val, i * 10) << i;
                    }
                }
                EXPECT_EQ(seen.textRefs, given > 0 ? 2 : 1);
                EXPECT_EQ(seen.frameName, "kwl_Script_records_its_call");
                EXPECT_EQ(seen.owner, reinterpret_cast<intptr_t>(self));
                EXPECT_EQ(result.Kind(), KIND_UNDEFINED);
                EXPECT_EQ(text.pString->refcount, 1);
                EXPECT_EQ((int64_t)MemGetLiveBytes(), liveBefore);
                EXPECT_EQ(g_ScriptFrameTop, nullptr);
                EXPECT_EQ(g_ArrayOwner, 0x1234FFFA);
            }
        }
    }
    SetArrayOwner(0);
    FreeValue(&text);
}

TEST_F(Runtime, FramesAndArrayOwnerAreRestoredWhenAnExceptionPassesThrough) {
    ScriptFrame outer;
    PushScriptFrame(&outer, "kwl_Script_catcher");
    SetArrayOwner(0x77FFFA);
    bool caught = false;
    KWL_Try(
        [&] {
            RValue r = Undef();
            Thrower(nullptr, nullptr, r, 0, nullptr);
        },
        [&](RValue& e) {
            caught = true;
            EXPECT_EQ(e.val, 1);
            EXPECT_EQ(g_ScriptFrameTop, &outer);
            EXPECT_EQ(g_ArrayOwner, 0x77FFFA);
        });
    EXPECT_TRUE(caught);
    ASSERT_NE(g_frameInside, nullptr);
    PopScriptFrame(&outer);
    EXPECT_EQ(g_ScriptFrameTop, nullptr);
}

TEST_F(Runtime, CallMethodValueBindsSelfAndRejectsNonCallables) {
    static CInstance* seenSelf = nullptr;
    PFUNC_KWLScript routine = [](CInstance* self, CInstance*, RValue& r, int, RValue**) -> RValue& {
        seenSelf = self;
        return r;
    };
    RValue bound, unbound, target;
    NewObjectValue(&target);
    NewMethodValue(&bound, routine, target.pObj);
    NewMethodValue(&unbound, routine, nullptr);
    CInstance* caller = reinterpret_cast<CInstance*>(0x1000);
    RValue r = Undef();
    CallMethodValue(caller, nullptr, r, 0, bound, nullptr);
    EXPECT_EQ(seenSelf, AsSelf(target.pObj));
    CallMethodValue(caller, nullptr, r, 0, unbound, nullptr);
    EXPECT_EQ(seenSelf, caller);
    // The call with a fresh result binds the same way.
    seenSelf = nullptr;
    CallMethodValueFresh(caller, nullptr, r, 0, bound, nullptr);
    EXPECT_EQ(seenSelf, AsSelf(target.pObj));
    CallMethodValueFresh(caller, nullptr, r, 0, unbound, nullptr);
    EXPECT_EQ(seenSelf, caller);

    struct Case {
        RValue callable;
        const char* message;
    } cases[] = {{Num(99999999), "attempting to call invalid function with script index 99999999"},
                 {target, "argument is not a method, unable to call"},
                 {Undef(), "argument is not a method, unable to call"}};
    for (const Case& c : cases) {
        ErrorCapture errors;
        RValue callable = c.callable;
        CallMethodValue(caller, nullptr, r, 0, callable, nullptr);
        EXPECT_TRUE(errors.Has(c.message)) << errors.Text();
    }
    // A builtin's index is callable: the method is made on the fly.
    AddBuiltinFunction("add_three_again", NamesItself, 3, true);
    RValue idx = Num(BuiltinIndex("add_three_again")), x = Num(4), y = Num(6);
    RValue* args[] = {&x, &y, &x};
    CallMethodValue(caller, nullptr, r, 3, idx, args);
    EXPECT_EQ(r.val, 10);
    // ... and so is it with a fresh result, which takes the general call for what is not compiled.
    RValue fresh = Undef();
    CallMethodValueFresh(caller, nullptr, fresh, 3, idx, args);
    EXPECT_EQ(fresh.val, 10);
    {
        ErrorCapture errors;
        CallMethodValueFresh(caller, nullptr, fresh, 0, target, nullptr);
        EXPECT_TRUE(errors.Has("argument is not a method, unable to call")) << errors.Text();
    }
}

// Stand-ins for the instances a gather finds: plain objects without members, which a with's steps read
// as they read the instances ahead of the walk. Made once and kept for the process.
CInstance* StandIn(int i) {
    static auto* made = new std::vector<ZPObjectBase*>; // never freed: reachable to the leak check
    while (static_cast<int>(made->size()) <= i)
        made->push_back(new ZPObjectBase(0, DEFAULT_MEMBER_KIND));
    return AsSelf((*made)[static_cast<size_t>(i)]);
}

TEST_F(Runtime, WithTargets) {
    static CInstance* fakes[3] = {StandIn(1), StandIn(2), StandIn(3)};
    g_WithInstances.gatherRoom = [](CInstance** out, int cap) {
        for (int i = 0; i < 3 && i < cap; ++i)
            out[i] = fakes[i];
        return 3;
    };
    CInstance* self0 = reinterpret_cast<CInstance*>(0x100);
    CInstance* other0 = reinterpret_cast<CInstance*>(0x200);
    RValue s;
    NewObjectValue(&s);
    RValue vec = Undef();
    vec.kind = KIND_VEC3;
    vec.ptr = reinterpret_cast<void*>(0xBAD);
    struct Case {
        RValue target;
        int count;
        std::vector<CInstance*> selves;
    } cases[] = {
        {Num(-1), 1, {self0}},    {Num(-2), 1, {other0}}, {Num(-3), 3, {fakes[2], fakes[1], fakes[0]}},
        {Num(-4), -1, {}},        {Undef(), -1, {}},      {Num(-8), 0, {}},
        {Num(123456), 0, {}}, // no instance with that id
        {s, 1, {AsSelf(s.pObj)}}, {vec, -1, {}},
    };
    for (const Case& c : cases) {
        ErrorCapture errors;
        CInstance* self = self0;
        CInstance* other = other0;
        WithIterator it;
        std::vector<CInstance*> ran;
        int n = WithBegin(&it, self, other, c.target);
        if (n > 0) {
            do
                ran.push_back(self);
            while (WithNext(&it, self));
        }
        WithEnd(&it, self, other);
        EXPECT_EQ(n, c.count);
        EXPECT_EQ(ran, c.selves);
        EXPECT_EQ(self, self0);
        EXPECT_EQ(other, other0);
        if (c.target.Kind() == KIND_VEC3) {
            EXPECT_TRUE(errors.Has("invalid with reference"));
        }
    }
    g_WithInstances = {};
    // An empty room: nothing runs.
    g_WithInstances.gatherRoom = [](CInstance**, int) { return 0; };
    WithIterator it;
    CInstance* self = self0;
    CInstance* other = other0;
    RValue all = Num(-3);
    EXPECT_EQ(WithBegin(&it, self, other, all), 0);
    WithEnd(&it, self, other);
    g_WithInstances = {};
}

TEST_F(Runtime, StaticsOfScriptsAndValueOperandReader) {
    EXPECT_EQ(GetScriptStaticObject(5), nullptr);
    ZPObjectBase* s = NewStaticStruct();
    EXPECT_STREQ(s->m_className, "[[Method]]");
    EXPECT_EQ(s->m_prototype, g_ObjectPrototype);

    uint8_t bytes[16];
    int32_t i = -7;
    memcpy(bytes, &i, 4);
    RValue v = Undef();
    EXPECT_EQ(VM_ValueFromStack(&v, 2, bytes), bytes + 4);
    EXPECT_EQ(v.val, -7);
    EXPECT_EQ(VM_ValueFromStack(&v, 4, bytes), bytes + 4);
    EXPECT_EQ(v.Kind(), KIND_BOOL);
    EXPECT_EQ(VM_ValueFromStack(&v, 9, bytes), bytes);
    EXPECT_EQ(v.Kind(), KIND_UNDEFINED);
    EXPECT_EQ(VM_ValueFromStack(&v, 77, bytes), bytes);
}

TEST_F(Runtime, GlobalsAndStructMembersById) {
    int32_t hp = Variable_FindOrAdd("hp_global");
    RValue v = Num(12), out;
    SetGlobalVariable(hp, WholeValueIndex, &v);
    ASSERT_TRUE(GetGlobalVariable(hp, WholeValueIndex, &out, false, false));
    EXPECT_EQ(out.val, 12);
    EXPECT_EQ(FindStructMemberRef(g_GlobalObject, "hp_global")->flags, 7u);
    // An unset global named like a builtin reads as a method for it.
    AddBuiltinFunction("some_builtin", NamesItself, 3, true);
    int32_t id = Variable_FindOrAdd("some_builtin");
    RValue m;
    ASSERT_TRUE(GetGlobalVariable(id, WholeValueIndex, &m, false, false));
    EXPECT_TRUE(JS_IsCallable(&m));
    // A struct reads a member its prototype has; a write creates its own member.
    RValue proto, child;
    NewObjectValue(&proto);
    NewObjectValue(&child);
    child.pObj->m_prototype = proto.pObj;
    int32_t speed = Variable_FindOrAdd("speed_member");
    RValue three = Num(3);
    SetVariableOnTarget(proto.pObj, speed, WholeValueIndex, &three);
    ASSERT_TRUE(GetVariableOfObject(child.pObj, speed, WholeValueIndex, &out, false, false));
    EXPECT_EQ(out.val, 3);
    RValue four = Num(4);
    SetVariableOnTarget(child.pObj, speed, WholeValueIndex, &four);
    GetVariableOfObject(proto.pObj, speed, WholeValueIndex, &out, false, false);
    EXPECT_EQ(out.val, 3);
    // Reads by id: noone is undefined, self by id fails with its message.
    RValue o = Num(1);
    EXPECT_TRUE(GetVariableById(-4, speed, WholeValueIndex, &o, false, false));
    EXPECT_EQ(o.Kind(), KIND_UNDEFINED);
    ErrorCapture errors;
    EXPECT_FALSE(GetVariableById(-1, speed, WholeValueIndex, &o, false, false));
    EXPECT_TRUE(errors.Has("Variable Get -1 (" + std::to_string(speed) + ", -2147483648)")) << errors.Text();
}

TEST_F(Runtime, GlobalsBlockOfASavedGame) {
    g_GlobalVariableCount = 2;
    Variable_Global_Init();
    RValue a = Num(5), b = Undef();
    NewStringValue(&b, "text");
    SetGlobalVariable(0, WholeValueIndex, &a);
    SetGlobalVariable(1, WholeValueIndex, &b);
    IBuffer buffer;
    Variable_Global_Save(&buffer);
    RValue changed = Num(9);
    SetGlobalVariable(0, WholeValueIndex, &changed);
    buffer.Seek(0, 0);
    ASSERT_TRUE(Variable_Global_Load(&buffer));
    RValue out = Undef(); // the read releases what it held
    GetGlobalVariable(0, WholeValueIndex, &out, false, false);
    EXPECT_EQ(out.val, 5);
    // A block made with another number of globals changes nothing.
    g_GlobalVariableCount = 3;
    SetGlobalVariable(0, WholeValueIndex, &changed);
    buffer.Seek(0, 0);
    ErrorCapture errors;
    EXPECT_FALSE(Variable_Global_Load(&buffer));
    EXPECT_TRUE(errors.Has("Save game format has changed"));
    GetGlobalVariable(0, WholeValueIndex, &out, false, false);
    EXPECT_EQ(out.val, 9);
    g_GlobalVariableCount = 0;
    FreeValue(&b);
}

TEST_F(Runtime, TargetNames) {
    RValue s, m;
    NewObjectValue(&s);
    NewEmptyMethodValue(&m);
    EXPECT_STREQ(GetTargetName(AsSelf(s.pObj), nullptr, -1), "Object");
    EXPECT_STREQ(GetTargetName(nullptr, AsSelf(m.pObj), -2), "function");
    s.pObj->m_className = "kwl_Script_Vec2";
    EXPECT_STREQ(GetTargetName(AsSelf(s.pObj), nullptr, -1), "Vec2");
    g_TargetNotFound = false;
    EXPECT_STREQ(GetTargetName(nullptr, nullptr, 100123), "<unknown_object>");
    EXPECT_TRUE(g_TargetNotFound);
}

// A with over an object gathers into a list sized by a guess from earlier gathers: counts below it, at
// it, past it and past the most it guesses all run every instance once, newest gathered first.
TEST_F(Runtime, WithOverAnObjectRunsEveryInstanceWhateverTheGuessedRoom) {
    static int s_count = 0;
    static int s_calls = 0;
    g_WithInstances.gatherObject = [](int, CInstance** out, int cap) {
        ++s_calls;
        for (int i = 0; i < s_count && i < cap; ++i)
            out[i] = StandIn(i + 1);
        return s_count;
    };
    for (int count : {3, 64, 65, 450, 5, 0, 450, 4096, 5000, 1, 9000, 2}) {
        s_count = count;
        s_calls = 0;
        CInstance* self = reinterpret_cast<CInstance*>(0x100);
        CInstance* other = nullptr;
        WithIterator it;
        std::vector<CInstance*> ran;
        RValue object = Num(7);
        int n = WithBegin(&it, self, other, object);
        if (n > 0) {
            do
                ran.push_back(self);
            while (WithNext(&it, self));
        }
        WithEnd(&it, self, other);
        ASSERT_EQ(n, count);
        ASSERT_EQ((int)ran.size(), count);
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(ran[i], StandIn(count - i)) << "count " << count << ", pass " << i;
        EXPECT_EQ(self, reinterpret_cast<CInstance*>(0x100));
        EXPECT_LE(s_calls, 2) << "count " << count;
    }
    // The same count again is gathered once.
    s_count = 450;
    s_calls = 0;
    CInstance* self = nullptr;
    CInstance* other = nullptr;
    WithIterator it;
    RValue object = Num(7);
    WithBegin(&it, self, other, object);
    WithEnd(&it, self, other);
    EXPECT_EQ(s_calls, 1);
    g_WithInstances = {};
}

// A hand-written with walks the same instances WithBegin and WithNext do, and stops where its list starts:
// over lists of every small length (the steps look three entries ahead, into the list's pad), over one
// instance (its own list) and over none, also with a with of one instance and one over the list inside
// each pass. The pad is never a pass's self, nor is a null one: a with over self or other when there is none
// runs for none, as the interpreter's does.
TEST_F(Runtime, AWithLoopVisitsEveryTargetOnceAndStopsAtItsListsStart) {
    static int s_count = 0;
    g_WithInstances.gatherObject = [](int, CInstance** out, int cap) {
        for (int i = 0; i < s_count && i < cap; ++i)
            out[i] = StandIn(i + 1);
        return s_count;
    };
    RValue s;
    NewObjectValue(&s);
    for (const int count : {0, 1, 2, 3, 4, 70}) {
        for (CInstance* const self0 : {StandIn(40), static_cast<CInstance*>(nullptr)}) {
            for (CInstance* const other0 : {StandIn(41), static_cast<CInstance*>(nullptr)}) {
                s_count = count;
                for (const RValue& target :
                     {Num(7), Num(-1), Num(-2), s, Num(-4), Num(123456), Num(-6), Num(-9)}) {
                    SCOPED_TRACE(testing::Message()
                                 << count << " instances, target kind " << target.Kind() << " " << target.val
                                 << ", self " << self0 << ", other " << other0);
                    CInstance* self = self0;
                    CInstance* other = other0;
                    std::vector<CInstance*> general;
                    {
                        WithIterator it;
                        CInstance* gs = self0;
                        CInstance* go = other0;
                        if (WithBegin(&it, gs, go, target) > 0) {
                            do
                                general.push_back(gs);
                            while (WithNext(&it, gs));
                        }
                        WithEnd(&it, gs, go);
                    }
                    std::vector<CInstance*> ran, inner;
                    for (WithLoop with(self, other, target); with.Next();) {
                        ran.push_back(self);
                        CInstance* const pass = self;
                        for (WithLoop mine(self, other, Num(-1)); mine.Next();)
                            inner.push_back(self);
                        int nested = 0;
                        for (WithLoop all(self, other, Num(7)); all.Next();) {
                            EXPECT_NE(self, WithPad());
                            ++nested;
                        }
                        EXPECT_EQ(nested, count);
                        EXPECT_EQ(self, pass);
                    }
                    EXPECT_EQ(ran, general);
                    EXPECT_EQ(inner, general);
                    for (CInstance* p : ran) {
                        EXPECT_NE(p, WithPad());
                        EXPECT_NE(p, nullptr);
                    }
                    const bool namesSelf = target.Kind() == KIND_NUMBER &&
                                           (target.val == -1 || target.val == -6 || target.val == -9);
                    if (namesSelf) {
                        EXPECT_EQ(ran, self0 ? std::vector<CInstance*>{self0} : std::vector<CInstance*>{});
                    } else if (target.Kind() == KIND_NUMBER && target.val == -2) {
                        EXPECT_EQ(ran, other0 ? std::vector<CInstance*>{other0} : std::vector<CInstance*>{});
                    }
                    EXPECT_EQ(self, self0);
                    EXPECT_EQ(other, other0);
                }
            }
        }
    }
    g_WithInstances = {};
}

TEST_F(Runtime, AnExceptionLeavingAWithBodyRestoresSelfOtherAndContainers) {
    RValue s;
    NewObjectValue(&s);
    CInstance* self = reinterpret_cast<CInstance*>(0x100);
    CInstance* other = reinterpret_cast<CInstance*>(0x200);
    ZPObjectBase* containerBefore = CurrentContainer();
    bool caught = false;
    KWL_Try(
        [&] {
            for (WithLoop with(self, other, s); with.Next();) {
                EXPECT_EQ(self, AsSelf(s.pObj));
                RValue bad = Num(1);
                // A member write (under the struct's container entry), then an error that leaves the body.
                SetVariableOnTarget(SelfObject(self), Variable_FindOrAdd("member_with"), 2, &bad);
                RaiseScriptError("inside with");
            }
        },
        [&](RValue&) { caught = true; });
    EXPECT_TRUE(caught);
    EXPECT_EQ(self, reinterpret_cast<CInstance*>(0x100));
    EXPECT_EQ(other, reinterpret_cast<CInstance*>(0x200));
    EXPECT_EQ(CurrentContainer(), containerBefore);
}

namespace {
bool Speed42(CInstance*, int, RValue* out) {
    AssignReal(out, 42);
    return true;
}
ZPObjectBase* g_fakeInstance = nullptr;
} // namespace

TEST_F(Runtime, InstanceBuiltinsAndTargetsById) {
    FreeBuiltinVariables();
    RegisterBuiltinVariable("speed_b", Speed42, nullptr, true);
    BuiltinVariable_BeginGlobals();
    RValue s, i;
    NewObjectValue(&s);
    NewObjectValue(&i);
    i.pObj->m_kind = OBJECT_KIND_INSTANCE; // stands in for an instance here
    g_fakeInstance = i.pObj;
    g_VariableInstances.findInstance = [](int32_t id, uint32_t* flags) -> ZPObjectBase* {
        *flags = 0;
        return id == 100001 ? g_fakeInstance : nullptr;
    };
    g_VariableInstances.firstRoomInstance = [](bool* hasRoom) -> ZPObjectBase* {
        *hasRoom = false;
        return nullptr;
    };

    RValue out = Num(-1);
    EXPECT_TRUE(GetVariableOfObject(i.pObj, 0, WholeValueIndex, &out, false, false));
    EXPECT_EQ(out.val, 42); // an instance reads the getter
    EXPECT_FALSE(GetVariableOfObject(s.pObj, 0, WholeValueIndex, &out, false, false));
    EXPECT_EQ(out.Kind(), KIND_UNSET); // a struct reads its own member with that id

    RValue seven = Num(7);
    {
        ErrorCapture errors;
        EXPECT_FALSE(SetVariableOnTarget(i.pObj, 0, WholeValueIndex, &seven));
        EXPECT_TRUE(errors.Has("unable to set built in variable speed_b\n"));
    }
    EXPECT_TRUE(SetVariableById(100001, 0, WholeValueIndex, &seven)); // the silent path writes the own slot
    EXPECT_EQ(i.pObj->FindMember(0)->val, 7);

    {
        ErrorCapture errors;
        EXPECT_FALSE(GetVariableById(-3, 0, WholeValueIndex, &out, false, false)); // no room: no message
        EXPECT_TRUE(errors.Empty());
        EXPECT_FALSE(SetVariableByIdChecked(100005, 0, WholeValueIndex, &seven));
        EXPECT_TRUE(errors.Has("Unable to find any instance for object index '100005'"));
    }
    out = Num(-1);
    EXPECT_TRUE(GetVariableById(100077, 0, WholeValueIndex, &out, false, false)); // nobody: untouched
    EXPECT_EQ(out.val, -1);

    i.pObj->m_kind = OBJECT_KIND_STRUCT;
    g_VariableInstances = {};
    FreeBuiltinVariables();
}

TEST_F(Runtime, AWholeReadFindsItsObjectByEveryKindOfTarget) {
    RValue s, i;
    NewObjectValue(&s);
    NewObjectValue(&i);
    g_fakeInstance = i.pObj;
    // 100001 lives; 100002 and 100003 carry the flags of an instance on its way out.
    g_VariableInstances.findInstance = [](int32_t id, uint32_t* flags) -> ZPObjectBase* {
        *flags = id == 100002 ? 0x100000u : id == 100003 ? 1u : 0u;
        return id >= 100001 && id <= 100003 ? g_fakeInstance : nullptr;
    };
    CInstance* self = reinterpret_cast<CInstance*>(0x100);
    CInstance* other = reinterpret_cast<CInstance*>(0x200);
    auto typed = [](uint32_t kind, int64_t bits) {
        RValue v;
        v.v64 = bits;
        v.flags = 0;
        v.kind = kind;
        return v;
    };
    RValue truthy;
    truthy.flags = 0;
    InitBoolValue(&truthy, 1);
    const struct {
        RValue target;
        ZPObjectBase* expected;
    } cases[] = {
        {s, s.pObj},
        {typed(KIND_REF, 100001), i.pObj},
        {typed(KIND_INT32, 100001), i.pObj},
        {typed(KIND_INT64, (int64_t{7} << 32) | 100001), i.pObj}, // the low 32 bits
        {Num(100001.9), i.pObj},                                  // toward zero
        {Num(-1), reinterpret_cast<ZPObjectBase*>(self)},
        {Num(-2.5), reinterpret_cast<ZPObjectBase*>(other)},
        {typed(KIND_INT32, -1), reinterpret_cast<ZPObjectBase*>(self)},
        {Num(100002), nullptr},
        {Num(100003), nullptr},
        {Num(100004), nullptr},
        {Num(-3), nullptr},
        {Num(5), nullptr}, // an object index names no single instance
        {truthy, nullptr},
        {Num(std::nan("")), nullptr},
        {typed(KIND_UNDEFINED, 0), nullptr},
    };
    for (size_t k = 0; k < std::size(cases); ++k)
        EXPECT_EQ(WholeReadTarget(&cases[k].target, self, other), cases[k].expected) << k;
    g_VariableInstances = {};
}

namespace {
int g_plainSets = 0;
RValue g_plainSetterSaw;
RValue& PlainSetter(CInstance*, CInstance*, RValue& result, int, RValue** argv) {
    ++g_plainSets;
    g_plainSetterSaw = *argv[0];
    return result;
}

bool SameBits(const RValue& a, const RValue& b) {
    return a.v64 == b.v64 && a.flags == b.flags && a.kind == b.kind;
}

// The member ids of an object's map in bucket order, and its capacity: two maps given the same members
// in the same order lie the same.
std::vector<int32_t> MapLayout(const ZPObjectBase* o) {
    std::vector<int32_t> ids;
    if (!o->m_varMap) return ids;
    ids.push_back(o->m_varMap->capacity);
    for (int32_t i = 0; i < o->m_varMap->capacity; ++i)
        if (o->m_varMap->buckets[i].hash != 0) ids.push_back(o->m_varMap->buckets[i].key);
    return ids;
}
} // namespace

// A whole write of a number, boolean or int64 into a member that holds nothing to release, or into a member
// the object lacks, stores the value's bits where the general write would; a member holding anything else,
// an inherited accessor or a slot past an object's slot array take the general write. Each case is a fresh
// struct whose member `plain_w` starts as the row says, written with each value.
TEST_F(Runtime, PlainWholeWritesLeaveWhatTheGeneralWriteLeaves) {
    const int32_t id = Variable_FindOrAdd("plain_w");
    RValue negNaN = Num(-std::numeric_limits<double>::quiet_NaN()), negZero = Num(-0.0), flagged = Num(2.5);
    flagged.flags = 7;
    RValue yes = Num(1), wide;
    yes.kind = KIND_BOOL;
    wide.v64 = 1ull << 40;
    wide.flags = 0;
    wide.kind = KIND_INT64;
    const RValue values[] = {Num(3), negNaN, negZero, flagged, yes, wide};

    enum Start { Missing, Number, Undefined, Null, Unset, Text, Array, Struct, Inherited, InheritedAccessor };
    for (Start start :
         {Missing, Number, Undefined, Null, Unset, Text, Array, Struct, Inherited, InheritedAccessor}) {
        for (const RValue& value : values) {
            SCOPED_TRACE(testing::Message() << "start " << start << ", value kind " << value.kind);
            RValue s, proto, held;
            NewObjectValue(&s);
            NewObjectValue(&proto);
            s.pObj->m_prototype = proto.pObj;
            InitUndefinedValue(&held);
            RValue* own = start <= Struct && start != Missing ? s.pObj->GetMemberRef(id) : nullptr;
            switch (start) {
            case Number:
                *own = Num(8);
                break;
            case Undefined:
                *own = Undef();
                break;
            case Null:
                own->kind = KIND_NULL;
                break;
            case Unset:
                InitUnsetValue(own);
                break;
            case Text:
                NewStringValue(own, "replaced by the write");
                CopyValue(&held, own); // the write drops the member's count, not the text
                break;
            case Array: {
                RValue one = Num(1);
                RValue* args[1] = {&one};
                CallBuiltinByIndex(nullptr, nullptr, *own, 1, BuiltinIndex("@@NewKWLArray@@"), args);
                CopyValue(&held, own);
                break;
            }
            case Struct:
                NewObjectValue(own);
                break;
            case Inherited:
                *proto.pObj->GetMemberRef(id) = Num(5);
                break;
            case InheritedAccessor:
                InitObjectValue(proto.pObj->GetMemberRef(id),
                                NewAccessorProperty(nullptr, nullptr, reinterpret_cast<void*>(&PlainSetter)));
                break;
            default:
                break;
            }
            g_plainSets = 0;
            RValue in = value;
            EXPECT_TRUE(SetVariableOnTarget(s.pObj, id, WholeValueIndex, &in));
            if (start == InheritedAccessor) {
                EXPECT_EQ(g_plainSets, 1);
                EXPECT_TRUE(SameBits(g_plainSetterSaw, value));
                EXPECT_EQ(s.pObj->OwnMember(id), nullptr);
            } else {
                EXPECT_EQ(g_plainSets, 0);
                ASSERT_NE(s.pObj->OwnMember(id), nullptr);
                EXPECT_TRUE(SameBits(*s.pObj->OwnMember(id), value));
            }
            if (start == Inherited) {
                EXPECT_EQ(proto.pObj->OwnMember(id)->val, 5);
            } else if (start == Text) {
                EXPECT_EQ(held.pString->refcount, 1);
            } else if (start == Array) {
                EXPECT_EQ(held.pArray->refcount, 1);
            }
            FreeValue(&held);
        }
    }

    // Members made one after another grow the map as the general write grows it, in the same order.
    RValue fast, general;
    NewObjectValue(&fast);
    NewObjectValue(&general);
    for (int i = 0; i < 40; ++i) {
        const int32_t member = Variable_FindOrAdd(("plain_grow_" + std::to_string(i * 7 % 40)).c_str());
        RValue v = Num(i);
        SetVariableOnTarget(fast.pObj, member, WholeValueIndex, &v);
        CurrentContainerScope scope(general.pObj);
        SetArrayElement(general.pObj->GetMemberRef(member), &v, nullptr, WholeValueIndex);
    }
    EXPECT_EQ(MapLayout(fast.pObj), MapLayout(general.pObj));

    // A slot array's own slots take the write; an object with one makes no map member here.
    ZPObjectBase* slotted = AllocObjectFromPool(4, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, true);
    RValue nine = Num(9);
    EXPECT_TRUE(SetVariableOnTarget(slotted, 2, WholeValueIndex, &nine));
    EXPECT_TRUE(SameBits(slotted->m_slots[2], nine));
    EXPECT_EQ(slotted->m_varMap, nullptr);
}

// A struct's first writes of members it lacks (each new member made where its home bucket lies, the way a
// constructor fills a fresh struct) leave what the general write leaves, also once the prototype has
// gained an accessor after the struct was made (the next first write of that name runs the setter, on
// the old struct and on a new one), after struct_remove took a member out (the name is made again where
// the general write makes it) and once the map's own cells are used up (it grows as the general map does).
TEST_F(Runtime, FirstWritesOfAFreshStructMatchTheGeneralWrite) {
    const int32_t a = Variable_FindOrAdd("first_a"), b = Variable_FindOrAdd("first_b");
    RValue proto;
    NewObjectValue(&proto);
    auto fresh = [&proto] {
        RValue s;
        NewObjectValue(&s);
        SetStructPrototype(s.pObj, proto.pObj);
        return s;
    };
    auto plainWrite = [](RValue& s, int32_t id, double v) {
        RValue in = Num(v);
        EXPECT_TRUE(SetVariableOnTarget(s.pObj, id, WholeValueIndex, &in));
    };
    auto generalWrite = [](RValue& s, int32_t id, double v) {
        RValue in = Num(v);
        CurrentContainerScope scope(s.pObj);
        SetArrayElement(s.pObj->GetMemberRef(id), &in, nullptr, WholeValueIndex);
    };
    RValue early = fresh();
    plainWrite(early, a, 1);
    ASSERT_NE(early.pObj->OwnMember(a), nullptr);
    EXPECT_EQ(early.pObj->OwnMember(a)->val, 1);

    // The prototype gains an accessor of b after `early` was made and written.
    InitObjectValue(proto.pObj->GetMemberRef(b),
                    NewAccessorProperty(nullptr, nullptr, reinterpret_cast<void*>(&PlainSetter)));
    RValue late = fresh();
    for (RValue* s : {&early, &late}) {
        g_plainSets = 0;
        plainWrite(*s, b, 6);
        EXPECT_EQ(g_plainSets, 1);
        EXPECT_EQ(g_plainSetterSaw.val, 6);
        EXPECT_EQ(s->pObj->OwnMember(b), nullptr);
    }

    // Members written, some taken out by struct_remove and written again, then more than the map's own
    // cells: the same layout and values as the general write's.
    RValue fast = fresh(), general = fresh();
    std::vector<int32_t> ids;
    for (int i = 0; i < 12; ++i)
        ids.push_back(Variable_FindOrAdd(("first_m" + std::to_string(i * 5 % 12)).c_str()));
    // What struct_remove does to the map: the entry taken out, its cell given back.
    auto remove = [](RValue& s, int32_t id) {
        VariableMap* map = s.pObj->m_varMap;
        RValue* cell = map->Remove(id);
        ASSERT_NE(cell, nullptr);
        map->FreeCell(cell);
        EXPECT_EQ(s.pObj->OwnMember(id), nullptr);
    };
    for (int i = 0; i < 12; ++i) {
        plainWrite(fast, ids[i], i);
        generalWrite(general, ids[i], i);
        if (i == 3 || i == 4) {
            remove(fast, ids[i - 2]);
            remove(general, ids[i - 2]);
            plainWrite(fast, ids[i - 2], 100 + i);
            generalWrite(general, ids[i - 2], 100 + i);
        }
        EXPECT_EQ(MapLayout(fast.pObj), MapLayout(general.pObj)) << i;
    }
    for (int32_t id : ids) {
        ASSERT_NE(fast.pObj->OwnMember(id), nullptr);
        EXPECT_TRUE(SameBits(*fast.pObj->OwnMember(id), *general.pObj->OwnMember(id))) << id;
    }
}

// A first write asks the prototype for an accessor of the name wherever its look-up finds the member: a
// prototype whose map has grown past its first buckets (a constructor's statics holding its methods), the
// member at its home bucket or pushed further on by members of colliding ids, and a prototype keeping its
// members in a slot array. An accessor runs its setter and makes no own member; a plain inherited member,
// or none, leaves the new own member the general write makes.
TEST_F(Runtime, FirstWritesAskTheirPrototypeForAnAccessorWhereverItLies) {
    // Ids a capacity's multiple apart share their home bucket in every map of up to 256 buckets.
    constexpr int32_t kBase = 1 << 20, kStride = 256;
    struct Case {
        const char* what;
        int members;   // the prototype's plain members, at ids kBase + 1 + i
        int colliding; // members at kBase + k * kStride before the tested one
    };
    const Case cases[] = {{"empty prototype", 0, 0},
                          {"first buckets", 3, 0},
                          {"grown map, home bucket", 20, 0},
                          {"grown map, one bucket on", 20, 1},
                          {"grown map, far probe", 40, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool accessor : {true, false}) {
            RValue proto, s;
            NewObjectValue(&proto);
            for (int i = 0; i < c.members; ++i)
                *proto.pObj->GetMemberRef(kBase + 1 + i) = Num(i);
            for (int k = 1; k <= c.colliding; ++k)
                *proto.pObj->GetMemberRef(kBase + k * kStride) = Num(-k);
            const int32_t id = kBase + (c.colliding + 1) * kStride;
            if (accessor)
                InitObjectValue(proto.pObj->GetMemberRef(id),
                                NewAccessorProperty(nullptr, nullptr, reinterpret_cast<void*>(&PlainSetter)));
            else
                *proto.pObj->GetMemberRef(id) = Num(77);
            NewObjectValue(&s);
            SetStructPrototype(s.pObj, proto.pObj);
            // A name the prototype lacks, written first, then the tested one.
            for (const int32_t written : {kBase + 255, id}) {
                g_plainSets = 0;
                RValue in = Num(written == id ? 6 : 5);
                EXPECT_TRUE(SetVariableOnTarget(s.pObj, written, WholeValueIndex, &in));
                const bool setter = accessor && written == id;
                EXPECT_EQ(g_plainSets, setter ? 1 : 0) << written;
                if (setter) {
                    EXPECT_EQ(g_plainSetterSaw.val, 6);
                    EXPECT_EQ(s.pObj->OwnMember(written), nullptr);
                } else {
                    ASSERT_NE(s.pObj->OwnMember(written), nullptr);
                    EXPECT_TRUE(SameBits(*s.pObj->OwnMember(written), in));
                }
            }
            if (!accessor) {
                EXPECT_EQ(proto.pObj->OwnMember(id)->val, 77);
            }
        }
    }

    // A prototype with a slot array: the accessor in slot 2 runs; an id past its slots is a new member.
    ZPObjectBase* slotted = AllocObjectFromPool(4, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, true);
    InitObjectValue(&slotted->m_slots[2],
                    NewAccessorProperty(nullptr, nullptr, reinterpret_cast<void*>(&PlainSetter)));
    RValue below;
    NewObjectValue(&below);
    SetStructPrototype(below.pObj, slotted);
    g_plainSets = 0;
    RValue in = Num(4);
    EXPECT_TRUE(SetVariableOnTarget(below.pObj, 2, WholeValueIndex, &in));
    EXPECT_EQ(g_plainSets, 1);
    EXPECT_EQ(below.pObj->OwnMember(2), nullptr);
    EXPECT_TRUE(SetVariableOnTarget(below.pObj, 7, WholeValueIndex, &in));
    EXPECT_EQ(g_plainSets, 1);
    ASSERT_NE(below.pObj->OwnMember(7), nullptr);
    EXPECT_TRUE(SameBits(*below.pObj->OwnMember(7), in));
}
