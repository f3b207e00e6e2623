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
