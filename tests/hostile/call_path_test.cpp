// A builtin called with fewer arguments than it reads, by the shipped runner: through the call
// instruction and through a function value, while the caller still holds a string on its stack.
// The missing argument reads as undefined (string_length of it is the length of "undefined"), never
// as the caller's string.
#include "Files/Code/Code_Function.h"
#include "product/product_support.h"
#include <gtest/gtest.h>

using namespace product_test;

namespace {

// The builtin's index in the table the runner's start-up registers (a function value names it so).
int32_t RegisteredIndex(const char* name) {
    std::string file = startup_test::WriteFile(
        "index_probe.win", AssembledGame(".code kwl_Object_o_Create_0\n    exit\n", BaseGame("IndexProbe"),
                                         OneObjectWorld("o", {}, {})));
    StartedRunner runner(file);
    int32_t index = -1;
    FindFunctionIndex(name, &index);
    return index;
}

TEST(ArgumentCount, MissingArgumentsReadAsUndefinedOnEveryCallPath) {
    int32_t index = RegisteredIndex("string_length");
    ASSERT_GE(index, 0);
    const std::string code = R"(
.code kwl_GlobalScript_probe
    push.s "abcdef"
    conv.s.v
    call string_length 0
    push.s "direct {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.i -1
    conv.i.v
    push:i )" + std::to_string(index) +
                             R"(
    conv.i.v
    call.v 0
    push.s "function value {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
    popz.v
    push.i 0
    conv.i.v
    call game_end 1
    popz.v
    exit
)";
    kiln::GameDescription g = BaseGame("ArgumentCount");
    g.globalScripts = {0};
    std::string file =
        startup_test::WriteFile("argument_count.win", AssembledGame(code, g, OneObjectWorld("o", {}, {})));
    test_support::ProcessResult r = RunRunner(file, {}, {"KILNWORKS_TEST_FRAME_LIMIT=3"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Count(r.out, "direct 9\n"), 1u) << r.out;
    EXPECT_EQ(Count(r.out, "function value 9\n"), 1u) << r.out;
}

} // namespace
