// A small hand-written "game": compiled routines written the way the game's own are, bound through a
// compiled-script table and the script table, and run through the runner's entry points
// (Script_Prepare for the global initialiser, ExecuteCode for an event, Script_Perform for scripts).
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Builtin.h"
#include "code/test_world.h"

namespace {
// ---- names the compiled code uses, resolved at load --------------------------------------------
NameIdRecord v_x{"x", -1}, v_y{"y", -1}, v_made{"made", -1}, v_len{"len", -1}, v_counter{"counter", -1},
    v_created{"created", -1}, v_caught{"caught", -1}, v_finally{"finally_count", -1};
NameIdRecord f_add{"tb_add", -1}, f_abs{"tb_abs", -1}, f_throw{"@@throw@@", -1},
    f_new{"@@NewKWLObject@@", -1}, f_Vec2{"kwl_Script_Vec2", -1};
NameIdRecord* g_Variables[] = {&v_x,       &v_y,      &v_made,    &v_len, &v_counter,
                               &v_created, &v_caught, &v_finally, nullptr};
NameIdRecord* g_Functions[] = {&f_add, &f_abs, &f_throw, &f_new, &f_Vec2, nullptr};
#define V(rec) ((int32_t)(rec).id)
#define F(rec) ((int)(rec).id)

// ---- builtins the game calls ---------------------------------------------------------------------
void tb_add(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    AssignReal(&r, (argc > 0 ? ValueToReal(&args[0]) : 0) + (argc > 1 ? ValueToReal(&args[1]) : 0));
}
void tb_abs(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    AssignReal(&r, argc > 0 ? std::fabs(ValueToReal(&args[0])) : 0);
}

RValue& kwl_Script_len_Vec2(CInstance* self, CInstance* other, RValue& result, int argc, RValue** argv);
RValue& kwl_Script_risky(CInstance* self, CInstance* other, RValue& result, int argc, RValue** argv);

// function Vec2(_x, _y) constructor { static made = 0; made++; x = _x; y = _y; len = function() {...} }
RValue& kwl_Script_Vec2(CInstance* self, CInstance* other, RValue& result, int argc, RValue** argv) {
    KWL_SCRIPT_BEGIN("kwl_Script_Vec2", 2);
    KWL_LINE(2);
    RValue* made = ObjectGetVariableRef(GetScriptStaticObject(F(f_Vec2)), V(v_made));
    if (made->Kind() == KIND_UNSET) AssignReal(made, 0);
    KWL_LINE(3);
    AssignReal(made, ValueToReal(made) + 1);
    KWL_LINE(4);
    SetVariableOnTarget(SelfObject(self), V(v_x), WholeValueIndex, &KWL_ARG(0));
    SetVariableOnTarget(SelfObject(self), V(v_y), WholeValueIndex, &KWL_ARG(1));
    KWL_LINE(5);
    ScriptLocal len;
    MakeMethodValue(&len, kwl_Script_len_Vec2, SelfObject(self));
    SetVariableOnTarget(SelfObject(self), V(v_len), WholeValueIndex, &len);
    return result;
}

// len = function() { return sqrt(x * x + y * y); }
RValue& kwl_Script_len_Vec2(CInstance* self, CInstance* other, RValue& result, int argc, RValue** argv) {
    KWL_SCRIPT_BEGIN("kwl_Script_len@Vec2@Vectors", 0);
    KWL_LINE(6);
    double x = ValueToReal(ObjectGetVariable(SelfObject(self), V(v_x)));
    double y = ValueToReal(ObjectGetVariable(SelfObject(self), V(v_y)));
    AssignReal(&result, std::sqrt(x * x + y * y));
    return result;
}

// function risky(v) { if (v < 0) throw "negative"; return v * 2; }
RValue& kwl_Script_risky(CInstance* self, CInstance* other, RValue& result, int argc, RValue** argv) {
    KWL_SCRIPT_BEGIN("kwl_Script_risky", 1);
    KWL_LINE(10);
    if (ValueToReal(&KWL_ARG(0)) < 0) {
        KWL_LINE(11);
        ScriptLocal message, ignored;
        NewStringValue(&message, "negative");
        CallBuiltin(self, other, ignored, F(f_throw), {&message});
    }
    KWL_LINE(12);
    AssignReal(&result, ValueToReal(&KWL_ARG(0)) * 2);
    return result;
}

// function safe_call(v) { var r; try { r = risky(v); } catch (e) { r = -1; global.caught = e; }
//                         finally { global.finally_count++; } return r; }
RValue& kwl_Script_safe_call(CInstance* self, CInstance* other, RValue& result, int argc, RValue** argv) {
    KWL_SCRIPT_BEGIN("kwl_Script_safe_call", 1);
    ScriptLocal r;
    KWL_Try(
        [&] {
            KWL_LINE(21);
            RValue* args[] = {&KWL_ARG(0)};
            kwl_Script_risky(self, other, r, 1, args);
        },
        [&](RValue& e) {
            KWL_LINE(23);
            AssignReal(&r, -1);
            SetGlobalVariable(V(v_caught), WholeValueIndex, &e);
        },
        [&] {
            KWL_LINE(25);
            ScriptLocal count;
            GetGlobalVariable(V(v_finally), WholeValueIndex, &count, false, false);
            RValue next = Num(count.Kind() == KIND_NUMBER ? count.val + 1 : 1);
            SetGlobalVariable(V(v_finally), WholeValueIndex, &next);
        });
    CopyValue(&result, &r);
    return result;
}

// function sum_builtins(a, b) { return tb_add(tb_abs(a), b); }
RValue& kwl_Script_sum_builtins(CInstance* self, CInstance* other, RValue& result, int argc, RValue** argv) {
    KWL_SCRIPT_BEGIN("kwl_Script_sum_builtins", 2);
    KWL_LINE(30);
    ScriptLocal a;
    CallBuiltin(self, other, a, F(f_abs), {&KWL_ARG(0)});
    CallBuiltin(self, other, result, F(f_add), {&a, &KWL_ARG(1)});
    return result;
}

// function bump_all(s) { with (s) x += 1; }
RValue& kwl_Script_bump_all(CInstance* self, CInstance* other, RValue& result, int argc, RValue** argv) {
    KWL_SCRIPT_BEGIN("kwl_Script_bump_all", 1);
    KWL_LINE(40);
    for (WithLoop with(self, other, KWL_ARG(0)); with.Next();) {
        KWL_LINE(41);
        RValue* x = ObjectGetVariableRef(SelfObject(self), V(v_x));
        AssignReal(x, ValueToReal(x) + 1);
    }
    return result;
}

// Global initialiser of the script file: global.counter = 10;
RValue& kwl_GlobalScript_Init(CInstance* self, CInstance* other, RValue& result, int argc, RValue** argv) {
    KWL_SCRIPT_BEGIN("kwl_GlobalScript_Init", 0);
    KWL_LINE(1);
    RValue ten = Num(10);
    SetGlobalVariable(V(v_counter), WholeValueIndex, &ten);
    return result;
}

// oPlayer, Create event: global.created = global.counter + 1;
void kwl_Object_oPlayer_Create_0(CInstance* self, CInstance* other) {
    KWL_EVENT_BEGIN("kwl_Object_oPlayer_Create_0");
    KWL_LINE(1);
    ScriptLocal counter;
    GetGlobalVariable(V(v_counter), WholeValueIndex, &counter, false, false);
    RValue created = Num(ValueToReal(&counter) + 1);
    SetGlobalVariable(V(v_created), WholeValueIndex, &created);
}

// function bad_index() { try { var a = [1, 2]; return a[5]; } catch (e) { return e.message; } }
RValue& kwl_Script_bad_index(CInstance* self, CInstance* other, RValue& result, int argc, RValue** argv) {
    KWL_SCRIPT_BEGIN("kwl_Script_bad_index", 0);
    KWL_Try(
        [&] {
            KWL_LINE(51);
            ScriptLocal a;
            RValue one = Num(1), two = Num(2);
            CallBuiltin(self, other, a, BuiltinIndex("@@NewKWLArray@@"), {&one, &two});
            KWL_LINE(52);
            RValue* e = ArrayElementPtr(&a, 5);
            if (e) CopyValue(&result, e);
        },
        [&](RValue& e) { CopyValue(&result, FindStructMemberRef(e.pObj, "message")); });
    return result;
}

// function make_vec() { var v = new Vec2(3, 4); return v.len() + v.made; }
RValue& kwl_Script_make_vec(CInstance* self, CInstance* other, RValue& result, int argc, RValue** argv) {
    KWL_SCRIPT_BEGIN("kwl_Script_make_vec", 0);
    KWL_LINE(60);
    ScriptLocal v, len, lenResult;
    RValue ctor = Num(F(f_Vec2)), three = Num(3), four = Num(4);
    CallBuiltin(self, other, v, F(f_new), {&ctor, &three, &four});
    KWL_LINE(61);
    GetVariableOfObject(v.pObj, V(v_len), WholeValueIndex, &len, false, false);
    CallMethodValue(self, other, lenResult, 0, len, nullptr);
    ScriptLocal made;
    GetVariableOfObject(v.pObj, V(v_made), WholeValueIndex, &made, false,
                        false); // a static, via the prototype
    AssignReal(&result, ValueToReal(&lenResult) + ValueToReal(&made) / 100);
    return result;
}

// function rethrow(v) { try { return risky(v); } catch (e) { throw e + "!"; } }
RValue& kwl_Script_rethrow(CInstance* self, CInstance* other, RValue& result, int argc, RValue** argv) {
    KWL_SCRIPT_BEGIN("kwl_Script_rethrow", 1);
    KWL_Try(
        [&] {
            RValue* args[] = {&KWL_ARG(0)};
            kwl_Script_risky(self, other, result, 1, args);
        },
        [&](RValue& e) {
            ScriptLocal text, ignored;
            NewStringValue(&text, (Text(e) + "!").c_str());
            CallBuiltin(self, other, ignored, F(f_throw), {&text});
        });
    return result;
}

// The compiled-script table, in code-index order.
CompiledScriptEntry g_Compiled[] = {
    ScriptEntry("kwl_Script_Vec2", kwl_Script_Vec2),
    ScriptEntry("kwl_Script_len@Vec2@Vectors", kwl_Script_len_Vec2),
    ScriptEntry("kwl_Script_risky", kwl_Script_risky),
    ScriptEntry("kwl_Script_safe_call", kwl_Script_safe_call),
    ScriptEntry("kwl_Script_sum_builtins", kwl_Script_sum_builtins),
    ScriptEntry("kwl_Script_bump_all", kwl_Script_bump_all),
    ScriptEntry("kwl_GlobalScript_Init", kwl_GlobalScript_Init),
    EventEntry("kwl_Object_oPlayer_Create_0", kwl_Object_oPlayer_Create_0),
    ScriptEntry("kwl_Script_bad_index", kwl_Script_bad_index),
    ScriptEntry("kwl_Script_make_vec", kwl_Script_make_vec),
    ScriptEntry("kwl_Script_rethrow", kwl_Script_rethrow),
};
CompiledCodeLink g_Link;

// Script slots: name and code index (bit 31 marks a constructor).
struct Slot {
    const char* name;
    uint32_t codeIndex;
} g_Slots[] = {
    {"kwl_Script_Vec2", 0x80000000u | 0}, {"kwl_Script_len@Vec2@Vectors", 1}, {"kwl_Script_risky", 2},
    {"kwl_Script_safe_call", 3},          {"kwl_Script_sum_builtins", 4},     {"kwl_Script_bump_all", 5},
    {"kwl_Script_bad_index", 8},          {"kwl_Script_make_vec", 9},         {"kwl_Script_rethrow", 10}};

struct Game : ::testing::Test {
    void SetUp() override {
        EnsureObjectWorld();
        g_ScriptTryDepth = 0;
        if (BuiltinIndex("tb_add") < 0) {
            AddBuiltinFunction("tb_add", tb_add, 2, true);
            AddBuiltinFunction("tb_abs", tb_abs, 1, true);
        }
        g_CompiledMode = true;
        g_Link.table = g_Compiled;
        g_Link.compiledScriptCount = (int32_t)(sizeof g_Compiled / sizeof g_Compiled[0]);
        g_Link.variableRecords = g_Variables;
        g_Link.functionRecords = g_Functions;
        Code_SetCompiledCodeLink(&g_Link);
        Script_Init();
        for (const Slot& s : g_Slots)
            Script_Add(s.name, (int32_t)s.codeIndex);
        // The load pass: every name the compiled code uses gets its id.
        for (NameIdRecord** r = g_Link.variableRecords; *r; ++r)
            (*r)->id = Variable_FindOrAdd((*r)->name);
        for (NameIdRecord** r = g_Link.functionRecords; *r; ++r) {
            int32_t idx = -1;
            FindFunctionIndex((*r)->name, &idx);
            (*r)->id = idx;
        }
        // A fresh load of the game: no global left over from an earlier test's `new`.
        if (RValue* g = FindStructMemberRef(g_GlobalObject, "Vec2")) InitUnsetValue(g);
        const int32_t globals[] = {6};
        Script_SetGlobalCodeList(globals, 1);
        ASSERT_TRUE(Script_Prepare());
    }
    void TearDown() override {
        g_FindScriptByName = nullptr;
        Script_Free();
        Code_FreeTable();
        Code_SetCompiledCodeLink(nullptr);
    }
    RValue Run(const char* script, std::vector<RValue> args = {}) {
        RValue r = Undef();
        ScriptArgList list{(int)args.size(), args.data()};
        EXPECT_TRUE(Script_Perform(Script_FindIndex(script), nullptr, nullptr, (int)args.size(), &r, &list));
        return r;
    }
    RValue Global(NameIdRecord& rec) {
        RValue out;
        InitUnsetValue(&out);
        GetGlobalVariable(V(rec), WholeValueIndex, &out, false, false);
        return out;
    }
};
} // namespace

TEST_F(Game, GlobalInitialiserAndEventRunThroughTheEntryPoints) {
    EXPECT_EQ(Global(v_counter).val, 10); // run by Script_Prepare
    CCode* create = GetCodeByIndex(AddCode(7, 0));
    ASSERT_NE(create, nullptr);
    EXPECT_FALSE(create->IsScriptKind());
    RValue r = Undef();
    CInstance* g = AsSelf(g_GlobalObject);
    EXPECT_TRUE(ExecuteCode(g, g, create, &r));
    EXPECT_EQ(Global(v_created).val, 11);
}

TEST_F(Game, ScriptCallingBuiltinsByIndex) {
    struct Case {
        double a, b, expected;
    } cases[] = {{-3, 4, 7}, {2.5, 0.5, 3}, {0, -1, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(Run("sum_builtins", {Num(c.a), Num(c.b)}).val, c.expected);
}

TEST_F(Game, ConstructorWithStaticsAndABoundMethod) {
    RValue r = Run("make_vec");
    EXPECT_DOUBLE_EQ(r.val, 5.01); // len() of (3, 4), plus made / 100 read through the prototype
    r = Run("make_vec");
    EXPECT_DOUBLE_EQ(r.val, 5.02); // the static counts every construction
    ZPObjectBase* statics = GetScriptStaticObject(F(f_Vec2));
    ASSERT_NE(statics, nullptr);
    EXPECT_STREQ(statics->m_className, "kwl_Script_Vec2");
    // `new` made the global variable named after the script, holding a constructor method.
    RValue* global = FindStructMemberRef(g_GlobalObject, "Vec2");
    ASSERT_NE(global, nullptr);
    ASSERT_EQ(global->Kind(), KIND_STRUCT);
    EXPECT_TRUE(global->pObj->m_flags & OBJ_FLAG_CONSTRUCTOR);
}

TEST_F(Game, MethodThatThrowsAndCallerThatCatches) {
    EXPECT_EQ(Run("safe_call", {Num(4)}).val, 8);
    EXPECT_EQ(Run("safe_call", {Num(-4)}).val, -1);
    RValue caught = Global(v_caught);
    EXPECT_EQ(Text(caught), "negative"); // the thrown value itself reaches the catch
    EXPECT_EQ(Global(v_finally).val, 2); // finally ran on both paths
    EXPECT_EQ(g_ScriptFrameTop, nullptr);
    EXPECT_EQ(g_ScriptTryDepth, 0);
}

TEST_F(Game, RethrowReachesTheOuterCatch) {
    std::string outer;
    KWL_Try([&] { Run("rethrow", {Num(-1)}); }, [&](RValue& e) { outer = Text(e); });
    EXPECT_EQ(outer, "negative!");
}

TEST_F(Game, ScriptErrorInsideTryIsCaughtWithItsMessage) {
    ErrorCapture errors;
    RValue r = Run("bad_index");
    EXPECT_EQ(Text(r), "index out of bounds request 5 maximum size is 2");
    FreeValue(&r);
    EXPECT_TRUE(errors.Empty());
}

TEST_F(Game, ThrowWithoutAHandlerIsShownAsAScriptError) {
    ErrorCapture errors;
    Run("risky", {Num(-2)});
    EXPECT_TRUE(errors.Has("ERROR!!! :: ")) << errors.Text();
    EXPECT_TRUE(errors.Has("Unable to find a handler for exception negative\n")) << errors.Text();
}

TEST_F(Game, WithOverAStruct) {
    RValue s;
    NewObjectValue(&s);
    RValue one = Num(1);
    SetVariableOnTarget(s.pObj, V(v_x), WholeValueIndex, &one);
    Run("bump_all", {s});
    Run("bump_all", {s});
    RValue out;
    GetVariableOfObject(s.pObj, V(v_x), WholeValueIndex, &out, false, false);
    EXPECT_EQ(out.val, 3);
    Run("bump_all", {Undef()}); // with (undefined) runs nothing
}

TEST_F(Game, UncaughtExceptionAtTheTopLevelExitsWithOne) {
    g_ErrorDialogOff = true;
    EXPECT_EXIT(
        {
            // The runner's top level: a script exception that leaves every routine goes to the handler.
            try {
                ScriptTryScope active;
                Run("bad_index");
                RaiseScriptError("escaped");
            } catch (ZPKWLException& e) {
                HandleUncaughtException(&e.Value());
            }
            exit(3);
        },
        ::testing::ExitedWithCode(1), "");
}

// ---- the script table itself ---------------------------------------------------------------------

TEST_F(Game, ScriptTableLookups) {
    // Statics belong to this load of the script table, not to an earlier one.
    EXPECT_DOUBLE_EQ(Run("make_vec").val, 5.01);
    int32_t vec2 = Script_FindByName("kwl_Script_Vec2");
    EXPECT_EQ(vec2, 0);
    EXPECT_EQ(Script_FindIndex("Vec2"), 100000);
    EXPECT_EQ(Script_FindIndex("kwl_Script_Vec2"), 100000);
    EXPECT_STREQ(Script_GetName(100000), "Vec2");
    EXPECT_STREQ(Script_GetName(0), "Vec2");
    EXPECT_STREQ(Script_GetName(999), "<undefined>");
    int32_t empty = Script_Add(nullptr, 0);
    EXPECT_STREQ(Script_GetName(empty), "<undefined>");
    EXPECT_FALSE(Script_Exists(empty));
    RValue r = Undef();
    EXPECT_FALSE(Script_Perform(empty, nullptr, nullptr, 0, &r, nullptr));
    // A later slot of the same name wins; a script hides a builtin of its name.
    int32_t later = Script_Add("kwl_Script_Vec2", 0);
    EXPECT_EQ(Script_FindByName("kwl_Script_Vec2"), later);
    Script_Add("tb_abs", 4);
    int32_t idx = -1;
    FindFunctionIndex("tb_abs", &idx);
    EXPECT_GE(idx, 100000);
    // The code-index cache scans once per key, misses included.
    int scans = g_ScriptLookupScans;
    EXPECT_EQ(Script_FindByCodeIndex(77), nullptr);
    EXPECT_EQ(Script_FindByCodeIndex(77), nullptr);
    EXPECT_EQ(Script_FindByCodeIndex(2), Script_Get(2));
    EXPECT_EQ(g_ScriptLookupScans, scans + 2);
}

TEST_F(Game, CompiledScriptArgumentsStayAndTheArgumentGlobalsAreRestored) {
    RValue args[2];
    NewStringValue(&args[0], "kept");
    args[1] = Num(2);
    ScriptArgList list{2, args};
    RValue r = Undef();
    g_ScriptArgumentCount = 9;
    EXPECT_TRUE(Script_Perform(Script_FindIndex("sum_builtins") - 100000, nullptr, nullptr, 2, &r, &list));
    EXPECT_EQ(Text(args[0]), "kept");
    EXPECT_EQ(g_ScriptArgumentCount, 9);
    EXPECT_EQ(Script_ArgumentForWrite(0), nullptr); // nothing is running: no argument slot to write
    g_ScriptArgumentCount = 0;
    FreeValue(&args[0]);
}
