// Writes builder-made data files into a folder as seeds for fuzz_load.
#include "builder/Builder_Timelines.h"
#include "builder/GameData.h"
#include <cstdio>
#include <string>

static void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_seeds <folder>\n");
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
    // Timelines whose moments run bytecode units of the file (moment code lives in the image).
    kiln::WorldDescription world;
    kiln::TimelineDesc t1{"tl_a", {{0, 0}, {5, 1}, {9, kiln::MomentDesc::kNoEvents}}, true};
    kiln::TimelineDesc t2{"tl_b", {{2, 1}, {3, -1}}, true};
    kiln::TimelineDesc gap{"", {}, false};
    Write(dir + "/timelines.win", kiln::BuildDataFile(g, world, {t1, gap, t2}));
    g.version = 14;
    g.functions.clear();
    Write(dir + "/bytecode14.win", kiln::BuildDataFile(g));
    kiln::GameDescription plain;
    Write(dir + "/header_only.win", kiln::BuildDataFile(plain));
    return 0;
}
