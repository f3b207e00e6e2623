// Fixed-size block pools. A pool hands out blocks of one size carved from large pages and takes
// them back onto a free list, so the runner's many small allocations never reach the C heap.
//
// A page is one memory-manager allocation: a 16-byte header {link to the previous page; owning
// pool (registered pools) or null}, then pageBytes + blockSize bytes of block space filled with
// 0x78. Blocks start at the first multiple of the block size above the header, and a page yields
// pageBytes / blockSize - 1 of them. Registered pools enter their pages in the memory manager's
// page table, so any of their blocks can be traced back to the pool by address.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

class Mutex;
class CBucketBase;

struct BucketPageHeader {
    BucketPageHeader* next; // the page made before this one
    CBucketBase* pool;      // the owning pool for registered pools, else null
};
static_assert(sizeof(BucketPageHeader) == 16, "a pool page starts with a 16-byte header");

// The byte every block of a new page is filled with.
constexpr uint8_t kBucketFillByte = 0x78;

// Under AddressSanitizer a free pool block is poisoned except its first word (the free-list link the
// pools and caches read), so a use after free or a stray write into it is reported as it would be for
// a heap block; a block is unpoisoned whole when it is handed out. Nothing without the sanitizer.
#if defined(__SANITIZE_ADDRESS__)
#define BUCKET_HAVE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BUCKET_HAVE_ASAN 1
#endif
#endif
#ifdef BUCKET_HAVE_ASAN
extern "C" void __asan_poison_memory_region(void const volatile* addr, size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile* addr, size_t size);
inline void Bucket_PoisonFreeBlock(void* block, size_t size) {
    if (size > sizeof(void*))
        __asan_poison_memory_region(static_cast<char*>(block) + sizeof(void*), size - sizeof(void*));
}
inline void Bucket_UnpoisonBlock(void* block, size_t size) {
    __asan_unpoison_memory_region(block, size);
}
#else
inline void Bucket_PoisonFreeBlock(void*, size_t) {}
inline void Bucket_UnpoisonBlock(void*, size_t) {}
#endif

class CBucketBase {
  public:
    CBucketBase(const CBucketBase&) = delete;
    CBucketBase& operator=(const CBucketBase&) = delete;

    // Empty page and free lists, counts 0, and a new "BucketMutex".
    virtual void Init();
    // Every block on the free list must lie in one of the pool's pages; a stray block means the
    // heap is corrupt and ends the process at once.
    virtual void CheckFreeList();
    virtual int GetBlockSize() const { return static_cast<int>(m_blockSize); }
    // Takes a block back. A registered pool trusts its caller (the memory manager has checked the
    // block); a standalone pool accepts only blocks of its own pages and returns false otherwise.
    virtual bool Free(void* block);

    // One block: the newest free block, adding a page first when none is free. With zero the
    // whole block is cleared; without, it is handed out as it is (a new block reads 0x78 after
    // its first word, which still holds the free-list link). Null when no page can be made.
    void* Alloc(bool zero);

    // Moves up to max free blocks (at least one, adding a page when none is free) to the caller
    // as a chain linked through each block's first word and ended by a null link; returns how
    // many (0 when no page could be made). The blocks count as used until returned with
    // FreeChain. A chain given back whole with FreeChain is handed out whole again, newest chain
    // first, without walking its blocks: blocks freed on another thread are cold, and walking
    // them one dependent read at a time would cost a cache miss per block.
    int AllocChain(int max, void** head);
    // Returns a chain of count blocks (head .. tail, linked through the first word).
    void FreeChain(void* head, void* tail, int count);

    int32_t GetUsedCount() const { return m_usedCount.load(std::memory_order_relaxed); }
    int32_t GetFreeCount() const { return m_freeCount.load(std::memory_order_relaxed); }
    int32_t GetPageCount() const { return m_pageCount.load(std::memory_order_relaxed); }
    int32_t BlocksPerPage() const { return m_blocksPerPage; }
    uint32_t PageBytes() const { return m_pageBytes; }
    bool IsRegistered() const { return m_registered; }
    // Bytes of one page allocation (header and block space).
    uint64_t PageAllocationBytes() const {
        return uint64_t{sizeof(BucketPageHeader)} + m_pageBytes + m_blockSize;
    }
    // Address of the first block of a page.
    uintptr_t FirstBlock(const void* page) const {
        const uintptr_t above = reinterpret_cast<uintptr_t>(page) + sizeof(BucketPageHeader) + m_blockSize;
        return m_blockMask ? above & ~m_blockMask : above / m_blockSize * m_blockSize;
    }
    uint32_t BlockSize() const { return m_blockSize; }
    // True when p is a block start inside page (a page of this pool).
    bool IsBlockOfPage(const void* page, const void* p) const {
        const uintptr_t first = FirstBlock(page);
        const uintptr_t a = reinterpret_cast<uintptr_t>(p);
        if (a < first) return false;
        const uintptr_t offset = a - first;
        if (offset >= static_cast<uintptr_t>(m_blocksPerPage) * m_blockSize) return false;
        return m_blockMask ? (offset & m_blockMask) == 0 : offset % m_blockSize == 0;
    }
    // The memory manager's size class of this pool, or -1 for any other pool.
    int SizeClass() const { return m_sizeClass; }
    void SetSizeClass(int sizeClass) { m_sizeClass = sizeClass; }

  protected:
    CBucketBase(uint32_t blockSize, uint32_t pageBytes, bool registered);
    // Pools live for the whole run; their pages are never given back.
    virtual ~CBucketBase() = default;

  private:
    bool AddPage();
    // True when block is a block start of one of this pool's pages (under the pool lock).
    bool Owns(const void* block) const;
    void Enter();
    void Leave();

    // Takes the newest whole chain onto the free list's front (under the pool lock).
    void SpliceChain();

    BucketPageHeader* m_pages = nullptr;
    void* m_freeList = nullptr;
    // Chains given back whole, kept apart from the free list (their blocks count as free).
    struct Chain {
        void* head;
        void* tail;
        int32_t count;
    };
    // From the C heap, not the memory manager's pools: it grows under this pool's lock. When it
    // cannot grow, a chain joins the free list instead.
    Chain* m_chains = nullptr;
    int32_t m_chainCount = 0;
    int32_t m_chainCapacity = 0;
    std::atomic<int32_t> m_usedCount{0};
    std::atomic<int32_t> m_freeCount{0};
    std::atomic<int32_t> m_pageCount{0};
    Mutex* m_lock = nullptr;
    const uint32_t m_blockSize;
    const uint32_t m_pageBytes;
    const bool m_registered;
    // Block size - 1 when it is a power of two (every pool of the memory manager), else 0.
    const uintptr_t m_blockMask;
    const int32_t m_blocksPerPage;
    int m_sizeClass = -1;
};

template <uint32_t kBlockSize, uint32_t kPageBytes, bool kRegistered>
class CBucket final : public CBucketBase {
    static_assert(kBlockSize >= sizeof(void*), "a free block holds the free-list link");
    static_assert(kPageBytes / kBlockSize >= 2, "a page yields at least one block");
    // The memory manager's page map relies on a registered page spanning at least 64 KB.
    static_assert(!kRegistered || kPageBytes >= 65536, "registered pools use pages of 64 KB or more");

  public:
    CBucket() : CBucketBase(kBlockSize, kPageBytes, kRegistered) {}
};

// The memory manager's pools by size class: 8, 16, 32, 64, 128, 256, 512 bytes, and exactly 16384.
constexpr int kMemPoolCount = 8;
// Pool index for a request size, or -1 when no pool serves it.
inline int MemPoolClass(uint64_t size) {
    if (size == 0 || size > 512) return size == 16384 ? 7 : -1;
    if (size <= 8) return 0;
    // The smallest power of two that holds size, counted from 8 bytes.
    return 64 - __builtin_clzll(size - 1) - 3;
}

// A block from the memory manager's pools, or null while pool allocation is not yet allowed or
// when the size fits no class.
void* MemBucketAlloc(uint64_t size, bool zero);

// Enters a registered pool's page in the memory manager's page table (the pool calls it while it
// holds its own lock, before the page is used); false when the table cannot grow for it.
bool MemRegisterPoolPage(void* page, uint64_t bytes, CBucketBase* pool);
