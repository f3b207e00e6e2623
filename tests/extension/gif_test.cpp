// Animated GIF capture: GIFs made from pixel blocks, read back with giflib's decoder.
#include <gif_lib.h>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Function/Function_Gif.h"
#include <gtest/gtest.h>

namespace extension_gif_test {

struct Memory {
    const uint8_t* data;
    size_t size, at;
};

int ReadMemory(GifFileType* gif, GifByteType* out, int n) {
    Memory* m = static_cast<Memory*>(gif->UserData);
    const size_t take = std::min(static_cast<size_t>(n), m->size - m->at);
    memcpy(out, m->data + m->at, take);
    m->at += take;
    return static_cast<int>(take);
}

// The GIF's encoded bytes (the buffer is freed) and the file decoded by giflib.
struct Decoded {
    std::vector<uint8_t> bytes;
    GifFileType* gif = nullptr;
    Memory memory{};
    explicit Decoded(int32_t gifIndex) {
        const int32_t buffer = Gif_Finish(gifIndex);
        IBuffer* b = Buffer_Get(buffer);
        if (!b) return;
        bytes.assign(b->m_data, b->m_data + b->m_usedSize);
        Buffer_Free(buffer);
        memory = {bytes.data(), bytes.size(), 0};
        int error = 0;
        gif = DGifOpen(&memory, ReadMemory, &error);
        if (gif && DGifSlurp(gif) != GIF_OK) {
            DGifCloseFile(gif, &error);
            gif = nullptr;
        }
    }
    ~Decoded() {
        int error;
        if (gif) DGifCloseFile(gif, &error);
    }
};

std::vector<uint8_t> Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < p.size(); i += 4) {
        p[i] = r;
        p[i + 1] = g;
        p[i + 2] = b;
        p[i + 3] = 255;
    }
    return p;
}

const ExtensionBlock* FindBlock(const SavedImage& frame, int function) {
    for (int i = 0; i < frame.ExtensionBlockCount; ++i)
        if (frame.ExtensionBlocks[i].Function == function) return &frame.ExtensionBlocks[i];
    return nullptr;
}

TEST(GifCapture, IndicesAreReusedAndBackgroundsAreCubeColours) {
    const int32_t a = Gif_Open(320, 240, false, 0), b = Gif_Open(320, 240, false, 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    Buffer_Free(Gif_Finish(a));
    EXPECT_EQ(Gif_Open(4, 4, true, 0x0000FF), 0); // pure red
    EXPECT_EQ(Gif_Finish(5), -1);
    EXPECT_EQ(Gif_AddPixels(7, nullptr, 1, 1, 0, 0, 0, false), -1);
    // Sizes the format cannot hold are refused.
    for (int32_t bad : {0, -3, 65536})
        EXPECT_EQ(Gif_Open(bad, 8, false, 0), -1) << bad;
    EXPECT_EQ(Gif_CubeIndex(0x0000FF), 224);
    EXPECT_EQ(Gif_CubeIndex(0xFFFFFF), 255);
    const std::vector<uint8_t> pixel = {0, 0, 0, 255};
    ASSERT_EQ(Gif_AddPixels(0, pixel.data(), 1, 1, 0, 0, 0, false), 0);
    Decoded red(0);
    ASSERT_NE(red.gif, nullptr);
    EXPECT_EQ(red.gif->SBackGroundColor, 224);
    Buffer_Free(Gif_Finish(b));
}

// Unquantised frames use the cube; the part off the surface keeps the background, and x, y pick
// where on the surface the frame starts.
TEST(GifCapture, CubeFramesAreCutFromTheSurface) {
    const int32_t gif = Gif_Open(20, 10, true, 0xFFFFFF);
    std::vector<uint8_t> surface = Solid(25, 25, 0, 0, 0);
    // A green pixel at surface (12, 21): frame position (2, 1) with the frame at (10, 20).
    surface[4 * (21 * 25 + 12) + 1] = 255;
    ASSERT_EQ(Gif_AddPixels(gif, surface.data(), 25, 25, 7, 10, 20, false), 0);
    Decoded d(gif);
    ASSERT_NE(d.gif, nullptr);
    ASSERT_EQ(d.gif->ImageCount, 1);
    const GifByteType* raster = d.gif->SavedImages[0].RasterBits;
    EXPECT_EQ(raster[1 * 20 + 2], 7 * 4); // green in the cube
    EXPECT_EQ(raster[0], 0);              // black
    EXPECT_EQ(raster[4 * 20 + 14], 0);    // surface (24, 24), the last pixel on it
    EXPECT_EQ(raster[0 * 20 + 15], 255);  // off the surface to the right: the white background
    EXPECT_EQ(raster[5 * 20 + 0], 255);   // off the surface below
}

TEST(GifCapture, FramesCarryLoopDelayAndTheirOwnColourTable) {
    const int32_t gif = Gif_Open(8, 8, false, 0);
    std::vector<uint8_t> small = Solid(4, 4, 255, 0, 0);
    ASSERT_EQ(Gif_AddPixels(gif, small.data(), 4, 4, 300, 0, 0, false), 0);
    ASSERT_EQ(Gif_AddPixels(gif, small.data(), 4, 4, 5, 0, 0, false), 0);
    Decoded d(gif);
    ASSERT_NE(d.gif, nullptr);
    ASSERT_GE(d.bytes.size(), 6u);
    EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.begin() + 6), "GIF89a");
    ASSERT_NE(d.gif->SColorMap, nullptr);
    EXPECT_EQ(d.gif->SColorMap->ColorCount, 256);
    const GifColorType c = d.gif->SColorMap->Colors[7 * 32 + 3 * 4 + 2];
    EXPECT_EQ(c.Red, 239);
    EXPECT_EQ(c.Green, 111);
    EXPECT_EQ(c.Blue, 159);
    ASSERT_EQ(d.gif->ImageCount, 2);
    const int delays[] = {300, 5};
    for (int i = 0; i < 2; ++i) {
        const SavedImage& f = d.gif->SavedImages[i];
        ASSERT_NE(f.ImageDesc.ColorMap, nullptr);
        const ExtensionBlock* app = FindBlock(f, APPLICATION_EXT_FUNC_CODE);
        ASSERT_NE(app, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(app->Bytes), 11), "NETSCAPE2.0");
        GraphicsControlBlock gcb;
        ASSERT_EQ(DGifSavedExtensionToGCB(d.gif, i, &gcb), GIF_OK);
        EXPECT_EQ(gcb.DelayTime, delays[i]);
        // Off the 4x4 surface the frame keeps background index 0; on it, red (7 * 32).
        EXPECT_EQ(f.RasterBits[0], 224);
        EXPECT_EQ(f.RasterBits[7 * 8 + 7], 0);
    }
}

// Quantised frames: the palette is sorted by green and every pixel takes a nearest entry. Frame
// sizes around the quantiser's limits (fewer samples than learning cycles) must not fail.
TEST(GifCapture, QuantisedFramesUseANearestColourOfASortedPalette) {
    for (int side : {5, 23, 40, 64}) {
        const int32_t gif = Gif_Open(side, side, false, 0);
        std::vector<uint8_t> pixels(static_cast<size_t>(side) * side * 4);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                uint8_t* p = &pixels[4 * (static_cast<size_t>(y) * side + x)];
                p[0] = static_cast<uint8_t>(x * 255 / side);
                p[1] = static_cast<uint8_t>(y * 255 / side);
                p[2] = static_cast<uint8_t>((x + y) * 127 / side);
                p[3] = 255;
            }
        ASSERT_EQ(Gif_AddPixels(gif, pixels.data(), side, side, 2, 0, 0, true), 0);
        Decoded d(gif);
        ASSERT_NE(d.gif, nullptr) << side;
        const SavedImage& f = d.gif->SavedImages[0];
        const GifColorType* pal = f.ImageDesc.ColorMap->Colors;
        for (int k = 1; k < 256; ++k)
            ASSERT_LE(pal[k - 1].Green, pal[k].Green) << side << " entry " << k;
        auto dist = [](const GifColorType& c, const uint8_t* p) {
            return std::abs(c.Red - p[0]) + std::abs(c.Green - p[1]) + std::abs(c.Blue - p[2]);
        };
        for (int i = 0; i < side * side; ++i) {
            const uint8_t* p = &pixels[4 * static_cast<size_t>(i)];
            int best = 1 << 30;
            for (int k = 0; k < 256; ++k)
                best = std::min(best, dist(pal[k], p));
            ASSERT_EQ(dist(pal[f.RasterBits[i]], p), best) << side << " pixel " << i;
        }
        // The learnt palette follows the picture: a 64x64 gradient is matched closely.
        if (side == 64) {
            long total = 0;
            for (int i = 0; i < side * side; ++i)
                total += dist(pal[f.RasterBits[i]], &pixels[4 * static_cast<size_t>(i)]);
            EXPECT_LT(total / (side * side), 40) << "mean error";
        }
    }
}

} // namespace extension_gif_test
