// The draw batch: all immediate drawing (sprites, text, primitives, tiles, particles, surfaces)
// goes through one vertex batch. A drawing routine asks Batch_AllocVerts for room for n vertices
// of a primitive type, a texture and a vertex format and writes the vertices there. Requests with
// the same type, texture and format and no render-state change between them share one draw;
// anything else submits the batch first (Batch_Flush), which copies the vertices into a ring of
// streaming vertex buffers (never overwriting what was drawn in the same frame), binds the texture
// and draws with the built-in shaders or the applied user shader.
#pragma once
#include "Files/Graphics/Graphics_Device.h"
#include <cstdint>
#include <vector>

class GPUTexture;

// Primitive types.
enum PrimitiveType : int32_t {
    PRIM_POINTLIST = 1,
    PRIM_LINELIST = 2,
    PRIM_LINESTRIP = 3,
    PRIM_TRILIST = 4,
    PRIM_TRISTRIP = 5,
    PRIM_TRIFAN = 6, // drawn as a triangle list
};

// Built-in vertex formats: the id is the stride. Coloured {x, y, z, colour}; textured {u, v,
// colour, x, y, z}; lit {x, y, z, nx, ny, nz, colour, u, v}. Colours are bytes R, G, B, A.
constexpr uint32_t VERTEX_FORMAT_COLOURED = 16;
constexpr uint32_t VERTEX_FORMAT_TEXTURED = 24;
constexpr uint32_t VERTEX_FORMAT_LIT = 36;

constexpr int32_t kBatchMaxVerts = 16384;       // the most one request should ask for
constexpr uint32_t kBatchMaxBytes = 0x90000;    // 589,824: a ring buffer's least size
constexpr uint64_t kBatchStoreLimit = 1u << 30; // requests needing a larger store are refused

// A device vertex buffer: one per ring buffer and one per frozen user vertex buffer.
struct DeviceVertexBuffer {
    DeviceVertexBuffer* next = nullptr;
    uint32_t flags = 0; // 2: dynamic
    DeviceHandle buffer = 0;
    uint32_t formatId = 0;
    uint32_t stride = 0;
    uint32_t used = 0; // bytes written so far (the write position)
    uint32_t size = 0;
    uint64_t lastUse = 0; // frame number of its last use
};

struct BatchStats {
    uint32_t requests, submissions, verticesThisFrame, maxVerticesPerFrame, largestBatch, buffersCreated,
        longestRingSearch;
};

struct DrawBatch {
    int32_t type = -1; // -1 while empty
    GPUTexture* texture = nullptr;
    uint32_t formatId = 0;
    int32_t stride = 0;
    int32_t count = 0;
    bool mustFlush = false;
    uint8_t* store = nullptr;
    uint32_t storeBytes = 0;
    uint32_t storeVertices = 0;
    std::vector<DeviceVertexBuffer*> ring;
    int32_t current = -1; // index into ring
    uint64_t frameNumber = 0;
    BatchStats stats = {};
};
extern DrawBatch g_Batch;

// The applied user shader as the batch sees it (installed by the shader table; null: the
// runner's own shaders).
class BatchShader {
  public:
    virtual ~BatchShader() = default;
    // A shader without a program draws with the coloured pair.
    virtual bool HasProgram() const = 0;
    virtual DeviceHandle Program() const = 0;
    virtual DeviceHandle InputLayout(uint32_t formatId) = 0;
    virtual void ApplyConstantBuffers() = 0;
};
extern BatchShader* g_AppliedUserShader;
// The stage the batch binds its texture to: 0, or the applied shader's "kw_BaseTexture" slot.
extern int32_t g_BaseTextureStage;

// Room for n vertices at the end of the batch; the caller writes exactly n vertices of the
// format there (or gives some back with Batch_ReturnVerts). Null when the request cannot be
// served (n not positive, an unregistered user format, a store beyond kBatchStoreLimit): the
// caller then draws nothing.
void* Batch_AllocVerts(int32_t type, GPUTexture* texture, uint32_t formatId, int32_t n);
// Submits the batch, then hands the dirty render states on.
void Batch_Flush();
void Batch_ReturnVerts(int32_t n);
int32_t Batch_GetMaxVerts();
uint32_t Batch_GetMaxBytes();
// False for fans: whether a user buffer can be drawn as it stands.
bool Batch_CanDrawPrimitiveDirect(int32_t type);
bool Batch_FormatHasPositionAndColour(uint32_t usageMask);
bool VertexBuffer_IsDeviceBufferValid();
// End of frame: ring buffers used in it become reusable.
void Batch_EndFrame();
// Releases the ring, the built-in programs and layouts and the layout caches (the CPU store stays).
void Batch_ReleaseBuffers();
// Makes the built-in programs and their input layouts.
void GR_D3D_CreateInputLayout();
// Draws a vertex range of a device buffer with the right program and layout.
void GR_D3D_DrawPrimitives(int32_t type, int32_t count, uint32_t byteOffset, uint32_t formatId,
                           DeviceHandle buffer);
// The batch forgets a texture being flushed or freed (its pending vertices are drawn first).
void Batch_ForgetTexture(const GPUTexture* texture);
// Stride of a format id; 0 with "Invalid vertex format" logged for an unregistered user id.
int32_t Batch_FormatStride(uint32_t formatId);

// User vertex buffers on the device (frozen buffers, vertex_submit).
void VertexBuffer_Draw(int32_t type, int32_t count, uint32_t byteOffset, uint32_t formatId,
                       GPUTexture* texture, DeviceVertexBuffer* buffer);
// False for an unregistered format or a size beyond 2 GiB; dynamic when flags has 2.
bool VertexBuffer_CreateDeviceBuffer(DeviceVertexBuffer* buffer, uint32_t formatId, int32_t count,
                                     uint32_t flags);
void VertexBuffer_UpdateDeviceBuffer(DeviceVertexBuffer* buffer, const void* data, uint32_t length);
void VertexBuffer_ReleaseDeviceBuffer(DeviceVertexBuffer* buffer);

// Input layouts: a program's input signature (semantic code and index per input, in order) and
// a cache of the layouts made for it per vertex format.
struct InputSignatureEntry {
    int32_t semantic, index;
};
struct InputLayoutCache {
    struct Entry {
        uint32_t formatId;
        DeviceHandle layout; // 0 when the format supplies none of the inputs or the device refused
    };
    std::vector<Entry> entries;
    int32_t last = -1;
};
DeviceHandle GR_D3D_GetInputLayout(uint32_t formatId, InputLayoutCache* cache,
                                   const InputSignatureEntry* signature, int32_t count);
void InputLayoutCache_Release(InputLayoutCache* cache);
// The input signature of a built-in program.
const InputSignatureEntry* BuiltinProgram_Signature(BuiltinProgram program, int32_t* count);
