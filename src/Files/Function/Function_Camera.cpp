// The camera and view builtins: scripts create, change, apply, query and destroy cameras, and read
// and write the current room's eight views. An unknown camera id makes a camera builtin do nothing
// and keep its default result, silently.
#include <cmath>
#include <cstdio>
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Room/Room_Camera.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Main.h"
#include "Files/Variable/Variable_Builtin.h"

namespace {

// Type code of surface references, shared by the view getter that produces them and the setter
// that reads them back.
constexpr int32_t kSurfaceRefType = 0x8000004;

// The signature each builtin below shares, so that its address fits the routine column of the
// registration table. Results go out through the first parameter, not a return value.
#define CAMERA_BUILTIN(fn) void fn(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

// Result -1, then the count check with "<name>() - wrong number of arguments".
bool Begin(RValue& result, int argc, int want, const char* name) {
    // The -1 is stored before the count is checked, so a caller that returns early for any later
    // reason already has its default result in place.
    InitReal(&result, -1);
    if (argc == want) return true;
    RaiseScriptError("%s() - wrong number of arguments", name);
    return false;
}

// Gives null for an id the manager doesn't know. The callers test for that, and most of them then
// return without a message.
CCamera* CameraArg(RValue* args, int i) {
    return g_CameraManager.GetCamera(ArgInt32(args, i));
}

// The camera of argument 0 after the count check; null when either fails.
CCamera* CameraOf(RValue& result, int argc, int want, RValue* args, const char* name) {
    // Arguments are read only once the count is right, so args[0] is known to be present.
    return Begin(result, argc, want, name) ? CameraArg(args, 0) : nullptr;
}

// The 16 floats are widened to doubles for the array builder, in the same linear order in which
// MatrixArg reads them.
void MatrixResult(RValue& result, const Matrix44& m) {
    double values[16];
    for (int k = 0; k < 16; ++k)
        values[k] = m.m[k];
    layer_builtins::ArrayOfReals(result, values, 16);
}

// The 16 numbers of an array argument, row by row; false after the message.
bool MatrixArg(RValue* args, int i, const char* name, Matrix44* out) {
    // The kind is tested before the array pointer, because the pointer means something only for an
    // array value. A wrong kind and a null array share one message, while a wrong length has its
    // own.
    const RValue* v = &args[i];
    if (v->Kind() != KIND_ARRAY || !v->pArray) {
        RaiseScriptError("%s() - array invalid (has it been created properly?)", name);
        return false;
    }
    if (v->pArray->Length() != 16) {
        RaiseScriptError("%s() - must be 16 entries in array", name);
        return false;
    }
    // The output is written only after both checks have passed. On a false answer the caller's
    // matrix is still unset and must not be used.
    for (int k = 0; k < 16; ++k)
        out->m[k] = static_cast<float>(ValueToReal(v->pArray->Item(k)));
    return true;
}

// Negates column 1 in all four rows of a copy, so the camera's stored projection stays as it was.
// Applying it twice gives the original matrix back.
Matrix44 FlippedProjection(const Matrix44& p) {
    Matrix44 f = p;
    for (int r = 0; r < 4; ++r)
        f(r, 1) = -f(r, 1);
    return f;
}

// The application surface's switches, read by room drawing at the start of each frame.
CAMERA_BUILTIN(F_ApplicationSurfaceEnable) {
    if (argc < 1) return;
    // While enabled, the size it has now is the one it gets back when enabled again.
    if (g_AppSurface.enabled) {
        // Switching off twice is harmless to the kept size: an 800 by 600 surface is remembered by
        // the first call, and the second finds enabled already false and skips this block.
        g_AppSurface.keptWidth = g_AppSurface.width;
        g_AppSurface.keptHeight = g_AppSurface.height;
    }
    // The flag changes last, because the block above has to see the previous state. Anything up to
    // and including 0.5 counts as false, so 0.5 disables and 0.6 enables.
    g_AppSurface.enabled = ArgReal(args, 0) > 0.5;
}

CAMERA_BUILTIN(F_ApplicationSurfaceDrawEnable) {
    if (argc < 1) return;
    // Independent of the enabled flag: changing one leaves the other alone.
    g_AppSurface.drawEnabled = ArgReal(args, 0) > 0.5;
}

CAMERA_BUILTIN(F_ApplicationSurfaceIsEnabled) {
    InitReal(&result, g_AppSurface.enabled ? 1 : 0);
}

// The GUI layer's size: as set, or the size it takes from the application surface (the window when
// maximised), in GUI units.
CAMERA_BUILTIN(F_DisplayGetGUIWidth) {
    int32_t w, h;
    // The call fills in both dimensions at once, so the height is fetched too and dropped. The
    // height builtin does the reverse.
    RoomDraw_GetGUIUnits(&w, &h);
    InitReal(&result, w);
}

CAMERA_BUILTIN(F_DisplayGetGUIHeight) {
    int32_t w, h;
    RoomDraw_GetGUIUnits(&w, &h);
    InitReal(&result, h);
}

CAMERA_BUILTIN(F_DisplaySetGUISize) {
    // With fewer than two arguments the current size is kept and the result is not written.
    if (argc < 2) return;
    display_set_gui_size(ArgInt32(args, 0), ArgInt32(args, 1));
}

// Scales and offsets, as many as are given.
CAMERA_BUILTIN(F_DisplaySetGUIMaximise) {
    float values[4];
    // Clamps the count to 0 through 4: two arguments give 2, six give 4 and the extra two are
    // ignored.
    int n = argc < 4 ? (argc > 0 ? argc : 0) : 4;
    for (int i = 0; i < n; ++i)
        values[i] = ArgFloat(args, i);
    // Only the first n entries have been filled, so the count must travel with the array; the
    // remaining entries hold no defined value.
    display_set_gui_maximise(n, values);
}

CAMERA_BUILTIN(F_CameraCreate) {
    InitReal(&result, -1);
    if (argc != 0) {
        RaiseScriptError("camera_create() - doesn't take any arguments");
        return;
    }
    // Replaces the -1 with the new camera's id, which is what scripts pass to the other camera
    // builtins.
    InitReal(&result, g_CameraManager.CreateCamera()->id);
}

CAMERA_BUILTIN(F_CameraCreateView) {
    InitReal(&result, -1);
    // Only a minimum is enforced here, unlike the exact counts checked by Begin. Up to ten
    // arguments are read and any beyond that are ignored.
    if (argc < 4) {
        RaiseScriptError("camera_create_view() - must have at least 4 arguments");
        return;
    }
    CCamera* c = g_CameraManager.CreateCamera();
    InitReal(&result, c->id);
    c->x = ArgFloat(args, 0);
    c->y = ArgFloat(args, 1);
    c->width = ArgFloat(args, 2);
    c->height = ArgFloat(args, 3);
    // From here on each missing argument gets a default: angle 0, no target, speeds -1 and borders
    // 0. A call with six arguments therefore sets the angle and target itself and leaves both
    // speeds at -1.
    c->angle = argc > 4 ? ArgFloat(args, 4) : 0;
    c->target = argc > 5 ? ArgInt32(args, 5) : -1;
    c->speedX = argc > 6 ? ArgFloat(args, 6) : -1;
    c->speedY = argc > 7 ? ArgFloat(args, 7) : -1;
    c->borderX = argc > 8 ? ArgFloat(args, 8) : 0;
    c->borderY = argc > 9 ? ArgFloat(args, 9) : 0;
    // The matrices are derived from the fields, so this has to follow the last assignment.
    // Rebuilding at once means the new camera need not be marked dirty.
    c->Rebuild();
}

CAMERA_BUILTIN(F_CameraDestroy) {
    if (!Begin(result, argc, 1, "camera_destroy")) return;
    int32_t id = ArgInt32(args, 0);
    // The active camera is cleared before it is destroyed, so that the manager isn't left with a
    // destroyed camera as its active one. Destroying any other camera leaves the active one in
    // place.
    if (g_CameraManager.GetActiveCamera() && g_CameraManager.GetActiveCamera()->id == id)
        g_CameraManager.SetActiveCamera(-1);
    g_CameraManager.DestroyCamera(id);
}

CAMERA_BUILTIN(F_CameraApply) {
    // The result stays -1 even when the camera was applied, so it says nothing about success.
    if (CCamera* c = CameraOf(result, argc, 1, args, "camera_apply")) c->Apply();
}

CAMERA_BUILTIN(F_CameraCopyTransforms) {
    if (!Begin(result, argc, 2, "camera_copy_transforms")) return;
    // The destination is the first argument and the source the second. Unlike most camera
    // builtins, this one reports an unknown id, with a separate message for each side.
    CCamera* to = CameraArg(args, 0);
    CCamera* from = CameraArg(args, 1);
    if (!to) {
        RaiseScriptError("camera_copy_transforms() - camera to copy to doesn't exist");
        return;
    }
    if (!from) {
        RaiseScriptError("camera_copy_transforms() - camera to copy from doesn't exist");
        return;
    }
    if (to == from) {
        RaiseScriptError("camera_copy_transforms() - source and destination cameras are the same");
        return;
    }
    // Position, size, speeds, borders and angle are copied, followed by both matrices. The target
    // and the three hook scripts are not, so the destination keeps its own.
    to->x = from->x;
    to->y = from->y;
    to->width = from->width;
    to->height = from->height;
    to->speedX = from->speedX;
    to->speedY = from->speedY;
    to->borderX = from->borderX;
    to->borderY = from->borderY;
    to->angle = from->angle;
    to->SetViewMatrix(from->view);
    to->SetProjMatrix(from->projection);
}

CAMERA_BUILTIN(F_CameraGetActive) {
    CCamera* c = g_CameraManager.GetActiveCamera();
    InitReal(&result, c ? c->id : -1);
}

CAMERA_BUILTIN(F_CameraGetDefault) {
    // The stored id is looked up again on each call, so the answer is -1 if the default camera no
    // longer exists. The stored id itself isn't changed.
    InitReal(&result, g_CameraManager.GetCamera(DefaultCameraId) ? DefaultCameraId : -1);
}

CAMERA_BUILTIN(F_CameraSetDefault) {
    if (argc < 1) return;
    int32_t id = ArgInt32(args, 0);
    // An id without a camera is ignored and the previous default stays in force.
    if (g_CameraManager.GetCamera(id)) DefaultCameraId = id;
}

// Shared body of the two matrix setters. The name is used in the error messages and the flag picks
// which matrix is replaced.
void SetMatrix(RValue& result, int argc, RValue* args, const char* name, bool view) {
    CCamera* c = CameraOf(result, argc, 2, args, name);
    if (!c) return;
    Matrix44 m;
    // The camera is looked up first, so with an unknown camera a bad array goes unreported. A bad
    // array leaves the camera untouched.
    if (!MatrixArg(args, 1, name, &m)) return;
    // Pending field changes are worked into the matrices before one of them is replaced. The other
    // order would let the rebuild overwrite the matrix the script has just given.
    if (c->dirty) c->Rebuild();
    if (view)
        c->SetViewMatrix(m);
    else
        c->SetProjMatrix(m);
}

CAMERA_BUILTIN(F_CameraSetViewMat) {
    SetMatrix(result, argc, args, "camera_set_view_mat", true);
}
CAMERA_BUILTIN(F_CameraSetProjMat) {
    SetMatrix(result, argc, args, "camera_set_proj_mat", false);
}

CAMERA_BUILTIN(F_CameraGetViewMat) {
    CCamera* c = CameraOf(result, argc, 1, args, "camera_get_view_mat");
    if (!c) return;
    // The position, size and angle setters only mark the camera dirty. Without this rebuild, a
    // script that moves a camera and then asks for its view matrix would get the one from before
    // the move.
    if (c->dirty) c->Rebuild();
    MatrixResult(result, c->view);
}

CAMERA_BUILTIN(F_CameraGetProjMat) {
    CCamera* c = CameraOf(result, argc, 1, args, "camera_get_proj_mat");
    if (!c) return;
    if (c->dirty) c->Rebuild();
    // Scripts receive the projection with column 1 negated, while the view matrix above is
    // returned as stored. The flip is made on a copy, so repeated calls give the same numbers.
    MatrixResult(result, FlippedProjection(c->projection));
}

// Generates a setter that hands the address of the second argument to the camera unconverted, so
// what kinds of value are accepted is left to the camera's own method.
#define HOOK_SETTER(fn, name, setter)                                                                        \
    CAMERA_BUILTIN(fn) {                                                                                     \
        if (CCamera* c = CameraOf(result, argc, 2, args, name)) c->setter(&args[1]);                         \
    }
// The three hooks differ only in the method called. Their getters release the default -1 before
// copying the stored value out, so that the result is not overwritten while it still holds
// something.
HOOK_SETTER(F_CameraSetUpdateScript, "camera_set_update_script", SetUpdateScript)
HOOK_SETTER(F_CameraSetBeginScript, "camera_set_begin_script", SetBeginScript)
HOOK_SETTER(F_CameraSetEndScript, "camera_set_end_script", SetEndScript)

#define HOOK_GETTER(fn, name, field)                                                                         \
    CAMERA_BUILTIN(fn) {                                                                                     \
        if (CCamera* c = CameraOf(result, argc, 1, args, name)) {                                            \
            FreeValue(&result);                                                                              \
            CopyValue(&result, &c->field);                                                                   \
        }                                                                                                    \
    }
HOOK_GETTER(F_CameraGetUpdateScript, "camera_get_update_script", updateScript)
HOOK_GETTER(F_CameraGetBeginScript, "camera_get_begin_script", beginScript)
HOOK_GETTER(F_CameraGetEndScript, "camera_get_end_script", endScript)

#define PAIR_SETTER(fn, name, a, b, makeDirty)                                                               \
    CAMERA_BUILTIN(fn) {                                                                                     \
        if (CCamera* c = CameraOf(result, argc, 3, args, name)) {                                            \
            c->a = ArgFloat(args, 1);                                                                        \
            c->b = ArgFloat(args, 2);                                                                        \
            if (makeDirty) c->dirty = true;                                                                  \
        }                                                                                                    \
    }
PAIR_SETTER(F_CameraSetViewPos, "camera_set_view_pos", x, y, true)
PAIR_SETTER(F_CameraSetViewSize, "camera_set_view_size", width, height, true)
PAIR_SETTER(F_CameraSetViewSpeed, "camera_set_view_speed", speedX, speedY, false)
PAIR_SETTER(F_CameraSetViewBorder, "camera_set_view_border", borderX, borderY, false)

CAMERA_BUILTIN(F_CameraSetViewAngle) {
    // The angle feeds the matrices, so it marks the camera dirty just as position and size do.
    // Speed, border and target changes do not, since they need no rebuild by themselves.
    if (CCamera* c = CameraOf(result, argc, 2, args, "camera_set_view_angle")) {
        c->angle = ArgFloat(args, 1);
        c->dirty = true;
    }
}

CAMERA_BUILTIN(F_CameraSetViewTarget) {
    // The number is stored without checking that it names anything that exists.
    if (CCamera* c = CameraOf(result, argc, 2, args, "camera_set_view_target")) c->target = ArgInt32(args, 1);
}

// Generates a getter that reads a field directly, without a rebuild, because the fields are
// current even while the matrices are out of date.
#define FIELD_GETTER(fn, name, field)                                                                        \
    CAMERA_BUILTIN(fn) {                                                                                     \
        if (CCamera* c = CameraOf(result, argc, 1, args, name)) InitReal(&result, c->field);                 \
    }
// For example, after a script sets a camera's position to 10, 20 this reads 10 at once, although
// the matrices may still wait for their rebuild.
FIELD_GETTER(F_CameraGetViewX, "camera_get_view_x", x)
FIELD_GETTER(F_CameraGetViewY, "camera_get_view_y", y)
FIELD_GETTER(F_CameraGetViewWidth, "camera_get_view_width", width)
FIELD_GETTER(F_CameraGetViewHeight, "camera_get_view_height", height)
FIELD_GETTER(F_CameraGetViewSpeedX, "camera_get_view_speed_x", speedX)
FIELD_GETTER(F_CameraGetViewSpeedY, "camera_get_view_speed_y", speedY)
FIELD_GETTER(F_CameraGetViewBorderX, "camera_get_view_border_x", borderX)
FIELD_GETTER(F_CameraGetViewBorderY, "camera_get_view_border_y", borderY)
FIELD_GETTER(F_CameraGetViewAngle, "camera_get_view_angle", angle)

CAMERA_BUILTIN(F_CameraGetViewTarget) {
    CCamera* c = CameraOf(result, argc, 1, args, "camera_get_view_target");
    if (!c) return;
    // A negative target is returned as a plain number, so a camera created without one answers -1.
    // A target of 0 or more becomes an instance reference carrying that number.
    if (c->target < 0)
        InitReal(&result, c->target);
    else
        InitRefValue(&result, kInstanceRefType, c->target);
}

// ---- views ---------------------------------------------------------------------------------------

CView* ViewArg(RValue* args, int argc) {
    // Null stands for no current room, and each view builtin has to test for it before using the
    // view.
    if (!Run_CurrentRoom) return nullptr;
    int32_t i = argc > 0 ? ArgInt32(args, 0) : 0;
    // An index outside 0 to 7 falls back to view 0 instead of failing: 7 gives view 7, while 8 and
    // -1 both give view 0. A missing argument does the same.
    return Run_CurrentRoom->views[(i < 0 || i > 7) ? 0 : i];
}

// Rounds to the nearest whole number before converting. In the default rounding mode halves go to
// the even neighbour, so 2.5 becomes 2 and 3.5 becomes 4.
int32_t Rounded(double v) {
    return TruncToInt32(std::nearbyint(v));
}

CAMERA_BUILTIN(F_ViewGetCamera) {
    CView* v = ViewArg(args, argc);
    // Without a room the answer is 0, not the -1 that the other numeric view getters give.
    InitReal(&result, v ? v->cameraId : 0);
}

// The expression refers to the local v declared inside the macro, and is evaluated only when that
// pointer is set.
#define VIEW_GETTER(fn, expr)                                                                                \
    CAMERA_BUILTIN(fn) {                                                                                     \
        CView* v = ViewArg(args, argc);                                                                      \
        InitReal(&result, v ? (expr) : -1);                                                                  \
    }
// This has three possible answers: 1 for visible, 0 for hidden and -1 when there is no room.
VIEW_GETTER(F_ViewGetVisible, v->visible ? 1 : 0)
VIEW_GETTER(F_ViewGetXPort, v->portX)
VIEW_GETTER(F_ViewGetYPort, v->portY)
VIEW_GETTER(F_ViewGetWPort, v->portWidth)
VIEW_GETTER(F_ViewGetHPort, v->portHeight)

CAMERA_BUILTIN(F_ViewGetSurfaceId) {
    CView* v = ViewArg(args, argc);
    // The result is a surface reference in every case, holding -1 when there is no room, so
    // scripts don't get a plain number here.
    InitRefValue(&result, kSurfaceRefType, v ? v->surfaceId : -1);
}

// The setters store nothing as their result; without a room (or a value) they do nothing.
#define VIEW_SETTER(fn, stmt)                                                                                \
    CAMERA_BUILTIN(fn) {                                                                                     \
        CView* v = ViewArg(args, argc);                                                                      \
        if (!v || argc < 2) return;                                                                          \
        int32_t n = Rounded(ArgReal(args, 1));                                                               \
        stmt;                                                                                                \
    }
// The statement argument may hold several statements, as here, provided it has no comma outside
// parentheses. The manager is updated after the new id is stored, so that it works from the new
// assignment.
VIEW_SETTER(F_ViewSetCamera, v->cameraId = n; g_CameraManager.UpdateViewCameras())
VIEW_SETTER(F_ViewSetVisible, v->visible = n > 0.5)
VIEW_SETTER(F_ViewSetXPort, v->portX = n)
VIEW_SETTER(F_ViewSetYPort, v->portY = n)
VIEW_SETTER(F_ViewSetWPort, v->portWidth = n)
VIEW_SETTER(F_ViewSetHPort, v->portHeight = n)

CAMERA_BUILTIN(F_ViewSetSurfaceId) {
    CView* v = ViewArg(args, argc);
    if (!v || argc < 2) return;
    // Read as a surface reference instead of going through Rounded like the other view setters,
    // then narrowed to the 32 bits the view stores.
    v->surfaceId = static_cast<int32_t>(ArgRef(args, 1, kSurfaceRefType, false));
}

} // namespace

// Enters every builtin above under its script name, then installs room drawing. A new builtin also
// needs a row in this table, or scripts have no name to call it by.
void RegisterCameraFunctions() {
    static const struct {
        const char* name;
        TRoutine routine;
        // The declared argument count. It is -1 for the two spellings of the maximise builtin,
        // which share one routine that takes as many values as are given, and 4 for
        // camera_create_view, which requires four but reads up to ten.
        int argc;
    } kTable[] = {
        {"camera_create", F_CameraCreate, 0},
        {"camera_create_view", F_CameraCreateView, 4},
        {"camera_destroy", F_CameraDestroy, 1},
        {"camera_apply", F_CameraApply, 1},
        {"camera_copy_transforms", F_CameraCopyTransforms, 2},
        {"camera_get_active", F_CameraGetActive, 0},
        {"camera_get_default", F_CameraGetDefault, 0},
        {"camera_set_default", F_CameraSetDefault, 1},
        {"camera_set_view_mat", F_CameraSetViewMat, 2},
        {"camera_set_proj_mat", F_CameraSetProjMat, 2},
        {"camera_set_update_script", F_CameraSetUpdateScript, 2},
        {"camera_set_begin_script", F_CameraSetBeginScript, 2},
        {"camera_set_end_script", F_CameraSetEndScript, 2},
        {"camera_set_view_pos", F_CameraSetViewPos, 3},
        {"camera_set_view_size", F_CameraSetViewSize, 3},
        {"camera_set_view_speed", F_CameraSetViewSpeed, 3},
        {"camera_set_view_border", F_CameraSetViewBorder, 3},
        {"camera_set_view_angle", F_CameraSetViewAngle, 2},
        {"camera_set_view_target", F_CameraSetViewTarget, 2},
        {"camera_get_view_mat", F_CameraGetViewMat, 1},
        {"camera_get_proj_mat", F_CameraGetProjMat, 1},
        {"camera_get_update_script", F_CameraGetUpdateScript, 1},
        {"camera_get_begin_script", F_CameraGetBeginScript, 1},
        {"camera_get_end_script", F_CameraGetEndScript, 1},
        {"camera_get_view_x", F_CameraGetViewX, 1},
        {"camera_get_view_y", F_CameraGetViewY, 1},
        {"camera_get_view_width", F_CameraGetViewWidth, 1},
        {"camera_get_view_height", F_CameraGetViewHeight, 1},
        {"camera_get_view_speed_x", F_CameraGetViewSpeedX, 1},
        {"camera_get_view_speed_y", F_CameraGetViewSpeedY, 1},
        {"camera_get_view_border_x", F_CameraGetViewBorderX, 1},
        {"camera_get_view_border_y", F_CameraGetViewBorderY, 1},
        {"camera_get_view_angle", F_CameraGetViewAngle, 1},
        {"camera_get_view_target", F_CameraGetViewTarget, 1},
        {"view_get_camera", F_ViewGetCamera, 1},
        {"view_get_visible", F_ViewGetVisible, 1},
        {"view_get_xport", F_ViewGetXPort, 1},
        {"view_get_yport", F_ViewGetYPort, 1},
        {"view_get_wport", F_ViewGetWPort, 1},
        {"view_get_hport", F_ViewGetHPort, 1},
        {"view_get_surface_id", F_ViewGetSurfaceId, 1},
        {"view_set_camera", F_ViewSetCamera, 2},
        {"view_set_visible", F_ViewSetVisible, 2},
        {"view_set_xport", F_ViewSetXPort, 2},
        {"view_set_yport", F_ViewSetYPort, 2},
        {"view_set_wport", F_ViewSetWPort, 2},
        {"view_set_hport", F_ViewSetHPort, 2},
        {"view_set_surface_id", F_ViewSetSurfaceId, 2},
        {"application_surface_enable", F_ApplicationSurfaceEnable, 1},
        {"application_surface_draw_enable", F_ApplicationSurfaceDrawEnable, 1},
        {"application_surface_is_enabled", F_ApplicationSurfaceIsEnabled, 0},
        {"display_get_gui_width", F_DisplayGetGUIWidth, 0},
        {"display_get_gui_height", F_DisplayGetGUIHeight, 0},
        {"display_set_gui_size", F_DisplaySetGUISize, 2},
        {"display_set_gui_maximise", F_DisplaySetGUIMaximise, -1},
        {"display_set_gui_maximize", F_DisplaySetGUIMaximise, -1},
    };
    for (const auto& e : kTable)
        AddBuiltinFunction(e.name, e.routine, e.argc, true);
    // Room drawing is hooked in here too, so whoever calls this function gets both the builtins
    // and the drawing setup.
    RoomDraw_Install();
}
