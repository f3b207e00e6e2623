/*
 * Serialises rooms and backgrounds into their chunks and packs tile cells into a run-length
 * stream. A room is a fixed header of values and offsets, followed by the blocks those offsets
 * lead to: old backgrounds and tiles, views, instances, layers and sequences. Nearly every offset
 * is a label referenced first and bound when its block is reached, so blocks can have any length.
 * Layers share a common head and then branch by kind, and tilemap layers call the cell encoder
 * unless they bring a finished stream.
 */
#include "builder/Builder_Rooms.h"
#include <cstring>

namespace kiln {

namespace {

using Label = DataFileWriter::Label;

// A list of count offsets to records written after it by `record`; returns after the last record.
template <class Record>
void OffsetList(DataFileWriter& w, size_t count, Record record, bool signedCount = false) {
    if (signedCount)
        w.S32(static_cast<int32_t>(count));
    else
        w.U32(static_cast<uint32_t>(count));
    // All offsets are written before the first record, so a reader can reach record k without
    // walking the earlier ones. A count of zero leaves just the count word.
    std::vector<Label> labels;
    for (size_t k = 0; k < count; ++k) {
        labels.push_back(w.NewLabel());
        w.LabelRef(labels.back());
    }
    for (size_t k = 0; k < count; ++k) {
        w.Bind(labels[k]);
        record(k);
    }
}

// Presence is passed separately from the text, so a caller can tell an empty string from none;
// layer names use this through their named flag.
void OptionalString(DataFileWriter& w, const std::string& text, bool present) {
    if (present)
        w.StringRef(text);
    else
        w.U32(0);
}

// The common start of sprite, sequence and particle placements. Callers append what differs: four
// more fields for sprites and sequences, the angle alone for particles.
void WritePlaced(DataFileWriter& w, const PlacedAssetDesc& a) {
    OptionalString(w, a.name, !a.name.empty());
    w.S32(a.asset);
    w.S32(a.x);
    w.S32(a.y);
    w.F32(a.xscale);
    w.F32(a.yscale);
    w.U32(a.colour);
}

// The body after the common head has no length of its own, so a reader depends on the kind written
// here to know what follows. The kind and the member filled in must agree.
void WriteLayer(DataFileWriter& w, const LayerDesc& l) {
    OptionalString(w, l.name, l.named);
    w.S32(l.id);
    w.S32(static_cast<int32_t>(l.kind));
    w.S32(l.depth);
    w.F32(l.x);
    w.F32(l.y);
    w.F32(l.hspeed);
    w.F32(l.vspeed);
    w.U32(l.visible);
    w.U32(l.effectEnabled);
    OptionalString(w, l.effectType, !l.effectType.empty());
    w.S32(static_cast<int32_t>(l.properties.size()));
    // Properties are stored inline, one after another, without an offset table.
    for (const EffectPropertyDesc& p : l.properties) {
        w.S32(p.type);
        OptionalString(w, p.name, !p.name.empty());
        w.StringRef(p.value);
    }
    switch (l.kind) {
    case LayerKind::Background: {
        const BackgroundLayerDesc& b = l.background;
        w.U32(b.visible);
        w.U32(b.foreground);
        w.S32(b.sprite);
        w.U32(b.htiled);
        w.U32(b.vtiled);
        w.U32(b.stretch);
        w.U32(b.colour);
        w.F32(b.imageIndex);
        w.F32(b.imageSpeed);
        w.S32(b.speedType);
        break;
    }
    case LayerKind::Instances:
        w.S32(static_cast<int32_t>(l.instances.size()));
        for (int32_t id : l.instances)
            w.S32(id);
        break;
    case LayerKind::Assets: {
        // The order of the offsets is tiles, sprites, sequences, particles. All four lists are
        // written even when empty, so each label gets bound.
        Label lists[4] = {w.NewLabel(), w.NewLabel(), w.NewLabel(), w.NewLabel()};
        for (Label list : lists)
            w.LabelRef(list);
        w.Bind(lists[0]);
        OffsetList(
            w, l.tiles.size(),
            [&](size_t k) {
                const TileAssetDesc& t = l.tiles[k];
                for (int32_t v : {t.x, t.y, t.sprite, t.left, t.top, t.width, t.height})
                    w.S32(v);
                // Tiles do not use WritePlaced: they have a source rectangle and these eight zero
                // bytes ahead of the scale.
                w.Zeros(8);
                w.F32(t.xscale);
                w.F32(t.yscale);
                w.U32(t.colour);
            },
            true);
        // Sprites and sequences share their record: playback, then frame or head, then angle.
        for (int k = 0; k < 2; ++k) {
            // k = 0 writes the sprites at lists[1] and k = 1 the sequences at lists[2].
            const std::vector<PlacedAssetDesc>& list = k == 0 ? l.sprites : l.sequences;
            w.Bind(lists[1 + k]);
            OffsetList(
                w, list.size(),
                [&](size_t i) {
                    const PlacedAssetDesc& a = list[i];
                    WritePlaced(w, a);
                    w.F32(a.speed);
                    w.S32(a.speedType);
                    w.F32(a.position);
                    w.F32(a.angle);
                },
                true);
        }
        w.Bind(lists[3]);
        OffsetList(
            w, l.particles.size(),
            [&](size_t k) {
                WritePlaced(w, l.particles[k]);
                w.F32(l.particles[k].angle);
            },
            true);
        break;
    }
    case LayerKind::Tilemap: {
        const TilemapLayerDesc& t = l.tilemap;
        w.S32(t.tileset);
        w.S32(t.width);
        w.S32(t.height);
        // A ready-made stream takes precedence and the cells are then ignored. Neither is compared
        // with width and height here, so the caller must supply matching data.
        std::vector<uint8_t> stream = t.stream.empty() ? EncodeTileCells(t.cells) : t.stream;
        w.Bytes(stream.data(), stream.size());
        // The stream can have any byte length: a single run takes 5 bytes and is padded to 8 here,
        // so that what follows starts aligned.
        w.Align(4);
        break;
    }
    // Effect layers have no body; their type and properties are already in the common head.
    case LayerKind::Effect:
        break;
    }
}

// Writes the header in a fixed order, then binds each block. The offsets noted at the right hold
// only while no header field is added, dropped or made conditional.
void WriteRoom(DataFileWriter& w, const RoomDesc& r) {
    Label backgrounds = w.NewLabel(), views = w.NewLabel(), insts = w.NewLabel(), tiles = w.NewLabel();
    Label layers = w.NewLabel(), sequences = w.NewLabel();
    w.StringRef(r.name);                              // 0x00
    OptionalString(w, r.caption, !r.caption.empty()); // 0x04
    w.U32(r.width);                                   // 0x08
    w.U32(r.height);                                  // 0x0C
    w.U32(r.speed);                                   // 0x10
    w.U32(r.persistent);                              // 0x14
    w.U32(r.colour);                                  // 0x18
    w.U32(r.showColour);                              // 0x1C
    w.S32(r.creationCode);                            // 0x20
    // Bit 2 is inverted: it is set when the display buffer is not cleared. Views enabled, view
    // background cleared and display buffer cleared give 3; with room version 2 the stored word is
    // 0x00020003.
    uint32_t flags =
        (r.viewsEnabled ? 1u : 0u) | (r.clearViewBackground ? 2u : 0u) | (r.clearDisplayBuffer ? 0u : 4u);
    w.U32(flags | (static_cast<uint32_t>(static_cast<uint16_t>(r.version)) << 16)); // 0x24
    w.LabelRef(backgrounds);                                                        // 0x28
    w.LabelRef(views);                                                              // 0x2C
    w.LabelRef(insts);                                                              // 0x30
    w.LabelRef(tiles);                                                              // 0x34
    w.U32(r.physics);                                                               // 0x38
    w.Zeros(16);                                                                    // 0x3C
    w.F32(r.gravityX);                                                              // 0x4C
    w.F32(r.gravityY);                                                              // 0x50
    w.F32(r.pixelsToMetres);                                                        // 0x54
    // Layers need room version 2 and sequences version 3. Older rooms store zero in these two
    // words, which keeps the header the same size for every version.
    if (r.version >= 2)
        w.LabelRef(layers); // 0x58
    else
        w.U32(0);
    if (r.version >= 3)
        w.LabelRef(sequences); // 0x5C
    else
        w.U32(0);
    // The old background and tile lists: the runner only counts their entries.
    for (auto [label, count] : {std::pair{backgrounds, r.oldBackgrounds}, std::pair{tiles, r.oldTiles}}) {
        w.Bind(label);
        w.U32(count);
        // Zero words stand where the entry offsets would be, so a count of 3 is followed by three
        // zeros and no records.
        for (uint32_t k = 0; k < count; ++k)
            w.U32(0);
    }
    w.Bind(views);
    OffsetList(w, r.views.size(), [&](size_t k) {
        const RoomViewDesc& v = r.views[k];
        w.U32(v.visible);
        for (int32_t x : {v.x, v.y, v.width, v.height, v.portX, v.portY, v.portWidth, v.portHeight, v.hborder,
                          v.vborder, v.hspeed, v.vspeed, v.object})
            w.S32(x);
    });
    w.Bind(insts);
    OffsetList(w, r.instances.size(), [&](size_t k) {
        const RoomInstanceDesc& in = r.instances[k];
        w.S32(in.x);
        w.S32(in.y);
        w.S32(in.object);
        w.S32(in.id);
        w.S32(in.creationCode);
        w.F32(in.xscale);
        w.F32(in.yscale);
        w.F32(in.imageSpeed);
        w.S32(in.imageIndex);
        w.U32(in.colour);
        w.F32(in.angle);
        w.S32(in.preCreateCode);
    });
    // The label is bound for old rooms too, though their header does not reference it and no list
    // follows.
    w.Bind(layers);
    if (r.version >= 2)
        OffsetList(
            w, r.layers.size(), [&](size_t k) { WriteLayer(w, r.layers[k]); }, true);
    w.Bind(sequences);
    if (r.version >= 3) {
        // Sequences are plain values after a count, not an offset list like the layers.
        w.S32(static_cast<int32_t>(r.sequences.size()));
        for (int32_t s : r.sequences)
            w.S32(s);
    }
}

} // namespace

// The stream is made of packets. A first byte with the top bit set means a run: its low seven bits
// are the length minus one, and one 4-byte cell follows. Otherwise the byte is a count of cells
// that follow literally. The cells 5, 5, 5, 7, 8 become 0x82 and 5, then 0x02, 7 and 8: 14 bytes
// instead of 20. No cells give an empty stream.
std::vector<uint8_t> EncodeTileCells(const std::vector<uint32_t>& cells) {
    std::vector<uint8_t> out;
    auto put = [&](uint32_t v) {
        uint8_t b[4];
        memcpy(b, &v, 4);
        out.insert(out.end(), b, b + 4);
    };
    size_t i = 0;
    while (i < cells.size()) {
        size_t run = 1;
        // The limit of 128 lets length minus one fit in seven bits. 130 equal cells become a run
        // of 128 (0xFF) and a run of 2 (0x81).
        while (i + run < cells.size() && run < 128 && cells[i + run] == cells[i])
            ++run;
        if (run >= 2) {
            out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
            put(cells[i]);
            i += run;
            continue;
        }
        // Cells up to the next pair of equal ones go as they are, at most 127 at a time.
        size_t n = 0;
        // Stopping ahead of a pair leaves it for the run branch: 1, 2, 2 gives one literal cell,
        // then a run of two. The limit of 127 keeps the top bit of the count clear, so it cannot
        // be read as a run.
        while (i + n < cells.size() && n < 127 &&
               !(i + n + 1 < cells.size() && cells[i + n + 1] == cells[i + n]))
            ++n;
        // Guarantees that i moves forward; a count of zero would repeat the outer loop forever.
        if (n == 0) n = 1;
        out.push_back(static_cast<uint8_t>(n));
        for (size_t k = 0; k < n; ++k)
            put(cells[i + k]);
        i += n;
    }
    return out;
}

// The chunk is written even when there are no rooms, unlike the background chunk. Rooms that are
// not present keep their index as empty slots.
void WriteRoomChunk(DataFileWriter& w, const std::vector<RoomDesc>& rooms) {
    w.Chunk("ROOM", [&](DataFileWriter& w) {
        w.ResourceList(
            rooms.size(), [&](size_t i) { return rooms[i].present; },
            [&](DataFileWriter& w, size_t i) { WriteRoom(w, rooms[i]); });
    });
}

void WriteBackgroundChunk(DataFileWriter& w, const std::vector<BackgroundDesc>& backgrounds) {
    if (backgrounds.empty()) return;
    w.Chunk("BGND", [&](DataFileWriter& w) {
        w.ResourceList(
            backgrounds.size(), [&](size_t i) { return backgrounds[i].present; },
            [&](DataFileWriter& w, size_t i) {
                const BackgroundDesc& b = backgrounds[i];
                Label entry = w.NewLabel();
                w.StringRef(b.name);
                w.U32(b.transparent);
                w.U32(b.smooth);
                w.U32(b.preload);
                // The offset leads to a page entry stored inside this same record, not to one
                // written by WriteTPAG.
                if (b.hasEntry)
                    w.LabelRef(entry);
                else
                    w.U32(0);
                w.U32(static_cast<uint32_t>(b.version));
                // Tile settings exist from version 2. Older backgrounds go straight from the
                // version word to the optional page entry.
                if (b.version >= 2) {
                    for (int32_t v : {b.tileWidth, b.tileHeight, b.hborder, b.vborder, b.columns,
                                      b.framesPerTile, b.tileCount, b.sprite})
                        w.S32(v);
                    w.U64(static_cast<uint64_t>(b.frameLength));
                    // The frames are written without a count of their own, directly after the
                    // frame length.
                    for (uint32_t f : b.frames)
                        w.U32(f);
                }
                // This uses the same condition as the reference above, so the label is bound
                // exactly when something refers to it.
                if (b.hasEntry) {
                    w.Bind(entry);
                    for (int16_t v : b.entry)
                        w.U16(static_cast<uint16_t>(v));
                    // The entry is made of 16-bit values, so an odd number of them would otherwise
                    // end in the middle of a 4-byte word.
                    w.Align(4);
                }
            });
    });
}

} // namespace kiln
