#include "Files/Code/Code_GCThread.h"
#include <climits>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"
#include <algorithm>
#include <typeinfo>

GCHandover g_GCHandover;

namespace {

// A static record: at process end its destructor stops and joins the thread before the clock and the
// frame-rate timer it reads go away.
ThreadRecord& GCThreadRecord() {
    static ThreadRecord record;
    return record;
}
bool g_GCThreadStarted = false;

bool IsPooledKind(int32_t kind) {
    return kind == OBJECT_KIND_STRUCT || kind == OBJECT_KIND_SCRIPT_PROPERTY || kind == OBJECT_KIND_ACCESSOR;
}

// What a freed instance left holds an instance's memory, not a struct's: it goes back to the
// allocator the instances come from rather than into the struct pool, which only structs draw on.
bool PoolsObject(ZPObjectBase* o) {
    return IsPooledKind(o->m_kind) && !(o->m_flags & OBJ_FLAG_FORMER_INSTANCE);
}

// A plain base object that is not pooled (a shared prototype, a freed instance's remains): emptying
// alone would lose it.
bool IsUnpooledPlainObject(ZPObjectBase* o) {
    return !PoolsObject(o) && typeid(*o) == typeid(ZPObjectBase);
}

int GCThreadMain(void* argument) {
    ThreadRecord* record = static_cast<ThreadRecord*>(argument);
    bool first = true;
    int64_t previous = 0;
    int64_t sleep = 0;
    GCHandover& h = g_GCHandover;
    while (!record->StopRequested()) {
        int64_t now = GetTimeMicros();
        bool pending = h.done.load(std::memory_order_relaxed) != h.posted.load(std::memory_order_acquire);
        int64_t wake = 0;
        if (!first) {
            // A data file can ask for any game speed: clamp before converting, 1 to a million frames a
            // second.
            const double fps = g_FrameRateTimer.GetFrameRate();
            int64_t rate = fps >= 1.0 ? (int64_t)std::min(fps, 1000000.0) : 1;
            int64_t period = 1000000 / rate;
            int64_t span = pending ? std::min(now - previous, period) : period;
            wake = now + std::min<int64_t>(span, 40000);
        }
        if (pending) GCThreadFreePass();
        if (!first) {
            int64_t after = GetTimeMicros();
            h.collectionTime.store(after - now, std::memory_order_release);
            int64_t remaining = wake - after;
            double cap = (double)remaining * 0.7;
            if ((double)sleep > cap)
                sleep = (int64_t)cap;
            else
                sleep += (int64_t)((double)(remaining - sleep) * 0.02);
            if (sleep < 0) sleep = 0;
            // Not the precise sleep: its spin pumps the window's queue, which belongs to the main thread.
            if (sleep > 0) SleepMicros(sleep, false);
        }
        previous = now;
        first = false;
    }
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Decref list

void DecrefList::Push(RValue* cell, uint8_t returnToPool) {
    MemGrowArray(entries, capacity, count + 1);
    entries[count++] = Entry{*cell, cell, returnToPool};
}

void DecrefList::PushCopy(const RValue* value) {
    MemGrowArray(entries, capacity, count + 1);
    entries[count++] = Entry{*value, nullptr, 0};
}

void DecrefList::PushSpan(RValue* items, int32_t n) {
    MemGrowArray(spans, spanCapacity, spanCount + 1);
    spans[spanCount++] = Span{items, n};
    spanItems += n;
}

void DecrefList::Release() {
    MemFree(entries);
    entries = nullptr;
    count = capacity = 0;
    MemFree(spans);
    spans = nullptr;
    spanCount = spanCapacity = 0;
    spanItems = 0;
}

void ReturnValueSlot(RValue* cell, DecrefList* list) {
    if (!list) {
        ReturnValueSlotToPool(cell);
        return;
    }
    cell->ptr = nullptr;
    if (list->chainTail)
        list->chainTail->ptr = cell;
    else
        list->chainHead = cell;
    list->chainTail = cell;
    ++list->chainCount;
}

// ---------------------------------------------------------------------------------------------
// Freeing on the main thread

void ZPObjectBase::Reclaim(ZPObjectBase* o) {
    // Freed at once outside a sweep (an interpreter call's locals): no remembered set or gray entry
    // may keep pointing at it. The sweep clears both flags before it gets here.
    if (o->m_flags & OBJ_FLAG_REMEMBERED) GCRemoveFromRememberedSets(o);
    if (o->m_flags & OBJ_FLAG_GRAY) GCForgetGray(o);
    if (o->m_kind == OBJECT_KIND_SCRIPTREF) {
        GCObjectTable::RemoveObject(o);
        o->ClearWeakRefs();
        delete o;
        return;
    }
    GCObjectTable::RemoveObject(o);
    const bool pooled = PoolsObject(o), plain = IsUnpooledPlainObject(o);
    // A plain struct's "dispose" property was already called by the collection's dispose pass, before
    // anything was freed: calling it here could revive an object this sweep is about to free.
    o->m_className = nullptr;
    o->m_prototype = nullptr;
    o->m_flags = OBJ_FLAG_EXTENSIBLE | (o->m_flags & OBJ_FLAG_MAP_ROOM);
    if (pooled) {
        VariableMap* kept = TakeMapForPool(o);
        o->Free();
        if (kept) KeepMapForPool(o, kept, nullptr);
        PushObjectToPool(o);
    } else if (plain) {
        o->Free();
        delete o;
    } else {
        o->Free();
    }
}

// ---------------------------------------------------------------------------------------------
// Freeing on the collector thread

void FreeToListAndPool(ZPObjectBase* o, DecrefList* list) {
    GCHandover& h = g_GCHandover;
    if (PoolsObject(o)) {
        VariableMap* kept = TakeMapForPool(o);
        o->FreeMembersToList(list);
        if (kept) KeepMapForPool(o, kept, list);
        o->m_className = nullptr;
        o->m_flags = OBJ_FLAG_EXTENSIBLE | (o->m_flags & OBJ_FLAG_MAP_ROOM);
        int32_t k = o->m_kind;
        o->m_poolPrev = nullptr;
        o->m_poolNext = h.poolHeads[k];
        if (h.poolHeads[k])
            h.poolHeads[k]->m_poolPrev = o;
        else
            h.poolTails[k] = o;
        h.poolHeads[k] = o;
    } else if (IsUnpooledPlainObject(o)) {
        o->FreeMembersToList(list);
        delete o;
    } else {
        o->FreeMembersToList(list);
    }
}

void GCQueueArrayForFree(GCArrayThing* holder) {
    GCHandover& h = g_GCHandover;
    MemGrowArray(h.arrayFree, h.arrayFreeCapacity, h.arrayFreeCount + 1);
    h.arrayFree[h.arrayFreeCount++] = holder;
}

bool GCThreadFreePass() {
    GCHandover& h = g_GCHandover;
    // One batch at most is posted at a time: the pass is the posted count's, and the thread that moves the
    // claimed count up to it runs the pass. The claimed count is read first: the posted count read after it
    // is at least as high, so the claim only ever moves on. Read the other way round, a thread stopped
    // between the two reads while later passes were posted and taken on would move the claim back to its
    // stale pass and run the batch a second time.
    uint32_t claimed = h.claimed.load(std::memory_order_acquire);
    const uint32_t pass = h.posted.load(std::memory_order_acquire);
    if (claimed == pass || !h.claimed.compare_exchange_strong(claimed, pass, std::memory_order_acq_rel))
        return false;
    // Holders emptied by the previous pass: the main thread has released their items since.
    int32_t holders = h.arrayFreeCount;
    for (int32_t i = holders - 1; i >= 0; --i) {
        GCArrayThing* a = h.arrayFree[i];
        if (!a) {
            DebugConsolePrintf("NULL array found in free list\n");
            continue;
        }
        if (!a->m_array) DebugConsolePrintf("Array in free list is malformed\n");
        delete a;
    }
    h.arrayFreeCount = 0;
    // The batch's objects lie all over memory and each free reads the object and then its member map:
    // each object is asked for a few frees ahead, its map once the object itself has arrived.
    constexpr int32_t kAhead = 8;
    for (int32_t i = 0; i < h.batchSize; ++i) {
        if (i + 2 * kAhead < h.batchSize) h.batch[i + 2 * kAhead]->PrefetchForFree();
        if (i + kAhead < h.batchSize) h.batch[i + kAhead]->PrefetchMembersForFree();
        FreeToListAndPool(h.batch[i], &h.decref);
    }
    h.batchSize = 0;
    h.done.fetch_add(1, std::memory_order_release);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Hand-over, main thread side

bool GCThreadIdle() {
    return g_GCHandover.done.load(std::memory_order_acquire) ==
           g_GCHandover.posted.load(std::memory_order_relaxed);
}

void GCWaitForThread() {
    while (!GCThreadIdle()) {
        GCThreadFreePass();
        if (!GCThreadIdle()) SleepMicros(50, false);
    }
}

void GCAppendToBatch(ZPObjectBase* object) {
    GCHandover& h = g_GCHandover;
    MemGrowArray(h.batch, h.batchCapacity, h.batchCount + 1);
    h.batch[h.batchCount++] = object;
}

void GCPostBatch() {
    GCHandover& h = g_GCHandover;
    // A pass is also due when only array holders wait, or they would outlive every later sweep
    // that finds nothing dead.
    if (h.batchCount == 0 && h.arrayFreeCount == 0) {
        h.collectionTime.store(0, std::memory_order_release);
        return;
    }
    h.batchSize = h.batchCount;
    h.posted.fetch_add(1, std::memory_order_release);
}

void GCProcessDecrefList() {
    GCProcessDecrefListPart(INT32_MAX);
}

bool GCProcessDecrefListPart(int32_t most) {
    GCHandover& h = g_GCHandover;
    if (!GCThreadIdle()) return false;
    for (int32_t k = 0; k < OBJECT_KIND_COUNT; ++k) {
        if (!h.poolHeads[k]) continue;
        SpliceIntoObjectPool((ObjectKind)k, h.poolHeads[k], h.poolTails[k]);
        h.poolHeads[k] = h.poolTails[k] = nullptr;
    }
    DecrefList& list = h.decref;
    // From the end, so that what is left stays the list's first entries. Each entry's string or array and
    // its cell lie anywhere in memory (dead objects' blocks): they are asked for a few entries ahead.
    constexpr int32_t kAhead = 8;
    int32_t done = 0;
    for (; list.count > 0 && done < most; ++done) {
        if (list.count > kAhead) {
            const DecrefList::Entry& ahead = list.entries[list.count - 1 - kAhead];
            __builtin_prefetch(ahead.value.ptr, 1);
            if (ahead.cell) __builtin_prefetch(ahead.cell, 1);
        }
        DecrefList::Entry& e = list.entries[--list.count];
        switch (e.value.Kind()) {
        case KIND_ARRAY:
            if (g_ArrayCopyOnWrite && e.value.pArray) --e.value.pArray->refcount;
            break;
        case KIND_STRING:
            ReleaseStringRecord(e.value.pString);
            break;
        default:
            DebugConsolePrintf("Invalid rval found in decref list\n");
            break;
        }
        if (e.cell) {
            e.cell->kind = KIND_UNSET;
            e.cell->flags = 0;
            if (e.returnToPool) ReturnValueSlot(e.cell, &list);
        }
    }
    while (list.spanCount > 0 && done < most) {
        DecrefList::Span& span = list.spans[list.spanCount - 1];
        for (; span.left > 0 && done < most; ++done) {
            if (span.left > kAhead) __builtin_prefetch(span.items[span.left - 1 - kAhead].ptr, 1);
            RValue& item = span.items[--span.left];
            --list.spanItems;
            // The holder's other items were released when it died: only its strings and arrays wait here.
            if (item.Kind() == KIND_ARRAY) {
                if (g_ArrayCopyOnWrite && item.pArray) --item.pArray->refcount;
            } else if (item.Kind() == KIND_STRING) {
                ReleaseStringRecord(item.pString);
            } else {
                continue;
            }
            item.kind = KIND_UNDEFINED;
        }
        if (span.left == 0) --list.spanCount;
    }
    if (list.count > 0 || list.spanCount > 0) return false;
    SpliceFreeValueSlots(list.chainHead, list.chainTail, list.chainCount);
    list.chainHead = list.chainTail = nullptr;
    list.chainCount = 0;
    h.batchCount = 0;
    return true;
}

// ---------------------------------------------------------------------------------------------
// The thread

void GCStartThread() {
    if (g_GCThreadStarted) return;
    ThreadRecord& r = GCThreadRecord();
    r.passRecord = true;
    g_GCThreadStarted = Thread_Start(&r, GCThreadMain, &r, "GC Thread", kThreadPriorityNormal);
}

void GCStopThread() {
    if (!g_GCThreadStarted) return;
    Thread_Stop(&GCThreadRecord());
    g_GCThreadStarted = false;
}

bool GCThreadRunning() {
    return g_GCThreadStarted && GCThreadRecord().IsRunning();
}
