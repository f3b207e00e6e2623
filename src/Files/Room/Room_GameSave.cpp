#include "Files/Room/Room_GameSave.h"
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <zlib.h>
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Serialise.h"
#include "Files/Debug/Debug_Remote.h"
#include "Files/Function/Function_Game.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Collision.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Camera.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Body.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/IO/IO_VirtualKeys.h"
#include "Files/IO/LoadSave.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/Sandbox.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int32_t kGrowBufferSize = 0x20000;
constexpr int64_t kVirtualKeyBytes = 2 + 2 + 10 * 4;

// The runner's game settings as a save holds them.
struct SavedSettings {
    int32_t gameId = 0, room = -1, pendingRoom = -1, transition = 0, score = 0;
    bool showScore = false, showScoreSet = false;
    int32_t lives = 0;
    bool showLives = false;
    double health = 0;
    bool showHealth = false;
    int32_t cursorSprite = -1, drawnFrames = 0;
    bool drawEnabled = true;
    char* captions[3] = {}; // null: no caption

    SavedSettings() = default;
    SavedSettings(const SavedSettings&) = delete;
    SavedSettings& operator=(const SavedSettings&) = delete;
    ~SavedSettings() {
        for (char* c : captions)
            MemFree(c);
    }
};

void WriteSettings(BufferItemWriter& w) {
    w.S32(kSaveGameFormat);
    w.S32(g_GameIdValue);
    w.S32(g_CurrentRoomIndex);
    w.S32(g_NewRoomRequest);
    w.S32(g_TransitionKind);
    w.S32(static_cast<int32_t>(g_Score));
    w.Bool(g_ShowScore);
    w.Bool(g_ShowScoreSet);
    w.Text(RunnerCaption_Get(0)); // no caption: the text "\x04", read back as no caption
    w.S32(static_cast<int32_t>(g_Lives));
    w.Bool(g_ShowLives);
    w.Text(RunnerCaption_Get(1));
    w.F64(g_Health);
    w.Bool(g_ShowHealth);
    w.Text(RunnerCaption_Get(2));
    w.S32(g_CursorSprite);
    w.S32(g_DrawFrameCount);
    w.Bool(g_DrawEventEnabled);
}

// False without a word when the save does not begin with the format number.
bool ReadSettings(BufferItemReader& r, SavedSettings& s) {
    if (r.S32() != kSaveGameFormat) return false;
    s.gameId = r.S32();
    s.room = r.S32();
    s.pendingRoom = r.S32();
    s.transition = r.S32();
    s.score = r.S32();
    s.showScore = r.Bool();
    s.showScoreSet = r.Bool();
    s.captions[0] = r.Text();
    s.lives = r.S32();
    s.showLives = r.Bool();
    s.captions[1] = r.Text();
    s.health = r.F64();
    s.showHealth = r.Bool();
    s.captions[2] = r.Text();
    s.cursorSprite = r.S32();
    s.drawnFrames = r.S32();
    s.drawEnabled = r.Bool();
    return r.ok();
}

void ApplySettings(const SavedSettings& s) {
    g_GameIdValue = s.gameId;
    g_NewRoomRequest = s.pendingRoom;
    g_TransitionKind = s.transition;
    g_Score = s.score;
    g_ShowScore = s.showScore;
    g_ShowScoreSet = s.showScoreSet;
    g_Lives = s.lives;
    g_ShowLives = s.showLives;
    g_Health = s.health;
    g_ShowHealth = s.showHealth;
    g_CursorSprite = s.cursorSprite;
    g_DrawFrameCount = s.drawnFrames;
    g_DrawEventEnabled = s.drawEnabled;
    for (int32_t k = 0; k < 3; ++k) {
        const char* c = s.captions[k];
        RunnerCaption_Set(k, c && strcmp(c, "\x04") != 0 ? c : nullptr);
    }
}

// The global-variable block, read as its loader will read it, without keeping anything.
bool CheckGlobals(BufferItemReader& r) {
    IBuffer* b = r.buffer();
    int32_t n = r.S32();
    if (!r.ok()) return false;
    if (n != g_GlobalVariableCount) {
        RaiseScriptError("Save game format has changed");
        return false;
    }
    for (int32_t i = 0; i < n; ++i) {
        RValue v{};
        if (!ReadValueFromBuffer(&v, b)) return false;
        if (IsCountedValue(v)) FreeValue(&v);
    }
    int32_t flags = r.S32();
    if (!r.ok() || flags < 0 ||
        static_cast<int64_t>(flags) * 4 > static_cast<int64_t>(b->m_usedSize) - b->m_position)
        return false;
    for (int32_t i = 0; i < flags; ++i)
        r.S32();
    return r.ok();
}

// The virtual keys' block, checked before anything is taken from the save.

bool SkipVirtualKeys(BufferItemReader& r) {
    if (r.S32() != kSaveGameFormat) return false;
    int32_t keys = r.S32();
    if (!r.ok() || keys < 0 || keys > r.Left() / kVirtualKeyBytes) return false;
    for (int32_t i = 0; i < keys; ++i) {
        r.S16();
        r.S16();
        for (int k = 0; k < 10; ++k)
            r.S32();
    }
    return r.ok();
}

// The rooms of a save, read into rooms outside the game.
struct LoadedRooms {
    std::vector<CRoom*> rooms;
    int32_t lastInstanceId = 0, lastTileId = 0;
    ~LoadedRooms() {
        for (CRoom* r : rooms)
            Room_DiscardLoaded(r);
    }
};

bool ReadRooms(BufferItemReader& r, LoadedRooms& out) {
    int32_t slots = r.S32();
    out.lastInstanceId = r.S32();
    out.lastTileId = r.S32();
    if (!r.ok() || slots < 0 || slots > r.Left() / 4) return false;
    out.rooms.assign(static_cast<size_t>(slots), nullptr);
    for (int32_t i = 0; i < slots; ++i) {
        if (r.S32() == 0) continue;
        if (!r.ok() || !(out.rooms[static_cast<size_t>(i)] = Room_Deserialise(r.buffer()))) return false;
    }
    return r.ok();
}

// The loaded rooms become the game's: every instance of the rooms replaced goes, the current room's
// instances join the game's indexes and layers, and its elements start.
void CommitRooms(LoadedRooms& loaded, int32_t current) {
    if (CRoom* old = Run_CurrentRoom) {
        old->RemoveAllInstances();
        old->RemoveAllDeactivated();
    }
    for (int32_t i = 0; i < Object_Count(); ++i)
        if (CObjectDef* def = Object_Get(i)) def->ClearInstanceLists();
    InstanceIdMap_DeleteAll();
    LastInstanceId = loaded.lastInstanceId;
    LastTileId = loaded.lastTileId;
    Run_ReplaceRoomStates(loaded.rooms.data(), static_cast<int32_t>(loaded.rooms.size()), current);
    for (CRoom* room : loaded.rooms) {
        if (!room) continue;
        for (RoomInstanceList* list : {&room->active, &room->deactivated})
            for (CInstance* i = list->first; i; i = i->roomNext)
                AddToGlobalContainer(i);
        // Layers keep their saved ids: layers made from now on get ids above them.
        for (CLayer* l = room->layers.first; l; l = l->next)
            Layer_RaiseLastId(l->id);
    }
    CRoom* room = Run_CurrentRoom;
    loaded.rooms.clear();
    for (RoomInstanceList* list : {&room->active, &room->deactivated}) {
        for (CInstance* i = list->first; i; i = i->roomNext) {
            if (list == &room->active && !(i->flags & INST_DEACTIVATED) && i->object)
                i->object->AddInstance(i);
            InstanceIdMap_Add(i);
            Layer_PlaceInstance(room, i);
        }
    }
    for (CLayer* l = room->layers.first; l; l = l->next)
        for (CLayerElement* e = l->firstElement; e; e = e->next)
            if (e->type != eLayerElementType_Tile) Layer_StartElement(room, l, e);
    CollisionTree_Rebuild(false);
}

// The queued load: a file's bytes (owned here) or a buffer index of the buffer table, looked up
// again when the load is carried out.
std::unique_ptr<IBuffer> s_PendingFile;
int32_t s_PendingBuffer = -1;

// Where a failed load looked: the file's path in the save area or else in the game folder, or
// empty when it is in neither.
std::string LoadPathOf(const char* name) {
    std::string path;
    if (FileExistsInSaveArea(name))
        Sandbox_ResolveSave(name, &path);
    else if (FileExistsInBundle(name))
        Sandbox_ResolveBundle(name, &path);
    return path;
}

// A save file ends with a check of the bytes before it: a tag, then their CRC-32. A file damaged on
// disk (a byte changed, cut short) is refused whole at its load; its numbers would otherwise be taken
// as they stand, and the game would go on with handles and places that nothing ever made.
constexpr uint8_t kCheckTag[4] = {'K', 'W', 'C', 'K'};
constexpr size_t kCheckBytes = 8;

uint32_t SaveCheck(const uint8_t* bytes, size_t n) {
    return static_cast<uint32_t>(crc32_z(crc32(0L, Z_NULL, 0), bytes, n));
}

// The saved bytes followed by their check.
std::vector<uint8_t> CheckedSave(const uint8_t* bytes, size_t n) {
    std::vector<uint8_t> out(bytes, bytes + n);
    out.insert(out.end(), kCheckTag, kCheckTag + 4);
    const uint32_t check = SaveCheck(bytes, n);
    for (int k = 0; k < 4; ++k)
        out.push_back(static_cast<uint8_t>(check >> (8 * k)));
    return out;
}

// Whether a file's bytes end with a check that matches the bytes before it; `size` then loses the check.
bool CheckPasses(const uint8_t* bytes, size_t* size) {
    if (*size < kCheckBytes) return false;
    const size_t n = *size - kCheckBytes;
    if (memcmp(bytes + n, kCheckTag, 4) != 0) return false;
    uint32_t stored = 0;
    for (int k = 0; k < 4; ++k)
        stored |= static_cast<uint32_t>(bytes[n + 4 + k]) << (8 * k);
    if (stored != SaveCheck(bytes, n)) return false;
    *size = n;
    return true;
}

} // namespace

bool GameSave_Write(IBuffer* buffer) {
    if (!buffer) return false;
    BufferItemWriter w(buffer);
    WriteSettings(w);
    if (!w.ok()) return false;
    Variable_Global_Save(buffer);
    g_CameraManager.Serialise(w);
    int32_t slots = Run_RoomStateCount();
    w.S32(slots);
    w.S32(LastInstanceId);
    w.S32(LastTileId);
    for (int32_t i = 0; i < slots && w.ok(); ++i) {
        CRoom* room = Run_RoomState(i);
        w.Bool(room != nullptr);
        if (!room) continue;
        if (room->physicsEnabled) RaiseScriptError("ERROR: game_save unavailable for rooms using physics");
        if (!room->Serialise(buffer)) return false;
    }
    return w.ok() && VirtualKeys_Save(buffer);
}

bool GameLoad_Read(IBuffer* buffer) {
    if (!buffer) return false;
    buffer->Seek(0, 0);
    BufferItemReader r(buffer);
    SavedSettings settings;
    if (!ReadSettings(r, settings)) return false;
    int32_t globalsAt = buffer->m_position;
    if (!CheckGlobals(r)) return false;
    int32_t camerasAt = buffer->m_position;
    if (!CCameraManager::CheckSaved(r)) return false;
    int32_t elementIds = Layer_ElementIdMark();
    LoadedRooms loaded;
    bool ok = ReadRooms(r, loaded);
    const int32_t keysAt = buffer->m_position;
    ok = ok && SkipVirtualKeys(r);
    // The saved room must be one of the saved rooms: the game never goes on without a room.
    ok = ok && settings.room >= 0 && static_cast<size_t>(settings.room) < loaded.rooms.size() &&
         loaded.rooms[static_cast<size_t>(settings.room)];
    if (!ok) {
        for (CRoom*& room : loaded.rooms) {
            Room_DiscardLoaded(room);
            room = nullptr;
        }
        Layer_RewindElementIds(elementIds); // the ids the discarded elements took are given back
        return false;
    }
    // Everything has been read: from here on nothing can fail.
    buffer->m_position = globalsAt;
    Variable_Global_Load(buffer);
    CommitRooms(loaded, settings.room);
    // The cameras of before the load go only now that the whole save has been read.
    buffer->m_position = camerasAt;
    BufferItemReader cameras(buffer);
    g_CameraManager.Deserialise(cameras);
    RoomDraw_SetScreenSize();
    ApplySettings(settings);
    buffer->m_position = keysAt;
    VirtualKeys_Load(buffer); // checked above: it reads what it finds
    return true;
}

bool GameSave_ToFile(const char* name) {
    Debug_AddMarker(2, "Save game");
    IBuffer buffer(kGrowBufferSize, BUFFER_GROW, 1);
    bool ok = GameSave_Write(&buffer);
    if (ok) {
        const std::vector<uint8_t> bytes = CheckedSave(buffer.m_data, static_cast<size_t>(buffer.m_position));
        ok = WriteSaveFile(name, bytes.data(), bytes.size());
    }
    if (!ok) DebugConsole->Output("WARNING: Game save failed, unable to write %s\n", name ? name : "");
    return ok;
}

bool GameSave_ToBuffer(int32_t bufferIndex) {
    Debug_AddMarker(2, "Save game");
    IBuffer* b = Buffer_Get(bufferIndex);
    return b && GameSave_Write(b);
}

void GameLoad_Request(const char* name) {
    if (!name) {
        DebugConsole->Output("WARNING: Game load failed, null filename passed\n");
        return;
    }
    size_t size = 0;
    // A file too long for a buffer is refused unread.
    uint8_t* bytes = ReadGameFile(name, &size, INT32_MAX - 1);
    if (!bytes) {
        DebugConsole->Output("WARNING: Game load failed, %s not found\n", LoadPathOf(name).c_str());
        return;
    }
    if (!CheckPasses(bytes, &size)) {
        MemFree(bytes);
        DebugConsole->Output("WARNING: Game load failed, %s is damaged\n", LoadPathOf(name).c_str());
        return;
    }
    auto buffer = std::make_unique<IBuffer>(bytes, static_cast<int32_t>(size), BUFFER_GROW, 1, true);
    buffer->m_usedSize = static_cast<int32_t>(size);
    if (s_PendingFile) {
        DebugConsole->Output("WARNING: Load game being ignored due to load game already queued\n");
        return;
    }
    s_PendingFile = std::move(buffer);
    s_PendingBuffer = -1;
}

bool GameLoad_RequestBuffer(int32_t bufferIndex) {
    if (s_PendingFile) {
        DebugConsole->Output("WARNING: Load game being ignored due to load game already queued\n");
        return false;
    }
    if (!Buffer_Get(bufferIndex)) {
        DebugConsole->Output("WARNING: No buffer available for %d\n", bufferIndex);
        return false;
    }
    s_PendingBuffer = bufferIndex;
    return true;
}

bool GameLoad_Process() {
    std::unique_ptr<IBuffer> file = std::move(s_PendingFile);
    int32_t index = s_PendingBuffer;
    s_PendingBuffer = -1;
    if (file || index >= 0) Debug_AddMarker(2, "Load game");
    if (file) return GameLoad_Read(file.get());
    if (index < 0) return false;
    // The game may have freed its buffer since it asked for the load.
    IBuffer* b = Buffer_Get(index);
    if (!b) {
        DebugConsole->Output("WARNING: No buffer available for %d\n", index);
        return false;
    }
    return GameLoad_Read(b);
}

void GameLoad_Cancel() {
    s_PendingFile.reset();
    s_PendingBuffer = -1;
}
