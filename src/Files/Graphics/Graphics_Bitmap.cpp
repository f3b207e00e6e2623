#include "Files/Graphics/Graphics_Bitmap.h"
#include <algorithm>
#include <cstring>
#include "Platform/MemoryManager.h"

namespace {

// Pixel arrays above this many bytes are refused (an invalid bitmap), whatever the sides.
constexpr uint64_t kMaxBitmapBytes = 1ull << 30;

uint32_t Le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = (uint8_t)(v >> (8 * i));
}

// Row stride of a pixel format (no padding).
int64_t StrideOf(int32_t format, int32_t width) {
    switch (format) {
    case 1:
        return width / 8;
    case 2:
        return width / 2;
    case 3:
        return width;
    case 4:
    case 5:
        return (int64_t)width * 2;
    case 6:
        return (int64_t)width * 3;
    default:
        return (int64_t)width * 4;
    }
}

int32_t FormatFromBits(uint32_t bits) {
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

// A 32-bit buffer header for width x height.
uint8_t* NewDIB(int32_t width, int32_t height, uint64_t* size) {
    if (width < 0 || height < 0) return nullptr;
    uint64_t bytes = (uint64_t)width * (uint64_t)height * 4;
    if (bytes > kMaxBitmapBytes) return nullptr;
    *size = kBitmapPixelOffset + bytes;
    auto* b = static_cast<uint8_t*>(MemAlloc(*size, __FILE__, __LINE__, true));
    if (!b) return nullptr;
    PutLe32(b + 8, kBitmapPixelOffset);
    PutLe32(b + kBitmapInfoOffset, 40);
    PutLe32(b + kBitmapInfoOffset + 4, (uint32_t)width);
    PutLe32(b + kBitmapInfoOffset + 8, (uint32_t)height);
    b[kBitmapInfoOffset + 12] = 1;  // planes
    b[kBitmapInfoOffset + 14] = 32; // bits per pixel
    return b;
}

} // namespace

// ---- TBitmap -------------------------------------------------------------------------------------

TBitmap* TBitmap_Create() {
    return new TBitmap();
}

TBitmap::~TBitmap() {
    MemFree(m_buffer);
}

void TBitmap::Recompute() {
    int64_t s = StrideOf(m_format, m_width);
    m_stride = s > INT32_MAX ? 0 : (int32_t)s;
    ++m_changes;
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

uint8_t* TBitmap::GetScanLine(int32_t row, uint8_t** line, int32_t* stride) {
    if (!m_buffer) {
        if (m_width < 0 || m_height < 0) return nullptr;
        uint64_t bytes = (uint64_t)m_stride * (uint64_t)m_height;
        if (bytes > kMaxBitmapBytes) return nullptr;
        m_size = bytes + kBitmapPixelOffset;
        m_buffer = static_cast<uint8_t*>(MemAlloc(m_size, __FILE__, __LINE__, true));
        if (!m_buffer) return nullptr;
        PutLe32(m_buffer + 8, kBitmapPixelOffset);
        m_pixels = m_buffer + kBitmapPixelOffset;
    }
    if (line) *line = m_pixels + (int64_t)row * m_stride;
    if (stride) *stride = m_stride;
    return m_pixels;
}

void TBitmap::AttachDIB(uint8_t* buffer, uint64_t size) {
    MemFree(m_buffer);
    m_buffer = buffer;
    m_size = size;
    m_pixels = nullptr;
    m_width = m_height = 0;
    m_format = 7;
    if (buffer && size >= kBitmapPixelOffset) {
        uint32_t offset = Le32(buffer + 8);
        int32_t w = (int32_t)Le32(buffer + kBitmapInfoOffset + 4),
                h = (int32_t)Le32(buffer + kBitmapInfoOffset + 8);
        // A header that claims more pixels than the buffer holds describes no usable image.
        if (w >= 0 && h >= 0 && offset <= size && (uint64_t)w * (uint64_t)h * 4 <= size - offset) {
            m_pixels = buffer + offset;
            m_width = w;
            m_height = h;
        }
    }
    m_stride = m_width * 4;
    ++m_changes;
}

void TBitmap::Assign(const IBitmap* other) {
    Clear();
    if (!other) return;
    m_width = other->GetWidth();
    m_height = other->GetHeight();
    const auto* t = dynamic_cast<const TBitmap*>(other);
    if (t && t->m_buffer) {
        m_buffer = static_cast<uint8_t*>(MemAlloc(t->m_size, __FILE__, __LINE__, false));
        if (!m_buffer) return;
        memcpy(m_buffer, t->m_buffer, t->m_size);
        m_size = t->m_size;
        m_pixels = m_buffer + (t->m_pixels - t->m_buffer);
        m_width = (int32_t)Le32(m_buffer + kBitmapInfoOffset + 4);
        m_height = (int32_t)Le32(m_buffer + kBitmapInfoOffset + 8);
        m_format = FormatFromBits(m_buffer[kBitmapInfoOffset + 14] | (m_buffer[kBitmapInfoOffset + 15] << 8));
    }
    Recompute();
}

void TBitmap::Clear() {
    MemFree(m_buffer);
    m_buffer = m_pixels = nullptr;
    m_size = 0;
    ++m_changes;
}

// ---- BitmapLoader --------------------------------------------------------------------------------

BitmapLoader::~BitmapLoader() {
    MemFree(buffer);
}

TBitmap* BitmapLoader::GetFrame(int32_t n) const {
    if (n < 0 || n >= m_frames || !buffer) return nullptr;
    auto* copy = static_cast<uint8_t*>(MemAlloc(size, __FILE__, __LINE__, false));
    if (!copy) return nullptr;
    memcpy(copy, buffer, size);
    TBitmap* t = TBitmap_Create();
    t->AttachDIB(copy, size);
    return t;
}

BitmapLoader* BitmapLoader_CreateFromRGBA(const void* pixels, int32_t width, int32_t height) {
    uint64_t size = 0;
    uint8_t* b = NewDIB(width, height, &size);
    if (!b) return nullptr;
    if (pixels) memcpy(b + kBitmapPixelOffset, pixels, size - kBitmapPixelOffset);
    auto* loader = new BitmapLoader();
    loader->buffer = b;
    loader->size = size;
    return loader;
}

// ---- CBitmap32 -----------------------------------------------------------------------------------

CBitmap32::~CBitmap32() {
    Release();
}

void CBitmap32::Release() {
    MemFree(m_pixels);
    m_pixels = nullptr;
    m_valid = false;
    m_width = m_height = 0;
    m_byteSize = 0;
}

bool CBitmap32::Allocate(int32_t width, int32_t height) {
    Release();
    if (width < 0 || height < 0) return false;
    uint64_t bytes = (uint64_t)width * (uint64_t)height * 4;
    if (bytes > kMaxBitmapBytes) return false;
    m_pixels = static_cast<uint32_t*>(MemAlloc(bytes ? bytes : 4, __FILE__, __LINE__, true));
    if (!m_pixels) return false;
    m_width = width;
    m_height = height;
    m_byteSize = (int64_t)bytes;
    m_valid = true;
    return true;
}

void CBitmap32::InitFilled(int32_t width, int32_t height, uint32_t colour) {
    if (!Allocate(std::max(width, 1), std::max(height, 1))) return;
    uint32_t word = ((colour >> 16) & 0xFF) | (colour & 0xFF00) | ((colour & 0xFF) << 16) | 0xFF000000u;
    std::fill(m_pixels, m_pixels + (int64_t)m_width * m_height, word);
}

void CBitmap32::InitFromPixels(const void* pixels, int32_t width, int32_t height) {
    if (!Allocate(width, height)) return;
    if (pixels) memcpy(m_pixels, pixels, (size_t)m_byteSize);
}

void CBitmap32::InitFromBitmap(const TBitmap* bitmap, bool removeBackground, bool smooth) {
    Release();
    if (!bitmap || (bitmap->GetPixelFormat() != 6 && bitmap->GetPixelFormat() != 7)) return;
    const uint8_t* buffer = bitmap->Buffer();
    int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
    if (!buffer || !Allocate(w, h)) return;
    int32_t bpp = bitmap->GetPixelFormat() == 6 ? 3 : 4;
    int32_t stride = bitmap->Stride();
    const uint8_t* pixels = buffer + Le32(buffer + 8);
    if ((uint64_t)(pixels - buffer) + (uint64_t)stride * (uint64_t)h > bitmap->BufferSize()) {
        Release();
        return;
    }
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = pixels + (int64_t)y * stride;
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = row + (int64_t)x * bpp;
            m_pixels[(int64_t)y * w + x] = p[0] | (p[1] << 8) | ((uint32_t)p[2] << 16) | 0xFF000000u;
        }
    }
    if (removeBackground) RemoveBackground(smooth);
}

void CBitmap32::InitFromRGBABitmap(const TBitmap* bitmap, bool removeBackground, bool smooth) {
    Release();
    if (!bitmap || bitmap->GetPixelFormat() != 7 || !bitmap->Buffer()) return;
    const uint8_t* buffer = bitmap->Buffer();
    int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
    const uint8_t* pixels = buffer + Le32(buffer + 8);
    if ((uint64_t)(pixels - buffer) + (uint64_t)w * 4 * (uint64_t)h > bitmap->BufferSize()) return;
    if (!Allocate(w, h)) return;
    for (int32_t y = 0; y < h; ++y)
        memcpy(m_pixels + (int64_t)y * w, pixels + (int64_t)y * bitmap->Stride(), (size_t)w * 4);
    if (removeBackground) RemoveBackground(smooth);
}

void CBitmap32::InitFromStrip(const TBitmap* bitmap, bool removeBackground, bool smooth, bool keepAlpha) {
    CBitmap32 temp;
    if (keepAlpha)
        temp.InitFromRGBABitmap(bitmap, removeBackground, smooth);
    else
        temp.InitFromBitmap(bitmap, removeBackground, smooth);
    Assign(&temp);
}

void CBitmap32::InitCopy(const CBitmap32* other) {
    Assign(other);
}

void CBitmap32::Assign(const CBitmap32* other) {
    if (other == this) return;
    Release();
    if (!other || !other->m_valid) return;
    if (!Allocate(other->m_width, other->m_height)) return;
    memcpy(m_pixels, other->m_pixels, (size_t)m_byteSize);
}

void CBitmap32::InitSubRect(const CBitmap32* other, int32_t x, int32_t y, int32_t width, int32_t height) {
    Release();
    if (!other || !other->m_valid || x < 0 || y < 0 || width < 0 || height < 0) return;
    if ((int64_t)x + width > other->m_width || (int64_t)y + height > other->m_height) return;
    if (!Allocate(width, height)) return;
    for (int32_t r = 0; r < height; ++r)
        memcpy(m_pixels + (int64_t)r * width, other->m_pixels + (int64_t)(y + r) * other->m_width + x,
               (size_t)width * 4);
}

BitmapBounds CBitmap32::GetOpaqueBounds() const {
    if (!m_valid || m_width <= 0 || m_height <= 0) return {0, 0, 0, 0};
    int32_t l = m_width - 1, t = m_height - 1, r = 0, b = 0;
    for (int32_t y = 0; y < m_height; ++y)
        for (int32_t x = 0; x < m_width; ++x)
            if (m_pixels[(int64_t)y * m_width + x] & 0xFF000000u) {
                l = std::min(l, x);
                r = std::max(r, x);
                t = std::min(t, y);
                b = std::max(b, y);
            }
    return {(float)l, (float)t, (float)r, (float)b};
}

TBitmap* CBitmap32::ToTBitmap() const {
    if (!m_valid) return nullptr;
    uint64_t size = 0;
    uint8_t* dib = NewDIB(m_width, m_height, &size);
    if (!dib) return nullptr;
    memcpy(dib + kBitmapPixelOffset, m_pixels, (size_t)m_byteSize);
    TBitmap* t = TBitmap_Create();
    t->AttachDIB(dib, size);
    return t;
}

void CBitmap32::ApplyAlphaFromLuminance(const CBitmap32* other) {
    if (!m_valid || !other || !other->m_valid) return;
    int32_t w = std::min(m_width, other->m_width), h = std::min(m_height, other->m_height);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint32_t s = other->m_pixels[(int64_t)y * other->m_width + x];
            uint32_t lum = ((s & 0xFF) + ((s >> 8) & 0xFF) + ((s >> 16) & 0xFF)) / 3;
            uint32_t& d = m_pixels[(int64_t)y * m_width + x];
            uint32_t a = std::min(d >> 24, lum);
            d = (d & 0xFFFFFFu) | (a << 24);
        }
}

void CBitmap32::RemoveBackground(bool smooth) {
    if (!m_valid || m_width <= 0 || m_height <= 0) return;
    const int32_t w = m_width, h = m_height;
    uint32_t* p = m_pixels;
    const uint32_t background = p[(int64_t)(h - 1) * w] & 0xFFFFFFu;
    bool matched = false;
    for (int64_t i = 0; i < (int64_t)w * h; ++i)
        if ((p[i] & 0xFFFFFFu) == background) {
            p[i] &= 0xFFFFFFu;
            matched = true;
        }
    if (!matched) return;
    auto opaque = [&](int32_t x, int32_t y) { return (p[(int64_t)y * w + x] >> 24) != 0; };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint32_t& c = p[(int64_t)y * w + x];
            if (c >> 24) continue;
            const int32_t nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
            for (int k = 0; k < 4; ++k)
                if (nx[k] >= 0 && nx[k] < w && ny[k] >= 0 && ny[k] < h && opaque(nx[k], ny[k])) {
                    c = p[(int64_t)ny[k] * w + nx[k]] & 0xFFFFFFu;
                    break;
                }
        }
    if (!smooth) return;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (p[(int64_t)y * w + x] >> 24) continue;
            for (int32_t yy = std::max(y - 1, 0); yy <= std::min(y + 1, h - 1); ++yy)
                for (int32_t xx = std::max(x - 1, 0); xx <= std::min(x + 1, w - 1); ++xx) {
                    uint32_t& c = p[(int64_t)yy * w + xx];
                    uint32_t a = c >> 24;
                    if (a >= 0x20) c = (c & 0xFFFFFFu) | ((a - 0x20) << 24);
                }
        }
}

void CBitmap32_Resize(CBitmap32* bitmap, int32_t width, int32_t height) {
    if (!bitmap || !bitmap->m_valid || width < 0 || height < 0) return;
    if (width == bitmap->m_width && height == bitmap->m_height) return;
    uint64_t bytes = (uint64_t)width * (uint64_t)height * 4;
    if (bytes > kMaxBitmapBytes) return;
    auto* fresh = static_cast<uint32_t*>(MemAlloc(bytes ? bytes : 4, __FILE__, __LINE__, true));
    if (!fresh) return;
    const int32_t ow = bitmap->m_width, oh = bitmap->m_height;
    if (ow > 0 && oh > 0)
        for (int32_t y = 0; y < height; ++y) {
            int64_t sy = (int64_t)y * oh / height;
            for (int32_t x = 0; x < width; ++x) {
                int64_t sx = (int64_t)x * ow / width;
                fresh[(int64_t)y * width + x] = bitmap->m_pixels[sy * ow + sx];
            }
        }
    MemFree(bitmap->m_pixels);
    bitmap->m_pixels = fresh;
    bitmap->m_width = width;
    bitmap->m_height = height;
    bitmap->m_byteSize = (int64_t)bytes;
}
