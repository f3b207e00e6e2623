// Writes builder-made data files into a folder as seeds for the fuzz targets, and a saved game of
// the rooms game for fuzz_save; given a second folder, RIFF/WAVE images there as seeds for fuzz_wav.
#include "Files/Buffer/IBuffer.h"
#include "Files/Room/Room_GameSave.h"
#include "audio/wave_image.h"
#include "builder/GameData.h"
#include "rooms_game.h"
#include <cstdio>
#include <string>

static void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: fuzz_seeds <folder> [<wav folder>]\n");
        return 2;
    }
    std::string dir = argv[1];
    kiln::GameDescription g;
    g.name = "Seed";
    g.roomOrder = {0, 1, 2};
    g.code.push_back({"kwl_Script_a", {0x11000000, 0, 0x22000000, 0, 0x3300FFF5, 0}, 1, 2});
    g.code.push_back({"kwl_Script_b", {0x44000000, 0}, 0, 0});
    g.functions.push_back({"parameter_count", {{0, 0}, {0, 4}, {1, 0}}});
    g.variables.push_back({"v", -1, -6, {{0, 2}}});
    g.globalVariables = 1;
    g.globalScripts = {1};
    g.gameEndScripts = {0};
    g.features = {"f"};
    g.chunks.push_back({"SPRT", {1, 0, 0, 0, 0, 0, 0, 0}});
    Write(dir + "/bytecode15.win", kiln::BuildDataFile(g));
    g.version = 14;
    g.functions.clear();
    Write(dir + "/bytecode14.win", kiln::BuildDataFile(g));
    kiln::GameDescription plain;
    Write(dir + "/header_only.win", kiln::BuildDataFile(plain));
    Write(dir + "/rooms.win", fuzz_rooms::GameFile());
    if (!fuzz_rooms::StartGame()) {
        fprintf(stderr, "fuzz_seeds: the rooms game did not start\n");
        return 1;
    }
    IBuffer save(0, BUFFER_GROW, 1);
    GameSave_Write(&save);
    Write(dir + "/rooms.sav", std::vector<uint8_t>(save.m_data, save.m_data + save.m_position));
    fuzz_rooms::StopGame();
    if (argc == 3) {
        const std::string wav = argv[2];
        std::vector<uint8_t> ramp;
        for (int i = 0; i < 64; ++i)
            ramp.push_back(static_cast<uint8_t>(i * 4));
        Write(wav + "/mono8.wav", MakeWave(1, 8, 8000, ramp));
        Write(wav + "/mono16.wav", MakeWave(1, 16, 22050, ramp));
        Write(wav + "/stereo16.wav", MakeWave(2, 16, 44100, ramp));
        const std::vector<uint8_t> list = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
        Write(wav + "/stereo8_list.wav", MakeWave(2, 8, 48000, ramp, list));
    }
    return 0;
}
