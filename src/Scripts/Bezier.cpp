// Script file Bezier: the cubic and quadratic Bezier polynomials, and the constructor `Bezier`, one
// cubic curve in room coordinates whose methods evaluate, measure, move and draw it.
#include "Scripts/Scripts_Table.h"

namespace {
kit::Builtin b_power{"power"}, b_sqr{"sqr"}, b_point_direction{"point_direction"},
    b_point_distance{"point_distance"}, b_lengthdir_x{"lengthdir_x"}, b_lengthdir_y{"lengthdir_y"},
    b_draw_primitive_begin{"draw_primitive_begin"},
    b_draw_primitive_begin_texture{"draw_primitive_begin_texture"},
    b_draw_primitive_end{"draw_primitive_end"}, b_draw_vertex{"draw_vertex"},
    b_draw_vertex_texture{"draw_vertex_texture"}, b_draw_circle{"draw_circle"},
    b_sprite_get_width{"sprite_get_width"}, b_sprite_get_height{"sprite_get_height"},
    b_sprite_get_texture{"sprite_get_texture"};
kit::Script s_Bezier{"kwl_Script_Bezier"};
// The four control points are kept as eight separate fields, points 1 and 4 being the ends of the
// curve and 2 and 3 its handles. Nothing derived from them is stored, so a change to a field shows
// in the next call of any method.
kit::Var v_x1{"x1"}, v_y1{"y1"}, v_x2{"x2"}, v_y2{"y2"}, v_x3{"x3"}, v_y3{"y3"}, v_x4{"x4"}, v_y4{"y4"},
    v_default_segments{"default_segments"}, v_Bezier{"Bezier"}, v_cubic_bezier_interp{"cubic_bezier_interp"},
    v_cubic_bezier_derivative{"cubic_bezier_derivative"}, v_quad_bezier_interp{"quad_bezier_interp"};
kit::Var v_move{"move"}, v_set_control_point{"set_control_point"}, v_get_x{"get_x"}, v_get_y{"get_y"},
    v_get_x_derivative{"get_x_derivative"}, v_get_y_derivative{"get_y_derivative"},
    v_get_tangent_dir{"get_tangent_dir"}, v_get_normal_dir{"get_normal_dir"}, v_get_length{"get_length"},
    v_draw_linestrip{"draw_linestrip"}, v_draw_control_points{"draw_control_points"},
    v_draw_sprite_curve{"draw_sprite_curve"}, v_draw_sprite_curve_stretched{"draw_sprite_curve_stretched"};

using kit::Val;

// ---- the polynomials ----------------------------------------------------------------------------

KIT_ROUTINE(cubic_bezier_interp) {
    KIT_BEGIN("kwl_Script_cubic_bezier_interp", 5);
    Val p1 = K.Arg(0), p2 = K.Arg(1), p3 = K.Arg(2), p4 = K.Arg(3), t = K.Arg(4);
    // t is not clamped: outside 0 to 1 the same polynomial extends the curve, which
    // draw_sprite_curve relies on when it looks one step past the end.
    Val u = Val(1) - t;
    // The four weights add up to 1. At t = 0 only p1 counts and at t = 1 only p4; at t = 0.5 the
    // weights are 0.125, 0.375, 0.375 and 0.125.
    return K.Return(K.Call(b_power, u, 3) * p1 + Val(3) * t * K.Call(b_sqr, u) * p2 +
                    Val(3) * u * K.Call(b_sqr, t) * p3 + K.Call(b_power, t, 3) * p4);
}

KIT_ROUTINE(cubic_bezier_derivative) {
    KIT_BEGIN("kwl_Script_cubic_bezier_derivative", 5);
    Val p1 = K.Arg(0), p2 = K.Arg(1), p3 = K.Arg(2), p4 = K.Arg(3), t = K.Arg(4);
    Val tt = K.Call(b_sqr, t);
    // The interpolation polynomial differentiated by t and gathered per control point. The weights
    // add up to 0, so shifting all the points together changes nothing. At t = 0 it comes to 3 *
    // (p2 - p1) and at t = 1 to 3 * (p4 - p3).
    return K.Return(p1 * (Val(-3) * tt + Val(6) * t - Val(3)) + p2 * (Val(9) * tt - Val(12) * t + Val(3)) +
                    p3 * (Val(-9) * tt + Val(6) * t) + p4 * (Val(3) * tt));
}

KIT_ROUTINE(quad_bezier_interp) {
    KIT_BEGIN("kwl_Script_quad_bezier_interp", 4);
    Val p1 = K.Arg(0), p2 = K.Arg(1), p3 = K.Arg(2), t = K.Arg(3);
    Val u = Val(1) - t;
    // The weights at t = 0.5 are 0.25, 0.5 and 0.25; p2 pulls the curve without lying on it,
    // unless the points line up.
    return K.Return(p1 * K.Call(b_sqr, u) + p2 * Val(2) * u * t + p3 * K.Call(b_sqr, t));
}

// ---- the methods (self is the curve) -----------------------------------------------------------

KIT_ROUTINE(move) {
    KIT_BEGIN("kwl_Script_move@anon@283@Bezier@Bezier", 2);
    // The arguments are offsets, not a target, so repeated calls add up. All four points shift
    // alike, which keeps the curve's shape, length and directions.
    for (kit::Var* v : {&v_x1, &v_x2, &v_x3, &v_x4})
        K.SetSelf(*v, K.Self(*v) + K.Arg(0));
    for (kit::Var* v : {&v_y1, &v_y2, &v_y3, &v_y4})
        K.SetSelf(*v, K.Self(*v) + K.Arg(1));
    return K.Return();
}

KIT_ROUTINE(set_control_point) {
    KIT_BEGIN("kwl_Script_set_control_point@anon@517@Bezier@Bezier", 3);
    const std::pair<kit::Var*, kit::Var*> points[] = {
        {&v_x1, &v_y1}, {&v_x2, &v_y2}, {&v_x3, &v_y3}, {&v_x4, &v_y4}};
    for (int k = 0; k < 4; ++k) {
        // Points are numbered from 1: an argument of 3 matches at k = 2 and writes x3 and y3. A
        // number that matches none of 1 to 4 leaves the curve as it was.
        if (Val(K.Arg(0)) == Val(k + 1)) {
            K.SetSelf(*points[k].first, K.Arg(1));
            K.SetSelf(*points[k].second, K.Arg(2));
            break;
        }
    }
    return K.Return();
}

KIT_ROUTINE(get_x) {
    KIT_BEGIN("kwl_Script_get_x@anon@758@Bezier@Bezier", 1);
    // Runs the polynomial routine directly instead of looking up its script variable, once per
    // axis: get_y does the same with the y fields.
    return K.Return(
        K.Run(cubic_bezier_interp, K.Self(v_x1), K.Self(v_x2), K.Self(v_x3), K.Self(v_x4), K.Arg(0)));
}

KIT_ROUTINE(get_y) {
    KIT_BEGIN("kwl_Script_get_y@anon@843@Bezier@Bezier", 1);
    return K.Return(
        K.Run(cubic_bezier_interp, K.Self(v_y1), K.Self(v_y2), K.Self(v_y3), K.Self(v_y4), K.Arg(0)));
}

KIT_ROUTINE(get_x_derivative) {
    KIT_BEGIN("kwl_Script_get_x_derivative@anon@938@Bezier@Bezier", 1);
    // The result is the change per unit of t, not per pixel, so its size depends on how far apart
    // the control points lie. get_tangent_dir uses only the direction of the pair.
    return K.Return(
        K.Run(cubic_bezier_derivative, K.Self(v_x1), K.Self(v_x2), K.Self(v_x3), K.Self(v_x4), K.Arg(0)));
}

KIT_ROUTINE(get_y_derivative) {
    KIT_BEGIN("kwl_Script_get_y_derivative@anon@1037@Bezier@Bezier", 1);
    return K.Return(
        K.Run(cubic_bezier_derivative, K.Self(v_y1), K.Self(v_y2), K.Self(v_y3), K.Self(v_y4), K.Arg(0)));
}

KIT_ROUTINE(get_tangent_dir) {
    KIT_BEGIN("kwl_Script_get_tangent_dir@anon@1135@Bezier@Bezier", 1);
    // Treats the derivative as a vector from the origin and takes its angle in degrees,
    // counterclockwise on screen: a derivative of (0, -1) points up and gives 90. Where points 1
    // and 2 coincide the derivative at t = 0 is (0, 0) and holds no direction.
    return K.Return(K.Call(b_point_direction, 0, 0, K.CallSelf(v_get_x_derivative, K.Arg(0)),
                           K.CallSelf(v_get_y_derivative, K.Arg(0))));
}

KIT_ROUTINE(get_normal_dir) {
    KIT_BEGIN("kwl_Script_get_normal_dir@anon@1254@Bezier@Bezier", 1);
    // The sum is not wrapped, so a tangent of 300 gives 390. The lengthdir calls that take it work
    // with such angles just as well.
    return K.Return(K.CallSelf(v_get_tangent_dir, K.Arg(0)) + Val(90));
}

// The piece count of a sampling method: the curve's default when not given. A negative count would
// never end the sampling loop (the step runs backwards): it draws one piece.
void DefaultSegments(kit::Scope& K, int arg) {
    // The slot is a parameter because the count is argument 0 in get_length and draw_linestrip but
    // argument 3 in the sprite methods. The default must be filled in before the comparison below,
    // which needs a number.
    K.Default(arg, K.Self(v_default_segments));
    // Writes into the argument slot itself, so the caller's later K.Arg reads see the corrected
    // count.
    if (Val(K.Arg(arg)) < Val(0)) AssignReal(&K.Arg(arg), 1);
}

KIT_ROUTINE(get_length) {
    KIT_BEGIN("kwl_Script_get_length@anon@1371@Bezier@Bezier", 1);
    DefaultSegments(K, 0);
    // The walk starts from the point at t = 0, so the loop can begin at the end of the first
    // piece.
    Val px = K.CallSelf(v_get_x, 0), py = K.CallSelf(v_get_y, 0);
    Val length = 0, step = Val(1) / K.Arg(0);
    // The default count of 16 gives a step of 0.0625, which binary floating point holds exactly,
    // so the last sample falls on t = 1.
    for (Val i = step; i <= Val(1); i = i + step) {
        Val qx = K.CallSelf(v_get_x, i), qy = K.CallSelf(v_get_y, i);
        // Adds up straight chords between samples, so the result approaches the true length from
        // below as the count grows.
        length = length + K.Call(b_point_distance, px, py, qx, qy);
        px = qx;
        py = qy;
    }
    return K.Return(length);
}

KIT_ROUTINE(draw_linestrip) {
    KIT_BEGIN("kwl_Script_draw_linestrip@anon@1810@Bezier@Bezier", 1);
    DefaultSegments(K, 0);
    K.Call(b_draw_primitive_begin, 3);
    Val step = Val(1) / K.Arg(0);
    // Starts at 0, unlike get_length, because the first point needs a vertex of its own: 16 pieces
    // take 17 vertices.
    for (Val t = 0; t <= Val(1); t = t + step)
        K.Call(b_draw_vertex, K.CallSelf(v_get_x, t), K.CallSelf(v_get_y, t));
    K.Call(b_draw_primitive_end);
    return K.Return();
}

KIT_ROUTINE(draw_control_points) {
    KIT_BEGIN("kwl_Script_draw_control_points@anon@2104@Bezier@Bezier", 1);
    K.Default(0, 16);
    const std::pair<kit::Var*, kit::Var*> points[] = {
        {&v_x1, &v_y1}, {&v_x2, &v_y2}, {&v_x3, &v_y3}, {&v_x4, &v_y4}};
    // The argument is the circle's radius, 16 unless given, and the final true draws outlines
    // only.
    for (const auto& [x, y] : points)
        K.Call(b_draw_circle, K.Self(*x), K.Self(*y), K.Arg(0), Val::Bool(true));
    return K.Return();
}

KIT_ROUTINE(draw_sprite_curve) {
    KIT_BEGIN("kwl_Script_draw_sprite_curve@anon@2375@Bezier@Bezier", 4);
    Val sprite = K.Arg(0), subimage = K.Arg(1);
    // Argument 2 is the width of the band across the curve. The sprite's height is asked for only
    // when none is given, and is written back into the slot for the read below.
    if (Val(K.Arg(2)) == Val())
        AssignValue(&K.Arg(2), &static_cast<const RValue&>(K.Call(b_sprite_get_height, sprite)));
    DefaultSegments(K, 3);
    // The band is centred on the curve, so each edge lies half the width away along the normal: a
    // width of 32 puts them 16 to either side.
    Val half = Val(K.Arg(2)) / Val(2);
    Val sw = K.Call(b_sprite_get_width, sprite);
    Val tex = K.Call(b_sprite_get_texture, sprite, subimage);
    Val u = 0, u_next = 0;
    // The current point is carried from one pass to the next, while the loop looks one sample
    // ahead to learn how much texture the coming piece uses.
    Val cx = K.CallSelf(v_get_x, 0), cy = K.CallSelf(v_get_y, 0);
    Val nx = cx, ny = cy, nd = 0;
    K.Call(b_draw_primitive_begin_texture, 5, tex);
    Val step = Val(1) / K.Arg(3);
    for (Val t = 0; t <= Val(1); t = t + step) {
        // In the pass at t = 1 this point lies beyond the curve's end. It only feeds u_next, which
        // no later vertex uses.
        nx = K.CallSelf(v_get_x, t + step);
        ny = K.CallSelf(v_get_y, t + step);
        nd = K.CallSelf(v_get_normal_dir, t);
        Val ox = K.Call(b_lengthdir_x, half, nd), oy = K.Call(b_lengthdir_y, half, nd);
        // Each sample gives a pair of vertices, the normal's side at v = 0 and the opposite side
        // at v = 1; successive pairs form the ribbon.
        K.Call(b_draw_vertex_texture, cx + ox, cy + oy, u, 0);
        K.Call(b_draw_vertex_texture, cx - ox, cy - oy, u, 1);
        // u counts sprite widths along the curve, so the texture keeps its natural length. With a
        // 64 pixel sprite, u = 0.75 and a 40 pixel piece, u_next is 0.75 + 0.625 = 1.375.
        u_next = u + K.Call(b_point_distance, cx, cy, nx, ny) / sw;
        // The test on t keeps the last sample from starting a seam, as no piece follows it.
        if (u_next > Val(1) && t < Val(1)) {
            // The seam: the repetition ends along the tangent and restarts at u = 0 in the same place.
            Val rest = (Val(1) - u) * sw;
            // The normal is the tangent plus 90, so taking 90 off gives back the direction of
            // travel. In the example above rest is 0.25 * 64 = 16 pixels.
            Val a = nd - Val(90);
            cx = cx + K.Call(b_lengthdir_x, rest, a);
            cy = cy + K.Call(b_lengthdir_y, rest, a);
            // Two pairs at the same place: the first closes the repetition at u = 1, the second
            // opens the next at u = 0. The triangles between them have no area, so the jump in u
            // does not show. Both pairs reuse this sample's ox and oy.
            K.Call(b_draw_vertex_texture, cx + ox, cy + oy, 1, 0);
            K.Call(b_draw_vertex_texture, cx - ox, cy - oy, 1, 1);
            K.Call(b_draw_vertex_texture, cx + ox, cy + oy, 0, 0);
            K.Call(b_draw_vertex_texture, cx - ox, cy - oy, 0, 1);
            // Keeps the part of the piece that lies past the seam: 1.375 becomes 0.375, which is
            // the remaining 24 of 40 pixels over a width of 64.
            u_next = kit::Mod(u_next, 1);
        }
        u = u_next;
        // Puts the current point back on the curve, since a seam moves cx and cy off it along the
        // tangent.
        cx = nx;
        cy = ny;
    }
    K.Call(b_draw_primitive_end);
    return K.Return();
}

KIT_ROUTINE(draw_sprite_curve_stretched) {
    KIT_BEGIN("kwl_Script_draw_sprite_curve_stretched@anon@3986@Bezier@Bezier", 4);
    Val sprite = K.Arg(0), subimage = K.Arg(1);
    if (Val(K.Arg(2)) == Val())
        AssignValue(&K.Arg(2), &static_cast<const RValue&>(K.Call(b_sprite_get_height, sprite)));
    // Must come before the get_length call below, which is handed this slot.
    DefaultSegments(K, 3);
    Val half = Val(K.Arg(2)) / Val(2);
    Val tex = K.Call(b_sprite_get_texture, sprite, subimage);
    Val cx = 0, cy = 0, px = 0, py = 0, nd = 0;
    // Measured with the same piece count as the drawing, so that dist adds up the same chords and
    // u reaches 1 at the last sample. A different count would leave the sprite cut short or run
    // past its edge.
    Val total = K.CallSelf(v_get_length, K.Arg(3));
    Val dist = 0, u = 0;
    K.Call(b_draw_primitive_begin_texture, 5, tex);
    Val step = Val(1) / K.Arg(3);
    for (Val t = 0; t <= Val(1); t = t + step) {
        cx = K.CallSelf(v_get_x, t);
        cy = K.CallSelf(v_get_y, t);
        nd = K.CallSelf(v_get_normal_dir, t);
        // The first sample has no predecessor: px and py are still 0, and without the test the
        // distance from the room's origin would be counted.
        if (t > Val(0)) dist = dist + K.Call(b_point_distance, px, py, cx, cy);
        // The share of the length covered so far: 50 pixels along a curve of 200 gives u = 0.25.
        // The sprite thus spans the curve once, however long it is, and needs no seam.
        u = dist / total;
        K.Call(b_draw_vertex_texture, cx + K.Call(b_lengthdir_x, half, nd),
               cy + K.Call(b_lengthdir_y, half, nd), u, 0);
        K.Call(b_draw_vertex_texture, cx - K.Call(b_lengthdir_x, half, nd),
               cy - K.Call(b_lengthdir_y, half, nd), u, 1);
        px = cx;
        py = cy;
    }
    K.Call(b_draw_primitive_end);
    return K.Return();
}

// ---- the constructor ------------------------------------------------------------------------------

uint32_t s_methodsMade = 0; // the load whose statics hold the methods

KIT_ROUTINE(Bezier) {
    KIT_BEGIN("kwl_Script_Bezier", 8);
    // The methods go on the statics object that all curves share, so a curve itself carries just
    // its eight coordinates and default_segments. They are made without a bound object, since self
    // has to be the curve they are called on.
    K.ConstructorStart(s_Bezier, s_methodsMade, [](ZPObjectBase* statics) {
        const std::pair<kit::Var*, PFUNC_KWLScript> methods[] = {
            {&v_move, move},
            {&v_set_control_point, set_control_point},
            {&v_get_x, get_x},
            {&v_get_y, get_y},
            {&v_get_x_derivative, get_x_derivative},
            {&v_get_y_derivative, get_y_derivative},
            {&v_get_tangent_dir, get_tangent_dir},
            {&v_get_normal_dir, get_normal_dir},
            {&v_get_length, get_length},
            {&v_draw_linestrip, draw_linestrip},
            {&v_draw_control_points, draw_control_points},
            {&v_draw_sprite_curve, draw_sprite_curve},
            {&v_draw_sprite_curve_stretched, draw_sprite_curve_stretched}};
        for (const auto& [name, routine] : methods)
            kit::Scope::SetMember(statics, *name, kit::Scope::Method(routine));
    });
    // The order here is the order of the constructor's arguments: x and y of point 1, then of
    // point 2, and so on.
    kit::Var* points[] = {&v_x1, &v_y1, &v_x2, &v_y2, &v_x3, &v_y3, &v_x4, &v_y4};
    for (int i = 0; i < 8; ++i)
        K.SetSelf(*points[i], K.Arg(i));
    // DefaultSegments reads this field at each call, so changing it on a curve affects later calls
    // that give no count.
    K.SetSelf(v_default_segments, 16);
    return K.Return();
}

KIT_ROUTINE(init) {
    KIT_BEGIN("kwl_GlobalScript_Bezier", 0);
    // The constructor is stored unbound, as `new` supplies the object it fills; the polynomials
    // are bound to the object that runs init.
    K.SetSelf(v_Bezier, kit::Scope::Method(Bezier));
    K.SetSelf(v_cubic_bezier_interp, kit::Scope::Method(cubic_bezier_interp, K.SelfObj()));
    K.SetSelf(v_cubic_bezier_derivative, kit::Scope::Method(cubic_bezier_derivative, K.SelfObj()));
    K.SetSelf(v_quad_bezier_interp, kit::Scope::Method(quad_bezier_interp, K.SelfObj()));
    return K.Return();
}
} // namespace

const kit::RoutineList& Bezier_Routines() {
    // Each name repeats the string in the routine's KIT_BEGIN, and the two must stay the same. The
    // extra true marks the constructor.
    static const kit::Routine routines[] = {
        kit::ScriptRoutine("kwl_GlobalScript_Bezier", init),
        kit::ScriptRoutine("kwl_Script_Bezier", Bezier, true),
        kit::ScriptRoutine("kwl_Script_move@anon@283@Bezier@Bezier", move),
        kit::ScriptRoutine("kwl_Script_set_control_point@anon@517@Bezier@Bezier", set_control_point),
        kit::ScriptRoutine("kwl_Script_get_x@anon@758@Bezier@Bezier", get_x),
        kit::ScriptRoutine("kwl_Script_get_y@anon@843@Bezier@Bezier", get_y),
        kit::ScriptRoutine("kwl_Script_get_x_derivative@anon@938@Bezier@Bezier", get_x_derivative),
        kit::ScriptRoutine("kwl_Script_get_y_derivative@anon@1037@Bezier@Bezier", get_y_derivative),
        kit::ScriptRoutine("kwl_Script_get_tangent_dir@anon@1135@Bezier@Bezier", get_tangent_dir),
        kit::ScriptRoutine("kwl_Script_get_normal_dir@anon@1254@Bezier@Bezier", get_normal_dir),
        kit::ScriptRoutine("kwl_Script_get_length@anon@1371@Bezier@Bezier", get_length),
        kit::ScriptRoutine("kwl_Script_draw_linestrip@anon@1810@Bezier@Bezier", draw_linestrip),
        kit::ScriptRoutine("kwl_Script_draw_control_points@anon@2104@Bezier@Bezier", draw_control_points),
        kit::ScriptRoutine("kwl_Script_draw_sprite_curve@anon@2375@Bezier@Bezier", draw_sprite_curve),
        kit::ScriptRoutine("kwl_Script_draw_sprite_curve_stretched@anon@3986@Bezier@Bezier",
                           draw_sprite_curve_stretched),
        kit::ScriptRoutine("kwl_Script_cubic_bezier_interp", cubic_bezier_interp),
        kit::ScriptRoutine("kwl_Script_cubic_bezier_derivative", cubic_bezier_derivative),
        kit::ScriptRoutine("kwl_Script_quad_bezier_interp", quad_bezier_interp),
    };
    // The count comes from the array's size, so a new row needs no other change. Both statics are
    // built on the first call and outlive the returned reference.
    static const kit::RoutineList list{"Bezier", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
