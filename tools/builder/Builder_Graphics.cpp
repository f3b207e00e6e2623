// Image encoders, page packing and GLSL reflection for the graphics chunks.
#include "builder/Builder_Bytes.h"
#include "builder/Builder_Graphics.h"
#include <algorithm>
#include <bzlib.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <png.h>
#include <regex>
#include <stdexcept>

namespace kiln {

namespace {
// Overwrites four bytes that already exist in `out`, low byte first. Nothing is appended, so the
// caller must have reserved the place; this is how header fields and offsets get their values
// after the space for them was laid down.
void Set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// libpng calls this with encoded bytes as they come; the io pointer is the vector handed to
// png_set_write_fn, so the file grows in memory.
void PngWrite(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// Memory needs no flushing, but passing no flush function would let libpng fall back to its own,
// which works on a FILE.
void PngFlush(png_structp) {}
} // namespace

std::vector<uint8_t> EncodePNG(const Image& image, bool unfiltered) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by longjmp, so a failure in any later png call comes back to this line
    // with setjmp nonzero and ends in the throw. A failed create leaves info null, and the test
    // stops there before png_jmpbuf can touch a null png.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("PNG encoding failed");
    }
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (unfiltered) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    // The row offset is computed in size_t, since y * width * 4 can pass 32 bits on a large
    // picture. The pixels must hold width * height * 4 bytes.
    for (int32_t y = 0; y < image.height; ++y)
        png_write_row(png,
                      const_cast<png_bytep>(image.rgba.data() + static_cast<size_t>(y) * image.width * 4));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

bool DecodePNGFile(const std::string& path, Image& out, std::string& error) {
    png_image img;
    memset(&img, 0, sizeof img);
    // libpng refuses the struct unless the version is set before the first call.
    img.version = PNG_IMAGE_VERSION;
    // The library's own words for a file of some other kind ("Read Error" for a short one) do not say
    // what is wrong with it.
    if (FILE* f = fopen(path.c_str(), "rb")) {
        png_byte sig[8] = {};
        const size_t got = fread(sig, 1, sizeof sig, f);
        fclose(f);
        if (got < sizeof sig || png_sig_cmp(sig, 0, sizeof sig) != 0) {
            error = path + ": not a PNG file";
            return false;
        }
    }
    // A path that could not be opened above skips the signature test and ends up here, where
    // libpng's message gives the reason.
    if (!png_image_begin_read_from_file(&img, path.c_str())) {
        error = path + ": " + img.message;
        return false;
    }
    // The format must be set between the two read calls: it makes libpng convert palette, grey or
    // 16-bit files to 8-bit RGBA, and PNG_IMAGE_SIZE below depends on it.
    img.format = PNG_FORMAT_RGBA;
    out.width = static_cast<int32_t>(img.width);
    out.height = static_cast<int32_t>(img.height);
    out.rgba.assign(PNG_IMAGE_SIZE(img), 0);
    // A row stride of 0 means tightly packed rows, top first, as Image keeps them. On failure
    // `out` already has the new size, so its contents count only when the result is true.
    if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) {
        error = path + ": " + img.message;
        png_image_free(&img);
        return false;
    }
    return true;
}

// QOIF: the operation stream of the runner's decoder, written greedily: runs, the colour index,
// the small differences, then explicit channels.
std::vector<uint8_t> EncodeQOIF(const Image& image, bool bzip2) {
    std::vector<uint8_t> plain = {'f', 'i', 'o', 'q'};
    Put16(plain, static_cast<uint16_t>(image.width));
    Put16(plain, static_cast<uint16_t>(image.height));
    Put32(plain, 0);
    // A decoder has to start from the same state: an index of zeros and opaque black as the
    // previous pixel. So a picture that begins with opaque black begins with a run, and
    // transparent black hits slot 0 before anything was stored there.
    uint32_t index[64] = {};
    uint8_t cur[4] = {0, 0, 0, 255};
    size_t count = static_cast<size_t>(image.width) * image.height;
    size_t run = 0;
    // Writes the pending run. Up to 32 pixels take one byte, 0x40 plus run - 1. Longer ones take
    // two, with run - 33 in 13 bits, so 8224 is the most one pair holds (8191 + 33). A run of 300
    // gives m = 267 = 0x10B, bytes 0x61 0x0B; a run of 8230 gives a full pair, then 6 pixels as
    // 0x45.
    auto flush = [&] {
        while (run > 0) {
            if (run <= 32) {
                plain.push_back(static_cast<uint8_t>(0x40 | (run - 1)));
                run = 0;
            } else {
                size_t m = std::min<size_t>(run, 8224) - 33;
                plain.push_back(static_cast<uint8_t>(0x60 | (m >> 8)));
                plain.push_back(static_cast<uint8_t>(m & 0xFF));
                run -= m + 33;
            }
        }
    };
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = image.rgba.data() + 4 * i;
        if (memcmp(p, cur, 4) == 0) {
            ++run;
            continue;
        }
        // A run repeats `cur`, so it must be written before `cur` changes below.
        flush();
        uint32_t word;
        memcpy(&word, p, 4);
        // The slot is below 64, which leaves the top two bits of the operation byte clear and
        // marks it as an index reference. The word is compared for equality alone, so the
        // machine's byte order does not reach the file.
        uint32_t h = (p[0] ^ p[1] ^ p[2] ^ p[3]) & 63;
        if (index[h] == word) {
            plain.push_back(static_cast<uint8_t>(h));
            memcpy(cur, p, 4);
            continue;
        }
        // Differences wrap modulo 256: from 250 to 3 is -247, which becomes 9 as a signed byte. A
        // decoder adding in 8 bits arrives at 3 again.
        int dr = static_cast<int8_t>(p[0] - cur[0]), dg = static_cast<int8_t>(p[1] - cur[1]),
            db = static_cast<int8_t>(p[2] - cur[2]), da = static_cast<int8_t>(p[3] - cur[3]);
        auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
        // One byte, 10rrggbb, with two's complement fields and no bias. Differences -1, 0, 1 give
        // 0x80 | 3 << 4 | 0 | 1 = 0xB1.
        if (da == 0 && in(dr, -2, 1) && in(dg, -2, 1) && in(db, -2, 1)) {
            plain.push_back(static_cast<uint8_t>(0x80 | (dr & 3) << 4 | (dg & 3) << 2 | (db & 3)));
        } else if (da == 0 && in(dr, -16, 15) && in(dg, -8, 7) && in(db, -8, 7)) {
            // Two bytes, 110rrrrr ggggbbbb. Differences -5, 3, -1 give 0xDB 0x3F.
            plain.push_back(static_cast<uint8_t>(0xC0 | (dr & 31)));
            plain.push_back(static_cast<uint8_t>((dg & 15) << 4 | (db & 15)));
        } else if (in(dr, -16, 15) && in(dg, -16, 15) && in(db, -16, 15) && in(da, -16, 15)) {
            // Three bytes, high byte first: 1110, then five bits each for red, green, blue and
            // alpha. This is the one difference form that can carry a change of alpha.
            uint32_t bits = 0xE00000u | static_cast<uint32_t>(dr & 31) << 15 |
                            static_cast<uint32_t>(dg & 31) << 10 | static_cast<uint32_t>(db & 31) << 5 |
                            static_cast<uint32_t>(da & 31);
            plain.push_back(static_cast<uint8_t>(bits >> 16));
            plain.push_back(static_cast<uint8_t>(bits >> 8));
            plain.push_back(static_cast<uint8_t>(bits));
        } else {
            // 1111rgba, then the new value of each flagged channel in that order. If alpha alone
            // jumps from 255 to 0, the bytes are 0xF1 0x00.
            uint8_t flags = 0;
            for (int c = 0; c < 4; ++c)
                if (p[c] != cur[c]) flags |= static_cast<uint8_t>(8 >> c);
            plain.push_back(static_cast<uint8_t>(0xF0 | flags));
            for (int c = 0; c < 4; ++c)
                if (flags & (8 >> c)) plain.push_back(p[c]);
        }
        // Index hits and runs skip this store. The starting opaque black is thus not in the index
        // until it is coded as a difference or as explicit channels, and a decoder must follow the
        // same rule to stay in step.
        memcpy(cur, p, 4);
        index[h] = word;
    }
    // A picture that ends in a run still has it pending here.
    flush();
    if (!bzip2) return plain;
    // One percent plus 600 bytes is bzip2's stated worst case for incompressible input, so the
    // buffer cannot turn out too small.
    unsigned int packedSize = static_cast<unsigned int>(plain.size() + plain.size() / 100 + 600);
    std::vector<uint8_t> out = {'2', 'z', 'o', 'q'};
    Put16(out, static_cast<uint16_t>(image.width));
    Put16(out, static_cast<uint16_t>(image.height));
    // The length before compression, which lets a reader size its buffer for the inner stream;
    // that stream keeps its own 12-byte header.
    Put32(out, static_cast<uint32_t>(plain.size()));
    out.resize(12 + packedSize);
    // packedSize goes in as the room available and comes back as the bytes used, which the resize
    // below then cuts the buffer to.
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data() + 12), &packedSize,
                                 reinterpret_cast<char*>(plain.data()),
                                 static_cast<unsigned int>(plain.size()), 9, 0, 0) != BZ_OK)
        throw std::runtime_error("bzip2 compression failed");
    out.resize(12 + packedSize);
    return out;
}

// Both forms share a 16-byte header whose last word tells them apart: 1 for 16-bit pixels, 0 for
// 32-bit ones.
std::vector<uint8_t> EncodeRAW(const Image& image, bool rgba4) {
    std::vector<uint8_t> out = {'R', 'A', 'W', ' '};
    Put32(out, static_cast<uint32_t>(image.width));
    Put32(out, static_cast<uint32_t>(image.height));
    Put32(out, rgba4 ? 1 : 0);
    if (!rgba4) {
        out.insert(out.end(), image.rgba.begin(), image.rgba.end());
        return out;
    }
    // Four bits a channel in a 16-bit word: alpha 12-15, red 8-11, green 4-7, blue 0-3.
    for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        const uint8_t* p = &image.rgba[i];
        // The low four bits of a channel are dropped, not rounded. Red 255, green 128, blue 16,
        // alpha 200 give 0xCF81.
        uint16_t v =
            static_cast<uint16_t>((p[3] >> 4) << 12 | (p[0] >> 4) << 8 | (p[1] >> 4) << 4 | (p[2] >> 4));
        Put16(out, v);
    }
    return out;
}

namespace {
// Truncates to 5, 6 and 5 bits, red on top. From565 scales back so that the largest field value
// gives 255 again.
uint16_t To565(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | (p[2] >> 3));
}
void From565(uint16_t c, int out[3]) {
    out[0] = ((c >> 11) & 31) * 255 / 31;
    out[1] = ((c >> 5) & 63) * 255 / 63;
    out[2] = (c & 31) * 255 / 31;
}

// One DXT5 block from 16 pixels: alpha and colour endpoints are the extremes, indices the nearest.
void EncodeBlock(const uint8_t px[16][4], uint8_t out[16]) {
    uint8_t amin = 255, amax = 0;
    for (int i = 0; i < 16; ++i) {
        amin = std::min(amin, px[i][3]);
        amax = std::max(amax, px[i][3]);
    }
    out[0] = amax;
    out[1] = amin;
    // With amax above amin the format reads the block as eight alphas: the two ends and six steps
    // between. For 255 and 0 the first step is 6 * 255 / 7 = 218. With equal ends the format would
    // read another table, but then the strict comparison below leaves every index at 0, the end
    // itself.
    int alphas[8] = {amax, amin};
    for (int k = 1; k < 7; ++k)
        alphas[k + 1] = amax > amin ? ((7 - k) * amax + k * amin) / 7 : amax;
    uint64_t abits = 0;
    for (int i = 0; i < 16; ++i) {
        int best = 0;
        for (int k = 1; k < 8; ++k)
            if (std::abs(alphas[k] - px[i][3]) < std::abs(alphas[best] - px[i][3])) best = k;
        // Sixteen 3-bit indices, pixel 0 lowest, make 48 bits: the six bytes written after the two
        // ends.
        abits |= static_cast<uint64_t>(best) << (3 * i);
    }
    for (int k = 0; k < 6; ++k)
        out[2 + k] = static_cast<uint8_t>(abits >> (8 * k));
    // Colour ends are the pixels with the largest and smallest channel sum, not separate extremes
    // per channel, so both are colours that occur in the block.
    int lo = 0, hi = 0, loSum = 1 << 30, hiSum = -1;
    for (int i = 0; i < 16; ++i) {
        int s = px[i][0] + px[i][1] + px[i][2];
        if (s < loSum) loSum = s, lo = i;
        if (s > hiSum) hiSum = s, hi = i;
    }
    uint16_t c0 = To565(px[hi]), c1 = To565(px[lo]);
    // Brightness order and packed order can differ: cyan (sum 510) packs to 0x07FF and red (sum
    // 255) to 0xF800. The swap keeps c0 the larger, the order that means four colours in
    // DXT1-style blocks. The palette is built after it, so the indices match the stored order.
    if (c0 < c1) std::swap(c0, c1);
    int p0[3], p1[3];
    From565(c0, p0);
    From565(c1, p1);
    int palette[4][3];
    for (int c = 0; c < 3; ++c) {
        palette[0][c] = p0[c];
        palette[1][c] = p1[c];
        palette[2][c] = (2 * p0[c] + p1[c]) / 3;
        palette[3][c] = (p0[c] + 2 * p1[c]) / 3;
    }
    uint32_t cbits = 0;
    for (int i = 0; i < 16; ++i) {
        int best = 0, bestD = 1 << 30;
        // With equal ends the four palette colours are the same, so index 0 is enough.
        for (int k = 0; k < (c0 == c1 ? 1 : 4); ++k) {
            int d = 0;
            for (int c = 0; c < 3; ++c)
                d += (palette[k][c] - px[i][c]) * (palette[k][c] - px[i][c]);
            if (d < bestD) bestD = d, best = k;
        }
        cbits |= static_cast<uint32_t>(best) << (2 * i);
    }
    out[8] = static_cast<uint8_t>(c0);
    out[9] = static_cast<uint8_t>(c0 >> 8);
    out[10] = static_cast<uint8_t>(c1);
    out[11] = static_cast<uint8_t>(c1 >> 8);
    for (int k = 0; k < 4; ++k)
        out[12 + k] = static_cast<uint8_t>(cbits >> (8 * k));
}
} // namespace

std::vector<uint8_t> EncodeDDS(const Image& image) {
    // Sides round up to whole blocks: a width of 5 gives two blocks. The header then records the
    // rounded size, 8, not 5.
    int32_t bw = (image.width + 3) / 4, bh = (image.height + 3) / 4;
    // The 4-byte magic and the 124-byte header, zeroed, so that just the fields in use need
    // setting.
    std::vector<uint8_t> out(128, 0);
    memcpy(out.data(), "DDS ", 4);
    Set32(out, 4, 124);
    Set32(out, 8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000); // caps, height, width, pixel format, linear size
    Set32(out, 12, static_cast<uint32_t>(bh * 4));
    Set32(out, 16, static_cast<uint32_t>(bw * 4));
    // A DXT5 block is 16 bytes for its 16 pixels, so this is the length of the data after the
    // header.
    Set32(out, 20, static_cast<uint32_t>(bw * bh * 16));
    // The pixel format record: its own size of 32, then the flag saying that a four-character code
    // names the format.
    Set32(out, 76, 32);
    Set32(out, 80, 4);
    memcpy(out.data() + 84, "DXT5", 4);
    Set32(out, 108, 0x1000); // texture
    for (int32_t by = 0; by < bh; ++by)
        for (int32_t bx = 0; bx < bw; ++bx) {
            uint8_t px[16][4] = {};
            for (int i = 0; i < 16; ++i) {
                // Blocks that reach past the right or bottom edge repeat the last column or row.
                // Padding with black would pull the block's end colours away from the visible
                // pixels.
                int32_t x = std::min(bx * 4 + i % 4, image.width - 1),
                        y = std::min(by * 4 + i / 4, image.height - 1);
                memcpy(px[i], &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4], 4);
            }
            uint8_t block[16];
            EncodeBlock(px, block);
            out.insert(out.end(), block, block + 16);
        }
    return out;
}

// Finds the rectangle to keep, copies it to the page, then records it. Both throws come before the
// page or the entry list is touched.
uint32_t AddPageEntry(GraphicsDesc& g, uint32_t page, int32_t x, int32_t y, const Image& image, bool trim,
                      bool half, Image& pagePixels) {
    // An entry names its page in 16 signed bits: a later page would wrap to a negative index.
    if (page > 0x7FFF)
        throw std::runtime_error("texture page " + std::to_string(page) +
                                 ": a data file names at most 32768 pages (each sprite, background and font "
                                 "takes one of its own)");
    int32_t left = 0, top = 0, right = image.width - 1, bottom = image.height - 1;
    if (trim) {
        // The bounds start inside out, so the first pixel with nonzero alpha sets all four. If
        // none is found, right stays -1.
        left = image.width, top = image.height, right = -1, bottom = -1;
        for (int32_t yy = 0; yy < image.height; ++yy)
            for (int32_t xx = 0; xx < image.width; ++xx)
                if (image.rgba[(static_cast<size_t>(yy) * image.width + xx) * 4 + 3]) {
                    left = std::min(left, xx), right = std::max(right, xx);
                    top = std::min(top, yy), bottom = std::max(bottom, yy);
                }
        if (right < 0) left = top = right = bottom = 0; // fully transparent: keep one pixel
    }
    int32_t cw = right - left + 1, ch = bottom - top + 1;
    // Half size rounds down but keeps at least one pixel: a crop of 5 is stored as 2, a crop of 1
    // as 1.
    int32_t sw = half ? std::max(1, cw / 2) : cw, sh = half ? std::max(1, ch / 2) : ch;
    if (x < 0 || y < 0 || x + sw > pagePixels.width || y + sh > pagePixels.height)
        throw std::runtime_error("a page entry does not fit on its page");
    // An image that is its page's pixels already lies on it.
    for (int32_t yy = 0; &image != &pagePixels && yy < sh; ++yy)
        for (int32_t xx = 0; xx < sw; ++xx) {
            // Takes the nearest source pixel without blending. For a crop 5 wide stored as 2,
            // columns 0 and 1 come from 0 * 5 / 2 = 0 and 1 * 5 / 2 = 2.
            int32_t sx = left + (half ? xx * cw / sw : xx), sy = top + (half ? yy * ch / sh : yy);
            memcpy(&pagePixels.rgba[(static_cast<size_t>(y + yy) * pagePixels.width + x + xx) * 4],
                   &image.rgba[(static_cast<size_t>(sy) * image.width + sx) * 4], 4);
        }
    PageEntry e;
    e.x = static_cast<int16_t>(x), e.y = static_cast<int16_t>(y);
    e.w = static_cast<int16_t>(sw), e.h = static_cast<int16_t>(sh);
    // Offsets and crop size stay in the source image's pixels even when stored at half size; w and
    // h are the size on the page, and the ratio between the two is the scale.
    e.xOffset = static_cast<int16_t>(left), e.yOffset = static_cast<int16_t>(top);
    e.cropWidth = static_cast<int16_t>(cw), e.cropHeight = static_cast<int16_t>(ch);
    e.originalWidth = static_cast<int16_t>(image.width),
    e.originalHeight = static_cast<int16_t>(image.height);
    e.page = static_cast<int16_t>(page);
    g.entries.push_back(e);
    return static_cast<uint32_t>(g.entries.size() - 1);
}

// ---------------------------------------------------------------------------------------------
// GLSL reflection

namespace {
// Size and alignment are in bytes. The class code is 0 for scalars, 1 for vectors and 5 for
// matrices. A matrix pads its columns to 16 bytes, so mat3 takes 48.
struct Std140Type {
    int32_t size, align, classCode, columns, rows;
};

bool TypeOf(const std::string& t, Std140Type& out) {
    static const std::map<std::string, Std140Type> types = {
        {"float", {4, 4, 0, 1, 1}},   {"int", {4, 4, 0, 1, 1}},     {"uint", {4, 4, 0, 1, 1}},
        {"bool", {4, 4, 0, 1, 1}},    {"vec2", {8, 8, 1, 2, 1}},    {"ivec2", {8, 8, 1, 2, 1}},
        {"uvec2", {8, 8, 1, 2, 1}},   {"bvec2", {8, 8, 1, 2, 1}},   {"vec3", {12, 16, 1, 3, 1}},
        {"ivec3", {12, 16, 1, 3, 1}}, {"uvec3", {12, 16, 1, 3, 1}}, {"bvec3", {12, 16, 1, 3, 1}},
        {"vec4", {16, 16, 1, 4, 1}},  {"ivec4", {16, 16, 1, 4, 1}}, {"uvec4", {16, 16, 1, 4, 1}},
        {"bvec4", {16, 16, 1, 4, 1}}, {"mat2", {32, 16, 5, 2, 2}},  {"mat3", {48, 16, 5, 3, 3}},
        {"mat4", {64, 16, 5, 4, 4}},
    };
    auto it = types.find(t);
    if (it == types.end()) return false;
    out = it->second;
    return true;
}

// A uniform moved into the shared block; the order in the list is the order of the block's layout.
struct Member {
    std::string type, name;
    int32_t elements; // 0: not an array
};

// One stage before it is written out. WriteDescription turns the lists into tables of fixed-size
// records.
struct Description {
    struct Var {
        std::string name;
        int32_t offset, size, classCode, columns, rows, elements;
    };
    uint32_t blockSize = 0; // 0: no block
    std::vector<Var> vars;
    std::vector<std::pair<std::string, int32_t>> samplers;
    struct In {
        std::string semantic;
        int32_t index;
        std::string variable;
    };
    std::vector<In> inputs;
    std::string code;
};

std::vector<uint8_t> WriteDescription(const Description& d) {
    // Header, then the tables, then the texts and the code; offsets from the description's start.
    std::vector<uint8_t> out(52, 0);
    // Text offsets are unknown until the tables are complete, so each record writes 0 and notes
    // its position here. Positions stay good while `out` grows, where pointers would not.
    std::vector<std::pair<size_t, std::string>> texts; // where the offset goes, the text
    memcpy(out.data(), "GLSL", 4);
    uint32_t buffers = d.blockSize ? 1 : 0;
    Set32(out, 4, buffers);
    Set32(out, 8, static_cast<uint32_t>(d.vars.size()));
    Set32(out, 12, static_cast<uint32_t>(d.samplers.size()));
    Set32(out, 20, static_cast<uint32_t>(d.inputs.size()));
    Set32(out, 24, static_cast<uint32_t>(d.code.size() + 1));
    // Must run right before its table is appended, because it stores the current end of `out` as
    // the table's offset. An empty table keeps offset 0.
    auto table = [&](size_t headerAt, size_t count) {
        if (count) Set32(out, headerAt, static_cast<uint32_t>(out.size()));
    };
    table(28, buffers);
    if (buffers) {
        texts.push_back({out.size(), "_kw_Globals"});
        Put32(out, 0), Put32(out, 0), Put32(out, 0), Put32(out, 0), Put32(out, d.blockSize);
    }
    table(32, d.vars.size());
    for (const Description::Var& v : d.vars) {
        texts.push_back({out.size(), v.name});
        Put32(out, 0);
        Put32(out, 0);
        for (int32_t f : {v.offset, v.size, v.classCode, v.columns, v.rows, v.elements})
            Put32(out, static_cast<uint32_t>(f));
    }
    table(36, d.samplers.size());
    for (const auto& [name, slot] : d.samplers) {
        texts.push_back({out.size(), name});
        Put32(out, 0), Put32(out, static_cast<uint32_t>(slot)), Put32(out, 0);
    }
    table(44, d.inputs.size());
    for (const Description::In& in : d.inputs) {
        // The record is 20 bytes with two texts: the semantic's offset at its start and the
        // variable's 8 bytes in. Both positions are taken before the Put32 calls move the end.
        texts.push_back({out.size(), in.semantic});
        texts.push_back({out.size() + 8, in.variable});
        Put32(out, 0), Put32(out, static_cast<uint32_t>(in.index)), Put32(out, 0), Put32(out, 0),
            Put32(out, 0);
    }
    // The tables are done, so record positions are fixed; each text is appended with a closing
    // zero and its offset is written back.
    for (const auto& [at, text] : texts) {
        Set32(out, at, static_cast<uint32_t>(out.size()));
        out.insert(out.end(), text.begin(), text.end());
        out.push_back(0);
    }
    Set32(out, 48, static_cast<uint32_t>(out.size()));
    out.insert(out.end(), d.code.begin(), d.code.end());
    out.push_back(0);
    return out;
}

// Whether the text at `at` begins a statement: only blanks between it and the line's start or the
// previous statement's ';' (so a declaration after another on one line counts, one in a comment not).
bool StartsStatement(const std::string& source, size_t at) {
    while (at > 0 && (source[at - 1] == ' ' || source[at - 1] == '\t'))
        --at;
    // For "// uniform float x;" the blank is skipped and '/' is found, so it does not count. A
    // closing brace or a comment just before the declaration does not count either.
    return at == 0 || source[at - 1] == '\n' || source[at - 1] == '\r' || source[at - 1] == ';';
}

// The source without its comments (each replaced by a blank, line breaks kept).
std::string WithoutComments(const std::string& source) {
    std::string out;
    for (size_t i = 0; i < source.size(); ++i) {
        // The scan stops on the line break, which is put back here while the for loop steps past
        // it.
        if (source.compare(i, 2, "//") == 0) {
            while (i < source.size() && source[i] != '\n')
                ++i;
            out += ' ';
            if (i < source.size()) out += '\n';
        } else if (source.compare(i, 2, "/*") == 0) {
            size_t end = source.find("*/", i + 2);
            // An unterminated comment runs to the end of the source.
            end = end == std::string::npos ? source.size() : end + 2;
            out += ' ';
            for (size_t k = i; k < end; ++k)
                if (source[k] == '\n') out += '\n';
            // The loop's own ++i then lands on the first character after the comment.
            i = end - 1;
        } else {
            out += source[i];
        }
    }
    return out;
}

// The decimal digits as a number up to `limit`; false for a larger one (std::stoi would throw).
bool DigitsUpTo(const std::string& digits, int64_t limit, int64_t& out) {
    out = 0;
    for (char c : digits) {
        out = out * 10 + (c - '0');
        // Tested after each digit, so the value stays near the limit and cannot overflow 64 bits
        // however long the text is. An empty text gives 0.
        if (out > limit) return false;
    }
    return true;
}

// Removes loose uniform declarations from the source, collecting them; samplers stay. A uniform
// declaration of another form (several names, an initialiser, a qualifier) would stay outside the
// block where nothing can set it, so it is refused.
bool CollectUniforms(std::string& source, std::vector<Member>& members, std::vector<std::string>& samplers,
                     std::string& error) {
    static const std::regex decl(R"(\buniform[ \t]+(\w+)[ \t]+(\w+)[ \t]*(\[[ \t]*(\d+)[ \t]*\])?[ \t]*;)");
    std::string out;
    // The matches point into `source`, so the rewritten text is built in `out` and replaces it
    // after the loop.
    auto begin = std::sregex_iterator(source.begin(), source.end(), decl);
    size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        if (!StartsStatement(source, static_cast<size_t>(m.position(0)))) continue;
        std::string type = m[1], name = m[2];
        int64_t count = 0;
        if (m[4].matched && !DigitsUpTo(m[4], INT32_MAX, count)) {
            error = "uniform " + name + ": " + std::string(m[4]) +
                    " elements are more than a uniform block holds";
            return false;
        }
        const int32_t elements = static_cast<int32_t>(count);
        // Samplers cannot live in a uniform block. Leaving `last` alone keeps the declaration in
        // the text that gets copied.
        if (type.rfind("sampler", 0) == 0) {
            if (std::find(samplers.begin(), samplers.end(), name) == samplers.end()) samplers.push_back(name);
            continue;
        }
        Std140Type t;
        if (!TypeOf(type, t)) {
            error = "uniform " + name + ": type " + type + " is not supported";
            return false;
        }
        // `members` is shared by the calls for both stages, so a uniform declared in both becomes
        // one member, provided type and element count agree.
        auto same =
            std::find_if(members.begin(), members.end(), [&](const Member& x) { return x.name == name; });
        if (same != members.end()) {
            if (same->type != type || same->elements != elements) {
                error = "uniform " + name + " is declared differently in the two stages";
                return false;
            }
        } else {
            members.push_back({type, name, elements});
        }
        // Copies the text between the previous removed declaration and this one. Line breaks are
        // not part of a match, so later lines keep their numbers.
        out.append(source, last, static_cast<size_t>(m.position(0)) - last);
        last = static_cast<size_t>(m.position(0) + m.length(0));
    }
    out.append(source, last, std::string::npos);
    source = out;
    static const std::regex any(R"(\buniform\b[^;]*;?)"),
        sampler(R"(uniform[ \t]+sampler\w*[ \t]+\w+[ \t]*(\[[ \t]*\d+[ \t]*\])?[ \t]*;)");
    const std::string code = WithoutComments(source);
    for (auto it = std::sregex_iterator(code.begin(), code.end(), any); it != std::sregex_iterator(); ++it) {
        const std::string text = it->str();
        if (std::regex_match(text, sampler)) continue;
        error = "\"" + text.substr(0, text.find('\n')) +
                "\": declare each uniform on its own as \"uniform <type> <name>;\" or \"uniform <type> "
                "<name>[<count>];\"";
        return false;
    }
    return true;
}

// The block declaration inserted after the #version line.
std::string InsertBlock(const std::string& source, const std::string& block) {
    // GLSL wants #version before any declaration, so the block goes on the line after it. A source
    // without one gets version 330 core at the top.
    size_t at = 0;
    size_t v = source.find("#version");
    if (v != std::string::npos) {
        size_t eol = source.find('\n', v);
        at = eol == std::string::npos ? source.size() : eol + 1;
    }
    std::string out = source.substr(0, at);
    if (v == std::string::npos) out += "#version 330 core\n";
    return out + block + source.substr(at);
}

bool SemanticOf(const std::string& variable, std::string& semantic, int32_t& index,
                std::map<std::string, int32_t>& next) {
    static const std::regex named(R"(in_(Position|Colour|Color|Normal|TextureCoord|TexCoord)(\d*))");
    std::smatch m;
    if (std::regex_match(variable, m, named)) {
        std::string kind = m[1];
        semantic = kind == "Position" ? "POSITION"
                   : kind == "Normal" ? "NORMAL"
                   : kind[0] == 'C'   ? "COLOR"
                                      : "TEXCOORD";
        int64_t n = 0;
        // The limit is one below the largest int32 so that index + 1 below still fits.
        if (m[2].length() && !DigitsUpTo(m[2], INT32_MAX - 1, n)) return false;
        index = static_cast<int32_t>(n);
    } else {
        semantic = "TEXCOORD";
        index = -1;
    }
    // Other names take the number after the highest texture coordinate so far: in_TextureCoord,
    // in_TextureCoord1, in_Extra get 0, 1, 2. The max on the next line is needed since numbered
    // names may come in any order.
    if (index < 0) index = next[semantic];
    next[semantic] = std::max(next[semantic], index + 1);
    return true;
}
} // namespace

// Rewrites both sources around one shared block, numbers samplers and vertex inputs, then writes
// the two descriptions. `out.attributes` is appended to and not cleared, so pass a fresh
// ShaderStages.
bool BuildShaderStages(const ShaderAsset& shader, ShaderStages& out, std::string& error) {
    std::string vs = shader.vertexSource, ps = shader.pixelSource;
    std::vector<Member> members;
    std::vector<std::string> vertexSamplers, pixelSamplers;
    // The vertex stage goes first, so its uniforms lead the block and those found just in the
    // fragment source follow.
    if (!CollectUniforms(vs, members, vertexSamplers, error)) {
        error = "vertex: " + error;
        return false;
    }
    if (!CollectUniforms(ps, members, pixelSamplers, error)) {
        error = "fragment: " + error;
        return false;
    }
    Description vd, pd;
    std::string block;
    if (!members.empty()) {
        int64_t offset = 0;
        block = "layout(std140) uniform _kw_Globals {\n";
        for (const Member& m : members) {
            Std140Type t;
            // The result needs no test: CollectUniforms has refused the types that TypeOf does not
            // know.
            TypeOf(m.type, t);
            // std140 places array elements at multiples of 16 bytes. For float[3] the stride is 16
            // and the span 48, while the recorded size is 2 * 16 + 4 = 36, without the padding
            // after the last element.
            const int64_t align = m.elements ? 16 : t.align;
            const int64_t stride = (t.size + 15) / 16 * 16;
            const int64_t span = m.elements ? stride * m.elements : t.size;
            const int64_t size = m.elements ? stride * (m.elements - 1) + t.size : t.size;
            // Rounds up to the member's alignment. For float, vec3, float the offsets are 0, 16
            // and 28: the last one fits in the vec3's spare four bytes.
            offset = (offset + align - 1) / align * align;
            // The reflection records offsets and sizes in 32 bits.
            if (offset + span + 15 > INT32_MAX) {
                error = "uniform " + m.name + ": the uniform block would pass 2^31 bytes";
                return false;
            }
            // The variables and the block size go into the vertex description alone; the fragment
            // stage gets the same block text in its source, so both agree on the offsets.
            vd.vars.push_back({m.name, static_cast<int32_t>(offset), static_cast<int32_t>(size), t.classCode,
                               t.columns, t.rows, m.elements});
            offset += span;
            block += "    " + m.type + " " + m.name +
                     (m.elements ? "[" + std::to_string(m.elements) + "]" : "") + ";\n";
        }
        block += "};\n";
        vd.blockSize = static_cast<uint32_t>((offset + 15) / 16 * 16);
        vs = InsertBlock(vs, block);
        ps = InsertBlock(ps, block);
    }
    // Samplers: texture stages in the order first declared, the pixel stage's first.
    int32_t slot = 0;
    for (const std::string& s : pixelSamplers)
        pd.samplers.push_back({s, slot++});
    for (const std::string& s : vertexSamplers)
        if (std::find(pixelSamplers.begin(), pixelSamplers.end(), s) == pixelSamplers.end())
            vd.samplers.push_back({s, slot++});
    // The limit counts both stages together, a shared sampler once.
    if (slot > 8) {
        error = "more than 8 samplers";
        return false;
    }
    static const std::regex input(R"((layout[ \t]*\([^)]*\)[ \t]*)?\bin[ \t]+(\w+)[ \t]+(\w+)[ \t]*;)");
    std::map<std::string, int32_t> next;
    // Runs on the rewritten vertex source. Inputs are numbered in source order, which decides the
    // indices of names that carry none.
    for (auto it = std::sregex_iterator(vs.begin(), vs.end(), input); it != std::sregex_iterator(); ++it) {
        if (!StartsStatement(vs, static_cast<size_t>(it->position(0)))) continue;
        Description::In in;
        in.variable = (*it)[3];
        if (!SemanticOf(in.variable, in.semantic, in.index, next)) {
            error = "vertex input " + in.variable + ": its usage index is past 2^31";
            return false;
        }
        vd.inputs.push_back(in);
        // Kept in the same order as the input records, so position i means the same input in both
        // lists.
        out.attributes.push_back(in.variable);
    }
    // The stored code is the rewritten text, with the block in place of the loose uniforms, so it
    // matches the offsets recorded above.
    vd.code = vs;
    pd.code = ps;
    out.vertex = WriteDescription(vd);
    out.pixel = WriteDescription(pd);
    return true;
}

} // namespace kiln
