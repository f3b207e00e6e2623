/*
 * Times nested sections on a clock that leaves out the cost of opening them, and adds the results
 * up in a tree that lasts over many frames. BeginFrame sets ProfilerActive and clears the stack;
 * until EndFrame, BeginSection goes down one tree level and EndSection comes back up, adding the
 * call and its time. Tree, stack and totals live in the one State s. Dump reads the totals and
 * leaves them, while WriteToBuffer sends and then clears them, so a later report covers only the
 * frames after it. Init must run first, as it makes the root node.
 */
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Function/Zeph_Functions.h"
#include "Files/IO/FileName.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Frame.h"
#include "Platform/FileOps.h"
#include "Platform/Sandbox.h"
#include "Platform/Timing.h"
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

bool ProfilerActive = false;

namespace {
// A caller that keeps a builtin's kernel (see g_BuiltinCallsVersion) keeps none while builtin calls are
// counted: the profiler starting or stopping changes what such a call runs.
void SetProfilerActive(bool active) {
    // Only a real change is passed on: BeginFrame calls this every frame, and kept kernels must
    // not be dropped each time.
    if (ProfilerActive == active) return;
    ProfilerActive = active;
    BuiltinCallsChanged();
}
} // namespace
uint64_t ProfilerLastFrameOverhead = 0;
uint64_t (*g_ProfilerClock)() = nullptr;

namespace {
// Indexed by ProfilerSection, so the order must follow the enum; a name out of place would label
// another phase's times.
const char* const kPhaseNames[PS_Count] = {"HandleCollision",
                                           "Collision_Instance",
                                           "Compute_BoundingBox",
                                           "PreciseCollision",
                                           "HandleStep",
                                           "HandleInstanceMovement",
                                           "PhysicsWorldUpdate",
                                           "UpdateActiveLists",
                                           "HandleAlarm",
                                           "HandleMouse",
                                           "HandleOther",
                                           "ParticleSystem_UpdateAll",
                                           "DrawRoom",
                                           "DrawTheRoom",
                                           "GraphicsFlush",
                                           "SpriteDraw",
                                           "SpriteDrawSimple",
                                           "SoundTick",
                                           "ProcessMessages",
                                           "Mainloop_Process",
                                           "RoomSpeedSync",
                                           "DoAStep",
                                           "RoundTrip",
                                           "ProfileCode",
                                           "TickDebugger",
                                           "Start_Frame",
                                           "End_Frame"};

// Indexed by GetOSType's value in Dump, whose bound of 19 is the number of names here: change both
// together.
const char* const kOSNames[] = {"Win32",   "MacOSX", "PSP",          "iOS",        "Android",
                                "Symbian", "Linux",  "WindowsPhone", "Tizen",      "Windows8Native",
                                "WiiU",    "3DS",    "PSVita",       "BB10",       "PS4",
                                "XboxOne", "PS3",    "Xbox360",      "Windows UWP"};

// Init and Shutdown replace the whole struct, so a new field needs only its default here to be
// reset with the rest.
struct State {
    // Microseconds spent inside BeginSection since the frame began; subtracting it from the clock
    // gives the time the sections are measured on.
    uint64_t overhead = 0;
    std::vector<ProfileStackEntry> stack;
    std::vector<ProfileNode> nodes;
    bool initialised = false, enabled = false, suspended = false, inFrame = false, dumpRequested = false;
    bool dumpInSaveArea = false; // the report goes into the save folder
    std::string dumpPath;
    uint64_t lastDumpTime = 0;
    std::vector<std::string> codeNames;
    bool codeNamesBuilt = false;
    int32_t dumpInterval = 0;
    int32_t frameCount = 0;
    // Raw clock value at the frame's start; 0 means the frame before was not profiled, so there is
    // no interval to add.
    uint64_t frameStart = 0;
    uint64_t totalFrameTime = 0;
    uint64_t totalFrameInterval = 0;
    uint64_t bodyStart = 0;
    uint64_t totalBodyTime = 0;
    // Index of the node that gets the next section as its child: the node of the stack's top
    // entry, or the root 0.
    int32_t current = 0;
};
State s;

uint64_t Now() {
    return g_ProfilerClock ? g_ProfilerClock() : static_cast<uint64_t>(GetTimeMicros());
}

// Node 0 is the root. Its key 0 is also that of builtin 0, so it is told apart by its position
// alone. The stack goes too, because its entries hold indices into the old nodes.
void ResetTree() {
    s.stack.clear();
    s.nodes.clear();
    s.nodes.push_back(ProfileNode{0, 0, 0, -1, -1});
    s.current = 0;
}

// Looks through the current node's children only, so the same section under two parents has two
// nodes. Kind 6 with id 21 gives key 0x60000015.
int32_t FindOrAddChild(int32_t kind, int32_t id) {
    uint32_t key = (static_cast<uint32_t>(kind) << 28) | (static_cast<uint32_t>(id) & 0x0FFFFFFFu);
    int32_t last = -1;
    for (int32_t n = s.nodes[s.current].firstChild; n != -1; n = s.nodes[n].nextSibling) {
        if (s.nodes[n].key == key) return n;
        last = n;
    }
    int32_t index = static_cast<int32_t>(s.nodes.size());
    // This may move the vector's storage, which is why nodes are linked by index and the link is
    // written only afterwards.
    s.nodes.push_back(ProfileNode{key, 0, 0, -1, -1});
    if (last == -1)
        s.nodes[s.current].firstChild = index;
    else
        s.nodes[last].nextSibling = index;
    return index;
}

// Ends the innermost section; returns false with an empty stack (the runner never issues that).
bool PopSection(uint64_t now) {
    if (s.stack.empty()) return false;
    ProfileStackEntry e = s.stack.back();
    s.stack.pop_back();
    // Both ends are on the overhead-free clock. Opened from 100 to 103, a section has overhead 3
    // and start 100; if a nested one costs 5 to open, overhead is 8, and ending at 150 gives 150 -
    // 8 - 100 = 42. The nested section's own running time stays included.
    uint32_t elapsed = static_cast<uint32_t>(now - s.overhead - e.start);
    ProfileNode& node = s.nodes[e.node];
    node.calls += 1;
    node.time += elapsed;
    s.current = s.stack.empty() ? 0 : s.stack.back().node;
    return true;
}

// Runs at the first Dump, and the table is then kept until Init or Shutdown replaces the state.
void BuildCodeNames() {
    s.codeNames.clear();
    for (CCode* c = g_FirstCode; c; c = c->m_next) {
        // The upper limit also bounds the resize below, since the table is as long as the highest
        // index taken.
        if (c->m_codeIndex < 0 || c->m_codeIndex >= (1 << 24)) continue;
        if (static_cast<size_t>(c->m_codeIndex) >= s.codeNames.size()) s.codeNames.resize(c->m_codeIndex + 1);
        s.codeNames[c->m_codeIndex] = c->m_name ? c->m_name : "";
    }
    s.codeNamesBuilt = true;
}

// A negative id lost its top bits in the key: -1 comes back as 0x0FFFFFFF, which the range tests
// turn into a placeholder.
std::string SectionName(uint32_t key) {
    int32_t kind = static_cast<int32_t>(key >> 28);
    int32_t id = static_cast<int32_t>(key & 0x0FFFFFFFu);
    if (kind == PROFILE_PHASE) {
        char text[256];
        snprintf(text, sizeof text, "[%s]", Profiler_PhaseName(id));
        return text;
    }
    if (kind == PROFILE_CODE) {
        if (static_cast<size_t>(id) < s.codeNames.size() && !s.codeNames[id].empty()) return s.codeNames[id];
        return "<?>";
    }
    if (kind == PROFILE_BUILTIN && id < g_BuiltinFunctionCount && g_BuiltinFunctions &&
        g_BuiltinFunctions[id].name)
        return g_BuiltinFunctions[id].name;
    return "<?>";
}

// One report line: at most 1021 characters, then CR LF (the report is a Windows-style text file).
void Line(FILE* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Line(FILE* f, const char* format, ...) {
    char text[1022];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    std::string out;
    for (const char* p = text; *p; ++p) {
        // A newline inside the text gets its own CR, as the file is opened in binary mode and
        // nothing else adds one.
        if (*p == '\n') out += '\r';
        out += *p;
    }
    out += "\r\n";
    fwrite(out.data(), 1, out.size(), f);
}

void WriteU32(IBuffer* b, uint32_t v) {
    b->WriteRaw(&v, 4, 1);
}
void WriteS32(IBuffer* b, int32_t v) {
    b->WriteRaw(&v, 4, 1);
}
void WriteF32(IBuffer* b, float v) {
    b->WriteRaw(&v, 4, 1);
}
} // namespace

const char* Profiler_PhaseName(int32_t id) {
    return id >= 0 && id < PS_Count ? kPhaseNames[id] : "?";
}

// A null or empty path leaves the profiler set up but disabled until SetEnabled. With a path it is
// enabled at once, and dumpSeconds of 0 or less means no periodic reports.
void CProfiler::Init(const char* dumpPath, int32_t dumpSeconds) {
    s = State{};
    s.initialised = true;
    s.dumpRequested = dumpPath && *dumpPath;
    s.dumpInterval = dumpSeconds;
    s.stack.reserve(10);
    s.nodes.reserve(128);
    // The flag lives outside s, so replacing the state has not cleared it.
    SetProfilerActive(false);
    ResetTree();
    if (s.dumpRequested) {
        s.enabled = true;
        // No folder in the name: resolve it against the save folder, and have Dump create that
        // folder.
        if (GetPathPrefix(dumpPath, false).empty()) {
            char resolved[1024];
            ResolveSavePath(resolved, sizeof resolved, dumpPath);
            s.dumpPath = resolved;
            s.dumpInSaveArea = true;
        } else {
            s.dumpPath = dumpPath;
        }
    }
}

// Leaves the tree without even a root, so the flag must drop as well to keep callers out of
// BeginSection. The dump path is lost here, so DumpAtExit has to come before.
void CProfiler::Shutdown() {
    if (!s.initialised) return;
    s = State{};
    SetProfilerActive(false);
}

// Switching off works at once, even within a frame, and EndFrame then does not count that frame.
// Switching on waits for the next BeginFrame.
void CProfiler::SetEnabled(bool enabled) {
    s.enabled = enabled;
    if (!enabled) SetProfilerActive(false);
}

// Kept apart from enabled, so that resuming restores whatever SetEnabled last chose.
void CProfiler::SetSuspended(bool suspended) {
    s.suspended = suspended;
    if (suspended) SetProfilerActive(false);
}

bool CProfiler::IsSuspended() {
    return s.suspended;
}
bool CProfiler::IsEnabled() {
    return s.enabled;
}
bool CProfiler::IsInitialised() {
    return s.initialised;
}

void CProfiler::BeginFrame() {
    if (!s.initialised || !s.enabled || s.suspended) {
        SetProfilerActive(false);
        // Forgets the last start, or the whole pause would be added as one frame interval.
        s.frameStart = 0;
        return;
    }
    SetProfilerActive(true);
    // Must be saved before the reset below, as the frame pacing reads the finished frame's value.
    ProfilerLastFrameOverhead = s.overhead;
    s.inFrame = true;
    s.overhead = 0;
    // Drops sections left open when profiling stopped inside a frame; their nodes stay, without a
    // call for that visit.
    s.stack.clear();
    s.current = 0;
    uint64_t t = Now();
    // Measured from start to start with the overhead left in, unlike the other two totals.
    if (s.frameStart != 0) s.totalFrameInterval += t - s.frameStart;
    s.frameStart = t;
}

void CProfiler::BeginSection(int32_t kind, int32_t id) {
    uint64_t t0 = Now();
    int32_t node = FindOrAddChild(kind, id);
    s.current = node;
    // Pushed with start 0 and filled in after t1, so that the cost of the push counts as overhead
    // too.
    s.stack.push_back(ProfileStackEntry{kind, id, node, 0});
    uint64_t t1 = Now();
    s.overhead += t1 - t0;
    s.stack.back().start = t1 - s.overhead;
}

void CProfiler::EndSection() {
    PopSection(Now());
}

void CProfiler::BeginFrameSection() {
    // Taken before the section opens, on the same clock that EndFrameSection reads. With bodyStart
    // 1000, an overhead that grows from 0 to 40 and an end at 9040, the body counts 8000.
    s.bodyStart = Now() - s.overhead;
    BeginSection(PROFILE_PHASE, PS_DoAStep);
}

void CProfiler::EndFrameSection() {
    // Pops whatever is innermost, so sections opened within the body must have ended by now. An
    // empty stack adds no body time.
    if (!PopSection(Now())) return;
    s.totalBodyTime += Now() - s.overhead - s.bodyStart;
}

void CProfiler::EndFrame() {
    // Cleared even for an unprofiled frame, since WriteToBuffer sends nothing while it is set.
    s.inFrame = false;
    if (!ProfilerActive) return;
    s.frameCount += 1;
    uint64_t t = Now();
    s.totalFrameTime += t - s.overhead - s.frameStart;
    if (s.dumpRequested && s.dumpInterval > 0) {
        // The first profiled frame only starts the interval, so the first report comes after a
        // full one.
        if (s.lastDumpTime == 0) s.lastDumpTime = t;
        // In 64 bits: an interval above 2147 seconds still triggers.
        uint64_t interval = static_cast<uint64_t>(s.dumpInterval) * 1000000ull;
        if (t - s.lastDumpTime > interval) {
            Dump();
            s.lastDumpTime = t;
        }
    }
}

bool CProfiler::Dump() {
    DebugConsole->Output("Dumping profile data to %s\n", s.dumpPath.c_str());
    // A name without a folder goes into the save folder, which a first run has not made yet.
    // A folder the user named is taken as it is.
    if (s.dumpInSaveArea) CreateDirectoryForFile(s.dumpPath.c_str());
    FILE* f = s.dumpPath.empty() ? nullptr : OpenFileUtf8(s.dumpPath.c_str(), "wb");
    if (!f) {
        DebugConsole->Output("...FAILED to open file\n");
        return false;
    }
    if (!s.codeNamesBuilt) BuildCodeNames();

    // One report row: the sum over all nodes with the same key, wherever they hang in the tree. As
    // times include nested sections, the rows can add up to more than the frame.
    struct Merged {
        uint32_t key;
        uint64_t calls, time;
    };
    std::vector<Merged> merged;
    // Starts at 1 because the root's key 0 would be merged into builtin 0.
    for (size_t i = 1; i < s.nodes.size(); ++i) {
        const ProfileNode& n = s.nodes[i];
        auto it = std::find_if(merged.begin(), merged.end(), [&](const Merged& m) { return m.key == n.key; });
        if (it == merged.end())
            merged.push_back(Merged{n.key, n.calls, n.time});
        else
            it->calls += n.calls, it->time += n.time;
    }
    // Longest total first; equal times keep the order in which the sections were first met.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const Merged& a, const Merged& b) { return a.time > b.time; });

    double os = GetOSType();
    int osIndex = static_cast<int>(os);
    const char* osName = osIndex >= 0 && osIndex < 19 ? kOSNames[osIndex] : "?";
    // The newline here plus the one Line adds leave an empty line under the title.
    Line(f, "%s (%s)\n", g_pGameFileName ? g_pGameFileName : "", osName);
    float frames = static_cast<float>(s.frameCount);
    Line(f, "%-30s %d", "Frame Count:", s.frameCount);
    Line(f, "%-30s %d", "Frame total ms:", static_cast<int>(static_cast<float>(s.totalFrameTime) / 1000.0f));
    Line(f, "%-30s %.2f", "Average frame time(ms):",
         static_cast<double>(static_cast<float>(s.totalFrameTime) / 1000.0f / frames));
    Line(f, "%-30s %.2f", "Average step time(ms):",
         static_cast<double>(static_cast<float>(s.totalBodyTime) / 1000.0f / frames));
    Line(f, "%s", "");
    Line(f, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
    for (const Merged& m : merged) {
        // For 48000 microseconds in 120 calls over 60 frames the row shows 0.800 ms per frame,
        // 0.400 ms per call and 2.000 calls per frame.
        float perFrame = static_cast<float>(m.time) / frames * 0.001f;
        // A section that was opened but never ended has a node with no calls.
        float perCall = m.calls ? static_cast<float>(m.time) / static_cast<float>(m.calls) * 0.001f : 0.0f;
        float callsPerFrame = static_cast<float>(m.calls) / frames;
        Line(f, "%-50s %-12.3f %-12.3f %.3f", SectionName(m.key).c_str(), static_cast<double>(perFrame),
             static_cast<double>(perCall), static_cast<double>(callsPerFrame));
    }
    fclose(f);
    return true;
}

// Does not test enabled, so a profiler switched off before the exit still reports what it
// gathered.
void CProfiler::DumpAtExit() {
    if (s.initialised && s.dumpRequested && !s.dumpPath.empty()) Dump();
}

// Sends a lone 0 within a frame or when no frame was counted. Resetting the tree in mid-frame
// would leave the open sections without their nodes.
void CProfiler::WriteToBuffer(IBuffer* b) {
    if (s.inFrame || s.frameCount == 0) {
        WriteS32(b, 0);
        return;
    }
    WriteS32(b, s.frameCount);
    WriteF32(b, static_cast<float>(s.totalFrameTime) / 1000.0f);
    WriteF32(b, static_cast<float>(s.totalBodyTime) / 1000.0f);
    WriteF32(b, static_cast<float>(s.totalFrameInterval) / 1000.0f);
    WriteS32(b, static_cast<int32_t>(s.nodes.size()));
    // The root is sent as well, so the child and sibling indices match the positions in the block.
    for (const ProfileNode& n : s.nodes) {
        uint32_t kind = n.key >> 28, id = n.key & 0x0FFFFFFFu;
        // The block has its own decimal key: phase 21 is sent as 6 * 100000 + 21 = 600021.
        WriteU32(b, kind * 100000u + id);
        WriteU32(b, static_cast<uint32_t>(n.calls));
        WriteU32(b, static_cast<uint32_t>(n.time));
        WriteS32(b, n.firstChild);
        WriteS32(b, n.nextSibling);
    }
    WriteU32(b, 0);
    s.frameCount = 0;
    s.totalFrameTime = s.totalBodyTime = s.totalFrameInterval = 0;
    ResetTree();
}

// The pointer holds only until a new section adds a node or the tree is reset.
const ProfileNode* CProfiler::Nodes(int32_t* count) {
    *count = static_cast<int32_t>(s.nodes.size());
    return s.nodes.data();
}
int32_t CProfiler::FrameCount() {
    return s.frameCount;
}
uint64_t CProfiler::TotalFrameTime() {
    return s.totalFrameTime;
}
uint64_t CProfiler::TotalBodyTime() {
    return s.totalBodyTime;
}
uint64_t CProfiler::TotalFrameInterval() {
    return s.totalFrameInterval;
}
const char* CProfiler::DumpPath() {
    return s.dumpPath.c_str();
}

void Profiler_StartUp(const char* dumpPath, int32_t dumpSeconds) {
    // An earlier Init keeps its settings, and the arguments are then ignored; the hooks are
    // installed either way.
    if (!CProfiler::IsInitialised()) CProfiler::Init(dumpPath, dumpSeconds);
    g_FrameHooks.profilerBeginFrame = CProfiler::BeginFrame;
    g_FrameHooks.profilerEndFrame = CProfiler::EndFrame;
}
