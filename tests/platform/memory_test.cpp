/*
 * Exercises the allocator as a caller sees it: size classes, zero-filling, resizing, alignment,
 * statistics, failure, unknown pointers and use from several threads. Tests allocate, ask
 * MemFindBucket and MemIsTrackedBlock whether a block came from a pool or carries a header, then
 * free it and compare totals. The allocator's state lasts from test to test, so totals are
 * compared with a value read shortly before. Constants set by the build switch off checks that
 * need pools or detection of unknown pointers. Code that needs untouched pools or ends in a failed
 * assertion runs in a child process.
 */
#include "Platform/Bucket.h"
#include "Platform/MemoryManager.h"
#include "log_capture.h"
#include "support/sanitizer.h"
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#ifdef TEST_HAVE_ASAN
// The exhaustion test asks for more memory than exists; the sanitizer must answer null.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
#endif

namespace {

#ifdef RUNNER_MALLOC_ONLY
constexpr bool kPools = false;
#ifdef TEST_HAVE_ASAN
// Under the address sanitizer even the plain malloc build is expected to recognise a foreign
// pointer, so the unknown-pointer tests run there too.
constexpr bool kDetectsUnknown = true;
#else
constexpr bool kDetectsUnknown = false;
#endif
#else
constexpr bool kPools = true;
constexpr bool kDetectsUnknown = true;
#endif

// Made during static initialisation, before pool allocation is allowed.
void* g_earlyBlock = YYAlloc(24);

// Bytes of large blocks in use: the total less the pools' pages.
int64_t LargeBytesInUse() {
    int64_t pages = 0;
    if (kPools) {
        // Each size equals a pool's block size, so each request reaches a different pool. A pool
        // left out of this list would have its pages counted as large blocks.
        for (uint64_t size : {8u, 16u, 32u, 64u, 128u, 256u, 512u, 16384u}) {
            void* p = YYAlloc(size);
            const CBucketBase* pool = MemFindBucket(p);
            pages += pool->GetPageCount() * static_cast<int64_t>(pool->PageAllocationBytes());
            MemFree(p);
        }
    }
    // The total must be read after the loop. A probe above may add a page to its pool; that page
    // is then in both figures and cancels out, while a total read earlier would make the result
    // too low.
    return MemGetTotalInUse() - pages;
}

class MemoryTest : public ::testing::Test {
  protected:
    void SetUp() override { MemManagerInit(); }
};

TEST_F(MemoryTest, EarlyBlockCarriesHeaderAndFreesAfterPoolsAreAllowed) {
    ASSERT_NE(g_earlyBlock, nullptr);
    // 24 bytes would fit the 32-byte pool, so a null bucket shows that this block was made outside
    // the pools and has to be freed by its header, not by its size.
    EXPECT_EQ(MemFindBucket(g_earlyBlock), nullptr);
    EXPECT_TRUE(MemIsTrackedBlock(g_earlyBlock));
    const int64_t before = MemGetTotalInUse();
    MemFree(g_earlyBlock);
    g_earlyBlock = nullptr;
    if (kPools) {
        // A block with a header is counted by the bytes asked for, so the total falls by exactly
        // 24 and the header does not show.
        EXPECT_EQ(MemGetTotalInUse(), before - 24);
    }
    // After the pools are allowed the same size comes from a pool.
    void* p = YYAlloc(24);
    if (kPools) {
        ASSERT_NE(MemFindBucket(p), nullptr);
        EXPECT_EQ(MemFindBucket(p)->GetBlockSize(), 32);
    }
    MemFree(p);
}

TEST_F(MemoryTest, SizeClassesAndLargeBlocks) {
    // Sizes up to 512 round up to a power of two, at least 8: 17 gives 32 and 200 gives 256. Above
    // that only exactly 16384 has a pool, so 16383 and 16385 both get a header.
    struct Case {
        uint64_t size;
        int poolBlock; // 0: a large block with a header
    } cases[] = {{1, 8},     {8, 8},     {9, 16},  {16, 16},   {17, 32},       {33, 64},   {65, 128},
                 {200, 256}, {512, 512}, {513, 0}, {16383, 0}, {16384, 16384}, {16385, 0}, {100000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const int64_t before = MemGetTotalInUse();
        auto* p = static_cast<unsigned char*>(YYAlloc(c.size));
        ASSERT_NE(p, nullptr);
        for (uint64_t i = 0; i < c.size; ++i)
            ASSERT_EQ(p[i], 0) << "zero-filled";
        // Writing the full size proves that all of it is usable, and leaves the block dirty, so a
        // later request that gets the same memory back would show missing zeroing.
        memset(p, 0xAB, c.size);
        if (kPools) {
            CBucketBase* pool = MemFindBucket(p);
            if (c.poolBlock) {
                ASSERT_NE(pool, nullptr);
                EXPECT_EQ(pool->GetBlockSize(), c.poolBlock);
                EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.poolBlock, 0u)
                    << "pool blocks are aligned to their size";
                EXPECT_FALSE(MemIsTrackedBlock(p));
            } else {
                EXPECT_EQ(pool, nullptr);
                EXPECT_TRUE(MemIsTrackedBlock(p));
                // Exact totals are checked for large blocks only. A pool block changes the total
                // by a whole page or not at all, depending on whether its pool had a free block.
                EXPECT_EQ(MemGetTotalInUse(), before + static_cast<int64_t>(c.size));
                EXPECT_GE(MemGetPeakUsage(), static_cast<uint64_t>(MemGetTotalInUse()));
            }
        }
        MemFree(p);
        if (kPools && !c.poolBlock) {
            EXPECT_EQ(MemGetTotalInUse(), before);
        }
    }
    EXPECT_EQ(YYAlloc(0), nullptr);
    EXPECT_EQ(MemAllocRaw(0, __FILE__, __LINE__, true), nullptr);
    MemFree(nullptr);
}

TEST_F(MemoryTest, ReusedBlocksAreZeroedWhenAsked) {
    for (uint64_t size : {16u, 100u, 16384u, 3000u}) {
        SCOPED_TRACE(size);
        for (int round = 0; round < 4; ++round) {
            // Dirtying and freeing a block makes it likely that the next request of this size gets
            // the same memory. Sizes 16, 100 and 16384 come from pools and 3000 has a header, so
            // both kinds are covered.
            auto* dirty = static_cast<unsigned char*>(YYAllocNoZero(size));
            memset(dirty, 0xEE, size);
            MemFree(dirty);
            auto* p = static_cast<unsigned char*>(YYAlloc(size));
            for (uint64_t i = 0; i < size; ++i)
                ASSERT_EQ(p[i], 0);
            MemFree(p);
        }
    }
}

TEST_F(MemoryTest, ReallocCases) {
    auto pattern = [](unsigned char* p, size_t n) {
        // The values repeat only after 256 bytes, because 7 is odd, so a copy shifted by a few
        // bytes does not pass for the right one.
        for (size_t i = 0; i < n; ++i)
            p[i] = static_cast<unsigned char>(i * 7 + 3);
    };
    auto holdsPattern = [](const unsigned char* p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (p[i] != static_cast<unsigned char>(i * 7 + 3)) return false;
        return true;
    };
    struct Case {
        uint64_t from, to;
        int samePointer; // 1: the block is kept as it is; 0: a new block; -1: the C heap decides
    } cases[] = {
        {1000, 1000, 1},       // same size
        {40, 60, 0},           // a 64-byte pool block reports 64, which differs from 60
        {3000, 20000, -1},     // large grows (in place or moved by the C heap)
        {20000, 5000, -1},     // large shrinks and stays large
        {20000, 8u << 20, -1}, // large grows far (the heap may move its pages)
        {20000, 100, 0},       // large shrinks into a pool block
        {8, 600, 0},           // pool to large
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        auto* p = static_cast<unsigned char*>(YYAlloc(c.from));
        pattern(p, c.from);
        // Read after the first allocation, so c.from is already included and the later difference
        // is just to minus from: 20000 -> 5000 must give -15000.
        const int64_t large = LargeBytesInUse();
        auto* n = static_cast<unsigned char*>(YYRealloc(p, c.to));
        ASSERT_NE(n, nullptr);
        if (kPools) {
            if (c.samePointer >= 0) {
                EXPECT_EQ(n == p, c.samePointer == 1);
            }
            // Over 512 on both sides means two large blocks here, because no row uses 16384, which
            // has a pool of its own.
            if (c.from > 512 && c.to > 512) {
                // The large block's size is counted as it now is.
                EXPECT_TRUE(MemIsTrackedBlock(n));
                EXPECT_EQ(LargeBytesInUse() - large,
                          static_cast<int64_t>(c.to) - static_cast<int64_t>(c.from));
            }
        }
        const size_t kept = std::min(c.from, c.to);
        EXPECT_TRUE(holdsPattern(n, kept));
        // Starts at the size asked for, not at the block size. In 40 -> 60 the bytes 40 to 59 were
        // already part of the old 64-byte block and must still read as zero. Rows that shrink skip
        // the loop.
        for (size_t i = c.from; i < c.to; ++i)
            ASSERT_EQ(n[i], 0) << "grown bytes read as zero at " << i;
        MemFree(n);
    }
    if (kPools) {
        // A 40-byte request lives in a 64-byte block, so asking for 64 keeps it.
        void* p = YYAlloc(40);
        EXPECT_EQ(YYRealloc(p, 64), p);
        MemFree(p);
    }
    // Null grows from nothing, zero-filled; size 0 frees.
    auto* fresh = static_cast<unsigned char*>(YYRealloc(nullptr, 300));
    ASSERT_NE(fresh, nullptr);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(fresh[i], 0);
    const int64_t before = MemGetTotalInUse();
    void* big = YYAlloc(5000);
    // 5000 bytes have a header, so the free inside YYRealloc shows at once as a return to the
    // earlier total.
    EXPECT_EQ(YYRealloc(big, 0), nullptr);
    if (kPools) {
        EXPECT_EQ(MemGetTotalInUse(), before);
    }
    void* inPlace = fresh;
    // The call replaces the pointer in the variable it is given. From here on only inPlace is
    // valid; fresh may point to a block that is gone.
    MemReallocInPlace(&inPlace, 900, __FILE__, __LINE__);
    ASSERT_NE(inPlace, nullptr);
    MemFree(inPlace);
}

TEST_F(MemoryTest, AlignedBlocks) {
    for (int alignment : {1, 8, 16, 32, 64, 256, 4096}) {
        for (uint64_t size : {1u, 100u, 1000u, 20000u}) {
            SCOPED_TRACE(testing::Message() << "alignment " << alignment << " size " << size);
            const int64_t before = LargeBytesInUse();
            void* p = MemAllocAligned(size, alignment, __FILE__, __LINE__);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
            memset(p, 0x5A, size);
            // An aligned request may be served by a pool or get a header, depending on size and
            // alignment. The header check applies only when no pool owns the block.
            if (kPools && !MemFindBucket(p)) {
                EXPECT_TRUE(MemIsTrackedBlock(p));
            }
            // An aligned block must work with the ordinary realloc and free. Only the contents are
            // checked after growing, since the new block is not asked to keep the alignment.
            void* grown = YYRealloc(p, size + 50);
            ASSERT_NE(grown, nullptr);
            EXPECT_EQ(static_cast<unsigned char*>(grown)[size - 1], 0x5A);
            MemFree(grown);
            if (kPools) {
                EXPECT_EQ(LargeBytesInUse(), before);
            }
        }
    }
    EXPECT_EQ(MemAllocAligned(0, 16, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(MemAllocAligned(64, 24, __FILE__, __LINE__), nullptr) << "not a power of two";
}

TEST_F(MemoryTest, StatisticsAndDump) {
    void* big = YYAlloc(1 << 20);
    std::vector<std::pair<std::string, uint64_t>> figures;
    // The callback has no captures, so it converts to a plain function pointer; the vector travels
    // through the user argument instead.
    auto collect = [](void* user, const char* key, uint64_t value) {
        static_cast<decltype(figures)*>(user)->emplace_back(key, value);
    };
    {
        LogCapture log;
        MemDumpStats(collect, &figures, true);
        EXPECT_TRUE(log.Take().empty()) << "quiet prints nothing";
    }
    ASSERT_FALSE(figures.empty());
    EXPECT_EQ(figures[0].first, "totalUsed");
    EXPECT_GE(figures[0].second, uint64_t{1} << 20);
    EXPECT_EQ(figures.back().first, "peakUsage");
    EXPECT_GE(figures.back().second, figures[0].second);
    EXPECT_GE(MemGetLiveBytes(), uint64_t{1} << 20);
    {
        LogCapture log;
        MemDumpStats(nullptr, nullptr, false);
        const std::vector<std::string> lines = log.Take();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0].rfind("[out]Total memory used = ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(" bytes "), std::string::npos);
        EXPECT_NE(lines[0].find("MB\n"), std::string::npos);
        EXPECT_EQ(lines.back().rfind("[out]Peak memory used = ", 0), 0u) << lines.back();
    }
    const uint64_t live = MemGetLiveBytes();
    MemFree(big);
    // The slack of 4096 lets other small changes pass, so the figure must fall by at least 1044480
    // bytes. Both sides are sums because subtracting from an unsigned figure could wrap.
    EXPECT_LE(MemGetLiveBytes() + (uint64_t{1} << 20), live + 4096) << "freeing 1 MB lowers the live figure";

    // The figures are printed exactly in the documented format.
    LogCapture log;
    void* exact = YYAlloc(3 << 20);
    MemDumpStats(nullptr, nullptr, false);
    char expected[128];
    const uint64_t peak = MemGetPeakUsage();
    // The peak is read after the dump with no allocator call between them that could raise it, so
    // both use the same number. A peak of 3145728 would print as "3145728 (0x00300000) bytes
    // 3.00MB".
    snprintf(expected, sizeof expected, "[out]Peak memory used = %lld (0x%08llx) bytes %.2fMB\n",
             static_cast<long long>(peak), static_cast<unsigned long long>(peak), peak / 1024.0 / 1024.0);
    EXPECT_EQ(log.Take().back(), expected);
    MemFree(exact);
}

// The reporter is a plain function without a user argument, so the list it fills has to be global.
// It must point to a living vector for as long as CatchReport is installed.
std::vector<std::string>* g_reported;
void CatchReport(const char* text) {
    g_reported->push_back(std::string("[error]") + text);
}

TEST_F(MemoryTest, ExhaustionPrintsTotalsThenRaises) {
    std::vector<std::string> reported;
    g_reported = &reported;
    LogCapture log;
    MemSetErrorReporter(&CatchReport);
    const uint64_t huge = uint64_t{1} << 60;
    EXPECT_EQ(YYAlloc(huge), nullptr);
    EXPECT_EQ(MemAllocRaw(huge, __FILE__, __LINE__, false), nullptr) << "the raw form fails quietly";
    // The size is 2^64 - 9, so adding a header of nine bytes or more passes 2^64 and would leave a
    // tiny request if the sum were not checked.
    EXPECT_EQ(YYAlloc(~uint64_t{0} - 8), nullptr) << "a size whose header would wrap";
    // Removed before the first ASSERT, which returns from the test on failure. Otherwise a later
    // report would write through g_reported into a vector that no longer exists.
    MemSetErrorReporter(nullptr);
    const std::vector<std::string> lines = log.Take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("[out]Total memory used = ", 0), 0u) << "the totals come first";
    // The first and third requests report; the raw form between them adds nothing.
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0],
              "[error]Memory allocation failed: Attempting to allocate 1152921504606846976 bytes\n");
}

TEST_F(MemoryTest, UnknownPointersAreLoggedAndLeaked) {
    if (!kDetectsUnknown) GTEST_SKIP() << "plain malloc build cannot tell foreign pointers";
    // With the assertion on, the first bad pointer would end the process. The old setting is put
    // back at the end so that later tests are not affected.
    const bool previous = MemSetAssertOnUnknownPointer(false);
    // The pointer passed on is 128 bytes into this buffer, so a look at the bytes before it, where
    // a header would be, stays inside memory the test owns.
    auto* foreign = static_cast<unsigned char*>(malloc(256));
    memset(foreign, 0x11, 256);
    auto* poolBlock = static_cast<unsigned char*>(YYAlloc(64));
    void* freedTwice = YYAlloc(2000);
    MemFree(freedTwice);
    struct Case {
        const char* what;
        void* p;
    } cases[] = {
        {"foreign heap memory", foreign + 128},
        {"inside a block", poolBlock + 8},
#ifndef RUNNER_MALLOC_ONLY
        // Reading a freed block's header is only sound where the C heap keeps the memory mapped.
        {"a large block freed before", freedTwice},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t count = MemGetUnknownPointerCount();
        LogCapture log;
        MemFree(c.p);
        // Free and realloc are each counted once. The refused realloc returns null and hands out
        // no new block, so there is nothing to free afterwards.
        EXPECT_EQ(MemGetUnknownPointerCount(), count + 1);
        EXPECT_EQ(MemRealloc(c.p, 10, __FILE__, __LINE__), nullptr);
        EXPECT_EQ(MemGetUnknownPointerCount(), count + 2);
        const std::string text = log.Joined();
        EXPECT_NE(text.find("Why are we reallocing a block that we didn't alloc?!\n"), std::string::npos);
        EXPECT_NE(text.find("is leaked"), std::string::npos);
    }
    // Nothing was given away: the foreign memory and the pool block are intact and usable.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(foreign[i], 0x11);
    // This memory came from malloc and MemFree left it alone, so it goes back through free.
    free(foreign);
    MemFree(poolBlock);
    MemSetAssertOnUnknownPointer(previous);
}

TEST_F(MemoryTest, UnknownPointerFailsAssertionWhenEnabled) {
    if (!kDetectsUnknown) GTEST_SKIP() << "plain malloc build cannot tell foreign pointers";
    // The child process runs the test binary anew instead of continuing from a fork. The assertion
    // setting is changed only in that child, so nothing has to be restored here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static char storage[256];
    EXPECT_DEATH(
        {
            MemSetAssertOnUnknownPointer(true);
            MemFree(storage + 128);
        },
        "unknown pointer");
}

TEST_F(MemoryTest, WrappersAndManagedObjects) {
    char* copy = MemStrDup("kiln");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "kiln");
    MemFree(copy);
    EXPECT_EQ(MemStrDup(nullptr), nullptr);
    EXPECT_EQ(MemAllocArray(uint64_t{1} << 40, uint64_t{1} << 40), nullptr) << "count * size overflows";
    auto* array = static_cast<int*>(MemAllocArray(10, sizeof(int)));
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(array[i], 0);
    MemFreePlain(array);

    // The members have no initialisers, so plain new leaves them as the storage was. Reading 0
    // from them therefore tests the allocation, not the constructor.
    struct Managed : MemManaged {
        int64_t a, b;
    };
    // Storage is zero-filled before construction, even where the constructor leaves it alone.
    auto* m = new Managed;
    EXPECT_EQ(m->a, 0);
    EXPECT_EQ(m->b, 0);
    if (kPools) {
        EXPECT_NE(MemFindBucket(m), nullptr);
    }
    delete m;
}

TEST_F(MemoryTest, GrowByteBuffer) {
    MemByteBuffer buffer{nullptr, 0, 0};
    // The figures fit growth by half of the old capacity, rounded down: 15 gives 22 and 183 gives
    // 274. Where that is too little, the needed size grows by half instead: 22 + 100 = 122 gives
    // 183. The second step grows although 14 bytes already fit in 15.
    struct Step {
        uint32_t used, extra, capacityAfter;
    } steps[] = {{0, 10, 15}, {10, 4, 22}, {22, 100, 183}, {183, 1, 274}};
    for (const Step& s : steps) {
        buffer.used = s.used;
        // The test sets used itself and keeps it within the capacity of the step before. The first
        // step has no storage yet, so there is nothing to fill.
        if (buffer.data) memset(buffer.data, 0x42, buffer.used);
        ASSERT_TRUE(GrowByteBuffer(&buffer, s.extra));
        EXPECT_EQ(buffer.capacity, s.capacityAfter);
        for (uint32_t i = 0; i < s.used; ++i)
            ASSERT_EQ(buffer.data[i], 0x42);
    }
    // The buffer's storage belongs to the C heap, so it is released with free and not with
    // MemFree.
    free(buffer.data);
}

// In a fresh process: the first 9-byte request makes the 16-byte pool's first page and gets its last
// block; the page serves 16382 more before the next request adds a page.
int FirstPageOfSixteenBytePool() {
    // The caller is a plain TEST without the fixture, so the pools have to be set up here.
    MemManagerInit();
    char* first = static_cast<char*>(YYAlloc(9));
    CBucketBase* pool = MemFindBucket(first);
    // The return value becomes the exit code and names the step that failed: 1 for the wrong pool
    // or page count, 2 for the order of blocks, 3 for a second page too early, 4 for none at all.
    if (!pool || pool->GetBlockSize() != 16 || pool->GetPageCount() != 1) return 1;
    char* previous = first;
    // With the first block this takes 16383 blocks, or 262128 bytes, from one page. The blocks are
    // not freed, because the process exits right after.
    for (int i = 0; i < 16382; ++i) {
        char* next = static_cast<char*>(YYAlloc(16));
        if (next != previous - 16) return 2; // highest address first, same page
        previous = next;
    }
    if (pool->GetPageCount() != 1) return 3;
    YYAlloc(16);
    return pool->GetPageCount() == 2 ? 0 : 4;
}

TEST(MemoryDeathTest, FirstSmallRequestsFillOnePage) {
    if (!kPools) GTEST_SKIP() << "no pools in the plain malloc build";
    // Running the binary anew in the child keeps blocks taken by earlier tests out of the page
    // counts.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(FirstPageOfSixteenBytePool()), testing::ExitedWithCode(0), "");
}

// Blocks parked in a thread's cache count as free; when the thread ends they go back to the pool.
TEST_F(MemoryTest, LiveBytesFollowPoolBlocksAcrossThreads) {
    if (!kPools) GTEST_SKIP() << "no pools in the plain malloc build";
    std::vector<void*> warm;
    // Making and freeing these first gives the pool its pages before the baseline is read.
    for (int i = 0; i < 1000; ++i)
        warm.push_back(YYAlloc(16));
    for (void* p : warm)
        MemFree(p);
    const uint64_t before = MemGetLiveBytes();
    std::atomic<int> stage{0};
    uint64_t during = 0;
    std::thread worker([&] {
        std::vector<void*> mine;
        for (int i = 0; i < 100; ++i)
            mine.push_back(YYAlloc(16));
        // Stage 1 says that the worker holds its 100 blocks, and stage 2 that the main thread has
        // read the figure. Without this exchange the blocks could be freed before they are
        // measured.
        stage = 1;
        while (stage.load() != 2)
            std::this_thread::yield();
        for (void* p : mine)
            MemFree(p);
    });
    while (stage.load() != 1)
        std::this_thread::yield();
    during = MemGetLiveBytes();
    stage = 2;
    worker.join();
    // 100 blocks of 16 bytes make 1600.
    EXPECT_EQ(during, before + 1600);
    EXPECT_EQ(MemGetLiveBytes(), before);
}

// Several threads allocate, fill, check and free blocks of every kind; some blocks are freed by
// another thread than the one that made them. Every block must keep its contents, and when all
// are freed the totals return to where they were.
TEST_F(MemoryTest, ManyThreadsAllocateAndFree) {
    constexpr int kThreads = 6;
    const int kRounds = 20000;
    const int64_t before = LargeBytesInUse();
    struct Handoff {
        std::mutex lock;
        std::vector<std::pair<unsigned char*, size_t>> blocks;
    } handoff;
    std::atomic<int> corrupt{0};
    auto check = [&](unsigned char* p, size_t n) {
        // The tag follows from the size alone, so whichever thread frees a block can check it
        // without further data: 12 * 31 = 372, which is 116 as a byte.
        const unsigned char tag = static_cast<unsigned char>(n * 31);
        for (size_t i = 0; i < n; ++i)
            if (p[i] != tag) {
                corrupt.fetch_add(1);
                return;
            }
    };
    auto worker = [&](int seed) {
        // Fixed seeds give each thread the same sequence of random numbers on each run; only the
        // interleaving of the threads varies.
        std::mt19937 rng(seed);
        std::vector<std::pair<unsigned char*, size_t>> mine;
        // These sizes reach all eight pools, while 700 and 3000 take the path with a header.
        const size_t sizes[] = {1, 8, 12, 24, 40, 100, 200, 500, 512, 700, 16384, 3000};
        for (int r = 0; r < kRounds; ++r) {
            const int op = rng() % 10;
            // Of ten values, five allocate, three free, one hands a block over and one frees a
            // handed-over block. An empty list also allocates, so the branches that use mine have
            // an element to take.
            if (op < 5 || mine.empty()) {
                const size_t n = sizes[rng() % std::size(sizes)];
                auto* p = static_cast<unsigned char*>(YYAllocNoZero(n));
                if (!p) {
                    corrupt.fetch_add(1);
                    continue;
                }
                memset(p, static_cast<unsigned char>(n * 31), n);
                mine.emplace_back(p, n);
            } else if (op < 8) {
                const size_t i = rng() % mine.size();
                check(mine[i].first, mine[i].second);
                MemFree(mine[i].first);
                // The last entry fills the gap, which avoids shifting the rest; order does not
                // matter here.
                mine[i] = mine.back();
                mine.pop_back();
            } else if (op < 9) {
                std::lock_guard<std::mutex> lock(handoff.lock);
                handoff.blocks.push_back(mine.back());
                mine.pop_back();
            } else {
                std::lock_guard<std::mutex> lock(handoff.lock);
                if (!handoff.blocks.empty()) {
                    check(handoff.blocks.back().first, handoff.blocks.back().second);
                    MemFree(handoff.blocks.back().first);
                    handoff.blocks.pop_back();
                }
            }
        }
        for (auto& [p, n] : mine) {
            check(p, n);
            MemFree(p);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(worker, t + 1);
    // After the joins no other thread touches handoff.blocks, so the loop below needs no lock.
    for (std::thread& t : threads)
        t.join();
    for (auto& [p, n] : handoff.blocks) {
        check(p, n);
        MemFree(p);
    }
    EXPECT_EQ(corrupt.load(), 0);
    // Pool pages stay once made; every large block of the test is gone.
    EXPECT_EQ(LargeBytesInUse(), before);
    if (kPools) {
        // Counts add up, with the ended threads' cached blocks back in their pools.
        for (uint64_t size : {8u, 16u, 32u, 64u, 128u, 256u, 512u, 16384u}) {
            void* p = YYAlloc(size);
            CBucketBase* pool = MemFindBucket(p);
            ASSERT_NE(pool, nullptr);
            // Each block of each page must be either free or in use. A block lost in the cache of
            // an ended thread would make the sum too small.
            EXPECT_EQ(pool->GetFreeCount() + pool->GetUsedCount(),
                      pool->GetPageCount() * pool->BlocksPerPage())
                << "pool of " << size;
            pool->CheckFreeList();
            MemFree(p);
        }
    }
}

} // namespace
