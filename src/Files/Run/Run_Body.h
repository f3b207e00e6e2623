// The body of one frame: input, the update phases in their fixed order (each followed by the
// deferred work and a stop as soon as a room change is requested), drawing and a collector step.
#pragma once
#include <cstdint>

class CInstance;

void Run_Frame();
void Run_Update();
void Run_ProcessDeferred();
void RemoveInstanceFromDeferredLists(CInstance* instance);
// One animation step of an instance (image index by image speed; Animation End at a wrap).
void AdvanceAnimation(CInstance* instance);

// The pieces of the frame body, each its own routine so that a rollback session can run them in
// its own order through a frame-body override.
void Run_FrameStart();
// The next frame's interval is one frame at the game's speed (the game starts or restarts).
void Run_ResetFrameInterval();
bool Run_FrameInput(); // false when the frame stops after input (paused while inactive)
void Run_UpdateCallback();
void Run_Draw();          // nothing while a room change is pending
void Run_CollectorStep(); // nothing while a room change is pending
bool Run_HandleRoomChangeStep();
// When set, the frame body calls the routine (with the rollback-step byte) instead of its own work.
void SetFrameBodyOverride(void (*routine)(uint8_t* rollbackStep));
// Rollback session state: the frame stamped on deferred destructions, whether a session runs, and
// the second frame number that the removal of destroyed instances reads.
void SetRollbackFrame(int32_t frame);
int32_t GetRollbackFrame();
void SetRollbackRunning(bool running);
bool IsRollbackRunning();
void SetRollbackFrameNumber(int64_t frame);
int64_t GetRollbackFrameNumber();
uint8_t* RollbackStepByte();

// Frame-body state.
extern bool g_PauseWhenInactive;
extern bool g_DrawEventEnabled;
extern bool g_PendingDraw65;
extern int64_t g_MotionPass;
extern int32_t g_DrawFrameCount;
extern int64_t g_FrameInterval;

// Steps of the frame that other areas own (null until they exist).
struct FrameBodyHooks {
    void (*inputUpdate)();     // null: IO_Update moves queued input into the key and button arrays
    bool (*windowActive)();    // null answers true
    void (*layersUpdate)();    // layer scrolling and element animation
    void (*beginStepExtras)(); // sequences' Begin Step
    void (*networkStep)();
    void (*timelines)();
    void (*timeSources)();
    void (*stepExtras)(); // layer effects, sequences' update and Step
    void (*afterStep)();  // right after the Step events: sprites' sequence messages
    void (*motion)();     // the motion step (friction, gravity, paths, positions)
    void (*collisionEvents)();
    void (*endStepExtras)(); // sequences' End Step
    void (*particles)();
    void (*drawRoom)(); // null: Draw events are sent to every instance
    void (*gcStep)();   // null: the collector's frame step
};
extern FrameBodyHooks g_FrameBodyHooks;
class CInstance;
class CSprite;
// Animates an instance whose sprite's frames follow a sequence of the sprite's own; false when the
// sprite has none (null until the sequence player installs it).
extern bool (*g_SpriteSequenceAnimate)(CInstance* instance, const CSprite* sprite);

// Installs the frame body, the room change and the game end into the frame loop.
void Run_InstallFrameHooks();
