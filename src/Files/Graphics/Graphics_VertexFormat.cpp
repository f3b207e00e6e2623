/*
 * Builds vertex formats element by element and keeps them in a 128-bucket hash table of linked
 * lists threaded through the formats themselves. Elements are added first; registering then
 * derives the input layout and links the format in, and from there the table owns it. A one-entry
 * cache of the last format found short-cuts repeated lookups, so code that deletes a format must
 * also drop that pointer.
 */
#include "Files/Graphics/Graphics_VertexFormat.h"

namespace {
constexpr int32_t kBuckets = 128;
VertexFormat* s_Buckets[kBuckets] = {};
VertexFormat* s_LastFound = nullptr;

AttribFormat FormatOf(int32_t type) {
    switch (type) {
    case VE_FLOAT1:
        return AttribFormat::Float1;
    case VE_FLOAT2:
        return AttribFormat::Float2;
    case VE_FLOAT3:
        return AttribFormat::Float3;
    case VE_COLOUR:
        return AttribFormat::Unorm8x4;
    case VE_UBYTE4:
        return AttribFormat::Uint8x4;
    default:
        return AttribFormat::Float4;
    }
}
} // namespace

int32_t VertexElement_Size(int32_t type) {
    switch (type) {
    case VE_FLOAT1:
    case VE_COLOUR:
    case VE_UBYTE4:
        return 4;
    case VE_FLOAT2:
        return 8;
    case VE_FLOAT3:
        return 12;
    case VE_FLOAT4:
        return 16;
    default:
        return 0;
    }
}

void VertexFormat::Add(int32_t type, int32_t usage) {
    // Shifting a 32-bit value by 32 or more is undefined, so elements past the 32nd get bit 0 and
    // leave elementMask unchanged.
    uint32_t bit = elements.size() < 32 ? 1u << elements.size() : 0;
    // The stride so far is the new element's offset: float3 then colour gives offsets 0 and 12 and
    // a stride of 16.
    elements.push_back({static_cast<int32_t>(stride), type, usage, bit});
    stride += static_cast<uint32_t>(VertexElement_Size(type));
    elementMask |= bit;
    usageMask |= 1u << (usage & 31);
}

void VertexFormat::BuildLayout() {
    layout.clear();
    int32_t seen[16] = {};
    for (const VertexElement& e : elements) {
        // Counts earlier elements of the same usage, so two texcoords get indices 0 and 1.
        int32_t index = e.usage >= 0 && e.usage < 16 ? seen[e.usage]++ : 0;
        layout.push_back({e.usage, index, FormatOf(e.type), e.offset});
    }
}

VertexFormat* VertexFormat_Find(uint32_t id) {
    if (s_LastFound && static_cast<uint32_t>(s_LastFound->id) == id) return s_LastFound;
    for (VertexFormat* f = s_Buckets[id & (kBuckets - 1)]; f; f = f->next)
        if (static_cast<uint32_t>(f->id) == id) return s_LastFound = f;
    s_LastFound = nullptr;
    return nullptr;
}

void VertexFormat_Register(VertexFormat* format) {
    // The layout is a snapshot of the elements at this moment.
    format->BuildLayout();
    VertexFormat*& head = s_Buckets[static_cast<uint32_t>(format->id) & (kBuckets - 1)];
    format->next = head;
    head = format;
}

bool VertexFormat_Delete(uint32_t id) {
    for (VertexFormat** p = &s_Buckets[id & (kBuckets - 1)]; *p; p = &(*p)->next) {
        if (static_cast<uint32_t>((*p)->id) != id) continue;
        VertexFormat* f = *p;
        *p = f->next;
        // Without this the next lookup would read the deleted format.
        if (s_LastFound == f) s_LastFound = nullptr;
        delete f;
        return true;
    }
    s_LastFound = nullptr;
    return false;
}

void VertexFormat_FreeAll() {
    for (VertexFormat*& head : s_Buckets) {
        while (head) {
            VertexFormat* f = head;
            head = f->next;
            delete f;
        }
    }
    s_LastFound = nullptr;
}
