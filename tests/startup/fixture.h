// Fixtures for the start-up tests: data files made with the builder.
#pragma once
#include "builder/GameData.h"
#include "support/temp_folder.h"
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace startup_test {

// A small bytecode game: two code units, a function chain of three uses and a variable chain of two.
inline kiln::GameDescription BytecodeGame() {
    kiln::GameDescription g;
    g.name = "FixtureGame";
    g.version = 15;
    g.width = 320;
    g.height = 200;
    g.speed = 30.0f;
    g.roomOrder = {0, 1};
    g.code.push_back({"kwl_Script_one", {0x11000000, 0, 0x22000000, 0, 0x33000000, 0, 0x44000000, 0}, 0, 0});
    g.code.push_back({"kwl_Script_two", {0x55000000, 0, 0x6600FFF5, 0}, 0, 0});
    g.functions.push_back({"parameter_count", {{0, 0}, {0, 4}, {1, 0}}});
    g.functions.push_back({"parameter_string", {{1, 2}}});
    g.globalVariables = 1;
    g.instanceVariables = 1;
    g.variables.push_back({"fixture_counter", -5, -6, {{0, 2}, {0, 6}}});
    g.globalScripts = {1};
    g.gameEndScripts = {0};
    g.features = {"feature_a", "feature_b"};
    g.strings = {"hello", "world"};
    return g;
}

// A game with only a header and compiled-code names (no bytecode), as the real game is built.
inline kiln::GameDescription CompiledGame(std::vector<std::string> codeNames = {}) {
    kiln::GameDescription g;
    g.name = "CompiledFixture";
    g.width = 256;
    g.height = 144;
    for (auto& n : codeNames)
        g.code.push_back({n, {}, 0, 0});
    return g;
}

inline std::string TempDir() {
    static const std::string dir = TestTempFolder("startup");
    return dir;
}

inline std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = TempDir() + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    return path;
}

inline uint32_t ReadU32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Offset of the payload of the first chunk with the tag, or 0.
inline size_t FindChunk(const std::vector<uint8_t>& b, const char* tag, uint32_t* length = nullptr) {
    size_t pos = 8;
    while (pos + 8 <= b.size()) {
        uint32_t len = ReadU32(b, pos + 4);
        if (std::string(reinterpret_cast<const char*>(&b[pos]), 4) == tag) {
            if (length) *length = len;
            return pos + 8;
        }
        pos += 8ull + len;
    }
    return 0;
}

} // namespace startup_test
