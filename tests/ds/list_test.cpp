#include <algorithm>
#include "ds/ds_support.h"
#include "Files/Support/DS_List.h"
#include "support/sanitizer.h"

namespace {
using List = DsTest;

TEST_F(List, GrowthSteps) {
    CDS_List l;
    RValue one = Num(1);
    const struct {
        int adds, capacity;
    } steps[] = {{1, 16}, {16, 16}, {17, 32}, {128, 128}, {129, 144}, {145, 162}};
    int done = 0;
    for (const auto& s : steps) {
        while (done < s.adds)
            l.Add(&one), ++done;
        EXPECT_EQ(l.m_capacity, s.capacity) << s.adds << " adds";
    }
}

TEST_F(List, PositionsOutOfRange) {
    RValue l = Call("ds_list_create");
    Call("ds_list_add", {l, Num(10), Num(20)});
    Call("ds_list_insert", {l, Num(2), Num(30)});  // at the size: appends
    Call("ds_list_insert", {l, Num(4), Num(99)});  // size + 1: nothing, no error
    Call("ds_list_insert", {l, Num(-1), Num(99)}); // nothing
    Call("ds_list_delete", {l, Num(7)});
    EXPECT_EQ(errors.Take(), "");
    EXPECT_EQ(NumOf(Call("ds_list_size", {l})), 3);
    EXPECT_EQ(NumOf(Call("ds_list_find_value", {l, Num(2)})), 30);
    EXPECT_TRUE(IsUndefined(Call("ds_list_find_value", {l, Num(3)})));
    EXPECT_TRUE(IsUndefined(Call("ds_list_is_map", {l, Num(3)})));
    EXPECT_EQ(NumOf(Call("ds_list_mark_as_map", {l, Num(-1)})), -1);
    Call("ds_list_replace", {l, Num(3), Num(0)});
    EXPECT_EQ(errors.Take(), "ds_list_replace :: Trying to access an out-of-bounds index [| 3]");
}

TEST_F(List, SetBeyondTheEndAndNegativePositions) {
    RValue l = Call("ds_list_create");
    Call("ds_list_set", {l, Num(5), keep(Str("x"))});
    EXPECT_EQ(NumOf(Call("ds_list_size", {l})), 6);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(NumOf(Call("ds_list_find_value", {l, Num(i)})), 0);
    RValue old = Call("ds_list_set_post", {l, Num(8), Num(1)});
    EXPECT_EQ(NumOf(old), 0);
    Call("ds_list_set", {l, Num(-1), Num(1)});
    EXPECT_EQ(console.output.Text(), std::string("LIST 0 index is negative (-1)\n"));
    EXPECT_EQ(errors.Take(), "");
    Call("ds_list_set_post", {l, Num(-1), Num(1)});
    EXPECT_EQ(errors.Take(), "DS_LIST index is negative (-1)\n");
    EXPECT_EQ(NumOf(Call("ds_list_size", {l})), 9);
    RValue pre = Call("ds_list_set_pre", {l, Num(0), Num(4)});
    EXPECT_EQ(NumOf(pre), 4);
}

// A position whose slots the allocator refuses: its message, and the list as it was (the refused
// growth left the list without items, and the set wrote through a null block).
TEST_F(List, SetsPastWhatTheAllocatorGivesLeaveTheList) {
    MemSetRequestLimit(64u << 20);
    RValue l = Call("ds_list_create");
    Call("ds_list_add", {l, Num(10), keep(Str("twenty"))});
    for (const char* name : {"ds_list_set", "ds_list_set_post", "ds_list_set_pre"}) {
        for (double pos : {2147483600.0, 100000000.0, 4194305.0}) {
            keep(Call(name, {l, Num(pos), Num(5)}));
            EXPECT_NE(errors.Take().find("Memory allocation failed"), std::string::npos)
                << name << " " << pos;
            EXPECT_EQ(NumOf(Call("ds_list_size", {l})), 2) << name << " " << pos;
        }
    }
    MemSetRequestLimit(0);
    EXPECT_EQ(NumOf(Call("ds_list_find_value", {l, Num(0)})), 10);
    EXPECT_EQ(TextOf(keep(Call("ds_list_find_value", {l, Num(1)}))), "twenty");
    Call("ds_list_set", {l, Num(40), Num(7)});
    EXPECT_EQ(NumOf(Call("ds_list_size", {l})), 41);
    EXPECT_EQ(NumOf(Call("ds_list_find_value", {l, Num(40)})), 7);
    EXPECT_EQ(errors.Take(), "");
}

// A list stored into 2^25 places past its end (512 MB of slots) costs the slots written, through the
// store, a clear and the destroy: the growth cleared every new slot and the clear every slot of the
// block, so the system backed all of them (a store at 1e9 got the process killed).
TEST_F(List, AStoreFarPastTheEndCostsTheSlotsWritten) {
    const double far = 33554432;
    RValue l = Call("ds_list_create");
    Call("ds_list_add", {l, Num(1), keep(Str("two"))});
    [[maybe_unused]] const int64_t before = OwnMemoryBytes("VmHWM");
    Call("ds_list_set", {l, Num(far), Num(9)});
    EXPECT_EQ(NumOf(Call("ds_list_size", {l})), far + 1);
    EXPECT_EQ(TextOf(keep(Call("ds_list_find_value", {l, Num(1)}))), "two");
    EXPECT_EQ(NumOf(Call("ds_list_find_value", {l, Num(far - 1)})), 0);
    EXPECT_EQ(NumOf(Call("ds_list_find_value", {l, Num(far)})), 9);
    Call("ds_list_clear", {l});
    Call("ds_list_add", {l, Num(3), Num(4)});
    EXPECT_EQ(NumOf(Call("ds_list_size", {l})), 2);
    EXPECT_EQ(NumOf(Call("ds_list_find_value", {l, Num(1)})), 4);
    Call("ds_list_destroy", {l});
#ifndef TEST_HAVE_TSAN
    EXPECT_LT(OwnMemoryBytes("VmHWM") - before, int64_t(256) << 20);
#endif
    EXPECT_EQ(errors.Take(), "");
}

TEST_F(List, FindUsesTheDataStructurePrecision) {
    RValue l = Call("ds_list_create");
    RValue s3 = Str("3");
    Call("ds_list_add", {l, Num(3.000000001), s3});
    EXPECT_EQ(NumOf(Call("ds_list_find_index", {l, Num(3)})), 0);
    EXPECT_EQ(NumOf(Call("ds_list_find_index", {l, Num(3.001)})), -1);
    Call("ds_list_delete", {l, Num(0)});
    EXPECT_EQ(NumOf(Call("ds_list_find_index", {l, Num(3)})), 0); // the string "3" matches 3
    FreeValue(&s3);
}

TEST_F(List, SortAndShuffle) {
    RValue l = Call("ds_list_create");
    RValue b = Str("b"), a = Str("a");
    Call("ds_list_add", {l, Num(3), b, Num(1), a, Num(2)});
    Call("ds_list_sort", {l, Bool(1)});
    // Mixed kinds do not form an order (a string that is no number is greater in both orders), so
    // only the contents are defined: every item is still there.
    std::vector<double> nums;
    std::vector<std::string> texts;
    for (int i = 0; i < 5; ++i) {
        RValue v = Call("ds_list_find_value", {l, Num(i)});
        if (v.Kind() == KIND_STRING)
            texts.push_back(TextOf(v));
        else
            nums.push_back(NumOf(v));
        FreeValue(&v);
    }
    std::sort(nums.begin(), nums.end());
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(nums, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "b"}));
    RValue n = Call("ds_list_create");
    for (int i = 0; i < 50; ++i)
        Call("ds_list_add", {n, Num(i)});
    Call("ds_list_sort", {n, Bool(0)});
    EXPECT_EQ(NumOf(Call("ds_list_find_value", {n, Num(0)})), 49);
    Call("ds_list_shuffle", {n});
    Call("ds_list_sort", {n, Bool(1)});
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(NumOf(Call("ds_list_find_value", {n, Num(i)})), i);
    FreeValue(&a);
    FreeValue(&b);
}

TEST_F(List, MarksNestAndOwn) {
    RValue l = Call("ds_list_create"), m = Call("ds_map_create");
    Call("ds_list_add", {l, m});
    RValue got = Call("ds_list_mark_as_map", {l, Num(0)});
    EXPECT_EQ(got.kind, (uint32_t)KIND_REF); // handed out without marks
    Call("ds_list_mark_as_list", {l, Num(0)});
    EXPECT_TRUE(NumOf(Call("ds_list_is_list", {l, Num(0)})));
    EXPECT_TRUE(NumOf(Call("ds_list_is_map", {l, Num(0)})));
    RValue copy = Call("ds_list_create");
    Call("ds_list_copy", {copy, l});
    Call("ds_list_destroy", {copy}); // the map (bit 31 decides) goes with the copy
    EXPECT_EQ(NumOf(Call("ds_exists", {m, Num(DS_KIND_MAP)})), 0);
    EXPECT_EQ(NumOf(Call("ds_list_size", {l})), 1); // the first list still marks the empty index
    Call("ds_list_destroy", {l});
    EXPECT_EQ(errors.Take(), "");
}

TEST_F(List, CopyOntoItselfKeepsTheList) {
    RValue l = Call("ds_list_create");
    RValue s = Str("kept");
    Call("ds_list_add", {l, s, Num(2)});
    FreeValue(&s);
    Call("ds_list_copy", {l, l});
    EXPECT_EQ(NumOf(Call("ds_list_size", {l})), 2);
    RValue v = Call("ds_list_find_value", {l, Num(0)});
    EXPECT_EQ(TextOf(v), "kept");
    FreeValue(&v);
}
} // namespace
