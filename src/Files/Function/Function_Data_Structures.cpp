/*
 * Implements the script operations on stacks, queues, lists, maps, priority queues and grids, one
 * static routine per operation. A create routine puts a new record in the slot table of its kind
 * and returns a reference holding the slot index. Later calls turn that reference, or a plain
 * number, back into the record through the Fetch helpers, call one method on it and write the
 * answer to result. Lists and maps are fetched under DsLockGuard; the other kinds are fetched
 * without it. RegisterDataStructureFunctions must run before DS_CheckedAccessors can notice that
 * the fast grid accessors were swapped in.
 */
#include "Files/Function/Function_Data_Structures.h"
#include <cmath>
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Support/DS_Grid.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Priority.h"
#include "Files/Support/DS_Queue.h"
#include "Files/Support/DS_Registry.h"
#include "Files/Support/DS_SecureSave.h"
#include "Files/Support/DS_Stack.h"

// Hook that does the real work of F_DsGridToMpGrid. It is null until something assigns it, and the
// builtin raises a script error in that state. It takes the destination first, the reverse of the
// script's argument order.
void (*g_DS_GridToMpGrid)(int32_t mpGrid, int32_t dsGrid, RValue* callable) = nullptr;

// Gives a routine the TRoutine signature that the registration table needs. Bodies use the
// parameter names directly. Many return early without touching result, so what the caller put
// there beforehand is what the script gets in those cases.
#define DS_BUILTIN(fn)                                                                                       \
    static void fn(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

namespace {
// The structure named by argument i (a ref of the kind's type or a plain index); null after the
// invalid-reference error. Lists and maps are fetched with the lock held by the caller.
template <typename T>
[[gnu::always_inline]] inline T* Fetch(RValue* args, int i, int32_t code, const DsSlotTable<T>& t,
                                       int32_t* indexOut = nullptr) {
    // A reference of the kind's type, or a number in the int32 range, naming a live structure (nearly
    // every call) is read here; anything else, and every error, goes the checked way.
    const RValue& v = args[i];
    // Stays -1 for a value of any other kind, including a reference to another kind of structure,
    // which sends it to the checked path below.
    int32_t index = -1;
    if (v.kind == KIND_REF && RefValueType(&v) == code)
        index = RefValueIndex(&v);
    else if (v.kind == KIND_NUMBER && v.val > -2147483649.0 && v.val < 2147483648.0)
        index = static_cast<int32_t>(v.val);
    // The liveness test covers both quick readings, so a stale reference or a number past the
    // table ends up in the checked path and gets its error there.
    if (__builtin_expect(t.Valid(index), 1)) {
        if (indexOut) *indexOut = index;
        return t.items[index];
    }
    // The slow path repeats the reading from the argument itself and raises the error where one is
    // due. The index is handed out even when no structure is found, so callers use it only after
    // testing the returned pointer.
    index = ArgRefChecked(args, i, code, t.count, reinterpret_cast<void* const*>(t.items), false, false);
    if (indexOut) *indexOut = index;
    return t.Get(index);
}
// Lists are read in scripts' innermost loops (a body's segments, entry by entry): their fetch is
// worked inline in every list builtin.
[[gnu::always_inline]] inline CDS_List* FetchList(RValue* a, int i, int32_t* ix = nullptr) {
    // The returned pointer is good only while the caller keeps the lock; once it is released
    // another thread may destroy the list.
    return Fetch(a, i, REF_DS_LIST, g_DsLists, ix);
}
// As with lists, the caller must already hold the lock and must drop the pointer before releasing
// it.
CDS_Map* FetchMap(RValue* a, int i, int32_t* ix = nullptr) {
    return Fetch(a, i, REF_DS_MAP, g_DsMaps, ix);
}
// Grid, stack, queue and priority builtins take no lock around their fetch, unlike those of lists
// and maps.
CDS_Grid* FetchGrid(RValue* a, int i, int32_t* ix = nullptr) {
    return Fetch(a, i, REF_DS_GRID, g_DsGrids, ix);
}
CDS_Stack* FetchStack(RValue* a, int i) {
    return Fetch(a, i, REF_DS_STACK, g_DsStacks);
}
CDS_Queue* FetchQueue(RValue* a, int i) {
    return Fetch(a, i, REF_DS_QUEUE, g_DsQueues);
}
CDS_Priority* FetchPriority(RValue* a, int i) {
    return Fetch(a, i, REF_DS_PRIORITY, g_DsPriorities);
}

// Argument i as ArgInt32 reads it; a number within the int32 range (a list position, a kind) is truncated
// here, as ArgInt32 truncates it, without the call.
inline int32_t IndexArg(RValue* args, int i) {
    const RValue& v = args[i];
    // Both bounds are open and lie one past the int32 limits, so every number that truncates into
    // range passes: 2147483647.9 becomes 2147483647 and -0.5 becomes 0. NaN fails both comparisons
    // and never reaches the cast, which would be undefined for it.
    if (v.kind == KIND_NUMBER && v.val > -2147483649.0 && v.val < 2147483648.0)
        return static_cast<int32_t>(v.val);
    return ArgInt32(args, i);
}

void SetNumber(RValue& r, double d) {
    InitReal(&r, d);
}
// Produces a value of the bool kind. The exists and is_map/is_list tests use it, whereas the empty
// tests answer with the number 1 or 0 through SetNumber.
void SetBool(RValue& r, bool b) {
    InitBoolValue(&r, b ? 1 : 0);
}
// Null gives an empty string value. The block is freed once the value has been built from it, so a
// caller passes the writer's fresh text straight in and must not use it again.
void SetText(RValue& r, char* text) { // takes the runner block
    NewStringValue(&r, text ? text : "");
    MemFree(text);
}
// Reads the optional third argument of the stack, queue, list and grid read builtins. Absent, zero
// and negative all mean false, and so does 0.5, because it is truncated to 0 before the test.
bool LegacyFlag(int argc, RValue* args) {
    return argc > 2 && ArgInt32(args, 2) > 0;
}

// From here on the table holds the record, and the returned index is the script's only handle to
// it. It is freed when a destroy builtin takes it out again.
template <typename T> int32_t Install(DsSlotTable<T>& t, T* s) {
    return t.Add(s);
}
} // namespace

// ---------------------------------------------------------------- registry
DS_BUILTIN(F_DsSetPrecision) {
    // The sign is dropped because a negative epsilon would break equality: comparing 1 with 1 at
    // -0.1 tests 0 <= -0.1, which fails, so a number would not even equal itself. The setting is
    // global and affects all structures at once.
    g_DsPrecision = std::fabs(ArgReal(args, 0));
}

// Answers false, without raising an error, for a missing kind argument, an unknown kind, a
// reference of another type and a slot that is empty. The false is stored first so that each early
// return already carries it.
DS_BUILTIN(F_DsExists) {
    DsLockGuard lock;
    SetBool(result, false);
    if (argc < 2) return;
    int32_t kind = IndexArg(args, 1);
    // Common view of the six slot tables, whose element types differ. It copies the count and the
    // items pointer, so it describes the table only as it was at that moment and must not be kept.
    struct Row {
        int32_t code, count;
        void* const* items;
    } row;
    switch (kind) {
    case DS_KIND_MAP:
        row = {REF_DS_MAP, g_DsMaps.count, (void* const*)g_DsMaps.items};
        break;
    case DS_KIND_LIST:
        row = {REF_DS_LIST, g_DsLists.count, (void* const*)g_DsLists.items};
        break;
    case DS_KIND_STACK:
        row = {REF_DS_STACK, g_DsStacks.count, (void* const*)g_DsStacks.items};
        break;
    case DS_KIND_QUEUE:
        row = {REF_DS_QUEUE, g_DsQueues.count, (void* const*)g_DsQueues.items};
        break;
    case DS_KIND_GRID:
        row = {REF_DS_GRID, g_DsGrids.count, (void* const*)g_DsGrids.items};
        break;
    case DS_KIND_PRIORITY:
        row = {REF_DS_PRIORITY, g_DsPriorities.count, (void* const*)g_DsPriorities.items};
        break;
    default:
        return;
    }
    int32_t index;
    if (args[0].kind == KIND_REF) {
        // A reference carries its own type, and that wins over the index: a list reference with
        // index 0 is not an existing map, even if map 0 is live. A plain number has no type and is
        // looked up in the table that the kind argument names.
        if (RefValueType(&args[0]) != row.code) return;
        index = RefValueIndex(&args[0]);
    } else {
        index = ArgInt32(args, 0);
    }
    // The range is tested before the slot is read. A null slot inside the range is one whose
    // structure is gone.
    SetBool(result, index >= 0 && index < row.count && row.items[index] != nullptr);
}

// ---------------------------------------------------------------- stack
DS_BUILTIN(F_DsStackCreate) {
    // The table index becomes the payload of a typed reference, which is what lets Fetch refuse a
    // stack passed where a queue is expected.
    InitRefValue(&result, REF_DS_STACK, Install(g_DsStacks, new CDS_Stack()));
}
DS_BUILTIN(F_DsStackDestroy) {
    // Only the index is needed here, so the checked reader is called directly instead of Fetch.
    // Take hands the record over to this delete, and deleting null does nothing.
    int32_t ix =
        ArgRefChecked(args, 0, REF_DS_STACK, g_DsStacks.count, (void* const*)g_DsStacks.items, false, false);
    delete g_DsStacks.Take(ix);
}
DS_BUILTIN(F_DsStackClear) {
    if (CDS_Stack* s = FetchStack(args, 0)) s->Clear();
}
DS_BUILTIN(F_DsStackCopy) {
    // Both references are resolved before either is tested, so two bad ones raise two errors.
    // Copying a stack onto itself is not filtered out and reaches CopyFrom.
    CDS_Stack* d = FetchStack(args, 0);
    CDS_Stack* s = FetchStack(args, 1);
    if (d && s) d->CopyFrom(s);
}
DS_BUILTIN(F_DsStackSize) {
    // With a bad reference the error is raised and result is left alone; no size of 0 is reported.
    if (CDS_Stack* s = FetchStack(args, 0)) SetNumber(result, s->m_count);
}
DS_BUILTIN(F_DsStackEmpty) {
    if (CDS_Stack* s = FetchStack(args, 0)) SetNumber(result, s->m_count == 0 ? 1 : 0);
}
DS_BUILTIN(F_DsStackPush) {
    // Without a value to push it returns before looking at the reference, so even a bad one raises
    // nothing here.
    if (argc < 2) return;
    // One call can push several values. They go in from left to right, so pushing 1, 2, 3 leaves 3
    // on top.
    if (CDS_Stack* s = FetchStack(args, 0))
        for (int i = 1; i < argc; ++i)
            s->Push(&args[i]);
}
DS_BUILTIN(F_DsStackPop) {
    // Pop fills result itself because the entry leaves the stack. F_DsStackTop copies instead,
    // since its entry stays where it is.
    if (CDS_Stack* s = FetchStack(args, 0)) s->Pop(&result);
}
DS_BUILTIN(F_DsStackTop) {
    // Top gives null when there is no entry to show, and result then stays as it was.
    if (CDS_Stack* s = FetchStack(args, 0))
        if (const RValue* top = s->Top()) DS_CopyValueOut(&result, top);
}
DS_BUILTIN(F_DsStackWrite) {
    if (CDS_Stack* s = FetchStack(args, 0)) SetText(result, s->WriteToString());
}
DS_BUILTIN(F_DsStackRead) {
    if (argc < 2) return;
    // The text is converted only after the stack has been found, so a bad reference is reported
    // before any problem with the text.
    if (CDS_Stack* s = FetchStack(args, 0)) s->ReadFromString(ArgString(args, 1), LegacyFlag(argc, args));
}

// ---------------------------------------------------------------- queue
DS_BUILTIN(F_DsQueueCreate) {
    // Queues follow the stack pattern throughout: same table handling, same early returns and no
    // lock.
    InitRefValue(&result, REF_DS_QUEUE, Install(g_DsQueues, new CDS_Queue()));
}
DS_BUILTIN(F_DsQueueDestroy) {
    int32_t ix =
        ArgRefChecked(args, 0, REF_DS_QUEUE, g_DsQueues.count, (void* const*)g_DsQueues.items, false, false);
    delete g_DsQueues.Take(ix);
}
DS_BUILTIN(F_DsQueueClear) {
    if (CDS_Queue* q = FetchQueue(args, 0)) q->Clear();
}
DS_BUILTIN(F_DsQueueCopy) {
    CDS_Queue* d = FetchQueue(args, 0);
    CDS_Queue* s = FetchQueue(args, 1);
    if (d && s) d->CopyFrom(s);
}
DS_BUILTIN(F_DsQueueSize) {
    if (CDS_Queue* q = FetchQueue(args, 0)) SetNumber(result, q->Size());
}
DS_BUILTIN(F_DsQueueEmpty) {
    if (CDS_Queue* q = FetchQueue(args, 0)) SetNumber(result, q->Size() == 0 ? 1 : 0);
}
DS_BUILTIN(F_DsQueueEnqueue) {
    if (argc < 2) return;
    // Several values are queued in argument order, so the first one given is also the first to
    // come out.
    if (CDS_Queue* q = FetchQueue(args, 0))
        for (int i = 1; i < argc; ++i)
            q->Enqueue(&args[i]);
}
DS_BUILTIN(F_DsQueueDequeue) {
    if (CDS_Queue* q = FetchQueue(args, 0)) q->Dequeue(&result);
}
DS_BUILTIN(F_DsQueueHead) {
    // Head and F_DsQueueTail only look: the entry stays in the queue and its value is copied to
    // result. A null from either leaves result untouched.
    if (CDS_Queue* q = FetchQueue(args, 0))
        if (const RValue* v = q->Head()) DS_CopyValueOut(&result, v);
}
DS_BUILTIN(F_DsQueueTail) {
    if (CDS_Queue* q = FetchQueue(args, 0))
        if (const RValue* v = q->Tail()) DS_CopyValueOut(&result, v);
}
DS_BUILTIN(F_DsQueueWrite) {
    if (CDS_Queue* q = FetchQueue(args, 0)) SetText(result, q->WriteToString());
}
DS_BUILTIN(F_DsQueueRead) {
    if (argc < 2) return;
    if (CDS_Queue* q = FetchQueue(args, 0)) q->ReadFromString(ArgString(args, 1), LegacyFlag(argc, args));
}

// ---------------------------------------------------------------- list
// Every list builtin holds the lock: native libraries and event producers reach lists from other
// threads.
DS_BUILTIN(F_DsListCreate) {
    // Taken before the table is changed and held until the reference has been written, so another
    // thread cannot get in between adding the list and reading its index.
    DsLockGuard lock;
    int32_t index = g_DsLists.Add(new CDS_List());
    InitRefValue(&result, REF_DS_LIST, index);
}
DS_BUILTIN(F_DsListDestroy) {
    DsLockGuard lock;
    int32_t ix;
    // The fetch serves as the check and as the source of the index. Destruction goes by index, and
    // the lock is not released between the check and the removal.
    if (FetchList(args, 0, &ix)) DS_DestroyList(ix);
}
DS_BUILTIN(F_DsListClear) {
    DsLockGuard lock;
    if (CDS_List* l = FetchList(args, 0)) l->Clear();
}
DS_BUILTIN(F_DsListCopy) {
    DsLockGuard lock;
    CDS_List* d = FetchList(args, 0);
    CDS_List* s = FetchList(args, 1);
    if (d && s) d->CopyFrom(s);
}
DS_BUILTIN(F_DsListSize) {
    DsLockGuard lock;
    if (CDS_List* l = FetchList(args, 0)) SetNumber(result, l->Size());
}
DS_BUILTIN(F_DsListEmpty) {
    DsLockGuard lock;
    if (CDS_List* l = FetchList(args, 0)) SetNumber(result, l->Empty() ? 1 : 0);
}
DS_BUILTIN(F_DsListAdd) {
    if (argc < 2) return;
    // The argument count needs no shared state, so it is tested before locking. The reference and
    // the appends then share one lock, and no other locked call can slip entries in between the
    // values of this one.
    DsLockGuard lock;
    if (CDS_List* l = FetchList(args, 0))
        for (int i = 1; i < argc; ++i)
            l->Add(&args[i]);
}
DS_BUILTIN(F_DsListInsert) {
    DsLockGuard lock;
    // args[2] is read without a test of argc. The routine relies on the count of 3 in its
    // kDsBuiltins row, as do the other fixed-count routines here.
    if (CDS_List* l = FetchList(args, 0)) l->Insert(ArgInt32(args, 1), &args[2]);
}
DS_BUILTIN(F_DsListReplace) {
    DsLockGuard lock;
    if (CDS_List* l = FetchList(args, 0)) l->Replace(ArgInt32(args, 1), &args[2]);
}
DS_BUILTIN(F_DsListDelete) {
    DsLockGuard lock;
    if (CDS_List* l = FetchList(args, 0)) l->Delete(ArgInt32(args, 1));
}
DS_BUILTIN(F_DsListFindIndex) {
    DsLockGuard lock;
    if (CDS_List* l = FetchList(args, 0)) SetNumber(result, l->FindIndex(&args[1]));
}
DS_BUILTIN(F_DsListFindValue) {
    DsLockGuard lock;
    // Uses IndexArg rather than ArgInt32 because this is the read that scripts repeat entry by
    // entry. A position for which GetItem gives null leaves result unchanged and raises nothing
    // here.
    if (CDS_List* l = FetchList(args, 0))
        if (RValue* item = l->GetItem(IndexArg(args, 1))) DS_CopyValueOut(&result, item);
}
DS_BUILTIN(F_DsListIsMap) {
    DsLockGuard lock;
    // Whether an item is a nested structure is recorded as a mark bit in the item's kind word, not
    // found out from its value. A plain number that happens to equal a map index therefore answers
    // false. A missing item leaves result alone instead of giving false.
    if (CDS_List* l = FetchList(args, 0))
        if (RValue* item = l->GetItem(ArgInt32(args, 1))) SetBool(result, (item->kind & DS_MARK_MAP) != 0);
}
DS_BUILTIN(F_DsListIsList) {
    DsLockGuard lock;
    if (CDS_List* l = FetchList(args, 0))
        if (RValue* item = l->GetItem(ArgInt32(args, 1))) SetBool(result, (item->kind & DS_MARK_LIST) != 0);
}
namespace {
// Shared body of the two mark builtins. The mark is set on the stored item itself, and the item's
// value is then returned. A missing position returns -1, while a bad list reference leaves result
// untouched.
void MarkListItem(RValue& result, RValue* args, uint32_t mark) {
    DsLockGuard lock;
    CDS_List* l = FetchList(args, 0);
    if (!l) return;
    RValue* item = l->GetItem(ArgInt32(args, 1));
    if (!item) {
        SetNumber(result, -1);
        return;
    }
    // ORed in, so the kind and any bits already set survive. Code that compares kind directly will
    // see the mark too, so it has to be masked off before such a test.
    item->kind |= mark;
    DS_CopyValueOut(&result, item);
}
} // namespace
DS_BUILTIN(F_DsListMarkAsList) {
    MarkListItem(result, args, DS_MARK_LIST);
}
DS_BUILTIN(F_DsListMarkAsMap) {
    MarkListItem(result, args, DS_MARK_MAP);
}
DS_BUILTIN(F_DsListSort) {
    DsLockGuard lock;
    // The direction flag is converted while the lock is held, after the list is known to exist.
    if (CDS_List* l = FetchList(args, 0)) l->Sort(ArgBool(args, 1));
}
DS_BUILTIN(F_DsListShuffle) {
    DsLockGuard lock;
    if (CDS_List* l = FetchList(args, 0)) l->Shuffle();
}
DS_BUILTIN(F_DsListWrite) {
    DsLockGuard lock;
    if (CDS_List* l = FetchList(args, 0)) SetText(result, l->WriteToString());
}
DS_BUILTIN(F_DsListRead) {
    // As with the other read builtins, a call without text does nothing and does not check the
    // reference.
    if (argc < 2) return;
    DsLockGuard lock;
    if (CDS_List* l = FetchList(args, 0)) l->ReadFromString(ArgString(args, 1), LegacyFlag(argc, args));
}
DS_BUILTIN(F_DsListSet) {
    DsLockGuard lock;
    int32_t ix;
    CDS_List* l = FetchList(args, 0, &ix);
    if (!l) return;
    int32_t pos = ArgInt32(args, 1);
    // The index from the fetch is kept only for this message. A negative position is reported on
    // the console and the call is dropped, with no script error.
    if (pos < 0) {
        OutputConsole->Output("LIST %d index is negative (%d)\n", ix, pos);
        return;
    }
    l->Set(pos, &args[2], nullptr);
}
DS_BUILTIN(F_DsListSetPost) {
    DsLockGuard lock;
    // Hands result to Set as its output parameter, so this form's answer comes from the list. The
    // other two forms pass null there.
    if (CDS_List* l = FetchList(args, 0)) l->Set(ArgInt32(args, 1), &args[2], &result);
}
DS_BUILTIN(F_DsListSetPre) {
    DsLockGuard lock;
    if (CDS_List* l = FetchList(args, 0)) {
        // The answer is copied from the argument after the store, not read back from the list, so
        // the script gets the value it passed in whatever Set did with the position.
        l->Set(ArgInt32(args, 1), &args[2], nullptr);
        CopyValue(&result, &args[2]);
    }
}

// ---------------------------------------------------------------- map
// Every map builtin holds the lock for its whole run.
DS_BUILTIN(F_DsMapCreate) {
    DsLockGuard lock;
    // The bucket count is used only when exactly one argument is given; any other number of
    // arguments falls back to the default.
    int32_t buckets = argc == 1 ? ArgInt32(args, 0) : CDS_Map::DefaultBuckets;
    int32_t index = g_DsMaps.Add(new CDS_Map(buckets));
    InitRefValue(&result, REF_DS_MAP, index);
}
DS_BUILTIN(F_DsMapDestroy) {
    DsLockGuard lock;
    int32_t ix;
    // Like the list version, this checks and destroys by index within a single lock, so the slot
    // cannot change hands in between.
    if (FetchMap(args, 0, &ix)) DS_DestroyMap(ix);
}
DS_BUILTIN(F_DsMapClear) {
    DsLockGuard lock;
    if (CDS_Map* m = FetchMap(args, 0)) m->Clear();
}
DS_BUILTIN(F_DsMapCopy) {
    DsLockGuard lock;
    CDS_Map* d = FetchMap(args, 0);
    CDS_Map* s = FetchMap(args, 1);
    if (d && s) d->CopyFrom(s);
}
DS_BUILTIN(F_DsMapSize) {
    DsLockGuard lock;
    if (CDS_Map* m = FetchMap(args, 0)) SetNumber(result, m->Size());
}
DS_BUILTIN(F_DsMapEmpty) {
    DsLockGuard lock;
    if (CDS_Map* m = FetchMap(args, 0)) SetNumber(result, m->Empty() ? 1 : 0);
}
DS_BUILTIN(F_DsMapAdd) {
    DsLockGuard lock;
    // The method's yes or no goes back to the script as the number 1 or 0, not as a bool. Replace
    // and exists answer in the same way.
    if (CDS_Map* m = FetchMap(args, 0)) SetNumber(result, m->Add(&args[1], &args[2]) ? 1 : 0);
}
DS_BUILTIN(F_DsMapSet) {
    DsLockGuard lock;
    if (CDS_Map* m = FetchMap(args, 0)) m->Set(&args[1], &args[2], nullptr);
}
DS_BUILTIN(F_DsMapSetPre) {
    DsLockGuard lock;
    if (CDS_Map* m = FetchMap(args, 0)) {
        // Same rule as the list form: result is the passed value, not one read back from the map.
        m->Set(&args[1], &args[2], nullptr);
        CopyValue(&result, &args[2]);
    }
}
DS_BUILTIN(F_DsMapSetPost) {
    DsLockGuard lock;
    if (CDS_Map* m = FetchMap(args, 0)) m->Set(&args[1], &args[2], &result);
}
namespace {
// Works on a local copy so that the script's own argument stays unmarked. The mask clears the top
// four bits of kind before the new mark is set, so a mark the value already carried is replaced,
// not combined. The copy is a plain assignment and none of the callers frees it, so it must not
// outlive the argument.
RValue MarkedValue(const RValue* v, uint32_t mark) {
    RValue marked = *v;
    marked.kind = (marked.kind & 0x0FFFFFFFu) | mark;
    return marked;
}
// The mark chooses both the table used for the check and the tag stored with the value. The lock
// is held across check and add, which FetchList and FetchMap both need.
void MapAddMarked(RValue& result, RValue* args, uint32_t mark) {
    DsLockGuard lock;
    CDS_Map* m = FetchMap(args, 0);
    if (!m) return;
    // The nested structure is checked (the error is raised) but the add goes ahead regardless.
    if (mark == DS_MARK_LIST)
        FetchList(args, 2);
    else
        FetchMap(args, 2);
    // The mark travels with the value into the map, and this is what F_DsMapIsList and
    // F_DsMapIsMap later test.
    RValue marked = MarkedValue(&args[2], mark);
    SetNumber(result, m->Add(&args[1], &marked) ? 1 : 0);
}
} // namespace
DS_BUILTIN(F_DsMapAddList) {
    MapAddMarked(result, args, DS_MARK_LIST);
}
DS_BUILTIN(F_DsMapAddMap) {
    MapAddMarked(result, args, DS_MARK_MAP);
}
DS_BUILTIN(F_DsMapReplace) {
    DsLockGuard lock;
    if (CDS_Map* m = FetchMap(args, 0)) SetNumber(result, m->Replace(&args[1], &args[2]) ? 1 : 0);
}
DS_BUILTIN(F_DsMapReplaceList) {
    DsLockGuard lock;
    CDS_Map* m = FetchMap(args, 0);
    if (!m) return;
    // Stored before the nested list is checked, so that the error return also carries 0. Unlike
    // the add form, a bad nested index here stops the call and the map is left as it was.
    SetNumber(result, 0);
    if (!g_DsLists.Valid(ArgInt32(args, 2))) {
        RaiseScriptError("Invalid list index for value");
        return;
    }
    RValue marked = MarkedValue(&args[2], DS_MARK_LIST);
    SetNumber(result, m->Replace(&args[1], &marked) ? 1 : 0);
}
DS_BUILTIN(F_DsMapReplaceMap) {
    DsLockGuard lock;
    int32_t self_ix;
    CDS_Map* m = FetchMap(args, 0, &self_ix);
    if (!m) return;
    SetNumber(result, 0);
    int32_t nested = ArgInt32(args, 2);
    // Refuses to make a map its own child. Indices are compared, so it makes no difference whether
    // the script passed a reference or a plain number: replacing a value in map 3 with 3 is caught
    // either way. The test comes before the validity test because the map's own index is always
    // valid at this point.
    if (nested == self_ix) {
        RaiseScriptError("Unable to use same map for replace");
        return;
    }
    if (!g_DsMaps.Valid(nested)) {
        RaiseScriptError("Invalid map index for value");
        return;
    }
    RValue marked = MarkedValue(&args[2], DS_MARK_MAP);
    SetNumber(result, m->Replace(&args[1], &marked) ? 1 : 0);
}
DS_BUILTIN(F_DsMapDelete) {
    DsLockGuard lock;
    if (CDS_Map* m = FetchMap(args, 0)) m->Delete(&args[1]);
}
DS_BUILTIN(F_DsMapExists) {
    DsLockGuard lock;
    if (CDS_Map* m = FetchMap(args, 0)) SetNumber(result, m->Exists(&args[1]) ? 1 : 0);
}
namespace {
// Shared body of the keys and values builtins. It appends to the array given as second argument,
// or starts a new one when there is none, and holds the lock over the whole walk so that entries
// cannot change under it.
void MapToArray(RValue& result, CInstance* self, int argc, RValue* args, bool keys) {
    DsLockGuard lock;
    // These builtins are registered with a variable argument count, so argc may be 0. Padding
    // gives argument 0 something to be read from in that case.
    CDS_Map* m = FetchMap(PaddedArgs(argc, args, 1), 0);
    if (!m) return;
    // Tested before result is touched, so a wrong second argument raises the error and returns
    // nothing else.
    if (argc >= 2 && args[1].Kind() != KIND_ARRAY) {
        RaiseScriptError("expected array got %s\n", KindName(&args[1]));
        return;
    }
    if (argc >= 2) {
        CopyValue(&result, &args[1]);
    } else {
        result.kind = KIND_ARRAY;
        result.flags = 0;
        result.pArray = NewArrayRecord();
    }
    // Writing starts behind the existing elements: with an array of length 2 and a map of three
    // entries, indices 2, 3 and 4 are filled. A null array pointer counts as length 0.
    int32_t next = result.pArray ? result.pArray->length : 0;
    m->ForEachEntry([&](DsMapEntry* e) {
        // One temporary per entry. It is filled by copying out, stored in the array and then
        // released; without the release, whatever the temporary holds would be kept once per
        // entry.
        RValue item;
        DS_CopyValueOut(&item, keys ? &e->key : &e->value);
        SetArrayElement(&result, &item, self, next++);
        FreeValue(&item);
    });
}
// Common ending of the four key-walking builtins. A null entry, meaning there is no such key,
// leaves result unchanged.
void MapKeyResult(RValue& result, const DsMapEntry* e) {
    if (e) DS_CopyValueOut(&result, &e->key);
}
} // namespace
DS_BUILTIN(F_DsMapKeysToArray) {
    MapToArray(result, self, argc, args, true);
}
DS_BUILTIN(F_DsMapValuesToArray) {
    MapToArray(result, self, argc, args, false);
}
DS_BUILTIN(F_DsMapFindValue) {
    DsLockGuard lock;
    // A key that is not found raises nothing and leaves result as it was, so the script cannot
    // mistake a default of 0 for a stored value.
    if (CDS_Map* m = FetchMap(args, 0))
        if (DsMapEntry* e = m->Find(&args[1])) DS_CopyValueOut(&result, &e->value);
}
DS_BUILTIN(F_DsMapIsMap) {
    DsLockGuard lock;
    // Reads the mark on the stored value, as the list version does. A missing key leaves result
    // unset and does not answer false.
    if (CDS_Map* m = FetchMap(args, 0))
        if (DsMapEntry* e = m->Find(&args[1])) SetBool(result, (e->value.kind & DS_MARK_MAP) != 0);
}
DS_BUILTIN(F_DsMapIsList) {
    DsLockGuard lock;
    if (CDS_Map* m = FetchMap(args, 0))
        if (DsMapEntry* e = m->Find(&args[1])) SetBool(result, (e->value.kind & DS_MARK_LIST) != 0);
}
DS_BUILTIN(F_DsMapFindPrevious) {
    DsLockGuard lock;
    if (CDS_Map* m = FetchMap(args, 0)) MapKeyResult(result, m->FindPrevious(&args[1]));
}
DS_BUILTIN(F_DsMapFindNext) {
    DsLockGuard lock;
    if (CDS_Map* m = FetchMap(args, 0)) MapKeyResult(result, m->FindNext(&args[1]));
}
DS_BUILTIN(F_DsMapFindFirst) {
    DsLockGuard lock;
    if (CDS_Map* m = FetchMap(args, 0)) MapKeyResult(result, m->FindFirst());
}
DS_BUILTIN(F_DsMapFindLast) {
    DsLockGuard lock;
    if (CDS_Map* m = FetchMap(args, 0)) MapKeyResult(result, m->FindLast());
}
DS_BUILTIN(F_DsMapWrite) {
    DsLockGuard lock;
    if (CDS_Map* m = FetchMap(args, 0)) SetText(result, m->WriteToString());
}
DS_BUILTIN(F_DsMapRead) {
    if (argc < 2) return;
    DsLockGuard lock;
    if (argc > 2) ArgInt32(args, 2); // read and without effect
    if (CDS_Map* m = FetchMap(args, 0)) m->ReadFromString(ArgString(args, 1));
}
DS_BUILTIN(F_DsMapSecureSave) {
    SetNumber(result, 0);
    int32_t ix;
    {
        // The lock covers only the check of the reference and ends with this block, so the file
        // work does not run under it. That is why the index is passed on and not the pointer,
        // which would be unprotected by then.
        DsLockGuard lock;
        if (!FetchMap(args, 0, &ix)) return;
    }
    DsSecureSave_ToFile(ix, ArgString(args, 1));
}
DS_BUILTIN(F_DsMapSecureLoad) {
    // The failure answer is stored first; on success it is overwritten by a reference to the
    // loaded map.
    SetNumber(result, -1);
    int32_t ix;
    if (DsSecureSave_FromFile(ArgString(args, 0), &ix)) InitRefValue(&result, REF_DS_MAP, ix);
}
DS_BUILTIN(F_DsMapSecureLoadBuffer) {
    SetNumber(result, -1);
    int32_t ix;
    if (DsSecureSave_FromBuffer(args, 0, &ix)) InitRefValue(&result, REF_DS_MAP, ix);
}
DS_BUILTIN(F_DsMapSecureSaveBuffer) {
    int32_t ix;
    {
        DsLockGuard lock;
        // A bad map reference returns before result is written. Otherwise result is whatever
        // number the buffer writer returns.
        if (!FetchMap(args, 0, &ix)) return;
    }
    SetNumber(result, DsSecureSave_ToBuffer(ix, ArgInt32(args, 1)));
}

// ---------------------------------------------------------------- priority
DS_BUILTIN(F_DsPriorityCreate) {
    InitRefValue(&result, REF_DS_PRIORITY, Install(g_DsPriorities, new CDS_Priority()));
}
DS_BUILTIN(F_DsPriorityDestroy) {
    // Same handover as for stacks: the index is checked, the record is taken from the table and
    // then deleted here.
    int32_t ix = ArgRefChecked(args, 0, REF_DS_PRIORITY, g_DsPriorities.count,
                               (void* const*)g_DsPriorities.items, false, false);
    delete g_DsPriorities.Take(ix);
}
DS_BUILTIN(F_DsPriorityClear) {
    if (CDS_Priority* p = FetchPriority(args, 0)) p->Clear();
}
DS_BUILTIN(F_DsPriorityCopy) {
    CDS_Priority* d = FetchPriority(args, 0);
    CDS_Priority* s = FetchPriority(args, 1);
    if (d && s) d->CopyFrom(s);
}
DS_BUILTIN(F_DsPrioritySize) {
    if (CDS_Priority* p = FetchPriority(args, 0)) SetNumber(result, p->m_count);
}
DS_BUILTIN(F_DsPriorityEmpty) {
    if (CDS_Priority* p = FetchPriority(args, 0)) SetNumber(result, p->m_count == 0 ? 1 : 0);
}
DS_BUILTIN(F_DsPriorityAdd) {
    // The value comes first and its priority second, and F_DsPriorityChangePriority takes them in
    // the same order.
    if (CDS_Priority* p = FetchPriority(args, 0)) p->Add(&args[1], &args[2]);
}
DS_BUILTIN(F_DsPriorityChangePriority) {
    if (CDS_Priority* p = FetchPriority(args, 0)) p->ChangePriority(&args[1], &args[2]);
}
DS_BUILTIN(F_DsPriorityFindPriority) {
    if (CDS_Priority* p = FetchPriority(args, 0)) {
        // Values and priorities are kept in two arrays with matching positions, so the index found
        // for the value also selects its priority. A negative index means it was not found, and
        // result stays untouched.
        int32_t i = p->FindValue(&args[1]);
        if (i >= 0) DS_CopyValueOut(&result, &p->m_priorities[i]);
    }
}
DS_BUILTIN(F_DsPriorityDeleteValue) {
    // The search result is passed on without a test, so RemoveAt has to accept the negative index
    // that stands for no match. The null says that the removed value is not wanted.
    if (CDS_Priority* p = FetchPriority(args, 0)) p->RemoveAt(p->FindValue(&args[1]), nullptr);
}
namespace {
// Shared by delete_min and delete_max. With nothing to remove the script gets 0; otherwise
// RemoveAt writes the removed value over it.
void PriorityDelete(RValue& result, RValue* args, bool max) {
    CDS_Priority* p = FetchPriority(args, 0);
    if (!p) return;
    SetNumber(result, 0);
    int32_t best = p->FindBest(max);
    if (best >= 0) p->RemoveAt(best, &result);
}
// Looks without removing. Unlike PriorityDelete, it stores no 0 first, so an empty queue leaves
// result as it was.
void PriorityFind(RValue& result, RValue* args, bool max) {
    CDS_Priority* p = FetchPriority(args, 0);
    if (!p) return;
    int32_t best = p->FindBest(max);
    if (best >= 0) DS_CopyValueOut(&result, &p->m_values[best]);
}
} // namespace
DS_BUILTIN(F_DsPriorityDeleteMin) {
    PriorityDelete(result, args, false);
}
DS_BUILTIN(F_DsPriorityFindMin) {
    PriorityFind(result, args, false);
}
DS_BUILTIN(F_DsPriorityDeleteMax) {
    PriorityDelete(result, args, true);
}
DS_BUILTIN(F_DsPriorityFindMax) {
    PriorityFind(result, args, true);
}
DS_BUILTIN(F_DsPriorityWrite) {
    if (CDS_Priority* p = FetchPriority(args, 0)) SetText(result, p->WriteToString());
}
DS_BUILTIN(F_DsPriorityRead) {
    if (argc < 2) return;
    // The optional flag goes through ArgBool here, not through LegacyFlag with its
    // greater-than-zero test.
    if (CDS_Priority* p = FetchPriority(args, 0))
        p->ReadFromString(ArgString(args, 1), argc > 2 && ArgBool(args, 2));
}

// ---------------------------------------------------------------- grid
void DS_CreateGrid(RValue* result, int32_t w, int32_t h) {
    // Only negative sizes are refused, so a 0 by 5 grid is created while -1 by 5 is not. The
    // refused case still returns a grid reference, but with index -1, so result has the same kind
    // either way.
    if (w < 0 || h < 0) {
        RaiseScriptError("ds_grid_create :: invalid ds_grid size (%d, %d)", w, h);
        InitRefValue(result, REF_DS_GRID, -1);
        return;
    }
    InitRefValue(result, REF_DS_GRID, Install(g_DsGrids, new CDS_Grid(w, h)));
}
DS_BUILTIN(F_DsGridCreate) {
    DS_CreateGrid(&result, ArgInt32(args, 0), ArgInt32(args, 1));
}
DS_BUILTIN(F_DsGridDestroy) {
    int32_t ix =
        ArgRefChecked(args, 0, REF_DS_GRID, g_DsGrids.count, (void* const*)g_DsGrids.items, false, false);
    delete g_DsGrids.Take(ix);
}
DS_BUILTIN(F_DsGridCopy) {
    CDS_Grid* d = FetchGrid(args, 0);
    CDS_Grid* s = FetchGrid(args, 1);
    if (d && s) d->CopyFrom(s);
}
DS_BUILTIN(F_DsGridResize) {
    // Resizing may move the cells, so a pointer obtained earlier from GridCell must not be kept
    // across it.
    if (CDS_Grid* g = FetchGrid(args, 0)) g->Resize(ArgInt32(args, 1), ArgInt32(args, 2));
}
DS_BUILTIN(F_DsGridWidth) {
    if (CDS_Grid* g = FetchGrid(args, 0)) SetNumber(result, g->m_width);
}
DS_BUILTIN(F_DsGridHeight) {
    if (CDS_Grid* g = FetchGrid(args, 0)) SetNumber(result, g->m_height);
}
DS_BUILTIN(F_DsGridClear) {
    if (CDS_Grid* g = FetchGrid(args, 0)) g->Clear(&args[1]);
}

namespace {
// The cell of a single-cell builtin; null (after the console line, when asked) when out of range.
RValue* GridCell(RValue* args, bool report, CDS_Grid** gridOut = nullptr) {
    // Grid and coordinates come from the first three arguments, and the returned pointer leads
    // into the grid's own storage. gridOut is written even when the grid is null, so callers can
    // leave their variable uninitialised and test only the returned cell.
    int32_t ix;
    CDS_Grid* g = FetchGrid(args, 0, &ix);
    if (gridOut) *gridOut = g;
    if (!g) return nullptr;
    int32_t x = ArgInt32(args, 1), y = ArgInt32(args, 2);
    if (g->InBounds(x, y)) return g->Cell(x, y);
    if (report)
        OutputConsole->Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", ix, x, y,
                              g->m_width, g->m_height);
    return nullptr;
}
// Common path of the single-cell writers: the operand is always the fourth argument, and nothing
// is changed when the cell is out of range.
void GridCellOp(RValue* args, DsGridOp op, bool report) {
    CDS_Grid* g;
    if (RValue* c = GridCell(args, report, &g)) g->ApplyOp(op, c, &args[3]);
}
} // namespace

// Must stay a function distinct from F_DsGridSetFast: registration finds the slot of ds_grid_set
// by comparing with this address, and DS_CheckedAccessors tells the two modes apart by the address
// found in that slot.
static void F_DsGridSet(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GridCellOp(args, DS_GRID_SET, true);
}
// An out-of-range read prints the console line and leaves result unchanged; no script error is
// raised.
static void F_DsGridGet(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    if (RValue* c = GridCell(args, true)) DS_CopyValueOut(&result, c);
}
// Release mode: no console line, but still no access outside the cells.
DS_BUILTIN(F_DsGridSetFast) {
    GridCellOp(args, DS_GRID_SET, false);
}
DS_BUILTIN(F_DsGridGetFast) {
    if (RValue* c = GridCell(args, false)) DS_CopyValueOut(&result, c);
}
DS_BUILTIN(F_DsGridSetPre) {
    CDS_Grid* g;
    // Writes first and copies out afterwards, so the script gets what the cell now holds. With 5
    // in the cell and 8 assigned, this returns 8.
    if (RValue* c = GridCell(args, true, &g)) {
        g->ApplyOp(DS_GRID_SET, c, &args[3]);
        DS_CopyValueOut(&result, c);
    }
}
DS_BUILTIN(F_DsGridSetPost) {
    CDS_Grid* g;
    // The copy has to come before the write, which replaces the cell's content. With 5 in the cell
    // and 8 assigned, this returns 5.
    if (RValue* c = GridCell(args, true, &g)) {
        DS_CopyValueOut(&result, c);
        g->ApplyOp(DS_GRID_SET, c, &args[3]);
    }
}
DS_BUILTIN(F_DsGridAdd) {
    GridCellOp(args, DS_GRID_ADD, true);
}
DS_BUILTIN(F_DsGridMultiply) {
    GridCellOp(args, DS_GRID_MULTIPLY, true);
}

namespace {
// The four region numbers always sit in arguments 1 to 4, so a region builtin that takes a value
// finds it in args[5].
DsGridArea RegionArg(CDS_Grid* g, RValue* args) {
    return g->Region(ArgInt32(args, 1), ArgInt32(args, 2), ArgInt32(args, 3), ArgInt32(args, 4));
}
void GridRegionOp(RValue* args, DsGridOp op) {
    if (CDS_Grid* g = FetchGrid(args, 0)) g->ApplyRegion(op, RegionArg(g, args), &args[5]);
}
void GridDiskOp(RValue* args, DsGridOp op) {
    // Centre and radius are read as reals and not truncated, so a disk may be centred between
    // cells. It takes one argument fewer than a region, which puts the value in args[4].
    if (CDS_Grid* g = FetchGrid(args, 0))
        g->ApplyDisk(op, ArgReal(args, 1), ArgReal(args, 2), ArgReal(args, 3), &args[4]);
}
// The destination grid comes first and the source second. Both may name the same grid, and
// ApplyGridRegion then receives the grid itself as its source.
void GridGridRegionOp(RValue* args, DsGridOp op) {
    CDS_Grid* d = FetchGrid(args, 0);
    CDS_Grid* s = FetchGrid(args, 1);
    if (d && s)
        d->ApplyGridRegion(op, s, ArgInt32(args, 2), ArgInt32(args, 3), ArgInt32(args, 4), ArgInt32(args, 5),
                           ArgInt32(args, 6), ArgInt32(args, 7));
}
} // namespace
DS_BUILTIN(F_DsGridSetRegion) {
    GridRegionOp(args, DS_GRID_SET);
}
DS_BUILTIN(F_DsGridAddRegion) {
    GridRegionOp(args, DS_GRID_ADD);
}
DS_BUILTIN(F_DsGridMultiplyRegion) {
    GridRegionOp(args, DS_GRID_MULTIPLY);
}
DS_BUILTIN(F_DsGridSetDisk) {
    GridDiskOp(args, DS_GRID_SET);
}
DS_BUILTIN(F_DsGridAddDisk) {
    GridDiskOp(args, DS_GRID_ADD);
}
DS_BUILTIN(F_DsGridMultiplyDisk) {
    GridDiskOp(args, DS_GRID_MULTIPLY);
}
DS_BUILTIN(F_DsGridSetGridRegion) {
    GridGridRegionOp(args, DS_GRID_SET);
}
DS_BUILTIN(F_DsGridAddGridRegion) {
    GridGridRegionOp(args, DS_GRID_ADD);
}
DS_BUILTIN(F_DsGridMultiplyGridRegion) {
    GridGridRegionOp(args, DS_GRID_MULTIPLY);
}

namespace {
// Sum, mean, max and min over a region or a disk; `visit` runs the area walk.
template <typename Visit> void GridSum(RValue& result, Visit visit, bool numbersOnly, bool mean) {
    // With numbersOnly, cells of other kinds are left out of both the sum and the count: 2, "x"
    // and 4 give a mean of 6 / 2 = 3, not 6 / 3 = 2. Only the region sum runs without it and
    // converts every cell.
    double sum = 0;
    int64_t n = 0;
    visit([&](int32_t, int32_t, RValue* c) {
        if (numbersOnly) {
            if (c->kind != KIND_NUMBER) return true;
            sum += c->val;
        } else {
            sum += ArgReal(c, 0); // a non-numeric cell raises the fetcher's error and counts as 0
        }
        ++n;
        return true;
    });
    // An area with no counted cell gives a mean of 0; dividing would yield 0 / 0, which is NaN.
    SetNumber(result, mean ? (n ? sum / (double)n : 0.0) : sum);
}
// Keeps a pointer to the best cell so far, starting with the first one visited. Replacement needs
// a strict difference, so on a tie the earlier cell stays. Values within the data-structure
// precision also count as ties: at 0.01, a maximum search that meets 5 and then 5.005 returns 5.
template <typename Visit> void GridBest(RValue& result, Visit visit, bool max, const char* name) {
    RValue* best = nullptr;
    bool mixed = false;
    // Read once before the walk, as it cannot change between cells. In release mode the mix of
    // kinds is not tracked and no warning is printed.
    const bool checked = DS_CheckedAccessors();
    visit([&](int32_t, int32_t, RValue* c) {
        if (!best) {
            best = c;
            return true;
        }
        // Comparing with the current best is enough to notice any mix: until the first cell of the
        // other sort turns up, the best is of the same sort as all cells before it. The mix only
        // leads to a warning; the cells are still compared.
        if (checked && ((best->kind == KIND_STRING) != (c->kind == KIND_STRING))) mixed = true;
        int r = DS_Compare(best, c);
        if (max ? r < 0 : r > 0) best = c;
        return true;
    });
    // Printed after the walk, so a call gives at most one warning however many cells differ.
    if (mixed)
        OutputConsole->Output("Warning:: %s called on grid with mix of strings and numerical values\n", name);
    // When no cell was visited, result is left as it was.
    if (best) DS_CopyValueOut(&result, best);
}
// The first matching cell of an area: (found, x, y).
template <typename Visit> bool GridFind(Visit visit, const RValue* value, int32_t* fx, int32_t* fy) {
    // A visitor returns true to go on and false to end the walk, so the search stops at the first
    // match in visiting order. The coordinates are written only on a match, and equality uses the
    // data-structure precision.
    bool found = false;
    visit([&](int32_t x, int32_t y, RValue* c) {
        if (DS_Compare(c, value) != 0) return true;
        found = true;
        *fx = x;
        *fy = y;
        return false;
    });
    return found;
}
// Selects which part of one search result a builtin returns, so that the exists, x and y forms
// share a single walk.
enum class FindResult { Exists, X, Y };
// A miss gives 0 for Exists and -1 for either coordinate. No cell has a negative coordinate, so -1
// cannot be confused with a hit.
void SetFindResult(RValue& result, bool found, int32_t x, int32_t y, FindResult what) {
    switch (what) {
    case FindResult::Exists:
        SetNumber(result, found ? 1 : 0);
        break;
    case FindResult::X:
        SetNumber(result, found ? x : -1);
        break;
    case FindResult::Y:
        SetNumber(result, found ? y : -1);
        break;
    }
}
// Makes the area walk that the templates above call. The region is an init-capture, so the
// arguments are converted once when the lambda is built and not for each cell. The grid pointer is
// captured by reference, so the lambda must not outlive the calling routine.
#define REGION_VISIT(g, args) [&, area = RegionArg(g, args)](auto&& f) { g->ForEachInArea(area, f); }
// Same scheme for a disk, with centre and radius converted once as reals. Any conversion error is
// therefore raised before the first cell is visited.
#define DISK_VISIT(g, args)                                                                                  \
    [&, xm = ArgReal(args, 1), ym = ArgReal(args, 2), r = ArgReal(args, 3)](auto&& f) {                      \
        g->ForEachInDisk(xm, ym, r, f);                                                                      \
    }

void RegionFind(RValue& result, RValue* args, FindResult what) {
    CDS_Grid* g = FetchGrid(args, 0);
    if (!g) return;
    int32_t x = -1, y = -1;
    // The value looked for follows the four region numbers. In DiskFind it follows the three disk
    // numbers and so sits in args[4].
    bool found = GridFind(REGION_VISIT(g, args), &args[5], &x, &y);
    SetFindResult(result, found, x, y, what);
}
void DiskFind(RValue& result, RValue* args, FindResult what) {
    CDS_Grid* g = FetchGrid(args, 0);
    if (!g) return;
    int32_t x = -1, y = -1;
    bool found = GridFind(DISK_VISIT(g, args), &args[4], &x, &y);
    SetFindResult(result, found, x, y, what);
}
} // namespace

DS_BUILTIN(F_DsGridGetSum) {
    // The first flag lets every cell through the numeric conversion, so a text cell in a region
    // sum can raise an error. The mean and both disk forms skip such cells silently.
    if (CDS_Grid* g = FetchGrid(args, 0)) GridSum(result, REGION_VISIT(g, args), false, false);
}
DS_BUILTIN(F_DsGridGetMax) {
    if (CDS_Grid* g = FetchGrid(args, 0)) GridBest(result, REGION_VISIT(g, args), true, "ds_grid_get_max");
}
DS_BUILTIN(F_DsGridGetMin) {
    if (CDS_Grid* g = FetchGrid(args, 0)) GridBest(result, REGION_VISIT(g, args), false, "ds_grid_get_min");
}
DS_BUILTIN(F_DsGridGetMean) {
    if (CDS_Grid* g = FetchGrid(args, 0)) GridSum(result, REGION_VISIT(g, args), true, true);
}
DS_BUILTIN(F_DsGridGetDiskSum) {
    // Skips non-number cells, so the same cells may raise an error in the region sum and none
    // here.
    if (CDS_Grid* g = FetchGrid(args, 0)) GridSum(result, DISK_VISIT(g, args), true, false);
}
DS_BUILTIN(F_DsGridGetDiskMax) {
    if (CDS_Grid* g = FetchGrid(args, 0)) GridBest(result, DISK_VISIT(g, args), true, "ds_grid_get_disk_max");
}
DS_BUILTIN(F_DsGridGetDiskMin) {
    if (CDS_Grid* g = FetchGrid(args, 0))
        GridBest(result, DISK_VISIT(g, args), false, "ds_grid_get_disk_min");
}
DS_BUILTIN(F_DsGridGetDiskMean) {
    if (CDS_Grid* g = FetchGrid(args, 0)) GridSum(result, DISK_VISIT(g, args), true, true);
}
DS_BUILTIN(F_DsGridValueExists) {
    RegionFind(result, args, FindResult::Exists);
}
DS_BUILTIN(F_DsGridValueX) {
    RegionFind(result, args, FindResult::X);
}
DS_BUILTIN(F_DsGridValueY) {
    RegionFind(result, args, FindResult::Y);
}
DS_BUILTIN(F_DsGridValueDiskExists) {
    DiskFind(result, args, FindResult::Exists);
}
DS_BUILTIN(F_DsGridValueDiskX) {
    DiskFind(result, args, FindResult::X);
}
DS_BUILTIN(F_DsGridValueDiskY) {
    DiskFind(result, args, FindResult::Y);
}
DS_BUILTIN(F_DsGridShuffle) {
    if (CDS_Grid* g = FetchGrid(args, 0)) g->Shuffle();
}
DS_BUILTIN(F_DsGridWrite) {
    if (CDS_Grid* g = FetchGrid(args, 0)) SetText(result, g->WriteToString());
}
DS_BUILTIN(F_DsGridRead) {
    if (argc < 2) return;
    if (CDS_Grid* g = FetchGrid(args, 0)) g->ReadFromString(ArgString(args, 1), LegacyFlag(argc, args));
}
DS_BUILTIN(F_DsGridSort) {
    if (CDS_Grid* g = FetchGrid(args, 0)) g->SortByColumn(ArgInt32(args, 1), ArgBool(args, 2));
}
DS_BUILTIN(F_DsGridToMpGrid) {
    // Registered with a variable argument count, so the first two arguments are padded before they
    // are read. The third, a callable, is optional, and its absence is passed on as null.
    PaddedArgs a(argc, args, 2);
    int32_t ds = TruncToInt32(ArgReal(a, 0)), mp = TruncToInt32(ArgReal(a, 1));
    RValue* callable = argc > 2 ? ArgCallable(args, 2, self, other) : nullptr;
    // Tested after the arguments are converted, so their errors come first. Without the hook the
    // call ends in a script error and not in a jump through a null pointer.
    if (!g_DS_GridToMpGrid) {
        RaiseScriptError("ds_grid_to_mp_grid :: Invalid source or destination grid");
        return;
    }
    g_DS_GridToMpGrid(mp, ds, callable);
}

namespace {
int32_t g_GridSetIndex = -1; // where ds_grid_set sits in the builtin table
} // namespace

void DS_SetGridAccessors(bool checked) {
    // Both entries have to be switched together, because DS_CheckedAccessors looks only at
    // ds_grid_set and takes its answer for the pair. The set_pre, set_post, add and multiply
    // builtins are not swapped and go on reporting out-of-range cells.
    ReplaceBuiltinFunction("ds_grid_set", checked ? F_DsGridSet : F_DsGridSetFast);
    ReplaceBuiltinFunction("ds_grid_get", checked ? F_DsGridGet : F_DsGridGetFast);
}

// The bounds are tested before the table is read, so a call made before registration, when the
// index is still -1, answers true. Any routine in the slot other than the fast one also counts as
// checked.
bool DS_CheckedAccessors() {
    // Release mode re-points the table entry; the entry itself is the switch.
    return g_GridSetIndex < 0 || g_GridSetIndex >= g_BuiltinFunctionCount ||
           g_BuiltinFunctions[g_GridSetIndex].routine != F_DsGridSetFast;
}

// ---------------------------------------------------------------- registration
namespace {
// One registration row. An argc of -1 marks a variable count, and those routines test argc or pad
// the arguments themselves. With a fixed count most routines index args without a test, so the
// number must cover the highest argument they read.
struct DsBuiltinRow {
    const char* name;
    TRoutine routine;
    int32_t argc;
};
// The whole script surface of the data structures; the order fixes the builtin indices.
const DsBuiltinRow kDsBuiltins[] = {
    {"ds_set_precision", F_DsSetPrecision, 1},
    {"ds_exists", F_DsExists, 2},

    {"ds_stack_create", F_DsStackCreate, 0},
    {"ds_stack_destroy", F_DsStackDestroy, 1},
    {"ds_stack_clear", F_DsStackClear, 1},
    {"ds_stack_copy", F_DsStackCopy, 2},
    {"ds_stack_size", F_DsStackSize, 1},
    {"ds_stack_empty", F_DsStackEmpty, 1},
    {"ds_stack_push", F_DsStackPush, -1},
    {"ds_stack_pop", F_DsStackPop, 1},
    {"ds_stack_top", F_DsStackTop, 1},
    {"ds_stack_write", F_DsStackWrite, 1},
    {"ds_stack_read", F_DsStackRead, 2},

    {"ds_queue_create", F_DsQueueCreate, 0},
    {"ds_queue_destroy", F_DsQueueDestroy, 1},
    {"ds_queue_clear", F_DsQueueClear, 1},
    {"ds_queue_copy", F_DsQueueCopy, 2},
    {"ds_queue_size", F_DsQueueSize, 1},
    {"ds_queue_empty", F_DsQueueEmpty, 1},
    {"ds_queue_enqueue", F_DsQueueEnqueue, -1},
    {"ds_queue_dequeue", F_DsQueueDequeue, 1},
    {"ds_queue_head", F_DsQueueHead, 1},
    {"ds_queue_tail", F_DsQueueTail, 1},
    {"ds_queue_write", F_DsQueueWrite, 1},
    {"ds_queue_read", F_DsQueueRead, 2},

    {"ds_list_create", F_DsListCreate, 0},
    {"ds_list_destroy", F_DsListDestroy, 1},
    {"ds_list_clear", F_DsListClear, 1},
    {"ds_list_copy", F_DsListCopy, 2},
    {"ds_list_size", F_DsListSize, 1},
    {"ds_list_empty", F_DsListEmpty, 1},
    {"ds_list_add", F_DsListAdd, -1},
    {"ds_list_insert", F_DsListInsert, 3},
    {"ds_list_replace", F_DsListReplace, 3},
    {"ds_list_delete", F_DsListDelete, 2},
    {"ds_list_find_index", F_DsListFindIndex, 2},
    {"ds_list_find_value", F_DsListFindValue, 2},
    {"ds_list_is_map", F_DsListIsMap, 2},
    {"ds_list_is_list", F_DsListIsList, 2},
    {"ds_list_mark_as_list", F_DsListMarkAsList, 2},
    {"ds_list_mark_as_map", F_DsListMarkAsMap, 2},
    {"ds_list_sort", F_DsListSort, 2},
    {"ds_list_shuffle", F_DsListShuffle, 1},
    {"ds_list_write", F_DsListWrite, 1},
    {"ds_list_read", F_DsListRead, 2},
    {"ds_list_set", F_DsListSet, 3},
    {"ds_list_set_post", F_DsListSetPost, 3},
    {"ds_list_set_pre", F_DsListSetPre, 3},

    {"ds_map_create", F_DsMapCreate, 0},
    {"ds_map_destroy", F_DsMapDestroy, 1},
    {"ds_map_clear", F_DsMapClear, 1},
    {"ds_map_copy", F_DsMapCopy, 2},
    {"ds_map_size", F_DsMapSize, 1},
    {"ds_map_empty", F_DsMapEmpty, 1},
    {"ds_map_add", F_DsMapAdd, 3},
    {"ds_map_set", F_DsMapSet, 3},
    {"ds_map_set_pre", F_DsMapSetPre, 3},
    {"ds_map_set_post", F_DsMapSetPost, 3},
    {"ds_map_add_list", F_DsMapAddList, 3},
    {"ds_map_add_map", F_DsMapAddMap, 3},
    {"ds_map_replace", F_DsMapReplace, 3},
    {"ds_map_replace_list", F_DsMapReplaceList, 3},
    {"ds_map_replace_map", F_DsMapReplaceMap, 3},
    {"ds_map_delete", F_DsMapDelete, 2},
    {"ds_map_exists", F_DsMapExists, 2},
    {"ds_map_keys_to_array", F_DsMapKeysToArray, -1},
    {"ds_map_values_to_array", F_DsMapValuesToArray, -1},
    {"ds_map_find_value", F_DsMapFindValue, 2},
    {"ds_map_is_map", F_DsMapIsMap, 2},
    {"ds_map_is_list", F_DsMapIsList, 2},
    {"ds_map_find_previous", F_DsMapFindPrevious, 2},
    {"ds_map_find_next", F_DsMapFindNext, 2},
    {"ds_map_find_first", F_DsMapFindFirst, 1},
    {"ds_map_find_last", F_DsMapFindLast, 1},
    {"ds_map_write", F_DsMapWrite, 1},
    {"ds_map_read", F_DsMapRead, 2},
    {"ds_map_secure_save", F_DsMapSecureSave, 2},
    {"ds_map_secure_load", F_DsMapSecureLoad, 1},
    {"ds_map_secure_load_buffer", F_DsMapSecureLoadBuffer, 1},
    {"ds_map_secure_save_buffer", F_DsMapSecureSaveBuffer, 2},

    {"ds_priority_create", F_DsPriorityCreate, 0},
    {"ds_priority_destroy", F_DsPriorityDestroy, 1},
    {"ds_priority_clear", F_DsPriorityClear, 1},
    {"ds_priority_copy", F_DsPriorityCopy, 2},
    {"ds_priority_size", F_DsPrioritySize, 1},
    {"ds_priority_empty", F_DsPriorityEmpty, 1},
    {"ds_priority_add", F_DsPriorityAdd, 3},
    {"ds_priority_change_priority", F_DsPriorityChangePriority, 3},
    {"ds_priority_find_priority", F_DsPriorityFindPriority, 2},
    {"ds_priority_delete_value", F_DsPriorityDeleteValue, 2},
    {"ds_priority_delete_min", F_DsPriorityDeleteMin, 1},
    {"ds_priority_find_min", F_DsPriorityFindMin, 1},
    {"ds_priority_delete_max", F_DsPriorityDeleteMax, 1},
    {"ds_priority_find_max", F_DsPriorityFindMax, 1},
    {"ds_priority_write", F_DsPriorityWrite, 1},
    {"ds_priority_read", F_DsPriorityRead, 2},

    {"ds_grid_create", F_DsGridCreate, 2},
    {"ds_grid_destroy", F_DsGridDestroy, 1},
    {"ds_grid_copy", F_DsGridCopy, 2},
    {"ds_grid_resize", F_DsGridResize, 3},
    {"ds_grid_width", F_DsGridWidth, 1},
    {"ds_grid_height", F_DsGridHeight, 1},
    {"ds_grid_clear", F_DsGridClear, 2},
    {"ds_grid_set", F_DsGridSet, 4},
    {"ds_grid_set_pre", F_DsGridSetPre, 4},
    {"ds_grid_set_post", F_DsGridSetPost, 4},
    {"ds_grid_add", F_DsGridAdd, 4},
    {"ds_grid_multiply", F_DsGridMultiply, 4},
    {"ds_grid_set_region", F_DsGridSetRegion, 6},
    {"ds_grid_add_region", F_DsGridAddRegion, 6},
    {"ds_grid_multiply_region", F_DsGridMultiplyRegion, 6},
    {"ds_grid_set_disk", F_DsGridSetDisk, 5},
    {"ds_grid_add_disk", F_DsGridAddDisk, 5},
    {"ds_grid_multiply_disk", F_DsGridMultiplyDisk, 5},
    {"ds_grid_set_grid_region", F_DsGridSetGridRegion, 8},
    {"ds_grid_add_grid_region", F_DsGridAddGridRegion, 8},
    {"ds_grid_multiply_grid_region", F_DsGridMultiplyGridRegion, 8},
    {"ds_grid_get", F_DsGridGet, 3},
    {"ds_grid_get_sum", F_DsGridGetSum, 5},
    {"ds_grid_get_max", F_DsGridGetMax, 5},
    {"ds_grid_get_min", F_DsGridGetMin, 5},
    {"ds_grid_get_mean", F_DsGridGetMean, 5},
    {"ds_grid_get_disk_sum", F_DsGridGetDiskSum, 4},
    {"ds_grid_get_disk_max", F_DsGridGetDiskMax, 4},
    {"ds_grid_get_disk_min", F_DsGridGetDiskMin, 4},
    {"ds_grid_get_disk_mean", F_DsGridGetDiskMean, 4},
    {"ds_grid_value_exists", F_DsGridValueExists, 6},
    {"ds_grid_value_x", F_DsGridValueX, 6},
    {"ds_grid_value_y", F_DsGridValueY, 6},
    {"ds_grid_value_disk_exists", F_DsGridValueDiskExists, 5},
    {"ds_grid_value_disk_x", F_DsGridValueDiskX, 5},
    {"ds_grid_value_disk_y", F_DsGridValueDiskY, 5},
    {"ds_grid_shuffle", F_DsGridShuffle, 1},
    {"ds_grid_write", F_DsGridWrite, 1},
    {"ds_grid_read", F_DsGridRead, 2},
    {"ds_grid_sort", F_DsGridSort, 3},
    {"ds_grid_to_mp_grid", F_DsGridToMpGrid, -1},
};
// Fails the build when a row is dropped or added without changing this number. A new row in the
// middle shifts the index of every builtin after it.
static_assert(sizeof(kDsBuiltins) / sizeof(kDsBuiltins[0]) == 137,
              "the data-structure surface has 137 builtins");
} // namespace

// Adds the rows in table order and then records the fast grid variants. The fast routines have no
// row of their own; they only ever stand in for an existing entry.
void RegisterDataStructureFunctions() {
    for (const DsBuiltinRow& row : kDsBuiltins) {
        // Must come before the add: the current count is the slot that the next add fills. If 500
        // builtins are registered at this point, ds_grid_set lands at index 500.
        if (row.routine == F_DsGridSet) g_GridSetIndex = g_BuiltinFunctionCount;
        AddBuiltinFunction(row.name, row.routine, row.argc, true);
    }
    // Release mode (kwl_release_mode) swaps these two for routines without the console line.
    RegisterFastBuiltinVariant("ds_grid_set", F_DsGridSetFast);
    RegisterFastBuiltinVariant("ds_grid_get", F_DsGridGetFast);
}
