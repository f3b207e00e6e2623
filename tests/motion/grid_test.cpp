// Motion-planning grids: cells, rectangles, the table, and the breadth-first path search on small
// hand-made maps whose shortest routes are known.
#include <gtest/gtest.h>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>
#include "Files/Motion/Motion_Grid.h"
#include "Files/Path/Path_Main.h"

namespace {

struct Pt {
    float x, y;
};

class Grid : public ::testing::Test {
  protected:
    void TearDown() override { MPGrid_FreeAll(); }

    // A grid from rows of text ('#' blocked), cells of `cell` pixels at (0, 0).
    int32_t FromMap(const std::vector<std::string>& rows, int32_t cell = 10) {
        int32_t h = (int32_t)rows[0].size(), v = (int32_t)rows.size();
        int32_t g = MPGrid_Create(0, 0, h, v, cell, cell);
        for (int32_t r = 0; r < v; ++r)
            for (int32_t c = 0; c < h; ++c)
                if (rows[r][c] == '#') MPGrid_AddCell(g, c, r);
        return g;
    }
    static std::vector<Pt> Points(const CPath& p) {
        std::vector<Pt> out;
        for (int32_t k = 0; k < p.GetNumber(); ++k)
            out.push_back({p.GetPoint(k).x, p.GetPoint(k).y});
        return out;
    }
    // Every cell reads 0 or -1 (no search marks left behind).
    static void ExpectClean(int32_t g) {
        CGrid* grid = MPGrid_Get(g);
        for (int32_t c : grid->cells)
            ASSERT_TRUE(c == 0 || c == -1) << c;
    }
};

TEST_F(Grid, CellsAndTable) {
    int32_t a = MPGrid_Create(0, 0, 3, 2, 10, 10), b = MPGrid_Create(0, 0, 1, 1, 10, 10);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    MPGrid_AddCell(a, 2, 1);
    MPGrid_AddCell(a, 3, 0);  // column H: outside, ignored
    MPGrid_AddCell(a, 0, -1); // ignored
    struct {
        int32_t grid, c, r, want;
    } reads[] = {{a, 2, 1, -1},  {a, 0, 0, 0},  {a, 3, 0, -1}, {a, 0, 2, -1},
                 {a, -1, 0, -1}, {7, 0, 0, -1}, {-1, 0, 0, -1}};
    for (auto& t : reads)
        EXPECT_EQ(MPGrid_GetCell(t.grid, t.c, t.r), t.want) << t.grid << " " << t.c << "," << t.r;
    MPGrid_ClearCell(a, 2, 1);
    EXPECT_EQ(MPGrid_GetCell(a, 2, 1), 0);
    MPGrid_AddRectangle(a, 0, 0, 100, 100);
    MPGrid_ClearAll(a);
    EXPECT_EQ(MPGrid_GetCell(a, 1, 1), 0);

    int32_t maxIndex = 0, size = 0;
    MPGrid_Destroy(a);
    EXPECT_EQ(MPGrid_Count(&maxIndex, &size), 1);
    EXPECT_EQ(maxIndex, 1);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(MPGrid_GetCell(a, 0, 0), -1);        // destroyed
    EXPECT_EQ(MPGrid_Create(0, 0, 2, 2, 5, 5), 0); // the lowest empty slot is reused
    // Cells of no size (every operation divides by them) and negative counts are refused.
    EXPECT_EQ(MPGrid_Create(0, 0, 2, 2, 0, 5), -1);
    EXPECT_EQ(MPGrid_Create(0, 0, 2, 2, 5, -1), -1);
    EXPECT_EQ(MPGrid_Create(0, 0, -2, 2, 5, 5), -1);
    EXPECT_EQ(MPGrid_Create(0, 0, 70000, 70000, 5, 5), -1);
    MPGrid_FreeAll();
    EXPECT_EQ(MPGrid_Count(&maxIndex, &size), 0);
    EXPECT_EQ(maxIndex, -1);
    EXPECT_EQ(size, 0);
}

TEST_F(Grid, Rectangles) {
    // Grid at (10, 20), 4 x 3 cells of 10 x 10; expected blocked cells as rows of text.
    struct Case {
        int32_t x1, y1, x2, y2;
        std::vector<std::string> want;
    } cases[] = {
        {10, 20, 10, 20, {"#...", "....", "...."}},
        {25, 35, 44, 40, {"....", ".###", ".###"}},
        {44, 40, 25, 35, {"....", ".###", ".###"}}, // corners swapped: the same cells
        {1, 11, 25, 22, {"##..", "....", "...."}},  // up to one cell outside still reads as column/row 0
        {-100, -100, 1000, 21, {"####", "....", "...."}},
        {-100, 0, 0, 500, {"....", "....", "...."}}, // wholly left of the grid
        {60, 60, 90, 90, {"....", "....", "...."}},
    };
    for (auto& t : cases) {
        int32_t g = MPGrid_Create(10, 20, 4, 3, 10, 10);
        MPGrid_AddRectangle(g, t.x1, t.y1, t.x2, t.y2);
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t c = 0; c < 4; ++c)
                EXPECT_EQ(MPGrid_GetCell(g, c, r), t.want[r][c] == '#' ? -1 : 0)
                    << t.x1 << "," << t.y1 << "-" << t.x2 << "," << t.y2 << " cell " << c << "," << r;
        MPGrid_AddRectangle(g, -1000, -1000, 1000, 1000);
        MPGrid_ClearRectangle(g, t.x1, t.y1, t.x2, t.y2);
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t c = 0; c < 4; ++c)
                EXPECT_EQ(MPGrid_GetCell(g, c, r), t.want[r][c] == '#' ? 0 : -1);
        MPGrid_Destroy(g);
    }
}

TEST_F(Grid, PathAlongARow) {
    int32_t g = MPGrid_Create(0, 0, 5, 1, 32, 32);
    CPath p;
    p.Init();
    ASSERT_TRUE(MPGrid_Path(g, &p, 16, 16, 144, 16, false));
    std::vector<Pt> pts = Points(p);
    ASSERT_EQ(pts.size(), 5u);
    for (int k = 0; k < 5; ++k) {
        EXPECT_FLOAT_EQ(pts[k].x, 16.0f + 32.0f * (float)k);
        EXPECT_FLOAT_EQ(pts[k].y, 16);
        EXPECT_FLOAT_EQ(p.GetPoint(k).speed, 100);
    }
    EXPECT_EQ(p.GetKind(), 0);
    EXPECT_FALSE(p.GetClosed());
    EXPECT_FLOAT_EQ(p.GetLength(), 128);
    // Start and goal in one cell: just the two points.
    ASSERT_TRUE(MPGrid_Path(g, &p, 3, 4, 20, 30, false));
    pts = Points(p);
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_FLOAT_EQ(pts[0].x, 3);
    EXPECT_FLOAT_EQ(pts[1].y, 30);
    ExpectClean(g);
    // Between routes of equal length the walk back from the goal prefers left, then right, up, down:
    // on an open 2 x 2 grid the route goes down first, then right.
    int32_t square = MPGrid_Create(0, 0, 2, 2, 10, 10);
    ASSERT_TRUE(MPGrid_Path(square, &p, 2, 3, 17, 18, false));
    pts = Points(p);
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_FLOAT_EQ(pts[1].x, 5);
    EXPECT_FLOAT_EQ(pts[1].y, 15);
}

// Shortest routes on maps: the route's cell count, and every step joins neighbouring free cells
// without cutting a blocked corner.
TEST_F(Grid, ShortestRoutesOnMaps) {
    struct Case {
        const char* what;
        std::vector<std::string> map;
        int32_t sc, sr, gc, gr; // start and goal cells
        bool diagonal;
        int32_t steps; // cell moves on the shortest route; -1 unreachable
    } cases[] = {
        {"open, orthogonal", {".....", ".....", "....."}, 0, 0, 4, 2, false, 6},
        {"open, diagonal", {".....", ".....", "....."}, 0, 0, 4, 2, true, 4},
        {"round a wall", {".#...", ".#.#.", "...#."}, 0, 0, 4, 0, false, 8},
        {"round a wall, no corner cut", {".#...", ".#.#.", "...#."}, 0, 0, 4, 0, true, 8},
        {"corner not cut", {".#", ".."}, 0, 0, 1, 1, true, 2},
        {"both corners blocked", {".#", "#."}, 0, 0, 1, 1, true, -1},
        {"walled off", {"..#..", "..#..", "..#.."}, 0, 1, 4, 1, true, -1},
        {"goal blocked", {"...", "..#"}, 0, 0, 2, 1, false, -1},
        {"start blocked", {"#..", "..."}, 0, 0, 2, 1, false, -1},
        {"maze", {"...#....", ".#.#.##.", ".#...#..", ".####.#.", "........"}, 0, 0, 7, 0, false, 11},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.what);
        int32_t g = FromMap(t.map);
        CPath p;
        p.Init();
        p.AddPoint(-7, -7, 50); // untouched when the search fails
        int32_t xs = t.sc * 10 + 2, ys = t.sr * 10 + 3, xg = t.gc * 10 + 7, yg = t.gr * 10 + 8;
        bool ok = MPGrid_Path(g, &p, xs, ys, xg, yg, t.diagonal);
        ExpectClean(g);
        if (t.steps < 0) {
            EXPECT_FALSE(ok);
            ASSERT_EQ(p.GetNumber(), 1);
            EXPECT_FLOAT_EQ(p.GetPoint(0).x, -7);
            MPGrid_Destroy(g);
            continue;
        }
        ASSERT_TRUE(ok);
        std::vector<Pt> pts = Points(p);
        ASSERT_EQ((int32_t)pts.size(), t.steps + 1);
        EXPECT_FLOAT_EQ(pts.front().x, (float)xs);
        EXPECT_FLOAT_EQ(pts.front().y, (float)ys);
        EXPECT_FLOAT_EQ(pts.back().x, (float)xg);
        EXPECT_FLOAT_EQ(pts.back().y, (float)yg);
        int32_t pc = t.sc, pr = t.sr;
        for (size_t k = 1; k < pts.size(); ++k) {
            int32_t c = (int32_t)pts[k].x / 10, r = (int32_t)pts[k].y / 10;
            if (k + 1 < pts.size()) { // cell centres
                EXPECT_FLOAT_EQ(pts[k].x, (float)c * 10 + 5);
                EXPECT_FLOAT_EQ(pts[k].y, (float)r * 10 + 5);
            }
            EXPECT_EQ(t.map[r][c], '.') << "through a blocked cell " << c << "," << r;
            int32_t dc = std::abs(c - pc), dr = std::abs(r - pr);
            ASSERT_TRUE(dc <= 1 && dr <= 1 && dc + dr >= 1) << "not a neighbour: " << c << "," << r;
            if (dc + dr == 2) {
                EXPECT_TRUE(t.diagonal);
                EXPECT_EQ(t.map[pr][c], '.') << "cut a corner";
                EXPECT_EQ(t.map[r][pc], '.') << "cut a corner";
            }
            pc = c;
            pr = r;
        }
        MPGrid_Destroy(g);
    }
}

TEST_F(Grid, PointsOutsideTheGrid) {
    int32_t g = MPGrid_Create(100, 100, 4, 4, 10, 10);
    CPath p;
    p.Init();
    struct {
        int32_t xs, ys, xg, yg;
    } cases[] = {{105, 105, 145, 105},
                 {105, 105, 105, 140},
                 {80, 105, 105, 105},
                 {105, 105, 105, 60},
                 {200, 200, 105, 105}};
    for (auto& t : cases)
        EXPECT_FALSE(MPGrid_Path(g, &p, t.xs, t.ys, t.xg, t.yg, true))
            << t.xs << "," << t.ys << " " << t.xg << "," << t.yg;
    EXPECT_EQ(p.GetNumber(), 0);
    EXPECT_FALSE(MPGrid_Path(g, nullptr, 105, 105, 115, 105, false));
    EXPECT_FALSE(MPGrid_Path(5, &p, 105, 105, 115, 105, false));
    ExpectClean(g);
}

// A wide open grid searched with diagonals keeps more than 4096 cells waiting at once: the shared
// queue must grow without losing or reordering them.
TEST_F(Grid, LargeSearchGrowsTheQueue) {
    const int32_t n = 1301, mid = 650;
    int32_t g = MPGrid_Create(0, 0, n, n, 2, 2);
    CPath p;
    p.Init();
    for (bool diagonal : {true, false}) {
        ASSERT_TRUE(MPGrid_Path(g, &p, mid * 2, mid * 2, (n - 1) * 2, 0, diagonal));
        EXPECT_EQ(p.GetNumber(), (diagonal ? mid : 2 * mid) + 1);
        ExpectClean(g);
    }
    // A second search on another grid reuses the queue.
    int32_t small = FromMap({"...", ".#.", "..."});
    ASSERT_TRUE(MPGrid_Path(small, &p, 5, 5, 25, 25, false));
    EXPECT_EQ(p.GetNumber(), 5);
}

// A search between near cells of a huge grid costs what it reaches: a thousand short searches on a
// grid of 16 million cells (an enemy's step each) take well under a second of this thread's time,
// instead of a pass over every cell after each one; what they leave is free or blocked as before.
TEST_F(Grid, ShortSearchesOnAHugeGridCostWhatTheyReach) {
    const int32_t n = 4096;
    int32_t g = MPGrid_Create(0, 0, n, n, 10, 10);
    ASSERT_GE(g, 0);
    CPath p;
    p.Init();
    timespec t0{}, t1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    for (int32_t k = 0; k < 1000; ++k) {
        const int32_t x = 5 + 10 * (k * 37 % (n - 4)), y = 5 + 10 * (k * 91 % (n - 4));
        ASSERT_TRUE(MPGrid_Path(g, &p, x, y, x + 30, y + 30, k % 2 == 0)) << k;
        ASSERT_EQ(p.GetNumber(), k % 2 == 0 ? 4 : 7) << k;
    }
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    EXPECT_LT((double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) * 1e-9, 1.0);
    ExpectClean(g);
}

// What the planners need of paths: clearing, reversing and adding points at the end.
TEST(PathEditing, ClearReverseAndAppend) {
    CPath p;
    p.Init();
    p.SetPrecision(2);
    p.AddPoint(0, 0, 100);
    p.AddPoint(10, 0, 50);
    p.Clear();
    EXPECT_EQ(p.GetNumber(), 0);
    EXPECT_FLOAT_EQ(p.GetLength(), 0);
    EXPECT_TRUE(p.GetClosed()); // settings stay
    EXPECT_EQ(p.GetPrecision(), 2);

    p.SetClosed(false);
    const float pts[][3] = {{0, 0, 100}, {3, 4, 90}, {3, 10, 80}, {0, 6, 70}};
    for (auto& q : pts)
        p.AddPoint(q[0], q[1], q[2]);
    EXPECT_FLOAT_EQ(p.GetLength(), 5 + 6 + 5);
    EXPECT_FLOAT_EQ(p.GetX(0.5f), 3); // at distance 8: on the second segment
    EXPECT_FLOAT_EQ(p.GetY(0.5f), 7);
    p.Reverse();
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(p.GetPoint(k).x, pts[3 - k][0]);
        EXPECT_FLOAT_EQ(p.GetPoint(k).speed, pts[3 - k][2]);
    }
    EXPECT_FLOAT_EQ(p.GetLength(), 16);
    EXPECT_FLOAT_EQ(p.GetSpeed(1), 100);
    // Adding to a closed or smooth path still rebuilds the whole curve.
    p.SetClosed(true);
    p.AddPoint(0, 0, 100);
    EXPECT_FLOAT_EQ(p.GetLength(), 16 + 6 + 0);
    CPath one;
    one.Init();
    one.AddPoint(1, 2, 3);
    one.Reverse();
    EXPECT_FLOAT_EQ(one.GetPoint(0).x, 1);
}

} // namespace
