// Shared by the extension tests: a game folder holding the fixture library, the console captured,
// and an EXTN chunk built by the builder and read back by the runner.
#pragma once
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Register.h"
#include "Files/Code/Code_Value.h"
#include "Files/Extension/Extension_Class.h"
#include "Files/Extension/Extension_Main.h"
#include "Platform/Paths.h"
#include "builder/GameData.h"
#include <gtest/gtest.h>

namespace ext_test {

inline std::string& Captured() {
    static std::string text;
    return text;
}

inline void CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
}

// A fresh game folder with the fixture library as "libfixture.so"; console lines are collected.
class GameFolder : public ::testing::Test {
  protected:
    std::string folder;
    void SetUp() override {
        char tmpl[] = "/tmp/kiln_ext_XXXXXX";
        folder = mkdtemp(tmpl);
        CopyFile(KILN_EXTENSION_FIXTURE, folder + "/libfixture.so");
        Paths_SetGameFile(folder + "/game.win");
        Captured().clear();
        g_ConsoleDebuggerSink = [](const char* text) { Captured() += text; };
        RegisterAllBuiltins();
    }
    void TearDown() override {
        g_ConsoleDebuggerSink = nullptr;
        Extension_ResetBindings();
        Extension_Clear();
        std::string cmd = "rm -rf '" + folder + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << folder;
    }
};

// The data file of a game that carries only these packages, and its EXTN payload.
struct BuiltChunk {
    std::vector<uint8_t> image;
    size_t payload = 0;
    uint32_t length = 0;
    void Load() { Extension_LoadChunk(image.data(), image.size(), image.data() + payload, length); }
};

inline BuiltChunk BuildExtensions(const std::vector<kiln::ExtensionPackageDesc>& packages) {
    kiln::GameDescription game;
    game.extensions = packages;
    BuiltChunk b;
    b.image = kiln::BuildDataFile(game);
    for (size_t at = 8; at + 8 <= b.image.size();) {
        uint32_t len;
        memcpy(&len, &b.image[at + 4], 4);
        if (memcmp(&b.image[at], "EXTN", 4) == 0) {
            b.payload = at + 8;
            b.length = len;
            break;
        }
        at += 8 + len;
    }
    return b;
}

inline RValue Number(double d) {
    RValue v;
    InitReal(&v, d);
    return v;
}
inline RValue Text(const char* t) {
    RValue v;
    NewStringValue(&v, t);
    return v;
}
inline RValue Undefined() {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = KIND_UNDEFINED;
    return v;
}
inline std::string TextOf(const RValue& v) {
    return v.Kind() == KIND_STRING && v.pString ? StringRecordText(v.pString) : "<not a string>";
}

} // namespace ext_test
