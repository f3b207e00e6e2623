// `new` of a bytecode constructor from bytecode. Given the constructor's method value, the interpreter
// enters the constructor as a call of the running code; given the script's id, `new` is the builtin's
// own run of the constructor in a context of its own. Both must make the same struct, fail with the
// same texts and leave the same state behind.
#include <functional>
#include <string>
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Struct.h"
#include "Platform/MemoryManager.h"
#include "vm/vm_fixture.h"

namespace vm_new_test {

// What the debugger's call stack shows from inside the constructor: each calling unit (either caller
// named "caller") with its argument count, then the running code's own argument count.
void VmNewDebugStack(RValue& r, CInstance*, CInstance*, int, RValue*) {
    VMDebugCall calls[8];
    const RValue* args = nullptr;
    int32_t argc = 0;
    const int32_t n = VM_DebugCallStack(calls, 8, &args, &argc);
    std::string text;
    for (int32_t i = 0; i < n && i < 8; ++i) {
        std::string name = calls[i].code && calls[i].code->m_name ? calls[i].code->m_name : "?";
        if (name == "by_id" || name == "by_value") name = "caller";
        text += name + "/" + std::to_string(calls[i].argc) + " ";
    }
    text += "running/" + std::to_string(argc);
    NewStringValue(&r, text.c_str());
}

// The caller: new Ctor(arg0, arg1) inside a try; answers the struct, or what the constructor threw.
std::string Caller(const std::string& name, const std::string& pushConstructor) {
    return ".code " + name + " args=2\n" + R"(    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call @@try_hook@@ 2
    popz.v
    push.v arg.1
    push.v arg.0
)" + pushConstructor +
           R"(    call @@NewKWLObject@@ 3
    pop.v.v local.made
    call @@try_unhook@@ 0
    popz.v
    push.l made
    ret.v
catch: pop.v.v local.e
    call @@try_unhook@@ 0
    popz.v
    call @@finish_catch@@ 0
    popz.v
    push.l e
    ret.v
)";
}

struct Body {
    const char* name;
    const char* args; // the constructor's declared argument count
    const char* code;
    const char* shows; // what the result's text form holds
    bool made;         // the result is the struct made (else what the constructor threw)
    uint64_t calls;    // frames the constructor's own calls of scripts leave, in either run
};

// Constructor bodies: members written, a value returned (the struct is still the result; also one a call
// returned), an argument not given (undefined), an error raised (caught by the caller's try as an error
// struct with the message, the position and the call stack), a value thrown, the debugger's call stack, the
// call stack read, a struct made by a constructor inside the constructor, a collection while only the
// constructor holds the struct.
const Body kBodies[] = {
    {"Members", "2", "push.v arg.0\npop.v.v self.x\npush.v arg.1\npop.v.v self.y\nexit\n", "x : 1", true, 0},
    {"ReturnsAValue", "2", "push.v arg.0\npop.v.v self.x\npush.i 9\nconv.i.v\nret.v\n", "x : 1", true, 0},
    {"ReturnsWhatACallReturns", "2", "push.v arg.0\npop.v.v self.x\npush.v arg.1\ncall Echo 1\nret.v\n",
     "x : 1", true, 1},
    // Returns through fused records: an argument, an operator's result on two arguments.
    {"ReturnsAnArgument", "2", "push.v arg.0\npop.v.v self.x\npush.v arg.1\nret.v\n", "x : 1", true, 0},
    {"ReturnsASum", "2", "push.v arg.1\npop.v.v self.y\npush.v arg.0\npush.v arg.1\nadd.v.v\nret.v\n",
     "y : 2", true, 0},
    {"ArgumentNotGiven", "3", "push.v arg.2\npop.v.v self.z\npush.v arg.1\npop.v.v self.y\nexit\n",
     "z : undefined", true, 0},
    {"RaisesAnError", "2",
     "push.v arg.0\npop.v.v self.x\npush.s \"no good\"\nconv.s.v\ncall ERROR 1\npopz.v\nexit\n", "no good",
     false, 0},
    {"Throws", "2", "push.v arg.1\npop.v.v self.y\npush.v arg.0\ncall @@throw@@ 1\npopz.v\nexit\n", "1",
     false, 0},
    {"ShownToTheDebugger", "3", "call vm_new_debug_stack 0\npop.v.v self.seen\nexit\n", "caller/2 running/3",
     true, 0},
    {"ReadsTheCallStack", "2", "call debug_get_callstack 0\npop.v.v self.stack\nexit\n", "@@NewKWLObject@@",
     true, 0},
    {"MakesAnother", "2",
     "push.v arg.1\npush.v global.Leaf\ncall @@NewKWLObject@@ 2\npop.v.v self.leaf\npush.v arg.0\n"
     "pop.v.v self.x\nexit\n",
     "leaf : { v : 2 }", true, 0},
    {"CollectsMeanwhile", "2",
     "push.v arg.0\npop.v.v self.x\ncall vm_new_collect 0\npopz.v\npush.v arg.1\npop.v.v self.y\nexit\n",
     "y : 2", true, 0},
};

class NewTest : public VMTest, public ::testing::WithParamInterface<Body> {
  protected:
    // A script made a constructor, its method value kept in the global named like it.
    int32_t MakeConstructor(const char* name) {
        const int32_t script = Script_FindByName(name);
        Script_Get(script)->m_codeIndex |= static_cast<int32_t>(0x80000000u);
        RValue method = Undef();
        NewBuiltinMethodValue(&method, FUNCTION_INDEX_SCRIPT_BASE + script);
        SetGlobalVariable(Variable_FindOrAdd(name), WholeValueIndex, &method);
        FreeValue(&method);
        return script;
    }
};

// What a run of one caller gave: the result's text form, its class name, whether it is the struct the
// constructor's method is bound to now and has the constructor's statics as prototype, the errors
// reported, and the interpreter's frame pops (a constructor entered as a call of the caller pops one).
struct Outcome {
    std::string text, className, errors;
    bool bound = false, statics = false;
    uint64_t framePops = 0;
};

TEST_P(NewTest, EnteredConstructorMatchesTheBuiltinsRun) {
    if (BuiltinIndex("vm_new_collect") < 0) {
        AddBuiltinFunction("vm_new_collect", VmTestCollect, 0, false);
        AddBuiltinFunction("vm_new_debug_stack", VmNewDebugStack, 0, false);
    }
    const Body& body = GetParam();
    const std::string ctor = std::string(".code Ctor args=") + body.args + "\n" + body.code;
    const std::string leaf = ".code Leaf args=1\npush.v arg.0\npop.v.v self.v\nexit\n";
    // The constructor is script 0 (its id 100000) and the leaf script 1; Echo answers its argument.
    Load(ctor + leaf + ".code Echo args=1\npush.v arg.0\nret.v\n" +
         Caller("by_id", "    push.d 100000\n    conv.d.v\n") +
         Caller("by_value", "    push.v global.Ctor\n"));
    ASSERT_EQ(Script_FindByName("Ctor"), scripts[0]);
    MakeConstructor("Ctor");
    MakeConstructor("Leaf");
    RValue method = Undef();
    GetGlobalVariable(Variable_FindOrAdd("Ctor"), WholeValueIndex, &method, false, false);
    ASSERT_EQ(method.Kind(), KIND_STRUCT);
    CScriptRef* m = static_cast<CScriptRef*>(method.pObj);

    auto run = [&](const char* caller) {
        Outcome o;
        const size_t errorsBefore = errors.Text().size();
        const uint64_t popsBefore = g_VMFramePops;
        const int32_t containers = g_ContainerDepth;
        RValue r = Run(caller, {Num(1), Num(2)});
        o.framePops = g_VMFramePops - popsBefore;
        o.errors = errors.Text().substr(errorsBefore);
        EXPECT_EQ(g_ContainerDepth, containers) << caller;
        EXPECT_EQ(g_ScriptFrameTop, nullptr) << caller;
        EXPECT_EQ(g_ScriptTryDepth, 0) << caller;
        if (r.Kind() == KIND_STRUCT && r.pObj) {
            char* text = StructToText(r.pObj);
            o.text = text ? text : "";
            MemFree(text);
            o.className = r.pObj->m_className ? r.pObj->m_className : "";
            o.bound = m->m_boundSelf.Kind() == KIND_STRUCT && m->m_boundSelf.pObj == r.pObj;
            o.statics = r.pObj->m_prototype == m->m_staticObject;
        } else {
            char* text = ValueToTextAlloc(&r);
            o.text = text ? text : "";
            MemFree(text);
        }
        FreeValue(&r);
        return o;
    };
    // The builtin's run first: it indexes the constructor's code, which the entered call needs.
    const Outcome general = run("by_id");
    const Outcome entered = run("by_value");
    EXPECT_EQ(general.framePops, body.calls);
    EXPECT_GE(entered.framePops, body.calls + 1) << "the constructor was not entered as a call";
    EXPECT_EQ(entered.text, general.text);
    EXPECT_EQ(entered.className, general.className);
    EXPECT_EQ(entered.bound, general.bound);
    EXPECT_EQ(entered.statics, general.statics);
    EXPECT_EQ(entered.errors, general.errors);
    EXPECT_EQ(g_ExitCount, 0) << errors.Text();
    EXPECT_NE(entered.text.find(body.shows), std::string::npos) << entered.text;
    if (body.made) {
        EXPECT_EQ(entered.className, "Ctor");
        EXPECT_TRUE(entered.bound && entered.statics);
    }
    FreeValue(&method);
}

INSTANTIATE_TEST_SUITE_P(VM, NewTest, ::testing::ValuesIn(kBodies),
                         [](const auto& info) { return std::string(info.param.name); });

// What `new` is given that the builtin must handle itself (a method that is not a constructor, a value
// that is not a method) reaches it from the same instruction, with the builtin's texts.
TEST_F(VMTest, NewOfWhatIsNotAConstructorIsTheBuiltins) {
    auto plainCaller = [](const char* name, const char* push) {
        return std::string(".code ") + name + " args=2\npush.v arg.1\npush.v arg.0\n" + push +
               "call @@NewKWLObject@@ 3\nret.v\n";
    };
    Load(".code Plain args=0\nexit\n" + plainCaller("by_value", "push.v global.Plain\n") +
         plainCaller("of_number", "push.i 5\nconv.i.v\n"));
    Script_Get(scripts[0])->m_codeIndex = 0; // not a constructor
    RValue method = Undef();
    NewBuiltinMethodValue(&method, FUNCTION_INDEX_SCRIPT_BASE + scripts[0]);
    SetGlobalVariable(Variable_FindOrAdd("Plain"), WholeValueIndex, &method);
    FreeValue(&method);
    for (const char* caller : {"by_value", "by_value"}) { // the second run finds the code indexed
        RValue r = Run(caller, {Num(1), Num(2)});
        EXPECT_TRUE(errors.Has("target function for 'new' must be a constructor")) << errors.Text();
        EXPECT_EQ(r.Kind(), KIND_STRUCT); // construction goes on, as the builtin's does
        FreeValue(&r);
    }
    ErrorCapture second; // the first error's report is over
    RValue r = Run("of_number", {Num(1), Num(2)});
    EXPECT_TRUE(second.Has("Trying to construct something that isn't a function")) << second.Text();
    FreeValue(&r);
    EXPECT_EQ(g_ScriptFrameTop, nullptr);
}

} // namespace vm_new_test

namespace vm_new_test {

int g_SetterCalls = 0;
RValue& NumberGetter(CInstance*, CInstance*, RValue& result, int, RValue**) {
    InitReal(&result, 4);
    return result;
}
RValue& RecordingSetter(CInstance*, CInstance*, RValue& result, int, RValue**) {
    ++g_SetterCalls;
    return result;
}

// A plain value's whole write into a member of a plain struct that does not have it yet (a constructor's
// first write of each member) is done by the interpreter itself: it must leave the struct as the general
// write (SetVariableOnTarget) leaves its twin. Names that are built-in variables of instances (x) and
// others, members already there holding nothing or a string, and a prototype whose accessor of that name
// takes the write instead.
TEST_F(VMTest, FirstWriteOfAStructMemberIsTheGeneralWrites) {
    Load(".code write args=1\npush.v arg.0\npop.v.v self.x\npush.v arg.0\npop.v.v self.nw_member\nexit\n");
    const int32_t x = Variable_FindOrAdd("x"), other = Variable_FindOrAdd("nw_member");
    ZPObjectBase* accessors = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
    InitObjectValue(accessors->GetVariableRef(x),
                    NewAccessorProperty(nullptr, nullptr, reinterpret_cast<void*>(&RecordingSetter)));
    AddToGlobalContainer(accessors);
    struct Case {
        const char* name;
        const char* before; // "": no member; "undefined" or "string": member x holds that
        bool accessor;      // the prototype holds an accessor named x
    } cases[] = {{"NewMembers", "", false},
                 {"OverUndefined", "undefined", false},
                 {"OverAString", "string", false},
                 {"AccessorInThePrototype", "", true}};
    const RValue values[] = {Num(2.5), [] {
                                 RValue b = Num(1);
                                 b.kind = KIND_BOOL;
                                 return b;
                             }()};
    for (const Case& c : cases)
        for (const RValue& value : values) {
            SCOPED_TRACE(std::string(c.name) + (value.kind == KIND_BOOL ? " bool" : " number"));
            ZPObjectBase* twin[2];
            int setterCalls[2];
            for (int i = 0; i < 2; ++i) {
                RValue made = Undef();
                NewObjectValue(&made);
                ZPObjectBase* s = twin[i] = made.pObj;
                AddToGlobalContainer(s);
                if (c.accessor) s->m_prototype = accessors;
                if (std::string(c.before) == "undefined") *s->GetVariableRef(x) = Undef();
                if (std::string(c.before) == "string") NewStringValue(s->GetVariableRef(x), "was");
                g_SetterCalls = 0;
                if (i == 0) {
                    RValue r = Run("write", {value}, reinterpret_cast<CInstance*>(s));
                    FreeValue(&r);
                } else {
                    RValue v = value;
                    SetVariableOnTarget(s, x, WholeValueIndex, &v);
                    SetVariableOnTarget(s, other, WholeValueIndex, &v);
                }
                setterCalls[i] = g_SetterCalls;
            }
            EXPECT_EQ(setterCalls[0], setterCalls[1]);
            EXPECT_EQ(setterCalls[0], c.accessor ? 1 : 0);
            for (int32_t id : {x, other}) {
                const RValue* a = twin[0]->OwnMember(id);
                const RValue* b = twin[1]->OwnMember(id);
                ASSERT_EQ(a == nullptr, b == nullptr) << Variable_GetName(id);
                if (!a) continue;
                EXPECT_EQ(a->kind, b->kind);
                EXPECT_EQ(a->flags, b->flags);
                EXPECT_EQ(a->v64, b->v64);
            }
            EXPECT_EQ(twin[0]->OwnMember(x) != nullptr, !c.accessor);
            for (ZPObjectBase* s : twin)
                RemoveFromGlobalContainer(s);
        }
    RemoveFromGlobalContainer(accessors);
    EXPECT_TRUE(errors.Empty()) << errors.Text();
}

// The same first writes under one prototype with many members (a constructor's statics) that has no x at
// first, then gets an accessor named x while another member is taken out (as many members as before), then
// loses it again: the interpreter's write and the general one agree at every step, the setter running
// exactly while the accessor is there.
TEST_F(VMTest, FirstWriteSeesAnAccessorThePrototypeGetsLater) {
    Load(".code write args=1\npush.v arg.0\npop.v.v self.x\npush.v arg.0\npop.v.v self.nw_member\nexit\n");
    const int32_t x = Variable_FindOrAdd("x"), other = Variable_FindOrAdd("nw_static_0");
    ZPObjectBase* statics = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
    AddToGlobalContainer(statics);
    for (int i = 0; i < 20; ++i)
        *statics->GetVariableRef(Variable_FindOrAdd(("nw_static_" + std::to_string(i)).c_str())) = Num(i);
    auto takeOut = [statics](int32_t id) {
        RValue* cell = statics->m_varMap->Remove(id);
        ASSERT_NE(cell, nullptr);
        FreeValue(cell);
        InitUndefinedValue(cell);
        statics->m_varMap->FreeCell(cell);
    };
    const struct {
        const char* what;
        std::function<void()> change;
        bool accessor;
    } steps[] = {
        {"no x", [] {}, false},
        {"no x again", [] {}, false},
        {"x an accessor, another member taken out",
         [&] {
             InitObjectValue(
                 statics->GetVariableRef(x),
                 NewAccessorProperty(nullptr, nullptr, reinterpret_cast<void*>(&RecordingSetter)));
             takeOut(other);
         },
         true},
        {"the accessor taken out, the other member back",
         [&] {
             takeOut(x);
             *statics->GetVariableRef(other) = Num(0);
         },
         false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        int setterCalls[2];
        ZPObjectBase* twin[2];
        for (int i = 0; i < 2; ++i) {
            RValue made = Undef();
            NewObjectValue(&made);
            ZPObjectBase* s = twin[i] = made.pObj;
            AddToGlobalContainer(s);
            s->m_prototype = statics;
            g_SetterCalls = 0;
            RValue value = Num(2.5);
            if (i == 0) {
                RValue r = Run("write", {value}, reinterpret_cast<CInstance*>(s));
                FreeValue(&r);
            } else {
                SetVariableOnTarget(s, x, WholeValueIndex, &value);
            }
            setterCalls[i] = g_SetterCalls;
        }
        EXPECT_EQ(setterCalls[0], step.accessor ? 1 : 0);
        EXPECT_EQ(setterCalls[1], setterCalls[0]);
        for (ZPObjectBase* s : twin) {
            EXPECT_EQ(s->OwnMember(x) != nullptr, !step.accessor);
            RemoveFromGlobalContainer(s);
        }
    }
    RemoveFromGlobalContainer(statics);
    EXPECT_TRUE(errors.Empty()) << errors.Text();
}

// A global read of a method value (what `new` and calls through a global take) is done by the
// interpreter itself; every other value a global holds is read by the general read. Both give the
// value GetGlobalVariable gives: kind, flags and object.
TEST_F(VMTest, GlobalMethodReadIsTheGeneralReads) {
    Load(".code read\npush.v global.gm_value\nret.v\n.code target\nexit\n");
    const int32_t id = Variable_FindOrAdd("gm_value");
    RValue method = Undef(), plain = Undef(), accessor = Undef();
    NewBuiltinMethodValue(&method, FUNCTION_INDEX_SCRIPT_BASE + scripts[1]);
    NewObjectValue(&plain);
    InitObjectValue(&accessor, NewAccessorProperty(nullptr, reinterpret_cast<void*>(&NumberGetter), nullptr));
    for (const RValue* held : {&method, &plain, &accessor}) {
        RValue in = *held;
        in.flags = 7;
        SetGlobalVariable(id, WholeValueIndex, &in);
        RValue general = Undef();
        GetGlobalVariable(id, WholeValueIndex, &general, false, false);
        RValue read = Run("read");
        EXPECT_EQ(read.kind, general.kind);
        EXPECT_EQ(read.flags, general.flags);
        EXPECT_EQ(read.v64, general.v64);
        FreeValue(&read);
        FreeValue(&general);
    }
    EXPECT_TRUE(errors.Empty()) << errors.Text();
    // The global object outlives the test: the accessor, which has no setter, would refuse the next
    // store of a later run.
    RValue* cell = ObjectOwnMember(g_GlobalObject, id);
    ASSERT_NE(cell, nullptr);
    FreeValue(cell);
    InitUnsetValue(cell);
}

} // namespace vm_new_test
