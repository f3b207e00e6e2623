// The path builtins: thin routines over the path table and CPath. The first argument of every builtin
// but path_add is a path (a path reference or a plain index), checked against the table's bound; a
// slot that is in range but empty passes that check, and the builtin then finds no path.
#include "Files/Function/Function_Path.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Path/Path_Main.h"

namespace {

// Returns void, so a routine can set its result and leave in one statement, as in return Num(r,
// 0).
void Num(RValue& r, double v) {
    InitReal(&r, v);
}

// The path argument's index: wrong types and indices outside the table are reported (unless asked
// not to), and the index is returned all the same.
int32_t Index(RValue* a, bool reportRange = true, bool reportType = true) {
    // The flags are inverted on the way: ArgRefChecked is told what to keep quiet about, while
    // this function's parameters say what to report. Path_Count() is read on each call, so the
    // bound follows the table as paths are added.
    return ArgRefChecked(a, 0, REF_PATH, Path_Count(), nullptr, !reportRange, !reportType);
}

// Since Index hands back even a rejected index, null must be expected here, and the callers test
// for it before touching the path.
CPath* PathArg(RValue* a) {
    return Path_Get(Index(a));
}

// A reading: `missing` when the path does not exist.
template <typename F> void Read(RValue& r, RValue* a, double missing, F f) {
    const CPath* p = PathArg(a);
    // f runs only on an existing path, so the lambdas passed in may dereference it without a test.
    // Integer readings widen to double here.
    Num(r, p ? f(p) : missing);
}

void F_PathExists(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // A question about existence should be answered, not raised as an error, so both reports are
    // switched off and Path_Exists decides on whatever index comes back.
    Num(r, Path_Exists(Index(a, false, false)) ? 1 : 0);
}
void F_PathGetName(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // An index outside the table is not reported but still reaches Path_GetName, which supplies
    // the text for it; a wrong type is reported as usual.
    NewStringValue(&r, Path_GetName(Index(a, false, true)));
}
void F_PathGetLength(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Read(r, a, -1, [](const CPath* p) { return p->GetLength(); });
}
void F_PathGetKind(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Read(r, a, -1, [](const CPath* p) { return p->GetKind(); });
}
void F_PathGetClosed(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // The fallback is 0 where the neighbouring readings use -1, so a missing path reads the same
    // as an open one.
    Read(r, a, 0, [](const CPath* p) { return p->GetClosed() ? 1 : 0; });
}
void F_PathGetPrecision(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Read(r, a, -1, [](const CPath* p) { return p->GetPrecision(); });
}
void F_PathGetNumber(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Read(r, a, -1, [](const CPath* p) { return p->GetNumber(); });
}

// Point n's field (the fixed point (0, 0, speed 1) for a bad n); -1 without the path.
template <float PathPoint::*Field> void F_PathGetPoint(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // One instance of this template exists per field, with the member pointer fixed at compile
    // time; that gives three builtins from one body.
    const CPath* p = PathArg(a);
    const int32_t n = ArgInt32(a, 1);
    // A coordinate can itself be -1, so a script cannot tell a missing path from the value alone.
    Num(r, p ? p->GetPoint(n).*Field : -1);
}

// The position's field at a fraction; -1 without the path.
template <float (CPath::*Get)(float) const> void F_PathAt(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const CPath* p = PathArg(a);
    // The fraction is passed on as given, with no clamping to 0..1 here.
    const float t = ArgFloat(a, 1);
    Num(r, p ? (p->*Get)(t) : -1);
}

void F_PathSetKind(RValue&, CInstance*, CInstance*, int, RValue* a) {
    CPath* p = PathArg(a);
    const int32_t kind = ArgInt32(a, 1);
    // The cast wraps negative numbers: a kind of -1 arrives in SetKind as 4294967295.
    if (p) p->SetKind(static_cast<uint32_t>(kind));
}
void F_PathSetClosed(RValue&, CInstance*, CInstance*, int, RValue* a) {
    CPath* p = PathArg(a);
    // As in the other setters, the value is converted even when the path is missing; only the
    // change itself is skipped.
    const bool closed = ArgBool(a, 1);
    if (p) p->SetClosed(closed);
}
void F_PathSetPrecision(RValue&, CInstance*, CInstance*, int, RValue* a) {
    CPath* p = PathArg(a);
    const int32_t precision = ArgInt32(a, 1);
    if (p) p->SetPrecision(precision);
}

void F_PathAdd(RValue& r, CInstance*, CInstance*, int, RValue*) {
    // The new path is returned as a typed path reference, while path_duplicate returns a plain
    // real; Index accepts both.
    InitRefValue(&r, REF_PATH, Path_Add());
}
void F_PathDuplicate(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const int32_t copy = Path_Duplicate(Index(a));
    // A negative index is the failure signal. The error is raised first and r is then set to 0, so
    // the result is defined even if execution carries on.
    if (copy < 0) {
        RaiseScriptErrorText("Trying to duplicate non-existing path.");
        return Num(r, 0);
    }
    Num(r, copy);
}
void F_PathAssign(RValue&, CInstance*, CInstance*, int, RValue* a) {
    const int32_t target = Index(a);
    // Index is fixed to argument 0, so the second path is checked by a direct call; the two false
    // flags keep both the range and the type report on.
    const int32_t source = ArgRefChecked(a, 1, REF_PATH, Path_Count(), nullptr, false, false);
    // Neither path is looked up here: Path_Assign takes the two indices and reports failure
    // through its result.
    if (!Path_Assign(target, source)) RaiseScriptErrorText("Error assigning a path.");
}
void F_PathAppend(RValue&, CInstance*, CInstance*, int, RValue* a) {
    CPath* target = PathArg(a);
    const CPath* source = Path_Get(ArgRefChecked(a, 1, REF_PATH, Path_Count(), nullptr, false, false));
    // Both arguments have been resolved by now, so when both paths are missing the script error
    // names the target, not the source.
    if (!target) return RaiseScriptErrorText("Appending to non-existing path.");
    if (!source) return RaiseScriptErrorText("Appending a non-existing path.");
    target->Append(source);
}
void F_PathDelete(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // Success leaves at once with 1; anything past this line is the failure case, which raises and
    // gives 0.
    if (Path_Delete(Index(a))) return Num(r, 1);
    RaiseScriptErrorText("Trying to delete non-existing path.");
    Num(r, 0);
}

void F_PathAddPoint(RValue&, CInstance*, CInstance*, int, RValue* a) {
    CPath* p = PathArg(a);
    const float x = ArgFloat(a, 1), y = ArgFloat(a, 2), speed = ArgFloat(a, 3);
    if (p) p->AddPoint(x, y, speed);
}

using PointEdit = void (CPath::*)(int32_t, float, float, float);
// Inserting and changing a point take the same five arguments, so the member function is the only
// difference and is chosen by the template argument. The point number n goes to it without a range
// check here.
template <PointEdit Edit> void F_PathEditPoint(RValue&, CInstance*, CInstance*, int, RValue* a) {
    CPath* p = PathArg(a);
    const int32_t n = ArgInt32(a, 1);
    const float x = ArgFloat(a, 2), y = ArgFloat(a, 3), speed = ArgFloat(a, 4);
    if (p) (p->*Edit)(n, x, y, speed);
}
void F_PathDeletePoint(RValue&, CInstance*, CInstance*, int, RValue* a) {
    CPath* p = PathArg(a);
    const int32_t n = ArgInt32(a, 1);
    if (p) p->DeletePoint(n);
}

// The builtins that change the whole path with no argument, one or two numbers.
template <void (CPath::*Change)()> void F_PathChange(RValue&, CInstance*, CInstance*, int, RValue* a) {
    // Declaring p in the condition limits it to the call, so a missing path makes the whole
    // builtin a no-op after Index has done its reporting.
    if (CPath* p = PathArg(a)) (p->*Change)();
}
void F_PathRotate(RValue&, CInstance*, CInstance*, int, RValue* a) {
    CPath* p = PathArg(a);
    const float angle = ArgFloat(a, 1);
    if (p) p->Rotate(angle);
}
template <void (CPath::*Change)(float, float)>
void F_PathChange2(RValue&, CInstance*, CInstance*, int, RValue* a) {
    CPath* p = PathArg(a);
    // The two numbers keep their script order, so path_shift(p, 10, 20) calls Shift(10, 20).
    const float u = ArgFloat(a, 1), v = ArgFloat(a, 2);
    if (p) (p->*Change)(u, v);
}

// One builtin: its script name, its routine and the argument count, which includes the path
// itself.
struct Row {
    const char* name;
    TRoutine routine;
    int32_t argc;
};

// Routines read their arguments by index without looking at the count passed in, so argc must
// cover the highest index: F_PathEditPoint reads a[0] to a[4] and needs 5. A template's member
// pointer must match the name beside it, since the compiler would accept GetY for path_get_x just
// as well.
const Row kPathBuiltins[] = {
    {"path_exists", F_PathExists, 1},
    {"path_get_name", F_PathGetName, 1},
    {"path_get_length", F_PathGetLength, 1},
    {"path_get_kind", F_PathGetKind, 1},
    {"path_get_closed", F_PathGetClosed, 1},
    {"path_get_precision", F_PathGetPrecision, 1},
    {"path_get_number", F_PathGetNumber, 1},
    {"path_get_point_x", F_PathGetPoint<&PathPoint::x>, 2},
    {"path_get_point_y", F_PathGetPoint<&PathPoint::y>, 2},
    {"path_get_point_speed", F_PathGetPoint<&PathPoint::speed>, 2},
    {"path_get_x", F_PathAt<&CPath::GetX>, 2},
    {"path_get_y", F_PathAt<&CPath::GetY>, 2},
    {"path_get_speed", F_PathAt<&CPath::GetSpeed>, 2},
    {"path_set_kind", F_PathSetKind, 2},
    {"path_set_closed", F_PathSetClosed, 2},
    {"path_set_precision", F_PathSetPrecision, 2},
    {"path_add", F_PathAdd, 0},
    {"path_duplicate", F_PathDuplicate, 1},
    {"path_assign", F_PathAssign, 2},
    {"path_append", F_PathAppend, 2},
    {"path_delete", F_PathDelete, 1},
    {"path_add_point", F_PathAddPoint, 4},
    {"path_insert_point", F_PathEditPoint<&CPath::InsertPoint>, 5},
    {"path_change_point", F_PathEditPoint<&CPath::ChangePoint>, 5},
    {"path_delete_point", F_PathDeletePoint, 2},
    {"path_clear_points", F_PathChange<&CPath::Clear>, 1},
    {"path_reverse", F_PathChange<&CPath::Reverse>, 1},
    {"path_mirror", F_PathChange<&CPath::Mirror>, 1},
    {"path_flip", F_PathChange<&CPath::Flip>, 1},
    {"path_rotate", F_PathRotate, 2},
    {"path_rescale", F_PathChange2<&CPath::Rescale>, 3},
    {"path_shift", F_PathChange2<&CPath::Shift>, 3},
};

} // namespace

// The table is the only source of registrations here, so a new path builtin needs a row in it and
// no change to this loop.
void RegisterPathBuiltins() {
    for (const Row& b : kPathBuiltins)
        AddBuiltinFunction(b.name, b.routine, b.argc, false);
}
