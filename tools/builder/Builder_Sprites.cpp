#include "builder/Builder_Sprites.h"
#include "builder/GameData.h"
#include <algorithm>
#include <png.h>

namespace kiln {

void MakeMasks(SpriteDesc& s, const std::vector<std::vector<uint8_t>>& frames) {
    s.frameCount = static_cast<int32_t>(frames.size());
    const size_t stride = (static_cast<size_t>(s.width) + 7) / 8;
    s.masks.clear();
    int32_t l = s.width, t = s.height, r = -1, b = -1;
    std::vector<uint8_t> all(stride * static_cast<size_t>(s.height), 0);
    for (const std::vector<uint8_t>& rgba : frames) {
        std::vector<uint8_t> mask(stride * static_cast<size_t>(s.height), 0);
        for (int32_t y = 0; y < s.height; ++y)
            for (int32_t x = 0; x < s.width; ++x) {
                size_t at =
                    (static_cast<size_t>(y) * static_cast<size_t>(s.width) + static_cast<size_t>(x)) * 4 + 3;
                if (at >= rgba.size() || rgba[at] <= s.alphaTolerance) continue;
                mask[static_cast<size_t>(y) * stride + static_cast<size_t>(x) / 8] |=
                    static_cast<uint8_t>(0x80 >> (x % 8));
                l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
            }
        for (size_t i = 0; i < all.size(); ++i)
            all[i] |= mask[i];
        if (s.separateMasks) s.masks.push_back(std::move(mask));
    }
    if (!s.separateMasks && !frames.empty()) s.masks.push_back(std::move(all));
    if (s.collisionKind != 1) s.masks.clear();
    if (s.bboxMode == 0) {
        if (r < 0) l = t = r = b = 0;
        s.bboxLeft = l, s.bboxTop = t, s.bboxRight = r, s.bboxBottom = b;
    } else if (s.bboxMode == 1) {
        s.bboxLeft = s.bboxTop = 0, s.bboxRight = s.width - 1, s.bboxBottom = s.height - 1;
    }
}

bool ReadPng(const std::string& path, std::vector<uint8_t>& rgba, int32_t& width, int32_t& height,
             std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = path + ": " + image.message;
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    if (image.width > 16384 || image.height > 16384) {
        png_image_free(&image);
        error = path + ": larger than 16384 x 16384";
        return false;
    }
    rgba.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        error = path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    width = static_cast<int32_t>(image.width);
    height = static_cast<int32_t>(image.height);
    return true;
}

void WriteSPRT(DataFileWriter& w, const GameDescription& g, BuildState&) {
    if (g.sprites.empty()) return;
    w.Chunk("SPRT", [&](DataFileWriter& w) {
        w.ResourceList(
            g.sprites.size(), [&](size_t i) { return g.sprites[i].present; },
            [&](DataFileWriter& w, size_t i) {
                const SpriteDesc& s = g.sprites[i];
                DataFileWriter::Label nine = s.hasNineSlice ? w.NewLabel() : DataFileWriter::kNoLabel;
                w.StringRef(s.name);
                for (int32_t v : {s.width, s.height, s.bboxLeft, s.bboxRight, s.bboxBottom, s.bboxTop})
                    w.S32(v);
                w.U32(s.transparent), w.U32(s.smooth), w.U32(s.preload);
                w.S32(s.bboxMode), w.S32(s.collisionKind), w.S32(s.originX), w.S32(s.originY);
                if (s.layout < 0) {
                    w.S32(s.frameCount);
                } else if (s.layout == 0) {
                    w.S32(0);
                    w.S32(s.frameCount);
                } else {
                    w.S32(-1);
                    w.S32(s.layout);
                    w.S32(0); // bitmap kind
                    w.F32(s.speed);
                    w.S32(s.speedType);
                    if (s.layout >= 2) w.U32(0); // no sequence
                    if (s.layout >= 3) w.LabelRef(nine);
                    w.S32(s.frameCount);
                }
                w.Zeros(4 * static_cast<size_t>(s.frameCount)); // page entries: none yet
                w.S32(static_cast<int32_t>(s.masks.size()));
                for (const std::vector<uint8_t>& m : s.masks)
                    w.Bytes(m.data(), m.size());
                w.Align(4);
                if (s.layout >= 3 && s.hasNineSlice) {
                    w.Bind(nine);
                    const NineSliceDesc& n = s.nineSlice;
                    for (int32_t v : {n.left, n.top, n.right, n.bottom, static_cast<int32_t>(n.enabled)})
                        w.S32(v);
                    for (int32_t m : n.tileModes)
                        w.S32(m);
                }
            });
    });
}

} // namespace kiln
