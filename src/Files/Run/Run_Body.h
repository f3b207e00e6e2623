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

// Frame-body state.
extern bool g_PauseWhenInactive;
extern bool g_DrawEventEnabled;
extern bool g_PendingDraw65;
extern int64_t g_MotionPass;
extern int32_t g_DrawFrameCount;
extern int64_t g_FrameInterval;

// Steps of the frame that other areas own (null until they exist).
struct FrameBodyHooks {
    void (*inputUpdate)();     // moves queued input into the key and button arrays
    bool (*windowActive)();    // null answers true
    void (*layersUpdate)();    // layer scrolling and element animation
    void (*beginStepExtras)(); // sequences' Begin Step
    void (*networkStep)();
    void (*timelines)();
    void (*timeSources)();
    void (*stepExtras)(); // layer effects, sequences' update and Step
    void (*motion)();     // the motion step (friction, gravity, paths, positions)
    void (*collisionEvents)();
    void (*endStepExtras)(); // sequences' End Step
    void (*particles)();
    void (*drawRoom)(); // null: Draw events are sent to every instance
    void (*gcStep)();   // null: the collector's frame step
};
extern FrameBodyHooks g_FrameBodyHooks;

// Installs the frame body, the room change and the game end into the frame loop.
void Run_InstallFrameHooks();
