// Binary buffers: a block of bytes with a read/write position, a high-water mark of the bytes
// written (the used size), an alignment for typed values and a kind that says what happens at the
// end of the block: fixed buffers refuse, grow buffers grow, wrap buffers continue at the start.
// Typed values are little-endian items of a BufferDataType.
//
// Every offset, size and position a caller passes is clamped, wrapped or refused as each
// operation says, so nothing outside the block is ever touched. Operations report through their
// result and never raise script errors (the buffer builtins turn results into messages).
#pragma once
#include <atomic>
#include <cstddef>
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
// IEEE 754 half precision. HalfToFloat is exact for every input (NaN payloads kept); FloatToHalf
// rounds the double to single precision first, then to half (see Buffer_Half.cpp).
uint16_t FloatToHalf(double value);
float HalfToFloat(uint16_t half);
// Vertex bytes copied between buffers and vertex buffers are never converted.
inline bool VertexData_NeedsConversion() {
    return false;
}

class IBuffer {
  public:
    uint8_t* m_memory = nullptr; // the block as allocated
    uint32_t m_allocSize = 0;    // size + alignment
    uint8_t* m_data = nullptr;   // the first byte: m_memory rounded up to the alignment
    int32_t m_size = 0;
    int32_t m_alignment = 1;
    int32_t m_kind = BUFFER_GROW;
    int32_t m_position = 0;
    int32_t m_usedSize = 0;
    int32_t m_wrapOffset = 0; // how far a wrap buffer's stream has run past multiples of the alignment
    RValue m_scratch;
    uint8_t m_ownsMemory = 1;
    // Asynchronous requests that still use the buffer (buffer_delete refuses while positive).
    std::atomic<int32_t> m_refCount{0};

    IBuffer(); // an empty grow buffer of alignment 1 (allocates on the first write)
    // A zero-filled buffer; a negative size counts as 0. The alignment is the smallest power of
    // two not below the request modulo 512 (0 and 1 give 1).
    IBuffer(int32_t size, int32_t kind, int32_t alignment);
    // A buffer over the given memory, used as it is (not aligned); freed by the buffer when owned.
    IBuffer(uint8_t* data, int32_t size, int32_t kind, int32_t alignment, bool owns);
    virtual ~IBuffer();
    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;
    static void* operator new(size_t size);
    static void operator delete(void* block);

    // 0 written; -1 unknown data type; -2 no room.
    virtual int32_t Write(int32_t type, RValue* value);
    // Raw bytes at the position (type must be u8): 0; -4 other type; -2 no room.
    virtual int32_t WriteArray(int32_t type, const uint8_t* bytes, int32_t count);
    // 0 read; -1 past the end (value the number -3) or unknown type (value the number 0).
    virtual int32_t Read(int32_t type, RValue* out);
    // Base 0 start, 1 relative, 2 end; answers the new position.
    virtual int32_t Seek(int32_t base, int32_t offset);
    // Reads / writes at an offset without moving the position; out of range does nothing.
    virtual void Peek(int32_t offset, int32_t type, RValue* out);
    virtual void Poke(int32_t offset, int32_t type, RValue* value);
    // The used bytes of the range, written as a whole file into the save area.
    virtual bool Save(const char* name, int32_t offset, int32_t size);
    // Reads a save-area or bundle file into the buffer; true when the file was read.
    virtual bool LoadFromFile(const char* name, int32_t sourceOffset, int32_t size, int32_t destOffset);
    virtual void Base64Encode(RValue* out, int32_t offset, int32_t size);
    virtual bool Base64Decode(const char* text, int32_t destOffset, int32_t size);
    virtual void MD5(RValue* out, int32_t offset, int32_t size);
    virtual void SHA1(RValue* out, int32_t offset, int32_t size);
    virtual void CRC32(RValue* out, int32_t offset, int32_t size);
    // The new used size; a negative size changes nothing.
    virtual int32_t Resize(int32_t newSize);
    virtual void CopyTo(int32_t offset, int32_t size, IBuffer* dest, int32_t destOffset);
    virtual void Fill(int32_t offset, int32_t size, int32_t type, RValue* value, int32_t stride,
                      bool zeroPad);
    virtual void GetSurface(int32_t surface);
    virtual void SetSurface(int32_t surface, int32_t offset);
    // A new runner block (MemFree) of the zlib stream of the used range, or null.
    virtual uint8_t* Compress(int32_t offset, int32_t size, int32_t* outSize);
    // A new runner block of the inflated used bytes, or null.
    virtual uint8_t* Decompress(int32_t* outSize);

    int32_t ReadRaw(void* dest, int32_t elementSize, int32_t count);
    int32_t WriteRaw(const void* source, int32_t elementSize, int32_t count);
    // Writes the text and a NUL (the one-byte text 0x04 when none is given); the result of Write.
    int32_t WriteString(const char* text);
    // A copy in runner memory of the zero-terminated text at the position (free with MemFree), or null.
    char* ReadString();

  protected:
    void AlignPosition();
    // Moves a position at or past the size back into the block (wrap buffers), keeping the wrap
    // offset in step; false for an empty block.
    bool WrapPosition();
    void RaiseUsed(int64_t end);
    // Copies n bytes in/out at a stream offset, continuing at 0 past the end (wrap buffers).
    void PutWrapped(int64_t offset, const uint8_t* bytes, int64_t n);
    void GetWrapped(int64_t offset, uint8_t* bytes, int64_t n) const;
    static int32_t AlignmentFor(int32_t requested);
    // The bytes of a value as the data type writes them (width 0 for a string with no text).
    static bool FormBytes(int32_t type, RValue* value, bool fillForm, uint8_t scratch[8],
                          const uint8_t** bytes, int32_t* width);
    // Fill with the gaps zeroed, placed range in hand (see Buffer_Fill.cpp); false when it cannot.
    bool FillPeriodic(int32_t offset, int32_t size, const uint8_t* bytes, int32_t width, int32_t stride);
    // Clamps [offset, offset + size) to [0, limit): false when the range is empty.
    static bool ClampRange(int32_t limit, int32_t* offset, int32_t* size);
    // Feeds the range to a digest in pieces (continuing at 0 past the end in wrap buffers).
    template <typename F> void FeedRange(int32_t offset, int32_t size, F&& feed) const;
};

// Fixed, grow, wrap and vertex buffers: every operation is IBuffer's.
class Buffer_Standard : public IBuffer {
  public:
    using IBuffer::IBuffer;
};

// The fast kind: u8 only, no alignment, no wrapping, no growth.
class Buffer_Fast : public IBuffer {
  public:
    using IBuffer::IBuffer;
    int32_t Write(int32_t type, RValue* value) override;
    int32_t Read(int32_t type, RValue* out) override;
    void Peek(int32_t offset, int32_t type, RValue* out) override;
    void Poke(int32_t offset, int32_t type, RValue* value) override;
};

// The copy engine of CopyTo, Base64Decode, asynchronous loads and vertex copies. Returns the
// destination offset just past the copy (wrapped), or -1.
int32_t Buffer_CopyFromMemory(IBuffer* buffer, const uint8_t* source, int32_t length, int32_t sourceOffset,
                              int32_t count, int32_t destOffset, bool mayGrow, bool wrapDest,
                              bool wrapSource);
int32_t Buffer_CopyBetweenMemory(uint8_t* dest, int32_t destLength, const uint8_t* source, int32_t length,
                                 int32_t sourceOffset, int32_t count, int32_t destOffset, bool wrapDest,
                                 bool wrapSource);

// What buffers need of the graphics back end (null until it exists: surfaces then never exist).
struct BufferGraphicsHooks {
    // Width, height and format code of a live surface with a device texture; false otherwise.
    bool (*surfaceInfo)(int32_t surface, int32_t* width, int32_t* height, int32_t* format);
    // Packed rows of the surface's pixels into out (width x height x bytes per pixel bytes).
    bool (*readSurface)(int32_t surface, uint8_t* out);
    // Uploads width x height pixels to the surface at (0, 0).
    void (*writeSurface)(int32_t surface, const uint8_t* pixels);
    // A user vertex buffer's bytes, vertex count, frozen flag and format; false when none.
    bool (*vertexBuffer)(int32_t index, const uint8_t** bytes, int32_t* vertexCount, bool* frozen,
                         int32_t* format);
    // A vertex format's stride in bytes; 0 when the format does not exist.
    int32_t (*vertexFormatStride)(int32_t format);
};
extern BufferGraphicsHooks g_BufferGraphicsHooks;
