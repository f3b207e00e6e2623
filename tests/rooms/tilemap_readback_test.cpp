// A tilemap drawn into pixels and read back: the tiles a draw target is handed are painted by a small
// software rasteriser (nearest texel at each pixel centre, the quad's corner coordinates interpolated
// across it), so orientation, borders, animation frames and culling show as pixels. The picture is
// also written as a PNG beside the build for a look.
#include "kiln_test_paths.h"
#include <png.h>
#include <cstdio>
#include <map>
#include "Files/Background/Background_Main.h"
#include "Files/Tilemap/Tilemap_Element.h"
#include "layer_builtins_support.h"

namespace rooms_tilemap_readback_test {

using namespace layer_builtins_test;
// ds_support.h, in the same batch, has a global Call of its own.
using layer_builtins_test::Call;

// Pixels are 0xAABBGGRR.
constexpr uint32_t kBack = 0xFF202020, kBorder = 0xFFFF00FF, kEmpty = 0xFF00FFFF;
constexpr uint32_t kRed = 0xFF0000FF, kBlue = 0xFFFF0000, kGreen = 0xFF00FF00;
constexpr uint32_t kWhite = 0xFFFFFFFF, kBlack = 0xFF000000;

class RasterTarget : public TileDrawTarget {
  public:
    RasterTarget(int32_t w, int32_t h) : width(w), height(h), pixels(static_cast<size_t>(w * h), kBack) {}
    void Quad(const TileQuad& q) override {
        const BackgroundBitmap* tex = textures.count(q.texture) ? textures[q.texture] : nullptr;
        if (!tex) return;
        float x0 = q.x[0], y0 = q.y[0], x1 = q.x[3], y1 = q.y[3];
        for (int32_t py = 0; py < height; ++py)
            for (int32_t px = 0; px < width; ++px) {
                float cx = static_cast<float>(px) + 0.5f, cy = static_cast<float>(py) + 0.5f;
                if (cx < x0 || cx >= x1 || cy < y0 || cy >= y1) continue;
                float u = (cx - x0) / (x1 - x0), v = (cy - y0) / (y1 - y0);
                float s = (1 - v) * ((1 - u) * q.s[0] + u * q.s[1]) + v * ((1 - u) * q.s[2] + u * q.s[3]);
                float t = (1 - v) * ((1 - u) * q.t[0] + u * q.t[1]) + v * ((1 - u) * q.t[2] + u * q.t[3]);
                int32_t sx = static_cast<int32_t>(s), ty = static_cast<int32_t>(t);
                if (sx < 0 || ty < 0 || sx >= tex->width || ty >= tex->height) continue;
                pixels[static_cast<size_t>(py * width + px)] =
                    tex->pixels[static_cast<size_t>(ty * tex->width + sx)];
            }
        ++quads;
    }
    void Part(const TilePart&) override { ++parts; }
    bool ViewRect(float* l, float* t, float* r, float* b) const override {
        *l = 0, *t = 0, *r = static_cast<float>(width), *b = static_cast<float>(height);
        return true;
    }
    uint32_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y * width + x)]; }
    void Clear() { std::fill(pixels.begin(), pixels.end(), kBack); }

    int32_t width, height;
    std::vector<uint32_t> pixels;
    std::map<int32_t, const BackgroundBitmap*> textures;
    int quads = 0, parts = 0;
};

void WritePng(const RasterTarget& img, const char* path) {
    FILE* f = fopen(path, "wb");
    if (!f) return;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(img.width), static_cast<png_uint_32>(img.height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < img.height; ++y)
        png_write_row(png,
                      reinterpret_cast<png_const_bytep>(&img.pixels[static_cast<size_t>(y * img.width)]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
}

// A 12 x 12 tileset image: 4 x 4 tiles with a 1-pixel border, two columns. Tile d has a plain body
// with a white top-left and a black top-right pixel, so every turn of it shows; borders are magenta
// and tile 0 (never drawn) yellow.
class TilemapReadback : public LayerBuiltins {
  protected:
    void SetUp() override {
        LayerBuiltins::SetUp();
        image.width = image.height = 12;
        image.pixels.assign(144, kBorder);
        const uint32_t bodies[4] = {kEmpty, kRed, kBlue, kGreen};
        for (int d = 0; d < 4; ++d) {
            int left = (d % 2) * 6 + 1, top = (d / 2) * 6 + 1;
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    image.pixels[static_cast<size_t>((top + y) * 12 + left + x)] = y == 0 && x == 0 ? kWhite
                                                                                   : y == 0 && x == 3
                                                                                       ? kBlack
                                                                                       : bodies[d];
        }
        // Two animation frames: tile 1 shows 1 then 2, tile 3 shows 3 then nothing.
        CBackground* ts = NewTileset(4, 1, 7, 2, {0, 0, 1, 2, 2, 2, 3, 0});
        tileset = Background_Add(ts, "tsReadback");
        raster.textures[7] = &image;
        g_TileDrawTarget = &raster;
    }

    // The tile drawn with its top-left corner at (x, y): its body everywhere but the two markers,
    // white at `white` and black at `black` (corner numbers 0 top-left, 1 top-right, 2 bottom-left,
    // 3 bottom-right).
    void ExpectTile(int32_t x, int32_t y, uint32_t body, int white, int black, const char* what) {
        for (int ty = 0; ty < 4; ++ty)
            for (int tx = 0; tx < 4; ++tx) {
                int corner = -1;
                if ((tx == 0 || tx == 3) && (ty == 0 || ty == 3))
                    corner = (tx == 3 ? 1 : 0) + (ty == 3 ? 2 : 0);
                uint32_t want = corner == white ? kWhite : corner == black ? kBlack : body;
                ASSERT_EQ(raster.At(x + tx, y + ty), want) << what << " at (" << tx << "," << ty << ")";
            }
    }
    void ExpectBlank(int32_t x, int32_t y, const char* what) {
        for (int ty = 0; ty < 4; ++ty)
            for (int tx = 0; tx < 4; ++tx)
                ASSERT_EQ(raster.At(x + tx, y + ty), kBack) << what << " at (" << tx << "," << ty << ")";
    }

    BackgroundBitmap image;
    RasterTarget raster{24, 12};
    int32_t tileset = -1;
};

TEST_F(TilemapReadback, EveryTurnOfATileFrameAndCellReadsBack) {
    std::string made =
        Call("layer_tilemap_create", {Str("Glow"), Num(0), Num(0), Num(tileset), Num(5), Num(2)});
    ASSERT_EQ(made.substr(0, 11), "ref100000c:");
    int32_t map = std::stoi(made.substr(11));
    const uint32_t M = TILE_MIRROR, F = TILE_FLIP, R = TILE_ROTATE;
    const uint32_t row0[5] = {1, 1 | M, 1 | F, 1 | R, 1 | M | F | R};
    const uint32_t row1[5] = {2, 3, 0, 3 | 0x08000000, 0x7FFFF};
    for (int cx = 0; cx < 5; ++cx) {
        ASSERT_EQ(Call("tilemap_set", {Handle(map), Num(row0[cx]), Num(cx), Num(0)}), "true");
        if (row1[cx] != 0x7FFFF) {
            ASSERT_EQ(Call("tilemap_set", {Handle(map), Num(row1[cx]), Num(cx), Num(1)}), "true");
        }
    }
    // An index past the tileset only gets in through tilemap_clear; it draws nothing.
    auto* e = static_cast<CLayerTilemapElement*>(Layer_FindElement(room, map));
    ASSERT_NE(e, nullptr);
    e->cells[9] = 0x7FFFF;

    Call("draw_tilemap", {Handle(map), Num(2), Num(2)});
    WritePng(raster, KILN_BINARY_DIR "/tilemap_readback.png");
    // Body colour (0: nothing drawn) and the corners of the white and black markers of every cell.
    const struct {
        uint32_t body;
        int white, black;
        const char* what;
    } cells[10] = {
        {kRed, 0, 1, "upright"},
        {kRed, 1, 0, "mirrored"},
        {kRed, 2, 3, "flipped"},
        {kRed, 1, 3, "turned a quarter clockwise"},
        {kRed, 2, 0, "mirrored, flipped and turned"},
        {kBlue, 0, 1, "tile 2"},
        {kGreen, 0, 1, "tile 3"},
        {0, 0, 0, "the empty tile"},
        {kGreen, 0, 1, "bits 19-27 are not part of the index"},
        {0, 0, 0, "an index past the tileset"},
    };
    for (int k = 0; k < 10; ++k) {
        int32_t x = 2 + (k % 5) * 4, y = 2 + (k / 5) * 4;
        if (cells[k].body)
            ExpectTile(x, y, cells[k].body, cells[k].white, cells[k].black, cells[k].what);
        else
            ExpectBlank(x, y, cells[k].what);
    }
    // No border pixel of the tileset bleeds into any tile.
    for (uint32_t p : raster.pixels)
        ASSERT_NE(p, kBorder);
    EXPECT_EQ(raster.quads, 8);
    EXPECT_EQ(raster.parts, 0);

    // Frame 1 of the animation: tile 1 shows tile 2's image, tile 3 shows nothing; the tilemap's
    // own mask takes the mirror bit off every cell. A frame left from a tileset with more frames per
    // tile (3 here) wraps round to 1 rather than showing the next tile's frames.
    raster.Clear();
    raster.quads = 0;
    e->frame = 3.75f;
    Call("tilemap_set_mask", {Handle(map), Num(0x7FFFFFFF & ~M)});
    Call("draw_tilemap", {Handle(map), Num(2), Num(2)});
    WritePng(raster, KILN_BINARY_DIR "/tilemap_readback_frame1.png");
    ExpectTile(2, 2, kBlue, 0, 1, "frame 1 of tile 1");
    ExpectTile(6, 2, kBlue, 0, 1, "mirror masked away");
    ExpectTile(14, 2, kBlue, 1, 3, "turned");
    ExpectTile(2, 6, kBlue, 0, 1, "tile 2 at frame 1");
    ExpectBlank(6, 6, "tile 3 at frame 1");
    EXPECT_EQ(raster.quads, 6);

    // A single tile at a frame past the tile's frames wraps round: frame 3 is frame 1.
    raster.Clear();
    Call("draw_tile", {Num(tileset), Num(1 | F), Num(3), Num(0), Num(0)});
    ExpectTile(0, 0, kBlue, 2, 3, "draw_tile, flipped, frame 3");
}

} // namespace rooms_tilemap_readback_test
