// The particle asset chunks as the builder writes them and the runner reads them: the types and
// emitter assets made from PSEM, the system assets of PSYS, systems made and burst from them, the
// asset lookup by name, and damaged chunks.
#include <cstring>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Function/Function_AssetLookup.h"
#include "Files/Particle/Particle_Info.h"
#include "builder/GameData.h"
#include "particle_support.h"

namespace particle_test {
namespace {

struct Chunk {
    const uint8_t* payload = nullptr;
    uint32_t length = 0;
};

// The first chunk of the tag in a built file (the file is the image: offsets count from its start).
Chunk FindChunk(const std::vector<uint8_t>& file, const char* tag) {
    for (size_t at = 8; at + 8 <= file.size();) {
        uint32_t length;
        memcpy(&length, &file[at + 4], 4);
        if (memcmp(&file[at], tag, 4) == 0) return {&file[at + 8], length};
        at += 8 + static_cast<size_t>(length);
    }
    return {};
}

kiln::GameDescription Assets() {
    kiln::GameDescription g;
    kiln::ParticleEmitterDesc stream;
    stream.name = "Drizzle";
    stream.number = 2.5f;
    stream.centreX = 50;
    stream.centreY = 20;
    stream.width = 40;
    stream.height = 10;
    stream.colour[0] = 0x80FF0000u; // alpha 128, pure blue
    stream.lifeMin = 30.7f;
    stream.lifeMax = 40.2f;
    stream.floats[15] = 90; // grav_dir
    stream.deathType = 1;
    stream.deathNumber = -4;
    kiln::ParticleEmitterDesc burst;
    burst.name = "Pop";
    burst.mode = 1;
    burst.number = 5;
    burst.additive = true;
    kiln::ParticleEmitterDesc empty;
    empty.present = false;
    g.particleEmitters = {stream, burst, empty};
    kiln::ParticleSystemDesc sys;
    sys.name = "psRain";
    sys.xorigin = 7;
    sys.drawOrder = 1;
    sys.emitters = {0, 2, 1};
    g.particleSystems = {sys};
    return g;
}

class ParticleAssetTest : public ParticleTest {
  protected:
    void Load(const std::vector<uint8_t>& file) {
        Chunk psem = FindChunk(file, "PSEM"), psys = FindChunk(file, "PSYS");
        ASSERT_NE(psem.payload, nullptr);
        ASSERT_NE(psys.payload, nullptr);
        ASSERT_TRUE(ParticleEmitter_LoadChunk(psem.payload, psem.length, file.data(), file.size()));
        ASSERT_TRUE(ParticleSystem_LoadChunk(psys.payload, psys.length, file.data(), file.size()));
    }
};

TEST_F(ParticleAssetTest, EmitterAssetsMakeTypesAndSystemsListThem) {
    std::vector<uint8_t> file = kiln::BuildDataFile(Assets());
    Load(file);
    // One type per present emitter asset, in PSEM order; colours keep their top byte as alpha.
    EXPECT_EQ(ParticleType_TableSize(), 2);
    const pfx::CParticleType* t = ParticleType_Get(0);
    EXPECT_EQ(t->color1, 0x80FF0000u);
    EXPECT_NEAR(t->alpha1, 128.0 / 255, 1e-6);
    EXPECT_EQ(t->alpha2, 1);
    EXPECT_EQ(t->colour_mode, pfx::COLOUR_THREE);
    EXPECT_EQ(t->life_min, 30);
    EXPECT_EQ(t->life_max, 40);
    EXPECT_EQ(t->grav_dir, 90);
    EXPECT_EQ(t->death_type, 1);
    EXPECT_EQ(t->death_number, -4);
    EXPECT_TRUE(ParticleType_Get(1)->additive);

    const pfx::ParticleEmitterResource* drizzle = ParticleEmitterResource_Get(0);
    ASSERT_NE(drizzle, nullptr);
    EXPECT_EQ(drizzle->name, "Drizzle");
    EXPECT_EQ(drizzle->xmin, 30);
    EXPECT_EQ(drizzle->xmax, 70);
    EXPECT_EQ(drizzle->ymin, 15);
    EXPECT_EQ(drizzle->ymax, 25);
    EXPECT_EQ(drizzle->parttype, 0);
    EXPECT_EQ(ParticleEmitterResource_Get(2), nullptr) << "an empty slot";

    int32_t type = -1;
    EXPECT_EQ(Asset_FindByName("psRain", &type), 0);
    EXPECT_EQ(type, 11);
    EXPECT_STREQ(Asset_GetName(0, 11), "psRain");

    // A system from the asset: emitters last listed first (the empty slot skipped), the burst
    // emitter with no delay fires at once, the draw order comes along, the position does not.
    int32_t ps = ParticleSystem_CreateFromResource(0, -1, true, nullptr);
    ASSERT_GE(ps, 0);
    const pfx::CParticleSystem* s = ParticleSystem_Get(ps);
    ASSERT_EQ(s->emitters.size(), 2u);
    EXPECT_STREQ(s->emitters[0]->name, "Pop");
    EXPECT_STREQ(s->emitters[1]->name, "Drizzle");
    EXPECT_EQ(s->emitters[0]->count, 5);
    EXPECT_EQ(s->emitters[1]->count, 0);
    EXPECT_FALSE(s->oldtonew);
    EXPECT_EQ(s->xorigin, 0);

    // The info structs list the instance's emitters in its order and the asset's in the asset's.
    auto member = [](RValue* v, const char* name) { return ObjectOwnMember(v->pObj, Variable_FindId(name)); };
    auto emitterNames = [&](RValue* info) {
        std::string names;
        RValue* list = member(info, "emitters");
        for (int32_t k = 0; list && ArrayElementOrNull(list, k); ++k) {
            RValue* e = ArrayElementOrNull(list, k);
            names += std::string(ValueStringText(member(e, "name"))) + " ";
            names += std::to_string(static_cast<int64_t>(member(member(e, "parttype"), "ind")->val)) + ";";
        }
        return names;
    };
    RValue info{}, asset{};
    ASSERT_TRUE(ParticleInfo_Build(&info, ps, true));
    ASSERT_TRUE(ParticleInfo_Build(&asset, 0, false));
    EXPECT_STREQ(ValueStringText(member(&info, "name")), "psRain");
    EXPECT_EQ(emitterNames(&info), "Pop 1;Drizzle 0;");
    EXPECT_EQ(emitterNames(&asset), "Drizzle 0;Pop 1;");
    EXPECT_EQ(member(member(ArrayElementOrNull(member(&asset, "emitters"), 0), "parttype"), "grav_dir")->val,
              90);
    FreeValue(&info);
    FreeValue(&asset);
    EXPECT_FALSE(ParticleInfo_Build(&info, 9, false));

    // A burst of the asset into a system with one user emitter: one emitter per listed entry (the
    // empty slot's too); the last listed asset goes into the user emitter, the first into the last
    // new one, each region moved to the point.
    int32_t target = ParticleSystem_CreateOnLayer(-1, true);
    int32_t user = ParticleEmitter_Create(target);
    ParticleSystem_BurstResource(target, 1000, 0, 0);
    const pfx::CParticleSystem* ts = ParticleSystem_Get(target);
    ASSERT_EQ(ts->emitters.size(), 3u);
    EXPECT_EQ(ts->emitters[static_cast<size_t>(user)]->count, 5);
    EXPECT_EQ(ts->emitters[1]->count, 0);
    EXPECT_GE(ts->emitters[2]->count, 2);
    EXPECT_LE(ts->emitters[2]->count, 3);
    for (int32_t k = 0; k < ts->emitters[2]->count; ++k) {
        EXPECT_GE(ts->emitters[2]->particles[static_cast<size_t>(k)].x, 1030);
        EXPECT_LE(ts->emitters[2]->particles[static_cast<size_t>(k)].x, 1070);
    }
}

TEST_F(ParticleAssetTest, DamagedChunksAreRefused) {
    std::vector<uint8_t> file = kiln::BuildDataFile(Assets());
    Chunk psem = FindChunk(file, "PSEM"), psys = FindChunk(file, "PSYS");
    // Every cut of a payload short of its list, and every image cut short of the entries, fails.
    for (uint32_t cut = 0; cut < 8 + 4 * 3; ++cut)
        EXPECT_FALSE(ParticleEmitter_LoadChunk(psem.payload, cut, file.data(), file.size())) << cut;
    const size_t psemEntry = static_cast<size_t>(psem.payload - file.data()) + 8 + 12;
    EXPECT_FALSE(ParticleEmitter_LoadChunk(psem.payload, psem.length, file.data(), psemEntry + 235));
    EXPECT_TRUE(ParticleEmitter_LoadChunk(psem.payload, psem.length, file.data(), file.size()));

    // Counts larger than the data: the entry count and a system's emitter count.
    std::vector<uint8_t> bad = file;
    uint8_t* count = bad.data() + (psem.payload - file.data()) + 4;
    const uint32_t huge = 0x40000000u;
    memcpy(count, &huge, 4);
    EXPECT_FALSE(ParticleEmitter_LoadChunk(bad.data() + (psem.payload - file.data()), psem.length, bad.data(),
                                           bad.size()));
    bad = file;
    uint32_t entry;
    memcpy(&entry, psys.payload + 8, 4);
    const uint32_t many = 0x7FFFFFFFu;
    memcpy(bad.data() + entry + 20, &many, 4);
    EXPECT_FALSE(ParticleSystem_LoadChunk(bad.data() + (psys.payload - file.data()), psys.length, bad.data(),
                                          bad.size()));
    // A name offset past the image.
    bad = file;
    const uint32_t far = static_cast<uint32_t>(bad.size()) + 100;
    memcpy(bad.data() + entry, &far, 4);
    EXPECT_FALSE(ParticleSystem_LoadChunk(bad.data() + (psys.payload - file.data()), psys.length, bad.data(),
                                          bad.size()));
    EXPECT_EQ(ParticleResource_Count(), 0);
}

TEST_F(ParticleAssetTest, GameFoldersDescribeParticleAssets) {
    kiln::GameDescription g;
    std::string error;
    ASSERT_TRUE(kiln::ParseGameDescription(
        R"({"particle_emitters": [{"name": "Spark", "mode": 1, "number": 4, "speed_min": 2, "color1": 4278190335},
                                  null],
            "particle_systems": [{"name": "psSpark", "emitters": [0]}]})",
        ".", g, error))
        << error;
    ASSERT_EQ(g.particleEmitters.size(), 2u);
    EXPECT_FALSE(g.particleEmitters[1].present);
    Load(kiln::BuildDataFile(g));
    EXPECT_EQ(ParticleType_Get(0)->speed_min, 2);
    EXPECT_EQ(ParticleType_Get(0)->color1, 4278190335u);
    EXPECT_EQ(ParticleResource_FindByName("psSpark"), 0);
    EXPECT_FALSE(
        kiln::ParseGameDescription(R"({"particle_emitters": [{"speed_min": "fast"}]})", ".", g, error));
    // A system listing an emitter no asset has would start without it.
    for (const char* index : {"-1", "1", "2147483648"}) {
        kiln::GameDescription bad;
        std::string why;
        EXPECT_FALSE(kiln::ParseGameDescription(std::string(R"({"particle_emitters": [{"name": "Spark"}],
            "particle_systems": [{"name": "psSpark", "emitters": [)") +
                                                    index + "]}]}",
                                                ".", bad, why));
        EXPECT_NE(
            why.find(std::string("psSpark: emitters: ") + index + " is not an emitter's index (there are 1)"),
            std::string::npos)
            << why;
    }
}

} // namespace
} // namespace particle_test
