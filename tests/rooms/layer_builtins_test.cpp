// What the layer-family builtins do to the rooms game's layers room: layers, moves, activation,
// target rooms, forced depth; background, sprite and tile elements; sequences.
#include "Files/Object/Object_Instance.h"
#include "layer_builtins_support.h"

namespace rooms_layer_builtins_test {

using namespace layer_builtins_test;
// ds_support.h, in the same batch, has a global Call of its own.
using layer_builtins_test::Call;

// Call runs a builtin by name and turns its result into text, so the expected strings pin the kind
// of a result as well as its value. layer_get_id gives a layer reference, layer_get_all gives an
// array of plain ids, and layer_exists gives the number 1, where a boolean would show as true.
TEST_F(LayerBuiltins, LayersAreMadeFoundListedAndDestroyed) {
    EXPECT_EQ(Call("layer_get_id", {Str("raw")}), "ref8000006:7") << "names ignore letter case";
    EXPECT_EQ(Call("layer_get_id_at_depth", {Num(100)}), "[ref8000006:1,ref8000006:6]");
    // The ids come in rising depth order, and layers 1 and 6, both at depth 100, close the list.
    // That is why a new layer at depth 100 has to become the last one of the room.
    EXPECT_EQ(Call("layer_get_all", {}), "[5,2,3,4,7,1,6]");
    // A new layer without a name is named after its hex id and goes after the layers of its depth.
    std::string made = Call("layer_create", {Num(100)});
    // The prefix is 11 characters long: "ref", seven hex digits and the colon. It is asserted
    // because std::stoi on the rest would throw if the result were not a reference.
    ASSERT_EQ(made.substr(0, 11), "ref8000006:");
    int32_t id = std::stoi(made.substr(11));
    char name[32];
    snprintf(name, sizeof name, "'_layer_%x'", static_cast<unsigned>(id));
    EXPECT_EQ(Call("layer_get_name", {Ref(id)}), name);
    EXPECT_EQ(room->layers.last->id, id) << "after the layers of its depth";
    EXPECT_EQ(Call("layer_create", {Num(-5), Str("Named"), Num(9)}).substr(0, 11), "ref8000006:");
    // The layer was created as "Named" and is found as "named", so the lookup ignores case for
    // layers made at run time too.
    EXPECT_EQ(Call("layer_get_depth", {Str("named")}), "-5");
    EXPECT_EQ(Call("layer_get_name", {Num(4)}), "''") << "a nameless layer";
    // Dynamic layers are neither listed nor found at their depth.
    Layer_CreateDynamic(room, 100);
    EXPECT_EQ(Call("layer_get_id_at_depth", {Num(100)}),
              "[ref8000006:1,ref8000006:6,ref8000006:" + std::to_string(id) + "]");
    // Only the opening bracket is checked, which shows that the result is an array without fixing
    // the element ids.
    EXPECT_EQ(Call("layer_get_all_elements", {Str("Assets")}).front(), '[');
    EXPECT_EQ(Call("layer_get_all_elements", {Str("Named")}), "[]");
    EXPECT_EQ(Call("layer_exists", {Str("Named")}), "1");
    EXPECT_EQ(Call("layer_destroy", {Str("Named")}), "-1");
    EXPECT_EQ(Call("layer_exists", {Str("Named")}), "0");
    // A layer argument of the wrong kind raises the reader's type error and finds nothing.
    RValue undef{};
    // Only the kind is changed; the reader decides by the kind, so the zeroed value beneath it is
    // not taken as layer 0.
    undef.kind = KIND_UNDEFINED;
    EXPECT_EQ(Call("layer_exists", {undef}), "0");
    EXPECT_EQ(errors.Take(), "layer_exists argument 1 incorrect type (undefined) expecting a layer");
}

// The setters are checked through their matching getters on the layer Back. The depth half also
// looks at the instance, the queue of pending moves and the layer order, since one depth change
// reaches all three.
TEST_F(LayerBuiltins, PropertiesScriptsAndDepth) {
    Call("layer_x", {Str("Back"), Num(12.5)});
    Call("layer_vspeed", {Str("Back"), Num(-3)});
    Call("layer_set_visible", {Str("Back"), Num(0)});
    Call("layer_shader", {Str("Back"), Num(7)});
    EXPECT_EQ(Call("layer_get_x", {Str("Back")}), "12.5");
    EXPECT_EQ(Call("layer_get_hspeed", {Str("Back")}), "2") << "from the data file";
    EXPECT_EQ(Call("layer_get_vspeed", {Str("Back")}), "-3");
    EXPECT_EQ(Call("layer_get_visible", {Str("Back")}), "0");
    EXPECT_EQ(Call("layer_get_shader", {Str("Back")}), "7");
    EXPECT_EQ(Call("layer_get_script_begin", {Str("Back")}), "-1");
    // Drops any script instance that already exists. Without this, the check after
    // layer_script_begin could pass on a leftover one.
    LayerScriptInstance_Release();
    Call("layer_script_begin", {Str("Back"), Num(3)});
    EXPECT_EQ(Call("layer_get_script_begin", {Str("Back")}), "3");
    EXPECT_NE(LayerScriptInstance_Get(false), nullptr) << "a runnable script makes the script instance";
    // The text "no" is not a valid script reference. The builtin reports the error but does not
    // stop there, so the getter afterwards hands the same text back.
    Call("layer_script_end", {Str("Back"), Str("no")});
    EXPECT_EQ(errors.Take(), "layer_script_end :: invalid script reference");
    EXPECT_EQ(Call("layer_get_script_end", {Str("Back")}), "'no'") << "stored all the same";

    // A depth change moves the layer and its instances, once.
    CInstance* inst = FindInstanceById(100012);
    // Starts the count from zero, so that only moves queued by the two calls below are seen.
    PendingLayerMoveList.count = 0;
    Call("layer_depth", {Str("Instances"), Num(0)});
    EXPECT_EQ(PendingLayerMoveList.count, 0) << "the same depth changes nothing";
    Call("layer_depth", {Str("Instances"), Num(75)});
    // The new depth is on the instance as soon as the builtin returns, before Run_ProcessDeferred
    // has run.
    EXPECT_EQ(inst->depth, 75.f);
    // One entry for each instance on the layer, 100012 and 100013.
    EXPECT_EQ(PendingLayerMoveList.count, 2);
    // Each layer is shown as id:depth:name. At depth 75 the layer has to stand between Raw at 50
    // and Back at 100, so this one piece of text proves both the new depth and the new place in
    // the order.
    EXPECT_NE(Layers(room).find("7:50:Raw 2:75:Instances 1:100:Back"), std::string::npos) << Layers(room);
    Run_ProcessDeferred();
}

// Elements are named by plain numeric ids here, and the target layer is given in turn as text, as
// a number and as a reference.
TEST_F(LayerBuiltins, ElementsMoveAndReportTheirLayer) {
    CLayer* assets = Layer_FindById(room, 3);
    int32_t sprite = assets->firstElement->next->next->id; // sprB
    EXPECT_EQ(Call("layer_get_element_type", {Num(sprite)}), "4");
    EXPECT_EQ(Call("layer_get_element_layer", {Num(sprite)}), "3");
    Call("layer_element_move", {Num(sprite), Str("1")});
    EXPECT_EQ(errors.Take(), "") << "a text target is read as a number, here the layer id 1";
    EXPECT_EQ(Call("layer_get_element_layer", {Num(sprite)}), "1");
    Call("layer_element_move", {Num(sprite), Num(77)});
    // This is the first NewConsole call of the test, so the text must be the whole debug output so
    // far. Anything written by the earlier calls would fail it as well.
    EXPECT_EQ(NewConsole(), "layer_element_move() - can't find target layer\n");
    // An instance element moves with its instance.
    CLayerInstanceElement* ie = LayerElementByInstance(room, 100012);
    Call("layer_element_move", {Num(ie->id), Ref(1)});
    // The instance's own layer field has to follow the element. If only the element moved, the two
    // would disagree about where the instance is.
    EXPECT_EQ(FindInstanceById(100012)->layer, 1);
    // The instance arrives after the background and the sprite are already on layer 1, yet it is
    // listed before them.
    EXPECT_EQ(Elements(Layer_FindById(room, 1)).substr(0, 7), "i100012") << "active instances stand first";
    EXPECT_EQ(Call("layer_instance_get_instance", {Num(ie->id)}), "ref4000001:100012");
    // The element exists but holds no instance, so the result is the plain number -4 and not a
    // reference.
    EXPECT_EQ(Call("layer_instance_get_instance", {Num(sprite)}), "-4");
}

// layer_has_instance takes either an instance id or an object index. These checks use both forms,
// then follow instance 100012 to the layer Back and leave 100013 alone on Instances.
TEST_F(LayerBuiltins, InstancesOnLayers) {
    EXPECT_EQ(Call("layer_has_instance", {Str("Instances"), Num(100012)}), "true");
    EXPECT_EQ(Call("layer_has_instance", {Str("Back"), Num(100012)}), "false");
    EXPECT_EQ(Call("layer_has_instance", {Str("Instances"), Num(oRec)}), "true") << "by object index";
    EXPECT_EQ(Call("layer_has_instance", {Str("Instances"), Num(oKeep)}), "false");
    EXPECT_EQ(Call("layer_has_instance", {Str("Instances"), Num(100999)}), "false");
    // A missing instance is only a console message for layer_has_instance, whereas
    // layer_add_instance raises an error for the same id.
    EXPECT_EQ(NewConsole(), "layer_has_instance() - could not find specified instance\n");
    Call("layer_add_instance", {Str("Back"), Num(100012)});
    EXPECT_EQ(Call("layer_has_instance", {Str("Back"), Num(100012)}), "true");
    Call("layer_add_instance", {Str("Back"), Num(100999)});
    EXPECT_EQ(errors.Take(), "layer_add_instance() - could not find specified instance");

    // Deactivation walks the active zone, activation the deactivated zone; both wait for the phase.
    Call("instance_deactivate_layer", {Str("Instances")});
    // The flag is set at once, while the element's move to the other zone waits for
    // Run_ProcessDeferred. Code that runs between the two sees the flag first.
    EXPECT_TRUE(FindInstanceById(100013)->flags & INST_DEACTIVATED);
    Run_ProcessDeferred();
    // Only 100013 is left, because 100012 was moved to Back above; the star marks it as
    // deactivated.
    EXPECT_EQ(Elements(Layer_FindById(room, 2)), "i100013*");
    Call("instance_activate_layer", {Str("Instances")});
    Run_ProcessDeferred();
    EXPECT_FALSE(FindInstanceById(100013)->flags & INST_DEACTIVATED);

    Call("layer_destroy_instances", {Str("Back")});
    // The instance is flagged but can still be found by its id, while its element has already left
    // the layer without a deferred phase.
    EXPECT_TRUE(FindInstanceById(100012)->flags & INST_DESTROYED);
    EXPECT_EQ(Elements(Layer_FindById(room, 1)), "1Back");
}

// The target room and the forced depth are global state that outlives a call, and TearDown puts
// both back so that later tests start from the defaults.
TEST_F(LayerBuiltins, TargetRoomAndForcedDepth) {
    Call("layer_set_target_room", {Num(rOld)});
    EXPECT_EQ(Call("layer_get_target_room", {}), "0");
    EXPECT_EQ(Call("layer_get_all", {}), "[]") << "the old room has no layers";
    std::string made = Call("layer_create", {Num(3), Str("Later")});
    EXPECT_EQ(Layers(Room_Get(rOld)).find("Later") != std::string::npos, true);
    // The new element's id comes back as a plain number, so its text converts directly, unlike the
    // reference that layer_create returns.
    int32_t sprite = std::stoi(Call("layer_sprite_create", {Str("Later"), Num(1), Num(2), Num(0)}));
    EXPECT_FALSE(Layer_FindElement(Room_Get(rOld), sprite)->started) << "elements of another room wait";
    // An instance moved on a resting room changes element records only.
    Call("layer_add_instance", {Str("Later"), Num(100001)});
    // The instance was added after the sprite but stands before it, the same order as in a running
    // room.
    EXPECT_EQ(Elements(Layer_FindByName(Room_Get(rOld), "Later")), "i100001 4#");
    Call("layer_set_target_room", {Num(77)});
    EXPECT_EQ(Call("layer_get_all", {}), "[5,2,3,4,7,1,6]") << "no such room: the current room";
    Call("layer_reset_target_room", {});
    EXPECT_EQ(Call("layer_get_target_room", {}), "-1");

    Call("layer_force_draw_depth", {Num(1), Num(20000)});
    EXPECT_EQ(Call("layer_is_draw_depth_forced", {}), "1");
    // The depth is limited to the range -16000 to 16000, so 20000 is stored as 16000.
    EXPECT_EQ(Call("layer_get_forced_depth", {}), "16000");
    Call("layer_force_draw_depth", {Num(0), Num(-20000)});
    EXPECT_EQ(Call("layer_is_draw_depth_forced", {}), "0");
    // The depth is stored, and limited, even when the same call turns forcing off.
    EXPECT_EQ(Call("layer_get_forced_depth", {}), "-16000");
}

// A persistent room left behind keeps its running copy, and that copy is what the room comes back
// as: layers and elements made there from another room are in it when the game enters it again.
TEST_F(LayerBuiltins, ATargetedPersistentRoomLeftBehindKeepsWhatIsMadeInIt) {
    // The fixture starts in rLayers, so rKeep has to be entered and left once before it has a
    // running copy to target.
    Run_RoomSwitch(rKeep);
    Run_RoomSwitch(rLayers);
    CRoom* kept = Run_RoomState(rKeep);
    ASSERT_NE(kept, nullptr) << "a persistent room keeps its running copy";
    Call("layer_set_target_room", {Num(rKeep)});
    // The target resolves to the kept copy and not to the template that Room_Get returns. Every
    // change made below depends on this.
    EXPECT_EQ(Layer_GetTargetRoom(), kept);
    Call("layer_create", {Num(3), Str("Later")});
    int32_t sprite = std::stoi(Call("layer_sprite_create", {Str("Later"), Num(1), Num(2), Num(0)}));
    Call("layer_add_instance", {Str("Later"), Num(100021)}); // the room's own instance, resting there
    EXPECT_EQ(Layers(Room_Get(rKeep)).find("Later"), std::string::npos) << "the template stays as loaded";
    Call("layer_reset_target_room", {});

    Run_RoomSwitch(rKeep);
    // Compares pointers: the room entered is the very object that was changed from outside, not a
    // new one built from the template.
    ASSERT_EQ(Run_CurrentRoom, kept);
    CLayer* later = Layer_FindByName(Run_CurrentRoom, "Later");
    ASSERT_NE(later, nullptr) << Layers(Run_CurrentRoom);
    EXPECT_EQ(Call("layer_sprite_exists", {Str("Later"), Num(sprite)}), "1");
    EXPECT_TRUE(Layer_FindElement(Run_CurrentRoom, sprite)->started) << "started when the room is entered";
    CInstance* ctrl = FindInstanceById(100021);
    ASSERT_NE(ctrl, nullptr);
    EXPECT_EQ(ctrl->layer, later->id);
    EXPECT_EQ(Elements(later).substr(0, 8), "i100021*") << Elements(later);
    // The instance was moved and not duplicated, so no element for it may remain on Top.
    EXPECT_EQ(Elements(Layer_FindByName(Run_CurrentRoom, "Top")).find("100021"), std::string::npos);

    // The template of a room not kept running is still the one acted on.
    Call("layer_set_target_room", {Num(rOld)});
    EXPECT_EQ(Layer_GetTargetRoom(), Room_Get(rOld));
}

TEST_F(LayerBuiltins, BackgroundElements) {
    EXPECT_EQ(Call("layer_background_get_id", {Str("Back")}),
              std::to_string(Layer_FindById(room, 1)->firstElement->id));
    int32_t bg = std::stoi(Call("layer_background_get_id", {Str("Back")}));
    // 1122867 is 0x112233, with nothing in the top eight bits.
    EXPECT_EQ(Call("layer_background_get_blend", {Num(bg)}), "1122867") << "24-bit colour of the data file";
    // The expected text is made from the same float division and the same Show, so the rounding of
    // 128/255 matches digit for digit.
    EXPECT_EQ(Call("layer_background_get_alpha", {Num(bg)}), Show([] {
                  RValue v;
                  InitReal(&v, 128 / 255.f);
                  return v;
              }()));
    int32_t made = std::stoi(Call("layer_background_create", {Str("Glow"), Num(0)}));
    // An element made at run time starts with all 32 bits set, 0xFFFFFFFF, unlike the 24-bit
    // colour read from the data file.
    EXPECT_EQ(Call("layer_background_get_blend", {Num(made)}), "4294967295");
    EXPECT_EQ(Call("layer_background_get_speed", {Num(made)}), "1");
    EXPECT_EQ(Call("layer_background_get_visible", {Num(made)}), "1");
    EXPECT_EQ(Call("layer_background_get_id", {Str("Glow")}), "-1") << "a made background has no name";
    EXPECT_EQ(Call("layer_background_exists", {Str("Glow"), Num(made)}), "1");
    EXPECT_EQ(Call("layer_background_exists", {Str("Back"), Num(made)}), "0");
    // The image index wraps by the sprite's frame count, so a sprite with a known count is needed:
    // with 4 frames, 4.5 becomes 0.5 and -0.5 becomes 3.5.
    auto* four = new CSprite();
    four->frameCount = 4;
    const int32_t frames = 4;
    Call("layer_background_sprite", {Num(made), Num(Sprite_Add(four))});
    Call("layer_background_index", {Num(made), Num(frames + 0.5)});
    EXPECT_EQ(Call("layer_background_get_index", {Num(made)}), "0.5");
    Call("layer_background_index", {Num(made), Num(-0.5)});
    EXPECT_EQ(Call("layer_background_get_index", {Num(made)}), Show([&] {
                  RValue v;
                  InitReal(&v, frames - 0.5f);
                  return v;
              }()));
    Call("layer_background_sprite", {Num(made), Num(99)});
    Call("layer_background_index", {Num(made), Num(7.5)});
    EXPECT_EQ(Call("layer_background_get_index", {Num(made)}), "7.5") << "no sprite: unchanged";
    Call("layer_background_change", {Num(made), Num(5)});
    EXPECT_EQ(Call("layer_background_get_sprite", {Num(made)}), "5");
    Call("layer_background_htiled", {Num(made), Num(1)});
    Call("layer_background_xscale", {Num(made), Num(2)});
    Call("layer_background_blend", {Num(made), Num(255)});
    EXPECT_EQ(Call("layer_background_get_htiled", {Num(made)}), "1");
    EXPECT_EQ(Call("layer_background_get_xscale", {Num(made)}), "2");
    EXPECT_EQ(Call("layer_background_get_blend", {Num(made)}), "255");
    // Destroying takes any element type.
    int32_t sprite = Layer_FindById(room, 3)->firstElement->next->next->id;
    // The element is the sprite sprB from Assets, which shows that the builtin does not check for
    // a background before removing it.
    Call("layer_background_destroy", {Num(sprite)});
    EXPECT_EQ(Layer_FindElement(room, sprite), nullptr);
}

TEST_F(LayerBuiltins, SpriteElements) {
    int32_t id = std::stoi(Call("layer_sprite_create", {Str("Assets"), Num(10), Num(20), Num(0)}));
    EXPECT_TRUE(Layer_FindElement(room, id)->started);
    // Getter names paired with the values of a fresh element. Position and sprite come from the
    // create call; the others are defaults.
    const std::vector<std::pair<const char*, const char*>> fresh = {
        {"layer_sprite_get_x", "10"},
        {"layer_sprite_get_y", "20"},
        {"layer_sprite_get_xscale", "1"},
        {"layer_sprite_get_yscale", "1"},
        {"layer_sprite_get_angle", "0"},
        {"layer_sprite_get_alpha", "1"},
        {"layer_sprite_get_index", "0"},
        {"layer_sprite_get_speed", "1"},
        {"layer_sprite_get_blend", "4294967295"},
        {"layer_sprite_get_sprite", "0"},
    };
    for (auto& [name, want] : fresh)
        EXPECT_EQ(Call(name, {Num(id)}), want) << name;
    // The setters do not agree on their return value: this one gives 0 and the alpha setter gives
    // -1. Both are pinned here.
    EXPECT_EQ(Call("layer_sprite_index", {Num(id), Num(5.5)}), "0");
    EXPECT_EQ(Call("layer_sprite_get_index", {Num(id)}), "5.5") << "stored without a wrap";
    EXPECT_EQ(Call("layer_sprite_alpha", {Num(id), Num(0.25)}), "-1");
    EXPECT_EQ(Call("layer_sprite_get_alpha", {Num(id)}), "0.25");
    int32_t sprA = -1;
    // Elements may have no name, so the pointer is tested before it is made into a string. The
    // comparison is exact, while the builtin below is asked for "SPRA" to show that it ignores
    // case.
    for (CLayerElement* e = Layer_FindById(room, 3)->firstElement; e; e = e->next)
        if (e->name && std::string(e->name) == "sprA") sprA = e->id;
    EXPECT_EQ(Call("layer_sprite_get_id", {Str("Assets"), Str("SPRA")}), std::to_string(sprA));
    // An element of another type carries this name, and the search ends there with -1 instead of
    // going on to look for a sprite.
    EXPECT_EQ(Call("layer_sprite_get_id", {Str("Assets"), Str("seqA")}), "-1")
        << "the first of that name decides";
    EXPECT_EQ(Call("layer_sprite_exists", {Str("Assets"), Num(id)}), "1");
    EXPECT_EQ(Call("layer_sprite_get_xscale", {Num(Layer_FindById(room, 1)->firstElement->id)}), "1")
        << "not a sprite element: the default";
    Call("layer_sprite_destroy", {Num(id)});
    EXPECT_EQ(Call("layer_sprite_exists", {Str("Assets"), Num(id)}), "0");
}

TEST_F(LayerBuiltins, TileElements) {
    // The last four arguments are the region in the order left, top, width, height, and
    // layer_tile_get_region returns them in that order.
    int32_t id = std::stoi(Call("layer_tile_create",
                                {Str("Assets"), Num(4), Num(6), Num(0), Num(8), Num(16), Num(32), Num(24)}));
    EXPECT_EQ(Call("layer_tile_get_region", {Num(id)}), "[8,16,32,24]");
    EXPECT_EQ(Call("layer_tile_get_blend", {Num(id)}), "4294967295");
    EXPECT_EQ(Call("layer_tile_get_visible", {Num(id)}), "1");
    Call("layer_tile_visible", {Num(id), Num(0)});
    EXPECT_EQ(Call("layer_tile_get_visible", {Num(id)}), "0");
    // Any value other than zero counts as visible. Rounding or cutting 0.25 to a whole number
    // would give 0 and hide the tile.
    Call("layer_tile_visible", {Num(id), Num(0.25)});
    EXPECT_EQ(Call("layer_tile_get_visible", {Num(id)}), "1");
    Call("layer_tile_region", {Num(id), Num(1), Num(2), Num(3), Num(4)});
    EXPECT_EQ(Call("layer_tile_get_region", {Num(id)}), "[1,2,3,4]");
    int32_t sprite = Layer_FindById(room, 3)->firstElement->next->next->id;
    EXPECT_EQ(Call("layer_tile_exists", {Num(sprite)}), "1") << "one argument: any element";
    EXPECT_EQ(Call("layer_tile_exists", {Str("Assets"), Num(sprite)}), "0");
    EXPECT_EQ(Call("layer_tile_exists", {Str("Assets"), Num(id)}), "1");
    Call("layer_tile_destroy", {Num(sprite)});
    // The one-argument form accepts any element type, so a 0 here can only mean that the sprite is
    // gone.
    EXPECT_EQ(Call("layer_tile_exists", {Num(sprite)}), "0");
}

// One sequence is registered at index 4, which makes the table five slots long with the lower ones
// empty. The failed lookups come first, then the playback state of a single element is followed
// until it is destroyed.
TEST_F(LayerBuiltins, SequenceElements) {
    CSequence seq;
    seq.index = 4;
    seq.length = 60;
    seq.name = "seqFour";
    seq.hasName = true;
    SequenceManager::SetSequence(seq);
    // An empty slot, a name no sequence has, and one past the table (the argument's own error).
    for (RValue missing : {Num(2), Str("seqFive")}) {
        EXPECT_EQ(Call("layer_sequence_create", {Str("Assets"), Num(1), Num(2), missing}), "-1");
        EXPECT_EQ(errors.Take(), "layer_sequence_create() - couldn't find specified sequence\n");
    }
    EXPECT_EQ(Call("layer_sequence_create", {Str("Assets"), Num(1), Num(2), Num(9)}), "-1");
    // front() on an empty list is undefined, so the list is asserted to hold something. The first
    // message is the one checked because the call goes on after the argument error and may add
    // more.
    ASSERT_FALSE(errors.messages.empty()); // a raised error ends the call in the runner; here it goes on
    EXPECT_EQ(errors.messages.front(),
              "layer_sequence_create argument 4 invalid reference to (sequence) - requested 9 max is 5");
    errors.messages.clear();
    const int32_t byName =
        std::stoi(Call("layer_sequence_create", {Str("Assets"), Num(0), Num(0), Str("seqFour")}));
    EXPECT_EQ(static_cast<CLayerSequenceElement*>(Layer_FindElement(room, byName))->sequence, 4)
        << "by its name";
    // Removed before the next element is made, so that one holds the only instance of sequence 4.
    // The last check of the test relies on this.
    Call("layer_sequence_destroy", {Num(byName)});
    int32_t id = std::stoi(Call("layer_sequence_create", {Str("Assets"), Num(1.5), Num(2), Num(4)}));
    // The argument is the index of the sequence, not the id of an element or of an instance.
    EXPECT_EQ(Call("sequence_instance_exists", {Num(4)}), "true");
    EXPECT_EQ(Call("sequence_instance_exists", {Num(5)}), "false");
    EXPECT_EQ(Call("layer_sequence_get_x", {Num(id)}), "1.5");
    Call("layer_sequence_xscale", {Num(id), Num(2)});
    // This pointer is good only until layer_sequence_destroy removes the element.
    auto* e = static_cast<CLayerSequenceElement*>(Layer_FindElement(room, id));
    EXPECT_EQ(e->changeMask, 0x8000u);
    EXPECT_EQ(Call("layer_sequence_get_headdir", {Num(id)}), "1");
    // -5 is limited to 0, where the head already stands, so no change is recorded.
    Call("layer_sequence_headpos", {Num(id), Num(-5)});
    EXPECT_EQ(Call("layer_sequence_get_headpos", {Num(id)}), "0");
    EXPECT_EQ(e->changeMask, 0x8000u) << "the same position marks nothing";
    Call("layer_sequence_headpos", {Num(id), Num(99)});
    EXPECT_EQ(Call("layer_sequence_get_headpos", {Num(id)}), "60");
    // 99 is limited to the length, 60, which is a real change and adds bit 48. The 0x8000 from the
    // scale stays, so marks add up, and the mask needs 64 bits.
    EXPECT_EQ(e->changeMask, 0x1000000008000u);
    Call("layer_sequence_headdir", {Num(id), Num(-2)});
    // The first call reduces -2 to its sign, -1. Zero has no sign to take, so this second call
    // leaves the direction as it was.
    Call("layer_sequence_headdir", {Num(id), Num(0)});
    EXPECT_EQ(Call("layer_sequence_get_headdir", {Num(id)}), "-1");
    Call("layer_sequence_pause", {Num(id)});
    EXPECT_EQ(Call("layer_sequence_is_paused", {Num(id)}), "1");
    // The flag is set by hand, which saves running the sequence to its end. Playing a finished
    // instance restarts it, and with direction -1 and length 60 the head goes to 59.
    SequenceManager::GetInstance(e->instance)->finished = true;
    Call("layer_sequence_play", {Num(id)});
    EXPECT_EQ(Call("layer_sequence_get_headpos", {Num(id)}), "59") << "backwards: restarts at length - 1";
    EXPECT_EQ(Call("layer_sequence_is_finished", {Num(id)}), "0");
    EXPECT_EQ(Call("layer_sequence_get_length", {Num(id)}), "60");
    Call("layer_sequence_x", {Num(Layer_FindById(room, 4)->firstElement->id), Num(3)});
    EXPECT_EQ(NewConsole(), "layer_sequence_x() - invalid sequence element specified");
    // Copied out before the destroy call, because the element can no longer be read afterwards.
    int32_t instance = e->instance;
    Call("layer_sequence_destroy", {Num(id)});
    EXPECT_EQ(SequenceManager::GetInstance(instance), nullptr) << "removal frees the instance";
    EXPECT_EQ(Call("sequence_instance_exists", {Num(4)}), "false");
}

} // namespace rooms_layer_builtins_test
