// Runtime control and debug output: the game speed, the collector's switches and statistics, an
// instance's alarms, debug text, the developer overlay's switches and the developer commands of
// debug_event; and RegisterMiscFunctions, the table of the whole miscellaneous family.
#include "Files/Function/Function_Clone.h"
#include "Files/Function/Function_Date.h"
#include "Files/Function/Function_Gif.h"
#include "Files/Extension/Extension_Class.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Function/Function_Event.h"
#include "Files/Function/Function_Reflection.h"
#include "Files/Function/Function_Misc.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Debug/Debug_Remote.h"
#include "Files/Function/Function_Debug.h"
#include "Files/Function/Zeph_Functions.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sound/AudioEmitter.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Support/DS_Registry.h"
#include "Files/Support/Support_Format.h"
#include "Files/Time/Time_Source.h"
#include "Files/Timeline/Timeline.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

// Bits use the same layout as g_RunnerOptions.overlayFlags: a bit set here marks that part of the
// overlay as collapsed, whether or not it is shown.
uint32_t g_DebugOverlayCollapsed = 0;
// F_ShowDebugOverlay keeps this within 0.5 to 4.0 and the alpha below within 0.0 to 1.0; a call
// that leaves them out changes neither.
float g_DebugOverlayScale = 1.0f;
float g_DebugOverlayAlpha = 0.8f;
// Written through the keyword table: debug_event("VMTraceOn") sets it and
// debug_event("VMTraceOff") clears it.
bool g_VMTraceRequested = false;

namespace {

// The open bit is bit 30, well away from the low bits that pick single windows, so the overlay can
// be closed while the choice of windows is kept.
constexpr uint32_t kOverlayOpen = 0x40000000u;
constexpr uint32_t kFrameTimeWindow = 0x2u;
constexpr uint32_t kLogWindow = 0x4u;

// Needs the caller's own args and argc, not the PaddedArgs copy: the test against the real argc is
// what tells an argument left out from one that was given. An explicit undefined counts as left
// out too.
bool Defined(RValue* args, int argc, int i) {
    return i < argc && args[i].Kind() != KIND_UNDEFINED;
}

// Frees whatever the result slot held before a new struct is put in it. The pointer returned is
// the struct held by result, so callers fill it in place and have nothing to release themselves.
ZPObjectBase* NewResultStruct(RValue& result) {
    FreeValue(&result);
    NewStructValue(&result);
    return result.pObj;
}

void WriteText(const char* text) {
    ShowDebugText(text ? text : "");
}

} // namespace

// Type 0 takes speed as frames per second, type 1 as microseconds per frame. Any other type leaves
// the timer as it was, unless speed is 0, which is handled before the type is looked at.
ZEPH_BUILTIN(F_GameSetSpeed) {
    PaddedArgs a(argc, args, 2);
    double speed = ArgReal(a, 0);
    int32_t type = ArgInt32(a, 1);
    // Refused before the timer is touched, so the old rate stays in force after the error.
    if (speed < 0) {
        RaiseScriptError("game_set_speed() - game time can't run backwards");
        return;
    }
    // Zero must be caught before the type 1 branch, which divides by speed.
    if (speed == 0)
        g_FrameRateTimer.SetFrameRate(0);
    else if (type == 0)
        g_FrameRateTimer.SetFrameRate(speed);
    else if (type == 1)
        g_FrameRateTimer.SetFrameRate(1000000.0 / speed);
}

ZEPH_BUILTIN(F_GameGetSpeed) {
    PaddedArgs a(argc, args, 1);
    double rate = g_FrameRateTimer.GetTargetRate();
    // A target rate of zero is reported as 0 for both types; without this test the microsecond
    // form below would divide by it.
    if (rate <= 0) {
        AssignReal(&result, 0);
        return;
    }
    // Type 0 returns the rate itself and every other type the frame length in microseconds: at 50
    // frames a second that is 1000000 / 50 = 20000.
    AssignReal(&result, ArgInt32(a, 0) == 0 ? rate : 1000000.0 / rate);
}

ZEPH_BUILTIN(F_GcCollect) {
    // Only raises the request flag; nothing is collected inside this call, so a script can't count
    // on objects being gone when it returns.
    g_GCForce = true;
}
ZEPH_BUILTIN(F_GcEnable) {
    PaddedArgs a(argc, args, 1);
    g_GCActive = ArgBool(a, 0);
}
ZEPH_BUILTIN(F_GcIsEnabled) {
    AssignReal(&result, g_GCActive ? 1 : 0);
}
ZEPH_BUILTIN(F_GcTargetFrameTime) {
    PaddedArgs a(argc, args, 1);
    // Negative times are stored as 0, so gc_get_target_frame_time gives back 0 after a call with
    // -5.
    g_GCTargetFrameTime = std::max<int64_t>(ArgInt64(a, 0), 0);
}
ZEPH_BUILTIN(F_GcGetTargetFrameTime) {
    // The slot is released first because its kind and payload are then overwritten by hand.
    // Writing an int64 keeps the exact stored value, where a real would round beyond 2^53.
    FreeValue(&result);
    result.kind = KIND_INT64;
    result.flags = 0;
    result.v64 = g_GCTargetFrameTime;
}

// Builds a fresh struct on each call. Time and frame figures are passed on as reported, while the
// figures tied to one generation depend on the check below.
ZEPH_BUILTIN(F_GcGetStats) {
    ZPObjectBase* s = NewResultStruct(result);
    GCStats stats = GCGetStats();
    // A generation number outside 0 to GC_GENERATIONS - 1 means the three per-collection figures
    // have no generation to belong to, so they are given as 0. The members are still added, so
    // scripts can read them without testing for them.
    bool valid = stats.generationCollected >= 0 && stats.generationCollected < GC_GENERATIONS;
    AddStructMemberReal(s, "objects_touched", valid ? stats.objectsTouched : 0, 0);
    AddStructMemberReal(s, "objects_collected", valid ? stats.objectsCollected : 0, 0);
    AddStructMemberReal(s, "traversal_time", valid ? static_cast<double>(stats.traversalTime) : 0, 0);
    AddStructMemberReal(s, "collection_time", static_cast<double>(stats.collectionTime), 0);
    AddStructMemberReal(s, "gc_frame", stats.gcFrame, 0);
    // Taken from g_GCLastCollected and not from stats.generationCollected, so this member is not
    // covered by the valid test above.
    AddStructMemberReal(s, "generation_collected", g_GCLastCollected, 0);
    AddStructMemberReal(s, "num_generations", stats.numGenerations, 0);
    RValue array{};
    array.kind = KIND_ARRAY;
    array.pArray = NewArrayRecord();
    for (int32_t i = GC_GENERATIONS - 1; i >= 0; --i) { // the highest index first sizes the array once
        RValue n;
        InitReal(&n, stats.objectsInGeneration[i]);
        SetArrayElement(&array, &n, nullptr, i);
    }
    AddStructMemberValue(s, "num_objects_in_generation", &array, 0);
    // The local value holds the array record made above, so it is released only after the struct
    // member has been added.
    FreeValue(&array);
}

namespace {
// The caller as an instance; a struct as self has no alarms.
CInstance* CallingInstance(CInstance* self) {
    ZPObjectBase* o = SelfObject(self);
    // SelfObject gives the object behind self, and its kind decides: only a real instance is
    // passed on, and a null object gives null. Both alarm builtins rely on this before they touch
    // alarm storage.
    return o && o->Kind() == OBJECT_KIND_INSTANCE ? self : nullptr;
}
} // namespace

ZEPH_BUILTIN(F_AlarmGet) {
    PaddedArgs a(argc, args, 1);
    int32_t index = ArgInt32(a, 0);
    CInstance* inst = CallingInstance(self);
    // A caller that is not an instance gets -1 instead of an error.
    AssignReal(&result, inst ? inst->GetAlarm(index) : -1);
}
ZEPH_BUILTIN(F_AlarmSet) {
    PaddedArgs a(argc, args, 2);
    int32_t index = ArgInt32(a, 0);
    int32_t value = ArgInt32(a, 1);
    // Without a calling instance the call does nothing, though both arguments have been read and
    // converted by then.
    if (CInstance* inst = CallingInstance(self)) inst->SetAlarm(index, value);
}

// Fills the placeholders of a format string from an array of values and writes the text out. Both
// argument kinds are checked first, because the code below reads them as a string and an array
// without testing again.
ZEPH_BUILTIN(F_ShowDebugMessageExt) {
    PaddedArgs a(argc, args, 2);
    if (a.get()[0].Kind() != KIND_STRING) {
        RaiseScriptError("string_build_ext :: argument 0 is not a string");
        return;
    }
    if (a.get()[1].Kind() != KIND_ARRAY) {
        RaiseScriptError("string_build_ext :: argument 1 is not an array");
        return;
    }
    RValueArray* array = ArgArray(a, 1, false);
    // A null array counts as empty, so the format is still written, with no values to fill in.
    int32_t n = array ? array->Length() : 0;
    std::vector<std::string> texts;
    for (int32_t i = 0; i < n; ++i) {
        // Each item is handed over as a one-element argument list, hence index 0. The text is
        // copied into a std::string, so it no longer depends on the pointer ArgString returned.
        const char* t = ArgString(array->Item(i), 0);
        // A null text becomes an empty entry instead of being skipped; skipping it would shift
        // every later value to the wrong placeholder.
        texts.emplace_back(t ? t : "");
    }
    // Pointers are gathered only once texts is complete. Taking them in the loop above would leave
    // some dangling, since a growing vector moves its strings and short ones keep their characters
    // inside the object. texts must outlive the FormatPlaceholders call.
    std::vector<const char*> ptrs;
    for (const std::string& t : texts)
        ptrs.push_back(t.c_str());
    WriteText(FormatPlaceholders(ValueStringText(&a.get()[0]), ptrs.data(), n).c_str());
}

// Opens or closes the overlay, then applies up to three optional arguments: collapsed, scale and
// alpha. The optional ones are read from the raw args, so those left out keep their settings.
ZEPH_BUILTIN(F_ShowDebugOverlay) {
    PaddedArgs a(argc, args, 1);
    uint32_t& shown = g_RunnerOptions.overlayFlags;
    // Opening also turns on the frame time window and marks it collapsed; the second argument is
    // applied afterwards and can undo that.
    if (ArgBool(a, 0)) {
        shown |= kOverlayOpen | kFrameTimeWindow;
        g_DebugOverlayCollapsed |= kOverlayOpen | kFrameTimeWindow;
    } else {
        // Only the open bit is cleared. The window bits stay set, so the same windows are there
        // when the overlay is opened again.
        shown &= ~kOverlayOpen;
    }
    if (Defined(args, argc, 1)) {
        if (ArgBool(args, 1))
            g_DebugOverlayCollapsed |= kOverlayOpen | kFrameTimeWindow;
        else
            g_DebugOverlayCollapsed &= ~kFrameTimeWindow;
    }
    // A scale or alpha that is not a number leaves the one there was (the overlay would vanish).
    auto within = [](float value, float least, float most, float& setting) {
        // The NaN test is needed because std::clamp compares with < and every comparison with NaN
        // is false, so NaN would pass straight through. Other values are pulled to the nearest
        // limit: a scale of 10 becomes 4.0 and 0.1 becomes 0.5.
        if (!std::isnan(value)) setting = std::clamp(value, least, most);
    };
    if (Defined(args, argc, 2)) within(ArgFloat(args, 2), 0.5f, 4.0f, g_DebugOverlayScale);
    if (Defined(args, argc, 3)) within(ArgFloat(args, 3), 0.0f, 1.0f, g_DebugOverlayAlpha);
}

ZEPH_BUILTIN(F_IsDebugOverlayOpen) {
    AssignBool(&result, (g_RunnerOptions.overlayFlags & kOverlayOpen) ? 1 : 0);
}

ZEPH_BUILTIN(F_ShowDebugLog) {
    PaddedArgs a(argc, args, 1);
    // The log lives inside the overlay, so both bits go together: showing the log opens the
    // overlay, and hiding it closes the overlay as well.
    if (ArgBool(a, 0))
        g_RunnerOptions.overlayFlags |= kOverlayOpen | kLogWindow;
    else
        g_RunnerOptions.overlayFlags &= ~(kOverlayOpen | kLogWindow);
}

namespace {

// One row of the resource report. A row whose count is null has no index or size figures and no
// line of its own; ResourceCounts gives it a Count member only.
struct Counted {
    const char* prefix; // member names: <prefix>Count, <prefix>MaxIndex, <prefix>ArrayAllocatedSize
    const char* line;   // console line
    int32_t (*count)(int32_t* maxIndex, int32_t* allocated);
};

// Used entries, the highest index in use and the size of a table known by its size and test.
int32_t CountTable(int32_t size, bool (*exists)(int32_t), int32_t* maxIndex, int32_t* allocated) {
    int32_t n = 0;
    *maxIndex = -1;
    *allocated = size;
    for (int32_t i = 0; i < size; ++i)
        if (exists(i)) {
            ++n;
            *maxIndex = i;
        }
    return n;
}
int32_t CountParticleSystems(int32_t* maxIndex, int32_t* allocated) {
    return CountTable(ParticleSystem_TableSize(), ParticleSystem_Exists, maxIndex, allocated);
}
int32_t CountParticleTypes(int32_t* maxIndex, int32_t* allocated) {
    return CountTable(ParticleType_TableSize(), ParticleType_Exists, maxIndex, allocated);
}

// Fills the struct in every case; silent holds back only the console lines. Member names are built
// from the row's prefix, so changing a prefix changes what scripts have to read.
void ResourceCounts(ZPObjectBase* s, bool silent) {
    static const Counted kTables[] = {
        {"list", "DS Lists: %d (Max Index %d Allocated Size %d)\n", DS_CountLiveLists},
        {"map", "DS Maps: %d (Max Index %d Allocated Size %d)\n", DS_CountLiveMaps},
        {"queue", "DS Queues: %d (Max Index %d Allocated Size %d)\n", DS_CountLiveQueues},
        {"grid", "DS Grids: %d (Max Index %d Allocated Size %d)\n", DS_CountLiveGrids},
        {"priority", "DS Priority: %d (Max Index %d Allocated Size %d)\n", DS_CountLivePriorities},
        {"stack", "DS Stacks: %d (Max Index %d Allocated Size %d)\n", DS_CountLiveStacks},
        {"mpGrid", "MPGrids : %d (Max Index %d Allocated Size %d)\n", MPGrid_Count},
        {"buffer", "Buffers : %d (Max Index %d Allocated Size %d)\n", Buffer_CountLive},
        {"surface", nullptr, nullptr},
        {"audioEmitter", "Audio Emitters : %d (Max Index %d Allocated Size %d)\n", AudioEmitters_Count},
        {"partSystem", "Particle Systems : %d (Max Index %d Allocated Size %d)\n", CountParticleSystems},
        {"partEmitter", nullptr, nullptr},
        {"partType", "Particle Types : %d (Max Index %d Allocated Size %d)\n", CountParticleTypes},
    };
    if (!silent) DebugConsole->Output("Resource Counts\n");
    for (const Counted& t : kTables) {
        std::string p = t.prefix;
        if (!t.count) {
            // Rows without a counter are told apart by prefix, and anything but "surface" is taken
            // for particle emitters. Another row of this sort needs its own case here.
            int32_t n = p == "surface" ? GR_Surface_Count() : Particles_LiveEmitterCount();
            AddStructMemberReal(s, (p + "Count").c_str(), n, 0);
            continue;
        }
        int32_t maxIndex = -1, allocated = 0;
        int32_t n = t.count(&maxIndex, &allocated);
        AddStructMemberReal(s, (p + "Count").c_str(), n, 0);
        AddStructMemberReal(s, (p + "MaxIndex").c_str(), maxIndex, 0);
        AddStructMemberReal(s, (p + "ArrayAllocatedSize").c_str(), allocated, 0);
        // The row's line must take three integers in this order: count, highest index, allocated
        // size.
        if (!silent) DebugConsole->Output(t.line, n, maxIndex, allocated);
    }
    struct Plain {
        const char* member;
        const char* line;
        int32_t value;
    };
    // Not static, unlike kTables: these rows hold the counts themselves, which have to be read
    // anew on every call, while kTables holds only function pointers.
    const Plain kPlain[] = {
        {"timeSourceCount", "Time Sources: %d\n", TimeSource_LiveCount()},
        {"spriteCount", "Sprites: %d\n", Sprite_CountExisting()},
        {"pathCount", "Paths: %d\n", Path_Count()},
        {"fontCount", "Fonts: %d\n", Font_CountLive()},
        {"roomCount", "Rooms: %d\n", Room_CountExisting()},
        {"timelineCount", "Timelines: %d\n", TimeLine_CountExisting()},
    };
    for (const Plain& p : kPlain)
        AddStructMemberReal(s, p.member, p.value, 0);
    if (!silent) {
        // Surfaces and emitters have a null line in kTables, so the loop above printed nothing for
        // them and their console lines are written here.
        DebugConsole->Output("Surfaces: %d\n", GR_Surface_Count());
        DebugConsole->Output("Particle Emitters: %d\n", Particles_LiveEmitterCount());
        for (const Plain& p : kPlain)
            DebugConsole->Output(p.line, p.value);
    }
    // With no current room the instanceCount member is left out, not set to 0.
    if (Run_CurrentRoom) {
        AddStructMemberReal(s, "instanceCount", Run_CurrentRoom->active.count, 0);
        if (!silent) DebugConsole->Output("Instances: %d\n", Run_CurrentRoom->active.count);
    }
}

void DumpInstances() {
    if (!Run_CurrentRoom) return;
    int32_t n = 0;
    // n is the position in the room's active list, counting from 0, and not an instance id. It
    // also advances past instances without a known object, so the numbers have no gaps.
    for (CInstance* i = Run_CurrentRoom->active.first; i; i = i->roomNext, ++n) {
        if (i->object && i->object->name)
            DebugConsole->Output("Instance %d of type %s\n", n, i->object->name);
        else
            DebugConsole->Output("Instance %d of unknown type \n", n);
    }
}

// Carries the target struct through the untyped user pointer. AddMemoryMember casts back to
// exactly this type, so whatever is passed along with it must be a MemoryMembers.
struct MemoryMembers {
    ZPObjectBase* target;
};

void AddMemoryMember(void* user, const char* key, uint64_t value) {
    AddStructMemberInt64(static_cast<MemoryMembers*>(user)->target, key, static_cast<int64_t>(value), 0);
}

// Private (anonymous, resident) bytes of the process, from /proc; -1 when unreadable.
int64_t ProcessPrivateBytes() {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    // Stays -1 if no line matches, which then becomes the unreadable result.
    int64_t kb = -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "RssAnon: %lld kB", reinterpret_cast<long long*>(&kb)) == 1) break;
    fclose(f);
    // The file gives kilobytes and callers get bytes: 2048 becomes 2097152. The test comes first
    // so that -1 is not scaled to -1024.
    return kb < 0 ? -1 : kb * 1024;
}

enum class Command { DumpMemory, Ignored, Switch, ResourceCounts, DumpInstances, GetUsedMem };

// Matching is case-sensitive and the first row that fits wins. Where n is shorter than the text, a
// shortened command is enough: "DumpMe" already selects DumpMemory. A new row must not begin with
// the compared characters of an earlier one, or it is never reached.
struct Keyword {
    const char* text;
    size_t n; // characters compared: a command that begins with them matches
    Command command;
    // Null in a Switch row means the command is recognised but changes nothing, as with
    // gg_callback and glDebug.
    bool* flag = nullptr; // Command::Switch: the developer switch and the value it gets
    bool value = false;
};

// Ending the process ("CrashNow") or trapping on every later error ("BreakOnError") would lose the
// player's game: those two are logged and ignored.
const Keyword kKeywords[] = {
    {"DumpMemory", 6, Command::DumpMemory},
    {"CrashNow", 8, Command::Ignored},
    {"gg_callback", 11, Command::Switch},
    {"glDebug", 7, Command::Switch},
    {"VMTraceOn", 9, Command::Switch, &g_VMTraceRequested, true},
    {"VMTraceOff", 10, Command::Switch, &g_VMTraceRequested, false},
    {"VMBadRefsIgnore", 15, Command::Switch, &g_VMBadRefsIgnore, true},
    {"VMBadRefsCrash", 14, Command::Switch, &g_VMBadRefsIgnore, false},
    {"MultithreadGCOn", 15, Command::Switch, &g_GCMultithread, true},
    {"MultithreadGCOff", 15, Command::Switch, &g_GCMultithread, false},
    {"OutputDebugOn", 13, Command::Switch, &g_OutputDebugString, true},
    {"OutputDebugOff", 14, Command::Switch, &g_OutputDebugString, false},
    {"BreakOnError", 12, Command::Ignored},
    {"ResourceCounts", 14, Command::ResourceCounts},
    {"DumpInstances", 10, Command::DumpInstances},
    {"GetUsedMem", 10, Command::GetUsedMem},
};

} // namespace

// Runs one developer command and returns a struct. The struct is made before the command is looked
// up, so an unknown command, or one that reports nothing, returns it empty.
ZEPH_BUILTIN(F_DebugEvent) {
    PaddedArgs a(argc, args, 1);
    ZPObjectBase* s = NewResultStruct(result);
    const char* text = ArgString(a, 0);
    std::string command = text ? text : "";
    // The second argument is optional and is looked at only when exactly two were passed;
    // otherwise the command prints its output.
    bool silent = argc == 2 && ArgBool(args, 1);
    const Keyword* match = nullptr;
    for (const Keyword& k : kKeywords)
        if (strncmp(command.c_str(), k.text, k.n) == 0) {
            match = &k;
            break;
        }
    // The debugger's tool shows every command given, acted on or not (the marker is added after it).
    struct Marker {
        // The destructor adds the marker, so it happens on every way out, including the early
        // return for an unknown command. It holds a reference, so command has to be declared
        // before it and thus be destroyed after it. The text goes through "%s" so that a percent
        // sign in it is not read as a format.
        const std::string& text;
        ~Marker() { Debug_AddMarker(1, "%s", text.c_str()); }
    } marker{command};
    if (!match) return;
    switch (match->command) {
    case Command::DumpMemory: {
        MemoryMembers m{s};
        MemDumpStats(AddMemoryMember, &m, silent);
        break;
    }
    case Command::Ignored:
        DebugConsolePrintf("debug_event: \"%s\" is ignored by this runner\n", match->text);
        break;
    case Command::Switch:
        // The null test covers the rows that name no switch.
        if (match->flag) *match->flag = match->value;
        break;
    case Command::ResourceCounts:
        ResourceCounts(s, silent);
        break;
    case Command::DumpInstances:
        DumpInstances();
        break;
    case Command::GetUsedMem:
        // Always adds the member; usedMem is -1 when the figure could not be read.
        AddStructMemberInt64(s, "usedMem", ProcessPrivateBytes(), 0);
        break;
    }
}

namespace {

// Each row gives the script name, the function and the argument count. show_debug_overlay and
// debug_event are entered with -1 and look at argc themselves to see which optional arguments
// came. Several names share one function: variable_instance_get, variable_struct_get and
// struct_get all run F_VariableGet, so a change there reaches all three.
const FamilyRow kMiscRows[] = {
    {"event_inherited", F_EventInherited, 0},
    {"event_perform", F_EventPerform, 2},
    {"event_perform_async", F_EventPerformAsync, 2},
    {"event_user", F_EventUser, 1},
    {"event_perform_object", F_EventPerformObject, 3},
    {"external_define", F_ExternalDefine, -1},
    {"external_call", F_ExternalCall, -1},
    {"external_free", F_ExternalFree, 1},
    {"window_handle", F_WindowHandle, 0},
    {"window_device", F_WindowDevice, 0},
    {"show_debug_message", F_ShowDebugMessage, -1},
    {"show_debug_message_ext", F_ShowDebugMessageExt, 2},
    {"show_debug_overlay", F_ShowDebugOverlay, -1},
    {"is_debug_overlay_open", F_IsDebugOverlayOpen, 0},
    {"show_debug_log", F_ShowDebugLog, 1},
    {"debug_event", F_DebugEvent, -1},
    {"debug_get_callstack", F_DebugGetCallstack, 0},
    {"gif_add_surface", F_GifAddSurface, 3},
    {"gif_save", F_GifSave, 2},
    {"gif_save_buffer", F_GifSaveBuffer, 1},
    {"gif_open", F_GifOpen, -1},
    {"alarm_set", F_AlarmSet, 2},
    {"alarm_get", F_AlarmGet, 1},
    {"variable_global_exists", F_VariableGlobalExists, 1},
    {"variable_global_get", F_VariableGlobalGet, 1},
    {"variable_global_set", F_VariableGlobalSet, 2},
    {"variable_instance_exists", F_VariableExists, 2},
    {"variable_instance_get", F_VariableGet, 2},
    {"variable_instance_set", F_VariableSet, 3},
    {"variable_instance_get_names", F_VariableGetNames, 1},
    {"variable_instance_names_count", F_VariableNamesCount, 1},
    {"variable_struct_exists", F_VariableExists, 2},
    {"variable_struct_get", F_VariableGet, 2},
    {"variable_struct_set", F_VariableSet, 3},
    {"variable_struct_set_pre", F_VariableSetPre, 3},
    {"variable_struct_set_post", F_VariableSetPost, 3},
    {"variable_struct_get_names", F_VariableGetNames, 1},
    {"variable_struct_names_count", F_VariableNamesCount, 1},
    {"variable_struct_remove", F_VariableRemove, 2},
    {"variable_clone", F_VariableClone, -1},
    {"variable_get_hash", F_VariableGetHash, 1},
    {"struct_exists", F_VariableExists, 2},
    {"struct_get", F_VariableGet, 2},
    {"struct_get_from_hash", F_StructGetFromHash, 2},
    {"struct_set", F_VariableSet, 3},
    {"struct_set_from_hash", F_StructSetFromHash, 3},
    {"struct_get_names", F_VariableGetNames, 1},
    {"struct_names_count", F_VariableNamesCount, 1},
    {"struct_remove", F_VariableRemove, 2},
    {"struct_foreach", F_StructForeach, 2},
    {"static_get", F_StaticGet, 1},
    {"static_set", F_StaticSet, 2},
    {"gc_collect", F_GcCollect, 0},
    {"gc_enable", F_GcEnable, 1},
    {"gc_is_enabled", F_GcIsEnabled, 0},
    {"gc_get_stats", F_GcGetStats, 0},
    {"gc_target_frame_time", F_GcTargetFrameTime, 1},
    {"gc_get_target_frame_time", F_GcGetTargetFrameTime, 1},
    {"clipboard_has_text", F_ClipboardHasText, 0},
    {"clipboard_set_text", F_ClipboardSetText, 1},
    {"clipboard_get_text", F_ClipboardGetText, 0},
    {"date_current_datetime", F_DateCurrentDatetime, 0},
    {"date_create_datetime", F_DateCreateDatetime, 6},
    {"date_valid_datetime", F_DateValidDatetime, 6},
    {"date_inc_year", F_DateIncYear, 2},
    {"date_inc_month", F_DateIncMonth, 2},
    {"date_inc_week", F_DateIncWeek, 2},
    {"date_inc_day", F_DateIncDay, 2},
    {"date_inc_hour", F_DateIncHour, 2},
    {"date_inc_minute", F_DateIncMinute, 2},
    {"date_inc_second", F_DateIncSecond, 2},
    {"date_get_year", F_DateGetYear, 1},
    {"date_get_month", F_DateGetMonth, 1},
    {"date_get_week", F_DateGetWeek, 1},
    {"date_get_day", F_DateGetDay, 1},
    {"date_get_hour", F_DateGetHour, 1},
    {"date_get_minute", F_DateGetMinute, 1},
    {"date_get_second", F_DateGetSecond, 1},
    {"date_get_weekday", F_DateGetWeekday, 1},
    {"date_get_day_of_year", F_DateGetDayOfYear, 1},
    {"date_get_hour_of_year", F_DateGetHourOfYear, 1},
    {"date_get_minute_of_year", F_DateGetMinuteOfYear, 1},
    {"date_get_second_of_year", F_DateGetSecondOfYear, 1},
    {"date_year_span", F_DateYearSpan, 2},
    {"date_month_span", F_DateMonthSpan, 2},
    {"date_week_span", F_DateWeekSpan, 2},
    {"date_day_span", F_DateDaySpan, 2},
    {"date_hour_span", F_DateHourSpan, 2},
    {"date_minute_span", F_DateMinuteSpan, 2},
    {"date_second_span", F_DateSecondSpan, 2},
    {"date_compare_datetime", F_DateCompareDatetime, 2},
    {"date_compare_date", F_DateCompareDate, 2},
    {"date_compare_time", F_DateCompareTime, 2},
    {"date_date_of", F_DateDateOf, 1},
    {"date_time_of", F_DateTimeOf, 1},
    {"date_datetime_string", F_DateDatetimeString, 1},
    {"date_date_string", F_DateDateString, 1},
    {"date_time_string", F_DateTimeString, 1},
    {"date_days_in_month", F_DateDaysInMonth, 1},
    {"date_days_in_year", F_DateDaysInYear, 1},
    {"date_leap_year", F_DateLeapYear, 1},
    {"date_is_today", F_DateIsToday, 1},
    {"date_set_timezone", F_DateSetTimezone, 1},
    {"date_get_timezone", F_DateGetTimezone, 0},
    {"game_set_speed", F_GameSetSpeed, 2},
    {"game_get_speed", F_GameGetSpeed, 2},
    {"extension_exists", F_ExtensionExists, 1},
    {"extension_get_version", F_ExtensionGetVersion, 1},
    {"extension_get_options", F_ExtensionGetOptions, 1},
    {"extension_get_option_count", F_ExtensionGetOptionCount, 1},
    {"extension_get_option_names", F_ExtensionGetOptionNames, 1},
    {"extension_get_option_value", F_ExtensionGetOptionValue, 2},
};

} // namespace

void RegisterMiscFunctions() {
    // The array is passed whole with no separate count, so a new builtin of this family needs only
    // its row in kMiscRows.
    AddFamilyRows(kMiscRows);
    Extension_InstallHooks(); // calls in the extension index space reach the bound libraries
}
