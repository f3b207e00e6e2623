/*
 * Maps integer buffer ids to IBuffer objects through a segmented table of atomic pointers. Lookups
 * take no lock, while reserving and taking slots go through one mutex. Creation reserves a slot,
 * builds the object outside the lock and then publishes its pointer, so a half-built buffer can't
 * be looked up. Freeing detaches the pointer under the lock, queues the id for reuse and deletes
 * the object afterwards.
 */
#include "Files/Buffer/Buffer_Manager.h"
#include <atomic>
#include <functional>
#include <queue>
#include <vector>
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/IO/AsyncRequest.h"
#include "Platform/MemoryManager.h"

namespace {
// Segment 0 holds slots 0..31, segment k (k >= 1) slots 32 << (k - 1) .. (32 << k) - 1.
constexpr int kSegments = 26; // up to 32 << 25 slots
constexpr int32_t kFirstSegment = 32;
// Marks a slot that is handed out but whose buffer is still being built. It is not null, so the
// slot can't be reserved twice, and lookups treat it as no buffer.
IBuffer* const kReserved = reinterpret_cast<IBuffer*>(uintptr_t{1});

// A published segment is never moved, so a slot address stays valid while the table grows.
std::atomic<std::atomic<IBuffer*>*> g_Segments[kSegments];
std::atomic<int32_t> g_Length{0};
// Under the lock: slots below g_Used have been handed out; the freed ones among them wait in a
// min-heap, so the lowest free slot is found without scanning the table (a backlog of received
// messages keeps many buffers live).
int32_t g_Used = 0;
std::priority_queue<int32_t, std::vector<int32_t>, std::greater<int32_t>> g_FreeSlots;

// Index 100 has 25 leading zeros, so k = 32 - 25 - 5 = 2 and the offset is 100 - 64 = 36. The
// early return also keeps 0 away from __builtin_clz, which is undefined for it.
int SegmentOf(int32_t index, int32_t* offset) {
    if (index < kFirstSegment) {
        *offset = index;
        return 0;
    }
    int k = 32 - __builtin_clz((uint32_t)index) - 5; // index in [32 << (k-1), 32 << k)
    *offset = index - (kFirstSegment << (k - 1));
    return k;
}

std::atomic<IBuffer*>* Slot(int32_t index) {
    if (index < 0 || index >= g_Length.load(std::memory_order_acquire)) return nullptr;
    int32_t offset;
    int k = SegmentOf(index, &offset);
    std::atomic<IBuffer*>* segment = g_Segments[k].load(std::memory_order_acquire);
    return segment ? &segment[offset] : nullptr;
}

// Adds the next segment (under the lock); false when memory ran out or the table is full.
bool Grow() {
    int32_t length = g_Length.load(std::memory_order_relaxed), offset;
    // The current length is also the first index of the next segment: at 64, k is 2, 64 slots are
    // added and the length becomes 128.
    int k = length == 0 ? 0 : SegmentOf(length, &offset);
    if (k >= kSegments) return false;
    int64_t count = k == 0 ? kFirstSegment : (int64_t)kFirstSegment << (k - 1);
    auto* segment = static_cast<std::atomic<IBuffer*>*>(
        MemAlloc(sizeof(std::atomic<IBuffer*>) * (uint64_t)count, __FILE__, __LINE__, true));
    if (!segment) return false;
    // The segment must be stored before the length: a reader that sees the new length then also
    // finds the segment.
    g_Segments[k].store(segment, std::memory_order_release);
    g_Length.store(kFirstSegment << k, std::memory_order_release);
    return true;
}

IBuffer* NewBuffer(int32_t size, int32_t kind, int32_t alignment) {
    if (kind == BUFFER_FAST) return new Buffer_Fast(size, kind, alignment);
    return new Buffer_Standard(size, kind, alignment);
}

// Needs no lock, because a reserved slot belongs to its creator. The release store pairs with the
// acquire in Buffer_Get, so other threads see a fully built object.
void Fill(int32_t index, IBuffer* buffer) {
    if (std::atomic<IBuffer*>* slot = Slot(index)) slot->store(buffer, std::memory_order_release);
}

void FreeBufferForPost(int32_t index) {
    Buffer_Free(index);
}
} // namespace

// Never deleted, so the mutex can still be used while static objects are being destroyed.
Mutex& Buffer_AllocMutex() {
    static Mutex* mutex = new Mutex("Buffer_Alloc");
    return *mutex;
}

int32_t BufferTable_ReserveSlot() {
    MutexGuard guard(Buffer_AllocMutex());
    // Set on each reservation, so the hook is in place before the table holds its first buffer.
    g_AsyncRequestFreeBuffer = &FreeBufferForPost;
    while (!g_FreeSlots.empty()) {
        const int32_t i = g_FreeSlots.top();
        g_FreeSlots.pop();
        std::atomic<IBuffer*>* slot = Slot(i);
        if (slot && slot->load(std::memory_order_relaxed) == nullptr) {
            slot->store(kReserved, std::memory_order_release);
            return i;
        }
    }
    // Reached once no freed slot is left. A failed Grow leaves g_Used as it was, so a later call
    // can try again.
    if (g_Used >= g_Length.load(std::memory_order_relaxed) && !Grow()) return -1;
    const int32_t i = g_Used++;
    Slot(i)->store(kReserved, std::memory_order_release);
    return i;
}

int32_t Buffer_Create(int32_t size, int32_t kind, int32_t alignment) {
    if (kind < BUFFER_FIXED || kind > BUFFER_VERTEX) {
        RaiseScriptError("Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, "
                         "buffer_fast, buffer_vbuffer");
        return -1;
    }
    int32_t index = BufferTable_ReserveSlot();
    if (index < 0) return -1;
    Fill(index, NewBuffer(size, kind, alignment));
    return index;
}

// A fast buffer copies the bytes, so an owned block is freed here; other kinds are given the block
// along with the owns flag. On -1 the block has not been touched and stays with the caller.
int32_t Buffer_CreateFromMemory(uint8_t* bytes, int32_t size, bool owns, int32_t kind, int32_t alignment) {
    int32_t index = BufferTable_ReserveSlot();
    if (index < 0) return -1;
    IBuffer* buffer;
    if (kind == BUFFER_FAST) {
        buffer = new Buffer_Fast(size, kind, alignment);
        buffer->WriteArray(BUFFER_U8, bytes, size);
        if (owns) MemFree(bytes);
    } else {
        buffer = new Buffer_Standard(bytes, size, kind, alignment, owns);
    }
    buffer->m_usedSize = buffer->m_size;
    Fill(index, buffer);
    return index;
}

// The pointer is borrowed: it holds no reference and is invalid once the buffer is freed.
IBuffer* Buffer_Get(int32_t index) {
    std::atomic<IBuffer*>* slot = Slot(index);
    if (!slot) return nullptr;
    IBuffer* buffer = slot->load(std::memory_order_acquire);
    return buffer == kReserved ? nullptr : buffer;
}

// Passes ownership to the caller. Of two threads taking the same id, one gets the buffer and the
// other null.
IBuffer* Buffer_Take(int32_t index) {
    MutexGuard guard(Buffer_AllocMutex());
    std::atomic<IBuffer*>* slot = Slot(index);
    if (!slot) return nullptr;
    IBuffer* buffer = slot->load(std::memory_order_relaxed);
    if (buffer == nullptr || buffer == kReserved) return nullptr;
    slot->store(nullptr, std::memory_order_release);
    // The id can be reused at once, lowest first: after 7 and 3 are freed, the next reservation
    // gets 3.
    g_FreeSlots.push(index);
    return buffer;
}

void Buffer_Free(int32_t index) {
    delete Buffer_Take(index);
}

void Buffer_FreeAll() {
    int32_t length = g_Length.load(std::memory_order_acquire);
    for (int32_t i = 0; i < length; ++i)
        Buffer_Free(i);
}

// Slots still being built aren't counted. With no live buffers highest is -1, and length is the
// table's capacity, not the ids in use.
int32_t Buffer_CountLive(int32_t* highest, int32_t* length) {
    int32_t n = 0, top = -1, len = g_Length.load(std::memory_order_acquire);
    for (int32_t i = 0; i < len; ++i) {
        if (Buffer_Get(i)) {
            ++n;
            top = i;
        }
    }
    if (highest) *highest = top;
    if (length) *length = len;
    return n;
}

int32_t Buffer_TableLength() {
    return g_Length.load(std::memory_order_acquire);
}

int32_t Buffer_WriteBytes(int32_t index, const uint8_t* bytes, int32_t count) {
    IBuffer* buffer = Buffer_Get(index);
    if (!buffer) {
        RaiseScriptError("Illegal Buffer Index %d", index);
        return -1;
    }
    return buffer->WriteArray(BUFFER_U8, bytes, count);
}

int32_t Buffer_WriteValue(int32_t index, int32_t type, RValue* value) {
    IBuffer* buffer = Buffer_Get(index);
    if (!buffer) {
        RaiseScriptError("Illegal Buffer Index %d", index);
        return -1;
    }
    return buffer->Write(type, value);
}

void Buffer_ReleaseRef(int32_t index) {
    if (index < 0 || index >= Buffer_TableLength()) {
        DebugConsole->Output("Attempting to dec buffer ref count on buffer with invalid index %d\n", index);
        return;
    }
    IBuffer* buffer = Buffer_Get(index);
    if (!buffer) {
        DebugConsole->Output("Attempting to dec buffer ref count on buffer that doesn't exist index: %d\n",
                             index);
        return;
    }
    // fetch_sub returns the old count, so one less is the new one. Reaching zero frees nothing
    // here.
    if (buffer->m_refCount.fetch_sub(1) - 1 < 0)
        DebugConsole->Output("Decrementing buffer ref count to less than zero\n");
}
