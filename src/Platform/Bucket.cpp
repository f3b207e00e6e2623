/*
 * Carves fixed-size blocks out of large pages and recycles them through two stores guarded by one
 * mutex: a free list linked through each block's first word, and a stack of whole chains given
 * back by FreeChain. Alloc and AllocChain draw on these stores first and add a page only when both
 * are empty. Init has to run before the pool is shared, since it creates the mutex. The counters
 * change under the lock but are atomic, so the getters can read them without it.
 */
#include "Platform/Bucket.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A block size of 64 gives mask 63, while 24 gives 0 and makes the address arithmetic divide
// instead. One block fewer than fits is counted: 65536-byte pages of 16-byte blocks yield 4095.
CBucketBase::CBucketBase(uint32_t blockSize, uint32_t pageBytes, bool registered)
    : m_blockSize(blockSize), m_pageBytes(pageBytes), m_registered(registered),
      m_blockMask((blockSize & (blockSize - 1)) == 0 ? blockSize - 1 : 0),
      m_blocksPerPage(static_cast<int32_t>(pageBytes / blockSize) - 1) {}

void CBucketBase::Init() {
    m_pages = nullptr;
    m_freeList = nullptr;
    m_chainCount = 0;
    m_usedCount = 0;
    m_freeCount = 0;
    m_pageCount = 0;
    m_lock = new Mutex("BucketMutex");
}

void CBucketBase::Enter() {
    if (m_lock) m_lock->Lock();
}

void CBucketBase::Leave() {
    if (m_lock) m_lock->Unlock();
}

bool CBucketBase::Owns(const void* block) const {
    for (const BucketPageHeader* page = m_pages; page; page = page->next)
        if (IsBlockOfPage(page, block)) return true;
    return false;
}

// Runs under the pool lock. On failure the lists and counts are unchanged, because the page is
// linked in only after registration succeeds.
bool CBucketBase::AddPage() {
    auto* page = static_cast<BucketPageHeader*>(MemAlloc(PageAllocationBytes(), __FILE__, __LINE__, false));
    if (!page) return false;
    // The header is written before the page map names the page: another thread's look-up of an address
    // just past a neighbouring page reads this header's pool the moment the entry is published.
    page->pool = m_registered ? this : nullptr;
    if (m_registered && !MemRegisterPoolPage(page, PageAllocationBytes(), this)) {
        MemFree(page);
        return false;
    }
    memset(page + 1, kBucketFillByte, m_pageBytes + m_blockSize);
    page->next = m_pages;
    m_pages = page;
    // Carved in address order, each pushed on the free list, so the page's last block goes first.
    const int32_t count = BlocksPerPage();
    uintptr_t block = FirstBlock(page);
    // With 16-byte blocks from address A, the list ends up as A+32, A+16, A for the first three.
    // The link is written before poisoning, which leaves that first word readable.
    for (int32_t i = 0; i < count; ++i, block += m_blockSize) {
        *reinterpret_cast<void**>(block) = m_freeList;
        m_freeList = reinterpret_cast<void*>(block);
        Bucket_PoisonFreeBlock(m_freeList, m_blockSize);
    }
    m_freeCount.fetch_add(count, std::memory_order_relaxed);
    m_pageCount.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void CBucketBase::SpliceChain() {
    const Chain& chain = m_chains[--m_chainCount];
    *static_cast<void**>(chain.tail) = m_freeList;
    m_freeList = chain.head;
}

void* CBucketBase::Alloc(bool zero) {
    Enter();
    // A spliced chain always supplies a block, since FreeChain refuses a null head, so AddPage
    // then isn't reached.
    if (!m_freeList && m_chainCount > 0) SpliceChain();
    if (!m_freeList && !AddPage()) {
        Leave();
        return nullptr;
    }
    void* block = m_freeList;
    m_freeList = *static_cast<void**>(block);
    m_freeCount.fetch_sub(1, std::memory_order_relaxed);
    m_usedCount.fetch_add(1, std::memory_order_relaxed);
    Leave();
    // The block already belongs to the caller, so this needs no lock, but it must precede the
    // memset, which would otherwise touch poisoned bytes.
    Bucket_UnpoisonBlock(block, m_blockSize);
    if (zero) memset(block, 0, m_blockSize);
    return block;
}

int CBucketBase::AllocChain(int max, void** head) {
    Enter();
    if (m_chainCount > 0) {
        // Only the newest chain is considered. With max 32, a chain of 20 is returned as it is,
        // not topped up; a chain of 40 is spliced and the walk below takes its first 32 blocks.
        if (m_chains[m_chainCount - 1].count <= max) {
            const Chain chain = m_chains[--m_chainCount]; // a copy: the slot is free once the lock is left
            m_freeCount.fetch_sub(chain.count, std::memory_order_relaxed);
            m_usedCount.fetch_add(chain.count, std::memory_order_relaxed);
            Leave();
            *head = chain.head;
            return chain.count;
        }
        SpliceChain(); // longer than asked: its blocks join the free list
    }
    if (!m_freeList && !AddPage()) {
        Leave();
        *head = nullptr;
        return 0;
    }
    void* first = m_freeList;
    void* last = first;
    int n = 1;
    // Stops at the end of the list, so the caller may get fewer than max rather than cause another
    // page.
    while (n < max) {
        void* next = *static_cast<void**>(last);
        if (!next) break;
        last = next;
        ++n;
    }
    m_freeList = *static_cast<void**>(last);
    *static_cast<void**>(last) = nullptr;
    m_freeCount.fetch_sub(n, std::memory_order_relaxed);
    m_usedCount.fetch_add(n, std::memory_order_relaxed);
    Leave();
    *head = first;
    return n;
}

void CBucketBase::FreeChain(void* head, void* tail, int count) {
    if (!head || count <= 0) return;
    Enter();
    // Capacity goes 64, 128, 256 and so on. A failed realloc leaves the old array valid, as
    // m_chains is replaced only on success.
    if (m_chainCount == m_chainCapacity) {
        const int32_t grown = m_chainCapacity ? m_chainCapacity * 2 : 64;
        if (auto* chains =
                static_cast<Chain*>(realloc(m_chains, sizeof(Chain) * static_cast<size_t>(grown)))) {
            m_chains = chains;
            m_chainCapacity = grown;
        }
    }
    if (m_chainCount < m_chainCapacity) {
        *static_cast<void**>(tail) = nullptr;
        m_chains[m_chainCount++] = Chain{head, tail, count};
    } else {
        *static_cast<void**>(tail) = m_freeList;
        m_freeList = head;
    }
    m_freeCount.fetch_add(count, std::memory_order_relaxed);
    m_usedCount.fetch_sub(count, std::memory_order_relaxed);
    Leave();
}

bool CBucketBase::Free(void* block) {
    if (!block) return false;
    Enter();
    // The search costs time in proportion to the page count, and a refused block is left
    // unwritten.
    if (!m_registered && !Owns(block)) {
        Leave();
        return false;
    }
    *static_cast<void**>(block) = m_freeList;
    m_freeList = block;
    Bucket_PoisonFreeBlock(block, m_blockSize);
    m_freeCount.fetch_add(1, std::memory_order_relaxed);
    m_usedCount.fetch_sub(1, std::memory_order_relaxed);
    Leave();
    return true;
}

void CBucketBase::CheckFreeList() {
    Enter();
    // Index -1 stands for the free list, the rest for the stored chains. Each block is checked
    // before its link is followed.
    for (int32_t i = -1; i < m_chainCount; ++i) {
        for (void* block = i < 0 ? m_freeList : m_chains[i].head; block;
             block = *static_cast<void**>(block)) {
            if (!Owns(block)) {
                fprintf(stderr,
                        "Corrupt block pool: free block %p of the %u-byte pool lies outside its pages\n",
                        block, m_blockSize);
                abort();
            }
        }
    }
    Leave();
}
