// The builder's game.json keys for curves and tags, and their refusals.
#include <gtest/gtest.h>
#include "builder/GameData.h"

namespace assets_test {
namespace {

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
    EXPECT_EQ(ch.points[0].inX, 0.0f);
    EXPECT_EQ(ch.points[1].outY, 0.5f);
    ASSERT_EQ(g.tags.size(), 1u);
    EXPECT_EQ(g.tags[0].tags, (std::vector<std::string>{"enemy", "small"}));
    EXPECT_FALSE(kiln::BuildDataFile(g).empty());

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

} // namespace
} // namespace assets_test
