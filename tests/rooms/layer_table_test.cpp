// Every layer-family builtin: registered in the family's order with its argument count; its result
// and script error for a wrong argument count; its result and console line or script error when
// what it looks for is missing.
#include "layer_builtins_support.h"

namespace rooms_layer_table_test {

using namespace layer_builtins_test;
// ds_support.h, in the same batch, has a global Call of its own (which a vector of values finds
// by argument-dependent lookup: such calls name this one in full).
using layer_builtins_test::Call;

// The registration order and argument counts.
const std::vector<std::pair<const char*, int>> kRegistered = {
    {"layer_get_id", 1},
    {"layer_get_id_at_depth", 1},
    {"layer_get_depth", 1},
    {"layer_create", 2},
    {"layer_destroy", 1},
    {"layer_destroy_instances", 1},
    {"layer_add_instance", 2},
    {"layer_has_instance", 2},
    {"layer_set_visible", 2},
    {"layer_get_visible", 1},
    {"layer_exists", 1},
    {"layer_x", 2},
    {"layer_y", 2},
    {"layer_get_x", 1},
    {"layer_get_y", 1},
    {"layer_hspeed", 2},
    {"layer_vspeed", 2},
    {"layer_get_hspeed", 1},
    {"layer_get_vspeed", 1},
    {"layer_script_begin", 2},
    {"layer_script_end", 2},
    {"layer_shader", 2},
    {"layer_get_script_begin", 1},
    {"layer_get_script_end", 1},
    {"layer_get_shader", 1},
    {"layer_set_target_room", 1},
    {"layer_get_target_room", 0},
    {"layer_reset_target_room", 0},
    {"layer_get_all", 0},
    {"layer_get_all_elements", 1},
    {"layer_get_name", 1},
    {"layer_depth", 2},
    {"layer_get_element_layer", 1},
    {"layer_get_element_type", 1},
    {"layer_element_move", 2},
    {"layer_force_draw_depth", 2},
    {"layer_is_draw_depth_forced", 0},
    {"layer_get_forced_depth", 0},
    {"layer_background_get_id", 1},
    {"layer_background_exists", 2},
    {"layer_background_create", 2},
    {"layer_background_destroy", 1},
    {"layer_background_visible", 2},
    {"layer_background_htiled", 2},
    {"layer_background_vtiled", 2},
    {"layer_background_xscale", 2},
    {"layer_background_yscale", 2},
    {"layer_background_stretch", 2},
    {"layer_background_blend", 2},
    {"layer_background_alpha", 2},
    {"layer_background_index", 2},
    {"layer_background_speed", 2},
    {"layer_background_sprite", 2},
    {"layer_background_change", 2},
    {"layer_background_get_visible", 1},
    {"layer_background_get_sprite", 1},
    {"layer_background_get_htiled", 1},
    {"layer_background_get_vtiled", 1},
    {"layer_background_get_xscale", 1},
    {"layer_background_get_yscale", 1},
    {"layer_background_get_stretch", 1},
    {"layer_background_get_blend", 1},
    {"layer_background_get_alpha", 1},
    {"layer_background_get_index", 1},
    {"layer_background_get_speed", 1},
    {"layer_sprite_get_id", 2},
    {"layer_sprite_exists", 2},
    {"layer_sprite_create", 4},
    {"layer_sprite_destroy", 1},
    {"layer_sprite_change", 2},
    {"layer_sprite_index", 2},
    {"layer_sprite_speed", 2},
    {"layer_sprite_xscale", 2},
    {"layer_sprite_yscale", 2},
    {"layer_sprite_angle", 2},
    {"layer_sprite_blend", 2},
    {"layer_sprite_alpha", 2},
    {"layer_sprite_x", 2},
    {"layer_sprite_y", 2},
    {"layer_sprite_get_sprite", 1},
    {"layer_sprite_get_index", 1},
    {"layer_sprite_get_speed", 1},
    {"layer_sprite_get_xscale", 1},
    {"layer_sprite_get_yscale", 1},
    {"layer_sprite_get_angle", 1},
    {"layer_sprite_get_blend", 1},
    {"layer_sprite_get_alpha", 1},
    {"layer_sprite_get_x", 1},
    {"layer_sprite_get_y", 1},
    {"instance_activate_layer", 1},
    {"instance_deactivate_layer", 1},
    {"layer_tilemap_get_id", 1},
    {"layer_tilemap_exists", 2},
    {"layer_tilemap_create", 6},
    {"layer_tilemap_destroy", 1},
    {"tilemap_tileset", 2},
    {"tilemap_x", 2},
    {"tilemap_y", 2},
    {"tilemap_set", 4},
    {"tilemap_set_at_pixel", 4},
    {"tilemap_get_tileset", 1},
    {"tilemap_get_tile_width", 1},
    {"tilemap_get_tile_height", 1},
    {"tilemap_get_width", 1},
    {"tilemap_get_height", 1},
    {"tilemap_set_width", 2},
    {"tilemap_set_height", 2},
    {"tilemap_get_x", 1},
    {"tilemap_get_y", 1},
    {"tilemap_get", 3},
    {"tilemap_get_at_pixel", 3},
    {"tilemap_get_cell_x_at_pixel", 3},
    {"tilemap_get_cell_y_at_pixel", 3},
    {"tilemap_clear", 2},
    {"draw_tilemap", 3},
    {"draw_tile", 5},
    {"tilemap_set_global_mask", 1},
    {"tilemap_get_global_mask", 0},
    {"tilemap_set_mask", 2},
    {"tilemap_get_mask", 1},
    {"tilemap_get_frame", 1},
    {"tile_set_empty", 1},
    {"tile_set_index", 2},
    {"tile_set_flip", 2},
    {"tile_set_mirror", 2},
    {"tile_set_rotate", 2},
    {"tile_get_empty", 1},
    {"tile_get_index", 1},
    {"tile_get_flip", 1},
    {"tile_get_mirror", 1},
    {"tile_get_rotate", 1},
    {"layer_tile_exists", 2},
    {"layer_tile_create", 8},
    {"layer_tile_destroy", 1},
    {"layer_tile_change", 2},
    {"layer_tile_xscale", 2},
    {"layer_tile_yscale", 2},
    {"layer_tile_blend", 2},
    {"layer_tile_alpha", 2},
    {"layer_tile_x", 2},
    {"layer_tile_y", 2},
    {"layer_tile_region", 5},
    {"layer_tile_visible", 2},
    {"layer_tile_get_sprite", 1},
    {"layer_tile_get_xscale", 1},
    {"layer_tile_get_yscale", 1},
    {"layer_tile_get_blend", 1},
    {"layer_tile_get_alpha", 1},
    {"layer_tile_get_x", 1},
    {"layer_tile_get_y", 1},
    {"layer_tile_get_region", 1},
    {"layer_tile_get_visible", 1},
    {"layer_instance_get_instance", 1},
    {"layer_sequence_create", 4},
    {"layer_sequence_destroy", 1},
    {"layer_sequence_exists", 2},
    {"layer_sequence_x", 2},
    {"layer_sequence_y", 2},
    {"layer_sequence_angle", 2},
    {"layer_sequence_xscale", 2},
    {"layer_sequence_yscale", 2},
    {"layer_sequence_headpos", 2},
    {"layer_sequence_headdir", 2},
    {"layer_sequence_pause", 1},
    {"layer_sequence_play", 1},
    {"layer_sequence_speedscale", 2},
    {"layer_sequence_get_x", 1},
    {"layer_sequence_get_y", 1},
    {"layer_sequence_get_angle", 1},
    {"layer_sequence_get_xscale", 1},
    {"layer_sequence_get_yscale", 1},
    {"layer_sequence_get_headpos", 1},
    {"layer_sequence_get_headdir", 1},
    {"layer_sequence_get_sequence", 1},
    {"layer_sequence_get_instance", 1},
    {"layer_sequence_is_paused", 1},
    {"layer_sequence_is_finished", 1},
    {"layer_sequence_get_speedscale", 1},
    {"layer_sequence_get_length", 1},
    {"sequence_instance_exists", 1},
};

// Looks up each name of kRegistered and demands that its index be exactly one more than that of
// the row above, so the family must sit in the builtin table as one unbroken run in this order. A
// builtin added, dropped or moved inside the run fails the test until kRegistered is changed to
// match. The counts compared here are the registered ones; what a builtin does with a wrong count
// when called is the business of WrongCountsAndMissingTargets.
TEST_F(LayerBuiltins, RegisteredInTheFamilyOrderWithTheirCounts) {
    // -1 stands for no row seen yet. Only the distance between rows is checked, so the family as a
    // whole may start at whatever index it likes.
    int32_t previous = -1;
    for (const auto& [name, argc] : kRegistered) {
        int32_t index = -1;
        // A fatal assertion, unlike the others in this test: index is used below as a subscript of
        // g_BuiltinFunctions, and going on with -1 would read in front of the table. One missing
        // name therefore ends the test, and the rows after it are not looked at.
        ASSERT_TRUE(FindFunctionIndex(name, &index)) << name;
        if (previous >= 0) {
            // With layer_get_id at, say, 500, layer_get_id_at_depth has to be at 501 and
            // layer_get_depth at 502. Equal indexes fail as well, so neighbouring names can't
            // share one entry, even where they share a routine.
            EXPECT_EQ(index, previous + 1) << name << " follows the one before";
        }
        // This is the declared count, which needn't be the only one the builtin accepts:
        // layer_create is registered with 2, while its own message in kRows asks for at least 1.
        EXPECT_EQ(g_BuiltinFunctions[index].argc, argc) << name;
        // Takes the index found, not the one expected, so a single gap is reported once: for
        // indexes 500, 502, 503 only the second row fails, as 503 is again one more than 502.
        previous = index;
    }
    int32_t sprite = -1, change = -1;
    // The two results need no check of their own: both names are rows of kRegistered, so the loop
    // has already ended the test if either could not be found.
    FindFunctionIndex("layer_background_sprite", &sprite);
    FindFunctionIndex("layer_background_change", &change);
    // Two names and two table entries, but one function. This is why the kRows entry for
    // layer_background_change expects an error text that says layer_background_sprite.
    EXPECT_EQ(g_BuiltinFunctions[sprite].routine, g_BuiltinFunctions[change].routine);
}

// One builtin's failures. `bad`: the argument count of the wrong-count call (-1: the count is not
// checked). `missing`: the arguments of a call whose layer, element or tileset is missing (null:
// none), one letter each: L a layer name no layer has, E an id no element has, T a tileset that
// does not exist, n the number 1.
struct Row {
    // Serves both as the name passed to Call and as the trace label of the row.
    const char* name;
    // Each of these arguments is the number 1. The count has to be one the builtin rejects, not
    // merely one that differs from kRegistered: layer_tile_exists takes one or two, so its row
    // uses 3, and layer_create takes one or more, so its row uses 0.
    int bad;
    // The return value as text, in the form Call gives it. The text keeps kinds apart:
    // layer_has_instance is expected to return "false" but layer_exists "0", and layer_get_id
    // gives ref8000006:-1 where layer_get_depth gives a plain -1.
    const char* countResult;
    // Compared whole with the captured script error, so line ends count: the text for tilemap_set
    // ends in a newline, that for tilemap_set_at_pixel doesn't.
    const char* countText;
    // Null by default, so a row can end after countText. Otherwise the length of the string is the
    // argument count of the second call and must be one the builtin accepts, or the count error
    // would come up instead of the failed lookup: layer_tile_create needs "Lnnnnnnn", one L and
    // seven n, for its 8 arguments.
    const char* missing = nullptr;
    // Read only when missing is set. It can differ from countResult: layer_background_get_visible
    // returns -1 for a wrong count but 1 for an element that doesn't exist.
    const char* missingResult = "";
    // An empty string is a demand too: the call must then print nothing. No row fills both this
    // and error; where both are empty, as for layer_x, the failure shows in the result alone.
    const char* console = ""; // the debug console line of the missing call
    // Which of the two a builtin uses can't be told from its kind: a missing layer is a script
    // error for layer_background_create, layer_sprite_create and layer_tilemap_create, but a
    // console line for layer_tile_create.
    const char* error = "";   // or its script error
};

// Turns one letter of Row::missing into an argument. The values for L, E and T only work as long
// as the fixture sets up nothing with that name or number, so keep clear of them when the fixture
// grows.
RValue ArgOf(char c) {
    switch (c) {
    case 'L':
        return Str("nope");
    case 'E':
        // If an element with this id existed, rows such as layer_background_destroy could act on
        // it instead of failing, and the RoomState comparison would be upset too.
        return Num(999999);
    case 'T':
        // Used by draw_tile alone, whose first argument is a tileset and not an element, though
        // its console line speaks of a tilemap.
        return Num(999);
    default:
        // Covers n and also every letter without a case, so a new letter in a row needs a case
        // here first. In two rows the 1 itself must find nothing: layer_get_id_at_depth expects
        // [-1], so the room may have no layer at depth 1, and sequence_instance_exists expects
        // false.
        return Num(1);
    }
}

// Relies on the joining of adjacent string literals, so name must itself be a literal:
// WRONG("layer_x") becomes layer_x() - wrong number of arguments. The name is given apart from the
// row's own, as some builtins report a different one: tile_get_empty reports
// tilemap_tile_get_empty.
#define WRONG(name) name "() - wrong number of arguments"
// Gives the same text with the name itself in double quotes: "layer_tile_x"() - wrong number of
// arguments. Of the layer_tile_ builtins, the create, destroy, region and get_region ones use
// WRONG instead.
#define QUOTED(name) "\"" name "\"() - wrong number of arguments"
// Rows are looked up by name, so their order is free and differs in places from kRegistered. Six
// names of kRegistered have no row: layer_set_target_room, layer_get_target_room,
// layer_reset_target_room, layer_is_draw_depth_forced, layer_get_forced_depth and
// tilemap_get_global_mask. All rows run in the same room one after another, so each depends on the
// ones before it having changed nothing there.
const Row kRows[] = {
    // Layers.
    {"layer_get_id", 2, "ref8000006:-1", "layer_get_id() - takes a single argument", "L", "ref8000006:-1", "",
     ""},
    {"layer_get_id_at_depth", 0, "[-1]", "layer_get_id_at_depth() - takes a single argument", "n", "[-1]", "",
     ""},
    {"layer_get_depth", 2, "-1", WRONG("layer_get_depth"), "L", "-1",
     "layer_get_depth() - layer not found in current room\n", ""},
    {"layer_create", 0, "ref8000006:-1", "layer_create() - must have at least 1 argument", nullptr},
    {"layer_destroy", 2, "-1", WRONG("layer_destroy"), "L", "-1",
     "layer_destroy() - layer not found in current room\n", ""},
    {"layer_destroy_instances", 0, "-1", "layer_destroy_instances() - takes one argument", "L", "-1",
     "layer_destroy_instances() - can't find specified layer\n", ""},
    {"layer_add_instance", 1, "-1", WRONG("layer_add_instance"), "Ln", "-1", "",
     "layer_add_instance() - could not find specified layer in current room"},
    {"layer_has_instance", 3, "false", WRONG("layer_has_instance"), "Ln", "false",
     "layer_has_instance() - could not find specified layer in current room\n", ""},
    {"layer_set_visible", 1, "-1", WRONG("layer_set_visible"), "Ln", "-1",
     "layer_set_visible() - could not find specified layer in current room\n", ""},
    {"layer_get_visible", 2, "0", WRONG("layer_get_visible"), "L", "0",
     "layer_get_visible() - could not find specified layer in current room\n", ""},
    {"layer_exists", 2, "0", WRONG("layer_exists"), "L", "0", "", ""},
    {"layer_x", 1, "-1", WRONG("layer_x"), "Ln", "-1", "", ""},
    {"layer_y", 3, "-1", WRONG("layer_y"), "Ln", "-1", "", ""},
    {"layer_get_x", 0, "0", WRONG("layer_get_x"), "L", "0", "", ""},
    {"layer_get_y", 2, "0", WRONG("layer_get_y"), "L", "0", "", ""},
    {"layer_hspeed", 1, "-1", WRONG("layer_hspeed"), "Ln", "-1", "", ""},
    {"layer_vspeed", 1, "-1", WRONG("layer_vspeed"), "Ln", "-1", "", ""},
    {"layer_get_hspeed", 2, "0", WRONG("layer_get_hspeed"), "L", "0", "", ""},
    {"layer_get_vspeed", 2, "0", WRONG("layer_get_vspeed"), "L", "0", "", ""},
    {"layer_script_begin", 1, "-1", WRONG("layer_script_begin"), "Ln", "-1", "", ""},
    {"layer_script_end", 1, "-1", WRONG("layer_script_end"), "Ln", "-1", "", ""},
    {"layer_shader", 1, "-1", WRONG("layer_shader"), "Ln", "-1", "", ""},
    {"layer_get_script_begin", 2, "-1", WRONG("layer_get_script_begin"), "L", "-1", "", ""},
    {"layer_get_script_end", 2, "-1", WRONG("layer_get_script_end"), "L", "-1", "", ""},
    {"layer_get_shader", 2, "-1", WRONG("layer_get_shader"), "L", "-1", "", ""},
    {"layer_get_all", 1, "-1", "layer_get_all() - doesn't take any arguments", nullptr},
    {"layer_get_all_elements", 2, "-1", "layer_get_all_elements() - takes one argument", "L", "-1",
     "layer_get_all_elements() - can't find specified layer\n", ""},
    {"layer_get_name", 2, "-1", "layer_get_name() - takes a layer name or ID", "L", "-1", "", ""},
    {"layer_depth", 1, "-1", "layer_depth() - wrong number of parameters", "Ln", "-1",
     "layer_depth() - can't find specified layer\n", ""},
    {"layer_get_element_layer", 2, "-1", "layer_get_element_layer() - takes a single parameter", "E", "-1",
     "layer_get_element_layer() - can't find specified element\n", ""},
    {"layer_get_element_type", 2, "-1", "layer_get_element_type() - takes a single parameter", "E", "-1",
     "layer_get_element_type() - can't find specified element\n", ""},
    {"layer_element_move", 1, "-1", "layer_element_move() - takes two parameters", "En", "-1",
     "layer_element_move() - can't find specified element\n", ""},
    {"layer_force_draw_depth", 1, "undef", "layer_force_draw_depth() - takes two parameters", nullptr},
    {"instance_activate_layer", 2, "0", WRONG("instance_activate_layer"), "L", "0", "", ""},
    {"instance_deactivate_layer", 0, "0", WRONG("instance_deactivate_layer"), "L", "0", "", ""},
    {"layer_instance_get_instance", 2, "-4", WRONG("layer_instance_get_instance"), "E", "-4", "", ""},
    // Backgrounds: a wrong count gives -1, a missing element the getter's own default.
    {"layer_background_get_id", 2, "-1", WRONG("layer_background_get_id"), "L", "-1", "", ""},
    {"layer_background_exists", 1, "0", WRONG("layer_background_exists"), "LE", "0", "", ""},
    {"layer_background_create", 1, "-1", WRONG("layer_background_create"), "Ln", "-1", "",
     "layer_background_create() - could not find specified layer in current room"},
    {"layer_background_destroy", 2, "-1", WRONG("layer_background_destroy"), "E", "-1", "", ""},
    {"layer_background_visible", 1, "-1", WRONG("layer_background_visible"), "En", "-1", "", ""},
    {"layer_background_htiled", 1, "-1", WRONG("layer_background_htiled"), "En", "-1", "", ""},
    {"layer_background_vtiled", 1, "-1", WRONG("layer_background_vtiled"), "En", "-1", "", ""},
    {"layer_background_xscale", 1, "-1", WRONG("layer_background_xscale"), "En", "-1", "", ""},
    {"layer_background_yscale", 1, "-1", WRONG("layer_background_yscale"), "En", "-1", "", ""},
    {"layer_background_stretch", 1, "-1", WRONG("layer_background_stretch"), "En", "-1", "", ""},
    {"layer_background_blend", 1, "-1", WRONG("layer_background_blend"), "En", "-1", "", ""},
    {"layer_background_alpha", 1, "-1", WRONG("layer_background_alpha"), "En", "-1", "", ""},
    {"layer_background_index", 1, "-1", WRONG("layer_background_index"), "En", "-1", "", ""},
    {"layer_background_speed", 1, "-1", WRONG("layer_background_speed"), "En", "-1", "", ""},
    {"layer_background_sprite", 1, "-1", WRONG("layer_background_sprite"), "En", "-1", "", ""},
    {"layer_background_change", 1, "-1", WRONG("layer_background_sprite"), "En", "-1", "", ""},
    {"layer_background_get_visible", 2, "-1", WRONG("layer_background_get_visible"), "E", "1", "", ""},
    {"layer_background_get_sprite", 2, "-1", WRONG("layer_background_get_sprite"), "E", "-1", "", ""},
    {"layer_background_get_htiled", 2, "-1", WRONG("layer_background_get_htiled"), "E", "0", "", ""},
    {"layer_background_get_vtiled", 2, "-1", WRONG("layer_background_get_vtiled"), "E", "0", "", ""},
    {"layer_background_get_xscale", 2, "-1", WRONG("layer_background_get_xscale"), "E", "1", "", ""},
    {"layer_background_get_yscale", 2, "-1", WRONG("layer_background_get_yscale"), "E", "1", "", ""},
    {"layer_background_get_stretch", 2, "-1", WRONG("layer_background_get_stretch"), "E", "0", "", ""},
    {"layer_background_get_blend", 2, "-1", WRONG("layer_background_get_blend"), "E", "0", "", ""},
    {"layer_background_get_alpha", 2, "-1", WRONG("layer_background_get_alpha"), "E", "0", "", ""},
    {"layer_background_get_index", 2, "-1", WRONG("layer_background_get_index"), "E", "-1", "", ""},
    {"layer_background_get_speed", 2, "-1", WRONG("layer_background_get_speed"), "E", "0", "", ""},
    // Sprites.
    {"layer_sprite_get_id", 1, "-1", WRONG("layer_sprite_get_id"), "Ln", "-1", "", ""},
    {"layer_sprite_exists", 1, "0", WRONG("layer_sprite_exists"), "LE", "0", "", ""},
    {"layer_sprite_create", 3, "-1", WRONG("layer_sprite_create"), "Lnnn", "-1", "",
     "layer_sprite_create() - could not find specified layer in current room\n"},
    {"layer_sprite_destroy", 2, "-1", WRONG("layer_sprite_destroy"), "E", "-1", "", ""},
    {"layer_sprite_change", 1, "-1", WRONG("layer_sprite_change"), "En", "-1", "", ""},
    {"layer_sprite_index", 1, "0", WRONG("layer_sprite_index"), "En", "0", "", ""},
    {"layer_sprite_speed", 1, "-1", WRONG("layer_sprite_speed"), "En", "-1", "", ""},
    {"layer_sprite_xscale", 1, "-1", WRONG("layer_sprite_xscale"), "En", "-1", "", ""},
    {"layer_sprite_yscale", 1, "-1", WRONG("layer_sprite_yscale"), "En", "-1", "", ""},
    {"layer_sprite_angle", 1, "-1", WRONG("layer_sprite_angle"), "En", "-1", "", ""},
    {"layer_sprite_blend", 1, "-1", WRONG("layer_sprite_blend"), "En", "-1", "", ""},
    {"layer_sprite_alpha", 1, "-1", WRONG("layer_sprite_alpha"), "En", "-1", "", ""},
    {"layer_sprite_x", 1, "-1", WRONG("layer_sprite_x"), "En", "-1", "", ""},
    {"layer_sprite_y", 1, "-1", WRONG("layer_sprite_y"), "En", "-1", "", ""},
    {"layer_sprite_get_sprite", 2, "-1", WRONG("layer_sprite_get_sprite"), "E", "-1", "", ""},
    {"layer_sprite_get_index", 2, "-1", WRONG("layer_sprite_get_index"), "E", "-1", "", ""},
    {"layer_sprite_get_speed", 2, "-1", WRONG("layer_sprite_get_speed"), "E", "0", "", ""},
    {"layer_sprite_get_xscale", 2, "-1", WRONG("layer_sprite_get_xscale"), "E", "1", "", ""},
    {"layer_sprite_get_yscale", 2, "-1", WRONG("layer_sprite_get_yscale"), "E", "1", "", ""},
    {"layer_sprite_get_angle", 2, "-1", WRONG("layer_sprite_get_angle"), "E", "0", "", ""},
    {"layer_sprite_get_blend", 2, "-1", WRONG("layer_sprite_get_blend"), "E", "0", "", ""},
    {"layer_sprite_get_alpha", 2, "-1", WRONG("layer_sprite_get_alpha"), "E", "0", "", ""},
    {"layer_sprite_get_x", 2, "-1", WRONG("layer_sprite_get_x"), "E", "0", "", ""},
    {"layer_sprite_get_y", 2, "-1", WRONG("layer_sprite_get_y"), "E", "0", "", ""},
    // Tilemaps and tile words.
    {"layer_tilemap_get_id", 2, "ref100000c:-1", WRONG("layer_tilemap_get_id"), "L", "ref100000c:-1",
     "layer_tilemap_get_id() - specified tilemap not found\n", ""},
    {"layer_tilemap_exists", 1, "0", WRONG("layer_tilemap_exists"), "LE", "0",
     "layer_tilemap_exists() - specified tilemap not found\n", ""},
    {"layer_tilemap_create", 5, "ref100000c:-1", WRONG("layer_tilemap_create"), "Lnnnnn", "ref100000c:-1", "",
     "layer_tilemap_create() - could not find specified layer in current room\n"},
    {"layer_tilemap_destroy", 2, "-1", WRONG("layer_tilemap_destroy"), "E", "-1", "", ""},
    {"tilemap_tileset", 1, "-1", WRONG("tilemap_tileset"), "En", "-1", "", ""},
    {"tilemap_x", 1, "-1", WRONG("tilemap_x"), "En", "-1", "", ""},
    {"tilemap_y", 1, "-1", WRONG("tilemap_y"), "En", "-1", "", ""},
    {"tilemap_set", 3, "false", "tilemap_set() - wrong number of arguments\n", "Ennn", "false",
     "tilemap_set() - couldn't find specified tilemap\n", ""},
    {"tilemap_set_at_pixel", 3, "false", WRONG("tilemap_set_at_pixel"), "Ennn", "false",
     "tilemap_set_at_pixel() - couldn't find specified tilemap\n", ""},
    {"tilemap_get_tileset", 2, "-1", WRONG("tilemap_get_tileset"), "E", "-1", "", ""},
    {"tilemap_get_tile_width", 2, "-1", WRONG("tilemap_get_tile_width"), "E", "-1", "", ""},
    {"tilemap_get_tile_height", 2, "-1", WRONG("tilemap_get_tile_height"), "E", "-1", "", ""},
    {"tilemap_get_width", 2, "-1", WRONG("tilemap_get_width"), "E", "-1", "", ""},
    {"tilemap_get_height", 2, "-1", WRONG("tilemap_get_height"), "E", "-1", "", ""},
    {"tilemap_set_width", 1, "-1", WRONG("tilemap_set_width"), "En", "-1", "", ""},
    {"tilemap_set_height", 1, "-1", WRONG("tilemap_set_height"), "En", "-1", "", ""},
    {"tilemap_get_x", 2, "-1", WRONG("tilemap_get_x"), "E", "-1", "", ""},
    {"tilemap_get_y", 2, "-1", WRONG("tilemap_get_y"), "E", "-1", "", ""},
    {"tilemap_get", 2, "-1", WRONG("tilemap_get"), "Enn", "-1",
     "tilemap_get() - couldn't find specified tilemap\n", ""},
    {"tilemap_get_at_pixel", 2, "-1", WRONG("tilemap_get_at_pixel"), "Enn", "-1",
     "tilemap_get_at_pixel() - couldn't find specified tilemap\n", ""},
    {"tilemap_get_cell_x_at_pixel", 2, "-1", WRONG("tilemap_get_cell_x_at_pixel"), "Enn", "-1",
     "tilemap_get_cell_x_at_pixel() - couldn't find specified tilemap\n", ""},
    {"tilemap_get_cell_y_at_pixel", 2, "-1", WRONG("tilemap_get_cell_y_at_pixel"), "Enn", "-1",
     "tilemap_get_cell_y_at_pixel() - couldn't find specified tilemap\n", ""},
    {"tilemap_clear", 1, "-1", WRONG("tilemap_clear"), "En", "-1", "", ""},
    {"draw_tilemap", 2, "-1", WRONG("draw_tilemap"), "Enn", "-1",
     "draw_tilemap() - couldn't find specified tilemap\n", ""},
    {"draw_tile", 4, "-1", WRONG("draw_tile"), "Tnnnn", "-1",
     "draw_tile() - couldn't find specified tilemap\n", ""},
    {"tilemap_set_global_mask", 0, "-1", WRONG("tilemap_set_global_mask"), nullptr},
    {"tilemap_set_mask", 1, "-1", WRONG("tilemap_set_mask"), "En", "-1",
     "tilemap_set_mask() - couldn't find specified tilemap\n", ""},
    {"tilemap_get_mask", 2, "-1", WRONG("tilemap_get_mask"), "E", "-1",
     "tilemap_get_mask() - couldn't find specified tilemap\n", ""},
    {"tilemap_get_frame", 2, "-1", WRONG("tilemap_get_frame"), "E", "-1",
     "tilemap_get_frame() - couldn't find specified tilemap\n", ""},
    {"tile_set_empty", 2, "-1", WRONG("tile_set_empty"), nullptr},
    {"tile_set_index", 1, "-1", WRONG("tile_set_index"), nullptr},
    {"tile_set_flip", 1, "-1", WRONG("tile_set_flip"), nullptr},
    {"tile_set_mirror", 1, "-1", WRONG("tile_set_mirror"), nullptr},
    {"tile_set_rotate", 1, "-1", WRONG("tile_set_rotate"), nullptr},
    {"tile_get_empty", 2, "-1", WRONG("tilemap_tile_get_empty"), nullptr},
    {"tile_get_index", 2, "-1", WRONG("tilemap_tile_get_index"), nullptr},
    {"tile_get_flip", 2, "-1", WRONG("tilemap_tile_get_flip"), nullptr},
    {"tile_get_mirror", 2, "-1", WRONG("tilemap_tile_get_mirror"), nullptr},
    {"tile_get_rotate", 2, "-1", WRONG("tilemap_tile_get_rotate"), nullptr},
    // Tiles: the names of the simple ones stand in double quotes.
    {"layer_tile_exists", 3, "0", "layer_tile_exists() - takes one or two parameters", "LE", "0", "", ""},
    {"layer_tile_create", 7, "-1", WRONG("layer_tile_create"), "Lnnnnnnn", "-1",
     "layer_tile_create() - could not find specified layer in current room\n", ""},
    {"layer_tile_destroy", 2, "-1", WRONG("layer_tile_destroy"), "E", "-1", "", ""},
    {"layer_tile_change", 1, "-1", QUOTED("layer_tile_change"), "En", "-1", "", ""},
    {"layer_tile_xscale", 1, "-1", QUOTED("layer_tile_xscale"), "En", "-1", "", ""},
    {"layer_tile_yscale", 1, "-1", QUOTED("layer_tile_yscale"), "En", "-1", "", ""},
    {"layer_tile_blend", 1, "-1", QUOTED("layer_tile_blend"), "En", "-1", "", ""},
    {"layer_tile_alpha", 1, "-1", QUOTED("layer_tile_alpha"), "En", "-1", "", ""},
    {"layer_tile_x", 1, "-1", QUOTED("layer_tile_x"), "En", "-1", "", ""},
    {"layer_tile_y", 1, "-1", QUOTED("layer_tile_y"), "En", "-1", "", ""},
    {"layer_tile_region", 4, "-1", WRONG("layer_tile_region"), "Ennnn", "-1", "", ""},
    {"layer_tile_visible", 1, "-1", QUOTED("layer_tile_visible"), "En", "-1", "", ""},
    {"layer_tile_get_sprite", 2, "-1", QUOTED("layer_tile_get_sprite"), "E", "-1", "", ""},
    {"layer_tile_get_xscale", 2, "-1", QUOTED("layer_tile_get_xscale"), "E", "-1", "", ""},
    {"layer_tile_get_yscale", 2, "-1", QUOTED("layer_tile_get_yscale"), "E", "-1", "", ""},
    {"layer_tile_get_blend", 2, "-1", QUOTED("layer_tile_get_blend"), "E", "-1", "", ""},
    {"layer_tile_get_alpha", 2, "-1", QUOTED("layer_tile_get_alpha"), "E", "-1", "", ""},
    {"layer_tile_get_x", 2, "-1", QUOTED("layer_tile_get_x"), "E", "-1", "", ""},
    {"layer_tile_get_y", 2, "-1", QUOTED("layer_tile_get_y"), "E", "-1", "", ""},
    {"layer_tile_get_region", 2, "-1", WRONG("layer_tile_get_region"), "E", "-1", "", ""},
    {"layer_tile_get_visible", 2, "-1", QUOTED("layer_tile_get_visible"), "E", "-1", "", ""},
    // Sequences: the five placement setters report a missing element without a line end.
    {"layer_sequence_create", 3, "-1", WRONG("layer_sequence_create"), "Lnnn", "-1", "",
     "layer_sequence_create() - could not find specified layer in current room"},
    {"layer_sequence_destroy", 2, "-1", WRONG("layer_sequence_destroy"), "E", "-1", "", ""},
    {"layer_sequence_exists", 1, "0", WRONG("layer_sequence_exists"), "LE", "0", "", ""},
    {"layer_sequence_x", 1, "-1", WRONG("layer_sequence_x"), "En", "-1",
     "layer_sequence_x() - invalid sequence element specified", ""},
    {"layer_sequence_y", 1, "-1", WRONG("layer_sequence_y"), "En", "-1",
     "layer_sequence_y() - invalid sequence element specified", ""},
    {"layer_sequence_angle", 1, "-1", WRONG("layer_sequence_angle"), "En", "-1",
     "layer_sequence_angle() - invalid sequence element specified", ""},
    {"layer_sequence_xscale", 1, "-1", WRONG("layer_sequence_xscale"), "En", "-1",
     "layer_sequence_xscale() - invalid sequence element specified", ""},
    {"layer_sequence_yscale", 1, "-1", WRONG("layer_sequence_yscale"), "En", "-1",
     "layer_sequence_yscale() - invalid sequence element specified", ""},
    {"layer_sequence_headpos", 1, "-1", WRONG("layer_sequence_headpos"), "En", "-1", "", ""},
    {"layer_sequence_headdir", 1, "-1", WRONG("layer_sequence_headdir"), "En", "-1", "", ""},
    {"layer_sequence_pause", 2, "-1", WRONG("layer_sequence_pause"), "E", "-1", "", ""},
    {"layer_sequence_play", 2, "-1", WRONG("layer_sequence_play"), "E", "-1", "", ""},
    {"layer_sequence_speedscale", 1, "-1", WRONG("layer_sequence_speedscale"), "En", "-1", "", ""},
    {"layer_sequence_get_x", 2, "-1", WRONG("layer_sequence_get_x"), "E", "-1", "", ""},
    {"layer_sequence_get_y", 2, "-1", WRONG("layer_sequence_get_y"), "E", "-1", "", ""},
    {"layer_sequence_get_angle", 2, "-1", WRONG("layer_sequence_get_angle"), "E", "-1", "", ""},
    {"layer_sequence_get_xscale", 2, "-1", WRONG("layer_sequence_get_xscale"), "E", "-1", "", ""},
    {"layer_sequence_get_yscale", 2, "-1", WRONG("layer_sequence_get_yscale"), "E", "-1", "", ""},
    {"layer_sequence_get_headpos", 2, "-1", WRONG("layer_sequence_get_headpos"), "E", "-1", "", ""},
    {"layer_sequence_get_headdir", 2, "-1", WRONG("layer_sequence_get_headdir"), "E", "1", "", ""},
    {"layer_sequence_get_sequence", 2, "-1", WRONG("layer_sequence_get_sequence"), "E", "-1", "", ""},
    {"layer_sequence_get_instance", 2, "-1", WRONG("layer_sequence_get_instance"), "E", "-1", "", ""},
    {"layer_sequence_is_paused", 2, "-1", WRONG("layer_sequence_is_paused"), "E", "-1", "", ""},
    {"layer_sequence_is_finished", 2, "-1", WRONG("layer_sequence_is_finished"), "E", "-1", "", ""},
    {"layer_sequence_get_speedscale", 2, "-1", WRONG("layer_sequence_get_speedscale"), "E", "-1", "", ""},
    {"layer_sequence_get_length", 2, "-1", WRONG("layer_sequence_get_length"), "E", "-1", "", ""},
    {"sequence_instance_exists", 2, "false", WRONG("sequence_instance_exists"), "n", "false", "", ""},
};
#undef WRONG
#undef QUOTED

// Makes up to two failing calls per row, first with a wrong argument count, then with the right
// count but a target that isn't there, and checks the result, the script error and the console
// after each. A builtin passes only if it gives up before it changes anything in the room.
TEST_F(LayerBuiltins, WrongCountsAndMissingTargets) {
    // Compared once, after the last row, so a difference there says that some row changed the room
    // but not which one.
    std::string before = RoomState(room);
    for (const Row& row : kRows) {
        // The checks inside the loop carry no message of their own; the trace adds the builtin's
        // name to each of their failures.
        SCOPED_TRACE(row.name);
        std::vector<RValue> args;
        // The values don't matter, since the count has to be refused first. For a bad of 0, as
        // with layer_create, nothing is added and the call goes out with an empty list.
        for (int k = 0; k < row.bad; ++k)
            args.push_back(Num(1));
        EXPECT_EQ(layer_builtins_test::Call(row.name, args), row.countResult);
        // The check of row.error further down relies on this Take emptying the capture: for a row
        // such as layer_x, whose error is empty, the text of the count error would otherwise turn
        // up again there.
        EXPECT_EQ(errors.Take(), row.countText);
        // A wrong count must be reported as a script error alone. Reading the console here also
        // separates the output of the first call from that of the second.
        EXPECT_EQ(NewConsole(), "");
        // Ends the rows that name no target to look for: the tile_set_ and tile_get_ builtins,
        // tilemap_set_global_mask, layer_create, layer_get_all and layer_force_draw_depth.
        if (!row.missing) continue;
        // Without this the arguments of the first call would stay in front: layer_get_depth would
        // get 1, 1 and "nope", three arguments, and fail on its count again instead of on the
        // lookup.
        args.clear();
        // One argument per letter, left to right, up to the terminating zero: "Ln" gives "nope"
        // and 1, "Ennn" gives 999999, 1, 1, 1.
        for (const char* c = row.missing; *c; ++c)
            args.push_back(ArgOf(*c));
        // The result alone often can't show which check refused the call: layer_get_depth returns
        // -1 both times. The console and error checks below tell the two apart.
        EXPECT_EQ(layer_builtins_test::Call(row.name, args), row.missingResult);
        EXPECT_EQ(NewConsole(), row.console);
        // Checked for an empty row.error as well, which shows that a silent failure such as that
        // of layer_tile_destroy raises nothing and that the call was not refused for its count a
        // second time.
        EXPECT_EQ(errors.Take(), row.error);
    }
    // Matters most for builtins that create or delete: layer_destroy with two arguments and
    // layer_create with none are both refused above, and neither may touch the room first.
    EXPECT_EQ(RoomState(room), before) << "no failed call changed the room";
    // Builtins that test no count.
    EXPECT_EQ(Call("tilemap_get_global_mask", {Num(1), Num(2)}), "2147483647");
    // The surplus argument is ignored without an error, and the answer is the same -1 as without
    // one. Call needs no full name in these lines: a string literal and a braced list have no
    // associated namespace, so argument-dependent lookup adds nothing.
    EXPECT_EQ(Call("layer_get_target_room", {Num(1)}), "-1");
    // The result is undefined and not the -1 that most setters in kRows give for a wrong count;
    // the next line confirms that the target is still -1.
    EXPECT_EQ(Call("layer_set_target_room", {}), "undef") << "a call without an argument changes nothing";
    EXPECT_EQ(Call("layer_get_target_room", {}), "-1");
    // One check for all the calls made since the loop: none of them may raise a script error.
    EXPECT_EQ(errors.Take(), "");
}

} // namespace rooms_layer_table_test
