/*
 * Checks how the array templates grow, shrink and release their elements. Recording helpers show
 * which elements are released and in what order, while the texts made with MemAlloc rely on a leak
 * check.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Files/Platform/cARRAY_STRUCTURE.h"
#include "Files/Platform/cArray.h"

namespace {

struct Tracked {
    explicit Tracked(std::vector<int>* log, int id) : log(log), id(id) {}
    // Logs its id on deletion; the log must outlive the object.
    ~Tracked() { log->push_back(id); }
    std::vector<int>* log;
    int id;
};

// Records which indices were released, so the release order of SetLength can be checked.
class RecordingArray : public cArray<int*> {
  public:
    std::vector<uint64_t> released;
    bool Release(uint64_t i) override {
        released.push_back(i);
        return cArray<int*>::Release(i);
    }
};

TEST(cArray, ShrinkReleasesTailAndGrowLeavesNulls) {
    RecordingArray a;
    int values[5] = {};
    a.SetLength(5);
    for (int i = 0; i < 5; ++i)
        a[i] = &values[i];
    a.SetLength(2);
    // The dropped tail is released from the lowest index up.
    EXPECT_EQ(a.released, (std::vector<uint64_t>{2, 3, 4}));
    EXPECT_EQ(a.length, 2u);
    EXPECT_EQ(a[1], &values[1]);
    a.SetLength(5);
    EXPECT_EQ(a[1], &values[1]);
    for (int i = 2; i < 5; ++i)
        EXPECT_EQ(a[i], nullptr);
    a.released.clear();
    a.SetLength(0);
    EXPECT_EQ(a.items, nullptr);
    // Null slots count too: Release is called for all five indices.
    EXPECT_EQ(a.released.size(), 5u);
    EXPECT_FALSE(a.Release(0)); // no items
}

TEST(cArray, OwningDeleteFreesDroppedAndRemainingElements) {
    std::vector<int> deleted;
    {
        cOwningArrayDelete<Tracked*> a;
        a.SetLength(4);
        for (int i = 0; i < 4; ++i)
            a[i] = new Tracked(&deleted, i);
        a.SetLength(3);
        EXPECT_EQ(deleted, std::vector<int>{3});
        EXPECT_TRUE(a.Release(1));
        EXPECT_EQ(a[1], nullptr);
        EXPECT_FALSE(a.Release(3)); // past the length
    }
    // Shrinking deleted 3 and Release deleted 1. The destructor then deletes 0 and 2; slot 1 is
    // already null and adds no second entry.
    EXPECT_EQ(deleted, (std::vector<int>{3, 1, 0, 2}));
}

TEST(cArray, OwningFreeFreesTexts) {
    // Leaks show under the sanitizer build.
    cOwningArrayFree<char*> a;
    a.SetLength(3);
    for (int i = 0; i < 3; ++i) {
        a[i] = static_cast<char*>(MemAlloc(8, __FILE__, __LINE__, true));
        strcpy(a[i], "text");
    }
    // Drops two texts here and leaves the last to the destructor.
    a.SetLength(1);
    EXPECT_STREQ(a[0], "text");
}

TEST(cARRAY_STRUCTURE, GrowZeroFillsAndZeroFrees) {
    cARRAY_STRUCTURE<int> a;
    a.SetLength(3);
    a[0] = 7;
    a.SetLength(6);
    EXPECT_EQ(a[0], 7);
    for (int i = 3; i < 6; ++i)
        EXPECT_EQ(a[i], 0);
    // A negative length acts as zero and also gives up the storage.
    a.SetLength(-1);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.items, nullptr);
}

} // namespace
