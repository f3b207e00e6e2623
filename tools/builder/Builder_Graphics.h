// Pictures and shaders of a game: texture pages (TXTR), page entries (TPAG), texture groups
// (TGIN), the embedded image names (EMBI) and shaders (SHDR), with the image encoders the pages
// are written with (PNG through libpng, our QOIF plain or bzip2-wrapped, RAW, DDS with DXT5
// blocks) and the GLSL reflection that turns a shader's sources into stage descriptions.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kiln {

// 32-bit RGBA pixels, rows top first.
struct Image {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// A texture page. With data empty and external set the page is a file of its texture group
// ("<directory>/<group>_<file number><extension>" beside the data file).
struct TexturePage {
    std::vector<uint8_t> data; // the encoded page (PNG, QOIF, RAW, DDS ...)
    uint32_t width = 0, height = 0;
    uint32_t flags = 0; // bit 0: may be reduced by the global texture scale
    uint32_t mips = 0;
    uint32_t fileNumber = 0;
    bool external = false;
};

// A rectangle on a page: where the picture lies (x, y, w, h), where it is drawn inside the
// untrimmed image (offset and crop size) and the untrimmed size.
struct PageEntry {
    int16_t x = 0, y = 0, w = 0, h = 0;
    int16_t xOffset = 0, yOffset = 0, cropWidth = 0, cropHeight = 0;
    int16_t originalWidth = 0, originalHeight = 0;
    int16_t page = 0; // TXTR index
};

struct TextureGroupDesc {
    std::string name;
    std::string directory; // empty: none
    std::string extension; // empty: none
    int32_t loadType = 0;  // 0 in the data file, 1 page files
    std::vector<uint32_t> pages, sprites, fonts, tilesets;
};

struct EmbeddedImageDesc {
    std::string name;
    uint32_t entry = 0; // page entry index
};

// A shader asset. GLSL 330 sources; loose "uniform" declarations (not samplers) become members of
// one std140 block "_kw_Globals" shared by both stages, samplers take texture stages in the order
// declared, vertex inputs ("in" in the vertex source) are matched to vertex elements by name:
// in_Position, in_Colour/in_Color[n], in_Normal, in_TextureCoord/in_TexCoord[n] (others are
// texture coordinates numbered on). An error text in place of a stage's source writes that stage
// as failed.
struct ShaderAsset {
    std::string name;
    uint32_t kind = 3;
    std::string vertexSource, pixelSource;
    std::string vertexError, pixelError;
};

struct GraphicsDesc {
    std::vector<TexturePage> pages;
    std::vector<PageEntry> entries;
    std::vector<TextureGroupDesc> groups;
    std::vector<EmbeddedImageDesc> embedded;
    bool writeEmbedded = false;
    std::vector<ShaderAsset> shaders;
    bool writeShaders = false;
};

// Encoders.
// Unfiltered, the rows go to the compressor as they are: the filters libpng otherwise tries on every
// row cost several times the compression on a large picture of long flat runs (a glyph sheet), and
// gain little there.
std::vector<uint8_t> EncodePNG(const Image& image, bool unfiltered = false);
// Plain ("fioq") or wrapped in bzip2 ("2zoq").
std::vector<uint8_t> EncodeQOIF(const Image& image, bool bzip2);
// "RAW " with 32-bit pixels, or 16-bit rgba4 pixels when rgba4 is set.
std::vector<uint8_t> EncodeRAW(const Image& image, bool rgba4);
// "DDS " with one level of DXT5 blocks (sides rounded up to whole blocks).
std::vector<uint8_t> EncodeDDS(const Image& image);
// Reads a PNG file's pixels (8-bit RGBA); false with a message.
bool DecodePNGFile(const std::string& path, Image& out, std::string& error);

// Page packing: an image placed on a page of the given size (trimmed of transparent borders when
// trim is set, stored at half size when half is set); the new page entry's index. An image that is
// pagePixels itself fills the page from (0, 0).
uint32_t AddPageEntry(GraphicsDesc& g, uint32_t page, int32_t x, int32_t y, const Image& image, bool trim,
                      bool half, Image& pagePixels);

// A stage description (the reflection layout the runner reads) from GLSL source, after the
// rewrite of loose uniforms; false with a message when the source cannot be reflected.
struct ShaderStages {
    std::vector<uint8_t> vertex, pixel;
    std::vector<std::string> attributes;
};
bool BuildShaderStages(const ShaderAsset& shader, ShaderStages& out, std::string& error);

} // namespace kiln
