// Script values in byte buffers (saved games and instance save records): each value is its kind
// word (u32) followed by its payload as typed buffer items; arrays are their element count and the
// elements in the same format. Structs and flags are not saved.
#pragma once
#include <cstdint>
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Value.h"

// Appends the value at the buffer's position. An array that (directly or not) holds itself is written
// as undefined where it repeats.
void WriteValueToBuffer(const RValue* value, IBuffer* buffer);
// Reads one value at the buffer's position into `value` (whose previous content is not released).
// False when the buffer is malformed: it ends early, or an element count is negative or larger than
// the bytes left could hold; the value is then undefined. Never reads past the buffer's end.
bool ReadValueFromBuffer(RValue* value, IBuffer* buffer);
// An s32 read through the buffer's scratch value and converted with ArgInt32.
int32_t BufferReadInt32(IBuffer* buffer);

// Typed items written at the buffer's position (its alignment applies); ok() turns false at the
// first item the buffer could not take. Booleans are s32 0 or 1; a missing text is the text "\x04".
class BufferItemWriter {
  public:
    explicit BufferItemWriter(IBuffer* buffer) : m_b(buffer) {}
    void S16(int16_t v) { PutInt(BUFFER_S16, v); }
    void S32(int32_t v) { PutInt(BUFFER_S32, v); }
    void U32(uint32_t v);
    void F32(float v) { PutReal(BUFFER_F32, v); }
    void F64(double v) { PutReal(BUFFER_F64, v); }
    void Bool(bool v) { S32(v ? 1 : 0); }
    void Text(const char* text);
    bool ok() const { return m_ok; }
    IBuffer* buffer() const { return m_b; }

  private:
    void Put(int32_t type, RValue& v);
    void PutInt(int32_t type, int32_t v);
    void PutReal(int32_t type, double v);
    IBuffer* m_b;
    bool m_ok = true;
};

// Typed reads that stop at the first failure (an item past the end, a text without its zero);
// later reads answer 0 without touching the buffer.
class BufferItemReader {
  public:
    explicit BufferItemReader(IBuffer* buffer) : m_b(buffer) {}
    int16_t S16() { return Get(BUFFER_S16) ? static_cast<int16_t>(m_v.v32) : 0; }
    int32_t S32() { return Get(BUFFER_S32) ? m_v.v32 : 0; }
    uint32_t U32() { return Get(BUFFER_U32) ? static_cast<uint32_t>(m_v.v64) : 0; }
    float F32() { return Get(BUFFER_F32) ? static_cast<float>(m_v.val) : 0.0f; }
    double F64() { return Get(BUFFER_F64) ? m_v.val : 0.0; }
    bool Bool() { return S32() != 0; }
    // A copy of the text (free with MemFree); null, and a failure, when there is none.
    char* Text();
    bool ok() const { return m_ok; }
    void Fail() { m_ok = false; }
    IBuffer* buffer() const { return m_b; }
    // Bytes between the position and the end of the buffer.
    int64_t Left() const;

  private:
    bool Get(int32_t type);
    IBuffer* m_b;
    RValue m_v{};
    bool m_ok = true;
};
