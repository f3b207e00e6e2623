// The gesture settings as builtins: times in seconds (kept in whole microseconds), distances in
// inches, angles in degrees. No setter checks its value.
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/IO/IO_Gesture.h"

namespace {

// All the builtins here work on this one global record, so a changed setting applies to every
// gesture alike and not to a single device or instance.
GestureSettings& S() {
    return g_GestureSettings;
}

// The field is a template argument, so each use in the table is a plain function of its own with
// the builtin signature, and no field has to be looked up at run time.
template <int64_t GestureSettings::*Field> void SetTime(RValue&, CInstance*, CInstance*, int, RValue* a) {
    // Seconds become whole microseconds: 0.25 is kept as 250000. The rest is cut off, so 0.0000019
    // is kept as 1.
    S().*Field = TruncToInt64(ArgReal(a, 0) * 1000000.0);
}
template <int64_t GestureSettings::*Field> void GetTime(RValue& r, CInstance*, CInstance*, int, RValue*) {
    // Divides by the same factor, so 250000 reads back as 0.25, while anything finer than a
    // microsecond was lost when it was set.
    AssignReal(&r, static_cast<double>(S().*Field) / 1000000.0);
}
template <float GestureSettings::*Field> void SetFloat(RValue&, CInstance*, CInstance*, int, RValue* a) {
    // Kept in single precision, so a value such as 0.1 reads back slightly different from the
    // number the script passed.
    S().*Field = ArgFloat(a, 0);
}
template <float GestureSettings::*Field> void GetFloat(RValue& r, CInstance*, CInstance*, int, RValue*) {
    AssignReal(&r, S().*Field);
}
void SetTapCount(RValue&, CInstance*, CInstance*, int, RValue* a) {
    // Despite its name the field is a switch: the argument is reduced to true or false, and the
    // getter answers 1 or 0, not a count.
    S().tapCount = ArgBool(a, 0);
}
void GetTapCount(RValue& r, CInstance*, CInstance*, int, RValue*) {
    AssignReal(&r, S().tapCount ? 1 : 0);
}

// One row of the registration table; argc is 1 for the setters, which read a[0], and 0 for the
// getters, which read nothing.
struct GestureEntry {
    const char* name;
    void (*routine)(RValue&, CInstance*, CInstance*, int, RValue*);
    int argc;
};

} // namespace

void RegisterGestureFunctions() {
    using G = GestureSettings;
    static const GestureEntry kTable[] = {
        {"gesture_drag_time", SetTime<&G::dragTime>, 1},
        {"gesture_drag_distance", SetFloat<&G::dragDistance>, 1},
        {"gesture_flick_speed", SetFloat<&G::flickSpeed>, 1},
        {"gesture_double_tap_time", SetTime<&G::doubleTapTime>, 1},
        {"gesture_double_tap_distance", SetFloat<&G::doubleTapDistance>, 1},
        {"gesture_pinch_distance", SetFloat<&G::pinchDistance>, 1},
        {"gesture_pinch_angle_towards", SetFloat<&G::pinchAngleTowards>, 1},
        {"gesture_pinch_angle_away", SetFloat<&G::pinchAngleAway>, 1},
        {"gesture_rotate_time", SetTime<&G::rotateTime>, 1},
        {"gesture_rotate_angle", SetFloat<&G::rotateAngle>, 1},
        {"gesture_tap_count", SetTapCount, 1},
        {"gesture_get_drag_time", GetTime<&G::dragTime>, 0},
        {"gesture_get_drag_distance", GetFloat<&G::dragDistance>, 0},
        {"gesture_get_flick_speed", GetFloat<&G::flickSpeed>, 0},
        {"gesture_get_double_tap_time", GetTime<&G::doubleTapTime>, 0},
        {"gesture_get_double_tap_distance", GetFloat<&G::doubleTapDistance>, 0},
        {"gesture_get_pinch_distance", GetFloat<&G::pinchDistance>, 0},
        {"gesture_get_pinch_angle_towards", GetFloat<&G::pinchAngleTowards>, 0},
        {"gesture_get_pinch_angle_away", GetFloat<&G::pinchAngleAway>, 0},
        {"gesture_get_rotate_time", GetTime<&G::rotateTime>, 0},
        {"gesture_get_rotate_angle", GetFloat<&G::rotateAngle>, 0},
        {"gesture_get_tap_count", GetTapCount, 0},
    };
    // Setter and getter of a setting are separate rows. They must name the same field and the same
    // Time or Float template, or the value read back would not be the one written.
    for (const GestureEntry& e : kTable)
        AddBuiltinFunction(e.name, e.routine, e.argc, false);
}
