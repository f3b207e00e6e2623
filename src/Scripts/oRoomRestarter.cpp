// Object oRoomRestarter: the screen transition around a room restart. A grid of turned tiles covers the
// camera's view; each tile's frame follows the transition's progress and its distance from the view's
// centre, so the view closes from the edges inward (then the room restarts) or opens from the centre out.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

namespace {
using kit::Val;
namespace object = asset::object;

kit::Builtin b_event_inherited{"event_inherited"}, b_room_restart{"room_restart"},
    b_instance_destroy{"instance_destroy"}, b_randomize{"randomize"}, b_random_set_seed{"random_set_seed"},
    b_random_range{"random_range"}, b_point_distance{"point_distance"}, b_clamp{"clamp"},
    b_draw_self{"draw_self"};
kit::Var v_restart{"restart"}, v_timer{"timer"}, v_image_blend{"image_blend"}, v_image_angle{"image_angle"},
    v_image_index{"image_index"}, v_image_number{"image_number"}, v_x{"x"}, v_y{"y"},
    v_delta_time{"delta_time"}, v_bbox_left{"bbox_left"}, v_bbox_top{"bbox_top"}, v_bbox_right{"bbox_right"},
    v_bbox_bottom{"bbox_bottom"}, v_width{"width"}, v_height{"height"};

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oRoomRestarter_PreCreate_0");
    K.Call(b_event_inherited);
    // The default is the opening transition. To close instead, restart must be true before Create
    // reads it: set later, the timer would already stand at 1 and the next Step with any elapsed
    // time would restart the room at once.
    K.SetSelf(v_restart, Val::Bool(false));
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oRoomRestarter_Create_0");
    // The timer measures how closed the view is, from 0 for open to 1 for closed, so the two
    // directions start at opposite ends.
    K.SetSelf(v_timer, K.Self(v_restart).Truth() ? 0 : 1);
    K.SetSelf(v_image_blend, 13421772);
}

// Closing takes 1 s to the restart; opening 4/3 s, then the restarter goes.
KIT_EVENT(Step) {
    KIT_EVENT_BEGIN("kwl_Object_oRoomRestarter_Step_0");
    // delta_time is in microseconds, so dt is in seconds and the speed does not depend on the
    // frame rate.
    const Val dt = K.Self(v_delta_time) / Val(1000000);
    if (K.Self(v_restart).Truth()) {
        K.SetSelf(v_timer, K.Self(v_timer) + dt);
        if (K.Self(v_timer) > Val(1)) K.Call(b_room_restart);
        return;
    }
    K.SetSelf(v_timer, K.Self(v_timer) - Val(0.75) * dt);
    if (K.Self(v_timer) < Val(0)) {
        // DrawEnd sets the shared random generator to a fixed seed on each frame. Without a new
        // seed here, the game's own random numbers would carry on from that same sequence.
        K.Call(b_randomize);
        K.Call(b_instance_destroy);
    }
}

KIT_EVENT(DrawEnd) {
    KIT_EVENT_BEGIN("kwl_Object_oRoomRestarter_Draw_73");
    const Val camera = object::oCamera;
    // The instance's own position, angle and frame serve as a brush for all the tiles, so the
    // angle must start from 0 for the quarter turns to fall the same way each frame.
    K.SetSelf(v_image_angle, 0);
    K.Call(b_random_set_seed, 0); // the same tilts every frame
    // The grid starts at the view's corner and so travels with the camera. Running 200 past the
    // far edges, more than one spacing of 190, keeps the last row and column beyond them.
    for (Val tx = K.Get(camera, v_bbox_left); tx <= K.Get(camera, v_bbox_right) + Val(200);
         tx = tx + Val(190))
        for (Val ty = K.Get(camera, v_bbox_top); ty <= K.Get(camera, v_bbox_bottom) + Val(200);
             ty = ty + Val(190)) {
            K.SetSelf(v_image_angle, K.Self(v_image_angle) + Val(90));
            K.SetSelf(v_x, tx);
            K.SetSelf(v_y, ty);
            const Val r = K.Call(b_random_range, -15, 15);
            K.SetSelf(v_image_angle, K.Self(v_image_angle) + r);
            // The offsets are divided by the view's size, so d is 0 at the centre, 0.5 at the
            // middle of any side and about 0.71 in a corner, whatever the view's proportions.
            const Val d =
                K.Call(b_point_distance, 0, 0, (K.Self(v_x) - K.Get(camera, v_x)) / K.Get(camera, v_width),
                       (K.Self(v_y) - K.Get(camera, v_y)) / K.Get(camera, v_height));
            const Val t2 = Val(2) * K.Self(v_timer);
            Val v = Val(1) - Val(2) * d;
            // A value of 1 is an open tile and 0 a closed one. At timer 0.25 the centre gives 0.5
            // and the middle of a side 0, so the sides lead. From timer 0.5 on every tile is 0,
            // because the first clamp allows at most 1 and t2 is then at least 1.
            v = K.Call(b_clamp, Val(1) + v - t2, 0, 1);
            v = K.Call(b_clamp, v - t2, 0, 1);
            const Val n = K.Self(v_image_number);
            // The upper limit stops half a frame short of the count; a value of 1 would otherwise
            // give index n, which wraps round to the first frame, the closed one.
            K.SetSelf(v_image_index, K.Call(b_clamp, v * n, 0, n - Val(0.5)));
            K.Call(b_draw_self);
            // Only the random tilt is taken back. The quarter turn stays, so each tile is turned
            // 90 degrees further than the one before it.
            K.SetSelf(v_image_angle, K.Self(v_image_angle) - r);
        }
}
} // namespace

const kit::RoutineList& oRoomRestarter_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oRoomRestarter_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oRoomRestarter_Create_0", Create),
        kit::EventRoutine("kwl_Object_oRoomRestarter_Step_0", Step),
        kit::EventRoutine("kwl_Object_oRoomRestarter_Draw_73", DrawEnd),
    };
    static const kit::RoutineList list{"oRoomRestarter", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
