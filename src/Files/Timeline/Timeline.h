// Timelines: resources of moments (a step number and a handler each) that an instance can run. Each
// frame a running instance's timeline position advances by its speed and the moments it passes run on
// the instance. This file holds the timeline record, the program's timeline table with its names, the
// TMLN chunk reader and the per-frame advance.
#pragma once
#include <cstdint>
#include "Files/Platform/cArray.h"

class CEvent;
class CInstance;
class FormReader;

// A moment handler: a CEvent owned by the timeline, a script index (not owned), or nothing. The
// two kinds are told apart by their own fields, never by the bits of a pointer.
struct TimelineHandler {
    CEvent* event = nullptr;
    int32_t script = 0;
    bool isScript = false;
};
inline TimelineHandler TimelineHandler_ForScript(int32_t scriptIndex) {
    return TimelineHandler{nullptr, scriptIndex, true};
}
inline bool TimelineHandler_IsEmpty(const TimelineHandler& h) {
    return !h.isScript && !h.event;
}
inline bool TimelineHandler_IsScript(const TimelineHandler& h) {
    return h.isScript;
}
inline int32_t TimelineHandler_Script(const TimelineHandler& h) {
    return h.script;
}
inline CEvent* TimelineHandler_Event(const TimelineHandler& h) {
    return h.isScript ? nullptr : h.event;
}

// Moment times are kept ascending with no two equal; handlers and times stay paired.
class CTimeLine {
  public:
    CTimeLine() = default;
    virtual ~CTimeLine();
    CTimeLine(const CTimeLine&) = delete;
    CTimeLine& operator=(const CTimeLine&) = delete;

    // Fills the timeline from its record {u32 name; u32 moment count; per moment {s32 time; u32 offset
    // of its event list, 0 for none}}. False (the timeline left empty) when the record or its moment
    // table leaves the image.
    bool LoadFromData(FormReader& reader, uint64_t recordOffset);
    void Clear();

    int32_t GetMomentCount() const { return m_count; }
    int32_t GetMomentTime(int32_t i) const { return (i >= 0 && i < m_count) ? m_times[i] : 0; }
    TimelineHandler GetMomentHandler(int32_t i) const {
        return (i >= 0 && i < m_count) ? m_handlers[i] : TimelineHandler{};
    }
    int32_t FindMoment(int32_t time) const;
    // First index whose time is >= x (the count when none); last index whose time is <= x (-1 when none).
    int32_t FirstMomentAtOrAfter(double x) const;
    int32_t LastMomentAtOrBefore(double x) const;

    // Inserts a script moment at its sorted place (the caller checked that no moment has that time).
    void AddScriptMoment(int32_t time, int32_t scriptIndex);
    // Replaces the handler of the moment at that time with a script (the caller found it).
    void SetScriptMoment(int32_t time, int32_t scriptIndex);
    // Removes the moment with exactly that time, if there is one.
    void RemoveMoment(int32_t time);
    // Sets the current-event values for each moment in turn; false at the first handler that fails.
    bool PrepareMoments(int32_t timelineIndex);

  private:
    void Resize(int32_t count);
    static void FreeHandler(TimelineHandler h);

    TimelineHandler* m_handlers = nullptr;
    int32_t* m_times = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0; // moments the two arrays have room for
    // Whether the times never fall from one moment to the next: then the look-ups search by halves.
    // Inserting and removing keep the order; only a data file can bring moments out of order, and
    // those are searched one by one as before.
    bool m_ordered = true;
};

// The moment pseudo event type: event_type reads it while a moment runs.
constexpr int32_t EVENT_TIMELINE_MOMENT = 100000;

// The timeline table (indices are timeline numbers; a null slot is empty).
void TimeLine_InitList();
// TMLN reader (chunk dispatcher signature): replaces the table with the chunk's timelines.
bool TimeLine_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize);
bool TimeLine_Prepare();
int32_t TimeLine_Add();
bool TimeLine_Delete(int32_t index);
CTimeLine* TimeLine_Get(int32_t index);
bool TimeLine_Exists(int32_t index);
const char* TimeLine_GetName(int32_t index);
int32_t TimeLine_FindByName(const char* name);
int32_t TimeLine_Count();
int32_t TimeLine_CountExisting();
// Appends every existing timeline's index, ascending, to out (room for TimeLine_Count entries).
int32_t TimeLine_CollectIds(int32_t* out);
void TimeLine_FreeAll();

// While a moment runs, the handlers that its code removes (by clearing or deleting a timeline, or
// clearing a moment: its own among them) are kept until the outermost moment has returned, so that
// the code being run is not freed under it.
class TimelineMomentScope {
  public:
    TimelineMomentScope();
    ~TimelineMomentScope();
    TimelineMomentScope(const TimelineMomentScope&) = delete;
    TimelineMomentScope& operator=(const TimelineMomentScope&) = delete;
};

// Runs one moment on an instance with event_type 100000, event_object the timeline and event_number
// the moment's time; nothing while a room change is pending or when the moment does not exist.
void PerformTimelineMoment(CInstance* self, CInstance* other, int32_t timelineIndex, int32_t momentIndex);
// The per-frame advance of every running instance's timeline in the current room.
void HandleTimelines();
