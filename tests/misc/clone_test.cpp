// Value cloning: plain values, shared and cyclic containers, depths, methods re-bound to the copies
// of their structs, and the objects that are only shared.
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Struct.h"
#include "misc_support.h"
#include "support/console_capture.h"

using namespace misc_test;

namespace misc_clone_test {

RValue NewStruct() {
    RValue s{};
    NewStructValue(&s);
    ConstructPlainStruct(&s);
    return s;
}
RValue NewArray() {
    RValue a{};
    a.kind = KIND_ARRAY;
    a.pArray = NewArrayRecord();
    return a;
}
void Set(const RValue& s, const char* name, RValue v) {
    CallAs(nullptr, "struct_set", {s, Str(name), v});
}
RValue Get(const RValue& s, const char* name) {
    return CallAs(nullptr, "struct_get", {s, Str(name)});
}
RValue Clone(RValue v, double depth = -100) {
    if (depth == -100) return CallAs(nullptr, "variable_clone", {v});
    return CallAs(nullptr, "variable_clone", {v, Num(depth)});
}

// A method body: self.misc_n = 1.
RValue& MarkSelf(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    RValue one;
    InitReal(&one, 1);
    AssignValue(GetStructMemberRef(SelfObject(self), "misc_n"), &one);
    return result;
}

class Cloning : public MiscWorld {
  protected:
    void SetUp() override {
        MiscWorld::SetUp();
        Start({Obj("oA", -1, {})}, {{0, 0, 0, 100001}});
    }
};

TEST_F(Cloning, PlainValuesAndContainers) {
    ErrorCapture errors;
    EXPECT_EQ(Clone(Num(5)).val, 5);
    RValue text = Clone(Str("hello"));
    EXPECT_STREQ(ValueStringText(&text), "hello");
    EXPECT_EQ(Clone(Kind(KIND_UNDEFINED)).Kind(), (uint32_t)KIND_UNDEFINED);

    // One sub-array held twice, a member that is the struct itself, an array that holds itself.
    RValue s = NewStruct(), shared = NewArray(), loop = NewArray();
    SetArrayElement(&shared, &text, nullptr, 1);
    SetArrayElement(&loop, &loop, nullptr, 0);
    Set(s, "misc_a", shared);
    Set(s, "misc_b", shared);
    Set(s, "misc_me", s);
    Set(s, "misc_loop", loop);
    RValue copy = Clone(s);
    ASSERT_EQ(copy.Kind(), (uint32_t)KIND_STRUCT);
    EXPECT_NE(copy.pObj, s.pObj);
    RValue a = Get(copy, "misc_a"), b = Get(copy, "misc_b");
    EXPECT_NE(a.pArray, shared.pArray);
    EXPECT_EQ(a.pArray, b.pArray) << "one new sub-array, held twice";
    EXPECT_EQ(a.pArray->length, 2);
    EXPECT_STREQ(ValueStringText(&a.pArray->pItems[1]), "hello");
    EXPECT_EQ(Get(copy, "misc_me").pObj, copy.pObj) << "the cycle closes on the copy";
    RValue l = Get(copy, "misc_loop");
    EXPECT_NE(l.pArray, loop.pArray);
    EXPECT_EQ(l.pArray->pItems[0].pArray, l.pArray);
    // Depths: 1 copies the struct and shares its arrays; 0 and below share everything.
    RValue one = Clone(s, 1);
    EXPECT_NE(one.pObj, s.pObj);
    EXPECT_EQ(Get(one, "misc_a").pArray, shared.pArray);
    for (double d : {0.0, -3.0})
        EXPECT_EQ(Clone(s, d).pObj, s.pObj) << d;
    EXPECT_EQ(Clone(shared, 0).pArray, shared.pArray);
    EXPECT_EQ(errors.Take(), "");
    // A member that was never set is reported and left out of the copy's values.
    RValue holey = NewStruct();
    GetStructMemberRef(holey.pObj, "misc_unset");
    Set(holey, "misc_set", Num(2));
    RValue partial = Clone(holey);
    EXPECT_EQ(errors.Take(), "STRING argument is unset");
    EXPECT_EQ(Get(partial, "misc_set").val, 2);
}

TEST_F(Cloning, MethodsFollowTheCopyOfTheirStruct) {
    ErrorCapture errors;
    ConsoleCapture console;
    RValue s = NewStruct(), bound{}, toInstance{}, list = NewArray();
    NewMethodValue(&bound, MarkSelf, s.pObj);
    CInstance* inst = FindInstanceById(100001);
    NewMethodValue(&toInstance, MarkSelf, SelfObject(inst));
    Set(s, "misc_f", bound);
    Set(s, "misc_g", toInstance);
    SetArrayElement(&list, &bound, nullptr, 0);
    Set(s, "misc_list", list);
    RValue copy = Clone(s);
    RValue f = Get(copy, "misc_f");
    auto* fm = static_cast<CScriptRef*>(f.pObj);
    EXPECT_NE(f.pObj, bound.pObj) << "a new method object";
    EXPECT_EQ(fm->m_boundSelf.pObj, copy.pObj) << "bound to the copy";
    EXPECT_EQ(static_cast<CScriptRef*>(bound.pObj)->m_boundSelf.pObj, s.pObj) << "the source's is unchanged";
    RValue inList = Get(copy, "misc_list");
    EXPECT_EQ(static_cast<CScriptRef*>(inList.pArray->pItems[0].pObj)->m_boundSelf.pObj, copy.pObj);
    // Calling the copy's method changes the copy only.
    RValue out{};
    InvokeMethodValue(nullptr, nullptr, &out, &f, 0, nullptr);
    EXPECT_EQ(Get(copy, "misc_n").val, 1);
    EXPECT_EQ(Get(s, "misc_n").Kind(), (uint32_t)KIND_UNDEFINED);
    // Bound to an instance: a new method object, still bound to that instance.
    RValue g = Get(copy, "misc_g");
    EXPECT_NE(g.pObj, toInstance.pObj);
    EXPECT_EQ(static_cast<CScriptRef*>(g.pObj)->m_boundSelf.pObj, SelfObject(inst));
    // A method on its own is copied as a method.
    RValue alone = Clone(bound);
    ASSERT_EQ(alone.Kind(), (uint32_t)KIND_STRUCT);
    EXPECT_EQ(alone.pObj->m_kind, OBJECT_KIND_SCRIPTREF);
    EXPECT_NE(alone.pObj, bound.pObj);
    // An instance is shared, with a line on the debug console.
    RValue holder = NewArray(), instValue{};
    InitObjectValue(&instValue, SelfObject(inst));
    SetArrayElement(&holder, &instValue, nullptr, 0);
    RValue held = Clone(holder);
    EXPECT_EQ(held.pArray->pItems[0].pObj, SelfObject(inst));
    EXPECT_EQ(
        console.Debug(),
        "variable_clone(): Trying to clone unsupported object type - object will only be shallow copied\n");
    EXPECT_EQ(errors.Take(), "");
}

TEST_F(Cloning, ConstructedStructsKeepTheirClassAndStatics) {
    RValue statics = NewStruct(), s = NewStruct();
    Set(statics, "misc_shared", Num(3));
    CallAs(nullptr, "static_set", {s, statics});
    s.pObj->m_className = "Point";
    RValue copy = Clone(s);
    EXPECT_STREQ(copy.pObj->m_className, "Point");
    EXPECT_EQ(CallAs(nullptr, "static_get", {copy}).pObj, statics.pObj);
    EXPECT_EQ(Get(copy, "misc_shared").val, 3);
}

TEST_F(Cloning, DeepNestingEndsWithoutRunningOutOfStack) {
    // Nested far deeper than any copy goes: the levels past the deepest copy are shared.
    RValue top = NewArray(), at = top;
    for (int i = 0; i < 20000; ++i) {
        RValue inner = NewArray();
        SetArrayElement(&at, &inner, nullptr, 0);
        at = inner;
    }
    RValue copy = Clone(top, 2147483647);
    ASSERT_EQ(copy.Kind(), (uint32_t)KIND_ARRAY);
    RValue* c = &copy;
    RValue* s = &top;
    int copied = 0;
    while (c->pArray->length > 0 && c->pArray != s->pArray) {
        c = &c->pArray->pItems[0];
        s = &s->pArray->pItems[0];
        ++copied;
    }
    EXPECT_GT(copied, 1000);
    EXPECT_LT(copied, 20000);
}

} // namespace misc_clone_test
