// The path builtins: registration order and counts, argument checks (references of other types,
// indices outside the table, empty slots), results for missing paths and the builtins' own messages.
#include <cmath>
#include "Files/Code/Code_Convert.h"
#include "paths_support.h"

using namespace paths_test;

namespace {

// Calls the path builtins by name, as a script would, and checks the values they return and the
// messages they raise. Each test builds its paths from slot 0 and then edits them step by step, so
// an expected value depends on the calls before it. Results go through a check that they are
// numbers, and the recorded errors are read between steps so that each message is matched to its
// call.
class PathBuiltins : public PathTable {
  protected:
    // The kind check is not fatal: a wrong kind is reported and the value is still returned, so
    // the test goes on.
    static double NumberOf(const RValue& v) {
        EXPECT_EQ(v.Kind(), static_cast<uint32_t>(KIND_NUMBER));
        return v.val;
    }
    double Number(const char* name, std::vector<RValue> args) {
        return NumberOf(Call(name, std::move(args)));
    }
    ValueKeeper keep;
};

TEST_F(PathBuiltins, RegisteredInTheResourceOrderWithTheirCounts) {
    Call("path_exists", {Num(0)}); // registers them
    const std::pair<const char*, int32_t> expected[] = {
        {"path_exists", 1},          {"path_get_name", 1},     {"path_get_length", 1},
        {"path_get_kind", 1},        {"path_get_closed", 1},   {"path_get_precision", 1},
        {"path_get_number", 1},      {"path_get_point_x", 2},  {"path_get_point_y", 2},
        {"path_get_point_speed", 2}, {"path_get_x", 2},        {"path_get_y", 2},
        {"path_get_speed", 2},       {"path_set_kind", 2},     {"path_set_closed", 2},
        {"path_set_precision", 2},   {"path_add", 0},          {"path_duplicate", 1},
        {"path_assign", 2},          {"path_append", 2},       {"path_delete", 1},
        {"path_add_point", 4},       {"path_insert_point", 5}, {"path_change_point", 5},
        {"path_delete_point", 2},    {"path_clear_points", 1}, {"path_reverse", 1},
        {"path_mirror", 1},          {"path_flip", 1},         {"path_rotate", 2},
        {"path_rescale", 3},         {"path_shift", 3},
    };
    // Pins the length of the list itself, so a row dropped by mistake fails here instead of
    // shortening the comparison.
    ASSERT_EQ(std::size(expected), 32u);
    ExpectRegisteredInOrder(expected, std::size(expected));
}

TEST_F(PathBuiltins, BuildAndReadAPath) {
    RValue ref = Call("path_add", {});
    ASSERT_EQ(ref.Kind(), static_cast<uint32_t>(KIND_REF));
    EXPECT_EQ(RefValueType(&ref), REF_PATH);
    // The cast keeps the low 32 bits of the reference, which hold the index.
    EXPECT_EQ(static_cast<int32_t>(ref.v64), 0);
    Call("path_add_point", {ref, Num(0), Num(0), Num(100)});
    Call("path_add_point", {ref, Num(100), Num(0), Num(50)});
    // Inserting at 1 moves the second point to index 2, which is the one changed next. The points
    // become (0, 0), (50, 0) and (100, 100).
    Call("path_insert_point", {ref, Num(1), Num(50), Num(0), Num(75)});
    Call("path_change_point", {ref, Num(2), Num(100), Num(100), Num(50)});
    Call("path_set_closed", {ref, Num(0)});
    EXPECT_EQ(Number("path_get_number", {ref}), 3);
    // Legs of 50 and sqrt(50² + 100²), about 161.8 in all. The path was opened above, so no leg
    // back to the start is counted.
    EXPECT_FLOAT_EQ(Number("path_get_length", {ref}), 50 + std::sqrt(50.0f * 50 + 100 * 100));
    EXPECT_EQ(Number("path_get_point_x", {ref, Num(1)}), 50);
    EXPECT_EQ(Number("path_get_point_speed", {ref, Num(1)}), 75);
    // An index past the last point reads as a point at 0, 0 with speed 1, and raises no error.
    EXPECT_EQ(Number("path_get_point_speed", {ref, Num(7)}), 1);
    EXPECT_EQ(Number("path_get_point_x", {ref, Num(7)}), 0);
    // Positions outside 0 to 1 stop at the ends: -5 reads the start, 9 the last point. A plain
    // number works as well as a reference.
    EXPECT_EQ(Number("path_get_x", {Num(0), Num(-5)}), 0);
    EXPECT_EQ(Number("path_get_y", {Num(0), Num(9)}), 100);
    EXPECT_EQ(Number("path_get_closed", {ref}), 0);
    // Out-of-range settings are adjusted, not refused: precision 20 becomes 8, and kind 3 below
    // becomes 0.
    Call("path_set_precision", {ref, Num(20)});
    EXPECT_EQ(Number("path_get_precision", {ref}), 8);
    Call("path_set_kind", {ref, Num(3)});
    EXPECT_EQ(Number("path_get_kind", {ref}), 0);
    Call("path_delete_point", {ref, Num(0)});
    Call("path_shift", {ref, Num(10), Num(0)});
    // With the first point gone, (50, 0) leads and the shift takes it to 60. Reversing then puts
    // (110, 100) first.
    EXPECT_EQ(Number("path_get_point_x", {ref, Num(0)}), 60);
    Call("path_reverse", {ref});
    EXPECT_EQ(Number("path_get_point_y", {ref, Num(0)}), 100);
    Call("path_clear_points", {ref});
    EXPECT_EQ(Number("path_get_number", {ref}), 0);
    RValue name = keep(Call("path_get_name", {ref}));
    EXPECT_EQ(name.Kind(), static_cast<uint32_t>(KIND_STRING));
    EXPECT_STREQ(ValueStringText(&name), "__newpath0");
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(errors.messages.empty()) << errors.messages.front();
}

TEST_F(PathBuiltins, MissingPathsAndTheirMessages) {
    Call("path_add", {});
    Call("path_add", {});
    Call("path_add", {});
    // Leaves slot 1 empty between two live paths. The table keeps its length of 3, so index 1 is
    // in range but has no path.
    Path_Delete(1);
    // Out of the table: the reference error, then the missing-path value.
    EXPECT_EQ(Number("path_get_number", {Num(99)}), -1);
    EXPECT_EQ(errors.Take(),
              "path_get_number argument 1 invalid reference to (path) - requested 99 max is 3");
    // An empty slot in range: no error, the missing-path value.
    struct Reading {
        const char* name;
        double missing;
    } readings[] = {{"path_get_length", -1},
                    {"path_get_kind", -1},
                    {"path_get_closed", 0},
                    {"path_get_precision", -1},
                    {"path_get_number", -1}};
    for (const Reading& r : readings) {
        EXPECT_EQ(Number(r.name, {Num(1)}), r.missing) << r.name;
        EXPECT_EQ(errors.Take(), "") << r.name;
    }
    // A missing path gives -1 even for a point's speed, unlike a bad point index on an existing
    // path, which gives 1.
    EXPECT_EQ(Number("path_get_x", {Num(1), Num(0.5)}), -1);
    EXPECT_EQ(Number("path_get_point_speed", {Num(1), Num(0)}), -1);
    // path_exists reports nothing whatever it is given; path_get_name reports a wrong type only.
    EXPECT_EQ(Number("path_exists", {Num(0)}), 1);
    EXPECT_EQ(Number("path_exists", {Num(1)}), 0);
    EXPECT_EQ(Number("path_exists", {Num(-40)}), 0);
    // Index 0 holds a path, but the reference is of another type, so the answer is still 0.
    EXPECT_EQ(Number("path_exists", {Ref(0x1000001, 0)}), 0);
    EXPECT_TRUE(errors.messages.empty());
    RValue undefinedName = keep(Call("path_get_name", {Num(50)}));
    EXPECT_STREQ(ValueStringText(&undefinedName), "<undefined>");
    EXPECT_EQ(errors.Take(), "");
    keep(Call("path_get_name", {Ref(0x1000001, 0)}));
    EXPECT_EQ(errors.Take(), "path_get_name argument 1 incorrect type (sprite) expecting a path");
    // Editing a missing path does nothing and says nothing.
    Call("path_add_point", {Num(1), Num(1), Num(1), Num(1)});
    Call("path_rotate", {Num(1), Num(90)});
    EXPECT_EQ(errors.Take(), "");
    EXPECT_FALSE(Path_Exists(1));

    // The builtin gives 0 on failure, where Path_Duplicate itself gives -1.
    EXPECT_EQ(Number("path_duplicate", {Num(1)}), 0);
    EXPECT_EQ(errors.Take(), "Trying to duplicate non-existing path.");
    // The copy goes to the end of the table, at 3; the empty slot 1 is not reused.
    EXPECT_EQ(Number("path_duplicate", {Num(2)}), 3);
    EXPECT_EQ(Number("path_delete", {Num(1)}), 0);
    EXPECT_EQ(errors.Take(), "Trying to delete non-existing path.");
    EXPECT_EQ(Number("path_delete", {Num(3)}), 1);
    // Slot 1 is first the target and then the source, and each role has its own message.
    Call("path_append", {Num(1), Num(0)});
    EXPECT_EQ(errors.Take(), "Appending to non-existing path.");
    Call("path_append", {Num(0), Num(1)});
    EXPECT_EQ(errors.Take(), "Appending a non-existing path.");
    Call("path_assign", {Num(0), Num(0)});
    // Assigning a path to itself raises two messages, so the whole list is compared and then
    // cleared by hand.
    EXPECT_EQ(errors.messages, (std::vector<std::string>{"ERROR: Can not assign a path to itself!",
                                                         "Error assigning a path."}));
    errors.messages.clear();
    Call("path_assign", {Num(0), Num(1)});
    EXPECT_EQ(errors.Take(), "Error assigning a path.");
    Path_Get(2)->AddPoint(3, 4, 5);
    // Assigning into the empty slot creates a path there, so the append below has a real target
    // and doubles its single point to two.
    Call("path_assign", {Num(1), Num(2)});
    EXPECT_EQ(errors.Take(), "");
    EXPECT_EQ(Number("path_get_number", {Num(1)}), 1);
    Call("path_append", {Num(1), Num(1)});
    EXPECT_EQ(Number("path_get_number", {Num(1)}), 2);
}

} // namespace
