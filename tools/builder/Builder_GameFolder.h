// A whole game folder: game.json with its objects, rooms, backgrounds, timelines and script files
// besides the game-wide chunks, and the asset manifest that fixes the indices the game's code names
// by number. From it come the data file, the script assets (SCPT) and a C++ header of asset indices.
#pragma once
#include "builder/Builder_Assembler.h"
#include "builder/Builder_Timelines.h"
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kiln {

// A script asset: its name and the code index of its routine (a script file's initialiser or one
// of its functions). Constructors carry bit 31 on the code index in SCPT.
struct ScriptDesc {
    std::string name;
    int32_t code = -1;
    bool present = true; // false: an empty slot
    bool constructor = false;
};

// Asset kinds the manifest and the generated header know, with the list key that names them in
// game.json and in the manifest.
enum class AssetKind { Object, Sprite, Sound, Room, Background, Font, Shader, Timeline, Script, Curve };
const char* AssetKindKey(AssetKind kind); // "objects", "sprites", ...

struct GameFolder {
    GameDescription game;
    WorldDescription world;
    std::vector<TimelineDesc> timelines;
    std::vector<ScriptDesc> scripts;
    // Every named asset's index, by kind (the manifest's fixed ones and the ones placed after).
    std::map<AssetKind, std::map<std::string, int32_t>> indices;
    // String operands of the units assembled from the folder's assembly files (patched at build).
    std::vector<AsmSymbolUse> assembledStrings;
    // Generated files (art and sounds the build draws) are looked up here after the folder itself.
    std::string generatedFolder;
};

// Reads <folder>/game.json and the manifest it names. `generated` (may be empty) is a second
// folder that file names may resolve in. False with "file: field: reason" on error.
bool LoadGameFolder(const std::string& folder, const std::string& generated, GameFolder& out,
                    std::string& error);
bool ParseGameFolder(const std::string& json, const std::string& folder, const std::string& generated,
                     GameFolder& out, std::string& error);

// Moves the named room to the front of the room order, so that the game starts in it; the rooms keep
// their indices. False with the reason when the folder has no room of that name.
bool StartInRoom(GameFolder& folder, const std::string& room, std::string& error);

void WriteSCPT(DataFileWriter& w, const std::vector<ScriptDesc>& scripts);
// The data file of a game folder: the game's chunks, BGND, OBJT, ROOM, TMLN and SCPT.
std::vector<uint8_t> BuildGameFolder(const GameFolder& folder);
// A C++ header with one constant per named asset, in namespaces by kind (`asset::object::oWorm`).
std::string AssetIndexHeader(const GameFolder& folder);

} // namespace kiln
