// Image decoders against known pixels: PNG of every colour type and bit depth (plain and
// interlaced), JPEG, GIF, QOIF (plain and bzip2), DDS and RAW; damaged files refused; a PNG written
// and read back.
#include "Files/Graphics/Graphics_Image.h"
#include "Platform/MemoryManager.h"
#include "Platform/Paths.h"
#include "Platform/Sandbox.h"
#include "builder/Builder_Graphics.h"
#include "support/image_files.h"
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <png.h>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

// ---- PNG files of any type, written here with libpng

void PngWrite(png_structp png, png_bytep data, png_size_t n) {
    // The io pointer is the vector that MakePng gave to png_set_write_fn. libpng hands the file
    // over in many small pieces, in order, so appending each one builds the whole file.
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// Memory needs no flushing, but a callback must still be given: with a null one libpng falls back
// to its default flush, which treats the io pointer as a FILE.
void PngFlush(png_structp) {}

// Rows of packed samples as libpng takes them.
std::vector<uint8_t> MakePng(int colourType, int depth, bool interlaced, int w, int h,
                             const std::vector<std::vector<uint8_t>>& rows,
                             const std::vector<png_color>& palette = {},
                             const std::vector<uint8_t>& trns = {}) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, so it has to be armed before the
    // first call that can fail. The failure recorded here does not stop the test; the caller goes
    // on with an empty file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng refused the test image";
        return {};
    }
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    // The header comes first: the palette and transparency calls and png_write_info all depend on
    // the colour type and depth set here.
    png_set_IHDR(png, info, w, h, depth, colourType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    // For a palette image this is one alpha per entry, counted from entry 0. The list may be
    // shorter than the palette, and the entries it does not reach are opaque.
    if (!trns.empty()) png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
    png_write_info(png, info);
    // libpng reads h row pointers, and from each row as many bytes as the width, depth and colour
    // type call for; it never sees the vectors' lengths. A caller must pass h full rows. With
    // interlacing on, png_write_image makes the seven passes itself, so the rows are the same
    // either way.
    std::vector<png_bytep> pointers;
    for (const auto& r : rows)
        pointers.push_back(const_cast<png_bytep>(r.data()));
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Packs sample values of `bits` each into a row, most significant first (16-bit big-endian).
std::vector<uint8_t> Pack(const std::vector<uint32_t>& samples, int bits) {
    std::vector<uint8_t> row;
    if (bits == 16) {
        for (uint32_t s : samples) {
            row.push_back(static_cast<uint8_t>(s >> 8));
            row.push_back(static_cast<uint8_t>(s));
        }
        return row;
    }
    uint32_t acc = 0;
    int used = 0;
    for (uint32_t s : samples) {
        // The newest sample enters at the low end and pushes the earlier ones up, so the first
        // sample ends in the top bits. With 2 bits, the samples 1, 2, 3, 0 become 01 10 11 00,
        // which is 0x6C.
        acc = acc << bits | (s & ((1u << bits) - 1));
        used += bits;
        // The count lands on exactly 8 because 1, 2, 4 and 8 all divide it; a width such as 3
        // would step over it and never store a byte.
        if (used == 8) {
            row.push_back(static_cast<uint8_t>(acc));
            acc = 0;
            used = 0;
        }
    }
    // A row that ends inside a byte is moved up to the top bits and padded with zeros. Nine 1-bit
    // samples leave one bit over, which is shifted by 7 and becomes 0x80 or 0.
    if (used) row.push_back(static_cast<uint8_t>(acc << (8 - used)));
    return row;
}

// Result of one decode, with one uint32_t per pixel laid out as Rgba builds it. The sides start at
// -1 so that a test can tell a refused file by w still being -1.
struct Decoded {
    int32_t w = -1, h = -1;
    std::vector<uint32_t> px;
};

// Runs a file through the general entry point, which is told nothing about the format and has to
// recognise it from the bytes. The returned buffer belongs to the caller, so the pixels are copied
// out and it is freed here; null leaves the result as it was built.
Decoded Decode(const std::vector<uint8_t>& file) {
    Decoded d;
    uint8_t* p = Image_DecodeRGBA(file.data(), static_cast<uint32_t>(file.size()), &d.w, &d.h, false);
    if (p) {
        d.px.resize(static_cast<size_t>(d.w) * d.h);
        memcpy(d.px.data(), p, d.px.size() * 4);
        MemFree(p);
    }
    return d;
}

// Red is the low byte and alpha the high one, so on a little-endian machine the value matches four
// bytes R, G, B, A copied from memory. Rgba(1, 2, 254) is 0xFFFE0201.
constexpr uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
    return r | g << 8 | b << 16 | a << 24;
}

// A 9 x 5 image (odd sides exercise every interlace pass and partial bytes): sample n of row y
// at column x is (x + 3y + n) mod the sample range.
TEST(ImagePNG, EveryColourTypeAndBitDepthDecodesToEightBitRGBA) {
    struct Case {
        int colourType, depth;
    };
    const Case cases[] = {
        {PNG_COLOR_TYPE_GRAY, 1},    {PNG_COLOR_TYPE_GRAY, 2},    {PNG_COLOR_TYPE_GRAY, 4},
        {PNG_COLOR_TYPE_GRAY, 8},    {PNG_COLOR_TYPE_GRAY, 16},   {PNG_COLOR_TYPE_GA, 8},
        {PNG_COLOR_TYPE_GA, 16},     {PNG_COLOR_TYPE_RGB, 8},     {PNG_COLOR_TYPE_RGB, 16},
        {PNG_COLOR_TYPE_RGBA, 8},    {PNG_COLOR_TYPE_RGBA, 16},   {PNG_COLOR_TYPE_PALETTE, 1},
        {PNG_COLOR_TYPE_PALETTE, 2}, {PNG_COLOR_TYPE_PALETTE, 4}, {PNG_COLOR_TYPE_PALETTE, 8}};
    const int w = 9, h = 5;
    for (bool interlaced : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "type " << c.colourType << " depth " << c.depth
                                            << (interlaced ? " interlaced" : ""));
            // A palette image falls through to 1, since its single sample is an index and not a
            // colour.
            int channels = c.colourType == PNG_COLOR_TYPE_GRAY   ? 1
                           : c.colourType == PNG_COLOR_TYPE_GA   ? 2
                           : c.colourType == PNG_COLOR_TYPE_RGB  ? 3
                           : c.colourType == PNG_COLOR_TYPE_RGBA ? 4
                                                                 : 1;
            uint32_t range = 1u << c.depth;
            std::vector<png_color> palette;
            std::vector<uint8_t> trns;
            if (c.colourType == PNG_COLOR_TYPE_PALETTE) {
                // The palette has exactly as many entries as the depth can index. Red and blue
                // wrap past 255 for high entries, but green is 255 - i and differs for each entry,
                // so a wrong index shows up in the comparison.
                for (uint32_t i = 0; i < range; ++i)
                    palette.push_back({static_cast<png_byte>(i * 7), static_cast<png_byte>(255 - i),
                                       static_cast<png_byte>(i * 3)});
                trns.push_back(0); // entry 0 transparent, the rest opaque
            }
            std::vector<std::vector<uint8_t>> rows;
            std::vector<uint32_t> expected;
            for (int y = 0; y < h; ++y) {
                std::vector<uint32_t> samples;
                for (int x = 0; x < w; ++x) {
                    uint32_t s[4];
                    for (int n = 0; n < channels; ++n) {
                        // The plain sum is at most 8 + 12 + 3 = 23, which at 16 bits would leave
                        // every high byte 0. Multiplying by 4099 fills both bytes: a sum of 1
                        // gives 0x1003, so a decoder that kept the low byte would return 3 instead
                        // of 16.
                        s[n] = (static_cast<uint32_t>(x + 3 * y + n) * (range > 256 ? 4099u : 1u)) % range;
                        samples.push_back(s[n]);
                    }
                    // Expected 8-bit value of a sample: 16 bits keep the high byte, 8 bits stay,
                    // and smaller depths stretch to the full range. The division is exact because
                    // 1, 3 and 15 divide 255: at 2 bits a sample of 1 becomes 85, at 4 bits it
                    // becomes 17.
                    auto to8 = [&](uint32_t v) {
                        return c.depth == 16 ? v >> 8 : c.depth == 8 ? v : v * 255 / (range - 1);
                    };
                    uint32_t px;
                    switch (c.colourType) {
                    case PNG_COLOR_TYPE_GRAY:
                        px = Rgba(to8(s[0]), to8(s[0]), to8(s[0]));
                        break;
                    case PNG_COLOR_TYPE_GA:
                        px = Rgba(to8(s[0]), to8(s[0]), to8(s[0]), to8(s[1]));
                        break;
                    case PNG_COLOR_TYPE_RGB:
                        px = Rgba(to8(s[0]), to8(s[1]), to8(s[2]));
                        break;
                    case PNG_COLOR_TYPE_RGBA:
                        px = Rgba(to8(s[0]), to8(s[1]), to8(s[2]), to8(s[3]));
                        break;
                    default:
                        // The transparent entry is expected to keep its colour, so index 0 gives
                        // Rgba(0, 255, 0, 0) and not a plain zero.
                        px = Rgba(palette[s[0]].red, palette[s[0]].green, palette[s[0]].blue,
                                  s[0] == 0 ? 0 : 255);
                    }
                    expected.push_back(px);
                }
                rows.push_back(Pack(samples, c.depth));
            }
            Decoded d = Decode(MakePng(c.colourType, c.depth, interlaced, w, h, rows, palette, trns));
            // The sizes are asserted before the pixels because px is as long as the decoded sides
            // say; after a failed decode it is empty and the loop below would read past it.
            ASSERT_EQ(d.w, w);
            ASSERT_EQ(d.h, h);
            for (size_t i = 0; i < expected.size(); ++i)
                ASSERT_EQ(d.px[i], expected[i]) << "pixel " << i % w << "," << i / w;
        }
}

TEST(ImagePNG, APaletteWithoutTransparencyIsOpaqueAndTheSharedDecoderDecodesEachNewImage) {
    std::vector<png_color> palette = {{10, 20, 30}, {40, 50, 60}};
    // With no transparency list MakePng writes no tRNS chunk, so both entries must come out with
    // alpha 255.
    std::vector<uint8_t> a = MakePng(PNG_COLOR_TYPE_PALETTE, 8, false, 2, 1, {{0, 1}}, palette);
    std::vector<uint8_t> b = MakePng(PNG_COLOR_TYPE_RGB, 8, false, 1, 1, {{1, 2, 3}});
    int32_t w, h;
    uint8_t* p = PNG_DecodeToRGBA(a.data(), static_cast<uint32_t>(a.size()), &w, &h, false);
    ASSERT_NE(p, nullptr);
    uint32_t px[2];
    // The pixels are copied out at once because the next decode may reuse what p points to.
    // Nothing in this test passes p to MemFree: the buffer stays with the shared decoder until
    // PNG_ReleaseDecoder.
    memcpy(px, p, 8);
    EXPECT_EQ(px[0], Rgba(10, 20, 30));
    EXPECT_EQ(px[1], Rgba(40, 50, 60));
    // A second image while the first is held: the new image, not the stale one.
    p = PNG_DecodeToRGBA(b.data(), static_cast<uint32_t>(b.size()), &w, &h, false);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(w, 1);
    memcpy(px, p, 4);
    EXPECT_EQ(px[0], Rgba(1, 2, 3));
    PNG_ReleaseDecoder();
}

TEST(ImagePNG, ScalableImagesHalveByTheGlobalScale) {
    kiln::Image img;
    img.width = img.height = 256;
    img.rgba.assign(256 * 256 * 4, 200);
    std::vector<uint8_t> file = kiln::EncodePNG(img);
    // With a scale of 4 each side of 256 comes out as 256 / 4 = 64.
    g_TextureGlobalScale = 4;
    int32_t w, h;
    uint8_t* p = PNG_Decode(file.data(), static_cast<uint32_t>(file.size()), &w, &h, true);
    // The scale is a global, so it is put back before the first ASSERT. A failing ASSERT leaves
    // the test at once, and later tests would then decode at a quarter of the size.
    g_TextureGlobalScale = 1;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 64);
    MemFree(p);
}

TEST(ImagePNG, ABadSignatureOrACutFileIsRefused) {
    std::vector<uint8_t> good = MakePng(PNG_COLOR_TYPE_RGB, 8, false, 4, 4,
                                        std::vector<std::vector<uint8_t>>(4, std::vector<uint8_t>(12, 9)));
    std::vector<uint8_t> bad = good;
    // Byte 1 is the P of the PNG signature; the rest of the file stays valid, so the signature
    // alone has to cause the refusal.
    bad[1] = 'Q';
    int32_t w, h;
    EXPECT_EQ(ReadPNG(bad.data(), static_cast<uint32_t>(bad.size()), &w, &h), nullptr);
    // The cuts fall in different places: 8 keeps only the signature, 30 ends one byte into the
    // checksum of the header chunk, and half the size breaks off partway. The closing chunk is 12
    // bytes long, so dropping 13 also takes the last checksum byte of the image data.
    for (size_t cut : {size_t(8), size_t(30), good.size() / 2, good.size() - 13})
        EXPECT_EQ(ReadPNG(good.data(), static_cast<uint32_t>(cut), &w, &h), nullptr) << cut;
}

// A header whose size the file's image data could never fill is refused before the pixels are
// reserved; a legitimate image compressed near deflate's limit still decodes.
std::vector<std::string>* g_pngReports;
// The reporter is a plain function pointer and cannot capture anything, so it reaches the running
// test's list through g_pngReports. That list is a local of the test, so the reporter has to be
// removed before the test returns.
void CatchPngReport(const char* text) {
    g_pngReports->push_back(text);
}

TEST(ImagePNG, ASizeTheImageDataCannotHoldIsRefusedBeforeItsPixelsAreReserved) {
    std::vector<std::string> reports;
    g_pngReports = &reports;
    MemSetErrorReporter(&CatchPngReport);
    // Each claimed size needs far more than these 64 MiB as RGBA: 8192 x 8192 x 4 bytes is already
    // 256 MiB. A decoder that tried to reserve the pixels would leave a message in reports, which
    // must stay empty.
    MemSetRequestLimit(64u << 20);
    struct Claim {
        uint32_t w, h;
    };
    for (Claim c : {Claim{8192, 8192}, Claim{16384, 16384}, Claim{1000000, 200}}) {
        // A valid 1 x 1 file, of which only the header is then altered, so its image data still
        // holds a single pixel.
        std::vector<uint8_t> file = MakePng(PNG_COLOR_TYPE_RGBA, 8, false, 1, 1, {{1, 2, 3, 4}});
        for (int i = 0; i < 4; ++i) {
            // The header's data starts at offset 16, after the 8-byte signature, the chunk length
            // and the chunk type. Width and height are stored there as four bytes each, most
            // significant first.
            file[16 + i] = static_cast<uint8_t>(c.w >> (24 - 8 * i));
            file[20 + i] = static_cast<uint8_t>(c.h >> (24 - 8 * i));
        }
        // The checksum covers the chunk type and its 13 data bytes, 17 in all from offset 12, and
        // is stored at offset 29. Unless it is renewed, libpng turns the file down for a bad
        // checksum and the size is never judged.
        const uint32_t crc = static_cast<uint32_t>(crc32(0, file.data() + 12, 17));
        for (int i = 0; i < 4; ++i)
            file[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
        int32_t w = 0, h = 0;
        EXPECT_EQ(ReadPNG(file.data(), static_cast<uint32_t>(file.size()), &w, &h), nullptr)
            << c.w << "x" << c.h;
    }
    // The limit and the reporter outlive this test, so both are reset before the checks that
    // follow and before reports goes out of scope.
    MemSetRequestLimit(0);
    MemSetErrorReporter(nullptr);
    // front() on an empty list would be invalid, but gtest evaluates the streamed message only
    // when the expectation fails, and then the list has an entry.
    EXPECT_TRUE(reports.empty()) << reports.front();

    // All zeros, at zlib's best: about 1028 bytes out of each byte of data; 1-bit grey packs eight
    // texels a byte.
    struct Legit {
        int colourType, depth, w, h;
    };
    for (Legit l : {Legit{PNG_COLOR_TYPE_RGBA, 8, 2048, 2048}, Legit{PNG_COLOR_TYPE_GRAY, 1, 8192, 1024}}) {
        // Both widths give whole bytes: 2048 x 4 = 8192 for RGBA and 8192 / 8 = 1024 for 1-bit
        // grey.
        const int rowBytes = l.colourType == PNG_COLOR_TYPE_RGBA ? l.w * 4 : l.w / 8;
        // The grey image is the harder case for a size check: 1028 bytes out of each byte of data
        // at eight texels a byte is about 8224 texels. A bound that counted four bytes per texel
        // whatever the colour type would refuse it.
        Decoded d =
            Decode(MakePng(l.colourType, l.depth, false, l.w, l.h,
                           std::vector<std::vector<uint8_t>>(l.h, std::vector<uint8_t>(rowBytes, 0))));
        EXPECT_EQ(d.w, l.w);
        EXPECT_EQ(d.h, l.h);
    }
}

TEST(ImagePNG, AWrittenFileReadsBackTheSamePixels) {
    std::string dir = testing::TempDir() + "pngwrite";
    // The variable is set before the paths are reset, so that the save directory is worked out
    // afresh and falls inside the test's temporary directory.
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    Paths_ResetForGameChange();
    Paths_SetGameName("PngWrite");
    // The colours are larger than their alpha on purpose. If either side multiplied by alpha, the
    // first pixel's 3 at alpha 4 would drop to 0 and the comparison would fail.
    const uint8_t pixels[] = {1, 2, 3, 4, 250, 251, 252, 253, 0, 0, 0, 0, 255, 0, 128, 255};
    // Nothing in this test creates shots/new, so the writer has to make the missing directories
    // itself.
    ASSERT_EQ(write_png_file("shots/new/a.png", pixels, 2, 2), 1);
    char path[2048];
    // Resolving the same relative name gives the place the writer should have used; the file is
    // then read with plain stdio, independent of the engine's file code.
    ResolveSavePath(path, sizeof path, "shots/new/a.png");
    FILE* f = fopen(path, "rb");
    ASSERT_NE(f, nullptr) << path;
    std::vector<uint8_t> file;
    int ch;
    // ch is an int because EOF must stay distinct from the byte 0xFF, which a binary file can
    // contain.
    while ((ch = fgetc(f)) != EOF)
        file.push_back(static_cast<uint8_t>(ch));
    fclose(f);
    Decoded d = Decode(file);
    ASSERT_EQ(d.w, 2);
    ASSERT_EQ(d.h, 2);
    EXPECT_EQ(memcmp(d.px.data(), pixels, sizeof pixels), 0);
    // The environment and the resolved paths belong to the whole process, so both are undone for
    // the tests that run after this one.
    unsetenv("XDG_DATA_HOME");
    Paths_ResetForGameChange();
}

// ---- JPEG

std::vector<uint8_t> MakeJpeg(int components, int w, int h, const uint8_t* colour) {
    std::vector<uint8_t> pixels;
    // One flat colour over the whole image keeps the loss of JPEG compression down to rounding,
    // which is why the tests can allow such small differences.
    for (int i = 0; i < w * h; ++i)
        pixels.insert(pixels.end(), colour, colour + components);
    return test_images::EncodeJPEG(components, w, h, pixels.data());
}

TEST(ImageJPEG, GreyAndColourImagesDecodeOpaque) {
    const uint8_t grey = 90, rgb[3] = {200, 40, 10};
    Decoded g = Decode(MakeJpeg(1, 16, 8, &grey));
    ASSERT_EQ(g.w, 16);
    ASSERT_EQ(g.h, 8);
    for (uint32_t p : g.px) {
        // JPEG is lossy, so the level gets a tolerance of 2, while equal channels and full alpha
        // are required exactly.
        EXPECT_NEAR(static_cast<int>(p & 0xFF), 90, 2);
        EXPECT_EQ(p & 0xFF, (p >> 8) & 0xFF);
        EXPECT_EQ(p >> 24, 255u);
    }
    Decoded c = Decode(MakeJpeg(3, 8, 8, rgb));
    ASSERT_EQ(c.w, 8);
    EXPECT_NEAR(static_cast<int>(c.px[0] & 0xFF), 200, 4);
    EXPECT_NEAR(static_cast<int>((c.px[0] >> 8) & 0xFF), 40, 4);
    EXPECT_NEAR(static_cast<int>((c.px[0] >> 16) & 0xFF), 10, 4);
    // The size query reads the same file without decoding it to pixels.
    int32_t w = 0, h = 0;
    std::vector<uint8_t> file = MakeJpeg(3, 8, 8, rgb);
    EXPECT_TRUE(JPEG_GetSize(file.data(), static_cast<uint32_t>(file.size()), &w, &h));
    EXPECT_EQ(w, 8);
    // A cut file gives no image and raises nothing (decoders run on workers too).
    EXPECT_EQ(ReadJPEG(file.data(), static_cast<uint32_t>(file.size() / 3), &w, &h), nullptr);
}

// ---- GIF

// 3 x 3: the centre pixel is the transparent index 2 (its table colour blue), around it red.
std::vector<uint8_t> MakeGif() {
    const uint8_t indices[9] = {0, 0, 0, 0, 2, 0, 0, 0, 0};
    // The last argument names the transparent index, so the centre pixel, the only one with index
    // 2, has to come out with alpha 0.
    return test_images::EncodeGIF(3, 3, indices, 2);
}

TEST(ImageGIF, TheTransparentIndexGivesAlphaZeroAndBleedTakesTheNeighboursColour) {
    std::vector<uint8_t> file = MakeGif();
    int32_t w, h;
    for (bool bleed : {false, true}) {
        uint8_t* p = ReadGIF(file.data(), static_cast<uint32_t>(file.size()), &w, &h, 0, bleed);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(w, 3);
        uint32_t px[9];
        memcpy(px, p, sizeof px);
        MemFree(p);
        EXPECT_EQ(px[0], Rgba(255, 0, 0));
        // Bleed changes only the colour hidden under alpha 0, from the table's blue to the
        // surrounding red. Filtered sampling would otherwise mix blue into the edge of the visible
        // pixels.
        EXPECT_EQ(px[4], bleed ? Rgba(255, 0, 0, 0) : Rgba(0, 0, 255, 0));
    }
    // The GIF signature and screen descriptor take 13 bytes, so 12 cut the file inside its fixed
    // header.
    EXPECT_EQ(ReadGIF(file.data(), 12, &w, &h, 0, true), nullptr);
}

// ---- QOIF

std::vector<uint8_t> Qoif(uint16_t w, uint16_t h, std::vector<uint8_t> stream) {
    // The header is 12 bytes: four of magic, then width and height as 16-bit values with the low
    // byte first, then four left at zero. A width of 33 is stored as 0x21, 0x00, and the operation
    // stream starts at offset 12.
    std::vector<uint8_t> out(12 + stream.size(), 0);
    memcpy(out.data(), "fioq", 4);
    out[4] = static_cast<uint8_t>(w), out[5] = static_cast<uint8_t>(w >> 8);
    out[6] = static_cast<uint8_t>(h), out[7] = static_cast<uint8_t>(h >> 8);
    for (size_t i = 0; i < stream.size(); ++i)
        out[12 + i] = stream[i];
    return out;
}

TEST(ImageQOIF, OperationStreamsDecodeToTheirPixels) {
    struct Case {
        uint16_t w;
        std::vector<uint8_t> stream;
        std::vector<uint32_t> expected;
    };
    // Decoding starts from opaque black, so a lone 0x40 gives Rgba(0, 0, 0), whereas a lone 0x00
    // reads the still empty index table and gives 0, alpha included. In the last case two bytes
    // fill all 33 pixels.
    const Case cases[] = {
        {1, {0x40}, {Rgba(0, 0, 0)}},
        {2, {0xF8, 0x10, 0x40}, {Rgba(0x10, 0, 0), Rgba(0x10, 0, 0)}},
        {1, {0x00}, {0}},
        {2, {0x80, 0xBF}, {Rgba(0, 0, 0), Rgba(255, 255, 255)}},
        {2, {0xC1, 0x2E, 0x00}, {Rgba(1, 2, 254), 0}}, // diff 16, then index 0 (still empty)
        {1, {0xE0, 0x80, 0x1F}, {Rgba(1, 0, 0, 254)}}, // diff 24: R += 1, A -= 1
        {33, {0x60, 0x00}, std::vector<uint32_t>(33, Rgba(0, 0, 0))},
    };
    for (const Case& c : cases) {
        Decoded d = Decode(Qoif(c.w, 1, c.stream));
        ASSERT_EQ(d.w, c.w);
        EXPECT_EQ(d.px, c.expected) << "stream of " << c.stream.size() << " bytes";
    }
}

TEST(ImageQOIF, BuilderImagesRoundTripPlainAndWrapped) {
    kiln::Image img;
    img.width = 37;
    img.height = 11;
    // Red moves by 13 at each step, so no two neighbouring pixels are equal and no run can occur;
    // runs are covered by the fixed streams above. Alpha is 255 for 20 pixels in each 40 and the
    // low byte of i for the others, which makes it change often.
    for (int i = 0; i < img.width * img.height; ++i) {
        uint8_t px[4] = {static_cast<uint8_t>(i * 13), static_cast<uint8_t>(i / 7),
                         static_cast<uint8_t>(i % 5 * 60), static_cast<uint8_t>(i % 40 < 20 ? 255 : i)};
        img.rgba.insert(img.rgba.end(), px, px + 4);
    }
    for (bool wrapped : {false, true}) {
        std::vector<uint8_t> file = kiln::EncodeQOIF(img, wrapped);
        // The magic tells the two forms apart, and Decode gets no other hint about which one it
        // was given.
        EXPECT_EQ(memcmp(file.data(), wrapped ? "2zoq" : "fioq", 4), 0);
        Decoded d = Decode(file);
        ASSERT_EQ(d.w, 37);
        ASSERT_EQ(d.h, 11);
        EXPECT_EQ(memcmp(d.px.data(), img.rgba.data(), img.rgba.size()), 0);
    }
}

TEST(ImageQOIF, DamagedStreamsStayInsideTheirBuffers) {
    int32_t w = 77, h = 77;
    // A run longer than the image, a stream that ends early, a zero side, a damaged bzip2 stream.
    for (const std::vector<uint8_t>& file :
         {Qoif(2, 2, {0x7F, 0xFF}), Qoif(4, 4, {0xF8}), Qoif(0, 4, {0x40}),
          std::vector<uint8_t>{'2', 'z', 'o', 'q', 4, 0, 4, 0, 100, 0, 0, 0, 'B', 'Z', 'h', '9', 1, 2, 3}}) {
        // Nothing is asserted about the result, since a damaged stream may still yield an image;
        // what counts is that decoding stays in bounds. The bzip2 entry returns null, as checked
        // below, so MemFree is called with null here.
        uint8_t* p = DecodeQoifImage(file.data(), static_cast<uint32_t>(file.size()), &w, &h);
        MemFree(p);
    }
    std::vector<uint8_t> damaged = {'2', 'z', 'o', 'q', 4,   0,   4, 0, 100, 0,
                                    0,   0,   'B', 'Z', 'h', '9', 1, 2, 3};
    // The loop may have written real sizes, so the marker is set again before checking that a
    // refusal does not touch it.
    w = h = 77;
    EXPECT_EQ(DecodeQoifImage(damaged.data(), static_cast<uint32_t>(damaged.size()), &w, &h), nullptr);
    EXPECT_EQ(w, 77) << "a refused image leaves the sizes alone";
    // 65535 x 65535 is beyond the pixel limit: refused before anything is allocated.
    std::vector<uint8_t> huge = Qoif(65535, 65535, {0x40});
    // The pixel count is 4294836225, which just fits in 32 unsigned bits, but four bytes for each
    // pixel does not. The count therefore has to be checked before it is turned into a byte size.
    EXPECT_EQ(DecodeQoifImage(huge.data(), static_cast<uint32_t>(huge.size()), &w, &h), nullptr);
}

// ---- DDS and RAW

TEST(ImageDDS, DXT5HeadersAreReadAndOtherCodesOrCutFilesRefused) {
    kiln::Image img;
    img.width = 8;
    img.height = 4;
    img.rgba.assign(8 * 4 * 4, 128);
    std::vector<uint8_t> file = kiln::EncodeDDS(img);
    int32_t w, h, format;
    ASSERT_TRUE(DDS_ReadHeader(file.data(), static_cast<uint32_t>(file.size()), &w, &h, &format));
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(format, 5);
    uint8_t* blocks = DDS_ReadData(file.data(), static_cast<uint32_t>(file.size()), &w, &h, &format);
    ASSERT_NE(blocks, nullptr);
    // The data comes back still compressed: 8 x 4 texels are two 4 x 4 blocks of 16 bytes, so 32
    // bytes that start after the 128-byte header.
    EXPECT_EQ(memcmp(blocks, file.data() + 128, 32), 0);
    MemFree(blocks);
    std::vector<uint8_t> other = file;
    // The format code sits at offset 84; everything else still describes the same valid file.
    memcpy(other.data() + 84, "DXT1", 4);
    EXPECT_FALSE(DDS_ReadHeader(other.data(), static_cast<uint32_t>(other.size()), &w, &h, &format));
    // One byte less than the two blocks need is enough for a refusal, even though the header
    // itself is whole.
    EXPECT_FALSE(DDS_ReadHeader(file.data(), static_cast<uint32_t>(file.size() - 1), &w, &h, &format));
    // A header claiming 2^24 texels a side with only two blocks of data.
    std::vector<uint8_t> big = file;
    // Bytes 14 and 18 are the third bytes of the little-endian height and width, so a 1 there adds
    // 65536 and the sides become 65540 and 65544. Their blocks would need 4295753760 bytes, a
    // little more than 32 bits can count.
    big[14] = big[18] = 1;
    EXPECT_FALSE(DDS_ReadHeader(big.data(), static_cast<uint32_t>(big.size()), &w, &h, &format));
}

TEST(ImageRAW, PixelsAreTakenWholeOrRefused) {
    kiln::Image img;
    img.width = 2;
    img.height = 1;
    // An opaque red pixel and a blue one with alpha 0, whose colour must survive although it is
    // invisible.
    img.rgba = {255, 0, 0, 255, 0, 0, 255, 0};
    Decoded d = Decode(kiln::EncodeRAW(img, false));
    EXPECT_EQ(d.px, (std::vector<uint32_t>{Rgba(255, 0, 0), Rgba(0, 0, 255, 0)}));
    d = Decode(kiln::EncodeRAW(img, true));
    EXPECT_EQ(d.px, (std::vector<uint32_t>{Rgba(255, 0, 0), Rgba(0, 0, 255, 0)}));
    std::vector<uint8_t> cut = kiln::EncodeRAW(img, false);
    cut.pop_back();
    EXPECT_EQ(Decode(cut).w, -1);
    // Sides whose product overflows 32 bits.
    std::vector<uint8_t> huge = kiln::EncodeRAW(img, false);
    // The sides are four-byte fields at offsets 4 and 8, and both are filled with ones here.
    huge[4] = huge[5] = huge[6] = huge[7] = 0xFF;
    huge[8] = huge[9] = huge[10] = huge[11] = 0xFF;
    EXPECT_EQ(Decode(huge).w, -1);
}

} // namespace

// ---- The built-in images (drawn by the build)

#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "support/write_png.h"
#include <sys/stat.h>

namespace {
// Checks the layout of the built-in table and also draws its images on one sheet for a person to
// look at. EmbeddedImages_Init has to run first, because the count, image and containment calls
// answer from the table it is given.
TEST(BuiltinImages, TheTableHoldsTheShapesTheFontAndTheGlowInItsLayout) {
    uint64_t size = 0;
    const uint8_t* table = EmbeddedImages_BuiltinTable(&size);
    EmbeddedImages_Init(table, size);
    ASSERT_EQ(EmbeddedImages_Count(), 17);
    kiln::Image sheet;
    sheet.width = 256;
    // The font takes the top 128 rows; below it 15 tiles of 64 x 64, four to a row, need four more
    // rows of tiles.
    sheet.height = 128 + 64 * 4;
    sheet.rgba.assign(static_cast<size_t>(sheet.width) * sheet.height * 4, 0);
    for (int32_t i = 0; i < 17; ++i) {
        uint32_t bytes = 0;
        const uint8_t* image = EmbeddedImages_Image(i, &bytes);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ((image - table) % 128, 0) << "image " << i << " on a 128-byte boundary";
        // The fixed sizes are 16 bytes plus four per pixel: 64 x 64 gives 16400 and the 256 x 128
        // font gives 131088. Image 16 is compared with itself, so any size is accepted for it.
        EXPECT_EQ(bytes, i == 15 ? 131088u : i == 16 ? bytes : 16400u) << i;
        Decoded d = Decode(std::vector<uint8_t>(image, image + bytes));
        ASSERT_EQ(d.w, i == 15 ? 256 : 64) << i;
        // The sheet to look at: the font on top, the shapes and the glow below (opaque on grey).
        if (i == 0) continue;
        int k = i < 15 ? i - 1 : 14; // shapes 1-14, then the glow
        // Tiles fill the rows from left to right. The glow has k = 14, so it lands at x = 14 % 4 *
        // 64 = 128 and y = 128 + 3 * 64 = 320.
        int ox = i == 15 ? 0 : k % 4 * 64, oy = i == 15 ? 0 : 128 + k / 4 * 64;
        for (int y = 0; y < d.h && oy + y < sheet.height; ++y)
            for (int x = 0; x < d.w && ox + x < sheet.width; ++x) {
                uint32_t p = d.px[static_cast<size_t>(y) * d.w + x];
                // Only alpha is drawn, as a grey from 64 where the image is clear to 255 where it
                // is solid. White shapes on a transparent ground would be hard to judge otherwise.
                uint8_t a = static_cast<uint8_t>(p >> 24), v = static_cast<uint8_t>(64 + (191 * a) / 255);
                uint8_t* q = &sheet.rgba[(static_cast<size_t>(oy + y) * sheet.width + ox + x) * 4];
                q[0] = q[1] = q[2] = v;
                q[3] = 255;
            }
    }
    uint32_t bytes = 0;
    const uint8_t* last = EmbeddedImages_Image(16, &bytes);
    // The range is half open: the last byte of the last image belongs to the table, and the
    // address right after it does not.
    EXPECT_TRUE(EmbeddedImages_Contains(last + bytes - 1));
    EXPECT_FALSE(EmbeddedImages_Contains(last + bytes));
    std::string shots = test_support::ScreenshotDir();
    std::vector<uint8_t> png = kiln::EncodePNG(sheet);
    FILE* f = fopen((shots + "/builtin_images.png").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(png.data(), 1, png.size(), f);
    fclose(f);
}
} // namespace
