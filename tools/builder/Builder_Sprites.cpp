/*
 * Prepares sprite data and writes the SPRT chunk. MakeMasks and AddSpriteFrames work on the same
 * RGBA frames: the first sets the frame count, masks and box, the second packs the pictures on a
 * texture page and records their page entries. SkeletonBlock and VectorRecord build byte blocks
 * that a sprite carries as they are. WriteSPRT then writes each present sprite in the form its
 * layout and kind ask for, turning page entry indices into label references, so the build state
 * must hold the page entry labels before it runs.
 */
#include "builder/Builder_Sprites.h"
#include "builder/Builder_Sequences.h"
#include "builder/GameData.h"
#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kiln {

// Makes one bit mask per frame and a union of them all in a single pass, while widening the box
// around the solid pixels. Masks already on the sprite are replaced.
void MakeMasks(SpriteDesc& s, const std::vector<std::vector<uint8_t>>& frames) {
    s.frameCount = static_cast<int32_t>(frames.size());
    // Rows are padded to whole bytes: a width of 10 gives (10 + 7) / 8 = 2 bytes per row.
    const size_t stride = (static_cast<size_t>(s.width) + 7) / 8;
    s.masks.clear();
    // The box starts inside out, so the first solid pixel sets all four sides; r still at -1
    // afterwards means that no pixel was solid.
    int32_t l = s.width, t = s.height, r = -1, b = -1;
    std::vector<uint8_t> all(stride * static_cast<size_t>(s.height), 0);
    for (const std::vector<uint8_t>& rgba : frames) {
        std::vector<uint8_t> mask(stride * static_cast<size_t>(s.height), 0);
        for (int32_t y = 0; y < s.height; ++y)
            for (int32_t x = 0; x < s.width; ++x) {
                size_t at =
                    (static_cast<size_t>(y) * static_cast<size_t>(s.width) + static_cast<size_t>(x)) * 4 + 3;
                // The offset points at the alpha byte. Pixels past the end of a short frame count
                // as not solid.
                if (at >= rgba.size() || rgba[at] <= s.alphaTolerance) continue;
                // The leftmost pixel is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1 of
                // its row.
                mask[static_cast<size_t>(y) * stride + static_cast<size_t>(x) / 8] |=
                    static_cast<uint8_t>(0x80 >> (x % 8));
                l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
            }
        for (size_t i = 0; i < all.size(); ++i)
            all[i] |= mask[i];
        if (s.separateMasks) s.masks.push_back(std::move(mask));
    }
    if (!s.separateMasks && !frames.empty()) s.masks.push_back(std::move(all));
    // Only precise collision keeps masks. They are dropped this late because the box below still
    // comes from the same scan.
    if (s.collisionKind != 1) s.masks.clear();
    // Mode 0 takes the scanned box, or zeros if nothing was solid; mode 1 takes the whole image;
    // other modes keep the box the caller set.
    if (s.bboxMode == 0) {
        if (r < 0) l = t = r = b = 0;
        s.bboxLeft = l, s.bboxTop = t, s.bboxRight = r, s.bboxBottom = b;
    } else if (s.bboxMode == 1) {
        s.bboxLeft = s.bboxTop = 0, s.bboxRight = s.width - 1, s.bboxBottom = s.height - 1;
    }
}

// Entries are added to those the sprite already has, and the frame count is left alone. WriteSPRT
// goes by that count for bitmap sprites, so it must be set too, as MakeMasks does.
void AddSpriteFrames(GraphicsDesc& g, SpriteDesc& s, const std::vector<std::vector<uint8_t>>& frames) {
    if (frames.empty() || s.width <= 0 || s.height <= 0) return;
    const int32_t n = static_cast<int32_t>(frames.size());
    // 200 frames of width 100 give 8192 / 100 = 81 across and (200 + 80) / 81 = 3 down. A frame
    // wider than 8192 divides to 0, which the clamp raises to one per row. The early return keeps
    // the division and the clamp's upper bound valid.
    const int32_t across = std::clamp(8192 / s.width, 1, n), down = (n + across - 1) / across;
    // The product is taken in 64 bits so that a large height cannot overflow before the
    // comparison.
    if (static_cast<int64_t>(s.height) * down > 16384) throw std::runtime_error(s.name + ": too many frames");
    Image page;
    page.width = s.width * across, page.height = s.height * down;
    page.rgba.assign(static_cast<size_t>(page.width) * static_cast<size_t>(page.height) * 4, 0);
    // The entries need the page's index before the page exists, so nothing else may add a page
    // until the push at the end.
    const uint32_t pageIndex = static_cast<uint32_t>(g.pages.size());
    for (int32_t i = 0; i < n; ++i) {
        Image frame{s.width, s.height, frames[static_cast<size_t>(i)]};
        // Short frames are filled up with transparent pixels and long ones cut to size.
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
        // Each byte is the text byte plus the key, modulo 256. The key steps without regard to the
        // text: 0x5B is followed by 0x5B * 0x5C = 0x20B4, cut to 0xB4. The texts get no terminator
        // or padding, so the page words after them may start at any byte.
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

// Builds the record front to back: header, shapes, bitmaps, then frames of placed objects. Numbers
// are stored low byte first, and the version decides which optional words appear.
std::vector<uint8_t> VectorRecord(const VectorDesc& v) {
    std::vector<uint8_t> out;
    auto u32 = [&](uint32_t x) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(x >> (8 * i)));
    };
    auto f32 = [&](float f) {
        uint32_t bits;
        memcpy(&bits, &f, 4);
        u32(bits);
    };
    auto floats = [&](const std::vector<float>& list) {
        for (float f : list)
            f32(f);
    };
    // Indices are held in 16 bits but stored as full words.
    auto indices = [&](const std::vector<uint16_t>& list) {
        for (uint16_t i : list)
            u32(i);
    };
    u32(0x80000000u); // a version follows, no JPEG tables
    u32(static_cast<uint32_t>(v.version));
    u32(static_cast<uint32_t>(v.shapes.size() + v.bitmaps.size()));
    for (size_t i = 0; i < v.shapes.size(); ++i) {
        const VectorShapeDesc& shape = v.shapes[i];
        // A shape's id is its position. Bitmap ids are written as the caller gives them, so they
        // must carry on from the number of shapes.
        u32(1), u32(static_cast<uint32_t>(i));
        for (int b = 0; b < 4; ++b)
            f32(0);
        u32(1); // one subshape
        u32(static_cast<uint32_t>(shape.fills.size()));
        u32(static_cast<uint32_t>(shape.lineColours.size()));
        u32(static_cast<uint32_t>(shape.meshes.size()));
        // Solid fills add a colour; gradients and bitmaps share the matrix and the three zero
        // words after it; any other type is the type word alone.
        for (const VectorFillDesc& f : shape.fills) {
            u32(static_cast<uint32_t>(f.type));
            if (f.type == 1) {
                u32(f.colour);
            } else if (f.type == 2 || f.type == 3) {
                if (f.type == 2) {
                    u32(static_cast<uint32_t>(f.gradientKind));
                    if (v.version >= 8) u32(0xFFFFFFFFu); // no page entry
                } else {
                    u32(static_cast<uint32_t>(f.bitmapMode));
                    u32(static_cast<uint32_t>(f.bitmapId));
                }
                for (float m : f.matrix)
                    f32(m);
                u32(0), u32(0), u32(0);
                if (f.type == 2) {
                    u32(static_cast<uint32_t>(f.stops.size()));
                    for (const auto& stop : f.stops)
                        u32(static_cast<uint32_t>(stop.first)), u32(stop.second);
                }
            }
        }
        for (uint32_t c : shape.lineColours)
            u32(c);
        for (const VectorMeshDesc& m : shape.meshes) {
            u32(0), u32(static_cast<uint32_t>(m.fill)), u32(static_cast<uint32_t>(m.line));
            // Counts are in points, triangles and edges, while the lists are written whole: 8
            // floats are announced as 4 points. A list that is not made of full pairs or triples
            // would put everything after it out of step.
            u32(static_cast<uint32_t>(m.fillPoints.size() / 2)), u32(0);
            u32(static_cast<uint32_t>(m.fillTriangles.size() / 3));
            u32(static_cast<uint32_t>(m.linePoints.size() / 2));
            u32(static_cast<uint32_t>(m.lineTriangles.size() / 3));
            if (v.version >= 5) {
                u32(static_cast<uint32_t>(m.fillRimEdges.size() / 2));
                u32(static_cast<uint32_t>(m.fillRimOffsets.size() / 2));
            }
            if (v.version >= 6) u32(0), u32(0);
            floats(m.fillPoints);
            indices(m.fillTriangles);
            floats(m.linePoints);
            indices(m.lineTriangles);
            if (v.version >= 5) {
                indices(m.fillRimEdges);
                floats(m.fillRimOffsets);
            }
        }
    }
    for (const VectorBitmapDesc& b : v.bitmaps) {
        u32(2), u32(static_cast<uint32_t>(b.id));
        u32(static_cast<uint32_t>(b.kind)), u32(static_cast<uint32_t>(b.width)),
            u32(static_cast<uint32_t>(b.height));
        // From version 8 a zero word takes the place of the block sizes and data.
        if (v.version >= 8) {
            u32(0);
            continue;
        }
        // All three sizes come first, then the blocks back to back.
        for (const std::vector<uint8_t>& block : b.blocks)
            u32(static_cast<uint32_t>(block.size()));
        for (const std::vector<uint8_t>& block : b.blocks)
            out.insert(out.end(), block.begin(), block.end());
        // Block data can have any length, so zeros bring the record back to a multiple of 4 bytes
        // before the next word.
        while (out.size() % 4)
            out.push_back(0);
    }
    u32(0), u32(static_cast<uint32_t>(v.frames.size()));
    // The same box serves the whole record, each frame and each object.
    for (float b : v.box)
        f32(b);
    u32(0), u32(0), u32(0); // no masks
    for (const std::vector<VectorObjectDesc>& frame : v.frames) {
        u32(static_cast<uint32_t>(frame.size()));
        for (float b : v.box)
            f32(b);
        for (const VectorObjectDesc& o : frame) {
            u32(o.draw), u32(static_cast<uint32_t>(o.item)), u32(static_cast<uint32_t>(o.depth));
            u32(static_cast<uint32_t>(o.clipDepth));
            // Entries 0 and 2 trade places on the way out: {10, 20, 30, 40} is written as 30, 20,
            // 10, 40. The add values below follow the same order.
            for (int k : {2, 1, 0, 3})
                u32(static_cast<uint32_t>(o.multiply[k]));
            for (int k : {2, 1, 0, 3})
                u32(static_cast<uint32_t>(o.add[k]));
            for (float b : v.box)
                f32(b);
            for (float m : o.matrix)
                f32(m);
            u32(0), u32(0), u32(0);
        }
    }
    return out;
}

void WriteSPRT(DataFileWriter& w, const GameDescription& g, BuildState& state) {
    if (g.sprites.empty()) return;
    w.Chunk("SPRT", [&](DataFileWriter& w) {
        w.ResourceList(
            g.sprites.size(), [&](size_t i) { return g.sprites[i].present; },
            [&](DataFileWriter& w, size_t i) {
                const SpriteDesc& s = g.sprites[i];
                // Labels let the header refer to blocks that come at the end of the entry, where
                // they are bound.
                DataFileWriter::Label nine = s.hasNineSlice ? w.NewLabel() : DataFileWriter::kNoLabel;
                DataFileWriter::Label ownSequence = s.sequence ? w.NewLabel() : DataFileWriter::kNoLabel;
                w.StringRef(s.name);
                // The box goes out as left, right, bottom, top, which is not the order of the
                // struct's fields.
                for (int32_t v : {s.width, s.height, s.bboxLeft, s.bboxRight, s.bboxBottom, s.bboxTop})
                    w.S32(v);
                w.U32(s.transparent), w.U32(s.smooth), w.U32(s.preload);
                w.S32(s.bboxMode), w.S32(s.collisionKind), w.S32(s.originX), w.S32(s.originY);
                if (!s.vectorRecord.empty() && s.layout < 1)
                    throw std::runtime_error("vector sprite " + s.name + " needs a versioned layout");
                // The vector branch below leaves before the nine-slice block is reached, so the
                // combination is refused here.
                if (!s.vectorRecord.empty() && s.hasNineSlice)
                    throw std::runtime_error("vector sprite " + s.name + " cannot have a nine-slice");
                // The word at this place depends on the layout: the frame count itself, 0 with the
                // count after it, or -1 followed by the layout number.
                if (s.layout < 0) {
                    w.S32(s.frameCount);
                } else if (s.layout == 0) {
                    w.S32(0);
                    w.S32(s.frameCount);
                } else {
                    w.S32(-1);
                    w.S32(s.layout);
                    w.S32(s.vectorRecord.empty() ? s.kind : 1); // bitmap, vector or skeleton kind
                    w.F32(s.speed);
                    w.S32(s.speedType);
                    // From layout 2 the sequence word is there even without a sequence, which
                    // keeps the later fields in place.
                    if (s.layout >= 2 && s.sequence)
                        w.LabelRef(ownSequence);
                    else if (s.layout >= 2)
                        w.U32(0); // no sequence
                    if (s.layout >= 3) w.LabelRef(nine);
                    // The vector record stands in place of the frame count, page entries and
                    // masks, so the entry ends with it.
                    if (!s.vectorRecord.empty()) {
                        w.U32(1); // a format without page entries of its own
                        w.Bytes(s.vectorRecord.data(), s.vectorRecord.size());
                        w.Align(4);
                        return;
                    }
                    if (s.kind != 2) w.S32(s.frameCount);
                }
                const bool skeleton = s.layout >= 1 && s.kind == 2;
                if (skeleton) w.U32(static_cast<uint32_t>(s.frameEntries.size())); // atlas pages
                // A skeleton lists exactly its atlas pages. Others list one word per frame: a
                // count of 5 with 3 entries gives 3 references and 2 zeros, and a negative count
                // lists none.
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
                    // Only the number of masks is written, not their sizes. MakeMasks gives each
                    // one the row bytes times the height, so a 10 x 4 sprite has masks of 2 * 4 =
                    // 8 bytes; masks filled by hand need the same size.
                    w.S32(static_cast<int32_t>(s.masks.size()));
                    for (const std::vector<uint8_t>& m : s.masks)
                        w.Bytes(m.data(), m.size());
                }
                // Masks and skeleton blocks can end inside a word, and what follows is made of
                // whole words.
                w.Align(4);
                if (s.layout >= 3 && s.hasNineSlice) {
                    w.Bind(nine);
                    const NineSliceDesc& n = s.nineSlice;
                    for (int32_t v : {n.left, n.top, n.right, n.bottom, static_cast<int32_t>(n.enabled)})
                        w.S32(v);
                    for (int32_t m : n.tileModes)
                        w.S32(m);
                }
                // This must stay the same test as the one that wrote the reference in the header,
                // so that the label is bound when it was used.
                if (s.layout >= 2 && s.sequence) {
                    w.Bind(ownSequence);
                    w.U32(0); // a word the runner does not read
                    WriteSequenceRecord(w, *s.sequence);
                    w.Align(4);
                }
            });
    });
}

} // namespace kiln
