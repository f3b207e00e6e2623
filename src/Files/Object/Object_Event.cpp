/*
 * Finds and runs object event handlers, and works out which events are due for the alarm, step,
 * room edge, view, async and input phases. Most phases take an event pass number and walk the
 * objects listed for one type and subtype, handing each live instance to PerformInstanceEvent,
 * which goes through PerformEvent and its room gate to RunHandler. The event globals describe the
 * handler now running and are put back when a nested one returns. Geometry, camera, window and
 * async services come through g_EventPhaseHooks, and each hook is tested for null before use.
 */
#include "Files/Object/Object_Event.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/IO/IO_AsyncEvents.h"
#include "Files/IO/IO_Coordinates.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Platform.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Frame.h"
#include <cmath>

int32_t g_EventType = 0;
int32_t g_EventNumber = 0;
int32_t g_EventObject = -1; // no handler has run yet
int32_t g_EventDepth = 0;
int32_t g_AsyncLoad = -1;
// Starts with every hook null, and each has a fallback: no shapeBox gives a point at the
// instance's x and y, no cameraInvViewProj leaves hasCamera unset, no collidesWithPoint means the
// pointer is over nothing, and no windowVisible lets mouse events run.
EventPhaseHooks g_EventPhaseHooks = {};

// ---------------------------------------------------------------------------------------------
// Dispatch

namespace {
// While a room change is requested, only create, destroy, alarm, other and pre-create events still
// run, and only if the instance or the current room is persistent. Clean-up is decided first and
// ignores the request, so instances can still release what they hold; only a raised error stops
// it.
bool RoomGateAllows(CInstance* self, int32_t type) {
    if (type == EVENT_CLEANUP) return !g_ErrorRaised;
    if (g_NewRoomRequest == -1) return true;
    bool persistent = (self->flags & INST_PERSISTENT) || (Run_CurrentRoom && Run_CurrentRoom->persistent);
    bool kind = type == EVENT_CREATE || type == EVENT_DESTROY || type == EVENT_ALARM || type == EVENT_OTHER ||
                type == EVENT_PRECREATE;
    return persistent && kind;
}

// An object index with no definition, or an object without this event, is a quiet no-op, so
// callers may dispatch without checking first. Both tests come before the depth count, so only
// handlers that exist use up depth.
void RunHandler(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype) {
    CObjectDef* def = Object_Get(objectIndex);
    if (!def) return;
    CEvent* ev = def->FindEvent(type, subtype);
    if (!ev) return;
    // The count covers handlers nested inside handlers, not events run one after another. At the
    // limit the handler still runs; one level deeper raises the error instead.
    if (++g_EventDepth > EVENT_DISPATCH_DEPTH_LIMIT) {
        RaiseScriptError(
            "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
    } else {
        // A handler may trigger further events. Restoring these values lets the outer handler
        // still read its own type, number and object after, say, destroying another instance
        // halfway through.
        int32_t savedType = g_EventType, savedNumber = g_EventNumber, savedObject = g_EventObject;
        g_EventType = type;
        g_EventNumber = subtype;
        // Taken from the event that was found, not from the objectIndex argument, so it names the
        // object the event itself records.
        g_EventObject = ev->objectIndex;
        if (ev->code) ev->Execute(self, other);
        g_EventType = savedType;
        g_EventNumber = savedNumber;
        g_EventObject = savedObject;
    }
    --g_EventDepth;
}
} // namespace

// The gated way in. Exceptions from the handler pass through to the caller; PerformInstanceEvent
// is the form that catches them.
void PerformEvent(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype) {
    // A value that is not an instance has no object to dispatch through: report it and stop here,
    // since reading instance fields of another kind of object would read past it.
    if (!self || self->m_kind != OBJECT_KIND_INSTANCE) {
        RaiseScriptError("Attempt to dispatch event on non-instance object");
        return;
    }
    if (!Run_CurrentRoom) return;
    if (!RoomGateAllows(self, type)) return;
    RunHandler(self, other, objectIndex, type, subtype);
}

// Skips the instance check, the current room check and the room gate, so the caller must pass a
// real instance and accept that the handler runs even while a room change is pending.
void PerformEventDirect(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type,
                        int32_t subtype) {
    RunHandler(self, other, objectIndex, type, subtype);
}

// A script exception ends here, in HandleUncaughtException, rather than unwinding through the list
// walk or phase that made the call. A null self is ignored before PerformEvent could report it as
// an error.
void PerformInstanceEvent(CInstance* self, CInstance* other, int32_t type, int32_t subtype) {
    if (!self) return;
    try {
        PerformEvent(self, other, self->object_index, type, subtype);
    } catch (ZPKWLException& e) {
        HandleUncaughtException(&e.Value());
    }
}

// Walks the room's active list rather than the event lists, so objects need not be listed for the
// event. The room request is tested once at the start; if a handler makes one, RoomGateAllows
// filters the rest of the walk.
void PerformEventAll(int32_t type, int32_t subtype) {
    if (g_NewRoomRequest != -1 || !Run_CurrentRoom) return;
    CInstance* i = Run_CurrentRoom->active.first;
    while (i) {
        // Read before the event because the handler may unlink this instance.
        CInstance* next = i->roomNext;
        if (i->IsLive()) PerformEvent(i, i, i->object_index, type, subtype);
        i = next;
    }
}

namespace {
// Visits each live instance of the objects listed for the event that existed before `pass` began
// (instances its handlers create wait for the next pass). The next node is taken before the visit,
// so a handler may unlink the instance it runs for.
template <typename Visit>
void ForEachListedInstance(int32_t type, int32_t subtype, int64_t pass, Visit visit) {
    for (int32_t k = 0, n = EventObjectList_Count(type, subtype); k < n; ++k) {
        CObjectDef* def = Object_Get(EventObjectList_Get(type, subtype, k));
        if (!def) continue;
        for (InstanceListNode *node = def->instances.first, *next; node; node = next) {
            next = node->next;
            CInstance* i = node->instance;
            if (i->IsLive() && static_cast<int64_t>(i->creationPass) <= pass) visit(i);
        }
    }
}
} // namespace

void PerformListedEvent(int32_t type, int32_t subtype) {
    // The pass number is taken once, before the walk, so every object in the list is held to the
    // same cut-off.
    ForEachListedInstance(type, subtype, TakeEventPass(),
                          [&](CInstance* i) { PerformInstanceEvent(i, i, type, subtype); });
}

// ---------------------------------------------------------------------------------------------
// Creation and destruction

CInstance* Instance_Create(float x, float y, int32_t objectIndex) {
    if (!Run_CurrentRoom) return nullptr;
    CInstance* inst = Run_CurrentRoom->CreateInstance(x, y, objectIndex);
    if (!inst) return nullptr;
    // INST_CREATED is set only after both handlers have run, so code that tests it can tell an
    // instance still being set up. Pre-create must come first, so that create can build on what it
    // prepared.
    PerformInstanceEvent(inst, inst, EVENT_PRECREATE, 0);
    PerformInstanceEvent(inst, inst, EVENT_CREATE, 0);
    inst->flags |= INST_CREATED;
    return inst;
}

// The instance is marked destroyed last, so its destroy and clean-up handlers run before that mark
// is set. Clean-up runs even when runDestroyEvent is false. Null or an already destroyed instance
// is ignored.
void Instance_Destroy(CInstance* inst, bool runDestroyEvent) {
    if (!inst || (inst->flags & INST_DESTROYED)) return;
    if (runDestroyEvent) PerformInstanceEvent(inst, inst, EVENT_DESTROY, 0);
    if (!inst->cleanUpDone) {
        // Set before the event, so a clean-up handler that destroys its own instance does not
        // start clean-up again.
        inst->cleanUpDone = true;
        PerformInstanceEvent(inst, inst, EVENT_CLEANUP, 0);
    }
    Instance_MarkDestroyed(inst);
}

// ---------------------------------------------------------------------------------------------
// Phases

void HandleAlarmEvents() {
    // One pass number serves all twelve alarms, so an instance created by the handler of alarm 0
    // is not counted down for alarm 5 in the same call.
    int64_t pass = TakeEventPass();
    for (int32_t a = 0; a < 12; ++a) {
        ForEachListedInstance(EVENT_ALARM, a, pass, [a](CInstance* i) {
            // Negative means idle. An alarm set to 3 goes 2, 1, 0 and fires on the third call; if
            // left at 0, the next call takes it to -1 without firing. The countdown comes before
            // the event, so a value the handler sets is kept. Only instances of objects listed for
            // that alarm count down.
            if (i->alarm[a] < 0) return;
            --i->alarm[a];
            if (i->alarm[a] == 0) PerformInstanceEvent(i, i, EVENT_ALARM, a);
        });
    }
}

void HandleStepEvents(int32_t subtype) {
    PerformListedEvent(EVENT_STEP, subtype);
}

namespace {
// Without a shape the box shrinks to the instance's position, and hasShape lets callers treat that
// case differently.
void InstanceBox(CInstance* i, bool* hasShape, float* l, float* t, float* r, float* b) {
    *hasShape = g_EventPhaseHooks.shapeBox && g_EventPhaseHooks.shapeBox(i, l, t, r, b);
    if (!*hasShape) {
        *l = *r = i->x;
        *t = *b = i->y;
    }
}
} // namespace

ViewRect ViewRect_Compute(const CView* view) {
    ViewRect v;
    float m[16];
    if (!g_EventPhaseHooks.cameraInvViewProj || !g_EventPhaseHooks.cameraInvViewProj(view->cameraId, m))
        return v;
    // The clip-space corners, clockwise from the top left, mapped into the room (rows-first matrix).
    static const float kClip[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    // Each corner is taken at depth 0 with no divide by w, which suits a matrix without
    // perspective. With m[0] and m[12] both 320, clip x of -1 and 1 become room x 0 and 640.
    for (int k = 0; k < 4; ++k) {
        v.cx[k] = kClip[k][0] * m[0] + kClip[k][1] * m[4] + m[12];
        v.cy[k] = kClip[k][0] * m[1] + kClip[k][1] * m[5] + m[13];
    }
    float l = v.cx[0], t = v.cy[0], r = v.cx[0], b = v.cy[0];
    for (int k = 1; k < 4; ++k) {
        l = std::fmin(l, v.cx[k]);
        r = std::fmax(r, v.cx[k]);
        t = std::fmin(t, v.cy[k]);
        b = std::fmax(b, v.cy[k]);
    }
    // Bounds are cut toward zero, so 639.7 becomes 639 and -0.5 becomes 0. The edges below keep
    // the exact corners.
    v.left = std::trunc(l);
    v.top = std::trunc(t);
    v.right = std::trunc(r);
    v.bottom = std::trunc(b);
    for (int k = 0; k < 4; ++k) {
        // Edge k runs from corner k to the next; the mask wraps corner 3 back to corner 0.
        v.ex[k] = v.cx[(k + 1) & 3] - v.cx[k];
        v.ey[k] = v.cy[(k + 1) & 3] - v.cy[k];
    }
    v.hasCamera = true;
    return v;
}

namespace {
// Negative on the inner side of edge k, zero or positive on it or beyond.
float EdgeSide(const ViewRect& v, int k, float px, float py) {
    // A cross product of the edge and the offset from its first corner. For an edge from (0, 480)
    // to (640, 480), a point at y 100 gives (100 - 480) * 640, which is negative. The sign depends
    // on the order of the corners, so reversing that order would swap inner and outer.
    return (py - v.cy[k]) * v.ex[k] - (px - v.cx[k]) * v.ey[k];
}

// Strict comparisons: a box that only touches the bounds does not miss them.
bool MissesViewBounds(const ViewRect& v, float l, float t, float r, float b) {
    return r < v.left || l > v.right || b < v.top || t > v.bottom;
}

// The bounds test is cheap and settles most far boxes, but for a rotated view the bounds are
// larger than the view itself. A box is also outside when all four of its corners lie on or beyond
// one same edge.
bool OutsideView(const ViewRect& v, float l, float t, float r, float b) {
    if (MissesViewBounds(v, l, t, r, b)) return true;
    if (!v.hasCamera) return false;
    const float px[4] = {l, r, r, l}, py[4] = {t, t, b, b};
    for (int k = 0; k < 4; ++k) {
        bool allBeyond = true;
        for (int c = 0; c < 4 && allBeyond; ++c)
            allBeyond = EdgeSide(v, k, px[c], py[c]) >= 0;
        if (allBeyond) return true;
    }
    return false;
}

bool CrossesViewBoundary(const ViewRect& v, float l, float t, float r, float b) {
    if (MissesViewBounds(v, l, t, r, b)) return false;
    // Here a touch counts: with a right bound of 640, a box from 600 to 640 crosses. The edge test
    // below needs a corner strictly beyond, so the same box just touching an edge from inside does
    // not.
    if (!v.hasCamera) return r >= v.right || l <= v.left || b >= v.bottom || t <= v.top;
    const float px[4] = {l, r, r, l}, py[4] = {t, t, b, b};
    bool anyBeyond = false;
    for (int k = 0; k < 4; ++k) {
        bool anyInside = false;
        for (int c = 0; c < 4; ++c) {
            float side = EdgeSide(v, k, px[c], py[c]);
            anyInside = anyInside || side < 0;
            anyBeyond = anyBeyond || side > 0;
        }
        // No corner lies inside this edge, so the box is wholly on its far side and cannot cross.
        if (!anyInside) return false;
    }
    return anyBeyond;
}

void HandleViewEvents(CRoom* room) {
    ViewRect rects[8];
    bool visible[8];
    // Visibility and rectangles are fixed for all eight views before any handler runs, so a
    // handler that moves a camera or hides a view does not affect the rest of this phase.
    for (int k = 0; k < 8; ++k) {
        visible[k] = room->views[k] && room->views[k]->visible;
        if (visible[k]) rects[k] = ViewRect_Compute(room->views[k]);
    }
    int64_t pass = TakeEventPass();
    for (int k = 0; k < 8; ++k) {
        if (!visible[k]) continue;
        const ViewRect& v = rects[k];
        ForEachListedInstance(EVENT_OTHER, OTHER_OUTSIDE_VIEW + k, pass, [&v, k](CInstance* i) {
            bool shape;
            float l, t, r, b;
            InstanceBox(i, &shape, &l, &t, &r, &b);
            if (OutsideView(v, l, t, r, b)) PerformInstanceEvent(i, i, EVENT_OTHER, OTHER_OUTSIDE_VIEW + k);
        });
    }
    // A new pass number, so instances created by the outside-view handlers can take part in the
    // boundary events.
    pass = TakeEventPass();
    for (int k = 0; k < 8; ++k) {
        if (!visible[k]) continue;
        const ViewRect& v = rects[k];
        ForEachListedInstance(EVENT_OTHER, OTHER_INTERSECT_VIEW + k, pass, [&v, k](CInstance* i) {
            bool shape;
            float l, t, r, b;
            InstanceBox(i, &shape, &l, &t, &r, &b);
            if (shape && CrossesViewBoundary(v, l, t, r, b))
                PerformInstanceEvent(i, i, EVENT_OTHER, OTHER_INTERSECT_VIEW + k);
        });
    }
}
} // namespace

void HandleOutsideRoomEvents() {
    CRoom* room = Run_CurrentRoom;
    if (!room) return;
    float w = static_cast<float>(room->width), h = static_cast<float>(room->height);
    ForEachListedInstance(EVENT_OTHER, OTHER_OUTSIDE_ROOM, TakeEventPass(), [w, h](CInstance* i) {
        bool shape;
        float l, t, r, b;
        InstanceBox(i, &shape, &l, &t, &r, &b);
        bool outside =
            shape ? (r < 0 || l > w || b < 0 || t > h) : (i->x < 0 || i->x > w || i->y < 0 || i->y > h);
        // Fires on leaving, not on every call spent outside: the flag remembers the last answer
        // and is cleared once the instance is found inside again. The answer was worked out before
        // the handler ran, so moving back inside within the handler clears the flag only on the
        // next call.
        if (outside && !(i->flags & INST_OUTSIDE_ROOM))
            PerformInstanceEvent(i, i, EVENT_OTHER, OTHER_OUTSIDE_ROOM);
        i->flags = outside ? i->flags | INST_OUTSIDE_ROOM : i->flags & ~INST_OUTSIDE_ROOM;
    });
    ForEachListedInstance(EVENT_OTHER, OTHER_INTERSECT_BOUNDARY, TakeEventPass(), [w, h](CInstance* i) {
        bool shape;
        float l, t, r, b;
        InstanceBox(i, &shape, &l, &t, &r, &b);
        // Unlike the event above, this repeats on each call while it holds. It also holds for a
        // box wholly outside: in a room 1000 wide, a box from 1100 to 1150 has its right edge past
        // the width.
        bool crosses =
            shape ? (l < 0 || r > w || t < 0 || b > h) : (i->x < 0 || i->x > w || i->y < 0 || i->y > h);
        if (crosses) PerformInstanceEvent(i, i, EVENT_OTHER, OTHER_INTERSECT_BOUNDARY);
    });
    if (room->viewsEnabled) HandleViewEvents(room);
}

void HandleAsyncEvents() {
    if (g_EventPhaseHooks.deliverAsync) g_EventPhaseHooks.deliverAsync();
    InputAsync_Deliver(); // gamepads coming and going, replays ending, dialog answers
}

void (*g_BeforeAsyncEventBroadcast)(int32_t subtype) = nullptr;

void BroadcastOtherEvent(int32_t subtype) {
    // Accepts 60 to 64, 66 to 75 and 80; others, such as 65 or 76, are dropped before the hook is
    // called.
    bool accepted = (subtype >= 60 && subtype <= 64) || (subtype >= 66 && subtype <= 75) || subtype == 80;
    if (!accepted) return;
    if (g_BeforeAsyncEventBroadcast) g_BeforeAsyncEventBroadcast(subtype);
    ForEachListedInstance(EVENT_OTHER, subtype, TakeEventPass(), [subtype](CInstance* i) {
        // The direct form, so these events are delivered even while a room change is pending, and
        // an exception from a handler reaches the caller of the broadcast.
        PerformEventDirect(i, i, i->object_index, EVENT_OTHER, subtype);
    });
}

// ---------------------------------------------------------------------------------------------
// Input events

void PerformKeyboardEvent(int32_t key) {
    PerformListedEvent(EVENT_KEYBOARD, key);
}
void PerformKeyPressEvent(int32_t key) {
    PerformListedEvent(EVENT_KEYPRESS, key);
}
void PerformKeyReleaseEvent(int32_t key) {
    PerformListedEvent(EVENT_KEYRELEASE, key);
}
void PerformMouseEvent(int32_t subtype) {
    PerformListedEvent(EVENT_MOUSE, subtype);
}

namespace {
// The pointer position is read once, so every instance is tested against the same point even if a
// handler moves the view. Compare PerformMouseEvent, which ignores where the pointer is.
void PerformMouseEventAtPointer(int32_t subtype) {
    int64_t pass = TakeEventPass();
    float mx = static_cast<float>(IO_GetRoomMouseX(0)), my = static_cast<float>(IO_GetRoomMouseY(0));
    ForEachListedInstance(EVENT_MOUSE, subtype, pass, [=](CInstance* i) {
        if (g_EventPhaseHooks.collidesWithPoint && g_EventPhaseHooks.collidesWithPoint(i, mx, my))
            PerformInstanceEvent(i, i, EVENT_MOUSE, subtype);
    });
}

// Works in two steps: first the mouse state of every listed instance is updated, then the enter
// (10) and leave (11) handlers run from those states. A handler that moves instances therefore
// cannot change who enters or leaves in this call.
void HandleMouseEnterLeave() {
    int64_t p0 = TakeEventPass();
    float mx = static_cast<float>(IO_GetRoomMouseX(0)), my = static_cast<float>(IO_GetRoomMouseY(0));
    for (int32_t sub : {10, 11}) {
        for (int32_t k = 0, n = EventObjectList_Count(EVENT_MOUSE, sub); k < n; ++k) {
            CObjectDef* def = Object_Get(EventObjectList_Get(EVENT_MOUSE, sub, k));
            if (!def) continue;
            for (InstanceListNode* node = def->instances.first; node; node = node->next) {
                CInstance* i = node->instance;
                if (!i->IsLive() || static_cast<int64_t>(i->creationPass) >= p0) continue;
                // An instance whose object is listed for both subtypes is met twice. Stamping it
                // with this pass makes the second visit skip it; updating it again would compare
                // the new state with itself and lose the change.
                i->creationPass = static_cast<uint64_t>(p0);
                bool inside =
                    g_EventPhaseHooks.collidesWithPoint && g_EventPhaseHooks.collidesWithPoint(i, mx, my);
                int16_t current = inside ? 1 : 2;
                // The low two bits hold the present state, 1 inside or 2 outside, and the next two
                // hold which of them changed. Going from 2 to inside gives (3 << 2) | 1 = 13;
                // staying inside then gives 1; leaving gives (3 << 2) | 2 = 14.
                i->mouseState = static_cast<int16_t>((((i->mouseState & 3) ^ current) << 2) | current);
            }
        }
    }
    for (int32_t sub : {10, 11}) {
        int64_t p = TakeEventPass();
        // Needs both the present state and its change bit. Enter wants 5, which 13 contains and 1
        // does not; leave wants 10, which 14 contains.
        int16_t want = sub == 10 ? (4 | 1) : (8 | 2);
        ForEachListedInstance(EVENT_MOUSE, sub, p, [sub, want](CInstance* i) {
            if ((i->mouseState & want) == want) PerformInstanceEvent(i, i, EVENT_MOUSE, sub);
        });
    }
}
} // namespace

void HandleKeyboardEvents() {
    const InputState& s = g_InputState;
    bool anyHeld = s.anyHeldExtra || s.anyPressedExtra;
    bool anyPressed = s.anyPressedExtra;
    bool anyReleased = s.anyReleasedExtra;
    for (int32_t k = 8; k <= 255; ++k) {
        // A key pressed this frame gets its held event even if it is already up again, so a quick
        // tap is not missed. The order for one key is held, pressed, released.
        if (s.keyDown[k] || s.keyPressed[k]) {
            PerformKeyboardEvent(k);
            anyHeld = true;
            if (s.keyPressed[k]) {
                PerformKeyPressEvent(k);
                anyPressed = true;
            }
        }
        if (s.keyReleased[k]) {
            PerformKeyReleaseEvent(k);
            anyReleased = true;
        }
    }
    // Subtype 1 stands for any key and 0 for none, and exactly one of them runs for each kind. If
    // only key 65 was pressed and is still down, the calls end with held 1, pressed 1 and released
    // 0.
    PerformKeyboardEvent(anyHeld ? 1 : 0);
    PerformKeyPressEvent(anyPressed ? 1 : 0);
    PerformKeyReleaseEvent(anyReleased ? 1 : 0);
}

void HandleMouseEvents() {
    if (g_EventPhaseHooks.windowVisible && !g_EventPhaseHooks.windowVisible()) return;
    Gesture_ProcessTouches();
    // For button b, a press runs b + 3 on instances under the pointer, then 12 and b + 52 on all
    // listed instances. Button 2 gives 5, 12 and 54. Two buttons pressed together run 12 twice.
    for (int32_t b = 1; b <= 3; ++b) {
        if (!IO_MouseButtonPressed(b, 0)) continue;
        PerformMouseEventAtPointer(b + 3);
        PerformMouseEvent(12);
        PerformMouseEvent(b + 52);
    }
    bool any = false;
    for (int32_t b = 1; b <= 3; ++b) {
        // A press counts as held too, so a click shorter than a frame still gets one held event
        // and does not count as no button.
        if (!IO_MouseButtonDown(b, 0) && !IO_MouseButtonPressed(b, 0)) continue;
        any = true;
        PerformMouseEventAtPointer(b - 1);
        PerformMouseEvent(b + 49);
    }
    if (!any) PerformMouseEventAtPointer(3);
    for (int32_t b = 1; b <= 3; ++b) {
        if (!IO_MouseButtonReleased(b, 0)) continue;
        PerformMouseEventAtPointer(b + 6);
        PerformMouseEvent(13);
        PerformMouseEvent(b + 55);
    }
    HandleMouseEnterLeave();
    if (IO_MouseWheelUp(0)) PerformMouseEvent(60);
    if (IO_MouseWheelDown(0)) PerformMouseEvent(61);
}

namespace {
// Whether any object has one of the joystick subtypes of the Mouse events: 16..19 and 21..28 for
// joystick 1, 31..34 and 36..43 for joystick 2. The lists are fixed once the game is loaded.
bool JoystickEventsWanted() {
    for (int32_t first : {16, 31})
        for (int32_t s = first; s <= first + 12; ++s)
            if (s != first + 4 && EventObjectList_Count(EVENT_MOUSE, s) > 0) return true;
    return false;
}
} // namespace

// The first two joysticks as the old joystick interface reports them: directions past the
// thresholds and, while any button is held, all eight button subtypes.
void HandleJoystickEvents() {
    if (g_RunnerOptions.noDirectInput || !JoystickEventsWanted()) return;
    uint32_t& presence = g_LegacyJoystickPresence;
    if (presence & LEGACY_JOYSTICK_RECHECK) {
        // Clears the recheck bit along with the old presence bits, so both joysticks are probed
        // once and absent ones are not polled again until another recheck is asked for.
        presence = 0;
        for (int32_t j = 0; j < 2; ++j) {
            int32_t x, y;
            uint32_t buttons;
            if (InputPlatform_LegacyJoystick(j, &x, &y, &buttons)) presence |= 1u << j;
        }
    }
    for (int32_t j = 0; j < 2; ++j) {
        int32_t x, y;
        uint32_t buttons;
        if (!(presence & (1u << j)) || !InputPlatform_LegacyJoystick(j, &x, &y, &buttons)) continue;
        const int32_t s = j == 0 ? 16 : 31;
        // Both tests are strict, so 20000 to 44000 gives no direction. On the second joystick, x
        // at 50000 runs subtype 32. The events repeat on each call while the stick is held over.
        if (x < 20000) PerformMouseEvent(s);
        if (x > 44000) PerformMouseEvent(s + 1);
        if (y < 20000) PerformMouseEvent(s + 2);
        if (y > 44000) PerformMouseEvent(s + 3);
        if (buttons != 0)
            for (int32_t b = 5; b <= 12; ++b)
                PerformMouseEvent(s + b);
    }
}
