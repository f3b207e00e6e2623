// Values held only by running bytecode (the value stack, locals, arguments of an inner call) survive
// a complete collection that a builtin triggers in the middle of the code; the global object and its
// globals survive one run between scripts.
#include "Files/Code/Code_GC.h"
#include "vm/vm_fixture.h"

namespace vm_gc_roots_test {

struct RootCase {
    const char* name;
    const char* code;
};

class GCRootTest : public VMTest, public ::testing::WithParamInterface<RootCase> {};

// Each program makes a struct {x: 7}, holds it only in one place, forces a collection, then reads x
// back (the struct's memory would be freed, which the sanitizer build reports, or x would be lost).
TEST_P(GCRootTest, HeldStructSurvivesACollection) {
    if (BuiltinIndex("vm_gc_collect") < 0) AddBuiltinFunction("vm_gc_collect", VmTestCollect, 0, false);
    const std::string make = "call @@NewKWLObject@@ 0\n"
                             "dup.v 0\npushenv struct e0\npush.i 7\nconv.i.v\npop.v.v self.x\n"
                             "e0: popenv t0\nb g0\nt0: b e0\ng0:\n";
    Load(std::string(".code main\n") + make + GetParam().code);
    int before = g_VmTestCollections;
    RValue r = Run("main");
    EXPECT_EQ(g_ExitCount, 0) << errors.Text();
    EXPECT_GT(g_VmTestCollections, before);
    ASSERT_EQ(r.Kind(), KIND_NUMBER) << GetParam().name;
    EXPECT_EQ(r.val, 7);
    FreeValue(&r);
}

const RootCase kRootCases[] = {
    {"OnTheValueStack", "call vm_gc_collect 0\npopz.v\npush.v target.x\nret.v\n"},
    {"InALocal", "pop.v.v local.s\ncall vm_gc_collect 0\npopz.v\npush.l s\npush.v target.x\nret.v\n"},
    {"InTheArgumentsOfAnInnerCall",
     "call reader 1\nret.v\n"
     ".code reader args=1\ncall vm_gc_collect 0\npopz.v\npush.v arg.0\npush.v target.x\nret.v\n"},
    {"InTheCallersLocalsDuringACall",
     "pop.v.v local.s\npush.i 0\nconv.i.v\ncall collect 1\npopz.v\npush.l s\npush.v target.x\nret.v\n"
     ".code collect args=1\ncall vm_gc_collect 0\nret.v\n"},
    // The callee's own locals (an inner call's locals are not collected objects of their own).
    {"InALocalOfAnInnerCall",
     "popz.v\npush.i 0\nconv.i.v\ncall inner 1\nret.v\n"
     ".code inner args=1\ncall @@NewKWLObject@@ 0\n"
     "dup.v 0\npushenv struct e1\npush.i 7\nconv.i.v\npop.v.v self.x\n"
     "e1: popenv t1\nb g1\nt1: b e1\n"
     "g1: pop.v.v local.t\ncall vm_gc_collect 0\npopz.v\npush.l t\npush.v target.x\nret.v\n"},
};

INSTANTIATE_TEST_SUITE_P(VM, GCRootTest, ::testing::ValuesIn(kRootCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The frame's collector step runs between scripts, with no code running: the global object, and what
// its globals hold, are roots then too (a test's own collection, as here, runs the same way).
TEST_F(VMTest, ACollectionOutsideAnyRunKeepsTheGlobalObjectAndWhatItHolds) {
    Load(".code store\ncall @@NewKWLObject@@ 0\n"
         "dup.v 0\npushenv struct e0\npush.i 7\nconv.i.v\npop.v.v self.x\n"
         "e0: popenv t0\nb g0\nt0: b e0\ng0: pop.v.v global.gc_kept\npush.i 0\nconv.i.v\nret.v\n"
         ".code read\npush.v global.gc_kept\npush.v target.x\nret.v\n");
    RValue r = Run("store");
    FreeValue(&r);
    ZPObjectBase* global = g_GlobalObject;
    const bool headless = g_GCHeadless;
    g_GCHeadless = false;
    for (int32_t generation : {0, 4}) {
        GCFrameStep(generation);
        GCCollectNow();
    }
    g_GCHeadless = headless;
    bool inTable = false;
    for (int32_t i = 0; i < GCObjectTable::Capacity(); ++i)
        inTable = inTable || GCObjectTable::Get(i) == global;
    EXPECT_TRUE(inTable) << "the global object was collected";
    r = Run("read");
    ASSERT_EQ(r.Kind(), KIND_NUMBER) << errors.Text();
    EXPECT_EQ(r.val, 7);
    FreeValue(&r);
    EXPECT_EQ(g_ExitCount, 0) << errors.Text();
}

} // namespace vm_gc_roots_test
