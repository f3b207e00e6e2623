// Object oSand: diggable sand that wears away under a digging worm. Each dig is one hit; when the hits
// reach its hit points (from its area) it dissolves into a cloud, stops colliding and is eaten away;
// after a quiet second (no hit, no worm segment inside) it grows back in a refill animation.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

namespace {
using kit::Val;
namespace object = asset::object;
namespace sprite = asset::sprite;

kit::Builtin b_event_inherited{"event_inherited"}, b_part_type_direction{"part_type_direction"},
    b_part_particles_create{"part_particles_create"}, b_lengthdir_x{"lengthdir_x"},
    b_lengthdir_y{"lengthdir_y"}, b_irandom{"irandom"}, b_random{"random"}, b_random_range{"random_range"},
    b_position_meeting{"position_meeting"}, b_instance_place{"instance_place"},
    b_instance_destroy{"instance_destroy"}, b_array_length{"array_length"},
    b_instance_exists{"instance_exists"};
kit::Var v_PhysImpactSystem{"PhysImpactSystem"}, v_colour{"colour"}, v_hp_per_1000sqpx{"hp_per_1000sqpx"},
    v_reconstruct_time{"reconstruct_time"}, v_destroy_permanently{"destroy_permanently"},
    v_particle{"particle"}, v_tunnel_decal{"tunnel_decal"}, v_fill_decal{"fill_decal"}, v_soft{"soft"},
    v_impact_system{"impact_system"}, v_hp{"hp"}, v_surface_decals{"surface_decals"},
    v_enter_dig_effect{"enter_dig_effect"}, v_exit_dig_effect{"exit_dig_effect"}, v_dig{"dig"},
    v_dissolve{"dissolve"}, v_dissolved{"dissolved"}, v_dissolved_at{"dissolved_at"},
    v_fill_steps{"fill_steps"}, v_fill_step{"fill_step"}, v_start_depth{"start_depth"},
    v_reconstruct_blockers{"reconstruct_blockers"}, v_sprite_width{"sprite_width"},
    v_sprite_height{"sprite_height"}, v_depth{"depth"}, v_diggable{"diggable"}, v_phy_active{"phy_active"},
    v_alarm{"alarm"}, v_x{"x"}, v_y{"y"}, v_id{"id"}, v_bbox_left{"bbox_left"}, v_bbox_right{"bbox_right"},
    v_bbox_top{"bbox_top"}, v_bbox_bottom{"bbox_bottom"}, v_current_time{"current_time"},
    v_pt_sand_cloud{"pt_sand_cloud"}, v_ps_dirt{"ps_dirt"}, v_add_decal{"add_decal"},
    v_add_base_decal{"add_base_decal"}, v_cleanup{"cleanup"}, v_draw_decals{"draw_decals"},
    v_base_decal{"base_decal"}, v_map_range{"map_range"}, v_DecalSystem{"DecalSystem"};

// Alarms are elements of a built-in array, so the write goes through the indexed setter, which
// takes the value by pointer. An alarm counts down one per step and then runs its event once, so
// the animations below set theirs again each time.
void SetAlarm(kit::Scope& K, int which, const Val& steps) {
    Val v = steps;
    SetVariableOnTarget(K.SelfObj(), v_alarm.Id(), which, &v);
}

// The animation stage: fill_step over fill_steps, as a frame from 0 to 3.
Val Stage(kit::Scope& K) {
    // With 32 fill steps a linear mapping gives 0 at step 0, 1.5 at step 16 and 3 at step 32.
    return K.CallValue(K.Global(v_map_range), K.Self(v_fill_step), 0, K.Self(v_fill_steps), 0, 3);
}

// enter_dig_effect(x, y, dir): one particle ahead of the point, flying back toward the digger.
KIT_ROUTINE(enter_dig_effect) {
    KIT_BEGIN("kwl_Script_anon@210@kwl_Object_oSand_Create_0", 3);
    Val dir = K.Arg(2), particle = K.Self(v_particle);
    // The spread is 20 degrees either side of straight back. The direction belongs to the particle
    // type, which other pieces may share and dissolve sets to a full circle, so it is set again
    // just before each particle is made.
    K.Call(b_part_type_direction, particle, dir + Val(160), dir + Val(200), 0, 0);
    K.Call(b_part_particles_create, K.Global(v_ps_dirt), Val(K.Arg(0)) + K.Call(b_lengthdir_x, 16, dir),
           Val(K.Arg(1)) + K.Call(b_lengthdir_y, 16, dir), particle, 1);
    return K.Return();
}

KIT_ROUTINE(exit_dig_effect) {
    KIT_BEGIN("kwl_Script_anon@408@kwl_Object_oSand_Create_0", 3);
    // Turning the direction round puts the particle 16 pixels behind the point and sends it along
    // the worm's way out. With dir 0 it appears to the left and flies right.
    return K.Return(K.CallSelf(v_enter_dig_effect, K.Arg(0), K.Arg(1), Val(K.Arg(2)) + Val(180)));
}

// dig(x, y, dir, segment): one hit, and a tunnel cut out of the picture.
KIT_ROUTINE(dig) {
    KIT_BEGIN("kwl_Script_anon@522@kwl_Object_oSand_Create_0", 4);
    Val px = K.Arg(0), py = K.Arg(1), dir = K.Arg(2);
    K.CallSelf(v_enter_dig_effect, px, py, dir);
    K.CallSelf(v_dissolve);
    // A piece destroyed by its dissolve keeps no picture to cut into: its decal system would only be
    // decorated (and take a surface out of the budget) for an instance that is gone.
    if (!K.Call(b_instance_exists, K.Self(v_id)).Truth()) return K.Return();
    // The cut takes one of frames 0 to 2 at random, so neighbouring tunnels differ. The closing
    // true makes the decal cut the picture away; the refill in Alarm1 leaves it out in order to
    // paint.
    K.CallMethod(K.Self(v_surface_decals), v_add_decal, px, py, K.Self(v_tunnel_decal), K.Call(b_irandom, 2),
                 dir, 1, 1, 16777215, 1, Val::Bool(true));
    return K.Return();
}

// dissolve(): counts a hit; the hit that reaches the hit points bursts the piece.
KIT_ROUTINE(dissolve) {
    KIT_BEGIN("kwl_Script_anon@689@kwl_Object_oSand_Create_0", 0);
    K.SetSelf(v_dissolved, K.Self(v_dissolved) + Val(1));
    // Every hit restarts the quiet period, so sand that is still being dug does not grow back.
    K.SetSelf(v_dissolved_at, K.BuiltinGlobal(v_current_time));
    Val hits = K.Self(v_dissolved), hp = K.Self(v_hp);
    // True only for the hit that crosses the hit points, which need not be whole. With hp 8.192
    // the ninth hit bursts the piece, since 9 is above and 8 below; a tenth would not start the
    // animation and cloud again.
    if (!(hits >= hp && hits - Val(1) < hp)) return K.Return();
    // Alarm0 begins on the next step and counts from 0. Turning off diggable and the physics body
    // lets things pass through while the picture is still being eaten away.
    K.SetSelf(v_fill_step, 0);
    SetAlarm(K, 0, 1);
    K.SetSelf(v_diggable, Val::Bool(false));
    K.SetSelf(v_phy_active, Val::Bool(false));
    Val particle = K.Self(v_particle);
    K.Call(b_part_type_direction, particle, 0, 360, 0, 0);
    // The cloud is laid on a 16 pixel grid kept 16 pixels in from the bounding box, so a piece
    // less than 32 pixels wide or high gives none. Points outside the sand's own shape, or covered
    // by dirt, are passed over.
    for (Val gx = K.Self(v_bbox_left) + Val(16); gx <= K.Self(v_bbox_right) - Val(16); gx = gx + Val(16))
        for (Val gy = K.Self(v_bbox_top) + Val(16); gy <= K.Self(v_bbox_bottom) - Val(16); gy = gy + Val(16))
            if (K.Call(b_position_meeting, gx, gy, K.Self(v_id)).Truth() &&
                !K.Call(b_position_meeting, gx, gy, object::oDirt).Truth())
                K.Call(b_part_particles_create, K.Global(v_ps_dirt), gx, gy, particle, 1);
    // This comes last because everything above still uses the instance. A caller must check that
    // the piece exists before using it again, as dig does.
    if (K.Self(v_destroy_permanently).Truth()) K.Call(b_instance_destroy);
    return K.Return();
}

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oSand_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_colour, 4025753);
    // Create reads this once to work out hp, so a different toughness has to be set before then.
    // reconstruct_time, in milliseconds, is read on each Step and can change at any time.
    K.SetSelf(v_hp_per_1000sqpx, 2);
    K.SetSelf(v_reconstruct_time, 1000);
    K.SetSelf(v_destroy_permanently, Val::Bool(false));
    K.SetSelf(v_particle, K.Global(v_pt_sand_cloud));
    K.SetSelf(v_tunnel_decal, sprite::sTunnelDecal);
    K.SetSelf(v_fill_decal, sprite::sFillDecal);
    K.SetSelf(v_soft, Val::Bool(true));
    K.SetSelf(v_impact_system, K.NewFrom(K.Global(v_PhysImpactSystem), 3));
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oSand_Create_0");
    // A sprite of 100 by 100 pixels at 2 per 1000 gives 20 hits. The area is that of the sprite's
    // rectangle, whatever shape the sand has within it.
    K.SetSelf(v_hp, K.Self(v_sprite_width) * K.Self(v_sprite_height) / Val(1000) * K.Self(v_hp_per_1000sqpx));
    K.SetSelf(v_surface_decals, K.NewFrom(K.Global(v_DecalSystem)));
    // The base decal is the whole picture into which the tunnels are cut. Draw shows only what the
    // decal system holds, so it has to be added before the first frame.
    K.CallMethod(K.Self(v_surface_decals), v_add_base_decal);
    ZPObjectBase* me = K.SelfObj();
    K.SetSelf(v_enter_dig_effect, kit::Scope::Method(enter_dig_effect, me));
    K.SetSelf(v_exit_dig_effect, kit::Scope::Method(exit_dig_effect, me));
    K.SetSelf(v_dig, kit::Scope::Method(dig, me));
    K.SetSelf(v_dissolve, kit::Scope::Method(dissolve, me));
    K.SetSelf(v_dissolved, 0);
    K.SetSelf(v_dissolved_at, 0);
    // Both animations share fill_step and fill_steps, and each sets the counter back to 0 when it
    // ends so that the other starts from the beginning.
    K.SetSelf(v_fill_steps, 32);
    K.SetSelf(v_fill_step, 0);
    K.SetSelf(v_start_depth, K.Self(v_depth));
    K.SetSelf(v_reconstruct_blockers, K.Array(object::oWormSegment, object::oPhys));
}

KIT_EVENT(Step) {
    KIT_EVENT_BEGIN("kwl_Object_oSand_Step_0");
    // Any hit at all leads here, not just a burst: a piece with only a few tunnels also refills
    // after its quiet period.
    if (K.Self(v_dissolved) > Val(0)) {
        Val blockers = K.Self(v_reconstruct_blockers);
        // Anything from the blocker list that overlaps the piece keeps moving the time forward, so
        // the sand does not turn solid around a body still inside it.
        for (Val i = 0; i < K.Call(b_array_length, blockers); i = i + Val(1))
            if (K.Call(b_instance_exists,
                       K.Call(b_instance_place, K.Self(v_x), K.Self(v_y), K.Element(blockers, i)))
                    .Truth())
                K.SetSelf(v_dissolved_at, K.BuiltinGlobal(v_current_time));
        if (K.BuiltinGlobal(v_current_time) > K.Self(v_dissolved_at) + K.Self(v_reconstruct_time)) {
            // The count goes back to 0 first, so the test below no longer sees a burst piece, and
            // the next Step restores depth and diggable. The body is solid again at once, while
            // the refill picture takes shape over the following steps.
            K.SetSelf(v_dissolved, 0);
            K.SetSelf(v_phy_active, Val::Bool(true));
            SetAlarm(K, 1, 1);
        }
        if (K.Self(v_dissolved) >= K.Self(v_hp)) {
            // A greater depth is drawn further back, so a burst piece lies behind things at its
            // usual depth. It is worked out from start_depth and not from depth, which would grow
            // on each step.
            K.SetSelf(v_depth, K.Self(v_start_depth) + Val(10));
            K.SetSelf(v_diggable, Val::Bool(false));
        }
    } else {
        K.SetSelf(v_depth, K.Self(v_start_depth));
        K.SetSelf(v_phy_active, Val::Bool(true));
        K.SetSelf(v_diggable, Val::Bool(true));
    }
}

// The dissolve animation: 33 cut-outs, one a step, then nothing is drawn.
KIT_EVENT(Alarm0) {
    KIT_EVENT_BEGIN("kwl_Object_oSand_Alarm_0");
    Val decals = K.Self(v_surface_decals);
    // This uses the sprite directly and not fill_decal, so a piece given another fill_decal
    // changes its refill but not the way it dissolves.
    K.CallMethod(decals, v_add_decal, K.Self(v_x) + K.Call(b_random_range, -25, 25),
                 K.Self(v_y) + K.Call(b_random_range, -25, 25), sprite::sFillDecal, Stage(K),
                 K.Call(b_random, 360), 1, 1, 16777215, 1, Val::Bool(true));
    K.SetSelf(v_fill_step, K.Self(v_fill_step) + Val(1));
    // The test allows equality, so steps 0 to 32 are all drawn and Stage reaches its last value
    // before the end branch runs.
    if (K.Self(v_fill_step) <= K.Self(v_fill_steps)) {
        SetAlarm(K, 0, 1);
    } else {
        K.SetSelf(v_fill_step, 0);
        // The base picture is dropped before the cleanup so that nothing is left to draw until the
        // refill begins.
        K.Set(decals, v_base_decal, Val());
        K.CallMethod(decals, v_cleanup);
    }
}

// The refill animation: 33 blobs, one every second step, then the whole piece again.
KIT_EVENT(Alarm1) {
    KIT_EVENT_BEGIN("kwl_Object_oSand_Alarm_1");
    Val decals = K.Self(v_surface_decals);
    K.CallMethod(decals, v_add_decal, K.Self(v_x) + K.Call(b_random_range, -25, 25),
                 K.Self(v_y) + K.Call(b_random_range, -25, 25), K.Self(v_fill_decal), Stage(K),
                 K.Call(b_random, 360));
    K.SetSelf(v_fill_step, K.Self(v_fill_step) + Val(1));
    if (K.Self(v_fill_step) <= K.Self(v_fill_steps)) {
        SetAlarm(K, 1, 2);
    } else {
        K.SetSelf(v_fill_step, 0);
        // The base picture replaces the blobs, whose random places need not cover the whole piece,
        // and with it the old tunnels are gone.
        K.CallMethod(decals, v_add_base_decal);
        K.CallMethod(decals, v_cleanup);
    }
}

KIT_EVENT(Draw) {
    KIT_EVENT_BEGIN("kwl_Object_oSand_Draw_0");
    // An object with its own Draw event does not get its sprite drawn by the engine, so the decal
    // system's picture is all that appears.
    K.CallMethod(K.Self(v_surface_decals), v_draw_decals);
}
} // namespace

// The four methods are listed beside the events, under the names in their own BEGIN lines,
// although Create also binds them to each instance.
const kit::RoutineList& oSand_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oSand_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oSand_Create_0", Create),
        kit::EventRoutine("kwl_Object_oSand_Step_0", Step),
        kit::EventRoutine("kwl_Object_oSand_Alarm_0", Alarm0),
        kit::EventRoutine("kwl_Object_oSand_Alarm_1", Alarm1),
        kit::EventRoutine("kwl_Object_oSand_Draw_0", Draw),
        kit::ScriptRoutine("kwl_Script_anon@210@kwl_Object_oSand_Create_0", enter_dig_effect),
        kit::ScriptRoutine("kwl_Script_anon@408@kwl_Object_oSand_Create_0", exit_dig_effect),
        kit::ScriptRoutine("kwl_Script_anon@522@kwl_Object_oSand_Create_0", dig),
        kit::ScriptRoutine("kwl_Script_anon@689@kwl_Object_oSand_Create_0", dissolve),
    };
    static const kit::RoutineList list{"oSand", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
