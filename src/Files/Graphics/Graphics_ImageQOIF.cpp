// QOIF: the runner's own compact image format ("fioq": a 12-byte header and a stream of pixel
// operations; "2zoq": a whole "fioq" image wrapped in a bzip2 stream). Pure; runs on job workers.
#include "Files/Graphics/Graphics_Image.h"
#include "Platform/MemoryManager.h"
#include <bzlib.h>
#include <cstring>

namespace {
uint32_t U32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// A two's-complement field of n bits.
int32_t Signed(uint32_t v, int bits) {
    return static_cast<int32_t>(v << (32 - bits)) >> (32 - bits);
}

// Runs the operation stream of a plain image into out (w x h words). Runs longer than the pixels
// left are cut at the last pixel; a stream that ends (or ends inside an operation) before every
// pixel is written is refused.
bool RunStream(const uint8_t* s, uint32_t size, uint32_t* out, uint64_t count) {
    uint8_t px[4] = {0, 0, 0, 255}; // R, G, B, A
    uint32_t index[64] = {};
    uint64_t written = 0;
    uint32_t at = 12;
    auto word = [&] { return px[0] | (px[1] << 8) | (px[2] << 16) | (static_cast<uint32_t>(px[3]) << 24); };
    auto emit = [&](uint64_t n) {
        uint32_t w = word();
        if (n > count - written) n = count - written;
        for (uint64_t i = 0; i < n; ++i)
            out[written++] = w;
    };
    auto enter = [&] { index[(px[0] ^ px[1] ^ px[2] ^ px[3]) & 63] = word(); };
    while (written < count) {
        if (at >= size) return false;
        uint8_t b = s[at++];
        if ((b & 0xC0) == 0x00) { // index
            uint32_t w = index[b & 63];
            px[0] = w & 0xFF;
            px[1] = (w >> 8) & 0xFF;
            px[2] = (w >> 16) & 0xFF;
            px[3] = w >> 24;
            emit(1);
            continue;
        }
        if ((b & 0xE0) == 0x40) { // short run
            emit((b & 31) + 1u);
            continue;
        }
        if ((b & 0xE0) == 0x60) { // long run
            if (at >= size) return false;
            emit((((b & 31u) << 8) | s[at++]) + 33u);
            continue;
        }
        if ((b & 0xC0) == 0x80) { // diff 8
            px[0] = static_cast<uint8_t>(px[0] + Signed((b >> 4) & 3, 2));
            px[1] = static_cast<uint8_t>(px[1] + Signed((b >> 2) & 3, 2));
            px[2] = static_cast<uint8_t>(px[2] + Signed(b & 3, 2));
        } else if ((b & 0xE0) == 0xC0) { // diff 16
            if (at >= size) return false;
            uint8_t c = s[at++];
            px[0] = static_cast<uint8_t>(px[0] + Signed(b & 31, 5));
            px[1] = static_cast<uint8_t>(px[1] + Signed(c >> 4, 4));
            px[2] = static_cast<uint8_t>(px[2] + Signed(c & 15, 4));
        } else if ((b & 0xF0) == 0xE0) { // diff 24
            if (size - at < 2) return false;
            uint32_t bits = (static_cast<uint32_t>(b) << 16) | (s[at] << 8) | s[at + 1];
            at += 2;
            px[0] = static_cast<uint8_t>(px[0] + Signed((bits >> 15) & 31, 5));
            px[1] = static_cast<uint8_t>(px[1] + Signed((bits >> 10) & 31, 5));
            px[2] = static_cast<uint8_t>(px[2] + Signed((bits >> 5) & 31, 5));
            px[3] = static_cast<uint8_t>(px[3] + Signed(bits & 31, 5));
        } else { // colour: 1111RGBA
            for (int c = 0; c < 4; ++c) {
                if (!(b & (8 >> c))) continue;
                if (at >= size) return false;
                px[c] = s[at++];
            }
        }
        emit(1);
        enter();
    }
    return true;
}

// Decodes a plain image; null when it is not one or its stream is short.
uint8_t* DecodePlain(const uint8_t* s, uint32_t size, int32_t* width, int32_t* height) {
    if (size < 12 || memcmp(s, "fioq", 4) != 0) return nullptr;
    uint32_t w = U16(s + 4), h = U16(s + 6);
    if (w == 0 || h == 0 || static_cast<uint64_t>(w) * h > Image_GetPixelLimit()) return nullptr;
    uint8_t* out = static_cast<uint8_t*>(MemAlloc(static_cast<uint64_t>(w) * h * 4, __FILE__, __LINE__, false));
    if (!RunStream(s, size, reinterpret_cast<uint32_t*>(out), static_cast<uint64_t>(w) * h)) {
        MemFree(out);
        return nullptr;
    }
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    return out;
}
} // namespace

bool QOIF_GetSize(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height) {
    if (!data || size < 12) return false;
    *width = U16(data + 4);
    *height = U16(data + 6);
    return true;
}

uint8_t* DecodeQoifImage(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height) {
    if (!data || size < 12) return nullptr;
    if (memcmp(data, "fioq", 4) == 0) return DecodePlain(data, size, width, height);
    if (memcmp(data, "2zoq", 4) != 0) return nullptr;
    // The unpacked image is at most a header, its largest stream (two bytes a pixel at worst for
    // what a run cannot cover: a colour operation has five) and is refused beyond that.
    uint64_t unpacked = U32(data + 8);
    if (unpacked < 12 || unpacked > 12 + Image_GetPixelLimit() * 5) return nullptr;
    uint8_t* plain = static_cast<uint8_t*>(MemAlloc(unpacked, __FILE__, __LINE__, false));
    unsigned int length = static_cast<unsigned int>(unpacked);
    int result = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(plain), &length,
                                            const_cast<char*>(reinterpret_cast<const char*>(data + 12)),
                                            size - 12, 1, 0);
    uint8_t* out = result == BZ_OK ? DecodePlain(plain, length, width, height) : nullptr;
    MemFree(plain);
    return out;
}
