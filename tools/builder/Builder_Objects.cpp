/*
 * Turns object definitions into the OBJT chunk, passes rooms on to the room chunk writer, and
 * builds a complete data file in memory. An object is written as fixed fields, then physics fields
 * that depend on the game version, then its events regrouped by type. The events form nested
 * tables of offsets: type, event, action. The whole-file build uses one writer and one build state
 * for the game chunks, then gives the same writer to the finishing step together with the world.
 */
#include "builder/Builder_Objects.h"
#include "builder/Builder_Timelines.h"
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
                // Physics fields exist from version 6, and friction, awake and kinematic from
                // version 9. The later three sit between the point count and the points, so the
                // version written for the reader must match the one tested here.
                if (g.version >= 6) {
                    const ObjectPhysicsDesc& p = o.physics;
                    w.U32(p.enabled);
                    w.U32(p.sensor);
                    w.S32(p.shape);
                    w.F32(p.density);
                    w.F32(p.restitution);
                    w.S32(p.group);
                    w.F32(p.linearDamping);
                    w.F32(p.angularDamping);
                    // The count is in points, not floats. Five floats give a count of 2, and the
                    // loop below writes four of them, leaving out the unpaired last one.
                    w.S32(static_cast<int32_t>(p.points.size() / 2));
                    if (g.version >= 9) {
                        w.F32(p.friction);
                        w.U32(p.awake);
                        w.U32(p.kinematic);
                    }
                    for (size_t k = 0; k + 1 < p.points.size(); k += 2) {
                        w.F32(p.points[k]);
                        w.F32(p.points[k + 1]);
                    }
                }
                // Event types 0..14, each a list of {subtype, action list}.
                std::map<int32_t, std::vector<const EventDesc*>> byType;
                // Grouping keeps the events of one type in their original order. The map holds
                // pointers into o.events, which does not change while the object is written.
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
                    // Indexing the map creates an empty vector for a type without events, so that
                    // type still gets a list with count zero. Types outside 0 to 14 are not looked
                    // up and so not written.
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
                        // The single action directly follows its own offset. It is 36 bytes long:
                        // 32 zero bytes, then the code index at byte 32.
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
    WriteRoomChunk(w, world.rooms);
}

std::vector<uint8_t> BuildDataFile(const GameDescription& game, const WorldDescription& world) {
    DataFileWriter w;
    BuildState state;
    // Labels in the state belong to this writer, so both are created here and used for this one
    // file.
    WriteGameChunks(w, game, state);
    return FinishDataFile(w, game, world, nullptr);
}

} // namespace kiln
