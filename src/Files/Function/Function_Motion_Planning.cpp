/*
 * Adapts script calls to the motion planners and the grid table: the routines unpack an argument
 * array, forward the converted values to an MP_ or MPGrid_ function and, where there is an answer,
 * write it into r. The linear and potential planners share three helpers, one per argument layout,
 * and a flag picks how the last argument is read. Path forms resolve their path first and stop
 * when there is none. RegisterMotionPlanningFunctions must run before scripts can reach any of
 * this by name; it also fills the hook through which ds_grid code gets to the grids.
 */
#include "Files/Function/Function_Motion_Planning.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Game_Collision.h"
#include "Files/Function/Function_Game_Motion.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Motion/Motion_Linear.h"
#include "Files/Motion/Motion_Potential.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Iterator.h"
#include "Files/Path/Path_Main.h"

namespace {

// Results that are yes or no go back as the reals 1 and 0, not as a boolean value.
void SetFlag(RValue& r, bool b) {
    InitReal(&r, b ? 1 : 0);
}

// The path argument i; raises and gives null when it names no path.
CPath* PathArg(RValue* a, int i) {
    CPath* p = Path_Get((int32_t)ArgRef(a, i, REF_PATH, true));
    // Raising does not replace the return: the caller still receives null, so each one tests the
    // pointer before it reads further arguments.
    if (!p) RaiseScriptError("Trying to assign to a non-existing path.");
    return p;
}

// ---- linear and potential-field planners ----

// The last argument of a planner: whether every instance blocks or, for the _object forms, the one
// object that does.
struct Avoid {
    // These defaults are what the form that does not set a field leaves in place, so a planner can
    // always be given both.
    int32_t target = MP_TARGET_ALL;
    bool all = true;
};
// With a last argument of 0, the plain form yields {MP_TARGET_ALL, false}; with a last argument of
// 7, the _object form yields {7, true}. Exactly one field is read from the script, the other keeps
// its default.
Avoid AvoidArg(RValue* a, int i, bool objectForm) {
    Avoid v;
    if (objectForm)
        v.target = ArgInt32(a, i);
    else
        v.all = ArgBool(a, i);
    return v;
}

using StepPlanner = bool (*)(CInstance*, float, float, float, int32_t, bool);

// (x, y, step, last).
void PlanStep(RValue& r, CInstance* self, RValue* a, StepPlanner plan, bool objectForm) {
    // The arguments are converted before the instance check, so their conversion does not depend
    // on who calls.
    float x = ArgFloat(a, 0), y = ArgFloat(a, 1), step = ArgFloat(a, 2);
    Avoid v = AvoidArg(a, 3, objectForm);
    // The planners work on self, so without a usable instance neither the planner runs nor is r
    // written; the result is then whatever r held on entry.
    if (RequireInstanceSelf(self)) SetFlag(r, plan(self, x, y, step, v.target, v.all));
}

// (path, x, y, step, last).
void LinearPath(RValue& r, CInstance* self, RValue* a, bool objectForm) {
    CPath* path = PathArg(a, 0);
    // Leaving here keeps r untouched and skips the planner, which is handed the path pointer
    // directly.
    if (!path) return;
    float x = ArgFloat(a, 1), y = ArgFloat(a, 2), step = ArgFloat(a, 3);
    Avoid v = AvoidArg(a, 4, objectForm);
    if (RequireInstanceSelf(self)) SetFlag(r, MP_LinearPath(self, path, x, y, step, v.target, v.all));
}

// (path, x, y, step, factor, last).
void PotentialPath(RValue& r, CInstance* self, RValue* a, bool objectForm) {
    CPath* path = PathArg(a, 0);
    if (!path) return;
    float x = ArgFloat(a, 1), y = ArgFloat(a, 2), step = ArgFloat(a, 3), factor = ArgFloat(a, 4);
    // The extra factor at index 4 pushes the last argument to index 5, one further than in
    // LinearPath.
    Avoid v = AvoidArg(a, 5, objectForm);
    if (RequireInstanceSelf(self))
        SetFlag(r, MP_PotentialPath(self, path, x, y, step, factor, v.target, v.all));
}

// The linear and potential step planners have the same signature, so StepPlanner can carry either
// one and PlanStep does the rest.
void F_MpLinearStep(RValue& r, CInstance* self, CInstance*, int, RValue* a) {
    PlanStep(r, self, a, MP_LinearStep, false);
}
void F_MpLinearStepObject(RValue& r, CInstance* self, CInstance*, int, RValue* a) {
    PlanStep(r, self, a, MP_LinearStep, true);
}
void F_MpLinearPath(RValue& r, CInstance* self, CInstance*, int, RValue* a) {
    LinearPath(r, self, a, false);
}
void F_MpLinearPathObject(RValue& r, CInstance* self, CInstance*, int, RValue* a) {
    LinearPath(r, self, a, true);
}
// Neither self nor other is used: the settings are passed on without being tied to the calling
// instance.
void F_MpPotentialSettings(RValue&, CInstance*, CInstance*, int, RValue* a) {
    MP_PotentialSettings(ArgFloat(a, 0), ArgFloat(a, 1), ArgFloat(a, 2), ArgBool(a, 3));
}
void F_MpPotentialStep(RValue& r, CInstance* self, CInstance*, int, RValue* a) {
    PlanStep(r, self, a, MP_PotentialStep, false);
}
void F_MpPotentialStepObject(RValue& r, CInstance* self, CInstance*, int, RValue* a) {
    PlanStep(r, self, a, MP_PotentialStep, true);
}
void F_MpPotentialPath(RValue& r, CInstance* self, CInstance*, int, RValue* a) {
    PotentialPath(r, self, a, false);
}
void F_MpPotentialPathObject(RValue& r, CInstance* self, CInstance*, int, RValue* a) {
    PotentialPath(r, self, a, true);
}

// ---- grids ----

void F_MpGridCreate(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // The grid's id is returned as a plain real, and the other grid routines read it back with
    // ArgInt32. C++ does not fix the order in which these six conversions run, so none may depend
    // on another.
    InitReal(&r, MPGrid_Create(ArgInt32(a, 0), ArgInt32(a, 1), ArgInt32(a, 2), ArgInt32(a, 3), ArgInt32(a, 4),
                               ArgInt32(a, 5)));
}
void F_MpGridDestroy(RValue&, CInstance*, CInstance*, int, RValue* a) {
    MPGrid_Destroy(ArgInt32(a, 0));
}
void F_MpGridClearAll(RValue&, CInstance*, CInstance*, int, RValue* a) {
    MPGrid_ClearAll(ArgInt32(a, 0));
}
void F_MpGridDraw(RValue&, CInstance*, CInstance*, int, RValue* a) {
    MPGrid_Draw(ArgInt32(a, 0));
}
void F_MpGridAddCell(RValue&, CInstance*, CInstance*, int, RValue* a) {
    MPGrid_AddCell(ArgInt32(a, 0), ArgInt32(a, 1), ArgInt32(a, 2));
}
void F_MpGridClearCell(RValue&, CInstance*, CInstance*, int, RValue* a) {
    MPGrid_ClearCell(ArgInt32(a, 0), ArgInt32(a, 1), ArgInt32(a, 2));
}
void F_MpGridGetCell(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    InitReal(&r, MPGrid_GetCell(ArgInt32(a, 0), ArgInt32(a, 1), ArgInt32(a, 2)));
}
void F_MpGridAddRectangle(RValue&, CInstance*, CInstance*, int, RValue* a) {
    MPGrid_AddRectangle(ArgInt32(a, 0), ArgInt32(a, 1), ArgInt32(a, 2), ArgInt32(a, 3), ArgInt32(a, 4));
}
void F_MpGridClearRectangle(RValue&, CInstance*, CInstance*, int, RValue* a) {
    MPGrid_ClearRectangle(ArgInt32(a, 0), ArgInt32(a, 1), ArgInt32(a, 2), ArgInt32(a, 3), ArgInt32(a, 4));
}
void F_MpGridAddInstances(RValue&, CInstance* self, CInstance* other, int, RValue* a) {
    int32_t grid = ArgInt32(a, 0), target = ArgInt32(a, 1);
    bool precise = ArgBool(a, 2);
    // Testing the grid once up front ends the call before any instance is visited when the id
    // names no grid.
    if (!MPGrid_Get(grid)) return;
    InstanceIterator it;
    // The target is resolved with both self and other at hand. The loop ends at the first null
    // Current(), and instances that are no longer live are stepped over, so they never mark the
    // grid.
    for (it.Begin(target, self, other, false); CInstance* i = it.Current(); it.Next())
        if (i->IsLive()) MPGrid_AddInstance(grid, i, precise);
}
void F_MpGridPath(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    int32_t grid = ArgInt32(a, 0);
    // Here the path is the second argument, after the grid, unlike the planners above where it
    // comes first.
    CPath* path = PathArg(a, 1);
    if (!path) return;
    int32_t xs = ArgInt32(a, 2), ys = ArgInt32(a, 3), xg = ArgInt32(a, 4), yg = ArgInt32(a, 5);
    // Only the path is resolved to a pointer; the grid stays a number for MPGrid_Path to look up.
    // Its success flag becomes the script's 1 or 0.
    SetFlag(r, MPGrid_Path(grid, path, xs, ys, xg, yg, ArgBool(a, 6)));
}
// This routine uses argc, where the others here index the array directly and rely on the
// registered count.
void F_MpGridToDsGrid(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Registered with its two arguments; a short call reads the missing one as undefined rather than
    // past the caller's array.
    PaddedArgs a(argc, args, 2);
    MPGrid_ToDSGrid(ArgInt32(a, 0), ArgInt32(a, 1));
}

// Called through g_DS_GridToMpGrid rather than by a script, so it takes plain ids instead of an
// argument array. The mp grid comes first, and the callable is passed along untouched.
void DsGridToMpGrid(int32_t mpGrid, int32_t dsGrid, RValue* callable) {
    MPGrid_FromDsGrid(mpGrid, dsGrid, callable);
}

} // namespace

// Each count must cover the highest index its routine reads: mp_potential_path reads a[0] to a[5],
// so it needs 6, and mp_grid_path reads a[0] to a[6], so it needs 7. Changing an argument layout
// means changing both places.
void RegisterMotionPlanningFunctions() {
    AddBuiltinFunction("mp_linear_step", F_MpLinearStep, 4, false);
    AddBuiltinFunction("mp_linear_step_object", F_MpLinearStepObject, 4, false);
    AddBuiltinFunction("mp_linear_path", F_MpLinearPath, 5, false);
    AddBuiltinFunction("mp_linear_path_object", F_MpLinearPathObject, 5, false);
    AddBuiltinFunction("mp_potential_settings", F_MpPotentialSettings, 4, false);
    AddBuiltinFunction("mp_potential_step", F_MpPotentialStep, 4, false);
    AddBuiltinFunction("mp_potential_step_object", F_MpPotentialStepObject, 4, false);
    AddBuiltinFunction("mp_potential_path", F_MpPotentialPath, 6, false);
    AddBuiltinFunction("mp_potential_path_object", F_MpPotentialPathObject, 6, false);
    AddBuiltinFunction("mp_grid_create", F_MpGridCreate, 6, false);
    AddBuiltinFunction("mp_grid_destroy", F_MpGridDestroy, 1, false);
    AddBuiltinFunction("mp_grid_clear_all", F_MpGridClearAll, 1, false);
    AddBuiltinFunction("mp_grid_draw", F_MpGridDraw, 1, false);
    AddBuiltinFunction("mp_grid_add_cell", F_MpGridAddCell, 3, false);
    AddBuiltinFunction("mp_grid_clear_cell", F_MpGridClearCell, 3, false);
    AddBuiltinFunction("mp_grid_get_cell", F_MpGridGetCell, 3, false);
    AddBuiltinFunction("mp_grid_add_rectangle", F_MpGridAddRectangle, 5, false);
    AddBuiltinFunction("mp_grid_clear_rectangle", F_MpGridClearRectangle, 5, false);
    AddBuiltinFunction("mp_grid_add_instances", F_MpGridAddInstances, 3, false);
    AddBuiltinFunction("mp_grid_path", F_MpGridPath, 7, false);
    AddBuiltinFunction("mp_grid_to_ds_grid", F_MpGridToDsGrid, 2, false);
    // The opposite direction, ds grid to mp grid, is not registered as a builtin here; the
    // data-structure code calls it through this pointer, which this assignment sets.
    g_DS_GridToMpGrid = DsGridToMpGrid;
}
