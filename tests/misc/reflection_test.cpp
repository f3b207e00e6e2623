// Variable and struct reflection: members of structs, instances and the global object by name and by
// hash, listing, counting and removal, the static chain, iteration, and the internal "@@" names that
// scripts may not write.
#include <algorithm>
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Function/Function_Reflection.h"
#include "Files/Variable/Variable_Builtin.h"
#include "misc_support.h"

using namespace misc_test;

namespace misc_reflection_test {

RValue NewStruct() {
    RValue s{};
    NewStructValue(&s);
    return s;
}

RValue Get(const RValue& target, const char* name) {
    return CallAs(nullptr, "struct_get", {target, Str(name)});
}

double Count(const RValue& target) {
    return CallAs(nullptr, "struct_names_count", {target}).val;
}

std::vector<std::string> SortedNames(const RValue& target) {
    std::vector<std::string> names;
    RValue a = CallAs(nullptr, "variable_struct_get_names", {target});
    for (int32_t i = 0; a.pArray && i < a.pArray->length; ++i)
        names.push_back(ValueStringText(&a.pArray->pItems[i]));
    std::sort(names.begin(), names.end());
    return names;
}

class Reflection : public MiscWorld {
  protected:
    void SetUp() override {
        MiscWorld::SetUp();
        Start({Obj("oP", -1, {}), Obj("oC", 0, {})}, {{4, 0, 1, 100001}, {8, 0, 0, 100002}});
    }
};

TEST_F(Reflection, StructMembersByNameAndByHash) {
    ErrorCapture errors;
    RValue s = NewStruct();
    EXPECT_EQ(Get(s, "misc_never_named").Kind(), (uint32_t)KIND_UNDEFINED);
    EXPECT_EQ(Variable_LookupId("misc_never_named"), -1) << "a read adds no name";
    EXPECT_EQ(CallAs(nullptr, "struct_exists", {s, Str("misc_never_named")}).val, 0);
    CallAs(nullptr, "struct_set", {s, Str("misc_added"), Num(7)});
    EXPECT_GE(Variable_LookupId("misc_added"), VARIABLE_SCRIPT_BASE) << "a write adds the name";
    EXPECT_EQ(Get(s, "misc_added").val, 7);
    // A member named like a built-in variable lives under the builtin's index, as the same name does
    // on an instance.
    CallAs(nullptr, "variable_struct_set", {s, Str("x"), Num(3)});
    EXPECT_EQ(Get(s, "x").val, 3);
    EXPECT_EQ(SortedNames(s), (std::vector<std::string>{"misc_added", "x"}));
    EXPECT_EQ(Count(s), 2);
    // By hash: the same member as by name.
    double hash = CallAs(nullptr, "variable_get_hash", {Str("misc_added")}).val;
    EXPECT_EQ(CallAs(nullptr, "struct_get_from_hash", {s, Num(hash)}).val, 7);
    CallAs(nullptr, "struct_set_from_hash", {s, Num(hash), Num(8)});
    EXPECT_EQ(Get(s, "misc_added").val, 8);
    EXPECT_EQ(CallAs(nullptr, "variable_get_hash", {Str("@@Dispose@@")}).val, -1);
    // The prefix and postfix writes.
    CallAs(nullptr, "struct_set", {s, Str("n"), Num(4)});
    EXPECT_EQ(CallAs(nullptr, "variable_struct_set_post", {s, Str("n"), Num(5)}).val, 4);
    EXPECT_EQ(Get(s, "n").val, 5);
    EXPECT_EQ(CallAs(nullptr, "variable_struct_set_pre", {s, Str("n"), Num(6)}).val, 6);
    EXPECT_EQ(CallAs(nullptr, "variable_struct_set_post", {s, Str("misc_fresh"), Num(1)}).Kind(),
              (uint32_t)KIND_UNSET)
        << "a member that did not exist reads unset in the postfix form";
    // Removal: gone, counted one less, the others still there.
    double before = Count(s);
    CallAs(nullptr, "struct_remove", {s, Str("misc_added")});
    EXPECT_EQ(CallAs(nullptr, "struct_exists", {s, Str("misc_added")}).val, 0);
    EXPECT_EQ(Count(s), before - 1);
    EXPECT_EQ(Get(s, "x").val, 3);
    EXPECT_EQ(Get(s, "n").val, 6);
    CallAs(nullptr, "struct_remove", {s, Str("misc_not_there")});
    EXPECT_EQ(Count(s), before - 1);
    // No target: nothing read, -1 counted, an empty list.
    EXPECT_EQ(Count(Num(-4)), -1);
    EXPECT_EQ(SortedNames(Num(99999)), std::vector<std::string>{});
    EXPECT_EQ(errors.Take(), "");
}

TEST_F(Reflection, RemovalKeepsEveryOtherMemberReachable) {
    // Backward-shift deletion in the member table: removing members in any order never loses one.
    RValue s = NewStruct();
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) {
        names.push_back("misc_m" + std::to_string(i));
        CallAs(nullptr, "struct_set", {s, Str(names.back().c_str()), Num(i)});
    }
    for (int i = 0; i < 200; i += 3)
        CallAs(nullptr, "struct_remove", {s, Str(names[i].c_str())});
    for (int i = 0; i < 200; ++i) {
        RValue v = Get(s, names[i].c_str());
        if (i % 3 == 0)
            EXPECT_EQ(v.Kind(), (uint32_t)KIND_UNDEFINED) << names[i];
        else
            EXPECT_EQ(v.val, i) << names[i];
    }
    EXPECT_EQ(Count(s), 200 - 67);
}

TEST_F(Reflection, InternalNamesAreNeverWritten) {
    ErrorCapture errors;
    RValue s = NewStruct();
    const char* internal = "@@misc_internal@@";
    for (const char* name : {"struct_set", "variable_struct_set", "variable_instance_set",
                             "variable_struct_set_pre", "variable_struct_set_post"}) {
        CallAs(nullptr, name, {s, Str(internal), Num(1)});
        EXPECT_EQ(errors.Take(), "illegal to use internal names (names that start with @@)") << name;
        EXPECT_EQ(Count(s), 0) << name << ": nothing written";
    }
    // Internal members of the global object (such as its container of runner-held objects) stay.
    AddStructMemberReal(g_GlobalObject, "@@misc_guard@@", 42, 0);
    CallAs(nullptr, "variable_global_set", {Str("@@misc_guard@@"), Num(0)});
    EXPECT_EQ(errors.Take(), "illegal to use internal names (names that start with @@)");
    CallAs(nullptr, "struct_remove", {Num(-5), Str("@@misc_guard@@")});
    EXPECT_EQ(errors.Take(), "illegal to use internal names (names that start with @@)");
    double hash = CallAs(nullptr, "variable_get_hash", {Str("@@misc_guard@@")}).val;
    CallAs(nullptr, "struct_set_from_hash", {Num(-5), Num(hash), Num(0)});
    EXPECT_EQ(errors.Take(), "illegal to use internal names (names that start with @@)");
    EXPECT_EQ(CallAs(nullptr, "variable_global_get", {Str("@@misc_guard@@")}).val, 42);
    EXPECT_EQ(CallAs(nullptr, "variable_struct_get", {Num(-5), Str("@@misc_guard@@")}).val, 42);
    // An empty name is reported, and the write is made as scripts expect.
    CallAs(nullptr, "variable_struct_set", {s, Str(""), Num(2)});
    EXPECT_EQ(errors.Take(), "variable_struct_set: illegal to use empty names");
    CallAs(nullptr, "variable_struct_set_pre", {s, Str(""), Num(2)});
    EXPECT_EQ(errors.Take(), "illegal to use empty names");
}

TEST_F(Reflection, InstancesAndTheGlobalObject) {
    ErrorCapture errors;
    CInstance* child = FindInstanceById(100001);
    CallAs(child, "variable_instance_set", {Num(100001), Str("misc_hp"), Num(12)});
    // An object index reads the first instance of the object or of a descendant; exists asks every
    // live instance.
    EXPECT_EQ(CallAs(child, "variable_instance_get", {Num(1), Str("misc_hp")}).val, 12);
    EXPECT_EQ(CallAs(child, "variable_instance_exists", {Num(0), Str("misc_hp")}).val, 1);
    EXPECT_EQ(CallAs(child, "variable_instance_exists", {Num(100002), Str("misc_hp")}).val, 0);
    EXPECT_EQ(CallAs(child, "variable_instance_get", {Num(-1), Str("x")}).val, 4) << "a built-in variable";
    CallAs(child, "variable_instance_set", {Num(-1), Str("x"), Num(6)});
    EXPECT_EQ(child->x, 6.0f);
    EXPECT_EQ(CallAs(child, "variable_instance_exists", {Num(-1), Str("x")}).val, 1);
    EXPECT_EQ(SortedNames(Num(100001)), std::vector<std::string>{"misc_hp"}) << "built-ins are not listed";
    // Globals: -5 is the global object; built-in names are not globals.
    CallAs(nullptr, "variable_global_set", {Str("misc_score"), Num(40)});
    EXPECT_EQ(CallAs(nullptr, "variable_instance_get", {Num(-5), Str("misc_score")}).val, 40);
    EXPECT_EQ(CallAs(nullptr, "variable_global_exists", {Str("misc_score")}).val, 1);
    EXPECT_EQ(CallAs(nullptr, "variable_global_exists", {Str("misc_nothing")}).val, 0);
    EXPECT_EQ(CallAs(nullptr, "variable_global_get", {Str("x")}).Kind(), (uint32_t)KIND_UNDEFINED);
    CallAs(nullptr, "variable_global_set", {Str("x"), Num(5)});
    EXPECT_EQ(CallAs(nullptr, "variable_global_get", {Str("x")}).Kind(), (uint32_t)KIND_UNDEFINED);
    // An instance value works like its id.
    RValue asValue{};
    InitObjectValue(&asValue, SelfObject(child));
    EXPECT_EQ(CallAs(nullptr, "struct_get", {asValue, Str("misc_hp")}).val, 12);
    EXPECT_EQ(errors.Take(), "");
}

TEST_F(Reflection, StaticChainsAndIteration) {
    ErrorCapture errors;
    RValue a = NewStruct(), b = NewStruct();
    CallAs(nullptr, "struct_set", {b, Str("misc_shared"), Num(9)});
    CallAs(nullptr, "struct_set", {a, Str("misc_own"), Num(1)});
    CallAs(nullptr, "static_set", {a, b});
    EXPECT_EQ(CallAs(nullptr, "static_get", {a}).pObj, b.pObj);
    // A static member is found and read, never listed or counted.
    EXPECT_EQ(CallAs(nullptr, "struct_exists", {a, Str("misc_shared")}).val, 1);
    EXPECT_EQ(Get(a, "misc_shared").val, 9);
    EXPECT_EQ(SortedNames(a), std::vector<std::string>{"misc_own"});
    EXPECT_EQ(Count(a), 1);
    ZPObjectBase* bStatics = b.pObj->m_prototype;
    for (const RValue* pair : {&b, &a}) { // a is on b's chain, and on its own
        CallAs(nullptr, "static_set", {*pair, a});
        EXPECT_EQ(errors.Take(), "static_set :: infinite loop detected, unable to set");
    }
    EXPECT_EQ(b.pObj->m_prototype, bStatics) << "nothing changed";
    EXPECT_EQ(a.pObj->m_prototype, b.pObj);
    EXPECT_EQ(CallAs(nullptr, "static_get", {Num(5)}).Kind(), (uint32_t)KIND_UNDEFINED);

    // struct_foreach: every member once, also when the callback changes the table meanwhile.
    static std::vector<std::string> seen;
    static RValue target;
    seen.clear();
    auto visit = [](RValue&, CInstance*, CInstance*, int argc, RValue* args) {
        ASSERT_EQ(argc, 2);
        std::string name = ValueStringText(&args[0]);
        seen.push_back(name + "=" + std::to_string((int)args[1].val));
        CallAs(nullptr, "struct_remove", {target, Str(name == "misc_v0" ? "misc_v1" : "misc_v0")});
        for (int i = 0; i < 20; ++i) // growth moves the table under the walk
            CallAs(nullptr, "struct_set", {target, Str(("misc_grow" + std::to_string(i)).c_str()), Num(0)});
    };
    RValue fn{};
    InitObjectValue(&fn, NewNativeFunctionObject(visit, 2, false));
    target = NewStruct();
    CallAs(nullptr, "struct_set", {target, Str("misc_v0"), Num(0)});
    CallAs(nullptr, "struct_set", {target, Str("misc_v1"), Num(1)});
    CallAs(nullptr, "struct_foreach", {target, fn});
    EXPECT_EQ(seen.size(), 1u) << "the member the first call removed is not visited";
    seen.clear();
    CallAs(nullptr, "struct_foreach", {NewStruct(), fn});
    EXPECT_TRUE(seen.empty());
    CallAs(nullptr, "struct_foreach", {Num(1), fn});
    EXPECT_EQ(errors.Take(), "struct_foreach :: argument 0 should be of type struct");
}

// A static chain deeper than any bound a walk might keep to is walked whole: struct_exists finds a
// member at its far end as struct_get does (it answered false past 10,000 links), and its deepest
// struct can be another's statics (refused as a loop past 100,000 links). A loop is still refused.
TEST_F(Reflection, DeepStaticChainsAreWalkedWhole) {
    ErrorCapture errors;
    RValue bottom = NewStruct(), top = bottom;
    for (int i = 0; i < 100001; ++i) { // grown at the top: each link walks a fresh struct's chain
        RValue next = NewStruct();
        CallAs(nullptr, "static_set", {top, next});
        top = next;
    }
    EXPECT_EQ(errors.Take(), "");
    CallAs(nullptr, "struct_set", {top, Str("misc_far"), Num(7)});
    EXPECT_EQ(Get(bottom, "misc_far").val, 7);
    EXPECT_EQ(CallAs(nullptr, "struct_exists", {bottom, Str("misc_far")}).val, 1);
    EXPECT_EQ(CallAs(nullptr, "variable_struct_exists", {bottom, Str("misc_far")}).val, 1);
    EXPECT_EQ(CallAs(nullptr, "struct_exists", {bottom, Str("misc_nowhere")}).val, 0);
    RValue other = NewStruct();
    CallAs(nullptr, "static_set", {other, bottom});
    EXPECT_EQ(errors.Take(), "");
    EXPECT_EQ(other.pObj->m_prototype, bottom.pObj);
    ZPObjectBase* topStatics = top.pObj->m_prototype;
    CallAs(nullptr, "static_set", {top, bottom}); // top is on bottom's chain
    EXPECT_EQ(errors.Take(), "static_set :: infinite loop detected, unable to set");
    EXPECT_EQ(top.pObj->m_prototype, topStatics) << "nothing changed";
}

// A chain grown under each new struct (its statics the one made before) takes a link without a walk
// of the chain, yet the link that would close a loop of one, two or 100,000 structs is refused.
TEST_F(Reflection, ALinkClosingALoopOfAnyLengthIsRefused) {
    ErrorCapture errors;
    for (int length : {1, 2, 100000}) {
        RValue first = NewStruct(), last = first;
        for (int i = 1; i < length; ++i) {
            RValue next = NewStruct();
            CallAs(nullptr, "static_set", {next, last});
            last = next;
        }
        EXPECT_EQ(errors.Take(), "") << length;
        ZPObjectBase* firstStatics = first.pObj->m_prototype;
        CallAs(nullptr, "static_set", {first, last}); // first is on last's chain
        EXPECT_EQ(errors.Take(), "static_set :: infinite loop detected, unable to set") << length;
        EXPECT_EQ(first.pObj->m_prototype, firstStatics) << length << ": nothing changed";
        CallAs(nullptr, "struct_set", {first, Str("misc_root"), Num(length)});
        EXPECT_EQ(Get(last, "misc_root").val, length) << "the chain leads to its first struct";
    }
}

} // namespace misc_reflection_test
