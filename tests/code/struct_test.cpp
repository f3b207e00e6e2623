#include <gtest/gtest.h>
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Struct.h"
#include "code/test_world.h"

namespace {
struct Structs : ::testing::Test {
    std::vector<RValue> owned; // strings made by the test, released at its end
    void SetUp() override { EnsureObjectWorld(); }
    void TearDown() override {
        for (RValue& v : owned)
            FreeValue(&v);
    }
    RValue Str(const char* s) {
        RValue v;
        v.flags = 0;
        NewStringValue(&v, s);
        owned.push_back(v);
        return v;
    }
    // Calls an intrinsic with counted copies of the arguments, released afterwards.
    RValue Call(const char* intrinsic, std::initializer_list<RValue> args, CInstance* self = nullptr) {
        std::vector<RValue> a(args.size());
        std::vector<RValue*> p;
        size_t i = 0;
        for (const RValue& v : args) {
            a[i].v64 = 0;
            CopyValue(&a[i], &v);
            p.push_back(&a[i++]);
        }
        RValue r = Undef();
        CallBuiltinByIndex(self, self, r, (int)p.size(), BuiltinIndex(intrinsic), p.data());
        for (RValue& v : a)
            FreeValue(&v);
        if (IsCountedValue(r) && r.Kind() != KIND_STRUCT) owned.push_back(r);
        return r;
    }
};

int g_getterCalls = 0;
double g_setterSaw = 0;
void Getter(RValue& r, CInstance*, CInstance*, int, RValue*) {
    ++g_getterCalls;
    AssignReal(&r, 99);
}
void Setter(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    g_setterSaw = argc > 0 ? args[0].val : -1;
}
} // namespace

TEST_F(Structs, TypeofTable) {
    RValue method, s, arr;
    NewEmptyMethodValue(&method);
    NewObjectValue(&s);
    arr = Call("@@NewKWLArray@@", {Num(1)});
    RValue i64 = Num(0);
    i64.kind = KIND_INT64;
    RValue null = Undef();
    null.kind = KIND_NULL;
    RValue b = Num(1);
    b.kind = KIND_BOOL;
    RValue str = Str("x");
    RValue unset;
    InitUnsetValue(&unset);
    struct Case {
        RValue v;
        const char* name;
    } cases[] = {{arr, "[[unknown]]"}, {method, "function"}, {null, "object"}, {i64, "number"},
                 {s, "object"},        {b, "boolean"},       {str, "string"},  {unset, "undefined"}};
    for (const Case& c : cases) {
        EXPECT_EQ(Text(Call("@@typeof@@", {c.v})), c.name);
    }
}

TEST_F(Structs, LiteralMembersAndPropertyFlags) {
    RValue s = Call("@@NewObject@@", {Str("a"), Num(1), Str("b"), Num(2)});
    ASSERT_EQ(s.Kind(), KIND_STRUCT);
    RValue* a = FindStructMemberRef(s.pObj, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->flags, 7u); // enumerable, configurable, writable
    EXPECT_EQ(a->val, 1);

    // A frozen member: neither writable nor configurable.
    a->flags = PROP_ENUMERABLE;
    RValue v = Num(5);
    PutProperty(s.pObj, &v, "a", false);
    EXPECT_EQ(FindStructMemberRef(s.pObj, "a")->val, 1);
    EXPECT_FALSE(CanPutProperty(s.pObj, "a"));
    v = Num(6);
    PutProperty(s.pObj, &v, "b", false); // writable member changes
    EXPECT_EQ(FindStructMemberRef(s.pObj, "b")->val, 6);
    v = Num(8);
    PutProperty(s.pObj, &v, "c", false); // new member, flags 7
    EXPECT_EQ(FindStructMemberRef(s.pObj, "c")->flags, 7u);

    // Delete: a non-configurable member stays, the error only in strict mode.
    ErrorCapture errors;
    RValue r = Undef();
    DefaultDeleteProperty(s.pObj, &r, "a", false);
    EXPECT_EQ(r.val, 0);
    EXPECT_TRUE(errors.Empty());
    DefaultDeleteProperty(s.pObj, &r, "a", true);
    EXPECT_TRUE(errors.Has("Trying to delete a non-configurable variable in a strict mode script."));
    DefaultDeleteProperty(s.pObj, &r, "b", false);
    EXPECT_EQ(r.val, 1);
    EXPECT_EQ(FindStructMemberRef(s.pObj, "b")->Kind(), KIND_UNSET);
    DefaultDeleteProperty(s.pObj, &r, "never_registered_name", false);
    EXPECT_EQ(r.val, 1);
}

TEST_F(Structs, ScriptPropertyReadsThroughGetterAndWritesThroughSetter) {
    RValue getter, setter;
    InitObjectValue(&getter, NewNativeFunctionObject(Getter, 0, false));
    InitObjectValue(&setter, NewNativeFunctionObject(Setter, 1, false));
    RValue prop = Call("@@NewProperty@@", {setter, getter});
    RValue s;
    NewObjectValue(&s);
    AddStructMemberValue(s.pObj, "hp", &prop, 7);
    g_getterCalls = 0;
    RValue r;
    GetPropertyValue(s.pObj, &r, "hp");
    EXPECT_EQ(g_getterCalls, 1);
    EXPECT_EQ(r.val, 99);
    RValue v = Num(12);
    PutProperty(s.pObj, &v, "hp", true);
    EXPECT_EQ(g_setterSaw, 12);
}

TEST_F(Structs, TextFormHidesInternalsAndCatchesRecursion) {
    RValue s = Call("@@NewObject@@", {Str("n"), Num(3), Str("u"), Undef(), Str("@@hidden@@"), Num(1)});
    RValue inner = Call("@@NewObject@@", {Str("t"), Str("hi")});
    AddStructMemberValue(s.pObj, "in", &inner, 7);
    AddStructMemberValue(s.pObj, "self", &s, 7);
    char* text = StructToText(s.pObj);
    std::string t = text;
    MemFree(text);
    EXPECT_EQ(t.rfind("{ ", 0), 0u);
    EXPECT_NE(t.find("n : 3"), std::string::npos) << t;
    EXPECT_NE(t.find("u : undefined"), std::string::npos) << t;
    EXPECT_NE(t.find("in : { t : \"hi\" }"), std::string::npos) << t;
    EXPECT_NE(t.find("\"Warning: recursive struct found\""), std::string::npos) << t;
    EXPECT_EQ(t.find("@@hidden@@"), std::string::npos) << t;
    EXPECT_EQ(t.substr(t.size() - 2), " }");
}

TEST_F(Structs, InstanceofAndItsErrors) {
    // A function object whose member 0 is a prototype struct; a value whose chain holds it.
    ZPObjectBase* fn = NewNativeFunctionObject(Getter, 0, true);
    RValue proto;
    NewObjectValue(&proto);
    RValue* m0 = fn->GetMemberRef(0);
    InitObjectValue(m0, proto.pObj);
    RValue ctor;
    InitObjectValue(&ctor, fn);
    RValue yes, no;
    NewObjectValue(&yes);
    NewObjectValue(&no);
    yes.pObj->m_prototype = proto.pObj;
    EXPECT_EQ(Call("@@instanceof@@", {ctor, yes}).val, 1);
    EXPECT_EQ(Call("@@instanceof@@", {ctor, no}).val, 0);

    ErrorCapture errors;
    Call("@@instanceof@@", {Num(3), yes});
    EXPECT_TRUE(errors.Has("Trying to look for instances of something which isn't an object"));
    // An unset operand is a ReferenceError, catchable.
    RValue unset;
    InitUnsetValue(&unset);
    std::string name, message, callstack;
    KWL_Try(
        [&] {
            Call("@@instanceof@@", {ctor, unset});
        },
        [&](RValue& e) {
            name = Text(*FindStructMemberRef(e.pObj, "name"));
            message = Text(*FindStructMemberRef(e.pObj, "message"));
            callstack = Text(*FindStructMemberRef(e.pObj, "callstack"));
        });
    EXPECT_EQ(name, "ReferenceError");
    EXPECT_EQ(message, "lhs of instanceof does not exist");
    EXPECT_EQ(callstack, "");
}

TEST_F(Structs, NewOfErrorsTable) {
    RValue plain, method;
    NewObjectValue(&plain);
    NewEmptyMethodValue(&method);
    struct Case {
        RValue callee;
        const char* message;
    } cases[] = {{Num(1), "Trying to construct something which isn't an object"},
                 {plain, "Trying to construct something that isn't a function"},
                 {method, "Trying to construct something that does not have a constructor"}};
    for (const Case& c : cases) {
        ErrorCapture errors;
        Call("@@new@@", {c.callee});
        EXPECT_TRUE(errors.Has(c.message)) << c.message << "\n" << errors.Text();
    }
    // A native constructor makes a plain object.
    RValue ctor;
    InitObjectValue(&ctor, NewNativeFunctionObject(Getter, 0, true));
    RValue made = Call("@@new@@", {ctor});
    EXPECT_EQ(made.Kind(), KIND_STRUCT);
    EXPECT_STREQ(made.pObj->m_className, "Object");
}

namespace {
// What a constructor saw of its call, and what it did: it writes self.seen = argc and, unless told to
// stop early (first argument -1), self.sum = the sum of its arguments; first argument -2 raises an error
// after the first write.
struct CtorSeen {
    CInstance* self = nullptr;
    CInstance* other = nullptr;
    int argc = -1;
    std::vector<double> args;
    std::string className;
};
CtorSeen g_ctorSeen;
RValue& RecordingCtor(CInstance* self, CInstance* other, RValue& result, int argc, RValue** argv) {
    g_ctorSeen = CtorSeen{self, other, argc, {}, SelfObject(self)->m_className};
    double sum = 0;
    for (int i = 0; i < argc; ++i) {
        g_ctorSeen.args.push_back(argv[i]->val);
        sum += argv[i]->val;
    }
    ZPObjectBase* o = SelfObject(self);
    AssignReal(o->GetVariableRef(Variable_FindOrAdd("seen")), argc);
    if (argc > 0 && argv[0]->val == -1) return result;
    if (argc > 0 && argv[0]->val == -2) RaiseScriptError("the constructor gave up");
    AssignReal(o->GetVariableRef(Variable_FindOrAdd("sum")), sum);
    return result;
}
} // namespace

// `new` of a method of a compiled routine runs the routine as calling the method value runs it: on the
// new struct (the method's bound self once `new` set it), with the caller's self as other and the
// arguments after the constructor in order (more of them than a call keeps on its stack too), and a
// constructor that stops early or raises an error leaves the struct as far as it got.
TEST_F(Structs, NewRunsACompiledConstructorAsItsMethodCallWould) {
    RValue ctor;
    ctor.flags = 0;
    NewMethodValue(&ctor, RecordingCtor, nullptr);
    ctor.pObj->m_flags |= OBJ_FLAG_CONSTRUCTOR;
    ZPObjectBase* statics = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
    AddToGlobalContainer(statics);
    static_cast<CScriptRef*>(ctor.pObj)->m_staticObject = statics;
    CInstance* caller = AsSelf(g_GlobalObject);
    const std::vector<std::vector<double>> cases = {
        {}, {5}, {1, 2, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, {-1, 4}, {-2, 4}};
    for (const std::vector<double>& args : cases) {
        const std::string label = "with " + std::to_string(args.size()) + " arguments" +
                                  (args.empty() ? "" : ", first " + std::to_string(args[0]));
        // By `new`.
        std::vector<RValue> in{ctor};
        for (double a : args)
            in.push_back(Num(a));
        std::string newErrors;
        RValue made = Undef();
        {
            ErrorCapture errors;
            std::vector<RValue*> p;
            for (RValue& v : in)
                p.push_back(&v);
            CallBuiltinByIndex(caller, caller, made, (int)p.size(), BuiltinIndex("@@NewKWLObject@@"),
                               p.data());
            newErrors = errors.Text();
        }
        const CtorSeen byNew = g_ctorSeen;
        ASSERT_EQ(made.Kind(), KIND_STRUCT) << label;
        // By the method value, on a struct made beforehand.
        RValue target;
        NewObjectValue(&target);
        RValue viaCall = Undef();
        std::vector<RValue> values;
        for (double a : args)
            values.push_back(Num(a));
        std::vector<RValue*> ptrs;
        for (RValue& v : values)
            ptrs.push_back(&v);
        std::string callErrors;
        {
            ErrorCapture errors;
            RValue unbound;
            unbound.flags = 0;
            NewMethodValue(&unbound, RecordingCtor, nullptr);
            CallMethodValue(AsSelf(target.pObj), caller, viaCall, (int)ptrs.size(), unbound, ptrs.data());
            FreeValue(&unbound);
            callErrors = errors.Text();
        }
        const CtorSeen byCall = g_ctorSeen;
        EXPECT_EQ(SelfObject(byNew.self), made.pObj) << label;
        EXPECT_EQ(SelfObject(byCall.self), target.pObj) << label;
        EXPECT_EQ(byNew.other, byCall.other) << label;
        EXPECT_EQ(byNew.argc, byCall.argc) << label;
        EXPECT_EQ(byNew.args, byCall.args) << label;
        EXPECT_EQ(newErrors, callErrors) << label;
        EXPECT_EQ(byNew.className, "Object") << label; // a routine of no script keeps the plain name
        for (const char* name : {"seen", "sum"}) {
            const RValue* a = made.pObj->FindMember(Variable_FindOrAdd(name));
            const RValue* b = target.pObj->FindMember(Variable_FindOrAdd(name));
            ASSERT_EQ(a != nullptr, b != nullptr) << label << " " << name;
            if (a) {
                EXPECT_EQ(Text(*a) + std::to_string(a->val), Text(*b) + std::to_string(b->val)) << label;
            }
        }
        // The constructor's method keeps the struct it made last, and the struct its statics.
        EXPECT_EQ(static_cast<CScriptRef*>(ctor.pObj)->m_boundSelf.pObj, made.pObj) << label;
        EXPECT_EQ(made.pObj->m_prototype, statics) << label;
        FreeValue(&made);
        FreeValue(&target);
    }
    FreeValue(&ctor);
}
