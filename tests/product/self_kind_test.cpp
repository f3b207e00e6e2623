// Every builtin called with a self and other that are not instances (a global-initialisation script,
// or a with-block over a struct) must check the kind before it reads instance fields: run under the
// sanitizer build, any read past the struct is reported.
#include "Files/Function/Function_Gif.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "builtin_sweep.h"
#include "product_support.h"
#include "values/values_support.h"
#include <cstring>
#include <gtest/gtest.h>

using namespace product_test;

namespace product_self_kind_test {

TEST(NonInstanceSelf, EveryBuiltinChecksTheKindOfSelfAndOther) {
    const std::string code = ".code kwl_Object_o_Create_0\n    exit\n";
    std::string file = startup_test::WriteFile(
        "self_kind.win",
        AssembledGame(code, BaseGame("SelfKind"), OneObjectWorld("o", {{0, 0, 0}}, {{10, 10, 0, 100001}})));
    StartedRunner runner(file);
    ASSERT_TRUE(runner.started);
    ASSERT_NE(Run_CurrentRoom, nullptr);
    ZPObjectBase* st = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
    ErrorCapture errors;
    const double kArgs[] = {-1, 0, -3, 100001, 1};
    int called = 0;
    for (ZPObjectBase* selfObject : {st, g_GlobalObject}) {
        CInstance* self = reinterpret_cast<CInstance*>(selfObject);
        for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) {
            const BuiltinFunctionEntry& e = g_BuiltinFunctions[i];
            if (!e.routine || builtin_sweep::Skipped(e.name)) continue;
            int argc = e.argc >= 0 ? e.argc : 2;
            for (double a : kArgs) {
                RValue args[16];
                for (int k = 0; k < 16; ++k)
                    InitReal(&args[k], a);
                RValue result;
                result.v64 = 0;
                result.flags = 0;
                result.kind = KIND_UNDEFINED;
                g_CurrentBuiltin = &e;
                try {
                    e.routine(result, self, self, argc, args);
                } catch (...) {
                }
                g_CurrentBuiltin = nullptr;
                FreeValue(&result);
                for (int k = 0; k < 16; ++k)
                    FreeValue(&args[k]);
                errors.messages.clear();
                g_NewRoomRequest = -1;
                ++called;
            }
        }
    }
    Gif_FreeAll(); // the captures gif_open made
    EXPECT_GT(called, 500);
}

} // namespace product_self_kind_test
