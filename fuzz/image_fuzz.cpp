// Fuzz targets of the image decoders, one per decoder (FUZZ_DECODER names it: png, jpeg, gif, qoif,
// dds). Every input must end cleanly: pixels of the size reported, or a refusal, with no read or
// write outside the buffers.
#include "Files/Graphics/Graphics_Image.h"
#include "Platform/MemoryManager.h"
#include "fuzz_init.h"
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        FuzzInitOnce();
        Image_SetPixelLimit(1u << 22); // large images are refused rather than decoded
        return true;
    }();
    (void)once;
    if (size > 0xFFFFFFFFu) return 0;
    constexpr std::string_view decoder = FUZZ_DECODER;
    const uint32_t n = static_cast<uint32_t>(size);
    int32_t w = -1, h = -1, format = 0;
    uint8_t* pixels = nullptr;
    uint64_t bytesPerPixel = 4;
    if (decoder == "png") {
        PNG_GetSize(data, n, &w, &h);
        pixels = ReadPNG(data, n, &w, &h);
    } else if (decoder == "jpeg") {
        JPEG_GetSize(data, n, &w, &h);
        pixels = ReadJPEG(data, n, &w, &h);
    } else if (decoder == "gif") {
        GIF_GetSize(data, n, &w, &h);
        pixels = ReadGIF(data, n, &w, &h, 0, true);
    } else if (decoder == "qoif") {
        pixels = DecodeQoifImage(data, n, &w, &h);
    } else {
        bytesPerPixel = 1;
        if (DDS_ReadHeader(data, n, &w, &h, &format)) pixels = DDS_ReadData(data, n, &w, &h, &format);
    }
    if (pixels) {
        // Touch every byte the decoder says it made.
        volatile uint8_t sum = 0;
        for (uint64_t i = 0; i < static_cast<uint64_t>(w) * h * bytesPerPixel; ++i)
            sum = static_cast<uint8_t>(sum + pixels[i]);
        MemFree(pixels);
    }
    return 0;
}
