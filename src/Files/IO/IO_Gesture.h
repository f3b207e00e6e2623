// Touch gestures: once per frame the contacts of the ten mouse/touch devices become tracks of
// samples, and small state machines (CGesture and its kinds) recognise taps, double taps, drags and
// flicks of one finger and pinches and rotations of two. A recognised gesture queues a gesture event
// (event type 13) with a ds_map of its data; the queue is sent to the instances under the touch
// (local subtypes 0..12) and to every instance of the objects with the global subtypes (64..76) in
// the same frame, and freed the next frame. Distances are in inches (window pixels over the
// display's dots per inch), times in microseconds of the runner's clock, angles in radians inside.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

enum GestureEventKind : int32_t {
    GESTURE_TAP = 0,
    GESTURE_DOUBLE_TAP,
    GESTURE_DRAG_START,
    GESTURE_DRAGGING,
    GESTURE_DRAG_END,
    GESTURE_FLICK,
    GESTURE_PINCH_START,
    GESTURE_PINCH_IN,
    GESTURE_PINCH_OUT,
    GESTURE_PINCH_END,
    GESTURE_ROTATE_START,
    GESTURE_ROTATING,
    GESTURE_ROTATE_END,
};
constexpr int32_t GESTURE_GLOBAL_OFFSET = 64;

struct GestureSettings {
    int64_t dragTime = 160000;
    float dragDistance = 0.1f;
    float flickSpeed = 2.0f;
    int64_t doubleTapTime = 100000;
    float doubleTapDistance = 0.1f;
    float pinchDistance = 0.1f;
    float pinchAngleTowards = 45;
    float pinchAngleAway = 45;
    float oppositeAngle = 45;
    int64_t rotateTime = 160000;
    float rotateAngle = 5;
    bool tapCount = true;
};
extern GestureSettings g_GestureSettings;

struct TouchSample {
    int64_t time;
    int32_t rawX, rawY;
    float x, y;   // inches
    float vx, vy; // inches per second
};

constexpr int32_t TOUCH_RING = 64;

struct TouchTrack {
    int32_t device;
    int32_t id;
    TouchSample start;
    TouchSample ring[TOUCH_RING];
    int32_t head = 0, tail = 0;
    bool finished = false;
    int64_t endTime = -1;

    void AddSample(int64_t time, int32_t rawX, int32_t rawY);
    bool HasSample() const { return head != tail; }
    int32_t LatestIndex() const { return (head + TOUCH_RING - 1) % TOUCH_RING; }
    const TouchSample& Latest() const { return ring[LatestIndex()]; }
    // The sample before the latest, or null.
    const TouchSample* Previous() const;
};

class CGesture {
  public:
    virtual ~CGesture() = default;
    virtual void Update(int64_t now) = 0;
    virtual bool OwnsTouch(int32_t device) const = 0;
    virtual bool OwnsSecondTouch(int32_t trackId) const = 0;
    virtual int32_t GetTouchCount() const = 0;

    int32_t id = 0;
    int32_t kind = 0; // 0 undecided, 1 tap, 2 double tap, 3 drag, 4 pinch, 5 rotate
    std::vector<int32_t> instances;
    int32_t state = -2; // -2 new, 0 started, 1 running, 2 pressed again, -1 finished
    int64_t startTime = 0, lastUpdateTime = 0;
};

// Per frame, from the mouse-event step: tracks, gesture updates, event dispatch, new gestures.
void Gesture_ProcessTouches();
// Game end: every track, gesture and queued event goes; the handler count is taken anew.
void Gesture_Shutdown();
// Inspection for tests and tools.
const std::vector<std::unique_ptr<TouchTrack>>& Gesture_Tracks();
const std::vector<std::unique_ptr<CGesture>>& Gesture_Running();
// The ds_map index of the gesture event being dispatched (event_data), -1 when none.
extern int32_t g_GestureEventData;
// Of a subtype: the subtype of a kind, local or global (-1 for a kind above 12).
int32_t Gesture_EventSubtype(int32_t kind, bool global);
