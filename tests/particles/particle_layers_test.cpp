// Particle systems as layer elements of the current room: creation on a named layer or at depth 0,
// depth changes applied between event phases, clear moving a system to depth 0, and systems at room
// end and the next room start.
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_LayerElement.h"
#include "Files/Room/Room_Main.h"
#include <cstring>
#include "builder/GameData.h"
#include "particle_support.h"

namespace particle_test {
namespace {

class ParticleLayerTest : public ParticleTest {
  protected:
    void SetUp() override {
        ParticleTest::SetUp();
        m_saved = Run_CurrentRoom;
        Run_CurrentRoom = room = new CRoom();
    }
    void TearDown() override {
        Particles_Init();
        Run_CurrentRoom = m_saved;
        delete room;
        delete other;
        ParticleTest::TearDown();
    }
    // The depth of the layer holding the system's element ("none" without one), with a "d" for a
    // dynamic layer and its name for a named one.
    static std::string Where(int32_t system) {
        CLayer* layer = Layer_FindById(Run_CurrentRoom, ParticleSystem_GetLayer(system));
        if (!layer) return "none";
        std::string s = std::to_string(layer->depth) + (layer->dynamic ? "d" : "");
        if (layer->name) s += std::string(":") + layer->name;
        return s;
    }
    // Ends the room and starts another one (made fresh), as the runner's room change does.
    void ChangeRoom(const char* layerName, int32_t depth) {
        Particles_RoomEnd();
        Layer_FreeAll(room);
        other = new CRoom();
        if (layerName) Layer_Create(other, depth, layerName);
        Run_CurrentRoom = other;
        Particles_RoomStart();
    }
    CRoom* room = nullptr;
    CRoom* other = nullptr;

  private:
    CRoom* m_saved = nullptr;
};

TEST_F(ParticleLayerTest, DepthChangesWaitForTheEndOfTheEventPhase) {
    CLayer* dirt = Layer_Create(room, 200, "Dirt");
    int32_t ps = ParticleSystem_CreateOnLayer(dirt->id, false);
    EXPECT_EQ(Where(ps), "200:Dirt");
    EXPECT_EQ(ParticleSystem_Get(ps)->depth, 200);
    EXPECT_EQ(ParticleSystem_CreateOnLayer(12345, false), -1) << "no such layer";

    ParticleSystem_SetDepth(ps, -100.7f);
    EXPECT_EQ(Where(ps), "200:Dirt");
    ParticleSystem_ProcessDepthChanges();
    EXPECT_EQ(Where(ps), "-100d");

    // Clear puts it back at depth 0; a system already at depth 0 stays on its layer.
    ParticleSystem_Reset(ps, true);
    EXPECT_EQ(Where(ps), "0d");
    int32_t zero = ParticleSystem_CreateOnLayer(-1, true);
    const int32_t element = ParticleSystem_Get(zero)->element;
    ParticleSystem_Reset(zero, true);
    EXPECT_EQ(ParticleSystem_Get(zero)->element, element);

    // Destroying a system takes its element, and an emptied dynamic layer with it.
    ParticleSystem_SetLayer(ps, dirt->id);
    EXPECT_EQ(Where(ps), "200:Dirt");
    ParticleSystem_Destroy(zero);
    EXPECT_EQ(Layer_FindAtDepth(room, 0, true), nullptr);
    EXPECT_EQ(dirt->elementCount, 1);
    ParticleSystem_Destroy(ps);
    EXPECT_EQ(dirt->elementCount, 0);
}

TEST_F(ParticleLayerTest, PersistentSystemsFollowTheirLayerNameToTheNextRoom) {
    CLayer* dirt = Layer_Create(room, 300, "Dirt");
    int32_t kept = ParticleSystem_CreateOnLayer(dirt->id, true);
    int32_t local = ParticleSystem_CreateOnLayer(dirt->id, false);
    int32_t floating = ParticleSystem_CreateOnLayer(-1, true);
    ParticleSystem_SetDepth(floating, 40);
    ParticleSystem_ProcessDepthChanges();
    ParticleSystem_CreateParticles(kept, 0, 0, NewType(100), 3);

    ChangeRoom(nullptr, 0);
    EXPECT_FALSE(ParticleSystem_Exists(local)) << "destroyed at room end";
    EXPECT_EQ(Where(kept), "300:Dirt") << "a layer of its name made at its depth";
    EXPECT_EQ(Where(floating), "40d");
    EXPECT_EQ(ParticleSystem_ParticleCount(kept), 3) << "its particles live on";

    // A room that has a layer of that name (in another case) takes the system onto it.
    delete room;
    room = other;
    other = nullptr;
    Particles_RoomEnd();
    Layer_FreeAll(room);
    other = new CRoom();
    CLayer* own = Layer_Create(other, -5, "DIRT");
    Run_CurrentRoom = other;
    Particles_RoomStart();
    EXPECT_EQ(ParticleSystem_GetLayer(kept), own->id);
}

TEST_F(ParticleLayerTest, ARoomElementMakesItsAssetsSystemUntilTheRoomEnds) {
    CLayer* layer = Layer_Create(room, 10, "Assets");
    CLayerParticleElement* none = Layer_NewParticleSystemElement();
    none->assetIndex = 0;
    Layer_AddElement(room, layer, none, true);
    EXPECT_EQ(none->systemId, -1) << "no such asset: the element names no system";

    kiln::GameDescription g;
    g.particleEmitters = {kiln::ParticleEmitterDesc{}};
    g.particleSystems = {kiln::ParticleSystemDesc{}};
    g.particleSystems[0].emitters = {0};
    const std::vector<uint8_t> file = kiln::BuildDataFile(g);
    for (const char* tag : {"PSEM", "PSYS"})
        for (size_t at = 8; at + 8 <= file.size();) {
            uint32_t length;
            memcpy(&length, &file[at + 4], 4);
            if (memcmp(&file[at], tag, 4) == 0) {
                bool ok = tag[2] == 'E'
                              ? ParticleEmitter_LoadChunk(&file[at + 8], length, file.data(), file.size())
                              : ParticleSystem_LoadChunk(&file[at + 8], length, file.data(), file.size());
                ASSERT_TRUE(ok) << tag;
            }
            at += 8 + static_cast<size_t>(length);
        }
    CLayerParticleElement* e = Layer_NewParticleSystemElement();
    e->assetIndex = 0;
    Layer_AddElement(room, layer, e, true);
    ASSERT_GE(e->systemId, 0);
    const int32_t ps = e->systemId;
    EXPECT_EQ(ParticleSystem_Get(ps)->element, e->id);
    EXPECT_EQ(ParticleSystem_GetLayer(ps), layer->id);
    EXPECT_EQ(ParticleSystem_Get(ps)->emitters.size(), 1u);

    // At room end the system goes; the room's own layer keeps the element, naming no system.
    Particles_RoomEnd();
    EXPECT_FALSE(ParticleSystem_Exists(ps));
    EXPECT_EQ(e->systemId, -1);
    EXPECT_EQ(layer->elementCount, 2);
}

} // namespace
} // namespace particle_test
