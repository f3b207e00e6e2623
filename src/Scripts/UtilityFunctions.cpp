// Script file UtilityFunctions: the game's shared numeric, angle, line-geometry, ray-cast, array,
// data-structure and gamepad functions, and the constructor `SoftWeld`.
#include "Scripts/Scripts_Table.h"
#include <string>
#include <vector>

namespace {
// Each handle carries the name of a runner built-in; K.Call takes the handle followed by the
// built-in's arguments.
kit::Builtin b_round{"round"}, b_min{"min"}, b_max{"max"}, b_dcos{"dcos"}, b_dsin{"dsin"},
    b_angle_difference{"angle_difference"}, b_lerp{"lerp"}, b_clamp{"clamp"}, b_abs{"abs"},
    b_point_direction{"point_direction"}, b_point_distance{"point_distance"}, b_lengthdir_x{"lengthdir_x"},
    b_lengthdir_y{"lengthdir_y"}, b_sign{"sign"}, b_random_range{"random_range"}, b_random{"random"},
    b_irandom_range{"irandom_range"}, b_radtodeg{"radtodeg"}, b_darctan2{"darctan2"},
    b_collision_line{"collision_line"}, b_is_array{"is_array"}, b_array_length{"array_length"},
    b_array_set{"array_set"}, b_is_undefined{"is_undefined"}, b_gamepad_button_check{"gamepad_button_check"},
    b_gamepad_axis_count{"gamepad_axis_count"}, b_gamepad_axis_value{"gamepad_axis_value"},
    b_object_is_ancestor{"object_is_ancestor"}, b_ds_priority_create{"ds_priority_create"},
    b_ds_priority_add{"ds_priority_add"}, b_ds_priority_empty{"ds_priority_empty"},
    b_ds_priority_delete_min{"ds_priority_delete_min"}, b_ds_priority_destroy{"ds_priority_destroy"},
    b_ds_map_find_value{"ds_map_find_value"}, b_json_encode{"json_encode"}, b_json_decode{"json_decode"},
    b_ds_list_add{"ds_list_add"}, b_ds_list_mark_as_map{"ds_list_mark_as_map"},
    b_ds_list_size{"ds_list_size"}, b_ds_list_find_value{"ds_list_find_value"},
    b_instance_exists{"instance_exists"}, b_physics_joint_revolute_create{"physics_joint_revolute_create"},
    b_physics_joint_get_value{"physics_joint_get_value"},
    b_physics_joint_set_value{"physics_joint_set_value"}, b_physics_joint_delete{"physics_joint_delete"};
kit::Script s_SoftWeld{"kwl_Script_SoftWeld"};
kit::Var v_x{"x"}, v_y{"y"}, v_collided{"collided"}, v_image_angle{"image_angle"},
    v_object_index{"object_index"}, v_phy_mass{"phy_mass"}, v_phy_angular_velocity{"phy_angular_velocity"},
    v_paused{"paused"};
// The members of a SoftWeld: its two instances, its settings, the joint with the last measured
// angle, and the two methods kept in its statics.
kit::Var v_i1{"i1"}, v_i2{"i2"}, v_springiness{"springiness"}, v_damping{"damping"}, v_j{"j"},
    v_displacement{"displacement"}, v_delete_joint{"delete_joint"}, v_apply_forces{"apply_forces"};
// One variable for each struct literal, paired by number with the routine that fills it when
// K.Literal makes the struct.
kit::Var v_struct0{"___struct___0"}, v_struct1{"___struct___1"}, v_struct2{"___struct___2"},
    v_struct3{"___struct___3"}, v_struct4{"___struct___4"}, v_struct5{"___struct___5"},
    v_struct6{"___struct___6"};

using kit::Val;
// The value collision_line gives when nothing is hit; the ray casts use it in the same sense in
// their collided member.
const Val kNoone = -4;

// ---- struct literals: {x, y} and {x, y, collided} ------------------------------------------------

#define KIT_POINT_LITERAL(fn, name)                                                                          \
    KIT_ROUTINE(fn) {                                                                                        \
        KIT_BEGIN(name, 2);                                                                                  \
        K.SetSelf(v_x, K.Arg(0));                                                                            \
        K.SetSelf(v_y, K.Arg(1));                                                                            \
        return K.Return();                                                                                   \
    }
// Like the point literal with a third member, which the ray casts set to the instance hit or to
// kNoone.
#define KIT_HIT_LITERAL(fn, name)                                                                            \
    KIT_ROUTINE(fn) {                                                                                        \
        KIT_BEGIN(name, 3);                                                                                  \
        K.SetSelf(v_x, K.Arg(0));                                                                            \
        K.SetSelf(v_y, K.Arg(1));                                                                            \
        K.SetSelf(v_collided, K.Arg(2));                                                                     \
        return K.Return();                                                                                   \
    }
// These strings must match the names entered in UtilityFunctions_Routines. Literals of the same
// shape still get a routine each, because each has its own table name.
KIT_POINT_LITERAL(struct0, "kwl_Script____struct___0@get_line_intersection@UtilityFunctions")
KIT_POINT_LITERAL(struct1, "kwl_Script____struct___1@get_closest_line_point@UtilityFunctions")
KIT_POINT_LITERAL(struct2, "kwl_Script____struct___2@get_closest_line_segment_point@UtilityFunctions")
KIT_POINT_LITERAL(struct3, "kwl_Script____struct___3@get_closest_line_segment_point@UtilityFunctions")
KIT_HIT_LITERAL(struct4, "kwl_Script____struct___4@raycast@UtilityFunctions")
KIT_HIT_LITERAL(struct5, "kwl_Script____struct___5@raycast@UtilityFunctions")
KIT_HIT_LITERAL(struct6, "kwl_Script____struct___6@raycast@UtilityFunctions")

// ---- numeric and angle helpers --------------------------------------------------------------------

KIT_ROUTINE(round_to) {
    KIT_BEGIN("kwl_Script_round_to", 2);
    // Counts whole steps, then scales back: 17 to a step of 5 is 3.4, rounds to 3 and gives 15.
    // The step must not be zero.
    return K.Return(K.Call(b_round, Val(K.Arg(0)) / K.Arg(1)) * K.Arg(1));
}

KIT_ROUTINE(between) {
    KIT_BEGIN("kwl_Script_between", 3);
    Val value = K.Arg(0);
    // The bounds may come in either order and both count as inside: between(5, 10, 1) tests 1 to
    // 10 and is true.
    Val low = K.Call(b_min, K.Arg(1), K.Arg(2)), high = K.Call(b_max, K.Arg(1), K.Arg(2));
    return K.Return(Val::Bool(value >= low && value <= high));
}

// The offset (dx, dy) turned by the angle; without an angle, by self's image_angle.
void TurnedOffset(kit::Scope& K, Val* x, Val* y) {
    // An undefined angle is replaced in the argument slot itself, so the line below reads the
    // final angle in both cases.
    if (Val(K.Arg(2)) == Val()) AssignValue(&K.Arg(2), &static_cast<const RValue&>(K.Self(v_image_angle)));
    // Negated because y grows downwards while angles turn counter-clockwise: offset (1, 0) at 90
    // degrees becomes (0, -1), which is up on the screen.
    Val a = -Val(K.Arg(2));
    Val dx = K.Arg(0), dy = K.Arg(1);
    // Either output may be null, so xoff and yoff each pay only for the coordinate they return.
    if (x) *x = dx * K.Call(b_dcos, a) - dy * K.Call(b_dsin, a);
    if (y) *y = dy * K.Call(b_dcos, a) + dx * K.Call(b_dsin, a);
}

KIT_ROUTINE(xoff) {
    KIT_BEGIN("kwl_Script_xoff", 3);
    Val x;
    TurnedOffset(K, &x, nullptr);
    return K.Return(x);
}

KIT_ROUTINE(yoff) {
    KIT_BEGIN("kwl_Script_yoff", 3);
    Val y;
    TurnedOffset(K, nullptr, &y);
    return K.Return(y);
}

KIT_ROUTINE(rlerp) {
    KIT_BEGIN("kwl_Script_rlerp", 3);
    Val from = K.Arg(0), to = K.Arg(1), amount = K.Arg(2);
    // The signed shortest turn from one angle to the other, so the blend crosses 0 instead of
    // going the long way round.
    Val d = K.Call(b_angle_difference, to, from);
    // From 350 to 10 by 0.5: the turn is 20, so 350 + 10 + 360 = 720, which wraps to 0. Adding 360
    // keeps a backward turn from going below zero: 10 to 350 by 1 gives 10 - 20 + 360 = 350.
    return K.Return(kit::Mod(from + d * amount + Val(360), 360));
}

KIT_ROUTINE(huelerp) {
    KIT_BEGIN("kwl_Script_huelerp", 3);
    Val from = K.Arg(0), to = K.Arg(1), amount = K.Arg(2);
    // Hues run round a circle of 255, so a gap over 127 is shorter the other way. The smaller hue
    // is lifted by a full circle: 250 to 10 becomes 250 to 265, and halfway is 257.5, which wraps
    // to 2.5.
    if (K.Call(b_abs, from - to) > Val(127)) {
        if (to > from)
            from = from + Val(255);
        else
            to = to + Val(255);
    }
    return K.Return(kit::Mod(K.Call(b_lerp, from, to, amount), 255));
}

KIT_ROUTINE(map_range) {
    KIT_BEGIN("kwl_Script_map_range", 6);
    // Without the sixth argument the result may run past the output range: 15 mapped from 0..10 to
    // 100..200 gives 250, and 200 when clamped.
    K.Default(5, Val::Bool(false));
    Val value = K.Arg(0), in_start = K.Arg(1), in_end = K.Arg(2), out_start = K.Arg(3), out_end = K.Arg(4);
    // The slope divides by the width of the input range, so in_start and in_end must differ.
    Val mapped = out_start + ((out_end - out_start) / (in_end - in_start)) * (value - in_start);
    // The clamp sorts the output bounds first, so a range that runs downwards, such as 200 to 100,
    // is clamped correctly too.
    if (Val(K.Arg(5)).Truth())
        mapped =
            K.Call(b_clamp, mapped, K.Call(b_min, out_start, out_end), K.Call(b_max, out_start, out_end));
    return K.Return(mapped);
}

KIT_ROUTINE(normalise_angle) {
    KIT_BEGIN("kwl_Script_normalise_angle", 1);
    // The result lies above -180 and up to 180 inclusive: 270 becomes -90, -190 becomes 170, and
    // both 180 and -180 become 180.
    Val a = kit::Mod(Val(Val(K.Arg(0)).Real()), 360);
    if (a < Val(0)) a = a + Val(360);
    if (a > Val(180)) a = a - Val(360);
    return K.Return(a);
}

KIT_ROUTINE(clamp_angle) {
    KIT_BEGIN("kwl_Script_clamp_angle", 3);
    Val angle = K.Arg(0), lower = K.Arg(1), upper = K.Arg(2);
    // Signed turns from the angle to each bound, which lets the allowed arc cross 0.
    Val dl = K.Run(normalise_angle, lower - angle);
    Val du = K.Run(normalise_angle, upper - angle);
    // Inside when the lower bound is at or behind the angle and the upper at or ahead. For 350
    // within 330 to 20 the turns are -20 and 30, so 350 is kept.
    if (dl <= Val(0) && du >= Val(0)) return K.Return(angle);
    // Outside, the bound needing the smaller turn wins, and a tie goes to upper. For 40 within 330
    // to 20 the turns are -70 and -20, so the answer is 20.
    if (K.Call(b_abs, dl) < K.Call(b_abs, du)) return K.Return(lower);
    return K.Return(upper);
}

KIT_ROUTINE(get_angular_velocity) {
    KIT_BEGIN("kwl_Script_get_angular_velocity", 6);
    Val px = K.Arg(0), py = K.Arg(1), vx = K.Arg(2), vy = K.Arg(3), cx = K.Arg(4), cy = K.Arg(5);
    // The direction from the centre before the move minus the one after it, so clockwise on the
    // screen is positive. A point at (10, 0) about (0, 0) moving by (0, -10) goes from 0 to 45
    // degrees and gives -45.
    return K.Return(K.Call(b_angle_difference, K.Call(b_point_direction, cx, cy, px, py),
                           K.Call(b_point_direction, cx, cy, px + vx, py + vy)));
}

KIT_ROUTINE(get_velocity_at_point) {
    KIT_BEGIN("kwl_Script_get_velocity_at_point", 7);
    // The last two arguments are the centre's own movement; left out, the centre stands still and
    // only the rotation counts.
    K.Default(5, 0);
    K.Default(6, 0);
    Val px = K.Arg(0), py = K.Arg(1), cx = K.Arg(2), cy = K.Arg(3), rotation = K.Arg(4), vx = K.Arg(5),
        vy = K.Arg(6);
    Val dir = K.Call(b_point_direction, cx, cy, px, py);
    Val dist = K.Call(b_point_distance, cx, cy, px, py);
    // Subtracting makes a positive rotation clockwise on the screen, the same sense as
    // get_angular_velocity.
    Val t = dir - rotation;
    Val nx = (cx + vx) + K.Call(b_dcos, t) * dist;
    Val ny = (cy + vy) - K.Call(b_dsin, t) * dist;
    // The answer is an array of the point's displacement, not its new position. With the centre at
    // (0, 0), the point at (10, 0) and a rotation of 90, the point lands on (0, 10) and the answer
    // is (-10, 10).
    return K.Return(K.Array(nx - px, ny - py));
}

KIT_ROUTINE(time_lerp) {
    KIT_BEGIN("kwl_Script_time_lerp", 3);
    // The amount reaches lerp as given; no elapsed time enters here, so callers must scale it
    // themselves if they need that.
    return K.Return(K.Call(b_lerp, K.Arg(0), K.Arg(1), K.Arg(2)));
}

KIT_ROUTINE(time_rlerp) {
    KIT_BEGIN("kwl_Script_time_rlerp", 3);
    // The angle counterpart of time_lerp, with the amount likewise passed on unscaled.
    return K.Return(K.Run(rlerp, K.Arg(0), K.Arg(1), K.Arg(2)));
}

KIT_ROUTINE(sign2) {
    KIT_BEGIN("kwl_Script_sign2", 1);
    Val s = K.Call(b_sign, K.Arg(0));
    // Zero counts as positive, so the result is usable as a factor or direction without a zero
    // case.
    if (s == Val(0)) return K.Return(Val(1));
    return K.Return(s);
}

KIT_ROUTINE(random_sign) {
    KIT_BEGIN("kwl_Script_random_sign", 1);
    K.Default(0, 1);
    // The draw is a real number between -1 and 1, reduced to its sign by sign2 and then scaled: an
    // argument of 5 gives 5 or -5.
    return K.Return(K.Run(sign2, K.Call(b_random_range, -1, 1)) * K.Arg(0));
}

// ---- line geometry ---------------------------------------------------------------------------------

KIT_ROUTINE(get_line_intersection) {
    KIT_BEGIN("kwl_Script_get_line_intersection", 8);
    Val x1 = K.Arg(0), y1 = K.Arg(1), x2 = K.Arg(2), y2 = K.Arg(3), x3 = K.Arg(4), y3 = K.Arg(5),
        x4 = K.Arg(6), y4 = K.Arg(7);
    // Each line becomes a*x + b*y = c and the pair is solved by determinants. The lines count as
    // endless, so the point may lie outside both pairs of end points. For (0,0)-(2,2) and
    // (0,2)-(2,0), det is -8 and the answer is -8/-8 = 1 for both x and y.
    Val a1 = y2 - y1, b1 = x1 - x2, c1 = a1 * x1 + b1 * y1;
    Val a2 = y4 - y3, b2 = x3 - x4, c2 = a2 * x3 + b2 * y3;
    Val det = a1 * b2 - a2 * b1;
    // The caller gets no struct in this case, so it must check the result before reading x or y.
    if (det == Val(0)) return K.Return(); // parallel (or a line of two equal points)
    return K.Return(K.Literal(v_struct0, struct0, (b2 * c1 - b1 * c2) / det, (a1 * c2 - a2 * c1) / det));
}

// The closest point's x and y, before get_closest_line_point makes its {x, y} of them.
void ClosestLinePoint(kit::Scope& K, const Val& ox, const Val& oy, const Val& direction, const Val& px,
                      const Val& py, Val& x, Val& y) {
    Val d = K.Call(b_point_direction, ox, oy, px, py);
    Val dist = K.Call(b_point_distance, ox, oy, px, py);
    // Projects the point on the line as a signed length, negative when the point lies behind the
    // origin. From (0, 0) along direction 0, the point (3, -4) is 5 away and gives 3, hence (3,
    // 0).
    Val along = K.Call(b_dcos, K.Call(b_angle_difference, d, direction)) * dist;
    x = ox + K.Call(b_lengthdir_x, along, direction);
    y = oy + K.Call(b_lengthdir_y, along, direction);
}

KIT_ROUTINE(get_closest_line_point) {
    KIT_BEGIN("kwl_Script_get_closest_line_point", 5);
    Val x, y;
    // The line is given by a point and an angle and has no ends; get_closest_line_segment_point
    // adds the limits.
    ClosestLinePoint(K, K.Arg(0), K.Arg(1), K.Arg(2), K.Arg(3), K.Arg(4), x, y);
    return K.Return(K.Literal(v_struct1, struct1, x, y));
}

// On numbers (nearly every call) the closest point on the line is worked here and its {x, y} made only
// when it is the answer: two of every three calls answer an end point, and the point's struct would be
// garbage at once. Its members would read back the numbers it was made of, and no step on numbers
// raises an error, so the answer is the same. Any other argument takes the call of get_closest_line_point
// itself, whose frame its errors name.
KIT_ROUTINE(get_closest_line_segment_point) {
    KIT_BEGIN("kwl_Script_get_closest_line_segment_point", 6);
    Val x1 = K.Arg(0), y1 = K.Arg(1), x2 = K.Arg(2), y2 = K.Arg(3), px = K.Arg(4), py = K.Arg(5);
    Val dir = K.Call(b_point_direction, x1, y1, x2, y2);
    Val p, x, y;
    // x2 and y2 need no check here: they have already been used up in dir, and the projection
    // doesn't take them.
    if (kit::BothNumbers(x1, y1) && kit::BothNumbers(dir, px) && py.Kind() == KIND_NUMBER) {
        ClosestLinePoint(K, x1, y1, dir, px, py, x, y);
    } else {
        // p becomes a struct only on this path, which the end of the routine uses to tell the two
        // paths apart.
        p = K.Run(get_closest_line_point, x1, y1, dir, px, py);
        x = K.Get(p, v_x);
        y = K.Get(p, v_y);
    }
    Val pdir = K.Call(b_point_direction, x1, y1, x, y);
    // A projection behind the start points away from dir by about 180 degrees, so the start is
    // closest. If the projection falls on the start itself its direction means nothing, but each
    // way out then gives that same point.
    if (K.Call(b_abs, K.Call(b_angle_difference, pdir, dir)) > Val(90))
        return K.Return(K.Literal(v_struct2, struct2, x1, y1));
    // Past the far end: for the segment (0, 0) to (10, 0) and the point (15, 3), the projection
    // (15, 0) is 15 away, more than 10, so (10, 0) is returned.
    if (K.Call(b_point_distance, x1, y1, x, y) > K.Call(b_point_distance, x1, y1, x2, y2))
        return K.Return(K.Literal(v_struct3, struct3, x2, y2));
    // Hands back the struct already made rather than a second one. The numeric path builds its
    // answer with the same literal as get_closest_line_point, so both give the same kind of
    // struct.
    if (p.Kind() == KIND_STRUCT) return K.Return(p);
    return K.Return(K.Literal(v_struct1, struct1, x, y));
}

// ---- ray casts ---------------------------------------------------------------------------------------

KIT_ROUTINE(collision_line_array) {
    KIT_BEGIN("kwl_Script_collision_line_array", 5);
    Val x1 = K.Arg(0), y1 = K.Arg(1), x2 = K.Arg(2), y2 = K.Arg(3), target = K.Arg(4);
    // Stays the answer for an empty array, which therefore counts as a clear line.
    Val hit = kNoone;
    if (K.Call(b_is_array, target).Truth()) {
        for (Val i = 0; i < K.Call(b_array_length, target); i = i + Val(1)) {
            // The two flags ask for precise collision and leave the calling instance among the
            // possible hits.
            hit = K.Call(b_collision_line, x1, y1, x2, y2, K.Element(target, i), Val::Bool(true),
                         Val::Bool(false));
            // Stops at the first target in array order that is touched, which need not be the one
            // nearest to the line's start.
            if (hit != kNoone) break;
        }
    } else {
        hit = K.Call(b_collision_line, x1, y1, x2, y2, target, Val::Bool(true), Val::Bool(false));
    }
    return K.Return(hit);
}

KIT_ROUTINE(raycast) {
    KIT_BEGIN("kwl_Script_raycast", 5);
    Val x1 = K.Arg(0), y1 = K.Arg(1), x2 = K.Arg(2), y2 = K.Arg(3), target = K.Arg(4);
    Val collided = kNoone;
    // A line shorter than one unit is never tested and counts as clear; the halving below couldn't
    // divide it further either.
    if (K.Call(b_point_distance, x1, y1, x2, y2) < Val(1))
        return K.Return(K.Literal(v_struct4, struct4, x1, y1, kNoone));
    // One test of the whole line settles the clear case, where the end point is returned and no
    // halving is needed.
    if (K.Run(collision_line_array, x1, y1, x2, y2, target) == kNoone)
        return K.Return(K.Literal(v_struct5, struct5, x2, y2, kNoone));
    // Halving: the searched piece keeps a contact at its end and a clear start.
    while (K.Call(b_point_distance, x1, y1, x2, y2) >= Val(1)) {
        // Only the near half is tested. A hit there moves the end in to the middle, otherwise the
        // start moves up to it. From (0, 0) to (100, 0) with a wall from x = 30, the middles are
        // 50, 25, 37.5, 31.25, 28.125, 29.6875 and 30.46875.
        Val mx = (x1 + x2) / Val(2), my = (y1 + y2) / Val(2);
        Val hit = K.Run(collision_line_array, x1, y1, mx, my, target);
        if (hit != kNoone) {
            collided = hit;
            x2 = mx;
            y2 = my;
        } else {
            x1 = mx;
            y1 = my;
        }
    }
    // Returns the start of the last piece, on the near side of the contact: x = 29.6875 in the
    // case of the wall at 30.
    return K.Return(K.Literal(v_struct6, struct6, x1, y1, collided));
}

// r.x -= lengthdir_x(w, d); r.y -= lengthdir_y(w, d).
void PullBack(kit::Scope& K, const Val& r, const Val& w, const Val& d) {
    // Changes the struct it is given, so the caller's own result moves; raycast_lengthdir returns
    // those structs after this.
    K.Set(r, v_x, K.Get(r, v_x) - K.Call(b_lengthdir_x, w, d));
    K.Set(r, v_y, K.Get(r, v_y) - K.Call(b_lengthdir_y, w, d));
}

KIT_ROUTINE(raycast_lengthdir) {
    KIT_BEGIN("kwl_Script_raycast_lengthdir", 6);
    // w is half the width of the swept path. Left out, it is 0 and a single ray does the work.
    K.Default(5, 0);
    Val x = K.Arg(0), y = K.Arg(1), length = K.Arg(2), d = K.Arg(3), target = K.Arg(4), w = K.Arg(5);
    // The centre ray looks w further ahead and its result is then drawn back by w. With w = 5 and
    // a wall 30 away it stops near 30 and reports about 25; with no hit, a length of 100 is cast
    // as 105 and reported as 100.
    Val reach = length + w;
    Val c = K.Run(raycast, x, y, x + K.Call(b_lengthdir_x, reach, d), y + K.Call(b_lengthdir_y, reach, d),
                  target);
    PullBack(K, c, w, d);
    if (w == Val(0)) return K.Return(c);
    Val right = d - Val(90), left = d + Val(90);
    Val sx = x + K.Call(b_lengthdir_x, w, right), sy = y + K.Call(b_lengthdir_y, w, right);
    // The side rays run parallel to the centre ray, offset by w at right angles to it, and keep
    // the plain length. l starts on the side of d - 90, r on the side of d + 90.
    Val l = K.Run(raycast, sx, sy, sx + K.Call(b_lengthdir_x, length, d),
                  sy + K.Call(b_lengthdir_y, length, d), target);
    sx = x + K.Call(b_lengthdir_x, w, left);
    sy = y + K.Call(b_lengthdir_y, w, left);
    Val r = K.Run(raycast, sx, sy, sx + K.Call(b_lengthdir_x, length, d),
                  sy + K.Call(b_lengthdir_y, length, d), target);
    // Undoes each sideways offset, so that all three results lie on the centre line and their
    // distances from (x, y) can be compared.
    PullBack(K, l, w, right);
    PullBack(K, r, w, left);
    Val dc = K.Call(b_point_distance, x, y, K.Get(c, v_x), K.Get(c, v_y));
    Val dl = K.Call(b_point_distance, x, y, K.Get(l, v_x), K.Get(l, v_y));
    Val dr = K.Call(b_point_distance, x, y, K.Get(r, v_x), K.Get(r, v_y));
    Val m = K.Call(b_min, dc, dl, dr);
    // The shortest of the three wins with its own collided value. The centre is asked first, so it
    // wins a tie.
    if (dc == m) return K.Return(c);
    if (dl == m) return K.Return(l);
    if (dr == m) return K.Return(r);
    return K.Return();
}

// ---- array, data-structure and gamepad helpers ---------------------------------------------------

KIT_ROUTINE(gamepad_check_any) {
    KIT_BEGIN("kwl_Script_gamepad_check_any", 1);
    Val device = K.Arg(0);
    // The codes tested run from 32769 to 32787, as the upper bound is excluded.
    for (int b = 32769; b < 32788; ++b)
        if (K.Call(b_gamepad_button_check, device, b).Truth()) return K.Return(Val::Bool(true));
    // Any axis value other than zero counts as input; no threshold is applied here.
    for (Val a = 0; a < K.Call(b_gamepad_axis_count, device); a = a + Val(1))
        if (K.Call(b_gamepad_axis_value, device, a) != Val(0)) return K.Return(Val::Bool(true));
    return K.Return(Val::Bool(false));
}

KIT_ROUTINE(instance_is_ancestor) {
    KIT_BEGIN("kwl_Script_instance_is_ancestor", 2);
    Val index = K.Get(K.Arg(0), v_object_index);
    // object_is_ancestor is false for an object and itself, so the instance's own object is
    // matched first.
    if (index == Val(K.Arg(1))) return K.Return(Val::Bool(true));
    return K.Return(K.Call(b_object_is_ancestor, index, K.Arg(1)));
}

KIT_ROUTINE(array_find) {
    KIT_BEGIN("kwl_Script_array_find", 2);
    Val array = K.Arg(0), value = K.Arg(1);
    // Gives the first matching index, or -1 when there is none or the array is empty.
    for (Val i = 0; i < K.Call(b_array_length, array); i = i + Val(1))
        if (K.Element(array, i) == value) return K.Return(i);
    return K.Return(Val(-1));
}

KIT_ROUTINE(in_array) {
    KIT_BEGIN("kwl_Script_in_array", 2);
    return K.Return(Val::Bool(K.Run(array_find, K.Arg(0), K.Arg(1)) != Val(-1)));
}

KIT_ROUTINE(array_random) {
    KIT_BEGIN("kwl_Script_array_random", 1);
    Val array = K.Arg(0);
    Val n = K.Call(b_array_length, array);
    // An empty array gives undefined. Otherwise irandom_range includes both ends, hence n - 1:
    // three elements draw an index from 0 to 2.
    if (n < Val(1)) return K.Return();
    return K.Return(K.Element(array, K.Call(b_irandom_range, 0, n - Val(1))));
}

KIT_ROUTINE(array_shuffle) {
    KIT_BEGIN("kwl_Script_array_shuffle", 1);
    Val array = K.Arg(0);
    Val q = K.Call(b_ds_priority_create);
    // Each element enters the queue under a random priority, so taking out the lowest each time
    // yields a random order. All must be in the queue before the second loop overwrites the array.
    for (Val i = 0; i < K.Call(b_array_length, array); i = i + Val(1))
        K.Call(b_ds_priority_add, q, K.Element(array, i), K.Call(b_random, 10000));
    for (Val i = 0; !K.Call(b_ds_priority_empty, q).Truth(); i = i + Val(1))
        K.Call(b_array_set, array, i, K.Call(b_ds_priority_delete_min, q));
    // The queue is not garbage collected, so without this each shuffle would leave one behind.
    K.Call(b_ds_priority_destroy, q);
    return K.Return();
}

KIT_ROUTINE(array_average) {
    KIT_BEGIN("kwl_Script_array_average", 1);
    Val array = K.Arg(0);
    Val n = K.Call(b_array_length, array), sum = 0;
    for (Val i = 0; i < n; i = i + Val(1))
        sum = sum + K.Element(array, i);
    // n is the divisor, so the array must hold at least one element.
    return K.Return(sum / n);
}

KIT_ROUTINE(array_angle_average) {
    KIT_BEGIN("kwl_Script_array_angle_average", 1);
    Val array = K.Arg(0);
    Val n = K.Call(b_array_length, array), s = 0, c = 0;
    // Adds the angles as unit vectors, which handles the wrap at 360: 350 and 10 average to 0,
    // where a plain mean gives 180. Angles that cancel out, such as 0 and 180, have no meaningful
    // average.
    for (Val i = 0; i < n; i = i + Val(1)) {
        s = s + K.Call(b_dsin, K.Element(array, i));
        c = c + K.Call(b_dcos, K.Element(array, i));
    }
    return K.Return(K.Call(b_darctan2, s, c));
}

KIT_ROUTINE(array_combine) {
    KIT_BEGIN("kwl_Script_array_combine", 2);
    Val second = K.Arg(1);
    // The length of second is read once, before anything is added. Its elements are then appended
    // from last to first: [1, 2] with [3, 4] gives [1, 2, 4, 3].
    for (Val i = K.Call(b_array_length, second) - Val(1); i >= Val(0); i = i - Val(1))
        K.SetElement(K.Arg(0), K.Call(b_array_length, K.Arg(0)), K.Element(second, i));
    return K.Return(K.Arg(0));
}

KIT_ROUTINE(ds_map_get_default) {
    KIT_BEGIN("kwl_Script_ds_map_get_default", 3);
    Val v = K.Call(b_ds_map_find_value, K.Arg(0), K.Arg(1));
    // Only undefined brings in the default; a stored 0 or empty string is returned as it is. A key
    // holding undefined looks the same as a missing one.
    if (K.Call(b_is_undefined, v).Truth()) v = K.Arg(2);
    return K.Return(v);
}

KIT_ROUTINE(ds_map_copy_json) {
    KIT_BEGIN("kwl_Script_ds_map_copy_json", 1);
    // Going through JSON text makes a new map that shares nothing with the old one, but only what
    // JSON can express survives. The caller owns the new map and must destroy it.
    return K.Return(K.Call(b_json_decode, K.Call(b_json_encode, K.Arg(0))));
}

KIT_ROUTINE(ds_list_add_map) {
    KIT_BEGIN("kwl_Script_ds_list_add_map", 2);
    K.Call(b_ds_list_add, K.Arg(0), K.Arg(1));
    // The entry just added sits at size - 1. Marking it tells json_encode to write a nested map
    // instead of a bare number, and destroying the list then destroys the map too.
    K.Call(b_ds_list_mark_as_map, K.Arg(0), K.Call(b_ds_list_size, K.Arg(0)) - Val(1));
    return K.Return();
}

KIT_ROUTINE(ds_list_first) {
    KIT_BEGIN("kwl_Script_ds_list_first", 1);
    return K.Return(K.Call(b_ds_list_find_value, K.Arg(0), 0));
}

KIT_ROUTINE(ds_list_last) {
    KIT_BEGIN("kwl_Script_ds_list_last", 1);
    return K.Return(K.Call(b_ds_list_find_value, K.Arg(0), K.Call(b_ds_list_size, K.Arg(0)) - Val(1)));
}

// ---- SoftWeld ------------------------------------------------------------------------------------------

KIT_ROUTINE(delete_joint) {
    KIT_BEGIN("kwl_Script_delete_joint@anon@11383@SoftWeld@UtilityFunctions", 0);
    // j keeps its old value, so a weld must not be used again once this has run.
    K.Call(b_physics_joint_delete, K.Self(v_j));
    return K.Return();
}

KIT_ROUTINE(apply_forces) {
    KIT_BEGIN("kwl_Script_apply_forces@anon@11455@SoftWeld@UtilityFunctions", 0);
    // Leaving early also skips the damping below, which would otherwise go on slowing i2 during a
    // pause.
    if (K.Global(v_paused).Truth()) return K.Return();
    // Both instances must still exist before the joint is read or i2's physics variables are
    // touched.
    if (!K.Call(b_instance_exists, K.Self(v_i1)).Truth()) return K.Return();
    if (!K.Call(b_instance_exists, K.Self(v_i2)).Truth()) return K.Return();
    Val j = K.Self(v_j), i2 = K.Self(v_i2);
    // The joint's reading is turned into degrees and brought within half a turn, so the spring
    // pulls the short way: 350 becomes -10.
    K.SetSelf(v_displacement,
              K.Run(normalise_angle, K.Call(b_radtodeg, K.Call(b_physics_joint_get_value, j, 8))));
    // The pull opposes the displacement and grows with it and with i2's mass, so heavy bodies
    // respond like light ones. A displacement of 10, a mass of 2 and a springiness of 3 give -60.
    Val torque = -K.Self(v_displacement) * K.Get(i2, v_phy_mass) * K.Self(v_springiness);
    // The direction goes into the joint through this signed value, the strength through the next
    // one as a magnitude: -10 and 60 in that example.
    K.Call(b_physics_joint_set_value, j, 7, -K.Self(v_displacement));
    K.Call(b_physics_joint_set_value, j, 10, K.Call(b_abs, torque));
    // Damping was clamped to 0..1 by the constructor, so this factor can slow the spin but not
    // reverse it: 0.1 keeps nine tenths per call. Only i2 is slowed.
    K.Set(i2, v_phy_angular_velocity, K.Get(i2, v_phy_angular_velocity) * (Val(1) - K.Self(v_damping)));
    return K.Return();
}

uint32_t s_methodsMade = 0; // the load whose statics hold the methods

KIT_ROUTINE(SoftWeld) {
    KIT_BEGIN("kwl_Script_SoftWeld", 6);
    // The methods go into the constructor's statics, which the welds share, instead of being
    // stored on each weld. s_methodsMade is passed along as the record of the load they were made
    // for.
    K.ConstructorStart(s_SoftWeld, s_methodsMade, [](ZPObjectBase* statics) {
        kit::Scope::SetMember(statics, v_delete_joint, kit::Scope::Method(delete_joint));
        kit::Scope::SetMember(statics, v_apply_forces, kit::Scope::Method(apply_forces));
    });
    K.SetSelf(v_i1, K.Arg(0));
    K.SetSelf(v_i2, K.Arg(1));
    K.SetSelf(v_springiness, K.Arg(4));
    // Converted to a number first, then limited to 0..1, which apply_forces relies on for its
    // damping factor.
    K.SetSelf(v_damping, K.Call(b_clamp, Val(Val(K.Arg(5)).Real()), 0, 1));
    Val f = Val::Bool(false), t = Val::Bool(true);
    // The joint turns freely about the anchor in arguments 2 and 3: no angle limit, motor on but
    // with zero torque and speed, and no collision between the two bodies. It exerts no spring
    // force until apply_forces runs.
    K.SetSelf(v_j, K.Call(b_physics_joint_revolute_create, K.Self(v_i1), K.Self(v_i2), K.Arg(2), K.Arg(3), 0,
                          0, f, 0, 0, t, f));
    // Gives the member a value before the first apply_forces, which may leave early without
    // setting it.
    K.SetSelf(v_displacement, 0);
    return K.Return();
}

// ---- the file's initialiser ------------------------------------------------------------------------

struct Global {
    // The bare script name; UtilityFunctions_Routines puts "kwl_Script_" in front of it to form
    // the table name.
    const char* name;
    PFUNC_KWLScript routine;
};
// A new function needs an entry here and one at the same position in kFunctionGlobals, as init
// pairs the two arrays by index.
const Global kFunctions[] = {
    {"round_to", round_to},
    {"between", between},
    {"xoff", xoff},
    {"yoff", yoff},
    {"rlerp", rlerp},
    {"huelerp", huelerp},
    {"map_range", map_range},
    {"normalise_angle", normalise_angle},
    {"clamp_angle", clamp_angle},
    {"get_line_intersection", get_line_intersection},
    {"get_closest_line_point", get_closest_line_point},
    {"get_closest_line_segment_point", get_closest_line_segment_point},
    {"gamepad_check_any", gamepad_check_any},
    {"get_angular_velocity", get_angular_velocity},
    {"get_velocity_at_point", get_velocity_at_point},
    {"time_lerp", time_lerp},
    {"time_rlerp", time_rlerp},
    {"instance_is_ancestor", instance_is_ancestor},
    {"sign2", sign2},
    {"random_sign", random_sign},
    {"in_array", in_array},
    {"array_find", array_find},
    {"array_random", array_random},
    {"array_shuffle", array_shuffle},
    {"array_average", array_average},
    {"array_angle_average", array_angle_average},
    {"array_combine", array_combine},
    {"ds_map_get_default", ds_map_get_default},
    {"ds_map_copy_json", ds_map_copy_json},
    {"ds_list_add_map", ds_list_add_map},
    {"ds_list_first", ds_list_first},
    {"ds_list_last", ds_list_last},
    {"collision_line_array", collision_line_array},
    {"raycast", raycast},
    {"raycast_lengthdir", raycast_lengthdir},
};
// The globals the initialiser writes, one per function, then SoftWeld.
kit::Var v_round_to{"round_to"}, v_between{"between"}, v_xoff{"xoff"}, v_yoff{"yoff"}, v_rlerp{"rlerp"},
    v_huelerp{"huelerp"}, v_map_range{"map_range"}, v_normalise_angle{"normalise_angle"},
    v_clamp_angle{"clamp_angle"}, v_get_line_intersection{"get_line_intersection"},
    v_get_closest_line_point{"get_closest_line_point"},
    v_get_closest_line_segment_point{"get_closest_line_segment_point"},
    v_gamepad_check_any{"gamepad_check_any"}, v_get_angular_velocity{"get_angular_velocity"},
    v_get_velocity_at_point{"get_velocity_at_point"}, v_time_lerp{"time_lerp"}, v_time_rlerp{"time_rlerp"},
    v_instance_is_ancestor{"instance_is_ancestor"}, v_sign2{"sign2"}, v_random_sign{"random_sign"},
    v_in_array{"in_array"}, v_array_find{"array_find"}, v_array_random{"array_random"},
    v_array_shuffle{"array_shuffle"}, v_array_average{"array_average"},
    v_array_angle_average{"array_angle_average"}, v_array_combine{"array_combine"},
    v_ds_map_get_default{"ds_map_get_default"}, v_ds_map_copy_json{"ds_map_copy_json"},
    v_ds_list_add_map{"ds_list_add_map"}, v_ds_list_first{"ds_list_first"}, v_ds_list_last{"ds_list_last"},
    v_collision_line_array{"collision_line_array"}, v_raycast{"raycast"},
    v_raycast_lengthdir{"raycast_lengthdir"}, v_SoftWeld{"SoftWeld"};
kit::Var* const kFunctionGlobals[] = {&v_round_to,
                                      &v_between,
                                      &v_xoff,
                                      &v_yoff,
                                      &v_rlerp,
                                      &v_huelerp,
                                      &v_map_range,
                                      &v_normalise_angle,
                                      &v_clamp_angle,
                                      &v_get_line_intersection,
                                      &v_get_closest_line_point,
                                      &v_get_closest_line_segment_point,
                                      &v_gamepad_check_any,
                                      &v_get_angular_velocity,
                                      &v_get_velocity_at_point,
                                      &v_time_lerp,
                                      &v_time_rlerp,
                                      &v_instance_is_ancestor,
                                      &v_sign2,
                                      &v_random_sign,
                                      &v_in_array,
                                      &v_array_find,
                                      &v_array_random,
                                      &v_array_shuffle,
                                      &v_array_average,
                                      &v_array_angle_average,
                                      &v_array_combine,
                                      &v_ds_map_get_default,
                                      &v_ds_map_copy_json,
                                      &v_ds_list_add_map,
                                      &v_ds_list_first,
                                      &v_ds_list_last,
                                      &v_collision_line_array,
                                      &v_raycast,
                                      &v_raycast_lengthdir};
// Catches an entry added to only one array, but not two entries in a different order, which would
// bind a name to the wrong routine.
static_assert(sizeof kFunctions / sizeof kFunctions[0] ==
              sizeof kFunctionGlobals / sizeof kFunctionGlobals[0]);

KIT_ROUTINE(init) {
    KIT_BEGIN("kwl_GlobalScript_UtilityFunctions", 0);
    for (size_t i = 0; i < sizeof kFunctions / sizeof kFunctions[0]; ++i)
        K.SetSelf(*kFunctionGlobals[i], kit::Scope::Method(kFunctions[i].routine, K.SelfObj()));
    // The constructor is stored apart from the loop and without a bound object, as its self is the
    // struct being made.
    K.SetSelf(v_SoftWeld, kit::Scope::Method(SoftWeld));
    return K.Return();
}
} // namespace

const kit::RoutineList& UtilityFunctions_Routines() {
    static const std::vector<kit::Routine> routines = [] {
        // Listed by hand are the routines outside kFunctions. The final true is given to exactly
        // those that fill a new struct: SoftWeld and the struct literals.
        std::vector<kit::Routine> r = {
            kit::ScriptRoutine("kwl_GlobalScript_UtilityFunctions", init),
            kit::ScriptRoutine("kwl_Script_SoftWeld", SoftWeld, true),
            kit::ScriptRoutine("kwl_Script_delete_joint@anon@11383@SoftWeld@UtilityFunctions", delete_joint),
            kit::ScriptRoutine("kwl_Script_apply_forces@anon@11455@SoftWeld@UtilityFunctions", apply_forces),
            kit::ScriptRoutine("kwl_Script____struct___0@get_line_intersection@UtilityFunctions", struct0,
                               true),
            kit::ScriptRoutine("kwl_Script____struct___1@get_closest_line_point@UtilityFunctions", struct1,
                               true),
            kit::ScriptRoutine("kwl_Script____struct___2@get_closest_line_segment_point@UtilityFunctions",
                               struct2, true),
            kit::ScriptRoutine("kwl_Script____struct___3@get_closest_line_segment_point@UtilityFunctions",
                               struct3, true),
            kit::ScriptRoutine("kwl_Script____struct___4@raycast@UtilityFunctions", struct4, true),
            kit::ScriptRoutine("kwl_Script____struct___5@raycast@UtilityFunctions", struct5, true),
            kit::ScriptRoutine("kwl_Script____struct___6@raycast@UtilityFunctions", struct6, true),
        };
        // The routines keep bare pointers to these texts, so the strings must last as long as the
        // program.
        static std::vector<std::string> names;
        // Reserving room for each name up front keeps the vector from growing in the loop; a move
        // would invalidate the c_str pointers already handed out, above all for short strings
        // stored inside the string object.
        names.reserve(sizeof kFunctions / sizeof kFunctions[0]);
        for (const Global& g : kFunctions) {
            names.push_back(std::string("kwl_Script_") + g.name);
            r.push_back(kit::ScriptRoutine(names.back().c_str(), g.routine));
        }
        return r;
    }();
    // Points into the vector above, which is complete by now and never changes again.
    static const kit::RoutineList list{"UtilityFunctions", routines.data(),
                                       static_cast<int32_t>(routines.size())};
    return list;
}
