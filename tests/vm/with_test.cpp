// With-loops: targets collected through the instance services (a fake object with N struct
// "instances" here), iterated in the order the loop defines; an early exit restores self and other.
#include "vm/vm_fixture.h"

namespace vm_with_test {

std::vector<ZPObjectBase*> g_Instances; // the "instances" of object 5, in list order

int ForEachFake(int32_t target, bool, void (*fn)(ZPObjectBase*, void*), void* ctx) {
    if (target != 5) return 0;
    for (ZPObjectBase* o : g_Instances)
        fn(o, ctx);
    return static_cast<int>(g_Instances.size());
}

class WithTest : public VMTest {
  protected:
    VariableInstanceServices saved;
    std::vector<RValue> held;
    void SetUp() override {
        VMTest::SetUp();
        saved = g_VariableInstances;
        g_VariableInstances.forEachInstance = ForEachFake;
    }
    void TearDown() override {
        g_VariableInstances = saved;
        for (RValue& v : held)
            FreeValue(&v);
        g_Instances.clear();
        VMTest::TearDown();
    }
    void MakeInstances(int n) {
        g_Instances.clear();
        for (int i = 1; i <= n; ++i) {
            RValue v = Undef();
            NewObjectValue(&v);
            RValue tag = Num(i);
            SetVariableOnTarget(v.pObj, Variable_FindOrAdd("tag"), WholeValueIndex, &tag);
            held.push_back(v);
            g_Instances.push_back(v.pObj);
        }
    }
};

// order = order * 10 + self.tag for each target; a target tagged `stop` leaves the loop early.
const char* kLoop = R"(
.code main
    push.i 0
    conv.i.v
    pop.v.v global.order
    push.i 5
    pushenv end
body: push.v self.tag
    push.v global.stop
    set.v.v eq
    bf cont
    popenv exit
    b after
cont: push.v global.order
    push.i 10
    mul.i.v
    push.v self.tag
    add.v.v
    pop.v.v global.order
end: popenv body
after: push.i 1
    conv.i.v
    pop.v.v self.back_on_global
    exit
)";

TEST_F(WithTest, IterationOrderAndEarlyExit) {
    struct Case {
        int instances;
        double stop;
        double order;
    } cases[] = {
        {0, 0, 0},                 // no targets: the block never runs
        {1, 0, 1},                 // one target
        {2, 0, 12},                // two targets: collection order
        {3, 0, 321},               // three or more: the last collected first
        {5, 0, 54321}, {5, 3, 54}, // break on the third target run: the target array is freed, self restored
    };
    Load(kLoop);
    for (const Case& c : cases) {
        MakeInstances(c.instances);
        RValue stop = Num(c.stop);
        SetGlobalVariable(Variable_FindOrAdd("stop"), WholeValueIndex, &stop);
        RValue zero = Num(0);
        SetGlobalVariable(Variable_FindOrAdd("back_on_global"), WholeValueIndex, &zero);
        Run("main");
        EXPECT_EQ(g_ExitCount, 0) << errors.Text();
        EXPECT_EQ(Global("order"), c.order) << c.instances << " instances";
        EXPECT_EQ(Global("back_on_global"), 1) << "self was not restored";
    }
}

TEST_F(WithTest, SelfAndOtherTargets) {
    // with (other) swaps self and other for one pass; with (noone) runs nothing.
    Load(R"(
.code main
    push.i -2
    pushenv e1
b1: push.v other.tag
    pop.v.v global.seen_other
e1: popenv b1
    push.i -4
    pushenv e2
b2: push.i 9
    conv.i.v
    pop.v.v global.seen_other
e2: popenv b2
    exit
)");
    MakeInstances(1);
    RValue r = Undef();
    CInstance* self = reinterpret_cast<CInstance*>(g_GlobalObject);
    RValue zero = Num(0);
    SetGlobalVariable(Variable_FindOrAdd("tag"), WholeValueIndex, &zero);
    RValue tag = Num(7);
    SetVariableOnTarget(g_GlobalObject, Variable_FindOrAdd("tag"), WholeValueIndex, &tag);
    VM_ExecCode(Unit("main"), self, reinterpret_cast<CInstance*>(g_Instances[0]), &r, nullptr, 0, nullptr);
    EXPECT_EQ(g_ExitCount, 0) << errors.Text();
    EXPECT_EQ(Global("seen_other"), 7); // inside with (other), other is the old self
}

// Loops over three targets (each needs a target array) left in every way but their end: the array is
// freed and the code around the loop goes on as it should. The sanitizer build's leak check sees a
// lost array.
TEST_F(WithTest, LoopsLeftEarlyFreeTheirTargets) {
    struct Case {
        const char* name;
        const char* code;
        double result; // of main (NAN: none)
    } cases[] = {
        // exit inside the loop ends the run.
        {"Exit", ".code main\npush.i 5\npushenv end\nbody: exit\nend: popenv body\nexit\n", NAN},
        // A return from inside a loop in a called function: the caller goes on.
        {"ReturnFromACall",
         ".code main\ncall inner 0\npush.i 1\nadd.i.v\nret.v\n"
         ".code inner\npush.i 5\npushenv end\nbody: push.v self.tag\nret.v\nend: popenv body\nexit\n",
         4},
        // An exception thrown inside the loop and caught outside it.
        {"ExceptionCaughtOutside",
         ".code main\npush.i -1\nconv.i.v\npush.i @catch\nconv.i.v\ncall @@try_hook@@ 2\npopz.v\n"
         "push.i 5\npushenv end\nbody: push.v self.tag\ncall @@throw@@ 1\npopz.v\nend: popenv body\n"
         "exit\ncatch: pop.v.v local.e\ncall @@try_unhook@@ 0\npopz.v\ncall @@finish_catch@@ 0\npopz.v\n"
         "push.l e\nret.v\n",
         3},
        // A try inside the loop: each target's exception is caught and the loop goes on.
        {"TryInsideTheLoop",
         ".code main\npush.i 0\nconv.i.v\npop.v.v global.sum\npush.i 5\npushenv end\n"
         "body: push.i -1\nconv.i.v\npush.i @catch\nconv.i.v\ncall @@try_hook@@ 2\npopz.v\n"
         "push.v self.tag\ncall @@throw@@ 1\npopz.v\nb end\n"
         "catch: pop.v.v local.e\ncall @@try_unhook@@ 0\npopz.v\ncall @@finish_catch@@ 0\npopz.v\n"
         "push.v global.sum\npush.i 10\nmul.i.v\npush.l e\nadd.v.v\npop.v.v global.sum\n"
         "end: popenv body\npush.v global.sum\nret.v\n",
         321},
    };
    for (const Case& k : cases) {
        Load(k.code);
        MakeInstances(3);
        RValue r = Run("main");
        EXPECT_EQ(g_ExitCount, 0) << k.name << ": " << errors.Text();
        if (!std::isnan(k.result)) {
            EXPECT_EQ(r.Kind(), KIND_NUMBER) << k.name;
            EXPECT_EQ(r.val, k.result) << k.name;
        }
        FreeValue(&r);
        EXPECT_EQ(g_ScriptTryDepth, 0) << k.name;
    }
    // A fatal error inside the loop while errors are suppressed stops the code.
    Load(".code main\npush.i 5\npushenv end\nbody: push.i 1\npush.i 0\ndiv.i.i\npopz.i\nend: popenv "
         "body\nexit\n");
    MakeInstances(3);
    ScriptErrorSuppressScope quiet;
    Run("main");
    EXPECT_TRUE(quiet.Raised());
}

} // namespace vm_with_test
