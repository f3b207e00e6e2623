/*
 * Turns the raw state of each touch device into tap, drag, flick, pinch and rotate events. Once
 * per frame Gesture_ProcessTouches samples the fingers into tracks, updates the running gestures,
 * dispatches the events they queued, removes the ended ones, and then starts new gestures for
 * fingers nobody owns and for pairs that pinch or rotate. One-finger gestures work as a chain: an
 * undecided press becomes a tap or a drag, and a tap can become a double tap. They read the device
 * directly, while two-finger gestures look up tracks by id. Distances are compared in inches and
 * times in microseconds. The lists of tracks and gestures are shared by all of these steps, so
 * their order within a frame matters.
 */
#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_Coordinates.h"
#include "Files/IO/IO_GestureEvents.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Platform.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Support/DS_Registry.h"
#include "Platform/Timing.h"
#include <algorithm>
#include <cmath>

GestureSettings g_GestureSettings;

namespace {

constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kRadiansToDegrees = 57.295776f;
constexpr float kPi = 3.1415927f, kTwoPi = 6.2831855f;

// Both lists hold pointers to separately allocated objects, so a gesture being updated stays where
// it is when another is appended and the vector reallocates.
std::vector<std::unique_ptr<TouchTrack>> s_Tracks;
std::vector<std::unique_ptr<CGesture>> s_Gestures;
// Ids keep counting up, also across Gesture_Shutdown, so a finger that is lifted and pressed again
// gets a new track id even though its device number is the same.
int32_t s_NextTrackId = 0;
int32_t s_NextGestureId = 0;
int32_t s_HandlerCount = -1; // counted on the first frame of a game

float DpiX() {
    float x, y;
    InputPlatform_DisplayDpi(&x, &y);
    return x;
}
float DpiY() {
    float x, y;
    InputPlatform_DisplayDpi(&x, &y);
    return y;
}
float Inches(float dx, float dy) {
    float ix = dx / DpiX(), iy = dy / DpiY();
    return std::sqrt(ix * ix + iy * iy);
}
bool Down(int32_t device) {
    return IO_MouseButtonDown(1, device);
}
// Brings an angle difference into the range -pi to pi, the shorter way round. One correction is
// enough because both angles come from LineAngle and lie between 0 and two pi. Going from 350 to
// 10 degrees gives -340, which becomes +20.
float Wrap(float a) {
    if (a > kPi) a -= kTwoPi;
    if (a < -kPi) a += kTwoPi;
    return a;
}
// The angle of the line from one point to another (inches): 0 straight down, growing clockwise
// through the right.
float LineAngle(float x1, float y1, float x2, float y2) {
    // The two points must differ, or len is 0 and the division has no meaning; callers compare the
    // points first.
    float dx = x2 - x1, dy = y2 - y1;
    float len = std::sqrt(dx * dx + dy * dy);
    // The clamp keeps rounding from pushing the cosine past 1, where acos returns NaN. Acos alone
    // covers only half a turn, so the sign of dx picks the other half: a line to the right gives
    // 90 degrees, up 180, and left 360 - 90 = 270.
    float a = std::acos(std::clamp(dy / len, -1.0f, 1.0f));
    return dx < 0 ? kTwoPi - a : a;
}

TouchTrack* FindTrack(int32_t id) {
    for (auto& t : s_Tracks)
        if (t->id == id) return t.get();
    return nullptr;
}

// Takes ownership of g. A gesture starts in state 0, moves to positive states while it runs, and
// sets -1 to be removed at the end of the pass. When called from an Update, the new gesture lands
// behind the current one and is updated in the same pass.
void Append(CGesture* g, int64_t now) {
    g->id = s_NextGestureId++;
    g->state = 0;
    g->startTime = g->lastUpdateTime = now;
    s_Gestures.emplace_back(g);
}

// ---- One finger ---------------------------------------------------------------------------------

class CSingleFingerGesture : public CGesture {
  public:
    int32_t device = 0, view = -1;
    // Raw device pixels. The move values are the step between the last two samples, not the
    // distance from the start.
    int32_t curX = 0, curY = 0, prevX = 0, prevY = 0, startX = 0, startY = 0, moveX = 0, moveY = 0;
    float speed = 0;

    bool OwnsTouch(int32_t d) const override { return d == device; }
    bool OwnsSecondTouch(int32_t) const override { return false; }
    int32_t GetTouchCount() const override { return 1; }

    // Setting the previous point to the current one makes the first movement zero until TrackTouch
    // takes a sample.
    void Place(int32_t x, int32_t y, int32_t sx, int32_t sy) {
        curX = prevX = x;
        curY = prevY = y;
        startX = sx;
        startY = sy;
    }

    void TrackTouch(int64_t now) {
        // Once the finger is up nothing changes, so the current and previous points still describe
        // the last step made while it was down. The drag relies on this to measure a flick after
        // release.
        if (!Down(device)) return;
        prevX = curX;
        prevY = curY;
        curX = IO_GetDeviceRawMouseX(device);
        curY = IO_GetDeviceRawMouseY(device);
        moveX = curX - prevX;
        moveY = curY - prevY;
        // The elapsed time is zero in the pass that created the gesture, since Append sets
        // lastUpdateTime to the same clock value; speed then keeps its old value.
        if (now - lastUpdateTime > 0)
            speed = Inches(static_cast<float>(moveX), static_cast<float>(moveY)) /
                    (static_cast<float>(now - lastUpdateTime) / 1000000.0f);
        // The view is looked up at the first sampled point and kept once found, so later points
        // are converted through the same view even if the finger leaves it.
        if (view == -1) view = IO_ViewAtPoint(curX, curY);
    }
    // Tests the step of the latest update only. A finger that creeps along in small steps becomes
    // a drag through HeldLong instead.
    bool Moved() const {
        return Inches(static_cast<float>(moveX), static_cast<float>(moveY)) > g_GestureSettings.dragDistance;
    }
    // Holding still counts too: a press longer than dragTime turns into a drag without any
    // movement.
    bool HeldLong(int64_t now) const { return now - startTime > g_GestureSettings.dragTime; }

    // Queues an event of this gesture's at (x, y) with the previous point (px, py).
    void SendEvent(int32_t eventKind, int32_t x, int32_t y, int32_t px, int32_t py,
                   const char* extraKey = nullptr, double extra = 0) {
        int32_t rx, ry, prx, pry, srx, sry;
        float gx, gy, pgx, pgy, sgx, sgy;
        // Current, previous and start points are each converted separately, so the differences
        // below come out in room or GUI units and not as raw pixels.
        Gesture_RoomPoint(view, static_cast<float>(x), static_cast<float>(y), &rx, &ry);
        Gesture_RoomPoint(view, static_cast<float>(px), static_cast<float>(py), &prx, &pry);
        Gesture_RoomPoint(view, static_cast<float>(startX), static_cast<float>(startY), &srx, &sry);
        Gesture_GuiPoint(static_cast<float>(x), static_cast<float>(y), &gx, &gy);
        Gesture_GuiPoint(static_cast<float>(px), static_cast<float>(py), &pgx, &pgy);
        Gesture_GuiPoint(static_cast<float>(startX), static_cast<float>(startY), &sgx, &sgy);
        int32_t map = DS_CreateMapFromPairs(2, "gesture", static_cast<double>(id), nullptr, "touch",
                                            static_cast<double>(device), nullptr);
        const std::pair<const char*, double> values[] = {{"posX", rx},
                                                         {"posY", ry},
                                                         {"rawposX", x},
                                                         {"rawposY", y},
                                                         {"guiposX", gx},
                                                         {"guiposY", gy},
                                                         {"diffX", rx - prx},
                                                         {"diffY", ry - pry},
                                                         {"rawdiffX", x - px},
                                                         {"rawdiffY", y - py},
                                                         {"guidiffX", gx - pgx},
                                                         {"guidiffY", gy - pgy},
                                                         {"rawstartposX", startX},
                                                         {"rawstartposY", startY},
                                                         {"guistartposX", sgx},
                                                         {"guistartposY", sgy},
                                                         {"viewstartposX", srx},
                                                         {"viewstartposY", sry}};
        for (const auto& [key, value] : values)
            DS_MapAddRealChecked(map, key, value);
        // The optional key carries what only some events have, such as "tapcount" or "isflick".
        if (extraKey) DS_MapAddRealChecked(map, extraKey, extra);
        GestureEventQueue_Append({eventKind, map, instances});
    }
};

// The gestures create one another, and CGestureUnknown needs drags and taps before those classes
// are complete. The factories are therefore declared here and defined after the last class.
class CGestureDrag;
class CGestureTap;
class CGestureDoubleTap;
void MakeDrag(const CSingleFingerGesture& from, int32_t x, int32_t y, int64_t now);
void MakeTap(const CSingleFingerGesture& from, int32_t x, int32_t y, int32_t sx, int32_t sy, int64_t now);
void MakeDoubleTap(const CSingleFingerGesture& from, int32_t x, int32_t y, int64_t now);

// A press whose meaning is still open. It sends no events itself: it waits until the finger is
// held long, moves far in one step or is lifted, hands over to a drag or a tap, and ends.
class CGestureUnknown : public CSingleFingerGesture {
  public:
    CGestureUnknown() { kind = 0; }
    void Update(int64_t now) override {
        TrackTouch(now);
        if (Down(device)) {
            if (!HeldLong(now) && !Moved()) return;
            // The drag begins at the point where the finger first went down, not where it is now,
            // so its start event reports the original press.
            MakeDrag(*this, startX, startY, now);
        } else {
            MakeTap(*this, curX, curY, startX, startY, now);
        }
        state = -1;
    }
};

// A tap begins when the finger is lifted and outlives the release, still owning the device, so
// that a second press in time is taken as its continuation and not as a new undecided press.
class CGestureTap : public CSingleFingerGesture {
  public:
    int32_t tapCount = 0;
    CGestureTap() { kind = 1; }

    void Tap(int32_t count) {
        Gesture_DispatchToInstances(GESTURE_TAP, curX, curY, &instances, false);
        SendEvent(GESTURE_TAP, curX, curY, prevX, prevY, "tapcount", count);
    }
    bool NearStart() const {
        return Inches(static_cast<float>(curX - startX), static_cast<float>(curY - startY)) <
               g_GestureSettings.doubleTapDistance;
    }

    void Update(int64_t now) override {
        TrackTouch(now);
        // With the tapCount setting each tap is reported at once with a running count. Without it
        // the first tap is held back until it is clear whether a double tap follows.
        if (g_GestureSettings.tapCount)
            CountingUpdate(now);
        else
            WaitingUpdate(now);
    }

  private:
    // State 0 reports the first tap, state 1 waits for the next press, and state 2 waits for that
    // press to be released. Three quick taps at one spot send counts 1, 2 and 3, plus one double
    // tap after the second release.
    void CountingUpdate(int64_t now) {
        switch (state) {
        case 0:
            tapCount = 1;
            Tap(1);
            // The clock restarts at each release and each press, so doubleTapTime limits the gap
            // between taps and dragTime limits a single press, not the whole series.
            startTime = now;
            state = 1;
            break;
        case 1:
            if (now - startTime > g_GestureSettings.doubleTapTime) {
                state = -1;
            } else if (Down(device)) {
                if (NearStart()) {
                    state = 2;
                    startTime = now;
                    // Only the second press starts a double tap, which then runs alongside this
                    // gesture. Without the check on tapCount, a third and later press would start
                    // one as well.
                    if (tapCount == 1) MakeDoubleTap(*this, curX, curY, now);
                } else {
                    // A press too far away ends the series. If no other gesture owns the finger,
                    // Gesture_ProcessTouches starts an undecided press for it in the same pass.
                    state = -1;
                }
            }
            break;
        case 2:
            if (Down(device)) {
                // A held or moving press becomes a drag and is not counted as a tap.
                if (HeldLong(now) || Moved()) {
                    MakeDrag(*this, startX, startY, now);
                    state = -1;
                }
            } else {
                ++tapCount;
                Tap(tapCount);
                startTime = now;
                state = 1;
            }
            break;
        default:
            break;
        }
    }

    void WaitingUpdate(int64_t now) {
        // The time limit is tested before the finger, so a press that arrives late is not joined
        // to this tap even if it is close by.
        if (now - startTime > g_GestureSettings.doubleTapTime) {
            Tap(1);
            state = -1;
        } else if (Down(device)) {
            if (NearStart())
                MakeDoubleTap(*this, curX, curY, now);
            else
                Tap(1);
            state = -1;
        }
    }
};

// Covers the second press, from finger down to release. Releasing it in time sends the double tap;
// holding or moving it gives up the double tap.
class CGestureDoubleTap : public CGestureTap {
  public:
    CGestureDoubleTap() { kind = 2; }
    void Update(int64_t now) override {
        TrackTouch(now);
        if (Down(device)) {
            if (!HeldLong(now) && !Moved()) return;
            // In counting mode the tap gesture is still running and makes the drag itself, and it
            // has already reported the first tap. Doing either here would send them twice.
            if (!g_GestureSettings.tapCount) {
                // The drag is only appended at this point; its start event is queued when it is
                // updated later in the pass, so the tap sent below comes before it.
                MakeDrag(*this, startX, startY, now);
                Gesture_DispatchToInstances(GESTURE_TAP, startX, startY, &instances, false);
                SendEvent(GESTURE_TAP, startX, startY, startX, startY, "tapcount", 1);
            }
        } else {
            Gesture_DispatchToInstances(GESTURE_DOUBLE_TAP, curX, curY, &instances, false);
            SendEvent(GESTURE_DOUBLE_TAP, curX, curY, prevX, prevY);
        }
        state = -1;
    }
};

class CGestureDrag : public CSingleFingerGesture {
  public:
    CGestureDrag() { kind = 3; }
    void Update(int64_t now) override {
        TrackTouch(now);
        if (state == 0) {
            Gesture_DispatchToInstances(GESTURE_DRAG_START, startX, startY, &instances, false);
            // The later stages of the drag use the instance list gathered here at the start point.
            // Dragging and drag end do no lookup of their own, so they carry this list wherever
            // the finger goes.
            for (int32_t sub : {GESTURE_DRAGGING, GESTURE_DRAG_END, GESTURE_FLICK})
                Gesture_DispatchToInstances(sub, startX, startY, &instances, true);
            SendEvent(GESTURE_DRAG_START, startX, startY, startX, startY);
            state = 1;
            // The first update sends the start event alone; movement and release are looked at
            // from the next frame on.
            return;
        }
        if (Down(device)) {
            // A finger resting in place sends nothing, but the drag stays alive until release.
            if (curX != prevX || curY != prevY) SendEvent(GESTURE_DRAGGING, curX, curY, prevX, prevY);
            return;
        }
        // lastUpdateTime is still that of the previous pass, because Gesture_ProcessTouches sets
        // it after Update returns.
        float dt = static_cast<float>(now - lastUpdateTime) / 1000000.0f;
        // The speed is the last sampled step over that time, cut to whole pixels per second. A
        // step of 10 pixels over 0.03 s gives 333, which at 100 DPI is 3.33 inches per second. If
        // the finger rested in its last sample, the speed is 0.
        float vx = dt != 0 ? std::trunc(static_cast<float>(curX - prevX) / dt) : 0;
        float vy = dt != 0 ? std::trunc(static_cast<float>(curY - prevY) / dt) : 0;
        bool flick = Inches(vx, vy) > g_GestureSettings.flickSpeed;
        // Drag end is queued before the flick and already tells through "isflick" whether one
        // follows.
        SendEvent(GESTURE_DRAG_END, curX, curY, prevX, prevY, "isflick", flick ? 1 : 0);
        if (flick) {
            Gesture_DispatchToInstances(GESTURE_FLICK, curX, curY, &instances, true);
            SendEvent(GESTURE_FLICK, curX, curY, prevX, prevY);
        }
        state = -1;
    }
};

template <typename G>
G* Follow(const CSingleFingerGesture& from, int32_t x, int32_t y, int32_t sx, int32_t sy, int64_t now) {
    // The new gesture inherits only the device. Its view starts at -1 and is looked up again, and
    // its instance list is gathered by its own updates.
    G* g = new G;
    g->device = from.device;
    g->Place(x, y, sx, sy);
    Append(g, now);
    return g;
}
void MakeDrag(const CSingleFingerGesture& from, int32_t x, int32_t y, int64_t now) {
    Follow<CGestureDrag>(from, x, y, x, y, now);
}
void MakeTap(const CSingleFingerGesture& from, int32_t x, int32_t y, int32_t sx, int32_t sy, int64_t now) {
    Follow<CGestureTap>(from, x, y, sx, sy, now)->tapCount = 0;
}
void MakeDoubleTap(const CSingleFingerGesture& from, int32_t x, int32_t y, int64_t now) {
    Follow<CGestureDoubleTap>(from, x, y, x, y, now);
}

// ---- Two fingers --------------------------------------------------------------------------------

class CTwoFingerGesture : public CGesture {
  public:
    // Track ids and not device numbers or pointers: tracks are deleted after release, and an id
    // that is no longer found tells the gesture that its finger is gone.
    int32_t first = -1, second = -1; // track ids
    float centreX = 0, centreY = 0;
    float startValue = 0, lastValue = 0;
    int32_t view = -1;

    bool OwnsTouch(int32_t device) const override {
        const TouchTrack* a = FindTrack(first);
        const TouchTrack* b = FindTrack(second);
        return (a && a->device == device) || (b && b->device == device);
    }
    bool OwnsSecondTouch(int32_t trackId) const override { return trackId == first || trackId == second; }
    int32_t GetTouchCount() const override { return 2; }

    // Both tracks are looked up by id; the gesture ends when one is gone or released.
    void Update(int64_t) override {
        const TouchTrack *a, *b;
        bool ending;
        bool have = Tracks(&a, &b, &ending);
        if (state == 0) {
            // A gesture that cannot read both fingers at its first update ends without sending a
            // start event, and so without an end event.
            if (!have) {
                state = -1;
                return;
            }
            // The centre must be set before Begin, which uses it to find the instances and to fill
            // the start event.
            Centre(a, b);
            Begin(a, b);
            state = 1;
        } else if (ending) {
            // Runs once for each gesture that began, so a start event is followed by an end event
            // when a finger is lifted.
            End();
            state = -1;
        } else if (have) {
            Step(a, b);
        }
    }

  protected:
    // The first update (the centre is fixed), the last one, and those in between.
    virtual void Begin(const TouchTrack* a, const TouchTrack* b) = 0;
    virtual void End() = 0;
    virtual void Step(const TouchTrack* a, const TouchTrack* b) = 0;

    // Both tracks with a sample; false when the gesture ends (a track gone or released).
    bool Tracks(const TouchTrack** a, const TouchTrack** b, bool* ending) const {
        *a = FindTrack(first);
        *b = FindTrack(second);
        *ending = !*a || !*b || (*a)->finished || (*b)->finished;
        // A released track stays in the list for the rest of that pass, so both fingers can still
        // have samples while ending is already true.
        return *a && *b && (*a)->HasSample() && (*b)->HasSample();
    }
    // True if either finger changed its raw position between its last two samples; a track with a
    // single sample counts as still.
    bool Moved(const TouchTrack* a, const TouchTrack* b) const {
        for (const TouchTrack* t : {a, b}) {
            const TouchSample* p = t->Previous();
            if (p && (p->rawX != t->Latest().rawX || p->rawY != t->Latest().rawY)) return true;
        }
        return false;
    }
    void Centre(const TouchTrack* a, const TouchTrack* b) {
        centreX = (static_cast<float>(a->Latest().rawX) + static_cast<float>(b->Latest().rawX)) / 2;
        centreY = (static_cast<float>(a->Latest().rawY) + static_cast<float>(b->Latest().rawY)) / 2;
        view = IO_ViewAtPoint(static_cast<int32_t>(centreX), static_cast<int32_t>(centreY));
    }
    // The instances are picked at the fixed centre once, at the start, and later events of the
    // gesture reuse the list.
    void Address(int32_t firstSub, std::initializer_list<int32_t> more) {
        int32_t x = static_cast<int32_t>(centreX), y = static_cast<int32_t>(centreY);
        Gesture_DispatchToInstances(firstSub, x, y, &instances, false);
        for (int32_t sub : more)
            Gesture_DispatchToInstances(sub, x, y, &instances, true);
    }

    // The 23-key map: the centre keys are "midpoint" or "pivot", the values "...scale" or "...angle".
    void SendEvent(int32_t eventKind, const char* centre, const char* valueKind, double relative,
                   double absolute) {
        int32_t map = DS_CreateMapFromPairs(1, "gesture", static_cast<double>(id), nullptr);
        const TouchTrack* tracks[2] = {FindTrack(first), FindTrack(second)};
        for (int32_t k = 0; k < 2; ++k) {
            const TouchTrack* t = tracks[k];
            std::string n = std::to_string(k + 1);
            // A finger whose track no longer exists is reported as device -1 at raw position 0, 0,
            // so the map has the same keys in every case.
            DS_MapAddRealChecked(map, ("touch" + n).c_str(), t ? t->device : -1);
            int32_t x = t && t->HasSample() ? t->Latest().rawX : 0,
                    y = t && t->HasSample() ? t->Latest().rawY : 0;
            int32_t rx, ry;
            float gx, gy;
            Gesture_RoomPoint(view, static_cast<float>(x), static_cast<float>(y), &rx, &ry);
            Gesture_GuiPoint(static_cast<float>(x), static_cast<float>(y), &gx, &gy);
            DS_MapAddRealChecked(map, ("posX" + n).c_str(), rx);
            DS_MapAddRealChecked(map, ("posY" + n).c_str(), ry);
            DS_MapAddRealChecked(map, ("rawposX" + n).c_str(), x);
            DS_MapAddRealChecked(map, ("rawposY" + n).c_str(), y);
            DS_MapAddRealChecked(map, ("guiposX" + n).c_str(), gx);
            DS_MapAddRealChecked(map, ("guiposY" + n).c_str(), gy);
        }
        int32_t rx, ry;
        float gx, gy;
        Gesture_RoomPoint(view, centreX, centreY, &rx, &ry);
        Gesture_GuiPoint(centreX, centreY, &gx, &gy);
        std::string c = centre;
        DS_MapAddRealChecked(map, (c + "X").c_str(), rx);
        DS_MapAddRealChecked(map, (c + "Y").c_str(), ry);
        DS_MapAddRealChecked(map, ("raw" + c + "X").c_str(), centreX);
        DS_MapAddRealChecked(map, ("raw" + c + "Y").c_str(), centreY);
        DS_MapAddRealChecked(map, ("gui" + c + "X").c_str(), gx);
        DS_MapAddRealChecked(map, ("gui" + c + "Y").c_str(), gy);
        DS_MapAddRealChecked(map, (std::string("relative") + valueKind).c_str(), relative);
        DS_MapAddRealChecked(map, (std::string("absolute") + valueKind).c_str(), absolute);
        GestureEventQueue_Append({eventKind, map, instances});
    }
};

class CGesturePinch : public CTwoFingerGesture {
  public:
    CGesturePinch() { kind = 4; }

  private:
    void Begin(const TouchTrack* a, const TouchTrack* b) override {
        Address(GESTURE_PINCH_IN, {GESTURE_PINCH_OUT, GESTURE_PINCH_START, GESTURE_PINCH_END});
        startValue = lastValue = Distance(a, b);
        SendEvent(GESTURE_PINCH_START, "midpoint", "scale", 1, 1);
    }
    void End() override { SendEvent(GESTURE_PINCH_END, "midpoint", "scale", 1, 1); }
    void Step(const TouchTrack* a, const TouchTrack* b) override {
        // lastValue is a divisor below, so it has to be greater than 0.
        if (!Moved(a, b) || !(lastValue > 0)) return;
        float d = Distance(a, b);
        // Relative compares with the previous event, absolute with the start. Fingers that began 2
        // inches apart, were at 2.5 and are now at 3 give 1.2 and 1.5.
        float relative = d / lastValue;
        float absolute = startValue > 0 ? d / startValue : 1;
        lastValue = d;
        // Fingers that move together at the same distance give exactly 1 and send nothing.
        if (relative > 1)
            SendEvent(GESTURE_PINCH_OUT, "midpoint", "scale", relative, absolute);
        else if (relative < 1)
            SendEvent(GESTURE_PINCH_IN, "midpoint", "scale", relative, absolute);
    }
    static float Distance(const TouchTrack* a, const TouchTrack* b) {
        float dx = a->Latest().x - b->Latest().x, dy = a->Latest().y - b->Latest().y;
        return std::sqrt(dx * dx + dy * dy);
    }
};

class CGestureRotate : public CTwoFingerGesture {
  public:
    // Radians summed from wrapped steps, so it keeps growing past a full turn: two whole turns are
    // sent as 720 degrees.
    float total = 0;
    CGestureRotate() { kind = 5; }

  private:
    void Begin(const TouchTrack* a, const TouchTrack* b) override {
        Address(GESTURE_ROTATING, {GESTURE_ROTATE_START, GESTURE_ROTATE_END});
        if (Apart(a, b)) startValue = lastValue = Angle(a, b);
        SendEvent(GESTURE_ROTATE_START, "pivot", "angle", 0, 0);
    }
    void End() override { SendEvent(GESTURE_ROTATE_END, "pivot", "angle", 0, total * kRadiansToDegrees); }
    void Step(const TouchTrack* a, const TouchTrack* b) override {
        // Two fingers on the same point have no angle; the step is skipped and the next one is
        // measured from the last known angle.
        if (!Apart(a, b)) return;
        float angle = Angle(a, b);
        if (angle == lastValue) return;
        float d = Wrap(angle - lastValue);
        total += d;
        lastValue = angle;
        SendEvent(GESTURE_ROTATING, "pivot", "angle", d * kRadiansToDegrees, total * kRadiansToDegrees);
    }
    static bool Apart(const TouchTrack* a, const TouchTrack* b) {
        return a->Latest().x != b->Latest().x || a->Latest().y != b->Latest().y;
    }
    static float Angle(const TouchTrack* a, const TouchTrack* b) {
        return LineAngle(a->Latest().x, a->Latest().y, b->Latest().x, b->Latest().y);
    }
};

// ---- Recognising two-finger gestures -------------------------------------------------------------

template <typename G> bool PairTaken(const TouchTrack* p, const TouchTrack* q) {
    // A pair is refused if a gesture of type G already holds both fingers, or if any two-finger
    // gesture holds just one of them. A pinch on tracks 1 and 2 blocks tracks 1 and 3 for
    // everything, yet still lets a rotate start on 1 and 2.
    for (auto& g : s_Gestures) {
        if (g->state == -1 || g->GetTouchCount() != 2) continue;
        bool ownsP = g->OwnsSecondTouch(p->id), ownsQ = g->OwnsSecondTouch(q->id);
        if (ownsP && ownsQ && dynamic_cast<G*>(g.get())) return true;
        if (ownsP != ownsQ) return true; // a two-finger gesture holds one of them
    }
    return false;
}

struct Movement {
    float x = 0, y = 0, length = 0;
};
// The movement in inches since the finger went down, not since the last frame.
Movement FromStart(const TouchTrack* t) {
    Movement m;
    if (!t->HasSample()) return m;
    m.x = t->Latest().x - t->start.x;
    m.y = t->Latest().y - t->start.y;
    m.length = std::sqrt(m.x * m.x + m.y * m.y);
    return m;
}

void DetectPinches(int64_t now) {
    const GestureSettings& s = g_GestureSettings;
    // The angle limits become cosines so that directions can be compared through dot products: a
    // smaller angle means a larger cosine.
    float towards = std::cos(s.pinchAngleTowards * kDegreesToRadians);
    float away = std::cos(s.pinchAngleAway * kDegreesToRadians);
    float opposite = std::cos(s.oppositeAngle * kDegreesToRadians);
    for (size_t i = 0; i < s_Tracks.size(); ++i) {
        const TouchTrack* p = s_Tracks[i].get();
        if (p->finished) continue;
        for (size_t j = i + 1; j < s_Tracks.size(); ++j) {
            const TouchTrack* q = s_Tracks[j].get();
            if (q->finished || PairTaken<CGesturePinch>(p, q)) continue;
            Movement mp = FromStart(p), mq = FromStart(q);
            // At least one finger must have travelled far enough; the other may rest, as when a
            // thumb stays in place.
            if (!(mp.length > s.pinchDistance || mq.length > s.pinchDistance)) continue;
            float ux = 0, uy = 0;
            if (p->HasSample() && q->HasSample()) {
                // The unit vector from p to q along the line between the fingers, left at zero
                // when they share a point.
                ux = q->Latest().x - p->Latest().x;
                uy = q->Latest().y - p->Latest().y;
                float len = std::sqrt(ux * ux + uy * uy);
                if (len > 0)
                    ux /= len, uy /= len;
                else
                    ux = uy = 0;
            }
            // The cosine between each finger's movement and the direction to the other finger: 1
            // is straight towards it, -1 straight away. The sign for q is flipped because the
            // vector points from p to q.
            float kp = mp.length > 0 ? (mp.x * ux + mp.y * uy) / mp.length : 0;
            float kq = mq.length > 0 ? -(mq.x * ux + mq.y * uy) / mq.length : 0;
            bool pTowardOrAway = kp > towards || kp < -away;
            bool qTowardOrAway = kq > towards || kq < -away;
            // Less than a thousandth of an inch counts as resting, and also keeps the division by
            // both lengths below from dividing by zero.
            bool pMoving = mp.length >= 0.001f, qMoving = mq.length >= 0.001f;
            bool start;
            if (qMoving && !pMoving)
                start = qTowardOrAway;
            else if (!qMoving)
                start = pTowardOrAway;
            else
                start = (mp.x * mq.x + mp.y * mq.y) / (mp.length * mq.length) < -opposite &&
                        (qTowardOrAway || pTowardOrAway);
            if (!start) continue;
            CGesturePinch* g = new CGesturePinch;
            g->first = p->id;
            g->second = q->id;
            // Appending at once lets PairTaken see this pinch for the pairs still to come in the
            // same loop. Its start event is sent in the next frame, as this frame's updates are
            // over.
            Append(g, now);
        }
    }
}

void DetectRotates(int64_t now) {
    float limit = g_GestureSettings.rotateAngle * kDegreesToRadians;
    // The setting is unchecked (any script number): a window reaching past the clock's range is all time.
    int64_t window;
    // Subtracting plainly could overflow a signed integer, which is undefined behaviour, so the
    // result is set to an end of the range instead.
    if (__builtin_sub_overflow(now, g_GestureSettings.rotateTime, &window))
        window = g_GestureSettings.rotateTime < 0 ? INT64_MAX : INT64_MIN;
    for (size_t i = 0; i < s_Tracks.size(); ++i) {
        const TouchTrack* p = s_Tracks[i].get();
        if (p->finished || !p->HasSample()) continue;
        for (size_t j = i + 1; j < s_Tracks.size(); ++j) {
            const TouchTrack* q = s_Tracks[j].get();
            if (q->finished || !q->HasSample() || PairTaken<CGestureRotate>(p, q)) continue;
            int32_t ip = p->LatestIndex(), iq = q->LatestIndex();
            float turn = 0, previous = 0;
            bool haveAngle = false;
            int64_t oldest = INT64_MAX;
            // Walks both histories from the newest samples back, adding up the change of angle,
            // until the window is covered, a history ends or the direction of turning reverses.
            for (;;) {
                const TouchSample& sp = p->ring[ip];
                const TouchSample& sq = q->ring[iq];
                // Samples where both fingers share a point have no angle and are passed over,
                // while the time walk goes on.
                if (sp.x != sq.x || sp.y != sq.y) {
                    float a = LineAngle(sp.x, sp.y, sq.x, sq.y);
                    if (haveAngle) {
                        float next = turn + Wrap(a - previous);
                        // A reversal stops the walk before oldest is updated, so a turn that is
                        // steady for only part of the window fails the time test below.
                        if ((turn > 0 && next < 0) || (turn < 0 && next > 0)) break;
                        turn = next;
                    }
                    haveAngle = true;
                    previous = a;
                }
                oldest = std::min(sp.time, sq.time);
                if (sp.time < window && sq.time < window) break; // the pair that reaches past the window
                // Steps back whichever sample is newer, or both when their times are equal, so the
                // two histories stay aligned even if one finger went down later.
                bool stepP = sp.time >= sq.time, stepQ = sq.time >= sp.time;
                if ((stepP && ip == p->tail) || (stepQ && iq == q->tail)) break; // a history ends
                if (stepP) ip = (ip + TOUCH_RING - 1) % TOUCH_RING;
                if (stepQ) iq = (iq + TOUCH_RING - 1) % TOUCH_RING;
            }
            // The steady turn must reach back to the start of the window and exceed the limit in
            // either direction. Fingers that have not both been down that long cannot start a
            // rotation.
            if (oldest > window || !(std::fabs(turn) > limit)) continue;
            CGestureRotate* g = new CGestureRotate;
            g->first = p->id;
            g->second = q->id;
            Append(g, now);
        }
    }
}

// ---- Tracks --------------------------------------------------------------------------------------

void UpdateTracks(int64_t now) {
    // Tracks finished in the previous pass are dropped only now, so that gestures could still read
    // the last positions of a released finger during that pass.
    s_Tracks.erase(std::remove_if(s_Tracks.begin(), s_Tracks.end(), [](auto& t) { return t->finished; }),
                   s_Tracks.end());
    for (auto& t : s_Tracks) {
        if (Down(t->device)) {
            t->AddSample(now, IO_GetDeviceRawMouseX(t->device), IO_GetDeviceRawMouseY(t->device));
        } else {
            t->finished = true;
            t->endTime = now;
        }
    }
    for (int32_t d = 0; d < IO_DEVICE_COUNT; ++d) {
        if (!Down(d)) continue;
        bool tracked = false;
        for (auto& t : s_Tracks)
            tracked = tracked || t->device == d;
        if (tracked) continue;
        auto t = std::make_unique<TouchTrack>();
        t->device = d;
        t->id = s_NextTrackId++;
        t->AddSample(now, IO_GetDeviceRawMouseX(d), IO_GetDeviceRawMouseY(d));
        // The start is copied because the ring buffer overwrites its oldest samples, and pinches
        // measure from the first touch however long the finger stays down.
        t->start = t->Latest();
        s_Tracks.push_back(std::move(t));
    }
}

int32_t CountHandlers() {
    int32_t n = 0;
    // Relies on the gesture kinds being consecutive from tap to rotate end. Each is counted twice,
    // as an ordinary and as a global event.
    for (int32_t kind = GESTURE_TAP; kind <= GESTURE_ROTATE_END; ++kind)
        n += EventObjectList_Count(EVENT_GESTURE, kind) +
             EventObjectList_Count(EVENT_GESTURE, kind + GESTURE_GLOBAL_OFFSET);
    return n;
}

} // namespace

void TouchTrack::AddSample(int64_t time, int32_t rawX, int32_t rawY) {
    TouchSample s{time, rawX, rawY, static_cast<float>(rawX) / DpiX(), static_cast<float>(rawY) / DpiY(),
                  0,    0};
    if (const TouchSample* p = HasSample() ? &Latest() : nullptr) {
        // Microseconds to seconds; the velocity is in inches per second and stays 0 for the first
        // sample or when no time has passed.
        float dt = static_cast<float>(time - p->time) / 1000000.0f;
        if (dt != 0) {
            s.vx = (s.x - p->x) / dt;
            s.vy = (s.y - p->y) / dt;
        }
    }
    ring[head] = s;
    head = (head + 1) % TOUCH_RING;
    // When the write position catches up with the tail, the oldest sample is given up. One slot
    // therefore stays unused, and a full ring holds TOUCH_RING - 1 samples.
    if (head == tail) tail = (tail + 1) % TOUCH_RING;
}

const TouchSample* TouchTrack::Previous() const {
    if (!HasSample()) return nullptr;
    int32_t latest = LatestIndex();
    // The latest sample is also the oldest, so there is nothing before it.
    if (latest == tail) return nullptr;
    // Adding TOUCH_RING before the modulo keeps the index from going negative when the latest
    // sample is in slot 0.
    return &ring[(latest + TOUCH_RING - 1) % TOUCH_RING];
}

void Gesture_ProcessTouches() {
    if (s_HandlerCount < 0) s_HandlerCount = CountHandlers();
    // With no gesture handlers in the game all touch work is skipped. The count is taken once and
    // kept until Gesture_Shutdown sets it back to -1.
    if (s_HandlerCount == 0) return;
    GestureEventQueue_Clear(true);
    int64_t now = GetTimeMicros();
    // Tracks come first, so that two-finger gestures see this frame's positions and releases.
    UpdateTracks(now);
    std::vector<CGesture*> finished;
    // An index and not an iterator, because Update can append to the vector and invalidate
    // iterators.
    for (size_t i = 0; i < s_Gestures.size(); ++i) { // gestures made here are updated in this pass too
        CGesture* g = s_Gestures[i].get();
        g->Update(now);
        g->lastUpdateTime = now;
        if (g->state == -1) finished.push_back(g);
    }
    Gesture_DispatchEvents();
    s_Gestures.erase(std::remove_if(s_Gestures.begin(), s_Gestures.end(),
                                    [&](auto& g) {
                                        return std::find(finished.begin(), finished.end(), g.get()) !=
                                               finished.end();
                                    }),
                     s_Gestures.end());
    // Runs after the ended gestures are gone, so a finger they held is free again, and a finger
    // still held by a running gesture, also a waiting tap or a pinch, gets no second one.
    for (int32_t d = 0; d < IO_DEVICE_COUNT; ++d) {
        if (!Down(d)) continue;
        bool owned = false;
        for (auto& g : s_Gestures)
            owned = owned || g->OwnsTouch(d);
        if (owned) continue;
        CGestureUnknown* g = new CGestureUnknown;
        g->device = d;
        g->Place(IO_GetDeviceRawMouseX(d), IO_GetDeviceRawMouseY(d), IO_GetDeviceRawMouseX(d),
                 IO_GetDeviceRawMouseY(d));
        Append(g, now);
    }
    DetectPinches(now);
    DetectRotates(now);
}

void Gesture_Shutdown() {
    s_Gestures.clear();
    s_Tracks.clear();
    GestureEventQueue_Clear(true);
    // Makes the next game count its own handlers on its first frame.
    s_HandlerCount = -1;
}

const std::vector<std::unique_ptr<TouchTrack>>& Gesture_Tracks() {
    return s_Tracks;
}

const std::vector<std::unique_ptr<CGesture>>& Gesture_Running() {
    return s_Gestures;
}

int32_t Gesture_EventSubtype(int32_t kind, bool global) {
    // Kinds outside the known range give -1, which no valid kind maps to.
    if (kind < 0 || kind > GESTURE_ROTATE_END) return -1;
    return global ? kind + GESTURE_GLOBAL_OFFSET : kind;
}
