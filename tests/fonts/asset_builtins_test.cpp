// Asset builtins over a builder-made game: lookup by name with its search order, types and id
// lists, the object builtins (parent chains, including one that loops), and the script execution
// builtins passing arguments on from the call or from an array.
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Font/Font_Main.h"
#include "Files/Object/Object_Class.h"
#include "Files/Script/Script_Main.h"
#include "builder/Builder_Objects.h"
#include "builder/GameData.h"
#include "objects/objects_support.h"
#include "support/call_builtin.h"
#include "values/values_support.h"
#include <gtest/gtest.h>

using namespace objects_test;

namespace assets_test {

// A reference keeps its kind in the high 32 bits and the index in the low 32. For assets the low
// digits of the kind are the type number the builtins use: 0 for objects and 6 for fonts.
constexpr int32_t kRefObject = 0x1000000, kRefFont = 0x1000006;

// A builtin that reports what it was given: its count and the sum of its number arguments.
std::vector<double> s_Seen;
// The first element of s_Seen is the argument count and the values follow, so a call with 1 and 2
// leaves {2, 1, 2} and returns 2. The val field is read without a look at the kind, so the tests
// pass it numbers only.
void F_Probe(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    s_Seen.assign(1, argc);
    for (int i = 0; i < argc; ++i)
        s_Seen.push_back(args[i].val);
    InitReal(&result, argc);
}

// Each test gets a freshly loaded game whose indices follow the order of the lists in SetUp.
// Objects: oBase 0, oMid 1, "shared" 2, oLoopA 3, oLoopB 4. Fonts: "shared" 0, fntOnly 1. The
// tests use these numbers directly, so a new object or font belongs at the end of its list.
class Assets : public ::testing::Test {
  protected:
    void SetUp() override {
        MarkMainThread();
        g_ErrorDialogOff = true;
        g_ConsoleStdoutOff = true;
        kiln::GameDescription g = GameWithCode({});
        g.version = 17;
        kiln::FontDesc f;
        f.name = "shared";
        kiln::FontDesc f2;
        f2.name = "fntOnly";
        g.fonts = {f, f2};
        kiln::WorldDescription w;
        kiln::ObjectDesc base, mid, leaf, loopA, loopB;
        base.name = "oBase";
        base.solid = true;
        mid.name = "oMid";
        mid.parent = 0;
        leaf.name = "shared"; // a name shared with a font: the object wins
        leaf.parent = 1;
        leaf.sprite = 4;
        loopA.name = "oLoopA";
        // Objects 3 and 4 name each other as parent, a loop already present in the data file when
        // it is loaded.
        loopA.parent = 4;
        loopB.name = "oLoopB";
        loopB.parent = 3;
        w.objects = {base, mid, leaf, loopA, loopB};
        ASSERT_TRUE(LoadGame(kiln::BuildDataFile(g, w))) << GameData_LastError();
        int32_t index = -1;
        // The function table may still hold the probe from an earlier test in the process, so it
        // is added only when the lookup finds nothing.
        if (!FindFunctionIndex("zz_probe", &index)) AddBuiltinFunction("zz_probe", F_Probe, -1, true);
    }
    void TearDown() override {
        Font_Shutdown();
        ResetWorld();
        g_ConsoleStdoutOff = false;
    }
    int32_t ProbeIndex() {
        int32_t i = -1;
        FindFunctionIndex("zz_probe", &i);
        return i;
    }
    ValueKeeper keep;
};

TEST_F(Assets, LookupByNameFollowsTheSearchOrder) {
    ErrorCapture errors;
    // The name belongs to object 2 and to font 0. The expected kind and the index 2 together show
    // that the object was found first.
    RValue r = keep(CallBuiltinByName("asset_get_index", {keep(Str("shared"))}));
    EXPECT_EQ(r.kind, KIND_REF);
    EXPECT_EQ(static_cast<uint32_t>(r.v64 >> 32), static_cast<uint32_t>(kRefObject));
    EXPECT_EQ(static_cast<int32_t>(r.v64), 2);
    r = keep(CallBuiltinByName("asset_get_index", {keep(Str("fntOnly"))}));
    EXPECT_EQ(static_cast<uint32_t>(r.v64 >> 32), static_cast<uint32_t>(kRefFont));
    EXPECT_EQ(static_cast<int32_t>(r.v64), 1);
    EXPECT_EQ(keep(CallBuiltinByName("asset_get_index", {keep(Str("nothing"))})).val, -1);
    EXPECT_EQ(keep(CallBuiltinByName("asset_get_type", {Ref(kRefFont, 1)})).val, 6);
    EXPECT_EQ(keep(CallBuiltinByName("asset_get_type", {Ref(0x2000002, 1)})).val, -1); // a data structure
    EXPECT_EQ(keep(CallBuiltinByName("asset_get_type", {keep(Str("fntOnly"))})).val, 6);
    // A plain number carries no kind, so its type is -1 even though 3 is a valid object index.
    EXPECT_EQ(keep(CallBuiltinByName("asset_get_type", {Num(3)})).val, -1);
    RValue ids = keep(CallBuiltinByName("asset_get_ids", {Num(0)}));
    ASSERT_EQ(ids.kind, KIND_ARRAY);
    EXPECT_EQ(ids.pArray->length, 5); // the internal object is left out
    EXPECT_EQ(keep(CallBuiltinByName("asset_get_ids", {Num(6)})).pArray->length, 2);
    // Type numbers without assets here, or out of range, give an empty array rather than an error.
    for (double type : {12.0, -1.0, 14.0, 2147483647.0})
        EXPECT_EQ(keep(CallBuiltinByName("asset_get_ids", {Num(type)})).pArray->length, 0) << type;
    EXPECT_EQ(errors.Take(), "");
}

TEST_F(Assets, ObjectBuiltinsReadAndWriteDefinitions) {
    ErrorCapture errors;
    EXPECT_EQ(keep(CallBuiltinByName("object_exists", {Kind(KIND_UNDEFINED)})).val, 0);
    EXPECT_EQ(keep(CallBuiltinByName("object_exists", {Num(2)})).val, 1);
    EXPECT_STREQ(keep(CallBuiltinByName("object_get_name", {Num(-1)})).pString->text, "<undefined>");
    EXPECT_EQ(errors.Take(), "");
    EXPECT_EQ(keep(CallBuiltinByName("object_get_sprite", {Num(2)})).val, 4);
    // An index out of range gives -1 and also reports an error, whereas object_get_name above
    // answers "<undefined>" for -1 without one.
    EXPECT_EQ(keep(CallBuiltinByName("object_get_sprite", {Num(100000)})).val, -1);
    EXPECT_NE(errors.Take().find("invalid reference to (object) - requested 100000"), std::string::npos);
    // An object without a parent still gives a reference, with index -1, so a caller must look at
    // the index and not at the kind.
    RValue parent = keep(CallBuiltinByName("object_get_parent", {Num(0)}));
    EXPECT_EQ(parent.kind, KIND_REF);
    EXPECT_EQ(static_cast<int32_t>(parent.v64), -1);
    // The chain is 2 to 1 to 0. The question is whether b is above a: the direct parent and the
    // grandparent count, the object itself does not, and neither does the opposite direction.
    struct Case {
        int32_t a, b;
        double expected;
    } cases[] = {{2, 1, 1}, {2, 0, 1}, {2, 2, 0}, {0, 2, 0}, {1, 3, 0}, {3, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(keep(CallBuiltinByName("object_is_ancestor", {Num(c.a), Num(c.b)})).val, c.expected)
            << c.a << " " << c.b;
    EXPECT_EQ(keep(CallBuiltinByName("object_get_solid", {Num(0)})).val, 1);
    keep(CallBuiltinByName("object_set_solid", {Num(0), Bool(0)}));
    EXPECT_EQ(keep(CallBuiltinByName("object_get_solid", {Num(0)})).val, 0);
    keep(CallBuiltinByName("object_set_mask", {Num(0), Num(9)}));
    EXPECT_EQ(keep(CallBuiltinByName("object_get_mask", {Num(0)})).val, 9);
    EXPECT_EQ(errors.Take(), "");
}

TEST_F(Assets, ParentChainThatLoopsEnds) {
    // The loader cuts a loop where it closes; a chain made to loop afterwards still ends.
    Object_Get(3)->parentIndex = 4;
    Object_Get(4)->parentIndex = 3;
    // Object 1 becomes its own parent, a loop of one step beside the loop of two between 3 and 4.
    // Object 0 is now out of reach from either, so a walk that looks for it must stop by itself.
    Object_Get(1)->parentIndex = 1;
    EXPECT_EQ(keep(CallBuiltinByName("object_is_ancestor", {Num(3), Num(0)})).val, 0);
    EXPECT_EQ(keep(CallBuiltinByName("object_is_ancestor", {Num(1), Num(0)})).val, 0);
    // Object 1 now counts as its own ancestor, because the first step up from it arrives at 1
    // again. Without such a loop the answer is 0, as for object 2 in the test above.
    EXPECT_EQ(keep(CallBuiltinByName("object_is_ancestor", {Num(1), Num(1)})).val, 1);
}

TEST_F(Assets, ScriptExecutePassesArgumentsOn) {
    ErrorCapture errors;
    int32_t probe = ProbeIndex();
    // The script's result comes back with its kind (a number here), not as bits of an undefined value.
    RValue first = keep(CallBuiltinByName("script_execute", {Num(probe), Num(1), Num(2)}));
    EXPECT_EQ(first.kind, KIND_NUMBER);
    EXPECT_EQ(first.val, 2);
    EXPECT_EQ(s_Seen, (std::vector<double>{2, 1, 2}));
    RValue array = keep(Arr({Num(10), Num(20), Num(30), Num(40)}));
    // The extra arguments are the array, an offset and a count. From offset 1 a count of 2 passes
    // 20 and 30; without a count the rest of the array goes. Offset 4, equal to the length, is
    // allowed and passes nothing, while 5 is an error. A count of 5 from offset 0 is cut to the
    // four elements present.
    struct Case {
        std::vector<RValue> extra;
        std::vector<double> seen;
        const char* error;
    } cases[] = {
        {{array, Num(1), Num(2)}, {2, 20, 30}, ""},
        {{array, Num(4)}, {0}, ""},
        {{array, Num(5)}, {}, "array base offset 5 is out of range 0..4"},
        {{array, Num(0), Num(5)}, {4, 10, 20, 30, 40}, ""},
        {{array, Num(1), Num(-3)}, {0}, ""}, // a negative count passes nothing
        {{Num(7)}, {}, "script_execute_ext : argument 2 is not an array"},
        {{}, {0}, ""},
    };
    for (const Case& c : cases) {
        // Clearing first separates two outcomes: {0} means the probe ran without arguments, and an
        // empty list means it was not called at all.
        s_Seen.clear();
        std::vector<RValue> args{Num(probe)};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        keep(CallBuiltinByName("script_execute_ext", args));
        EXPECT_EQ(s_Seen, c.seen) << c.error;
        EXPECT_EQ(errors.Take(), c.error);
    }
    // No callable at all, and one that names nothing.
    keep(CallBuiltinByName("script_execute", {}));
    EXPECT_EQ(errors.Take(), "Trying to execute non-existing script.");
    keep(CallBuiltinByName("script_execute", {Num(150000)}));
    EXPECT_EQ(errors.Take(), "Trying to execute non-existing script.");
    keep(CallBuiltinByName("script_execute_ext", {}));
    EXPECT_EQ(errors.Take(), "Trying to execute non-existing script.");
}

// A callee that throws a script exception: the copies of the array's elements made for the call are
// released all the same (a string element is held by the array alone afterwards).
void F_Thrower(RValue&, CInstance*, CInstance*, int, RValue*) {
    throw ZPKWLException(Num(1));
}
TEST_F(Assets, ScriptExecuteExtReleasesItsArgumentsWhenTheCalleeThrows) {
    int32_t index = -1;
    if (!FindFunctionIndex("zz_thrower", &index)) AddBuiltinFunction("zz_thrower", F_Thrower, -1, true);
    // On the first run the lookup in the guard fails and the function is added only then, so a
    // second lookup is needed to get its index.
    ASSERT_TRUE(FindFunctionIndex("zz_thrower", &index));
    RValue text = keep(Str("held by the array"));
    RValue array = keep(Arr({text, Num(2)}));
    // The count is taken once the array exists, so references the array holds are part of it. A
    // reference lost in each call would leave it 3 too high after the three runs.
    const int32_t before = text.pString->refcount;
    for (int run = 0; run < 3; ++run)
        EXPECT_THROW(CallBuiltinByName("script_execute_ext", {Num(index), array}), ZPKWLException);
    EXPECT_EQ(text.pString->refcount, before);
}

TEST_F(Assets, ScriptNamesAndExistence) {
    ErrorCapture errors;
    // The script is stored with its "kwl_Script_" prefix, and script_get_name returns the name
    // without it. The slot can be given as it is or with 100000 added; both mean the same script.
    int32_t slot = Script_Add("kwl_Script_hello", -1);
    EXPECT_EQ(keep(CallBuiltinByName("script_exists", {Num(slot)})).val, 1);
    EXPECT_EQ(keep(CallBuiltinByName("script_exists", {Num(100000 + slot)})).val, 1);
    EXPECT_EQ(keep(CallBuiltinByName("script_exists", {Num(slot + 1)})).val, 0);
    EXPECT_STREQ(keep(CallBuiltinByName("script_get_name", {Num(100000 + slot)})).pString->text, "hello");
    EXPECT_STREQ(keep(CallBuiltinByName("script_get_name", {Num(-1)})).pString->text, "<undefined>");
    // The number just below 100000 is neither a script nor a function and gives "<unknown>", while
    // -1 gives "<undefined>". Neither reports an error.
    EXPECT_STREQ(keep(CallBuiltinByName("script_get_name", {Num(99999)})).pString->text, "<unknown>");
    EXPECT_STREQ(keep(CallBuiltinByName("script_get_name", {Num(ProbeIndex())})).pString->text, "zz_probe");
    EXPECT_EQ(errors.Take(), "");
}

} // namespace assets_test
