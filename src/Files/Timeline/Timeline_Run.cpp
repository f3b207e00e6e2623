#include <cmath>
#include "Files/Code/Code_Value.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Script/Script_Main.h"
#include "Files/Timeline/Timeline.h"

void PerformTimelineMoment(CInstance* self, CInstance* other, int32_t timelineIndex, int32_t momentIndex) {
    if (g_NewRoomRequest != -1) return;
    CTimeLine* tl = TimeLine_Get(timelineIndex);
    if (!tl || momentIndex < 0 || momentIndex >= tl->GetMomentCount()) return;
    TimelineHandler h = tl->GetMomentHandler(momentIndex);
    if (TimelineHandler_IsEmpty(h)) return;
    int32_t savedType = g_EventType, savedNumber = g_EventNumber, savedObject = g_EventObject;
    g_EventType = EVENT_TIMELINE_MOMENT;
    g_EventObject = timelineIndex;
    g_EventNumber = tl->GetMomentTime(momentIndex);
    TimelineMomentScope running; // the moment may remove its own handler
    if (TimelineHandler_IsScript(h)) {
        RValue result;
        InitUnsetValue(&result);
        Script_Perform(TimelineHandler_Script(h), self, other, 0, &result, nullptr);
        FreeValue(&result);
    } else {
        TimelineHandler_Event(h)->Execute(self, other);
    }
    g_EventType = savedType;
    g_EventNumber = savedNumber;
    g_EventObject = savedObject;
}

namespace {
// The timeline behind an instance that runs one, or null.
CTimeLine* RunningTimeline(CInstance* i, int64_t pass) {
    if (!i->IsLive() || static_cast<int64_t>(i->creationPass) > pass) return nullptr;
    if (!(i->flags & INST_TIMELINE_RUNNING) || !i->pathTimeline) return nullptr;
    if (i->pathTimeline->timeline_index < 0) return nullptr;
    CTimeLine* tl = TimeLine_Get(i->pathTimeline->timeline_index);
    return (tl && tl->GetMomentCount() > 0) ? tl : nullptr;
}

void Advance(CInstance* inst, CTimeLine* tl) {
    PathTimelineState* st = inst->pathTimeline;
    int32_t index = st->timeline_index;
    float p = st->timeline_position;
    float s = st->timeline_speed;
    float q = st->timelinePositionPrevious;
    // A speed that is no number goes neither forwards nor backwards: nothing runs and the position
    // stays (read as backwards, it would run every moment up to the position at once).
    if (std::isnan(s)) return;
    float n = p + s;
    // Moment ranges are fixed before any moment runs; a moment that edits or deletes the timeline is
    // met by the per-moment lookup of PerformTimelineMoment.
    if (s >= 0) {
        int32_t from = tl->FirstMomentAtOrAfter(s == 0 ? q : p);
        int32_t to = tl->FirstMomentAtOrAfter(n);
        for (int32_t m = from; m < to; ++m)
            PerformTimelineMoment(inst, inst, index, m);
    } else {
        int32_t from = tl->LastMomentAtOrBefore(p);
        int32_t to = tl->LastMomentAtOrBefore(n);
        for (int32_t m = from; m > to; --m)
            PerformTimelineMoment(inst, inst, index, m);
    }
    if (st->timeline_position == p) st->timeline_position = n;
    st->timelinePositionPrevious = p;
    if (!(inst->flags & INST_TIMELINE_LOOP)) return;
    // The moments may have changed or removed the timeline: look it up again.
    CTimeLine* now = TimeLine_Get(index);
    if (!now || now->GetMomentCount() == 0) return;
    double last = now->GetMomentTime(now->GetMomentCount() - 1);
    if (s >= 0) {
        if (st->timeline_position > last) st->timeline_position = 0;
    } else if (st->timeline_position < 0) {
        st->timeline_position = static_cast<float>(last);
    }
}
} // namespace

void HandleTimelines() {
    if (!Run_CurrentRoom) return;
    int64_t pass = TakeEventPass();
    CInstance* i = Run_CurrentRoom->active.first;
    while (i) {
        CInstance* next = i->roomNext;
        if (CTimeLine* tl = RunningTimeline(i, pass)) Advance(i, tl);
        i = next;
    }
}
