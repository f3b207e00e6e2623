// The FEDS chunk as the builder writes it and the runner reads it: descriptions registered by name
// with their kind, shader or constructor and parameter defaults; damaged chunks refused; the
// descriptions that name nothing or ask for more values than any parameter holds.
#include <cstring>
#include "Files/Room/Room_Effect.h"
#include "Files/Shader/Effect_Descriptions.h"
#include "builder/GameData.h"
#include "particle_support.h"

namespace particle_test {
namespace {

// Builds a data file from effect descriptions, hands its FEDS payload to
// EffectDescriptions_LoadChunk and checks what EffectsManager then finds by name. Build returns
// the whole file along with the payload's place because the loader takes both: offsets inside the
// payload count from the start of the file image. The registry outlives a test, so TearDown resets
// it before the base fixture's own teardown.
class EffectDescriptionTest : public ParticleTest {
  protected:
    void TearDown() override {
        EffectsManager::Reset();
        ParticleTest::TearDown();
    }
    // The built file and its FEDS payload.
    static std::vector<uint8_t> Build(const std::vector<kiln::EffectDescriptionDesc>& effects,
                                      size_t* payload, uint32_t* length) {
        kiln::GameDescription g;
        g.effects = effects;
        std::vector<uint8_t> file = kiln::BuildDataFile(g);
        // The first chunk header is at byte 8, and each is a four-byte tag and a four-byte length,
        // so the next one lies 8 plus the length further on. The length is read before the tag is
        // compared, so on a match it already holds the FEDS payload's size.
        for (size_t at = 8; at + 8 <= file.size();) {
            memcpy(length, &file[at + 4], 4);
            if (memcmp(&file[at], "FEDS", 4) == 0) {
                *payload = at + 8;
                return file;
            }
            at += 8 + static_cast<size_t>(*length);
        }
        ADD_FAILURE() << "no FEDS chunk";
        return file;
    }
};

TEST_F(EffectDescriptionTest, DescriptionsAreRegisteredByName) {
    size_t at = 0;
    uint32_t length = 0;
    std::vector<uint8_t> file = Build({{"filter_tint",
                                        R"({"name": "filter_tint", "type": "filter", "parameters": [
                {"name": "g_Colour", "type": "float", "elements": 4, "defaults": [1, 0, 0, 1]},
                {"name": "g_Grid", "type": "int", "elements": 2, "arraysize": 3, "defaults": [1, 2, 3, 4]},
                7,
                {"name": "g_Many", "type": "float", "elements": 2000000000, "arraysize": 2000000000,
                 "defaults": [1]}]})"},
                                       {"effect_rain", R"({"name": "effect_rain", "type": "effect"})"},
                                       {"nameless", R"({"type": "filter"})"},
                                       {"broken", "{not json"}},
                                      &at, &length);
    ASSERT_TRUE(EffectDescriptions_LoadChunk(&file[at], length, file.data(), file.size()));
    EXPECT_EQ(errors.size(), 1u) << "the text that does not parse";

    auto tint = EffectsManager::FindInfo("filter_tint");
    ASSERT_NE(tint, nullptr);
    EXPECT_EQ(tint->type, 1);
    EXPECT_EQ(tint->shaderOrConstructor, "filter_tint_shader");
    ASSERT_EQ(tint->params.size(), 3u) << "the parameter that is no struct is skipped";
    EXPECT_EQ(tint->params[0].defaults, (std::vector<double>{1, 0, 0, 1}));
    // Two elements times an array size of 3 make 6 values: the four given come first and zeros
    // fill the rest.
    EXPECT_EQ(tint->params[1].defaults, (std::vector<double>{1, 2, 3, 4, 0, 0}));
    // 2000000000 times 2000000000 is 4 * 10^18, far past 32 bits; the parameter is kept but its
    // one default is dropped.
    EXPECT_FALSE(tint->params[2].hasDefaults) << "more values than any parameter holds";

    auto rain = EffectsManager::FindInfo("effect_rain");
    ASSERT_NE(rain, nullptr);
    EXPECT_EQ(rain->type, 2);
    EXPECT_EQ(rain->shaderOrConstructor, "effect_rain");
    EXPECT_EQ(EffectsManager::FindInfo("nameless")->type, 0)
        << "a description without a name is neither kind";
    EXPECT_EQ(EffectsManager::FindInfo("broken")->type, 0);
    EXPECT_EQ(EffectsManager::CreateEffect("nameless"), nullptr);
}

TEST_F(EffectDescriptionTest, DamagedChunksRegisterNothing) {
    size_t at = 0;
    uint32_t length = 0;
    std::vector<uint8_t> file = Build({{"a", R"({"name": "a", "type": "filter"})"}}, &at, &length);
    // The first entry's offset takes bytes 8 to 11 of the payload, so a length under 12 cannot
    // hold it, although the image itself is whole.
    for (uint32_t cut = 0; cut < 12; ++cut)
        EXPECT_FALSE(EffectDescriptions_LoadChunk(&file[at], cut, file.data(), file.size())) << cut;
    std::vector<uint8_t> bad = file;
    const uint32_t far = static_cast<uint32_t>(bad.size());
    uint32_t entry;
    memcpy(&entry, &bad[at + 8], 4);
    memcpy(&bad[entry + 4], &far, 4); // the text offset at the end of the image
    EXPECT_FALSE(EffectDescriptions_LoadChunk(&bad[at], length, bad.data(), bad.size()));
    memcpy(&bad[at + 8], &far, 4); // the entry itself past the image
    EXPECT_FALSE(EffectDescriptions_LoadChunk(&bad[at], length, bad.data(), bad.size()));
    // Even a text that does not parse is registered with type 0, so null here shows that the
    // refused loads registered nothing at all.
    EXPECT_EQ(EffectsManager::FindInfo("a"), nullptr);
}

} // namespace
} // namespace particle_test
