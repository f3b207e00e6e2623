// PNG through libpng: the size reader, the decoder (every colour type and bit depth as 8-bit RGBA),
// the shared decoder and the writer of screenshots and saved surfaces.
#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/IO/BufferedFile.h"
#include "Platform/MemoryManager.h"
#include <csetjmp>
#include <cstring>
#include <png.h>

namespace {
struct PngMemoryReader {
    const uint8_t* data;
    uint32_t size;
    uint32_t at;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
    PngMemoryReader* r = static_cast<PngMemoryReader*>(png_get_io_ptr(png));
    if (length > r->size - r->at) png_error(png, "read past the end of the data");
    memcpy(out, r->data + r->at, length);
    r->at += static_cast<uint32_t>(length);
}

void Quiet(png_structp, png_const_charp) {}

// The bytes of image data the file holds: the lengths of its IDAT chunks, each cut to what is left
// of the file.
uint64_t IdatBytes(const uint8_t* data, uint32_t size) {
    uint64_t total = 0;
    for (uint64_t at = 8; at + 8 <= size;) {
        const uint8_t* c = data + at;
        const uint64_t length = (uint64_t)c[0] << 24 | c[1] << 16 | c[2] << 8 | c[3];
        const uint64_t left = size - at - 8;
        if (memcmp(c + 4, "IDAT", 4) == 0) total += length < left ? length : left;
        if (memcmp(c + 4, "IEND", 4) == 0) break;
        at += 12 + length;
    }
    return total;
}

// Deflate codes at best 258 bytes in two bits: no stream inflates to more than 1032 times its size.
// An image whose samples could not come out of the file's data is damaged, and is refused before
// its pixels are reserved.
bool DataCanHoldImage(const uint8_t* data, uint32_t size, png_uint_32 w, png_uint_32 h, int bitsPerPixel) {
    const uint64_t sampleBytes = static_cast<uint64_t>(w) * h * bitsPerPixel / 8;
    return sampleBytes <= IdatBytes(data, size) * 1032 + 1024;
}

// One decode from memory. The structures and the row table are released by the destructor, so an
// error jump out of libpng leaves nothing behind.
class PngReader {
  public:
    PngReader(const uint8_t* data, uint32_t size) : m_in{data, size, 8} {}
    ~PngReader() {
        png_destroy_read_struct(&m_png, m_info ? &m_info : nullptr, nullptr);
        MemFree(m_rows);
    }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    // Reads the header and sets the transforms; false for anything that is not a usable PNG.
    bool ReadHeader(int32_t* width, int32_t* height) {
        if (m_in.size < 8 || png_sig_cmp(m_in.data, 0, 8) != 0) {
            DebugConsole->Output("Not a PNG\n");
            return false;
        }
        m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Quiet, Quiet);
        if (!m_png) return false;
        m_info = png_create_info_struct(m_png);
        if (!m_info) return false;
        if (setjmp(png_jmpbuf(m_png))) return false;
        png_set_read_fn(m_png, &m_in, ReadFromMemory);
        png_set_sig_bytes(m_png, 8);
        png_read_info(m_png, m_info);
        png_uint_32 w = 0, h = 0;
        int depth = 0, colour = 0;
        png_get_IHDR(m_png, m_info, &w, &h, &depth, &colour, nullptr, nullptr, nullptr);
        if (w == 0 || h == 0 || static_cast<uint64_t>(w) * h > Image_GetPixelLimit()) return false;
        if (!DataCanHoldImage(m_in.data, m_in.size, w, h, png_get_channels(m_png, m_info) * depth)) {
            DebugConsole->Output("PNG image data is too short for its size\n");
            return false;
        }
        // Everything ends as 8-bit RGBA: 16-bit channels are stripped, bits below 8 unpacked and
        // grey widened, palettes expanded (transparency becomes alpha), an opaque alpha added.
        if (depth == 16) png_set_strip_16(m_png);
        if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(m_png);
        if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(m_png);
        if (depth < 8) png_set_packing(m_png);
        if (png_get_valid(m_png, m_info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(m_png);
        if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(m_png);
        if (!(colour & PNG_COLOR_MASK_ALPHA) && !png_get_valid(m_png, m_info, PNG_INFO_tRNS))
            png_set_filler(m_png, 0xFF, PNG_FILLER_AFTER);
        png_set_interlace_handling(m_png);
        png_read_update_info(m_png, m_info);
        // The transforms must have produced exactly four bytes a texel.
        if (png_get_rowbytes(m_png, m_info) != static_cast<png_size_t>(w) * 4) return false;
        m_width = static_cast<int32_t>(w);
        m_height = static_cast<int32_t>(h);
        *width = m_width;
        *height = m_height;
        return true;
    }

    // Reads the whole image into width x height x 4 bytes.
    bool ReadImage(uint8_t* pixels) {
        m_rows = static_cast<png_bytep*>(MemAlloc(sizeof(png_bytep) * m_height, __FILE__, __LINE__, false));
        for (int32_t y = 0; y < m_height; ++y)
            m_rows[y] = pixels + static_cast<size_t>(y) * m_width * 4;
        if (setjmp(png_jmpbuf(m_png))) return false;
        png_read_image(m_png, m_rows);
        return true;
    }

  private:
    PngMemoryReader m_in;
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
    png_bytep* m_rows = nullptr;
    int32_t m_width = 0, m_height = 0;
};

uint8_t* s_SharedPixels = nullptr;
} // namespace

bool PNG_GetSize(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height) {
    // The header chunk is all that is needed: signature, IHDR length and tag, width, height.
    if (!data || size < 24 || png_sig_cmp(data, 0, 8) != 0 || memcmp(data + 12, "IHDR", 4) != 0) return false;
    uint32_t w = (uint32_t)data[16] << 24 | data[17] << 16 | data[18] << 8 | data[19];
    uint32_t h = (uint32_t)data[20] << 24 | data[21] << 16 | data[22] << 8 | data[23];
    if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return false;
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    return true;
}

uint8_t* ReadPNG(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height) {
    PngReader reader(data, data ? size : 0);
    int32_t w = 0, h = 0;
    uint8_t* pixels = nullptr;
    if (reader.ReadHeader(&w, &h)) {
        pixels = static_cast<uint8_t*>(MemAlloc(static_cast<uint64_t>(w) * h * 4, __FILE__, __LINE__, false));
        if (pixels && reader.ReadImage(pixels)) {
            *width = w;
            *height = h;
            return pixels;
        }
    }
    MemFree(pixels);
    DebugConsole->Output("ReadPNG :: a PNG error occured\n");
    return nullptr;
}

uint8_t* PNG_Decode(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height, bool scale) {
    uint8_t* pixels = ReadPNG(data, size, width, height);
    if (pixels && scale) Image_ApplyScale(pixels, width, height, g_TextureGlobalScale.load());
    return pixels;
}

uint8_t* PNG_DecodeToRGBA(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height, bool scale) {
    // Each call decodes its own data: an image still held from an earlier call is released, never
    // handed out again in place of the new one.
    PNG_ReleaseDecoder();
    s_SharedPixels = PNG_Decode(data, size, width, height, scale);
    if (!s_SharedPixels) *width = *height = -1;
    return s_SharedPixels;
}

void PNG_ReleaseDecoder() {
    MemFree(s_SharedPixels);
    s_SharedPixels = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {
void WriteToFile(png_structp png, png_bytep data, png_size_t length) {
    BufferedFile* f = static_cast<BufferedFile*>(png_get_io_ptr(png));
    if (BufferedFile_Write(f, data, 1, length) != length) png_error(png, "write failed");
}
void FlushNothing(png_structp) {}

// The stages after the file is open; each libpng error returns here with its stage's message.
bool WriteStages(png_structp png, png_infop info, BufferedFile* file, const uint8_t* pixels, int32_t width,
                 int32_t height, png_bytep* rows) {
    const char* volatile stage = "[write_png_file] Error during init_io\n";
    if (setjmp(png_jmpbuf(png))) {
        DebugConsole->Output("%s", stage);
        return false;
    }
    png_set_write_fn(png, file, WriteToFile, FlushNothing);
    stage = "[write_png_file] Error during writing header\n";
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    stage = "[write_png_file] Error during writing bytes";
    for (int32_t y = 0; y < height; ++y)
        rows[y] = const_cast<png_bytep>(pixels + static_cast<size_t>(y) * width * 4);
    png_write_image(png, rows);
    stage = "[write_png_file] Error during end of write";
    png_write_end(png, nullptr);
    return true;
}
} // namespace

int32_t write_png_file(const char* name, const uint8_t* pixels, int32_t width, int32_t height) {
    if (!name || !pixels || width <= 0 || height <= 0) return 0;
    BufferedFile* file = BufferedFile_Open(name, "wb");
    if (!file) return 0;
    bool ok = false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Quiet, Quiet);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    png_bytep* rows = nullptr;
    if (!png) {
        DebugConsole->Output("[write_png_file] png_create_write_struct failed\n");
    } else if (!info) {
        DebugConsole->Output("[write_png_file] png_create_info_struct failed\n");
    } else {
        rows = static_cast<png_bytep*>(MemAlloc(sizeof(png_bytep) * height, __FILE__, __LINE__, false));
        ok = WriteStages(png, info, file, pixels, width, height, rows);
    }
    MemFree(rows);
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    // Closing writes the file into the save area (its folders made there).
    if (!BufferedFile_Close(file)) ok = false;
    return ok ? 1 : 0;
}
