#include "Files/Debug/Debug_Remote.h"
#include "Files/Particle/Particle_Effects.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Room/Room_Camera.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Option/Option_Main.h"
#include <string>
#include <vector>
#include "Files/Room/Room_Layer.h"
#include "Files/Time/Time_Source.h"
#include "Files/Object/Object_Collision.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Unit.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_VirtualKeys.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Body.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Sound/AudioPlayback.h"
#include "Kilnworks.h"
#include "Platform/MemoryManager.h"

// Set by game_end when it has announced the end on the output console.
bool g_GameEndAnnounced = false;

namespace {
CRoom** s_States = nullptr;
int32_t s_StateCount = 0;
bool s_Started = false;

void GrowStates(int32_t n) {
    if (n <= s_StateCount) return;
    s_States = static_cast<CRoom**>(MemRealloc(s_States, sizeof(CRoom*) * (uint64_t)n, __FILE__, __LINE__));
    for (int32_t i = s_StateCount; i < n; ++i)
        s_States[i] = nullptr;
    s_StateCount = n;
}

void RemoveDestroyed(bool roomEnd) {
    if (Run_CurrentRoom) Run_CurrentRoom->RemoveDestroyedInstances(roomEnd);
}

void DeferredAndRemove(bool roomEnd = false) {
    Run_ProcessDeferred();
    RemoveDestroyed(roomEnd);
}

void RunCode(CInstance* self, CCode* code) {
    if (!code) return;
    RValue result;
    InitUnsetValue(&result);
    ExecuteCode(self, self, code, &result);
    FreeValue(&result);
}

// A carried instance leaves the room that ended: its list, the id map and its object's lists; it
// keeps its object so that the next room can enter it again.
void DetachCarried(CRoom* room, CInstance* inst) {
    if (room->active.Contains(inst))
        room->active.Unlink(inst);
    else if (room->deactivated.Contains(inst))
        room->deactivated.Unlink(inst);
    InstanceIdMap_Remove(inst);
    if (inst->object) inst->object->RemoveInstance(inst);
}
} // namespace

namespace {
// The layer names that the carried instances take into the next room, parallel to the carry list.
struct CarriedLayer {
    std::string name;
    bool named; // false: the instance was on a dynamic layer
};
std::vector<CarriedLayer> s_CarriedLayers;
} // namespace

bool Run_GameStarted() {
    return s_Started;
}

void Run_FreeRoomStates() {
    for (int32_t i = 0; i < s_StateCount; ++i) {
        if (s_States[i] == Run_CurrentRoom) Run_CurrentRoom = nullptr;
        delete s_States[i];
    }
    MemFree(s_States);
    s_States = nullptr;
    s_StateCount = 0;
    Run_CurrentRoom = nullptr;
}

int32_t Run_RoomStateCount() {
    return s_StateCount;
}

CRoom* Run_RoomState(int32_t index) {
    return index >= 0 && index < s_StateCount ? s_States[index] : nullptr;
}

void Run_ReplaceRoomStates(CRoom* const* rooms, int32_t count, int32_t current) {
    Run_FreeRoomStates();
    GrowStates(count);
    for (int32_t i = 0; i < count; ++i)
        s_States[i] = rooms[i];
    g_CurrentRoomIndex = current;
    Run_CurrentRoom = Run_RoomState(current);
}

bool Run_HandleRoomChange() {
    int32_t request = g_NewRoomRequest;
    switch (request) {
    case -1:
        return false;
    case -400:
    case -100:
        if (request == -100 && !g_GameEndAnnounced) OutputConsole->Output("###game_end###%d\n", g_ExitCode);
        g_Running = false;
        return true;
    case -300: // saved games come with the room area's save and load
        g_NewRoomRequest = -1;
        IO_Clear();
        return false;
    case -200:
        Run_EndGame();
        Run_InitSystems();
        Gamepad_PostConnectionEvent(); // the restarted game hears of the pads again
        Debug_RearmAfterRestart();     // breakpoints a debugger restart held off go back in
        return false;
    default:
        Run_RoomSwitch(request);
        return false;
    }
}

void Run_RoomSwitch(int32_t index) {
    const char* from = Room_GetName(g_CurrentRoomIndex);
    const char* to = Room_GetName(index);
    Debug_AddMarker(2, "Room switch from %s to %s", from ? from : "<undefined>", to ? to : "<undefined>");
    Run_RoomEnd(false);
    Run_RoomStart(index, false);
}

void Run_RoomEnd(bool gameEnd) {
    CRoom* room = Run_CurrentRoom;
    if (!room) return;
    DeferredAndRemove(true);
    int32_t saved = g_NewRoomRequest;
    g_NewRoomRequest = -1;
    PerformEventAll(EVENT_OTHER, OTHER_ROOM_END);
    DeferredAndRemove(true);
    EffectsManager::CallRoomMethod("room_end", room, false);
    if (gameEnd) {
        PerformEventAll(EVENT_OTHER, OTHER_GAME_END);
        CInstance* i = room->active.first;
        while (i) {
            CInstance* next = i->roomNext;
            if ((i->flags & INST_PERSISTENT) && !i->cleanUpDone) {
                i->cleanUpDone = true;
                PerformEvent(i, i, i->object_index, EVENT_CLEANUP, 0);
            }
            i = next;
        }
        DeferredAndRemove(true);
    }
    g_NewRoomRequest = saved;

    g_PersistentCarryList.count = 0;
    if (!gameEnd) {
        for (CInstance* i = room->active.first; i; i = i->roomNext) {
            if (g_InstanceCollisionHooks.destroyPhysics && i->physicsObject)
                g_InstanceCollisionHooks.destroyPhysics(i);
            if ((i->flags & (INST_PERSISTENT | INST_DESTROYED | INST_DEACTIVATED | INST_DESTROY_PENDING)) ==
                INST_PERSISTENT)
                g_PersistentCarryList.Add(i);
        }
        // Each carried instance keeps the name of its layer (a dynamic layer gives none).
        s_CarriedLayers.clear();
        for (int32_t k = 0; k < g_PersistentCarryList.count; ++k) {
            const char* name = Layer_CarriedName(room, g_PersistentCarryList.items[k]);
            s_CarriedLayers.push_back({name ? name : "", name != nullptr});
        }
        for (int32_t k = 0; k < g_PersistentCarryList.count; ++k)
            DetachCarried(room, g_PersistentCarryList.items[k]);
        if (room->persistent && g_PersistentCarryList.count > 0) DeferredAndRemove(true);
    }
    // A persistent room keeps its view cameras for when it is entered again.
    for (CView* view : room->views)
        if (CCamera* c = view ? g_CameraManager.GetCamera(view->cameraId) : nullptr)
            c->keptWithRoom = room->persistent;
    g_CameraManager.RoomEnd();
    Particles_RoomEnd(); // before the room's layers stop and go
    Layer_RoomEnd(room);
    VirtualKey_ClearAll();

    if (room->persistent) {
        for (CInstance* i = room->active.first; i; i = i->roomNext) {
            if (i->flags & (INST_DESTROYED | INST_DEACTIVATED | INST_PERSISTENT | INST_DESTROY_PENDING))
                continue;
            if (i->object) i->object->RemoveInstance(i);
            InstanceIdMap_Remove(i);
        }
    } else {
        for (int32_t k = 0; k < s_StateCount; ++k) {
            if (s_States[k] != room) continue;
            s_States[k] = nullptr;
        }
        delete room;
        Run_CurrentRoom = nullptr;
    }
    // The changes asked for after the last deferred work go unapplied: their instances are no longer
    // marked as waiting for one, so an activation enters them into their object's lists.
    for (int32_t k = 0; k < g_ObjectChangeList.count; ++k)
        g_ObjectChangeList.items[k]->flags &= ~INST_OBJECT_CHANGE_PENDING;
    g_ObjectChangeList.count = 0;
    CollisionTree_Reset(); // the next room builds its own tree
}

void Run_RoomStart(int32_t index, bool first) {
    Effects_RoomStart(); // the simple effects' particles go
    g_NewRoomRequest = -1;
    if (first) IO_Clear();
    GrowStates(index + 1);
    g_CurrentRoomIndex = index;
    CRoom* room = s_States[index];
    bool fresh = room == nullptr;
    if (!fresh) {
        Run_CurrentRoom = room;
        for (CInstance* i = room->active.first; i; i = i->roomNext) {
            if (i->object && !(i->flags & INST_PERSISTENT)) i->object->AddInstance(i);
            i->RecreatePhysics(room);
            if (!FindInstanceById(i->id)) InstanceIdMap_Add(i);
            i->flags &= ~INST_IN_COLLISION_TREE;
            if (g_InstanceCollisionHooks.addInstance) g_InstanceCollisionHooks.addInstance(i);
        }
        for (CInstance* i = room->deactivated.first; i; i = i->roomNext) {
            i->RecreatePhysics(room);
            i->flags &= ~INST_IN_COLLISION_TREE;
        }
    } else {
        room = new CRoom();
        s_States[index] = room;
        Run_CurrentRoom = room;
        room->CopyFrom(Room_Get(index), true);
    }

    for (int32_t k = 0; k < g_PersistentCarryList.count; ++k) {
        CInstance* c = g_PersistentCarryList.items[k];
        // A kept room may still hold the instance it had when the carried one last left it: the
        // carried instance is the live one.
        for (CInstance* i = room->active.first; i; i = i->roomNext) {
            if (i->id != c->id || i == c) continue;
            room->DeleteInstance(i);
            break;
        }
        if (c->object) c->object->AddInstance(c);
        c->flags |= INST_BBOX_STALE;
        c->UpdateCollisionEntry();
        c->RecreatePhysics(room);
        room->active.Prepend(c);
        InstanceIdMap_Add(c);
        c->flags &= ~(INST_ON_LAYER | INST_IN_COLLISION_TREE);
        c->flags |= INST_SKIP_CREATE_ONCE;
        bool named = k < (int32_t)s_CarriedLayers.size() && s_CarriedLayers[k].named;
        Layer_PlaceCarriedInstance(room, c, named ? s_CarriedLayers[k].name.c_str() : nullptr);
        if (g_InstanceCollisionHooks.addInstance) g_InstanceCollisionHooks.addInstance(c);
    }
    g_PersistentCarryList.count = 0;
    s_CarriedLayers.clear();
    CollisionTree_Rebuild(false);
    g_CameraManager.RoomStart();
    RoomDraw_SetScreenSize();
    Particles_RoomStart(); // persistent systems back on their layers before the room's own elements start
    room->StartLayerElements();

    if (fresh) {
        for (int32_t k = 0; k < room->createdInstanceCount; ++k) {
            CInstance* i = FindInstanceById(room->createdInstanceIds[k]);
            if (!i) continue;
            if (i->flags & INST_SKIP_CREATE_ONCE) {
                i->flags &= ~INST_SKIP_CREATE_ONCE;
                continue;
            }
            if (i->flags & (INST_DESTROYED | INST_DESTROY_PENDING)) continue;
            PerformInstanceEvent(i, i, EVENT_PRECREATE, 0);
            RunCode(i, i->preCreateCode);
            PerformInstanceEvent(i, i, EVENT_CREATE, 0);
            RunCode(i, i->creationCode);
            i->flags |= INST_CREATED;
        }
        MemFree(room->createdInstanceIds);
        room->createdInstanceIds = nullptr;
        room->createdInstanceCount = 0;
    }
    DeferredAndRemove();
    EffectsManager::CallRoomMethod("room_start", room, false);
    if (first) {
        PerformEventAll(EVENT_OTHER, OTHER_GAME_START);
        DeferredAndRemove();
    }
    if (fresh && room->creationCodeText && room->creationCode) {
        int32_t st = g_EventType, sn = g_EventNumber, so = g_EventObject;
        g_EventType = -1;
        g_EventNumber = -2;
        g_EventObject = -1;
        ZPObjectBase* temp = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
        RValue result;
        InitUnsetValue(&result);
        ExecuteCode(AsSelf(temp), AsSelf(temp), room->creationCode, &result);
        FreeValue(&result);
        g_EventType = st;
        g_EventNumber = sn;
        g_EventObject = so;
    }
    PerformEventAll(EVENT_OTHER, OTHER_ROOM_START);
    DeferredAndRemove();
}

void Run_InitSystems() {
    EffectsManager::Init(); // the rooms' layers get their FX objects
    OutputConsole->Output("Done g_EffectsManager.Init()\n");
    // The bottom entry of the state stack keeps the state the game was prepared with.
    g_RenderStateManager.PopState(false);
    g_RenderStateManager.PushState();
    OutputConsole->Output("Done RenderStateManager\n");
    g_DrawState.defaultColour = g_GameOptions.drawColour; // the options' "@@DrawColour"
    Draw_ResetColour();
    BuildEventObjectLists();
    OutputConsole->Output("Done ObjectLists\n");
    // The libraries' initialisation runs once, when the game first starts (not on a restart).
    static bool extensionsInitialised = false;
    if (!extensionsInitialised) {
        extensionsInitialised = true;
        Extension_Initialize();
    }
    OutputConsole->Output("Done Extension_Initialize\n");
    GrowStates(Room_Count());
    if (g_PersistentCarryList.count > 0) {
        OutputConsole->Output("Doing Persistent Instances\n");
        g_PersistentCarryList.count = 0;
        OutputConsole->Output("Done Persistent Instances\n");
    }
    s_Started = true;
    Run_ResetFrameInterval();
    if (g_NewRoomRequest == -100 || g_NewRoomRequest == -400) {
        DebugConsole->Output("Game ended before loading first room\n");
        g_Running = false;
        return;
    }
    if (g_NewRoomRequest == -1 || g_NewRoomRequest == -200) g_NewRoomRequest = Room_First();
    if (!Room_Exists(g_NewRoomRequest)) { // a game without rooms runs no room
        g_NewRoomRequest = -1;
        return;
    }
    OutputConsole->Output("About to startroom\n");
    Run_RoomStart(g_NewRoomRequest, true);
    if (g_NewRoomRequest >= 0) Run_RoomSwitch(g_NewRoomRequest);
}

void Run_EndGame() {
    if (!s_Started) return;
    Audio_StopAll(true);
    Run_RoomEnd(true);
    Run_FreeRoomStates();
    EffectsManager::ReleaseAllLayerEffects();
    g_CurrentRoomIndex = -1;
    // Instances carried out of the last room belong to no room any more.
    for (int32_t k = 0; k < g_PersistentCarryList.count; ++k) {
        CInstance* c = g_PersistentCarryList.items[k];
        InstanceIdMap_Remove(c);
        RemoveInstanceFromDeferredLists(c);
        RemoveFromGlobalContainer(c);
        Instance_Release(c);
    }
    g_PersistentCarryList.count = 0;
    s_CarriedLayers.clear();
    CollisionTree_Reset();
    TimeSource_FreeAll();
    Draw_ResetColour(); // with the text state: default colour, full alpha, left and top
    Text_SetHAlign(0);
    Text_SetVAlign(0);
    g_RenderStateManager.SetDefaults();
    s_Started = false;
}
