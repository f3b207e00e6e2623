// The runner's one allocator. Every runner allocation goes through MemAlloc / MemRealloc / MemFree;
// each call site passes its own source file and line (not stored). Libraries keep the C run-time.
//
// Requests of up to 512 bytes, and of exactly 16384, come from fixed-size block pools once pool
// allocation is allowed (MemManagerInit); larger ones from the C heap behind a 32-byte header that
// carries check markers and feeds the statistics. Built with RUNNER_MALLOC_ONLY every call goes
// straight to malloc / free / realloc so that AddressSanitizer sees each block.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

class CBucketBase;

void* MemAlloc(uint64_t size, const char* file, int line, bool zero);
void* MemAllocRaw(uint64_t size, const char* file, int line, bool zero);
void* MemAllocAligned(uint64_t size, int alignment, const char* file, int line);
void* MemRealloc(void* block, uint64_t newSize, const char* file, int line);
void MemReallocInPlace(void** variable, uint64_t newSize, const char* file, int line);
void MemFree(void* block);
// Allows pool allocation and creates the heap lock (once).
void MemManagerInit();

// True when the pointer carries a valid large-block header, directly or through the words an
// aligned allocation leaves in front of it.
bool MemIsTrackedBlock(const void* block);
// The pool that owns the block, or null.
CBucketBase* MemFindBucket(const void* block);
// Bytes held free in the memory manager's pools (with the threads' caches of pool blocks) and in
// the pools added with MemAddFreeBytesSource.
uint64_t MemGetBucketFreeBytes();

// Statistics. Total in use counts the large blocks (pool pages among them); the peak is the
// highest total seen. Live bytes is the figure the memory report calls "used": the total less
// the free bytes held in pools (see MemAddFreeBytesSource). Under RUNNER_MALLOC_ONLY the
// total counts every live block.
int64_t MemGetTotalInUse();
uint64_t MemGetPeakUsage();
// Starts the peak again from the total in use now, so that the next peak is what the work after it
// adds (an earlier, larger peak of the process would hide it).
void MemResetPeakUsage();
uint64_t MemGetLiveBytes();
// Pools that live outside the memory manager's size classes but inside its pages (the variable
// maps' value slots, the interpreter stacks) report their free bytes here, so that those bytes
// count as free rather than live. At most 8 sources.
void MemAddFreeBytesSource(uint64_t (*source)());

// Calls back with "totalUsed", "free" and "peakUsage" (each only when not zero) and, unless quiet,
// prints them on the output console.
using MemStatsCallback = void (*)(void* user, const char* key, uint64_t value);
void MemDumpStats(MemStatsCallback callback, void* user, bool quiet);

// The largest single block worth asking for: the machine's physical memory. MemAlloc and MemRealloc
// refuse larger requests at once, with the exhaustion report, instead of reserving address space that
// the first touch of its pages could never back.
uint64_t MemRequestLimit();
// Lowers the limit below the machine's memory (a process with a memory budget of its own, such as a
// fuzzer); 0 restores the machine's memory.
void MemSetRequestLimit(uint64_t bytes);
// The limit MemSetRequestLimit set, 0 while it is the machine's memory.
extern std::atomic<uint64_t> g_MemRequestLimitSet;
// MemRequestLimit's answer for a request of a pool block's size, which no machine's memory is below:
// one load and no call, for pools of their own that hand out blocks as the manager would.
inline bool MemSmallRequestAllowed(uint64_t size) {
    const uint64_t set = g_MemRequestLimitSet.load(std::memory_order_relaxed);
    return set == 0 || size <= set;
}
// The exhaustion report (the statistics, then "Memory allocation failed: Attempting to allocate %llu
// bytes\n" through the error reporter) for a request refused before it was made.
void MemReportExhaustion(uint64_t size);

// Where the exhaustion message goes: RaiseScriptError by default; tests install a catcher.
// nullptr restores the default. Returns the previous reporter (nullptr for the default).
using MemErrorReporter = void (*)(const char* text);
MemErrorReporter MemSetErrorReporter(MemErrorReporter reporter);

// A pointer the manager did not hand out, given to MemFree or MemRealloc, is logged and leaked.
// In debug builds that is also a failed assertion (the process aborts) unless turned off here.
// Returns the previous setting.
bool MemSetAssertOnUnknownPointer(bool enabled);
// How many unknown pointers were logged and leaked so far.
uint64_t MemGetUnknownPointerCount();

// Thin wrappers with their own source positions (also the shape of a C library's allocation hooks).
void* MemAllocArray(uint64_t count, uint64_t size); // zero-filled; null when count * size overflows
void* MemAllocNoZero(uint64_t size);
void* MemReallocPlain(void* block, uint64_t size);
void MemFreePlain(void* block);
char* MemStrDup(const char* text); // null for null

// Grows a runner array of plain items to hold at least `needed` of them, doubling the capacity
// (from 1 when empty). Items move bitwise (MemRealloc), so T must not care where it lives.
template <typename T> void MemGrowArray(T*& data, int32_t& capacity, int32_t needed) {
    if (needed <= capacity) return;
    int32_t c = capacity ? capacity : 1;
    while (c < needed)
        c *= 2;
    data = static_cast<T*>(MemRealloc(data, sizeof(T) * (uint64_t)c, __FILE__, __LINE__));
    capacity = c;
}

// A byte buffer grown on the C heap (the line maps' writer).
struct MemByteBuffer {
    uint8_t* data;
    uint32_t capacity;
    uint32_t used;
};
// Makes room for extra more bytes beyond used: capacity * 3 / 2 (extra * 3 / 2 from empty), or
// (used + extra) * 3 / 2 when that is still too small. False when the C heap refuses.
bool GrowByteBuffer(MemByteBuffer* buffer, uint32_t extra);

// A class-level operator new's block: MemAlloc zero-filled (runner objects start cleared). When the
// memory is exhausted (the failure already reported) it throws MemAllocFailed instead of handing
// back null, on which the constructor would run.
// Gives back the address space held in reserve since start-up (once; later calls do nothing).
void MemReleaseExhaustionReserve();

struct MemAllocFailed : std::bad_alloc {
    const char* what() const noexcept override { return "Memory allocation failed"; }
};
void* MemNewBlock(size_t size);

// Runner classes whose instances should come from the memory manager derive from this: their
// new and delete go through MemAlloc (zero-filled, so objects start cleared) and MemFree.
struct MemManaged {
    static void* operator new(size_t size);
    static void* operator new[](size_t size);
    static void operator delete(void* p) noexcept;
    static void operator delete[](void* p) noexcept;
};

// Convenience forms that fill in the call site.
#define YYAlloc(size) MemAlloc((size), __FILE__, __LINE__, true)
#define YYAllocNoZero(size) MemAlloc((size), __FILE__, __LINE__, false)
#define YYRealloc(ptr, size) MemRealloc((ptr), (size), __FILE__, __LINE__)
#define YYFree(ptr) MemFree(ptr)
