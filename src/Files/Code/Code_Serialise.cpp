#include "Files/Code/Code_Serialise.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Platform/MemoryManager.h"
#include <cstring>

namespace {

// Arrays being written or read, innermost last: values nest without recursion, so neither a deep
// nesting nor a hostile buffer can exhaust the native stack.
struct ArrayFrame {
    RValueArray* array;
    int32_t next;
};

class FrameStack {
  public:
    ~FrameStack() { MemFree(m_frames); }
    bool Push(RValueArray* a) {
        if (m_count == m_capacity) {
            int32_t cap = m_capacity ? m_capacity * 2 : 16;
            void* grown = MemRealloc(m_frames, sizeof(ArrayFrame) * (size_t)cap, __FILE__, __LINE__);
            if (!grown) return false;
            m_frames = static_cast<ArrayFrame*>(grown);
            m_capacity = cap;
        }
        m_frames[m_count++] = {a, 0};
        return true;
    }
    bool Empty() const { return m_count == 0; }
    ArrayFrame& Top() { return m_frames[m_count - 1]; }
    void Pop() { --m_count; }
    bool Holds(const RValueArray* a) const {
        for (int32_t i = 0; i < m_count; ++i)
            if (m_frames[i].array == a) return true;
        return false;
    }

  private:
    ArrayFrame* m_frames = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
};

bool WriteTyped(IBuffer* b, int32_t type, RValue v) {
    return b->Write(type, &v) == 0;
}

RValue NumberValue(double d) {
    RValue v;
    v.flags = 0;
    v.kind = KIND_NUMBER;
    v.val = d;
    return v;
}

RValue Payload64(const RValue* from) {
    RValue v;
    v.flags = 0;
    v.kind = KIND_INT64;
    v.v64 = from->v64;
    return v;
}

// Writes one value; an array with elements is pushed for its elements to follow. False when the
// buffer refused a write.
bool WriteOne(const RValue* v, IBuffer* b, FrameStack& stack) {
    uint32_t kindWord = v->kind;
    bool isArray = v->Kind() == KIND_ARRAY && v->pArray;
    if (isArray && stack.Holds(v->pArray)) kindWord = KIND_UNDEFINED; // a cycle: cut it here
    if (IsCountedValue(b->m_scratch)) FreeValue(&b->m_scratch);
    b->m_scratch.kind = KIND_NUMBER;
    b->m_scratch.val = (double)kindWord;
    if (b->Write(BUFFER_U32, &b->m_scratch) != 0) return false;
    switch (kindWord & KIND_MASK) {
    case KIND_NUMBER:
    case KIND_BOOL:
        return WriteTyped(b, BUFFER_F64, NumberValue(v->val));
    case KIND_STRING:
        return b->WriteString(v->pString ? v->pString->text : nullptr) == 0;
    case KIND_ARRAY:
        if (isArray) {
            RValue count;
            count.flags = 0;
            count.kind = KIND_INT32;
            count.v64 = 0;
            count.v32 = v->pArray->length;
            if (b->Write(BUFFER_S32, &count) != 0) return false;
            return stack.Push(v->pArray);
        }
        return true;
    case KIND_PTR: {
        // An address means nothing outside this process: a pointer is written as null.
        RValue none{};
        none.kind = KIND_INT64;
        return WriteTyped(b, BUFFER_U64, none);
    }
    case KIND_INT64:
    case KIND_REF:
        return WriteTyped(b, BUFFER_U64, Payload64(v));
    case KIND_INT32: {
        RValue n;
        n.flags = 0;
        n.kind = KIND_INT32;
        n.v64 = 0;
        n.v32 = v->v32;
        return b->Write(BUFFER_S32, &n) == 0;
    }
    default:
        return true;
    }
}

// Reads one typed item into the scratch value; false past the end.
bool ReadItem(IBuffer* b, int32_t type, RValue* out) {
    return b->Read(type, out) == 0;
}

// Reads one value into `v`; an array with elements is pushed for its elements to follow.
bool ReadOne(RValue* v, IBuffer* b, FrameStack& stack) {
    v->v64 = 0;
    v->flags = 0;
    v->kind = KIND_UNDEFINED;
    RValue item;
    item.flags = 0;
    item.kind = KIND_UNDEFINED;
    item.v64 = 0;
    if (!ReadItem(b, BUFFER_S32, &item)) return false;
    uint32_t kindWord = (uint32_t)item.v32;
    switch (kindWord & KIND_MASK) {
    case KIND_NUMBER:
    case KIND_BOOL:
        if (!ReadItem(b, BUFFER_F64, &item)) return false;
        v->val = item.val;
        break;
    case KIND_STRING: {
        char* text = b->ReadString();
        if (!text) return false;
        SetStringValue(v, text);
        MemFree(text);
        break;
    }
    case KIND_ARRAY: {
        if (!ReadItem(b, BUFFER_S32, &item)) return false;
        int32_t count = item.v32;
        // Every element takes at least its 4-byte kind word: a count the rest of the buffer cannot
        // hold is a malformed buffer, refused before anything is allocated for it.
        int64_t left = b->m_kind == BUFFER_WRAP ? b->m_size : (int64_t)b->m_size - b->m_position;
        if (count < 0 || (int64_t)count > left / 4) return false;
        RValueArray* a = NewArrayRecord();
        if (!a) return false;
        if (count > 0) {
            a->pItems =
                static_cast<RValue*>(MemAlloc(sizeof(RValue) * (size_t)count, __FILE__, __LINE__, true));
            if (!a->pItems) return false;
            a->length = count;
            a->capacity = count;
        }
        v->pArray = a;
        v->kind = kindWord;
        if (count > 0 && !stack.Push(a)) return false;
        return true;
    }
    case KIND_PTR:
        // An address from another run means nothing here, and a save file must not be able to
        // name one: the payload is read over and the value is undefined.
        return ReadItem(b, BUFFER_U64, &item);
    case KIND_INT64:
    case KIND_REF:
        if (!ReadItem(b, BUFFER_U64, &item)) return false;
        v->v64 = item.v64;
        break;
    case KIND_INT32:
        if (!ReadItem(b, BUFFER_S32, &item)) return false;
        v->v32 = item.v32;
        break;
    case KIND_UNDEFINED:
    case KIND_NULL:
    case KIND_UNSET:
        break;
    default:
        // Kinds saved without their payload (structs, methods and the like): a value of that kind
        // with no object behind it would be followed as one, so it reads back as undefined.
        return true;
    }
    v->kind = kindWord;
    return true;
}

} // namespace

void WriteValueToBuffer(const RValue* value, IBuffer* buffer) {
    FrameStack stack;
    // An array held in several places is written out in each: arrays nested in one another twice
    // over, a few dozen deep, stand for more items than any buffer holds. Writing stops when the
    // buffer refuses an item, or when a wrap buffer has come round onto the value's own first items
    // (every item is at least its 4-byte kind word): neither could be read back.
    const int64_t wrapLimit = buffer->m_kind == BUFFER_WRAP ? (int64_t)buffer->m_size / 4 : INT64_MAX;
    int64_t items = 1;
    bool ok = WriteOne(value, buffer, stack);
    while (ok && !stack.Empty()) {
        ArrayFrame& top = stack.Top();
        if (top.next >= top.array->length) {
            stack.Pop();
            continue;
        }
        const RValue* element = &top.array->pItems[top.next++];
        ok = ++items <= wrapLimit && WriteOne(element, buffer, stack);
    }
}

bool ReadValueFromBuffer(RValue* value, IBuffer* buffer) {
    FrameStack stack;
    // No value holds more items than the buffer has kind words, even when a wrap buffer's reads
    // come round again.
    int64_t budget = (int64_t)buffer->m_size / 4;
    bool ok = ReadOne(value, buffer, stack);
    while (ok && !stack.Empty()) {
        ArrayFrame& top = stack.Top();
        if (top.next >= top.array->length) {
            stack.Pop();
            continue;
        }
        ok = --budget >= 0 && ReadOne(&top.array->pItems[top.next++], buffer, stack);
    }
    if (!ok) {
        // What was read so far belongs to arrays the collector reclaims; the value itself is dropped.
        if (IsCountedValue(*value)) FreeValue(value);
        value->kind = KIND_UNDEFINED;
        value->flags = 0;
        value->v64 = 0;
    }
    return ok;
}

int32_t BufferReadInt32(IBuffer* buffer) {
    buffer->Read(BUFFER_S32, &buffer->m_scratch);
    int32_t n = ArgInt32(&buffer->m_scratch, 0);
    if (IsCountedValue(buffer->m_scratch)) FreeValue(&buffer->m_scratch);
    buffer->m_scratch.kind = KIND_UNDEFINED;
    buffer->m_scratch.v64 = 0;
    return n;
}

void BufferItemWriter::Put(int32_t type, RValue& v) {
    if (m_b->Write(type, &v) != 0) m_ok = false;
}

void BufferItemWriter::PutInt(int32_t type, int32_t v) {
    RValue r{};
    r.kind = KIND_INT32;
    r.v32 = v;
    Put(type, r);
}

void BufferItemWriter::PutReal(int32_t type, double v) {
    RValue r{};
    r.kind = KIND_NUMBER;
    r.val = v;
    Put(type, r);
}

void BufferItemWriter::U32(uint32_t v) {
    RValue r{};
    r.kind = KIND_INT64;
    r.v64 = v;
    Put(BUFFER_U32, r);
}

void BufferItemWriter::Text(const char* text) {
    if (m_b->WriteString(text) != 0) m_ok = false;
}

bool BufferItemReader::Get(int32_t type) {
    if (!m_ok) return false;
    m_v = RValue{};
    if (m_b->Read(type, &m_v) != 0) m_ok = false;
    return m_ok;
}

char* BufferItemReader::Text() {
    if (!m_ok) return nullptr;
    char* text = m_b->ReadString();
    // A text that runs to the end of the buffer has no zero: the read stops one past the end.
    if (!text || m_b->m_position > m_b->m_size) {
        MemFree(text);
        m_ok = false;
        return nullptr;
    }
    return text;
}

int64_t BufferItemReader::Left() const {
    return static_cast<int64_t>(m_b->m_size) - m_b->m_position;
}
