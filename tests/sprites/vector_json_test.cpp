// The builder's "vector" key of a sprite in game.json: the named record file becomes the sprite's
// vector entry; frames, legacy layouts and files outside the folder are refused.
#include "builder/Builder_Sprites.h"
#include "builder/GameData.h"
#include "Platform/FileOps.h"
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace sprites_vector_json_test {

// Writes a vector record to a temporary folder, parses a game description that names it, and
// checks that the sprite holds the same bytes and that a data file can be built from it. The same
// folder then serves the descriptions that must fail.
TEST(VectorJson, TheRecordFileBecomesTheVectorEntry) {
    char dir[] = "/tmp/kiln_vector_json_XXXXXX";
    // mkdtemp writes the name it picks over the X's, so dir has to be a writable array.
    const std::string folder = mkdtemp(dir);
    kiln::VectorDesc v;
    v.frames = {{}};
    const std::vector<uint8_t> record = kiln::VectorRecord(v);
    FILE* f = fopen((folder + "/art.zps").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(record.data(), 1, record.size(), f);
    // Closing flushes the buffered bytes, which must be on disk before the parser opens the file.
    fclose(f);
    kiln::GameDescription g;
    std::string error;
    ASSERT_TRUE(kiln::ParseGameDescription(R"({"sprites": [{"name": "sprArt", "vector": "art.zps"}]})",
                                           folder, g, error))
        << error;
    ASSERT_EQ(g.sprites.size(), 1u);
    EXPECT_EQ(g.sprites[0].vectorRecord, record);
    EXPECT_FALSE(kiln::BuildDataFile(g).empty());
    // The first two name the good file, so only the added key can cause the refusal; even a layout
    // of 0 counts.
    const char* refused[] = {
        R"({"sprites": [{"name": "a", "vector": "art.zps", "frames": ["x.png"]}]})",
        R"({"sprites": [{"name": "a", "vector": "art.zps", "layout": 0}]})",
        R"({"sprites": [{"name": "a", "vector": "../art.zps"}]})",
        R"({"sprites": [{"name": "a", "vector": "missing.zps"}]})",
    };
    for (const char* json : refused) {
        kiln::GameDescription bad;
        EXPECT_FALSE(kiln::ParseGameDescription(json, folder, bad, error)) << json;
        EXPECT_FALSE(error.empty());
    }
    DeleteDirectoryTree(folder.c_str());
}

} // namespace sprites_vector_json_test
