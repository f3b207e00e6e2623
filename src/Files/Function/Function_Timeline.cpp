/*
 * Lets scripts create, query, edit and delete timelines through the TimeLine_* table. A timeline
 * argument is resolved by TimelineArg, and the builtins that work on its contents then fetch the
 * CTimeLine and skip the work or return -1 when it is null. Registration is in two parts: one adds
 * the builtins, the other plugs the timeline table into data loading, the frame body and error
 * reports.
 */
#include "Files/Function/Function_Timeline.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Function/Function_Type.h"
#include "Files/Run/Run_Body.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Timeline/Timeline.h"

namespace {

// Ref_IsValid splits this code into family 0x1000000 and subtype 7, and so checks such a reference
// through the assetName service.
constexpr int32_t kRefTimeline = 0x1000007;

// A timeline argument (reference or number) checked against the table's length.
int32_t TimelineArg(RValue* args, int i, bool lenient = false, bool silent = false) {
    return ArgRefChecked(args, i, kRefTimeline, TimeLine_Count(), nullptr, lenient, silent);
}

void F_TimelineAdd(RValue& result, CInstance*, CInstance*, int, RValue*) {
    InitRefValue(&result, kRefTimeline, TimeLine_Add());
}

// Existence is tested before the delete so that a missing timeline raises a script error and
// returns 0. Otherwise the result is 1 or 0 as TimeLine_Delete reports.
void F_TimelineDelete(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    int32_t index = TimelineArg(args, 0);
    if (!TimeLine_Exists(index)) {
        RaiseScriptError("Trying to delete non-existing timeline.");
        InitReal(&result, 0);
        return;
    }
    InitReal(&result, TimeLine_Delete(index) ? 1 : 0);
}

void F_TimelineExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    InitReal(&result, TimeLine_Exists(TimelineArg(args, 0, true, true)) ? 1 : 0);
}

void F_TimelineGetName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    SetStringValue(&result, TimeLine_GetName(TimelineArg(args, 0, true)));
}

// A timeline that can't be fetched makes this a no-op.
void F_TimelineClear(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CTimeLine* tl = TimeLine_Get(TimelineArg(args, 0))) tl->Clear();
}

// -1 means there is no such timeline, which keeps it distinct from the count of 0 for an empty
// one.
void F_TimelineSize(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CTimeLine* tl = TimeLine_Get(TimelineArg(args, 0));
    InitReal(&result, tl ? tl->GetMomentCount() : -1);
}

void F_TimelineMaxMoment(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CTimeLine* tl = TimeLine_Get(TimelineArg(args, 0));
    // The last moment is taken as the latest, so this depends on moments being stored in ascending
    // time order. For an empty timeline the index passed is -1 and GetMomentTime decides the
    // result.
    InitReal(&result, tl ? tl->GetMomentTime(tl->GetMomentCount() - 1) : -1);
}

void F_TimelineMomentAddScript(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CTimeLine* tl = TimeLine_Get(TimelineArg(args, 0));
    int32_t time = ArgInt32(args, 1);
    // A method value gives its function index; a number (or script reference) is the index itself.
    int32_t script = args[2].Kind() == KIND_STRUCT && IsCallableValue(&args[2])
                         ? Method_GetFunctionIndex(&args[2])
                         : ArgInt32(args, 2);
    // A moment that already exists keeps its handler.
    if (tl && tl->FindMoment(time) < 0) tl->AddScriptMoment(time, script);
}

// Whether a moment exists at that time is not tested here; that is left to RemoveMoment.
void F_TimelineMomentClear(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CTimeLine* tl = TimeLine_Get(TimelineArg(args, 0));
    int32_t time = ArgInt32(args, 1);
    if (tl) tl->RemoveMoment(time);
}

} // namespace

// The resource family's timeline builtins (RegisterResourceFunctions).
void RegisterTimelineResourceFunctions() {
    AddBuiltinFunction("timeline_exists", F_TimelineExists, 1, true);
    AddBuiltinFunction("timeline_get_name", F_TimelineGetName, 1, true);
    AddBuiltinFunction("timeline_add", F_TimelineAdd, 0, true);
    AddBuiltinFunction("timeline_delete", F_TimelineDelete, 1, true);
    AddBuiltinFunction("timeline_moment_clear", F_TimelineMomentClear, 2, true);
    AddBuiltinFunction("timeline_clear", F_TimelineClear, 1, true);
    AddBuiltinFunction("timeline_moment_add_script", F_TimelineMomentAddScript, 3, true);
    AddBuiltinFunction("timeline_size", F_TimelineSize, 1, true);
    AddBuiltinFunction("timeline_max_moment", F_TimelineMaxMoment, 1, true);
}

void RegisterTimelineFunctions() {
    // The reader has to be in place before the data file is read, or the TMLN chunk would not
    // reach TimeLine_LoadChunk.
    GameData_SetChunkReader("TMLN", TimeLine_LoadChunk);
    g_FrameBodyHooks.timelines = HandleTimelines;
    g_ScriptErrorHooks.timelineName = TimeLine_GetName;
}
