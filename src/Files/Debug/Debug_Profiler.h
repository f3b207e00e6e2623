// The profiler: per-frame tree of nested sections (runner phases, builtins, code units) with call
// counts and microseconds, its "-profiledump" text report and the debugger's binary profile block.
// Everything runs on the main thread. When profiling is off, callers only test ProfilerActive.
#pragma once
#include <cstdint>
#include <string>

class IBuffer;

// Set while the current frame is profiled; callers of the section hooks test it first.
extern bool ProfilerActive;
// The overhead of the previous profiled frame, for the frame pacing.
extern uint64_t ProfilerLastFrameOverhead;
// The profiler's clock in microseconds. null: GetTimeMicros.
extern uint64_t (*g_ProfilerClock)();

enum ProfilerKind : int32_t { PROFILE_BUILTIN = 0, PROFILE_CODE = 1, PROFILE_PHASE = 6 };

// Runner phases (kind 6); the numbers are fixed, the debugger receives them.
enum ProfilerSection : int32_t {
    PS_HandleCollision = 0,
    PS_Collision_Instance,
    PS_Compute_BoundingBox,
    PS_PreciseCollision,
    PS_HandleStep,
    PS_HandleInstanceMovement,
    PS_PhysicsWorldUpdate,
    PS_UpdateActiveLists,
    PS_HandleAlarm,
    PS_HandleMouse,
    PS_HandleOther,
    PS_ParticleSystem_UpdateAll,
    PS_DrawRoom,
    PS_DrawTheRoom,
    PS_GraphicsFlush,
    PS_SpriteDraw,
    PS_SpriteDrawSimple,
    PS_SoundTick,
    PS_ProcessMessages,
    PS_Mainloop_Process,
    PS_RoomSpeedSync,
    PS_DoAStep,
    PS_RoundTrip,
    PS_ProfileCode,
    PS_TickDebugger,
    PS_Start_Frame,
    PS_End_Frame,
    PS_Count
};
const char* Profiler_PhaseName(int32_t id);

struct ProfileStackEntry {
    int32_t kind;
    int32_t id;
    int32_t node;
    uint64_t start;
};

struct ProfileNode {
    uint32_t key; // kind << 28 | id (low 28 bits)
    uint64_t calls;
    uint64_t time;
    int32_t firstChild;
    int32_t nextSibling;
};

class CProfiler {
  public:
    static void Init(const char* dumpPath, int32_t dumpSeconds);
    static void Shutdown();
    static void SetEnabled(bool enabled);
    static void SetSuspended(bool suspended);
    static bool IsSuspended();
    static bool IsEnabled();
    static bool IsInitialised();
    static void BeginFrame();
    static void BeginFrameSection();
    static void EndFrameSection();
    static void EndFrame();
    static void BeginSection(int32_t kind, int32_t id);
    static void EndSection();
    // Writes the report file; false when it could not be opened.
    static bool Dump();
    static void DumpAtExit();
    static void WriteToBuffer(IBuffer* buffer);

    // Read access for tests and the overlay.
    static const ProfileNode* Nodes(int32_t* count);
    static int32_t FrameCount();
    static uint64_t TotalFrameTime();
    static uint64_t TotalBodyTime();
    static uint64_t TotalFrameInterval();
    static const char* DumpPath();
};

// Runs Init from the command line's "-profiledump" settings (Run_Start); installs the frame hooks.
void Profiler_StartUp(const char* dumpPath, int32_t dumpSeconds);

// Brackets a section in a scope when the frame is profiled. Unprofiled (nearly always) it costs a test
// of the flag on entry and of the copy on exit, both predicted not taken.
struct ProfileScope {
    explicit ProfileScope(int32_t kind, int32_t id) : active(ProfilerActive) {
        if (__builtin_expect(active, 0)) CProfiler::BeginSection(kind, id);
    }
    ~ProfileScope() {
        if (__builtin_expect(active, 0) && ProfilerActive) CProfiler::EndSection();
    }
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;
    bool active;
};
