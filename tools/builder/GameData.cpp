#include "builder/GameData.h"
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kiln {

namespace {
struct ChunkWriterEntry {
    const char* tag;
    ChunkWriter write;
};
// The chunks this builder knows, in file order. STRG is written last by the writer itself.
constexpr ChunkWriterEntry kChunkWriters[] = {
    {"GEN8", WriteGEN8}, {"CODE", WriteCODE}, {"VARI", WriteVARI}, {"FUNC", WriteFUNC}, {"GLOB", WriteGLOB},
    {"KWEN", WriteKWEN}, {"FEAT", WriteFEAT}, {"OPTN", WriteOPTN}, {"SOND", WriteSOND}, {"AUDO", WriteAUDO},
    {"AGRP", WriteAGRP}, {"TPAG", WriteTPAG}, {"TGIN", WriteTGIN}, {"TXTR", WriteTXTR}, {"EMBI", WriteEMBI},
    {"SHDR", WriteSHDR}, {"FONT", WriteFONT}, {"SPRT", WriteSPRT}, // SPRT names TPAG's entries
    {"ACRV", WriteACRV}, {"TAGS", WriteTAGS}, {"LANG", WriteLANG}, {"EXTN", WriteEXTN}, {"PSEM", WritePSEM},
    {"PSYS", WritePSYS}, {"FEDS", WriteFEDS}, {"SEQN", WriteSEQN}, // after ACRV: sequence keys name its
                                                                   // curves
};

// Where a use lies: its unit's bytecode label and the byte offset of its instruction in the unit.
struct UsePlace {
    DataFileWriter::Label unit;
    uint32_t byte;
};

UsePlace PlaceOfUse(const GameDescription& g, const BuildState& s, const Occurrence& o) {
    // Every reference is an instruction followed by its operand word.
    if (o.code >= s.bytecode.size() || o.code >= g.code.size() ||
        static_cast<size_t>(o.word) + 1 >= g.code[o.code].bytecode.size())
        throw std::runtime_error("reference to an instruction outside the code");
    return {s.bytecode[o.code], 4 * o.word};
}
} // namespace

void WriteGameChunks(DataFileWriter& w, const GameDescription& game, BuildState& s,
                     const std::function<void(DataFileWriter&)>& beforeFunctions) {
    // Font sheets become texture pages first (on a copy, only when there is any to place).
    GameDescription placed;
    const bool place = FontSheetsPending(game);
    if (place) {
        placed = game;
        PlaceFontSheets(placed);
    }
    const GameDescription& g = place ? placed : game;
    for (const ChunkWriterEntry& e : kChunkWriters) {
        if (beforeFunctions && !strcmp(e.tag, "FUNC")) beforeFunctions(w);
        e.write(w, g, s);
    }
}

void WriteOPTN(DataFileWriter& w, const GameDescription& g, BuildState&) {
    const OptionsDesc& o = g.options;
    if (!o.write) return;
    auto bit = [&](int n) { return (o.flags >> n) & 1u; };
    w.Chunk("OPTN", [&](DataFileWriter& w) {
        if (o.olderLayout) {
            w.Zeros(0x10);
            w.U32(bit(4)); // 0x10 show cursor
            w.Zeros(0x0C);
            w.U32(o.windowColour); // 0x20
            w.Zeros(0x18);
            w.U32(bit(9)); // 0x3C Alt+Enter
            w.Zeros(0x18);
            w.U32(bit(15)); // 0x58 freeze when inactive
            w.Zeros(0x24);
            w.U32(bit(21)); // 0x80 every error fatal
            w.Zeros(8);
        } else {
            w.S32(-1);
            w.S32(o.layoutVersion);
            w.U32(o.flags);
            w.Zeros(8);
            w.U32(o.windowColour); // 0x14
            w.Zeros(0x24);
        }
        w.U32(static_cast<uint32_t>(o.constants.size()));
        for (const auto& [name, value] : o.constants) {
            w.StringRef(name);
            w.StringRef(value);
        }
    });
}

void WriteGEN8(DataFileWriter& w, const GameDescription& g, BuildState&) {
    w.Chunk("GEN8", [&](DataFileWriter& w) {
        w.U32(g.firstByte | (static_cast<uint32_t>(g.version) << 8)); // 0
        w.U32(g.headerWord1);                                         // 1
        w.StringRef(g.config);                                        // 2
        w.U32(g.lastInstanceId);                                      // 3
        w.U32(g.lastTileId);                                          // 4
        w.U32(g.gameId);                                              // 5
        w.Zeros(16);                                                  // 6-9
        w.StringRef(g.name);                                          // 10
        w.Zeros(16);                                                  // 11-14
        w.U32(g.width);                                               // 15
        w.U32(g.height);                                              // 16
        w.U32(g.optionFlags);                                         // 17
        w.Zeros(32);                                                  // 18-25
        w.U64(0);                                                     // 26-27
        w.U64(g.featureMask);                                         // 28-29
        w.U32(0);                                                     // 30
        w.U32(0);                                                     // 31
        w.U32(static_cast<uint32_t>(g.roomOrder.size()));             // 32
        for (uint32_t r : g.roomOrder)
            w.U32(r);
        if (g.version >= 14) {
            w.Zeros(40);
            w.F32(g.speed);
        }
    });
}

void WriteCODE(DataFileWriter& w, const GameDescription& g, BuildState& s) {
    if (!g.writeCode) return;
    s.bytecode.clear();
    for (size_t i = 0; i < g.code.size(); ++i)
        s.bytecode.push_back(w.NewLabel());
    w.Chunk("CODE", [&](DataFileWriter& w) {
        w.ResourceList(
            g.code.size(), [](size_t) { return true; },
            [&](DataFileWriter& w, size_t i) {
                const CodeUnit& c = g.code[i];
                w.StringRef(c.name);
                w.U32(static_cast<uint32_t>(c.bytecode.size() * 4));
                if (g.version >= 15) {
                    w.U16(c.locals);
                    w.U16(c.args);
                    w.S32(8); // the instructions follow this record: record + 12 + 8
                    w.U32(0);
                }
                w.Bind(s.bytecode[i]);
                for (uint32_t word : c.bytecode)
                    w.U32(word);
            });
    });
}

// A reference chain: each occurrence's word holds the distance in bytes to the next occurrence,
// and the entry holds the offset of the first. `chainAt` is the position of the first-occurrence
// field in the entry; `occurrence` maps a use to the offset the runner is given; `word` to the
// word that carries the distance; `keepTop` keeps the word's top bits above the distance field.
static void WriteChain(DataFileWriter& w, const GameDescription& g, const BuildState& s, uint32_t chainAt,
                       const std::vector<Occurrence>& uses, int32_t occurrenceBias, int32_t wordBias,
                       uint32_t distanceMask) {
    if (uses.empty()) return;
    // The uses are placed now: the description may be a copy that is gone by the time the layout is
    // known (fonts placed on pages build from one), so the work after layout keeps only labels.
    std::vector<UsePlace> places;
    for (const Occurrence& o : uses)
        places.push_back(PlaceOfUse(g, s, o));
    w.AfterLayout([places, chainAt, occurrenceBias, wordBias, distanceMask](DataFileWriter& w) {
        std::vector<uint32_t> occ;
        for (const UsePlace& p : places)
            occ.push_back(w.LabelOffset(p.unit) + p.byte + occurrenceBias);
        w.PatchU32(chainAt, occ[0]);
        for (size_t i = 0; i < occ.size(); ++i) {
            int64_t dist = i + 1 < occ.size() ? static_cast<int64_t>(occ[i + 1]) - occ[i] : 0;
            uint32_t at = occ[i] + wordBias;
            uint32_t old = w.ReadU32(at);
            w.PatchU32(at, (old & ~distanceMask) | (static_cast<uint32_t>(dist) & distanceMask));
        }
    });
}

void WriteFUNC(DataFileWriter& w, const GameDescription& g, BuildState& s) {
    if (!g.writeFunc) return;
    w.Chunk("FUNC", [&](DataFileWriter& w) {
        if (g.version >= 15) w.U32(static_cast<uint32_t>(g.functions.size()));
        for (const FunctionRef& f : g.functions) {
            w.StringRef(f.name);
            w.U32(static_cast<uint32_t>(f.uses.size()));
            uint32_t chainAt = w.Pos();
            w.U32(0);
            // Version 15 on: the occurrence is the operand word after the instruction and holds the
            // distance itself; before: the occurrence is the instruction, the word after it holds it.
            if (g.version >= 15)
                WriteChain(w, g, s, chainAt, f.uses, 4, 0, 0xFFFFFFFFu);
            else
                WriteChain(w, g, s, chainAt, f.uses, 0, 4, 0xFFFFFFFFu);
        }
        if (g.version >= 15) w.U32(0); // the code entries' locals table: no entries
    });
}

void WriteVARI(DataFileWriter& w, const GameDescription& g, BuildState& s) {
    if (!g.writeVari) return;
    w.Chunk("VARI", [&](DataFileWriter& w) {
        if (g.version >= 15) {
            w.U32(g.globalVariables);
            w.U32(g.instanceVariables);
            w.U32(g.maxLocals);
        }
        for (const VariableRef& v : g.variables) {
            w.StringRef(v.name);
            if (g.version >= 15) {
                w.S32(v.kind);
                w.S32(v.id);
            }
            w.U32(static_cast<uint32_t>(v.uses.size()));
            uint32_t chainAt = w.Pos();
            w.U32(0);
            // The occurrence is the instruction; the operand word after it keeps its top five bits.
            WriteChain(w, g, s, chainAt, v.uses, 0, 4, g.version >= 15 ? 0x0FFFFFFFu : 0x1FFFFFFFu);
        }
    });
}

static void WriteIndexList(DataFileWriter& w, const char* tag, const std::vector<uint32_t>& list) {
    w.Chunk(tag, [&](DataFileWriter& w) {
        w.U32(static_cast<uint32_t>(list.size()));
        for (uint32_t v : list)
            w.U32(v);
    });
}

void WriteGLOB(DataFileWriter& w, const GameDescription& g, BuildState&) {
    WriteIndexList(w, "GLOB", g.globalScripts);
}
void WriteKWEN(DataFileWriter& w, const GameDescription& g, BuildState&) {
    WriteIndexList(w, "KWEN", g.gameEndScripts);
}

void WriteFEAT(DataFileWriter& w, const GameDescription& g, BuildState&) {
    w.Chunk("FEAT", [&](DataFileWriter& w) {
        w.U32(static_cast<uint32_t>(g.features.size()));
        for (const std::string& f : g.features)
            w.StringRef(f);
    });
}

std::vector<uint8_t> BuildDataFile(const GameDescription& game) {
    DataFileWriter w;
    BuildState state;
    WriteGameChunks(w, game, state);
    for (const RawChunk& c : game.chunks) {
        w.Chunk(c.tag.c_str(), [&](DataFileWriter& w) { w.Bytes(c.bytes.data(), c.bytes.size()); });
    }
    for (const std::string& s : game.strings)
        w.StringIndex(s);
    return w.Finish();
}

std::string CompiledScriptTableInclude(const GameDescription& game) {
    // Routine names hold characters that no identifier may ("@"), so each name is a string literal.
    std::string out = "// Generated with the data file: the compiled-script table in code-index order.\n";
    for (size_t i = 0; i < game.code.size(); ++i) {
        out += "KILN_COMPILED_SCRIPT(" + std::to_string(i) + ", \"";
        for (unsigned char c : game.code[i].name) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20 || c >= 0x7F) {
                char esc[8];
                snprintf(esc, sizeof esc, "\\%03o", c);
                out += esc;
            } else {
                out += static_cast<char>(c);
            }
        }
        out += "\")\n";
    }
    return out;
}

} // namespace kiln
