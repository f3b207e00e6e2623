// The builder's game.json keys for curves and tags, and their refusals.
#include <gtest/gtest.h>
#include "builder/GameData.h"
#include <cstring>
#include <ctime>

namespace assets_test {
namespace {

// Reads one curve and one tag entry through the parser, checks that the result can be built into a
// data file, then goes through inputs that must be refused.
TEST(AssetJson, CurvesAndTagsAreRead) {
    kiln::GameDescription g;
    std::string error;
    ASSERT_TRUE(kiln::ParseGameDescription(
        R"({"curves": [{"name": "acMove", "channels": [{"name": "move", "type": 2, "iterations": 4,
              "points": [[0, 1], [1, 2, -0.1, 0, 0.2, 0.5]]}]}],
            "tags": [{"type": 1, "index": 3, "tags": ["enemy", "small"]}]})",
        ".", g, error))
        << error;
    ASSERT_EQ(g.curves.size(), 1u);
    const kiln::CurveChannelDesc& ch = g.curves[0].channels.at(0);
    EXPECT_EQ(ch.type, 2);
    EXPECT_EQ(ch.iterations, 4);
    ASSERT_EQ(ch.points.size(), 2u);
    // The first point gives only two numbers, so its handles must be zero. The second gives six,
    // and the last of them is outY.
    EXPECT_EQ(ch.points[0].inX, 0.0f);
    EXPECT_EQ(ch.points[1].outY, 0.5f);
    ASSERT_EQ(g.tags.size(), 1u);
    EXPECT_EQ(g.tags[0].tags, (std::vector<std::string>{"enemy", "small"}));
    EXPECT_FALSE(kiln::BuildDataFile(g).empty());

    // Each case pairs an input with a part of the expected message. The index 16777216 is 2 to the
    // power of 24, and its refusal shares a message with the type above 13.
    struct Case {
        const char* json;
        const char* error;
    } bad[] = {
        {R"({"curves": [{"channels": [{"points": [[0, 1, 2]]}]}]})", "each point is"},
        {R"({"curves": [{"channels": [{"points": [["a", 1]]}]}]})", "each point is"},
        {R"({"tags": [{"type": 12.5, "index": 0}]})", "expected a whole number"},
        {R"({"tags": [{"type": 14, "index": 0}]})", "type is 0 to 13"},
        {R"({"tags": [{"type": 1, "index": 16777216}]})", "type is 0 to 13"},
    };
    for (const Case& c : bad) {
        kiln::GameDescription d;
        EXPECT_FALSE(kiln::ParseGameDescription(c.json, ".", d, error)) << c.json;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// Each distinct tag text is stored once, in the order first met; a game of many tags is written in
// processor time that grows with them, not with their square.
TEST(AssetJson, ManyDistinctTagsAreStoredOnceQuickly) {
    kiln::GameDescription g;
    kiln::AssetTagsDesc all, again;
    all.type = again.type = 1;
    again.index = 1;
    for (int i = 0; i < 80000; ++i)
        all.tags.push_back("tag" + std::to_string(i));
    // Two texts repeat the first entry's and one is new, so the file should hold 80000 + 1 texts.
    again.tags = {"tag7", "tag79999", "fresh"};
    g.tags = {all, again};
    timespec start{}, end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    const std::vector<uint8_t> file = kiln::BuildDataFile(g);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        memcpy(&v, file.data() + at, 4);
        return v;
    };
    // Walks the chunks from offset 8, past the outer header. Each has a four-byte name and a
    // four-byte length before its data, so a chunk of 20 bytes moves the offset by 28.
    size_t at = 8;
    while (at + 8 <= file.size() && memcmp(file.data() + at, "TAGS", 4) != 0)
        at += 8 + u32(at + 4);
    // If the walk ends without finding the chunk, this stops the test before the reads below go
    // past the end of the file.
    ASSERT_LE(at + 16, file.size()) << "no TAGS chunk";
    EXPECT_EQ(u32(at + 8), 1u);      // version
    EXPECT_EQ(u32(at + 12), 80001u); // distinct texts: the first entry's and "fresh"
    const double seconds = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) * 1e-9;
    EXPECT_LT(seconds, 2.0) << "80,000 tags took " << seconds << " s of processor time";
}

} // namespace
} // namespace assets_test
