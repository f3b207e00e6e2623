// DDS files holding one block-compressed level (BC3 through "DXT5", BC7 through "DX10").
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Platform/MemoryManager.h"
#include <cstring>

namespace {
uint32_t DdsU32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The header's size, format and where the top level's blocks start; false for anything else.
bool ReadDDS(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height, int32_t* format,
             uint32_t* start) {
    if (!data || size < 128 || memcmp(data, "DDS ", 4) != 0) return false;
    if (DdsU32(data + 4) != 124 || DdsU32(data + 76) != 32 || DdsU32(data + 80) != 4) return false;
    uint32_t h = DdsU32(data + 12), w = DdsU32(data + 16);
    if (memcmp(data + 84, "DXT5", 4) == 0) {
        *format = SURFACE_BC3;
        *start = 128;
    } else if (memcmp(data + 84, "DX10", 4) == 0 && size >= 148 && DdsU32(data + 128) == 98) {
        *format = SURFACE_BC7;
        *start = 148;
    } else {
        return false;
    }
    if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF ||
        static_cast<uint64_t>(w) * h > Image_GetPixelLimit())
        return false;
    // The level holds whole 4x4 blocks of 16 bytes; every one of them must be in the file.
    if (SurfaceFormat_ImageBytes(*format, static_cast<int32_t>(w), static_cast<int32_t>(h)) > size - *start)
        return false;
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    return true;
}
} // namespace

bool DDS_ReadHeader(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height, int32_t* format) {
    uint32_t start;
    return ReadDDS(data, size, width, height, format, &start);
}

uint8_t* DDS_ReadData(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height, int32_t* format) {
    uint32_t start;
    if (!ReadDDS(data, size, width, height, format, &start)) return nullptr;
    uint64_t bytes = SurfaceFormat_ImageBytes(*format, *width, *height);
    uint8_t* out = static_cast<uint8_t*>(MemAlloc(bytes, __FILE__, __LINE__, false));
    memcpy(out, data + start, bytes);
    return out;
}
