// User vertex buffers: the buffer table, the vertex builder (checked and fast writers), freezing
// into a device buffer, submission into the draw batch, and copies from binary buffers and other
// vertex buffers. Formats are in Graphics_VertexFormat.h. Main thread only.
#pragma once
#include <cstdint>

struct DeviceVertexBuffer;
struct VertexFormat;
class IBuffer;

constexpr int32_t REF_VERTEX_BUFFER = 0x8000002;
constexpr int32_t REF_VERTEX_FORMAT = 0x8000003;

struct VertexBuffer {
    uint8_t* data;          // null once frozen
    uint32_t capacity;      // bytes allocated for data
    uint32_t writePosition; // start of the vertex being written
    uint32_t elementCursor; // elements written of the current vertex (fast writers)
    uint32_t elementsPerVertex;
    int32_t vertexMask; // element bits written of the current vertex (checked writers)
    int32_t vertexCount;
    bool frozen;
    int32_t buildingFormat;     // vertex_begin's format, -1 when none is open
    int32_t format;             // the finished data's format, -1 until the first vertex_end or fill
    VertexFormat* writing;      // set by vertex_begin, cleared by vertex_end
    DeviceVertexBuffer* device; // of a frozen buffer
};

// Slot index of a new buffer with capacity zeroed bytes; -1 when the memory cannot be had.
int32_t VertexBuffer_Create(uint32_t capacity);
VertexBuffer* VertexBuffer_Get(int32_t index);
bool VertexBuffer_Delete(int32_t index);
int32_t VertexBuffer_Count();
// Capacity becomes exactly bytes (contents kept).
bool VertexBuffer_Resize(VertexBuffer* buffer, uint32_t bytes);
// 0 on success, -1 when the device buffer cannot be made (the buffer stays unfrozen).
int32_t VertexBuffer_Freeze(VertexBuffer* buffer);
// Draws a range (count -1: all); texture is a page entry value, -1 or a texture id. Messages are
// script errors.
void VertexBuffer_Submit(int32_t index, int32_t primitive, int64_t texture, bool textureIsPointer,
                         int32_t first, int32_t count);
// Fills from a binary buffer: offset 0 and a negative count take its whole used size; otherwise
// stride x count bytes from the offset (circularly for a wrap buffer).
void VertexBuffer_FillFromBuffer(VertexBuffer* buffer, IBuffer* source, const VertexFormat* format,
                                 int32_t offset, int32_t count);
bool VertexFormat_Equals(const VertexFormat* a, const VertexFormat* b);
// Graphics shutdown: every device buffer released and forgotten.
void VertexBuffer_ReleaseDeviceBuffers();
// Every buffer freed (game end).
void VertexBuffer_FreeAll();

// The vertex buffer builtins (vertex_*), their fast variants, and the hooks the binary buffers
// read vertex buffers through; then, in a family of their own, the vertex_format_* builtins.
// One above the highest vertex format id handed out so far: user ids carry the user bit, so this is
// what a format reference is compared with.
int32_t VertexFormat_IdLimit();

void RegisterVertexFunctions();
void RegisterVertexFormatFunctions();
