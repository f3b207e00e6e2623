// Room definitions read and changed by the room builtins, the tileset queries, and the sequence
// builtins, over the asset game started through the runner's own start-up.
#include "Files/Room/Room_Main.h"
#include "assets/assets_support.h"

namespace assets_test {
namespace {

// Calls the room, tileset and sequence builtins and compares their results with the engine's own
// objects. A room exists twice here: as the definition, reached through Room_Get and the room
// builtins, and as the running copy in Run_CurrentRoom, which setters leave alone. Info structs
// are walked with Member and Item once their kind has been asserted, while sequence objects are
// read and written through Get and Set. Some tests change engine state directly, such as the
// instance id counter or a sequence's origin flag, and put it back before going on.
class Rooms : public AssetGameTest {
  protected:
    // Reads val without converting, so it suits arrays of plain reals. The 64-bit tile cells keep
    // their value in v64 and are checked one by one instead.
    std::vector<double> Numbers(const RValue& a) {
        std::vector<double> out;
        for (int32_t i = 0; a.Kind() == KIND_ARRAY && i < a.pArray->length; ++i)
            out.push_back(a.pArray->pItems[i].val);
        return out;
    }
};

TEST_F(Rooms, InfoDescribesTheDefinition) {
    ErrorCapture errors;
    RValue info = Call("room_get_info", {Ref(kRefRoom, 0)});
    ASSERT_EQ(info.Kind(), KIND_STRUCT);
    EXPECT_EQ(Member(info, "width").val, 640);
    EXPECT_EQ(Member(info, "persistent").Kind(), KIND_BOOL);
    EXPECT_EQ(Member(info, "creationCode").val, -1);
    RValue views = Member(info, "views");
    ASSERT_EQ(views.Kind(), KIND_ARRAY);
    ASSERT_EQ(views.pArray->length, 8);
    EXPECT_EQ(Member(Item(views, 1), "visible").val, 1);
    EXPECT_EQ(Member(Item(views, 1), "xport").val, 10);
    // The info struct and room_get_camera must report the same camera for a view, whatever its id
    // is.
    EXPECT_EQ(Member(Item(views, 1), "cameraID").val, Number("room_get_camera", {Num(0), Num(1)}));

    RValue layers = Member(info, "layers");
    ASSERT_EQ(layers.Kind(), KIND_ARRAY);
    ASSERT_EQ(layers.pArray->length, 2);
    EXPECT_EQ(Text(Member(Item(layers, 0), "name")), "Instances") << "layers in depth order";
    // Layers are sorted by depth, so the tile layer at depth 100 comes second.
    RValue tiles = Item(layers, 1);
    EXPECT_EQ(Member(tiles, "depth").val, 100);
    RValue elements = Member(tiles, "elements");
    ASSERT_EQ(elements.Kind(), KIND_ARRAY);
    RValue tilemap = Item(elements, 0);
    EXPECT_EQ(Member(tilemap, "type").val, 5);
    EXPECT_EQ(Member(tilemap, "tileset_index").val, 1);
    RValue cells = Member(tilemap, "tiles");
    ASSERT_EQ(cells.Kind(), KIND_ARRAY);
    ASSERT_EQ(cells.pArray->length, 4) << "one run byte 0x83 gives four cells";
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Item(cells, i).Kind(), KIND_INT64);
        EXPECT_EQ(Item(cells, i).v64, 5);
    }
    RValue instances = Member(info, "instances");
    ASSERT_EQ(instances.Kind(), KIND_ARRAY);
    EXPECT_EQ(Text(Member(Item(instances, 0), "object_index")), "oPlayer");
    EXPECT_EQ(Member(Item(instances, 0), "id").val, 100001);

    // The switches after the room choose which parts are built. With the first three off, views,
    // instances and layers are left out entirely, not returned empty.
    RValue bare = Call("room_get_info", {Ref(kRefRoom, 0), Bool(0), Bool(0), Bool(0)});
    for (const char* absent : {"views", "instances", "layers"})
        EXPECT_FALSE(Has(bare, absent)) << absent;
    // Here layers and their elements are on and the fifth switch is off, so the tilemap element is
    // described without its cells.
    RValue noTiles = Call("room_get_info", {Ref(kRefRoom, 0), Bool(0), Bool(0), Bool(1), Bool(1), Bool(0)});
    EXPECT_FALSE(Has(Item(Member(Item(Member(noTiles, "layers"), 1), "elements"), 0), "tiles"));

    double added = Number("room_add");
    // The game has rooms 0 and 1, so the new one gets index 2.
    EXPECT_EQ(added, 2);
    RValue empty = Call("room_get_info", {Num(added)});
    EXPECT_EQ(Member(empty, "layers").Kind(), KIND_NUMBER) << "a list without entries is the number 0";
    // Code that walks these lists has to check the kind first, because a room without instances
    // gives a number and not an array.
    EXPECT_EQ(Member(empty, "instances").val, 0);
    EXPECT_EQ(Call("room_get_info", {Num(99)}).Kind(), KIND_UNDEFINED);
    // The message has more text around this part, so it is searched for instead of compared whole.
    EXPECT_NE(errors.Take().find("invalid reference to (room) - requested 99"), std::string::npos);
}

TEST_F(Rooms, SettersChangeTheDefinitionNotTheRunningRoom) {
    ErrorCapture errors;
    ASSERT_NE(Run_CurrentRoom, nullptr);
    Call("room_set_width", {Ref(kRefRoom, 0), Num(1000)});
    EXPECT_EQ(Room_Get(0)->width, 1000);
    EXPECT_EQ(Run_CurrentRoom->width, 640) << "the running copy waits for the next start";
    // A room can be given as a plain number as well as a reference; the last argument decides
    // whether the colour is shown.
    Call("room_set_background_colour", {Num(0), Num(0x123456), Bool(0)});
    EXPECT_EQ(Room_Get(0)->colour, 0x123456u);
    EXPECT_FALSE(Room_Get(0)->showColour);

    Call("room_set_viewport", {Num(0), Num(2), Bool(1), Num(1), Num(2), Num(3), Num(4)});
    // The result holds visibility, x, y, width and height, in the order they were set.
    EXPECT_EQ(Numbers(Call("room_get_viewport", {Num(0), Num(2)})), (std::vector<double>{1, 1, 2, 3, 4}));
    // Views run from 0 to 7, so these are the nearest values outside the range on either side;
    // both give five zeros.
    for (double view : {8.0, -1.0})
        EXPECT_EQ(Numbers(Call("room_get_viewport", {Num(0), Num(view)})),
                  (std::vector<double>{0, 0, 0, 0, 0}));
    Call("room_set_camera", {Num(0), Num(3), Num(42)});
    EXPECT_EQ(Number("room_get_camera", {Num(0), Num(3)}), 42);
    EXPECT_EQ(Number("room_get_camera", {Num(0), Num(9)}), -1);

    // The position is stored in whole pixels with the fraction cut off, so 1.9 becomes 1 and not
    // 2.
    RValue a = Call("room_instance_add", {Num(0), Num(1.9), Num(2.2), Num(1)});
    RValue b = Call("room_instance_add", {Num(1), Num(0), Num(0), Num(2)});
    EXPECT_EQ(a.Kind(), KIND_REF);
    EXPECT_EQ(RefIndex(b), RefIndex(a) + 1) << "rooms share the last instance id";
    EXPECT_EQ(Room_Get(0)->instanceRecords.back().x, 1);
    Call("room_instance_clear", {Num(1)});
    EXPECT_TRUE(Room_Get(1)->instanceRecords.empty());
    // The counter is global, so it is saved before being forced to its highest value and restored
    // afterwards. With no id left, the builtin must return -1 and not wrap around to a negative
    // id.
    int32_t savedLast = LastInstanceId;
    LastInstanceId = INT32_MAX;
    EXPECT_EQ(Number("room_instance_add", {Num(0), Num(0), Num(0), Num(0)}), -1);
    EXPECT_EQ(errors.Take(), "Unable to create instance: every instance id has been used");
    LastInstanceId = savedLast;

    EXPECT_EQ(Number("room_exists", {Num(99)}), 0);
    EXPECT_EQ(Text(Call("room_get_name", {Num(99)})), "<undefined>");
    // The copy takes the next free index, 2, and its generated name ends in that same number.
    EXPECT_EQ(Number("room_duplicate", {Num(1)}), 2);
    EXPECT_EQ(Text(Call("room_get_name", {Num(2)})), "__newroom2");
    EXPECT_EQ(Room_CountExisting(), 3);
    EXPECT_EQ(errors.Take(), "");
    Call("room_assign", {Num(1), Num(99)});
    // One failed call reports twice, first for the bad reference and then for the assignment, so
    // the message list is read directly. The size is asserted because entry 1 is read next.
    ASSERT_EQ(errors.messages.size(), 2u);
    EXPECT_EQ(errors.messages[1], "Error assigning a room.");
}

TEST_F(Rooms, TilesetInfoListsAnimatedTiles) {
    RValue info = Call("tileset_get_info", {Num(1)});
    ASSERT_EQ(info.Kind(), KIND_STRUCT);
    EXPECT_EQ(Member(info, "tile_count").val, 4);
    EXPECT_EQ(Member(info, "frame_count").val, 3);
    EXPECT_DOUBLE_EQ(Member(info, "frame_length_ms").val, 16.666);
    RValue frames = Member(info, "frames");
    ASSERT_EQ(frames.Kind(), KIND_STRUCT);
    // Members are named after the tile index written as text. Of the four tiles only tile 2
    // changes over its three frames, so tiles 0, 1 and 3 have no entry.
    EXPECT_EQ(Numbers(Member(frames, "2")), (std::vector<double>{2, 3, 4}));
    for (const char* still : {"0", "1", "3"})
        EXPECT_FALSE(Has(frames, still)) << still;
    EXPECT_EQ(Text(Call("tileset_get_name", {Num(1)})), "tsGround");
    EXPECT_EQ(Text(Call("tileset_get_name", {Num(5)})), "<undefined>");
    EXPECT_EQ(Call("tileset_get_info", {Num(5)}).Kind(), KIND_UNDEFINED);
}

class Sequences : public AssetGameTest {};

TEST_F(Sequences, MadeFoundAndDestroyed) {
    ErrorCapture errors;
    RValue seq = Call("sequence_create");
    ASSERT_EQ(seq.Kind(), KIND_STRUCT);
    Set(seq, "name", keep(Str("seqA")));
    RValue found = Call("sequence_get", {keep(Str("seqA"))});
    EXPECT_EQ(found.pObj, seq.pObj) << "the sequence itself, not a copy";
    EXPECT_EQ(Get(seq, "playbackSpeed").val, 30);
    Set(seq, "loopmode", Num(5)); // out of range: not stored
    EXPECT_EQ(Get(seq, "loopmode").val, 0);
    EXPECT_EQ(Number("sequence_exists", {seq}), 1);
    // Setting the flag by hand makes the sequence count as one from the data file, which must not
    // be destroyed. It is cleared again so that the second destroy succeeds.
    SequenceManager::GetSequence(0)->fromDataFile = true;
    Call("sequence_destroy", {seq});
    EXPECT_EQ(errors.Take(), "sequence_destroy() - can't delete a sequence created in the IDE");
    SequenceManager::GetSequence(0)->fromDataFile = false;
    Call("sequence_destroy", {seq});
    // The script still holds the struct, but neither it nor index 0 counts as an existing sequence
    // any more.
    EXPECT_EQ(Number("sequence_exists", {seq}), 0);
    EXPECT_EQ(Number("sequence_exists", {Num(0)}), 0);
    EXPECT_EQ(errors.Take(), "");
    EXPECT_EQ(Number("sequence_get_objects", {Num(999)}), -1);
    EXPECT_NE(errors.Take().find("invalid reference to (sequence) - requested 999"), std::string::npos);
    EXPECT_EQ(Number("sequence_instance_override_object", {seq, Num(0), Num(0)}), -1);
    EXPECT_EQ(errors.Take(),
              "sequence_instance_override_object() - specified sequence instance is not valid");
}

TEST_F(Sequences, TracksKeyframesAndDataByType) {
    ErrorCapture errors;
    // Tracks and keyframes accept different sets of types: 19 makes a track but is refused as a
    // keyframe.
    struct Case {
        const char* builtin;
        int32_t type;
        const char* error; // "" when made
    } cases[] = {
        {"sequence_track_new", 12, "Unsupported track type"},
        {"sequence_track_new", 15, "Unsupported track type"},
        {"sequence_track_new", 19, ""},
        {"sequence_track_new", 8, ""},
        {"sequence_keyframe_new", 19, "Unsupported keyframe type"},
        {"sequence_keyframe_new", 16, ""},
        {"sequence_keyframedata_new", 14, ""},
        {"sequence_keyframedata_new", 0, "Unsupported keyframe type"},
    };
    for (const Case& c : cases) {
        RValue r = Call(c.builtin, {Num(c.type)});
        EXPECT_EQ(errors.Take(), c.error) << c.builtin << " " << c.type;
        // A refused type returns a number and an accepted one returns a struct, so the expected
        // kind follows from whether an error text is given.
        EXPECT_EQ(r.Kind(), c.error[0] ? KIND_NUMBER : KIND_STRUCT) << c.builtin << " " << c.type;
    }
    RValue clip = Call("sequence_track_new", {Num(8)});
    EXPECT_STREQ(clip.pObj->m_className, "SequenceClipMaskTrack");
    EXPECT_EQ(Get(clip, "keyframes").val, -1) << "a clip-mask track has no keyframe store";
    EXPECT_EQ(Get(Call("sequence_track_new", {Num(1)}), "keyframes").Kind(), KIND_ARRAY);
    RValue data = Call("sequence_keyframedata_new", {Num(14)});
    // New keyframe data starts with -1 for both, since index 0 would name a real object.
    EXPECT_EQ(Get(data, "objectIndex").val, -1);
    EXPECT_EQ(Get(data, "channel").val, -1);
}

} // namespace
} // namespace assets_test
