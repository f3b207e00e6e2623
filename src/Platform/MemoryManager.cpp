#include "Platform/MemoryManager.h"
#include "Files/Code/Code_Error.h"
#include "Platform/Bucket.h"
#include "Platform/Mutex.h"
#include "Platform/PlatformLog.h"
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <pthread.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define MEM_HAVE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEM_HAVE_ASAN 1
#endif
#endif
#ifdef MEM_HAVE_ASAN
// From the sanitizer run-time: whether p is the start of a live block of its allocator.
extern "C" int __sanitizer_get_ownership(const volatile void* p);
extern "C" void* __asan_region_is_poisoned(void* p, size_t size);
#endif

namespace {

// ---------------------------------------------------------------------------------------------
// Shared by both builds: statistics, reporting, settings.

std::atomic<int64_t> g_totalInUse{0};
std::atomic<uint64_t> g_peakUsage{0};
std::atomic<uint64_t> g_unknownPointers{0};
#ifdef NDEBUG
std::atomic<bool> g_assertOnUnknown{false};
#else
std::atomic<bool> g_assertOnUnknown{true};
#endif

void DefaultErrorReporter(const char* text) {
    RaiseScriptError("%s", text);
}
std::atomic<MemErrorReporter> g_errorReporter{&DefaultErrorReporter};
// Address space held back from the start and given back once running code is stopped for want of
// memory, so the game that ran out can still end cleanly (its clean-up events, the first run of
// their code, the shutdown).
std::atomic<void*> g_exhaustionReserve{nullptr};
constexpr size_t kExhaustionReserveBytes = 16u << 20;

constexpr int kMaxFreeBytesSources = 8;
std::atomic<uint64_t (*)()> g_freeBytesSources[kMaxFreeBytesSources];

uint64_t ExtraFreeBytes() {
    uint64_t bytes = 0;
    for (auto& source : g_freeBytesSources)
        if (auto fn = source.load(std::memory_order_acquire)) bytes += fn();
    return bytes;
}

Mutex& HeapLock() {
    // Made on first use and never destroyed: allocations may still be freed during process exit.
    static Mutex* lock = new Mutex("MemoryManagerMutex");
    return *lock;
}

// Lock-free: every large block made or freed counts here, and a string grown by joins makes and frees one
// per join. The peak only ever rises, whichever thread's total is the higher.
void AddToTotal(int64_t bytes) {
    const int64_t total = g_totalInUse.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    if (bytes <= 0 || total <= 0) return;
    uint64_t peak = g_peakUsage.load(std::memory_order_relaxed);
    while (
        static_cast<uint64_t>(total) > peak &&
        !g_peakUsage.compare_exchange_weak(peak, static_cast<uint64_t>(total), std::memory_order_relaxed)) {
    }
}

// An unknown pointer is not ours to give to the C heap: freeing it could corrupt the heap, so it
// is logged and leaked. A debug build stops there so the caller's fault is found.
void ReportUnknownPointer(const char* message, const void* p) {
    g_unknownPointers.fetch_add(1, std::memory_order_relaxed);
    PlatformLog(PlatformLogChannel::Debug, "%s", message);
    PlatformLog(PlatformLogChannel::Debug, "Block %p was not allocated by the memory manager and is leaked\n",
                p);
    if (g_assertOnUnknown.load(std::memory_order_relaxed)) {
        fprintf(stderr, "Assertion failed: unknown pointer %p given to the memory manager\n", p);
        abort();
    }
}

constexpr const char* kUnknownFreeMessage = "Why are we freeing a block that we didn't alloc?!\n";
constexpr const char* kUnknownReallocMessage = "Why are we reallocing a block that we didn't alloc?!\n";

void PrintStatsLine(const char* format, uint64_t value) {
    PlatformLog(PlatformLogChannel::Output, format, static_cast<long long>(value),
                static_cast<unsigned long long>(value), static_cast<double>(value) / 1024.0 / 1024.0);
}

} // namespace

// -------------------------------------------------------------------------------------------------
#ifdef RUNNER_MALLOC_ONLY
// Every block straight from the C heap so that the sanitizers track each one. The total counts
// the usable size of every live block.

namespace {
bool IsHeapBlock(const void* p) {
#ifdef MEM_HAVE_ASAN
    return __sanitizer_get_ownership(p) != 0;
#else
    (void)p;
    return true;
#endif
}
} // namespace

void* MemAllocRaw(uint64_t size, const char*, int, bool zero) {
    if (size == 0 || size > SIZE_MAX / 2) return nullptr;
    void* p = zero ? calloc(1, size) : malloc(size);
    if (p) AddToTotal(static_cast<int64_t>(malloc_usable_size(p)));
    return p;
}

void* MemAllocAligned(uint64_t size, int alignment, const char*, int) {
    if (size == 0 || alignment <= 0 || (alignment & (alignment - 1)) != 0) return nullptr;
    void* p = nullptr;
    const size_t a =
        static_cast<size_t>(alignment) < sizeof(void*) ? sizeof(void*) : static_cast<size_t>(alignment);
    if (posix_memalign(&p, a, size) != 0) return nullptr;
    AddToTotal(static_cast<int64_t>(malloc_usable_size(p)));
    return p;
}

void MemFree(void* p) {
    if (!p) return;
    if (!IsHeapBlock(p)) {
        ReportUnknownPointer(kUnknownFreeMessage, p);
        return;
    }
    AddToTotal(-static_cast<int64_t>(malloc_usable_size(p)));
    free(p);
}

void* MemRealloc(void* p, uint64_t size, const char* file, int line) {
    if (!p) return MemAlloc(size, file, line, true);
    if (size > MemRequestLimit()) {
        MemReportExhaustion(size);
        return nullptr;
    }
    if (!IsHeapBlock(p)) {
        ReportUnknownPointer(kUnknownReallocMessage, p);
        return nullptr;
    }
    if (size == 0) {
        MemFree(p);
        return nullptr;
    }
    const size_t old = malloc_usable_size(p);
    void* n = size > SIZE_MAX / 2 ? nullptr : realloc(p, size);
    if (!n) return nullptr;
    const size_t now = malloc_usable_size(n);
    if (now > old) memset(static_cast<char*>(n) + old, 0, now - old); // grown bytes read as zero
    AddToTotal(static_cast<int64_t>(now) - static_cast<int64_t>(old));
    return n;
}

void MemManagerInit() {
    HeapLock();
}
bool MemIsTrackedBlock(const void* p) {
    return p && IsHeapBlock(p);
}
CBucketBase* MemFindBucket(const void*) {
    return nullptr;
}
uint64_t MemGetBucketFreeBytes() {
    return ExtraFreeBytes();
}
void* MemBucketAlloc(uint64_t, bool) {
    return nullptr;
}
bool MemRegisterPoolPage(void*, uint64_t, CBucketBase*) {
    return true;
}

#else
// -------------------------------------------------------------------------------------------------
// The pooled, tracked allocator.

namespace {

constexpr uint32_t kMarkerA = 0xDEADC0DE;
constexpr uint32_t kMarkerB = 0xBAADB00B;
constexpr uint32_t kAlignTag = 0x1234ABCD;
constexpr uint64_t kHeaderBytes = 32;

// The 32 bytes in front of every large block. The rest of the header after the second marker is
// zero except that the high half of the size is kept there, so blocks of 4 GB and more still
// free and reallocate with their true size.
struct MemBlockHeader {
    uint64_t zero0;
    uint32_t size;
    uint32_t markerA;
    uint32_t markerB;
    uint32_t sizeHigh;
    uint32_t zero1;
    uint32_t zero2;
};
static_assert(sizeof(MemBlockHeader) == kHeaderBytes, "large-block header is 32 bytes");

MemBlockHeader* HeaderOf(const void* p) {
    return reinterpret_cast<MemBlockHeader*>(const_cast<char*>(static_cast<const char*>(p)) - kHeaderBytes);
}
// Whether the n bytes at p may be read. Telling a foreign pointer from ours reads the words in
// front of it; under the address checker those can be a poisoned neighbour or freed memory, and
// such words never belong to a live block of ours.
bool MayRead(const void* p, size_t n) {
#ifdef MEM_HAVE_ASAN
    return __asan_region_is_poisoned(const_cast<void*>(p), n) == nullptr;
#else
    (void)p;
    (void)n;
    return true;
#endif
}

bool HasValidHeader(const void* p) {
    const MemBlockHeader* h = HeaderOf(p);
    if (!MayRead(h, sizeof(MemBlockHeader))) return false;
    return h->markerA == kMarkerA && h->markerB == kMarkerB;
}
uint64_t HeaderSize(const MemBlockHeader* h) {
    return (static_cast<uint64_t>(h->sizeHigh) << 32) | h->size;
}

// When p carries the words of an aligned allocation, the start of the underlying block.
void* AlignedBase(const void* p) {
    const uint32_t* words = static_cast<const uint32_t*>(p);
    if (!MayRead(words - 2, 2 * sizeof(uint32_t))) return nullptr;
    if (words[-2] != kAlignTag || (words[-1] & 0x80000000u) == 0) return nullptr;
    return const_cast<char*>(static_cast<const char*>(p)) - (words[-1] & 0x7FFFFFFFu);
}

std::atomic<bool> g_poolsAllowed{false};
std::atomic<bool> g_poolsReady{false};
CBucketBase* g_pools[kMemPoolCount];
constexpr uint32_t kPoolBlockSize[kMemPoolCount] = {8, 16, 32, 64, 128, 256, 512, 16384};

// Stripe locks for MemFree and MemRealloc of large blocks, by address.
constexpr int kStripeCount = 32;
std::atomic<bool> g_stripesReady{false};
Mutex* g_stripes[kStripeCount];

Mutex& StripeFor(const void* p) {
    if (!g_stripesReady.load(std::memory_order_acquire)) {
        MutexGuard guard(HeapLock());
        if (!g_stripesReady.load(std::memory_order_relaxed)) {
            for (auto& stripe : g_stripes)
                stripe = new Mutex("MemoryManagerReallocMutex");
            g_stripesReady.store(true, std::memory_order_release);
        }
    }
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    return *g_stripes[(((a >> 8) ^ a) * 7) & (kStripeCount - 1)];
}

// ---- Page map ---------------------------------------------------------------------------------
// Which pool page an address lies in, readable without a lock: pool frees look it up on every
// call. The address space is cut into 64 KB granules; a granule's entry names the (at most two)
// pool pages that overlap it (every page is larger than a granule). Entries are written once,
// under the heap lock, and pages are never given back, so readers only need acquire loads.
constexpr int kGranuleBits = 16;
constexpr int kLeafBits = 16;
constexpr int kTopBits = 16; // 16 + 16 + 16 = 48-bit addresses
struct PageMapLeaf {
    std::atomic<uintptr_t> slot[1u << kLeafBits][2];
};
std::atomic<PageMapLeaf*> g_pageMap[1u << kTopBits];

// An entry is the page's start (16-byte aligned) with the low four bits naming the memory
// manager's size class + 1, or 0 for another registered pool, whose size the page header gives.
constexpr uint32_t kPoolPageBytes[kMemPoolCount] = {131072, 262144,  262144,  524288,
                                                    524288, 1048576, 2097152, 262144};
constexpr uintptr_t kEntryTagMask = 15;

constexpr uint64_t PageAllocationBytes(int c) {
    return 16 + uint64_t{kPoolPageBytes[c]} + kPoolBlockSize[c];
}
// Bytes from a page's first block to the end of its last, per class.
constexpr auto kBlockSpan = [] {
    std::array<uint64_t, kMemPoolCount> span{};
    for (int c = 0; c < kMemPoolCount; ++c)
        span[c] = uint64_t{kPoolPageBytes[c] / kPoolBlockSize[c] - 1} * kPoolBlockSize[c];
    return span;
}();

inline bool PageContains(uintptr_t entry, uintptr_t a) {
    const uintptr_t page = entry & ~kEntryTagMask;
    if (!page || a < page) return false;
    const uintptr_t tag = entry & kEntryTagMask;
    const uint64_t bytes = tag ? PageAllocationBytes(static_cast<int>(tag - 1))
                               : reinterpret_cast<const BucketPageHeader*>(page)->pool->PageAllocationBytes();
    return a - page < bytes;
}

// The page-map entry of the pool page holding address a, or 0.
inline uintptr_t FindPageEntry(uintptr_t a) {
    if (a >> (kGranuleBits + kLeafBits + kTopBits)) return 0;
    const PageMapLeaf* leaf = g_pageMap[a >> (kGranuleBits + kLeafBits)].load(std::memory_order_acquire);
    if (!leaf) return 0;
    const auto& entry = leaf->slot[(a >> kGranuleBits) & ((1u << kLeafBits) - 1)];
    const uintptr_t first = entry[0].load(std::memory_order_acquire);
    if (PageContains(first, a)) return first;
    const uintptr_t second = entry[1].load(std::memory_order_acquire);
    return PageContains(second, a) ? second : 0;
}

// The pool page holding address a, or 0.
inline uintptr_t FindPage(uintptr_t a) {
    return FindPageEntry(a) & ~kEntryTagMask;
}

// True when a is a block start of page in size class c (the pool geometry, without the pool).
inline bool IsClassBlock(int c, uintptr_t page, uintptr_t a) {
    const uintptr_t size = kPoolBlockSize[c];
    const uintptr_t first = (page + 16 + size) & ~(size - 1);
    const uintptr_t offset = a - first;
    return a >= first && offset < kBlockSpan[c] && (offset & (size - 1)) == 0;
}

// ---- Thread caches ----------------------------------------------------------------------------
// Each thread keeps a short stack of free blocks per size class, so that the common allocation
// and free take no lock at all; blocks move between a cache and its pool in chains, under the
// pool's lock. Blocks in a cache count as used by the pool and as free in the statistics.
constexpr int kChainLength[kMemPoolCount] = {128, 128, 128, 128, 64, 64, 32, 2};

// Cache-line aligned: caches of different threads must not share a line.
struct alignas(64) ThreadCache {
    void* head[kMemPoolCount];
    int32_t count[kMemPoolCount];
    std::atomic<int32_t> held[kMemPoolCount]; // copy of count for the statistics readers
    ThreadCache* prev;
    ThreadCache* next;
};

// Initial-exec: the runner is linked into executables, never loaded as a plug-in, so the cache
// pointer is one load from the thread pointer.
__attribute__((tls_model("initial-exec"))) thread_local ThreadCache* t_cache = nullptr;
ThreadCache* g_caches = nullptr; // every live cache, under the heap lock
pthread_key_t g_cacheKey;

__attribute__((noinline)) void ReturnChain(ThreadCache* cache, int c, int n) {
    void* head = cache->head[c];
    void* tail = head;
    for (int i = 1; i < n; ++i)
        tail = *static_cast<void**>(tail);
    cache->head[c] = *static_cast<void**>(tail);
    cache->count[c] -= n;
    cache->held[c].store(cache->count[c], std::memory_order_relaxed);
    g_pools[c]->FreeChain(head, tail, n);
}

void DestroyThreadCache(void* p) {
    auto* cache = static_cast<ThreadCache*>(p);
    for (int c = 0; c < kMemPoolCount; ++c)
        if (cache->count[c] > 0) ReturnChain(cache, c, cache->count[c]);
    {
        MutexGuard guard(HeapLock());
        if (cache->prev)
            cache->prev->next = cache->next;
        else
            g_caches = cache->next;
        if (cache->next) cache->next->prev = cache->prev;
    }
    if (t_cache == cache) t_cache = nullptr;
    free(cache);
}

ThreadCache* MakeThreadCache() {
    auto* cache = static_cast<ThreadCache*>(aligned_alloc(alignof(ThreadCache), sizeof(ThreadCache)));
    if (!cache) return nullptr;
    memset(static_cast<void*>(cache), 0, sizeof(ThreadCache));
    {
        MutexGuard guard(HeapLock());
        cache->next = g_caches;
        if (g_caches) g_caches->prev = cache;
        g_caches = cache;
    }
    // The key's destructor gives the blocks back when the thread ends.
    pthread_setspecific(g_cacheKey, cache);
    t_cache = cache;
    return cache;
}

void CreatePools() {
    MutexGuard guard(HeapLock());
    if (g_poolsReady.load(std::memory_order_relaxed)) return;
    g_pools[0] = new CBucket<8, 131072, true>();
    g_pools[1] = new CBucket<16, 262144, true>();
    g_pools[2] = new CBucket<32, 262144, true>();
    g_pools[3] = new CBucket<64, 524288, true>();
    g_pools[4] = new CBucket<128, 524288, true>();
    g_pools[5] = new CBucket<256, 1048576, true>();
    g_pools[6] = new CBucket<512, 2097152, true>();
    g_pools[7] = new CBucket<16384, 262144, true>();
    for (int c = 0; c < kMemPoolCount; ++c) {
        g_pools[c]->Init();
        g_pools[c]->SetSizeClass(c);
    }
    pthread_key_create(&g_cacheKey, &DestroyThreadCache);
    g_poolsReady.store(true, std::memory_order_release);
}

// Frees a pool block: into this thread's cache for our pools, else straight to its pool.
void FreePoolBlock(CBucketBase* pool, void* p) {
    const int c = pool->SizeClass();
    if (c < 0) {
        pool->Free(p);
        return;
    }
    ThreadCache* cache = t_cache ? t_cache : MakeThreadCache();
    if (!cache) {
        pool->Free(p);
        return;
    }
    *static_cast<void**>(p) = cache->head[c];
    cache->head[c] = p;
    Bucket_PoisonFreeBlock(p, kPoolBlockSize[c]);
    const int32_t count = ++cache->count[c];
    cache->held[c].store(count, std::memory_order_relaxed);
    if (count >= 2 * kChainLength[c]) ReturnChain(cache, c, kChainLength[c]);
}

// What p is: a pool block (pool set), a large block (header set) or neither.
struct BlockInfo {
    CBucketBase* pool = nullptr;
    void* poolBlock = nullptr;
    MemBlockHeader* header = nullptr;
    uint64_t offset = 0; // from the underlying block to p, for aligned blocks
};

BlockInfo Classify(void* p) {
    BlockInfo info;
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    if (const uintptr_t page = FindPage(a)) {
        auto* pool = reinterpret_cast<BucketPageHeader*>(page)->pool;
        if (pool->IsBlockOfPage(reinterpret_cast<void*>(page), p)) {
            info.pool = pool;
            info.poolBlock = p;
            return info;
        }
    }
    if (void* base = AlignedBase(p)) {
        const uintptr_t b = reinterpret_cast<uintptr_t>(base);
        if (const uintptr_t page = FindPage(b)) {
            auto* pool = reinterpret_cast<BucketPageHeader*>(page)->pool;
            if (pool->IsBlockOfPage(reinterpret_cast<void*>(page), base)) {
                info.pool = pool;
                info.poolBlock = base;
                info.offset = a - b;
                return info;
            }
        } else if (HasValidHeader(base)) {
            info.header = HeaderOf(base);
            info.offset = a - b;
            return info;
        }
    }
    if (HasValidHeader(p)) info.header = HeaderOf(p);
    return info;
}

void FreeLargeBlock(MemBlockHeader* header) {
    const uint64_t size = HeaderSize(header);
    // Clear the markers so that a second free of the same block is recognised as foreign.
    header->markerA = 0;
    header->markerB = 0;
    AddToTotal(-static_cast<int64_t>(size));
    free(header);
}

} // namespace

bool MemRegisterPoolPage(void* page, uint64_t bytes, CBucketBase* pool) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(page);
    if (start & kEntryTagMask) {
        // The C heap hands out 16-byte aligned memory, and a page starts 32 bytes into its block.
        fprintf(stderr, "Memory manager: pool page %p is not 16-byte aligned\n", page);
        abort();
    }
    const uintptr_t entryValue = start | static_cast<uintptr_t>(pool->SizeClass() + 1);
    const uintptr_t last = start + bytes - 1;
    MutexGuard guard(HeapLock());
    // The map's leaves first: with memory used up a leaf may not be had, and then the page is
    // refused whole (its allocation fails as any other would) before any entry names it.
    for (uintptr_t top = start >> kGranuleBits >> kLeafBits; top <= last >> kGranuleBits >> kLeafBits;
         ++top) {
        if (top >> kTopBits) {
            fprintf(stderr, "Memory manager: pool page %p lies outside the addressable range\n", page);
            abort();
        }
        if (g_pageMap[top].load(std::memory_order_acquire)) continue;
        auto* leaf = static_cast<PageMapLeaf*>(calloc(1, sizeof(PageMapLeaf)));
        if (!leaf) return false;
        g_pageMap[top].store(leaf, std::memory_order_release);
    }
    for (uintptr_t g = start >> kGranuleBits; g <= last >> kGranuleBits; ++g) {
        PageMapLeaf* leaf = g_pageMap[g >> kLeafBits].load(std::memory_order_acquire);
        auto& entry = leaf->slot[g & ((1u << kLeafBits) - 1)];
        auto& slot = entry[0].load(std::memory_order_relaxed) == 0 ? entry[0] : entry[1];
        if (slot.load(std::memory_order_relaxed) != 0) {
            // Pages are larger than a granule, so no granule can touch three of them.
            fprintf(stderr, "Memory manager: page map entry for %p is full\n", page);
            abort();
        }
        slot.store(entryValue, std::memory_order_release);
    }
    return true;
}

namespace {
// The rare part of a pool allocation: the pools or this thread's cache do not exist yet, or the
// cache has run dry and takes a chain of blocks from the pool.
__attribute__((noinline)) void* PoolAllocSlow(int c) {
    if (!g_poolsReady.load(std::memory_order_acquire)) CreatePools();
    ThreadCache* cache = t_cache ? t_cache : MakeThreadCache();
    if (!cache) return g_pools[c]->Alloc(false);
    void* block = cache->head[c];
    if (!block) {
        const int n = g_pools[c]->AllocChain(kChainLength[c], &block);
        if (n == 0) return nullptr;
        cache->count[c] = n;
    }
    cache->head[c] = *static_cast<void**>(block);
    cache->held[c].store(--cache->count[c], std::memory_order_relaxed);
    return block;
}

// Clears a pool block; constant sizes let the small classes clear with a few stores.
inline void ClearBlock(void* block, int c) {
    switch (c) {
    case 0:
        memset(block, 0, 8);
        break;
    case 1:
        memset(block, 0, 16);
        break;
    case 2:
        memset(block, 0, 32);
        break;
    case 3:
        memset(block, 0, 64);
        break;
    default:
        memset(block, 0, kPoolBlockSize[c]);
        break;
    }
}

inline void* PoolAlloc(int c, bool zero) {
    void* block;
    ThreadCache* cache = t_cache;
    if (cache && (block = cache->head[c]) != nullptr) {
        void* next = *static_cast<void**>(block);
        cache->head[c] = next;
        cache->held[c].store(--cache->count[c], std::memory_order_relaxed);
        // Blocks freed on another thread (the collector's) come back cold: start fetching the next
        // one now, so its link and its first use by the caller after next do not wait on memory.
        if (next) __builtin_prefetch(next, 1, 3);
    } else {
        block = PoolAllocSlow(c);
        if (!block) return nullptr;
    }
    Bucket_UnpoisonBlock(block, kPoolBlockSize[c]);
    if (zero) ClearBlock(block, c);
    return block;
}

__attribute__((noinline)) void* LargeAlloc(uint64_t size, bool zero) {
    if (size > SIZE_MAX - kHeaderBytes) return nullptr;
    auto* header =
        static_cast<MemBlockHeader*>(zero ? calloc(1, size + kHeaderBytes) : malloc(size + kHeaderBytes));
    if (!header) return nullptr;
    *header = MemBlockHeader{
        0, static_cast<uint32_t>(size), kMarkerA, kMarkerB, static_cast<uint32_t>(size >> 32), 0, 0};
    AddToTotal(static_cast<int64_t>(size));
    return header + 1;
}
} // namespace

void* MemBucketAlloc(uint64_t size, bool zero) {
    if (!g_poolsAllowed.load(std::memory_order_relaxed)) return nullptr;
    const int c = MemPoolClass(size);
    return c < 0 ? nullptr : PoolAlloc(c, zero);
}

void* MemAllocRaw(uint64_t size, const char*, int, bool zero) {
    if (size == 0) return nullptr;
    if (g_poolsAllowed.load(std::memory_order_relaxed)) {
        if (const int c = MemPoolClass(size); c >= 0) return PoolAlloc(c, zero);
    }
    return LargeAlloc(size, zero);
}

void* MemAllocAligned(uint64_t size, int alignment, const char* file, int line) {
    if (size == 0 || alignment <= 0 || (alignment & (alignment - 1)) != 0) return nullptr;
    const uint64_t a = static_cast<uint64_t>(alignment);
    char* c = static_cast<char*>(MemAllocRaw(size + a - 1, file, line, false));
    if (!c) return nullptr;
    char* r = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(c) + a - 1) & ~(a - 1));
    if (r != c) {
        // A pool block is aligned to its size, which is at least size + a - 1 >= a, so only large
        // blocks (16-byte aligned, header included) get here, with r - c >= 16: both words lie
        // inside the block.
        uint32_t* words = reinterpret_cast<uint32_t*>(r);
        words[-2] = kAlignTag;
        words[-1] = static_cast<uint32_t>(r - c) | 0x80000000u;
    }
    return r;
}

namespace {
// Everything but a pool block freed into an existing cache: large and aligned blocks, blocks of
// other pools, a thread's first free, and pointers that are not ours.
__attribute__((noinline)) void MemFreeSlow(void* p) {
    MutexGuard stripe(StripeFor(p));
    const BlockInfo info = Classify(p);
    if (info.pool)
        FreePoolBlock(info.pool, info.poolBlock);
    else if (info.header)
        FreeLargeBlock(info.header);
    else
        ReportUnknownPointer(kUnknownFreeMessage, p);
}
} // namespace

void MemFree(void* p) {
    if (!p) return;
    // Blocks of the memory manager's pools first, without any lock: the common case.
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const uintptr_t entry = FindPageEntry(a);
    if (const uintptr_t tag = entry & kEntryTagMask) {
        const int c = static_cast<int>(tag - 1);
        ThreadCache* cache = t_cache;
        if (cache && IsClassBlock(c, entry & ~kEntryTagMask, a)) {
            *static_cast<void**>(p) = cache->head[c];
            cache->head[c] = p;
            Bucket_PoisonFreeBlock(p, kPoolBlockSize[c]);
            const int32_t count = ++cache->count[c];
            cache->held[c].store(count, std::memory_order_relaxed);
            if (count >= 2 * kChainLength[c]) ReturnChain(cache, c, kChainLength[c]);
            return;
        }
    }
    MemFreeSlow(p);
}

void* MemRealloc(void* p, uint64_t size, const char* file, int line) {
    if (!p) return MemAlloc(size, file, line, true);
    if (size > MemRequestLimit()) {
        MemReportExhaustion(size);
        return nullptr;
    }
    MutexGuard stripe(StripeFor(p));
    const BlockInfo info = Classify(p);
    uint64_t old;
    if (info.pool)
        old = info.pool->BlockSize() - info.offset;
    else if (info.header)
        old = HeaderSize(info.header) - info.offset;
    else {
        ReportUnknownPointer(kUnknownReallocMessage, p);
        return nullptr;
    }
    if (size == old) return p;
    if (size == 0) {
        MemFree(p);
        return nullptr;
    }
    if (info.header && info.offset == 0 &&
        (!g_poolsAllowed.load(std::memory_order_relaxed) || MemPoolClass(size) < 0)) {
        // A large block that stays large: the C heap grows it in place or moves its pages, without the
        // copy and the zeroing of a fresh block. The markers are cleared first, so the old block, once
        // the heap moved it, is no block of ours.
        MemBlockHeader* header = info.header;
        header->markerA = header->markerB = 0;
        auto* moved = size > SIZE_MAX - kHeaderBytes
                          ? nullptr
                          : static_cast<MemBlockHeader*>(realloc(header, size + kHeaderBytes));
        if (!moved) {
            header->markerA = kMarkerA;
            header->markerB = kMarkerB;
            MemReportExhaustion(size);
            return nullptr;
        }
        *moved = MemBlockHeader{
            0, static_cast<uint32_t>(size), kMarkerA, kMarkerB, static_cast<uint32_t>(size >> 32), 0, 0};
        if (size > old) memset(reinterpret_cast<char*>(moved + 1) + old, 0, size - old); // read as zero
        AddToTotal(static_cast<int64_t>(size) - static_cast<int64_t>(old));
        return moved + 1;
    }
    void* n = MemAlloc(size, file, line, true);
    if (!n) return nullptr;
    memcpy(n, p, old < size ? old : size);
    MemFree(p);
    return n;
}

void MemManagerInit() {
    HeapLock();
    g_poolsAllowed.store(true, std::memory_order_release);
    if (!g_exhaustionReserve.load(std::memory_order_relaxed))
        g_exhaustionReserve.store(malloc(kExhaustionReserveBytes), std::memory_order_release);
}

bool MemIsTrackedBlock(const void* p) {
    if (!p) return false;
    const BlockInfo info = Classify(const_cast<void*>(p));
    return info.header != nullptr;
}

CBucketBase* MemFindBucket(const void* p) {
    if (!p) return nullptr;
    const uintptr_t page = FindPage(reinterpret_cast<uintptr_t>(p));
    return page ? reinterpret_cast<BucketPageHeader*>(page)->pool : nullptr;
}

uint64_t MemGetBucketFreeBytes() {
    uint64_t bytes = ExtraFreeBytes();
    if (!g_poolsReady.load(std::memory_order_acquire)) return bytes;
    for (int c = 0; c < kMemPoolCount; ++c)
        bytes += static_cast<uint64_t>(g_pools[c]->GetFreeCount()) * kPoolBlockSize[c];
    MutexGuard guard(HeapLock());
    for (const ThreadCache* cache = g_caches; cache; cache = cache->next)
        for (int c = 0; c < kMemPoolCount; ++c)
            bytes +=
                static_cast<uint64_t>(cache->held[c].load(std::memory_order_relaxed)) * kPoolBlockSize[c];
    return bytes;
}

#endif // RUNNER_MALLOC_ONLY

// -------------------------------------------------------------------------------------------------
// Common to both builds.

void MemReleaseExhaustionReserve() {
    free(g_exhaustionReserve.exchange(nullptr, std::memory_order_acq_rel));
}

__attribute__((noinline)) void MemReportExhaustion(uint64_t size) {
    // The report itself allocates (its text, the error's header): with the address space used up
    // it would fail inside the failure's handling, so the reserve goes first and is taken again
    // once the report is out, where memory allows it.
    MemReleaseExhaustionReserve();
    MemDumpStats(nullptr, nullptr, false);
    char text[1024];
    snprintf(text, sizeof text, "Memory allocation failed: Attempting to allocate %llu bytes\n",
             static_cast<unsigned long long>(size));
    struct Retake {
        ~Retake() {
            void* expected = nullptr;
            if (void* block = malloc(kExhaustionReserveBytes))
                if (!g_exhaustionReserve.compare_exchange_strong(expected, block, std::memory_order_acq_rel))
                    free(block);
        }
    } retake; // also when the report throws (a script error unwinds through here)
    g_errorReporter.load(std::memory_order_acquire)(text);
}

namespace {
uint64_t MachineMemory() {
    static const uint64_t bytes = [] {
        long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
        return pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)
                                         : static_cast<uint64_t>(SIZE_MAX / 2);
    }();
    return bytes;
}
} // namespace
std::atomic<uint64_t> g_MemRequestLimitSet{0};

uint64_t MemRequestLimit() {
    uint64_t set = g_MemRequestLimitSet.load(std::memory_order_relaxed);
    return set ? set : MachineMemory();
}

void MemSetRequestLimit(uint64_t bytes) {
    g_MemRequestLimitSet.store(bytes < MachineMemory() ? bytes : 0, std::memory_order_relaxed);
}

void* MemAlloc(uint64_t size, const char* file, int line, bool zero) {
    if (size == 0) return nullptr;
    if (size <= MemRequestLimit())
        if (void* block = MemAllocRaw(size, file, line, zero)) return block;
    MemReportExhaustion(size);
    return nullptr;
}

void MemReallocInPlace(void** variable, uint64_t newSize, const char* file, int line) {
    *variable = MemRealloc(*variable, newSize, file, line);
}

int64_t MemGetTotalInUse() {
    return g_totalInUse.load(std::memory_order_relaxed);
}
uint64_t MemGetPeakUsage() {
    return g_peakUsage.load(std::memory_order_relaxed);
}
void MemResetPeakUsage() {
    const int64_t total = g_totalInUse.load(std::memory_order_relaxed);
    g_peakUsage.store(total > 0 ? static_cast<uint64_t>(total) : 0, std::memory_order_relaxed);
}

uint64_t MemGetLiveBytes() {
    const int64_t total = MemGetTotalInUse();
#ifdef RUNNER_MALLOC_ONLY
    return total > 0 ? static_cast<uint64_t>(total) : 0;
#else
    const uint64_t free = MemGetBucketFreeBytes();
    return total > 0 && static_cast<uint64_t>(total) > free ? static_cast<uint64_t>(total) - free : 0;
#endif
}

void MemAddFreeBytesSource(uint64_t (*source)()) {
    for (auto& slot : g_freeBytesSources) {
        uint64_t (*expected)() = nullptr;
        if (slot.compare_exchange_strong(expected, source)) return;
        if (expected == source) return;
    }
}

void MemDumpStats(MemStatsCallback callback, void* user, bool quiet) {
    // The pools' figures are read before the heap lock is taken: a pool that grows holds its own
    // lock and then takes the heap lock, so taking pool locks under the heap lock could deadlock.
    const uint64_t live = MemGetLiveBytes();
    const uint64_t free = MemGetBucketFreeBytes();
    MutexGuard guard(HeapLock());
    const uint64_t peak = MemGetPeakUsage();
    if (callback) {
        if (live) callback(user, "totalUsed", live);
        if (free) callback(user, "free", free);
        if (peak) callback(user, "peakUsage", peak);
    }
    if (!quiet) {
        if (live) PrintStatsLine("Total memory used = %lld (0x%08llx) bytes %.2fMB\n", live);
        if (free) PrintStatsLine("Free memory = %lld (0x%08llx) bytes %.2fMB\n", free);
        if (peak) PrintStatsLine("Peak memory used = %lld (0x%08llx) bytes %.2fMB\n", peak);
    }
}

MemErrorReporter MemSetErrorReporter(MemErrorReporter reporter) {
    MemErrorReporter previous = g_errorReporter.exchange(reporter ? reporter : &DefaultErrorReporter);
    return previous == &DefaultErrorReporter ? nullptr : previous;
}

bool MemSetAssertOnUnknownPointer(bool enabled) {
    return g_assertOnUnknown.exchange(enabled);
}
uint64_t MemGetUnknownPointerCount() {
    return g_unknownPointers.load(std::memory_order_relaxed);
}

void* MemAllocArray(uint64_t count, uint64_t size) {
    if (size != 0 && count > UINT64_MAX / size) return nullptr;
    return MemAlloc(count * size, __FILE__, __LINE__, true);
}
void* MemAllocNoZero(uint64_t size) {
    return MemAlloc(size, __FILE__, __LINE__, false);
}
void* MemReallocPlain(void* block, uint64_t size) {
    return MemRealloc(block, size, __FILE__, __LINE__);
}
void MemFreePlain(void* block) {
    MemFree(block);
}

char* MemStrDup(const char* text) {
    if (!text) return nullptr;
    const size_t length = strlen(text);
    char* copy = static_cast<char*>(MemAlloc(length + 1, __FILE__, __LINE__, true));
    if (copy) memcpy(copy, text, length);
    return copy;
}

bool GrowByteBuffer(MemByteBuffer* buffer, uint32_t extra) {
    uint64_t capacity = buffer->capacity ? uint64_t{buffer->capacity} * 3 / 2 : uint64_t{extra} * 3 / 2;
    const uint64_t needed = uint64_t{buffer->used} + extra;
    if (capacity < needed) capacity = needed * 3 / 2;
    if (capacity > UINT32_MAX) {
        if (needed > UINT32_MAX) return false;
        capacity = UINT32_MAX;
    }
    auto* data = static_cast<uint8_t*>(malloc(capacity));
    if (!data) return false;
    if (buffer->data) {
        memcpy(data, buffer->data, buffer->capacity);
        free(buffer->data);
    }
    buffer->data = data;
    buffer->capacity = static_cast<uint32_t>(capacity);
    return true;
}

void* MemNewBlock(size_t size) {
    if (void* p = MemAlloc(size ? size : 1, __FILE__, __LINE__, true)) return p;
    throw MemAllocFailed();
}

void* MemManaged::operator new(size_t size) {
    return MemNewBlock(size);
}
void* MemManaged::operator new[](size_t size) {
    return MemNewBlock(size);
}
void MemManaged::operator delete(void* p) noexcept {
    MemFree(p);
}
void MemManaged::operator delete[](void* p) noexcept {
    MemFree(p);
}
