// Chunk writers of the graphics chunks: TPAG, TGIN, TXTR, EMBI and SHDR (in that order in the file:
// the runner's TXTR reader binds the page entries and groups it has already met).
#include "builder/Builder_Graphics.h"
#include "builder/GameData.h"
#include <stdexcept>

namespace kiln {

namespace {
// The zero byte ends the text, since no length is written with it; an empty string still takes
// that one byte.
void WriteText(DataFileWriter& w, const std::string& text) {
    w.Bytes(text.data(), text.size());
    w.U8(0);
}

// A u32 count and the values, at a label.
void WriteList(DataFileWriter& w, DataFileWriter::Label at, const std::vector<uint32_t>& values) {
    // Aligning before binding makes the label mark the count and not the padding. An empty list
    // still binds its label and writes a count of zero.
    w.Align(4);
    w.Bind(at);
    w.U32(static_cast<uint32_t>(values.size()));
    for (uint32_t v : values)
        w.U32(v);
}
} // namespace

// Puts one label per page entry into the shared build state, where WriteEMBI looks them up, so
// this has to run before it with the same writer and state. Pages without entries still produce a
// chunk, with a count of zero.
void WriteTPAG(DataFileWriter& w, const GameDescription& g, BuildState& s) {
    const GraphicsDesc& gr = g.graphics;
    if (gr.entries.empty() && gr.pages.empty()) return;
    s.pageEntries.clear();
    for (size_t i = 0; i < gr.entries.size(); ++i)
        s.pageEntries.push_back(w.NewLabel());
    w.Chunk("TPAG", [&](DataFileWriter& w) {
        w.U32(static_cast<uint32_t>(gr.entries.size()));
        // The offset table goes out ahead of the entries, so the labels must exist before any
        // entry has a position.
        for (DataFileWriter::Label l : s.pageEntries)
            w.LabelRef(l);
        for (size_t i = 0; i < gr.entries.size(); ++i) {
            const PageEntry& e = gr.entries[i];
            // With 3 pages, indices 0 to 2 pass, while -1 or 3 stops the build with an exception.
            if (e.page < 0 || static_cast<size_t>(e.page) >= gr.pages.size())
                throw std::runtime_error("a page entry names a page that does not exist");
            // An entry is eleven 16-bit values, 22 bytes, so two bytes of padding bring the next
            // one back to a multiple of four.
            w.Align(4);
            w.Bind(s.pageEntries[i]);
            for (int16_t v : {e.x, e.y, e.w, e.h, e.xOffset, e.yOffset, e.cropWidth, e.cropHeight,
                              e.originalWidth, e.originalHeight, e.page})
                w.U16(static_cast<uint16_t>(v));
        }
    });
}

// Each group is a row of offsets and its load type, then the four lists, then the strings. The
// lists and strings are reached through the labels, so their lengths can vary without moving the
// leading fields.
void WriteTGIN(DataFileWriter& w, const GameDescription& g, BuildState&) {
    const GraphicsDesc& gr = g.graphics;
    if (gr.groups.empty()) return;
    w.Chunk("TGIN", [&](DataFileWriter& w) {
        w.U32(1);
        w.ResourceList(
            gr.groups.size(), [](size_t) { return true; },
            [&](DataFileWriter& w, size_t i) {
                const TextureGroupDesc& t = gr.groups[i];
                DataFileWriter::Label name = w.NewLabel(), dir = w.NewLabel(), ext = w.NewLabel();
                DataFileWriter::Label lists[4] = {w.NewLabel(), w.NewLabel(), w.NewLabel(), w.NewLabel()};
                w.LabelRef(name);
                // A missing directory or extension is referenced as kNoLabel. The matching label
                // is then neither referenced here nor bound below; the two conditions have to stay
                // the same.
                w.LabelRef(t.directory.empty() ? DataFileWriter::kNoLabel : dir);
                w.LabelRef(t.extension.empty() ? DataFileWriter::kNoLabel : ext);
                w.S32(t.loadType);
                for (DataFileWriter::Label l : lists)
                    w.LabelRef(l);
                // Page indices are checked against the page list; sprite, font and tileset indices
                // go out as given.
                for (uint32_t p : t.pages)
                    if (p >= gr.pages.size())
                        throw std::runtime_error("a texture group names a page that does not exist");
                WriteList(w, lists[0], t.pages);
                WriteList(w, lists[1], t.sprites);
                WriteList(w, lists[2], t.fonts);
                WriteList(w, lists[3], t.tilesets);
                // Strings can end on any byte, so placing them after the lists avoids padding
                // between the lists of a group.
                w.Bind(name);
                WriteText(w, t.name);
                if (!t.directory.empty()) {
                    w.Bind(dir);
                    WriteText(w, t.directory);
                }
                if (!t.extension.empty()) {
                    w.Bind(ext);
                    WriteText(w, t.extension);
                }
            });
    });
}

// Works in two passes: the list of page headers first, then the image bytes. The data vector
// carries each page's label from the first pass to the second, so the header callbacks must all
// have run before the image loop starts.
void WriteTXTR(DataFileWriter& w, const GameDescription& g, BuildState&) {
    const GraphicsDesc& gr = g.graphics;
    if (gr.pages.empty()) return;
    w.Chunk("TXTR", [&](DataFileWriter& w) {
        std::vector<DataFileWriter::Label> data(gr.pages.size());
        w.ResourceList(
            gr.pages.size(), [](size_t) { return true; },
            [&](DataFileWriter& w, size_t i) {
                const TexturePage& p = gr.pages[i];
                // An external page, or one without data, keeps its header with size 0 and no data
                // offset, so the page indices used by entries and groups still hold.
                bool embedded = !p.external && !p.data.empty();
                data[i] = embedded ? w.NewLabel() : DataFileWriter::kNoLabel;
                w.U32(p.flags);
                w.U32(p.mips);
                w.U32(embedded ? static_cast<uint32_t>(p.data.size()) : 0);
                w.U32(p.width);
                w.U32(p.height);
                w.U32(p.fileNumber);
                w.LabelRef(data[i]);
            });
        // The page images, each on a 128-byte boundary.
        for (size_t i = 0; i < gr.pages.size(); ++i) {
            if (data[i] == DataFileWriter::kNoLabel) continue;
            // If one image ends at position 1000, the next starts at 1024. The label is bound
            // after the padding, so the header's offset leads to the first image byte.
            w.Align(128);
            w.Bind(data[i]);
            w.Bytes(gr.pages[i].data.data(), gr.pages[i].data.size());
        }
    });
}

void WriteEMBI(DataFileWriter& w, const GameDescription& g, BuildState& s) {
    const GraphicsDesc& gr = g.graphics;
    // The flag forces a chunk even without images; it then holds a count of zero.
    if (!gr.writeEmbedded && gr.embedded.empty()) return;
    w.Chunk("EMBI", [&](DataFileWriter& w) {
        w.U32(1);
        w.U32(static_cast<uint32_t>(gr.embedded.size()));
        for (const EmbeddedImageDesc& e : gr.embedded) {
            // The check is against the labels WriteTPAG left in the state, not the description's
            // entries. If that list is empty, the first image throws.
            if (e.entry >= s.pageEntries.size())
                throw std::runtime_error("embedded image " + e.name +
                                         " names a page entry that does not exist");
            w.StringRef(e.name);
            w.LabelRef(s.pageEntries[e.entry]);
        }
    });
}

// A shader that already carries a compile error is still written, with the error in place of code.
// A shader without one whose stages cannot be built stops the whole build.
void WriteSHDR(DataFileWriter& w, const GameDescription& g, BuildState&) {
    const GraphicsDesc& gr = g.graphics;
    if (!gr.writeShaders && gr.shaders.empty()) return;
    w.Chunk("SHDR", [&](DataFileWriter& w) {
        w.ResourceList(
            gr.shaders.size(), [](size_t) { return true; },
            [&](DataFileWriter& w, size_t i) {
                const ShaderAsset& sh = gr.shaders[i];
                ShaderStages stages;
                std::string error;
                // A failed stage is written as its error text alone (the vertex stage's wins).
                bool vertexFailed = !sh.vertexError.empty();
                // At most one of the two flags is set: with both errors present only vertexFailed
                // is true.
                bool pixelFailed = !vertexFailed && !sh.pixelError.empty();
                bool failed = vertexFailed || pixelFailed;
                if (!failed && !BuildShaderStages(sh, stages, error))
                    throw std::runtime_error(sh.name + ": " + error);
                DataFileWriter::Label vs = w.NewLabel(), ps = w.NewLabel();
                w.StringRef(sh.name);
                // Bit 31 is cleared, so a kind of 0x80000001 is stored as 1.
                w.U32(sh.kind & 0x7FFFFFFFu);
                w.Zeros(24);
                // A good shader references both stages. A failed one references just the stage
                // that failed, so a vertex error leaves the pixel offset at kNoLabel and a pixel
                // error does the reverse.
                w.LabelRef(pixelFailed ? DataFileWriter::kNoLabel : vs);
                w.LabelRef(vertexFailed ? DataFileWriter::kNoLabel : ps);
                // For a failed shader BuildShaderStages was not called, so this list is still as
                // ShaderStages starts out.
                w.U32(static_cast<uint32_t>(stages.attributes.size()));
                for (const std::string& a : stages.attributes)
                    w.StringRef(a);
                w.Align(4);
                w.Bind(vs);
                // Both labels are bound either way. On failure both error texts are written too,
                // but the header leads to one of them; after a pixel error the vertex text is just
                // its ending zero byte.
                if (failed) {
                    WriteText(w, sh.vertexError);
                } else {
                    w.Bytes(stages.vertex.data(), stages.vertex.size());
                }
                w.Align(4);
                w.Bind(ps);
                if (failed) {
                    WriteText(w, sh.pixelError);
                } else {
                    w.Bytes(stages.pixel.data(), stages.pixel.size());
                }
            });
    });
}

} // namespace kiln
