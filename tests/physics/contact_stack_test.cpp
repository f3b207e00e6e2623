// The contact list on its own: growth that keeps entries, lookup in either fixture order, last-in first-out,
// forgetting fixtures, reported manifolds merged into their pairs' entries, and point indexes running
// across an entry's manifolds.
#include <gtest/gtest.h>
#include <random>
#include <vector>
#include "Files/Physics/PhysicsContactStack.h"

namespace {

b2Fixture* Fake(uintptr_t n) {
    return reinterpret_cast<b2Fixture*>(n * 16); // never dereferenced by the stack
}

TEST(PhysicsContactStack, GrowsKeepsEntriesAndPopsLastFirst) {
    PhysicsContactStack s;
    EXPECT_EQ(s.capacity, 10);
    for (uintptr_t k = 1; k <= 25; ++k) {
        PhysicsContactEntry* e = s.Append(Fake(k), Fake(k + 100));
        e->manifoldCount = static_cast<int32_t>(k % 8);
    }
    EXPECT_EQ(s.count, 25);
    EXPECT_GE(s.capacity, 25);
    for (uintptr_t k = 1; k <= 25; ++k)
        EXPECT_EQ(s.entries[k - 1].manifoldCount, static_cast<int32_t>(k % 8));
    ASSERT_TRUE(s.Find(Fake(107), Fake(7)));
    EXPECT_EQ(s.Find(Fake(7), Fake(107)), s.Find(Fake(107), Fake(7)));
    EXPECT_EQ(s.Find(Fake(7), Fake(108)), nullptr);
    s.ForgetFixture(Fake(107), 0.25f);
    EXPECT_EQ(s.Find(Fake(7), Fake(107)), nullptr);
    EXPECT_EQ(s.entries[6].fixtureA, Fake(7));
    EXPECT_EQ(s.entries[6].fixtureB, nullptr);
    EXPECT_EQ(s.entries[6].radiusB, 0.25f) << "the forgotten side keeps its radius";
    EXPECT_EQ(s.Pop()->fixtureA, Fake(25));
    EXPECT_EQ(s.Pop()->fixtureA, Fake(24));
    EXPECT_EQ(s.Find(Fake(24), Fake(124)), nullptr) << "a popped entry is no longer found";
    EXPECT_NE(s.Find(Fake(23), Fake(123)), nullptr);
    s.Clear();
    EXPECT_EQ(s.Pop(), nullptr);
    EXPECT_EQ(s.Find(Fake(23), Fake(123)), nullptr);
}

TEST(PhysicsContactStack, PointIndexesRunAcrossManifolds) {
    PhysicsContactStack s;
    for (int32_t points : {2, 0, 1})
        s.Report(Fake(1), Fake(2)).manifold.pointCount = points;
    EXPECT_EQ(s.Merge(), 0);
    ASSERT_EQ(s.count, 1);
    const PhysicsContactEntry& e = s.entries[0];
    ASSERT_EQ(e.manifoldCount, 3);
    EXPECT_EQ(s.PointCount(e), 3);
    const int32_t expected[][2] = {{0, 0}, {0, 1}, {2, 0}};
    for (int32_t i = 0; i < 3; ++i) {
        int32_t slot = -1, point = -1;
        ASSERT_TRUE(s.FindPoint(e, i, &slot, &point)) << i;
        EXPECT_EQ(slot, expected[i][0]) << i;
        EXPECT_EQ(point, expected[i][1]) << i;
    }
    int32_t slot, point;
    EXPECT_FALSE(s.FindPoint(e, 3, &slot, &point));
    EXPECT_FALSE(s.FindPoint(e, -1, &slot, &point));
}

// Reports become entries at the merge in the order first reported, a pair's manifolds in report
// order whichever way round the pair was named, at most eight a pair; the manifolds stay readable
// until the stack is emptied, and later reports start afresh.
TEST(PhysicsContactStack, ReportsMergeIntoTheirPairsEntriesInOrder) {
    PhysicsContactStack s;
    const uintptr_t pairs[][2] = {{1, 2}, {3, 4}, {2, 1}, {5, 6}, {1, 2}, {4, 3}};
    int32_t n = 0;
    for (auto [a, b] : pairs)
        s.Report(Fake(a), Fake(b)).manifold.pointCount = ++n;
    for (int32_t k = 0; k < 9; ++k)
        s.Report(Fake(7), Fake(8)).manifold.pointCount = 1;
    EXPECT_EQ(s.Merge(), 1) << "the ninth manifold of a pair is dropped";
    ASSERT_EQ(s.count, 4);
    const uintptr_t firsts[][2] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
    const std::vector<int32_t> counts[] = {{1, 3, 5}, {2, 6}, {4}, {1, 1, 1, 1, 1, 1, 1, 1}};
    for (int32_t i = 0; i < 4; ++i) {
        const PhysicsContactEntry& e = s.entries[i];
        EXPECT_EQ(e.fixtureA, Fake(firsts[i][0])) << i;
        EXPECT_EQ(e.fixtureB, Fake(firsts[i][1])) << i;
        ASSERT_EQ(e.manifoldCount, static_cast<int32_t>(counts[i].size())) << i;
        for (int32_t k = 0; k < e.manifoldCount; ++k) {
            const PhysicsContactManifold& m = s.ManifoldOf(e, k);
            EXPECT_EQ(m.manifold.pointCount, counts[i][static_cast<size_t>(k)]) << i << " " << k;
            EXPECT_EQ(m.swapped, m.fixtureA != e.fixtureA) << i << " " << k;
        }
    }
    EXPECT_TRUE(s.ManifoldOf(s.entries[0], 1).swapped);
    EXPECT_EQ(s.Merge(), 0) << "a second merge finds nothing new";
    EXPECT_EQ(s.count, 4);
    while (s.Pop()) {
    }
    s.Report(Fake(9), Fake(10)).manifold.pointCount = 2;
    EXPECT_EQ(s.Merge(), 0);
    ASSERT_EQ(s.count, 1);
    EXPECT_EQ(s.PointCount(s.entries[0]), 2);
    EXPECT_EQ(s.ManifoldOf(s.entries[0], 0).fixtureA, Fake(9));
}

// The index against a search of the list in order, through thousands of random records, look-ups,
// pops, forgotten fixtures and clears: 16 fixtures make 120 pairs, enough to grow the index several
// times, and the stack empties (starting a new generation of the index) again and again.
TEST(PhysicsContactStack, IndexAnswersAsASearchOfTheListDoes) {
    PhysicsContactStack s;
    std::mt19937 random(7);
    auto pick = [&] { return Fake(1 + random() % 16); };
    auto search = [&](const b2Fixture* a, const b2Fixture* b) -> PhysicsContactEntry* {
        for (int32_t i = 0; i < s.count; ++i) {
            PhysicsContactEntry& e = s.entries[i];
            if (e.fixtureA && e.fixtureB &&
                ((e.fixtureA == a && e.fixtureB == b) || (e.fixtureA == b && e.fixtureB == a)))
                return &e;
        }
        return nullptr;
    };
    int32_t found = 0, emptied = 0;
    for (int32_t step = 0; step < 20000; ++step) {
        b2Fixture *a = pick(), *b = pick();
        const uint32_t op = random() % 100;
        if (op < 50) {
            PhysicsContactEntry* before = search(a, b);
            const int32_t count = s.count;
            PhysicsContactEntry* e = s.FindOrAppend(a, b);
            if (before) {
                ASSERT_EQ(e, before) << step;
                ASSERT_EQ(s.count, count);
                ++found;
            } else {
                ASSERT_EQ(e, &s.entries[count]) << step;
                ASSERT_EQ(s.count, count + 1);
                ASSERT_EQ(e->manifoldCount, 0);
                ASSERT_TRUE(e->fixtureA == a && e->fixtureB == b);
            }
        } else if (op < 75) {
            ASSERT_EQ(s.Find(a, b), search(a, b)) << step;
        } else if (op < 93) {
            PhysicsContactEntry* top = s.count ? &s.entries[s.count - 1] : nullptr;
            ASSERT_EQ(s.Pop(), top);
            emptied += s.count == 0;
        } else if (op < 99) {
            s.ForgetFixture(a);
        } else {
            s.Clear();
        }
    }
    EXPECT_GT(found, 1000);
    EXPECT_GT(emptied, 100);
    // Appended without a look-up, a pair already listed is found at its newest entry.
    s.Clear();
    PhysicsContactEntry* first = s.Append(Fake(1), Fake(2));
    PhysicsContactEntry* second = s.Append(Fake(2), Fake(1));
    EXPECT_NE(first, second);
    EXPECT_EQ(s.Find(Fake(1), Fake(2)), second);
    // Null sides are kept but never found.
    s.Clear();
    s.Append(nullptr, Fake(3));
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.Find(nullptr, Fake(3)), nullptr);
    EXPECT_EQ(s.FindOrAppend(nullptr, Fake(3)), &s.entries[1]);
}

} // namespace
