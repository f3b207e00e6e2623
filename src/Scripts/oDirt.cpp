// Object oDirt: diggable dirt, drawn from its own decal surface so that every tunnel a worm digs shows
// as a hole with a darker background sprite behind it. Pulsing in or out throws dirt chunks.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

// oDirt's Create with its methods.
namespace oDirt_Create_0 {
kit::ConstString BG_Objects{"oDirt_Create_0", "BG_Objects"};
kit::ConstString DirtBackground{"oDirt_Create_0", "DirtBackground"};
} // namespace oDirt_Create_0

namespace {
using kit::Val;
namespace object = asset::object;
namespace sprite = asset::sprite;

kit::Builtin b_event_inherited{"event_inherited"}, b_irandom_range{"irandom_range"},
    b_random_range{"random_range"}, b_random{"random"}, b_irandom{"irandom"},
    b_game_get_speed{"game_get_speed"}, b_instance_create_layer{"instance_create_layer"},
    b_lengthdir_x{"lengthdir_x"}, b_lengthdir_y{"lengthdir_y"}, b_layer_sprite_create{"layer_sprite_create"},
    b_layer_sprite_angle{"layer_sprite_angle"}, b_layer_sprite_blend{"layer_sprite_blend"},
    b_layer_sprite_xscale{"layer_sprite_xscale"}, b_layer_sprite_yscale{"layer_sprite_yscale"},
    b_position_meeting{"position_meeting"}, b_part_type_direction{"part_type_direction"},
    b_part_particles_create{"part_particles_create"};
kit::Var v_PhysImpactSystem{"PhysImpactSystem"}, v_colour{"colour"}, v_soft{"soft"},
    v_impact_system{"impact_system"}, v_surface_decals{"surface_decals"},
    v_background_sprite{"background_sprite"}, v_enter_dig_effect{"enter_dig_effect"},
    v_exit_dig_effect{"exit_dig_effect"}, v_add_background{"add_background"}, v_dig{"dig"}, v_x{"x"},
    v_y{"y"}, v_image_angle{"image_angle"}, v_sprite_width{"sprite_width"}, v_sprite_height{"sprite_height"},
    v_sprite_xoffset{"sprite_xoffset"}, v_sprite_yoffset{"sprite_yoffset"}, v_sprite_index{"sprite_index"},
    v_image_xscale{"image_xscale"}, v_image_yscale{"image_yscale"}, v_phy_speed_x{"phy_speed_x"},
    v_phy_speed_y{"phy_speed_y"}, v_phy_angular_velocity{"phy_angular_velocity"},
    v_phy_rotation{"phy_rotation"}, v_lifespan{"lifespan"}, v_image_blend{"image_blend"},
    v_add_decal{"add_decal"}, v_add_base_decal{"add_base_decal"}, v_draw_decals{"draw_decals"},
    v_object_index{"object_index"}, v_pt_dirt{"pt_dirt"}, v_ps_dirt{"ps_dirt"}, v_xoff{"xoff"},
    v_yoff{"yoff"}, v_random_sign{"random_sign"}, v_DecalSystem{"DecalSystem"};

// PreCreate also uses this as the starting colour of a piece. The two are separate after that:
// changing colour on a piece recolours the chunks it throws, while its background keeps this
// constant.
constexpr int kDirtBrown = 2964082; // the background's fixed tint

// enter_dig_effect(x, y, dir): two to four chunks thrown back against the pulse.
KIT_ROUTINE(enter_dig_effect) {
    KIT_BEGIN("kwl_Script_anon@320@kwl_Object_oDirt_Create_0", 3);
    // Both ends are included, so a pulse throws 2, 3 or 4 chunks.
    const int chunks = K.Call(b_irandom_range, 2, 4).Int();
    for (int n = 0; n < chunks; ++n) {
        // Adding 180 turns the pulse around, and the spread is 45 degrees to either side: for dir
        // 0 the chunks leave between 135 and 225.
        Val d = Val(K.Arg(2)) + Val(180) + K.Call(b_random_range, -45, 45);
        // The speed is drawn in pixels per second and divided by the frame rate, because
        // phy_speed_x and phy_speed_y count pixels per step. At 60 frames a second, 60 to 200
        // becomes 1 to about 3.3.
        Val s = K.Call(b_random_range, 60, 200) / K.Call(b_game_get_speed, 0);
        Val chunk = K.Call(b_instance_create_layer, Val(K.Arg(0)) + K.Call(b_lengthdir_x, 5, d),
                           Val(K.Arg(1)) + K.Call(b_lengthdir_y, 5, d), oDirt_Create_0::BG_Objects,
                           object::oDirtParticle);
        // Inside this block self is the new chunk and other is the dirt piece. The same s and d
        // feed both speed components, so the chunk flies along the line on which it was placed.
        for (kit::With with(K, chunk); with.Next();) {
            K.SetSelf(v_phy_speed_x, K.Call(b_lengthdir_x, s, d));
            K.SetSelf(v_phy_speed_y, K.Call(b_lengthdir_y, s, d));
            K.SetSelf(v_phy_angular_velocity, K.Call(b_random_range, -360, 360));
            K.SetSelf(v_phy_rotation, K.Call(b_random, 360));
            // The chunk's own PreCreate has already set lifespan, so this scales an existing
            // value: 3000 becomes 2250 to 3600, and chunks of one burst don't vanish together.
            K.SetSelf(v_lifespan, K.Self(v_lifespan) * K.Call(b_random_range, 0.75, 1.2));
            K.SetSelf(v_image_blend, K.Get(Val::Object(SelfObject(K.OtherRef())), v_colour));
        }
    }
    return K.Return();
}

// exit_dig_effect(x, y, dir): the chunks fly along the pulse.
KIT_ROUTINE(exit_dig_effect) {
    KIT_BEGIN("kwl_Script_anon@842@kwl_Object_oDirt_Create_0", 3);
    // enter_dig_effect adds 180 again, which makes a full turn: for dir 0 the chunks spread from
    // -45 to 45, ahead of the pulse.
    return K.Return(K.CallSelf(v_enter_dig_effect, K.Arg(0), K.Arg(1), Val(K.Arg(2)) + Val(180)));
}

// add_background(): the piece's own sprite, tinted dark, on the layer behind the dirt; made once.
KIT_ROUTINE(add_background) {
    KIT_BEGIN("kwl_Script_anon@928@kwl_Object_oDirt_Create_0", 0);
    // The value -4 means no background yet. Create must store it before the first call; after that
    // the guard makes repeated calls from dig harmless instead of stacking sprites.
    if (K.Self(v_background_sprite) != Val(-4)) return K.Return();
    Val bg = K.Call(b_layer_sprite_create, oDirt_Create_0::DirtBackground, K.Self(v_x), K.Self(v_y),
                    K.Self(v_sprite_index));
    K.SetSelf(v_background_sprite, bg);
    // A new layer sprite starts unrotated, untinted and at scale 1, so the piece's transform is
    // copied by hand. It is copied once, and nothing here updates it if the piece later moves or
    // turns.
    K.Call(b_layer_sprite_angle, bg, K.Self(v_image_angle));
    K.Call(b_layer_sprite_blend, bg, kDirtBrown);
    K.Call(b_layer_sprite_xscale, bg, K.Self(v_image_xscale));
    K.Call(b_layer_sprite_yscale, bg, K.Self(v_image_yscale));
    return K.Return();
}

// dig(x, y, dir, segment): a mark (left out over a buried treasure) and a hole cut out of the surface;
// a head segment sprays crumbs behind it.
KIT_ROUTINE(dig) {
    KIT_BEGIN("kwl_Script_anon@1286@kwl_Object_oDirt_Create_0", 4);
    Val px = K.Arg(0), py = K.Arg(1), dir = K.Arg(2);
    // One frame from 0 to 2 is drawn for both decals, so the mark and the hole use the same image
    // number and angle.
    Val frame = K.Call(b_irandom, 2);
    Val decals = K.Self(v_surface_decals);
    if (!K.Call(b_position_meeting, px, py, object::oBuriedTreasure).Truth())
        K.CallMethod(decals, v_add_decal, px, py, sprite::sPaintMark, frame, dir);
    K.CallMethod(decals, v_add_decal, px, py, sprite::sHoleMark, frame, dir, 1, 1, 16777215, 1,
                 Val::Bool(true));
    // The methods are bound to the dirt piece, so self is the dirt and other is whoever called
    // dig. The test below compares the exact object, so other segments cut a hole but spray
    // nothing.
    Val digger = Val::Object(SelfObject(K.OtherRef()));
    if (K.Get(digger, v_object_index) == Val(object::oWormHeadSegment)) {
        Val pt = K.Global(v_pt_dirt);
        // The particle type is global and shared by all dirt, so its direction is set again before
        // each burst. The range is centred on the reverse of dir: for dir 0 it runs from 140 to
        // 220.
        K.Call(b_part_type_direction, pt, dir + Val(140), dir + Val(220), 0, 0);
        for (int n = 0; n < 5; ++n) {
            // The offset is drawn in the digger's frame, along and across dir. Both coordinates
            // below must use the same pair, or the crumb would not land on the rotated point.
            Val along = K.Call(b_random_range, -10, 16);
            Val across = K.CallValue(K.Global(v_random_sign), 6);
            K.Call(b_part_particles_create, K.Global(v_ps_dirt),
                   px + K.CallValue(K.Global(v_xoff), along, across, dir),
                   py + K.CallValue(K.Global(v_yoff), along, across, dir), pt, 1);
        }
    }
    // The background is made on the first dig, when there is first a hole to see it through; later
    // digs return early.
    K.CallSelf(v_add_background);
    return K.Return();
}

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oDirt_PreCreate_0");
    // The inherited event runs first so that the values set below win over the parent's.
    K.Call(b_event_inherited);
    K.SetSelf(v_colour, kDirtBrown);
    K.SetSelf(v_soft, Val::Bool(true));
}

KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oDirt_Create_0");
    K.SetSelf(v_impact_system, K.NewFrom(K.Global(v_PhysImpactSystem), 3));
    // The surface is 16 pixels larger each way than the sprite, and the origin moves by half of
    // that to leave an 8 pixel border on every side. A 100 by 50 sprite gets 116 by 66.
    K.SetSelf(v_surface_decals,
              K.NewFrom(K.Global(v_DecalSystem), K.Self(v_x), K.Self(v_y), K.Self(v_image_angle),
                        K.Self(v_sprite_width) + Val(16), K.Self(v_sprite_height) + Val(16),
                        sprite::sDecalMask, 0, K.Self(v_sprite_xoffset) + Val(8),
                        K.Self(v_sprite_yoffset) + Val(8)));
    K.CallMethod(K.Self(v_surface_decals), v_add_base_decal);
    K.SetSelf(v_background_sprite, -4);
    ZPObjectBase* me = K.SelfObj();
    // Binding to this piece keeps self correct whichever instance makes the call, which the K.Self
    // reads in these methods depend on.
    K.SetSelf(v_enter_dig_effect, kit::Scope::Method(enter_dig_effect, me));
    K.SetSelf(v_exit_dig_effect, kit::Scope::Method(exit_dig_effect, me));
    K.SetSelf(v_add_background, kit::Scope::Method(add_background, me));
    K.SetSelf(v_dig, kit::Scope::Method(dig, me));
}

KIT_EVENT(Draw) {
    KIT_EVENT_BEGIN("kwl_Object_oDirt_Draw_0");
    // Having a Draw event replaces the engine's default drawing, so the piece appears only through
    // its decal surface.
    K.CallMethod(K.Self(v_surface_decals), v_draw_decals);
}
} // namespace

const kit::RoutineList& oDirt_Routines() {
    // Each name repeats the string given in the routine's own KIT_BEGIN or KIT_EVENT_BEGIN; keep
    // the two equal when renaming. The array is static because the list below points into it.
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oDirt_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oDirt_Create_0", Create),
        kit::EventRoutine("kwl_Object_oDirt_Draw_0", Draw),
        kit::ScriptRoutine("kwl_Script_anon@320@kwl_Object_oDirt_Create_0", enter_dig_effect),
        kit::ScriptRoutine("kwl_Script_anon@842@kwl_Object_oDirt_Create_0", exit_dig_effect),
        kit::ScriptRoutine("kwl_Script_anon@928@kwl_Object_oDirt_Create_0", add_background),
        kit::ScriptRoutine("kwl_Script_anon@1286@kwl_Object_oDirt_Create_0", dig),
    };
    static const kit::RoutineList list{"oDirt", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
