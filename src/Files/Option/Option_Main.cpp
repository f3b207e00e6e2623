#include "Files/Option/Option_Main.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Collision.h"
#include "Files/Run/Run_Body.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include "Platform/Sandbox.h"
#include "Platform/Timing.h"
#include <cstdlib>
#include <cstring>
#include <vector>

GameOptions g_GameOptions;

namespace {
constexpr uint32_t kFlagShowCursor = 1u << 4, kFlagAltEnter = 1u << 9, kFlagFreeze = 1u << 15,
                   kFlagAbortOnAllErrors = 1u << 21, kFlagInclusiveBoxes = 1u << 27,
                   kFlagSandboxOff = 1u << 28, kFlagCopyOnWrite = 1u << 29;

void FreeConstants() {
    GameOptions& o = g_GameOptions;
    for (int32_t i = 0; i < o.constantCount; ++i) {
        MemFree(o.constantNames[i]);
        MemFree(o.constantValues[i]);
    }
    MemFree(o.constantNames);
    MemFree(o.constantValues);
    o.constantNames = o.constantValues = nullptr;
    o.constantCount = 0;
}

char* CopyText(const char* text) {
    if (!text) return nullptr;
    size_t n = strlen(text);
    char* copy = static_cast<char*>(MemAlloc(n + 1, __FILE__, __LINE__, false));
    memcpy(copy, text, n + 1);
    return copy;
}

// The options other areas consult live in their own globals.
void Apply() {
    const GameOptions& o = g_GameOptions;
    g_ErrorsAllFatal = o.abortOnAllErrors;
    g_PauseWhenInactive = o.freezeWhenInactive;
    g_CollisionIntegerMode = o.inclusiveBoundingBoxes;
    Sandbox_SetOff(o.sandboxOff);
}

struct Constant {
    const char* name;
    const char* value;
};

void ReadConstants(FormReader& r, uint64_t at, uint64_t end) {
    uint32_t declared = r.U32(at, "OPTN constant count");
    at += 4;
    // A count larger than the chunk holds is cut to the entries present.
    uint64_t present = end > at ? (end - at) / 8 : 0;
    uint64_t count = declared < present ? declared : present;
    std::vector<Constant> list;
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t nameAt = r.U32(at + 8 * i, "OPTN constant"),
                 valueAt = r.U32(at + 8 * i + 4, "OPTN constant");
        Constant c{nameAt ? r.Text(nameAt, "OPTN constant name") : nullptr,
                   valueAt ? r.Text(valueAt, "OPTN constant value") : nullptr};
        if (!r.ok()) return; // a damaged entry: the options read so far stand
        list.push_back(c);
    }
    GameOptions& o = g_GameOptions;
    int32_t stored = static_cast<int32_t>(list.size());
    auto is = [](const Constant& c, const char* name) { return c.name && strcmp(c.name, name) == 0; };
    for (const Constant& c : list) {
        if (is(c, "@@SleepMargin")) {
            if (!g_RunnerOptions.sleepMarginGiven) // the command line wins
                FramePacing_SleepMargin.store(
                    static_cast<int32_t>(strtol(c.value ? c.value : "", nullptr, 10)));
            --stored;
        } else if (is(c, "@@DrawColour")) {
            o.drawColour = static_cast<uint32_t>(strtoul(c.value ? c.value : "", nullptr, 0));
            --stored;
        }
    }
    FreeConstants();
    if (stored > 0) {
        size_t bytes = sizeof(char*) * static_cast<size_t>(stored);
        o.constantNames = static_cast<char**>(MemAlloc(bytes, __FILE__, __LINE__, true));
        o.constantValues = static_cast<char**>(MemAlloc(bytes, __FILE__, __LINE__, true));
        o.constantCount = stored;
    }
    static const char* const kVersion[4] = {"@@VersionMajor", "@@VersionMinor", "@@VersionBuild",
                                            "@@VersionRevision"};
    int32_t next = 0;
    for (const Constant& c : list) {
        if (is(c, "@@SleepMargin") || is(c, "@@DrawColour")) continue;
        bool version = false;
        for (int k = 0; k < 4; ++k) {
            if (is(c, kVersion[k])) {
                o.version[k] = static_cast<int32_t>(strtol(c.value ? c.value : "", nullptr, 10));
                version = true;
            }
        }
        if (version || next >= o.constantCount) continue;
        o.constantNames[next] = CopyText(c.name);
        o.constantValues[next] = CopyText(c.value);
        ++next;
    }
}

bool Word(FormReader& r, uint64_t base, uint32_t length, uint32_t offset) {
    return offset + 4 <= length && r.U32(base + offset, "OPTN") != 0;
}

bool ReadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize) {
    Options_LoadChunk(payload, length, image, imageSize);
    return true; // the loader does not stop for this chunk
}
} // namespace

void Options_Reset() {
    GameOptions& o = g_GameOptions;
    o.showCursor = true;
    o.windowColour = 0xFFFFFF;
    o.altEnterFullScreen = true;
    o.freezeWhenInactive = false;
    o.abortOnAllErrors = false;
    for (int32_t& v : o.version)
        v = 0;
    FreeConstants();
    g_ErrorsAllFatal = false;
    g_PauseWhenInactive = false;
}

bool Options_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize) {
    FormReader r(image, imageSize);
    uint64_t base = r.OffsetOf(payload);
    uint64_t end = base + length;
    if (length < 4) return true;
    GameOptions& o = g_GameOptions;
    int32_t first = r.S32(base, "OPTN");
    if (first < 0) {
        if (length < 0x40 || r.S32(base + 4, "OPTN") != 2) return false;
        uint32_t flags = r.U32(base + 8, "OPTN");
        o.showCursor = flags & kFlagShowCursor;
        o.altEnterFullScreen = flags & kFlagAltEnter;
        o.freezeWhenInactive = flags & kFlagFreeze;
        o.abortOnAllErrors = flags & kFlagAbortOnAllErrors;
        o.inclusiveBoundingBoxes = flags & kFlagInclusiveBoxes;
        if (!g_RunnerOptions.wallpaper) o.sandboxOff = flags & kFlagSandboxOff;
        g_ArrayCopyOnWrite = (flags & kFlagCopyOnWrite) ? 1 : 0;
        o.windowColour = r.U32(base + 0x14, "OPTN");
        ReadConstants(r, base + 0x3C, end);
    } else {
        o.showCursor = Word(r, base, length, 0x10);
        if (length >= 0x24) o.windowColour = r.U32(base + 0x20, "OPTN");
        o.altEnterFullScreen = Word(r, base, length, 0x3C);
        o.freezeWhenInactive = Word(r, base, length, 0x58);
        o.abortOnAllErrors = Word(r, base, length, 0x80);
        if (length >= 0x90) ReadConstants(r, base + 0x8C, end);
    }
    Apply();
    return true;
}

void Options_Register() {
    GameData_SetChunkReader("OPTN", ReadChunk);
}
