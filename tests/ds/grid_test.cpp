/*
 * Exercises the grid builtins by calling them by name and comparing results, script errors and
 * console lines. The fixture frees the structure tables around each test, so a test builds its own
 * grids. Much of the work is at the edges: sizes that overflow, cells outside the grid, areas that
 * need clipping, and copies that overlap their source. Cells are mostly read back through the
 * builtins, while CellsEqual looks into the grid itself to find stray writes.
 */
#include <string>
#include "ds/ds_support.h"
#include "support/sanitizer.h"
#include "Files/Support/DS_Grid.h"

namespace {
using Grid = DsTest;

// The cells of a grid that hold `v`, as "x,y" texts in visiting order (x outer, y inner).
std::vector<std::string> CellsEqual(const RValue& g, double v) {
    std::vector<std::string> out;
    // Reads the cells directly, so no accessor adds a console line. The reference must name a live
    // grid. Strings are skipped and numbers compared exactly.
    CDS_Grid* grid = g_DsGrids.Get(RefValueIndex(&g));
    for (int x = 0; x < grid->m_width; ++x)
        for (int y = 0; y < grid->m_height; ++y)
            if (grid->Cell(x, y)->Kind() == KIND_NUMBER && grid->Cell(x, y)->val == v)
                out.push_back(std::to_string(x) + "," + std::to_string(y));
    return out;
}

TEST_F(Grid, CreationSizes) {
    RValue g = Call("ds_grid_create", {Num(0), Num(0)});
    EXPECT_EQ(NumOf(Call("ds_grid_width", {g})), 0);
    RValue bad = Call("ds_grid_create", {Num(-1), Num(4)});
    EXPECT_EQ(errors.Take(), "ds_grid_create :: invalid ds_grid size (-1, 4)");
    // A refused creation still returns a grid reference, with index -1 in place of a grid.
    EXPECT_EQ(bad.kind, (uint32_t)KIND_REF);
    EXPECT_EQ(RefValueIndex(&bad), -1);
    EXPECT_EQ(RefValueType(&bad), REF_DS_GRID);
}

TEST_F(Grid, SizesWhoseByteCountPassesSixtyFourBitsAreRefused) {
    // 16 * w * h wraps to 64 bytes here; the grid must not believe it has w x h cells.
    RValue g = Call("ds_grid_create", {Num(2147352580), Num(536903681)});
    // Here w * h is 2^60 + 4, so at 16 bytes a cell the size is 2^64 + 64, which leaves 64 in 64
    // bits: room for four cells.
    EXPECT_NE(errors.Take().find("Memory allocation failed"), std::string::npos);
    // The refused grid can still be used as one without cells: writes are dropped and reads give
    // undefined.
    EXPECT_EQ(NumOf(Call("ds_grid_width", {g})), 0);
    Call("ds_grid_set", {g, Num(100000), Num(100000), Num(1)});
    EXPECT_TRUE(IsUndefined(Call("ds_grid_get", {g, Num(100000), Num(100000)})));
    errors.messages.clear();
    console.output.Clear();

    RValue small = Call("ds_grid_create", {Num(3), Num(2)});
    Call("ds_grid_set", {small, Num(2), Num(1), Num(7)});
    // The first height wraps to a tiny byte count, the second to one still close to 2^64, so a
    // check for large counts alone would miss the first.
    for (double h : {536903681.0, 2147483647.0}) {
        Call("ds_grid_resize", {small, Num(2147352580), Num(h)});
        EXPECT_NE(errors.Take().find("Memory allocation failed"), std::string::npos);
        EXPECT_EQ(NumOf(Call("ds_grid_width", {small})), 3) << "a refused resize keeps the grid";
        EXPECT_EQ(NumOf(Call("ds_grid_height", {small})), 2);
        EXPECT_EQ(NumOf(Call("ds_grid_get", {small, Num(2), Num(1)})), 7);
    }
}

// A 1 GB grid of which a few cells were written: resizing and destroying it touch those cells, not
// every page (each cell was reset before the block was freed, committing all of it, and a resize
// copied the zero cells too).
TEST_F(Grid, ALargeGridWrittenInAFewCellsIsResizedAndDestroyedWithoutTouchingTheRest) {
    RValue g = Call("ds_grid_create", {Num(8192), Num(8192)});
    Call("ds_grid_set", {g, Num(3), Num(4), keep(Str("kept"))});
    // Lies in the last column, which the resize to width 8191 cuts off; the other two written
    // cells stay.
    Call("ds_grid_set", {g, Num(8191), Num(8191), keep(Str("cut"))});
    Call("ds_grid_set", {g, Num(100), Num(0), Num(2.5)});
    // Takes the peak rather than the current size, so memory committed and given back in between
    // still counts.
    [[maybe_unused]] const int64_t before = OwnMemoryBytes("VmHWM");
    Call("ds_grid_resize", {g, Num(8191), Num(8192)});
    EXPECT_EQ(TextOf(keep(Call("ds_grid_get", {g, Num(3), Num(4)}))), "kept");
    EXPECT_EQ(NumOf(Call("ds_grid_get", {g, Num(100), Num(0)})), 2.5);
    EXPECT_EQ(NumOf(Call("ds_grid_get", {g, Num(8190), Num(8191)})), 0);
    Call("ds_grid_destroy", {g});
#ifndef TEST_HAVE_TSAN
    // The limit is 256 MB, a quarter of the block, so touching all its pages would go well past
    // it.
    EXPECT_LT(OwnMemoryBytes("VmHWM") - before, int64_t(256) << 20);
#endif
    EXPECT_EQ(errors.Take(), "");
}

TEST_F(Grid, SingleCellsOutOfRangeInBothModes) {
    RValue g = Call("ds_grid_create", {Num(3), Num(2)});
    EXPECT_TRUE(IsUndefined(Call("ds_grid_get", {g, Num(3), Num(0)})));
    EXPECT_EQ(console.output.Text(),
              std::string("Grid 0, index out of bounds writing [3,0] - size is [3,2]\n"));
    Call("ds_grid_set", {g, Num(0), Num(-1), Num(5)});
    SetCheckedAccessors(false); // release mode: no line, but still no access outside the cells
    console.output.Clear();
    // Just past the width, just past the height, negative, far out, and the lowest 32-bit integer.
    // An index computed without checking both coordinates could hit a real cell: stored row by
    // row, (3, 0) would be (0, 1). The search at the end shows that no 9 strayed.
    const double far[][2] = {{3, 0}, {0, 2}, {-1, 0}, {1e9, 1e9}, {-2147483648.0, 0}};
    for (const auto& xy : far) {
        Call("ds_grid_set", {g, Num(xy[0]), Num(xy[1]), Num(9)});
        EXPECT_TRUE(IsUndefined(Call("ds_grid_get", {g, Num(xy[0]), Num(xy[1])})));
    }
    Call("ds_grid_set", {g, Num(2), Num(1), Num(9)});
    EXPECT_EQ(NumOf(Call("ds_grid_get", {g, Num(2), Num(1)})), 9);
    EXPECT_EQ(console.output.Length(), 0u);
    // The fixture does not reset this mode, so it is put back here for the tests that follow.
    SetCheckedAccessors(true);
    EXPECT_EQ(CellsEqual(g, 9), (std::vector<std::string>{"2,1"}));
}

TEST_F(Grid, AddAndMultiplyByKind) {
    RValue g = Call("ds_grid_create", {Num(2), Num(1)});
    std::string longText(3000, 'x');
    RValue a = Str("ab"), b = Str(longText.c_str());
    Call("ds_grid_set", {g, Num(0), Num(0), a});
    Call("ds_grid_add", {g, Num(0), Num(0), b}); // strings join, with no length limit
    EXPECT_EQ(TextOf(keep(Call("ds_grid_get", {g, Num(0), Num(0)}))), "ab" + longText);
    Call("ds_grid_multiply", {g, Num(0), Num(0), Num(3)}); // a string cell: nothing
    EXPECT_EQ(TextOf(keep(Call("ds_grid_get", {g, Num(0), Num(0)}))).size(), 3002u);
    Call("ds_grid_add", {g, Num(0), Num(0), Num(4)}); // string with a number: becomes the number
    EXPECT_EQ(NumOf(Call("ds_grid_get", {g, Num(0), Num(0)})), 4);
    // True counts as 1, so the 4 becomes 5 and doubles to 10.
    Call("ds_grid_add", {g, Num(0), Num(0), Bool(1)});
    Call("ds_grid_multiply", {g, Num(0), Num(0), Num(2)});
    EXPECT_EQ(NumOf(Call("ds_grid_get", {g, Num(0), Num(0)})), 10);
    // The post form returns the value it replaced, the pre form the one it stored.
    EXPECT_EQ(NumOf(Call("ds_grid_set_post", {g, Num(1), Num(0), Num(6)})), 0);
    EXPECT_EQ(NumOf(Call("ds_grid_set_pre", {g, Num(1), Num(0), Num(7)})), 7);
    FreeValue(&a);
    FreeValue(&b);
}

// The disk's edge is included: radius 1 takes the four direct neighbours. From the corner, radius
// 1.5 takes (1, 1) at distance 1.41 but not (2, 0). The square of 1e300 is beyond a double, yet
// that disk must still cover the grid.
TEST_F(Grid, RegionsAndDisksClipToTheGrid) {
    const struct {
        const char* builtin;
        // Two corners for a region, or centre and radius for a disk.
        std::vector<double> area;
        std::vector<std::string> cells;
    } cases[] = {
        {"ds_grid_set_region", {1, 1, 0, 0}, {"0,0", "0,1", "1,0", "1,1"}}, // swapped corners
        {"ds_grid_set_region", {-3, -3, 0, 1}, {"0,0", "0,1"}},
        {"ds_grid_set_region", {9, 9, 7, 7}, {}},
        {"ds_grid_set_disk", {2, 2, 1}, {"1,2", "2,1", "2,2", "2,3", "3,2"}},
        {"ds_grid_set_disk", {0, 0, 1.5}, {"0,0", "0,1", "1,0", "1,1"}},
        {"ds_grid_set_disk", {2, 2, 1e300}, {}}, // every cell: checked by count below
        {"ds_grid_set_disk", {2, 2, -1}, {}},
    };
    for (const auto& c : cases) {
        // A new grid for each case, so cells set by the one before cannot show up.
        RValue g = Call("ds_grid_create", {Num(5), Num(5)});
        std::vector<RValue> args{g};
        for (double d : c.area)
            args.push_back(Num(d));
        args.push_back(Num(1));
        Call(c.builtin, args);
        auto got = CellsEqual(g, 1);
        if (c.area.size() == 3 && c.area[2] > 1e10)
            EXPECT_EQ(got.size(), 25u);
        else
            EXPECT_EQ(got, c.cells) << c.builtin << " " << c.area[0] << "," << c.area[1];
        Call("ds_grid_destroy", {g});
    }
}

TEST_F(Grid, AggregatesAndSearches) {
    RValue g = Call("ds_grid_create", {Num(4), Num(6)}), letter = Str("q");
    Call("ds_grid_set", {g, Num(0), Num(0), Num(1)});
    Call("ds_grid_set", {g, Num(1), Num(0), Num(2)});
    Call("ds_grid_set", {g, Num(2), Num(0), letter});
    // The string counts neither in the sum nor in the number of cells: (1 + 2) / 2 is 1.5.
    EXPECT_EQ(NumOf(Call("ds_grid_get_mean", {g, Num(0), Num(0), Num(2), Num(0)})), 1.5);
    EXPECT_EQ(NumOf(Call("ds_grid_get_sum", {g, Num(0), Num(0), Num(2), Num(0)})), 3);
    EXPECT_EQ(errors.Take(), "ds_grid_get_sum argument 1 incorrect type (string) expecting a Number (ZPGR)");
    console.output.Clear();
    // The winner among mixed kinds is not checked, just the warning; the result is freed because
    // it may be a string.
    RValue best = Call("ds_grid_get_max", {g, Num(0), Num(0), Num(2), Num(0)});
    EXPECT_EQ(
        console.output.Text(),
        std::string("Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n"));
    FreeValue(&best);
    EXPECT_EQ(NumOf(Call("ds_grid_get_min", {g, Num(0), Num(0), Num(1), Num(0)})), 1);
    EXPECT_TRUE(IsUndefined(Call("ds_grid_get_max", {g, Num(9), Num(9), Num(9), Num(9)})));
    Call("ds_grid_set", {g, Num(3), Num(0), Num(8)});
    Call("ds_grid_set", {g, Num(1), Num(5), Num(8)});
    // Both (3, 0) and (1, 5) hold 8. The answer (1, 5) fixes the search order: column by column,
    // not row by row.
    EXPECT_EQ(NumOf(Call("ds_grid_value_x", {g, Num(0), Num(0), Num(3), Num(5), Num(8)})), 1);
    EXPECT_EQ(NumOf(Call("ds_grid_value_y", {g, Num(0), Num(0), Num(3), Num(5), Num(8)})), 5);
    // Ending at row 4 leaves out (1, 5), so the match is (3, 0).
    EXPECT_EQ(NumOf(Call("ds_grid_value_exists", {g, Num(0), Num(0), Num(3), Num(4), Num(8)})), 1);
    // A radius of 0.5 covers just the centre cell, so the next search misses the 8 one column
    // away.
    EXPECT_EQ(NumOf(Call("ds_grid_value_disk_x", {g, Num(3), Num(0), Num(0.5), Num(8)})), 3);
    EXPECT_EQ(NumOf(Call("ds_grid_value_disk_exists", {g, Num(0), Num(5), Num(0.5), Num(8)})), 0);
    // Covers (0, 0), (1, 0) and (0, 1), so 1 + 2 + 0; the string at (2, 0) is outside.
    EXPECT_EQ(NumOf(Call("ds_grid_get_disk_sum", {g, Num(0), Num(0), Num(1)})), 3);
    FreeValue(&letter);
}

TEST_F(Grid, GridRegionsCopyWithoutSmearing) {
    RValue g = Call("ds_grid_create", {Num(5), Num(2)});
    for (int x = 0; x < 5; ++x)
        Call("ds_grid_set", {g, Num(x), Num(0), Num(x + 1)});
    // Source columns 0 to 2 overlap destination columns 1 to 3. Copying in place from the left
    // would read cells already overwritten and give 1, 1, 1, 1, 5.
    Call("ds_grid_set_grid_region", {g, g, Num(0), Num(0), Num(2), Num(0), Num(1), Num(0)});
    const double row[] = {1, 1, 2, 3, 5};
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(NumOf(Call("ds_grid_get", {g, Num(x), Num(0)})), row[x]) << x;
    // Negative destinations skip what would fall outside; far destinations copy nothing.
    Call("ds_grid_set_grid_region", {g, g, Num(0), Num(0), Num(4), Num(0), Num(-3), Num(1)});
    // Source column 3 lands at 0 and column 4 at 1; the three before them fall left of the grid.
    EXPECT_EQ(NumOf(Call("ds_grid_get", {g, Num(0), Num(1)})), 3);
    EXPECT_EQ(NumOf(Call("ds_grid_get", {g, Num(1), Num(1)})), 5);
    // Adding a column offset to this destination would overflow a 32-bit integer.
    Call("ds_grid_add_grid_region", {g, g, Num(0), Num(0), Num(4), Num(1), Num(2147483647), Num(0)});
    Call("ds_grid_multiply_grid_region", {g, g, Num(0), Num(0), Num(0), Num(0), Num(4), Num(1)});
    EXPECT_EQ(NumOf(Call("ds_grid_get", {g, Num(4), Num(1)})), 0);
}

TEST_F(Grid, ResizeCopySortAndShuffle) {
    RValue g = Call("ds_grid_create", {Num(3), Num(3)});
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y)
            Call("ds_grid_set", {g, Num(x), Num(y), Num(10 * x + y + 1)});
    // Drops column 2 and adds a row of zeros. Cells keep their coordinates although the shape
    // changes, so (1, 2) is still 13.
    Call("ds_grid_resize", {g, Num(2), Num(4)});
    EXPECT_EQ(NumOf(Call("ds_grid_get", {g, Num(1), Num(2)})), 13);
    EXPECT_EQ(NumOf(Call("ds_grid_get", {g, Num(1), Num(3)})), 0);
    Call("ds_grid_copy", {g, g}); // onto itself: unchanged
    EXPECT_EQ(NumOf(Call("ds_grid_get", {g, Num(1), Num(2)})), 13);
    Call("ds_grid_sort", {g, Num(1), Bool(0)}); // rows by column 1, descending
    const double col1[] = {13, 12, 11, 0};
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(NumOf(Call("ds_grid_get", {g, Num(1), Num(y)})), col1[y]);
    EXPECT_EQ(NumOf(Call("ds_grid_get", {g, Num(0), Num(0)})), 3); // whole rows moved
    Call("ds_grid_sort", {g, Num(-1), Bool(1)});
    Call("ds_grid_shuffle", {g});
    // The order after a shuffle is not defined, but the total of 42 shows that no value was lost
    // or doubled.
    EXPECT_EQ(NumOf(Call("ds_grid_get_sum", {g, Num(0), Num(0), Num(1), Num(3)})), 1 + 2 + 3 + 11 + 12 + 13);
    RValue copy = Call("ds_grid_create", {Num(1), Num(1)});
    Call("ds_grid_copy", {copy, g});
    // The 1 x 1 target took on the size of its source.
    EXPECT_EQ(NumOf(Call("ds_grid_height", {copy})), 4);
    Call("ds_grid_clear", {copy, Num(2)});
    // The area reaches past the grid and is clipped, so cells outside do not pull the mean down.
    EXPECT_EQ(NumOf(Call("ds_grid_get_mean", {copy, Num(0), Num(0), Num(9), Num(9)})), 2);
}
} // namespace
