/*
 * Writes the ACRV, TAGS, LANG and EXTN chunks of the data file, each from its own part of the game
 * description. A writer returns before opening its chunk when its part is empty, so the file then
 * lacks that chunk. The order of the write calls is the layout of the file. Where entries vary in
 * length, a table of label references goes first and each label is bound when its entry is
 * reached.
 */
#include "builder/GameData.h"
#include <algorithm>
#include <set>

namespace kiln {

void WriteACRV(DataFileWriter& w, const GameDescription& g, BuildState&) {
    if (g.curves.empty()) return;
    w.Chunk("ACRV", [&](DataFileWriter& w) {
        w.U32(1); // a word the runner does not read
        w.ResourceList(
            g.curves.size(), [&](size_t i) { return g.curves[i].present; },
            [&](DataFileWriter& w, size_t i) {
                const CurveDesc& c = g.curves[i];
                // An unnamed curve stores a zero word instead of a string reference; unnamed
                // channels below do the same.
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
    // (The set finds a tag met before without walking every distinct one so far.)
    std::vector<std::string> distinct;
    // The set only answers whether a tag is new; the vector keeps the order of first appearance.
    // Assets tagged {b, a} and {a, c} give b, a, c.
    std::set<std::string> seen;
    for (const AssetTagsDesc& a : g.tags)
        for (const std::string& t : a.tags)
            if (seen.insert(t).second) distinct.push_back(t);
    w.Chunk("TAGS", [&](DataFileWriter& w) {
        w.U32(1); // version
        w.U32(static_cast<uint32_t>(distinct.size()));
        for (const std::string& t : distinct)
            w.StringRef(t);
        w.U32(static_cast<uint32_t>(g.tags.size()));
        // The references are emitted before the first entry, when no entry has a position yet;
        // Bind settles each one later. Both loops must cover the same indices, or a reference
        // would be left without a target.
        std::vector<DataFileWriter::Label> entries;
        for (size_t i = 0; i < g.tags.size(); ++i) {
            entries.push_back(w.NewLabel());
            w.LabelRef(entries.back());
        }
        for (size_t i = 0; i < g.tags.size(); ++i) {
            const AssetTagsDesc& a = g.tags[i];
            w.Bind(entries[i]);
            // Type in the top byte, index in the low 24 bits: type 2 with index 5 gives
            // 0x02000005. The mask stops a negative index from overwriting the type: -1 becomes
            // 0xFFFFFF.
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
            // Runs over the entry names, not the texts, because no text count is stored per
            // language. With 3 entries and 2 texts the third is written as an empty string; a
            // fourth text would be dropped.
            for (size_t n = 0; n < l.entries.size(); ++n)
                w.StringRef(n < lang.texts.size() ? lang.texts[n] : std::string());
        }
    });
}

std::string Base64Text(const std::string& text) {
    static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < text.size(); i += 3) {
        // Three bytes form a 24-bit group, cut into four 6-bit indices. The casts keep a byte
        // above 0x7F from being sign-extended over its neighbours. "Hi" gives v = 0x486900, so
        // indices 18, 6 and 36 and one padding sign: "SGk=".
        uint32_t v = static_cast<uint8_t>(text[i]) << 16;
        if (i + 1 < text.size()) v |= static_cast<uint8_t>(text[i + 1]) << 8;
        if (i + 2 < text.size()) v |= static_cast<uint8_t>(text[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < text.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < text.size() ? kAlphabet[v & 63] : '=';
    }
    return out;
}

void WriteEXTN(DataFileWriter& w, const GameDescription& g, BuildState&) {
    if (g.extensions.empty()) return;
    w.Chunk("EXTN", [&](DataFileWriter& w) {
        std::vector<DataFileWriter::Label> packages;
        w.U32(static_cast<uint32_t>(g.extensions.size()));
        for (size_t i = 0; i < g.extensions.size(); ++i) {
            packages.push_back(w.NewLabel());
            w.LabelRef(packages.back());
        }
        for (size_t p = 0; p < g.extensions.size(); ++p) {
            const ExtensionPackageDesc& pkg = g.extensions[p];
            // The package header refers to both blocks before they are written: files are bound
            // right after the header, options after the last file, whose functions make the
            // distance vary.
            const DataFileWriter::Label files = w.NewLabel(), options = w.NewLabel();
            w.Bind(packages[p]);
            w.StringRef(pkg.label);
            w.StringRef(pkg.name);
            w.StringRef(pkg.version);
            w.StringRef(pkg.fourth);
            w.LabelRef(files);
            w.LabelRef(options);
            w.Bind(files);
            w.U32(static_cast<uint32_t>(pkg.files.size()));
            std::vector<DataFileWriter::Label> fileLabels;
            for (size_t f = 0; f < pkg.files.size(); ++f) {
                fileLabels.push_back(w.NewLabel());
                w.LabelRef(fileLabels.back());
            }
            for (size_t f = 0; f < pkg.files.size(); ++f) {
                const ExtensionFileDesc& file = pkg.files[f];
                w.Bind(fileLabels[f]);
                w.StringRef(file.fileName);
                // The final name goes before the init name, the reverse of their declaration in
                // ExtensionFileDesc.
                w.StringRef(file.finalName);
                w.StringRef(file.initName);
                w.U32(file.kind);
                w.U32(static_cast<uint32_t>(file.functions.size()));
                std::vector<DataFileWriter::Label> fnLabels;
                for (size_t k = 0; k < file.functions.size(); ++k) {
                    fnLabels.push_back(w.NewLabel());
                    w.LabelRef(fnLabels.back());
                }
                for (size_t k = 0; k < file.functions.size(); ++k) {
                    const ExtensionFunctionDesc& fn = file.functions[k];
                    w.Bind(fnLabels[k]);
                    w.StringRef(fn.name);
                    w.U32(fn.id);
                    w.U32(fn.callingConvention);
                    w.U32(fn.resultType);
                    // The fallback to the script name is resolved here, so the stored field
                    // repeats the name when no symbol is given.
                    w.StringRef(fn.externalName.empty() ? fn.name : fn.externalName);
                    w.U32(static_cast<uint32_t>(fn.argTypes.size()));
                    for (uint32_t t : fn.argTypes)
                        w.U32(t);
                }
            }
            w.Bind(options);
            w.U32(static_cast<uint32_t>(pkg.options.size()));
            std::vector<DataFileWriter::Label> optionLabels;
            for (size_t o = 0; o < pkg.options.size(); ++o) {
                optionLabels.push_back(w.NewLabel());
                w.LabelRef(optionLabels.back());
            }
            for (size_t o = 0; o < pkg.options.size(); ++o) {
                w.Bind(optionLabels[o]);
                w.StringRef(pkg.options[o].name);
                // Encoding happens at this point, so the description must hold plain text; a value
                // encoded earlier would be encoded twice.
                w.StringRef(Base64Text(pkg.options[o].value));
                w.U32(pkg.options[o].type);
            }
        }
    });
}

} // namespace kiln
