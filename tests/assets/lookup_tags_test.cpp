// Asset lookup across every table and the tag builtins, over the asset game started through the
// runner's own start-up (its TAGS chunk read by the loader).
#include "assets/assets_support.h"
#include "support/console_capture.h"

namespace assets_test {
namespace {

// Checks how asset names become typed references, which ids each asset table lists, and how tags
// are searched and edited. The Lookup tests call the builtins over the loaded game and take the
// type and index out of the references they get back. Tag results pass through Texts, which turns
// an array of strings into a vector that can be compared. The last test starts no game: it
// registers the builtins and checks their positions in the function table, so a builtin added or
// moved inside the resource family makes it fail.
class Lookup : public AssetGameTest {};

TEST_F(Lookup, NamesResolveInSearchOrderAcrossTables) {
    ErrorCapture errors;
    struct Case {
        const char* name;
        int32_t type, index;
    } cases[] = {
        {"oBat", 0, 2},     {"shared", 1, 0}, // a sprite and a room share the name: the sprite
        {"rMain", 3, 0},    {"fntMain", 6, 0},   {"shTint", 8, 0},
        {"acMove", 10, 0},  {"acSecond", 10, 2}, // a curve's index is its entry, past an empty one
        {"bgPlain", 13, 0}, {"tsGround", 13, 1},
    };
    for (const Case& c : cases) {
        // The name is looked up once, and then both the name and the resulting reference are given
        // to asset_get_type, which must agree on the type.
        RValue r = Call("asset_get_index", {keep(Str(c.name))});
        ASSERT_EQ(r.Kind(), KIND_REF) << c.name;
        // The type part of a reference is the asset type added to 0x1000000, so a room, type 3,
        // gives 0x1000003.
        EXPECT_EQ(RefType(r), 0x1000000 + c.type) << c.name;
        EXPECT_EQ(RefIndex(r), c.index) << c.name;
        EXPECT_EQ(Number("asset_get_type", {keep(Str(c.name))}), c.type) << c.name;
        EXPECT_EQ(Number("asset_get_type", {r}), c.type) << c.name;
    }
    EXPECT_EQ(Number("asset_get_index", {keep(Str("SHARED"))}), -1) << "names are case-sensitive";
    // A name that is not found is an ordinary -1 and reports no error.
    EXPECT_EQ(errors.Take(), "");
}

TEST_F(Lookup, IdListsPerType) {
    // Types without assets and types outside the range, such as -1 and 14, both give an empty
    // array. Type 10 lists 0 and 2 because slot 1 is empty, so an id is not the same as its
    // position in the list.
    struct Case {
        int32_t type;
        std::vector<int32_t> ids;
    } cases[] = {{0, {0, 1, 2}}, {1, {0}}, {3, {0, 1}}, {6, {0}}, {8, {0, 1}}, {10, {0, 2}},
                 {13, {0, 1}},   {9, {}},  {11, {}},    {12, {}}, {-1, {}},    {14, {}}};
    for (const Case& c : cases) {
        RValue a = Call("asset_get_ids", {Num(c.type)});
        // The kind and the length are asserted, not just expected, because the loop below indexes
        // the array.
        ASSERT_EQ(a.Kind(), KIND_ARRAY) << c.type;
        ASSERT_EQ(a.pArray->length, static_cast<int32_t>(c.ids.size())) << c.type;
        for (size_t i = 0; i < c.ids.size(); ++i) {
            EXPECT_EQ(RefType(Item(a, static_cast<int32_t>(i))), 0x1000000 + c.type);
            EXPECT_EQ(RefIndex(Item(a, static_cast<int32_t>(i))), c.ids[i]) << c.type;
        }
    }
}

TEST_F(Lookup, SequencesAndCurvesMadeAtRunTimeJoinTheTables) {
    RValue seq = Call("sequence_create");
    // The game has no sequences of its own, so the one just created sits at index 0.
    CSequence* s = SequenceManager::GetSequence(0);
    ASSERT_NE(s, nullptr);
    // The name is written straight into the object together with its hasName flag, and the lookup
    // below must then find it without any reload.
    s->name = "seqIntro";
    s->hasName = true;
    RValue r = Call("asset_get_index", {keep(Str("seqIntro"))});
    EXPECT_EQ(RefType(r), 0x1000009);
    EXPECT_EQ(Call("asset_get_ids", {Num(9)}).pArray->length, 1);
    // The list held 0 and 2 before; with slot 1 filled it has three ids.
    Call("animcurve_create"); // fills the empty slot 1
    EXPECT_EQ(Call("asset_get_ids", {Num(10)}).pArray->length, 3);
    (void)seq;
}

// A value that is not an array gives an empty list, so a comparison with Strings{} does not tell
// an empty array from a result of another kind.
std::vector<std::string> Texts(const RValue& a) {
    std::vector<std::string> out;
    for (int32_t i = 0; a.Kind() == KIND_ARRAY && i < a.pArray->length; ++i)
        out.push_back(ValueStringText(&a.pArray->pItems[i]));
    return out;
}

using Strings = std::vector<std::string>;

TEST_F(Lookup, TagsFromTheDataFileAreListedAndFound) {
    ErrorCapture errors;
    EXPECT_EQ(Texts(Call("asset_get_tags", {keep(Str("oEnemy"))})), (Strings{"enemy", "small"}));
    // Index 1 with type 0 is the object found by the name oEnemy just above, so both ways must
    // reach the same list.
    EXPECT_EQ(Texts(Call("asset_get_tags", {Num(1), Num(0)})), (Strings{"enemy", "small"}));
    // A typed reference carries its own type; a plain number needs the type argument.
    EXPECT_EQ(Texts(Call("asset_get_tags", {Ref(kRefTileset, 1)})), (Strings{"ground"}));
    for (RValue first : {Num(1), Bool(1), I32(1)}) { // nothing past the arguments is read for the type
        EXPECT_EQ(Texts(Call("asset_get_tags", {first})), Strings{});
        EXPECT_EQ(errors.Take(), "asset_get_tags() - asset type argument is required");
    }
    // The trailing 0 limits the search to objects. oEnemy carries both tags and oBat carries
    // small, so one asset each is expected, in index order.
    RValue ids = Call("tag_get_asset_ids", {keep(Arr({keep(Str("small")), keep(Str("enemy"))})), Num(0)});
    ASSERT_EQ(ids.pArray->length, 2) << "an asset with two of the tags is listed once";
    EXPECT_EQ(RefType(Item(ids, 0)), kRefObject);
    EXPECT_EQ(RefIndex(Item(ids, 0)), 1);
    EXPECT_EQ(RefIndex(Item(ids, 1)), 2);
    // The tag exists but belongs to a tileset, so asking for sprites, type 1, finds nothing.
    EXPECT_EQ(Call("tag_get_asset_ids", {keep(Str("ground")), Num(1)}).pArray->length, 0);
    // A type of -1 searches every type. oBat is missing here because it has neither of these two
    // tags, which leaves oEnemy and the tileset.
    RValue any = Call("tag_get_asset_ids", {keep(Arr({keep(Str("enemy")), keep(Str("ground"))})), Num(-1)});
    ASSERT_EQ(any.pArray->length, 2);
    EXPECT_EQ(RefType(Item(any, 1)), kRefTileset) << "every type asked for: each keeps its own";
    EXPECT_EQ(Number("asset_get_type", {Item(any, 1)}), 13);
    // This builtin takes no type and returns names where tag_get_asset_ids returns references.
    EXPECT_EQ(Texts(Call("tag_get_assets", {keep(Arr({keep(Str("small")), keep(Str("ground"))}))})),
              (Strings{"oEnemy", "oBat", "tsGround"}));
    EXPECT_EQ(errors.Take(), "");
}

TEST_F(Lookup, TagsAreAddedTestedRemovedAndCleared) {
    ErrorCapture errors;
    ConsoleCapture console;
    // The two texts differ only in case and count as separate tags, so both are stored.
    RValue two = keep(Arr({keep(Str("Red")), keep(Str("red"))}));
    EXPECT_EQ(Number("asset_add_tags", {keep(Str("shared")), two}), 1);
    EXPECT_EQ(Number("asset_add_tags", {keep(Str("shared")), two}), 0) << "nothing new";
    EXPECT_EQ(Texts(Call("asset_get_tags", {keep(Str("shared"))})), (Strings{"Red", "red"}));
    // A plain number without a type is refused, since index 3 could belong to several tables.
    EXPECT_EQ(Number("asset_add_tags", {Num(3), keep(Str("x"))}), 0);
    EXPECT_EQ(errors.Take(), "asset_add_tags() - asset type argument is required");
    EXPECT_EQ(Number("asset_add_tags", {keep(Str("nothing")), keep(Str("x"))}), 0);

    // The asset holds the first tag and not the second, which separates the test for all tags from
    // the test for any tag.
    RValue mixed = keep(Arr({keep(Str("enemy")), keep(Str("notatag"))}));
    EXPECT_EQ(Number("asset_has_tags", {keep(Str("oEnemy")), mixed}), 0);
    EXPECT_EQ(Number("asset_has_any_tag", {keep(Str("oEnemy")), mixed}), 1);
    // All of no tags holds and any of no tags does not, hence 1 and then 0 for an asset that has a
    // tag list.
    RValue numbers = keep(Arr({Num(1), Num(2)})); // no texts: an empty list
    EXPECT_EQ(Number("asset_has_tags", {keep(Str("oEnemy")), numbers}), 1);
    EXPECT_EQ(Number("asset_has_any_tag", {keep(Str("oEnemy")), numbers}), 0);
    EXPECT_EQ(Number("asset_has_tags", {keep(Str("oPlayer")), numbers}), 0) << "no list at all";
    // An array of length zero is refused, unlike the array above that has entries but no texts.
    // This call and the next, with a number, each write one of the two console lines compared
    // below.
    EXPECT_EQ(Number("asset_has_tags", {keep(Str("oEnemy")), keep(Arr({}))}), 0);
    EXPECT_EQ(Number("asset_has_tags", {keep(Str("oEnemy")), Num(5)}), 0);
    EXPECT_EQ(console.Debug(), "asset_has_tag: array parameter 2 invalid\n"
                               "asset_has_tag: parameter 2 should be string or array of strings\n");

    RValue three = keep(Arr({keep(Str("a")), keep(Str("b")), keep(Str("c"))}));
    EXPECT_EQ(Number("asset_add_tags", {Num(0), three, Num(0)}), 1);
    // Removing a from a, b, c moves c into slot 0 and shortens the list, so the order of tags is
    // not kept after a removal.
    EXPECT_EQ(Number("asset_remove_tags", {Num(0), keep(Str("a")), Num(0)}), 1);
    EXPECT_EQ(Texts(Call("asset_get_tags", {Num(0), Num(0)})), (Strings{"c", "b"}))
        << "the last fills the gap";
    // oPlayer is the object addressed as index 0 with type 0 in the calls above.
    EXPECT_EQ(Number("asset_clear_tags", {keep(Str("oPlayer"))}), 1);
    EXPECT_EQ(Texts(Call("asset_get_tags", {keep(Str("oPlayer"))})), Strings{});
    EXPECT_EQ(Number("asset_clear_tags", {keep(Str("rMain"))}), 0) << "no list";
    // Even a call without arguments returns an array, so its length can be read.
    EXPECT_EQ(Call("asset_get_tags", {}).pArray->length, 0);
    EXPECT_EQ(errors.Take(), "tag_get_assets() - wrong number of arguments");
    EXPECT_EQ(Number("asset_has_any_tag", {keep(Str("oEnemy"))}), 0);
    EXPECT_EQ(errors.Take(), "asset_has_any_tag() - wrong number of arguments");
}

TEST(AssetRegistration, FamiliesKeepTheirOrder) {
    // No fixture starts the game here, so the function table has to be filled before it is
    // searched.
    RegisterAllBuiltins();
    // Each name is paired with its registered argument count, and -1 stands for a varying number.
    // Optional trailing arguments are not counted: room_get_info is registered with 1 but also
    // accepts switches after the room.
    const std::pair<const char*, int32_t> rooms[] = {
        {"room_exists", 1},
        {"room_get_name", 1},
        {"room_get_info", 1},
        {"room_set_width", 2},
        {"room_set_height", 2},
        {"room_set_persistent", 2},
        {"room_set_background_color", 3},
        {"room_set_background_colour", 3},
        {"room_set_viewport", 7},
        {"room_get_viewport", 2},
        {"room_set_view_enabled", 2},
        {"room_add", 0},
        {"room_duplicate", 1},
        {"room_assign", 2},
        {"room_instance_add", 4},
        {"room_instance_clear", 1},
        {"room_get_camera", 2},
        {"room_set_camera", 3},
        {"asset_get_index", 1},
        {"asset_get_type", 1},
        {"asset_get_ids", 1},
        {"animcurve_get", 1},
        {"animcurve_get_channel", 2},
        {"animcurve_get_channel_index", 2},
        {"animcurve_channel_evaluate", 2},
        {"sequence_create", 0},
        {"sequence_destroy", 1},
        {"sequence_get", 1},
        {"sequence_exists", 1},
        {"animcurve_create", 0},
        {"animcurve_destroy", 1},
        {"animcurve_exists", 1},
        {"animcurve_channel_new", 0},
        {"animcurve_point_new", 0},
        {"sequence_keyframe_new", 1},
        {"sequence_keyframedata_new", 1},
        {"sequence_track_new", 1},
        {"sequence_get_objects", 1},
        {"sequence_instance_override_object", 3},
        {"fx_create", 1},
        {"fx_get_name", 1},
        {"fx_get_parameter_names", 1},
        {"fx_get_parameter", 2},
        {"fx_get_parameters", 1},
        {"fx_get_single_layer", 1},
        {"fx_set_parameter", -1},
        {"fx_set_parameters", 2},
        {"fx_set_single_layer", 2},
        {"layer_set_fx", 2},
        {"layer_get_fx", 1},
        {"layer_clear_fx", 1},
        {"layer_enable_fx", 2},
        {"layer_fx_is_enabled", 1},
        {"tag_get_asset_ids", 2},
    };
    ExpectRegisteredInOrder(rooms, sizeof rooms / sizeof rooms[0]);
    // The first entry repeats the last one of the list above, which ties the two runs together.
    const std::pair<const char*, int32_t> tags[] = {
        {"tag_get_asset_ids", 2}, {"tag_get_assets", 1}, {"asset_get_tags", 1},    {"asset_add_tags", 2},
        {"asset_remove_tags", 2}, {"asset_has_tags", 2}, {"asset_has_any_tag", 2}, {"asset_clear_tags", 1},
    };
    ExpectRegisteredInOrder(tags, sizeof tags / sizeof tags[0]);
    // The whole resource family is one run of 192 entries: each family's last builtin is followed
    // by the next family's first.
    const std::pair<const char*, const char*> seams[] = {
        {"sprite_set_cache_size_ext", "font_set_cache_size"},
        {"font_set_cache_size", "sprite_get_tpe"},
        {"sprite_nineslice_create", "texture_is_ready"},
        {"texture_debug_messages", "font_exists"},
        {"font_delete", "script_exists"},
        {"script_execute_ext", "path_exists"},
        {"path_shift", "timeline_exists"},
        {"timeline_max_moment", "object_exists"},
        {"object_set_mask", "room_exists"},
        {"room_set_camera", "asset_get_index"},
    };
    for (const auto& [last, next] : seams) {
        int32_t a = -1, b = -1;
        // Both names must be found before their indices are compared; otherwise the starting value
        // of -1 would take part.
        ASSERT_TRUE(FindFunctionIndex(last, &a)) << last;
        ASSERT_TRUE(FindFunctionIndex(next, &b)) << next;
        EXPECT_EQ(b, a + 1) << last << " then " << next;
    }
    int32_t first = -1, end = -1;
    ASSERT_TRUE(FindFunctionIndex("sprite_exists", &first));
    ASSERT_TRUE(FindFunctionIndex("asset_clear_tags", &end));
    // Both ends belong to the run, hence the added 1: indices 100 to 291 would make 192 entries.
    EXPECT_EQ(end - first + 1, 192);
}

} // namespace
} // namespace assets_test
