// Object oSaveMenu: the three save slots side by side as cards, each with the checkpoints reached and
// treasures found in it out of those of the running room. One player picks a slot (it becomes the
// current one and the menu closes) or holds delete on one to erase its file. The menu fades in, takes
// input only when fully open, fades out and removes itself; the game stays paused while it exists.
#include "Scripts/Scripts_Table.h"
#include <Game_Assets.h>

// oSaveMenu's Create.
namespace oSaveMenu_Create_0 {
// Create takes one snapshot of the slot files into arrays indexed by card, and Step and DrawEnd
// then work from these arrays without reading the files again. Cards count from 0 while save_slot
// counts from 1, so comparisons between them add or take off 1. Step turns the controller's input
// into a selection, a choice or a delete hold, and open_alpha decides whether it listens at all.
// DrawEnd draws from the same fields but also eases slot_scales, so the card sizes advance with
// drawing and not with Step. Choose and Delete change the arrays, start the fade-out where needed
// and leave the removal to Step.
kit::ConstString save{"oSaveMenu_Create_0", "save"};
kit::ConstString ini{"oSaveMenu_Create_0", ".ini"};
kit::ConstString treasure{"oSaveMenu_Create_0", "treasure"};
kit::ConstString spawnList{"oSaveMenu_Create_0", "spawnList"};
kit::ConstString underscore{"oSaveMenu_Create_0", "_"};
kit::ConstString empty{"oSaveMenu_Create_0", ""};
} // namespace oSaveMenu_Create_0

// oSaveMenu's Draw 73.
namespace oSaveMenu_Draw_73 {
kit::ConstString slash{"oSaveMenu_Draw_73", "/"};
} // namespace oSaveMenu_Draw_73

namespace {
using kit::Val;
namespace object = asset::object;
namespace sprite = asset::sprite;
namespace sound = asset::sound;

kit::Builtin b_event_inherited{"event_inherited"}, b_instance_number{"instance_number"},
    b_file_exists{"file_exists"}, b_file_delete{"file_delete"}, b_ini_open{"ini_open"},
    b_ini_read_real{"ini_read_real"}, b_ini_close{"ini_close"}, b_string{"string"}, b_floor{"floor"},
    b_is_string{"is_string"}, b_instance_destroy{"instance_destroy"}, b_instance_exists{"instance_exists"},
    b_min{"min"}, b_max{"max"}, b_power{"power"}, b_camera_get_view_width{"camera_get_view_width"},
    b_display_get_gui_width{"display_get_gui_width"}, b_display_get_gui_height{"display_get_gui_height"},
    b_point_in_rectangle{"point_in_rectangle"}, b_point_in_circle{"point_in_circle"},
    b_audio_play_sound{"audio_play_sound"}, b_choose{"choose"}, b_random_range{"random_range"},
    b_draw_set_font{"draw_set_font"}, b_draw_set_halign{"draw_set_halign"},
    b_draw_set_valign{"draw_set_valign"}, b_draw_set_colour{"draw_set_colour"},
    b_draw_sprite_ext{"draw_sprite_ext"}, b_draw_text_transformed{"draw_text_transformed"};
kit::Var v_controller{"controller"}, v_selected{"selected"}, v_slot_scales{"slot_scales"},
    v_closing{"closing"}, v_open_alpha{"open_alpha"}, v_zoom{"zoom"}, v_slot_exists{"slot_exists"},
    v_save_files{"save_files"}, v_spawn_points{"spawn_points"}, v_total_spawn_points{"total_spawn_points"},
    v_treasures{"treasures"}, v_total_treasures{"total_treasures"}, v_close_speed{"close_speed"},
    v_trash_alpha{"trash_alpha"}, v_hover_trash{"hover_trash"}, v_trash_latched{"trash_latched"},
    v_save_slot{"save_slot"}, v_spawn_x{"spawn_x"}, v_spawn_y{"spawn_y"}, v_treasure_id{"treasure_id"},
    v_x{"x"}, v_y{"y"}, v_image_angle{"image_angle"}, v_ui_a{"ui_a"}, v_ui_b{"ui_b"}, v_ui_x{"ui_x"},
    v_ui_h{"ui_h"}, v_mouse_1{"mouse_1"}, v_mouse_1_pressed{"mouse_1_pressed"}, v_gmx{"gmx"}, v_gmy{"gmy"},
    v_mode{"mode"}, v_set_save_slot{"set_save_slot"}, v_update_save_time{"update_save_time"},
    v_delta_time{"delta_time"}, v_current_time{"current_time"}, v_view_camera{"view_camera"}, v_xoff{"xoff"},
    v_yoff{"yoff"}, v_time_lerp{"time_lerp"};

constexpr int kSlots = 3;
constexpr int kBlack = 0, kWhite = 0xFFFFFF, kDarkGrey = 0x202020, kGreen = 0x209930, kRed = 0x203099;

Val Bool(bool b) {
    return Val::Bool(b);
}
// Reads one element of a built-in global by index. A result of KIND_UNSET is turned into a default
// Val, so callers don't have to handle that kind.
Val BuiltinAt(const kit::Var& v, int32_t index = WholeValueIndex) {
    Val out;
    GetBuiltinGlobalVariableAt(v.Id(), index, &out);
    if (out.Kind() == KIND_UNSET) return Val();
    return out;
}
// self.var[i] = value, the array written in place (the variable is its only holder meanwhile).
void SetSelfElement(kit::Scope& K, const kit::Var& var, int i, const Val& value) {
    // The variable holds no array between the two SetSelf calls, so nothing may read it there. A
    // value worked out from the old element, as DrawEnd does for its scales, is ready before this
    // function is entered.
    Val array = K.Self(var);
    K.SetSelf(var, Val());
    K.SetElement(array, i, value);
    K.SetSelf(var, array);
}
Val At(kit::Scope& K, const kit::Var& var, int i) {
    return K.Element(K.Self(var), i);
}
// The tilt of slot i in degrees: 4.5, 1.5 and -1.5.
Val Tilt(int i) {
    // Step's hit tests and DrawEnd's drawing both take the angle from here, so a change moves the
    // picture and the clickable areas together. For i = 0 it is (0 - 1.5) * -3 = 4.5.
    return Val((i - 1.5) * -3);
}

// ---- events ------------------------------------------------------------------------------------------

KIT_EVENT(PreCreate) {
    KIT_EVENT_BEGIN("kwl_Object_oSaveMenu_PreCreate_0");
    K.Call(b_event_inherited);
    // -4 is GameMaker's "no instance" value. Input and mode are read from whatever instance is
    // stored here later.
    K.SetSelf(v_controller, -4);
}

// The three slot files are read once: how many of this room's checkpoints and treasures each holds.
KIT_EVENT(Create) {
    KIT_EVENT_BEGIN("kwl_Object_oSaveMenu_Create_0");
    namespace str = oSaveMenu_Create_0;
    // Slot 1 is card 0. A save_slot outside 1 to 3 gives an index with no card, which Step wraps
    // into range once the menu is open.
    K.SetSelf(v_selected, K.Global(v_save_slot) - Val(1));
    // The scales start at 0 and DrawEnd eases them up, so the cards grow from nothing.
    K.SetSelf(v_slot_scales, K.Array(0, 0, 0, 0));
    K.SetSelf(v_closing, Bool(false));
    K.SetSelf(v_open_alpha, 0);
    K.SetSelf(v_zoom, 1);
    // The results are gathered in locals and stored on the menu after the loop, because inside a
    // With block K.Self means the instance being visited and not the menu.
    Val exists = K.Array(), files = K.Array(), spawns = K.Array(), finds = K.Array();
    // instance_number also counts instances of child objects, so treasures of a derived kind are
    // part of the total.
    K.SetSelf(v_total_spawn_points, K.Call(b_instance_number, object::oSpawnPoint));
    K.SetSelf(v_total_treasures, K.Call(b_instance_number, object::oBuriedTreasure));
    for (int i = 0; i < kSlots; ++i) {
        // i = 0 gives "save1.ini".
        const Val name = Val(str::save) + K.Call(b_string, i + 1) + Val(str::ini);
        K.SetElement(files, i, name);
        Val reached = 0, found = 0;
        // A slot without a file skips all reading and keeps both counts at 0.
        if (K.Call(b_file_exists, name).Truth()) {
            K.SetElement(exists, i, Bool(true));
            K.Call(b_ini_open, name);
            for (kit::With with(K, object::oSpawnPoint); with.Next();) {
                // The key is built from the whole-number parts of the spawn position: a point at
                // (640.7, 312.2) is looked up as "640_312". Floor rounds down for negative values
                // too, so -0.5 becomes -1. A checkpoint moved in the room gets a different key and
                // no longer matches older files.
                const Val key = K.Call(b_string, K.Call(b_floor, K.Self(v_spawn_x))) + Val(str::underscore) +
                                K.Call(b_string, K.Call(b_floor, K.Self(v_spawn_y)));
                // A key missing from the file reads as the default, false, and so doesn't count.
                // Comparing with 0.5 tells a stored 1 from a 0 without testing for an exact
                // number.
                if (K.Call(b_ini_read_real, str::spawnList, key, Bool(false)) > Val(0.5))
                    reached = reached + Val(1);
            }
            for (kit::With with(K, object::oBuriedTreasure); with.Next();) {
                const Val id = K.Self(v_treasure_id);
                // An id that isn't a string is replaced, so the key handed to ini_read_real is a
                // string either way.
                const Val key = K.Call(b_is_string, id).Truth() ? id : Val(str::empty);
                if (K.Call(b_ini_read_real, str::treasure, key, Bool(false)) > Val(0.5))
                    found = found + Val(1);
            }
            // GameMaker keeps one ini file open at a time, so this one must be closed before the
            // next slot opens its own.
            K.Call(b_ini_close);
        } else {
            K.SetElement(exists, i, Bool(false));
        }
        K.SetElement(spawns, i, reached);
        K.SetElement(finds, i, found);
    }
    K.SetSelf(v_slot_exists, exists);
    K.SetSelf(v_save_files, files);
    K.SetSelf(v_spawn_points, spawns);
    K.SetSelf(v_treasures, finds);
    // The fade-out takes 1 / close_speed seconds from fully open: 0.2 seconds at 5, or half a
    // second at the 2 that Choose and a delete of the current slot set.
    K.SetSelf(v_close_speed, 5);
    K.SetSelf(v_trash_alpha, 0);
    K.SetSelf(v_hover_trash, Bool(false));
    K.SetSelf(v_trash_latched, Bool(false));
}

// Choosing slot i: it becomes the current one (the game manager restarts the room where a save file is
// involved), its file is stamped, and the menu closes with the card popping. A damaged file is set aside
// first, as the room sets aside its own slot: stamped in place it would be rewritten from what could be
// read of it, and the rest of its text lost.
void Choose(kit::Scope& K, int i) {
    K.Call(b_audio_play_sound, K.Call(b_choose, sound::sndButton1, sound::sndButton2, sound::sndButton3), 1,
           Bool(false), 0.5);
    SetAsideDamagedSlot(K, At(K, v_save_files, i));
    // Choosing the slot that is already current skips this call, so the game manager isn't asked
    // to switch.
    if (Val(i + 1) != K.Global(v_save_slot)) K.CallMethod(Val(object::oGameManager), v_set_save_slot, i + 1);
    // update_save_time runs between the open and the close so that this slot's file is the open
    // one while it works.
    K.Call(b_ini_open, At(K, v_save_files, i));
    K.CallMethod(Val(object::oGameMode), v_update_save_time);
    K.Call(b_ini_close);
    // A slot that was empty must count as filled from now on, or DrawEnd would go on drawing the
    // spinning empty card during the fade-out.
    SetSelfElement(K, v_slot_exists, i, Bool(true));
    // Only the selected card can be chosen, so DrawEnd eases this back from 1.5 towards 1, which
    // makes the pop.
    SetSelfElement(K, v_slot_scales, i, 1.5);
    K.SetSelf(v_closing, Bool(true));
    K.SetSelf(v_close_speed, 2);
}

// Deleting slot i. The current slot is chosen again first (its file still exists then, so the room
// restarts and begins the slot afresh once the file is gone).
void Delete(kit::Scope& K, int i) {
    SetSelfElement(K, v_slot_exists, i, Bool(false));
    if (Val(i + 1) == K.Global(v_save_slot)) {
        // With save_slot at -1, the slot number passed to set_save_slot differs from the current
        // one, so the call is a change of slot even though the same slot is being picked.
        K.SetGlobal(v_save_slot, -1);
        K.CallMethod(Val(object::oGameManager), v_set_save_slot, i + 1);
        K.SetSelf(v_closing, Bool(true));
        K.SetSelf(v_close_speed, 2);
    }
    K.Call(b_audio_play_sound, sound::sndButton1, 10, Bool(false), 1.5, 0, 0.75);
    // The file goes last, after set_save_slot has run. Deleting a slot that isn't current gets
    // here directly and leaves the menu open.
    K.Call(b_file_delete, At(K, v_save_files, i));
}

KIT_EVENT(Step) {
    KIT_EVENT_BEGIN("kwl_Object_oSaveMenu_Step_0");
    // delta_time is in microseconds, so dt is in seconds: about 0.0167 at 60 steps a second.
    const Val dt = K.Self(v_delta_time) / Val(1000000);
    const Val camera = object::oCamera;
    K.SetSelf(v_x, K.Get(camera, v_x));
    K.SetSelf(v_y, K.Get(camera, v_y));
    const Val gw = K.Call(b_display_get_gui_width), gh = K.Call(b_display_get_gui_height);
    // Room units per GUI pixel: a view 2560 wide shown on a GUI 1280 wide gives 2. DrawEnd needs
    // it because it draws in the room, while the hit tests below stay in GUI pixels and don't use
    // it.
    K.SetSelf(v_zoom, K.Call(b_camera_get_view_width, BuiltinAt(v_view_camera, 0)) / gw);

    const Val controller = K.Self(v_controller);
    const bool present = K.Call(b_instance_exists, controller).Truth();
    // Going back is read before the opening check, so it also works while the menu is still fading
    // in.
    if (present && K.Get(controller, v_ui_b).Truth()) K.SetSelf(v_closing, Bool(true));

    if (K.Self(v_closing).Truth()) {
        K.SetSelf(v_open_alpha, K.Self(v_open_alpha) - dt * K.Self(v_close_speed));
        // Nothing else removes the menu. The return below keeps input from being read during the
        // fade-out, so a choice can't be made twice.
        if (K.Self(v_open_alpha) < Val(0)) K.Call(b_instance_destroy);
        return;
    }
    // Opening takes 0.2 seconds. The cap at exactly 1 matters, because both the next check and
    // DrawEnd's delete control compare against 1.
    K.SetSelf(v_open_alpha, K.Call(b_min, 1, K.Self(v_open_alpha) + dt * Val(5)));
    if (K.Self(v_open_alpha) < Val(1)) return;

    // Adding 3 before the modulo keeps the sum from going negative: left from card 0 is (0 - 1 +
    // 3) mod 3 = 2, and right from card 2 is (2 + 1 + 3) mod 3 = 0. It also repairs a starting
    // value of -1, which becomes 2.
    K.SetSelf(v_selected,
              kit::Mod(K.Self(v_selected) + K.Get(controller, v_ui_h) + Val(kSlots), Val(kSlots)));
    const Val cx = gw / Val(2), cy = gh / Val(2);
    K.SetSelf(v_hover_trash, Bool(false));
    const Val xoff = K.Global(v_xoff), yoff = K.Global(v_yoff);
    // Mode 0 lets the pointer select cards, and mode 1 is the one for which DrawEnd shows gamepad
    // prompts.
    const bool mouse = K.Get(controller, v_mode) == Val(0);
    const Val gmx = K.Get(controller, v_gmx), gmy = K.Get(controller, v_gmy);
    for (int i = 0; i < kSlots; ++i) {
        const Val a = Tilt(i), dx = (i - 1) * 400, dy = 0;
        // This is the card's centre on the GUI, its sideways offset turned by its tilt. It has to
        // agree with where DrawEnd puts a fully open card.
        const Val ox = cx + K.CallValue(xoff, dx, dy, a), oy = cy + K.CallValue(yoff, dx, dy, a);
        // The box isn't turned with the card and reaches further down than up, to take in the
        // controls drawn below. Centres lie about 400 apart and boxes are 300 wide, so the pointer
        // can be over one card at most.
        const bool hovered = mouse && K.Call(b_point_in_rectangle, gmx, gmy, ox - Val(150), oy - Val(200),
                                             ox + Val(150), oy + Val(400))
                                          .Truth();
        // Hover is applied before the selection test, so a card the pointer has just reached can
        // be acted on in the same step.
        if (hovered) K.SetSelf(v_selected, i);
        if (K.Self(v_selected) != Val(i)) continue;

        if (At(K, v_slot_exists, i).Truth()) {
            // The same point as the delete control in DrawEnd: 150 right of and 250 below the
            // card's centre, turned with the card. The circle sticks out of the hover box on the
            // right, but the card stays selected there, so the control still works.
            const Val tx = dx + Val(150), ty = 250;
            K.SetSelf(v_hover_trash,
                      Bool(K.Call(b_point_in_circle, gmx, gmy, cx + K.CallValue(xoff, tx, ty, a),
                                  cy + K.CallValue(yoff, tx, ty, a), 40)
                               .Truth()));
        }
        // A mouse hold counts only on the delete control, while ui_x works for the selected card
        // wherever the pointer is.
        const bool holding = (K.Self(v_hover_trash).Truth() && K.Get(controller, v_mouse_1).Truth()) ||
                             K.Get(controller, v_ui_x).Truth();
        // One deletion per hold: after a deletion the hold must be let go before the next one builds up.
        if (!holding) K.SetSelf(v_trash_latched, Bool(false));
        if (holding && !K.Self(v_trash_latched).Truth()) {
            // The hold fills up in about three seconds, whatever the step rate.
            K.SetSelf(v_trash_alpha, K.Self(v_trash_alpha) + dt / Val(3));
            // A hold by button is shown as a hover as well, so DrawEnd enlarges the control in the
            // same way for both kinds of input.
            K.SetSelf(v_hover_trash, Bool(true));
            if (K.Self(v_trash_alpha) > Val(1)) {
                Delete(K, i);
                K.SetSelf(v_trash_alpha, 0);
                K.SetSelf(v_trash_latched, Bool(true));
            }
        } else {
            // Letting go makes the progress drain away and not drop to 0 at once, so a hold
            // resumed quickly goes on from what is left.
            K.SetSelf(v_trash_alpha, K.CallValue(K.Global(v_time_lerp), K.Self(v_trash_alpha), 0, 0.5));
            // Choosing is possible only in this branch, so the mouse press that begins a delete
            // hold doesn't choose the card as well.
            if ((hovered && K.Get(controller, v_mouse_1_pressed).Truth()) ||
                K.Get(controller, v_ui_a).Truth())
                Choose(K, i);
        }
    }
}

// The cards, centred on the camera point and sized in GUI pixels times `zoom`; the focused card is
// drawn last, on top.
KIT_EVENT(DrawEnd) {
    KIT_EVENT_BEGIN("kwl_Object_oSaveMenu_Draw_73");
    const Val xoff = K.Global(v_xoff), yoff = K.Global(v_yoff), lerp = K.Global(v_time_lerp);
    const Val openAlpha = K.Self(v_open_alpha);
    // The power makes the cards reach most of their size early in the fade: at open_alpha 0.5 the
    // factor is already about 0.81.
    const Val s = K.Self(v_zoom) * K.Call(b_power, openAlpha, 0.3);
    const Val now = kit::Scope::BuiltinGlobal(v_current_time);
    // current_time is in milliseconds, so the animated sprites change image twice a second.
    const Val frame = now / Val(500);
    const Val controller = K.Self(v_controller);
    const bool gamepad = K.Get(controller, v_mode) == Val(1);
    const Val selected = K.Self(v_selected);
    // A save slot outside 1..3 leaves `selected` outside the cards until the menu is open: no card is
    // focused then.
    int order[kSlots + 1], count = 0;
    // Draw order follows array order, so the selected card is added in the second pass: with card
    // 1 selected the order is 0, 2, 1.
    for (int i = 0; i < kSlots; ++i)
        if (selected != Val(i)) order[count++] = i;
    for (int i = 0; i < kSlots; ++i)
        if (selected == Val(i)) order[count++] = i;

    K.Call(b_draw_set_font, 0);
    K.Call(b_draw_set_halign, 0);
    K.Call(b_draw_set_valign, 2);
    // The cards are drawn in the room, so the camera's angle is added to each tilt to turn them
    // with it. Step works on the GUI and leaves it out.
    const Val cameraAngle = K.Get(Val(object::oCamera), v_image_angle);
    const Val trash = K.Self(v_trash_alpha), hoverTrash = K.Self(v_hover_trash);
    auto draw = [&](const Val& which, const Val& image, const Val& px, const Val& py, const Val& scale,
                    const Val& angle, const Val& colour, const Val& alpha) {
        K.Call(b_draw_sprite_ext, which, image, px, py, scale, scale, angle, colour, alpha);
    };
    for (int n = 0; n < count; ++n) {
        const int i = order[n];
        const bool sel = selected == Val(i);
        const bool cur = K.Global(v_save_slot) == Val(i + 1);
        // The eased scale is stored before F is read from it, so a card uses this frame's size.
        // The focused card heads for 1 and the others for 0.75.
        SetSelfElement(K, v_slot_scales, i,
                       K.CallValue(lerp, At(K, v_slot_scales, i), sel ? Val(1) : Val(0.75), 0.2));
        Val F = At(K, v_slot_scales, i) * s;
        const Val ang = cameraAngle + Tilt(i);
        // The cards spread out from the middle as the menu opens: at open_alpha 0.5 the first one
        // is at -200 instead of -400.
        const Val slide = Val((i - 1) * 400) * openAlpha;
        // The position is scaled by s and not by F, so a card that pops or shrinks stays centred
        // on its place.
        const Val px = K.Self(v_x) + K.CallValue(xoff, slide, 0, ang) * s;
        const Val py = K.Self(v_y) + K.CallValue(yoff, slide, 0, ang) * s;
        // A point offset from the card by (ox, oy) card pixels turned by theta.
        auto offX = [&](const Val& bx, double ox, double oy, const Val& theta) {
            return bx + K.CallValue(xoff, ox, oy, theta) * F;
        };
        auto offY = [&](const Val& by, double ox, double oy, const Val& theta) {
            return by + K.CallValue(yoff, ox, oy, theta) * F;
        };

        if (!At(K, v_slot_exists, i).Truth()) {
            // An empty slot: the card turns in quarter turns.
            const Val spin = ang + K.Call(b_floor, now / Val(200)) * Val(90);
            // The shadow's distance grows with the square of the scale, so a larger card seems to
            // float higher. At zoom 1 it is (10, 25) for F = 1 and about (5.6, 14) for F = 0.75.
            draw(sprite::sSlotCard, 2, px + Val(10) * F * F, py + Val(25) * F * F, F, spin, kBlack, 0.2);
            draw(sprite::sSlotCard, 2, px, py, F, spin, kWhite, 1);
            if (sel && gamepad)
                draw(sprite::sGamepadPrompt, frame, offX(px, 0, 120, ang), offY(py, 0, 120, ang), F, ang,
                     kWhite, 1);
            continue;
        }
        // The focused card shakes, and swells over the last tenth of a delete hold.
        const Val dang = ang + K.Call(b_random_range, -10, 10) * K.Call(b_power, trash, 5) * Val(sel ? 1 : 0);
        // The odd power keeps the value negative below 0.9, where max turns it into 0; an even
        // power would swell the card with no hold at all. At 1 it adds 0.25 to F.
        if (sel) F = F + K.Call(b_max, 0, K.Call(b_power, (trash - Val(0.9)) * Val(10), 5)) * Val(0.25);
        const Val card = cur ? 1 : 0;
        draw(sprite::sSlotCard, card, px + Val(10) * F * F, py + Val(25) * F * F, F, dang, kBlack, 0.2);
        draw(sprite::sSlotCard, card, px, py, F, dang, kWhite, 1);
        draw(sprite::sSlotNumber, i, offX(px, -50, -125, dang), offY(py, -50, -125, dang), F, dang, kWhite,
             1);
        K.Call(b_draw_set_colour, kDarkGrey);
        // The text and icons on the card use dang and so shake with it, while the controls further
        // down use ang and hold still.
        const Val t1x = offX(px, 0, 50, dang), t1y = offY(py, 0, 50, dang);
        K.Call(b_draw_text_transformed, t1x, t1y,
               K.Call(b_string, At(K, v_spawn_points, i)) + Val(oSaveMenu_Draw_73::slash) +
                   K.Call(b_string, K.Self(v_total_spawn_points)),
               F, F, dang);
        draw(sprite::sCountIcons, 0, offX(t1x, -30, 0, dang), offY(t1y, -30, 0, dang), F, dang, kDarkGrey, 1);
        const Val t2x = offX(px, 0, 100, dang), t2y = offY(py, 0, 100, dang);
        K.Call(b_draw_text_transformed, t2x, t2y,
               K.Call(b_string, At(K, v_treasures, i)) + Val(oSaveMenu_Draw_73::slash) +
                   K.Call(b_string, K.Self(v_total_treasures)),
               F, F, dang);
        draw(sprite::sCountIcons, 1, offX(t2x, -30, 0, dang), offY(t2y, -30, 0, dang), F, dang, kDarkGrey, 1);
        // The draw colour persists between calls, so it is put back to white before the next card
        // or object draws.
        K.Call(b_draw_set_colour, kWhite);
        if (!sel) continue;

        // The choose mark disappears about 0.3 seconds into a delete hold, so that the two actions
        // aren't shown together.
        if (trash < Val(0.1)) {
            const Val mx = offX(px, 0, 128, ang), my = offY(py, 0, 128, ang);
            if (gamepad)
                draw(sprite::sGamepadPrompt, frame, offX(mx, -25, 0, ang), offY(my, -25, 0, ang),
                     F * Val(0.5), ang, kGreen, 1);
            const Val mark = cur ? Val(sprite::sSlotCurrentMark) : Val(sprite::sSlotOtherMark);
            // With a gamepad the mark moves 25 card pixels right to make room for the prompt on
            // the left; otherwise it sits in the middle.
            draw(mark, frame, gamepad ? offX(mx, 25, 0, ang) : mx, gamepad ? offY(my, 25, 0, ang) : my,
                 F * Val(0.5), ang, kGreen, 1);
        }
        // The control is shown only when Step accepts input, and its offset must match the circle
        // tested there.
        if (openAlpha >= Val(1)) {
            const Val rx = offX(px, 150, 250, ang), ry = offY(py, 150, 250, ang);
            // The wobble is drawn at random once and shared, so the shadow and the control turn
            // together.
            const Val w = K.Call(b_random_range, -20, 20) * K.Call(b_power, trash, 3);
            // Hover counts as 0 or 1 here: F = 1 with a hover and trash at 0.4 gives 0.5 + 0.1 +
            // 0.1 = 0.7.
            const Val k = F * Val(0.5) + hoverTrash * Val(0.1) + trash * Val(0.25);
            draw(sprite::sDeleteControl, frame, rx + Val(2), ry + Val(5), k, ang + w, kBlack, 0.2);
            draw(sprite::sDeleteControl, frame, rx, ry, k, ang + w, kRed, 1);
            if (gamepad)
                draw(sprite::sGamepadPrompt, frame, offX(rx, -50, 0, ang), offY(ry, -50, 0, ang),
                     F * Val(0.5), ang - Val(90), kRed, 1);
        }
    }
}
} // namespace

const kit::RoutineList& oSaveMenu_Routines() {
    // The table is static because the list, returned by reference, refers to it after this
    // function ends. Each name must be the one its routine gives in its own BEGIN macro.
    static const kit::Routine routines[] = {
        kit::EventRoutine("kwl_Object_oSaveMenu_PreCreate_0", PreCreate),
        kit::EventRoutine("kwl_Object_oSaveMenu_Create_0", Create),
        kit::EventRoutine("kwl_Object_oSaveMenu_Step_0", Step),
        kit::EventRoutine("kwl_Object_oSaveMenu_Draw_73", DrawEnd),
    };
    static const kit::RoutineList list{"oSaveMenu", routines,
                                       static_cast<int32_t>(sizeof routines / sizeof routines[0])};
    return list;
}
