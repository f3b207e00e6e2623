/*
 * Moves pictures between three in-memory forms: raw four-byte pixels, a DIB block with a header,
 * and a plain 32-bit pixel array that can be edited. Raw pixels are wrapped in a DIB by the
 * loader, which hands out copies as TBitmap frames; CBitmap32 reads such a frame, can clear its
 * background, crop, mask or resize it, and can turn it back into a TBitmap. Every object owns its
 * block and frees it, so data passes by copy, except that AttachDIB takes over the buffer it is
 * given. Sizes are computed in 64 bits and refused above INT32_MAX before an allocation.
 */
#include "Files/Graphics/Graphics_Bitmap.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <climits>
#include <cstring>

namespace {
// The helpers go through memcpy because header fields are read from a byte buffer, where a cast
// pointer would break aliasing rules and could be misaligned. Values keep the machine's byte
// order.
uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
void WriteU32(uint8_t* p, uint32_t v) {
    memcpy(p, &v, 4);
}
void WriteU16(uint8_t* p, uint16_t v) {
    memcpy(p, &v, 2);
}

// A 32-bit DIB of width x height with the header filled; null when it would pass 2 GiB.
uint8_t* NewDib(int32_t width, int32_t height, uint32_t* size) {
    // On null, size is left untouched, so callers test the pointer first.
    if (width <= 0 || height <= 0) return nullptr;
    // Widening width first makes the whole product 64-bit. A 100 x 50 picture needs 20,000 bytes
    // plus the header.
    uint64_t bytes = static_cast<uint64_t>(width) * height * 4 + kDibPixelOffset;
    if (bytes > INT32_MAX) return nullptr;
    uint8_t* dib = static_cast<uint8_t*>(MemAlloc(bytes, __FILE__, __LINE__, true));
    // The fields sit at the standard BMP positions: pixel offset at 8, info header length at 12,
    // width at 16, height at 20, planes at 24 and bits per pixel at 26. The first eight bytes are
    // not filled in.
    WriteU32(dib + 8, kDibPixelOffset);
    WriteU32(dib + 12, 40);
    WriteU32(dib + 16, static_cast<uint32_t>(width));
    WriteU32(dib + 20, static_cast<uint32_t>(height));
    WriteU16(dib + 24, 1);
    WriteU16(dib + 26, 32);
    *size = static_cast<uint32_t>(bytes);
    return dib;
}

// Bytes per row for a format number. Rows are packed without the four-byte alignment of standard
// DIBs: three pixels of format 6 take 9 bytes, not 12. Numbers outside 1 to 6 count as four bytes
// per pixel.
int32_t StrideOf(int32_t format, int32_t width) {
    switch (format) {
    case 1:
        return width / 8;
    case 2:
        return width / 2;
    case 3:
        return width;
    case 4:
    case 5:
        return width * 2;
    case 6:
        return width * 3;
    default:
        return width * 4;
    }
}

// The inverse of the depth table in GetScanLine: 24 bits gives format 6, and an unlisted depth is
// treated as 32-bit, format 7.
int32_t FormatOfBits(uint32_t bits) {
    switch (bits) {
    case 1:
        return 1;
    case 4:
        return 2;
    case 8:
        return 3;
    case 15:
        return 4;
    case 16:
        return 5;
    case 24:
        return 6;
    default:
        return 7;
    }
}

// The DIB's header is sane: the pixel offset lies inside and the rows of the format fit.
bool DibFits(const uint8_t* buffer, uint32_t size, int32_t format) {
    // The size test must come first, as the reads below need a complete header.
    if (!buffer || size < kDibPixelOffset) return false;
    uint32_t offset = ReadU32(buffer + 8);
    int32_t w = static_cast<int32_t>(ReadU32(buffer + 16)), h = static_cast<int32_t>(ReadU32(buffer + 20));
    // Checking offset against size here keeps the subtraction below from wrapping around. Negative
    // dimensions are refused, zero ones pass.
    if (offset < kDibPixelOffset || offset > size || w < 0 || h < 0) return false;
    return static_cast<uint64_t>(StrideOf(format, w)) * static_cast<uint64_t>(h) <= size - offset;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// TBitmap

TBitmap* TBitmap_Create() {
    return new TBitmap;
}

TBitmap::~TBitmap() {
    MemFree(m_buffer);
}

// Must run after a change of width or format, since the row length derives from both. It leaves an
// existing pixel buffer as it is, so dimensions and buffer can disagree; RowsFit exists to detect
// that.
void TBitmap::Recompute() {
    ++m_changes;
    m_stride = StrideOf(m_format, m_width);
}

void TBitmap::SetWidth(int32_t width) {
    m_width = width;
    Recompute();
}

void TBitmap::SetHeight(int32_t height) {
    m_height = height;
    Recompute();
}

void TBitmap::SetPixelFormat(int32_t format) {
    m_format = format;
    Recompute();
}

// Creates the buffer on first use from the current width, height and format, so these must be set
// beforehand. Returns the start of the pixels, while line receives the requested row, or null when
// the row is out of range. Both are null if the buffer would be too large.
uint8_t* TBitmap::GetScanLine(int32_t row, uint8_t** line, int32_t* stride) {
    if (!m_buffer) {
        uint64_t bytes = static_cast<uint64_t>(std::max(m_stride, 0)) * std::max(m_height, 0) + kDibPixelOffset;
        if (bytes > INT32_MAX) {
            *line = nullptr;
            *stride = 0;
            return nullptr;
        }
        m_buffer = static_cast<uint8_t*>(MemAlloc(bytes, __FILE__, __LINE__, true));
        m_size = static_cast<uint32_t>(bytes);
        // Indexed by format number; entry 0 is a filler, and formats outside 1 to 7 use the last
        // entry.
        static const uint16_t kBits[] = {32, 1, 4, 8, 15, 16, 24, 32};
        WriteU32(m_buffer + 8, kDibPixelOffset);
        WriteU32(m_buffer + 12, 40);
        WriteU32(m_buffer + 16, static_cast<uint32_t>(m_width));
        WriteU32(m_buffer + 20, static_cast<uint32_t>(m_height));
        WriteU16(m_buffer + 24, 1);
        WriteU16(m_buffer + 26, kBits[m_format >= 1 && m_format <= 7 ? m_format : 7]);
        m_pixels = m_buffer + kDibPixelOffset;
    }
    *stride = m_stride;
    *line = row >= 0 && row < m_height ? m_pixels + static_cast<int64_t>(row) * m_stride : nullptr;
    return m_pixels;
}

bool TBitmap::RowsFit(int32_t bytesPerPixel) const {
    // The stride must hold a full row at the depth the caller is about to read, or the last pixels
    // of a row would run into the next.
    if (!m_pixels || m_width < 0 || m_height < 0 || m_stride < static_cast<int64_t>(m_width) * bytesPerPixel)
        return false;
    // Only the bytes from the first pixel to the end of the buffer count, so the header is
    // subtracted from the size.
    return static_cast<uint64_t>(m_stride) * m_height <= m_size - static_cast<uint64_t>(m_pixels - m_buffer);
}

// Takes ownership of the buffer in every case, so the caller must not free it even if it is
// refused. It must not be this bitmap's own buffer, which Clear has just released.
void TBitmap::AttachDIB(uint8_t* buffer, uint32_t size) {
    Clear();
    if (!DibFits(buffer, size, 7)) { // a buffer whose rows would pass its end is not taken
        MemFree(buffer);
        return;
    }
    m_buffer = buffer;
    m_size = size;
    // The offset is read from the header instead of assuming kDibPixelOffset, as a buffer may have
    // a larger gap before its pixels.
    m_pixels = buffer + ReadU32(buffer + 8);
    m_width = static_cast<int32_t>(ReadU32(buffer + 16));
    m_height = static_cast<int32_t>(ReadU32(buffer + 20));
    m_format = 7;
    m_stride = m_width * 4;
    ++m_changes;
}

// Deep copy, so both bitmaps can be changed and destroyed independently. The source must be a
// different object because Clear runs first. A source without a buffer, or of another IBitmap
// class, passes on its dimensions alone.
void TBitmap::Assign(const IBitmap* other) {
    Clear();
    if (!other) return;
    m_width = other->GetWidth();
    m_height = other->GetHeight();
    const TBitmap* t = dynamic_cast<const TBitmap*>(other);
    if (t && t->m_buffer) {
        uint16_t bits;
        memcpy(&bits, t->m_buffer + 26, 2);
        // The format comes from the copied header's depth, not from the source's format field,
        // which a setter may have changed since the buffer was made.
        int32_t format = FormatOfBits(bits);
        if (DibFits(t->m_buffer, t->m_size, format)) {
            m_buffer = static_cast<uint8_t*>(MemAlloc(t->m_size, __FILE__, __LINE__, false));
            memcpy(m_buffer, t->m_buffer, t->m_size);
            m_size = t->m_size;
            m_pixels = m_buffer + ReadU32(m_buffer + 8);
            m_width = static_cast<int32_t>(ReadU32(m_buffer + 16));
            m_height = static_cast<int32_t>(ReadU32(m_buffer + 20));
            m_format = format;
        }
    }
    // Comes last because the stride needs the final width and format.
    Recompute();
}

// Width, height and format survive, so a later GetScanLine allocates a new buffer of the same
// shape.
void TBitmap::Clear() {
    MemFree(m_buffer);
    m_buffer = nullptr;
    m_pixels = nullptr;
    m_size = 0;
    ++m_changes;
}

// ---------------------------------------------------------------------------------------------
// BitmapLoader

BitmapLoader* BitmapLoader_CreateFromRGBA(const uint8_t* pixels, int32_t width, int32_t height) {
    uint32_t size = 0;
    uint8_t* dib = pixels ? NewDib(width, height, &size) : nullptr;
    if (!dib) return nullptr;
    // The size minus the header is exactly width * height * 4, which is how many bytes the
    // caller's pixels must provide.
    memcpy(dib + kDibPixelOffset, pixels, size - kDibPixelOffset);
    BitmapLoader* loader = new BitmapLoader;
    loader->m_dib = dib;
    loader->m_size = size;
    return loader;
}

BitmapLoader::~BitmapLoader() {
    MemFree(m_dib);
}

TBitmap* BitmapLoader::GetFrame(int32_t n) const {
    if (n < 0 || n >= m_frames || !m_dib) return nullptr;
    // AttachDIB will own and free its buffer, so the frame gets a copy and the loader's DIB can
    // serve further calls. The caller owns the returned bitmap.
    uint8_t* copy = static_cast<uint8_t*>(MemAlloc(m_size, __FILE__, __LINE__, false));
    memcpy(copy, m_dib, m_size);
    TBitmap* frame = TBitmap_Create();
    frame->AttachDIB(copy, m_size);
    return frame;
}

// ---------------------------------------------------------------------------------------------
// CBitmap32

CBitmap32::~CBitmap32() {
    MemFree(m_pixels);
}

void CBitmap32::Reset() {
    MemFree(m_pixels);
    m_pixels = nullptr;
    m_valid = false;
    m_width = m_height = m_size = 0;
}

// Frees the old pixels before checking the new size, so a refused size leaves the bitmap empty and
// invalid. The limit also keeps the 32-bit product for m_size from overflowing.
bool CBitmap32::Allocate(int32_t width, int32_t height) {
    Reset();
    if (width <= 0 || height <= 0 || static_cast<uint64_t>(width) * height * 4 > INT32_MAX) return false;
    m_width = width;
    m_height = height;
    m_size = width * height * 4;
    m_pixels = static_cast<uint32_t*>(MemAlloc(static_cast<uint64_t>(m_size), __FILE__, __LINE__, true));
    m_valid = true;
    return true;
}

void CBitmap32::InitFromPixels(const void* pixels, int32_t width, int32_t height) {
    if (!Allocate(width, height)) return;
    // The source must not point into this bitmap's former pixels, which Allocate has released.
    // With null the block is kept and the bitmap is still valid.
    if (pixels) memcpy(m_pixels, pixels, static_cast<size_t>(m_size));
}

void CBitmap32::InitFilled(int32_t width, int32_t height, uint32_t colour) {
    // Sizes below 1 are raised to 1, so an empty request still yields one texel.
    if (!Allocate(std::max(width, 1), std::max(height, 1))) return;
    // Colour 0x112233 becomes the bytes 11 22 33 FF in memory; the top byte of the argument is
    // ignored and the result is opaque.
    uint8_t px[4] = {static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 8),
                     static_cast<uint8_t>(colour), 255};
    uint32_t word;
    memcpy(&word, px, 4);
    std::fill(m_pixels, m_pixels + static_cast<size_t>(m_width) * m_height, word);
}

void CBitmap32::InitFromBitmap(const TBitmap* bitmap, bool removeBackground, bool smooth) {
    Reset();
    if (!bitmap || (bitmap->GetPixelFormat() != 6 && bitmap->GetPixelFormat() != 7) ||
        !bitmap->RowsFit(bitmap->GetPixelFormat() == 6 ? 3 : 4))
        return;
    if (!Allocate(bitmap->GetWidth(), bitmap->GetHeight())) return;
    const int32_t bytes = bitmap->GetPixelFormat() == 6 ? 3 : 4;
    for (int32_t y = 0; y < m_height; ++y) {
        const uint8_t* row = bitmap->Pixels() + static_cast<int64_t>(y) * bitmap->Stride();
        uint8_t* out = reinterpret_cast<uint8_t*>(m_pixels + static_cast<size_t>(y) * m_width);
        for (int32_t x = 0; x < m_width; ++x) {
            // Copies the three colour bytes in their existing order and forces full alpha, so any
            // alpha in a 32-bit source is lost. InitFromRGBABitmap is the variant that keeps it.
            memcpy(out + 4 * x, row + bytes * x, 3);
            out[4 * x + 3] = 255;
        }
    }
    if (removeBackground) RemoveBackground(smooth);
}

void CBitmap32::InitFromRGBABitmap(const TBitmap* bitmap, bool removeBackground, bool smooth) {
    Reset();
    if (!bitmap || bitmap->GetPixelFormat() != 7 || !bitmap->RowsFit(4)) return;
    if (!Allocate(bitmap->GetWidth(), bitmap->GetHeight())) return;
    // Copied row by row because the source stride may be longer than the packed rows here.
    for (int32_t y = 0; y < m_height; ++y)
        memcpy(m_pixels + static_cast<size_t>(y) * m_width,
               bitmap->Pixels() + static_cast<int64_t>(y) * bitmap->Stride(), static_cast<size_t>(m_width) * 4);
    if (removeBackground) RemoveBackground(smooth);
}

void CBitmap32::InitFromStrip(const TBitmap* bitmap, bool removeBackground, bool smooth, bool keepAlpha) {
    CBitmap32 temporary;
    if (keepAlpha)
        temporary.InitFromRGBABitmap(bitmap, removeBackground, smooth);
    else
        temporary.InitFromBitmap(bitmap, removeBackground, smooth);
    // A failed load leaves the temporary invalid, and assigning it then empties this bitmap too.
    Assign(temporary);
}

void CBitmap32::InitCopy(const CBitmap32& other) {
    Assign(other);
}

void CBitmap32::Assign(const CBitmap32& other) {
    // Without this test Reset would free the very pixels about to be copied.
    if (&other == this) return;
    Reset();
    if (!other.m_pixels || !Allocate(other.m_width, other.m_height)) {
        m_valid = false;
        return;
    }
    memcpy(m_pixels, other.m_pixels, static_cast<size_t>(m_size));
    m_valid = other.m_valid;
}

void CBitmap32::InitSubRect(const CBitmap32& other, int32_t x, int32_t y, int32_t width, int32_t height) {
    Reset();
    // The source must be another object, since Reset has already emptied this one. The sums are
    // 64-bit so that a large x plus width cannot wrap and pass the test.
    if (!other.m_valid || x < 0 || y < 0 || width <= 0 || height <= 0 ||
        static_cast<int64_t>(x) + width > other.m_width || static_cast<int64_t>(y) + height > other.m_height)
        return;
    if (!Allocate(width, height)) return;
    for (int32_t r = 0; r < height; ++r)
        memcpy(m_pixels + static_cast<size_t>(r) * width,
               other.m_pixels + static_cast<size_t>(y + r) * other.m_width + x, static_cast<size_t>(width) * 4);
}

// Returns a block the caller must free with MemFree. Edges are inclusive: a single visible texel
// at (3, 5) gives left = right = 3 and top = bottom = 5. If no texel is visible the start values
// remain, with left at width - 1 and right at 0.
BitmapRect* CBitmap32::GetOpaqueBounds() const {
    BitmapRect* r = static_cast<BitmapRect*>(MemAlloc(sizeof(BitmapRect), __FILE__, __LINE__, true));
    if (!m_valid || !m_pixels || m_width <= 0 || m_height <= 0) return r;
    *r = {static_cast<float>(m_width - 1), static_cast<float>(m_height - 1), 0, 0};
    for (int32_t y = 0; y < m_height; ++y)
        for (int32_t x = 0; x < m_width; ++x) {
            if ((m_pixels[static_cast<size_t>(y) * m_width + x] >> 24) == 0) continue;
            r->left = std::min(r->left, static_cast<float>(x));
            r->top = std::min(r->top, static_cast<float>(y));
            r->right = std::max(r->right, static_cast<float>(x));
            r->bottom = std::max(r->bottom, static_cast<float>(y));
        }
    return r;
}

BitmapRect CBitmap32_OpaqueBounds(const CBitmap32& bitmap) {
    BitmapRect* block = bitmap.GetOpaqueBounds();
    BitmapRect r = *block;
    MemFree(block);
    return r;
}

TBitmap* CBitmap32::ToTBitmap() const {
    if (!m_valid || !m_pixels) return nullptr;
    TBitmap* t = TBitmap_Create();
    // The format and dimensions have to be set before GetScanLine, which sizes its buffer from
    // them.
    t->SetPixelFormat(7);
    t->SetWidth(m_width);
    t->SetHeight(m_height);
    uint8_t* line;
    int32_t stride;
    uint8_t* pixels = t->GetScanLine(0, &line, &stride);
    if (pixels) memcpy(pixels, m_pixels, static_cast<size_t>(m_size));
    return t;
}

// Uses the other bitmap as a mask on the overlapping top-left area; texels outside it keep their
// alpha.
void CBitmap32::ApplyAlphaFromLuminance(const CBitmap32& other) {
    if (!m_pixels || !other.m_pixels) return;
    int32_t w = std::min(m_width, other.m_width), h = std::min(m_height, other.m_height);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint32_t o = other.m_pixels[static_cast<size_t>(y) * other.m_width + x];
            uint32_t luminance = ((o & 0xFF) + ((o >> 8) & 0xFF) + ((o >> 16) & 0xFF)) / 3;
            uint32_t& p = m_pixels[static_cast<size_t>(y) * m_width + x];
            // Taking the minimum means alpha can only fall. A mask texel of 255, 0, 0 averages 85,
            // so alpha 255 drops to 85 while alpha 40 stays.
            uint32_t alpha = std::min(p >> 24, luminance);
            p = (p & 0xFFFFFF) | (alpha << 24);
        }
}

void CBitmap32::RemoveBackground(bool smooth) {
    if (!m_valid || m_width <= 0 || m_height <= 0) return;
    const int32_t w = m_width, h = m_height;
    auto at = [&](int32_t x, int32_t y) -> uint32_t& { return m_pixels[static_cast<size_t>(y) * w + x]; };
    // 1, 2. The bottom-left texel's colour is the background: every texel of that colour clears.
    const uint32_t background = at(0, h - 1) & 0xFFFFFF;
    bool matched = false;
    for (int32_t i = 0; i < w * h; ++i)
        if ((m_pixels[i] & 0xFFFFFF) == background) {
            m_pixels[i] &= 0xFFFFFF;
            matched = true;
        }
    if (!matched) return;
    // 3. Transparent texels take the colour of the first opaque neighbour (left, right, above,
    // below).
    auto opaque = [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < w && y < h && (at(x, y) >> 24); };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (at(x, y) >> 24) continue;
            const int32_t nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
            for (int k = 0; k < 4; ++k)
                if (opaque(nx[k], ny[k])) {
                    // The copied colour keeps alpha 0, so this texel does not count as opaque for
                    // later ones and colours spread by just one texel. The point is that filtering
                    // at an edge blends with the picture's colour, not the background's.
                    at(x, y) = at(nx[k], ny[k]) & 0xFFFFFF;
                    break;
                }
        }
    if (!smooth) return;
    // 4. Around each transparent texel (in walk order, in place) every texel of the 3x3 block
    // with alpha 0x20 or more loses 0x20 of it.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (at(x, y) >> 24) continue;
            for (int32_t yy = std::max(y - 1, 0); yy <= std::min(y + 1, h - 1); ++yy)
                for (int32_t xx = std::max(x - 1, 0); xx <= std::min(x + 1, w - 1); ++xx) {
                    uint32_t& p = at(xx, yy);
                    // Reductions add up per transparent neighbour: 255 with three of them ends at
                    // 159, and with seven or eight at 31, where the test stops it. A texel
                    // starting at 0x40 can reach 0 and, if the walk has yet to visit it, then
                    // counts as transparent itself.
                    if ((p >> 24) >= 0x20) p -= 0x20u << 24;
                }
        }
}

// Nearest-neighbour scaling into a new block; an invalid bitmap or an unusable size leaves
// everything unchanged.
void CBitmap32_Resize(CBitmap32* b, int32_t width, int32_t height) {
    if (!b || !b->m_valid || (width == b->m_width && height == b->m_height) || width <= 0 || height <= 0 ||
        static_cast<uint64_t>(width) * height * 4 > INT32_MAX)
        return;
    uint32_t* out =
        static_cast<uint32_t*>(MemAlloc(static_cast<uint64_t>(width) * height * 4, __FILE__, __LINE__, true));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // Multiplying before dividing keeps precision and needs 64 bits. Going from 2 to 4
            // texels wide picks columns 0, 0, 1, 1; the result stays below the source width
            // because x is below width.
            int64_t sx = static_cast<int64_t>(x) * b->m_width / width;
            int64_t sy = static_cast<int64_t>(y) * b->m_height / height;
            out[static_cast<size_t>(y) * width + x] = b->m_pixels[sy * b->m_width + sx];
        }
    // The old pixels are the source of the loop above, so they can be freed only now.
    MemFree(b->m_pixels);
    b->m_pixels = out;
    b->m_width = width;
    b->m_height = height;
    b->m_size = width * height * 4;
}
