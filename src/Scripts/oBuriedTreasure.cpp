// Object oBuriedTreasure: a find buried in dirt. Worm segments that overlap it from enough directions
// uncover it: a sound, stars and crumbs, its silhouette cut out of the covering dirt, the find saved
// through the game mode and the store achievement of its id set. While buried it sparkles in view.
#include "Scripts/Scripts_Table.h"
#include "Files/Code/Code_Function.h"
#include <Game_Assets.h>
#include <vector>

// oBuriedTreasure's PreCreate.
namespace oBuriedTreasure_PreCreate_0 {
// reveal passes this id both to save_treasure and to the store as the achievement name, so one
// string has to suit both.
kit::ConstString treasure_id{"oBuriedTreasure_PreCreate_0", "none"};
} // namespace oBuriedTreasure_PreCreate_0

namespace {
using kit::Val;
namespace object = asset::object;

// Step gathers the directions from which segments overlap the treasure and calls reveal once
// enough are covered; the collision event adds marks and stars on the way there. After that,
// Step's work is to have the cut repeated when the treasure comes back into view.
kit::Builtin b_event_inherited{"event_inherited"}, b_ds_map_create{"ds_map_create"},
    b_ds_map_destroy{"ds_map_destroy"}, b_ds_map_set{"ds_map_set"}, b_ds_map_size{"ds_map_size"},
    b_ds_list_create{"ds_list_create"}, b_ds_list_destroy{"ds_list_destroy"},
    b_ds_list_clear{"ds_list_clear"}, b_ds_list_size{"ds_list_size"},
    b_ds_list_find_value{"ds_list_find_value"}, b_instance_place_list{"instance_place_list"},
    b_instance_exists{"instance_exists"}, b_point_direction{"point_direction"},
    b_place_meeting{"place_meeting"}, b_position_meeting{"position_meeting"}, b_random_range{"random_range"},
    b_random{"random"}, b_choose{"choose"}, b_part_particles_create{"part_particles_create"},
    b_audio_play_sound{"audio_play_sound"};
kit::Var v_treasure_id{"treasure_id"}, v_reveal_sprite{"reveal_sprite"}, v_reveal_index{"reveal_index"},
    v_sprite_index{"sprite_index"}, v_revealed{"revealed"}, v_revealed_angles{"revealed_angles"},
    v_revealed_angles_increment{"revealed_angles_increment"}, v_last_revealed{"last_revealed"},
    v_last_sparkled{"last_sparkled"}, v_last_in_frame{"last_in_frame"},
    v_worm_segments_colliding{"worm_segments_colliding"}, v_dirt_colliding{"dirt_colliding"},
    v_reveal{"reveal"}, v_x{"x"}, v_y{"y"}, v_id{"id"}, v_bbox_left{"bbox_left"}, v_bbox_right{"bbox_right"},
    v_bbox_top{"bbox_top"}, v_bbox_bottom{"bbox_bottom"}, v_image_angle{"image_angle"},
    v_image_xscale{"image_xscale"}, v_image_yscale{"image_yscale"}, v_current_time{"current_time"},
    v_phy_collision_x{"phy_collision_x"}, v_phy_collision_y{"phy_collision_y"},
    v_surface_decals{"surface_decals"}, v_add_decal{"add_decal"}, v_add_background{"add_background"},
    v_save_treasure{"save_treasure"}, v_round_to{"round_to"}, v_ps_foreground{"ps_foreground"},
    v_pt_stars{"pt_stars"}, v_ps_dirt{"ps_dirt"}, v_pt_dirt{"pt_dirt"};

// A function of the store extension, found by name when it is called: a data file that declares no
// store (every test fixture, a build without one) still loads, and its calls answer undefined, so the
// store's statistics read as not ready.
Val StoreCall(kit::Scope& K, const char* name, std::initializer_list<Val> args = {}) {
    int32_t index = -1;
    // A name that resolves below the extension base belongs to something other than an extension
    // function and is not called.
    if (!FindFunctionIndex(name, &index) || index < FUNCTION_INDEX_EXTENSION_BASE) return Val();
    // The arguments are copied because the call wants pointers to changeable values. The pointers
    // are taken after the vector is filled, since growing it later could leave them dangling.
    std::vector<Val> in(args);
    std::vector<RValue*> ptrs;
    for (Val& v : in)
        ptrs.push_back(&v);
    Val result;
    CallExtensionFunction(K.SelfRef(), K.OtherRef(), result, static_cast<int>(ptrs.size()), index,
                          ptrs.data());
    return result;
}

// Element 0 of a built-in array variable of self (the first contact point).
Val SelfElement0(kit::Scope& K, const kit::Var& v) {
    Val out;
    GetVariableOfObject(K.SelfObj(), v.Id(), 0, &out, false, false);
    return out;
}

// Every dirt piece that lay over the treasure when it was made and still exists.
template <typename F> void ForEachCoveringDirt(kit::Scope& K, F each) {
    // The list was filled in Create and holds ids, so a piece destroyed since is still in it; the
    // existence test keeps the callback from being handed such an id.
    Val list = K.Self(v_dirt_colliding);
    for (Val i = 0; i < K.Call(b_ds_list_size, list); i = i + Val(1)) {
        Val dirt = K.Call(b_ds_list_find_value, list, i);
        if (K.Call(b_instance_exists, dirt).Truth()) each(dirt);
    }
}

// reveal(with_effects = true)
KIT_ROUTINE(reveal) {
    KIT_BEGIN("kwl_Script_anon@319@kwl_Object_oBuriedTreasure_Create_0", 1);
    // Step's call on uncovering passes nothing and gets the effects; its call on coming back into
    // view passes false.
    K.Default(0, Val::Bool(true));
    // The flag lets the effects, the save and the store calls run at most once per instance. A
    // first call with false skips sound, particles and save but still makes the store calls.
    if (!K.Self(v_revealed).Truth()) {
        K.SetSelf(v_revealed, Val::Bool(true));
        if (Val(K.Arg(0)).Truth()) {
            namespace sound = asset::sound;
            K.Call(b_audio_play_sound,
                   K.Call(b_choose, sound::sndFind1, sound::sndFind2, sound::sndFind3, sound::sndFind4), 10,
                   Val::Bool(false));
            // A grid of points 10 apart covers the bounding box, and those inside the treasure's
            // own mask give one star and one crumb, each shifted by up to 10 either way. A box 30
            // wide and 20 high has 4 x 3 = 12 points, so at most 12 of each.
            for (Val i = K.Self(v_bbox_left); i <= K.Self(v_bbox_right); i = i + Val(10))
                for (Val j = K.Self(v_bbox_top); j <= K.Self(v_bbox_bottom); j = j + Val(10)) {
                    if (!K.Call(b_position_meeting, i, j, K.Self(v_id)).Truth()) continue;
                    K.Call(b_part_particles_create, K.Global(v_ps_foreground),
                           i + K.Call(b_random_range, -10, 10), j + K.Call(b_random_range, -10, 10),
                           K.Global(v_pt_stars), 1);
                    K.Call(b_part_particles_create, K.Global(v_ps_dirt), i + K.Call(b_random_range, -10, 10),
                           j + K.Call(b_random_range, -10, 10), K.Global(v_pt_dirt), 1);
                }
            // Read before the loop, where self becomes the game mode.
            Val id = K.Self(v_treasure_id);
            for (kit::With with(K, object::oGameMode); with.Next();)
                K.CallSelf(v_save_treasure, id);
        }
        // Without the store extension each of these answers undefined, so the ready test fails and
        // no achievement is set.
        StoreCall(K, "steam_update");
        StoreCall(K, "steam_init");
        StoreCall(K, "steam_update");
        if (StoreCall(K, "steam_stats_ready").Truth()) {
            StoreCall(K, "steam_set_achievement", {K.Self(v_treasure_id)});
            StoreCall(K, "steam_update");
        }
    }
    // This stands outside the revealed test, so a repeated call cuts the silhouette again.
    ForEachCoveringDirt(K, [&](const Val& dirt) {
        K.CallMethod(K.Get(dirt, v_surface_decals), v_add_decal, K.Self(v_x), K.Self(v_y),
                     K.Self(v_reveal_sprite), K.Self(v_reveal_index), K.Self(v_image_angle),
                     K.Self(v_image_xscale), K.Self(v_image_yscale), 16777215, 1, Val::Bool(true));
        K.CallMethod(dirt, v_add_background);
    });
    return K.Return();
}

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oBuriedTreasure_PreCreate_0");
    K.Call(b_event_inherited);
    K.SetSelf(v_treasure_id, oBuriedTreasure_PreCreate_0::treasure_id);
    // The cut uses frame 1 of the treasure's own sprite, the second frame, so the sprite needs the
    // silhouette there.
    K.SetSelf(v_reveal_sprite, K.Self(v_sprite_index));
    K.SetSelf(v_reveal_index, 1);
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oBuriedTreasure_Create_0");
    K.SetSelf(v_revealed, Val::Bool(false));
    // A map used as a set: the rounded directions are its keys, and its size tells how many were
    // covered.
    K.SetSelf(v_revealed_angles, K.Call(b_ds_map_create));
    K.SetSelf(v_revealed_angles_increment, 10);
    K.SetSelf(v_last_revealed, 0);
    K.SetSelf(v_last_sparkled, 0);
    K.SetSelf(v_last_in_frame, Val::Bool(false));
    K.SetSelf(v_worm_segments_colliding, K.Call(b_ds_list_create));
    K.SetSelf(v_dirt_colliding, K.Call(b_ds_list_create));
    // Asked once, so dirt created after this treasure is not in the list and gets no decals from
    // it.
    K.Call(b_instance_place_list, K.Self(v_x), K.Self(v_y), object::oDirt, K.Self(v_dirt_colliding),
           Val::Bool(false));
    K.SetSelf(v_reveal, kit::Scope::Method(reveal, K.SelfObj()));
}

KIT_EVENT(Step) {
    KIT_EVENT_BEGIN("kwl_Object_oBuriedTreasure_Step_0");
    if (K.Self(v_revealed).Truth()) {
        if (K.Call(b_place_meeting, K.Self(v_x), K.Self(v_y), object::oCamera).Truth()) {
            // last_in_frame makes this fire on entering the view, not in each step there: in view
            // during steps 10 to 12, reveal runs in step 10.
            if (!K.Self(v_last_in_frame).Truth()) K.CallSelf(v_reveal, Val::Bool(false));
            K.SetSelf(v_last_in_frame, Val::Bool(true));
        } else {
            K.SetSelf(v_last_in_frame, Val::Bool(false));
        }
        return;
    }
    Val segments = K.Self(v_worm_segments_colliding), angles = K.Self(v_revealed_angles);
    // instance_place_list appends, so last step's segments have to go first.
    K.Call(b_ds_list_clear, segments);
    K.Call(b_instance_place_list, K.Self(v_x), K.Self(v_y), object::oWormSegment, segments, Val::Bool(false));
    for (Val i = 0; i < K.Call(b_ds_list_size, segments); i = i + Val(1)) {
        Val s = K.Call(b_ds_list_find_value, segments, i);
        Val dir =
            K.CallValue(K.Global(v_round_to),
                        K.Call(b_point_direction, K.Self(v_x), K.Self(v_y), K.Get(s, v_x), K.Get(s, v_y)),
                        K.Self(v_revealed_angles_increment));
        // Keys are kept from step to step, so the directions need not be covered at the same time;
        // a repeated one adds nothing.
        K.Call(b_ds_map_set, angles, dir, Val::Bool(true));
    }
    // With steps of 10 degrees there are 36 directions, and 36 * 0.9 = 32.4, so the 33rd distinct
    // one uncovers the treasure.
    if (K.Call(b_ds_map_size, angles) > Val(360) / K.Self(v_revealed_angles_increment) * Val(0.9))
        K.CallSelf(v_reveal);
    Val now = K.BuiltinGlobal(v_current_time);
    // At most one sparkle a second, current_time being in milliseconds. The timer restarts even
    // when the random point misses the mask, so a second can pass without a star.
    if (K.Self(v_last_sparkled) + Val(1000) < now &&
        K.Call(b_place_meeting, K.Self(v_x), K.Self(v_y), object::oCamera).Truth()) {
        Val px = K.Call(b_random_range, K.Self(v_bbox_left), K.Self(v_bbox_right));
        Val py = K.Call(b_random_range, K.Self(v_bbox_top), K.Self(v_bbox_bottom));
        if (K.Call(b_position_meeting, px, py, K.Self(v_id)).Truth())
            K.Call(b_part_particles_create, K.Global(v_ps_foreground), px, py, K.Global(v_pt_stars), 1);
        K.SetSelf(v_last_sparkled, now);
    }
}

KIT_EVENT(CollisionWormSegment) {
    KIT_EVENT_BEGIN("kwl_Object_oBuriedTreasure_Collision_oWormSegment");
    Val now = K.BuiltinGlobal(v_current_time);
    // Marks come more than 500 ms apart: after one at 1000, a contact at 1500 is still dropped and
    // one at 1501 counts.
    if (K.Self(v_revealed).Truth() || !(K.Self(v_last_revealed) < now - Val(500))) return;
    K.SetSelf(v_last_revealed, now);
    // One angle and one point serve all the covering pieces, so the mark lines up where it crosses
    // from one to the next.
    Val angle = K.Call(b_random, 360);
    Val cx = SelfElement0(K, v_phy_collision_x), cy = SelfElement0(K, v_phy_collision_y);
    K.Call(b_part_particles_create, K.Global(v_ps_foreground), cx, cy, K.Global(v_pt_stars), 2);
    ForEachCoveringDirt(K, [&](const Val& dirt) {
        K.CallMethod(K.Get(dirt, v_surface_decals), v_add_decal, cx, cy, asset::sprite::sContactMark, 0,
                     angle, 1, 1, 16777215, 1, Val::Bool(true));
    });
}

KIT_EVENT(CleanUp) {
    KIT_EVENT_BEGIN("kwl_Object_oBuriedTreasure_CleanUp_0");
    // Maps and lists of this kind are not garbage collected; without these calls each treasure
    // would leak three.
    K.Call(b_ds_map_destroy, K.Self(v_revealed_angles));
    K.Call(b_ds_list_destroy, K.Self(v_worm_segments_colliding));
    K.Call(b_ds_list_destroy, K.Self(v_dirt_colliding));
}
} // namespace

const kit::RoutineList& oBuriedTreasure_Routines() {
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oBuriedTreasure_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oBuriedTreasure_Create_0", Create),
        kit::EventRoutine("kwl_Object_oBuriedTreasure_Step_0", Step),
        kit::EventRoutine("kwl_Object_oBuriedTreasure_Collision_oWormSegment", CollisionWormSegment),
        kit::EventRoutine("kwl_Object_oBuriedTreasure_CleanUp_0", CleanUp),
        kit::ScriptRoutine("kwl_Script_anon@319@kwl_Object_oBuriedTreasure_Create_0", reveal),
    };
    static const kit::RoutineList list{"oBuriedTreasure", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
