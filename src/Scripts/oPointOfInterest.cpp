// The points of interest: oPointOfInterest (with oPointOfInterestFast and oPointOfInterestSlow) is an
// elliptical region that bends the camera's target toward its centre, fully inside the inner ellipse
// and by a falling strength out to the outer one; oPointOfInterestLine (and oPointOfInterestLineFast)
// bends it toward the nearest point of a line, sharing the pull among all points of interest;
// oPointOfInterestOuter pulls toward a focus instance whose own ellipse is the inner region. The camera
// works its target out afresh in its next Step, so a pull never enters its averages.
#include <Game_Assets.h>
#include "Scripts/Scripts_Table.h"

namespace {
using kit::Val;
namespace object = asset::object;

kit::Builtin b_event_inherited{"event_inherited"}, b_point_direction{"point_direction"},
    b_point_distance{"point_distance"}, b_lengthdir_x{"lengthdir_x"}, b_lengthdir_y{"lengthdir_y"},
    b_instance_exists{"instance_exists"}, b_lerp{"lerp"}, b_draw_circle{"draw_circle"};
// Three measures recur below: ddir and ddist run from the point's own centre to the camera's
// target, fdir and fdist run from the focus to that target, and dfdist runs from the focus to the
// outer rim. inner_radius and outer_radius are single lengths taken at the current bearing, while
// the _x and _y forms are the ellipse's half axes.
kit::Var v_parent{"parent"}, v_inner_radius_ratio{"inner_radius_ratio"}, v_outer_radius_x{"outer_radius_x"},
    v_outer_radius_y{"outer_radius_y"}, v_inner_radius_x{"inner_radius_x"},
    v_inner_radius_y{"inner_radius_y"}, v_strength{"strength"}, v_target_x{"target_x"},
    v_target_y{"target_y"}, v_ddir{"ddir"}, v_ddist{"ddist"}, v_inner_radius{"inner_radius"},
    v_outer_radius{"outer_radius"}, v_set_radius{"set_radius"}, v_x{"x"}, v_y{"y"},
    v_image_xscale{"image_xscale"}, v_image_yscale{"image_yscale"}, v_image_angle{"image_angle"},
    v_map_range{"map_range"}, v_closest_x{"closest_x"}, v_closest_y{"closest_y"}, v_focus{"focus"},
    v_focus_x{"focus_x"}, v_focus_y{"focus_y"}, v_focus_angle{"focus_angle"}, v_fdir{"fdir"},
    v_fdist{"fdist"}, v_dfdist{"dfdist"}, v_get_closest_line_point{"get_closest_line_point"}, v_id{"id"};
kit::Builtin b_draw_set_colour{"draw_set_colour"}, b_draw_arrow{"draw_arrow"}, b_draw_self{"draw_self"},
    b_instance_destroy{"instance_destroy"};
namespace poi {
// The distance from an ellipse's centre to its point at parametric angle (direction − rotation).
Val EllipseRadius(kit::Scope& K, const Val& a, const Val& b, const Val& dir, const Val& rotation) {
    // Taking the rotation off turns the bearing into the ellipse's own frame, where a lies along
    // its x axis and b along its y axis. With a 128 and b 64 the result is 128 at t 0, 64 at t 90
    // and about 101 at t 45.
    const Val t = dir - rotation;
    return K.Call(b_point_distance, 0, 0, K.Call(b_lengthdir_x, a, t), K.Call(b_lengthdir_y, b, t));
}

// The camera's target into self's target, and the bearing, distance and radii toward it.
void ReadTarget(kit::Scope& K, const Val& rotation) {
    // The target is read from the camera itself, so when several points act in one step, each
    // starts from what the earlier ones wrote and their pulls build on one another.
    const Val cam = object::oCamera;
    K.SetSelf(v_target_x, K.Get(cam, v_target_x));
    K.SetSelf(v_target_y, K.Get(cam, v_target_y));
    const Val x = K.Self(v_x), y = K.Self(v_y), tx = K.Self(v_target_x), ty = K.Self(v_target_y);
    // The bearing has to be stored before the radii below, since both are measured along ddir.
    K.SetSelf(v_ddir, K.Call(b_point_direction, x, y, tx, ty));
    K.SetSelf(v_ddist, K.Call(b_point_distance, x, y, tx, ty));
    K.SetSelf(v_inner_radius,
              EllipseRadius(K, K.Self(v_inner_radius_x), K.Self(v_inner_radius_y), K.Self(v_ddir), rotation));
    K.SetSelf(v_outer_radius,
              EllipseRadius(K, K.Self(v_outer_radius_x), K.Self(v_outer_radius_y), K.Self(v_ddir), rotation));
}

// Puts self's target, as ReadTarget took it and the caller moved it, back on the camera. If the
// caller did not move it, this writes back the same values and the camera is unaffected.
void WriteTarget(kit::Scope& K) {
    const Val cam = object::oCamera;
    K.Set(cam, v_target_x, K.Self(v_target_x));
    K.Set(cam, v_target_y, K.Self(v_target_y));
}

// Following `parent`: false when the instance it names is gone (the End Step then ends).
bool Follow(kit::Scope& K) {
    const Val parent = K.Self(v_parent);
    // The value -4 is the engine's "no instance": a point without a parent stays where it was
    // placed and still does its work.
    if (parent == Val(-4)) return true;
    if (!K.Call(b_instance_exists, parent).Truth()) return false;
    // The place is copied before the caller measures anything, so distances are taken from where
    // the parent is now and not from last step's position.
    K.SetSelf(v_x, K.Get(parent, v_x));
    K.SetSelf(v_y, K.Get(parent, v_y));
    return true;
}
} // namespace poi

// Gives one point its own ellipse in place of the one derived from its scale: outer half axes,
// then the inner ellipse as a fraction of them. For example (200, 100, 0.5) gives an inner ellipse
// of 100 by 50. inner_radius_ratio is left as it was, so code that derives the inner axes from the
// ratio, as ReadFocus does, replaces the inner pair set here.
KIT_ROUTINE(set_radius) {
    KIT_BEGIN("kwl_Script_set_radius@kwl_Object_oPointOfInterest_Create_0", 3);
    K.SetSelf(v_outer_radius_x, K.Arg(0));
    K.SetSelf(v_outer_radius_y, K.Arg(1));
    K.SetSelf(v_inner_radius_x, K.Self(v_outer_radius_x) * Val(K.Arg(2)));
    K.SetSelf(v_inner_radius_y, K.Self(v_outer_radius_y) * Val(K.Arg(2)));
    return K.Return();
}

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oPointOfInterest_PreCreate_0");
    K.Call(b_event_inherited);
    // These defaults are set ahead of Create, which multiplies by the ratio. A descendant changes
    // the ratio in its own PreCreate, after the inherited call.
    K.SetSelf(v_parent, -4);
    K.SetSelf(v_inner_radius_ratio, 0.5);
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oPointOfInterest_Create_0");
    // The region follows the instance's scale: at scale 1 the outer half axis is 128, and at scale
    // 2 with ratio 0.5 the outer is 256 and the inner 128. The scale is read only here, so
    // stretching the instance later does not resize the region.
    K.SetSelf(v_outer_radius_x, Val(128) * K.Self(v_image_xscale));
    K.SetSelf(v_outer_radius_y, Val(128) * K.Self(v_image_yscale));
    K.SetSelf(v_inner_radius_x, K.Self(v_outer_radius_x) * K.Self(v_inner_radius_ratio));
    K.SetSelf(v_inner_radius_y, K.Self(v_outer_radius_y) * K.Self(v_inner_radius_ratio));
    K.SetSelf(v_strength, 0);
    // This fills in the target, bearing and radii so that Draw has values to read before the first
    // End Step. Rotation 0 serves for that; End Step measures again with the real image_angle.
    poi::ReadTarget(K, 0);
    // The method is bound to this instance, so a caller holding the point changes this point's
    // radii and not its own.
    K.SetSelf(v_set_radius, kit::Scope::Method(set_radius, K.SelfObj()));
}

KIT_EVENT(EndStep) {
    KIT_EVENT_BEGIN("kwl_Object_oPointOfInterest_Step_2");
    // With the parent gone the camera is left alone, and target, strength and radii keep the
    // values of the last completed step.
    if (!poi::Follow(K)) return;
    poi::ReadTarget(K, K.Self(v_image_angle));
    K.SetSelf(v_strength, 0);
    // The three lengths are held in locals because ddist is overwritten further down, while the
    // strength must come from the distance as first measured.
    const Val ddist = K.Self(v_ddist), inner = K.Self(v_inner_radius), outer = K.Self(v_outer_radius);
    // Both tests are strict and run in this order, so the falling branch is entered only when
    // inner is less than outer. An inner region as large as the outer one therefore never asks
    // map_range to work over an empty range.
    if (ddist < inner) {
        K.SetSelf(v_target_x, K.Self(v_x));
        K.SetSelf(v_target_y, K.Self(v_y));
        K.SetSelf(v_strength, 1);
    } else if (ddist < outer) {
        // The strength runs from 1 at the inner edge to 0 at the outer, and the distance shrinks
        // by that share. With inner 64, outer 128 and ddist 96, a linear strength is 0.5 and the
        // target lands 48 from the centre. At 64 the result is 0 and at 128 it is unchanged, so
        // the camera does not jump at either edge.
        K.SetSelf(v_strength, K.CallValue(K.Global(v_map_range), ddist, inner, outer, 1, 0, Val()));
        K.SetSelf(v_ddist, K.Call(b_lerp, ddist, 0, K.Self(v_strength)));
        K.SetSelf(v_target_x, K.Self(v_x) + K.Call(b_lengthdir_x, K.Self(v_ddist), K.Self(v_ddir)));
        K.SetSelf(v_target_y, K.Self(v_y) + K.Call(b_lengthdir_y, K.Self(v_ddist), K.Self(v_ddir)));
    }
    poi::WriteTarget(K);
}

KIT_EVENT(Draw) {
    KIT_EVENT_BEGIN("kwl_Object_oPointOfInterest_Draw_0");
    const Val outline = Val::Bool(true);
    K.Call(b_draw_circle, K.Self(v_target_x), K.Self(v_target_y), 5, outline);
    // The regions are ellipses but are drawn as circles with the radius found for the current
    // bearing. Each circle therefore meets its ellipse in the direction of the camera's target,
    // and changes size as that bearing turns.
    K.Call(b_draw_circle, K.Self(v_x), K.Self(v_y), K.Self(v_inner_radius), outline);
    K.Call(b_draw_circle, K.Self(v_x), K.Self(v_y), K.Self(v_outer_radius), outline);
}

KIT_EVENT(FastPreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oPointOfInterestFast_PreCreate_0");
    K.Call(b_event_inherited);
    // This must follow the inherited event, which would otherwise put its own ratio back. An outer
    // half axis of 128 gives an inner one of 96, leaving a band of 32 in which the pull builds up.
    K.SetSelf(v_inner_radius_ratio, 0.75);
}

KIT_EVENT(SlowPreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oPointOfInterestSlow_PreCreate_0");
    K.Call(b_event_inherited);
    // With an outer half axis of 128 the inner one is 32, so the pull builds up over a band of 96.
    K.SetSelf(v_inner_radius_ratio, 0.25);
}

KIT_EVENT(LineCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oPointOfInterestLine_Create_0");
    K.Call(b_event_inherited);
    // The nearest point starts at the line's own place so that LineDraw has something to draw
    // before the first End Step has worked it out.
    K.SetSelf(v_closest_x, K.Self(v_x));
    K.SetSelf(v_closest_y, K.Self(v_y));
}

KIT_EVENT(LineEndStep) {
    KIT_EVENT_BEGIN("kwl_Object_oPointOfInterestLine_Step_2");
    // Unlike the base's End Step there is no call to Follow, so a line does not move with a
    // parent.
    poi::ReadTarget(K, K.Self(v_image_angle));
    // The line passes through the instance's place at its image_angle, and the point on it is
    // sought for the camera's unpulled target.
    const Val c = K.CallValue(K.Global(v_get_closest_line_point), K.Self(v_x), K.Self(v_y),
                              K.Self(v_image_angle), K.Self(v_target_x), K.Self(v_target_y));
    K.SetSelf(v_closest_x, K.Get(c, v_x));
    K.SetSelf(v_closest_y, K.Get(c, v_y));
    K.SetSelf(v_strength, 0);
    const Val ddist = K.Self(v_ddist), inner = K.Self(v_inner_radius), outer = K.Self(v_outer_radius);
    // The strength depends on the distance to the region's centre, not on the distance to the
    // line. A target lying exactly on the line but beyond the outer radius is not pulled.
    if (ddist < inner)
        K.SetSelf(v_strength, 1);
    else if (ddist < outer)
        K.SetSelf(v_strength, K.CallValue(K.Global(v_map_range), ddist, inner, outer, 1, 0, Val()));
    // The count takes in every point of interest the loop visits, whether or not it is pulling at
    // the moment. It is kept in a local because inside the loop self is the visited instance.
    Val n = 0;
    for (kit::With with(K, asset::object::oPointOfInterest); with.Next();)
        n = n + Val(1);
    if (K.Self(v_strength) > Val(0)) {
        // The share is a part of the way toward the line: strength 1 among four points gives 0.25,
        // so the target moves a quarter of the way to the nearest point. Adding more points of
        // interest to a room weakens each line in it.
        const Val share = K.Self(v_strength) / n;
        K.SetSelf(v_target_x, K.Call(b_lerp, K.Self(v_target_x), K.Self(v_closest_x), share));
        K.SetSelf(v_target_y, K.Call(b_lerp, K.Self(v_target_y), K.Self(v_closest_y), share));
        // The camera is written only when there is a pull; otherwise its target stays as the other
        // points left it.
        poi::WriteTarget(K);
    }
}

// The debug drawing: the base's circles, the line in red and the nearest point in black. (An arrow
// toward a player position is left out: nothing in the game says where the player is.)
KIT_EVENT(LineDraw) {
    KIT_EVENT_BEGIN("kwl_Object_oPointOfInterestLine_Draw_0");
    K.Call(b_event_inherited);
    // The arrow starts at the instance and is as long as the inner half axis, so it shows the
    // line's direction and not its full reach.
    const Val x = K.Self(v_x), y = K.Self(v_y), r = K.Self(v_inner_radius_x), a = K.Self(v_image_angle);
    K.Call(b_draw_set_colour, 255);
    K.Call(b_draw_arrow, x, y, x + K.Call(b_lengthdir_x, r, a), y + K.Call(b_lengthdir_y, r, a), 5);
    K.Call(b_draw_set_colour, 0);
    K.Call(b_draw_circle, K.Self(v_closest_x), K.Self(v_closest_y), 5, Val::Bool(true));
    // The draw colour is shared state, so it is set to white again; otherwise whatever is drawn
    // next with the current colour would come out black.
    K.Call(b_draw_set_colour, 16777215);
}

KIT_EVENT(LineFastPreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oPointOfInterestLineFast_PreCreate_0");
    K.Call(b_event_inherited);
    // Set after the inherited event so that it wins over the ratio given there.
    K.SetSelf(v_inner_radius_ratio, 0.75);
}

KIT_EVENT(OuterPreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oPointOfInterestOuter_PreCreate_0");
    K.Call(b_event_inherited);
    // A focus has to be assigned before the first End Step. While this is still -4 the existence
    // test there fails and the point destroys itself.
    K.SetSelf(v_focus, -4);
}

// Every instance `focus` names, the last one winning: its place, turn and ellipse.
void ReadFocus(kit::Scope& K) {
    // Both are read before the loop, because within it K.Self refers to the focus instance. The
    // results are written through me, which still names the point.
    const Val ratio = K.Self(v_inner_radius_ratio), me = K.Self(v_id);
    if (K.Self(v_focus) == Val(-4)) return;
    for (kit::With with(K, K.Get(me, v_focus)); with.Next();) {
        K.Set(me, v_focus_x, K.Self(v_x));
        K.Set(me, v_focus_y, K.Self(v_y));
        K.Set(me, v_focus_angle, K.Self(v_image_angle));
        // The inner ellipse takes its size from the focus's scale and not from the point's: a
        // focus at scale 2 with ratio 0.5 gives a half axis of 128. It is worked out again on each
        // call, so it follows a focus that is being resized.
        K.Set(me, v_inner_radius_x, Val(128) * K.Self(v_image_xscale) * ratio);
        K.Set(me, v_inner_radius_y, Val(128) * K.Self(v_image_yscale) * ratio);
    }
}

// Needs both the focus's place and the target to be current, so it is called after ReadFocus and
// after the camera has been read.
void FocusBearing(kit::Scope& K) {
    const Val fx = K.Self(v_focus_x), fy = K.Self(v_focus_y), tx = K.Self(v_target_x),
              ty = K.Self(v_target_y);
    K.SetSelf(v_fdir, K.Call(b_point_direction, fx, fy, tx, ty));
    K.SetSelf(v_fdist, K.Call(b_point_distance, fx, fy, tx, ty));
}

KIT_EVENT(OuterCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oPointOfInterestOuter_Create_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_outer_radius_x, Val(128) * K.Self(v_image_xscale));
    K.SetSelf(v_outer_radius_y, Val(128) * K.Self(v_image_yscale));
    // The point's own place stands in for the focus, so that the bearing below can still be worked
    // out when ReadFocus returns early for want of one.
    K.SetSelf(v_focus_x, K.Self(v_x));
    K.SetSelf(v_focus_y, K.Self(v_y));
    // This comes before ReadTarget because it replaces the inner half axes from which ReadTarget
    // measures inner_radius.
    ReadFocus(K);
    K.SetSelf(v_strength, 0);
    poi::ReadTarget(K, 0);
    FocusBearing(K);
}

KIT_EVENT(OuterEndStep) {
    KIT_EVENT_BEGIN("kwl_Object_oPointOfInterestOuter_Step_2");
    if (!poi::Follow(K)) return;
    // A missing parent only suspends the point, but a missing focus ends it. The return matters
    // because destroying an instance does not stop the event already running, which would go on to
    // pull the camera.
    if (!K.Call(b_instance_exists, K.Self(v_focus)).Truth()) {
        K.Call(b_instance_destroy, K.Self(v_id));
        return;
    }
    ReadFocus(K);
    // ReadTarget is not used here because it measures the inner radius from the point's own
    // centre. Here the outer radius goes by ddir and the point's turn, and the inner one by fdir
    // and the focus's turn.
    const Val cam = asset::object::oCamera;
    K.SetSelf(v_target_x, K.Get(cam, v_target_x));
    K.SetSelf(v_target_y, K.Get(cam, v_target_y));
    const Val x = K.Self(v_x), y = K.Self(v_y);
    K.SetSelf(v_ddir, K.Call(b_point_direction, x, y, K.Self(v_target_x), K.Self(v_target_y)));
    K.SetSelf(v_ddist, K.Call(b_point_distance, x, y, K.Self(v_target_x), K.Self(v_target_y)));
    K.SetSelf(v_outer_radius, poi::EllipseRadius(K, K.Self(v_outer_radius_x), K.Self(v_outer_radius_y),
                                                 K.Self(v_ddir), K.Self(v_image_angle)));
    FocusBearing(K);
    K.SetSelf(v_inner_radius, poi::EllipseRadius(K, K.Self(v_inner_radius_x), K.Self(v_inner_radius_y),
                                                 K.Self(v_fdir), K.Self(v_focus_angle)));
    const Val fx = K.Self(v_focus_x), fy = K.Self(v_focus_y), orad = K.Self(v_outer_radius),
              ddir = K.Self(v_ddir);
    // The pull has to fade out at the outer rim although it is measured from the focus, so the
    // limit is the distance from the focus to the rim point in the target's bearing. With the
    // centre at 0, outer radius 128 and the focus at 64 on the same axis, a target at 96 gives a
    // rim point at 128 and dfdist 64.
    K.SetSelf(v_dfdist, K.Call(b_point_distance, fx, fy, x + K.Call(b_lengthdir_x, orad, ddir),
                               y + K.Call(b_lengthdir_y, orad, ddir)));
    K.SetSelf(v_strength, 0);
    if (K.Self(v_fdist) < K.Self(v_inner_radius)) {
        K.SetSelf(v_target_x, fx);
        K.SetSelf(v_target_y, fy);
        K.SetSelf(v_strength, 1);
    } else if (K.Self(v_fdist) < K.Self(v_dfdist)) {
        // Continuing that example with an inner radius of 16: fdist is 32, a linear strength is
        // two thirds, the distance shrinks to about 10.7 and the target lands near 74.7.
        K.SetSelf(v_strength, K.CallValue(K.Global(v_map_range), K.Self(v_fdist), K.Self(v_inner_radius),
                                          K.Self(v_dfdist), 1, 0, Val()));
        K.SetSelf(v_fdist, K.Call(b_lerp, K.Self(v_fdist), 0, K.Self(v_strength)));
        K.SetSelf(v_target_x, fx + K.Call(b_lengthdir_x, K.Self(v_fdist), K.Self(v_fdir)));
        K.SetSelf(v_target_y, fy + K.Call(b_lengthdir_y, K.Self(v_fdist), K.Self(v_fdir)));
    }
    poi::WriteTarget(K);
}

KIT_EVENT(OuterDraw) {
    KIT_EVENT_BEGIN("kwl_Object_oPointOfInterestOuter_Draw_0");
    const Val outline = Val::Bool(true);
    K.Call(b_draw_self);
    K.Call(b_draw_circle, K.Self(v_target_x), K.Self(v_target_y), 5, outline);
    // The inner circle is centred on the focus and the outer one on the point itself, matching the
    // centres from which End Step measures them.
    K.Call(b_draw_circle, K.Self(v_focus_x), K.Self(v_focus_y), K.Self(v_inner_radius), outline);
    K.Call(b_draw_circle, K.Self(v_x), K.Self(v_y), K.Self(v_outer_radius), outline);
    const Val x = K.Self(v_x), y = K.Self(v_y), orad = K.Self(v_outer_radius), ddir = K.Self(v_ddir);
    // The arrow ends at the rim point used for dfdist, so its length is the distance at which the
    // pull dies out.
    K.Call(b_draw_arrow, K.Self(v_focus_x), K.Self(v_focus_y), x + K.Call(b_lengthdir_x, orad, ddir),
           y + K.Call(b_lengthdir_y, orad, ddir), 5);
}
} // namespace

// The handlers have internal linkage, so this list is how the rest of the program reaches them.
// Each row repeats the name given in the handler's own BEGIN line, and the two have to be changed
// together.
const kit::RoutineList& oPointOfInterest_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oPointOfInterest_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oPointOfInterest_Create_0", Create),
        kit::ScriptRoutine("kwl_Script_set_radius@kwl_Object_oPointOfInterest_Create_0", set_radius),
        kit::EventRoutine("kwl_Object_oPointOfInterest_Step_2", EndStep),
        kit::EventRoutine("kwl_Object_oPointOfInterest_Draw_0", Draw),
        kit::EventRoutine("kwl_Object_oPointOfInterestFast_PreCreate_0", FastPreCreate),
        kit::EventRoutine("kwl_Object_oPointOfInterestSlow_PreCreate_0", SlowPreCreate),
        kit::EventRoutine("kwl_Object_oPointOfInterestLine_Create_0", LineCreate),
        kit::EventRoutine("kwl_Object_oPointOfInterestLine_Step_2", LineEndStep),
        kit::EventRoutine("kwl_Object_oPointOfInterestLine_Draw_0", LineDraw),
        kit::EventRoutine("kwl_Object_oPointOfInterestLineFast_PreCreate_0", LineFastPreCreate),
        kit::EventRoutine("kwl_Object_oPointOfInterestOuter_PreCreate_0", OuterPreCreate),
        kit::EventRoutine("kwl_Object_oPointOfInterestOuter_Create_0", OuterCreate),
        kit::EventRoutine("kwl_Object_oPointOfInterestOuter_Step_2", OuterEndStep),
        kit::EventRoutine("kwl_Object_oPointOfInterestOuter_Draw_0", OuterDraw),
    };
    // The list refers to the array and the count comes from its size. Both are static so that the
    // returned reference stays valid, and a new row needs no other change.
    static const kit::RoutineList list{"oPointOfInterest", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
