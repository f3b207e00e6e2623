#include "builder/Builder_Sprites.h"
#include "builder/GameData.h"
#include <algorithm>
#include <stdexcept>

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

void AddSpriteFrames(GraphicsDesc& g, SpriteDesc& s, const std::vector<std::vector<uint8_t>>& frames) {
    if (frames.empty() || s.width <= 0 || s.height <= 0) return;
    const int32_t n = static_cast<int32_t>(frames.size());
    const int32_t across = std::clamp(8192 / s.width, 1, n), down = (n + across - 1) / across;
    if (static_cast<int64_t>(s.height) * down > 16384) throw std::runtime_error(s.name + ": too many frames");
    Image page;
    page.width = s.width * across, page.height = s.height * down;
    page.rgba.assign(static_cast<size_t>(page.width) * static_cast<size_t>(page.height) * 4, 0);
    const uint32_t pageIndex = static_cast<uint32_t>(g.pages.size());
    for (int32_t i = 0; i < n; ++i) {
        Image frame{s.width, s.height, frames[static_cast<size_t>(i)]};
        frame.rgba.resize(static_cast<size_t>(s.width) * static_cast<size_t>(s.height) * 4, 0);
        s.frameEntries.push_back(AddPageEntry(g, pageIndex, (i % across) * s.width, (i / across) * s.height,
                                              frame, false, false, page));
    }
    TexturePage p;
    p.width = static_cast<uint32_t>(page.width), p.height = static_cast<uint32_t>(page.height);
    p.data = EncodePNG(page);
    g.pages.push_back(std::move(p));
}

std::vector<uint8_t> SkeletonBlock(const std::string& json, const std::string& atlas,
                                   const std::vector<std::pair<uint32_t, uint32_t>>& pageSizes) {
    std::vector<uint8_t> b;
    auto word = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    for (uint32_t v : {3u, 0u, static_cast<uint32_t>(json.size()), static_cast<uint32_t>(atlas.size()),
                       static_cast<uint32_t>(pageSizes.size())})
        word(v);
    // A running key from a fixed seed, started again for each text (the runner's seed).
    for (const std::string* text : {&json, &atlas}) {
        uint8_t key = 0x5B;
        for (char c : *text) {
            b.push_back(static_cast<uint8_t>(static_cast<uint8_t>(c) + key));
            key = static_cast<uint8_t>(key * (key + 1));
        }
    }
    for (const auto& [w, h] : pageSizes) {
        word(w);
        word(h);
        word(0);
    }
    return b;
}

void WriteSPRT(DataFileWriter& w, const GameDescription& g, BuildState& state) {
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
                    w.S32(s.kind);
                    w.F32(s.speed);
                    w.S32(s.speedType);
                    if (s.layout >= 2) w.U32(0); // no sequence
                    if (s.layout >= 3) w.LabelRef(nine);
                    if (s.kind != 2) w.S32(s.frameCount);
                }
                const bool skeleton = s.layout >= 1 && s.kind == 2;
                if (skeleton) w.U32(static_cast<uint32_t>(s.frameEntries.size())); // atlas pages
                const size_t listed =
                    skeleton ? s.frameEntries.size() : static_cast<size_t>(std::max(s.frameCount, 0));
                for (size_t f = 0; f < listed; ++f) {
                    if (f >= s.frameEntries.size()) {
                        w.U32(0); // no picture
                    } else if (s.frameEntries[f] < state.pageEntries.size()) {
                        w.LabelRef(state.pageEntries[s.frameEntries[f]]);
                    } else {
                        throw std::runtime_error("sprite " + s.name +
                                                 " names a page entry that does not exist");
                    }
                }
                if (skeleton) {
                    w.Bytes(s.skeletonBlock.data(), s.skeletonBlock.size());
                } else {
                    w.S32(static_cast<int32_t>(s.masks.size()));
                    for (const std::vector<uint8_t>& m : s.masks)
                        w.Bytes(m.data(), m.size());
                }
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
