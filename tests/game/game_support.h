// Game folders written into a scratch folder and built with the builder's front end, and data files
// loaded through the runner's own two passes.
#pragma once
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sound/AudioGroup.h"
#include "Files/Sound/AudioSound.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/Variable_Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "builder/Builder_GameFolder.h"
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace game_test {

// A scratch game folder of its own, removed with the object.
struct Folder {
    std::filesystem::path path;
    Folder() {
        path = std::filesystem::temp_directory_path() /
               ("kiln_game_" + std::to_string(getpid()) + "_" + std::to_string(Counter()++));
        std::filesystem::create_directories(path);
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    void Write(const std::string& name, const std::string& text) const {
        std::filesystem::create_directories((path / name).parent_path());
        std::ofstream(path / name, std::ios::binary) << text;
    }
    void WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::filesystem::create_directories((path / name).parent_path());
        std::ofstream(path / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static int& Counter() {
        static int n = 0;
        return n;
    }
};

// A small PNG of one colour.
inline std::vector<uint8_t> Png(int w, int h, uint32_t rgba) {
    kiln::Image img;
    img.width = w, img.height = h;
    for (int i = 0; i < w * h; ++i)
        for (int k = 0; k < 4; ++k)
            img.rgba.push_back(static_cast<uint8_t>(rgba >> (24 - 8 * k)));
    return kiln::EncodePNG(img);
}

// A compiled-script table whose routines do nothing, one per code unit of the folder, installed
// while the object lives.
struct NoopTable {
    std::vector<std::string> names;
    std::vector<CompiledScriptEntry> entries;
    NameIdRecord* none[1] = {nullptr};
    CompiledCodeLink link;
    static void Noop(CInstance*, CInstance*) {}
    explicit NoopTable(const kiln::GameDescription& g) {
        for (const kiln::CodeUnit& c : g.code)
            names.push_back(c.name);
        for (const std::string& n : names)
            entries.push_back(EventEntry(n.c_str(), Noop));
        link.table = entries.data();
        link.compiledScriptCount = static_cast<int32_t>(entries.size());
        link.variableRecords = none;
        link.functionRecords = none;
        g_CompiledMode = true;
        Code_SetCompiledCodeLink(&link);
    }
    ~NoopTable() {
        Code_SetCompiledCodeLink(nullptr);
        g_CompiledMode = false;
    }
};

// Loads a copy of the bytes through both passes, the way the runner holds its image.
inline bool LoadGame(const std::vector<uint8_t>& bytes) {
    MarkMainThread();
    g_GCHeadless = true;
    g_ErrorDialogOff = true;
    g_ConsoleStdoutOff = true;
    if (g_BuiltinVariableCount == 0) {
        RegisterInstanceVariables();
        RegisterBuiltinVariables();
    }
    uint8_t* image = static_cast<uint8_t*>(MemAlloc(bytes.size() + 128, __FILE__, __LINE__, true));
    memcpy(image, bytes.data(), bytes.size());
    GameData_SetImage(image, bytes.size());
    return GameData_PreScan(image, bytes.size()) && GameData_ProcessChunks(image, bytes.size());
}

// What a loaded game leaves behind that the tests' teardown frees: the sounds and audio groups.
inline void FreeLoadedAudio() {
    AudioSound_FreeAll();
    AudioGroup_DestroyAll();
}

} // namespace game_test
