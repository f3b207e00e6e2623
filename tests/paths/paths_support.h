// The path tests' world: an empty path table, the path builtins registered, errors captured.
#pragma once
#include <gtest/gtest.h>
#include <initializer_list>
#include <vector>
#include "Files/Function/Function_Path.h"
#include "Files/Path/Path_Main.h"
#include "support/call_builtin.h"
#include "support/make_path.h"
#include "values/values_support.h"

namespace paths_test {

inline RValue Call(const char* name, std::vector<RValue> args) {
    static bool registered = (RegisterPathBuiltins(), true);
    (void)registered;
    return CallBuiltinByName(name, std::move(args));
}

class PathTable : public ::testing::Test {
  protected:
    void SetUp() override { Path_Init(); }
    void TearDown() override { Path_Shutdown(); }

    static int32_t Make(std::initializer_list<PathPoint> points, bool closed, uint32_t kind = 0,
                        int32_t precision = 4) {
        return MakePath(points, closed, kind, precision);
    }
    static std::vector<PathPoint> Points(const CPath* p) {
        std::vector<PathPoint> out;
        for (int32_t k = 0; k < p->GetNumber(); ++k)
            out.push_back(p->GetPoint(k));
        return out;
    }

    ErrorCapture errors;
};

} // namespace paths_test

// Points compare and print by value (found by argument lookup, so outside the test namespace).
inline bool operator==(const PathPoint& a, const PathPoint& b) {
    return a.x == b.x && a.y == b.y && a.speed == b.speed;
}
inline std::ostream& operator<<(std::ostream& o, const PathPoint& p) {
    return o << "(" << p.x << ", " << p.y << ", " << p.speed << ")";
}
