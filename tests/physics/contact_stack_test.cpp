// The contact list on its own: growth that keeps entries, lookup in either fixture order, last-in first-out,
// forgetting fixtures, and point indexes running across the stored manifolds.
#include <gtest/gtest.h>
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
    s.ForgetFixture(Fake(107));
    EXPECT_EQ(s.Find(Fake(7), Fake(107)), nullptr);
    EXPECT_EQ(s.entries[6].fixtureA, Fake(7));
    EXPECT_EQ(s.entries[6].fixtureB, nullptr);
    EXPECT_EQ(s.Pop()->fixtureA, Fake(25));
    EXPECT_EQ(s.Pop()->fixtureA, Fake(24));
    EXPECT_EQ(s.Find(Fake(24), Fake(124)), nullptr) << "a popped entry is no longer found";
    EXPECT_NE(s.Find(Fake(23), Fake(123)), nullptr);
    s.Clear();
    EXPECT_EQ(s.Pop(), nullptr);
    EXPECT_EQ(s.Find(Fake(23), Fake(123)), nullptr);
}

TEST(PhysicsContactStack, PointIndexesRunAcrossManifolds) {
    PhysicsContactEntry e{};
    e.manifoldCount = 3;
    e.manifolds[0].pointCount = 2;
    e.manifolds[1].pointCount = 0;
    e.manifolds[2].pointCount = 1;
    EXPECT_EQ(e.PointCount(), 3);
    const int32_t expected[][2] = {{0, 0}, {0, 1}, {2, 0}};
    for (int32_t i = 0; i < 3; ++i) {
        int32_t slot = -1, point = -1;
        ASSERT_TRUE(e.FindPoint(i, &slot, &point)) << i;
        EXPECT_EQ(slot, expected[i][0]) << i;
        EXPECT_EQ(point, expected[i][1]) << i;
    }
    int32_t slot, point;
    EXPECT_FALSE(e.FindPoint(3, &slot, &point));
    EXPECT_FALSE(e.FindPoint(-1, &slot, &point));
}

} // namespace
