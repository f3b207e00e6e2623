/*
 * Runs a forest of timers under three roots. Each frame the time gathered on a root is handed down
 * its tree, and once all three trees have been ticked, a second walk fires the sources whose
 * elapsed time has reached their period. A parent owns its children through its child list, while
 * a separate map turns script indices into sources. Callbacks can create, change or destroy
 * sources in the middle of the walk, so removal leaves holes in the list being walked, and a
 * source whose callback is running is flagged and deleted later by the walk.
 */
#include "Files/Time/Time_Source.h"
#include "Files/IO/IO_Recorder.h"
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Run/Run_Body.h"
#include "Platform/Timing.h"

namespace {

// Shared by all sources, call_later's included, so an index names one source whichever root it
// hangs under.
int32_t g_NextIndex = 0;

int32_t TakeIndex() {
    return g_NextIndex++;
}

std::unordered_map<int32_t, CTimeSource*>& IndexMap() {
    static std::unordered_map<int32_t, CTimeSource*> map;
    return map;
}

// The roots are built in the order 0, 1, 2; each leaves the counter at its index + 1.
struct Roots {
    CTimeSource real{TS_KIND_STATELESS, 0};
    CStatefulTimeSource game{TS_KIND_STATEFUL, 1, TS_STATE_ACTIVE};
    CTimeSource later{TS_KIND_STATELESS, 2};
    // Root 2 stays out of the map: a script cannot look it up or use it as a parent, and
    // TimeSource_Root reaches it directly.
    Roots() {
        IndexMap()[0] = &real;
        IndexMap()[1] = &game;
    }
};

// Built on first use and never destroyed: their children hold collector objects, and the collector
// is gone by the time static destructors run.
Roots& TheRoots() {
    static Roots* roots = new Roots;
    return *roots;
}

} // namespace

void TimeSource_IndexError(int32_t index) {
    DebugConsole->Output("Error: Index %d does not correspond to an existing time source\n", index);
}

namespace {

// True for the two kinds built as CConfigurableTimeSource, which is what makes the downcasts after
// this check valid.
bool IsUser(const CTimeSource* s) {
    return s->m_kind == TS_KIND_CONFIGURABLE || s->m_kind == TS_KIND_SELF_DESTRUCTING;
}

// Visits the node before its children. fn must not add or remove sources, since the child list is
// being iterated.
void ForSubtree(CTimeSource* s, void (*fn)(CTimeSource*)) {
    fn(s);
    for (CTimeSource* c : s->m_children)
        if (c) ForSubtree(c, fn);
}

void SetStateTree(CTimeSource* s, int32_t state) {
    // The kind stands in for a type check: a stateless root has no m_state to write.
    if (s->m_kind != TS_KIND_STATELESS) static_cast<CStatefulTimeSource*>(s)->m_state = state;
    for (CTimeSource* c : s->m_children)
        if (c) SetStateTree(c, state);
}

// Erasing an index that was not mapped does nothing, so this also works on call_later's tree.
void UnmapTree(CTimeSource* s) {
    IndexMap().erase(s->m_index);
    for (CTimeSource* c : s->m_children)
        if (c) UnmapTree(c);
}

// The children present when the pass begins, by position: a callback that removes a sibling leaves
// a null in its place, and sources made meanwhile are appended and wait for the next frame.
void ExpiryPass(CTimeSource* node) {
    // Ends the pass also when a callback's exception leaves it: the gaps close and removals shift again.
    struct Pass {
        CTimeSource* node;
        // A callback can start another pass over the same node. That inner pass must leave the
        // holes alone, as closing them would shift the positions the outer loop still counts on.
        bool outermost;
        ~Pass() {
            if (!outermost) return;
            node->m_inExpiryPass = false;
            if (node->m_holes > 0) {
                std::erase(node->m_children, nullptr);
                node->m_holes = 0;
            }
        }
    } pass{node, !node->m_inExpiryPass};
    node->m_inExpiryPass = true;
    const size_t count = node->m_children.size();
    for (size_t i = 0; i < count; ++i) {
        CTimeSource* s = node->m_children[i];
        if (!s) continue;
        // Below a root there are only configurable sources, so the cast needs no check.
        auto* user = static_cast<CConfigurableTimeSource*>(s);
        // Flagged before the walk got here, for example by a callback earlier in this pass: it
        // goes without firing again, and its children go with it.
        if (user->m_destroyPending) {
            node->DropChildAt(i);
            continue;
        }
        // At most one firing per pass, even when several periods have gone by.
        if (user->m_state == TS_STATE_ACTIVE && user->m_elapsed >= user->m_period) user->Fire();
        // The slot is compared before s is used again, because a removal during the callback
        // leaves null there.
        if (node->m_children[i] != s) continue;
        ExpiryPass(s);
        // Catches a source flagged by its own firing or by a callback below it. The children have
        // had their pass by now, and deleting the source deletes them.
        if (node->m_children[i] == s && user->m_destroyPending) node->DropChildAt(i);
    }
}

// Depth first, and the starting node itself is not tested, so a root's own index is not found from
// that root.
CTimeSource* FindInSubtree(CTimeSource* s, int32_t index) {
    for (CTimeSource* c : s->m_children) {
        if (!c) continue;
        if (c->m_index == index) return c;
        if (CTimeSource* f = FindInSubtree(c, index)) return f;
    }
    return nullptr;
}

} // namespace

// ---- CTimeSource -------------------------------------------------------------------------------

CTimeSource::CTimeSource(int32_t kind, int32_t index) : m_kind(kind), m_index(index) {
    // Functions that create sources reach the roots first, so the first one created gets index 3.
    // A root built afterwards would set the counter back and hand out indices twice.
    if (kind == TS_KIND_STATELESS || kind == TS_KIND_STATEFUL) g_NextIndex = index + 1;
}

CTimeSource::~CTimeSource() {
    // The list is emptied before the deletes, so this node no longer lists children that are being
    // destroyed.
    std::vector<CTimeSource*> children;
    children.swap(m_children);
    for (CTimeSource* c : children)
        delete c;
}

// Unlinks before deleting in both cases. During a pass the slot becomes null and is counted as a
// hole, so the positions after it stay put; otherwise the list closes up at once.
void CTimeSource::DropChildAt(size_t i) {
    CTimeSource* child = m_children[i];
    if (m_inExpiryPass) {
        m_children[i] = nullptr;
        ++m_holes;
    } else {
        m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(i));
    }
    delete child;
}

void CTimeSource::DropChild(CTimeSource* source) {
    auto it = std::find(m_children.begin(), m_children.end(), source);
    if (it != m_children.end()) DropChildAt(static_cast<size_t>(it - m_children.begin()));
}

void CTimeSource::RemoveChild(CTimeSource* source) {
    // Reached when a whole root is cleared, since a root is its own parent. The holes vanish with
    // the list, so their count must return to 0.
    if (source == this) {
        std::vector<CTimeSource*> children;
        children.swap(m_children);
        m_holes = 0;
        for (CTimeSource* c : children)
            delete c;
        return;
    }
    DropChild(source);
}

CTimeSource* CTimeSource::GetParentSource() {
    return this;
}

// A root only adds up time here; TickChildren hands the sum on once per frame. Two feeds of 10000
// and 6000 reach the children as one tick of 16000.
void CTimeSource::Tick(int64_t delta) {
    m_pendingDelta += delta;
}

// A root has no callback of its own, so the search goes straight to the children and gives the
// first running source found, or null.
CTimeSource* CTimeSource::FindRunningCallback() {
    for (CTimeSource* c : m_children)
        if (CTimeSource* f = c ? c->FindRunningCallback() : nullptr) return f;
    return nullptr;
}

// A root cannot be flagged itself: without recursive nothing happens, with it the flag goes to the
// descendants.
void CTimeSource::MarkForDestruction(bool recursive) {
    if (!recursive) return;
    for (CTimeSource* c : m_children)
        if (c) c->MarkForDestruction(true);
}

void CStatefulTimeSource::Start() {
    SetStateTree(this, TS_STATE_ACTIVE);
}

// ---- TSCallback_GCProxy ------------------------------------------------------------------------

TSCallback_GCProxy::TSCallback_GCProxy(const RValue* method) : ZPObjectBase(0, DEFAULT_MEMBER_KIND) {
    m_kind = OBJECT_KIND_CONTAINER;
    m_method.v64 = 0;
    CopyValue(&m_method, method);
    EnterCollector();
}

bool TSCallback_GCProxy::Mark(uint32_t* bitmap, int32_t bitCount) {
    // When the base call returns false, the method is not marked either.
    if (!ZPObjectBase::Mark(bitmap, bitCount)) return false;
    GCMarkValue(&m_method, this);
    return true;
}

// The object deletes itself, so a caller must not touch it afterwards.
void TSCallback_GCProxy::Free() {
    ReleaseMembers(nullptr);
    delete this;
}

void TSCallback_GCProxy::FreeMembersToList(DecrefList* list) {
    ReleaseMembers(list);
    delete this;
}

// ---- CConfigurableTimeSource -------------------------------------------------------------------

CConfigurableTimeSource::CConfigurableTimeSource(CTimeSource* parent, int32_t kind)
    : CStatefulTimeSource(kind, TakeIndex(), TS_STATE_INACTIVE), m_parent(parent) {
    // Configure releases the old callback before storing a new one, so the field must hold a valid
    // value from the start.
    InitUnsetValue(&m_callback);
}

CConfigurableTimeSource::~CConfigurableTimeSource() {
    // Runs before the base destructor, so a source gives up its own callback and arguments before
    // its children are deleted.
    ReleaseCallback();
    ReleaseArguments();
}

void CConfigurableTimeSource::ReleaseCallback() {
    if (m_callbackHolder) {
        RemoveFromGlobalContainer(m_callbackHolder);
        m_callbackHolder = nullptr;
    }
    FreeValue(&m_callback);
    // Back to unset, so that a second release, by the destructor after Configure for instance,
    // finds nothing left to free.
    InitUnsetValue(&m_callback);
}

void CConfigurableTimeSource::ReleaseArguments() {
    // The table points into the items of m_argArray, so the two are always dropped together and
    // the count goes to 0 with them.
    FreeMemory(m_argPointers);
    m_argPointers = nullptr;
    if (m_argArray) {
        RemoveFromGlobalContainer(ArrayThingObject(m_argArray));
        m_argArray = nullptr;
    }
    m_argCount = 0;
}

void CConfigurableTimeSource::RemoveChild(CTimeSource* source) {
    DropChild(source);
}

void CConfigurableTimeSource::Tick(int64_t delta) {
    m_pendingDelta = delta;
    // In seconds the microseconds are added; in frames each tick counts 1 whatever its length. A
    // delta of 16667 adds 16667 or 1. Children are ticked even when this source is not active,
    // because each goes by its own state.
    if (m_state == TS_STATE_ACTIVE) m_elapsed += m_units == TS_UNITS_SECONDS ? delta : 1;
    for (CTimeSource* c : m_children)
        if (c) c->Tick(delta);
    m_pendingDelta = 0;
}

CTimeSource* CConfigurableTimeSource::FindRunningCallback() {
    if (m_callbackRunning) return this;
    return CTimeSource::FindRunningCallback();
}

void CConfigurableTimeSource::MarkForDestruction(bool recursive) {
    // Nothing is deleted here. ExpiryPass removes flagged sources when it reaches them, which
    // keeps a source alive while its callback runs.
    m_destroyPending = true;
    if (recursive)
        for (CTimeSource* c : m_children)
            if (c) c->MarkForDestruction(true);
}

void CConfigurableTimeSource::Start() {
    // A source that has used up its repetitions begins anew. Otherwise it goes on with what is
    // left: after a pause, 0.4 s into a 1 s period, it needs another 0.6 s. An endless source
    // stays at -1 and does not come in here.
    if (m_repsRemaining == 0) {
        m_repsRemaining = m_reps;
        m_elapsed = 0;
    }
    SetStateTree(this, TS_STATE_ACTIVE);
}

// All counters and the state are settled before the callback runs, so the callback sees the
// finished result and can restart or reconfigure the source without being overwritten afterwards.
void CConfigurableTimeSource::Fire() {
    ++m_repsCompleted;
    // Endless sources hold -1, which this test leaves alone and the next one treats as repetitions
    // left.
    if (m_repsRemaining > 0) --m_repsRemaining;
    if (m_repsRemaining != 0) {
        // The overshoot carries over, so a repeating timer does not drift: with a period of 100
        // and 250 elapsed, it fires once and keeps 50.
        m_elapsed = m_period > 0 ? m_elapsed % m_period : 0;
    } else {
        m_elapsed = m_period;
        if (m_kind == TS_KIND_SELF_DESTRUCTING)
            m_destroyPending = true;
        else
            m_state = TS_STATE_STOPPED;
    }
    RValue result;
    InitUnsetValue(&result);
    CInstance* global = reinterpret_cast<CInstance*>(g_GlobalObject);
    // The callback may reconfigure this source: call a copy so the value called stays alive.
    RValue callback;
    callback.v64 = 0;
    CopyValue(&callback, &m_callback);
    // While this is set, destroying or cancelling the source only flags it, since deleting it
    // would pull the object from under this call.
    m_callbackRunning = true;
    CallMethodValue(global, global, result, m_argCount, callback, m_argPointers);
    m_callbackRunning = false;
    FreeValue(&callback);
    FreeValue(&result);
}

// Adds nothing of its own: the base version flags this kind after its last repetition, and
// ExpiryPass does the deleting.
void CSelfDestructingTimeSource::Fire() {
    CConfigurableTimeSource::Fire();
}

void CConfigurableTimeSource::Configure(double period, int32_t units, const RValue* callback,
                                        const RValue* args, int64_t reps, int32_t expiryType) {
    if (units != TS_UNITS_SECONDS && units != TS_UNITS_FRAMES) {
        RaiseScriptError("Illegal time source unit type: %d", units);
        DebugConsole->Output(
            "Error: Time source units were invalid and so the period could not be validated.\n");
        RaiseScriptError("Illegal time source unit type: %d", units);
    }
    if (!IsCallableValue(callback)) RaiseScriptError("Time source callback must be a method or function");
    // A null pointer, undefined and unset all mean a callback without arguments.
    bool argsGiven = args && args->Kind() != KIND_UNDEFINED && args->Kind() != KIND_UNSET;
    if (argsGiven && (args->Kind() != KIND_ARRAY || !args->pArray ||
                      (args->pArray->pItems == nullptr && args->pArray->length > 0))) {
        RaiseScriptError("Time source callback arguments must be an array");
        // Keeps the copying step below from reading a value that is not a usable array.
        argsGiven = false;
    }
    // Valid are -1, which repeats without end, and 1 or more.
    if (reps == 0 || reps < -1) RaiseScriptError("Illegal time source repetition value: %d", (int)reps);
    if (expiryType != 0 && expiryType != 1)
        RaiseScriptError("Illegal time source expiry type: %d", expiryType);

    double x = period;
    if (units == TS_UNITS_SECONDS) {
        if (x < 1e-6)
            DebugConsole->Output(
                "Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n");
        // Seconds are kept as microseconds: 0.5 becomes 500000, and the minimum becomes about 1.
        x = std::max(x, 1e-6) * 1000000.0;
    } else if (units == TS_UNITS_FRAMES) {
        if (x < 1)
            DebugConsole->Output(
                "Warning: Frame-based time source period was too low and will be clipped (min: 1).\n");
        // The cast further down drops the fraction, so 2.7 frames become 2.
        if (x != std::floor(x))
            DebugConsole->Output("Warning: Non-integral period for a frame-based time source will be "
                                 "converted to an integer.\n");
        x = std::max(x, 1.0);
    }
    // NaN compares false everywhere: treat it as the smallest period rather than an undefined cast.
    if (std::isnan(x)) x = 1;
    // The bound rounds to 2^63 - 1024, the largest double below 2^63, and INT64_MAX - 1023 is that
    // same number. Anything above it, infinity included, would not fit the cast.
    m_period = x > 9.223372036854775e18 ? INT64_MAX - 1023 : (int64_t)x;
    // Clipping seconds can land a hair under 1 and be cut to 0, and Fire divides by the period.
    if (m_period < 1) m_period = 1;
    m_units = units;
    m_reps = reps;
    m_expiryType = expiryType;

    ReleaseCallback();
    // The source is no collector object, so a struct callback gets a proxy that the collector can
    // reach. Other callables are stored without one.
    if (callback->Kind() == KIND_STRUCT) {
        m_callbackHolder = new TSCallback_GCProxy(callback);
        AddToGlobalContainer(m_callbackHolder);
    }
    CopyValue(&m_callback, callback);

    ReleaseArguments();
    if (argsGiven) {
        m_argArray = CopyArrayRecord(args->pArray, g_ArrayOwner, 0, args->pArray->length);
        if (m_argArray) {
            AddToGlobalContainer(ArrayThingObject(m_argArray));
            m_argCount = m_argArray->length;
            if (m_argCount > 0) {
                // CallMethodValue takes its arguments as pointers to values, so the table is built
                // once here instead of at every firing. Its entries are valid as long as
                // m_argArray is.
                m_argPointers = static_cast<RValue**>(AllocMemory(sizeof(RValue*) * (size_t)m_argCount));
                for (int32_t i = 0; i < m_argCount; ++i)
                    m_argPointers[i] = &m_argArray->pItems[i];
            }
        }
    }
    // Descendants go inactive too, but only this source's counters start over.
    SetStateTree(this, TS_STATE_INACTIVE);
    m_elapsed = 0;
    m_repsRemaining = m_reps;
    m_repsCompleted = 0;
}

// ---- Runner operations -------------------------------------------------------------------------

CTimeSource* TimeSource_Root(int32_t index) {
    Roots& r = TheRoots();
    // Any index other than 0 and 1 gives root 2.
    return index == 0 ? &r.real : index == 1 ? static_cast<CTimeSource*>(&r.game) : &r.later;
}

CTimeSource* TimeSource_Find(int32_t index) {
    // Makes sure roots 0 and 1 are in the map before the first lookup.
    TheRoots();
    auto it = IndexMap().find(index);
    return it == IndexMap().end() ? nullptr : it->second;
}

bool TimeSource_Exists(int32_t index) {
    return TimeSource_Find(index) != nullptr;
}

int32_t TimeSource_LiveCount() {
    TheRoots();
    return TheRoots().later.ChildCount() + (int32_t)IndexMap().size() - 3;
}

int32_t TimeSource_Create(int32_t parentIndex, double period, int32_t units, const RValue* callback,
                          const RValue* args, int64_t reps, int32_t expiryType) {
    CTimeSource* parent = TimeSource_Find(parentIndex);
    if (!parent) {
        TimeSource_IndexError(parentIndex);
        return -1;
    }
    auto* s = new CConfigurableTimeSource(parent, TS_KIND_CONFIGURABLE);
    // From here on the parent owns the source and deletes it.
    parent->m_children.push_back(s);
    s->Configure(period, units, callback, args, reps, expiryType);
    // Mapped last, so the index cannot be looked up while the source is still being configured.
    // The source stays inactive until it is started.
    IndexMap()[s->m_index] = s;
    return s->m_index;
}

int32_t TimeSource_CallLater(double period, int32_t units, const RValue* callback, bool loop) {
    CTimeSource* root = TimeSource_Root(2);
    auto* s = new CSelfDestructingTimeSource(root);
    root->m_children.push_back(s);
    // Not entered in the index map, so the time source functions do not find it; TimeSource_Cancel
    // searches root 2's tree instead. One repetition, or -1 for a loop.
    s->Configure(period, units, callback, nullptr, loop ? -1 : 1, 1);
    s->m_state = TS_STATE_ACTIVE;
    return s->m_index;
}

static CTimeSource* FindOrReport(int32_t index) {
    CTimeSource* s = TimeSource_Find(index);
    if (!s) TimeSource_IndexError(index);
    return s;
}

void TimeSource_Start(int32_t index) {
    CTimeSource* s = FindOrReport(index);
    if (!s) return;
    // Of the built-in roots, the game root passes and the real-time root is refused, having no
    // state to change.
    if (s->m_kind != TS_KIND_STATEFUL && s->m_kind != TS_KIND_CONFIGURABLE) {
        DebugConsole->Output("Error: Cannot change the state of a stateless built-in time source\n");
        return;
    }
    static_cast<CStatefulTimeSource*>(s)->Start();
}

// Changes just the nodes that are in the from state, so pausing and resuming leaves stopped and
// inactive descendants as they were. A child paused on its own before its parent resumes along
// with it. The whole subtree is walked because ticking and firing look at each source's own state,
// not at its parent's.
static void ChangeStates(int32_t index, int32_t from, int32_t to) {
    CTimeSource* s = FindOrReport(index);
    if (!s) return;
    if (s->m_kind != TS_KIND_STATEFUL && s->m_kind != TS_KIND_CONFIGURABLE) {
        DebugConsole->Output("Error: Cannot change the state of a stateless built-in time source\n");
        return;
    }
    struct Walk {
        static void Run(CTimeSource* n, int32_t from, int32_t to) {
            if (n->m_kind != TS_KIND_STATELESS) {
                auto* st = static_cast<CStatefulTimeSource*>(n);
                if (st->m_state == from) st->m_state = to;
            }
            for (CTimeSource* c : n->m_children)
                if (c) Run(c, from, to);
        }
    };
    Walk::Run(s, from, to);
}

void TimeSource_Pause(int32_t index) {
    ChangeStates(index, TS_STATE_ACTIVE, TS_STATE_PAUSED);
}

void TimeSource_Resume(int32_t index) {
    ChangeStates(index, TS_STATE_PAUSED, TS_STATE_ACTIVE);
}

void TimeSource_Stop(int32_t index) {
    CTimeSource* s = FindOrReport(index);
    if (!s) return;
    if (!IsUser(s)) {
        DebugConsole->Output("Error: Cannot stop a built-in time source\n");
        return;
    }
    ForSubtree(s, [](CTimeSource* n) {
        auto* u = static_cast<CConfigurableTimeSource*>(n);
        // Sources that were not started or have finished are left alone. Remaining repetitions are
        // kept: stopped after 1 of 3, a source has 2 left when started again, with a full period
        // to wait.
        if (u->m_state != TS_STATE_INACTIVE && u->m_repsRemaining != 0) {
            u->m_state = TS_STATE_STOPPED;
            u->m_elapsed = 0;
        }
    });
}

void TimeSource_Reset(int32_t index) {
    CTimeSource* s = FindOrReport(index);
    if (!s) return;
    if (!IsUser(s)) {
        DebugConsole->Output("Error: Cannot reset a built-in time source\n");
        return;
    }
    auto* u = static_cast<CConfigurableTimeSource*>(s);
    // The whole subtree goes inactive, while the counters below are reset for this source alone.
    SetStateTree(u, TS_STATE_INACTIVE);
    u->m_repsRemaining = u->m_reps;
    u->m_elapsed = 0;
    u->m_repsCompleted = 0;
}

void TimeSource_Reconfigure(int32_t index, double period, int32_t units, const RValue* callback,
                            const RValue* args, int64_t reps, int32_t expiryType) {
    CTimeSource* s = FindOrReport(index);
    if (!s) return;
    if (!IsUser(s)) {
        DebugConsole->Output("Error: Cannot reset a built-in time source\n");
        return;
    }
    // The source keeps its index, its parent and its children; everything else starts over.
    static_cast<CConfigurableTimeSource*>(s)->Configure(period, units, callback, args, reps, expiryType);
}

void TimeSource_Destroy(int32_t index, bool tree) {
    CTimeSource* s = FindOrReport(index);
    if (!s) return;
    if (!tree) {
        if (!IsUser(s)) {
            DebugConsole->Output("Error: Cannot destroy a built-in time source\n");
            return;
        }
        if (s->ChildCount() > 0) {
            DebugConsole->Output(
                "Error: Cannot destroy the time source (index %d) until its children have been destroyed\n",
                index);
            return;
        }
        // The index stops working at once, even when the deletion has to wait for the callback to
        // return.
        IndexMap().erase(index);
        auto* u = static_cast<CConfigurableTimeSource*>(s);
        if (u->m_callbackRunning)
            u->m_destroyPending = true;
        else
            u->m_parent->RemoveChild(u);
        return;
    }
    UnmapTree(s);
    // One running callback anywhere in the subtree puts off the whole deletion, because removing
    // the top would delete the running source too.
    if (s->FindRunningCallback()) {
        s->MarkForDestruction(true);
        return;
    }
    s->GetParentSource()->RemoveChild(s);
}

void TimeSource_Cancel(int32_t index) {
    CTimeSource* root = TimeSource_Root(2);
    // Only call_later's sources can be found here, so an index from TimeSource_Create is reported
    // as unknown.
    CTimeSource* s = FindInSubtree(root, index);
    if (!s) {
        TimeSource_IndexError(index);
        return;
    }
    if (!IsUser(s)) {
        DebugConsole->Output("Error: Cannot destroy a built-in time source\n");
        return;
    }
    auto* u = static_cast<CConfigurableTimeSource*>(s);
    if (u->m_callbackRunning)
        u->m_destroyPending = true;
    else
        u->m_parent->RemoveChild(u);
}

// Real time since the previous frame: fed by the frame loop, or else measured by HandleTimeSources
// on the runner's clock.
static int64_t g_LastRealTick = -1;
// Set by a feed and cleared by the next HandleTimeSources, so the same frame is not also measured
// on the clock.
static bool g_RealDeltaFed = false;

void TimeSource_AddRealDelta(int64_t micros) {
    g_RealDeltaFed = true;
    TimeSource_Root(0)->Tick(micros);
    TimeSource_Root(2)->Tick(micros);
}

static void TickChildren(CTimeSource* root) {
    int64_t delta = root->m_pendingDelta;
    // Goes over a copy of the list. Children are ticked even for a delta of 0, which is how
    // frame-based sources count every frame.
    std::vector<CTimeSource*> copy = root->m_children;
    for (CTimeSource* c : copy)
        if (c) c->Tick(delta);
    root->m_pendingDelta = 0;
}

void HandleTimeSourcesWithDelta(int64_t gameDeltaMicros) {
    Roots& r = TheRoots();
    // All three trees are ticked before anything fires, so a callback sees every source at this
    // frame's time. A source it creates gets its first tick with the next call.
    TickChildren(&r.real);
    TickChildren(&r.later);
    r.game.m_pendingDelta += gameDeltaMicros;
    TickChildren(&r.game);
    ExpiryPass(&r.real);
    ExpiryPass(&r.later);
    ExpiryPass(&r.game);
}

void HandleTimeSources() {
    int64_t now = ClockNowMicros();
    InputRaw_GameTime(&now); // a recorded or replayed session runs on frame time
    // The first frame has no earlier reading to subtract, and a clock that stands still or runs
    // backwards adds nothing.
    if (!g_RealDeltaFed && g_LastRealTick >= 0 && now > g_LastRealTick) {
        TimeSource_Root(0)->Tick(now - g_LastRealTick);
        TimeSource_Root(2)->Tick(now - g_LastRealTick);
    }
    // Stored even when time was fed, so that going back to measuring does not count those frames a
    // second time.
    g_LastRealTick = now;
    g_RealDeltaFed = false;
    // The game root runs on delta_time, the measured length of the last frame (on frame time in a
    // recorded or replayed session): the frame-rate timer's fixed period would let game-time
    // sources fall behind the game's own delta_time timers whenever frames run long.
    HandleTimeSourcesWithDelta(g_FrameInterval);
}

void TimeSource_FreeAll() {
    Roots& r = TheRoots();
    for (CTimeSource* root : {&r.real, static_cast<CTimeSource*>(&r.game), &r.later}) {
        // This takes the root's own index out as well, which is why 0 and 1 are put back at the
        // end. The index counter is not set back, so an old index does not come to mean a new
        // source.
        UnmapTree(root);
        root->RemoveChild(root);
        root->m_pendingDelta = 0;
    }
    // A script may have paused the game root.
    r.game.m_state = TS_STATE_ACTIVE;
    IndexMap()[0] = &r.real;
    IndexMap()[1] = &r.game;
}
