#include "builder/GameData.h"
#include <algorithm>

namespace kiln {

void WriteACRV(DataFileWriter& w, const GameDescription& g, BuildState&) {
    if (g.curves.empty()) return;
    w.Chunk("ACRV", [&](DataFileWriter& w) {
        w.U32(1); // a word the runner does not read
        w.ResourceList(
            g.curves.size(), [&](size_t i) { return g.curves[i].present; },
            [&](DataFileWriter& w, size_t i) {
                const CurveDesc& c = g.curves[i];
                if (c.name.empty())
                    w.U32(0);
                else
                    w.StringRef(c.name);
                w.U32(0); // a word the runner does not read
                w.U32(static_cast<uint32_t>(c.channels.size()));
                for (const CurveChannelDesc& ch : c.channels) {
                    if (ch.name.empty())
                        w.U32(0);
                    else
                        w.StringRef(ch.name);
                    w.S32(ch.type);
                    w.S32(ch.iterations);
                    w.U32(static_cast<uint32_t>(ch.points.size()));
                    for (const CurvePointDesc& p : ch.points)
                        for (float f : {p.x, p.value, p.inX, p.inY, p.outX, p.outY})
                            w.F32(f);
                }
            });
    });
}

void WriteTAGS(DataFileWriter& w, const GameDescription& g, BuildState&) {
    if (g.tags.empty()) return;
    // One stored text per distinct tag: entries name tags by the same offsets as the tag list.
    std::vector<std::string> distinct;
    for (const AssetTagsDesc& a : g.tags)
        for (const std::string& t : a.tags)
            if (std::find(distinct.begin(), distinct.end(), t) == distinct.end()) distinct.push_back(t);
    w.Chunk("TAGS", [&](DataFileWriter& w) {
        w.U32(1); // version
        w.U32(static_cast<uint32_t>(distinct.size()));
        for (const std::string& t : distinct)
            w.StringRef(t);
        w.U32(static_cast<uint32_t>(g.tags.size()));
        std::vector<DataFileWriter::Label> entries;
        for (size_t i = 0; i < g.tags.size(); ++i) {
            entries.push_back(w.NewLabel());
            w.LabelRef(entries.back());
        }
        for (size_t i = 0; i < g.tags.size(); ++i) {
            const AssetTagsDesc& a = g.tags[i];
            w.Bind(entries[i]);
            w.U32((static_cast<uint32_t>(a.type) << 24) | (static_cast<uint32_t>(a.index) & 0xFFFFFFu));
            w.U32(static_cast<uint32_t>(a.tags.size()));
            for (const std::string& t : a.tags)
                w.StringRef(t);
        }
    });
}

void WriteLANG(DataFileWriter& w, const GameDescription& g, BuildState&) {
    const LanguagesDesc& l = g.languages;
    if (l.entries.empty() && l.languages.empty()) return;
    w.Chunk("LANG", [&](DataFileWriter& w) {
        w.U32(1); // not read
        w.U32(static_cast<uint32_t>(l.languages.size()));
        w.U32(static_cast<uint32_t>(l.entries.size()));
        for (const std::string& e : l.entries)
            w.StringRef(e);
        for (const LanguageDesc& lang : l.languages) {
            w.StringRef(lang.first);
            w.StringRef(lang.second);
            for (size_t n = 0; n < l.entries.size(); ++n)
                w.StringRef(n < lang.texts.size() ? lang.texts[n] : std::string());
        }
    });
}

} // namespace kiln
