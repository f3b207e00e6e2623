// Reading rooms, layers, backgrounds and tilesets from a data file, and refusing damaged ones.
#include <gtest/gtest.h>
#include <cstring>
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Serialise.h"
#include "Files/Room/Room_Camera.h"
#include "Files/Room/Room_Layer.h"
#include "ds/ds_support.h"
#include "room_fixture.h"
#include "values/values_support.h"

namespace rooms_room_load_test {

using namespace rooms_fixture;

class RoomLoad : public RegisteredTest {
  protected:
    void SetUp() override {
        static CompiledTable table;
        table.Install();
    }
    void TearDown() override {
        ResetWorld();
        Background_ResetAll();
        Code_SetCompiledCodeLink(nullptr);
        g_RoomSequenceExists = s_SequenceExists;
        ScriptError_Reset();
    }
    bool Load(const std::vector<uint8_t>& bytes) { return LoadGame(bytes); }
    ErrorCapture errors;
    ConsoleCapture console;
    static inline bool (*s_SequenceExists)(int32_t) = g_RoomSequenceExists;
};

TEST_F(RoomLoad, EveryRecordVersionAndLayerType) {
    ASSERT_TRUE(Load(GameFile({}, -1, -1))) << GameData_LastError();
    EXPECT_EQ(Room_Count(), 4);
    EXPECT_FALSE(Room_Exists(rEmpty));
    EXPECT_STREQ(Room_GetName(rEmpty), "<undefined>");
    std::vector<int32_t> ids;
    Room_CollectIds(ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(Room_FindByName("rKeep"), rKeep);
    EXPECT_EQ(Room_FindByName("RKEEP"), -1);

    // Version 1: settings and records, no layers.
    CRoom* old = Room_Get(rOld);
    EXPECT_STREQ(old->caption, "Old times");
    EXPECT_EQ(old->layers.count, 0);
    ASSERT_EQ(old->instanceRecords.size(), 2u);
    EXPECT_EQ(old->instanceRecords[1].id, 100002);
    EXPECT_TRUE(old->hasRecord);

    // Version 2: layers in depth order, equal depths in file order, every element unstarted; within a
    // zone a later element stands first.
    CRoom* room = Room_Get(rLayers);
    EXPECT_EQ(Layers(room), "5:-10:Glow 2:0:Instances 3:0:Assets 4:50 7:50:Raw 1:100:Back 6:100:Tinted");
    std::string elements;
    for (CLayer* l = room->layers.first; l; l = l->next)
        elements += Elements(l) + " | ";
    EXPECT_EQ(elements,
              " | i100015 i100013 i100012 | 6psA 8seqA 4sprB 4sprA 7# | 5# | 5Raw | 1Back | 1Tinted | ");
    for (CLayer* l = room->layers.first; l; l = l->next)
        for (CLayerElement* e = l->firstElement; e; e = e->next) {
            EXPECT_FALSE(e->started);
            EXPECT_EQ(Layer_FindElement(room, e->id), e);
        }
    EXPECT_EQ(Layer_FindByName(room, "Raw")->firstElement->name, Layer_FindByName(room, "Raw")->name)
        << "a tilemap is named after its layer, in place in the data image";
    EXPECT_TRUE(IsGameDataPointer(Layer_FindByName(room, "Raw")->name));

    CLayer* back = Layer_FindById(room, 1);
    auto* bg = static_cast<CLayerBackgroundElement*>(back->firstElement)->background;
    EXPECT_EQ(bg->blend, 0x112233u);
    EXPECT_FLOAT_EQ(bg->alpha, 128.0f / 255.0f);
    EXPECT_EQ(bg->imageSpeed, 15);
    EXPECT_EQ(back->hspeed, 2);

    auto* sprite =
        static_cast<CLayerSpriteElement*>(Layer_FindByName(room, "Assets")->firstElement->next->next);
    EXPECT_STREQ(sprite->name, "sprB");
    EXPECT_EQ(sprite->x, 3);
    auto* tile = static_cast<CLayerTileElement*>(Layer_FindByName(room, "Assets")->lastElement);
    EXPECT_EQ(tile->visible, 1);
    EXPECT_EQ(tile->blend, 0xFF00u);
    EXPECT_EQ(tile->name, nullptr);

    // Tilemaps keep the data image's stream until their cells are needed.
    auto* map = static_cast<CLayerTilemapElement*>(Layer_FindById(room, 4)->firstElement);
    EXPECT_TRUE(map->cells.empty());
    ASSERT_TRUE(Tilemap_EnsureCells(map));
    EXPECT_EQ(map->cells, GroundCells());
    auto* raw = static_cast<CLayerTilemapElement*>(Layer_FindById(room, 7)->firstElement);
    ASSERT_TRUE(Tilemap_EnsureCells(raw));
    EXPECT_EQ(raw->cells, (std::vector<uint32_t>{kRawValue, kRawValue, kRawValue, 1, 2, 3, 4, 5}));

    // Effect properties: parameters by consecutive name, image files left out, a name met again
    // after another parameter a parameter of its own (the count is what was built); an effect
    // layer's effect applies to everything beneath it, an ordinary layer's to itself.
    const LayerEffectInfo* glow = Layer_FindById(room, 5)->effectInfo;
    ASSERT_NE(glow, nullptr);
    EXPECT_EQ(glow->type, "kwe_glow");
    EXPECT_FALSE(glow->affectsSingleLayer);
    ASSERT_EQ(glow->params.size(), 4u);
    EXPECT_EQ(glow->params[0].name, "A");
    ASSERT_EQ(glow->params[0].Count(), 1);
    float f;
    memcpy(&f, &glow->params[0].words[0], 4);
    EXPECT_EQ(f, 0.5f);
    EXPECT_EQ(glow->params[1].name, "B");
    ASSERT_EQ(glow->params[1].Count(), 8);
    const float expected[8] = {1, 0, 0, 1, 1, 0, 1, 0};
    for (int k = 0; k < 8; ++k) {
        memcpy(&f, &glow->params[1].words[static_cast<size_t>(k)], 4);
        EXPECT_EQ(f, expected[k]) << k;
    }
    EXPECT_EQ(glow->params[2].kind, 4);
    EXPECT_EQ(glow->params[2].texts, std::vector<std::string>{"sGlow"});
    EXPECT_EQ(glow->params[3].name, "A");
    ASSERT_EQ(glow->params[3].Count(), 1);
    memcpy(&f, &glow->params[3].words[0], 4);
    EXPECT_EQ(f, 2.0f);
    EXPECT_TRUE(Layer_FindById(room, 6)->effectInfo->affectsSingleLayer);

    // Version 3 with a sequence list: the "Sequence" layer (no sequence exists, so no elements),
    // with an id above every id loaded.
    CRoom* keep = Room_Get(rKeep);
    EXPECT_TRUE(keep->persistent);
    CLayer* seq = Layer_FindByName(keep, "Sequence");
    ASSERT_NE(seq, nullptr);
    EXPECT_GT(seq->id, 12);
    EXPECT_EQ(seq->elementCount, 0);
    EXPECT_EQ(keep->views[0]->visible, true);
    EXPECT_EQ(keep->views[0]->viewX, 8);
    EXPECT_EQ(keep->views[0]->portWidth, 400);
    EXPECT_EQ(Layer_Create(nullptr, 0, nullptr)->id, seq->id + 1) << "new layers go above the loaded ids";
}

TEST_F(RoomLoad, SequencesThatExistGetElements) {
    g_RoomSequenceExists = [](int32_t index) { return index == 5; };
    ASSERT_TRUE(Load(GameFile({}, -1, -1))) << GameData_LastError();
    CLayer* seq = Layer_FindByName(Room_Get(rKeep), "Sequence");
    ASSERT_EQ(seq->elementCount, 1);
    EXPECT_EQ(static_cast<CLayerSequenceElement*>(seq->firstElement)->sequence, 5);
}

TEST_F(RoomLoad, BackgroundsAndTilesets) {
    ASSERT_TRUE(Load(GameFile({}, -1, -1))) << GameData_LastError();
    EXPECT_EQ(Background_Count(), 3);
    EXPECT_FALSE(Background_Exists(1));
    EXPECT_STREQ(Background_GetName(1), "<undefined>");
    EXPECT_EQ(Background_FindByName("tsGround"), 2);
    EXPECT_EQ(Background_FindByName("TSGROUND"), -1);
    std::vector<int32_t> ids;
    Background_CollectIds(ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 2}));

    CBackground* sky = Background_Get(0);
    EXPECT_EQ(sky->GetWidth(), 64);
    EXPECT_EQ(sky->GetHeight(), 32);
    EXPECT_EQ(sky->tileCount, 0);
    EXPECT_TRUE(sky->frames.empty()) << "a version 1 record has no tileset fields";
    Tileset_InitTextures();
    BackgroundTexture t = sky->GetTexture();
    EXPECT_NE(t.pageEntry, nullptr) << "an entry of the data image is kept";
    EXPECT_EQ(t.ownEntry, nullptr);
    EXPECT_EQ(sky->texture, -1);

    CBackground* ts = Background_Get(2);
    EXPECT_EQ(ts->tileWidth, 8);
    EXPECT_EQ(ts->framesPerTile, 2);
    EXPECT_EQ(ts->frameLength, 250000);
    EXPECT_EQ(ts->spriteIndex, -1);
    EXPECT_EQ(ts->FrameTile(1, 1), 2u);
    EXPECT_EQ(ts->FrameTile(2, 0), 2u);
    EXPECT_EQ(ts->FrameTile(1, 3), 2u) << "a frame past the tile's own frames wraps, not into tile 2";
    EXPECT_EQ(ts->FrameTile(3, 0), 0u) << "outside the table";
    EXPECT_EQ(ts->FrameTile(0xFFFFFFFFu, 0x7FFFFFFF), 0u);

    // A record without a page entry or bitmap has no image: it draws through its texture index.
    CBackground none;
    none.MakeOwnEntry();
    none.CreateTexture();
    BackgroundTexture t2 = none.GetTexture();
    EXPECT_EQ(t2.pageEntry, nullptr);
    EXPECT_EQ(t2.ownEntry, nullptr);
    EXPECT_EQ(t2.texture, -1);
    // With a bitmap, its own entry covers it.
    none.bitmap = std::make_unique<BackgroundBitmap>();
    none.bitmap->width = 12;
    none.bitmap->height = 6;
    none.MakeOwnEntry();
    ASSERT_NE(none.GetTexture().ownEntry, nullptr);
    EXPECT_EQ(none.GetTexture().ownEntry->originalWidth, 12);
}

TEST_F(RoomLoad, OldListsAreReportedAndLoadingGoesOn) {
    std::vector<kiln::RoomDesc> rooms = {Rooms()[rOld]};
    rooms[0].oldBackgrounds = 1;
    rooms[0].oldTiles = 2;
    kiln::WorldDescription w;
    w.rooms = rooms;
    ASSERT_TRUE(Load(kiln::BuildDataFile(GameWithCode({}), w)));
    EXPECT_EQ(errors.messages, (std::vector<std::string>{"Background found", "Room tiles found\n"}));
    EXPECT_TRUE(Room_Exists(0));
}

// The run-length decoder never reads past its stream nor writes past its cells.
TEST(TileCells, DecodingIsCappedAtBothEnds) {
    struct Case {
        const char* what;
        std::vector<uint8_t> stream;
        int64_t count;
        std::vector<uint32_t> cells; // what lands in a buffer of count + 2 cells set to 9
        int64_t described;
    } cases[] = {
        {"one repeat of eight", {0x87, 5, 0, 0, 0}, 8, {5, 5, 5, 5, 5, 5, 5, 5, 9, 9}, 8},
        {"repeat and literal", {0x82, 1, 0, 0, 0, 0x02, 2, 0, 0, 0, 3, 0, 0, 0}, 5, {1, 1, 1, 2, 3, 9, 9}, 5},
        {"a repeat past the end is cut", {0xFF, 7, 0, 0, 0}, 3, {7, 7, 7, 9, 9}, 128},
        {"a literal past the end is cut", {0x03, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}, 2, {1, 2, 9, 9}, 3},
        {"a short stream leaves the rest", {0x81, 4, 0, 0, 0}, 4, {4, 4, 9, 9, 9, 9}, 2},
        {"a cut value ends the stream", {0x85, 4, 0}, 2, {9, 9, 9, 9}, 0},
        {"a literal longer than the stream", {0x7F, 6, 0, 0, 0, 8}, 4, {6, 9, 9, 9, 9, 9}, 1},
        {"empty literals only", {0, 0, 0, 0}, 1, {9, 9, 9}, 0},
        {"no stream", {}, 1, {9, 9, 9}, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> out(static_cast<size_t>(c.count) + 2, 9u);
        std::vector<uint8_t> stream = c.stream; // exactly its own bytes: the sanitizers see any overrun
        uint8_t* data = stream.empty() ? nullptr : stream.data();
        EXPECT_EQ(Tilemap_DecodeCells(data, stream.size(), out.data(), c.count), c.described) << c.what;
        std::vector<uint32_t> want = c.cells;
        want.resize(out.size(), 9u);
        EXPECT_EQ(out, want) << c.what;
    }
}

// Damaged data files end the load with a message and leave nothing half made.
TEST_F(RoomLoad, DamagedRecordsAreRefused) {
    using K = kiln::LayerKind;
    struct Case {
        const char* what;
        void (*damage)(kiln::RoomDesc& r);
    } cases[] = {
        {"a tilemap larger than any",
         [](kiln::RoomDesc& r) {
             r.layers = {Layer(1, "T", K::Tilemap, 0)};
             r.layers[0].tilemap = {0, 1 << 16, 1 << 16, {}, {0x81, 0, 0, 0, 0}};
         }},
        {"a negative tilemap size",
         [](kiln::RoomDesc& r) {
             r.layers = {Layer(1, "T", K::Tilemap, 0)};
             r.layers[0].tilemap = {0, -4, 2, {}, {0x81, 0, 0, 0, 0}};
         }},
        {"two layers of one id",
         [](kiln::RoomDesc& r) {
             r.layers = {Layer(3, "A", K::Instances, 0), Layer(3, "B", K::Instances, 1)};
         }},
    };
    for (const Case& c : cases) {
        kiln::RoomDesc r = Rooms()[rLayers];
        c.damage(r);
        kiln::WorldDescription w;
        w.rooms = {r};
        EXPECT_FALSE(Load(kiln::BuildDataFile(GameWithCode({}), w))) << c.what;
        EXPECT_NE(std::string(GameData_LastError()).find("ROOM"), std::string::npos) << GameData_LastError();
        ResetWorld();
    }
}

// A game loaded after another in the same process starts from the camera table a fresh start has:
// the saved camera block holds the table's size, so the first game's cameras would change the second
// game's saves.
TEST_F(RoomLoad, ASecondGameStartsWithTheCameraTableOfAFreshStart) {
    auto cameraBlock = [] {
        IBuffer buffer(256, BUFFER_GROW, 1);
        BufferItemWriter w(&buffer);
        g_CameraManager.Serialise(w);
        EXPECT_TRUE(w.ok());
        return std::vector<uint8_t>(buffer.m_data, buffer.m_data + buffer.m_position);
    };
    const std::vector<uint8_t> game = GameFile({}, -1, -1);
    ASSERT_TRUE(Load(game)) << GameData_LastError();
    const int32_t fresh = g_CameraManager.Capacity();
    const std::vector<uint8_t> first = cameraBlock();
    while (g_CameraManager.Capacity() < 4 * fresh) // the first game's own cameras grow the table
        g_CameraManager.CreateCamera();
    ResetWorld();
    ASSERT_TRUE(Load(game)) << GameData_LastError();
    EXPECT_EQ(g_CameraManager.Capacity(), fresh);
    EXPECT_EQ(cameraBlock(), first);
    EXPECT_EQ(DefaultCameraId, 0);
}

} // namespace rooms_room_load_test
