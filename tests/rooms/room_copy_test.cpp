// Rooms that run: room start copies the template (layers in file order, instances built from the
// records and put on their layers), templates never hold live instances, the room-list operations,
// and the per-step layer update.
#include <gtest/gtest.h>
#include <malloc.h>
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Room/Room_Camera.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "Platform/Timing.h"
#include "ds/ds_support.h"
#include "room_fixture.h"
#include "values/values_support.h"

#include "support/sanitizer.h"
#ifdef TEST_HAVE_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace rooms_room_copy_test {

using namespace rooms_fixture;

// The bytes the C heap holds for the process's live blocks.
size_t HeapBytesInUse() {
#ifdef TEST_HAVE_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

class RoomRun : public RegisteredTest {
  protected:
    void SetUp() override {
        static CompiledTable table;
        table.Install();
        ASSERT_TRUE(LoadGame(GameFile({}, -1, -1))) << GameData_LastError();
        Run_InstallFrameHooks();
    }
    void TearDown() override {
        ResetWorld();
        Background_ResetAll();
        Code_SetCompiledCodeLink(nullptr);
        g_FrameRateTimer.SetFrameRate(0);
        ScriptError_Reset();
    }
    ErrorCapture errors;
    ConsoleCapture console;
};

TEST_F(RoomRun, RoomStartRunsACopyOfTheTemplate) {
    Run_InitSystems();
    ASSERT_EQ(g_CurrentRoomIndex, rOld);
    CRoom* old = Run_CurrentRoom;
    ASSERT_NE(old, Room_Get(rOld));
    EXPECT_EQ(old->active.count, 2);
    EXPECT_EQ(Room_Get(rOld)->active.count, 0) << "the template never holds instances";
    // A version 1 room's instances go on dynamic layers of their depths.
    EXPECT_EQ(Layers(old), std::to_string(old->layers.first->id) + ":0d");

    Run_RoomSwitch(rLayers);
    CRoom* room = Run_CurrentRoom;
    // The copy holds each zone in file order again; the element of an instance without a record
    // went, the instance without an element went onto a dynamic layer of its depth.
    EXPECT_EQ(
        RoomState(room),
        "5:-10:Glow 2:0:Instances 3:0:Assets " + std::to_string(Layer_FindAtDepth(room, 0, true)->id) +
            ":0d 4:50 7:50:Raw 1:100:Back 6:100:Tinted /  | i100012* i100013* | 7# 4sprA 4sprB 8seqA 6psA | "
            "i100014* i100011* | 5# | 5Raw | 1Back | 1Tinted | inst 100011@" +
            std::to_string(Layer_FindAtDepth(room, 0, true)->id) + " 100012@2 100013@2 100014@" +
            std::to_string(Layer_FindAtDepth(room, 0, true)->id));
    // Element ids are the template's; the copy's cells are its own, decoded.
    CRoom* tmpl = Room_Get(rLayers);
    for (CLayer* l = tmpl->layers.first; l; l = l->next)
        for (CLayerElement* e = l->firstElement; e; e = e->next) {
            if (e->type == eLayerElementType_Instance &&
                static_cast<CLayerInstanceElement*>(e)->instanceId == 100015)
                continue;
            CLayerElement* c = Layer_FindElement(room, e->id);
            ASSERT_NE(c, nullptr) << e->id;
            EXPECT_NE(c, e);
            EXPECT_EQ(c->type, e->type);
            if (e->type != eLayerElementType_Instance && e->type != eLayerElementType_Sequence) {
                EXPECT_TRUE(c->started);
            }
        }
    auto* map = static_cast<CLayerTilemapElement*>(Layer_FindById(room, 4)->firstElement);
    EXPECT_EQ(map->cells, GroundCells());
    EXPECT_EQ(map->encoded, nullptr);
    EXPECT_TRUE(static_cast<CLayerTilemapElement*>(Layer_FindById(tmpl, 4)->firstElement)->cells.empty() ||
                IsGameDataPointer(
                    static_cast<CLayerTilemapElement*>(Layer_FindById(tmpl, 4)->firstElement)->encoded));
    EXPECT_EQ(Layer_FindById(room, 5)->effectInfo->params.size(), 4u) << "effect descriptions are copied";
    EXPECT_NE(Layer_FindById(room, 5)->effectInfo, Layer_FindById(tmpl, 5)->effectInfo);

    // A persistent room is kept with its layers and instances.
    Run_RoomSwitch(rKeep);
    CRoom* keep = Run_CurrentRoom;
    CInstance* keeper = FindInstanceById(100022);
    ASSERT_NE(keeper, nullptr);
    keeper->x = 77;
    Run_RoomSwitch(rOld);
    EXPECT_EQ(Run_RoomState(rKeep), keep);
    EXPECT_EQ(Run_RoomState(rLayers), nullptr) << "a room that is not persistent is deleted at its end";
    Run_RoomSwitch(rKeep);
    EXPECT_EQ(Run_CurrentRoom, keep);
    ASSERT_NE(FindInstanceById(100022), nullptr);
    EXPECT_EQ(FindInstanceById(100022)->x, 77);
    EXPECT_EQ(errors.Take(), "");
}

TEST_F(RoomRun, RoomListOperations) {
    CRoom* tmpl = Room_Get(rLayers);
    int32_t records = static_cast<int32_t>(tmpl->instanceRecords.size());
    int32_t added = Room_Add();
    EXPECT_EQ(added, 4);
    EXPECT_STREQ(Room_GetName(added), "__newroom4");
    EXPECT_TRUE(Room_Get(added)->hasRecord);
    EXPECT_EQ(Room_Get(added)->recordSpeed, 30);
    EXPECT_EQ(Room_Add(), 5);

    int32_t dup = Room_Duplicate(rLayers);
    EXPECT_EQ(dup, 6);
    EXPECT_STREQ(Room_GetName(dup), "__newroom6");
    CRoom* copy = Room_Get(dup);
    EXPECT_TRUE(copy->runTimeRoom);
    EXPECT_EQ(copy->active.count, 0);
    EXPECT_EQ(static_cast<int32_t>(copy->instanceRecords.size()), records);
    EXPECT_EQ(Layers(copy), Layers(tmpl));
    int32_t last = LastInstanceId;
    EXPECT_EQ(copy->AddInstanceRecord(3.9f, -2.5f, oRec), last + 1);
    EXPECT_EQ(LastInstanceId, last + 1);
    EXPECT_EQ(copy->instanceRecords.back().x, 3);
    EXPECT_EQ(copy->instanceRecords.back().y, -2);
    EXPECT_EQ(copy->instanceRecords.back().colour, 0xFFFFFFFFu);
    EXPECT_EQ(static_cast<int32_t>(tmpl->instanceRecords.size()), records) << "the source keeps its records";
    EXPECT_EQ(Room_Duplicate(rEmpty), -1);
    EXPECT_EQ(Room_Duplicate(99), -1);

    // room_assign: the slot gets a copy (records, no instances), the template it held is freed.
    EXPECT_TRUE(Room_Assign(rOld, dup));
    CRoom* assigned = Room_Get(rOld);
    EXPECT_EQ(assigned->active.count, 0);
    EXPECT_EQ(assigned->instanceRecords.size(), copy->instanceRecords.size());
    EXPECT_EQ(Layers(assigned), Layers(tmpl));
    EXPECT_TRUE(Room_Assign(rOld, rOld)) << "a room assigned to itself";
    EXPECT_EQ(Layers(Room_Get(rOld)), Layers(tmpl));
    EXPECT_FALSE(Room_Assign(rEmpty, rOld));
    EXPECT_FALSE(Room_Assign(rOld, rEmpty));
    copy->ClearInstanceRecords();
    EXPECT_TRUE(copy->instanceRecords.empty());

    // The assigned room runs like any other.
    Run_InitSystems();
    EXPECT_EQ(Run_CurrentRoom->active.count, records + 1);
    EXPECT_EQ(Layers(Run_CurrentRoom).substr(0, 22), "5:-10:Glow 2:0:Instanc");
}

TEST_F(RoomRun, LayersScrollAndAnimate) {
    g_FrameRateTimer.SetFrameRate(60);
    auto* sprite = new CSprite();
    sprite->frameCount = 4;
    int32_t s = Sprite_Add(sprite);
    Run_InitSystems();
    Run_RoomSwitch(rLayers);
    CRoom* room = Run_CurrentRoom;
    CLayer* back = Layer_FindById(room, 1);
    auto* bg = static_cast<CLayerBackgroundElement*>(back->firstElement)->background;
    bg->sprite = s;
    // 15 frames a second at 60 steps a second: a quarter frame a step; four frames wrap.
    room->UpdateLayers();
    EXPECT_FLOAT_EQ(bg->imageIndex, 0.25f);
    EXPECT_EQ(back->x, 2);
    bg->imageIndex = 3.9f;
    room->UpdateLayers();
    EXPECT_NEAR(bg->imageIndex, 0.15f, 1e-5);
    bg->speedType = 1;
    bg->imageSpeed = -1;
    bg->imageIndex = 0.5f;
    room->UpdateLayers();
    EXPECT_FLOAT_EQ(bg->imageIndex, 3.5f) << "below 0 wraps by the frame count";

    // Tilemaps step by the tileset's frame length: four frames a second, two frames a tile.
    auto* map = static_cast<CLayerTilemapElement*>(Layer_FindById(room, 4)->firstElement);
    for (int k = 0; k < 15; ++k)
        room->UpdateLayers();
    EXPECT_NEAR(map->frame, 18 * (4.0f / 60.0f), 1e-4);
    for (int k = 0; k < 15; ++k)
        room->UpdateLayers();
    EXPECT_NEAR(map->frame, 33 * (4.0f / 60.0f) - 2.0f, 1e-4) << "wrapped at two frames";

    // A deactivated instance's element ends its layer's animation for the step: while it is still
    // first, nothing after it moves; once moved to the end, everything before it does.
    CLayer* assets = Layer_FindByName(room, "Assets");
    auto* sprA = static_cast<CLayerSpriteElement*>(assets->firstElement->next);
    sprA->sprite = s;
    CInstance* off = FindInstanceById(100012);
    room->RemoveInstanceFromLayer(off);
    Layer_AddInstance(room, assets, off);
    ASSERT_EQ(assets->firstElement->type, eLayerElementType_Instance);
    off->flags |= INST_DEACTIVATED;
    float before = sprA->imageIndex;
    room->UpdateLayers();
    EXPECT_EQ(sprA->imageIndex, before);
    g_PendingActivation.AddUnique(off);
    Run_ProcessDeferred();
    EXPECT_EQ(assets->lastElement->type, eLayerElementType_Instance);
    room->UpdateLayers();
    EXPECT_NE(sprA->imageIndex, before);

    // Without a tileset frame length or frames, tilemaps stay put.
    Background_Get(2)->frameLength = 0;
    float frame = map->frame;
    room->UpdateLayers();
    EXPECT_EQ(map->frame, frame);
}

TEST_F(RoomRun, ClearingARoomEmptiesIt) {
    Run_InitSystems();
    Run_RoomSwitch(rLayers);
    CRoom* room = Run_CurrentRoom;
    room->AddEffectLayer(5);
    room->AddEffectLayer(5);
    room->AddEffectLayer(6);
    EXPECT_EQ(room->effectLayerIds, (std::vector<int32_t>{5, 6}));
    room->RemoveEffectLayer(5);
    EXPECT_EQ(room->effectLayerIds, (std::vector<int32_t>{6}));
    room->Clear();
    EXPECT_EQ(room->active.count, 0);
    EXPECT_EQ(room->layers.count, 0);
    EXPECT_EQ(room->width, 640);
    EXPECT_EQ(room->caption, nullptr);
    EXPECT_TRUE(room->effectLayerIds.empty());
    EXPECT_EQ(FindInstanceById(100012), nullptr);
}

} // namespace rooms_room_copy_test

namespace rooms_room_copy_test {

TEST_F(RoomRun, RemovingEveryInstanceLeavesNoIndexNamingThem) {
    Run_InitSystems();
    Run_RoomSwitch(rLayers);
    CRoom* room = Run_CurrentRoom;
    CInstance* managed = FindInstanceById(100012);
    managed->flags |= INST_MANAGED | INST_PERSISTENT;
    CInstance* off = FindInstanceById(100013);
    off->SetDeactivated(true);
    g_PendingActivation.AddUnique(off);
    Run_ProcessDeferred();
    room->RemoveManagedInstances();
    EXPECT_EQ(FindInstanceById(100012), nullptr);
    EXPECT_EQ(LayerElementByInstance(room, 100012), nullptr);
    EXPECT_NE(FindInstanceById(100011), nullptr) << "only managed instances go";
    room->RemoveAllInstances();
    EXPECT_EQ(room->active.count, 0);
    EXPECT_EQ(room->deactivated.count, 1);
    room->RemoveAllDeactivated();
    EXPECT_EQ(room->deactivated.count, 0);
    EXPECT_EQ(FindInstanceById(100013), nullptr);
    EXPECT_EQ(InstanceIdMap_Count(), 0);
    EXPECT_EQ(Layer_FindById(room, 2)->elementCount, 0);
}

// Layers with scripts make the instance layer scripts run as, once, when a room copies them; room
// end lets it go.
TEST_F(RoomRun, TheLayerScriptInstanceLivesFromCopyToRoomEnd) {
    CLayer* back = Layer_FindById(Room_Get(rLayers), 1);
    RValue script{};
    InitReal(&script, 3);
    back->SetBeginScript(&script);
    Run_InitSystems();
    EXPECT_EQ(LayerScriptInstance_Get(false), nullptr);
    Run_RoomSwitch(rLayers);
    CInstance* runner = LayerScriptInstance_Get(false);
    ASSERT_NE(runner, nullptr);
    EXPECT_EQ(runner->id, 0);
    EXPECT_EQ(FindInstanceById(0), nullptr) << "in no list";
    EXPECT_EQ(Layer_FindById(Run_CurrentRoom, 1)->beginScript.val, 3);
    Run_RoomSwitch(rOld);
    EXPECT_EQ(LayerScriptInstance_Get(false), nullptr);
}

// The camera and layer script instances are in no instance list: each room's are made at its start
// and let go at its end. A game that changes rooms for long must not hold more memory for them than
// after its first changes.
TEST_F(RoomRun, ScriptInstancesOfEndedRoomsAreFreed) {
    CLayer* back = Layer_FindById(Room_Get(rLayers), 1);
    RValue script{};
    InitReal(&script, 3);
    back->SetBeginScript(&script);
    Run_InitSystems();
    const bool headless = g_GCHeadless;
    g_GCHeadless = false;
    auto change = [&](int times) {
        for (int k = 0; k < times; ++k) {
            Run_RoomSwitch(k % 2 ? rLayers : rOld);
            for (int i = 0; i < 2; ++i)
                GCCollectNow();
        }
    };
    change(20); // the pools and tables room changes use reach their size
    const size_t before = HeapBytesInUse();
    constexpr int kChanges = 400;
    change(kChanges);
    const size_t after = HeapBytesInUse();
    g_GCHeadless = headless;
    ASSERT_NE(g_CameraManager.scriptInstance, nullptr);
    ASSERT_NE(LayerScriptInstance_Get(false), nullptr) << "the room runs a layer script";
    EXPECT_LT(after > before ? after - before : 0, kChanges * sizeof(CInstance) / 4)
        << "each room change lost a script instance";
}

// A room given another's contents by room_assign shows it through cameras of its own: no room end
// destroys them (before, the next room end did, and the room ran with no camera), and the cameras of
// the template it replaces go with it (before, every assignment left 8 more in the table).
TEST_F(RoomRun, AnAssignedRoomKeepsItsCamerasAndTheReplacedOnesGo) {
    auto cameraCount = [] {
        int32_t n = 0;
        for (int32_t i = 0; i < g_CameraManager.Capacity(); ++i)
            n += g_CameraManager.GetCamera(i) != nullptr;
        return n;
    };
    Run_InitSystems();
    const int32_t scriptCamera = g_CameraManager.CreateCamera()->id;
    ASSERT_TRUE(Room_Assign(rLayers, rKeep));
    Run_RoomSwitch(rOld); // a room end between the assignment and the visit
    const CCamera* held = g_CameraManager.GetCamera(Room_Get(rLayers)->views[0]->cameraId);
    ASSERT_NE(held, nullptr) << "the assigned template's camera outlives a room end";
    Run_RoomSwitch(rLayers);
    const CCamera* shown = g_CameraManager.GetCamera(Run_CurrentRoom->views[0]->cameraId);
    ASSERT_NE(shown, nullptr);
    EXPECT_NE(shown, held) << "the running room clones the template's camera";
    EXPECT_EQ(shown->width, 200);
    EXPECT_EQ(shown->height, 100);
    Run_RoomSwitch(rOld); // the assigned room is persistent now (as rKeep): its cameras are kept
    const int32_t before = cameraCount();
    for (int k = 0; k < 100; ++k) {
        ASSERT_TRUE(Room_Assign(rLayers, k % 2 ? rKeep : rLayers));
    }
    ASSERT_TRUE(Room_Assign(rOld, rOld));
    EXPECT_EQ(cameraCount(), before) << "replaced templates take their cameras along";
    EXPECT_NE(g_CameraManager.GetCamera(scriptCamera), nullptr) << "a script's camera stays";
    // A script's camera given to a template's view is not the template's to take along.
    CView* view = Room_Get(rLayers)->views[1];
    const int32_t own = view->cameraId;
    view->cameraId = scriptCamera;
    ASSERT_TRUE(Room_Assign(rLayers, rKeep));
    EXPECT_NE(g_CameraManager.GetCamera(scriptCamera), nullptr);
    EXPECT_NE(g_CameraManager.GetCamera(own), nullptr) << "no longer named by the room: left alone";
    Run_RoomSwitch(rLayers);
    ASSERT_NE(g_CameraManager.GetCamera(Run_CurrentRoom->views[0]->cameraId), nullptr);
    EXPECT_EQ(g_CameraManager.GetCamera(Run_CurrentRoom->views[0]->cameraId)->width, 200);
    EXPECT_EQ(errors.Take(), "");
}

} // namespace rooms_room_copy_test
