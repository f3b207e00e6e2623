// Bitmaps on the CPU side: BitmapLoader holds one decoded image as a device-independent bitmap
// (DIB) and hands out frames; TBitmap is a DIB with scan-line access behind IBitmap; CBitmap32 is
// the plain 32-bit pixel array sprite code works with (conversion from TBitmap with background
// removal, cutting, resizing, measuring).
//
// DIB buffer layout: 8 bytes not used, u32 pixel offset (52), a 40-byte information header (u32 40,
// s32 width, s32 height, u16 planes 1, u16 bits per pixel, u32 compression 0, ...), then the rows,
// top row first, each `stride` bytes.
#pragma once
#include <cstdint>

constexpr int32_t kDibPixelOffset = 52;

class IBitmap {
  public:
    virtual ~IBitmap() = default;
    virtual void SetWidth(int32_t width) = 0;
    virtual int32_t GetWidth() const = 0;
    virtual void SetHeight(int32_t height) = 0;
    virtual int32_t GetHeight() const = 0;
    virtual void SetPixelFormat(int32_t format) = 0;
    virtual int32_t GetPixelFormat() const = 0;
    // The pixel pointer (a zeroed buffer is made first when there is none); *line is row `row`.
    virtual uint8_t* GetScanLine(int32_t row, uint8_t** line, int32_t* stride) = 0;
    virtual void ReleaseScanLine() = 0;
    virtual void Assign(const IBitmap* other) = 0;
    virtual void Clear() = 0;
    virtual IBitmap* GetSource() const = 0;
    // Takes the DIB buffer as its own (32 bits a pixel).
    virtual void AttachDIB(uint8_t* buffer, uint32_t size) = 0;
};

// Pixel formats: 1 (1 bit), 2 (4), 3 (8), 4 (15), 5 (16), 6 (24), 7 (32, the default).
class TBitmap : public IBitmap {
  public:
    ~TBitmap() override;
    void SetWidth(int32_t width) override;
    int32_t GetWidth() const override { return m_width; }
    void SetHeight(int32_t height) override;
    int32_t GetHeight() const override { return m_height; }
    void SetPixelFormat(int32_t format) override;
    int32_t GetPixelFormat() const override { return m_format; }
    uint8_t* GetScanLine(int32_t row, uint8_t** line, int32_t* stride) override;
    void ReleaseScanLine() override {}
    void Assign(const IBitmap* other) override;
    void Clear() override;
    IBitmap* GetSource() const override { return nullptr; }
    void AttachDIB(uint8_t* buffer, uint32_t size) override;

    // The pixels (null without a buffer), the row stride and the change counter.
    const uint8_t* Pixels() const { return m_pixels; }
    int32_t Stride() const { return m_stride; }
    int32_t ChangeCount() const { return m_changes; }
    // Whether the rows (stride x height bytes, each at least width texels of that size) lie inside
    // the buffer: a size set after the buffer was made may not.
    bool RowsFit(int32_t bytesPerPixel) const;
    const uint8_t* Buffer() const { return m_buffer; }
    uint32_t BufferSize() const { return m_size; }

  private:
    void Recompute();
    uint8_t* m_buffer = nullptr; // owned DIB
    uint8_t* m_pixels = nullptr;
    uint32_t m_size = 0;
    int32_t m_format = 7;
    int32_t m_width = 0, m_height = 0;
    int32_t m_stride = 0;
    int32_t m_changes = -1;
};
// An empty 32-bit bitmap.
TBitmap* TBitmap_Create();

class IBitmapLoader {
  public:
    virtual ~IBitmapLoader() = default;
    virtual bool IsAnimated() const = 0;
    virtual int32_t GetFrameCount() const = 0;
    virtual TBitmap* GetFrame(int32_t n) const = 0;
};

class BitmapLoader : public IBitmapLoader {
  public:
    ~BitmapLoader() override;
    bool IsAnimated() const override { return false; }
    int32_t GetFrameCount() const override { return m_frames; }
    // A new TBitmap owning a copy of the DIB for n below the count, else null.
    TBitmap* GetFrame(int32_t n) const override;

    uint8_t* m_dib = nullptr;
    uint32_t m_size = 0;
    int32_t m_frames = 1;
};
// A loader with one 32-bit DIB holding a copy of the pixels; null for sizes that are not positive
// or whose buffer would pass 2 GiB.
BitmapLoader* BitmapLoader_CreateFromRGBA(const uint8_t* pixels, int32_t width, int32_t height);

struct BitmapRect {
    float left, top, right, bottom;
};

class CBitmap32 {
  public:
    CBitmap32() = default;
    virtual ~CBitmap32();
    CBitmap32(const CBitmap32&) = delete;
    CBitmap32& operator=(const CBitmap32&) = delete;

    // Width and height at least 1; bytes 0..2 are the colour's bits 16-23, 8-15, 0-7, alpha 255.
    void InitFilled(int32_t width, int32_t height, uint32_t colour);
    // Formats 6 and 7: the first three bytes of each pixel, alpha 255; then background removal.
    void InitFromBitmap(const TBitmap* bitmap, bool removeBackground, bool smooth);
    // Format 7 only, alpha kept; then background removal.
    void InitFromRGBABitmap(const TBitmap* bitmap, bool removeBackground, bool smooth);
    void InitFromStrip(const TBitmap* bitmap, bool removeBackground, bool smooth, bool keepAlpha);
    void InitCopy(const CBitmap32& other);
    // Valid only when the rectangle lies inside a valid source.
    void InitSubRect(const CBitmap32& other, int32_t x, int32_t y, int32_t width, int32_t height);
    void Assign(const CBitmap32& other);
    // width x height pixel words copied as they are (zeroed when pixels is null).
    void InitFromPixels(const void* pixels, int32_t width, int32_t height);
    // {left, top, right, bottom} of the opaque texels (a new block, MemFree); {w-1, h-1, 0, 0} when
    // there are none, zeros for an invalid or empty bitmap.
    BitmapRect* GetOpaqueBounds() const;
    // A new 32-bit TBitmap with the words written byte for byte; null when invalid.
    TBitmap* ToTBitmap() const;
    uint32_t* GetPixelBuffer(int32_t* byteSize) const {
        *byteSize = m_size;
        return m_pixels;
    }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    bool IsValid() const { return m_valid; }
    // Alpha becomes min(alpha, (R + G + B) / 3 of the other's texel) over the overlapping area.
    void ApplyAlphaFromLuminance(const CBitmap32& other);

    bool m_valid = false;
    int32_t m_width = 0, m_height = 0;
    int32_t m_size = 0; // width x height x 4
    uint32_t* m_pixels = nullptr;

  private:
    void Reset();
    bool Allocate(int32_t width, int32_t height);
    void RemoveBackground(bool smooth);
};

// Nearest-neighbour resampling (nothing for an invalid bitmap or the same size).
// The opaque bounds by value (GetOpaqueBounds without the block to free).
BitmapRect CBitmap32_OpaqueBounds(const CBitmap32& bitmap);
void CBitmap32_Resize(CBitmap32* bitmap, int32_t width, int32_t height);
