// Script file Vector2: the constructor `Vector2`, whose structs carry x and y and share seventeen
// methods through the constructor's statics, and the struct `g_Vector2Utils`, whose fifteen functions
// change their first argument in place.
#include "Scripts/Scripts_Table.h"

namespace {
// These handles name things once for the whole file: the b_ ones go to K.Call, and the v_ ones
// name members and globals. Vectors are reached by member name, so an argument that carries x and
// y will serve where a method expects a vector, whether or not the constructor made it.
kit::Builtin b_point_distance{"point_distance"}, b_point_direction{"point_direction"},
    b_lengthdir_x{"lengthdir_x"}, b_lengthdir_y{"lengthdir_y"}, b_dot_product{"dot_product"},
    b_clamp{"clamp"}, b_lerp{"lerp"}, b_array_set{"array_set"};
// Methods that return a vector build it through this handle with K.New, so they do not look up the
// global Vector2 as get_total_gravity does.
kit::Script s_Vector2{"kwl_Script_Vector2"};
kit::Var v_x{"x"}, v_y{"y"}, v_Vector2{"Vector2"}, v_struct7{"___struct___7"}, v_utils{"g_Vector2Utils"};
kit::Var v_length{"length"}, v_dir{"dir"}, v_lengthSquared{"lengthSquared"}, v_withMagnitude{"withMagnitude"},
    v_normalize{"normalize"}, v_reflect{"reflect"}, v_limit{"limit"}, v_interpolate{"interpolate"},
    v_add{"add"}, v_subtract{"subtract"}, v_multiply{"multiply"}, v_multiplyBy{"multiplyBy"},
    v_divide{"divide"}, v_divideBy{"divideBy"}, v_negate{"negate"}, v_equals{"equals"},
    v_copyToArray{"copyToArray"}, v_dot{"dot"}, v_distance{"distance"}, v_distanceSquared{"distanceSquared"};

using kit::Val;

// ---- the methods (self is the vector they are called on) ----------------------------------------

KIT_ROUTINE(length) {
    KIT_BEGIN("kwl_Script_length@anon@440@Vector2@Vector2", 0);
    return K.Return(K.Call(b_point_distance, 0, 0, K.Self(v_x), K.Self(v_y)));
}

// The angle in degrees of the line from the origin to (x, y). It runs counter-clockwise while y
// grows downwards, so (0, -1) gives 90 and (0, 1) gives 270.
KIT_ROUTINE(dir) {
    KIT_BEGIN("kwl_Script_dir@anon@616@Vector2@Vector2", 0);
    return K.Return(K.Call(b_point_direction, 0, 0, K.Self(v_x), K.Self(v_y)));
}

// Saves the square root when lengths are only compared, but the other side must then be squared
// too: (3, 4) gives 25, to be held against 5 * 5.
KIT_ROUTINE(lengthSquared) {
    KIT_BEGIN("kwl_Script_lengthSquared@anon@816@Vector2@Vector2", 0);
    return K.Return(K.Self(v_x) * K.Self(v_x) + K.Self(v_y) * K.Self(v_y));
}

// Keeps the direction and replaces the length by going through an angle, so nothing is divided by
// the old length. A zero vector has direction 0, so a magnitude of 10 turns it into (10, 0). A
// negative magnitude points the result the opposite way.
KIT_ROUTINE(withMagnitude) {
    KIT_BEGIN("kwl_Script_withMagnitude@anon@1081@Vector2@Vector2", 1);
    Val d = K.Call(b_point_direction, 0, 0, K.Self(v_x), K.Self(v_y));
    return K.Return(K.New(s_Vector2, K.Call(b_lengthdir_x, K.Arg(0), d), K.Call(b_lengthdir_y, K.Arg(0), d)));
}

// The same route as withMagnitude with the length fixed at 1. A zero vector therefore comes out as
// (1, 0), not as zero; callers that care must test for it first.
KIT_ROUTINE(normalize) {
    KIT_BEGIN("kwl_Script_normalize@anon@1397@Vector2@Vector2", 0);
    Val d = K.Call(b_point_direction, 0, 0, K.Self(v_x), K.Self(v_y));
    return K.Return(K.New(s_Vector2, K.Call(b_lengthdir_x, 1, d), K.Call(b_lengthdir_y, 1, d)));
}

// Mirrors the vector about the line whose normal is the argument, using v - 2(v.n)n. The normal
// must have length 1, since nothing here divides by its length. Its sign does not matter, because
// it enters the product twice.
KIT_ROUTINE(reflect) {
    KIT_BEGIN("kwl_Script_reflect@anon@1763@Vector2@Vector2", 1);
    Val n = K.Arg(0);
    // With self (3, 4) and n (0, -1) the dot product is -4 and k is -8, so x stays 3 and y becomes
    // 4 - 8 = -4.
    Val k = Val(2) * K.Call(b_dot_product, K.Self(v_x), K.Self(v_y), K.Get(n, v_x), K.Get(n, v_y));
    return K.Return(K.New(s_Vector2, K.Self(v_x) - k * K.Get(n, v_x), K.Self(v_y) - k * K.Get(n, v_y)));
}

// Clamps each component to its own range, with lo and hi as opposite corners of a box; it does not
// cap the length. Each component of lo should be no greater than that of hi. For example (5, -3)
// between (0, 0) and (4, 4) gives (4, 0).
KIT_ROUTINE(limit) {
    KIT_BEGIN("kwl_Script_limit@anon@2210@Vector2@Vector2", 2);
    Val lo = K.Arg(0), hi = K.Arg(1);
    Val x = K.Call(b_clamp, K.Self(v_x), K.Get(lo, v_x), K.Get(hi, v_x));
    Val y = K.Call(b_clamp, K.Self(v_y), K.Get(lo, v_y), K.Get(hi, v_y));
    return K.Return(K.New(s_Vector2, x, y));
}

// Moves from self towards the argument by the share t: 0 gives self, 1 gives the argument, and (0,
// 10) towards (10, 20) at 0.25 gives (2.5, 12.5). The share is not clamped, so 1.5 goes past the
// target.
KIT_ROUTINE(interpolate) {
    KIT_BEGIN("kwl_Script_interpolate@anon@2635@Vector2@Vector2", 2);
    Val v = K.Arg(0), t = K.Arg(1);
    Val x = K.Call(b_lerp, K.Self(v_x), K.Get(v, v_x), t);
    Val y = K.Call(b_lerp, K.Self(v_y), K.Get(v, v_y), t);
    return K.Return(K.New(s_Vector2, x, y));
}

// As in the other methods that return a vector, the sum goes into a new struct and both operands
// keep their values, so calls can be chained. Use the function of the same name in g_Vector2Utils
// to avoid making a struct.
KIT_ROUTINE(add) {
    KIT_BEGIN("kwl_Script_add@anon@2970@Vector2@Vector2", 1);
    Val x = K.Self(v_x) + K.Get(K.Arg(0), v_x);
    Val y = K.Self(v_y) + K.Get(K.Arg(0), v_y);
    return K.Return(K.New(s_Vector2, x, y));
}

KIT_ROUTINE(subtract) {
    KIT_BEGIN("kwl_Script_subtract@anon@3292@Vector2@Vector2", 1);
    Val x = K.Self(v_x) - K.Get(K.Arg(0), v_x);
    Val y = K.Self(v_y) - K.Get(K.Arg(0), v_y);
    return K.Return(K.New(s_Vector2, x, y));
}

// Works component by component and yields a vector: (2, 3) with (4, 5) gives (8, 15). The scalar
// product is dot in g_Vector2Utils.
KIT_ROUTINE(multiply) {
    KIT_BEGIN("kwl_Script_multiply@anon@3613@Vector2@Vector2", 1);
    Val x = K.Self(v_x) * K.Get(K.Arg(0), v_x);
    Val y = K.Self(v_y) * K.Get(K.Arg(0), v_y);
    return K.Return(K.New(s_Vector2, x, y));
}

// Takes a plain number, not a vector, and scales both components by it.
KIT_ROUTINE(multiplyBy) {
    KIT_BEGIN("kwl_Script_multiplyBy@anon@3939@Vector2@Vector2", 1);
    Val x = K.Self(v_x) * K.Arg(0);
    Val y = K.Self(v_y) * K.Arg(0);
    return K.Return(K.New(s_Vector2, x, y));
}

// Each component has its own divisor: (8, 15) by (4, 5) gives (2, 3). The argument is a vector
// here, and a number in divideBy.
KIT_ROUTINE(divide) {
    KIT_BEGIN("kwl_Script_divide@anon@4251@Vector2@Vector2", 1);
    Val x = K.Self(v_x) / K.Get(K.Arg(0), v_x);
    Val y = K.Self(v_y) / K.Get(K.Arg(0), v_y);
    return K.Return(K.New(s_Vector2, x, y));
}

KIT_ROUTINE(divideBy) {
    KIT_BEGIN("kwl_Script_divideBy@anon@4567@Vector2@Vector2", 1);
    Val x = K.Self(v_x) / K.Arg(0);
    Val y = K.Self(v_y) / K.Arg(0);
    return K.Return(K.New(s_Vector2, x, y));
}

KIT_ROUTINE(negate) {
    KIT_BEGIN("kwl_Script_negate@anon@4803@Vector2@Vector2", 0);
    return K.Return(K.New(s_Vector2, -K.Self(v_x), -K.Self(v_y)));
}

// Compares by content, so two separate structs with the same x and y count as equal.
KIT_ROUTINE(equals) {
    KIT_BEGIN("kwl_Script_equals@anon@5024@Vector2@Vector2", 1);
    Val v = K.Arg(0);
    if (!(K.Self(v_x) == K.Get(v, v_x))) return K.Return(Val::Bool(false)); // the y are not read
    return K.Return(Val::Bool(K.Self(v_y) == K.Get(v, v_y)));
}

// Writes x at the given index and y in the slot after it, so vectors packed one after another need
// a step of two: index 2 fills slots 2 and 3.
KIT_ROUTINE(copyToArray) {
    KIT_BEGIN("kwl_Script_copyToArray@anon@5437@Vector2@Vector2", 2);
    // The index is optional and starts at 0. The default has to be in place before the two writes
    // below read the argument.
    K.Default(1, 0);
    K.Call(b_array_set, K.Arg(0), K.Arg(1), K.Self(v_x));
    K.Call(b_array_set, K.Arg(0), Val(K.Arg(1)) + Val(1), K.Self(v_y));
    return K.Return();
}

// ---- the constructor ------------------------------------------------------------------------------

uint32_t s_methodsMade = 0; // the load whose statics hold the methods

KIT_ROUTINE(Vector2) {
    KIT_BEGIN("kwl_Script_Vector2", 2);
    // The callback fills the statics, so vectors find their methods there and carry only x and y
    // themselves. The methods are made without a bound self, unlike those of g_Vector2Utils;
    // binding one here would tie it to a single struct, while K.Self must mean the vector it is
    // called on.
    K.ConstructorStart(s_Vector2, s_methodsMade, [](ZPObjectBase* statics) {
        // Each row pairs the member name scripts use with its routine. A new method needs a row
        // here and an entry in the list at the end of the file.
        const std::pair<kit::Var*, PFUNC_KWLScript> methods[] = {{&v_length, length},
                                                                 {&v_dir, dir},
                                                                 {&v_lengthSquared, lengthSquared},
                                                                 {&v_withMagnitude, withMagnitude},
                                                                 {&v_normalize, normalize},
                                                                 {&v_reflect, reflect},
                                                                 {&v_limit, limit},
                                                                 {&v_interpolate, interpolate},
                                                                 {&v_add, add},
                                                                 {&v_subtract, subtract},
                                                                 {&v_multiply, multiply},
                                                                 {&v_multiplyBy, multiplyBy},
                                                                 {&v_divide, divide},
                                                                 {&v_divideBy, divideBy},
                                                                 {&v_negate, negate},
                                                                 {&v_equals, equals},
                                                                 {&v_copyToArray, copyToArray}};
        for (const auto& [name, routine] : methods)
            kit::Scope::SetMember(statics, *name, kit::Scope::Method(routine));
    });
    // Missing arguments become 0 before they are stored: Vector2() gives (0, 0) and Vector2(5)
    // gives (5, 0).
    K.Default(0, 0);
    K.Default(1, 0);
    K.SetSelf(v_x, K.Arg(0));
    K.SetSelf(v_y, K.Arg(1));
    return K.Return();
}

// ---- g_Vector2Utils (in place on the first argument) -----------------------------------------------

KIT_ROUTINE(u_dot) {
    KIT_BEGIN("kwl_Script_anon@5883@___struct___7@Vector2", 2);
    Val a = K.Arg(0), b = K.Arg(1);
    return K.Return(K.Call(b_dot_product, K.Get(a, v_x), K.Get(a, v_y), K.Get(b, v_x), K.Get(b, v_y)));
}

// Treats both vectors as points: (1, 2) and (4, 6) are 5 apart.
KIT_ROUTINE(u_distance) {
    KIT_BEGIN("kwl_Script_anon@6240@___struct___7@Vector2", 2);
    Val a = K.Arg(0), b = K.Arg(1);
    return K.Return(K.Call(b_point_distance, K.Get(a, v_x), K.Get(a, v_y), K.Get(b, v_x), K.Get(b, v_y)));
}

// Squaring removes the signs of dx and dy, so the order of the arguments does not matter. (1, 2)
// and (4, 6) give 9 + 16 = 25, to be compared with a squared range.
KIT_ROUTINE(u_distanceSquared) {
    KIT_BEGIN("kwl_Script_anon@6622@___struct___7@Vector2", 2);
    Val a = K.Arg(0), b = K.Arg(1);
    Val dx = K.Get(a, v_x) - K.Get(b, v_x);
    Val dy = K.Get(a, v_y) - K.Get(b, v_y);
    return K.Return(dx * dx + dy * dy);
}

// v = v with magnitude m, its direction taken before anything is written.
void SetMagnitude(kit::Scope& K, const Val& v, const Val& m) {
    // The angle depends on both components, which is why it is kept in d. For (3, 4) and m = 10
    // the result is (6, 8); taking the angle again after x had become 6 would make y about 5.55.
    Val d = K.Call(b_point_direction, 0, 0, K.Get(v, v_x), K.Get(v, v_y));
    K.Set(v, v_x, K.Call(b_lengthdir_x, m, d));
    K.Set(v, v_y, K.Call(b_lengthdir_y, m, d));
}

// Returns no value, as do the functions after it in this group: the result is in the struct passed
// in, and everyone holding that struct sees the change.
KIT_ROUTINE(u_withMagnitude) {
    KIT_BEGIN("kwl_Script_anon@7026@___struct___7@Vector2", 2);
    SetMagnitude(K, K.Arg(0), K.Arg(1));
    return K.Return();
}

// A zero vector becomes (1, 0), as it does with the method normalize.
KIT_ROUTINE(u_normalize) {
    KIT_BEGIN("kwl_Script_anon@7357@___struct___7@Vector2", 1);
    SetMagnitude(K, K.Arg(0), 1);
    return K.Return();
}

KIT_ROUTINE(u_reflect) {
    KIT_BEGIN("kwl_Script_anon@7744@___struct___7@Vector2", 2);
    Val v = K.Arg(0), n = K.Arg(1);
    // k needs both old components of v, so it must be worked out before the first write. After
    // that x and y are independent, and writing x cannot disturb y. The normal n must have length
    // 1 here too.
    Val k = Val(2) * K.Call(b_dot_product, K.Get(v, v_x), K.Get(v, v_y), K.Get(n, v_x), K.Get(n, v_y));
    K.Set(v, v_x, K.Get(v, v_x) - k * K.Get(n, v_x));
    K.Set(v, v_y, K.Get(v, v_y) - k * K.Get(n, v_y));
    return K.Return();
}

// Clamps to a box as the method limit does; lo and hi are only read.
KIT_ROUTINE(u_limit) {
    KIT_BEGIN("kwl_Script_anon@8239@___struct___7@Vector2", 3);
    Val v = K.Arg(0), lo = K.Arg(1), hi = K.Arg(2);
    K.Set(v, v_x, K.Call(b_clamp, K.Get(v, v_x), K.Get(lo, v_x), K.Get(hi, v_x)));
    K.Set(v, v_y, K.Call(b_clamp, K.Get(v, v_y), K.Get(lo, v_y), K.Get(hi, v_y)));
    return K.Return();
}

// Only v moves. Calling this repeatedly with the same t covers that share of the remaining
// distance each time: from 0 towards 10 at 0.5, x goes to 5, then 7.5.
KIT_ROUTINE(u_interpolate) {
    KIT_BEGIN("kwl_Script_anon@8666@___struct___7@Vector2", 3);
    Val v = K.Arg(0), w = K.Arg(1), t = K.Arg(2);
    K.Set(v, v_x, K.Call(b_lerp, K.Get(v, v_x), K.Get(w, v_x), t));
    K.Set(v, v_y, K.Call(b_lerp, K.Get(v, v_y), K.Get(w, v_y), t));
    return K.Return();
}

// v.c = v.c op w.c for x, then for y (each read after the write before it).
template <typename Op> void InPlace(kit::Scope& K, Op op) {
    // Suits only routines whose first two arguments are both vectors. The two may be the same
    // struct, because the write to x is never used for y: subtracting (3, 4) from itself gives (0,
    // 0). The value from v is the left operand, which matters for subtract and divide.
    Val v = K.Arg(0), w = K.Arg(1);
    K.Set(v, v_x, op(K.Get(v, v_x), K.Get(w, v_x)));
    K.Set(v, v_y, op(K.Get(v, v_y), K.Get(w, v_y)));
}
// v.c = v.c op s.
template <typename Op> void InPlaceBy(kit::Scope& K, const Val& s, Op op) {
    // The number comes in as a parameter and is not read from the arguments, so that u_negate,
    // which has no second argument, can supply its own.
    Val v = K.Arg(0);
    K.Set(v, v_x, op(K.Get(v, v_x), s));
    K.Set(v, v_y, op(K.Get(v, v_y), s));
}

KIT_ROUTINE(u_add) {
    KIT_BEGIN("kwl_Script_anon@9028@___struct___7@Vector2", 2);
    InPlace(K, [](const Val& a, const Val& b) { return a + b; });
    return K.Return();
}

KIT_ROUTINE(u_subtract) {
    KIT_BEGIN("kwl_Script_anon@9371@___struct___7@Vector2", 2);
    InPlace(K, [](const Val& a, const Val& b) { return a - b; });
    return K.Return();
}

KIT_ROUTINE(u_multiply) {
    KIT_BEGIN("kwl_Script_anon@9727@___struct___7@Vector2", 2);
    InPlace(K, [](const Val& a, const Val& b) { return a * b; });
    return K.Return();
}

// The second argument is a number; u_multiply is the one that takes a vector.
KIT_ROUTINE(u_multiplyBy) {
    KIT_BEGIN("kwl_Script_anon@10082@___struct___7@Vector2", 2);
    InPlaceBy(K, K.Arg(1), [](const Val& a, const Val& b) { return a * b; });
    return K.Return();
}

KIT_ROUTINE(u_divide) {
    KIT_BEGIN("kwl_Script_anon@10411@___struct___7@Vector2", 2);
    InPlace(K, [](const Val& a, const Val& b) { return a / b; });
    return K.Return();
}

KIT_ROUTINE(u_divideBy) {
    KIT_BEGIN("kwl_Script_anon@10750@___struct___7@Vector2", 2);
    InPlaceBy(K, K.Arg(1), [](const Val& a, const Val& b) { return a / b; });
    return K.Return();
}

// Negates by scaling with -1: (3, -4) becomes (-3, 4).
KIT_ROUTINE(u_negate) {
    KIT_BEGIN("kwl_Script_anon@10996@___struct___7@Vector2", 1);
    InPlaceBy(K, -1.0, [](const Val& a, const Val& b) { return a * b; });
    return K.Return();
}

// The struct literal of g_Vector2Utils: its functions, bound to the struct.
KIT_ROUTINE(struct7) {
    KIT_BEGIN("kwl_Script____struct___7", 0);
    // Twelve of these names also exist as methods on the vectors, where self takes the place of
    // the first argument and the result is a new struct. So a.add(b) leaves a alone, while
    // g_Vector2Utils.add(a, b) overwrites it.
    const std::pair<kit::Var*, PFUNC_KWLScript> functions[] = {{&v_dot, u_dot},
                                                               {&v_distance, u_distance},
                                                               {&v_distanceSquared, u_distanceSquared},
                                                               {&v_withMagnitude, u_withMagnitude},
                                                               {&v_normalize, u_normalize},
                                                               {&v_reflect, u_reflect},
                                                               {&v_limit, u_limit},
                                                               {&v_interpolate, u_interpolate},
                                                               {&v_add, u_add},
                                                               {&v_subtract, u_subtract},
                                                               {&v_multiply, u_multiply},
                                                               {&v_multiplyBy, u_multiplyBy},
                                                               {&v_divide, u_divide},
                                                               {&v_divideBy, u_divideBy},
                                                               {&v_negate, u_negate}};
    // These routines work on their arguments alone and never read self, so the binding has no
    // effect on their results.
    for (const auto& [name, routine] : functions)
        K.SetSelf(*name, kit::Scope::Method(routine, K.SelfObj()));
    return K.Return();
}

// The file's initialiser, run once at start-up with the global object as self.
KIT_ROUTINE(init) {
    KIT_BEGIN("kwl_GlobalScript_Vector2", 0);
    // Self is the global object here, so this makes the constructor a global. get_total_gravity
    // fetches it from there to build its result, so this initialiser has to run before that
    // function is called.
    K.SetSelf(v_Vector2, kit::Scope::Method(Vector2));
    // Runs struct7 on a new struct to fill in its functions, then publishes that struct for all
    // scripts.
    K.SetGlobal(v_utils, K.Literal(v_struct7, struct7));
    return K.Return();
}
} // namespace

const kit::RoutineList& Vector2_Routines() {
    // The names here match the strings given to KIT_BEGIN in each routine, so change both
    // together. The two entries marked true, Vector2 and struct7, are the ones that fill in a new
    // struct.
    static const kit::Routine routines[] = {
        kit::ScriptRoutine("kwl_GlobalScript_Vector2", init),
        kit::ScriptRoutine("kwl_Script_Vector2", Vector2, true),
        kit::ScriptRoutine("kwl_Script_length@anon@440@Vector2@Vector2", length),
        kit::ScriptRoutine("kwl_Script_dir@anon@616@Vector2@Vector2", dir),
        kit::ScriptRoutine("kwl_Script_lengthSquared@anon@816@Vector2@Vector2", lengthSquared),
        kit::ScriptRoutine("kwl_Script_withMagnitude@anon@1081@Vector2@Vector2", withMagnitude),
        kit::ScriptRoutine("kwl_Script_normalize@anon@1397@Vector2@Vector2", normalize),
        kit::ScriptRoutine("kwl_Script_reflect@anon@1763@Vector2@Vector2", reflect),
        kit::ScriptRoutine("kwl_Script_limit@anon@2210@Vector2@Vector2", limit),
        kit::ScriptRoutine("kwl_Script_interpolate@anon@2635@Vector2@Vector2", interpolate),
        kit::ScriptRoutine("kwl_Script_add@anon@2970@Vector2@Vector2", add),
        kit::ScriptRoutine("kwl_Script_subtract@anon@3292@Vector2@Vector2", subtract),
        kit::ScriptRoutine("kwl_Script_multiply@anon@3613@Vector2@Vector2", multiply),
        kit::ScriptRoutine("kwl_Script_multiplyBy@anon@3939@Vector2@Vector2", multiplyBy),
        kit::ScriptRoutine("kwl_Script_divide@anon@4251@Vector2@Vector2", divide),
        kit::ScriptRoutine("kwl_Script_divideBy@anon@4567@Vector2@Vector2", divideBy),
        kit::ScriptRoutine("kwl_Script_negate@anon@4803@Vector2@Vector2", negate),
        kit::ScriptRoutine("kwl_Script_equals@anon@5024@Vector2@Vector2", equals),
        kit::ScriptRoutine("kwl_Script_copyToArray@anon@5437@Vector2@Vector2", copyToArray),
        kit::ScriptRoutine("kwl_Script____struct___7", struct7, true),
        kit::ScriptRoutine("kwl_Script_anon@5883@___struct___7@Vector2", u_dot),
        kit::ScriptRoutine("kwl_Script_anon@6240@___struct___7@Vector2", u_distance),
        kit::ScriptRoutine("kwl_Script_anon@6622@___struct___7@Vector2", u_distanceSquared),
        kit::ScriptRoutine("kwl_Script_anon@7026@___struct___7@Vector2", u_withMagnitude),
        kit::ScriptRoutine("kwl_Script_anon@7357@___struct___7@Vector2", u_normalize),
        kit::ScriptRoutine("kwl_Script_anon@7744@___struct___7@Vector2", u_reflect),
        kit::ScriptRoutine("kwl_Script_anon@8239@___struct___7@Vector2", u_limit),
        kit::ScriptRoutine("kwl_Script_anon@8666@___struct___7@Vector2", u_interpolate),
        kit::ScriptRoutine("kwl_Script_anon@9028@___struct___7@Vector2", u_add),
        kit::ScriptRoutine("kwl_Script_anon@9371@___struct___7@Vector2", u_subtract),
        kit::ScriptRoutine("kwl_Script_anon@9727@___struct___7@Vector2", u_multiply),
        kit::ScriptRoutine("kwl_Script_anon@10082@___struct___7@Vector2", u_multiplyBy),
        kit::ScriptRoutine("kwl_Script_anon@10411@___struct___7@Vector2", u_divide),
        kit::ScriptRoutine("kwl_Script_anon@10750@___struct___7@Vector2", u_divideBy),
        kit::ScriptRoutine("kwl_Script_anon@10996@___struct___7@Vector2", u_negate),
    };
    // The list is given the routines array, which is static so that it outlives the call. The
    // count is taken from the array's size and follows when a row is added.
    static const kit::RoutineList list{"Vector2", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
