/*
 * Gathers the vertices of successive draws in main memory and submits them together.
 * Batch_AllocVerts hands out room while texture, type, format and render state stay the same; any
 * change makes Batch_Flush copy the store into a ring of device buffers and draw it.
 * GR_D3D_DrawPrimitives then picks program and input layout, from the applied user shader or the
 * built-in set. Retained buffers go through VertexBuffer_Draw, which flushes first to keep the
 * drawing order. GR_D3D_CreateInputLayout has to run before built-in formats can be drawn, and
 * Batch_EndFrame lets ring buffers be used again.
 */
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_RenderTarget.h"
#include "Files/Graphics/Graphics_StateManager.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <cstring>
#include <initializer_list>

DrawBatch g_Batch;
// Null selects the built-in programs.
BatchShader* g_AppliedUserShader = nullptr;
int32_t g_BaseTextureStage = 0;

namespace {
constexpr int32_t kPrograms = static_cast<int32_t>(BuiltinProgram::Count);
// Per pair and pixel-feature combination; the plain ones are made with the device, the others
// when a draw first needs them.
DeviceHandle s_Programs[kPrograms][kPixelFeatureCombinations] = {};
// Layouts of the built-in formats against the built-in programs.
DeviceHandle s_ColouredLayout = 0, s_TexturedLayout = 0, s_LitLayout = 0;
// Per built-in program: the layouts of user formats.
InputLayoutCache s_UserLayouts[kPrograms];

// Each entry is a semantic and its index. The place in the list becomes the input number in
// MakeInputLayout, so the order of entries matters.
constexpr InputSignatureEntry kColouredSignature[] = {{1, 0}, {2, 0}};
constexpr InputSignatureEntry kTexturedSignature[] = {{1, 0}, {2, 0}, {4, 0}};
constexpr InputSignatureEntry kLitSignature[] = {{1, 0}, {3, 0}, {2, 0}, {4, 0}};

DeviceHandle MakeInputLayout(uint32_t formatId, const InputSignatureEntry* signature, int32_t count);

// Makes a new layout at each call and caches nothing, so the caller has to keep the handle and
// release it.
DeviceHandle BuiltinLayout(uint32_t formatId, BuiltinProgram program) {
    int32_t count = 0;
    const InputSignatureEntry* signature = BuiltinProgram_Signature(program, &count);
    return MakeInputLayout(formatId, signature, count);
}

// The layout of a format for a program of that signature, cached per program.
DeviceHandle CachedLayout(uint32_t formatId, BuiltinProgram program) {
    int32_t count = 0;
    const InputSignatureEntry* signature = BuiltinProgram_Signature(program, &count);
    return GR_D3D_GetInputLayout(formatId, &s_UserLayouts[static_cast<int32_t>(program)], signature, count);
}

// Where an input of a built-in format lies, or false when the format does not supply it.
bool BuiltinElement(uint32_t formatId, int32_t semantic, AttribFormat* format, int32_t* offset) {
    struct Row {
        uint32_t formatId;
        int32_t semantic;
        AttribFormat format;
        int32_t offset;
    };
    // The offsets add up to the format id, which is also the stride. Format 24 has 8 bytes of
    // Float2, 4 of Unorm8x4 and 12 of Float3; format 36 has 12 + 12 + 4 + 8.
    static const Row rows[] = {
        {16, 1, AttribFormat::Float3, 0},  {16, 2, AttribFormat::Unorm8x4, 12},
        {24, 4, AttribFormat::Float2, 0},  {24, 2, AttribFormat::Unorm8x4, 8},
        {24, 1, AttribFormat::Float3, 12}, {36, 1, AttribFormat::Float3, 0},
        {36, 3, AttribFormat::Float3, 12}, {36, 2, AttribFormat::Unorm8x4, 24},
        {36, 4, AttribFormat::Float2, 28},
    };
    for (const Row& r : rows)
        if (r.formatId == formatId && r.semantic == semantic) {
            *format = r.format;
            *offset = r.offset;
            return true;
        }
    return false;
}

// Picks a ring buffer with room for bytes, reusing buffers last used in an earlier frame.
DeviceVertexBuffer* RingBufferFor(uint64_t bytes, uint32_t stride) {
    DrawBatch& b = g_Batch;
    if (b.current >= 0) {
        DeviceVertexBuffer* vb = b.ring[b.current];
        // Rounds up to a whole vertex of this stride, since the batch before may have had another
        // one: with 40 bytes used and a stride of 24, the new batch starts at 48.
        uint64_t at = (vb->used + stride - 1) / stride * stride;
        if (at + bytes <= vb->size) {
            vb->used = static_cast<uint32_t>(at);
            return vb;
        }
    }
    int32_t n = static_cast<int32_t>(b.ring.size());
    // Starts behind the current buffer and ends with the current one itself. A buffer written in
    // this frame is passed over, as draws already submitted may still read it. An empty ring skips
    // the loop, so the remainder by n is never taken with 0.
    for (int32_t k = 1; k <= n; ++k) {
        int32_t i = (b.current + k) % n;
        if (i < 0) i += n;
        DeviceVertexBuffer* vb = b.ring[i];
        if (vb->size >= bytes && vb->lastUse < b.frameNumber) {
            b.stats.longestRingSearch = std::max<uint32_t>(b.stats.longestRingSearch, k);
            vb->used = 0;
            b.current = i;
            return vb;
        }
    }
    uint64_t size = std::max<uint64_t>(kBatchMaxBytes, bytes);
    // Trimming to whole vertices cannot cut below the request, because bytes is itself a multiple
    // of stride.
    size -= size % stride;
    DeviceHandle handle =
        g_GraphicsDevice->CreateBuffer(BufferKind::Vertex, static_cast<uint32_t>(size), true);
    if (!handle) return nullptr;
    DeviceVertexBuffer* vb = new DeviceVertexBuffer;
    // The same flag bit that VertexBuffer_CreateDeviceBuffer turns into the true passed to
    // CreateBuffer above.
    vb->flags = 2;
    vb->buffer = handle;
    vb->stride = stride;
    vb->size = static_cast<uint32_t>(size);
    b.ring.push_back(vb);
    b.current = static_cast<int32_t>(b.ring.size()) - 1;
    ++b.stats.buffersCreated;
    return vb;
}
} // namespace

namespace {
// The built-in pair with the pixel work the render state asks for, made on first use.
DeviceHandle BuiltinProgramFor(BuiltinProgram pair) {
    const StateSettings& s = g_StateManager.Settings();
    // The flags combine into the second index of s_Programs; with neither set it is 0, the plain
    // program.
    const uint32_t features = (s.alphaTestEnable ? kPixelAlphaTest : 0u) | (s.fogEnable ? kPixelFog : 0u);
    DeviceHandle& program = s_Programs[static_cast<int32_t>(pair)][features];
    // A failed creation leaves 0 in the table, so the next draw tries again.
    if (!program && g_GraphicsDevice) program = g_GraphicsDevice->CreateBuiltinProgram(pair, features);
    return program;
}
} // namespace

const InputSignatureEntry* BuiltinProgram_Signature(BuiltinProgram program, int32_t* count) {
    switch (program) {
    case BuiltinProgram::Coloured:
        *count = 2;
        return kColouredSignature;
    case BuiltinProgram::Textured:
        *count = 3;
        return kTexturedSignature;
    // LitOn and LitOff share this signature, which is why the one s_LitLayout serves both.
    default:
        *count = 4;
        return kLitSignature;
    }
}

int32_t Batch_FormatStride(uint32_t formatId) {
    // The id of a built-in format is its size in bytes.
    if (!(formatId & VERTEX_FORMAT_USER)) return static_cast<int32_t>(formatId);
    if (const VertexFormat* f = VertexFormat_Find(formatId)) return static_cast<int32_t>(f->stride);
    DebugConsole->Output("Invalid vertex format: 0x%x\n", formatId);
    return 0;
}

// Returns room for n vertices, which the caller fills before the next request, as that one may
// draw or move the store. Null means nothing may be written: n was not positive, the format is
// unknown or the request is too large.
void* Batch_AllocVerts(int32_t type, GPUTexture* texture, uint32_t formatId, int32_t n) {
    DrawBatch& b = g_Batch;
    ++b.stats.requests;
    if (n <= 0) return nullptr;
    // Waiting vertices belong to the old settings, so a dirty render state also ends the batch.
    if (texture != b.texture || type != b.type || formatId != b.formatId || g_RenderStateManager.AnyDirty() ||
        b.mustFlush || static_cast<int64_t>(b.count) + n > b.storeVertices) {
        int64_t before = b.count;
        Batch_Flush();
        b.type = type;
        b.texture = texture;
        b.formatId = formatId;
        b.stride = Batch_FormatStride(formatId);
        // Strips and fans cannot be joined, as the second would connect to the first. Leaving
        // mustFlush set makes the next request start a batch of its own, while lists go on
        // growing.
        b.mustFlush = type == PRIM_LINESTRIP || type == PRIM_TRISTRIP || type == PRIM_TRIFAN;
        if (b.stride <= 0) { // nothing can be written for a format that is not there
            // No type matches -1, so Batch_Flush skips this batch and the next request comes
            // through here again.
            b.type = -1;
            return nullptr;
        }
        // The store is empty now, so k is only headroom: a batch that ran out of room makes the
        // store grow until one of its size would fit. With 16384 bytes and a stride of 24 the
        // store holds 682 vertices. If 680 wait and 6 more come, and 680 is within kBatchMaxVerts,
        // need is 686 * 24 = 16464, the store doubles to 32768 bytes and holds 1365. Beyond that
        // limit only n counts.
        int64_t k = before + n > b.storeVertices && before <= kBatchMaxVerts ? before : 0;
        uint64_t need = static_cast<uint64_t>(k + n) * static_cast<uint64_t>(b.stride);
        if (need > kBatchStoreLimit) {
            DebugConsole->Output(
                "Batch_AllocVerts - %d vertices of %d bytes are more than a batch can hold\n", n, b.stride);
            b.type = -1;
            return nullptr;
        }
        if (need > b.storeBytes) {
            uint64_t bytes = 1;
            while (bytes < need)
                bytes <<= 1;
            // The waiting vertices were flushed above, so no pointer handed out earlier is still
            // needed when the store moves.
            b.store = static_cast<uint8_t*>(MemRealloc(b.store, bytes, __FILE__, __LINE__));
            b.storeBytes = static_cast<uint32_t>(bytes);
        }
        // The capacity always follows the stride in force, so a wider format cannot overrun it.
        b.storeVertices = b.storeBytes / static_cast<uint32_t>(b.stride);
    }
    uint8_t* at = b.store + static_cast<uint64_t>(b.count) * b.stride;
    b.count += n;
    return at;
}

// Gives back the unused tail of the latest request: after asking for 6 and writing 4, returning 2
// lets the next request start right behind the fourth. It has to come before another request or a
// flush.
void Batch_ReturnVerts(int32_t n) {
    if (n > 0) g_Batch.count = std::max(0, g_Batch.count - n);
}

void Batch_Flush() {
    DrawBatch& b = g_Batch;
    if (b.type >= 0) {
        b.stats.largestBatch = std::max<uint32_t>(b.stats.largestBatch, b.count);
        int32_t drawType = b.type;
        int64_t drawCount = b.count;
        if (b.type == PRIM_TRIFAN) {
            drawType = PRIM_TRILIST;
            // A fan is rewritten as a triangle list: 5 vertices make 3 triangles, so 9 vertices
            // are written.
            drawCount = b.count >= 3 ? 3ll * (b.count - 2) : 0; // fewer than 3 vertices make no triangle
        }
        GraphicsDevice* dev = g_GraphicsDevice;
        uint64_t bytes = static_cast<uint64_t>(drawCount) * b.stride;
        if (dev && drawCount > 0 && b.stride > 0 && bytes <= 0xFFFFFFFFu) {
            DeviceVertexBuffer* vb = RingBufferFor(bytes, static_cast<uint32_t>(b.stride));
            // The last argument is true only when the batch starts at the beginning of the buffer.
            uint8_t* dst = vb ? static_cast<uint8_t*>(dev->MapBuffer(
                                    vb->buffer, vb->used, static_cast<uint32_t>(bytes), vb->used == 0))
                              : nullptr;
            if (!dst) {
                DebugConsole->Output(
                    "Batch_Flush - the vertex buffer could not be written, %d vertices dropped\n",
                    static_cast<int32_t>(drawCount));
            } else {
                // Keeps RingBufferFor from starting this buffer over within the same frame; later
                // batches may still be added behind this one.
                vb->lastUse = b.frameNumber;
                if (b.type == PRIM_TRIFAN) {
                    const size_t s = static_cast<size_t>(b.stride);
                    // Triangle i takes vertices 0, i and i + 1. Four vertices give 0 1 2 and 0 2
                    // 3.
                    for (int32_t i = 1; i + 1 < b.count; ++i) {
                        memcpy(dst, b.store, s);
                        memcpy(dst + s, b.store + i * s, 2 * s);
                        dst += 3 * s;
                    }
                } else {
                    memcpy(dst, b.store, bytes);
                }
                dev->UnmapBuffer(vb->buffer);
                Graphics_SetTexture(g_BaseTextureStage, b.texture);
                GR_D3D_DrawPrimitives(drawType, static_cast<int32_t>(drawCount), vb->used, b.formatId,
                                      vb->buffer);
                // Moved on only after the draw, which takes the old value as its offset.
                vb->used += static_cast<uint32_t>(bytes);
                b.stats.verticesThisFrame += static_cast<uint32_t>(drawCount);
                ++b.stats.submissions;
            }
        }
        // Reached after a failure as well: vertices that could not be drawn are dropped and not
        // tried again.
        b.count = 0;
        b.type = -1;
        b.mustFlush = true;
    }
    // Runs after the draw, so the vertices gathered before a state change are drawn with the old
    // state. It also runs when no batch was waiting, so pending state still gets through.
    g_RenderStateManager.Flush();
}

int32_t Batch_GetMaxVerts() {
    return kBatchMaxVerts;
}

uint32_t Batch_GetMaxBytes() {
    return kBatchMaxBytes;
}

// Batch_Flush rewrites fans as triangle lists, but GR_D3D_DrawPrimitives does not, so a fan has to
// go through the batch.
bool Batch_CanDrawPrimitiveDirect(int32_t type) {
    return type != PRIM_TRIFAN;
}

bool Batch_FormatHasPositionAndColour(uint32_t usageMask) {
    return (usageMask & 2) && (usageMask & 4);
}

bool VertexBuffer_IsDeviceBufferValid() {
    return true;
}

// Raising the frame number frees the ring buffers of the finished frame for reuse. Waiting
// vertices are discarded, not drawn, so the last batch has to be flushed before this call.
void Batch_EndFrame() {
    DrawBatch& b = g_Batch;
    ++b.frameNumber;
    b.stats.maxVerticesPerFrame = std::max(b.stats.maxVerticesPerFrame, b.stats.verticesThisFrame);
    b.stats.verticesThisFrame = 0;
    b.type = -1;
    b.count = 0;
}

// Has to be called while the texture still exists, because the waiting vertices are drawn with it
// here. The batch compares textures by address, so the old pointer must not remain.
void Batch_ForgetTexture(const GPUTexture* texture) {
    if (!texture || g_Batch.texture != texture) return;
    Batch_Flush();
    g_Batch.texture = nullptr;
}

// Releases the device objects kept here and sets each handle to 0, so a second call finds nothing
// to release. The vertex store in main memory stays.
void Batch_ReleaseBuffers() {
    DrawBatch& b = g_Batch;
    GraphicsDevice* dev = g_GraphicsDevice;
    for (DeviceVertexBuffer* vb : b.ring) {
        if (dev && vb->buffer) dev->ReleaseBuffer(vb->buffer);
        delete vb;
    }
    b.ring.clear();
    // RingBufferFor uses current as an index whenever it is not negative, so it must not outlive
    // the cleared ring.
    b.current = -1;
    for (DeviceHandle* layout : {&s_ColouredLayout, &s_TexturedLayout, &s_LitLayout}) {
        if (*layout && dev) dev->ReleaseInputLayout(*layout);
        *layout = 0;
    }
    for (auto& pair : s_Programs)
        for (DeviceHandle& p : pair) {
            if (p && dev) dev->ReleaseProgram(p);
            p = 0;
        }
    for (InputLayoutCache& cache : s_UserLayouts)
        InputLayoutCache_Release(&cache);
}

// Releases the old objects first, so it can be called again. Without a device all handles stay 0.
void GR_D3D_CreateInputLayout() {
    Batch_ReleaseBuffers();
    GraphicsDevice* dev = g_GraphicsDevice;
    if (!dev) return;
    // Only the plain programs are made here. The fallback for a failed user shader reads entry 0
    // directly and relies on this loop.
    for (int32_t i = 0; i < kPrograms; ++i)
        s_Programs[i][0] = dev->CreateBuiltinProgram(static_cast<BuiltinProgram>(i), 0);
    s_ColouredLayout = BuiltinLayout(VERTEX_FORMAT_COLOURED, BuiltinProgram::Coloured);
    s_TexturedLayout = BuiltinLayout(VERTEX_FORMAT_TEXTURED, BuiltinProgram::Textured);
    s_LitLayout = BuiltinLayout(VERTEX_FORMAT_LIT, BuiltinProgram::LitOff);
}

namespace {
// Builds a layout from the inputs the format can supply and leaves out the others. An unknown user
// format finds no row in the built-in table either, so it ends with no elements and returns 0.
DeviceHandle MakeInputLayout(uint32_t formatId, const InputSignatureEntry* signature, int32_t count) {
    std::vector<InputElement> elements;
    const VertexFormat* user = formatId & VERTEX_FORMAT_USER ? VertexFormat_Find(formatId) : nullptr;
    for (int32_t i = 0; i < count; ++i) {
        const InputSignatureEntry& in = signature[i];
        if (user) {
            for (const LayoutElement& e : user->layout)
                if (e.usage == in.semantic && e.usageIndex == in.index) {
                    elements.push_back({i, e.format, e.offset});
                    // The first match wins, so an input is listed at most once.
                    break;
                }
        } else {
            AttribFormat format;
            int32_t offset;
            // Built-in formats carry one set of each semantic, so an input with a higher index is
            // left out.
            if (in.index == 0 && BuiltinElement(formatId, in.semantic, &format, &offset))
                elements.push_back({i, format, offset});
        }
    }
    if (elements.empty() || !g_GraphicsDevice) return 0;
    DeviceHandle layout =
        g_GraphicsDevice->CreateInputLayout(elements.data(), static_cast<int32_t>(elements.size()));
    if (!layout)
        DebugConsole->Output(
            "Could not generate input layout (is there a mismatch between your shader and vertex format?)\n");
    return layout;
}
} // namespace

DeviceHandle GR_D3D_GetInputLayout(uint32_t formatId, InputLayoutCache* cache,
                                   const InputSignatureEntry* signature, int32_t count) {
    // Successive draws mostly repeat a format, so the entry found last is tried before the search.
    // It may hold 0 for a format that failed.
    if (cache->last >= 0 && cache->entries[cache->last].formatId == formatId)
        return cache->entries[cache->last].layout;
    for (size_t i = 0; i < cache->entries.size(); ++i) {
        if (cache->entries[i].formatId != formatId) continue;
        cache->last = static_cast<int32_t>(i);
        return cache->entries[i].layout;
    }
    // Made once: a format that fails is not tried again.
    DeviceHandle layout = MakeInputLayout(formatId, signature, count);
    cache->entries.push_back({formatId, layout});
    cache->last = static_cast<int32_t>(cache->entries.size()) - 1;
    return layout;
}

void InputLayoutCache_Release(InputLayoutCache* cache) {
    for (const InputLayoutCache::Entry& e : cache->entries)
        if (e.layout && g_GraphicsDevice) g_GraphicsDevice->ReleaseInputLayout(e.layout);
    // Entries and last are reset together, as the quick check in GR_D3D_GetInputLayout indexes
    // with last. Formats that failed before are tried again afterwards.
    cache->entries.clear();
    cache->last = -1;
}

void GR_D3D_DrawPrimitives(int32_t type, int32_t count, uint32_t byteOffset, uint32_t formatId,
                           DeviceHandle buffer) {
    GraphicsDevice* dev = g_GraphicsDevice;
    if (!dev || count <= 0) return;
    int32_t stride = Batch_FormatStride(formatId);
    if (stride <= 0) return;
    DeviceHandle program = 0, layout = 0;
    bool full = false;
    if (BatchShader* shader = g_AppliedUserShader) {
        if (shader->HasProgram()) {
            program = shader->Program();
            layout = shader->InputLayout(formatId);
            shader->ApplyConstantBuffers();
            // The shader has put its own constant buffers in place, so the built-in ones are
            // marked for renewal before a built-in program draws again.
            g_StateManager.MarkDirty(kStateBuiltinConstants);
        } else {
            // A shader that could not be made draws with the coloured pair.
            program = s_Programs[static_cast<int32_t>(BuiltinProgram::Coloured)][0];
            layout = CachedLayout(formatId, BuiltinProgram::Coloured);
        }
    } else {
        full = true;
        BuiltinProgram pair = BuiltinProgram::Count;
        BuiltinProgram lit = g_StateManager.LightingMirror() ? BuiltinProgram::LitOn : BuiltinProgram::LitOff;
        if (formatId & VERTEX_FORMAT_USER) {
            const VertexFormat* f = VertexFormat_Find(formatId);
            uint32_t mask = f ? f->usageMask : 0;
            // The bits follow the semantics of the signatures: 6 = 2 + 4 stands for semantics 1
            // and 2, 22 adds 16 for semantic 4, and 30 also adds 8 for semantic 3. The match is
            // exact, so a format with further elements gets no built-in pair.
            pair = mask == 6    ? BuiltinProgram::Coloured
                   : mask == 22 ? BuiltinProgram::Textured
                   : mask == 30 ? lit
                                : pair;
            if (pair != BuiltinProgram::Count) layout = CachedLayout(formatId, pair);
        } else if (formatId == VERTEX_FORMAT_COLOURED) {
            pair = BuiltinProgram::Coloured;
            layout = s_ColouredLayout;
        } else if (formatId == VERTEX_FORMAT_TEXTURED) {
            pair = BuiltinProgram::Textured;
            layout = s_TexturedLayout;
        } else if (formatId == VERTEX_FORMAT_LIT) {
            pair = lit;
            layout = s_LitLayout;
        }
        // A format that matches none of the pairs is refused: no layout fits its vertices.
        if (pair != BuiltinProgram::Count) program = BuiltinProgramFor(pair);
    }
    // Also catches a user shader whose layout does not fit the format. The draw is skipped before
    // any state is applied.
    if (!layout || !program) {
        DebugConsole->Output("Draw failed due to invalid input layout\n");
        return;
    }
    // A type outside the range from PRIM_POINTLIST to PRIM_TRISTRIP is drawn as points.
    Topology topology =
        type >= PRIM_POINTLIST && type <= PRIM_TRISTRIP ? static_cast<Topology>(type) : Topology::PointList;
    g_StateManager.Apply(full);
    dev->Draw(topology, program, layout, buffer, static_cast<uint32_t>(stride), byteOffset,
              static_cast<uint32_t>(count));
}

void VertexBuffer_Draw(int32_t type, int32_t count, uint32_t byteOffset, uint32_t formatId,
                       GPUTexture* texture, DeviceVertexBuffer* buffer) {
    if (!buffer || !buffer->buffer || !g_GraphicsDevice) return;
    // Waiting vertices were requested earlier, so they have to be drawn before this buffer. The
    // flush also passes on pending render state.
    Batch_Flush();
    Graphics_SetTexture(g_BaseTextureStage, texture);
    GR_D3D_DrawPrimitives(type, count, byteOffset, formatId, buffer->buffer);
    ++g_Batch.stats.submissions;
}

bool VertexBuffer_CreateDeviceBuffer(DeviceVertexBuffer* buffer, uint32_t formatId, int32_t count,
                                     uint32_t flags) {
    int32_t stride = Batch_FormatStride(formatId);
    // Computed in 64 bits so a large count cannot wrap; a negative count or stride becomes 0 and
    // is refused below.
    uint64_t size = static_cast<uint64_t>(std::max(count, 0)) * static_cast<uint64_t>(std::max(stride, 0));
    if (!buffer || stride <= 0 || size == 0 || size > 0x7FFFFFFFu || !g_GraphicsDevice) return false;
    buffer->formatId = formatId;
    buffer->stride = static_cast<uint32_t>(stride);
    buffer->flags = flags;
    buffer->size = static_cast<uint32_t>(size);
    buffer->used = 0;
    // Overwrites the handle without releasing an older one, so VertexBuffer_ReleaseDeviceBuffer
    // has to come first when a buffer is made again.
    buffer->buffer = g_GraphicsDevice->CreateBuffer(BufferKind::Vertex, buffer->size, (flags & 2) != 0);
    return buffer->buffer != 0;
}

void VertexBuffer_UpdateDeviceBuffer(DeviceVertexBuffer* buffer, const void* data, uint32_t length) {
    if (!buffer || !buffer->buffer || !data || !g_GraphicsDevice) return;
    // Writes from the start of the buffer; data beyond its size is left out.
    g_GraphicsDevice->UpdateBuffer(buffer->buffer, 0, data, std::min(length, buffer->size));
}

void VertexBuffer_ReleaseDeviceBuffer(DeviceVertexBuffer* buffer) {
    if (!buffer || !buffer->buffer) return;
    if (g_GraphicsDevice) g_GraphicsDevice->ReleaseBuffer(buffer->buffer);
    // Clearing the handle makes a second release do nothing and lets VertexBuffer_Draw skip the
    // buffer. The structure itself stays with the caller.
    buffer->buffer = 0;
}
