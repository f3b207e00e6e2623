// Time sources: a tree of timers that run a callable after a period, once or repeatedly, counted
// in seconds or in frames. Three built-in roots sit at the top (0: real time, 1: game time, which
// can be paused, 2: real time for call_later); user sources hang below them and carry children
// that follow their start, stop, pause and resume.
#pragma once
#include <cstdint>
#include <vector>
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Value.h"

struct RValueArray;

enum TimeSourceKind : int32_t {
    TS_KIND_STATELESS = 0,
    TS_KIND_STATEFUL = 1,
    TS_KIND_CONFIGURABLE = 2,
    TS_KIND_SELF_DESTRUCTING = 3,
};
enum TimeSourceState : int32_t {
    TS_STATE_INACTIVE = 0,
    TS_STATE_ACTIVE = 1,
    TS_STATE_PAUSED = 2,
    TS_STATE_STOPPED = 3,
};
enum TimeSourceUnits : int32_t { TS_UNITS_SECONDS = 0, TS_UNITS_FRAMES = 1 };

// Handles of time sources are references of this type code.
constexpr int32_t REF_TIME_SOURCE = 0x8000005;

class CTimeSource {
  public:
    CTimeSource(int32_t kind, int32_t index);
    virtual ~CTimeSource(); // deletes all children first
    CTimeSource(const CTimeSource&) = delete;
    CTimeSource& operator=(const CTimeSource&) = delete;

    // Removing the node itself empties its children (a root keeps its place).
    virtual void RemoveChild(CTimeSource* source);
    virtual CTimeSource* GetParentSource(); // a root is its own parent
    virtual void Tick(int64_t delta);
    virtual CTimeSource* FindRunningCallback();
    virtual void MarkForDestruction(bool recursive);

    // Unlinks and deletes the child at position i, or the given child when it is one.
    void DropChildAt(size_t i);
    void DropChild(CTimeSource* source);
    // The children listed, less the places an expiry pass has emptied.
    int32_t ChildCount() const { return static_cast<int32_t>(m_children.size()) - m_holes; }

    int64_t m_pendingDelta = 0;
    // While an expiry pass walks this node's children, a removed child leaves a null in its place,
    // so that the pass reaches each child by position and removes it without a search or a shift;
    // the pass closes the gaps when it ends. Every other walk steps over nulls.
    std::vector<CTimeSource*> m_children;
    int32_t m_holes = 0;
    bool m_inExpiryPass = false;
    int32_t m_kind;
    int32_t m_index;
};

class CStatefulTimeSource : public CTimeSource {
  public:
    CStatefulTimeSource(int32_t kind, int32_t index, int32_t state)
        : CTimeSource(kind, index), m_state(state) {}
    virtual void Start(); // active for itself and every descendant

    int32_t m_state;
};

class TSCallback_GCProxy;

class CConfigurableTimeSource : public CStatefulTimeSource {
  public:
    CConfigurableTimeSource(CTimeSource* parent, int32_t kind);
    ~CConfigurableTimeSource() override;

    void RemoveChild(CTimeSource* source) override;
    CTimeSource* GetParentSource() override { return m_parent; }
    void Tick(int64_t delta) override;
    CTimeSource* FindRunningCallback() override;
    void MarkForDestruction(bool recursive) override;
    void Start() override;
    virtual void Fire();

    // Validates (raising script errors, then storing anyway) and stores the configuration; the
    // source and its descendants become inactive. `args` may be null.
    void Configure(double period, int32_t units, const RValue* callback, const RValue* args, int64_t reps,
                   int32_t expiryType);

    int64_t m_elapsed = 0;
    int64_t m_period = 0;
    bool m_destroyPending = false;
    CTimeSource* m_parent;
    TSCallback_GCProxy* m_callbackHolder = nullptr;
    RValue m_callback;
    RValueArray* m_argArray = nullptr;
    RValue** m_argPointers = nullptr;
    int32_t m_argCount = 0;
    int32_t m_units = TS_UNITS_SECONDS;
    int64_t m_reps = 1;
    int64_t m_repsRemaining = 1;
    int64_t m_repsCompleted = 0;
    int32_t m_expiryType = 1;
    bool m_callbackRunning = false;

  private:
    void ReleaseCallback();
    void ReleaseArguments();
};

// call_later's sources: deleted right after their last firing.
class CSelfDestructingTimeSource : public CConfigurableTimeSource {
  public:
    explicit CSelfDestructingTimeSource(CTimeSource* parent)
        : CConfigurableTimeSource(parent, TS_KIND_SELF_DESTRUCTING) {}
    void Fire() override;
};

// Keeps a source's method callback visible to the collector.
class TSCallback_GCProxy : public ZPObjectBase {
  public:
    explicit TSCallback_GCProxy(const RValue* method);
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free() override;
    void FreeMembersToList(DecrefList* list) override;

    RValue m_method;
};

// The built-in roots.
CTimeSource* TimeSource_Root(int32_t index);
CTimeSource* TimeSource_Find(int32_t index); // the index map (roots 0, 1 and time_source_create's)
bool TimeSource_Exists(int32_t index);
int32_t TimeSource_LiveCount();

// Creation and the operations of the builtins. Failures print on the debug console as the
// builtins' messages say; the index of -1 means failure.
int32_t TimeSource_Create(int32_t parentIndex, double period, int32_t units, const RValue* callback,
                          const RValue* args, int64_t reps, int32_t expiryType);
int32_t TimeSource_CallLater(double period, int32_t units, const RValue* callback, bool loop);
void TimeSource_Start(int32_t index);
void TimeSource_Stop(int32_t index);
void TimeSource_Pause(int32_t index);
void TimeSource_Resume(int32_t index);
void TimeSource_Reset(int32_t index);
void TimeSource_Reconfigure(int32_t index, double period, int32_t units, const RValue* callback,
                            const RValue* args, int64_t reps, int32_t expiryType);
void TimeSource_Destroy(int32_t index, bool tree);
void TimeSource_Cancel(int32_t index); // call_cancel

// Real microseconds since the previous frame, fed to roots 0 and 2 by the frame loop.
void TimeSource_AddRealDelta(int64_t micros);
// The per-frame tick and expiry: the game delta of root 1 is the frame-rate timer's delta.
void HandleTimeSources();
void HandleTimeSourcesWithDelta(int64_t gameDeltaMicros);
// Deletes every user source and clears the roots' state (game end, tests).
void TimeSource_FreeAll();
// "Error: Index %d does not correspond to an existing time source\n" on the debug console.
void TimeSource_IndexError(int32_t index);
