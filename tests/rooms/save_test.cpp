// Saved games: a save and a load give the state back (rooms, layers, instances, persistent rooms,
// the runner's settings and the global variables); a damaged or cut save loads nothing and changes
// nothing; the builtins' file and buffer forms with their queue and messages.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Serialise.h"
#include "Files/Function/Function_Game.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/MemoryManager.h"
#include "ds/ds_support.h"
#include "room_fixture.h"
#include "support/call_builtin.h"
#include "support/file_areas.h"
#include "values/values_support.h"

namespace rooms_save_test {

using namespace rooms_fixture;

// Where two saves first differ, for failure messages.
std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    std::string s = "sizes " + std::to_string(a.size()) + "/" + std::to_string(b.size()) +
                    ", first difference at " + std::to_string(i) + ":";
    for (size_t k = i >= 8 ? i - 8 : 0; k < i + 16 && k < a.size(); ++k)
        s += " " + std::to_string(a[k]) + (k < b.size() ? "/" + std::to_string(b[k]) : "");
    return s;
}

std::vector<uint8_t> Bytes(const IBuffer& b) {
    return std::vector<uint8_t>(b.m_data, b.m_data + b.m_position);
}

// The whole state as a save writes it.
std::vector<uint8_t> Snapshot() {
    IBuffer b(0, BUFFER_GROW, 1);
    EXPECT_TRUE(GameSave_Write(&b));
    return Bytes(b);
}

// A buffer holding the bytes as a loaded file would.
std::unique_ptr<IBuffer> BufferOf(const std::vector<uint8_t>& bytes) {
    auto b = std::make_unique<IBuffer>(static_cast<int32_t>(bytes.size()), BUFFER_GROW, 1);
    if (!bytes.empty()) memcpy(b->m_data, bytes.data(), bytes.size());
    b->m_usedSize = static_cast<int32_t>(bytes.size());
    return b;
}

std::string Instances(CRoom* room) {
    std::string s;
    for (RoomInstanceList* list : {&room->active, &room->deactivated}) {
        for (CInstance* i = list->first; i; i = i->roomNext)
            s += std::to_string(i->id) + "@" + std::to_string(i->layer) + "(" + std::to_string((int)i->x) +
                 ") ";
        s += "| ";
    }
    return s;
}

class SaveGame : public RegisteredTest {
  protected:
    void SetUp() override {
        static CompiledTable table;
        table.Install();
        table.link.globalVariableSlots = 1; // one global variable, saved with the game
        ASSERT_TRUE(LoadGame(GameFile({}, -1, -1))) << GameData_LastError();
        ASSERT_EQ(g_GlobalVariableCount, 1);
        Run_InstallFrameHooks();
        RunnerGlobals_Init();
        for (int k = 0; k < 3; ++k)
            RunnerCaption_Set(k, nullptr);
        // The state saved in most tests: a persistent room visited, then the layers room running
        // with changed layers, a deactivated instance and global values.
        Run_InitSystems();
        Run_RoomSwitch(rKeep);
        FindInstanceById(100022)->SetPosition(55, 40);
        Run_RoomSwitch(rLayers);
        room = Run_CurrentRoom;
        auto* map = static_cast<CLayerTilemapElement*>(Layer_FindById(room, 4)->firstElement);
        map->cells[5] = 0x20000002;
        map->mask = 0x7FFFFFF0;
        CLayer* extra = Layer_Create(room, -50, "Extra");
        auto* spr = static_cast<CLayerSpriteElement*>(Layer_NewElement(eLayerElementType_Sprite));
        spr->sprite = 3;
        spr->alpha = 0.25f;
        Layer_AddElement(room, extra, spr, true);
        FindInstanceById(100014)->SetPosition(99, 30);
        CInstance* off = FindInstanceById(100013);
        off->SetDeactivated(true);
        g_PendingActivation.AddUnique(off);
        Run_ProcessDeferred();
        RValue text{};
        SetStringValue(&text, "kept");
        AssignValue(g_GlobalObject->GetMemberRef(0), &text);
        FreeValue(&text);
        g_Score = 42;
        g_Health = 12.5;
        RunnerCaption_Set(0, "Points: ");
        g_DrawFrameCount = 17;
    }
    void TearDown() override {
        GameLoad_Cancel();
        ResetWorld();
        Background_ResetAll();
        Code_SetCompiledCodeLink(nullptr);
        for (int k = 0; k < 3; ++k)
            RunnerCaption_Set(k, nullptr);
        RunnerGlobals_Init();
        ScriptError_Reset();
    }
    // Moves the game somewhere else entirely: another room, other values.
    void ChangeEverything() {
        Run_RoomSwitch(rOld);
        Run_RoomSwitch(rKeep);
        FindInstanceById(100022)->SetPosition(1, 40);
        Run_RoomSwitch(rOld);
        g_Score = 1;
        g_Health = 100;
        RunnerCaption_Set(0, nullptr);
        RunnerCaption_Set(1, "Lives");
        RValue n{};
        InitReal(&n, 5);
        AssignValue(g_GlobalObject->GetMemberRef(0), &n);
    }
    CRoom* room = nullptr;
    ErrorCapture errors;
    ConsoleCapture console;
};

TEST_F(SaveGame, ALoadGivesTheSavedStateBack) {
    const std::string layers = Layers(room), instances = Instances(room), state = RoomState(room);
    IBuffer saved(0, BUFFER_GROW, 1);
    ASSERT_TRUE(GameSave_Write(&saved));
    const std::vector<uint8_t> before = Bytes(saved);
    EXPECT_EQ(errors.Take(), "");

    ChangeEverything();
    EXPECT_NE(Snapshot(), before);
    ASSERT_TRUE(GameLoad_Read(&saved))
        << "the buffer's position was at its end: the load reads from the start";
    std::vector<uint8_t> after = Snapshot();
    EXPECT_TRUE(after == before) << FirstDifference(after, before);
    CRoom* now = Run_CurrentRoom;
    EXPECT_EQ(g_CurrentRoomIndex, rLayers);
    EXPECT_EQ(Layers(now), layers);
    EXPECT_EQ(Instances(now), instances);
    EXPECT_EQ(RoomState(now).substr(0, 60), state.substr(0, 60));
    EXPECT_EQ(g_Score, 42);
    EXPECT_EQ(g_Health, 12.5);
    EXPECT_STREQ(RunnerCaption_Get(0), "Points: ");
    EXPECT_EQ(RunnerCaption_Get(1), nullptr) << "a caption that was not set is not set after the load";
    EXPECT_EQ(now->caption, nullptr) << "a room without a caption has none after the load";
    EXPECT_STREQ(ValueStringText(g_GlobalObject->GetMemberRef(0)), "kept");
    EXPECT_EQ(g_DrawFrameCount, 17);

    // Layers and their elements: restored, started, saved order kept; instances back on them.
    auto* map = static_cast<CLayerTilemapElement*>(Layer_FindById(now, 4)->firstElement);
    EXPECT_TRUE(map->started);
    EXPECT_EQ(map->cells[5], 0x20000002u);
    EXPECT_EQ(map->mask, 0x7FFFFFF0u);
    CLayer* extra = Layer_FindByName(now, "Extra");
    ASSERT_NE(extra, nullptr);
    auto* spr = static_cast<CLayerSpriteElement*>(extra->firstElement);
    EXPECT_EQ(spr->sprite, 3);
    EXPECT_EQ(spr->alpha, 0.25f);
    EXPECT_GT(Layer_Create(now, 0, "After")->id, extra->id) << "restored ids raise the layer counter";
    CInstance* off = FindInstanceById(100013);
    ASSERT_NE(off, nullptr);
    EXPECT_TRUE(off->flags & INST_IN_DEACTIVATED_LIST);
    EXPECT_EQ(LayerElementByInstance(now, 100013)->layer, Layer_FindById(now, 2));
    EXPECT_EQ(now->deactivated.first, off);

    // The persistent room comes back as it was left, and re-entering it builds nothing.
    ASSERT_NE(Run_RoomState(rKeep), nullptr);
    Run_RoomSwitch(rKeep);
    ASSERT_NE(FindInstanceById(100022), nullptr);
    EXPECT_EQ(FindInstanceById(100022)->x, 55);
    EXPECT_EQ(Run_CurrentRoom->active.count, 2);
    EXPECT_EQ(errors.Take(), "");
}

TEST_F(SaveGame, ACutSaveLoadsNothingAndChangesNothing) {
    const std::vector<uint8_t> whole = Snapshot();
    ChangeEverything();
    const std::vector<uint8_t> state = Snapshot();
    const int32_t ids = Layer_ElementIdMark();
    for (size_t k = 0; k < 32; ++k) {
        std::vector<uint8_t> cut(whole.begin(),
                                 whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * k / 32));
        auto b = BufferOf(cut);
        EXPECT_FALSE(GameLoad_Read(b.get())) << k << "/32";
        EXPECT_EQ(Snapshot(), state) << k << "/32";
        EXPECT_EQ(Layer_ElementIdMark(), ids) << k << "/32";
    }
    EXPECT_EQ(errors.Take(), "");
    auto b = BufferOf(whole);
    EXPECT_TRUE(GameLoad_Read(b.get()));
    EXPECT_EQ(Snapshot(), whole);
}

// Saves that are whole but wrong: each is refused before anything changes.
TEST_F(SaveGame, DamagedSavesAreRefusedWhole) {
    // An instance variable whose id the save holds once, to be spoilt below.
    constexpr int32_t kMarkedId = 987654;
    RValue marked{};
    InitReal(&marked, 7);
    AssignValue(FindInstanceById(100014)->GetMemberRef(kMarkedId), &marked);
    std::vector<uint8_t> good = Snapshot();
    size_t markedAt = 0;
    for (size_t at = 0; at + 4 <= good.size(); ++at)
        if (memcmp(&good[at], &kMarkedId, 4) == 0) {
            ASSERT_EQ(markedAt, 0u) << "the id twice";
            markedAt = at;
        }
    ASSERT_NE(markedAt, 0u);
    // Offsets of the header items: the format, the room index, and where the globals begin.
    auto b = BufferOf(good);
    BufferItemReader r(b.get());
    for (int k = 0; k < 8; ++k) // format, game id, room, pending room, transition, score and its flags
        r.S32();
    MemFree(r.Text());
    r.S32();
    r.S32();
    MemFree(r.Text());
    r.F64();
    r.S32();
    MemFree(r.Text());
    for (int k = 0; k < 3; ++k)
        r.S32();
    const size_t globalsAt = static_cast<size_t>(b->m_position);
    auto patch = [&](size_t at, int32_t v) {
        std::vector<uint8_t> bytes = good;
        memcpy(&bytes[at], &v, 4);
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* error;
    } cases[] = {
        {"another format", patch(0, 853), ""},
        {"a room that was not saved", patch(8, rEmpty), ""},
        {"a room past the saved slots", patch(8, 40), ""},
        {"a negative room", patch(8, -1), ""},
        {"another number of globals", patch(globalsAt, 2), "Save game format has changed"},
        {"a variable of a negative id", patch(markedAt, -5), ""},
        {"a variable of the largest id", patch(markedAt, INT32_MAX), ""},
    };
    ChangeEverything();
    const std::vector<uint8_t> state = Snapshot();
    for (Case& c : cases) {
        auto buffer = BufferOf(c.bytes);
        EXPECT_FALSE(GameLoad_Read(buffer.get())) << c.what;
        EXPECT_EQ(errors.Take(), c.error) << c.what;
        // A script error may end the game on its own; the load itself changes nothing.
        g_NewRoomRequest = -1;
        ScriptError_Reset();
        EXPECT_EQ(Snapshot(), state) << c.what;
    }
}

TEST_F(SaveGame, InstancesThatCannotBeRestoredRefuseTheSave) {
    CInstance* a = FindInstanceById(100012);
    CInstance* b = FindInstanceById(100014);
    struct Case {
        const char* what;
        void (*spoil)(CInstance* a, CInstance* b);
        void (*mend)(CInstance* a, CInstance* b);
    } cases[] = {
        {"two instances of one id", [](CInstance* a, CInstance* b) { b->id = a->id; },
         [](CInstance*, CInstance* b) { b->id = 100014; }},
        {"an object the game does not have", [](CInstance*, CInstance* b) { b->object_index = 999; },
         [](CInstance*, CInstance* b) { b->object_index = oRec; }},
    };
    for (Case& c : cases) {
        c.spoil(a, b);
        std::vector<uint8_t> bad = Snapshot();
        c.mend(a, b);
        const std::vector<uint8_t> state = Snapshot();
        auto buffer = BufferOf(bad);
        EXPECT_FALSE(GameLoad_Read(buffer.get())) << c.what;
        EXPECT_EQ(Snapshot(), state) << c.what;
    }
}

// A save holds a background's alpha as the game left it, NaN included (a script may set one): the
// game goes on from the load and draws that background as transparent, as the drawing of any other
// NaN alpha does.
TEST_F(SaveGame, ANotANumberAlphaLoadsAndDraws) {
    auto* back = static_cast<CLayerBackgroundElement*>(Layer_FindById(room, 1)->firstElement);
    ASSERT_EQ(back->type, eLayerElementType_Background);
    back->background->alpha = std::nanf(""); // as layer_background_alpha(id, NaN) leaves it
    back->background->sprite = -1;           // a colour fill of the whole target
    IBuffer saved(0, BUFFER_GROW, 1);
    ASSERT_TRUE(GameSave_Write(&saved));
    ChangeEverything();
    ASSERT_TRUE(GameLoad_Read(&saved));
    auto* loaded = static_cast<CLayerBackgroundElement*>(Layer_FindById(Run_CurrentRoom, 1)->firstElement);
    ASSERT_TRUE(std::isnan(loaded->background->alpha));
    const float rect[4] = {0, 0, 320, 240};
    Layer_DrawAll(rect);
    EXPECT_EQ(errors.Take(), "");
}

TEST_F(SaveGame, APointerIsNeverSavedAsAnAddress) {
    RValue p{};
    p.kind = KIND_PTR;
    p.v64 = 0x12345678;
    AssignValue(g_GlobalObject->GetMemberRef(0), &p);
    std::vector<uint8_t> bytes = Snapshot();
    const uint8_t bits[] = {0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), bits, bits + 4), bytes.end());
    auto b = BufferOf(bytes);
    ASSERT_TRUE(GameLoad_Read(b.get()));
    EXPECT_EQ(g_GlobalObject->GetMemberRef(0)->Kind(), KIND_UNDEFINED)
        << "an address from another run means nothing";
}

TEST_F(SaveGame, RoomsWithPhysicsAreSavedWithoutIt) {
    room->physicsEnabled = true;
    std::vector<uint8_t> bytes = Snapshot();
    EXPECT_EQ(errors.Take(), "ERROR: game_save unavailable for rooms using physics");
    room->physicsEnabled = false;
    auto b = BufferOf(bytes);
    EXPECT_TRUE(GameLoad_Read(b.get()));
    EXPECT_FALSE(Run_CurrentRoom->physicsEnabled);
}

// The file forms: writes go to the save area only and atomically, reads look in the save area and
// then in the game folder; the queue and its messages.
TEST_F(SaveGame, FilesAndTheLoadQueue) {
    FileAreas areas;
    auto call = [](const char* name, RValue arg) {
        RValue r = CallBuiltinByName(name, {arg});
        FreeValue(&arg);
        return r;
    };
    const std::vector<uint8_t> saved = Snapshot();
    call("game_save", Str("slot/one.sav"));
    FILE* f = fopen((areas.save + "/slot/one.sav").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> onDisk(saved.size() + 16);
    onDisk.resize(fread(onDisk.data(), 1, onDisk.size(), f));
    fclose(f);
    ASSERT_EQ(onDisk.size(), saved.size() + 8) << "the saved bytes and their check";
    EXPECT_EQ(std::vector<uint8_t>(onDisk.begin(), onDisk.begin() + static_cast<ptrdiff_t>(saved.size())),
              saved);
    EXPECT_EQ(std::string(onDisk.end() - 8, onDisk.end() - 4), "KWCK");
    EXPECT_EQ(ListTree(areas.root), std::vector<std::string>{"data/Game/slot/one.sav"})
        << "no temporary file is left beside the save, nothing is written elsewhere";
    call("game_save", Str("../escape.sav"));
    EXPECT_NE(console.Debug().find("WARNING: Game save failed, unable to write ../escape.sav\n"),
              std::string::npos);
    EXPECT_EQ(ListTree(areas.root), std::vector<std::string>{"data/Game/slot/one.sav"});

    ChangeEverything();
    call("game_load", Str("slot/one.sav"));
    EXPECT_EQ(g_CurrentRoomIndex, rOld) << "a load waits for the next frame";
    call("game_load", Str("slot/one.sav"));
    EXPECT_NE(console.Debug().find("WARNING: Load game being ignored due to load game already queued\n"),
              std::string::npos);
    EXPECT_TRUE(GameLoad_Process());
    EXPECT_EQ(Snapshot(), saved);
    EXPECT_FALSE(GameLoad_Process()) << "one load, once";

    // A save shipped in the game folder loads when the save area has none of that name.
    ChangeEverything();
    ASSERT_EQ(rename((areas.save + "/slot/one.sav").c_str(), (areas.game + "/shipped.sav").c_str()), 0);
    call("game_load", Str("shipped.sav"));
    EXPECT_TRUE(GameLoad_Process());
    EXPECT_EQ(Snapshot(), saved);

    // A file damaged on disk (two bytes changed anywhere, or cut short) fails its load and changes
    // nothing: its values would otherwise be taken as they stand.
    ChangeEverything();
    const std::vector<uint8_t> changed = Snapshot();
    for (size_t at : {size_t{40}, onDisk.size() / 2, onDisk.size() - 3, onDisk.size()}) {
        std::vector<uint8_t> bad = onDisk;
        if (at < bad.size()) {
            bad[at] ^= 0x5A;
            bad[at - 1] ^= 0x01;
        } else {
            bad.resize(bad.size() - 5);
        }
        FILE* w = fopen((areas.save + "/bad.sav").c_str(), "wb");
        ASSERT_NE(w, nullptr);
        fwrite(bad.data(), 1, bad.size(), w);
        fclose(w);
        call("game_load", Str("bad.sav"));
        EXPECT_NE(console.Debug().find("/bad.sav is damaged\n"), std::string::npos) << at;
        EXPECT_FALSE(GameLoad_Process()) << at;
        EXPECT_EQ(Snapshot(), changed) << at;
    }

    call("game_load", Str("missing.sav"));
    EXPECT_NE(console.Debug().find("WARNING: Game load failed,  not found\n"), std::string::npos);
    // One too long for a buffer is refused before it is read.
    const std::string huge = areas.save + "/huge.sav";
    fclose(fopen(huge.c_str(), "wb"));
    ASSERT_EQ(truncate(huge.c_str(), off_t{1} << 31), 0);
    const uint64_t peak = std::max<uint64_t>(MemGetPeakUsage(), static_cast<uint64_t>(MemGetTotalInUse()));
    call("game_load", Str("huge.sav"));
    EXPECT_FALSE(GameLoad_Process());
    EXPECT_LT(MemGetPeakUsage(), peak + (64u << 20));
    EXPECT_EQ(Snapshot(), changed);
    call("game_load", Str("../outside/x.sav"));
    EXPECT_NE(console.Debug().find("WARNING: Game load failed,  not found\n"), std::string::npos);
    GameLoad_Request(nullptr);
    EXPECT_NE(console.Debug().find("WARNING: Game load failed, null filename passed\n"), std::string::npos);
    EXPECT_FALSE(GameLoad_Process());
}

// The buffer forms take buffers of the buffer table by index.
TEST_F(SaveGame, BufferForms) {
    FileAreas areas; // empties the buffer table on the way out
    CallBuiltinByName("game_load_buffer", {Num(3)});
    EXPECT_NE(console.Debug().find("WARNING: No buffer available for 3\n"), std::string::npos);
    const int32_t first = Buffer_Create(16, BUFFER_GROW, 1), second = Buffer_Create(0, BUFFER_FIXED, 1);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    const std::vector<uint8_t> saved = Snapshot();
    CallBuiltinByName("game_save_buffer", {Num(first)});
    EXPECT_EQ(Bytes(*Buffer_Get(first)), saved);
    EXPECT_FALSE(GameSave_ToBuffer(second)) << "a full fixed buffer takes nothing";
    EXPECT_FALSE(GameSave_ToBuffer(second + 7));
    ChangeEverything();
    EXPECT_TRUE(GameLoad_RequestBuffer(first));
    EXPECT_TRUE(GameLoad_Process()) << "from the buffer's start, its position being at its end";
    EXPECT_EQ(Snapshot(), saved);

    // A queued file load stays queued; a buffer load is replaced by a file load.
    ASSERT_TRUE(GameSave_ToFile("a.sav"));
    EXPECT_TRUE(GameLoad_RequestBuffer(second));
    GameLoad_Request("a.sav");
    EXPECT_FALSE(GameLoad_RequestBuffer(first));
    EXPECT_TRUE(GameLoad_Process()) << "the file's load, not the empty buffer's";
    // A buffer freed while its load is queued is looked for again and not found.
    EXPECT_TRUE(GameLoad_RequestBuffer(first));
    Buffer_Free(first);
    EXPECT_FALSE(GameLoad_Process());
    EXPECT_NE(console.Debug().find("WARNING: No buffer available for " + std::to_string(first) + "\n"),
              std::string::npos);
}

} // namespace rooms_save_test
