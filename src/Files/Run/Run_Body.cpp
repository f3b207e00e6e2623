#include "Files/Debug/Debug_Overlay.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Run/Run_Body.h"
#include "Files/IO/IO_Recorder.h"
#include "Files/Function/Zeph_Functions.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Code/Code_GC.h"
#include "Files/IO/IO_Input.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_GameSave.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "Files/Video/Video_Player.h"
#include "Platform/MemoryManager.h"
#include "Files/Run/Run_CommandLine.h"
#include "wallpaper/wallpaper_functions.h"
#include "Kilnworks.h"
#include "Platform/Timing.h"
#include <algorithm>

bool g_PauseWhenInactive = false;
bool g_DrawEventEnabled = true;
bool g_PendingDraw65 = false;
int64_t g_MotionPass = 0;
int32_t g_DrawFrameCount = 0;
int64_t g_FrameInterval = 0;
FrameBodyHooks g_FrameBodyHooks = {};

namespace {
int64_t s_LastFrameBodyStart = -1; // -1: no frame yet since the game (re)started
void (*s_FrameBodyOverride)(uint8_t*) = nullptr;
int32_t s_RollbackFrame = 0;
bool s_RollbackRunning = false;
int64_t s_RollbackFrameNumber = 0;
uint8_t s_RollbackStep = 0;

void RemoveDestroyed() {
    if (Run_CurrentRoom) Run_CurrentRoom->RemoveDestroyedInstances(false);
}

// The default motion step while the motion area does not exist: positions advance by the speeds.
void DefaultMotion() {
    if (!Run_CurrentRoom) return;
    ++g_MotionPass;
    for (CInstance* i = Run_CurrentRoom->active.first; i; i = i->roomNext) {
        if (!i->IsLive()) continue;
        if (i->hspeed != 0 || i->vspeed != 0) i->SetPosition(i->x + i->hspeed, i->y + i->vspeed);
    }
}

// The default drawing while the room drawing does not exist: every visible instance gets its Draw
// event, in room list order.
void DefaultDrawRoom() {
    if (!Run_CurrentRoom) return;
    int64_t pass = TakeEventPass();
    CInstance* i = Run_CurrentRoom->active.first;
    while (i) {
        CInstance* next = i->roomNext;
        if (i->IsLive() && (i->flags & INST_VISIBLE) && static_cast<int64_t>(i->creationPass) <= pass)
            PerformInstanceEvent(i, i, EVENT_DRAW, 0);
        i = next;
    }
}

// After a phase: the deferred work, then whether the update must stop for a room change.
bool PhaseDone() {
    Run_ProcessDeferred();
    return g_NewRoomRequest != -1;
}
} // namespace

bool (*g_SpriteSequenceAnimate)(CInstance* instance, const CSprite* sprite) = nullptr;

void AdvanceAnimation(CInstance* instance) {
    const CSprite* sprite = Sprite_Get(instance->sprite_index);
    if (!sprite) {
        instance->image_index += instance->image_speed;
        return;
    }
    if (g_SpriteSequenceAnimate && g_SpriteSequenceAnimate(instance, sprite)) return;
    if (sprite->speedType == 1) {
        instance->image_index += instance->image_speed * sprite->speed;
    } else {
        int32_t rate = g_FrameTiming.targetFrameRate;
        if (rate == 0) return;
        instance->image_index += sprite->speed / (float)rate * instance->image_speed;
    }
    // One wrap a step at most, either way, with Animation End.
    float n = (float)sprite->frameCount;
    if (instance->image_index >= n) {
        instance->imageOffsetAccumulator += n;
        instance->image_index -= n;
        PerformInstanceEvent(instance, instance, EVENT_OTHER, OTHER_ANIMATION_END);
    } else if (instance->image_index < 0) {
        instance->imageOffsetAccumulator -= n;
        instance->image_index += n;
        PerformInstanceEvent(instance, instance, EVENT_OTHER, OTHER_ANIMATION_END);
    }
}

void Run_ProcessDeferred() {
    if (g_PendingActivation.count > 0) {
        if (Run_CurrentRoom) Run_CurrentRoom->UpdateActiveLists();
        g_PendingActivation.count = 0;
    }
    for (int32_t k = 0; k < g_ObjectChangeList.count; ++k) {
        CInstance* i = g_ObjectChangeList.items[k];
        i->ApplyObjectChange();
        i->flags &= ~INST_OBJECT_CHANGE_PENDING;
    }
    g_ObjectChangeList.count = 0;
    if (Run_CurrentRoom) Layer_ProcessPendingDepthChanges(Run_CurrentRoom);
    ParticleSystem_ProcessDepthChanges();
}

void RemoveInstanceFromDeferredLists(CInstance* instance) {
    g_PendingActivation.Remove(instance);
    g_ObjectChangeList.Remove(instance);
    PendingLayerMoveList.Remove(instance);
}

void Run_Update() {
    CRoom* room = Run_CurrentRoom;
    if (g_PendingDraw65) {
        g_PendingDraw65 = false;
        RemoveDestroyed();
        PerformEventAll(EVENT_DRAW, 65);
        Run_ProcessDeferred();
        RemoveDestroyed();
    }
    // 2. previous positions and animation
    bool anyTimeline = false;
    if (room) {
        for (CInstance* i = room->active.first; i; i = i->roomNext) {
            i->xprevious = i->x;
            i->yprevious = i->y;
            if (i->pathTimeline) i->pathTimeline->path_positionprevious = i->pathTimeline->path_position;
            if (i->flags & INST_TIMELINE_RUNNING) anyTimeline = true;
            AdvanceAnimation(i);
        }
    }
    if (g_FrameBodyHooks.layersUpdate) g_FrameBodyHooks.layersUpdate();
    // 3. Begin Step
    if (g_FrameBodyHooks.beginStepExtras) g_FrameBodyHooks.beginStepExtras();
    HandleStepEvents(STEP_BEGIN);
    if (PhaseDone()) return;
    // 4. network
    if (g_FrameBodyHooks.networkStep) g_FrameBodyHooks.networkStep();
    if (PhaseDone()) return;
    // 5. timelines
    if (anyTimeline && g_FrameBodyHooks.timelines) g_FrameBodyHooks.timelines();
    if (PhaseDone()) return;
    // 6. time sources
    if (g_FrameBodyHooks.timeSources) g_FrameBodyHooks.timeSources();
    if (PhaseDone()) return;
    // 7. alarms
    HandleAlarmEvents();
    if (PhaseDone()) return;
    // 8-10. input
    if (!DebugOverlay_IsKeyboardUsed()) HandleKeyboardEvents(); // the overlay's text fields take the keys
    if (PhaseDone()) return;
    HandleJoystickEvents();
    if (PhaseDone()) return;
    if (!DebugOverlay_IsMouseOver()) HandleMouseEvents();
    if (PhaseDone()) return;
    // 11. Step
    if (g_FrameBodyHooks.stepExtras) g_FrameBodyHooks.stepExtras();
    HandleStepEvents(STEP_NORMAL);
    if (g_FrameBodyHooks.afterStep) g_FrameBodyHooks.afterStep();
    if (PhaseDone()) return;
    // 12. motion (a room with a physics world steps it instead)
    if (Run_CurrentRoom && Run_CurrentRoom->physicsWorld)
        PhysicsWorld_RoomStep(Run_CurrentRoom);
    else if (g_FrameBodyHooks.motion)
        g_FrameBodyHooks.motion();
    else
        DefaultMotion();
    if (PhaseDone()) return;
    // 13. outside room
    HandleOutsideRoomEvents();
    if (PhaseDone()) return;
    // 14. asynchronous
    HandleAsyncEvents();
    if (PhaseDone()) return;
    // 15. collisions (only without a physics world)
    if (!(Run_CurrentRoom && Run_CurrentRoom->physicsWorld)) {
        if (g_FrameBodyHooks.collisionEvents) g_FrameBodyHooks.collisionEvents();
        if (PhaseDone()) return;
    }
    // 16. End Step
    if (g_FrameBodyHooks.endStepExtras) g_FrameBodyHooks.endStepExtras();
    HandleStepEvents(STEP_END);
    if (PhaseDone()) return;
    // 17. particles
    if (g_FrameBodyHooks.particles) g_FrameBodyHooks.particles();
    if (g_RunnerOptions.wallpaper) Wallpaper_Process(); // the host's messages, the ping
}

void Run_FrameStart() {
    const int64_t now = InputRaw_GameTimeNow();
    if (s_LastFrameBodyStart < 0 || now < s_LastFrameBodyStart) {
        // The first frame of a run (or one after the clock was replaced, as a replay does) has no
        // previous frame to measure from: it counts as one frame at the game's speed, not as the
        // loading time or a jump back, so a replay's steps start alike every time.
        // A tiny speed's period is held as the frame-rate timer holds it (11 days): past 64 bits the
        // conversion would give a negative frame time.
        const double rate = g_FrameRateTimer.GetFrameRate();
        g_FrameInterval = static_cast<int64_t>(std::min(1000000.0 / (rate > 0 ? rate : 60.0), 1e12));
    } else {
        g_FrameInterval = now - s_LastFrameBodyStart;
    }
    s_LastFrameBodyStart = now;
}

void Run_ResetFrameInterval() {
    s_LastFrameBodyStart = -1;
}

bool Run_FrameInput() {
    if (g_FrameBodyHooks.inputUpdate)
        g_FrameBodyHooks.inputUpdate();
    else
        IO_Update();
    PauseEvent_Update(); // after the input, before the update phase
    return !(g_PauseWhenInactive && g_FrameBodyHooks.windowActive && !g_FrameBodyHooks.windowActive());
}

void Run_UpdateCallback() {
    Run_Update();
}

void Run_Draw() {
    if (g_NewRoomRequest != -1) return;
    RemoveDestroyed();
    TextureLoadManager::Update(); // texture loads advance one stage a frame
    if (g_DrawEventEnabled) {
        if (g_FrameBodyHooks.drawRoom)
            g_FrameBodyHooks.drawRoom();
        else
            DefaultDrawRoom();
        Run_ProcessDeferred();
    }
    Run_ProcessDeferred();
    Video_Update(); // the video's events, sound and closing steps, after the room was drawn
    ++g_DrawFrameCount;
}

void Run_CollectorStep() {
    if (g_NewRoomRequest != -1) return;
    if (g_FrameBodyHooks.gcStep)
        g_FrameBodyHooks.gcStep();
    else
        GCFrameStep(-1);
}

bool Run_HandleRoomChangeStep() {
    return Run_HandleRoomChange();
}

void SetFrameBodyOverride(void (*routine)(uint8_t* rollbackStep)) {
    s_FrameBodyOverride = routine;
}
void SetRollbackFrame(int32_t frame) {
    s_RollbackFrame = frame;
}
int32_t GetRollbackFrame() {
    return s_RollbackFrame;
}
void SetRollbackRunning(bool running) {
    s_RollbackRunning = running;
}
bool IsRollbackRunning() {
    return s_RollbackRunning;
}
void SetRollbackFrameNumber(int64_t frame) {
    s_RollbackFrameNumber = frame;
}
int64_t GetRollbackFrameNumber() {
    return s_RollbackFrameNumber;
}
uint8_t* RollbackStepByte() {
    return &s_RollbackStep;
}

void Run_Frame() {
    g_RenderStateManager.FlushAll(); // every render state re-applied
    if (s_FrameBodyOverride) {
        s_FrameBodyOverride(&s_RollbackStep);
        return;
    }
    // The first room starts with the first frame when start-up has not started it.
    if (!Run_GameStarted()) {
        Run_InitSystems();
        if (!Run_GameStarted() || g_NewRoomRequest != -1) return;
    }
    Run_FrameStart();
    GameLoad_Process(); // a queued load, before this frame's input
    if (!Run_FrameInput()) return;
    // The overlay's FPS window shows these phases as its frame bar and stacked plot.
    TimingMarker_Begin(0xFF0000FFu, "Update");
    Run_Update();
    TimingMarker_End();
    if (g_NewRoomRequest != -1) return;
    TimingMarker_Begin(0xFF00FFFFu, "Draw");
    Run_Draw();
    TimingMarker_End();
    TimingMarker_Begin(0xFFFF0000u, "Garbage Collector");
    Run_CollectorStep();
    TimingMarker_End();
}

namespace {
void EndGameAfterLoop() {
    if (Run_GameStarted()) {
        // The clean-up events run next: after memory ran out, a report may have taken the memory
        // reserve back while the game went on to the end of its frame, and they need the room.
        MemReleaseExhaustionReserve();
        Extension_Finalize(); // the game ends: a restart does not pass here
        Run_EndGame();
    }
}
void* CurrentRoomForCollector() {
    return Run_CurrentRoom;
}
void UpdateCurrentRoomLayers() {
    if (Run_CurrentRoom) Run_CurrentRoom->UpdateLayers();
}
} // namespace

void Run_InstallFrameHooks() {
    g_FrameHooks.frameBody = Run_Frame;
    g_FrameHooks.handleRoomChange = Run_HandleRoomChange;
    // A frame whose room is not drawn is not presented: the window keeps the last drawn picture.
    g_FrameHooks.drawEnabled = [] { return g_DrawEventEnabled; };
    if (!g_FrameBodyHooks.layersUpdate) g_FrameBodyHooks.layersUpdate = UpdateCurrentRoomLayers;
    g_RunEndGame = EndGameAfterLoop;
    g_GCCurrentRoom = CurrentRoomForCollector;
    g_PendingActivation.Init(32);
    g_ObjectChangeList.Init(32);
}
