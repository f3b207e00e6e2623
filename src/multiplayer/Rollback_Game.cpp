/*
 * Runs a rollback game in place of the runner's own frame while a session exists.
 * RollbackFrameBody is the entry point: it polls the session, sends the start event once, creates
 * the players, hands over local input and calls AdvanceRollbackFrame for one simulated step, then
 * draws outside the simulation. g_Rollback and g_RollbackSession are shared by all of this, and
 * script events can change both, so the session pointer is tested again after calls that run
 * events. An end request only sets flags; the teardown happens at the start of the next frame
 * body.
 */
#include "multiplayer/Rollback_Game.h"
#include <unordered_set>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Function/Function_Game_Collision.h"
#include "Files/Function/Function_Game_Instance.h"
#include "Files/Function/Function_Math.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Body.h"
#include "Files/Run/Run_Frame.h"
#include "Platform/Timing.h"
#include "multiplayer/Rollback_Input.h"
#include "multiplayer/Rollback_Managed.h"
#include "multiplayer/Rollback_State.h"

namespace Rollback {

RollbackGameState g_Rollback;
RollbackSession* g_RollbackSession = nullptr;
int64_t g_RollbackWaitUntil = 0;

namespace {
bool s_OutsideActive = false;
RandomState s_Outside{};

// Swaps the random generator over to the simulation's own state and parks the outside state in
// s_Outside. There is one parking slot, so each call must be paired with LeaveSimulationStream
// before the next; a second entry would overwrite the parked state.
void EnterSimulationStream() {
    RandomSaveState(&s_Outside);
    RandomRestoreState(&g_Rollback.simulationRandom);
    g_RandomSeedReadOnly = 1;
    s_OutsideActive = true;
}
void LeaveSimulationStream() {
    g_RandomSeedReadOnly = 0;
    RandomSaveState(&g_Rollback.simulationRandom);
    RandomRestoreState(&s_Outside);
    s_OutsideActive = false;
}
} // namespace

void SetEventParam(ZPObjectBase* param) {
    // The global container is what keeps the struct alive for the collector, so the old struct
    // leaves it before its pointer is lost. Passing null only releases.
    if (g_Rollback.eventParam) RemoveFromGlobalContainer(g_Rollback.eventParam);
    g_Rollback.eventParam = param;
    if (param) AddToGlobalContainer(param);
}

void EnterRollbackMode() {
    // The guard makes repeated calls harmless and keeps the collision tree's exclude and include
    // calls in pairs.
    if (!ManagedObjectsActive) {
        ManagedObjectsActive = true;
        CollisionTree_ExcludeManaged();
    }
}

void LeaveRollbackMode() {
    if (ManagedObjectsActive) {
        ManagedObjectsActive = false;
        CollisionTree_IncludeManaged();
    }
}

void RequestRollbackEnd() {
    // Only flags change here, because script code can ask for the end while the session is still
    // in use further up the call stack. RollbackFrameBody sees endRequested on its next run and
    // deletes the session there.
    g_Rollback.endRequested = true;
    g_Rollback.running = false;
}

void SendRollbackStartEvent(bool firstStart, bool lateJoin) {
    g_Rollback.eventId = 0;
    RValue v;
    NewObjectValue(&v);
    AddStructMemberReal(v.pObj, "num_players", g_Rollback.playerCount, 0);
    AddStructMemberReal(v.pObj, "player_id", g_Rollback.localPlayer, 0);
    AddStructMemberBool(v.pObj, "first_start", firstStart, 0);
    AddStructMemberBool(v.pObj, "late_join", lateJoin, 0);
    // The struct stays held after the event returns, until the next SetEventParam call replaces
    // it.
    SetEventParam(v.pObj);
    PerformEventAll(EVENT_OTHER, 77);
}

void ResetRollbackGame() {
    DebugConsole->Output("Resetting the game state\n");
    delete g_RollbackSession;
    g_RollbackSession = nullptr;
    RollbackGameState& g = g_Rollback;
    g.playersPending = true;
    // Settings such as playerObject, playerLayer, frameDelay and the defined inputs are left
    // alone, so they still apply to a following session. Rollback mode is not left here either,
    // unlike in EndRollbackWithTheGame.
    g.startEventSent = g.configLocked = g.endRequested = g.connected = g.running = g.lateJoin = false;
    g.playerCount = 0;
    g.playerInstances.clear();
    g.playerInfo.clear();
    g.localPlayer = -1;
    g.seed = 0;
    g.sessionType = 3;
    g.currentFrame = 0;
    g.eventId = 0;
    SetEventParam(nullptr);
    g.usePrefs = false;
    g.ownPrefs = PrefsRecord{};
    g.playerPrefs.clear();
    SetFrameBodyOverride(nullptr);
    SetRollbackRunning(false);
    ClearInputBuffers();
    g_RollbackWaitUntil = 0;
}

void EndRollbackWithTheGame() {
    delete g_RollbackSession;
    g_RollbackSession = nullptr;
    // This must come before the record is replaced below: a fresh record has a null eventParam,
    // and the old struct would stay in the global container for good.
    SetEventParam(nullptr);
    LeaveRollbackMode();
    g_Rollback = RollbackGameState{};
    // The game can end inside a simulated frame, where the seed is still read-only.
    g_RandomSeedReadOnly = 0;
    SetFrameBodyOverride(nullptr);
    SetRollbackRunning(false);
    ClearInputBuffers();
    g_RollbackWaitUntil = 0;
}

void SettleDeferredDestructions(int32_t confirmedFrame) {
    if (!Run_CurrentRoom || g_PendingDestroyCount <= 0) return;
    // Destroying instances can change the room's list, so the due ones are collected first. With
    // confirmed frame 12, an instance marked at frame 12 is due and one marked at 13 waits, since
    // a rollback could still undo its destruction.
    std::vector<CInstance*> due;
    for (CInstance* i = Run_CurrentRoom->active.first; i; i = i->roomNext)
        if ((i->flags & INST_DESTROY_PENDING) && !(i->flags & INST_DESTROYED) &&
            i->rollbackDestroyFrame <= confirmedFrame)
            due.push_back(i);
    for (CInstance* i : due) {
        // Read before the destruction, as it decides whether the destroy event runs.
        bool events = (i->flags & INST_DESTROY_RUNS_EVENT) != 0;
        i->flags &= ~INST_DESTROY_PENDING;
        if (g_PendingDestroyCount > 0) --g_PendingDestroyCount;
        DestroyInstancesOfTarget(i, i, -1, events, true);
    }
}

bool AdvanceRollbackFrame() {
    RollbackSession* s = g_RollbackSession;
    if (!s) return false;
    std::vector<uint8_t>& block = SynchronisedInputBlock();
    int32_t flags = 0;
    // Fills the shared block with every player's input for this frame. On failure nothing has been
    // simulated or counted yet.
    if (s->SynchronizeInputs(block.data(), static_cast<int32_t>(block.size()), &flags) != Ok) return false;
    Rollback_AdvanceInputBlocks();
    Run_UpdateCallback();
    if (g_Rollback.endRequested) return false;
    if (g_NewRoomRequest != -1) {
        // A room change needs the session's agreement. Without it the request is dropped and the
        // function returns before the frame counter or the session advances.
        if (s->SyncOnFrame(1) != Ok) {
            DebugConsole->Output(
                "Failed sync_on_frame: %ld, skip changing rooms to %d and rerun the frame.\n",
                static_cast<long>(g_Rollback.currentFrame), g_NewRoomRequest);
            g_NewRoomRequest = -1;
            return false;
        }
        DebugConsole->Output("Success sync_on_frame: %ld, change room to %d.\n",
                             static_cast<long>(g_Rollback.currentFrame), g_NewRoomRequest);
    }
    ++g_Rollback.currentFrame;
    SetRollbackFrame(static_cast<int32_t>(g_Rollback.currentFrame));
    SetRollbackFrameNumber(s->GetConfirmedFrame());
    if (g_NewRoomRequest != -1) {
        if (Run_HandleRoomChangeStep()) return false;
        // The room change runs game code that may have ended the session, so the local pointer s
        // is not used past this point.
        if (!g_RollbackSession) return false;
        RunStartReferenceCheck();
        CreatePlayerObjects();
        SendRollbackStartEvent(false, false);
    }
    if (g_RollbackSession) g_RollbackSession->AdvanceFrame();
    return true;
}

void RollbackFrameBody(uint8_t*) {
    if (g_Rollback.endRequested) {
        ResetRollbackGame();
        return;
    }
    // Nothing has been swapped yet, so this return needs no matching LeaveSimulationStream.
    if (!g_RollbackSession) return;
    EnterSimulationStream();
    Run_FrameStart();
    g_RollbackSession->Poll();
    bool simulate = true;
    // The deadline is in microseconds. Until it passes, the session is still polled and the
    // collector still steps, but input, simulation and drawing are skipped.
    if (g_RollbackWaitUntil > 0) {
        if (GetTimeMicros() < g_RollbackWaitUntil)
            simulate = false;
        else
            g_RollbackWaitUntil = 0;
    }
    if (simulate) {
        Run_FrameInput();
        if (!g_Rollback.running) {
            ManagedObjectLock_Enter("Managed object can't be changed before the game has started");
            Run_UpdateCallback();
            ManagedObjectLock_Leave();
        } else {
            bool go = true;
            if (!g_Rollback.startEventSent) {
                g_Rollback.startEventSent = true;
                SendRollbackStartEvent(true, g_Rollback.lateJoin);
                // If the start event asked for another room, player creation and the simulated
                // step are held back for this pass. playersPending stays set, so a later pass
                // creates them.
                go = g_NewRoomRequest == -1;
            }
            if (go && g_Rollback.playersPending) {
                g_Rollback.playersPending = false;
                RunStartReferenceCheck();
                if (!g_Rollback.lateJoin) CreatePlayerObjects();
            }
            if (go && g_RollbackSession) {
                // With no local player there is no input to add, and the frame advances on the
                // others' input alone.
                if (g_Rollback.localPlayer == -1) {
                    AdvanceRollbackFrame();
                } else {
                    const std::vector<uint8_t>& local = GatherLocalInput();
                    if (g_RollbackSession->AddLocalInput(g_Rollback.localPlayer, local.data(),
                                                         static_cast<int32_t>(local.size())) == Ok)
                        AdvanceRollbackFrame();
                }
                if (g_RollbackSession) SettleDeferredDestructions(g_RollbackSession->GetConfirmedFrame());
            }
        }
        // Drawing uses the outside random state, so random calls in draw events do not shift the
        // simulation's sequence.
        LeaveSimulationStream();
        ManagedObjectLock_Enter("Managed object can't be changed during the draw event");
        Run_Draw();
        ManagedObjectLock_Leave();
        EnterSimulationStream();
    }
    Run_CollectorStep();
    LeaveSimulationStream();
}

// ---- start reference check ----------------------------------------------------------------------

namespace {
struct ReferenceCheck {
    // Holds arrays and structs already walked, which stops endless recursion on cyclic data. It is
    // shared by all instances checked, so a struct reachable from two of them is reported once.
    std::unordered_set<const void*> visited;
    std::unordered_set<int32_t> managedIds;

    void Walk(int32_t id, const RValue& v) {
        switch (v.Kind()) {
        case KIND_ARRAY:
            if (v.pArray && visited.insert(v.pArray->pWrapper).second)
                for (int32_t i = 0; i < v.pArray->length; ++i)
                    Walk(id, v.pArray->pItems[i]);
            break;
        case KIND_STRUCT:
            if (v.pObj && v.pObj->m_kind != OBJECT_KIND_INSTANCE && visited.insert(v.pObj).second)
                CheckObject(v.pObj);
            break;
        case KIND_REF:
            // The low 32 bits of a reference are the instance id: 0x4000186A1 gives 100001.
            if (!managedIds.count(static_cast<int32_t>(static_cast<uint32_t>(v.v64))))
                DebugConsole->Output(
                    "Warning! Object referenced in variable '%s' does not exist in the current "
                    "room. Likely caused by creating the object in a different room. This "
                    "reference will be replaced with 'undefined' in Rollback state.\n",
                    Variable_GetName(id));
            break;
        default:
            break;
        }
    }
    void CheckObject(ZPObjectBase* o) {
        VariableMap* m = o->m_varMap;
        if (!m) return;
        for (int32_t b = 0; b < m->capacity; ++b) {
            const VariableMapBucket& e = m->buckets[b];
            if (e.hash > 0 && e.cell && e.cell->Kind() != KIND_UNSET) Walk(e.key, *e.cell);
        }
    }
};
} // namespace

void RunStartReferenceCheck() {
    std::vector<CInstance*> selected;
    SelectManagedInstances(selected);
    ReferenceCheck check;
    // All ids are gathered before any check, so references between instances resolve whatever
    // their order.
    for (CInstance* i : selected)
        check.managedIds.insert(i->id);
    for (CInstance* i : selected)
        if (i->flags & INST_PERSISTENT) check.CheckObject(i);
}

// ---- preferences --------------------------------------------------------------------------------

bool EncodePrefs(const RValue& value, PrefsRecord* out) {
    std::vector<uint8_t> bytes;
    ByteWriter w(bytes);
    WriteStateValue(w, value);
    if (bytes.size() > static_cast<size_t>(kMaxPrefsBytes)) return false;
    *out = PrefsRecord{};
    out->size = static_cast<uint32_t>(bytes.size());
    out->set = true;
    memcpy(out->data, bytes.data(), bytes.size());
    return true;
}

bool DecodePrefs(const PrefsRecord& record, RValue* out, bool fromPeer) {
    // The size field may come from another player; capping it keeps the reader inside the data
    // array.
    uint32_t n = record.size > static_cast<uint32_t>(kMaxPrefsBytes) ? kMaxPrefsBytes : record.size;
    ByteReader r(record.data, n);
    return ReadStateValue(r, out, fromPeer);
}

} // namespace Rollback
