// The vertex buffer table, freezing, submission and fills from binary buffers.
#include "Files/Graphics/Graphics_VertexBuffer.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <cstring>
#include <vector>

namespace {
// Owns the buffers. A buffer's index here is the id callers hold, so slots are emptied to null on
// deletion and never moved.
std::vector<VertexBuffer*> s_Buffers;
// Every slot below it holds a buffer: a new buffer looks for the first empty slot from there, not
// from the table's start.
size_t s_Search = 0;

// Does nothing without a device buffer and nulls the pointer afterwards, so
// VertexBuffer_ReleaseDeviceBuffers followed by VertexBuffer_Delete releases it once.
void FreeDevice(VertexBuffer* b) {
    if (!b->device) return;
    VertexBuffer_ReleaseDeviceBuffer(b->device);
    delete b->device;
    b->device = nullptr;
}
} // namespace

int32_t VertexBuffer_Create(uint32_t capacity) {
    // Allocated before the table is touched, so a failure leaves the table unchanged. A capacity
    // of 0 still gets one byte, which keeps data non-null while capacity stays 0.
    uint8_t* data = static_cast<uint8_t*>(MemAlloc(capacity ? capacity : 1, __FILE__, __LINE__, true));
    if (!data) return -1;
    if (s_Buffers.empty()) {
        s_Buffers.assign(32, nullptr);
        s_Search = 0;
    }
    // The minimum keeps the start iterator within the table; once the last slot is taken, s_Search
    // equals the table size and the search begins at the end.
    auto slot =
        std::find(s_Buffers.begin() + static_cast<std::ptrdiff_t>(std::min(s_Search, s_Buffers.size())),
                  s_Buffers.end(), nullptr);
    // A full table doubles: 32 slots become 64 and the new buffer gets index 32. The slot is
    // recomputed because resize invalidates iterators.
    if (slot == s_Buffers.end()) {
        size_t old = s_Buffers.size();
        s_Buffers.resize(old * 2, nullptr);
        slot = s_Buffers.begin() + static_cast<std::ptrdiff_t>(old);
    }
    VertexBuffer* b = new VertexBuffer{};
    b->data = data;
    b->capacity = capacity;
    b->buildingFormat = -1;
    b->format = -1;
    *slot = b;
    // The search skipped only occupied slots, and this one is now occupied too, so the invariant
    // on s_Search holds one further along.
    s_Search = static_cast<size_t>(slot - s_Buffers.begin()) + 1;
    return static_cast<int32_t>(slot - s_Buffers.begin());
}

VertexBuffer* VertexBuffer_Get(int32_t index) {
    return index >= 0 && index < static_cast<int32_t>(s_Buffers.size()) ? s_Buffers[index] : nullptr;
}

// Counts slots, empty ones included, so it is an upper bound for walking indices and not the
// number of live buffers.
int32_t VertexBuffer_Count() {
    return static_cast<int32_t>(s_Buffers.size());
}

bool VertexBuffer_Delete(int32_t index) {
    VertexBuffer* b = VertexBuffer_Get(index);
    if (!b) return false;
    // Pending batched draws go out before the buffer's storage is released.
    Batch_Flush();
    FreeDevice(b);
    MemFree(b->data);
    delete b;
    s_Buffers[index] = nullptr;
    // The freed slot may lie below the search start; lowering it lets the index be reused and
    // keeps every slot below occupied.
    s_Search = std::min(s_Search, static_cast<size_t>(index));
    return true;
}

void VertexBuffer_FreeAll() {
    for (int32_t i = 0; i < VertexBuffer_Count(); ++i)
        if (s_Buffers[i]) VertexBuffer_Delete(i);
    s_Buffers.clear();
    s_Search = 0;
}

void VertexBuffer_ReleaseDeviceBuffers() {
    for (VertexBuffer* b : s_Buffers)
        if (b) FreeDevice(b);
}

// Allocates anew even when the size is unchanged, so pointers into the old data become stale. A
// failed allocation leaves the buffer as it was. Only capacity and data change: vertexCount and
// writePosition keep their values after a shrink.
bool VertexBuffer_Resize(VertexBuffer* b, uint32_t bytes) {
    if (!b || b->frozen) return false;
    uint8_t* data = static_cast<uint8_t*>(MemAlloc(bytes ? bytes : 1, __FILE__, __LINE__, true));
    if (!data) return false;
    memcpy(data, b->data, std::min(bytes, b->capacity));
    MemFree(b->data);
    b->data = data;
    b->capacity = bytes;
    return true;
}

int32_t VertexBuffer_Freeze(VertexBuffer* b) {
    const VertexFormat* f = b ? VertexFormat_Find(static_cast<uint32_t>(b->format)) : nullptr;
    if (!f || b->frozen) return -1;
    DeviceVertexBuffer* device = new DeviceVertexBuffer;
    // An empty buffer still asks for room for one vertex, so the device buffer is never requested
    // with a count of zero.
    int32_t count = std::max(b->vertexCount, 1);
    if (!VertexBuffer_CreateDeviceBuffer(device, static_cast<uint32_t>(f->id), count, 0)) {
        delete device;
        return -1;
    }
    // The count can claim more than the data holds: 10 vertices of 24 bytes make 240, but with a
    // capacity of 200 only 200 bytes are uploaded.
    uint64_t bytes = std::min<uint64_t>(static_cast<uint64_t>(b->vertexCount) * f->stride, b->capacity);
    VertexBuffer_UpdateDeviceBuffer(device, b->data, static_cast<uint32_t>(bytes));
    b->device = device;
    b->frozen = true;
    // The CPU copy goes only after the upload; from here on the buffer cannot be resized or
    // refilled.
    MemFree(b->data);
    b->data = nullptr;
    return 0;
}

void VertexBuffer_Submit(int32_t index, int32_t primitive, int64_t texture, bool textureIsPointer,
                         int32_t first, int32_t count) {
    VertexBuffer* b = VertexBuffer_Get(index);
    if (!b) {
        RaiseScriptError("Vertex Submit being passed an invalid buffer index");
        return;
    }
    // A negative count, or one running past the end, means everything from first on: with 10
    // vertices, first 4 and count 20 give 6. The sum is 64-bit so it cannot overflow.
    int64_t n = count >= 0 && static_cast<int64_t>(first) + count <= b->vertexCount
                    ? count
                    : static_cast<int64_t>(b->vertexCount) - first;
    if (n <= 0 || first < 0) return;
    GPUTexture* gpu = nullptr;
    if (textureIsPointer) {
        TPAGEntry* entry = TPAGEntry_FromValue(texture);
        TextureEntry* e =
            entry ? GR_Texture_Get(TPAGEntry_GetTexture(entry), false, false, false, true) : nullptr;
        gpu = e ? e->texture : nullptr;
    } else if (texture != -1) {
        // An id beyond 32 bits becomes -2 instead of being truncated, which could turn it into
        // some other texture's id.
        int32_t id = texture >= INT32_MIN && texture <= INT32_MAX ? static_cast<int32_t>(texture) : -2;
        if (!GR_Texture_Prepare(id, false, false, false, true)) {
            RaiseScriptError("vertex_submit: trying to use a texture that does not exist");
            return;
        }
        TextureEntry* e = GR_Texture_GetIfValid(id);
        gpu = e ? e->texture : nullptr;
    }
    const VertexFormat* f = VertexFormat_Find(static_cast<uint32_t>(b->format));
    if (!f) {
        RaiseScriptError("vertex_submit: vertex format invalid");
        return;
    }
    if (b->frozen && primitive != PRIM_TRIFAN) {
        // Vertices batched earlier must be drawn first, since the frozen buffer goes straight to
        // the device and would otherwise overtake them.
        Batch_Flush();
        VertexBuffer_Draw(primitive, static_cast<int32_t>(n), static_cast<uint32_t>(first) * f->stride,
                          static_cast<uint32_t>(f->id), gpu, b->device);
        return;
    }
    if (!Shader_GetApplied() && ((f->usageMask & (1u << 1)) == 0 || (f->usageMask & (1u << 2)) == 0)) {
        RaiseScriptError(
            "vertex_submit: vertex format not supported by fixed function emulation (at a minimum "
            "you need position and colour)");
        return;
    }
    if (!b->data || f->stride == 0) return;
    const uint64_t stride = f->stride;
    // The vertices must lie inside the data (a fill may have set a count past the capacity).
    if ((static_cast<uint64_t>(first) + n) * stride > b->capacity) n = b->capacity / stride - first;
    // Nothing is left when first lies past the last whole vertex: 96 bytes at stride 24 hold 4, so
    // first 6 gives -2.
    if (n <= 0) return;
    const uint8_t* src = b->data + static_cast<uint64_t>(first) * stride;
    if (static_cast<uint64_t>(n) * stride < Batch_GetMaxBytes() && n < Batch_GetMaxVerts()) {
        if (void* dst =
                Batch_AllocVerts(primitive, gpu, static_cast<uint32_t>(f->id), static_cast<int32_t>(n)))
            memcpy(dst, src, static_cast<size_t>(n * stride));
        return;
    }
    // Vertices per primitive for lists, which can be cut between primitives. Other kinds get 0, as
    // their primitives share vertices across any cut.
    int64_t multiple = primitive == PRIM_POINTLIST  ? 1
                       : primitive == PRIM_LINELIST ? 2
                       : primitive == PRIM_TRILIST  ? 3
                                                    : 0;
    if (multiple == 0) {
        DebugConsole->Output("vertex_submit()::size exceeds maximum allowable size\n");
        return;
    }
    int64_t chunk = std::min<int64_t>(Batch_GetMaxVerts(), Batch_GetMaxBytes() / stride);
    // Rounds down to whole primitives: a limit of 1000 vertices becomes 999 for triangles, so none
    // is split between two allocations.
    chunk -= chunk % multiple;
    if (chunk <= 0) return;
    for (int64_t done = 0; done < n;) {
        int64_t part = std::min(chunk, n - done);
        void* dst =
            Batch_AllocVerts(primitive, gpu, static_cast<uint32_t>(f->id), static_cast<int32_t>(part));
        if (!dst) return;
        memcpy(dst, src + done * stride, static_cast<size_t>(part * stride));
        done += part;
    }
}

// Replaces the contents and leaves the buffer as if building had just finished in format f. If the
// resize is refused, as for a frozen buffer, nothing changes. Source and f must not be null.
void VertexBuffer_FillFromBuffer(VertexBuffer* b, IBuffer* source, const VertexFormat* f, int32_t offset,
                                 int32_t count) {
    const uint32_t stride = f->stride;
    uint32_t bytes = 0;
    if (offset == 0 && count < 0) {
        bytes = static_cast<uint32_t>(std::max(source->m_usedSize, 0));
        if (!VertexBuffer_Resize(b, bytes)) return;
        if (bytes) memcpy(b->data, source->m_data, bytes);
        // Counts whole vertices only: 100 bytes at stride 24 give 4, though all 100 bytes are
        // copied.
        b->vertexCount = stride ? static_cast<int32_t>(bytes / stride) : 0;
    } else {
        // Multiplied in 64 bits so that a size over the 32-bit capacity is caught below rather
        // than wrapping to a small one.
        uint64_t want = static_cast<uint64_t>(stride) * static_cast<uint64_t>(std::max(count, 0));
        if (want > UINT32_MAX || !VertexBuffer_Resize(b, static_cast<uint32_t>(want))) return;
        int32_t size = source->m_size;
        if (size > 0 && want > 0) {
            if (source->m_kind == BUFFER_WRAP) {
                // Brings negative offsets into range as well: with size 10, offset -3 starts at
                // byte 7.
                int64_t at = ((static_cast<int64_t>(offset) % size) + size) % size;
                for (uint64_t i = 0; i < want; ++i)
                    b->data[i] = source->m_data[(at + static_cast<int64_t>(i)) % size];
                bytes = static_cast<uint32_t>(want);
            } else {
                // An offset outside the source is clamped to its first or last byte, and the copy
                // stops at the source's end.
                int64_t at = std::clamp<int64_t>(offset, 0, size - 1);
                bytes = static_cast<uint32_t>(std::min<uint64_t>(want, static_cast<uint64_t>(size - at)));
                memcpy(b->data, source->m_data + at, bytes);
            }
        }
        // The requested count stands even when the source supplied fewer bytes.
        b->vertexCount = std::max(count, 0);
    }
    b->vertexMask = 0;
    b->buildingFormat = -1;
    b->format = f->id;
    b->writePosition = bytes;
    b->elementCursor = 0;
    b->elementsPerVertex = static_cast<uint32_t>(f->elements.size());
    b->writing = nullptr;
}

// Compares layouts element by element, in order; ids are ignored, so separately created formats
// can match. Null equals nothing, not even null.
bool VertexFormat_Equals(const VertexFormat* a, const VertexFormat* b) {
    if (!a || !b || a->elements.size() != b->elements.size()) return false;
    for (size_t i = 0; i < a->elements.size(); ++i) {
        const VertexElement &x = a->elements[i], &y = b->elements[i];
        if (x.offset != y.offset || x.type != y.type || x.usage != y.usage || x.bit != y.bit) return false;
    }
    return true;
}
