// zpbuild: builds a runner data file from a game folder (its game.json; see tools/README.md).
//   zpbuild <game folder> -o <data file> [--table <compiled-script table include>]
#include "builder/GameData.h"
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

static bool WriteWhole(const std::string& path, const void* data, size_t size) {
    std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) return false;
        f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!f) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

int main(int argc, char** argv) {
    std::string folder, out, table;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "-o") && i + 1 < argc)
            out = argv[++i];
        else if (!strcmp(argv[i], "--table") && i + 1 < argc)
            table = argv[++i];
        else if (argv[i][0] != '-' && folder.empty())
            folder = argv[i];
        else {
            fprintf(stderr, "usage: zpbuild <game folder> -o <data file> [--table <include file>]\n");
            return 2;
        }
    }
    if (folder.empty() || out.empty()) {
        fprintf(stderr, "usage: zpbuild <game folder> -o <data file> [--table <include file>]\n");
        return 2;
    }
    kiln::GameDescription game;
    std::string error;
    if (!kiln::LoadGameDescription(folder, game, error)) {
        fprintf(stderr, "zpbuild: %s\n", error.c_str());
        return 1;
    }
    std::vector<uint8_t> file;
    try {
        file = kiln::BuildDataFile(game);
    } catch (const std::exception& e) {
        fprintf(stderr, "zpbuild: %s\n", e.what());
        return 1;
    }
    if (!WriteWhole(out, file.data(), file.size())) {
        fprintf(stderr, "zpbuild: cannot write %s\n", out.c_str());
        return 1;
    }
    if (!table.empty()) {
        std::string text = kiln::CompiledScriptTableInclude(game);
        if (!WriteWhole(table, text.data(), text.size())) {
            fprintf(stderr, "zpbuild: cannot write %s\n", table.c_str());
            return 1;
        }
    }
    printf("zpbuild: %s (%zu bytes, %zu code units)\n", out.c_str(), file.size(), game.code.size());
    return 0;
}
