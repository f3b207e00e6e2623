// Fuzz target: the builder's game-folder reader. The input is a game.json text read against a small
// folder of its own (a PNG picture, a WAV sound, a manifest and an assembler file), then built into
// a data file with its header of asset indices. Every input must end in a data file or a refusal
// with a message: no crash, no hang, no read outside the folder.
#include "builder/Builder_GameFolder.h"
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

std::string MakeFolder() {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kiln_game_folder_fuzz_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    kiln::Image img;
    img.width = img.height = 2;
    img.rgba.assign(16, 200);
    const std::vector<uint8_t> png = kiln::EncodePNG(img);
    std::ofstream(dir / "a.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), png.size());
    std::ofstream(dir / "manifest.json")
        << R"({"objects": {"oA": 3}, "sprites": {"sA": 1}, "rooms": {"rA": 0}})";
    std::ofstream(dir / "code.asm") << ".code kwl_Object_oA_Create_0 args=0 locals=0 flags=0\n exit\n";
    // 4 frames of silence.
    const unsigned char wav[] = {'R', 'I', 'F',  'F',  44, 0, 0, 0, 'W', 'A', 'V', 'E',  'f',
                                 'm', 't', ' ',  16,   0,  0, 0, 1, 0,   1,   0,   0x44, 0xAC,
                                 0,   0,   0x88, 0x58, 1,  0, 2, 0, 16,  0,   'd', 'a',  't',
                                 'a', 8,   0,    0,    0,  0, 0, 0, 0,   0,   0,   0,    0};
    std::ofstream(dir / "s.wav", std::ios::binary).write(reinterpret_cast<const char*>(wav), sizeof wav);
    return dir.string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = MakeFolder();
    const std::string json(reinterpret_cast<const char*>(data), size);
    kiln::GameFolder game;
    std::string error;
    if (kiln::ParseGameFolder(json, folder, "", game, error)) {
        try {
            kiln::BuildGameFolder(game);
        } catch (const std::exception&) {
            // A description the chunk writers refuse (a page too large, say): a clean refusal.
        }
        kiln::AssetIndexHeader(game);
    } else if (error.empty()) {
        __builtin_trap(); // a refusal always says why
    }
    return 0;
}
