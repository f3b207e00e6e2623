// The path object and its table: computed polylines, point editing, transforms about the centre,
// table operations (duplicate, assign, find, ids, deletion keeping indices) and the line strip a path
// is drawn with, read back from the draw sink.
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include "paths_support.h"
#include "support/recording_sink.h"

using namespace paths_test;

namespace {

// This thread's processor time: a loaded machine does not stretch it as it stretches the clock.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

TEST_F(PathTable, ComputedPolylines) {
    // A closed straight square returns to its start: length 400.
    CPath* sq = Path_Get(Make({{0, 0, 100}, {100, 0, 100}, {100, 100, 100}, {0, 100, 100}}, true));
    EXPECT_FLOAT_EQ(sq->GetLength(), 400);
    EXPECT_FLOAT_EQ(sq->GetX(0.375f), 100);
    EXPECT_FLOAT_EQ(sq->GetY(0.375f), 50);
    EXPECT_FLOAT_EQ(sq->GetX(0.5f), 100);
    EXPECT_FLOAT_EQ(sq->GetY(0.5f), 100);
    // Speeds blend: 100 and 50 give 75 half way.
    EXPECT_FLOAT_EQ(Path_Get(Make({{0, 0, 100}, {10, 0, 50}}, false))->GetSpeed(0.5f), 75);
    // A smooth open path of three points at precision 1: P0, (P0 + 6 P1 + P2) / 8, P2.
    CPath* smooth = Path_Get(Make({{0, 0, 100}, {40, 0, 100}, {40, 40, 100}}, false, 1, 1));
    EXPECT_FLOAT_EQ(smooth->GetLength(), 2 * std::sqrt(35.0f * 35 + 5 * 5));
    EXPECT_FLOAT_EQ(smooth->GetX(0.5f), 35);
    EXPECT_FLOAT_EQ(smooth->GetY(0.5f), 5);
    // Legs of 4 units or less are not refined: one point per piece at any precision from 1.
    CPath* small = Path_Get(Make({{0, 0, 100}, {2, 0, 100}, {2, 2, 100}, {4, 2, 100}}, false, 1, 1));
    const float atOne = small->GetLength();
    small->SetPrecision(8);
    EXPECT_EQ(small->GetLength(), atOne);
    // Setters keep their ranges.
    small->SetPrecision(12);
    EXPECT_EQ(small->GetPrecision(), 8);
    small->SetPrecision(-3);
    EXPECT_EQ(small->GetPrecision(), 0);
    small->SetKind(5);
    EXPECT_EQ(small->GetKind(), 0);
    // A closed smooth path at precision 0 has no curve points and no closing point: nothing.
    CPath* none = Path_Get(Make({{0, 0, 100}, {100, 0, 100}, {100, 100, 100}}, true, 1, 0));
    EXPECT_EQ(none->GetLength(), 0);
    float x = 1, y = 1, s = 0;
    none->GetPosition(0.5f, &x, &y, &s);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(s, 100);
}

// Points added one at a time extend the polyline in place; after every addition the path must read
// as one rebuilt whole from the same points (a copy is): the same length to the bit, and the same
// positions and speeds along it, for straight and smooth paths, open and closed, at the precisions
// that keep, refine and drop curve points, with legs short enough to stop refinement and repeated
// points among them.
TEST_F(PathTable, PointsAddedOneByOneReadAsTheRebuiltPath) {
    struct Case {
        uint32_t kind;
        bool closed;
        int32_t precision;
    };
    const Case cases[] = {{0, false, 4}, {0, true, 4}, {1, false, 4}, {1, true, 4}, {1, false, 0},
                          {1, true, 0},  {1, true, 1}, {1, false, 8}, {1, true, 8}, {7, true, 4}};
    const PathPoint added[] = {{0, 0, 100},  {100, 0, 50},   {100, 100, 100}, {102, 101, 20}, {102, 101, 20},
                               {-50, 40, 0}, {-49, 41, 100}, {300, -20, 100}, {0, 0, 100},    {10, 400, 75}};
    for (const Case& c : cases) {
        CPath* path = Path_Get(Make({}, c.closed, c.kind, c.precision));
        for (const PathPoint& pt : added) {
            path->AddPoint(pt.x, pt.y, pt.speed);
            CPath whole;
            whole.Init();
            whole.Assign(*path);
            const int32_t n = path->GetNumber();
            ASSERT_EQ(path->GetLength(), whole.GetLength())
                << "kind " << c.kind << " closed " << c.closed << " precision " << c.precision << ", " << n
                << " points";
            for (int k = 0; k <= 64; ++k) {
                float x, y, speed, wx, wy, wspeed;
                path->GetPosition(k / 64.0f, &x, &y, &speed);
                whole.GetPosition(k / 64.0f, &wx, &wy, &wspeed);
                ASSERT_TRUE(x == wx && y == wy && speed == wspeed)
                    << "kind " << c.kind << " closed " << c.closed << " precision " << c.precision << ", "
                    << n << " points, at " << k << "/64";
            }
        }
    }
}

// A path of 100,000 points added one at a time by a script (the new path is closed and straight; a
// smooth one refines every piece) is built in a pass over its points, not one pass per point.
TEST_F(PathTable, OneHundredThousandPointsAddedOneByOne) {
    for (uint32_t kind : {0u, 1u})
        for (bool closed : {true, false}) {
            CPath* path = Path_Get(Path_Add());
            path->SetKind(kind);
            path->SetClosed(closed);
            const auto start = std::chrono::steady_clock::now();
            for (int32_t k = 0; k < 100000; ++k)
                path->AddPoint((float)(k * 37 % 1000), (float)(k * 91 % 1000), 100);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_EQ(path->GetNumber(), 100000);
            EXPECT_LT(seconds, 5.0) << "kind " << kind << " closed " << closed;
        }
}

// Point edits (insertion anywhere, at the end too, change and deletion) read back as the path
// rebuilt whole from the same points, whether it is read after each edit or only after all of them.
TEST_F(PathTable, EditedPointsReadAsTheRebuiltPath) {
    struct Case {
        uint32_t kind;
        bool closed;
        int32_t precision;
    };
    const Case cases[] = {{0, false, 4}, {0, true, 4}, {1, false, 4},
                          {1, true, 4},  {1, true, 0}, {1, false, 8}};
    struct Edit {
        char what; // insert, change, delete
        int32_t index;
        PathPoint point;
    };
    const Edit edits[] = {{'i', 3, {300, -20, 100}},
                          {'i', 0, {-50, 40, 0}},
                          {'c', 2, {102, 101, 20}},
                          {'i', 5, {10, 400, 75}},
                          {'d', 0, {}},
                          {'i', 1, {102, 101, 20}},
                          {'c', 5, {0, 0, 100}},
                          {'d', 5, {}},
                          {'i', 5, {7, 7, 7}},
                          {'d', 2, {}},
                          {'d', 9, {}},
                          {'i', 0, {1, 2, 3}}};
    for (const Case& c : cases)
        for (bool readEach : {true, false}) {
            CPath* path =
                Path_Get(Make({{0, 0, 100}, {100, 0, 50}, {100, 100, 100}}, c.closed, c.kind, c.precision));
            const std::string label = "kind " + std::to_string(c.kind) + " closed " +
                                      std::to_string(c.closed) + " precision " + std::to_string(c.precision) +
                                      (readEach ? " read each" : "");
            int32_t step = 0;
            for (const Edit& e : edits) {
                ++step;
                if (e.what == 'i') path->InsertPoint(e.index, e.point.x, e.point.y, e.point.speed);
                if (e.what == 'c') path->ChangePoint(e.index, e.point.x, e.point.y, e.point.speed);
                if (e.what == 'd') path->DeletePoint(e.index);
                if (!readEach && step < static_cast<int32_t>(std::size(edits))) continue;
                CPath whole;
                whole.Init();
                whole.Assign(*path);
                ASSERT_EQ(path->GetLength(), whole.GetLength()) << label << ", edit " << step;
                for (int k = 0; k <= 64; ++k) {
                    float x, y, speed, wx, wy, wspeed;
                    path->GetPosition(k / 64.0f, &x, &y, &speed);
                    whole.GetPosition(k / 64.0f, &wx, &wy, &wspeed);
                    ASSERT_TRUE(x == wx && y == wy && speed == wspeed)
                        << label << ", edit " << step << " at " << k;
                }
            }
        }
}

// A path built by insertions at its end, or reshaped a point at a time, costs what each point costs
// and one rebuild when next read: 100,000 insertions, changes and deletions on a path of 100,000
// points each rebuilt the whole path and took minutes.
TEST_F(PathTable, AHundredThousandPointEditsCostNoRebuildEach) {
    for (uint32_t kind : {0u, 1u}) {
        CPath* path = Path_Get(Make({}, false, kind));
        const double start = ThreadCpuSeconds();
        for (int32_t k = 0; k < 100000; ++k)
            path->InsertPoint(k, (float)(k * 37 % 1000), (float)(k * 91 % 1000), 100);
        const float built = path->GetLength();
        for (int32_t k = 0; k < 100000; ++k)
            path->ChangePoint(k, (float)(k * 91 % 1000), (float)(k * 37 % 1000), 50);
        const float changed = path->GetLength();
        for (int32_t k = 0; k < 100000; ++k)
            path->DeletePoint(path->GetNumber() - 1);
        EXPECT_LT(ThreadCpuSeconds() - start, 2.0) << "kind " << kind;
        EXPECT_GT(built, 0);
        EXPECT_GT(changed, 0);
        EXPECT_EQ(path->GetNumber(), 0);
        EXPECT_EQ(path->GetLength(), 0) << "kind " << kind;
    }
}

// An instance on a path reads its position and speed at every step, so a read finds its segment
// without walking the path from its start: 100,000 reads of a path of 100,000 points (each given
// twice, so half the segments have no length) take well under a second, and land where the line
// puts them; a path holding a NaN point reads as before, at its last point's end.
TEST_F(PathTable, ReadsAlongALongPathFindTheirSegmentQuickly) {
    CPath* path = Path_Get(Make({}, false));
    for (int32_t k = 0; k < 100000; ++k)
        path->AddPoint((float)(k / 2), 0, (float)(k / 2));
    ASSERT_EQ(path->GetLength(), 49999);
    const double start = ThreadCpuSeconds();
    for (int32_t j = 0; j < 100000; ++j) {
        const float t = (float)j / 100000, x = path->GetX(t);
        ASSERT_NEAR(x, 49999 * t, 0.01f) << j;
        ASSERT_NEAR(path->GetSpeed(t), x, 0.01f) << j;
    }
    EXPECT_LT(ThreadCpuSeconds() - start, 1.0);
    CPath* broken = Path_Get(Make({{0, 0, 100}, {10, 0, 100}, {NAN, 0, 100}, {30, 0, 100}}, false));
    EXPECT_TRUE(std::isnan(broken->GetLength()));
    EXPECT_TRUE(std::isnan(broken->GetX(0.5f)));
}

// A PATH chunk of one smooth open path with a stored precision: above 8 it computes as 8 does
// (2^L points per piece would otherwise be asked for).
TEST_F(PathTable, StoredPrecisionAboveEightComputesAsEight) {
    std::vector<uint8_t> image(128, 0);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(&image[at], &v, 4); };
    auto putF = [&](size_t at, float v) { std::memcpy(&image[at], &v, 4); };
    put(8, 1);
    put(12, 20);
    put(20, 0), put(24, 1), put(28, 0), put(32, 30), put(36, 3);
    const float pts[9] = {0, 0, 100, 400, 0, 100, 400, 400, 100};
    for (int k = 0; k < 9; ++k)
        putF(40 + 4 * k, pts[k]);
    ASSERT_TRUE(Path_Load(&image[8], 8, image.data(), image.size()));
    CPath* stored = Path_Get(0);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->GetPrecision(), 30);
    CPath* eight = Path_Get(Make({{0, 0, 100}, {400, 0, 100}, {400, 400, 100}}, false, 1, 8));
    EXPECT_EQ(stored->GetLength(), eight->GetLength());
    EXPECT_EQ(stored->GetX(0.3f), eight->GetX(0.3f));
}

TEST_F(PathTable, PointEditing) {
    const PathPoint a{0, 0, 100}, b{10, 0, 50}, c{10, 10, 25}, d{5, 5, 1};
    CPath* p = Path_Get(Make({a, b, c}, false));
    p->Reverse();
    EXPECT_EQ(Points(p), (std::vector<PathPoint>{c, b, a}));
    p->InsertPoint(1, d.x, d.y, d.speed);
    p->InsertPoint(4, a.x, a.y, a.speed); // at the end
    p->InsertPoint(-1, 9, 9, 9);          // ignored
    p->InsertPoint(6, 9, 9, 9);           // past the end: ignored
    EXPECT_EQ(Points(p), (std::vector<PathPoint>{c, d, b, a, a}));
    p->ChangePoint(4, 20, 0, 100);
    p->ChangePoint(5, 9, 9, 9);
    p->DeletePoint(1);
    p->DeletePoint(-1);
    p->DeletePoint(4);
    EXPECT_EQ(Points(p), (std::vector<PathPoint>{c, b, a, PathPoint{20, 0, 100}}));
    EXPECT_FLOAT_EQ(p->GetLength(), 10 + 10 + 20);
    // Appending a path to itself doubles its points; a null or empty path adds nothing.
    CPath* one = Path_Get(Make({a}, false));
    one->Reverse(); // one point: unchanged
    one->Append(one);
    one->Append(nullptr);
    one->Append(Path_Get(Path_Add()));
    EXPECT_EQ(Points(one), (std::vector<PathPoint>{a, a}));
    // Clearing keeps the settings.
    p->SetKind(1);
    p->Clear();
    EXPECT_EQ(p->GetNumber(), 0);
    EXPECT_EQ(p->GetKind(), 1);
    EXPECT_FALSE(p->GetClosed());
    EXPECT_EQ(p->GetPoint(0), (PathPoint{0, 0, 1}));
}

TEST_F(PathTable, TransformsAboutTheCentreKeepSpeeds) {
    CPath* p = Path_Get(Make({{50, 50, 7}, {100, 50, 8}, {100, 80, 9}}, false));
    float cx, cy;
    p->GetCentre(&cx, &cy);
    EXPECT_EQ(cx, 75);
    EXPECT_EQ(cy, 65);
    p->Flip();
    EXPECT_EQ(Points(p), (std::vector<PathPoint>{{50, 80, 7}, {100, 80, 8}, {100, 50, 9}}));
    p->Mirror();
    EXPECT_EQ(Points(p), (std::vector<PathPoint>{{100, 80, 7}, {50, 80, 8}, {50, 50, 9}}));
    p->Shift(-50, -50);
    p->Rescale(2, 0.5f); // centre (25, 15)
    EXPECT_EQ(Points(p), (std::vector<PathPoint>{{75, 22.5f, 7}, {-25, 22.5f, 8}, {-25, 7.5f, 9}}));
    // A positive angle turns counter-clockwise on the screen: the right end goes up.
    CPath* line = Path_Get(Make({{50, 50, 100}, {100, 50, 100}}, false));
    line->Rotate(90);
    EXPECT_NEAR(line->GetPoint(1).x, 75, 1e-4);
    EXPECT_NEAR(line->GetPoint(1).y, 25, 1e-4);
    EXPECT_NEAR(line->GetPoint(0).y, 75, 1e-4);
    EXPECT_FLOAT_EQ(line->GetLength(), 50);
    CPath* empty = Path_Get(Path_Add());
    empty->GetCentre(&cx, &cy);
    EXPECT_EQ(cx, 0);
    EXPECT_EQ(cy, 0);
}

TEST_F(PathTable, TableOperations) {
    EXPECT_EQ(Path_Add(), 0);
    EXPECT_EQ(Path_Add(), 1);
    EXPECT_STREQ(Path_GetName(1), "__newpath1");
    Make({{1, 2, 3}, {4, 6, 3}}, false); // 2
    Path_Add();
    Path_Add();
    EXPECT_TRUE(Path_Delete(2));
    EXPECT_FALSE(Path_Delete(2));
    EXPECT_EQ(Path_Count(), 5);
    EXPECT_FALSE(Path_Exists(2));
    EXPECT_STREQ(Path_GetName(2), "<undefined>");
    EXPECT_EQ(Path_Add(), 5);

    const int32_t src = Make({{0, 0, 100}, {30, 40, 50}}, true, 1, 2); // 6
    const int32_t copy = Path_Duplicate(src);
    EXPECT_EQ(copy, 7);
    EXPECT_STREQ(Path_GetName(copy), "__newpath7");
    EXPECT_EQ(Points(Path_Get(copy)), Points(Path_Get(src)));
    EXPECT_EQ(Path_Get(copy)->GetPrecision(), 2);
    Path_Get(src)->AddPoint(9, 9, 9);
    EXPECT_EQ(Path_Get(copy)->GetNumber(), 2) << "a copy, not a share";
    EXPECT_EQ(Path_Duplicate(2), -1);
    EXPECT_EQ(Path_Duplicate(99), -1);

    // Assigning fills an empty slot (which keeps having no name) and replaces a path's points.
    EXPECT_TRUE(Path_Assign(2, src));
    ASSERT_TRUE(Path_Exists(2));
    EXPECT_EQ(Path_Get(2)->GetNumber(), 3);
    EXPECT_TRUE(Path_Get(2)->GetClosed());
    EXPECT_STREQ(Path_GetName(2), "<undefined>");
    EXPECT_FALSE(Path_Assign(2, 99));
    EXPECT_FALSE(Path_Assign(99, src));
    EXPECT_TRUE(errors.messages.empty());
    EXPECT_FALSE(Path_Assign(src, src));
    EXPECT_EQ(errors.Take(), "ERROR: Can not assign a path to itself!");

    EXPECT_EQ(Path_FindByName("__newpath1"), 1);
    EXPECT_EQ(Path_FindByName("__NEWPATH1"), -1);
    EXPECT_EQ(Path_FindByName("__newpath2"), -1); // that slot's name went with its path
    std::vector<int32_t> ids;
    Path_GetIds(ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    Path_Delete(3);
    ids.clear();
    Path_GetIds(ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2, 4, 5, 6, 7}));
}

// The strip a path is drawn with: one vertex per four pixels of length (ties to even), one more when
// closed, from the start to the end, in the draw colour and depth.
TEST_F(PathTable, DrawnStripReadBack) {
    test_support::RecordingSink sink;
    sink.colour = 0x112233;
    sink.alpha = 0.5f;
    sink.depth = -7;
    struct Case {
        float length;
        bool closed;
        size_t vertices;
    } cases[] = {{10, false, 2}, {5, true, 3},   {1, false, 0},
                 {14, false, 4}, {18, false, 4}, {400, false, 100}};
    for (const Case& c : cases) {
        const int32_t index = Make({{0, 0, 100}, {c.length, 0, 100}}, false);
        Path_Get(index)->SetClosed(c.closed);
        sink.batches.clear();
        Path_Get(index)->Draw(0, 0, true);
        const size_t got = sink.batches.empty() ? 0 : sink.batches[0].vertices.size();
        EXPECT_EQ(got, c.vertices) << c.length << (c.closed ? " closed" : " open");
    }

    // A closed square: the strip starts and ends on the start point; relative drawing puts the start on
    // (x, y), absolute drawing moves the path by (x, y).
    const int32_t sq = Make({{10, 20, 100}, {110, 20, 100}, {110, 120, 100}, {10, 120, 100}}, true);
    sink.batches.clear();
    Path_Get(sq)->Draw(500, 600, false);
    ASSERT_EQ(sink.batches.size(), 1u);
    const auto& v = sink.batches[0].vertices;
    ASSERT_EQ(v.size(), 101u);
    EXPECT_FLOAT_EQ(v.front().x, 500);
    EXPECT_FLOAT_EQ(v.front().y, 600);
    EXPECT_FLOAT_EQ(v.back().x, 500);
    EXPECT_FLOAT_EQ(v.back().y, 600);
    EXPECT_FLOAT_EQ(v[25].x, 600); // a quarter of the way: the first corner
    EXPECT_FLOAT_EQ(v[25].y, 600);
    EXPECT_EQ(v[0].z, -7);
    EXPECT_EQ(v[0].colour, 0x7F112233u);
    sink.batches.clear();
    Path_Get(sq)->Draw(5, 6, true);
    EXPECT_FLOAT_EQ(sink.batches[0].vertices.front().x, 15);
    EXPECT_FLOAT_EQ(sink.batches[0].vertices.front().y, 26);

    // A strip longer than the batch takes goes in pieces that share their joining vertex.
    sink.maxVertices = 40;
    sink.batches.clear();
    Path_Get(sq)->Draw(0, 0, true);
    ASSERT_EQ(sink.batches.size(), 3u);
    EXPECT_EQ(sink.batches[0].vertices.size(), 40u);
    EXPECT_EQ(sink.batches[1].vertices.size(), 40u);
    EXPECT_EQ(sink.batches[2].vertices.size(), 23u);
    EXPECT_EQ(sink.batches[1].vertices.front().x, sink.batches[0].vertices.back().x);
    EXPECT_EQ(sink.batches[2].vertices.front().y, sink.batches[1].vertices.back().y);

    // Coordinates at 2^24 draw where they are; a path of millions of pixels draws a bounded strip; a
    // length that is not finite draws nothing.
    const int32_t far = Make({{16777216.0f, 16777216.0f, 100}, {16777256.0f, 16777216.0f, 100}}, false);
    const std::vector<DrawVertex> farStrip = Path_Get(far)->DrawVertices(0, 0, true, 0, 0);
    ASSERT_EQ(farStrip.size(), 10u);
    EXPECT_EQ(farStrip.back().x, 16777256.0f);
    const int32_t huge = Make({{-16777216.0f, 0, 100}, {16777216.0f, 0, 100}}, false);
    EXPECT_EQ(Path_Get(huge)->DrawVertices(0, 0, true, 0, 0).size(), size_t{1} << 20);
    const int32_t inf = Make({{0, 0, 100}, {INFINITY, 0, 100}}, false);
    EXPECT_TRUE(Path_Get(inf)->DrawVertices(0, 0, true, 0, 0).empty());
}

} // namespace
