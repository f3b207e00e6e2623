/*
 * Publishes the script variables that belong to the whole game: call arguments, room, views,
 * score, input state, clock and last error. The rows of one table pair a name with a getter that
 * fills an RValue and, where writing is supported, a setter; both work directly on shared engine
 * globals. View rows resolve an index to a view and then to its camera, argument rows look up the
 * running call afresh on each access, and captions live in reference-counted records that native
 * code reaches too. RegisterBuiltinVariables opens the global block first and then adds the table
 * in order, followed by three further groups.
 */
#include "Files/Variable/Variable_Global.h"
#include "multiplayer/Rollback_Functions.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "wallpaper/wallpaper_functions.h"
#include "Files/Function/Function_Date.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Function/Zeph_Functions.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Game.h"
#include "Files/IO/IO_Coordinates.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Recorder.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Camera.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sound/AudioBus.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_Row.h"
#include "Platform/MemoryManager.h"
#include "Platform/Paths.h"
#include "Platform/Timing.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

// Declared ahead of the table because the transition_kind setter calls it, and outside the unnamed
// namespace so that it matches the definition near the end.
void DebugConsoleOutputTransition();

namespace {
using I = CInstance;

using namespace variable_row;

// Fills every part of the value by hand, flags included, since out may still carry those of an
// earlier value. The pointer is kept as a 64-bit integer, so pointer_invalid is stored as -1 and
// pointer_null as 0.
inline bool Ptr(RValue* out, intptr_t p) {
    out->kind = KIND_PTR;
    out->flags = 0;
    out->v64 = static_cast<int64_t>(p);
    return true;
}
// A null text becomes an empty string. room_caption depends on this, as a room's caption pointer
// is null once a non-string has been assigned to it.
inline bool Text(RValue* out, const char* text) {
    NewStringValue(out, text ? text : "");
    return true;
}

// A folder, or undefined when there is none.
bool FolderText(RValue* out, const std::string& folder) {
    return folder.empty() ? Undefined(out) : Text(out, folder.c_str());
}

// Type tags that Ref puts beside an index, so that a room or surface reaches scripts as a typed
// reference. The view_surface_id setter passes the same tag to ArgRef; getter and setter must
// agree on it.
constexpr uint32_t kRefRoom = 0x1000003, kRefSurface = 0x8000004;
// Each non-null slot owns one reference to its string record. Whoever replaces a slot has to
// release the old record and hold a reference to the new one.
RValueString* s_Captions[3] = {};
const char* const kDisplayName = "Made with Kilnworks";

// Finds a view of the current room. An index outside 0 to 7 falls back to view 0, so view_xport[9]
// reads the same view as view_xport[0]. The result is null only while there is no current room;
// the view getters then give a default and the setters do nothing.
CView* View(int idx) {
    if (!Run_CurrentRoom) return nullptr;
    return Run_CurrentRoom->views[(idx < 0 || idx > 7) ? 0 : idx];
}

// The current moment's calendar fields, in local time or UTC as the dates' time-zone setting says.
std::tm Now() {
    // Returns a copy of the fields, not the pointer. Each current_ variable calls this anew, so a
    // script reading current_minute and then current_second can get values from two different
    // moments.
    return *Date_GetCurrentTm();
}

// An unset caption reads as undefined. The caption_health row tests its slot first and gives
// \"Health: \" instead, so only score and lives reach the undefined case.
bool GetCaption(int k, RValue* out) {
    if (!s_Captions[k]) return Undefined(out);
    SetStringValueFromRecord(out, s_Captions[k]);
    return true;
}
// Anything but a string is ignored and the old caption stays, so a script can replace a caption
// but not clear it. Clearing goes through RunnerCaption_Set with a null text.
void SetCaption(int k, RValue* v) {
    if (v->Kind() != KIND_STRING || !v->pString) return;
    // The new reference is taken before the old one is dropped: when a caption is assigned its own
    // record, releasing first could free the record about to be stored.
    v->pString->refcount++;
    if (s_Captions[k]) ReleaseStringRecord(s_Captions[k]);
    s_Captions[k] = v->pString;
}

} // namespace

// Null means a bad index or an unset caption, while a caption whose record has no text gives an
// empty string. Callers can thus tell \"not set\" from \"set to nothing\".
const char* RunnerCaption_Get(int32_t which) {
    if (which < 0 || which > 2 || !s_Captions[which]) return nullptr;
    const char* text = StringRecordText(s_Captions[which]);
    return text ? text : "";
}

// Builds a new record from plain text, where SetCaption shares the script's own. A null text
// empties the slot, after which caption_score and caption_lives read as undefined and
// caption_health as its default.
void RunnerCaption_Set(int32_t which, const char* text) {
    if (which < 0 || which > 2) return;
    if (s_Captions[which]) ReleaseStringRecord(s_Captions[which]);
    s_Captions[which] = text ? NewStringRecord(text) : nullptr;
}

namespace {
// The running call's arguments: the interpreter's innermost call while bytecode runs (its calls
// between functions pass their arguments on its own stack), else those a native caller handed over.
struct CallArguments {
    // These initialisers run before the constructor body, so the native caller's arguments are the
    // starting values and VM_CurrentArguments can overwrite both through the addresses it is
    // given.
    int32_t count = g_ScriptArgumentCount;
    RValue* values = g_ScriptArguments;
    CallArguments() { VM_CurrentArguments(&count, &values); }
};

// Reads argument k, or undefined if the call passed too few: with two arguments, argument1 has a
// value and argument2 is undefined. The indexed form, argument[2], raises a script error instead.
// Only the upper bound is tested because ARG supplies constants from 0 to 15.
bool ArgumentK(int k, RValue* out) {
    CallArguments a;
    if (a.count <= k || !a.values) return Undefined(out);
    CopyValue(out, &a.values[k]);
    return true;
}
bool SetArgumentK(int k, RValue* v) {
    // The arguments array holds exactly the passed values: a write past it has nowhere to go.
    CallArguments a;
    // Reports failure through the return value alone; unlike the indexed argument setter, it
    // raises no script error here.
    if (a.count <= k || !a.values) return false;
    AssignValue(&a.values[k], v);
    return true;
}

// Makes the row for one numbered argument. Because k is pasted in as a literal, the lambdas
// capture nothing and can convert to the plain function pointers a Row holds. A loop variable in
// its place would need a capture and break that conversion.
#define ARG(k)                                                                                               \
    {                                                                                                        \
        "argument" #k, [](I*, int, RValue* out) -> bool { return ArgumentK(k, out); },                       \
            [](I*, int, RValue* v) -> bool { return SetArgumentK(k, v); }                                    \
    }
#define VIEWF(name, field)                                                                                   \
    {                                                                                                        \
        name, GETTER(CView* w = View(idx); return Num(out, w ? w->field : -1);),                             \
            SETTER(if (CView* w = View(idx)) w->field = static_cast<decltype(w->field)>(In(v));)             \
    }
// A view field that stays on the view even when it has a camera, used for the four port values.
// Writes are rounded to an integer. With no current room, reads give -1 and writes are dropped.
#define VIEWI(name, field)                                                                                   \
    {                                                                                                        \
        name, GETTER(CView* w = View(idx); return Num(out, w ? w->field : -1);),                             \
            SETTER(if (CView* w = View(idx)) w->field = RoundedInt32(v);)                                    \
    }
// A view's rectangle, angle, borders, speeds and target live in its camera; a view without a camera
// keeps its own. Moving, sizing or turning the camera rebuilds its matrices when next used.
CCamera* ViewCamera(CView* w) {
    // Accepts a null view, which lets the view rows ask for the camera first and test the view
    // itself only when there is none.
    return w ? g_CameraManager.GetCamera(w->cameraId) : nullptr;
}
// Getter and setter choose between camera and view by the same test, so a value written is read
// back from the same place. cfield names the member in the camera and vfield its counterpart in
// the view. Pass true for rebuild when the field shapes the camera's matrices, as position, size
// and angle do; borders and speeds pass false.
#define VIEWC(name, cfield, vfield, rebuild)                                                                 \
    {                                                                                                        \
        name,                                                                                                \
            GETTER(CView* w = View(idx); if (CCamera* c = ViewCamera(w)) return Num(out, c->cfield);         \
                   return Num(out, w ? w->vfield : -1);),                                                    \
            SETTER(CView* w = View(idx); if (CCamera* c = ViewCamera(w)) {                                   \
                c->cfield = static_cast<float>(In(v));                                                       \
                if (rebuild) c->dirty = true;                                                                \
            } else if (w) w->vfield = static_cast<decltype(w->vfield)>(In(v));)                              \
    }
#define ZERO(name)                                                                                           \
    { name, GETTER(return Num(out, 0);), nullptr }

// A null set means the variable has no setter. A routine returns false when the access failed, as
// the argument rows do for an index out of range.
struct Row {
    const char* name;
    TGetVarRoutine get;
    TSetVarRoutine set;
};

// Rows are registered from top to bottom, so inserting one moves the place of those after it.
// Setters can have effects beyond the store: writing room calls RoomGoto, and lives and health
// perform an event for all when the value crosses from above 0 to 0 or below. Lives going from 3
// to 0 fires it, while going from 0 to -1 does not, as the old value was no longer positive.
// instance_id walks the active list from its head, so reading all n entries by index takes steps
// in the order of n squared.
const Row kRows[] =
    {
        {"argument_relative", GETTER(return Num(out, 0);), nullptr},
        {"argument",
         GETTER(CallArguments a; if (idx < 0 || idx >= a.count || !a.values) {
             // Reached for a negative index, one at or past the argument count, or a call without
             // an argument array. out is left unwritten, so the false result has to be heeded.
             RaiseScriptError("illegal access of argument, argument is not provided to script");
             return false;
         } CopyValue(out, &a.values[idx]);
                return true;),
         SETTER(CallArguments a; if (idx < 0 || idx >= a.count || !a.values) {
             // Writing cannot extend the argument list: with three arguments, indexes 0 to 2 can
             // be assigned and 3 ends here.
             RaiseScriptError("illegal access of argument, argument is not provided to script");
             return false;
         } AssignValue(&a.values[idx], v);)},
        ARG(0),
        ARG(1),
        ARG(2),
        ARG(3),
        ARG(4),
        ARG(5),
        ARG(6),
        ARG(7),
        ARG(8),
        ARG(9),
        ARG(10),
        ARG(11),
        ARG(12),
        ARG(13),
        ARG(14),
        ARG(15),
        {"argument_count", GETTER(return Num(out, CallArguments().count);), nullptr},
        {"debug_mode", GETTER(return Num(out, (g_GameHeader.firstByte & 1) ? 0 : 1);), nullptr},
        {"pointer_invalid", GETTER(return Ptr(out, -1);), nullptr},
        {"pointer_null", GETTER(return Ptr(out, 0);), nullptr},
        {"undefined", GETTER(return Undefined(out);), nullptr},
        {"NaN", GETTER(return Num(out, std::nan(""));), nullptr},
        {"infinity", GETTER(return Num(out, INFINITY);), nullptr},
        {"room", GETTER(return Ref(out, kRefRoom, g_CurrentRoomIndex);),
         SETTER(RoomGoto(ArgInt32(v, 0), g_TransitionKind);)},
        {"room_first", GETTER(return Ref(out, kRefRoom, Room_First());), nullptr},
        {"room_last", GETTER(return Ref(out, kRefRoom, Room_Last());), nullptr},
        {"transition_kind", GETTER(return Num(out, g_TransitionKind);),
         SETTER(g_TransitionKind = RoundedInt32(v); DebugConsoleOutputTransition(); g_TransitionKind = 0;)},
        {"transition_steps", GETTER(return Num(out, 0);), SETTER()},
        {"score", GETTER(return Num(out, g_Score);), SETTER(g_Score = Rounded(v);)},
        {"lives", GETTER(return Num(out, g_Lives);),
         SETTER(double old = g_Lives; g_Lives = Rounded(v);
                if (old > 0 && g_Lives <= 0) PerformEventAll(EVENT_OTHER, 6);)},
        {"health", GETTER(return Num(out, g_Health);),
         SETTER(double old = g_Health; g_Health = In(v);
                if (old > 0 && g_Health <= 0) PerformEventAll(EVENT_OTHER, 9);)},
        {"game_id", GETTER(return Num(out, g_GameHeader.gameId);), nullptr},
        {"game_display_name", GETTER(return Text(out, kDisplayName);), nullptr},
        {"game_project_name", GETTER(return Text(out, g_GameHeader.gameName);), nullptr},
        {"game_save_id", GETTER(return Text(out, GetSavePrefix().c_str());), nullptr},
        {"working_directory", GETTER(return Text(out, GetGameDirectory().c_str());), nullptr},
        {"temp_directory", GETTER(return FolderText(out, GetTempDirectory());), nullptr},
        {"cache_directory", GETTER(return FolderText(out, CreateCacheDirectory());), nullptr},
        {"program_directory", GETTER(return Text(out, GetProgramDirectory().c_str());), nullptr},
        {"instance_count", GETTER(return Num(out, Run_CurrentRoom ? Run_CurrentRoom->active.count : -1);),
         nullptr},
        {"instance_id",
         GETTER(if (!Run_CurrentRoom || idx < 0 || idx >= Run_CurrentRoom->active.count) return Num(out, -4);
                CInstance* p = Run_CurrentRoom->active.first; for (int k = 0; k < idx; ++k) p = p->roomNext;
                return Num(out, p->id);),
         nullptr},
        {"room_width", GETTER(return Num(out, Run_CurrentRoom ? Run_CurrentRoom->width : -1);),
         SETTER(if (Run_CurrentRoom) Run_CurrentRoom->width = RoundedInt32(v);)},
        {"room_height", GETTER(return Num(out, Run_CurrentRoom ? Run_CurrentRoom->height : -1);),
         SETTER(if (Run_CurrentRoom) Run_CurrentRoom->height = RoundedInt32(v);)},
        {"room_caption", GETTER(return Text(out, Run_CurrentRoom ? Run_CurrentRoom->caption : "");),
         SETTER(
             if (Run_CurrentRoom) {
                 MemFree(Run_CurrentRoom->caption);
                 // Cleared at once because a non-string value skips the copy below, and the room
                 // would otherwise keep a pointer to freed memory.
                 Run_CurrentRoom->caption = nullptr;
                 if (v->Kind() == KIND_STRING && v->pString) {
                     // The room gets its own copy, independent of the script string's lifetime.
                     // The length leaves out the terminator, hence n + 1 in both the allocation
                     // and the copy: \"Hall\" gives n = 4 and 5 bytes.
                     size_t n = strlen(v->pString->text);
                     Run_CurrentRoom->caption =
                         static_cast<char*>(MemAlloc(n + 1, __FILE__, __LINE__, false));
                     memcpy(Run_CurrentRoom->caption, v->pString->text, n + 1);
                 }
             })},
        {"room_speed", GETTER(return Num(out, g_FrameRateTimer.GetFrameRate());),
         [](I*, int, RValue* v) -> bool {
             // The test uses the rounded value but the timer receives the value as given, so a
             // rate such as 59.94 keeps its fraction. A refused value leaves the current rate
             // unchanged.
             if (Rounded(v) <= 0) {
                 RaiseScriptError("Trying to set the room speed to a value <= 0.");
                 return false;
             }
             g_FrameRateTimer.SetFrameRate(In(v));
             return true;
         }},
        {"room_persistent",
         GETTER(return Num(out, Run_CurrentRoom ? (Run_CurrentRoom->persistent ? 1 : 0) : -1);),
         SETTER(if (Run_CurrentRoom) Run_CurrentRoom->persistent = Rounded(v) > 0.5;)},
        {"view_enabled",
         GETTER(return Num(out, Run_CurrentRoom ? (Run_CurrentRoom->viewsEnabled ? 1 : 0) : -1);),
         SETTER(if (Run_CurrentRoom) Run_CurrentRoom->viewsEnabled = Rounded(v) > 0.5;)},
        {"view_current", GETTER(return Num(out, g_ViewCurrent);), nullptr},
        {"view_visible", GETTER(CView* w = View(idx); return Num(out, w ? (w->visible ? 1 : 0) : -1);),
         SETTER(if (CView* w = View(idx)) w->visible = Rounded(v) > 0.5;)},
        VIEWC("view_xview", x, viewX, true),
        VIEWC("view_yview", y, viewY, true),
        VIEWC("view_wview", width, viewWidth, true),
        VIEWC("view_hview", height, viewHeight, true),
        VIEWI("view_xport", portX),
        VIEWI("view_yport", portY),
        VIEWI("view_wport", portWidth),
        VIEWI("view_hport", portHeight),
        VIEWC("view_angle", angle, angle, true),
        VIEWC("view_hborder", borderX, hborder, false),
        VIEWC("view_vborder", borderY, vborder, false),
        VIEWC("view_hspeed", speedX, hspeed, false),
        VIEWC("view_vspeed", speedY, vspeed, false),
        {"view_object",
         GETTER(CView* w = View(idx); if (CCamera* c = ViewCamera(w)) return Num(out, c->target);
                return Num(out, w ? w->object : -1);),
         SETTER(CView* w = View(idx); if (CCamera* c = ViewCamera(w)) c->target = RoundedInt32(v);
                else if (w) w->object = RoundedInt32(v);)},
        {"view_surface_id",
         GETTER(CView* w = View(idx); return Ref(out, kRefSurface, w ? w->surfaceId : -1);),
         SETTER(if (CView* w = View(idx)) w->surfaceId =
                    static_cast<int32_t>(ArgRef(v, 0, kRefSurface, false));)},
        {"view_camera", GETTER(CView* w = View(idx); return Num(out, w ? w->cameraId : 0);),
         SETTER(if (CView* w = View(idx)) w->cameraId = RoundedInt32(v);)},
        {"mouse_x", GETTER(return Num(out, IO_GetRoomMouseX(0));), nullptr},
        {"mouse_y", GETTER(return Num(out, IO_GetRoomMouseY(0));), nullptr},
        {"mouse_button", GETTER(return Num(out, IO_GetMouseButton(0));),
         SETTER(IO_SetMouseButton(RoundedInt32(v), 0);)},
        {"mouse_lastbutton", GETTER(return Num(out, IO_GetMouseLastButton(0));),
         SETTER(IO_SetMouseLastButton(RoundedInt32(v), 0);)},
        {"keyboard_key", GETTER(return Num(out, IO_GetCurrentKey());),
         SETTER(IO_SetCurrentKey(RoundedInt32(v));)},
        {"keyboard_lastkey", GETTER(return Num(out, IO_GetLastKey());),
         SETTER(IO_SetLastKey(RoundedInt32(v));)},
        {"keyboard_lastchar", GETTER(return Text(out, IO_LastCharText());),
         SETTER(if (v->Kind() == KIND_STRING) IO_SetLastCharText(ValueStringText(v));)},
        {"keyboard_string", GETTER(return Text(out, IO_GetKeyboardString());),
         SETTER(IO_SetKeyboardString(v->Kind() == KIND_STRING ? ValueStringText(v) : "");)},
        {"cursor_sprite", GETTER(return Num(out, g_CursorSprite);),
         SETTER(g_CursorSprite = RoundedInt32(v);)},
        {"show_score", GETTER(return Num(out, g_ShowScore ? 1 : 0);),
         SETTER(g_ShowScore = Rounded(v) > 0.5; g_ShowScoreSet = true;)},
        {"show_lives", GETTER(return Num(out, g_ShowLives ? 1 : 0);),
         SETTER(g_ShowLives = Rounded(v) > 0.5;)},
        {"show_health", GETTER(return Num(out, g_ShowHealth ? 1 : 0);),
         SETTER(g_ShowHealth = Rounded(v) > 0.5;)},
        {"caption_score", GETTER(return GetCaption(0, out);), SETTER(SetCaption(0, v);)},
        {"caption_lives", GETTER(return GetCaption(1, out);), SETTER(SetCaption(1, v);)},
        {"caption_health",
         GETTER(if (!s_Captions[2]) return Text(out, "Health: "); return GetCaption(2, out);),
         SETTER(SetCaption(2, v);)},
        {"fps", GETTER(return Num(out, g_FrameTiming.measuredFrameRate);), nullptr},
        {"fps_real", GETTER(return Num(out, g_FrameTiming.realFrameRate);), nullptr},
        {"current_time", GETTER(return Num(out, static_cast<double>(InputRaw_GameTimeNow() / 1000));),
         nullptr},
        {"current_year", GETTER(return Num(out, Now().tm_year + 1900);), nullptr},
        {"current_month", GETTER(return Num(out, Now().tm_mon + 1);), nullptr},
        {"current_day", GETTER(return Num(out, Now().tm_mday);), nullptr},
        {"current_weekday", GETTER(return Num(out, Now().tm_wday);), nullptr},
        {"current_hour", GETTER(return Num(out, Now().tm_hour);), nullptr},
        {"current_minute", GETTER(return Num(out, Now().tm_min);), nullptr},
        {"current_second", GETTER(return Num(out, Now().tm_sec);), nullptr},
        {"event_type", GETTER(return Num(out, g_EventType);), nullptr},
        {"event_number", GETTER(return Num(out, g_EventNumber);), nullptr},
        {"event_object", GETTER(return Num(out, g_EventObject);), nullptr},
        {"event_action", GETTER(return Num(out, 0);), nullptr},
        {"error_occurred", GETTER(return Num(out, g_ErrorOccurred);),
         SETTER(g_ErrorOccurred = In(v) >= 0.5 ? 1 : 0;)},
        {"error_last",
         GETTER(if (!g_LastErrorRecord) return Text(out, "");
                SetStringValueFromRecord(out, g_LastErrorRecord); return true;),
         SETTER(if (v->Kind() == KIND_STRING && v->pString) {
             // Takes the new reference before dropping the old, as SetCaption does, so that
             // assigning error_last to itself does not lose the record.
             v->pString->refcount++;
             if (g_LastErrorRecord) ReleaseStringRecord(g_LastErrorRecord);
             g_LastErrorRecord = v->pString;
         })},
        // The graphics layer's id: it goes back to the none marker when every surface is freed (a lost
        // device, a new game), where the room drawer's own copy would name a surface that is gone until
        // the next frame is drawn.
        {"application_surface", GETTER(return Ref(out, kRefSurface, g_ApplicationSurface);), nullptr},
        {"font_texture_page_size",
         GETTER(out->kind = KIND_INT64; out->flags = 0; out->v64 = g_FontTexturePageSize; return true;),
         SETTER(double d = std::trunc(In(v)); // new glyph caches start from this side length
                g_FontTexturePageSize =
                    std::isfinite(d) ? static_cast<int32_t>(std::clamp(d, 1.0, 16384.0)) : 1024;)},
        {"audio_bus_main", GETTER(return Audio_BusMainValue(out);), nullptr},
};
} // namespace

// Runs on every write to transition_kind, just before that setter puts g_TransitionKind back to 0.
void DebugConsoleOutputTransition() {
    DebugConsolePrintf("BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn "
                       "SV_TransitionKind() .\n");
}

// BuiltinVariable_BeginGlobals has to run before the first row, as it marks where the global block
// starts. The false passed with each row says that its getter needs no instance; the instance
// table passes true for getters that do.
void RegisterBuiltinVariables() {
    BuiltinVariable_BeginGlobals();
    for (const Row& r : kRows)
        RegisterBuiltinVariable(r.name, r.get, r.set, false);
    // These groups come after the table, so adding a row above moves their variables along too.
    RegisterOSVariables();
    RegisterRollbackVariables();
    RegisterWallpaperVariables();
}
