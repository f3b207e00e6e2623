// The six containment builtins, through the builtin table, on the edge cases that decide their rules.
#include <gtest/gtest.h>
#include <vector>
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Game_Containment.h"
#include "support/call_builtin.h"

namespace {

double CallNumber(const char* name, std::vector<double> numbers) {
    static bool registered = (RegisterContainmentFunctions(), true);
    (void)registered;
    std::vector<RValue> args(numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i)
        InitReal(&args[i], numbers[i]);
    RValue result = CallBuiltinByName(name, std::move(args));
    EXPECT_EQ(result.Kind(), KIND_NUMBER) << name;
    return result.val;
}

struct Case {
    const char* name;
    std::vector<double> args;
    double expected;
};

TEST(Containment, EdgeCases) {
    const Case cases[] = {
        // Corners are not reordered for points; edges count as inside.
        {"point_in_rectangle", {5, 5, 10, 10, 0, 0}, 0},
        {"point_in_rectangle", {10, 10, 0, 0, 10, 10}, 1},
        {"point_in_rectangle", {10.5, 5, 0, 0, 10, 10}, 0},
        {"point_in_circle", {3, 4, 0, 0, 5}, 1},
        {"point_in_circle", {3, 4.1, 0, 0, 5}, 0},
        // The first vertex and its edges are inside; the far edge is not.
        {"point_in_triangle", {0, 0, 0, 0, 10, 0, 0, 10}, 1},
        {"point_in_triangle", {5, 0, 0, 0, 10, 0, 0, 10}, 1},
        {"point_in_triangle", {5, 5, 0, 0, 10, 0, 0, 10}, 0},
        {"point_in_triangle", {2, 2, 0, 0, 10, 0, 0, 10}, 1},
        // Sharing an edge overlaps; a rectangle inside itself is inside; a larger source overlaps.
        {"rectangle_in_rectangle", {10, 0, 20, 10, 0, 0, 10, 10}, 2},
        {"rectangle_in_rectangle", {0, 0, 10, 10, 0, 0, 10, 10}, 1},
        {"rectangle_in_rectangle", {10, 10, 0, 0, 0, 0, 10, 10}, 1},
        {"rectangle_in_rectangle", {-5, -5, 15, 15, 0, 0, 10, 10}, 2},
        {"rectangle_in_rectangle", {0, 4, 10, 6, 4, 0, 6, 10}, 2}, // a cross: no corner inside either
        {"rectangle_in_rectangle", {20, 20, 30, 30, 0, 0, 10, 10}, 0},
        {"rectangle_in_circle", {-1, -1, 1, 1, 0, 0, 5}, 1},
        {"rectangle_in_circle", {0, 0, 10, 10, 0, 0, 5}, 2},
        {"rectangle_in_circle", {6, 6, 10, 10, 0, 0, 5}, 0},
        {"rectangle_in_triangle", {1, 1, 2, 2, 0, 0, 10, 0, 0, 10}, 1},
        {"rectangle_in_triangle", {4, 4, 8, 8, 0, 0, 10, 0, 0, 10}, 2},
        {"rectangle_in_triangle", {-4, -4, 4, 4, 0, 0, 10, 0, 0, 10}, 2},
        // Touching the far edge from outside, no corner inside: apart.
        {"rectangle_in_triangle", {5, 5, 8, 8, 0, 0, 10, 0, 0, 10}, 0},
        {"rectangle_in_triangle", {20, 20, 30, 30, 0, 0, 10, 0, 0, 10}, 0},
    };
    for (const Case& c : cases) {
        std::string args;
        for (double a : c.args)
            args += std::to_string(a) + " ";
        EXPECT_EQ(CallNumber(c.name, c.args), c.expected) << c.name << "(" << args << ")";
    }
}

} // namespace
