// Event dispatch and the per-frame event phases: which handler runs for an (instance, type,
// subtype), the current-event values scripts read, and the phases that send Alarm, Step, Other,
// input and broadcast events to the instances of the objects that have them.
#pragma once
#include <cstdint>

class CInstance;

enum EventType : int32_t {
    EVENT_CREATE = 0,
    EVENT_DESTROY = 1,
    EVENT_ALARM = 2,
    EVENT_STEP = 3,
    EVENT_COLLISION = 4,
    EVENT_KEYBOARD = 5,
    EVENT_MOUSE = 6,
    EVENT_OTHER = 7,
    EVENT_DRAW = 8,
    EVENT_KEYPRESS = 9,
    EVENT_KEYRELEASE = 10,
    EVENT_CLEANUP = 12,
    EVENT_GESTURE = 13,
    EVENT_PRECREATE = 14,
};
constexpr int32_t STEP_NORMAL = 0, STEP_BEGIN = 1, STEP_END = 2;
constexpr int32_t OTHER_OUTSIDE_ROOM = 0, OTHER_INTERSECT_BOUNDARY = 1, OTHER_GAME_START = 2,
                  OTHER_GAME_END = 3, OTHER_ROOM_START = 4, OTHER_ROOM_END = 5, OTHER_ANIMATION_END = 7,
                  OTHER_END_OF_PATH = 8;
constexpr int32_t OTHER_OUTSIDE_VIEW = 40, OTHER_INTERSECT_VIEW = 50; // + view number 0..7
constexpr int32_t EVENT_DISPATCH_DEPTH_LIMIT = 32;

// Current-event values (event_type, event_number, event_object) and the dispatch depth.
extern int32_t g_EventType;
extern int32_t g_EventNumber;
extern int32_t g_EventObject;
extern int32_t g_EventDepth;

void PerformEvent(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype);
void PerformInstanceEvent(CInstance* self, CInstance* other, int32_t type, int32_t subtype);
void PerformEventAll(int32_t type, int32_t subtype);
void PerformEventDirect(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type,
                        int32_t subtype);

// Sends (type, subtype) to every unskipped instance of every object in that event list, each with
// itself as other; instances created after the pass began are skipped.
void PerformListedEvent(int32_t type, int32_t subtype);

// Creates an instance in the current room and sends PreCreate then Create to it (null without a room).
CInstance* Instance_Create(float x, float y, int32_t objectIndex);
// Sends Destroy (when asked) and CleanUp, then marks the instance destroyed; the room frees it at
// the next removal point.
void Instance_Destroy(CInstance* instance, bool runDestroyEvent);

// Per-frame phases.
void HandleAlarmEvents();
void HandleStepEvents(int32_t subtype);
void HandleOutsideRoomEvents();
void HandleAsyncEvents();
void BroadcastOtherEvent(int32_t subtype);
// Runs before each broadcast asynchronous event reaches the instances (the sequences' handlers).
extern void (*g_BeforeAsyncEventBroadcast)(int32_t subtype);
void HandleKeyboardEvents();
void HandleMouseEvents();
void HandleJoystickEvents();
void PerformKeyboardEvent(int32_t key);
void PerformKeyPressEvent(int32_t key);
void PerformKeyReleaseEvent(int32_t key);
void PerformMouseEvent(int32_t subtype);

// async_load: the ds_map of the asynchronous result being delivered, -1 when none.
extern int32_t g_AsyncLoad;

// Hooks of the phases other areas own (null until they exist).
struct EventPhaseHooks {
    // Asynchronous results: runs the producers' deliveries (each may call BroadcastOtherEvent).
    void (*deliverAsync)();
    // Whether the game window is visible (mouse events need it); null answers true.
    bool (*windowVisible)();
    // Point test of the mouse events; null answers false.
    bool (*collidesWithPoint)(CInstance* instance, float x, float y);
    // Whether the instance has a collision shape, and its box (outside-room events); null: no shape.
    bool (*shapeBox)(CInstance* instance, float* left, float* top, float* right, float* bottom);
    // The inverse view-projection matrix (rows first) of a camera, brought up to date first; false
    // when there is no such camera. Null: no cameras.
    bool (*cameraInvViewProj)(int32_t cameraId, float matrix[16]);
};
extern EventPhaseHooks g_EventPhaseHooks;

// A view's rectangle in the room as the view events test it: integer bounds and, with a camera,
// its four corners (clockwise from the top left) and edges. Without a camera every bound is 0.
struct CView;
struct ViewRect {
    bool hasCamera = false;
    float left = 0, top = 0, right = 0, bottom = 0;
    float cx[4] = {}, cy[4] = {}, ex[4] = {}, ey[4] = {};
};
ViewRect ViewRect_Compute(const CView* view);

// Event names (texts valid until the next call of the same function).
const char* GetEventName(int32_t type, int32_t subtype);
const char* GetKeyName(int32_t key);
const char* GetMouseEventName(int32_t subtype);
const char* GetOtherEventName(int32_t subtype);
const char* GetAsyncEventName(int32_t subtype);
// The error dialog: 1 for Abort, 0 for Ignore. Without a window it answers Abort.
int ShowErrorCodeDialog();
struct ErrorDialogRecord {
    const char* text;
    bool offerIgnore;
};
extern ErrorDialogRecord g_ErrorDialogRecord;
// Plugs the event names, the current-event values and the dialog into the error report.
void EventNames_InstallErrorHooks();
