// Script file DecalSystem: the marks painted onto or cut out of a piece of terrain. A system keeps its
// decals in the piece's own frame (a ring of the last 2000), shows them through a surface of the
// piece's size that it rebuilds from the ring whenever the surface is lost, and clips them to the
// alpha of a mask sprite. At most 25 systems hold a surface at once: the registry of active systems
// evicts the one least recently rebuilt or decorated.
#include "Scripts/Scripts_Table.h"

namespace {
using kit::Val;

kit::Builtin b_sprite_get_xoffset{"sprite_get_xoffset"}, b_sprite_get_yoffset{"sprite_get_yoffset"},
    b_ds_priority_create{"ds_priority_create"}, b_ds_priority_destroy{"ds_priority_destroy"},
    b_ds_priority_empty{"ds_priority_empty"}, b_ds_priority_delete_min{"ds_priority_delete_min"},
    b_ds_priority_size{"ds_priority_size"}, b_ds_priority_delete_value{"ds_priority_delete_value"},
    b_ds_priority_add{"ds_priority_add"}, b_ds_priority_change_priority{"ds_priority_change_priority"},
    b_ds_exists{"ds_exists"}, b_surface_exists{"surface_exists"}, b_surface_create{"surface_create"},
    b_surface_free{"surface_free"}, b_surface_set_target{"surface_set_target"},
    b_surface_reset_target{"surface_reset_target"}, b_draw_clear_alpha{"draw_clear_alpha"},
    b_gpu_set_blendmode{"gpu_set_blendmode"}, b_gpu_set_colorwriteenable{"gpu_set_colorwriteenable"},
    b_draw_sprite_stretched{"draw_sprite_stretched"}, b_draw_surface{"draw_surface"},
    b_draw_surface_ext{"draw_surface_ext"}, b_draw_sprite_ext{"draw_sprite_ext"},
    b_array_length{"array_length"}, b_max{"max"}, b_abs{"abs"}, b_dcos{"dcos"}, b_dsin{"dsin"};
kit::Script s_DecalSystem{"kwl_Script_DecalSystem"}, s_Decal{"kwl_Script_Decal"};
kit::Var v_x{"x"}, v_y{"y"}, v_image_angle{"image_angle"}, v_sprite_width{"sprite_width"},
    v_sprite_height{"sprite_height"}, v_sprite_index{"sprite_index"}, v_image_index{"image_index"},
    v_image_xscale{"image_xscale"}, v_image_yscale{"image_yscale"}, v_image_blend{"image_blend"},
    v_image_alpha{"image_alpha"}, v_width{"width"}, v_height{"height"}, v_center_xo{"center_xo"},
    v_center_yo{"center_yo"}, v_rotation{"rotation"}, v_mask_sprite{"mask_sprite"},
    v_mask_sprite_frame{"mask_sprite_frame"}, v_decal_surface{"decal_surface"},
    v_mask_surface{"mask_surface"}, v_max_saved_decals{"max_saved_decals"}, v_decal_index{"decal_index"},
    v_decals_array{"decals_array"}, v_base_decal{"base_decal"}, v_priority{"priority"},
    v_set_priority{"set_priority"}, v_set_position{"set_position"}, v_get_decal_surface{"get_decal_surface"},
    v_set_mask_sprite{"set_mask_sprite"}, v_get_mask{"get_mask"}, v_apply_mask{"apply_mask"},
    v_add_decal{"add_decal"}, v_add_base_decal{"add_base_decal"}, v_draw_decals{"draw_decals"},
    v_free_surfaces{"free_surfaces"}, v_cleanup{"cleanup"}, v_sprite{"sprite"}, v_xscale{"xscale"},
    v_yscale{"yscale"}, v_alpha{"alpha"}, v_colour{"colour"}, v_cutout{"cutout"}, v_xoff{"xoff"},
    v_yoff{"yoff"}, v_DecalSystem{"DecalSystem"}, v_Decal{"Decal"}, v_apply_decal{"apply_decal"},
    v_init_decal_systems{"init_decal_systems"}, v_cleanup_decal_systems{"cleanup_decal_systems"},
    v_active_decal_systems{"active_decal_systems"}, v_max_active_decal_systems{"max_active_decal_systems"},
    v_current_time{"current_time"};

constexpr int kPriorityQueueType = 6; // ds_type_priority
constexpr int kSubtract = 3;          // bm_subtract
constexpr int kNormal = 0;            // bm_normal

// The instance that runs the code calling a method or `new` (the caller).
Val Caller(kit::Scope& K) {
    // Inside a method self is the decal system, so the instance whose position and sprite serve as
    // defaults has to be taken from other.
    return Val::Object(SelfObject(K.OtherRef()));
}

// The registry, when there is one: the game manager makes it and empties it when it goes; a handle
// that was destroyed reads as -1, so a decal system outside the managed game still draws, unbudgeted.
bool RegistryExists(kit::Scope& K, Val* queue) {
    *queue = K.Global(v_active_decal_systems);
    // Covers the time before init_decal_systems has run. The -1 left by cleanup_decal_systems
    // passes this test and is turned down by ds_exists instead. The queue is written in either
    // case, so callers must go by the result.
    if (queue->IsUndefined()) return false;
    return K.Call(b_ds_exists, *queue, kPriorityQueueType).Truth();
}

// The erase recipe: subtract, alpha only.
void BeginErase(kit::Scope& K) {
    // With the colour channels locked, drawing lowers the target's alpha by the alpha of what is
    // drawn and leaves its colours alone. Both settings are global to the renderer, so EndErase
    // must follow before anything else is painted.
    K.Call(b_gpu_set_blendmode, kSubtract);
    K.Call(b_gpu_set_colorwriteenable, Val::Bool(false), Val::Bool(false), Val::Bool(false), Val::Bool(true));
}
void EndErase(kit::Scope& K) {
    // Puts back fixed values, not the ones found by BeginErase: an erase started inside another
    // would end the outer one too.
    K.Call(b_gpu_set_colorwriteenable, Val::Bool(true), Val::Bool(true), Val::Bool(true), Val::Bool(true));
    K.Call(b_gpu_set_blendmode, kNormal);
}

// A room point (and angle) in the system's surface space.
void ToSurface(kit::Scope& K, const Val& px, const Val& py, Val* sx, Val* sy) {
    // The offset from the system's position is turned back by its rotation, and the centre is
    // added only afterwards, because the turn is around the position and that position lies at
    // (center_xo, center_yo) on the surface.
    Val dx = px - K.Self(v_x), dy = py - K.Self(v_y), turn = -K.Self(v_rotation);
    *sx = K.CallValue(K.Global(v_xoff), dx, dy, turn) + K.Self(v_center_xo);
    *sy = K.CallValue(K.Global(v_yoff), dx, dy, turn) + K.Self(v_center_yo);
}

KIT_ROUTINE(init_decal_systems) {
    KIT_BEGIN("kwl_Script_init_decal_systems", 0);
    // Overwrites the handle without looking at the old one, so cleanup_decal_systems has to run
    // before a second call.
    K.SetGlobal(v_active_decal_systems, K.Call(b_ds_priority_create));
    K.SetGlobal(v_max_active_decal_systems, 25);
    return K.Return();
}

KIT_ROUTINE(cleanup_decal_systems) {
    KIT_BEGIN("kwl_Script_cleanup_decal_systems", 0);
    Val queue;
    if (!RegistryExists(K, &queue)) return K.Return();
    // Taking the lowest entry also removes it, so the loop ends when the queue is empty. A
    // system's cleanup does not touch the registry, which keeps the queue steady while it is being
    // drained.
    while (!K.Call(b_ds_priority_empty, queue).Truth())
        K.CallMethod(K.Call(b_ds_priority_delete_min, queue), v_cleanup);
    K.Call(b_ds_priority_destroy, queue);
    // The destroyed queue's slot is handed to the next queue made: forget it.
    K.SetGlobal(v_active_decal_systems, -1);
    return K.Return();
}

KIT_ROUTINE(set_priority) {
    KIT_BEGIN("kwl_Script_set_priority@anon@1335@DecalSystem@DecalSystem", 1);
    // The priority is a floor under the time stamps given later, which are max(priority,
    // current_time). With 0 the time decides; a value above the current time holds the system back
    // from eviction until the clock has passed it.
    K.SetSelf(v_priority, K.Arg(0));
    Val queue;
    if (RegistryExists(K, &queue))
        K.Call(b_ds_priority_change_priority, queue, K.SelfValue(), K.Self(v_priority));
    return K.Return();
}

KIT_ROUTINE(set_position) {
    KIT_BEGIN("kwl_Script_set_position@anon@1542@DecalSystem@DecalSystem", 3);
    Val caller = Caller(K);
    // Without arguments the system follows the instance that calls this, taking its position and
    // angle.
    K.Default(0, K.Get(caller, v_x));
    K.Default(1, K.Get(caller, v_y));
    K.Default(2, K.Get(caller, v_image_angle));
    // Saved decals are in surface space, so a move or turn changes neither the ring nor the
    // surface; draw_decals applies the new placement.
    K.SetSelf(v_x, K.Arg(0));
    K.SetSelf(v_y, K.Arg(1));
    K.SetSelf(v_rotation, K.Arg(2));
    return K.Return();
}

KIT_ROUTINE(get_decal_surface) {
    KIT_BEGIN("kwl_Script_get_decal_surface@anon@1693@DecalSystem@DecalSystem", 0);
    // The usual way out. Surfaces are volatile and can vanish between frames, so the handle is
    // tested at each use and everything below rebuilds the picture.
    if (K.Call(b_surface_exists, K.Self(v_decal_surface)).Truth()) return K.Return(K.Self(v_decal_surface));
    Val queue;
    if (RegistryExists(K, &queue)) {
        // Makes room before joining: with 24 entries this system becomes the 25th, with 25 the
        // lowest goes first. The evicted system's cleanup empties its ring as well, so it loses
        // its decals for good and not just its surface.
        if (K.Call(b_ds_priority_size, queue) >= K.Global(v_max_active_decal_systems))
            K.CallMethod(K.Call(b_ds_priority_delete_min, queue), v_cleanup);
        // A system whose surface was merely lost is still in the queue. Removing it first keeps it
        // from being entered twice.
        K.Call(b_ds_priority_delete_value, queue, K.SelfValue());
        K.Call(b_ds_priority_add, queue, K.SelfValue(),
               K.Call(b_max, K.Self(v_priority), K.BuiltinGlobal(v_current_time)));
    }
    // The handle must be stored before apply_mask runs at the end, since that method calls back
    // into this one and has to find a live surface; otherwise the two would call each other
    // without end.
    K.SetSelf(v_decal_surface, K.Call(b_surface_create, K.Self(v_width), K.Self(v_height)));
    K.Call(b_surface_set_target, K.Self(v_decal_surface));
    // A new surface holds undefined pixels, so it is cleared to fully transparent before any decal
    // goes on.
    K.Call(b_draw_clear_alpha, 0, 0);
    // The base decal is painted first and so lies beneath the others, and cut-outs go through it
    // too.
    Val base = K.Self(v_base_decal);
    if (!base.IsUndefined()) K.CallValue(K.Global(v_apply_decal), base);
    // Paint every saved decal first, then erase every cut-out over them.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) BeginErase(K);
        Val ring = K.Self(v_decals_array);
        for (Val i = 0; i < K.Call(b_array_length, ring); i = i + Val(1)) {
            Val decal = K.Element(ring, i);
            // The ring fills from slot 0 upwards, so the first undefined slot ends the part in
            // use.
            if (decal.IsUndefined()) break;
            if (K.Get(decal, v_cutout).Truth() == (pass == 1)) K.CallValue(K.Global(v_apply_decal), decal);
        }
    }
    EndErase(K);
    // The target is released before masking because apply_mask sets and resets its own.
    K.Call(b_surface_reset_target);
    K.CallSelf(v_apply_mask);
    return K.Return(K.Self(v_decal_surface));
}

KIT_ROUTINE(set_mask_sprite) {
    KIT_BEGIN("kwl_Script_set_mask_sprite@anon@3012@DecalSystem@DecalSystem", 2);
    // A mask surface already built from the former sprite stays as it is; get_mask reads these two
    // fields only when it has to build a new one.
    K.SetSelf(v_mask_sprite, K.Arg(0));
    K.SetSelf(v_mask_sprite_frame, K.Arg(1));
    return K.Return();
}

KIT_ROUTINE(get_mask) {
    KIT_BEGIN("kwl_Script_get_mask@anon@3158@DecalSystem@DecalSystem", 0);
    if (K.Call(b_surface_exists, K.Self(v_mask_surface)).Truth()) return K.Return(K.Self(v_mask_surface));
    K.SetSelf(v_mask_surface, K.Call(b_surface_create, K.Self(v_width), K.Self(v_height)));
    K.Call(b_surface_set_target, K.Self(v_mask_surface));
    // Starts opaque everywhere and then subtracts the sprite's alpha, which makes an inverted
    // mask: 0 where the sprite is solid, 1 where it is empty. The sprite is stretched so that the
    // mask matches the decal surface pixel for pixel.
    K.Call(b_draw_clear_alpha, 16777215, 1);
    BeginErase(K);
    K.Call(b_draw_sprite_stretched, K.Self(v_mask_sprite), K.Self(v_mask_sprite_frame), 0, 0, K.Self(v_width),
           K.Self(v_height));
    EndErase(K);
    K.Call(b_surface_reset_target);
    return K.Return(K.Self(v_mask_surface));
}

KIT_ROUTINE(apply_mask) {
    KIT_BEGIN("kwl_Script_apply_mask@anon@3816@DecalSystem@DecalSystem", 0);
    // -4 stands for no mask sprite, and the decals then stay unclipped.
    if (K.Self(v_mask_sprite) == Val(-4)) return K.Return();
    K.Call(b_surface_set_target, K.CallSelf(v_get_decal_surface));
    // Fetched before BeginErase because get_mask may have to build the mask, and its own EndErase
    // would put the blend state back to normal. The targets nest, so the decal surface is current
    // again when it returns.
    Val mask = K.CallSelf(v_get_mask);
    BeginErase(K);
    // Subtracting the inverted mask wipes the decals where the sprite is empty and leaves them
    // where it is solid: an alpha of 1 less 1 gives 0, and 1 less 0 stays 1.
    K.Call(b_draw_surface, mask, 0, 0);
    EndErase(K);
    K.Call(b_surface_reset_target);
    return K.Return();
}

KIT_ROUTINE(add_decal) {
    KIT_BEGIN("kwl_Script_add_decal@anon@4265@DecalSystem@DecalSystem", 10);
    // Only the room position, sprite and frame are needed: the rest defaults to no turn, natural
    // scale, no tint, full opacity and painting instead of cutting.
    K.Default(4, 0);
    K.Default(5, 1);
    K.Default(6, 1);
    K.Default(7, 16777215);
    K.Default(8, 1);
    K.Default(9, Val::Bool(false));
    Val sx, sy;
    ToSurface(K, K.Arg(0), K.Arg(1), &sx, &sy);
    // Decal takes its values in another order than this method: the scales come before the angle
    // and alpha before colour, hence slots 5, 6, 4, 8, 7. The angle is stored relative to the
    // system: 30 in the room on a system turned by 90 is saved as -60, and draw_decals adds the 90
    // back.
    Val decal = K.New(s_Decal, sx, sy, K.Arg(2), K.Arg(3), K.Arg(5), K.Arg(6),
                      Val(K.Arg(4)) - K.Self(v_rotation), K.Arg(8), K.Arg(7), K.Arg(9));
    Val ring = K.Self(v_decals_array);
    K.SetSelf(v_decals_array, Val()); // the ring's only holder, so the write does not copy it
    K.SetElement(ring, K.Self(v_decal_index), decal);
    K.SetSelf(v_decals_array, ring);
    // The next slot wraps at the limit: after slot 1999 comes 2000 mod 2000 = 0, so decal 2001
    // replaces the oldest one.
    K.SetSelf(v_decal_index, kit::Mod(K.Self(v_decal_index) + Val(1), K.Self(v_max_saved_decals)));
    K.Call(b_surface_set_target, K.CallSelf(v_get_decal_surface));
    const bool cutout = K.Get(decal, v_cutout).Truth();
    // A cut-out uses its sprite as a stamp that takes alpha away in its shape, while an ordinary
    // decal is blended on top.
    if (cutout) BeginErase(K);
    K.CallValue(K.Global(v_apply_decal), decal);
    if (cutout) EndErase(K);
    // The new decal may reach beyond the terrain's outline, so the surface is clipped again.
    // apply_mask selects the same surface inside this target and releases it, which leaves the
    // reset below to match the set above.
    K.CallSelf(v_apply_mask);
    K.Call(b_surface_reset_target);
    Val queue;
    // Adding a decal counts for 100 ms more than a rebuild: at time 5000 a decorated system is
    // stamped 5100 and one merely rebuilt 5000, so the latter is evicted first. The priority floor
    // applies here as well.
    if (RegistryExists(K, &queue))
        K.Call(b_ds_priority_change_priority, queue, K.SelfValue(),
               K.Call(b_max, K.Self(v_priority), K.BuiltinGlobal(v_current_time) + Val(100)));
    return K.Return();
}

KIT_ROUTINE(add_base_decal) {
    KIT_BEGIN("kwl_Script_add_base_decal@anon@5270@DecalSystem@DecalSystem", 9);
    Val caller = Caller(K);
    // All arguments default to the caller's own look, so an instance can hand over its sprite as
    // the background just by calling this.
    K.Default(0, K.Get(caller, v_x));
    K.Default(1, K.Get(caller, v_y));
    K.Default(2, K.Get(caller, v_sprite_index));
    K.Default(3, K.Get(caller, v_image_index));
    K.Default(4, K.Get(caller, v_image_angle));
    K.Default(5, K.Get(caller, v_image_xscale));
    K.Default(6, K.Get(caller, v_image_yscale));
    K.Default(7, K.Get(caller, v_image_blend));
    K.Default(8, K.Get(caller, v_image_alpha));
    Val sx, sy;
    ToSurface(K, K.Arg(0), K.Arg(1), &sx, &sy);
    // Held apart from the ring, so it takes none of the 2000 slots and survives cleanup. A surface
    // that already exists is not redrawn here; the base decal enters it at the next rebuild.
    K.SetSelf(v_base_decal, K.New(s_Decal, sx, sy, K.Arg(2), K.Arg(3), K.Arg(5), K.Arg(6),
                                  Val(K.Arg(4)) - K.Self(v_rotation), K.Arg(8), K.Arg(7), Val::Bool(false)));
    return K.Return();
}

KIT_ROUTINE(draw_decals) {
    KIT_BEGIN("kwl_Script_draw_decals@anon@5804@DecalSystem@DecalSystem", 2);
    K.Default(0, 16777215);
    K.Default(1, 1);
    Val r = K.Self(v_rotation), cxo = K.Self(v_center_xo), cyo = K.Self(v_center_yo);
    // A surface is asked for only once there are decals. A system that was cleaned up has an empty
    // ring and takes the plain path below, so drawing it does not bring it back into the registry.
    if (K.Call(b_array_length, K.Self(v_decals_array)) > Val(0)) {
        // draw_surface_ext turns the surface around its top left corner, so the corner is placed
        // where the turned centre falls on the system's position. With rotation 90, centre (32,
        // 16) and position (100, 100) the corner is (84, 132).
        Val c = K.Call(b_dcos, r), s = K.Call(b_dsin, r);
        Val cornerX = K.Self(v_x) - cxo * c - cyo * s;
        Val cornerY = K.Self(v_y) + cxo * s - cyo * c;
        K.Call(b_draw_surface_ext, K.CallSelf(v_get_decal_surface), cornerX, cornerY, 1, 1, r, K.Arg(0),
               K.Arg(1));
        return K.Return();
    }
    Val base = K.Self(v_base_decal);
    if (base.IsUndefined()) return K.Return();
    // Draws the base sprite straight to the current target, without a surface. Taking the centre
    // off undoes the shift ToSurface added: a base decal saved at the centre appears exactly at
    // the system's position.
    K.Call(b_draw_sprite_ext, K.Get(base, v_sprite), K.Get(base, v_image_index),
           K.Self(v_x) + K.Get(base, v_x) - cxo, K.Self(v_y) + K.Get(base, v_y) - cyo, K.Get(base, v_xscale),
           K.Get(base, v_yscale), K.Get(base, v_rotation) + r, K.Get(base, v_colour), K.Get(base, v_alpha));
    return K.Return();
}

KIT_ROUTINE(free_surfaces) {
    KIT_BEGIN("kwl_Script_free_surfaces@anon@6332@DecalSystem@DecalSystem", 0);
    // The handle may be -4 or name a surface that has already vanished, so it is tested before
    // being freed.
    if (K.Call(b_surface_exists, K.Self(v_decal_surface)).Truth())
        K.Call(b_surface_free, K.Self(v_decal_surface));
    // Marks the surface as absent with the value the constructor uses, so the next
    // get_decal_surface builds a new one.
    K.SetSelf(v_decal_surface, -4);
    if (K.Call(b_surface_exists, K.Self(v_mask_surface)).Truth())
        K.Call(b_surface_free, K.Self(v_mask_surface));
    K.SetSelf(v_mask_surface, -4);
    return K.Return();
}

KIT_ROUTINE(cleanup) {
    KIT_BEGIN("kwl_Script_cleanup@anon@6578@DecalSystem@DecalSystem", 0);
    // Index and ring are reset together: a ring refilled from a later slot would begin with
    // undefined entries, and the rebuild stops at the first of those. The system's registry entry
    // is not removed here; eviction and cleanup_decal_systems have already taken it out when they
    // call this.
    K.SetSelf(v_decal_index, 0);
    K.SetSelf(v_decals_array, K.Array());
    K.CallSelf(v_free_surfaces);
    return K.Return();
}

uint32_t s_methodsMade = 0; // the load whose statics hold the methods

KIT_ROUTINE(DecalSystem) {
    KIT_BEGIN("kwl_Script_DecalSystem", 9);
    // The methods are placed on the shared statics before anything else, as the constructor itself
    // calls set_position and set_mask_sprite through self further down.
    K.ConstructorStart(s_DecalSystem, s_methodsMade, [](ZPObjectBase* statics) {
        const std::pair<const kit::Var*, PFUNC_KWLScript> methods[] = {
            {&v_set_priority, set_priority},
            {&v_set_position, set_position},
            {&v_get_decal_surface, get_decal_surface},
            {&v_set_mask_sprite, set_mask_sprite},
            {&v_get_mask, get_mask},
            {&v_apply_mask, apply_mask},
            {&v_add_decal, add_decal},
            {&v_add_base_decal, add_base_decal},
            {&v_draw_decals, draw_decals},
            {&v_free_surfaces, free_surfaces},
            {&v_cleanup, cleanup}};
        for (const auto& [name, routine] : methods)
            kit::Scope::SetMember(statics, *name, kit::Scope::Method(routine));
    });
    Val caller = Caller(K);
    // A bare `new DecalSystem()` run by an instance copies its position, angle, drawn size and
    // sprite.
    K.Default(0, K.Get(caller, v_x));
    K.Default(1, K.Get(caller, v_y));
    K.Default(2, K.Get(caller, v_image_angle));
    K.Default(3, K.Get(caller, v_sprite_width));
    K.Default(4, K.Get(caller, v_sprite_height));
    K.Default(5, K.Get(caller, v_sprite_index));
    K.Default(6, K.Get(caller, v_image_index));
    // The centre offsets are read from the mask sprite only when they are not given.
    if (Val(K.Arg(7)).IsUndefined())
        K.Default(7, K.Call(b_sprite_get_xoffset, K.Arg(5)) * K.Get(caller, v_image_xscale));
    // The sprite's offset is scaled because the surface has the drawn size: an offset of 16 at
    // scale 2 is 32 surface pixels.
    if (Val(K.Arg(8)).IsUndefined())
        K.Default(8, K.Call(b_sprite_get_yoffset, K.Arg(5)) * K.Get(caller, v_image_yscale));
    // A mirrored owner (negative scale) has a negative drawn size, and an owner without a sprite none:
    // the surfaces take the size's magnitude, at least one pixel, so that they can be made at all.
    K.SetSelf(v_width, K.Call(b_max, 1, K.Call(b_abs, K.Arg(3))));
    K.SetSelf(v_height, K.Call(b_max, 1, K.Call(b_abs, K.Arg(4))));
    K.SetSelf(v_center_xo, K.Arg(7));
    K.SetSelf(v_center_yo, K.Arg(8));
    K.CallSelf(v_set_position, K.Arg(0), K.Arg(1), K.Arg(2));
    // The sprite that supplied the centre offsets is also the mask, so by default decals are
    // clipped to the owner's own shape.
    K.CallSelf(v_set_mask_sprite, K.Arg(5), K.Arg(6));
    // No surface is made here: a system takes up neither video memory nor a registry slot until
    // get_decal_surface is first called.
    K.SetSelf(v_decal_surface, -4);
    K.SetSelf(v_mask_surface, -4);
    K.SetSelf(v_max_saved_decals, 2000);
    K.SetSelf(v_decal_index, 0);
    K.SetSelf(v_decals_array, K.Array());
    // Undefined means that there is no base decal, which get_decal_surface and draw_decals both
    // test for.
    K.SetSelf(v_base_decal, Val());
    K.SetSelf(v_priority, 0);
    return K.Return();
}

KIT_ROUTINE(Decal) {
    KIT_BEGIN("kwl_Script_Decal", 10);
    // The order must match the argument lists that add_decal and add_base_decal pass. Position and
    // rotation are already in the system's frame when they arrive.
    const kit::Var* fields[] = {&v_x,      &v_y,        &v_sprite, &v_image_index, &v_xscale,
                                &v_yscale, &v_rotation, &v_alpha,  &v_colour,      &v_cutout};
    for (int i = 0; i < 10; ++i)
        K.SetSelf(*fields[i], K.Arg(i));
    return K.Return();
}

// apply_decal(decal): draws the decal into the current target with the blend state in force.
KIT_ROUTINE(apply_decal) {
    KIT_BEGIN("kwl_Script_apply_decal", 1);
    Val d = K.Arg(0);
    // The coordinates are surface pixels, so a system's decal surface must be the target when this
    // is called. The cutout field is not looked at: the caller chooses between painting and
    // erasing beforehand.
    K.Call(b_draw_sprite_ext, K.Get(d, v_sprite), K.Get(d, v_image_index), K.Get(d, v_x), K.Get(d, v_y),
           K.Get(d, v_xscale), K.Get(d, v_yscale), K.Get(d, v_rotation), K.Get(d, v_colour),
           K.Get(d, v_alpha));
    return K.Return();
}

KIT_ROUTINE(init) {
    KIT_BEGIN("kwl_GlobalScript_DecalSystem", 0);
    K.SetSelf(v_init_decal_systems, kit::Scope::Method(init_decal_systems));
    K.SetSelf(v_cleanup_decal_systems, kit::Scope::Method(cleanup_decal_systems));
    K.SetSelf(v_DecalSystem, kit::Scope::Method(DecalSystem));
    K.SetSelf(v_Decal, kit::Scope::Method(Decal));
    // The systems fetch this one through its global variable whenever they paint, so init has to
    // run before the first decal is added.
    K.SetSelf(v_apply_decal, kit::Scope::Method(apply_decal));
    return K.Return();
}
} // namespace

const kit::RoutineList& DecalSystem_Routines() {
    // The names must stay equal to the KIT_BEGIN strings, and for the two constructors also to
    // s_DecalSystem and s_Decal, which `new` and ConstructorStart go by. Those two rows carry the
    // extra true.
    static const kit::Routine routines[] = {
        kit::ScriptRoutine("kwl_GlobalScript_DecalSystem", init),
        kit::ScriptRoutine("kwl_Script_init_decal_systems", init_decal_systems),
        kit::ScriptRoutine("kwl_Script_cleanup_decal_systems", cleanup_decal_systems),
        kit::ScriptRoutine("kwl_Script_DecalSystem", DecalSystem, true),
        kit::ScriptRoutine("kwl_Script_Decal", Decal, true),
        kit::ScriptRoutine("kwl_Script_apply_decal", apply_decal),
        kit::ScriptRoutine("kwl_Script_set_priority@anon@1335@DecalSystem@DecalSystem", set_priority),
        kit::ScriptRoutine("kwl_Script_set_position@anon@1542@DecalSystem@DecalSystem", set_position),
        kit::ScriptRoutine("kwl_Script_get_decal_surface@anon@1693@DecalSystem@DecalSystem",
                           get_decal_surface),
        kit::ScriptRoutine("kwl_Script_set_mask_sprite@anon@3012@DecalSystem@DecalSystem", set_mask_sprite),
        kit::ScriptRoutine("kwl_Script_get_mask@anon@3158@DecalSystem@DecalSystem", get_mask),
        kit::ScriptRoutine("kwl_Script_apply_mask@anon@3816@DecalSystem@DecalSystem", apply_mask),
        kit::ScriptRoutine("kwl_Script_add_decal@anon@4265@DecalSystem@DecalSystem", add_decal),
        kit::ScriptRoutine("kwl_Script_add_base_decal@anon@5270@DecalSystem@DecalSystem", add_base_decal),
        kit::ScriptRoutine("kwl_Script_draw_decals@anon@5804@DecalSystem@DecalSystem", draw_decals),
        kit::ScriptRoutine("kwl_Script_free_surfaces@anon@6332@DecalSystem@DecalSystem", free_surfaces),
        kit::ScriptRoutine("kwl_Script_cleanup@anon@6578@DecalSystem@DecalSystem", cleanup),
    };
    static const kit::RoutineList list{"DecalSystem", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
