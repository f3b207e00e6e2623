#include "Platform/Bucket.h"
#include "Platform/MemoryManager.h"
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Pools live for the whole run (their pages are never given back), so each test makes its own and
// keeps it reachable here.
std::vector<CBucketBase*>& LivePools() {
    static auto* pools = new std::vector<CBucketBase*>(); // never destroyed
    return *pools;
}
template <class Pool> Pool* NewPool() {
    auto* pool = new Pool();
    pool->Init();
    LivePools().push_back(pool);
    return pool;
}

uintptr_t Addr(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

void ExpectCountsAddUp(const CBucketBase& pool) {
    EXPECT_EQ(pool.GetFreeCount() + pool.GetUsedCount(), pool.GetPageCount() * pool.BlocksPerPage());
}

TEST(BucketTest, BlocksPerPageForEveryPoolShape) {
    struct Case {
        CBucketBase* pool;
        int blocks;
    } cases[] = {
        {NewPool<CBucket<8, 131072, true>>(), 16383},    {NewPool<CBucket<16, 262144, true>>(), 16383},
        {NewPool<CBucket<512, 2097152, true>>(), 4095},  {NewPool<CBucket<16384, 262144, true>>(), 15},
        {NewPool<CBucket<16, 1048576, false>>(), 65535}, {NewPool<CBucket<32768, 1048576, false>>(), 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pool->GetBlockSize());
        EXPECT_EQ(c.pool->BlocksPerPage(), c.blocks);
        void* block = c.pool->Alloc(false);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(Addr(block) % c.pool->GetBlockSize(), 0u) << "blocks are aligned to their size";
        EXPECT_EQ(c.pool->GetFreeCount(), c.blocks - 1);
        EXPECT_EQ(c.pool->GetUsedCount(), 1);
        EXPECT_TRUE(c.pool->Free(block));
        ExpectCountsAddUp(*c.pool);
    }
}

// The first request carves a page and hands out its last block; the page serves the rest of its
// blocks, highest address first, before a second page is made.
TEST(BucketTest, RegisteredPoolFillsOnePageBeforeTheNext) {
    auto* pool = NewPool<CBucket<16, 262144, true>>();
    void* first = pool->Alloc(false);
    ASSERT_NE(first, nullptr);
    const int32_t perPage = pool->BlocksPerPage();
    std::vector<void*> blocks{first};
    for (int i = 1; i < perPage; ++i) {
        blocks.push_back(pool->Alloc(false));
        ASSERT_EQ(Addr(blocks.back()), Addr(blocks[i - 1]) - 16) << "block " << i;
    }
    EXPECT_EQ(pool->GetPageCount(), 1);
    EXPECT_EQ(pool->GetFreeCount(), 0);
    const uintptr_t lowest = Addr(blocks.back());
    void* next = pool->Alloc(false);
    EXPECT_EQ(pool->GetPageCount(), 2);
    EXPECT_TRUE(Addr(next) < lowest || Addr(next) > Addr(first)) << "comes from a new page";
    ExpectCountsAddUp(*pool);

#ifndef RUNNER_MALLOC_ONLY
    // The page is known to the memory manager, so MemFree gives the block back to this pool.
    EXPECT_EQ(MemFindBucket(first), pool);
    EXPECT_EQ(MemFindBucket(next), pool);
    const int32_t used = pool->GetUsedCount();
    MemFree(first);
    EXPECT_EQ(pool->GetUsedCount(), used - 1);
    EXPECT_EQ(pool->Alloc(false), first) << "the last block freed is reused first";
#endif
    for (void* b : blocks)
        pool->Free(b);
    pool->Free(next);
    ExpectCountsAddUp(*pool);
    pool->CheckFreeList();
}

TEST(BucketTest, InterpreterStackPool) {
    auto* pool = NewPool<CBucket<32768, 1048576, false>>();
    auto* top = static_cast<unsigned char*>(pool->Alloc(false));
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(pool->GetFreeCount(), 30);
    EXPECT_EQ(pool->GetUsedCount(), 1);
    // A new block not asked to be cleared reads 0x78 after its first word.
    for (int i = sizeof(void*); i < 32768; ++i)
        ASSERT_EQ(top[i], kBucketFillByte) << i;
    EXPECT_EQ(MemFindBucket(top), nullptr) << "standalone pages are not in the page table";
    uintptr_t lowest = Addr(top);
    for (int i = 0; i < 30; ++i) {
        void* b = pool->Alloc(false);
        ASSERT_LT(Addr(b), lowest) << "highest block first";
        lowest = Addr(b);
    }
    EXPECT_EQ(pool->GetPageCount(), 1);
    memset(top, 0x33, 32768);
    ASSERT_TRUE(pool->Free(top));
    auto* again = static_cast<unsigned char*>(pool->Alloc(true));
    ASSERT_EQ(again, top);
    for (int i = 0; i < 32768; ++i)
        ASSERT_EQ(again[i], 0) << "cleared when asked";
    pool->Alloc(false);
    EXPECT_EQ(pool->GetPageCount(), 2);
    ExpectCountsAddUp(*pool);
}

TEST(BucketTest, StandalonePoolRefusesForeignBlocks) {
    auto* slots = NewPool<CBucket<16, 1048576, false>>();
    auto* other = NewPool<CBucket<16, 1048576, false>>();
    auto* block = static_cast<char*>(slots->Alloc(false));
    other->Alloc(false);
    int32_t freeBefore = other->GetFreeCount();
    struct Case {
        const char* what;
        void* p;
    } cases[] = {
        {"a block of another pool", block}, {"inside a block", block + 4}, {"the stack", &freeBefore}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(other->Free(c.p));
        EXPECT_EQ(other->GetFreeCount(), freeBefore);
    }
    EXPECT_FALSE(slots->Free(block + 4));
    EXPECT_TRUE(slots->Free(block));
    ExpectCountsAddUp(*slots);
    ExpectCountsAddUp(*other);
}

TEST(BucketTest, ChainsMoveBlocksAndKeepCounts) {
    auto* pool = NewPool<CBucket<64, 524288, true>>();
    void* head = nullptr;
    ASSERT_EQ(pool->AllocChain(10, &head), 10);
    EXPECT_EQ(pool->GetUsedCount(), 10);
    void* tail = head;
    int n = 1;
    while (*static_cast<void**>(tail)) {
        tail = *static_cast<void**>(tail);
        ++n;
    }
    EXPECT_EQ(n, 10) << "the chain ends with a null link";
    pool->FreeChain(head, tail, n);
    EXPECT_EQ(pool->GetUsedCount(), 0);
    ExpectCountsAddUp(*pool);
    pool->CheckFreeList();

    // A chain given back is handed out whole again; a longer one than asked joins the free list,
    // and single blocks come from kept chains when the free list is empty.
    void* again = nullptr;
    ASSERT_EQ(pool->AllocChain(10, &again), 10);
    EXPECT_EQ(again, head);
    pool->FreeChain(again, tail, 10);
    void* shorter = nullptr;
    ASSERT_EQ(pool->AllocChain(4, &shorter), 4);
    int links = 1;
    for (void* b = shorter; *static_cast<void**>(b); b = *static_cast<void**>(b))
        ++links;
    EXPECT_EQ(links, 4);
    EXPECT_EQ(pool->GetUsedCount(), 4);
    ExpectCountsAddUp(*pool);
    pool->CheckFreeList();
    std::vector<void*> all;
    while (pool->GetFreeCount() > 0)
        all.push_back(pool->Alloc(false));
    EXPECT_EQ(pool->GetPageCount(), 1) << "kept chains are used before a new page";
    ExpectCountsAddUp(*pool);
}

#ifndef RUNNER_MALLOC_ONLY
// Another thread's look-up of an address in a page being added (a free on the collector's thread while the
// main thread's pool grows) reads the page's header the moment the page map names the page: the header
// must be written by then. One block a page, so every request adds a page; the looking thread probes the
// addresses just above the newest block, where the next page lands.
TEST(BucketTest, APageIsKnownOnlyWithItsHeader) {
    auto* pool = NewPool<CBucket<32768, 65536, true>>();
    std::atomic<uintptr_t> newest{Addr(pool->Alloc(false))};
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread looker([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            const uintptr_t from = newest.load(std::memory_order_relaxed);
            for (uintptr_t a = from; a < from + (1u << 20); a += 4096) {
                CBucketBase* found = MemFindBucket(reinterpret_cast<void*>(a));
                if (found && found != pool && !found->IsRegistered()) wrong.fetch_add(1);
            }
        }
    });
    for (int i = 0; i < 400; ++i)
        newest.store(Addr(pool->Alloc(false)), std::memory_order_relaxed);
    stop = true;
    looker.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(pool->GetPageCount(), 401);
}
#endif

TEST(BucketDeathTest, StrayFreeBlockEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto* pool = NewPool<CBucket<16, 1048576, false>>();
    auto* block = static_cast<void**>(pool->Alloc(false));
    static void* stray[2];
    EXPECT_DEATH(
        {
            pool->Free(block);
            *block = stray; // a corrupted link
            pool->CheckFreeList();
        },
        "Corrupt block pool");
    // The same inside a chain kept whole.
    auto* chained = NewPool<CBucket<16, 1048576, false>>();
    void* head = nullptr;
    ASSERT_EQ(chained->AllocChain(3, &head), 3);
    void* tail = *static_cast<void**>(*static_cast<void**>(head));
    EXPECT_DEATH(
        {
            chained->FreeChain(head, tail, 3);
            *static_cast<void**>(head) = stray;
            chained->CheckFreeList();
        },
        "Corrupt block pool");
}

} // namespace
