// Variable access by target value (-9), by key (-10) and through enclosing calls' arguments (-13),
// calls through function values (bound arguments, the invalid-target errors) and the call trace.
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Run/Run_CommandLine.h"
#include "vm/vm_fixture.h"

namespace vm_access_test {

void VmTestUnsetValue(RValue& r, CInstance*, CInstance*, int, RValue*) {
    r.v64 = 0;
    r.flags = 0;
    r.kind = KIND_UNSET;
}
void VmTestIsString(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    AssignBool(&r, argc > 0 && args[0].Kind() == KIND_STRING);
}
// A "ptr" value made from a number (as the ptr builtin makes one): no address anyone may follow.
void VmTestPtr(RValue& r, CInstance*, CInstance*, int, RValue*) {
    r.v64 = 12345;
    r.flags = 0;
    r.kind = KIND_PTR;
}

class AccessTest : public VMTest {
  protected:
    void SetUp() override {
        VMTest::SetUp();
        if (BuiltinIndex("vm_unset_value") < 0) {
            AddBuiltinFunction("vm_unset_value", VmTestUnsetValue, 0, false);
            AddBuiltinFunction("vm_ptr", VmTestPtr, 0, false);
            AddBuiltinFunction("vm_is_string", VmTestIsString, 1, false);
        }
    }
};

struct AccessCase {
    const char* name;
    const char* code;  // units; "main" runs and its result is compared
    double number;     // expected number result (NAN: no result check)
    const char* error; // a text the error output must hold (null: no error at all)
};

class AccessTable : public AccessTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(AccessTable, ReadsWritesAndErrors) {
    const AccessCase& k = GetParam();
    Load(k.code);
    RValue r = Run("main");
    EXPECT_EQ(g_ExitCount, 0) << k.name << ": " << errors.Text();
    if (k.error)
        EXPECT_TRUE(errors.Has(k.error)) << k.name << ": " << errors.Text();
    else
        EXPECT_TRUE(errors.Empty()) << k.name << ": " << errors.Text();
    if (!std::isnan(k.number)) {
        ASSERT_TRUE(r.Kind() == KIND_NUMBER || r.Kind() == KIND_BOOL) << k.name << " kind " << r.Kind();
        EXPECT_EQ(r.val, k.number) << k.name;
    }
    FreeValue(&r);
}

// s = {}; s[$ "k"] = 5, through the keyed access (target and key on the stack).
#define KEYED_STRUCT                                                                                         \
    ".code main\ncall @@NewKWLObject@@ 0\npop.v.v local.s\n"                                                 \
    "push.l s\npush.s \"k\"\nconv.s.v\npush.i 5\nconv.i.v\npop.v.v keyed.k\n"

// NAME = {x: VALUE} in a local; NAME.MEMBER = VALUE; getx(s) answers s.x through one reading site.
#define STRUCT_WITH_X(name, value)                                                                           \
    "call @@NewKWLObject@@ 0\npop.v.v local." name "\n" SET_MEMBER(name, "x", value)
#define SET_MEMBER(name, member, value)                                                                      \
    "push.l " name "\npush.i " value "\nconv.i.v\npop.v.v target." member "\n"
#define GETX ".code getx args=1\npush.v arg.0\npop.v.v local.s\npush.l s\npush.v target.x\nret.v\n"

const AccessCase kCases[] = {
    {"KeyedWriteThenRead", KEYED_STRUCT "push.l s\npush.s \"k\"\nconv.s.v\npush.v keyed.k\nret.v\n", 5,
     nullptr},
    // The deletion form removes the member: "in" no longer finds it.
    {"KeyedDeletionRemovesTheMember",
     KEYED_STRUCT "push.l s\npush.s \"k\"\nconv.s.v\npop.v.~ keyed.k\n"
                  "push.s \"k\"\nconv.s.v\npush.l s\nset.v.v 11\nconv.b.v\nret.v\n",
     0, nullptr},
    {"InFindsAMember", KEYED_STRUCT "push.s \"k\"\nconv.s.v\npush.l s\nset.v.v 11\nconv.b.v\nret.v\n", 1,
     nullptr},
    {"KeyedReadOfAMissingMemberIsUndefined",
     KEYED_STRUCT "push.l s\npush.s \"none\"\nconv.s.v\npush.v keyed.k\ncall vm_is_undefined 1\nret.v\n", 1,
     nullptr},
    {"KeyedWriteIntoANumberNamesBoth",
     ".code main\npush.i 5\nconv.i.v\npush.s \"key\"\nconv.s.v\npush.i 1\nconv.i.v\npop.v.v keyed.k\nexit\n",
     NAN, "Variable 5[key]("},
    {"KeyedReadOfUndefined",
     ".code main\ncall vm_undefined 0\npush.s \"k\"\nconv.s.v\npush.v keyed.k\nret.v\n", NAN,
     "cannot be resolved."},
    // A "ptr" target is no object to read: it is resolved as a target id (its low 32 bits).
    {"TargetThatNamesNoObject", ".code main\ncall vm_ptr 0\npush.i -9\npush.v stack.x\nret.v\n", NAN,
     "Unable to get object for index 12345\n"},
    {"WithOverAPtrIsInvalid", ".code main\ncall vm_ptr 0\npush.i -9\npushenv end\nend: popenv end\nexit\n",
     NAN, "invalid with reference"},
    // Argument variables of scope 1 are those of the calling function.
    {"CalleeReadsItsCallersArgument",
     ".code main args=1\npush.i 7\nconv.i.v\npop.v.v arg.0\ncall inner 0\nret.v\n"
     ".code inner\npush.v arg.256\nret.v\n",
     7, nullptr},
    {"CalleeWritesItsCallersArgument",
     ".code main args=1\ncall inner 0\npopz.v\npush.v arg.0\nret.v\n"
     ".code inner\npush.i 9\nconv.i.v\npop.v.v arg.256\nexit\n",
     9, nullptr},
    // Whole members and globals holding plain values change kind through strings and back: the
    // plain-to-plain stores and reads stay correct around the ones that hold a string.
    {"StructMemberPlainStringPlain",
     ".code main\ncall @@NewKWLObject@@ 0\npop.v.v local.s\n"
     "push.l s\npush.i 1\nconv.i.v\npop.v.v target.x\n"
     "push.l s\npush.l s\npush.v target.x\npush.i 2\nadd.i.v\npop.v.v target.x\n"
     "push.l s\npush.s \"abc\"\nconv.s.v\npop.v.v target.y\n"
     "push.l s\npush.i 3\nconv.i.v\npop.v.v target.y\n"
     "push.l s\npush.v target.x\npush.l s\npush.v target.y\nmul.v.v\nret.v\n",
     9, nullptr},
    {"GlobalPlainStringPlain",
     ".code main\npush.i 4\nconv.i.v\npop.v.v global.acc_g\n"
     "push.v global.acc_g\npush.i 1\nadd.i.v\npop.v.v global.acc_g\n"
     "push.s \"ab\"\nconv.s.v\npop.v.v global.acc_t\n"
     "push.i 2\nconv.i.v\npop.v.v global.acc_t\n"
     "push.v global.acc_g\npush.v global.acc_t\nmul.v.v\nret.v\n",
     10, nullptr},
    {"MemberOfANumberTargetIsStillAnError", ".code main\npush.i 3\nconv.i.v\npush.v target.x\nret.v\n", NAN,
     "Unable to find instance for object index 3"},
    // A local pushed right before a whole variable read: the pair runs in one step when the read finds a
    // plain value, and each record as itself otherwise. One reading site (getx) sees structs of different
    // shapes, a struct whose map grew between two reads, and a member that turned into a string.
    // clang-format off
    {"LocalThenMemberAcrossShapesAndGrowth",
     ".code main\n"
     STRUCT_WITH_X("a", "2") STRUCT_WITH_X("b", "30") SET_MEMBER("b", "p", "1")
     "push.l a\ncall getx 1\npush.l b\ncall getx 1\nadd.v.v\n"
     // a's map grows (six more members) between two reads
     SET_MEMBER("a", "p", "1") SET_MEMBER("a", "q", "1") SET_MEMBER("a", "r", "1")
     SET_MEMBER("a", "t", "1") SET_MEMBER("a", "u", "1") SET_MEMBER("a", "v", "1")
     "push.l a\ncall getx 1\nadd.v.v\n"
     // a.x holds a string, then b is read again through the same site
     "push.l a\npush.s \"s\"\nconv.s.v\npop.v.v target.x\n"
     "push.l a\ncall getx 1\ncall vm_is_string 1\nadd.v.v\n"
     "push.l b\ncall getx 1\nadd.v.v\nret.v\n"
     GETX,
     65, nullptr},
    // clang-format on
    {"LocalThenGlobalAndSelfReads",
     ".code main\npush.i 4\nconv.i.v\npop.v.v global.pair_g\npush.i 3\nconv.i.v\npop.v.v local.n\n"
     "push.l n\npush.v global.pair_g\nmul.v.v\npush.l n\npush.v self.pair_g\nadd.v.v\nadd.v.v\nret.v\n",
     19, nullptr},
    {"LocalNumberTargetIsStillAnError",
     ".code main\npush.i 3\nconv.i.v\npop.v.v local.n\npush.l n\npush.v target.x\nret.v\n", NAN,
     "Unable to find instance for object index 3"},
};

INSTANTIATE_TEST_SUITE_P(VM, AccessTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A member deleted between two reads through the same site (a local pushed, then its member read) is
// no longer there: the second read stops with the unset-variable error, the first value is not kept.
TEST_F(AccessTest, LocalThenDeletedMemberIsNotSet) {
    Load(KEYED_STRUCT "push.l s\ncall getk 1\npop.v.v global.first_k\n"
                      "push.l s\npush.s \"k\"\nconv.s.v\npop.v.~ keyed.k\npush.l s\ncall getk 1\nret.v\n"
                      ".code getk args=1\npush.v arg.0\npop.v.v local.s\npush.l s\npush.v target.k\nret.v\n");
    RValue r = Run("main");
    EXPECT_EQ(Global("first_k"), 5);
    EXPECT_EQ(g_ExitCount, 1);
    EXPECT_TRUE(errors.Has(".k(")) << errors.Text();
    EXPECT_TRUE(errors.Has("not set before reading it.")) << errors.Text();
    FreeValue(&r);
}

// A global keeps the property flags its first store gave it when later stores replace its value.
TEST_F(AccessTest, GlobalStoresKeepThePropertyFlags) {
    Load(".code main\npush.i 1\nconv.i.v\npop.v.v global.flagged\n"
         "push.i 2\nconv.i.v\npop.v.v global.flagged\nexit\n");
    RValue r = Run("main");
    EXPECT_TRUE(errors.Empty()) << errors.Text();
    FreeValue(&r);
    const RValue* cell = g_GlobalObject->FindMember(Variable_FindOrAdd("flagged"));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->val, 2);
    EXPECT_EQ(cell->flags, PROP_ENUMERABLE | PROP_CONFIGURABLE | PROP_WRITABLE);
}

// A record keeps the cell of the global it found: once that member is removed and its cell taken by
// another member, or once another object is the global one, the record reads and writes (a whole
// variable and an element) what a record that never ran reads and writes.
TEST_F(AccessTest, KeptGlobalCellsFollowRemovedMembersAndANewGlobalObject) {
    Load(".code rd\npush.v global.kga\nret.v\n.code rdfresh\npush.v global.kga\nret.v\n"
         ".code wr args=1\npush.v arg.0\npop.v.v global.kga\nexit\n"
         ".code wrb args=1\npush.v arg.0\npop.v.v global.kgb\nexit\n"
         ".code el\npush.i 0\npush.v global.kga[]\nret.v\n.code elfresh\npush.i 0\npush.v "
         "global.kga[]\nret.v\n");
    auto remove = [](const char* name) {
        RValue* cell = g_GlobalObject->m_varMap->Remove(Variable_FindOrAdd(name));
        ASSERT_NE(cell, nullptr);
        FreeValue(cell);
        *cell = Undef();
        g_GlobalObject->m_varMap->FreeCell(cell);
    };
    auto expectSame = [&](const char* kept, const char* fresh) {
        ScriptError_Reset();
        errors.console.Clear();
        RValue a = Run(kept);
        std::string keptErrors = errors.Text(); // the trace names the unit: the fresh one's name in it
        const std::string at = std::string("at ") + kept + "\n";
        if (const size_t i = keptErrors.find(at); i != std::string::npos)
            keptErrors.replace(i, at.size(), std::string("at ") + fresh + "\n");
        ScriptError_Reset();
        errors.console.Clear();
        RValue b = Run(fresh);
        EXPECT_EQ(a.kind, b.kind) << kept;
        if (a.Kind() == KIND_NUMBER) {
            EXPECT_EQ(a.val, b.val) << kept;
        }
        EXPECT_EQ(keptErrors, errors.Text()) << kept;
        FreeValue(&a);
        FreeValue(&b);
    };
    Run("wr", {Num(1)});
    RValue r = Run("rd");
    EXPECT_EQ(r.val, 1);
    remove("kga");
    Run("wrb", {Num(7)}); // takes the freed cell
    expectSame("rd", "rdfresh");
    EXPECT_TRUE(errors.Has("not set before reading it.")) << errors.Text();
    Run("wr", {Num(5)});
    EXPECT_EQ(Global("kga"), 5);
    EXPECT_EQ(Global("kgb"), 7);
    expectSame("rd", "rdfresh");
    // An array in the global: its element through the kept cell, then after the member went.
    RValue arr;
    arr.pArray = NewArrayRecord();
    arr.flags = 0;
    arr.kind = KIND_ARRAY;
    RValue three = Num(3);
    SetArrayElement(&arr, &three, nullptr, 0);
    Run("wr", {arr});
    r = Run("el");
    EXPECT_EQ(r.val, 3);
    remove("kga");
    Run("wrb", {Num(8)});
    expectSame("el", "elfresh");
    // Another global object: the kept cells are not its.
    ZPObjectBase* saved = g_GlobalObject;
    Run("wr", {Num(6)});
    r = Run("rd");
    EXPECT_EQ(r.val, 6);
    g_GlobalObject = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
    Run("wr", {Num(9)});
    r = Run("rd");
    EXPECT_EQ(r.val, 9);
    g_GlobalObject = saved;
    r = Run("rd");
    EXPECT_EQ(r.val, 6);
}

TEST_F(AccessTest, KeyThatIsNoString) {
    // A struct with neither toString nor valueOf (no prototype) has no text to name a member by.
    Load(".code main args=1\ncall @@NewKWLObject@@ 0\npop.v.v local.s\n"
         "push.l s\npush.v arg.0\npush.i 1\nconv.i.v\npop.v.v keyed.k\nexit\n");
    RValue key = Undef();
    NewObjectValue(&key);
    key.pObj->m_prototype = nullptr;
    Run("main", {key});
    EXPECT_EQ(g_ExitCount, 0);
    EXPECT_TRUE(errors.Has("could not convert array-style access key to a string")) << errors.Text();
}

// callee(a, b, c) = a * 100 + b * 10 + c; main calls the function value in its argument 0 with one
// argument, 3.
const char* kCallValue = R"(
.code main args=1
    push.i 3
    conv.i.v
    push.i -1
    conv.i.v
    push.v arg.0
    call.v 1
    ret.v
.code callee args=3
    push.v arg.0
    push.i 100
    mul.i.v
    push.v arg.1
    push.i 10
    mul.i.v
    add.v.v
    push.v arg.2
    add.v.v
    ret.v
)";

TEST_F(AccessTest, BoundArgumentsComeFirstAndBoundSelfRuns) {
    Load(kCallValue);
    RValue method = Undef();
    NewBuiltinMethodValue(&method, FUNCTION_INDEX_SCRIPT_BASE + scripts[1]);
    ASSERT_EQ(method.Kind(), KIND_STRUCT);
    CScriptRef* ref = static_cast<CScriptRef*>(method.pObj);
    RValue self = Undef();
    NewObjectValue(&self);
    ref->m_boundSelf = self;
    RValue bound = Undef();
    bound.kind = KIND_ARRAY;
    bound.pArray = NewArrayRecord();
    RValue one = Num(1), two = Num(2);
    SetArrayElement(&bound, &one, nullptr, 0);
    SetArrayElement(&bound, &two, nullptr, 1);
    SetVariableOnTarget(ref, Variable_FindOrAdd("[[BoundArgs]]"), WholeValueIndex, &bound);
    FreeValue(&bound);
    RValue r = Run("main", {method});
    EXPECT_EQ(g_ExitCount, 0) << errors.Text();
    EXPECT_EQ(r.val, 123) << errors.Text(); // 1 and 2 bound, then the call's 3
    FreeValue(&r);
}

// A method value's call gives the function as many arguments as the method's "length" (undefined past
// the call's own, which the function may set), on every call of a loop.
TEST_F(AccessTest, MethodCallsArePaddedToTheMethodsLength) {
    Load(R"(
.code main args=1
    push.i 0
    conv.i.v
    pop.v.v local.s
    push.i 0
    conv.i.v
    pop.v.v local.i
top: push.l s
    push.i 3
    conv.i.v
    push.i -1
    conv.i.v
    push.v arg.0
    call.v 1
    add.v.v
    pop.v.v local.s
    push.l i
    push.i 1
    add.i.v
    pop.v.v local.i
    push.l i
    push.i 4
    set.i.v lt
    bt top
    push.l s
    ret.v
.code third args=1
    push.v arg.0
    pop.v.v arg.2
    push.v arg.2
    push.v arg.0
    add.v.v
    ret.v
)");
    RValue method = Undef();
    NewBuiltinMethodValue(&method, FUNCTION_INDEX_SCRIPT_BASE + scripts[1]);
    ASSERT_EQ(method.Kind(), KIND_STRUCT);
    RValue three = Num(3);
    SetVariableOnTarget(method.pObj, Variable_FindOrAdd("length"), WholeValueIndex, &three);
    RValue r = Run("main", {method});
    EXPECT_EQ(g_ExitCount, 0) << errors.Text();
    EXPECT_EQ(r.val, 24) << errors.Text(); // 3 + 3 four times, through argument 2
    FreeValue(&r);
}

// A method value made from a bytecode script's id knows the script: its name, and whether it is a
// constructor (the high bit of its code index), so `new` with the id runs it.
TEST_F(AccessTest, MethodOfABytecodeScriptIsAConstructorWhenTheScriptIs) {
    Load(".code main args=0\nexit\n.code maker args=0\nexit\n");
    CScript* maker = Script_Get(scripts[1]);
    for (bool ctor : {false, true}) {
        SCOPED_TRACE(ctor);
        maker->m_codeIndex = ctor ? static_cast<int32_t>(0x80000001u) : 1;
        RValue m = Undef();
        NewBuiltinMethodValue(&m, FUNCTION_INDEX_SCRIPT_BASE + scripts[1]);
        ASSERT_EQ(m.Kind(), KIND_STRUCT);
        CScriptRef* ref = static_cast<CScriptRef*>(m.pObj);
        EXPECT_EQ((ref->m_flags & OBJ_FLAG_CONSTRUCTOR) != 0, ctor);
        EXPECT_STREQ(ref->m_name, maker->m_name);
        EXPECT_EQ(ref->m_script, maker);
        FreeValue(&m);
    }
    RValue made = Undef(), id = Num(FUNCTION_INDEX_SCRIPT_BASE + scripts[1]);
    F_NewKWLObject(made, nullptr, nullptr, 1, &id);
    EXPECT_FALSE(errors.Has("must be a constructor")) << errors.Text();
    EXPECT_EQ(made.Kind(), KIND_STRUCT);
    FreeValue(&made);
}

TEST_F(AccessTest, CallValueErrors) {
    Load(kCallValue);
    // A method with neither a script nor a routine.
    RValue empty = Undef();
    NewEmptyMethodValue(&empty);
    RValue r = Run("main", {empty});
    EXPECT_TRUE(errors.Has("Invalid callv target #1")) << errors.Text();
    EXPECT_EQ(r.Kind(), KIND_UNDEFINED);
    // A number that names no function.
    ScriptError_Reset(); // (after a shown error the next ones are held back)
    r = Run("main", {Num(99999)});
    EXPECT_TRUE(errors.Has("attempting to call invalid function with script index 99999")) << errors.Text();
    EXPECT_EQ(g_ExitCount, 0);
}

TEST_F(AccessTest, TraceNamesEachRunAndCall) {
    Load(".code main\ncall inner 0\nret.v\n.code inner\npush.i 1\nconv.i.v\nret.v\n");
    TErrStreamConsole trace;
    tagIConsole* saved = DebugConsole;
    DebugConsole = &trace;
    g_RunnerOptions.trace = true;
    RValue r = Run("main");
    g_RunnerOptions.trace = false;
    DebugConsole = saved;
    EXPECT_EQ(r.val, 1);
    EXPECT_EQ(std::string(trace.Text()), "script = main\nscript call = inner\n");
}

} // namespace vm_access_test

#undef KEYED_STRUCT
#undef STRUCT_WITH_X
#undef SET_MEMBER
#undef GETX
