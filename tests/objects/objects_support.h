// Fixtures for the object and instance tests: data files made with the builder (objects, rooms and
// compiled-code names), loaded through the runner's own two passes, and a compiled-script table of
// hand-written event routines that record what runs.
#pragma once
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Register.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Body.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/Variable_Instance.h"
#include "Kilnworks.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "builder/Builder_Objects.h"
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace objects_test {

// The runner made quiet for a test on the main thread: no collector thread, no error dialog, no
// console echo, and no script error left from an earlier test.
inline void QuietRunner() {
    MarkMainThread();
    g_GCHeadless = true;
    g_ErrorDialogOff = true;
    g_ConsoleStdoutOff = true;
    ScriptError_Reset();
}

// The event log: one line per handler run, "<frame>:<event>:<object>[(<defining object>)]:<id>".
inline std::vector<std::string>& Log() {
    static std::vector<std::string> log;
    return log;
}

inline std::string EventShort(int32_t type, int32_t sub) {
    switch (type) {
    case EVENT_CREATE:
        return "Create";
    case EVENT_DESTROY:
        return "Destroy";
    case EVENT_ALARM:
        return "Alarm" + std::to_string(sub);
    case EVENT_STEP:
        return sub == 1 ? "BeginStep" : sub == 2 ? "EndStep" : "Step";
    case EVENT_KEYBOARD:
        return "Key" + std::to_string(sub);
    case EVENT_KEYPRESS:
        return "Press" + std::to_string(sub);
    case EVENT_KEYRELEASE:
        return "Release" + std::to_string(sub);
    case EVENT_DRAW:
        return "Draw";
    case EVENT_CLEANUP:
        return "CleanUp";
    case EVENT_PRECREATE:
        return "PreCreate";
    case EVENT_OTHER:
        switch (sub) {
        case OTHER_GAME_START:
            return "GameStart";
        case OTHER_GAME_END:
            return "GameEnd";
        case OTHER_ROOM_START:
            return "RoomStart";
        case OTHER_ROOM_END:
            return "RoomEnd";
        default:
            return "Other" + std::to_string(sub);
        }
    default:
        return "Event" + std::to_string(type) + "." + std::to_string(sub);
    }
}

// The frame a handler runs in: frames are counted by the frame loop from 1.
inline uint64_t CurrentFrame() {
    return g_FrameTiming.frameCount + 1;
}

inline void Record(CInstance* self) {
    std::string obj = Object_GetName(self->object_index);
    if (g_EventObject != self->object_index) obj += std::string("(") + Object_GetName(g_EventObject) + ")";
    Log().push_back(std::to_string(CurrentFrame()) + ":" + EventShort(g_EventType, g_EventNumber) + ":" +
                    obj + ":" + std::to_string(self->id));
}

// Loads a copy of the bytes through both passes, the way the runner holds its image.
inline bool LoadGame(const std::vector<uint8_t>& bytes) {
    // The built-in variables, as start-up registers them before the data file is read.
    if (g_BuiltinVariableCount == 0) {
        RegisterInstanceVariables();
        RegisterBuiltinVariables();
    }
    uint8_t* image = static_cast<uint8_t*>(MemAlloc(bytes.size() + 128, __FILE__, __LINE__, true));
    memcpy(image, bytes.data(), bytes.size());
    GameData_SetImage(image, bytes.size());
    return GameData_PreScan(image, bytes.size()) && GameData_ProcessChunks(image, bytes.size());
}

// Everything a test leaves behind: rooms, instances, objects, the data image.
inline void ResetWorld() {
    Run_EndGame();
    Run_FreeRoomStates();
    Room_ResetAll();
    InstanceIdMap_DeleteAll();
    Object_FreeAll();
    GameData_Shutdown();
    g_NewRoomRequest = -1;
    g_EventDepth = 0;
    g_ErrorRaised = 0;
}

// A compiled-script table installed for the test's lifetime.
struct CompiledTable {
    std::vector<CompiledScriptEntry> entries;
    NameIdRecord* none[1] = {nullptr};
    CompiledCodeLink link;
    void Install() {
        link.table = entries.data();
        link.compiledScriptCount = static_cast<int32_t>(entries.size());
        link.variableRecords = none;
        link.functionRecords = none;
        g_CompiledMode = true;
        Code_SetCompiledCodeLink(&link);
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> n;
        for (const CompiledScriptEntry& e : entries)
            n.push_back(e.name);
        return n;
    }
};

inline kiln::GameDescription GameWithCode(const std::vector<std::string>& names) {
    kiln::GameDescription g;
    g.name = "ObjectsFixture";
    g.width = 320;
    g.height = 200;
    g.lastInstanceId = 100100;
    for (const std::string& n : names)
        g.code.push_back({n, {}, 0, 0});
    return g;
}

// Loads the objects and one room "rTest" holding the placed instances (the data file naming the
// given code units), and starts that room; false (with the loader's message) when it did not load.
inline bool StartWorld(const std::vector<std::string>& codeNames,
                       const std::vector<kiln::ObjectDesc>& objects,
                       const std::vector<kiln::RoomInstanceDesc>& placed) {
    kiln::WorldDescription w;
    w.objects = objects;
    kiln::RoomDesc r;
    r.name = "rTest";
    r.instances = placed;
    w.rooms = {r};
    kiln::GameDescription g = GameWithCode(codeNames);
    g.roomOrder = {0};
    if (!LoadGame(kiln::BuildDataFile(g, w))) return false;
    g_Running = true;
    g_NewRoomRequest = -1;
    Run_InitSystems();
    return Run_CurrentRoom != nullptr;
}

} // namespace objects_test
