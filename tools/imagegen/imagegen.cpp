// Draws the runner's built-in images (our own art) and writes them as the built-in image table, a
// C++ source defining g_BuiltinImageTable and g_BuiltinImageTableSize:
//   0       a blank 64x64 "RAW " image
//   1-14    particle shapes, 64x64 "RAW " (pixel, disk, square, line, star, circle, ring, sphere,
//           flare, spark, explosion, cloud, smoke, snow)
//   15      the developer overlay's bitmap font, 256x128 "RAW ": 16 x 8 cells of 16 x 16 texels
//           for characters 0-127, white glyphs on transparent texels
//   16      a soft glow, 64x64 PNG
// Table layout: u32 count, count pairs {u32 size, u32 offset}, the images on 128-byte boundaries.
//
//   imagegen <output.cpp>
#include "builder/Builder_Glyphs.h"
#include "builder/Builder_Graphics.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

using kiln::Image;

namespace {
// Glow centres on a literal 32, and Shape's square and line extents are in texels, so changing
// this side means changing those too.
constexpr int kSide = 64;

// Lower-case letters use the capitals of the shared 5 x 7 glyphs; 123-126 have their own.
const uint8_t kBraces[4][7] = {
    {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02},
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},
    {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08},
    {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00},
};

// Every texel starts as transparent black. The size is worked out in size_t, and Put relies on
// four bytes per texel, row by row.
Image Blank(int w, int h) {
    Image img;
    img.width = w;
    img.height = h;
    img.rgba.assign(static_cast<size_t>(w) * h * 4, 0);
    return img;
}

// Drops coordinates outside the image. Colour is always white and only alpha carries the shape; a
// second Put on a texel replaces the first instead of blending.
void Put(Image& img, int x, int y, double alpha) {
    if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
    uint8_t* p = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
    p[0] = p[1] = p[2] = 255;
    // The clamp matters because the cloud formula can exceed 1 near its centre. Adding 0.5 rounds
    // to nearest, so 0.5 becomes 128.
    p[3] = static_cast<uint8_t>(std::clamp(alpha, 0.0, 1.0) * 255.0 + 0.5);
}

// A cheap repeatable noise in 0..1.
double Noise(int x, int y, int seed) {
    // Unsigned arithmetic makes the overflow wrap in a defined way, so each run draws the same
    // images.
    uint32_t h =
        static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return ((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
}

// Averages a 7 x 7 window over noise cells 4 texels wide, which turns hard cell edges into
// gradients. At x = 10 the window spans 7 to 13, weighting cells 1, 2 and 3 by 1, 4 and 2.
double Smooth(int x, int y, int seed) {
    double sum = 0;
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx)
            sum += Noise((x + dx) / 4, (y + dy) / 4, seed);
    return sum / 49.0;
}

Image Shape(int shape) {
    Image img = Blank(kSide, kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            // Measuring from texel centres keeps shapes symmetric: columns 31 and 32 give -0.5 and
            // 0.5. No texel lies exactly on the centre.
            double dx = x + 0.5 - kSide / 2.0, dy = y + 0.5 - kSide / 2.0;
            // r is 1 at the middle of each side and about 1.39 in the corner texels.
            double r = std::sqrt(dx * dx + dy * dy) / (kSide / 2.0);
            double angle = std::atan2(dy, dx);
            double a = 0;
            switch (shape) {
            case 0:
                // Covers the 2 x 2 texels around the centre.
                a = std::abs(dx) < 1 && std::abs(dy) < 1 ? 1 : 0;
                break; // pixel
            case 1:
                a = r < 0.95 ? 1 : 0;
                break; // disk
            case 2:
                a = std::abs(dx) < 28 && std::abs(dy) < 28 ? 1 : 0;
                break; // square
            case 3:
                a = std::abs(dy) < 2 && std::abs(dx) < 30 ? 1 : 0;
                break; // line
            case 4:
                // The cosine's absolute value repeats every 72 degrees, giving five points. The
                // limit runs from 0.35 between points to 0.95 at the tips, and the power narrows
                // them.
                a = r < 0.35 + 0.6 * std::pow(std::abs(std::cos(2.5 * angle)), 6) ? 1 : 0;
                break; // star
            case 5:
                a = r > 0.85 && r < 0.95 ? 1 : 0;
                break; // circle
            case 6:
                // Peaks at r = 0.75 and fades to nothing at 0.6 and 0.9.
                a = std::max(0.0, 1 - std::abs(r - 0.75) / 0.15);
                break; // ring
            case 7:
                // The test keeps the square root's argument positive in the corners.
                a = r < 1 ? std::sqrt(1 - r * r) : 0;
                break; // sphere
            case 8:
                a = std::max(0.0, 1 - r) * std::max(0.0, 1 - r);
                break; // flare
            case 9:
                // Repeats every 45 degrees, so eight rays fade outwards.
                a = std::max(0.0, 1 - r) * std::pow(std::abs(std::cos(4 * angle)), 8);
                break; // spark
            case 10:
                // Noise moves the edge between 0.6 and 0.95, making it ragged.
                a = r < 0.6 + 0.35 * Smooth(x, y, 1) ? 1 - r * 0.5 : 0;
                break; // explosion
            case 11:
                a = std::max(0.0, 1 - r) * (0.5 + Smooth(x, y, 2));
                break; // cloud
            case 12:
                a = std::max(0.0, 1 - r) * Smooth(x, y, 3);
                break; // smoke
            case 13:
                a = (std::abs(dx) < 1.5 || std::abs(dy) < 1.5 ||
                     std::abs(std::abs(dx) - std::abs(dy)) < 1.5) &&
                            r < 0.9
                        ? 1
                        : 0;
                break; // snow
            }
            Put(img, x, y, a);
        }
    return img;
}

Image Font() {
    Image img = Blank(256, 128);
    for (int c = 0; c < 128; ++c) {
        const uint8_t* rows = nullptr;
        if (c >= 32 && c < 96)
            rows = kiln::kGlyphs5x7[c - 32];
        else if (c == 96)
            rows = kiln::kGlyphs5x7['\'' - 32];
        else if (c >= 97 && c <= 122)
            rows = kiln::kGlyphs5x7[c - 32 - 32];
        else if (c >= 123 && c <= 126)
            rows = kBraces[c - 123];
        // Codes 0-31 and 127 have no glyph; their cells stay blank so that a character's code
        // still gives its cell.
        if (!rows) continue;
        // A doubled glyph is 10 x 14 texels, so these offsets centre it. 'A' (65) is in column 1,
        // row 4, and starts at 19, 65.
        int cx = (c % 16) * 16 + 3, cy = (c / 16) * 16 + 1;
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (rows[row] & (0x10 >> col))
                    for (int k = 0; k < 4; ++k)
                        Put(img, cx + col * 2 + k % 2, cy + row * 2 + k / 2, 1);
    }
    return img;
}

Image Glow() {
    Image img = Blank(kSide, kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            double dx = x + 0.5 - 32, dy = y + 0.5 - 32;
            Put(img, x, y, std::exp(-(dx * dx + dy * dy) / 200.0));
        }
    return img;
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: imagegen <output.cpp>\n");
        return 2;
    }
    // Push order sets each image's index in the table.
    std::vector<std::vector<uint8_t>> images;
    images.push_back(kiln::EncodeRAW(Blank(kSide, kSide), false));
    for (int s = 0; s < 14; ++s)
        images.push_back(kiln::EncodeRAW(Shape(s), false));
    images.push_back(kiln::EncodeRAW(Font(), false));
    images.push_back(kiln::EncodePNG(Glow()));

    std::vector<uint8_t> table(4 + 8 * images.size(), 0);
    // Writes little-endian bytes whatever the host's order, and indexes the vector afresh so that
    // resizing cannot leave a stale pointer.
    auto set = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            table[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    set(0, static_cast<uint32_t>(images.size()));
    for (size_t i = 0; i < images.size(); ++i) {
        // Rounds up to the next 128 boundary: the 140-byte header for 17 images pads to 256, the
        // first offset. The entry must be set before the insert, while the table's size is still
        // the image's start.
        table.resize((table.size() + 127) / 128 * 128, 0);
        set(4 + 8 * i, static_cast<uint32_t>(images[i].size()));
        set(8 + 8 * i, static_cast<uint32_t>(table.size()));
        table.insert(table.end(), images[i].begin(), images[i].end());
    }

    FILE* f = fopen(argv[1], "w");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    fprintf(f, "// Generated by tools/imagegen: the built-in image table.\n#include <cstdint>\n");
    // Namespace-scope const objects have internal linkage in C++; these extern declarations let
    // other sources link to them.
    fprintf(f,
            "extern const uint8_t g_BuiltinImageTable[];\nextern const uint64_t g_BuiltinImageTableSize;\n");
    // Offsets are multiples of 128 within the array, so the array itself needs this alignment for
    // the images to be aligned in memory.
    fprintf(f, "alignas(128) const uint8_t g_BuiltinImageTable[] = {\n");
    for (size_t i = 0; i < table.size(); ++i)
        fprintf(f, "%u,%s", table[i], i % 32 == 31 ? "\n" : "");
    fprintf(f, "};\nconst uint64_t g_BuiltinImageTableSize = %zu;\n", table.size());
    // Closing flushes buffered output, so a write that fails here still gives a failing exit code.
    return fclose(f) == 0 ? 0 : 1;
}
