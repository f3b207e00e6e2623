// Writes read-back pixels (RGBA words, rows top first) as a PNG file for tests' screenshots; each
// pixel becomes a zoom x zoom block, so that small targets can be looked at.
#pragma once
#include "kiln_test_paths.h"
#include <cstdint>
#include <cstdio>
#include <png.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace test_support {

inline void WritePng(const std::string& path, const std::vector<uint32_t>& pixels, int width, int height,
                     int zoom = 1) {
    const int w = width * zoom, h = height * zoom;
    std::vector<uint32_t> rgba(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rgba[static_cast<size_t>(y) * w + x] = pixels[static_cast<size_t>(y / zoom) * width + x / zoom];
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < h; ++y)
            png_write_row(png, reinterpret_cast<png_const_bytep>(&rgba[static_cast<size_t>(y) * w]));
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    fclose(f);
}

#ifdef KILN_BINARY_DIR
// The build's folder of screenshots, made on first use: tests leave pictures there to look at.
inline std::string ScreenshotDir() {
    std::string dir = std::string(KILN_BINARY_DIR) + "/screenshots";
    mkdir(dir.c_str(), 0755);
    return dir;
}
#endif

} // namespace test_support
