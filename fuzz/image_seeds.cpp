// Writes seeds for the image decoder targets and the graphics chunk target:
//   fuzz_image_seeds <corpus folder>  fills image_png, image_jpeg, image_gif, image_qoif, image_dds
//   and graphics_chunks with builder-made images and a builder-made data file.
#include "builder/GameData.h"
#include "support/image_files.h"
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {
// A path that cannot be opened is skipped without a message, so main still returns 0 with that
// seed missing.
void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// Pixels are computed from their row-major index i, with red and green cut to a byte. Pixel 10 is
// 70, 3, 200, 255; at pixel 37 red wraps from 259 to 3. Alpha is 0 at each i divisible by 9,
// starting with the first pixel, and 255 elsewhere.
kiln::Image Pattern(int w, int h) {
    kiln::Image img;
    img.width = w;
    img.height = h;
    for (int i = 0; i < w * h; ++i) {
        uint8_t px[4] = {static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i / 3),
                         static_cast<uint8_t>(i % 11 * 20), static_cast<uint8_t>(i % 9 ? 255 : 0)};
        img.rgba.insert(img.rgba.end(), px, px + 4);
    }
    return img;
}

// Copies the first three bytes of each four-byte pixel, dropping alpha: a 13 by 7 image goes from
// 364 bytes to 273.
std::vector<uint8_t> Jpeg(const kiln::Image& img) {
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < img.rgba.size(); i += 4)
        rgb.insert(rgb.end(), &img.rgba[i], &img.rgba[i] + 3);
    return test_images::EncodeJPEG(3, img.width, img.height, rgb.data());
}

// Indices run 0 to 3 in diagonal bands; x 3, y 2 gives 5 % 4 = 1.
std::vector<uint8_t> Gif(int w, int h) {
    std::vector<uint8_t> indices;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            indices.push_back(static_cast<uint8_t>((x + y) % 4));
    return test_images::EncodeGIF(w, h, indices.data(), 3);
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_image_seeds <corpus folder>\n");
        return 2;
    }
    std::string dir = argv[1];
    // Results are ignored, so folders left by an earlier run do no harm. mkdir makes one level
    // only: the corpus folder itself must already exist.
    for (const char* sub :
         {"image_png", "image_jpeg", "image_gif", "image_qoif", "image_dds", "graphics_chunks"})
        mkdir((dir + "/" + sub).c_str(), 0755);
    kiln::Image small = Pattern(13, 7);
    Write(dir + "/image_png/rgba.png", kiln::EncodePNG(small));
    Write(dir + "/image_jpeg/rgb.jpg", Jpeg(small));
    Write(dir + "/image_gif/four.gif", Gif(9, 5));
    Write(dir + "/image_qoif/plain.qoif", kiln::EncodeQOIF(small, false));
    Write(dir + "/image_qoif/wrapped.qoif", kiln::EncodeQOIF(small, true));
    // DXT5 packs blocks of 4 by 4 pixels, so 8 by 8 makes four whole blocks, which 13 by 7 would
    // not.
    Write(dir + "/image_dds/dxt5.dds", kiln::EncodeDDS(Pattern(8, 8)));

    kiln::GameDescription g;
    kiln::GraphicsDesc& gr = g.graphics;
    kiln::Image page = kiln::Image{16, 16, std::vector<uint8_t>(16 * 16 * 4, 0)};
    gr.pages.push_back({});
    gr.pages[0].width = gr.pages[0].height = 16;
    // The 13 by 7 image fits the 16 by 16 page. The page is encoded after this call, as encoding
    // it earlier would miss anything the call writes into it.
    kiln::AddPageEntry(gr, 0, 0, 0, small, true, false, page);
    gr.pages[0].data = kiln::EncodeRAW(page, false);
    kiln::TexturePage external;
    external.width = external.height = 4;
    external.external = true;
    gr.pages.push_back(external);
    gr.groups.push_back({"__ZP__default", "", "", 0, {0}, {}, {}, {}});
    gr.groups.push_back({"extra", "dir", ".png", 1, {1}, {2, 3}, {}, {}});
    gr.embedded.push_back({"pt_fallbacktexture", 0});
    gr.shaders.push_back(
        {"plain", 3,
         "#version 330 core\nuniform mat4 kw_Matrices[5];\nuniform vec2 u_v[3];\nin vec3 "
         "in_Position;\nvoid main() { gl_Position = kw_Matrices[4] * vec4(in_Position, 1.0); }\n",
         "#version 330 core\nuniform sampler2D kw_BaseTexture;\nout vec4 c;\nvoid main() { c = "
         "vec4(1.0); }\n",
         "", ""});
    // The reverse of the shader before it: empty sources and an error text, so the seed holds both
    // forms.
    gr.shaders.push_back({"failed", 3, "", "", "vertex stage: error", ""});
    Write(dir + "/graphics_chunks/game.win", kiln::BuildDataFile(g));
    return 0;
}
