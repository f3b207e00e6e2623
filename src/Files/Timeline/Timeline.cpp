/*
 * Keeps timelines as paired arrays of moment times and handlers, and the table that numbers and
 * names them. Loading a chunk fills the table from the data file image, while run-time code adds,
 * edits and deletes entries through the same functions. Look-ups search by halves while the times
 * are in order and one by one otherwise. Timelines own their events, and each event they give up
 * passes through FreeHandler, which holds it back while a moment is running. Names live in a
 * second array that has to be resized and shifted together with the timelines.
 */
#include "Files/Timeline/Timeline.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

// ---------------------------------------------------------------------------------------------
// CTimeLine

CTimeLine::~CTimeLine() {
    // Goes through FreeHandler, so a timeline deleted by its own running moment leaves that
    // moment's code alive until the outermost scope ends.
    Clear();
}

namespace {
// Counts nested scopes, since a moment's code can lead to another moment being run.
int32_t g_MomentDepth = 0;
std::vector<CEvent*> g_RemovedWhileRunning;

// The code pointer is read from the event, so it has to be deleted first.
void DeleteEvent(CEvent* e) {
    delete e->code;
    delete e;
}
} // namespace

TimelineMomentScope::TimelineMomentScope() {
    ++g_MomentDepth;
}

TimelineMomentScope::~TimelineMomentScope() {
    // An inner scope ending still leaves outer moments running, perhaps from the very events
    // queued here, so only the last one out deletes.
    if (--g_MomentDepth > 0) return;
    std::vector<CEvent*> removed;
    // Swapping empties the shared list before any event is destroyed, so the loop walks a vector
    // that nothing else can reach.
    removed.swap(g_RemovedWhileRunning);
    for (CEvent* e : removed)
        DeleteEvent(e);
}

// Takes a copy and leaves the array slot untouched: the caller must overwrite or drop that slot,
// or it would keep a dangling event. Script handlers yield a null event here and need no freeing.
void CTimeLine::FreeHandler(TimelineHandler h) {
    CEvent* e = TimelineHandler_Event(h);
    if (!e) return;
    if (g_MomentDepth > 0)
        g_RemovedWhileRunning.push_back(e);
    else
        DeleteEvent(e);
}

// Handles storage only and frees no events, so a caller that shrinks must deal with the dropped
// handlers first. Room of 10 asked for 11 becomes 15; shrinking to a count above zero keeps the
// room.
void CTimeLine::Resize(int32_t count) {
    if (count <= 0) {
        MemFree(m_handlers);
        MemFree(m_times);
        m_handlers = nullptr;
        m_times = nullptr;
        m_count = 0;
        m_capacity = 0;
        // An empty timeline is in order, which brings back the fast search after unordered file
        // data is cleared.
        m_ordered = true;
        return;
    }
    if (count > m_capacity) {
        // Room grows by half again, so that moments added one at a time are not each a copy of all.
        const int64_t room =
            std::min<int64_t>(INT32_MAX, std::max<int64_t>(count, m_capacity + m_capacity / 2));
        m_handlers = static_cast<TimelineHandler*>(MemRealloc(
            m_handlers, sizeof(TimelineHandler) * static_cast<uint64_t>(room), __FILE__, __LINE__));
        m_times = static_cast<int32_t*>(
            MemRealloc(m_times, sizeof(int32_t) * static_cast<uint64_t>(room), __FILE__, __LINE__));
        m_capacity = static_cast<int32_t>(room);
    }
    // Fresh room holds raw bytes, and a stray event pointer there would later be freed as if real.
    for (int32_t i = m_count; i < count; ++i) {
        m_handlers[i] = TimelineHandler{};
        m_times[i] = 0;
    }
    m_count = count;
}

void CTimeLine::Clear() {
    for (int32_t i = 0; i < m_count; ++i)
        FreeHandler(m_handlers[i]);
    Resize(0);
}

bool CTimeLine::LoadFromData(FormReader& r, uint64_t recordOffset) {
    Clear();
    uint32_t count = r.U32(recordOffset + 4, "timeline moment count");
    if (!r.ok()) return false;
    // The moment table must lie inside the image before anything is sized from its count.
    if (!r.Contains(recordOffset + 8, static_cast<uint64_t>(count) * 8) || count > 0x7FFFFFFFu) {
        r.Fail("timeline moment table outside the file (%u moments)", count);
        return false;
    }
    // Every slot starts with an empty handler, so a moment without an event list keeps its time
    // but runs nothing.
    Resize(static_cast<int32_t>(count));
    for (uint32_t i = 0; i < count; ++i) {
        // Entries are 8 bytes after an 8-byte header: moment 2 has its time at record offset 24
        // and its event list offset at 28. That list offset counts from the start of the image,
        // not from the record.
        uint64_t at = recordOffset + 8 + 8ull * i;
        m_times[i] = r.S32(at, "moment time");
        uint32_t events = r.U32(at + 4, "moment event list");
        if (events == 0) continue;
        CEvent* e = new CEvent();
        // CEvent::Load reads through its own bounds checks; a list outside the image has no code.
        e->Load(events < r.size() ? r.image() + events : nullptr, r.image(), r.size());
        m_handlers[i].event = e;
    }
    // Equal neighbours still pass as sorted, so duplicate times from a file keep the fast search.
    m_ordered = std::is_sorted(m_times, m_times + m_count);
    return r.ok();
}

// Both ways give the lowest index when times repeat. Going through double loses nothing, as it
// holds each int32 exactly.
int32_t CTimeLine::FindMoment(int32_t time) const {
    if (m_ordered) {
        const int32_t i = FirstMomentAtOrAfter(time);
        return i < m_count && m_times[i] == time ? i : -1;
    }
    for (int32_t i = 0; i < m_count; ++i)
        if (m_times[i] == time) return i;
    return -1;
}

// With times 0, 10, 20, x = 10 gives 1, 10.5 gives 2 and 21 gives 3. The forward advance uses two
// such results as a half-open range, so a moment exactly at the new position waits for the next
// frame.
int32_t CTimeLine::FirstMomentAtOrAfter(double x) const {
    if (m_ordered) {
        // Every comparison with NaN is false, so the binary search would answer 0, while the
        // linear scan below answers the count.
        if (std::isnan(x)) return m_count; // no time is at or after NaN
        const int32_t* at = std::lower_bound(m_times, m_times + m_count, x,
                                             [](int32_t t, double v) { return static_cast<double>(t) < v; });
        return static_cast<int32_t>(at - m_times);
    }
    for (int32_t i = 0; i < m_count; ++i)
        if (static_cast<double>(m_times[i]) >= x) return i;
    return m_count;
}

// With times 0, 10, 20, x = 10 gives 1, 9.5 gives 0 and -1 gives -1.
int32_t CTimeLine::LastMomentAtOrBefore(double x) const {
    if (m_ordered) {
        // Without this the search would end past the last moment and return its index.
        if (std::isnan(x)) return -1;
        const int32_t* after = std::upper_bound(
            m_times, m_times + m_count, x, [](double v, int32_t t) { return v < static_cast<double>(t); });
        return static_cast<int32_t>(after - m_times) - 1;
    }
    for (int32_t i = m_count - 1; i >= 0; --i)
        if (static_cast<double>(m_times[i]) <= x) return i;
    return -1;
}

void CTimeLine::AddScriptMoment(int32_t time, int32_t scriptIndex) {
    // Before the first moment at or after the time: the order stays as it was.
    const int32_t at = FirstMomentAtOrAfter(time);
    // The place is found before growing, because the new slot's time of 0 would otherwise take
    // part in the search.
    Resize(m_count + 1);
    // Inserting 15 into 0, 10, 20 gives place 2 and a new count of 4, so one entry moves up.
    const size_t moved = static_cast<size_t>(m_count - 1 - at);
    memmove(m_handlers + at + 1, m_handlers + at, moved * sizeof(TimelineHandler));
    memmove(m_times + at + 1, m_times + at, moved * sizeof(int32_t));
    // The slot still holds a copy of the handler just moved up, so it is overwritten and not
    // freed.
    m_handlers[at] = TimelineHandler_ForScript(scriptIndex);
    m_times[at] = time;
}

void CTimeLine::SetScriptMoment(int32_t time, int32_t scriptIndex) {
    int32_t i = FindMoment(time);
    if (i < 0) return;
    // The slot holds the timeline's pointer to the event, so it is released before being
    // overwritten.
    FreeHandler(m_handlers[i]);
    m_handlers[i] = TimelineHandler_ForScript(scriptIndex);
}

void CTimeLine::RemoveMoment(int32_t time) {
    if (m_count == 0) return;
    int32_t i = FirstMomentAtOrAfter(time);
    // A time past the end is compared with the last moment, which keeps the read inside the array.
    if (i >= m_count) i = m_count - 1;
    if (m_times[i] != time) return;
    FreeHandler(m_handlers[i]);
    const size_t moved = static_cast<size_t>(m_count - 1 - i);
    memmove(m_handlers + i, m_handlers + i + 1, moved * sizeof(TimelineHandler));
    memmove(m_times + i, m_times + i + 1, moved * sizeof(int32_t));
    m_handlers[m_count - 1] = TimelineHandler{}; // moved down: the shrink must not free it
    Resize(m_count - 1);
}

// The event globals are not restored: on return they hold the values of the last moment.
bool CTimeLine::PrepareMoments(int32_t timelineIndex) {
    g_EventType = EVENT_TIMELINE_MOMENT;
    g_EventObject = timelineIndex;
    for (int32_t i = 0; i < m_count; ++i)
        g_EventNumber = m_times[i]; // compiled handlers need no further preparation
    return true;
}

// ---------------------------------------------------------------------------------------------
// The timeline table

namespace {
struct TimelineName {
    const char* text; // null for an empty slot
    bool owned;       // run-time names are owned copies; data-file names point into the image
};

cOwningArrayDelete<CTimeLine*>* s_Timelines = nullptr;
TimelineName* s_Names = nullptr;
int32_t s_NameCount = 0;

// Resets the slot as well, so a second call on it does nothing.
void FreeName(TimelineName& n) {
    if (n.owned) MemFree(const_cast<char*>(n.text));
    n.text = nullptr;
    n.owned = false;
}

void FreeNames() {
    for (int32_t i = 0; i < s_NameCount; ++i)
        FreeName(s_Names[i]);
    MemFree(s_Names);
    s_Names = nullptr;
    s_NameCount = 0;
}

// Names past the new end are released before the array shrinks, while they can still be reached.
void SetNameCount(int32_t n) {
    for (int32_t i = n; i < s_NameCount; ++i)
        FreeName(s_Names[i]);
    if (n <= 0) {
        MemFree(s_Names);
        s_Names = nullptr;
        s_NameCount = 0;
        return;
    }
    s_Names = static_cast<TimelineName*>(
        MemRealloc(s_Names, sizeof(TimelineName) * (uint64_t)n, __FILE__, __LINE__));
    for (int32_t i = s_NameCount; i < n; ++i)
        s_Names[i] = {nullptr, false};
    s_NameCount = n;
}

// Creates the table on first use, so a timeline can be added before any chunk is loaded or after
// TimeLine_FreeAll.
cOwningArrayDelete<CTimeLine*>& List() {
    if (!s_Timelines) s_Timelines = new cOwningArrayDelete<CTimeLine*>();
    return *s_Timelines;
}
} // namespace

void TimeLine_InitList() {
    delete s_Timelines;
    s_Timelines = new cOwningArrayDelete<CTimeLine*>();
    FreeNames();
}

bool TimeLine_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize) {
    TimeLine_InitList();
    FormReader r(image, imageSize);
    // Offsets in the chunk count from the image start, so the payload pointer is turned into one
    // too.
    uint64_t base = r.OffsetOf(payload);
    if (length < 4) return true; // an empty chunk holds no timelines
    uint32_t count = r.U32(base, "timeline count");
    // The offset table must fit the chunk: a count from a damaged file never sizes the table alone.
    if (!r.ok() || static_cast<uint64_t>(count) > (length - 4) / 4) {
        fprintf(stderr, "TMLN: %u timelines do not fit a chunk of %u bytes\n", count, length);
        return false; // the table is still the empty one made above
    }
    cOwningArrayDelete<CTimeLine*>& list = List();
    list.SetLength(count);
    SetNameCount(static_cast<int32_t>(count));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = r.U32(base + 4 + 4ull * i, "timeline offset");
        // An offset of 0 leaves the slot empty but still uses up its number, so later timelines
        // keep theirs.
        if (at == 0) continue;
        uint32_t nameAt = r.U32(at, "timeline name");
        const char* name = nameAt ? r.Text(nameAt, "timeline name") : nullptr;
        CTimeLine* tl = new CTimeLine();
        bool ok = r.ok() && tl->LoadFromData(r, at);
        if (!ok) {
            // A damaged chunk leaves no timelines behind, not a table half made from it.
            delete tl;
            fprintf(stderr, "TMLN: timeline %u: %s\n", i, r.error());
            TimeLine_InitList();
            return false;
        }
        list[i] = tl;
        FreeName(s_Names[i]);
        // The text is not copied, so the image must stay in memory as long as the table uses it.
        s_Names[i] = {name, false};
    }
    return true;
}

bool TimeLine_Prepare() {
    for (int32_t i = 0; i < TimeLine_Count(); ++i) {
        CTimeLine* tl = TimeLine_Get(i);
        if (tl && !tl->PrepareMoments(i)) return false;
    }
    return true;
}

// The new index is the table's length, so slots emptied by TimeLine_Delete are not reused.
int32_t TimeLine_Add() {
    cOwningArrayDelete<CTimeLine*>& list = List();
    int32_t index = static_cast<int32_t>(list.length);
    char text[32];
    snprintf(text, sizeof text, "__newtimeline%d", index);
    size_t n = strlen(text) + 1;
    char* owned = static_cast<char*>(MemAlloc(n, __FILE__, __LINE__, false));
    memcpy(owned, text, n);
    SetNameCount(index + 1);
    s_Names[index] = {owned, true};
    list.SetLength(static_cast<uint64_t>(index) + 1);
    list[static_cast<uint64_t>(index)] = new CTimeLine();
    return index;
}

// Later timelines move down one number and the length stays: A, B, C without the first becomes B,
// C, null, and the next added timeline gets index 3.
bool TimeLine_Delete(int32_t index) {
    if (!TimeLine_Exists(index)) return false;
    cOwningArrayDelete<CTimeLine*>& list = List();
    uint64_t n = list.length;
    list.Release(static_cast<uint64_t>(index));
    for (uint64_t k = static_cast<uint64_t>(index); k + 1 < n; ++k)
        list[k] = list[k + 1];
    // Otherwise the last two slots would own the same timeline.
    list[n - 1] = nullptr;
    if (index < s_NameCount) {
        FreeName(s_Names[index]);
        for (int32_t k = index; k + 1 < s_NameCount; ++k)
            s_Names[k] = s_Names[k + 1];
        // Ownership of the text moved down with the copy, so the last slot is blanked without
        // freeing.
        s_Names[s_NameCount - 1] = {nullptr, false};
    }
    return true;
}

CTimeLine* TimeLine_Get(int32_t index) {
    if (!s_Timelines || index < 0 || static_cast<uint64_t>(index) >= s_Timelines->length) return nullptr;
    return (*s_Timelines)[static_cast<uint64_t>(index)];
}

bool TimeLine_Exists(int32_t index) {
    return TimeLine_Get(index) != nullptr;
}

const char* TimeLine_GetName(int32_t index) {
    if (!TimeLine_Exists(index) || index >= s_NameCount || !s_Names[index].text) return "<undefined>";
    return s_Names[index].text;
}

// When names repeat, the lowest index wins.
int32_t TimeLine_FindByName(const char* name) {
    if (!name) return -1;
    for (int32_t i = 0; i < TimeLine_Count(); ++i)
        if (TimeLine_Exists(i) && i < s_NameCount && s_Names[i].text && strcmp(s_Names[i].text, name) == 0)
            return i;
    return -1;
}

int32_t TimeLine_Count() {
    return s_Timelines ? static_cast<int32_t>(s_Timelines->length) : 0;
}

// Differs from TimeLine_Count by the empty slots.
int32_t TimeLine_CountExisting() {
    int32_t n = 0;
    for (int32_t i = 0; i < TimeLine_Count(); ++i)
        n += TimeLine_Exists(i) ? 1 : 0;
    return n;
}

int32_t TimeLine_CollectIds(int32_t* out) {
    int32_t n = 0;
    for (int32_t i = 0; i < TimeLine_Count(); ++i)
        if (TimeLine_Exists(i)) out[n++] = i;
    return n;
}

// Unlike TimeLine_InitList, leaves no table at all; look-ups then find nothing and the count is 0.
void TimeLine_FreeAll() {
    delete s_Timelines;
    s_Timelines = nullptr;
    FreeNames();
}
