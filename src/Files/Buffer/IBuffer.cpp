#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Convert.h"
#include "Platform/MemoryManager.h"
#include <cstring>

namespace {

void SetNumber(RValue* v, double d) {
    if (IsCountedValue(*v)) FreeValue(v);
    v->flags = 0;
    v->kind = KIND_NUMBER;
    v->val = d;
}
void SetInt32(RValue* v, int32_t n) {
    if (IsCountedValue(*v)) FreeValue(v);
    v->flags = 0;
    v->kind = KIND_INT32;
    v->v64 = 0;
    v->v32 = n;
}
void SetInt64(RValue* v, int64_t n) {
    if (IsCountedValue(*v)) FreeValue(v);
    v->flags = 0;
    v->kind = KIND_INT64;
    v->v64 = n;
}

} // namespace

int32_t Buffer_SizeOfType(int32_t type) {
    switch (type) {
    case BUFFER_U8:
    case BUFFER_S8:
    case BUFFER_BOOL:
        return 1;
    case BUFFER_U16:
    case BUFFER_S16:
    case BUFFER_F16:
        return 2;
    case BUFFER_U32:
    case BUFFER_S32:
    case BUFFER_F32:
        return 4;
    case BUFFER_F64:
    case BUFFER_U64:
        return 8;
    default:
        return 0;
    }
}

int32_t IBuffer::AlignmentFor(int32_t requested) {
    int32_t r = requested & 511;
    int32_t a = 1;
    while (a < r)
        a <<= 1;
    return a;
}

IBuffer::IBuffer() {
    m_scratch.flags = 0;
    m_scratch.kind = KIND_NUMBER;
    m_scratch.val = 0.0;
}

IBuffer::IBuffer(int32_t size, int32_t kind, int32_t alignment) : IBuffer() {
    if (size < 0) size = 0;
    m_alignment = AlignmentFor(alignment);
    m_kind = kind;
    m_allocSize = (uint32_t)size + (uint32_t)m_alignment;
    m_memory = static_cast<uint8_t*>(MemAlloc(m_allocSize, __FILE__, __LINE__, true));
    uintptr_t p = (uintptr_t)m_memory;
    m_data = reinterpret_cast<uint8_t*>((p + (uintptr_t)m_alignment - 1) & ~(uintptr_t)(m_alignment - 1));
    m_size = m_memory ? size : 0;
}

IBuffer::IBuffer(uint8_t* data, int32_t size, int32_t kind, int32_t alignment, bool owns) : IBuffer() {
    m_alignment = AlignmentFor(alignment);
    m_kind = kind;
    m_memory = data;
    m_data = data;
    m_size = data && size > 0 ? size : 0;
    m_allocSize = (uint32_t)m_size + (uint32_t)m_alignment;
    m_ownsMemory = owns ? 1 : 0;
}

IBuffer::~IBuffer() {
    if (m_ownsMemory) MemFree(m_memory);
    if (IsCountedValue(m_scratch)) FreeValue(&m_scratch);
    m_memory = nullptr;
    m_data = nullptr;
    m_size = 0;
    m_usedSize = 0;
}

void IBuffer::AlignPosition() {
    int64_t p = (int64_t)m_position + m_wrapOffset;
    p = (p + m_alignment - 1) & ~(int64_t)(m_alignment - 1);
    m_position = (int32_t)(p - m_wrapOffset);
}

int32_t IBuffer::Resize(int32_t newSize) {
    if (newSize < 0) newSize = 0;
    uint32_t alloc = (uint32_t)newSize + (uint32_t)m_alignment;
    uint8_t* memory = static_cast<uint8_t*>(MemAlloc(alloc, __FILE__, __LINE__, false));
    if (!memory) return m_usedSize;
    uintptr_t p = (uintptr_t)memory;
    uint8_t* data =
        reinterpret_cast<uint8_t*>((p + (uintptr_t)m_alignment - 1) & ~(uintptr_t)(m_alignment - 1));
    int32_t keep = m_size < newSize ? m_size : newSize;
    if (keep > 0) memcpy(data, m_data, (size_t)keep);
    memset(data + keep, 0, (size_t)(newSize - keep));
    if (m_ownsMemory) MemFree(m_memory);
    m_memory = memory;
    m_data = data;
    m_allocSize = alloc;
    m_size = newSize;
    m_ownsMemory = 1;
    if (m_position >= newSize) {
        m_position = 0;
        m_wrapOffset = 0;
    }
    int32_t used = m_usedSize > m_position ? m_usedSize : m_position;
    m_usedSize = used < newSize ? used : newSize;
    return m_usedSize;
}

int32_t IBuffer::Write(int32_t type, RValue* value) {
    AlignPosition();
    if (m_position >= m_size && m_kind != BUFFER_GROW) return -2;
    if (type < BUFFER_U8 || type > BUFFER_TEXT || type == BUFFER_F16) return -1;

    uint8_t bytes[8];
    const uint8_t* src = bytes;
    int32_t width = Buffer_SizeOfType(type);
    switch (type) {
    case BUFFER_U8:
    case BUFFER_S8:
        bytes[0] = (uint8_t)ArgInt32(value, 0);
        break;
    case BUFFER_BOOL:
        bytes[0] = ArgBool(value, 0) ? 1 : 0;
        break;
    case BUFFER_U16: {
        uint16_t v = (uint16_t)ArgUInt32(value, 0);
        memcpy(bytes, &v, 2);
        break;
    }
    case BUFFER_S16: {
        uint16_t v = (uint16_t)ArgInt32(value, 0);
        memcpy(bytes, &v, 2);
        break;
    }
    case BUFFER_U32: {
        uint32_t v = ArgUInt32(value, 0);
        memcpy(bytes, &v, 4);
        break;
    }
    case BUFFER_S32: {
        int32_t v = ArgInt32(value, 0);
        memcpy(bytes, &v, 4);
        break;
    }
    case BUFFER_F32: {
        float v = ArgFloat(value, 0);
        memcpy(bytes, &v, 4);
        break;
    }
    case BUFFER_F64: {
        double v = ArgReal(value, 0);
        memcpy(bytes, &v, 8);
        break;
    }
    case BUFFER_U64: {
        int64_t v = ValueToInt64(value);
        memcpy(bytes, &v, 8);
        break;
    }
    default: { // string and text
        const char* text = ArgString(value, 0);
        if (!text) return -1;
        src = reinterpret_cast<const uint8_t*>(text);
        width = (int32_t)strlen(text) + (type == BUFFER_STRING ? 1 : 0);
        break;
    }
    }

    int64_t end = (int64_t)m_position + width;
    if (end > m_size) {
        if (m_kind != BUFFER_GROW) return -2;
        if (end > INT32_MAX) return -2;
        int64_t size = m_size > 0 ? m_size : 4;
        while (size < end)
            size *= 2;
        if (size > INT32_MAX) size = end;
        Resize((int32_t)size);
        if (m_size < end) return -2;
    }
    memcpy(m_data + m_position, src, (size_t)width);
    m_position += width;
    if (m_position > m_usedSize) m_usedSize = m_position < m_size ? m_position : m_size;
    return 0;
}

int32_t IBuffer::Read(int32_t type, RValue* out) {
    SetNumber(out, 0.0);
    AlignPosition();
    if (m_position < 0 || m_position >= m_size) {
        SetNumber(out, -3.0);
        return -1;
    }
    if (type == BUFFER_STRING || type == BUFFER_TEXT) {
        const char* start = reinterpret_cast<const char*>(m_data + m_position);
        size_t n = BoundedStrLen(start, (size_t)(m_size - m_position));
        char* copy = static_cast<char*>(MemAlloc(n + 1, __FILE__, __LINE__, false));
        if (copy) {
            memcpy(copy, start, n);
            copy[n] = 0;
            SetStringValue(out, copy);
            MemFree(copy);
        }
        m_position += (int32_t)n + 1;
        return 0;
    }
    int32_t width = Buffer_SizeOfType(type);
    if (width == 0 || type == BUFFER_F16) return -1;
    if ((int64_t)m_position + width > m_size) {
        SetNumber(out, -3.0);
        return -1;
    }
    const uint8_t* p = m_data + m_position;
    m_position += width;
    switch (type) {
    case BUFFER_U8:
    case BUFFER_BOOL:
        SetInt32(out, p[0]);
        break;
    case BUFFER_S8:
        SetInt32(out, (int8_t)p[0]);
        break;
    case BUFFER_U16: {
        uint16_t v;
        memcpy(&v, p, 2);
        SetInt32(out, v);
        break;
    }
    case BUFFER_S16: {
        int16_t v;
        memcpy(&v, p, 2);
        SetInt32(out, v);
        break;
    }
    case BUFFER_U32: {
        uint32_t v;
        memcpy(&v, p, 4);
        SetInt64(out, v);
        break;
    }
    case BUFFER_S32: {
        int32_t v;
        memcpy(&v, p, 4);
        SetInt32(out, v);
        break;
    }
    case BUFFER_F32: {
        float v;
        memcpy(&v, p, 4);
        SetNumber(out, v);
        break;
    }
    case BUFFER_F64: {
        double v;
        memcpy(&v, p, 8);
        SetNumber(out, v);
        break;
    }
    default: { // u64
        int64_t v;
        memcpy(&v, p, 8);
        SetInt64(out, v);
        break;
    }
    }
    return 0;
}

int32_t IBuffer::Seek(int32_t base, int32_t offset) {
    switch (base) {
    case 0:
        m_wrapOffset = 0;
        m_position = offset > 0 ? offset : 0;
        break;
    case 2: {
        m_wrapOffset = 0;
        int32_t back = offset > 0 ? offset : 0;
        if (back > m_size) back = m_size;
        m_position = m_size - back;
        break;
    }
    case 1: {
        int64_t p = (int64_t)m_position + offset;
        m_position = p < 0 ? 0 : p > INT32_MAX ? INT32_MAX : (int32_t)p;
        break;
    }
    default:
        break;
    }
    return m_position;
}

int32_t IBuffer::WriteString(const char* text) {
    SetStringValue(&m_scratch, text ? text : "\x04");
    int32_t r = Write(BUFFER_STRING, &m_scratch);
    FreeValue(&m_scratch);
    m_scratch.kind = KIND_UNDEFINED;
    m_scratch.v64 = 0;
    return r;
}

char* IBuffer::ReadString() {
    Read(BUFFER_STRING, &m_scratch);
    char* copy = nullptr;
    if (m_scratch.Kind() == KIND_STRING && m_scratch.pString && m_scratch.pString->text)
        copy = DuplicateString(m_scratch.pString->text);
    if (IsCountedValue(m_scratch)) FreeValue(&m_scratch);
    m_scratch.kind = KIND_UNDEFINED;
    m_scratch.v64 = 0;
    return copy;
}
