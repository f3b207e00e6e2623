/*
 * Runs the script array builtins by name through Call, mostly from tables of arguments and
 * expected results. Items turns arrays into texts for comparison, and ErrorCapture collects the
 * messages that a builtin reports. Callbacks are C++ routines wrapped by Fn into function values.
 * They talk to the tests through globals (a call count, the positions seen, the array being worked
 * on, a countdown to a throw), which a test sets before the call that uses them. Tests that call
 * builtins run EnsureBuiltinWorld first.
 */
#include "Files/Code/Code_Random.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Function/Function_Array.h"
#include "builtins_support.h"
#include <algorithm>
#include <stdexcept>

namespace {

// Makes a C++ routine look like a script function, so it can be passed wherever a builtin takes a
// callback. argc is the number of arguments that the routine is declared with.
RValue Fn(TRoutine routine, int argc) {
    RValue v = Kind(KIND_STRUCT);
    v.pObj = NewNativeFunctionObject(routine, argc, false);
    return v;
}

// Counted by IsEven and Add only, and never reset by them: a test sets it to 0 just before the
// calls it wants to count.
int g_calls = 0;
std::vector<double> g_seen;
// Callbacks get the element in a[0] and its position in a[1]. The position is recorded so that a
// test can check the order of the visit.
void IsEven(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    ++g_calls;
    g_seen.push_back(a[1].val);
    InitBoolValue(&r, std::fmod(ValueToReal(&a[0]), 2) == 0);
}
void LessThan3(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    InitBoolValue(&r, ValueToReal(&a[0]) < 3);
}
void Is6(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    InitBoolValue(&r, ValueToReal(&a[0]) == 6);
}
void Times10(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    InitReal(&r, ValueToReal(&a[0]) * 10);
}
// The reduce callback: a[0] is the value so far, a[1] the next element.
void Add(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    ++g_calls;
    InitReal(&r, ValueToReal(&a[0]) + ValueToReal(&a[1]));
}
// For array_create_ext, whose callback gets the index as its first argument.
void IndexSquared(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    InitReal(&r, a[0].val * a[0].val);
}

struct ArrayCase {
    const char* name;
    std::vector<RValue> args;
    Texts wantResult; // the result array's items
};

TEST(ArrayRange, Resolution) {
    // A negative offset counts from the end, and the result is held between 0 and the length. The
    // slot one past the end is allowed and uses up one step of a backward run: {4, 4, -2} covers 4
    // and 3, of which only 3 exists, so the count is 1. {4, 9, -9} starts at 4 as well and gets
    // all four. Fractions are cut off and NaN counts as 0.
    struct {
        int32_t length;
        double offset, count;
        ArrayRange want;
    } cases[] = {
        {4, 0, 4, {0, 4, 1}},           {4, 1, 2, {1, 2, 1}},     {4, -1, 4, {3, 1, 1}},
        {4, 9, 4, {4, 0, 1}},           {4, -9, 2, {0, 2, 1}},    {4, 2, -2, {2, 2, -1}},
        {4, -1, -INFINITY, {3, 4, -1}}, {4, 4, -2, {3, 1, -1}},   {4, 9, -9, {3, 4, -1}},
        {0, 0, -1, {0, 0, -1}},         {4, 1.9, 1.9, {1, 1, 1}}, {4, 0, INFINITY, {0, 4, 1}},
        {4, NAN, NAN, {0, 0, 1}},       {4, 0, -1, {0, 1, -1}},
    };
    for (auto& c : cases) {
        ArrayRange r = ResolveArrayRange(c.length, c.offset, c.count);
        EXPECT_EQ(r.count, c.want.count) << c.length << " " << c.offset << " " << c.count;
        EXPECT_EQ(r.direction, c.want.direction) << c.offset << " " << c.count;
        // An empty range has no first element to speak of, so its start isn't compared.
        if (r.count > 0) {
            EXPECT_EQ(r.first, c.want.first) << c.offset << " " << c.count;
        }
    }
}

TEST(ArrayBuiltins, MakingAndCombining) {
    EnsureBuiltinWorld();
    RValue even = Fn(IsEven, 2), sq = Fn(IndexSquared, 1);
    ValueKeeper keep;
    const RValue sx = keep(Str("x")), sa = keep(Str("a"));
    // With a range, array_reverse returns only that stretch: offset 1 and count 2 select 2, 3 and
    // give 3, 2. Count -2 from offset 2 visits 3, 2 and gives 2, 3. array_unique and
    // array_intersection keep the first of equal values, in the order of the first array.
    std::vector<ArrayCase> cases = {
        {"array_create", {Num(3)}, {"0", "0", "0"}},
        {"array_create", {Num(0), sx}, {}},
        {"array_create", {Num(-2)}, {}},
        {"array_create", {}, {}},
        {"array_create", {Num(2), sx}, {"x", "x"}},
        {"array_create_ext", {Num(4), sq}, {"0", "1", "4", "9"}},
        {"array_create_ext", {Num(0), sq}, {}},
        {"array_concat", {Nums({1}), Nums({}), Nums({2, 3})}, {"1", "2", "3"}},
        {"array_filter", {Nums({1, 2, 3, 4}), even}, {"2", "4"}},
        {"array_map", {Nums({1, 2}), Fn(Times10, 2)}, {"10", "20"}},
        {"array_copy_while", {Nums({1, 2, 5, 1}), Fn(LessThan3, 2)}, {"1", "2"}},
        {"array_reverse", {Nums({1, 2, 3, 4}), Num(1), Num(2)}, {"3", "2"}},
        {"array_reverse", {Nums({1, 2, 3, 4}), Num(2), Num(-2)}, {"2", "3"}},
        {"array_reverse", {Nums({1, 2, 3})}, {"3", "2", "1"}},
        {"array_union", {Nums({1, 2}), Nums({2, 3}), Nums({3, 4})}, {"1", "2", "3", "4"}},
        {"array_intersection", {Nums({1, 2, 2, 3}), Nums({2, 3, 4}), Nums({3, 2})}, {"2", "3"}},
        {"array_intersection", {Nums({1, 2}), Nums({3})}, {}},
        {"array_unique", {Arr({Num(1), Num(1), sa, sa, Num(2)})}, {"1", "a", "2"}},
        {"array_unique", {Nums({1, 2, 1, 3}), Num(1)}, {"2", "1", "3"}},
    };
    for (auto& c : cases) {
        RValue r = Call(c.name, c.args);
        // The row number comes from the address of c, so the loop variable has to stay a
        // reference. A copy would not lie in the table.
        EXPECT_EQ(Items(r), c.wantResult) << c.name << " #" << (&c - cases.data());
    }
    // array_create shares one inner array between all elements.
    RValue inner = Nums({1});
    RValue r = Call("array_create", {Num(2), inner});
    EXPECT_EQ(r.pArray->pItems[0].pArray, inner.pArray);
    EXPECT_EQ(r.pArray->pItems[1].pArray, inner.pArray);
    // The number 5 and the int32 5 are different values, the number 1 and true the same.
    RValue u = Call("array_unique", {Arr({Num(5), I32(5), Bool(1), Num(1)})});
    // true comes before the number 1 and equals it, so the bool is the one that stays: 5, int32 5,
    // true.
    ASSERT_EQ(u.pArray->length, 3);
    EXPECT_EQ(u.pArray->pItems[1].Kind(), (uint32_t)KIND_INT32);
    EXPECT_EQ(u.pArray->pItems[2].Kind(), (uint32_t)KIND_BOOL);
    // Two arrays with equal contents are different values for the set operations.
    RValue x = Nums({1}), y = Nums({1});
    // x and y are two arrays, and the second x is the same array as the first, so two values
    // remain.
    EXPECT_EQ(Call("array_unique", {Arr({x, y, x})}).pArray->length, 2);
}

// Builtins that change the array given: the array's items afterwards and the number returned.
struct InPlaceCase {
    const char* name;
    std::vector<double> array;
    std::vector<RValue> more; // arguments after the array
    Texts wantArray;
    double wantResult; // NaN: result undefined
    const char* error = "";
};

TEST(ArrayBuiltins, InPlaceChanges) {
    EnsureBuiltinWorld();
    // NaN serves as the mark for an undefined result. It equals nothing, not even itself, so the
    // loop below has to look for it with isnan.
    const double U = NAN;
    RValue even = Fn(IsEven, 2), times10 = Fn(Times10, 2);
    // Writing past the end fills the gap with 0. The _ext forms write kept values back to the
    // start of the range and leave the rest: filtering 1 2 3 4 for even gives 2 4 3 4 and returns
    // 2. A backward range packs from its far end, so the same filter from -1 gives 1 2 2 4.
    // Deleting from offset 5 with count -2 in three elements starts at the slot past the end, so
    // only the 3 goes.
    std::vector<InPlaceCase> cases = {
        {"array_set", {1, 2}, {Num(5), Num(1)}, {"1", "2", "0", "0", "0", "1"}, U},
        {"array_set",
         {1, 2},
         {Num(-1), Num(1)},
         {"1", "2"},
         U,
         "array_set :: variable Index [-1] out of range [2]"},
        {"array_set_pre", {1, 2}, {Num(0), Num(7)}, {"7", "2"}, 7},
        {"array_set_post", {1, 2}, {Num(1), Num(7)}, {"1", "7"}, 2},
        {"array_set_post",
         {1, 2},
         {Num(2), Num(7)},
         {"1", "2"},
         0,
         "array_set_post :: variable Index [2] out of range [2]"},
        {"array_insert", {1, 2, 3}, {Num(-1), Str("x")}, {"1", "2", "x", "3"}, U},
        {"array_insert", {1}, {Num(3), Str("x")}, {"1", "0", "0", "x"}, U},
        {"array_insert", {1, 2}, {Num(0), Str("a"), Str("b")}, {"a", "b", "1", "2"}, U},
        {"array_insert", {1, 2}, {Num(-9), Str("a")}, {"a", "1", "2"}, U},
        {"array_insert", {1}, {Num(0)}, {"1"}, U, "array_insert :: takes at least 3 arguments."},
        {"array_delete", {1, 2, 3, 4}, {Num(2), Num(-2)}, {"1", "4"}, U},
        {"array_delete", {1, 2, 3}, {Num(5), Num(-2)}, {"1", "2"}, U},
        {"array_delete", {1, 2, 3, 4}, {Num(1), Num(2)}, {"1", "4"}, U},
        {"array_delete", {1, 2, 3}, {Num(-1), Num(9)}, {"1", "2"}, U},
        {"array_delete", {1}, {Num(0)}, {"1"}, U, "array_delete :: takes 3 arguments."},
        {"array_resize", {1, 2}, {Num(-1)}, {}, U},
        {"array_resize", {1}, {Num(3)}, {"1", "0", "0"}, U},
        {"array_push", {1}, {Num(2), Num(3)}, {"1", "2", "3"}, U},
        {"array_pop", {1, 2}, {}, {"1"}, 2},
        {"array_pop", {}, {}, {}, U},
        {"array_shift", {1, 2, 3}, {}, {"2", "3"}, 1},
        {"array_first", {}, {}, {}, U},
        {"array_last", {4, 5}, {}, {"4", "5"}, 5},
        {"array_filter_ext", {1, 2, 3, 4}, {even}, {"2", "4", "3", "4"}, 2},
        {"array_filter_ext", {1, 2, 3, 4}, {even, Num(-1), Num(-4)}, {"1", "2", "2", "4"}, 2},
        {"array_map_ext", {1, 2, 3, 4}, {times10, Num(1), Num(2)}, {"1", "20", "30", "4"}, 2},
        {"array_reverse_ext", {1, 2, 3, 4, 5}, {}, {"5", "4", "3", "2", "1"}, 5},
        {"array_reverse_ext", {1, 2, 3, 4, 5}, {Num(1), Num(3)}, {"1", "4", "3", "2", "5"}, 3},
        {"array_unique_ext", {1, 1, 2, 1, 3}, {}, {"1", "2", "3", "1", "3"}, 3},
        {"array_sort", {3, 1, 2}, {Bool(1)}, {"1", "2", "3"}, U},
        {"array_sort", {3, 1, 2}, {Bool(0)}, {"3", "2", "1"}, U},
        {"array_copy", {9}, {Num(0), Nums({1, 2, 3}), Num(0), Num(3)}, {"1", "2", "3"}, U},
        {"array_copy", {9}, {Num(0), Nums({1, 2, 3}), Num(2), Num(-3)}, {"3", "2", "1"}, U},
        {"array_copy", {1}, {Num(3), Nums({7, 8}), Num(0), Num(2)}, {"1", "0", "0", "7", "8"}, U},
        {"array_copy", {1, 2, 3}, {Num(-1), Nums({9}), Num(0), Num(1)}, {"1", "2", "9"}, U},
        {"array_copy", {1}, {Num(0)}, {"1"}, U, "array_copy :: takes 5 arguments"},
    };
    ErrorCapture errors;
    for (auto& c : cases) {
        // A fresh array for each row, because the builtin changes it.
        RValue arr = Nums({});
        for (size_t i = 0; i < c.array.size(); ++i) {
            RValue n = Num(c.array[i]);
            SetArrayElement(&arr, &n, nullptr, (int32_t)i);
        }
        // The argument refers to the same array as arr, which is why the change can be read from
        // arr afterwards.
        std::vector<RValue> args{arr};
        args.insert(args.end(), c.more.begin(), c.more.end());
        RValue r = Call(c.name, args);
        std::string what = std::string(c.name) + " #" + std::to_string(&c - cases.data());
        EXPECT_EQ(Items(arr), c.wantArray) << what;
        if (std::isnan(c.wantResult)) {
            EXPECT_EQ(r.Kind(), (uint32_t)KIND_UNDEFINED) << what;
        } else {
            EXPECT_EQ(ValueToReal(&r), c.wantResult) << what;
        }
        // Checked on rows without an expected error too, where the text has to be empty, so an
        // unexpected message fails the row.
        EXPECT_EQ(errors.Take(), c.error) << what;
    }
}

// A copy onto an overlapping stretch of the same array moves the values, as memmove does.
TEST(ArrayBuiltins, CopyWithinOneArray) {
    EnsureBuiltinWorld();
    // Copying element by element in place would read values that are already overwritten: row 2
    // would end as 1 1 1 1, and the backward last row as 4 3 3 4. Row 3 runs past the end, so the
    // array also grows to 6 elements.
    struct {
        double dest, src, count;
        Texts want;
    } cases[] = {
        {0, 1, 3, {"2", "3", "4", "4"}},
        {1, 0, 3, {"1", "1", "2", "3"}},
        {2, 0, 4, {"1", "2", "1", "2", "3", "4"}},
        {0, 3, -3, {"4", "3", "2", "4"}},
    };
    for (auto& c : cases) {
        RValue a = Nums({1, 2, 3, 4});
        Call("array_copy", {a, Num(c.dest), a, Num(c.src), Num(c.count)});
        EXPECT_EQ(Items(a), c.want) << c.dest << "," << c.src << "," << c.count;
    }
}

TEST(ArrayBuiltins, ElementAccessAndErrors) {
    EnsureBuiltinWorld();
    ErrorCapture errors;
    RValue a = Nums({1, 2});
    RValue r = Call("array_get", {a, Num(2)});
    // A read out of range reports the error and still returns a number, 0.
    EXPECT_EQ(r.val, 0);
    EXPECT_EQ(errors.Take(), "array_get :: Index [2] out of range [2]");
    Call("array_get", {Num(5), Num(0)});
    EXPECT_EQ(errors.Take(), "array_get :: argument 0 is not an array 0(00000000)");
    EXPECT_EQ(Call("array_get", {a, Num(1)}).val, 2);
    // By reference: the handle array_get(holder, i, true) answers names the element holding the array.
    RValue holder = Arr({a});
    // With true as third argument the builtin returns a pointer value that names the element, not
    // the element's array.
    RValue handle = Call("array_get", {holder, Num(0), Bool(true)});
    EXPECT_EQ(handle.Kind(), KIND_PTR);
    EXPECT_EQ(Call("array_get", {handle, Num(0)}).val, 1);
    Call("array_set", {handle, Num(0), Num(9)});
    EXPECT_EQ(Items(holder.pArray->pItems[0]), (Texts{"9", "2"}));
    // Taken from the element again, so that the checks below work on the array that the write
    // through the handle reached.
    a = holder.pArray->pItems[0];
    // Any other ptr value (an address, one made from a number) is never read through.
    int32_t words[4] = {1, 2, 3, KIND_ARRAY};
    Call("array_get", {Ptr(words), Num(0)});
    EXPECT_EQ(errors.Take(), "array_get :: argument 0 is not an array 3(00000003)");
    Call("array_set", {Ptr(reinterpret_cast<void*>(uintptr_t{12345})), Num(0), Num(1)});
    EXPECT_EQ(errors.Take(), "array_set :: argument 0 is not an array");
    Call("array_set", {a, Num(0)});
    EXPECT_EQ(errors.Take(), "array_set :: takes 3 arguments");
    Call("array_set", {Num(1), Num(0), Num(0)});
    EXPECT_EQ(errors.Take(), "array_set :: argument 0 is not an array");
    RValue v = Num(4);
    // Called directly from C++, it also grows the array: index 3 in two elements fills index 2
    // with 0.
    Array_Set(&a, 3, &v);
    EXPECT_EQ(Items(a), (Texts{"9", "2", "0", "4"}));
    Array_Set(&v, 0, &v);
    EXPECT_EQ(errors.Take(), "array_set :: argument 0 is not an array");

    // 2D: rows are arrays.
    RValue grid = Arr({Nums({1}), Nums({2, 3})});
    EXPECT_EQ(Call("array_get_2D", {grid, Num(1), Num(1)}).val, 3);
    Call("array_get_2D", {grid, Num(0), Num(5)});
    EXPECT_EQ(errors.Take(), "array_get_2d :: variable Index [5] out of range [1]");
    Call("array_get_2D", {Nums({1}), Num(0), Num(0)});
    EXPECT_EQ(errors.Take(), "array_get_2D :: first referenced entry is not an array");
    Call("array_get_2D", {Num(0), Num(0), Num(0)});
    EXPECT_EQ(errors.Take(), "array_get_2D :: argument 0 is not an array");
    // Row 3 does not exist yet. The outer array grows to 4 and the new row becomes an array of its
    // own, filled with 0 up to column 1.
    Call("array_set_2D", {grid, Num(3), Num(1), Str("x")});
    ASSERT_EQ(grid.pArray->length, 4);
    EXPECT_EQ(Items(grid.pArray->pItems[3]), (Texts{"0", "x"}));
    // The _pre form returns the value just written, the _post form the value that was there
    // before.
    r = Call("array_set_2D_pre", {grid, Num(0), Num(0), Num(5)});
    EXPECT_EQ(r.val, 5);
    r = Call("array_set_2D_post", {grid, Num(1), Num(0), Num(6)});
    EXPECT_EQ(r.val, 2);
    Call("array_set_2D_post", {grid, Num(0), Num(2), Num(8)}); // written, then the read's error
    EXPECT_EQ(errors.Take(), "array_set_2d_post :: variable Index [2] out of range [1]");
    EXPECT_EQ(Items(grid.pArray->pItems[0]), (Texts{"5", "0", "8"}));
    Call("array_set_2D", {grid, Num(0), Num(0)});
    EXPECT_EQ(errors.Take(), "array_set_2d :: takes 4 arguments");
    Call("array_set_2D_pre", {Num(1), Num(0), Num(0), Num(0)});
    EXPECT_EQ(errors.Take(), "array_set_2d_pre :: argument 0 is not an array");
    Call("array_set_2D", {grid, Num(-1), Num(0), Num(0)});
    // This call can report more than one message, so only the first is checked and the rest are
    // cleared for the checks that follow.
    EXPECT_EQ(errors.messages.front(), "array_set_2D :: first referenced entry is not an array");
    errors.messages.clear();

    // Lengths.
    EXPECT_EQ(Call("array_length", {Undef()}).val, 0);
    EXPECT_EQ(Call("array_length_1d", {a}).val, 4);
    RValue nested = Arr({Nums({1, 2}), Num(3)});
    EXPECT_EQ(Call("array_length_2d", {nested, Num(0)}).val, 2);
    // A row that is not an array has length 0 and reports no error, as the last check of this
    // block confirms.
    EXPECT_EQ(Call("array_length_2d", {nested, Num(1)}).val, 0);
    EXPECT_EQ(Call("array_height_2d", {nested}).val, 2);
    EXPECT_EQ(Call("array_height_2d", {nested, Num(0)}).val, 0);
    EXPECT_EQ(errors.Take(), "");
}

TEST(ArrayBuiltins, PushIsSeenByEveryHolder) {
    EnsureBuiltinWorld();
    RValue first = Nums({1});
    RValue second{};
    // Makes a second holder of the same array, not a copy of its elements. A push that gave the
    // first holder a new array would leave this one at length 1.
    CopyValue(&second, &first);
    Call("array_push", {first, Num(2)});
    EXPECT_EQ(Items(second), (Texts{"1", "2"}));
    FreeValue(&second);
}

TEST(ArrayBuiltins, Equality) {
    EnsureBuiltinWorld();
    ErrorCapture errors;
    // Numbers are compared with a small tolerance, so 1 and 1.000001 are equal, and nested arrays
    // are compared by their contents.
    struct {
        RValue a, b;
        bool want;
    } cases[] = {
        {Arr({Num(1), Nums({2, 3})}), Arr({Num(1), Nums({2, 3})}), true},
        {Nums({1}), Nums({1.000001}), true},
        {Nums({1, 2}), Nums({1}), false},
        {Arr({Str("a")}), Arr({Str("b")}), false},
        {Nums({}), Nums({}), true},
    };
    for (auto& c : cases)
        EXPECT_EQ(BoolOf(Call("array_equals", {c.a, c.b})), c.want) << (&c - cases);
    // Arrays that contain themselves: the comparison ends.
    RValue x = Nums({1}), y = Nums({1});
    // x becomes [1, x]. Comparing by contents would go round for ever unless pairs already being
    // compared are recognised.
    SetArrayElement(&x, &x, nullptr, 1);
    SetArrayElement(&y, &y, nullptr, 1);
    EXPECT_TRUE(BoolOf(Call("array_equals", {x, y})));
    EXPECT_TRUE(BoolOf(Call("array_equals", {x, x})));
    RValue z = Nums({1});
    SetArrayElement(&z, &x, nullptr, 1); // [1, x] against x = [1, x]
    EXPECT_TRUE(BoolOf(Call("array_equals", {z, x})));
    EXPECT_FALSE(BoolOf(Call("array_equals", {x})));
    ASSERT_FALSE(errors.messages.empty());
    EXPECT_EQ(errors.messages.front(), "array_equals :: takes 2 arguments"); // then the missing array's own
    errors.messages.clear();
    // Nesting far deeper than the machine stack would allow recursion for.
    RValue deepA = Nums({}), deepB = Nums({});
    // ca and cb point at the innermost array of each chain. Each round puts an empty array into
    // element 0 and moves one level down.
    RValue* ca = &deepA;
    RValue* cb = &deepB;
    for (int i = 0; i < 200000; ++i) {
        RValue na = Nums({}), nb = Nums({});
        SetArrayElement(ca, &na, nullptr, 0);
        SetArrayElement(cb, &nb, nullptr, 0);
        // The element holds the new array by now, so the local hold is released and the chain
        // remains its only owner.
        FreeValue(&na);
        FreeValue(&nb);
        // Has to point to the stored element, not to na, which ends with this round.
        ca = &ca->pArray->pItems[0];
        cb = &cb->pArray->pItems[0];
    }
    EXPECT_TRUE(BoolOf(Call("array_equals", {deepA, deepB})));
}

TEST(ArrayBuiltins, CallbacksAndSearch) {
    EnsureBuiltinWorld();
    ErrorCapture errors;
    RValue even = Fn(IsEven, 2), add = Fn(Add, 3), is6 = Fn(Is6, 2);
    g_calls = 0;
    // An empty array is true for array_all and false for array_any, and the callback is never
    // called, as g_calls shows.
    EXPECT_TRUE(BoolOf(Call("array_all", {Nums({}), even})));
    EXPECT_FALSE(BoolOf(Call("array_any", {Nums({}), even})));
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(Call("array_find_index", {Nums({5, 6, 7}), is6}).val, 1);
    EXPECT_EQ(Call("array_find_index", {Nums({5, 7}), is6}).val, -1);
    EXPECT_FALSE(BoolOf(Call("array_all", {Nums({2, 3, 4}), even})));
    EXPECT_TRUE(BoolOf(Call("array_any", {Nums({1, 3, 4}), even})));
    // A backward range visits from the last element down, passing the real positions.
    g_seen.clear();
    Call("array_foreach", {Nums({1, 2, 3}), even, Num(-1), Num(-INFINITY)});
    EXPECT_EQ(g_seen, (std::vector<double>{2, 1, 0}));

    g_calls = 0;
    EXPECT_EQ(Call("array_reduce", {Nums({1, 2, 3}), add}).val, 6);
    // Without an initial value the first element serves as one, so three elements need two calls:
    // 1 + 2, then 3 + 3.
    EXPECT_EQ(g_calls, 2);
    EXPECT_EQ(Call("array_reduce", {Nums({}), add, Num(10)}).val, 10);
    g_calls = 0;
    EXPECT_EQ(Call("array_reduce", {Nums({7}), add}).val, 7);
    EXPECT_EQ(g_calls, 0);
    // The offset of 1 skips the first element: 0 + 2 + 3 = 5.
    EXPECT_EQ(Call("array_reduce", {Nums({1, 2, 3}), add, Num(0), Num(1)}).val, 5);
    EXPECT_EQ(Call("array_reduce", {Nums({}), add}).Kind(), (uint32_t)KIND_UNDEFINED);
    EXPECT_EQ(errors.Take(), "array_reduce :: called with both empty array and no initial value");
    Call("array_map", {Nums({1})});
    EXPECT_EQ(errors.Take(), "array_map : requires at least 2 arguments");

    RValue mixed = Arr({Num(1), Str("1")});
    EXPECT_TRUE(BoolOf(Call("array_contains", {mixed, Num(1.000001)})));
    EXPECT_FALSE(BoolOf(Call("array_contains", {mixed, Num(2)})));
    EXPECT_FALSE(BoolOf(Call("array_contains", {Nums({1, 2, 3}), Num(1), Num(1)})));
    EXPECT_EQ(Call("array_get_index", {Nums({1, 2, 2}), Num(2)}).val, 1);
    // Searching backward from the last element finds the second 2 first and returns its real
    // position, 2, not its place in the search.
    EXPECT_EQ(Call("array_get_index", {Nums({1, 2, 2}), Num(2), Num(-1), Num(-3)}).val, 2);
    // An empty list of wanted values is always met, and by default one match is enough. With
    // Bool(1) the number of matching elements counts: 1 1 against 1 2 has two and is true, 1 1 2
    // has three and is false.
    struct {
        RValue arr, values;
        std::vector<RValue> more;
        bool want;
    } ext[] = {
        {Nums({3}), Nums({}), {}, true},
        {Nums({5, 2}), Nums({1, 2}), {}, true},
        {Nums({5, 6}), Nums({1, 2}), {}, false},
        {Nums({1, 1}), Nums({1, 2}), {Bool(1)}, true},
        {Nums({1, 1, 2}), Nums({1, 2}), {Bool(1)}, false},
        {Nums({2, 1}), Nums({1, 2}), {Bool(1)}, true},
    };
    for (auto& c : ext) {
        std::vector<RValue> args{c.arr, c.values};
        args.insert(args.end(), c.more.begin(), c.more.end());
        EXPECT_EQ(BoolOf(Call("array_contains_ext", args)), c.want) << (&c - ext);
    }
    // Wrong kinds get the fetchers' messages and the initial results.
    EXPECT_EQ(Call("array_find_index", {Num(1), even}).val, -1);
    EXPECT_NE(errors.Take().find("is not an array"), std::string::npos);
    EXPECT_TRUE(BoolOf(Call("array_all", {Nums({1}), Num(-5)})));
    EXPECT_NE(errors.Take().find("is neither a method or a function"), std::string::npos);
    Call("array_union", {Nums({1})});
    EXPECT_EQ(errors.Take(), "array_union :: needs at least 2 arguments to operate on");
    Call("array_intersection", {Nums({1})});
    EXPECT_EQ(errors.Take(), "array_intersection :: needs at least 2 arguments to operate on");
    Call("array_concat", {Nums({1})});
    EXPECT_EQ(errors.Take(), "array_concat :: needs at least 2 arguments to operate on");
    // Too few arguments for a walker meet its argument errors, never a read past the arguments.
    Call("array_foreach", {});
    EXPECT_NE(errors.Take().find("is not an array"), std::string::npos);
    Call("array_contains", {Nums({1})});
    EXPECT_EQ(errors.Take(), "");
}

TEST(ArrayBuiltins, ShuffleIsAPermutationFixedBySeed) {
    EnsureBuiltinWorld();
    RValue a = Nums({1, 2, 3, 4, 5, 6, 7, 8});
    // The shuffle draws from the shared generator, so the same seed has to be set before each run
    // to get the same order.
    RandomSeed(99);
    Texts once = Items(Call("array_shuffle", {a}));
    RandomSeed(99);
    Texts again = Items(Call("array_shuffle", {a}));
    EXPECT_EQ(once, again);
    // array_shuffle returns a new array and leaves its argument in order.
    EXPECT_EQ(Items(a), (Texts{"1", "2", "3", "4", "5", "6", "7", "8"}));
    Texts sorted = once;
    // Sorting texts gives the order of the numbers here only because each has a single digit.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, Items(a));
    // In place, on a stretch only.
    Call("array_shuffle_ext", {a, Num(2), Num(3)});
    // Offset 2 and count 3 allow only elements 2 to 4 to move. The two parts around them are
    // compared in place, and the middle one as a set.
    Texts after = Items(a);
    EXPECT_EQ(Texts(after.begin(), after.begin() + 2), (Texts{"1", "2"}));
    EXPECT_EQ(Texts(after.begin() + 5, after.end()), (Texts{"6", "7", "8"}));
    std::sort(after.begin() + 2, after.begin() + 5);
    EXPECT_EQ(Texts(after.begin() + 2, after.begin() + 5), (Texts{"3", "4", "5"}));
}

// ---- sorting with comparison functions ----

void Descending(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    InitReal(&r, a[1].val - a[0].val);
}
void AlmostZero(RValue& r, CInstance*, CInstance*, int, RValue*) {
    InitReal(&r, 0.9);
}
// Says that either element comes before the other, whichever way round they are passed, so no
// order can satisfy it.
void AlwaysMinusTwo(RValue& r, CInstance*, CInstance*, int, RValue*) {
    InitReal(&r, -2);
}
void AlwaysNaN(RValue& r, CInstance*, CInstance*, int, RValue*) {
    InitReal(&r, NAN);
}
// Ignores its arguments, so even the same pair can get a different answer each time.
void Coin(RValue& r, CInstance*, CInstance*, int, RValue*) {
    InitReal(&r, (double)(RandomNext() % 3) - 1);
}
// The array that Mutating and PopOne change behind the builtin's back. It has to point to a live
// array while they can be called, and is set to null afterwards.
RValue* g_sorting = nullptr;
int g_mutation = 0;
void Mutating(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // Grows, shrinks or empties the array being sorted while the sort runs.
    RValue n = Num(-1);
    switch (g_mutation++ % 3) {
    case 0:
        SetArrayElement(g_sorting, &n, nullptr, g_sorting->pArray->length + 50);
        break;
    case 1:
        RValueArray_Resize(g_sorting->pArray, g_sorting->pArray->length / 2);
        break;
    default:
        RValueArray_Resize(g_sorting->pArray, 0);
    }
    // Compares only the two values it was given, so the order asked for stays consistent although
    // the array itself keeps changing.
    InitReal(&r, a[0].val - a[1].val);
}
// Sorts another array from inside a comparison. If both sorts shared their working state, the
// inner one would upset the outer.
void NestedSort(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    RValue inner = Nums({3, 1, 2});
    Call("array_sort", {inner, Bool(1)});
    EXPECT_EQ(Items(inner), (Texts{"1", "2", "3"}));
    InitReal(&r, a[0].val - a[1].val);
}

TEST(ArraySort, OrdersAndComparisonFunctions) {
    EnsureBuiltinWorld();
    // Texts are ordered by their bytes: B is 0x42, a 0x61, b 0x62 and the accented letter starts
    // with 0xC3, so capitals come before all small letters.
    RValue s = Arr({Str("b"), Str("B"), Str("a"), Str("\xC3\xA9")});
    Call("array_sort", {s, Bool(1)});
    EXPECT_EQ(Items(s), (Texts{"B", "a", "b", "\xC3\xA9"}));
    RValue a = Nums({3, 1, 2});
    Call("array_sort", {a, Fn(Descending, 2)});
    EXPECT_EQ(Items(a), (Texts{"3", "2", "1"}));
    RValue b = Nums({3, 1, 2});
    Call("array_sort", {b, Fn(AlmostZero, 2)}); // 0.9 counts as equal: nothing moves
    EXPECT_EQ(Items(b), (Texts{"3", "1", "2"}));
    RValue c = Nums({5, 4, 3});
    Call("array_sort", {c, Fn(NestedSort, 2)});
    EXPECT_EQ(Items(c), (Texts{"3", "4", "5"}));
    ErrorCapture errors;
    // The comparison function is checked even though a single element needs no comparing.
    Call("array_sort", {Nums({1}), Num(-3)});
    EXPECT_NE(errors.Take().find("is neither a method or a function"), std::string::npos);
}

// Inconsistent comparisons (and undefined against numbers, which cannot be ordered) still end with
// every element present exactly once.
TEST(ArraySort, InconsistentComparisonsKeepEveryElement) {
    EnsureBuiltinWorld();
    std::vector<double> source;
    for (int i = 0; i < 300; ++i)
        source.push_back((i * 37) % 101);
    Texts expected;
    for (double d : source)
        expected.push_back(std::to_string((int)d));
    // Both sides are sorted as texts, so the order differs from that of the numbers but is the
    // same for the two lists.
    std::sort(expected.begin(), expected.end());
    RValue comparators[] = {Fn(AlwaysMinusTwo, 2), Fn(AlwaysNaN, 2), Fn(Coin, 2)};
    for (RValue& cmp : comparators) {
        RValue a = Nums({});
        for (size_t i = 0; i < source.size(); ++i) {
            RValue n = Num(source[i]);
            SetArrayElement(&a, &n, nullptr, (int32_t)i);
        }
        Call("array_sort", {a, cmp});
        Texts got = Items(a);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected);
    }
    RValue mixed = Arr({Num(2), Undef(), Num(1), Undef(), Num(0)});
    Call("array_sort", {mixed, Bool(1)});
    Texts got = Items(mixed);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Texts{"0", "1", "2", "undefined", "undefined"}));
}

TEST(ArraySort, ComparisonThatChangesTheArray) {
    EnsureBuiltinWorld();
    RValue a = Nums({});
    for (int i = 0; i < 200; ++i) {
        // Filled from 200 down to 1, so a working sort has to leave i + 1 at index i. Leftovers of
        // the callback's -1 and 0 values would break that.
        RValue n = Num(200 - i);
        SetArrayElement(&a, &n, nullptr, i);
    }
    g_sorting = &a;
    g_mutation = 0;
    Call("array_sort", {a, Fn(Mutating, 2)});
    g_sorting = nullptr;
    // The sorted values replace whatever the comparison left behind.
    ASSERT_EQ(a.pArray->length, 200);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(a.pArray->pItems[i].val, i + 1);
}

// A script exception thrown by the comparison function passes through the sort: every value is
// still held once by the array, nothing is released twice (the sanitizer build checks).
int g_throwAfter = 0;
void ThrowingCompare(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // Counts down to the call that throws: with 1 the first comparison throws, with 4 the fourth.
    if (--g_throwAfter <= 0) throw std::runtime_error("script exception");
    // The nested array counts as 100, so it can be ordered against the numbers.
    auto v = [](const RValue& x) { return x.Kind() == KIND_ARRAY ? 100.0 : x.val; };
    InitReal(&r, v(a[0]) - v(a[1]));
}
TEST(ArraySort, ExceptionFromComparisonLeavesTheArrayWhole) {
    EnsureBuiltinWorld();
    RValue inner = Nums({0});
    RValue a = Arr({Num(3), inner, Num(2), Num(5), Num(4)}); // an element that is counted, too
    // Five elements can't be sorted with fewer than 4 comparisons, so the throw is reached in all
    // three rounds. The same array is used throughout, so damage from one round would show in the
    // next.
    for (int after : {1, 2, 4}) {
        g_throwAfter = after;
        EXPECT_THROW(Call("array_sort", {a, Fn(ThrowingCompare, 2)}), std::runtime_error) << after;
        Texts got = Items(a);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (Texts{"2", "3", "4", "5", "[ 0 ]"}));
        // The count tells a lost hold from a doubled one, which the texts alone would not show.
        EXPECT_EQ(inner.pArray->refcount, 2); // held by `inner` and by the array, no more, no less
    }
    FreeValue(&a);
    FreeValue(&inner);
}

// A callback that shortens the array while a walker runs over it.
void PopOne(RValue& r, CInstance*, CInstance*, int, RValue*) {
    Call("array_pop", {*g_sorting});
    // Answering true keeps array_all, array_copy_while and the filters going, so they walk on
    // while the array shrinks under them.
    InitBoolValue(&r, 1);
}
TEST(ArrayBuiltins, CallbackShorteningTheArray) {
    EnsureBuiltinWorld();
    RValue pop = Fn(PopOne, 2);
    // Six elements are popped one per call, so a walker that trusted the length it read at the
    // start would soon read past the end.
    for (const char* name :
         {"array_foreach", "array_filter", "array_filter_ext", "array_map", "array_map_ext",
          "array_copy_while", "array_all", "array_find_index", "array_reduce"}) {
        RValue a = Nums({1, 2, 3, 4, 5, 6});
        g_sorting = &a;
        Call(name, {a, pop});
        // What is left differs between the builtins, so only the upper limit is checked. Returning
        // at all, without a read past the end, is the main point.
        EXPECT_LE(a.pArray->length, 6) << name;
    }
    g_sorting = nullptr;
}

} // namespace
