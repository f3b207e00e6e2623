// Writes builder-made data files into a folder as seeds for fuzz_load, and, given a second
// folder, RIFF/WAVE images there as seeds for fuzz_wav, and given a third, data files with sounds
// and an audio-group file there as seeds for fuzz_sound.
#include "audio/wave_image.h"
#include "builder/GameData.h"
#include <cstdio>
#include <string>

static void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}

// Data files with sounds of each kind and an empty slot, and the file of their second audio group.
static void SoundSeeds(const std::string& dir) {
    std::vector<uint8_t> samples;
    for (int i = 0; i < 512; ++i)
        samples.push_back(static_cast<uint8_t>(i * 7));
    kiln::GameDescription game;
    game.audioGroups = {"audiogroup_default", "music"};
    kiln::SoundDesc wave;
    wave.name = "snd_a";
    wave.data = MakeWave(1, 16, 22050, samples);
    kiln::SoundDesc grouped = wave;
    grouped.name = "snd_b";
    grouped.group = 1;
    kiln::SoundDesc streamed;
    streamed.name = "snd_c";
    streamed.loadKind = 100;
    streamed.file = "c.ogg";
    kiln::SoundDesc empty;
    empty.empty = true;
    game.sounds = {wave, grouped, streamed, empty, wave};
    Write(dir + "/sounds.win", kiln::BuildDataFile(game));
    Write(dir + "/audiogroup1.dat", kiln::BuildAudioGroupFile(game, 1));
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        fprintf(stderr, "usage: fuzz_seeds <folder> [<wav folder> [<sound folder>]]\n");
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
    if (argc >= 3) {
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
    if (argc == 4) SoundSeeds(argv[3]);
    return 0;
}
