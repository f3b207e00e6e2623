// A game's description and the chunk writers that turn it into a data file the runner reads.
// To add a chunk: write a `void Write<TAG>(DataFileWriter&, const GameDescription&, BuildState&)`, append it
// to kChunkWriters in GameData.cpp (the order there is the order in the file); give its data a
// member here and, if it comes from game folders, a key in JsonInput.cpp and tools/README.md.
#pragma once
#include "builder/Builder_Sprites.h"
#include "builder/Builder_Graphics.h"
#include "builder/Builder_Fonts.h"
#include "builder/Builder_Assets.h"
#include "builder/Builder_Particles.h"
#include "builder/Builder_Sequences.h"
#include "builder/DataFileWriter.h"
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kiln {

// A code unit. Compiled games carry only the name (it selects the compiled routine by index);
// bytecode games carry the instruction words too.
struct CodeUnit {
    std::string name;
    std::vector<uint32_t> bytecode;
    uint16_t locals = 0;
    uint16_t args = 0;
    // Source lines of bytecode (assembled units): pairs {byte offset in the unit, code-point position
    // in debugTexts[debugText]}, by offset; written to the debug side file.
    int32_t debugText = -1;
    std::vector<int32_t> debugPairs = {};
};

// One use of a function or variable inside a code unit: the index of the instruction word.
struct Occurrence {
    uint32_t code = 0;
    uint32_t word = 0;
};

struct FunctionRef {
    std::string name;
    std::vector<Occurrence> uses;
};

struct VariableRef {
    std::string name;
    int32_t kind = -1;
    int32_t id = -1;
    std::vector<Occurrence> uses;
};

// The game options (OPTN). The newer layout carries the boolean options in one flags word (bit 4
// show cursor, 9 Alt+Enter full screen, 15 freeze when inactive, 21 every error fatal, 27 inclusive
// bounding boxes, 28 file sandbox off, 29 array copy on write); the older one a word per option.
struct OptionsDesc {
    bool write = false;
    bool olderLayout = false;
    int32_t layoutVersion = 2; // newer layout only; the runner reads 2
    uint32_t flags = (1u << 4) | (1u << 9) | (1u << 29);
    uint32_t windowColour = 0xFFFFFF;
    std::vector<std::pair<std::string, std::string>> constants; // name, value ("@@SleepMargin", ...)
};

// A sound asset (SOND). Its file image (a WAV or Ogg Vorbis file) goes into AUDO for group 0 and
// into "audiogroup<group>.dat" for the other groups; a streamed sound names a file beside the
// data file instead.
struct SoundDesc {
    std::string name;
    // 0 a WAV image, 100 streamed from its file, 102 compressed Ogg, 103 Ogg decoded at load.
    int32_t loadKind = 0;
    float gain = 1.0f;
    uint32_t group = 0;
    std::vector<uint8_t> data; // the file image; empty for streamed sounds
    std::string file;          // streamed sounds: the file's name
    bool empty = false;        // an empty slot of the list
};

// A chunk written as given, for chunks whose writer does not exist yet.
struct RawChunk {
    std::string tag;
    std::vector<uint8_t> bytes;
};

struct GameDescription {
    std::string name = "Kilnworks";
    std::string config = "Default";
    uint8_t version = 15;     // second byte of the header's first word
    uint8_t firstByte = 0;    // low byte of the header's first word
    uint32_t headerWord1 = 0; // header word 1: carried by the format, not used by the runner
    uint32_t gameId = 0;
    uint32_t lastInstanceId = 100000;
    uint32_t lastTileId = 10000000;
    uint32_t width = 800;
    uint32_t height = 480;
    uint32_t optionFlags = 2;
    uint64_t featureMask = ~0ull;
    float speed = 60.0f;
    std::vector<uint32_t> roomOrder;

    bool writeCode = true;
    std::vector<CodeUnit> code;
    std::vector<uint32_t> globalScripts;  // GLOB
    std::vector<uint32_t> gameEndScripts; // KWEN
    std::vector<std::string> features;    // FEAT

    bool writeFunc = true;
    std::vector<FunctionRef> functions;
    bool writeVari = true;
    uint32_t globalVariables = 0;
    uint32_t instanceVariables = 0;
    uint32_t maxLocals = 0;
    std::vector<VariableRef> variables;

    OptionsDesc options;                  // OPTN
    std::vector<SoundDesc> sounds;        // SOND, with AUDO and the group files
    std::vector<std::string> audioGroups; // AGRP; "audiogroup_default" alone when there are sounds
    GraphicsDesc graphics;                // TPAG, TGIN, TXTR, EMBI, SHDR
    std::vector<SpriteDesc> sprites;      // SPRT

    std::vector<FontDesc> fonts; // FONT

    std::vector<CurveDesc> curves;                // ACRV
    std::vector<AssetTagsDesc> tags;              // TAGS
    LanguagesDesc languages;                      // LANG, written when it has languages or entries
    std::vector<ExtensionPackageDesc> extensions; // EXTN, written when there is a package

    std::vector<ParticleEmitterDesc> particleEmitters; // PSEM
    std::vector<ParticleSystemDesc> particleSystems;   // PSYS
    std::vector<EffectDescriptionDesc> effects;        // FEDS
    std::vector<SequenceDesc> sequences;               // SEQN

    std::vector<std::string> strings;    // extra strings for the string table
    std::vector<std::string> debugTexts; // source texts of the code units' debug pairs
    std::vector<RawChunk> chunks;        // written after the known chunks, in order
};

// The whole data file.
std::vector<uint8_t> BuildDataFile(const GameDescription& game);
// The debug side file that goes beside it (".zpdebug": the code units' line maps and source texts);
// empty when no unit has debug pairs.
std::vector<uint8_t> BuildDebugFile(const GameDescription& game);

// The compiled-script table order that goes with the data file: one X-macro line per code unit,
// `KILN_COMPILED_SCRIPT(index, "name")` (the name a string literal), in code-index order.
std::string CompiledScriptTableInclude(const GameDescription& game);

// What chunk writers share while one file is built: positions that later chunks refer to.
struct BuildState {
    std::vector<DataFileWriter::Label> bytecode;    // start of each code unit's instructions
    std::vector<DataFileWriter::Label> pageEntries; // each TPAG entry (set by WriteTPAG)
};

// Every chunk writer of kChunkWriters, in order (the chunks of the game description).
// `beforeFunctions` writes chunks that must precede FUNC: the runner resolves the function names
// when it reads FUNC, so the scripts the bytecode calls by name must be loaded by then.
void WriteGameChunks(DataFileWriter& w, const GameDescription& g, BuildState& s,
                     const std::function<void(DataFileWriter&)>& beforeFunctions = {});
// Chunk writers (each writes one whole chunk).
using ChunkWriter = void (*)(DataFileWriter& w, const GameDescription& g, BuildState& s);
void WriteGEN8(DataFileWriter& w, const GameDescription& g, BuildState& s);
void WriteCODE(DataFileWriter& w, const GameDescription& g, BuildState& s);
void WriteVARI(DataFileWriter& w, const GameDescription& g, BuildState& s);
void WriteFUNC(DataFileWriter& w, const GameDescription& g, BuildState& s);
void WriteGLOB(DataFileWriter& w, const GameDescription& g, BuildState& s);
void WriteKWEN(DataFileWriter& w, const GameDescription& g, BuildState& s);
void WriteFEAT(DataFileWriter& w, const GameDescription& g, BuildState& s);
void WriteOPTN(DataFileWriter& w, const GameDescription& g, BuildState& s);
void WriteSOND(DataFileWriter& w, const GameDescription& g, BuildState& s);
void WriteAUDO(DataFileWriter& w, const GameDescription& g, BuildState& s);
void WriteAGRP(DataFileWriter& w, const GameDescription& g, BuildState& s);
void WriteFONT(DataFileWriter& w, const GameDescription& g, BuildState& s);
void WriteACRV(DataFileWriter& w, const GameDescription& g, BuildState& s);
void WriteTAGS(DataFileWriter& w, const GameDescription& g, BuildState& s);
void WriteLANG(DataFileWriter& w, const GameDescription& g, BuildState& s);
void WriteEXTN(DataFileWriter& w, const GameDescription& g, BuildState& s);
// The standard base64 form of a text (the EXTN option values).
std::string Base64Text(const std::string& text);
void WritePSEM(DataFileWriter& w, const GameDescription& g, BuildState& s);
void WritePSYS(DataFileWriter& w, const GameDescription& g, BuildState& s);
void WriteFEDS(DataFileWriter& w, const GameDescription& g, BuildState& s);
void WriteSEQN(DataFileWriter& w, const GameDescription& g, BuildState& s);

// The file "audiogroup<group>.dat" that holds the file images of that group's sounds (group 1 and
// up; none for a group of streamed sounds alone); empty when the group has no sounds.
std::vector<uint8_t> BuildAudioGroupFile(const GameDescription& g, uint32_t group);
// Whether a sound file is one the runner plays (a PCM WAV, or Ogg Vorbis); `why` says what is wrong.
bool CheckSoundFile(const std::vector<uint8_t>& bytes, bool ogg, std::string& why);
// The audio group names the data file carries (the description's, or the default group alone).
std::vector<std::string> AudioGroupNames(const GameDescription& g);
void WriteTPAG(DataFileWriter& w, const GameDescription& g, BuildState& s);
void WriteTGIN(DataFileWriter& w, const GameDescription& g, BuildState& s);
void WriteTXTR(DataFileWriter& w, const GameDescription& g, BuildState& s);
void WriteEMBI(DataFileWriter& w, const GameDescription& g, BuildState& s);
void WriteSHDR(DataFileWriter& w, const GameDescription& g, BuildState& s);

// Reads <folder>/game.json (format in tools/README.md). False with a message on error.
bool LoadGameDescription(const std::string& folder, GameDescription& game, std::string& error);
// The same from JSON text; `folder` resolves file names inside it.
bool ParseGameDescription(const std::string& json, const std::string& folder, GameDescription& game,
                          std::string& error);

} // namespace kiln
