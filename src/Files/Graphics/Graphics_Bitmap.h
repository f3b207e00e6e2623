// Decoded images on the CPU side. BitmapLoader holds one decoded image as a device-independent
// bitmap (a 52-byte header, then the pixel rows) and hands it out as TBitmap objects; TBitmap is
// such a bitmap with scan-line access; CBitmap32 is the plain 32-bit pixel array sprites work with
// (frames for masks, frames added from files, surfaces or other sprites, images to be saved), with
// the conversions from TBitmap (including removing a background colour), cutting, resizing and
// measuring. Pixels keep the byte order of their source (R, G, B, A for decoded images); alpha is
// the top byte of a pixel word, and a pixel is transparent when its alpha is 0.
#pragma once
#include <cstdint>

// Offsets inside a bitmap buffer.
constexpr uint32_t kBitmapPixelOffset = 52;
constexpr uint32_t kBitmapInfoOffset = 12;

class IBitmap {
  public:
    virtual ~IBitmap() = default;
    virtual void SetWidth(int32_t width) = 0;
    virtual int32_t GetWidth() const = 0;
    virtual void SetHeight(int32_t height) = 0;
    virtual int32_t GetHeight() const = 0;
    virtual void SetPixelFormat(int32_t format) = 0;
    virtual int32_t GetPixelFormat() const = 0;
    virtual uint8_t* GetScanLine(int32_t row, uint8_t** line, int32_t* stride) = 0;
    virtual void ReleaseScanLine() = 0;
    virtual void Assign(const IBitmap* other) = 0;
    virtual void Clear() = 0;
    virtual IBitmap* GetSource() const = 0;
    virtual void AttachDIB(uint8_t* buffer, uint64_t size) = 0;
};

// Pixel formats: 1 (1 bit), 2 (4 bits), 3 (8 bits), 4 (15 bits), 5 (16 bits), 6 (24 bits), 7 (32 bits).
class TBitmap : public IBitmap {
  public:
    TBitmap() = default;
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    void SetWidth(int32_t width) override;
    int32_t GetWidth() const override { return m_width; }
    void SetHeight(int32_t height) override;
    int32_t GetHeight() const override { return m_height; }
    void SetPixelFormat(int32_t format) override;
    int32_t GetPixelFormat() const override { return m_format; }
    // Allocates a zeroed buffer on first use; null when the size cannot be had.
    uint8_t* GetScanLine(int32_t row, uint8_t** line, int32_t* stride) override;
    void ReleaseScanLine() override {}
    void Assign(const IBitmap* other) override;
    void Clear() override;
    IBitmap* GetSource() const override { return nullptr; }
    // Takes the buffer (MemAlloc'd, at least 52 bytes) as its own: size from its header, format 7.
    void AttachDIB(uint8_t* buffer, uint64_t size) override;

    const uint8_t* Buffer() const { return m_buffer; }
    uint64_t BufferSize() const { return m_size; }
    int32_t Stride() const { return m_stride; }
    int32_t ChangeCount() const { return m_changes; }

  private:
    void Recompute();
    uint8_t* m_buffer = nullptr;
    uint8_t* m_pixels = nullptr;
    uint64_t m_size = 0;
    int32_t m_format = 7;
    int32_t m_width = 0, m_height = 0;
    int32_t m_stride = 0;
    int32_t m_changes = -1;
};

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
    // A new TBitmap owning a copy of the image for n below the count, else null.
    TBitmap* GetFrame(int32_t n) const override;

    uint8_t* buffer = nullptr; // owned
    uint64_t size = 0;

  private:
    int32_t m_frames = 1;
};

// A loader of one 32-bit image (width x height pixel words, rows top first); null when the size
// cannot be held.
BitmapLoader* BitmapLoader_CreateFromRGBA(const void* pixels, int32_t width, int32_t height);

// Pixel rectangle {left, top, right, bottom}.
struct BitmapBounds {
    float left, top, right, bottom;
};

class CBitmap32 {
  public:
    CBitmap32() = default;
    virtual ~CBitmap32();
    CBitmap32(const CBitmap32&) = delete;
    CBitmap32& operator=(const CBitmap32&) = delete;

    // A width x height (each at least 1) bitmap of one colour 0xRRGGBB given as a number: byte 0
    // takes bits 16-23, byte 1 bits 8-15, byte 2 bits 0-7, alpha 255.
    void InitFilled(int32_t width, int32_t height, uint32_t colour);
    // 24- and 32-bit bitmaps: colour bytes kept, alpha 255; then background removal and smoothing.
    void InitFromBitmap(const TBitmap* bitmap, bool removeBackground, bool smooth);
    // 32-bit bitmaps only, alpha kept; then background removal and smoothing.
    void InitFromRGBABitmap(const TBitmap* bitmap, bool removeBackground, bool smooth);
    void InitFromStrip(const TBitmap* bitmap, bool removeBackground, bool smooth, bool keepAlpha);
    void InitCopy(const CBitmap32* other);
    // A copy of a rectangle that lies inside the other (else invalid and empty).
    void InitSubRect(const CBitmap32* other, int32_t x, int32_t y, int32_t width, int32_t height);
    // width x height pixel words taken as they are (the pixel array is copied).
    void InitFromPixels(const void* pixels, int32_t width, int32_t height);
    void Assign(const CBitmap32* other);

    // {width - 1, height - 1, 0, 0} widened to every opaque pixel; all zero when invalid or empty.
    BitmapBounds GetOpaqueBounds() const;
    // A new 32-bit TBitmap of the pixels; null when invalid.
    TBitmap* ToTBitmap() const;
    // Over the overlap, each alpha becomes min(alpha, (R + G + B) / 3 of the other's pixel).
    void ApplyAlphaFromLuminance(const CBitmap32* other);

    bool IsValid() const { return m_valid; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    uint32_t* Pixels() { return m_pixels; }
    const uint32_t* Pixels() const { return m_pixels; }
    // Bytes of the pixel array (width x height x 4 when valid).
    int64_t ByteSize() const { return m_byteSize; }

    // Background removal and smoothing of a valid bitmap (the bottom-left pixel's colour goes).
    void RemoveBackground(bool smooth);

  private:
    friend void CBitmap32_Resize(CBitmap32* bitmap, int32_t width, int32_t height);
    bool Allocate(int32_t width, int32_t height);
    void Release();
    bool m_valid = false;
    int32_t m_width = 0, m_height = 0;
    int64_t m_byteSize = 0;
    uint32_t* m_pixels = nullptr;
};

// Nearest-neighbour resampling to a new size (nothing for an invalid bitmap or the same size).
void CBitmap32_Resize(CBitmap32* bitmap, int32_t width, int32_t height);
