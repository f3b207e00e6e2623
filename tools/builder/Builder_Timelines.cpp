#include "builder/Builder_Timelines.h"
#include <stdexcept>

namespace kiln {

void WriteTMLN(DataFileWriter& w, const GameDescription&, const std::vector<TimelineDesc>& timelines) {
    w.Chunk("TMLN", [&](DataFileWriter& w) {
        w.ResourceList(
            timelines.size(), [&](size_t i) { return timelines[i].present; },
            [&](DataFileWriter& w, size_t i) {
                const TimelineDesc& t = timelines[i];
                w.StringRef(t.name);
                w.U32(static_cast<uint32_t>(t.moments.size()));
                std::vector<DataFileWriter::Label> lists;
                for (const MomentDesc& m : t.moments) {
                    w.S32(m.time);
                    lists.push_back(m.code == MomentDesc::kNoEvents ? DataFileWriter::kNoLabel
                                                                    : w.NewLabel());
                    w.LabelRef(lists.back());
                }
                // Each event list: one action whose code index sits at byte 32 of its record.
                for (size_t k = 0; k < t.moments.size(); ++k) {
                    if (lists[k] == DataFileWriter::kNoLabel) continue;
                    w.Bind(lists[k]);
                    w.U32(1);
                    DataFileWriter::Label action = w.NewLabel();
                    w.LabelRef(action);
                    w.Bind(action);
                    w.Zeros(32);
                    w.S32(t.moments[k].code);
                }
            });
    });
}

std::vector<uint8_t> BuildDataFile(const GameDescription& game, const WorldDescription& world,
                                   const std::vector<TimelineDesc>& timelines) {
    DataFileWriter w;
    BuildState state;
    for (ChunkWriter write : {WriteGEN8, WriteCODE, WriteVARI, WriteFUNC, WriteGLOB, WriteKWEN, WriteFEAT})
        write(w, game, state);
    return FinishDataFile(w, game, world, &timelines);
}

std::vector<uint8_t> FinishDataFile(DataFileWriter& w, const GameDescription& game,
                                    const WorldDescription& world,
                                    const std::vector<TimelineDesc>* timelines) {
    WriteBackgroundChunk(w, world.backgrounds);
    WriteOBJT(w, game, world);
    WriteROOM(w, game, world);
    if (timelines) WriteTMLN(w, game, *timelines);
    // A chunk given as it stands names a chunk the builder does not write: one of a tag already written
    // (or the string table, written last) would stand beside the game's own, and the runner reads one
    // of the two in place of the other.
    for (const RawChunk& c : game.chunks) {
        if (w.HasChunk(c.tag) || c.tag == "STRG")
            throw std::runtime_error("chunks: " + c.tag +
                                     " is written already (a chunk of the game's description, or an "
                                     "entry before); a second one would take the place of the first");
        w.Chunk(c.tag.c_str(), [&](DataFileWriter& w) { w.Bytes(c.bytes.data(), c.bytes.size()); });
    }
    for (const std::string& s : game.strings)
        w.StringIndex(s);
    return w.Finish();
}

} // namespace kiln
