#include "Platform/IntMap.h"
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <vector>

namespace {

struct Record {
    int id;
};

std::vector<uint32_t>* g_removed = nullptr;
void RecordRemoval(uint32_t key, IntMapSlot<Record*>*) {
    if (g_removed) g_removed->push_back(key);
}

// Two keys whose hashes with bit 31 cleared are both 0 (the empty mark) and a pair of keys that
// differ only in bit 31 of their hash.
uint32_t KeyWithHashZero() {
    // 1 - k*C == 0 or 0x80000000 (mod 2^32); C is odd, so k = C^-1 * (1 - target).
    uint32_t c = 0x61C8864Fu, inv = c;
    for (int i = 0; i < 5; ++i)
        inv *= 2 - c * inv; // Newton: inverse mod 2^32
    return inv * 1u;        // target 0
}

TEST(IntMap, GrowThresholdAndGrowthPoint) {
    EXPECT_EQ(IntMapGrowThreshold(8), 4);
    EXPECT_EQ(IntMapGrowThreshold(16), 9);
    EXPECT_EQ(IntMapGrowThreshold(32), 19);
    IntMap<Record*> m;
    IntMap_Init(&m, 8);
    Record r[6];
    for (int i = 0; i < 5; ++i)
        IntMap_Insert(&m, (uint32_t)i, &r[i]);
    EXPECT_EQ(m.capacity, 8);
    IntMap_Insert(&m, 5u, &r[5]);
    EXPECT_EQ(m.capacity, 16);
    EXPECT_EQ(m.count, 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(*IntMap_FindValue(&m, (uint32_t)i), &r[i]);
    IntMap_ReleaseAll(&m);
}

TEST(IntMap, ReplaceRemoveAndCallback) {
    std::vector<uint32_t> removed;
    g_removed = &removed;
    IntMap<Record*> m;
    IntMap_Init(&m, 8);
    m.onRemove = RecordRemoval;
    Record a{1}, b{2};
    IntMap_Insert(&m, 0u, &a);           // key 0 is an ordinary key
    IntMap_Insert(&m, (uint32_t)-7, &a); // and so are negative ids
    IntMap_Insert(&m, 0u, &b);           // replaces: callback, count unchanged
    EXPECT_EQ(m.count, 2);
    EXPECT_EQ(*IntMap_FindValue(&m, 0u), &b);
    EXPECT_EQ(removed, std::vector<uint32_t>{0u});
    IntMap_Remove(&m, 12345u); // absent: nothing
    EXPECT_EQ(m.count, 2);
    IntMap_Remove(&m, (uint32_t)-7);
    EXPECT_EQ(m.count, 1);
    EXPECT_EQ(IntMap_Find(&m, (uint32_t)-7), nullptr);
    IntMap_ReleaseAll(&m);
    EXPECT_EQ(removed, (std::vector<uint32_t>{0u, (uint32_t)-7, 0u}));
    EXPECT_EQ(m.slots, nullptr);
    g_removed = nullptr;
}

TEST(IntMap, KeysWithCollidingOrEmptyMarkHashesStayDistinct) {
    uint32_t kZero = KeyWithHashZero();
    ASSERT_EQ(IntMap_HashInt(kZero) & 0x7FFFFFFFu, 0u);
    uint32_t kTwin = kZero ^ 0x80000000u; // IntMap_HashInt(kTwin) differs only in bit 31 (C is odd)
    ASSERT_EQ(IntMap_HashInt(kTwin) & 0x7FFFFFFFu, 0u);
    IntMap<Record*> m;
    IntMap_Init(&m, 8);
    Record a{1}, b{2};
    IntMap_Insert(&m, kZero, &a);
    EXPECT_EQ(IntMap_Find(&m, kTwin), nullptr); // same stored hash, different key
    IntMap_Insert(&m, kTwin, &b);
    EXPECT_EQ(m.count, 2);
    EXPECT_EQ(*IntMap_FindValue(&m, kZero), &a);
    EXPECT_EQ(*IntMap_FindValue(&m, kTwin), &b);
    IntMap_Remove(&m, kZero);
    EXPECT_EQ(IntMap_Find(&m, kZero), nullptr);
    EXPECT_EQ(*IntMap_FindValue(&m, kTwin), &b);
    IntMap_ReleaseAll(&m);
}

// Random inserts and removals checked against std::map: covers backward-shift removal in the
// middle of probe runs, growth, and replacement, over dense and sparse keys.
TEST(IntMap, MatchesReferenceMapUnderChurn) {
    for (uint32_t spread : {16u, 1000u, 0xFFFFFFFFu}) {
        std::mt19937 rng(spread);
        IntMap<intptr_t> m;
        IntMap_Init(&m, 1);
        std::map<uint32_t, intptr_t> ref;
        for (int step = 0; step < 20000; ++step) {
            uint32_t key = spread == 0xFFFFFFFFu ? rng() : rng() % spread;
            if (rng() % 3 == 0) {
                IntMap_Remove(&m, key);
                ref.erase(key);
            } else {
                IntMap_Insert(&m, key, (intptr_t)step);
                ref[key] = step;
            }
            ASSERT_EQ(m.count, (int32_t)ref.size());
        }
        for (auto& [k, v] : ref)
            ASSERT_EQ(*IntMap_FindValue(&m, k), v) << k;
        for (int i = 0; i < 1000; ++i) {
            uint32_t key = rng();
            auto* s = IntMap_Find(&m, key);
            ASSERT_EQ(s != nullptr, ref.count(key) == 1);
        }
        IntMap_ReleaseAll(&m);
    }
}

} // namespace
