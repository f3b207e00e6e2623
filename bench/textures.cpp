// Decoding a 2048 x 2048 RGBA texture page as the runner does it (the general decoder entry,
// Image_DecodeRGBA) from PNG, QOIF (plain and bzip2-wrapped) and RAW, against libpng's own
// simplified read of the same PNG in the same run; and the upload of a decoded page to the OpenGL
// device (Mesa llvmpipe under SDL's offscreen driver), waited for.
//
// The page is builder-made: soft gradients with hard-edged shapes and transparent gaps, the mix a
// packed sprite page has. One iteration is one page; times are milliseconds a page.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <png.h>
#include <vector>
#include "bench_device.h"
#include "Files/Graphics/Graphics_Device.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_GameChange.h"
#include "Files/Runner/Runner_Form.h"
#include "Kilnworks.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "SDL/Graphics_WindowM.h"
#include "builder/Builder_Graphics.h"

namespace {

int Side() {
    return std::getenv("BENCH_SMOKE") ? 256 : 2048;
}

const kiln::Image& Page() {
    static kiln::Image page = [] {
        kiln::Image img;
        img.width = img.height = Side();
        img.rgba.resize(static_cast<size_t>(img.width) * img.height * 4);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                uint8_t* p = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
                int cell = (x / 64 + y / 64) % 5;
                bool gap = (x % 64) < 4 || (y % 64) < 4;
                p[0] = static_cast<uint8_t>(x / 8 + cell * 40);
                p[1] = static_cast<uint8_t>(y / 8);
                p[2] = static_cast<uint8_t>(cell == 2 ? 255 : (x ^ y) & 0xF0);
                p[3] = gap ? 0 : 255;
            }
        return img;
    }();
    return page;
}

void Decode(benchmark::State& state, const std::vector<uint8_t>& file) {
    for (auto _ : state) {
        int32_t w, h;
        uint8_t* pixels = Image_DecodeRGBA(file.data(), static_cast<uint32_t>(file.size()), &w, &h, false);
        if (!pixels || w != Side()) state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(pixels);
        MemFree(pixels);
    }
    state.counters["file_kb"] = static_cast<double>(file.size()) / 1024.0;
}

void BM_DecodePagePNG(benchmark::State& state) {
    static std::vector<uint8_t> file = kiln::EncodePNG(Page());
    Decode(state, file);
}
void BM_DecodePageQOIF(benchmark::State& state) {
    static std::vector<uint8_t> file = kiln::EncodeQOIF(Page(), false);
    Decode(state, file);
}
void BM_DecodePageQOIFBzip2(benchmark::State& state) {
    static std::vector<uint8_t> file = kiln::EncodeQOIF(Page(), true);
    Decode(state, file);
}
void BM_DecodePageRAW(benchmark::State& state) {
    static std::vector<uint8_t> file = kiln::EncodeRAW(Page(), false);
    Decode(state, file);
}

// libpng's own read of the same file into RGBA: the reference the runner's PNG path is held to.
void BM_LibpngReference(benchmark::State& state) {
    static std::vector<uint8_t> file = kiln::EncodePNG(Page());
    std::vector<uint8_t> out(static_cast<size_t>(Side()) * Side() * 4);
    for (auto _ : state) {
        png_image img;
        memset(&img, 0, sizeof img);
        img.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&img, file.data(), file.size()))
            state.SkipWithError("libpng refused");
        img.format = PNG_FORMAT_RGBA;
        png_image_finish_read(&img, nullptr, out.data(), 0, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_UploadPage(benchmark::State& state) {
    if (!bench_device::Open(state)) return;
    const kiln::Image& page = Page();
    GPUTexture* t = GPUTexture_Create(page.width, page.height, 0, 0, SURFACE_RGBA8UNORM);
    for (auto _ : state) {
        GPUTexture_Upload(t, page.rgba.data(), page.width, page.height);
        g_GraphicsDevice->Finish();
    }
    GPUTexture_Free(t);
    bench_device::Close();
}

BENCHMARK(BM_DecodePagePNG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePageQOIF)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePageQOIFBzip2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePageRAW)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadPage)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
