// Script file DecalSystem: the marks painted onto or cut out of a piece of terrain. The store of
// decals is kept here (positions in the piece's own frame, a ring of the last 2000); the surfaces
// that show them come with the terrain's drawing.
#include "Scripts/Scripts_Table.h"

namespace {
using kit::Val;

kit::Builtin b_sprite_get_xoffset{"sprite_get_xoffset"}, b_sprite_get_yoffset{"sprite_get_yoffset"};
kit::Script s_DecalSystem{"kwl_Script_DecalSystem"}, s_Decal{"kwl_Script_Decal"};
kit::Var v_x{"x"}, v_y{"y"}, v_image_angle{"image_angle"}, v_sprite_width{"sprite_width"},
    v_sprite_height{"sprite_height"}, v_sprite_index{"sprite_index"}, v_image_index{"image_index"},
    v_image_xscale{"image_xscale"}, v_image_yscale{"image_yscale"}, v_width{"width"}, v_height{"height"},
    v_center_xo{"center_xo"}, v_center_yo{"center_yo"}, v_rotation{"rotation"}, v_mask_sprite{"mask_sprite"},
    v_mask_sprite_frame{"mask_sprite_frame"}, v_decal_surface{"decal_surface"},
    v_mask_surface{"mask_surface"}, v_max_saved_decals{"max_saved_decals"}, v_decal_index{"decal_index"},
    v_decals_array{"decals_array"}, v_base_decal{"base_decal"}, v_priority{"priority"},
    v_set_position{"set_position"}, v_set_mask_sprite{"set_mask_sprite"}, v_add_decal{"add_decal"},
    v_sprite{"sprite"}, v_xscale{"xscale"}, v_yscale{"yscale"}, v_alpha{"alpha"}, v_colour{"colour"},
    v_cutout{"cutout"}, v_xoff{"xoff"}, v_yoff{"yoff"}, v_DecalSystem{"DecalSystem"}, v_Decal{"Decal"};

// The instance that runs the code calling a method or `new` (the caller).
Val Caller(kit::Scope& K) {
    return Val::Object(SelfObject(K.OtherRef()));
}

KIT_ROUTINE(set_position) {
    KIT_BEGIN("kwl_Script_set_position@anon@1542@DecalSystem@DecalSystem", 3);
    Val caller = Caller(K);
    K.Default(0, K.Get(caller, v_x));
    K.Default(1, K.Get(caller, v_y));
    K.Default(2, K.Get(caller, v_image_angle));
    K.SetSelf(v_x, K.Arg(0));
    K.SetSelf(v_y, K.Arg(1));
    K.SetSelf(v_rotation, K.Arg(2));
    return K.Return();
}

KIT_ROUTINE(set_mask_sprite) {
    KIT_BEGIN("kwl_Script_set_mask_sprite@anon@3012@DecalSystem@DecalSystem", 2);
    K.SetSelf(v_mask_sprite, K.Arg(0));
    K.SetSelf(v_mask_sprite_frame, K.Arg(1));
    return K.Return();
}

KIT_ROUTINE(add_decal) {
    KIT_BEGIN("kwl_Script_add_decal@anon@4265@DecalSystem@DecalSystem", 10);
    K.Default(4, 0);
    K.Default(5, 1);
    K.Default(6, 1);
    K.Default(7, 16777215);
    K.Default(8, 1);
    K.Default(9, Val::Bool(false));
    Val dx = Val(K.Arg(0)) - K.Self(v_x), dy = Val(K.Arg(1)) - K.Self(v_y), turn = -K.Self(v_rotation);
    Val sx = K.CallValue(K.Global(v_xoff), dx, dy, turn) + K.Self(v_center_xo);
    Val sy = K.CallValue(K.Global(v_yoff), dx, dy, turn) + K.Self(v_center_yo);
    Val decal = K.New(s_Decal, sx, sy, K.Arg(2), K.Arg(3), K.Arg(5), K.Arg(6),
                      Val(K.Arg(4)) - K.Self(v_rotation), K.Arg(8), K.Arg(7), K.Arg(9));
    Val ring = K.Self(v_decals_array);
    K.SetElement(ring, K.Self(v_decal_index), decal);
    K.SetSelf(v_decals_array, ring);
    K.SetSelf(v_decal_index, kit::Mod(K.Self(v_decal_index) + Val(1), K.Self(v_max_saved_decals)));
    return K.Return();
}

uint32_t s_methodsMade = 0; // the load whose statics hold the methods

KIT_ROUTINE(DecalSystem) {
    KIT_BEGIN("kwl_Script_DecalSystem", 9);
    K.ConstructorStart(s_DecalSystem, s_methodsMade, [](ZPObjectBase* statics) {
        kit::Scope::SetMember(statics, v_set_position, kit::Scope::Method(set_position));
        kit::Scope::SetMember(statics, v_set_mask_sprite, kit::Scope::Method(set_mask_sprite));
        kit::Scope::SetMember(statics, v_add_decal, kit::Scope::Method(add_decal));
    });
    Val caller = Caller(K);
    K.Default(0, K.Get(caller, v_x));
    K.Default(1, K.Get(caller, v_y));
    K.Default(2, K.Get(caller, v_image_angle));
    K.Default(3, K.Get(caller, v_sprite_width));
    K.Default(4, K.Get(caller, v_sprite_height));
    K.Default(5, K.Get(caller, v_sprite_index));
    K.Default(6, K.Get(caller, v_image_index));
    K.Default(7, K.Call(b_sprite_get_xoffset, K.Arg(5)) * K.Get(caller, v_image_xscale));
    K.Default(8, K.Call(b_sprite_get_yoffset, K.Arg(5)) * K.Get(caller, v_image_yscale));
    K.SetSelf(v_width, K.Arg(3));
    K.SetSelf(v_height, K.Arg(4));
    K.SetSelf(v_center_xo, K.Arg(7));
    K.SetSelf(v_center_yo, K.Arg(8));
    K.CallSelf(v_set_position, K.Arg(0), K.Arg(1), K.Arg(2));
    K.CallSelf(v_set_mask_sprite, K.Arg(5), K.Arg(6));
    K.SetSelf(v_decal_surface, -4);
    K.SetSelf(v_mask_surface, -4);
    K.SetSelf(v_max_saved_decals, 2000);
    K.SetSelf(v_decal_index, 0);
    K.SetSelf(v_decals_array, K.Array());
    K.SetSelf(v_base_decal, Val());
    K.SetSelf(v_priority, 0);
    return K.Return();
}

KIT_ROUTINE(Decal) {
    KIT_BEGIN("kwl_Script_Decal", 10);
    const kit::Var* fields[] = {&v_x,      &v_y,        &v_sprite, &v_image_index, &v_xscale,
                                &v_yscale, &v_rotation, &v_alpha,  &v_colour,      &v_cutout};
    for (int i = 0; i < 10; ++i)
        K.SetSelf(*fields[i], K.Arg(i));
    return K.Return();
}

KIT_ROUTINE(init) {
    KIT_BEGIN("kwl_GlobalScript_DecalSystem", 0);
    K.SetSelf(v_DecalSystem, kit::Scope::Method(DecalSystem));
    K.SetSelf(v_Decal, kit::Scope::Method(Decal));
    return K.Return();
}
} // namespace

const kit::RoutineList& DecalSystem_Routines() {
    static const kit::Routine routines[] = {
        kit::ScriptRoutine("kwl_GlobalScript_DecalSystem", init),
        kit::ScriptRoutine("kwl_Script_DecalSystem", DecalSystem, true),
        kit::ScriptRoutine("kwl_Script_Decal", Decal, true),
        kit::ScriptRoutine("kwl_Script_set_position@anon@1542@DecalSystem@DecalSystem", set_position),
        kit::ScriptRoutine("kwl_Script_set_mask_sprite@anon@3012@DecalSystem@DecalSystem", set_mask_sprite),
        kit::ScriptRoutine("kwl_Script_add_decal@anon@4265@DecalSystem@DecalSystem", add_decal),
    };
    static const kit::RoutineList list{"DecalSystem", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
