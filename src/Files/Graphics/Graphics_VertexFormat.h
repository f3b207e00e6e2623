// User vertex formats as the draw batch and the input-layout builder see them: an id with bit
// 0x1000000, elements (offset, type, usage), the stride and the usage mask, in a registry keyed by
// id. The vertex_format_* builtins build formats and register them here.
#pragma once
#include "Files/Graphics/Graphics_Device.h"
#include <cstdint>
#include <vector>

constexpr uint32_t VERTEX_FORMAT_USER = 0x1000000;

// Element types: 1..4 float1..float4, 5 colour (four unsigned normalised bytes), 6 ubyte4.
enum VertexElementType : int32_t { VE_FLOAT1 = 1, VE_FLOAT2, VE_FLOAT3, VE_FLOAT4, VE_COLOUR, VE_UBYTE4 };
// Usage codes, which are also the semantic codes of shader inputs.
enum VertexUsage : int32_t {
    VU_POSITION = 1,
    VU_COLOUR = 2,
    VU_NORMAL = 3,
    VU_TEXCOORD = 4,
    VU_BLENDWEIGHT = 5,
    VU_BLENDINDICES = 6,
    VU_PSIZE = 7,
    VU_TANGENT = 8,
    VU_BINORMAL = 9,
    VU_TESSFACTOR = 10,
    VU_POSITIONT = 11,
    VU_FOG = 12,
    VU_DEPTH = 13,
    VU_SAMPLE = 14,
};

struct VertexElement {
    int32_t offset;
    int32_t type;
    int32_t usage;
    uint32_t bit; // the n-th element added has 1 << n
};

// One element of a format's input-layout description: its usage and usage index (earlier
// elements of the same usage counted), how the device reads it and where.
struct LayoutElement {
    int32_t usage, usageIndex;
    AttribFormat format;
    int32_t offset;
};

struct VertexFormat {
    int32_t id = 0;
    std::vector<VertexElement> elements;
    std::vector<LayoutElement> layout; // built when the format is finished
    uint32_t elementMask = 0;
    uint32_t stride = 0;
    uint32_t usageMask = 0; // OR of 1 << (usage & 31)
    VertexFormat* next = nullptr;

    // Appends an element at the end of the vertex and updates stride and masks.
    void Add(int32_t type, int32_t usage);
    void BuildLayout();
    void FreeLayout() { layout.clear(); }
};

// Bytes of an element type (0 for unknown types).
int32_t VertexElement_Size(int32_t type);
// The registered format, or null.
VertexFormat* VertexFormat_Find(uint32_t id);
// Registers a finished format (its layout is built); the registry owns it until removed.
void VertexFormat_Register(VertexFormat* format);
// Unregisters and deletes; false when no such format.
bool VertexFormat_Delete(uint32_t id);
void VertexFormat_FreeAll();
