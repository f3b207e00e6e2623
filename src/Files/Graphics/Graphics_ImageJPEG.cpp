// JPEG through libjpeg: the size reader and the decoder, both from memory. A fatal libjpeg error
// jumps back here, the decompressor is destroyed and the decode gives null with libjpeg's text on
// the debug console: decoders also run on job workers, where a script error cannot be raised.
#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Platform/MemoryManager.h"
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

namespace {
struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
};

void OnFatal(j_common_ptr info) {
    ErrorManager* e = reinterpret_cast<ErrorManager*>(info->err);
    longjmp(e->jump, 1);
}
void OnMessage(j_common_ptr, int) {}

// One decompressor over a memory block; the destructor releases it whatever happened.
class JpegReader {
  public:
    JpegReader() {
        m_info.err = jpeg_std_error(&m_error.base);
        m_error.base.error_exit = OnFatal;
        m_error.base.emit_message = OnMessage;
    }
    ~JpegReader() {
        if (m_created) jpeg_destroy_decompress(&m_info);
    }
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;

    jpeg_decompress_struct m_info = {};
    ErrorManager m_error = {};
    bool m_created = false;
};

void Report(JpegReader& r) {
    char text[JMSG_LENGTH_MAX] = {};
    r.m_error.base.format_message(reinterpret_cast<j_common_ptr>(&r.m_info), text);
    DebugConsole->Output("ReadJPEG :: %s\n", text);
}

// Creates the decompressor and reads the header (past tables-only headers); false when there is
// no image. Must be called from the function that set the jump point.
bool Start(JpegReader& r, const uint8_t* data, uint32_t size) {
    jpeg_create_decompress(&r.m_info);
    r.m_created = true;
    jpeg_mem_src(&r.m_info, data, size);
    int result;
    do {
        result = jpeg_read_header(&r.m_info, TRUE);
    } while (result == JPEG_HEADER_TABLES_ONLY);
    return result == JPEG_HEADER_OK;
}
} // namespace

bool JPEG_GetSize(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height) {
    if (!data || size < 3) return false;
    JpegReader r;
    if (setjmp(r.m_error.jump)) return false;
    if (!Start(r, data, size)) return false;
    jpeg_calc_output_dimensions(&r.m_info);
    if (r.m_info.output_width == 0 || r.m_info.output_height == 0) return false;
    *width = static_cast<int32_t>(r.m_info.output_width);
    *height = static_cast<int32_t>(r.m_info.output_height);
    return true;
}

uint8_t* ReadJPEG(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height) {
    if (!data || size < 3) return nullptr;
    JpegReader r;
    uint8_t* volatile pixels = nullptr;
    uint8_t* volatile line = nullptr;
    if (setjmp(r.m_error.jump)) {
        Report(r);
        MemFree(pixels);
        MemFree(line);
        return nullptr;
    }
    if (!Start(r, data, size)) return nullptr;
    // The size is checked before the decompressor allocates anything of the image's size.
    jpeg_calc_output_dimensions(&r.m_info);
    const uint32_t w = r.m_info.output_width, h = r.m_info.output_height;
    const int components = r.m_info.output_components;
    if (w == 0 || h == 0 || static_cast<uint64_t>(w) * h > Image_GetPixelLimit() ||
        (components != 1 && components != 3 && components != 4))
        return nullptr;
    jpeg_start_decompress(&r.m_info);
    pixels = static_cast<uint8_t*>(MemAlloc(static_cast<uint64_t>(w) * h * 4, __FILE__, __LINE__, false));
    line = static_cast<uint8_t*>(MemAlloc(static_cast<uint64_t>(w) * components, __FILE__, __LINE__, false));
    while (r.m_info.output_scanline < h) {
        uint8_t* out = pixels + static_cast<size_t>(r.m_info.output_scanline) * w * 4;
        JSAMPROW row = line;
        if (jpeg_read_scanlines(&r.m_info, &row, 1) != 1) break;
        for (uint32_t x = 0; x < w; ++x, out += 4) {
            const uint8_t* in = line + static_cast<size_t>(x) * components;
            if (components == 1) {
                out[0] = out[1] = out[2] = in[0];
                out[3] = 255;
            } else {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
                out[3] = components == 4 ? in[3] : 255;
            }
        }
    }
    jpeg_finish_decompress(&r.m_info);
    MemFree(line);
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    return pixels;
}
