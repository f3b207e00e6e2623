// Interpreter errors: malformed bytecode and bad operands stop the code with the interpreter's error
// and exit code -1, without reading outside the unit; errors name the line from the line map.
#include <functional>
#include "Files/Code/VM_LineMap.h"
#include "Platform/MemoryManager.h"
#include "vm/vm_fixture.h"

namespace vm_error_test {

struct ErrorCase {
    const char* name;
    const char* code; // unit "main"; raw words may follow as ".word" lines (see Patch)
    const char* message;
};

class FatalTest : public VMTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(FatalTest, StopsWithTheInterpreterError) {
    const ErrorCase& c = GetParam();
    Load(std::string(".code main\n") + c.code);
    RValue r = Run("main");
    FreeValue(&r);
    EXPECT_EQ(g_ExitCount, 1) << c.name;
    EXPECT_EQ(g_LastExitCode, -1);
    EXPECT_TRUE(errors.Has(c.message)) << c.name << ": " << errors.Text();
}

// Records of an unsupported operand type stop before popping anything: a pop (a 16-byte value over
// three integers, a reference's index and instance) would take part or all of the fresh string below,
// which the unwinding then skips and never releases.
TEST_F(VMTest, UnsupportedOperandTypesStopBeforePoppingAndReleaseTheStack) {
    const struct {
        const char* code;
        const char* message;
    } cases[] = {
        {"push.i 1\npush.i 1\npush.i 1\nset.11.v 9\n", "DoSet :: Execution Error"},
        {"pop.v.e stack.a[]\n", "Pop :: Execution Engine"},
    };
    for (const auto& k : cases) {
        ErrorCapture caught;
        Script_Free();
        Load(std::string(".code main\npush.s \"x\"\ndup.s 0\n") + k.code + "exit\n");
        g_ExitCount = 0;
        RValue r = Run("main"); // the first run makes what every run shares
        FreeValue(&r);
        const uint64_t before = MemGetLiveBytes();
        r = Run("main");
        FreeValue(&r);
        EXPECT_EQ(MemGetLiveBytes(), before) << k.code;
        EXPECT_EQ(g_ExitCount, 2) << k.code;
        EXPECT_TRUE(caught.Has(k.message)) << k.code << caught.Text();
    }
}

// A unit entered at an offset past its code runs nothing and reaches its end with the stack empty: the
// items its end was verified with were never pushed, and the bytes where they would lie (a value an
// earlier run pushed there and moved on) are not released.
TEST_F(VMTest, AUnitEnteredPastItsCodeReleasesNothingOfEarlierRuns) {
    Load(".code keep\npush.s \"x\"\nconv.s.v\npop.v.v global.kept\nexit\n"
         ".code clear\npush.i 0\nconv.i.v\npop.v.v global.kept\nexit\n"
         ".code tail\npush.s \"y\"\nconv.s.v\n");
    Unit("tail")->m_scriptKind = 4096; // the entry offset
    auto run = [&](std::initializer_list<const char*> units) {
        for (const char* unit : units) {
            RValue r = Run(unit);
            FreeValue(&r);
        }
    };
    run({"keep", "clear", "tail"}); // the first runs make what every run shares
    const uint64_t before = MemGetLiveBytes();
    run({"keep", "tail", "clear", "keep", "clear"});
    EXPECT_EQ(MemGetLiveBytes(), before) << "the constant's record is held by its table alone";
    EXPECT_EQ(g_ExitCount, 0) << errors.Text();
}

// The same unit called from another (a damaged record's start offset, past the code or inside an
// instruction): it runs nothing and returns 0, as a function running off its end does, and releases
// nothing at its end (the assertion build stopped there, the others released the stale bytes).
TEST_F(VMTest, AUnitCalledPastItsCodeReturnsZeroAndReleasesNothing) {
    Load(".code keep\npush.s \"x\"\nconv.s.v\npop.v.v global.kept\nexit\n"
         ".code clear\npush.i 0\nconv.i.v\npop.v.v global.kept\nexit\n"
         ".code tail\npush.s \"y\"\nconv.s.v\n"
         ".code caller\ncall 100002 0\npop.v.v global.got\nexit\n");
    for (int32_t offset : {4096, -4, 2}) {
        Unit("tail")->m_scriptKind = offset;
        auto run = [&](std::initializer_list<const char*> units) {
            for (const char* unit : units) {
                RValue r = Run(unit);
                FreeValue(&r);
            }
        };
        run({"keep", "clear", "caller"});
        const uint64_t before = MemGetLiveBytes();
        run({"keep", "caller", "clear", "keep", "caller", "clear"});
        EXPECT_EQ(MemGetLiveBytes(), before) << offset;
        EXPECT_EQ(g_ExitCount, 0) << offset << ": " << errors.Text();
        EXPECT_EQ(Global("got"), 0) << offset; // a number: undefined reads as NaN
    }
}

const ErrorCase kErrors[] = {
    {"DivideByZero", "push.i 1\npush.i 0\ndiv.i.i\nret.i\n", "DoDiv :: Divide by zero"},
    {"ModByTinyDouble", "push.d 1\npush.d 1e-11\nmod.d.d\nret.d\n", "DoMod :: Divide by zero"},
    {"RemByHalf", "push.d 5\npush.d 0.5\nrem.d.d\nret.d\n", "DoRem :: Divide by zero"},
    {"StringSubtract", "push.s \"x\"\nconv.s.v\npush.i 1\nsub.i.v\nret.v\n",
     "unable to convert string \"x\" to float"},
    {"UnsetLocal", "push.l nothing\nret.v\n", "local variable nothing("},
    {"UnsetGlobal", "push.g never_set_global\nret.v\n", "global variable name 'never_set_global'"},
    {"BuiltinIndexOutOfRange", "call 99999 0\nret.v\n", "Builtin function index 99999 out of range"},
    {"ScriptIndexOutOfRange", "call 400000 0\nret.v\n", "call to non-existent script"},
    {"StringIndexOutOfRange", "push.s 7000\nret.s\n", "String index 7000 out of range"},
    {"BuiltinVariableOutOfRange", "push.b 9999\nret.v\n",
     "DoPushBuiltin :: variable index is out of range 9999"},
    {"ArgumentCountBeyondStack", "call vm_abs 200\nret.v\n", "Stack underflow"},
    // A function value's call tries its direct entry before the count is checked: a negative count gets
    // the general call's error all the same.
    {"FunctionValueNegativeCount",
     "push.i -1\nconv.i.v\npushref callee\ncall.v 65535\nret.v\n.code callee\npush.i 0\nconv.i.v\nret.v\n",
     "DoCall :: argument count -1 is out of range"},
    {"ChkindexNegative", "push.i -1\nchkindex\n", "Array index must be positive"},
    {"ChkindexTooLarge", "push.i 32000\nchkindex\n", "Array index must be < 32000"},
    {"UnknownExtended", "break 5\n", "Unhandled break instruction 00000005"},
    {"GlobalInWith", "push.i -5\npushenv end\nend: popenv end\n", "Cannot use global in with statement"},
    {"BadPopForm", "popv.d.d self\n", "Pop :: Execution Error - Instruction malformed"},
    {"PopafIntoNoPointer", "push.i 1\nconv.i.v\npush.i 1\nconv.i.v\npush.i 0\npopaf\n",
     "Array setup incorrect"},
    {"PushacOnANumber", "push.i 1\nconv.i.v\npush.i 0\npushac\n", "variable is not an array"},
    {"PopafNegativeIndex",
     "push.i 1\nconv.i.v\npush.i 0\npop.v.v local.a[]\npush.i 1\nconv.i.v\npush.l a\npush.i 0\npushac\n"
     "push.i -1\npopaf\n",
     "Variable Index [-1] out of range [0]"},
    {"PushafPastTheEnd", "push.i 1\nconv.i.v\npush.i 0\npop.v.v local.a[]\npush.l a\npush.i 4\npushaf\n",
     "Variable Index [4] out of range [1]"},
    // The operators' own texts.
    {"MulOfUndefinedNamesTheReasonAlone", "push.i 1\nconv.i.v\ncall vm_undefined 0\nmul.v.v\nret.v\n",
     "\n\nundefined value\nat main"},
    {"MulOfAnArray", "call @@NewKWLArray@@ 0\npush.i 2\nconv.i.v\nmul.v.v\nret.v\n",
     "\n\nillegal array use\nat main"},
    {"NegOfAReference", "pushref 1 3\nneg.v\nret.v\n", "DoNeg :1: illegal reference use"},
    {"SubOfAnUnsupportedPair", "push.i 1\npush.i 1\nsub.ds.i\nret.v\n", "DoSub:: Execution Error"},
    {"AddOfStringAndNumber", "push.s \"a\"\npush.i 1\nadd.i.s\nret.v\n", "DoAdd :: Execution Error"},
    // Malformed stack discipline, refused before it runs (the verified stack).
    {"PopenvWithoutPushenv", "push.i 1\npopenv end\nend: exit\n", "not of the instruction's type"},
    {"PopenvOnAnEmptyStack", "popenv end\nend: exit\n", "Stack underflow"},
    {"DupOnAnEmptyStack", "dup.v 0\nexit\n", "Stack underflow"},
    {"NegOnAnEmptyStack", "neg.v\nexit\n", "Stack underflow"},
    {"RetOnAnEmptyStack", "ret.v\n", "Stack underflow"},
    {"PushenvOnAString", "push.s \"x\"\nconv.s.v\npushenv end\nend: popenv end\nexit\n",
     "not of the instruction's type"},
    {"StructWithOnAString", "push.s \"x\"\nconv.s.v\npushenv struct end\nend: popenv end\nexit\n", "FOo"},
    {"MismatchBeforeAnUnsupportedType", "push.s \"x\"\ndiv.f.u\nexit\n", "not of the instruction's type"},
    {"CompareTakesItsRightOperandFirst", "push.s \"x\"\npush.d 0\nset.v.e eq\nexit\n",
     "not of the instruction's type"},
    {"ValueForgedFromNumbers", "push.i 1\npush.i 1\npush.d 0\npopz.v\nexit\n",
     "not of the instruction's type"},
    {"PathsReachWithDifferentStacks",
     "push.i 0\nbt a\npush.i 1\nconv.i.v\nb join\na: push.d 1\njoin: popz.v\nexit\n",
     "the path from offset 16 meets another with a different stack"},
    {"CalleePopsItsOwnArgument",
     "push.s \"arg\"\nconv.s.v\ncall callee 1\npopz.v\nexit\n.code callee args=1\npopz.v\nexit\n",
     "Stack underflow"},
    {"ComputedInstanceTypeNeedsTargets", "push.i -9\npush.i 0\nadd.i.i\npush.v stack.x\nret.v\n",
     "needs target values that were not verified"},
    {"TryWithComputedPositions",
     "push.i -1\nconv.i.v\npush.i @catch\npush.i 0\nadd.i.i\nconv.i.v\ncall @@try_hook@@ 2\npopz.v\n"
     "push.i 1\nconv.i.v\ncall @@throw@@ 1\npopz.v\nexit\ncatch: popz.v\nexit\n",
     "does not match the stack of its try"},
    {"ArgumentScopeBeyondTheCalls", "push.i 1\nconv.i.v\npop.v.v arg.256\nexit\n",
     "Unable to find any instance for argument scope '1 / 0'"},
};

INSTANTIATE_TEST_SUITE_P(Malformed, FatalTest, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// Raw words that the assembler would not write: each must stop with an error, never read past the unit.
TEST_F(VMTest, RawMalformedWordsStop) {
    struct Raw {
        std::vector<uint32_t> words;
        const char* message;
    } cases[] = {
        {{0xC0000000u}, "Truncated instruction"},             // push.d without its 8 operand bytes
        {{0xC0000000u, 0}, "Truncated instruction"},          // only half the operand
        {{0xB6000000u | 0x3FFFFFu}, "Branch target outside"}, // far backward branch
        {{0xB7000001u | 0x400000u}, "Branch target outside"}, // bt, negative offset
        {{0xC0000000u, 0, 0, 0xB6000000u | 0x7FFFFFu}, "Branch target outside"}, // into an operand
        {{0x16000000u}, "Branch target outside"}, // b without the branch form: no target at all
        {{0x84000001u, 0x97000000u}, "Branch target outside"},
        {{0x9E050000u, 0x9E050000u, 0x9E050000u}, "Stack underflow"}, // popz.v on an empty stack
        {{0x84000001u, 0x86057FFFu}, "Stack underflow"},              // dup of 32768 values
        {{0x84000001u, 0x452F007Fu}, "Stack underflow"},              // rotation past the top
    };
    Load(".code main\nexit\n");
    for (const Raw& r : cases) {
        g_ExitCount = 0;
        ScriptError_Reset();
        CCode* code = new CCode(0x7FFFFF00, 0);
        code->m_code = new VMBuffer();
        // Exactly the unit's bytes: a read past them shows up under the address sanitizer.
        code->m_code->CopyFrom(r.words.data(), static_cast<int32_t>(r.words.size() * 4));
        RValue result = Undef();
        VM_ExecCode(code, nullptr, nullptr, &result, nullptr, 0, nullptr);
        EXPECT_EQ(g_ExitCount, 1) << r.message;
        EXPECT_TRUE(errors.Has(r.message)) << errors.Text();
        delete code;
    }
}

// Two units over the same bytecode: one starts at 0, the other where the first has a value on the
// stack. The second cannot start there.
TEST_F(VMTest, UnitStartingWhereOtherPathsHaveValues) {
    Load(".code main\nexit\n");
    const uint32_t words[] = {0x84000001u /* push.i 1 */, 0x9E020000u /* popz.i */, 0x9D000000u /* exit */};
    CCode* first = new CCode(0x7FFFFF00, 0);
    first->m_code = new VMBuffer();
    first->m_code->CopyFrom(words, sizeof words);
    CCode* second = new CCode(0x7FFFFF01, 0);
    second->m_code = new VMBuffer();
    second->m_code->Borrow(first->m_code->instructions, first->m_code->length);
    second->m_scriptKind = 4; // the popz
    RValue result = Undef();
    VM_ExecCode(first, nullptr, nullptr, &result, nullptr, 0, nullptr);
    EXPECT_EQ(g_ExitCount, 0) << errors.Text();
    VM_ExecCode(second, nullptr, nullptr, &result, nullptr, 0, nullptr);
    EXPECT_EQ(g_ExitCount, 1);
    EXPECT_TRUE(errors.Has("starts at offset 4, which other paths reach with values on the stack"))
        << errors.Text();
    delete second;
    delete first;
}

TEST_F(VMTest, SuppressedErrorsStopTheCodeQuietly) {
    Load(".code main\npush.i 1\npush.i 0\ndiv.i.i\nconv.i.v\npop.v.v global.after\nexit\n");
    ScriptErrorSuppressScope quiet;
    Run("main");
    EXPECT_TRUE(quiet.Raised());
    EXPECT_EQ(g_ExitCount, 0);
    EXPECT_TRUE(errors.Empty());
}

// Runs `run` with the unit's line map: {code offset, text position} pairs over the source text.
template <size_t N>
void WithLineMap(CCode* code, const int32_t (&pairs)[N], const char* text, const std::function<void()>& run) {
    VMBuffer map;
    map.instructions = reinterpret_cast<uint8_t*>(const_cast<int32_t*>(pairs));
    map.length = sizeof pairs;
    code->m_lineMap = &map;
    code->m_sourceText = text;
    run();
    code->m_lineMap = nullptr;
    map.instructions = nullptr; // static data: not freed
}

TEST_F(VMTest, ScriptErrorsNameTheLineOfTheLineMap) {
    Load(".code main\npush.i 1\npush.i 2\npush.i 0\ndiv.i.i\nret.i\n");
    // Pairs {code offset, text position}: offset 0 is on line 1, the division (offset 12) on line 3.
    static const int32_t pairs[] = {0, 0, 12, 10};
    WithLineMap(Unit("main"), pairs, "a = 1;\nb;\nc = a / 0;\n", [&] { Run("main"); });
    EXPECT_TRUE(errors.Has("DoDiv :: Divide by zero")) << errors.Text();
    EXPECT_TRUE(errors.Has("line 3")) << errors.Text();
}

// An error in a function reached through direct calls names that function's line, and the frames
// under it are left (their arguments and locals released).
TEST_F(VMTest, AnErrorInANestedDirectCallNamesTheCalleesLine) {
    Load(R"(.code leaf args=1
    push.i 10
    conv.i.v
    push.v arg.0
    mod.v.v
    ret.v
.code mid args=1
    push.v arg.0
    pop.v.v local.m
    push.l m
    call leaf 1
    ret.v
.code main args=1
    push.v arg.0
    call mid 1
    ret.v
)");
    EXPECT_EQ(Run("main", {Num(3)}).val, 1); // indexes the callees
    EXPECT_EQ(Run("main", {Num(4)}).val, 2);
    EXPECT_EQ(g_ExitCount, 0) << errors.Text();
    uint64_t pops = g_VMFramePops;
    // The remainder (offset 16, after the 8-byte push of the argument) is on line 2 of leaf's text.
    static const int32_t pairs[] = {0, 0, 16, 8};
    WithLineMap(Unit("leaf"), pairs, "a = 10;\nr = a % b;\n", [&] { Run("main", {Num(0)}); });
    EXPECT_EQ(g_ExitCount, 1);
    EXPECT_TRUE(errors.Has("DoMod :: Divide by zero")) << errors.Text();
    EXPECT_TRUE(errors.Has("leaf")) << errors.Text();
    EXPECT_TRUE(errors.Has("line 2")) << errors.Text();
    EXPECT_EQ(g_VMFramePops - pops, 2u);
}

// A loop of records that push and pop inline, whose remainder takes the general path once its divisor
// is 0 (the fourth turn): the error names the remainder's line, and the string value the loop holds on
// the stack then is released (the leak checker sees it otherwise).
TEST_F(VMTest, AnErrorAmongInlineRecordsNamesItsLineAndReleasesTheStack) {
    Load(R"(.code main
    push.i 0
    conv.i.v
    pop.v.v local.i
top: push.s "held"
    conv.s.v
    push.i 7
    conv.i.v
    push.i 3
    conv.i.v
    push.l i
    sub.v.v
    mod.v.v
    pop.v.v global.r
    popz.v
    push.l i
    push.i 1
    add.i.v
    pop.v.v local.i
    push.l i
    push.i 5
    set.i.v lt
    bt top
    exit
)");
    // Offsets: push.i 0, conv 4, pop 8 (8 bytes), push.s 16 (8), conv 24, push.i 28, conv 32, push.i 36,
    // conv 40, push.l 44 (8), sub 52, mod 56. The remainder is on line 3 of the text (position 14).
    static const int32_t pairs[] = {0, 0, 56, 14};
    WithLineMap(Unit("main"), pairs, "i = 0;\ns = 1;\nr = 7 % (3 - i);\n", [&] { Run("main"); });
    EXPECT_TRUE(errors.Has("DoMod :: Divide by zero")) << errors.Text();
    EXPECT_TRUE(errors.Has("line 3")) << errors.Text();
    EXPECT_EQ(Global("r"), 0.0); // 7 % (3 - 2), the last turn before the error (the first left 1)
}

// The record that raises an error is the one its error names, whatever ran just before it: a plain
// record, a fused one, or a push that took the read after it along. Each remainder by zero stands at
// `offset`, the only instruction on line 2: a position one record early names line 1, one late line 3.
struct LineCase {
    const char* name;
    const char* code; // unit "main" (args=1, called with 0)
    int32_t offset;
};
const LineCase kLineCases[] = {
    {"AfterAConstantPush", "push.i 7\nconv.i.v\npush.i 0\nconv.i.v\nmod.v.v\npopz.v\nexit\n", 16},
    {"AfterLocalPushes",
     "push.i 7\nconv.i.v\npop.v.v local.a\npush.i 0\nconv.i.v\npop.v.v local.b\npush.l a\npush.l b\n"
     "mod.v.v\npopz.v\nexit\n",
     48},
    {"AfterALocalPushThatReadsAGlobal",
     "push.i 0\nconv.i.v\npop.v.v global.z\npush.i 7\nconv.i.v\npop.v.v local.a\npush.l a\n"
     "push.v global.z\nmod.v.v\npopz.v\nexit\n",
     48},
    {"AfterInlineArithmetic",
     "push.i 7\nconv.i.v\npush.i 1\nconv.i.v\npush.i 1\nconv.i.v\nsub.v.v\nmod.v.v\npopz.v\nexit\n", 28},
    {"AfterAnArgumentPush", "push.i 7\nconv.i.v\npush.v arg.0\nmod.v.v\npopz.v\nexit\n", 16},
    // Two locals' operator whose record takes the constant's operator after it too: a constant divisor
    // of 0 is left to the remainder's own record.
    {"AfterTwoLocalsAndAConstant",
     "push.i 7\nconv.i.v\npop.v.v local.a\npush.i 2\nconv.i.v\npop.v.v local.b\npush.l a\npush.l b\n"
     "mul.v.v\npush.i 0\nmod.i.v\npopz.v\nexit\n",
     56},
};

class ErrorLineTest : public VMTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ErrorLineTest, NamesTheRecordThatRaisedIt) {
    const LineCase& c = GetParam();
    Load(std::string(".code main args=1\n") + c.code);
    const int32_t pairs[] = {0, 0, c.offset, 3, c.offset + 4, 6};
    WithLineMap(Unit("main"), pairs, "a;\nb;\nc;\n", [&] {
        RValue r = Run("main", {Num(0)});
        FreeValue(&r);
    });
    EXPECT_TRUE(errors.Has("DoMod :: Divide by zero")) << errors.Text();
    EXPECT_TRUE(errors.Has("line 2")) << errors.Text();
}

INSTANTIATE_TEST_SUITE_P(Records, ErrorLineTest, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VMLineMap, LinesFilesAndTexts) {
    const char* text = "a\n#line foo 10\nb\nc";
    struct {
        int32_t position;
        int32_t line;
        const char* file;
        const char* lineText;
    } cases[] = {
        {0, 1, nullptr, "a"},
        {2, 10, "foo", "#line foo 10"},
        {15, 11, "foo", "b"},
        {17, 12, "foo", "c"},
    };
    for (const auto& c : cases) {
        DebugPair p{0, c.position};
        char* file = nullptr;
        EXPECT_EQ(DebugInfo_GetLine(&p, text, &file), c.line) << c.position;
        EXPECT_STREQ(file, c.file) << c.position;
        if (file) MemFree(file);
        EXPECT_STREQ(DebugInfo_GetSourceLineText(&p, text), c.lineText);
    }
    int32_t builds = LineMap_BuildCount();
    DebugPair p{0, 1};
    DebugInfo_GetLine(&p, text, nullptr);
    EXPECT_EQ(LineMap_BuildCount(), builds); // built once per text
    EXPECT_STREQ(DebugInfo_GetSourceLineText(nullptr, text), "<unknown source line>");
    std::string longLine(300, 'x');
    DebugPair q{0, 5};
    EXPECT_EQ(strlen(DebugInfo_GetSourceLineText(&q, longLine.c_str())), 255u);
}

TEST(VMLineMap, FindEntryNeedsAPairAtOrBeforeTheOffset) {
    static const int32_t pairs[] = {8, 1, 16, 2, 40, 3};
    VMBuffer buf;
    buf.instructions = reinterpret_cast<uint8_t*>(const_cast<int32_t*>(pairs));
    buf.length = sizeof pairs;
    DebugPair p{};
    EXPECT_FALSE(LineMap_FindEntry(&buf, 4, &p));
    ASSERT_TRUE(LineMap_FindEntry(&buf, 39, &p));
    EXPECT_EQ(p.textPosition, 2);
    ASSERT_TRUE(LineMap_FindEntry(&buf, 400, &p));
    EXPECT_EQ(p.textPosition, 3);
    buf.instructions = nullptr;
}

TEST(VMNames, InstructionAndTypeNames) {
    EXPECT_STREQ(Bytecode_OpcodeName(0xFFF3FFFDu), "popaf");
    EXPECT_STREQ(Bytecode_OpcodeName(0xFFFF0007u), "break");
    EXPECT_STREQ(Bytecode_OpcodeName(0xC1000000u), "push.l");
    EXPECT_STREQ(Bytecode_OpcodeName(0x01000000u), "unknown");
    EXPECT_STREQ(Bytecode_TypeSuffix(7), ".ds");
    EXPECT_EQ(Bytecode_OperandSize(7), 0);
    EXPECT_EQ(VM_InstructionLength(0xC0070000u), 8); // the interpreter gives type 7 four bytes
}

TEST(VMIndex, SharedBytecodeBuildsOneIndexAndOldBytecodeIsRewritten) {
    uint32_t words[] = {0x84000001u, 0x9D000000u};
    VMBuffer a, b;
    a.instructions = b.instructions = reinterpret_cast<uint8_t*>(words);
    a.length = b.length = sizeof words;
    VMPredecoded* ia = VMBuffer_BuildIndex(&a);
    EXPECT_EQ(VMBuffer_BuildIndex(&b), ia);
    VMBuffer_ReleaseIndex(&b); // the sharer frees nothing
    EXPECT_EQ(ia->insns.size(), 3u);
    VMBuffer_ReleaseIndex(&a);
    VMBuffer c;
    c.instructions = reinterpret_cast<uint8_t*>(words);
    c.length = sizeof words;
    EXPECT_NE(VMBuffer_BuildIndex(&c), nullptr); // built afresh, never the freed tables
    VMBuffer_ReleaseIndex(&c);
    a.instructions = b.instructions = c.instructions = nullptr;

    uint32_t old[] = {0x11550000u, 0x41050000u, 0x00000000u, 0x1E000000u};
    VMBuffer_RewriteOldBytecode(reinterpret_cast<uint8_t*>(old), sizeof old);
    EXPECT_EQ(old[0] >> 24, 0x15u);      // old 0x11 becomes set
    EXPECT_EQ((old[0] >> 8) & 0xFF, 1u); // with comparison kind 1
    EXPECT_EQ(old[1] >> 24, 0x45u);      // old pop (0x41) becomes 0x45, operand skipped
    EXPECT_EQ(old[3] >> 24, 0x1Du);      // old 30 becomes 29
}

TEST(VMAssembler, ReportsTheLineOfAnError) {
    kiln::AsmProgram p;
    std::string error;
    EXPECT_FALSE(kiln::Assemble(".code a\npush.i 1\nfrobnicate\n", p, error));
    EXPECT_EQ(error, "line 3: unknown instruction \"frobnicate\"");
    EXPECT_FALSE(kiln::Assemble(".code a\nb nowhere\n", p, error));
    EXPECT_NE(error.find("unknown label"), std::string::npos);
    EXPECT_FALSE(kiln::Assemble("push.i 1\n", p, error));
    ASSERT_TRUE(kiln::Assemble(".code a args=2 flags=4\nl: push.v self.x\nb l\n", p, error)) << error;
    ASSERT_EQ(p.units.size(), 1u);
    EXPECT_EQ(p.units[0].args, 2 | (4 << 13));
    EXPECT_EQ(p.units[0].words[0], 0xC005FFFFu);             // push.v, instance self in A
    EXPECT_EQ(p.units[0].words[1], 0xA0000000u);             // instance in A, no index; id linked later
    EXPECT_EQ(p.units[0].words[2], 0xB6000000u | 0x7FFFFEu); // back two words
}

// Texts and immediates the interpreter would read as something else: a backslash before any other
// letter would be dropped, so it is refused with the line; a push.i number beyond the 16 signed bits
// of its operand (40000 would push -25536) takes the 4-byte operand and pushes itself. A hexadecimal
// push.i still gives the operand's bits. The constants of the other pushes are refused beyond their
// operand's bits (push:i 4294967296 would push 0, push.e 70000 4464) and any number beyond 64 bits
// (the library would give the nearest 64-bit one), with the same hexadecimal rule.
TEST(VMAssembler, TextsAndNumbersAssembleToWhatTheySay) {
    const std::pair<const char*, const char*> refused[] = {
        {"push.s \"caf\\u00e9\"", "line 2: unknown escape \"\\u\""},
        {"push.s \"a\\qb\"", "line 2: unknown escape \"\\q\""},
        {"push.i 2147483648", "line 2: push.i takes a 32-bit number"},
        {"push.i -2147483649", "line 2: push.i takes a 32-bit number"},
        {"push.i 0x10000", "line 2: push.i takes a 32-bit number"},
        {"push:i 4294967296", "line 2: push:i takes a 32-bit number"},
        {"push:i -2147483649", "line 2: push:i takes a 32-bit number"},
        {"push:i 0x100000000", "line 2: push:i takes a 32-bit number"},
        {"push.e 70000", "line 2: push.e takes a 16-bit number"},
        {"push.e 0x10000", "line 2: push.e takes a 16-bit number"},
        {"push:l 9223372036854775808", "line 2: \"9223372036854775808\" does not fit in 64 bits"},
        {"push:l -9223372036854775809", "line 2: \"-9223372036854775809\" does not fit in 64 bits"},
        {"push:l 0x10000000000000000", "line 2: \"0x10000000000000000\" does not fit in 64 bits"},
    };
    for (const auto& [line, error] : refused) {
        kiln::AsmProgram p;
        std::string got;
        EXPECT_FALSE(kiln::Assemble(std::string(".code a\n") + line + "\n", p, got)) << line;
        EXPECT_EQ(got.rfind(error, 0), 0u) << line << ": " << got;
    }
    {
        // A zero byte written into a text (the game's text would end at it and lose "m").
        kiln::AsmProgram p;
        std::string got;
        EXPECT_FALSE(kiln::Assemble(std::string(".code a\npush.s \"ro") + '\0' + "m\"\n", p, got));
        EXPECT_EQ(got.rfind("line 2: a zero byte in a text", 0), 0u) << got;
    }
    kiln::AsmProgram p;
    std::string error;
    ASSERT_TRUE(kiln::Assemble(".code a\npush.s \"q\\\"\\\\\\n\\r\\t\"\npush.i 32767\npush.i -32768\n"
                               "push.i 0xFFFF\npush.i 40000\npush.i -32769\n",
                               p, error))
        << error;
    ASSERT_EQ(p.strings.size(), 1u);
    EXPECT_EQ(p.strings[0].name, "q\"\\\n\r\t");
    const std::vector<uint32_t> words(p.units[0].words.begin() + 2, p.units[0].words.end());
    EXPECT_EQ(words,
              (std::vector<uint32_t>{0x84020000u | 0x7FFF, 0x84020000u | 0x8000, 0x84020000u | 0xFFFF,
                                     0xC0020000u, 40000u, 0xC0020000u, static_cast<uint32_t>(-32769)}));
    // The ends of each range assemble to themselves.
    kiln::AsmProgram q;
    ASSERT_TRUE(
        kiln::Assemble(".code a\npush:i 0xFFFFFFFF\npush:i -2147483648\npush.e -32768\npush.e 0xFFFF\n"
                       "push:l -9223372036854775808\npush:l 9223372036854775807\n",
                       q, error))
        << error;
    EXPECT_EQ(q.units[0].words, (std::vector<uint32_t>{0xC0020000u, 0xFFFFFFFFu, 0xC0020000u, 0x80000000u,
                                                       0xC00F8000u, 0xC00FFFFFu, 0xC0030000u, 0u, 0x80000000u,
                                                       0xC0030000u, 0xFFFFFFFFu, 0x7FFFFFFFu}));
}

} // namespace vm_error_test
