#include "builder/Builder_Objects.h"
#include <map>

namespace kiln {

void WriteOBJT(DataFileWriter& w, const GameDescription& g, const WorldDescription& world) {
    w.Chunk("OBJT", [&](DataFileWriter& w) {
        w.ResourceList(
            world.objects.size(), [&](size_t i) { return world.objects[i].present; },
            [&](DataFileWriter& w, size_t i) {
                const ObjectDesc& o = world.objects[i];
                w.StringRef(o.name);
                w.S32(o.sprite);
                w.U32(o.visible);
                w.U32(o.managed);
                w.U32(o.solid);
                w.S32(o.depth);
                w.U32(o.persistent);
                w.S32(o.parent);
                w.S32(o.mask);
                if (g.version >= 6) {
                    w.U32(0);    // uses physics
                    w.U32(0);    // sensor
                    w.S32(1);    // box
                    w.F32(0.5f); // density
                    w.F32(0.1f); // restitution
                    w.S32(0);    // group
                    w.F32(0.1f); // linear damping
                    w.F32(0.1f); // angular damping
                    w.S32(0);    // no shape points
                    if (g.version >= 9) {
                        w.F32(0.2f); // friction
                        w.U32(1);    // awake
                        w.U32(0);    // kinematic
                    }
                }
                // Event types 0..14, each a list of {subtype, action list}.
                std::map<int32_t, std::vector<const EventDesc*>> byType;
                for (const EventDesc& e : o.events)
                    byType[e.type].push_back(&e);
                const uint32_t types = 15;
                w.U32(types);
                std::vector<DataFileWriter::Label> lists(types, DataFileWriter::kNoLabel);
                for (uint32_t t = 0; t < types; ++t) {
                    lists[t] = w.NewLabel();
                    w.LabelRef(lists[t]);
                }
                for (uint32_t t = 0; t < types; ++t) {
                    w.Bind(lists[t]);
                    const auto& evs = byType[static_cast<int32_t>(t)];
                    w.U32(static_cast<uint32_t>(evs.size()));
                    std::vector<DataFileWriter::Label> recs;
                    for (size_t k = 0; k < evs.size(); ++k) {
                        recs.push_back(w.NewLabel());
                        w.LabelRef(recs.back());
                    }
                    for (size_t k = 0; k < evs.size(); ++k) {
                        w.Bind(recs[k]);
                        w.S32(evs[k]->subtype);
                        w.U32(1); // one action
                        DataFileWriter::Label action = w.NewLabel();
                        w.LabelRef(action);
                        w.Bind(action);
                        w.Zeros(32);
                        w.S32(evs[k]->code);
                    }
                }
            });
    });
}

void WriteROOM(DataFileWriter& w, const GameDescription&, const WorldDescription& world) {
    w.Chunk("ROOM", [&](DataFileWriter& w) {
        w.ResourceList(
            world.rooms.size(), [](size_t) { return true; },
            [&](DataFileWriter& w, size_t i) {
                const RoomDesc& r = world.rooms[i];
                DataFileWriter::Label views = w.NewLabel(), insts = w.NewLabel(), empty = w.NewLabel();
                w.StringRef(r.name);   // 0x00
                if (r.caption.empty()) // 0x04
                    w.U32(0);
                else
                    w.StringRef(r.caption);
                w.U32(r.width);        // 0x08
                w.U32(r.height);       // 0x0C
                w.U32(r.speed);        // 0x10
                w.U32(r.persistent);   // 0x14
                w.U32(0xC0C0C0);       // 0x18
                w.U32(1);              // 0x1C
                w.S32(r.creationCode); // 0x20
                w.U32(1u << 16);       // 0x24 flags, record version 1
                w.LabelRef(empty);     // 0x28 backgrounds
                w.LabelRef(views);     // 0x2C
                w.LabelRef(insts);     // 0x30
                w.LabelRef(empty);     // 0x34 tiles
                w.U32(0);              // 0x38 physics
                w.Zeros(16);           // 0x3C
                w.F32(0);              // 0x4C
                w.F32(10);             // 0x50
                w.F32(0.1f);           // 0x54
                w.U32(0);              // 0x58 layers
                w.U32(0);              // 0x5C sequences
                w.Bind(empty);
                w.U32(0);
                w.Bind(views);
                w.U32(0);
                w.Bind(insts);
                w.U32(static_cast<uint32_t>(r.instances.size()));
                std::vector<DataFileWriter::Label> recs;
                for (size_t k = 0; k < r.instances.size(); ++k) {
                    recs.push_back(w.NewLabel());
                    w.LabelRef(recs.back());
                }
                for (size_t k = 0; k < r.instances.size(); ++k) {
                    const RoomInstanceDesc& in = r.instances[k];
                    w.Bind(recs[k]);
                    w.S32(in.x);
                    w.S32(in.y);
                    w.S32(in.object);
                    w.S32(in.id);
                    w.S32(in.creationCode);
                    w.F32(1);
                    w.F32(1);
                    w.F32(1);
                    w.S32(0);
                    w.U32(0xFFFFFFFFu);
                    w.F32(0);
                    w.S32(in.preCreateCode);
                }
            });
    });
}

std::vector<uint8_t> BuildDataFile(const GameDescription& game, const WorldDescription& world) {
    DataFileWriter w;
    BuildState state;
    WriteGameChunks(w, game, state);
    WriteOBJT(w, game, world);
    WriteROOM(w, game, world);
    for (const RawChunk& c : game.chunks)
        w.Chunk(c.tag.c_str(), [&](DataFileWriter& w) { w.Bytes(c.bytes.data(), c.bytes.size()); });
    for (const std::string& s : game.strings)
        w.StringIndex(s);
    return w.Finish();
}

} // namespace kiln
