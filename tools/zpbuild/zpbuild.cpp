// zpbuild: builds a runner data file from a game folder (its game.json; see tools/README.md).
//   zpbuild <game folder> -o <data file> [--table <compiled-script table include>]
//           [--header <asset index header>] [--generated <folder of generated art and sounds>]
//           [--first-room <room>] [--name <game name>]
// Beside the data file it writes the debug side file (".zpdebug") with the source lines of assembled
// code, which the runner names in its error texts.
// --first-room starts the game in that room (a subsystem's test room): it moves to the front of the
// room order, and every asset keeps its index, so the file runs the same compiled code as the game's.
// --name replaces the game's name, which names its save folder: a test room's file keeps its saves and
// settings apart from the game's own.
#include "builder/Builder_GameFolder.h"
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

static bool WriteWhole(const std::string& path, const void* data, size_t size) {
    std::string tmp = path + ".tmp";
    bool written;
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) return false;
        f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        written = static_cast<bool>(f);
    }
    // A write or a rename that failed (the output names a folder, the disk is full) leaves no
    // temporary file behind.
    if (written && std::rename(tmp.c_str(), path.c_str()) == 0) return true;
    std::remove(tmp.c_str());
    return false;
}

// An existing file is replaced only when it begins as what zpbuild writes there: a slip of -o,
// --table or --header onto game.json, a picture or a sound would otherwise destroy the game's own
// file. An empty file, or none, may be written.
static bool MayReplace(const std::string& path, const std::string& begins) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return true; // nothing there, or nothing readable: the write says what is wrong
    std::string head(begins.size(), '\0');
    f.read(head.data(), static_cast<std::streamsize>(head.size()));
    return f.gcount() == 0 || head == begins;
}

// Whether two output names name one file (also through "." or a link on the way).
static bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ea, eb;
    const std::filesystem::path pa = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ea), ea);
    const std::filesystem::path pb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, eb), eb);
    return ea || eb ? a == b : pa == pb;
}

int main(int argc, char** argv) {
    std::string folder, out, table, header, generated, firstRoom, name;
    const char* usage =
        "usage: zpbuild <game folder> -o <data file> [--table <include file>] [--header <header "
        "file>] [--generated <folder>] [--first-room <room>] [--name <game name>]\n";
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "-o") && i + 1 < argc)
            out = argv[++i];
        else if (!strcmp(argv[i], "--table") && i + 1 < argc)
            table = argv[++i];
        else if (!strcmp(argv[i], "--header") && i + 1 < argc)
            header = argv[++i];
        else if (!strcmp(argv[i], "--generated") && i + 1 < argc)
            generated = argv[++i];
        else if (!strcmp(argv[i], "--first-room") && i + 1 < argc)
            firstRoom = argv[++i];
        else if (!strcmp(argv[i], "--name") && i + 1 < argc && argv[i + 1][0])
            name = argv[++i];
        else if (argv[i][0] != '-' && folder.empty())
            folder = argv[i];
        else {
            fputs(usage, stderr);
            return 2;
        }
    }
    if (folder.empty() || out.empty()) {
        fputs(usage, stderr);
        return 2;
    }
    std::error_code fsError;
    if (!std::filesystem::is_directory(folder, fsError)) {
        fprintf(stderr, "zpbuild: %s: not a game folder (a folder that holds game.json)\n", folder.c_str());
        return 1;
    }
    kiln::GameFolder description;
    std::string error;
    if (!kiln::LoadGameFolder(folder, generated, description, error)) {
        fprintf(stderr, "zpbuild: %s/%s\n", folder.c_str(), error.c_str());
        return 1;
    }
    if (!firstRoom.empty() && !kiln::StartInRoom(description, firstRoom, error)) {
        fprintf(stderr, "zpbuild: %s\n", error.c_str());
        return 1;
    }
    // The runner looks for the debug side file under the data file's name with ".zpdebug" in place of
    // its extension.
    std::string debugPath = out;
    const size_t dot = debugPath.find_last_of('.'), slash = debugPath.find_last_of('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) debugPath.resize(dot);
    debugPath += ".zpdebug";
    const std::pair<const std::string*, const char*> outputs[] = {
        {&out, "FORM"}, {&table, "// Generated"}, {&header, "// Generated"}, {&debugPath, "FORM"}};
    // One file for two outputs: the later write would replace the earlier one (the debug side file
    // the data file when -o names a ".zpdebug" file, or remove it in a build without assembled units),
    // and the build would still report the data file.
    for (size_t i = 1; i < std::size(outputs); ++i)
        for (size_t j = 0; j < i; ++j)
            if (!outputs[i].first->empty() && !outputs[j].first->empty() &&
                SameFile(*outputs[i].first, *outputs[j].first)) {
                fprintf(stderr, "zpbuild: %s: named for two outputs\n", outputs[i].first->c_str());
                return 1;
            }
    for (const auto& [path, begins] : outputs)
        if (!path->empty() && !MayReplace(*path, begins)) {
            fprintf(stderr,
                    "zpbuild: %s: not replaced: it is not a file zpbuild wrote (a file of the game?)\n",
                    path->c_str());
            return 1;
        }
    if (!name.empty()) description.game.name = name;
    const kiln::GameDescription& game = description.game;
    std::vector<uint8_t> file;
    try {
        file = kiln::BuildGameFolder(description);
    } catch (const std::exception& e) {
        fprintf(stderr, "zpbuild: %s\n", e.what());
        return 1;
    }
    if (!WriteWhole(out, file.data(), file.size())) {
        fprintf(stderr, "zpbuild: cannot write %s\n", out.c_str());
        return 1;
    }
    // Beside the data file: the debug side file with the assembled units' source lines, which the
    // runner reads for its error texts (one left from an earlier build goes with a build that has none).
    const std::vector<uint8_t> debug = kiln::BuildDebugFile(game);
    if (!debug.empty()
            ? !WriteWhole(debugPath, debug.data(), debug.size())
            : std::filesystem::exists(debugPath, fsError) && !std::filesystem::remove(debugPath, fsError)) {
        fprintf(stderr, "zpbuild: cannot write %s\n", debugPath.c_str());
        return 1;
    }
    // Beside the data file: the audio group files and the files of streamed sounds.
    const std::filesystem::path outFolder = std::filesystem::path(out).parent_path();
    // The names are copied out once: a copy for every group would grow with the square of their number.
    const size_t groups = kiln::AudioGroupNames(game).size();
    for (uint32_t group = 1; group < groups; ++group) {
        std::vector<uint8_t> bytes = kiln::BuildAudioGroupFile(game, group);
        const std::string path = (outFolder / ("audiogroup" + std::to_string(group) + ".dat")).string();
        if (!bytes.empty() && !WriteWhole(path, bytes.data(), bytes.size())) {
            fprintf(stderr, "zpbuild: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    for (const kiln::SoundDesc& s : game.sounds) {
        if (s.loadKind != 100) continue;
        std::error_code error;
        std::filesystem::path source = std::filesystem::path(folder) / s.file;
        if (!generated.empty() && !std::filesystem::exists(source, error))
            source = std::filesystem::path(generated) / s.file;
        const std::filesystem::path target = outFolder / s.file;
        if (std::filesystem::exists(target, error) && std::filesystem::equivalent(source, target, error))
            continue;
        std::filesystem::create_directories(target.parent_path(), error);
        error.clear();
        std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, error);
        if (error) {
            fprintf(stderr, "zpbuild: cannot copy %s: %s\n", s.file.c_str(), error.message().c_str());
            return 1;
        }
    }
    if (!table.empty()) {
        std::string text = kiln::CompiledScriptTableInclude(game);
        if (!WriteWhole(table, text.data(), text.size())) {
            fprintf(stderr, "zpbuild: cannot write %s\n", table.c_str());
            return 1;
        }
    }
    if (!header.empty()) {
        std::string text = kiln::AssetIndexHeader(description);
        if (!WriteWhole(header, text.data(), text.size())) {
            fprintf(stderr, "zpbuild: cannot write %s\n", header.c_str());
            return 1;
        }
    }
    printf("zpbuild: %s (%zu bytes, %zu code units)\n", out.c_str(), file.size(), game.code.size());
    return 0;
}
