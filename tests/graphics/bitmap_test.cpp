// 32-bit bitmaps: filling, background removal with smoothing, sub-rectangles at the edge,
// resizing both ways, opaque bounds; and the DIB round trip through the loader.
#include "Files/Graphics/Graphics_Bitmap.h"
#include "Platform/MemoryManager.h"
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Exercises 32-bit bitmaps with pictures small enough to check pixel by pixel. Words packed with
// red in the lowest byte and alpha in the highest go through a loader into a bitmap, and the tests
// then read the pixel buffer back as the same kind of words. Each test builds its own bitmaps, so
// no state passes between them.
constexpr uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
    return r | g << 8 | b << 16 | a << 24;
}

// A bitmap of the given words through the loader's DIB, as sprite loading makes them.
void FromWords(CBitmap32& out, const std::vector<uint32_t>& words, int w, int h, bool removeBackground,
               bool smooth) {
    // The caller owns both the loader and the frame it hands out, so both are deleted once the
    // bitmap has been initialised. A failed ASSERT here leaves only this helper; the calling test
    // goes on.
    BitmapLoader* loader = BitmapLoader_CreateFromRGBA(reinterpret_cast<const uint8_t*>(words.data()), w, h);
    ASSERT_NE(loader, nullptr);
    TBitmap* frame = static_cast<TBitmap*>(loader->GetFrame(0));
    ASSERT_NE(frame, nullptr);
    out.InitFromRGBABitmap(frame, removeBackground, smooth);
    delete frame;
    delete loader;
}

TEST(Bitmap, FilledBitmapsAreAtLeastOnePixel) {
    CBitmap32 b;
    b.InitFilled(0, 0, 0x102030);
    ASSERT_TRUE(b.IsValid());
    EXPECT_EQ(b.GetWidth(), 1);
    int32_t bytes;
    // The fill colour is read as 0xRRGGBB, the reverse of the stored order: 0x102030 becomes the
    // word 0xFF302010, with full alpha added.
    EXPECT_EQ(b.GetPixelBuffer(&bytes)[0], Rgba(0x10, 0x20, 0x30));
    EXPECT_EQ(bytes, 4);
}

TEST(Bitmap, BackgroundRemovalClearsTheBottomLeftColourAndSmoothsTheEdge) {
    const uint32_t red = Rgba(255, 0, 0), blue = Rgba(0, 0, 255);
    // 3 x 3: blue centre column top to bottom, red around (the bottom-left pixel is red).
    std::vector<uint32_t> words = {red, blue, red, red, blue, red, red, blue, red};
    CBitmap32 b;
    FromWords(b, words, 3, 3, true, false);
    int32_t bytes;
    uint32_t* p = b.GetPixelBuffer(&bytes);
    // These are the two outer columns; 1, 4 and 7 are the blue one.
    for (int i : {0, 2, 3, 5, 6, 8}) {
        EXPECT_EQ(p[i] >> 24, 0u) << i;
        EXPECT_EQ(p[i] & 0xFFFFFF, blue & 0xFFFFFF) << "takes its opaque neighbour's colour";
    }
    EXPECT_EQ(p[4], blue);
    CBitmap32 s;
    FromWords(s, words, 3, 3, true, true);
    p = s.GetPixelBuffer(&bytes);
    EXPECT_LT(p[4] >> 24, 0xFFu) << "smoothing lowers pixels beside transparent ones";
}

TEST(Bitmap, SubRectanglesMustLieInsideAndResizingIsNearestNeighbour) {
    std::vector<uint32_t> words(16);
    for (uint32_t i = 0; i < 16; ++i)
        words[i] = Rgba(i, 0, 0);
    CBitmap32 b;
    FromWords(b, words, 4, 4, false, false);
    CBitmap32 sub;
    sub.InitSubRect(b, 1, 1, 3, 3);
    EXPECT_TRUE(sub.IsValid());
    // 2 + 3 = 5 exceeds the width of 4, while 2 + 2 = 4 still fits the height. The earlier valid
    // content of sub must not survive the refusal.
    sub.InitSubRect(b, 2, 2, 3, 2);
    EXPECT_FALSE(sub.IsValid()) << "one pixel past the right edge";
    sub.InitSubRect(b, 0, 0, 0x7FFFFFFF, 1);
    EXPECT_FALSE(sub.IsValid());
    CBitmap32_Resize(&b, 2, 2);
    int32_t bytes;
    uint32_t* p = b.GetPixelBuffer(&bytes);
    // Halving keeps every second pixel of every second row: 0, 2, 8 and 10.
    EXPECT_EQ(p[0] & 0xFF, 0u);
    EXPECT_EQ(p[1] & 0xFF, 2u);
    EXPECT_EQ(p[2] & 0xFF, 8u);
    EXPECT_EQ(p[3] & 0xFF, 10u);
    CBitmap32_Resize(&b, 4, 4);
    p = b.GetPixelBuffer(&bytes);
    // Pixel 5 is (1, 1), which maps back to (0, 0); pixel 15 is (3, 3), which maps to (1, 1).
    EXPECT_EQ(p[5] & 0xFF, 0u);
    EXPECT_EQ(p[15] & 0xFF, 10u);
}

TEST(Bitmap, OpaqueBoundsOfATransparentBitmapKeepTheirStart) {
    std::vector<uint32_t> clear(100, 0);
    CBitmap32 b;
    FromWords(b, clear, 10, 10, false, false);
    BitmapRect* r = b.GetOpaqueBounds();
    ASSERT_NE(r, nullptr);
    // With no opaque pixel the search leaves left and top at size - 1 and right and bottom at 0,
    // so left > right marks an empty result. The caller frees the rectangle.
    EXPECT_EQ(r->left, 9);
    EXPECT_EQ(r->top, 9);
    EXPECT_EQ(r->right, 0);
    EXPECT_EQ(r->bottom, 0);
    MemFree(r);
}

} // namespace
