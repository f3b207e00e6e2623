/*
 * Turns requests to change room, restart or end the game into a value in g_NewRoomRequest, which
 * holds a room index or one of the codes -100 (end), -200 (restart) and -400 (stop after an
 * error). Ending first runs the game-end code units, once, and then stores -100. The script
 * builtins are thin wrappers over the same functions that compiled code calls.
 * RegisterGameFunctions adds the builtins, sets the chunk readers, resets the game-wide settings
 * and fills the hooks through which other parts ask about the running game.
 */
#include "Files/Function/Function_Game.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectConvert.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Code/Code_Value.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Background/Background_Main.h"
#include "Files/Debug/Debug_Remote.h"
#include "Files/Room/Room_GameSave.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Body.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_GameChange.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Access.h"
#include "Kilnworks.h"
#include "Platform/MemoryManager.h"
#include "Platform/Paths.h"
#include "Platform/Timing.h"
#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>

extern bool g_GameEndAnnounced;

// The room builtins pass this value on, and RoomGoto sets it back to 0 for each request it
// accepts.
int32_t g_TransitionKind = 0;
// The starting values here and below are set again by RunnerGlobals_Init, so a changed default has
// to be changed in both places.
double g_Score = 0;
double g_Lives = -1;
double g_Health = 100.0;
bool g_ShowScore = true, g_ShowLives = false, g_ShowHealth = false;
bool g_ShowScoreSet = false;
int32_t g_CursorSprite = -1;
int32_t g_ViewCurrent = 0;
int32_t g_GameIdValue = 0;

namespace {
// The reference type the room builtins expect of their argument.
constexpr int32_t kRoomRef = 0x1000003;
constexpr int32_t kBufferRef = 0x8000001;
// True while the game-end units run, so that a unit calling game_end doesn't start the list again.
bool s_GameEndRunning = false;
// A heap copy owned here; GameEndCodeList_Set and RunnerGlobals_Free release it.
int32_t* s_GameEndCodes = nullptr;
int32_t s_GameEndCount = 0;
// True once the list has come from GameEndCodeList_Set or from the loaded game data;
// RequestGameEnd then leaves the game data alone.
bool s_GameEndListTaken = false;

void SetReal(RValue& r, double v) {
    AssignReal(&r, v);
}
} // namespace

// Copies the indices, so the caller keeps its array. Because the list now counts as taken, a count
// of 0 means that no unit runs even when the game data has some. A call after the units have run
// replaces the -1 and arms the new list.
void GameEndCodeList_Set(const int32_t* indices, int32_t count) {
    MemFree(s_GameEndCodes);
    s_GameEndCodes = nullptr;
    s_GameEndCount = count;
    s_GameEndListTaken = true;
    if (count > 0) {
        s_GameEndCodes =
            static_cast<int32_t*>(MemAlloc(sizeof(int32_t) * (uint64_t)count, __FILE__, __LINE__, false));
        memcpy(s_GameEndCodes, indices, sizeof(int32_t) * (uint64_t)count);
    }
}

void SetCurrentRoom(CRoom* room) {
    Run_CurrentRoom = room;
}

void RoomGoto(int32_t index, int32_t) {
    // Once the game is ending, no room can replace the request: room_goto after game_end prints
    // this and leaves -100 standing. A pending restart (-200) can still be replaced.
    if (g_NewRoomRequest == -400 || g_NewRoomRequest == -100) {
        DebugConsole->Output("Unable to change room when exiting the game\n");
        return;
    }
    g_TransitionKind = 0;
    g_NewRoomRequest = index;
    // The index is stored first and replaced when the room doesn't exist: a request for a missing
    // room 7 ends as -400, which GameEndRequested counts as an end.
    if (!Room_Exists(index)) {
        RaiseScriptError("Unexisting room number: %d", index);
        g_NewRoomRequest = -400;
    }
}

// Follows the room order through Room_Next, not index + 1. There is no wrap at the last room: the
// error is raised and the request becomes -400.
void RoomGotoNext(int32_t kind) {
    if (g_CurrentRoomIndex != Room_Last()) {
        RoomGoto(Room_Next(g_CurrentRoomIndex), kind);
    } else {
        RaiseScriptError("Moving to next room after the last room.");
        g_NewRoomRequest = -400;
    }
}

// The mirror of RoomGotoNext, with the first room as the limit.
void RoomGotoPrevious(int32_t kind) {
    if (g_CurrentRoomIndex != Room_First()) {
        RoomGoto(Room_Previous(g_CurrentRoomIndex), kind);
    } else {
        RaiseScriptError("Moving to previous room before the first room.");
        g_NewRoomRequest = -400;
    }
}

// Replaces a pending room request. GameEndRequested doesn't count -200 as an end.
void GameRestart() {
    g_NewRoomRequest = -200;
    Debug_AddMarker(2, "Game restarted");
}
void GameRestartForScript() {
    GameRestart();
}

void RequestGameEnd() {
    s_GameEndRunning = true;
    // Used only when nobody has called GameEndCodeList_Set since the start or the last
    // RunnerGlobals_Free.
    if (!s_GameEndListTaken) {
        // The KWEN chunk's list as the loader recorded it.
        s_GameEndListTaken = true;
        s_GameEndCount = static_cast<int32_t>(g_GameData.gameEndCount);
        if (s_GameEndCount > 0 && g_GameData.gameEndScripts) {
            s_GameEndCodes = static_cast<int32_t*>(
                MemAlloc(sizeof(int32_t) * (uint64_t)s_GameEndCount, __FILE__, __LINE__, false));
            memcpy(s_GameEndCodes, g_GameData.gameEndScripts, sizeof(int32_t) * (uint64_t)s_GameEndCount);
        }
    }
    // After an earlier run the count is -1 and the loop makes no pass. Each unit runs with the
    // global object as both self and other, and its code object and result are released before the
    // next one starts.
    for (int32_t i = 0; i < s_GameEndCount; ++i) {
        auto* code = new CCode(s_GameEndCodes[i], 0);
        RValue result;
        InitUnsetValue(&result);
        CInstance* global = reinterpret_cast<CInstance*>(g_GlobalObject);
        ExecuteCodeChecked(global, global, code, &result);
        FreeValue(&result);
        delete code;
    }
    // Marks the list as run, so another end request doesn't repeat the units.
    s_GameEndCount = -1;
    s_GameEndRunning = false;
    // Stored after the units, so a room change or restart that one of them asked for gives way to
    // the end.
    g_NewRoomRequest = -100;
}

void GameEnd(int argc, RValue** args) {
    // The code is taken before the running test, so a game-end unit can still change it: after
    // game_end(0), a unit calling game_end(3) returns at the next line, and the outer call prints
    // 3.
    if (argc > 0 && args && args[0]) g_ExitCode = ArgInt32(args[0], 0);
    if (s_GameEndRunning) return;
    RequestGameEnd();
    // Printed after the units have finished, so it carries the final exit code.
    OutputConsole->Output("###game_end###%d\n", g_ExitCode);
    g_GameEndAnnounced = true;
}

// Leaves the game-end list alone; RunnerGlobals_Free resets that.
void RunnerGlobals_Init() {
    g_Score = 0;
    g_Lives = -1;
    g_Health = 100.0;
    g_ShowScore = true;
    g_ShowScoreSet = false;
    g_ShowLives = g_ShowHealth = false;
    g_CursorSprite = -1;
    g_TransitionKind = g_ViewCurrent = g_GameIdValue = 0;
    g_DrawEventEnabled = true;
}

// Clears the taken mark too, so the next RequestGameEnd reads the list from the game data that is
// loaded then.
void RunnerGlobals_Free() {
    MemFree(s_GameEndCodes);
    s_GameEndCodes = nullptr;
    s_GameEndCount = 0;
    s_GameEndListTaken = false;
}

// ---------------------------------------------------------------------------------------------
// Builtins

namespace {
void F_RoomGoto(RValue&, CInstance*, CInstance*, int, RValue* args) {
    RoomGoto(ArgRefChecked(args, 0, kRoomRef, Room_Count(), nullptr, true, false), g_TransitionKind);
}
void F_RoomGotoNext(RValue&, CInstance*, CInstance*, int, RValue*) {
    RoomGotoNext(g_TransitionKind);
}
void F_RoomGotoPrevious(RValue&, CInstance*, CInstance*, int, RValue*) {
    RoomGotoPrevious(g_TransitionKind);
}
// A restart of the room is a request for the current index, so it is refused like any other while
// the game is ending.
void F_RoomRestart(RValue&, CInstance*, CInstance*, int, RValue*) {
    RoomGoto(g_CurrentRoomIndex, g_TransitionKind);
}
void F_RoomNext(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    int32_t room = ArgRefChecked(args, 0, kRoomRef, Room_Count(), nullptr, true, false);
    // Existence is tested before Room_Next is asked. The last room and an unknown room both give
    // -1, without the error that room_goto_next raises.
    SetReal(result, Room_Exists(room) && room != Room_Last() ? Room_Next(room) : -1);
}
void F_RoomPrevious(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    int32_t room = ArgRefChecked(args, 0, kRoomRef, Room_Count(), nullptr, true, false);
    SetReal(result, Room_Exists(room) && room != Room_First() ? Room_Previous(room) : -1);
}
void F_GameEnd(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // GameEnd takes an array of pointers, so the one argument is wrapped. Without an argument the
    // count is 0 and g_ExitCode keeps its value.
    RValue* pointers[1] = {argc > 0 ? &args[0] : nullptr};
    GameEnd(argc > 0 ? 1 : 0, pointers);
}
void F_GameRestart(RValue&, CInstance*, CInstance*, int, RValue*) {
    GameRestart();
}
// game_change(working folder, arguments): the runner starts itself again with the arguments.
void F_GameChange(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    std::string folder = ArgString(args, 0);
    GameChange_Relaunch("", ArgString(args, 1), folder.c_str());
}
void F_Sleep(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // Milliseconds to microseconds, widened first: 3,000,000 ms becomes 3,000,000,000, which
    // doesn't fit in 32 bits.
    SleepMicros(static_cast<int64_t>(ArgInt32(args, 0)) * 1000, false);
}
void F_SchedulerSet(RValue&, CInstance*, CInstance*, int, RValue* args) {
    SetSchedulerResolution(ArgInt32(args, 0));
}
void F_SchedulerGet(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, GetSchedulerResolution());
}
// The save and load builtins leave their result as it was given.
void F_GameSave(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GameSave_ToFile(ArgString(args, 0));
}
void F_GameLoad(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GameLoad_Request(ArgString(args, 0));
}
void F_GameSaveBuffer(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GameSave_ToBuffer(static_cast<int32_t>(ArgRef(args, 0, kBufferRef, false)));
}
void F_GameLoadBuffer(RValue&, CInstance*, CInstance*, int, RValue* args) {
    GameLoad_RequestBuffer(static_cast<int32_t>(ArgRef(args, 0, kBufferRef, false)));
}

// What the value runtime and the global scripts ask of the running game.
bool GameIsRunning() {
    return g_Running;
}
int32_t InstanceIdOf(ZPObjectBase* object) {
    // The cast is unchecked, so the caller must pass an object that is an instance.
    return static_cast<CInstance*>(object)->id;
}
// Counts both a normal end and a stop after an error; a restart or a room index gives false.
bool GameEndRequested() {
    return g_NewRoomRequest == -100 || g_NewRoomRequest == -400;
}

bool ReadObjects(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize) {
    return Object_LoadChunk(payload, length, image, imageSize);
}
bool ReadRooms(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize) {
    return Room_LoadChunk(payload, length, image, imageSize);
}
} // namespace

// Also connects the game to the runtime: the pointers set at the end let other code ask whether
// the game runs or is ending. game_end has a count of -1 because its exit code is optional.
void RegisterGameFunctions() {
    AddBuiltinFunction("room_goto", F_RoomGoto, 1, true);
    AddBuiltinFunction("room_goto_next", F_RoomGotoNext, 0, true);
    AddBuiltinFunction("room_goto_previous", F_RoomGotoPrevious, 0, true);
    AddBuiltinFunction("room_restart", F_RoomRestart, 0, true);
    AddBuiltinFunction("room_next", F_RoomNext, 1, true);
    AddBuiltinFunction("room_previous", F_RoomPrevious, 1, true);
    AddBuiltinFunction("game_end", F_GameEnd, -1, true);
    AddBuiltinFunction("game_restart", F_GameRestart, 0, true);
    AddBuiltinFunction("game_save", F_GameSave, 1, true);
    AddBuiltinFunction("game_load", F_GameLoad, 1, true);
    AddBuiltinFunction("game_save_buffer", F_GameSaveBuffer, 1, true);
    AddBuiltinFunction("game_load_buffer", F_GameLoadBuffer, 1, true);
    AddBuiltinFunction("game_change", F_GameChange, 2, true);
    AddBuiltinFunction("sleep", F_Sleep, 1, true);
    AddBuiltinFunction("scheduler_resolution_set", F_SchedulerSet, 1, true);
    AddBuiltinFunction("scheduler_resolution_get", F_SchedulerGet, 0, true);
    // The object and room chunks, the frame body and the error report's event names.
    GameData_SetChunkReader("OBJT", ReadObjects);
    GameData_SetChunkReader("ROOM", ReadRooms);
    GameData_SetChunkReader("BGND", Background_LoadChunk);
    Run_InstallFrameHooks();
    EventNames_InstallErrorHooks();
    VariableAccess_InstallInstanceServices();
    RunnerGlobals_Init();
    g_IsGameRunning = GameIsRunning;
    g_InstanceIdOfObject = InstanceIdOf;
    g_GameEndRequested = GameEndRequested;
}
