// The skeleton builtins through the runner's own registration: their order and argument counts,
// animations, frames and positions, slots, bounds and the sprite-data lists of an instance whose
// sprite is the arm skeleton.
#include "Files/Code/Code_Register.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Registry.h"
#include "Platform/Timing.h"
#include "collision/collision_support.h"
#include "skeleton_support.h"
#include "support/call_builtin.h"
#include "support/console_capture.h"
#include "support/recording_sink.h"

using namespace collision_test;
using namespace skeleton_test;

void RegisterSkeletonFunctions();

namespace {

std::string Text(const RValue& v) {
    const char* t = ValueStringText(&v);
    return t ? t : "";
}

// The value under a text key of a map (null when missing).
const RValue* MapGet(int32_t map, const char* key) {
    RValue k;
    NewStringValue(&k, key);
    const DsMapEntry* e = DS_GetMap(map)->Find(&k);
    FreeValue(&k);
    return e ? &e->value : nullptr;
}

class SkeletonBuiltins : public World {
  protected:
    void SetUp() override {
        World::SetUp();
        // The runner's own registration (other tests of this program may have emptied the table).
        int32_t index = -1;
        if (!FindFunctionIndex("skeleton_animation_set", &index)) RegisterAllBuiltins();
        // A table already begun by another family's registration is not filled again.
        if (!FindFunctionIndex("skeleton_animation_set", &index)) RegisterSkeletonFunctions();
        g_FrameRateTimer.SetFrameRate(30);
        skel = Sprite_Add(SkeletonSpriteFrom(ArmJson()));
        plain = Sprite(4, 4);
        Object(0, skel);
        Object(1, plain);
    }
    void TearDown() override {
        for (RValue& r : results)
            FreeValue(&r);
        World::TearDown();
    }
    // Runs the builtin; the arguments are released after it, the result at the end of the test.
    RValue Call(const char* name, std::vector<RValue> args, CInstance* self) {
        RValue r = CallBuiltinByName(name, args, self);
        for (RValue& a : args)
            FreeValue(&a);
        results.push_back(r);
        return r;
    }
    std::vector<RValue> results;
    int32_t skel = -1, plain = -1;
};

} // namespace

TEST_F(SkeletonBuiltins, RegisteredInOrderWithTheirCounts) {
    static const std::pair<const char*, int32_t> rows[] = {
        {"skeleton_animation_set", 1},
        {"skeleton_animation_set_ext", 2},
        {"skeleton_animation_get", 0},
        {"skeleton_animation_get_ext", 1},
        {"skeleton_animation_mix", 3},
        {"skeleton_animation_clear", 1},
        {"skeleton_animation_get_duration", 1},
        {"skeleton_animation_get_frames", 1},
        {"skeleton_animation_get_frame", 1},
        {"skeleton_animation_set_frame", 2},
        {"skeleton_animation_get_position", 1},
        {"skeleton_animation_set_position", 2},
        {"skeleton_animation_is_looping", 1},
        {"skeleton_animation_is_finished", 1},
        {"skeleton_animation_get_event_frames", 2},
        {"skeleton_skin_set", 2},
        {"skeleton_skin_get", 2},
        {"skeleton_attachment_get", 2},
        {"skeleton_attachment_set", 2},
        {"skeleton_attachment_destroy", 1},
        {"skeleton_attachment_exists", 1},
        {"skeleton_collision_draw_set", 1},
        {"skeleton_bone_data_get", 2},
        {"skeleton_bone_data_set", 2},
        {"skeleton_bone_state_get", 2},
        {"skeleton_bone_state_set", 2},
        {"skeleton_slot_colour_set", 3},
        {"skeleton_slot_color_set", 3},
        {"skeleton_slot_colour_get", 1},
        {"skeleton_slot_color_get", 1},
        {"skeleton_slot_alpha_get", 1},
        {"skeleton_slot_data_instance", 1},
        {"skeleton_find_slot", 3},
        {"skeleton_animation_list", 2},
        {"skeleton_skin_list", 2},
        {"skeleton_bone_list", 2},
        {"skeleton_slot_list", 2},
        {"skeleton_slot_data", 2},
        {"skeleton_get_minmax", 0},
        {"skeleton_get_num_bounds", 0},
        {"skeleton_get_bounds", 1},
        {"draw_skeleton", 11},
        {"draw_skeleton_time", 11},
        {"draw_skeleton_instance", 4},
        {"draw_skeleton_collision", 9},
    };
    ExpectRegisteredInOrder(rows, sizeof rows / sizeof rows[0]);
}

TEST_F(SkeletonBuiltins, AnimationsFramesAndPositions) {
    CInstance* a = Make(0, 100, 100);
    a->image_index = 12;
    // An unknown name still resets the frame counter and answers 1.
    EXPECT_EQ(Call("skeleton_animation_set", {Str("missing")}, a).val, 1);
    EXPECT_EQ(a->image_index, 0);
    EXPECT_EQ(Text(Call("skeleton_animation_get", {}, a)), "turn");
    EXPECT_EQ(Call("skeleton_animation_set", {Str("slide")}, a).val, 1);
    EXPECT_EQ(Text(Call("skeleton_animation_get_ext", {Num(0)}, a)), "slide");
    EXPECT_EQ(Call("skeleton_animation_get_frames", {Str("turn")}, a).val, 30);
    EXPECT_EQ(Call("skeleton_animation_get_duration", {Str("turn")}, a).val, 1);
    EXPECT_TRUE(Call("skeleton_animation_is_looping", {Num(0)}, a).val != 0);
    // Positions wrap into [0, 1): 1.25 and -0.75 both mean a quarter.
    for (double p : {1.25, -0.75}) {
        Call("skeleton_animation_set_position", {Num(0), Num(p)}, a);
        EXPECT_NEAR(Call("skeleton_animation_get_frame", {Num(0)}, a).val, 7, 1e-4) << p;
        EXPECT_NEAR(Call("skeleton_animation_get_position", {Num(0)}, a).val, 7.0 / 30, 1e-6) << p;
    }
    // Tracks with nothing on them.
    EXPECT_EQ(Call("skeleton_animation_get_frame", {Num(3)}, a).val, 0);
    EXPECT_EQ(Call("skeleton_animation_get_position", {Num(3)}, a).val, -1);
    RValue none = Call("skeleton_animation_get_event_frames", {Str("turn"), Str("x")}, a);
    ASSERT_EQ(none.Kind(), KIND_ARRAY);
    EXPECT_EQ(ArrayElementOrNull(&none, 0)->val, -1);
}

TEST_F(SkeletonBuiltins, SlotsBoundsAndLists) {
    CInstance* a = Make(0, 100, 100);
    CInstance* b = Make(1, 0, 0); // no skeleton state
    EXPECT_EQ(Call("skeleton_slot_colour_get", {Str("hit")}, a).val, 4294967295.0);
    EXPECT_EQ(Call("skeleton_slot_colour_get", {Str("nope")}, a).val, 4294967295.0);
    EXPECT_EQ(Call("skeleton_slot_colour_get", {Str("hit")}, b).val, -1);
    EXPECT_EQ(Call("skeleton_slot_colour_set", {Str("hit"), Num(0x0000FF), Num(0.5)}, a).val, 1);
    EXPECT_EQ(Call("skeleton_slot_colour_get", {Str("hit")}, a).val, (double)0xFF0000FFu);
    EXPECT_EQ(Call("skeleton_slot_alpha_get", {Str("hit")}, a).val, 0.5);
    EXPECT_EQ(Text(Call("skeleton_attachment_get", {Str("hit")}, a)), "box");
    // The box spans x 110..120, y 95..105 at frame 0.
    int32_t hits = DS_ExtListCreate();
    EXPECT_EQ(Call("skeleton_find_slot", {Num(115), Num(100), Num(hits)}, a).val, 1);
    ASSERT_EQ(DS_GetList(hits)->Size(), 1);
    EXPECT_EQ(Text(*DS_GetList(hits)->GetItem(0)), "hit");
    EXPECT_EQ(Call("skeleton_find_slot", {Num(105), Num(100), Num(hits)}, a).val, 0);
    EXPECT_EQ(DS_GetList(hits)->Size(), 0);
    DS_DestroyList(hits);

    EXPECT_EQ(Call("skeleton_get_num_bounds", {}, a).val, 1);
    RValue box = Call("skeleton_get_bounds", {Num(0)}, a);
    EXPECT_EQ(ArrayElementOrNull(&box, 0)->val, 4);
    EXPECT_EQ(Text(*ArrayElementOrNull(&box, 1)), "box");
    RValue past = Call("skeleton_get_bounds", {Num(1)}, a);
    EXPECT_EQ(ArrayElementOrNull(&past, 0)->val, 0);
    EXPECT_EQ(ArrayElementOrNull(&past, 2), nullptr);
    // Clearing the slot's attachment takes its polygon away.
    Call("skeleton_attachment_set", {Str("hit"), Num(-1)}, a);
    EXPECT_EQ(Call("skeleton_get_num_bounds", {}, a).val, 0);
    RValue mm = Call("skeleton_get_minmax", {}, b);
    EXPECT_EQ(ArrayElementOrNull(&mm, 3)->val, 0);

    int32_t list = DS_ExtListCreate();
    RValue sprite;
    InitRefValue(&sprite, 0x1000001, skel);
    Call("skeleton_animation_list", {sprite, Num(list)}, nullptr);
    Call("skeleton_bone_list", {sprite, Num(list)}, nullptr);
    CDS_List* l = DS_GetList(list);
    ASSERT_EQ(l->Size(), 4);
    EXPECT_EQ(Text(*l->GetItem(0)), "turn");
    EXPECT_EQ(Text(*l->GetItem(3)), "arm");
    DS_DestroyList(list);

    // The collision outline of the sprite posed at (50, 50): the extent's 4 sides, then the box's 4.
    test_support::RecordingSink sink;
    Call("draw_skeleton_collision",
         {sprite, Str("turn"), Num(0), Num(50), Num(50), Num(1), Num(1), Num(0), Num(0)}, nullptr);
    ASSERT_EQ(sink.primitives.size(), 8u);
    EXPECT_EQ(sink.primitives[0].v[0], 60);
    EXPECT_EQ(sink.primitives[0].v[1], 45);
    EXPECT_EQ(sink.primitives[1].v[3], 55);
}

TEST_F(SkeletonBuiltins, BoneDataAndStateThroughMaps) {
    CInstance* a = Make(0, 100, 100);
    CInstance* b = Make(1, 0, 0);                      // no skeleton state
    Call("skeleton_animation_get_frame", {Num(0)}, a); // posed at the instance: the arm at (110, 100)
    int32_t map = DS_CreateMapFromPairs(0);
    EXPECT_EQ(Call("skeleton_bone_data_get", {Str("arm"), Num(map)}, a).val, 1);
    EXPECT_EQ(MapGet(map, "x")->val, 10);
    EXPECT_EQ(MapGet(map, "xscale")->val, 1);
    EXPECT_EQ(Text(*MapGet(map, "parent")), "root");
    EXPECT_EQ(Call("skeleton_bone_data_get", {Str("root"), Num(map)}, a).val, 1);
    EXPECT_EQ(Text(*MapGet(map, "parent")), "");
    // Unknown bone or map: 0; no state: -1.
    EXPECT_EQ(Call("skeleton_bone_data_get", {Str("leg"), Num(map)}, a).val, 0);
    EXPECT_EQ(Call("skeleton_bone_state_get", {Str("arm"), Num(map + 1000)}, a).val, 0);
    EXPECT_EQ(Call("skeleton_bone_state_get", {Str("arm"), Num(map)}, b).val, -1);

    // Turned by image_angle 90 the arm, 10 right of the origin, shows 10 above it.
    a->image_angle = 90;
    EXPECT_EQ(Call("skeleton_bone_state_get", {Str("arm"), Num(map)}, a).val, 1);
    EXPECT_NEAR(MapGet(map, "worldX")->val, 100, 1e-4);
    EXPECT_NEAR(MapGet(map, "worldY")->val, 90, 1e-4);
    EXPECT_NEAR(MapGet(map, "worldAngleX")->val, -90, 1e-4);
    EXPECT_EQ(Text(*MapGet(map, "parent")), "root");
    // A shown world position 20 above the origin becomes the local x 20 (through the turn back).
    DS_ExtMapClear(map);
    DS_MapAddReal(map, "worldX", 100);
    DS_MapAddReal(map, "worldY", 80);
    DS_MapAddReal(map, "x", 99); // ignored: the world position moved
    EXPECT_EQ(Call("skeleton_bone_state_set", {Str("arm"), Num(map)}, a).val, 1);
    Call("skeleton_bone_state_get", {Str("arm"), Num(map)}, a);
    EXPECT_NEAR(MapGet(map, "x")->val, 20, 1e-4);
    EXPECT_NEAR(MapGet(map, "y")->val, 0, 1e-4);
    EXPECT_NEAR(MapGet(map, "worldY")->val, 80, 1e-4);
    // The same world position with "x" and "angle": the local values are taken as given.
    DS_ExtMapClear(map);
    DS_MapAddReal(map, "x", 25);
    DS_MapAddReal(map, "angle", 30);
    EXPECT_EQ(Call("skeleton_bone_state_set", {Str("arm"), Num(map)}, a).val, 1);
    Call("skeleton_bone_state_get", {Str("arm"), Num(map)}, a);
    EXPECT_NEAR(MapGet(map, "x")->val, 25, 1e-4);
    EXPECT_NEAR(MapGet(map, "angle")->val, 30, 1e-4);

    // Setup values change for the sprite's data; keys not in the map stay.
    DS_ExtMapClear(map);
    DS_MapAddReal(map, "length", 7);
    DS_MapAddReal(map, "yscale", 3);
    EXPECT_EQ(Call("skeleton_bone_data_set", {Str("arm"), Num(map)}, a).val, 1);
    Call("skeleton_bone_data_get", {Str("arm"), Num(map)}, a);
    EXPECT_EQ(MapGet(map, "length")->val, 7);
    EXPECT_EQ(MapGet(map, "yscale")->val, 3);
    EXPECT_EQ(MapGet(map, "x")->val, 10);
    DS_DestroyMap(map);
}

TEST_F(SkeletonBuiltins, DrawSkeletonInstanceNamesWhatIsMissing) {
    CInstance* a = Make(0, 100, 100);
    CInstance* b = Make(1, 0, 0); // no skeleton state
    ConsoleCapture capture;
    test_support::RecordingSink sink;
    EXPECT_EQ(Call("draw_skeleton_instance", {Num(999999), Str("turn"), Str("default"), Num(0)}, a).val, -1);
    EXPECT_EQ(Call("draw_skeleton_instance", {Num(b->id), Str("turn"), Str("default"), Num(0)}, a).val, -1);
    std::string log = capture.Debug();
    EXPECT_NE(log.find("skeleton_draw_instance: could not find specified instance 999999\n"),
              std::string::npos);
    EXPECT_NE(log.find("skeleton_draw_instance: specified instance " + std::to_string(b->id) +
                       " does not have skeleton data\n"),
              std::string::npos);
    // Four arguments given: the rest are not read; the source state is left as it was.
    Call("skeleton_animation_set", {Str("slide")}, a);
    EXPECT_EQ(Call("draw_skeleton_instance", {Num(a->id), Str("turn"), Str("default"), Num(0)}, a).val, -1);
    EXPECT_EQ(Text(Call("skeleton_animation_get", {}, a)), "slide");
    RValue sprite;
    InitRefValue(&sprite, 0x1000001, skel);
    EXPECT_EQ(Call("draw_skeleton_time",
                   {sprite, Str("turn"), Str("default"), Num(0.5), Num(0), Num(0), Num(1), Num(1), Num(0),
                    Num(0xFFFFFF), Num(1)},
                   nullptr)
                  .val,
              -1);
}

TEST_F(SkeletonBuiltins, CustomAttachmentsExistUntilDestroyed) {
    CInstance* a = Make(0, 100, 100);
    CSkeletonInstance* k = a->GetSkeletonInstance();
    ASSERT_NE(k, nullptr);
    ConsoleCapture capture;
    EXPECT_EQ(Call("skeleton_attachment_exists", {Str("patch")}, a).val, 0);
    ASSERT_TRUE(
        k->CreateAttachment("patch", "sheet", 3, 4, 4, 0, 0, 1, 1, 0, 0, 1, 1, 0, SkeletonColour{}, false));
    EXPECT_EQ(Call("skeleton_attachment_exists", {Str("patch")}, a).val, 1);
    EXPECT_EQ(Call("skeleton_attachment_exists", {Str("box")}, a).val, 0); // a skin's, not custom
    EXPECT_EQ(Call("skeleton_attachment_set", {Str("hit"), Str("patch")}, a).val, 1);
    EXPECT_EQ(Text(Call("skeleton_attachment_get", {Str("hit")}, a)), "patch");
    EXPECT_EQ(Call("skeleton_attachment_destroy", {Str("patch")}, a).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(Text(Call("skeleton_attachment_get", {Str("hit")}, a)), "");
    EXPECT_EQ(Call("skeleton_attachment_exists", {Str("patch")}, a).val, 0);
    Call("skeleton_attachment_destroy", {Str("patch")}, a);
    EXPECT_NE(
        capture.Debug().find("skeleton_attachment_destroy: Attempted to destroy non-existant attachment "
                             "'patch'\n"),
        std::string::npos);
}
