// Binary buffers: a block of bytes with a read/write position, a high-water mark of the bytes written,
// an alignment for typed values and a kind that says what happens at the end of the block. Typed
// values are little-endian items of a BufferDataType.
//
// This is the part of the buffer object that value serialisation needs (typed Write and Read, strings,
// Seek, Resize) for the fixed and grow kinds; wrap buffers and the remaining operations come with the
// buffer subsystem.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Value.h"

enum BufferType : int32_t {
    BUFFER_FIXED = 0,
    BUFFER_GROW = 1,
    BUFFER_WRAP = 2,
    BUFFER_FAST = 3,
    BUFFER_VERTEX = 4,
};

enum BufferDataType : int32_t {
    BUFFER_U8 = 1,
    BUFFER_S8 = 2,
    BUFFER_U16 = 3,
    BUFFER_S16 = 4,
    BUFFER_U32 = 5,
    BUFFER_S32 = 6,
    BUFFER_F16 = 7,
    BUFFER_F32 = 8,
    BUFFER_F64 = 9,
    BUFFER_BOOL = 10,
    BUFFER_STRING = 11,
    BUFFER_U64 = 12,
    BUFFER_TEXT = 13,
};

// Width in bytes of a data type: 0 for strings, text and unknown codes.
int32_t Buffer_SizeOfType(int32_t type);

class IBuffer {
  public:
    uint8_t* m_memory = nullptr;
    uint32_t m_allocSize = 0;
    uint8_t* m_data = nullptr;
    int32_t m_size = 0;
    int32_t m_alignment = 1;
    int32_t m_kind = BUFFER_GROW;
    int32_t m_position = 0;
    int32_t m_usedSize = 0;
    int32_t m_wrapOffset = 0;
    RValue m_scratch;
    uint8_t m_ownsMemory = 1;
    int32_t m_refCount = 0;

    IBuffer(); // an empty grow buffer of alignment 1
    IBuffer(int32_t size, int32_t kind, int32_t alignment);
    IBuffer(uint8_t* data, int32_t size, int32_t kind, int32_t alignment, bool owns);
    virtual ~IBuffer();
    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;

    // 0 written; -1 unknown data type; -2 no room.
    virtual int32_t Write(int32_t type, RValue* value);
    // 0 read; -1 past the end (value the number -3) or unknown type (value the number 0).
    virtual int32_t Read(int32_t type, RValue* out);
    // Base 0 start, 1 relative, 2 end; answers the new position.
    virtual int32_t Seek(int32_t base, int32_t offset);
    // The new used size.
    virtual int32_t Resize(int32_t newSize);

    // Writes the text and a NUL (the one-byte text 0x04 when none is given); the result of Write.
    int32_t WriteString(const char* text);
    // A copy in runner memory of the zero-terminated text at the position (free with MemFree), or null.
    char* ReadString();

  private:
    void AlignPosition();
    static int32_t AlignmentFor(int32_t requested);
};
