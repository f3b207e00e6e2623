// Freeing what the collector found dead: at once on the main thread (ZPObjectBase::Reclaim), or in
// batches on the "GC Thread". The thread never touches a reference count or a string: strings and
// arrays held by dead objects go back to the main thread in the decref list, released there before
// the next sweep. The two threads hand batches over through the posted/done counters only.
#pragma once
#include <atomic>
#include <cstdint>
#include "Files/Code/Code_Value.h"

class ZPObjectBase;
class GCArrayThing;

// Value cells whose string or array must be released on the main thread, plus a private chain of
// cells to return to the cell pool.
struct DecrefList {
    struct Entry {
        RValue value;         // what to release (a copy: the cell may be gone by then, e.g. a slot array)
        RValue* cell;         // set unset after the release; null when there is no cell to touch
        uint8_t returnToPool; // 1 for a map member's cell, 0 for an item inside an array
    };
    Entry* entries = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    RValue* chainHead = nullptr; // cells linked through their payload pointer
    RValue* chainTail = nullptr;
    int64_t chainCount = 0;
    // The items of dead array holders, released in place from the end: one record per array, where an
    // entry per string or array it held made the list twice the size of the array itself. A holder is
    // deleted one pass later, after the list is empty, so its items outlive its span.
    struct Span {
        RValue* items;
        int32_t left; // the items not yet looked at, from the first
    };
    Span* spans = nullptr;
    int32_t spanCount = 0;
    int32_t spanCapacity = 0;
    int64_t spanItems = 0; // the items all spans still hold

    void Push(RValue* cell, uint8_t returnToPool);
    void PushCopy(const RValue* value); // a value whose storage is freed before the list is processed
    void PushSpan(RValue* items, int32_t n);
    // What is left to release: entries and span items.
    int64_t Pending() const { return count + spanItems; }
    void Release(); // frees the entry and span storage
};

// Gives a member's cell back: to the list's private chain, or with no list to the free cell list.
void ReturnValueSlot(RValue* cell, DecrefList* list);

// The hand-over shared with the collector thread.
struct GCHandover {
    ZPObjectBase** batch = nullptr; // objects to free
    int32_t batchCount = 0;
    int32_t batchCapacity = 0;
    int32_t batchSize = 0;           // the count given to the thread
    std::atomic<uint32_t> posted{0}; // raised by the main thread (release)
    // The pass a thread has taken on: the collector thread, or the main thread when it runs a posted pass
    // the collector thread has not begun (a starved thread must not hold the collections back).
    std::atomic<uint32_t> claimed{0};
    std::atomic<uint32_t> done{0}; // raised by whichever thread ran the pass (release)
    DecrefList decref;
    GCArrayThing** arrayFree = nullptr; // holders whose storage the thread deletes one pass later
    int32_t arrayFreeCount = 0;
    int32_t arrayFreeCapacity = 0;
    ZPObjectBase* poolHeads[30] = {};
    ZPObjectBase* poolTails[30] = {};
    std::atomic<int64_t> collectionTime{0}; // µs of the last free pass ("collection_time")
};
extern GCHandover g_GCHandover;

// True when the thread has finished every posted batch (acquire: its writes are visible).
bool GCThreadIdle();
// Waits until the thread is idle; runs the pending batch itself when the thread has not begun it.
void GCWaitForThread();
// Collector thread: queues an emptied array holder, deleted by the next free pass.
void GCQueueArrayForFree(GCArrayThing* holder);
// Appends a dead object to the batch being built by the sweep.
void GCAppendToBatch(ZPObjectBase* object);
// Hands the built batch to the thread (posted + 1), or records an empty pass.
void GCPostBatch();

void GCStartThread();
void GCStopThread(); // asks the thread to stop and joins it (tests, process end)
bool GCThreadRunning();
// One free pass, run on the calling thread (the thread's body, and the main thread's help): nothing
// when no pass is posted or another thread has taken it on (false).
bool GCThreadFreePass();

void FreeToListAndPool(ZPObjectBase* object, DecrefList* list);
// A pooled struct keeps its member map when it is the usual small block: TakeMapForPool detaches it before
// the members are released (null when the map is not kept), KeepMapForPool releases the members held in
// it (to the list, when one is given), empties it and gives it back to the object. The object pool hands
// the map on to the next struct's first member.
struct VariableMap;
VariableMap* TakeMapForPool(ZPObjectBase* object);
void KeepMapForPool(ZPObjectBase* object, VariableMap* map, DecrefList* list);
void GCProcessDecrefList();
// Releases at most `most` entries of the decref list (the last ones first); true when the list is
// empty and its cells are back in the pool. Nothing happens while the thread is busy (false).
bool GCProcessDecrefListPart(int32_t most);
