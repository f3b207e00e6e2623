/*
 * Connects the script-visible time source calls to the TimeSource_* layer. The builtins decode
 * their arguments, call that layer by source index and write the answer back as a reference,
 * number, boolean, array or undefined. No state is kept here: a source is looked up again from its
 * index on each call. Most getters go through UserSource, which filters by source kind, and then
 * ReturnOrUndefined, which turns -1 into undefined. RegisterTimeFunctions adds the builtins to the
 * table and hooks HandleTimeSources into the frame body.
 */
#include "Files/Function/Function_Time.h"
#include "Files/Code/Code_Args.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Run/Run_Body.h"
#include "Files/Time/Time_Source.h"
#include <cmath>
#include <limits>

namespace {

// A source handle: a time-source reference or a plain number.
int32_t HandleArg(RValue* args, int i) {
    // The index is taken from a reference without comparing its type here; whether a source has
    // that index is left to the lookup that follows.
    if (args[i].Kind() == KIND_REF) return RefValueIndex(&args[i]);
    return ArgInt32(args, i);
}

// Handles go back to scripts as typed references, which HandleArg turns into the index again on
// the next call.
void ReturnHandle(RValue& result, int32_t index) {
    InitRefValue(&result, REF_TIME_SOURCE, index);
}

// The optional tail shared by create and reconfigure: [args], [reps], [expiry].
struct Tail {
    // Stays null when the script gave no argument array; otherwise it points into the caller's
    // args, so a Tail must not outlive the builtin call.
    const RValue* argArray = nullptr;
    int64_t reps = 1;
    int32_t expiry = 1;
};
// The tail is positional, so a later value can be given only if the earlier ones are. With first =
// 4 and argc = 6, args[4] and args[5] are read and expiry keeps its default of 1.
Tail ReadTail(RValue* args, int argc, int first) {
    Tail t;
    if (argc > first) t.argArray = &args[first];
    if (argc > first + 1) t.reps = ArgInt64(args, first + 1);
    if (argc > first + 2) t.expiry = ArgInt32(args, first + 2);
    return t;
}

// Arguments 0 to 3 are required and decoded in place, except that argument 3 is handed on by
// address as a raw value. The tail starts at index 4, which is why argc may run from 4 to 7.
void F_TimeSourceCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 4 || argc > 7) {
        RaiseScriptError("time_source_create: 4-7 arguments are required");
        // A failed create yields the plain number -1, not a time source reference.
        InitReal(&result, -1);
        return;
    }
    Tail t = ReadTail(args, argc, 4);
    int32_t index = TimeSource_Create(HandleArg(args, 0), ArgReal(args, 1), ArgInt32(args, 2), &args[3],
                                      t.argArray, t.reps, t.expiry);
    ReturnHandle(result, index);
}

// Takes the same argument layout as create, with argument 0 naming the source to change. The
// result is left untouched on both the error path and the normal one.
void F_TimeSourceReconfigure(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 4 || argc > 7) {
        RaiseScriptError("time_source_reconfigure: 4-7 arguments are required");
        return;
    }
    (void)result;
    Tail t = ReadTail(args, argc, 4);
    TimeSource_Reconfigure(HandleArg(args, 0), ArgReal(args, 1), ArgInt32(args, 2), &args[3], t.argArray,
                           t.reps, t.expiry);
}

void F_TimeSourceDestroy(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Registered without a fixed count, so the handle is read through padding to one argument. The
    // optional flag is read from the raw args only after argc shows it is there, and a missing
    // flag means false.
    TimeSource_Destroy(HandleArg(PaddedArgs(argc, args, 1), 0), argc > 1 && ArgBool(args, 1));
}
void F_TimeSourceStart(RValue&, CInstance*, CInstance*, int, RValue* args) {
    TimeSource_Start(HandleArg(args, 0));
}
void F_TimeSourceStop(RValue&, CInstance*, CInstance*, int, RValue* args) {
    TimeSource_Stop(HandleArg(args, 0));
}
void F_TimeSourcePause(RValue&, CInstance*, CInstance*, int, RValue* args) {
    TimeSource_Pause(HandleArg(args, 0));
}
void F_TimeSourceResume(RValue&, CInstance*, CInstance*, int, RValue* args) {
    TimeSource_Resume(HandleArg(args, 0));
}
void F_TimeSourceReset(RValue&, CInstance*, CInstance*, int, RValue* args) {
    TimeSource_Reset(HandleArg(args, 0));
}

// Getters: the user source (kinds 2 and 3) of the handle, or null after the index error line.
CConfigurableTimeSource* UserSource(RValue* args) {
    // Null has two causes here: an unknown index, which is reported, and a source of another kind,
    // which is not. Callers treat both alike and return undefined.
    int32_t index = HandleArg(args, 0);
    CTimeSource* s = TimeSource_Find(index);
    if (!s) {
        TimeSource_IndexError(index);
        return nullptr;
    }
    if (s->m_kind != TS_KIND_CONFIGURABLE && s->m_kind != TS_KIND_SELF_DESTRUCTING) return nullptr;
    // The kind test above is what makes this downcast valid; a new kind may be let through only if
    // its class derives from CConfigurableTimeSource.
    return static_cast<CConfigurableTimeSource*>(s);
}

// -1 stands for "no value" in the getters, so a result equal to -1 reaches the script as
// undefined.
void ReturnOrUndefined(RValue& result, double v) {
    if (v == -1)
        result.kind = KIND_UNDEFINED;
    else
        InitReal(&result, v);
}

// Seconds-based sources hold their times in millionths of a second, so a stored 2500000 comes out
// as 2.5. With other units the stored count is returned unchanged.
double InUnits(const CConfigurableTimeSource* s, int64_t v) {
    return s->m_units == TS_UNITS_SECONDS ? (double)v / 1000000.0 : (double)v;
}

void F_GetPeriod(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CConfigurableTimeSource* s = UserSource(args);
    ReturnOrUndefined(result, s ? InUnits(s, s->m_period) : -1);
}
void F_GetRepsCompleted(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CConfigurableTimeSource* s = UserSource(args);
    ReturnOrUndefined(result, s ? (double)s->m_repsCompleted : -1);
}
void F_GetRepsRemaining(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CConfigurableTimeSource* s = UserSource(args);
    ReturnOrUndefined(result, s ? (double)s->m_repsRemaining : -1);
}
void F_GetUnits(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CConfigurableTimeSource* s = UserSource(args);
    ReturnOrUndefined(result, s ? (double)s->m_units : -1);
}
// The remainder is clamped at 0 for a source that has run past its period. A period of 60 with 45
// elapsed gives 15, and 62 elapsed gives 0. The subtraction is done on stored values and converted
// to units afterwards.
void F_GetTimeRemaining(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CConfigurableTimeSource* s = UserSource(args);
    ReturnOrUndefined(result,
                      s ? InUnits(s, s->m_period > s->m_elapsed ? s->m_period - s->m_elapsed : 0) : -1);
}
void F_GetParent(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CConfigurableTimeSource* s = UserSource(args);
    // Relies on a configurable or self-destructing source having a parent.
    ReturnOrUndefined(result, s ? (double)s->m_parent->m_index : -1);
}
// Does its own lookup because its accepted kinds differ from UserSource's: stateful sources have a
// state to report, while self-destructing ones give undefined.
void F_GetState(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    int32_t index = HandleArg(args, 0);
    CTimeSource* s = TimeSource_Find(index);
    if (!s) TimeSource_IndexError(index);
    // The null test comes first, so after an index error the code falls through to the undefined
    // result without touching s.
    bool ok = s && (s->m_kind == TS_KIND_STATEFUL || s->m_kind == TS_KIND_CONFIGURABLE);
    ReturnOrUndefined(result, ok ? (double)static_cast<CStatefulTimeSource*>(s)->m_state : -1);
}
// Accepts a source of whatever kind, since m_children is read from the base class.
void F_GetChildren(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    int32_t index = HandleArg(args, 0);
    CTimeSource* s = TimeSource_Find(index);
    if (!s) {
        TimeSource_IndexError(index);
        result.kind = KIND_UNDEFINED;
        return;
    }
    result.kind = KIND_ARRAY;
    result.flags = 0;
    result.pArray = NewArrayRecord();
    // Counts the children written, not the list positions, so skipped entries leave no holes: a
    // list of A, null, B gives an array of length 2.
    int32_t i = 0;
    for (CTimeSource* c : s->m_children) {
        if (!c) continue; // a child removed during this frame's expiry pass
        RValue n;
        // Children are returned as plain numbers; HandleArg accepts those as well as references.
        InitReal(&n, c->m_index);
        SetArrayElement(&result, &n, nullptr, i++);
    }
}
void F_Exists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    InitBoolValue(&result, TimeSource_Exists(HandleArg(args, 0)) ? 1 : 0);
}
void F_Bpm(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    double x = ArgReal(args, 0);
    InitReal(&result, x > 0 ? 60.0 / x : std::numeric_limits<double>::infinity());
}
void F_CallLater(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Padding to three arguments lets indexes 0 to 2 be read even on a short call. The object has
    // to stay in scope until TimeSource_CallLater returns, because the address of its element 2 is
    // passed.
    PaddedArgs a(argc, args, 3);
    // Index 3 lies beyond the padded part, so argc is tested before it is read.
    bool loop = argc > 3 && ArgBool(a, 3);
    ReturnHandle(result, TimeSource_CallLater(ArgReal(a, 0), ArgInt32(a, 1), &a.get()[2], loop));
}
void F_CallCancel(RValue&, CInstance*, CInstance*, int, RValue* args) {
    TimeSource_Cancel(HandleArg(args, 0));
}

} // namespace

void RegisterTimeFunctions() {
    // The frame body reaches the time source phase through this hook.
    g_FrameBodyHooks.timeSources = HandleTimeSources;
    // The entries registered with -1 are those whose bodies look at argc themselves; the rest have
    // a fixed count of 1 and read args[0] directly.
    AddBuiltinFunction("time_source_create", F_TimeSourceCreate, -1, false);
    AddBuiltinFunction("time_source_destroy", F_TimeSourceDestroy, -1, false);
    AddBuiltinFunction("time_source_start", F_TimeSourceStart, 1, false);
    AddBuiltinFunction("time_source_stop", F_TimeSourceStop, 1, false);
    AddBuiltinFunction("time_source_pause", F_TimeSourcePause, 1, false);
    AddBuiltinFunction("time_source_resume", F_TimeSourceResume, 1, false);
    AddBuiltinFunction("time_source_reset", F_TimeSourceReset, 1, false);
    AddBuiltinFunction("time_source_reconfigure", F_TimeSourceReconfigure, -1, false);
    AddBuiltinFunction("time_source_get_period", F_GetPeriod, 1, false);
    AddBuiltinFunction("time_source_get_reps_completed", F_GetRepsCompleted, 1, false);
    AddBuiltinFunction("time_source_get_reps_remaining", F_GetRepsRemaining, 1, false);
    AddBuiltinFunction("time_source_get_units", F_GetUnits, 1, false);
    AddBuiltinFunction("time_source_get_time_remaining", F_GetTimeRemaining, 1, false);
    AddBuiltinFunction("time_source_get_state", F_GetState, 1, false);
    AddBuiltinFunction("time_source_get_parent", F_GetParent, 1, false);
    AddBuiltinFunction("time_source_get_children", F_GetChildren, 1, false);
    AddBuiltinFunction("time_source_exists", F_Exists, 1, false);
    AddBuiltinFunction("time_seconds_to_bpm", F_Bpm, 1, false);
    AddBuiltinFunction("time_bpm_to_seconds", F_Bpm, 1, false);
    AddBuiltinFunction("call_later", F_CallLater, -1, false);
    AddBuiltinFunction("call_cancel", F_CallCancel, 1, false);
}
