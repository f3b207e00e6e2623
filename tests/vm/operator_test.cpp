// The value-semantics operator modes: unset operands throw the operator's reference error, failed
// conversions raise its script error, and the results follow the script language.
#include "vm/vm_fixture.h"

namespace vm_operator_test {

struct OperatorCase {
    const char* name;
    const char* body;  // leaves the operator's result (or raises) on top of the stack
    const char* error; // text of the caught exception's message; null: no error
    double number;     // expected result when there is no error (NAN: a NaN)
};

// A builtin that answers an unset value (what a read of a missing variable gives).
void VmTestUnset(RValue& r, CInstance*, CInstance*, int, RValue*) {
    r.v64 = 0;
    r.flags = 0;
    r.kind = KIND_UNSET;
}

class OperatorTest : public VMTest, public ::testing::WithParamInterface<OperatorCase> {
  protected:
    void SetUp() override {
        VMTest::SetUp();
        if (BuiltinIndex("vm_unset") < 0) AddBuiltinFunction("vm_unset", VmTestUnset, 0, false);
    }
};

// try { <body>; return result } catch (e) { return e.message }
TEST_P(OperatorTest, ErrorsAndResults) {
    const OperatorCase& k = GetParam();
    Load(std::string(".code main\n"
                     "push.i -1\nconv.i.v\npush.i @catch\nconv.i.v\ncall @@try_hook@@ 2\npopz.v\n") +
         k.body +
         "\npop.v.v local.r\ncall @@try_unhook@@ 0\npopz.v\npush.l r\nret.v\n"
         "catch: pop.v.v local.e\ncall @@try_unhook@@ 0\npopz.v\ncall @@finish_catch@@ 0\npopz.v\n"
         "push.l e\npush.v target.message\nret.v\n");
    RValue r = Run("main");
    EXPECT_EQ(g_ExitCount, 0) << k.name << ": " << errors.Text();
    if (k.error) {
        ASSERT_EQ(r.Kind(), KIND_STRING) << k.name << " kind " << r.Kind();
        EXPECT_EQ(Text(r), k.error) << k.name;
    } else {
        ASSERT_TRUE(r.Kind() == KIND_NUMBER || r.Kind() == KIND_BOOL) << k.name << " kind " << r.Kind();
        if (std::isnan(k.number))
            EXPECT_TRUE(std::isnan(r.val)) << k.name;
        else
            EXPECT_EQ(r.val, k.number) << k.name;
    }
    FreeValue(&r);
}

#define UNSET "call vm_unset 0\n"
#define NUM(x) "push.i " #x "\nconv.i.v\n"
#define STR(x) "push.s \"" x "\"\nconv.s.v\n"
#define NAN_VALUE "push.d nan\nconv.d.v\n"

const OperatorCase kOperators[] = {
    {"AddUnsetLeft", UNSET NUM(1) "add.v.v 1", "could not find variable before '+' operator", 0},
    {"AddUnsetRight", NUM(1) UNSET "add.v.v 1", "could not find variable after '+' operator", 0},
    {"NumericAddUnsetLeft", UNSET NUM(1) "add.v.v 2", "could not find variable before '+'", 0},
    {"NumericAddUnsetRight", NUM(1) UNSET "add.v.v 2", "could not find variable after '+'", 0},
    {"NumericAdd", NUM(1) NUM(2) "add.v.v 2", nullptr, 3},
    {"SubUnsetLeft", UNSET NUM(1) "sub.v.v 1", "could not find variable before '-'", 0},
    {"SubUnsetRight", NUM(1) UNSET "sub.v.v 1", "could not find variable after '-'", 0},
    {"MulUnset", NUM(1) UNSET "mul.v.v 1", "could not find lhs variable on multiply", 0},
    {"DivUnset", UNSET NUM(1) "div.v.v 1", "could not find lhs variable on div", 0},
    {"ModUnset", UNSET NUM(1) "mod.v.v 1", "could not find lhs variable on mod", 0},
    {"AndUnsetLeft", UNSET NUM(1) "and.v.v 1", "could not find variable before '&'", 0},
    {"OrUnsetRight", NUM(1) UNSET "or.v.v 2", "could not find variable after '|'", 0},
    {"XorUnsetLeft", UNSET NUM(1) "xor.v.v 1", "could not find variable before '^'", 0},
    {"ShlUnsetRight", NUM(1) UNSET "shl.v.v 1", "could not find variable after '<<'", 0},
    {"ShrUnsetLeft", UNSET NUM(1) "shr.v.v 2", "could not find variable before '>>'", 0},
    {"NegUnset", UNSET "neg.v 1", "could not find lhs variable in unary-", 0},
    {"NegUnsetMode2", UNSET "neg.v 2", "could not find lhs variable in unary - #2", 0},
    {"NotUnset", UNSET "not.v 1\nconv.b.v", "could not find lhs variable in logical not", 0},
    {"BinaryNotUnset", UNSET "not.v 2", "could not find lhs variable in binary not", 0},
    {"NegValue", NUM(5) "neg.v 1", nullptr, -5},
    {"NegMode2KeepsTheNumber", NUM(5) "neg.v 2", nullptr, 5},
    {"LogicalNot", NUM(0) "not.v 1\nconv.b.v", nullptr, 1},
    {"BinaryNot", NUM(5) "not.v 2", nullptr, -6},
    {"XorTruncatesTo32Bits", "push.d 4294967297.5\nconv.d.v\n" NUM(3) "xor.v.v 1", nullptr, 2},
    {"OrOfNaNIsZero", "push.d 0\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v 1\n" NUM(6) "or.v.v 1", nullptr, 6},
    {"XorOfInfinityIsTheOtherSide", "push.d inf\nconv.d.v\n" NUM(5) "xor.v.v 1", nullptr, 5},
    // Kinds 7-10: the abstract relational comparison (strings by their text, NaN never ordered).
    {"LessOfStrings", STR("abc") STR("abd") "set.v.v 7\nconv.b.v", nullptr, 1},
    {"GreaterOfStrings", STR("b") STR("a") "set.v.v 8\nconv.b.v", nullptr, 1},
    {"LessEqualOfEqualStrings", STR("a") STR("a") "set.v.v 9\nconv.b.v", nullptr, 1},
    {"GreaterEqualOfAPrefix", STR("ab") STR("abc") "set.v.v 10\nconv.b.v", nullptr, 0},
    {"LessEqualOfNaNIsFalse", NAN_VALUE NUM(1) "set.v.v 9\nconv.b.v", nullptr, 0},
    {"GreaterEqualOfNaNIsFalse", NUM(1) NAN_VALUE "set.v.v 10\nconv.b.v", nullptr, 0},
    {"LessOfNumbers", NUM(2) NUM(10) "set.v.v 7\nconv.b.v", nullptr, 1},
    // Each comparison kind names the operand it could not find.
    {"RelationalUnset", UNSET NUM(1) "set.v.v 7\nconv.b.v", "could not find lhs variable on assignment", 0},
    {"InUnsetLeft", UNSET NUM(1) "set.v.v 11\nconv.b.v", "could not find variable before 'in'", 0},
    {"InUnsetRight", NUM(1) UNSET "set.v.v 11\nconv.b.v", "could not find variable after 'in'", 0},
    {"EqualUnsetRight", NUM(1) UNSET "set.v.v 12\nconv.b.v", "could not find variable after comparison", 0},
    {"StrictUnsetLeft", UNSET NUM(1) "set.v.v 14\nconv.b.v", "could not find variable before '==='/'!=='", 0},
    {"InOfANumber", STR("x") NUM(5) "set.v.v 11\nconv.b.v",
     "right-hand side of in operator must be an object", 0},
    // conv with bit 9: the script language's number.
    {"ConvToNumber", STR("12") "conv.v.v 2", nullptr, 12},
    {"ConvToNumberOfUnset", UNSET "conv.v.v 2", "could not find lhs variable on conv", 0},
};

INSTANTIATE_TEST_SUITE_P(VM, OperatorTest, ::testing::ValuesIn(kOperators),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace vm_operator_test

#undef UNSET
#undef NUM
#undef STR
#undef NAN_VALUE
